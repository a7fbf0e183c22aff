// Instant values of the three-phase client against the simulated meter, and the field decoders on
// hand-made answers where the field forms matter bit by bit.
#include <cmath>

#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using Instant = SimMeter;

// Raw meter values and the scaled values the reads should give: powers, voltages, angles and
// distortion divide by 100 (1000000 → 10000.0, 22050 → 220.50, 12000 → 120.00, 150 → 1.50),
// current and power factor by 1000 (5123 → 5.123, 950 → 0.950), frequency 5001 → 50.01, and
// temperature -10 stays -10.0.
void setLine(sim3::InstantValues& v) {
  const int32_t active[4] = {1000000, 300000, -250000, 450000};
  const int32_t reactive[4] = {-200000, 100000, -50000, 70000};
  const int32_t apparent[4] = {1100000, 330000, 260000, 460000};
  for (int i = 0; i < 4; ++i) {
    v.activePower[i] = active[i];
    v.reactivePower[i] = reactive[i];
    v.apparentPower[i] = apparent[i];
    v.powerFactor[i] = (i % 2 == 0) ? 950 : -870;
  }
  const int32_t voltages[3] = {22050, 22110, -22000};
  for (int i = 0; i < 3; ++i) {
    v.voltage[i] = voltages[i];
    v.lineVoltage[i] = 38000 + i;
    v.current[i] = 5123 + i;
    v.angle[i] = 12000 + i * 100;
    v.distortion[i] = 150 + i;
  }
  v.currentAux = 4321;
  v.frequency = 5001;
  v.temperature = -10;
}

TEST_F(Instant, QualityReadEqualsTheMetersValues) {
  setLine(state().instant);
  Kel_EnergyShared_Value v[69];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, v, 69, &count), KEL_OK);
  EXPECT_EQ(count, 38);
  EXPECT_GE(state().dataFixCount, 1u) << "values frozen first";
  EXPECT_DOUBLE_EQ(valueOf(v, count, 79), 10000.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 80), 0.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 91), 0.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 92), 2500.0) << "export of phase 2";
  EXPECT_DOUBLE_EQ(valueOf(v, count, 104), 2000.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 103), 0.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 109), 1000.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 127), 11000.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 145), 4600.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 167), 220.50);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 169), -220.00);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 163), 5.123);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 171), 0.950);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 172), -0.870);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 178), 50.01);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 186), 120.00);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 188), 121.00);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 187), 122.00);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 198), 1.50);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 179), -10.0);
}

// Each missing field drops its record (38 − 3 = 35) rather than giving a zero; the test's lookup
// then yields NaN for those types.
TEST_F(Instant, MissingValuesGiveNoRecord) {
  setLine(state().instant);
  state().instant.current[1] = sim3::kMissing;
  state().instant.voltage[0] = sim3::kMissing;
  state().instant.temperature = sim3::kMissing;
  Kel_EnergyShared_Value v[69];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, v, 69, &count), KEL_OK);
  EXPECT_EQ(count, 35);
  EXPECT_TRUE(std::isnan(valueOf(v, count, 164)));
  EXPECT_TRUE(std::isnan(valueOf(v, count, 167)));
  EXPECT_TRUE(std::isnan(valueOf(v, count, 179)));
}

// A meter without temperature or distortion still lets the read succeed with four records fewer
// (one temperature, three distortion), and the two flags it sets keep the next read from sending
// the group requests with sub-bytes 0x71 and 0x61.
TEST_F(Instant, RefusedTemperatureAndDistortionAreNotAskedAgain) {
  setLine(state().instant);
  state().hasTemperature = false;
  state().hasDistortion = false;
  Kel_EnergyShared_Value v[69];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, v, 69, &count), KEL_OK);
  EXPECT_EQ(count, 34);
  EXPECT_EQ(client.Application.TemperatureUnsupported, 1u);
  EXPECT_EQ(client.Application.DistortionUnsupported, 1u);
  meter->clearRequests();
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, v, 69, &count), KEL_OK);
  for (const auto& r : meter->requests()) {
    if (r[1] == 0x08 && r[2] == 0x16) EXPECT_TRUE(r[3] != 0x71 && r[3] != 0x61) << "group asked again";
  }
}

// The group gives three distortion values and the temperature: type 200 is the third distortion,
// 152 → 1.52.
TEST_F(Instant, DistortionAndTemperatureOnly) {
  setLine(state().instant);
  Kel_EnergyShared_Value v[8];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParamDistortTemp(&client.Application, v, 8, &count), KEL_OK);
  ASSERT_EQ(count, 4);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 200), 1.52);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 179), -10.0);
}

