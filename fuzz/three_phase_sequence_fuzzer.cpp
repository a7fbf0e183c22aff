// Fuzz harness for the three-phase meter layer: one meter-layer operation (passport, day and month
// energy, load and additional profile, events, tariff schedule, display lists, settings, instant
// values, clock, load state, power limit) runs against a line whose answers come from the input one at
// a time, so the multi-exchange decoders (profile walks, journal reads, tariff and display tables)
// see a different answer at every step. Built with -fsanitize=fuzzer it runs under libFuzzer; linked
// with replay_main.cpp it replays the files named on the command line.
//
// Input: byte 0 selects the operation; byte 1 bit 0 sends the answers raw instead of framed (address
// and CRC added), bit 1 sets the meter option that skips journals 32 to 47; bytes 2 to 7 are the
// meter's variant block (parameter 0x12), which steers what the meter layer asks for. The rest is a
// list of answers, each a length byte and that many bytes; the session opening and the firmware
// version are answered by the harness. When the list is used up the meter falls silent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_meter.h"

namespace {

constexpr uint8_t kAddress = 5;

struct SequenceLine {
  const uint8_t* rest = nullptr;  // answers not yet used
  size_t restLength = 0;
  bool raw = false;
  uint8_t variant[6] = {};
  std::vector<uint8_t> pending;
  size_t readAt = 0;

  void queue(const uint8_t* pdu, size_t length, bool framed) {
    pending.clear();
    readAt = 0;
    if (!framed) {
      pending.assign(pdu, pdu + length);
      return;
    }
    pending.push_back(kAddress);
    pending.insert(pending.end(), pdu, pdu + length);
    const uint16_t crc = Kel_Zephran3Phase_Transport_CalcCRC(pending.data(), 0, static_cast<int32_t>(pending.size()));
    pending.push_back(static_cast<uint8_t>(crc >> 8));
    pending.push_back(static_cast<uint8_t>(crc & 0xFF));
  }

  void queueNextAnswer() {
    pending.clear();
    readAt = 0;
    if (restLength == 0) return;  // silence
    size_t length = rest[0];
    if (length > restLength - 1) length = restLength - 1;
    queue(rest + 1, length, !raw);
    rest += 1 + length;
    restLength -= 1 + length;
  }
};

uint32_t sequenceWrite(void* user, const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  auto* line = static_cast<SequenceLine*>(user);
  *written = length;
  static const uint8_t ok[1] = {0x00};
  static const uint8_t version[3] = {9, 2, 3};
  if (length >= 4 && (data[1] == 0x00 || data[1] == 0x01 || data[1] == 0x02)) {
    line->queue(ok, 1, true);  // test, open and close of the session
  } else if (length >= 5 && data[1] == 0x08 && data[2] == 0x03) {
    line->queue(version, 3, true);
  } else if (length >= 5 && data[1] == 0x08 && data[2] == 0x12) {
    line->queue(line->variant, 6, true);
  } else {
    line->queueNextAnswer();
  }
  return KEL_OK;
}

uint32_t sequenceRead(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  auto* line = static_cast<SequenceLine*>(user);
  *received = 0;
  if (line->readAt >= line->pending.size()) {
    kel::foundation::sleepMs(timeoutMs);  // silence for the whole time-out (virtual clock)
    return KEL_OK;
  }
  size_t n = line->pending.size() - line->readAt;
  if (n > 9) n = 9;  // answers arrive in pieces
  if (n > capacity) n = capacity;
  std::memcpy(buffer, line->pending.data() + line->readAt, n);
  line->readAt += n;
  *received = static_cast<uint32_t>(n);
  return KEL_OK;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// Large records, kept off the stack.
Kel_Zephran3Phase_Client_Context gClient;
Kel_Zephran3PhaseMeter gMeter;
Kel_EnergyShared_Passport gPassport;
Kel_EnergyShared_ProfileRecord gRecords[48];
Kel_EnergyShared_Event gEvents[64];
Kel_EnergyShared_ScheduleParams gSchedule;
Kel_EnergyShared_LcdValueList gLcd;
Kel_EnergyShared_SettingsValues gSettings;
Kel_EnergyShared_InstantValues gInstants;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  kel::foundation::ScopedVirtualClock clock;
  SequenceLine line;
  line.raw = (data[1] & 1u) != 0;
  std::memcpy(line.variant, data + 2, 6);
  line.rest = data + 8;
  line.restLength = size - 8;

  Kel_CallbackChannel callbacks{&line, sequenceWrite, sequenceRead};
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  if (Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel) != KEL_OK) return 0;
  const uint8_t password[6] = {1, 1, 1, 1, 1, 1};
  Kel_Zephran3Phase_Client_CreateContext(&gClient, &channel, kAddress, 6, password, 100, 50, 300, 9600, 0, 8, 1, 0);
  Kel_MeterInterface table;
  const Kel_MeterCreateParams params = {&gClient, 0, (data[1] & 2u) != 0 ? 1u : 0u};
  if (Kel_Zephran3PhaseMeter_CreateContext(&gMeter, &params, &table) != KEL_OK) {
    Kel_SerialChannel_Delete(&channel);
    return 0;
  }

