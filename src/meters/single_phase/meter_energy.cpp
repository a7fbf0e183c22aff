// Single-phase meter layer, energies: the probe for the extended meter, instant values and energies,
// and the walks over the half-hour profile, the daily snapshots and the monthly registers.
//
// Walk rules shared by the profile reads: the walk starts from the meter's own clock and goes forward;
// a record after the meter's clock or after a non-empty EndTime ends it, one before a non-empty StartTime
// is skipped; a record with no value is not kept; when the caller's array is full and another record is
// to be kept, the truncated flag is set and the walk ends with success. Records and their values are
// sorted at the end. Times are the meter's wall-clock fields.
#include <cstring>

#include "energy_shared/values_internal.h"
#include "meters/single_phase/internal.h"
#include "meters/single_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::single_phase;

namespace kel::meters::single_phase {

// Runs the probe once per meter with a reactive energy read. KEL_OK marks the meter extended, and
// any other result except the stop marks it not extended and is swallowed. A stop request returns
// before Probed is set, so the next operation probes again; until then Extended keeps the 1 set at
// creation.
uint32_t probeExtended(Kel_Zephran1PhaseMeter* meter, Kel_Zephran1Phase_Client_Context* client) {
  if (meter->Probed != 0) return KEL_OK;
  Kel_Zephran1Phase_Energy energy{};
  const uint32_t r = Kel_Zephran1Phase_Client_ReadEnergy(client, KEL_ZEPHRAN1PHASE_ENERGY_REACTIVE, &energy);
  if (r == KEL_STOP_REQUESTED) return r;
  meter->Extended = r == KEL_OK ? 1 : 0;
  meter->Probed = 1;
  return KEL_OK;
}

}  // namespace kel::meters::single_phase

namespace {

// ReadInstantValues refuses requests naming more types than this before touching the line.
constexpr uint32_t kMaxInstantRequest = 68;
// This is how many values one profile record may take; addRecordValue refuses the next one.
constexpr uint32_t kMaxRecordValues = 75;
constexpr int32_t kDay = 86400;
// One power block read covers 4 hours, that is 8 half-hours.
constexpr int32_t kBlock = 4 * 3600;
constexpr int32_t kHalfHour = 1800;
// This is how many days the load and daily walks reach back from the meter's clock.
constexpr int32_t kProfileDays = 180;
// These are the monthly records reachable on extended meters (by month index) and on the others
// (by year and month).
constexpr int16_t kExtendedMonths = 12;
constexpr int16_t kSnapshotMonths = 48;
constexpr uint32_t kEnergyActive = KEL_VT_ENERGY_A_IMPORT;
constexpr uint32_t kEnergyReactive = KEL_VT_ENERGY_R_IMPORT;

using Sink = es::RecordSink<Kel_EnergyShared_ProfileRecord>;

// Quality stays 0 from the value initialisation, and the shared adder's result is returned as it
// is.
uint32_t addValue(Kel_EnergyShared_InstantValues* result, uint32_t type, double value, uint8_t tariff = 0) {
  Kel_EnergyShared_Value v{};
  v.ValueType = type;
  v.Value = value;
  v.TariffRate = tariff;
  return es::addInstantValue(result, v);
}

uint32_t addRecordValue(Kel_EnergyShared_ProfileRecord* record, uint32_t type, double value, uint8_t tariff = 0) {
  // A full record fails with KEL_E_TOO_BIG and is left unchanged.
  if (record->ValuesCount >= kMaxRecordValues) return KEL_E_TOO_BIG;
  Kel_EnergyShared_Value& v = record->Values[record->ValuesCount++];
  v.ValueType = type;
  v.Value = value;
  v.Quality = 0;
  v.TariffRate = tariff;
  return KEL_OK;
}

// The values are summed as doubles, so four 32-bit registers cannot overflow: four values of
// 4000000000 give 16000000000.
double sum(const uint32_t energies[4]) {
  return static_cast<double>(energies[0]) + energies[1] + energies[2] + energies[3];
}

// The four tariffs and their sum as tariff 0, into a record or an instant result.
template <typename Add>
uint32_t addTariffs(const uint32_t energies[4], Add add) {
  // The sum goes first as tariff 0, then tariffs 1 to 4, zeros included; the first failing add
  // ends the loop and its result is returned. Example: {100, 200, 0, 50} adds 350, 100, 200, 0 and
  // 50.
  uint32_t r = add(0, sum(energies));
  for (uint8_t t = 0; t < 4 && !KEL_FAILED(r); ++t) r = add(static_cast<uint8_t>(t + 1), energies[t]);
  return r;
}

uint32_t addRecordTariffs(Kel_EnergyShared_ProfileRecord* record, uint32_t type, const uint32_t energies[4]) {
  // This adds five values per energy type; the extended monthly record holds two types, ten
  // values, well under kMaxRecordValues.
  return addTariffs(energies, [&](uint8_t tariff, double v) { return addRecordValue(record, type, v, tariff); });
}

enum class Place { kBefore, kInside, kAfter };

struct Window {
  Kel_DateTime clock;  // the meter's clock at the start of the walk
  const Kel_EnergyShared_ReadProfileParams* request;

