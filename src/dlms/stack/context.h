// The COSEM client context: one record per connection to a server, holding the link state (HDLC,
// wrapper or power-line), the message buffers, the association and ciphering parameters and the
// service state of the layers above. Every operation of the stack takes it first.
//
// The caller owns the record itself (it lives inside the typed DLMS client's context). The stack never
// allocates the record; it obtains every buffer the record points to through the platform record's
// allocation hook at initClient and gives them back at closeClient. Nothing on an exchange path
// allocates, except the decoded value trees of the data decoders, which come from the same hook.
//
// Everything here is internal to the library: the names are lower camel case and live in
// kel::dlms::stack, so they never reach a host's symbol namespace.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelmora/channels.h"
#include "kelmora/platform_threads.h"

namespace kel::dlms::stack {

// ---- Stack result codes (16-bit values) ---------------------------------------------------------
enum StackCode : uint16_t {
  kOk = 0,
  kFailure = 0x1101,          // no context, port refused, unexpected S-frame, bad cipher header or tag
  kTimeout = 0x1102,          // no valid frame (or message) within responseTimeoutMs
  kOutOfSequence = 0x1103,    // I-frame sequence numbers that cannot be recovered
  kUnexpectedU = 0x1104,      // unexpected U-frame, or a UA whose parameter field is malformed
  kUaReceived = 0x1105,       // UA: the read that SNRM and DISC wait for
  kRnrReceived = 0x1107,      // the server is not ready to receive
  kMessageComplete = 0x1108,  // last segment of a message received with the final bit
  kNoRoom = 0x110A,           // the data would not fit the buffer
  kNoLlcHeader = 0x110B,      // a received message lacks 0xE6 0xE7 0x00
  kTypedMismatch = 0x110C,    // a typed attribute did not have the expected form
  kBadLengthForm = 0x11C8,    // a length field with an unrecognised first byte; nothing encoded
  kCounterExhausted = 0x11D0, // the invocation counter of the key is used up: no more ciphering
  kCounterReplayed = 0x11D1,  // a protected response whose counter does not increase (replay)
  kHlsSecretLength = 0x1165,  // the high-level secret is empty or longer than 16 bytes
  kHlsFailure = 0x1166,       // a high-level element or the server's authentication value is wrong
  kInvalidClass = 0x1167,     // class id not valid: nothing sent
  kPortClosed = 0x1168,       // the port is not open
  kRefusedNoReason = 0x1169,  // the AARE refuses without a non-zero diagnostic or initiate-error code
  kNoDedicatedKey = 0x11C8,   // (useDedicatedCiphering) no dedicated key in use; shares 0x11C8
  kReadOn1 = 0x11F9,          // more frames belong to this message: read on
  kReadOn2 = 0x11FA,
  kNotificationSkipped = 0x11FB,  // a notification arrived in place of the response: set aside, read on
  kSendNext = 0x11FE,         // the next request of a block transfer is in txApdu: send it and read
  kInvokeIdMismatch = 0x120D, // the response's invoke id differs from the request's
  kUnexpectedResponse = 0x120E,  // unexpected response type or choice (or not an AARE to an AARQ)
  kResultCountMismatch = 0x120F, // the number of results differs from the number of descriptors
  kBlockOutOfSequence = 0x1210,  // a block number out of sequence
  kBadAddressSize = 0x1211,   // server address size is not 1, 2 or 4
  kBlocksNeedConfirmed = 0x1212, // a request needing block transfer was asked for as unconfirmed
  kNoCipheringSupport = 0x1213,  // ciphered mode on a context created without ciphering support
  kAddressOutOfRange = 0x1214, // an HDLC address does not fit the bytes of its address form
  kTooManySegments = 0x1215,  // a message would need more than 255 HDLC segments
  kKeyNotSet = 0x1216,        // a ciphered request or mechanism 5 needs a key that is still all zero
  kExceptionBase = 0x1300,    // exception-response: 0x13XY, X the service error, Y the state error
  kServiceErrorBase = 0x1400, // confirmed-service-error: 0x14XY, X the ServiceError choice, Y its value
  kUiWithPoll = 0x12FC,       // UI frame received with the poll/final bit
  kWindowExchanged = 0x12FD,  // window exchanged, keep reading
  kUiWithoutPoll = 0x12FF,    // UI frame received without the poll/final bit
  kWrapperBadVersion = 0xFFFF // wrapper header whose version is not 1
};

// Transport types, fixed at initClient.
enum Transport : uint8_t {
  kTransportHdlc8 = 1,
  kTransportHdlc7 = 2,
  kTransportWrapperA = 3,
  kTransportWrapperB = 4,
  kTransportPlc = 5,
  kTransportHdlcBuffer7 = 7,  // HDLC buffer handling without a port
  kTransportHdlcBuffer8 = 8,
};

inline bool isHdlcTransport(uint8_t t) { return t == 1 || t == 2 || t == 7 || t == 8; }
inline bool isWrapperTransport(uint8_t t) { return t == 3 || t == 4; }
inline bool usesChannel(uint8_t t) { return t >= 1 && t <= 4; }

// Allocation kinds passed to the allocation hook.
enum AllocKind : uint8_t { kAllocContext = 1, kAllocBuffer = 2, kAllocService = 3 };

// The platform record, owned by the typed DLMS client: the byte channel and the allocation hooks.
// allocate returns a zero-filled block of size bytes (also stored through out) or null; release frees
// the block *pointer points to and nulls *pointer. hookContext is handed to both unchanged.
struct CosemPlatform {
  Kel_SerialChannel* channel;
  void* (*allocate)(void* hookContext, uint8_t kind, uint64_t size, void** out);
  void (*release)(void* hookContext, void** pointer);
  void* hookContext;
};

// The port record made by plafInitPort (through the allocation hook).
struct CosemPort {
  Kel_SerialChannel* channel;
  uint8_t scratch[512];
  Kel_P_Mutex mutex;
  uint16_t state;  // 3 = open
  uint16_t portWord;
  uint64_t portValue;
  uint8_t closed;
  // A datagram channel (UDP) hands over whole datagrams: reads go into a buffer that holds the largest
  // wrapper message, so none is ever cut.
  uint8_t* datagram;
  uint32_t datagramSize;
};

// One decoded or to-be-encoded DLMS value. For array (1), structure (2) and compact array (19) data
// points to `length` child records; for null-data it is null; otherwise it holds the value bytes
// (numbers in host order, strings and date-time fields as on the wire).
struct CosemValue {
  void* data;
  uint8_t type;
  uint64_t length;
};

// Column or restricting object of a profile range selection.
struct CosemCaptureObject {
  uint16_t classId;
  uint8_t logicalName[6];
  int8_t attributeIndex;
  uint16_t dataIndex;
};

struct CosemClassAndName {
  uint16_t classId;
  uint8_t logicalName[6];
};

// Selective access of one GET descriptor (selector 0: none).
struct CosemSelectiveAccess {
  uint64_t selector;
  CosemCaptureObject restrictingObject;
  CosemValue fromValue;
  CosemValue toValue;
  uint8_t selectedValueCount;
  const CosemCaptureObject* selectedValues;
  uint32_t fromEntry;
  uint32_t toEntry;
  uint16_t fromSelectedValue;
  uint16_t toSelectedValue;
  CosemClassAndName snFilter;            // association SN (class 12)
  uint8_t classIdCount;                  // association LN (class 15), selector 2
  const uint16_t* classIds;
  uint8_t objectCount;                   // selector 3
  const CosemClassAndName* objects;
  CosemClassAndName object;              // selector 4
  uint32_t tableOffset;                  // utility tables (class 26)
  uint16_t tableCount;
};

// ---- Service records (GET, SET, ACTION) ------------------------------------------------------------

// The security policy argument of the services and of the release: -1 protects the request as the
// association's policy says; 0 to 3 choose the protection of this request (modes 3 and 4 only).
constexpr int8_t kPolicyOfAssociation = -1;

// Invocation counter handed to a ciphered service or association exchange: with use = 1 the request
// is protected with `counter`; when the call ends `counter` holds the next counter of the key in use.
struct CosemInvocationCounter {
  uint8_t use;
  uint32_t counter;
};

// One item of a GET, SET or ACTION request.
struct CosemAttributeDescriptor {
  const uint8_t* logicalName;   // 6 bytes
  uint16_t classId;
  uint8_t variant;              // form of the range-selection parameters (0: 3-element objects, 1: 4-element)
  uint8_t attributeId;          // GET/SET attribute, ACTION method; bit 7 set: generic form, number in bits 0-6
  CosemSelectiveAccess access;  // GET only (selector 0: none)
  const CosemValue* value;      // SET: the value written; ACTION: the method parameters (null: none)
};

// The items of one request: count >= 1; withList 0 for a single item, 1 for a with-list request.
struct CosemRequestList {
  uint64_t count;
  const CosemAttributeDescriptor* descriptors;
  uint64_t withList;
};

// Result of one GET item: status 0 with the decoded value, a data-access-result (1..255) without
// one, or a stack code (256 and above). kind is the response kind it came in (1, 2 or 12).
struct CosemGetResult {
  uint16_t status;
  uint8_t kind;
  CosemValue value;
};

// What getData hands back (held in the context): the result records, one per item, and the
// overall status (0 done; below 256 the meter's data-access-result of a single GET; 256 and above a
// stack code).
struct CosemGetResponse {
  CosemGetResult* results;
  uint16_t status;
  uint64_t count;
};

// What setData hands back: one data-access-result (or stack code) per item and the overall status.
struct CosemSetResponse {
  uint64_t count;
  uint16_t* results;
  uint16_t status;
};

// Result of one ACTION item: the action-result (or data-access-result of the return parameters, or
// a stack code) and, when the meter returned data, the decoded value.
struct CosemActionResult {
  uint16_t status;
  uint8_t hasReturnValue;
  CosemValue returnValue;
};

struct CosemActionResponse {
  CosemActionResult* results;
  uint16_t status;
  uint64_t count;
};

constexpr size_t kRxFrameCapacity = 2047 + 2;  // 11-bit frame length plus both flags
constexpr size_t kCompactDescriptionCapacity = 100;
constexpr size_t kMaxOutHeader = 64;
constexpr size_t kSFrameCapacity = 16;
constexpr size_t kSecretCapacity = 16;    // high-level secrets (mechanisms 2 to 4)
constexpr size_t kPasswordCapacity = 64;  // low-level passwords and high-level secrets

struct CosemClientCtx {
  // ---- Link (HDLC) ----
  uint8_t transport;
  uint8_t endianness;
  uint32_t connected;  // 0 closed, 1 link up, 2 associated
  uint64_t responseTimeoutMs;
  uint16_t interCharTimeoutMs;
  CosemPort* port;
  Kel_P_Mutex* lock;
  uint16_t hdlcBufferSize;
  uint8_t* rxRing;
  uint8_t* txFrame;
  uint16_t rxHead, rxTail;
  uint16_t lastSeenHead;
  uint16_t maxInfoTxProposed, maxInfoRxProposed;
  uint16_t maxInfoTx, maxInfoRx;
  uint8_t windowRxProposed, windowTxProposed;
  uint8_t windowRx, windowTx;
  uint8_t serverAddressSize;
  uint16_t serverUpperAddress, serverLowerAddress;
  uint32_t apduSentCount;  // message bytes (outHeader and txApdu) already put into frames
  uint16_t txLength;
  uint8_t vr, vs;
  uint8_t moreSegmentsPending;
  uint8_t firstSegment;
  uint8_t windowFramesReceived;
  uint8_t lastWindowFrames;
  // Wider than 8 bits so a message of more than 255 segments is sent whole instead of wrapping.
  uint32_t segmentsSent;
  uint32_t segmentCount;
  uint8_t rxState;
  uint16_t rxFrameLength;
  uint16_t rxFcs;
  uint16_t lastFcs;
  uint16_t rxFrameFill;  // bytes of rxFrame taken so far
  uint8_t rxFrame[kRxFrameCapacity];
  uint8_t rxSegmented;
  uint8_t rxPollFinal;
  uint8_t rxControl;
  uint16_t interFrameDelayMs;
  Kel_P_Stopwatch lastCharTimer, readStartTimer, lastTxTimer;
  uint64_t apduCapacity;
  uint8_t* rxApdu;
  uint8_t* txApdu;
  uint8_t outHeader[kMaxOutHeader];
  uint16_t outHeaderLength;
  uint64_t rxApduLength;
  uint8_t* uiBuffer;
  uint64_t uiLength;
  uint64_t txApduLength;
  uint64_t messageLength;  // the Part's 16 bits would cut wrapper and UI messages above 65535 bytes
  uint8_t txPending;
  uint8_t rxComplete;
  uint8_t frameMode;  // 1 I-frames, 0 UI frames, 2 one UI frame with the poll bit
  uint8_t addressMismatch;
  uint8_t clientAddress;
  uint8_t receivedClientAddress;
  uint16_t receivedUpper, receivedLower;
  CosemPlatform* platform;
  uint32_t flags;  // bit 0: ciphering support

