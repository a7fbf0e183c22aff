/*
 * Byte channels: one record with operation slots filled in by the transport that created it (serial
 * port, TCP, UDP, host callbacks), a lock that serialises whole exchanges on the device, and a stopwatch
 * (Kel_P_Stopwatch, kelmora/foundation.h) that measures the time since the last successful write.
 *
 * The lock of a device other processes can open (a serial port, a TCP or UDP peer) is a named lock
 * (Kel_P_Semaphore, kelmora/platform_threads.h) shared by every user of the device across threads and
 * processes. A host-callback channel's device is known only to its process: its lock is process-local
 * and its own (LockCreated 1, Lock.Id -1, no system object). Within a process every lock counts its
 * holder's re-entries: the thread holding it may take it again (through the same channel or another one
 * on the device) without waiting, and others get it after the holder's last release.
 *
 * Protocol code reaches its meter only through the Kel_SerialChannel_* operations. Every operation
 * returns a result code; a null channel gives KEL_E_INVALID_ARG.
 */
#ifndef KELMORA_CHANNELS_H
#define KELMORA_CHANNELS_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/platform.h"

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

/* ---- Generic channel operations ---------------------------------------------------------------- */

/* Lock-only channel: clears the channel, keeps the name pointer (the caller keeps the text alive as
 * long as the channel) and attaches the named lock, creating it when no process has yet. No owner,
 * no slots, type 0. Result: 0; KEL_E_INVALID_ARG (null channel or name, name over 255 characters);
 * KEL_E_SYSTEM when the lock can be neither created nor opened. Does not block. */
KEL_API uint32_t Kel_SerialChannel_CreateContextEmpty(Kel_SerialChannel* channel, const char* name);

/* Waits up to timeoutMs for the channel's lock (when it has one), then calls the lock hook. A thread
 * that holds the lock already enters again at once (the hook is called on the first entry only); every
 * entry needs its ThreadUnLock. Blocks up to timeoutMs. Result: 0; KEL_E_TIMEOUT when another holder
 * kept the lock; KEL_E_SYSTEM; KEL_E_NO_MEMORY when the process holds or awaits more than 512 locks at
 * once; a failure of the lock hook. */
KEL_API uint32_t Kel_SerialChannel_ThreadLock(Kel_SerialChannel* channel, uint32_t timeoutMs);

/* Releases one entry of the calling thread; the last one calls the unlock hook, then lets the lock go.
 * Result: the hook's failure (after the release) or the release's result; KEL_E_INVALID_ARG when the
 * calling thread does not hold the lock (nothing is released). Does not block. */
KEL_API uint32_t Kel_SerialChannel_ThreadUnLock(Kel_SerialChannel* channel);

/* Writes length bytes from the caller's data through the write slot; *written receives the count.
 * Restarts the stopwatch on success. Blocks up to the transport's time-out. Result: the slot's
 * result (success with the low 16 bits cleared); KEL_E_INVALID_ARG when there is no write slot. */
KEL_API uint32_t Kel_SerialChannel_Write(Kel_SerialChannel* channel, const uint8_t* data, uint32_t length,
                                         uint32_t timeoutMs, uint32_t* written);

/* Reads at most capacity bytes into the caller's buffer through the read slot. Silence is success
 * with *received = 0. KEL_STOP_REQUESTED from a host callback is returned unchanged. Result: the
 * slot's result; KEL_E_INVALID_ARG when there is no read slot. */
KEL_API uint32_t Kel_SerialChannel_Read(Kel_SerialChannel* channel, uint8_t* buffer, uint32_t capacity,
                                        uint32_t timeoutMs, uint32_t* received);

/* Discards buffered bytes (direction KEL_CHANNEL_CLEAR_RECEIVE: both sides, else the transmit side).
 * A channel without the slot succeeds. */
KEL_API uint32_t Kel_SerialChannel_ClearBuffer(Kel_SerialChannel* channel, uint32_t direction);

/* Closes and reopens the transport, pausing delayMs in total. A channel without the slot succeeds. */
KEL_API uint32_t Kel_SerialChannel_ReOpen(Kel_SerialChannel* channel, uint32_t delayMs);

