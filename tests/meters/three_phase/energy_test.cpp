// Energy reads of the three-phase client against the simulated meter: meter byte order, missing
// values, tariff groups, impulse conversion with the meter constant, capacity limits.
#include <cmath>

#include "meters/three_phase/sim_fixture.h"

namespace kel::test {
namespace {

using Energy = SimMeter;

// Tests the client's energy reads against the simulated meter. Each test fills energy arrays in
// the meter state, then checks the decoded Kel_EnergyShared_Value records by value type and
// tariff, and counts requests by command code (0x05, 0x15, 0x18). It covers missing values
// (0xFFFFFFFF gives no record), request splitting by firmware and tariff filter, capacity
// overflow, impulse conversion with the meter constant and variant-dependent reads. Tests that
// change variant bytes recreate the client context before reading again. setGroup fills the four
// values of one group.
void setGroup(sim3::EnergyGroup& g, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  g[0] = a;
  g[1] = b;
  g[2] = c;
  g[3] = d;
}

TEST_F(Energy, AllTariffsInOneRequestOnNewFirmware) {
  // The fourth value, 0x00010302, comes back as 66306 (65536 + 3*256 + 2), so the full 32-bit
  // value survives the meter's byte order.
  for (uint8_t t = 0; t < 5; ++t) setGroup(state().energy[0][0][t], 1000 + t, 2000 + t, 3000 + t, 0x00010302);
  state().energy[0][0][2][1] = 0xFFFFFFFF;  // tariff 2 active export missing
  Kel_EnergyShared_Value v[32];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 0, 0, nullptr, v, 32, &count), KEL_OK);
  EXPECT_EQ(countCode(0x05), 1u);
  // 5 tariffs times 4 values is 20, less the one missing export value, giving 19 records from a
  // single 0x05 request.
  EXPECT_EQ(count, 19);
  for (uint8_t t = 0; t < 5; ++t) {
    SCOPED_TRACE(static_cast<int>(t));
    EXPECT_EQ(valueOf(v, count, 1, t), 1000 + t);
    EXPECT_EQ(valueOf(v, count, 25, t), 3000 + t);
    EXPECT_EQ(valueOf(v, count, 26, t), 66306);
    if (t != 2) EXPECT_EQ(valueOf(v, count, 2, t), 2000 + t);
  }
  EXPECT_TRUE(std::isnan(valueOf(v, count, 2, 2))) << "a missing value gives no record";
}

TEST_F(Energy, OneRequestPerTariffOnOldFirmwareOrWithAFilter) {
  // With this firmware the client sends one request per tariff: 5 requests giving 20 records.
  // Array 3 maps to value types 73 to 76. Tariff 1 comes first and the total (tariff 0) comes
  // last. Type 76 for tariff 4 is 40 + 4 = 44.
  state().firmware[0] = 2;
  state().firmware[1] = 1;
  state().firmware[2] = 0;
  for (uint8_t t = 0; t < 5; ++t) setGroup(state().energy[3][4][t], 10 + t, 20 + t, 30 + t, 40 + t);
  Kel_EnergyShared_Value v[32];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 3, 0, 4, nullptr, v, 32, &count), KEL_OK);
  EXPECT_EQ(countCode(0x05), 5u);
  ASSERT_EQ(count, 20);
  EXPECT_EQ(v[0].ValueType, 73u) << "arrays 1..5 are energies over a period";
  EXPECT_EQ(v[0].TariffRate, 1);
  EXPECT_EQ(v[19].TariffRate, 0) << "the total comes last";
  EXPECT_EQ(valueOf(v, count, 76, 4), 44);

  meter->clearRequests();
  const uint8_t tariff = 2;
  // With a tariff filter only one request is sent. Tariff 2 yields 4 records, and type 74 gives 20
  // + 2 = 22.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 3, 0, 4, &tariff, v, 32, &count), KEL_OK);
  EXPECT_EQ(countCode(0x05), 1u);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(valueOf(v, count, 74, 2), 22);
}

TEST_F(Energy, ReactiveQuadrants) {
  setGroup(state().quadrantEnergy[0][0][0], 1, 2, 3, 4);
  const uint8_t tariff = 0;
  Kel_EnergyShared_Value v[8];
  uint16_t count = 0;
  // The quadrant read uses command 0x15, and its four values map to types 27 to 30.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 1, 0, &tariff, v, 8, &count), KEL_OK);
  EXPECT_EQ(countCode(0x15), 1u);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(valueOf(v, count, 27), 1);
  EXPECT_EQ(valueOf(v, count, 30), 4);
}

