/*
 * Three-phase meter client: frame transport, session, parameter commands and instant values.
 *
 * Wire frame (both directions): network address (1 byte), PDU (request code and parameters, or answer
 * data, or one status byte), CRC-16/MODBUS over address and PDU (2 bytes). A request PDU is at most
 * 61 bytes; answers are searched for in a 512-byte receive buffer.
 *
 * Every context record is allocated by the caller and initialised by its CreateContext function. No
 * operation allocates memory; every exchange blocks the calling thread up to the configured time-outs
 * (plus the meter's busy pauses and the 2-s pause before a link recovery).
 *
 * Common result codes of the exchanges: KEL_E_INVALID_ARG (null pointer, zero length, impossible value,
 * checked before anything is sent), KEL_E_SILENCE (nothing arrived), KEL_E_NO_FRAME (bytes without a
 * valid frame), KEL_E_LINK_FAILED (three sends failed), KEL_E_BAD_ANSWER / KEL_E_METER_REFUSED (answer
 * of unexpected length or a refusal), KEL_E_ACCESS_DENIED, KEL_E_SESSION_REFUSED, KEL_E_NO_ANSWER
 * (session), channel failures unchanged, and KEL_STOP_REQUESTED from the host's read callback, which
 * ends any operation at once and is returned unchanged.
 */
#ifndef KELMORA_THREE_PHASE_H
#define KELMORA_THREE_PHASE_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/channels.h"
#include "kelmora/energy_values.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN3PHASE_MAX_REQUEST 61u   /* longest request PDU */
#define KEL_ZEPHRAN3PHASE_FRAME_SIZE 64u    /* transmit frame buffer */
#define KEL_ZEPHRAN3PHASE_RECEIVE_SIZE 512u /* receive and answer buffers */
#define KEL_ZEPHRAN3PHASE_PASSWORD_SIZE 6u
#define KEL_ZEPHRAN3PHASE_VERSION_UNKNOWN 0x7FFFFFFFu /* firmware version before the first session */

/* Frame layer of one meter. */
typedef struct Kel_Zephran3Phase_Transport_Context {
  Kel_SerialChannel* Channel;     /* not owned */
  uint32_t NetworkAddress;        /* low 8 bits go on the wire */
  uint32_t WriteTimeoutMs;
  uint32_t InterByteTimeoutMs;    /* read time-out of every read after the first of one answer */
  uint32_t AnswerTimeoutMs;       /* first read of an answer, and limit on the whole answer */
  uint32_t PreTransmitDelayMs;    /* pause between clearing the receive side and writing */
  uint32_t ChannelType;           /* read once from the channel at creation */
  uint8_t TransmitFrame[64];
  uint32_t TransmitLength;
  uint8_t ReceiveBuffer[512];
  uint32_t ReceiveCount;
  Kel_P_Stopwatch AnswerStopwatch;
} Kel_Zephran3Phase_Transport_Context;

/* Session and exchange layer; begins with the transport. */
typedef struct Kel_Zephran3Phase_Application_Context {
  Kel_Zephran3Phase_Transport_Context Transport;
  uint8_t Password[6];            /* binary bytes sent with the open request */
  uint8_t AccessLevel;            /* KEL_ZEPHRAN3PHASE_ACCESS_*: 0 (creation) level 2 with fallback to 1 */
  uint8_t Reserved;               /* 0; AccessLevel and this byte fill what was padding, no offset moved */
  Kel_P_Stopwatch SessionStopwatch;  /* idle time of the session */
  Kel_P_Stopwatch ExchangeStopwatch; /* duration of the last exchange */
  uint32_t Connected;             /* 1 while a session is believed open */
  uint32_t FirmwareVersion;       /* a*1000000 + b*1000 + c of parameter 0x03; KEL_ZEPHRAN3PHASE_VERSION_UNKNOWN until read */
  uint32_t MeterConstant;         /* impulses per kWh; 5000 by default, 0 while parameter 0x12 is being read */
  double NominalVoltage;          /* 230.0 or 57.7 */
  uint32_t ExtendedJournals;      /* variant flags from parameter 0x12 (0 or 1) */
  uint32_t ExtraEvents;
  uint32_t DisplayGroupA;
  uint32_t DisplayGroupB;
  uint32_t SecondDayEnergy;
  uint32_t WriteRefused4;         /* the last parameter write was answered with status 4 */
  uint8_t Request[64];
  uint32_t RequestLength;
  uint8_t Answer[512];
  int32_t AnswerLength;           /* data bytes of the last accepted answer (1 for a status) */
  uint32_t DistortionUnsupported; /* sticky: the meter refused the distortion group */
  uint32_t TemperatureUnsupported;/* sticky: the meter refused the temperature group */
} Kel_Zephran3Phase_Application_Context;

struct Kel_Zephran3Phase_Client_Context;

/* Profile sub-context: cached parameters of the last profile whose parameters were read. */
typedef struct Kel_Zephran3Phase_Profile_Context {
  struct Kel_Zephran3Phase_Client_Context* Client;
  uint32_t MemorySize;            /* 65536, or 131072 for firmware above 0x1C01FF */
  Kel_DateTime StartTime;
  uint32_t LastAddress;
  Kel_DateTime LastTime;
  uint32_t PeriodMinutes;         /* 0 until the parameters are read */
  uint32_t RecordsPerRead;        /* most records one memory read of a range walk carries: 0 = as many as
                                     the request allows (16); set to 1 once the meter refused or shortened
                                     a larger read, kept for the life of the context */
} Kel_Zephran3Phase_Profile_Context;

/* Event sub-context: change caches of the journals. */
typedef struct Kel_Zephran3Phase_Events_Context {
  struct Kel_Zephran3Phase_Client_Context* Client;
  uint8_t ChangeCache[48][13];
  uint8_t CoverChangeCache[120];
} Kel_Zephran3Phase_Events_Context;

/* Tariff sub-context. */
typedef struct Kel_Zephran3Phase_Tariff_Context {
  struct Kel_Zephran3Phase_Client_Context* Client;
} Kel_Zephran3Phase_Tariff_Context;

/* The client: everything one three-phase meter needs. Owns no memory and no channel. */
typedef struct Kel_Zephran3Phase_Client_Context {
  Kel_Zephran3Phase_Application_Context Application;
  Kel_Zephran3Phase_Profile_Context Profile;
  Kel_Zephran3Phase_Events_Context Events;
  Kel_Zephran3Phase_Tariff_Context Tariff;
  uint32_t BaudRate;
  uint32_t Parity;
  uint32_t DataBits;
  uint32_t StopBits;
  uint32_t FlowControl;
  uint32_t JournalBlockLimit;     /* 0, or the size in bytes of a journal block read the meter refused or
                                     shortened: blocks this large or larger are read entry by entry. It sits
                                     in what was the record's closing padding, so the record keeps its size. */
} Kel_Zephran3Phase_Client_Context;

