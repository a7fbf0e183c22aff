// Per-thread record of the operating system's reason for a failed system call.
#include "foundation/system_error.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelmora/foundation.h"

namespace kel::foundation {
namespace {

// kind NONE means nothing has been recorded. call is kept as a pointer, not copied, so it must be
// a string that stays valid, such as a literal.
struct Recorded {
  uint32_t kind = KEL_P_SYSTEM_ERROR_NONE;
  int number = 0;
  const char* call = nullptr;
};

// Each thread sees only the failures recorded on that thread.
thread_local Recorded lastError;

// strerror_r comes in two forms; both give the text without touching shared state.
[[maybe_unused]] const char* pickText(const char* gnuResult, const char*) { return gnuResult; }
// The form strerror_r has on the platform picks the overload. In the int-returning form, a nonzero
// result means no text was produced, so a fixed message is used.
[[maybe_unused]] const char* pickText(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : "unknown error";
}

}  // namespace

void recordSystemError(const char* call, int errorNumber) {
  lastError.kind = KEL_P_SYSTEM_ERROR_ERRNO;
  lastError.number = errorNumber;
  lastError.call = call;
}

void recordResolverError(const char* call, int code) {
  // EAI_SYSTEM means the real reason is in errno, so it is recorded as an errno failure.
  if (code == EAI_SYSTEM) {
    recordSystemError(call, errno);
    return;
  }
  lastError.kind = KEL_P_SYSTEM_ERROR_RESOLVER;
  lastError.number = code;
  lastError.call = call;
}

}  // namespace kel::foundation

using kel::foundation::lastError;

extern "C" {

KEL_API uint32_t Kel_P_System_GetLastError(Kel_P_SystemError* error) {
  if (error == nullptr) return KEL_E_INVALID_ARG;
  memset(error, 0, sizeof(*error));
  error->Kind = lastError.kind;
  // With nothing recorded, only Kind is set and every other field stays zero.
  if (lastError.kind == KEL_P_SYSTEM_ERROR_NONE) return KEL_OK;
  error->Number = lastError.number;
  // snprintf truncates to the field size and always terminates.
  if (lastError.call != nullptr) snprintf(error->Call, sizeof(error->Call), "%s", lastError.call);
  if (lastError.kind == KEL_P_SYSTEM_ERROR_RESOLVER) {
    snprintf(error->Text, sizeof(error->Text), "%s", gai_strerror(lastError.number));
  } else {
    char buffer[sizeof(error->Text)] = {};
    const char* text = kel::foundation::pickText(strerror_r(lastError.number, buffer, sizeof(buffer)), buffer);
    snprintf(error->Text, sizeof(error->Text), "%s", text);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_P_System_ClearLastError(void) {
  // Resets kind to NONE, so later reads report nothing until the next failure.
  lastError = {};
  return KEL_OK;
}

}  // extern "C"