TEST_F(Energy, FullCapacityKeepsTheRecordsWritten) {
  const uint8_t tariff = 0;
  setGroup(state().energy[0][0][0], 1, 2, 3, 4);
  Kel_EnergyShared_Value v[3];
  uint16_t count = 0;
  // The group has 4 values but room is left for only 3. The call returns KEL_E_TOO_BIG, yet count
  // and the first three records show what was written before the buffer ran out.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 0, 0, &tariff, v, 3, &count), KEL_E_TOO_BIG);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[2].Value, 3);
}

TEST_F(Energy, SnapshotsAreImpulseCountsConvertedWithTheMeterConstant) {
  for (uint8_t g = 0; g < 5; ++g) setGroup(state().monthSnapshot[4][g], 1000 * (g + 1), 10, 20, 30);
  for (uint8_t g = 0; g < 5; ++g) setGroup(state().dayEnergy[0][g], 500 + g, 0, 0, 7);
  for (uint8_t g = 0; g < 5; ++g) setGroup(state().dayEnergy[1][g], 600 + g, 0, 0, 8);
  struct Case {
    uint8_t variantByte1;
    uint32_t constant;
  };
  // The meter constant follows variant byte 1: 0x00 gives 5000, 0x05 gives 250 and 0x02 gives
  // 1250. The context is recreated each time so the constant is read again. The decoded values are
  // the same under every constant, so the conversion undoes the meter's scaling.
  for (const Case c : {Case{0x00, 5000}, Case{0x05, 250}, Case{0x02, 1250}}) {
    SCOPED_TRACE(c.constant);
    state().variant[1] = c.variantByte1;
    ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                     kLevel2Password, 100, 50, 500, 9600, 0, 8, 1, 0),
              KEL_OK);
    Kel_EnergyShared_Value v[24];
    uint16_t count = 0;
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyMonth(&client, 5, v, 24, &count), KEL_OK);
    EXPECT_EQ(client.Application.MeterConstant, c.constant);
    EXPECT_EQ(count, 20);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 1, 0), 1000);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 1, 4), 5000);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 26, 3), 30);
    // Day 1 is served from dayEnergy[0] (500, 502) and day 0 from dayEnergy[1] (fourth value 8).
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyDay(&client, 1, v, 24, &count), KEL_OK);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 1, 0), 500);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 1, 2), 502);
    ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyDay(&client, 0, v, 24, &count), KEL_OK);
    EXPECT_DOUBLE_EQ(valueOf(v, count, 26, 0), 8);
  }
  // With the meter constant unknown (0) the impulse counts are given as they are, not divided by zero.
  client.Application.MeterConstant = 0;
  Kel_EnergyShared_Value raw[24];
  uint16_t rawCount = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyMonth(&client, 5, raw, 24, &rawCount), KEL_OK);
  // The last case left 1250, so the raw count is 1000 * 2 * 1250 / 1000 = 2500.
  EXPECT_DOUBLE_EQ(valueOf(raw, rawCount, 1, 0), 1000.0 * 2 * 1250 / 1000) << "impulses of the last meter constant";
  Kel_EnergyShared_Value v[4];
  uint16_t count = 0;
  // A month of 13 is refused with KEL_E_INVALID_ARG.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadEnergyMonth(&client, 13, v, 4, &count), KEL_E_INVALID_ARG);
}

TEST_F(Energy, DatedDayEnergyOnlyOnVariantsThatHaveIt) {
  sim3::DatedEnergy& d = state().datedDays[0];
  d.used = true;
  d.day = 3;
  d.month = 11;
  d.year = 2026;
  for (uint8_t g = 0; g < 5; ++g) setGroup(d.groups[g], 100 * g + 1, 2, 3, 4);
  Kel_DateTime date{};
  ASSERT_EQ(Kel_Utils_CreateDateTime(2026, 11, 3, 0, 0, 0, 0, &date), KEL_OK);
  Kel_EnergyShared_Value v[24];
  // count starts at 9 to show that a variant without dated day energy resets it to 0 and sends no
  // 0x18 request.
  uint16_t count = 9;
  state().variant[5] = 0x00;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyDay2(&client, &date, v, 24, &count), KEL_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(countCode(0x18), 0u);

  state().variant[5] = 0x40;
  ASSERT_EQ(Kel_Zephran3Phase_Client_CreateContext(&client, client.Application.Transport.Channel, 5, 6,
                                                   kLevel2Password, 100, 50, 500, 9600, 0, 8, 1, 0),
            KEL_OK);
  // After variant byte 5 becomes 0x40 and the context is recreated, five 0x18 requests give 20
  // records. Group 3 holds 100*3 + 1 = 301.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyDay2(&client, &date, v, 24, &count), KEL_OK);
  EXPECT_EQ(countCode(0x18), 5u);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(valueOf(v, count, 1, 3), 301);
}

