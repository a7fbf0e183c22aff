// GET, SET, ACTION and commands of the typed client against the DLMS simulator: every data type read
// and written, registers with their scalers, refusals as result bytes, a write larger than one block,
// methods with parameters, the object list.
#include <gtest/gtest.h>

#include "dlms/client/internal.h"
#include "kelmora/dlms_classes.h"
#include "sim_fixture.h"

namespace kel::dlms::client::testing {
namespace {

using simdlms::Value;

// One read-write data object per data type, at 0.128.96.200.n.255.
std::vector<Value> everyType() {
  // Raw bytes handed to the date-time, date and time factories, which take their content as given.
  const uint8_t dt[12] = {0x07, 0xEA, 1, 15, 4, 12, 0, 0, 0, 0xFF, 0x4C, 0x00};
  const uint8_t d[5] = {0x07, 0xEA, 1, 15, 4};
  const uint8_t t[4] = {12, 30, 0, 0};
  return {
      Value::boolean(true), Value::bitString({0xA5, 0xF0}, 12), Value::doubleLong(-123456),
      Value::doubleLongUnsigned(4000000000u), Value::octetString({1, 2, 3, 0, 255}), Value::visibleString("KEL meter"),
      Value::utf8String("Зефран"), Value::bcd(0x42), Value::integer(-7), Value::long16(-30000), Value::unsigned8(200),
      Value::longUnsigned(65000), Value::long64(-5000000000ll), Value::long64Unsigned(18000000000000000000ull),
      Value::enumerated(3), Value::float32(-1.25f), Value::float64(6.02e23), Value::dateTime(dt), Value::date(d),
      Value::time(t), Value::null(),
      Value::array({Value::structure({Value::unsigned8(1), Value::octetString({9})}),
                    Value::structure({Value::unsigned8(2), Value::octetString({})})}),
      Value::structure({Value::longUnsigned(7), Value::array({Value::integer(1), Value::integer(-1)}), Value::structure({})}),
  };
}

// A value of the same type with another content.
Value changed(const Value& v) {
  // The copy keeps tag, bit count and items, so only the content fields set below differ from `v`.
  Value c = v;
  switch (v.tag) {
    // These tags are the signed kinds that ValueBuilder stores as int32, int8, int16 and int64.
    // Negating, halving and subtracting one changes every value and keeps it in range: -123456
    // becomes 61727, -7 becomes 2, -30000 becomes 14999, and 0 becomes -1.
    case 5: case 15: case 16: case 20: c.i = -v.i / 2 - 1; break;
    // Tag 3 holds the `true` of everyType, so zero is a different content.
    case 3: c.u = 0; break;
    // Dividing an unsigned value by three keeps it in its width and changes any non-zero value:
    // 200 becomes 66, 65000 becomes 21666 and 4000000000 becomes 1333333333.
    case 6: case 13: case 17: case 18: case 21: case 22: c.u = v.u / 3; break;
    // The float -1.25 becomes 2.5. The double 6.02e23 becomes -1.204e24.
    case 23: case 24: c.f = v.f * -2; break;
    case 25: c.bytes[6] = 1; break;  // the hour
    case 26: c.bytes[3] = 16; break;
    case 27: c.bytes[0] = 23; break;
    default:
      // Byte-carrying kinds flip bits of their first byte, so the octet string {1, 2, 3, 0, 255}
      // starts with 0x10 and the bit string with 0xB4. A null or an empty octet string has no
      // bytes and keeps its content.
      if (!c.bytes.empty()) c.bytes[0] ^= 0x11;
      break;
  }
  // Arrays and structures change through their elements, recursively. An empty structure therefore
  // stays as it was.
  for (auto& item : c.items) item = changed(item);
  return c;
}

// The index goes into the fifth byte of the logical name, so each of the 23 values in everyType
// gets its own object.
simdlms::Obis typeName(size_t n) { return simdlms::obis(0, 128, 96, 200, static_cast<uint8_t>(n), 255); }

const Kel_Dlms_CosemObject kClockTime = object(8, {0, 0, 1, 0, 0, 255}, 2);
// Same logical name as kClockTime. ExecuteAction is given 6 as the method, and the staged clock
// value belongs to attribute 2.
const Kel_Dlms_CosemObject kShiftTime = object(8, {0, 0, 1, 0, 0, 255}, 6);

class DlmsRequests : public SimClientTest {
 protected:
  // Starts as a value that no reply sets, so a call that never writes the result byte cannot pass
  // as success.
  uint8_t result = 0xEE;
  // Fails the test if the request itself did not go through, then returns the meter's result byte,
  // where 0 means success. The decoded value stays in the client for the GetXxx_ValueParams calls
  // that follow.
  uint8_t read(const Kel_Dlms_CosemObject& o) {
    EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &o, &result), KEL_OK);
    return result;
  }
};

