/*
 * DLMS/COSEM typed client: one connection to one COSEM server (a meter's logical device) over HDLC, the
 * wrapper (TCP or UDP) or a host's power-line hooks, addressed by COSEM object descriptors (class id,
 * logical name, attribute or method), with the values of IEC 62056-6-2 as typed references.
 *
 * A request (read, write, action) first makes sure that an association exists: it connects the link
 * (DISC then SNRM on HDLC) and associates (AARQ) when there is none, or when the last successful exchange
 * is older than the association's idle limit (30 s, changeable). A read whose exchange fails is tried once
 * more after a reconnection; a write or an action is never repeated automatically (the meter may have
 * carried it out before the answer was lost): it fails with KEL_E_CONNECTION and the next request
 * reconnects.
 *
 * The decoded answer of the last read stays in the client until its next request: the getters
 * (kelmora/dlms_classes.h) and the value accessors below pick it apart, and every value reference they
 * hand out points into it. Setters place the data of the following writes or actions.
 *
 * Memory: the caller owns the Kel_Dlms_Client record. Its buffers (link, APDU, block, scratch) are
 * obtained once, at creation; a request allocates nothing but the decoded answer, which is released
 * before the next request. Every call blocks the calling thread for its exchanges, at most the response
 * time-out per exchange. One client must not be used by two threads at once.
 *
 * Result codes: KEL_E_INVALID_ARG (null pointer, zero capacity or method id, no answer to read, index or
 * tag out of range, a setting refused while it is zero: see Kel_Dlms_AarqParams), KEL_E_NOT_IMPLEMENTED
 * (transport), KEL_E_NO_MEMORY (a buffer cannot be obtained), KEL_E_CONNECTION (the link or the
 * association cannot be set up after the retries, a request failed, the release failed), KEL_E_NOT_READY
 * (no answer record; a getter whose answer is a refusal or of another shape), KEL_E_TOO_BIG (an answer
 * larger than the APDU buffer, a caller buffer too small, more entries than a table holds),
 * KEL_E_BAD_ANSWER (a value that is not a date, time or date-time).
 * A refusal by the meter is not a failure: each request returns the meter's Data-Access-Result or
 * Action-Result in *result (0 success, 3 read-write-denied, 4 object-undefined, 11 object-unavailable...).
 */
#ifndef KELMORA_DLMS_H
#define KELMORA_DLMS_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/channels.h"

KEL_BEGIN_DECLS

/* ---- Data type tags (A-XDR, IEC 62056-6-2) ------------------------------------------------------- */
#define KEL_DLMS_TAG_NULL 0u
#define KEL_DLMS_TAG_ARRAY 1u
#define KEL_DLMS_TAG_STRUCTURE 2u
#define KEL_DLMS_TAG_BOOLEAN 3u
#define KEL_DLMS_TAG_BIT_STRING 4u
#define KEL_DLMS_TAG_DOUBLE_LONG 5u
#define KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED 6u
#define KEL_DLMS_TAG_FLOATING_POINT 7u
#define KEL_DLMS_TAG_OCTET_STRING 9u
#define KEL_DLMS_TAG_VISIBLE_STRING 10u
#define KEL_DLMS_TAG_UTF8_STRING 12u
#define KEL_DLMS_TAG_BCD 13u
#define KEL_DLMS_TAG_INTEGER 15u
#define KEL_DLMS_TAG_LONG 16u
#define KEL_DLMS_TAG_UNSIGNED 17u
#define KEL_DLMS_TAG_LONG_UNSIGNED 18u
#define KEL_DLMS_TAG_COMPACT_ARRAY 19u
#define KEL_DLMS_TAG_LONG64 20u
#define KEL_DLMS_TAG_LONG64_UNSIGNED 21u
#define KEL_DLMS_TAG_ENUM 22u
#define KEL_DLMS_TAG_FLOAT32 23u
#define KEL_DLMS_TAG_FLOAT64 24u
#define KEL_DLMS_TAG_DATE_TIME 25u
#define KEL_DLMS_TAG_DATE 26u
#define KEL_DLMS_TAG_TIME 27u

