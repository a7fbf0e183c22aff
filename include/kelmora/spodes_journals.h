/*
 * SPODES event journals: profile generic objects (class 7) whose rows hold the event time in column 0 and
 * the event's code or data in column 1, read by time range or by entry numbers into shared event records
 * (kelmora/energy_events.h).
 *
 *   journal type   object                 column 1                 in the event record
 *   1 .. 9         7 / 0.0.99.98.(n-1).255 event code (a number)    EventType = its low 8 bits
 *   11             7 / 0.0.99.98.9.255    status word (a number)   one numeric data item (id 1) of the
 *                                                                  number's own width; EventType 0
 *   12             7 / 0.0.99.98.13.255   time before a correction one time data item (id 1); EventType 0
 *
 * Every event gets JournalType and Time (column 0); JournalType 0 in a request reads every journal (1 to 9,
 * 11, 12 in this order) and skips those the meter lacks (its capture objects are refused), keeping the
 * events gathered so far. Events keep the meter's row order, journal after journal.
 *
 * Each journal's capture objects are read once per client, before its first read (at most
 * KEL_SPODES_JOURNAL_OBJECTS_MAX for all journals of one client). Every operation runs under the client's
 * lock with its completion step and blocks for its exchanges. Results: KEL_E_INVALID_ARG (null argument,
 * zero capacity, journal type out of range), KEL_E_REFUSED (the meter refused the journal buffer, a strict
 * capture-object read or a counter), KEL_E_BAD_ANSWER (a row of fewer than two columns, a cell that is not
 * a date-time or a number as its journal needs), KEL_E_TOO_BIG (too many capture objects), the DLMS
 * client's failures.
 */
#ifndef KELMORA_SPODES_JOURNALS_H
#define KELMORA_SPODES_JOURNALS_H

#include "kelmora/spodes.h"
#include "kelmora/energy_events.h"

KEL_BEGIN_DECLS

/* Id of the data item that journals 11 and 12 store in the event's Data area. */
#define KEL_SPODES_EVENT_DATA_ID 1u

/* The journal profile of a journal type (1..9, 11, 12); other types: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Spodes_Utils_GetJournalObject(uint32_t journalType, Kel_Dlms_CosemObject* object);

/* Builds the event of buffer row `row` of the client's last journal read (journal type 1..9, 11, 12):
 * KEL_E_INVALID_ARG for a row out of range, KEL_E_BAD_ANSWER for a row that does not decode. */
KEL_API uint32_t Kel_Spodes_Utils_GetEvent(Kel_Spodes_Client* ctx, uint32_t journalType, uint32_t row,
                                           Kel_EnergyShared_Event* event);

/* Events of params->JournalType (0: all) between StartTime and EndTime (both empty: the whole journal;
 * one empty: open on that side). events (capacity records) is zero-filled first; *count events are
 * filled; *more = 1 when the meter had events left unread. */
KEL_API uint32_t Kel_Spodes_Client_ReadEvents(Kel_Spodes_Client* ctx, const Kel_EnergyShared_ReadEventsParams* params,
                                              Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count,
                                              uint32_t* more);
/* The same by entry numbers: StartEntry and EndEntry 0 read the whole journal, otherwise entries
 * StartEntry to EndEntry (counted from 1, the oldest; EndEntry 0: up to the newest). */
KEL_API uint32_t Kel_Spodes_Client_ReadEventsEntries(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadEventsEntry* entries,
                                                     Kel_EnergyShared_Event* events, uint32_t capacity,
                                                     uint32_t* count, uint32_t* more);
/* Profile entries (attribute 8) and entries in use (attribute 7) of a journal (types 1..9, 11, 12). */
KEL_API uint32_t Kel_Spodes_Client_ReadJournalCountEntries(Kel_Spodes_Client* ctx, uint32_t journalType,
                                                           uint32_t* profileEntries, uint32_t* entriesInUse);


/* ---- Flat slot functions ------------------------------------------------------------------------------------- */
/* The rules of the flat functions in kelmora/spodes.h: slot 0..255 (else KEL_E_INVALID_ARG), null out-pointers
 * KEL_E_INVALID_ARG before anything is sent, a slot without a SPODES client KEL_E_NOT_READY, otherwise the
 * client operation's result with a success's lower 16 bits cleared; times as whole seconds of the meter's local
 * wall-clock fields (0: no time). */

/* Events of request into journal->Events (all 100 records zero-filled first); journal->EventsCount and *count
 * receive the number filled, *more = 1 when the meter had more. */
KEL_API uint32_t SpodesReadEvents(int32_t slot, const Kel_EnergyShared_ReadEventsParams* request,
                                  Kel_EnergyShared_EventList* journal, uint32_t* count, uint32_t* more);
KEL_API uint32_t SpodesReadEventsEntries(int32_t slot, const Kel_EnergyShared_ReadEventsEntry* entries,
                                         Kel_EnergyShared_Event* records, uint32_t capacity, uint32_t* count,
                                         uint32_t* more);
KEL_API uint32_t SpodesReadEventsCountEntries(int32_t slot, uint32_t journal, uint32_t* profileEntries,
                                              uint32_t* entriesInUse);

KEL_END_DECLS

#endif
