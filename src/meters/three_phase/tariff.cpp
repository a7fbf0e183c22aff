// Three-phase tariff schedule: the meter's per-month switch point tables and holiday masks in parameter
// memory (memory 2), read into and written from the shared schedule record.
//
// Switch point table, month m 1..12, day type d 1..8 (Monday..Sunday, holiday):
//   A(m, d) = 0x1000 + (m-1)*272 + (d-1)*34; halves of 16 bytes at A and A+17 (byte 17 unused)
//   point = [minute (bits 0-5)] [hour (bits 0-4) | tariff << 5]; hour 24 (or any point out of range)
//   ends the day's list.
// Holiday mask, month m: 4 bytes at 0x1D00 + (m-1)*5; day k is bit (k-1)&7 of byte (k-1)/8.
//
// A write is prepared in full (every table half and every mask) before the first request, so a
// schedule the meter cannot hold is refused without touching the meter.
#include <cstring>

#include "kelmora/three_phase_tariff.h"
#include "meters/three_phase/internal.h"

namespace kel::meters::three_phase {
namespace {

// Layout of the switch point tables and holiday masks in memory 2; a month's block is kDayTypes
// tables of kDayTypeStride bytes (8 × 34 = 272), and each table's second half starts kHalfStride
// bytes after the first, so byte 17 is skipped.
constexpr uint32_t kTableBase = 0x1000;
constexpr uint32_t kMonthStride = 272;
constexpr uint32_t kDayTypeStride = 34;
constexpr uint32_t kHalfStride = 17;
constexpr uint32_t kHalfBytes = 16;
constexpr uint32_t kPointsPerDay = 16;
constexpr uint32_t kMaskBase = 0x1D00;
constexpr uint32_t kMaskStride = 5;
constexpr uint32_t kMaskBytes = 4;
constexpr uint8_t kDayTypes = 8;
constexpr uint8_t kHolidayType = 8;
constexpr uint8_t kMaxTariff = 4;
constexpr uint8_t kEndHour = 24;
constexpr uint8_t kMemoryParameters = 0x02;

// Example: month 3, day type 2 (Tuesday) gives 0x1000 + 2·272 + 34 = 0x1242, with the second half
// at 0x1253. Month and day type must be 1-based; 0 would wrap below the base.
uint32_t tableAddress(uint32_t month, uint32_t dayType) {
  return kTableBase + (month - 1u) * kMonthStride + (dayType - 1u) * kDayTypeStride;
}
// Example: month 12 gives 0x1D00 + 11·5 = 0x1D37; each mask is 4 bytes in a 5-byte slot.
uint32_t maskAddress(uint32_t month) { return kMaskBase + (month - 1u) * kMaskStride; }

// Reads `count` bytes of parameter memory into out; another answer length is a refusal.
uint32_t readMemory2Exact(Kel_Zephran3Phase_Application_Context* app, uint32_t address, uint8_t count, uint8_t* out) {
  // A failure or stop from the exchange is passed on unchanged. Only a complete answer of exactly
  // `count` bytes is copied, so `out` is left untouched on any refusal.
  const uint32_t r = Kel_Zephran3Phase_Application_ReadMemory2(app, address, count);
  if (mustEnd(r)) return r;
  if (app->AnswerLength != count) return KEL_E_METER_REFUSED;
  std::memcpy(out, app->Answer, count);
  return KEL_OK;
}

// One day type's 32 bytes of switch points (both halves).
uint32_t readDayTable(Kel_Zephran3Phase_Application_Context* app, uint32_t month, uint32_t dayType, uint8_t* points) {
  // Two reads of 16 bytes each, because the halves are not contiguous. A failure on the second
  // read leaves the first half already in `points`.
  const uint32_t address = tableAddress(month, dayType);
  uint32_t r = readMemory2Exact(app, address, kHalfBytes, points);
  if (mustEnd(r)) return r;
  return readMemory2Exact(app, address + kHalfStride, kHalfBytes, points + kHalfBytes);
}

// One decoded switch point: a time of day and the tariff (1 to kMaxTariff) that starts at it.
struct SwitchPoint {
  uint8_t hour, minute, tariff;
};

// Decodes point i of a day table; false when it ends the list.
bool decodePoint(const uint8_t* points, uint32_t i, SwitchPoint* point) {
  // Example: the bytes 0x1E, 0x48 give minute 30, hour 8 and tariff 2 (0x48 >> 5). The end marker
  // 0x00, 0x18 fails on hour 24, and so does any point whose tariff is 0 or above 4.
  point->minute = points[2 * i] & 0x3Fu;
  point->hour = points[2 * i + 1] & 0x1Fu;
  point->tariff = static_cast<uint8_t>(points[2 * i + 1] >> 5);
  return point->minute <= 59 && point->hour <= 23 && point->tariff >= 1 && point->tariff <= kMaxTariff;
}

// Example: day 10 is bit 1 of byte 1. Only days 1 to 31 fit the 4-byte mask.
bool isHoliday(const uint8_t* mask, uint32_t day) { return ((mask[(day - 1u) / 8u] >> ((day - 1u) & 7u)) & 1u) != 0; }

// Judges the answer of a write memory request: one status byte that must be 0. A busy answer (high
// nibble set) does not say the table was taken, so it fails like any other status.
uint32_t judgeWriteAnswer(const Kel_Zephran3Phase_Application_Context* app) {
  // An empty answer counts as a broken link. A length other than 1 is a malformed answer. Any
  // nonzero status, busy included, ends the call with KEL_E_NO_FRAME.
  if (app->AnswerLength <= 0) return KEL_E_LINK_FAILED;
  if (app->AnswerLength != 1) return KEL_E_BAD_ANSWER;
  if (app->Answer[0] != 0) return KEL_E_NO_FRAME;
  return KEL_OK;
}

// The request body is: memory byte, the address as two bytes via putBe16, the count, then the
// data. The buffer holds at most kHalfBytes of data, so `count` must not exceed 16. All addresses
// used here are below 0x10000.
uint32_t writeMemory2(Kel_Zephran3Phase_Application_Context* app, uint32_t address, const uint8_t* data,
                      uint8_t count) {
  uint8_t bytes[4 + kHalfBytes];
  bytes[0] = kMemoryParameters;
  putBe16(bytes + 1, address);
  bytes[3] = count;
  std::memcpy(bytes + 4, data, count);
  return Kel_Zephran3Phase_Application_WriteMemory3(app, bytes, 4u + count);
}

// The meter's whole table and masks, built from a verified schedule before anything is sent.
struct MeterTables {
  // 12 × 8 × 32 bytes of points plus 12 × 4 bytes of masks, about 3 KB, built on the caller's
  // stack.
  uint8_t days[12][kDayTypes][2 * kPointsPerDay];
  uint8_t masks[12][kMaskBytes];
};

uint32_t buildMasks(const Kel_EnergyShared_ScheduleParams& schedule, MeterTables* tables) {
  // Masks are cleared before validation, so a refused schedule leaves them all zero. Duplicate
  // special days simply set the same bit again.
  std::memset(tables->masks, 0, sizeof(tables->masks));
  if (schedule.SpecialDaysCount > KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < schedule.SpecialDaysCount; ++i) {
    const Kel_EnergyShared_ScheduleSpecialDay& s = schedule.SpecialDays[i];
    if (s.Month < 1 || s.Month > 12 || s.Day < 1 || s.Day > 31) return KEL_E_INVALID_ARG;
    tables->masks[s.Month - 1][(s.Day - 1) / 8] |= static_cast<uint8_t>(1u << ((s.Day - 1) & 7u));
  }
  return KEL_OK;
}

// The week in force for a month: the last season (in the record's order) starting in or before it,
// else the first season.
const Kel_EnergyShared_ScheduleWeek* weekOfMonth(const Kel_EnergyShared_ScheduleParams& schedule, uint8_t month) {
  // Example: with seasons starting in April and then October (in that order), February gets the
  // April week, because no season starts before it. November gets the October week. If the order
  // were reversed, November would get April, because the last match wins.
  if (schedule.SeasonsCount == 0) return nullptr;
  const Kel_EnergyShared_ScheduleSeason* season = &schedule.Seasons[0];
  for (uint32_t i = 0; i < schedule.SeasonsCount; ++i) {
    if (schedule.Seasons[i].Month <= month) season = &schedule.Seasons[i];
  }
  const Kel_EnergyShared_ScheduleWeek* week = nullptr;
  // An unknown WeekId yields null, and buildDayTables then refuses the whole schedule.
  if (KEL_FAILED(Kel_EnergyShared_Schedule_GetWeek(&schedule, season->WeekId, &week))) return nullptr;
  return week;
}

uint32_t buildDayTables(const Kel_EnergyShared_ScheduleParams& schedule, MeterTables* tables) {
  // Every month must resolve to a week. A schedule with no seasons is refused here, before
  // anything is sent.
  for (uint8_t month = 1; month <= 12; ++month) {
    const Kel_EnergyShared_ScheduleWeek* week = weekOfMonth(schedule, month);
    if (week == nullptr) return KEL_E_INVALID_ARG;
    for (uint8_t dayType = 1; dayType <= kDayTypes; ++dayType) {
      // Day types 1 to 7 use the week's day for Monday to Sunday. The holiday type starts from the
      // week's first entry and is replaced by the day of the first special day listed for that
      // month, if one exists.
      uint8_t dayId = week->DayIds[dayType == kHolidayType ? 0 : dayType - 1];
      if (dayType == kHolidayType) {
        for (uint32_t i = 0; i < schedule.SpecialDaysCount; ++i) {
          if (schedule.SpecialDays[i].Month == month) {
            dayId = schedule.SpecialDays[i].DayId;
            break;
          }
        }
      }
      uint8_t* out = tables->days[month - 1][dayType - 1];
      uint32_t n = 0;
      // Points are taken in the record's order, so the sort done by the verification determines
      // the meter's order. Anything past 16 points is dropped.
      for (uint32_t i = 0; i < schedule.DaysCount && n < kPointsPerDay; ++i) {
        const Kel_EnergyShared_ScheduleDay& d = schedule.Days[i];
        if (d.DayId != dayId) continue;
        out[2 * n] = d.Minute & 0x3Fu;
        // The tariff occupies bits 5 to 7 and the hour bits 0 to 4, mirroring decodePoint.
        out[2 * n + 1] = static_cast<uint8_t>((d.Hour & 0x1Fu) | (d.ScheduleValue << 5));
        ++n;
      }
      // Unused slots become the end marker (minute 0, hour 24), so a day with no points ends at
      // once.
      for (; n < kPointsPerDay; ++n) {
        out[2 * n] = 0;
        out[2 * n + 1] = kEndHour;
      }
    }
  }
  return KEL_OK;
}

// Copies and verifies the caller's schedule (the verification sorts and may install the default).
uint32_t verifiedCopy(const Kel_EnergyShared_ScheduleParams* schedule, Kel_EnergyShared_ScheduleParams* copy) {
  *copy = *schedule;
  // The copy is what gets built and sent; the caller's record is never modified. The limits passed
  // are 4 tariffs, a minimum of 1 and 16 points per day.
  return Kel_EnergyShared_Schedule_VerifySchedule(copy, kMaxTariff, 1, kPointsPerDay);
}

bool singleTariff(const Kel_EnergyShared_ScheduleParams& schedule) {
  // True also for a schedule with no points. The result selects the mode that
  // Tariff_WriteTariffSchedule writes first.
  for (uint32_t i = 0; i < schedule.DaysCount; ++i) {
    if (schedule.Days[i].ScheduleValue >= 2) return false;
  }
  return true;
}

// 192 requests, one per half of each of the 96 tables, in month then day type order. The first
// failure stops the loop, and the halves already sent stay in the meter.
uint32_t writeDayTables(Kel_Zephran3Phase_Application_Context* app, const MeterTables& tables) {
  for (uint32_t month = 1; month <= 12; ++month) {
    for (uint32_t dayType = 1; dayType <= kDayTypes; ++dayType) {
      const uint8_t* points = tables.days[month - 1][dayType - 1];
      const uint32_t address = tableAddress(month, dayType);
      uint32_t r = writeMemory2(app, address, points, kHalfBytes);
      if (mustEnd(r)) return r;
      r = writeMemory2(app, address + kHalfStride, points + kHalfBytes, kHalfBytes);
      if (mustEnd(r)) return r;
    }
  }
  return KEL_OK;
}

// 12 requests, one 4-byte mask per month.
uint32_t writeMasks(Kel_Zephran3Phase_Application_Context* app, const MeterTables& tables) {
  for (uint32_t month = 1; month <= 12; ++month) {
    const uint32_t r = writeMemory2(app, maskAddress(month), tables.masks[month - 1], kMaskBytes);
    if (mustEnd(r)) return r;
  }
  return KEL_OK;
}

// A null tariff context maps to a null client, which every caller reports as KEL_E_INVALID_ARG.
Kel_Zephran3Phase_Client_Context* clientOf(Kel_Zephran3Phase_Tariff_Context* tariff) {
  return tariff == nullptr ? nullptr : tariff->Client;
}

}  // namespace
}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

