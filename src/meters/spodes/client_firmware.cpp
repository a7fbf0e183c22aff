// SPODES firmware update through the image transfer object (class 18, 0.0.44.0.0.255), the procedure of
// IEC 62056-6-2 for that class:
//
//   enabled? (attr 5) -> block size (attr 2) -> initiate (method 1) -> blocks (method 2 ...)
//     -> first missing block (attr 4) / resend ... -> verify (method 3, attr 6 while busy)
//     -> images to activate (attr 7) must match what was sent -> activate (method 4, attr 6 while busy)
//
// The parameters are a record of the call, never process-wide, so that two clients can update at once.
// Blocks are staged in a buffer on the stack of the one block transfer.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kelmora/spodes_firmware.h"
#include "meters/spodes/work_area.h"

namespace kel::spodes {
namespace {

// Values of attribute 6 (transfer status) that waitFor compares against.
constexpr uint8_t kStatusVerifying = 2, kStatusVerified = 3, kStatusActivating = 5, kStatusActivated = 6;
constexpr uint8_t kTemporaryFailure = 2;  // Action-Result temporary-failure: the meter is still working
// Used whenever a timeout field of the parameters is 0.
constexpr uint32_t kDefaultLimitSeconds = 60;

Kel_Dlms_CosemObject imageObject(uint8_t index) { return cosem(18, {0, 0, 44, 0, 0, 255}, index); }

// For example 0 gives 60000 ms and 5 gives 5000 ms.
uint32_t limitMs(uint8_t seconds) { return (seconds == 0 ? kDefaultLimitSeconds : seconds) * 1000u; }

// 64-bit percentages: an image above 42 MB would overflow a 32-bit product.
uint8_t percentOf(uint64_t part, uint64_t whole) {
  // An empty whole counts as done; otherwise the result is clamped, so percentOf(50, 200) is 25
  // and percentOf(300, 200) is 100.
  if (whole == 0) return 100;
  const uint64_t p = part * 100u / whole;
  return static_cast<uint8_t>(p > 100 ? 100 : p);
}

// Progress with the cancel check: a failure (or the host's stop) of the callback ends the step with it,
// a cancel with KEL_E_REFUSED.
uint32_t report(Kel_Spodes_ImageTransferParams* p, uint32_t stage, uint8_t percent) {
  uint32_t cancel = 0;
  // The callback runs at the start and end of each step and between blocks; cancel is read only
  // when the callback itself succeeds.
  const uint32_t r = p->Progress(p->CallbackContext, stage, percent, &cancel);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  return cancel != 0 ? KEL_E_REFUSED : KEL_OK;
}

// KEL_STOP_REQUESTED is not a failure code but still ends the procedure, and it is returned as is.
bool stopped(uint32_t r) { return KEL_FAILED(r) || r == KEL_STOP_REQUESTED; }

uint32_t getData(Kel_Spodes_ImageTransferParams* p, uint64_t offset, uint8_t* buffer, uint32_t length) {
  // A GetData callback takes precedence over Data; the offset is passed narrowed to 32 bits.
  if (p->GetData != nullptr) return p->GetData(p->CallbackContext, static_cast<uint32_t>(offset), buffer, length);
  // offset > DataSize is tested first so that DataSize - offset cannot wrap. For example, DataSize
  // 450, offset 400 and length 200 give 200 > 50, so the call fails.
  if (p->Data == nullptr || offset > p->DataSize || length > p->DataSize - offset) return KEL_E_NO_MEMORY;
  std::memcpy(buffer, p->Data + offset, length);
  return KEL_OK;
}

// Requires a progress callback, a non-empty image from one of the two sources, and each
// pointer/length pair either set or of length 0.
bool paramsValid(const Kel_Spodes_ImageTransferParams* p) {
  return p != nullptr && p->Progress != nullptr && p->DataSize != 0 && (p->GetData != nullptr || p->Data != nullptr) &&
         (p->Identifier != nullptr || p->IdentifierLength == 0) && (p->Signature != nullptr || p->SignatureLength == 0);
}

// Reads one attribute strictly, then decodes the answer as image transfer data; only the field of
// that attribute is meaningful.
uint32_t readImageParams(Kel_Spodes_Client* ctx, uint8_t attribute, Kel_Dlms_ImageTransferParams* out) {
  const uint32_t r = readStrict(ctx, imageObject(attribute));
  return KEL_FAILED(r) ? r : Kel_Dlms_Client_GetImageTransferClass_Params(dlmsOf(ctx), out);
}

// ACTION `method` with the parameters of the image transfer methods and its own response time-out.
uint32_t imageAction(Kel_Spodes_Client* ctx, const Kel_Dlms_ImageTransferAction& action, uint8_t method,
                     uint32_t timeoutMs, uint8_t* result) {
  // The method parameters are set on the DLMS client first and are sent by the execute call that
  // follows.
  uint32_t r = Kel_Dlms_Client_SetImageTransferClass_Action(dlmsOf(ctx), &action);
  if (KEL_FAILED(r)) return r;
  const Kel_Dlms_CosemObject object = imageObject(method);
  return Kel_Dlms_Client_ExecuteAction_2(dlmsOf(ctx), &object, method, timeoutMs, result);
}

// A block size of 0 means none has been read or set yet; sizes above KEL_SPODES_IMAGE_BLOCK_MAX
// are refused because the block buffer is that size.
uint32_t blockSizeUsable(const Kel_Spodes_ImageTransferParams* p) {
  if (p->ImageBlockSize == 0) return KEL_E_NOT_OFFERED;
  return p->ImageBlockSize > KEL_SPODES_IMAGE_BLOCK_MAX ? KEL_E_TOO_BIG : KEL_OK;
}

// ---- The steps, without the client's lock ----

uint32_t getEnabled(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_ENABLED, 0);
  if (stopped(r)) return r;
  Kel_Dlms_ImageTransferParams image{};
  r = readImageParams(ctx, 5, &image);
  if (KEL_FAILED(r)) return r;
  // A meter with transfer disabled ends the procedure before anything is sent.
  if (image.Enabled == 0) return KEL_E_NOT_OFFERED;
  return report(p, KEL_SPODES_IMAGE_STAGE_ENABLED, 100);
}

uint32_t getBlockSize(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_BLOCK_SIZE, 0);
  if (stopped(r)) return r;
  Kel_Dlms_ImageTransferParams image{};
  r = readImageParams(ctx, 2, &image);
  if (KEL_FAILED(r)) return r;
  if (image.BlockSize == 0) return KEL_E_NOT_OFFERED;
  // Stored in the caller's record, where every later step takes it; the record carries the state
  // between the steps.
  p->ImageBlockSize = image.BlockSize;
  return report(p, KEL_SPODES_IMAGE_STAGE_BLOCK_SIZE, 100);
}