  // Go-back-N bookkeeping of the window in flight: the send sequence number at the start of the
  // window, the message offset (outHeader and txApdu as one run of bytes) of every frame by N(S),
  // and whether the frames sent so far still await the server's answer (re-poll on silence).
  uint8_t windowStartVs;
  uint32_t frameOffset[8];
  uint32_t frameSegment[8];
  uint8_t awaitingAnswer;
  uint8_t sFrame[kSFrameCapacity];  // the last RR/RNR sent; kept apart so txFrame can be repeated
  uint8_t sFrameLength;
  uint8_t repolls;      // RR polls sent after silence in the current read
  uint8_t retransmits;  // repeats of the current window asked for by the server
  uint8_t seqRejects;   // out-of-sequence I-frames discarded in the current read
  uint8_t lastWasRnr;   // the last S-frame from the server was RNR
  uint16_t activeHeaderLength;  // outHeader bytes in front of the message being sent

  // Where the information fields of the frames in txFrame come from (for masking traces), and the
  // message ranges that hold secrets (an AARQ's authentication value, a plain dedicated key).
  struct TxInfo {
    uint16_t framePos;
    uint32_t messageOffset;
    uint16_t length;
  } txInfo[8];
  uint8_t txInfoCount;
  uint64_t secretRange[2][2];
  uint8_t secretRangeCount;
  int32_t traceMessageAt;  // where the message starts in a traced wrapper or PLC transmission
  uint8_t* traceBuffer;  // traceCapacity bytes, obtained at initClient
  uint64_t traceCapacity;

