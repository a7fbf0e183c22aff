// Fuzz harness for the HDLC receive path: the input plays the server. Byte 0 picks the size of the
// pieces the line delivers and what the client does (link set-up, a segmented request and its
// answer, or release); the rest arrives on the line. Every frame also goes through the pure parser.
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
  HdlcFrame frame{};
  hdlcParseFrame(data + 1, size - 1, &frame);

  kel::fuzz::Playback playback{data + 1, size - 1, 0, static_cast<size_t>((data[0] & 0x1F) + 1)};
  Kel_SerialChannel channel;
  kel::fuzz::playbackChannel(channel, playback);
  CosemPlatform platform{&channel, kel::fuzz::fuzzAllocate, kel::fuzz::fuzzRelease, nullptr};
  static CosemClientCtx ctx;
  if (initClient(&ctx, &platform, 100, 20, 600, 1024, kTransportHdlc8, 1) != nullptr &&
      initPort(&ctx, nullptr, nullptr, 0, nullptr, 9600, 0, 0, 0, 0) == kOk) {
    setParamsHDLC(&ctx, 1, 16, 1, 0, 3, 3, 128, 128);
    switch (data[0] >> 5) {
      case 0:
        sendSNRM(&ctx, 1);
        break;
      case 1:
        sendDISC(&ctx);
        break;
      default: {
        ctx.windowTx = ctx.windowRx = static_cast<uint8_t>((data[0] >> 5) & 3) + 1;
        memset(ctx.txApdu, 0xC0, 400);
        ctx.txApduLength = 400;
        ctx.txPending = 1;
        hdlcWrite(&ctx);
        for (int reads = 0; reads < 64; ++reads) {
          const uint16_t rc = hdlcRead(&ctx);
          if (rc != kWindowExchanged) break;
        }
        break;
      }
    }
  }
  closeClient(&ctx);
  kel::foundation::installClock(previous);
  return 0;
}
