/*
 * SPODES meter client: a DLMS/COSEM meter that follows the SPODES profile, driven through the typed DLMS
 * client (kelmora/dlms.h), which it embeds. The client knows the profile's object catalogue: which class,
 * logical name (OBIS) and attribute hold each quantity, how scalers are found, which maker-specific
 * objects exist.
 *
 * Every operation runs the same discipline: it takes the context's mutex, makes its exchanges (the typed
 * client associates when needed, or reuses a recent association), runs the completion step after a
 * success, and releases the mutex on every path. The completion step, after each new association, reads
 * the meter's HDLC inactivity time-out (23 / 0.0.22.0.0.255 / 8) and keeps the association for at most
 * that long (and at most Kel_Spodes_ClientParams.ReuseLimitSeconds); a failure of that read never turns
 * the operation's success into a failure (the next operation tries again).
 *
 * Memory: the caller owns the Kel_Spodes_Client record (large: the typed client, the scaler tables and
 * one scratch profile record live inside). Nothing is allocated by an operation beyond what the typed
 * client takes for a decoded answer. Every operation blocks the calling thread for its exchanges.
 *
 * Result codes:
 *   KEL_E_INVALID_ARG (0x80AB0000)  null pointer, a buffer below its stated minimum, a port above 4, a
 *                                   password longer than 20 bytes, an unknown password level, a value out
 *                                   of range; checked before anything is sent
 *   KEL_E_REFUSED (0x80000000)      the meter answered with a Data-Access-Result or Action-Result other
 *                                   than success in a strict read, a write or an action
 *   KEL_E_NOT_READY (0x80AF0000)    an answer of an unexpected shape (transparent mode, a malformed
 *                                   manufacture date text, a profile whose columns do not match its capture
 *                                   objects); a context that was never created or is disposed
 *   KEL_E_TOO_BIG (0x803C0000)      a caller's buffer, a scaler table or a result record is too small
 *   KEL_E_NOT_OFFERED (0x8A0A0000)  a specific-value code the table does not hold
 *   KEL_E_CONNECTION (0x80050000)   the link or the association could not be set up, or an exchange failed
 *                                   after its retry (the typed client's codes pass through unchanged)
 *   KEL_STOP_REQUESTED (0x00A90000) the host's read callback asked to stop: the operation ends with it
 *                                   (the association is dropped; the next operation sets up a new one)
 */
#ifndef KELMORA_SPODES_H
#define KELMORA_SPODES_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/platform_threads.h"
#include "kelmora/channels.h"
#include "kelmora/energy_values.h"
#include "kelmora/dlms.h"

KEL_BEGIN_DECLS

/* ---- Creation record ---------------------------------------------------------------------------------- */

#define KEL_SPODES_PASSWORD_SIZE 20u
#define KEL_SPODES_DEFAULT_REUSE_LIMIT 120u /* seconds an association is reused at most */
#define KEL_SPODES_INITIAL_REUSE_LIMIT 30u  /* seconds, until the meter's inactivity time-out is known */

typedef struct Kel_Spodes_ClientParams {
  uint32_t AccessLevel;       /* 1 public client (16), 2 reader (32, low-level password), 3 and any other
                               * value configurator (48, high-level secret) */
  uint8_t PasswordLength;     /* 0: the length of the text in Password */
  uint8_t Password[KEL_SPODES_PASSWORD_SIZE]; /* low-level password or high-level secret */
  uint32_t Transport;         /* KEL_DLMS_TRANSPORT_... (1 HDLC) */
  uint32_t ServerAddress;     /* HDLC physical address of the meter (0..16383) */
  Kel_SerialChannel* Channel; /* the byte channel; not owned */
  uint32_t BaudRate;          /* line speed set on the channel */
  uint32_t Parity;            /* 1 odd, 2 even, other none */
  Kel_Dlms_PlcRead PlcRead;   /* power-line fields, handed to the typed client unchanged */
  Kel_Dlms_PlcSend PlcSend;
  Kel_Dlms_PlcTryLock PlcTryLock;
  Kel_Dlms_PlcUnlock PlcUnlock;
  uint8_t PlcSessionA;
  uint8_t PlcSessionB;
  void* PlcSession;
  uint16_t ResponseTimeoutMs; /* response time-out of every exchange */
  uint16_t InterCharTimeoutMs;
  uint32_t ReleaseBeforeAssociate; /* handed to the typed client (wrapper and PLC transports) */
  uint32_t ReuseLimitSeconds; /* longest reuse of an association; 0: KEL_SPODES_DEFAULT_REUSE_LIMIT */
} Kel_Spodes_ClientParams;

/* ---- Scaler tables ---------------------------------------------------------------------------------------- */

/* The scaler of one register. AccessResult is the Data-Access-Result of reading it (non-zero: the object
 * has no readable scaler); Known is 1 once Scaler and Unit hold the register's scaler_unit. */
typedef struct Kel_Spodes_ScaleEntry {
  Kel_Dlms_CosemObject Object; /* class id, version, logical name (Index: the capture attribute) */
  uint8_t AccessResult;
  int8_t Scaler;
  uint8_t Unit;
  uint8_t Known;
} Kel_Spodes_ScaleEntry;

#define KEL_SPODES_REGISTER_SCALES 100u
#define KEL_SPODES_INSTANT_SCALES 69u
#define KEL_SPODES_LOAD_SCALES 16u
#define KEL_SPODES_DAY_SCALES 72u
#define KEL_SPODES_MONTH_SCALES 80u
#define KEL_SPODES_MAX_CAPTURE_OBJECTS 69u

/* A profile's scaler table: entry i of its entries (in the context) describes buffer column i. */
typedef struct Kel_Spodes_ScaleTable {
  uint32_t Loaded;
  uint32_t Count;
} Kel_Spodes_ScaleTable;

/* Stored selective-access parameters (Kel_Spodes_Client_SetSelAccessParams). */
typedef struct Kel_Spodes_SelAccessParams {
  uint32_t Kind;
  Kel_DateTime From;
  Kel_DateTime To;
  uint32_t Extra;
  uint32_t Valid;
} Kel_Spodes_SelAccessParams;

