// The line between the client and the simulated meter: lost, spoiled, split and late answers, echoes,
// noise, other meters' answers on a shared line, and the host's stop in every meter operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "meters/single_phase/sim_fixture.h"

namespace kel::test::single_phase {
namespace {

using SimLink = SimClient;

// One row of the fault table. It holds a name shown when a check fails, a setter that arms the
// simulator's faults, the status ReadSerial must return, and the number of request frames the
// meter must have seen: 1 means the first request was enough and 2 means one repeat was sent.
struct FaultCase {
  const char* name;
  std::function<void(sim1::Faults&)> set;
  uint32_t result;
  size_t requests;  // frames the meter saw
};

// Each case is one serial-number read on the same client and channel. The expected text is the
// meter's serial padded to eight digits with leading zeros, so a serial of 7654321 gives
// "07654321".
TEST_F(SimLink, FaultsOnTheLine) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08u", state().serial);
  // As the case names state, a fault count of 1 spoils one exchange and -1 spoils every one. The
  // recoverable cases succeed with two requests and the last three fail after exactly two, so the
  // client sends at most one repeat per read.
  const std::vector<FaultCase> cases = {
      {"clean", [](sim1::Faults&) {}, KEL_OK, 1},
      {"request not heard, then the repeat", [](sim1::Faults& f) { f.silence = 1; }, KEL_OK, 2},
      {"answer lost, then the repeat", [](sim1::Faults& f) { f.loseAnswer = 1; }, KEL_OK, 2},
      {"corrupt CRC, then the repeat", [](sim1::Faults& f) { f.corruptCrc = 1; }, KEL_OK, 2},
      {"answer split with gaps", [](sim1::Faults& f) { f.split = 1; }, KEL_OK, 1},
      {"request echoed first", [](sim1::Faults& f) { f.echo = 1; }, KEL_OK, 1},
      {"noise before the answer", [](sim1::Faults& f) { f.garbage = 1; }, KEL_OK, 1},
      {"noise after the answer", [](sim1::Faults& f) { f.trailing = 1; }, KEL_OK, 1},
      {"another meter's answer first", [](sim1::Faults& f) { f.foreign = 1; }, KEL_OK, 1},
      {"answer later than the time-out, then the repeat", [](sim1::Faults& f) { f.delayed = 1; }, KEL_OK, 2},
      {"only another meter answers", [](sim1::Faults& f) { f.foreign = 2; f.foreignOnly = true; },
       KEL_E_BAD_ANSWER, 2},
      {"never heard", [](sim1::Faults& f) { f.silence = -1; }, KEL_E_BAD_ANSWER, 2},
      {"corrupt CRC every time", [](sim1::Faults& f) { f.corruptCrc = -1; }, KEL_E_BAD_ANSWER, 2},
  };
  for (const FaultCase& c : cases) {
    // Assigning a default Faults clears whatever the previous case armed, so each case starts from
    // a working meter. Clearing the requests resets the count checked below.
    faults() = sim1::Faults{};
    c.set(faults());
    meter->clearRequests();
    // Nine bytes hold the eight digits and the terminator; with eight, the meter layer answers
    // KEL_E_INVALID_ARG.
    char serial[9] = {};
    EXPECT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&client, serial, sizeof serial), c.result) << c.name;
    EXPECT_EQ(meter->requestCount(), c.requests) << c.name;
    // The buffer is compared only on success, because nothing is promised about its contents after
    // a failure.
    if (c.result == KEL_OK) {
      EXPECT_STREQ(serial, expected) << c.name;
    }
    // Whatever a fault left on the line is gone before the next case.
    clock_.clock().advanceMs(2000);
    // After the virtual clock moves 2 s on, one read of up to 256 bytes takes any late answer,
    // echo or trailing noise off the channel. Its status and count are ignored.
    uint8_t drain[256];
    uint32_t got = 0;
    Kel_SerialChannel_Read(&channel, drain, sizeof drain, 0, &got);
  }
}