TEST_F(Energy, CurrentEnergyWithPhases) {
  for (uint8_t t = 0; t < 5; ++t) setGroup(state().energy[0][0][t], 10 + t, 20 + t, 30 + t, 40 + t);
  for (uint8_t t = 0; t < 5; ++t) {
    for (uint8_t p = 0; p < 3; ++p) state().phaseActiveImport[t][p] = 100u * t + p;
  }
  Kel_EnergyShared_Value v[40];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyCurrent(&client, v, 40, &count), KEL_OK);
  // 20 energy records plus 5 tariffs times 3 phase import values gives 35. Type 7 at tariff 0 is
  // 100*0 + 0 = 0, and type 19 at tariff 3 is 100*3 + 2 = 302.
  EXPECT_EQ(count, 35);
  EXPECT_EQ(valueOf(v, count, 1, 0), 10);
  EXPECT_EQ(valueOf(v, count, 26, 4), 44);
  EXPECT_EQ(valueOf(v, count, 7, 0), 0);
  EXPECT_EQ(valueOf(v, count, 19, 3), 302);
}

TEST_F(Energy, SixGroupReadsUseTheirArrays) {
  using Read = uint32_t (*)(Kel_Zephran3Phase_Client_Context*, Kel_EnergyShared_Value*, uint16_t, uint16_t*);
  struct Case {
    const char* name;
    Read read;
    uint8_t array;
  };
  const Case cases[] = {
      {"current prev", Kel_Zephran3Phase_Client_ReadEnergyCurrentPrev, 2},
      {"day prev", Kel_Zephran3Phase_Client_ReadEnergyDayPrev, 5},
      {"current S", Kel_Zephran3Phase_Client_ReadEnergyCurrentS, 9},
      {"current prev S", Kel_Zephran3Phase_Client_ReadEnergyCurrentPrevS, 10},
      {"day S", Kel_Zephran3Phase_Client_ReadEnergyDayS, 12},
      {"day prev S", Kel_Zephran3Phase_Client_ReadEnergyDayPrevS, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth value of every group is missing. Six 0x05 requests are sent, and the 15 records
    // are three values each for five groups.
    for (uint8_t t = 0; t < 6; ++t) setGroup(state().energy[c.array][0][t], c.array * 100u + t, 1, 2, 0xFFFFFFFF);
    meter->clearRequests();
    Kel_EnergyShared_Value v[24];
    uint16_t count = 0;
    ASSERT_EQ(c.read(&client, v, 24, &count), KEL_OK);
    EXPECT_EQ(countCode(0x05), 6u);
    EXPECT_EQ(count, 15);
    EXPECT_EQ(valueOf(v, count, 1, 0), c.array * 100);
    EXPECT_EQ(valueOf(v, count, 1, 4), c.array * 100 + 4);
  }
  for (uint8_t t = 0; t < 6; ++t) setGroup(state().energy[11][7][t], 1100u + t, 1, 2, 3);
  Kel_EnergyShared_Value v[24];
  uint16_t count = 0;
  // The month read takes month 7 from array 11, so tariff 1 gives 1100 + 1 = 1101.
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadEnergyMounthS(&client, 7, v, 24, &count), KEL_OK);
  EXPECT_EQ(valueOf(v, count, 1, 1), 1101);
}

TEST_F(Energy, FixedCopy) {
  for (uint8_t g = 0; g < 5; ++g) setGroup(state().fixedEnergy[g], 70 + g, 1, 2, 3);
  Kel_EnergyShared_Value v[24];
  uint16_t count = 0;
  ASSERT_EQ(Kel_Zephran3Phase_Client_ReadFixedData(&client, v, 24, &count), KEL_OK);
  // Five groups of four values give 20 records.
  EXPECT_EQ(count, 20);
  EXPECT_EQ(valueOf(v, count, 1, 0), 70);
  EXPECT_EQ(valueOf(v, count, 1, 4), 74);
}

TEST_F(Energy, DiagnosisAcceptsOnlyTheHarmlessErrors) {
  state().errorLength = 4;
  std::memset(state().errorBytes, 0, 6);
  state().errorBytes[0] = 0x01;  // error 17: bytes 0-1 hold bits 16-31
  // Error 17 alone still passes diagnosis. Adding error 9 makes diagnosis return
  // KEL_E_METER_REFUSED.
  EXPECT_EQ(Kel_Zephran3Phase_Client_FactoryDiagnoseMemory(&client), KEL_OK);
  state().errorBytes[3] = 0x01;  // error 9
  EXPECT_EQ(Kel_Zephran3Phase_Client_FactoryDiagnoseMemory(&client), KEL_E_METER_REFUSED);
}

}  // namespace
}  // namespace kel::test
