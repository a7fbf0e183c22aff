// Text forms of the shared records and the Russian descriptor texts: exact texts, cutting at the
// buffer's end, count limits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kelmora/energy_text.h"

namespace {

// The offsets pin the record's binary layout: Text runs from byte 24 to byte 44, so it holds
// exactly 20 bytes, which the 20-character text case further down depends on. A layout change
// breaks the build here before any test runs.
static_assert(offsetof(Kel_EnergyShared_FeatureParams, Kind) == 4);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, FloatValue) == 8);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, IntValue) == 16);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, Flag) == 20);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, Text) == 24);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, Mode) == 44);
static_assert(offsetof(Kel_EnergyShared_FeatureParams, UnitCode) == 48);
static_assert(sizeof(Kel_EnergyShared_FeatureParams) == 56);

using Render = std::function<uint32_t(char*, uint32_t)>;

// Renders into a buffer with a guard zone behind it; fails the test if the renderer writes past size.
std::string render(const Render& r, uint32_t size, uint32_t* rc = nullptr) {
  // The 64 extra bytes form a guard zone filled with 0x5A. Only the first size bytes are offered
  // to the renderer, so any change to a guard byte means the renderer wrote outside the space it
  // was given.
  std::vector<char> buffer(size + 64, '\x5A');
  const uint32_t result = r(buffer.data(), size);
  if (rc != nullptr) *rc = result;
  // Every guard byte is checked, not just the first one, so a stray write further out is caught
  // too.
  for (uint32_t i = size; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], '\x5A') << "byte " << i << " written past size " << size;
  }
  // A size of 0 leaves no room for a terminator, so the check is skipped. No caller passes 0; the
  // argument tests call the renderer directly for that case.
  if (size > 0) {
    EXPECT_EQ(buffer[size - 1], '\0') << "text not terminated within " << size;
    // Returning an empty string here keeps the following construction from reading an unterminated
    // buffer into the guard zone. The caller's comparison then fails with a readable message.
    if (buffer[size - 1] != '\0') return {};
  }
  // The string stops at the first NUL. Bytes after an early terminator are therefore never
  // compared.
  return std::string(buffer.data());
}

// 8192 bytes holds every full text in this file. A KEL_OK result is required, so cases that expect
// KEL_E_TOO_BIG call render directly instead.
std::string full(const Render& r) {
  uint32_t rc = 0;
  std::string text = render(r, 8192, &rc);
  EXPECT_EQ(rc, KEL_OK);
  return text;
}

// Dates are built through the library's own constructor. A zero-filled Kel_DateTime is rendered as
// an empty text, as in "StartTime=".
Kel_DateTime when(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                  uint16_t ms) {
  Kel_DateTime t{};
  EXPECT_EQ(Kel_Utils_CreateDateTime(year, month, day, hour, minute, second, ms, &t), KEL_OK);
  return t;
}

// The sample holds two seasons, one week of seven day ids, two switch points and one special day.
// kSampleScheduleText is its exact rendering, and several tests share it.
Kel_EnergyShared_ScheduleParams sampleSchedule() {
  Kel_EnergyShared_ScheduleParams s{};
  s.Seasons[0] = {1, 1, 1};
  s.Seasons[1] = {6, 15, 2};
  s.SeasonsCount = 2;
  s.Weeks[0] = {1, {1, 1, 1, 1, 1, 2, 2}};
  s.WeeksCount = 1;
  s.Days[0] = {1, 0, 0, 1};
  s.Days[1] = {2, 7, 30, 2};
  s.DaysCount = 2;
  s.SpecialDays[0] = {1, 7, 2};
  s.SpecialDaysCount = 1;
  return s;
}

