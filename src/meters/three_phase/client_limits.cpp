// Three-phase load switch, limiters and relay, tariff state, billing day and losses. Reads use the
// parameter request 0x08 (answer lengths fixed per parameter), writes the parameter write 0x03. Note
// the meter's mixed byte orders: several values are read little-endian and written big-endian.
#include <cstring>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/settings.h"

using namespace kel::meters::three_phase;

namespace {

// Sends parameter 0x2E with `selector` as its sub-byte and accepts only an answer of exactly
// `length` bytes, which is handed back through `d`. Callers read `d` only after mustEnd has let
// the result through.
uint32_t readLimiter(Kel_Zephran3Phase_Client_Context* ctx, uint8_t selector, uint32_t length, const uint8_t** d) {
  return readParameterExact(ctx, 0x2E, &selector, length, d);
}

// Writes parameter 0x30. The first data byte carries the same selector that the matching reads
// send as the sub-byte: 1 for the limiter modes and 3 for the durations.
uint32_t writeLimiter(Kel_Zephran3Phase_Client_Context* ctx, const uint8_t* data, uint32_t length) {
  return passUp(writeParameter(ctx, 0x30, data, length));
}

// Parameter 0x08 without sub-byte (two bytes, little-endian); a meter without it answers a status.
uint32_t readPeriodWord(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* value) {
  // Uses readParameterAs rather than readParameterExact, so that a one-byte status answer reaches
  // this function and can be mapped here. `*value` is zeroed first, so every failure leaves 0.
  if (ctx == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  const uint32_t r = readParameterAs(&ctx->Application, 0x08, nullptr, 2, StatusRule::kParameter, 0);
  if (mustEnd(r)) return r;
  // A one-byte answer is a status. A low nibble of 1 gives KEL_E_NO_FRAME and any other nibble
  // gives KEL_E_METER_REFUSED. For example, 0x31 has nibble 1 and gives NO_FRAME, while 0x02 gives
  // REFUSED.
  if (ctx->Application.AnswerLength == 1) {
    return (ctx->Application.Answer[0] & 0x0Fu) == 1 ? KEL_E_NO_FRAME : KEL_E_METER_REFUSED;
  }
  // Only a two-byte answer carries a value. Any other length, including 0 or 3, is refused.
  if (ctx->Application.AnswerLength != 2) return KEL_E_METER_REFUSED;
  *value = le16(ctx->Application.Answer);
  return KEL_OK;
}

// Sends the word big-endian: 300 (0x012C) goes out as 01 2C. Values are written as they are, with
// no range check.
uint32_t writeWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, uint16_t value) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[2];
  putBe16(data, value);
  return passUp(writeParameter(ctx, parameter, data, 2));
}

// Sends one raw byte with no range check, so the caller must already pass the meter's own coding.
uint32_t writeByte(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, uint8_t value) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return passUp(writeParameter(ctx, parameter, &value, 1));
}

// Truncates toward zero and saturates. 12.7 gives 12, -3 gives 0, NaN gives 0 because `v > 0.0` is
// false, and 2e7 against max 0xFFFFFF gives 16777215.
uint32_t clampToRange(double v, uint32_t max) {
  if (!(v > 0.0)) return 0;  // negative or NaN
  if (v >= static_cast<double>(max)) return max;
  return static_cast<uint32_t>(v);
}

// `kWordsLittle` reads two little-endian words with the first one high, so 34 12 78 56 becomes
// 0x12345678. `kHighThenLittleWord` reads one high byte and then a little-endian word, so 01 34 12
// becomes 0x011234. Both of these ignore `width`. `kLittle` falls through to the loop after the
// switch.
uint32_t decode(const uint8_t* d, uint8_t width, ByteOrder order) {
  switch (order) {
    case ByteOrder::kWordsLittle:
      return (static_cast<uint32_t>(le16(d)) << 16) | le16(d + 2);
    case ByteOrder::kHighThenLittleWord:
      return (static_cast<uint32_t>(d[0]) << 16) | le16(d + 1);
    case ByteOrder::kBig: {
      uint32_t v = 0;
      for (uint8_t i = 0; i < width; ++i) v = (v << 8) | d[i];
      return v;
    }
    case ByteOrder::kLittle:
      break;
  }
  // The little-endian loop starts at the last byte, so width 2 with bytes 2C 01 gives 0x012C,
  // which is 300. A width of 0 gives 0.
  uint32_t v = 0;
  for (uint8_t i = width; i > 0; --i) v = (v << 8) | d[i - 1];
  return v;
}

