/*
 * Turns the parsed command-line options into readings and settings on the meter in a library slot,
 * filling a Report. prepareCommand runs first, before any line is opened. It checks the time
 * bounds and the set-time argument, and loads the tariff file or firmware image into CommandInput.
 * runCommand then picks the handler by command name. Each handler calls the flat functions in
 * turn, stops at the first failing call with that call's code and a phrase naming the step, and
 * otherwise adds its fields or values to the report. formatMeterTime and parseMeterTime serve both
 * phases.
 */
#include "commands.h"

#include <kelmora/kelmora.h>

#include <cstdio>
#include <ctime>

#include "schedule_file.h"
#include "value_names.h"

namespace kel::tools {

namespace {

// Date-time records hold the meter's wall-clock fields; the library's own codecs turn them into
// fields and back, so the tool never interprets the seconds itself.
Kel_DateTime dateTimeFromSeconds(int64_t seconds) {
  Kel_DateTime dt{};
  dt.Seconds = seconds;
  dt.Microseconds = 0;
  return dt;
}

// Appends all count values in the order given, each with the name, unit, precision and tariff flag
// that describeValueType gives for its type, so the report can format the raw number.
void appendValues(const Kel_EnergyShared_Value* values, uint32_t count, Report& report) {
  for (uint32_t i = 0; i < count; ++i) {
    ValueDescription d = describeValueType(values[i].ValueType);
    ReportValue v;
    v.type = values[i].ValueType;
    v.name = d.name;
    v.unit = d.unit;
    v.precision = d.precision;
    v.tarificated = d.tarificated;
    v.tariff = values[i].TariffRate;
    v.value = values[i].Value;
    report.values.push_back(v);
  }
}

CommandOutcome fail(uint32_t code, const std::string& step) { return CommandOutcome{code, step}; }

// Reads both the serial number and the version before adding any field, so a failure leaves the
// report with only its title.
CommandOutcome identity(int32_t slot, Report& report) {
  report.title = "Meter identity";
  char serial[32] = {};
  Kel_DateTime made{};
  uint32_t rc = ZephranReadSerial(slot, serial, sizeof serial, &made);
  if (KEL_FAILED(rc)) return fail(rc, "reading the serial number");
  // Of the five version bytes, the first three form the firmware version "a.b.c" and the last two
  // are reported as separate variant options.
  uint8_t a = 0, b = 0, c = 0, d = 0, e = 0;
  rc = ZephranReadVersion(slot, &a, &b, &c, &d, &e);
  if (KEL_FAILED(rc)) return fail(rc, "reading the firmware version");

  report.addText("serialNumber", "Serial number", serial);
  // The manufacture date has no time of day; show only the date part.
  std::string madeText = formatMeterTime(made.Seconds).substr(0, 10);
  report.addText("manufactured", "Manufactured", madeText);
  report.addText("firmwareVersion", "Firmware version",
                 std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c));
  report.addInteger("variantOption1", "Variant option 1", d);
  report.addInteger("variantOption2", "Variant option 2", e);
  return {};
}

CommandOutcome readTime(int32_t slot, Report& report) {
  report.title = "Meter clock";
  uint32_t seconds = 0;
  uint32_t rc = ZephranReadTime(slot, &seconds);
  if (KEL_FAILED(rc)) return fail(rc, "reading the clock");
  uint8_t summer = 0;
  rc = ZephranGetSummerTime(slot, &summer);
  if (KEL_FAILED(rc)) return fail(rc, "reading the season");

  // The record holds the low 32 bits of the seconds, unsigned (good until 2106).
  int64_t meterSeconds = static_cast<int64_t>(seconds);
  Kel_DateTime now{};
  Kel_P_DateTime_GetTimeOfDayLocal(&now);
  report.addText("time", "Time", formatMeterTime(meterSeconds));
  report.addText("season", "Season", summer ? "summer" : "winter");
  // Positive when the meter is ahead: a meter at 12:00:05 against a computer at 12:00:00 gives 5
  // s.
  report.addInteger("differenceSeconds", "Ahead of this computer", meterSeconds - now.Seconds, "s");
  return {};
}

CommandOutcome setTime(int32_t slot, const Options& options, Report& report) {
  report.title = "Meter clock set";
  int64_t target = 0;
  // With no argument, or the argument "now", the computer's clock gives the new time; otherwise
  // the argument is parsed.
  const bool useNow = options.arguments.empty() || options.arguments[0] == "now";
  if (!useNow && !parseMeterTime(options.arguments[0], target)) {
    // Validated before the link was opened; this only guards against a mismatch.
    return fail(KEL_E_INVALID_ARG, "reading the new time");
  }
  // ZephranWriteTime takes the meter's current time as well as the new one, so the clock is read
  // before every write.
  uint32_t seconds = 0;
  uint32_t rc = ZephranReadTime(slot, &seconds);
  if (KEL_FAILED(rc)) return fail(rc, "reading the clock");
  // Taken after the read so that the time spent on the line is not lost.
  if (useNow) {
    Kel_DateTime now{};
    rc = Kel_P_DateTime_GetTimeOfDayLocal(&now);
    if (KEL_FAILED(rc)) return fail(rc, "reading this computer's clock");
    target = now.Seconds;
  }

  Kel_DateTime meterTime = dateTimeFromSeconds(static_cast<int64_t>(seconds));
  Kel_DateTime newTime = dateTimeFromSeconds(target);
  rc = ZephranWriteTime(slot, &meterTime, &newTime);
  if (KEL_FAILED(rc)) return fail(rc, "setting the clock");

  report.addText("previousTime", "Previous time", formatMeterTime(meterTime.Seconds));
  report.addText("newTime", "New time", formatMeterTime(newTime.Seconds));
  // A meter at 10:00:00 set to 10:00:30 reports a change of 30 s; a negative change means the
  // clock was moved back.
  report.addInteger("changeSeconds", "Change", newTime.Seconds - meterTime.Seconds, "s");
  return {};
}

CommandOutcome energy(int32_t slot, const Options& options, Report& report) {
  // For array 2 and month 3 the title becomes "Energy registers (array 2, month 3)"; month 0
  // leaves the month out.
  report.title = options.quadrants ? "Reactive energy by quadrant" : "Energy registers";
  report.title += " (array " + std::to_string(options.array);
  if (options.month != 0) report.title += ", month " + std::to_string(options.month);
  report.title += ")";
  report.hasValues = true;
  report.addInteger("array", "Array", options.array);
  if (options.month != 0) report.addInteger("month", "Month", options.month);

  // The total first, then tariffs 1 to 4: one group of four registers per request.
  static const uint8_t kAll[] = {0, 1, 2, 3, 4};
  // With one tariff chosen, a one-element list lets the same loop serve both cases; a negative
  // tariff is sent as 0, the total.
  const uint8_t single[] = {static_cast<uint8_t>(options.tariff < 0 ? 0 : options.tariff)};
  const uint8_t* tariffs = options.tariff == kAllTariffs ? kAll : single;
  const size_t tariffCount = options.tariff == kAllTariffs ? sizeof kAll : 1;

  for (size_t i = 0; i < tariffCount; ++i) {
    // Each request returns at most 8 values; count says how many were filled, and only those are
    // appended.
    Kel_EnergyShared_Value values[8] = {};
    uint16_t count = 0;
    uint8_t tariff = tariffs[i];
    uint32_t rc = ZephranReadEnergy(slot, static_cast<uint8_t>(options.array), options.quadrants ? 1 : 0,
                                    options.month, &tariff, values, 8, &count);
    if (KEL_FAILED(rc)) {
      // tariff is passed by address, so the message names the value it holds after the call.
      return fail(rc, tariff == 0 ? "reading the total energy" : "reading the energy of tariff " + std::to_string(tariff));
    }
    appendValues(values, count, report);
  }
  return {};
}

CommandOutcome instant(int32_t slot, Report& report) {
  report.title = "Instant values";
  report.hasValues = true;
  Kel_EnergyShared_Value values[KEL_ENERGY_SHARED_MAX_INSTANT_VALUES] = {};
  uint16_t count = 0;
  uint32_t rc = ZephranReadInstants(slot, values, KEL_ENERGY_SHARED_MAX_INSTANT_VALUES, &count);
  if (KEL_FAILED(rc)) return fail(rc, "reading the instant values");
  appendValues(values, count, report);
  return {};
}

CommandOutcome load(int32_t slot, const Options& options, Report& report) {
  report.title = "Load relay";
  // With an argument the relay is switched first and then read back, so the report shows both the
  // request and the state the meter reports. Any argument other than "on" switches it off.
  if (!options.arguments.empty()) {
    const bool on = options.arguments[0] == "on";
    uint32_t rc = ZephranWriteLoadState(slot, on ? 1 : 0);
    if (KEL_FAILED(rc)) return fail(rc, on ? "switching the load on" : "switching the load off");
    report.addText("requested", "Requested", on ? "on" : "off");
  }
  uint8_t on = 0, flag = 0;
  uint32_t rc = ZephranReadLoadState(slot, &on, &flag);
  if (KEL_FAILED(rc)) return fail(rc, "reading the load state");
  report.addText("state", "Load", on ? "on" : "off");
  return {};
}

}  // namespace

