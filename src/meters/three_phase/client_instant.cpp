// Three-phase instant values. The meter answers them in small groups addressed by a BWRI byte
// (quantity in the high nibble, phase in the low nibble); each field has one of the forms below and
// is decoded through a bounded cursor into value records.
//
//   power 3 bytes   : |dir|dir|m21..m16| m7..m0 | m15..m8 |   magnitude / 100, 0x3FFFFF missing
//   power 4 bytes   : | m23..m16 |d|d|m29..m24| m7..m0 | m15..m8 |   magnitude / 100, 0x3FFFFFFF missing
//   signed 3 bytes  : |sign|m22..m16| m7..m0 | m15..m8 |       magnitude / divisor, 0x7FFFFF missing
//   frequency       : b0<<16 | b2<<8 | b1, / 100;  temperature: signed b0<<8 | b1;  distortion: LE / 100
#include <cstring>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

using namespace kel::meters::three_phase;

namespace {

// The power forms carry direction flags in the bits above a 22- or 30-bit magnitude. The apparent
// forms share that layout but use no direction.
enum class Form : uint8_t { kPower3, kPower4, kApparent3, kApparent4, kSigned, kCos, kFrequency, kTemperature, kDistortion };

// Each entry describes the layout of one answer field and the value types it yields. exportType
// and directionBit matter only for the power forms, and divisor only for kSigned.
struct Field {
  Form form;
  uint32_t type;        // import / single type
  uint32_t exportType;  // directional powers only
  uint8_t directionBit; // 7 active, 6 reactive
  double divisor;       // signed fields
};

// Bundles the caller's output array, capacity and count so decodeField can append records. Every
// record is added with 0 as the last argument of appendValue.
struct Sink {
  Kel_EnergyShared_Value* records;
  uint16_t capacity;
  uint16_t* count;
  uint32_t add(uint32_t type, double value) { return appendValue(records, capacity, count, type, value, 0); }
};

// The widths are 4 bytes for wide power and apparent fields, 2 for temperature and distortion, and
// 3 for all other forms, including cos and frequency. readGroup and ReadParametersInstant use them
// for expected lengths.
uint32_t fieldSize(Form f) {
  switch (f) {
    case Form::kPower4:
    case Form::kApparent4: return 4;
    case Form::kTemperature:
    case Form::kDistortion: return 2;
    default: return 3;
  }
}

// Decodes one field at data[*offset] (size bytes in all); missing values add nothing.
uint32_t decodeField(const Field& f, const uint8_t* data, uint32_t size, uint32_t* offset, Sink& sink) {
  const uint32_t n = fieldSize(f.form);
  // The test subtracts rather than adds, so a large offset cannot wrap around. The offset advances
  // before decoding, so a missing value still consumes its bytes.
  if (*offset > size || size - *offset < n) return KEL_E_BAD_ANSWER;
  const uint8_t* b = data + *offset;
  *offset += n;
  switch (f.form) {
    case Form::kPower3:
    case Form::kPower4:
    case Form::kApparent3:
    case Form::kApparent4: {
      const bool four = f.form == Form::kPower4 || f.form == Form::kApparent4;
      // Direction flags sit in the first byte of a 3-byte field and the second byte of a 4-byte
      // field; the low six bits of that byte belong to the magnitude.
      const uint8_t flags = four ? b[1] : b[0];
      const uint32_t magnitude = four ? ((static_cast<uint32_t>(b[1] & 0x3Fu) << 24) | (static_cast<uint32_t>(b[0]) << 16) |
                                         (static_cast<uint32_t>(b[3]) << 8) | b[2])
                                      : ((static_cast<uint32_t>(b[0] & 0x3Fu) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[1]);
      // Each width has its own all-ones marker: 22 bits in three bytes, 30 bits in four.
      if (magnitude == (four ? 0x3FFFFFFFu : 0x3FFFFFu)) return KEL_OK;
      // The magnitude is in hundredths: bytes 0x80, 0x10, 0x27 give 0x2710 = 10000, which is
      // 100.00.
      const double value = magnitude / 100.0;
      if (f.form == Form::kApparent3 || f.form == Form::kApparent4) return sink.add(f.type, value);
      const bool exported = ((flags >> f.directionBit) & 1u) != 0;
      // Directional powers always add two records, export first and then import, with 0 on the
      // unused side. The example above has bit 7 set, so export is 100.00 and import is 0.
      uint32_t r = sink.add(f.exportType, exported ? value : 0.0);
      if (KEL_FAILED(r)) return r;
      return sink.add(f.type, exported ? 0.0 : value);
    }
    case Form::kSigned: {
      // The sign is in bit 7 of byte 0 and the magnitude in the rest. Bytes 0x81, 0x34, 0x12 give
      // 70196; with divisor 100 that is -701.96.
      const uint32_t magnitude = (static_cast<uint32_t>(b[0] & 0x7Fu) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[1];
      if (magnitude == 0x7FFFFFu) return KEL_OK;
      const double value = magnitude / f.divisor;
      return sink.add(f.type, (b[0] & 0x80u) ? -value : value);
    }
    case Form::kCos: {
      // Bits 5..0 of byte 0 hold the high magnitude bits, bit 7 is the sign and bit 6 is ignored.
      // The value is in thousandths, so bytes 0x00, 0xE8, 0x03 give 1.000.
      const uint32_t magnitude = (static_cast<uint32_t>(b[0] & 0x3Fu) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[1];
      if (magnitude == 0x3FFFFFu) return KEL_OK;
      const double value = magnitude / 1000.0;
      return sink.add(f.type, (b[0] & 0x80u) ? -value : value);
    }
    case Form::kFrequency: {
      // Byte 0 is high and byte 1 low, so bytes 0x00, 0x88, 0x13 give 5000, which is 50.00. Only
      // the all-ones value meets the missing test.
      const uint32_t raw = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[2]) << 8) | b[1];
      if (raw >= 0xFFFFFFu) return KEL_OK;
      return sink.add(f.type, raw / 100.0);
    }
    case Form::kTemperature: {
      // Big-endian two's complement: bytes 0xFF, 0xF6 give -10. Because 0xFFFF marks a missing
      // value, -1 can never be reported.
      const uint16_t raw = static_cast<uint16_t>((b[0] << 8) | b[1]);
      if (raw == 0xFFFFu) return KEL_OK;
      return sink.add(f.type, static_cast<double>(static_cast<int16_t>(raw)));
    }
    case Form::kDistortion: {
      // Little-endian hundredths: bytes 0x2C, 0x01 give 300, which is 3.00.
      const uint16_t raw = le16(b);
      if (raw == 0xFFFFu) return KEL_OK;
      return sink.add(f.type, raw / 100.0);
    }
  }
  // Reached only for a Form value outside the enumeration.
  return KEL_E_BAD_ANSWER;
}

// length must equal fieldCount times the narrow field size; readGroup checks the answer against
// it.
struct Group {
  uint8_t bwri;
  uint32_t length;
  uint8_t fieldCount;
  Field fields[4];
};

// The arguments are the import type, the export type and the direction bit (7 for active power, 6
// for reactive).
constexpr Field power(uint32_t imp, uint32_t exp, uint8_t dirBit) { return Field{Form::kPower3, imp, exp, dirBit, 1.0}; }
constexpr Field apparent(uint32_t t) { return Field{Form::kApparent3, t, 0, 0, 1.0}; }
constexpr Field signedField(uint32_t t, double div) { return Field{Form::kSigned, t, 0, 0, div}; }
constexpr Field cosField(uint32_t t) { return Field{Form::kCos, t, 0, 0, 1.0}; }
constexpr Field simple(Form form, uint32_t t) { return Field{form, t, 0, 0, 1.0}; }

// The row index is the group number callers pass. The lengths are 12 = 4×3, 9 = 3×3, 3 = 1×3, 6 =
// 3×2 and 2 = 1×2. Group 7 lists 186, 188, 187 in answer order, matching the kSingles BWRI bytes
// 0x51, 0x52 and 0x53.
const Group kGroups[10] = {
    {0x00, 12, 4, {power(79, 80, 7), power(85, 86, 7), power(91, 92, 7), power(97, 98, 7)}},
    {0x04, 12, 4, {power(103, 104, 6), power(109, 110, 6), power(115, 116, 6), power(121, 122, 6)}},
    {0x08, 12, 4, {apparent(127), apparent(133), apparent(139), apparent(145)}},
    {0x11, 9, 3, {signedField(167, 100), signedField(168, 100), signedField(169, 100)}},
    {0x21, 9, 3, {signedField(163, 1000), signedField(164, 1000), signedField(165, 1000)}},
    {0x30, 12, 4, {cosField(171), cosField(172), cosField(173), cosField(174)}},
    {0x40, 3, 1, {simple(Form::kFrequency, 178)}},
    {0x51, 9, 3, {signedField(186, 100), signedField(188, 100), signedField(187, 100)}},
    {0x61, 6, 3, {simple(Form::kDistortion, 198), simple(Form::kDistortion, 199), simple(Form::kDistortion, 200)}},
    {0x71, 2, 1, {simple(Form::kTemperature, 179)}},
};

// These must index the temperature and distortion rows of kGroups.
constexpr uint8_t kTemperatureGroup = 9;
constexpr uint8_t kDistortionGroup = 8;

uint32_t readGroup(Kel_Zephran3Phase_Application_Context* ctx, uint8_t group, bool fixedCopy,
                   Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // Groups above 9 have no row, so they return KEL_E_TOO_BIG.
  if (group > 9) return KEL_E_TOO_BIG;
  const Group& g = kGroups[group];
  const bool wide = fixedCopy && group <= 2;  // the frozen power groups use 4-byte fields
  // The frozen copy is parameter 0x14 and the current values are parameter 0x16. The BWRI byte
  // selects the group.
  const uint32_t r = readParameterAs(ctx, fixedCopy ? 0x14 : 0x16, &g.bwri, g.length, StatusRule::kRefuse, 0);
  if (mustEnd(r)) return r;
  const uint32_t expected = wide ? 16u : g.length;
  // The answer must have exactly the expected length. Wide groups expect 16 bytes, which is four
  // fields of 4 bytes; otherwise the answer is KEL_E_BAD_ANSWER.
  if (ctx->AnswerLength != static_cast<int32_t>(expected)) return KEL_E_BAD_ANSWER;
  uint8_t answer[16];
  std::memcpy(answer, ctx->Answer, expected);
  Sink sink{records, capacity, count};
  uint32_t offset = 0;
  for (uint8_t i = 0; i < g.fieldCount; ++i) {
    Field f = g.fields[i];
    // Only groups 0..2 are widened, and they hold only power and apparent fields, so each narrow
    // form maps to its 4-byte twin.
    if (wide) f.form = f.form == Form::kApparent3 ? Form::kApparent4 : Form::kPower4;
    // A failing field returns at once. Records that earlier fields added are not removed here.
    const uint32_t d = decodeField(f, answer, expected, &offset, sink);
    if (KEL_FAILED(d)) return d;
  }
  return KEL_OK;
}

// Temperature and distortion: a meter that refuses them once is not asked again.
uint32_t readOptionalGroup(Kel_Zephran3Phase_Application_Context* ctx, uint8_t group, bool fixedCopy,
                           Kel_EnergyShared_Value* records, uint16_t capacity, uint16_t* count) {
  // The flag is a reference into the context, so it persists between calls. Any group other than
  // the temperature group uses DistortionUnsupported.
  uint32_t& unsupported = group == kTemperatureGroup ? ctx->TemperatureUnsupported : ctx->DistortionUnsupported;
  if (unsupported != 0) return KEL_OK;
  const uint32_t r = readGroup(ctx, group, fixedCopy, records, capacity, count);
  // A stop request passes through without marking the group as unsupported.
  if (r == KEL_STOP_REQUESTED) return r;
  // A full output array is the caller's limit, not the meter's: report it and keep asking next time.
  if (r == KEL_E_TOO_BIG) return r;
  // Any other failure, such as a refusal or a bad answer, marks the group unsupported and is
  // reported as KEL_OK, so the caller's sequence continues.
  if (KEL_FAILED(r)) unsupported = 1;
  return KEL_OK;
}

// Maps one requested value type to the BWRI byte and field layout used to read it alone.
struct Single {
  uint32_t type;
  uint8_t bwri;
  Field field;
};

// Paired import and export types share one BWRI byte and field, because decoding yields both.
// Types 163..166 and 195 use divisor 1000, and the other signed types use 100.
const Single kSingles[] = {
    {79, 0x00, power(79, 80, 7)},    {80, 0x00, power(79, 80, 7)},    {85, 0x01, power(85, 86, 7)},
    {86, 0x01, power(85, 86, 7)},    {91, 0x02, power(91, 92, 7)},    {92, 0x02, power(91, 92, 7)},
    {97, 0x03, power(97, 98, 7)},    {98, 0x03, power(97, 98, 7)},    {103, 0x04, power(103, 104, 6)},
    {104, 0x04, power(103, 104, 6)}, {109, 0x05, power(109, 110, 6)}, {110, 0x05, power(109, 110, 6)},
    {115, 0x06, power(115, 116, 6)}, {116, 0x06, power(115, 116, 6)}, {121, 0x07, power(121, 122, 6)},
    {122, 0x07, power(121, 122, 6)}, {127, 0x08, apparent(127)},      {133, 0x09, apparent(133)},
    {139, 0x0A, apparent(139)},      {145, 0x0B, apparent(145)},      {163, 0x21, signedField(163, 1000)},
    {164, 0x22, signedField(164, 1000)}, {165, 0x23, signedField(165, 1000)},
    {166, 0x22, signedField(166, 1000)}, {195, 0x20, signedField(195, 1000)},
    {167, 0x11, signedField(167, 100)},  {168, 0x12, signedField(168, 100)}, {169, 0x13, signedField(169, 100)},
    {171, 0x30, cosField(171)},      {172, 0x31, cosField(172)},      {173, 0x32, cosField(173)},
    {174, 0x33, cosField(174)},      {175, 0x81, signedField(175, 100)}, {176, 0x82, signedField(176, 100)},
    {177, 0x83, signedField(177, 100)}, {178, 0x40, simple(Form::kFrequency, 178)},
    {179, 0x70, simple(Form::kTemperature, 179)}, {186, 0x51, signedField(186, 100)},
    {187, 0x53, signedField(187, 100)}, {188, 0x52, signedField(188, 100)},
    {198, 0x61, simple(Form::kDistortion, 198)}, {199, 0x62, simple(Form::kDistortion, 199)},
    {200, 0x63, simple(Form::kDistortion, 200)},
};

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          uint8_t group,
                                                                          Kel_EnergyShared_Value* records,
                                                                          uint16_t capacity, uint16_t* count) {
  // The group is appended to whatever the output already holds; nothing is cleared here.
  return passUp(readGroup(ctx, group, false, records, capacity, count));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadFixedParametersGroup(
    Kel_Zephran3Phase_Application_Context* ctx, uint8_t group, Kel_EnergyShared_Value* records, uint16_t capacity,
    uint16_t* count) {
  return passUp(readGroup(ctx, group, true, records, capacity, count));
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParameters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                     uint32_t withDistortion,
                                                                     Kel_EnergyShared_Value* records,
                                                                     uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // Groups 0..7 are required, and the first failure ends the call with records read so far left in
  // place.
  for (uint8_t group = 0; group <= 7; ++group) {
    const uint32_t r = readGroup(ctx, group, false, records, capacity, count);
    if (mustEnd(r)) return r;
  }
  // Temperature is always attempted, but distortion only when withDistortion is nonzero. Both are
  // optional, so a refusal does not fail the call.
  uint32_t r = readOptionalGroup(ctx, kTemperatureGroup, false, records, capacity, count);
  if (mustEnd(r)) return r;
  if (withDistortion != 0) {
    r = readOptionalGroup(ctx, kDistortionGroup, false, records, capacity, count);
    if (mustEnd(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadFixedParameters(Kel_Zephran3Phase_Application_Context* ctx,
                                                                          Kel_EnergyShared_Value* records,
                                                                          uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  for (uint8_t group = 0; group <= 7; ++group) {
    const uint32_t r = readGroup(ctx, group, true, records, capacity, count);
    if (mustEnd(r)) return r;
  }
  // The frozen sequence always reads distortion, and it does so before temperature.
  uint32_t r = readOptionalGroup(ctx, kDistortionGroup, true, records, capacity, count);
  if (mustEnd(r)) return r;
  r = readOptionalGroup(ctx, kTemperatureGroup, true, records, capacity, count);
  if (mustEnd(r)) return r;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Quality_ReadParamDistortTemp(Kel_Zephran3Phase_Application_Context* ctx,
                                                                           Kel_EnergyShared_Value* records,
                                                                           uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  uint32_t r = readOptionalGroup(ctx, kDistortionGroup, false, records, capacity, count);
  if (mustEnd(r)) return r;
  r = readOptionalGroup(ctx, kTemperatureGroup, false, records, capacity, count);
  if (mustEnd(r)) return r;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_ReadParametersInstant(Kel_Zephran3Phase_Application_Context* ctx,
                                                                    uint32_t valueType,
                                                                    Kel_EnergyShared_Value* records,
                                                                    uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  const Single* single = nullptr;
  // Each type appears once, so the last match is the only match. An unknown type gives
  // KEL_E_INVALID_ARG.
  for (const Single& s : kSingles) {
    if (s.type == valueType) single = &s;
  }
  if (single == nullptr) return KEL_E_INVALID_ARG;
  if ((valueType == 166 || valueType == 195)) {
    // These currents exist only on variants without display group B; the variant is known after the
    // first session.
    const uint32_t s = ensureSession(ctx);
    if (mustEnd(s)) return s;
    // On a variant with display group B, the call succeeds without adding a record.
    if (ctx->DisplayGroupB != 0) return KEL_OK;
  }
  const uint32_t length = fieldSize(single->field.form);
  // Sends parameter 0x11 with the one BWRI byte. The answer must be exactly one field long;
  // otherwise the call returns KEL_E_METER_REFUSED.
  const uint32_t r = readParameterAs(ctx, 0x11, &single->bwri, length, StatusRule::kRefuse, 0);
  if (mustEnd(r)) return r;
  if (ctx->AnswerLength != static_cast<int32_t>(length)) return KEL_E_METER_REFUSED;
  uint8_t answer[4];
  std::memcpy(answer, ctx->Answer, length);
  // Decode into a scratch pair, then keep the record of the requested type.
  Kel_EnergyShared_Value scratch[2];
  uint16_t n = 0;
  Sink sink{scratch, 2, &n};
  uint32_t offset = 0;
  const uint32_t d = decodeField(single->field, answer, length, &offset, sink);
  if (KEL_FAILED(d)) return d;
  // For type 80, decoding yields export 80 and import 79, and only 80 is kept. A missing value
  // adds nothing, so the call returns KEL_OK with no record.
  for (uint16_t i = 0; i < n; ++i) {
    if (scratch[i].ValueType != valueType) continue;
    return appendValue(records, capacity, count, valueType, scratch[i].Value, 0);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_Fast_ReadParameters(const uint8_t* answer, uint32_t answerLength,
                                                                  Kel_EnergyShared_Value* records,
                                                                  uint16_t capacity, uint16_t* count) {
  if (answer == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // The output is cleared first, so this call never appends to earlier results.
  clearValues(records, capacity, count);
  // The first 8 bytes of the answer are skipped.
  uint32_t offset = 8;
  if (answerLength < offset) return KEL_E_BAD_ANSWER;
  static const uint32_t kTypes[4] = {1, 2, 25, 26};
  static const uint8_t kTariffs[5] = {1, 2, 3, 4, 0};
  // Five 16-byte energy groups follow at offsets 8..87, for tariffs 1..4 and then 0, each with
  // types 1, 2, 25 and 26.
  for (uint8_t tariff : kTariffs) {
    if (answerLength - offset < 16) return KEL_E_BAD_ANSWER;
    const uint32_t r = appendEnergyGroup(answer + offset, tariff, kTypes, 0, records, capacity, count);
    if (KEL_FAILED(r)) return r;
    offset += 16;
  }
  // There are 12 four-byte fields and then 14 three-byte fields, 90 bytes in all, so a full answer
  // is 178 bytes. A shorter answer fails partway with KEL_E_BAD_ANSWER, and bytes past 178 are
  // ignored.
  static const Field kFields[] = {
      {Form::kPower4, 79, 80, 7, 1},     {Form::kPower4, 85, 86, 7, 1},     {Form::kPower4, 91, 92, 7, 1},
      {Form::kPower4, 97, 98, 7, 1},     {Form::kPower4, 103, 104, 6, 1},   {Form::kPower4, 109, 110, 6, 1},
      {Form::kPower4, 115, 116, 6, 1},   {Form::kPower4, 121, 122, 6, 1},   {Form::kApparent4, 127, 0, 0, 1},
      {Form::kApparent4, 133, 0, 0, 1},  {Form::kApparent4, 139, 0, 0, 1},  {Form::kApparent4, 145, 0, 0, 1},
      signedField(167, 100),             signedField(168, 100),             signedField(169, 100),
      signedField(186, 100),             signedField(188, 100),             signedField(187, 100),
      signedField(163, 1000),            signedField(164, 1000),            signedField(165, 1000),
      cosField(171),                     cosField(172),                     cosField(173),
      cosField(174),                     simple(Form::kFrequency, 178),
  };
  Sink sink{records, capacity, count};
  for (const Field& f : kFields) {
    const uint32_t r = decodeField(f, answer, answerLength, &offset, sink);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadQuality2(Kel_Zephran3Phase_Client_Context* ctx, uint32_t withDistortion,
                                                      Kel_EnergyShared_Value* records, uint16_t capacity,
                                                      uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  clearValues(records, capacity, count);
  const uint8_t fix[2] = {0x03, 0x08};  // freeze the values so that all groups come from one instant
  // The freeze request must succeed before any group is read.
  uint32_t r = Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(&ctx->Application, fix, sizeof(fix));
  if (mustEnd(r)) return r;
  // The groups are appended to the output cleared above.
  return passUp(Kel_Zephran3Phase_Application_Quality_ReadParameters(&ctx->Application, withDistortion, records,
                                                                    capacity, count));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadQuality(Kel_Zephran3Phase_Client_Context* ctx,
                                                     Kel_EnergyShared_Value* records, uint16_t capacity,
                                                     uint16_t* count) {
  // Always includes distortion by passing withDistortion as 1.
  return Kel_Zephran3Phase_Client_ReadQuality2(ctx, 1, records, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadInstantParam(Kel_Zephran3Phase_Client_Context* ctx, uint32_t valueType,
                                                          Kel_EnergyShared_Value* records, uint16_t capacity,
                                                          uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // Clears the output, so the result holds at most the one requested value.
  clearValues(records, capacity, count);
  return passUp(Kel_Zephran3Phase_Application_ReadParametersInstant(&ctx->Application, valueType, records, capacity,
                                                                   count));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFixedParam(Kel_Zephran3Phase_Client_Context* ctx,
                                                        Kel_EnergyShared_Value* records, uint16_t capacity,
                                                        uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  clearValues(records, capacity, count);
  // Clears the output, then reads the frozen groups 0..7 followed by distortion and temperature.
  return passUp(Kel_Zephran3Phase_Application_Quality_ReadFixedParameters(&ctx->Application, records, capacity, count));
}

}  // extern "C"
