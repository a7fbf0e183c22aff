/*
 * Single-phase meter client: frame transport, application layer (one exchange with a single repeat),
 * client commands, byte-order and BCD utilities, event journals and their shared-event mapping.
 *
 * Wire frame (both directions), no session and no password:
 *
 *   +----------------------+---------+----------------------+--------+--------+
 *   | address (4, MSB 1st) | command | data (request/answer)| CRC lo | CRC hi |
 *   +----------------------+---------+----------------------+--------+--------+
 *
 * CRC-16/MODBUS over address, command and data, least significant byte first. A request frame is at
 * most 64 bytes (command and at most 57 data bytes); answers are collected in a 128-byte buffer, and
 * answers of other meters on a shared line are passed over. In an answer the command is echoed; the
 * "payload" of an answer is the echo followed by the data, and data byte k is payload byte k.
 *
 * Every context record is allocated by the caller and initialised by its CreateContext function. No
 * operation allocates memory; every exchange blocks the calling thread up to the answer time-out,
 * twice when the first answer does not come. The client takes no channel lock: the meter layer
 * (kelmora/single_phase_meter.h) does, and a host that drives one channel from several threads must.
 *
 * Result codes of the family:
 *   KEL_E_SILENCE (0x8A020000)       receive: nothing at all arrived within the answer time-out
 *   KEL_E_NO_FRAME (0x8A030000)      receive: bytes arrived but no frame of this meter with a valid CRC
 *                                    (also at once when the 128-byte buffer is full without one)
 *   KEL_E_LINK_FAILED (0x8A040000)   raw command: the answer was empty
 *   KEL_E_BAD_ANSWER (0x8A050000),
 *   KEL_E_METER_REFUSED (0x8A060000) commands: the answer length (or an echo in it) is not the expected
 *                                    one; a read that got no answer reports this too
 *   KEL_ZEPHRAN1PHASE_NO_ANSWER      (0x00A50000, not a failure) application layer: the exchange and its
 *                                    repeat failed, or the transmit failed; writes return it unchanged
 *   KEL_STOP_REQUESTED (0x00A90000)  the host's read callback asked to stop: returned at once, unchanged
 *   KEL_E_TOO_BIG (0x803C0000)       request too long for the frame, answer longer than the buffer
 *   KEL_E_INVALID_ARG (0x80AB0000)   null pointer, zero length, a value out of range (checked before
 *                                    anything is sent), or a BCD byte above 0x99 in an answer
 */
#ifndef KELMORA_SINGLE_PHASE_H
#define KELMORA_SINGLE_PHASE_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/channels.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN1PHASE_FRAME_SIZE 64u        /* longest request frame */
#define KEL_ZEPHRAN1PHASE_MAX_PAYLOAD 58u       /* command byte and data of the longest request frame */
#define KEL_ZEPHRAN1PHASE_REQUEST_SIZE 64u      /* request buffer: command byte and up to 63 data bytes */
#define KEL_ZEPHRAN1PHASE_RECEIVE_SIZE 128u     /* receive and answer buffers */
#define KEL_ZEPHRAN1PHASE_NO_ANSWER KEL_FAMILY_STATUS /* 0x00A50000: exchange and repeat unanswered */

#define KEL_ZEPHRAN1PHASE_ENERGY_ACTIVE 0x27u   /* ReadEnergy: active energy import, tariffs 1 to 4 */
#define KEL_ZEPHRAN1PHASE_ENERGY_REACTIVE 0x85u /* ReadEnergy: reactive energy import (extended meters) */
#define KEL_ZEPHRAN1PHASE_MONTH_ACTIVE 0x32u    /* ReadEnergyMonth12: active energy of a month */
#define KEL_ZEPHRAN1PHASE_MONTH_REACTIVE 0x38u  /* ReadEnergyMonth12: reactive energy of a month */

#define KEL_ZEPHRAN1PHASE_RELAY_LIMIT_ON 0x55u  /* relay control mode: power limit control on */
#define KEL_ZEPHRAN1PHASE_RELAY_OFF 0xAAu       /* relay control mode: load disconnected */
#define KEL_ZEPHRAN1PHASE_EMPTY 0xFFu           /* table byte of an unused entry */
#define KEL_ZEPHRAN1PHASE_EVENT_ROWS 48u        /* rows of Kel_Zephran1Phase_EventsArray */
#define KEL_ZEPHRAN1PHASE_SUBJOURNALS 8u        /* sub-journals of journal 4 */

/* ---- Contexts -------------------------------------------------------------------------------------- */

