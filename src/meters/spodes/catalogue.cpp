// SPODES catalogue: which COSEM object holds which shared value type (both ways), the signed power pairs,
// scaler-table entries, and the object lists of the instant reads. Pure tables, no traffic.
#include <cstdio>
#include <cstring>

#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// Compares all six bytes of a logical name against a.b.c.d.e.f; ln must point to at least six
// bytes, as LogicalName does.
bool isLn(const uint8_t* ln, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  return ln[0] == a && ln[1] == b && ln[2] == c && ln[3] == d && ln[4] == e && ln[5] == f;
}

// Class 3 registers of group 1.0.C.D.E.255 by (C, D, E) with E fixed.
struct Row {
  uint8_t c, d, e;
  // Value type reported for the row; several rows can share one type, e.g. 163 for 1.0.31.7.0,
  // 1.0.11.7.0 and 1.0.11.27.0.
  uint32_t type;
};
// Serves only the object-to-type direction, searched in order and always reporting tariff 0; the
// type-to-object direction has its own switch and power tables, so a row added here needs a
// matching case there to round-trip.
constexpr Row kRegisters[] = {
    {9, 8, 0, 49},    {1, 29, 0, 73},   {2, 29, 0, 74},   {3, 29, 0, 75},   {4, 29, 0, 76},   {9, 29, 0, 77},
    {1, 7, 0, 79},    {21, 7, 0, 85},   {41, 7, 0, 91},   {61, 7, 0, 97},   {3, 7, 0, 103},   {23, 7, 0, 109},
    {43, 7, 0, 115},  {63, 7, 0, 121},  {9, 7, 0, 127},   {29, 7, 0, 133},  {49, 7, 0, 139},  {69, 7, 0, 145},
    {31, 7, 0, 163},  {11, 7, 0, 163},  {11, 27, 0, 163}, {51, 7, 0, 164},  {71, 7, 0, 165},  {91, 7, 0, 166},
    {91, 27, 0, 166}, {32, 7, 0, 167},  {12, 7, 0, 167},  {32, 27, 0, 167}, {12, 27, 0, 167}, {52, 7, 0, 168},
    {52, 27, 0, 168}, {72, 7, 0, 169},  {72, 27, 0, 169}, {13, 7, 0, 171},  {33, 7, 0, 172},  {53, 7, 0, 173},
    {73, 7, 0, 174},  {12, 7, 1, 175},  {12, 7, 2, 176},  {12, 7, 3, 177},  {14, 7, 0, 178},
    {131, 6, 128, 224}, {9, 3, 128, 225}, {9, 6, 128, 226}, {15, 3, 128, 227}, {15, 6, 128, 228},
    {137, 3, 128, 229}, {137, 6, 128, 230}, {15, 6, 129, 231}, {15, 6, 130, 232},
};

// Each pair is {import, export}; GetPowerTypes matches either member, so 86 and 85 both yield the
// pair 85 and 86.
constexpr uint32_t kPowerPairs[][2] = {{79, 80},   {85, 86},   {91, 92},   {97, 98},
                                       {103, 104}, {109, 110}, {115, 116}, {121, 122}};

// Fills both outputs and returns 1, so each match in the lookup is a single return statement.
uint32_t found(uint32_t* valueType, uint8_t* tariff, uint32_t type, uint8_t t) {
  *valueType = type;
  *tariff = t;
  return 1;
}

void put(Kel_Dlms_CosemObject* object, uint16_t classId, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
         uint8_t f) {
  *object = Kel_Dlms_CosemObject{};
  object->ClassId = classId;
  const uint8_t ln[6] = {a, b, c, d, e, f};
  std::memcpy(object->LogicalName, ln, 6);
}

// Appends register 1.0.c.d.e.255 (class 3) to a list builder.
struct ListBuilder {
  Kel_Dlms_CosemObject* objects;
  uint32_t capacity;
  uint32_t count = 0;
  // Set by the first add past capacity and never cleared, so every later add is dropped too and
  // finish reports the whole list as too big.
  bool overflow = false;
  void add(uint16_t classId, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    // With capacity 0 the very first add already overflows.
    if (count == capacity) {
      overflow = true;
      return;
    }
    put(&objects[count++], classId, a, b, c, d, e, 255);
  }
  void reg(uint8_t c, uint8_t d, uint8_t e) { add(3, 1, 0, c, d, e); }
};

