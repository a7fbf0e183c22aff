// Three-phase application layer: the session (open with access level and password, close, 60-s idle
// limit), the request/answer exchange with the meter's one-byte status answers and the link recovery
// (close, pause 2 s, open again, send again; at most three sends per request), and the request builders.
//
// Session states: closed --Connect ok--> open --idle > limit--> stale --Connect(1,1)--> open;
// Disconnect or the start of a Connect closes it.
#include <cstring>

#include "channels/trace.h"
#include "foundation/clock.h"
#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

// The first session's reads of the version and the variant (below, with the session calls).
extern "C" {
static uint32_t readIdentification(Kel_Zephran3Phase_Application_Context* ctx);
}

namespace kel::meters::three_phase {
namespace {

constexpr uint32_t kChannelTypeNoSession = 3;  // a transport that needs no session and no recovery
constexpr uint64_t kSessionLimitMs = 60000;
constexpr uint64_t kSessionLimitNoSessionMs = 240000;
constexpr uint32_t kReconnectPauseMs = 2000;
constexpr uint32_t kReopenDelayMs = 1000;

bool noSession(const Kel_Zephran3Phase_Application_Context* ctx) {
  return ctx->Transport.ChannelType == kChannelTypeNoSession;
}

// True once the first session of the context has read the firmware version and the variant.
bool identified(const Kel_Zephran3Phase_Application_Context* ctx) {
  return ctx->FirmwareVersion != KEL_ZEPHRAN3PHASE_VERSION_UNKNOWN;
}

uint64_t idleMs(Kel_Zephran3Phase_Application_Context* ctx) {
  uint64_t ms = 0;
  Kel_P_Stopwatch_GetMSecElapsed(&ctx->SessionStopwatch, &ms);
  return ms;
}

uint32_t transmitRequest(Kel_Zephran3Phase_Application_Context* ctx) {
  return Kel_Zephran3Phase_Transport_TransmitFrame(&ctx->Transport, ctx->Request, ctx->RequestLength);
}

uint32_t receiveAnswer(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength, uint32_t* length,
                       bool acceptShorter = false) {
  return receiveFrame(&ctx->Transport, ctx->Answer, sizeof(ctx->Answer), 0, expectedLength, acceptShorter, length);
}

// One send and receive. A transmit failure is reported like a receive failure.
uint32_t sendOnce(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength, bool acceptShorter = false) {
  ctx->AnswerLength = 0;
  Kel_P_Stopwatch_Restart(&ctx->ExchangeStopwatch);
  uint32_t r = transmitRequest(ctx);
  if (r == KEL_STOP_REQUESTED || KEL_FAILED(r)) return r;
  uint32_t length = 0;
  r = receiveAnswer(ctx, expectedLength, &length, acceptShorter);
  if (r == KEL_STOP_REQUESTED || KEL_FAILED(r)) return r;
  ctx->AnswerLength = static_cast<int32_t>(length);
  return KEL_OK;
}

// Close, pause, open again. Returns KEL_OK when the link is back, else the code that ends the request.
// counter is the request's retry counter (already advanced for the failure that led here).
uint32_t recoverLink(Kel_Zephran3Phase_Application_Context* ctx, uint32_t* counter) {
  for (;;) {
    const uint32_t d = Kel_Zephran3Phase_Application_Disconnect(ctx);
    if (d == KEL_STOP_REQUESTED) return d;
    kel::foundation::sleepMs(kReconnectPauseMs);
    if (KEL_FAILED(d)) return d;
    const uint32_t c = Kel_Zephran3Phase_Application_Connect(ctx, 1, 1);
    if (c == KEL_STOP_REQUESTED) return c;
    if (!KEL_FAILED(c)) return KEL_OK;
    // The meter answered the session open and refused it: asking again only counts more wrong
    // passwords against its port (many meters lock it after a few).
    if (c == KEL_E_ACCESS_DENIED) return c;
    ++*counter;
    if (noSession(ctx) || *counter >= 3) return KEL_E_LINK_FAILED;
  }
}

uint32_t buildRequest(Kel_Zephran3Phase_Application_Context* ctx, const uint8_t* bytes, uint32_t length) {
  if (length == 0 || length > KEL_ZEPHRAN3PHASE_MAX_REQUEST) return KEL_E_INVALID_ARG;
  std::memcpy(ctx->Request, bytes, length);
  ctx->RequestLength = length;
  return KEL_OK;
}

// The memory byte of request 0x06: bit 16 of the address over the memory number.
uint8_t memoryByteOf(uint8_t memoryNumber, uint32_t address) {
  return static_cast<uint8_t>((((address >> 16) & 1u) << 7) | memoryNumber);
}

uint32_t readMemoryByte(Kel_Zephran3Phase_Application_Context* ctx, uint8_t memoryNumber, uint32_t address,
                        uint8_t count) {
  const uint8_t memory = memoryByteOf(memoryNumber, address);
  return Kel_Zephran3Phase_Application_ReadMemoryEx(ctx, memory, static_cast<uint8_t>((address >> 8) & 0xFFu),
                                                   static_cast<uint8_t>(address & 0xFFu), count);
}

uint32_t readEnergyArray(Kel_Zephran3Phase_Application_Context* ctx, uint8_t code, uint8_t array, uint8_t month,
                         uint8_t tariff, uint32_t expectedLength) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  const uint8_t pdu[3] = {code, static_cast<uint8_t>((array << 4) | (month & 0x0Fu)), tariff};
  buildRequest(ctx, pdu, sizeof(pdu));
  return exchangeRead(ctx, expectedLength, StatusRule::kRefuse);
}

}  // namespace