// Room for 37 of the 38 records: the read stops with KEL_E_TOO_BIG after filling all 37, and the
// shortfall must not set the temperature-unsupported flag.
TEST_F(Instant, SmallOutputArrayIsNotTakenForAMissingFeature) {
  setLine(state().instant);
  Kel_EnergyShared_Value v[38];
  uint16_t count = 0;
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadQuality(&client, v, 37, &count), KEL_E_TOO_BIG);
  EXPECT_EQ(count, 37);
  EXPECT_EQ(client.Application.TemperatureUnsupported, 0u);
}

TEST_F(Instant, SingleValuesCarryTheRequestedType) {
  setLine(state().instant);
  struct Case {
    uint32_t type;
    double value;
  };
  // Each pair is (type, value) traced from setLine: 133 is apparent[1] 330000 → 3300.0, 165 is
  // current[2] 5125 → 5.125, 177 is lineVoltage[2] 38002 → 380.02 and 199 is distortion[1] 151 →
  // 1.51.
  const Case cases[] = {{79, 10000.0}, {80, 0.0},    {92, 2500.0},  {91, 0.0},     {104, 2000.0}, {109, 1000.0},
                        {133, 3300.0}, {163, 5.123}, {165, 5.125}, {167, 220.5},   {169, -220.0}, {172, -0.87},
                        {175, 380.0},  {177, 380.02}, {178, 50.01}, {179, -10.0},  {186, 120.0},  {187, 122.0},
                        {188, 121.0},  {199, 1.51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Kel_EnergyShared_Value v[2];
    uint16_t count = 0;
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadInstantParam(&client, c.type, v, 2, &count), KEL_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(v[0].ValueType, c.type);
    EXPECT_NEAR(v[0].Value, c.value, 1e-9);
  }
  Kel_EnergyShared_Value v[2];
  uint16_t count = 0;
  // Types 201 and 170 are refused as arguments instead of returning zero records.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadInstantParam(&client, 201, v, 2, &count), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadInstantParam(&client, 170, v, 2, &count), KEL_E_INVALID_ARG);
}

TEST_F(Instant, AuxiliaryCurrentOnlyWithoutDisplayGroupB) {
  setLine(state().instant);
  // With bit 4 of the variant byte clear, type 195 is answered with success and no record. The
  // context is created again after setting the bit, before the auxiliary current 4321 → 4.321 is
  // read.
  state().variant[1] = 0x00;  // bit 4 clear: display group B, no auxiliary current
  Kel_EnergyShared_Value v[2];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadInstantParam(&client, 195, v, 2, &count), KEL_OK);
  EXPECT_EQ(count, 0);
  state().variant[1] = 0x10;
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                   kLevel2Password, 100, 50, 500, 9600, 0, 8, 1, 0),
            KEL_OK);
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadInstantParam(&client, 195, v, 2, &count), KEL_OK);
  ASSERT_EQ(count, 1);
  EXPECT_DOUBLE_EQ(v[0].Value, 4.321);
}

TEST_F(Instant, FixedCopyUsesWidePowerFields) {
  setLine(state().fixedInstant);
  // 100000000 is more than the 22-bit magnitude 0x3FFFFF (4194303) of a 3-byte field can hold, so
  // 1000000.0 can only come from the 4-byte form.
  state().fixedInstant.activePower[0] = 100000000;  // needs the 4-byte field
  Kel_EnergyShared_Value v[69];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadFixedParam(&client, v, 69, &count), KEL_OK);
  EXPECT_EQ(count, 38);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 79), 1000000.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 92), 2500.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 167), 220.5);
}

// Field forms on hand-made answers: a scripted meter answers the group read with these bytes.
class InstantFields : public ClientOnDevice {
 protected:
  // The scripted meter answers every group read with whatever the test last put in answer.
  void SetUp() override { attach(meter); }
  ScriptedMeter meter;
};

