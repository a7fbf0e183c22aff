// Profile buffers through the typed client against the simulator's 60-day load profile of 5760 rows:
// by range with open and closed bounds, by entry, the whole attribute, an answer larger than the APDU
// buffer, and a buffer whose rows do not all have the same columns.
#include <gtest/gtest.h>

#include "kelmora/dlms_classes.h"
#include "sim_fixture.h"

namespace kel::dlms::client::testing {
namespace {

// Attribute 2 of the class 7 object 1.0.99.1.0.255 is the buffer of the simulator's load profile.
const Kel_Dlms_CosemObject kLoad = object(7, {1, 0, 99, 1, 0, 255}, 2);

class DlmsProfile : public SimClientTest {
 protected:
  simdlms::ProfileGeneric* profile = nullptr;
  uint8_t result = 0xEE;
  uint32_t truncated = 9;

  // The defaults give a 256 KiB APDU buffer and the largest PDU size, so the whole 5760-row buffer
  // fits in one answer unless a test asks for less.
  void startBig(uint32_t apduCapacity = 256 * 1024, uint16_t maxPdu = 0xFFFF) {
    ClientSetup setup;
    setup.client.ApduCapacity = apduCapacity;
    setup.aarq.MaxPduSize = maxPdu;
    start(setup);
    profile = server->state().findAs<simdlms::ProfileGeneric>(simdlms::obis(1, 0, 99, 1, 0, 255));
    ASSERT_NE(profile, nullptr);
    // Every row expectation below assumes the simulator starts with exactly 5760 entries.
    ASSERT_EQ(profile->entriesInUse(), 5760u);
  }
  // The rows of the answer equal the simulator's rows first..first+count-1 (0 = oldest).
  void expectRows(size_t first, size_t count) {
    Kel_Dlms_ProfileParams params{};
    ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
    ASSERT_EQ(params.RowCount, count);
    for (size_t r = 0; r < count; ++r) {
      const simdlms::Value expected = profile->rowValue(first + r);
      simdlms::Value got = simdlms::Value::structure({});
      for (uint32_t c = 0; c < expected.items.size(); ++c) {
        Kel_Dlms_ValueParams cell{};
        ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, static_cast<uint32_t>(r), c, &cell), KEL_OK);
        got.items.push_back(toSim(cell));
      }
      ASSERT_TRUE(got == expected) << "row " << first + r;
    }
  }
  // The capture time of the simulator's row i as a date-time record.
  Kel_DateTime rowTime(size_t i) {
    const simdlms::Value row = profile->rowValue(i);
    Kel_Dlms_ValueParams v{};
    v.Tag = KEL_DLMS_TAG_OCTET_STRING;
    v.Data = row.items[0].bytes.data();
    v.Length = 12;
    Kel_DateTime t{};
    EXPECT_EQ(Kel_Dlms_Utils_GetDateTime(&v, &t), KEL_OK);
    return t;
  }
};

TEST_F(DlmsProfile, ByRangeWithOpenBounds) {
  startBig();
  Kel_Dlms_ReadProfileParams range{};
  range.Profile = kLoad;
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileRange(&client, &range, &result, &truncated), KEL_OK);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(truncated, 0u);
  expectRows(0, 5760);
  // The request as it went out: range of the clock's time from 0001-01-01 00:00:00 to 65520-01-01
  // 00:00:00, deviation and status unspecified, all columns.
  simdlms::LoggedRequest get;
  for (size_t i = 0; i < server->requestCount(); ++i) {
    simdlms::LoggedRequest r;
    // C0 01 opens a GET-Request-normal. Keeping the last one finds the request that carried the
    // open-bound range.
    if (server->request(i, r) && r.bytes[0] == 0xC0 && r.bytes[1] == 0x01) get = r;  // the last GET-normal
  }
  char expected[256];
  // The invoke-id-and-priority byte is copied from the sent one, and the day-of-week bytes come
  // from the library. The rest is fixed: range selector 1, a restricting object of the clock's
  // attribute 2, the two open bounds, and an empty column array meaning all columns.
  snprintf(expected, sizeof expected,
           "C0 01 %02X 00 07 01 00 63 01 00 FF 02 01 01 02 04 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00 "
           "09 0C 00 01 01 01 %02X 00 00 00 00 80 00 FF 09 0C FF F0 01 01 %02X 00 00 00 00 80 00 FF 01 00",
           0xC0 | (get.bytes[2] & 0x0F), Kel_Utils_GetDayOfWeek(1, 1, 1), Kel_Utils_GetDayOfWeek(0xFFF0, 1, 1));
  std::string sent;
  // The loop stops at both the logged length and the buffer size, so a long request cannot read
  // past bytes.
  for (size_t i = 0; i < get.length && i < sizeof get.bytes; ++i) {
    char b[4];
    snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", get.bytes[i]);
    sent += b;
  }
  EXPECT_EQ(sent, expected);

  // Row 5000 as the start and an empty end run to the newest row: 5760 - 5000 = 760 rows.
  range.StartTime = rowTime(5000);  // open end
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileRange(&client, &range, &result, &truncated), KEL_OK);
  expectRows(5000, 760);
  // An empty start with row 99 as the end gives rows 0 to 99. Both bounds are inclusive, so 2000
  // to 2095 below gives 96 rows.
  range.StartTime = Kel_DateTime{};  // open start
  range.EndTime = rowTime(99);
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileRange(&client, &range, &result, &truncated), KEL_OK);
  expectRows(0, 100);
  range.StartTime = rowTime(2000);
  range.EndTime = rowTime(2095);
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileRange(&client, &range, &result, &truncated), KEL_OK);
  expectRows(2000, 96);
  // 0x60 is the association request: all four range reads shared one association.
  EXPECT_EQ(requests(0x60), 1u);
}

