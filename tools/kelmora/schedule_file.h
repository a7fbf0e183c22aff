// The text form of a tariff schedule that tariff-write reads: one statement a line, '#' comments.
//
//   season MM-DD WEEK               from this date on, week profile WEEK is used
//   week WEEK MO TU WE TH FR SA SU  the day profile of each weekday
//   day DAY HH:MM TARIFF ...        switch points of a day profile
//   special MM-DD DAY               this date uses day profile DAY
//
// Parsing and formatting are pure. Parsing checks everything a meter can be sent: ranges, capacities, 16 switch points a
// day, tariffs 1 to 4, and that every week and day profile that is named is also defined.
#pragma once

#include <kelmora/energy_schedule.h>

#include <string>

namespace kel::tools {

// Parses the whole text into *schedule (cleared first). On failure returns false with the message and
// the line it concerns (for a name that is used but never defined: the line that uses it; 0 when the
// fault is the file as a whole).
bool parseScheduleText(const std::string& text, Kel_EnergyShared_ScheduleParams& schedule, std::string& message,
                       unsigned& line);

// The schedule in the same text form, one statement a line, after the comment lines of header (each
// line of it prefixed with "# "). Parsing the result gives the schedule back.
std::string formatScheduleText(const Kel_EnergyShared_ScheduleParams& schedule, const std::string& header);

}  // namespace kel::tools
