// The SPODES meter's display lists and display parameters: what the display offers and shows,
// the shown list written back, items it cannot show, the phase registers of each variant.
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;

// Everything the display offers, held as attribute 3; clients cannot write it.
const dlms::Obis kAll = obis(0, 0, 21, 0, 1, 255);
// What the display shows: clients write attribute 3 as a whole, and attribute 2 stays empty.
const dlms::Obis kShown = obis(0, 0, 21, 0, 2, 255);

// Builds one display entry: class, logical name, attribute 2 and data index 0.
Value item(uint16_t classId, const dlms::Obis& ln) {
  return Value::structure({Value::longUnsigned(classId), Value::octetString(Bytes(ln.begin(), ln.end())),
                           Value::integer(2), Value::longUnsigned(0)});
}

// A linear search using value equality.
bool contains(const Value& list, const Value& wanted) {
  for (const Value& v : list.items) {
    if (v == wanted) return true;
  }
  return false;
}

using SpodesDisplay = SpodesFixture;

TEST_F(SpodesDisplay, ListsAndParameters) {
  ASSERT_EQ(associate(48), 0);
  Result all = get(7, kAll, 3);
  Result shown = get(7, kShown, 3);
  ASSERT_EQ(all.code, 0);
  EXPECT_GT(all.value.items.size(), 40u);
  ASSERT_EQ(shown.value.items.size(), 12u);
  EXPECT_EQ(shown.value.items[0], item(8, obis(0, 0, 1, 0, 0, 255)));
  // Every shown item must also appear in the offered list.
  for (const Value& v : shown.value.items) EXPECT_TRUE(contains(all.value, v)) << "shown items are offered";
  EXPECT_TRUE(contains(all.value, item(3, obis(1, 0, 31, 7, 0, 255))));
  EXPECT_TRUE(get(7, kShown, 2).value.items.empty());

  // The shown list is written whole; items the display cannot show are refused.
  const Value list = Value::array({item(3, obis(1, 0, 1, 8, 1, 255)), item(3, obis(1, 0, 31, 7, 0, 255)),
                                   item(4, obis(1, 0, 1, 6, 0, 255))});
  EXPECT_EQ(set(7, kShown, 3, list), 0);
  EXPECT_EQ(get(7, kShown, 3).value, list);
  // An item missing from the offered list causes the whole write to be refused.
  EXPECT_EQ(set(7, kShown, 3, Value::array({item(3, obis(1, 0, 5, 8, 0, 255))})), dlms::kOtherReason);
  EXPECT_EQ(set(7, kShown, 3, Value::array({item(3, obis(1, 0, 11, 7, 0, 255))})), dlms::kOtherReason)
      << "a three-phase meter has no single-phase current";
  // 65 entries exceed the shown list's capacity.
  EXPECT_EQ(set(7, kShown, 3, Value::array(std::vector<Value>(65, list.items[0]))), dlms::kOtherReason);
  EXPECT_EQ(set(7, kShown, 3, Value::array({Value::structure({Value::longUnsigned(3)})})), dlms::kTypeUnmatched);
  // Refused writes leave the last accepted list in place.
  EXPECT_EQ(get(7, kShown, 3).value, list);
  EXPECT_EQ(set(7, kShown, 3, Value::array({})), 0);
  EXPECT_EQ(set(7, kAll, 3, list), dlms::kReadWriteDenied);

  // Display parameters: scroll period, the maker's two settings, 0.0.96.4.1.255 of its own type.
  EXPECT_EQ(get(7, kShown, 4).value, Value::doubleLongUnsigned(10));
  // In this variant, attributes 7 and 8 start at 15 and 3 and can be written.
  EXPECT_EQ(get(7, kShown, 7).value, Value::doubleLongUnsigned(15));
  EXPECT_EQ(get(7, kShown, 8).value, Value::doubleLongUnsigned(3));
  EXPECT_EQ(set(7, kShown, 4, Value::doubleLongUnsigned(20)), 0);
  EXPECT_EQ(set(7, kShown, 7, Value::doubleLongUnsigned(1)), 0);
  EXPECT_EQ(set(7, kShown, 8, Value::doubleLongUnsigned(1)), 0);
  EXPECT_EQ(get(7, kShown, 4).value, Value::doubleLongUnsigned(20));
  EXPECT_EQ(get(7, kShown, 7).value, Value::doubleLongUnsigned(1));
  // Its value 2 is an unsigned8, and writes must keep that type.
  EXPECT_EQ(get(1, obis(0, 0, 96, 4, 1, 255), 2).value, Value::unsigned8(2));
  EXPECT_EQ(set(1, obis(0, 0, 96, 4, 1, 255), 2, Value::unsigned8(5)), 0);
  EXPECT_EQ(set(1, obis(0, 0, 96, 4, 1, 255), 2, Value::longUnsigned(5)), dlms::kTypeUnmatched);
  ASSERT_EQ(associate(32), 0);
  EXPECT_EQ(set(7, kShown, 3, list), dlms::kReadWriteDenied);
}

TEST_F(SpodesDisplay, SinglePhaseVariantOfAnotherMaker) {
  dlms::SpodesOptions options;
  options.threePhase = false;
  options.makersMeter = false;
  // Rebuilds the meter with these options before associating.
  build(options);
  ASSERT_EQ(associate(48), 0);
  // This is the reverse of the three-phase case: 1.0.11.7.0 is accepted and 1.0.31.7.0 refused.
  EXPECT_EQ(set(7, kShown, 3, Value::array({item(3, obis(1, 0, 11, 7, 0, 255))})), 0);
  EXPECT_EQ(set(7, kShown, 3, Value::array({item(3, obis(1, 0, 31, 7, 0, 255))})), dlms::kOtherReason);
  // No display settings in attributes 7 and 8: one row in use of one, read-only.
  EXPECT_EQ(get(7, kShown, 7).value, Value::doubleLongUnsigned(1));
  EXPECT_EQ(get(7, kShown, 8).value, Value::doubleLongUnsigned(1));
  EXPECT_EQ(set(7, kShown, 7, Value::doubleLongUnsigned(5)), dlms::kReadWriteDenied);
}

}  // namespace
}  // namespace kel::sim::test
