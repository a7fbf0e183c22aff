/*
 * Turns the line-based tariff schedule text into a Kel_EnergyShared_ScheduleParams and writes one
 * back as text. parseScheduleText reads the text one line at a time, cuts off '#' comments, splits
 * each line on whitespace and acts on the first word, appending to the flat arrays of seasons,
 * weeks, switch points and special days and raising their counts. While it reads, it notes which
 * week and day ids are defined and which line each season, week and special day came from. After
 * the last line it checks every reference against those notes. formatScheduleText writes the same
 * four statements grouped by kind, and collects all switch points of one day profile onto a single
 * line.
 */
#include "schedule_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace kel::tools {

namespace {

// Upper bound for the tariff of a switch point; the lower bound 1 comes from parseNumber's min, so
// tariff 0 is rejected.
constexpr unsigned kMaxTariff = 4;          // the meter counts four tariffs
// Checked for each day line on its own; the total over all day profiles is limited separately by
// KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX.
constexpr unsigned kMaxPointsPerDay = 16;   // switch points the meter keeps for one day type

// Accepts only one to three decimal digits, so signs, spaces and values that overflow never reach
// atoi. value is written even when it is out of range, and false is then returned. Examples with
// min 1 and max 12: "07" gives 7 and true, "13" gives false, "1000" fails on its length and "-1"
// fails on the digit check.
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
  // Indexed by month minus one. February has 29 because no year is known here. The || chain
  // short-circuits, so kDaysIn[m - 1] is read only after m has passed the 1-to-12 check.
  static const unsigned kDaysIn[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned m = 0, d = 0;
  // Both parts need two digits: "2-03" fails on its size. "02-30" passes the 1-to-31 day check but
  // fails because 30 > kDaysIn[1] = 29.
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
  // Needs exactly HH:MM with leading zeros, so "7:30" and "24:00" are both rejected.
  if (text.size() != 5 || text[2] != ':' || !parseNumber(text.substr(0, 2), 0, 23, h) ||
      !parseNumber(text.substr(3, 2), 0, 59, m)) {
    return false;
  }
  hour = static_cast<uint8_t>(h);
  minute = static_cast<uint8_t>(m);
  return true;
}

}  // namespace

