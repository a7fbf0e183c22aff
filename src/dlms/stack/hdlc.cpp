// HDLC link layer of IEC 62056-46 (frame format type 3) for the client: frame building, the byte-level
// receive state machine, SNRM/UA and DISC, I-frame sequencing with windows, segmentation and
// reassembly, RR/RNR, UI frames and time-outs.
//
//   7E | format(2) | destination | source | control | HCS(2) | [information | FCS(2)] | 7E
//   format: 1010 S LLL LLLLLLLL  (S segmentation, L frame length from format through FCS)
//   I-frame control: N(R) P/F N(S) 0;  RR: N(R) P/F 0001;  RNR: N(R) P/F 0101
//
// Link recovery follows the standard's normal response mode: the client polls; a server that lost a
// frame answers a poll with the N(R) it expects and the window is repeated from there (go-back-N); an
// I-frame out of sequence is discarded and the client's RR names what it expects.
#include <cstring>

#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// Builds one table entry by shifting the byte right eight times and XORing in 0x8408 whenever a 1
// bit drops out, so bits are processed least significant first.
constexpr uint16_t makeFcsEntry(uint16_t b) {
  uint16_t v = b;
  for (int i = 0; i < 8; ++i) v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : static_cast<uint16_t>(v >> 1);
  return v;
}

// Holds the 256 per-byte entries that hdlcChecksumCalculate indexes with the low byte of the
// running value XORed with the next input byte.
struct FcsTable {
  uint16_t entries[256];
  constexpr FcsTable() : entries() {
    for (uint16_t i = 0; i < 256; ++i) entries[i] = makeFcsEntry(i);
  }
};

// Built at compile time through the constexpr constructor, so the table costs nothing at start-up.
constexpr FcsTable FcsTab{};

constexpr uint8_t kFlag = 0x7E;
// Counted per hdlcRead; reset when an I-frame or a progressing RR arrives.
constexpr uint8_t kMaxRepolls = 2;       // RR polls after silence before a read gives up
constexpr uint8_t kMaxRetransmits = 3;   // repeats of one window the server may ask for
// Counted per hdlcRead; exceeding it turns the read into kOutOfSequence.
constexpr uint8_t kMaxSeqRejects = 16;   // out-of-sequence I-frames tolerated in one read
constexpr uint32_t kRnrPauseMs = 20;     // pause before polling a server that said RNR

const char kReceivedText[] = "Received HDLC Frame";
const char kSendingText[] = "Sending HDLC Frame";

void traceText(CosemClientCtx* ctx, const char* text) {
  // Length 0: the diagnostics hook gets the text itself rather than a byte dump.
  kdiagProcessMsg(ctx, kDiagHdlc, kDiagText, reinterpret_cast<const uint8_t*>(text), 0);
}

uint16_t fcsOf(const uint8_t* bytes, size_t count) {
  // Seeds the running value with 0xFFFF and complements the result, which is the form written as
  // HCS and FCS and compared by hdlcParseFrame.
  return static_cast<uint16_t>(~hdlcChecksumCalculate(0xFFFF, bytes, count));
}

// Low byte first, matching how hdlcParseFrame rebuilds the value as f[n] | f[n+1] << 8.
void putFcs(uint8_t* at, uint16_t fcs) {
  at[0] = static_cast<uint8_t>(fcs);
  at[1] = static_cast<uint8_t>(fcs >> 8);
}

// The message is outHeader followed by txApdu; activeHeaderLength is latched by hdlcWrite so later
// windows and go-back use the same split.
uint64_t messageTotal(const CosemClientCtx* ctx) { return ctx->activeHeaderLength + ctx->txApduLength; }

// Reads across the header/APDU boundary byte by byte, so a segment may start in outHeader and end
// in txApdu. For example, with a 5-byte header, offset 3 and count 4 yields header bytes 3 and 4,
// then APDU bytes 0 and 1.
void copyMessage(const CosemClientCtx* ctx, uint64_t offset, uint8_t* out, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = offset + i;
    out[i] = at < ctx->activeHeaderLength ? ctx->outHeader[at] : ctx->txApdu[at - ctx->activeHeaderLength];
  }
}

// Header bytes of a frame the client sends: format(2) + server address + client address + control.
size_t headerSize(const CosemClientCtx* ctx) { return 2u + ctx->serverAddressSize + 1u + 1u; }

// Bytes one information field may carry: the negotiated size, limited so a whole frame fits txFrame.
uint32_t infoPerFrame(const CosemClientCtx* ctx) {
  // Example with a 4-byte server address: headerSize is 8, so overhead is 14. A 256-byte buffer
  // then allows up to 242 bytes per frame, and a maxInfoTx of 128 stays 128.
  const size_t overhead = 1 + headerSize(ctx) + 2 + 2 + 1;  // opening flag, header, HCS, FCS, closing flag
  // An unset negotiated size falls back to 128.
  uint32_t info = ctx->maxInfoTx == 0 ? 128 : ctx->maxInfoTx;
  // A buffer that cannot hold even an empty frame gives 0, which hdlcWrite reports as kNoRoom.
  if (ctx->hdlcBufferSize <= overhead) return 0;
  if (info > ctx->hdlcBufferSize - overhead) info = static_cast<uint32_t>(ctx->hdlcBufferSize - overhead);
  return info;
}

