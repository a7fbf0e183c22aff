/* A C99 host: includes the umbrella header, calls into the shared library, checks the answers. */
#include <kelmora/kelmora.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  if (strcmp(Kel_Result_Name(KEL_E_SILENCE | 0x12u), "KEL_E_SILENCE") != 0) {
    fprintf(stderr, "result name lookup failed\n");
    return 1;
  }
  if (!KEL_FAILED(KEL_E_INVALID_ARG) || KEL_FAILED(KEL_STOP_REQUESTED)) {
    fprintf(stderr, "failure test macro wrong\n");
    return 1;
  }
  return 0;
}
