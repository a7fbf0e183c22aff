// Replays the seed corpus of the single-phase answer fuzzer as an ordinary test (the sanitizer builds
// watch every read), plus a batch of pseudo-random inputs from a fixed seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "../../../fuzz/single_phase_answers_fuzzer.cpp"

namespace {

TEST(SinglePhaseFuzzReplay, SeedCorpus) {
  const auto corpus = std::filesystem::path(__FILE__).parent_path() / "../../../fuzz/single_phase_answers_corpus";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    ++replayed;
  }
  EXPECT_GE(replayed, 20u);
}

TEST(SinglePhaseFuzzReplay, PseudoRandomAnswers) {
  std::mt19937 random(20261313);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> input(2 + random() % 140);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
  }
}

}  // namespace