// Writes one frame at out (no opening flag; the closing flag included). Returns its size on the wire
// after the opening flag.
// The information comes from the message (outHeader and txApdu) at infoOffset, or from directInfo.
size_t buildFrame(CosemClientCtx* ctx, uint8_t* out, uint8_t control, bool segmented, uint64_t infoOffset,
                  uint32_t infoLength, bool withInfo, const uint8_t* directInfo = nullptr) {
  uint8_t address[4];
  const size_t addressSize = hdlcServerAddress(ctx, address);
  const size_t header = 2 + addressSize + 1 + 1;
  // The format length counts format through FCS and excludes both flags. For a 4-byte address with
  // 128 info bytes: 8 + 2 (HCS) + 128 + 2 (FCS) = 140. The value returned is 141, adding the
  // closing flag.
  const size_t frameLength = header + 2 + (withInfo ? infoLength + 2 : 0);
  // Only three high length bits fit beside the 1010 type and the S bit, so frame lengths are
  // limited to 11 bits.
  out[0] = static_cast<uint8_t>(0xA0 | (segmented ? 0x08 : 0x00) | ((frameLength >> 8) & 0x07));
  out[1] = static_cast<uint8_t>(frameLength);
  memcpy(out + 2, address, addressSize);
  // The client address is one byte, shifted left, with the end-of-address bit set.
  out[2 + addressSize] = static_cast<uint8_t>((ctx->clientAddress << 1) | 1);
  out[3 + addressSize] = control;
  // The HCS covers only the header. It is written before the information so the FCS that follows
  // can run over the header, HCS and information together.
  putFcs(out + header, fcsOf(out, header));
  size_t at = header + 2;
  if (withInfo) {
    if (directInfo != nullptr) {
      memcpy(out + at, directInfo, infoLength);
    } else {
      copyMessage(ctx, infoOffset, out + at, infoLength);
    }
    at += infoLength;
    // The FCS covers everything from format through the last information byte, including the HCS.
    putFcs(out + at, fcsOf(out, at));
    at += 2;
  }
  out[at++] = kFlag;
  return at;
}

void sendSFrame(CosemClientCtx* ctx, uint8_t control) {
  uint8_t address[4];
  const size_t addressSize = hdlcServerAddress(ctx, address);
  // An address that fails hdlcAddressCheck gives size 0, and nothing is sent.
  if (addressSize == 0) return;
  ctx->sFrame[0] = kFlag;
  // Header counts format(2), server address, client address and control. The format length adds
  // the HCS. sFrameLength adds the HCS and both flags, so a 1-byte server address gives a length
  // field of 7 and 9 bytes on the wire.
  const size_t header = 2 + addressSize + 2;
  uint8_t* f = ctx->sFrame + 1;
  f[0] = 0xA0;
  f[1] = static_cast<uint8_t>(header + 2);
  memcpy(f + 2, address, addressSize);
  f[2 + addressSize] = static_cast<uint8_t>((ctx->clientAddress << 1) | 1);
  f[3 + addressSize] = control;
  putFcs(f + header, fcsOf(f, header));
  f[header + 2] = kFlag;
  ctx->sFrameLength = static_cast<uint8_t>(header + 4);
  // Waits until interFrameDelayMs has passed since the last transmission, checking every 2 ms.
  if (ctx->interFrameDelayMs != 0) {
    while (!quendrova_client_plafElapsedMSCounter(&ctx->lastTxTimer, ctx->interFrameDelayMs)) plafSleep(2);
  }
  traceText(ctx, kSendingText);
  kdiagProcessMsg(ctx, kDiagHdlc, kDiagSent, ctx->sFrame, ctx->sFrameLength);
  quendrova_client_plafTransmit(ctx, ctx->sFrame, ctx->sFrameLength);
  quendrova_client_plafGetMSCounter(&ctx->lastTxTimer);
}

// Always RR with the poll bit set, carrying the next N(S) expected from the server. For example,
// vr 3 gives control 0x71.
void sendRR(CosemClientCtx* ctx) { sendSFrame(ctx, static_cast<uint8_t>((ctx->vr << 5) | 0x11)); }

