// Commands over the uniform meter interface, for every family whose meter layer offers the operation:
// profile records over a period (read in pieces of 24 periods, each piece's rows printed as soon as it
// arrives), event journals, and the tariff schedule (read, export in the tariff-write form, write).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <kelmora/kelmora.h>

#include <algorithm>

#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "schedule_file.h"
#include "value_names.h"

namespace kel::tools {

namespace {

// Periods per profile read: each read costs the meter a few requests to find its first record, so
// pieces are not too small; 24 half-hour periods take a few seconds at 9600 baud.
constexpr uint32_t kPeriodsPerRead = 24;
// Room for one piece and the records a clock set back adds to it.
constexpr uint32_t kPieceCapacity = kPeriodsPerRead + 8;
// Events of one read at most: 47 journals of up to 100 entries each fit.
constexpr uint32_t kMaxEvents = 4800;

// Indexes the table by the offset from KEL_VT_PERIOD_ENERGY_A_IMPORT, so the six types of the
// checked range map in order to A+ … S-. Any other type gives a label such as "type 42".
std::string shortName(uint32_t type) {
  static const char* const kShort[6] = {"A+", "A-", "R+", "R-", "S+", "S-"};
  if (type >= KEL_VT_PERIOD_ENERGY_A_IMPORT && type <= KEL_VT_PERIOD_ENERGY_S_EXPORT) {
    return kShort[type - KEL_VT_PERIOD_ENERGY_A_IMPORT];
  }
  return "type " + std::to_string(type);
}

// Uses the same offsets as shortName but gives the JSON column key. Other types give a key with no
// space, such as "type42", so the key stays one word.
std::string columnKey(uint32_t type) {
  static const char* const kKeys[6] = {"activeImport", "activeExport", "reactiveImport", "reactiveExport",
                                       "apparentImport", "apparentExport"};
  if (type >= KEL_VT_PERIOD_ENERGY_A_IMPORT && type <= KEL_VT_PERIOD_ENERGY_S_EXPORT) {
    return kKeys[type - KEL_VT_PERIOD_ENERGY_A_IMPORT];
  }
  return "type" + std::to_string(type);
}

// A count of rows for a message: "1 record", "48 records".
std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Adds "stopped after N <rows>" to the failure of a read that printed rows.
Failure stoppedAfter(Failure failure, size_t rows, const char* one, const char* many) {
  // Example: a read that fails with "timeout" after printing 48 rows ends with the message
  // "stopped after 48 records: timeout".
  failure.message = "stopped after " + count(rows, one, many) + ": " + failure.message;
  return failure;
}

// Parses each bound that was given into input.fromSeconds or input.toSeconds, and leaves a missing
// bound at the value input already holds. Looping over the two pointers lets one parse serve both,
// and the pointer comparison picks the field to fill.
Failure readTimes(const Options& options, CommandInput& input) {
  for (const auto* bound : {&options.from, &options.to}) {
    if (bound->empty()) continue;
    int64_t seconds = 0;
    if (!parseTime(*bound, seconds)) {
      return Failure::usage("\"" + *bound + "\" is not a time \"YYYY-MM-DD HH:MM\" (2000-2099)");
    }
    (bound == &options.from ? input.fromSeconds : input.toSeconds) = seconds;
  }
  // The order is checked only when both bounds were given, and equal times pass, so a one-instant
  // range is allowed.
  if (!options.from.empty() && !options.to.empty() && input.toSeconds < input.fromSeconds) {
    return Failure::usage("--to lies before --from");
  }
  // Positional arguments are then rejected through noArguments, after the times have been checked.
  return noArguments(options, input);
}

// Reads the file in 4096-byte pieces until fread returns 0. On a failed open, why receives the
// strerror text of errno.
bool readWholeFile(const std::string& path, std::string& text, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  char buffer[4096];
  size_t n = 0;
  // The text is cleared before reading, so on a read error text can still hold the part read
  // before it.
  text.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  // fread returning 0 means either end of file or an error, and ferror tells the two apart.
  const bool ok = std::ferror(f) == 0;
  if (!ok) why = "read error";
  std::fclose(f);
  return ok;
}

// The value is taken modulo 100, so a number always yields two digits: 7 gives "07" and 123 gives
// "23".
std::string twoDigits(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", v % 100u);
  return buf;
}

// Adds the four counts as report fields and one table each for seasons, week profiles, switch
// points and special days. Every loop stops at the smaller of the reported count and the array's
// maximum, so a count above the maximum shows only the entries the array can hold.
void addScheduleTables(const Kel_EnergyShared_ScheduleParams& s, Report& report) {
  report.addInteger("seasonCount", "Seasons", s.SeasonsCount);
  report.addInteger("weekCount", "Week profiles", s.WeeksCount);
  // The key names this count as switch points because each entry of Days is one switch point (day
  // id, time, tariff), not a whole day profile.
  report.addInteger("switchPointCount", "Switch points", s.DaysCount);
  report.addInteger("specialDayCount", "Special days", s.SpecialDaysCount);

  ReportTable seasons;
  seasons.key = "seasons";
  seasons.title = "Seasons";
  seasons.addColumn("start", "Start (MM-DD)");
  seasons.addColumn("week", "Week", true);
  // uint8_t indices are enough here only while the *_MAX bounds stay below 256.
  for (uint8_t i = 0; i < s.SeasonsCount && i < KEL_ENERGYSHARED_SCHEDULE_SEASONS_MAX; ++i) {
    seasons.addRow({textCell(twoDigits(s.Seasons[i].Month) + "-" + twoDigits(s.Seasons[i].Day)),
                    integerCell(s.Seasons[i].WeekId)});
  }
  report.tables.push_back(std::move(seasons));

  // DayIds[d] is shown under the d-th name, so index 0 appears as Monday and index 6 as Sunday.
  static const char* const kWeekdays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kWeekdayKeys[7] = {"monday", "tuesday", "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
  ReportTable weeks;
  weeks.key = "weeks";
  weeks.title = "Week profiles (day profile of each weekday)";
  weeks.addColumn("week", "Week", true);
  for (int d = 0; d < 7; ++d) weeks.addColumn(kWeekdayKeys[d], kWeekdays[d], true);
  for (uint8_t i = 0; i < s.WeeksCount && i < KEL_ENERGYSHARED_SCHEDULE_WEEKS_MAX; ++i) {
    std::vector<Cell> cells{integerCell(s.Weeks[i].WeekId)};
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
  for (uint8_t i = 0; i < s.DaysCount && i < KEL_ENERGYSHARED_SCHEDULE_DAYS_MAX; ++i) {
    // Each entry means that from Hour:Minute on, day profile DayId applies tariff ScheduleValue.
    days.addRow({integerCell(s.Days[i].DayId), textCell(twoDigits(s.Days[i].Hour) + ":" + twoDigits(s.Days[i].Minute)),
                 integerCell(s.Days[i].ScheduleValue)});
  }
  report.tables.push_back(std::move(days));

  ReportTable special;
  special.key = "specialDays";
  special.title = "Special days";
  special.addColumn("date", "Date (MM-DD)");
  special.addColumn("day", "Day", true);
  for (uint8_t i = 0; i < s.SpecialDaysCount && i < KEL_ENERGYSHARED_SCHEDULE_SPECIALDAYS_MAX; ++i) {
    special.addRow({textCell(twoDigits(s.SpecialDays[i].Month) + "-" + twoDigits(s.SpecialDays[i].Day)),
                    integerCell(s.SpecialDays[i].DayId)});
  }
  report.tables.push_back(std::move(special));
}

// The message is built as a usage failure, but the exit code is overridden to kExitFailure, so a
// family without the operation exits as a failed run rather than as wrong usage.
Failure notOffered(const char* what) {
  Failure f = Failure::usage(std::string("this meter family does not offer ") + what);
  f.exitCode = kExitFailure;
  return f;
}

}  // namespace

// ---- profile -------------------------------------------------------------------------------------

Failure prepareProfile(const Options& options, CommandInput& input) {
  // Both bounds are required because the profile is read in pieces over the closed range from
  // --from to --to.
  if (options.from.empty() || options.to.empty()) return Failure::usage("profile needs --from and --to");
  return readTimes(options, input);
}

// With no argument or "now", input.prepared stays empty. An explicit time is parsed into
// input.fromSeconds and marked by setting input.prepared, so the run step can tell the two cases
// apart.
Failure prepareSetTime(const Options& options, CommandInput& input) {
  if (options.arguments.size() > 1) return Failure::usage("set-time takes one argument: now or \"YYYY-MM-DD HH:MM:SS\"");
  if (!options.arguments.empty() && options.arguments[0] != "now") {
    if (!parseTime(options.arguments[0], input.fromSeconds)) {
      return Failure::usage("set-time: \"" + options.arguments[0] + "\" is not a time \"YYYY-MM-DD HH:MM:SS\" (2000-2099)");
    }
    input.prepared = std::make_shared<bool>(true);  // an explicit time
  }
  return Failure::none();
}

// With no argument nothing is asked, and only on or off needs confirmation. If confirm declines,
// the failure it filled in is returned unchanged.
Failure prepareLoad(const Options& options, CommandInput&) {
  if (options.arguments.size() > 1 ||
      (options.arguments.size() == 1 && options.arguments[0] != "on" && options.arguments[0] != "off")) {
    return Failure::usage("load takes no argument, on or off");
  }
  if (options.arguments.empty()) return Failure::none();
  Failure refused;
  if (!confirm(options, "switch the load " + options.arguments[0] + " at meter " + std::to_string(options.address),
               refused)) {
    return refused;
  }
  return Failure::none();
}

// The difference is the meter's time minus the local time, so a positive value means the meter is
// ahead. Example: meter at 12:00:30 and computer at 12:00:00 gives +30 s.
Failure reportClock(CommandRun& run, int64_t meterSeconds, const std::string& season) {
  Kel_DateTime now{};
  Kel_P_DateTime_GetTimeOfDayLocal(&now);
  const int64_t difference = meterSeconds - now.Seconds;
  Report report;
  report.command = run.options.command;
  report.title = "Clock of " + run.meter.description;
  report.addTime("time", "Time", meterSeconds);
  // The season line appears only when the caller passes a non-empty season.
  if (!season.empty()) report.addText("season", "Season", season);
  report.addInteger("differenceSeconds", "Against this computer", difference, "s", clockDifference(difference));
  run.output.report(report);
  return Failure::none();
}

// Picks the load or the additional profile functions, and both must be present. It reads the
// period length first and then walks from --from to --to in pieces of kPeriodsPerRead periods.
// Each piece goes into the same buffer, is sorted by time and printed before the next read, and
// progress is updated after every piece. The first failure or stop request ends the walk once that
// piece's rows are out.
Failure runProfile(CommandRun& run, const std::vector<uint32_t>& columnTypes) {
  Kel_MeterInterface& t = run.meter.table;
  const bool additional = run.options.additional;
  Kel_Meter_ReadPeriodFn readPeriod = additional ? t.ReadEnergyAdditionalProfilePeriod : t.ReadEnergyLoadPeriod;
  Kel_Meter_ReadProfileFn readProfile = additional ? t.ReadEnergyAdditionalProfile : t.ReadEnergyLoad;
  if (readPeriod == nullptr || readProfile == nullptr) {
    return notOffered(additional ? "an additional profile" : "a load profile");
  }
  uint32_t period = 0;
  uint32_t rc = readPeriod(t.Meter, &period);
  // KEL_STOP_REQUESTED is not counted by KEL_FAILED, so it is tested separately. A stop ends the
  // command like a failure.
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) return operationFailure(run.meter, "reading the profile period", rc);

  const int64_t from = run.input.fromSeconds;
  const int64_t to = run.input.toSeconds;
  RowStream stream(run.output, run.options.command,
                   std::string(additional ? "Additional profile" : "Load profile") + " of " + run.meter.description);
  std::vector<ReportField> fields;
  {
    Report head;
    head.addInteger("periodSeconds", "Period", period, "s");
    head.addTime("from", "From", from);
    head.addTime("to", "To", to);
    fields = head.fields;
  }
  std::vector<Column> columns{{"time", "Time", 19, false}};
  for (uint32_t type : columnTypes) {
    const ValueDescription d = describeValueType(type);
    columns.push_back({columnKey(type), shortName(type) + (d.unit.empty() ? "" : " " + d.unit), 12, true});
  }
  stream.begin(fields, columns);

  // Example: period 1800 s, from 00:00 to 23:59 gives 86340 / 1800 = 47, plus 1, so 48 expected
  // records. A period of 0 gives no expected total.
  const uint64_t expected = period == 0 ? 0 : static_cast<uint64_t>(to - from) / period + 1;
  // Example: period 1800 s gives pieces of 43200 s, which is 12 hours. A period of 0 makes the
  // whole range a single piece.
  const int64_t piece = period == 0 ? to - from + 1 : static_cast<int64_t>(period) * kPeriodsPerRead;
  // Allocated once and reused for every piece. The capacity of 32 covers one piece plus the extra
  // records a clock set back can add.
  std::vector<Kel_EnergyShared_ProfileRecord> records(kPieceCapacity);
  Failure failure;
  bool truncated = false;
  // The loop condition checks failure, so the loop stops after the piece whose read failed has
  // been printed.
  for (int64_t start = from; start <= to && failure.ok(); start += piece) {
    Kel_EnergyShared_ReadProfileParams request{};
    request.StartTime.Seconds = start;
    // Each piece ends one second before the next starts and is clamped to the end of the range.
    // Example: start 00:00:00 with a piece of 43200 s asks for 00:00:00 to 11:59:59.
    request.EndTime.Seconds = std::min<int64_t>(to, start + piece - 1);
    uint32_t written = 0, cut = 0;
    rc = readProfile(t.Meter, &request, records.data(), kPieceCapacity, &written, &cut);
    // What the walk read before a failure or a stop is in the array too: it is printed first.
    written = std::min(written, kPieceCapacity);
    // A stable sort keeps the meter's order among records with equal times, such as the duplicates
    // a clock set back produces.
    std::stable_sort(records.begin(), records.begin() + written,
                     [](const auto& a, const auto& b) { return a.DateTime.Seconds < b.DateTime.Seconds; });
    for (uint32_t i = 0; i < written; ++i) {
      const Kel_EnergyShared_ProfileRecord& r = records[i];
      std::vector<Cell> cells{timeCell(r.DateTime.Seconds)};
      for (uint32_t type : columnTypes) {
        // A column whose type the record lacks stays empty. If a type appears twice, the last
        // value wins.
        Cell cell = emptyCell();
        for (uint8_t k = 0; k < r.ValuesCount && k < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++k) {
          if (r.Values[k].ValueType == type) cell = numberCell(r.Values[k].Value, describeValueType(type).decimals);
        }
        cells.push_back(cell);
      }
      // The JSON row also lists every value with its name, unit and quality.
      std::string values = ",\"values\":[";
      for (uint8_t k = 0; k < r.ValuesCount && k < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++k) {
        const auto& v = r.Values[k];
        const ValueDescription d = describeValueType(v.ValueType);
        values += std::string(k ? "," : "") + "{\"type\":" + std::to_string(v.ValueType) + ",\"name\":" +
                  jsonString(d.name) + ",\"value\":" + jsonFixed(v.Value, d.decimals) + ",\"unit\":" +
                  jsonString(d.unit) + ",\"quality\":" + std::to_string(v.Quality) + "}";
      }
      stream.row(cells, values + "]");
    }
    // The flag stays set once any piece reports cut records, and stream.end receives it at the
    // end.
    truncated = truncated || cut != 0;
    // The count is cumulative over all pieces, measured against the expected total.
    run.output.progress().update("profile", stream.rows(), expected, "records");
    if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) failure = operationFailure(run.meter, "reading the profile", rc);
  }
  run.output.progress().clear();
  // The message gets the number of records already printed.
  if (!failure.ok()) failure = stoppedAfter(failure, stream.rows(), "record", "records");
  stream.end(failure, truncated);
  return failure;
}

// ---- events --------------------------------------------------------------------------------------

Failure prepareEvents(const Options& options, CommandInput& input) { return readTimes(options, input); }

// Reads every matching entry in a single call of up to kMaxEvents, sorts them oldest first, keeps
// only the newest --last when that is given, and prints one row per event. A failure or stop is
// reported only after the events read before it have been printed.
Failure runEvents(CommandRun& run) {
  Kel_MeterInterface& t = run.meter.table;
  if (t.ReadEvents == nullptr) return notOffered("event journals");
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime.Seconds = run.input.fromSeconds;
  request.EndTime.Seconds = run.input.toSeconds;
  request.JournalType = run.options.journalType;

  RowStream stream(run.output, run.options.command, "Events of " + run.meter.description + ", oldest first");
  Report head;
  // Header fields appear only for bounds the user gave. The request always carries input's
  // seconds.
  if (!run.options.from.empty()) head.addTime("from", "From", run.input.fromSeconds);
  if (!run.options.to.empty()) head.addTime("to", "To", run.input.toSeconds);
  if (run.options.journalType != 0) {
    head.addInteger("journalType", "Journal", run.options.journalType, "", journalName(run.options.journalType));
  }
  stream.begin(head.fields, {{"time", "Time", 19, false},
                             {"journalType", "Journal", 16, false},
                             {"eventType", "Event", 12, false},
                             {"data", "Data", 0, false}});

  // A single call reads everything, so progress has only a label and no count.
  run.output.progress().update("events: reading the journals", 0, 0, "");
  std::vector<Kel_EnergyShared_Event> events(kMaxEvents);
  uint32_t written = 0, truncated = 0;
  const uint32_t rc = t.ReadEvents(t.Meter, &request, events.data(), kMaxEvents, &written, &truncated);
  run.output.progress().clear();
  // Shrinks the vector to the count returned, clamped to its capacity, so sorting and printing see
  // only filled entries.
  events.resize(std::min(written, kMaxEvents));
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.Time.Seconds < b.Time.Seconds; });
  // Runs after the sort, so it keeps the newest entries. Example: 120 events with --last 10 erases
  // the first 110.
  if (run.options.last != 0 && events.size() > run.options.last) events.erase(events.begin(), events.end() - run.options.last);
  for (const auto& e : events) {
    // Data items, when the meter layer added any: the hex bytes of the used area.
    std::string data;
    // Data[0] holds the used length, counting itself, clamped to the array size. Example: Data[0]
    // = 3 prints Data[1] and Data[2] as four hex digits, and 0 or 1 prints nothing.
    const unsigned used = std::min<unsigned>(e.Data[0], KEL_ENERGYSHARED_EVENT_DATA_SIZE);
    for (unsigned i = 1; i < used; ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", e.Data[i]);
      data += buf;
    }
    stream.row({timeCell(e.Time.Seconds), namedCell(e.JournalType, journalName(e.JournalType)),
                namedCell(e.EventType, eventName(e.JournalType, e.EventType)), textCell(data)});
  }
  Failure failure;
  // Unlike runProfile, there is no loop to stop, so this check comes after every returned event
  // has been printed.
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) {
    failure = stoppedAfter(operationFailure(run.meter, "reading the event journals", rc), stream.rows(), "event",
                           "events");
  }
  stream.end(failure, truncated != 0);
  return failure;
}

