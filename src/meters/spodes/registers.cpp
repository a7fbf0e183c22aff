// SPODES registers: scalers (read once per context and cached), single registers scaled by their own
// scaler_unit, the instant-value engine (from the instant-values profile in one request where the meter
// has it, else register by register), maximum demand, the passport and the settings kept in data objects.
#include <cstdio>
#include <cstring>

#include "kelmora/energy_text.h"
#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// Builds a Register object (class 3) aimed at attribute 2, its value; readers that need the
// scaler_unit switch it to attribute 3 with withIndex.
Kel_Dlms_CosemObject reg(std::initializer_list<uint8_t> ln) { return cosem(3, ln, 2); }

constexpr const char kBrandWord[] = "Зефранец";  // the maker's brand word on meter types

bool unavailable(uint8_t result) { return result == 4 || result == 11; }  // object-undefined, -unavailable

// ---- Instant values ----------------------------------------------------------------------------------

bool inResult(const Kel_EnergyShared_InstantValues& result, uint32_t type, uint8_t tariff) {
  // Linear scan over the values stored so far. The result holds at most
  // KEL_ENERGY_SHARED_MAX_INSTANT_VALUES entries, so the quadratic cost stays small.
  for (uint32_t i = 0; i < result.ValuesCount; ++i) {
    if (result.Values[i].ValueType == type && result.Values[i].TariffRate == tariff) return true;
  }
  return false;
}

// An empty type filter accepts every object. A signed power type is accepted when the filter names
// either its import or its export half.
bool wanted(const Kel_EnergyShared_ReadInstantsParams& request, uint32_t type) {
  if (request.TypesCount == 0) return true;
  uint32_t importType = 0, exportType = 0;
  if (Kel_Spodes_Utils_GetPowerTypes(type, &importType, &exportType) != 0) {
    return Kel_EnergyShared_Utils_IsExistValueType(importType, request.Types, request.TypesCount) != 0 ||
           Kel_EnergyShared_Utils_IsExistValueType(exportType, request.Types, request.TypesCount) != 0;
  }
  return Kel_EnergyShared_Utils_IsExistValueType(type, request.Types, request.TypesCount) != 0;
}

// A signed power reading is split into two non-negative values. For example, 12.5 gives import
// 12.5 and export 0, and -3 gives import 0 and export 3. Both halves get tariff 0, while other
// types keep their own tariff. The capacity check covers both slots before either is written, so
// the result never holds only one half of a pair.
uint32_t store(Kel_EnergyShared_InstantValues& result, uint32_t type, uint8_t tariff, double value) {
  uint32_t importType = 0, exportType = 0;
  if (Kel_Spodes_Utils_GetPowerTypes(type, &importType, &exportType) != 0) {
    if (result.ValuesCount + 2u > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) return KEL_E_TOO_BIG;
    result.Values[result.ValuesCount++] = Kel_EnergyShared_Value{importType, value > 0 ? value : 0.0, 0, 0};
    result.Values[result.ValuesCount++] = Kel_EnergyShared_Value{exportType, value < 0 ? -value : 0.0, 0, 0};
    return KEL_OK;
  }
  if (result.ValuesCount + 1u > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES) return KEL_E_TOO_BIG;
  result.Values[result.ValuesCount++] = Kel_EnergyShared_Value{type, value, 0, tariff};
  return KEL_OK;
}

// Only scale-table entries that point at attribute 2 and whose scaler is known count as captured
// columns. Any object not listed there is read as a single register instead.
bool capturedByProfile(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object) {
  if (ctx->InstantTable.Loaded == 0) return false;
  for (uint32_t i = 0; i < ctx->InstantTable.Count; ++i) {
    const Kel_Spodes_ScaleEntry& e = ctx->InstantScales[i];
    if (e.Object.Index == 2 && e.Known != 0 && Kel_Dlms_Utils_EqualObject(&e.Object, &object)) return true;
  }
  return false;
}

