// Value identity encoding, value-type names and the small list helpers of the shared value records.
#include <cstdio>
#include <cstring>

#include "energy_shared/values_internal.h"
#include "kelmora/energy_values.h"

namespace kel::energy_shared {

namespace {

// Identity word: bits 0-15 type, 16-23 tariff (decoding keeps 16-19), bit 24 the caller's flag.
constexpr uint32_t kTypeMask = 0xFFFFu;
// Example: ValueType 0x0103, TariffRate 3 and flag 1 encode to 0x01030103.
constexpr uint32_t kTariffShift = 16;
// Encoding stores all eight tariff bits but decoding keeps only four, so TariffRate 0x12 comes
// back as 2.
constexpr uint32_t kDecodedTariffMask = 0x0Fu;
constexpr uint32_t kFlagBit = 1u << 24;

// True for UTF-8 continuation bytes, whose top two bits are 10.
bool isUtf8Continuation(unsigned char c) { return (c & 0xC0u) == 0x80u; }

}  // namespace

// Appends text at *used and keeps the result terminated within size. It then moves *used to the
// new end, so repeated calls chain. Nothing happens once *used has reached size.
void appendBounded(char* out, uint32_t size, uint32_t* used, const char* text) {
  uint32_t pos = *used;
  if (pos >= size) return;
  size_t length = std::strlen(text);
  size_t room = size - 1 - pos;
  // When *used is size - 1, room is 0 and only the terminator is written.
  size_t take = length < room ? length : room;
  // Never cut a multi-byte character in half: back up to the start of the one that does not fit.
  if (take < length) {
    while (take > 0 && isUtf8Continuation(static_cast<unsigned char>(text[take]))) --take;
  }
  // Example: room 5 and a text of four ASCII bytes followed by a two-byte character. take starts
  // at 5, and text[5] is a continuation byte, so take backs up to 4 and only the four ASCII bytes
  // are copied.
  std::memcpy(out + pos, text, take);
  out[pos + take] = '\0';
  *used = pos + static_cast<uint32_t>(take);
}

}  // namespace kel::energy_shared

using kel::energy_shared::appendBounded;

extern "C" {

KEL_API uint32_t Kel_EnergyShared_ValueParamsEncode(const Kel_EnergyShared_Value* value, uint32_t flag,
                                                    uint32_t* code) {
  if (value == nullptr || code == nullptr) return KEL_E_INVALID_ARG;
  uint32_t word = (value->ValueType & kel::energy_shared::kTypeMask) |
                  (static_cast<uint32_t>(value->TariffRate) << kel::energy_shared::kTariffShift);
  // Only a flag of exactly 1 sets bit 24; any other value leaves it clear.
  if (flag == 1) word |= kel::energy_shared::kFlagBit;
  *code = word;
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_ValueParamsDecode(uint32_t code, Kel_EnergyShared_Value* value, uint32_t* flag) {
  if (value == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *value = Kel_EnergyShared_Value{};
  value->ValueType = code & kel::energy_shared::kTypeMask;
  value->TariffRate =
      static_cast<uint8_t>((code >> kel::energy_shared::kTariffShift) & kel::energy_shared::kDecodedTariffMask);
  *flag = (code & kel::energy_shared::kFlagBit) != 0 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_IsTarificatedParams(uint32_t valueType, uint32_t* result) {
  if (result == nullptr) return KEL_E_INVALID_ARG;
  *result = (valueType >= KEL_VT_TARIFICATED_FIRST && valueType <= KEL_VT_TARIFICATED_LAST) ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_ValueParamsToString(const Kel_EnergyShared_Value* value, char* text,
                                                      uint32_t size, uint32_t longForm) {
  if (value == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  std::memset(text, 0, size);
  const char* label = longForm != 0 ? kel::energy_shared::longLabel(value->ValueType)
                                    : kel::energy_shared::shortLabel(value->ValueType);
  uint32_t used = 0;
  // An unknown type yields the text "?" and KEL_FAMILY_STATUS instead of KEL_OK.
  if (label == nullptr) {
    appendBounded(text, size, &used, "?");
    return KEL_FAMILY_STATUS;
  }
  appendBounded(text, size, &used, label);
  if (value->TariffRate != 0) {
    char tariff[8];
    // A nonzero tariff is appended directly after the label, e.g. the label followed by "T3" for
    // TariffRate 3.
    std::snprintf(tariff, sizeof tariff, "T%d", static_cast<int>(value->TariffRate));
    appendBounded(text, size, &used, tariff);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_EnergyShared_Utils_IsExistValueType(uint32_t valueType, const uint32_t* types,
                                                         uint32_t count) {
  // A null list counts as not found; otherwise the scan is linear and stops at the first match.
  if (types == nullptr) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (types[i] == valueType) return 1;
  }
  return 0;
}

KEL_API uint32_t Kel_EnergyShared_AddLcdValue(uint32_t valueType, uint8_t tariffRate,
                                              Kel_EnergyShared_LcdValueList* list) {
  if (list == nullptr) return KEL_E_INVALID_ARG;
  // A full list is left unchanged.
  if (list->ValuesCount >= KEL_ENERGY_SHARED_MAX_LCD_VALUES) return KEL_E_TOO_BIG;
  Kel_EnergyShared_LcdValue& item = list->Values[list->ValuesCount];
  // The slot is cleared before the two fields are set, so any other field of the item starts at
  // zero.
  item = Kel_EnergyShared_LcdValue{};
  item.ValueType = valueType;
  item.TariffRate = tariffRate;
  ++list->ValuesCount;
  return KEL_OK;
}

}  // extern "C"