// Keeps only the low `width` bytes of `v`. With `kBig` the byte positions are mirrored, so v =
// 0x012345 at width 3 gives 01 23 45. Every other order gives little-endian bytes. Higher bits are
// dropped, which is why writeSettingRaw caps to `maximum` first.
void encode(uint32_t v, uint8_t width, ByteOrder order, uint8_t* out) {
  for (uint8_t i = 0; i < width; ++i) {
    const uint8_t byte = static_cast<uint8_t>(v >> (8 * i));
    out[order == ByteOrder::kBig ? width - 1 - i : i] = byte;
  }
}

// The settings read with parameter 0x08 or written with 0x03: request, answer layout, wire form, range.
constexpr Setting kLoadStateWord = {{0x18, -1, 2, 0, 2, ByteOrder::kLittle}, {}, 1, 0xFFFFu, OutOfRange::kClamp};
// Read from 0x19 as three bytes, a high byte and then a little-endian word. Written to 0x2C as
// three big-endian bytes with no prefix. With scale 100, writing 12.5 sends 1250 as 00 04 E2, and
// anything above 0xFFFFFF is clamped.
constexpr Setting kPowerLimit = {{0x19, -1, 3, 0, 3, ByteOrder::kHighThenLittleWord},
                                 {0x2C, 0, {}, 3, ByteOrder::kBig}, 100, 0xFFFFFFu, OutOfRange::kClamp};
// Read from 0x20 with sub-byte 3 as two little-endian words. Written to 0x36 as the prefix 03 00
// 00 followed by only two big-endian bytes, so scaled values are clamped to 0xFFFF: 700.0 × 100 =
// 70000 is sent as 65535.
constexpr Setting kUnbalanceCurrent = {{0x20, 3, 4, 0, 4, ByteOrder::kWordsLittle},
                                       {0x36, 3, {0x03, 0x00, 0x00}, 2, ByteOrder::kBig}, 100, 0xFFFFu,
                                       OutOfRange::kClamp};
// Read from 0x21 with sub-byte 3 and written to 0x37 behind the prefix byte 03. Scale 1 means
// seconds or counts pass through unchanged.
constexpr Setting kUnbalanceCurrentTime = {{0x21, 3, 2, 0, 2, ByteOrder::kLittle},
                                           {0x37, 1, {0x03}, 2, ByteOrder::kBig}, 1, 0xFFFFu, OutOfRange::kClamp};
// The value is the second byte of the 0x2E selector-0 answer. It is written to 0x30 as 00 followed
// by the mode. `kRefuse` makes any mode above 6 return KEL_E_INVALID_ARG instead of being clamped.
constexpr Setting kBreakerMode = {{0x2E, 0, 2, 1, 1, ByteOrder::kLittle}, {0x30, 1, {0x00}, 1, ByteOrder::kBig}, 1, 6,
                                  OutOfRange::kRefuse};
// Uses the limiter selector 2 for both the read (sub-byte) and the write (prefix), following the
// same convention as writeLimiter.
constexpr Setting kTemperatureLimit = {{0x2E, 2, 2, 0, 2, ByteOrder::kLittle},
                                       {0x30, 1, {0x02}, 2, ByteOrder::kBig}, 1, 0xFFFFu, OutOfRange::kClamp};
// Has no write form, and only a reader is offered below. Its four bytes decode as two
// little-endian words with the first one high.
constexpr Setting kLoadOffCounter = {{0x2E, 4, 4, 0, 4, ByteOrder::kWordsLittle}, {}, 1, 0xFFFFFFFFu,
                                     OutOfRange::kClamp};
// Second byte of the 0x2E selector-5 answer. It is read-only, like the relay state below, which
// uses selector 6.
constexpr Setting kReleBlockingState = {{0x2E, 5, 2, 1, 1, ByteOrder::kLittle}, {}, 1, 0xFFu, OutOfRange::kClamp};
constexpr Setting kReleState = {{0x2E, 6, 2, 1, 1, ByteOrder::kLittle}, {}, 1, 0xFFu, OutOfRange::kClamp};
// Second byte of the 0x17 answer. It is written to 0x2A as 00 followed by the type.
constexpr Setting kTarifficatorType = {{0x17, 0, 2, 1, 1, ByteOrder::kLittle}, {0x2A, 1, {0x00}, 1, ByteOrder::kBig},
                                       1, 0xFFu, OutOfRange::kClamp};
