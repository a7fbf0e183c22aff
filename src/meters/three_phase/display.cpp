// Three-phase display configuration: the meter's display lists as bit masks, the display periods and
// the conversion between meter display items (1..50) and shared display items.
//
// Main lists (8 bytes, read 0x1B / write 0x01):
//   byte 0 A items 1..6 | 1 unused | 2 A items 7..12 | 3 A items 45..50 | 4 B 1..6 | 5 unused | 6 B 7..12 | 7 B 45..50
// Auxiliary list (16 bytes, read 0x06 sub-byte 2 / write 0x03 with 0x04 in front):
//   byte 0 items 13..20 | 1 items 21..28 | 2 items 29..36 | 3 items 37 38 41 40 39 42 43 | 4 item 44
#include <cstdio>
#include <cstring>

#include "kelmora/three_phase_display.h"
#include "meters/three_phase/internal.h"

namespace kel::meters::three_phase {
namespace {

// Read and write codes of the main lists, the auxiliary list and the display periods. The
// auxiliary read also sends kReadAuxSub as its sub-byte, and the auxiliary write puts
// kWriteAuxPrefix before its mask.
constexpr uint8_t kReadMain = 0x1B;
constexpr uint8_t kWriteMain = 0x01;
constexpr uint8_t kReadAux = 0x06;
constexpr uint8_t kReadAuxSub = 0x02;
constexpr uint8_t kWriteAux = 0x03;
constexpr uint8_t kWriteAuxPrefix = 0x04;
constexpr uint8_t kReadPeriods = 0x1C;
constexpr uint8_t kWritePeriods = 0x02;
// Payload sizes: readParameterExact is asked for exactly these many bytes, and the writes send
// buffers of these sizes.
constexpr uint32_t kMainBytes = 8;
constexpr uint32_t kAuxBytes = 16;
constexpr uint32_t kPeriodBytes = 4;

// Shared item of each meter item 1..50 (index item - 1); type 0: none.
struct ItemMap {
  // Shared value type of the meter item. 0 means the item has no shared counterpart, and the
  // conversions below skip or reject it.
  uint32_t type;
  // Tariff rate sent with the type. Non-zero tariffs occur only for items 2..5 and 8..11; for
  // example, item 8 is type 25 with tariff 1.
  uint8_t tariff;
};
// Indexed by item - 1, so rows must stay in item order, one per item. Every non-zero (type,
// tariff) pair appears once, which GetLcdValueType relies on to map back to a single item.
constexpr ItemMap kItems[KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX] = {
    {1, 0},   {1, 1},   {1, 2},   {1, 3},   {1, 4},   {0, 0},                         // 1..6
    {25, 0},  {25, 1},  {25, 2},  {25, 3},  {25, 4},  {0, 0},                         // 7..12
    {79, 0},  {85, 0},  {91, 0},  {97, 0},                                            // 13..16
    {103, 0}, {109, 0}, {115, 0}, {121, 0},                                           // 17..20
    {127, 0}, {133, 0}, {139, 0}, {145, 0},                                           // 21..24
    {167, 0}, {168, 0}, {169, 0},                                                     // 25..27
    {186, 0}, {188, 0}, {187, 0},                                                     // 28..30
    {163, 0}, {164, 0}, {165, 0},                                                     // 31..33
    {171, 0}, {172, 0}, {173, 0}, {174, 0},                                           // 34..37
    {178, 0},                                                                         // 38
    {200, 0}, {199, 0}, {198, 0},                                                     // 39..41
    {216, 0}, {215, 0}, {179, 0},                                                     // 42..44
    {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},   {0, 0},                         // 45..50
};

// Main mask bytes: byte index within one list's 4-byte half, and the item of bit 0.
struct MainByte {
  // Byte within a list's 4-byte half: 0, 2 or 3. Byte 1 is never read or written.
  uint8_t offset;
  // Item carried by bit 0. Bits 0..5 carry base..base+5; for example, item 9 is byte 2, bit 2 (9 -
  // 7).
  uint8_t base;
};
constexpr MainByte kMainBytesOfList[3] = {{0, 1}, {2, 7}, {3, 45}};

// Auxiliary bits in list order: (byte, bit) -> item.
struct AuxBit {
  // Byte within the 16-byte auxiliary mask.
  uint8_t byte;
  uint8_t bit;
  // Meter item carried by that byte and bit.
  uint8_t item;
};
// Decoding walks this table in order, so a read auxiliary list comes out as …37, 38, 41, 40, 39,
// 42, 43, 44, not sorted. Byte 3 bit 7 and bytes 5..15 carry no item.
constexpr AuxBit kAuxBits[] = {
    {0, 0, 13}, {0, 1, 14}, {0, 2, 15}, {0, 3, 16}, {0, 4, 17}, {0, 5, 18}, {0, 6, 19}, {0, 7, 20},
    {1, 0, 21}, {1, 1, 22}, {1, 2, 23}, {1, 3, 24}, {1, 4, 25}, {1, 5, 26}, {1, 6, 27}, {1, 7, 28},
    {2, 0, 29}, {2, 1, 30}, {2, 2, 31}, {2, 3, 32}, {2, 4, 33}, {2, 5, 34}, {2, 6, 35}, {2, 7, 36},
    {3, 0, 37}, {3, 1, 38}, {3, 2, 41}, {3, 3, 40}, {3, 4, 39}, {3, 5, 42}, {3, 6, 43}, {4, 0, 44},
};

// The items that fit the main mask. Items 45..50 are accepted here even though kItems gives them
// no shared item.
bool isMainItem(uint32_t item) { return (item >= 1 && item <= 12) || (item >= 45 && item <= 50); }
bool isAuxItem(uint32_t item) { return item >= 13 && item <= 44; }

// Mask of one main list (4 bytes at half) to items.
uint32_t mainMaskToList(const uint8_t* half, Kel_Zephran3Phase_LcdValueTypes* list) {
  // Reads only bits 0..5 of bytes 0, 2 and 3 and appends the items in ascending order. The first
  // failing append (a full list) ends the decode, leaving the items added so far.
  for (const MainByte& b : kMainBytesOfList) {
    for (uint32_t k = 0; k < 6; ++k) {
      if (((half[b.offset] >> k) & 1u) == 0) continue;
      const uint32_t r = Kel_Zephran3Phase_Utils_AddLcdValueType(list, b.base + k);
      if (KEL_FAILED(r)) return r;
    }
  }
  return KEL_OK;
}

// ORs bits into half without clearing it, so the caller must pass zeroed bytes. The first item
// outside isMainItem rejects the list, with bits of earlier items already set. A duplicate item
// sets the same bit again; for example, item 47 sets byte 3, bit 2.
uint32_t listToMainMask(const Kel_Zephran3Phase_LcdValueTypes& list, uint8_t* half) {
  if (list.ValueTypesCount > KEL_ZEPHRAN3PHASE_LCD_LIST_MAX) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < list.ValueTypesCount; ++i) {
    const uint32_t item = list.ValueTypes[i];
    if (!isMainItem(item)) return KEL_E_INVALID_ARG;
    for (const MainByte& b : kMainBytesOfList) {
      if (item >= b.base && item < b.base + 6u) half[b.offset] |= static_cast<uint8_t>(1u << (item - b.base));
    }
  }
  return KEL_OK;
}

// Same contract as listToMainMask, for the 16 auxiliary bytes. Each item is looked up in kAuxBits;
// for example, item 41 sets byte 3, bit 2, and item 44 sets byte 4, bit 0.
uint32_t listToAuxMask(const Kel_Zephran3Phase_LcdValueTypes& list, uint8_t* mask) {
  if (list.ValueTypesCount > KEL_ZEPHRAN3PHASE_LCD_LIST_MAX) return KEL_E_INVALID_ARG;
  for (uint32_t i = 0; i < list.ValueTypesCount; ++i) {
    const uint32_t item = list.ValueTypes[i];
    if (!isAuxItem(item)) return KEL_E_INVALID_ARG;
    for (const AuxBit& b : kAuxBits) {
      if (b.item == item) mask[b.byte] |= static_cast<uint8_t>(1u << b.bit);
    }
  }
  return KEL_OK;
}

// Linear search over the filled part of the list. It keeps duplicates out when lists are built
// from shared values.
bool contains(const Kel_Zephran3Phase_LcdValueTypes& list, uint32_t item) {
  for (uint32_t i = 0; i < list.ValueTypesCount; ++i) {
    if (list.ValueTypes[i] == item) return true;
  }
  return false;
}

// Appends text at *used within size bytes; false when it had to be cut.
bool appendText(char* text, uint32_t size, uint32_t* used, const char* piece) {
  // Requires *used <= size - 1. This holds because callers start with empty text and *used never
  // passes size - 1, so the terminator always fits.
  const size_t n = std::strlen(piece);
  const uint32_t room = size - 1u - *used;
  // Example: size 8, *used 5 and piece ",12" give room 2, so ",1" is copied and false is returned.
  const uint32_t take = n < room ? static_cast<uint32_t>(n) : room;
  std::memcpy(text + *used, piece, take);
  *used += take;
  text[*used] = '\0';
  return take == n;
}

// Writes the items comma-separated without spaces, such as "1,2,7". The count is clamped to
// KEL_ZEPHRAN3PHASE_LCD_LIST_MAX, the same bound AddLcdValueType enforces.
bool appendList(char* text, uint32_t size, uint32_t* used, const Kel_Zephran3Phase_LcdValueTypes& list) {
  bool whole = true;
  const uint32_t count = list.ValueTypesCount < KEL_ZEPHRAN3PHASE_LCD_LIST_MAX ? list.ValueTypesCount
                                                                                : KEL_ZEPHRAN3PHASE_LCD_LIST_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof(number), i == 0 ? "%u" : ",%u", static_cast<unsigned>(list.ValueTypes[i]));
    // appendText runs before the && so later numbers are still attempted after a cut. The result
    // is false if any number was cut.
    whole = appendText(text, size, used, number) && whole;
  }
  return whole;
}

}  // namespace
}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

