// A client for the SPODES meter's tests: associates as one of the meter's clients over the test
// HDLC link (HLS pass 3 and 4 computed with OpenSSL here) and runs GET (with GET-next blocks),
// SET and ACTION with APDUs built in the test.
#pragma once

#include <memory>

#include "dlms/spodes_meter.h"
#include "dlms_test_support.h"

namespace kel::sim::test {

struct Result {
  uint8_t code = 0xFF;  // Data-Access-Result / Action-Result; 0xFF: no or malformed answer
  dlms::Value value;    // data (GET) or return parameters (ACTION)
};

class SpodesFixture : public DlmsFixture {
 protected:
  void SetUp() override { build({}); }
  void build(const dlms::SpodesOptions& options) {
    start(dlms::spodesServer(options));
    link.reset();
  }
  dlms::SpodesMeter& meter() { return dlms::spodesMeter(*server); }
  int64_t local() { return meter().localSeconds(now); }

  // Connects the link and associates: 16 lowest, 32 low ("12345678"), 48 high (mechanism 2).
  // Returns the association result (0 accepted).
  int associate(uint8_t client = 48, uint16_t maxPdu = 0xFFFF);
  // Moves the device time on by ms, keeping the association (the link is opened again when the
  // meter's inactivity time-out has passed).
  void wait(int64_t ms);

  Result get(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, const Bytes& access = {});
  uint8_t set(uint16_t classId, const dlms::Obis& ln, uint8_t attribute, const dlms::Value& value);
  Result action(uint16_t classId, const dlms::Obis& ln, uint8_t method, const dlms::Value* parameter = nullptr);
  Result action(uint16_t classId, const dlms::Obis& ln, uint8_t method, const dlms::Value& parameter) {
    return action(classId, ln, method, &parameter);
  }
  // The value the server itself reads (the state the test compares with).
  dlms::Value state(const dlms::Obis& ln, uint8_t attribute) { return dlms::spodesRead(*server, ln, attribute, now); }

  std::unique_ptr<TestLink> link;
  uint8_t client = 0;
  uint16_t maxPdu = 0xFFFF;
};

// Encoding helpers.
Bytes encoded(const dlms::Value& value);
dlms::Value dateTimeValue(int64_t localSeconds, int16_t deviation = -180, uint8_t status = 0);
int64_t secondsOf(const dlms::Value& dateTime);  // local seconds of a 12-byte date-time
// Selective access by range on the clock column (from/to local seconds; -1: open bound).
Bytes rangeAccess(int64_t from, int64_t to);
// Selective access by entry (from, to, first and last column; 0 = newest / last).
Bytes entryAccess(uint32_t from, uint32_t to, uint16_t fromColumn = 1, uint16_t toColumn = 0);

}  // namespace kel::sim::test