uint32_t initiate(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_INITIATE, 0);
  if (stopped(r)) return r;
  Kel_Dlms_ImageTransferAction action{};
  // The size and identifier sent here are what checkImage later compares against the meter's
  // activation info.
  action.ImageSize = p->DataSize;
  action.ImageIdentifier = p->Identifier;
  action.ImageIdentifierLength = p->IdentifierLength;
  uint8_t result = 0;
  r = imageAction(ctx, action, 1, limitMs(p->InitiateTimeout), &result);
  if (KEL_FAILED(r)) return r;
  // Any nonzero action result counts as a refusal.
  if (result != 0) return KEL_E_REFUSED;
  return report(p, KEL_SPODES_IMAGE_STAGE_INITIATE, 100);
}

uint32_t transferBlock(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p, uint32_t block) {
  uint32_t r = blockSizeUsable(p);
  if (KEL_FAILED(r)) return r;
  // 64-bit so that block * size cannot overflow. For example, block size 200 and DataSize 450:
  // block 2 gives offset 400, left 50 and length 50, while block 3 gives 600 and fails with
  // KEL_E_INVALID_ARG.
  const uint64_t offset = uint64_t{block} * p->ImageBlockSize;
  if (offset >= p->DataSize) return KEL_E_INVALID_ARG;
  const uint64_t left = p->DataSize - offset;
  const uint32_t length = left < p->ImageBlockSize ? static_cast<uint32_t>(left) : p->ImageBlockSize;
  uint8_t buffer[KEL_SPODES_IMAGE_BLOCK_MAX];
  r = getData(p, offset, buffer, length);
  if (KEL_FAILED(r)) return r;
  Kel_Dlms_ImageTransferAction action{};
  action.BlockNumber = block;
  action.Block = buffer;
  action.BlockLength = length;
  uint8_t result = 0;
  // The block transfer passes 0 as its time-out, unlike the other methods, which use limitMs.
  r = imageAction(ctx, action, 2, 0, &result);
  if (KEL_FAILED(r)) return r;
  return result != 0 ? KEL_E_REFUSED : KEL_OK;
}