extern "C" {

// An item outside 1..KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX, or one without a shared item such as 6 or 12,
// still returns KEL_OK with ValueType 0, which callers read as none. Example: item 8 gives
// ValueType 25, TariffRate 1.
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetLcdValueParams(uint32_t item, Kel_EnergyShared_LcdValue* sharedItem) {
  if (sharedItem == nullptr) return KEL_E_INVALID_ARG;
  std::memset(sharedItem, 0, sizeof(*sharedItem));
  if (item >= 1 && item <= KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX) {
    sharedItem->ValueType = kItems[item - 1].type;
    sharedItem->TariffRate = kItems[item - 1].tariff;
  }
  return KEL_OK;
}

// Reverses GetLcdValueParams by linear search. It returns the item whose type and tariff both
// match, or 0 when none does or ValueType is 0. isMain is 1 for items up to 11, the last main item
// with a shared type: (25, 1) gives item 8 with isMain 1, and (79, 0) gives item 13 with isMain 0.
KEL_API uint32_t Kel_Zephran3Phase_Utils_GetLcdValueType(const Kel_EnergyShared_LcdValue* sharedItem,
                                                        uint32_t* isMain) {
  if (isMain != nullptr) *isMain = 0;
  if (sharedItem == nullptr || sharedItem->ValueType == 0) return 0;
  for (uint32_t i = 0; i < KEL_ZEPHRAN3PHASE_LCD_ITEM_MAX; ++i) {
    if (kItems[i].type == sharedItem->ValueType && kItems[i].tariff == sharedItem->TariffRate) {
      if (isMain != nullptr) *isMain = i + 1 <= 11 ? 1u : 0u;
      return i + 1;
    }
  }
  return 0;
}

// Appends without checking the item's range or duplicates. It returns KEL_E_TOO_BIG once the list
// holds KEL_ZEPHRAN3PHASE_LCD_LIST_MAX items.
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdValueType(Kel_Zephran3Phase_LcdValueTypes* list, uint32_t item) {
  if (list == nullptr) return KEL_E_INVALID_ARG;
  if (list->ValueTypesCount >= KEL_ZEPHRAN3PHASE_LCD_LIST_MAX) return KEL_E_TOO_BIG;
  list->ValueTypes[list->ValueTypesCount++] = item;
  return KEL_OK;
}

// Appends to sharedList without clearing it, silently skipping items that have no shared value.
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdParams(const Kel_Zephran3Phase_LcdValueTypes* list,
                                                     Kel_EnergyShared_LcdValueList* sharedList) {
  if (list == nullptr || sharedList == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t count = list->ValueTypesCount < KEL_ZEPHRAN3PHASE_LCD_LIST_MAX ? list->ValueTypesCount
                                                                                 : KEL_ZEPHRAN3PHASE_LCD_LIST_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    Kel_EnergyShared_LcdValue shared{};
    Kel_Zephran3Phase_Utils_GetLcdValueParams(list->ValueTypes[i], &shared);
    if (shared.ValueType == 0) continue;
    // Checked before each append, so a full shared list stops with KEL_E_TOO_BIG and keeps the
    // values already appended.
    if (sharedList->ValuesCount >= KEL_ENERGY_SHARED_MAX_LCD_VALUES) return KEL_E_TOO_BIG;
    const uint32_t r = Kel_EnergyShared_AddLcdValue(shared.ValueType, shared.TariffRate, sharedList);
    if (KEL_FAILED(r)) return r;
  }
  return KEL_OK;
}

// Sorts each shared value into MainA or Auxiliary by the item it maps to. One unknown value clears
// all three lists and fails, so no partial result is returned.
KEL_API uint32_t Kel_Zephran3Phase_Utils_AddLcdValueTypes(const Kel_EnergyShared_LcdValueList* sharedList,
                                                         Kel_Zephran3Phase_LcdValueParams* lists) {
  if (sharedList == nullptr || lists == nullptr) return KEL_E_INVALID_ARG;
  std::memset(lists, 0, sizeof(*lists));
  const uint32_t count = sharedList->ValuesCount < KEL_ENERGY_SHARED_MAX_LCD_VALUES ? sharedList->ValuesCount
                                                                                    : KEL_ENERGY_SHARED_MAX_LCD_VALUES;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t isMain = 0;
    const uint32_t item = Kel_Zephran3Phase_Utils_GetLcdValueType(&sharedList->Values[i], &isMain);
    if (item == 0) {
      std::memset(lists, 0, sizeof(*lists));
      return KEL_E_INVALID_ARG;
    }
    Kel_Zephran3Phase_LcdValueTypes& target = isMain != 0 ? lists->MainA : lists->Auxiliary;
    if (contains(target, item)) continue;  // each list holds an item once (every item fits: 11 + 32)
    Kel_Zephran3Phase_Utils_AddLcdValueType(&target, item);
  }
  // MainB is always filled with every main item that has a shared value, whatever sharedList
  // holds.
  static const uint32_t kMainB[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11};
  for (uint32_t item : kMainB) Kel_Zephran3Phase_Utils_AddLcdValueType(&lists->MainB, item);
  return KEL_OK;
}

