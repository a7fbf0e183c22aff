// Fuzz harness for cosemProcess: the input plays the server's answers (AARE, HLS pass 4, RLRE,
// GET/SET/ACTION responses in one piece or in blocks, exception-responses, notifications, general
// block transfer, protected APDUs) to the request in flight that its first byte picks
// (dlms_cosem_harness.h). Seeds are answers of the DLMS simulator recorded by the stack's tests.
#include <cstddef>
#include <cstdint>

#include "dlms_cosem_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 17)) return 0;
  kel::fuzz::runCosemInput(data, size);
  return 0;
}