// The week's DayIds appear as a length-prefixed hex dump ("[7] 01 ..."), not as decimal fields
// like the rest of the record.
const char* const kSampleScheduleText =
    "Seasons=(SeasonsCount=2, Seasons[0]=(Month=1, Day=1, WeekId=1), Seasons[1]=(Month=6, Day=15, WeekId=2)), "
    "Weeks=(WeeksCount=1, Weeks[0]=(WeekId=1, DayIds=([7] 01 01 01 01 01 02 02))), "
    "Days=(DaysCount=2, Days[0]=(DayId=1, Hour=0, Minute=0, ScheduleValue=1), "
    "Days[1]=(DayId=2, Hour=7, Minute=30, ScheduleValue=2)), "
    "SpecialDays=(SpecialDaysCount=1, SpecialDays[0]=(Month=1, Day=7, DayId=2))";

// ---- exact texts ----

TEST(RecordText, ListsAndRequests) {
  Kel_EnergyShared_LcdValueList lcd{};
  lcd.Values[0] = {1, 1};
  lcd.Values[1] = {215, 0};
  lcd.ValuesCount = 2;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_LcdValueListToStr(&lcd, t, n); }),
            "ValuesCount=2, Values[0]=(ValueType=1, TariffRate=1), Values[1]=(ValueType=215, TariffRate=0)");

  const Kel_EnergyShared_ReadEventsEntry entry{1, 10, 3};
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ReadEventsEntryToStr(&entry, t, n); }),
            "StartEntry=1, EndEntry=10, JournalType=3");

  // Only EndTime is set, so StartTime stays zero and renders as an empty value after "StartTime=".
  Kel_EnergyShared_ReadEventsParams byTime{};
  byTime.EndTime = when(2024, 3, 5, 14, 7, 9, 250);
  byTime.JournalType = 4;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ReadEventsParamsToStr(&byTime, t, n); }),
            "StartTime=, EndTime=2024.03.05 14:07:09.250, JournalType=4");

  Kel_EnergyShared_ReadProfileParams profile{};
  profile.StartTime = when(2023, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ReadProfileParamsToStr(&profile, t, n); }),
            "StartTime=2023.12.31 23:59:59.999, EndTime=");

  const Kel_DateTime now = when(2024, 1, 2, 3, 4, 5, 6);
  const Kel_DateTime none{};
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_WriteTimeToStr(&now, &none, t, n); }),
            "CurrentTime=2024.01.02 03:04:05.006, WriteTime=");

  const uint32_t types[] = {1, 167};
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ValueTypeListToStr(types, 2, t, n); }),
            "TypesCount=2, Types[0]=1, Types[1]=167");

  Kel_EnergyShared_ReadInstantsParams instants{};
  instants.Types[0] = 163;
  instants.TypesCount = 1;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ReadInstantsParamsToStr(&instants, t, n); }),
            "Types=(TypesCount=1, Types[0]=163)");

  // Type and Value are filled but ValuesCount is still 0. The first expectation shows that the
  // count alone decides which entries are printed.
  Kel_EnergyShared_SettingsValues settings{};
  settings.Type = 3;
  // Doubles are printed with six decimal places, so 1.5 becomes "1.500000".
  settings.Value = 1.5;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_SettingsValuesToStr(&settings, t, n); }),
            "ValuesCount=0");
  settings.ValuesCount = 1;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_SettingsValuesToStr(&settings, t, n); }),
            "ValuesCount=1, Values[0]=(Type=3, Value=1.500000)");
}