TEST_F(InstantFields, DirectionBitsAndSignedFields) {
  Kel_EnergyShared_Value v[8];
  uint16_t count = 0;
  // Four 3-byte fields: a flag byte with bits 7 and 6 and the top magnitude bits, then a 16-bit
  // low part stored low byte first, so 0x10 0x27 is 10000 → 100.0. The third field, 0x3F 0xFF
  // 0xFF, is the missing marker and gives no records, which leaves six.
  meter.answer = {0x80, 0x10, 0x27, 0x00, 0x10, 0x27, 0x3F, 0xFF, 0xFF, 0x40, 0x10, 0x27};
  ASSERT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, 0, v, 8, &count), KEL_OK);
  ASSERT_EQ(count, 6) << "the missing phase 2 field gives no records";
  EXPECT_EQ(v[0].ValueType, 80u);
  EXPECT_DOUBLE_EQ(v[0].Value, 100.0);
  EXPECT_EQ(v[1].ValueType, 79u);
  EXPECT_DOUBLE_EQ(v[1].Value, 0.0);
  EXPECT_DOUBLE_EQ(v[3].Value, 100.0) << "import of phase 1";
  EXPECT_DOUBLE_EQ(v[5].Value, 100.0) << "bit 6 plays no part for active power";

  count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, 1, v, 8, &count), KEL_OK);
  EXPECT_DOUBLE_EQ(v[4].Value, 100.0) << "reactive: bit 6 is export";
  EXPECT_EQ(v[4].ValueType, 122u);
  EXPECT_DOUBLE_EQ(v[0].Value, 0.0) << "reactive: bit 7 plays no part";

  // Voltages are three 3-byte fields with bit 7 as sign: 22050 → 220.50, then -220.50, and 0x7F
  // 0xFF 0xFF, which is missing, gives no record.
  meter.answer = {0x00, 0x22, 0x56, 0x80, 0x22, 0x56, 0x7F, 0xFF, 0xFF};
  count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, 3, v, 8, &count), KEL_OK);
  ASSERT_EQ(count, 2);
  EXPECT_DOUBLE_EQ(v[0].Value, 220.50);
  EXPECT_DOUBLE_EQ(v[1].Value, -220.50);

  // Group 9 is one 16-bit signed value with its high byte first: 0xFFF6 → -10. Group 10 lies
  // beyond the ten groups and is refused with KEL_E_TOO_BIG.
  meter.answer = {0xFF, 0xF6};
  count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, 9, v, 8, &count), KEL_OK);
  EXPECT_DOUBLE_EQ(v[0].Value, -10.0);
  EXPECT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, 10, v, 8, &count),
            KEL_E_TOO_BIG);
}

TEST_F(InstantFields, WrongLengthsAreRefusedForEveryGroup) {
  // Expected answer bytes per group 0..9, equal to the number of fields times the field width;
  // each is tried one byte short and one byte long.
  const uint32_t lengths[10] = {12, 12, 12, 9, 9, 12, 3, 9, 6, 2};
  for (uint8_t group = 0; group < 10; ++group) {
    for (int delta : {-1, +1}) {
      SCOPED_TRACE(testing::Message() << "group " << int(group) << " delta " << delta);
      meter.answer.assign(lengths[group] + delta, 0x11);
      Kel_EnergyShared_Value v[8];
      uint16_t count = 0;
      // A longer answer is read and refused; a shorter one is never accepted as the answer frame, so the
      // request fails like a lost answer after its three sends.
      EXPECT_EQ(Kel_Zephran3Phase_Application_Quality_ReadParametersGroup(&client.Application, group, v, 8, &count),
                delta > 0 ? KEL_E_BAD_ANSWER
                : lengths[group] == 2 ? KEL_E_METER_REFUSED  // one byte 0x11: a refusal status
                                      : KEL_E_LINK_FAILED);
      EXPECT_EQ(count, 0);
    }
  }
}

