// Three-phase meter layer: instant values, current energy, daily and monthly energy as shared records.
#include <cstring>

#include "kelmora/three_phase_display.h"
#include "kelmora/three_phase_meter.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::three_phase;

namespace {

// Seconds per day, used to step dates and to find yesterday.
constexpr int64_t kDaySeconds = 86400;
// Largest accepted number of requested types, checked before the operation frame starts.
constexpr uint32_t kMaxInstantRequest = 68;
// Capacity of the error-code buffer handed to the client.
constexpr uint32_t kMeterErrors = 48;
// Type ranges: current energy keeps types 1 to 72, and measured instant values keep types 73 and
// up.
constexpr uint32_t kLastEnergyType = 72;
constexpr uint32_t kFirstInstantType = 73;

using Sink = es::RecordSink<Kel_EnergyShared_ProfileRecord>;

// Builds a single value record and appends it through the shared helper, returning its result.
uint32_t addValue(Kel_EnergyShared_InstantValues* result, uint32_t type, double value) {
  Kel_EnergyShared_Value v{};
  v.ValueType = type;
  v.Value = value;
  return es::addInstantValue(result, v);
}

// The items the meter layer adds after the measured values: load state, meter state, power limit and
// its period, display period.
uint32_t addStateItems(Kel_Zephran3Phase_Client_Context* client, const Kel_EnergyShared_ReadInstantsParams& request,
                       Kel_EnergyShared_InstantValues* result) {
  uint32_t r = KEL_OK;
  // Each state item costs its own exchange and is read only when requested; the load state is
  // reported as 1.0 or 0.0.
  if (es::instantRequested(request, KEL_VT_LCD_LOAD_STATE)) {
    uint8_t on = 0, flag = 0;
    r = Kel_Zephran3Phase_Client_ReadLoadState(client, &on, &flag);
    if (mustEnd(r)) return r;
    r = addValue(result, KEL_VT_LCD_LOAD_STATE, on != 0 ? 1.0 : 0.0);
    if (KEL_FAILED(r)) return r;
  }
  if (es::instantRequested(request, KEL_VT_LCD_METER_STATE)) {
    uint8_t errors[kMeterErrors] = {};
    uint16_t count = 0;
    // Up to kMeterErrors codes are read and folded into one state word by
    // Kel_Zephran3Phase_Utils_GetMeterState.
    r = Kel_Zephran3Phase_Client_ReadMeterErrors(client, errors, kMeterErrors, &count);
    if (mustEnd(r)) return r;
    uint32_t word = 0;
    Kel_Zephran3Phase_Utils_GetMeterState(errors, count, &word);
    r = addValue(result, KEL_VT_LCD_METER_STATE, word);
    if (KEL_FAILED(r)) return r;
  }
  if (es::instantRequested(request, KEL_VT_LCD_PA_LIMIT_IMPORT)) {
    uint8_t on = 0, flag = 0;
    // The load state is read again for its limit flag; with no active limit the item is still
    // added, as 0 kW.
    r = Kel_Zephran3Phase_Client_ReadLoadState(client, &on, &flag);
    if (mustEnd(r)) return r;
    double kW = 0;
    if (flag != 0) {
      r = Kel_Zephran3Phase_Client_ReadPowerLimit(client, &kW);
      if (mustEnd(r)) return r;
    }
    r = addValue(result, KEL_VT_LCD_PA_LIMIT_IMPORT, kW);
    if (KEL_FAILED(r)) return r;
  }
  if (es::instantRequested(request, KEL_VT_LCD_TA_LIMIT_IMPORT)) {
    uint16_t period = 0;
    // Unlike readPowerLimit, any KEL_E_NO_FRAME here drops the item, whatever the answer length.
    r = Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(client, &period);
    // A meter without the limit period answers with a status the transport does not accept as data:
    // the item is left out.
    if (r != KEL_E_NO_FRAME) {
      if (mustEnd(r)) return r;
      r = addValue(result, KEL_VT_LCD_TA_LIMIT_IMPORT, period);
      if (KEL_FAILED(r)) return r;
    }
  }
  if (es::instantRequested(request, KEL_VT_LCD_TDISP)) {
    Kel_Zephran3Phase_LcdPeriodParams periods{};
    r = Kel_Zephran3Phase_Client_ReadLcdPeriodParams(client, &periods);
    if (mustEnd(r)) return r;
    // The display period is the first entry of the period table, as in readSettings.
    r = addValue(result, KEL_VT_LCD_TDISP, periods.Periods[0]);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

uint32_t readInstantValues(Kel_Zephran3PhaseMeter* meter, Kel_Zephran3Phase_Client_Context* client,
                           const Kel_EnergyShared_ReadInstantsParams& request, Kel_EnergyShared_InstantValues* result) {
  uint16_t count = 0;
  // Values land in the meter's scratch array, so each call overwrites the previous call's
  // contents.
  uint32_t r = Kel_Zephran3Phase_Client_ReadQuality(client, meter->Values, KEL_ZEPHRAN3PHASE_METER_SCRATCH_VALUES, &count);
  if (mustEnd(r)) return r;
  for (uint16_t i = 0; i < count; ++i) {
    const Kel_EnergyShared_Value& v = meter->Values[i];
    // Types below kFirstInstantType and types not requested are skipped.
    if (v.ValueType < kFirstInstantType || !es::instantRequested(request, v.ValueType)) continue;
    r = es::addInstantValue(result, v);
    if (KEL_FAILED(r)) return r;
  }
  // State items follow the measured values, and the whole result is sorted once at the end.
  r = addStateItems(client, request, result);
  if (mustEnd(r)) return r;
  return Kel_EnergyShared_SortValues(result->Values, result->ValuesCount);
}

uint32_t readInstantEnergy(Kel_Zephran3PhaseMeter* meter, Kel_Zephran3Phase_Client_Context* client,
                           const Kel_EnergyShared_ReadInstantsParams& request, Kel_EnergyShared_InstantValues* result) {
  uint16_t count = 0;
  // Same scratch array as the instant values; only requested types 1 to kLastEnergyType are kept.
  uint32_t r =
      Kel_Zephran3Phase_Client_ReadEnergyCurrent(client, meter->Values, KEL_ZEPHRAN3PHASE_METER_SCRATCH_VALUES, &count);
  if (mustEnd(r)) return r;
  for (uint16_t i = 0; i < count; ++i) {
    const Kel_EnergyShared_Value& v = meter->Values[i];
    if (v.ValueType < 1 || v.ValueType > kLastEnergyType || !es::instantRequested(request, v.ValueType)) continue;
    r = es::addInstantValue(result, v);
    if (KEL_FAILED(r)) return r;
  }
  return Kel_EnergyShared_SortValues(result->Values, result->ValuesCount);
}

// The record's date at 00:00; false when it has no date.
bool midnightOf(const Kel_DateTime& time, Kel_DateTime* midnight) {
  uint16_t year = 0;
  uint8_t month = 0, day = 0;
  // Fails when the date cannot be decoded or rebuilt; hours, minutes and seconds become zero.
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&time, &year, &month, &day, nullptr, nullptr, nullptr, nullptr))) {
    return false;
  }
  return !KEL_FAILED(Kel_Utils_CreateDateTime(year, month, day, 0, 0, 0, 0, midnight));
}

