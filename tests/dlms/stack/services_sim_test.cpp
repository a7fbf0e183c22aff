// GET, SET and ACTION against the DLMS simulator: every data type both ways (checked against the
// simulator's own encoding), a profile of thousands of rows in blocks, writes and method parameters
// larger than one block, lists, the meter's refusals and exception responses.
#include <functional>
#include <string>

#include "cosem_fixture.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;
using simdlms::Value;

constexpr std::array<uint8_t, 6> kScratchLn = {0, 0, 96, 128, 0, 255};  // read-write, any type
constexpr std::array<uint8_t, 6> kEchoLn = {0, 128, 0, 0, 0, 255};      // method 1 echoes its parameters
constexpr uint16_t kEchoClass = 8192;

Bytes bytesOf(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// One value of each data type, as the simulator builds it and as the client's tree.
struct TypeCase {
  const char* name;
  Value meter;
  std::function<CosemValue(ValueTree&)> client;
};

std::vector<TypeCase> everyType() {
  static const uint8_t dt[12] = {0x07, 0xEA, 1, 15, 4, 12, 30, 45, 0, 0xFF, 0x4C, 0x00};
  static const uint8_t d[5] = {0x07, 0xEA, 1, 15, 4};
  static const uint8_t t[4] = {12, 30, 45, 99};
  const Bytes longOctets = bytesOf(200, 3);
  return {
      {"null-data", Value::null(), [](ValueTree&) { return CosemValue{nullptr, kTagNull, 0}; }},
      {"boolean", Value::boolean(true), [](ValueTree& v) { return v.number<uint8_t>(kTagBoolean, 1); }},
      {"bit-string", Value::bitString({0xA5, 0xF0}, 12),
       [](ValueTree& v) { return v.bytes(kTagBitString, "\xA5\xF0", 2, 12); }},
      {"double-long", Value::doubleLong(-123456), [](ValueTree& v) { return v.number<int32_t>(kTagDoubleLong, -123456); }},
      {"double-long-unsigned", Value::doubleLongUnsigned(0xDEADBEEF),
       [](ValueTree& v) { return v.number<uint32_t>(kTagDoubleLongUnsigned, 0xDEADBEEF); }},
      {"octet-string of 200", Value::octetString(longOctets), [longOctets](ValueTree& v) { return v.octets(longOctets); }},
      {"visible-string", Value::visibleString("KEL"), [](ValueTree& v) { return v.octets({'K', 'E', 'L'}, kTagVisibleString); }},
      {"utf8-string", Value::utf8String("\xC3\xBC"), [](ValueTree& v) { return v.octets({0xC3, 0xBC}, kTagUtf8String); }},
      {"bcd", Value::bcd(0x42), [](ValueTree& v) { return v.number<uint8_t>(kTagBcd, 0x42); }},
      {"integer", Value::integer(-5), [](ValueTree& v) { return v.number<int8_t>(kTagInteger, -5); }},
      {"long", Value::long16(-1234), [](ValueTree& v) { return v.number<int16_t>(kTagLong, -1234); }},
      {"unsigned", Value::unsigned8(200), [](ValueTree& v) { return v.number<uint8_t>(kTagUnsigned, 200); }},
      {"long-unsigned", Value::longUnsigned(0x1234), [](ValueTree& v) { return v.number<uint16_t>(kTagLongUnsigned, 0x1234); }},
      {"long64", Value::long64(-1234567890123LL), [](ValueTree& v) { return v.number<int64_t>(kTagLong64, -1234567890123LL); }},
      {"long64-unsigned", Value::long64Unsigned(0xFEDCBA9876543210ULL),
       [](ValueTree& v) { return v.number<uint64_t>(kTagLong64Unsigned, 0xFEDCBA9876543210ULL); }},
      {"enum", Value::enumerated(7), [](ValueTree& v) { return v.number<uint8_t>(kTagEnum, 7); }},
      {"float32", Value::float32(3.5f), [](ValueTree& v) { return v.number<float>(kTagFloat32, 3.5f); }},
      {"float64", Value::float64(-2.25), [](ValueTree& v) { return v.number<double>(kTagFloat64, -2.25); }},
      {"date-time", Value::dateTime(dt), [](ValueTree& v) { return v.bytes(kTagDateTime, dt, 12, 12); }},
      {"date", Value::date(d), [](ValueTree& v) { return v.bytes(kTagDate, d, 5, 5); }},
      {"time", Value::time(t), [](ValueTree& v) { return v.bytes(kTagTime, t, 4, 4); }},
      {"array", Value::array({Value::longUnsigned(1), Value::longUnsigned(2), Value::longUnsigned(3)}),
       [](ValueTree& v) {
         return v.list(kTagArray, {v.number<uint16_t>(kTagLongUnsigned, 1), v.number<uint16_t>(kTagLongUnsigned, 2),
                                   v.number<uint16_t>(kTagLongUnsigned, 3)});
       }},
      {"structure", Value::structure({Value::octetString({1, 2}), Value::array({Value::structure({Value::boolean(false)})})}),
       [](ValueTree& v) {
         return v.list(kTagStructure,
                       {v.octets({1, 2}), v.list(kTagArray, {v.list(kTagStructure, {v.number<uint8_t>(kTagBoolean, 0)})})});
       }},
      {"compact-array", Value::compactArray({Value::longUnsigned(10), Value::longUnsigned(20), Value::longUnsigned(30)}),
       [](ValueTree& v) {
         return v.list(kTagCompactArray, {v.number<uint16_t>(kTagLongUnsigned, 10), v.number<uint16_t>(kTagLongUnsigned, 20),
                                          v.number<uint16_t>(kTagLongUnsigned, 30)});
       }},
  };
}

// The simulated meter with a read-write object of any type and an echo method.
simdlms::ServerState meterWithScratch(size_t scratchCapacity = 256) {
  simdlms::ServerState s = simdlms::defaultServer();
  auto scratch = std::make_unique<simdlms::CosemObject>(1, 0, kScratchLn, 2);
  scratch->setValue(2, Value::null(), scratchCapacity);
  scratch->attribute(2).anyType = true;
  scratch->setAccess(2, simdlms::kReadWrite);
  s.objects.push_back(std::move(scratch));
  auto echo = std::make_unique<simdlms::CosemObject>(kEchoClass, 0, kEchoLn, 1, 2);
  echo->method(1).call = [](simdlms::Context&, simdlms::Reader* params, simdlms::Writer& ret) {
    if (params != nullptr) ret.bytes(params->current(), params->remaining());
    return uint8_t{simdlms::kSuccess};
  };
  echo->method(2).call = [](simdlms::Context&, simdlms::Reader*, simdlms::Writer&) { return uint8_t{simdlms::kSuccess}; };
  s.objects.push_back(std::move(echo));
  return s;
}

class Services : public CosemSimTest {
 protected:
  // The client's encoding of a decoded value (to compare with the meter's).
  Bytes encoded(const CosemValue& v) {
    const uint64_t saved = ctx()->txApduLength;
    ctx()->txApduLength = 0;
    EXPECT_EQ(cosemEncodeVarValue(&v, ctx()), kOk);
    Bytes out(ctx()->txApdu, ctx()->txApdu + ctx()->txApduLength);
    ctx()->txApduLength = saved;
    return out;
  }
  simdlms::CosemObject* scratch() { return server->state().find(1, kScratchLn); }
};

// Every type: written with SET (the meter stores exactly its own encoding of the value), read back
// with GET in the generic form, and sent to a method whose answer returns it.
TEST_F(Services, EveryDataTypeBothWays) {
  for (uint8_t transport : {kTransportHdlc8, kTransportWrapperA}) {
    start(meterWithScratch(), transport);
    open(32, 1, 1);
    uint8_t invoke = 0;
    for (const TypeCase& c : everyType()) {
      SCOPED_TRACE(c.name);
      ValueTree tree;
      const CosemValue value = c.client(tree);
      const Bytes expected = simdlms::encode(c.meter);

      Request w({{1, kScratchLn, 2}});
      w[0].value = &value;
      CosemSetResponse* s = set(w, invoke = incrInvokeId(invoke));
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->status, 0);
      EXPECT_EQ(s->results[0], 0);
      EXPECT_EQ(scratch()->attribute(2).value, expected);

      Request r({{1, kScratchLn, 0x80 | 2}});
      CosemGetResponse* g = get(r, invoke = incrInvokeId(invoke));
      ASSERT_NE(g, nullptr);
      ASSERT_EQ(g->status, 0);
      EXPECT_EQ(g->results[0].kind, 1);
      EXPECT_EQ(encoded(g->results[0].value), expected);

      Request a({{kEchoClass, kEchoLn, 1}});
      a[0].value = &value;
      CosemActionResponse* e = action(a, invoke = incrInvokeId(invoke));
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->status, 0);
      ASSERT_EQ(e->results[0].hasReturnValue, 1);
      EXPECT_EQ(encoded(e->results[0].returnValue), expected);
    }
    TearDown();
  }
}

