// Fuzz harness for the three-phase answer path: arbitrary bytes from the line go through the frame
// search, the exchange and one command decoder, and through the fast-read decoder directly. Built
// with -fsanitize=fuzzer it runs under libFuzzer; linked with
// replay_main.cpp it replays the files
// named on the command line; the three-phase test program replays the seed corpus as a normal test.
//
// Input: byte 0 selects the command, byte 1 bit 0 whether the rest is sent framed (address and CRC
// added) or raw; the rest is the meter's answer to every request after the session is open.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/clock.h"
#include "kelmora/three_phase.h"
#include "meters/three_phase/frame.h"

namespace {

struct FuzzLine {
  const uint8_t* answer = nullptr;
  size_t answerLength = 0;
  bool framed = true;
  std::vector<uint8_t> pending;
  size_t readAt = 0;

  void queueFrame(const uint8_t* pdu, size_t length) {
    pending.assign(1, 0x05);
    pending.insert(pending.end(), pdu, pdu + length);
    const uint16_t crc = Kel_Zephran3Phase_Transport_CalcCRC(pending.data(), 0, static_cast<int32_t>(pending.size()));
    pending.push_back(static_cast<uint8_t>(crc >> 8));
    pending.push_back(static_cast<uint8_t>(crc & 0xFF));
    readAt = 0;
  }
};

uint32_t fuzzWrite(void* user, const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  auto* line = static_cast<FuzzLine*>(user);
  *written = length;
  if (length < 4) return KEL_OK;
  static const uint8_t ok[1] = {0x00};
  static const uint8_t version[3] = {9, 2, 3};
  static const uint8_t variant[6] = {0x0C, 0x10, 0x00, 0x00, 0x12, 0x40};
  if (data[1] == 0x01 || data[1] == 0x02 || data[1] == 0x00) {
    line->queueFrame(ok, 1);
  } else if (data[1] == 0x08 && data[2] == 0x03) {
    line->queueFrame(version, 3);
  } else if (data[1] == 0x08 && data[2] == 0x12) {
    line->queueFrame(variant, 6);
  } else if (line->framed) {
    line->queueFrame(line->answer, line->answerLength);
  } else {
    line->pending.assign(line->answer, line->answer + line->answerLength);
    line->readAt = 0;
  }
  return KEL_OK;
}

uint32_t fuzzRead(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  auto* line = static_cast<FuzzLine*>(user);
  *received = 0;
  if (line->readAt >= line->pending.size()) {
    kel::foundation::sleepMs(timeoutMs);  // silence for the whole time-out
    return KEL_OK;
  }
  // Deliver in small pieces so that the assembly of split answers is exercised too.
  size_t n = line->pending.size() - line->readAt;
  if (n > 7) n = 7;
  if (n > capacity) n = capacity;
  std::memcpy(buffer, line->pending.data() + line->readAt, n);
  line->readAt += n;
  *received = static_cast<uint32_t>(n);
  return KEL_OK;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  kel::foundation::ScopedVirtualClock clock;
  FuzzLine line;
  line.answer = data + 2;
  line.answerLength = size - 2;
  line.framed = (data[1] & 1u) == 0;

  Kel_CallbackChannel callbacks{&line, fuzzWrite, fuzzRead};
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  if (Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel) != KEL_OK) return 0;
  static Kel_Zephran3Phase_Client_Context client;
  const uint8_t password[6] = {2, 2, 2, 2, 2, 2};
  Kel_Zephran3Phase_Client_CreateContext(&client, &channel, 5, 6, password, 100, 50, 300, 9600, 0, 8, 1, 0);

  Kel_EnergyShared_Value values[80];
  uint16_t count = 0;
  uint8_t b[9];
  uint16_t w[6];
  uint32_t u = 0;
  double d = 0;
  char text[64];
  Kel_DateTime t{};
  Kel_Zephran3Phase_Feature features[40];
  Kel_Zephran3Phase_MaxPower powers[8];
  switch (data[0] % 16) {
    case 0: Kel_Zephran3Phase_Client_ReadTime(&client, &t); break;
    case 1: Kel_Zephran3Phase_Client_ReadSerial(&client, text, sizeof(text), &t); break;
    case 2: Kel_Zephran3Phase_Client_ReadEnergy(&client, 0, 0, 0, nullptr, values, 80, &count); break;
    case 3: Kel_Zephran3Phase_Client_ReadQuality(&client, values, 69, &count); break;
    case 4: Kel_Zephran3Phase_Client_ReadMeterErrors(&client, b, sizeof(b), &count); break;
    case 5: Kel_Zephran3Phase_Client_ReadFeatures(&client, features, 40, &count); break;
    case 6: Kel_Zephran3Phase_Client_ReadLoadStatusWord(&client, b, &b[0]); break;
    case 7: Kel_Zephran3Phase_Client_ReadDurationLimiters(&client, &w[0], &w[1], &b[0], &b[1], &b[2], &b[3]); break;
    case 8: Kel_Zephran3Phase_Client_ReadPowerLimit(&client, &d); break;
    case 9: Kel_Zephran3Phase_Client_ReadEnergyMonth(&client, 4, values, 80, &count); break;
    case 10: Kel_Zephran3Phase_Client_ReadFixedParam(&client, values, 80, &count); break;
    case 11: Kel_Zephran3Phase_Client_ReadInstantParam(&client, 79 + data[1] % 122, values, 2, &count); break;
    case 12: Kel_Zephran3Phase_Client_ReadDaysMaxPower(&client, 1, powers, 8, &count); break;
    case 13: Kel_Zephran3Phase_Client_ReadLastRecordAveragePower(&client, &w[0], &t, &b[0]); break;
    case 14: Kel_Zephran3Phase_Client_ReadEnergyCurrent(&client, values, 80, &count); break;
    default: Kel_Zephran3Phase_Client_ReadPowerLoss(&client, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5]); break;
  }
  check(count <= 80);
  check(client.Application.AnswerLength <= 512);
  Kel_SerialChannel_Delete(&channel);

  // The pure frame search on the raw input, with every acceptance rule.
  const uint32_t n = size > 512 ? 512u : static_cast<uint32_t>(size);
  for (uint32_t expected : {0u, 1u, 3u, 16u, 255u}) {
    for (int flags = 0; flags < 8; ++flags) {
      const auto m = kel::meters::three_phase::findFrame(data, n, data[0], expected, flags & 1, (flags & 2) != 0,
                                                         (flags & 4) != 0);
      if (m.verdict == kel::meters::three_phase::FrameVerdict::kFound) check(m.dataStart + m.dataLength + 2 <= n);
    }
  }

  count = 0;
  Kel_Zephran3Phase_Application_Fast_ReadParameters(data, static_cast<uint32_t>(size), values, 80, &count);
  check(count <= 80);
  (void)u;
  return 0;
}
