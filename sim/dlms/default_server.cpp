// The default simulated meter: clock, identification, energy and instant registers, a 15-minute
// load profile consistent with the energy registers, the association and SAP assignment objects,
// and five client SAPs with the security of the recorded exchanges.
#include <cstring>

#include "dlms/server_sim.h"

namespace kel::sim::dlms {

namespace {

// Energy of one 15-minute period (Wh) by hour of the day: a household-like day shape with some
// variation from the period number, so rows differ.
uint32_t periodEnergy(int64_t localSeconds, size_t index) {
  int hour = static_cast<int>((localSeconds % 86400 + 86400) % 86400 / 3600);
  uint32_t base = hour < 7 ? 120 : hour < 10 ? 300 : hour < 18 ? 220 : hour < 23 ? 420 : 180;
  return base + static_cast<uint32_t>(index * 37 % 23);
}

std::vector<uint8_t> bytesOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

}  // namespace

ServerState defaultServer() {
  ServerState s;
  static const uint8_t ek[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  static const uint8_t ak[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  std::memcpy(s.encryptionKey, ek, 16);
  std::memcpy(s.authenticationKey, ak, 16);
  std::memcpy(s.systemTitle, "KELPEER1", 8);

  ClientConfig pub;
  pub.address = 16;
  pub.mechanisms = 1u << kLowest;
  ClientConfig reader;
  reader.address = 32;
  reader.mechanisms = 1u << kLow;
  reader.secret = bytesOf("12345678");
  ClientConfig manager;
  manager.address = 48;
  manager.mechanisms = (1u << kHlsAes) | (1u << kHlsMd5) | (1u << kHlsSha1) | (1u << kHlsGmac);
  manager.secret = bytesOf("1234567812345678");
  manager.cipheredContext = true;
  ClientConfig md5Client;
  md5Client.address = 19;
  md5Client.mechanisms = 1u << kHlsMd5;
  md5Client.secret = bytesOf("1234567812345678");
  ClientConfig secured;
  secured.address = 64;
  secured.mechanisms = 1u << kHlsGmac;
  secured.cipheredContext = true;
  secured.requiredSecurity = 0x30;
  s.clients = {pub, reader, manager, md5Client, secured};

  // Clock: 2026-01-15 12:00:00 local time, UTC+3.
  auto clock = std::make_unique<Clock>();
  const int64_t now = civilToSeconds(2026, 1, 15, 12, 0, 0);
  clock->setLocalTime(now, -1);
  clock->timeZone = -180;
  const Obis clockLn = clock->logicalName();
  s.objects.push_back(std::move(clock));

  s.objects.push_back(makeData(obis(0, 0, 42, 0, 0, 255), Value::octetString(bytesOf("KELSIM0012345678"))));
  s.objects.push_back(makeData(obis(0, 0, 96, 1, 0, 255), Value::octetString(bytesOf("0012345678"))));
  s.objects.push_back(makeData(obis(0, 0, 96, 1, 1, 255), Value::visibleString("KEL-SIM-3")));
  s.objects.push_back(makeData(obis(1, 0, 0, 2, 0, 255), Value::octetString(bytesOf("1.0.7"))));

  // Load profile: clock and four energy increments per 15 minutes, 60 days up to the clock.
  const size_t rows = 5760;
  const Obis increments[4] = {obis(1, 0, 1, 29, 0, 255), obis(1, 0, 2, 29, 0, 255), obis(1, 0, 3, 29, 0, 255),
                              obis(1, 0, 4, 29, 0, 255)};
  std::vector<ProfileGeneric::CaptureObject> columns = {{8, clockLn, 2, 0}};
  for (const Obis& ln : increments) columns.push_back({3, ln, 2, 0});
  auto profile = std::make_unique<ProfileGeneric>(obis(1, 0, 99, 1, 0, 255), columns, 900, rows, 64);
  profile->sortObject = columns[0];
  uint64_t totals[4] = {1'250'000, 0, 310'000, 4'000};  // energy before the profile starts
  uint32_t last[4] = {};
  const int64_t first = now - static_cast<int64_t>(rows) * 900;
  for (size_t i = 0; i < rows; ++i) {
    int64_t t = first + static_cast<int64_t>(i + 1) * 900;
    uint32_t imp = periodEnergy(t - 900, i);
    uint32_t values[4] = {imp, 0, imp / 3, static_cast<uint32_t>(i % 5)};
    uint8_t row[64];
    Writer w(row, sizeof(row));
    w.structure(5);
    uint8_t dt[12];
    dateTimeFromSeconds(dt, t, -180, 0x00);
    w.octetString(dt, 12);
    for (int k = 0; k < 4; ++k) {
      w.doubleLongUnsigned(values[k]);
      totals[k] += values[k];
      last[k] = values[k];
    }
    profile->appendRow(row, w.size());
  }
  for (int k = 0; k < 4; ++k) s.objects.push_back(makeRegister(increments[k], Value::doubleLongUnsigned(last[k]), 0, k < 2 ? kUnitWattHour : kUnitVarHour));
  s.objects.push_back(std::move(profile));

  // Energy registers (Wh, varh), consistent with the profile's increments.
  s.objects.push_back(makeRegister(obis(1, 0, 1, 8, 0, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[0])), 0, kUnitWattHour));
  s.objects.push_back(makeRegister(obis(1, 0, 1, 8, 1, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[0] * 6 / 10)), 0, kUnitWattHour));
  s.objects.push_back(makeRegister(obis(1, 0, 1, 8, 2, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[0] - totals[0] * 6 / 10)), 0, kUnitWattHour));
  s.objects.push_back(makeRegister(obis(1, 0, 2, 8, 0, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[1])), 0, kUnitWattHour));
  s.objects.push_back(makeRegister(obis(1, 0, 3, 8, 0, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[2])), 0, kUnitVarHour));
  s.objects.push_back(makeRegister(obis(1, 0, 4, 8, 0, 255), Value::doubleLongUnsigned(static_cast<uint32_t>(totals[3])), 0, kUnitVarHour));

  // Instant values.
  s.objects.push_back(makeRegister(obis(1, 0, 32, 7, 0, 255), Value::longUnsigned(2301), -1, kUnitVolt));
  s.objects.push_back(makeRegister(obis(1, 0, 52, 7, 0, 255), Value::longUnsigned(2297), -1, kUnitVolt));
  s.objects.push_back(makeRegister(obis(1, 0, 72, 7, 0, 255), Value::longUnsigned(2310), -1, kUnitVolt));
  s.objects.push_back(makeRegister(obis(1, 0, 31, 7, 0, 255), Value::doubleLongUnsigned(5123), -3, kUnitAmpere));
  s.objects.push_back(makeRegister(obis(1, 0, 1, 7, 0, 255), Value::doubleLong(3520), 0, kUnitWatt));
  s.objects.push_back(makeRegister(obis(1, 0, 14, 7, 0, 255), Value::longUnsigned(5001), -2, kUnitHertz));

  // Demand: current average (class 5) and the maximum with its capture time (class 4).
  s.objects.push_back(makeDemandRegister(obis(1, 0, 1, 4, 0, 255), Value::doubleLongUnsigned(1820),
                                         Value::doubleLongUnsigned(1760), 0, kUnitWatt, 900));
  uint8_t maxTime[12];
  dateTimeFromSeconds(maxTime, now - 3 * 86400 + 19 * 3600 - 12 * 3600, -180, 0x00);
  s.objects.push_back(makeExtendedRegister(obis(1, 0, 1, 6, 0, 255), Value::doubleLongUnsigned(6120), 0, kUnitWatt,
                                           Value::unsigned8(0), maxTime));

  s.objects.push_back(std::make_unique<AssociationLn>());
  s.objects.push_back(makeSapAssignment(obis(0, 0, 41, 0, 0, 255), {{1, "KELSIM0012345678"}}));

  // The public client reads only: every writable attribute becomes read-only for it and no
  // method may be invoked (the HLS reply is not needed at the lowest level).
  for (auto& object : s.objects) {
    for (size_t i = 1; i <= object->attributeCount(); ++i) {
      uint8_t access = object->attribute(static_cast<uint8_t>(i)).access;
      if (access & kWriteOnly) {
        object->setAccess(static_cast<uint8_t>(i), access == kWriteOnly ? kNoAccess : kReadOnly, 16);
      }
    }
    for (size_t m = 1; m <= object->methodCount(); ++m) {
      object->setMethodAccess(static_cast<uint8_t>(m), kNoMethodAccess, 16);
    }
  }
  return s;
}

}  // namespace kel::sim::dlms
