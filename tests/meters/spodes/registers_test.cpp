// Registers against the simulated meter: energies, single registers and instant values equal to the meter's
// registers scaled by the meter's own scalers, the signed power split, the instant-values profile read in
// one request, scalers that cannot be read, maximum demand, the passport and the settings; the catalogue
// both ways.
#include <cmath>
#include <cstring>
#include <string>

#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

using simdlms::obis;

class Registers : public SpodesSim {
 protected:
  // Every test uses a new simulator with its default options.
  void SetUp() override {
    start();
    meter().fixLoad(nowMs(), 2300, -400);  // a steady load: registers hold still while a test compares
  }
  // GET requests naming ln and attribute.
  size_t gets(const simdlms::Obis& ln, uint8_t attribute) const {
    size_t n = 0;
    for (size_t i = 0; i < server->requestCount(); ++i) {
      simdlms::LoggedRequest r;
      if (!server->request(i, r) || r.length < 13 || r.bytes[0] != 0xC0 || r.bytes[1] != 0x01) continue;
      if (std::memcmp(r.bytes + 5, ln.data(), 6) == 0 && r.bytes[11] == attribute) ++n;
    }
    return n;
  }
  // Returns the first value with the given type and tariff, or NAN when there is none. Tests use
  // isnan to show that a value is absent; EXPECT_DOUBLE_EQ against a NAN fails.
  static double valueOf(const Kel_EnergyShared_InstantValues& v, uint32_t type, uint8_t tariff = 0) {
    for (uint32_t i = 0; i < v.ValuesCount; ++i) {
      if (v.Values[i].ValueType == type && v.Values[i].TariffRate == tariff) return v.Values[i].Value;
    }
    return NAN;
  }
};

TEST_F(Registers, EnergiesByTariffAreTheRegistersScaled) {
  using Read = uint32_t (*)(Kel_Spodes_Client*, uint8_t, double*);
  // reads[c - 1] matches the OBIS C field c used in the expected object below.
  const Read reads[] = {Kel_Spodes_Client_ReadActiveEnergyImport, Kel_Spodes_Client_ReadActiveEnergyExport,
                        Kel_Spodes_Client_ReadReactiveEnergyImport, Kel_Spodes_Client_ReadReactiveEnergyExport};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t tariff = 1; tariff <= 5; ++tariff) {
      double value = -1;
      ASSERT_EQ(reads[c - 1](&client, tariff, &value), KEL_OK);
      // Tariff t is read from the register whose E field is t - 1, so tariff 1 maps to
      // 1.0.c.8.0.255 and tariff 5 to 1.0.c.8.4.255.
      EXPECT_DOUBLE_EQ(value, scaled(obis(1, 0, c, 8, static_cast<uint8_t>(tariff - 1), 255))) << int(c) << " " << int(tariff);
    }
  }
  double value = 0;
  // Tariffs 0 and 6 fall outside 1..5 and are rejected.
  EXPECT_EQ(Kel_Spodes_Client_ReadActiveEnergyImport(&client, 0, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_ReadActiveEnergyImport(&client, 6, &value), KEL_E_INVALID_ARG);
  EXPECT_EQ(gets(obis(1, 0, 1, 8, 0, 255), 3), 1u) << "a scaler is read once per context";
}