bool isEmpty(const Kel_DateTime& time) { return Kel_Utils_IsEmptyDate(&time) != 0; }

uint32_t sortRecords(Sink& sink) {
  // Each record's values are sorted first, then the records themselves.
  for (uint32_t i = 0; i < sink.count(); ++i) {
    Kel_EnergyShared_ProfileRecord& record = sink.records()[i];
    Kel_EnergyShared_SortValues(record.Values, record.ValuesCount);
  }
  return Kel_EnergyShared_SortProfileRecords(sink.records(), sink.count());
}

uint32_t readDay(Kel_Zephran3Phase_Client_Context* client, const Kel_DateTime& day, const Kel_DateTime& today,
                 const Kel_DateTime& yesterday, Kel_EnergyShared_ProfileRecord* record) {
  uint16_t count = 0;
  // The dated read is tried first for every day.
  uint32_t r = Kel_Zephran3Phase_Client_ReadEnergyDay2(client, &day, record->Values, KEL_ENERGY_SHARED_MAX_PROFILE_VALUES,
                                                       &count);
  // A meter with dated days refuses a day it does not hold: that day simply has no dated values.
  if (r == KEL_E_METER_REFUSED) {
    std::memset(static_cast<void*>(record->Values), 0, sizeof record->Values);
    count = 0;
    r = KEL_OK;
  }
  if (mustEnd(r)) return r;
  // Days are compared by their Seconds field; the fallback asks for selector 1 for today and 0 for
  // yesterday.
  if (count == 0 && (day.Seconds == today.Seconds || day.Seconds == yesterday.Seconds)) {
    // Without a dated record the meter still keeps the current and the previous day's registers.
    const uint8_t selector = day.Seconds == today.Seconds ? 1 : 0;
    r = Kel_Zephran3Phase_Client_ReadEnergyDay(client, selector, record->Values, KEL_ENERGY_SHARED_MAX_PROFILE_VALUES,
                                               &count);
    if (mustEnd(r)) return r;
  }
  // The record keeps the midnight it was asked for, even when it comes from the fallback
  // registers.
  record->ValuesCount = static_cast<uint8_t>(count);
  record->DateTime = day;
  return KEL_OK;
}