/* Frame layer of one meter. */
typedef struct Kel_Zephran1Phase_Transport_Context {
  Kel_SerialChannel* Channel;  /* not owned */
  uint32_t Address;            /* meter address, sent most significant byte first */
  uint32_t WriteTimeoutMs;     /* passed to every channel write */
  uint32_t ReadTimeoutMs;      /* passed to every channel read */
  uint32_t AnswerTimeoutMs;    /* limit on collecting one answer */
  uint8_t TransmitFrame[KEL_ZEPHRAN1PHASE_FRAME_SIZE];
  uint32_t TransmitLength;
  uint8_t ReceiveBuffer[KEL_ZEPHRAN1PHASE_RECEIVE_SIZE];
  Kel_P_Stopwatch AnswerStopwatch; /* restarted at the start of every receive */
  uint32_t ExpectedLength;     /* answer payload length the commands expect (0: any); a shorter frame is
                                  taken only once the line falls silent after it */
} Kel_Zephran1Phase_Transport_Context;

/* Exchange layer; begins with the transport. Keeps the last request and answer. */
typedef struct Kel_Zephran1Phase_Application_Context {
  Kel_Zephran1Phase_Transport_Context Transport;
  Kel_P_Stopwatch IdleStopwatch;     /* restarted after every completed raw exchange */
  Kel_P_Stopwatch ExchangeStopwatch; /* restarted before every request; stopped after a raw exchange */
  uint8_t Request[KEL_ZEPHRAN1PHASE_REQUEST_SIZE]; /* command byte, then data */
  uint32_t RequestLength;                          /* command byte included */
  uint8_t Answer[KEL_ZEPHRAN1PHASE_RECEIVE_SIZE];  /* command echo, then data */
  uint32_t AnswerLength;                           /* 0 when there is no answer */
} Kel_Zephran1Phase_Application_Context;

/* Event record of journals 1, 2, 4 and 5. All zero is an empty entry. */
typedef struct Kel_Zephran1Phase_Event {
  uint32_t Code; /* meter event code (2, 3; 10..13; 40..57; 20..26), 0 = empty */
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Day;
  uint8_t Month;
  uint8_t Year;  /* of the century */
} Kel_Zephran1Phase_Event;

/* Status event record of journal 3: five flag bytes b0..b4 and a date. All zero is an empty entry. */
typedef struct Kel_Zephran1Phase_StatusEvent {
  uint8_t Flags[5];
  uint8_t Day;
  uint8_t Month;
  uint8_t Year; /* of the century */
} Kel_Zephran1Phase_StatusEvent;

/* Newest entry last read at index 0 of a journal, and whether it changed at that read. */
typedef struct Kel_Zephran1Phase_JournalMark {
  Kel_Zephran1Phase_Event Newest;
  uint32_t Changed;
} Kel_Zephran1Phase_JournalMark;

typedef struct Kel_Zephran1Phase_StatusJournalMark {
  Kel_Zephran1Phase_StatusEvent Newest;
  uint32_t Changed;
} Kel_Zephran1Phase_StatusJournalMark;

/* The client: everything one single-phase meter needs. Owns no memory and no channel. */
typedef struct Kel_Zephran1Phase_Client_Context {
  Kel_Zephran1Phase_Application_Context Application;
  uint32_t BaudRate;    /* line parameters in the codes of kelmora/platform.h */
  uint32_t Parity;
  uint8_t DataBits;
  uint32_t StopBits;
  uint32_t FlowControl;
  Kel_Zephran1Phase_JournalMark Journal1;
  Kel_Zephran1Phase_JournalMark Journal2;
  Kel_Zephran1Phase_StatusJournalMark Journal3;
  Kel_Zephran1Phase_JournalMark Journal4[KEL_ZEPHRAN1PHASE_SUBJOURNALS];
  Kel_Zephran1Phase_JournalMark Journal5;
} Kel_Zephran1Phase_Client_Context;

/* ---- Records of the commands ------------------------------------------------------------------------ */

/* Meter time record: the seven BCD bytes of the clock answer, decoded in answer order. */
typedef struct Kel_Zephran1Phase_Time {
  uint8_t Second;
  uint8_t Minute;
  uint8_t Hour;
  uint8_t DayOfWeek; /* 1 Monday .. 7 Sunday */
  uint8_t Day;
  uint8_t Month;
  uint8_t Year;      /* of the century: below 51 is 20xx, else 19xx */
} Kel_Zephran1Phase_Time;

/* Energy registers of tariffs 1 to 4 in Wh. */
typedef struct Kel_Zephran1Phase_Energy {
  uint32_t Energies[4];
} Kel_Zephran1Phase_Energy;

/* Energy snapshot of a past day or month; Valid is 1 when its own check matched (energies are decoded
 * only then). Year, Month and Day are those of the request (Day 1 for a month). */
typedef struct Kel_Zephran1Phase_EnergySnapshot {
  uint8_t Valid;
  uint8_t Year;
  uint8_t Month;
  uint8_t Day;
  uint32_t Energies[4];
} Kel_Zephran1Phase_EnergySnapshot;

