// The SPODES meter's model: the load it measures, energy accounting per tariff, the tariff the
// calendar selects, and the profile captures, walked second-exactly from one event to the next
// (quarter-hour load steps, capture periods, midnight, tariff switches).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dlms/spodes_meter.h"

namespace kel::sim::dlms {

namespace {

// Compared whole in switchesTariff, so only day actions whose script is exactly this name and
// whose selector is at least 1 change the tariff.
constexpr Obis kTariffScripts = {0, 0, 10, 0, 100, 255};
constexpr int64_t kDay = 86400;
// Five years of 366 days; walkTo moves the accounting point forward to this distance before the
// target, so the skipped span gets no energy, captures or events.
constexpr int64_t kLongestWalk = int64_t{5} * 366 * kDay;  // a clock set further ahead skips the rest

// Rounds toward negative infinity, unlike built-in division: floorDiv(-1, 900) gives -((1 + 899) /
// 900) = -1, not 0, so times before the epoch still land in the right quarter or day.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Always strictly after t, even when t is already a multiple: nextMultiple(1800, 900) is 2700.
// This keeps every step of walkTo moving forward.
int64_t nextMultiple(int64_t t, int64_t period) { return (floorDiv(t, period) + 1) * period; }

// Scrambles the bits of x so that neighbouring inputs give unrelated outputs. The load's noise is
// therefore a pure function of time and is the same on every run and every re-walk.
uint32_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return static_cast<uint32_t>(x);
}

// Divisors from W·s to the registers' raw units: active 0.1 Wh, reactive 1 varh, apparent 10 VAh.
constexpr uint64_t kActiveUnit = 360, kReactiveUnit = 3600, kApparentUnit = 36000;
// Quantities 0 and 1 are the active pair, the others reactive; apparent energy has its own divisor
// in apparentEnergyRaw.
uint64_t unitOf(int quantity) { return quantity < 2 ? kActiveUnit : kReactiveUnit; }

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2024 gives 29, 2100 gives 28, 2000 gives 29.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[(month - 1) % 12];
}

// Only the hour and minute are set; seconds and hundredths are zero, so the switch falls on a
// whole minute.
void setDayAction(SpodesMeter::DayAction& a, uint8_t hour, uint8_t minute, uint16_t tariff) {
  a.start[0] = hour, a.start[1] = minute, a.start[2] = 0, a.start[3] = 0;
  a.script = kTariffScripts;
  a.selector = tariff;
}

// The season starts at midnight on the given month and day; dayProfileFor reads only bytes 2 and 3
// of start (month and day).
void setSeason(SpodesMeter::Season& s, uint8_t name, uint8_t month, uint8_t day, uint8_t week) {
  s.name[0] = name;
  s.nameLength = 1;
  DateTimeFields f;
  f.month = month, f.day = day, f.hour = 0, f.minute = 0, f.second = 0, f.hundredths = 0;
  putDateTime(s.start, f);
  s.week[0] = week;
  s.weekLength = 1;
}

// Copies the characters without a terminator; length carries the size.
void setName(uint8_t* out, uint8_t& length, const char* text) {
  length = static_cast<uint8_t>(std::strlen(text));
  std::memcpy(out, text, length);
}

}  // namespace