uint32_t transferData(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_TRANSFER, 0);
  if (stopped(r)) return r;
  r = blockSizeUsable(p);
  if (KEL_FAILED(r)) return r;
  // Sends blocks 0, 1, ... while their offset lies in the image, so with 450 bytes and 200 per
  // block it sends blocks 0, 1 and 2.
  for (uint32_t block = 0; uint64_t{block} * p->ImageBlockSize < p->DataSize; ++block) {
    r = transferBlock(ctx, p, block);
    if (KEL_FAILED(r)) return r;
    // end is clamped to DataSize, so the last block reports 100: block 2 above gives
    // percentOf(450, 450).
    const uint64_t end = uint64_t{block + 1} * p->ImageBlockSize;
    // A cancel takes effect here, after the block under way.
    r = report(p, KEL_SPODES_IMAGE_STAGE_TRANSFER, percentOf(end < p->DataSize ? end : p->DataSize, p->DataSize));
    if (stopped(r)) return r;
  }
  return report(p, KEL_SPODES_IMAGE_STAGE_TRANSFER, 100);
}

// On a failed read *block still gets 0 from the zeroed record, and the error is returned with it.
uint32_t firstMissing(Kel_Spodes_Client* ctx, uint32_t* block) {
  Kel_Dlms_ImageTransferParams image{};
  const uint32_t r = readImageParams(ctx, 4, &image);
  *block = image.FirstNotTransferredBlock;
  return r;
}

uint32_t transferFailBlocks(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_RESEND, 0);
  if (stopped(r)) return r;
  r = blockSizeUsable(p);
  if (KEL_FAILED(r)) return r;
  bool resent = false;
  uint32_t last = 0;
  for (;;) {
    uint32_t missing = 0;
    r = firstMissing(ctx, &missing);
    if (KEL_FAILED(r)) return r;
    const uint64_t offset = uint64_t{missing} * p->ImageBlockSize;
    // A first missing block at or past the end of the image means the meter holds every block, so
    // the loop ends.
    if (offset >= p->DataSize) break;
    // The first missing block never moves back: a meter that does not advance past a block it was sent
    // again does not take it.
    if (resent && missing <= last) return KEL_E_REFUSED;
    // Only the block the meter names is resent, and the meter is asked again after each one.
    r = transferBlock(ctx, p, missing);
    if (KEL_FAILED(r)) return r;
    resent = true;
    last = missing;
    // Progress is the position of the block just resent within the image.
    r = report(p, KEL_SPODES_IMAGE_STAGE_RESEND, percentOf(offset, p->DataSize));
    if (stopped(r)) return r;
  }
  return report(p, KEL_SPODES_IMAGE_STAGE_RESEND, 100);
}