/* One half-hour of a power profile block. */
typedef struct Kel_Zephran1Phase_HalfHour {
  uint8_t Valid;  /* 1 when its own check matched */
  uint32_t Value; /* (high * 256 + low) * 4; 0 when not valid */
} Kel_Zephran1Phase_HalfHour;

/* Power profile block: the four hours from FirstHour of a day, eight half-hours. */
typedef struct Kel_Zephran1Phase_PowerBlock {
  uint8_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t FirstHour; /* 0, 4, 8, 12, 16 or 20 */
  Kel_Zephran1Phase_HalfHour HalfHours[8];
} Kel_Zephran1Phase_PowerBlock;

/* One stored maximum. */
typedef struct Kel_Zephran1Phase_MaximumEntry {
  uint16_t Power; /* 4 BCD digits as the meter stores them */
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Day;
  uint8_t Month;
  uint8_t Year;
} Kel_Zephran1Phase_MaximumEntry;

typedef struct Kel_Zephran1Phase_Maximum {
  uint32_t Index; /* 0..2 as requested */
  Kel_Zephran1Phase_MaximumEntry Entries[2];
} Kel_Zephran1Phase_Maximum;

/* Energy limit per tariff: 6 BCD digits and a flag byte passed through undecoded. */
typedef struct Kel_Zephran1Phase_TariffEnergyLimit {
  struct {
    uint32_t Limit; /* 0..999999 */
    uint8_t Flag;
  } Tariffs[4];
} Kel_Zephran1Phase_TariffEnergyLimit;

/* Power limit mode: the mode byte (the limit's period in the meter layer) and three fields of the
 * second byte. */
typedef struct Kel_Zephran1Phase_PowerLimitMode {
  uint8_t Mode;      /* data byte 1 */
  uint8_t LowNibble; /* data byte 2, bits 0..3 */
  uint8_t Bit6;      /* data byte 2, bit 6 (0 or 1) */
  uint8_t Bit7;      /* data byte 2, bit 7 (0 or 1) */
} Kel_Zephran1Phase_PowerLimitMode;

/* Parameters of command 0x86 (sub-parameters 0, 1 and 2). */
typedef struct Kel_Zephran1Phase_Parameters {
  uint32_t Value0;   /* sub 0: 6 BCD digits */
  uint32_t Value2b;  /* sub 2: 6 BCD digits */
  double Value2a;    /* sub 2: signed 4-digit BCD number x 0.001 */
  uint8_t RelayState; /* sub 1: 1 for 0x55, 2 for 0xAA, else 0 */
} Kel_Zephran1Phase_Parameters;

/* Firmware version: data bytes 1 and 2, the constant 20, then data bytes 6, 5 and 4 BCD-decoded. */
typedef struct Kel_Zephran1Phase_FirmwareVersion {
  uint8_t Bytes[6];
} Kel_Zephran1Phase_FirmwareVersion;

/* Model text: the brand, the designation and the features, UTF-8, zero-terminated (40 characters, which
 * in UTF-8 take up to 80 bytes); RelayFlag 1 when the variant has a load relay. */
#define KEL_ZEPHRAN1PHASE_MODEL_TEXT_SIZE 81u
typedef struct Kel_Zephran1Phase_Model {
  char Text[KEL_ZEPHRAN1PHASE_MODEL_TEXT_SIZE];
  uint32_t RelayFlag;
} Kel_Zephran1Phase_Model;

/* Holiday table: 8 pairs {day, month}; 255 marks an empty pair. */
typedef struct Kel_Zephran1Phase_HolidayTable {
  struct {
    uint8_t Day;
    uint8_t Month;
  } Days[8];
} Kel_Zephran1Phase_HolidayTable;

/* Tariff table of one month and day type: 16 switch points; 255 marks an empty entry. */
typedef struct Kel_Zephran1Phase_TariffTable {
  struct {
    uint8_t Tariff; /* 0..3 */
    uint8_t Hour;
    uint8_t Minute;
  } Entries[16];
} Kel_Zephran1Phase_TariffTable;

/* Voltage (0.1 V), current (0.01 A) and power (W) as the meter's BCD numbers. */
typedef struct Kel_Zephran1Phase_UIP {
  uint32_t Voltage;
  uint32_t Current;
  uint32_t Power;
} Kel_Zephran1Phase_UIP;

/* Extended network parameters: Frequency in 0.01 Hz, then two bytes the meter defines. */
typedef struct Kel_Zephran1Phase_NetParams {
  uint16_t Frequency; /* 100 * BCD(d1) + BCD(d2) */
  uint8_t Value2;     /* data byte 3 + 1 */
  uint8_t Value3;     /* data byte 4 */
} Kel_Zephran1Phase_NetParams;

