// SPODES display configuration against the simulated meter: both item lists read through the register
// catalogue, the shown list written (phase registers by the meter's kind, items without an object dropped,
// lists too long refused before the write), and the display parameters of the maker's meter and of
// another maker's.
#include <vector>

#include "kelmora/spodes_display.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;
using simdlms::Value;

// Fixture for the display lists: 0.0.21.0.1.255 holds every item the meter can show and
// 0.0.21.0.2.255 the items it shows now.
class Display : public SpodesSim {
 protected:
  void SetUp() override { start(); }
  // The simulator's list (capture objects, attribute 3) as display items through the catalogue.
  Kel_EnergyShared_LcdValueList itemsOf(const simdlms::Obis& ln) {
    Kel_EnergyShared_LcdValueList out{};
    for (const Value& item : state(ln, 3).items) {
      Kel_Dlms_CosemObject o{};
      o.ClassId = static_cast<uint16_t>(item.items.at(0).u);
      // Item 1 of each capture object is its six-byte logical name; item 0 is its class id.
      for (int i = 0; i < 6; ++i) o.LogicalName[i] = item.items.at(1).bytes.at(i);
      uint32_t type = 0;
      uint8_t tariff = 0;
      if (Kel_Spodes_Utils_GetValueType(&o, &type, &tariff) != 0) {
        out.Values[out.ValuesCount++] = {type, tariff};
      }
    }
    return out;
  }
  // Lists must match in count and, in order, in both value type and tariff.
  static void expectSame(const Kel_EnergyShared_LcdValueList& a, const Kel_EnergyShared_LcdValueList& b) {
    ASSERT_EQ(a.ValuesCount, b.ValuesCount);
    for (int i = 0; i < a.ValuesCount; ++i) {
      EXPECT_EQ(a.Values[i].ValueType, b.Values[i].ValueType) << i;
      EXPECT_EQ(a.Values[i].TariffRate, b.Values[i].TariffRate) << i;
    }
  }
  // Logical names of the shown list's capture objects (with attribute 2 checked).
  std::vector<simdlms::Obis> shownObjects() {
    std::vector<simdlms::Obis> out;
    for (const Value& item : state(obis(0, 0, 21, 0, 2, 255), 3).items) {
      EXPECT_EQ(item.items.at(2).i, 2);
      simdlms::Obis ln{};
      for (int i = 0; i < 6; ++i) ln[i] = item.items.at(1).bytes.at(i);
      out.push_back(ln);
    }
    return out;
  }
};

TEST_F(Display, BothListsReadThroughTheCatalogue) {
  Kel_EnergyShared_LcdValueList all{}, shown{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdAllValues(&client, &all), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdActiveValues(&client, &shown), KEL_OK);
  expectSame(all, itemsOf(obis(0, 0, 21, 0, 1, 255)));
  expectSame(shown, itemsOf(obis(0, 0, 21, 0, 2, 255)));
  EXPECT_GT(all.ValuesCount, 40);
  // The shown list starts with the clock, which the catalogue does not know, so the first item
  // returned has value type 1.
  EXPECT_EQ(shown.Values[0].ValueType, 1u) << "the clock has no value type and is left out";

  // With the full list refused the read still succeeds, but it resets the count.
  server->state().find(7, obis(0, 0, 21, 0, 1, 255))->attribute(3).refuseGet = 3;
  // Set to a non-zero count so the test sees the read reset it to 0.
  all.ValuesCount = 9;
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdAllValues(&client, &all), KEL_OK);
  EXPECT_EQ(all.ValuesCount, 0);
}

TEST_F(Display, ShownListWrittenAsTheMetersRegisters) {
  Kel_EnergyShared_LcdValueList list{};
  list.Values[list.ValuesCount++] = {163, 0};  // current of phase 1
  list.Values[list.ValuesCount++] = {80, 0};   // export half of a power register: no object, dropped
  list.Values[list.ValuesCount++] = {1, 2};    // A+ tariff 2
  list.Values[list.ValuesCount++] = {179, 0};  // temperature
  ASSERT_EQ(Kel_Spodes_Client_WriteLcdActiveValues(&client, &list), KEL_OK);
  // Of the four items written, the one without an object is dropped and the other three keep their
  // order.
  EXPECT_EQ(shownObjects(), (std::vector<simdlms::Obis>{obis(1, 0, 31, 7, 0, 255), obis(1, 0, 1, 8, 2, 255),
                                                        obis(0, 0, 96, 9, 0, 255)}));
  Kel_EnergyShared_LcdValueList back{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdActiveValues(&client, &back), KEL_OK);
  ASSERT_EQ(back.ValuesCount, 3);
  EXPECT_EQ(back.Values[0].ValueType, 163u);
  EXPECT_EQ(back.Values[1].TariffRate, 2);

  simdlms::SpodesOptions o = shortHistory();
  o.threePhase = false;
  start(o);
  // The same list written to a single-phase meter maps value type 163 to that meter's own current
  // register.
  ASSERT_EQ(Kel_Spodes_Client_WriteLcdActiveValues(&client, &list), KEL_OK);
  EXPECT_EQ(shownObjects().at(0), obis(1, 0, 11, 7, 0, 255)) << "a single-phase meter's current";
}