// Read, write and invoke lists: one result per item, the meter's refusals item by item.
TEST_F(Services, Lists) {
  start(meterWithScratch());
  open(32, 1, 1);
  Request r({{8, kClockLn, 2}, {3, kEnergyLn, 3}, {1, {0, 0, 99, 99, 0, 255}, 2}, {15, kAssociationLn, 7}}, true);
  CosemGetResponse* g = get(r);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  EXPECT_EQ(g->results[0].status, 0);
  EXPECT_TRUE(isType(g->results[0].value, kTagOctetString, 12));
  EXPECT_EQ(g->results[1].status, 0);
  ASSERT_TRUE(isType(g->results[1].value, kTagStructure, 2));
  EXPECT_EQ(numberOf<uint8_t>(element(g->results[1].value, 1)), simdlms::kUnitWattHour);
  EXPECT_EQ(g->results[2].status, simdlms::kObjectUndefined);
  EXPECT_EQ(g->results[3].status, simdlms::kReadWriteDenied) << "the secret is write-only";
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g->results[i].kind, 12);

  ValueTree tree;
  const CosemValue a = tree.number<uint16_t>(kTagLongUnsigned, 77), b = tree.octets({9, 9});
  Request w({{1, kScratchLn, 2}, {8, kClockLn, 3}, {1, kDeviceNameLn, 2}}, true);
  w[0].value = &a;
  w[1].value = &a;  // the time zone is a long: a long-unsigned does not fit it
  w[2].value = &b;
  CosemSetResponse* s = set(w);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->status, 0);
  EXPECT_EQ(s->results[0], 0);
  EXPECT_NE(s->results[1], 0);
  EXPECT_EQ(s->results[2], simdlms::kReadWriteDenied);
  EXPECT_EQ(scratch()->attribute(2).value, hex("12 00 4D"));

  Request m({{kEchoClass, kEchoLn, 1}, {kEchoClass, kEchoLn, 2}, {3, kEnergyLn, 9}}, true);
  m[0].value = &b;
  CosemActionResponse* e = action(m);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->status, 0);
  EXPECT_EQ(e->results[0].status, 0);
  EXPECT_EQ(payload(e->results[0].returnValue), Bytes({9, 9}));
  EXPECT_EQ(e->results[1].status, 0);
  EXPECT_EQ(e->results[1].hasReturnValue, 0);
  EXPECT_EQ(e->results[2].status, simdlms::kObjectUndefined);
}

