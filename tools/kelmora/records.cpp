// Commands over the shared records: load and additional profile over a period, event journals, and
// the tariff schedule (read, and write from the tool's text form followed by a read-back).
#include <kelmora/kelmora.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "commands.h"
#include "value_names.h"

namespace kel::tools {

namespace {

// Records of one profile read at most; a longer period is shown truncated (and says so).
constexpr uint32_t kMaxProfileRecords = 4096;
// Events of one read at most: 47 journals of up to 100 entries each fit.
constexpr uint32_t kMaxEvents = 4800;

// Pairs a library result code with the step that failed; the commands return a default-constructed
// outcome ({}) on success.
CommandOutcome fail(uint32_t code, const std::string& step) { return CommandOutcome{code, step}; }

// Maps a period-energy value type by its offset from the A-import type, so the six types from A
// import to S export must be consecutive and in that order for A+, A-, R+, R-, S+, S-; any other
// type falls back to "type N", e.g. 17 gives "type 17".
std::string shortName(uint32_t type) {
  static const char* const kShort[6] = {"A+", "A-", "R+", "R-", "S+", "S-"};
  if (type >= KEL_VT_PERIOD_ENERGY_A_IMPORT && type <= KEL_VT_PERIOD_ENERGY_S_EXPORT) {
    return kShort[type - KEL_VT_PERIOD_ENERGY_A_IMPORT];
  }
  return "type " + std::to_string(type);
}

// Two digits with a leading zero, reduced modulo 100: 7 gives "07" and 123 gives "23".
std::string twoDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100u);
  return buf;
}

// "HH:MM" for switch points and "MM-DD" for season and special-day starts.
std::string clockText(unsigned hour, unsigned minute) { return twoDigits(hour) + ":" + twoDigits(minute); }
std::string dateText(unsigned month, unsigned day) { return twoDigits(month) + "-" + twoDigits(day); }

}  // namespace

// Reads the load profile, or with options.additional the additional profile, between
// input.fromSeconds and input.toSeconds, and fills the report with the period, the record count,
// the truncation flag and one table with a column per quantity.
CommandOutcome profileCommand(int32_t slot, const Options& options, const CommandInput& input, Report& report) {
  const bool additional = options.additional;
  // The first 16 characters of the meter time text drop the ":SS", so the title shows both ends to
  // the minute.
  report.title = std::string(additional ? "Additional profile" : "Load profile") + " from " +
                 formatMeterTime(input.fromSeconds).substr(0, 16) + " to " + formatMeterTime(input.toSeconds).substr(0, 16);

  uint32_t period = 0;
  // The period is read first because it sizes the record buffer below.
  uint32_t rc = additional ? ZephranReadEnergyAdditionalProfilePeriod(slot, &period) : ZephranReadEnergyLoadPeriod(slot, &period);
  if (KEL_FAILED(rc)) return fail(rc, "reading the profile period");
  // Room for every period of the range (both ends included) and one more for a clock change.
  uint64_t wanted = period == 0 ? kMaxProfileRecords : static_cast<uint64_t>(input.toSeconds - input.fromSeconds) / period + 2;
  // Worked: a one-day range of 86400 s with a 1800 s period wants 86400 / 1800 + 2 = 50 records; a
  // zero period, a very long range, or a range whose end lies before its start (which wraps to a
  // huge unsigned value) is held at kMaxProfileRecords.
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxProfileRecords));
  std::vector<Kel_EnergyShared_ProfileRecord> records(capacity);
  uint32_t count = 0, truncated = 0;
  rc = additional ? ZephranReadEnergyAdditionalProfile(slot, input.fromSeconds, input.toSeconds, records.data(), capacity,
                                                       &count, &truncated)
                  : ZephranReadEnergyLoad(slot, input.fromSeconds, input.toSeconds, records.data(), capacity, &count,
                                          &truncated);
  if (KEL_FAILED(rc)) return fail(rc, "reading the profile records");
  // The reported count is clamped to the capacity so that no record past the end of the buffer is
  // ever kept.
  records.resize(std::min(count, capacity));
  // A stable sort puts the records oldest first and keeps the meter's order among records with the
  // same time.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.DateTime.Seconds < b.DateTime.Seconds;
  });

  report.addInteger("periodSeconds", "Period", period, "s");
  report.addInteger("recordCount", "Records", static_cast<int64_t>(records.size()));
  report.addBoolean("truncated", "Truncated", truncated != 0);

  // One column per quantity, in type order, over all records.
  std::vector<uint32_t> types;
  for (const auto& r : records) {
    // The second bound keeps a ValuesCount above the array size from reading past Values; the same
    // bound guards both later loops.
    for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
      // A linear search keeps each type once, however many records carry it.
      if (std::find(types.begin(), types.end(), r.Values[i].ValueType) == types.end()) types.push_back(r.Values[i].ValueType);
    }
  }
  // Sorting makes the column order follow the type numbers, not the order in which records first
  // showed them.
  std::sort(types.begin(), types.end());

  ReportTable table;
  table.key = "records";
  table.title = "Records";
  table.addColumn("time", "Time");
  for (uint32_t t : types) {
    ValueDescription d = describeValueType(t);
    // Column keys are "type" plus the number, e.g. "type3"; the label adds the unit only when the
    // type description has one.
    table.addColumn("type" + std::to_string(t), shortName(t) + (d.unit.empty() ? "" : " " + d.unit), true);
  }
  for (const auto& r : records) {
    std::vector<ReportCell> cells;
    cells.push_back(textCell(formatMeterTime(r.DateTime.Seconds)));
    std::string values = ",\"values\":[";
    for (uint32_t t : types) {
      // A type this record lacks shows "-" in tables and null in JSON.
      ReportCell cell{"-", "null"};
      for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
        // Precision -1 gives up to three decimals with trailing zeros dropped; if a record carries
        // a type twice, the later value wins.
        if (r.Values[i].ValueType == t) cell = realCell(r.Values[i].Value, -1);
      }
      cells.push_back(cell);
    }
    // The extra JSON list repeats every value in the record's own order, including types that have
    // a column.
    for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
      const auto& v = r.Values[i];
      ValueDescription d = describeValueType(v.ValueType);
      values += std::string(i ? "," : "") + "{\"type\":" + std::to_string(v.ValueType) + ",\"name\":" + jsonString(d.name) +
                ",\"value\":" + jsonNumber(v.Value) + ",\"unit\":" + jsonString(d.unit) +
                ",\"quality\":" + std::to_string(v.Quality) + "}";
    }
    // The column members give the values by type; the full list also carries names and quality.
    table.addRow(std::move(cells), values + "]");
  }
  report.tables.push_back(std::move(table));
  return {};
}