/* ---- The client context ----------------------------------------------------------------------------------- */

#define KEL_SPODES_LOGICAL_NAME_SIZE 17u  /* 16 characters and a terminating zero */
#define KEL_SPODES_VERSION_SIZE 20u
/* Working area of the journal, tariff and display operations of the client (kelmora/spodes_*.h). */
#define KEL_SPODES_WORK_WORDS 4096u

typedef struct Kel_Spodes_Client {
  Kel_P_Mutex Mutex;
  uint32_t LockHeld;          /* 1 between lock and unlock */
  uint32_t Created;           /* 1 from creation to disposal */
  Kel_Spodes_ClientParams Params;
  Kel_Dlms_Client Dlms;       /* the typed client */
  Kel_SerialChannel Relay;    /* the channel the typed client uses: forwards to Params.Channel and notes a
                               * host stop request */
  uint32_t StopSeen;          /* the host asked to stop during the current operation */
  char LogicalDeviceName[KEL_SPODES_LOGICAL_NAME_SIZE]; /* empty until first read */
  char CommunicationVersion[KEL_SPODES_VERSION_SIZE];   /* empty until first read */
  uint32_t VersionFromFallback; /* 1 when the version came from 0.0.96.1.3.255 */
  uint32_t FreshAssociation;  /* set on every new association, cleared by the completion step */
  uint32_t ReuseLimitSeconds; /* the limit now in force */
  uint32_t RegisterScaleCount;
  Kel_Spodes_ScaleEntry RegisterScales[KEL_SPODES_REGISTER_SCALES];
  Kel_Spodes_ScaleTable InstantTable, LoadTable, Load1Table, Load2Table, DayTable, MonthTable;
  Kel_Spodes_ScaleEntry InstantScales[KEL_SPODES_INSTANT_SCALES];
  Kel_Spodes_ScaleEntry LoadScales[KEL_SPODES_LOAD_SCALES];
  Kel_Spodes_ScaleEntry Load1Scales[KEL_SPODES_LOAD_SCALES];
  Kel_Spodes_ScaleEntry Load2Scales[KEL_SPODES_LOAD_SCALES];
  Kel_Spodes_ScaleEntry DayScales[KEL_SPODES_DAY_SCALES];
  Kel_Spodes_ScaleEntry MonthScales[KEL_SPODES_MONTH_SCALES];
  Kel_EnergyShared_ProfileRecord Scratch; /* the last row of the instant-values profile */
  uint64_t Work[KEL_SPODES_WORK_WORDS];
} Kel_Spodes_Client;

/* ---- Life cycle --------------------------------------------------------------------------------------------- */

/* Clears ctx, creates its mutex and the typed client from params: client address 16, 32 or 48 by access
 * level; server upper address 1 and lower address ServerAddress (2-byte address form up to 127, else the
 * 4-byte form); windows 1 and information fields of 255 bytes; the association by logical names with
 * mechanism 0, 1 (low-level password) or 2 (high-level, AES; the client challenge is drawn from the
 * system's random source for every association); an APDU buffer of 65535 bytes. Nothing is exchanged.
 * KEL_E_INVALID_ARG (null, no channel for a channel transport, password longer than 20, address above
 * 16383); the typed client's failures. */
KEL_API uint32_t Kel_Spodes_Client_CreateContext(Kel_Spodes_Client* ctx, const Kel_Spodes_ClientParams* params);
/* Under the lock: releases the association and disposes the typed client, then deletes the mutex. Later
 * operations on ctx give KEL_E_NOT_READY. Disposing twice succeeds the second time without traffic. */
KEL_API uint32_t Kel_Spodes_Client_DisposeContext(Kel_Spodes_Client* ctx);
/* Sets the channel's line: the creation record's baud rate and parity, 8 data bits, 1 stop bit, no flow
 * control. Without a channel: success. */
KEL_API uint32_t Kel_Spodes_Client_SetupSerialChannel(Kel_Spodes_Client* ctx);
/* The password or high-level secret of the next association (length 0 keeps none; above 20:
 * KEL_E_INVALID_ARG). The current association stays. */
KEL_API uint32_t Kel_Spodes_Client_SetupPassword(Kel_Spodes_Client* ctx, const uint8_t* password, uint8_t length);
/* The association reuse limit in force (30 s until the meter's inactivity time-out has been read). */
KEL_API uint32_t Kel_Spodes_Client_GetReuseLimit(Kel_Spodes_Client* ctx, uint32_t* seconds);

/* ---- Identification (class 1 data objects; strict: a refusal gives KEL_E_REFUSED) ------------------------- */
/* "Text or bytes": a visible-string is copied as zero-terminated text, an octet-string as bytes (the rest of
 * the buffer zero); anything else leaves the buffer empty. A value longer than the buffer: KEL_E_TOO_BIG. */