/* Numeric types of Kel_Dlms_Utils_GetType. */
#define KEL_DLMS_NUM_BOOLEAN 1u   /* boolean, read as unsigned 8-bit */
#define KEL_DLMS_NUM_UINT8 2u     /* unsigned, enum */
#define KEL_DLMS_NUM_INT8 3u      /* integer */
#define KEL_DLMS_NUM_UINT16 4u    /* long-unsigned */
#define KEL_DLMS_NUM_INT16 5u     /* long */
#define KEL_DLMS_NUM_UINT32 6u    /* double-long-unsigned */
#define KEL_DLMS_NUM_INT32 7u     /* double-long */
#define KEL_DLMS_NUM_UINT64 8u    /* long64-unsigned */
#define KEL_DLMS_NUM_INT64 9u     /* long64 */
#define KEL_DLMS_NUM_FLOAT 10u    /* float32 */
#define KEL_DLMS_NUM_DOUBLE 11u   /* float64 */
#define KEL_DLMS_NUM_DATE_TIME 13u /* date (5), time (4), date-time or octet-string (12): not a number */
typedef uint32_t Kel_Dlms_NumericType;

/* ---- Records --------------------------------------------------------------------------------------- */

/* COSEM object descriptor. Index is the attribute for reads and writes, the method for actions. Two
 * descriptors are equal (Kel_Dlms_Utils_EqualObject) when class id and logical name are equal. */
typedef struct Kel_Dlms_CosemObject {
  uint16_t ClassId;
  uint8_t Version;
  uint8_t LogicalName[6]; /* OBIS A.B.C.D.E.F */
  uint8_t Index;
} Kel_Dlms_CosemObject;

/* Reference to one datum. Tag is the data type tag; Data points to the datum's bytes; Length is the byte
 * count for simple types and strings (numbers in host byte order), the bit count for a bit-string, and the
 * element count for an array or a structure, whose Data then points to Length element references.
 * A reference read from an answer points into the client and is valid until the client's next request.
 * A reference given to a setter points to the caller's bytes (or to Storage, where
 * Kel_Dlms_Utils_SetValue puts a number); the setter copies them. */
typedef struct Kel_Dlms_ValueParams {
  uint32_t Tag;
  const void* Data;
  uint32_t Length;
  uint8_t Storage[8];
} Kel_Dlms_ValueParams;

/* Profile read by range of capture time. An empty StartTime or EndTime is an open bound. */
typedef struct Kel_Dlms_ReadProfileParams {
  Kel_Dlms_CosemObject Profile;
  Kel_DateTime StartTime;
  Kel_DateTime EndTime;
} Kel_Dlms_ReadProfileParams;

/* Profile read by entry numbers, counted from 1 (the oldest); LastEntry 0 means the newest entry. */
typedef struct Kel_Dlms_ReadProfileEntryParams {
  Kel_Dlms_CosemObject Profile;
  uint32_t FirstEntry;
  uint32_t LastEntry;
} Kel_Dlms_ReadProfileEntryParams;

/* Called after every successful association; a failure code is returned by the request that
 * associated (the association stays). */
typedef uint32_t (*Kel_Dlms_OnConnected)(void* argument);

#define KEL_DLMS_TRANSPORT_HDLC 1u     /* HDLC (IEC 62056-46) over the byte channel */
#define KEL_DLMS_TRANSPORT_WRAPPER 3u  /* wrapper (IEC 62056-47) over the byte channel (TCP) */
#define KEL_DLMS_TRANSPORT_WRAPPER_UDP 4u /* the same over UDP */
#define KEL_DLMS_TRANSPORT_PLC 5u      /* the host's power-line-carrier hooks */

