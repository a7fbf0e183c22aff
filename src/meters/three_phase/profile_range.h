// Profile walk over a time range, for the meter layer's load and additional profile reads.
#pragma once

#include <cstdint>

#include "kelmora/energy_values.h"
#include "kelmora/three_phase.h"

namespace kel::meters::three_phase {

// Reads the profile parameters (additional != 0: the additional profile), finds the record covering
// `start` and walks the ring towards the newest record, filling one shared profile record per record
// whose time lies in [start, end] (an empty bound is open), in time order. Records the meter does not
// hold, records with another period and records without values are passed over. The caller's array of
// capacity records is cleared first; *count records are filled; *truncated = 1 when a further record of
// the range did not fit. Blocks on the exchanges; allocates nothing.
// Results: KEL_E_INVALID_ARG (null pointer), the failures of the parameter, address and record reads,
// KEL_STOP_REQUESTED.
uint32_t readProfileRange(Kel_Zephran3Phase_Client_Context* client, uint32_t additional, const Kel_DateTime& start,
                          const Kel_DateTime& end, Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                          uint32_t* count, uint32_t* truncated);

}  // namespace kel::meters::three_phase