// Shared by the instant lists: kind 0 and the custom list take all 29 rows in this order, the
// other kind only the leading kFixedInstantCount rows.
constexpr uint8_t kInstantRegisters[][3] = {
    {31, 7, 0}, {51, 7, 0}, {71, 7, 0}, {32, 7, 0}, {52, 7, 0}, {72, 7, 0}, {33, 7, 0}, {53, 7, 0},
    {73, 7, 0}, {13, 7, 0}, {14, 7, 0}, {9, 7, 0},  {29, 7, 0}, {49, 7, 0}, {69, 7, 0}, {1, 7, 0},
    {21, 7, 0}, {41, 7, 0}, {61, 7, 0}, {3, 7, 0},  {23, 7, 0}, {43, 7, 0}, {63, 7, 0}, {12, 7, 1},
    {12, 7, 2}, {12, 7, 3}, {11, 7, 0}, {91, 7, 0}, {12, 7, 0},
};
constexpr uint32_t kFixedInstantCount = 23;  // the fixed values take the instant registers up to 1.0.63.7.0.255

// On overflow the array still holds capacity objects, but count is reported as 0 with
// KEL_E_TOO_BIG, so a caller never uses a partial list.
uint32_t finish(const ListBuilder& b, uint32_t* count) {
  *count = b.overflow ? 0 : b.count;
  return b.overflow ? KEL_E_TOO_BIG : KEL_OK;
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

// Returns 1 and fills valueType and tariff when the object is in the catalogue, otherwise 0; the
// class is checked first, then the logical name.
KEL_API uint32_t Kel_Spodes_Utils_GetValueType(const Kel_Dlms_CosemObject* object, uint32_t* valueType,
                                               uint8_t* tariff) {
  // Outputs are cleared before the null check, so every miss leaves 0 in any output that was
  // given.
  if (valueType != nullptr) *valueType = 0;
  if (tariff != nullptr) *tariff = 0;
  if (object == nullptr || valueType == nullptr || tariff == nullptr) return 0;
  const uint8_t* ln = object->LogicalName;
  // Class 8 objects are recognised only by their two fixed names; any other class 8 name is a
  // miss.
  if (object->ClassId == 8) {
    if (isLn(ln, 0, 0, 0, 9, 2, 255)) return found(valueType, tariff, 215, 0);
    if (isLn(ln, 0, 0, 0, 9, 1, 255)) return found(valueType, tariff, 216, 0);
    return 0;
  }
  if (object->ClassId == 1) return isLn(ln, 1, 0, 0, 8, 5, 255) ? found(valueType, tariff, 223, 0) : 0;
  if (object->ClassId == 4) {
    // Class 4 accepts 1.0.C.6.E.255 with E from 0 to 4 as the tariff, e.g. 1.0.3.6.2.255 gives
    // type 103, tariff 2.
    if (ln[0] != 1 || ln[1] != 0 || ln[3] != 6 || ln[5] != 255 || ln[4] > 4) return 0;
    static const uint32_t kDemand[] = {0, 79, 80, 103, 104};
    // C outside 1..4 is a miss; index 0 of kDemand is never read.
    return ln[2] >= 1 && ln[2] <= 4 ? found(valueType, tariff, kDemand[ln[2]], ln[4]) : 0;
  }
  if (object->ClassId != 3) return 0;
  if (isLn(ln, 0, 0, 96, 9, 0, 255)) return found(valueType, tariff, 179, 0);
  if (isLn(ln, 0, 0, 96, 8, 0, 255)) return found(valueType, tariff, 216, 0);
  if (isLn(ln, 0, 0, 96, 9, 128, 255)) return found(valueType, tariff, 222, 0);
  // Past the three fixed 0.0.96 names, only group 1.0.x.x.x.255 names can match.
  if (ln[0] != 1 || ln[1] != 0 || ln[5] != 255) return 0;
  // D equal to 8 carries a tariff in E: C of 1 to 4, 88 or 89 allows E up to 8, C of 5 to 8 only
  // up to 4, e.g. 1.0.7.8.3.255 gives 105 + 2 = 107, tariff 3.
  if (ln[3] == 8) {
    const uint8_t c = ln[2], t = ln[4];
    if (t <= 8) {
      if (c == 1) return found(valueType, tariff, 1, t);
      if (c == 2) return found(valueType, tariff, 2, t);
      if (c == 3) return found(valueType, tariff, 25, t);
      if (c == 4) return found(valueType, tariff, 26, t);
      if (c == 88) return found(valueType, tariff, 201, t);
      if (c == 89) return found(valueType, tariff, 202, t);
    }
    if (c >= 5 && c <= 8 && t <= 4) return found(valueType, tariff, 105u + (c - 5u), t);
  }
  // Anything the D equal to 8 branch did not take, including a larger E, falls through to the
  // table, where only 1.0.9.8.0.255 has D equal to 8.
  for (const Row& r : kRegisters) {
    if (ln[2] == r.c && ln[3] == r.d && ln[4] == r.e) return found(valueType, tariff, r.type, 0);
  }
  return 0;
}

// Builds the object for a value type and returns 1, or returns 0 with the object zeroed;
// threePhase picks between the per-phase and the single-phase register where a type has both.
KEL_API uint32_t Kel_Spodes_Utils_GetCosemObject(uint32_t valueType, uint8_t tariff, uint32_t threePhase,
                                                 Kel_Dlms_CosemObject* object) {
  if (object == nullptr) return 0;
  *object = Kel_Dlms_CosemObject{};
  auto reg = [&](uint8_t c, uint8_t d, uint8_t e) {
    put(object, 3, 1, 0, c, d, e, 255);
    return 1u;
  };
  // These types take the register 1.0.C.8.tariff.255.
  const bool tariffed = (valueType == 1 || valueType == 2 || valueType == 25 || valueType == 26 ||
                         (valueType >= 105 && valueType <= 108));
  if (tariffed) {
    // Tariffs above 4 give 0 here, even where GetValueType accepts up to 8.
    if (tariff > 4) return 0;
    static const uint8_t kEnergyC[] = {1, 2, 3, 4};
    // Types 105 to 108 map to C 5 to 8, e.g. 106 gives C 6; 1, 2, 25 and 26 map to C 1 to 4.
    const uint8_t c = valueType >= 105 ? static_cast<uint8_t>(5 + (valueType - 105))
                      : valueType == 1 ? kEnergyC[0]
                      : valueType == 2 ? kEnergyC[1]
                      : valueType == 25 ? kEnergyC[2]
                                        : kEnergyC[3];
    return reg(c, 8, tariff);
  }
  switch (valueType) {
    case 49: return reg(9, 8, 0);
    case 73: return reg(1, 29, 0);
    case 74: return reg(2, 29, 0);
    case 75: return reg(3, 29, 0);
    case 76: return reg(4, 29, 0);
    case 77: return reg(9, 29, 0);
    // With threePhase 0, type 163 yields 1.0.11.7.0.255, otherwise 1.0.31.7.0.255; 1.0.11.27.0.255
    // is never produced.
    case 163: return reg(threePhase != 0 ? 31 : 11, 7, 0);
    case 164: return reg(51, 7, 0);
    case 165: return reg(71, 7, 0);
    case 166: return reg(91, 7, 0);
    case 167: return reg(threePhase != 0 ? 32 : 12, 7, 0);
    case 168: return reg(52, 7, 0);
    case 169: return reg(72, 7, 0);
    case 171: return reg(13, 7, 0);
    case 172: return reg(33, 7, 0);
    case 173: return reg(53, 7, 0);
    case 174: return reg(73, 7, 0);
    case 175: return reg(12, 7, 1);
    case 176: return reg(12, 7, 2);
    case 177: return reg(12, 7, 3);
    case 178: return reg(14, 7, 0);
    case 179:
      put(object, 3, 0, 0, 96, 9, 0, 255);
      return 1;
    case 201: return reg(88, 8, 0);
    case 202: return reg(89, 8, 0);
    case 215:
      put(object, 8, 0, 0, 0, 9, 2, 255);
      return 1;
    case 216:
      put(object, 8, 0, 0, 0, 9, 1, 255);
      return 1;
    case 222:
      put(object, 3, 0, 0, 96, 9, 128, 255);
      return 1;
    default: break;
  }
  // kPowerC and kPowerType are parallel: type 127 sits at index 8, so it yields 1.0.9.7.0.255.
  static const uint8_t kPowerC[] = {1, 21, 41, 61, 3, 23, 43, 63, 9, 29, 49, 69};
  static const uint32_t kPowerType[] = {79, 85, 91, 97, 103, 109, 115, 121, 127, 133, 139, 145};
  for (size_t i = 0; i < sizeof kPowerType / sizeof kPowerType[0]; ++i) {
    if (valueType == kPowerType[i]) return reg(kPowerC[i], 7, 0);
  }
  // The export member of each power pair, e.g. 80, is not in kPowerType and ends here with 0.
  return 0;
}

// Returns 1 with both members of the pair containing valueType, or 0 with both outputs cleared.
KEL_API uint32_t Kel_Spodes_Utils_GetPowerTypes(uint32_t valueType, uint32_t* importType, uint32_t* exportType) {
  if (importType != nullptr) *importType = 0;
  if (exportType != nullptr) *exportType = 0;
  if (importType == nullptr || exportType == nullptr) return 0;
  for (const auto& pair : kPowerPairs) {
    if (valueType == pair[0] || valueType == pair[1]) {
      *importType = pair[0];
      *exportType = pair[1];
      return 1;
    }
  }
  return 0;
}

// Replaces the entry whose object equals entry->Object, else appends; count is read and advanced
// by this call, and each call scans the table linearly.
KEL_API uint32_t Kel_Spodes_Utils_AddScale(const Kel_Spodes_ScaleEntry* entry, Kel_Spodes_ScaleEntry* table,
                                           uint32_t capacity, uint32_t* count) {
  if (entry == nullptr || table == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < *count; ++i) {
    if (Kel_Dlms_Utils_EqualObject(&table[i].Object, &entry->Object)) {
      table[i] = *entry;
      return KEL_OK;
    }
  }
  // A full table with no match leaves table and count unchanged.
  if (*count >= capacity) return KEL_E_TOO_BIG;
  table[(*count)++] = *entry;
  return KEL_OK;
}

KEL_API uint32_t Kel_Spodes_Utils_GetScale(const Kel_Dlms_CosemObject* object, const Kel_Spodes_ScaleEntry* table,
                                           uint32_t count, Kel_Spodes_ScaleEntry* found) {
  // An empty table may be null; the lookup then returns KEL_E_NOT_OFFERED.
  if (object == nullptr || found == nullptr || (table == nullptr && count != 0)) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < count; ++i) {
    if (Kel_Dlms_Utils_EqualObject(&table[i].Object, object)) {
      *found = table[i];
      return KEL_OK;
    }
  }
  return KEL_E_NOT_OFFERED;
}