TEST(RecordText, ValuesAndProfileRecords) {
  Kel_EnergyShared_InstantValues instant{};
  instant.Values[0] = {167, 230.25, 0, 0};
  // A negative Quality is printed as a signed number (-3), not reinterpreted as unsigned.
  instant.Values[1] = {1, -12.5, -3, 2};
  instant.ValuesCount = 2;
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_InstantValuesToStr(&instant, t, n); }),
            "Values=(ValuesCount=2, Values[0]=(ValueType=167, Value=230.250000, Quality=0, TariffRate=0), "
            "Values[1]=(ValueType=1, Value=-12.500000, Quality=-3, TariffRate=2))");
  // The list renderer takes its count as an argument. Passing 1 prints only the first of the two
  // stored values, with a "ValuesCount=1" header.
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ValueParamsListToStr(instant.Values, 1, t, n); }),
            "ValuesCount=1, Values[0]=(ValueType=167, Value=230.250000, Quality=0, TariffRate=0)");

  // The array is static and is cleared again so that each run starts from zero records. With a
  // count of 0 only the header is printed.
  static Kel_EnergyShared_ProfileRecord records[2];
  std::memset(records, 0, sizeof records);
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ProfileRecordListToStr(records, 0, t, n); }),
            "RecordsCount=0");
  records[0].DateTime = when(2024, 3, 5, 14, 30, 0, 0);
  records[0].Values[0] = {79, 1500, 0, 0};
  records[0].ValuesCount = 1;
  // The second record is left all zero. It still renders, with an empty DateTime and
  // "ValuesCount=0".
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ProfileRecordListToStr(records, 2, t, n); }),
            "RecordsCount=2, Records[0]=(DateTime=2024.03.05 14:30:00.000, Values=(ValuesCount=1, "
            "Values[0]=(ValueType=79, Value=1500.000000, Quality=0, TariffRate=0))), "
            "Records[1]=(DateTime=, Values=(ValuesCount=0))");
}

TEST(RecordText, Passport) {
  Kel_EnergyShared_Passport p{};
  std::strcpy(p.SerialNumber, "012345678");
  // Non-ASCII UTF-8 bytes are copied into the text unchanged.
  std::strcpy(p.MeterType, "Зефранец 3Ф");
  std::strcpy(p.MetrologyVersion, "1.2");
  std::strcpy(p.CommunicateVersion, "3.4");
  p.MeterCreateDate = when(2020, 7, 1, 0, 0, 0, 0);
  std::memset(p.PointData, 'x', sizeof p.PointData);  // a full field without terminator stays inside
  p.Params[0] = {1, 10};
  p.Params[1] = {3, 57.7};
  p.ParamsCount = 2;
  // The expected PointData is exactly the field's length of 'x' characters. It shows that the
  // renderer stops at the field's end even though the field has no terminator.
  const std::string point(sizeof p.PointData, 'x');
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_PassportToStr(&p, t, n); }),
            "SerialNumber=012345678, MeterType=Зефранец 3Ф, MetrologyVersion=1.2, CommunicateVersion=3.4, "
            "MeterCreateDate=2020.07.01 00:00:00.000, PointData=" + point +
                ", ParamsCount=2, Params[0]=(ParamType=1, ParamValue=10.000000), "
                "Params[1]=(ParamType=3, ParamValue=57.700000)");

  // At 11 params the renderer still writes the header and Params[0] to Params[9], then returns
  // KEL_E_TOO_BIG. So no more than ten params are rendered, and the text written before the
  // failure is kept.
  p.ParamsCount = 11;
  uint32_t rc = 0;
  const std::string text =
      render([&](char* t, uint32_t n) { return Kel_EnergyShared_PassportToStr(&p, t, n); }, 8192, &rc);
  EXPECT_EQ(rc, KEL_E_TOO_BIG);
  EXPECT_NE(text.find("ParamsCount=11, "), std::string::npos);
  EXPECT_NE(text.find("Params[9]="), std::string::npos);
  EXPECT_EQ(text.find("Params[10]"), std::string::npos);
}