bool parseScheduleText(const std::string& text, Kel_EnergyShared_ScheduleParams& schedule, std::string& message,
                       unsigned& errorLine) {
  // Clearing sets every count to zero and leaves unused slots zero, so the arrays are filled from
  // index 0 onward.
  std::memset(&schedule, 0, sizeof schedule);
  errorLine = 0;
  // Indexed directly by id. Ids are limited to 1..255, so 256 entries cover every one, and slot 0
  // stays unused.
  bool weekDefined[256] = {};
  bool dayDefined[256] = {};
  // The line of each season, week and special day, to point at a reference that is not defined.
  unsigned seasonLine[KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX] = {};
  unsigned weekLine[KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX] = {};
  unsigned specialLine[KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX] = {};
  std::istringstream in(text);
  std::string line;
  unsigned lineNumber = 0;
  // Records the current 1-based line number, which counts blank and comment-only lines too, so the
  // number matches the line in the file.
  auto fail = [&](const std::string& why) {
    message = why;
    errorLine = lineNumber;
    return false;
  };

  while (std::getline(in, line)) {
    ++lineNumber;
    // Everything from the first '#' on is dropped, including a comment after a statement.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Blank and comment-only lines are skipped, but they have already been counted.
    if (w.empty()) continue;

    unsigned id = 0;
    if (w[0] == "season") {
      Kel_EnergyShared_ScheduleSeason s{};
      if (w.size() != 3) return fail("season takes MM-DD and a week number");
      if (!parseDate(w[1], s.Month, s.Day)) return fail("\"" + w[1] + "\" is not a date MM-DD");
      if (!parseNumber(w[2], 1, 255, id)) return fail("\"" + w[2] + "\" is not a week number 1 to 255");
      s.WeekId = static_cast<uint8_t>(id);
      // Two seasons may not start on the same date, but many seasons may name the same week. The
      // duplicate check runs before the capacity check.
      for (uint8_t i = 0; i < schedule.SeasonsCount; ++i) {
        if (schedule.Seasons[i].Month == s.Month && schedule.Seasons[i].Day == s.Day) {
          return fail("a season already starts on " + w[1]);
        }
      }
      if (schedule.SeasonsCount >= KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX) return fail("too many seasons");
      // seasonLine is indexed by the slot the season is about to take, so it is written before the
      // count is raised.
      seasonLine[schedule.SeasonsCount] = lineNumber;
      schedule.Seasons[schedule.SeasonsCount++] = s;
    } else if (w[0] == "week") {
      Kel_EnergyShared_ScheduleWeek wk{};
      // Nine words: the keyword, the week id and seven day ids.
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
      weekLine[schedule.WeeksCount] = lineNumber;
      schedule.Weeks[schedule.WeeksCount++] = wk;
    } else if (w[0] == "day") {
      // Needs the keyword, the id and at least one HH:MM TARIFF pair, so the word count must be
      // even and at least 4. "day 1 00:00 1 07:00 2" has 6 words, which gives (6 - 2) / 2 = 2
      // switch points.
      if (w.size() < 4 || w.size() % 2 != 0) return fail("day takes its number and pairs of HH:MM and tariff");
      if (!parseNumber(w[1], 1, 255, id)) return fail("\"" + w[1] + "\" is not a day profile 1 to 255");
      if (dayDefined[id]) return fail("day " + w[1] + " is defined twice");
      dayDefined[id] = true;
      const size_t points = (w.size() - 2) / 2;
      if (points > kMaxPointsPerDay) return fail("more than 16 switch points in one day");
      // previous starts at -1 so that 00:00 (minute 0) is accepted as a first point. The times
      // must rise strictly, so the same time given twice is rejected. Example: 07:30 becomes 7 *
      // 60 + 30 = 450.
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
        // The points of every day profile go into the one shared Days array, each one tagged with
        // its DayId, so each profile's points sit next to each other in line order.
        if (schedule.DaysCount >= KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX) return fail("too many switch points");
        schedule.Days[schedule.DaysCount++] = sp;
      }
    } else if (w[0] == "special") {
      Kel_EnergyShared_ScheduleSpecialDay sd{};
      if (w.size() != 3) return fail("special takes MM-DD and a day profile");
      if (!parseDate(w[1], sd.Month, sd.Day)) return fail("\"" + w[1] + "\" is not a date MM-DD");
      if (!parseNumber(w[2], 1, 255, id)) return fail("\"" + w[2] + "\" is not a day profile 1 to 255");
      sd.DayId = static_cast<uint8_t>(id);
      // A date may be special only once; several special days may share one day profile.
      for (uint8_t i = 0; i < schedule.SpecialDaysCount; ++i) {
        if (schedule.SpecialDays[i].Month == sd.Month && schedule.SpecialDays[i].Day == sd.Day) {
          return fail("special day " + w[1] + " is given twice");
        }
      }
      if (schedule.SpecialDaysCount >= KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return fail("too many special days");
      specialLine[schedule.SpecialDaysCount] = lineNumber;
      schedule.SpecialDays[schedule.SpecialDaysCount++] = sd;
    } else {
      // Keywords are compared case-sensitively.
      return fail("unknown statement \"" + w[0] + "\" (season, week, day or special)");
    }
  }

  // Cross references, reported at the line that names what is missing.
  auto missing = [&](const std::string& what, unsigned at) {
    message = what;
    errorLine = at;
    return false;
  };
  if (schedule.SeasonsCount == 0 || schedule.WeeksCount == 0 || schedule.DaysCount == 0) {
    return missing("a schedule needs at least one season, one week and one day", 0);
  }
  // References are checked in this order: seasons to weeks, then weeks to days, then special days
  // to days. Only the first one that is missing is reported.
  for (uint8_t i = 0; i < schedule.SeasonsCount; ++i) {
    if (!weekDefined[schedule.Seasons[i].WeekId]) {
      return missing("week " + std::to_string(schedule.Seasons[i].WeekId) + " is named by a season but not defined",
                     seasonLine[i]);
    }
  }
  for (uint8_t i = 0; i < schedule.WeeksCount; ++i) {
    // All seven weekday ids are checked, so a day profile named only for Sunday still has to be
    // defined.
    for (uint8_t d : schedule.Weeks[i].DayIds) {
      if (!dayDefined[d]) return missing("day " + std::to_string(d) + " is named by a week but not defined", weekLine[i]);
    }
  }
  for (uint8_t i = 0; i < schedule.SpecialDaysCount; ++i) {
    if (!dayDefined[schedule.SpecialDays[i].DayId]) {
      return missing("day " + std::to_string(schedule.SpecialDays[i].DayId) +
                         " is named by a special day but not defined",
                     specialLine[i]);
    }
  }
  return true;
}

