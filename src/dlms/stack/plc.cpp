// Power-line-carrier path: whole APDUs through the host's four PLC hooks, which also arbitrate a PLC
// modem shared by several contexts (the host's lock is held from a write until the answer is read or
// the context lock is given back).
#include <atomic>
#include <cstring>

#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// The four host hooks and the data callback are process-wide atomics, so registration may replace
// them while contexts run; each function loads a hook once into a local and calls only that copy.
std::atomic<PlcReadHook> gRead{nullptr};
std::atomic<PlcSendHook> gSend{nullptr};
std::atomic<PlcTryLockHook> gTryLock{nullptr};
std::atomic<PlcUnlockHook> gUnlock{nullptr};
std::atomic<AppDataCallback> gPlcData{nullptr};

// Diagnostic kind 2 takes the text itself as data with length 0, so the text must be
// NUL-terminated.
void traceText(CosemClientCtx* ctx, const char* text) {
  kdiagProcessMsg(ctx, kDiagPlc, kDiagText, reinterpret_cast<const uint8_t*>(text), 0);
}

// Room for one PLC message: apduCapacity, but at least 1024 and clipped to 32 bits because the
// hooks take uint32_t lengths; apduCapacity 512 gives 1024, 4096 gives 4096.
uint32_t plcCapacity(const CosemClientCtx* ctx) {
  const uint64_t cap = ctx->apduCapacity < 1024 ? 1024 : ctx->apduCapacity;
  return cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
}

// The host's try-lock waits at most responseTimeoutMs; a missing hook or a 0 result means no lock.
// plcLockHeld is set only on success, so plcReleaseHostLock unlocks only what this context took.
bool takeHostLock(CosemClientCtx* ctx) {
  const PlcTryLockHook tryLock = gTryLock.load();
  if (tryLock == nullptr || tryLock(ctx->responseTimeoutMs) == 0) return false;
  ctx->plcLockHeld = 1;
  return true;
}

}  // namespace

void registerPLCAppDataCallback(AppDataCallback fn) { gPlcData.store(fn); }

void registerPlcCallbacks(PlcReadHook read, PlcSendHook send, PlcTryLockHook tryLock, PlcUnlockHook unlock) {
  gRead.store(read);
  gSend.store(send);
  gTryLock.store(tryLock);
  gUnlock.store(unlock);
}

// plcLockHeld is cleared even without an unlock hook, so the next write tries to take the lock
// again.
void plcReleaseHostLock(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->plcLockHeld == 0) return;
  const PlcUnlockHook unlock = gUnlock.load();
  if (unlock != nullptr) unlock();
  ctx->plcLockHeld = 0;
}

// Marks the context connected over PLC with no host lock held; the three session values are passed
// on every later send and read hook call.
uint16_t plcRegisterSession(CosemClientCtx* ctx, uint8_t sessionA, uint8_t sessionB, uint64_t session) {
  if (ctx == nullptr) return 1;
  ctx->plcSessionA = sessionA;
  ctx->plcSessionB = sessionB;
  ctx->plcSession = session;
  ctx->plcLockHeld = 0;
  ctx->transport = kTransportPlc;
  ctx->connected = 1;
  return kOk;
}

uint16_t plcWrite(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->plcBuffer == nullptr) return kFailure;
  const PlcSendHook send = gSend.load();
  if (send == nullptr) return kFailure;
  traceText(ctx, "plcWrite");
  // A lock left from an earlier exchange is given back first, so each write takes the host lock
  // afresh and keeps it until plcRead has the answer.
  plcReleaseHostLock(ctx);
  if (!takeHostLock(ctx)) return kTimeout;
  const uint64_t length = static_cast<uint64_t>(ctx->outHeaderLength) + ctx->txApduLength;
  if (length > plcCapacity(ctx)) return kNoRoom;
  memcpy(ctx->plcBuffer, ctx->outHeader, ctx->outHeaderLength);
  if (ctx->txApduLength != 0) memcpy(ctx->plcBuffer + ctx->outHeaderLength, ctx->txApdu, ctx->txApduLength);
  // findSecretRanges reads activeHeaderLength bytes of outHeader, and traceSent masks from message
  // offset traceMessageAt, so both are set before the trace.
  ctx->activeHeaderLength = ctx->outHeaderLength;
  findSecretRanges(ctx);
  ctx->traceMessageAt = 0;
  traceText(ctx, "Sending PLC Data");
  traceSent(ctx, kDiagPlc, ctx->plcBuffer, static_cast<uint32_t>(length));
  send(ctx->plcBuffer, static_cast<uint32_t>(length), ctx->plcSessionA, ctx->plcSessionB, ctx->plcSession);
  ctx->outHeaderLength = 0;
  return kOk;
}

uint16_t plcRead(CosemClientCtx* ctx, uint8_t poll) {
  if (ctx == nullptr || ctx->plcBuffer == nullptr) return kFailure;
  const PlcReadHook read = gRead.load();
  if (read == nullptr) return kFailure;
  traceText(ctx, "plcRead");
  ctx->rxComplete = 0;
  // A read after plcWrite uses the lock the write took; a read with no lock held has to take it
  // first or fail with kTimeout.
  if (ctx->plcLockHeld == 0 && !takeHostLock(ctx)) return kTimeout;
  quendrova_client_plafGetMSCounter(&ctx->plcTimer);
  const uint32_t capacity = plcCapacity(ctx);
  uint16_t first = 0, second = 0;
  uint32_t count = 0;
  // With poll set there is one read attempt, returning 2 when it got nothing; otherwise reads
  // repeat every 10 ms until bytes come or responseTimeoutMs has passed since the read began, and
  // that timeout also gives the host lock back.
  for (;;) {
    count = read(ctx->plcBuffer, capacity, &first, &second, ctx->plcSession);
    if (count > capacity) count = 0;  // a hook that reports more than it was given room for is ignored
    if (poll != 0) {
      plafSleep(10);
      if (count == 0) return 2;
      break;
    }
    if (count != 0) break;
    if (quendrova_client_plafElapsedMSCounter(&ctx->plcTimer, ctx->responseTimeoutMs)) {
      plcReleaseHostLock(ctx);
      return kTimeout;
    }
    plafSleep(10);
  }
  traceText(ctx, "Received PLC data");
  kdiagProcessMsg(ctx, kDiagPlc, kDiagReceived, ctx->plcBuffer, count);
  if (count > ctx->apduCapacity) return kNoRoom;  // never hand on a cut message
  memcpy(ctx->rxApdu, ctx->plcBuffer, count);
  ctx->messageLength = count;
  ctx->rxComplete = 1;
  // The registered PLC data callback may claim the message; a nonzero return clears rxComplete, so
  // cosemProcess refuses it and the request stays unanswered.
  const AppDataCallback claim = gPlcData.load();
  if (claim != nullptr && claim(ctx->rxApdu, count, ctx, poll, first, second) != 0) ctx->rxComplete = 0;
  return kOk;
}

}  // namespace kel::dlms::stack