typedef struct Kel_Dlms_ClientParams {
  uint32_t ResponseTimeoutMs;   /* time without a valid frame after which an exchange fails */
  uint16_t InterCharTimeoutMs;  /* time without a byte after which a partial frame is dropped */
  uint16_t LinkBufferSize;      /* HDLC ring and frame buffer, or the wrapper ring (1024 is usual) */
  uint32_t ApduCapacity;        /* largest APDU either way, reassembled blocks included (65535 is usual) */
  uint32_t Transport;           /* KEL_DLMS_TRANSPORT_...; another value gives KEL_E_NOT_IMPLEMENTED */
  uint8_t Ciphering;            /* bit 0: buffers for the ciphered association modes 3 and 4 */
  Kel_Dlms_OnConnected OnConnected; /* may be null */
  void* OnConnectedArg;
  uint32_t ReleaseBeforeAssociate;  /* wrapper and PLC: send a release request before each association */
} Kel_Dlms_ClientParams;

/* Host power-line hooks (process-wide, registered at creation for transport 5). Read returns the byte
 * count put into buffer; TryLock returns non-zero when the host's modem lock was obtained. */
typedef uint32_t (*Kel_Dlms_PlcRead)(uint8_t* buffer, uint32_t capacity, uint16_t* first, uint16_t* second,
                                     uint64_t session);
typedef void (*Kel_Dlms_PlcSend)(const uint8_t* buffer, uint32_t length, uint8_t sessionA, uint8_t sessionB,
                                 uint64_t session);
typedef int (*Kel_Dlms_PlcTryLock)(uint64_t timeoutMs);
typedef void (*Kel_Dlms_PlcUnlock)(void);

typedef struct Kel_Dlms_PortParams {
  const void* PortConfig;   /* reserved: passed on, not used */
  const char* PortName;     /* reserved */
  uint16_t PortNameLength;  /* reserved */
  const void* PortDevice;   /* reserved */
  uint32_t BaudRate;        /* set on the channel when the port opens */
  uint8_t Parity;           /* 1 odd, 2 even, other none */
  uint8_t Reserved;         /* reserved */
  uint16_t PortWord;        /* kept in the stack's port record */
  uint32_t PortValue;       /* kept in the stack's port record */
  Kel_SerialChannel* Channel; /* required for transports 1, 3 and 4; not owned */
  Kel_Dlms_PlcRead PlcRead;   /* the five PLC fields are required for transport 5 */
  Kel_Dlms_PlcSend PlcSend;
  Kel_Dlms_PlcTryLock PlcTryLock;
  Kel_Dlms_PlcUnlock PlcUnlock;
  uint8_t PlcSessionA;
  uint8_t PlcSessionB;
  void* PlcSession;
} Kel_Dlms_PortParams;

/* HDLC addressing and link limits. The wrapper transports use ClientAddress and ServerLowerAddress as
 * the client and server wPorts. */
typedef struct Kel_Dlms_HdlcParams {
  uint32_t ServerAddressSize;   /* 1, 2 or 4 bytes (4 when the physical address exceeds 127) */
  uint8_t ClientAddress;        /* 16 public client, 32 reader, 48 configurator ... */
  uint16_t ServerUpperAddress;  /* logical device */
  uint16_t ServerLowerAddress;  /* physical device */
  uint8_t WindowRx;
  uint8_t WindowTx;
  uint16_t MaxInfoRx;
  uint16_t MaxInfoTx;
  uint32_t SnrmWithParameters;  /* non-zero: the SNRM proposes the limits above */
} Kel_Dlms_HdlcParams;

/* Invocation counter of the global key (ciphered modes). */
typedef struct Kel_Dlms_InvocationCounter {
  uint8_t Use;
  uint32_t Counter;
} Kel_Dlms_InvocationCounter;

/* Association parameters (IEC 62056-53 AARQ).
 * AssociationMode: 1 logical names, 3 logical names with ciphering (needs ClientParams.Ciphering bit 0);
 * Mechanism: 0 lowest, 1 low (Password), 2 high (AES of the challenge with Password as secret), 3 MD5,
 * 4 SHA-1, 5 GMAC. SecurityPolicyCode: 0 none, 1 authenticated, 2 encrypted, 3 both.
 * The keys and the system title are settings without built-in values: modes 3 and 4 and mechanism 5 are
 * refused at creation (KEL_E_INVALID_ARG) while a key or title they need is all zero (the encryption key
 * and system title always; the authentication key with authentication or GMAC; the dedicated key when
 * WithDedicatedKey is set). For mechanisms 2 to 5 the client challenge is drawn afresh from the system's
 * random source for every association (ClientChallengeLength bytes, 16 when 0); ClientChallenge is
 * ignored. The record is wiped when the client is disposed. */