// The whole load profile, 5760 rows, in blocks: every row equals the meter's. Read again into a
// buffer that holds only part of it: the complete rows that fit are kept and the overflow says so.
TEST_F(Services, ProfileOfThousandsOfRowsInBlocks) {
  start(simdlms::defaultServer(), kTransportHdlc8, 256 * 1024);
  link(16, 1024, 3);
  ASSERT_EQ(params(1, 0, 0, nullptr, 0, 1024), kOk);
  ASSERT_EQ(associate(), kOk);
  auto* profile = server->state().findAs<simdlms::ProfileGeneric>(simdlms::obis(1, 0, 99, 1, 0, 255));
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->entriesInUse(), 5760u);
  Request r({{7, kProfileLn, 2}});
  CosemGetResponse* g = get(r);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  EXPECT_EQ(g->results[0].kind, 2);
  EXPECT_EQ(ctx()->blockOverflow, 0);
  const CosemValue& rows = g->results[0].value;
  ASSERT_EQ(rows.type, kTagArray);
  ASSERT_EQ(rows.length, 5760u);
  for (size_t i = 0; i < rows.length; ++i) {
    size_t length = 0;
    const uint8_t* row = profile->row(i, length);
    ASSERT_EQ(encoded(element(rows, i)), Bytes(row, row + length)) << "row " << i;
  }
  const uint64_t blocks = ctx()->lastBlockNumber;
  EXPECT_GT(blocks, 100u) << "the meter's PDU limits each block";

  // Selective access by entry: rows 2000 to 2999.
  Request e({{7, kProfileLn, 2}});
  e[0].access.selector = 2;
  e[0].access.fromEntry = 2000;
  e[0].access.toEntry = 2999;
  g = get(e, 2);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  ASSERT_EQ(g->results[0].value.length, 1000u);
  size_t length = 0;
  const uint8_t* first = profile->row(1999, length);
  EXPECT_EQ(encoded(element(g->results[0].value, 0)), Bytes(first, first + length));
  TearDown();

  // 65535 bytes of buffer with a proposal of 65535: the AARQ asks for what fits after the LLC header.
  start(simdlms::defaultServer(), kTransportHdlc8, 65535);
  link(16, 1024, 3);
  ASSERT_EQ(params(1, 0, 0, nullptr, 0, 0xFFFF), kOk);
  ASSERT_EQ(associate(), kOk);
  EXPECT_EQ(serverAssociation(16)->clientMaxPdu, 65532);
  g = get(r);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  EXPECT_EQ(ctx()->blockOverflow, 1);
  const CosemValue& kept = g->results[0].value;
  ASSERT_EQ(kept.type, kTagArray);
  EXPECT_EQ(kept.length, (65535u - 4) / 36) << "every complete row of 36 bytes after the array header 01 82 16 80";
  profile = server->state().findAs<simdlms::ProfileGeneric>(simdlms::obis(1, 0, 99, 1, 0, 255));
  const uint8_t* last = profile->row(kept.length - 1, length);
  EXPECT_EQ(encoded(element(kept, kept.length - 1)), Bytes(last, last + length));
}

