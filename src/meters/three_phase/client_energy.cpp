// Three-phase energy commands: energy arrays (request 0x05, reactive quadrants 0x15), daily and
// monthly snapshots in parameter memory (impulse counts), dated energy (0x18), frozen copy, maximum
// powers and maximum-rate days, energy limits.
//
// Energy group (16 bytes): four values in the meter's 32-bit order (high word first, each word low
// byte first); 0xFFFFFFFF is a missing value and gives no record.
#include <cmath>
#include <cstring>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

using namespace kel::meters::three_phase;

namespace {

// Reads the meter's energy registers, snapshots, frozen copy and maximum-power tables into caller
// record arrays, and writes the maximum-rate day table and energy limits. Each read clears the
// caller's array, sends one or more requests and turns each 16-byte group into records through
// appendEnergyGroup, so a failure part-way keeps the records decoded so far. Where the request
// shape depends on the meter, ensureSession runs first: firmware at or above kAllGroupsVersion
// gets one 80-byte request with tariff byte kAllGroupsTariff, older firmware one request per
// group. Register values stay raw; snapshots and maximum powers are converted with the meter
// constant.
constexpr uint32_t kAllGroupsVersion = 2002002;  // firmware that answers all five groups at once
constexpr uint8_t kAllGroupsTariff = 6;
// Order of the groups in an all-groups answer, as the energy request defines it.
constexpr uint8_t kAllGroupsOrder[5] = {1, 2, 3, 4, 0};

// Arrays 1..5 select the period type set and every other array the total set; quadrants switches
// to the reactive-quadrant sets. Array 3 with quadrants 0 gives {73, 74, 75, 76}, array 0 with
// quadrants 1 gives {27, 28, 29, 30}.
const uint32_t* energyTypes(uint8_t array, uint8_t quadrants) {
  static const uint32_t kTotal[4] = {1, 2, 25, 26};
  static const uint32_t kPeriod[4] = {73, 74, 75, 76};
  static const uint32_t kQuadrants[4] = {27, 28, 29, 30};
  static const uint32_t kQuadrantsPeriod[4] = {218, 219, 220, 221};
  const bool period = array >= 1 && array <= 5;
  if (quadrants != 0) return period ? kQuadrantsPeriod : kQuadrants;
  return period ? kPeriod : kTotal;
}

bool validValues(Kel_EnergyShared_Value* values, uint16_t* count) { return values != nullptr && count != nullptr; }

uint32_t readEnergyRequest(Kel_Zephran3Phase_Client_Context* ctx, uint8_t quadrants, uint8_t array, uint8_t month,
                           uint8_t tariff, uint32_t expectedLength) {
  return quadrants != 0
             ? Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters2(&ctx->Application, array, month, tariff,
                                                                      expectedLength)
             : Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&ctx->Application, array, month, tariff,
                                                                     expectedLength);
}

// Snapshot in parameter memory (already in the answer buffer): total first, then tariffs 1..4 when
// the answer holds all five groups; impulse counts are converted with the meter constant.
uint32_t decodeSnapshot(Kel_Zephran3Phase_Client_Context* ctx, Kel_EnergyShared_Value* values, uint16_t capacity,
                        uint16_t* count) {
  static const uint32_t kTypes[4] = {1, 2, 25, 26};
  const int32_t length = ctx->Application.AnswerLength;
  // Only one group (16 bytes) or five (80 bytes) are accepted; groups are tagged with their index,
  // so the total is tariff 0 and the rest tariffs 1..4.
  if (length != 16 && length != 80) return KEL_E_METER_REFUSED;
  const uint32_t groups = static_cast<uint32_t>(length) / 16u;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t r = appendEnergyGroup(ctx->Application.Answer + 16 * g, static_cast<uint8_t>(g), kTypes,
                                         ctx->Application.MeterConstant, values, capacity, count);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

// Six single-tariff requests (tariff bytes 0..5) on one array, decoded by the energy group decoder.
uint32_t readSixGroups(Kel_Zephran3Phase_Client_Context* ctx, uint8_t array, uint8_t month,
                       Kel_EnergyShared_Value* values, uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  // Each answer's first 16 bytes are copied out before the next request reuses the buffer, and a
  // shorter answer stops the read with nothing decoded; decoding passes meter constant 0, so the
  // values stay raw.
  uint8_t collected[96];
  for (uint8_t tariff = 0; tariff < 6; ++tariff) {
    const uint32_t r = Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&ctx->Application, array, month,
                                                                             tariff, 16);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength < 16) return KEL_E_METER_REFUSED;
    std::memcpy(collected + 16 * tariff, ctx->Application.Answer, 16);
  }
  uint32_t offset = 0;
  return dataToValues(collected, sizeof(collected), &offset, 1, 0, values, capacity, count);
}