  // After beats Before: a time past the meter's clock or a non-empty EndTime is After even if
  // StartTime would place it before. Both bounds are inclusive, and an empty bound does not limit.
  Place placeOf(int64_t seconds) const {
    if (seconds > clock.Seconds) return Place::kAfter;
    if (!es::isEmptyDate(&request->EndTime) && seconds > request->EndTime.Seconds) return Place::kAfter;
    if (!es::isEmptyDate(&request->StartTime) && seconds < request->StartTime.Seconds) return Place::kBefore;
    return Place::kInside;
  }
};

struct Fields {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

Fields fieldsOf(const Kel_DateTime& t) {
  Fields f;
  uint16_t ms = 0;
  // Milliseconds are decoded and dropped.
  Kel_Utils_DecodeDateTime(&t, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second, &ms);
  return f;
}

// Records are addressed by the two-digit year: 2024 gives 24.
uint8_t centuryYear(uint16_t year) { return static_cast<uint8_t>(year % 100); }

// Reads the meter clock; a clock that does not decode ends the walk before it starts.
uint32_t meterClock(Kel_Zephran1Phase_Client_Context* client, Window* window) {
  const uint32_t r = Kel_Zephran1Phase_Client_ReadTime(client, &window->clock);
  if (r != KEL_OK) return r;
  return es::isEmptyDate(&window->clock) ? KEL_E_BAD_ANSWER : KEL_OK;
}

Kel_DateTime at(const Fields& f, uint8_t day, uint8_t hour, uint8_t minute) {
  Kel_DateTime t{};
  // Seconds and milliseconds are set to 0, and year and month come from f, so only day, hour and
  // minute vary.
  Kel_Utils_CreateDateTime(f.year, f.month, day, hour, minute, 0, 0, &t);
  return t;
}

// Keeps a record that holds values; false when the caller's array is full (the walk ends).
bool keep(const Kel_EnergyShared_ProfileRecord& record, Sink& sink) {
  // A record with no values counts as kept: the walk goes on and no capacity is used.
  if (record.ValuesCount == 0) return true;
  return sink.add(record);
}

bool inOrder(const Kel_EnergyShared_ProfileRecord* records, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0 && Kel_EnergyShared_ProfileCompare(&records[i - 1], &records[i]) > 0) return false;
    // Values are compared only up to the lesser of the record's count and the shared maximum, so a
    // count past that bound is not followed.
    for (uint8_t k = 1; k < records[i].ValuesCount && k < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++k) {
      if (Kel_EnergyShared_ValuesCompare(&records[i].Values[k - 1], &records[i].Values[k]) > 0) return false;
    }
  }
  return true;
}

