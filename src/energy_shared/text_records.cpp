// Text forms of the shared records: one-line lists of name=value items for the host's logs.
//
// Every renderer zero-fills the caller's text, renders through a TextWriter (which cuts at the end of
// the buffer) and nests lists in parentheses directly in the caller's text, so a list is only ever cut
// by the caller's own buffer size.
#include <algorithm>
#include <cstring>

#include "energy_shared/text_writer.h"
#include "kelmora/energy_text.h"

namespace kel::energy_shared {
namespace {

// Text fields of the passport are zero-terminated within their arrays, but a full array is still read
// only up to its own end.
int fieldLength(const char* field, size_t capacity) { return static_cast<int>(strnlen(field, capacity)); }

// Prints count as given, then reads exactly count entries, so the caller's array must hold that
// many. The loop stops once the writer is full, but the item being written when the buffer ran out
// is itself cut mid-text.
void writeTypeList(TextWriter& w, const uint32_t* types, uint32_t count) {
  w.add("TypesCount=%u", count);
  for (uint32_t i = 0; i < count && !w.full(); ++i) w.add(", Types[%u]=%u", i, types[i]);
}

// count is printed as given; at most `available` values are read.
void writeValueList(TextWriter& w, const Kel_EnergyShared_Value* values, uint32_t count, uint32_t available) {
  // Example: count 5 with available 3 prints ValuesCount=5 followed only by Values[0] to
  // Values[2], so the printed count can exceed the items shown.
  w.add("ValuesCount=%u", count);
  const uint32_t n = std::min(count, available);
  for (uint32_t i = 0; i < n && !w.full(); ++i) {
    const Kel_EnergyShared_Value& v = values[i];
    w.add(", Values[%u]=(ValueType=%u, Value=%f, Quality=%d, TariffRate=%u)", i, v.ValueType, v.Value, v.Quality,
          v.TariffRate);
  }
}

// Renders the four sections in order, checking each count against its capacity just before that
// section. A count over capacity returns KEL_E_TOO_BIG with the earlier sections already in the
// text. Once the text is full after a section, the rest is skipped and their counts go unchecked,
// giving KEL_OK.
Kel_Result writeSchedule(TextWriter& w, const Kel_EnergyShared_ScheduleParams& s) {
  if (s.SeasonsCount > KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX) return KEL_E_TOO_BIG;
  w.add("Seasons=(SeasonsCount=%u", s.SeasonsCount);
  for (uint32_t i = 0; i < s.SeasonsCount && !w.full(); ++i) {
    const auto& x = s.Seasons[i];
    w.add(", Seasons[%u]=(Month=%u, Day=%u, WeekId=%u)", i, x.Month, x.Day, x.WeekId);
  }
  w.add(")");
  if (w.full()) return KEL_OK;

  if (s.WeeksCount > KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX) return KEL_E_TOO_BIG;
  w.add(", Weeks=(WeeksCount=%u", s.WeeksCount);
  for (uint32_t i = 0; i < s.WeeksCount && !w.full(); ++i) {
    w.add(", Weeks[%u]=(WeekId=%u, DayIds=(", i, s.Weeks[i].WeekId);
    // Each week's seven DayIds go out as a hex dump, "[7] " followed by the bytes, inside the
    // DayIds parentheses.
    w.addHex(s.Weeks[i].DayIds, 7);
    w.add("))");
  }
  w.add(")");
  if (w.full()) return KEL_OK;

  if (s.DaysCount > KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX) return KEL_E_TOO_BIG;
  w.add(", Days=(DaysCount=%u", s.DaysCount);
  for (uint32_t i = 0; i < s.DaysCount && !w.full(); ++i) {
    const auto& x = s.Days[i];
    w.add(", Days[%u]=(DayId=%u, Hour=%u, Minute=%u, ScheduleValue=%u)", i, x.DayId, x.Hour, x.Minute,
          x.ScheduleValue);
  }
  w.add(")");
  if (w.full()) return KEL_OK;

  if (s.SpecialDaysCount > KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX) return KEL_E_TOO_BIG;
  w.add(", SpecialDays=(SpecialDaysCount=%u", s.SpecialDaysCount);
  for (uint32_t i = 0; i < s.SpecialDaysCount && !w.full(); ++i) {
    const auto& x = s.SpecialDays[i];
    w.add(", SpecialDays[%u]=(Month=%u, Day=%u, DayId=%u)", i, x.Month, x.Day, x.DayId);
  }
  w.add(")");
  return KEL_OK;
}

// Checks the text arguments and clears the text; false when the call must return `rc`.
bool begin(char* text, uint32_t size, Kel_Result& rc) {
  // Size zero is refused because TextWriter needs at least one byte for the terminator.
  if (text == nullptr || size == 0) {
    rc = KEL_E_INVALID_ARG;
    return false;
  }
  // The whole buffer is zero-filled, which TextWriter requires and which leaves an empty,
  // terminated text on every early return that follows.
  std::memset(text, 0, size);
  rc = KEL_OK;
  return true;
}

}  // namespace
}  // namespace kel::energy_shared