TEST_F(Display, ListsTooLongAreRefusedBeforeTheWrite) {
  Kel_EnergyShared_LcdValueList list{};
  // A count of 101 is refused as an invalid argument without looking at the items.
  list.ValuesCount = 101;
  EXPECT_EQ(Kel_Spodes_Client_WriteLcdActiveValues(&client, &list), KEL_E_INVALID_ARG);
  list = Kel_EnergyShared_LcdValueList{};
  // Eight value types times five tariffs (0 to 4) give 40 items, and the eleven types added next
  // bring the total to 51.
  for (uint8_t c : {1, 2, 25, 26, 105, 106, 107, 108}) {
    for (uint8_t t = 0; t <= 4; ++t) list.Values[list.ValuesCount++] = {c, t};
  }
  for (uint32_t type : {79u, 85u, 91u, 97u, 103u, 109u, 115u, 121u, 127u, 133u, 139u}) {
    list.Values[list.ValuesCount++] = {type, 0};
  }
  ASSERT_EQ(list.ValuesCount, 51);
  // The 51 items pass the count check but are refused as too big, and no request tagged 0xC1
  // reaches class 7.
  EXPECT_EQ(Kel_Spodes_Client_WriteLcdActiveValues(&client, &list), KEL_E_TOO_BIG);
  EXPECT_EQ(requestsOn(*server, 0xC1, 7), 0u);
}

TEST_F(Display, ParametersOfTheMakersMeter) {
  Kel_Spodes_LcdParams p{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdParams(&client, &p), KEL_OK);
  ASSERT_EQ(p.Count, 4);
  // The meter's four parameters, as type and value pairs in the order the read returns them.
  const Kel_Spodes_LcdParam expected[] = {{4, 10}, {1, 15}, {3, 3}, {2, 2}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.Params[i].Type, expected[i].Type) << i;
    EXPECT_EQ(p.Params[i].Value, expected[i].Value) << i;
  }
  Kel_Spodes_LcdParams w{};
  w.Params[0] = {4, 20};
  w.Params[1] = {1, 7};
  w.Params[2] = {2, 1};
  w.Count = 3;
  // Type 4 goes to attribute 4 and type 1 to attribute 7 of the shown list, and type 2 goes to
  // 0.0.96.4.1.255, each checked below.
  ASSERT_EQ(Kel_Spodes_Client_WriteLcdParams(&client, &w), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 21, 0, 2, 255), 4).u, 20u);
  EXPECT_EQ(state(obis(0, 0, 21, 0, 2, 255), 7).u, 7u);
  EXPECT_EQ(state(obis(0, 0, 96, 4, 1, 255), 2).tag, simdlms::kUnsigned) << "the type the meter holds";
  EXPECT_EQ(state(obis(0, 0, 96, 4, 1, 255), 2).u, 1u);
  w.Params[0] = {2, 300};
  w.Count = 1;
  // 300 does not fit the unsigned type that the meter holds for type 2, so the write is refused.
  EXPECT_EQ(Kel_Spodes_Client_WriteLcdParams(&client, &w), KEL_E_INVALID_ARG) << "300 does not fit an unsigned";
  w.Count = 5;
  // A count of 5 is refused as an invalid argument.
  EXPECT_EQ(Kel_Spodes_Client_WriteLcdParams(&client, &w), KEL_E_INVALID_ARG);
}

TEST_F(Display, ParametersOfAnotherMakersMeter) {
  simdlms::SpodesOptions o = shortHistory();
  o.makersMeter = false;
  start(o);
  Kel_Spodes_LcdParams p{};
  ASSERT_EQ(Kel_Spodes_Client_ReadLcdParams(&client, &p), KEL_OK);
  // This meter offers only two parameters, and the value for type 1 (10) sits in the shown list's
  // attribute 4.
  ASSERT_EQ(p.Count, 2);
  EXPECT_EQ(p.Params[0].Type, 1u);
  EXPECT_EQ(p.Params[0].Value, 10u);
  EXPECT_EQ(p.Params[1].Type, 2u);
  Kel_Spodes_LcdParams w{};
  w.Params[0] = {1, 30};
  w.Params[1] = {4, 5};
  w.Count = 2;
  // Because type 4 is not offered, the whole write is refused before anything is written,
  // including the offered type 1.
  EXPECT_EQ(Kel_Spodes_Client_WriteLcdParams(&client, &w), KEL_E_NOT_OFFERED);
  EXPECT_EQ(state(obis(0, 0, 21, 0, 2, 255), 4).u, 10u) << "nothing written";
  w.Count = 1;
  // Writing only the offered type succeeds and lands in attribute 4.
  ASSERT_EQ(Kel_Spodes_Client_WriteLcdParams(&client, &w), KEL_OK);
  EXPECT_EQ(state(obis(0, 0, 21, 0, 2, 255), 4).u, 30u);
}

}  // namespace
}  // namespace kel::test::spodes
