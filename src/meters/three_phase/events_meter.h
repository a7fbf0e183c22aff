// The meter layer's event read of the three-phase family: every journal the request selects, mapped
// onto shared event records.
#pragma once

#include <cstdint>

#include "kelmora/energy_events.h"
#include "kelmora/energy_values.h"
#include "kelmora/three_phase.h"

namespace kel::meters::three_phase {

// Reads journals 1..47 of the client's meter and appends the shared events (JournalType, EventType,
// Time; Data zero) whose time lies in [request.StartTime, request.EndTime] (an empty bound is open;
// journal 19 compares dates only) and whose JournalType matches request.JournalType (0: all), then sorts
// them by time.
// journalRanges[journal] (48 rows, row = journal number, kept by the meter object between calls) holds the
// dates of the events seen at the last read of each journal: journals 32..47 whose newest entry did not
// change since and whose range lies outside the request are not read again. skipExtendedJournals != 0
// leaves journals 32..47 out altogether.
// events: caller's array of capacity records, cleared first; *count filled; *truncated = 1 when an event
// of the range did not fit (no further journal is read then). Blocks on the exchanges; allocates nothing.
// Results: KEL_E_INVALID_ARG (null pointer), failures of the journal reads, KEL_STOP_REQUESTED.
uint32_t readMeterEvents(Kel_Zephran3Phase_Client_Context* client, uint32_t skipExtendedJournals,
                         Kel_EnergyShared_DateRange* journalRanges, const Kel_EnergyShared_ReadEventsParams& request,
                         Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count, uint32_t* truncated);

}  // namespace kel::meters::three_phase