/* One row of the journal mapping: meter journal and code onto the shared journal and event types. */
typedef struct Kel_Zephran1Phase_EventMap {
  uint32_t JournalType; /* shared journal (kelmora/energy_events.h) */
  uint8_t EventType;    /* shared event code within it */
  uint8_t Journal;      /* meter journal 1..4 */
  uint32_t Code;        /* meter event code */
} Kel_Zephran1Phase_EventMap;

/* The 48 rows, searched in this order. */
KEL_API extern const Kel_Zephran1Phase_EventMap Kel_Zephran1Phase_EventsArray[KEL_ZEPHRAN1PHASE_EVENT_ROWS];

/* ---- Transport ---------------------------------------------------------------------------------------- */

/* Clears the transport context and stores the values. Null context or channel: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1Phase_Transport_CreateContext(Kel_Zephran1Phase_Transport_Context* context,
                                                          Kel_SerialChannel* channel, uint32_t address,
                                                          uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                          uint32_t answerTimeoutMs);
/* The CRC register over length bytes from start (high byte = first CRC byte on the wire, the low byte of
 * the CRC-16/MODBUS value). A null buffer, negative start or non-positive length: 0xFFFF. Pure. */
KEL_API uint16_t Kel_Zephran1Phase_Transport_CalcCRC(const uint8_t* buffer, int32_t start, int32_t length);
/* Frames payload (command and data, 1..58 bytes of the caller's buffer) and writes it: clears the
 * channel's receive side, writes, sleeps 10 ms. Longer: KEL_E_TOO_BIG, nothing sent. Channel failures
 * unchanged. */
KEL_API uint32_t Kel_Zephran1Phase_Transport_TransmitFrame(Kel_Zephran1Phase_Transport_Context* context,
                                                          const uint8_t* payload, uint32_t length);
/* Collects this meter's answer frame for up to the answer time-out and copies its payload to
 * destination + destinationOffset (the caller's buffer of destinationSize bytes); *payloadLength gets
 * its length. A frame is this meter's address and a payload ending in a matching CRC at the end of the
 * bytes received (or, with ExpectedLength set, one of exactly that payload length followed by other
 * bytes); frames of other addresses and bytes that cannot begin this meter's frame are passed over.
 * KEL_E_SILENCE, KEL_E_NO_FRAME (also at once when the 128-byte buffer fills without a frame),
 * KEL_E_TOO_BIG (payload does not fit), channel failures and KEL_STOP_REQUESTED unchanged. Blocks up to
 * the answer time-out (plus one read time-out). */
KEL_API uint32_t Kel_Zephran1Phase_Transport_ReceiveFrame(Kel_Zephran1Phase_Transport_Context* context,
                                                         uint8_t* destination, uint32_t destinationSize,
                                                         uint32_t destinationOffset, uint32_t* payloadLength);

/* ---- Application -------------------------------------------------------------------------------------- */

/* Clears the application context, creates the transport, resets both stopwatches. */
KEL_API uint32_t Kel_Zephran1Phase_Application_CreateContext(Kel_Zephran1Phase_Application_Context* context,
                                                            Kel_SerialChannel* channel, uint32_t address,
                                                            uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                            uint32_t answerTimeoutMs);
/* One exchange: the command and up to 63 data bytes (null data sends the command alone). After silence
 * or an answer without a valid frame the request is sent once more. The answer (echo and data) is left
 * in context->Answer / AnswerLength. Result: KEL_OK; KEL_STOP_REQUESTED; KEL_ZEPHRAN1PHASE_NO_ANSWER
 * when both attempts or the transmit failed (answer length 0); KEL_E_TOO_BIG for more than 63 data
 * bytes; KEL_E_INVALID_ARG. Blocks up to twice the answer time-out. */
KEL_API uint32_t Kel_Zephran1Phase_Application_ReadA(Kel_Zephran1Phase_Application_Context* context,
                                                    uint8_t command, const uint8_t* data, uint32_t length);
/* ReadA without data. */
KEL_API uint32_t Kel_Zephran1Phase_Application_Read(Kel_Zephran1Phase_Application_Context* context, uint8_t command);
/* ReadA with data and a non-zero length required (else KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran1Phase_Application_Write(Kel_Zephran1Phase_Application_Context* context,
                                                    uint8_t command, const uint8_t* data, uint32_t length);
/* Sends a caller-built payload (command and data) once and collects the answer, without repeat.
 * Transmit and receive failures and KEL_STOP_REQUESTED unchanged. */
KEL_API uint32_t Kel_Zephran1Phase_Application_SendAnyDataAndGetAnswer(Kel_Zephran1Phase_Application_Context* context,
                                                                      const uint8_t* payload, uint32_t length);

/* ---- Client ------------------------------------------------------------------------------------------- */

