// The simulated meter's stored state and a realistic default: a 3 x 230 V, 5 A meter, class 0.5,
// 5000 imp/kWh, four tariffs, a year and a half in service on a moderately loaded line.
#include <cstring>

#include "three_phase/meter_detail.h"
#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase {

// Every other field takes its member initialiser; memory2 alone is filled with 0xFF so that
// regions nobody has written read as erased bytes, as the layout comments on memory2 describe.
MeterState::MeterState() { std::memset(memory2, 0xFF, sizeof(memory2)); }
// The profile ring starts fully erased, so a read finds nothing (kStatusNoData) until
// rebuildProfile or growth writes records.
ProfileState::ProfileState() { std::memset(memory, 0xFF, sizeof(memory)); }
// The flash image starts at all ones, which later block writes can only clear bit by bit unless a
// segment erase restores it.
FlashState::FlashState() { std::memset(image, 0xFF, sizeof(image)); }

namespace {

// One group of an energy register set: tariff 0 is the sum of tariffs 1..4 (shares 40/30/20/10 %),
// tariff byte 5 is the meter's extra group (kept at zero here).
void fillGroup(EnergyGroup& group, uint32_t activeImport, unsigned tariff) {
  // Shares in percent indexed by tariff byte; tariff 5 gets 0, so the extra group stays all zero.
  static const uint32_t kShare[6] = {0, 40, 30, 20, 10, 0};
  // Tariff 0 is built by summing tariffs 1..4 computed the same way rather than applying 100 %, so
  // the total equals the sum of the per-tariff rounded values exactly; the recursion never passes
  // 0 again, so it ends.
  if (tariff == 0) {
    for (int k = 0; k < 4; ++k) group[k] = 0;
    for (unsigned t = 1; t <= 4; ++t) {
      EnergyGroup part{};
      fillGroup(part, activeImport, t);
      for (int k = 0; k < 4; ++k) group[k] += part[k];
    }
    return;
  }
  // The product is formed in 64 bits so activeImport times the share cannot wrap before the
  // division; e.g. activeImport 1000 at tariff 1 gives base 400.
  uint64_t base = static_cast<uint64_t>(activeImport) * kShare[tariff] / 100;
  // Continuing that example: active import 400, active export 400/50 = 8, reactive import 400*3/10
  // = 120, reactive export 400/40 = 10.
  group[0] = static_cast<uint32_t>(base);
  group[1] = static_cast<uint32_t>(base / 50);
  group[2] = static_cast<uint32_t>(base * 3 / 10);
  group[3] = static_cast<uint32_t>(base / 40);
}

void fillQuadrants(EnergyGroup& group, uint32_t activeImport, unsigned tariff) {
  EnergyGroup plain{};
  fillGroup(plain, activeImport, tariff);
  // Writing quadrant 1 as the remainder keeps quadrants 1 and 2 summing to the reactive import
  // exactly; for reactive import 120 this gives 96 and 24, and for reactive export 10 quadrants 3
  // and 4 get 3 and 7.
  group[0] = plain[2] - plain[2] / 5;  // quadrant 1: inductive import
  group[1] = plain[2] / 5;              // quadrant 2
  group[2] = plain[3] / 3;              // quadrant 3
  group[3] = plain[3] - plain[3] / 3;   // quadrant 4
}

}  // namespace

