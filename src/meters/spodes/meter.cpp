// SPODES meter layer: the SPODES client behind the uniform meter interface. Every operation runs inside
// the shared operation frame (energy_shared/meter_frame.h: channel lock, line set-up, cleared outputs,
// lock released on every path); this file maps each operation onto the client and converts.
#include <cmath>
#include <cstring>

#include "energy_shared/meter_frame.h"
#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_display.h"
#include "kelmora/spodes_journals.h"
#include "kelmora/spodes_meter.h"

namespace es = kel::energy_shared;

namespace {

// The load-state values of the uniform meter interface. ReadLoadState maps the client's connected
// flag onto them, and WriteLoadState turns them back into the client's 0 or 1.
constexpr uint32_t kLoadOn = 1;
constexpr uint32_t kLoadOff = 2;
// Large enough for any identification text the client reads (the meter code takes 64 bytes).
constexpr uint32_t kTextBuffer = 128;

// The shared frame hands every callback the client as an untyped pointer, and this restores the
// SPODES client type.
Kel_Spodes_Client* clientOf(void* client) { return static_cast<Kel_Spodes_Client*>(client); }

// Gives the frame the serial channel it locks. A null client yields a null channel instead of
// being dereferenced.
Kel_SerialChannel* clientChannel(void* client) {
  return client != nullptr ? clientOf(client)->Params.Channel : nullptr;
}
// This hook and disposeClient are the line set-up and tear-down steps that the frame calls through
// kFamily.
uint32_t setupLine(void* client) { return Kel_Spodes_Client_SetupSerialChannel(clientOf(client)); }
uint32_t disposeClient(void* client) { return Kel_Spodes_Client_DisposeContext(clientOf(client)); }

// Holds the lock prefix and the three hooks. Every entry point below passes this one record, so
// each frame locks, sets up and disposes through the same SPODES client hooks.
const es::MeterFamily kFamily = {KEL_SPODES_METER_LOCK_PREFIX, clientChannel, setupLine, disposeClient};

// A stop request is not a failure code, so helpers test for both. A host stop then ends a
// multi-step operation before it sends its next request.
bool failedOrStopped(uint32_t r) { return KEL_FAILED(r) || r == KEL_STOP_REQUESTED; }

// Reads a text into a buffer of the client's size, then hands the caller as much as fits (terminated).
template <typename Read>
uint32_t readTextCut(Kel_Spodes_Client* client, char* out, uint32_t capacity, Read&& read) {
  // The client always reads into a full kTextBuffer buffer, whatever the caller's capacity. The
  // cut to the caller's size happens afterwards, here and not in the client.
  char text[kTextBuffer] = {};
  const uint32_t r = read(client, text, static_cast<uint32_t>(sizeof text));
  if (failedOrStopped(r)) return r;
  // Forces a terminator even if the client filled all 128 bytes, so strnlen below cannot run past
  // the buffer when the caller's capacity exceeds it.
  text[sizeof text - 1] = '\0';
  // n is at most capacity - 1, so the terminator at out[n] stays inside the caller's buffer. For
  // example, with capacity 8 and the text "ABCDEFGHIJ", "ABCDEFG" is copied and the terminator
  // goes to out[7].
  const size_t n = strnlen(text, capacity - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return r;
}

// Writing the time with the exchange's latency: the meter's time is taken half the exchange later than
// it was read, and the wanted time a whole exchange later still (the write itself takes one).
uint32_t writeTime(Kel_Spodes_Client* client, const Kel_DateTime& wanted) {
  // Works on a copy so the caller's wanted time is not shifted.
  Kel_DateTime target = wanted;
  // The stopwatch starts before the read, so the measured time covers the whole read exchange.
  Kel_P_Stopwatch stopwatch{};
  Kel_P_Stopwatch_Restart(&stopwatch);
  Kel_DateTime meterTime{};
  uint32_t r = Kel_Spodes_Client_ReadTime(client, &meterTime);
  if (failedOrStopped(r)) return r;
  uint64_t elapsedMs = 0;
  Kel_P_Stopwatch_GetMSecElapsed(&stopwatch, &elapsedMs);
  // Both shares use integer division and are whole seconds. For a 3000 ms read, half = 1 and whole
  // = 3, so the meter's time moves 1 s and the target moves 4 s. A read under 1000 ms shifts
  // neither.
  const auto half = static_cast<int32_t>(elapsedMs / 2000);
  const auto whole = static_cast<int32_t>(elapsedMs / 1000);
  Kel_P_DateTime_AddSeconds(&meterTime, half);
  Kel_P_DateTime_AddSeconds(&target, half + whole);
  // Passes both the meter's adjusted time and the adjusted target to the client in one call.
  return Kel_Spodes_Client_WriteTime(client, &meterTime, &target);
}

// Reads the limit value first and then the period, so both exchanges happen even when the limit
// turns out to be disabled. A stop or failure after the first read returns before the period is
// read.
uint32_t readPowerLimit(Kel_Spodes_Client* client, Kel_MeterPowerLimit* limit) {
  double watts = 0;
  uint32_t r = Kel_Spodes_Client_ReadPowerLimit(client, &watts);
  if (failedOrStopped(r)) return r;
  uint32_t period = 0;
  r = Kel_Spodes_Client_ReadPowerLimitPeriod(client, &period);
  if (failedOrStopped(r)) return r;
  if (period == KEL_SPODES_LIMIT_DISABLED) return KEL_OK;  // no limit configured: the record stays clear
  // Only this path sets Enabled. A disabled period returns with the record as the frame left it.
  limit->Enabled = 1;
  limit->Limit = watts;
  limit->Period = period;
  return KEL_OK;
}

// Disabling writes only the disabled period and leaves the stored limit value as it is. Enabling
// writes the value first and then the period, and a failed or stopped value write returns before
// the period is written.
uint32_t writePowerLimit(Kel_Spodes_Client* client, const Kel_MeterPowerLimit& limit) {
  if (limit.Enabled == 0) return Kel_Spodes_Client_WritePowerLimitPeriod(client, KEL_SPODES_LIMIT_DISABLED);
  const uint32_t r = Kel_Spodes_Client_WritePowerLimit(client, limit.Limit);
  if (failedOrStopped(r)) return r;
  return Kel_Spodes_Client_WritePowerLimitPeriod(client, limit.Period);
}

// Takes the display-type entry from the LCD parameters and skips every other type. It relies on
// settings arriving cleared, so a ValuesCount that is already non-zero means a second display
// entry was found.
uint32_t readSettings(Kel_Spodes_Client* client, Kel_EnergyShared_SettingsValues* settings) {
  Kel_Spodes_LcdParams params{};
  const uint32_t r = Kel_Spodes_Client_ReadLcdParams(client, &params);
  if (failedOrStopped(r)) return r;
  // Checks the reported count before Params is indexed, so a count above the array size gives
  // KEL_E_TOO_BIG instead of a read past it.
  if (params.Count > KEL_SPODES_LCD_PARAMS_MAX) return KEL_E_TOO_BIG;
  for (uint8_t i = 0; i < params.Count; ++i) {
    if (params.Params[i].Type != KEL_SPODES_SETTING_DISPLAY) continue;
    if (settings->ValuesCount != 0) return KEL_E_TOO_BIG;  // two of them: which one is meant is unclear
    settings->Type = KEL_SPODES_SETTING_DISPLAY;
    settings->Value = params.Params[i].Value;
    settings->ValuesCount = 1;
  }
  return KEL_OK;
}

uint32_t writeSettings(Kel_Spodes_Client* client, const Kel_EnergyShared_SettingsValues& settings) {
  // No values means nothing to write, and this succeeds without any exchange.
  if (settings.ValuesCount == 0) return KEL_OK;
  if (settings.Type != KEL_SPODES_SETTING_DISPLAY) return KEL_E_NOT_OFFERED;
  Kel_Spodes_LcdParams params{};
  params.Params[0].Type = KEL_SPODES_SETTING_DISPLAY;
  // The cast fits because WriteSettings only accepts values in 0..4294967295. A fractional value
  // is truncated, for example 2.7 becomes 2.
  params.Params[0].Value = static_cast<uint32_t>(settings.Value);
  params.Count = 1;
  return Kel_Spodes_Client_WriteLcdParams(client, &params);
}

// The shared profile request as the client's date range.
Kel_EnergyShared_DateRange rangeOf(const Kel_EnergyShared_ReadProfileParams& request) {
  // Only the start and end times of the request are carried over.
  Kel_EnergyShared_DateRange range{};
  range.Start = request.StartTime;
  range.End = request.EndTime;
  return range;
}

using ProfileRead = uint32_t (*)(Kel_Spodes_Client*, const Kel_EnergyShared_DateRange*, Kel_EnergyShared_ProfileRecord*,
                                 uint32_t, uint32_t*, uint32_t*);

// Shared body of the load, day and month readers, which differ only in the client function passed
// as read.
uint32_t readProfile(void* meter, ProfileRead read, const Kel_EnergyShared_ReadProfileParams* request,
                     Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* written,
                     uint32_t* truncated) {
  // The lambda ignores the frame's record sink and the request's other fields. It captures the
  // caller's arrays and counters, so the client fills records, written and truncated directly.
  return es::readRecords(meter, kFamily, request, records, capacity, written, truncated,
                         [&](void* client, const Kel_EnergyShared_ReadProfileParams& req,
                             es::RecordSink<Kel_EnergyShared_ProfileRecord>&) -> uint32_t {
                           const Kel_EnergyShared_DateRange range = rangeOf(req);
                           return read(clientOf(client), &range, records, capacity, written, truncated);
                         });
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_SpodesMeter_CreateContext(Kel_SpodesMeter* meter, const Kel_MeterCreateParams* createParams,
                                               Kel_MeterInterface* meterInterface) {
  // The head is created first. On failure the interface table is returned as createMeterHead left
  // it, with none of the slots below filled.
  const uint32_t r = es::createMeterHead(meter, sizeof *meter, createParams, meterInterface, kFamily);
  if (KEL_FAILED(r)) return r;
  // Every slot of the uniform interface points at one of this file's entry points, and each of
  // them runs through kFamily.
  Kel_MeterInterface& t = *meterInterface;
  t.ReadLogicalDeviceName = Kel_SpodesMeter_ReadLogicalDeviceName;
  t.ReadSerialNumber = Kel_SpodesMeter_ReadSerialNumber;
  t.ReadTime = Kel_SpodesMeter_ReadTime;
  t.WriteTime = Kel_SpodesMeter_WriteTime;
  t.ReadPassport = Kel_SpodesMeter_ReadPassport;
  t.ReadInstantValues = Kel_SpodesMeter_ReadInstantValues;
  t.ReadInstantEnergy = Kel_SpodesMeter_ReadInstantEnergy;
  t.ReadEnergyLoadPeriod = Kel_SpodesMeter_ReadEnergyLoadPeriod;
  t.ReadEnergyLoad = Kel_SpodesMeter_ReadEnergyLoad;
  t.ReadEnergyDay = Kel_SpodesMeter_ReadEnergyDay;
  t.ReadEnergyMonth = Kel_SpodesMeter_ReadEnergyMonth;
  t.ReadEvents = Kel_SpodesMeter_ReadEvents;
  t.ReadLoadState = Kel_SpodesMeter_ReadLoadState;
  t.WriteLoadState = Kel_SpodesMeter_WriteLoadState;
  t.ReadPowerLimit = Kel_SpodesMeter_ReadPowerLimit;
  t.WritePowerLimit = Kel_SpodesMeter_WritePowerLimit;
  t.ReadTariffSchedule = Kel_SpodesMeter_ReadTariffSchedule;
  t.WriteTariffSchedule = Kel_SpodesMeter_WriteTariffSchedule;
  t.ReadLcdAllValues = Kel_SpodesMeter_ReadLcdAllValues;
  t.ReadLcdActiveValues = Kel_SpodesMeter_ReadLcdActiveValues;
  t.WriteLcdActiveValues = Kel_SpodesMeter_WriteLcdActiveValues;
  t.ReadSettings = Kel_SpodesMeter_ReadSettings;
  t.WriteSettings = Kel_SpodesMeter_WriteSettings;
  t.DisposeContext = Kel_SpodesMeter_DisposeContext;
  return KEL_OK;
}

KEL_API uint32_t Kel_SpodesMeter_DisposeContext(void* meter) { return es::disposeMeterHead(meter, kFamily); }

KEL_API uint32_t Kel_SpodesMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity) {
  // The frame supplies the size, and readTextCut trims the client's full-size read down to it.
  return es::readText(meter, kFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    return readTextCut(clientOf(client), out, size, Kel_Spodes_Client_ReadLogicalDeviceName);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity) {
  // Same path as the logical device name, with only the client reader differing.
  return es::readText(meter, kFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    return readTextCut(clientOf(client), out, size, Kel_Spodes_Client_ReadSerialNumber);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadTime(void* meter, Kel_DateTime* dateTime) {
  return es::readTime(meter, kFamily, dateTime, [](void* client, Kel_DateTime* out) -> uint32_t {
    return Kel_Spodes_Client_ReadTime(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_WriteTime(void* meter, const Kel_DateTime* newTime) {
  // A null pointer and an empty date both count as invalid. The body dereferences newTime, and
  // writeFrom receives this flag next to it.
  const bool valid = newTime != nullptr && Kel_Utils_IsEmptyDate(newTime) == 0;
  // The latency correction happens inside writeTime, so the frame only sees its final result.
  return es::writeFrom(meter, kFamily, valid, [&](void* client) -> uint32_t { return writeTime(clientOf(client), *newTime); });
}

KEL_API uint32_t Kel_SpodesMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport) {
  return es::readInto(meter, kFamily, passport, [](void* client, Kel_EnergyShared_Passport* out) -> uint32_t {
    return Kel_Spodes_Client_ReadPassport(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result) {
  // Instant values and instant energy share readInstants and differ only in the client call.
  return es::readInstants(meter, kFamily, request, result,
                          [](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                             Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return Kel_Spodes_Client_ReadInstantValues(clientOf(client), &req, out);
                          });
}

KEL_API uint32_t Kel_SpodesMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result) {
  return es::readInstants(meter, kFamily, request, result,
                          [](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                             Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return Kel_Spodes_Client_ReadInstantEnergy(clientOf(client), &req, out);
                          });
}

KEL_API uint32_t Kel_SpodesMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds) {
  // The period is passed through unchanged from the client, in seconds.
  return es::readInto(meter, kFamily, periodSeconds, [](void* client, uint32_t* out) -> uint32_t {
    return Kel_Spodes_Client_ReadEnergyLoadPeriod(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                uint32_t* written, uint32_t* truncated) {
  // This and the day and month readers below share readProfile and differ only in the client
  // reader.
  return readProfile(meter, Kel_Spodes_Client_ReadEnergyLoad, request, records, capacity, written, truncated);
}

KEL_API uint32_t Kel_SpodesMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                               Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                               uint32_t* written, uint32_t* truncated) {
  return readProfile(meter, Kel_Spodes_Client_ReadEnergyDay, request, records, capacity, written, truncated);
}

KEL_API uint32_t Kel_SpodesMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                 Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                 uint32_t* written, uint32_t* truncated) {
  return readProfile(meter, Kel_Spodes_Client_ReadEnergyMonth, request, records, capacity, written, truncated);
}

KEL_API uint32_t Kel_SpodesMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                            Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* written,
                                            uint32_t* truncated) {
  // Same pattern as readProfile, except that the event request goes to the client as it is instead
  // of being turned into a date range.
  return es::readRecords(meter, kFamily, request, events, capacity, written, truncated,
                         [&](void* client, const Kel_EnergyShared_ReadEventsParams& req,
                             es::RecordSink<Kel_EnergyShared_Event>&) -> uint32_t {
                           return Kel_Spodes_Client_ReadEvents(clientOf(client), &req, events, capacity, written,
                                                               truncated);
                         });
}

KEL_API uint32_t Kel_SpodesMeter_ReadLoadState(void* meter, uint32_t* loadState) {
  return es::readInto(meter, kFamily, loadState, [](void* client, uint32_t* out) -> uint32_t {
    uint32_t connected = 0;
    // Any non-zero connected flag maps to kLoadOn and zero maps to kLoadOff. A failed or stopped
    // read leaves *out untouched.
    const uint32_t r = Kel_Spodes_Client_ReadLoadState(clientOf(client), &connected);
    if (failedOrStopped(r)) return r;
    *out = connected != 0 ? kLoadOn : kLoadOff;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_SpodesMeter_WriteLoadState(void* meter, uint32_t loadState) {
  // The same values as every family: 2 switches the load off, 0 is no state.
  return es::writeFrom(meter, kFamily, loadState != 0, [&](void* client) -> uint32_t {
    // Only the value 2 sends 0. Every other accepted value sends 1, so 3 connects the load just as
    // 1 does.
    return Kel_Spodes_Client_WriteLoadState(clientOf(client), loadState == kLoadOff ? 0 : 1);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit) {
  return es::readInto(meter, kFamily, limit, [](void* client, Kel_MeterPowerLimit* out) -> uint32_t {
    return readPowerLimit(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit) {
  // A disabled limit passes with any Limit, even NaN, because writePowerLimit never sends the
  // value in that case. An enabled limit needs a finite value.
  const bool valid = limit != nullptr && (limit->Enabled == 0 || std::isfinite(limit->Limit));
  return es::writeFrom(meter, kFamily, valid,
                       [&](void* client) -> uint32_t { return writePowerLimit(clientOf(client), *limit); });
}

KEL_API uint32_t Kel_SpodesMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule) {
  return es::readInto(meter, kFamily, schedule, [](void* client, Kel_EnergyShared_ScheduleParams* out) -> uint32_t {
    // The tariff schedule comes straight from the client with no conversion.
    return Kel_Spodes_Client_ReadTariffSchedule(clientOf(client), nullptr, out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                     const Kel_MeterScheduleWriteRequest* request) {
  // The write request is optional. Without it the client receives a null activation time.
  return es::writeFrom(meter, kFamily, schedule != nullptr, [&](void* client) -> uint32_t {
    return Kel_Spodes_Client_WriteTariffSchedule(clientOf(client), request != nullptr ? &request->ActivationTime : nullptr,
                                                 schedule);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  return es::readInto(meter, kFamily, list, [](void* client, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    // Reads the full list of LCD values directly into the caller's list.
    return Kel_Spodes_Client_ReadLcdAllValues(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  return es::readInto(meter, kFamily, list, [](void* client, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    // Same pattern as the full list, but the client reads only the values currently shown.
    return Kel_Spodes_Client_ReadLcdActiveValues(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list) {
  // The count is bounded by the shared maximum before any exchange takes place.
  const bool valid = list != nullptr && list->ValuesCount <= KEL_ENERGY_SHARED_MAX_LCD_VALUES;
  return es::writeFrom(meter, kFamily, valid,
                       [&](void* client) -> uint32_t { return Kel_Spodes_Client_WriteLcdActiveValues(clientOf(client), list); });
}

KEL_API uint32_t Kel_SpodesMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings) {
  return es::readInto(meter, kFamily, settings, [](void* client, Kel_EnergyShared_SettingsValues* out) -> uint32_t {
    // readSettings does the type filtering and the single-entry check.
    return readSettings(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_SpodesMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings) {
  // At most one value is allowed, and when present it must fit a uint32_t. NaN fails both
  // comparisons and is rejected, so the cast in writeSettings stays in range.
  const bool valid = settings != nullptr && settings->ValuesCount <= 1 &&
                     (settings->ValuesCount == 0 || (settings->Value >= 0 && settings->Value <= 4294967295.0));
  return es::writeFrom(meter, kFamily, valid,
                       [&](void* client) -> uint32_t { return writeSettings(clientOf(client), *settings); });
}

}  // extern "C"