using namespace kel::energy_shared;

extern "C" {

KEL_API Kel_Result Kel_EnergyShared_WriteTimeToStr(const Kel_DateTime* currentTime, const Kel_DateTime* writeTime,
                                                   char* text, uint32_t size) {
  Kel_Result rc;
  // When begin succeeds, rc is KEL_OK, so a null time argument returns KEL_OK with the text left
  // empty. Every renderer below follows this pattern for its record pointer.
  if (!begin(text, size, rc) || currentTime == nullptr || writeTime == nullptr) return rc;
  TextWriter w(text, size);
  w.add("CurrentTime=");
  // addTime appends nothing for an empty or undecodable time, so only the label "CurrentTime="
  // remains.
  w.addTime(currentTime);
  w.add(", WriteTime=");
  w.addTime(writeTime);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_PassportToStr(const Kel_EnergyShared_Passport* passport, char* text,
                                                  uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || passport == nullptr) return rc;
  const Kel_EnergyShared_Passport& p = *passport;
  TextWriter w(text, size);
  w.add("SerialNumber=%.*s", fieldLength(p.SerialNumber, sizeof p.SerialNumber), p.SerialNumber);
  w.add(", MeterType=%.*s", fieldLength(p.MeterType, sizeof p.MeterType), p.MeterType);
  w.add(", MetrologyVersion=%.*s", fieldLength(p.MetrologyVersion, sizeof p.MetrologyVersion), p.MetrologyVersion);
  w.add(", CommunicateVersion=%.*s", fieldLength(p.CommunicateVersion, sizeof p.CommunicateVersion),
        p.CommunicateVersion);
  w.add(", MeterCreateDate=");
  w.addTime(&p.MeterCreateDate);
  w.add(", PointData=%.*s", fieldLength(p.PointData, sizeof p.PointData), p.PointData);
  w.add(", ParamsCount=%u", p.ParamsCount);
  // ParamsCount is printed as given, but only the first KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS
  // entries are read.
  const uint32_t n = std::min<uint32_t>(p.ParamsCount, KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS);
  for (uint32_t i = 0; i < n && !w.full(); ++i) {
    w.add(", Params[%u]=(ParamType=%u, ParamValue=%f)", i, p.Params[i].ParamType, p.Params[i].ParamValue);
  }
  // An oversized count is still rendered as far as the array goes, and only then reported as
  // KEL_E_TOO_BIG.
  return p.ParamsCount > KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS ? KEL_E_TOO_BIG : KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ValueTypeListToStr(const uint32_t* types, uint8_t count, char* text,
                                                       uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || types == nullptr) return rc;
  TextWriter w(text, size);
  // count arrives as uint8_t, so at most 255 types are read, and the caller's array must hold all
  // of them.
  writeTypeList(w, types, count);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ValueParamsListToStr(const Kel_EnergyShared_Value* values, uint8_t count,
                                                         char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || values == nullptr) return rc;
  TextWriter w(text, size);
  // Passing count as available means all count values are read from the caller's array with no
  // further bound.
  writeValueList(w, values, count, count);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ReadInstantsParamsToStr(const Kel_EnergyShared_ReadInstantsParams* request,
                                                            char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || request == nullptr) return rc;
  // The count is checked before anything is written, so an oversized request returns KEL_E_TOO_BIG
  // with the text left empty.
  if (request->TypesCount > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) return KEL_E_TOO_BIG;
  TextWriter w(text, size);
  w.add("Types=(");
  writeTypeList(w, request->Types, request->TypesCount);
  w.add(")");
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_InstantValuesToStr(const Kel_EnergyShared_InstantValues* values, char* text,
                                                       uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || values == nullptr) return rc;
  // As with the instants request, an oversized count returns KEL_E_TOO_BIG and leaves the text
  // empty.
  if (values->ValuesCount > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) return KEL_E_TOO_BIG;
  TextWriter w(text, size);
  w.add("Values=(");
  writeValueList(w, values->Values, values->ValuesCount, values->ValuesCount);
  w.add(")");
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ReadProfileParamsToStr(const Kel_EnergyShared_ReadProfileParams* request,
                                                           char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || request == nullptr) return rc;
  TextWriter w(text, size);
  w.add("StartTime=");
  w.addTime(&request->StartTime);
  w.add(", EndTime=");
  w.addTime(&request->EndTime);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ProfileRecordListToStr(const Kel_EnergyShared_ProfileRecord* records,
                                                           uint8_t count, char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || records == nullptr) return rc;
  TextWriter w(text, size);
  w.add("RecordsCount=%u", count);
  // count is a uint8_t and bounds the records read, so the caller's array must hold count records.
  for (uint32_t i = 0; i < count && !w.full(); ++i) {
    const Kel_EnergyShared_ProfileRecord& r = records[i];
    w.add(", Records[%u]=(DateTime=", i);
    w.addTime(&r.DateTime);
    w.add(", Values=(");
    // Each record's ValuesCount is printed as given, but reading stops at the fixed per-record
    // capacity KEL_ENERGY_SHARED_MAX_PROFILE_VALUES.
    writeValueList(w, r.Values, r.ValuesCount, KEL_ENERGY_SHARED_MAX_PROFILE_VALUES);
    w.add("))");
  }
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ReadEventsParamsToStr(const Kel_EnergyShared_ReadEventsParams* request,
                                                          char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || request == nullptr) return rc;
  TextWriter w(text, size);
  w.add("StartTime=");
  w.addTime(&request->StartTime);
  w.add(", EndTime=");
  w.addTime(&request->EndTime);
  w.add(", JournalType=%u", request->JournalType);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ReadEventsEntryToStr(const Kel_EnergyShared_ReadEventsEntry* request,
                                                         char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || request == nullptr) return rc;
  TextWriter w(text, size);
  w.add("StartEntry=%u, EndEntry=%u, JournalType=%u", request->StartEntry, request->EndEntry, request->JournalType);
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_EventParamsListToStr(const Kel_EnergyShared_Event* events, uint8_t count,
                                                         char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || events == nullptr) return rc;
  TextWriter w(text, size);
  w.add("EventsCount=%u", count);
  for (uint32_t i = 0; i < count && !w.full(); ++i) {
    const Kel_EnergyShared_Event& e = events[i];
    w.add(", Events[%u]=(EventInfo=(JournalType=%u, EventType=%u), Time=", i, e.JournalType, e.EventType);
    w.addTime(&e.Time);
    w.add(", Data=");
    // The header byte counts the used bytes; the dump never reaches past the 48-byte area.
    const int32_t used = std::min<int32_t>(e.Data[0], KEL_ENERGYSHARED_EVENT_DATA_SIZE);
    // The dump starts at Data[0], so the header byte is itself among the bytes shown. Example:
    // Data[0] = 3 dumps Data[0], Data[1] and Data[2] as "[3] 03 ..".
    w.addHex(e.Data, used);
    w.add(")");
  }
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_ScheduleParamsToStr(const Kel_EnergyShared_ScheduleParams* schedule,
                                                        char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || schedule == nullptr) return rc;
  TextWriter w(text, size);
  // The schedule's result is passed on; with KEL_E_TOO_BIG the text still holds the sections
  // rendered before the oversized count.
  return writeSchedule(w, *schedule);
}

KEL_API Kel_Result Kel_EnergyShared_WriteScheduleParamsToStr(const Kel_DateTime* startTime,
                                                             const Kel_EnergyShared_ScheduleParams* schedule,
                                                             char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || startTime == nullptr || schedule == nullptr) return rc;
  TextWriter w(text, size);
  w.add("StartTime=");
  w.addTime(startTime);
  w.add(", Schedule=(");
  rc = writeSchedule(w, *schedule);
  // On failure the outer parenthesis stays open and the text holds whatever writeSchedule wrote
  // before it stopped.
  if (KEL_FAILED(rc)) return rc;
  // On a full writer this closing parenthesis is dropped, since add does nothing once full.
  w.add(")");
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_LcdValueListToStr(const Kel_EnergyShared_LcdValueList* list, char* text,
                                                      uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || list == nullptr) return rc;
  TextWriter w(text, size);
  w.add("ValuesCount=%u", list->ValuesCount);
  // The count is printed as given, while at most KEL_ENERGY_SHARED_MAX_LCD_VALUES entries are
  // read.
  const uint32_t n = std::min<uint32_t>(list->ValuesCount, KEL_ENERGY_SHARED_MAX_LCD_VALUES);
  for (uint32_t i = 0; i < n && !w.full(); ++i) {
    w.add(", Values[%u]=(ValueType=%u, TariffRate=%u)", i, list->Values[i].ValueType, list->Values[i].TariffRate);
  }
  return KEL_OK;
}

KEL_API Kel_Result Kel_EnergyShared_SettingsValuesToStr(const Kel_EnergyShared_SettingsValues* settings,
                                                        char* text, uint32_t size) {
  Kel_Result rc;
  if (!begin(text, size, rc) || settings == nullptr) return rc;
  TextWriter w(text, size);
  w.add("ValuesCount=%u", settings->ValuesCount);
  // The record holds a single Type and Value, so any nonzero count prints exactly one item,
  // Values[0]; a count of 0 prints none.
  if (settings->ValuesCount != 0) w.add(", Values[0]=(Type=%u, Value=%f)", settings->Type, settings->Value);
  return KEL_OK;
}

}  // extern "C"