// ---- tariff schedule -----------------------------------------------------------------------------

namespace {

// Records whether the export file existed before prepareTariff touched it, so runTariff removes
// only a file this run created.
struct ExportTarget {
  bool existed = false;
};

}  // namespace

// Checks the export file before the meter is contacted. Opening with "r" finds out whether it
// exists, and opening with "a" tests writability without truncating, though it creates the file if
// absent. The result goes into input.prepared for runTariff.
Failure prepareTariff(const Options& options, CommandInput& input) {
  Failure f = noArguments(options, input);
  if (!f.ok() || options.exportFile.empty()) return f;
  // The file must be writable before the meter is asked; a file this run creates and then cannot
  // fill is removed again.
  auto target = std::make_shared<ExportTarget>();
  std::FILE* probe = std::fopen(options.exportFile.c_str(), "r");
  target->existed = probe != nullptr;
  if (probe != nullptr) std::fclose(probe);
  std::FILE* file = std::fopen(options.exportFile.c_str(), "a");
  if (file == nullptr) return Failure::usage("cannot write " + options.exportFile + ": " + std::strerror(errno));
  std::fclose(file);
  input.prepared = target;
  return Failure::none();
}

Failure runTariff(CommandRun& run) {
  Kel_MeterInterface& t = run.meter.table;
  if (t.ReadTariffSchedule == nullptr) return notOffered("a tariff schedule");
  // The schedule is allocated on the heap rather than on the stack.
  auto schedule = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  const uint32_t rc = t.ReadTariffSchedule(t.Meter, schedule.get());
  // Non-null only when prepareTariff stored a target, which it does only when an export file was
  // named.
  const auto* target = static_cast<const ExportTarget*>(run.input.prepared.get());
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) {
    // Removes the empty file that prepareTariff's append-open created, but never a file that was
    // there before.
    if (target != nullptr && !target->existed) std::remove(run.options.exportFile.c_str());
    return operationFailure(run.meter, "reading the tariff schedule", rc);
  }
  Report report;
  report.command = run.options.command;
  report.title = "Tariff schedule of " + run.meter.description;
  if (target != nullptr) {
    Kel_DateTime now{};
    Kel_P_DateTime_GetTimeOfDayLocal(&now);
    // The exported text starts with a header naming the meter and the read time, and then points
    // to tariff-write for writing it to a meter.
    const std::string text = formatScheduleText(
        *schedule, "Tariff schedule of " + run.meter.description + ", read " + tableTime(now.Seconds) +
                       ".\nkelmora tariff-write FILE writes it to a meter.");
    // The file is truncated only now, after a successful read, so a failed read leaves an existing
    // file unchanged.
    std::FILE* file = std::fopen(run.options.exportFile.c_str(), "w");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is checked as well, because buffered data can fail to reach the file only at close.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) {
      Failure f = Failure::explained("cannot write " + run.options.exportFile + ": " + std::strerror(errno), "",
                                     "exporting the schedule", 0);
      return f;
    }
    report.addText("exportedTo", "Written to", run.options.exportFile);
  }
  // The tables are shown whether or not the schedule was exported.
  addScheduleTables(*schedule, report);
  run.output.report(report);
  return Failure::none();
}