/* Transformer ratios of parameter 0x02. */
typedef struct Kel_Zephran3Phase_TransformRatio {
  uint16_t First;   /* big-endian of answer bytes 2-3 */
  uint16_t Second;  /* big-endian of answer bytes 0-1 */
} Kel_Zephran3Phase_TransformRatio;

/* Feature kinds of Kel_Zephran3Phase_Feature. */
#define KEL_ZEPHRAN3PHASE_FEATURE_FLAG 1u
#define KEL_ZEPHRAN3PHASE_FEATURE_FLOAT 2u
#define KEL_ZEPHRAN3PHASE_FEATURE_INTEGER 3u
#define KEL_ZEPHRAN3PHASE_FEATURE_TEXT 4u
#define KEL_ZEPHRAN3PHASE_FEATURE_ENUM 5u

/* One meter feature decoded from the variant bytes of parameter 0x12. */
typedef struct Kel_Zephran3Phase_Feature {
  uint32_t Number;      /* 1 to 37 */
  uint32_t Kind;        /* KEL_ZEPHRAN3PHASE_FEATURE_* */
  double FloatValue;
  int32_t IntValue;
  uint32_t Flag;
  char Text[16];        /* zero-terminated */
  uint32_t Unit;        /* 0 none, 1 V, 2 A, 3 accuracy class, 4 degrees C, 5 impulses per kWh */
} Kel_Zephran3Phase_Feature;

/* Model designation and family code. */
typedef struct Kel_Zephran3Phase_Model {
  char Designation[64]; /* UTF-8, zero-terminated, at most 49 bytes before the terminator */
  uint32_t Family;      /* 4 to 13; 0 for a meter type identifier outside the model table */
} Kel_Zephran3Phase_Model;

/* Maximum-rate days: twelve rows of month and eight decoded bytes. */
typedef struct Kel_Zephran3Phase_DaysMaxRate {
  uint8_t Rows[12][9];
  uint8_t RowCount;
} Kel_Zephran3Phase_DaysMaxRate;

/* One monthly maximum power. */
typedef struct Kel_Zephran3Phase_MaxPower {
  uint32_t ValueType;   /* 157 to 160 */
  double Value;         /* W; 0 when invalid */
  uint32_t Direction;   /* 0 import, 1 export */
  uint32_t Valid;       /* 0 when the meter stored 0xFFFF or the divisor is zero */
} Kel_Zephran3Phase_MaxPower;

/* ---- Transport -------------------------------------------------------------------------------- */

/* Clears ctx, stores the values and reads the channel type. Null ctx: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Transport_CreateContext(Kel_Zephran3Phase_Transport_Context* ctx,
                                                          Kel_SerialChannel* channel, uint32_t address,
                                                          uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                          uint32_t answerTimeoutMs, uint32_t preTransmitDelayMs);
/* CRC-16/MODBUS of bytes[start .. start+count-1]; the high byte of the result is the first CRC byte on the
 * wire. count <= 0 or null bytes: 0xFFFF. Pure. */
KEL_API uint16_t Kel_Zephran3Phase_Transport_CalcCRC(const uint8_t* bytes, int32_t start, int32_t count);
/* Frames pdu (1..61 bytes, caller's buffer) and writes it: clears the receive side, waits the pre-transmit
 * delay, writes, waits 10 ms. Longer PDU or null: KEL_E_INVALID_ARG; channel failures unchanged. */
KEL_API uint32_t Kel_Zephran3Phase_Transport_TransmitFrame(Kel_Zephran3Phase_Transport_Context* ctx,
                                                          const uint8_t* pdu, uint32_t length);
/* Waits for one answer frame of this meter and copies its data to destination+offset (caller's buffer of
 * capacity bytes). expectedLength: 0 any frame, 1 at least one byte, n at least n bytes (a status byte is
 * accepted once the line falls silent). KEL_E_SILENCE, KEL_E_NO_FRAME, KEL_E_TOO_BIG (frame does not fit
 * the destination), channel failures, KEL_STOP_REQUESTED. */
KEL_API uint32_t Kel_Zephran3Phase_Transport_ReceiveFrame(Kel_Zephran3Phase_Transport_Context* ctx,
                                                         uint8_t* destination, uint32_t capacity, uint32_t offset,
                                                         uint32_t expectedLength, uint32_t* receivedLength);
/* Sends the test request 0x00. */
KEL_API uint32_t Kel_Zephran3Phase_Transport_PingSend(Kel_Zephran3Phase_Transport_Context* ctx);
/* Receives the test answer; anything but one byte 0x00 gives KEL_E_NO_ANSWER. */
KEL_API uint32_t Kel_Zephran3Phase_Transport_PingReceive(Kel_Zephran3Phase_Transport_Context* ctx);

/* ---- Application: session and requests ---------------------------------------------------------- */

/* Creates the transport, sets the password (see SetupPassword), resets the stopwatches and the decoded
 * meter parameters. Null ctx: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Application_CreateContext(Kel_Zephran3Phase_Application_Context* ctx,
                                                            Kel_SerialChannel* channel, uint32_t address,
                                                            uint8_t passwordLength, const uint8_t* password,
                                                            uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                            uint32_t answerTimeoutMs, uint32_t preTransmitDelayMs);
/* Byte of the default password (six of them), sent when no password is given. */
#define KEL_ZEPHRAN3PHASE_DEFAULT_PASSWORD_BYTE 0x01u
/* Null password: six default bytes (KEL_ZEPHRAN3PHASE_DEFAULT_PASSWORD_BYTE). Otherwise length 0 means the
 * text length (at most 6, the text must be zero-terminated); min(length, 6) bytes are copied. */
KEL_API uint32_t Kel_Zephran3Phase_Application_SetupPassword(Kel_Zephran3Phase_Application_Context* ctx,
                                                            const uint8_t* password, uint8_t length);
/* Access levels of the session-open request. */
#define KEL_ZEPHRAN3PHASE_ACCESS_AUTO 0u  /* level 2, and level 1 when the meter does not answer level 2 */
#define KEL_ZEPHRAN3PHASE_ACCESS_READ 1u  /* level 1 only: reading, with the level-1 password */
#define KEL_ZEPHRAN3PHASE_ACCESS_WRITE 2u /* level 2 only: reading and configuration, level-2 password */
/* Chooses the access level of the following session-open requests (the password must be that level's).
 * Level 1 or 2 sends the open request up to three times at that level and never falls back; AUTO, the
 * level of a new context, keeps the fallback. The next Connect uses it. Null ctx or another level:
 * KEL_E_INVALID_ARG. Does not block. */
KEL_API uint32_t Kel_Zephran3Phase_Application_SetAccessLevel(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t level);
/* Opens the session (request 0x01 at the chosen access level, by default 2 with fallback to 1).
 * reconnect 0: first connection, also reads parameters 0x03 and 0x12. reopen with reconnect: reopens the
 * channel first. */