// Clamps to the 32-bit range and truncates: 12.7 gives 12, -3 and NaN give 0, 5e9 gives
// 0xFFFFFFFF.
uint32_t clampedU32(double v) {
  if (!(v > 0.0)) return 0;  // negative or NaN
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergy(Kel_Zephran3Phase_Client_Context* ctx, uint8_t array,
                                                    uint8_t quadrants, uint8_t month, const uint8_t* tariff,
                                                    Kel_EnergyShared_Value* values, uint16_t capacity,
                                                    uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  // The caller's array is cleared before any request, so count is 0 on every early failure.
  clearValues(values, capacity, count);
  // Open the session first so that the firmware test below sees the meter's real version.
  uint32_t r = ensureSession(&ctx->Application);
  if (mustEnd(r)) return r;
  const uint32_t* types = energyTypes(array, quadrants);

  // The all-groups path runs only when no single tariff is asked for and quadrants is 0; reactive
  // quadrants always use per-tariff requests.
  if (tariff == nullptr && quadrants == 0 && ctx->Application.FirmwareVersion >= kAllGroupsVersion) {
    r = readEnergyRequest(ctx, 0, array, month, kAllGroupsTariff, 80);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength < 80) return KEL_E_METER_REFUSED;
    // The answer is copied out before decoding, and answers longer than 80 bytes are cut. Group g
    // is tagged kAllGroupsOrder[g], so the first four groups are tariffs 1..4 and the fifth is 0.
    uint8_t answer[80];
    std::memcpy(answer, ctx->Application.Answer, sizeof(answer));
    for (uint32_t g = 0; g < 5; ++g) {
      r = appendEnergyGroup(answer + 16 * g, kAllGroupsOrder[g], types, 0, values, capacity, count);
      if (KEL_FAILED(r)) return r;
    }
    return KEL_OK;
  }

  const uint8_t all[5] = {1, 2, 3, 4, 0};
  // A tariff pointer means one request for *tariff; otherwise five requests in the order 1, 2, 3,
  // 4, 0, each tagged with its own tariff byte and decoded straight from the answer buffer.
  const uint8_t* tariffs = tariff != nullptr ? tariff : all;
  const uint32_t n = tariff != nullptr ? 1u : 5u;
  for (uint32_t i = 0; i < n; ++i) {
    r = readEnergyRequest(ctx, quadrants, array, month, tariffs[i], 16);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength < 16) return KEL_E_METER_REFUSED;
    r = appendEnergyGroup(ctx->Application.Answer, tariffs[i], types, 0, values, capacity, count);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDay(Kel_Zephran3Phase_Client_Context* ctx, uint8_t selector,
                                                       Kel_EnergyShared_Value* values, uint16_t capacity,
                                                       uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  // The selector goes to the meter unchanged; the answer shape is checked by decodeSnapshot.
  const uint32_t r = Kel_Zephran3Phase_Application_ReadTotalEnergyDay(&ctx->Application, selector);
  if (mustEnd(r)) return r;
  return decodeSnapshot(ctx, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyMonth(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                         Kel_EnergyShared_Value* values, uint16_t capacity,
                                                         uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  const uint32_t r = Kel_Zephran3Phase_Application_ReadTotalEnergyHistory(&ctx->Application, month);
  if (mustEnd(r)) return r;
  return decodeSnapshot(ctx, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDay2(Kel_Zephran3Phase_Client_Context* ctx,
                                                        const Kel_DateTime* date, Kel_EnergyShared_Value* values,
                                                        uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || date == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  // Only year, month and day are used; the time-of-day outputs are passed as null.
  uint32_t r = Kel_Utils_DecodeDateTime(date, &year, &month, &day, nullptr, nullptr, nullptr, nullptr);
  if (KEL_FAILED(r)) return r;
  // The variant flag that gates this read is known only once the session is open.
  r = ensureSession(&ctx->Application);
  if (mustEnd(r)) return r;
  // Meters without the second day-energy flag return success with no records rather than an error.
  if (ctx->Application.SecondDayEnergy == 0) return KEL_OK;
  static const uint32_t kTypes[4] = {1, 2, 25, 26};
  // One request per group 0..4 with day, month and two-digit year: 5 March 2024 is sent as 5, 3,
  // 24. Each answer must be exactly 16 bytes.
  for (uint8_t group = 0; group < 5; ++group) {
    r = Kel_Zephran3Phase_Application_ReadTotalEnergyExtended(&ctx->Application, day, month,
                                                             static_cast<uint8_t>(year % 100), group);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength != 16) return KEL_E_METER_REFUSED;
    r = appendEnergyGroup(ctx->Application.Answer, group, kTypes, 0, values, capacity, count);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrent(Kel_Zephran3Phase_Client_Context* ctx,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  uint32_t r = ensureSession(&ctx->Application);
  if (mustEnd(r)) return r;
  static const uint32_t kTypes[4] = {1, 2, 25, 26};
  // Both requests below share this shape: with all groups they expect 80 then 60 bytes and use
  // tariff order 1, 2, 3, 4, 0; otherwise 16 then 12 bytes tagged 0.
  const bool allGroups = ctx->Application.FirmwareVersion >= kAllGroupsVersion;
  const uint8_t single[1] = {0};
  const uint8_t* order = allGroups ? kAllGroupsOrder : single;
  const uint32_t groups = allGroups ? 5u : 1u;
  const uint8_t tariffByte = allGroups ? kAllGroupsTariff : 0;

  r = Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&ctx->Application, 0, 0, tariffByte, 16 * groups);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength < static_cast<int32_t>(16 * groups)) return KEL_E_METER_REFUSED;
  for (uint32_t g = 0; g < groups; ++g) {
    r = appendEnergyGroup(ctx->Application.Answer + 16 * g, order[g], kTypes, 0, values, capacity, count);
    if (KEL_FAILED(r)) return r;
  }

  // Array 6: active import of phases 1..3, three values per group.
  r = Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&ctx->Application, 6, 0, tariffByte, 12 * groups);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength < static_cast<int32_t>(12 * groups)) return KEL_E_METER_REFUSED;
  static const uint32_t kPhaseTypes[3] = {7, 13, 19};
  // Group g starts at 12 × g and phase p at 4 × p within it, so group 2 phase 1 reads bytes
  // 28..31; phase values stay raw and missing ones add no record.
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t p = 0; p < 3; ++p) {
      const uint32_t raw = meter32(ctx->Application.Answer + 12 * g + 4 * p);
      if (raw == kMissing32) continue;
      r = appendValue(values, capacity, count, kPhaseTypes[p], static_cast<double>(raw), order[g]);
      if (KEL_FAILED(r)) return r;
    }
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentPrev(Kel_Zephran3Phase_Client_Context* ctx,
                                                               Kel_EnergyShared_Value* values, uint16_t capacity,
                                                               uint16_t* count) {
  // The six-request reads differ only in the array number, and only the monthly one passes a
  // month.
  return readSixGroups(ctx, 2, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayPrev(Kel_Zephran3Phase_Client_Context* ctx,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count) {
  return readSixGroups(ctx, 5, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentS(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_Value* values, uint16_t capacity,
                                                            uint16_t* count) {
  return readSixGroups(ctx, 9, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyCurrentPrevS(Kel_Zephran3Phase_Client_Context* ctx,
                                                                Kel_EnergyShared_Value* values, uint16_t capacity,
                                                                uint16_t* count) {
  return readSixGroups(ctx, 10, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyMounthS(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count) {
  return readSixGroups(ctx, 11, month, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayS(Kel_Zephran3Phase_Client_Context* ctx,
                                                        Kel_EnergyShared_Value* values, uint16_t capacity,
                                                        uint16_t* count) {
  return readSixGroups(ctx, 12, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyDayPrevS(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_Value* values, uint16_t capacity,
                                                            uint16_t* count) {
  return readSixGroups(ctx, 13, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadFixedData(Kel_Zephran3Phase_Client_Context* ctx,
                                                       Kel_EnergyShared_Value* values, uint16_t capacity,
                                                       uint16_t* count) {
  if (ctx == nullptr || !validValues(values, count)) return KEL_E_INVALID_ARG;
  clearValues(values, capacity, count);
  uint8_t collected[80];
  for (uint8_t group = 0; group < 5; ++group) {
    // The sub-byte is 0xF0 plus the group index, so group 3 asks for 0xF3; each exactly-16-byte
    // answer is copied out before the next request.
    const uint8_t sub = static_cast<uint8_t>(0xF0u | group);
    const uint8_t* d = nullptr;
    const uint32_t r = readParameterExact(ctx, 0x14, &sub, 16, &d);
    if (mustEnd(r)) return r;
    std::memcpy(collected + 16 * group, d, 16);
  }
  uint32_t offset = 0;
  // The five copied groups are decoded with tariffs 0..4 and no meter-constant scaling.
  return dataToValues(collected, sizeof(collected), &offset, 1, 0, values, capacity, count);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_DataFix(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t pdu[2] = {0x03, 0x08};
  const uint32_t r = Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(&ctx->Application, pdu, sizeof(pdu));
  if (mustEnd(r)) return r;
  // Success is only a one-byte 0x00 answer; any other answer, a different status byte included, is
  // reported as no answer.
  if (ctx->Application.AnswerLength != 1 || ctx->Application.Answer[0] != 0x00) return KEL_E_NO_ANSWER;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastRecordAveragePower(Kel_Zephran3Phase_Client_Context* ctx,
                                                                    uint16_t* power, Kel_DateTime* dateTime,
                                                                    uint8_t* flag) {
  if (ctx == nullptr || power == nullptr || dateTime == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *power = 0;
  *flag = 0;
  *dateTime = Kel_DateTime{0, 0};
  const uint8_t* d = nullptr;
  // Parameter 0x13 must give 9 bytes: power from bytes 0..1 via be16, then hour at 3, minute at 4,
  // day at 5, month at 6, two-digit year at 7 taken as 2000 + year, flag at 8; seconds are 0.
  const uint32_t r = readParameterExact(ctx, 0x13, nullptr, 9, &d);
  if (mustEnd(r)) return r;
  *power = be16(d);
  *flag = d[8];
  // Power and flag are already set when the date is rejected, so KEL_E_BAD_ANSWER comes back with
  // those two outputs filled.
  if (KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(2000 + fromBcd(d[7])), fromBcd(d[6]), fromBcd(d[5]),
                                          fromBcd(d[3]), fromBcd(d[4]), 0, 0, dateTime))) {
    return KEL_E_BAD_ANSWER;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDaysMaxRate(Kel_Zephran3Phase_Client_Context* ctx,
                                                         Kel_Zephran3Phase_DaysMaxRate* table) {
  if (ctx == nullptr || table == nullptr) return KEL_E_INVALID_ARG;
  std::memset(table, 0, sizeof(*table));
  // Twelve reads of parameter 0x0C with the month in BCD as sub-byte (12 gives 0x12). Column 0
  // holds the month and columns 1..8 the decoded answer bytes 5, 4, 7, 6, 1, 0, 3, 2. RowCount
  // rises after each row, so a failure at month k leaves k - 1 rows.
  static const int kOrder[8] = {5, 4, 7, 6, 1, 0, 3, 2};
  for (uint8_t month = 1; month <= 12; ++month) {
    const uint8_t sub = toBcd(month);
    const uint8_t* d = nullptr;
    const uint32_t r = readParameterExact(ctx, 0x0C, &sub, 8, &d);
    if (mustEnd(r)) return r;
    uint8_t* row = table->Rows[month - 1];
    row[0] = month;
    for (int i = 0; i < 8; ++i) row[1 + i] = fromBcd(d[kOrder[i]]);
    table->RowCount = month;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDaysMaxRate(Kel_Zephran3Phase_Client_Context* ctx,
                                                          const Kel_Zephran3Phase_DaysMaxRate* table) {
  if (ctx == nullptr || table == nullptr) return KEL_E_INVALID_ARG;
  // Every value of every row is checked before the first write, so one value above 99 sends
  // nothing.
  for (const auto& row : table->Rows) {
    for (uint8_t b : row) {
      if (b > 99) return KEL_E_INVALID_ARG;
    }
  }
  // Sends column 0 first, then columns 6, 5, 8, 7, 2, 1, 4, 3: the inverse of the read order, so
  // each byte returns to the position ReadDaysMaxRate took it from. A failing row stops the loop
  // with earlier rows already written.
  static const int kOrder[9] = {0, 6, 5, 8, 7, 2, 1, 4, 3};
  for (const auto& row : table->Rows) {
    uint8_t data[9];
    for (int i = 0; i < 9; ++i) data[i] = toBcd(row[kOrder[i]]);
    const uint32_t r = writeParameter(ctx, 0x23, data, sizeof(data));
    if (mustEnd(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDaysMaxPower(Kel_Zephran3Phase_Client_Context* ctx, uint8_t month,
                                                          Kel_Zephran3Phase_MaxPower* records, uint16_t capacity,
                                                          uint16_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr || month < 1 || month > 12) return KEL_E_INVALID_ARG;
  std::memset(records, 0, sizeof(*records) * capacity);
  *count = 0;
  // Byte 8 of this 9-byte memory answer is the averaging period used as a divisor below.
  uint32_t r = Kel_Zephran3Phase_Application_ReadMemoryEx(&ctx->Application, 2, 0x00, 0xA2, 9);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength != 9) return KEL_E_METER_REFUSED;
  const uint32_t period = ctx->Application.Answer[8];
  const uint8_t sub = toBcd(month);
  const uint8_t* d = nullptr;
  r = readParameterExact(ctx, 0x0D, &sub, 16, &d);
  if (mustEnd(r)) return r;
  const uint32_t constant = ctx->Application.MeterConstant;
  // Eight 16-bit values become four value types (157..160) with two directions each: i = 5 gives
  // type 159, direction 1. Raw 100, period 30 and constant 1250 give 100 × 60 / 30 / 2500 × 1000 =
  // 80. A 0xFFFF value or a zero period or constant leaves the record counted with Valid 0; fewer
  // than eight slots fill what fits and return KEL_E_TOO_BIG.
  for (uint32_t i = 0; i < 8; ++i) {
    if (*count >= capacity) return KEL_E_TOO_BIG;
    Kel_Zephran3Phase_MaxPower& rec = records[*count];
    rec.ValueType = 157 + i / 2;
    rec.Direction = i % 2;
    const uint16_t raw = le16(d + 2 * i);
    // Impulses per averaging period to watts, in floating point; no value without a divisor.
    if (raw != 0xFFFFu && period != 0 && constant != 0) {
      rec.Value = static_cast<double>(raw) * 60.0 / period / (2.0 * constant) * 1000.0;
      rec.Valid = 1;
    }
    ++*count;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadEnergyLimit(Kel_Zephran3Phase_Client_Context* ctx, uint8_t index,
                                                         uint32_t* limit) {
  if (ctx == nullptr || limit == nullptr) return KEL_E_INVALID_ARG;
  *limit = 0;
  const uint8_t* d = nullptr;
  // The index is the sub-byte of parameter 0x1A; the exactly-4-byte answer is read in the meter's
  // 32-bit order.
  const uint32_t r = readParameterExact(ctx, 0x1A, &index, 4, &d);
  if (mustEnd(r)) return r;
  *limit = meter32(d);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteValueLimitEnergy(Kel_Zephran3Phase_Client_Context* ctx, uint8_t index,
                                                               double value) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // The value is scaled by 1000 and sent most significant byte first after the index: 1.5 gives
  // 1500, sent as 00 00 05 DC.
  const uint32_t v = clampedU32(value * 1000.0);
  const uint8_t data[5] = {index, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return passUp(writeParameter(ctx, 0x2E, data, sizeof(data)));
}

}  // extern "C"