namespace {

// value % 100 keeps at most two digits, and %02u pads single digits with a zero, so 7 gives "07".
std::string twoDigits(unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", value % 100u);
  return buf;
}

}  // namespace

// Each header line becomes a "# " comment. Each section follows a blank line and a comment line
// that shows its syntax, and the parser skips both kinds. Every loop stops at the smaller of the
// count and the array size, so a count larger than the array never reads past its end.
std::string formatScheduleText(const Kel_EnergyShared_ScheduleParams& s, const std::string& header) {
  std::string out;
  std::istringstream lines(header);
  for (std::string line; std::getline(lines, line);) out += "# " + line + "\n";
  out += "\n# season MM-DD WEEK: from this date on, week profile WEEK is used\n";
  for (uint8_t i = 0; i < s.SeasonsCount && i < KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX; ++i) {
    out += "season " + twoDigits(s.Seasons[i].Month) + "-" + twoDigits(s.Seasons[i].Day) + " " +
           std::to_string(s.Seasons[i].WeekId) + "\n";
  }
  out += "\n# week WEEK MO TU WE TH FR SA SU: the day profile of each weekday\n";
  for (uint8_t i = 0; i < s.WeeksCount && i < KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX; ++i) {
    out += "week " + std::to_string(s.Weeks[i].WeekId);
    for (uint8_t d : s.Weeks[i].DayIds) out += " " + std::to_string(d);
    out += "\n";
  }
  out += "\n# day DAY HH:MM TARIFF ...: from each time on, that tariff\n";
  // Switch points of one day profile go on one line, in the order the schedule keeps them.
  bool written[256] = {};
  for (uint8_t i = 0; i < s.DaysCount && i < KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX; ++i) {
    const uint8_t id = s.Days[i].DayId;
    if (written[id]) continue;
    written[id] = true;
    out += "day " + std::to_string(id);
    for (uint8_t k = i; k < s.DaysCount && k < KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX; ++k) {
      if (s.Days[k].DayId != id) continue;
      out += " " + twoDigits(s.Days[k].Hour) + ":" + twoDigits(s.Days[k].Minute) + " " +
             std::to_string(s.Days[k].ScheduleValue);
    }
    out += "\n";
  }
  // Only the special section gets its comment line on condition; the other three sections get
  // theirs even when they are empty.
  if (s.SpecialDaysCount > 0) out += "\n# special MM-DD DAY: this date uses day profile DAY\n";
  for (uint8_t i = 0; i < s.SpecialDaysCount && i < KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX; ++i) {
    out += "special " + twoDigits(s.SpecialDays[i].Month) + "-" + twoDigits(s.SpecialDays[i].Day) + " " +
           std::to_string(s.SpecialDays[i].DayId) + "\n";
  }
  return out;
}

}  // namespace kel::tools
