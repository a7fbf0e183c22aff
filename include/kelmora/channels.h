/*
 * Byte channels: one record with operation slots filled in by the transport that created it (serial
 * port, TCP, UDP, host callbacks), a named lock shared by every user of one device across threads and
 * processes, and a stopwatch that measures the time since the last successful write.
 *
 * Protocol code reaches its meter only through the Kel_SerialChannel_* operations. Every operation
 * returns a result code; a null channel gives KEL_E_INVALID_ARG.
 */
#ifndef KELMORA_CHANNELS_H
#define KELMORA_CHANNELS_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

/* Channel type codes. */
#define KEL_CHANNEL_TYPE_LOCK_ONLY 0u
#define KEL_CHANNEL_TYPE_SERIAL 1u
#define KEL_CHANNEL_TYPE_TCP 2u
#define KEL_CHANNEL_TYPE_UDP 5u
#define KEL_CHANNEL_TYPE_CALLBACK 7u

/* Clear-buffer direction: 1 = receive side (and transmit), other values = transmit side. */
#define KEL_CHANNEL_CLEAR_RECEIVE 1u

/* Operation slots. Each receives the transport object (owner) first and returns a result code. */
typedef uint32_t (*Kel_ChannelWriteFn)(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                       uint32_t* written);
typedef uint32_t (*Kel_ChannelReadFn)(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                      uint32_t* received);
typedef uint32_t (*Kel_ChannelClearBufferFn)(void* owner, uint32_t direction);
typedef uint32_t (*Kel_ChannelReOpenFn)(void* owner, uint32_t delayMs);
typedef uint32_t (*Kel_ChannelSetParamsFn)(void* owner, uint32_t baudRate, uint32_t parity, uint8_t dataBits,
                                           uint32_t stopBits, uint32_t flowControl);
typedef uint32_t (*Kel_ChannelIsConnectedFn)(void* owner, uint32_t* connected);
typedef uint32_t (*Kel_ChannelHookFn)(void* owner);
typedef uint32_t (*Kel_ChannelDelayFn)(void* owner, uint32_t* delayMs);

/* Named lock: a one-element System V semaphore set keyed by the CRC-16/MODBUS of its name. */
typedef struct Kel_P_Semaphore {
  int32_t Id;      /* semaphore identifier, -1 when none */
  char Name[256];  /* at most 255 characters and a terminator */
} Kel_P_Semaphore;

/* Stopwatch over the monotonic clock. */
typedef struct Kel_P_Stopwatch {
  uint32_t Running;
  int64_t StartSeconds;
  int64_t StartNanoseconds;
  int64_t LastSeconds;
  int64_t LastNanoseconds;
  uint64_t AccumulatedMs;
} Kel_P_Stopwatch;

/* Byte channel. Owned by whoever embeds it (a context slot, a meter layer object). */
typedef struct Kel_SerialChannel {
  void* Owner;            /* transport object; null for a lock-only channel */
  uint32_t Type;          /* KEL_CHANNEL_TYPE_* */
  const char* LockName;   /* text naming the lock (a serial channel: the device path) */
  uint32_t LockCreated;   /* 1 when this channel created the named lock and removes it on delete */
  uint32_t LockOpened;    /* 1 when this channel attached to a lock created by someone else */
  Kel_P_Semaphore Lock;
  uint32_t BaudRate;      /* line parameters last given to Kel_SerialChannel_SetParams */
  uint32_t Parity;        /* 0 none, 1 odd, 2 even */
  uint8_t DataBits;
  uint32_t StopBits;
  uint32_t FlowControl;   /* 0 none, 1 software, 2 hardware, 3 both */
  Kel_P_Stopwatch Stopwatch; /* restarted after every successful write */
  Kel_ChannelWriteFn Write;
  Kel_ChannelReadFn Read;
  Kel_ChannelClearBufferFn ClearBuffer;
  Kel_ChannelReOpenFn ReOpen;
  Kel_ChannelSetParamsFn SetParams;
  Kel_ChannelIsConnectedFn IsConnected;
  Kel_ChannelHookFn LockHook;
  Kel_ChannelHookFn UnlockHook;
  Kel_ChannelDelayFn ChannelDelay;
} Kel_SerialChannel;

/* Host callbacks: the write and read slot signatures with the user context in place of the owner.
 * A read callback that returns KEL_STOP_REQUESTED ends the current operation at once. */
typedef struct Kel_CallbackChannel {
  void* UserContext;
  Kel_ChannelWriteFn WriteCallback;
  Kel_ChannelReadFn ReadCallback;
} Kel_CallbackChannel;

KEL_END_DECLS

#endif