// Built answer layout: 8 leading bytes, five 16-byte groups, twelve 4-byte power fields, nine and
// then four 3-byte fields and a 3-byte frequency, 178 bytes in all, which should decode into 49
// records.
TEST(ZephranFastRead, CombinedAnswerDecodesEveryField) {
  std::vector<uint8_t> a(8, 0);
  for (int g = 0; g < 5; ++g) {
    // Each group carries its number g+1 in byte 2, 0xFF in bytes 4..7, and 7 and 8 in bytes 10 and
    // 14.
    const uint8_t group[16] = {0, 0, static_cast<uint8_t>(g + 1), 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 7, 0, 0, 0, 8, 0};
    a.insert(a.end(), group, group + 16);
  }
  for (int i = 0; i < 12; ++i) {
    // A 4-byte power field: magnitude high bits, a flag byte (0x80 marks export for the second
    // field), then 0x10 0x27 → 10000 → 100.0.
    const uint8_t field[4] = {0x00, static_cast<uint8_t>(i == 1 ? 0x80 : 0x00), 0x10, 0x27};
    a.insert(a.end(), field, field + 4);
  }
  for (int i = 0; i < 9; ++i) {
    const uint8_t field[3] = {0x00, 0x22, 0x56};
    a.insert(a.end(), field, field + 3);
  }
  for (int i = 0; i < 4; ++i) {
    // 0x03E8 = 1000 with the sign bit 0x80 set gives -1.000 as power factor (type 171); the
    // frequency bytes 0x89 0x13 give 5001 → 50.01.
    const uint8_t field[3] = {0x80, 0xE8, 0x03};
    a.insert(a.end(), field, field + 3);
  }
  const uint8_t frequency[3] = {0x00, 0x89, 0x13};
  a.insert(a.end(), frequency, frequency + 3);

  Kel_EnergyShared_Value v[80];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Application_Fast_ReadParameters(a.data(), static_cast<uint32_t>(a.size()), v, 80, &count),
            KEL_OK);
  EXPECT_EQ(count, 15 + 16 + 4 + 9 + 4 + 1);
  EXPECT_EQ(valueOf(v, count, 1, 1), 1);
  EXPECT_EQ(valueOf(v, count, 1, 0), 5) << "the fifth group is the total";
  EXPECT_DOUBLE_EQ(valueOf(v, count, 86), 100.0) << "phase 1 export (bit 7 of the second byte)";
  EXPECT_DOUBLE_EQ(valueOf(v, count, 171), -1.0);
  EXPECT_DOUBLE_EQ(valueOf(v, count, 178), 50.01);

  // Every truncation is refused without reading past the bytes given.
  for (size_t n = 1; n < a.size(); ++n) {
    std::vector<uint8_t> cut(a.begin(), a.begin() + static_cast<long>(n));
    count = 0;
    EXPECT_EQ(Kel_Zephran3Phase_Application_Fast_ReadParameters(cut.data(), static_cast<uint32_t>(n), v, 80, &count),
              KEL_E_BAD_ANSWER);
  }
}

// The 4-byte power fields mark a missing value with all 30 magnitude bits set, not with the 3-byte
// fields' 0x3FFFFF, which is a real 41 943.03 in four bytes. Answer: all 0xFF except the first power.
TEST(ZephranFastRead, MissingMarkerFollowsTheFieldWidth) {
  // An all-0xFF answer: every field reads as missing except the first 4-byte power, placed at byte
  // 88 after the 8 leading bytes and five 16-byte groups.
  std::vector<uint8_t> a(199, 0xFF);
  // 0x3F in the top byte, a clear flag byte and 0xFFFF below give magnitude 0x3FFFFF = 4194303,
  // which is read as 41943.03 import and not as missing.
  const uint8_t totalActive[4] = {0x3F, 0x00, 0xFF, 0xFF};
  std::copy(totalActive, totalActive + 4, a.begin() + 88);
  Kel_EnergyShared_Value v[80];
  uint16_t count = 7;  // the decoder sets the count, it does not append to a caller's
  ASSERT_EQ(Kel_Zephran3Phase_Application_Fast_ReadParameters(a.data(), static_cast<uint32_t>(a.size()), v, 80, &count),
            KEL_OK);
  ASSERT_EQ(count, 2) << "the one power present, as import and export";
  EXPECT_EQ(v[0].ValueType, 80u);
  EXPECT_DOUBLE_EQ(v[0].Value, 0.0);
  EXPECT_EQ(v[1].ValueType, 79u);
  EXPECT_DOUBLE_EQ(v[1].Value, 41943.03);
}

// A missing active power drops both its import and export records and a missing apparent power
// one, so 38 − 3 records remain. No record may reach 1e6, which a missing marker decoded as a
// number would.
TEST_F(Instant, FixedCopyWithMissingPowersGivesNoRecordsForThem) {
  setLine(state().fixedInstant);
  state().fixedInstant.activePower[2] = sim3::kMissing;
  state().fixedInstant.apparentPower[0] = sim3::kMissing;
  Kel_EnergyShared_Value v[69];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadFixedParam(&client, v, 69, &count), KEL_OK);
  EXPECT_EQ(count, 38 - 3);
  EXPECT_TRUE(std::isnan(valueOf(v, count, 91)));
  EXPECT_TRUE(std::isnan(valueOf(v, count, 127)));
  for (uint16_t i = 0; i < count; ++i) EXPECT_LT(v[i].Value, 1e6) << v[i].ValueType;
}

}  // namespace
}  // namespace kel::test