  // ---- Wrapper ----
  uint8_t* wrapperRing;
  uint16_t wrapperRingSize;
  uint16_t clientWPort, serverWPort;
  uint64_t wrapperHead, wrapperTail;
  uint16_t wrapperLength;
  Kel_P_Stopwatch wrapperTxTimer;
  uint16_t receivedServerWPort, receivedClientWPort;
  uint64_t wrapperDiscard;   // bytes of a dropped message still to skip
  uint8_t wrapperOversize;   // a datagram larger than the ring's room was dropped
  uint8_t* wrapperTxBuffer;  // header plus a whole message, obtained at initClient

  // ---- Power-line carrier ----
  uint8_t plcSessionA, plcSessionB;
  uint64_t plcSession;
  uint8_t plcLockHeld;
  Kel_P_Stopwatch plcTimer;
  uint8_t* plcBuffer;  // apduCapacity bytes (at least 1024), obtained at initClient

  // ---- Association (filled by the association layer) ----
  uint8_t associationMode;  // 1 LN, 2 SN, 3 LN ciphered, 4 SN ciphered
  uint8_t mechanism;
  uint8_t securityPolicyCode;
  uint8_t securityPolicyMask;
  uint8_t securityControl;
  uint8_t savedSecurityControl;
  uint8_t authenticationKey[16];
  uint8_t encryptionKey[16];
  uint8_t dedicatedKey[16];
  uint8_t systemTitle[8];
  uint8_t serverSystemTitle[8];
  uint8_t tagLength;  // 8 or 12
  uint8_t headerVariant;
  uint8_t password[kPasswordCapacity];
  uint8_t passwordLength;
  uint16_t maxPduSize;
  uint32_t proposedConformance;
  uint8_t callingAeInvocationId;
  uint8_t clientChallenge[255];
  uint8_t clientChallengeLength;
  uint8_t serverChallenge[254];
  uint8_t serverChallengeLength;
  uint32_t negotiatedConformance;
  uint16_t serverMaxPduSize;
  uint8_t dedicatedKeyInUse;
  uint8_t useGlobalKey;