uint32_t readEnergyDay(Kel_Zephran3Phase_Client_Context* client, const Kel_EnergyShared_ReadProfileParams& range,
                       Sink& sink) {
  Kel_DateTime now{};
  uint32_t r = Kel_Zephran3Phase_Client_ReadTime(client, &now);
  if (mustEnd(r)) return r;
  Kel_DateTime today{};
  // A meter clock with no decodable date is reported as a bad answer.
  if (!midnightOf(now, &today)) return KEL_E_BAD_ANSWER;
  Kel_DateTime yesterday = today;
  Kel_P_DateTime_AddSeconds(&yesterday, -static_cast<int32_t>(kDaySeconds));
  // The meter keeps dated days for about four months.
  Kel_DateTime windowStart = today;
  // Four months back, plus one day, from today's midnight.
  Kel_Utils_AddMonths(&windowStart, -4);
  Kel_P_DateTime_AddSeconds(&windowStart, static_cast<int32_t>(kDaySeconds));

  Kel_DateTime day = windowStart;
  Kel_DateTime startDay{};
  // The first day is the later of the window start and the midnight of the range start.
  if (!isEmpty(range.StartTime) && midnightOf(range.StartTime, &startDay) && startDay.Seconds > day.Seconds) {
    day = startDay;
  }
  // Days run in ascending order up to today inclusive. A start time after midnight skips its own
  // day: with a StartTime of 10:00, that day's midnight is earlier, so the first record is the
  // next day.
  for (; day.Seconds <= today.Seconds; Kel_P_DateTime_AddSeconds(&day, static_cast<int32_t>(kDaySeconds))) {
    if (!isEmpty(range.EndTime) && day.Seconds > range.EndTime.Seconds) break;
    if (!isEmpty(range.StartTime) && day.Seconds < range.StartTime.Seconds) continue;
    Kel_EnergyShared_ProfileRecord* record = sink.next();
    // A full sink ends the loop, and the records read so far are still sorted and returned.
    if (record == nullptr) break;
    r = readDay(client, day, today, yesterday, record);
    if (mustEnd(r)) return r;
    // Days without values do not stay in the output.
    if (record->ValuesCount == 0) sink.dropLast();
  }
  return sortRecords(sink);
}

uint32_t readEnergyMonth(Kel_Zephran3Phase_Client_Context* client, const Kel_EnergyShared_ReadProfileParams& range,
                         Sink& sink) {
  Kel_DateTime now{};
  uint32_t r = Kel_Zephran3Phase_Client_ReadTime(client, &now);
  if (mustEnd(r)) return r;
  uint16_t year = 0;
  uint8_t month = 0;
  r = Kel_Utils_DecodeDateTime(&now, &year, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
  // A clock without a decodable date is reported as a bad answer.
  if (KEL_FAILED(r)) return KEL_E_BAD_ANSWER;
  // Months M+1 of last year up to M of this year, oldest first.
  for (uint32_t step = 1; step <= 12; ++step) {
    // Example for month 3: step 1 gives index 3, which is month 4 of last year; step 10 gives
    // index 12, month 1 of this year; step 12 gives index 14, month 3 of this year.
    const uint32_t index = month - 1 + step;  // 0-based month counted from January of last year
    const auto visitYear = static_cast<uint16_t>(year - 1 + index / 12);
    const auto visitMonth = static_cast<uint8_t>(index % 12 + 1);
    Kel_DateTime first{};
    r = Kel_Utils_CreateDateTime(visitYear, visitMonth, 1, 0, 0, 0, 0, &first);
    if (KEL_FAILED(r)) return r;
    // Months are ascending, so one before the start is skipped and one past the end stops the
    // loop.
    if (!isEmpty(range.StartTime) && first.Seconds < range.StartTime.Seconds) continue;
    if (!isEmpty(range.EndTime) && first.Seconds > range.EndTime.Seconds) break;
    Kel_EnergyShared_ProfileRecord* record = sink.next();
    if (record == nullptr) break;
    uint16_t count = 0;
    // Only the month number is sent, and unlike days, months with zero values are kept as records.
    r = Kel_Zephran3Phase_Client_ReadEnergyMonth(client, visitMonth, record->Values,
                                                 KEL_ENERGY_SHARED_MAX_PROFILE_VALUES, &count);
    if (mustEnd(r)) return r;
    record->ValuesCount = static_cast<uint8_t>(count);
    record->DateTime = first;
  }
  return sortRecords(sink);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result) {
  // The size limit is checked before any locking; a null request goes on to the shared helper.
  if (request != nullptr && request->TypesCount > kMaxInstantRequest) return KEL_E_INVALID_ARG;
  // The lambda captures `meter` so the worker can reach its scratch value array through meterOf.
  return es::readInstants(meter, kMeterFamily, request, result,
                          [meter](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                                  Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return readInstantValues(meterOf(meter), clientOf(client), req, out);
                          });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result) {
  return es::readInstants(meter, kMeterFamily, request, result,
                          [meter](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                                  Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return readInstantEnergy(meterOf(meter), clientOf(client), req, out);
                          });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                      Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                      uint32_t* written, uint32_t* truncated) {
  // The shared helper owns the caller's record array, capacity and counters, and hands the worker
  // a sink over them.
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [](void* client, const Kel_EnergyShared_ReadProfileParams& range, Sink& sink) -> uint32_t {
                           return readEnergyDay(clientOf(client), range, sink);
                         });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                        uint32_t* written, uint32_t* truncated) {
  // Same record path as the daily read, with the month walk as the worker.
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [](void* client, const Kel_EnergyShared_ReadProfileParams& range, Sink& sink) -> uint32_t {
                           return readEnergyMonth(clientOf(client), range, sink);
                         });
}

}  // extern "C"