KEL_API uint32_t Kel_Zephran3Phase_Application_Connect(Kel_Zephran3Phase_Application_Context* ctx, uint32_t reconnect,
                                                      uint32_t reopen);
/* Closes the session (request 0x02). */
KEL_API uint32_t Kel_Zephran3Phase_Application_Disconnect(Kel_Zephran3Phase_Application_Context* ctx);
/* Request 0x08 with session check; subByte may be null. The answer is in ctx->Answer / AnswerLength; a
 * one-byte refusal is returned as success for the caller to judge. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParameter(Kel_Zephran3Phase_Application_Context* ctx,
                                                            uint8_t parameter, const uint8_t* subByte,
                                                            uint32_t expectedLength);
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParameter2(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t parameter, const uint8_t* subByte,
                                                             uint32_t expectedLength, uint32_t skipSessionCheck);
/* Request 0x03 with at most 59 data bytes (caller's buffer). KEL_E_WRITE_STATUS4, KEL_E_ACCESS_DENIED,
 * KEL_E_SILENCE when the link had to be re-established (the write is not repeated). */
KEL_API uint32_t Kel_Zephran3Phase_Application_WriteParameter(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t parameter, const uint8_t* data,
                                                             uint32_t length);
/* Request 0x03 with the parameter number only (factory steps). */
KEL_API uint32_t Kel_Zephran3Phase_Application_WriteParameterFactoryNoData(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint8_t parameter);
/* Request 0x04: time array; the sub-byte is sent only for arrays other than 0 (subByte may be null). */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadArray(Kel_Zephran3Phase_Application_Context* ctx, uint8_t array,
                                                        const uint8_t* subByte, uint32_t expectedLength);
/* Request 0x06 on memory 3, 5, 2, 0x14 or a caller's memory byte; 17-bit address; count 1..255. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory(Kel_Zephran3Phase_Application_Context* ctx,
                                                         uint32_t address, uint8_t count);
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadAdditionalProfileMemory(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint32_t address, uint8_t count);
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory2(Kel_Zephran3Phase_Application_Context* ctx,
                                                          uint32_t address, uint8_t count);
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory5(Kel_Zephran3Phase_Application_Context* ctx,
                                                          uint32_t address, uint8_t count);
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemoryEx(Kel_Zephran3Phase_Application_Context* ctx,
                                                           uint8_t memory, uint8_t addressHigh, uint8_t addressLow,
                                                           uint8_t count);
/* Sends a caller-built PDU (1..61 bytes) up to three times until an answer with data arrives; the answer
 * is left in ctx->Answer / AnswerLength. */
KEL_API uint32_t Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      const uint8_t* pdu, uint32_t length);
/* Request 0x05 (energy array): byte 1 = (array << 4) | (month & 0x0F), then the tariff byte. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                       uint8_t array, uint8_t month, uint8_t tariff,
                                                                       uint32_t expectedLength);
/* Request 0x15 (reactive energy by quadrant), same layout as 0x05. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters2(Kel_Zephran3Phase_Application_Context* ctx,
                                                                        uint8_t array, uint8_t month, uint8_t tariff,
                                                                        uint32_t expectedLength);
/* Request 0x18: energy of a past day for group 0..4 (16 bytes). */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyExtended(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      uint8_t day, uint8_t month, uint8_t year,
                                                                      uint8_t group);
/* Monthly energy snapshot from parameter memory (16 or 80 bytes in ctx->Answer). Month 1..12. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyHistory(Kel_Zephran3Phase_Application_Context* ctx,
                                                                     uint8_t month);
/* Daily energy snapshot from parameter memory (16 or 80 bytes); selector 1: today, else yesterday. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyDay(Kel_Zephran3Phase_Application_Context* ctx,
                                                                 uint8_t selector);

/* ---- Instant values (records appended at *count, 16-bit capacity) -------------------------------- */

/* One group 0..9 of parameter 0x16 (above 9: KEL_E_TOO_BIG). */
KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint8_t group,
                                                                          Kel_EnergyShared_Value* records,
                                                                          uint16_t capacity, uint16_t* count);
/* One group of the fixed copy, parameter 0x14 (power groups answer 16 bytes). */
KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadFixedParametersGroup(
    Kel_Zephran3Phase_Application_Context* ctx, uint8_t group, Kel_EnergyShared_Value* records, uint16_t capacity,
    uint16_t* count);
/* Groups 0..7, 9, then 8 when withDistortion; groups 8 and 9 are dropped for good once refused. */
KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParameters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                     uint32_t withDistortion,
                                                                     Kel_EnergyShared_Value* records,
                                                                     uint16_t capacity, uint16_t* count);
/* The groups of the fixed copy (parameter 0x14) into the caller's records. */
KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadFixedParameters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          Kel_EnergyShared_Value* records,
                                                                          uint16_t capacity, uint16_t* count);
/* The voltage distortion and temperature groups into the caller's records. */
KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParamDistortTemp(Kel_Zephran3Phase_Application_Context* ctx,
                                                                           Kel_EnergyShared_Value* records,
                                                                           uint16_t capacity, uint16_t* count);
/* One value type (79..200 as listed for parameter 0x11); other types KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParametersInstant(Kel_Zephran3Phase_Application_Context* ctx,
                                                                    uint32_t valueType,
                                                                    Kel_EnergyShared_Value* records,
                                                                    uint16_t capacity, uint16_t* count);
/* Decodes a combined fast-read answer (from byte 8 of answer, answerLength bytes in all) into the records,
 * which are cleared first (capacity records, *count = 0). Missing values give no record. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Application_Fast_ReadParameters(const uint8_t* answer, uint32_t answerLength,
                                                                  Kel_EnergyShared_Value* records,
                                                                  uint16_t capacity, uint16_t* count);

/* ---- Byte utilities ------------------------------------------------------------------------------ */

/* Packed BCD byte to value (bit 7 ignored). */
KEL_API uint8_t Kel_Zephran3Phase_Utils_BCD2Byte(uint8_t bcd);
/* Value 0..99 to packed BCD; above 99: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_Byte2BCD(uint8_t value, uint8_t* bcd);
/* Meter 32-bit order: b1<<24 | b0<<16 | b3<<8 | b2. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetUInt32(const uint8_t* bytes);
/* 8-byte BCD time array (second .. year, season) to a date-time record; invalid date: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_DateTimeFromBuffer(const uint8_t* bytes, Kel_DateTime* dateTime);

/* ---- Client ------------------------------------------------------------------------------------- */

/* Clears the client, derives the pre-transmit delay from the baud rate, creates the application context
 * and sub-contexts, stores the line parameters. password may be null (default bytes). */
KEL_API uint32_t Kel_Zephran3Phase_Client_CreateContext(Kel_Zephran3Phase_Client_Context* ctx,
                                                       Kel_SerialChannel* channel, uint32_t address,
                                                       uint8_t passwordLength, const uint8_t* password,
                                                       uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                       uint32_t answerTimeoutMs, uint32_t baudRate, uint32_t parity,
                                                       uint32_t dataBits, uint32_t stopBits, uint32_t flowControl);
