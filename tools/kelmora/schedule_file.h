// The text form of a tariff schedule that tariff-write reads: one statement a line, '#' comments.
//
//   season MM-DD WEEK               from this date on, week profile WEEK is used
//   week WEEK MO TU WE TH FR SA SU  the day profile of each weekday
//   day DAY HH:MM TARIFF ...        switch points of a day profile
//   special MM-DD DAY               this date uses day profile DAY
//
// Parsing is pure and checks everything a meter can be sent: ranges, capacities, 16 switch points a
// day, tariffs 1 to 4, and that every week and day profile that is named is also defined.
#pragma once

#include <kelmora/energy_schedule.h>

#include <string>

namespace kel::tools {

// Parses the whole text into *schedule (cleared first). On failure returns false with a message
// naming the line ("line 3: ...").
bool parseScheduleText(const std::string& text, Kel_EnergyShared_ScheduleParams& schedule, std::string& message);

}  // namespace kel::tools
