// Three-phase flat functions that return shared records. Each runs one operation of the three-phase
// meter layer through a temporary meter object on its own stack, or calls a profile or tariff operation
// of the client directly; either way the operation holds the channel lock throughout, waiting at most
// KEL_FLAT_LOCK_TIMEOUT_MS for it.
#include <cstring>

#include "api/client_call.h"
#include "foundation/clock.h"
#include "kelmora/three_phase_meter.h"
#include "kelmora/three_phase_profile.h"
#include "kelmora/three_phase_tariff.h"

namespace {

using kel::api::Client;
using kel::api::clientOf;
using kel::api::done;
using kel::api::underChannelLock;

// Pause between busy polls in initProfile. The wait before KEL_E_TIMEOUT is at least
// KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS times 500 ms; ten polls would be 5 s plus the time of the
// reads.
constexpr uint32_t kInitPollMs = 500;
// Parameter that initProfile reads back after a start. The first byte of its answer is compared
// with kLoadProfileBusy or kAdditionalProfileBusy, whichever matches the profile started.
constexpr uint8_t kBusyParameter = 0x24;
// While the answer's first byte equals the chosen busy value, polling goes on. Any other byte, or
// an empty answer, ends the wait with KEL_OK.
constexpr uint8_t kLoadProfileBusy = 4;
constexpr uint8_t kAdditionalProfileBusy = 8;

// Creates the temporary meter layer over the slot's client (lock time-out: the flat functions' bound, not
// the meter layer's "without limit"; option word 0), runs `call(table)` and disposes the meter again on
// every path.
template <typename Call>
uint32_t meterCall(int32_t slot, Call&& call) {
  // An unknown slot is refused before a meter object exists, so there is nothing to dispose on
  // this path.
  Client* client = clientOf(slot);
  if (client == nullptr) return KEL_E_INVALID_ARG;
  Kel_Zephran3PhaseMeter meter;
  Kel_MeterInterface table;
  // The meter and its table live in this frame only, so the callable must not keep table.Meter
  // past its return.
  const Kel_MeterCreateParams params = {client, kel::api::flatLockTimeoutMs(), 0};
  const uint32_t created = Kel_Zephran3PhaseMeter_CreateContext(&meter, &params, &table);
  // A failed create is returned as it came, without done() and without DisposeContext. Disposal is
  // only reached after a successful create.
  if (KEL_FAILED(created)) return created;
  // The call's result is held so that the meter is disposed before it returns, on success and on
  // failure alike. The dispose's own result is not reported.
  const uint32_t result = call(table);
  table.DisposeContext(table.Meter);
  return done(result);
}

// Only the two second fields are set. The rest of the record stays zero from the
// value-initialisation.
Kel_EnergyShared_ReadProfileParams rangeOf(int64_t start, int64_t end) {
  Kel_EnergyShared_ReadProfileParams range{};
  range.StartTime.Seconds = start;
  range.EndTime.Seconds = end;
  return range;
}

// Starts a profile and, when asked, polls the meter's busy value every 500 ms until it clears. The wait
// is bounded: a meter that stays busy for KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS polls gives KEL_E_TIMEOUT.
uint32_t initProfile(int32_t slot, uint32_t startByte, uint32_t wait, uint32_t additional) {
  Client* client = clientOf(slot);
  // Both go to the meter as one byte each; a wider value is refused, not cut.
  if (client == nullptr || startByte > 0xFFu || wait > 0xFFu) return KEL_E_INVALID_ARG;
  // After the check above, these casts lose no bits: 0x1FF was refused and 0xFF passes as 255.
  const auto first = static_cast<uint8_t>(startByte);
  const auto second = static_cast<uint8_t>(wait);
  // The start and every busy read run inside one lock hold, so no other operation on the channel
  // comes between the start and the end of the wait.
  return done(underChannelLock(client, [&]() -> uint32_t {
    uint32_t r = additional != 0 ? Kel_Zephran3Phase_Client_InitAdditionalProfile(client, first, second)
                                 : Kel_Zephran3Phase_Client_InitProfile(client, first, second);
    // A wait of 0 returns straight after the start command. A failure or a stop request is handed
    // up as it came, without polling.
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED || wait == 0) return r;
    const uint8_t busy = additional != 0 ? kAdditionalProfileBusy : kLoadProfileBusy;
    for (uint32_t poll = 0; poll < KEL_ZEPHRAN3PHASE_PROFILE_INIT_POLLS; ++poll) {
      kel::foundation::sleepMs(kInitPollMs);
      // The read fills client->Application, whose Answer and AnswerLength the next lines inspect.
      r = Kel_Zephran3Phase_Application_ReadParameter(&client->Application, kBusyParameter, nullptr, 2);
      if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
      // Example for the load profile: an answer of [4] keeps polling, while [0] or an empty answer
      // returns KEL_OK.
      if (client->Application.AnswerLength < 1 || client->Application.Answer[0] != busy) return KEL_OK;
    }
    // Reached only when every poll still saw the busy value.
    return KEL_E_TIMEOUT;
  }));
}