// Polls the transfer status while the meter is busy: `busy` is the in-progress state, `finished` the
// state of success.
uint32_t waitFor(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p, uint32_t stage, uint8_t busy,
                 uint8_t finished, uint8_t limitSeconds) {
  // The limit starts when polling starts, not when the action was sent.
  const uint32_t limit = limitMs(limitSeconds);
  Kel_P_Stopwatch watch{};
  Kel_P_Stopwatch_Restart(&watch);
  for (;;) {
    Kel_Dlms_ImageTransferParams image{};
    uint32_t r = readImageParams(ctx, 6, &image);
    if (KEL_FAILED(r)) return r;
    // Returns as soon as the status reaches finished; any status other than busy or finished gives
    // KEL_E_NO_FRAME.
    if (image.Status == finished) return KEL_OK;
    if (image.Status != busy) return KEL_E_NO_FRAME;
    uint64_t elapsed = 0;
    Kel_P_Stopwatch_GetMSecElapsed(&watch, &elapsed);
    if (elapsed >= limit) return KEL_E_TIMEOUT;
    // Progress is the share of the time limit used so far, so it never reaches 100 here.
    r = report(p, stage, percentOf(elapsed, limit));
    if (stopped(r)) return r;
  }
}

uint32_t verifyOrActivate(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p, bool activate) {
  const uint32_t stage = activate ? KEL_SPODES_IMAGE_STAGE_ACTIVATE : KEL_SPODES_IMAGE_STAGE_VERIFY;
  // The same seconds value sets both the action's response time-out and the polling limit.
  const uint8_t limit = activate ? p->ActivateTimeout : p->VerifyTimeout;
  uint32_t r = report(p, stage, 0);
  if (stopped(r)) return r;
  // image_verify and image_activate take data ::= integer (0).
  Kel_Dlms_ImageTransferAction action{};
  uint8_t result = 0;
  // Method 3 verifies and method 4 activates.
  r = imageAction(ctx, action, activate ? 4 : 3, limitMs(limit), &result);
  if (KEL_FAILED(r)) return r;
  // A temporary failure means the meter is still verifying or activating, so the status is polled
  // until it reports success.
  if (result == kTemporaryFailure) {
    r = activate ? waitFor(ctx, p, stage, kStatusActivating, kStatusActivated, limit)
                 : waitFor(ctx, p, stage, kStatusVerifying, kStatusVerified, limit);
    if (stopped(r)) return r;
  } else if (result != 0) {
    // Any other nonzero result is a refusal.
    return KEL_E_REFUSED;
  }
  return report(p, stage, 100);
}

bool sameBytes(const uint8_t* a, uint32_t aLength, const uint8_t* b, uint32_t bLength) {
  // Two empty sequences compare equal, and memcmp is not reached with a length of 0.
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, aLength) == 0);
}

uint32_t checkImage(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  uint32_t r = report(p, KEL_SPODES_IMAGE_STAGE_CHECK, 0);
  if (stopped(r)) return r;
  Kel_Dlms_ImageTransferParams image{};
  r = readImageParams(ctx, 7, &image);
  if (KEL_FAILED(r)) return r;
  // Exactly one image must be listed for activation; none or several end with KEL_E_REFUSED.
  if (image.ActivateInfoCount != 1) return KEL_E_REFUSED;
  Kel_Dlms_ImageActivateInfo info{};
  r = Kel_Dlms_Client_GetImageTransferClass_ActivateInfo(dlmsOf(ctx), 0, &info);
  if (KEL_FAILED(r)) return r;
  // The meter activates what it reports here: it must be the image sent, by size, by the identifier sent
  // with the initiation and, when the caller expects one, by signature.
  if (info.Size != p->DataSize ||
      !sameBytes(info.Identifier, info.IdentifierLength, p->Identifier, p->IdentifierLength) ||
      (p->SignatureLength != 0 &&
       !sameBytes(info.Signature, info.SignatureLength, p->Signature, p->SignatureLength))) {
    return KEL_E_REFUSED;
  }
  return report(p, KEL_SPODES_IMAGE_STAGE_CHECK, 100);
}