// Records and their values in order. The walks produce them in order already, and the shared sort of
// records this large takes a heap buffer: it runs only when something is out of order.
uint32_t finish(Sink& sink) {
  if (inOrder(sink.records(), sink.count())) return KEL_OK;
  return Kel_EnergyShared_SortProfileRecords(sink.records(), sink.count());
}

// The load walk reads blocks forward from 00:30 of the day 180 days before the meter's clock. Each
// block gives 8 half-hours ending at cursor, cursor + 30 min, up to cursor + 3.5 h, so a block
// cursor at 04:30 covers half-hours ending 04:30 to 08:00.
uint32_t walkLoad(Kel_Zephran1Phase_Client_Context* client, const Kel_EnergyShared_ReadProfileParams& request,
                  Sink& sink) {
  Window window{{}, &request};
  uint32_t r = meterClock(client, &window);
  if (r != KEL_OK) return r;
  // Block cursors sit at the end of the block's first half-hour: 00:30, 04:30, ... of each day.
  Kel_DateTime cursor = at(fieldsOf(window.clock), fieldsOf(window.clock).day, 0, 30);
  // The cursor goes one block further back because the loop adds a block before its first read:
  // today 00:30 - 180 d - 4 h, plus 4 h, gives 00:30 of the day 180 days ago.
  Kel_P_DateTime_AddSeconds(&cursor, -kProfileDays * kDay - kBlock);
  Kel_EnergyShared_ProfileRecord record;
  for (;;) {
    Kel_P_DateTime_AddSeconds(&cursor, kBlock);
    // The walk ends once a block's cursor is past the meter's clock or EndTime.
    if (window.placeOf(cursor.Seconds) == Place::kAfter) break;
    // A block all of whose half-hours end before StartTime is not read (its last ends 3.5 h after the
    // cursor): the records are the same as reading it and skipping each of them.
    if (!es::isEmptyDate(&request.StartTime) && cursor.Seconds + 7 * kHalfHour < request.StartTime.Seconds) continue;
    const Fields f = fieldsOf(cursor);
    Kel_Zephran1Phase_PowerBlock block{};
    // The request uses the cursor's own fields, minute included.
    r = Kel_Zephran1Phase_Client_ReadPowerUnit48(client, centuryYear(f.year), f.month, f.day, f.hour, f.minute, &block);
    if (r != KEL_OK) return r;
    // The answer must echo the requested day and the block's first hour, which is the cursor hour
    // rounded down to a multiple of 4: hour 4 echoes 4, hour 0 echoes 0. Any mismatch is a refusal
    // and ends the walk.
    if (block.Year != centuryYear(f.year) || block.Month != f.month || block.Day != f.day ||
        block.FirstHour != f.hour / 4 * 4) {
      return KEL_E_METER_REFUSED;
    }
    for (int32_t i = 0; i < 8; ++i) {
      const int64_t end = cursor.Seconds + static_cast<int64_t>(i) * kHalfHour;
      const Place place = window.placeOf(end);
      // The first half-hour past the window ends the whole walk, and the kept records are put in
      // order as needed.
      if (place == Place::kAfter) return finish(sink);
      // Half-hours before StartTime, and those the meter flags invalid, are skipped.
      if (place == Place::kBefore || block.HalfHours[i].Valid == 0) continue;
      std::memset(&record, 0, sizeof record);
      record.DateTime.Seconds = end;
      // The profile counts in units of 1/20 Wh.
      addRecordValue(&record, KEL_VT_PERIOD_ENERGY_A_IMPORT, block.HalfHours[i].Value / 20.0);
      if (!keep(record, sink)) return finish(sink);
    }
  }
  return finish(sink);
}