TEST(RecordText, EventsWithDataDump) {
  Kel_EnergyShared_Event events[3] = {};
  events[0].JournalType = 1;
  events[0].EventType = 17;
  events[0].Time = when(2024, 3, 5, 14, 7, 9, 250);
  // The data area is filled by the library's add call. Its dump shows 8 bytes, and the first byte
  // (08) equals the dump length.
  ASSERT_EQ(Kel_EnergyShared_Events_AddDataValue(5, 6, &events[0], 258.9), KEL_OK);
  events[1].JournalType = 10;
  // The expected texts show the dump length taken from Data[0] and capped at 48. Events[0] gives
  // [8], events[1] with Data[0]=0 gives [0], and this 255 gives [48].
  events[2].Data[0] = 255;  // a header claiming more than the area: the dump stops at 48 bytes
  std::memset(&events[2].Data[1], 0xAB, 47);
  const std::string text =
      full([&](char* t, uint32_t n) { return Kel_EnergyShared_EventParamsListToStr(events, 3, t, n); });
  // The expected 48-byte dump is the FF header byte followed by 47 AB bytes.
  std::string dump48 = "[48] FF";
  for (int i = 0; i < 47; ++i) dump48 += " AB";
  EXPECT_EQ(text,
            "EventsCount=3, Events[0]=(EventInfo=(JournalType=1, EventType=17), Time=2024.03.05 14:07:09.250, "
            "Data=[8] 08 06 05 06 02 01 00 00), "
            "Events[1]=(EventInfo=(JournalType=10, EventType=0), Time=, Data=[0]), "
            "Events[2]=(EventInfo=(JournalType=0, EventType=0), Time=, Data=" + dump48 + ")");
}

TEST(RecordText, Schedule) {
  const Kel_EnergyShared_ScheduleParams s = sampleSchedule();
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_ScheduleParamsToStr(&s, t, n); }),
            kSampleScheduleText);
  // The write form puts "StartTime=..." in front and wraps the unchanged schedule text in
  // "Schedule=(...)".
  const Kel_DateTime start = when(2025, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(full([&](char* t, uint32_t n) { return Kel_EnergyShared_WriteScheduleParamsToStr(&start, &s, t, n); }),
            std::string("StartTime=2025.01.01 00:00:00.000, Schedule=(") + kSampleScheduleText + ")");
}

TEST(RecordText, ScheduleWithAllSwitchPointsAndOverlongCounts) {
  Kel_EnergyShared_ScheduleParams s{};
  // Entry i gets DayId 1 + i/12 and Hour i % 24. For the last entry, i = 83, that gives DayId 7
  // and Hour 11, which is the text searched for below. The 84 entries are accepted, while 85 is
  // rejected in the cases that follow.
  for (int i = 0; i < 84; ++i) s.Days[i] = {static_cast<uint8_t>(1 + i / 12), static_cast<uint8_t>(i % 24), 59, 4};
  s.DaysCount = 84;
  const std::string text =
      full([&](char* t, uint32_t n) { return Kel_EnergyShared_ScheduleParamsToStr(&s, t, n); });
  EXPECT_NE(text.find("Days[83]=(DayId=7, Hour=11, Minute=59, ScheduleValue=4)), SpecialDays=(SpecialDaysCount=0)"),
            std::string::npos);
  // The length check confirms the long list actually went into the text rather than being cut
  // short.
  EXPECT_GT(text.size(), 500u);

  // Each case raises one count to a value the renderer rejects. writtenBefore is text that must
  // already be present, showing that the sections ahead of the bad list are written before the
  // failure is reported.
  struct Case {
    uint8_t* count;
    uint8_t above;
    const char* writtenBefore;
  };
  Kel_EnergyShared_ScheduleParams bad = sampleSchedule();
  const Case cases[] = {
      {&bad.SeasonsCount, 13, ""},
      {&bad.WeeksCount, 13, "Seasons=("},
      {&bad.DaysCount, 85, "Weeks=("},
      {&bad.SpecialDaysCount, 31, "Days=("},
  };
  for (const Case& c : cases) {
    // The schedule is rebuilt on every pass so that only one count is bad at a time.
    bad = sampleSchedule();
    *c.count = c.above;
    uint32_t rc = 0;
    const std::string partial =
        render([&](char* t, uint32_t n) { return Kel_EnergyShared_ScheduleParamsToStr(&bad, t, n); }, 8192, &rc);
    EXPECT_EQ(rc, KEL_E_TOO_BIG) << int(c.above);
    EXPECT_NE(partial.find(c.writtenBefore), std::string::npos) << partial;
  }
  // A text already full when the bad list is reached ends with success.
  bad = sampleSchedule();
  bad.SpecialDaysCount = 31;
  // rc starts at 1 so that a renderer that never sets it cannot pass as KEL_OK.
  uint32_t rc = 1;
  // With 20 bytes the text is full long before SpecialDays, so the bad count is never reached and
  // the cut counts as success.
  render([&](char* t, uint32_t n) { return Kel_EnergyShared_ScheduleParamsToStr(&bad, t, n); }, 20, &rc);
  EXPECT_EQ(rc, KEL_OK);
}

