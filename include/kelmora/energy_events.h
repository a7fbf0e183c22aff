/*
 * Shared event records: one record per journal entry of any meter family, the list a journal read
 * fills, the two request records of an event read, the list operations (add, find, remove, sort,
 * merge with a size limit), the range test used while reading journals, and the typed data items
 * that may be stored in an event's Data area.
 *
 * All records are plain fixed-size structures owned by the caller. Nothing here blocks, allocates or
 * locks.
 */
#ifndef KELMORA_ENERGY_EVENTS_H
#define KELMORA_ENERGY_EVENTS_H

#include "kelmora/result.h"
#include "kelmora/foundation.h"
#include "kelmora/energy_values.h"

KEL_BEGIN_DECLS

#define KEL_ENERGYSHARED_EVENT_DATA_SIZE 48   /* bytes of an event's Data area */
#define KEL_ENERGYSHARED_EVENTS_MAX 100       /* records of an event list */

/* Journal numbers: 1..9 are the SPODES journals 0.0.99.98.(n-1).255, 11 is 0.0.99.98.9.255,
 * 12 is 0.0.99.98.13.255; 10 holds the maker's events that have no SPODES journal. */
#define KEL_ENERGYSHARED_JOURNAL_MAKER 10u

/* Value types of the data items in an event's Data area. */
#define KEL_ENERGYSHARED_EVENTDATA_UINT8 1u
#define KEL_ENERGYSHARED_EVENTDATA_UINT8B 2u
#define KEL_ENERGYSHARED_EVENTDATA_INT8 3u
#define KEL_ENERGYSHARED_EVENTDATA_UINT16 4u
#define KEL_ENERGYSHARED_EVENTDATA_INT16 5u
#define KEL_ENERGYSHARED_EVENTDATA_UINT32 6u
#define KEL_ENERGYSHARED_EVENTDATA_INT32 7u
#define KEL_ENERGYSHARED_EVENTDATA_UINT64 8u
#define KEL_ENERGYSHARED_EVENTDATA_INT64 9u
#define KEL_ENERGYSHARED_EVENTDATA_FLOAT 10u
#define KEL_ENERGYSHARED_EVENTDATA_DOUBLE 11u
#define KEL_ENERGYSHARED_EVENTDATA_STRING 12u /* length byte, then that many characters */
#define KEL_ENERGYSHARED_EVENTDATA_TIME 13u   /* unsigned 32-bit Unix time */

/* One journal entry. An all-zero record is an empty event. Meter layers fill JournalType, EventType
 * and Time and leave Data zero.
 * Data layout: Data[0] is the header byte, the number of used bytes of the area including the header
 * itself (0 = empty area). Items follow: item length (bytes after it: 2 + value size), id, value type,
 * value (multi-byte values least significant byte first). */
typedef struct Kel_EnergyShared_Event {
  uint32_t JournalType;                              /* journal of the event; 0 in an empty record */
  uint8_t EventType;                                 /* event code within that journal */
  Kel_DateTime Time;                                 /* when the event happened */
  uint8_t Data[KEL_ENERGYSHARED_EVENT_DATA_SIZE];    /* optional typed items; all zero when empty */
} Kel_EnergyShared_Event;

/* Events of one read. */
typedef struct Kel_EnergyShared_EventList {
  Kel_EnergyShared_Event Events[KEL_ENERGYSHARED_EVENTS_MAX];
  uint8_t EventsCount;                               /* 0..100 */
} Kel_EnergyShared_EventList;

/* Event read by time; either bound may be empty (open). JournalType 0 means every journal. */
typedef struct Kel_EnergyShared_ReadEventsParams {
  Kel_DateTime StartTime;
  Kel_DateTime EndTime;
  uint32_t JournalType;
} Kel_EnergyShared_ReadEventsParams;

/* Event read by entry numbers. */
typedef struct Kel_EnergyShared_ReadEventsEntry {
  uint16_t StartEntry;
  uint16_t EndEntry;
  uint32_t JournalType;
} Kel_EnergyShared_ReadEventsEntry;

/* Appends a copy of *event to the list. Errors: KEL_E_INVALID_ARG (null pointer), KEL_E_TOO_BIG (the
 * list already holds 100 records; the list is unchanged). */
KEL_API Kel_Result Kel_EnergyShared_Events_AddEvent(const Kel_EnergyShared_Event* event,
                                                    Kel_EnergyShared_EventList* list);

/* Removes the record at index and closes the gap. Errors: KEL_E_INVALID_ARG (null list),
 * KEL_E_TOO_BIG (index negative or not below EventsCount). */
KEL_API Kel_Result Kel_EnergyShared_Events_RemoveEvent(Kel_EnergyShared_EventList* list, int32_t index);

/* 1 when a record equal in every field and in the whole Data area is in the list, else 0 (also for
 * null pointers). Plain boolean. */