// The daily walk reads one snapshot per day at midnight, from the day 179 days before the meter's
// clock up to today.
uint32_t walkDays(Kel_Zephran1Phase_Client_Context* client, const Kel_EnergyShared_ReadProfileParams& request,
                  Sink& sink) {
  Window window{{}, &request};
  uint32_t r = meterClock(client, &window);
  if (r != KEL_OK) return r;
  const Fields now = fieldsOf(window.clock);
  Kel_DateTime cursor = at(now, now.day, 0, 0);
  // The loop adds a day before each read: today 00:00 minus 180 days, plus one, is the first day
  // read, and today's midnight is the last one not past the clock.
  Kel_P_DateTime_AddSeconds(&cursor, -kProfileDays * kDay);
  Kel_EnergyShared_ProfileRecord record;
  for (;;) {
    Kel_P_DateTime_AddSeconds(&cursor, kDay);
    const Place place = window.placeOf(cursor.Seconds);
    if (place == Place::kAfter) break;
    if (place == Place::kBefore) continue;
    const Fields f = fieldsOf(cursor);
    Kel_Zephran1Phase_EnergySnapshot snapshot{};
    r = Kel_Zephran1Phase_Client_ReadEnergyDay48(client, centuryYear(f.year), f.month, f.day, &snapshot);
    if (r != KEL_OK) return r;
    // Each snapshot must echo the requested date, and a mismatch is a refusal that ends the walk.
    // A snapshot flagged invalid is just skipped.
    if (snapshot.Year != centuryYear(f.year) || snapshot.Month != f.month || snapshot.Day != f.day) {
      return KEL_E_METER_REFUSED;
    }
    if (snapshot.Valid == 0) continue;
    std::memset(&record, 0, sizeof record);
    record.DateTime = cursor;
    r = addRecordTariffs(&record, kEnergyActive, snapshot.Energies);
    if (KEL_FAILED(r)) return r;
    // A full array ends the walk through finish, so the records kept so far are still put in
    // order.
    if (!keep(record, sink)) break;
  }
  return finish(sink);
}

uint32_t walkMonths(Kel_Zephran1PhaseMeter* meter, Kel_Zephran1Phase_Client_Context* client,
                    const Kel_EnergyShared_ReadProfileParams& request, Sink& sink) {
  // The probe runs before the clock read because Extended picks both the month count and the kind
  // of read.
  uint32_t r = probeExtended(meter, client);
  if (r != KEL_OK) return r;
  Window window{{}, &request};
  r = meterClock(client, &window);
  if (r != KEL_OK) return r;
  const bool extended = meter->Extended != 0;
  const int16_t months = extended ? kExtendedMonths : kSnapshotMonths;
  // The cursor is set to the first of the current month and moved back by the month count, and
  // each pass adds a month first. Example: with the clock on 17 May 2024 and an extended meter,
  // the walk reads 1 June 2023 through 1 May 2024, twelve records.
  Kel_DateTime cursor = at(fieldsOf(window.clock), 1, 0, 0);
  Kel_Utils_AddMonths(&cursor, static_cast<int16_t>(-months));
  Kel_EnergyShared_ProfileRecord record;
  for (int16_t k = 0; k < months; ++k) {
    Kel_Utils_AddMonths(&cursor, 1);
    const Place place = window.placeOf(cursor.Seconds);
    if (place == Place::kAfter) break;
    if (place == Place::kBefore) continue;
    const Fields f = fieldsOf(cursor);
    std::memset(&record, 0, sizeof record);
    record.DateTime = cursor;
    if (extended) {
      // Extended registers are addressed by month index alone, with no year: May gives index 4.
      const uint8_t index = static_cast<uint8_t>(f.month - 1);
      Kel_Zephran1Phase_Energy energy{};
      // Active, then reactive, go into the same record. This path has no validity flag, so each
      // record read is kept with ten values.
      r = Kel_Zephran1Phase_Client_ReadEnergyMonth12(client, index, KEL_ZEPHRAN1PHASE_MONTH_ACTIVE, &energy);
      if (r != KEL_OK) return r;
      r = addRecordTariffs(&record, kEnergyActive, energy.Energies);
      if (KEL_FAILED(r)) return r;
      r = Kel_Zephran1Phase_Client_ReadEnergyMonth12(client, index, KEL_ZEPHRAN1PHASE_MONTH_REACTIVE, &energy);
      if (r != KEL_OK) return r;
      r = addRecordTariffs(&record, kEnergyReactive, energy.Energies);
      if (KEL_FAILED(r)) return r;
    } else {
      Kel_Zephran1Phase_EnergySnapshot snapshot{};
      r = Kel_Zephran1Phase_Client_ReadEnergyMonth48(client, centuryYear(f.year), f.month, &snapshot);
      if (r != KEL_OK) return r;
      // Monthly snapshots must echo the requested year and month and day 1; a mismatch is a
      // refusal.
      if (snapshot.Year != centuryYear(f.year) || snapshot.Month != f.month || snapshot.Day != 1) {
        return KEL_E_METER_REFUSED;
      }
      if (snapshot.Valid == 0) continue;
      r = addRecordTariffs(&record, kEnergyActive, snapshot.Energies);
      if (KEL_FAILED(r)) return r;
    }
    if (!keep(record, sink)) break;
  }
  return finish(sink);
}

