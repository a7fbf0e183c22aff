// Plain entry point for the fuzz harnesses: runs LLVMFuzzerTestOneInput once over each file named on
// the command line, so the seed corpora run as ordinary tests on every build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 1;
    }
    std::vector<uint8_t> input;
    int c = 0;
    while ((c = std::fgetc(file)) != EOF) input.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  return 0;
}
