// Fuzz harness for the wrapper receive path: the pure header parser over the input, then the input
// arriving on the line (in pieces of the size byte 0 picks) for wrapperRecv until it times out.
#include <cstdint>
#include <cstring>

#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"
#include "dlms_fuzz_support.h"
#include "foundation/clock.h"

using namespace kel::dlms::stack;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static kel::foundation::VirtualClock clock;
  kel::foundation::ClockSource* previous = kel::foundation::installClock(&clock);
  WrapperHeader header{};
  wrapperParseHeader(data + 1, size - 1, &header);

  kel::fuzz::Playback playback{data + 1, size - 1, 0, static_cast<size_t>(data[0]) + 1};
  Kel_SerialChannel channel;
  kel::fuzz::playbackChannel(channel, playback);
  CosemPlatform platform{&channel, kel::fuzz::fuzzAllocate, kel::fuzz::fuzzRelease, nullptr};
  static CosemClientCtx ctx;
  // A small APDU buffer so that over-long messages are common.
  if (initClient(&ctx, &platform, 100, 20, 256, 300, kTransportWrapperA, 0) != nullptr &&
      initPort(&ctx, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, 0) == kOk) {
    setParamsCosemWrapper(&ctx, 0x10, 0x01);
    quendrova_client_plafGetMSCounter(&ctx.wrapperTxTimer);
    for (int reads = 0; reads < 64; ++reads) {
      if (wrapperRecv(&ctx, 0) == kTimeout) break;
    }
  }
  closeClient(&ctx);
  kel::foundation::installClock(previous);
  return 0;
}
