// The SPODES family's commands over its journals, tariff calendar, relay, limiters, firmware transfer and
// display (spodes_commands.cpp), added to the family's own table in spodes_family.cpp.
#pragma once

#include <vector>

#include "family.h"

namespace kel::tools::spodes {

// events, tariff, tariff-write, limiter, relay, firmware-update, display.
const std::vector<CommandSpec>& recordCommands();

}  // namespace kel::tools::spodes
