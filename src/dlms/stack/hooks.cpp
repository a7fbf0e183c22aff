// Platform hooks: memory through the platform record, the context and port mutexes, the byte
// channel, stopwatches and sleeps through the clock seam.
#include "dlms/stack/hooks.h"

#include <cstring>

#include "dlms/stack/link.h"
#include "foundation/clock.h"

namespace kel::dlms::stack {

void* plafAlloc3(CosemClientCtx* ctx, uint8_t kind, uint64_t size) {
  // A missing context, platform record or allocate hook, or a zero size, yields null without
  // calling the platform.
  if (ctx == nullptr || ctx->platform == nullptr || ctx->platform->allocate == nullptr || size == 0) return nullptr;
  void* out = nullptr;
  // The block returned by the hook is what the caller gets.
  void* block = ctx->platform->allocate(ctx->platform->hookContext, kind, size, &out);
  return block;
}

void* plafAlloc2(CosemClientCtx* ctx, uint64_t size) { return plafAlloc3(ctx, kAllocService, size); }

void plafFree2(CosemClientCtx* ctx, void** pointer) {
  // A null or already-null pointer is ignored.
  if (pointer == nullptr || *pointer == nullptr) return;
  if (ctx == nullptr || ctx->platform == nullptr || ctx->platform->release == nullptr) return;
  // *pointer is nulled only after the release hook ran; with no hook it is left unchanged.
  ctx->platform->release(ctx->platform->hookContext, pointer);
  *pointer = nullptr;
}

uint16_t CreateLock(CosemClientCtx* ctx) {
  if (ctx == nullptr) return kFailure;
  // Existing lock memory is reused, and only the mutex is created again.
  if (ctx->lock == nullptr) {
    ctx->lock = static_cast<Kel_P_Mutex*>(plafAlloc3(ctx, kAllocContext, sizeof(Kel_P_Mutex)));
    if (ctx->lock == nullptr) return kFailure;
  }
  if (KEL_FAILED(Kel_P_Mutex_CreateImp(ctx->lock))) {
    plafFree(ctx, ctx->lock);
    return kFailure;
  }
  return kOk;
}

void GetLock(CosemClientCtx* ctx) {
  if (ctx != nullptr && ctx->lock != nullptr) Kel_P_Mutex_LockImp(ctx->lock);
}

void ReleaseLock(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  // The host lock is released before the context mutex.
  plcReleaseHostLock(ctx);
  if (ctx->lock != nullptr) Kel_P_Mutex_UnlockImp(ctx->lock);
}

void CloseLock(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->lock == nullptr) return;
  Kel_P_Mutex_DeleteImp(ctx->lock);
  plafFree(ctx, ctx->lock);
}

uint16_t plafInitPort(CosemClientCtx* ctx, uint32_t baud, uint8_t parity, uint16_t portWord, uint32_t portValue) {
  if (ctx == nullptr) return kFailure;
  // PLC transport succeeds without opening a port.
  if (ctx->transport == kTransportPlc) return kOk;
  if (!usesChannel(ctx->transport)) return kFailure;
  if (ctx->platform == nullptr || ctx->platform->channel == nullptr) return kFailure;
  auto* port = static_cast<CosemPort*>(plafAlloc3(ctx, kAllocContext, sizeof(CosemPort)));
  if (port == nullptr) return kFailure;
  port->channel = ctx->platform->channel;
  port->portWord = portWord;
  port->portValue = portValue;
  // Parity codes 1 and 2 pass through; anything else becomes 0.
  const uint32_t linesParity = parity == 1 ? 1u : parity == 2 ? 2u : 0u;
  // The 7-bit HDLC transport uses 7 data bits; all other transports use 8.
  const uint8_t dataBits = ctx->transport == kTransportHdlc7 ? 7 : 8;
  bool ok = !KEL_FAILED(Kel_SerialChannel_ClearBuffer(port->channel, KEL_CHANNEL_CLEAR_RECEIVE)) &&
            !KEL_FAILED(Kel_SerialChannel_ClearBuffer(port->channel, 0));
  // A channel without line parameters (socket, host callbacks) only stores them.
  if (ok) ok = !KEL_FAILED(Kel_SerialChannel_SetParams(port->channel, baud, linesParity, dataBits, 1, 0));
  if (ok && port->channel->Type == KEL_CHANNEL_TYPE_UDP) {
    // A datagram channel gets its own buffer, so each read can take a whole datagram.
    port->datagramSize = 0xFFFF + 8;
    port->datagram = static_cast<uint8_t*>(plafAlloc3(ctx, kAllocBuffer, port->datagramSize));
    ok = port->datagram != nullptr;
  }
  if (ok) ok = !KEL_FAILED(Kel_P_Mutex_CreateImp(&port->mutex));
  // Any failure frees the datagram buffer and the port, and leaves ctx->port untouched.
  if (!ok) {
    plafFree(ctx, port->datagram);
    plafFree(ctx, port);
    return kFailure;
  }
  // State 3 is what transmit and receive require before touching the channel.
  port->state = 3;
  ctx->port = port;
  return kOk;
}

void plafClosePort(CosemClientCtx* ctx) {
  if (ctx == nullptr) return;
  // connected is cleared even when no port was opened.
  ctx->connected = 0;
  if (ctx->port == nullptr) return;
  ctx->port->closed = 1;
  Kel_P_Mutex_DeleteImp(&ctx->port->mutex);
  plafFree(ctx, ctx->port->datagram);
  plafFree(ctx, ctx->port);
}