// Builds and sends the next window of the message from apduSentCount.
void sendWindow(CosemClientCtx* ctx) {
  const uint64_t total = messageTotal(ctx);
  const uint32_t info = infoPerFrame(ctx);
  uint8_t* tx = ctx->txFrame;
  tx[0] = kFlag;
  size_t pos = 1;
  ctx->txInfoCount = 0;
  ctx->windowStartVs = ctx->vs;
  // Only I-frame mode uses a window above one. The window is clamped to 1..7 so that at most seven
  // frames stay unacknowledged with 3-bit sequence numbers.
  const uint8_t window = ctx->frameMode == 1 ? (ctx->windowTx == 0 ? 1 : (ctx->windowTx > 7 ? 7 : ctx->windowTx)) : 1;
  uint8_t built = 0;
  const size_t fixed = headerSize(ctx) + 2 + 2 + 1;
  // Stops at the window size, at the last segment, or when txFrame has no room for another frame.
  while (built < window && ctx->segmentsSent < ctx->segmentCount) {
    const uint64_t left = total - ctx->apduSentCount;
    const uint32_t chunk = static_cast<uint32_t>(left < info ? left : info);
    const bool last = ctx->segmentsSent + 1 == ctx->segmentCount;
    const size_t size = fixed + chunk;
    if (pos + size > ctx->hdlcBufferSize) break;
    // Besides the window size and the last segment, a window also ends early when the next frame
    // would not fit txFrame. The poll bit must sit on the last frame actually sent.
    bool endOfWindow = last || built + 1 == window;
    if (!endOfWindow) {
      const uint64_t nextLeft = left - chunk;
      const size_t nextSize = fixed + (nextLeft < info ? nextLeft : info);
      endOfWindow = pos + size + nextSize > ctx->hdlcBufferSize;
    }
    uint8_t control = 0x03;
    if (ctx->frameMode == 1) {
      control = static_cast<uint8_t>((ctx->vr << 5) | (ctx->vs << 1));
      // Offset and segment index are stored per N(S) so goBackTo can rewind the message to any
      // frame of this window.
      ctx->frameOffset[ctx->vs] = ctx->apduSentCount;
      ctx->frameSegment[ctx->vs] = ctx->segmentsSent;
      ctx->vs = static_cast<uint8_t>((ctx->vs + 1) & 7);
    } else if (ctx->frameMode == 2) {
      // A UI frame with the poll bit set. hdlcWrite turns mode 2 into mode 1 after the first
      // write.
      control = 0x13;
    }
    if (endOfWindow) control |= 0x10;
    if (ctx->txInfoCount < 8) {
      // Records where each frame's information starts inside txFrame (pos is past the opening
      // flag, then header and HCS), its message offset and length. Only the first eight frames are
      // recorded.
      ctx->txInfo[ctx->txInfoCount++] = {static_cast<uint16_t>(pos + headerSize(ctx) + 2), ctx->apduSentCount,
                                         static_cast<uint16_t>(chunk)};
    }
    // The segmentation bit is set on every frame except the one carrying the message's last byte.
    pos += buildFrame(ctx, tx + pos, control, !last, ctx->apduSentCount, chunk, true);
    ctx->apduSentCount += chunk;
    ++ctx->segmentsSent;
    ++built;
    if (endOfWindow) break;
  }
  // Tells hdlcDispatchFrame whether a plain RR acknowledging everything should trigger another
  // window.
  ctx->moreSegmentsPending = ctx->segmentsSent < ctx->segmentCount ? 1 : 0;
  ctx->txLength = static_cast<uint16_t>(pos);
  hdlcSendPacket(ctx);
  // Marks that silence in hdlcRead may be answered with an RR poll.
  ctx->awaitingAnswer = 1;
}

// Repeats the message from the frame numbered nr (go-back-N). False when nr names no frame of the
// window in flight.
bool goBackTo(CosemClientCtx* ctx, uint8_t nr) {
  // Both differences are taken modulo 8. Example: windowStartVs 6 and vs 1 give 3 outstanding
  // frames (6, 7, 0). nr 7 has distance 1, so the rewind restarts at frame 7. nr 1 has distance 3,
  // which names no frame in flight.
  const uint8_t outstanding = static_cast<uint8_t>((ctx->vs - ctx->windowStartVs) & 7);
  const uint8_t distance = static_cast<uint8_t>((nr - ctx->windowStartVs) & 7);
  if (distance >= outstanding) return false;
  // The counter is reset only by progress (an accepted I-frame or an RR acknowledging all), so
  // three repeats without progress end the read.
  if (++ctx->retransmits > kMaxRetransmits) return false;
  ctx->apduSentCount = ctx->frameOffset[nr];
  ctx->segmentsSent = ctx->frameSegment[nr];
  // vs is reset so the repeated frames carry the same N(S) values they had the first time.
  ctx->vs = nr;
  sendWindow(ctx);
  return true;
}

uint16_t parseUaParameters(CosemClientCtx* ctx, const uint8_t* info, uint16_t length) {
  // A UA without information leaves the current negotiated values in place.
  if (length == 0) return kUaReceived;
  // Expects the format identifier 0x81, the group identifier 0x80 and a group length byte that
  // must fit inside the information.
  if (length < 3 || info[0] != 0x81 || info[1] != 0x80) return kUnexpectedU;
  const uint16_t group = info[2];
  if (3u + group > length) return kUnexpectedU;
  // Results are gathered in locals and written to ctx only after the whole group parses. A
  // malformed or unknown parameter therefore leaves the negotiated values unchanged.
  uint16_t maxInfoTx = ctx->maxInfoTx, maxInfoRx = ctx->maxInfoRx;
  uint8_t windowTx = ctx->windowTx, windowRx = ctx->windowRx;
  uint16_t at = 3;
  const uint16_t end = static_cast<uint16_t>(3 + group);
  while (at < end) {
    if (at + 2 > end) return kUnexpectedU;
    const uint8_t id = info[at];
    const uint8_t size = info[at + 1];
    if (size == 0 || size > 4 || at + 2 + size > end) return kUnexpectedU;
    uint32_t value = 0;
    // Values are big-endian, 1 to 4 bytes.
    for (uint8_t i = 0; i < size; ++i) value = (value << 8) | info[at + 2 + i];
    const uint8_t lastByte = info[at + 1 + size];
    switch (id) {
      // Each accepted value is the smaller of the server's value and what the client proposed in
      // SNRM, so the server can lower but never raise a limit.
      case 0x05: maxInfoRx = static_cast<uint16_t>(value < ctx->maxInfoRxProposed ? value : ctx->maxInfoRxProposed); break;
      case 0x06: maxInfoTx = static_cast<uint16_t>(value < ctx->maxInfoTxProposed ? value : ctx->maxInfoTxProposed); break;
      // Window sizes use only the value's last byte.
      case 0x07: windowRx = lastByte < ctx->windowRxProposed ? lastByte : ctx->windowRxProposed; break;
      case 0x08: windowTx = lastByte < ctx->windowTxProposed ? lastByte : ctx->windowTxProposed; break;
      default: return kUnexpectedU;
    }
    at = static_cast<uint16_t>(at + 2 + size);
  }
  // A zero length falls back to 128 and a zero window to 1; windows above 7 are clamped.
  ctx->maxInfoTx = maxInfoTx == 0 ? 128 : maxInfoTx;
  ctx->maxInfoRx = maxInfoRx == 0 ? 128 : maxInfoRx;
  ctx->windowTx = windowTx == 0 ? 1 : (windowTx > 7 ? 7 : windowTx);
  ctx->windowRx = windowRx == 0 ? 1 : (windowRx > 7 ? 7 : windowRx);
  return kUaReceived;
}

}  // namespace

