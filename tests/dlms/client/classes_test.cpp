// Interface-class getters over answers given as A-XDR bytes, and setters checked by the A-XDR bytes of
// the data they place (IEC 62056-6-2 attribute and method forms).
#include <gtest/gtest.h>

#include <string>

#include "answer_fixture.h"
#include "foundation/clock.h"
#include "kelmora/dlms_classes.h"

namespace kel::dlms::client::testing {
namespace {

// Builds a date-time from its parts. A part the utility refuses fails the calling test, but the
// record is still returned.
Kel_DateTime at(uint16_t y, uint8_t mo, uint8_t d, uint8_t h = 0, uint8_t mi = 0, uint8_t s = 0) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(y, mo, d, h, mi, s, 0, &t), KEL_OK);
  return t;
}

// Formats a date-time as year.month.day hour:minute:second.milliseconds, the form every text
// comparison in this file expects.
std::string text(const Kel_DateTime& t) {
  char buffer[32];
  Kel_Utils_DateTimeToStr(&t, buffer, sizeof buffer);
  return buffer;
}

// Starts at -1, so a value the conversion never writes shows up beside the failed status.
double number(const Kel_Dlms_ValueParams& v) {
  double x = -1;
  EXPECT_EQ(Kel_Dlms_Utils_GetValue(&v, &x), KEL_OK);
  return x;
}

using DlmsClasses = AnswerTest;

// There are three distinct failures here. No answer at all and an uncreated client both give
// invalid argument, while an answer that is a refusal gives not ready to every getter.
TEST_F(DlmsClasses, RefusedOrMissingAnswersGiveNothing) {
  Kel_Dlms_ValueParams v{};
  Kel_DateTime t{};
  uint8_t b = 0;
  EXPECT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_E_INVALID_ARG) << "no answer yet";
  // With a nonzero result no bytes are decoded, and the answer is adopted as a bare refusal.
  answer(8, 2, {}, 3);  // read-write-denied
  EXPECT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_Dlms_Client_GetClockClass_DateTime(&client, &t), KEL_E_NOT_READY);
  EXPECT_EQ(Kel_Dlms_Client_Get_ClockBase(&client, &b), KEL_E_NOT_READY);
  Kel_Dlms_Client stranger{};
  EXPECT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&stranger, &v), KEL_E_INVALID_ARG) << "a client never created";
}

TEST_F(DlmsClasses, DataRegisterAndExtendedRegister) {
  answer(1, 2, "02 02 09 03 41 42 43 12 01 F4");  // structure {octet-string "ABC", long-unsigned 500}
  Kel_Dlms_ValueParams v{}, e{};
  ASSERT_EQ(Kel_Dlms_Client_GetDataClass_ValueParams(&client, &v), KEL_OK);
  // Index 1 picks the second element of the structure, the long-unsigned 01 F4, which is 500.
  ASSERT_EQ(Kel_Dlms_Client_GetRecord_ValueParams(&v, 1, &e), KEL_OK);
  EXPECT_EQ(number(e), 500.0);

  // Tag 06 carries four bytes, 00 01 E2 40, which is 123456.
  answer(3, 2, "06 00 01 E2 40");
  Kel_Dlms_RegisterValue r{};
  ASSERT_EQ(Kel_Dlms_Client_GetRegisterClass_ValueParams(&client, &r), KEL_OK);
  EXPECT_EQ(number(r.Value), 123456.0);
  answer(3, 3, "02 02 0F FD 16 1E");  // scaler -3, unit 30 (Wh)
  ASSERT_EQ(Kel_Dlms_Client_GetRegisterClass_ValueParams(&client, &r), KEL_OK);
  EXPECT_EQ(r.Scaler, -3);
  EXPECT_EQ(r.Unit, 30);
  // The value decoded from attribute 2 is gone: a getter clears the fields that the answered
  // attribute does not carry.
  EXPECT_EQ(r.Value.Tag, 0u);
  answer(3, 3, "02 02 0F FD 11 1E");  // unit as unsigned, not enum
  // The unit must be an enum; a mismatched shape gives not ready rather than a coerced value.
  EXPECT_EQ(Kel_Dlms_Client_GetRegisterClass_ValueParams(&client, &r), KEL_E_NOT_READY);

  int8_t scaler = 0;
  uint8_t unit = 0, status = 0;
  uint8_t name[6];
  Kel_DateTime t{};
  answer(4, 3, "02 02 0F 01 16 1B");
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_ScalerUnit(&client, &scaler, &unit), KEL_OK);
  EXPECT_EQ(scaler, 1);
  // name[3] is the fourth group of 1.0.1.6.0.255, which is 6.
  answer(4, 1, "09 06 01 00 01 06 00 FF");
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_OBIS(&client, name), KEL_OK);
  EXPECT_EQ(name[3], 6);
  answer(4, 4, "11 81");
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_Status(&client, &status), KEL_OK);
  EXPECT_EQ(status, 0x81);
  answer(4, 4, "04 10 A5 5A");  // a bit-string status: its first byte
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_Status(&client, &status), KEL_OK);
  EXPECT_EQ(status, 0xA5);
  answer(4, 5, "09 0C 07 EA 01 0F 04 0C 00 00 00 80 00 00");
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_DateTime(&client, &t), KEL_OK);
  EXPECT_EQ(text(t), "2026.01.15 12:00:00.000");
  answer(4, 5, "1A 07 EA 01 0F 04");  // a date alone is no capture time
  EXPECT_EQ(Kel_Dlms_Client_GetExtRegisterClass_DateTime(&client, &t), KEL_OK);
  // A five-byte date without a time still returns OK, but yields an empty date-time.
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&t), 1u);
}