/* *connected = 1, then asks the transport when it can tell. Result: 0 or the slot's failure. */
KEL_API uint32_t Kel_SerialChannel_GetIsConnected(Kel_SerialChannel* channel, uint32_t* connected);

/* Stores the line parameters in the channel, then programs the transport when it has the slot.
 * Parity 0 none, 1 odd, 2 even; flow control 0 none, 1 software, 2 hardware, 3 both. */
KEL_API uint32_t Kel_SerialChannel_SetParams(Kel_SerialChannel* channel, uint32_t baudRate, uint32_t parity,
                                             uint8_t dataBits, uint32_t stopBits, uint32_t flowControl);

/* Returns the line parameters last stored by Kel_SerialChannel_SetParams. All pointers required. */
KEL_API uint32_t Kel_SerialChannel_GetParams(Kel_SerialChannel* channel, uint32_t* baudRate, uint32_t* parity,
                                             uint8_t* dataBits, uint32_t* stopBits, uint32_t* flowControl);

/* Returns the channel type code (KEL_CHANNEL_TYPE_*). */
KEL_API uint32_t Kel_SerialChannel_GetType(Kel_SerialChannel* channel, uint32_t* type);

/* One-way delay estimate: the channel-delay hook's answer, or half the milliseconds since the last
 * successful write (then the stopwatch is reset, so a second call reports 0). */
KEL_API uint32_t Kel_SerialChannel_GetLastChannelDelay(Kel_SerialChannel* channel, uint32_t* delayMs);

/* Removes the named lock when this channel created it; a channel that only attached leaves it. A
 * process-local lock has nothing to remove outside the process. */
KEL_API uint32_t Kel_SerialChannel_Delete(Kel_SerialChannel* channel);

/* ---- Serial channel ---------------------------------------------------------------------------- */

struct Kel_P_Serial; /* serial port object, kelmora/platform.h */

/* Fills the channel with the operations of an opened serial port (type 1) and attaches the named
 * lock named after the port's device path, shared by every user of that device. The port must
 * outlive the channel. Result: 0; KEL_E_INVALID_ARG; the lock's failure. */
KEL_API uint32_t Kel_SerialChannel_CreateContext(struct Kel_P_Serial* serialPort, Kel_SerialChannel* channel);

/* ---- TCP and UDP channels (sockets: kelmora/platform_sockets.h) ------------------------------- */

/* Sets channel up over tcpSocket (kept by pointer): type KEL_CHANNEL_TYPE_TCP, named lock after the
 * socket's connection text "host:port", reopen reconnects the client. Empty connection text:
 * KEL_E_INVALID_ARG; lock failures as Kel_SerialChannel_CreateContextEmpty. */
KEL_API uint32_t Kel_TcpChannel_CreateContext(Kel_P_Tcp* tcpSocket, Kel_SerialChannel* channel);
/* Write slot of the TCP channel: sends the whole buffer (no time-out) and reports length as written. */
KEL_API uint32_t Kel_TcpChannel_Write(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                      uint32_t* written);
/* Read slot of the TCP channel: Kel_P_Tcp_Read with the given time-out. */
KEL_API uint32_t Kel_TcpChannel_Read(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                     uint32_t* received);
/* Is-connected slot of the TCP channel: Kel_P_Tcp_IsConnected. */
KEL_API uint32_t Kel_TcpChannel_IsConnected(void* owner, uint32_t* connected);

/* Sets channel up over udpSocket (kept by pointer): type KEL_CHANNEL_TYPE_UDP, named lock after the socket's
 * connection text, no reopen. Empty connection text: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_UdpChannel_CreateContext(Kel_P_Udp* udpSocket, Kel_SerialChannel* channel);
/* Write slot of the UDP channel: one datagram to the socket's stored peer; reports length as written. */
KEL_API uint32_t Kel_UdpChannel_Write(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                      uint32_t* written);
/* Read slot of the UDP channel: receives datagrams of the stored peer (address and port) only; datagrams
 * from any other sender are dropped unseen. Nothing from the peer within timeoutMs: KEL_OK, 0 bytes. */
KEL_API uint32_t Kel_UdpChannel_Read(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                     uint32_t* received);
/* Is-connected slot of the UDP channel: always reports connected. */
KEL_API uint32_t Kel_UdpChannel_IsConnected(void* owner, uint32_t* connected);

