// Fuzz harness for the single-phase answer path: arbitrary bytes from the line go through the answer
// search, the exchange and one command decoder or meter-layer operation, and through the pure frame
// search directly. Built with -fsanitize=fuzzer it runs under libFuzzer; linked with replay_main.cpp it
// replays the files named on the command line; the single-phase test program replays the seed corpus.
//
// Input: byte 0 selects the operation, byte 1 the delivery (bit 0 set: the rest goes on the line as it
// stands, else framed with the meter's address and CRC; bits 1..3: bytes per read, 0 = all at once); the
// rest is the meter's answer to every request.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "kelmora/single_phase.h"
#include "kelmora/single_phase_meter.h"
#include "meters/single_phase/frame.h"

namespace {

constexpr uint32_t kFuzzAddress = 0x00123456;

struct FuzzLine {
  const uint8_t* answer = nullptr;
  size_t answerLength = 0;
  bool framed = true;
  size_t chunk = 0;
  std::vector<uint8_t> pending;
  size_t readAt = 0;
  size_t requests = 0;
};

uint32_t fuzzWrite(void* user, const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  auto* line = static_cast<FuzzLine*>(user);
  *written = length;
  ++line->requests;
  line->readAt = 0;
  if (!line->framed) {
    line->pending.assign(line->answer, line->answer + line->answerLength);
    return KEL_OK;
  }
  // The meter's frame around the answer, built with the family's own CRC function: the harness is after
  // the decoders, not the CRC.
  line->pending.assign(data, data + (length < 4 ? length : 4));
  line->pending.insert(line->pending.end(), line->answer, line->answer + line->answerLength);
  const uint16_t crc = Kel_Zephran1Phase_Transport_CalcCRC(line->pending.data(), 0,
                                                           static_cast<int32_t>(line->pending.size()));
  line->pending.push_back(static_cast<uint8_t>(crc >> 8));
  line->pending.push_back(static_cast<uint8_t>(crc & 0xFF));
  return KEL_OK;
}

uint32_t fuzzRead(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  auto* line = static_cast<FuzzLine*>(user);
  *received = 0;
  if (line->readAt >= line->pending.size()) {
    kel::foundation::sleepMs(timeoutMs);  // silence for the whole time-out
    return KEL_OK;
  }
  size_t n = line->pending.size() - line->readAt;
  if (line->chunk != 0 && n > line->chunk) n = line->chunk;
  if (n > capacity) n = capacity;
  std::memcpy(buffer, line->pending.data() + line->readAt, n);
  line->readAt += n;
  *received = static_cast<uint32_t>(n);
  return KEL_OK;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Operations that walk the meter's memory are bounded to a short period so that each input stays fast.
void meterOperation(Kel_Zephran1Phase_Client_Context* client, uint8_t which) {
  static Kel_Zephran1PhaseMeter meter;
  static Kel_EnergyShared_ProfileRecord records[4];
  static Kel_EnergyShared_Event events[8];
  static Kel_EnergyShared_ScheduleParams schedule;
  const Kel_MeterCreateParams params{client, 0, 0};
  Kel_MeterInterface table{};
  if (Kel_Zephran1PhaseMeter_CreateContext(&meter, &params, &table) != KEL_OK) return;
  Kel_EnergyShared_ReadProfileParams period{};
  Kel_Utils_CreateDateTime(2024, 3, 5, 0, 0, 0, 0, &period.StartTime);
  Kel_Utils_CreateDateTime(2024, 3, 6, 0, 0, 0, 0, &period.EndTime);
  Kel_EnergyShared_ReadEventsParams eventsPeriod{period.StartTime, period.EndTime, 0};
  Kel_EnergyShared_ReadInstantsParams all{};
  Kel_EnergyShared_InstantValues values{};
  Kel_EnergyShared_Passport passport{};
  uint32_t written = 0, truncated = 0;
  switch (which % 7) {
    case 0: table.ReadEnergyLoad(table.Meter, &period, records, 4, &written, &truncated); break;
    case 1: table.ReadEnergyDay(table.Meter, &period, records, 4, &written, &truncated); break;
    case 2: table.ReadEnergyMonth(table.Meter, &period, records, 4, &written, &truncated); break;
    case 3: table.ReadEvents(table.Meter, &eventsPeriod, events, 8, &written, &truncated); break;
    case 4: table.ReadInstantValues(table.Meter, &all, &values); break;
    case 5: table.ReadTariffSchedule(table.Meter, &schedule); break;
    default: table.ReadPassport(table.Meter, &passport); break;
  }
  check(written <= 8);
  check(values.ValuesCount <= KEL_ENERGY_SHARED_MAX_INSTANT_VALUES);
  check(schedule.DaysCount <= KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX);
  for (uint32_t i = 0; i < written && i < 4; ++i) check(records[i].ValuesCount <= KEL_ENERGY_SHARED_MAX_PROFILE_VALUES);
  table.DisposeContext(table.Meter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  kel::foundation::ScopedVirtualClock clock(1709596800);  // 2024-03-05
  FuzzLine line;
  line.answer = data + 2;
  line.answerLength = size - 2;
  line.framed = (data[1] & 1u) == 0;
  line.chunk = (data[1] >> 1) & 7u;

  Kel_CallbackChannel callbacks{&line, fuzzWrite, fuzzRead};
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  if (Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel) != KEL_OK) return 0;
  static Kel_Zephran1Phase_Client_Context client;
  Kel_Zephran1Phase_Client_CreateContext(&client, &channel, kFuzzAddress, 100, 20, 200, 9600, 0, 8, 1, 0);

  Kel_Zephran1Phase_Time time{};
  Kel_DateTime t{};
  Kel_Zephran1Phase_Energy energy{};
  Kel_Zephran1Phase_EnergySnapshot snapshot{};
  Kel_Zephran1Phase_PowerBlock block{};
  Kel_Zephran1Phase_Event event{};
  Kel_Zephran1Phase_StatusEvent status{};
  Kel_Zephran1Phase_Parameters parameters{};
  Kel_Zephran1Phase_Model model{};
  Kel_Zephran1Phase_HolidayTable holidays{};
  Kel_Zephran1Phase_TariffTable tariffs{};
  Kel_Zephran1Phase_Maximum maximum{};
  Kel_Zephran1Phase_PowerLimitMode mode{};
  Kel_Zephran1Phase_TariffEnergyLimit limits{};
  Kel_Zephran1Phase_UIP uip{};
  Kel_Zephran1Phase_NetParams net{};
  Kel_Zephran1Phase_FirmwareVersion version{};
  uint8_t b[4] = {};
  uint16_t w = 0;
  uint32_t u = 0, u2 = 0;
  double d = 0;
  char text[16] = {};
  uint8_t raw[8];
  Kel_Zephran1Phase_Client_Context* c = &client;
  switch (data[0] % 32) {
    case 0: Kel_Zephran1Phase_Client_ReadTime(c, &t); break;
    case 1: Kel_Zephran1Phase_Client_ReadDateTime(c, &time); break;
    case 2: Kel_Zephran1Phase_Client_ReadSerial(c, text, sizeof text); break;
    case 3: Kel_Zephran1Phase_Client_ReadEnergy(c, 0x27, &energy); break;
    case 4: Kel_Zephran1Phase_Client_ReadEnergyMonth12(c, 3, 0x38, &energy); break;
    case 5: Kel_Zephran1Phase_Client_ReadEnergyDay48(c, 24, 3, 5, &snapshot); break;
    case 6: Kel_Zephran1Phase_Client_ReadPowerUnit48(c, 24, 3, 5, 13, 45, &block); break;
    case 7: Kel_Zephran1Phase_Client_ReadEvent1(c, 0, &event); break;
    case 8: Kel_Zephran1Phase_Client_ReadEvent3(c, 0, &status); break;
    case 9: Kel_Zephran1Phase_Client_ReadEvent4(c, 0, 3, &event); break;
    case 10: Kel_Zephran1Phase_Client_ReadEvent5(c, 0, &event); break;
    case 11: Kel_Zephran1Phase_Client_ReadParameters(c, &parameters); break;
    case 12: Kel_Zephran1Phase_Client_ReadModel(c, &model); break;
    case 13: Kel_Zephran1Phase_Client_ReadHolidaysTable(c, 1, &holidays); break;
    case 14: Kel_Zephran1Phase_Client_ReadTariffsTable(c, 5, 7, &tariffs); break;
    case 15: Kel_Zephran1Phase_Client_ReadMaximum(c, 1, &maximum); break;
    case 16: Kel_Zephran1Phase_Client_ReadPowerLimitMode(c, &mode); break;
    case 17: Kel_Zephran1Phase_Client_ReadTariffEnergyLimit(c, &limits); break;
    case 18: Kel_Zephran1Phase_Client_ReadUIP(c, &uip); break;
    case 19: Kel_Zephran1Phase_Client_ReadExtendedNetParams(c, &net); break;
    case 20: Kel_Zephran1Phase_Client_ReadFirmwareVersion(c, &version); break;
    case 21: Kel_Zephran1Phase_Client_ReadProdDate(c, &t); break;
    case 22: Kel_Zephran1Phase_Client_ReadLastConfigTime(c, &t); break;
    case 23: Kel_Zephran1Phase_Client_ReadRunningTime(c, &u, &u2); break;
    case 24: Kel_Zephran1Phase_Client_ReadModemAddressLevel(c, &w, b); break;
    case 25: Kel_Zephran1Phase_Client_ReadPowerLimit(c, &d); break;
    case 26: Kel_Zephran1Phase_Client_ReadEnergyMonth48(c, 24, 2, &snapshot); break;
    case 27: Kel_Zephran1Phase_Client_SendCommand(c, b, 1, raw, sizeof raw, &u); break;
    default: meterOperation(c, static_cast<uint8_t>((data[0] % 32 - 28) * 8 + data[0] / 32)); break;
  }
  check(client.Application.AnswerLength <= KEL_ZEPHRAN1PHASE_RECEIVE_SIZE);
  check(std::memchr(text, 0, sizeof text) != nullptr || data[0] % 32 != 2);
  Kel_SerialChannel_Delete(&channel);

  // The pure frame search on the raw input, with and without a known payload length.
  const uint32_t n = size > 128 ? 128u : static_cast<uint32_t>(size);
  for (uint32_t expected : {0u, 1u, 5u, 17u, 33u}) {
    for (uint32_t checkedEnd : {0u, n / 2}) {
      const auto m = kel::meters::single_phase::findFrame(data, n, kFuzzAddress, expected, checkedEnd);
      if (m.found) check(m.start + m.length <= n && m.length >= kel::meters::single_phase::kMinFrame);
    }
  }
  check(kel::meters::single_phase::firstUsable(data, n, kFuzzAddress) <= n);
  return 0;
}