SpodesMeter::SpodesMeter(const SpodesOptions& options)
    : options_(options), loadPeriod_(options.loadPeriod), load1Period_(options.load1Period),
      load2Period_(options.load2Period) {
  // The active calendar: working days with morning and evening peaks (tariff 3), days (1) and
  // nights (2); week-ends and holidays with a tariff-4 day; a summer season without peaks.
  Calendar& c = active_;
  setName(c.name, c.nameLength, "01.01.25");
  setSeason(c.seasons[0], 1, 1, 1, 1);
  setSeason(c.seasons[1], 2, 4, 1, 2);
  setSeason(c.seasons[2], 3, 10, 1, 1);
  c.seasonCount = 3;
  const uint8_t w1[7] = {1, 1, 1, 1, 1, 2, 2}, w2[7] = {3, 3, 3, 3, 3, 2, 2};
  c.weeks[0].name[0] = 1, c.weeks[0].nameLength = 1;
  std::memcpy(c.weeks[0].days, w1, 7);
  c.weeks[1].name[0] = 2, c.weeks[1].nameLength = 1;
  std::memcpy(c.weeks[1].days, w2, 7);
  c.weekCount = 2;
  const struct {
    uint8_t hour, minute, tariff;
  } d1[] = {{0, 0, 2}, {7, 0, 3}, {10, 0, 1}, {17, 0, 3}, {21, 0, 1}, {23, 0, 2}},
    d2[] = {{0, 0, 2}, {9, 0, 4}, {23, 0, 2}}, d3[] = {{0, 0, 2}, {7, 0, 1}, {23, 0, 2}};
  auto day = [](DayProfile& p, uint8_t id, const auto& actions) {
    p.id = id;
    p.count = 0;
    for (const auto& a : actions) setDayAction(p.actions[p.count++], a.hour, a.minute, a.tariff);
  };
  day(c.days[0], 1, d1);
  day(c.days[1], 2, d2);
  day(c.days[2], 3, d3);
  c.dayCount = 3;
  // The passive calendar differs, so a read of the wrong attributes shows.
  Calendar& p = passive_;
  setName(p.name, p.nameLength, "01.07.26");
  setSeason(p.seasons[0], 1, 1, 1, 5);
  p.seasonCount = 1;
  p.weeks[0].name[0] = 5, p.weeks[0].nameLength = 1;
  std::memset(p.weeks[0].days, 6, 7);
  p.weekCount = 1;
  const struct {
    uint8_t hour, minute, tariff;
  } d6[] = {{0, 0, 1}, {8, 0, 2}, {20, 0, 1}};
  day(p.days[0], 6, d6);
  p.dayCount = 1;
  // Holidays: New Year, Christmas, Victory Day every year, and one dated day.
  const uint8_t holidays[][5] = {{0xFF, 0xFF, 1, 1, 0xFF}, {0xFF, 0xFF, 1, 7, 0xFF}, {0xFF, 0xFF, 5, 9, 0xFF},
                                 {0x07, 0xEA, 3, 9, 0xFF}};
  for (const auto& h : holidays) {
    // Index is 1-based and follows the order of the table; every entry points at day profile 2,
    // the week-end profile.
    SpecialDay& s = special_[specialCount_];
    s.index = static_cast<uint16_t>(++specialCount_);
    std::memcpy(s.date, h, 5);
    s.dayId = 2;
  }
}

// The clock must be attached before any capture, because every row stamps its time with
// clock_->timeZone.
void SpodesMeter::attach(Clock* clock, ProfileGeneric* const profiles[6]) {
  clock_ = clock;
  std::copy(profiles, profiles + 6, profiles_);
}

void SpodesMeter::runHistory() {
  // Midnight historyDays before the start, so the history begins on a day boundary and its first
  // day gets a full daily capture.
  const int64_t origin = floorDiv(options_.startLocal - int64_t{options_.historyDays} * kDay, kDay) * kDay;
  accounted_ = origin;
  // Energy before the history (W·s): 12 MWh imported (4 MWh on a single-phase meter), split
  // over the tariffs, and smaller amounts of the other quantities.
  const uint64_t scale = options_.threePhase ? 3 : 1;
  const uint64_t before[4] = {4'000'000ull * scale, 150'000ull * scale, 1'200'000ull * scale, 60'000ull * scale};
  const uint64_t share[kTariffs] = {50, 30, 15, 5};
  for (int q = 0; q < 4; ++q) {
    uint64_t total = 0;
    for (int t = 1; t <= kTariffs; ++t) {
      // The shares add up to 100, so the tariff registers sum exactly to the total. Single-phase
      // tariff 1 of active import: 4,000,000 × 3600 × 50 / 100 = 7.2e9 W·s, which energyRaw reads
      // as 20,000,000 units of 0.1 Wh.
      energy_[q][t] = before[q] * 3600 * share[t - 1] / 100;
      total += energy_[q][t];
    }
    energy_[q][0] = total;
    // Load baselines start at the current raw totals, so the first load row holds only energy
    // counted during the history.
    loadBase_[q] = load1Base_[q] = energyRaw(static_cast<Quantity>(q), 0);
    demandBase_[q] = energy_[q][0];
  }
  // Reactive import is split 90/10 between the first two quadrants and reactive export evenly
  // between the last two. Apparent energy starts 5 % above active import.
  quadrant_[0] = energy_[2][0] * 9 / 10, quadrant_[1] = energy_[2][0] / 10;
  quadrant_[2] = energy_[3][0] / 2, quadrant_[3] = energy_[3][0] / 2;
  apparent_ = energy_[0][0] + energy_[0][0] / 20;
  load2From_ = origin;
  // The day's switches and the opening tariff must be known before walkTo, which relies on
  // switchAt_ and tariff_ from its first step.
  planDay(origin);
  tariff_ = tariffAt(origin);
  demandTariff_ = tariff_;
  walkTo(options_.startLocal);
  building_ = false;
}