TEST_F(DlmsClasses, TextsAreCutToTheCapacity) {
  answer(1, 2, "0A 08 31 2E 32 2E 33 2D 72 63");  // "1.2.3-rc"
  char buffer[6];
  // Six bytes hold five characters and the terminator, so the eight-character text is cut to its
  // first five.
  ASSERT_EQ(Kel_Dlms_Client_Get_Version(&client, buffer, sizeof buffer), KEL_OK);
  EXPECT_STREQ(buffer, "1.2.3");
  answer(1, 2, "09 02 31 32");
  // The getter wants a visible-string (tag 0A); the same bytes under tag 09 are refused.
  EXPECT_EQ(Kel_Dlms_Client_Get_MeterCreater(&client, buffer, sizeof buffer), KEL_E_NOT_READY) << "an octet-string";
}

TEST_F(DlmsClasses, ClockAttributes) {
  Kel_DateTime t{};
  answer(8, 2, "09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00");  // the clock of a recorded exchange
  ASSERT_EQ(Kel_Dlms_Client_GetClockClass_DateTime(&client, &t), KEL_OK);
  EXPECT_EQ(text(t), "2026.12.13 05:19:51.000");
  answer(8, 2, "06 00 00 00 01");
  // A double-long-unsigned where a date-time belongs is refused.
  EXPECT_EQ(Kel_Dlms_Client_GetClockClass_DateTime(&client, &t), KEL_E_NOT_READY);

  int16_t zone = 0, deviation = 0;
  uint8_t b = 0, hour = 0, dow = 0, month = 0;
  // Tag 10 is a signed long, so FF 4C is -180.
  answer(8, 3, "10 FF 4C");
  EXPECT_EQ(Kel_Dlms_Client_Get_Timezone(&client, &zone), KEL_OK);
  EXPECT_EQ(zone, -180);
  // Tag 0F is a signed integer, so C4 is -60.
  answer(8, 7, "0F C4");
  EXPECT_EQ(Kel_Dlms_Client_Get_OffsetSummerTime(&client, &deviation), KEL_OK);
  EXPECT_EQ(deviation, -60);
  answer(8, 5, "09 0C FF FF 03 FE 07 02 00 00 00 80 00 FF");  // last Sunday of March, 02:00
  // Only the hour, day of week and month come back; the unspecified year and the day byte FE are
  // not returned.
  EXPECT_EQ(Kel_Dlms_Client_Get_DaylightSavingsBegin(&client, &hour, &dow, &month), KEL_OK);
  EXPECT_EQ(hour, 2);
  EXPECT_EQ(dow, 7);
  EXPECT_EQ(month, 3);
  answer(8, 8, "03 01");
  EXPECT_EQ(Kel_Dlms_Client_Get_PermissionDSTTime(&client, &b), KEL_OK);
  EXPECT_EQ(b, 1);
  answer(8, 9, "16 01");
  EXPECT_EQ(Kel_Dlms_Client_Get_ClockBase(&client, &b), KEL_OK);
  answer(8, 4, "11 80");
  EXPECT_EQ(Kel_Dlms_Client_Get_StatusSeasons(&client, &b), KEL_OK);
  EXPECT_EQ(b, 0x80);

  const Kel_DateTime now = at(2026, 1, 15, 12, 34, 56);
  ASSERT_EQ(Kel_Dlms_Client_SetClockClass_DateTime(&client, &now), KEL_OK);
  // The date-time goes to slot 2 with status byte FF; 0C 22 38 are hour 12, minute 34 and second
  // 56.
  EXPECT_EQ(placed(2), "09 0C 07 EA 01 0F 04 0C 22 38 00 80 00 FF");
  ASSERT_EQ(Kel_Dlms_Client_SetStatusSeasons(&client, &now, 0x80), KEL_OK);
  // Same date-time and slot, but with the given status in the last byte instead of FF.
  EXPECT_EQ(placed(2), "09 0C 07 EA 01 0F 04 0C 22 38 00 80 00 80");
  const Kel_DateTime empty{};
  // A date-time with no fields set is refused.
  EXPECT_EQ(Kel_Dlms_Client_SetClockClass_DateTime(&client, &empty), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Dlms_Client_Set_Timezone(&client, -180), KEL_OK);
  EXPECT_EQ(placed(3), "10 FF 4C");
  EXPECT_EQ(placed(2), "(none)") << "a new setter replaces what was placed";
  // Any nonzero argument, here 5, is placed as boolean true, 03 01.
  ASSERT_EQ(Kel_Dlms_Client_SetPermissionDSTTime(&client, 5), KEL_OK);
  EXPECT_EQ(placed(8), "03 01");
  ASSERT_EQ(Kel_Dlms_Client_SetClockClass_Action_ShiftTime(&client, -900), KEL_OK);
  // -900 as a signed long is FC 7C, placed in action slot 6.
  EXPECT_EQ(placed(6, true), "10 FC 7C");
  EXPECT_EQ(placed(8), "03 01") << "an action parameter leaves the write's data alone";
}

