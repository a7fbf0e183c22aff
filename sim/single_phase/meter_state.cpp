// The simulated single-phase meter's stored state, the helpers that fill it, and a realistic
// default: a 230 V household meter with a two-tariff schedule, four years in service.
#include <cstring>

#include "single_phase/meter_sim.h"

namespace kel::sim::single_phase {

// Every journal entry starts as 0xFF, so each journal reads as erased until something is pushed;
// the other members keep their in-class defaults, which leave the tariff and holiday tables unused
// (0xFF).
MeterState::MeterState() {
  std::memset(journal1, 0xFF, sizeof(journal1));
  std::memset(journal2, 0xFF, sizeof(journal2));
  std::memset(journal3, 0xFF, sizeof(journal3));
  std::memset(journal4, 0xFF, sizeof(journal4));
  std::memset(journal5, 0xFF, sizeof(journal5));
}

// ---- Journals ----

void makeEvent(uint8_t out[7], uint8_t code, const MeterClock& at) {
  // Wire layout is code, BCD hour, minute, second, day, month and two-digit year; for example, a
  // year of 2026 goes out as 26, that is 0x26.
  out[0] = code;
  out[1] = toBcd(at.hour);
  out[2] = toBcd(at.minute);
  out[3] = toBcd(at.second);
  out[4] = toBcd(at.day);
  out[5] = toBcd(at.month);
  out[6] = toBcd(at.year % 100);
}

void makeStatusEvent(uint8_t out[8], const uint8_t flags[5], const MeterClock& date) {
  // Flags are stored b0..b4 but sent b1, b0, b2, b4, b3. For example, flags {0x02, 0, 0, 0, 0x02}
  // become the bytes 00 02 00 02 00 followed by the BCD date.
  out[0] = flags[1];
  out[1] = flags[0];
  out[2] = flags[2];
  out[3] = flags[4];
  out[4] = flags[3];
  out[5] = toBcd(date.day);
  out[6] = toBcd(date.month);
  out[7] = toBcd(date.year % 100);
}

void makeSubEvent(uint8_t out[6], bool start, const MeterClock& at) {
  // The kind goes in the top two bits (0x40 start, 0x80 end) and the BCD hour in the low six; a
  // BCD hour is at most 0x23, so the two fields do not overlap. For example, a start at 22:10
  // gives 0x62.
  out[0] = static_cast<uint8_t>((start ? 0x40 : 0x80) | toBcd(at.hour));
  out[1] = toBcd(at.minute);
  out[2] = toBcd(at.second);
  out[3] = toBcd(at.day);
  out[4] = toBcd(at.month);
  out[5] = toBcd(at.year % 100);
}

namespace {

// Shifts a journal of `count` entries of `width` bytes down by one and puts `bytes` at index 0.
void pushFront(uint8_t* entries, size_t count, size_t width, const uint8_t* bytes) {
  // memmove is needed because source and destination overlap; the oldest entry (index count - 1)
  // falls off the end, and the new one becomes index 0.
  std::memmove(entries + width, entries, (count - 1) * width);
  std::memcpy(entries, bytes, width);
}

}  // namespace

// An unknown journal number or a subJournal of 8 or more changes nothing; `bytes` must hold at
// least the width of the chosen journal.
void pushRawEntry(MeterState& state, unsigned journal, const uint8_t* bytes, unsigned subJournal) {
  switch (journal) {
    case 1:
      pushFront(&state.journal1[0][0], kJournalEntries, 7, bytes);
      break;
    case 2:
      pushFront(&state.journal2[0][0], kJournalEntries, 7, bytes);
      break;
    case 3:
      pushFront(&state.journal3[0][0], kJournalEntries, 8, bytes);
      break;
    case 4:
      if (subJournal < kSubJournals) pushFront(&state.journal4[subJournal][0][0], kJournal4Entries, 6, bytes);
      break;
    case 5:
      pushFront(&state.journal5[0][0], kJournalEntries, 7, bytes);
      break;
    default:
      break;
  }
}

void pushEvent(MeterState& state, unsigned journal, uint8_t code, const MeterClock& at) {
  uint8_t entry[7];
  makeEvent(entry, code, at);
  // Only journals 1, 2 and 5 take this 7-byte layout; any other journal number is ignored.
  if (journal == 1 || journal == 2 || journal == 5) pushRawEntry(state, journal, entry);
}

void pushStatusEvent(MeterState& state, const uint8_t flags[5], const MeterClock& date) {
  uint8_t entry[8];
  makeStatusEvent(entry, flags, date);
  pushRawEntry(state, 3, entry);
}

void pushSubEvent(MeterState& state, unsigned subJournal, bool start, const MeterClock& at) {
  uint8_t entry[6];
  makeSubEvent(entry, start, at);
  pushRawEntry(state, 4, entry, subJournal);
}

// ---- Profile and snapshots ----

const ProfileDay* findProfileDay(const MeterState& state, unsigned year, unsigned month, unsigned day) {
  for (const ProfileDay& slot : state.profile) {
    // The year != 0 test keeps an unused slot (year 0) from matching a query for year 0.
    if (slot.year == year && slot.month == month && slot.day == day && year != 0) return &slot;
  }
  return nullptr;
}

ProfileDay* findProfileDay(MeterState& state, unsigned year, unsigned month, unsigned day) {
  // Forwards to the const overload; casting the constness away is sound here because the caller's
  // state is mutable.
  return const_cast<ProfileDay*>(findProfileDay(static_cast<const MeterState&>(state), year, month, day));
}

ProfileDay& profileDay(MeterState& state, unsigned year, unsigned month, unsigned day) {
  // A date already held returns its slot, so it appears at most once; otherwise the slot under
  // nextProfileDay is taken, which after 200 days overwrites the oldest day.
  if (ProfileDay* found = findProfileDay(state, year, month, day)) return *found;
  ProfileDay& slot = state.profile[state.nextProfileDay % kProfileDays];
  state.nextProfileDay = (state.nextProfileDay + 1) % kProfileDays;
  // Resetting the whole slot marks all 48 half-hours erased, so values left from the overwritten
  // day never show through.
  slot = ProfileDay{};
  slot.year = static_cast<uint16_t>(year);
  slot.month = static_cast<uint8_t>(month);
  slot.day = static_cast<uint8_t>(day);
  return slot;
}

void setHalfHour(MeterState& state, const MeterClock& start, uint16_t raw, Record status) {
  ProfileDay& day = profileDay(state, start.year, start.month, start.day);
  // Any minute maps to the half-hour it falls in: 14:40 gives 14 x 2 + 1 = 29.
  const unsigned index = start.hour * 2u + start.minute / 30u;
  day.raw[index] = raw;
  day.status[index] = status;
}

uint16_t rawForPower(uint32_t watts) {
  // The 64-bit product keeps large wattages from wrapping. For example, 901 W gives 2252 (2252.5
  // truncated); 26214 W gives exactly 65535, and anything above is clamped to it.
  const uint64_t raw = static_cast<uint64_t>(watts) * 5 / 2;
  return static_cast<uint16_t>(raw > 0xFFFF ? 0xFFFF : raw);
}

namespace {

const Snapshot* findSnapshot(const Snapshot* slots, size_t count, unsigned year, unsigned month, unsigned day) {
  for (size_t i = 0; i < count; ++i) {
    const Snapshot& s = slots[i];
    // Erased slots never match, so a free slot is not found even if its stale date fits.
    if (s.status != Record::kErased && s.year == year && s.month == month && s.day == day) return &s;
  }
  return nullptr;
}

Snapshot& putSnapshot(Snapshot* slots, size_t count, size_t& next, unsigned year, unsigned month, unsigned day,
                      const uint32_t energy[4], Record status) {
  // Writing over an existing date in place keeps each date once; a new date takes the next ring
  // slot, which replaces the oldest once all are used.
  Snapshot* slot = const_cast<Snapshot*>(findSnapshot(slots, count, year, month, day));
  if (slot == nullptr) {
    slot = &slots[next % count];
    next = (next + 1) % count;
  }
  slot->status = status;
  slot->year = static_cast<uint16_t>(year);
  slot->month = static_cast<uint8_t>(month);
  slot->day = static_cast<uint8_t>(day);
  std::memcpy(slot->energy, energy, sizeof(slot->energy));
  return *slot;
}

}  // namespace

const Snapshot* findDaySnapshot(const MeterState& state, unsigned year, unsigned month, unsigned day) {
  return findSnapshot(state.daySnapshots, kDaySnapshots, year, month, day);
}

const Snapshot* findMonthSnapshot(const MeterState& state, unsigned year, unsigned month) {
  // Month snapshots are keyed with day 1, as putMonthSnapshot stores them.
  return findSnapshot(state.monthSnapshots, kMonthSnapshots, year, month, 1);
}

Snapshot& putDaySnapshot(MeterState& state, unsigned year, unsigned month, unsigned day, const uint32_t energy[4],
                         Record status) {
  return putSnapshot(state.daySnapshots, kDaySnapshots, state.nextDaySnapshot, year, month, day, energy, status);
}

Snapshot& putMonthSnapshot(MeterState& state, unsigned year, unsigned month, const uint32_t energy[4], Record status) {
  return putSnapshot(state.monthSnapshots, kMonthSnapshots, state.nextMonthSnapshot, year, month, 1, energy, status);
}

// ---- Tariff tables ----

unsigned dayType(const MeterState& state, const MeterClock& at) {
  // Holidays of both tables are checked first and compare day and month only, so they repeat every
  // year; unused entries (0xFF) never match a real date.
  for (const auto& table : state.holidays) {
    for (const HolidayEntry& h : table) {
      if (h.day == at.day && h.month == at.month) return 7;
    }
  }
  const unsigned w = weekday(at);  // 1 Monday .. 7 Sunday
  // Sunday (weekday 7) becomes day type 0; Monday..Saturday keep 1..6.
  return w == 7 ? 0 : w;
}

int scheduledTariff(const MeterState& state, const MeterClock& at) {
  // This guard keeps the month - 1 index inside the 12 tables.
  if (at.month < 1 || at.month > 12) return -1;
  const TariffEntry* table = state.tariffTables[at.month - 1][dayType(state, at)];
  const int now = at.hour * 60 + at.minute;
  // best tracks the latest switch point at or before now, and last tracks the latest of the whole
  // day; on equal times, the earlier entry is kept.
  int best = -1, bestTime = -1, last = -1, lastTime = -1;
  for (size_t i = 0; i < 16; ++i) {
    const TariffEntry& e = table[i];
    // Entries with a tariff above 3 or an impossible time are skipped, which covers the unused
    // 0xFF entries.
    if (e.tariff > 3 || e.hour > 23 || e.minute > 59) continue;
    const int t = e.hour * 60 + e.minute;
    // For example, a working-day table {1 at 00:00, 0 at 07:00, 1 at 23:00} at 10:30 (630 min)
    // gives 0, that is, tariff 1; at 23:30 it gives 1.
    if (t <= now && t > bestTime) {
      best = e.tariff;
      bestTime = t;
    }
    if (t > lastTime) {
      last = e.tariff;
      lastTime = t;
    }
  }
  // Before the day's first switch point the tariff of the previous day's last one runs on.
  return best >= 0 ? best : last;
}

// Sets all 12 x 8 tables to unused entries; the holiday tables are left as they are.
void clearTariffTables(MeterState& state) {
  for (auto& month : state.tariffTables) {
    for (auto& table : month) {
      for (TariffEntry& e : table) e = TariffEntry{};
    }
  }
}

// ---- Default meter ----

namespace {

MeterClock at(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
              unsigned second = 0) {
  MeterClock c;
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint8_t>(month);
  c.day = static_cast<uint8_t>(day);
  c.hour = static_cast<uint8_t>(hour);
  c.minute = static_cast<uint8_t>(minute);
  c.second = static_cast<uint8_t>(second);
  return c;
}

// Household load of a half-hour (W): night base, morning and evening peaks, more in winter and
// at weekends, with a deterministic spread.
uint32_t householdWatts(const MeterClock& start, uint32_t& seed) {
  static const uint16_t kByHour[24] = {260, 240, 230, 230, 240, 300, 650, 900, 700, 450, 420, 430,
                                       520, 480, 430, 440, 600, 1100, 1450, 1500, 1350, 1100, 800, 450};
  // A linear congruential step through the caller's seed, so the same starting seed and call order
  // reproduce the same loads.
  seed = seed * 1103515245u + 12345u;
  uint32_t watts = kByHour[start.hour];
  // November to February is scaled by 1.3 and weekends by 1.2, then spread to 85..114 %. For
  // example, a Saturday in January at 18:00 gives 1450 -> 1885 -> 2262 W before the spread.
  if (start.month <= 2 || start.month >= 11) watts = watts * 13 / 10;
  if (weekday(start) >= 6) watts = watts * 12 / 10;
  return watts * (85 + (seed >> 16) % 30) / 100;
}

void fillTariffs(MeterState& s) {
  // Clearing first leaves only the entries below in use.
  clearTariffTables(s);
  for (auto& month : s.tariffTables) {
    for (unsigned type = 0; type < 8; ++type) {
      TariffEntry* table = month[type];
      const bool workingDay = type >= 1 && type <= 5;
      // Every day type opens with tariff index 1 (tariff 2) at 00:00; only Monday..Friday (types
      // 1..5) switch to index 0 at 07:00 and back at 23:00, so Sunday, Saturday and holidays stay
      // on tariff 2.
      table[0] = {1, 0, 0};
      if (workingDay) {
        table[1] = {0, 7, 0};
        table[2] = {1, 23, 0};
      }
    }
  }
  // These eight entries fill the first holiday table; the second gets one entry, and its rest
  // stays unused.
  const HolidayEntry first[8] = {{1, 1}, {2, 1}, {7, 1}, {23, 2}, {8, 3}, {1, 5}, {9, 5}, {12, 6}};
  std::memcpy(s.holidays[0], first, sizeof(first));
  s.holidays[1][0] = {4, 11};
  s.tariffsNumber = 2;
  s.activeTariff = 1;
}

// Midnight `days` days before the meter clock's date, plus a time of day.
MeterClock before(const MeterState& s, int days, unsigned hour = 0, unsigned minute = 0, unsigned second = 0) {
  const MeterClock midnight = at(s.clock.year, s.clock.month, s.clock.day);
  // Going through seconds lets fromSeconds handle month and year borders. For example, a clock of
  // 2026-01-15 with before(s, 26, 3) gives 2025-12-20 03:00:00.
  return fromSeconds(toSeconds(midnight) - int64_t{days} * 86400 + hour * 3600 + minute * 60 + second);
}

bool sameDay(const MeterClock& a, const MeterClock& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Runs the meter from four years and a month before its clock up to the clock: energies grow by
// the half-hour loads into the tariff the tables put in force, the profile, the day and month
// snapshots and the monthly registers are written as the meter writes them. Power outages (see
// journal 1) 26 days before the clock's date (03:00:00 .. 03:05:30) and 5 days before (14:10:05 ..
// 15:40:12, two half-hours not recorded); a damaged half-hour (23:30, 15 days before) and a damaged
// day snapshot (73 days before).
void fillHistory(MeterState& s) {
  const MeterClock start = at(s.clock.year - 4, s.clock.month, 1);
  // Starts at midnight on the 1st of the clock's month four years back, then goes 31 days earlier.
  const int64_t first = toSeconds(start) - 31 * 86400;
  const int64_t end = toSeconds(s.clock);
  const MeterClock shortOutage = before(s, 26), longOutage = before(s, 5), damaged = before(s, 15);
  // Energies in the profile's unit (0.2 Wh): 50 units per 0.01 kWh.
  uint64_t active[4] = {uint64_t{1520000} * 50, uint64_t{980000} * 50, 0, 0};
  uint64_t reactive[4] = {uint64_t{410000} * 50, uint64_t{260000} * 50, 0, 0};
  uint32_t seed = 20260115;
  ProfileDay* day = nullptr;
  // Only half-hours that have fully ended by the clock are run: at 10:30:00, the last one starts
  // at 10:00.
  for (int64_t t = first - first % 1800; t + 1800 <= end; t += 1800) {
    const MeterClock c = fromSeconds(t);
    // Snapshots are taken before this half-hour is added, so they hold the energy at the start of
    // the day or month; monthActive keeps the latest year of each month.
    if (c.hour == 0 && c.minute == 0) {
      uint32_t a[4], r[4];
      for (int k = 0; k < 4; ++k) {
        a[k] = static_cast<uint32_t>(active[k] / 50);
        r[k] = static_cast<uint32_t>(reactive[k] / 50);
      }
      putDaySnapshot(s, c.year, c.month, c.day, a);
      if (c.day == 1) {
        putMonthSnapshot(s, c.year, c.month, a);
        std::memcpy(s.monthActive[c.month - 1], a, sizeof(a));
        std::memcpy(s.monthReactive[c.month - 1], r, sizeof(r));
        if (c.month == 1) {
          std::memcpy(s.yearStartActive, a, sizeof(a));
          std::memcpy(s.yearStartReactive, r, sizeof(r));
        }
      }
      // This forces the next recorded half-hour to take a new profile slot for the new day.
      day = nullptr;
    }
    const unsigned half = c.hour * 2u + c.minute / 30u;
    uint32_t watts = householdWatts(c, seed);
    Record status = Record::kValid;
    // Half 6 is 03:00-03:30; the outage covers 5.5 of its 30 minutes, so 25/30 of the load
    // remains.
    if (sameDay(c, shortOutage) && half == 6) watts = watts * 25 / 30;
    if (sameDay(c, longOutage)) {
      // Halves 28..31 are 14:00-16:00: ten powered minutes in the first, none recorded in the next
      // two, and twenty in the last.
      if (half == 28) watts = watts * 10 / 30;
      if (half == 29 || half == 30) status = Record::kErased;
      if (half == 31) watts = watts * 20 / 30;
    }
    // Half 47 is 23:30-24:00.
    if (sameDay(c, damaged) && half == 47) status = Record::kBadCheck;
    // Unrecorded halves add no energy and leave their slot erased from the clearing in profileDay.
    if (status == Record::kErased) continue;
    if (day == nullptr) day = &profileDay(s, c.year, c.month, c.day);
    const uint16_t raw = rawForPower(watts);
    day->raw[half] = raw;
    day->status[half] = status;
    const int tariff = scheduledTariff(s, c);
    // When no table entry applies (-1), the energy goes to tariff index 0.
    const unsigned k = tariff < 0 ? 0u : static_cast<unsigned>(tariff);
    active[k] += raw;
    // Reactive energy is taken as 30 % of the active value.
    reactive[k] += raw * 3 / 10;
  }
  for (int k = 0; k < 4; ++k) {
    // Dividing by 50 converts back to 0.01 kWh, dropping any remainder.
    s.active[k] = static_cast<uint32_t>(active[k] / 50);
    s.reactive[k] = static_cast<uint32_t>(reactive[k] / 50);
  }
  // Marked after the run because putDaySnapshot stored it as valid.
  const MeterClock damagedSnapshot = before(s, 73);
  for (Snapshot& snap : s.daySnapshots) {
    if (snap.status != Record::kErased && snap.year == damagedSnapshot.year && snap.month == damagedSnapshot.month &&
        snap.day == damagedSnapshot.day) {
      snap.status = Record::kBadCheck;
    }
  }
}

void fillJournals(MeterState& s) {
  // Each push goes to index 0, so pushing oldest first leaves the newest at index 0; these times
  // match the outages in fillHistory.
  pushEvent(s, 1, 0, before(s, 26, 3, 0, 0));
  pushEvent(s, 1, 1, before(s, 26, 3, 5, 30));
  pushEvent(s, 1, 0, before(s, 5, 14, 10, 5));
  pushEvent(s, 1, 1, before(s, 5, 15, 40, 12));

  // Journal 2 begins with an entry whose time the meter could not take ('?'); it ends the journal.
  const uint8_t unknown[7] = {0x00, kUnknownTime, kUnknownTime, kUnknownTime, kUnknownTime, kUnknownTime, kUnknownTime};
  // Pushed first, the '?' entry ends up behind the four timed entries, at index 4.
  pushRawEntry(s, 2, unknown);
  pushEvent(s, 2, 0, before(s, 75, 8, 59, 40));
  pushEvent(s, 2, 1, before(s, 75, 9, 0, 0));
  pushEvent(s, 2, 2, before(s, 75, 9, 1, 10));
  pushEvent(s, 2, 3, before(s, 75, 9, 1, 10));

  // Flags are given in b0..b4 order; makeStatusEvent reorders them for the wire.
  const uint8_t first[5] = {0, 0, 0, 0x01, 0};    // b3 bit 0
  const uint8_t second[5] = {0, 0, 0x01, 0, 0};   // b2 bit 0
  const uint8_t third[5] = {0x02, 0, 0, 0, 0x02}; // b0 bit 1 and b4 bit 1
  pushStatusEvent(s, first, before(s, 123));
  pushStatusEvent(s, second, before(s, 26));
  pushStatusEvent(s, third, before(s, 5));

  pushSubEvent(s, 0, true, before(s, 227, 11, 20, 0));
  pushSubEvent(s, 0, false, before(s, 227, 11, 25, 40));
  pushSubEvent(s, 2, true, before(s, 123, 2, 0, 0));
  pushSubEvent(s, 2, false, before(s, 123, 2, 0, 30));
  // Sub-journal 5 is left with a start and no end entry.
  pushSubEvent(s, 5, true, before(s, 1, 22, 10, 0));  // still going on: no end yet

  pushEvent(s, 5, 0, before(s, 106, 0, 0, 0));
  pushEvent(s, 5, 3, before(s, 45, 12, 0, 0));
  pushEvent(s, 5, 6, before(s, 10, 8, 15, 0));
}

}  // namespace

// The default clock is 2026-01-15 10:30:00.
MeterState defaultState() { return defaultState(at(2026, 1, 15, 10, 30, 0)); }

MeterState defaultState(const MeterClock& clock) {
  MeterState s;
  // The clock must be set before anything calls before(), which counts back from it.
  s.clock = clock;
  s.address = 0x00123456;
  s.serial = 1193046;
  s.prodDay = 12;
  s.prodMonth = 3;
  s.prodYear = 21;
  const uint8_t firmware[6] = {2, 14, 5, 18, 9, 20};
  std::memcpy(s.firmware, firmware, sizeof(firmware));
  s.firmwareCrc = 0xA5C3;
  s.modelCode = 8;
  s.variantCode = 2;
  s.designVariant = 0x0102;
  s.extended = true;

  s.voltage = 2304;       // 230.4 V
  s.current = 412;        // 4.12 A
  s.power = 901;          // W
  s.reactivePower = 298;  // var
  s.apparentPower = 949;  // VA
  // 0.949 matches power over apparent power (901 / 949).
  s.powerFactor = 949;
  s.frequency = 4998;     // 49.98 Hz
  const uint8_t network[8] = {0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::memcpy(s.networkBytes, network, sizeof(network));
  s.payloadPower[0] = 1;
  s.payloadPower[1] = 50;
  s.batteryVoltage[0] = 3;
  s.batteryVoltage[1] = 62;
  s.runningTime[0] = 42120;
  s.runningTime[1] = 42120;

  s.powerLimit = 1500;  // 15 kW
  s.energyLimit = 0;
  s.powerLimitMode[0] = 30;
  s.powerLimitMode[1] = 0x0A;
  s.relayControlMode = 0x00;
  s.relayConnected = true;

  s.displayMode = 0xD3;  // tariffs 1 and 2, total, time, date
  s.additionalDisplayMode[0] = 0x02;
  s.displayDelay[3] = 10;
  s.modemAddress = 0x0457;
  s.modemLevel = 3;

  // Equal to the long outage in journal 1 and fillHistory.
  s.lastPowerOff = before(s, 5, 14, 10, 5);
  s.lastPowerOn = before(s, 5, 15, 40, 12);
  // Equal to the sub-journal 0 start and end entries.
  s.lastCoverOpen = before(s, 227, 11, 20, 0);
  s.lastCoverClose = before(s, 227, 11, 25, 40);
  // Equal to the newest timed entries of journal 2.
  s.lastWrite = before(s, 75, 9, 1, 10);

  const MeterClock maxima[3][2] = {{before(s, 12, 18, 30), before(s, 18, 19, 0)},
                                   {before(s, 38, 18, 0), before(s, 60, 19, 30)},
                                   {before(s, 74, 18, 30), before(s, 88, 20, 0)}};
  const uint16_t powers[3][2] = {{3520, 2810}, {3190, 2975}, {2860, 2640}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 2; ++j) s.maxima[i][j] = {powers[i][j], maxima[i][j]};
  }

  // The tables and holidays must exist before fillHistory, because scheduledTariff picks the
  // register that each half-hour feeds.
  fillTariffs(s);
  fillHistory(s);
  fillJournals(s);
  return s;
}

}  // namespace kel::sim::single_phase