uint16_t hdlcChecksumCalculate(uint16_t running, const uint8_t* bytes, size_t count) {
  // Table-driven, one byte per step. Callers chain calls by passing the previous result back as
  // running.
  for (size_t i = 0; i < count; ++i) running = static_cast<uint16_t>((running >> 8) ^ FcsTab.entries[(running ^ bytes[i]) & 0xFF]);
  return running;
}

uint16_t hdlc_crc16(const uint8_t* bytes, size_t count) {
  // A null or empty input yields 0 instead of the complemented seed.
  if (bytes == nullptr || count == 0) return 0;
  return fcsOf(bytes, count);
}

uint16_t hdlcAddressCheck(const CosemClientCtx* ctx) {
  if (ctx->serverAddressSize != 1 && ctx->serverAddressSize != 2 && ctx->serverAddressSize != 4) return kBadAddressSize;
  // A 4-byte address carries 14 bits per half (7 bits per byte), while 1- and 2-byte addresses
  // carry 7 bits per part. The lower address is not checked for 1-byte addresses because it is not
  // sent.
  const uint16_t limit = ctx->serverAddressSize == 4 ? 0x3FFF : 0x7F;
  if (ctx->serverUpperAddress > limit || ctx->clientAddress > 0x7F) return kAddressOutOfRange;
  if (ctx->serverAddressSize != 1 && ctx->serverLowerAddress > limit) return kAddressOutOfRange;
  return kOk;
}

size_t hdlcServerAddress(const CosemClientCtx* ctx, uint8_t* out) {
  if (ctx == nullptr || out == nullptr || hdlcAddressCheck(ctx) != kOk) return 0;
  const uint16_t upper = ctx->serverUpperAddress, lower = ctx->serverLowerAddress;
  switch (ctx->serverAddressSize) {
    case 1:
      // Each address byte holds 7 bits shifted left; a low bit of 1 marks the last address byte.
      out[0] = static_cast<uint8_t>((upper << 1) | 1);
      return 1;
    case 2:
      out[0] = static_cast<uint8_t>(upper << 1);
      out[1] = static_cast<uint8_t>((lower << 1) | 1);
      return 2;
    default:
      // Example: lower 0x1234 encodes as 0x48 then 0x69. Decoding computes (0x48 >> 1) << 7 | 0x69
      // >> 1, which gives 0x1234.
      out[0] = static_cast<uint8_t>((upper >> 7) << 1);
      out[1] = static_cast<uint8_t>(upper << 1);
      out[2] = static_cast<uint8_t>((lower >> 7) << 1);
      out[3] = static_cast<uint8_t>((lower << 1) | 1);
      return 4;
  }
}

bool hdlcParseFrame(const uint8_t* frame, size_t size, HdlcFrame* out) {
  // Nine bytes is the smallest frame: two flags, format(2), destination, 1-byte source, control
  // and HCS(2).
  if (frame == nullptr || out == nullptr || size < 9) return false;
  if (frame[0] != kFlag || frame[size - 1] != kFlag) return false;
  if ((frame[1] & 0xF0) != 0xA0) return false;
  const uint16_t length = static_cast<uint16_t>(((frame[1] & 0x07) << 8) | frame[2]);
  // The format length excludes both flags, so it must equal size minus 2.
  if (static_cast<size_t>(length) + 2 != size) return false;
  const uint8_t* f = frame + 1;  // from the format field
  // Destination: the client, always one byte.
  if ((f[2] & 1) == 0) return false;
  size_t src = 0;
  while (src < 4 && 3 + src < length && (f[3 + src] & 1) == 0) ++src;
  ++src;
  if (src > 4 || src == 3 || 3 + src >= length) return false;
  const size_t header = 3 + src + 1;  // format, destination, source, control
  if (length < header + 2) return false;  // a format length shorter than the header
  if (fcsOf(f, header) != static_cast<uint16_t>(f[header] | (f[header + 1] << 8))) return false;
  const bool hasInfo = length > header + 2;
  if (hasInfo) {
    // When information is present it must have at least one byte plus its FCS.
    if (length < header + 2 + 1 + 2) return false;
    if (fcsOf(f, length - 2) != static_cast<uint16_t>(f[length - 2] | (f[length - 1] << 8))) return false;
  }
  out->length = length;
  out->segmented = (f[0] & 0x08) != 0;
  out->destination = static_cast<uint8_t>(f[2] >> 1);
  out->sourceSize = static_cast<uint8_t>(src);
  const uint8_t* s = f + 3;
  if (src == 1) {
    out->upper = static_cast<uint16_t>(s[0] >> 1);
    out->lower = 0;
  } else if (src == 2) {
    out->upper = static_cast<uint16_t>(s[0] >> 1);
    out->lower = static_cast<uint16_t>(s[1] >> 1);
  } else {
    out->upper = static_cast<uint16_t>(((s[0] >> 1) << 7) | (s[1] >> 1));
    out->lower = static_cast<uint16_t>(((s[2] >> 1) << 7) | (s[3] >> 1));
  }
  out->control = f[3 + src];
  out->pollFinal = (out->control & 0x10) != 0;
  out->info = hasInfo ? f + header + 2 : nullptr;
  // The length minus header, HCS and FCS.
  out->infoLength = hasInfo ? static_cast<uint16_t>(length - header - 4) : 0;
  return true;
}