TEST(RecordText, CountLimitsAndArguments) {
  // Both counts exceed their arrays. These renderers fail with KEL_E_TOO_BIG but still leave a
  // terminated empty text, as the checks on text[0] show.
  Kel_EnergyShared_ReadInstantsParams request{};
  request.TypesCount = 70;
  Kel_EnergyShared_InstantValues values{};
  values.ValuesCount = 70;
  char text[64];
  std::memset(text, 'q', sizeof text);
  EXPECT_EQ(Kel_EnergyShared_ReadInstantsParamsToStr(&request, text, sizeof text), KEL_E_TOO_BIG);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(Kel_EnergyShared_InstantValuesToStr(&values, text, sizeof text), KEL_E_TOO_BIG);
  EXPECT_EQ(text[0], '\0');

  const Kel_EnergyShared_ReadEventsEntry entry{1, 2, 3};
  // A null buffer or a zero size is rejected, since there is nowhere to put even a terminator.
  EXPECT_EQ(Kel_EnergyShared_ReadEventsEntryToStr(&entry, nullptr, 10), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_ReadEventsEntryToStr(&entry, text, 0), KEL_E_INVALID_ARG);
  std::memset(text, 'q', sizeof text);
  // A null record is not an error. Judging by the loop, all 64 bytes of the buffer are zeroed.
  EXPECT_EQ(Kel_EnergyShared_ReadEventsEntryToStr(nullptr, text, sizeof text), KEL_OK);
  for (char c : text) EXPECT_EQ(c, '\0');

  // The display list and profile records never read past their arrays, whatever the counts say.
  Kel_EnergyShared_LcdValueList lcd{};
  // The count claims 255 entries, but output stops at Values[99], the last array slot. The result
  // is still KEL_OK, because full() requires it.
  lcd.ValuesCount = 255;
  const std::string lcdText =
      full([&](char* t, uint32_t n) { return Kel_EnergyShared_LcdValueListToStr(&lcd, t, n); });
  EXPECT_NE(lcdText.find("Values[99]="), std::string::npos);
  EXPECT_EQ(lcdText.find("Values[100]"), std::string::npos);
  static Kel_EnergyShared_ProfileRecord record;
  std::memset(&record, 0, sizeof record);
  // The printed count stays 200 while the entries stop at Values[79], so a record renders at most
  // 80 values. The return code is not checked here.
  record.ValuesCount = 200;
  const std::string recordText =
      render([&](char* t, uint32_t n) { return Kel_EnergyShared_ProfileRecordListToStr(&record, 1, t, n); }, 65536);
  EXPECT_NE(recordText.find("ValuesCount=200, Values[0]="), std::string::npos);
  EXPECT_NE(recordText.find("Values[79]="), std::string::npos);
  EXPECT_EQ(recordText.find("Values[80]"), std::string::npos);
}

