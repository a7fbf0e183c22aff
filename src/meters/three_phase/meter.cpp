// Three-phase meter layer: creation and disposal, identity, clock, passport, load switch, power limit,
// tariff schedule, display lists and settings. Every operation runs inside the shared operation frame
// (channel lock, line set-up, cleared outputs, lock released on every path).
#include <cstdio>
#include <cstring>

#include "kelmora/three_phase_display.h"
#include "kelmora/three_phase_meter.h"
#include "kelmora/three_phase_profile.h"
#include "kelmora/three_phase_tariff.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::three_phase;

namespace kel::meters::three_phase {

namespace {

// Gives the shared operation frame the serial channel of a client context; for a null client it
// returns null without calling clientOf.
Kel_SerialChannel* clientChannel(void* client) {
  return client != nullptr ? clientOf(client)->Application.Transport.Channel : nullptr;
}

// Passes the client context to the client's own serial set-up and returns that routine's result
// unchanged.
uint32_t setupLine(void* client) { return Kel_Zephran3Phase_Client_SetupSerialChannel(clientOf(client)); }

}  // namespace

// Every exported entry point below passes this record to the es:: helpers; it carries the lock
// prefix, the channel getter and the line set-up, with a null fourth entry.
const es::MeterFamily kMeterFamily = {KEL_ZEPHRAN3PHASE_METER_LOCK_PREFIX, clientChannel, setupLine, nullptr};

}  // namespace kel::meters::three_phase