uint32_t hdlcAvailBytes(const CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->hdlcBufferSize == 0) return 0;
  // Head is where receive writes, tail where hdlcPhysStep reads. For example, with size 256, head
  // 10 and tail 250, there are (10 + 256 − 250) % 256 = 16 bytes.
  return static_cast<uint32_t>((ctx->rxHead + ctx->hdlcBufferSize - ctx->rxTail) % ctx->hdlcBufferSize);
}

// Runs one state of the receive machine and returns 1 when that state's goal is reached. hdlcRead
// advances rxState on 1. State 0 hunts for a flag, state 1 reads the two format bytes, and state 2
// gathers the rest.
int hdlcPhysStep(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->rxRing == nullptr) return 0;
  const uint16_t size = ctx->hdlcBufferSize;
  auto take = [ctx, size]() {
    const uint8_t b = ctx->rxRing[ctx->rxTail];
    ctx->rxTail = static_cast<uint16_t>((ctx->rxTail + 1) % size);
    return b;
  };
  switch (ctx->rxState) {
    case 0:
      while (hdlcAvailBytes(ctx) > 0) {
        if (take() == kFlag) {
          ctx->rxFrame[0] = kFlag;
          ctx->rxFrameFill = 1;
          return 1;
        }
      }
      return 0;
    case 1:
      while (hdlcAvailBytes(ctx) > 0) {
        // Peeks first so a format byte is not consumed while its second byte is still missing.
        const uint8_t b = ctx->rxRing[ctx->rxTail];
        if (b == kFlag) {  // repeated flags
          take();
          continue;
        }
        // A byte that cannot start the format field sends the machine back to flag hunting.
        if ((b & 0xF0) != 0xA0) {
          take();
          ctx->rxState = 0;
          return 0;
        }
        // With one byte waiting, it returns 0 without consuming, and the next call sees both
        // bytes.
        if (hdlcAvailBytes(ctx) < 2) return 0;
        ctx->rxFrame[1] = take();
        ctx->rxFrame[2] = take();
        ctx->rxFrameFill = 3;
        ctx->rxSegmented = (ctx->rxFrame[1] & 0x08) != 0;
        ctx->rxFrameLength = static_cast<uint16_t>(((ctx->rxFrame[1] & 0x07) << 8) | ctx->rxFrame[2]);
        if (ctx->rxFrameLength < 7) {  // shorter than the smallest header: not a frame
          ctx->rxState = 0;
          return 0;
        }
        return 1;
      }
      return 0;
    default: {
      // Frame bytes on the wire are the format length plus both flags. rxFrameFill already counts
      // the opening flag and the two format bytes, so only the remainder is taken.
      const uint32_t want = static_cast<uint32_t>(ctx->rxFrameLength) + 2u - ctx->rxFrameFill;
      uint32_t n = hdlcAvailBytes(ctx);
      if (n > want) n = want;
      for (uint32_t i = 0; i < n; ++i) ctx->rxFrame[ctx->rxFrameFill++] = take();
      if (ctx->rxFrameFill < ctx->rxFrameLength + 2u) return 0;
      // The byte at the declared end must be a flag. Otherwise the frame is dropped and hunting
      // resumes after the bytes already taken.
      if (ctx->rxFrame[ctx->rxFrameFill - 1] != kFlag) {
        ctx->rxState = 0;
        return 0;
      }
      traceText(ctx, kReceivedText);
      kdiagProcessMsg(ctx, kDiagHdlc, kDiagReceived, ctx->rxFrame, ctx->rxFrameFill);
      return 1;
    }
  }
}

int _hdlcPhysRead(CosemClientCtx* ctx) {
  // Pulls what the channel has into the ring, then advances the receive machine by one state.
  quendrova_client_plafReceive(ctx);
  return hdlcPhysStep(ctx);
}