/* Gives the channel the stored line parameters; no channel: success. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetupSerialChannel(Kel_Zephran3Phase_Client_Context* ctx);
/* Kel_Zephran3Phase_Application_SetupPassword on the client's application context. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetupPassword(Kel_Zephran3Phase_Client_Context* ctx,
                                                       const uint8_t* password, uint8_t length);
/* Kel_Zephran3Phase_Application_SetAccessLevel on the client's application context. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetAccessLevel(Kel_Zephran3Phase_Client_Context* ctx, uint8_t level);
/* Test request 0x00 and its answer. */
KEL_API uint32_t Kel_Zephran3Phase_Client_TestConnection(Kel_Zephran3Phase_Client_Context* ctx);
/* The status Kel_Zephran3Phase_Client_GetLastStatus gives when the last answer was no status byte. */
#define KEL_ZEPHRAN3PHASE_NO_STATUS 0xFFu
/* What the meter last said, to tell a wrong password from a refused request after a failure (a first
 * session refused by the meter gives KEL_E_METER_REFUSED like any refused request). *status: the
 * one-byte status of the last answer, or KEL_ZEPHRAN3PHASE_NO_STATUS when the last request got data or
 * no answer. *sessionOpenAnswered: 1 when the last request sent was a session open (request 0x01) and
 * the meter answered it. Sends nothing. Result: 0; KEL_E_INVALID_ARG for a null pointer. */
KEL_API uint32_t Kel_Zephran3Phase_Client_GetLastStatus(const Kel_Zephran3Phase_Client_Context* ctx, uint8_t* status,
                                                       uint8_t* sessionOpenAnswered);

/* Identity. Outputs are cleared first; a wrong answer length gives KEL_E_METER_REFUSED. */
/* Serial number as 8 digits (text of at least 9 bytes, else KEL_E_TOO_BIG) and manufacture date. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadSerial(Kel_Zephran3Phase_Client_Context* ctx, char* text,
                                                    uint16_t capacity, Kel_DateTime* date);
/* Firmware version of the measuring part (parameter 0x03): its three bytes into *major, *minor, *patch. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      uint8_t* major, uint8_t* minor, uint8_t* patch);
/* Network address the meter reports (parameter 0x05, byte 1) into *address. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLinkNumber(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* address);
/* Variant option bytes 18 and 19 of the identification block (parameter 0x01 sub-byte 0) into *x and *y. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* x,
                                                           uint8_t* y);
/* Identification block byte 12, low nibble, into *x. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* x);
/* Identification block byte 11 bit 4 (0 or 1) into *flag. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadVariantOption3(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* flag);
/* Meter type identifier (parameter 0x26): its two bytes into *a and *b. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadID(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a, uint8_t* b);
/* 16 bytes of software version texts into the caller's 16-byte buffer. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRealSoftwareVersions(Kel_Zephran3Phase_Client_Context* ctx,
                                                                  uint8_t* sixteenBytes);
/* Serial number of the remote display (memory 2 at 357, big-endian 32-bit) into *serial. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 uint32_t* serial);
/* Transformer ratios (parameter 0x02) into *ratios. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTransformRatio(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_Zephran3Phase_TransformRatio* ratios);
/* Writes the transformer ratios (parameter 0x1B): value >> 16 and value & 0xFFFF, each big-endian 16-bit. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTransformRatio(Kel_Zephran3Phase_Client_Context* ctx, uint32_t value);
/* Features 1 to 37 from the variant bytes, appended while *count < capacity. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFeatures(Kel_Zephran3Phase_Client_Context* ctx,
                                                      Kel_Zephran3Phase_Feature* features, uint16_t capacity,
                                                      uint16_t* count);
/* Model designation and family code by the meter type identifier (parameter 0x26) and the variant, into *model.
 * An identifier outside the model table gives the brand word and the identifier in hex ("... 0x1234") with
 * family 0, not a failure. */
KEL_API uint32_t Kel_Zephran3Phase_ReadModel(Kel_Zephran3Phase_Client_Context* ctx, Kel_Zephran3Phase_Model* model);
/* Model designation into text (capacity at least 50, else KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran3Phase_ReadDeviceCode(Kel_Zephran3Phase_Client_Context* ctx, char* text,
                                                 uint16_t capacity);

/* Clock and seasonal time. */
/* The meter's clock (time array 0) into *dateTime, as the meter's own wall-clock fields; an invalid date:
 * KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTime(Kel_Zephran3Phase_Client_Context* ctx, Kel_DateTime* dateTime);
/* summer = 1 when the meter keeps summer time; ignored may be null. */
KEL_API uint32_t Kel_Zephran3Phase_Client_GetSummerTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* ignored,
                                                       uint8_t* summer);
/* Corrects the clock (difference below 236 s) or sets it in full. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTime(Kel_Zephran3Phase_Client_Context* ctx,
                                                   const Kel_DateTime* meterTime, const Kel_DateTime* newTime);
/* Seasonal time switch settings (parameter 0x07): six bytes, BCD-decoded, into *b0 .. *b5 in order. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDSTTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* b0, uint8_t* b1,
                                                     uint8_t* b2, uint8_t* b3, uint8_t* b4, uint8_t* b5);
/* Writes the seasonal time switch settings (parameter 0x19): a .. f, BCD-encoded in order (values above 99:
 * KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDSTTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b,
                                                      uint8_t c, uint8_t d, uint8_t e, uint8_t f);
/* Switches the meter's own summer time change on (enable 1) or off (parameter 0x18). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteParameterIndexSummerTime(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t enable);

/* Energy. Records appended to the caller's array (capacity records, cleared first); KEL_E_TOO_BIG when
 * full (records written so far stay). Missing values (0xFFFFFFFF) give no record. */