// Before this is called, the caller's list must already be filled and the result reset. Each
// wanted class-3 object with a known value type is read from the profile row or from its own
// register, then stored and sorted.
uint32_t readInstants(Kel_Spodes_Client* ctx, const Kel_EnergyShared_ReadInstantsParams& request,
                      const Kel_Dlms_CosemObject* objects, uint32_t objectCount, bool useProfile, bool capture,
                      Kel_EnergyShared_InstantValues& result) {
  uint32_t r = ensureIdentity(ctx);
  if (KEL_FAILED(r)) return r;
  // The profile scale table is looked up at most once per context. Loaded is set even when the
  // version check skips the load, so the check is not repeated on later calls.
  if (useProfile && ctx->InstantTable.Loaded == 0) {
    uint32_t readProfile = 1;
    Kel_Spodes_Utils_IsReadProfileInstants(ctx, &readProfile);
    if (readProfile != 0) {
      r = loadScaleTable(ctx, Profile::kInstant, false);
      if (KEL_FAILED(r)) return r;
    }
    // useProfile only decides whether this load happens. If an earlier call on the same context
    // loaded the table, its columns are still read from the profile row.
    ctx->InstantTable.Loaded = 1;
  }
  bool rowRead = false;
  for (uint32_t i = 0; i < objectCount; ++i) {
    const Kel_Dlms_CosemObject& object = objects[i];
    uint32_t type = 0;
    uint8_t tariff = 0;
    if (object.ClassId != 3 || Kel_Spodes_Utils_GetValueType(&object, &type, &tariff) == 0) continue;
    uint32_t importType = 0, exportType = 0;
    // Split power types are stored import-first. Checking the import type is therefore enough to
    // spot an object already in the result, such as one listed twice.
    const uint32_t firstType = Kel_Spodes_Utils_GetPowerTypes(type, &importType, &exportType) != 0 ? importType : type;
    if (inResult(result, firstType, tariff) || !wanted(request, type)) continue;
    double value = 0;
    if (capturedByProfile(ctx, object)) {
      // The profile row is fetched at most once per call and kept in ctx->Scratch. Every later
      // captured object reads its value from that same row.
      if (!rowRead) {
        // When capture is set, method 2 of the instant profile object is invoked with an integer 0
        // before reading. The row read afterwards follows that action.
        if (capture) {
          Kel_Dlms_ValueParams zero{};
          Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_INTEGER, &zero, 0);
          r = actStrict(ctx, instantProfileObject(2), &zero);
          if (KEL_FAILED(r)) return r;
        }
        uint32_t count = 0, more = 0;
        r = readProfileRange(ctx, Profile::kInstant, Kel_DateTime{}, Kel_DateTime{}, &ctx->Scratch, 1, &count, &more);
        if (KEL_FAILED(r)) return r;
        // Exactly one complete row is expected. An empty answer, or one with more rows pending, is
        // reported as KEL_E_NOT_READY rather than as a partial result.
        if (count != 1 || more != 0) return KEL_E_NOT_READY;
        rowRead = true;
      }
      bool found = false;
      for (uint32_t v = 0; v < ctx->Scratch.ValuesCount; ++v) {
        if (ctx->Scratch.Values[v].ValueType == type && ctx->Scratch.Values[v].TariffRate == tariff) {
          value = ctx->Scratch.Values[v].Value;
          found = true;
          break;
        }
      }
      // A column the row does not carry is skipped without error, and without falling back to a
      // register read.
      if (!found) continue;
    } else {
      uint32_t notAvailable = 0;
      // Lenient read: if the scaler or the value is unreadable, notAvailable is set and the object
      // is dropped instead of failing the whole call.
      r = readRegisterValue(ctx, object, false, &value, &notAvailable);
      if (KEL_FAILED(r)) return r;
      if (notAvailable != 0) continue;
    }
    r = store(result, type, tariff, value);
    if (KEL_FAILED(r)) return r;
  }
  // The result is sorted once at the end, because values arrive in object-list order.
  Kel_EnergyShared_SortValues(result.Values, result.ValuesCount);
  return KEL_OK;
}

template <typename Objects>
uint32_t instantOperation(Kel_Spodes_Client* ctx, const Kel_EnergyShared_ReadInstantsParams* request,
                          Kel_EnergyShared_InstantValues* result, bool useProfile, bool capture, Objects&& objects) {
  if (ctx == nullptr || request == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  *result = Kel_EnergyShared_InstantValues{};
  // The filter is refused once it reaches the result capacity, so a request cannot name more types
  // than the result could ever hold.
  if (request->TypesCount > KEL_ENERGY_SHARED_MAX_INSTANT_VALUES - 1) return KEL_E_INVALID_ARG;
  // Object lists are gathered into a fixed 64-entry buffer. The callback receives that limit and
  // reports the count it actually filled.
  Kel_Dlms_CosemObject list[64];
  uint32_t count = 0;
  const uint32_t r = objects(list, 64u, &count);
  if (KEL_FAILED(r)) return r;
  return operate(ctx, [&] { return readInstants(ctx, *request, list, count, useProfile, capture, *result); });
}

// ---- Single registers ------------------------------------------------------------------------------

uint32_t strictRegister(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, double* value) {
  if (ctx == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  return operate(ctx, [&] { return readRegisterValue(ctx, object, true, value, nullptr); });
}

// Lenient read: an unreadable register returns KEL_OK with value 0, so the caller cannot tell it
// from a real zero.
uint32_t lenientRegister(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, double* value) {
  if (ctx == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  return operate(ctx, [&] {
    uint32_t notAvailable = 0;
    return readRegisterValue(ctx, object, false, value, &notAvailable);
  });
}

// Tariffs 1 to 5 map to OBIS field E 0 to 4. For example, active import at tariff 3 reads
// 1.0.1.8.2.255.
uint32_t energy(Kel_Spodes_Client* ctx, uint8_t c, uint8_t tariff, double* value) {
  if (tariff < 1 || tariff > 5) return KEL_E_INVALID_ARG;
  return strictRegister(ctx, reg({1, 0, c, 8, static_cast<uint8_t>(tariff - 1), 255}), value);
}

// The phase number indexes the caller's four C codes. For example, active power at phase 2 uses
// C=21 and reads 1.0.21.7.0.255.
uint32_t phasePower(Kel_Spodes_Client* ctx, const uint8_t (&c)[4], uint8_t phase, double* value) {
  if (phase < 1 || phase > 4) return KEL_E_INVALID_ARG;
  return strictRegister(ctx, reg({1, 0, c[phase - 1], 7, 0, 255}), value);
}

// ---- Data-object settings --------------------------------------------------------------------------

uint32_t writeNumber(Kel_Spodes_Client* ctx, std::initializer_list<uint8_t> ln, uint32_t tag, double value) {
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams v{};
    const uint32_t r = Kel_Dlms_Utils_SetValue(tag, &v, value);
    if (KEL_FAILED(r)) return r;
    return writeValue(ctx, cosem(1, ln, 2), v);
  });
}

// The decoded number is narrowed to uint8_t by a plain cast, so 3.0 becomes 3.
uint32_t readByte(Kel_Spodes_Client* ctx, std::initializer_list<uint8_t> ln, uint8_t* out) {
  if (ctx == nullptr || out == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    uint32_t r = readStrict(ctx, cosem(1, ln, 2));
    if (KEL_FAILED(r)) return r;
    double x = 0;
    r = answerNumber(ctx, &x);
    if (KEL_FAILED(r)) return r;
    *out = static_cast<uint8_t>(x);
    return KEL_OK;
  });
}

