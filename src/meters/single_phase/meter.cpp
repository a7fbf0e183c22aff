// Single-phase meter layer: creation and disposal, identity, clock, passport, load relay, power limit,
// tariff schedule, display lists and settings. Every operation runs inside the shared operation frame
// (channel lock, line set-up, cleared outputs, lock released on every path).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "energy_shared/values_internal.h"
#include "meters/single_phase/internal.h"
#include "meters/single_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::single_phase;

namespace kel::meters::single_phase {

namespace {

// The shared operation frame reaches the serial channel through this, and a null client yields a
// null channel instead of being dereferenced.
Kel_SerialChannel* clientChannel(void* client) {
  return client != nullptr ? clientOf(client)->Application.Transport.Channel : nullptr;
}

// This is the line set-up step of the operation frame: it configures the client's serial channel
// and returns that call's result unchanged.
uint32_t setupLine(void* client) { return Kel_Zephran1Phase_Client_SetupSerialChannel(clientOf(client)); }

}  // namespace

// Every es:: helper in this file and in meter_energy.cpp gets this family record: the lock prefix,
// the channel lookup and the line set-up, with the last entry left null.
const es::MeterFamily kMeterFamily = {KEL_ZEPHRAN1PHASE_METER_LOCK_PREFIX, clientChannel, setupLine, nullptr};

}  // namespace kel::meters::single_phase