// The profile parameters are read into client->Profile under the lock, then copied field by field
// into the caller's outputs.
uint32_t readLastEntry(int32_t slot, uint32_t additional, uint32_t* memorySize, Kel_DateTime* startTime,
                       uint32_t* lastAddress, Kel_DateTime* lastTime, uint32_t* period) {
  Client* client = clientOf(slot);
  if (client == nullptr || memorySize == nullptr || startTime == nullptr || lastAddress == nullptr ||
      lastTime == nullptr || period == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  const uint32_t r = underChannelLock(client, [&] {
    return additional != 0 ? Kel_Zephran3Phase_Client_ReadAdditionalProfileParams(client)
                           : Kel_Zephran3Phase_Client_ReadProfileParams(client);
  });
  // On a failure or a stop request, no output is written; each keeps whatever the caller had in
  // it.
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  const Kel_Zephran3Phase_Profile_Context& profile = client->Profile;
  *memorySize = profile.MemorySize;
  *startTime = profile.StartTime;
  *lastAddress = profile.LastAddress;
  *lastTime = profile.LastTime;
  *period = profile.PeriodMinutes;
  return KEL_OK;
}

using ProfileEntry = Kel_Meter_ReadProfileFn Kel_MeterInterface::*;

// Shared by the four record reads. `entry` names the table member to call, and the outputs are
// checked before meterCall, so bad pointers never create a meter.
uint32_t readRecords(int32_t slot, ProfileEntry entry, int64_t start, int64_t end,
                     Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count,
                     uint32_t* truncated) {
  if (records == nullptr || count == nullptr || truncated == nullptr) return KEL_E_INVALID_ARG;
  const Kel_EnergyShared_ReadProfileParams range = rangeOf(start, end);
  return meterCall(slot, [&](Kel_MeterInterface& t) {
    // Calls through the member pointer the caller chose, for example
    // &Kel_MeterInterface::ReadEnergyDay. Capacity is handed on unchecked, including 0.
    return (t.*entry)(t.Meter, &range, records, capacity, count, truncated);
  });
}

}  // namespace