// With the meter never answering, the client's own call reports KEL_ZEPHRAN1PHASE_NO_ANSWER after
// two requests, while the meter interface reports the same silence as KEL_E_LINK_FAILED.
TEST_F(SimLink, WriteThatIsNeverAnsweredReportsTheStatus) {
  faults().silence = -1;
  meter->clearRequests();
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteDisplayMode(&client, 0x11), KEL_ZEPHRAN1PHASE_NO_ANSWER);
  EXPECT_EQ(meter->requestCount(), 2u);
  // The silence fault is still armed here, so this write meets the same unanswered line.
  EXPECT_EQ(table.WriteLoadState(table.Meter, 2), KEL_E_LINK_FAILED);
  faults().silence = 0;
  faults().loseAnswer = 1;  // executed, the answer lost: the repeat is answered
  EXPECT_EQ(Kel_Zephran1Phase_Client_WriteDisplayMode(&client, 0x11), KEL_OK);
  EXPECT_EQ(state().displayMode, 0x11);
}

// Two simulated meters on one SharedLine sit behind a single channel, each with its own client.
// Only the address tells the clients apart, so each must pass over frames from the other meter. A
// answers 600 ms after a request, past the 500 ms answer time-out, and B answers after 150 ms.
TEST(SimSharedLine, AnotherMetersLateAnswerIsPassedOver) {
  kel::foundation::ScopedVirtualClock clock;
  sim1::MeterState stateA = defaultMeter();
  sim1::MeterState stateB = defaultMeter();
  stateA.answerDelayMs = 600;  // answers after the host's time-out
  stateB.address = 0x00654321;
  stateB.serial = 7654321;
  stateB.answerDelayMs = 150;
  sim1::MeterSim a(stateA), b(stateB);
  kel::sim::SharedLine bus;
  ASSERT_TRUE(bus.attach(a));
  ASSERT_TRUE(bus.attach(b));
  kel::sim::InProcessLine line(bus, kel::foundation::monotonicMs, kel::foundation::sleepMs);
  const Kel_CallbackChannel callbacks = line.callbacks();
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  ASSERT_EQ(Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel), KEL_OK);
  kel::test::usePrivateLock(channel);
  Kel_Zephran1Phase_Client_Context clientA{}, clientB{};
  // Both clients are built on the same channel with identical time-outs and line settings.
  ASSERT_EQ(Kel_Zephran1Phase_Client_CreateContext(&clientA, &channel, stateA.address, 100, 50, 500, 9600, 0, 8, 1, 0),
            KEL_OK);
  ASSERT_EQ(Kel_Zephran1Phase_Client_CreateContext(&clientB, &channel, stateB.address, 100, 50, 500, 9600, 0, 8, 1, 0),
            KEL_OK);

  // A raw command to A is sent once; A answers only after the time-out, while the host asks B.
  const uint8_t serialRequest[1] = {0x2F};
  // SendCommand is expected to give up with KEL_E_SILENCE after a single request. ReadSerial on B
  // then starts while A's late answer is still due, so that answer arrives during B's exchange,
  // before B's own answer 150 ms after B's request.
  uint8_t answer[16];
  uint32_t length = 0;
  EXPECT_EQ(Kel_Zephran1Phase_Client_SendCommand(&clientA, serialRequest, 1, answer, sizeof answer, &length),
            KEL_E_SILENCE);
  char serial[9] = {};
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&clientB, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "07654321");
  // One request to B shows that A's frame, taken for a foreign answer, caused no repeat.
  EXPECT_EQ(b.requestCount(), 1u);
  EXPECT_EQ(a.answersSent(), 1u) << "A's answer was on the line during B's exchange";

  // Both meters in turn, each answering in time.
  a.state().answerDelayMs = 5;
  // With A's delay cut to 5 ms, both meters answer in time and the two reads alternate without
  // interfering. "01193046" is the default meter's serial.
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&clientA, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "01193046");
  ASSERT_EQ(Kel_Zephran1Phase_Client_ReadSerial(&clientB, serial, sizeof serial), KEL_OK);
  EXPECT_STREQ(serial, "07654321");
  // No meter object was created in this test, so deleting the channel is the only cleanup.
  Kel_SerialChannel_Delete(&channel);
}