Kel_P_Stopwatch* hdlcSendPacket(CosemClientCtx* ctx) {
  // An empty frame is not traced but still goes through the delay and the transmit call.
  if (ctx->txLength != 0) {
    traceText(ctx, kSendingText);
    traceSent(ctx, kDiagHdlc, ctx->txFrame, ctx->txLength);
  }
  if (ctx->interFrameDelayMs != 0) {
    while (!quendrova_client_plafElapsedMSCounter(&ctx->lastTxTimer, ctx->interFrameDelayMs)) plafSleep(2);
  }
  quendrova_client_plafTransmit(ctx, ctx->txFrame, ctx->txLength);
  quendrova_client_plafGetMSCounter(&ctx->lastTxTimer);
  // The returned stopwatch was just restarted, so it measures time since this transmission.
  return &ctx->lastTxTimer;
}

uint16_t hdlcWrite(CosemClientCtx* ctx) {
  // Nothing queued is not an error.
  if (ctx == nullptr || ctx->txPending == 0) return kOk;
  if (ctx->txFrame == nullptr) return kFailure;
  const uint16_t address = hdlcAddressCheck(ctx);
  if (address != kOk) {
    // The queued message is dropped on an address error, so a retry needs a new request.
    ctx->txPending = 0;
    return address;
  }
  ctx->activeHeaderLength = ctx->outHeaderLength;
  const uint64_t total = messageTotal(ctx);
  const uint32_t info = infoPerFrame(ctx);
  // Both flags are cleared again when the message cannot be sent.
  ctx->moreSegmentsPending = 1;
  ctx->firstSegment = 1;
  uint16_t rc = kOk;
  if (info == 0) {
    rc = kNoRoom;
  } else if (total > info && ctx->frameMode == 0) {
    // Mode 0 sends UI frames without sequencing, so segmentation is impossible there.
    rc = kNoRoom;  // an unconfirmed message must fit one UI frame
  } else if (total > 0xFFFFFFFFull) {
    rc = kNoRoom;
  } else {
    // Ceiling division. Example: 300 bytes with 128 per frame gives 3 segments (128, 128, 44). A
    // total of 0 still gives one segment.
    const uint64_t segments = total <= info ? 1 : (total + info - 1) / info;
    ctx->segmentCount = static_cast<uint32_t>(segments);
    ctx->segmentsSent = 0;
    ctx->apduSentCount = 0;
    ctx->retransmits = 0;
    ctx->rxApduLength = 0;
    findSecretRanges(ctx);
    sendWindow(ctx);
    ctx->firstSegment = 0;
  }
  if (rc != kOk) ctx->moreSegmentsPending = 0;
  if (ctx->frameMode == 2) ctx->frameMode = 1;
  ctx->txPending = 0;
  ctx->outHeaderLength = 0;
  return rc;
}