// Reads and parses the whole schedule file before any meter contact. A parse error is reported
// with the file and the line parseScheduleText gives. The parsed schedule is kept in
// input.prepared for runTariffWrite.
Failure prepareTariffWrite(const Options& options, CommandInput& input) {
  if (options.arguments.size() != 1 || options.arguments[0].empty()) {
    return Failure::usage("tariff-write takes one argument: the schedule file");
  }
  input.filePath = options.arguments[0];
  std::string why;
  if (!readWholeFile(input.filePath, input.fileText, why)) {
    return Failure::usage("cannot read " + input.filePath + ": " + why);
  }
  auto schedule = std::make_shared<Kel_EnergyShared_ScheduleParams>();
  unsigned line = 0;
  if (!parseScheduleText(input.fileText, *schedule, why, line)) return Failure::inFile(input.filePath, line, why);
  input.prepared = schedule;
  return Failure::none();
}

Failure runTariffWrite(CommandRun& run) {
  Kel_MeterInterface& t = run.meter.table;
  // The read function is required as well, because a successful write is followed by a read-back.
  if (t.WriteTariffSchedule == nullptr || t.ReadTariffSchedule == nullptr) return notOffered("tariff schedule writes");
  const auto* schedule = static_cast<const Kel_EnergyShared_ScheduleParams*>(run.input.prepared.get());
  // A schedule written halfway mixes old and new tables in the meter: Ctrl-C waits for the end.
  interrupt::setRule(interrupt::Rule::Hold,
                     "\nkelmora: tariff-write: interrupt noted; the schedule is being written and the tool stops "
                     "as soon as the whole schedule is in the meter\n");
  uint32_t rc = t.WriteTariffSchedule(t.Meter, schedule, nullptr);
  // The interrupt state is captured while the Hold rule is still in force, and only then is Ctrl-C
  // set back to stopping at once.
  const bool interrupted = interrupt::requested();
  interrupt::setRule(interrupt::Rule::Stop);
  // A write failure takes precedence over an interrupt noted during the write.
  if (KEL_FAILED(rc)) return operationFailure(run.meter, "writing the tariff schedule", rc);
  // After an interrupt the schedule was written in full, and the read-back is skipped so the tool
  // stops promptly.
  if (interrupted) {
    Failure f = Failure::interrupted("interrupted: the whole schedule was written, and not read back");
    f.hint = "kelmora tariff shows what the meter holds";
    return f;
  }
  auto readBack = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  // What the meter holds after the write is read back and shown, rather than the parsed file.
  rc = t.ReadTariffSchedule(t.Meter, readBack.get());
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) {
    return operationFailure(run.meter, "reading the tariff schedule back (it was written)", rc);
  }
  Report report;
  report.command = run.options.command;
  report.title = "Tariff schedule written to " + run.meter.description + " (read back)";
  addScheduleTables(*readBack, report);
  run.output.report(report);
  return Failure::none();
}

}  // namespace kel::tools