TEST_F(DlmsClasses, AssociationObjectListAndSecrets) {
  // two entries: {class 8, version 0, 0.0.1.0.0.255, access rights}, {class 3, version 0, 1.0.1.8.0.255, ...}
  answer(15, 2,
         "01 02 02 04 12 00 08 11 00 09 06 00 00 01 00 00 FF 02 02 01 00 01 00"
         " 02 04 12 00 03 11 00 09 06 01 00 01 08 00 FF 02 02 01 00 01 00");
  Kel_Dlms_CosemObject objects[2]{};
  uint32_t count = 9;
  // With room for only one of the two entries, the call fails as a whole: count is reset from its
  // preset 9 to 0.
  EXPECT_EQ(Kel_Dlms_Client_GetAssocLnClass_ObjectList(&client, objects, 1, &count), KEL_E_TOO_BIG);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(objects[0].ClassId, 0) << "nothing copied";
  // With room for both, the entries are copied in answer order.
  ASSERT_EQ(Kel_Dlms_Client_GetAssocLnClass_ObjectList(&client, objects, 2, &count), KEL_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(objects[1].ClassId, 3);
  EXPECT_EQ(objects[1].LogicalName[2], 1);

  const Kel_Dlms_CosemObject association{15, 0, {0, 0, 40, 0, 2, 255}, 7}, data{1, 0, {0, 0, 40, 0, 2, 255}, 7};
  const uint8_t secret[] = {'n', 'e', 'w', 's', 'e', 'c', 'r', 't'};
  // Refused because the object is of class 1, not the association class 15.
  EXPECT_EQ(Kel_Dlms_Client_SetPassword(&client, &data, secret, 8, 1), KEL_E_INVALID_ARG);
  // The association object with a last argument of 0 is refused as well; only the call with 1
  // places the secret.
  EXPECT_EQ(Kel_Dlms_Client_SetPassword(&client, &association, secret, 8, 0), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Dlms_Client_SetPassword(&client, &association, secret, 8, 1), KEL_OK);
  EXPECT_EQ(placed(7), "09 08 6E 65 77 73 65 63 72 74");
  // The slot holding the secret is recorded apart from the placed data.
  EXPECT_EQ(s->set.secretSlot, 7);
  ASSERT_EQ(Kel_Dlms_Client_SetAssocClass_Action_NewPassword(&client, secret, 8), KEL_OK);
  EXPECT_EQ(placed(2, true), "09 08 6E 65 77 73 65 63 72 74");
}

TEST_F(DlmsClasses, ProfileGenericAttributes) {
  // buffer of two rows {date-time, double-long-unsigned}
  answer(7, 2,
         "01 02 02 02 09 0C 07 EA 01 0E 03 00 00 00 00 80 00 00 06 00 00 00 0A"
         " 02 02 09 0C 07 EA 01 0E 03 00 0F 00 00 80 00 00 06 00 00 00 0B");
  Kel_Dlms_ProfileParams params{};
  // The answer is an array of two rows, each a structure of two elements.
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.RowCount, 2u);
  EXPECT_EQ(params.ColumnCount, 2u);
  Kel_Dlms_ValueParams cell{};
  // Rows and columns are counted from 0: row 1, column 1 is the second row's 0B, which is 11.
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 1, 1, &cell), KEL_OK);
  EXPECT_EQ(number(cell), 11.0);
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 1, 0, &cell), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Utils_GetDateTime(&cell, &t), KEL_OK);
  EXPECT_EQ(text(t), "2026.01.14 00:15:00.000");
  // Row 2 and column 2 are each one past the end.
  EXPECT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 2, 0, &cell), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 0, 2, &cell), KEL_E_INVALID_ARG);

  // a buffer whose second row is short: the column is checked against that row, not the first
  answer(7, 2, "01 02 02 02 11 01 11 02 02 01 11 03");
  EXPECT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 0, 1, &cell), KEL_OK);
  EXPECT_EQ(Kel_Dlms_Client_GetProfileClass_ValueParams(&client, 1, 1, &cell), KEL_E_INVALID_ARG);

  // capture objects: clock time and the active energy register's value
  answer(7, 3,
         "01 02 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00"
         " 02 04 12 00 03 09 06 01 00 01 08 00 FF 0F 02 12 00 00");
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.CaptureObjectCount, 2u);
  Kel_Dlms_CosemObject object{};
  // Preset to 9, so the getter's write of 0 is visible.
  uint16_t dataIndex = 9;
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_ObjectParams(&client, 1, &object, &dataIndex), KEL_OK);
  EXPECT_EQ(object.ClassId, 3);
  EXPECT_EQ(object.Index, 2);
  EXPECT_EQ(dataIndex, 0);
  // Index 2 is past the two capture objects.
  EXPECT_EQ(Kel_Dlms_Client_GetProfileClass_ObjectParams(&client, 2, &object, nullptr), KEL_E_INVALID_ARG);
  uint16_t classId = 0;
  int8_t attribute = 0;
  char name[24];
  // The name returned is the first capture object's logical name, as dotted text.
  ASSERT_EQ(Kel_Dlms_Client_Get_CapObject(&client, &classId, name, sizeof name, &attribute, &dataIndex), KEL_OK);
  EXPECT_STREQ(name, "0.0.1.0.0.255");
  // The text has 13 characters, so a 13-byte buffer leaves no room for the terminator.
  EXPECT_EQ(Kel_Dlms_Client_Get_CapObject(&client, &classId, name, 13, &attribute, &dataIndex), KEL_E_TOO_BIG);

  uint32_t u = 0;
  uint8_t method = 0;
  // 00 00 03 84 is 900.
  answer(7, 4, "06 00 00 03 84");
  EXPECT_EQ(Kel_Dlms_Client_Get_CapturePeriod(&client, &u), KEL_OK);
  EXPECT_EQ(u, 900u);
  ASSERT_EQ(Kel_Dlms_Client_GetProfileClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.CapturePeriod, 900u);
  EXPECT_EQ(params.RowCount, 0u) << "fields of other attributes are cleared";
  answer(7, 5, "16 01");
  EXPECT_EQ(Kel_Dlms_Client_Get_SortMethod(&client, &method), KEL_OK);
  answer(7, 1, "09 06 01 00 63 01 00 FF");
  EXPECT_EQ(Kel_Dlms_Client_Get_ObisCode(&client, name, sizeof name), KEL_OK);
  EXPECT_STREQ(name, "1.0.99.1.0.255");

  const Kel_Dlms_CosemObject clock{8, 0, {0, 0, 1, 0, 0, 255}, 2}, energy{3, 0, {1, 0, 1, 8, 0, 255}, 2};
  // Index 50 is beyond the capture objects the placement can hold.
  EXPECT_EQ(Kel_Dlms_Client_SetProfileClass_ObjectParams(&client, 50, &clock), KEL_E_TOO_BIG);
  ASSERT_EQ(Kel_Dlms_Client_SetProfileClass_ObjectParams(&client, 0, &clock), KEL_OK);
  ASSERT_EQ(Kel_Dlms_Client_SetProfileClass_ObjectParams(&client, 1, &energy), KEL_OK);
  // The 2 must match the number of capture objects placed above; 1800 and 4320 land in slots 4 and
  // 8 as 07 08 and 10 E0.
  Kel_Dlms_ProfileParams written{2, 1800, 0, 0, 0, 4320};
  ASSERT_EQ(Kel_Dlms_Client_SetProfileClass_Params(&client, &written), KEL_OK);
  // Slot 3 carries the two objects placed one by one above, each with attribute index 2 and data
  // index 0.
  EXPECT_EQ(placed(3), "01 02 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00"
                       " 02 04 12 00 03 09 06 01 00 01 08 00 FF 0F 02 12 00 00");
  EXPECT_EQ(placed(4), "06 00 00 07 08");
  EXPECT_EQ(placed(8), "06 00 00 10 E0");
  written.CaptureObjectCount = 3;
  EXPECT_EQ(Kel_Dlms_Client_SetProfileClass_Params(&client, &written), KEL_E_INVALID_ARG) << "only two were placed";
  // Changes only the period: 60 is 00 00 00 3C.
  ASSERT_EQ(Kel_Dlms_Client_SetProfileCapturePeriod(&client, 60), KEL_OK);
  EXPECT_EQ(placed(4), "06 00 00 00 3C");
}