uint32_t procedure(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p) {
  using Step = uint32_t (*)(Kel_Spodes_Client*, Kel_Spodes_ImageTransferParams*);
  // The fixed order of the whole procedure; verification and activation are the same routine with
  // a flag.
  static const Step kSteps[] = {
      getEnabled,
      getBlockSize,
      initiate,
      transferData,
      transferFailBlocks,
      [](Kel_Spodes_Client* c, Kel_Spodes_ImageTransferParams* q) { return verifyOrActivate(c, q, false); },
      checkImage,
      [](Kel_Spodes_Client* c, Kel_Spodes_ImageTransferParams* q) { return verifyOrActivate(c, q, true); },
  };
  for (Step step : kSteps) {
    const uint32_t r = step(ctx, p);
    // The first step that fails, is cancelled or is stopped by the host ends the procedure with
    // its code.
    if (stopped(r)) return r;
  }
  return KEL_OK;
}

// A step as an operation of its own, under the client's lock.
uint32_t lockedStep(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* p,
                    uint32_t (*step)(Kel_Spodes_Client*, Kel_Spodes_ImageTransferParams*)) {
  // Lets the host run one step at a time with the same record; each step takes the lock on its
  // own.
  if (ctx == nullptr || !paramsValid(p)) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return step(ctx, p); });
}

// Lets the compiler check the format string against its arguments.
void appendText(char* text, uint32_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void appendText(char* text, uint32_t size, const char* format, ...) {
  // Appends after the text already present; a buffer with no free byte beyond the terminator is
  // left unchanged.
  const size_t used = strnlen(text, size);
  if (used + 1 >= size) return;
  va_list args;
  va_start(args, format);
  // vsnprintf truncates to the room left and always terminates.
  std::vsnprintf(text + used, size - used, format, args);
  va_end(args);
}

// Adapts the byte-record formatter to the callback shape of Kel_Utils_AddValueToStr.
uint32_t renderBytes(const void* argument, char* text, uint32_t room) {
  return Kel_Utils_DataToStr2(static_cast<const Kel_Utils_DataRecord*>(argument), text, room);
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Client_UpdateSoftWithParams(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  if (ctx == nullptr || !paramsValid(params)) return KEL_E_INVALID_ARG;
  // Stage and the block size are reset so that a record reused from an earlier run starts without
  // them.
  params->Stage = 0;
  params->ImageBlockSize = 0;
  return operate(ctx, [&]() -> uint32_t { return procedure(ctx, params); });
}

KEL_API uint32_t Kel_Spodes_Client_UpdateSoft(Kel_Spodes_Client* ctx, const uint8_t* image, uint32_t size,
                                              Kel_Spodes_ImageProgressFn progress) {
  if (ctx == nullptr || image == nullptr || size == 0 || progress == nullptr) return KEL_E_INVALID_ARG;
  // The identifier is computed from the image itself and sent with the initiation.
  uint8_t identifier[KEL_SPODES_IMAGE_IDENTIFIER_SIZE];
  uint32_t r = Kel_Utils_Md5Hash(image, size, identifier);
  if (KEL_FAILED(r)) return r;
  Kel_Spodes_ImageTransferParams params{};
  params.Data = image;
  params.DataSize = size;
  // The callback receives the record itself as its context; the record lives on this stack frame
  // for the whole update.
  params.CallbackContext = &params;
  params.Progress = progress;
  params.Identifier = identifier;
  params.IdentifierLength = sizeof identifier;
  return Kel_Spodes_Client_UpdateSoftWithParams(ctx, &params);
}

KEL_API uint32_t Kel_Spodes_Image_GetEnabled(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, getEnabled);
}
KEL_API uint32_t Kel_Spodes_Image_GetBlockSize(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, getBlockSize);
}
KEL_API uint32_t Kel_Spodes_Image_InitiateTransfer(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, initiate);
}
KEL_API uint32_t Kel_Spodes_Image_TransferData(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, transferData);
}
// Not a step of the procedure table; it uses the block size already held in the record, so
// getBlockSize or the caller must have set it.
KEL_API uint32_t Kel_Spodes_Image_TransferBlock(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params,
                                                uint32_t block) {
  if (ctx == nullptr || !paramsValid(params)) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return transferBlock(ctx, params, block); });
}
KEL_API uint32_t Kel_Spodes_Image_GetFirstNotTransferBlock(Kel_Spodes_Client* ctx,
                                                           Kel_Spodes_ImageTransferParams* params, uint32_t* block) {
  // Only the pointers are checked here; the record is not otherwise used.
  if (ctx == nullptr || params == nullptr || block == nullptr) return KEL_E_INVALID_ARG;
  *block = 0;
  return operate(ctx, [&]() -> uint32_t { return firstMissing(ctx, block); });
}
KEL_API uint32_t Kel_Spodes_Image_TransferFailBlocks(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, transferFailBlocks);
}
KEL_API uint32_t Kel_Spodes_Image_GetStatus(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params,
                                            uint8_t* status) {
  if (ctx == nullptr || params == nullptr || status == nullptr) return KEL_E_INVALID_ARG;
  *status = 0;
  // The status is copied even when the read fails, in which case it is 0.
  return operate(ctx, [&]() -> uint32_t {
    Kel_Dlms_ImageTransferParams image{};
    const uint32_t r = readImageParams(ctx, 6, &image);
    *status = image.Status;
    return r;
  });
}
KEL_API uint32_t Kel_Spodes_Image_Verify(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, [](Kel_Spodes_Client* c, Kel_Spodes_ImageTransferParams* p) {
    return verifyOrActivate(c, p, false);
  });
}
KEL_API uint32_t Kel_Spodes_Image_CheckImage(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, checkImage);
}
KEL_API uint32_t Kel_Spodes_Image_Activate(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params) {
  return lockedStep(ctx, params, [](Kel_Spodes_Client* c, Kel_Spodes_ImageTransferParams* p) {
    return verifyOrActivate(c, p, true);
  });
}