MeterState defaultState() {
  MeterState s;
  s.clock.year = 2026;
  s.clock.month = 1;
  s.clock.day = 15;
  s.clock.hour = 10;
  s.clock.minute = 30;
  s.clock.second = 0;
  s.clock.winterTime = true;
  const uint8_t dst[6] = {0x00, 0x02, 0x03, 0x00, 0x03, 0x10};
  std::memcpy(s.dstSettings, dst, 6);

  const uint8_t serial[4] = {12, 34, 56, 78};
  std::memcpy(s.serial, serial, 4);
  s.manufactureDay = 15;
  s.manufactureMonth = 3;
  s.manufactureYear = 21;
  s.firmware[0] = 9;
  s.firmware[1] = 2;
  s.firmware[2] = 3;
  // Variant: class 0.5 active / 1.0 reactive, 230 V, 5 A; 3 phases, -40 degC, 5000 imp/kWh;
  // active and reactive display groups; RS-485, large profile memory; extended journals and the
  // ten-entry cover journal; second daily energy.
  const uint8_t variant[6] = {0x64, 0x40, 0x01, 0x84, 0x12, 0x40};
  std::memcpy(s.variant, variant, 6);
  for (size_t i = 0; i < sizeof(s.identification); ++i) s.identification[i] = static_cast<uint8_t>(0x10 + i);
  s.identification[11] = 0x10;
  s.identification[12] = 0x03;
  s.identification[18] = 52;
  s.identification[19] = 70;
  s.meterType[0] = 0x00;
  s.meterType[1] = 0x05;
  std::memcpy(s.softwareTexts, "9.2.3 M1.04 C2.1", 16);
  const uint8_t ratios[4] = {0x00, 0x01, 0x00, 0x01};
  std::memcpy(s.transformerRatios, ratios, 4);
  s.remoteDisplaySerial = 40123456;

  // Energy arrays: each array its own scale so a test sees which one answered.
  for (unsigned array = 0; array < kArrays; ++array) {
    for (unsigned month = 0; month < kMonthSlots; ++month) {
      // A distinct active import per array and month slot: array 0 slot 0 gives 12345678, array 1
      // slot 2 gives 6172839 + 2000 + 1 = 6174840.
      uint32_t activeImport = 12345678u / (array + 1) + month * 1000u + array;
      for (unsigned tariff = 0; tariff < kTariffBytes; ++tariff) {
        fillGroup(s.energy[array][month][tariff], activeImport, tariff);
        fillQuadrants(s.quadrantEnergy[array][month][tariff], activeImport, tariff);
      }
    }
  }
  // Per-phase import of array 6, slot 0: the remainder of the division by three goes to phase 2 so
  // the three phases add up to the stored import; 10 splits as 3, 4, 3.
  for (unsigned tariff = 0; tariff < kTariffBytes; ++tariff) {
    uint32_t import = s.energy[6][0][tariff][0];
    s.phaseActiveImport[tariff][0] = import / 3;
    s.phaseActiveImport[tariff][1] = import / 3 + import % 3;
    s.phaseActiveImport[tariff][2] = import / 3;
  }
  for (unsigned month = 0; month < 12; ++month) {
    for (unsigned group = 0; group < 5; ++group) {
      // Monthly snapshots grow by 310000 Wh per month, from 9000000 for the first entry to
      // 12410000 for the twelfth.
      fillGroup(s.monthSnapshot[month][group], 9000000u + month * 310000u, group);
    }
  }
  for (unsigned group = 0; group < 5; ++group) {
    fillGroup(s.dayEnergy[0][group], 12340000u, group);
    fillGroup(s.dayEnergy[1][group], 12300000u, group);
    // The frozen energy copy starts equal to array 0, month slot 0, as if a data fix had just been
    // taken.
    std::memcpy(s.fixedEnergy[group], s.energy[0][0][group], sizeof(EnergyGroup));
  }
  // Dated daily energies of the eight days before today.
  int64_t today = detail::daysFromCivil(s.clock.year, s.clock.month, s.clock.day);
  for (unsigned i = 0; i < 8; ++i) {
    int64_t year = 0;
    unsigned month = 0, day = 0;
    detail::civilFromDays(today - 1 - i, year, month, day);
    DatedEnergy& d = s.datedDays[i];
    d.used = true;
    d.day = static_cast<uint8_t>(day);
    d.month = static_cast<uint8_t>(month);
    d.year = static_cast<uint16_t>(year);
    // Older days get smaller totals, 40000 Wh less per day back, so a test can tell the records
    // apart.
    for (unsigned group = 0; group < 5; ++group) fillGroup(d.groups[group], 12300000u - i * 40000u, group);
  }

  InstantValues& v = s.instant;
  // Units per InstantValues: 345000 is 3450.00 W, the sum of the three phase values; voltages such
  // as 23015 are 230.15 V, and currents such as 5012 are 5.012 A.
  const int32_t active[4] = {345000, 115200, 114800, 115000};
  const int32_t reactive[4] = {80000, 26000, 27000, 27000};
  const int32_t apparent[4] = {354200, 118100, 117900, 118200};
  const int32_t voltage[3] = {23015, 22980, 23102};
  const int32_t lineVoltage[3] = {39860, 39790, 39920};
  const int32_t current[3] = {5012, 4998, 5005};
  const int32_t pf[4] = {974, 975, 973, 974};
  const int32_t angle[3] = {12000, 24000, 12000};
  const int32_t distortion[3] = {215, 198, 230};
  std::memcpy(v.activePower, active, sizeof(active));
  std::memcpy(v.reactivePower, reactive, sizeof(reactive));
  std::memcpy(v.apparentPower, apparent, sizeof(apparent));
  std::memcpy(v.voltage, voltage, sizeof(voltage));
  std::memcpy(v.lineVoltage, lineVoltage, sizeof(lineVoltage));
  std::memcpy(v.current, current, sizeof(current));
  v.currentAux = 12;
  std::memcpy(v.powerFactor, pf, sizeof(pf));
  v.frequency = 5001;
  std::memcpy(v.angle, angle, sizeof(angle));
  std::memcpy(v.distortion, distortion, sizeof(distortion));
  v.temperature = 24;
  // The fixed copy matches the live values until a data-fix command freezes a new one.
  s.fixedInstant = v;

  s.loadWord[0] = 0x00;
  s.loadWord[1] = 0x00;
  s.relayPhysicalState = 1;
  s.powerLimit = 1500;  // 15.00 kW
  s.powerLimitPeriod = 60;
  s.relayAutoOnA = 300;
  s.relayAutoOnB = 3;
  s.relayAutoOnC = 0;
  for (unsigned i = 0; i < 8; ++i) s.energyLimit[i] = 0xFFFFFFFFu;
  s.unbalanceCurrentLimit = 1000;  // 10.00 A
  s.unbalanceTime = 30;
  s.limiter0[0] = 0x00;
  s.limiter0[1] = 0x02;  // breaker mode 2
  s.limiter1[0] = 0x01;
  s.limiter1[1] = 0x00;
  s.temperatureLimit = 70;
  s.durationFirst = 600;
  s.durationSecond = 1200;
  s.durationThird = 5;
  s.durationFourth = 10;
  s.durationFifth = 3;
  s.durationSixth = 1;
  s.loadOffCounter = 70000;
  s.tariffState[0] = 0x00;
  s.tariffState[1] = 0x02;  // tariff 2
  s.tarifficatorType = 1;
  s.billingDay = 1;
  s.programmableFlags[0] = 0x00;
  s.programmableFlags[1] = 0x01;
  s.lossWord[0] = 0x01;
  s.lossWord[1] = 0x02;
  const uint16_t losses[6] = {120, 130, 140, 15, 16, 17};
  std::memcpy(s.lossSettings, losses, sizeof(losses));
  for (unsigned month = 0; month < 12; ++month) {
    const uint8_t days[8] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x11, 0x20, 0x21};
    std::memcpy(s.maxRateDays[month], days, 8);
    for (unsigned i = 0; i < 8; ++i) s.maxPowers[month][i] = static_cast<uint16_t>(1000 + month * 10 + i);
  }
  // Last averaged power: 3450 W at 2026-01-15 10:00, flag 0.
  const uint8_t avg[9] = {0x0D, 0x7A, 0x00, 0x10, 0x00, 0x15, 0x01, 0x26, 0x00};
  std::memcpy(s.lastAveragePower, avg, 9);
  const uint8_t display[8] = {0xFF, 0x0F, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
  std::memcpy(s.mainDisplay, display, 8);
  const uint8_t periods[4] = {10, 10, 30, 5};
  std::memcpy(s.displayPeriods, periods, 4);
  // Profiles since 2025-12-01 00:00: load profile every 30 min, additional profile every hour.
  MeterClock profileStart;
  profileStart.year = 2025;
  profileStart.month = 12;
  profileStart.day = 1;
  // Whole minutes from the profile start to the meter clock: 45 days and 10 h 30 min give 65430,
  // hence 2181 half-hour records and 1090 hourly ones; both fit a 65536-byte ring of 4096
  // sixteen-byte slots, so none is overwritten.
  const int64_t since = (detail::clockToSeconds(s.clock) - detail::clockToSeconds(profileStart)) / 60;
  rebuildProfile(s, s.loadProfile, profileStart, 30, static_cast<uint32_t>(since / 30));
  // Halving the generated counts keeps the additional profile's data distinguishable from the load
  // profile's.
  s.additionalProfile.scalePercent = 50;
  rebuildProfile(s, s.additionalProfile, profileStart, 60, static_cast<uint32_t>(since / 60));
  // The profile start the meter reports is the newest entry of journal 10, so it must match
  // profileStart, which the rebuilds above used.
  addJournalEntry(s, 10, profileStart, nullptr);  // profile initialisation

  // Journals: a few outages and openings in the weeks before today.
  auto at = [](uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    MeterClock c;
    c.year = year;
    c.month = month;
    c.day = day;
    c.hour = hour;
    c.minute = minute;
    c.second = second;
    return c;
  };
  const MeterClock off1 = at(2025, 12, 20, 3, 15, 7), on1 = at(2025, 12, 20, 3, 47, 51);
  const MeterClock off2 = at(2026, 1, 9, 18, 2, 0), on2 = at(2026, 1, 9, 18, 2, 44);
  // Journal 1 gets two entries, so its newest entry is the second outage.
  addJournalEntry(s, 1, off1, &on1);
  addJournalEntry(s, 1, off2, &on2);
  addJournalEntry(s, 3, off1, &on1);
  addJournalEntry(s, 4, off1, &on1);
  addJournalEntry(s, 5, off2, &on2);
  const MeterClock open1 = at(2026, 1, 5, 11, 0, 0), close1 = at(2026, 1, 5, 11, 20, 30);
  addJournalEntry(s, 18, open1, &close1);
  // Journal 18 gets the same session twice, once in entries 0..4 and once, with secondCover, in
  // entries 5..9.
  addJournalEntry(s, 18, open1, &close1, true);
  const MeterClock set1 = at(2026, 1, 12, 9, 0, 0);
  addJournalEntry(s, 7, set1, nullptr);
  addJournalEntry(s, 19, set1, nullptr);
  addJournalEntry(s, 20, set1, nullptr);
  addJournalEntry(s, 32, off2, &on2);

  // Two-tariff schedule: working days tariff 1 from 07:00 and tariff 2 from 23:00; weekends and
  // holidays tariff 2 all day. Holidays: 1, 2, 7 January, 8 March, 1 and 9 May, 31 December.
  const SwitchPoint workday[3] = {{0, 0, 2}, {7, 0, 1}, {23, 0, 2}};
  const SwitchPoint restday[1] = {{0, 0, 2}};
  for (unsigned month = 1; month <= 12; ++month) {
    // Day types 1..5 take the three-point working-day list and day types 6..8 the one-point list;
    // setSwitchPoints lays each list into memory2 at the offsets given by month and day type.
    for (unsigned dayType = 1; dayType <= 8; ++dayType) {
      if (dayType <= 5) {
        setSwitchPoints(s, month, dayType, workday, 3);
      } else {
        setSwitchPoints(s, month, dayType, restday, 1);
      }
    }
    // memory2 starts at 0xFF, so each month's five holiday mask bytes are zeroed here; the
    // setHoliday calls below must come after this loop or the cleared masks would replace them.
    std::memset(s.memory2 + 0x1D00 + (month - 1) * 5, 0, 5);
  }
  const uint8_t holidays[7][2] = {{1, 1}, {1, 2}, {1, 7}, {3, 8}, {5, 1}, {5, 9}, {12, 31}};
  for (const auto& h : holidays) setHoliday(s, h[0], h[1], true);
  return s;
}

}  // namespace kel::sim::three_phase
