// Display lists and periods against the simulated meter, and the conversion between meter display items
// and shared display items.
#include <string>
#include <vector>

#include "kelmora/three_phase_display.h"
#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

// Tests the three-phase client's display item lists and display periods against a simulated meter,
// and the mapping between meter display item numbers and shared (value type, tariff) pairs. Lists
// are built with listOf, written or read through the client, and checked against the raw
// mainDisplay, auxDisplay and displayPeriods bytes of the simulated meter state. The shared-list
// tests convert in both directions through the Utils functions. The DisplayScripted fixture swaps
// the simulated meter for a scripted one whose fixed answer is returned to every request, so
// malformed replies can be checked.
std::vector<uint32_t> items(const Kel_Zephran3Phase_LcdValueTypes& list) {
  return std::vector<uint32_t>(list.ValueTypes, list.ValueTypes + list.ValueTypesCount);
}

// Each item is added with AddLcdValueType and each add is expected to return KEL_OK; a failed add
// is reported as a test failure, but the partial list is still returned.
Kel_Zephran3Phase_LcdValueTypes listOf(std::initializer_list<uint32_t> values) {
  Kel_Zephran3Phase_LcdValueTypes list{};
  for (uint32_t v : values) EXPECT_EQ(Kel_Zephran3Phase_Utils_AddLcdValueType(&list, v), KEL_OK);
  return list;
}

using Display = SimMeter;

// The main lists fill 8 bytes and the auxiliary list fills 16 bytes of meter state. Only the first
// 5 auxiliary bytes carry set items here, so bytes 5 to 15 must stay zero.
TEST_F(Display, ListsRoundTripThroughTheMeter) {
  Kel_Zephran3Phase_LcdValueParams lists{};
  lists.MainA = listOf({1, 3, 6, 7, 12, 45, 50});
  lists.MainB = listOf({2, 11, 46});
  lists.Auxiliary = listOf({13, 25, 36, 37, 38, 39, 40, 41, 42, 43, 44});
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLcdValueParams(&client, &lists), KEL_OK);
  const uint8_t main[8] = {0x25, 0x00, 0x21, 0x21, 0x02, 0x00, 0x10, 0x02};
  EXPECT_EQ(0, std::memcmp(state().mainDisplay, main, 8));
  const uint8_t aux[5] = {0x01, 0x10, 0x80, 0x7F, 0x01};
  EXPECT_EQ(0, std::memcmp(state().auxDisplay, aux, 5));
  for (int i = 5; i < 16; ++i) EXPECT_EQ(state().auxDisplay[i], 0) << i;

  Kel_Zephran3Phase_LcdValueParams read;
  // Filling the target with 0xEE means any field the read leaves unset shows up as a mismatch
  // rather than passing on a zeroed struct.
  std::memset(&read, 0xEE, sizeof(read));
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLcdValueParams(&client, &read), KEL_OK);
  EXPECT_EQ(items(read.MainA), items(lists.MainA));
  EXPECT_EQ(items(read.MainB), items(lists.MainB));
  // The auxiliary byte 3 lists 41, 40, 39 in bit order.
  EXPECT_EQ(items(read.Auxiliary), (std::vector<uint32_t>{13, 25, 36, 37, 38, 41, 40, 39, 42, 43, 44}));
}

