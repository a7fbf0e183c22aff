// Internal state of the DLMS typed client, kept in the Internal words of Kel_Dlms_Client: the COSEM
// stack context, the platform record handed to the stack, the association bookkeeping, the last answer
// (the stack's decoded tree and its public view) and the data the setters placed for the next write or
// action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "dlms/stack/context.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

namespace stack = ::kel::dlms::stack;
using stack::CosemValue;

// Slots of placed data: 0 is the datum for whatever attribute or method the request names, 1..kSlots-1
// a datum for that attribute or method only (multi-attribute setters fill several).
constexpr size_t kSlots = 17;
constexpr uint32_t kSetArenaBytes = 48 * 1024;
constexpr uint32_t kActionArenaBytes = 8 * 1024;
constexpr uint32_t kMaxCaptureObjects = 50;
constexpr uint32_t kCreatedMark = 0x444C4D53;  // "DLMS"

// Data placed by setters for one kind of request (SET or ACTION), built as COSEM value trees in an
// arena obtained at creation.
struct Placed {
  Kel_Dlms_MemoryArena arena;
  CosemValue* slot[kSlots];
  uint8_t secretSlot;  // slot whose datum carries a secret (withheld from traces), 0xFF none
};

// A GET request as this client describes it (the service layer turns it into the stack's records).
struct GetRequest {
  uint16_t classId;
  uint8_t version;
  uint8_t logicalName[6];
  uint8_t attribute;
  uint8_t selector;  // 0 none, 1 range, 2 entry
  uint8_t from[KEL_DLMS_DATETIME_SIZE];
  uint8_t to[KEL_DLMS_DATETIME_SIZE];
  uint32_t fromEntry, toEntry;
};

struct ClientState {
  uint32_t created;  // kCreatedMark once the stack context exists
  stack::CosemClientCtx stack;
  stack::CosemPlatform platform;
  stack::CosemClientCtx* stackCtx;  // initClient's result; null when creation failed
  uint8_t invokeId;
  uint32_t associated;
  Kel_P_Stopwatch activity;  // restarted at every successful exchange
  uint32_t inactivityLimitSeconds;

  // The last answer: the decoded tree (owned by the stack's result records) and its public view, built
  // on first use through the stack's allocation hook.
  uint8_t hasAnswer;
  uint8_t answerResult;
  uint16_t answerClass;
  uint8_t answerAttribute;
  const CosemValue* answer;
  Kel_Dlms_ValueParams* view;
  uint64_t viewCount;

  GetRequest get;
  Placed set;
  Placed action;
  Kel_Dlms_CosemObject captureObjects[kMaxCaptureObjects];
  uint32_t captureObjectCount;
  uint8_t inFlightSecret;  // the request being sent carries a secret

  Kel_Dlms_TraceCallback trace;
  void* traceArgument;

  // The last failure of a connection step or request: phase (KEL_DLMS_PHASE_...) and stack code.
  uint32_t failurePhase;
  uint32_t failureCode;
};

static_assert(sizeof(ClientState) <= sizeof(uint64_t) * KEL_DLMS_CLIENT_INTERNAL_WORDS,
              "Kel_Dlms_Client's internal words must hold the client state");
static_assert(alignof(ClientState) <= alignof(uint64_t), "client state alignment");

inline ClientState* state(Kel_Dlms_Client* ctx) { return reinterpret_cast<ClientState*>(ctx->Internal); }
inline const ClientState* state(const Kel_Dlms_Client* ctx) {
  return reinterpret_cast<const ClientState*>(ctx->Internal);
}
// The client whose stack context this is (for the stack's process-wide diagnostic callback): the
// platform record of a client's stack context carries the client's hooks and the client itself.
Kel_Dlms_Client* clientOfStack(stack::CosemClientCtx* stackCtx);
// Text of a failure (phase and stack code, or an association's diagnostic) for tools and logs.
void failureText(uint32_t phase, uint32_t code, char* text, size_t capacity);

// Hands the next unused invocation counter of the global key to the creator's record, when given.
void keepCounter(Kel_Dlms_Client* ctx);
// Makes sure an association exists (connects and associates when needed, or after the idle limit).
uint32_t connect(Kel_Dlms_Client* ctx);

// ---- Allocation hooks handed to the stack (calloc/free), with counters for tests ----
void* allocate(void* hookContext, uint8_t kind, uint64_t size, void** out);
void release(void* hookContext, void** pointer);
struct HookCounters {
  uint64_t allocations;
  uint64_t releases;
};
HookCounters hookCounters();

// ---- The last answer ----
// Forgets the answer's view (the tree itself belongs to the stack's result records).
void dropAnswer(ClientState& s);
// Takes a decoded tree as the last answer of a GET of classId/attribute with the given result byte.
void adoptAnswer(ClientState& s, const CosemValue* root, uint8_t result, uint16_t classId, uint8_t attribute);
// The public view of the answer's root; KEL_E_INVALID_ARG without an answer, KEL_E_NOT_READY when the
// answer is a refusal, KEL_E_NO_MEMORY when the view cannot be built.
uint32_t answerRoot(ClientState& s, const Kel_Dlms_ValueParams** root);
// A public view of one decoded tree into a block of count nodes (count from viewNodes).
uint64_t viewNodes(const CosemValue* v);
void fillView(const CosemValue* v, Kel_Dlms_ValueParams* node, Kel_Dlms_ValueParams*& next);

// ---- Placed data ----
void clearPlaced(Placed& p);
// Starts a new placement (clears the previous one).
void beginPlacement(Placed& p);
void* arenaTake(Placed& p, uint32_t size);
CosemValue* newValues(Placed& p, uint32_t count);
// Builders of value trees in the arena; false when the arena is full.
bool makeNumber(Placed& p, CosemValue* v, uint8_t tag, const void* host, uint32_t size);
bool makeUnsigned(Placed& p, CosemValue* v, uint8_t tag, uint64_t value);  // tags 3, 6, 17, 18, 21, 22
bool makeSigned(Placed& p, CosemValue* v, uint8_t tag, int64_t value);     // tags 5, 15, 16, 20
bool makeBytes(Placed& p, CosemValue* v, uint8_t tag, const uint8_t* bytes, uint32_t length, bool copy);
CosemValue* makeStructure(Placed& p, CosemValue* v, uint8_t tag, uint32_t count);
// A caller's value reference tree as a value tree (leaves share the caller's bytes).
uint32_t fromValueParams(Placed& p, const Kel_Dlms_ValueParams* in, CosemValue* out, int depth);

// ---- Value helpers ----
bool isNumericTag(uint32_t tag);
// Reads an unsigned or signed integer of any integer tag of the view (false for other types).
bool viewInteger(const Kel_Dlms_ValueParams* v, int64_t* out);
bool viewBytes(const Kel_Dlms_ValueParams* v, uint32_t tag, uint32_t length, const uint8_t** bytes);
uint32_t currentLocalDate(uint16_t* year, uint8_t* month, uint8_t* day);

}  // namespace kel::dlms::client