KEL_API int32_t Kel_EnergyShared_Events_ExistEvent(const Kel_EnergyShared_Event* event,
                                                   const Kel_EnergyShared_EventList* list);

/* Sorts count records in place by Kel_EnergyShared_Events_EventsCompare (not stable). A null array or
 * a count of 0 is a success that does nothing. Never allocates. */
KEL_API Kel_Result Kel_EnergyShared_SortEvents(Kel_EnergyShared_Event* records, uint32_t count);

/* Orders two Kel_EnergyShared_Event records by Time ascending in whole seconds (an empty Time counts as
 * second 0). Both null: 0; null a: positive; null b: negative. Standard comparison interface. */
KEL_API int Kel_EnergyShared_Events_EventsCompare(const void* a, const void* b);

/* Merges count source records into the list, skipping records already present, then sorts the list by
 * time. With limit non-zero a full list keeps the 100 newest (keepNewest non-zero) or oldest
 * (keepNewest 0) distinct events seen. Errors: KEL_E_INVALID_ARG (null source or list),
 * KEL_E_TOO_BIG (limit 0 and the list is full; records merged before stay). */
KEL_API Kel_Result Kel_EnergyShared_Events_AddEvents(const Kel_EnergyShared_Event* source, uint8_t count,
                                                     Kel_EnergyShared_EventList* list, uint8_t limit,
                                                     uint8_t keepNewest);

/* Range test of a journal read: returns 1 when the event lies inside the range (an empty bound is
 * open), else 0. *position is 0 inside, 1 before the start, 2 after the end; it stays 0 for a null
 * event or range or an all-zero event (return 0). A null position returns 0. Plain boolean. */
KEL_API int32_t Kel_EnergyShared_Events_IsAdd(const Kel_EnergyShared_Event* event,
                                              const Kel_EnergyShared_DateRange* range, uint8_t* position);

/* Appends a numeric item (value types 1..11) with the given id to the Data area. Integer types take
 * the value truncated toward zero. Errors: KEL_E_INVALID_ARG (null event, unknown value type, value
 * not representable in the type after truncation, or NaN), KEL_E_TOO_BIG (the item does not fit the
 * 48-byte area; the area is unchanged). */
KEL_API Kel_Result Kel_EnergyShared_Events_AddDataValue(uint8_t id, uint8_t valueType,
                                                        Kel_EnergyShared_Event* event, double value);

/* Appends a text item (type 12) holding the zero-terminated text without its terminator. Errors:
 * KEL_E_INVALID_ARG (null pointer), KEL_E_TOO_BIG (longer than 255 characters or does not fit). */
KEL_API Kel_Result Kel_EnergyShared_Events_AddDataString(uint8_t id, const char* text,
                                                         Kel_EnergyShared_Event* event);

/* Appends a time item (type 13, Unix time of *time). Errors: KEL_E_INVALID_ARG (null pointer),
 * KEL_E_TOO_BIG (does not fit). */
KEL_API Kel_Result Kel_EnergyShared_Events_AddDataTime(uint8_t id, const Kel_DateTime* time,
                                                       Kel_EnergyShared_Event* event);

/* Number of items in the Data area. Errors: KEL_E_INVALID_ARG (null pointer), KEL_E_NOT_READY (an
 * item is malformed: length below 2 or reaching past the used bytes). *count is 0 on failure. */
KEL_API Kel_Result Kel_EnergyShared_Events_GetDataCount(const Kel_EnergyShared_Event* event, uint8_t* count);

/* Id and value type of the item at a 0-based index. Errors: KEL_E_INVALID_ARG (null pointer),
 * KEL_E_TOO_BIG (index not below the item count), KEL_E_NOT_READY (malformed item). */
KEL_API Kel_Result Kel_EnergyShared_Events_GetDataType(const Kel_EnergyShared_Event* event, uint8_t index,
                                                       uint8_t* id, uint8_t* valueType);

/* Value of the numeric item (types 1..11) at index, as a double. Errors as GetDataType, and
 * KEL_E_NOT_READY for a non-numeric item or a length that does not match its type. */
KEL_API Kel_Result Kel_EnergyShared_Events_GetDataValue(const Kel_EnergyShared_Event* event, uint8_t index,
                                                        double* value);

/* Time of the time item (type 13, 4-byte value) at index. Errors as GetDataValue. */
KEL_API Kel_Result Kel_EnergyShared_Events_GetDataTime(const Kel_EnergyShared_Event* event, uint8_t index,
                                                       Kel_DateTime* time);

/* Text of the text item (type 12) at index, zero-terminated into the caller's buffer of size bytes.
 * Errors as GetDataValue; KEL_E_INVALID_ARG also for size 0; KEL_E_TOO_BIG when the text does not fit
 * (the buffer then holds its first size - 1 characters). */
KEL_API Kel_Result Kel_EnergyShared_Events_GetDataString(const Kel_EnergyShared_Event* event, uint8_t index,
                                                         char* text, uint32_t size);

KEL_END_DECLS

#endif