// Clears the whole context before linking it to the client, so no earlier state survives
// re-creation.
KEL_API uint32_t Kel_Zephran3Phase_Tariff_CreateContext(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                       Kel_Zephran3Phase_Client_Context* client) {
  if (tariff == nullptr || client == nullptr) return KEL_E_INVALID_ARG;
  std::memset(tariff, 0, sizeof(*tariff));
  tariff->Client = client;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemory3(Kel_Zephran3Phase_Application_Context* ctx,
                                                           const uint8_t* bytes, uint32_t length) {
  // One byte of the PDU is taken by the request code, so `length` may be at most one less than the
  // largest request.
  if (ctx == nullptr || bytes == nullptr || length == 0 || length > KEL_ZEPHRAN3PHASE_MAX_REQUEST - 1) {
    return KEL_E_INVALID_ARG;
  }
  uint8_t pdu[KEL_ZEPHRAN3PHASE_MAX_REQUEST];
  pdu[0] = 0x07;
  std::memcpy(pdu + 1, bytes, length);
  const uint32_t r = Kel_Zephran3Phase_Application_SendAnyDataAndGetAnswer(ctx, pdu, length + 1);
  if (mustEnd(r)) return r;
  // The exchange's own failure or stop takes precedence. Otherwise the single status byte of the
  // answer decides the result.
  return judgeWriteAnswer(ctx);
}

KEL_API uint32_t Kel_Zephran3Phase_Tariff_ReadTariffSchedule(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                            Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(tariff);
  if (client == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  // The output is cleared first, so a read that fails partway leaves only the points added up to
  // that moment. The whole read costs 192 table reads plus 12 mask reads.
  std::memset(schedule, 0, sizeof(*schedule));
  Kel_Zephran3Phase_Application_Context* app = &client->Application;
  for (uint8_t month = 1; month <= 12; ++month) {
    for (uint8_t dayType = 1; dayType <= kDayTypes; ++dayType) {
      uint8_t points[2 * kPointsPerDay];
      uint32_t r = readDayTable(app, month, dayType, points);
      if (mustEnd(r)) return r;
      // Zeroed for the seven weekday types, which never read a mask; only the holiday type fetches
      // the month's mask.
      uint8_t mask[kMaskBytes] = {};
      if (dayType == kHolidayType) {
        r = readMemory2Exact(app, maskAddress(month), kMaskBytes, mask);
        if (mustEnd(r)) return r;
      }
      SwitchPoint p{};
      // Decoding stops at the first point that fails decodePoint, just as the meter ends a day's
      // list there.
      for (uint32_t i = 0; i < kPointsPerDay && decodePoint(points, i, &p); ++i) {
        if (dayType != kHolidayType) {
          // Day type 1 to 7 becomes index 0 to 6 of the shared record.
          r = Kel_EnergyShared_Schedule_AddValue(month, static_cast<uint8_t>(dayType - 1), p.hour, p.minute, p.tariff,
                                                 schedule);
          if (KEL_FAILED(r)) return r;
          continue;
        }
        // A holiday point is added once for every day set in the month's mask. With no bits set,
        // the holiday table adds nothing.
        for (uint8_t day = 1; day <= 31; ++day) {
          if (!isHoliday(mask, day)) continue;
          r = Kel_EnergyShared_Schedule_AddSpecialValue(month, day, p.hour, p.minute, p.tariff, schedule);
          if (KEL_FAILED(r)) return r;
        }
      }
      r = Kel_EnergyShared_Schedule_ShrinkDays(schedule);
      if (KEL_FAILED(r)) return r;
    }
    const uint32_t r = Kel_EnergyShared_Schedule_Shrink(schedule);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_EnergyShared_ScheduleParams* schedule) {
  if (ctx == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  std::memset(schedule, 0, sizeof(*schedule));
  uint8_t tariff = 0, singleFlag = 0;
  const uint32_t r = Kel_Zephran3Phase_Client_ReadTariffState(ctx, &tariff, &singleFlag);
  if (mustEnd(r)) return r;
  // In single-tariff mode the tables are not read at all. The result is one point, tariff 1 from
  // 00:00, on the first day of month 1.
  if (singleFlag != 0) return Kel_EnergyShared_Schedule_AddValue(1, 0, 0, 0, 1, schedule);
  return passUp(Kel_Zephran3Phase_Tariff_ReadTariffSchedule(&ctx->Tariff, schedule));
}

KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteTariffSchedule(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                             const Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(tariff);
  if (client == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams copy;
  // Validation and building both finish before the first request, so a bad schedule never reaches
  // the meter.
  uint32_t r = verifiedCopy(schedule, &copy);
  if (KEL_FAILED(r)) return r;
  MeterTables tables;
  r = buildDayTables(copy, &tables);
  if (KEL_FAILED(r)) return r;
  r = buildMasks(copy, &tables);
  if (KEL_FAILED(r)) return r;

  // The mode is written before the tables and masks. Each later step runs only if the earlier one
  // did not have to end the call.
  r = Kel_Zephran3Phase_Client_WriteModeSchedule(client, singleTariff(copy) ? 1 : 0);
  if (mustEnd(r)) return r;
  r = writeDayTables(&client->Application, tables);
  if (mustEnd(r)) return r;
  return passUp(writeMasks(&client->Application, tables));
}

KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteTariffScheduleOnly(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                                 const Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(tariff);
  if (client == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  Kel_EnergyShared_ScheduleParams copy;
  uint32_t r = verifiedCopy(schedule, &copy);
  if (KEL_FAILED(r)) return r;
  MeterTables tables;
  r = buildDayTables(copy, &tables);
  if (KEL_FAILED(r)) return r;
  // Only the day tables are written. The masks and the mode stay as they are in the meter.
  return passUp(writeDayTables(&client->Application, tables));
}

KEL_API uint32_t Kel_Zephran3Phase_Tariff_WriteSpecialDaysOnly(Kel_Zephran3Phase_Tariff_Context* tariff,
                                                              const Kel_EnergyShared_ScheduleParams* schedule) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(tariff);
  if (client == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  MeterTables tables;
  // This path works on the caller's record without verifying it first; buildMasks performs its own
  // range checks.
  const uint32_t r = buildMasks(*schedule, &tables);
  if (KEL_FAILED(r)) return r;
  return passUp(writeMasks(&client->Application, tables));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                             const Kel_MeterScheduleWriteRequest* writeRequest,
                                                             const Kel_EnergyShared_ScheduleParams* schedule) {
  (void)writeRequest;  // the meter switches tables at once; it has no activation time
  if (ctx == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Tariff_WriteTariffSchedule(&ctx->Tariff, schedule);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadHolidayTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx,
                                                                   Kel_EnergyShared_ScheduleParams* schedule) {
  if (ctx == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  std::memset(schedule, 0, sizeof(*schedule));
  // Every mask bit set for days 1 to 31 is reported as it is stored, even for months that have
  // fewer days. Each such day gets DayId 0.
  for (uint8_t month = 1; month <= 12; ++month) {
    uint8_t mask[kMaskBytes];
    const uint32_t r = readMemory2Exact(&ctx->Application, maskAddress(month), kMaskBytes, mask);
    if (mustEnd(r)) return r;
    for (uint8_t day = 1; day <= 31; ++day) {
      if (!isHoliday(mask, day)) continue;
      // KEL_E_TOO_BIG is returned as soon as the shared record is full, keeping the days already
      // listed.
      if (schedule->SpecialDaysCount >= KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return KEL_E_TOO_BIG;
      schedule->SpecialDays[schedule->SpecialDaysCount++] = Kel_EnergyShared_ScheduleSpecialDay{month, day, 0};
    }
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ClearTariffSchedule(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // A fixed request body sent through the same write path as the tables, so its status byte is
  // judged by judgeWriteAnswer.
  static const uint8_t kClear[5] = {0x12, 0x25, 0x87, 0x01, 0x00};
  return Kel_Zephran3Phase_Application_WriteMemory3(&ctx->Application, kClear, sizeof(kClear));
}

}  // extern "C"