TEST_F(DlmsRequests, EveryDataTypeReadAndWritten) {
  simdlms::ServerState state = simdlms::defaultServer();
  const std::vector<Value> values = everyType();
  for (size_t n = 0; n < values.size(); ++n) {
    auto data = std::make_unique<simdlms::CosemObject>(1, 0, typeName(n), 2);
    data->setValue(2, values[n], 256);
    data->setAccess(2, simdlms::kReadWrite);
    state.objects.push_back(std::move(data));
  }
  // Client 32 with the password, so the writes below pass access checks that the public client 16
  // would fail.
  start(ClientSetup(32, 1, "12345678"), std::move(state));
  for (size_t n = 0; n < values.size(); ++n) {
    // Labels any failure inside this iteration with the DLMS tag under test.
    SCOPED_TRACE(::testing::Message() << "type " << int(values[n].tag));
    const simdlms::Obis ln = typeName(n);
    const Kel_Dlms_CosemObject o = object(1, {ln[0], ln[1], ln[2], ln[3], ln[4], ln[5]}, 2);
    ASSERT_EQ(read(o), 0);
    Kel_Dlms_ValueParams v{};
    // Decodes the answer of the last read into a value tree. The tree is compared through toSim
    // against the value the simulator was given.
    ASSERT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_OK);
    EXPECT_TRUE(toSim(v) == values[n]) << "read as the meter holds it";

    const Value next = changed(values[n]);
    // The builder owns the bytes and tables that `written` points to. It must outlive WriteValue,
    // which is why it lives in the loop body next to the write.
    ValueBuilder builder;
    const Kel_Dlms_ValueParams written = builder.build(next);
    // Staging the value and sending it are two calls. WriteValue sends whatever was staged last,
    // so this order is required.
    ASSERT_EQ(Kel_Dlms_Client_SetDataClass_ValueParams(&client, &written), KEL_OK);
    ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &o, &result), KEL_OK);
    EXPECT_EQ(result, 0);
    // Checks the simulator's stored attribute, not an answer.
    EXPECT_TRUE(server->state().find(ln)->value(2) == next) << "written as given";
  }
  // requests(0x60) counts AARQs in the simulator's log. One AARQ means the 23 reads and 23 writes
  // all shared a single association.
  EXPECT_EQ(requests(0x60), 1u) << "one association for all of it";
}

TEST_F(DlmsRequests, RegistersWithTheirScalers) {
  start(ClientSetup());
  const Kel_Dlms_CosemObject voltage = object(3, {1, 0, 32, 7, 0, 255}, 2);
  ASSERT_EQ(read(voltage), 0);
  Kel_Dlms_RegisterValue value{};
  ASSERT_EQ(Kel_Dlms_Client_GetRegisterClass_ValueParams(&client, &value), KEL_OK);
  double raw = 0;
  // The raw value is taken out now because the next GetRegisterClass_ValueParams, on the scaler
  // answer, fills the same `value`.
  ASSERT_EQ(Kel_Dlms_Utils_GetValue(&value.Value, &raw), KEL_OK);
  Kel_Dlms_CosemObject scaler = voltage;
  // Same register, attribute 3, which holds the scaler and unit rather than the value.
  scaler.Index = 3;
  ASSERT_EQ(read(scaler), 0);
  ASSERT_EQ(Kel_Dlms_Client_GetRegisterClass_ValueParams(&client, &value), KEL_OK);
  EXPECT_EQ(value.Scaler, -1);
  EXPECT_EQ(value.Unit, 35) << "V";
  EXPECT_DOUBLE_EQ(raw * Kel_Dlms_Utils_GetScalerValue(value.Scaler), 230.1);
}