std::string formatMeterTime(int64_t seconds) {
  const Kel_DateTime record = dateTimeFromSeconds(seconds);
  uint16_t year = 0, milliseconds = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The library decodes the record into wall-clock fields; any decoding failure gives "?" rather
  // than an empty string.
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&record, &year, &month, &day, &hour, &minute, &second, &milliseconds))) {
    return "?";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
  return buf;
}

bool parseMeterTime(const std::string& text, int64_t& seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char sep = 0;
  int used = 0;
  // %n records how many characters were used, so trailing text is refused: "2024-03-05 14:07:09x"
  // fails, while "2024-03-05T14:07:09" passes with sep 'T'.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &sep, &hour, &minute, &second,
                  &used) != 7 ||
      static_cast<size_t>(used) != text.size() || (sep != ' ' && sep != 'T')) {
    return false;
  }
  // The meter keeps a two-digit year counted from 2000; the library validates the other fields.
  if (year < 2000 || year > 2099 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0 || month > 255 ||
      day > 255 || hour > 255 || minute > 255 || second > 255) {
    return false;
  }
  Kel_DateTime record{};
  if (KEL_FAILED(Kel_Utils_CreateDateTime(static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                                          static_cast<uint8_t>(day), static_cast<uint8_t>(hour),
                                          static_cast<uint8_t>(minute), static_cast<uint8_t>(second), 0, &record))) {
    return false;
  }
  seconds = record.Seconds;
  return true;
}