// ---- Maximum demand ----------------------------------------------------------------------------------

const char* unitText(uint8_t unit) {
  // Maps the unit codes listed here to text. Any other code gives an empty string, and the record
  // then carries only the numeric UnitCode.
  switch (unit) {
    case 27: return "W";
    case 28: return "VA";
    case 29: return "var";
    case 30: return "Wh";
    case 31: return "VAh";
    case 32: return "varh";
    case 33: return "A";
    case 35: return "V";
    case 44: return "Hz";
    case 45: return "imp/Wh";
    case 46: return "imp/varh";
    case 47: return "imp/VAh";
    default: return "";
  }
}

// Fills one maximum-demand record from the Extended Register (class 4) 1.0.c.6.t.255. The value
// type, tariff, logical name and decoded name are set before any request is sent.
uint32_t readDemand(Kel_Spodes_Client* ctx, uint8_t c, uint8_t t, Kel_Spodes_MaxDemand& record) {
  record = Kel_Spodes_MaxDemand{};
  Kel_Dlms_CosemObject object = cosem(4, {1, 0, c, 6, t, 255});
  uint32_t type = 0;
  Kel_Spodes_Utils_GetValueType(&object, &type, &record.TariffRate);
  record.ValueType = type;
  std::memcpy(record.LogicalName, object.LogicalName, 6);
  char name[KEL_ENERGYSHARED_SPODES_NAME_SIZE] = {};
  Kel_EnergyShared_FeatureParams_DecodeSpodesParams(object.LogicalName, name);
  std::snprintf(record.Name, sizeof record.Name, "%s", name);
  double raw = 0;
  bool haveValue = false;
  // Attributes 1 to 5 are each read in a separate request, in ascending order. An attribute the
  // meter reports as undefined or unavailable is skipped. Any other refusal aborts with
  // KEL_E_REFUSED.
  for (uint8_t attribute = 1; attribute <= 5; ++attribute) {
    uint8_t result = 0xFF;
    uint32_t r = read(ctx, withIndex(object, attribute), &result);
    if (KEL_FAILED(r)) return r;
    if (result != 0) {
      if (unavailable(result)) continue;
      return KEL_E_REFUSED;
    }
    switch (attribute) {
      case 1: {
        uint8_t ln[6];
        // If the answer's logical name cannot be decoded, the check is skipped. Only a decoded
        // name that differs from the requested one fails.
        if (!KEL_FAILED(Kel_Dlms_Client_GetExtRegisterClass_OBIS(&ctx->Dlms, ln)) &&
            std::memcmp(ln, object.LogicalName, 6) != 0) {
          return KEL_E_NOT_READY;  // an answer for another register
        }
        break;
      }
      case 2: {
        Kel_Dlms_ValueParams v{};
        haveValue = !KEL_FAILED(Kel_Dlms_Client_GetExtRegisterClass_Value(&ctx->Dlms, &v)) &&
                    !KEL_FAILED(Kel_Dlms_Utils_GetValue(&v, &raw));
        break;
      }
      // Scaling depends on the value having been decoded in the previous pass. For example, raw
      // 12345 with scaler -3 gives 12.345. If attribute 2 was unavailable, Value stays 0 but the
      // unit is still filled in.
      case 3: {
        int8_t scaler = 0;
        if (KEL_FAILED(Kel_Dlms_Client_GetExtRegisterClass_ScalerUnit(&ctx->Dlms, &scaler, &record.UnitCode))) break;
        if (haveValue) record.Value = scaleValue(raw, scaler);
        std::snprintf(record.UnitText, sizeof record.UnitText, "%s", unitText(record.UnitCode));
        break;
      }
      // Status and capture time are optional. A decoding failure leaves the zeroed fields from the
      // record reset.
      case 4: Kel_Dlms_Client_GetExtRegisterClass_Status(&ctx->Dlms, &record.Status); break;
      default: {
        Kel_DateTime at{};
        if (!KEL_FAILED(Kel_Dlms_Client_GetExtRegisterClass_DateTime(&ctx->Dlms, &at))) {
          Kel_Dlms_Utils_CopyDateTime(&at, &record.CaptureTime);
        }
        break;
      }
    }
  }
  return KEL_OK;
}