uint32_t readInstantValues(Kel_Zephran1PhaseMeter* meter, Kel_Zephran1Phase_Client_Context* client,
                           const Kel_EnergyShared_ReadInstantsParams& request, Kel_EnergyShared_InstantValues* result) {
  // The probe runs here too, so the first read of any kind settles Extended, although these values
  // do not depend on it.
  uint32_t r = probeExtended(meter, client);
  if (r != KEL_OK) return r;
  const auto wanted = [&](uint32_t type) { return es::instantRequested(request, type); };

  // Each exchange runs only when one of the values it carries is requested, and it runs once for
  // all of them. Scaling: a voltage of 2305 gives 230.5, a current of 512 gives 5.12, and power is
  // taken as it comes.
  if (wanted(KEL_VT_VOLTAGE_PH1) || wanted(KEL_VT_CURRENT_PH1) || wanted(KEL_VT_POWER_P_IMPORT)) {
    Kel_Zephran1Phase_UIP uip{};
    r = Kel_Zephran1Phase_Client_ReadUIP(client, &uip);
    if (r != KEL_OK) return r;
    if (wanted(KEL_VT_VOLTAGE_PH1)) r = addValue(result, KEL_VT_VOLTAGE_PH1, uip.Voltage * 0.1);
    if (!KEL_FAILED(r) && wanted(KEL_VT_CURRENT_PH1)) r = addValue(result, KEL_VT_CURRENT_PH1, uip.Current * 0.01);
    if (!KEL_FAILED(r) && wanted(KEL_VT_POWER_P_IMPORT)) r = addValue(result, KEL_VT_POWER_P_IMPORT, uip.Power);
    if (KEL_FAILED(r)) return r;
  }
  if (wanted(KEL_VT_POWER_Q_IMPORT) || wanted(KEL_VT_POWER_S_IMPORT) || wanted(KEL_VT_POWER_FACTOR) ||
      wanted(KEL_VT_LCD_LOAD_STATE)) {
    Kel_Zephran1Phase_Parameters p{};
    r = Kel_Zephran1Phase_Client_ReadParameters(client, &p);
    if (r != KEL_OK) return r;
    // The load state here is the raw relay state, not mapped to kLoadOn or kLoadOff.
    if (wanted(KEL_VT_POWER_Q_IMPORT)) r = addValue(result, KEL_VT_POWER_Q_IMPORT, p.Value0);
    if (!KEL_FAILED(r) && wanted(KEL_VT_POWER_S_IMPORT)) r = addValue(result, KEL_VT_POWER_S_IMPORT, p.Value2b);
    if (!KEL_FAILED(r) && wanted(KEL_VT_POWER_FACTOR)) r = addValue(result, KEL_VT_POWER_FACTOR, p.Value2a);
    if (!KEL_FAILED(r) && wanted(KEL_VT_LCD_LOAD_STATE)) r = addValue(result, KEL_VT_LCD_LOAD_STATE, p.RelayState);
    if (KEL_FAILED(r)) return r;
  }
  if (wanted(KEL_VT_FREQUENCY)) {
    Kel_Zephran1Phase_NetParams net{};
    r = Kel_Zephran1Phase_Client_ReadExtendedNetParams(client, &net);
    if (r != KEL_OK) return r;
    // Frequency is in hundredths: 5001 gives 50.01.
    r = addValue(result, KEL_VT_FREQUENCY, net.Frequency * 0.01);
    if (KEL_FAILED(r)) return r;
  }
  // Values are sorted once at the end, after all groups have been added.
  return Kel_EnergyShared_SortValues(result->Values, result->ValuesCount);
}

