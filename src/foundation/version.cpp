// The version the library was built as, for hosts that check what they loaded against the headers
// they were compiled with.
#include "kelmora/version.h"

extern "C" {

KEL_API const char* Kel_Version_Text(void) { return KELMORA_VERSION_STRING; }

KEL_API uint32_t Kel_Version_Get(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (major != nullptr) *major = KELMORA_VERSION_MAJOR;
  if (minor != nullptr) *minor = KELMORA_VERSION_MINOR;
  if (patch != nullptr) *patch = KELMORA_VERSION_PATCH;
  return KEL_OK;
}

}  // extern "C"