// Read from 0x2D with no sub-byte, taking the answer's second byte. Written to 0x1C as one byte.
constexpr Setting kBillingDay = {{0x2D, -1, 2, 1, 1, ByteOrder::kLittle}, {0x1C, 0, {}, 1, ByteOrder::kBig}, 1, 0xFFu,
                                 OutOfRange::kClamp};

}  // namespace

namespace kel::meters::three_phase {

// A `subByte` of -1 sends no sub-byte; the cast value is used only when subByte is 0 or more.
// readParameterExact enforces `answerLength`, and every table entry keeps offset + width within
// that length, so decode never reads past the answer. `*raw` is untouched on failure.
uint32_t readSettingRaw(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t* raw) {
  const SettingRead& read = setting.read;
  const uint8_t sub = static_cast<uint8_t>(read.subByte);
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, read.parameter, read.subByte >= 0 ? &sub : nullptr, read.answerLength, &d);
  if (mustEnd(r)) return r;
  *raw = decode(d + read.offset, read.width, read.order);
  return KEL_OK;
}

// Values above `maximum` are either refused or clamped. For example, breaker mode 7 is refused,
// while mode 3 sends 00 03 to 0x30. The buffer holds the largest prefix plus 4 bytes, because no
// width exceeds 4.
uint32_t writeSettingRaw(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t raw) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  if (raw > setting.maximum) {
    if (setting.outOfRange == OutOfRange::kRefuse) return KEL_E_INVALID_ARG;
    raw = setting.maximum;
  }
  const SettingWrite& write = setting.write;
  uint8_t data[sizeof(write.prefix) + 4];
  std::memcpy(data, write.prefix, write.prefixLength);
  encode(raw, write.width, write.order, data + write.prefixLength);
  return passUp(writeParameter(ctx, write.parameter, data, write.prefixLength + write.width));
}

// Scales before the range rule of writeSettingRaw is applied. Every integer caller in this file
// uses a scale-1 setting, so the value passes unchanged.
uint32_t writeSetting(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t value) {
  return writeSettingRaw(ctx, setting, value * setting.scale);
}

// Clamps after scaling, so negative or NaN values send 0: 12.345 kW × 100 = 1234.5 is sent as
// 1234. Only the clamping settings kPowerLimit and kUnbalanceCurrent are written through this
// overload.
uint32_t writeSetting(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, double value) {
  return writeSettingRaw(ctx, setting, clampToRange(value * setting.scale, setting.maximum));
}

}  // namespace kel::meters::three_phase

extern "C" {

// `on` is inverted: it is 1 when bit(d[1], 1) is zero. `flag` is bit(d[0], 1). Both outputs are
// zeroed first, so a failed read reports 0.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* on,
                                                       uint8_t* flag) {
  if (ctx == nullptr || on == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *on = *flag = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x18, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *on = bit(d[1], 1) == 0 ? 1 : 0;
  *flag = static_cast<uint8_t>(bit(d[0], 1));
  return KEL_OK;
}

// Returns the same two-byte 0x18 answer as one little-endian word through kLoadStateWord.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadState2(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* word) {
  return readSetting(ctx, kLoadStateWord, word);
}

// `flags` must hold nine bytes, because all nine are cleared and filled. They come from bits 4–7,
// 2, 1 and 0 of the first byte and bits 1 and 6 of the second, in the order of `bits`. `overLimit`
// is bit 3 of the first byte.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadStatusWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* flags,
                                                            uint8_t* overLimit) {
  if (ctx == nullptr || flags == nullptr || overLimit == nullptr) return KEL_E_INVALID_ARG;
  std::memset(flags, 0, 9);
  *overLimit = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x18, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  const uint32_t bits[9] = {bit(d[0], 4), bit(d[0], 5), bit(d[0], 6), bit(d[0], 7), bit(d[1], 1),
                            bit(d[0], 2), bit(d[0], 1), bit(d[0], 0), bit(d[1], 6)};
  for (int i = 0; i < 9; ++i) flags[i] = static_cast<uint8_t>(bits[i]);
  *overLimit = static_cast<uint8_t>(bit(d[0], 3));
  return KEL_OK;
}