uint32_t readInstantEnergy(Kel_Zephran1PhaseMeter* meter, Kel_Zephran1Phase_Client_Context* client,
                           const Kel_EnergyShared_ReadInstantsParams& request, Kel_EnergyShared_InstantValues* result) {
  uint32_t r = probeExtended(meter, client);
  if (r != KEL_OK) return r;
  // One energy read adds five values of the given type: the tariff sum and tariffs 1 to 4.
  const auto addAll = [&](uint32_t type, uint8_t code) -> uint32_t {
    Kel_Zephran1Phase_Energy energy{};
    const uint32_t read = Kel_Zephran1Phase_Client_ReadEnergy(client, code, &energy);
    if (read != KEL_OK) return read;
    return addTariffs(energy.Energies, [&](uint8_t tariff, double v) { return addValue(result, type, v, tariff); });
  };
  if (es::instantRequested(request, kEnergyActive)) {
    r = addAll(kEnergyActive, KEL_ZEPHRAN1PHASE_ENERGY_ACTIVE);
    if (r != KEL_OK) return r;
  }
  // Reactive energy is read only from an extended meter; on the other meters a request for it adds
  // nothing and still succeeds.
  if (es::instantRequested(request, kEnergyReactive) && meter->Extended != 0) {
    r = addAll(kEnergyReactive, KEL_ZEPHRAN1PHASE_ENERGY_REACTIVE);
    if (r != KEL_OK) return r;
  }
  return Kel_EnergyShared_SortValues(result->Values, result->ValuesCount);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadInstantValues(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result) {
  // This is checked before the shared reader runs, so an oversized request fails with no exchange,
  // while a null request is left to the shared reader.
  if (request != nullptr && request->TypesCount > kMaxInstantRequest) return KEL_E_INVALID_ARG;
  return es::readInstants(meter, kMeterFamily, request, result,
                          [&](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                              Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return readInstantValues(meterOf(meter), clientOf(client), req, out);
                          });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadInstantEnergy(void* meter, const Kel_EnergyShared_ReadInstantsParams* request,
                                                          Kel_EnergyShared_InstantValues* result) {
  return es::readInstants(meter, kMeterFamily, request, result,
                          [&](void* client, const Kel_EnergyShared_ReadInstantsParams& req,
                              Kel_EnergyShared_InstantValues* out) -> uint32_t {
                            return readInstantEnergy(meterOf(meter), clientOf(client), req, out);
                          });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                       Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                       uint32_t* written, uint32_t* truncated) {
  // The load walk needs only the client; records, capacity, written and truncated go to the shared
  // reader, which hands the walk a sink.
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [](void* client, const Kel_EnergyShared_ReadProfileParams& req, Sink& sink) -> uint32_t {
                           return walkLoad(clientOf(client), req, sink);
                         });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                      Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                      uint32_t* written, uint32_t* truncated) {
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [](void* client, const Kel_EnergyShared_ReadProfileParams& req, Sink& sink) -> uint32_t {
                           return walkDays(clientOf(client), req, sink);
                         });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyMonth(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                        uint32_t* written, uint32_t* truncated) {
  // The month walk captures meter so it can read and update the probe state kept in the meter
  // context.
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [&](void* client, const Kel_EnergyShared_ReadProfileParams& req, Sink& sink) -> uint32_t {
                           return walkMonths(meterOf(meter), clientOf(client), req, sink);
                         });
}

}  // extern "C"
