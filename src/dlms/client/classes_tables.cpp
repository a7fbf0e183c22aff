// Getters and setters of the profile generic (7), script table (9), special days table (11), activity
// calendar (20) and single action schedule (22) interface classes.
#include <cstring>

#include "dlms/client/classes.h"
#include "kelmora/dlms_classes.h"

namespace kel::dlms::client {
namespace {

// capture_object_definition: structure {class_id, logical_name, attribute_index, data_index}
bool captureObject(const Kel_Dlms_ValueParams* e, uint16_t* classId, const uint8_t** name, int8_t* attribute,
                   uint16_t* dataIndex) {
  // All four elements must match: class id and data index as long-unsigned, a 6-byte logical name,
  // and a signed attribute index. The outputs are written in that order as each check passes. name
  // points into the answer, not into a copy.
  return isStructure(e, 4) && numberOf(element(e, 0), KEL_DLMS_TAG_LONG_UNSIGNED, classId) &&
         octets(element(e, 1), 6, name) && numberOf(element(e, 2), KEL_DLMS_TAG_INTEGER, attribute) &&
         numberOf(element(e, 3), KEL_DLMS_TAG_LONG_UNSIGNED, dataIndex);
}

// Unlike numberOf with a fixed tag, this takes whatever integerIn accepts, provided it lies from 0
// to UINT32_MAX. A null out is refused before the answer is read.
uint32_t unsignedAnswer(Kel_Dlms_Client* ctx, uint32_t* out) {
  if (out == nullptr) return KEL_E_INVALID_ARG;
  *out = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  int64_t x = 0;
  if (!integerIn(v, 0, UINT32_MAX, &x)) return KEL_E_NOT_READY;
  *out = static_cast<uint32_t>(x);
  return KEL_OK;
}

// A calendar name read as decimal digits, one per byte (0x01 0x02 is 12), kept in one byte.
uint8_t nameNumber(const Kel_Dlms_ValueParams* v) {
  // Only ever reached after isName, so Data is non-null whenever Length is non-zero. The sum is
  // kept in 32 bits and cut to 8 bits at the end: 0x02 0x05 0x06 gives 256, which returns 0. A
  // single byte reads as its own value.
  uint32_t n = 0;
  const auto* b = static_cast<const uint8_t*>(v->Data);
  for (uint32_t i = 0; i < v->Length; ++i) n = n * 10u + b[i];
  return static_cast<uint8_t>(n);
}

bool isName(const Kel_Dlms_ValueParams* v) {
  // An empty octet string counts as a name. A non-empty one must also carry data.
  return v != nullptr && v->Tag == KEL_DLMS_TAG_OCTET_STRING && (v->Length == 0 || v->Data != nullptr);
}

// The date of `date` with the hour, minute and second of a 4-byte time (unspecified fields 0).
uint32_t onDate(const Kel_DateTime* date, const uint8_t* time, Kel_DateTime* out) {
  uint16_t y = 0;
  uint8_t m = 0, d = 0;
  // Year, month and day come from the caller's date. A date that does not decode is reported as
  // the caller's error.
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(date, &y, &m, &d, nullptr, nullptr, nullptr, nullptr))) {
    return KEL_E_INVALID_ARG;
  }
  // An unspecified field (0xFF) becomes 0, so the bytes 0x08 0xFF 0xFF 0xFF start at 08:00:00. The
  // fourth byte, the hundredths, is not used.
  const uint8_t hour = time[0] == 0xFF ? 0 : time[0], minute = time[1] == 0xFF ? 0 : time[1],
                second = time[2] == 0xFF ? 0 : time[2];
  // The time bytes come from the answer, so a failure to build the combined date-time is reported
  // as KEL_E_NOT_READY.
  if (KEL_FAILED(Kel_Utils_CreateDateTime(y, m, d, hour, minute, second, 0, out))) return KEL_E_NOT_READY;
  return KEL_OK;
}

// Sends the name as a one-byte octet string. nameNumber reads a single byte back as its own value,
// so a name of 12 goes out as 0x0C and returns as 12.
bool placeName(Placed& p, CosemValue* v, uint8_t name) { return makeBytes(p, v, stack::kTagOctetString, &name, 1, true); }

// Hour, minute and second of a record as a 4-byte time (an empty record is midnight).
void timeOf(const Kel_DateTime* t, uint8_t* out) {
  // Zeroing first leaves the fourth (hundredths) byte 0 and gives 00:00:00 for an empty record.
  // Only hour, minute and second are decoded, so the record's date is dropped.
  std::memset(out, 0, 4);
  if (Kel_Utils_IsEmptyDate(t)) return;
  Kel_Utils_DecodeDateTime(t, nullptr, nullptr, nullptr, &out[0], &out[1], &out[2], nullptr);
}

}  // namespace
}  // namespace kel::dlms::client