// A value larger than the meter's PDU is written in blocks, and method parameters larger than it go
// in parameter blocks (the echo answers in blocks too).
TEST_F(Services, WritesAndParametersLargerThanOneBlock) {
  for (uint8_t transport : {kTransportHdlc8, kTransportWrapperA}) {
    start(meterWithScratch(8000), transport);
    open(32, 1, 1);
    ASSERT_EQ(ctx()->serverMaxPduSize, 1024);
    ValueTree tree;
    const Bytes big = bytesOf(5000, 11);
    const CosemValue value = tree.octets(big);
    Request w({{1, kScratchLn, 2}});
    w[0].value = &value;
    CosemSetResponse* s = set(w);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->status, 0);
    EXPECT_EQ(s->results[0], 0);
    EXPECT_EQ(ctx()->blockSent, 5u);
    EXPECT_EQ(scratch()->attribute(2).value, simdlms::encode(Value::octetString(big)));

    // Blocks must be confirmed.
    CosemSetResponse* unconfirmed = setData(ctx(), &w.list, 1, 0, 3, nullptr, kPolicyOfAssociation, nullptr);
    ASSERT_NE(unconfirmed, nullptr);
    EXPECT_EQ(unconfirmed->status, kBlocksNeedConfirmed);

    const Bytes params = bytesOf(3000, 5);
    const CosemValue p = tree.octets(params);
    Request a({{kEchoClass, kEchoLn, 1}});
    a[0].value = &p;
    CosemActionResponse* e = action(a);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->status, 0);
    ASSERT_EQ(e->results[0].hasReturnValue, 1);
    EXPECT_EQ(payload(e->results[0].returnValue), params);
    TearDown();
  }
}