// Every renderer, cut at every size, gives the prefix of its full text and never writes past the size.
TEST(RecordText, CutAtEverySize) {
  // The objects are static because the capture-less lambdas below must reach them. They are
  // cleared or refilled explicitly because they outlive a single run.
  static Kel_EnergyShared_Passport passport;
  std::memset(&passport, 0, sizeof passport);
  // The multibyte serial number means some cut sizes split a character. The expected byte prefix
  // shows that cutting counts bytes, not characters.
  std::strcpy(passport.SerialNumber, "Счётчик-42");
  // ParamsCount is 3 over zeroed params, so three all-zero entries are rendered.
  passport.ParamsCount = 3;
  static Kel_EnergyShared_LcdValueList lcd;
  lcd.ValuesCount = 100;
  for (int i = 0; i < 100; ++i) lcd.Values[i] = {static_cast<uint32_t>(i), static_cast<uint8_t>(i % 5)};
  static Kel_EnergyShared_Event events[4];
  for (int i = 0; i < 4; ++i) {
    events[i].JournalType = i;
    ASSERT_EQ(Kel_EnergyShared_Events_AddDataString(1, "abc", &events[i]), KEL_OK);
  }
  static Kel_EnergyShared_ProfileRecord records[2];
  // The second record claims three values while all its data is zero, which adds nested
  // parentheses to cut through.
  records[1].ValuesCount = 3;
  // Static const locals are initialised only once, on first use, so the sample and start time are
  // built a single time.
  static const Kel_EnergyShared_ScheduleParams schedule = sampleSchedule();
  static const Kel_DateTime start = when(2025, 1, 1, 0, 0, 0, 0);

  const std::vector<Render> renderers = {
      [](char* t, uint32_t n) { return Kel_EnergyShared_PassportToStr(&passport, t, n); },
      [](char* t, uint32_t n) { return Kel_EnergyShared_LcdValueListToStr(&lcd, t, n); },
      [](char* t, uint32_t n) { return Kel_EnergyShared_EventParamsListToStr(events, 4, t, n); },
      [](char* t, uint32_t n) { return Kel_EnergyShared_ProfileRecordListToStr(records, 2, t, n); },
      [](char* t, uint32_t n) { return Kel_EnergyShared_ScheduleParamsToStr(&schedule, t, n); },
      [](char* t, uint32_t n) { return Kel_EnergyShared_WriteScheduleParamsToStr(&start, &schedule, t, n); },
  };
  for (size_t k = 0; k < renderers.size(); ++k) {
    const std::string whole = full(renderers[k]);
    ASSERT_FALSE(whole.empty());
    // Size n must yield the first n - 1 bytes of the full text. For example, size 1 gives "", and
    // whole.size() + 1 gives the whole text with its terminator. Every cut must still return
    // KEL_OK, so running out of room is not an error.
    for (uint32_t size = 1; size <= whole.size() + 1; ++size) {
      uint32_t rc = 1;
      const std::string cut = render(renderers[k], size, &rc);
      ASSERT_EQ(rc, KEL_OK) << "renderer " << k << " size " << size;
      ASSERT_EQ(cut, whole.substr(0, size - 1)) << "renderer " << k << " size " << size;
    }
  }
}

// ---- descriptor texts ----