  // ---- Ciphering ----
  uint32_t globalCounter, dedicatedCounter;
  uint32_t receivedGlobalCounter, receivedDedicatedCounter;
  uint8_t globalCounterExhausted, dedicatedCounterExhausted;  // the last value 0xFFFFFFFF was used
  uint8_t receivedGlobalValid, receivedDedicatedValid;        // a response counter has been accepted
  uint8_t initialVector[12];
  uint8_t securityHeader[5];
  uint8_t tag[12];
  uint8_t* cipherBuffer;   // apduCapacity bytes each, obtained when ciphering is supported
  uint8_t* cipherBuffer2;

  // ---- Data encoding ----
  uint64_t readPos;  // decoders read rxApdu from here ...
  uint64_t readEnd;  // ... and never at or past here
  uint8_t compactDescription[kCompactDescriptionCapacity];
  uint16_t compactDescriptionFill;

  // ---- Services (filled by the service layer) ----
  uint8_t invokeIdAndPriority;
  uint8_t* blockBuffer;  // apduCapacity bytes
  uint64_t blockFill;
  uint32_t lastBlockNumber;
  uint8_t firstBlockSeen;
  uint8_t blockOverflow;
  uint8_t rawResponse;
  uint8_t lastSetBlockSent;
  void* serviceState;  // unused: the service records live in the fields below

