// The DLMS typed client: creation from the four parameter records, the association's life (connect,
// idle limit, reconnection), disposal, and the settings and traces of a client.
//
// Connection, run before every request:
//   idle for the limit? -> forget the association
//   associated?         -> done, no traffic
//   HDLC:     DISC (again after a time-out; two time-outs fail), SNRM (a second try)
//   others:   RLRQ first when configured (two tries while it times out)
//   AARQ (two tries) -> associated, stopwatch restarted, onConnected
#include <cstdio>
#include <cstring>

#include "dlms/client/internal.h"
#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"
#include "foundation/clock.h"
#include "kelmora/dlms.h"

namespace kel::dlms::client {

namespace {

// Writes through a volatile pointer so the compiler cannot drop the zeroing as a dead store, even
// when the memory is freed or never read again.
void wipe(void* p, size_t n) {
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// ORs every byte together with no early exit, so the result is true only when all n bytes are
// zero; for example {0,0,4} gives 4 and false.
bool allZero(const uint8_t* bytes, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= bytes[i];
  return any == 0;
}

// Keys and the system title are settings without built-in values: a mode or mechanism that needs one
// is refused while it is all zero.
bool keysUsable(const Kel_Dlms_AarqParams& a) {
  // Association modes 3 and 4 count as ciphered and mechanism 5 as GMAC; any other combination
  // needs no key, so it passes whatever the keys hold.
  const bool ciphered = a.AssociationMode == 3 || a.AssociationMode == 4;
  const bool gmac = a.Mechanism == 5;
  if (!ciphered && !gmac) return true;
  if (allZero(a.EncryptionKey, 16) || allZero(a.SystemTitle, 8)) return false;
  // The AARQ policy is only counted for a ciphered mode, while SecurityPolicyCode is always
  // counted.
  const uint32_t policy = ciphered ? a.AarqSecurityPolicyCode : 0;
  // Policies 1 or 3 on either field, or GMAC, demand an authentication key; for example mode 3
  // with AARQ policy 0 and SecurityPolicyCode 3 still needs one.
  const bool authenticated = gmac || policy == 1 || policy == 3 || a.SecurityPolicyCode == 1 || a.SecurityPolicyCode == 3;
  if (authenticated && allZero(a.AuthenticationKey, 16)) return false;
  // A dedicated key is checked only when the record asks for it.
  if (a.WithDedicatedKey != 0 && allZero(a.DedicatedKey, 16)) return false;
  return true;
}

bool isHdlc(const Kel_Dlms_Client* ctx) { return ctx->ClientParams.Transport == KEL_DLMS_TRANSPORT_HDLC; }

void diagnostic(stack::CosemClientCtx* stackCtx, uint8_t layer, uint8_t kind, const uint8_t* data, uint32_t length) {
  Kel_Dlms_Utils_DebugMessage(stackCtx, layer, kind, data, length);
}

void noteFailure(ClientState& s, uint32_t phase, uint32_t code) {
  s.failurePhase = phase;
  s.failureCode = code;
}

// The block comes from the stack's allocator, so releaseArena must hand it back through the same
// stack context; on failure the Placed record is left untouched.
bool obtainArena(ClientState& s, Placed& p, uint32_t size) {
  void* block = stack::plafAlloc3(&s.stack, stack::kAllocBuffer, size);
  if (block == nullptr) return false;
  // The arena starts empty, with nothing used, and clearPlaced resets the records laid in it.
  p.arena = Kel_Dlms_MemoryArena{size, static_cast<uint8_t*>(block), 0};
  clearPlaced(p);
  return true;
}

void releaseArena(ClientState& s, Placed& p) {
  // A missing block is a no-op, so releasing an arena twice, or one that was never obtained, is
  // harmless.
  if (p.arena.Base == nullptr) return;
  // The contents are zeroed before the block is freed, so placed request data does not survive in
  // freed memory.
  wipe(p.arena.Base, p.arena.Capacity);
  void* block = p.arena.Base;
  stack::plafFree2(&s.stack, &block);
  // Resetting the arena record is what makes the next call return at the null check.
  p.arena = Kel_Dlms_MemoryArena{};
}

// Gives back everything creation obtained (the stack context included).
void releaseAll(Kel_Dlms_Client* ctx, ClientState& s) {
  // The arenas are freed through s.stack, so they go before closeClient tears that context down.
  releaseArena(s, s.set);
  releaseArena(s, s.action);
  stack::closeClient(&s.stack);
  s.stackCtx = nullptr;
  // Clearing the mark makes every entry point that checks kCreatedMark refuse this client from now
  // on.
  s.created = 0;
  // The AARQ record holds keys and the password, so it is zeroed along with the rest.
  wipe(&ctx->AarqParams, sizeof ctx->AarqParams);
}

uint16_t associate(Kel_Dlms_Client* ctx, ClientState& s) {
  const Kel_Dlms_AarqParams& a = ctx->AarqParams;
  // The caller's counter is copied into a stack-side struct, and the stack gets null when the
  // caller supplied none.
  stack::CosemInvocationCounter counter{};
  stack::CosemInvocationCounter* counterArgument = nullptr;
  if (a.InvocationCounter != nullptr) {
    counter.use = a.InvocationCounter->Use;
    counter.counter = a.InvocationCounter->Counter;
    counterArgument = &counter;
  }
  const uint16_t r = stack::sendAARQ(s.stackCtx, static_cast<uint8_t>(a.WithInvocationId != 0),
                                     static_cast<uint8_t>(a.AarqSecurityPolicyCode), counterArgument,
                                     a.ClientChallenge, static_cast<uint8_t>(a.ClientChallengeLength),
                                     static_cast<uint8_t>(a.WithDedicatedKey != 0), static_cast<uint8_t>(a.Confirmed != 0),
                                     a.AssumedServerPduSize);
  // The stack may update the use flag and counter during the exchange, so both are copied back to
  // the caller's record.
  if (a.InvocationCounter != nullptr) {
    a.InvocationCounter->Use = counter.use;
    a.InvocationCounter->Counter = counter.counter;
  }
  return r;
}

}  // namespace

void keepCounter(Kel_Dlms_Client* ctx) {
  Kel_Dlms_InvocationCounter* counter = ctx->AarqParams.InvocationCounter;
  const stack::CosemClientCtx* stackCtx = state(ctx)->stackCtx;
  // The caller's counter follows the stack's global counter, except once the stack marks it
  // exhausted, when the last stored value is kept.
  if (counter != nullptr && stackCtx != nullptr && !stackCtx->globalCounterExhausted) counter->Counter = stackCtx->globalCounter;
}

uint32_t connect(Kel_Dlms_Client* ctx) {
  ClientState& s = *state(ctx);
  uint32_t running = 0;
  uint64_t elapsed = 0;
  // The idle check only applies while the stopwatch runs; it is stopped at creation and only
  // started by a successful association.
  Kel_P_Stopwatch_IsRunning(&s.activity, &running);
  if (running != 0) {
    const uint32_t r = Kel_P_Stopwatch_GetMSecElapsed(&s.activity, &elapsed);
    if (KEL_FAILED(r)) return r;
    // The limit is widened to 64 bits before scaling to milliseconds; the default of 30 s gives
    // 30000 ms.
    if (elapsed >= static_cast<uint64_t>(s.inactivityLimitSeconds) * 1000u) {
      s.associated = 0;
      // Resetting stops the stopwatch, so a forgotten association is not judged idle again until
      // the next one restarts it.
      Kel_P_Stopwatch_Reset(&s.activity);
    }
  }
  if (s.associated != 0) return KEL_OK;

  if (isHdlc(ctx)) {
    uint16_t r = stack::sendDISC(s.stackCtx);
    // Only a time-out earns a second DISC; any other answer, a refusal included, goes on to SNRM.
    if (r == stack::kTimeout) r = stack::sendDISC(s.stackCtx);
    if (r == stack::kTimeout) {
      s.associated = 0;
      noteFailure(s, KEL_DLMS_PHASE_LINK, r);
      return KEL_E_CONNECTION;
    }
    r = stack::sendSNRM(s.stackCtx, static_cast<uint8_t>(ctx->HdlcParams.SnrmWithParameters != 0));
    // Unlike DISC, SNRM is retried on any result other than success.
    if (r != stack::kOk) r = stack::sendSNRM(s.stackCtx, static_cast<uint8_t>(ctx->HdlcParams.SnrmWithParameters != 0));
    if (r != stack::kOk) {
      noteFailure(s, KEL_DLMS_PHASE_LINK, r);
      return KEL_E_CONNECTION;
    }
  } else if (ctx->ClientParams.ReleaseBeforeAssociate != 0) {
    // The RLRQ result is ignored unless both tries time out, so a refused release still proceeds
    // to the AARQ.
    uint16_t r = stack::sendRLRQ(s.stackCtx, 0, 0, nullptr, 1);
    if (r == stack::kTimeout) r = stack::sendRLRQ(s.stackCtx, 0, 0, nullptr, 1);
    if (r == stack::kTimeout) {
      noteFailure(s, KEL_DLMS_PHASE_LINK, r);
      return KEL_E_CONNECTION;
    }
  }
  // The stack is marked connected once the link or release step succeeds, before the AARQ is sent.
  s.stackCtx->connected = 1;

  uint16_t r = associate(ctx, s);
  // Each try goes through associate, so the invocation counter is copied in fresh and written back
  // both times.
  if (r != stack::kOk) r = associate(ctx, s);
  if (r != stack::kOk) {
    s.associated = 0;
    noteFailure(s, KEL_DLMS_PHASE_ASSOCIATION, r);
    return KEL_E_CONNECTION;
  }
  s.associated = 1;
  // keepCounter runs after success, so the caller's counter follows what the stack used for this
  // association.
  keepCounter(ctx);
  Kel_P_Stopwatch_Restart(&s.activity);
  // The callback's status becomes connect's result, although the association is already recorded
  // as established.
  if (ctx->ClientParams.OnConnected != nullptr) return ctx->ClientParams.OnConnected(ctx->ClientParams.OnConnectedArg);
  return KEL_OK;
}

void failureText(uint32_t phase, uint32_t code, char* text, size_t capacity) {
  // Indexed directly by the association diagnostic code, so the entries must stay in code order, 0
  // through 14.
  static const char* const kDiagnostics[] = {
      "null",
      "no reason given",
      "application context name not supported",
      "calling AP title not recognised",
      "calling AP invocation identifier not recognised",
      "calling AE qualifier not recognised",
      "calling AE invocation identifier not recognised",
      "called AP title not recognised",
      "called AP invocation identifier not recognised",
      "called AE qualifier not recognised",
      "called AE invocation identifier not recognised",
      "authentication mechanism name not recognised",
      "authentication mechanism name required",
      "authentication failure",
      "authentication required",
  };
  if (phase == KEL_DLMS_PHASE_NONE) {
    std::snprintf(text, capacity, "no failure");
    return;
  }
  // Association-phase codes below 0x100 are the server's diagnostic; for example, code 13 reads as
  // "authentication failure", and 20 is beyond the table and gets the generic wording.
  if (phase == KEL_DLMS_PHASE_ASSOCIATION && code < 0x100) {
    if (code < sizeof kDiagnostics / sizeof kDiagnostics[0]) {
      std::snprintf(text, capacity, "association refused: %s (diagnostic %u)", kDiagnostics[code], code);
    } else {
      std::snprintf(text, capacity, "association refused (diagnostic or initiate error %u)", code);
    }
    return;
  }
  // For exception responses the low nibble is the state error and the next nibble the service
  // error; a low byte of 0x21 reads as state error 1, service error 2.
  if ((code & 0xFF00) == stack::kExceptionBase) {
    std::snprintf(text, capacity, "exception response: state error %u, service error %u", code & 0x0F, (code >> 4) & 0x0F);
    return;
  }
  if ((code & 0xFF00) == stack::kServiceErrorBase) {
    // Here the nibbles are read the other way round: bits 4 to 7 give the choice and bits 0 to 3
    // the value.
    std::snprintf(text, capacity, "confirmed service error: choice %u, value %u", (code >> 4) & 0x0F, code & 0x0F);
    return;
  }
  const char* meaning = nullptr;
  switch (code) {
    case stack::kTimeout: meaning = "no answer within the response time-out"; break;
    case stack::kFailure: meaning = "refused or failed (an unexpected frame, a ciphering check)"; break;
    case stack::kHlsSecretLength: meaning = "the high-level secret is empty or longer than 16 bytes"; break;
    case stack::kHlsFailure: meaning = "high-level authentication failed: a wrong secret, or a server reply that does not verify"; break;
    case stack::kRefusedNoReason: meaning = "association refused without a reason"; break;
    case stack::kUnexpectedResponse: meaning = "unexpected answer"; break;
    case stack::kKeyNotSet: meaning = "a key the association needs is not set"; break;
    case stack::kNoCipheringSupport: meaning = "a ciphered association on a client without ciphering"; break;
    case stack::kCounterReplayed: meaning = "a replayed answer (its invocation counter did not rise)"; break;
    // Codes not named here fall back to the stack's own text.
    default: meaning = stack::stackCodeText(static_cast<uint16_t>(code)); break;
  }
  static const char* const kPhases[] = {"", "link", "association", "request", "release"};
  // Phases 1 to 4 are named; a phase of 5 or more prints as "?" rather than indexing past the
  // table.
  std::snprintf(text, capacity, "%s: %s (0x%04X)", phase < 5 ? kPhases[phase] : "?", meaning, code);
}

}  // namespace kel::dlms::client

using namespace kel::dlms::client;
namespace stack = kel::dlms::stack;

extern "C" {

KEL_API uint32_t Kel_Dlms_Client_CreateContext(Kel_Dlms_Client* ctx, const Kel_Dlms_ClientParams* clientParams,
                                               const Kel_Dlms_PortParams* portParams,
                                               const Kel_Dlms_HdlcParams* hdlcParams,
                                               const Kel_Dlms_AarqParams* aarqParams) {
  // All four records are required, even when a transport ignores one, such as the HDLC record on
  // PLC.
  if (ctx == nullptr || clientParams == nullptr || portParams == nullptr || hdlcParams == nullptr ||
      aarqParams == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // The whole client is zeroed first, so a refused call leaves no stale state behind; the state is
  // then constructed in place inside Internal.
  std::memset(ctx, 0, sizeof *ctx);
  ClientState& s = *new (ctx->Internal) ClientState{};
  Kel_P_Stopwatch_Reset(&s.activity);
  // The idle limit defaults to 30 seconds until Kel_Dlms_Client_SetInactivityLimit changes it.
  s.inactivityLimitSeconds = 30;
  s.set.secretSlot = s.action.secretSlot = 0xFF;
  ctx->ClientParams = *clientParams;
  ctx->PortParams = *portParams;
  ctx->HdlcParams = *hdlcParams;
  // The records are copied, so the caller's structures need not outlive this call; the AARQ copy
  // is the one that is wiped on refusal or disposal.
  ctx->AarqParams = *aarqParams;

  // A refused record keeps no secret.
  auto refuse = [ctx](uint32_t code) {
    wipe(&ctx->AarqParams, sizeof ctx->AarqParams);
    return code;
  };
  const Kel_Dlms_PortParams& port = ctx->PortParams;
  // Serial and wrapper transports need a channel, PLC needs all five of its callbacks, and any
  // other transport is refused as not implemented.
  switch (clientParams->Transport) {
    case KEL_DLMS_TRANSPORT_HDLC: case KEL_DLMS_TRANSPORT_WRAPPER: case KEL_DLMS_TRANSPORT_WRAPPER_UDP:
      if (port.Channel == nullptr) return refuse(KEL_E_INVALID_ARG);
      break;
    case KEL_DLMS_TRANSPORT_PLC:
      if (port.PlcRead == nullptr || port.PlcSend == nullptr || port.PlcTryLock == nullptr || port.PlcUnlock == nullptr ||
          port.PlcSession == nullptr) {
        return refuse(KEL_E_INVALID_ARG);
      }
      break;
    default:
      return refuse(KEL_E_NOT_IMPLEMENTED);
  }
  // The password length is checked against the fixed buffer before setParamsAARQ reads that many
  // bytes.
  if (!keysUsable(ctx->AarqParams) || ctx->AarqParams.PasswordLength > sizeof ctx->AarqParams.Password) {
    return refuse(KEL_E_INVALID_ARG);
  }

  // The callbacks are registered before initClient, so diagnostics and ciphering are routed from
  // the stack's first use.
  stack::registerDiagCallback(&diagnostic);
  stack::registerSecurityCallbacks(&stack::securityLibEncrypt, &stack::securityLibDecrypt, &stack::securityLibHash);
  if (clientParams->Transport == KEL_DLMS_TRANSPORT_PLC) {
    stack::registerPlcCallbacks(port.PlcRead, port.PlcSend, port.PlcTryLock, port.PlcUnlock);
  }

  s.platform.channel = port.Channel;
  s.platform.allocate = &allocate;
  s.platform.release = &release;
  // The hook context is the client itself, which lets callbacks that receive the stack context
  // find it again.
  s.platform.hookContext = ctx;
  s.stackCtx = stack::initClient(&s.stack, &s.platform, clientParams->ResponseTimeoutMs,
                                 clientParams->InterCharTimeoutMs, clientParams->LinkBufferSize,
                                 clientParams->ApduCapacity, static_cast<uint8_t>(clientParams->Transport),
                                 clientParams->Ciphering & 1u);
  // Before this point nothing needs releasing; from here on every failure goes through releaseAll.
  if (s.stackCtx == nullptr) return refuse(KEL_E_INVALID_ARG);
  // The mark is set before the arenas are obtained so that releaseAll's cleanup sees a created
  // client and clears it again.
  s.created = kCreatedMark;
  if (!obtainArena(s, s.set, kSetArenaBytes) || !obtainArena(s, s.action, kActionArenaBytes)) {
    releaseAll(ctx, s);
    return KEL_E_INVALID_ARG;
  }
  if (stack::initPort(s.stackCtx, port.PortConfig, port.PortName, port.PortNameLength, port.PortDevice, port.BaudRate,
                      port.Parity, port.Reserved, port.PortWord, port.PortValue) != stack::kOk) {
    releaseAll(ctx, s);
    return KEL_E_INVALID_ARG;
  }
  // The session pointer is passed to the stack as a 64-bit integer.
  if (clientParams->Transport == KEL_DLMS_TRANSPORT_PLC &&
      stack::plcRegisterSession(s.stackCtx, port.PlcSessionA, port.PlcSessionB,
                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(port.PlcSession))) != 0) {
    releaseAll(ctx, s);
    return KEL_E_INVALID_ARG;
  }
  const Kel_Dlms_HdlcParams& h = ctx->HdlcParams;
  const Kel_Dlms_AarqParams& a = ctx->AarqParams;
  uint16_t r = stack::kOk;
  if (clientParams->Transport == KEL_DLMS_TRANSPORT_HDLC) {
    r = stack::setParamsHDLC(s.stackCtx, static_cast<uint8_t>(h.ServerAddressSize), h.ClientAddress, h.ServerUpperAddress,
                             h.ServerLowerAddress, h.WindowRx, h.WindowTx, h.MaxInfoRx, h.MaxInfoTx);
  } else if (clientParams->Transport != KEL_DLMS_TRANSPORT_PLC) {
    // Both wrapper transports take only the client address and the server's lower address; PLC
    // sets no link parameters here.
    r = stack::setParamsCosemWrapper(s.stackCtx, h.ClientAddress, h.ServerLowerAddress);
  }
  if (r == stack::kOk) {
    r = stack::setParamsAARQ(s.stackCtx, static_cast<uint8_t>(a.AssociationMode), a.Mechanism, a.AuthenticationKey,
                             a.EncryptionKey, a.DedicatedKey, a.SecurityPolicyCode, static_cast<uint8_t>(a.TagLength),
                             a.SystemTitle, a.Password, a.PasswordLength, a.MaxPduSize, a.ProposedConformance,
                             a.HeaderVariant, a.CallingAeInvocationId);
  }
  // initPort succeeded earlier, so the port is closed before the rest is released.
  if (r != stack::kOk) {
    stack::closePort(s.stackCtx);
    releaseAll(ctx, s);
    return KEL_E_INVALID_ARG;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_DisposeContext(Kel_Dlms_Client* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  ClientState& s = *state(ctx);
  // A client that is not created, or whose stack context is gone, is refused, so disposing twice
  // returns an error the second time.
  if (s.created != kCreatedMark || s.stackCtx == nullptr) return KEL_E_INVALID_ARG;
  // The pending answer and the stack's working memory are dropped before any release frames are
  // sent.
  dropAnswer(s);
  stack::cleanupMemory(s.stackCtx);
  if (s.associated != 0) {
    s.associated = 0;
    if (isHdlc(ctx)) {
      // The release mirrors connect: one retry on a time-out, and the result is otherwise ignored,
      // since disposal goes on regardless.
      if (stack::sendDISC(s.stackCtx) == stack::kTimeout) stack::sendDISC(s.stackCtx);
    } else if (ctx->ClientParams.ReleaseBeforeAssociate != 0) {
      if (stack::sendRLRQ(s.stackCtx, 0, 0, nullptr, 1) == stack::kTimeout) stack::sendRLRQ(s.stackCtx, 0, 0, nullptr, 1);
    }
  }
  const uint16_t closed = stack::closePort(s.stackCtx);
  releaseAll(ctx, s);
  // Resources are released even when closing the port fails; only the return value reports it.
  return closed == stack::kOk ? KEL_OK : KEL_E_CONNECTION;
}

KEL_API uint32_t Kel_Dlms_Client_SetupPassword(Kel_Dlms_Client* ctx, const uint8_t* password, uint8_t length) {
  // A null password is accepted only when its length is zero, which clears the password.
  if (ctx == nullptr || (password == nullptr && length != 0)) return KEL_E_INVALID_ARG;
  ClientState& s = *state(ctx);
  if (s.created != kCreatedMark || length > sizeof ctx->AarqParams.Password) return KEL_E_INVALID_ARG;
  // The stack is updated first, so if it refuses, the stored copy is left as it was.
  if (stack::setParamsPassword(s.stackCtx, password, length) != stack::kOk) return KEL_E_INVALID_ARG;
  // The whole buffer is zeroed, so bytes of a longer previous password do not linger past the new
  // length.
  wipe(ctx->AarqParams.Password, sizeof ctx->AarqParams.Password);
  if (length != 0) std::memcpy(ctx->AarqParams.Password, password, length);
  ctx->AarqParams.PasswordLength = length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_ClientConnect(Kel_Dlms_Client* ctx) {
  if (ctx == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  ClientState& s = *state(ctx);
  // The previous answer and the stack memory are dropped first, so connecting always starts from
  // clean buffers.
  dropAnswer(s);
  stack::cleanupMemory(s.stackCtx);
  return connect(ctx);
}

KEL_API uint32_t Kel_Dlms_Client_SetInactivityLimit(Kel_Dlms_Client* ctx, uint32_t seconds) {
  // Zero is refused, because a zero limit would make every connect forget the association.
  if (ctx == nullptr || state(ctx)->created != kCreatedMark || seconds == 0) return KEL_E_INVALID_ARG;
  state(ctx)->inactivityLimitSeconds = seconds;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetInactivityLimit(Kel_Dlms_Client* ctx, uint32_t* seconds) {
  if (ctx == nullptr || seconds == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  *seconds = state(ctx)->inactivityLimitSeconds;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetInvocationCounter(Kel_Dlms_Client* ctx, uint32_t* next) {
  if (ctx == nullptr || next == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  *next = state(ctx)->stackCtx->globalCounter;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_IsAssociated(Kel_Dlms_Client* ctx, uint32_t* associated) {
  if (ctx == nullptr || associated == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  *associated = state(ctx)->associated != 0 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetTrace(Kel_Dlms_Client* ctx, Kel_Dlms_TraceCallback callback, void* argument) {
  if (ctx == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  state(ctx)->trace = callback;
  state(ctx)->traceArgument = argument;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetLastFailure(Kel_Dlms_Client* ctx, Kel_Dlms_Failure* failure) {
  if (ctx == nullptr || failure == nullptr || state(ctx)->created != kCreatedMark) return KEL_E_INVALID_ARG;
  *failure = Kel_Dlms_Failure{};
  const ClientState& s = *state(ctx);
  failure->Phase = s.failurePhase;
  failure->Code = s.failureCode;
  failureText(s.failurePhase, s.failureCode, failure->Text, sizeof failure->Text);
  return KEL_OK;
}

KEL_API void Kel_Dlms_Utils_DebugMessage(void* stackContext, uint8_t layer, uint8_t kind, const uint8_t* data,
                                         uint32_t length) {
  // Messages from a stack context that maps to no client are dropped silently.
  Kel_Dlms_Client* client = clientOfStack(static_cast<stack::CosemClientCtx*>(stackContext));
  if (client == nullptr) return;
  const ClientState& s = *state(client);
  if (s.trace == nullptr) return;
  // Withholding applies only to sent bytes, and only while inFlightSecret is set; received data
  // and other kinds pass through unchanged.
  if (kind == stack::kDiagSent && s.inFlightSecret != 0) {
    // The stack masks the secrets it knows; a secret being written is the client's, so the bytes that
    // carry it are withheld whole (a segment boundary may cut it).
    static const char kWithheld[] = "(sent bytes withheld: they carry a secret)";
    s.trace(s.traceArgument, layer, stack::kDiagText, reinterpret_cast<const uint8_t*>(kWithheld), 0);
    return;
  }
  s.trace(s.traceArgument, layer, kind, data, length);
}

}  // extern "C"
