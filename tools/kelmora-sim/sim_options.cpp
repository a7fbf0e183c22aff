/*
 * Counts the line options as they arrive and refuses the second one, and checks a kelmora date
 * string against its format and the calendar before handing out its six fields.
 */
#include "sim_options.h"

#include <cstdio>
#include <cstring>

namespace kel::tools::sim_options {

bool LineChoice::choose(LineKind chosen, uint16_t chosenPort, const char* option) {
  // Any earlier choice is a conflict, even of the same kind: "--tcp 1 --tcp 2" fails at the
  // second, and `given` stays at one.
  if (given > 0) {
    conflict = std::string("give only one of --pty, --tcp and --udp (") + option + " came after another)";
    return false;
  }
  ++given;
  kind = chosen;
  port = chosenPort;
  return true;
}

bool parseClock(const char* text, unsigned& year, unsigned& month, unsigned& day, unsigned& hour, unsigned& minute,
                unsigned& second) {
  if (text == nullptr) return false;
  char sep = 0;
  int used = 0;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The first %n marks the end of the minutes and the second moves it only when ":SS" follows. So
  // "2024-01-01 12:30:" gives six fields with `used` before the colon and fails the length test.
  const int got = std::sscanf(text, "%4u-%2u-%2u%c%2u:%2u%n:%2u%n", &y, &mo, &d, &sep, &h, &mi, &used, &s, &used);
  if ((got != 6 && got != 7) || static_cast<size_t>(used) != std::strlen(text) || (sep != ' ' && sep != 'T')) {
    return false;
  }
  if (got == 6) s = 0;
  // February allows 29 here; the leap test below refuses the 29th in other years.
  static const unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = y % 4 == 0;  // 2000 to 2099: every fourth year, 2000 included
  if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || s > 59) {
    return false;
  }
  year = y, month = mo, day = d, hour = h, minute = mi, second = s;
  return true;
}

}  // namespace kel::tools::sim_options