using namespace kel::dlms::client;

extern "C" {

// ---- Profile generic ----

KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_ProfileParams* params) {
  if (params == nullptr) return KEL_E_INVALID_ARG;
  *params = Kel_Dlms_ProfileParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  int64_t x = 0;
  switch (s->answerAttribute) {
    // For attribute 2 (the buffer), RowCount is the number of entries and ColumnCount comes from
    // the first row alone. An empty buffer, or a first row that is not a structure, leaves
    // ColumnCount at 0.
    case 2: {
      if (!isArray(v)) return KEL_E_NOT_READY;
      params->RowCount = v->Length;
      const Kel_Dlms_ValueParams* first = element(v, 0);
      if (first != nullptr && first->Tag == KEL_DLMS_TAG_STRUCTURE) params->ColumnCount = first->Length;
      return KEL_OK;
    }
    // Attribute 3 yields only the number of capture objects. Each object is read by index with
    // GetProfileClass_ObjectParams.
    case 3:
      if (!isArray(v)) return KEL_E_NOT_READY;
      params->CaptureObjectCount = v->Length;
      return KEL_OK;
    // One range check serves three attributes, and the nested conditional picks the field: 4 is
    // CapturePeriod, 7 is EntriesInUse, and the remaining case, 8, is ProfileEntries.
    case 4: case 7: case 8:
      if (!integerIn(v, 0, UINT32_MAX, &x)) return KEL_E_NOT_READY;
      (s->answerAttribute == 4 ? params->CapturePeriod
                               : s->answerAttribute == 7 ? params->EntriesInUse : params->ProfileEntries) =
          static_cast<uint32_t>(x);
      return KEL_OK;
    default:
      return KEL_E_NOT_READY;
  }
}

KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_ValueParams(Kel_Dlms_Client* ctx, uint32_t row, uint32_t column,
                                                             Kel_Dlms_ValueParams* value) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  *value = Kel_Dlms_ValueParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  if (!isArray(v)) return KEL_E_NOT_READY;
  // Row and then column are checked against the held buffer, and an index out of range is the
  // caller's error. A row that is not a structure is a bad answer.
  if (row >= v->Length) return KEL_E_INVALID_ARG;
  const Kel_Dlms_ValueParams* line = element(v, row);
  if (line->Tag != KEL_DLMS_TAG_STRUCTURE) return KEL_E_NOT_READY;
  if (column >= line->Length) return KEL_E_INVALID_ARG;
  *value = *element(line, column);
  // The cell is copied as a descriptor of any tag, so whatever data it points to remains the
  // answer's.
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetProfileClass_ObjectParams(Kel_Dlms_Client* ctx, uint32_t index,
                                                              Kel_Dlms_CosemObject* object, uint16_t* dataIndex) {
  if (object == nullptr) return KEL_E_INVALID_ARG;
  *object = Kel_Dlms_CosemObject{};
  // dataIndex is optional; when it is null, the data index is read but not returned.
  if (dataIndex != nullptr) *dataIndex = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  if (!isArray(v)) return KEL_E_NOT_READY;
  // Same index rule as for the count from attribute 3: an index past the array gives
  // KEL_E_INVALID_ARG.
  if (index >= v->Length) return KEL_E_INVALID_ARG;
  uint16_t classId = 0, data = 0;
  const uint8_t* name = nullptr;
  int8_t attribute = 0;
  if (!captureObject(element(v, index), &classId, &name, &attribute, &data)) return KEL_E_NOT_READY;
  object->ClassId = classId;
  std::memcpy(object->LogicalName, name, 6);
  object->Index = static_cast<uint8_t>(attribute);
  if (dataIndex != nullptr) *dataIndex = data;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_Get_ObisCode(Kel_Dlms_Client* ctx, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  // The text is made empty before anything else, so every later failure leaves an empty string.
  // Formatting and the capacity check belong to logicalNameText.
  text[0] = '\0';
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  const uint8_t* name = nullptr;
  if (!octets(v, 6, &name)) return KEL_E_NOT_READY;
  return logicalNameText(name, text, capacity);
}

KEL_API uint32_t Kel_Dlms_Client_Get_CapObject(Kel_Dlms_Client* ctx, uint16_t* classId, char* text, uint32_t capacity,
                                               int8_t* attribute, uint16_t* dataIndex) {
  if (classId == nullptr || text == nullptr || capacity == 0 || attribute == nullptr || dataIndex == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *classId = 0, *attribute = 0, *dataIndex = 0;
  text[0] = '\0';
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  const uint8_t* name = nullptr;
  // Only the first capture object is read, and an empty array is a bad answer. The outputs are
  // cleared again because captureObject may have written the class id before a later element
  // failed.
  if (!isArray(v) || v->Length == 0 || !captureObject(element(v, 0), classId, &name, attribute, dataIndex)) {
    *classId = 0, *attribute = 0, *dataIndex = 0;
    return KEL_E_NOT_READY;
  }
  // A failure in logicalNameText is returned as is, with the numeric outputs already filled.
  return logicalNameText(name, text, capacity);
}

KEL_API uint32_t Kel_Dlms_Client_Get_CapturePeriod(Kel_Dlms_Client* ctx, uint32_t* seconds) {
  return unsignedAnswer(ctx, seconds);
}
KEL_API uint32_t Kel_Dlms_Client_Get_SortMethod(Kel_Dlms_Client* ctx, uint8_t* method) {
  // sort_method must carry the enum tag; any other type gives KEL_E_NOT_READY with 0.
  if (method == nullptr) return KEL_E_INVALID_ARG;
  *method = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  return numberOf(v, KEL_DLMS_TAG_ENUM, method) ? KEL_OK : KEL_E_NOT_READY;
}
KEL_API uint32_t Kel_Dlms_Client_Get_EntriesInUse(Kel_Dlms_Client* ctx, uint32_t* entries) {
  return unsignedAnswer(ctx, entries);
}
KEL_API uint32_t Kel_Dlms_Client_Get_MaxEntries(Kel_Dlms_Client* ctx, uint32_t* entries) {
  return unsignedAnswer(ctx, entries);
}

KEL_API uint32_t Kel_Dlms_Client_SetProfileClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_ProfileParams* params) {
  ClientState* s = created(ctx);
  // The capture objects come from the list stored by SetProfileClass_ObjectParams, not from
  // params, so that list must be filled first. params->CaptureObjectCount chooses how many of its
  // leading entries are sent and may not exceed the stored count.
  if (s == nullptr || params == nullptr || params->CaptureObjectCount > s->captureObjectCount) {
    return KEL_E_INVALID_ARG;
  }
  Placed& p = s->set;
  beginPlacement(p);
  CosemValue* v = newValues(p, 4);
  if (v == nullptr) return KEL_E_TOO_BIG;
  // Built as an array of capture object definitions with the data index always 0. The cast gives
  // the stored index back its signed wire type.
  CosemValue* objects = makeStructure(p, &v[0], stack::kTagArray, params->CaptureObjectCount);
  bool ok = objects != nullptr;
  for (uint32_t i = 0; ok && i < params->CaptureObjectCount; ++i) {
    const Kel_Dlms_CosemObject& o = s->captureObjects[i];
    ok = makeCaptureObject(p, &objects[i], o.ClassId, o.LogicalName, static_cast<int8_t>(o.Index), 0);
  }
  ok = ok && makeUnsigned(p, &v[1], stack::kTagDoubleLongUnsigned, params->CapturePeriod) &&
       makeUnsigned(p, &v[2], stack::kTagDoubleLongUnsigned, params->EntriesInUse) &&
       makeUnsigned(p, &v[3], stack::kTagDoubleLongUnsigned, params->ProfileEntries);
  if (!ok) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // Slots 3, 4, 7 and 8 get the capture objects, capture period, entries in use and profile
  // entries. Slots 2, 5 and 6 are not assigned here.
  p.slot[3] = &v[0], p.slot[4] = &v[1], p.slot[7] = &v[2], p.slot[8] = &v[3];
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetProfileClass_ObjectParams(Kel_Dlms_Client* ctx, uint32_t index,
                                                              const Kel_Dlms_CosemObject* object) {
  ClientState* s = created(ctx);
  if (s == nullptr || object == nullptr) return KEL_E_INVALID_ARG;
  // kMaxCaptureObjects bounds the fixed array, so an index that is too large gives KEL_E_TOO_BIG
  // before anything is written.
  if (index >= kMaxCaptureObjects) return KEL_E_TOO_BIG;
  // Index 0 starts a new list by clearing every stored object and the count. A list is therefore
  // written from 0 upward.
  if (index == 0) {
    std::memset(s->captureObjects, 0, sizeof s->captureObjects);
    s->captureObjectCount = 0;
  }
  s->captureObjects[index] = *object;
  // The count is the highest index written plus one. Writing 0 and then 2 gives a count of 3, with
  // entry 1 left zeroed by the reset.
  if (index + 1 > s->captureObjectCount) s->captureObjectCount = index + 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetProfileCapturePeriod(Kel_Dlms_Client* ctx, uint16_t seconds) {
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  CosemValue* v = placeOne(s->set, 4);
  // The 16-bit seconds are sent as a double-long-unsigned in slot 4, and only that slot is placed.
  return v != nullptr && makeUnsigned(s->set, v, stack::kTagDoubleLongUnsigned, seconds) ? KEL_OK : KEL_E_TOO_BIG;
}

// ---- Script table ----

KEL_API uint32_t Kel_Dlms_Client_GetScriptTable_Obis(Kel_Dlms_Client* ctx, uint8_t* logicalName) {
  // The held answer's logical name is read by the extended register getter, so this getter shares
  // its checks and return codes.
  return Kel_Dlms_Client_GetExtRegisterClass_OBIS(ctx, logicalName);
}

KEL_API uint32_t Kel_Dlms_Client_GetScriptTable(Kel_Dlms_Client* ctx, Kel_Dlms_ScriptTable* table) {
  if (table == nullptr) return KEL_E_INVALID_ARG;
  // Clearing the whole table zeroes the counts too. Every failure below clears it again, so a
  // result is all or nothing.
  std::memset(table, 0, sizeof *table);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // script: structure {script_identifier, actions: array of actions}
  // action: structure {service_id, class_id, logical_name, index, parameter}
  if (!isArray(v)) return KEL_E_NOT_READY;
  // Scripts and each script's Actions are fixed arrays, so both limits are checked before any
  // entry is written. More scripts, or more actions in one script, gives KEL_E_TOO_BIG.
  if (v->Length > KEL_DLMS_MAX_SCRIPTS) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* script = element(v, i);
    Kel_Dlms_Script& out = table->Scripts[i];
    const Kel_Dlms_ValueParams* actions = element(script, 1);
    if (!isStructure(script, 2) || !numberOf(element(script, 0), KEL_DLMS_TAG_LONG_UNSIGNED, &out.Id) ||
        !isArray(actions)) {
      std::memset(table, 0, sizeof *table);
      return KEL_E_NOT_READY;
    }
    if (actions->Length > KEL_DLMS_MAX_SCRIPT_ACTIONS) {
      std::memset(table, 0, sizeof *table);
      return KEL_E_TOO_BIG;
    }
    for (uint32_t j = 0; j < actions->Length; ++j) {
      const Kel_Dlms_ValueParams* a = element(actions, j);
      Kel_Dlms_ScriptAction& act = out.Actions[j];
      uint16_t classId = 0;
      int8_t index = 0;
      const uint8_t* name = nullptr;
      // The structure size requires a fifth element (the parameter), but that element is not read.
      if (!isStructure(a, 5) || !numberOf(element(a, 0), KEL_DLMS_TAG_ENUM, &act.ServiceId) ||
          !numberOf(element(a, 1), KEL_DLMS_TAG_LONG_UNSIGNED, &classId) || !octets(element(a, 2), 6, &name) ||
          !numberOf(element(a, 3), KEL_DLMS_TAG_INTEGER, &index)) {
        std::memset(table, 0, sizeof *table);
        return KEL_E_NOT_READY;
      }
      // The class id is read in 16 bits but stored in one byte, so 70 stays 70 while 300 would
      // become 44. The signed index is likewise cast to uint8_t.
      act.ClassId = static_cast<uint8_t>(classId);
      std::memcpy(act.LogicalName, name, 6);
      act.Index = static_cast<uint8_t>(index);
    }
    // ActionCount is set for each script as it completes. ScriptCount is set only once every
    // script has passed.
    out.ActionCount = actions->Length;
  }
  table->ScriptCount = v->Length;
  return KEL_OK;
}

// ---- Special days table ----

KEL_API uint32_t Kel_Dlms_Client_GetSpecialDayCalendar_Params(Kel_Dlms_Client* ctx, Kel_Dlms_SpecialDays* days) {
  if (days == nullptr) return KEL_E_INVALID_ARG;
  std::memset(days, 0, sizeof *days);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // spec_day_entry: structure {index, specialday_date (octet-string 5), day_id}
  if (!isArray(v)) return KEL_E_NOT_READY;
  // The count is checked against the fixed Entries array before any entry is written.
  if (v->Length > KEL_DLMS_MAX_SPECIAL_DAYS) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* e = element(v, i);
    Kel_Dlms_SpecialDay& out = days->Entries[i];
    const uint8_t* date = nullptr;
    // The date element may be a 5-byte octet string or a date tag. The bytes are only checked for
    // shape; Kel_Dlms_Utils_GetDateTime converts the element itself.
    if (!isStructure(e, 3) || !numberOf(element(e, 0), KEL_DLMS_TAG_LONG_UNSIGNED, &out.Index) ||
        !(octets(element(e, 1), 5, &date) || viewBytes(element(e, 1), KEL_DLMS_TAG_DATE, 5, &date)) ||
        !numberOf(element(e, 2), KEL_DLMS_TAG_UNSIGNED, &out.DayId) ||
        KEL_FAILED(Kel_Dlms_Utils_GetDateTime(element(e, 1), &out.Date))) {
      std::memset(days, 0, sizeof *days);
      return KEL_E_NOT_READY;
    }
  }
  // Count is written last, so on every failure it stays 0.
  days->Count = v->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetSpecialDays_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_SpecialDays* days) {
  ClientState* s = created(ctx);
  if (s == nullptr || days == nullptr) return KEL_E_INVALID_ARG;
  // The count is checked against the fixed array before anything is placed.
  if (days->Count > KEL_DLMS_MAX_SPECIAL_DAYS) return KEL_E_TOO_BIG;
  Placed& p = s->set;
  // Only slot 2, the entries, is placed, through placeOne and without the beginPlacement call used
  // by the setters that write several attributes.
  CosemValue* v = placeOne(p, 2);
  CosemValue* entries = v != nullptr ? makeStructure(p, v, stack::kTagArray, days->Count) : nullptr;
  if (entries == nullptr) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < days->Count; ++i) {
    const Kel_Dlms_SpecialDay& d = days->Entries[i];
    uint8_t month = 0, day = 0;
    // Only month and day are taken from each entry's Date. A date that does not decode clears the
    // placement and is reported as the caller's error.
    if (KEL_FAILED(Kel_Utils_DecodeDateTime(&d.Date, nullptr, &month, &day, nullptr, nullptr, nullptr, nullptr))) {
      clearPlaced(p);
      return KEL_E_INVALID_ARG;
    }
    // Year and day of week are sent as 0xFF, as not specified, so month 12 and day 25 give FF FF
    // 0C 19 FF.
    const uint8_t date[5] = {0xFF, 0xFF, month, day, 0xFF};
    CosemValue* e = makeStructure(p, &entries[i], stack::kTagStructure, 3);
    if (e == nullptr || !makeUnsigned(p, &e[0], stack::kTagLongUnsigned, d.Index) ||
        !makeBytes(p, &e[1], stack::kTagOctetString, date, 5, true) ||
        !makeUnsigned(p, &e[2], stack::kTagUnsigned, d.DayId)) {
      clearPlaced(p);
      return KEL_E_TOO_BIG;
    }
  }
  return KEL_OK;
}