TEST_F(DlmsClasses, ScriptAndSpecialDaysTables) {
  // one script (id 1) with one action: execute method 1 of disconnect control 0.0.96.3.10.255
  answer(9, 2, "01 01 02 02 12 00 01 01 01 02 05 16 02 12 00 46 09 06 00 00 60 03 0A FF 0F 01 11 00");
  Kel_Dlms_ScriptTable table{};
  // One script with id 1, whose single action has service 2, class 0x46 (70) and method index 1.
  ASSERT_EQ(Kel_Dlms_Client_GetScriptTable(&client, &table), KEL_OK);
  ASSERT_EQ(table.ScriptCount, 1u);
  EXPECT_EQ(table.Scripts[0].Id, 1);
  ASSERT_EQ(table.Scripts[0].ActionCount, 1u);
  EXPECT_EQ(table.Scripts[0].Actions[0].ServiceId, 2);
  EXPECT_EQ(table.Scripts[0].Actions[0].ClassId, 70);
  EXPECT_EQ(table.Scripts[0].Actions[0].Index, 1);

  // Fixes the current time, so an unspecified year in the answer resolves to a known one.
  kel::foundation::ScopedVirtualClock clock(1767225600 + 100 * 86400);  // in 2026
  answer(11, 2, "01 02 02 03 12 00 01 09 05 FF FF 01 01 FF 11 03 02 03 12 00 02 09 05 07 E9 05 09 FF 11 02");
  Kel_Dlms_SpecialDays days{};
  ASSERT_EQ(Kel_Dlms_Client_GetSpecialDayCalendar_Params(&client, &days), KEL_OK);
  ASSERT_EQ(days.Count, 2u);
  EXPECT_EQ(text(days.Entries[0].Date), "2026.01.01 00:00:00.000") << "an unspecified year is this year";
  // An entry that has its own year keeps it.
  EXPECT_EQ(text(days.Entries[1].Date), "2025.05.09 00:00:00.000");
  EXPECT_EQ(days.Entries[1].DayId, 2);

  days.Count = 1;
  // Only the first Count entries are written. With a count of 1, the bytes match the first entry
  // as read, unspecified year included.
  ASSERT_EQ(Kel_Dlms_Client_SetSpecialDays_Params(&client, &days), KEL_OK);
  EXPECT_EQ(placed(2), "01 01 02 03 12 00 01 09 05 FF FF 01 01 FF 11 03");
  days.Count = 31;
  // 31 entries exceed the table's capacity.
  EXPECT_EQ(Kel_Dlms_Client_SetSpecialDays_Params(&client, &days), KEL_E_TOO_BIG);
}