void SpodesMeter::beforeRequest(ServerSim& server, int64_t nowMs) {
  server_ = &server;
  advance(nowMs);
  ProfileGeneric* instant = profile(SpodesProfile::kInstant);
  // Captures the instant profile once, after advancing, so its first row shows the state at the
  // time of the request.
  if (instant != nullptr && instant->entriesInUse() == 0) {
    Context ctx{&server, nullptr, 0, nowMs};
    instant->capture(ctx);
  }
}

void SpodesMeter::advance(int64_t nowMs) { walkTo(localSeconds(nowMs), nowMs); }

void SpodesMeter::fixLoad(int64_t nowMs, int32_t activeW, int32_t reactiveVar) {
  // Accounting is first brought up to now with the old load; the new load counts only from now on.
  advance(nowMs);
  fixed_ = true;
  fixedP_ = activeW;
  fixedQ_ = reactiveVar;
}

void SpodesMeter::freeLoad(int64_t nowMs) {
  advance(nowMs);
  fixed_ = false;
}

// ---------------------------------------------------------------------------------------------
// The load

SpodesMeter::Load SpodesMeter::loadAt(int64_t local) const {
  Load l;
  const int64_t quarter = floorDiv(local, 900);
  const int64_t day = floorDiv(local, kDay);
  const int hour = static_cast<int>((local - day * kDay) / 3600);
  const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);  // 0 Monday (1970-01-01 was a Thursday)
  const int phases = options_.threePhase ? 3 : 1;
  for (int k = 0; k < phases; ++k) {
    // Voltage in hundredths of a volt, 23000 ± 300 (227.00 to 233.00 V). The voltage changes once
    // a quarter hour and differs per phase through k.
    l.u[k] = static_cast<uint16_t>(23000 + static_cast<int>(mix(static_cast<uint64_t>(quarter) * 4 + k) % 601) - 300);
  }
  // Frequency in hundredths of a hertz, 5000 ± 5. It is kept even when controlState_ is not 1, so
  // a disconnected meter still shows voltage and frequency with zero power.
  l.f = static_cast<uint16_t>(5000 + static_cast<int>(mix(static_cast<uint64_t>(quarter) * 4 + 3) % 11) - 5);
  if (controlState_ != 1) return l;
  int32_t p = 0, q = 0;
  if (fixed_) {
    p = fixedP_, q = fixedQ_;
  } else {
    static const int16_t shape[24] = {350, 300, 280, 280, 300, 420, 700, 1200, 1100, 900, 800, 780,
                                      820, 800, 780, 850, 1000, 1500, 1800, 1900, 1700, 1400, 1000, 600};
    static const int16_t sun[6] = {600, 1200, 1600, 1500, 1100, 500};
    // Per-phase watts from the hourly shape, 20 % higher for weekday values 5 and 6, plus 0 to 199
    // W of noise. At 19:00 on a weekday with noise 50 this gives 1950 W.
    int32_t consumption = shape[hour] * (weekday >= 5 ? 12 : 10) / 10 + static_cast<int32_t>(mix(quarter) % 200);
    int32_t generation = 0;
    // Generation appears between 10:00 and 16:00, on days whose hash is divisible by 3.
    if (hour >= 10 && hour < 16 && mix(static_cast<uint64_t>(day) * 7 + 1) % 3 == 0) {
      generation = sun[hour - 10] * 2 + static_cast<int32_t>(mix(static_cast<uint64_t>(quarter) + 5) % 100);
    }
    p = (consumption - generation) * phases;
    // Example, three-phase with 1950 W consumption and no generation: p = 5850 W, q = 3 × 1950 × 3
    // / 10 = 1755 var.
    q = (3 * consumption - generation) * phases / 10;
  }
  static const int32_t shares[2][3] = {{40, 35, 25}, {100, 0, 0}};
  const int32_t* share = shares[options_.threePhase ? 0 : 1];
  int32_t restP = p, restQ = q;
  for (int k = 0; k < phases; ++k) {
    // The last phase takes the remainder, so the phases always sum exactly to the total. With p =
    // 5850 the split is 2340, 2047 and 1463.
    l.p[k] = k + 1 == phases ? restP : p * share[k] / 100;
    l.q[k] = k + 1 == phases ? restQ : q * share[k] / 100;
    restP -= l.p[k], restQ -= l.q[k];
  }
  l.pTotal = p, l.qTotal = q;
  return l;
}

