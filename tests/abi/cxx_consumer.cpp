// A C++ host: the umbrella header compiles as C++ with the C interface unmangled.
#include <kelmora/kelmora.h>

#include <cstring>

int main() {
  return std::strcmp(Kel_Result_Text(KEL_OK), "success") == 0 ? 0 : 1;
}