TEST_F(DlmsClasses, ActivityCalendarReadAndWritten) {
  const Kel_DateTime date = at(2026, 3, 5);
  Kel_Dlms_ActivityCalendar calendar{};
  // day profile 1: 07:00 tariff 1, 23:00 tariff 2 (script 0.0.10.0.100.255)
  answer(20, 5,
         "01 01 02 02 11 01 01 02 02 03 09 04 07 00 00 00 09 06 00 00 0A 00 64 FF 12 00 01"
         " 02 03 09 04 17 00 00 00 09 06 00 00 0A 00 64 FF 12 00 02");
  // The given date supplies the day for each start time, because the answer carries only a time of
  // day.
  ASSERT_EQ(Kel_Dlms_Client_GetDaysCalendar_Params(&client, &date, &calendar), KEL_OK);
  ASSERT_EQ(calendar.DayProfileCount, 1u);
  ASSERT_EQ(calendar.DayProfiles[0].ActionCount, 2u);
  EXPECT_EQ(text(calendar.DayProfiles[0].Actions[1].Start), "2026.03.05 23:00:00.000");
  EXPECT_EQ(calendar.DayProfiles[0].Actions[1].ScriptSelector, 2);

  // a week named by the bytes 01 02 (12), all days day profile 1
  answer(20, 4, "01 01 02 08 09 02 01 02 11 01 11 01 11 01 11 01 11 01 11 01 11 01");
  ASSERT_EQ(Kel_Dlms_Client_GetWeeksCalendar_Params(&client, &calendar), KEL_OK);
  ASSERT_EQ(calendar.WeekCount, 1u);
  EXPECT_EQ(calendar.Weeks[0].Name, 12);
  // Unlike the profile getter, the calendar getters leave the tables of other attributes as they
  // were.
  EXPECT_EQ(calendar.DayProfileCount, 1u) << "the other tables stay";

  answer(20, 3, "01 01 02 03 09 01 01 09 0C FF FF 04 01 FF 00 00 00 00 80 00 FF 09 01 0C");
  // The season start's unspecified year is taken from the given date.
  ASSERT_EQ(Kel_Dlms_Client_GetSeasonsCalendar_Params(&client, &date, &calendar), KEL_OK);
  ASSERT_EQ(calendar.SeasonCount, 1u);
  EXPECT_EQ(text(calendar.Seasons[0].Start), "2026.04.01 00:00:00.000");
  EXPECT_EQ(calendar.Seasons[0].WeekName, 12);

  // Nonzero preset, so the getter's clearing is visible.
  Kel_DateTime t{1, 1};
  answer(20, 10, "09 0C FF FF FF FF FF FF FF FF FF 80 00 FF");
  ASSERT_EQ(Kel_Dlms_Client_GetActivateTime(&client, &t), KEL_OK);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&t), 1u) << "no activation pending";

  Kel_Dlms_ActivityCalendar written{};
  memcpy(written.Name, "05.03.26", 8);
  written.NameLength = 8;
  written.SeasonCount = 12;
  // Twelve seasons, one per month, all using week 1.
  for (uint32_t i = 0; i < 12; ++i) written.Seasons[i] = Kel_Dlms_Season{uint8_t(i + 1), at(2026, uint8_t(i + 1), 1), 1};
  written.WeekCount = 1;
  written.Weeks[0] = Kel_Dlms_Week{1, {1, 1, 1, 1, 1, 2, 2}};
  written.DayProfileCount = 1;
  written.DayProfiles[0].DayId = 1;
  written.DayProfiles[0].ActionCount = 1;
  written.DayProfiles[0].Actions[0] = Kel_Dlms_DayAction{at(2000, 1, 1, 7, 30), {0, 0, 10, 0, 100, 255}, 1};
  // One call places all five attributes: the name in slot 6, seasons in 7, weeks in 8, day
  // profiles in 9 and the activation time in 10.
  ASSERT_EQ(Kel_Dlms_Client_SetActivityCalendar_Params(&client, &written), KEL_OK);
  EXPECT_EQ(placed(6), "09 08 30 35 2E 30 33 2E 32 36");
  // Season starts are placed without a year, with FF FF where the year would be. Only the first 65
  // characters are compared.
  EXPECT_EQ(placed(7).substr(0, 65), "01 0C 02 03 09 01 01 09 0C FF FF 01 01 FF 00 00 00 00 80 00 FF 09");
  EXPECT_EQ(placed(8), "01 01 02 08 09 01 01 11 01 11 01 11 01 11 01 11 01 11 02 11 02");
  // The day action keeps only its time of day, 07 1E for 07:30; the date given with it is dropped.
  EXPECT_EQ(placed(9), "01 01 02 02 11 01 01 01 02 03 09 04 07 1E 00 00 09 06 00 00 0A 00 64 FF 12 00 01");
  EXPECT_EQ(placed(10), "09 0C FF FF FF FF FF FF FF FF FF FF FF FF") << "no activation time: all unspecified";
  written.SeasonCount = 13;
  // Thirteen seasons are refused where twelve were accepted above.
  EXPECT_EQ(Kel_Dlms_Client_SetActivityCalendar_Params(&client, &written), KEL_E_TOO_BIG);
  written.SeasonCount = 1;
  written.DayProfiles[0].ActionCount = 25;
  // 25 actions in one day profile exceed its capacity.
  EXPECT_EQ(Kel_Dlms_Client_SetActivityCalendar_Params(&client, &written), KEL_E_TOO_BIG);
}

