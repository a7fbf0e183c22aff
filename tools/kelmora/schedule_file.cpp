#include "schedule_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace kel::tools {

namespace {

constexpr unsigned kMaxTariff = 4;          // the meter counts four tariffs
constexpr unsigned kMaxPointsPerDay = 16;   // switch points the meter keeps for one day type

bool parseNumber(const std::string& text, unsigned min, unsigned max, unsigned& value) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = static_cast<unsigned>(std::atoi(text.c_str()));
  return value >= min && value <= max;
}

// "MM-DD" with a day that exists in that month (29 February allowed).
bool parseDate(const std::string& text, uint8_t& month, uint8_t& day) {
  static const unsigned kDaysIn[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned m = 0, d = 0;
  if (text.size() != 5 || text[2] != '-' || !parseNumber(text.substr(0, 2), 1, 12, m) ||
      !parseNumber(text.substr(3, 2), 1, 31, d) || d > kDaysIn[m - 1]) {
    return false;
  }
  month = static_cast<uint8_t>(m);
  day = static_cast<uint8_t>(d);
  return true;
}

bool parseClock(const std::string& text, uint8_t& hour, uint8_t& minute) {
  unsigned h = 0, m = 0;
  if (text.size() != 5 || text[2] != ':' || !parseNumber(text.substr(0, 2), 0, 23, h) ||
      !parseNumber(text.substr(3, 2), 0, 59, m)) {
    return false;
  }
  hour = static_cast<uint8_t>(h);
  minute = static_cast<uint8_t>(m);
  return true;
}

}  // namespace

bool parseScheduleText(const std::string& text, Kel_EnergyShared_ScheduleParams& schedule, std::string& message) {
  std::memset(&schedule, 0, sizeof schedule);
  bool weekDefined[256] = {};
  bool dayDefined[256] = {};
  std::istringstream in(text);
  std::string line;
  unsigned lineNumber = 0;
  auto fail = [&](const std::string& why) {
    message = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };

  while (std::getline(in, line)) {
    ++lineNumber;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;

    unsigned id = 0;
    if (w[0] == "season") {
      Kel_EnergyShared_ScheduleSeason s{};
      if (w.size() != 3) return fail("season takes MM-DD and a week number");
      if (!parseDate(w[1], s.Month, s.Day)) return fail("\"" + w[1] + "\" is not a date MM-DD");
      if (!parseNumber(w[2], 1, 255, id)) return fail("\"" + w[2] + "\" is not a week number 1 to 255");
      s.WeekId = static_cast<uint8_t>(id);
      for (uint8_t i = 0; i < schedule.SeasonsCount; ++i) {
        if (schedule.Seasons[i].Month == s.Month && schedule.Seasons[i].Day == s.Day) {
          return fail("a season already starts on " + w[1]);
        }
      }
      if (schedule.SeasonsCount >= KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX) return fail("too many seasons");
      schedule.Seasons[schedule.SeasonsCount++] = s;
    } else if (w[0] == "week") {
      Kel_EnergyShared_ScheduleWeek wk{};
      if (w.size() != 9) return fail("week takes its number and seven day profiles (Monday to Sunday)");
      if (!parseNumber(w[1], 1, 255, id)) return fail("\"" + w[1] + "\" is not a week number 1 to 255");
      if (weekDefined[id]) return fail("week " + w[1] + " is defined twice");
      weekDefined[id] = true;
      wk.WeekId = static_cast<uint8_t>(id);
      for (int d = 0; d < 7; ++d) {
        unsigned dayId = 0;
        if (!parseNumber(w[2 + d], 1, 255, dayId)) return fail("\"" + w[2 + d] + "\" is not a day profile 1 to 255");
        wk.DayIds[d] = static_cast<uint8_t>(dayId);
      }
      if (schedule.WeeksCount >= KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX) return fail("too many weeks");
      schedule.Weeks[schedule.WeeksCount++] = wk;
    } else if (w[0] == "day") {
      if (w.size() < 4 || w.size() % 2 != 0) return fail("day takes its number and pairs of HH:MM and tariff");
      if (!parseNumber(w[1], 1, 255, id)) return fail("\"" + w[1] + "\" is not a day profile 1 to 255");
      if (dayDefined[id]) return fail("day " + w[1] + " is defined twice");
      dayDefined[id] = true;
      const size_t points = (w.size() - 2) / 2;
      if (points > kMaxPointsPerDay) return fail("more than 16 switch points in one day");
      int previous = -1;
      for (size_t p = 0; p < points; ++p) {
        Kel_EnergyShared_ScheduleDay sp{};
        sp.DayId = static_cast<uint8_t>(id);
        unsigned tariff = 0;
        if (!parseClock(w[2 + 2 * p], sp.Hour, sp.Minute)) return fail("\"" + w[2 + 2 * p] + "\" is not a time HH:MM");
        if (!parseNumber(w[3 + 2 * p], 1, kMaxTariff, tariff)) {
          return fail("\"" + w[3 + 2 * p] + "\" is not a tariff 1 to 4");
        }
        const int at = sp.Hour * 60 + sp.Minute;
        if (at <= previous) return fail("switch points must be in increasing time order");
        previous = at;
        sp.ScheduleValue = static_cast<uint8_t>(tariff);
        if (schedule.DaysCount >= KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX) return fail("too many switch points");
        schedule.Days[schedule.DaysCount++] = sp;
      }
    } else if (w[0] == "special") {
      Kel_EnergyShared_ScheduleSpecialDay sd{};
      if (w.size() != 3) return fail("special takes MM-DD and a day profile");
      if (!parseDate(w[1], sd.Month, sd.Day)) return fail("\"" + w[1] + "\" is not a date MM-DD");
      if (!parseNumber(w[2], 1, 255, id)) return fail("\"" + w[2] + "\" is not a day profile 1 to 255");
      sd.DayId = static_cast<uint8_t>(id);
      for (uint8_t i = 0; i < schedule.SpecialDaysCount; ++i) {
        if (schedule.SpecialDays[i].Month == sd.Month && schedule.SpecialDays[i].Day == sd.Day) {
          return fail("special day " + w[1] + " is given twice");
        }
      }
      if (schedule.SpecialDaysCount >= KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return fail("too many special days");
      schedule.SpecialDays[schedule.SpecialDaysCount++] = sd;
    } else {
      return fail("unknown statement \"" + w[0] + "\" (season, week, day or special)");
    }
  }

  // Cross references, reported with the line of the whole file.
  lineNumber = 0;
  auto missing = [&](const std::string& what) {
    message = what;
    return false;
  };
  if (schedule.SeasonsCount == 0 || schedule.WeeksCount == 0 || schedule.DaysCount == 0) {
    return missing("a schedule needs at least one season, one week and one day");
  }
  for (uint8_t i = 0; i < schedule.SeasonsCount; ++i) {
    if (!weekDefined[schedule.Seasons[i].WeekId]) {
      return missing("week " + std::to_string(schedule.Seasons[i].WeekId) + " is named by a season but not defined");
    }
  }
  for (uint8_t i = 0; i < schedule.WeeksCount; ++i) {
    for (uint8_t d : schedule.Weeks[i].DayIds) {
      if (!dayDefined[d]) return missing("day " + std::to_string(d) + " is named by a week but not defined");
    }
  }
  for (uint8_t i = 0; i < schedule.SpecialDaysCount; ++i) {
    if (!dayDefined[schedule.SpecialDays[i].DayId]) {
      return missing("day " + std::to_string(schedule.SpecialDays[i].DayId) +
                     " is named by a special day but not defined");
    }
  }
  return true;
}

}  // namespace kel::tools