TEST_F(Registers, SingleRegisters) {
  struct Case {
    const char* what;
    uint32_t (*op)(Kel_Spodes_Client*, double*);
    simdlms::Obis ln;
  };
  const Case cases[] = {
      {"power factor", Kel_Spodes_Client_ReadPowerFactor, obis(1, 0, 13, 7, 0, 255)},
      {"frequency", Kel_Spodes_Client_ReadFrequency, obis(1, 0, 14, 7, 0, 255)},
      {"reactive power", Kel_Spodes_Client_ReadReactivePowerImport, obis(1, 0, 3, 7, 0, 255)},
      {"nominal voltage", Kel_Spodes_Client_ReadNominalVoltage, obis(1, 0, 0, 6, 0, 255)},
      {"nominal current", Kel_Spodes_Client_ReadNominalCurrent, obis(1, 0, 0, 6, 1, 255)},
      {"nominal frequency", Kel_Spodes_Client_ReadNominalFrequency, obis(1, 0, 0, 6, 2, 255)},
      {"maximum current", Kel_Spodes_Client_ReadMaxCurrent, obis(1, 0, 0, 6, 3, 255)},
      {"matched voltage", Kel_Spodes_Client_ReadMatchedVoltage, obis(1, 0, 0, 6, 4, 255)},
      {"active constant", Kel_Spodes_Client_ReadActiveConstant, obis(1, 0, 0, 3, 3, 255)},
      {"reactive constant", Kel_Spodes_Client_ReadReactiveConstant, obis(1, 0, 0, 3, 4, 255)},
      {"temperature", Kel_Spodes_Client_ReadTemperature, obis(0, 0, 96, 9, 0, 255)},
      {"converter temperature", Kel_Spodes_Client_ReadAdcTemperature, obis(0, 0, 96, 9, 128, 255)},
  };
  for (const Case& c : cases) {
    // -12345 preset so a call that leaves value unwritten cannot pass.
    double value = -12345;
    ASSERT_EQ(c.op(&client, &value), KEL_OK) << c.what;
    EXPECT_DOUBLE_EQ(value, scaled(c.ln)) << c.what;
  }
  double value = 0;
  for (uint8_t phase = 1; phase <= 4; ++phase) {
    // Phase 1..4 picks the C field, for example phase 4 reads 1.0.61.7.0.255 for active and
    // 1.0.69.7.0.255 for apparent power.
    static const uint8_t kActive[] = {1, 21, 41, 61}, kApparent[] = {9, 29, 49, 69};
    ASSERT_EQ(Kel_Spodes_Client_ReadActivePowerImport(&client, phase, &value), KEL_OK);
    EXPECT_DOUBLE_EQ(value, scaled(obis(1, 0, kActive[phase - 1], 7, 0, 255)));
    ASSERT_EQ(Kel_Spodes_Client_ReadApparentPowerImport(&client, phase, &value), KEL_OK);
    EXPECT_DOUBLE_EQ(value, scaled(obis(1, 0, kApparent[phase - 1], 7, 0, 255)));
  }
  // Phase 5 lies outside 1..4.
  EXPECT_EQ(Kel_Spodes_Client_ReadActivePowerImport(&client, 5, &value), KEL_E_INVALID_ARG);
  const Kel_Dlms_CosemObject notARegister = {1, 0, {0, 0, 96, 1, 0, 255}, 2};
  // The object is not a register, so ReadRegisterValue rejects it as an invalid argument.
  EXPECT_EQ(Kel_Spodes_Client_ReadRegisterValue(&client, &notARegister, 1, &value, nullptr), KEL_E_INVALID_ARG);
}

TEST_F(Registers, UnreadableScalerIsNeverFollowedByAValueRead) {
  simdlms::refuseScaler(server->state(), obis(1, 0, 13, 7, 0, 255));
  double value = 7;
  // A refused scaler fails the read, and the client's lock is released after it.
  EXPECT_EQ(Kel_Spodes_Client_ReadPowerFactor(&client, &value), KEL_E_REFUSED);
  EXPECT_EQ(client.LockHeld, 0u);
  EXPECT_EQ(Kel_Spodes_Client_ReadPowerFactor(&client, &value), KEL_E_REFUSED);
  // The second read asks no one: a single scaler request in the log shows the refusal is kept in
  // the client.
  EXPECT_EQ(gets(obis(1, 0, 13, 7, 0, 255), 3), 1u) << "the refusal is remembered";
  EXPECT_EQ(gets(obis(1, 0, 13, 7, 0, 255), 2), 0u) << "a value without its scaler is never asked for";
  // Register by register, the register is left out; the others are there.
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues result{};
  // Zeroed params ask for every type; the whole read still succeeds, and only the register with
  // the refused scaler is missing (NAN) while another, type 178, is present and scaled.
  ASSERT_EQ(Kel_Spodes_Client_ReadInstantValues2(&client, &all, &result, 0), KEL_OK);
  EXPECT_TRUE(std::isnan(valueOf(result, 171)));
  EXPECT_DOUBLE_EQ(valueOf(result, 178), scaled(obis(1, 0, 14, 7, 0, 255)));
  // Rated values are non-strict: 0 and success.
  simdlms::refuseScaler(server->state(), obis(1, 0, 0, 6, 0, 255));
  // Preset to 5 so the 0 below has to be written by the call.
  value = 5;
  EXPECT_EQ(Kel_Spodes_Client_ReadNominalVoltage(&client, &value), KEL_OK);
  EXPECT_EQ(value, 0.0);
}