namespace {

// Size of the serial text buffer used for the logical device name; ReadSerialNumber refuses any
// smaller caller buffer before it touches the line.
constexpr uint32_t kSerialSize = 9;
// These are the load states of the meter interface: relay state 1 is reported as kLoadOn, 2 as
// kLoadOff and any other value as 0.
constexpr uint32_t kLoadOn = 1;
constexpr uint32_t kLoadOff = 2;
// WriteLcdActiveValues rejects a list with more entries than this.
constexpr uint32_t kMaxLcdItems = KEL_ENERGY_SHARED_MAX_LCD_VALUES;
// Lowest display delay ever written: any requested delay at or below it is raised to it.
constexpr uint8_t kMinDisplayDelay = 4;

// One value the display can show: the value type and tariff that a given bit of a display mode
// byte switches. Several items may share a bit, as three entries of kAdditionalItems do with bit
// 1.
struct LcdItem {
  uint32_t valueType;
  uint8_t tariff;
  uint8_t bit;
};

// Display mode byte (0x2A / 0x09).
constexpr LcdItem kModeItems[] = {{1, 1, 0}, {1, 2, 1}, {1, 3, 2}, {1, 4, 3},
                                  {1, 0, 4}, {79, 0, 5}, {216, 0, 6}, {215, 0, 7}};
// First byte of the additional display mode (0x6A / 0x70).
constexpr LcdItem kAdditionalItems[] = {{167, 0, 1}, {163, 0, 1}, {178, 0, 1}, {25, 0, 2}, {205, 0, 6}};
// Bits of the additional mode's first byte that belong to other functions of the meter and are kept.
constexpr uint8_t kAdditionalKept = 0xB9;

// Appends, in table order, every item whose bit is set in bits, and stops at the first failing
// append while keeping what was added before it. Example: bits 0x05 over kModeItems adds type 1
// tariff 1 (bit 0) and type 1 tariff 3 (bit 2); 0xFF adds every item, including all three that
// share bit 1.
uint32_t addItems(const LcdItem* items, size_t count, uint8_t bits, Kel_EnergyShared_LcdValueList* list) {
  for (size_t i = 0; i < count; ++i) {
    if (((bits >> items[i].bit) & 1u) == 0) continue;
    const uint32_t r = Kel_EnergyShared_AddLcdValue(items[i].valueType, items[i].tariff, list);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

// Inverse of addItems: ORs in the bit of each table item whose type and tariff appear in the list.
// Entries not in the table are ignored, and repeats set the same bit again. Example: a list
// holding type 1 tariff 0 and type 79 tariff 0 gives bits 4 and 5, that is 0x30.
uint8_t bitsOf(const LcdItem* items, size_t count, const Kel_EnergyShared_LcdValueList& list) {
  uint8_t bits = 0;
  for (uint8_t i = 0; i < list.ValuesCount; ++i) {
    for (size_t k = 0; k < count; ++k) {
      if (list.Values[i].ValueType == items[k].valueType && list.Values[i].TariffRate == items[k].tariff) {
        bits = static_cast<uint8_t>(bits | (1u << items[k].bit));
      }
    }
  }
  return bits;
}

// Runs four exchanges in a fixed order (serial, production date, model, firmware), and the first
// non-OK result is returned as it came, leaving the fields read before it filled. Only the first
// two firmware bytes reach the metrology version, whose third part is 0, and the communication
// version is the fixed text 1.0.0: firmware bytes 2 and 7 give "2.7.0".
uint32_t readPassport(Kel_Zephran1Phase_Client_Context* client, Kel_EnergyShared_Passport* passport) {
  uint32_t r = Kel_Zephran1Phase_Client_ReadSerial(client, passport->SerialNumber, sizeof passport->SerialNumber);
  if (r != KEL_OK) return r;
  r = Kel_Zephran1Phase_Client_ReadProdDate(client, &passport->MeterCreateDate);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_Model model{};
  r = Kel_Zephran1Phase_Client_ReadModel(client, &model);
  if (r != KEL_OK) return r;
  // The model text is UTF-8 and may be longer than the passport's field: cut it between characters.
  uint32_t used = 0;
  es::appendBounded(passport->MeterType, sizeof passport->MeterType, &used, model.Text);
  Kel_Zephran1Phase_FirmwareVersion version{};
  r = Kel_Zephran1Phase_Client_ReadFirmwareVersion(client, &version);
  if (r != KEL_OK) return r;
  std::snprintf(passport->MetrologyVersion, sizeof passport->MetrologyVersion, "%d.%d.%d", version.Bytes[0],
                version.Bytes[1], 0);
  std::snprintf(passport->CommunicateVersion, sizeof passport->CommunicateVersion, "%d.%d.%d", 1, 0, 0);
  return KEL_OK;
}

uint32_t writeTime(Kel_Zephran1Phase_Client_Context* client, const Kel_DateTime& wanted) {
  // The write reaches the meter later than asked: add the time a clock exchange takes (the read's
  // duration, half of it again for the way there).
  Kel_P_Stopwatch stopwatch{};
  Kel_P_Stopwatch_Restart(&stopwatch);
  Kel_DateTime meterTime{};
  const uint32_t r = Kel_Zephran1Phase_Client_ReadTime(client, &meterTime);
  if (r != KEL_OK) return r;
  uint64_t elapsedMs = 0;
  Kel_P_Stopwatch_GetMSecElapsed(&stopwatch, &elapsedMs);
  Kel_DateTime newTime = wanted;
  // Only the read's duration is used here, not the clock it returned. The milliseconds are divided
  // with truncation: a 400 ms read adds 0 + 0 = 0 s, and a 3000 ms read adds 1 + 3 = 4 s.
  Kel_P_DateTime_AddSeconds(&newTime, static_cast<int32_t>(elapsedMs / 2000 + elapsedMs / 1000));
  return writeResult(Kel_Zephran1Phase_Client_WriteTime(client, &newTime));
}

uint32_t readPowerLimit(Kel_Zephran1Phase_Client_Context* client, Kel_MeterPowerLimit* limit) {
  uint8_t relay = 0;
  uint32_t r = Kel_Zephran1Phase_Client_ReadRelayControlMode(client, &relay);
  // A relay mode other than the limit mode returns KEL_OK without the two limit reads, leaving the
  // limit as the operation frame cleared it.
  if (r != KEL_OK || relay != KEL_ZEPHRAN1PHASE_RELAY_LIMIT_ON) return r;
  double watts = 0;
  r = Kel_Zephran1Phase_Client_ReadPowerLimit(client, &watts);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_PowerLimitMode mode{};
  r = Kel_Zephran1Phase_Client_ReadPowerLimitMode(client, &mode);
  if (r != KEL_OK) return r;
  limit->Enabled = 1;
  limit->Limit = watts;
  limit->Period = mode.Mode;
  return KEL_OK;
}

// A disabled limit only sends the disable. Otherwise the value, then the period, then the enable
// are written, so the limit is switched on only after both are in place. The first failure ends
// the sequence, and later steps are not sent.
uint32_t writePowerLimit(Kel_Zephran1Phase_Client_Context* client, const Kel_MeterPowerLimit& limit) {
  if (limit.Enabled == 0) return writeResult(Kel_Zephran1Phase_Client_EnablePowerLimit(client, 0));
  uint32_t r = Kel_Zephran1Phase_Client_WritePowerLimit(client, limit.Limit);
  if (r != KEL_OK) return writeResult(r);
  r = Kel_Zephran1Phase_Client_WritePowerLimitPeriod(client, limit.Period);
  if (r != KEL_OK) return writeResult(r);
  return writeResult(Kel_Zephran1Phase_Client_EnablePowerLimit(client, 1));
}

// Both mode bytes are read before anything is appended, so a failed read adds nothing to the list.
// Only the first byte of the additional mode maps to display items.
uint32_t readLcdActive(Kel_Zephran1Phase_Client_Context* client, Kel_EnergyShared_LcdValueList* list) {
  uint8_t mode = 0;
  uint32_t r = Kel_Zephran1Phase_Client_ReadDisplayMode(client, &mode);
  if (r != KEL_OK) return r;
  uint8_t additional[2] = {};
  r = Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(client, additional);
  if (r != KEL_OK) return r;
  r = addItems(kModeItems, std::size(kModeItems), mode, list);
  if (KEL_FAILED(r)) return r;
  return addItems(kAdditionalItems, std::size(kAdditionalItems), additional[0], list);
}

// The main mode byte is rewritten from the list alone, so items absent from the list are switched
// off. The additional byte is read, modified and written back: bits in kAdditionalKept (0, 3, 4,
// 5, 7) keep the meter's value, bits 1, 2 and 6 come from the list, and the second byte goes back
// as read. Example: 0xFF read and a list holding only type 25 give (0xFF & 0xB9) | 0x04 = 0xBD.
uint32_t writeLcdActive(Kel_Zephran1Phase_Client_Context* client, const Kel_EnergyShared_LcdValueList& list) {
  uint32_t r = Kel_Zephran1Phase_Client_WriteDisplayMode(client, bitsOf(kModeItems, std::size(kModeItems), list));
  if (r != KEL_OK) return writeResult(r);
  uint8_t additional[2] = {};
  r = Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(client, additional);
  if (r != KEL_OK) return r;
  additional[0] = static_cast<uint8_t>((additional[0] & kAdditionalKept) |
                                       bitsOf(kAdditionalItems, std::size(kAdditionalItems), list));
  return writeResult(Kel_Zephran1Phase_Client_WriteAdditionalDisplayMode(client, additional));
}

// An empty settings list succeeds with no exchange, and only the display delay type is accepted.
// The value is clamped to 4..255 with fractions dropped: 3 gives 4, 10.7 gives 10, 300 gives 255,
// and a negative value gives 4. The same delay goes into all four slots.
uint32_t writeSettings(Kel_Zephran1Phase_Client_Context* client, const Kel_EnergyShared_SettingsValues& settings) {
  if (settings.ValuesCount == 0) return KEL_OK;
  if (settings.Type != KEL_ZEPHRAN1PHASE_SETTING_DISPLAY_DELAY) return KEL_E_NOT_OFFERED;
  uint8_t delay = kMinDisplayDelay;
  if (settings.Value >= 255.0) {
    delay = 255;
  } else if (settings.Value > kMinDisplayDelay) {
    delay = static_cast<uint8_t>(settings.Value);
  }
  const uint8_t delays[4] = {delay, delay, delay, delay};
  return writeResult(Kel_Zephran1Phase_Client_WriteDisplayDelay(client, delays));
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1PhaseMeter_CreateContext(Kel_Zephran1PhaseMeter* meter,
                                                      const Kel_MeterCreateParams* createParams,
                                                      Kel_MeterInterface* meterInterface) {
  // Shared head creation runs first; if it fails, the interface table is not filled in.
  const uint32_t r = es::createMeterHead(meter, sizeof *meter, createParams, meterInterface, kMeterFamily);
  if (KEL_FAILED(r)) return r;
  // Until the first energy read finds out, the meter is taken for the extended one.
  meter->Extended = 1;
  Kel_MeterInterface& t = *meterInterface;
  t.ReadLogicalDeviceName = Kel_Zephran1PhaseMeter_ReadLogicalDeviceName;
  t.ReadSerialNumber = Kel_Zephran1PhaseMeter_ReadSerialNumber;
  t.ReadTime = Kel_Zephran1PhaseMeter_ReadTime;
  t.WriteTime = Kel_Zephran1PhaseMeter_WriteTime;
  t.ReadPassport = Kel_Zephran1PhaseMeter_ReadPassport;
  t.ReadInstantValues = Kel_Zephran1PhaseMeter_ReadInstantValues;
  t.ReadInstantEnergy = Kel_Zephran1PhaseMeter_ReadInstantEnergy;
  t.ReadEnergyLoadPeriod = Kel_Zephran1PhaseMeter_ReadEnergyLoadPeriod;
  t.ReadEnergyLoad = Kel_Zephran1PhaseMeter_ReadEnergyLoad;
  t.ReadEnergyDay = Kel_Zephran1PhaseMeter_ReadEnergyDay;
  t.ReadEnergyMonth = Kel_Zephran1PhaseMeter_ReadEnergyMonth;
  t.ReadEvents = Kel_Zephran1PhaseMeter_ReadEvents;
  t.ReadLoadState = Kel_Zephran1PhaseMeter_ReadLoadState;
  t.WriteLoadState = Kel_Zephran1PhaseMeter_WriteLoadState;
  t.ReadPowerLimit = Kel_Zephran1PhaseMeter_ReadPowerLimit;
  t.WritePowerLimit = Kel_Zephran1PhaseMeter_WritePowerLimit;
  t.ReadTariffSchedule = Kel_Zephran1PhaseMeter_ReadTariffSchedule;
  t.WriteTariffSchedule = Kel_Zephran1PhaseMeter_WriteTariffSchedule;
  t.ReadLcdAllValues = Kel_Zephran1PhaseMeter_ReadLcdAllValues;
  t.ReadLcdActiveValues = Kel_Zephran1PhaseMeter_ReadLcdActiveValues;
  t.WriteLcdActiveValues = Kel_Zephran1PhaseMeter_WriteLcdActiveValues;
  t.ReadSettings = Kel_Zephran1PhaseMeter_ReadSettings;
  t.WriteSettings = Kel_Zephran1PhaseMeter_WriteSettings;
  t.DisposeContext = Kel_Zephran1PhaseMeter_DisposeContext;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_DisposeContext(void* meter) {
  // Disposal goes through the shared head with the same family record used at creation.
  return es::disposeMeterHead(meter, kMeterFamily);
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLogicalDeviceName(void* meter, char* text, uint32_t capacity) {
  // The name is "KEL", the two-digit production month, the two-digit production year and the
  // serial text, cut to size by snprintf: month 3 of 2021 and serial S give KEL0321S. Each failed
  // read returns before anything is written to out.
  return es::readText(meter, kMeterFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    char serial[kSerialSize] = {};
    uint32_t r = Kel_Zephran1Phase_Client_ReadSerial(clientOf(client), serial, sizeof serial);
    if (r != KEL_OK) return r;
    Kel_DateTime made{};
    r = Kel_Zephran1Phase_Client_ReadProdDate(clientOf(client), &made);
    if (r != KEL_OK) return r;
    uint16_t year = 0;
    uint8_t month = 0;
    Kel_Utils_DecodeDateTime(&made, &year, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::snprintf(out, size, "KEL%02d%02d%s", month, year % 100, serial);
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadSerialNumber(void* meter, char* text, uint32_t capacity) {
  // This is checked before the shared reader runs, so a small buffer fails without any exchange.
  if (capacity < kSerialSize) return KEL_E_INVALID_ARG;
  return es::readText(meter, kMeterFamily, text, capacity, [](void* client, char* out, uint32_t size) -> uint32_t {
    return Kel_Zephran1Phase_Client_ReadSerial(clientOf(client), out, size);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadTime(void* meter, Kel_DateTime* dateTime) {
  return es::readTime(meter, kMeterFamily, dateTime, [](void* client, Kel_DateTime* out) -> uint32_t {
    return Kel_Zephran1Phase_Client_ReadTime(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteTime(void* meter, const Kel_DateTime* newTime) {
  // A null newTime is passed to the shared writer as its validity flag, and the lambda captures
  // newTime by reference for writeTime's read-then-write sequence.
  return es::writeFrom(meter, kMeterFamily, newTime != nullptr,
                       [&](void* client) -> uint32_t { return writeTime(clientOf(client), *newTime); });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadPassport(void* meter, Kel_EnergyShared_Passport* passport) {
  return es::readInto(meter, kMeterFamily, passport, [](void* client, Kel_EnergyShared_Passport* out) -> uint32_t {
    return readPassport(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds) {
  // No exchange happens here: the period is a fixed constant of the family, so the client is
  // ignored.
  return es::readInto(meter, kMeterFamily, periodSeconds, [](void*, uint32_t* out) -> uint32_t {
    *out = KEL_ZEPHRAN1PHASE_LOAD_PERIOD;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLoadState(void* meter, uint32_t* loadState) {
  return es::readInto(meter, kMeterFamily, loadState, [](void* client, uint32_t* out) -> uint32_t {
    Kel_Zephran1Phase_Parameters parameters{};
    // The relay state comes from the second parameters read, with 1 as its argument, and its raw
    // value is then mapped through kLoadOn and kLoadOff.
    const uint32_t r = Kel_Zephran1Phase_Client_ReadParameters2(clientOf(client), 1, &parameters);
    if (r != KEL_OK) return r;
    *out = parameters.RelayState == 1 ? kLoadOn : parameters.RelayState == 2 ? kLoadOff : 0;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteLoadState(void* meter, uint32_t loadState) {
  // A load state of 0 is invalid. kLoadOff sends 0 to the meter, and every other non-zero state,
  // kLoadOn included, sends 1.
  return es::writeFrom(meter, kMeterFamily, loadState != 0, [&](void* client) -> uint32_t {
    return writeResult(Kel_Zephran1Phase_Client_WriteLoadState(clientOf(client), loadState == kLoadOff ? 0 : 1));
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadPowerLimit(void* meter, Kel_MeterPowerLimit* limit) {
  return es::readInto(meter, kMeterFamily, limit, [](void* client, Kel_MeterPowerLimit* out) -> uint32_t {
    return readPowerLimit(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WritePowerLimit(void* meter, const Kel_MeterPowerLimit* limit) {
  // A disabled limit passes with any Limit value, while an enabled one needs a finite,
  // non-negative number.
  const bool valid = limit != nullptr && (limit->Enabled == 0 || (limit->Limit >= 0.0 && std::isfinite(limit->Limit)));
  return es::writeFrom(meter, kMeterFamily, valid,
                       [&](void* client) -> uint32_t { return writePowerLimit(clientOf(client), *limit); });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadTariffSchedule(void* meter, Kel_EnergyShared_ScheduleParams* schedule) {
  return es::readInto(meter, kMeterFamily, schedule,
                      [](void* client, Kel_EnergyShared_ScheduleParams* out) -> uint32_t {
                        return Kel_Zephran1Phase_Client_ReadTariffSchedule(clientOf(client), out);
                      });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteTariffSchedule(void* meter, const Kel_EnergyShared_ScheduleParams* schedule,
                                                            const Kel_MeterScheduleWriteRequest* request) {
  (void)request;  // these meters switch to a new schedule at once
  return es::writeFrom(meter, kMeterFamily, schedule != nullptr, [&](void* client) -> uint32_t {
    return writeResult(Kel_Zephran1Phase_Client_WriteTariffSchedule(clientOf(client), schedule));
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLcdAllValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  // No exchange happens here: passing 0xFF as the bits to both tables lists every item, whatever
  // the meter's current mode.
  return es::readInto(meter, kMeterFamily, list, [](void*, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    const uint32_t r = addItems(kModeItems, std::size(kModeItems), 0xFF, out);
    if (KEL_FAILED(r)) return r;
    return addItems(kAdditionalItems, std::size(kAdditionalItems), 0xFF, out);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadLcdActiveValues(void* meter, Kel_EnergyShared_LcdValueList* list) {
  return es::readInto(meter, kMeterFamily, list, [](void* client, Kel_EnergyShared_LcdValueList* out) -> uint32_t {
    return readLcdActive(clientOf(client), out);
  });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteLcdActiveValues(void* meter, const Kel_EnergyShared_LcdValueList* list) {
  // A null list, or one longer than kMaxLcdItems, is reported to the shared writer as invalid.
  const bool valid = list != nullptr && list->ValuesCount <= kMaxLcdItems;
  return es::writeFrom(meter, kMeterFamily, valid,
                       [&](void* client) -> uint32_t { return writeLcdActive(clientOf(client), *list); });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_ReadSettings(void* meter, Kel_EnergyShared_SettingsValues* settings) {
  return es::readInto(meter, kMeterFamily, settings,
                      [](void* client, Kel_EnergyShared_SettingsValues* out) -> uint32_t {
                        // The meter holds four delays; only the first is reported, as a single
                        // display-delay setting.
                        uint8_t delays[4] = {};
                        const uint32_t r = Kel_Zephran1Phase_Client_ReadDisplayDelay(clientOf(client), delays);
                        if (r != KEL_OK) return r;
                        out->Type = KEL_ZEPHRAN1PHASE_SETTING_DISPLAY_DELAY;
                        out->Value = delays[0];
                        out->ValuesCount = 1;
                        return KEL_OK;
                      });
}

KEL_API uint32_t Kel_Zephran1PhaseMeter_WriteSettings(void* meter, const Kel_EnergyShared_SettingsValues* settings) {
  // At most one setting is accepted and a NaN value is refused. Infinities pass and are clamped in
  // writeSettings: positive infinity to 255, negative to 4.
  const bool valid = settings != nullptr && settings->ValuesCount <= 1 &&
                     (settings->ValuesCount == 0 || !std::isnan(settings->Value));
  return es::writeFrom(meter, kMeterFamily, valid,
                       [&](void* client) -> uint32_t { return writeSettings(clientOf(client), *settings); });
}

}  // extern "C"
