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
  {
    uint32_t major = 0, minor = 0, patch = 0;
    /* The library loaded is the one these headers describe. */
    if (strcmp(Kel_Version_Text(), KELMORA_VERSION_STRING) != 0 || Kel_Version_Get(&major, &minor, &patch) != KEL_OK ||
        major != KELMORA_VERSION_MAJOR || minor != KELMORA_VERSION_MINOR || patch != KELMORA_VERSION_PATCH) {
      fprintf(stderr, "library version %s differs from the headers' %s\n", Kel_Version_Text(), KELMORA_VERSION_STRING);
      return 1;
    }
  }
  return 0;
}