// ---- Activity calendar ----

KEL_API uint32_t Kel_Dlms_Client_GetDaysCalendar_Params(Kel_Dlms_Client* ctx, const Kel_DateTime* date,
                                                        Kel_Dlms_ActivityCalendar* calendar) {
  // The caller's date is required because the schedule holds only times. Each action's Start
  // becomes that date at the scheduled time. An empty date is refused.
  if (date == nullptr || calendar == nullptr || Kel_Utils_IsEmptyDate(date)) return KEL_E_INVALID_ARG;
  // Only the day-profile part of calendar is cleared and filled. Seasons, weeks and the other
  // fields keep what the caller had.
  calendar->DayProfileCount = 0;
  std::memset(calendar->DayProfiles, 0, sizeof calendar->DayProfiles);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // day_profile: structure {day_id, day_schedule: array of structure {start_time, script_logical_name,
  // script_selector}}
  if (!isArray(v)) return KEL_E_NOT_READY;
  // The profile limit is checked before writing, and each schedule's limit is checked inside the
  // loop before its actions are written.
  if (v->Length > KEL_DLMS_MAX_DAY_PROFILES) return KEL_E_TOO_BIG;
  uint32_t result = KEL_OK;
  // result carries the first failure out of both loops. The inner break stops the actions, the
  // outer condition stops the profiles, and the cleanup after the loops clears every profile.
  for (uint32_t i = 0; i < v->Length && result == KEL_OK; ++i) {
    const Kel_Dlms_ValueParams* profile = element(v, i);
    Kel_Dlms_DayProfile& out = calendar->DayProfiles[i];
    const Kel_Dlms_ValueParams* schedule = element(profile, 1);
    if (!isStructure(profile, 2) || !numberOf(element(profile, 0), KEL_DLMS_TAG_UNSIGNED, &out.DayId) ||
        !isArray(schedule)) {
      result = KEL_E_NOT_READY;
      break;
    }
    if (schedule->Length > KEL_DLMS_MAX_DAY_ACTIONS) {
      result = KEL_E_TOO_BIG;
      break;
    }
    for (uint32_t j = 0; j < schedule->Length; ++j) {
      const Kel_Dlms_ValueParams* a = element(schedule, j);
      Kel_Dlms_DayAction& act = out.Actions[j];
      const uint8_t* time = nullptr;
      const uint8_t* name = nullptr;
      // Each action must have a 4-byte start time (an octet string or a time tag), a 6-byte script
      // name and a long-unsigned selector.
      if (!isStructure(a, 3) ||
          !(octets(element(a, 0), 4, &time) || viewBytes(element(a, 0), KEL_DLMS_TAG_TIME, 4, &time)) ||
          !octets(element(a, 1), 6, &name) ||
          !numberOf(element(a, 2), KEL_DLMS_TAG_LONG_UNSIGNED, &act.ScriptSelector)) {
        result = KEL_E_NOT_READY;
        break;
      }
      // onDate returns KEL_E_INVALID_ARG when the caller's date cannot be decoded, and that code
      // ends the parse.
      result = onDate(date, time, &act.Start);
      if (result != KEL_OK) break;
      std::memcpy(act.ScriptLogicalName, name, 6);
    }
    out.ActionCount = schedule->Length;
  }
  if (result != KEL_OK) {
    std::memset(calendar->DayProfiles, 0, sizeof calendar->DayProfiles);
    return result;
  }
  // DayProfileCount is written only after every profile passed.
  calendar->DayProfileCount = v->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetWeeksCalendar_Params(Kel_Dlms_Client* ctx, Kel_Dlms_ActivityCalendar* calendar) {
  if (calendar == nullptr) return KEL_E_INVALID_ARG;
  // Only the week part of calendar is cleared and filled.
  calendar->WeekCount = 0;
  std::memset(calendar->Weeks, 0, sizeof calendar->Weeks);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // week_profile: structure {week_profile_name, monday .. sunday (day ids)}
  if (!isArray(v)) return KEL_E_NOT_READY;
  if (v->Length > KEL_DLMS_MAX_WEEKS) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* w = element(v, i);
    Kel_Dlms_Week& out = calendar->Weeks[i];
    // A week needs exactly 8 elements: a name, then seven day ids that fill DayIds[0] to DayIds[6]
    // in wire order.
    bool ok = isStructure(w, 8) && isName(element(w, 0));
    for (uint32_t d = 0; ok && d < 7; ++d) ok = numberOf(element(w, d + 1), KEL_DLMS_TAG_UNSIGNED, &out.DayIds[d]);
    if (!ok) {
      std::memset(calendar->Weeks, 0, sizeof calendar->Weeks);
      return KEL_E_NOT_READY;
    }
    // The name is turned into a number by nameNumber only after the whole week has passed.
    out.Name = nameNumber(element(w, 0));
  }
  calendar->WeekCount = v->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetSeasonsCalendar_Params(Kel_Dlms_Client* ctx, const Kel_DateTime* date,
                                                           Kel_Dlms_ActivityCalendar* calendar) {
  if (date == nullptr || calendar == nullptr) return KEL_E_INVALID_ARG;
  // Each season start takes the year of the caller's date. The date is decoded before anything is
  // cleared, so an undecodable date leaves calendar untouched.
  uint16_t year = 0;
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(date, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))) {
    return KEL_E_INVALID_ARG;
  }
  calendar->SeasonCount = 0;
  std::memset(calendar->Seasons, 0, sizeof calendar->Seasons);
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // season: structure {season_profile_name, season_start (octet-string 12), week_name}
  if (!isArray(v)) return KEL_E_NOT_READY;
  // The season limit is checked before any season is written.
  if (v->Length > KEL_DLMS_MAX_SEASONS) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < v->Length; ++i) {
    const Kel_Dlms_ValueParams* season = element(v, i);
    Kel_Dlms_Season& out = calendar->Seasons[i];
    const uint8_t* start = nullptr;
    // Both names only need to be octet strings. The start may be a 12-byte octet string or a
    // date-time tag.
    if (!isStructure(season, 3) || !isName(element(season, 0)) ||
        !(octets(element(season, 1), 12, &start) || viewBytes(element(season, 1), KEL_DLMS_TAG_DATE_TIME, 12, &start)) ||
        !isName(element(season, 2))) {
      std::memset(calendar->Seasons, 0, sizeof calendar->Seasons);
      return KEL_E_NOT_READY;
    }
    // The season's month and day in the given year (its time of day when specified).
    uint8_t shifted[12];
    std::memcpy(shifted, start, 12);
    // Bytes 0 and 1 of the start are the year, high byte first. For the year 2030 they become 0x07
    // and 0xEE, while month, day and time stay as sent.
    shifted[0] = static_cast<uint8_t>(year >> 8);
    shifted[1] = static_cast<uint8_t>(year);
    // A local descriptor over the shifted copy lets Kel_Dlms_Utils_GetDateTime convert it without
    // changing the answer's bytes.
    Kel_Dlms_ValueParams value{KEL_DLMS_TAG_OCTET_STRING, shifted, 12, {}};
    if (KEL_FAILED(Kel_Dlms_Utils_GetDateTime(&value, &out.Start))) {
      std::memset(calendar->Seasons, 0, sizeof calendar->Seasons);
      return KEL_E_NOT_READY;
    }
    // Season and week names are stored as numbers, read with nameNumber.
    out.Name = nameNumber(element(season, 0));
    out.WeekName = nameNumber(element(season, 2));
  }
  calendar->SeasonCount = v->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetActivateTime(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime) {
  if (dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // optionalDateTime's KEL_E_BAD_ANSWER is reported as KEL_E_NOT_READY, like other parse failures.
  // Any other code, success included, passes through.
  const uint32_t d = optionalDateTime(v, dateTime);
  return d == KEL_E_BAD_ANSWER ? KEL_E_NOT_READY : d;
}

KEL_API uint32_t Kel_Dlms_Client_SetActivityCalendar_Params(Kel_Dlms_Client* ctx,
                                                            const Kel_Dlms_ActivityCalendar* calendar) {
  ClientState* s = created(ctx);
  // All size checks run before beginPlacement, so a refused calendar does not touch the set
  // placement.
  if (s == nullptr || calendar == nullptr || calendar->NameLength > sizeof calendar->Name) return KEL_E_INVALID_ARG;
  if (calendar->SeasonCount > KEL_DLMS_MAX_SEASONS || calendar->WeekCount > KEL_DLMS_MAX_WEEKS ||
      calendar->DayProfileCount > KEL_DLMS_MAX_DAY_PROFILES) {
    return KEL_E_TOO_BIG;
  }
  for (uint32_t i = 0; i < calendar->DayProfileCount; ++i) {
    if (calendar->DayProfiles[i].ActionCount > KEL_DLMS_MAX_DAY_ACTIONS) return KEL_E_TOO_BIG;
  }
  Placed& p = s->set;
  beginPlacement(p);
  // v[0] is the passive calendar name, v[1] the seasons, v[2] the week profiles, v[3] the day
  // profiles and v[4] the activation time.
  CosemValue* v = newValues(p, 5);  // attributes 6 to 10
  bool ok = v != nullptr && makeBytes(p, &v[0], stack::kTagOctetString, calendar->Name, calendar->NameLength, true);
  // Failures report KEL_E_TOO_BIG unless a date fails to encode, which switches the code to
  // KEL_E_INVALID_ARG.
  uint32_t failure = KEL_E_TOO_BIG;

  CosemValue* seasons = ok ? makeStructure(p, &v[1], stack::kTagArray, calendar->SeasonCount) : nullptr;
  ok = ok && seasons != nullptr;
  for (uint32_t i = 0; ok && i < calendar->SeasonCount; ++i) {
    const Kel_Dlms_Season& season = calendar->Seasons[i];
    uint8_t start[KEL_DLMS_DATETIME_SIZE];
    // The encoded buffer begins with two bytes before the date-time, so only the 12 bytes from
    // start + 2 are placed.
    if (KEL_FAILED(Kel_Dlms_Utils_SetDateTime(&season.Start, KEL_DLMS_TAG_OCTET_STRING, 1, start))) {
      ok = false;
      failure = KEL_E_INVALID_ARG;
      break;
    }
    CosemValue* e = makeStructure(p, &seasons[i], stack::kTagStructure, 3);
    // Both names go out as one-byte octet strings through placeName.
    ok = e != nullptr && placeName(p, &e[0], season.Name) && makeBytes(p, &e[1], stack::kTagOctetString, start + 2, 12, true) &&
         placeName(p, &e[2], season.WeekName);
  }

  CosemValue* weeks = ok ? makeStructure(p, &v[2], stack::kTagArray, calendar->WeekCount) : nullptr;
  ok = ok && weeks != nullptr;
  for (uint32_t i = 0; ok && i < calendar->WeekCount; ++i) {
    const Kel_Dlms_Week& week = calendar->Weeks[i];
    CosemValue* e = makeStructure(p, &weeks[i], stack::kTagStructure, 8);
    ok = e != nullptr && placeName(p, &e[0], week.Name);
    // Each week is a name followed by its seven day ids as one-byte unsigned values; the first
    // failure stops every loop after it.
    for (uint32_t d = 0; ok && d < 7; ++d) ok = makeUnsigned(p, &e[d + 1], stack::kTagUnsigned, week.DayIds[d]);
  }

  CosemValue* profiles = ok ? makeStructure(p, &v[3], stack::kTagArray, calendar->DayProfileCount) : nullptr;
  ok = ok && profiles != nullptr;
  for (uint32_t i = 0; ok && i < calendar->DayProfileCount; ++i) {
    const Kel_Dlms_DayProfile& profile = calendar->DayProfiles[i];
    CosemValue* e = makeStructure(p, &profiles[i], stack::kTagStructure, 2);
    // The day id is placed before the actions array is created. If either step fails, actions is
    // null and the loop ends.
    CosemValue* actions = e != nullptr && makeUnsigned(p, &e[0], stack::kTagUnsigned, profile.DayId)
                              ? makeStructure(p, &e[1], stack::kTagArray, profile.ActionCount)
                              : nullptr;
    ok = actions != nullptr;
    for (uint32_t j = 0; ok && j < profile.ActionCount; ++j) {
      const Kel_Dlms_DayAction& act = profile.Actions[j];
      uint8_t time[4];
      // Only the time of day of each action's Start is sent; the date is dropped, and an empty
      // Start gives midnight.
      timeOf(&act.Start, time);
      CosemValue* a = makeStructure(p, &actions[j], stack::kTagStructure, 3);
      ok = a != nullptr && makeBytes(p, &a[0], stack::kTagOctetString, time, 4, true) &&
           makeBytes(p, &a[1], stack::kTagOctetString, act.ScriptLogicalName, 6, true) &&
           makeUnsigned(p, &a[2], stack::kTagLongUnsigned, act.ScriptSelector);
    }
  }

  if (ok) {
    uint8_t activation[KEL_DLMS_DATETIME_SIZE];
    // With no activation time, the 12 date-time bytes are all 0xFF, every field not specified.
    // Byte 1 is set to 12 and byte 0 is not sent.
    if (Kel_Utils_IsEmptyDate(&calendar->ActivationTime)) {
      activation[1] = 12;
      std::memset(activation + 2, 0xFF, 12);
    } else if (KEL_FAILED(Kel_Dlms_Utils_SetDateTime(&calendar->ActivationTime, KEL_DLMS_TAG_OCTET_STRING, 0, activation))) {
      ok = false;
      failure = KEL_E_INVALID_ARG;
    }
    // The activation time is placed from byte 2, the same offset used for the season starts.
    ok = ok && makeBytes(p, &v[4], stack::kTagOctetString, activation + 2, 12, true);
  }
  if (!ok) {
    clearPlaced(p);
    return failure;
  }
  // v[i] fills slot 6 + i, matching attributes 6 to 10, and only once every part was built.
  for (uint8_t i = 0; i < 5; ++i) p.slot[6 + i] = &v[i];
  return KEL_OK;
}

// ---- Single action schedule ----

KEL_API uint32_t Kel_Dlms_Client_GetBillingDate(Kel_Dlms_Client* ctx, Kel_DateTime* dateTime) {
  if (dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // execution_time: array of structure {time (octet-string 4), date (octet-string 5)}
  const Kel_Dlms_ValueParams* first = element(v, 0);
  const uint8_t* time = nullptr;
  const uint8_t* date = nullptr;
  if (!isArray(v) || !isStructure(first, 2) ||
      !(octets(element(first, 0), 4, &time) || viewBytes(element(first, 0), KEL_DLMS_TAG_TIME, 4, &time)) ||
      !(octets(element(first, 1), 5, &date) || viewBytes(element(first, 1), KEL_DLMS_TAG_DATE, 5, &date))) {
    return KEL_E_NOT_READY;
  }
  // As a date-time: year(2) month day day-of-week | hour minute second hundredths | deviation(2) status
  uint8_t whole[12];
  // The date bytes fill positions 0 to 4 and the time bytes 5 to 8. Deviation 0x80 0x00 and status
  // 0xFF complete the 12 bytes that Kel_Dlms_Utils_GetDateTime expects.
  std::memcpy(whole, date, 5);
  std::memcpy(whole + 5, time, 4);
  whole[9] = 0x80, whole[10] = 0x00, whole[11] = 0xFF;
  Kel_Dlms_ValueParams value{KEL_DLMS_TAG_OCTET_STRING, whole, 12, {}};
  const uint32_t d = Kel_Dlms_Utils_GetDateTime(&value, dateTime);
  // A conversion failure on the answer becomes KEL_E_NOT_READY, and other codes pass through.
  return d == KEL_E_BAD_ANSWER ? KEL_E_NOT_READY : d;
}

KEL_API uint32_t Kel_Dlms_Client_SetBillingDate(Kel_Dlms_Client* ctx, uint8_t day) {
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = s->set;
  static const uint8_t kMidnight[4] = {0, 0, 0, 0};
  // The schedule is a single entry at 00:00:00 on the given day of the month, with year, month and
  // day of week 0xFF. Day 15 gives FF FF FF 0F FF.
  const uint8_t date[5] = {0xFF, 0xFF, 0xFF, day, 0xFF};
  // Slot 4 (execution_time) is placed alone, as a one-element array, without beginPlacement.
  CosemValue* v = placeOne(p, 4);
  CosemValue* entries = v != nullptr ? makeStructure(p, v, stack::kTagArray, 1) : nullptr;
  CosemValue* e = entries != nullptr ? makeStructure(p, &entries[0], stack::kTagStructure, 2) : nullptr;
  if (e == nullptr || !makeBytes(p, &e[0], stack::kTagOctetString, kMidnight, 4, true) ||
      !makeBytes(p, &e[1], stack::kTagOctetString, date, 5, true)) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  return KEL_OK;
}

}  // extern "C"