SpodesMeter::Instant SpodesMeter::instant(int64_t local) const {
  const Load l = loadAt(local);
  Instant v;
  const int phases = options_.threePhase ? 3 : 1;
  double inRe = 0, inIm = 0;
  for (int k = 0; k < phases; ++k) {
    const double s = std::sqrt(double(l.p[k]) * l.p[k] + double(l.q[k]) * l.q[k]);
    v.u[k] = l.u[k];
    // Power is scaled by 10 and power factor is in thousandths. At zero apparent power the power
    // factor reads 1000.
    v.p[k] = l.p[k] * 10;
    v.q[k] = l.q[k] * 10;
    v.s[k] = static_cast<uint32_t>(std::llround(s * 10));
    v.pf[k] = s > 0 ? static_cast<int16_t>(std::lround(l.p[k] / s * 1000)) : 1000;
    // Voltage is in hundredths, so it is divided by 100 to get volts. The current is stored in
    // milliamps.
    const double amps = l.u[k] > 0 ? s / (l.u[k] / 100.0) : 0;
    v.i[k] = static_cast<uint32_t>(std::llround(amps * 1000));
    // Phases sit 120 degrees apart, less each phase's own power angle. The neutral is the
    // magnitude of the phasor sum of the phase currents; on a single phase it equals that phase's
    // current.
    const double angle = -2.0943951023931953 * k - std::atan2(double(l.q[k]), double(l.p[k]));
    inRe += amps * std::cos(angle), inIm += amps * std::sin(angle);
  }
  v.neutral = static_cast<uint32_t>(std::llround(std::sqrt(inRe * inRe + inIm * inIm) * 1000));
  const double s = std::sqrt(double(l.pTotal) * l.pTotal + double(l.qTotal) * l.qTotal);
  v.pTotal = l.pTotal * 10, v.qTotal = l.qTotal * 10;
  v.sTotal = static_cast<uint32_t>(std::llround(s * 10));
  v.pfTotal = s > 0 ? static_cast<int16_t>(std::lround(l.pTotal / s * 1000)) : 1000;
  v.f = l.f;
  for (int k = 0; k < 3 && phases == 3; ++k) {
    const double a = l.u[k], b = l.u[(k + 1) % 3];
    // Law of cosines for two phasors 120 degrees apart gives the line-to-line voltage, still in
    // hundredths.
    v.line[k] = static_cast<uint16_t>(std::lround(std::sqrt(a * a + b * b + a * b)));
  }
  const int64_t day = floorDiv(local, kDay);
  const int hour = static_cast<int>((local - day * kDay) / 3600);
  // Rises by up to 4 degrees toward midday and by 1 degree per 2000 W of load.
  v.temperature = static_cast<int16_t>(18 + (hour >= 12 ? 24 - hour : hour) / 3 + std::abs(l.pTotal) / 2000);
  v.adcTemperature = static_cast<int16_t>(v.temperature * 10 + 4);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Registers

uint32_t SpodesMeter::energyRaw(Quantity quantity, int tariff) const {
  // Tariff 0 is the total. An out-of-range tariff reads as 0 instead of indexing past the array.
  if (tariff < 0 || tariff > kTariffs) return 0;
  return static_cast<uint32_t>(energy_[quantity][tariff] / unitOf(quantity));
}

uint32_t SpodesMeter::quadrantRaw(int quadrant) const {
  return quadrant >= 1 && quadrant <= 4 ? static_cast<uint32_t>(quadrant_[quadrant - 1] / kReactiveUnit) : 0;
}

uint32_t SpodesMeter::apparentEnergyRaw() const { return static_cast<uint32_t>(apparent_ / kApparentUnit); }

void SpodesMeter::resetDemand() {
  for (auto& row : demand_) {
    for (auto& d : row) d = Demand{};
  }
}

uint32_t SpodesMeter::capturePeriod(SpodesProfile which) const {
  switch (which) {
    case SpodesProfile::kLoad:
      return loadPeriod_;
    case SpodesProfile::kLoad1:
      return load1Period_;
    case SpodesProfile::kLoad2:
      return load2Period_;
    case SpodesProfile::kDay:
      return kDay;
    default:
      return 0;
  }
}

bool SpodesMeter::setCapturePeriod(SpodesProfile which, uint32_t seconds) {
  // The period must be at least a minute and divide a day, so captures stay aligned to midnight.
  // 1800 is accepted; 18000 is refused because 86400 / 18000 is 4.8. The daily and other profiles
  // cannot be changed.
  if (seconds < 60 || kDay % seconds != 0) return false;
  ProfileGeneric* p = profile(which);
  switch (which) {
    case SpodesProfile::kLoad:
      loadPeriod_ = seconds;
      break;
    case SpodesProfile::kLoad1:
      load1Period_ = seconds;
      break;
    case SpodesProfile::kLoad2:
      load2Period_ = seconds;
      break;
    default:
      return false;
  }
  if (p != nullptr) p->capturePeriod = seconds;
  return true;
}

bool SpodesMeter::setBillingDay(uint8_t day) {
  // Days 29 to 31 are allowed; atInstant clamps them to the month's last day.
  if (day < 1 || day > 31) return false;
  billingDay_ = day;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tariff calendar

const SpodesMeter::DayProfile* SpodesMeter::dayProfileFor(int64_t dayStart) const {
  DateTimeFields date;
  secondsToCivil(dayStart, date);
  int dayId = -1;
  // Special days take precedence over seasons. 0xFF in the month or day, or 0xFFFF as the year,
  // matches any value, and the first match in table order wins.
  for (size_t i = 0; i < specialCount_ && dayId < 0; ++i) {
    const uint8_t* d = special_[i].date;
    const uint16_t year = static_cast<uint16_t>((d[0] << 8) | d[1]);
    if ((year == 0xFFFF || year == date.year) && (d[2] == 0xFF || d[2] == date.month) &&
        (d[3] == 0xFF || d[3] == date.day)) {
      dayId = special_[i].dayId;
    }
  }
  const Calendar& c = active_;
  if (dayId < 0) {
    // The season with the latest start on or before the date (the latest of all before the first).
    const Season* season = nullptr;
    const Season* latest = nullptr;
    int seasonKey = -1, latestKey = -1;
    // Month and day packed as month × 32 + day, so later dates get larger keys. 15 March gives
    // 111; season starts of 1 January (33), 1 April (129) and 1 October (321) select the January
    // season.
    const int today = date.month * 32 + date.day;
    for (int i = 0; i < c.seasonCount; ++i) {
      const Season& s = c.seasons[i];
      const int key = (s.start[2] == 0xFF ? 1 : s.start[2]) * 32 + (s.start[3] == 0xFF ? 1 : s.start[3]);
      if (key <= today && key > seasonKey) season = &s, seasonKey = key;
      if (key > latestKey) latest = &s, latestKey = key;
    }
    // A date before every season start belongs to the season that started last, carried over from
    // the previous year.
    if (season == nullptr) season = latest;
    if (season == nullptr) return nullptr;
    for (int i = 0; i < c.weekCount && dayId < 0; ++i) {
      const WeekProfile& w = c.weeks[i];
      if (w.nameLength == season->weekLength && std::memcmp(w.name, season->week, w.nameLength) == 0) {
        // dayOfWeek is 1-based, matching the seven entries of a week profile.
        dayId = w.days[date.dayOfWeek - 1];
      }
    }
  }
  for (int i = 0; i < c.dayCount; ++i) {
    if (c.days[i].id == dayId) return &c.days[i];
  }
  return nullptr;
}

namespace {
int64_t actionSecond(const SpodesMeter::DayAction& a) {
  // Fields out of range, such as 0xFF wildcards, count as 0.
  return (a.start[0] <= 23 ? a.start[0] : 0) * 3600 + (a.start[1] <= 59 ? a.start[1] : 0) * 60 +
         (a.start[2] <= 59 ? a.start[2] : 0);
}
bool switchesTariff(const SpodesMeter::DayAction& a) { return a.script == kTariffScripts && a.selector >= 1; }
}  // namespace

void SpodesMeter::planDay(int64_t dayStart) {
  plannedDay_ = dayStart;
  switchCount_ = 0;
  const DayProfile* p = dayProfileFor(dayStart);
  if (p == nullptr) return;
  for (int i = 0; i < p->count; ++i) {
    if (!switchesTariff(p->actions[i])) continue;
    const int64_t at = dayStart + actionSecond(p->actions[i]);
    int j = switchCount_++;
    // Insertion sort keeps switchAt_ ascending; walkTo and atInstant depend on that order to find
    // the next switch. A selector above 255 is clamped to 255.
    for (; j > 0 && switchAt_[j - 1] > at; --j) {
      switchAt_[j] = switchAt_[j - 1];
      switchTariff_[j] = switchTariff_[j - 1];
    }
    switchAt_[j] = at;
    switchTariff_[j] = static_cast<uint8_t>(std::min<uint16_t>(p->actions[i].selector, 255));
  }
}

uint8_t SpodesMeter::tariffAt(int64_t local) const {
  const int64_t dayStart = floorDiv(local, kDay) * kDay;
  // Takes the latest switch at or before local, first on this day and then on the previous one. At
  // 03:00 on a day whose first switch is at 07:00, yesterday's last switch decides. If neither day
  // has a switch, the current tariff stands.
  for (int64_t day = dayStart, back = 0; back < 2; day -= kDay, ++back) {
    const DayProfile* p = dayProfileFor(day);
    if (p == nullptr) continue;
    int64_t best = -1;
    uint8_t tariff = 0;
    for (int i = 0; i < p->count; ++i) {
      if (!switchesTariff(p->actions[i])) continue;
      const int64_t at = day + actionSecond(p->actions[i]);
      if (at <= local && at > best) best = at, tariff = static_cast<uint8_t>(std::min<uint16_t>(p->actions[i].selector, 255));
    }
    if (best >= 0) return tariff;
  }
  return tariff_;
}

void SpodesMeter::calendarChanged() {
  // Re-plans the day at the accounting point, so switches of the new calendar apply from now on.
  planDay(floorDiv(accounted_, kDay) * kDay);
  tariff_ = tariffAt(accounted_);
}

bool SpodesMeter::activatePassive(int64_t at) {
  const Calendar& p = passive_;
  auto hasWeek = [&](const uint8_t* name, uint8_t length) {
    for (int i = 0; i < p.weekCount; ++i) {
      if (p.weeks[i].nameLength == length && std::memcmp(p.weeks[i].name, name, length) == 0) return true;
    }
    return false;
  };
  auto hasDay = [&](uint8_t id) {
    for (int i = 0; i < p.dayCount; ++i) {
      if (p.days[i].id == id) return true;
    }
    return false;
  };
  // Refuses the copy unless every season names an existing week and every week names existing day
  // profiles; on refusal the active calendar is unchanged.
  for (int i = 0; i < p.seasonCount; ++i) {
    if (!hasWeek(p.seasons[i].week, p.seasons[i].weekLength)) return false;
  }
  for (int i = 0; i < p.weekCount; ++i) {
    for (uint8_t id : p.weeks[i].days) {
      if (!hasDay(id)) return false;
    }
  }
  active_ = passive_;
  activationPending_ = false;
  addEvent(4, at, spodes_event::kCalendarActivated);
  calendarChanged();
  return true;
}

void SpodesMeter::setActivationTime(const uint8_t time[12]) {
  std::memcpy(activationTime_, time, 12);
  DateTimeFields f = getDateTime(time);
  // Activation is pending only when every field of the time is concrete; a wildcard year or an
  // out-of-range field disables it.
  activationPending_ = f.year != 0xFFFF && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 &&
                       f.hour <= 23 && f.minute <= 59 && f.second <= 59;
  if (!activationPending_) return;
  activationAt_ = civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
  // A time already passed activates at once, at the accounting point; if validation fails, nothing
  // stays pending.
  if (activationAt_ <= accounted_ && !activatePassive(accounted_)) activationPending_ = false;
}

// ---------------------------------------------------------------------------------------------
// Accounting

void SpodesMeter::timeChanged(int64_t oldLocal, int64_t newLocal, bool shifted) {
  addTimeCorrection(newLocal, oldLocal, shifted);
  // Limiter timers restart, and the span between the old and new time gets no energy.
  for (LimiterState& l : limiters_) l.overSince = l.underSince = -1;  // their timers start again
  accounted_ = newLocal;
  // The load-2 averages restart, so they never cover the jump.
  load2From_ = newLocal;
  std::fill(std::begin(load2Sum_), std::end(load2Sum_), 0);
  planDay(floorDiv(newLocal, kDay) * kDay);
  tariff_ = tariffAt(newLocal);
}

void SpodesMeter::walkTo(int64_t target, int64_t nowMs) {
  // Limiters are evaluated only while serving a request with a real wall time; the history walk
  // skips them.
  const bool live = server_ != nullptr && nowMs >= 0;
  if (target <= accounted_) {
    if (live) evaluateLimiters(target, nowMs);
    return;
  }
  if (target - accounted_ > kLongestWalk) accounted_ = target - kLongestWalk;
  while (accounted_ < target) {
    const int64_t t = accounted_;
    if (plannedDay_ != floorDiv(t, kDay) * kDay) planDay(floorDiv(t, kDay) * kDay);
    // Each step ends at the next quarter hour, capture, midnight, tariff switch, activation or
    // limiter event. Within a step both the load and the tariff are therefore constant, which lets
    // accrue use one sample.
    int64_t next = std::min(target, nextMultiple(t, 900));
    // Maps local second t back to wall milliseconds, taking target as nowMs.
    if (live) next = std::min(next, evaluateLimiters(t, nowMs - (target - t) * 1000));
    for (uint32_t period : {loadPeriod_, load1Period_, load2Period_}) {
      if (period != 0) next = std::min(next, nextMultiple(t, period));
    }
    next = std::min(next, nextMultiple(t, kDay));
    // switchAt_ is sorted, so the first switch after t is the earliest one.
    for (int i = 0; i < switchCount_; ++i) {
      if (switchAt_[i] > t) {
        next = std::min(next, switchAt_[i]);
        break;
      }
    }
    if (activationPending_ && activationAt_ > t) next = std::min(next, activationAt_);
    accrue(t, next);
    accounted_ = next;
    // Captures and switches at next happen after the energy up to next is added, so rows include
    // the final second of their period.
    atInstant(next, target);
  }
  if (live) evaluateLimiters(target, nowMs);
}

// Uses the load at from for the whole interval, which holds because walkTo never crosses a
// quarter-hour boundary.
void SpodesMeter::accrue(int64_t from, int64_t to) {
  const uint64_t dt = static_cast<uint64_t>(to - from);
  const Load l = loadAt(from);
  auto add = [&](int quantity, uint64_t amount) {
    energy_[quantity][0] += amount;
    if (tariff_ >= 1 && tariff_ <= kTariffs) energy_[quantity][tariff_] += amount;
  };
  const int64_t p = l.pTotal, q = l.qTotal;
  if (p >= 0) {
    add(kActiveImport, static_cast<uint64_t>(p) * dt);
  } else {
    add(kActiveExport, static_cast<uint64_t>(-p) * dt);
  }
  if (q >= 0) {
    add(kReactiveImport, static_cast<uint64_t>(q) * dt);
  } else {
    add(kReactiveExport, static_cast<uint64_t>(-q) * dt);
  }
  // Quadrants are numbered by the signs of P and Q: P≥0,Q≥0 is 0; P<0,Q≥0 is 1; P<0,Q<0 is 2;
  // P≥0,Q<0 is 3.
  const int quadrant = p >= 0 ? (q >= 0 ? 0 : 3) : (q >= 0 ? 1 : 2);
  quadrant_[quadrant] += static_cast<uint64_t>(q >= 0 ? q : -q) * dt;
  apparent_ += static_cast<uint64_t>(std::llround(std::sqrt(double(p) * p + double(q) * q))) * dt;
  // Load 2 columns: voltages and currents integrated over its period.
  const Instant v = instant(from);
  if (options_.threePhase) {
    for (int k = 0; k < 3; ++k) load2Sum_[k] += uint64_t{v.u[k]} * dt;
    load2Sum_[3] += uint64_t{v.neutral} * dt;
  } else {
    load2Sum_[0] += uint64_t{v.u[0]} * dt;
    load2Sum_[1] += uint64_t{v.i[0]} * dt;
    load2Sum_[2] += uint64_t{v.neutral} * dt;
  }
}

void SpodesMeter::atInstant(int64_t t, int64_t target) {
  if (t % 1800 == 0) closeDemandPeriod(t);
  // Rows are written only for instants within rows × period of the target, so the history walk
  // produces just the rows the profile keeps. Baselines still move, so kept rows show correct
  // increments.
  auto keep = [&](uint32_t period, uint32_t rows) { return t > target - int64_t{period} * rows; };
  if (loadPeriod_ != 0 && t % loadPeriod_ == 0) {
    // Unsigned 32-bit subtraction, so an increment stays right across a register wrap.
    for (int q = 0; q < 4; ++q) lastIncrement_[q] = energyRaw(static_cast<Quantity>(q), 0) - static_cast<uint32_t>(loadBase_[q]);
    if (keep(loadPeriod_, options_.loadRows)) captureLoad(SpodesProfile::kLoad, t, loadBase_);
    for (int q = 0; q < 4; ++q) loadBase_[q] = energyRaw(static_cast<Quantity>(q), 0);
  }
  if (load1Period_ != 0 && t % load1Period_ == 0) {
    if (keep(load1Period_, options_.load1Rows)) captureLoad(SpodesProfile::kLoad1, t, load1Base_);
    for (int q = 0; q < 4; ++q) load1Base_[q] = energyRaw(static_cast<Quantity>(q), 0);
  }
  if (load2Period_ != 0 && t % load2Period_ == 0) captureLoad2(t, keep(load2Period_, options_.load2Rows));
  if (t % kDay == 0) {
    captureEnergies(profile(SpodesProfile::kDay), t);
    DateTimeFields date;
    secondsToCivil(t, date);
    // A billing day past the month's end falls on its last day: day 31 in February 2025 captures
    // on the 28th. Demand maxima restart after the monthly row.
    if (date.day == std::min<int>(billingDay_, daysInMonth(date.year, date.month))) {
      captureEnergies(profile(SpodesProfile::kMonth), t);
      resetDemand();
    }
    planDay(t);
    if (building_) historyEvents(t - kDay);
  }
  // Tariff switches are applied after the captures at t, so rows stamped at a switch still belong
  // to the tariff that was running.
  for (int i = 0; i < switchCount_; ++i) {
    if (switchAt_[i] == t) tariff_ = switchTariff_[i];
  }
  if (activationPending_ && t >= activationAt_ && !activatePassive(t)) activationPending_ = false;
  // Changes only after closeDemandPeriod at this same instant, so each half hour's maximum is
  // booked to the tariff that was running during it.
  if (t % 1800 == 0) demandTariff_ = tariff_;
}

void SpodesMeter::captureLoad(SpodesProfile which, int64_t t, const uint64_t (&baseline)[4]) {
  ProfileGeneric* p = profile(which);
  if (p == nullptr) return;
  uint8_t row[64];
  Writer w(row, sizeof(row));
  uint8_t time[12];
  dateTimeFromSeconds(time, t, clock_->timeZone, 0x00);
  w.structure(5);
  w.octetString(time, 12);
  for (int q = 0; q < 4; ++q) w.doubleLongUnsigned(energyRaw(static_cast<Quantity>(q), 0) - static_cast<uint32_t>(baseline[q]));
  p->appendRow(row, w.size());
}

void SpodesMeter::captureLoad2(int64_t t, bool keepRow) {
  const int64_t elapsed = t - load2From_;
  if (elapsed > 0) {
    // Averages are time-weighted over the elapsed seconds and are kept even when no row is
    // written. When elapsed is 0 the previous averages remain.
    for (int k = 0; k < 4; ++k) load2Average_[k] = static_cast<uint32_t>(load2Sum_[k] / static_cast<uint64_t>(elapsed));
  }
  std::fill(std::begin(load2Sum_), std::end(load2Sum_), 0);
  load2From_ = t;
  ProfileGeneric* p = profile(SpodesProfile::kLoad2);
  if (p == nullptr || !keepRow || elapsed <= 0) return;
  uint8_t row[64];
  Writer w(row, sizeof(row));
  uint8_t time[12];
  dateTimeFromSeconds(time, t, clock_->timeZone, 0x00);
  if (options_.threePhase) {
    w.structure(5);
    w.octetString(time, 12);
    for (int k = 0; k < 3; ++k) w.longUnsigned(static_cast<uint16_t>(load2Average_[k]));
    w.doubleLongUnsigned(load2Average_[3]);
  } else {
    w.structure(4);
    w.octetString(time, 12);
    w.longUnsigned(static_cast<uint16_t>(load2Average_[0]));
    w.doubleLongUnsigned(load2Average_[1]);
    w.doubleLongUnsigned(load2Average_[2]);
  }
  p->appendRow(row, w.size());
}

void SpodesMeter::captureEnergies(ProfileGeneric* p, int64_t t) {
  if (p == nullptr) return;
  uint8_t row[160];
  Writer w(row, sizeof(row));
  uint8_t time[12];
  dateTimeFromSeconds(time, t, clock_->timeZone, 0x00);
  // The timestamp, then for each of the four quantities its total followed by each tariff.
  w.structure(1 + 4 * (kTariffs + 1));
  w.octetString(time, 12);
  for (int q = 0; q < 4; ++q) {
    for (int tariff = 0; tariff <= kTariffs; ++tariff) w.doubleLongUnsigned(energyRaw(static_cast<Quantity>(q), tariff));
  }
  p->appendRow(row, w.size());
}

void SpodesMeter::closeDemandPeriod(int64_t t) {
  for (int q = 0; q < 4; ++q) {
    const uint64_t now = energy_[q][0];
    // Watts averaged over the half hour: 900,000 W·s gives 500 W.
    const uint32_t average = static_cast<uint32_t>((now - demandBase_[q]) / 1800);
    demandBase_[q] = now;
    // Booked both to the total and to the period's tariff. A maximum of zero is never recorded,
    // and a tie keeps the earlier time.
    for (int tariff : {0, int{demandTariff_}}) {
      if (tariff > kTariffs) continue;
      Demand& d = demand_[q][tariff];
      if (average > 0 && average > d.value) d.value = average, d.at = t;
    }
  }
}

}  // namespace kel::sim::dlms