/* tariff: null reads every tariff (one request on firmware 2002002 and later), else only that tariff. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergy(Kel_Zephran3Phase_Client_Context* ctx, uint8_t array,
                                                    uint8_t quadrants, uint8_t month, const uint8_t* tariff,
                                                    Kel_EnergyShared_Value* values, uint16_t capacity,
                                                    uint16_t* count);
/* Daily energy snapshot from memory 2 (selector 1: the current day, else the previous day): the total group as
 * types 1, 2, 25, 26, then on firmware above 2001000 the four tariff groups. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t selector,
                                                       Kel_EnergyShared_Value* values, uint16_t capacity,
                                                       uint16_t* count);
/* Monthly energy snapshot of month (1 to 12) from memory 2, as ReadEnergyDay. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyMonth(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                         Kel_EnergyShared_Value* values, uint16_t capacity,
                                                         uint16_t* count);
/* Energy at the start of date (request 0x18), one request per group, types 1, 2, 25, 26 with tariff = group (0 =
 * total); no records when the meter's variant has no second daily energy. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDay2(Kel_Zephran3Phase_Client_Context* ctx,
                                                        const Kel_DateTime* date, Kel_EnergyShared_Value* values,
                                                        uint16_t capacity, uint16_t* count);
/* Energy registers since reset (array 0), then the active import of phases 1 to 3 (array 6) as types 7, 13, 19. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count);
/* Six single-tariff requests on arrays 2, 5, 9, 10, 11 (with month), 12, 13. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentPrev(Kel_Zephran3Phase_Client_Context* ctx,
                                                               Kel_EnergyShared_Value* values, uint16_t capacity,
                                                               uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayPrev(Kel_Zephran3Phase_Client_Context* ctx,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentS(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_Value* values, uint16_t capacity,
                                                            uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentPrevS(Kel_Zephran3Phase_Client_Context* ctx,
                                                                Kel_EnergyShared_Value* values, uint16_t capacity,
                                                                uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyMounthS(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayS(Kel_Zephran3Phase_Client_Context* ctx,
                                                        Kel_EnergyShared_Value* values, uint16_t capacity,
                                                        uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayPrevS(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_Value* values, uint16_t capacity,
                                                            uint16_t* count);
/* The frozen energy snapshot (parameter 0x14, groups 0 to 4) through the energy group decoder. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFixedData(Kel_Zephran3Phase_Client_Context* ctx,
                                                       Kel_EnergyShared_Value* values, uint16_t capacity,
                                                       uint16_t* count);
/* Freezes the current values (raw PDU 0x03 0x08); anything but one byte 0x00: KEL_E_NO_ANSWER. */
KEL_API uint32_t Kel_Zephran3Phase_Client_DataFix(Kel_Zephran3Phase_Client_Context* ctx);
/* The last averaged power record (parameter 0x13): power (byte 0 x 256 + byte 1), its time into *dateTime, and
 * *flag. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastRecordAveragePower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                    uint16_t* power, Kel_DateTime* dateTime,
                                                                    uint8_t* flag);
/* The maximum-rate days of months 1 to 12 (parameter 0x0C, one request per month) into *table. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDaysMaxRate(Kel_Zephran3Phase_Client_Context* ctx,
                                                         Kel_Zephran3Phase_DaysMaxRate* table);
/* Writes the maximum-rate days of *table (parameter 0x23, 9 bytes per row). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDaysMaxRate(Kel_Zephran3Phase_Client_Context* ctx,
                                                          const Kel_Zephran3Phase_DaysMaxRate* table);
/* Eight maximum powers of a month (1..12) into the caller's records (capacity at least 8). */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDaysMaxPower(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                          Kel_Zephran3Phase_MaxPower* records, uint16_t capacity,
                                                          uint16_t* count);
/* Energy limit of an index, raw value in meter 32-bit order. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyLimit(Kel_Zephran3Phase_Client_Context* ctx, uint8_t index,
                                                         uint32_t* limit);
/* Writes value x 1000 (truncated, clamped to 0..0xFFFFFFFF). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueLimitEnergy(Kel_Zephran3Phase_Client_Context* ctx, uint8_t index,
                                                               double value);

/* Load switch, limits and relay. */
/* Load relay (parameter 0x18): *on = 1 when the load is switched on; *flag = byte 0 bit 1. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* on,
                                                       uint8_t* flag);
/* The load state word (parameter 0x18): byte 1 x 256 + byte 0, into *word. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadState2(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* word);
/* Nine flags into the caller's 9-byte array, and the over-limit bit. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadStatusWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* flags,
                                                            uint8_t* overLimit);
/* on non-zero: switch the load on (writes 0), else off (writes 1). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLoadState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t on);
/* Switches the load as WriteLoadState, for meters whose firmware supports it: simple non-zero writes at once;
 * else the identification block and the version are checked first (older meters: success, nothing written) and a
 * blocked relay (load word byte 1 bit 6) is reported in *blocked without writing. *done = 1 when the switch
 * request was sent. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLoadState2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t on,
                                                         uint8_t simple, uint8_t* done, uint8_t* blocked);
/* Writes the relay mode byte (parameter 0x31). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteReleModeState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode);
/* Active power limit in kW (parameter 0x19) into *kW. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLimit(Kel_Zephran3Phase_Client_Context* ctx, double* kW);
/* The same reading as ReadPowerLimit, in kW. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueLimitPower(Kel_Zephran3Phase_Client_Context* ctx, double* kW);
/* Writes the active power limit in kW (parameter 0x2C; kW x 100, clamped to 0 .. 0xFFFFFF). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLimit(Kel_Zephran3Phase_Client_Context* ctx, double kW);
/* Switches the power limit on (enable 1) or off (parameter 0x2D). */
KEL_API uint32_t Kel_Zephran3Phase_Client_EnablePowerLimit(Kel_Zephran3Phase_Client_Context* ctx, uint8_t enable);
/* Averaging period of the power limit (parameter 0x08) into *period; a one-byte answer with low nibble 1:
 * KEL_E_NO_FRAME, other one-byte answers KEL_E_METER_REFUSED. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(Kel_Zephran3Phase_Client_Context* ctx,
                                                              uint16_t* period);
/* Rise time of the power limit (parameter 0x08), read as ReadPowerLimitPeriod. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTimeRiseLimitPower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                uint16_t* value);
/* Writes the averaging period of the power limit (parameter 0x26, big-endian 16-bit). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLimitPeriod(Kel_Zephran3Phase_Client_Context* ctx, uint16_t value);
/* Writes the rise time of the power limit (parameter 0x26, big-endian 16-bit). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTimeRiseLimitPower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 uint16_t value);
/* Relay automatic switch-on parameters (parameter 0x08 sub-byte 0): *a bytes 0-1, *b byte 2, *c bytes 3-4
 * (little-endian). */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadReleAutoOnParameters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* a,
                                                                  uint8_t* b, uint16_t* c);