TEST_F(DlmsClasses, BillingDate) {
  kel::foundation::ScopedVirtualClock clock(1767225600 + 40 * 86400);  // 2026-02-10
  // Day of month 0x19 (25) with year and month unspecified; with the clock fixed, the getter fills
  // in the current year and month.
  answer(22, 4, "01 01 02 02 09 04 00 00 00 00 09 05 FF FF FF 19 FF");
  Kel_DateTime t{};
  ASSERT_EQ(Kel_Dlms_Client_GetBillingDate(&client, &t), KEL_OK);
  EXPECT_EQ(text(t), "2026.02.25 00:00:00.000");
  // Writing day 25 places exactly the bytes that were read above.
  ASSERT_EQ(Kel_Dlms_Client_SetBillingDate(&client, 25), KEL_OK);
  EXPECT_EQ(placed(4), "01 01 02 02 09 04 00 00 00 00 09 05 FF FF FF 19 FF");
}

TEST_F(DlmsClasses, ImageTransfer) {
  Kel_Dlms_ImageTransferParams params{};
  answer(18, 2, "06 00 00 00 C8");
  ASSERT_EQ(Kel_Dlms_Client_GetImageTransferClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.BlockSize, 200u);
  // A bit-string of 0B, that is 11 bits; the getter keeps the count of bits.
  answer(18, 3, "04 0B FF E0");
  ASSERT_EQ(Kel_Dlms_Client_GetImageTransferClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.TransferredBlocksBitsCount, 11u);
  answer(18, 5, "03 01");
  ASSERT_EQ(Kel_Dlms_Client_GetImageTransferClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.Enabled, 1);
  // One entry: size 00 00 03 E8 (1000), an identifier of two bytes and a signature of one.
  answer(18, 7, "01 01 02 03 06 00 00 03 E8 09 02 49 44 09 01 53");
  ASSERT_EQ(Kel_Dlms_Client_GetImageTransferClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(params.ActivateInfoCount, 1u);
  Kel_Dlms_ImageActivateInfo info{};
  ASSERT_EQ(Kel_Dlms_Client_GetImageTransferClass_ActivateInfo(&client, 0, &info), KEL_OK);
  EXPECT_EQ(info.Size, 1000u);
  EXPECT_EQ(info.IdentifierLength, 2u);
  EXPECT_EQ(info.Signature[0], 'S');
  // Index 1 is past the single entry.
  EXPECT_EQ(Kel_Dlms_Client_GetImageTransferClass_ActivateInfo(&client, 1, &info), KEL_E_INVALID_ARG);

  const uint8_t id[2] = {'I', 'D'}, block[3] = {1, 2, 3};
  const Kel_Dlms_ImageTransferAction action{1000, id, 2, 4, block, 3, 0, 0};
  // One call fills action slots 1 to 4: the identifier with the image size, the block number with
  // its data, and integer 0 in slots 3 and 4.
  ASSERT_EQ(Kel_Dlms_Client_SetImageTransferClass_Action(&client, &action), KEL_OK);
  EXPECT_EQ(placed(1, true), "02 02 09 02 49 44 06 00 00 03 E8");
  EXPECT_EQ(placed(2, true), "02 02 06 00 00 00 04 09 03 01 02 03");
  EXPECT_EQ(placed(3, true), "0F 00");
  EXPECT_EQ(placed(4, true), "0F 00");
}

TEST_F(DlmsClasses, HdlcSetupAndDisconnectControl) {
  Kel_Dlms_HdlcSetup setup{};
  // 00 78 is 120.
  answer(23, 8, "12 00 78");
  ASSERT_EQ(Kel_Dlms_Client_GetHdlcSetupClass_Params(&client, &setup), KEL_OK);
  EXPECT_EQ(setup.InactivityTimeout, 120);
  answer(23, 5, "11 80");  // an unsigned information length is taken too
  ASSERT_EQ(Kel_Dlms_Client_GetHdlcSetupClass_Params(&client, &setup), KEL_OK);
  EXPECT_EQ(setup.MaxInfoTransmit, 128);
  EXPECT_EQ(setup.InactivityTimeout, 0) << "cleared";
  answer(23, 2, "11 05");
  EXPECT_EQ(Kel_Dlms_Client_GetHdlcSetupClass_Params(&client, &setup), KEL_E_NOT_READY) << "the speed is an enum";

  const Kel_Dlms_HdlcSetup written{5, 1, 1, 128, 128, 25, 120, 17};
  // Of the written fields, the checks cover the first as an enum in slot 2, 128 as a long-unsigned
  // in slot 5, and 17 in slot 9.
  ASSERT_EQ(Kel_Dlms_Client_SetHdlcSetupClass_Params(&client, &written), KEL_OK);
  EXPECT_EQ(placed(2), "16 05");
  EXPECT_EQ(placed(5), "12 00 80");
  EXPECT_EQ(placed(9), "12 00 11");

  // Presets of 9 show which outputs the getter writes or clears.
  uint8_t output = 9, state = 9, mode = 9;
  answer(70, 3, "16 01");
  // Attribute 3 fills the state and clears the output to 0; attribute 2 below fills the output
  // from a boolean.
  ASSERT_EQ(Kel_Dlms_Client_GetDisconnectClass_Params(&client, &output, &state, &mode), KEL_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(output, 0);
  EXPECT_EQ(Kel_Dlms_Client_GetDiscClass_ControlState(&client, &state), KEL_OK);
  answer(70, 2, "03 01");
  ASSERT_EQ(Kel_Dlms_Client_GetDisconnectClass_Params(&client, &output, &state, &mode), KEL_OK);
  EXPECT_EQ(output, 1);
  // The mode is placed as enum 4 in slot 4.
  ASSERT_EQ(Kel_Dlms_Client_SetBreakerParamsControlMode(&client, 4), KEL_OK);
  EXPECT_EQ(placed(4), "16 04");
}

TEST_F(DlmsClasses, Limiter) {
  Kel_Dlms_CosemObject monitored{};
  // A structure of class 3, logical name 1.0.1.7.0.255 and attribute 2.
  answer(71, 2, "02 03 12 00 03 09 06 01 00 01 07 00 FF 0F 02");
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_MonitoredValue(&client, &monitored), KEL_OK);
  EXPECT_EQ(monitored.ClassId, 3);
  EXPECT_EQ(monitored.LogicalName[2], 1);
  EXPECT_EQ(monitored.Index, 2);

  Kel_Dlms_LimiterParams params{};
  uint32_t threshold = 9;
  answer(71, 4, "06 00 00 13 88");
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_Params(&client, &params), KEL_OK);
  EXPECT_EQ(number(params.ThresholdNormal), 5000.0);
  // The active threshold was not in the answer, so it stays empty.
  EXPECT_EQ(params.ThresholdActive.Tag, 0u);
  EXPECT_EQ(Kel_Dlms_Client_GetNormalThreshold(&client, &threshold), KEL_OK);
  EXPECT_EQ(threshold, 5000u);
  answer(71, 4, "17 45 9C 40 00");  // float32 5000: the u32 getter yields 0
  EXPECT_EQ(Kel_Dlms_Client_GetNormalThreshold(&client, &threshold), KEL_OK);
  EXPECT_EQ(threshold, 0u);
  answer(71, 6, "06 00 00 00 3C");
  uint32_t seconds = 0;
  EXPECT_EQ(Kel_Dlms_Client_GetLimiterMaxDurRise(&client, &seconds), KEL_OK);
  EXPECT_EQ(seconds, 60u);

  Kel_Dlms_LimiterActions actions{};
  // Two structures, each a script name and a selector: over threshold selects 1, under threshold
  // selects 2, and byte 4 of each script name is 6A (106).
  answer(71, 11, "02 02 02 02 09 06 00 00 0A 00 6A FF 12 00 01 02 02 09 06 00 00 0A 00 6A FF 12 00 02");
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_EmergencyActions(&client, &actions), KEL_OK);
  EXPECT_EQ(actions.OverThresholdSelector, 1);
  EXPECT_EQ(actions.UnderThresholdScript[4], 106);
  Kel_Dlms_LimiterParamsEx ex{};
  // The extended record carries the same actions.
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_Params_Ex(&client, &ex), KEL_OK);
  EXPECT_EQ(ex.Actions.UnderThresholdSelector, 2);

  uint16_t ids[1] = {};
  uint32_t count = 0;
  answer(71, 9, "01 02 12 00 07 12 00 08");
  // Unlike the object list, a list longer than the capacity is cut rather than refused.
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_EmergencyProfileList(&client, ids, 1, &count), KEL_OK);
  EXPECT_EQ(count, 1u) << "copied up to the capacity";
  EXPECT_EQ(ids[0], 7);
  uint16_t id = 0;
  uint32_t duration = 0;
  Kel_DateTime t{};
  // Identifier 1, an all-unspecified start and a duration of 0E 10, which is 3600.
  answer(71, 8, "02 03 12 00 01 09 0C FF FF FF FF FF FF FF FF FF 80 00 FF 06 00 00 0E 10");
  ASSERT_EQ(Kel_Dlms_Client_GetLimiterClass_EmergencyProfile(&client, &id, &t, &duration), KEL_OK);
  EXPECT_EQ(duration, 3600u);
  EXPECT_EQ(Kel_Utils_IsEmptyDate(&t), 1u);

  Kel_Dlms_LimiterParamsEx written{};
  // Tag 23 is a float32, and 5000.0 encodes as 45 9C 40 00.
  Kel_Dlms_Utils_SetValue(23, &written.Threshold, 5000.0);
  written.MinOverThresholdDuration = 60;
  written.MinUnderThresholdDuration = 30;
  written.Actions = actions;
  ASSERT_EQ(Kel_Dlms_Client_SetLimiterClass_Params_Ex(&client, &written), KEL_OK);
  // The single threshold in the extended record is placed in each of slots 3, 4 and 5.
  for (uint8_t slot : {3, 4, 5}) EXPECT_EQ(placed(slot), "17 45 9C 40 00") << int(slot);
  // The under-threshold minimum, 30, goes in slot 7 as 00 00 00 1E.
  EXPECT_EQ(placed(7), "06 00 00 00 1E");
  // The actions read above round-trip byte for byte.
  EXPECT_EQ(placed(11), "02 02 02 02 09 06 00 00 0A 00 6A FF 12 00 01 02 02 09 06 00 00 0A 00 6A FF 12 00 02");
}