typedef struct Kel_Dlms_AarqParams {
  uint32_t AssociationMode;
  uint8_t Mechanism;
  uint8_t AuthenticationKey[16];
  uint8_t EncryptionKey[16];
  uint8_t DedicatedKey[16];
  uint8_t SecurityPolicyCode;
  uint32_t TagLength;           /* GCM tag length: 8 or 12 */
  uint8_t SystemTitle[8];
  uint8_t Password[20];         /* low-level password, or the high-level secret (at most 16 bytes) */
  uint8_t PasswordLength;
  uint16_t MaxPduSize;          /* client max receive PDU size proposed (at most ApduCapacity) */
  uint32_t ProposedConformance; /* 24 conformance bits */
  uint8_t HeaderVariant;        /* 0 service-specific, 1 general without title, 2 general with title */
  uint8_t CallingAeInvocationId;
  uint32_t WithInvocationId;
  uint32_t AarqSecurityPolicyCode;  /* policy of the association in modes 3 and 4 */
  Kel_Dlms_InvocationCounter* InvocationCounter; /* optional: with Use 1, the counter to associate with;
                                                   * receives the next unused counter of the key after
                                                   * every association and request */
  uint8_t ClientChallenge[16];
  uint32_t ClientChallengeLength;
  uint32_t WithDedicatedKey;
  uint32_t Confirmed;
  uint16_t AssumedServerPduSize;    /* server PDU size taken for an unconfirmed association */
} Kel_Dlms_AarqParams;

/* Diagnostic trace of a client: layer 1 application, 2 PLC, 3 HDLC, 4 wrapper; kind 2 text (data is a
 * zero-terminated text, length 0), 3 received bytes, 4 sent bytes. Passwords, keys, authentication values
 * and secrets being written are masked or withheld before a trace reaches the callback. */
typedef void (*Kel_Dlms_TraceCallback)(void* argument, uint8_t layer, uint8_t kind, const uint8_t* data,
                                       uint32_t length);

/* Words of the client's internal state (the COSEM stack context and the request records). */
#define KEL_DLMS_CLIENT_INTERNAL_WORDS 2560u

/* The client. The four parameter records are copied in at creation; the rest is the client's own. */
typedef struct Kel_Dlms_Client {
  Kel_Dlms_ClientParams ClientParams;
  Kel_Dlms_PortParams PortParams;
  Kel_Dlms_HdlcParams HdlcParams;
  Kel_Dlms_AarqParams AarqParams;
  uint64_t Internal[KEL_DLMS_CLIENT_INTERNAL_WORDS];
} Kel_Dlms_Client;

/* ---- Life cycle -------------------------------------------------------------------------------------- */

/* Clears ctx, copies the records, checks the transport and its channel or PLC hooks, registers the
 * stack's process-wide callbacks, obtains every buffer, opens the port and sets the link and association
 * parameters. Nothing is exchanged with the meter. KEL_E_INVALID_ARG (null argument, missing channel or
 * hook, a key or title refused while zero, a step refused), KEL_E_NOT_IMPLEMENTED (transport). */
KEL_API uint32_t Kel_Dlms_Client_CreateContext(Kel_Dlms_Client* ctx, const Kel_Dlms_ClientParams* clientParams,
                                               const Kel_Dlms_PortParams* portParams,
                                               const Kel_Dlms_HdlcParams* hdlcParams,
                                               const Kel_Dlms_AarqParams* aarqParams);
/* Frees the last answer; when associated, releases the link (DISC, or RLRQ where configured); closes the
 * port and gives back every buffer; wipes the secrets. KEL_E_CONNECTION when the port cannot be closed;
 * KEL_E_INVALID_ARG for a client that was never created. */