uint16_t hdlcDispatchFrame(CosemClientCtx* ctx) {
  HdlcFrame frame{};
  // An unparsable frame is silently ignored and the read continues.
  if (!hdlcParseFrame(ctx->rxFrame, ctx->rxFrameFill, &frame)) return kKeepReading;
  const bool ours = frame.destination == ctx->clientAddress && frame.sourceSize == ctx->serverAddressSize &&
                    frame.upper == ctx->serverUpperAddress &&
                    (ctx->serverAddressSize == 1 || frame.lower == ctx->serverLowerAddress);
  if (!ours) {
    // Another station's frame: noted, then dropped before it can touch sequence numbers or buffers.
    ctx->addressMismatch = 1;
    ctx->receivedClientAddress = frame.destination;
    ctx->receivedUpper = frame.upper;
    ctx->receivedLower = frame.lower;
    return kKeepReading;
  }
  ctx->addressMismatch = 0;
  ctx->rxControl = frame.control;
  ctx->rxPollFinal = frame.pollFinal;
  const uint8_t c = frame.control;

  // The low control bit 0 marks an I-frame; N(S) is in bits 1–3 and N(R) in bits 5–7.
  if ((c & 0x01) == 0) {  // I-frame
    const uint8_t ns = static_cast<uint8_t>((c >> 1) & 7), nr = static_cast<uint8_t>(c >> 5);
    if (ns != ctx->vr) {
      // Lost or repeated frame: discard it; at the end of the server's window say what is expected.
      if (++ctx->seqRejects > kMaxSeqRejects) return kOutOfSequence;
      // RR is sent only when the server's poll ends its window, so a run of lost frames produces a
      // single RR naming vr.
      if (frame.pollFinal) sendRR(ctx);
      return kKeepReading;
    }
    // In sequence but not acknowledging every frame this client sent: treated as a protocol error,
    // not a rewind.
    if (nr != ctx->vs) return kOutOfSequence;
    ctx->vr = static_cast<uint8_t>((ns + 1) & 7);
    // A server I-frame means the request has been fully received, so no further windows of it are
    // sent.
    ctx->moreSegmentsPending = 0;
    ctx->awaitingAnswer = 1;
    ctx->repolls = 0;
    ctx->retransmits = 0;
    ctx->lastWasRnr = 0;
    // Each accepted frame restarts the response timeout.
    quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
    // On overflow the partial message is discarded, and the RR keeps the server's sequence
    // advancing.
    if (ctx->rxApduLength + frame.infoLength > ctx->apduCapacity) {
      ctx->rxApduLength = 0;
      sendRR(ctx);
      return kNoRoom;
    }
    if (frame.infoLength != 0) memcpy(ctx->rxApdu + ctx->rxApduLength, frame.info, frame.infoLength);
    ctx->rxApduLength += frame.infoLength;
    if (frame.segmented) {
      ++ctx->windowFramesReceived;
      // A poll on a segmented frame ends the server's window. The RR asks for the next window, and
      // the caller receives kWindowExchanged.
      if (frame.pollFinal) {
        sendRR(ctx);
        return kWindowExchanged;
      }
      return kKeepReading;
    }
    ctx->rxComplete = 1;
    ctx->messageLength = ctx->rxApduLength;
    ctx->rxApduLength = 0;
    ctx->awaitingAnswer = 0;
    // A final frame without the poll bit returns kOk instead of kMessageComplete, which sendSNRM
    // and sendDISC treat as failure.
    return frame.pollFinal ? kMessageComplete : kOk;
  }

  if ((c & 0x03) == 0x01) {  // S-frame
    const uint8_t nr = static_cast<uint8_t>(c >> 5);
    // The low nibble excludes the P/F bit: 0x01 is RR, 0x05 RNR, 0x09 REJ.
    const uint8_t kind = c & 0x0F;
    if (kind == 0x05) {  // RNR: the server is busy; poll again after a pause
      ctx->lastWasRnr = 1;
      // Blocks the read for kRnrPauseMs, then polls. lastWasRnr lets a later timeout report
      // kRnrReceived.
      plafSleep(kRnrPauseMs);
      sendRR(ctx);
      return kKeepReading;
    }
    ctx->lastWasRnr = 0;
    if (kind == 0x01 || kind == 0x09) {  // RR, REJ
      // N(R) equal to vs acknowledges every frame sent. Only RR takes this path; a REJ goes to
      // goBackTo.
      if (nr == ctx->vs && kind == 0x01) {
        ctx->retransmits = 0;
        if (ctx->moreSegmentsPending) {
          sendWindow(ctx);
          ctx->repolls = 0;
          quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
          return kWindowExchanged;
        }
        // Everything acknowledged and nothing to send: the server has no answer yet. Keep waiting;
        // silence brings a poll. This frame does not extend the read.
        return kKeepReading;
      }
      // Any other N(R) rewinds the message to that frame. When N(R) names no frame in flight, or
      // the retransmit limit is reached, the read ends with kOutOfSequence.
      if (goBackTo(ctx, nr)) {
        quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
        return kKeepReading;
      }
      return kOutOfSequence;
    }
    return kFailure;  // SREJ is not used by this link
  }

  // U-frames.
  if ((c & 0xEF) == 0x63) {  // UA
    // Sequence numbers restart on any UA, whether it answers SNRM or DISC.
    ctx->vr = 0;
    ctx->vs = 0;
    return parseUaParameters(ctx, frame.info, frame.infoLength);
  }
  if ((c & 0xEF) == 0x03) {  // UI
    quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
    // UI data accumulates across segmented UI frames and is bounded by apduCapacity like I-frame
    // data.
    if (ctx->uiBuffer == nullptr || ctx->uiLength + frame.infoLength > ctx->apduCapacity) {
      ctx->uiLength = 0;
      return kNoRoom;
    }
    if (frame.infoLength != 0) memcpy(ctx->uiBuffer + ctx->uiLength, frame.info, frame.infoLength);
    ctx->uiLength += frame.infoLength;
    if (frame.segmented) return kKeepReading;
    ctx->rxComplete = 1;
    ctx->messageLength = ctx->uiLength;
    if (frame.pollFinal) return kUiWithPoll;
    // Restarting lastTxTimer makes the next inter-frame delay count from this frame.
    quendrova_client_plafGetMSCounter(&ctx->lastTxTimer);
    return kUiWithoutPoll;
  }
  // After the P/F bit, any remaining U-frame whose low nibble is not 0011 (DM, FRMR) is a failure.
  // The others (for example, SNRM or DISC echoed back) count as unexpected.
  if ((c & 0x0F) != 0x03) return kFailure;  // DM, FRMR
  return kUnexpectedU;
}

uint16_t hdlcRead(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->rxRing == nullptr) return kFailure;
  // Per-read counters restart here, so the repoll and reject limits apply to each call separately.
  ctx->windowFramesReceived = 0;
  ctx->rxComplete = 0;
  ctx->uiLength = 0;
  ctx->seqRejects = 0;
  ctx->repolls = 0;
  quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
  quendrova_client_plafGetMSCounter(&ctx->lastCharTimer);
  // A change of rxHead between passes is how the loop detects newly arrived bytes for the
  // inter-character timeout.
  ctx->lastSeenHead = ctx->rxHead;
  for (;;) {
    const uint32_t pulled = quendrova_client_plafReceive(ctx);
    for (;;) {
      const uint8_t state = ctx->rxState;
      const int step = hdlcPhysStep(ctx);
      // The machine stalled for lack of bytes; go and pull more.
      if (step == 0) break;
      // States 0 and 1 reached their goals, so step into the next state with the same bytes.
      if (state < 2) {
        ctx->rxState = static_cast<uint8_t>(state + 1);
        continue;
      }
      const uint16_t rc = hdlcDispatchFrame(ctx);
      // The frame's closing flag may open the next one.
      ctx->rxState = 1;
      // rxFrame[0] still holds the flag, so the closing flag doubles as the next frame's opening
      // flag, as allowed by the frame format.
      ctx->rxFrameFill = 1;
      if (rc != kKeepReading) return rc;
    }
    if (ctx->rxHead != ctx->lastSeenHead) {
      ctx->lastSeenHead = ctx->rxHead;
      quendrova_client_plafGetMSCounter(&ctx->lastCharTimer);
    } else if (ctx->rxState == 2 &&
               quendrova_client_plafElapsedMSCounter(&ctx->lastCharTimer, ctx->interCharTimeoutMs)) {
      // Drops a frame only when no byte arrived during the whole inter-character timeout.
      ctx->rxState = 0;  // a partial frame that stalled
    }
    if (quendrova_client_plafElapsedMSCounter(&ctx->readStartTimer, ctx->responseTimeoutMs)) {
      // Mode 0 never polls, and polling is limited to kMaxRepolls per read.
      if (ctx->awaitingAnswer && ctx->frameMode != 0 && ctx->repolls < kMaxRepolls) {
        // Silence: a frame of ours or of the server was lost. Poll; the answer says what to repeat.
        ++ctx->repolls;
        // A partial frame cut by silence is dropped before the poll so the answer is parsed from a
        // fresh flag.
        if (ctx->rxState == 2) ctx->rxState = 0;
        sendRR(ctx);
        quendrova_client_plafGetMSCounter(&ctx->readStartTimer);
        continue;
      }
      return ctx->lastWasRnr ? kRnrReceived : kTimeout;
    }
    // Sleeps 2 ms only when nothing was pulled, so arriving data is processed without delay.
    if (pulled == 0) plafSleep(2);
  }
}