/* Writes the relay automatic switch-on parameters a (big-endian 16-bit) and b (parameter 0x26). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteReleAutoOnParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   uint16_t a, uint8_t b);
/* Current unbalance limit (parameter 0x20 sub-byte 3, hundredths) into *value. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   double* value);
/* Writes the current unbalance limit (parameter 0x36, value x 100). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                    double value);
/* Time of the current unbalance limiter (parameter 0x21 sub-byte 3) into *t. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterTimeUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                         uint16_t* t);
/* Writes the time of the current unbalance limiter (parameter 0x37). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLimiterTimeUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                          uint16_t t);
/* Limiter family (parameter 0x2E read, 0x30 write). */
/* Breaker mode (limiter selector 0, byte 1) into *mode. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadModeBreaker(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* mode);
/* mode 0..6; 7 and above: KEL_E_INVALID_ARG before anything is sent. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeBreaker(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode);
/* Limiter modes (limiter selector 1, bytes 0 and 1) into *a and *b. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadModeLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                          uint8_t* b);
/* Writes the limiter modes a and b (limiter selector 1). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                           uint8_t b);
/* Limiter parameters 1 (limiter selector 0, bytes 0 and 1) into *a and *b. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterParam1(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                           uint8_t* b);
/* Limiter parameters 2 (limiter selector 1, bytes 0 and 1) into *a and *b. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterParam2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                           uint8_t* b);
/* Writes the limiter parameters 1 (limiter selector 1 with b, a). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLimiterParam1(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                            uint8_t b);
/* Temperature limit (limiter selector 2, little-endian 16-bit) into *value. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueTemperature(Kel_Zephran3Phase_Client_Context* ctx,
                                                              uint16_t* value);
/* Writes the temperature limit (limiter selector 2, big-endian 16-bit). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueTemperature(Kel_Zephran3Phase_Client_Context* ctx,
                                                               uint16_t value);
/* Duration limiters (limiter selector 3): *a and *b 16-bit, *c to *f bytes. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDurationLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* a,
                                                              uint16_t* b, uint8_t* c, uint8_t* d, uint8_t* e,
                                                              uint8_t* f);
/* Writes the duration limiters (limiter selector 3): a and b 16-bit, c, d, e bytes. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDurationLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t a,
                                                               uint16_t b, uint8_t c, uint8_t d, uint8_t e);
/* Number of load switch-offs (limiter selector 4) into *counter. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadOffCounter(Kel_Zephran3Phase_Client_Context* ctx,
                                                            uint32_t* counter);
/* Physical state of the relay blocking (limiter selector 5) into *state. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadReleBlockingPhisicalState(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t* state);
/* Physical state of the relay (limiter selector 6) into *state. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRelePhisicalState(Kel_Zephran3Phase_Client_Context* ctx,
                                                               uint8_t* state);

/* Tariffs, billing, losses. */
/* Tariff in force (parameter 0x17): *tariff 1 to 8, *flag byte 1 bit 0. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTariffState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* tariff,
                                                         uint8_t* flag);
/* Type of the tariff device (parameter 0x17 sub-byte 0) into *type. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTarifficatorType(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* type);
/* Writes the type of the tariff device (parameter 0x2A). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTarifficatorType(Kel_Zephran3Phase_Client_Context* ctx, uint8_t type);
/* Writes the schedule mode (parameter 0x2A). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeSchedule(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode);
/* Billing day of the month (parameter 0x2D) into *day. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadBillingDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* day);
/* Writes the billing day of the month (parameter 0x1C). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteBillingDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t day);
/* Programmable flags (parameter 0x09) into *f1 .. *f3; *f4 is 0. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProgrammableFlags(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* f1,
                                                               uint8_t* f2, uint8_t* f3, uint8_t* f4);
/* Loss word (parameter 0x1E): its two bytes into *a and *b. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLossWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a, uint8_t* b);
/* Writes the loss word (parameter 0x33). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLossWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b);
/* Six loss settings (parameter 0x1F), each in tenths divided by 10, into *p1 .. *p6. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLoss(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* p1,
                                                       uint16_t* p2, uint16_t* p3, uint16_t* p4, uint16_t* p5,
                                                       uint16_t* p6);
/* Writes the six loss settings (parameter 0x34, each x 10). */
KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLoss(Kel_Zephran3Phase_Client_Context* ctx, uint16_t p1,
                                                        uint16_t p2, uint16_t p3, uint16_t p4, uint16_t p5,
                                                        uint16_t p6);

/* Interfaces, passwords, service. */
/* level 1 changes the level-1 password (sends level byte 2), else level 2; newPassword: 6 bytes. */
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteNewPassword(Kel_Zephran3Phase_Client_Context* ctx, uint8_t level,
                                                          const uint8_t* newPassword);
/* Writes the protocol change (parameter 0x12): a, b, then the fixed bytes 0x00 0x2C 0x01 0x78. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeProtocol(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b);
/* Writes the settings of the main interface (parameter 0x15): one settings byte built from p1, p2, mode and the
 * line speed baud. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeMainConnectionParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                        uint8_t p1, uint8_t p2, uint8_t mode,
                                                                        uint32_t baud);
/* Writes the settings of auxiliary interface port 2 (parameter 0x14) or 3 (0x13) and the extra byte; another
 * port: success, nothing sent. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t port, uint8_t p1, uint8_t p2,
                                                                       uint8_t mode, uint32_t baud, uint8_t extra);
/* Switches transparent mode between interfaces from and to (parameter 0x04 with x and the 16-bit time y); from =
 * to: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetTransparentModeOnly(Kel_Zephran3Phase_Client_Context* ctx, uint8_t from,
                                                                uint8_t to, uint8_t x, uint16_t y);
/* As SetTransparentModeOnly, after setting the target interface to 9600 baud where the meter's family needs it. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetTransparentMode(Kel_Zephran3Phase_Client_Context* ctx, uint8_t from,
                                                            uint8_t to, uint8_t x, uint16_t y);
/* Transparent mode status (parameter 0x2C): bytes 0, 1, 2 into *a, *b, *c and byte 3 x 256 + byte 4 into *d. */
KEL_API uint32_t Kel_Zephran3Phase_Client_GetStatusTransparentMode(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                                  uint8_t* b, uint8_t* c, uint16_t* d);
/* Switches measurement sub-range range (1 to 3) on (state 1) or off (parameter 0x28). */
KEL_API uint32_t Kel_Zephran3Phase_ChangeStatusSubrange(Kel_Zephran3Phase_Client_Context* ctx, uint8_t range,
                                                       uint8_t state);
/* Calibration parameters (parameter 0x17, 19 bytes): mask, then with mask bit 3 the three 48-bit values
 * a, b, c; with mask bit 2, 4 or 5 the two 64-bit values a and b as big-endian 16-bit words, lowest
 * word first. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SetAdaptCalibrPar(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mask,
                                                           uint64_t a, uint64_t b, uint64_t c);
/* Reads the 6-byte calibration result (parameter 0x29); the three result fields are reported as 0. */
KEL_API uint32_t Kel_Zephran3Phase_Client_GetResultAdaptCalibr(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* r1,
                                                              uint16_t* r2, uint16_t* r3);
/* Error numbers 1..48 in increasing order into the caller's array. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadMeterErrors(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* errors,
                                                         uint16_t capacity, uint16_t* count);
/* Factory reset steps with busy polling (at most 300 s per step). */
KEL_API uint32_t Kel_Zephran3Phase_Client_FactoryFullReset(Kel_Zephran3Phase_Client_Context* ctx);
KEL_API uint32_t Kel_Zephran3Phase_Client_FactoryDiagnoseMemory(Kel_Zephran3Phase_Client_Context* ctx);
/* Raw request: the caller's PDU (1..61 bytes) and the answer copied to the caller's buffer. */
KEL_API uint32_t Kel_Zephran3Phase_Client_SendCommand(Kel_Zephran3Phase_Client_Context* ctx, const uint8_t* pdu,
                                                     uint32_t length, uint8_t* answer, uint32_t capacity,
                                                     uint32_t* answerLength);