// The wire value is inverted: switching on sends 0 and switching off sends 1 to 0x31.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLoadState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t on) {
  return writeByte(ctx, 0x31, on != 0 ? 0 : 1);
}

// With `simple` set, this behaves like WriteLoadState. Otherwise it acts only when the variant
// option gives x ≥ 50 and y ≥ 68 and the firmware is at least 9000000. On any other meter it
// returns KEL_OK with `done` still 0, so callers must check `done`.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLoadState2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t on,
                                                         uint8_t simple, uint8_t* done, uint8_t* blocked) {
  if (ctx == nullptr || done == nullptr || blocked == nullptr) return KEL_E_INVALID_ARG;
  *done = *blocked = 0;
  if (simple != 0) {
    const uint32_t r = Kel_Zephran3Phase_Client_WriteLoadState(ctx, on);
    if (mustEnd(r)) return r;
    *done = 1;
    return KEL_OK;
  }
  uint8_t x = 0, y = 0;
  uint32_t r = Kel_Zephran3Phase_Client_ReadVariantOption(ctx, &x, &y);
  if (mustEnd(r)) return r;
  if (!(x >= 50 && y >= 68 && ctx->Application.FirmwareVersion >= 9000000u)) return KEL_OK;
  // Before switching on, bit(d[1], 6) of 0x18 is checked; it is the same bit as flags[8] in
  // ReadLoadStatusWord. If it is set, `blocked` is reported and nothing is written.
  if (on != 0) {
    const uint8_t* d = nullptr;
    r = readParameterExact(ctx, 0x18, nullptr, 2, &d);
    if (mustEnd(r)) return r;
    if (bit(d[1], 6)) {
      *blocked = 1;
      return KEL_OK;
    }
  }
  // This path switches off with 2, unlike the 1 sent by WriteLoadState.
  r = writeByte(ctx, 0x31, on != 0 ? 0 : 2);
  if (mustEnd(r)) return r;
  *done = 1;
  return KEL_OK;
}

// Sends `mode` unchanged to 0x31, the same parameter that the load-switching writes use.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteReleModeState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode) {
  return writeByte(ctx, 0x31, mode);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLimit(Kel_Zephran3Phase_Client_Context* ctx, double* kW) {
  return readSetting(ctx, kPowerLimit, kW);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueLimitPower(Kel_Zephran3Phase_Client_Context* ctx, double* kW) {
  return Kel_Zephran3Phase_Client_ReadPowerLimit(ctx, kW);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLimit(Kel_Zephran3Phase_Client_Context* ctx, double kW) {
  return writeSetting(ctx, kPowerLimit, kW);
}

// Any non-zero `enable` is normalised to 1 before it is written to 0x2D.
KEL_API uint32_t Kel_Zephran3Phase_Client_EnablePowerLimit(Kel_Zephran3Phase_Client_Context* ctx, uint8_t enable) {
  return writeByte(ctx, 0x2D, enable != 0 ? 1 : 0);
}

// This and ReadTimeRiseLimitPower both read parameter 0x08 with no sub-byte, so they return the
// same word.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(Kel_Zephran3Phase_Client_Context* ctx,
                                                              uint16_t* period) {
  return readPeriodWord(ctx, period);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTimeRiseLimitPower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                uint16_t* value) {
  return readPeriodWord(ctx, value);
}

// This and WriteTimeRiseLimitPower both write the word big-endian to 0x26.
KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLimitPeriod(Kel_Zephran3Phase_Client_Context* ctx, uint16_t value) {
  return writeWord(ctx, 0x26, value);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTimeRiseLimitPower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 uint16_t value) {
  return writeWord(ctx, 0x26, value);
}

// Parameter 0x08 with sub-byte 0 must answer five bytes: `a` is a little-endian word in bytes 0–1,
// `b` is byte 2, and `c` is a little-endian word in bytes 3–4.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadReleAutoOnParameters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* a,
                                                                  uint8_t* b, uint16_t* c) {
  if (ctx == nullptr || a == nullptr || b == nullptr || c == nullptr) return KEL_E_INVALID_ARG;
  *a = 0;
  *b = 0;
  *c = 0;
  const uint8_t sub = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x08, &sub, 5, &d);
  if (mustEnd(r)) return r;
  *a = le16(d);
  *b = d[2];
  *c = le16(d + 3);
  return KEL_OK;
}