KEL_API uint32_t Kel_Dlms_Client_DisposeContext(Kel_Dlms_Client* ctx);
/* Replaces the password or high-level secret used by the next association (length 0 keeps none; more
 * than 20 bytes: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Dlms_Client_SetupPassword(Kel_Dlms_Client* ctx, const uint8_t* password, uint8_t length);
/* Frees the last answer and makes sure an association exists (connects and associates when needed). */
KEL_API uint32_t Kel_Dlms_Client_ClientConnect(Kel_Dlms_Client* ctx);
/* Association idle limit in seconds (30 at creation; 0 is refused). */
KEL_API uint32_t Kel_Dlms_Client_SetInactivityLimit(Kel_Dlms_Client* ctx, uint32_t seconds);
KEL_API uint32_t Kel_Dlms_Client_GetInactivityLimit(Kel_Dlms_Client* ctx, uint32_t* seconds);
/* The invocation counter the next ciphered request of the global key will use (also kept in
 * AarqParams.InvocationCounter, when given, after every association and request). */
KEL_API uint32_t Kel_Dlms_Client_GetInvocationCounter(Kel_Dlms_Client* ctx, uint32_t* next);
/* 1 while the client counts itself associated. */
KEL_API uint32_t Kel_Dlms_Client_IsAssociated(Kel_Dlms_Client* ctx, uint32_t* associated);
/* Sends this client's diagnostic traces to callback (null stops them). */
KEL_API uint32_t Kel_Dlms_Client_SetTrace(Kel_Dlms_Client* ctx, Kel_Dlms_TraceCallback callback, void* argument);

/* Where the last failure of a client happened, with the stack's code (Code: a stack code of 0x1100 and
 * above, the meter's diagnostic of a refused association, or an exception or service error 0x13XY /
 * 0x14XY) and its meaning in English. */
#define KEL_DLMS_PHASE_NONE 0u
#define KEL_DLMS_PHASE_LINK 1u        /* DISC, SNRM or the release before an association */
#define KEL_DLMS_PHASE_ASSOCIATION 2u /* AARQ/AARE and high-level authentication */
#define KEL_DLMS_PHASE_REQUEST 3u     /* GET, SET, ACTION or a command */
#define KEL_DLMS_PHASE_RELEASE 4u     /* disposal */
typedef struct Kel_Dlms_Failure {
  uint32_t Phase;
  uint32_t Code;
  char Text[96];
} Kel_Dlms_Failure;
KEL_API uint32_t Kel_Dlms_Client_GetLastFailure(Kel_Dlms_Client* ctx, Kel_Dlms_Failure* failure);

/* ---- Requests ---------------------------------------------------------------------------------------- */

/* GET of object->Index. *result: the Data-Access-Result. An answer larger than the APDU buffer gives
 * KEL_E_TOO_BIG (after *result is set). */
KEL_API uint32_t Kel_Dlms_Client_ReadValue(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result);
/* GET of the whole attribute object->Index (usually a profile buffer); *truncated = 1 when the answer
 * did not fit the APDU buffer (the rows that fitted are kept). */
KEL_API uint32_t Kel_Dlms_Client_ReadProfile(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result,
                                             uint32_t* truncated);
/* GET of the buffer (attribute 2) by range of the clock's time (0.0.1.0.0.255), all columns. */
KEL_API uint32_t Kel_Dlms_Client_ReadProfileRange(Kel_Dlms_Client* ctx, const Kel_Dlms_ReadProfileParams* params,
                                                  uint8_t* result, uint32_t* truncated);
/* GET of the buffer (attribute 2) by entries, all columns. */
KEL_API uint32_t Kel_Dlms_Client_ReadProfileEntry(Kel_Dlms_Client* ctx, const Kel_Dlms_ReadProfileEntryParams* params,
                                                  uint8_t* result, uint32_t* truncated);
/* SET of object->Index with the data placed by a setter (none placed: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Dlms_Client_WriteValue(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object, uint8_t* result);
/* ACTION methodId (not 0) of object, with the parameter placed by a setter, if any. *result: the
 * Action-Result. */