TEST(DescriptorText, SpodesRegisterNames) {
  // The buffer is longer than KEL_ENERGYSHARED_SPODES_NAME_SIZE so that the bytes beyond that
  // limit can be checked for untouched 'q' fill.
  char text[80];
  const uint8_t reverseActiveT3[6] = {1, 0, 2, 6, 3, 255};
  std::memset(text, 'q', sizeof text);
  ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeSpodesParams(reverseActiveT3, text), KEL_OK);
  EXPECT_STREQ(text, "Обратнай активная энергия Т3");

  const char* const prefixes[4] = {"Прямая активная энергия Т", "Обратнай активная энергия Т",
                                   "Прямая реактивная энергия Т", "Обратная реактивная энергия Т"};
  // The third code byte (1 to 4) selects the prefix, and the fifth byte (0 to 4) is appended as a
  // single digit.
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t e = 0; e <= 4; ++e) {
      const uint8_t obis[6] = {1, 0, c, 6, e, 255};
      std::memset(text, 'q', sizeof text);
      ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeSpodesParams(obis, text), KEL_OK);
      EXPECT_EQ(std::string(text), prefixes[c - 1] + std::to_string(e));
      EXPECT_LE(std::strlen(text) + 1, size_t{KEL_ENERGYSHARED_SPODES_NAME_SIZE});
      for (size_t i = KEL_ENERGYSHARED_SPODES_NAME_SIZE; i < sizeof text; ++i) ASSERT_EQ(text[i], 'q');
    }
  }

  // Each code differs from the accepted pattern in exactly one byte. Such codes return KEL_OK and
  // leave the text completely untouched, not even terminated.
  const uint8_t others[][6] = {{1, 0, 1, 8, 0, 255}, {1, 0, 0, 6, 0, 255}, {1, 0, 5, 6, 0, 255},
                               {1, 0, 1, 6, 5, 255}, {0, 0, 1, 6, 0, 255}, {1, 1, 1, 6, 0, 255},
                               {1, 0, 1, 6, 0, 254}};
  for (const auto& obis : others) {
    std::memset(text, 'q', sizeof text);
    EXPECT_EQ(Kel_EnergyShared_FeatureParams_DecodeSpodesParams(obis, text), KEL_OK);
    for (char ch : text) ASSERT_EQ(ch, 'q');
  }
  EXPECT_EQ(Kel_EnergyShared_FeatureParams_DecodeSpodesParams(nullptr, text), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_FeatureParams_DecodeSpodesParams(reverseActiveT3, nullptr), KEL_E_INVALID_ARG);
}

TEST(DescriptorText, FeatureNamesAndValues) {
  struct Case {
    Kel_EnergyShared_FeatureParams feature;
    const char* name;   // null: the name text stays as it was
    const char* value;  // null: the value text stays as it was
  };
  // strncpy with the full field size leaves a 20-character text unterminated, which the later Kind
  // 4 case relies on.
  auto feature = [](uint32_t number, uint32_t kind, double f, uint32_t i, uint32_t flag, const char* text,
                    uint32_t mode, uint32_t unit) {
    Kel_EnergyShared_FeatureParams p{};
    p.Number = number;
    p.Kind = kind;
    p.FloatValue = f;
    p.IntValue = i;
    p.Flag = flag;
    std::strncpy(p.Text, text, sizeof p.Text);
    p.Mode = mode;
    p.UnitCode = unit;
    return p;
  };
  // The name follows Number and the value follows Kind. Kind 2 prints the double with one decimal
  // and a unit, so 5.04 becomes "5.0 A". Kind 3 prints the integer with a unit. Kind 1 maps Flag
  // to a word, Kind 5 maps Mode, and Kind 4 copies Text.
  const Case cases[] = {
      {feature(3, 2, 57.7, 0, 0, "", 0, 1), "Номинальное напряжение", "57.7 В"},
      {feature(4, 2, 5.04, 0, 0, "", 0, 2), "Номинальный ток", "5.0 A"},
      {feature(1, 2, 0.5, 0, 0, "", 0, 3), "Класс точности энергии A+", "0.5 %"},
      {feature(6, 3, 0, 40, 0, "", 0, 4), "Температурный диапазон", "40 гр. Цельсия"},
      {feature(9, 3, 0, 5000, 0, "", 0, 5), "Постояннная счетчика", "5000 имп. КВт/час"},
      {feature(15, 1, 0, 0, 1, "", 0, 0), "Модем PLC", "есть"},
      {feature(16, 1, 0, 0, 2, "", 0, 0), "Модем GSM", "нет"},
      {feature(10, 5, 0, 0, 0, "", 0, 0), "Суммирование фаз", "с учетом знака"},
      {feature(10, 5, 0, 0, 0, "", 1, 0), "Суммирование фаз", "по модулю"},
      {feature(19, 5, 0, 0, 0, "", 5, 0), "Внешнее питание", "нет"},
      {feature(31, 4, 0, 0, 0, "SPODES", 0, 9), "Протокол", "SPODES"},
      {feature(29, 1, 0, 0, 1, "", 0, 0), "Электронная пломба клеммной коробки", "есть"},
      {feature(37, 1, 0, 0, 0, "", 0, 0), "Измерение тока в нуле", "нет"},
      {feature(0, 7, 0, 0, 0, "", 0, 0), nullptr, nullptr},
      {feature(38, 5, 0, 0, 0, "", 6, 0), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char name[KEL_ENERGYSHARED_FEATURE_NAME_SIZE + 16];
    char value[KEL_ENERGYSHARED_FEATURE_VALUE_SIZE + 16];
    std::memset(name, 'n', sizeof name);
    std::memset(value, 'v', sizeof value);
    // The early terminators make an untouched buffer read as "nnnnn" and "vvvvv". That is how the
    // null cases prove that nothing was written.
    name[5] = value[5] = '\0';
    ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(name, value, c.feature), KEL_OK);
    EXPECT_STREQ(name, c.name != nullptr ? c.name : "nnnnn") << c.feature.Number;
    EXPECT_STREQ(value, c.value != nullptr ? c.value : "vvvvv") << c.feature.Number;
    // The bytes past each size limit must keep their fill, so neither decoder writes beyond its
    // declared size.
    for (size_t i = KEL_ENERGYSHARED_FEATURE_NAME_SIZE; i < sizeof name; ++i) ASSERT_EQ(name[i], 'n');
    for (size_t i = KEL_ENERGYSHARED_FEATURE_VALUE_SIZE; i < sizeof value; ++i) ASSERT_EQ(value[i], 'v');
  }
  Kel_EnergyShared_FeatureParams p{};
  char text[80];
  // Either output pointer being null is rejected with KEL_E_INVALID_ARG.
  EXPECT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(nullptr, text, p), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(text, nullptr, p), KEL_E_INVALID_ARG);
}