TEST_F(Registers, InstantValuesFromTheProfileInOneRequest) {
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues viaProfile{}, viaRegisters{};
  ASSERT_EQ(Kel_Spodes_Client_ReadInstantValues(&client, &all, &viaProfile), KEL_OK);
  // The profile path reads 1.0.94.7.0.255 attribute 2 once and never the single register, so all
  // values come from one request.
  EXPECT_EQ(gets(obis(1, 0, 94, 7, 0, 255), 2), 1u) << "one request for the values";
  EXPECT_EQ(gets(obis(1, 0, 31, 7, 0, 255), 2), 0u);
  ASSERT_EQ(Kel_Spodes_Client_ReadInstantValues2(&client, &all, &viaRegisters, 0), KEL_OK);

  struct Expect {
    uint32_t type;
    simdlms::Obis ln;
  };
  const Expect expected[] = {
      {163, obis(1, 0, 31, 7, 0, 255)}, {164, obis(1, 0, 51, 7, 0, 255)}, {165, obis(1, 0, 71, 7, 0, 255)},
      {167, obis(1, 0, 32, 7, 0, 255)}, {168, obis(1, 0, 52, 7, 0, 255)}, {169, obis(1, 0, 72, 7, 0, 255)},
      {171, obis(1, 0, 13, 7, 0, 255)}, {178, obis(1, 0, 14, 7, 0, 255)}, {127, obis(1, 0, 9, 7, 0, 255)},
      {133, obis(1, 0, 29, 7, 0, 255)}, {175, obis(1, 0, 12, 7, 1, 255)}, {166, obis(1, 0, 91, 7, 0, 255)},
  };
  // Both paths, profile and register by register, must give each type the same scaled register
  // value.
  for (const Expect& e : expected) {
    EXPECT_DOUBLE_EQ(valueOf(viaProfile, e.type), scaled(e.ln)) << e.type;
    EXPECT_DOUBLE_EQ(valueOf(viaRegisters, e.type), scaled(e.ln)) << e.type;
  }
  // Active import 2300 W, reactive export 400 var: the signed registers split into import and export.
  EXPECT_DOUBLE_EQ(valueOf(viaProfile, 79), scaled(obis(1, 0, 1, 7, 0, 255)));
  EXPECT_GT(valueOf(viaProfile, 79), 0.0);
  EXPECT_EQ(valueOf(viaProfile, 80), 0.0);
  EXPECT_EQ(valueOf(viaProfile, 103), 0.0);
  EXPECT_DOUBLE_EQ(valueOf(viaProfile, 104), -scaled(obis(1, 0, 3, 7, 0, 255)));
  EXPECT_EQ(viaProfile.ValuesCount, viaRegisters.ValuesCount - 1u) << "the temperature comes only from the second list";
  // Values come back ordered by type, ascending.
  for (uint32_t i = 1; i < viaProfile.ValuesCount; ++i) {
    EXPECT_LE(viaProfile.Values[i - 1].ValueType, viaProfile.Values[i].ValueType) << "sorted";
  }
}

TEST_F(Registers, ExportedPowerAndRequestsNamingOneSide) {
  // With the load fixed at -1500, the signed active register is negative.
  meter().fixLoad(nowMs(), -1500, 0);
  Kel_EnergyShared_ReadInstantsParams onlyExport{};
  onlyExport.Types[0] = 80;
  onlyExport.TypesCount = 1;
  Kel_EnergyShared_InstantValues result{};
  // Asking only for type 80 still makes one GET of 1.0.1.7.0.255 and yields two values from the
  // one register: type 79 is 0, type 80 carries the sign-flipped 1500.
  ASSERT_EQ(Kel_Spodes_Client_ReadInstantValues2(&client, &onlyExport, &result, 0), KEL_OK);
  ASSERT_EQ(result.ValuesCount, 2u) << "the register gives both sides";
  EXPECT_EQ(valueOf(result, 79), 0.0);
  EXPECT_DOUBLE_EQ(valueOf(result, 80), 1500.0);
  EXPECT_EQ(gets(obis(1, 0, 1, 7, 0, 255), 2), 1u);
  // A TypesCount of 69 makes ReadInstantValues return KEL_E_INVALID_ARG.
  onlyExport.TypesCount = 69;
  EXPECT_EQ(Kel_Spodes_Client_ReadInstantValues(&client, &onlyExport, &result), KEL_E_INVALID_ARG);
}