extern "C" {

KEL_API uint32_t ZephranReadPassport(int32_t slot, Kel_EnergyShared_Passport* passport) {
  if (passport == nullptr) return KEL_E_INVALID_ARG;
  return meterCall(slot, [&](Kel_MeterInterface& t) { return t.ReadPassport(t.Meter, passport); });
}

KEL_API uint32_t ZephranReadEnergyDay(int32_t slot, int64_t start, int64_t end, Kel_EnergyShared_ProfileRecord* records,
                                      uint32_t capacity, uint32_t* count, uint32_t* truncated) {
  // start and end become the range's Seconds fields through rangeOf.
  return readRecords(slot, &Kel_MeterInterface::ReadEnergyDay, start, end, records, capacity, count, truncated);
}

KEL_API uint32_t ZephranReadEnergyMonth(int32_t slot, int64_t start, int64_t end,
                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count,
                                        uint32_t* truncated) {
  return readRecords(slot, &Kel_MeterInterface::ReadEnergyMonth, start, end, records, capacity, count, truncated);
}

KEL_API uint32_t ZephranInitLoadProfile(int32_t slot, uint32_t startByte, uint32_t wait) {
  // additional 0 selects the load-profile start and busy value 4.
  return initProfile(slot, startByte, wait, 0);
}

KEL_API uint32_t ZephranInitAdditionalProfile(int32_t slot, uint32_t startByte, uint32_t wait) {
  // additional 1 selects the additional-profile start and busy value 8.
  return initProfile(slot, startByte, wait, 1);
}

KEL_API uint32_t ZephranReadEnergyLoadPeriod(int32_t slot, uint32_t* period) {
  if (period == nullptr) return KEL_E_INVALID_ARG;
  return meterCall(slot, [&](Kel_MeterInterface& t) { return t.ReadEnergyLoadPeriod(t.Meter, period); });
}

KEL_API uint32_t ZephranReadEnergyAdditionalProfilePeriod(int32_t slot, uint32_t* period) {
  if (period == nullptr) return KEL_E_INVALID_ARG;
  return meterCall(slot, [&](Kel_MeterInterface& t) { return t.ReadEnergyAdditionalProfilePeriod(t.Meter, period); });
}

KEL_API uint32_t ZephranReadEnergyLoadLastEntry(int32_t slot, uint32_t* memorySize, Kel_DateTime* startTime,
                                                uint32_t* lastAddress, Kel_DateTime* lastTime, uint32_t* period) {
  // 0 reads the load-profile parameters into the five outputs.
  return readLastEntry(slot, 0, memorySize, startTime, lastAddress, lastTime, period);
}

KEL_API uint32_t ZephranReadEnergyAdditionalProfileLastEntry(int32_t slot, uint32_t* memorySize,
                                                             Kel_DateTime* startTime, uint32_t* lastAddress,
                                                             Kel_DateTime* lastTime, uint32_t* period) {
  // 1 reads the additional-profile parameters instead.
  return readLastEntry(slot, 1, memorySize, startTime, lastAddress, lastTime, period);
}

KEL_API uint32_t ZephranReadEnergyLoad(int32_t slot, int64_t start, int64_t end, Kel_EnergyShared_ProfileRecord* records,
                                       uint32_t capacity, uint32_t* count, uint32_t* truncated) {
  return readRecords(slot, &Kel_MeterInterface::ReadEnergyLoad, start, end, records, capacity, count, truncated);
}

KEL_API uint32_t ZephranReadEnergyAdditionalProfile(int32_t slot, int64_t start, int64_t end,
                                                    Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                    uint32_t* count, uint32_t* truncated) {
  return readRecords(slot, &Kel_MeterInterface::ReadEnergyAdditionalProfile, start, end, records, capacity, count,
                     truncated);
}

KEL_API uint32_t ZephranReadEvents(int32_t slot, Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count,
                                   uint32_t* truncated, Kel_EnergyShared_ReadEventsParams request) {
  if (events == nullptr || count == nullptr || truncated == nullptr) return KEL_E_INVALID_ARG;
  // `request` is a by-value parameter; its address stays valid because the lambda runs within this
  // call.
  return meterCall(slot, [&](Kel_MeterInterface& t) {
    return t.ReadEvents(t.Meter, &request, events, capacity, count, truncated);
  });
}

KEL_API uint32_t ZephranReadTariffSchedule(int32_t slot, Kel_EnergyShared_ScheduleParams* schedule) {
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  return meterCall(slot, [&](Kel_MeterInterface& t) { return t.ReadTariffSchedule(t.Meter, schedule); });
}

KEL_API uint32_t ZephranWriteTariffSchedule(int32_t slot, const Kel_EnergyShared_ScheduleParams* schedule,
                                            const Kel_MeterScheduleWriteRequest* writeRequest) {
  // Only the schedule is required here; writeRequest goes to the meter layer as it was passed.
  if (schedule == nullptr) return KEL_E_INVALID_ARG;
  return meterCall(slot,
                   [&](Kel_MeterInterface& t) { return t.WriteTariffSchedule(t.Meter, schedule, writeRequest); });
}

KEL_API uint32_t ZephranClearSpecialDays(int32_t slot) {
  Client* client = clientOf(slot);
  if (client == nullptr) return KEL_E_INVALID_ARG;
  // Runs the client's ClearTariffSchedule directly under the channel lock, with no temporary
  // meter.
  return done(underChannelLock(client, [&] { return Kel_Zephran3Phase_Client_ClearTariffSchedule(client); }));
}

}  // extern "C"