/* ---- Host-callback channel --------------------------------------------------------------------- */

/* Copies the callbacks into record (which must outlive the channel) and builds a type-7 channel on
 * it with a process-local lock of its own (named "CALLBACK_CHANNEL"): callback channels never wait on
 * one another. Result: 0; KEL_E_INVALID_ARG when a pointer or one of the two callbacks is missing (the
 * channel is then left untouched). */
KEL_API uint32_t Kel_CallbackChannel_CreateContext(Kel_CallbackChannel* record, const Kel_CallbackChannel* callbacks,
                                                   Kel_SerialChannel* channel);

/* Passes the write to the host's write callback. Result: the callback's result (success with the
 * low 16 bits cleared); KEL_E_INVALID_ARG for a null pointer or zero length; KEL_E_NOT_READY when
 * the callback is missing. */
KEL_API uint32_t Kel_CallbackChannel_Write(Kel_CallbackChannel* record, const uint8_t* data, uint32_t length,
                                           uint32_t timeoutMs, uint32_t* written);

/* Passes the read to the host's read callback; *received is 0 until the callback succeeds.
 * KEL_STOP_REQUESTED is returned unchanged. A reported count above capacity gives KEL_E_INVALID_ARG
 * with *received = 0. KEL_E_NOT_READY when the callback is missing. */
KEL_API uint32_t Kel_CallbackChannel_Read(Kel_CallbackChannel* record, uint8_t* buffer, uint32_t capacity,
                                          uint32_t timeoutMs, uint32_t* received);

/* Always reports connected. */
KEL_API uint32_t Kel_CallbackChannel_IsConnected(Kel_CallbackChannel* record, uint32_t* connected);

/* ---- Frame trace ------------------------------------------------------------------------------- */

/* Direction of a traced frame. */
#define KEL_TRACE_SENT 1u     /* written to the meter */
#define KEL_TRACE_RECEIVED 2u /* read from the line: the bytes of one read, as they arrived */

/* Most secret byte ranges one traced frame carries. */
#define KEL_TRACE_SECRETS_MAX 4u

/* A run of bytes inside a traced frame that held a secret (a meter password) and was blanked. */
typedef struct Kel_TraceSecret {
  uint32_t Offset; /* first blanked byte, from the start of Bytes */
  uint32_t Length; /* blanked bytes */
} Kel_TraceSecret;

/* One traced frame, valid only during the callback (copy what is kept). */
typedef struct Kel_TraceFrame {
  uint32_t Direction;        /* KEL_TRACE_SENT or KEL_TRACE_RECEIVED */
  uint32_t ChannelType;      /* KEL_CHANNEL_TYPE_* of the channel the bytes went through */
  const char* ChannelName;   /* its lock name (device path, "host:port", "CALLBACK_CHANNEL"); never null */
  Kel_DateTime Time;         /* local wall-clock time of the write or read, with microseconds */
  const uint8_t* Bytes;      /* the bytes, secrets set to 0; never null when Length > 0 */
  uint32_t Length;           /* number of bytes */
  uint32_t SecretsCount;     /* entries of Secrets in use */
  Kel_TraceSecret Secrets[KEL_TRACE_SECRETS_MAX]; /* blanked ranges, in frame order */
} Kel_TraceFrame;

/* Receives traced frames: called on the thread that wrote or read them, after the transport's write
 * succeeded or its read brought at least one byte; it must not call into the channel. */
typedef void (*Kel_TraceFrameFn)(void* user, const Kel_TraceFrame* frame);

/* Registers the process's frame trace: from now on every frame written through any channel, and the
 * bytes of every read that brought some, reach callback with user. The bytes of a meter password (the
 * three-phase session-open and password-change requests, and whatever range another family marks as
 * secret) are blanked before the callback sees them. A null callback switches tracing off (the default);
 * while it is off each channel write and read costs one pointer test. Safe to call from any thread; a
 * frame already on its way may still reach the previous callback. Always KEL_OK. Does not block. */
KEL_API uint32_t Kel_Trace_SetFrameCallback(Kel_TraceFrameFn callback, void* user);

KEL_END_DECLS

#endif