// ---- Passport ----------------------------------------------------------------------------------------

uint32_t readPassportText(Kel_Spodes_Client* ctx, std::initializer_list<uint8_t> ln, char* text, uint32_t capacity) {
  // A refused or failed read returns before the buffer is cleared, so in that case the caller's
  // text is left untouched.
  uint32_t r = readStrict(ctx, cosem(1, ln, 2));
  if (KEL_FAILED(r)) return r;
  std::memset(text, 0, capacity);
  Kel_Dlms_ValueParams v{};
  r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
  if (KEL_FAILED(r)) return r;
  // Tags other than the three string types leave the text empty and still return KEL_OK.
  if (v.Tag != KEL_DLMS_TAG_VISIBLE_STRING && v.Tag != KEL_DLMS_TAG_UTF8_STRING && v.Tag != KEL_DLMS_TAG_OCTET_STRING) {
    return KEL_OK;
  }
  // One byte is kept for the terminator. For example, capacity 32 with a 40-byte answer copies 31
  // bytes, and the zeroed last byte ends the string.
  const uint32_t n = v.Length < capacity - 1 ? v.Length : capacity - 1;
  if (n > 0) std::memcpy(text, v.Data, n);
  return KEL_OK;
}

// The manufacture date: a text parsed as a date, or a COSEM date or date-time; anything else (or nothing)
// leaves the date empty.
uint32_t readCreateDate(Kel_Spodes_Client* ctx, Kel_DateTime* date) {
  *date = Kel_DateTime{};
  uint8_t result = 0xFF;
  uint32_t r = read(ctx, cosem(1, {0, 0, 96, 1, 4, 255}, 2), &result);
  // A refused access returns the read's own success code, which leaves the date empty without an
  // error. Only transport failures propagate.
  if (KEL_FAILED(r) || result != 0) return r;
  Kel_Dlms_ValueParams v{};
  if (KEL_FAILED(Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v))) return KEL_OK;
  if (v.Tag == KEL_DLMS_TAG_VISIBLE_STRING || v.Tag == KEL_DLMS_TAG_UTF8_STRING) {
    Kel_Spodes_Utils_StringToDate(static_cast<const char*>(v.Data), v.Length, date);
    return KEL_OK;
  }
  Kel_DateTime t{};
  if (!KEL_FAILED(Kel_Dlms_Utils_GetDateTime(&v, &t))) Kel_Dlms_Utils_CopyDateTime(&t, date);
  return KEL_OK;
}