TEST_F(DlmsClasses, GenericDataOfAnyShape) {
  // structure {unsigned, unsigned, unsigned, long-unsigned}: the one shape GetStructure takes
  answer(1, 2, "02 04 11 01 11 02 11 03 12 01 00");
  Kel_Dlms_ValueParams four[4]{};
  ASSERT_EQ(Kel_Dlms_Client_GetStructure_ValueParams(&client, four), KEL_OK);
  // The long-unsigned 01 00 is 256.
  EXPECT_EQ(number(four[3]), 256.0);
  answer(1, 2, "02 04 11 01 11 02 11 03 11 04");
  // A fourth unsigned where a long-unsigned belongs is refused.
  EXPECT_EQ(Kel_Dlms_Client_GetStructure_ValueParams(&client, four), KEL_E_NOT_READY);

  // the caller's tree, with a number in a reference's own storage, written as it stands
  Kel_Dlms_ValueParams inner[2]{}, outer[2]{}, top{};
  // Tag 18 is long-unsigned, so 0x1234 is placed as 12 34.
  Kel_Dlms_Utils_SetValue(18, &inner[0], 0x1234);
  Kel_Dlms_Client_SetValue_OctetString(&inner[1], reinterpret_cast<const uint8_t*>("ab"), 2);
  // outer[0] is a structure (tag 2) pointing at both inner values; top is an array (tag 1) of the
  // two outer values.
  outer[0].Tag = 2, outer[0].Data = inner, outer[0].Length = 2;
  Kel_Dlms_Utils_SetValue(3, &outer[1], 1);
  top.Tag = 1, top.Data = outer, top.Length = 2;
  ASSERT_EQ(Kel_Dlms_Client_SetDataClass_ValueParams(&client, &top), KEL_OK);
  // An array of two: the structure {long-unsigned 0x1234, octet-string "ab"} and boolean true.
  EXPECT_EQ(placed(0), "01 02 02 02 12 12 34 09 02 61 62 03 01");
  Kel_Dlms_ValueParams bad{};
  bad.Tag = 18, bad.Data = inner[0].Storage, bad.Length = 4;  // a long-unsigned of 4 bytes
  // A long-unsigned must be two bytes; the refusal also clears what slot 0 held.
  EXPECT_EQ(Kel_Dlms_Client_SetDataClass_ValueParams(&client, &bad), KEL_E_INVALID_ARG);
  EXPECT_EQ(placed(0), "(none)");
  ASSERT_EQ(Kel_Dlms_Client_SetTelemetryMode(&client, 3), KEL_OK);
  // The telemetry mode goes to slot 0 as unsigned 03.
  EXPECT_EQ(placed(0), "11 03");
}

}  // namespace
}  // namespace kel::dlms::client::testing