TEST_F(Registers, InstantEnergiesAndFixedValues) {
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues energies{};
  ASSERT_EQ(Kel_Spodes_Client_ReadInstantEnergy(&client, &all, &energies), KEL_OK);
  // 20 values: four C fields times tariffs 0 to 4.
  ASSERT_EQ(energies.ValuesCount, 20u);
  static const uint32_t kTypes[] = {1, 2, 25, 26};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= 4; ++t) {
      // Types 1, 2, 25 and 26 come from C fields 1 to 4; the tariff equals the register's E field.
      EXPECT_DOUBLE_EQ(valueOf(energies, kTypes[c - 1], t), scaled(obis(1, 0, c, 8, t, 255)));
    }
  }
  // FixParams captures the registers; the energy is noted right after, before the load is raised
  // and the clock moved.
  ASSERT_EQ(Kel_Spodes_Client_FixParams(&client), KEL_OK);
  const double fixedEnergy = scaled(obis(1, 0, 1, 8, 0, 255));
  meter().fixLoad(nowMs(), 9000, 0);
  clock.clock().advanceMs(100000);  // later the registers have grown; the fixed values have not
  Kel_EnergyShared_InstantValues fixed{};
  const size_t actions = requests(0xC3);
  // Reading fixed values logs no new request starting with 0xC3 and returns the captured energy,
  // while the live register has grown since.
  ASSERT_EQ(Kel_Spodes_Client_ReadFixedValues(&client, &all, &fixed), KEL_OK);
  EXPECT_EQ(requests(0xC3), actions) << "no new capture";
  EXPECT_DOUBLE_EQ(valueOf(fixed, 1, 0), fixedEnergy);
  EXPECT_GT(scaled(obis(1, 0, 1, 8, 0, 255)), fixedEnergy);
}

TEST_F(Registers, MaximumDemand) {
  Kel_Spodes_MaxDemand records[20];
  uint32_t count = 0;
  // Twenty records are needed, so a capacity of 19 is too big a request rather than a cut list.
  EXPECT_EQ(Kel_Spodes_Client_ReadMaxPower(&client, records, 19, &count), KEL_E_TOO_BIG);
  ASSERT_EQ(Kel_Spodes_Client_ReadMaxPower(&client, records, 20, &count), KEL_OK);
  ASSERT_EQ(count, 20u);
  static const uint32_t kTypes[] = {79, 80, 103, 104};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= 4; ++t) {
      // Records are laid out by C field, then tariff: index (c - 1) * 5 + t, for example c = 3, t
      // = 2 gives index 12.
      const Kel_Spodes_MaxDemand& r = records[(c - 1) * 5 + t];
      EXPECT_EQ(r.ValueType, kTypes[c - 1]);
      EXPECT_EQ(r.TariffRate, t);
      EXPECT_DOUBLE_EQ(r.Value, scaled(obis(1, 0, c, 6, t, 255)));
      // "W" for the first two C fields, "var" for the other two.
      EXPECT_STREQ(r.UnitText, c <= 2 ? "W" : "var");
      const int64_t at = meter().demandTime(static_cast<simdlms::SpodesMeter::Quantity>(c - 1), t);
      // A negative time from the simulator means there is no capture time to compare, so only the
      // other fields are checked.
      if (at >= 0) {
        EXPECT_EQ(r.CaptureTime.Seconds, at) << int(c) << " " << int(t);
      }
    }
  }
  EXPECT_GT(std::strlen(records[0].Name), 0u);
}