// Kind 0 gives the 29 instant registers; any other kind gives 47 objects: the clock, the first 23
// instant registers, 20 tariffed energy registers and three more registers.
KEL_API uint32_t Kel_Spodes_Utils_GetInstantObjects(uint32_t kind, Kel_Dlms_CosemObject* objects, uint32_t capacity,
                                                    uint32_t* count) {
  if (objects == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  ListBuilder b{objects, capacity};
  if (kind == 0) {
    for (const auto& r : kInstantRegisters) b.reg(r[0], r[1], r[2]);
    return finish(b, count);
  }
  // Class 8 clock, 0.0.1.0.0.255, leads the list.
  b.add(8, 0, 0, 1, 0, 0);
  for (uint32_t i = 0; i < kFixedInstantCount; ++i) b.reg(kInstantRegisters[i][0], kInstantRegisters[i][1], kInstantRegisters[i][2]);
  // Energy registers go in the order C 2, 1, 4, 3, each with tariffs 0 to 4.
  for (uint8_t t = 0; t <= 4; ++t) b.reg(2, 8, t);
  for (uint8_t t = 0; t <= 4; ++t) b.reg(1, 8, t);
  for (uint8_t t = 0; t <= 4; ++t) b.reg(4, 8, t);
  for (uint8_t t = 0; t <= 4; ++t) b.reg(3, 8, t);
  b.reg(81, 7, 1);
  b.reg(81, 7, 2);
  b.reg(81, 7, 12);
  return finish(b, count);
}

// Gives the 29 instant registers plus 0.0.96.9.0.255, and also 0.0.96.9.128.255 when withAdc is
// non-zero: 30 or 31 objects.
KEL_API uint32_t Kel_Spodes_Utils_GetCustomInstantObjects(uint32_t withAdc, Kel_Dlms_CosemObject* objects,
                                                          uint32_t capacity, uint32_t* count) {
  if (objects == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  ListBuilder b{objects, capacity};
  for (const auto& r : kInstantRegisters) b.reg(r[0], r[1], r[2]);
  b.add(3, 0, 0, 96, 9, 0);
  if (withAdc != 0) b.add(3, 0, 0, 96, 9, 128);
  return finish(b, count);
}

// Gives 20 registers 1.0.C.8.T.255, C from 1 to 4 outer and T from 0 to 4 inner.
KEL_API uint32_t Kel_Spodes_Utils_GetEnergyObjects(Kel_Dlms_CosemObject* objects, uint32_t capacity, uint32_t* count) {
  if (objects == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  ListBuilder b{objects, capacity};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= 4; ++t) b.reg(c, 8, t);
  }
  return finish(b, count);
}

KEL_API uint32_t Kel_Spodes_Utils_PassportParamTypeToString(uint32_t type, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  static const char* const kNames[] = {"none",
                                       "current_transformation_ratio",
                                       "voltage_transformation_ratio",
                                       "nominal_voltage",
                                       "nominal_current",
                                       "nominal_frequency",
                                       "maximum_current",
                                       "matched_power_supply_voltage",
                                       "active_energy_pulse_constant",
                                       "reactive_energy_pulse_constant"};
  // Known types are 0 to 9, indexing kNames directly.
  const bool known = type < sizeof kNames / sizeof kNames[0];
  // snprintf cuts the name to capacity - 1 characters and always terminates it; an unknown type
  // writes "?" and returns KEL_FAMILY_STATUS instead of KEL_OK.
  std::snprintf(text, capacity, "%s", known ? kNames[type] : "?");
  return known ? KEL_OK : KEL_FAMILY_STATUS;
}

}  // extern "C"
