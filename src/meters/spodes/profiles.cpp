// SPODES profiles (class 7): the load profiles, the daily and monthly profiles and the instant-values
// profile. A profile's buffer is a table whose column 0 is the capture time and whose other columns are
// registers; its scaler profile holds one row of {scaler, unit} for those registers. Each profile keeps a
// scaler table of its own, built once per context and used by position (entry i describes column i).
//
// Reads by range of capture time or by entry numbers; rows are decoded into shared profile records in
// the meter's order, with more = 1 when the meter had more rows than fitted (the caller's capacity or the
// APDU buffer).
#include <cstdio>
#include <cstring>

#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// One row per profile: the profile's logical name, the logical name of the scaler profile that
// holds its {scaler, unit} row, and how many scale entries its table may hold. The first two rows
// name the same scaler profile.
struct ProfileInfo {
  uint8_t ln[6];
  uint8_t scalerLn[6];
  uint32_t capacity;
};

// The table is indexed by the enum's integer value, so the enumerators must keep the row order
// used here (load, load1, load2, day, month, instant). scaleTable and scaleEntries must map each
// profile the same way.
const ProfileInfo& infoOf(Profile profile) {
  static const ProfileInfo kInfo[] = {
      {{1, 0, 99, 1, 0, 255}, {1, 0, 94, 7, 4, 255}, KEL_SPODES_LOAD_SCALES},
      {{1, 0, 99, 2, 0, 255}, {1, 0, 94, 7, 4, 255}, KEL_SPODES_LOAD_SCALES},
      {{1, 0, 99, 3, 0, 255}, {1, 0, 94, 7, 10, 255}, KEL_SPODES_LOAD_SCALES},
      {{1, 0, 98, 2, 0, 255}, {1, 0, 94, 7, 2, 255}, KEL_SPODES_DAY_SCALES},
      {{1, 0, 98, 1, 0, 255}, {1, 0, 94, 7, 1, 255}, KEL_SPODES_MONTH_SCALES},
      {{1, 0, 94, 7, 0, 255}, {1, 0, 94, 7, 3, 255}, KEL_SPODES_INSTANT_SCALES},
  };
  // A function-local static, so the rows are built once and shared by every context.
  return kInfo[static_cast<int>(profile)];
}

// Builds a class 7, version 1 descriptor. Index is the profile-generic attribute or method number:
// 2 buffer, 3 capture objects, 4 capture period, 5 sort method, 6 sort object, 7 entries in use, 8
// profile entries.
Kel_Dlms_CosemObject object7(const uint8_t* ln, uint8_t index) {
  Kel_Dlms_CosemObject o{};
  o.ClassId = 7;
  o.Version = 1;
  std::memcpy(o.LogicalName, ln, 6);
  o.Index = index;
  return o;
}

// Only a register's value attribute (class 3, attribute 2) gets a scaler or a decoded value. Every
// other column is carried in the table by position but skipped when decoding.
bool isRegisterColumn(const Kel_Spodes_ScaleEntry& e) { return e.Object.ClassId == 3 && e.Object.Index == 2; }