uint16_t sendSNRM(CosemClientCtx* ctx, uint8_t withParameters) {
  if (ctx == nullptr || ctx->txFrame == nullptr) return kFailure;
  // Holds the context lock for the whole exchange, from building the frame through reading the UA.
  ContextLock lock(ctx);
  const uint16_t address = hdlcAddressCheck(ctx);
  if (address != kOk) return address;
  uint8_t params[32];
  size_t n = 0;
  // The group layout is 0x81, 0x80, group length, then parameters. Example: proposed lengths 128
  // and 512 with windows 1 and 1 give 05 01 80, 06 02 02 00, 07 04 00 00 00 01, 08 04 00 00 00 01.
  // That makes a 19-byte group and n = 22.
  if (withParameters != 0) {
    params[n++] = 0x81;
    params[n++] = 0x80;
    const size_t groupAt = n++;
    auto putLengthParam = [&](uint8_t id, uint16_t value) {
      params[n++] = id;
      // Lengths above 255 use two bytes, otherwise one.
      if (value > 0xFF) {
        params[n++] = 2;
        params[n++] = static_cast<uint8_t>(value >> 8);
      } else {
        params[n++] = 1;
      }
      params[n++] = static_cast<uint8_t>(value);
    };
    putLengthParam(0x05, ctx->maxInfoTxProposed);
    putLengthParam(0x06, ctx->maxInfoRxProposed);
    const uint8_t windows[2][2] = {{0x07, ctx->windowTxProposed}, {0x08, ctx->windowRxProposed}};
    for (const auto& w : windows) {
      params[n++] = w[0];
      // Windows are always four bytes with the value in the last byte, matching parseUaParameters,
      // which reads only the last byte.
      params[n++] = 4;
      params[n++] = 0;
      params[n++] = 0;
      params[n++] = 0;
      params[n++] = w[1];
    }
    // The group length excludes the three leading bytes.
    params[groupAt] = static_cast<uint8_t>(n - 3);
  }
  ctx->txFrame[0] = kFlag;
  ctx->txInfoCount = 0;
  ctx->secretRangeCount = 0;
  ctx->txLength = static_cast<uint16_t>(
      1 + buildFrame(ctx, ctx->txFrame + 1, 0x93, false, 0, static_cast<uint32_t>(n), n != 0, params));
  ctx->moreSegmentsPending = 0;
  ctx->awaitingAnswer = 0;
  ctx->rxApduLength = 0;
  // Starts reception from flag hunting so no partial frame from before carries over.
  ctx->rxState = 0;
  hdlcSendPacket(ctx);
  const uint16_t rc = hdlcRead(ctx);
  if (rc == kUaReceived) {
    ctx->connected = 1;
    return kOk;
  }
  // Only kUaReceived counts as success. A read that ended in kOk (an I-frame, for example) becomes
  // kFailure; other codes pass through.
  return rc == kOk ? static_cast<uint16_t>(kFailure) : rc;
}

uint16_t sendDISC(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->txFrame == nullptr) return kFailure;
  ContextLock lock(ctx);
  const uint16_t address = hdlcAddressCheck(ctx);
  if (address != kOk) return address;
  ctx->txFrame[0] = kFlag;
  ctx->txInfoCount = 0;
  ctx->secretRangeCount = 0;
  // 0x53 is DISC with the poll bit set and carries no information field.
  ctx->txLength = static_cast<uint16_t>(1 + buildFrame(ctx, ctx->txFrame + 1, 0x53, false, 0, 0, false));
  ctx->moreSegmentsPending = 0;
  ctx->awaitingAnswer = 0;
  ctx->rxState = 0;
  hdlcSendPacket(ctx);
  const uint16_t rc = hdlcRead(ctx);
  if (rc == kUaReceived) {
    // connected is cleared only when the server answers with UA.
    ctx->connected = 0;
    return kOk;
  }
  return rc == kOk ? static_cast<uint16_t>(kFailure) : rc;
}

}  // namespace kel::dlms::stack