// Reads the identity, then the text fields, version, date, ratios, point data and rated registers,
// in that order. Any transport failure aborts. Fields the meter refuses, or returns in another
// type, are left empty.
uint32_t readPassport(Kel_Spodes_Client* ctx, Kel_EnergyShared_Passport& passport) {
  uint32_t r = ensureIdentity(ctx);
  if (KEL_FAILED(r)) return r;
  r = readPassportText(ctx, {0, 0, 96, 1, 0, 255}, passport.SerialNumber, sizeof passport.SerialNumber);
  if (KEL_FAILED(r)) return r;
  r = readPassportText(ctx, {0, 0, 96, 1, 1, 255}, passport.MeterType, sizeof passport.MeterType);
  if (KEL_FAILED(r)) return r;
  r = readPassportText(ctx, {0, 0, 96, 1, 2, 255}, passport.MetrologyVersion, sizeof passport.MetrologyVersion);
  if (KEL_FAILED(r)) return r;
  std::snprintf(passport.CommunicateVersion, sizeof passport.CommunicateVersion, "%s", ctx->CommunicationVersion);
  r = readCreateDate(ctx, &passport.MeterCreateDate);
  if (KEL_FAILED(r)) return r;

  // Parameters beyond KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS are dropped silently rather than
  // failing the passport.
  auto add = [&](uint32_t type, double value) {
    if (passport.ParamsCount < KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS) {
      passport.Params[passport.ParamsCount++] = Kel_EnergyShared_PassportParam{type, value};
    }
  };
  // Each row pairs a passport parameter type with the E field of its Data object 1.0.0.4.E.255. An
  // unreadable ratio is simply left out.
  static const uint8_t kRatios[][2] = {{KEL_SPODES_PASSPORT_CURRENT_RATIO, 2}, {KEL_SPODES_PASSPORT_VOLTAGE_RATIO, 3}};
  for (const auto& ratio : kRatios) {
    uint8_t result = 0xFF;
    r = read(ctx, cosem(1, {1, 0, 0, 4, ratio[1], 255}, 2), &result);
    if (KEL_FAILED(r)) return r;
    double x = 0;
    if (result == 0 && !KEL_FAILED(answerNumber(ctx, &x))) add(ratio[0], x);
  }
  uint8_t result = 0xFF;
  r = read(ctx, cosem(1, {0, 0, 96, 1, 10, 255}, 2), &result);
  if (KEL_FAILED(r)) return r;
  if (result == 0) {
    char point[66] = {};  // 65 characters
    Kel_Dlms_ValueParams v{};
    if (!KEL_FAILED(Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v)) &&
        (v.Tag == KEL_DLMS_TAG_VISIBLE_STRING || v.Tag == KEL_DLMS_TAG_UTF8_STRING || v.Tag == KEL_DLMS_TAG_OCTET_STRING)) {
      // The point text is cut at 65 bytes. It is then copied with %s, so an embedded zero byte
      // ends it earlier, and PointData may shorten it further.
      std::memcpy(point, v.Data, v.Length < sizeof point - 1 ? v.Length : sizeof point - 1);
    }
    std::snprintf(passport.PointData, sizeof passport.PointData, "%s", point);
  }
  static const struct {
    uint32_t type;
    uint8_t d, e;
  } kRated[] = {{KEL_SPODES_PASSPORT_NOMINAL_VOLTAGE, 6, 0},   {KEL_SPODES_PASSPORT_NOMINAL_CURRENT, 6, 1},
                {KEL_SPODES_PASSPORT_NOMINAL_FREQUENCY, 6, 2}, {KEL_SPODES_PASSPORT_MAXIMUM_CURRENT, 6, 3},
                {KEL_SPODES_PASSPORT_MATCHED_VOLTAGE, 6, 4},   {KEL_SPODES_PASSPORT_ACTIVE_CONSTANT, 3, 3},
                {KEL_SPODES_PASSPORT_REACTIVE_CONSTANT, 3, 4}};
  // Rated values are read leniently from Register objects 1.0.0.D.E.255. Only values that were
  // actually available are added.
  for (const auto& rated : kRated) {
    double value = 0;
    uint32_t notAvailable = 0;
    r = readRegisterValue(ctx, reg({1, 0, 0, rated.d, rated.e, 255}), false, &value, &notAvailable);
    if (KEL_FAILED(r)) return r;
    if (notAvailable == 0) add(rated.type, value);
  }
  // VerifyMeterType runs last because it needs both MeterType and MetrologyVersion already filled
  // in. It may rewrite MeterType.
  Kel_EnergyShared_SortPassportParams(passport.Params, passport.ParamsCount);
  return Kel_Spodes_Utils_VerifyMeterType(ctx, &passport);
}

}  // namespace

// A non-negative scaler uses the library multiplier. A negative scaler divides by 10 raised to its
// magnitude. For example, scaler -2 with raw 1234 gives divisor 100 and result 12.34.
double scaleValue(double raw, int8_t scaler) {
  if (scaler >= 0) return raw * Kel_Dlms_Utils_GetScalerValue(scaler);
  double divisor = 1;
  for (int i = 0; i < -scaler; ++i) divisor *= 10;
  return raw / divisor;
}

// The per-context cache is consulted first, so each register's scaler_unit is read from the meter
// at most once per context.
uint32_t readRegisterScale(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, Kel_Spodes_ScaleEntry* entry) {
  if (!KEL_FAILED(Kel_Spodes_Utils_GetScale(&object, ctx->RegisterScales, ctx->RegisterScaleCount, entry))) {
    return KEL_OK;
  }
  Kel_Spodes_ScaleEntry fresh{};
  Kel_Dlms_Utils_SetObject(&fresh.Object, &object);
  // The cache entry is keyed to attribute 2, whichever attribute index the caller's object
  // carries.
  fresh.Object.Index = 2;
  uint8_t result = 0xFF;
  uint32_t r = read(ctx, withIndex(object, 3), &result);
  if (KEL_FAILED(r)) return r;
  fresh.AccessResult = result;
  // The entry is added whether or not the scaler could be read. A refused or undecodable answer
  // stores Known 0 along with its access result.
  if (result == 0) {
    Kel_Dlms_RegisterValue value{};
    if (KEL_FAILED(Kel_Dlms_Client_GetRegisterClass_ValueParams(&ctx->Dlms, &value))) {
      fresh.AccessResult = 0xFA;  // answered, but no scaler_unit: as unreadable
    } else {
      fresh.Scaler = value.Scaler;
      fresh.Unit = value.Unit;
      fresh.Known = 1;
    }
  }
  // If adding to the cache fails, the function returns that error and entry keeps whatever the
  // failed lookup left in it.
  r = Kel_Spodes_Utils_AddScale(&fresh, ctx->RegisterScales, KEL_SPODES_REGISTER_SCALES, &ctx->RegisterScaleCount);
  if (KEL_FAILED(r)) return r;
  *entry = fresh;
  return KEL_OK;
}