  // A day of the virtual clock's first week, and the whole of it.
  Kel_EnergyShared_ReadProfileParams range{};
  range.StartTime.Seconds = 1767225600 - 86400;
  range.EndTime.Seconds = 1767225600 + 86400;
  Kel_EnergyShared_ReadEventsParams events{};
  events.StartTime = range.StartTime;
  events.EndTime = range.EndTime;
  events.JournalType = data[0] >> 5;  // 0 (every journal) to 7
  Kel_EnergyShared_ReadInstantsParams instants{};
  const uint32_t instantTypes[] = {1, 2, 25, 26, 167, 168, 169};
  instants.TypesCount = sizeof(instantTypes) / sizeof(instantTypes[0]);
  std::memcpy(instants.Types, instantTypes, sizeof(instantTypes));

  void* m = table.Meter;
  uint32_t written = 0;
  uint32_t truncated = 0;
  uint32_t u = 0;
  char text[64];
  Kel_DateTime time{};
  Kel_MeterPowerLimit limit{};
  const uint32_t recordCapacity = sizeof(gRecords) / sizeof(gRecords[0]);
  const uint32_t eventCapacity = sizeof(gEvents) / sizeof(gEvents[0]);
  switch (data[0] % 19) {
    case 0: table.ReadPassport(m, &gPassport); break;
    case 1: table.ReadEnergyDay(m, &range, gRecords, recordCapacity, &written, &truncated); break;
    case 2: table.ReadEnergyMonth(m, &range, gRecords, recordCapacity, &written, &truncated); break;
    case 3: table.ReadEnergyLoad(m, &range, gRecords, recordCapacity, &written, &truncated); break;
    case 4: table.ReadEnergyAdditionalProfile(m, &range, gRecords, recordCapacity, &written, &truncated); break;
    case 5: table.ReadEvents(m, &events, gEvents, eventCapacity, &written, &truncated); break;
    case 6: table.ReadTariffSchedule(m, &gSchedule); break;
    case 7: table.ReadLcdAllValues(m, &gLcd); break;
    case 8: table.ReadLcdActiveValues(m, &gLcd); break;
    case 9: table.ReadSettings(m, &gSettings); break;
    case 10: table.ReadInstantValues(m, &instants, &gInstants); break;
    case 11: table.ReadInstantEnergy(m, &instants, &gInstants); break;
    case 12: table.ReadTime(m, &time); break;
    case 13: table.ReadSerialNumber(m, text, sizeof(text)); break;
    case 14: table.ReadLogicalDeviceName(m, text, sizeof(text)); break;
    case 15: table.ReadLoadState(m, &u); break;
    case 16: table.ReadPowerLimit(m, &limit); break;
    case 17: table.ReadEnergyLoadPeriod(m, &u); break;
    default: {
      // A read schedule written back: the write path walks the same tables the other way.
      Kel_EnergyShared_ScheduleParams copy{};
      if (!KEL_FAILED(table.ReadTariffSchedule(m, &copy))) {
        const Kel_MeterScheduleWriteRequest request{};
        table.WriteTariffSchedule(m, &copy, &request);
      }
      break;
    }
  }
  check(written <= recordCapacity || written <= eventCapacity);
  check(gClient.Application.AnswerLength <= 512);
  table.DisposeContext(m);
  Kel_SerialChannel_Delete(&channel);
  return 0;
}