KEL_API uint32_t Kel_Dlms_Client_ExecuteAction(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                               uint8_t methodId, uint8_t* result);
/* The same with the response time-out timeoutMs (0: unchanged) for this call only. */
KEL_API uint32_t Kel_Dlms_Client_ExecuteAction_2(Kel_Dlms_Client* ctx, const Kel_Dlms_CosemObject* object,
                                                 uint8_t methodId, uint32_t timeoutMs, uint8_t* result);
/* Sends a caller-built APDU and copies the answer APDU (reassembled from blocks) into response. The
 * response buffer is zero-filled first unless it is the request buffer. */
KEL_API uint32_t Kel_Dlms_Client_SendCommand(Kel_Dlms_Client* ctx, const uint8_t* request, uint16_t requestLength,
                                             uint8_t* response, uint16_t responseCapacity, uint8_t* result,
                                             uint16_t* responseLength, uint32_t* truncated);

/* ---- Values of the last answer ----------------------------------------------------------------------- */

/* Numeric type of a value from its tag and byte length (table in the type constants); another pair gives
 * KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Dlms_Utils_GetType(const Kel_Dlms_ValueParams* value, Kel_Dlms_NumericType* numericType);
/* A number of any numeric type as a double (date-time values: KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Dlms_Utils_GetValue(const Kel_Dlms_ValueParams* value, double* number);
KEL_API uint32_t Kel_Dlms_Client_GetValue_Double(const Kel_Dlms_ValueParams* value, double* number);
/* Writes number into value->Storage as the type of tag, truncating toward zero and saturating at the
 * type's bounds (NaN gives 0); sets Tag, Length and Data = Storage. Another tag: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Dlms_Utils_SetValue(uint32_t tag, Kel_Dlms_ValueParams* value, double number);
/* The raw value of a physical one: number / 10^scaler, rounded to -scaler decimals when the scaler is
 * negative (120.5 with scaler -1 into tag 18 gives 1205), then Kel_Dlms_Utils_SetValue. */
KEL_API uint32_t Kel_Dlms_Utils_SetValue2(int32_t scaler, uint32_t tag, Kel_Dlms_ValueParams* value, double number);
/* 10^scaler by repeated multiplication (by 0.1 for a negative scaler). */
KEL_API double Kel_Dlms_Utils_GetScalerValue(int32_t scaler);

/* Date, time (today's date) or date-time (octet-string of 12 or 5, date-time, date, time) as a local
 * date-time; unspecified year, month or day (0xFF..) are taken from the current local date, unspecified
 * time fields are 0, hundredths become milliseconds. KEL_E_BAD_ANSWER for another value or an impossible
 * date. */
KEL_API uint32_t Kel_Dlms_Utils_GetDateTime(const Kel_Dlms_ValueParams* value, Kel_DateTime* dateTime);
KEL_API uint32_t Kel_Dlms_Client_GetValue_DateTime(const Kel_Dlms_ValueParams* value, Kel_DateTime* dateTime);

#define KEL_DLMS_DATETIME_SIZE 14u /* tag, length, at most 12 content bytes */
/* Encodes dateTime as tag (9 or 25: 12 bytes with deviation 0x8000 "not specified" and clock status 0xFF;
 * 26 date, 5 bytes; 27 time, 4 bytes) into out: tag byte, length byte, contents (out zero-filled first).
 * mode 0: as it is; 1: year as wildcard 0xFFFF (and day of week not specified); 2: an empty date-time
 * becomes 0001-01-01 00:00:00; 3: an empty date-time becomes 65520-01-01 00:00:00 (open range bounds).
 * An empty date-time in mode 0 or 1, another mode or tag: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Dlms_Utils_SetDateTime(const Kel_DateTime* dateTime, uint32_t tag, uint32_t mode, uint8_t* out);
/* The same for a non-empty date-time with the given clock status (year wildcard when yearWildcard). */
KEL_API uint32_t Kel_Dlms_Utils_SetStatusDateTime(const Kel_DateTime* dateTime, uint32_t tag, uint32_t yearWildcard,
                                                  uint8_t* out, uint8_t clockStatus);