// Item 6 has no shared value type (see EveryMeterItemMapsBackToItself), so converting list A {1,
// 6} gives a single shared record: type 1, tariff 0.
TEST_F(Display, MainMask0x21ReadsAsItems1And6AndOnlyATotalIsShared) {
  const uint8_t main[8] = {0x21, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(state().mainDisplay, main, 8);
  std::memset(state().auxDisplay, 0, 16);
  Kel_Zephran3Phase_LcdValueParams lists{};
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLcdValueParams(&client, &lists), KEL_OK);
  EXPECT_EQ(items(lists.MainA), (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(lists.MainB.ValueTypesCount, 0);
  EXPECT_EQ(lists.Auxiliary.ValueTypesCount, 0);
  Kel_EnergyShared_LcdValueList shared{};
  ASSERT_EQ(Kel_Zephran3Phase_Utils_AddLcdParams(&lists.MainA, &shared), KEL_OK);
  ASSERT_EQ(shared.ValuesCount, 1);
  EXPECT_EQ(shared.Values[0].ValueType, 1u);
  EXPECT_EQ(shared.Values[0].TariffRate, 0);
}

// Shared values go to list A or the auxiliary list by item number. List B is not taken from the
// input and is always filled with the fixed ten items checked below. A repeated shared value adds
// no second item.
TEST_F(Display, SharedListBecomesListsAOrAuxiliaryWithTheFixedListB) {
  Kel_EnergyShared_LcdValueList shared{};
  Kel_EnergyShared_AddLcdValue(1, 2, &shared);    // A+ tariff 2: item 3
  Kel_EnergyShared_AddLcdValue(167, 0, &shared);  // voltage phase 1: item 25
  Kel_EnergyShared_AddLcdValue(1, 2, &shared);    // a repeat changes nothing
  // Left uninitialised on purpose: AddLcdValueTypes must set all three lists and their counts
  // itself.
  Kel_Zephran3Phase_LcdValueParams lists;
  ASSERT_EQ(Kel_Zephran3Phase_Utils_AddLcdValueTypes(&shared, &lists), KEL_OK);
  EXPECT_EQ(items(lists.MainA), (std::vector<uint32_t>{3}));
  EXPECT_EQ(items(lists.Auxiliary), (std::vector<uint32_t>{25}));
  EXPECT_EQ(items(lists.MainB), (std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLcdValueParams(&client, &lists), KEL_OK);
  // List A holding only item 3 gives byte 0 the value 0x04, the same byte position that held 0x21
  // for items 1 and 6 in the previous test.
  EXPECT_EQ(state().mainDisplay[0], 0x04);
  EXPECT_EQ(state().mainDisplay[4], 0x1F);
  EXPECT_EQ(state().mainDisplay[6], 0x1F);
  EXPECT_EQ(state().auxDisplay[1], 0x10);

  Kel_EnergyShared_LcdValueList unknown{};
  Kel_EnergyShared_AddLcdValue(2, 0, &unknown);  // A- has no display item
  // Fails with KEL_E_INVALID_ARG because no display item exists for this value.
  EXPECT_EQ(Kel_Zephran3Phase_Utils_AddLcdValueTypes(&unknown, &lists), KEL_E_INVALID_ARG);
}

// Item 13 is refused in list A, item 12 is refused in the auxiliary list, and a count of 33 is
// over the 32-entry capacity. The zero request count shows each of these is rejected before
// anything is sent.
TEST_F(Display, ListsAMeterCannotShowAreRefusedBeforeAnyRequest) {
  Kel_Zephran3Phase_LcdValueParams lists{};
  lists.MainA = listOf({13});
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteLcdValueParams(&client, &lists), KEL_E_INVALID_ARG);
  lists = {};
  lists.Auxiliary = listOf({12});
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteLcdValueParams(&client, &lists), KEL_E_INVALID_ARG);
  lists = {};
  lists.MainB.ValueTypesCount = 33;
  EXPECT_EQ(Kel_Zephran3Phase_Client_WriteLcdValueParams(&client, &lists), KEL_E_INVALID_ARG);
  EXPECT_EQ(meter->totalRequests(), 0u);
}

// Byte 0 holds both flags and the first period: 0xC5 reads as FlagA 1, FlagB 1 and first period 5.
// The next three bytes are the periods, as stored.
TEST_F(Display, PeriodsRoundTrip) {
  const uint8_t stored[4] = {0xC5, 10, 20, 30};
  std::memcpy(state().displayPeriods, stored, 4);
  Kel_Zephran3Phase_LcdPeriodParams p;
  std::memset(&p, 0xEE, sizeof(p));
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLcdPeriodParams(&client, &p), KEL_OK);
  EXPECT_EQ(p.FlagA, 1u);
  EXPECT_EQ(p.FlagB, 1u);
  EXPECT_EQ(p.FirstPeriod, 5);
  EXPECT_EQ(p.Periods[0], 10);
  EXPECT_EQ(p.Periods[1], 20);
  EXPECT_EQ(p.Periods[2], 30);

  // Writing FirstPeriod 0x7F with FlagA 1 and FlagB 0 stores 0x40 | 0x3F = 0x7F. Reading it back
  // gives 0x3F, so the high bit of the period is lost.
  const Kel_Zephran3Phase_LcdPeriodParams written = {1, 0, 0x7F, {7, 8, 9}};  // first period cut to 6 bits
  ASSERT_EQ(Kel_Zephran3Phase_Client_WriteLcdPeriodParams(&client, &written), KEL_OK);
  const uint8_t expected[4] = {0x7F, 7, 8, 9};
  EXPECT_EQ(0, std::memcmp(state().displayPeriods, expected, 4));
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadLcdPeriodParams(&client, &p), KEL_OK);
  EXPECT_EQ(p.FlagA, 1u);
  EXPECT_EQ(p.FlagB, 0u);
  EXPECT_EQ(p.FirstPeriod, 0x3F);
}