/* Clears the client, creates the application context and stores the line parameters (codes of
 * kelmora/platform.h). Null context or channel: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1Phase_Client_CreateContext(Kel_Zephran1Phase_Client_Context* context,
                                                       Kel_SerialChannel* channel, uint32_t address,
                                                       uint32_t writeTimeoutMs, uint32_t readTimeoutMs,
                                                       uint32_t answerTimeoutMs, uint32_t baudRate, uint32_t parity,
                                                       uint8_t dataBits, uint32_t stopBits, uint32_t flowControl);
/* Applies the stored line parameters to the channel (Kel_SerialChannel_SetParams). */
KEL_API uint32_t Kel_Zephran1Phase_Client_SetupSerialChannel(Kel_Zephran1Phase_Client_Context* context);
/* Raw pass-through: sends payload (command and data) once; the answer's payload (echo and data) goes to
 * the caller's answer buffer, zero-filled first. KEL_E_LINK_FAILED for an empty answer, KEL_E_TOO_BIG
 * when it is longer than answerSize; transmit and receive failures and KEL_STOP_REQUESTED unchanged. */
KEL_API uint32_t Kel_Zephran1Phase_Client_SendCommand(Kel_Zephran1Phase_Client_Context* context, const uint8_t* payload,
                                                     uint32_t length, uint8_t* answer, uint32_t answerSize,
                                                     uint32_t* answerLength);

/* Commands. Reads zero their outputs, run one exchange (failures and KEL_STOP_REQUESTED unchanged), check
 * the answer length (a different one, or no answer: the listed length error) and decode; a BCD byte
 * above 0x99 gives KEL_E_INVALID_ARG. Writes check their arguments before anything is sent and return the
 * exchange's result: KEL_OK, KEL_ZEPHRAN1PHASE_NO_ANSWER, KEL_STOP_REQUESTED or a failure. Each blocks
 * for one exchange (up to twice the answer time-out) unless noted. */