// Reads the events of one journal type, or of whatever options.journalType holds, over the range
// into a buffer of kMaxEvents, sorts them oldest first, and then options.last keeps only the
// newest ones.
CommandOutcome eventsCommand(int32_t slot, const Options& options, const CommandInput& input, Report& report) {
  report.title = "Events";
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime.Seconds = input.fromSeconds;
  request.EndTime.Seconds = input.toSeconds;
  request.JournalType = options.journalType;
  std::vector<Kel_EnergyShared_Event> events(kMaxEvents);
  uint32_t count = 0, truncated = 0;
  uint32_t rc = ZephranReadEvents(slot, events.data(), kMaxEvents, &count, &truncated, request);
  if (KEL_FAILED(rc)) return fail(rc, "reading the event journals");
  events.resize(std::min(count, kMaxEvents));
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.Time.Seconds < b.Time.Seconds; });
  // Worked: 250 events with last 20 erases the first 230, leaving the newest 20 still oldest
  // first; last 0 keeps them all.
  if (options.last != 0 && events.size() > options.last) events.erase(events.begin(), events.end() - options.last);

  // From and To fields appear only when the user gave them, although the read always uses the
  // input range.
  if (!options.from.empty()) report.addText("from", "From", formatMeterTime(input.fromSeconds));
  if (!options.to.empty()) report.addText("to", "To", formatMeterTime(input.toSeconds));
  if (options.journalType != 0) report.addInteger("journalType", "Journal", options.journalType);
  report.addInteger("eventCount", "Events", static_cast<int64_t>(events.size()));
  report.addBoolean("truncated", "Truncated", truncated != 0);

  ReportTable table;
  table.key = "events";
  table.title = "Events, oldest first";
  table.addColumn("time", "Time");
  table.addColumn("journalType", "Journal", true);
  table.addColumn("eventType", "Event", true);
  table.addColumn("data", "Data");
  for (const auto& e : events) {
    // Data items, when the meter layer added any: shown as the hex bytes of the used area.
    std::string data;
    // Data[0] is taken as the count of used bytes, itself included, and capped at the array size;
    // with Data[0] = 4 and bytes 1A 00 FF the text is "1A00FF", while 0 or 1 gives empty text.
    const unsigned used = std::min<unsigned>(e.Data[0], KEL_ENERGYSHARED_EVENT_DATA_SIZE);
    for (unsigned i = 1; i < used; ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", e.Data[i]);
      data += buf;
    }
    table.addRow({textCell(formatMeterTime(e.Time.Seconds)), integerCell(e.JournalType), integerCell(e.EventType),
                  textCell(data)});
  }
  report.tables.push_back(std::move(table));
  return {};
}