// On KEL_E_TOO_BIG, text still holds the cut, terminated start of the list.
KEL_API uint32_t Kel_Zephran3Phase_Utils_LcdValueTypesToStr(const Kel_Zephran3Phase_LcdValueTypes* list, char* text,
                                                           uint32_t size) {
  if (list == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  text[0] = '\0';
  uint32_t used = 0;
  return appendList(text, size, &used, *list) ? KEL_OK : KEL_E_TOO_BIG;
}

// Produces text such as "A=[1,2] B=[7] Aux=[13,44]". Every piece is attempted even after a cut,
// and any cut gives KEL_E_TOO_BIG.
KEL_API uint32_t Kel_Zephran3Phase_Utils_LcdValueParamsToStr(const Kel_Zephran3Phase_LcdValueParams* lists,
                                                            char* text, uint32_t size) {
  if (lists == nullptr || text == nullptr || size == 0) return KEL_E_INVALID_ARG;
  text[0] = '\0';
  uint32_t used = 0;
  bool whole = appendText(text, size, &used, "A=[");
  whole = appendList(text, size, &used, lists->MainA) && whole;
  whole = appendText(text, size, &used, "] B=[") && whole;
  whole = appendList(text, size, &used, lists->MainB) && whole;
  whole = appendText(text, size, &used, "] Aux=[") && whole;
  whole = appendList(text, size, &used, lists->Auxiliary) && whole;
  whole = appendText(text, size, &used, "]") && whole;
  return whole ? KEL_OK : KEL_E_TOO_BIG;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams_Main(Kel_Zephran3Phase_Client_Context* ctx,
                                                                 Kel_Zephran3Phase_LcdValueParams* lists) {
  // Clears only MainA and MainB, leaving Auxiliary as the caller had it.
  if (ctx == nullptr || lists == nullptr) return KEL_E_INVALID_ARG;
  std::memset(&lists->MainA, 0, sizeof(lists->MainA));
  std::memset(&lists->MainB, 0, sizeof(lists->MainB));
  const uint8_t* d = nullptr;
  uint32_t r = readParameterExact(ctx, kReadMain, nullptr, kMainBytes, &d);
  if (mustEnd(r)) return r;
  uint8_t mask[kMainBytes];
  std::memcpy(mask, d, sizeof(mask));
  // Bytes 0..3 are list A, and bytes 4..7 are list B.
  r = mainMaskToList(mask, &lists->MainA);
  if (KEL_FAILED(r)) return r;
  return mainMaskToList(mask + 4, &lists->MainB);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams_Auxiliary(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      Kel_Zephran3Phase_LcdValueParams* lists) {
  if (ctx == nullptr || lists == nullptr) return KEL_E_INVALID_ARG;
  // The list is cleared first, and failed appends are ignored. Only bytes 0..4 of the 16-byte
  // answer carry items.
  std::memset(&lists->Auxiliary, 0, sizeof(lists->Auxiliary));
  const uint8_t* d = nullptr;
  const uint8_t sub = kReadAuxSub;
  const uint32_t r = readParameterExact(ctx, kReadAux, &sub, kAuxBytes, &d);
  if (mustEnd(r)) return r;
  for (const AuxBit& b : kAuxBits) {
    if (((d[b.byte] >> b.bit) & 1u) != 0) Kel_Zephran3Phase_Utils_AddLcdValueType(&lists->Auxiliary, b.item);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdValueParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                            Kel_Zephran3Phase_LcdValueParams* lists) {
  if (ctx == nullptr || lists == nullptr) return KEL_E_INVALID_ARG;
  // Clears all three lists, then reads the main lists before the auxiliary one. A main result that
  // mustEnd lets through is not reported; the auxiliary read's result is returned.
  std::memset(lists, 0, sizeof(*lists));
  const uint32_t r = Kel_Zephran3Phase_Client_ReadLcdValueParams_Main(ctx, lists);
  if (mustEnd(r)) return r;
  return Kel_Zephran3Phase_Client_ReadLcdValueParams_Auxiliary(ctx, lists);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLcdValueParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                             const Kel_Zephran3Phase_LcdValueParams* lists) {
  if (ctx == nullptr || lists == nullptr) return KEL_E_INVALID_ARG;
  // All three masks are built and checked before anything is sent, so an invalid item in any list
  // leaves the meter unchanged.
  uint8_t main[kMainBytes] = {};
  // 17 bytes: kWriteAuxPrefix followed by 16 mask bytes, zeroed by the aggregate initialiser.
  uint8_t aux[1 + kAuxBytes] = {kWriteAuxPrefix};
  uint32_t r = listToMainMask(lists->MainA, main);
  if (KEL_FAILED(r)) return r;
  r = listToMainMask(lists->MainB, main + 4);
  if (KEL_FAILED(r)) return r;
  r = listToAuxMask(lists->Auxiliary, aux + 1);
  if (KEL_FAILED(r)) return r;
  // Main lists are written first. When mustEnd stops on that write, the auxiliary list is not
  // sent.
  r = writeParameter(ctx, kWriteMain, main, sizeof(main));
  if (mustEnd(r)) return r;
  return passUp(writeParameter(ctx, kWriteAux, aux, sizeof(aux)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadLcdPeriodParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                             Kel_Zephran3Phase_LcdPeriodParams* periods) {
  if (ctx == nullptr || periods == nullptr) return KEL_E_INVALID_ARG;
  std::memset(periods, 0, sizeof(*periods));
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, kReadPeriods, nullptr, kPeriodBytes, &d);
  if (mustEnd(r)) return r;
  // Byte 0 packs FirstPeriod in bits 0..5, FlagA in bit 6 and FlagB in bit 7; bytes 1..3 are
  // copied unchanged. Example: 0xC5 gives FlagA 1, FlagB 1 and FirstPeriod 5.
  periods->FlagA = bit(d[0], 6);
  periods->FlagB = bit(d[0], 7);
  periods->FirstPeriod = d[0] & 0x3Fu;
  std::memcpy(periods->Periods, d + 1, 3);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteLcdPeriodParams(Kel_Zephran3Phase_Client_Context* ctx,
                                                              const Kel_Zephran3Phase_LcdPeriodParams* periods) {
  if (ctx == nullptr || periods == nullptr) return KEL_E_INVALID_ARG;
  uint8_t data[kPeriodBytes];
  // Inverse of the read. FirstPeriod above 63 loses its high bits, so 70 is sent as 6, and any
  // non-zero flag sets its bit.
  data[0] = static_cast<uint8_t>((periods->FirstPeriod & 0x3Fu) | (periods->FlagA != 0 ? 0x40u : 0u) |
                                 (periods->FlagB != 0 ? 0x80u : 0u));
  std::memcpy(data + 1, periods->Periods, 3);
  return passUp(writeParameter(ctx, kWritePeriods, data, sizeof(data)));
}

}  // extern "C"