/* 0x00: the meter takes a new address (the context keeps the old one). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteNewAddress(Kel_Zephran1Phase_Client_Context* context, uint32_t address);
/* 0x01 / 0x20: group address. Read: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteGroupAddress(Kel_Zephran1Phase_Client_Context* context, uint32_t address);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadGroupAddress(Kel_Zephran1Phase_Client_Context* context, uint32_t* address);

/* 0x02 / 0x21: the clock. Writes take fields 0..99 (else KEL_E_INVALID_ARG); WriteTime builds the record
 * from a date-time (day of week from the date, year modulo 100). ReadTime decodes the clock answer into
 * a date-time (KEL_E_TOO_BIG for impossible fields). Reads: KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDateTime(Kel_Zephran1Phase_Client_Context* context,
                                                       const Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTime(Kel_Zephran1Phase_Client_Context* context,
                                                   const Kel_DateTime* dateTime);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDateTime(Kel_Zephran1Phase_Client_Context* context,
                                                      Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTime(Kel_Zephran1Phase_Client_Context* context, Kel_DateTime* dateTime);

/* 0x03 / 0x22: power limit in W, sent as whole kW (at most 99) and tens of W; a negative or non-number
 * limit: KEL_E_INVALID_ARG. Read: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimit(Kel_Zephran1Phase_Client_Context* context, double watts);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerLimit(Kel_Zephran1Phase_Client_Context* context, double* watts);
/* 0x04 / 0x23: energy limit 0..9999. Read: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteEnergyLimit(Kel_Zephran1Phase_Client_Context* context, uint16_t value);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyLimit(Kel_Zephran1Phase_Client_Context* context, uint16_t* value);
/* 0x05 / 0x24: summer-time flag (raw). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteSummerTimeFlag(Kel_Zephran1Phase_Client_Context* context, uint8_t flag);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadSummerTimeFlag(Kel_Zephran1Phase_Client_Context* context, uint8_t* flag);
/* 0x06 / 0x25: time correction (raw; bits 5 to 7 must be clear for a write). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTimeCorrection1(Kel_Zephran1Phase_Client_Context* context, uint8_t value);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeCorrection1(Kel_Zephran1Phase_Client_Context* context, uint8_t* value);
/* 0x07 / 0x2D: dry-output mode (raw). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDryOutputMode(Kel_Zephran1Phase_Client_Context* context, uint8_t mode);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDryOutputMode(Kel_Zephran1Phase_Client_Context* context, uint8_t* mode);
/* 0x08: line speed code 0..4. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBaudRate(Kel_Zephran1Phase_Client_Context* context, uint8_t code);
/* 0x09 / 0x2A: display mode byte (items in kelmora/single_phase_meter.h). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDisplayMode(Kel_Zephran1Phase_Client_Context* context, uint8_t mode);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDisplayMode(Kel_Zephran1Phase_Client_Context* context, uint8_t* mode);
/* 0x0A / 0x2E: number of tariffs. Read: KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffsNumber(Kel_Zephran1Phase_Client_Context* context, uint8_t count);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffsNumber(Kel_Zephran1Phase_Client_Context* context, uint8_t* count);
/* 0x0B / 0x60: active tariff 1..4. Read: KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteActiveTariff(Kel_Zephran1Phase_Client_Context* context, uint8_t tariff);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadActiveTariff(Kel_Zephran1Phase_Client_Context* context, uint8_t* tariff);
/* 0x0C: battery flag reset; 0x14: battery lifetime reset. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBatteryFlagReset(Kel_Zephran1Phase_Client_Context* context);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBatteryLifetimeReset(Kel_Zephran1Phase_Client_Context* context);
/* 0x0D / 0x67: four display delay bytes (each at least 4 for a write). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDisplayDelay(Kel_Zephran1Phase_Client_Context* context,
                                                           const uint8_t delays[4]);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDisplayDelay(Kel_Zephran1Phase_Client_Context* context, uint8_t delays[4]);
/* 0x0F / 0x68: power limit mode. WritePowerLimitPeriod writes the mode {period limited to 1..255, 10, 0,
 * 0} (a negative or non-number period: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimitMode(Kel_Zephran1Phase_Client_Context* context,
                                                             const Kel_Zephran1Phase_PowerLimitMode* mode);
KEL_API uint32_t Kel_Zephran1Phase_Client_WritePowerLimitPeriod(Kel_Zephran1Phase_Client_Context* context, double value);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerLimitMode(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_Zephran1Phase_PowerLimitMode* mode);
/* 0x10 / 0x30: holiday table 0 or 1. Pairs with a byte of 255 are sent as empty; other bytes above 99:
 * KEL_E_INVALID_ARG. Read: KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteHolidaysTable(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                            const Kel_Zephran1Phase_HolidayTable* table);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadHolidaysTable(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                           Kel_Zephran1Phase_HolidayTable* table);
/* 0x11 / 0x31: tariff table of month 0..11 and day type 0..7 (7 = holidays). An entry with a byte of 255
 * is sent empty; others need tariff 0..3, hour 0..23, minute 0..59. Read: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffsTable(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                           uint8_t dayType, const Kel_Zephran1Phase_TariffTable* table);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffsTable(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                          uint8_t dayType, Kel_Zephran1Phase_TariffTable* table);
/* 0x12 (flag 0) or 0x13 (flag non-zero): resets maximum 0..2. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteMaximumReset(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                           uint32_t flag);
/* 0x26 / 0x29: two BCD-decoded bytes each. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPayloadPower(Kel_Zephran1Phase_Client_Context* context, uint8_t values[2]);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadBatteryVoltage(Kel_Zephran1Phase_Client_Context* context,
                                                            uint8_t values[2]);
/* 0x27 (active) or 0x85 (reactive): energy of tariffs 1 to 4 in Wh; other codes KEL_E_INVALID_ARG.
 * KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergy(Kel_Zephran1Phase_Client_Context* context, uint8_t code,
                                                    Kel_Zephran1Phase_Energy* energy);
/* 0x28: firmware version. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadFirmwareVersion(Kel_Zephran1Phase_Client_Context* context,
                                                             Kel_Zephran1Phase_FirmwareVersion* version);
/* 0x2B, 0x2C, 0x61, 0x62, 0x6B: time records of the last power off and on, cover opening and closing
 * and write access (0x6B carries hour, minute, second, day, month, year, day of week; each goes into its
 * field). KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastMeterOffTime(Kel_Zephran1Phase_Client_Context* context,
                                                              Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastMeterOnTime(Kel_Zephran1Phase_Client_Context* context,
                                                             Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastCoverOpenTime(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastCoverCloseTime(Kel_Zephran1Phase_Client_Context* context,
                                                                Kel_Zephran1Phase_Time* time);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastWriteAccessTime(Kel_Zephran1Phase_Client_Context* context,
                                                                 Kel_Zephran1Phase_Time* time);
/* 0x6B as a date-time: hour, minute, second, day, month, year from data bytes 1 to 6 (BCD). */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLastConfigTime(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_DateTime* dateTime);
/* 0x2F: the serial number as exactly 8 decimal digits and a terminator (text of at least 9 bytes, else
 * KEL_E_INVALID_ARG). KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadSerial(Kel_Zephran1Phase_Client_Context* context, char* text,
                                                    uint32_t size);
/* 0x32 (active) or 0x38 (reactive): energy of month index 0..11 (or 15). KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyMonth12(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                           uint8_t code, Kel_Zephran1Phase_Energy* energy);
/* 0x33: maximum 0..2; impossible times give KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadMaximum(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                     Kel_Zephran1Phase_Maximum* maximum);
/* Journals, index 0 = newest: 0x34 journal 1, 0x35 journal 2, 0x3A journal 5 (index 0..63), 0x39
 * journal 4 (index 0..200, sub-journal 0..7), 0x36 journal 3 (status records, index 0..63). An entry
 * that is empty or whose time does not decode is returned zeroed with success. Reading index 0 updates
 * the journal's changed flag. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent1(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent2(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent3(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_StatusEvent* event);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent4(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    uint8_t subJournal, Kel_Zephran1Phase_Event* event);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEvent5(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                    Kel_Zephran1Phase_Event* event);
/* 0x37 snapshots: a month (year 0..99, month 1..12) or a day (day 1..31); an inner check that fails
 * gives Valid 0 with success. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyMonth48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                           uint8_t month, Kel_Zephran1Phase_EnergySnapshot* snapshot);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadEnergyDay48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                         uint8_t month, uint8_t day,
                                                         Kel_Zephran1Phase_EnergySnapshot* snapshot);
/* 0x37 power profile: the four-hour block holding hour:minute of the day. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPowerUnit48(Kel_Zephran1Phase_Client_Context* context, uint8_t year,
                                                         uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                                         Kel_Zephran1Phase_PowerBlock* block);
/* 0x63: voltage, current and power. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadUIP(Kel_Zephran1Phase_Client_Context* context, Kel_Zephran1Phase_UIP* uip);
/* 0x64: time correction (24 bits). 0x65: design variant. 0x87: firmware check word. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeCorrection3(Kel_Zephran1Phase_Client_Context* context,
                                                             uint32_t* value);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDesignVariant(Kel_Zephran1Phase_Client_Context* context, uint16_t* value);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadFirmwareCRC(Kel_Zephran1Phase_Client_Context* context, uint16_t* value);
/* 0x66: production date at 00:00:00. KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadProdDate(Kel_Zephran1Phase_Client_Context* context, Kel_DateTime* date);
/* 0x69: two running-time counters of 6 BCD digits. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadRunningTime(Kel_Zephran1Phase_Client_Context* context, uint32_t* first,
                                                         uint32_t* second);
/* 0x6A / 0x70: additional display mode bytes. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(Kel_Zephran1Phase_Client_Context* context,
                                                                   uint8_t mode[2]);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteAdditionalDisplayMode(Kel_Zephran1Phase_Client_Context* context,
                                                                    const uint8_t mode[2]);
/* 0x6C: modem address and level; up to three exchanges while no answer comes. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadModemAddressLevel(Kel_Zephran1Phase_Client_Context* context,
                                                               uint16_t* address, uint8_t* level);
/* 0x6D / 0x71: relay control mode (0x55 limit control on, 0xAA disconnected). */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadRelayControlMode(Kel_Zephran1Phase_Client_Context* context, uint8_t* mode);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteRelayControlMode(Kel_Zephran1Phase_Client_Context* context, uint8_t mode);
/* 0x6E / 0x72: energy limits per tariff (limits above 999 999: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffEnergyLimit(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_TariffEnergyLimit* limit);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffEnergyLimit(Kel_Zephran1Phase_Client_Context* context,
                                                                const Kel_Zephran1Phase_TariffEnergyLimit* limit);
/* 0x6F / 0x73, 0x80 / 0x74, 0x82 / 0x75: raw flag bytes. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLcdUnderBatteryEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                   uint8_t* flag);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteLcdUnderBatteryEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                    uint8_t flag);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPlc2InterfaceEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                 uint8_t* flag);
KEL_API uint32_t Kel_Zephran1Phase_Client_WritePlc2InterfaceEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                  uint8_t flag);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeoutMultiplier(Kel_Zephran1Phase_Client_Context* context,
                                                               uint8_t* value);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTimeoutMultiplier(Kel_Zephran1Phase_Client_Context* context,
                                                                uint8_t value);
/* 0x81: extended network parameters. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadExtendedNetParams(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_NetParams* params);
/* 0x86 with sub-parameters 0, 1 and 2 (three exchanges; a meter that does not answer sub-parameter 0
 * leaves Value0 at 0), or one of them (sub above 2: success, nothing read). A wrong length or echo:
 * KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadParameters(Kel_Zephran1Phase_Client_Context* context,
                                                        Kel_Zephran1Phase_Parameters* parameters);
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadParameters2(Kel_Zephran1Phase_Client_Context* context, uint8_t sub,
                                                         Kel_Zephran1Phase_Parameters* parameters);
/* 0x86 0xFF: model text and relay flag. KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadModel(Kel_Zephran1Phase_Client_Context* context,
                                                   Kel_Zephran1Phase_Model* model);

/* Load relay: disconnect writes relay control mode 0xAA; connect writes 0x00 and then 0x5A. Two
 * exchanges at most; any result other than KEL_OK ends it. */
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteLoadState(Kel_Zephran1Phase_Client_Context* context, uint32_t connect);
/* Reads the relay control mode; a disconnected load (0xAA) keeps 0xAA, otherwise writes 0x55 (enable) or
 * 0x00. Two exchanges. */