  // The request in flight and what its response must be (association layer and services).
  uint8_t outstanding;                // ServiceKind of the request awaiting its answer (0: none)
  const CosemRequestList* request;    // items of the GET, SET or ACTION in flight
  uint8_t requestSecurityControl;     // protection of the request in flight (0: plain)
  uint8_t requestDedicated;           // the request in flight used the dedicated key
  uint8_t notificationsSkipped;       // notifications set aside while this request waited
  uint8_t rxFromUi;                   // the message to process is a UI frame's (uiBuffer)
  uint64_t blockDataTotal;            // SET / ACTION: bytes of encoded data in blockBuffer
  uint64_t blockDataSent;             // ... of which already sent
  uint32_t blockSent;                 // number of the last block sent
  uint8_t actionPblockActive;         // ACTION return data arriving in parameter blocks
  uint8_t* commandOut;                // sendCommand: the caller's response buffer
  uint16_t commandCapacity;
  uint16_t commandLength;
  uint8_t commandWithList;            // the command was a get-request-with-list
  uint8_t hlsReplyVerified;           // the server's pass-4 value checked out
  uint16_t gbtLastBlock;              // general block transfer: last block number received (0: none)
  uint16_t gbtOwnBlock;               // ... and the client's own block number in acknowledgements
  uint64_t gbtFill;                   // ... bytes collected in blockBuffer
  CosemGetResponse getResponse;
  CosemSetResponse setResponse;
  CosemActionResponse actionResponse;
};

// Stack code to a short English text (tools and traces).
const char* stackCodeText(uint16_t code);

}  // namespace kel::dlms::stack