KEL_API uint32_t Kel_Spodes_Utils_ImageTransferParamsToStr(const Kel_Spodes_ImageTransferParams* params, char* text,
                                                           uint32_t size) {
  if (text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  // The whole buffer is zeroed first, so appendText can find the end; a null record gives an empty
  // text.
  std::memset(text, 0, size);
  if (params == nullptr) return KEL_OK;
  appendText(text, size, "DataSize=%" PRIu32 ", CallbackContext=0x%" PRIxPTR ", GetData=0x%" PRIxPTR
             ", Stage=%" PRId32 ", Progress=0x%" PRIxPTR ", ImageBlockSize=%" PRIu32,
             params->DataSize, reinterpret_cast<uintptr_t>(params->CallbackContext),
             reinterpret_cast<uintptr_t>(params->GetData), params->Stage,
             reinterpret_cast<uintptr_t>(params->Progress), params->ImageBlockSize);
  const Kel_Utils_DataRecord identifier = {params->Identifier, params->IdentifierLength};
  const Kel_Utils_DataRecord signature = {params->Signature, params->SignatureLength};
  // Identifier and signature are rendered by the byte formatter between the two appendText calls.
  Kel_Utils_AddValueToStr(0, "Identifier", renderBytes, &identifier, 0, text, size, nullptr);
  Kel_Utils_AddValueToStr(0, "Signature", renderBytes, &signature, 0, text, size, nullptr);
  appendText(text, size, ", InitiateTimeout=%d, VerifyTimeout=%d, ActivateTimeout=%d", params->InitiateTimeout,
             params->VerifyTimeout, params->ActivateTimeout);
  return KEL_OK;
}

}  // extern "C"