// Only class-3 objects are accepted. The value attribute is requested only when the scaler is
// known, so an unknown scaler costs no second request.
uint32_t readRegisterValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, bool strict, double* value,
                           uint32_t* notAvailable) {
  *value = 0;
  if (notAvailable != nullptr) *notAvailable = 0;
  if (object.ClassId != 3) return KEL_E_INVALID_ARG;
  Kel_Spodes_ScaleEntry scale{};
  uint32_t r = readRegisterScale(ctx, object, &scale);
  if (KEL_FAILED(r)) return r;
  if (scale.Known != 0) {
    uint8_t result = 0xFF;
    r = read(ctx, withIndex(object, 2), &result);
    if (KEL_FAILED(r)) return r;
    double raw = 0;
    if (result == 0 && !KEL_FAILED(answerNumber(ctx, &raw))) {
      *value = scaleValue(raw, scale.Scaler);
      return KEL_OK;
    }
  }
  // Strict callers get KEL_E_REFUSED. Lenient callers get KEL_OK with notAvailable set to 1, or,
  // when notAvailable is null, just a silent 0.
  if (strict) return KEL_E_REFUSED;
  if (notAvailable != nullptr) *notAvailable = 1;
  return KEL_OK;
}

}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

// Reports 0 (skip the instant profile) only when the maker check passes, the major version is 50
// to 59 and the minor version is 67; for example, version 52.67.x gives 0. Any other combination
// gives 1, including a failed maker check or an unparsable version, which leave zeros behind.
KEL_API uint32_t Kel_Spodes_Utils_IsReadProfileInstants(const Kel_Spodes_Client* ctx, uint32_t* result) {
  if (ctx == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  uint32_t maker = 0;
  Kel_Spodes_Utils_IsMeterZephran(ctx, &maker);
  uint8_t major = 0, minor = 0, patch = 0;
  Kel_Spodes_Utils_ParseVersion(ctx->CommunicationVersion, &major, &minor, &patch);
  *result = maker != 0 && major >= 50 && major <= 59 && minor == 67 ? 0 : 1;
  return KEL_OK;
}

// MeterType is rewritten only when it equals the literal checked here. Any other type text is
// returned unchanged.
KEL_API uint32_t Kel_Spodes_Utils_VerifyMeterType(const Kel_Spodes_Client* ctx, Kel_EnergyShared_Passport* passport) {
  if (ctx == nullptr || passport == nullptr) return KEL_E_INVALID_ARG;
  if (std::strcmp(passport->MeterType, "KELMORA") != 0) return KEL_OK;
  uint8_t major = 0, minor = 0, patch = 0;
  Kel_Spodes_Utils_ParseVersion(passport->MetrologyVersion, &major, &minor, &patch);
  const char* designation = nullptr;
  // The metrology major version selects the designation. Majors 3 and 11 share one designation.
  // For example, major 11 gives the brand word followed by " Q03".
  switch (major) {
    case 2: designation = "Q02"; break;
    case 3: case 11: designation = "Q03"; break;
    case 7: designation = "Q07"; break;
    case 8: designation = "Q08"; break;
    case 9: designation = "Q09"; break;
    case 10: designation = "Q10"; break;
    case 12: designation = "Q12"; break;
    case 13: designation = "Q13"; break;
    default: break;
  }
  if (designation != nullptr) {
    std::snprintf(passport->MeterType, sizeof passport->MeterType, "%s %s", kBrandWord, designation);
    return KEL_OK;
  }
  uint32_t maker = 0;
  Kel_Spodes_Utils_IsMeterZephran(ctx, &maker);
  // With no known designation, MeterType is cleared. For a maker match with a logical device name
  // longer than five characters, it then takes the three characters at offsets 3 to 5.
  std::memset(passport->MeterType, 0, sizeof passport->MeterType);
  if (maker != 0 && std::strlen(ctx->LogicalDeviceName) > 5) std::memcpy(passport->MeterType, ctx->LogicalDeviceName + 3, 3);
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Client_ReadRegisterValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject* object,
                                                     uint32_t strict, double* value, uint32_t* notAvailable) {
  // The arguments and class are checked and the outputs cleared before operate runs, so a bad call
  // returns with zeroed outputs.
  if (ctx == nullptr || object == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  if (notAvailable != nullptr) *notAvailable = 0;
  if (object->ClassId != 3) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] { return readRegisterValue(ctx, *object, strict != 0, value, notAvailable); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadInstantValues(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadInstantsParams* request,
                                                     Kel_EnergyShared_InstantValues* result) {
  // Instant list 0 is read through the instant profile, with a fresh capture requested before the
  // row is read.
  return instantOperation(ctx, request, result, true, true, [](Kel_Dlms_CosemObject* o, uint32_t n, uint32_t* c) {
    return Kel_Spodes_Utils_GetInstantObjects(0, o, n, c);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadInstantValues2(Kel_Spodes_Client* ctx,
                                                      const Kel_EnergyShared_ReadInstantsParams* request,
                                                      Kel_EnergyShared_InstantValues* result, uint32_t withAdc) {
  // The custom list, with or without ADC objects, is never loaded into the profile table here. Its
  // objects are read register by register unless an earlier call loaded the table.
  return instantOperation(ctx, request, result, false, true, [withAdc](Kel_Dlms_CosemObject* o, uint32_t n, uint32_t* c) {
    return Kel_Spodes_Utils_GetCustomInstantObjects(withAdc, o, n, c);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadInstantEnergy(Kel_Spodes_Client* ctx,
                                                     const Kel_EnergyShared_ReadInstantsParams* request,
                                                     Kel_EnergyShared_InstantValues* result) {
  return instantOperation(ctx, request, result, true, true, [](Kel_Dlms_CosemObject* o, uint32_t n, uint32_t* c) {
    return Kel_Spodes_Utils_GetEnergyObjects(o, n, c);
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadFixedValues(Kel_Spodes_Client* ctx,
                                                   const Kel_EnergyShared_ReadInstantsParams* request,
                                                   Kel_EnergyShared_InstantValues* result) {
  // Instant list 1 uses the profile without the capture action, so the row is read as the meter
  // already holds it.
  return instantOperation(ctx, request, result, true, false, [](Kel_Dlms_CosemObject* o, uint32_t n, uint32_t* c) {
    return Kel_Spodes_Utils_GetInstantObjects(1, o, n, c);
  });
}

// Power factor, frequency and reactive import are read strictly, so an unreadable register fails
// the call.
KEL_API uint32_t Kel_Spodes_Client_ReadPowerFactor(Kel_Spodes_Client* ctx, double* value) {
  return strictRegister(ctx, reg({1, 0, 13, 7, 0, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadFrequency(Kel_Spodes_Client* ctx, double* value) {
  return strictRegister(ctx, reg({1, 0, 14, 7, 0, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadReactivePowerImport(Kel_Spodes_Client* ctx, double* value) {
  return strictRegister(ctx, reg({1, 0, 3, 7, 0, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActivePowerImport(Kel_Spodes_Client* ctx, uint8_t phase, double* value) {
  static const uint8_t kC[4] = {1, 21, 41, 61};
  return phasePower(ctx, kC, phase, value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadApparentPowerImport(Kel_Spodes_Client* ctx, uint8_t phase, double* value) {
  static const uint8_t kC[4] = {9, 29, 49, 69};
  return phasePower(ctx, kC, phase, value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveEnergyImport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value) {
  return energy(ctx, 1, tariff, value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveEnergyExport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value) {
  return energy(ctx, 2, tariff, value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveEnergyImport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value) {
  return energy(ctx, 3, tariff, value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveEnergyExport(Kel_Spodes_Client* ctx, uint8_t tariff, double* value) {
  return energy(ctx, 4, tariff, value);
}
// Rated values are read leniently: a missing register yields 0 with KEL_OK.
KEL_API uint32_t Kel_Spodes_Client_ReadNominalVoltage(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 6, 0, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadNominalCurrent(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 6, 1, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadNominalFrequency(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 6, 2, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadMaxCurrent(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 6, 3, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadMatchedVoltage(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 6, 4, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadActiveConstant(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 3, 3, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadReactiveConstant(Kel_Spodes_Client* ctx, double* value) {
  return lenientRegister(ctx, reg({1, 0, 0, 3, 4, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadTemperature(Kel_Spodes_Client* ctx, double* value) {
  return strictRegister(ctx, reg({0, 0, 96, 9, 0, 255}), value);
}
KEL_API uint32_t Kel_Spodes_Client_ReadAdcTemperature(Kel_Spodes_Client* ctx, double* value) {
  return strictRegister(ctx, reg({0, 0, 96, 9, 128, 255}), value);
}

// Reads 20 records: C 1 to 4 in the outer loop and T 0 to 4 in the inner loop. The capacity is
// checked up front. On a failure, count still reports the records completed before it.
KEL_API uint32_t Kel_Spodes_Client_ReadMaxPower(Kel_Spodes_Client* ctx, Kel_Spodes_MaxDemand* records,
                                                uint32_t capacity, uint32_t* count) {
  if (ctx == nullptr || records == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  *count = 0;
  if (capacity < KEL_SPODES_MAX_DEMAND_REGISTERS) return KEL_E_TOO_BIG;
  return operate(ctx, [&] {
    for (uint8_t c = 1; c <= 4; ++c) {
      for (uint8_t t = 0; t <= 4; ++t) {
        const uint32_t r = readDemand(ctx, c, t, records[*count]);
        if (KEL_FAILED(r)) return r;
        ++*count;
      }
    }
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Spodes_Client_ReadPassport(Kel_Spodes_Client* ctx, Kel_EnergyShared_Passport* passport) {
  if (ctx == nullptr || passport == nullptr) return KEL_E_INVALID_ARG;
  *passport = Kel_EnergyShared_Passport{};
  return operate(ctx, [&] { return readPassport(ctx, *passport); });
}

// A ratio that does not fit the meter's long-unsigned is refused rather than cut to its low 16 bits.
KEL_API uint32_t Kel_Spodes_Client_WriteCurrentRatio(Kel_Spodes_Client* ctx, uint32_t ratio) {
  if (ratio > 0xFFFFu) return KEL_E_INVALID_ARG;
  return writeNumber(ctx, {1, 0, 0, 4, 2, 255}, KEL_DLMS_TAG_LONG_UNSIGNED, ratio);
}
// The same 16-bit limit applies to the voltage ratio.
KEL_API uint32_t Kel_Spodes_Client_WriteVoltageRatio(Kel_Spodes_Client* ctx, uint32_t ratio) {
  if (ratio > 0xFFFFu) return KEL_E_INVALID_ARG;
  return writeNumber(ctx, {1, 0, 0, 4, 3, 255}, KEL_DLMS_TAG_LONG_UNSIGNED, ratio);
}
// The mode is read as a number and narrowed to a byte by readByte.
KEL_API uint32_t Kel_Spodes_Client_ReadConfigIndicationMode(Kel_Spodes_Client* ctx, uint8_t* mode) {
  return readByte(ctx, {0, 0, 129, 3, 0, 255}, mode);
}
KEL_API uint32_t Kel_Spodes_Client_WriteConfigIndicationMode(Kel_Spodes_Client* ctx, uint8_t mode) {
  return writeNumber(ctx, {0, 0, 129, 3, 0, 255}, KEL_DLMS_TAG_UNSIGNED, mode);
}
KEL_API uint32_t Kel_Spodes_Client_ReadPermissionSpodesCoefficients(Kel_Spodes_Client* ctx, uint8_t* flag) {
  return readByte(ctx, {0, 0, 135, 220, 0, 255}, flag);
}
KEL_API uint32_t Kel_Spodes_Client_WritePermissionSpodesCoefficients(Kel_Spodes_Client* ctx, uint8_t flag) {
  return writeNumber(ctx, {0, 0, 135, 220, 0, 255}, KEL_DLMS_TAG_UNSIGNED, flag);
}

// Reads attribute 4 of the class-22 object 0.0.15.0.0.255 and keeps only the day of the decoded
// date. For example, a billing date on the 25th returns 25. If the date cannot be decoded, the
// call returns KEL_E_NOT_READY.
KEL_API uint32_t Kel_Spodes_Client_ReadBillingDay(Kel_Spodes_Client* ctx, uint8_t* day) {
  if (ctx == nullptr || day == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    uint32_t r = readStrict(ctx, cosem(22, {0, 0, 15, 0, 0, 255}, 4));
    if (KEL_FAILED(r)) return r;
    Kel_DateTime date{};
    r = Kel_Dlms_Client_GetBillingDate(&ctx->Dlms, &date);
    if (KEL_FAILED(r)) return r;
    uint16_t year = 0;
    uint8_t month = 0, d = 0;
    r = Kel_Utils_DecodeDateTime(&date, &year, &month, &d, nullptr, nullptr, nullptr, nullptr);
    if (KEL_FAILED(r)) return KEL_E_NOT_READY;
    *day = d;
    return KEL_OK;
  });
}

KEL_API uint32_t Kel_Spodes_Client_WriteBillingDay(Kel_Spodes_Client* ctx, uint8_t day) {
  // Days outside 1 to 31 are refused before any session starts.
  if (ctx == nullptr || day < 1 || day > 31) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    // writeStrict is given only the object, so the day has to be staged in the DLMS client before
    // the write is sent.
    const uint32_t r = Kel_Dlms_Client_SetBillingDate(&ctx->Dlms, day);
    if (KEL_FAILED(r)) return r;
    return writeStrict(ctx, cosem(22, {0, 0, 15, 0, 0, 255}, 4));
  });
}

// Reads attribute 2 of the instant profile object. A non-zero access result becomes KEL_E_REFUSED,
// and the truncation flag is not examined.
KEL_API uint32_t Kel_Spodes_Client_SendInstantObis(Kel_Spodes_Client* ctx) {
  return operate(ctx, [&] {
    uint8_t result = 0xFF;
    uint32_t truncated = 0;
    const Kel_Dlms_CosemObject buffer = instantProfileObject(2);
    const uint32_t r = Kel_Dlms_Client_ReadProfile(&ctx->Dlms, &buffer, &result, &truncated);
    if (KEL_FAILED(r)) return r;
    return result == 0 ? KEL_OK : KEL_E_REFUSED;
  });
}

}  // extern "C"