// Sends 00, then `a` big-endian, then `b` to 0x26. The third value returned by the read has no
// counterpart here.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteReleAutoOnParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   uint16_t a, uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[4] = {0x00, 0, 0, b};
  putBe16(data + 1, a);
  return passUp(writeParameter(ctx, 0x26, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   double* value) {
  return readSetting(ctx, kUnbalanceCurrent, value);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                    double value) {
  return writeSetting(ctx, kUnbalanceCurrent, value);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterTimeUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                         uint16_t* t) {
  return readSetting(ctx, kUnbalanceCurrentTime, t);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLimiterTimeUnbalanceCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                                          uint16_t t) {
  // `uint32_t{t}` selects the integer overload. A bare uint16_t would convert equally well to
  // uint32_t or double, which makes the call ambiguous.
  return writeSetting(ctx, kUnbalanceCurrentTime, uint32_t{t});
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadModeBreaker(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* mode) {
  return readSetting(ctx, kBreakerMode, mode);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeBreaker(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode) {
  return writeSetting(ctx, kBreakerMode, uint32_t{mode});
}

// Reads the two-byte answer for `selector` and returns its bytes in order. Both outputs are 0 on
// failure.
static uint32_t readLimiterPair(Kel_Zephran3Phase_Client_Context* ctx, uint8_t selector, uint8_t* a, uint8_t* b) {
  if (ctx == nullptr || a == nullptr || b == nullptr) return KEL_E_INVALID_ARG;
  *a = *b = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readLimiter(ctx, selector, 2, &d);
  if (mustEnd(r)) return r;
  *a = d[0];
  *b = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadModeLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                          uint8_t* b) {
  return readLimiterPair(ctx, 1, a, b);
}

// Sends selector 1 followed by `a` and `b` in that order.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                           uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t data[3] = {0x01, a, b};
  return writeLimiter(ctx, data, sizeof(data));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterParam1(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                           uint8_t* b) {
  // Uses selector 0, whereas ReadModeLimiters and ReadLimiterParam2 both use selector 1.
  return readLimiterPair(ctx, 0, a, b);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLimiterParam2(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                           uint8_t* b) {
  return readLimiterPair(ctx, 1, a, b);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLimiterParam1(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                            uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // Sends selector 1 with the pair in the order `b` then `a`.
  const uint8_t data[3] = {0x01, b, a};
  return writeLimiter(ctx, data, sizeof(data));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadValueTemperature(Kel_Zephran3Phase_Client_Context* ctx,
                                                              uint16_t* value) {
  return readSetting(ctx, kTemperatureLimit, value);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueTemperature(Kel_Zephran3Phase_Client_Context* ctx,
                                                               uint16_t value) {
  return writeSetting(ctx, kTemperatureLimit, uint32_t{value});
}

// The selector-3 answer has eight bytes: `a` is a little-endian word in bytes 0–1, `c` is byte 2,
// `d` is byte 3, `b` is a little-endian word in bytes 4–5, `f` is byte 6 and `e` is byte 7.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDurationLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* a,
                                                              uint16_t* b, uint8_t* c, uint8_t* d, uint8_t* e,
                                                              uint8_t* f) {
  if (ctx == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr || e == nullptr || f == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *a = *b = 0;
  *c = *d = *e = *f = 0;
  const uint8_t* x = nullptr;
  const uint32_t r = readLimiter(ctx, 3, 8, &x);
  if (mustEnd(r)) return r;
  *a = le16(x);
  *b = le16(x + 4);
  *c = x[2];
  *d = x[3];
  *e = x[7];
  *f = x[6];
  return KEL_OK;
}

// Sends nine bytes: 03, `a` big-endian, `c`, `d`, `b` big-endian, `e`, and a fixed 01 in the
// position where the read returns `f`.
KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDurationLimiters(Kel_Zephran3Phase_Client_Context* ctx, uint16_t a,
                                                               uint16_t b, uint8_t c, uint8_t d, uint8_t e) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[9] = {0x03, 0, 0, c, d, 0, 0, e, 0x01};
  putBe16(data + 1, a);
  putBe16(data + 5, b);
  return writeLimiter(ctx, data, sizeof(data));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLoadOffCounter(Kel_Zephran3Phase_Client_Context* ctx,
                                                            uint32_t* counter) {
  return readSetting(ctx, kLoadOffCounter, counter);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadReleBlockingPhisicalState(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t* state) {
  return readSetting(ctx, kReleBlockingState, state);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadRelePhisicalState(Kel_Zephran3Phase_Client_Context* ctx,
                                                               uint8_t* state) {
  return readSetting(ctx, kReleState, state);
}

// The tariff is bits 1–3 of the second byte plus 1, giving a range of 1 to 8. For example, d[1] =
// 0x05 gives (0x05 >> 1) & 7 = 2, so the tariff is 3, and `flag` (bit 0) is 1.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTariffState(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* tariff,
                                                         uint8_t* flag) {
  if (ctx == nullptr || tariff == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *tariff = *flag = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x17, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *tariff = static_cast<uint8_t>(((d[1] >> 1) & 7u) + 1u);
  *flag = static_cast<uint8_t>(bit(d[1], 0));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTarifficatorType(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* type) {
  return readSetting(ctx, kTarifficatorType, type);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTarifficatorType(Kel_Zephran3Phase_Client_Context* ctx, uint8_t type) {
  return writeSetting(ctx, kTarifficatorType, uint32_t{type});
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteModeSchedule(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mode) {
  // Sends one bare byte to 0x2A, whereas WriteTarifficatorType writes the same parameter as 00
  // followed by the type.
  return writeByte(ctx, 0x2A, mode);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadBillingDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* day) {
  return readSetting(ctx, kBillingDay, day);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteBillingDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t day) {
  return writeSetting(ctx, kBillingDay, uint32_t{day});
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProgrammableFlags(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* f1,
                                                               uint8_t* f2, uint8_t* f3, uint8_t* f4) {
  if (ctx == nullptr || f1 == nullptr || f2 == nullptr || f3 == nullptr || f4 == nullptr) return KEL_E_INVALID_ARG;
  *f1 = *f2 = *f3 = *f4 = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x09, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *f1 = bit(d[1], 3) == 0 ? 1 : 0;
  *f2 = static_cast<uint8_t>(bit(d[1], 0));
  *f3 = static_cast<uint8_t>(bit(d[1], 1));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLossWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a, uint8_t* b) {
  if (ctx == nullptr || a == nullptr || b == nullptr) return KEL_E_INVALID_ARG;
  *a = *b = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x1E, nullptr, 2, &d);
  if (mustEnd(r)) return r;
  *a = d[0];
  *b = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLossWord(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // The bytes go out in the reverse of the order ReadLossWord returns them, `b` first, to 0x33.
  const uint8_t data[2] = {b, a};
  return passUp(writeParameter(ctx, 0x33, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadPowerLoss(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* p1,
                                                       uint16_t* p2, uint16_t* p3, uint16_t* p4, uint16_t* p5,
                                                       uint16_t* p6) {
  // All six pointers are checked before any is written, so a single null leaves every output
  // unchanged.
  uint16_t* out[6] = {p1, p2, p3, p4, p5, p6};
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  for (uint16_t* p : out) {
    if (p == nullptr) return KEL_E_INVALID_ARG;
  }
  for (uint16_t* p : out) *p = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x1F, nullptr, 12, &d);
  if (mustEnd(r)) return r;
  // Six little-endian words, each divided by 10 and truncated: 0x04D3 = 1235 gives 123.
  for (int i = 0; i < 6; ++i) *out[i] = static_cast<uint16_t>(le16(d + 2 * i) / 10u);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WritePowerLoss(Kel_Zephran3Phase_Client_Context* ctx, uint16_t p1,
                                                        uint16_t p2, uint16_t p3, uint16_t p4, uint16_t p5,
                                                        uint16_t p6) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint16_t in[6] = {p1, p2, p3, p4, p5, p6};
  uint8_t data[12];
  for (int i = 0; i < 6; ++i) {
    const uint32_t v = in[i] * 10u;
    // The largest value allowed is 6553, since 6553 × 10 = 65530. At 6554 the product is 65540,
    // the whole write is refused and nothing is sent.
    if (v > 0xFFFFu) return KEL_E_INVALID_ARG;  // would be cut to 16 bits on the wire
    putBe16(data + 2 * i, v);
  }
  return passUp(writeParameter(ctx, 0x34, data, sizeof(data)));
}

}  // extern "C"