void exchangeDone(Kel_Zephran3Phase_Application_Context* ctx) {
  Kel_P_Stopwatch_Stop(&ctx->ExchangeStopwatch);
  Kel_P_Stopwatch_Restart(&ctx->SessionStopwatch);
}

uint32_t ensureSession(Kel_Zephran3Phase_Application_Context* ctx) {
  const uint64_t limit = noSession(ctx) ? kSessionLimitNoSessionMs : kSessionLimitMs;
  uint32_t r = KEL_OK;
  if (ctx->Connected == 0) {
    r = Kel_Zephran3Phase_Application_Connect(ctx, 0, 1);
  } else if (idleMs(ctx) > limit) {
    r = Kel_Zephran3Phase_Application_Connect(ctx, 1, 1);
  }
  if (mustEnd(r)) return r;
  // A request sent without the session check (the serial number) may have had its session opened as
  // a reconnection, after the meter answered "no session": the version and the variant (the meter
  // constant among them) are still unread, and every later request depends on them.
  if (!identified(ctx)) {
    r = readIdentification(ctx);
    if (mustEnd(r)) return r;
  }
  return KEL_OK;
}

uint32_t exchangeRead(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength, StatusRule rule,
                      ReadOptions options) {
  uint32_t counter = 0;
  uint32_t statusRepeats = 0;
  for (;;) {
    const uint32_t r = sendOnce(ctx, expectedLength, options.acceptShorter);
    if (r == KEL_STOP_REQUESTED) return r;
    if (KEL_FAILED(r)) {
      if (!options.recover) return r;
      ++counter;
      if (noSession(ctx) || counter > 2) return KEL_E_LINK_FAILED;
      const uint32_t rec = recoverLink(ctx, &counter);
      if (rec != KEL_OK) return rec;
      continue;
    }
    if (ctx->AnswerLength == 1) {
      const uint8_t status = ctx->Answer[0];
      const uint8_t nibble = status & 0x0Fu;
      if (nibble == 5 || nibble == 0) {
        // Session lost or meter busy: repeat, but not forever.
        if (++statusRepeats > kMaxStatusRepeats) return KEL_E_LINK_FAILED;
        if (nibble == 5) {
          ++counter;
          const uint32_t c = Kel_Zephran3Phase_Application_Connect(ctx, 1, 1);
          // A refused session open ends the request: the password will not get better by repeating it.
          if (c == KEL_STOP_REQUESTED || c == KEL_E_ACCESS_DENIED) return c;
        } else {
          kel::foundation::sleepMs(static_cast<uint32_t>(status >> 4) * 1000u);
        }
        continue;
      }
      if (rule == StatusRule::kRefuse) return KEL_E_METER_REFUSED;
      if (rule == StatusRule::kArrayMemory && nibble != 2) return KEL_E_METER_REFUSED;
    }
    exchangeDone(ctx);
    return KEL_OK;
  }
}