KEL_API uint32_t Kel_Zephran1Phase_Client_EnablePowerLimit(Kel_Zephran1Phase_Client_Context* context, uint32_t enable);

/* Changed flag of journal 1..5 (sub-journal 0..7 for journal 4, ignored otherwise) as set by the last
 * read of its index 0, and its reset. Other numbers: KEL_E_INVALID_ARG. No exchange. */
KEL_API uint32_t Kel_Zephran1Phase_Client_IsJournalChange(Kel_Zephran1Phase_Client_Context* context, uint8_t journal,
                                                         uint8_t subJournal, uint32_t* changed);
KEL_API uint32_t Kel_Zephran1Phase_Client_ResetJournalChange(Kel_Zephran1Phase_Client_Context* context,
                                                            uint8_t journal, uint8_t subJournal);

/* Tariff schedule as a shared schedule (kelmora/energy_schedule.h). Reading asks for the two holiday
 * tables and the 96 tariff tables; writing checks the whole schedule (at most 4 tariffs, at most 16
 * switch points a day) and builds every table before it sends anything (KEL_E_INVALID_ARG, nothing
 * sent), then writes the number of tariffs, the 96 tables and the two holiday tables; the first result
 * other than KEL_OK ends it. Only the start month of a season counts, 16 special days at most are kept,
 * and all special days of one month share the day profile of the first of them. Table 0 of a month is
 * Sunday, tables 1 to 6 Monday to Saturday, table 7 the holidays. */
KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffSchedule(Kel_Zephran1Phase_Client_Context* context,
                                                            Kel_EnergyShared_ScheduleParams* schedule);
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffSchedule(Kel_Zephran1Phase_Client_Context* context,
                                                             const Kel_EnergyShared_ScheduleParams* schedule);

/* ---- Utilities (pure) ------------------------------------------------------------------------------- */

/* Byte order helpers over the caller's buffer of size bytes; offset + width beyond size: KEL_E_TOO_BIG.
 * PutUInt32 writes least significant first, UnpackUInt32 most significant first; PackUInt16 and
 * PackUInt32 read most significant first. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_PutUInt32(uint8_t* buffer, uint32_t size, uint16_t offset, uint32_t value);
KEL_API uint32_t Kel_Zephran1Phase_Utils_UnpackUInt32(uint8_t* buffer, uint32_t size, uint16_t offset, uint32_t value);
KEL_API uint32_t Kel_Zephran1Phase_Utils_PackUInt16(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                   uint16_t* result);
KEL_API uint32_t Kel_Zephran1Phase_Utils_PackUInt32(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                   uint32_t* result);
/* Packed BCD: high nibble * 10 + low nibble; a byte above 0x99 gives KEL_E_INVALID_ARG (nibbles above 9
 * below that are not rejected). Byte2BCD: value above 99 gives KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_BCD2Byte(uint8_t bcd, uint8_t* result);
KEL_API uint32_t Kel_Zephran1Phase_Utils_Byte2BCD(uint8_t value, uint8_t* result);
/* Seven BCD bytes at offset: second, minute, hour, day of week (ignored), day, month, year of the
 * century (below 51: 20xx, else 19xx). A byte above 0x99: KEL_E_INVALID_ARG; impossible fields:
 * KEL_E_TOO_BIG. Fewer than 7 bytes from offset: KEL_E_TOO_BIG. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_DateTimeFromBuffer(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                           Kel_DateTime* record);
/* Plain-number fields, year 2000 + year. Returns 1 (record set) when month 1..12, day 1..31, hour below
 * 24, minute below 60, second at most 59 and the date exists; else 0. Plain boolean; null record: 0. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_GetTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                                                uint8_t minute, uint8_t second, Kel_DateTime* record);
/* 1 when the status event flags b0..b4 carry meter event code 60..94 (table of the family), else 0.
 * Plain boolean; null flags: 0. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_IsEventType(const uint8_t flags[5], uint32_t code);
/* Shared event of a journal 1, 2 or 4 entry (first row with its code, time accepted), or of a status
 * record (first row whose code its flags carry, time 00:00:00 of its date). No row, an empty entry or a
 * time that does not decode: an empty shared event. Success either way; null pointers KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran1Phase_Utils_GetEventParams(const Kel_Zephran1Phase_Event* event,
                                                       Kel_EnergyShared_Event* shared);
KEL_API uint32_t Kel_Zephran1Phase_Utils_GetEventParams2(const Kel_Zephran1Phase_StatusEvent* event,
                                                        Kel_EnergyShared_Event* shared);

KEL_END_DECLS

#endif