namespace {

// Buffer for the serial text inside the logical device name, zero-filled before each read.
constexpr uint32_t kSerialTextSize = 30;
// Load-state codes seen through the meter interface: ReadLoadState reports only these two, and
// WriteLoadState treats kLoadOff as off and any other nonzero value as on.
constexpr uint32_t kLoadOn = 1;
constexpr uint32_t kLoadOff = 2;

// The client gives two of the meter's refusals the framing code KEL_E_NO_FRAME, as the protocol
// description of its commands names them: a limit period the variant lacks, a refused table write. Both
// come with the meter's one-byte status in the answer. The meter interface names no code for them, and a
// host of any family must see a meter that says no as such, not as a broken line: `code` instead.
uint32_t statusAsRefusal(const Kel_Zephran3Phase_Client_Context* client, uint32_t r, uint32_t code) {
  // Only KEL_E_NO_FRAME together with an answer of exactly one byte is translated. A NO_FRAME with
  // an empty or longer answer, and every other code, pass through as they are. For example, r =
  // KEL_E_NO_FRAME with AnswerLength 1 returns `code`; with AnswerLength 0 it stays
  // KEL_E_NO_FRAME.
  return r == KEL_E_NO_FRAME && client->Application.AnswerLength == 1 ? code : r;
}

// Reads the serial number (8 digits) and the manufacture date.
uint32_t readSerial(Kel_Zephran3Phase_Client_Context* client, char* text, uint32_t capacity, Kel_DateTime* date) {
  // The client takes a 16-bit size, so larger capacities are clamped instead of wrapping: 70000
  // becomes 65535, while 30 passes through unchanged.
  const uint16_t size = capacity > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(capacity);
  return Kel_Zephran3Phase_Client_ReadSerial(client, text, size, date);
}

// Feature `number` of the floating kind, when the meter reports it.
bool floatingFeature(const Kel_Zephran3Phase_Feature* features, uint16_t count, uint32_t number, double* value) {
  // Linear scan in which the first entry matching both number and floating kind wins. An entry
  // with the right number but another kind is skipped, and on a miss `value` is left untouched.
  for (uint16_t i = 0; i < count; ++i) {
    if (features[i].Number == number && features[i].Kind == KEL_ZEPHRAN3PHASE_FEATURE_FLOAT) {
      *value = features[i].FloatValue;
      return true;
    }
  }
  return false;
}

void addPassportParam(Kel_EnergyShared_Passport* passport, uint32_t type, double value) {
  // Parameters beyond the shared maximum are dropped silently, so ParamsCount never exceeds
  // KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS.
  if (passport->ParamsCount >= KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS) return;
  passport->Params[passport->ParamsCount].ParamType = type;
  passport->Params[passport->ParamsCount].ParamValue = value;
  ++passport->ParamsCount;
}

uint32_t readPassport(Kel_Zephran3Phase_Client_Context* client, Kel_EnergyShared_Passport* passport) {
  // Each read returns at the first result mustEnd accepts, so on an error the passport can hold
  // the fields already filled by earlier steps.
  uint32_t r = readSerial(client, passport->SerialNumber, sizeof passport->SerialNumber, &passport->MeterCreateDate);
  if (mustEnd(r)) return r;
  r = Kel_Zephran3Phase_ReadDeviceCode(client, passport->MeterType, sizeof passport->MeterType);
  if (mustEnd(r)) return r;

  uint8_t a = 0, b = 0, c = 0;
  r = Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(client, &a, &b, &c);
  if (mustEnd(r)) return r;
  // snprintf truncates to the field size and always terminates it.
  std::snprintf(passport->MetrologyVersion, sizeof passport->MetrologyVersion, "%d.%d.%d", a, b, c);

  // Communication part: bytes 18 and 19 of the identification block.
  const uint8_t sub = 0;
  const uint8_t* identification = nullptr;
  // Identification parameter 0x01, sub-index 0, requested as 24 bytes; indexes 18 and 19 read
  // below lie inside that length.
  r = readParameterExact(client, 0x01, &sub, 24, &identification);
  if (mustEnd(r)) return r;
  std::snprintf(passport->CommunicateVersion, sizeof passport->CommunicateVersion, "%d.%d", identification[18],
                identification[19]);

  Kel_Zephran3Phase_TransformRatio ratios{};
  r = Kel_Zephran3Phase_Client_ReadTransformRatio(client, &ratios);
  if (mustEnd(r)) return r;
  // Ratios always become parameters 1 and 2; features 3 and 4 are added only when the meter
  // reports them with the floating kind.
  addPassportParam(passport, 1, ratios.First);
  addPassportParam(passport, 2, ratios.Second);

  // Room for 40 features; `count` tells how many the client filled.
  Kel_Zephran3Phase_Feature features[40];
  uint16_t count = 0;
  r = Kel_Zephran3Phase_Client_ReadFeatures(client, features, 40, &count);
  if (mustEnd(r)) return r;
  double value = 0;
  if (floatingFeature(features, count, 3, &value)) addPassportParam(passport, 3, value);
  if (floatingFeature(features, count, 4, &value)) addPassportParam(passport, 4, value);
  // Parameters are sorted after all additions, and the sort's result is what the caller sees.
  return Kel_EnergyShared_SortPassportParams(passport->Params, passport->ParamsCount);
}

// Clock setting with the exchange time taken into account; restarts the load profile when the clock
// went back by at least one of its periods (its records would otherwise overlap).
uint32_t writeTime(Kel_Zephran3Phase_Client_Context* client, const Kel_DateTime& wanted) {
  Kel_DateTime newTime = wanted;
  // The stopwatch times the clock read so that both times can be moved on by the time the exchange
  // took.
  Kel_P_Stopwatch stopwatch{};
  Kel_P_Stopwatch_Restart(&stopwatch);
  Kel_DateTime meterTime{};
  uint32_t r = Kel_Zephran3Phase_Client_ReadTime(client, &meterTime);
  if (mustEnd(r)) return r;

  uint64_t elapsedMs = 0;
  Kel_P_Stopwatch_GetMSecElapsed(&stopwatch, &elapsedMs);
  // Integer seconds: the meter time moves by half the elapsed time and the new time by one and a
  // half times it. Example: 3000 ms gives half 1 and whole 3, so meterTime +1 s and newTime +4 s;
  // 1999 ms gives half 0 and whole 1.
  const auto half = static_cast<int32_t>(elapsedMs / 2000);
  const auto whole = static_cast<int32_t>(elapsedMs / 1000);
  Kel_P_DateTime_AddSeconds(&meterTime, half);
  Kel_P_DateTime_AddSeconds(&newTime, half + whole);

  // The client receives both the estimated meter time and the adjusted target time.
  r = Kel_Zephran3Phase_Client_WriteTime(client, &meterTime, &newTime);
  if (mustEnd(r)) return r;

  int64_t back = 0;
  // `back` measures how far the write moved the clock relative to the meter's estimated time;
  // below 60 s the write ends with success and the profile is not checked.
  Kel_P_DateTime_DiffInSeconds(&meterTime, &newTime, &back);
  if (back < 60) return KEL_OK;  // no period is shorter than a minute
  // The profile sub-context is shared with the additional profile: read the load profile's own
  // parameters before judging its period and start.
  r = Kel_Zephran3Phase_Client_ReadProfileParams(client);
  if (mustEnd(r)) return r;
  const Kel_Zephran3Phase_Profile_Context& profile = client->Profile;
  const uint32_t period = profile.PeriodMinutes;
  // An empty profile start, a zero period, or a period that does not fit the uint8_t InitProfile
  // takes, leaves the profile alone.
  if (Kel_Utils_IsEmptyDate(&profile.StartTime) != 0 || period == 0 || period > 0xFFu) return KEL_OK;
  // A restart happens only when the jump covers at least one whole period. Example: with a
  // 30-minute period (1800 s), back = 1000 keeps the profile, while back = 2000 calls
  // InitProfile(30, 1).
  if (static_cast<int64_t>(period) * 60 > back) return KEL_OK;
  return Kel_Zephran3Phase_Client_InitProfile(client, static_cast<uint8_t>(period), 1);
}

uint32_t readPowerLimit(Kel_Zephran3Phase_Client_Context* client, Kel_MeterPowerLimit* limit) {
  uint8_t on = 0, flag = 0;
  uint32_t r = Kel_Zephran3Phase_Client_ReadLoadState(client, &on, &flag);
  // A zero flag means no limit is active: `limit` is left as it was and the load-state result is
  // returned.
  if (mustEnd(r) || flag == 0) return r;
  double kW = 0;
  r = Kel_Zephran3Phase_Client_ReadPowerLimit(client, &kW);
  if (mustEnd(r)) return r;
  uint16_t period = 0;
  // A variant without the limit period reports KEL_E_NOT_OFFERED instead of a framing error.
  r = statusAsRefusal(client, Kel_Zephran3Phase_Client_ReadPowerLimitPeriod(client, &period), KEL_E_NOT_OFFERED);
  if (mustEnd(r)) return r;
  // Output fields are written only after all three reads have passed.
  limit->Enabled = 1;
  limit->Limit = kW;
  limit->Period = period;
  return KEL_OK;
}

uint32_t writePowerLimit(Kel_Zephran3Phase_Client_Context* client, const Kel_MeterPowerLimit& limit) {
  // Disabling writes only the enable switch; Limit and Period are ignored.
  if (limit.Enabled == 0) return Kel_Zephran3Phase_Client_EnablePowerLimit(client, 0);
  uint32_t r = Kel_Zephran3Phase_Client_WritePowerLimit(client, limit.Limit);
  if (mustEnd(r)) return r;
  // Periods above 65535 are clamped to the 16-bit field the client takes.
  const uint16_t period = limit.Period > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(limit.Period);
  r = Kel_Zephran3Phase_Client_WritePowerLimitPeriod(client, period);
  if (mustEnd(r)) return r;
  // The limit is switched on last, after value and period are stored; if an earlier write fails,
  // the enable state is not touched.
  return Kel_Zephran3Phase_Client_EnablePowerLimit(client, 1);
}

// Display items 7..12 need the variant's group A, these items its group B.
bool displayItemOffered(uint32_t item, const Kel_Zephran3Phase_Application_Context& app) {
  // Items outside both groups are always offered.
  if (item >= 7 && item <= 12) return app.DisplayGroupA != 0;
  static const uint8_t kGroupB[] = {15, 16, 19, 20, 23, 24, 26, 27, 28, 29, 30, 32, 33, 36, 37, 39, 40};
  for (uint8_t b : kGroupB) {
    if (item == b) return app.DisplayGroupB != 0;
  }
  return true;
}

uint32_t readLcdAllValues(Kel_Zephran3Phase_Client_Context* client, Kel_EnergyShared_LcdValueList* list) {
  // The group flags come from the variant bytes read when the session opens.
  const uint32_t r = ensureSession(&client->Application);
  if (mustEnd(r)) return r;
  // Items run 1 to KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX in order. Items that are not offered, or that
  // map to ValueType 0, are skipped. A mapping or add failure ends the loop, and the items already
  // added stay in `list`.
  for (uint32_t item = 1; item <= KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX; ++item) {
    if (!displayItemOffered(item, client->Application)) continue;
    Kel_EnergyShared_LcdValue shared{};
    const uint32_t mapped = Kel_Zephran3Phase_Utils_GetLcdValueParams(item, &shared);
    if (KEL_FAILED(mapped)) return mapped;
    if (shared.ValueType == 0) continue;
    const uint32_t added = Kel_EnergyShared_AddLcdValue(shared.ValueType, shared.TariffRate, list);
    if (KEL_FAILED(added)) return added;
  }
  return KEL_OK;
}

uint32_t readLcdActiveValues(Kel_Zephran3Phase_Client_Context* client, Kel_EnergyShared_LcdValueList* list) {
  Kel_Zephran3Phase_LcdValueParams lists{};
  // The client reads every list in one call; only MainA and then Auxiliary are copied into the
  // shared list.
  uint32_t r = Kel_Zephran3Phase_Client_ReadLcdValueParams(client, &lists);
  if (mustEnd(r)) return r;
  // List B is the meter's alternative cycle and is not reported.
  r = Kel_Zephran3Phase_Utils_AddLcdParams(&lists.MainA, list);
  if (KEL_FAILED(r)) return r;
  return Kel_Zephran3Phase_Utils_AddLcdParams(&lists.Auxiliary, list);
}

uint32_t writeLcdActiveValues(Kel_Zephran3Phase_Client_Context* client, const Kel_EnergyShared_LcdValueList& list) {
  Kel_Zephran3Phase_LcdValueParams lists{};
  // The shared list is converted first, so a conversion failure sends nothing to the meter.
  const uint32_t r = Kel_Zephran3Phase_Utils_AddLcdValueTypes(&list, &lists);
  if (KEL_FAILED(r)) return r;
  return Kel_Zephran3Phase_Client_WriteLcdValueParams(client, &lists);
}

uint32_t readSettings(Kel_Zephran3Phase_Client_Context* client, Kel_EnergyShared_SettingsValues* settings) {
  // Only the display period is reported: the first entry of the meter's period table, as one
  // value.
  Kel_Zephran3Phase_LcdPeriodParams periods{};
  const uint32_t r = Kel_Zephran3Phase_Client_ReadLcdPeriodParams(client, &periods);
  if (mustEnd(r)) return r;
  settings->Type = KEL_ZEPHRAN3PHASE_SETTING_DISPLAY_PERIOD;
  settings->Value = periods.Periods[0];
  settings->ValuesCount = 1;
  return KEL_OK;
}

uint32_t writeSettings(Kel_Zephran3Phase_Client_Context* client, const Kel_EnergyShared_SettingsValues& settings) {
  // An empty settings record writes nothing and succeeds. Any type other than the display period
  // is refused before any exchange.
  if (settings.ValuesCount == 0) return KEL_OK;
  if (settings.Type != KEL_ZEPHRAN3PHASE_SETTING_DISPLAY_PERIOD) return KEL_E_NOT_OFFERED;
  Kel_Zephran3Phase_LcdPeriodParams periods{};
  // The whole period table is read first so that entries other than the first are written back as
  // the meter holds them.
  const uint32_t r = Kel_Zephran3Phase_Client_ReadLcdPeriodParams(client, &periods);
  if (mustEnd(r)) return r;
  uint8_t period = 0;
  // Values of 255 or more give 255, positive values below that are truncated (12.7 gives 12), and
  // zero, negative or NaN values give 0.
  if (settings.Value >= 255.0) {
    period = 255;
  } else if (settings.Value > 0.0) {
    period = static_cast<uint8_t>(settings.Value);
  }
  // FirstPeriod and Periods[0] both receive the same value.
  periods.FirstPeriod = period;
  periods.Periods[0] = period;
  return Kel_Zephran3Phase_Client_WriteLcdPeriodParams(client, &periods);
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3PhaseMeter_CreateContext(Kel_Zephran3PhaseMeter* meter,
                                                      const Kel_MeterCreateParams* createParams,
                                                      Kel_MeterInterface* meterInterface) {
  // The shared head is created first; if that fails, the interface table is not filled.
  const uint32_t r = es::createMeterHead(meter, sizeof *meter, createParams, meterInterface, kMeterFamily);
  if (KEL_FAILED(r)) return r;
  // Every slot points to this layer's exported functions, including DisposeContext, so the host
  // reaches the meter only through the table.
  Kel_MeterInterface& t = *meterInterface;
  t.ReadLogicalDeviceName = Kel_Zephran3PhaseMeter_ReadLogicalDeviceName;
  t.ReadSerialNumber = Kel_Zephran3PhaseMeter_ReadSerialNumber;
  t.ReadTime = Kel_Zephran3PhaseMeter_ReadTime;
  t.WriteTime = Kel_Zephran3PhaseMeter_WriteTime;
  t.ReadPassport = Kel_Zephran3PhaseMeter_ReadPassport;
  t.ReadInstantValues = Kel_Zephran3PhaseMeter_ReadInstantValues;
  t.ReadInstantEnergy = Kel_Zephran3PhaseMeter_ReadInstantEnergy;
  t.ReadEnergyLoadPeriod = Kel_Zephran3PhaseMeter_ReadEnergyLoadPeriod;
  t.ReadEnergyAdditionalProfilePeriod = Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfilePeriod;
  t.ReadEnergyLoad = Kel_Zephran3PhaseMeter_ReadEnergyLoad;
  t.ReadEnergyAdditionalProfile = Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfile;
  t.ReadEnergyDay = Kel_Zephran3PhaseMeter_ReadEnergyDay;
  t.ReadEnergyMonth = Kel_Zephran3PhaseMeter_ReadEnergyMonth;
  t.ReadEvents = Kel_Zephran3PhaseMeter_ReadEvents;
  t.ReadLoadState = Kel_Zephran3PhaseMeter_ReadLoadState;
  t.WriteLoadState = Kel_Zephran3PhaseMeter_WriteLoadState;
  t.ReadPowerLimit = Kel_Zephran3PhaseMeter_ReadPowerLimit;
  t.WritePowerLimit = Kel_Zephran3PhaseMeter_WritePowerLimit;
  t.ReadTariffSchedule = Kel_Zephran3PhaseMeter_ReadTariffSchedule;
  t.WriteTariffSchedule = Kel_Zephran3PhaseMeter_WriteTariffSchedule;
  t.ReadLcdAllValues = Kel_Zephran3PhaseMeter_ReadLcdAllValues;
  t.ReadLcdActiveValues = Kel_Zephran3PhaseMeter_ReadLcdActiveValues;
  t.WriteLcdActiveValues = Kel_Zephran3PhaseMeter_WriteLcdActiveValues;
  t.ReadSettings = Kel_Zephran3PhaseMeter_ReadSettings;
  t.WriteSettings = Kel_Zephran3PhaseMeter_WriteSettings;
  t.DisposeContext = Kel_Zephran3PhaseMeter_DisposeContext;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_DisposeContext(void* meter) {
  // Disposal goes through the same family record used at creation.
  return es::disposeMeterHead(meter, kMeterFamily);
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity) {
  // The name is "KEL", then the manufacture month and the last two digits of its year as two
  // digits each, then the serial text; snprintf cuts it to the caller's size.
  return es::readText(meter, kMeterFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    char serial[kSerialTextSize] = {};
    Kel_DateTime made{};
    const uint32_t r = readSerial(clientOf(client), serial, sizeof serial, &made);
    if (mustEnd(r)) return r;
    uint16_t year = 0;
    uint8_t month = 0;
    // Null pointers skip the date parts the name does not use.
    Kel_Utils_DecodeDateTime(&made, &year, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::snprintf(out, size, "KEL%02d%02d%s", month, year % 100, serial);
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity) {
  return es::readText(meter, kMeterFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    Kel_DateTime made{};
    // The serial is written straight into the caller's buffer; the manufacture date is read but
    // not used.
    return readSerial(clientOf(client), out, size, &made);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadTime(void* meter, Kel_DateTime* dateTime) {
  return es::readTime(meter, kMeterFamily, dateTime, [](void* client, Kel_DateTime* out) -> uint32_t {
    return Kel_Zephran3Phase_Client_ReadTime(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteTime(void* meter, const Kel_DateTime* newTime) {
  // The third argument tells the shared frame whether the input is usable; the lambda captures by
  // reference and reads *newTime.
  return es::writeFrom(meter, kMeterFamily, newTime != nullptr,
                       [&](void* client) -> uint32_t { return writeTime(clientOf(client), *newTime); });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport) {
  return es::readInto(meter, kMeterFamily, passport, [](void* client, Kel_EnergyShared_Passport* out) -> uint32_t {
    return readPassport(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLoadState(void* meter, uint32_t* loadState) {
  return es::readInto(meter, kMeterFamily, loadState, [](void* client, uint32_t* out) -> uint32_t {
    uint8_t on = 0, flag = 0;
    const uint32_t r = Kel_Zephran3Phase_Client_ReadLoadState(clientOf(client), &on, &flag);
    if (mustEnd(r)) return r;
    *out = on != 0 ? kLoadOn : kLoadOff;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteLoadState(void* meter, uint32_t loadState) {
  // A zero state is reported to the frame as unusable input. kLoadOff maps to 0, and kLoadOn or
  // any other nonzero value maps to 1.
  return es::writeFrom(meter, kMeterFamily, loadState != 0, [&](void* client) -> uint32_t {
    return Kel_Zephran3Phase_Client_WriteLoadState(clientOf(client), loadState == kLoadOff ? 0 : 1);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit) {
  return es::readInto(meter, kMeterFamily, limit, [](void* client, Kel_MeterPowerLimit* out) -> uint32_t {
    return readPowerLimit(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit) {
  return es::writeFrom(meter, kMeterFamily, limit != nullptr,
                       [&](void* client) -> uint32_t { return writePowerLimit(clientOf(client), *limit); });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule) {
  return es::readInto(meter, kMeterFamily, schedule,
                      [](void* client, Kel_EnergyShared_ScheduleParams* out) -> uint32_t {
                        return Kel_Zephran3Phase_Client_ReadTariffSchedule(clientOf(client), out);
                      });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                            const Kel_MeterScheduleWriteRequest* request) {
  return es::writeFrom(meter, kMeterFamily, schedule != nullptr, [&](void* client) -> uint32_t {
    Kel_Zephran3Phase_Client_Context* c = clientOf(client);
    // A table write the meter turns down with its one-byte status is reported as
    // KEL_E_METER_REFUSED.
    return statusAsRefusal(c, Kel_Zephran3Phase_Client_WriteTariffSchedule(c, request, schedule), KEL_E_METER_REFUSED);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  return es::readInto(meter, kMeterFamily, list, [](void* client, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    return readLcdAllValues(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  return es::readInto(meter, kMeterFamily, list, [](void* client, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    return readLcdActiveValues(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list) {
  return es::writeFrom(meter, kMeterFamily, list != nullptr,
                       [&](void* client) -> uint32_t { return writeLcdActiveValues(clientOf(client), *list); });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings) {
  return es::readInto(meter, kMeterFamily, settings,
                      [](void* client, Kel_EnergyShared_SettingsValues* out) -> uint32_t {
                        return readSettings(clientOf(client), out);
                      });
}

KEL_API uint32_t Kel_Zephran3PhaseMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings) {
  // More than one setting value is unusable input; zero values pass here and are a no-op in
  // writeSettings.
  const bool valid = settings != nullptr && settings->ValuesCount <= 1;
  return es::writeFrom(meter, kMeterFamily, valid,
                       [&](void* client) -> uint32_t { return writeSettings(clientOf(client), *settings); });
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_GetMeterState(const uint8_t* errors, uint16_t count, uint32_t* word) {
  // A null `errors` is accepted only when count is 0, which yields state 0.
  if (word == nullptr || (errors == nullptr && count > 0)) return KEL_E_INVALID_ARG;
  uint32_t state = 0;
  // Each code sets at most one bit, bits are OR'ed so duplicates change nothing, and codes not
  // listed (0, 7, 8, 40, 43 to 47, above 48) are ignored. Example: {3, 4, 10} gives 0x80 | 0x02 |
  // 0x20 = 0xA2.
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t e = errors[i];
    if (e == 1 || e == 48) {
      state |= 0x40u;
    } else if (e == 2 || e == 5 || (e >= 9 && e <= 39) || e == 41 || e == 42) {
      state |= 0x20u;
    } else if (e == 3) {
      state |= 0x80u;
    } else if (e == 4) {
      state |= 0x02u;
    } else if (e == 6) {
      state |= 0x04u;
    }
  }
  *word = state;
  return KEL_OK;
}

}  // extern "C"