// The scaler profile's one row of {scaler, unit} gives the scalers of the registers it names. Anything
// the meter refuses or shapes otherwise leaves the table as it is (the registers are asked one by one).
uint32_t applyScalerProfile(Kel_Spodes_Client* ctx, Profile profile, Kel_Spodes_ScaleEntry* entries, uint32_t count) {
  // Returns a failure only for transport errors or too many capture objects. Either one aborts
  // buildScaleTable. A refusal returns the read's own success code.
  const ProfileInfo& info = infoOf(profile);
  uint8_t result = 0xFF;
  // Attribute 3 of the scaler profile lists the registers whose {scaler, unit} cells make up its
  // single row.
  uint32_t r = read(ctx, object7(info.scalerLn, 3), &result);
  if (KEL_FAILED(r) || result != 0) return r;
  Kel_Dlms_ProfileParams params{};
  if (KEL_FAILED(Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params))) return KEL_OK;
  if (params.CaptureObjectCount > KEL_SPODES_MAX_CAPTURE_OBJECTS) return KEL_E_TOO_BIG;
  Kel_Dlms_CosemObject named[KEL_SPODES_MAX_CAPTURE_OBJECTS];
  const uint32_t namedCount = params.CaptureObjectCount;
  // The named objects are copied out now because reading the buffer next replaces the answer that
  // GetProfileClass_* reads from.
  for (uint32_t i = 0; i < namedCount; ++i) {
    if (KEL_FAILED(Kel_Dlms_Client_GetProfileClass_ObjectParams(&ctx->Dlms, i, &named[i], nullptr))) return KEL_OK;
  }
  uint32_t truncated = 0;
  const Kel_Dlms_CosemObject buffer = object7(info.scalerLn, 2);
  // Reads the whole scaler buffer with no selective access; it is expected to hold exactly one
  // row.
  r = Kel_Dlms_Client_ReadProfile(&ctx->Dlms, &buffer, &result, &truncated);
  if (KEL_FAILED(r) || result != 0) return r;
  if (KEL_FAILED(Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params)) || params.RowCount != 1) return KEL_OK;
  // Columns and named objects are paired by position, and only as far as the shorter list goes.
  // For example, with 5 named objects and a 4-column row, named[4] gets no scaler.
  const uint32_t cells = params.ColumnCount < namedCount ? params.ColumnCount : namedCount;
  for (uint32_t i = 0; i < cells; ++i) {
    Kel_Dlms_ValueParams cell{}, scaler{}, unit{};
    if (KEL_FAILED(Kel_Dlms_Client_GetProfileClass_ValueParams(&ctx->Dlms, 0, i, &cell))) continue;
    // A cell must be a structure of at least two elements, {integer scaler, enum unit}. Anything
    // else leaves that register unknown, and the per-register read fills it in later.
    if (cell.Tag != KEL_DLMS_TAG_STRUCTURE || cell.Length < 2) continue;
    if (KEL_FAILED(Kel_Dlms_Client_GetRecord_ValueParams(&cell, 0, &scaler)) ||
        KEL_FAILED(Kel_Dlms_Client_GetRecord_ValueParams(&cell, 1, &unit))) {
      continue;
    }
    if (scaler.Tag != KEL_DLMS_TAG_INTEGER || unit.Tag != KEL_DLMS_TAG_ENUM) continue;
    // Every entry equal to the named object gets the scaler, so a register captured twice in the
    // profile is filled in both columns.
    for (uint32_t e = 0; e < count; ++e) {
      if (!Kel_Dlms_Utils_EqualObject(&entries[e].Object, &named[i])) continue;
      entries[e].AccessResult = 0;
      // DLMS integer is a signed byte and enum an unsigned byte, hence the 1-byte reads from the
      // cell data.
      entries[e].Scaler = *static_cast<const int8_t*>(scaler.Data);
      entries[e].Unit = *static_cast<const uint8_t*>(unit.Data);
      entries[e].Known = 1;
    }
  }
  return KEL_OK;
}

