// The library writes no log of its own: hosts log the text forms of the records they receive. The
// trace entry points exist so that hosts written against them keep linking; they do nothing.
#include "kelmora/foundation.h"

extern "C" {

KEL_API uint32_t Kel_Trace_Initialize(uint32_t level) {
  (void)level;
  return KEL_OK;
}

KEL_API uint32_t Kel_Trace_Finalize(void) { return KEL_OK; }

}  // extern "C"