TEST_F(Registers, PassportOfTheMakersMeter) {
  Kel_EnergyShared_Passport p{};
  ASSERT_EQ(Kel_Spodes_Client_ReadPassport(&client, &p), KEL_OK);
  EXPECT_STREQ(p.SerialNumber, "0012345678");
  EXPECT_STREQ(p.MeterType, "Зефранец Q09") << "KELMORA with metrology version 9.1.3";
  EXPECT_STREQ(p.MetrologyVersion, "9.1.3");
  EXPECT_STREQ(p.CommunicateVersion, "3.1.7");
  Kel_DateTime made{};
  Kel_Utils_CreateDateTime(2025, 4, 15, 0, 0, 0, 0, &made);
  EXPECT_EQ(p.MeterCreateDate.Seconds, made.Seconds);
  const simdlms::Value point = state(obis(0, 0, 96, 1, 10, 255), 2);
  // PointData must equal the raw bytes of attribute 2 of 0.0.96.1.10.255.
  EXPECT_EQ(std::string(p.PointData), std::string(point.bytes.begin(), point.bytes.end()));
  ASSERT_EQ(p.ParamsCount, 9u);
  // Nine parameters, with types 1 to 9 in order.
  for (uint32_t i = 0; i < p.ParamsCount; ++i) EXPECT_EQ(p.Params[i].ParamType, i + 1) << "sorted";
  // Parameter 3 is the scaled 1.0.0.6.0.255 register, while parameter 1 is the unscaled value of
  // 1.0.0.4.2.255, the object WriteCurrentRatio sets below.
  EXPECT_DOUBLE_EQ(p.Params[2].ParamValue, scaled(obis(1, 0, 0, 6, 0, 255)));
  EXPECT_DOUBLE_EQ(p.Params[0].ParamValue, number(state(obis(1, 0, 0, 4, 2, 255), 2)));
}

TEST_F(Registers, PassportWithoutAReadableDateHasAnEmptyOne) {
  // With attribute 2 of the date object unavailable the passport read still succeeds.
  server->state().find(obis(0, 0, 96, 1, 4, 255))->attribute(2).refuseGet = simdlms::kObjectUnavailable;
  Kel_EnergyShared_Passport p{};
  ASSERT_EQ(Kel_Spodes_Client_ReadPassport(&client, &p), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&p.MeterCreateDate), 1u) << "not the epoch";
}

TEST_F(Registers, SettingsRoundTrip) {
  // 0x10000 + 40 = 65576 does not fit 16 bits; it is rejected rather than written as 40.
  EXPECT_EQ(Kel_Spodes_Client_WriteCurrentRatio(&client, 0x10000 + 40), KEL_E_INVALID_ARG) << "not cut to 16 bits";
  ASSERT_EQ(Kel_Spodes_Client_WriteCurrentRatio(&client, 40), KEL_OK);
  // Each write is checked on the simulator's state or read back through the client.
  EXPECT_EQ(number(state(obis(1, 0, 0, 4, 2, 255), 2)), 40.0);
  ASSERT_EQ(Kel_Spodes_Client_WriteVoltageRatio(&client, 100), KEL_OK);
  EXPECT_EQ(number(state(obis(1, 0, 0, 4, 3, 255), 2)), 100.0);
  uint8_t x = 0;
  ASSERT_EQ(Kel_Spodes_Client_WriteConfigIndicationMode(&client, 3), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadConfigIndicationMode(&client, &x), KEL_OK);
  EXPECT_EQ(x, 3);
  ASSERT_EQ(Kel_Spodes_Client_WritePermissionSpodesCoefficients(&client, 1), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadPermissionSpodesCoefficients(&client, &x), KEL_OK);
  EXPECT_EQ(x, 1);
  ASSERT_EQ(Kel_Spodes_Client_WriteBillingDay(&client, 15), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Client_ReadBillingDay(&client, &x), KEL_OK);
  EXPECT_EQ(x, 15);
  // The billing day write also reaches the simulated meter's own setting.
  EXPECT_EQ(meter().billingDay(), 15);
  // Refusing Set on attribute 2 makes the next ratio write fail.
  server->state().find(obis(1, 0, 0, 4, 2, 255))->attribute(2).refuseSet = simdlms::kReadWriteDenied;
  EXPECT_EQ(Kel_Spodes_Client_WriteCurrentRatio(&client, 5), KEL_E_REFUSED);
  EXPECT_EQ(Kel_Spodes_Client_SendInstantObis(&client), KEL_OK);
}