uint16_t quendrova_client_plafTransmit(CosemClientCtx* ctx, const uint8_t* data, uint32_t length) {
  if (ctx == nullptr || !usesChannel(ctx->transport) || ctx->port == nullptr || ctx->port->state != 3) {
    return kFailure;
  }
  CosemPort* port = ctx->port;
  Kel_P_Mutex_LockImp(&port->mutex);
  uint32_t written = 0;
  // The port mutex serialises channel access with receive. A short write counts as failure.
  const uint32_t rc = Kel_SerialChannel_Write(port->channel, data, length, 1000, &written);
  Kel_P_Mutex_UnlockImp(&port->mutex);
  return KEL_FAILED(rc) || written != length ? kFailure : kOk;
}

uint32_t quendrova_client_plafReceive(CosemClientCtx* ctx) {
  if (ctx == nullptr || !usesChannel(ctx->transport) || ctx->port == nullptr || ctx->port->state != 3) return 0;
  CosemPort* port = ctx->port;
  uint32_t connected = 0;
  if (KEL_FAILED(Kel_SerialChannel_GetIsConnected(port->channel, &connected)) || connected == 0) return 0;
  const bool wrapper = isWrapperTransport(ctx->transport);
  // Wrapper transports fill their own ring; the others fill the HDLC receive ring read by
  // hdlcPhysStep.
  uint64_t capacity = wrapper ? ringCapacityWrapper(ctx) : ctx->hdlcBufferSize;
  uint8_t* ring = wrapper ? ctx->wrapperRing : ctx->rxRing;
  if (ring == nullptr || capacity < 2) return 0;
  // Take no more than the ring can hold: bytes left in the channel wait there instead of pushing out
  // bytes the stack has not read yet.
  const uint64_t used = wrapper ? wrapperAvailBytesRaw(ctx) : hdlcAvailBytes(ctx);
  // One slot stays empty so a full ring is not mistaken for an empty one. Example: capacity 256
  // with 250 used leaves 5 free.
  const uint64_t free = capacity - 1 - used;
  uint8_t* scratch = port->scratch;
  uint32_t want = static_cast<uint32_t>(free < sizeof port->scratch ? free : sizeof port->scratch);
  if (port->datagram != nullptr) {
    scratch = port->datagram;
    // Datagram reads ask for the full buffer regardless of free space, so a datagram is taken
    // whole or not at all.
    want = port->datagramSize;
  } else if (free == 0) {
    return 0;
  }
  Kel_P_Mutex_LockImp(&port->mutex);
  uint32_t received = 0;
  const uint32_t rc = Kel_SerialChannel_Read(port->channel, scratch, want, 100, &received);
  Kel_P_Mutex_UnlockImp(&port->mutex);
  if (KEL_FAILED(rc) || received == 0) return 0;
  if (received > want) received = want;
  // Oversize is flagged only for wrapper transports; the HDLC ring just loses the datagram.
  if (received > free) {  // a whole datagram that the ring cannot take: dropped, and said so
    if (wrapper) ctx->wrapperOversize = 1;
    return 0;
  }
  if (wrapper) {
    for (uint32_t i = 0; i < received; ++i) {
      ring[ctx->wrapperHead] = scratch[i];
      ctx->wrapperHead = (ctx->wrapperHead + 1) % capacity;
    }
  } else {
    for (uint32_t i = 0; i < received; ++i) {
      ring[ctx->rxHead] = scratch[i];
      ctx->rxHead = static_cast<uint16_t>((ctx->rxHead + 1) % capacity);
    }
  }
  return received;
}

uint16_t quendrova_client_plafSetCommBaud(CosemClientCtx* ctx, uint8_t code) {
  if (ctx == nullptr || ctx->port == nullptr) return kFailure;
  static const uint32_t kRates[] = {300, 600, 9600, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // A code beyond the table falls back to 9600 baud.
  const uint32_t baud = code < sizeof kRates / sizeof kRates[0] ? kRates[code] : 9600;
  Kel_SerialChannel* ch = ctx->port->channel;
  // Only the baud rate changes; parity, data bits, stop bits and flow control are kept.
  const uint32_t rc = Kel_SerialChannel_SetParams(ch, baud, ch->Parity, ch->DataBits, ch->StopBits, ch->FlowControl);
  // Waits 50 ms after switching, before the caller continues.
  plafSleep(50);
  return KEL_FAILED(rc) ? kFailure : kOk;
}

uint16_t plafModeESwitch8N1(CosemClientCtx* ctx) {
  if (ctx == nullptr || ctx->port == nullptr) return kFailure;
  Kel_SerialChannel* ch = ctx->port->channel;
  // Keeps the baud rate and flow control, and sets 8 data bits, no parity and 1 stop bit.
  return KEL_FAILED(Kel_SerialChannel_SetParams(ch, ch->BaudRate, 0, 8, 1, ch->FlowControl)) ? kFailure : kOk;
}

void quendrova_client_plafGetMSCounter(Kel_P_Stopwatch* sw) { Kel_P_Stopwatch_Restart(sw); }

uint64_t elapsedMs(Kel_P_Stopwatch* sw) {
  uint64_t ms = 0;
  // A failing stopwatch reports 0 ms.
  if (KEL_FAILED(Kel_P_Stopwatch_GetMSecElapsed(sw, &ms))) return 0;
  return ms;
}

bool quendrova_client_plafElapsedMSCounter(Kel_P_Stopwatch* sw, uint64_t ms) {
  uint64_t elapsed = 0;
  // A stopwatch that fails to report never counts as elapsed.
  if (KEL_FAILED(Kel_P_Stopwatch_GetMSecElapsed(sw, &elapsed))) return false;
  return elapsed >= ms;
}

void plafSleep(uint32_t ms) { kel::foundation::sleepMs(ms); }

uint8_t machineEndianness() { return 0; }

}  // namespace kel::dlms::stack