// Builds the profile's scale table in place. entries[i] describes buffer column i, including
// column 0, the capture time. With strict false, a refusal of the capture-object list leaves an
// empty table that loadScaleTable still marks as loaded.
uint32_t buildScaleTable(Kel_Spodes_Client* ctx, Profile profile, bool strict) {
  const ProfileInfo& info = infoOf(profile);
  Kel_Spodes_ScaleTable& table = scaleTable(ctx, profile);
  Kel_Spodes_ScaleEntry* entries = scaleEntries(ctx, profile);
  // Count is reset first so that a failed build never leaves rows from an earlier attempt.
  table.Count = 0;
  uint8_t result = 0xFF;
  uint32_t r = read(ctx, object7(info.ln, 3), &result);
  if (KEL_FAILED(r)) return r;
  if (result != 0) return strict ? KEL_E_NOT_READY : KEL_OK;
  Kel_Dlms_ProfileParams params{};
  r = Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params);
  // A profile with no capture objects cannot be decoded, so it counts as not ready rather than as
  // an empty table.
  if (KEL_FAILED(r) || params.CaptureObjectCount == 0) return KEL_E_NOT_READY;
  // Two limits apply: the shared capture-object limit here, and the profile's own capacity from
  // infoOf checked per entry below. Either one failing makes the whole build fail with
  // KEL_E_TOO_BIG.
  if (params.CaptureObjectCount > KEL_SPODES_MAX_CAPTURE_OBJECTS) return KEL_E_TOO_BIG;
  for (uint32_t i = 0; i < params.CaptureObjectCount; ++i) {
    Kel_Spodes_ScaleEntry entry{};
    r = Kel_Dlms_Client_GetProfileClass_ObjectParams(&ctx->Dlms, i, &entry.Object, nullptr);
    if (KEL_FAILED(r)) return KEL_E_NOT_READY;
    // By position, not by object: a profile may capture one object twice.
    if (table.Count >= info.capacity) return KEL_E_TOO_BIG;
    entries[table.Count++] = entry;
  }
  // The scaler profile goes first because one read can cover every register. The loop below reads
  // register scalers one by one, only for register columns still unknown.
  r = applyScalerProfile(ctx, profile, entries, table.Count);
  if (KEL_FAILED(r)) return r;
  for (uint32_t i = 0; i < table.Count; ++i) {
    Kel_Spodes_ScaleEntry& e = entries[i];
    if (e.Known != 0 || !isRegisterColumn(e)) continue;
    Kel_Spodes_ScaleEntry cached{};
    // Any failure of a single register read aborts the whole build. loadScaleTable then clears the
    // table and retries on the next read.
    r = readRegisterScale(ctx, e.Object, &cached);
    if (KEL_FAILED(r)) return r;
    e.AccessResult = cached.AccessResult;
    e.Scaler = cached.Scaler;
    e.Unit = cached.Unit;
    // Object is kept from the capture list; only the scale fields are taken from the per-register
    // read.
    e.Known = cached.Known;
  }
  return KEL_OK;
}

// Decodes the rows of the last answer (a profile buffer) with the profile's scaler table.
uint32_t decodeRows(Kel_Spodes_Client* ctx, Profile profile, Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                    uint32_t* count, uint32_t* more) {
  const Kel_Spodes_ScaleTable& table = scaleTable(ctx, profile);
  const Kel_Spodes_ScaleEntry* entries = scaleEntries(ctx, profile);
  Kel_Dlms_ProfileParams params{};
  uint32_t r = Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params);
  if (KEL_FAILED(r)) return KEL_E_NOT_READY;
  if (params.RowCount == 0) return KEL_OK;
  // The buffer must have the time column plus at least one register column and exactly as many
  // columns as the table has entries. Otherwise entry i would describe the wrong column, so the
  // answer is rejected.
  if (params.ColumnCount < 2 || params.ColumnCount != table.Count) return KEL_E_NOT_READY;
  for (uint32_t row = 0; row < params.RowCount; ++row) {
    // Checked before each row, so *count never exceeds capacity. Rows already decoded stay counted
    // when more is set. *count continues from the caller's value, which readProfileRange zeroes.
    if (*count >= capacity) {
      *more = 1;
      return KEL_OK;
    }
    Kel_EnergyShared_ProfileRecord& record = records[*count];
    // The slot is reset because a record is filled field by field and ValuesCount starts from it.
    record = Kel_EnergyShared_ProfileRecord{};
    Kel_Dlms_ValueParams cell{};
    // Column 0 is always the capture time; register columns start at 1.
    r = Kel_Dlms_Client_GetProfileClass_ValueParams(&ctx->Dlms, row, 0, &cell);
    if (KEL_FAILED(r)) return KEL_E_NOT_READY;
    // A time that cannot be decoded leaves the record undated: its values are still the meter's.
    Kel_DateTime when{};
    if (!KEL_FAILED(Kel_Dlms_Utils_GetDateTime(&cell, &when))) Kel_Dlms_Utils_CopyDateTime(&when, &record.DateTime);
    for (uint32_t column = 1; column < params.ColumnCount; ++column) {
      const Kel_Spodes_ScaleEntry& e = entries[column];
      uint32_t type = 0;
      uint8_t tariff = 0;
      // A register column whose object Kel_Spodes_Utils_GetValueType cannot map (it returns 0) is
      // left out of the record. So is any non-register column. A record may therefore hold fewer
      // values than the row has columns.
      if (!isRegisterColumn(e) || Kel_Spodes_Utils_GetValueType(&e.Object, &type, &tariff) == 0) continue;
      if (e.Known == 0) continue;  // no scaler: the raw number would be a wrong quantity
      // The cell variable is reused for each column, replacing the time cell already decoded
      // above.
      r = Kel_Dlms_Client_GetProfileClass_ValueParams(&ctx->Dlms, row, column, &cell);
      if (KEL_FAILED(r)) return KEL_E_NOT_READY;
      if (cell.Tag == KEL_DLMS_TAG_NULL) continue;  // not captured in this row
      double raw = 0;
      if (KEL_FAILED(Kel_Dlms_Utils_GetValue(&cell, &raw))) return KEL_E_NOT_READY;
      // Too many mapped values in one row fails the whole read with KEL_E_TOO_BIG. Records counted
      // before this row remain in the output.
      if (record.ValuesCount >= KEL_ENERGY_SHARED_MAX_PROFILE_VALUES) return KEL_E_TOO_BIG;
      Kel_EnergyShared_Value& v = record.Values[record.ValuesCount++];
      v.ValueType = type;
      v.TariffRate = tariff;
      v.Quality = 0;
      // Quality is always 0 here. The value is the meter's raw number with the column's scaler
      // applied by scaleValue.
      v.Value = scaleValue(raw, e.Scaler);
    }
    ++*count;
  }
  return KEL_OK;
}

}  // namespace