TEST_F(DlmsRequests, RefusalsAreResultBytes) {
  start(ClientSetup());
  // An unknown object is not an error of the call. read() still requires KEL_OK, and the refusal
  // arrives only as the result byte.
  ASSERT_EQ(read(object(3, {1, 0, 99, 99, 0, 255}, 2)), simdlms::kObjectUndefined);
  Kel_Dlms_ValueParams v{};
  // After a refusal no value was decoded, so asking for it gives KEL_E_NOT_READY instead of stale
  // data.
  EXPECT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_E_NOT_READY) << "no value to a refusal";

  // The public client reads only.
  const Kel_DateTime t = [] {
    Kel_DateTime x{};
    Kel_Utils_CreateDateTime(2026, 2, 1, 0, 0, 0, 0, &x);
    return x;
  }();
  // Staging succeeds locally. The refusal for client 16 comes from the meter on the write.
  ASSERT_EQ(Kel_Dlms_Client_SetClockClass_DateTime(&client, &t), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &kClockTime, &result), KEL_OK);
  EXPECT_EQ(result, simdlms::kReadWriteDenied);
  ASSERT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &kShiftTime, 6, &result), KEL_OK);
  EXPECT_NE(result, 0) << "no method for the public client";
  // Both refusals were answers, so the association stays up.
  EXPECT_EQ(associated(), 1u) << "refusals leave the association";

  // Requests refused before anything is sent.
  const Kel_Dlms_CosemObject noClass = object(2, {0, 0, 1, 0, 0, 255}, 2);
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &noClass, &result), KEL_E_INVALID_ARG) << "class 2 does not exist";
  EXPECT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &kShiftTime, 0, &result), KEL_E_INVALID_ARG);
  // Attribute 3 of the clock, while the staged value is the date-time staged for attribute 2.
  const Kel_Dlms_CosemObject zone = object(8, {0, 0, 1, 0, 0, 255}, 3);
  EXPECT_EQ(Kel_Dlms_Client_WriteValue(&client, &zone, &result), KEL_E_INVALID_ARG)
      << "the clock time was placed for attribute 2 only";
  // Nothing reached the meter in the three calls above, so the association is untouched.
  EXPECT_EQ(associated(), 1u);
}

