// Three-phase client: creation, line set-up, test request, and the helpers every command group uses
// (exact-length parameter reads, parameter writes, value records, the energy group decoder).
#include <cstddef>
#include <cstring>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

namespace kel::meters::three_phase {

// The access level lives in what was padding after the password: no field of the record moved.
static_assert(offsetof(Kel_Zephran3Phase_Application_Context, AccessLevel) ==
              offsetof(Kel_Zephran3Phase_Application_Context, Password) + 6);
// Sets up the three-phase client context and holds the helpers the command files share.
// CreateContext zeroes the context, builds the application layer with a line-speed delay and links
// the profile, events and tariff parts back to the client; line settings are stored and applied
// only by SetupSerialChannel. The parameter read/write and record helpers are the shared path by
// which commands send requests and turn 16-byte energy groups into records. The assertions pin the
// record layout: SessionStopwatch sits at Password + 6 rounded up to its alignment, so Password at
// 10 with alignment 8 gives 16.
static_assert(offsetof(Kel_Zephran3Phase_Application_Context, SessionStopwatch) ==
              (offsetof(Kel_Zephran3Phase_Application_Context, Password) + 6 + alignof(Kel_P_Stopwatch) - 1) /
                  alignof(Kel_P_Stopwatch) * alignof(Kel_P_Stopwatch));

// On success *data points into the context's answer buffer, which the next request reuses, so
// callers gathering several answers copy each one first. Any length other than the requested one,
// shorter or longer, counts as a refusal, and *data stays null on every failure.
uint32_t readParameterExact(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, const uint8_t* subByte,
                            uint32_t length, const uint8_t** data, uint32_t skipSessionCheck) {
  *data = nullptr;
  const uint32_t r = readParameterAs(&ctx->Application, parameter, subByte, length, StatusRule::kParameter,
                                     skipSessionCheck);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength != static_cast<int32_t>(length)) return KEL_E_METER_REFUSED;
  *data = ctx->Application.Answer;
  return KEL_OK;
}

uint32_t writeParameter(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, const uint8_t* data,
                        uint32_t length) {
  return Kel_Zephran3Phase_Application_WriteParameter(&ctx->Application, parameter, data, length);
}

// Fails with KEL_E_TOO_BIG once count reaches capacity, leaving earlier records in place; each new
// record gets quality 0.
uint32_t appendValue(Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count, uint32_t valueType,
                     double value, uint8_t tariff) {
  if (*count >= capacity) return KEL_E_TOO_BIG;
  Kel_EnergyShared_Value& v = records[*count];
  v.ValueType = valueType;
  v.Value = value;
  v.Quality = 0;
  v.TariffRate = tariff;
  ++*count;
  return KEL_OK;
}

// Zeroes all capacity entries, not only the used ones.
void clearValues(Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count) {
  std::memset(records, 0, sizeof(Kel_EnergyShared_Value) * capacity);
  *count = 0;
}