// Each meter-interface operation is started with a stop requested on the line. It must return
// KEL_STOP_REQUESTED with exactly one request frame seen by the meter.
TEST_F(SimLink, HostStopEndsEveryOperationAtOnce) {
  Kel_DateTime t{};
  char text[64];
  Kel_EnergyShared_Passport passport{};
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues values{};
  static Kel_EnergyShared_ProfileRecord records[4];
  static Kel_EnergyShared_ScheduleParams schedule;
  Kel_EnergyShared_Event events[4];
  Kel_EnergyShared_ReadProfileParams range{};
  Kel_EnergyShared_ReadEventsParams eventRange{};
  uint32_t written = 0, truncated = 0, u = 0;
  Kel_MeterPowerLimit limit{};
  // The fields are enabled, limit and period, in the order RelayAndPowerLimit reads them back.
  const Kel_MeterPowerLimit newLimit{1, 5000.0, 10};
  Kel_EnergyShared_LcdValueList list{};
  Kel_EnergyShared_LcdValueList newList{};
  // A single item, so the write has something to send.
  newList.Values[0] = {1, 0};
  newList.ValuesCount = 1;
  Kel_EnergyShared_SettingsValues settings{};
  const Kel_EnergyShared_SettingsValues newSettings{1, 10.0, 1};
  static Kel_EnergyShared_ScheduleParams newSchedule;
  // A schedule read from the meter is valid. An invalid one is refused before anything is sent
  // (see InvalidTariffScheduleSendsNothing), which would break the one-request check below.
  ASSERT_EQ(table.ReadTariffSchedule(table.Meter, &newSchedule), KEL_OK);  // a valid schedule to write
  const Kel_MeterInterface& m = table;
  const std::vector<std::pair<const char*, std::function<uint32_t()>>> operations = {
      {"ReadLogicalDeviceName", [&] { return m.ReadLogicalDeviceName(m.Meter, text, sizeof text); }},
      {"ReadSerialNumber", [&] { return m.ReadSerialNumber(m.Meter, text, sizeof text); }},
      {"ReadTime", [&] { return m.ReadTime(m.Meter, &t); }},
      {"WriteTime", [&] { return m.WriteTime(m.Meter, &t); }},
      {"ReadPassport", [&] { return m.ReadPassport(m.Meter, &passport); }},
      {"ReadInstantValues", [&] { return m.ReadInstantValues(m.Meter, &all, &values); }},
      {"ReadInstantEnergy", [&] { return m.ReadInstantEnergy(m.Meter, &all, &values); }},
      {"ReadEnergyLoad", [&] { return m.ReadEnergyLoad(m.Meter, &range, records, 4, &written, &truncated); }},
      {"ReadEnergyDay", [&] { return m.ReadEnergyDay(m.Meter, &range, records, 4, &written, &truncated); }},
      {"ReadEnergyMonth", [&] { return m.ReadEnergyMonth(m.Meter, &range, records, 4, &written, &truncated); }},
      {"ReadEvents", [&] { return m.ReadEvents(m.Meter, &eventRange, events, 4, &written, &truncated); }},
      {"ReadLoadState", [&] { return m.ReadLoadState(m.Meter, &u); }},
      {"WriteLoadState", [&] { return m.WriteLoadState(m.Meter, 1); }},
      {"ReadPowerLimit", [&] { return m.ReadPowerLimit(m.Meter, &limit); }},
      {"WritePowerLimit", [&] { return m.WritePowerLimit(m.Meter, &newLimit); }},
      {"ReadTariffSchedule", [&] { return m.ReadTariffSchedule(m.Meter, &schedule); }},
      {"WriteTariffSchedule", [&] { return m.WriteTariffSchedule(m.Meter, &newSchedule, nullptr); }},
      {"ReadLcdActiveValues", [&] { return m.ReadLcdActiveValues(m.Meter, &list); }},
      {"WriteLcdActiveValues", [&] { return m.WriteLcdActiveValues(m.Meter, &newList); }},
      {"ReadSettings", [&] { return m.ReadSettings(m.Meter, &settings); }},
      {"WriteSettings", [&] { return m.WriteSettings(m.Meter, &newSettings); }},
  };
  for (const auto& [name, call] : operations) {
    // The stop comes with the first read of the operation: nothing more is sent after it.
    meter->clearRequests();
    // The stop is set before each call and cleared after it, so it never reaches the next
    // operation or the energy read at the end.
    line().requestStop(1);
    EXPECT_EQ(call(), KEL_STOP_REQUESTED) << name;
    EXPECT_EQ(meter->requestCount(), 1u) << name;
    line().requestStop(0);
  }
  // The probe of the extended meter was stopped every time: the next energy read still probes.
  EXPECT_EQ(object.Probed, 0u);
  // The energy read stopped above left Probed at 0, so this read sends the probe command 0x85
  // first and only then records that the probe was done.
  meter->clearRequests();
  ASSERT_EQ(table.ReadInstantEnergy(table.Meter, &all, &values), KEL_OK);
  EXPECT_EQ(commands().front(), 0x85);
  EXPECT_EQ(object.Probed, 1u);
}

}  // namespace
}  // namespace kel::test::single_phase