TEST_F(DlmsProfile, ByEntryAndWhole) {
  startBig();
  // Entries are counted from 1, and an end of 0 means up to the newest entry.
  Kel_Dlms_ReadProfileEntryParams entries{kLoad, 1, 0};  // from the oldest to the newest
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileEntry(&client, &entries, &result, &truncated), KEL_OK);
  EXPECT_EQ(truncated, 0u);
  expectRows(0, 5760);
  // Entries 5000 to 5100 are the zero-based rows 4999 to 5099, which is 101 rows.
  entries = Kel_Dlms_ReadProfileEntryParams{kLoad, 5000, 5100};
  ASSERT_EQ(Kel_Dlms_Client_ReadProfileEntry(&client, &entries, &result, &truncated), KEL_OK);
  expectRows(4999, 101);
  ASSERT_EQ(Kel_Dlms_Client_ReadProfile(&client, &kLoad, &result, &truncated), KEL_OK);
  expectRows(0, 5760);

  Kel_Dlms_CosemObject columns = kLoad;
  // Attribute 3 returns the capture-object list instead of rows. Each entry must match the
  // simulator's class, logical name and attribute.
  columns.Index = 3;
  ASSERT_EQ(Kel_Dlms_Client_ReadProfile(&client, &columns, &result, &truncated), KEL_OK);
  const auto& expected = profile->captureObjects();
  for (uint32_t i = 0; i < expected.size(); ++i) {
    Kel_Dlms_CosemObject o{};
    uint16_t dataIndex = 9;
    ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ObjectParams(&client, i, &o, &dataIndex), KEL_OK);
    EXPECT_EQ(o.ClassId, expected[i].classId);
    EXPECT_EQ(memcmp(o.LogicalName, expected[i].logicalName.data(), 6), 0);
    EXPECT_EQ(o.Index, static_cast<uint8_t>(expected[i].attribute));
  }
}

TEST_F(DlmsProfile, LargerThanTheApduBufferKeepsWholeRows) {
  // A 65535-byte APDU buffer cannot hold the whole buffer that comes in 4 KB blocks. The read
  // still succeeds with truncated set to 1, and the rows it keeps are the oldest ones, each
  // complete.
  startBig(65535, 4096);  // the 207 KB buffer comes in blocks of 4 KB that do not all fit
  Kel_Dlms_ReadProfileParams range{};
  range.Profile = kLoad;
  const uint32_t r = Kel_Dlms_Client_ReadProfileRange(&client, &range, &result, &truncated);
  Kel_Dlms_Failure failure{};
  Kel_Dlms_Client_GetLastFailure(&client, &failure);
  ASSERT_EQ(r, KEL_OK) << failure.Text;
  EXPECT_EQ(result, 0);
  EXPECT_EQ(truncated, 1u);
  Kel_Dlms_ProfileParams params{};
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
  EXPECT_GT(params.RowCount, 1000u);
  EXPECT_LT(params.RowCount, 5760u);
  expectRows(0, params.RowCount);
  // The same overflow on a plain read is an error instead of a truncated success.
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kLoad, &result), KEL_E_TOO_BIG) << "a plain read reports it";
  EXPECT_EQ(associated(), 1u) << "the exchange itself went well";
}

TEST_F(DlmsProfile, EveryRowMustHaveTheColumnsOfTheFirst) {
  simdlms::ServerState state = simdlms::defaultServer();
  const simdlms::Obis ln = simdlms::obis(1, 0, 99, 2, 0, 255);
  auto ragged = std::make_unique<simdlms::ProfileGeneric>(
      ln, std::vector<simdlms::ProfileGeneric::CaptureObject>{{1, simdlms::obis(0, 0, 96, 1, 0, 255), 2, 0},
                                                              {1, simdlms::obis(0, 0, 96, 1, 1, 255), 2, 0}},
      900, 10);
  using simdlms::Value;
  ragged->appendRow(Value::structure({Value::unsigned8(1), Value::unsigned8(2)}));
  ragged->appendRow(Value::structure({Value::unsigned8(3), Value::unsigned8(4)}));
  // The first two rows set the column count at two, so the one-column third row breaks the rule.
  ragged->appendRow(Value::structure({Value::unsigned8(5)}));  // the third row is short
  state.objects.push_back(std::move(ragged));
  start(ClientSetup(), std::move(state));
  const Kel_Dlms_CosemObject o = object(7, {1, 0, 99, 2, 0, 255}, 2);
  // The malformed buffer fails the read with not-ready, and GetLastFailure holds the detailed code
  // and text.
  EXPECT_EQ(Kel_Dlms_Client_ReadProfile(&client, &o, &result, &truncated), KEL_E_NOT_READY);
  Kel_Dlms_Failure failure{};
  Kel_Dlms_Client_GetLastFailure(&client, &failure);
  EXPECT_EQ(failure.Code, 0x110Cu) << failure.Text;
  // Only one GET request was sent, so the client does not retry after a malformed answer, and the
  // association stays up.
  EXPECT_EQ(requests(0xC0), 1u) << "a malformed answer is not asked for again";
  EXPECT_EQ(associated(), 1u);
}

}  // namespace
}  // namespace kel::dlms::client::testing