// Reads four 32-bit values at offsets 0, 4, 8 and 12 and tags each with types[i] and the given
// tariff; missing values are skipped, so a group adds 0 to 4 records. A nonzero meter constant
// scales impulses by 1000 / (2 × constant): raw 5000 with constant 1250 gives 2000. Stops at the
// first full buffer.
uint32_t appendEnergyGroup(const uint8_t* group, uint8_t tariff, const uint32_t types[4], uint32_t meterConstant,
                           Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t raw = meter32(group + 4 * i);
    if (raw == kMissing32) continue;
    double value = static_cast<double>(raw);
    if (meterConstant != 0) value = value * 1000.0 / (2.0 * static_cast<double>(meterConstant));
    const uint32_t r = appendValue(records, capacity, count, types[i], value, tariff);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

// With multiTariff, five consecutive groups are decoded and tagged with tariffs 0..4, otherwise
// one group tagged 0. The offset advances by 16 even when a group overflows the records, and fewer
// than 16 bytes left fails: size 70 from offset 0 decodes four groups and fails at the fifth (64
// used, 6 left).
uint32_t dataToValues(const uint8_t* data, uint32_t size, uint32_t* offset, uint32_t multiTariff,
                      uint32_t meterConstant, Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count) {
  static const uint32_t kTypes[4] = {1, 2, 25, 26};
  const uint32_t groups = multiTariff != 0 ? 5u : 1u;
  for (uint32_t g = 0; g < groups; ++g) {
    if (*offset > size || size - *offset < 16u) return KEL_E_REFUSED;
    const uint32_t r = appendEnergyGroup(data + *offset, static_cast<uint8_t>(g), kTypes, meterConstant, records,
                                         capacity, count);
    *offset += 16;
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Client_CreateContext(Kel_Zephran3Phase_Client_Context* ctx,
                                                       Kel_SerialChannel* channel, uint32_t address,
                                                       uint8_t passwordLength, const uint8_t* password,
                                                       uint32_t writeTimeoutMs, uint32_t interByteTimeoutMs,
                                                       uint32_t answerTimeoutMs, uint32_t baudRate, uint32_t parity,
                                                       uint32_t dataBits, uint32_t stopBits, uint32_t flowControl) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // The whole context is zeroed before anything can fail, so a failed create leaves no stale
  // back-pointers or line settings.
  std::memset(ctx, 0, sizeof(*ctx));
  // Slow lines need a longer pause before the meter's receiver is ready for the next request.
  uint32_t delayMs = 25;
  // Example: 9600 and 2400 baud keep 25 ms, 1200 gives 40, 600 gives 80, and 300 or slower gives
  // 160.
  if (baudRate == 1200) delayMs = 40;
  else if (baudRate == 600) delayMs = 80;
  else if (baudRate <= 300) delayMs = 160;
  const uint32_t r = Kel_Zephran3Phase_Application_CreateContext(&ctx->Application, channel, address, passwordLength,
                                                                password, writeTimeoutMs, interByteTimeoutMs,
                                                                answerTimeoutMs, delayMs);
  if (KEL_FAILED(r)) return r;
  // The profile, events and tariff parts reach the client through these back-pointers, which are
  // set only once the application layer exists.
  ctx->Profile.Client = ctx;
  ctx->Events.Client = ctx;
  ctx->Tariff.Client = ctx;
  ctx->BaudRate = baudRate;
  ctx->Parity = parity;
  ctx->DataBits = dataBits;
  ctx->StopBits = stopBits;
  ctx->FlowControl = flowControl;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetupSerialChannel(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // Without a channel, line set-up is skipped and reported as success; DataBits is narrowed to a
  // byte for the channel call.
  if (ctx->Application.Transport.Channel == nullptr) return KEL_OK;
  return passUp(Kel_SerialChannel_SetParams(ctx->Application.Transport.Channel, ctx->BaudRate, ctx->Parity,
                                            static_cast<uint8_t>(ctx->DataBits), ctx->StopBits, ctx->FlowControl));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetupPassword(Kel_Zephran3Phase_Client_Context* ctx,
                                                       const uint8_t* password, uint8_t length) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Application_SetupPassword(&ctx->Application, password, length);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetAccessLevel(Kel_Zephran3Phase_Client_Context* ctx, uint8_t level) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Application_SetAccessLevel(&ctx->Application, level);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_TestConnection(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = Kel_Zephran3Phase_Transport_PingSend(&ctx->Application.Transport);
  if (mustEnd(r)) return r;
  return passUp(Kel_Zephran3Phase_Transport_PingReceive(&ctx->Application.Transport));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_GetLastStatus(const Kel_Zephran3Phase_Client_Context* ctx, uint8_t* status,
                                                       uint8_t* sessionOpenAnswered) {
  // Outputs are preset before the argument check, so any non-null one holds a defined value even
  // when the call fails.
  if (status != nullptr) *status = KEL_ZEPHRAN3PHASE_NO_STATUS;
  if (sessionOpenAnswered != nullptr) *sessionOpenAnswered = 0;
  if (ctx == nullptr || status == nullptr || sessionOpenAnswered == nullptr) return KEL_E_INVALID_ARG;
  const Kel_Zephran3Phase_Application_Context& app = ctx->Application;
  // A one-byte answer is always a status: the frame search takes no other single byte.
  if (app.AnswerLength == 1) *status = app.Answer[0];
  const Kel_Zephran3Phase_Transport_Context& transport = app.Transport;
  // A session open is recognised by 0x01 in byte 1 of the last transmitted frame; it counts as
  // answered when at least one answer byte came back.
  const bool lastWasOpen = transport.TransmitLength >= 2 && transport.TransmitFrame[1] == 0x01;
  *sessionOpenAnswered = lastWasOpen && app.AnswerLength >= 1 ? 1 : 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SendCommand(Kel_Zephran3Phase_Client_Context* ctx, const uint8_t* pdu,
                                                     uint32_t length, uint8_t* answer, uint32_t capacity,
                                                     uint32_t* answerLength) {
  if (ctx == nullptr || pdu == nullptr || answer == nullptr || answerLength == nullptr) return KEL_E_INVALID_ARG;
  *answerLength = 0;
  const uint32_t r = Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(&ctx->Application, pdu, length);
  if (mustEnd(r)) return r;
  const int32_t n = ctx->Application.AnswerLength;
  // An empty answer is a link failure; an answer larger than capacity copies nothing and leaves
  // answerLength at 0.
  if (n <= 0) return KEL_E_LINK_FAILED;
  if (static_cast<uint32_t>(n) > capacity) return KEL_E_TOO_BIG;
  std::memcpy(answer, ctx->Application.Answer, static_cast<size_t>(n));
  *answerLength = static_cast<uint32_t>(n);
  return KEL_OK;
}

}  // extern "C"