uint32_t sendAndReceiveAnswer(Kel_Zephran3Phase_Application_Context* ctx, uint32_t expectedLength,
                              uint32_t* retryCounter) {
  const uint32_t r = sendOnce(ctx, expectedLength);
  if (r == KEL_STOP_REQUESTED) return r;
  if (!KEL_FAILED(r)) return KEL_OK;
  if (noSession(ctx)) return KEL_E_LINK_FAILED;
  ++*retryCounter;
  if (*retryCounter > 2) return KEL_E_LINK_FAILED;
  const uint32_t rec = recoverLink(ctx, retryCounter);
  if (rec != KEL_OK) return rec;
  return KEL_FAMILY_STATUS;
}

uint32_t readMemoryLarge(Kel_Zephran3Phase_Application_Context* ctx, uint8_t memoryNumber, uint32_t address,
                         uint8_t count) {
  if (ctx == nullptr || count == 0) return KEL_E_INVALID_ARG;
  const uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  const uint8_t pdu[5] = {0x06, memoryByteOf(memoryNumber, address), static_cast<uint8_t>((address >> 8) & 0xFFu),
                          static_cast<uint8_t>(address & 0xFFu), count};
  buildRequest(ctx, pdu, sizeof(pdu));
  return exchangeRead(ctx, count, StatusRule::kArrayMemory, ReadOptions{true, false});
}

uint32_t readArrayLarge(Kel_Zephran3Phase_Application_Context* ctx, uint8_t array, uint8_t subByte,
                        uint32_t expectedLength) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  const uint8_t pdu[3] = {0x04, array, subByte};
  buildRequest(ctx, pdu, sizeof(pdu));
  return exchangeRead(ctx, expectedLength, StatusRule::kArrayMemory, ReadOptions{true, false});
}

uint32_t readParameterAs(Kel_Zephran3Phase_Application_Context* ctx, uint8_t parameter, const uint8_t* subByte,
                         uint32_t expectedLength, StatusRule rule, uint32_t skipSessionCheck) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (skipSessionCheck == 0) {
    const uint32_t r = ensureSession(ctx);
    if (mustEnd(r)) return r;
  }
  uint8_t pdu[3] = {0x08, parameter, 0};
  uint32_t length = 2;
  if (subByte != nullptr) pdu[length++] = *subByte;
  buildRequest(ctx, pdu, length);
  return exchangeRead(ctx, expectedLength, rule);
}

}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Application_CreateContext(Kel_Zephran3Phase_Application_Context* ctx,
                                                            Kel_SerialChannel* channel, uint32_t address,
                                                            uint8_t passwordLength, const uint8_t* password,
                                                            uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                            uint32_t answerTimeoutMs, uint32_t preTransmitDelayMs) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  std::memset(ctx, 0, sizeof(*ctx));
  uint32_t r = Kel_Zephran3Phase_Transport_CreateContext(&ctx->Transport, channel, address, writeTimeoutMs,
                                                        interByteTimeoutMs, answerTimeoutMs, preTransmitDelayMs);
  if (KEL_FAILED(r)) return r;
  r = Kel_Zephran3Phase_Application_SetupPassword(ctx, password, passwordLength);
  if (KEL_FAILED(r)) return r;
  Kel_P_Stopwatch_Reset(&ctx->SessionStopwatch);
  Kel_P_Stopwatch_Reset(&ctx->ExchangeStopwatch);
  ctx->FirmwareVersion = KEL_ZEPHRAN3PHASE_VERSION_UNKNOWN;
  ctx->MeterConstant = 5000;
  ctx->NominalVoltage = 230.0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_SetAccessLevel(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t level) {
  if (ctx == nullptr || level > KEL_ZEPHRAN3PHASE_ACCESS_WRITE) return KEL_E_INVALID_ARG;
  ctx->AccessLevel = level;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_SetupPassword(Kel_Zephran3Phase_Application_Context* ctx,
                                                            const uint8_t* password, uint8_t length) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (password == nullptr) {
    std::memset(ctx->Password, KEL_ZEPHRAN3PHASE_DEFAULT_PASSWORD_BYTE, sizeof(ctx->Password));
    return KEL_OK;
  }
  uint32_t n = length;
  if (n == 0) n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(password), sizeof(ctx->Password)));
  if (n > sizeof(ctx->Password)) n = sizeof(ctx->Password);
  std::memcpy(ctx->Password, password, n);
  return KEL_OK;
}