// Addresses an attribute or method of the profile itself, never of its scaler profile.
Kel_Dlms_CosemObject profileObject(Profile profile, uint8_t index) { return object7(infoOf(profile).ln, index); }

// Any profile other than the five named cases, the instant profile included, falls to the instant
// table.
Kel_Spodes_ScaleTable& scaleTable(Kel_Spodes_Client* ctx, Profile profile) {
  switch (profile) {
    case Profile::kLoad: return ctx->LoadTable;
    case Profile::kLoad1: return ctx->Load1Table;
    case Profile::kLoad2: return ctx->Load2Table;
    case Profile::kDay: return ctx->DayTable;
    case Profile::kMonth: return ctx->MonthTable;
    default: return ctx->InstantTable;
  }
}

// Must pair each profile with the same context array that scaleTable pairs it with, since the
// table's Count indexes this array.
Kel_Spodes_ScaleEntry* scaleEntries(Kel_Spodes_Client* ctx, Profile profile) {
  switch (profile) {
    case Profile::kLoad: return ctx->LoadScales;
    case Profile::kLoad1: return ctx->Load1Scales;
    case Profile::kLoad2: return ctx->Load2Scales;
    case Profile::kDay: return ctx->DayScales;
    case Profile::kMonth: return ctx->MonthScales;
    default: return ctx->InstantScales;
  }
}

// Builds the table once per context. Nothing in this file clears Loaded, so later reads reuse the
// same table.
uint32_t loadScaleTable(Kel_Spodes_Client* ctx, Profile profile, bool strict) {
  Kel_Spodes_ScaleTable& table = scaleTable(ctx, profile);
  if (table.Loaded != 0) return KEL_OK;
  const uint32_t r = buildScaleTable(ctx, profile, strict);
  if (KEL_FAILED(r)) {
    // Loaded stays 0 and Count returns to 0, so a partly built table is never used to decode.
    table.Count = 0;  // tried again by the next read
    return r;
  }
  table.Loaded = 1;
  return KEL_OK;
}

// Reads the profile buffer and decodes it into records, loading the scale table first if needed. A
// meter refusal becomes KEL_E_REFUSED; transport failures pass through unchanged.
uint32_t readProfileRange(Kel_Spodes_Client* ctx, Profile profile, const Kel_DateTime& start, const Kel_DateTime& end,
                          Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count, uint32_t* more) {
  *count = 0;
  *more = 0;
  uint32_t r = loadScaleTable(ctx, profile, true);
  if (KEL_FAILED(r)) return r;
  Kel_Dlms_ReadProfileParams params{};
  params.Profile = profileObject(profile, 2);
  Kel_Dlms_Utils_CopyDateTime(&start, &params.StartTime);
  Kel_Dlms_Utils_CopyDateTime(&end, &params.EndTime);
  uint8_t result = 0xFF;
  uint32_t truncated = 0;
  // When both dates count as empty to Kel_Utils_IsEmptyDate, the whole buffer is read without
  // selective access. Otherwise the meter is asked for the range.
  if (Kel_Utils_IsEmptyDate(&params.StartTime) && Kel_Utils_IsEmptyDate(&params.EndTime)) {
    r = Kel_Dlms_Client_ReadProfile(&ctx->Dlms, &params.Profile, &result, &truncated);
  } else {
    r = Kel_Dlms_Client_ReadProfileRange(&ctx->Dlms, &params, &result, &truncated);
  }
  if (KEL_FAILED(r)) return r;
  if (result != 0) return KEL_E_REFUSED;
  // truncated means the answer did not fit the APDU buffer, so more is set even if every delivered
  // row fits the caller's records.
  if (truncated != 0) *more = 1;
  return decodeRows(ctx, profile, records, capacity, count, more);
}

}  // namespace kel::spodes

