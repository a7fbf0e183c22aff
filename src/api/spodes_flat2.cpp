// Flat functions of the SPODES client: event journals, the tariff calendar and its clock settings, the
// relay and the limiters, the firmware update. Each finds the slot's client, refuses a null pointer before
// anything is sent, refuses a slot without a SPODES client with KEL_E_NOT_READY, runs one client operation
// and passes the result up with a success's detail bits cleared. Times cross as whole seconds of the
// meter's local wall-clock fields, 0 for no time; narrower arguments that do not fit are refused rather than
// cut.
#include <cstdint>

#include "api/client_call.h"
#include "api/spodes_call.h"
#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_firmware.h"
#include "kelmora/spodes_journals.h"

using kel::api::done;
using kel::api::isNull;
using kel::api::slotAt;

namespace {

// Runs operation(client, args...) for the slot: every pointer argument is checked first.
template <typename... Params, typename... Args>
uint32_t run(int32_t slot, uint32_t (*operation)(Kel_Spodes_Client*, Params...), Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter of the operation");
  // Each argument pairs by position with one parameter of the operation through the cast in the
  // final call, so an extra or missing argument fails at compile time instead of shifting the
  // rest.
  if (slotAt(slot) == nullptr || (isNull(args) || ...)) return KEL_E_INVALID_ARG;
  // Starts as KEL_OK; spodesClientOf writes the reason into it when it finds no client, and that
  // reason is what the caller gets back.
  uint32_t failure = KEL_OK;
  // The hold is handed to spodesClientOf and lives to the end of the function, so whatever it
  // holds spans the operation call.
  kel::api::ChannelHold hold;
  Kel_Spodes_Client* client = kel::api::spodesClientOf(slot, &failure, hold);
  if (client == nullptr) return failure;
  // The cast turns each argument into the operation's exact parameter type; a uint32_t passed for
  // a narrower parameter is cut here, which is why callers check ranges with fits first.
  return done(operation(client, static_cast<Params>(args)...));
}

// Inclusive bound: 0xFF fits a maximum of 0xFF, while 0x100 does not.
bool fits(uint64_t value, uint64_t maximum) { return value <= maximum; }

// Only Seconds is set; every other field stays zero from the value initialisation.
Kel_DateTime timeOf(uint64_t seconds) {
  Kel_DateTime t{};
  // Callers first check that the value is at most INT64_MAX, so this cast keeps the value
  // unchanged.
  t.Seconds = static_cast<int64_t>(seconds);
  return t;
}

// A zero or negative time from the meter reads as 0, which stands for no time.
uint64_t secondsOf(const Kel_DateTime& t) { return t.Seconds > 0 ? static_cast<uint64_t>(t.Seconds) : 0; }

// A read that gives a date-time: handed out as seconds.
using DatedRead = uint32_t (*)(Kel_Spodes_Client*, Kel_DateTime*, Kel_EnergyShared_ScheduleParams*);

// Serves every calendar read that yields a date-time, turning it into seconds while the schedule
// record is filled in place.
uint32_t datedRead(int32_t slot, DatedRead read, uint64_t* seconds, Kel_EnergyShared_ScheduleParams* schedule) {
  // Checks are written out here because the seconds output has to be cleared before the client
  // lookup, so any refusal leaves 0 behind.
  if (slotAt(slot) == nullptr || seconds == nullptr || schedule == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  uint32_t failure = KEL_OK;
  kel::api::ChannelHold hold;
  Kel_Spodes_Client* client = kel::api::spodesClientOf(slot, &failure, hold);
  if (client == nullptr) return failure;
  // t is zeroed, so a read that leaves it untouched still hands out 0.
  Kel_DateTime t{};
  // The result is kept and the seconds are written whether or not the read succeeded.
  const uint32_t r = read(client, &t, schedule);
  *seconds = secondsOf(t);
  return done(r);
}

}  // namespace

extern "C" {

// ---- Journals ----

KEL_API uint32_t SpodesReadEvents(int32_t slot, const Kel_EnergyShared_ReadEventsParams* request,
                                  Kel_EnergyShared_EventList* journal, uint32_t* count, uint32_t* more) {
  // Written out rather than through run because journal->Events is passed on and the count is
  // copied back into the list.
  if (slotAt(slot) == nullptr || request == nullptr || journal == nullptr || count == nullptr || more == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // The list is emptied before the client lookup, so a refused call leaves an empty journal.
  journal->EventsCount = 0;
  uint32_t failure = KEL_OK;
  kel::api::ChannelHold hold;
  Kel_Spodes_Client* client = kel::api::spodesClientOf(slot, &failure, hold);
  if (client == nullptr) return failure;
  // KEL_ENERGYSHARED_EVENTS_MAX is the capacity handed to the client, bounding how many records it
  // may write into journal->Events.
  const uint32_t r = Kel_Spodes_Client_ReadEvents(client, request, journal->Events, KEL_ENERGYSHARED_EVENTS_MAX, count, more);
  // The count is copied into the list whatever the read returned.
  journal->EventsCount = static_cast<uint8_t>(*count);
  return done(r);
}

KEL_API uint32_t SpodesReadEventsEntries(int32_t slot, const Kel_EnergyShared_ReadEventsEntry* entries,
                                         Kel_EnergyShared_Event* records, uint32_t capacity, uint32_t* count,
                                         uint32_t* more) {
  // The caller's capacity is passed through unchanged; run null-checks the entries, records, count
  // and more pointers.
  return run(slot, Kel_Spodes_Client_ReadEventsEntries, entries, records, capacity, count, more);
}

KEL_API uint32_t SpodesReadEventsCountEntries(int32_t slot, uint32_t journal, uint32_t* profileEntries,
                                              uint32_t* entriesInUse) {
  // The journal number is passed as given; only the two outputs and the slot are checked.
  return run(slot, Kel_Spodes_Client_ReadJournalCountEntries, journal, profileEntries, entriesInUse);
}

// ---- Tariff calendar ----

KEL_API uint32_t SpodesReadTariffSchedule(int32_t slot, uint64_t* activationSeconds,
                                          Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadTariffSchedule, activationSeconds, schedule);
}

KEL_API uint32_t SpodesWriteTariffSchedule(int32_t slot, uint64_t activationSeconds,
                                           const Kel_EnergyShared_ScheduleParams* schedule) {
  // 0 passes and means no time; anything above INT64_MAX could not be held by the signed Seconds
  // field.
  if (!fits(activationSeconds, INT64_MAX)) return KEL_E_INVALID_ARG;
  const Kel_DateTime at = timeOf(activationSeconds);
  // at is a local, so its address is never null; run's pointer check can only refuse the schedule.
  return run(slot, Kel_Spodes_Client_WriteTariffSchedule, &at, schedule);
}

KEL_API uint32_t SpodesReadActiveSeasonTariffSchedule(int32_t slot, uint64_t* seconds,
                                                      Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadActiveSeasonTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadPassiveSeasonTariffSchedule(int32_t slot, uint64_t* seconds,
                                                       Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadPassiveSeasonTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadActiveDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                   Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadActiveDayTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadPassiveDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                    Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadPassiveDayTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadActiveWeekTariffSchedule(int32_t slot, uint64_t* seconds,
                                                    Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadActiveWeekTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadPassiveWeekTariffSchedule(int32_t slot, uint64_t* seconds,
                                                     Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadPassiveWeekTariffSchedule, seconds, schedule);
}
KEL_API uint32_t SpodesReadActiveSpecialDayTariffSchedule(int32_t slot, uint64_t* seconds,
                                                          Kel_EnergyShared_ScheduleParams* schedule) {
  return datedRead(slot, Kel_Spodes_Client_ReadActiveSpecDayTariffSchedule, seconds, schedule);
}

// With no arguments, run checks only the slot and the client.
KEL_API uint32_t SpodesActivatePassiveCalendar(int32_t slot) {
  return run(slot, Kel_Spodes_Client_ActivatePassiveCalendar);
}

KEL_API uint32_t SpodesReadActivateTime(int32_t slot, uint64_t* seconds) {
  // Checked here as well as in run because the output is cleared first; a refusal from run still
  // leaves 0.
  if (slotAt(slot) == nullptr || seconds == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  Kel_DateTime t{};
  // run's result is already passed through done, so it is returned as it is, and the seconds are
  // written whatever it is.
  const uint32_t r = run(slot, Kel_Spodes_Client_ReadActivateTime, &t);
  *seconds = secondsOf(t);
  return r;
}

KEL_API uint32_t SpodesWriteActivateTime(int32_t slot, uint64_t seconds) {
  if (!fits(seconds, INT64_MAX)) return KEL_E_INVALID_ARG;
  const Kel_DateTime at = timeOf(seconds);
  return run(slot, Kel_Spodes_Client_WriteActivateTime, &at);
}

// A zero output is ready before run, so a refused call reads as mode 0.
KEL_API uint32_t SpodesReadDirectSetTime(int32_t slot, uint32_t* mode) {
  if (slotAt(slot) == nullptr || mode == nullptr) return KEL_E_INVALID_ARG;
  *mode = 0;
  // The client reads a uint16_t; it is widened into the caller's uint32_t afterwards.
  uint16_t value = 0;
  const uint32_t r = run(slot, Kel_Spodes_Client_ReadDirectSetTime, &value);
  *mode = value;
  return r;
}

KEL_API uint32_t SpodesWriteDirectSetTime(int32_t slot, uint32_t mode) {
  // A mode of 256 or more is refused instead of being cut by the cast in run.
  if (!fits(mode, 0xFF)) return KEL_E_INVALID_ARG;
  return run(slot, Kel_Spodes_Client_ModeDirectSetTime, mode);
}

KEL_API uint32_t SpodesReadStatusSeasons(int32_t slot, uint8_t* status) {
  // run refuses a null status before anything is sent.
  return run(slot, Kel_Spodes_Client_ReadStatusSeasons, status);
}

KEL_API uint32_t SpodesReadPermissionDstTime(int32_t slot, uint8_t* enabled) {
  return run(slot, Kel_Spodes_Client_ReadPermissionDstTime, enabled);
}

// ---- Relay and limiters ----

KEL_API uint32_t SpodesReadLoadState(int32_t slot, uint32_t* state) {
  return run(slot, Kel_Spodes_Client_ReadLoadState, state);
}

KEL_API uint32_t SpodesWriteLoadState(int32_t slot, uint32_t state) {
  return run(slot, Kel_Spodes_Client_WriteLoadState, state);
}

KEL_API uint32_t SpodesReadBreakerParams(int32_t slot, uint32_t* controlState, uint32_t* controlMode) {
  // Local, so its address passes run's null check; the caller never sees it.
  uint32_t available = 0;
  const uint32_t r = run(slot, Kel_Spodes_Client_ReadBreakerParams, &available, controlState, controlMode);
  // With no availability output here, a refused half must not read as a real state 0.
  return KEL_FAILED(r) || available != 0 ? r : KEL_E_REFUSED;
}

KEL_API uint32_t SpodesWriteBreakerParams(int32_t slot, uint32_t ignored, uint32_t controlMode) {
  // Both values must fit a byte before run casts them to the operation's types; 0x100 in either
  // one refuses the call.
  if (!fits(ignored, 0xFF) || !fits(controlMode, 0xFF)) return KEL_E_INVALID_ARG;
  return run(slot, Kel_Spodes_Client_WriteBreakerParams, ignored, controlMode);
}

// Unlike the breaker read, the limiter reads hand the availability flag to the caller, so no
// refusal is made up here.
KEL_API uint32_t SpodesReadLimiterActivePower(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterActivePower, record, available);
}
KEL_API uint32_t SpodesReadLimiterMaxCurrent(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterMaxCurrent, record, available);
}
KEL_API uint32_t SpodesReadLimiterMaxVoltage(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterMaxVoltage, record, available);
}
KEL_API uint32_t SpodesReadLimiterElectromagneticFields(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterElectromagneticFields, record, available);
}
KEL_API uint32_t SpodesReadLimiterUnbalanceCurrent(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                   uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterUnbalanceCurrent, record, available);
}
KEL_API uint32_t SpodesReadLimiterMaxTemperature(int32_t slot, Kel_Spodes_LimiterParams* record,
                                                 uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterMaxTemperature, record, available);
}
KEL_API uint32_t SpodesReadLimiterOpenCover(int32_t slot, Kel_Spodes_LimiterParams* record, uint32_t* available) {
  return run(slot, Kel_Spodes_Client_ReadLimiterOpenCover, record, available);
}
KEL_API uint32_t SpodesReadLimiterActiveEnergy(int32_t slot, uint32_t tariff, Kel_Spodes_LimiterParams* record,
                                               uint32_t* available) {
  // The tariff number goes through as given; only the record and availability pointers are
  // checked.
  return run(slot, Kel_Spodes_Client_ReadLimiterActiveEnergy, tariff, record, available);
}

