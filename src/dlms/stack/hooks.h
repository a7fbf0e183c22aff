// Platform hooks of the stack: memory through the platform record's hooks, the context and port
// mutexes, stopwatches and sleeps through the clock seam, bytes through the byte channel.
#pragma once

#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

// Memory. plafAlloc3 asks the allocation hook for a zero-filled block of the given kind; plafAlloc2 is
// the same with kind 3 (service records and decoded values). Without a platform record or hook
// allocation fails (null) and release does nothing. plafFree2 frees *pointer and nulls it.
void* plafAlloc3(CosemClientCtx* ctx, uint8_t kind, uint64_t size);
void* plafAlloc2(CosemClientCtx* ctx, uint64_t size);
void plafFree2(CosemClientCtx* ctx, void** pointer);
template <typename T>
void plafFree(CosemClientCtx* ctx, T*& pointer) {
  void* p = pointer;
  plafFree2(ctx, &p);
  pointer = static_cast<T*>(p);
}

// The context mutex. Take and give back do nothing without a context or mutex; ReleaseLock also
// gives back the host's PLC lock when the context holds it.
uint16_t CreateLock(CosemClientCtx* ctx);
void GetLock(CosemClientCtx* ctx);
void ReleaseLock(CosemClientCtx* ctx);
void CloseLock(CosemClientCtx* ctx);

// Holds the context lock for a scope.
class ContextLock {
 public:
  explicit ContextLock(CosemClientCtx* ctx) : ctx_(ctx) { GetLock(ctx_); }
  ~ContextLock() { ReleaseLock(ctx_); }
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;

 private:
  CosemClientCtx* ctx_;
};

// Port.
uint16_t plafInitPort(CosemClientCtx* ctx, uint32_t baud, uint8_t parity, uint16_t portWord, uint32_t portValue);
void plafClosePort(CosemClientCtx* ctx);
uint16_t quendrova_client_plafTransmit(CosemClientCtx* ctx, const uint8_t* data, uint32_t length);
// Pulls waiting bytes from the channel into the receive ring of the transport; returns the count.
uint32_t quendrova_client_plafReceive(CosemClientCtx* ctx);
uint16_t quendrova_client_plafSetCommBaud(CosemClientCtx* ctx, uint8_t code);
uint16_t plafModeESwitch8N1(CosemClientCtx* ctx);

// Time.
void quendrova_client_plafGetMSCounter(Kel_P_Stopwatch* sw);
bool quendrova_client_plafElapsedMSCounter(Kel_P_Stopwatch* sw, uint64_t ms);
uint64_t elapsedMs(Kel_P_Stopwatch* sw);
void plafSleep(uint32_t ms);

uint8_t machineEndianness();

}  // namespace kel::dlms::stack
