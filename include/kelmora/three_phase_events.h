/*
 * Three-phase event journals 1 to 47, read with the time-array request 0x04: array = journal number,
 * sub-byte = entry 0..9, 0xFF newest entry, 0xFE and below blocks of entries.
 *
 * Entries carry times in the 6-byte event form (second, minute, hour, day, month, two-digit year, BCD):
 * the start in bytes 0-5 and, for 12-byte entries, the end in bytes 6-11. Journal 19 keeps a date (day,
 * month, year) in bytes 0-2, journal 20 a start time only. A time that does not decode leaves its field
 * empty.
 *
 * Every operation blocks on the meter exchanges and allocates nothing; buffers belong to the caller.
 * Result codes: those of the exchanges (kelmora/three_phase.h), KEL_E_INVALID_ARG for null pointers,
 * KEL_E_NOT_OFFERED when the meter's firmware or variant lacks the journal, KEL_STOP_REQUESTED from the
 * host, passed up unchanged.
 */
#ifndef KELMORA_THREE_PHASE_EVENTS_H
#define KELMORA_THREE_PHASE_EVENTS_H

#include "kelmora/three_phase.h"
#include "kelmora/three_phase_profile.h"
#include "kelmora/energy_events.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN3PHASE_JOURNALS 48u        /* journal numbers 0..47 (0 and 27..31 hold nothing) */
#define KEL_ZEPHRAN3PHASE_JOURNAL_ENTRIES 100u /* most entries of one journal (journals 32..47) */

/* One journal entry; an absent time is the empty record. */
typedef struct Kel_Zephran3Phase_EventParams {
  Kel_DateTime StartTime;
  Kel_DateTime EndTime;
} Kel_Zephran3Phase_EventParams;

/* Clears the sub-context (change caches) and stores the client. Null events: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Events_CreateContext(Kel_Zephran3Phase_Events_Context* events,
                                                       Kel_Zephran3Phase_Client_Context* client);
/* Reads the entries of a journal into the caller's array (capacity records, cleared first); *count is one
 * past the highest entry filled. Journals 1-26 need 10 records, 32-47 need 100 (less: KEL_E_TOO_BIG).
 * A journal the firmware or variant does not keep, or that has no entries, succeeds with *count 0. */
KEL_API uint32_t Kel_Zephran3Phase_Events_ReadJournal(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity,
                                                     uint16_t* count);
/* *changed = 1 when the journal's newest-entry summary differs from the one seen at the last check (the
 * cache is then updated), 0 when it is the same. Firmware that cannot tell always reports 1. Journal
 * above 47: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Events_IsJournalChange(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                         uint8_t* changed);
/* Forgets the cached summary of a journal: the next check reports a change. No exchange. */
KEL_API uint32_t Kel_Zephran3Phase_Events_ResetJournalChange(Kel_Zephran3Phase_Events_Context* events,
                                                            uint8_t journal);
/* The newest entry of a journal (*event cleared first). Firmware below 2.1.0, or the ten-entry cover
 * journal on firmware below 2.2.2: KEL_E_NOT_OFFERED; an answer without data: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Zephran3Phase_Events_ReadLastEvent(Kel_Zephran3Phase_Events_Context* events, uint8_t journal,
                                                       Kel_Zephran3Phase_EventParams* event);
/* The newest entries of the two cover kinds of journal 18 (both cleared first). Meters without the
 * extra-events variant keep one kind, returned in *coverB. KEL_E_NOT_OFFERED as ReadLastEvent. */
KEL_API uint32_t Kel_Zephran3Phase_Events_ReadLastCoverEvents(Kel_Zephran3Phase_Events_Context* events,
                                                             Kel_Zephran3Phase_EventParams* coverA,
                                                             Kel_Zephran3Phase_EventParams* coverB);

/* Client wrappers on the client's event sub-context. */
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadJournal(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                     Kel_Zephran3Phase_EventParams* entries, uint16_t capacity,
                                                     uint16_t* count);
KEL_API uint32_t Kel_Zephran3Phase_Client_IsJournalChange(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                         uint8_t* changed);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastEvent(Kel_Zephran3Phase_Client_Context* ctx, uint8_t journal,
                                                       Kel_Zephran3Phase_EventParams* event);
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLastCoverEvents(Kel_Zephran3Phase_Client_Context* ctx,
                                                             Kel_Zephran3Phase_EventParams* coverA,
                                                             Kel_Zephran3Phase_EventParams* coverB);

/* Shared events (JournalType, EventType; Time and Data left zero) of the start and of the end of entry
 * entryIndex of a journal; outputs may be null and are cleared first; an entry without an end event leaves
 * *endEvent empty. The cover journal 18 depends on the client's extra-events flag (null client: clear).
 * Returns 1 when the journal is mapped, 0 otherwise. Pure, no exchange. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetJournalEvents(const Kel_Zephran3Phase_Client_Context* client,
                                                         uint8_t journal, uint8_t entryIndex,
                                                         Kel_EnergyShared_Event* startEvent,
                                                         Kel_EnergyShared_Event* endEvent);
/* Text form "start - end" of an entry (times as "YYYY-MM-DD hh:mm:ss", "-" for an absent one) into the
 * caller's buffer of size bytes; KEL_E_TOO_BIG when it does not fit (text cut). Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_EventParamsToStr(const Kel_Zephran3Phase_EventParams* event, char* text,
                                                         uint32_t size);
/* Text form "A: <entry>; B: <entry>" of the two cover entries. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_Utils_CoverEventsToStr(const Kel_Zephran3Phase_EventParams* coverA,
                                                         const Kel_Zephran3Phase_EventParams* coverB, char* text,
                                                         uint32_t size);

KEL_END_DECLS

#endif