// Items 1 to 50 all convert without error. Items 6, 12 and 45 to 50 give value type 0, which is 8
// items, so 42 have a shared form. Each of these must convert back to the same item. isMain starts
// at 7 so the check fails if the call does not set it; items 1 to 11 are main items.
TEST(DisplayItems, EveryMeterItemMapsBackToItself) {
  uint32_t shared = 0;
  for (uint32_t item = 1; item <= 50; ++item) {
    Kel_EnergyShared_LcdValue v;
    ASSERT_EQ(Kel_Zephran3Phase_Utils_GetLcdValueParams(item, &v), KEL_OK);
    const bool none = item == 6 || item == 12 || item >= 45;
    EXPECT_EQ(v.ValueType == 0, none) << item;
    if (none) continue;
    ++shared;
    uint32_t isMain = 7;
    EXPECT_EQ(Kel_Zephran3Phase_Utils_GetLcdValueType(&v, &isMain), item);
    EXPECT_EQ(isMain, item <= 11 ? 1u : 0u) << item;
  }
  EXPECT_EQ(shared, 42u);
  // Spot values pin the item-to-type table. Only item 5 carries a tariff (4); the other checked
  // items have tariff 0.
  const struct {
    uint32_t item, type;
    uint8_t tariff;
  } spot[] = {{5, 1, 4}, {7, 25, 0}, {13, 79, 0}, {28, 186, 0}, {29, 188, 0}, {30, 187, 0},
              {39, 200, 0}, {41, 198, 0}, {42, 216, 0}, {43, 215, 0}, {44, 179, 0}};
  for (const auto& s : spot) {
    Kel_EnergyShared_LcdValue v;
    Kel_Zephran3Phase_Utils_GetLcdValueParams(s.item, &v);
    EXPECT_EQ(v.ValueType, s.type) << s.item;
    EXPECT_EQ(v.TariffRate, s.tariff) << s.item;
  }
  const Kel_EnergyShared_LcdValue aMinus = {2, 0};
  // A value with no display item returns item 0, and a null isMain pointer is accepted.
  EXPECT_EQ(Kel_Zephran3Phase_Utils_GetLcdValueType(&aMinus, nullptr), 0u);
  Kel_Zephran3Phase_LcdValueTypes full = {};
  // Capacity is 32 entries even when they repeat the same item. The 33rd add is refused with
  // KEL_E_TOO_BIG and leaves the count at 32.
  for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(Kel_Zephran3Phase_Utils_AddLcdValueType(&full, 1), KEL_OK);
  EXPECT_EQ(Kel_Zephran3Phase_Utils_AddLcdValueType(&full, 1), KEL_E_TOO_BIG);
  EXPECT_EQ(full.ValueTypesCount, 32);
  Kel_EnergyShared_LcdValueList sharedFull{};
  // A shared list whose count is already 100 cannot take more records, so the conversion reports
  // KEL_E_TOO_BIG.
  sharedFull.ValuesCount = 100;
  EXPECT_EQ(Kel_Zephran3Phase_Utils_AddLcdParams(&full, &sharedFull), KEL_E_TOO_BIG);
}

TEST(DisplayItems, TextFormsForLogs) {
  Kel_Zephran3Phase_LcdValueParams lists{};
  lists.MainA = listOf({1, 6});
  lists.Auxiliary = listOf({25});
  char text[64];
  ASSERT_EQ(Kel_Zephran3Phase_Utils_LcdValueParamsToStr(&lists, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "A=[1,6] B=[] Aux=[25]");
  // With 8 bytes only the first part, "A=[1,6]" (7 characters plus the terminator), fits. The
  // output stays terminated and the call reports KEL_E_TOO_BIG.
  char small[8];
  EXPECT_EQ(Kel_Zephran3Phase_Utils_LcdValueParamsToStr(&lists, small, sizeof(small)), KEL_E_TOO_BIG);
  EXPECT_STREQ(small, "A=[1,6]");
  ASSERT_EQ(Kel_Zephran3Phase_Utils_LcdValueTypesToStr(&lists.MainA, text, sizeof(text)), KEL_OK);
  EXPECT_STREQ(text, "1,6");
  // A zero-length buffer is refused as an invalid argument rather than as too small.
  EXPECT_EQ(Kel_Zephran3Phase_Utils_LcdValueTypesToStr(&lists.MainA, text, 0), KEL_E_INVALID_ARG);
}

// Attaches a ScriptedMeter in place of the simulator, so every request receives the bytes set in
// scripted.answer.
class DisplayScripted : public ClientOnDevice {
 protected:
  void SetUp() override { attach(scripted); }
  ScriptedMeter scripted;
};

// A 9-byte answer to the main-list read and a 1-byte answer (0x01) to the auxiliary and period
// reads are all reported as KEL_E_METER_REFUSED.
TEST_F(DisplayScripted, AnswersOfTheWrongLengthAreRefused) {
  scripted.answer = std::vector<uint8_t>(9, 0);  // longer than the 8-byte main lists
  Kel_Zephran3Phase_LcdValueParams lists{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLcdValueParams(&client, &lists), KEL_E_METER_REFUSED);
  scripted.answer = {0x01};  // a refusal
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLcdValueParams_Auxiliary(&client, &lists), KEL_E_METER_REFUSED);
  Kel_Zephran3Phase_LcdPeriodParams p{};
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadLcdPeriodParams(&client, &p), KEL_E_METER_REFUSED);
}

}  // namespace
}  // namespace kel::test