TEST_F(DlmsRequests, MethodsWithParameters) {
  start(ClientSetup(32, 1, "12345678"));
  auto* meterClock = server->state().clock();
  // Meter time is read on the virtual clock, both before and after the action.
  const int64_t before = meterClock->localSeconds(kel::foundation::monotonicMs());
  // Stages the parameter of shift_time: 120 seconds.
  ASSERT_EQ(Kel_Dlms_Client_SetClockClass_Action_ShiftTime(&client, 120), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &kShiftTime, 6, &result), KEL_OK);
  ASSERT_EQ(result, 0);
  // The one-second tolerance covers the virtual time that the exchange itself takes, since the
  // fixture gives the meter an answer delay.
  EXPECT_NEAR(meterClock->localSeconds(kel::foundation::monotonicMs()) - before, 120, 1);

  // A method without a parameter: the register's reset.
  const Kel_Dlms_CosemObject tariff1 = object(3, {1, 0, 1, 8, 1, 255}, 1), tariff2 = object(3, {1, 0, 1, 8, 2, 255}, 1);
  ASSERT_EQ(Kel_Dlms_Client_ExecuteAction(&client, &tariff1, 1, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  // The reset method set attribute 2 of the register to zero.
  EXPECT_EQ(server->state().find(simdlms::obis(1, 0, 1, 8, 1, 255))->value(2).u, 0u);

  // With its own time-out for this call only.
  stack::CosemClientCtx* stackCtx = state(&client)->stackCtx;
  // A 120000 ms response time-out for this call alone. Afterwards the stack holds the 2000 ms and
  // 100 ms of ClientSetup again.
  ASSERT_EQ(Kel_Dlms_Client_ExecuteAction_2(&client, &tariff2, 1, 120000, &result), KEL_OK);
  EXPECT_EQ(stackCtx->responseTimeoutMs, 2000u) << "back to the creation value";
  EXPECT_EQ(stackCtx->interCharTimeoutMs, 100u);
  // The meter stops answering for good, so the call below can only end by time-out.
  server->faults().silence = -1;
  const int64_t start = kel::foundation::monotonicMs();
  EXPECT_EQ(Kel_Dlms_Client_ExecuteAction_2(&client, &tariff2, 1, 120000, &result),
            KEL_E_CONNECTION);
  // On the virtual clock these 120 s pass at once. At least 120000 ms elapsed proves the long
  // time-out applied, not the default 2000 ms.
  EXPECT_GE(kel::foundation::monotonicMs() - start, 120000) << "the long time-out was in force";
  // The override is undone on the failure path too.
  EXPECT_EQ(stackCtx->responseTimeoutMs, 2000u) << "also after a failure";
  EXPECT_EQ(stackCtx->interCharTimeoutMs, 100u);
}

TEST_F(DlmsRequests, WriteLargerThanOneBlock) {
  simdlms::ServerState state = simdlms::defaultServer();
  // With the meter's PDU limited to 512 bytes, a 3000-byte value cannot travel in one SET.
  state.serverMaxPdu = 512;
  auto data = std::make_unique<simdlms::CosemObject>(1, 0, simdlms::obis(0, 128, 96, 201, 0, 255), 2);
  data->setValue(2, Value::octetString(std::vector<uint8_t>(3000, 0x11)), 4096);
  data->setAccess(2, simdlms::kReadWrite);
  state.objects.push_back(std::move(data));
  start(ClientSetup(32, 1, "12345678"), std::move(state));
  std::vector<uint8_t> bytes(3000);
  // The pattern i * 7, cut to a byte (i = 37 gives 3), differs from the initial 0x11 fill, so a
  // partial write would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  Kel_Dlms_ValueParams v{};
  Kel_Dlms_Client_SetValue_OctetString(&v, bytes.data(), 3000);
  ASSERT_EQ(Kel_Dlms_Client_SetDataClass_ValueParams(&client, &v), KEL_OK);
  const Kel_Dlms_CosemObject o = object(1, {0, 128, 96, 201, 0, 255}, 2);
  ASSERT_EQ(Kel_Dlms_Client_WriteValue(&client, &o, &result), KEL_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(server->state().find(simdlms::obis(0, 128, 96, 201, 0, 255))->value(2).bytes, bytes);
  // 3000 bytes in blocks of at most 512 bytes need at least six SET requests, since 3000 / 512 is
  // about 5.9.
  EXPECT_GT(requests(0xC1), 5u) << "sent in blocks of the meter's 512-byte PDU";
  ASSERT_EQ(read(o), 0);
  uint8_t back[3000];
  uint32_t length = 0;
  ASSERT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_OK);
  // The buffer is exactly 3000 bytes, and `length` reports how many bytes were copied.
  ASSERT_EQ(Kel_Dlms_Client_GetValue_OctetString(&v, back, sizeof back, &length), KEL_OK);
  EXPECT_EQ(std::vector<uint8_t>(back, back + length), bytes) << "read back in blocks";
}

TEST_F(DlmsRequests, ObjectListOfTheAssociation) {
  start(ClientSetup());
  // Attribute 2 of the association object is its object list, read here before it is decoded.
  ASSERT_EQ(read(object(15, {0, 0, 40, 0, 0, 255}, 2)), 0);
  std::vector<Kel_Dlms_CosemObject> objects(64);
  uint32_t count = 0;
  ASSERT_EQ(Kel_Dlms_Client_GetAssocLnClass_ObjectList(&client, objects.data(), 64, &count), KEL_OK);
  // The client's list must match the simulator's objects one for one and in the same order.
  ASSERT_EQ(count, server->state().objects.size());
  for (uint32_t i = 0; i < count; ++i) {
    const auto& expected = *server->state().objects[i];
    EXPECT_EQ(objects[i].ClassId, expected.classId());
    EXPECT_EQ(memcmp(objects[i].LogicalName, expected.logicalName().data(), 6), 0);
  }
  // One slot short of the list gives KEL_E_TOO_BIG. count - 1 is evaluated before the call
  // overwrites `count`.
  EXPECT_EQ(Kel_Dlms_Client_GetAssocLnClass_ObjectList(&client, objects.data(), count - 1, &count), KEL_E_TOO_BIG);
}

TEST_F(DlmsRequests, CallerBuiltCommands) {
  start(ClientSetup());
  // A complete GET APDU as a caller builds it, passed through as is.
  const uint8_t get[] = {0xC0, 0x01, 0xC1, 0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x02, 0x00};
  uint8_t answer[64];
  uint16_t length = 0;
  // Starts at 9 so the test sees that the call wrote it.
  uint32_t truncated = 9;
  ASSERT_EQ(Kel_Dlms_Client_SendCommand(&client, get, sizeof get, answer, sizeof answer, &result, &length, &truncated),
            KEL_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(truncated, 0u);
  ASSERT_EQ(length, 18u);
  EXPECT_EQ(answer[0], 0xC4);
  EXPECT_EQ(answer[5], 0x0C) << "an octet-string of 12: the clock";
  // With room for 8 bytes the 18-byte answer does not fit. The call still returns KEL_OK and
  // reports this through `truncated`.
  ASSERT_EQ(Kel_Dlms_Client_SendCommand(&client, get, sizeof get, answer, 8, &result, &length, &truncated), KEL_OK);
  EXPECT_EQ(truncated, 1u) << "the answer did not fit";
}

}  // namespace
}  // namespace kel::dlms::client::testing
