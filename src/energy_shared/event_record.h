// Helpers over single event records shared by the list operations and the text renderer.
#pragma once

#include "kelmora/energy_events.h"

namespace kel::energy_shared {

// Equal in every field and in the whole Data area (padding bytes are ignored).
bool sameEvent(const Kel_EnergyShared_Event& a, const Kel_EnergyShared_Event& b);

// Every field and the whole Data area zero.
bool isEmptyEvent(const Kel_EnergyShared_Event& e);

}  // namespace kel::energy_shared
