/*
 * Flat interface: functions that take a context slot index (0 to 255) instead of object pointers.
 * Each slot holds one meter line: its serial port or host callbacks, the byte channel and the meter
 * clients. An index outside 0..255 gives KEL_E_INVALID_ARG. Calls that exchange frames serialise on the
 * slot's channel lock (KEL_FLAT_LOCK_TIMEOUT_MS); set-up calls (channel and client creation, Init) must
 * not overlap other calls on the same slot.
 */
#ifndef KELMORA_FLAT_H
#define KELMORA_FLAT_H

#include "kelmora/result.h"
#include "kelmora/channels.h"
#include "kelmora/detector.h"

KEL_BEGIN_DECLS

/* Every flat function that exchanges frames with a meter holds the lock of the slot's channel for the
 * whole operation, so that requests of other threads and processes to the same device never come in
 * between. It waits at most this long for the lock (10 minutes: longer than the longest operation,
 * such as a whole profile memory read or a factory reset with its waits), then gives KEL_E_TIMEOUT
 * with nothing sent. A serial slot's lock is shared with every process that opens the same device; a
 * callback slot's lock is its own, within this process. A thread that holds the channel's lock
 * already (through Kel_SerialChannel_ThreadLock on a channel of the same device, around a sequence of
 * calls) enters again without waiting. */
#define KEL_FLAT_LOCK_TIMEOUT_MS 600000u

/* Receives a text from TextCallback. */
typedef void (*Kel_TextCallbackFn)(const char* text);

/* Closes the serial ports the slots have open, then clears every slot (no channels, no clients). The
 * host's own descriptors are never touched. Not thread-safe. */
KEL_API void InitGlobals(void);

/* InitGlobals; returns 0. Call once before using any slot. */
KEL_API uint32_t Init(void);

/* Puts a host-callback channel into the slot: the callbacks receive a null user context. Note the
 * order: read callback first. Result: 0; KEL_E_INVALID_ARG for a bad slot or a null callback (the
 * slot's channel is then left as it was); the named lock's failure. */
KEL_API uint32_t CreateCallbackChannelContext(int32_t slot, Kel_ChannelReadFn readCallback,
                                              Kel_ChannelWriteFn writeCallback);

/* Calls callback once with the text "delMsg" so a host can test its callback binding. Result: 0;
 * KEL_E_INVALID_ARG for a null callback. */
KEL_API uint32_t TextCallback(Kel_TextCallbackFn callback);

/* Does nothing. */
KEL_API void MyText(void);

/* Opens a serial port in the slot by device path (at most 255 characters) or 1-based port number,
 * builds the slot's channel on it (lock named after the device) and sets 9600 baud, 8 data bits, no
 * parity, 1 stop bit, no flow control. A port still open in the slot is closed first. Result: 0;
 * the first failing step's code (KEL_E_INVALID_ARG, KEL_E_SYSTEM); a failure may leave the slot
 * partly set up, and calling again redoes every step. */
KEL_API uint32_t CreateSerialChannelContext(int32_t slot, const char* portName);

/* The same operation as CreateSerialChannelContext. */
KEL_API uint32_t CreateContext(int32_t slot, const char* portName);

/* Closes the slot's serial port; its channel and lock stay. Result: 0; KEL_E_INVALID_ARG;
 * KEL_E_SYSTEM (also for a port that is not open). */
KEL_API uint32_t CloseSerialChannelContext(int32_t slot);

/* Raises (on = 1) or lowers (other values) the DTR or RTS line of the slot's serial port. Result: 0;
 * KEL_E_INVALID_ARG; KEL_E_SYSTEM (also on devices without modem lines). */
KEL_API uint32_t SerialSetDTR(int32_t slot, uint8_t on);
KEL_API uint32_t SerialSetRTS(int32_t slot, uint8_t on);

/* Looks for a DLMS meter on the slot's channel (Kel_MeterDetector_DetectAnyAddress on the slot's
 * detector record): *found = 1 and *address = its lower HDLC address when one answered; the
 * characters of its logical device name after the first 8 (3 to 8 of them for names of 11 to 16
 * characters) go to logicalName, terminated (a buffer of at least 10 bytes; null: not wanted). All
 * outputs are cleared first. Blocks for the whole sweep (about 50 s on a line without a meter, two
 * minutes at most), holding the slot's channel lock throughout (KEL_FLAT_LOCK_TIMEOUT_MS). Result: 0,
 * also when no meter answered (*found 0); KEL_STOP_REQUESTED when the host's read callback asked to
 * stop; KEL_E_TIMEOUT when another thread or process held the device's lock too long (nothing sent);
 * the channel's failure, whole; KEL_E_INVALID_ARG for a bad slot or a null found or address. */
KEL_API uint32_t DetectMeter(int32_t slot, uint32_t* found, uint8_t* address, char* logicalName);

KEL_END_DECLS

#endif