TEST(RegistersOfAnotherMaker, MeterTypeStaysAsRead) {
  // The fixture is run by hand so start can take options that differ from the Registers fixture.
  // TestBody must be given because the base test class declares it pure virtual, and TearDown is
  // called explicitly because nothing here runs the framework's SetUp/TearDown.
  class Other : public SpodesSim {
   public:
    void TestBody() override {}
    void run() {
      simdlms::SpodesOptions o = shortHistory();
      o.makersMeter = false;
      start(o);
      Kel_EnergyShared_Passport p{};
      ASSERT_EQ(Kel_Spodes_Client_ReadPassport(&client, &p), KEL_OK);
      // The type read from another maker's meter comes back unchanged.
      EXPECT_STREQ(p.MeterType, "XM-3");
      uint32_t maker = 9;
      // maker starts at 9 and must come back as 0.
      Kel_Spodes_Utils_IsMeterZephran(&client, &maker);
      EXPECT_EQ(maker, 0u);
      TearDown();
    }
  } other;
  other.run();
}

TEST(Catalogue, BothWays) {
  // Builds a zeroed object with only the class id and the logical name filled.
  auto object = [](uint16_t classId, std::initializer_list<uint8_t> ln) {
    Kel_Dlms_CosemObject o{};
    o.ClassId = classId;
    std::copy(ln.begin(), ln.end(), o.LogicalName);
    return o;
  };
  struct ToType {
    Kel_Dlms_CosemObject object;
    uint32_t found, type;
    uint8_t tariff;
  };
  // Each row gives an object, whether it is found, and the expected type and tariff; for misses
  // both outputs must be 0, not the 99 sentinel. Class id matters: 1.0.1.8.0.255 under class 4 is
  // not found.
  const ToType toType[] = {
      {object(3, {1, 0, 1, 8, 5, 255}), 1, 1, 5},    {object(3, {1, 0, 4, 8, 8, 255}), 1, 26, 8},
      {object(3, {1, 0, 1, 8, 9, 255}), 0, 0, 0},    {object(3, {1, 0, 11, 27, 0, 255}), 1, 163, 0},
      {object(3, {1, 0, 12, 7, 2, 255}), 1, 176, 0}, {object(4, {1, 0, 3, 6, 2, 255}), 1, 103, 2},
      {object(8, {0, 0, 0, 9, 1, 255}), 1, 216, 0},  {object(1, {1, 0, 0, 8, 5, 255}), 1, 223, 0},
      {object(3, {1, 0, 15, 6, 130, 255}), 1, 232, 0}, {object(4, {1, 0, 1, 8, 0, 255}), 0, 0, 0},
      {object(3, {1, 0, 8, 8, 4, 255}), 1, 108, 4},  {object(3, {1, 0, 8, 8, 5, 255}), 0, 0, 0},
  };
  for (const ToType& c : toType) {
    uint32_t type = 99;
    uint8_t tariff = 99;
    EXPECT_EQ(Kel_Spodes_Utils_GetValueType(&c.object, &type, &tariff), c.found);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(tariff, c.tariff);
  }
  struct ToObject {
    uint32_t type;
    uint8_t tariff;
    uint32_t threePhase;
    uint32_t found;
    uint8_t c, d, e;
  };
  // The threePhase flag changes the C field chosen: type 163 maps to C = 31 with the flag set and
  // C = 11 without it. Type 1 with tariff 4 maps to 1.0.1.8.4, tariff 5 is not found.
  const ToObject toObject[] = {
      {163, 0, 1, 1, 31, 7, 0}, {163, 0, 0, 1, 11, 7, 0}, {167, 0, 0, 1, 12, 7, 0}, {1, 4, 1, 1, 1, 8, 4},
      {1, 5, 1, 0, 0, 0, 0},    {26, 0, 1, 1, 4, 8, 0},   {223, 0, 1, 0, 0, 0, 0},  {97, 0, 1, 1, 61, 7, 0},
  };
  for (const ToObject& c : toObject) {
    Kel_Dlms_CosemObject o{};
    EXPECT_EQ(Kel_Spodes_Utils_GetCosemObject(c.type, c.tariff, c.threePhase, &o), c.found) << c.type;
    if (c.found != 0) {
      // C, D and E are packed into one number for one comparison: 31, 7, 0 becomes 310700.
      EXPECT_EQ(o.LogicalName[2] * 10000 + o.LogicalName[3] * 100 + o.LogicalName[4], c.c * 10000 + c.d * 100 + c.e);
    }
  }
  uint32_t imp = 0, exp = 0;
  // Type 122 gives the pair 121 and 122, packed as 121 * 1000 + 122 = 121122; type 127 has no
  // pair.
  EXPECT_EQ(Kel_Spodes_Utils_GetPowerTypes(122, &imp, &exp), 1u);
  EXPECT_EQ(imp * 1000 + exp, 121122u);
  EXPECT_EQ(Kel_Spodes_Utils_GetPowerTypes(127, &imp, &exp), 0u);

  Kel_Spodes_ScaleEntry table[2] = {};
  uint32_t count = 0;
  Kel_Spodes_ScaleEntry e{};
  e.Object = object(3, {1, 0, 1, 8, 0, 255});
  e.Scaler = -1;
  // The same object added twice replaces its scaler and leaves one entry; a second object fills
  // the table of two; a third is too big.
  ASSERT_EQ(Kel_Spodes_Utils_AddScale(&e, table, 2, &count), KEL_OK);
  e.Scaler = -2;
  ASSERT_EQ(Kel_Spodes_Utils_AddScale(&e, table, 2, &count), KEL_OK);
  EXPECT_EQ(count, 1u) << "replaced";
  e.Object = object(3, {1, 0, 2, 8, 0, 255});
  ASSERT_EQ(Kel_Spodes_Utils_AddScale(&e, table, 2, &count), KEL_OK);
  e.Object = object(3, {1, 0, 3, 8, 0, 255});
  EXPECT_EQ(Kel_Spodes_Utils_AddScale(&e, table, 2, &count), KEL_E_TOO_BIG);
  Kel_Spodes_ScaleEntry found{};
  const Kel_Dlms_CosemObject first = object(3, {1, 0, 1, 8, 0, 255});
  // Lookup finds the replacing scaler, -2.
  ASSERT_EQ(Kel_Spodes_Utils_GetScale(&first, table, count, &found), KEL_OK);
  EXPECT_EQ(found.Scaler, -2);

  Kel_Dlms_CosemObject list[47];
  // The list for 1 holds 47 objects; the list for 0 does not fit in 28.
  ASSERT_EQ(Kel_Spodes_Utils_GetInstantObjects(1, list, 47, &count), KEL_OK);
  EXPECT_EQ(count, 47u);
  EXPECT_EQ(Kel_Spodes_Utils_GetInstantObjects(0, list, 28, &count), KEL_E_TOO_BIG);
  ASSERT_EQ(Kel_Spodes_Utils_GetCustomInstantObjects(1, list, 31, &count), KEL_OK);
  EXPECT_EQ(count, 31u);

  char text[40];
  EXPECT_EQ(Kel_Spodes_Utils_PassportParamTypeToString(7, text, sizeof text), KEL_OK);
  EXPECT_STREQ(text, "matched_power_supply_voltage");
  // Type 10 has no name: the call returns KEL_FAMILY_STATUS and writes "?".
  EXPECT_EQ(Kel_Spodes_Utils_PassportParamTypeToString(10, text, sizeof text), KEL_FAMILY_STATUS);
  EXPECT_STREQ(text, "?");
}