/* Instant values (records cleared first, 16-bit capacity and count). */
/* Freezes the values (DataFix), then groups 0..9 of parameter 0x16. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadQuality(Kel_Zephran3Phase_Client_Context* ctx,
                                                     Kel_EnergyShared_Value* records, uint16_t capacity,
                                                     uint16_t* count);
/* As ReadQuality (which is this with withDistortion 1): freezes the values, then reads the groups of
 * Application_Quality_ReadParameters, the distortion group only with withDistortion non-zero. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadQuality2(Kel_Zephran3Phase_Client_Context* ctx, uint32_t withDistortion,
                                                      Kel_EnergyShared_Value* records, uint16_t capacity,
                                                      uint16_t* count);
/* The instant values of one value type (Application_ReadParametersInstant) into the caller's records. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadInstantParam(Kel_Zephran3Phase_Client_Context* ctx, uint32_t valueType,
                                                          Kel_EnergyShared_Value* records, uint16_t capacity,
                                                          uint16_t* count);
/* The values frozen before (Application_Quality_ReadFixedParameters) into the caller's records. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFixedParam(Kel_Zephran3Phase_Client_Context* ctx,
                                                        Kel_EnergyShared_Value* records, uint16_t capacity,
                                                        uint16_t* count);

/* ---- Flat functions by slot (0..255; any other index: KEL_E_INVALID_ARG) ---------------------- */
/* Each finds the slot's three-phase client and calls one client operation; successes come back with the
 * low 16 bits cleared, failures whole. Null outputs, and integer arguments that do not fit the field
 * they are sent in (a uint32_t value for a 16-bit setting above 65535, an index above 255), give
 * KEL_E_INVALID_ARG before anything is sent (an output capacity above the client's 16-bit count too). */

/* address: 0..255 (the one address byte of the frame; larger: KEL_E_INVALID_ARG). Password text:
 * passwordIsBinary 0 = six digit characters ('0'..'9' each become 0..9; a shorter text or another
 * character is refused with KEL_E_INVALID_ARG), else the text's bytes (at most 6 used). Null password:
 * default. */
KEL_API uint32_t ZephranCreate(int32_t slot, uint32_t address, uint8_t passwordIsBinary, uint32_t writeTimeoutMs,
                               uint32_t interByteTimeoutMs, uint32_t answerTimeoutMs, uint32_t baudRate,
                               const char* password);
/* Kel_Zephran3Phase_Client_WriteNewPassword on the slot's client (newPassword: 6 bytes). */
KEL_API uint32_t ZephranChangePassword(int32_t slot, uint8_t level, const uint8_t* newPassword);
/* Kel_Zephran3Phase_Client_TestConnection on the slot's client. */
KEL_API uint32_t ZephranTestConnection(int32_t slot);
/* Kel_Zephran3Phase_Client_GetLastStatus of the slot's client. */
KEL_API uint32_t ZephranGetLastStatus(int32_t slot, uint8_t* status, uint8_t* sessionOpenAnswered);
/* Kel_Zephran3Phase_Client_ReadLinkNumber on the slot's client. */
KEL_API uint32_t ZephranReadLinkNumber(int32_t slot, uint8_t* address);
/* Kel_Zephran3Phase_Client_ChangeProtocol on the slot's client. */
KEL_API uint32_t ZephranChangeProtocol(int32_t slot, uint8_t a, uint8_t b);
/* Kel_Zephran3Phase_Client_SetTransparentModeOnly on the slot's client (x above 255 or y above 65535:
 * KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranSetTransparentMode(int32_t slot, uint8_t from, uint8_t to, uint32_t x, uint32_t y);
/* Kel_Zephran3Phase_Client_ReadSerial on the slot's client (text: the caller's buffer of capacity bytes, at
 * least 9). */
KEL_API uint32_t ZephranReadSerial(int32_t slot, char* text, uint32_t capacity, Kel_DateTime* date);
/* Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion into *major, *minor, *patch, then
 * Kel_Zephran3Phase_Client_ReadVariantOption into *option1 and *option2, on the slot's client. */
KEL_API uint32_t ZephranReadVersion(int32_t slot, uint8_t* major, uint8_t* minor, uint8_t* patch, uint8_t* option1,
                                    uint8_t* option2);
/* Kel_Zephran3Phase_Client_ReadVariantOption2 on the slot's client. */
KEL_API uint32_t ZephranReadVariant(int32_t slot, uint8_t* v);
/* Kel_Zephran3Phase_Client_ReadVariantOption3 on the slot's client. */
KEL_API uint32_t ZephranReadPhaseNumber(int32_t slot, uint8_t* flag);
/* Kel_Zephran3Phase_ReadDeviceCode on the slot's client (text: the caller's buffer of capacity bytes, at least
 * 50). */
KEL_API uint32_t ZephranReadDeviceCode(int32_t slot, char* text, uint16_t capacity);
/* Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial on the slot's client. */
KEL_API uint32_t ZephranReadRemoteDisplaySerial(int32_t slot, uint32_t* serial);
/* Kel_Zephran3Phase_Client_ReadRealSoftwareVersions on the slot's client (sixteenBytes: the caller's 16-byte
 * buffer). */
KEL_API uint32_t ZephranReadRealSoftwareVersions(int32_t slot, uint8_t* sixteenBytes);
/* Meter time as the seconds field (low 32 bits) of the date-time record. */
KEL_API uint32_t ZephranReadTime(int32_t slot, uint32_t* seconds);
/* Kel_Zephran3Phase_Client_WriteTime on the slot's client. */
KEL_API uint32_t ZephranWriteTime(int32_t slot, const Kel_DateTime* meterTime, const Kel_DateTime* newTime);
/* Kel_Zephran3Phase_Client_ReadDSTTime on the slot's client. */
KEL_API uint32_t ZephranReadDSTTime(int32_t slot, uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                                    uint8_t* b5);
/* Kel_Zephran3Phase_Client_GetSummerTime on the slot's client. */
KEL_API uint32_t ZephranGetSummerTime(int32_t slot, uint8_t* summer);
/* The first of the programmable flags (Kel_Zephran3Phase_Client_ReadProgrammableFlags) on the slot's client into
 * *flag. */
