// Journal internals shared by the journal files of the three-phase layer.
#pragma once

#include <cstdint>

#include "kelmora/three_phase_events.h"

namespace kel::meters::three_phase {

// Decodes one entry of `length` bytes of a journal (journal 19: a date; 20: a start; others: start and,
// with 12 bytes, end). Times that do not decode stay empty.
void decodeEntry(uint8_t journal, const uint8_t* bytes, uint32_t length, Kel_Zephran3Phase_EventParams* entry);

// The operations behind the exported shims; pointers are checked by the callers.
uint32_t readJournal(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity, uint16_t* count);
uint32_t isJournalChange(Kel_Zephran3Phase_Events_Context* events, uint8_t journal, uint8_t* changed);
uint32_t readLastEvent(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                       Kel_Zephran3Phase_EventParams* event);
uint32_t readLastCoverEvents(Kel_Zephran3Phase_Events_Context* events, Kel_Zephran3Phase_EventParams* coverA,
                             Kel_Zephran3Phase_EventParams* coverB);

}  // namespace kel::meters::three_phase
