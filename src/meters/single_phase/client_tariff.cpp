// Single-phase client, tariff tables: the number of tariffs, the active tariff, the holiday tables and the
// 96 tariff tables (12 months x 8 day types).
//
// Tariff table entry on the wire, 16 per table:  [tariff (bits 6-7) | BCD hour (bits 0-5)] [BCD minute]
// Holiday table, 8 pairs:                          [BCD day] [BCD month]
// An unused entry or pair is 0xFF 0xFF.
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

constexpr uint8_t kEmpty = KEL_ZEPHRAN1PHASE_EMPTY;

// Decodes one BCD byte but passes 0xFF through unchanged as the empty marker. A decode failure
// only ever clears *ok, so callers start ok at true, decode a whole table and check it once.
uint8_t bcdOrEmpty(uint8_t b, bool* ok) {
  if (b == kEmpty) return kEmpty;
  uint8_t v = 0;
  if (!bcdByte(b, &v)) *ok = false;
  return v;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffsNumber(Kel_Zephran1Phase_Client_Context* context, uint8_t count) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // The count is sent as given, with no range check.
  return writeCommand(context, 0x0A, &count, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffsNumber(Kel_Zephran1Phase_Client_Context* context, uint8_t* count) {
  if (context == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  *count = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x2E, nullptr, 0, 2, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  *count = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteActiveTariff(Kel_Zephran1Phase_Client_Context* context, uint8_t tariff) {
  // The active tariff is 1-based (1..4), while tariff table entries carry the tariff as 0..3 in
  // two bits.
  if (context == nullptr || tariff < 1 || tariff > 4) return KEL_E_INVALID_ARG;
  return writeCommand(context, 0x0B, &tariff, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadActiveTariff(Kel_Zephran1Phase_Client_Context* context, uint8_t* tariff) {
  if (context == nullptr || tariff == nullptr) return KEL_E_INVALID_ARG;
  *tariff = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x60, nullptr, 0, 2, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  *tariff = d[1];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteHolidaysTable(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                            const Kel_Zephran1Phase_HolidayTable* table) {
  // There are two holiday tables, index 0 or 1; the index follows the 16 pair bytes as byte 16.
  if (context == nullptr || table == nullptr || index > 1) return KEL_E_INVALID_ARG;
  uint8_t data[17];
  for (int i = 0; i < 8; ++i) {
    const uint8_t day = table->Days[i].Day;
    const uint8_t month = table->Days[i].Month;
    // A pair is empty when either half is 0xFF, and then both bytes go out as 0xFF, so a
    // half-filled pair is never sent.
    if (day == kEmpty || month == kEmpty) {
      data[2 * i] = kEmpty;
      data[2 * i + 1] = kEmpty;
    } else if (!toBcd(day, &data[2 * i]) || !toBcd(month, &data[2 * i + 1])) {
      return KEL_E_INVALID_ARG;
    }
  }
  data[16] = index;
  return writeCommand(context, 0x10, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadHolidaysTable(Kel_Zephran1Phase_Client_Context* context, uint8_t index,
                                                           Kel_Zephran1Phase_HolidayTable* table) {
  if (context == nullptr || table == nullptr) return KEL_E_INVALID_ARG;
  // Zeroed before the index check, so a bad index also leaves an all-zero table.
  std::memset(table, 0, sizeof *table);
  if (index > 1) return KEL_E_INVALID_ARG;
  const uint8_t* d = nullptr;
  // The index is the one-byte request; the 17-byte answer has one leading byte before the 16 pair
  // bytes.
  const uint32_t r = readExact(context, 0x30, &index, 1, 17, KEL_E_METER_REFUSED, &d);
  if (r != KEL_OK) return r;
  // Decoded into a local copy that is stored only when every byte decoded; empty halves come back
  // as 0xFF each.
  Kel_Zephran1Phase_HolidayTable t{};
  bool ok = true;
  for (int i = 0; i < 8; ++i) {
    t.Days[i].Day = bcdOrEmpty(d[1 + 2 * i], &ok);
    t.Days[i].Month = bcdOrEmpty(d[2 + 2 * i], &ok);
  }
  if (!ok) return KEL_E_INVALID_ARG;
  *table = t;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTariffsTable(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                           uint8_t dayType, const Kel_Zephran1Phase_TariffTable* table) {
  // month is 0..11 and dayType is 0..7, which gives the 96 tables.
  if (context == nullptr || table == nullptr || month > 11 || dayType > 7) return KEL_E_INVALID_ARG;
  uint8_t data[33];
  for (int i = 0; i < 16; ++i) {
    const auto& e = table->Entries[i];
    // Any 0xFF field makes the whole entry empty on the wire.
    if (e.Tariff == kEmpty || e.Hour == kEmpty || e.Minute == kEmpty) {
      data[2 * i] = kEmpty;
      data[2 * i + 1] = kEmpty;
      continue;
    }
    uint8_t hour = 0, minute = 0;
    if (e.Tariff > 3 || e.Hour > 23 || e.Minute > 59 || !toBcd(e.Hour, &hour) || !toBcd(e.Minute, &minute)) {
      return KEL_E_INVALID_ARG;
    }
    // The tariff sits in bits 6-7 over the BCD hour: tariff 2 at 13:30 gives 2 * 64 + 0x13 = 0x93,
    // then 0x30. A BCD hour is at most 0x23, so it never reaches bit 6.
    data[2 * i] = static_cast<uint8_t>(e.Tariff * 64u + hour);
    data[2 * i + 1] = minute;
  }
  // Selector byte with the month in the high nibble and the day type in the low one; month 11 with
  // day type 7 gives 0xB7. ReadTariffsTable sends the same byte as its request.
  data[32] = static_cast<uint8_t>(month * 16u + dayType);
  return writeCommand(context, 0x11, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTariffsTable(Kel_Zephran1Phase_Client_Context* context, uint8_t month,
                                                          uint8_t dayType, Kel_Zephran1Phase_TariffTable* table) {
  if (context == nullptr || table == nullptr) return KEL_E_INVALID_ARG;
  std::memset(table, 0, sizeof *table);
  if (month > 11 || dayType > 7) return KEL_E_INVALID_ARG;
  const uint8_t request = static_cast<uint8_t>(month * 16u + dayType);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x31, &request, 1, 33, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_TariffTable t{};
  bool ok = true;
  for (int i = 0; i < 16; ++i) {
    const uint8_t first = d[1 + 2 * i];
    auto& e = t.Entries[i];
    // Only a 0xFF first byte marks the tariff and hour empty. The minute is decoded on its own, so
    // a 0xFF minute still comes back as 0xFF even when the first byte is set.
    if (first == kEmpty) {
      e.Tariff = kEmpty;
      e.Hour = kEmpty;
    } else {
      // 0x93 gives tariff 2 and BCD hour 0x13, which decodes to 13. The masked hour can never be
      // 0xFF, so bcdOrEmpty only decodes it here.
      e.Tariff = static_cast<uint8_t>(first >> 6);
      e.Hour = bcdOrEmpty(static_cast<uint8_t>(first & 0x3Fu), &ok);
    }
    e.Minute = bcdOrEmpty(d[2 + 2 * i], &ok);
  }
  if (!ok) return KEL_E_INVALID_ARG;
  *table = t;
  return KEL_OK;
}

}  // extern "C"
