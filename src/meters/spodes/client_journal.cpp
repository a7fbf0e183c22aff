// SPODES event journals: profile generic objects (class 7) whose buffer rows are {event time, code or
// data}, read by time range or by entry numbers into shared event records.
//
//   journal type 1..9  -> 0.0.99.98.(type - 1).255, column 1 an event code   -> EventType
//   journal type 11    -> 0.0.99.98.9.255,  column 1 a status word           -> numeric data item
//   journal type 12    -> 0.0.99.98.13.255, column 1 the time before a clock correction -> time data item
//
// Each journal's capture objects are read once per client (the meter lacks a journal when it refuses
// them) into a pool in the client's working area.
#include <cmath>
#include <cstring>

#include "kelmora/spodes_journals.h"
#include "meters/spodes/work_area.h"

namespace kel::spodes {
namespace {

// Journal types read by an all-journals request, in this order.
constexpr uint8_t kAllJournals[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12};

bool journalObject(uint32_t type, Kel_Dlms_CosemObject* object) {
  uint8_t e = 0;
  if (type >= 1 && type <= 9) {
    e = static_cast<uint8_t>(type - 1);
  } else if (type == 11) {
    e = 9;
  } else if (type == 12) {
    e = 13;
  } else {
    return false;
  }
  *object = cosem(7, {0, 0, 99, 98, e, 255}, 2, 1);
  return true;
}

// The low 8 bits of an integer-valued number (any numeric type; a fraction is cut).
uint8_t lowByte(double number) {
  const double t = std::trunc(number);
  if (t >= 0) return static_cast<uint8_t>(std::fmod(t, 256.0));
  return static_cast<uint8_t>(static_cast<int64_t>(std::fmod(t, 256.0)) & 0xFF);
}

uint32_t cell(Kel_Spodes_Client* ctx, uint32_t row, uint32_t column, Kel_Dlms_ValueParams* value) {
  return Kel_Dlms_Client_GetProfileClass_ValueParams(dlmsOf(ctx), row, column, value);
}

// One buffer row of the last journal read as an event. A cell of the wrong kind: KEL_E_BAD_ANSWER.
uint32_t eventOf(Kel_Spodes_Client* ctx, uint32_t type, uint32_t row, Kel_EnergyShared_Event* event) {
  *event = Kel_EnergyShared_Event{};
  Kel_Dlms_ValueParams time{}, data{};
  uint32_t r = cell(ctx, row, 0, &time);
  if (!KEL_FAILED(r)) r = cell(ctx, row, 1, &data);
  if (KEL_FAILED(r)) return r;
  if (KEL_FAILED(Kel_Dlms_Utils_GetDateTime(&time, &event->Time))) {
    *event = Kel_EnergyShared_Event{};
    return KEL_E_BAD_ANSWER;
  }
  event->JournalType = type;
  bool ok = false;
  if (type == 12) {
    Kel_DateTime before{};
    ok = !KEL_FAILED(Kel_Dlms_Utils_GetDateTime(&data, &before)) &&
         !KEL_FAILED(Kel_EnergyShared_Events_AddDataTime(KEL_SPODES_EVENT_DATA_ID, &before, event));
  } else {
    Kel_Dlms_NumericType kind = 0;
    double number = 0;
    ok = !KEL_FAILED(Kel_Dlms_Utils_GetType(&data, &kind)) && kind != KEL_DLMS_NUM_DATE_TIME &&
         !KEL_FAILED(Kel_Dlms_Utils_GetValue(&data, &number));
    if (ok && type == 11) {
      // The numeric types of the typed client number the event data types alike (boolean as unsigned).
      const uint8_t item = kind == KEL_DLMS_NUM_BOOLEAN ? KEL_ENERGYSHARED_EVENTDATA_UINT8 : static_cast<uint8_t>(kind);
      ok = !KEL_FAILED(Kel_EnergyShared_Events_AddDataValue(KEL_SPODES_EVENT_DATA_ID, item, event, number));
    } else if (ok) {
      event->EventType = lowByte(number);
    }
  }
  if (!ok) {
    *event = Kel_EnergyShared_Event{};
    return KEL_E_BAD_ANSWER;
  }
  return KEL_OK;
}

// Reads a journal's capture objects once per client. A refusal means the meter lacks the journal
// (remembered): KEL_E_REFUSED when strict, else the journal reads as empty.
uint32_t loadJournal(Kel_Spodes_Client* ctx, uint32_t type, const Kel_Dlms_CosemObject& journal, bool strict) {
  JournalState& s = workOf(ctx).journals;
  if (s.loaded[type] == kJournalLacking) return strict ? KEL_E_REFUSED : KEL_OK;
  if (s.loaded[type] == kJournalLoaded) return KEL_OK;
  uint8_t result = 0;
  uint32_t r = read(ctx, withIndex(journal, 3), &result);
  if (KEL_FAILED(r)) return r;
  if (result != 0) {
    s.first[type] = 0;
    s.count[type] = 0;
    s.loaded[type] = kJournalLacking;
    return strict ? KEL_E_REFUSED : KEL_OK;
  }
  Kel_Dlms_ProfileParams params{};
  r = Kel_Dlms_Client_GetProfileClass_Params(dlmsOf(ctx), &params);
  if (KEL_FAILED(r)) return r;
  if (params.CaptureObjectCount > kJournalObjectsMax - s.poolCount) return KEL_E_TOO_BIG;
  const uint32_t first = s.poolCount;
  for (uint32_t i = 0; i < params.CaptureObjectCount; ++i) {
    r = Kel_Dlms_Client_GetProfileClass_ObjectParams(dlmsOf(ctx), i, &s.pool[first + i], nullptr);
    if (KEL_FAILED(r)) return r;
  }
  // Registers among the columns get their scalers cached (the answer above is gone after this).
  for (uint32_t i = 0; i < params.CaptureObjectCount; ++i) {
    if (s.pool[first + i].ClassId != 3) continue;
    int8_t scaler = 0;
    uint8_t unit = 0;
    uint32_t readable = 0;
    r = registerScale(ctx, s.pool[first + i], &scaler, &unit, &readable);
    if (KEL_FAILED(r)) return r;  // the pool entries above stay unclaimed and are taken again next time
  }
  s.poolCount = first + params.CaptureObjectCount;
  s.first[type] = static_cast<uint8_t>(first);
  s.count[type] = static_cast<uint8_t>(params.CaptureObjectCount);
  s.loaded[type] = kJournalLoaded;
  return KEL_OK;
}

// Where a journal read puts its events.
struct Sink {
  Kel_EnergyShared_Event* events;
  uint32_t capacity;
  uint32_t* count;
  uint32_t* more;
  bool full() const { return *count >= capacity; }
};

// The buffer of one journal (already read into the last answer) as events into the sink.
uint32_t takeRows(Kel_Spodes_Client* ctx, uint32_t type, uint8_t result, uint32_t truncated, Sink& sink) {
  if (result != 0) return KEL_E_REFUSED;
  if (truncated != 0) *sink.more = 1;
  Kel_Dlms_ProfileParams params{};
  const uint32_t r = Kel_Dlms_Client_GetProfileClass_Params(dlmsOf(ctx), &params);
  if (KEL_FAILED(r)) return r;
  if (params.RowCount == 0) return KEL_OK;
  if (params.ColumnCount < 2) return KEL_E_BAD_ANSWER;
  for (uint32_t row = 0; row < params.RowCount; ++row) {
    if (sink.full()) {
      *sink.more = 1;
      return KEL_OK;
    }
    const uint32_t e = eventOf(ctx, type, row, &sink.events[*sink.count]);
    if (KEL_FAILED(e)) return e;
    ++*sink.count;
  }
  return KEL_OK;
}

// Reads one journal: `fetch(journal, &result, &truncated)` runs the buffer read.
template <typename Fetch>
uint32_t readJournal(Kel_Spodes_Client* ctx, uint32_t type, bool strict, Sink& sink, Fetch&& fetch) {
  Kel_Dlms_CosemObject journal{};
  if (!journalObject(type, &journal)) return KEL_E_INVALID_ARG;
  uint32_t r = loadJournal(ctx, type, journal, strict);
  if (KEL_FAILED(r)) return r;
  if (workOf(ctx).journals.count[type] == 0) return KEL_OK;  // the meter lacks it
  uint8_t result = 0xFF;
  uint32_t truncated = 0;
  r = fetch(journal, &result, &truncated);
  if (KEL_FAILED(r)) return r;
  return takeRows(ctx, type, result, truncated, sink);
}

// One journal, or all of them (type 0): those the meter lacks are skipped and the events read so far kept.
template <typename Fetch>
uint32_t readJournals(Kel_Spodes_Client* ctx, uint32_t type, Sink& sink, Fetch&& fetch) {
  if (type != 0) return readJournal(ctx, type, true, sink, fetch);
  for (size_t i = 0; i < sizeof kAllJournals; ++i) {
    if (*sink.more != 0 || sink.full()) {
      *sink.more = 1;  // journals left untried
      return KEL_OK;
    }
    Sink rest = {sink.events + *sink.count, sink.capacity - *sink.count, nullptr, sink.more};
    uint32_t count = 0;
    rest.count = &count;
    const uint32_t r = readJournal(ctx, kAllJournals[i], false, rest, fetch);
    *sink.count += count;
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

bool validSink(const Kel_EnergyShared_Event* events, uint32_t capacity, const uint32_t* count, const uint32_t* more) {
  return events != nullptr && capacity != 0 && count != nullptr && more != nullptr;
}

void clearSink(Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count, uint32_t* more) {
  std::memset(static_cast<void*>(events), 0, sizeof(Kel_EnergyShared_Event) * static_cast<size_t>(capacity));
  *count = 0;
  *more = 0;
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Utils_GetJournalObject(uint32_t journalType, Kel_Dlms_CosemObject* object) {
  if (object == nullptr) return KEL_E_INVALID_ARG;
  *object = Kel_Dlms_CosemObject{};
  if (!journalObject(journalType, object)) return KEL_E_INVALID_ARG;
  object->Index = 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Utils_GetEvent(Kel_Spodes_Client* ctx, uint32_t journalType, uint32_t row,
                                           Kel_EnergyShared_Event* event) {
  Kel_Dlms_CosemObject journal{};
  if (ctx == nullptr || event == nullptr || !journalObject(journalType, &journal)) return KEL_E_INVALID_ARG;
  return eventOf(ctx, journalType, row, event);
}

KEL_API uint32_t Kel_Spodes_Client_ReadEvents(Kel_Spodes_Client* ctx, const Kel_EnergyShared_ReadEventsParams* params,
                                              Kel_EnergyShared_Event* events, uint32_t capacity, uint32_t* count,
                                              uint32_t* more) {
  if (ctx == nullptr || params == nullptr || !validSink(events, capacity, count, more)) return KEL_E_INVALID_ARG;
  clearSink(events, capacity, count, more);
  if (params->JournalType > kJournalTypes) return KEL_E_INVALID_ARG;
  Kel_DateTime start{}, end{};
  Kel_Dlms_Utils_CopyDateTime(&params->StartTime, &start);
  Kel_Dlms_Utils_CopyDateTime(&params->EndTime, &end);
  const bool whole = Kel_Utils_IsEmptyDate(&start) != 0 && Kel_Utils_IsEmptyDate(&end) != 0;
  Sink sink = {events, capacity, count, more};
  return operate(ctx, [&]() -> uint32_t {
    return readJournals(ctx, params->JournalType, sink,
                        [&](const Kel_Dlms_CosemObject& journal, uint8_t* result, uint32_t* truncated) {
                          if (whole) return Kel_Dlms_Client_ReadProfile(dlmsOf(ctx), &journal, result, truncated);
                          Kel_Dlms_ReadProfileParams range{};
                          range.Profile = journal;
                          range.StartTime = start;
                          range.EndTime = end;
                          return Kel_Dlms_Client_ReadProfileRange(dlmsOf(ctx), &range, result, truncated);
                        });
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadEventsEntries(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadEventsEntry* entries,
                                                     Kel_EnergyShared_Event* events, uint32_t capacity,
                                                     uint32_t* count, uint32_t* more) {
  if (ctx == nullptr || entries == nullptr || !validSink(events, capacity, count, more)) return KEL_E_INVALID_ARG;
  clearSink(events, capacity, count, more);
  if (entries->JournalType > kJournalTypes) return KEL_E_INVALID_ARG;
  const bool whole = entries->StartEntry == 0 && entries->EndEntry == 0;
  Sink sink = {events, capacity, count, more};
  return operate(ctx, [&]() -> uint32_t {
    return readJournals(ctx, entries->JournalType, sink,
                        [&](const Kel_Dlms_CosemObject& journal, uint8_t* result, uint32_t* truncated) {
                          if (whole) return Kel_Dlms_Client_ReadProfile(dlmsOf(ctx), &journal, result, truncated);
                          Kel_Dlms_ReadProfileEntryParams range{};
                          range.Profile = journal;
                          range.FirstEntry = entries->StartEntry;
                          range.LastEntry = entries->EndEntry;
                          return Kel_Dlms_Client_ReadProfileEntry(dlmsOf(ctx), &range, result, truncated);
                        });
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadJournalCountEntries(Kel_Spodes_Client* ctx, uint32_t journalType,
                                                           uint32_t* profileEntries, uint32_t* entriesInUse) {
  if (ctx == nullptr || profileEntries == nullptr || entriesInUse == nullptr) return KEL_E_INVALID_ARG;
  *profileEntries = 0;
  *entriesInUse = 0;
  Kel_Dlms_CosemObject journal{};
  if (!journalObject(journalType, &journal)) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    Kel_Dlms_ProfileParams params{};
    uint32_t r = readStrict(ctx, withIndex(journal, 8));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetProfileClass_Params(dlmsOf(ctx), &params);
    if (KEL_FAILED(r)) return r;
    *profileEntries = params.ProfileEntries;
    r = readStrict(ctx, withIndex(journal, 7));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetProfileClass_Params(dlmsOf(ctx), &params);
    if (KEL_FAILED(r)) return r;
    *entriesInUse = params.EntriesInUse;
    return KEL_OK;
  });
}

}  // extern "C"