// Opens the session: the open request with the password at access level 2, tried three times, then
// at level 1 twice when the meter gave no answer at all (a level chosen with SetAccessLevel: three
// times at that level, no fallback). The password bytes are marked secret for the frame trace. A
// failure is told apart from a meter that answers the test request but refuses the session. reopen
// (with reconnect) reopens the channel first. KEL_OK once the session is open.
static uint32_t openSession(Kel_Zephran3Phase_Application_Context* ctx, uint32_t reconnect, uint32_t reopen) {
  if (reconnect != 0 && reopen != 0) {
    const uint32_t r = Kel_SerialChannel_ReOpen(ctx->Transport.Channel, kReopenDelayMs);
    if (KEL_FAILED(r)) return r;
  }
  ctx->Connected = 0;
  ctx->AnswerLength = 0;
  const bool fixedLevel =
      ctx->AccessLevel == KEL_ZEPHRAN3PHASE_ACCESS_READ || ctx->AccessLevel == KEL_ZEPHRAN3PHASE_ACCESS_WRITE;
  uint8_t pdu[8] = {0x01, fixedLevel ? ctx->AccessLevel : static_cast<uint8_t>(2), 0, 0, 0, 0, 0, 0};
  std::memcpy(pdu + 2, ctx->Password, 6);
  // Frame bytes 3 to 8 (after the address, the request code and the level) are the password.
  const kel::channels::SecretFrame secret({{3, 6}});

  uint32_t last = KEL_OK;
  bool lastWasTransmitFailure = false;
  bool gotData = false;
  uint32_t answerLength = 0;
  auto attempts = [&](int count) {
    for (int i = 0; i < count; ++i) {
      uint32_t r = Kel_Zephran3Phase_Transport_TransmitFrame(&ctx->Transport, pdu, sizeof(pdu));
      if (r == KEL_STOP_REQUESTED) return r;
      if (KEL_FAILED(r)) {
        last = r;
        lastWasTransmitFailure = true;
        continue;
      }
      lastWasTransmitFailure = false;
      answerLength = 0;
      r = receiveAnswer(ctx, 0, &answerLength);
      if (r == KEL_STOP_REQUESTED) return r;
      last = r;
      if (!KEL_FAILED(r) && answerLength >= 1) {
        // Kept as the last answer, so a host can tell a refused session from a refused request.
        ctx->AnswerLength = static_cast<int32_t>(answerLength);
        gotData = true;
        break;
      }
    }
    return KEL_OK;
  };
  if (attempts(3) == KEL_STOP_REQUESTED) return KEL_STOP_REQUESTED;
  if (!gotData && !lastWasTransmitFailure && !fixedLevel) {
    pdu[1] = 1;  // the meter may only know the lower access level
    if (attempts(2) == KEL_STOP_REQUESTED) return KEL_STOP_REQUESTED;
  }
  if (KEL_FAILED(last)) {
    uint32_t p = Kel_Zephran3Phase_Transport_PingSend(&ctx->Transport);
    if (p == KEL_STOP_REQUESTED) return p;
    if ((p & 0xC0000000u) == 0) {
      p = Kel_Zephran3Phase_Transport_PingReceive(&ctx->Transport);
      if (p == KEL_STOP_REQUESTED) return p;
      if ((p & 0xC0000000u) == 0) return KEL_E_SESSION_REFUSED;
    }
    return last;
  }
  if (answerLength == 0) return KEL_E_NO_ANSWER;
  if (answerLength > 1 && reconnect != 0) return KEL_E_NO_ANSWER;
  const uint8_t status = ctx->Answer[answerLength - 1];
  if ((status & 0x0Fu) != 0) {
    if (status == 0x0F) return KEL_E_ACCESS_DENIED;
    return reconnect != 0 ? KEL_E_ACCESS_DENIED : KEL_E_METER_REFUSED;
  }
  Kel_P_Stopwatch_Restart(&ctx->SessionStopwatch);
  return KEL_OK;
}