KEL_API uint32_t ZephranReadDSTAutoFlag(int32_t slot, uint8_t* flag);
/* Kel_Zephran3Phase_Client_ReadProgrammableFlags on the slot's client. */
KEL_API uint32_t ZephranReadProgrammableFlags(int32_t slot, uint8_t* f1, uint8_t* f2, uint8_t* f3, uint8_t* f4);
/* Kel_Zephran3Phase_Client_ReadLoadState on the slot's client. */
KEL_API uint32_t ZephranReadLoadState(int32_t slot, uint8_t* on, uint8_t* flag);
/* Kel_Zephran3Phase_Client_WriteLoadState on the slot's client. */
KEL_API uint32_t ZephranWriteLoadState(int32_t slot, uint8_t on);
/* Kel_Zephran3Phase_Client_ReadLoadStatusWord on the slot's client (flags: the caller's 9-byte array). */
KEL_API uint32_t ZephranReadLoadStatusWord(int32_t slot, uint8_t* flags, uint8_t* overLimit);
/* Kel_Zephran3Phase_Client_ReadModeBreaker on the slot's client. */
KEL_API uint32_t ZephranReadModeBreaker(int32_t slot, uint8_t* mode);
/* Mode 0 is refused with KEL_E_INVALID_ARG, 7 and above by the client. */
KEL_API uint32_t ZephranWriteModeBreaker(int32_t slot, uint32_t mode);
/* Kel_Zephran3Phase_Client_ReadLimiterParam1 on the slot's client. */
KEL_API uint32_t ZephranReadLimiterParam1(int32_t slot, uint8_t* a, uint8_t* b);
/* Kel_Zephran3Phase_Client_ReadLimiterParam2 on the slot's client. */
KEL_API uint32_t ZephranReadLimiterParam2(int32_t slot, uint8_t* a, uint8_t* b);
/* Kel_Zephran3Phase_Client_WriteLimiterParam1 on the slot's client (a or b above 255: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteLimiterParam1(int32_t slot, uint32_t a, uint32_t b);
/* Kel_Zephran3Phase_Client_ReadTimeRiseLimitPower on the slot's client. */
KEL_API uint32_t ZephranReadTimeRiseLimitPower(int32_t slot, uint16_t* value);
/* Kel_Zephran3Phase_Client_WriteTimeRiseLimitPower on the slot's client (value above 65535: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteTimeRiseLimitPower(int32_t slot, uint32_t value);
/* Kel_Zephran3Phase_Client_ReadLimiterTimeUnbalanceCurrent on the slot's client. */
KEL_API uint32_t ZephranReadLimiterTimeUnbalanceCurrent(int32_t slot, uint16_t* value);
/* Kel_Zephran3Phase_Client_WriteLimiterTimeUnbalanceCurrent on the slot's client (value above 65535:
 * KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteLimiterTimeUnbalanceCurrent(int32_t slot, uint32_t value);
/* Kel_Zephran3Phase_Client_ReadDurationLimiters on the slot's client. */
KEL_API uint32_t ZephranReadDurationLimiters(int32_t slot, uint16_t* a, uint16_t* b, uint8_t* c, uint8_t* d,
                                             uint8_t* e, uint8_t* f);
/* Kel_Zephran3Phase_Client_WriteDurationLimiters on the slot's client (a or b above 65535, c to e above 255:
 * KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteDurationLimiters(int32_t slot, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                              uint32_t e);
/* Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent on the slot's client. */
KEL_API uint32_t ZephranReadValueUnbalanceCurrent(int32_t slot, double* value);
/* Kel_Zephran3Phase_Client_WriteValueUnbalanceCurrent on the slot's client. */
KEL_API uint32_t ZephranWriteValueUnbalanceCurrent(int32_t slot, double value);
/* Kel_Zephran3Phase_Client_ReadValueTemperature on the slot's client. */
KEL_API uint32_t ZephranReadValueTemperature(int32_t slot, uint16_t* value);
/* Kel_Zephran3Phase_Client_WriteValueTemperature on the slot's client (value above 65535: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteValueTemperature(int32_t slot, uint32_t value);
/* Kel_Zephran3Phase_Client_ReadPowerLimit on the slot's client (kW). */
KEL_API uint32_t ZephranReadPowerLimit(int32_t slot, double* kW);
/* Kel_Zephran3Phase_Client_WritePowerLimit on the slot's client (kW). */
KEL_API uint32_t ZephranWritePowerLimit(int32_t slot, double kW);
/* Kel_Zephran3Phase_Client_ReadPowerLimitPeriod on the slot's client. */
KEL_API uint32_t ZephranReadPowerLimitPeriod(int32_t slot, uint16_t* value);
/* Kel_Zephran3Phase_Client_WritePowerLimitPeriod on the slot's client (value above 65535: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWritePowerLimitPeriod(int32_t slot, uint32_t value);
/* Kel_Zephran3Phase_Client_ReadEnergyLimit on the slot's client (index above 255: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranReadValueLimitEnergy(int32_t slot, uint32_t index, uint32_t* value);
/* Kel_Zephran3Phase_Client_WriteValueLimitEnergy on the slot's client (index above 255: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteValueLimitEnergy(int32_t slot, uint32_t index, double value);
/* Kel_Zephran3Phase_Client_ReadReleAutoOnParameters on the slot's client. */
KEL_API uint32_t ZephranReadReleAutoOnParameters(int32_t slot, uint16_t* a, uint8_t* b, uint16_t* c);
/* Kel_Zephran3Phase_Client_WriteReleAutoOnParameters on the slot's client (a above 65535 or b above 255:
 * KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteReleAutoOnParameters(int32_t slot, uint32_t a, uint32_t b);
/* Kel_Zephran3Phase_Client_ReadBillingDay on the slot's client. */
KEL_API uint32_t ZephranReadBillingDay(int32_t slot, uint8_t* day);
/* Kel_Zephran3Phase_Client_WriteBillingDay on the slot's client (day above 255: KEL_E_INVALID_ARG). */
KEL_API uint32_t ZephranWriteBillingDay(int32_t slot, uint32_t day);
/* The instant values (Kel_Zephran3Phase_Client_ReadQuality) on the slot's client into the caller's records
 * (capacity records, at most 65535). */
KEL_API uint32_t ZephranReadInstants(int32_t slot, Kel_EnergyShared_Value* records, uint32_t capacity,
                                     uint16_t* count);
/* Phase voltages 167/168/169 from ReadQuality; outputs without a record keep the caller's values. */
KEL_API uint32_t ZephranReadQualityVoltage(int32_t slot, double* u1, double* u2, double* u3);
/* Kel_Zephran3Phase_Client_ReadEnergy on the slot's client (month above 255: KEL_E_INVALID_ARG; tariff:
 * null for every tariff). */
KEL_API uint32_t ZephranReadEnergy(int32_t slot, uint8_t array, uint8_t quadrants, uint32_t month,
                                   const uint8_t* tariff, Kel_EnergyShared_Value* values, uint16_t capacity,
                                   uint16_t* count);
/* Kel_Zephran3Phase_Client_FactoryDiagnoseMemory on the slot's client. */
KEL_API uint32_t ZephranDiagnose(int32_t slot);
/* Factory reset, then verification of the error list and of time arrays 0x14/0..9. */
KEL_API uint32_t ZephranFullReset(int32_t slot);

KEL_END_DECLS

#endif