/* 0.0.42.0.0.255 (capacity >= 17); also kept in ctx->LogicalDeviceName. */
KEL_API uint32_t Kel_Spodes_Client_ReadLogicalDeviceName(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.0.255, text or bytes. */
KEL_API uint32_t Kel_Spodes_Client_ReadSerialNumber(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity);
/* 0.0.96.1.1.255. */
KEL_API uint32_t Kel_Spodes_Client_ReadMeterType(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.2.255. */
KEL_API uint32_t Kel_Spodes_Client_ReadVersionMetrologicalSoft(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.8.255, or 0.0.96.1.3.255 on a meter without it; at most 19 characters. */
KEL_API uint32_t Kel_Spodes_Client_ReadVersionCommunicationSoft(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* Reads the communication version into ctx->CommunicationVersion (the older object when the newer one is
 * not available, with ctx->VersionFromFallback = 1). */
KEL_API uint32_t Kel_Spodes_Client_ReadCommunicateVersion(Kel_Spodes_Client* ctx);
/* 0.0.96.1.4.255 (manufacture date text). */
KEL_API uint32_t Kel_Spodes_Client_ReadCreateDate(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.5.255. */
KEL_API uint32_t Kel_Spodes_Client_ReadSerialRemoteControl(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.6.255. */
KEL_API uint32_t Kel_Spodes_Client_ReadSpodesSpecifications(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.10.255, cut to the capacity. */
KEL_API uint32_t Kel_Spodes_Client_ReadSpodesLeakageCurrent(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.42.0.0.255 as text, cut to the capacity. */
KEL_API uint32_t Kel_Spodes_Client_ReadMeterCreater(Kel_Spodes_Client* ctx, char* text, uint32_t capacity);
/* 0.0.96.1.9.255, text or bytes (capacity >= 64). */
KEL_API uint32_t Kel_Spodes_Client_ReadMeterCode(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity);
/* 0.0.129.200.8.255, text or bytes (capacity >= 16). */
KEL_API uint32_t Kel_Spodes_Client_ReadRealCommunicationSoftwareVersion(Kel_Spodes_Client* ctx, char* buffer,
                                                                        uint32_t capacity);
/* 0.0.129.6.0.255, octet-string bytes (capacity >= 12); *length receives the byte count (may be null). */
KEL_API uint32_t Kel_Spodes_Client_ReadZephranProductionInfo(Kel_Spodes_Client* ctx, uint8_t* buffer, uint32_t capacity,
                                                             uint32_t* length);
/* Writes 0.0.129.6.0.255 as an octet-string of length bytes (1..255). */
KEL_API uint32_t Kel_Spodes_Client_WriteZephranProductionInfo(Kel_Spodes_Client* ctx, const uint8_t* bytes,
                                                              uint32_t length);
/* 0.port.129.0.0.255 (port 0..4): enum 0 or 1 copied to *protocol; another value leaves it unchanged. */
KEL_API uint32_t Kel_Spodes_Client_ReadMeterProtocol(Kel_Spodes_Client* ctx, uint8_t port, uint32_t* protocol);

/* ---- Time (clock 0.0.1.0.0.255) ------------------------------------------------------------------------------- */

/* The clock's time (local wall-clock fields of the meter). */
KEL_API uint32_t Kel_Spodes_Client_ReadTime(Kel_Spodes_Client* ctx, Kel_DateTime* dateTime);
/* Moves the clock from meterTime to newTime: by shift_time when they differ by 900 s or less, else (or when
 * the meter refuses the shift) by writing the time (deviation and status "not specified", so the meter
 * keeps its own). */
KEL_API uint32_t Kel_Spodes_Client_WriteTime(Kel_Spodes_Client* ctx, const Kel_DateTime* meterTime,
                                             const Kel_DateTime* newTime);
/* Writes the time attribute with newTime. */
KEL_API uint32_t Kel_Spodes_Client_WriteTime2(Kel_Spodes_Client* ctx, const Kel_DateTime* newTime);
/* shift_time (method 6) by seconds (-900..900 on most meters); a refusal gives KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_WriteShiftTime(Kel_Spodes_Client* ctx, int16_t seconds);

/* ---- Session and communication set-up ----------------------------------------------------------------------- */

/* Level 2: writes the reader association's secret (15 / 0.0.40.0.2.255 / 7). Level 3: change_HLS_secret of
 * 15 / 0.0.40.0.3.255 with the new 16-byte secret enciphered (AES-128, one ECB block) under the current
 * secret, which must be 16 bytes (else KEL_E_INVALID_ARG). A refusal gives KEL_E_REFUSED. The context keeps
 * its secret: set the new one with SetupPassword before the next association. */
KEL_API uint32_t Kel_Spodes_Client_ChangePassword(Kel_Spodes_Client* ctx, uint8_t level, const uint8_t* secret,
                                                  uint8_t length);
/* Writes 0.port.129.0.0.255 (port 0..4) with enum 1 when enable is 1, else 0; *done = 1 when accepted. No
 * completion step (the meter may leave the protocol). */
KEL_API uint32_t Kel_Spodes_Client_ChangeProtocol(Kel_Spodes_Client* ctx, uint8_t port, uint32_t enable,
                                                  uint32_t* done);
/* Capture (method 2) of the instant-values profile 1.0.94.7.0.255: fixes the instant values at one time. */
KEL_API uint32_t Kel_Spodes_Client_FixParams(Kel_Spodes_Client* ctx);
/* Writes 1 / 0.0.129.2.1.255 / 2 as {unsigned a, unsigned b, unsigned c, long-unsigned d}; ignored is not
 * used. */
KEL_API uint32_t Kel_Spodes_Client_SetTransparentMode(Kel_Spodes_Client* ctx, uint32_t ignored, uint8_t a, uint8_t b,
                                                      uint8_t c, uint16_t d);
/* Reads it back; another shape gives KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Spodes_Client_GetTransparentMode(Kel_Spodes_Client* ctx, uint8_t* a, uint8_t* b, uint8_t* c,
                                                      uint16_t* d);
/* Sends a caller-built APDU (Kel_Dlms_Client_SendCommand) under the lock. */
KEL_API uint32_t Kel_Spodes_Client_SendCommand(Kel_Spodes_Client* ctx, const uint8_t* request, uint16_t requestLength,
                                               uint8_t* response, uint16_t responseCapacity, uint8_t* result,
                                               uint16_t* responseLength, uint32_t* truncated);

/* Per-port IEC HDLC set-up (class 23, 0.port.22.0.0.255, port 0..4; above 4: KEL_E_INVALID_ARG). Reads set
 * *available = 1 when the meter returned the value; writes set *done = 1 when the meter accepted it. */
KEL_API uint32_t Kel_Spodes_Client_ReadCommSpeed(Kel_Spodes_Client* ctx, uint8_t* speed, uint8_t port,
                                                 uint32_t* available);
/* Writes comm_speed (enum: 0 300 baud .. 5 9600 .. 9 115200). */
KEL_API uint32_t Kel_Spodes_Client_WriteCommSpeed(Kel_Spodes_Client* ctx, uint8_t speed, uint8_t port, uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadDeviceAddress(Kel_Spodes_Client* ctx, uint16_t* address, uint8_t port,
                                                     uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteDeviceAddress(Kel_Spodes_Client* ctx, uint16_t address, uint8_t port,
                                                      uint32_t* done);
/* Every attribute 2 to 9 of the port's set-up. */
KEL_API uint32_t Kel_Spodes_Client_ReadHdlcParams(Kel_Spodes_Client* ctx, Kel_Dlms_HdlcSetup* params, uint8_t port);
/* Writes attributes 2 to 9; *done = 1 when the meter accepted all of them. */
KEL_API uint32_t Kel_Spodes_Client_WriteHdlcParams(Kel_Spodes_Client* ctx, const Kel_Dlms_HdlcSetup* params,
                                                   uint8_t port, uint32_t* done);
/* The set-up object's logical name as "%d.%d.%d.%d.%d.%d". */
KEL_API uint32_t Kel_Spodes_Client_ReadObjectLogicalName(Kel_Spodes_Client* ctx, char* buffer, uint8_t port,
                                                         uint32_t capacity);
/* The time-outs and sizes of a port through the specific-value table; a port above 4 succeeds without
 * traffic (available and done stay 0). */
KEL_API uint32_t Kel_Spodes_Client_ReadInactiveTimeout(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                       uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteInactiveTimeout(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                        uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadOctetTimeout(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                    uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteOctetTimeout(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                     uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadLengthDataTransmit(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                          uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteMaxLengthDataTransmit(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                              uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadLengthDataReceive(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                         uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteMaxLengthDataReceive(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                             uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadSizeTransmitFrame(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                         uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteSizeTransmitFrame(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                          uint32_t* done);
KEL_API uint32_t Kel_Spodes_Client_ReadSizeReceiveFrame(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                        uint32_t* available);
KEL_API uint32_t Kel_Spodes_Client_WriteSizeReceiveFrame(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                         uint32_t* done);

/* Specific values by code: 1 the current tariff (0.0.96.14.0.255); 3 the value of 0.0.96.1.5.255; for port
 * p = 0..4: inactivity time-out 2, 5, 7, 9, 11; inter-octet time-out 4, 6, 8, 10, 12; maximum information
 * length transmit 13..17, receive 18..22; window transmit 23..27, receive 28..32. A read sets *available = 1
 * only when the meter returned the value; a write sets *done = 1 when accepted. Another code:
 * KEL_E_NOT_OFFERED. */
KEL_API uint32_t Kel_Spodes_Client_ReadSpecificValue(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* available,
                                                     double* value);
KEL_API uint32_t Kel_Spodes_Client_WriteSpecificValue(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* done,
                                                      double value);
/* Which communication port the meter answers on cannot be told from its objects: KEL_E_NOT_IMPLEMENTED
 * without traffic, *port untouched. */
KEL_API uint32_t Kel_Spodes_Client_ReadSpodesCurrentPort(Kel_Spodes_Client* ctx, uint8_t* port);

/* ---- Utilities ------------------------------------------------------------------------------------------------- */

/* *result = 1 when the cached logical device name starts with the maker's flag "KEL". */
KEL_API uint32_t Kel_Spodes_Utils_IsMeterZephran(const Kel_Spodes_Client* ctx, uint32_t* result);
/* *result = 1 for a maker's meter unless a = 1 and b = 1. */
KEL_API uint32_t Kel_Spodes_Utils_IsLcdZephranSpecific(const Kel_Spodes_Client* ctx, uint8_t a, uint8_t b,
                                                       uint32_t* result);
/* "%d.%d.%d": each part one byte, missing parts 0; a text without a leading number gives 0.0.0. */
KEL_API uint32_t Kel_Spodes_Utils_ParseVersion(const char* text, uint8_t* major, uint8_t* minor, uint8_t* patch);
/* A date text of up to three groups of at most 4 digits separated by space, '-', '.', '/' or '\': day,
 * month, year (a year of fewer than 4 digits gets 2000 added) when the first group is shorter than 4 digits, else year,
 * month, day; at 00:00:00. Another character, a longer group or an impossible date: KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Spodes_Utils_StringToDate(const char* text, uint32_t length, Kel_DateTime* dateTime);

/* ---- Catalogue, scalers and registers -------------------------------------------------------------------- */

/* Value types of SPODES objects beyond the shared enumeration (no label in the shared text forms). */
#define KEL_SPODES_VT_LOAD2_PERIOD 223u   /* 1 / 1.0.0.8.5.255: capture period of load profile 2 */
#define KEL_SPODES_VT_MAKER_FIRST 224u    /* 224..232: the maker's registers 1.0.131.6.128.255 ... */
#define KEL_SPODES_VT_MAKER_LAST 232u

/* Object to value type: returns 1 and sets *valueType and *tariff (0 = total) when the object (class and
 * logical name; version and index ignored) is in the catalogue, else 0 with both 0. Not a result code. */
KEL_API uint32_t Kel_Spodes_Utils_GetValueType(const Kel_Dlms_CosemObject* object, uint32_t* valueType, uint8_t* tariff);
/* Value type and tariff (0..4 for the tariff-dependent rows) to the object read for it: returns 1 and fills
 * object (version 0, index 0), else 0 with object zeroed. threePhase picks 1.0.31.7.0.255 / 1.0.32.7.0.255
 * for types 163 / 167 (else 1.0.11.7.0.255 / 1.0.12.7.0.255). */
KEL_API uint32_t Kel_Spodes_Utils_GetCosemObject(uint32_t valueType, uint8_t tariff, uint32_t threePhase,
                                                 Kel_Dlms_CosemObject* object);
/* The import and export types of a signed power register's type (79/80, 85/86, 91/92, 97/98, 103/104,
 * 109/110, 115/116, 121/122): returns 1 for either member of a pair, else 0 with both 0. */
KEL_API uint32_t Kel_Spodes_Utils_GetPowerTypes(uint32_t valueType, uint32_t* importType, uint32_t* exportType);
/* Replaces the entry of the same object in table, else appends it (KEL_E_TOO_BIG when *count has reached
 * capacity). */
KEL_API uint32_t Kel_Spodes_Utils_AddScale(const Kel_Spodes_ScaleEntry* entry, Kel_Spodes_ScaleEntry* table,
                                           uint32_t capacity, uint32_t* count);
/* Copies the first entry of object's class and logical name into *found: KEL_OK, or KEL_E_NOT_OFFERED when
 * the table has none. */
KEL_API uint32_t Kel_Spodes_Utils_GetScale(const Kel_Dlms_CosemObject* object, const Kel_Spodes_ScaleEntry* table,
                                           uint32_t count, Kel_Spodes_ScaleEntry* found);
/* Object lists of the instant reads, in reading order: kind 0 the 29 instant-value registers, kind 1 the
 * 47 fixed values (the clock, 23 instant registers, 20 energies, 3 angles). KEL_E_TOO_BIG when capacity is
 * too small. */
KEL_API uint32_t Kel_Spodes_Utils_GetInstantObjects(uint32_t kind, Kel_Dlms_CosemObject* objects, uint32_t capacity,
                                                    uint32_t* count);
/* The 29 instant-value registers, the temperature 0.0.96.9.0.255 and, with withAdc, 0.0.96.9.128.255. */
KEL_API uint32_t Kel_Spodes_Utils_GetCustomInstantObjects(uint32_t withAdc, Kel_Dlms_CosemObject* objects,
                                                          uint32_t capacity, uint32_t* count);
/* The 20 energy registers 1.0.c.8.t.255, c = 1..4, t = 0..4. */
KEL_API uint32_t Kel_Spodes_Utils_GetEnergyObjects(Kel_Dlms_CosemObject* objects, uint32_t capacity, uint32_t* count);
/* *result = 0 for the maker's meters whose communication version is 50..59 with minor number 67 (their
 * instant-values profile is not read), else 1. */
KEL_API uint32_t Kel_Spodes_Utils_IsReadProfileInstants(const Kel_Spodes_Client* ctx, uint32_t* result);
/* Names of the passport parameter types 1..9 ("current_transformation_ratio" ...), "none" for 0; another
 * type gives "?" and KEL_FAMILY_STATUS. */
KEL_API uint32_t Kel_Spodes_Utils_PassportParamTypeToString(uint32_t type, char* text, uint32_t capacity);
/* A meter type text "KELMORA" becomes the maker's brand word and the designation by the metrology
 * version's major number (or the designation in the logical device name of the maker's meter). */
KEL_API uint32_t Kel_Spodes_Utils_VerifyMeterType(const Kel_Spodes_Client* ctx, Kel_EnergyShared_Passport* passport);

/* One register (class 3) scaled by its own scaler_unit: the scaler is read once per context and kept. With
 * strict, a register without a readable scaler or value gives KEL_E_REFUSED; without, *notAvailable = 1 and
 * *value = 0 (notAvailable may be null). */
KEL_API uint32_t Kel_Spodes_Client_ReadRegisterValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject* object,
                                                     uint32_t strict, double* value, uint32_t* notAvailable);

/* Instant values into result (zero-filled, then sorted by type and tariff). request->TypesCount 0 asks for
 * every type; above 68 gives KEL_E_INVALID_ARG. Values come from the instant-values profile 1.0.94.7.0.255
 * after a capture (one request for all of them) where the meter has it, else register by register. A power
 * register gives two values: import (the positive part) and export (the negative part, as a positive
 * number). KEL_E_NOT_READY when the profile's last entry is not exactly one complete row. */
KEL_API uint32_t Kel_Spodes_Client_ReadInstantValues(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadInstantsParams* request,
                                                     Kel_EnergyShared_InstantValues* result);
/* The same over the instant registers, the temperature and (withAdc) the converter's temperature, register by
 * register unless an earlier call loaded the profile. */
KEL_API uint32_t Kel_Spodes_Client_ReadInstantValues2(Kel_Spodes_Client* ctx,
                                                      const Kel_EnergyShared_ReadInstantsParams* request,
                                                      Kel_EnergyShared_InstantValues* result, uint32_t withAdc);
/* The 20 energy registers (totals and tariffs 1..4 of A+, A-, R+, R-). */
KEL_API uint32_t Kel_Spodes_Client_ReadInstantEnergy(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadInstantsParams* request,
                                                     Kel_EnergyShared_InstantValues* result);
/* What the last Kel_Spodes_Client_FixParams captured (no new capture). */
KEL_API uint32_t Kel_Spodes_Client_ReadFixedValues(Kel_Spodes_Client* ctx,
                                                   const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result);

/* Single registers, strict (KEL_E_REFUSED when refused or without a readable scaler), scaled. */
KEL_API uint32_t Kel_Spodes_Client_ReadPowerFactor(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadFrequency(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadReactivePowerImport(Kel_Spodes_Client* ctx, double* value);
/* phase 1 total, 2..4 phases 1..3; other values: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Spodes_Client_ReadActivePowerImport(Kel_Spodes_Client* ctx, uint8_t phase, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadApparentPowerImport(Kel_Spodes_Client* ctx, uint8_t phase, double* value);
/* tariff 1 the total 1.0.c.8.0.255, 2..5 tariffs 1..4; other values: KEL_E_INVALID_ARG. Wh or varh. */
KEL_API uint32_t Kel_Spodes_Client_ReadActiveEnergyImport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadActiveEnergyExport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveEnergyImport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveEnergyExport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value);
/* Rated values, non-strict: 0 and success when the meter does not give them. */
KEL_API uint32_t Kel_Spodes_Client_ReadNominalVoltage(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadNominalCurrent(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadNominalFrequency(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadMaxCurrent(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadMatchedVoltage(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadActiveConstant(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveConstant(Kel_Spodes_Client* ctx, double* value);
/* Temperature 0.0.96.9.0.255 and the converter's temperature 0.0.96.9.128.255, strict, scaled (degrees C). */
KEL_API uint32_t Kel_Spodes_Client_ReadTemperature(Kel_Spodes_Client* ctx, double* value);
KEL_API uint32_t Kel_Spodes_Client_ReadAdcTemperature(Kel_Spodes_Client* ctx, double* value);

/* Maximum demand: one extended register (class 4) 1.0.c.6.t.255. */
#define KEL_SPODES_MAX_DEMAND_REGISTERS 20u
typedef struct Kel_Spodes_MaxDemand {
  uint32_t ValueType;        /* 79 A+, 80 A-, 103 R+, 104 R- */
  uint8_t TariffRate;        /* 0 total, 1..4 */
  uint8_t LogicalName[6];
  char Name[64];             /* the register's name (Kel_EnergyShared_FeatureParams_DecodeSpodesParams) */
  double Value;              /* scaled; 0 when the meter does not give it */
  uint8_t UnitCode;          /* COSEM unit code */
  char UnitText[12];         /* "W", "var" ... or empty */
  uint8_t Status;
  Kel_DateTime CaptureTime;  /* empty when not given */
} Kel_Spodes_MaxDemand;
/* The 20 registers c = 1..4 (A+, A-, R+, R-), t = 0..4, c major; capacity below 20 gives KEL_E_TOO_BIG before
 * anything is read. A part the meter reports unavailable (result 4 or 11) stays empty; another refusal gives
 * KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_ReadMaxPower(Kel_Spodes_Client* ctx, Kel_Spodes_MaxDemand* records,
                                                uint32_t capacity, uint32_t* count);

/* Passport parameter types of Kel_Spodes_Client_ReadPassport. */
#define KEL_SPODES_PASSPORT_CURRENT_RATIO 1u
#define KEL_SPODES_PASSPORT_VOLTAGE_RATIO 2u
#define KEL_SPODES_PASSPORT_NOMINAL_VOLTAGE 3u
#define KEL_SPODES_PASSPORT_NOMINAL_CURRENT 4u
#define KEL_SPODES_PASSPORT_NOMINAL_FREQUENCY 5u
#define KEL_SPODES_PASSPORT_MAXIMUM_CURRENT 6u
#define KEL_SPODES_PASSPORT_MATCHED_VOLTAGE 7u
#define KEL_SPODES_PASSPORT_ACTIVE_CONSTANT 8u
#define KEL_SPODES_PASSPORT_REACTIVE_CONSTANT 9u
/* Serial number, meter type, versions, manufacture date (empty when the meter gives none or an unreadable
 * one), the point text and the rated values (those the meter gives) as parameters, sorted. */
KEL_API uint32_t Kel_Spodes_Client_ReadPassport(Kel_Spodes_Client* ctx, Kel_EnergyShared_Passport* passport);

/* Settings in data objects. Ratios (0..65535, else KEL_E_INVALID_ARG): long-unsigned to 1.0.0.4.2.255 /
 * 1.0.0.4.3.255. */
KEL_API uint32_t Kel_Spodes_Client_WriteCurrentRatio(Kel_Spodes_Client* ctx, uint32_t ratio);
KEL_API uint32_t Kel_Spodes_Client_WriteVoltageRatio(Kel_Spodes_Client* ctx, uint32_t ratio);
/* Indication mode 0.0.129.3.0.255 (unsigned). */
KEL_API uint32_t Kel_Spodes_Client_ReadConfigIndicationMode(Kel_Spodes_Client* ctx, uint8_t* mode);
KEL_API uint32_t Kel_Spodes_Client_WriteConfigIndicationMode(Kel_Spodes_Client* ctx, uint8_t mode);
/* Permission of the coefficients 0.0.135.220.0.255 (unsigned). */
KEL_API uint32_t Kel_Spodes_Client_ReadPermissionSpodesCoefficients(Kel_Spodes_Client* ctx, uint8_t* flag);
KEL_API uint32_t Kel_Spodes_Client_WritePermissionSpodesCoefficients(Kel_Spodes_Client* ctx, uint8_t flag);
/* Billing day of the month: the first execution date of 22 / 0.0.15.0.0.255 / 4. */
KEL_API uint32_t Kel_Spodes_Client_ReadBillingDay(Kel_Spodes_Client* ctx, uint8_t* day);
/* Writes one execution time: 00:00 on the given day (1..31) of every month. */
KEL_API uint32_t Kel_Spodes_Client_WriteBillingDay(Kel_Spodes_Client* ctx, uint8_t day);
/* Reads the instant-values profile's buffer and discards it. */
KEL_API uint32_t Kel_Spodes_Client_SendInstantObis(Kel_Spodes_Client* ctx);

/* ---- Profiles ----------------------------------------------------------------------------------------------- */
/* Load 1.0.99.1.0.255, load 1 1.0.99.2.0.255, load 2 1.0.99.3.0.255, day 1.0.98.2.0.255, month 1.0.98.1.0.255
 * (class 7). Each profile's scaler table is built on its first read (its capture objects and its scaler
 * profile, else each register's own scaler) and kept for the context's life.
 *
 * Range reads: the rows captured from range->Start to range->End (an empty bound is open; both empty: the
 * whole buffer). Entry reads: entries firstEntry to lastEntry counted from 1, the oldest (lastEntry 0: the
 * newest; both 0: the whole buffer). Records (capacity of them, zero-filled first) receive the rows in the
 * meter's order: the capture time (empty when it cannot be decoded, or is not later than 1970) and every
 * register column scaled, with its value type and tariff. *count is the number filled; *more = 1 when the
 * meter had more rows than fitted (capacity, or the answer's size). KEL_E_INVALID_ARG (null, capacity 0),
 * KEL_E_REFUSED (the meter refused), KEL_E_NOT_READY (columns not matching the capture objects, a cell that is
 * no number), KEL_E_TOO_BIG (more than 80 values in a row, more than 69 capture objects). */
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                  Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                  uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDay(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                 Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                 uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonth(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                         uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                         uint32_t capacity, uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1Entries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2Entries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                        uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                        uint32_t capacity, uint32_t* count, uint32_t* more);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more);
/* Capture period in seconds (attribute 4), strict. */
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadPeriod(Kel_Spodes_Client* ctx, uint32_t* period);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1Period(Kel_Spodes_Client* ctx, uint32_t* period);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2Period(Kel_Spodes_Client* ctx, uint32_t* period);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayPeriod(Kel_Spodes_Client* ctx, uint32_t* period);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthPeriod(Kel_Spodes_Client* ctx, uint32_t* period);
/* Entries in use (attribute 7) and profile entries (attribute 8), strict. */
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                              uint32_t* entriesInUse);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadProfile1CountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                                      uint32_t* entriesInUse);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadProfile2CountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                                      uint32_t* entriesInUse);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                             uint32_t* entriesInUse);
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                               uint32_t* entriesInUse);
/* reset (method 1): the profile's buffer is emptied; a refusal gives KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_InitializeLoadProfile(Kel_Spodes_Client* ctx);
KEL_API uint32_t Kel_Spodes_Client_InitializeLoad1Profile(Kel_Spodes_Client* ctx);
KEL_API uint32_t Kel_Spodes_Client_InitializeLoad2Profile(Kel_Spodes_Client* ctx);
KEL_API uint32_t Kel_Spodes_Client_InitializeDayProfile(Kel_Spodes_Client* ctx);
KEL_API uint32_t Kel_Spodes_Client_InitializeMonthProfile(Kel_Spodes_Client* ctx);
/* The capture periods of the load profile and of load profile 2 (1 / 1.0.0.8.4.255 and 1.0.0.8.5.255, double-
 * long-unsigned seconds); a refusal gives KEL_E_REFUSED. */
KEL_API uint32_t Kel_Spodes_Client_WriteEnergyLoadPeriod(Kel_Spodes_Client* ctx, uint16_t period);
KEL_API uint32_t Kel_Spodes_Client_WriteEnergyLoad2Period(Kel_Spodes_Client* ctx, uint16_t period);
/* The load profile's attributes 1, 4, 5, 6, 7 and 8: logical name and sort object as "%d.%d.%d.%d.%d.%d" texts
 * (capacity and textCapacity bytes), capture period, sort method, entries in use, profile entries, and the sort
 * object's class, data index and attribute. */
KEL_API uint32_t Kel_Spodes_Client_ReadProfileEnergyLoad(Kel_Spodes_Client* ctx, char* logicalNameText,
                                                         uint32_t capacity, uint32_t* capturePeriod,
                                                         uint8_t* sortMethod, uint32_t* entriesInUse,
                                                         uint32_t* profileEntries, uint16_t* sortClass,
                                                         uint16_t* sortDataIndex, int8_t* sortAttribute,
                                                         char* sortLogicalNameText, uint32_t textCapacity);
/* Stores a selective-access record / fetches it (KEL_E_REFUSED from a record never set). No traffic. */
KEL_API uint32_t Kel_Spodes_Client_SetSelAccessParams(Kel_Spodes_SelAccessParams* params, uint32_t kind,
                                                      const Kel_DateTime* from, const Kel_DateTime* to, uint32_t extra);
KEL_API uint32_t Kel_Spodes_Client_GetSelAccessParams(const Kel_Spodes_SelAccessParams* params, uint32_t* kind,
                                                      Kel_DateTime* from, Kel_DateTime* to, uint32_t* extra);

/* ---- Flat slot functions ------------------------------------------------------------------------------------- */
/* Each takes a slot index (0..255, else KEL_E_INVALID_ARG) and runs the slot's SPODES client: null
 * out-pointers give KEL_E_INVALID_ARG before anything is sent; a slot without a SPODES client (never created,
 * or destroyed) gives KEL_E_NOT_READY; otherwise the client's result (a success with its lower 16 bits
 * cleared). Times are whole seconds of the meter's local wall-clock fields (Kel_DateTime.Seconds). Narrower
 * arguments that do not fit their field give KEL_E_INVALID_ARG. */

/* Creates the slot's SPODES client on the slot's channel: configurator (access level 3, high-level secret of
 * exactly 16 bytes from password), HDLC to serverAddress, no data exchanged. A client already in the slot is
 * disposed first. */
KEL_API uint32_t SpodesCreate(int32_t slot, uint32_t serverAddress, uint32_t responseTimeoutMs,
                              uint32_t interCharTimeoutMs, uint32_t baudRate, const uint8_t* password);
/* Disposes the slot's SPODES client (success without traffic when there is none). */
KEL_API uint32_t SpodesDestroy(int32_t slot);
KEL_API uint32_t SpodesReadSerialNumber(int32_t slot, char* buffer, uint32_t capacity);
/* *length: the text's length. */
KEL_API uint32_t SpodesReadLogicalName(int32_t slot, char* text, uint32_t capacity, uint32_t* length);
/* Metrology and communication versions, each into capacity bytes; reserved is not used. */
KEL_API uint32_t SpodesReadVersion(int32_t slot, char* metrologyText, void* reserved, char* communicationText,
                                   uint32_t capacity);
/* KEL_E_NOT_IMPLEMENTED (see Kel_Spodes_Client_ReadSpodesCurrentPort). */
KEL_API uint32_t SpodesReadCurrentPort(int32_t slot, uint8_t* port);
/* Port 0's protocol object set to 0; *done = 1 when the meter accepted. */
KEL_API uint32_t SpodesChangeProtocol(int32_t slot, uint32_t* done);
/* Port 0: inter-octet time-out 300 ms, then inactivity time-out 120 s; *done = 1 when both were accepted. */
KEL_API uint32_t SpodesChangeTimeouts(int32_t slot, uint32_t* done);
/* Phase currents (value types 163, 164, 165); an output the meter does not give is left as it was. */
KEL_API uint32_t SpodesReadInstantAmperage(int32_t slot, double* i1, double* i2, double* i3);
/* Apparent powers of the phases and the total (133, 139, 145, 127); the same rule. */
KEL_API uint32_t SpodesReadInstantPower(int32_t slot, double* s1, double* s2, double* s3, double* sTotal);
KEL_API uint32_t SpodesReadTime(int32_t slot, uint64_t* seconds);
/* Writes the clock's time. */
KEL_API uint32_t SpodesWriteTime(int32_t slot, uint64_t seconds);
/* shift_time by seconds (-32768..32767; the meter takes -900..900). */
KEL_API uint32_t SpodesWriteShiftTime(int32_t slot, int32_t seconds);
KEL_API uint32_t SpodesReadMeterType(int32_t slot, char* text, uint32_t capacity);
/* a, b, c 0..255, d 0..65535. */
KEL_API uint32_t SpodesSetTransparentMode(int32_t slot, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
KEL_API uint32_t SpodesReadPassport(int32_t slot, Kel_EnergyShared_Passport* passport);
/* Every instant value. */
KEL_API uint32_t SpodesReadInstantValues(int32_t slot, Kel_EnergyShared_InstantValues* result);
KEL_API uint32_t SpodesReadInstantValues2(int32_t slot, Kel_EnergyShared_InstantValues* result, uint32_t withAdc);
/* Degrees C, scaled; a refusal gives KEL_E_REFUSED. */
KEL_API uint32_t SpodesReadTemperature(int32_t slot, double* value);
KEL_API uint32_t SpodesReadAcpTemperature(int32_t slot, double* value);
/* Profiles by range: fromSeconds..toSeconds (0: an open bound). */
KEL_API uint32_t SpodesReadEnergyLoad(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                      Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyLoad1(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyLoad2(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyDay(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                     Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyMonth(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
/* Profiles by entry (first and last 0..65535). */
KEL_API uint32_t SpodesReadEnergyLoadEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                             Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyLoad1Entries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyLoad2Entries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyDayEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                            Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyMonthEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEnergyLoadPeriod(int32_t slot, uint32_t* period);
KEL_API uint32_t SpodesReadEnergyLoad1Period(int32_t slot, uint32_t* period);
KEL_API uint32_t SpodesReadEnergyLoad2Period(int32_t slot, uint32_t* period);
KEL_API uint32_t SpodesReadEnergyDayPeriod(int32_t slot, uint32_t* period);
KEL_API uint32_t SpodesReadEnergyMonthPeriod(int32_t slot, uint32_t* period);
/* Capture periods of the load profile and load profile 2 (seconds, up to 65535). */
KEL_API uint32_t SpodesWriteEnergyLoadPeriod(int32_t slot, uint32_t period);
KEL_API uint32_t SpodesWriteEnergyLoad2Period(int32_t slot, uint32_t period);
KEL_API uint32_t SpodesReadEnergyLoadCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse);
KEL_API uint32_t SpodesReadEnergyLoad1CountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse);
KEL_API uint32_t SpodesReadEnergyLoad2CountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse);
KEL_API uint32_t SpodesReadEnergyDayCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse);
KEL_API uint32_t SpodesReadEnergyMonthCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse);
KEL_API uint32_t SpodesInitializeLoadProfile(int32_t slot);
KEL_API uint32_t SpodesInitializeLoad1Profile(int32_t slot);
KEL_API uint32_t SpodesInitializeLoad2Profile(int32_t slot);
KEL_API uint32_t SpodesInitializeDayProfile(int32_t slot);
KEL_API uint32_t SpodesInitializeMonthProfile(int32_t slot);
/* Energies of one tariff: 1 the totals, 2..5 tariffs 1..4 (Wh, varh); stops at the first failure. */
KEL_API uint32_t SpodesReadEnergy(int32_t slot, uint32_t tariff, double* activeImport, double* activeExport,
                                  double* reactiveImport, double* reactiveExport);
/* Maximum demand (capacity 20 or more). */
KEL_API uint32_t SpodesReadMaxPower(int32_t slot, Kel_Spodes_MaxDemand* records, uint32_t capacity, uint32_t* count);
KEL_API uint32_t SpodesReadBillingDay(int32_t slot, uint8_t* day);
KEL_API uint32_t SpodesWriteBillingDay(int32_t slot, uint32_t day);
/* Transformer ratios 0..65535. */
KEL_API uint32_t SpodesWriteCurrentRatio(int32_t slot, uint32_t ratio);
KEL_API uint32_t SpodesWriteVoltageRatio(int32_t slot, uint32_t ratio);
KEL_API uint32_t SpodesReadConfigIndicationMode(int32_t slot, uint8_t* mode);
KEL_API uint32_t SpodesWriteConfigIndicationMode(int32_t slot, uint32_t mode);
KEL_API uint32_t SpodesReadPermissionSpodesCoefficients(int32_t slot, uint8_t* flag);
KEL_API uint32_t SpodesWritePermissionSpodesCoefficients(int32_t slot, uint32_t flag);
KEL_API uint32_t SpodesReadZephranProductionInfo(int32_t slot, uint8_t* buffer, uint32_t capacity);
KEL_API uint32_t SpodesWriteZephranProductionInfo(int32_t slot, const uint8_t* bytes, uint32_t length);
KEL_API uint32_t SpodesReadRealCommunicationSoftwareVersion(int32_t slot, char* buffer, uint32_t capacity);
KEL_API uint32_t SpodesReadMeterCode(int32_t slot, char* buffer, uint32_t capacity);
/* Level 2 reader secret, level 3 high-level secret (16 bytes). */
KEL_API uint32_t SpodesChangePassword(int32_t slot, uint32_t level, const uint8_t* secret, uint32_t length);
KEL_API uint32_t SpodesReadCommSpeed(int32_t slot, uint8_t* speed, uint32_t port, uint32_t* done);
KEL_API uint32_t SpodesWriteCommSpeed(int32_t slot, uint32_t speed, uint32_t port, uint32_t* done);
KEL_API uint32_t SpodesReadDeviceAddress(int32_t slot, uint16_t* address, uint32_t port, uint32_t* done);

KEL_END_DECLS

#endif