// Reads what the first session learns about the meter: the firmware version (parameter 0x03) and
// the variant (parameter 0x12: meter constant, nominal voltage, journals, display groups). A meter
// without the variant answers a status and is taken as 5000 impulses per kWh. The version is kept only
// once the variant has been read as well, so that a failure leaves the context unidentified and the
// next request reads both again.
static uint32_t readIdentification(Kel_Zephran3Phase_Application_Context* ctx) {
  uint32_t r = Kel_Zephran3Phase_Application_ReadParameter2(ctx, 0x03, nullptr, 3, 1);
  if (mustEnd(r)) return r;
  if (ctx->AnswerLength != 3) return KEL_E_BAD_ANSWER;
  const uint32_t version = ctx->Answer[0] * 1000000u + ctx->Answer[1] * 1000u + ctx->Answer[2];

  ctx->MeterConstant = 0;
  ctx->NominalVoltage = 230.0;
  r = Kel_Zephran3Phase_Application_ReadParameter2(ctx, 0x12, nullptr, 6, 1);
  if (mustEnd(r)) return r;
  if (ctx->AnswerLength == 1) {
    ctx->MeterConstant = 5000;
    ctx->FirmwareVersion = version;
    ctx->Connected = 1;
    return KEL_OK;
  }
  if (ctx->AnswerLength != 6) return KEL_E_BAD_ANSWER;
  const uint8_t* v = ctx->Answer;
  static const uint32_t kConstants[6] = {5000, 25000, 1250, 500, 1000, 250};
  const uint8_t code = v[1] & 0x0Fu;
  if (code > 5) return KEL_E_BAD_ANSWER;
  if ((v[0] & 0x0Cu) == 0) ctx->NominalVoltage = 57.7;
  ctx->MeterConstant = kConstants[code];
  ctx->ExtendedJournals = bit(v[4], 1);
  ctx->ExtraEvents = bit(v[4], 4);
  ctx->DisplayGroupA = (v[2] & 0x30u) == 0 ? 1u : 0u;
  ctx->DisplayGroupB = bit(v[1], 4) == 0 ? 1u : 0u;
  ctx->SecondDayEnergy = bit(v[5], 6);
  ctx->FirmwareVersion = version;
  ctx->Connected = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Connect(Kel_Zephran3Phase_Application_Context* ctx, uint32_t reconnect,
                                                      uint32_t reopen) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (!noSession(ctx)) {
    const uint32_t r = openSession(ctx, reconnect, reopen);
    if (r != KEL_OK) return r;
  }
  if (reconnect != 0) {
    ctx->Connected = 1;
    return KEL_OK;
  }
  return readIdentification(ctx);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Disconnect(Kel_Zephran3Phase_Application_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint64_t limit = noSession(ctx) ? kSessionLimitNoSessionMs : kSessionLimitMs;
  if (ctx->Connected == 0 && idleMs(ctx) >= limit) return KEL_OK;
  ctx->Connected = 0;
  ctx->AnswerLength = 0;
  const uint8_t pdu[1] = {0x02};
  uint32_t r = Kel_Zephran3Phase_Transport_TransmitFrame(&ctx->Transport, pdu, 1);
  if (KEL_FAILED(r)) return r;
  for (int i = 0; i < 2; ++i) {
    uint32_t length = 0;
    r = receiveAnswer(ctx, 1, &length);
    if (mustEnd(r)) return r;
    if (length == 1) return KEL_OK;
  }
  return KEL_E_NO_ANSWER;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParameter(Kel_Zephran3Phase_Application_Context* ctx,
                                                            uint8_t parameter, const uint8_t* subByte,
                                                            uint32_t expectedLength) {
  return Kel_Zephran3Phase_Application_ReadParameter2(ctx, parameter, subByte, expectedLength, 0);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParameter2(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t parameter, const uint8_t* subByte,
                                                             uint32_t expectedLength, uint32_t skipSessionCheck) {
  return passUp(readParameterAs(ctx, parameter, subByte, expectedLength, StatusRule::kParameter, skipSessionCheck));
}

static uint32_t writeParameterPdu(Kel_Zephran3Phase_Application_Context* ctx, uint8_t parameter, const uint8_t* data,
                                  uint32_t length) {
  ctx->WriteRefused4 = 0;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  uint8_t pdu[KEL_ZEPHRAN3PHASE_MAX_REQUEST];
  pdu[0] = 0x03;
  pdu[1] = parameter;
  if (length > 0) std::memcpy(pdu + 2, data, length);
  buildRequest(ctx, pdu, length + 2);
  uint32_t counter = 0;
  r = sendAndReceiveAnswer(ctx, 1, &counter);
  if (r == KEL_FAMILY_STATUS) return KEL_E_SILENCE;  // the write is not repeated after a recovery
  if (mustEnd(r)) return r;
  if (ctx->AnswerLength != 1) return KEL_E_BAD_ANSWER;
  const uint8_t nibble = ctx->Answer[0] & 0x0Fu;
  if (nibble == 4) {
    ctx->WriteRefused4 = 1;
    return KEL_E_WRITE_STATUS4;
  }
  if (nibble != 0) return KEL_E_ACCESS_DENIED;
  exchangeDone(ctx);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_WriteParameter(Kel_Zephran3Phase_Application_Context* ctx,
                                                             uint8_t parameter, const uint8_t* data,
                                                             uint32_t length) {
  if (ctx == nullptr || data == nullptr || length > KEL_ZEPHRAN3PHASE_MAX_REQUEST - 2) return KEL_E_INVALID_ARG;
  return writeParameterPdu(ctx, parameter, data, length);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_WriteParameterFactoryNoData(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint8_t parameter) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return writeParameterPdu(ctx, parameter, nullptr, 0);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadArray(Kel_Zephran3Phase_Application_Context* ctx, uint8_t array,
                                                        const uint8_t* subByte, uint32_t expectedLength) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  uint8_t pdu[3] = {0x04, array, 0};
  uint32_t length = 2;
  if (array != 0) pdu[length++] = subByte != nullptr ? *subByte : 0;
  buildRequest(ctx, pdu, length);
  return passUp(exchangeRead(ctx, expectedLength, StatusRule::kArrayMemory));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemoryEx(Kel_Zephran3Phase_Application_Context* ctx,
                                                           uint8_t memory, uint8_t addressHigh, uint8_t addressLow,
                                                           uint8_t count) {
  if (ctx == nullptr || count == 0) return KEL_E_INVALID_ARG;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  const uint8_t pdu[5] = {0x06, memory, addressHigh, addressLow, count};
  buildRequest(ctx, pdu, sizeof(pdu));
  return passUp(exchangeRead(ctx, count, StatusRule::kArrayMemory));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory(Kel_Zephran3Phase_Application_Context* ctx,
                                                         uint32_t address, uint8_t count) {
  return readMemoryByte(ctx, 3, address, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadAdditionalProfileMemory(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint32_t address, uint8_t count) {
  return readMemoryByte(ctx, 5, address, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory2(Kel_Zephran3Phase_Application_Context* ctx,
                                                          uint32_t address, uint8_t count) {
  return readMemoryByte(ctx, 2, address, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadMemory5(Kel_Zephran3Phase_Application_Context* ctx,
                                                          uint32_t address, uint8_t count) {
  return readMemoryByte(ctx, 0x14, address, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      const uint8_t* pdu, uint32_t length) {
  if (ctx == nullptr || pdu == nullptr || length == 0 || length > KEL_ZEPHRAN3PHASE_MAX_REQUEST) {
    return KEL_E_INVALID_ARG;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint32_t r = ensureSession(ctx);
    if (mustEnd(r)) return r;
    ctx->RequestLength = 0;
    ctx->AnswerLength = 0;
    r = Kel_Zephran3Phase_Transport_TransmitFrame(&ctx->Transport, pdu, length);
    if (mustEnd(r)) return r;
    uint32_t received = 0;
    r = receiveAnswer(ctx, 0, &received);
    if (mustEnd(r)) return r;
    ctx->AnswerLength = static_cast<int32_t>(received);
    if (received >= 1) break;
  }
  exchangeDone(ctx);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                       uint8_t array, uint8_t month, uint8_t tariff,
                                                                       uint32_t expectedLength) {
  return passUp(readEnergyArray(ctx, 0x05, array, month, tariff, expectedLength));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters2(Kel_Zephran3Phase_Application_Context* ctx,
                                                                        uint8_t array, uint8_t month, uint8_t tariff,
                                                                        uint32_t expectedLength) {
  return passUp(readEnergyArray(ctx, 0x15, array, month, tariff, expectedLength));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyExtended(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      uint8_t day, uint8_t month, uint8_t year,
                                                                      uint8_t group) {
  if (ctx == nullptr || day > 99 || month > 99 || year > 99) return KEL_E_INVALID_ARG;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  const uint8_t pdu[6] = {0x18, 0x00, toBcd(day), toBcd(month), toBcd(year), group};
  buildRequest(ctx, pdu, sizeof(pdu));
  return passUp(exchangeRead(ctx, 16, StatusRule::kRefuse));
}

// Collects count bytes of parameter memory read in pieces into the answer buffer.
static uint32_t readMemoryPieces(Kel_Zephran3Phase_Application_Context* ctx, const uint32_t* addresses,
                                 uint32_t pieces, uint8_t pieceLength) {
  uint8_t joined[80];
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint32_t r = Kel_Zephran3Phase_Application_ReadMemory2(ctx, addresses[i], pieceLength);
    if (mustEnd(r)) return r;
    if (ctx->AnswerLength != pieceLength) return KEL_E_METER_REFUSED;
    std::memcpy(joined + i * pieceLength, ctx->Answer, pieceLength);
  }
  std::memcpy(ctx->Answer, joined, pieces * pieceLength);
  ctx->AnswerLength = static_cast<int32_t>(pieces * pieceLength);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyHistory(Kel_Zephran3Phase_Application_Context* ctx,
                                                                     uint8_t month) {
  if (ctx == nullptr || month < 1 || month > 12) return KEL_E_INVALID_ARG;
  // The firmware version is known only after the first session: open it before choosing the layout.
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  if (ctx->FirmwareVersion < 2002002u) {
    const uint32_t address = 0x0340u + (month - 1u) * 0xA0u;
    return readMemoryPieces(ctx, &address, 1, 16);
  }
  const uint32_t base = 0x02AAu + (month - 1u) * 0x55u;
  const uint32_t addresses[5] = {base, base + 17, base + 34, base + 51, base + 68};
  return readMemoryPieces(ctx, addresses, 5, 16);
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadTotalEnergyDay(Kel_Zephran3Phase_Application_Context* ctx,
                                                                 uint8_t selector) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = ensureSession(ctx);
  if (mustEnd(r)) return r;
  if (ctx->FirmwareVersion > 2001000u) {
    const uint32_t address = selector == 1 ? 0x06A6u : 0x06FBu;
    return readMemoryPieces(ctx, &address, 1, 80);
  }
  const uint32_t address = selector == 1 ? 0x0AC0u : 0x0B60u;
  return readMemoryPieces(ctx, &address, 1, 16);
}

}  // extern "C"
