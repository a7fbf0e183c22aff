// Fuzz harness for the A-XDR decoders: the input is a received message; both decoders take it apart
// inside a buffer exactly as long as the message (a read past it is a read past the block), and a
// decoded tree is encoded again and released.
#include <cstdint>
#include <cstring>

#include "dlms/stack/axdr.h"
#include "dlms/stack/link.h"
#include "dlms_fuzz_support.h"

using namespace kel::dlms::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  CosemPlatform platform{nullptr, kel::fuzz::fuzzAllocate, kel::fuzz::fuzzRelease, nullptr};
  static CosemClientCtx ctx;
  if (initClient(&ctx, &platform, 100, 20, 64, size, kTransportHdlcBuffer8, 0) == nullptr) return 0;
  memcpy(ctx.rxApdu, data, size);
  for (int complex = 0; complex < 2; ++complex) {
    setReadWindow(&ctx, 0, size);
    while (ctx.readPos < size) {
      CosemValue value{};
      const uint64_t before = ctx.readPos;
      const uint16_t rc = complex ? _cosemDecodeComplexVarValue(&value, &ctx) : _cosemDecodeVarValue(&value, &ctx);
      if (rc == kOk) {
        ctx.txApduLength = 0;
        cosemEncodeVarValue(&value, &ctx);
      }
      freeComplexData(&ctx, &value);
      if (rc != kOk || ctx.readPos == before) break;
    }
  }
  closeClient(&ctx);
  return 0;
}