using namespace kel::spodes;

namespace {

// A zero capacity is rejected, so decodeRows always has at least one slot.
bool argumentsOk(const Kel_Spodes_Client* ctx, const void* records, uint32_t capacity, const uint32_t* count,
                 const uint32_t* more) {
  return ctx != nullptr && records != nullptr && capacity != 0 && count != nullptr && more != nullptr;
}

// All capacity slots are zeroed before any meter contact, so every exit after the argument check
// leaves defined outputs, failures included.
void clearRecords(Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count, uint32_t* more) {
  std::memset(records, 0, sizeof *records * capacity);
  *count = 0;
  *more = 0;
}

uint32_t rangeOperation(Kel_Spodes_Client* ctx, Profile profile, const Kel_EnergyShared_DateRange* range,
                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count, uint32_t* more) {
  // range is checked here because readProfileRange dereferences it inside the operation.
  if (!argumentsOk(ctx, records, capacity, count, more) || range == nullptr) return KEL_E_INVALID_ARG;
  clearRecords(records, capacity, count, more);
  return operate(ctx, [&] {
    return readProfileRange(ctx, profile, range->Start, range->End, records, capacity, count, more);
  });
}

uint32_t entryOperation(Kel_Spodes_Client* ctx, Profile profile, uint16_t first, uint16_t last,
                        Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count, uint32_t* more) {
  if (!argumentsOk(ctx, records, capacity, count, more)) return KEL_E_INVALID_ARG;
  clearRecords(records, capacity, count, more);
  // Entry numbers 0 and 0 do not reach the meter as an entry selection. They are read as the whole
  // buffer through readProfileRange with value-initialised dates.
  if (first == 0 && last == 0) {
    return operate(ctx, [&] {
      return readProfileRange(ctx, profile, Kel_DateTime{}, Kel_DateTime{}, records, capacity, count, more);
    });
  }
  // Same steps as readProfileRange, with selective access by entry number. first and last are
  // passed through unchecked, and their order is left to the meter.
  return operate(ctx, [&] {
    uint32_t r = loadScaleTable(ctx, profile, true);
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ReadProfileEntryParams params{};
    params.Profile = profileObject(profile, 2);
    params.FirstEntry = first;
    params.LastEntry = last;
    uint8_t result = 0xFF;
    uint32_t truncated = 0;
    r = Kel_Dlms_Client_ReadProfileEntry(&ctx->Dlms, &params, &result, &truncated);
    if (KEL_FAILED(r)) return r;
    if (result != 0) return KEL_E_REFUSED;
    if (truncated != 0) *more = 1;
    return decodeRows(ctx, profile, records, capacity, count, more);
  });
}

// Reads attribute 4, the capture period. *period is zeroed first so that a failure leaves 0 rather
// than the caller's old value.
uint32_t periodOperation(Kel_Spodes_Client* ctx, Profile profile, uint32_t* period) {
  if (ctx == nullptr || period == nullptr) return KEL_E_INVALID_ARG;
  *period = 0;
  return operate(ctx, [&] {
    uint32_t r = readStrict(ctx, profileObject(profile, 4));
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ProfileParams params{};
    r = Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params);
    if (KEL_FAILED(r)) return r;
    *period = params.CapturePeriod;
    return KEL_OK;
  });
}