TEST(MeterType, SubstitutionByVersionAndName) {
  Kel_Spodes_Client ctx{};
  std::strcpy(ctx.LogicalDeviceName, "KELQ55012345678");
  Kel_EnergyShared_Passport p{};
  std::strcpy(p.MeterType, "KELMORA");
  std::strcpy(p.MetrologyVersion, "5.0.0");
  // With the metrology version 5.0.0 the type is replaced by one taken from the device name.
  ASSERT_EQ(Kel_Spodes_Utils_VerifyMeterType(&ctx, &p), KEL_OK);
  EXPECT_STREQ(p.MeterType, "Q55");
  std::strcpy(p.MeterType, "KELMORA");
  std::strcpy(p.MetrologyVersion, "11.2");
  // A different metrology version gives a different replacement.
  Kel_Spodes_Utils_VerifyMeterType(&ctx, &p);
  EXPECT_STREQ(p.MeterType, "Зефранец Q03");
  std::strcpy(p.MeterType, "KELMORA-X");
  // A type that is not exactly the base name is left as it is.
  Kel_Spodes_Utils_VerifyMeterType(&ctx, &p);
  EXPECT_STREQ(p.MeterType, "KELMORA-X");
  std::strcpy(ctx.CommunicationVersion, "55.67.1");
  uint32_t read = 9;
  // read starts at 9; with this communication version the call writes 0.
  Kel_Spodes_Utils_IsReadProfileInstants(&ctx, &read);
  EXPECT_EQ(read, 0u);
}

}  // namespace
}  // namespace kel::test::spodes
