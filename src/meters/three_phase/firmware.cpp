// Three-phase firmware update: a TI-TXT image cut into 16-byte block writes to the meter's loader.
//
// Block write PDU (21 bytes): 07 05 selector blockHi blockLo d0..d15   (block = address / 16)
// Verification PDU (8 bytes):  07 05 12 blockHi blockLo 0F FC 10       (block 0xF1C, 0xF3C or 0)
//
// Per data line at address A:
//   A on a 512-byte boundary  -> restart point; written with selector 2 (erases the segment), 150-ms pause
//   A = 0xF1C0 or 0xF3C0      -> restart point; written with selector 2 (information blocks)
//   A = 0xFFC0                -> restart point; not written
//   A in 0xFF80..0xFFFF       -> not written (interrupt vectors stay as the loader has them)
//   otherwise                 -> written with selector 0
// When a block gets no answer, the update pauses 5 s and starts again from the last restart point, at
// most KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS times in a row without getting past that point.
//
// The whole image is checked before the first request, so a malformed text never reaches the meter.
#include <cstring>

#include "foundation/clock.h"
#include "kelmora/three_phase_firmware.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/titxt.h"

namespace kel::meters::three_phase {
namespace {

constexpr uint8_t kLoaderMemory = 0x05;
constexpr uint8_t kSelectorBlock = 0x00;
constexpr uint8_t kSelectorErase = 0x02;
constexpr uint8_t kSelectorVerify = 0x12;
constexpr uint32_t kSegmentBlocksMask = 0x1F;  // 32 blocks of 16 bytes: a 512-byte flash segment
constexpr uint32_t kEraseWaitMs = 150;
constexpr uint32_t kNoAnswerWaitMs = 5000;
constexpr uint32_t kReconnectPauseMs = 2000;
constexpr uint32_t kChannelTypeNoSession = 3;
constexpr uint32_t kInfoBlockC = 0xF1C0;
constexpr uint32_t kInfoBlockD = 0xF3C0;
constexpr uint32_t kVectorRestart = 0xFFC0;
constexpr uint8_t kVerificationData[3] = {0x0F, 0xFC, 0x10};

bool isSilence(uint32_t r) { return KEL_KIND(r) == KEL_E_SILENCE || KEL_KIND(r) == KEL_E_NO_FRAME; }

// Close and open the session again after a lost answer. The result only matters for a host stop:
// the next request's session check opens the session anyway.
uint32_t recoverAfterFailure(Kel_Zephran3Phase_Application_Context* app) {
  const uint32_t d = Kel_Zephran3Phase_Application_Disconnect(app);
  if (d == KEL_STOP_REQUESTED) return d;
  kel::foundation::sleepMs(kReconnectPauseMs);
  if (KEL_FAILED(d)) return d;
  return Kel_Zephran3Phase_Application_Connect(app, 1, 1);
}

uint32_t loaderExchange(Kel_Zephran3Phase_Application_Context* app, uint8_t selector, uint16_t block, uint8_t count,
                        const uint8_t* data, uint32_t* noAnswer) {
  if (noAnswer != nullptr) *noAnswer = 0;
  if (app == nullptr || data == nullptr || noAnswer == nullptr || count == 0 || count > kTiTxtLineBytes) {
    return KEL_E_INVALID_ARG;
  }
  uint32_t r = ensureSession(app);
  if (mustEnd(r)) {
    // A meter that fell silent while the session was being opened again counts as not answering.
    if (KEL_FAILED(r) && isSilence(r)) *noAnswer = 1;
    return r;
  }
  uint8_t pdu[5 + kTiTxtLineBytes];
  pdu[0] = 0x07;
  pdu[1] = kLoaderMemory;
  pdu[2] = selector;
  putBe16(pdu + 3, block);
  std::memcpy(pdu + 5, data, count);
  app->AnswerLength = 0;
  Kel_P_Stopwatch_Restart(&app->ExchangeStopwatch);
  r = Kel_Zephran3Phase_Transport_TransmitFrame(&app->Transport, pdu, 5u + count);
  if (r == KEL_STOP_REQUESTED) return r;
  uint32_t received = 0;
  if (!KEL_FAILED(r)) {
    r = Kel_Zephran3Phase_Transport_ReceiveFrame(&app->Transport, app->Answer, sizeof(app->Answer), 0, 1, &received);
    if (r == KEL_STOP_REQUESTED) return r;
    if (KEL_FAILED(r) && isSilence(r)) *noAnswer = 1;
  }
  if (KEL_FAILED(r)) {
    if (app->Transport.ChannelType == kChannelTypeNoSession) return KEL_E_LINK_FAILED;
    const uint32_t rec = recoverAfterFailure(app);
    if (rec == KEL_STOP_REQUESTED) return rec;
    return r;
  }
  app->AnswerLength = static_cast<int32_t>(received);
  if (received != 1) return KEL_E_BAD_ANSWER;
  if ((app->Answer[0] & 0x0Fu) != 0) return KEL_E_ACCESS_DENIED;
  exchangeDone(app);
  return KEL_OK;
}

enum class BlockKind : uint8_t { kPlain, kSegmentStart, kInfo, kVectorRestart, kVector };

BlockKind classify(uint32_t address) {
  if (((address / kTiTxtLineBytes) & kSegmentBlocksMask) == 0) return BlockKind::kSegmentStart;
  if (address == kInfoBlockC || address == kInfoBlockD) return BlockKind::kInfo;
  if (address == kVectorRestart) return BlockKind::kVectorRestart;
  if (address >= kTiTxtVectorStart) return BlockKind::kVector;
  return BlockKind::kPlain;
}

uint32_t updateSoft(Kel_Zephran3Phase_Client_Context* ctx, const char* image, uint32_t length,
                    Kel_Zephran3Phase_UpdateProgressFn progress, void* user) {
  if (ctx == nullptr || image == nullptr) return KEL_E_INVALID_ARG;
  uint32_t total = 0;
  uint16_t verificationBlock = 0;
  uint32_t r = tiTxtCheck(image, length, &total, &verificationBlock);
  if (r != KEL_OK) return r;

  Kel_Zephran3Phase_Application_Context* app = &ctx->Application;
  TiTxtCursor cursor = tiTxtBegin(image, length);
  TiTxtCursor restart = cursor;
  uint32_t restartDone = 0;
  uint32_t restartsInRow = 0;
  uint32_t done = 0;
  for (;;) {
    const TiTxtCursor beforeLine = cursor;
    TiTxtLine line;
    bool got = false;
    r = tiTxtNext(&cursor, &line, &got);
    if (r != KEL_OK) return r;  // cannot happen after the check; kept for a text changed meanwhile
    if (!got) break;

    const BlockKind kind = classify(line.address);
    if (kind == BlockKind::kSegmentStart || kind == BlockKind::kInfo || kind == BlockKind::kVectorRestart) {
      if (beforeLine.position != restart.position) restartsInRow = 0;  // got past the last restart point
      restart = beforeLine;
      restartDone = done;
    }
    const bool write = kind != BlockKind::kVector && kind != BlockKind::kVectorRestart;
    if (write) {
      uint8_t block[kTiTxtLineBytes];
      std::memset(block, 0xFF, sizeof(block));
      std::memcpy(block, line.bytes, line.count);
      const uint8_t selector = kind == BlockKind::kPlain ? kSelectorBlock : kSelectorErase;
      uint32_t noAnswer = 0;
      r = loaderExchange(app, selector, static_cast<uint16_t>(line.address / kTiTxtLineBytes),
                         static_cast<uint8_t>(kTiTxtLineBytes), block, &noAnswer);
      if (r == KEL_STOP_REQUESTED) return r;
      if (KEL_FAILED(r)) {
        if (noAnswer == 0 || restartsInRow >= KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS) return r;
        ++restartsInRow;
        kel::foundation::sleepMs(kNoAnswerWaitMs);
        cursor = restart;
        done = restartDone;
        continue;
      }
    }
    if (kind == BlockKind::kSegmentStart) kel::foundation::sleepMs(kEraseWaitMs);
    ++done;
    if (progress != nullptr) progress(user, done, total);
  }

  uint32_t noAnswer = 0;
  r = loaderExchange(app, kSelectorVerify, verificationBlock, sizeof(kVerificationData), kVerificationData,
                     &noAnswer);
  return passUp(r);
}

}  // namespace
}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemoryUpdateSoft(Kel_Zephran3Phase_Application_Context* ctx,
                                                                    uint8_t selector, uint16_t block, uint8_t count,
                                                                    const uint8_t* data, uint32_t* noAnswer) {
  return passUp(loaderExchange(ctx, selector, block, count, data, noAnswer));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemoryVerification(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      uint8_t selector, uint16_t block,
                                                                      uint8_t count, const uint8_t* data,
                                                                      uint32_t* noAnswer) {
  return passUp(loaderExchange(ctx, selector, block, count, data, noAnswer));
}

KEL_API uint32_t Kel_Zephran3Phase_CheckSoftImage(const char* image, uint32_t length, uint32_t* lines,
                                                 uint16_t* verificationBlock) {
  return tiTxtCheck(image, length, lines, verificationBlock);
}

KEL_API uint32_t Kel_Zephran3Phase_UpdateSoft(Kel_Zephran3Phase_Client_Context* ctx, const char* image,
                                             uint32_t length) {
  return updateSoft(ctx, image, length, nullptr, nullptr);
}

KEL_API uint32_t Kel_Zephran3Phase_UpdateSoftWithProgress(Kel_Zephran3Phase_Client_Context* ctx, const char* image,
                                                         uint32_t length, Kel_Zephran3Phase_UpdateProgressFn progress,
                                                         void* user) {
  return updateSoft(ctx, image, length, progress, user);
}

}  // extern "C"