// The meter's refusals are the status of a single request; an exception-response gives 0x13XY; an
// invalid class or a closed port sends nothing.
TEST_F(Services, RefusalsAndExceptions) {
  start(meterWithScratch());
  open(16, 1, 0);
  ValueTree tree;
  const CosemValue zone = tree.number<int16_t>(kTagLong, 60);
  struct Case {
    const char* name;
    uint8_t service;  // 0 GET, 1 SET, 2 ACTION
    Item item;
    uint16_t expected;
  } cases[] = {
      {"GET of a missing object", 0, {3, {1, 0, 99, 8, 0, 255}, 2}, simdlms::kObjectUndefined},
      {"GET of a write-only attribute", 0, {15, kAssociationLn, 7}, simdlms::kReadWriteDenied},
      {"GET naming the wrong class", 0, {4, kEnergyLn, 2}, simdlms::kObjectClassInconsistent},
      {"SET of a read-only attribute", 1, {8, kClockLn, 3}, simdlms::kReadWriteDenied},
      {"ACTION the public client may not invoke", 2, {3, kEnergyLn, 1}, simdlms::kReadWriteDenied},
      {"GET of class 2", 0, {2, kClockLn, 2}, kInvalidClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->clearRequests();
    Request r({c.item});
    uint16_t status = 0;
    if (c.service == 0) status = get(r)->status;
    if (c.service == 1) {
      r[0].value = &zone;
      status = set(r)->status;
    }
    if (c.service == 2) status = action(r)->status;
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(server->requestCount(), c.expected == kInvalidClass ? 0u : 1u);
  }
  EXPECT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);

  // An association that did not grant GET: the meter answers with exception-response 01 02.
  ASSERT_EQ(setParamsAARQ(ctx(), 1, 0, nullptr, nullptr, nullptr, 0, 12, nullptr, nullptr, 0, 0xFFFF, 0x000008, 0, 0),
            kOk);
  ASSERT_EQ(associate(), kOk);
  Request r({{8, kClockLn, 2}});
  EXPECT_EQ(get(r)->status, 0x1321);

  ASSERT_EQ(closePort(ctx()), kOk);
  CosemGetResponse* g = get(r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, kPortClosed);
}

// A notification the meter pushes before its answer is set aside; the answer is taken.
TEST_F(Services, NotificationsAreNeverTakenForTheAnswer) {
  for (uint8_t transport : {kTransportHdlc8, kTransportWrapperA}) {
    start(simdlms::defaultServer(), transport);
    open(16, 1, 0);
    server->faults().eventNotification = 3;
    Request r({{3, kEnergyLn, 2}});
    for (uint8_t i = 1; i <= 3; ++i) {
      CosemGetResponse* g = get(r, i);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->status, 0);
      EXPECT_EQ(g->results[0].value.type, kTagDoubleLongUnsigned);
    }
    TearDown();
  }
}

// The class forms: a register's scaler and unit, the clock's attributes, a profile's capture period.
TEST_F(Services, ClassForms) {
  start(simdlms::defaultServer());
  open(16, 1, 0);
  Request r({{3, kEnergyLn, 3}, {8, kClockLn, 2}, {8, kClockLn, 3}, {8, kClockLn, 8}, {7, kProfileLn, 4},
             {3, kEnergyLn, 1}},
            true);
  CosemGetResponse* g = get(r);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(g->results[i].status, 0) << i;
  EXPECT_EQ(numberOf<int16_t>(g->results[2].value), -180);
  EXPECT_EQ(numberOf<uint32_t>(g->results[4].value), 900u);
  EXPECT_EQ(payload(g->results[5].value), Bytes(kEnergyLn.begin(), kEnergyLn.end()));
}

}  // namespace
}  // namespace kel::dlms::stack