KEL_API uint32_t SpodesWriteLimiterActivePower(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  // Each limiter write passes one record pointer, and run refuses it when null.
  return run(slot, Kel_Spodes_Client_WriteLimiterActivePower, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxCurrent(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxCurrent, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxVoltage(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxVoltage, record);
}
KEL_API uint32_t SpodesWriteLimiterElectromagneticFields(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterElectromagneticFields, record);
}
KEL_API uint32_t SpodesWriteLimiterUnbalanceCurrent(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterUnbalanceCurrent, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxTemperature(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxTemperature, record);
}
KEL_API uint32_t SpodesWriteLimiterOpenCover(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterOpenCover, record);
}
KEL_API uint32_t SpodesWriteLimiterActiveEnergy(int32_t slot, uint32_t tariff, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterActiveEnergy, tariff, record);
}
// The writes ending in 2 run the client operation of the same name, with the same single record
// check as the writes above.
KEL_API uint32_t SpodesWriteLimiterActivePower2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterActivePower2, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxCurrent2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxCurrent2, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxVoltage2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxVoltage2, record);
}
KEL_API uint32_t SpodesWriteLimiterElectromagneticFields2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterElectromagneticFields2, record);
}
KEL_API uint32_t SpodesWriteLimiterUnbalanceCurrent2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterUnbalanceCurrent2, record);
}
KEL_API uint32_t SpodesWriteLimiterMaxTemperature2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterMaxTemperature2, record);
}
KEL_API uint32_t SpodesWriteLimiterOpenCover2(int32_t slot, const Kel_Spodes_LimiterParams* record) {
  return run(slot, Kel_Spodes_Client_WriteLimiterOpenCover2, record);
}
KEL_API uint32_t SpodesWriteLimiterActiveEnergy2(int32_t slot, uint32_t tariff, const Kel_Spodes_LimiterParams* record) {
  // As in the read, the tariff is not range-checked here.
  return run(slot, Kel_Spodes_Client_WriteLimiterActiveEnergy2, tariff, record);
}

// ---- Firmware ----

KEL_API uint32_t SpodesUpdateSoft(int32_t slot, const uint8_t* image, uint32_t size,
                                  Kel_Spodes_ImageProgressFn progress) {
  // An empty image is refused before the client is looked up; a null image or progress pointer is
  // left for run's check.
  if (size == 0) return KEL_E_INVALID_ARG;
  // The progress callback goes straight to the client operation.
  return run(slot, Kel_Spodes_Client_UpdateSoft, image, size, progress);
}

}  // extern "C"