// Attribute 7 (entries in use) and attribute 8 (profile entries) are read one after the other.
// Both outputs stay 0 unless both reads succeed.
uint32_t countOperation(Kel_Spodes_Client* ctx, Profile profile, uint32_t* profileEntries, uint32_t* entriesInUse) {
  if (ctx == nullptr || profileEntries == nullptr || entriesInUse == nullptr) return KEL_E_INVALID_ARG;
  *profileEntries = 0;
  *entriesInUse = 0;
  return operate(ctx, [&] {
    Kel_Dlms_ProfileParams params{};
    uint32_t r = readStrict(ctx, profileObject(profile, 7));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params);
    if (KEL_FAILED(r)) return r;
    // Saved before the second read, because that read replaces the answer that params is taken
    // from.
    const uint32_t inUse = params.EntriesInUse;
    r = readStrict(ctx, profileObject(profile, 8));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetProfileClass_Params(&ctx->Dlms, &params);
    if (KEL_FAILED(r)) return r;
    *entriesInUse = inUse;
    *profileEntries = params.ProfileEntries;
    return KEL_OK;
  });
}

// Invokes method 1 (reset) of the profile with an integer 0 argument. The loaded scale table is
// left as it is.
uint32_t resetOperation(Kel_Spodes_Client* ctx, Profile profile) {
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams zero{};
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_INTEGER, &zero, 0);
    return actStrict(ctx, profileObject(profile, 1), &zero);
  });
}

// Writes attribute 2 of the class 1 data object whose logical name has e as its fifth byte. The
// value is sent as double-long-unsigned, so a period of 900 goes out as 900. The profile's own
// attribute 4 is not written.
uint32_t writePeriod(Kel_Spodes_Client* ctx, uint8_t e, uint16_t period) {
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams v{};
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, &v, period);
    return writeValue(ctx, cosem(1, {1, 0, 0, 8, e, 255}, 2, 1), v);
  });
}

// Formats six bytes as dotted decimal; for example {1, 0, 99, 1, 0, 255} becomes "1.0.99.1.0.255",
// which needs a capacity of at least 15. Truncated output is reported as KEL_E_TOO_BIG.
uint32_t lnText(const uint8_t* ln, char* text, uint32_t capacity) {
  const int n = std::snprintf(text, capacity, "%d.%d.%d.%d.%d.%d", ln[0], ln[1], ln[2], ln[3], ln[4], ln[5]);
  return n < 0 || static_cast<uint32_t>(n) >= capacity ? KEL_E_TOO_BIG : KEL_OK;
}

}  // namespace