// Adds the four counts as fields and one table each for seasons, week profiles, switch points and
// special days. Each loop stops at the smaller of the stored count and the array maximum, so the
// count field can be larger than the number of rows shown.
void addScheduleTables(const Kel_EnergyShared_ScheduleParams& s, Report& report) {
  report.addInteger("seasonCount", "Seasons", s.SeasonsCount);
  report.addInteger("weekCount", "Week profiles", s.WeeksCount);
  // DaysCount counts switch points (rows of the day table), not distinct day profiles.
  report.addInteger("switchPointCount", "Switch points", s.DaysCount);
  report.addInteger("specialDayCount", "Special days", s.SpecialDaysCount);

  ReportTable seasons;
  seasons.key = "seasons";
  seasons.title = "Seasons";
  seasons.addColumn("start", "Start (MM-DD)");
  seasons.addColumn("week", "Week", true);
  for (uint8_t i = 0; i < s.SeasonsCount && i < KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX; ++i) {
    seasons.addRow({textCell(dateText(s.Seasons[i].Month, s.Seasons[i].Day)), integerCell(s.Seasons[i].WeekId)});
  }
  report.tables.push_back(std::move(seasons));

  // Column d shows DayIds[d], with Monday as index 0.
  static const char* const kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kWeekdayKeys[7] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
  ReportTable weeks;
  weeks.key = "weeks";
  weeks.title = "Week profiles (day profile of each weekday)";
  weeks.addColumn("week", "Week", true);
  for (int d = 0; d < 7; ++d) weeks.addColumn(kWeekdayKeys[d], kWeekdays[d], true);
  for (uint8_t i = 0; i < s.WeeksCount && i < KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX; ++i) {
    std::vector<ReportCell> cells{integerCell(s.Weeks[i].WeekId)};
    for (int d = 0; d < 7; ++d) cells.push_back(integerCell(s.Weeks[i].DayIds[d]));
    weeks.addRow(std::move(cells));
  }
  report.tables.push_back(std::move(weeks));

  ReportTable days;
  days.key = "switchPoints";
  days.title = "Day profiles (from this time on, this tariff)";
  days.addColumn("day", "Day", true);
  days.addColumn("time", "From");
  days.addColumn("tariff", "Tariff", true);
  // Each row is one switch point: its day profile, the start time and the tariff value from then
  // on.
  for (uint8_t i = 0; i < s.DaysCount && i < KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX; ++i) {
    days.addRow({integerCell(s.Days[i].DayId), textCell(clockText(s.Days[i].Hour, s.Days[i].Minute)),
                 integerCell(s.Days[i].ScheduleValue)});
  }
  report.tables.push_back(std::move(days));

  ReportTable special;
  special.key = "specialDays";
  special.title = "Special days";
  special.addColumn("date", "Date (MM-DD)");
  special.addColumn("day", "Day", true);
  for (uint8_t i = 0; i < s.SpecialDaysCount && i < KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX; ++i) {
    special.addRow({textCell(dateText(s.SpecialDays[i].Month, s.SpecialDays[i].Day)), integerCell(s.SpecialDays[i].DayId)});
  }
  report.tables.push_back(std::move(special));
}

CommandOutcome tariffCommand(int32_t slot, Report& report) {
  report.title = "Tariff schedule";
  // make_unique value-initialises the schedule, so all of its fields start at zero before the
  // read.
  auto schedule = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  uint32_t rc = ZephranReadTariffSchedule(slot, schedule.get());
  if (KEL_FAILED(rc)) return fail(rc, "reading the tariff schedule");
  addScheduleTables(*schedule, report);
  return {};
}

// Writes input.schedule and then reads the meter's copy back, so the report shows what the meter
// holds rather than what was sent. A failed write returns before any read, and a failed read-back
// is reported as its own step.
CommandOutcome tariffWriteCommand(int32_t slot, const CommandInput& input, Report& report) {
  report.title = "Tariff schedule written (read back from the meter)";
  uint32_t rc = ZephranWriteTariffSchedule(slot, &input.schedule, nullptr);
  if (KEL_FAILED(rc)) return fail(rc, "writing the tariff schedule");
  auto schedule = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  rc = ZephranReadTariffSchedule(slot, schedule.get());
  if (KEL_FAILED(rc)) return fail(rc, "reading the tariff schedule back");
  addScheduleTables(*schedule, report);
  return {};
}

}  // namespace kel::tools