/* Copies a date-time; one not later than 1970-01-01 00:00:00 becomes the empty date-time. */
KEL_API uint32_t Kel_Dlms_Utils_CopyDateTime(const Kel_DateTime* source, Kel_DateTime* target);

/* Strings. Octet-string bytes into buffer (capacity >= length, else KEL_E_TOO_BIG); visible-string (or
 * UTF8-string) text, zero-terminated (capacity > length, else KEL_E_TOO_BIG); a 6-byte octet-string as a
 * logical name. Another type: KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Dlms_Client_GetValue_OctetString(const Kel_Dlms_ValueParams* value, uint8_t* buffer,
                                                      uint32_t capacity, uint32_t* length);
KEL_API uint32_t Kel_Dlms_Client_GetValue_VisibleString(const Kel_Dlms_ValueParams* value, char* buffer,
                                                        uint32_t capacity, uint32_t* length);
KEL_API uint32_t Kel_Dlms_Client_GetValue_ObisCode(const Kel_Dlms_ValueParams* value, uint8_t* logicalName);
/* Makes value an octet-string reference to the caller's bytes. */
KEL_API uint32_t Kel_Dlms_Client_SetValue_OctetString(Kel_Dlms_ValueParams* value, const uint8_t* bytes,
                                                      uint32_t length);

/* Elements of an array (tag 1) or a structure (tag 2); another tag or an index not below the count:
 * KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Dlms_Client_GetArray_Count(const Kel_Dlms_ValueParams* value, uint32_t* count);
KEL_API uint32_t Kel_Dlms_Client_GetArray_ValueParams(const Kel_Dlms_ValueParams* value, uint32_t index,
                                                      Kel_Dlms_ValueParams* element);
KEL_API uint32_t Kel_Dlms_Client_GetRecord_Count(const Kel_Dlms_ValueParams* value, uint32_t* count);
KEL_API uint32_t Kel_Dlms_Client_GetRecord_ValueParams(const Kel_Dlms_ValueParams* value, uint32_t index,
                                                       Kel_Dlms_ValueParams* element);

/* ---- Utilities ------------------------------------------------------------------------------------------ */

/* A caller's arena: Capacity bytes at Base, Used of them handed out. */
typedef struct Kel_Dlms_MemoryArena {
  uint32_t Capacity;
  uint8_t* Base;
  uint32_t Used;
} Kel_Dlms_MemoryArena;
/* Hands out size bytes (rounded up to a multiple of 4) from the arena; KEL_E_TOO_BIG when it would
 * overflow. */
KEL_API uint32_t Kel_Dlms_Utils_GetMemoryData(Kel_Dlms_MemoryArena* arena, uint32_t size, void** pointer);

/* 1 when class id and logical name are equal, else 0 (null: 0). */
KEL_API uint32_t Kel_Dlms_Utils_EqualObject(const Kel_Dlms_CosemObject* a, const Kel_Dlms_CosemObject* b);
/* Copies class id, version and logical name (not the index). */
KEL_API uint32_t Kel_Dlms_Utils_SetObject(Kel_Dlms_CosemObject* target, const Kel_Dlms_CosemObject* source);
/* "Class=%d, Version=%d, ObisCode=%d.%d.%d.%d.%d.%d"; a null object gives an empty text. */
KEL_API uint32_t Kel_Dlms_Utils_CosemObjectToStr(const Kel_Dlms_CosemObject* object, char* text, uint32_t capacity);
/* "Profile=(...), StartTime=..., EndTime=..." */
KEL_API uint32_t Kel_Dlms_Utils_ReadProfileParamsToStr(const Kel_Dlms_ReadProfileParams* params, char* text,
                                                       uint32_t capacity);
/* The stack's diagnostic callback; it forwards a trace to the client's trace callback, if any. */
KEL_API void Kel_Dlms_Utils_DebugMessage(void* stackContext, uint8_t layer, uint8_t kind, const uint8_t* data,
                                         uint32_t length);

KEL_END_DECLS

#include "kelmora/dlms_classes.h"

#endif