extern "C" {

// Each range reader below differs only in its profile. A null range, records, count or more, or a
// zero capacity, gives KEL_E_INVALID_ARG before the records are cleared.
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                  Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                  uint32_t* count, uint32_t* more) {
  return rangeOperation(ctx, Profile::kLoad, range, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more) {
  return rangeOperation(ctx, Profile::kLoad1, range, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more) {
  return rangeOperation(ctx, Profile::kLoad2, range, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDay(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                 Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                 uint32_t* count, uint32_t* more) {
  return rangeOperation(ctx, Profile::kDay, range, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonth(Kel_Spodes_Client* ctx, const Kel_EnergyShared_DateRange* range,
                                                   Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                   uint32_t* count, uint32_t* more) {
  return rangeOperation(ctx, Profile::kMonth, range, records, capacity, count, more);
}

// Entry readers use entry numbers instead of times; firstEntry = lastEntry = 0 reads the whole
// buffer.
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                         uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                         uint32_t capacity, uint32_t* count, uint32_t* more) {
  return entryOperation(ctx, Profile::kLoad, firstEntry, lastEntry, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1Entries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more) {
  return entryOperation(ctx, Profile::kLoad1, firstEntry, lastEntry, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2Entries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more) {
  return entryOperation(ctx, Profile::kLoad2, firstEntry, lastEntry, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                        uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                        uint32_t capacity, uint32_t* count, uint32_t* more) {
  return entryOperation(ctx, Profile::kDay, firstEntry, lastEntry, records, capacity, count, more);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthEntries(Kel_Spodes_Client* ctx, uint16_t firstEntry,
                                                          uint16_t lastEntry, Kel_EnergyShared_ProfileRecord* records,
                                                          uint32_t capacity, uint32_t* count, uint32_t* more) {
  return entryOperation(ctx, Profile::kMonth, firstEntry, lastEntry, records, capacity, count, more);
}

// Each period reader returns the profile's capture period attribute, or 0 when it fails.
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadPeriod(Kel_Spodes_Client* ctx, uint32_t* period) {
  return periodOperation(ctx, Profile::kLoad, period);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad1Period(Kel_Spodes_Client* ctx, uint32_t* period) {
  return periodOperation(ctx, Profile::kLoad1, period);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoad2Period(Kel_Spodes_Client* ctx, uint32_t* period) {
  return periodOperation(ctx, Profile::kLoad2, period);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayPeriod(Kel_Spodes_Client* ctx, uint32_t* period) {
  return periodOperation(ctx, Profile::kDay, period);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthPeriod(Kel_Spodes_Client* ctx, uint32_t* period) {
  return periodOperation(ctx, Profile::kMonth, period);
}

// Entries in use and profile entries for each profile; both stay 0 unless both reads succeed.
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                              uint32_t* entriesInUse) {
  return countOperation(ctx, Profile::kLoad, profileEntries, entriesInUse);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadProfile1CountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                                      uint32_t* entriesInUse) {
  return countOperation(ctx, Profile::kLoad1, profileEntries, entriesInUse);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyLoadProfile2CountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                                      uint32_t* entriesInUse) {
  return countOperation(ctx, Profile::kLoad2, profileEntries, entriesInUse);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyDayCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                             uint32_t* entriesInUse) {
  return countOperation(ctx, Profile::kDay, profileEntries, entriesInUse);
}
KEL_API uint32_t Kel_Spodes_Client_ReadEnergyMonthCountEntries(Kel_Spodes_Client* ctx, uint32_t* profileEntries,
                                                               uint32_t* entriesInUse) {
  return countOperation(ctx, Profile::kMonth, profileEntries, entriesInUse);
}

// Resets the meter's buffer for the named profile through method 1.
KEL_API uint32_t Kel_Spodes_Client_InitializeLoadProfile(Kel_Spodes_Client* ctx) {
  return resetOperation(ctx, Profile::kLoad);
}
KEL_API uint32_t Kel_Spodes_Client_InitializeLoad1Profile(Kel_Spodes_Client* ctx) {
  return resetOperation(ctx, Profile::kLoad1);
}
KEL_API uint32_t Kel_Spodes_Client_InitializeLoad2Profile(Kel_Spodes_Client* ctx) {
  return resetOperation(ctx, Profile::kLoad2);
}
KEL_API uint32_t Kel_Spodes_Client_InitializeDayProfile(Kel_Spodes_Client* ctx) {
  return resetOperation(ctx, Profile::kDay);
}
KEL_API uint32_t Kel_Spodes_Client_InitializeMonthProfile(Kel_Spodes_Client* ctx) {
  return resetOperation(ctx, Profile::kMonth);
}

// Only the load and load2 period writers exist, using fifth bytes 4 and 5 of the data object's
// logical name.
KEL_API uint32_t Kel_Spodes_Client_WriteEnergyLoadPeriod(Kel_Spodes_Client* ctx, uint16_t period) {
  return writePeriod(ctx, 4, period);
}
KEL_API uint32_t Kel_Spodes_Client_WriteEnergyLoad2Period(Kel_Spodes_Client* ctx, uint16_t period) {
  return writePeriod(ctx, 5, period);
}

// Reads attributes 1, 4, 5, 6, 7 and 8 of the load profile in that order. Outputs are not cleared
// first, and each is written as soon as its step succeeds. A failure part way leaves the earlier
// outputs set and the later ones untouched.
KEL_API uint32_t Kel_Spodes_Client_ReadProfileEnergyLoad(Kel_Spodes_Client* ctx, char* logicalNameText,
                                                         uint32_t capacity, uint32_t* capturePeriod,
                                                         uint8_t* sortMethod, uint32_t* entriesInUse,
                                                         uint32_t* profileEntries, uint16_t* sortClass,
                                                         uint16_t* sortDataIndex, int8_t* sortAttribute,
                                                         char* sortLogicalNameText, uint32_t textCapacity) {
  if (ctx == nullptr || logicalNameText == nullptr || capacity == 0 || capturePeriod == nullptr ||
      sortMethod == nullptr || entriesInUse == nullptr || profileEntries == nullptr || sortClass == nullptr ||
      sortDataIndex == nullptr || sortAttribute == nullptr || sortLogicalNameText == nullptr || textCapacity == 0) {
    return KEL_E_INVALID_ARG;
  }
  return operate(ctx, [&] {
    // Each readStrict is followed by a getter that reads from that answer, so the pairs must stay
    // together and in this order.
    uint32_t r = readStrict(ctx, profileObject(Profile::kLoad, 1));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_ObisCode(&ctx->Dlms, logicalNameText, capacity);
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ProfileParams params{};
    r = readStrict(ctx, profileObject(Profile::kLoad, 4));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_CapturePeriod(&ctx->Dlms, capturePeriod);
    if (KEL_FAILED(r)) return r;
    r = readStrict(ctx, profileObject(Profile::kLoad, 5));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_SortMethod(&ctx->Dlms, sortMethod);
    if (KEL_FAILED(r)) return r;
    // The sort object: {class, logical name, attribute, data index} (all zero: unsorted).
    r = readStrict(ctx, profileObject(Profile::kLoad, 6));
    if (KEL_FAILED(r)) return r;
    // The four elements are taken by position: 0 class, 1 logical name, 2 attribute, 3 data index.
    // This matches the element order in the comment above.
    Kel_Dlms_ValueParams v{}, e[4] = {};
    r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
    if (KEL_FAILED(r)) return r;
    for (uint32_t i = 0; i < 4; ++i) {
      if (KEL_FAILED(Kel_Dlms_Client_GetRecord_ValueParams(&v, i, &e[i]))) return KEL_E_NOT_READY;
    }
    double classId = 0, attribute = 0, dataIndex = 0;
    uint8_t ln[6] = {};
    // Any element that fails to decode gives KEL_E_NOT_READY before any sort output is written.
    if (KEL_FAILED(Kel_Dlms_Utils_GetValue(&e[0], &classId)) || KEL_FAILED(Kel_Dlms_Client_GetValue_ObisCode(&e[1], ln)) ||
        KEL_FAILED(Kel_Dlms_Utils_GetValue(&e[2], &attribute)) || KEL_FAILED(Kel_Dlms_Utils_GetValue(&e[3], &dataIndex))) {
      return KEL_E_NOT_READY;
    }
    *sortClass = static_cast<uint16_t>(classId);
    *sortAttribute = static_cast<int8_t>(attribute);
    *sortDataIndex = static_cast<uint16_t>(dataIndex);
    // This runs after the three sort numbers have been stored, so a too-small text buffer still
    // leaves them set.
    r = lnText(ln, sortLogicalNameText, textCapacity);
    if (KEL_FAILED(r)) return r;
    r = readStrict(ctx, profileObject(Profile::kLoad, 7));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_EntriesInUse(&ctx->Dlms, entriesInUse);
    if (KEL_FAILED(r)) return r;
    r = readStrict(ctx, profileObject(Profile::kLoad, 8));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_Get_MaxEntries(&ctx->Dlms, profileEntries);
    (void)params;
    // Returns the result of the last step, the read of attribute 8 or its getter.
    return r;
  });
}

// Stores the arguments as given, with no check of kind or of the dates' order. Setting Valid to 1
// is what makes the Get below accept the struct.
KEL_API uint32_t Kel_Spodes_Client_SetSelAccessParams(Kel_Spodes_SelAccessParams* params, uint32_t kind,
                                                      const Kel_DateTime* from, const Kel_DateTime* to, uint32_t extra) {
  if (params == nullptr || from == nullptr || to == nullptr) return KEL_E_INVALID_ARG;
  params->Kind = kind;
  params->From = *from;
  params->To = *to;
  params->Extra = extra;
  params->Valid = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Client_GetSelAccessParams(const Kel_Spodes_SelAccessParams* params, uint32_t* kind,
                                                      Kel_DateTime* from, Kel_DateTime* to, uint32_t* extra) {
  if (params == nullptr || kind == nullptr || from == nullptr || to == nullptr || extra == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // Only a struct marked by Set, with Valid equal to 1, is read back; anything else gives
  // KEL_E_REFUSED and leaves the outputs untouched.
  if (params->Valid != 1) return KEL_E_REFUSED;
  *kind = params->Kind;
  *from = params->From;
  *to = params->To;
  *extra = params->Extra;
  return KEL_OK;
}

}  // extern "C"
