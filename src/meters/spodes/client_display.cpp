// SPODES display configuration: the items the display can show (capture objects of 7 / 0.0.21.0.1.255)
// and those it shows (7 / 0.0.21.0.2.255) as shared display item lists through the register catalogue,
// and the display parameters:
//
//   maker's meter with its own settings      any other meter          every meter that has it
//   4 = scroll period (attribute 4)          1 = scroll period (4)    2 = display mode (1 / 0.0.96.4.1.255)
//   1 = attribute 7, 3 = attribute 8
#include <cmath>
#include <cstring>

#include "kelmora/spodes_display.h"
#include "meters/spodes/work_area.h"

namespace kel::spodes {
namespace {

// Upper bound on capture objects writeList sends; the 51st entry that maps to an object ends the
// write with KEL_E_TOO_BIG.
constexpr uint32_t kMaxWrittenObjects = 50;

// Attribute 3 of this class 7 object holds the capture objects read as "all items"; the trailing 1
// is passed to cosem unchanged.
Kel_Dlms_CosemObject allItems(uint8_t index) { return cosem(7, {0, 0, 21, 0, 1, 255}, index, 1); }
Kel_Dlms_CosemObject shownItems(uint8_t index) { return cosem(7, {0, 0, 21, 0, 2, 255}, index, 1); }
// Attribute 2 of the class 1 object that holds the display mode.
Kel_Dlms_CosemObject displayMode() { return cosem(1, {0, 0, 96, 4, 1, 255}, 2); }

// Appends to out the catalogue value of each capture object in list; out is zeroed by the caller,
// so it keeps whatever was added before a failure.
uint32_t readList(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& list, Kel_EnergyShared_LcdValueList* out) {
  uint8_t result = 0;
  uint32_t r = read(ctx, list, &result);
  // A refused read returns r, which is a success code here, with nothing added.
  if (KEL_FAILED(r) || result != 0) return r;  // a list the meter refuses reads as empty
  Kel_Dlms_ProfileParams params{};
  // The capture object count and each object come from the answer just read, so they must be taken
  // before any other request.
  r = Kel_Dlms_Client_GetProfileClass_Params(dlmsOf(ctx), &params);
  if (KEL_FAILED(r)) return r;
  for (uint32_t i = 0; i < params.CaptureObjectCount; ++i) {
    Kel_Dlms_CosemObject object{};
    r = Kel_Dlms_Client_GetProfileClass_ObjectParams(dlmsOf(ctx), i, &object, nullptr);
    if (KEL_FAILED(r)) return r;
    uint32_t type = 0;
    uint8_t tariff = 0;
    // Capture objects with no catalogue type are skipped rather than failing the whole list.
    if (Kel_Spodes_Utils_GetValueType(&object, &type, &tariff) == 0) continue;
    // Fails when out cannot take another value, which ends the read with that code.
    r = Kel_EnergyShared_AddLcdValue(type, tariff, out);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

// Maps each catalogue value back to a capture object, sets the objects and their count on the DLMS
// client, then writes attribute 3 of the shown list.
uint32_t writeList(Kel_Spodes_Client* ctx, const Kel_EnergyShared_LcdValueList& list) {
  // The phase registers tell a three-phase meter from a single-phase one.
  double current = 0;
  uint32_t notAvailable = 0;
  uint32_t r = readRegisterValue(ctx, cosem(3, {1, 0, 31, 7, 0, 255}, 2), false, &current, &notAvailable);
  if (KEL_FAILED(r)) return r;
  // A reading not flagged as unavailable gives threePhase = 1, and a flagged one gives 0, so
  // catalogue values map to per-phase objects only on a three-phase meter.
  const uint32_t threePhase = notAvailable == 0 ? 1 : 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < list.ValuesCount; ++i) {
    Kel_Dlms_CosemObject object{};
    // Values with no object on this meter are skipped and take no slot, so count can end below
    // ValuesCount.
    if (Kel_Spodes_Utils_GetCosemObject(list.Values[i].ValueType, list.Values[i].TariffRate, threePhase, &object) == 0) {
      continue;
    }
    // Checked before the set, so at most 50 objects are ever set, with indices 0 to 49.
    if (count == kMaxWrittenObjects) return KEL_E_TOO_BIG;
    // Each captured register contributes its value attribute.
    object.Index = 2;
    r = Kel_Dlms_Client_SetProfileClass_ObjectParams(dlmsOf(ctx), count++, &object);
    if (KEL_FAILED(r)) return r;
  }
  Kel_Dlms_ProfileParams params{};
  // The count is set after the objects, and the write of attribute 3 comes last, once both are
  // set.
  params.CaptureObjectCount = count;
  r = Kel_Dlms_Client_SetProfileClass_Params(dlmsOf(ctx), &params);
  return KEL_FAILED(r) ? r : writeStrict(ctx, shownItems(3));
}

// Reads one attribute strictly and gives it as uint32_t.
uint32_t readNumber(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, uint32_t* value) {
  uint32_t r = readStrict(ctx, object);
  double number = 0;
  if (!KEL_FAILED(r)) r = answerNumber(ctx, &number);
  if (KEL_FAILED(r)) return r;
  // !(number >= 0) also rejects NaN; for example -1 or 5e9 gives KEL_E_BAD_ANSWER, while 3.7
  // truncates to 3.
  if (!(number >= 0) || number > 4294967295.0) return KEL_E_BAD_ANSWER;
  *value = static_cast<uint32_t>(number);
  return KEL_OK;
}

// Whether the meter has the maker's own display settings (attributes 7 and 8 of the shown list), with
// their values.
uint32_t makerSettings(Kel_Spodes_Client* ctx, bool* specific, uint32_t* a, uint32_t* b) {
  *specific = false;
  // Fills the cached logical device name and communication version when they are empty, before ctx
  // goes to the maker check.
  uint32_t r = ensureIdentity(ctx);
  if (KEL_FAILED(r)) return r;
  uint32_t maker = 0;
  Kel_Spodes_Utils_IsMeterZephran(ctx, &maker);
  // Any other maker returns KEL_OK with specific false, and a and b are left as the caller set
  // them.
  if (maker == 0) return KEL_OK;
  r = readNumber(ctx, shownItems(7), a);
  if (!KEL_FAILED(r)) r = readNumber(ctx, shownItems(8), b);
  if (KEL_FAILED(r)) return r;
  uint32_t own = 0;
  // Both values are narrowed to uint8_t for this check only; *a and *b keep their full values for
  // the caller.
  Kel_Spodes_Utils_IsLcdZephranSpecific(ctx, static_cast<uint8_t>(*a), static_cast<uint8_t>(*b), &own);
  *specific = own != 0;
  return KEL_OK;
}

// Appends at Count without a bound; readParams adds at most four entries to the zeroed record.
void add(Kel_Spodes_LcdParams* params, uint32_t type, uint32_t value) {
  params->Params[params->Count].Type = type;
  params->Params[params->Count].Value = value;
  ++params->Count;
}

uint32_t readParams(Kel_Spodes_Client* ctx, Kel_Spodes_LcdParams* out) {
  bool specific = false;
  uint32_t a = 0, b = 0, period = 0;
  // Attribute 4 is read first on every meter; whether it is the maker's period or the plain period
  // is decided only after makerSettings.
  uint32_t r = readNumber(ctx, shownItems(4), &period);
  if (!KEL_FAILED(r)) r = makerSettings(ctx, &specific, &a, &b);
  if (KEL_FAILED(r)) return r;
  // On a maker meter with its own settings, attribute 4 goes under MAKER_PERIOD, attribute 7 under
  // PERIOD and attribute 8 under MAKER_B.
  if (specific) {
    add(out, KEL_SPODES_LCD_PARAM_MAKER_PERIOD, period);
    add(out, KEL_SPODES_LCD_PARAM_PERIOD, a);
    add(out, KEL_SPODES_LCD_PARAM_MAKER_B, b);
  } else {
    add(out, KEL_SPODES_LCD_PARAM_PERIOD, period);
  }
  uint8_t result = 0;
  r = read(ctx, displayMode(), &result);
  // A meter without the display mode object answers with a nonzero result; the parameters gathered
  // so far are then returned with r, which is a success code.
  if (KEL_FAILED(r) || result != 0) return r;
  double mode = 0;
  // An unreadable or out-of-range mode is left out instead of failing the read.
  if (!KEL_FAILED(answerNumber(ctx, &mode)) && mode >= 0 && mode <= 4294967295.0) {
    add(out, KEL_SPODES_LCD_PARAM_MODE, static_cast<uint32_t>(mode));
  }
  return KEL_OK;
}

// The attribute a parameter type is written to on this meter (0: none).
uint8_t attributeOf(uint32_t type, bool specific) {
  // Mirrors readParams: specific maps MAKER_PERIOD to 4, PERIOD to 7 and MAKER_B to 8, and any
  // other meter offers only PERIOD, at 4. MODE is not in either table and is handled by the
  // callers.
  if (specific) {
    return type == KEL_SPODES_LCD_PARAM_MAKER_PERIOD ? 4 : type == KEL_SPODES_LCD_PARAM_PERIOD ? 7
                                                      : type == KEL_SPODES_LCD_PARAM_MAKER_B  ? 8
                                                                                              : 0;
  }
  return type == KEL_SPODES_LCD_PARAM_PERIOD ? 4 : 0;
}

uint32_t writeParams(Kel_Spodes_Client* ctx, const Kel_Spodes_LcdParams& params) {
  bool specific = false;
  uint32_t a = 0, b = 0;
  // Decides which attribute table applies, so it needs the same identity reads as readParams.
  uint32_t r = makerSettings(ctx, &specific, &a, &b);
  if (KEL_FAILED(r)) return r;
  // Every entry must have a place on this meter before anything is written.
  for (uint8_t i = 0; i < params.Count; ++i) {
    const uint32_t type = params.Params[i].Type;
    // For example, MAKER_B on a meter without its own settings fails here with KEL_E_NOT_OFFERED
    // before any write. A failure in the loop below can still come after earlier entries were
    // written.
    if (type != KEL_SPODES_LCD_PARAM_MODE && attributeOf(type, specific) == 0) return KEL_E_NOT_OFFERED;
  }
  for (uint8_t i = 0; i < params.Count; ++i) {
    const Kel_Spodes_LcdParam& p = params.Params[i];
    if (p.Type == KEL_SPODES_LCD_PARAM_MODE) {
      // Written with the type the meter holds the mode in.
      r = readStrict(ctx, displayMode());
      // The held tag is taken from the strict read just made, so no other request may come between
      // them.
      Kel_Dlms_ValueParams held{};
      if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetDataClass_ValueParams(dlmsOf(ctx), &held);
      if (KEL_FAILED(r)) return r;
      // A value that the held type cannot carry is refused before writing.
      if (!fitsTag(held.Tag, p.Value)) return KEL_E_INVALID_ARG;
      r = writeValue(ctx, displayMode(), Number(held.Tag, p.Value).value());
    } else {
      // Period and maker values are always written as double-long-unsigned.
      r = writeValue(ctx, shownItems(attributeOf(p.Type, specific)),
                     Number(KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, p.Value).value());
    }
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Client_ReadLcdAllValues(Kel_Spodes_Client* ctx, Kel_EnergyShared_LcdValueList* list) {
  // The output is cleared before the lock is taken, so a bad call or a failed read leaves an empty
  // list.
  if (ctx == nullptr || list == nullptr) return KEL_E_INVALID_ARG;
  *list = Kel_EnergyShared_LcdValueList{};
  // Runs under the client's lock, like every entry point of this file.
  return operate(ctx, [&]() -> uint32_t { return readList(ctx, allItems(3), list); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadLcdActiveValues(Kel_Spodes_Client* ctx, Kel_EnergyShared_LcdValueList* list) {
  if (ctx == nullptr || list == nullptr) return KEL_E_INVALID_ARG;
  *list = Kel_EnergyShared_LcdValueList{};
  return operate(ctx, [&]() -> uint32_t { return readList(ctx, shownItems(3), list); });
}

KEL_API uint32_t Kel_Spodes_Client_WriteLcdActiveValues(Kel_Spodes_Client* ctx,
                                                        const Kel_EnergyShared_LcdValueList* list) {
  // The count is bounded before writeList indexes Values.
  if (ctx == nullptr || list == nullptr || list->ValuesCount > KEL_ENERGY_SHARED_MAX_LCD_VALUES) {
    return KEL_E_INVALID_ARG;
  }
  return operate(ctx, [&]() -> uint32_t { return writeList(ctx, *list); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadLcdParams(Kel_Spodes_Client* ctx, Kel_Spodes_LcdParams* params) {
  if (ctx == nullptr || params == nullptr) return KEL_E_INVALID_ARG;
  *params = Kel_Spodes_LcdParams{};
  return operate(ctx, [&]() -> uint32_t {
    const uint32_t r = readParams(ctx, params);
    // Cleared on failure so the caller never sees a partial parameter list.
    if (KEL_FAILED(r)) *params = Kel_Spodes_LcdParams{};
    return r;
  });
}

KEL_API uint32_t Kel_Spodes_Client_WriteLcdParams(Kel_Spodes_Client* ctx, const Kel_Spodes_LcdParams* params) {
  // The bound protects the uint8_t loops in writeParams that index Params.
  if (ctx == nullptr || params == nullptr || params->Count > KEL_SPODES_LCD_PARAMS_MAX) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return writeParams(ctx, *params); });
}

}  // extern "C"