TEST(DescriptorText, ValueTextStaysWithinFortyBytes) {
  char value[KEL_ENERGYSHARED_FEATURE_VALUE_SIZE + 16];
  char name[KEL_ENERGYSHARED_FEATURE_NAME_SIZE];
  Kel_EnergyShared_FeatureParams p{};
  p.Kind = 2;
  // 1e300 printed in fixed notation is far longer than the value field. The text must be cut to
  // KEL_ENERGYSHARED_FEATURE_VALUE_SIZE - 1 characters plus a terminator.
  p.FloatValue = 1e300;
  p.UnitCode = 5;
  std::memset(value, 'v', sizeof value);
  ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(name, value, p), KEL_OK);
  EXPECT_EQ(std::strlen(value), size_t{KEL_ENERGYSHARED_FEATURE_VALUE_SIZE - 1});
  for (size_t i = KEL_ENERGYSHARED_FEATURE_VALUE_SIZE; i < sizeof value; ++i) ASSERT_EQ(value[i], 'v');

  // A full 20-character text without terminator is copied whole and no further.
  p = {};
  p.Kind = 4;
  // All 20 bytes of Text are 'T' with no terminator. The value must be exactly those 20
  // characters, nothing more.
  std::memset(p.Text, 'T', sizeof p.Text);
  ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(name, value, p), KEL_OK);
  EXPECT_EQ(std::string(value), std::string(20, 'T'));

  // An unterminated value text left by an unknown kind gets no unit appended.
  p = {};
  p.Kind = 9;
  p.UnitCode = 1;
  // The value buffer is filled with no terminator anywhere, so the loop shows that the unknown
  // kind changes no byte at all.
  std::memset(value, 'v', sizeof value);
  ASSERT_EQ(Kel_EnergyShared_FeatureParams_DecodeParams(name, value, p), KEL_OK);
  for (char c : value) ASSERT_EQ(c, 'v');
}

}  // namespace
