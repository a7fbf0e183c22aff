/*
 * DLMS meter address detection on a byte channel (normally a serial line at 9600 baud).
 *
 * The detector probes HDLC server addresses with prepared frames (DISC from client 16, 32 and 48 to the
 * lower addresses 16 to 125, upper address 1) and at the first address that answers with UA or DM
 * connects (SNRM), associates without authentication (AARQ), reads the COSEM logical device name
 * (class 1, 0.0.42.0.0.255, attribute 2) and disconnects. It uses no DLMS client stack: it checks the
 * answers itself (format, addresses, HCS and FCS of IEC 62056-46).
 *
 * Bounds: the sequence after an answered DISC is tried at most KEL_METER_DETECTOR_SEQUENCES times at
 * one address and client before the sweep goes on, and no new address is probed once
 * KEL_METER_DETECTOR_SWEEP_LIMIT_MS have passed since the start (a line without a meter takes about
 * 50 s: 330 probes of 150 ms). Blocks for the whole detection. Nothing is allocated; the record is the
 * caller's (in the flat interface, the slot's).
 */
#ifndef KELMORA_DETECTOR_H
#define KELMORA_DETECTOR_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/channels.h"

KEL_BEGIN_DECLS

/* Largest frame received; the buffer has room for the two flags around a frame being sent. */
#define KEL_METER_DETECTOR_FRAME_SIZE 268u
/* Sequences (SNRM, AARQ, GET, DISC) tried at one address and client after its DISC was answered. */
#define KEL_METER_DETECTOR_SEQUENCES 3u
/* No address is probed after this many milliseconds from the start of a detection. */
#define KEL_METER_DETECTOR_SWEEP_LIMIT_MS 120000u

/* Detector record (one per slot in the flat interface). Create it with Kel_MeterDetector_CreateContext. */
typedef struct Kel_MeterDetector {
  Kel_SerialChannel* Channel;          /* the line probed; the caller keeps it alive */
  uint8_t Reserved;                    /* set to 16, not read */
  uint8_t Address;                     /* lower HDLC address probed; after success the address found */
  uint8_t Buffer[KEL_METER_DETECTOR_FRAME_SIZE + 2]; /* frame sent (built one byte in) or received */
  uint16_t Count;                      /* bytes in Buffer */
  uint32_t AnswerTimeoutMs;            /* time allowed for the answer to the frame just sent */
  uint8_t State;                       /* step of the detection, 0 to 11 */
  uint16_t RxLength;                   /* length field of the last good frame */
  uint8_t RxSegmented;                 /* its segmentation bit */
  uint8_t RxControl;                   /* its control field */
  uint8_t SendSeq;                     /* N(S) of the next I-frame */
  uint8_t RecvSeq;                     /* N(R) of the next I-frame */
  uint8_t LogicalDeviceName[17];       /* length byte and up to 16 characters; zero after the name */
  uint8_t MeterIds[12];                /* two 6-byte identifiers packed from the name's last 8 characters */
  uint32_t NameFound;                  /* 1 once the logical device name was read */
  uint32_t SingleAddress;              /* 1: only Address is probed; 0: sweep */
  Kel_P_Stopwatch Timer;               /* started when an answer is awaited */
  uint8_t ClientAddress;               /* client address of the probing DISC: 16, 32, then 48 */
  uint8_t Attempts;                    /* sequences begun at the current address and client */
} Kel_MeterDetector;

/* Clears the record and sets address 16, client address 16, the default name (length 16,
 * "KEL0000000000000") and the channel. Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_MeterDetector_CreateContext(Kel_SerialChannel* channel, Kel_MeterDetector* record);

/* Resets the record (keeping its channel) and sweeps lower addresses 16 to 125 with client 16, then
 * 32, then 48. *found = 1 and record->Address, LogicalDeviceName and MeterIds tell the meter found;
 * *found = 0 when none answered within the bounds. Blocks up to about two minutes. Result: 0;
 * KEL_STOP_REQUESTED when the host's read callback asked to stop (at once); a failure of the channel
 * or the stopwatch, whole; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_MeterDetector_DetectAnyAddress(Kel_MeterDetector* record, uint32_t* found);

/* The same for one lower address (0 to 127), asked from client 16, 32 and 48 in turn. An address above
 * 127 gives KEL_E_INVALID_ARG before anything is sent. */
KEL_API uint32_t Kel_MeterDetector_DetectOneAddress(Kel_MeterDetector* record, uint8_t address, uint32_t* found);

/* The detection itself from the record's state: sets the channel to 9600 baud 8N1 and runs the
 * steps from state 0. Results as Kel_MeterDetector_DetectAnyAddress. */
KEL_API uint32_t Kel_MeterDetector_DetectAddress(Kel_MeterDetector* record, uint32_t* found);

/* Builds a DISC to the lower address from client into Buffer with its two flags; Count is its length
 * with the flags. Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_MeterDetector_disc_make(Kel_MeterDetector* record, uint8_t address, uint8_t client);

/* Builds an SNRM to the lower address from client 16, proposing information fields of 255 bytes and
 * windows of 1, into Buffer with its two flags; Count is its length with the flags. Result: 0;
 * KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_MeterDetector_snrm_make(Kel_MeterDetector* record, uint8_t address);

/* I-frame header in Buffer[1..8]: format 0xA000 | length, destination 0x02 and (address shl 1) or 1,
 * source (client shl 1) or 1, control (RecvSeq shl 5) or (SendSeq shl 1) or 0x10 (both counters then
 * advance modulo 8), HCS. Result: 0; KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_MeterDetector_make_i_header(Kel_MeterDetector* record, uint8_t address, uint8_t client,
                                                 uint16_t length);

/* Discards the channel's pending bytes in both directions and writes the frame in Buffer. Result: 0;
 * the channel's failure. */
KEL_API uint32_t Kel_MeterDetector_meter_uart_send(Kel_MeterDetector* record);

/* Collects an answer for up to AnswerTimeoutMs: *answered = 1 when Buffer holds one good frame
 * (RxLength, RxSegmented and RxControl then describe it). Result: 0; KEL_STOP_REQUESTED; the channel's
 * or the stopwatch's failure. */
KEL_API uint32_t Kel_MeterDetector_WaitAnswerWithTimeout(Kel_MeterDetector* record, uint32_t* answered);

/* Stores value least significant byte first (the order of HCS and FCS). */
KEL_API void Kel_MeterDetector_word2buff(uint8_t* buffer, uint16_t value);

KEL_END_DECLS

#endif
