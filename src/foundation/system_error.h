// The calling thread's record of the last system call that failed for good: the platform layer writes
// it, hosts read it through Kel_P_System_GetLastError. Recording stores two words and a pointer; the
// text is looked up only when a host asks.
#pragma once

namespace kel::foundation {

// call: a string literal naming the call ("open"), or nullptr. errorNumber: errno.
void recordSystemError(const char* call, int errorNumber);
// A host-name resolution failure: code is getaddrinfo's EAI_* result (EAI_SYSTEM: give errno instead).
void recordResolverError(const char* call, int code);

}  // namespace kel::foundation