bool parsePeriodTime(const std::string& text, int64_t& seconds) {
  // A 16-character text is taken as "YYYY-MM-DD HH:MM": "2024-03-05 14:07" is parsed as
  // "2024-03-05 14:07:00".
  if (text.size() == 16) return parseMeterTime(text + ":00", seconds);
  return parseMeterTime(text, seconds);
}

namespace {

// Reads the whole file in 4096-byte chunks until fread returns 0. ferror then tells a read error
// from the end of the file. Returns false when the file cannot be opened.
bool readWholeFile(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[4096];
  size_t n = 0;
  // Cleared first so that a reused string does not keep earlier contents.
  text.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

PrepareStatus prepareCommand(const Options& options, CommandInput& input, std::string& message) {
  // Both bounds go through one loop; an empty bound is skipped and its seconds stay 0, the open
  // bound.
  for (const auto* bound : {&options.from, &options.to}) {
    if (bound->empty()) continue;
    int64_t seconds = 0;
    if (!parsePeriodTime(*bound, seconds)) {
      message = options.command + ": \"" + *bound + "\" is not a time \"YYYY-MM-DD HH:MM\" (2000-2099)";
      return PrepareStatus::Usage;
    }
    (bound == &options.from ? input.fromSeconds : input.toSeconds) = seconds;
  }
  // The order is checked only when both bounds are given, since an open bound has no time to
  // compare.
  if (!options.from.empty() && !options.to.empty() && input.toSeconds < input.fromSeconds) {
    message = options.command + ": --to lies before --from";
    return PrepareStatus::Usage;
  }
  // The set-time argument is checked here so that a bad time is refused before any line is opened;
  // setTime checks it again.
  if (options.command == "set-time" && !options.arguments.empty() && options.arguments[0] != "now") {
    int64_t ignored = 0;
    if (!parseMeterTime(options.arguments[0], ignored)) {
      message = "set-time: \"" + options.arguments[0] + "\" is not a time \"YYYY-MM-DD HH:MM:SS\" (2000-2099)";
      return PrepareStatus::Usage;
    }
  }
  // Only tariff-write and firmware-update read a file; they take arguments[0] as its path, so the
  // options must hold at least one argument for these commands.
  if (options.command != "tariff-write" && options.command != "firmware-update") return PrepareStatus::Ready;

  const std::string& path = options.arguments[0];
  if (!readWholeFile(path, input.fileText)) {
    message = options.command + ": cannot read " + path;
    return PrepareStatus::Usage;
  }
  if (options.command == "tariff-write") {
    std::string why;
    if (!parseScheduleText(input.fileText, input.schedule, why)) {
      message = "checking " + path + " (" + why + ")";
      return PrepareStatus::Refused;
    }
    return PrepareStatus::Ready;
  }
  // Files over 0x100000 bytes (1 MiB) are refused before the library check is called. A passing
  // check also fills imageLines and verificationBlock, which firmwareCommand later reports.
  if (input.fileText.size() > 0x100000 ||
      KEL_FAILED(Kel_Zephran3Phase_CheckSoftImage(input.fileText.data(), static_cast<uint32_t>(input.fileText.size()),
                                                  &input.imageLines, &input.verificationBlock))) {
    message = "checking " + path + " (not a well-formed TI-TXT image)";
    return PrepareStatus::Refused;
  }
  return PrepareStatus::Ready;
}

CommandOutcome runCommand(int32_t slot, Kel_Zephran3Phase_Client_Context* client, const Options& options,
                          const CommandInput& input, Report& report) {
  // Set before dispatching so that a failing command still reports its own name.
  report.command = options.command;
  if (options.command == "identity") return identity(slot, report);
  if (options.command == "time") return readTime(slot, report);
  if (options.command == "set-time") return setTime(slot, options, report);
  if (options.command == "energy") return energy(slot, options, report);
  if (options.command == "instant") return instant(slot, report);
  if (options.command == "load") return load(slot, options, report);
  if (options.command == "profile") return profileCommand(slot, options, input, report);
  if (options.command == "events") return eventsCommand(slot, options, input, report);
  if (options.command == "tariff") return tariffCommand(slot, report);
  if (options.command == "tariff-write") return tariffWriteCommand(slot, input, report);
  // display and firmware-update work through the three-phase client itself; with a null client
  // they fall through to the failure below.
  if (client != nullptr && options.command == "display") return displayCommand(client, report);
  if (client != nullptr && options.command == "firmware-update") return firmwareCommand(client, input, report);
  // Reached by any command name not matched above.
  return fail(KEL_E_INVALID_ARG, "choosing the command");
}

}  // namespace kel::tools
