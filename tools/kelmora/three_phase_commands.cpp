// The three-phase family's own commands, on its client: identity, clock, energy registers, instant
// values, the load relay, the display lists and the firmware update.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "interrupt.h"
#include "line.h"
#include "three_phase.h"
#include "value_names.h"

namespace kel::tools::three_phase {

namespace {

// Treats a stop request like any code KEL_FAILED reports, so each command gives up on the call
// that an interrupt ended and returns through operationFailure.
bool failedOrStopped(uint32_t rc) { return KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED; }

// Energy and instant values as rows: type, quantity, (tariff,) value, unit.
std::vector<Column> valueColumns(bool withTariff) {
  // The column order has to match the cell order built by valueCells: five columns with the
  // tariff, four without.
  std::vector<Column> columns{{"type", "Type", 4, true}, {"name", "Quantity", 36, false}};
  if (withTariff) columns.push_back({"tariff", "Tariff", 6, false});
  columns.push_back({"value", "Value", 14, true});
  columns.push_back({"unit", "Unit", 4, false});
  return columns;
}

// Builds the cells in the same order as valueColumns(withTariff). Tariff 0 is shown as "total" and
// tariff 3 as "T3". The number of decimals and the unit come from describeValueType.
std::vector<Cell> valueCells(const Kel_EnergyShared_Value& v, bool withTariff) {
  const ValueDescription d = describeValueType(v.ValueType);
  std::vector<Cell> cells{integerCell(v.ValueType), textCell(d.name)};
  if (withTariff) cells.push_back(namedCell(v.TariffRate, v.TariffRate == 0 ? "total" : "T" + std::to_string(v.TariffRate)));
  cells.push_back(numberCell(v.Value, d.decimals));
  cells.push_back(textCell(d.unit));
  return cells;
}

// Reads in 4096-byte chunks. If the open fails, text is left untouched and why holds
// strerror(errno). An empty file gives an empty text and true. Any stream error gives false with
// why set to "read error".
bool readWholeFile(const std::string& path, std::string& text, std::string& why) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    why = std::strerror(errno);
    return false;
  }
  char buffer[4096];
  size_t n = 0;
  text.clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  if (!ok) why = "read error";
  std::fclose(f);
  return ok;
}

// Whether the library's check refuses the text up to end for a fault in it: a text that is merely not
// finished (no data line yet, no closing "q") passes once a data line and the "q" are added.
bool prefixRefused(const std::string& text, size_t end) {
  // A prefix that already passes the check as it stands is not refused.
  if (!KEL_FAILED(Kel_Zephran3Phase_CheckSoftImage(text.data(), static_cast<uint32_t>(end), nullptr, nullptr))) {
    return false;
  }
  std::string prefix = text.substr(0, end);
  // Ends an unterminated last line, so that the appended ending starts on a line of its own.
  if (!prefix.empty() && prefix.back() != '\n') prefix += '\n';
  // "q" alone closes the image. "00\nq\n" also adds a data line, for a prefix that does not yet
  // have one.
  for (const char* ending : {"q\n", "00\nq\n"}) {
    const std::string finished = prefix + ending;
    if (!KEL_FAILED(Kel_Zephran3Phase_CheckSoftImage(finished.data(), static_cast<uint32_t>(finished.size()), nullptr,
                                                    nullptr))) {
      return false;
    }
  }
  // The prefix failed as it is and with both endings, so the fault is inside it rather than in
  // what is still missing.
  return true;
}

// The line of a TI-TXT text that the library's check refuses: the first line whose text up to its end
// is refused (the check reads from the start and stops at the first fault). 0 when no line is to blame.
unsigned refusedLine(const std::string& text, std::string& lineText) {
  // Line numbers start at 1. Each step reruns the library check on the whole prefix up to three
  // times, so the cost grows with the square of the file length.
  size_t start = 0;
  for (unsigned line = 1; start < text.size(); ++line) {
    size_t end = text.find('\n', start);
    // end points just past the newline. A last line without a newline ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    // Reaching the closing "q" without finding a refused prefix means no single line is at fault,
    // so the result is 0.
    if (text[start] == 'q') return 0;  // the image ends here: no line after it is read
    if (prefixRefused(text, end)) {
      // Trailing CR and LF are stripped, so a file with CRLF line endings shows the bare line in
      // the message.
      lineText = text.substr(start, end - start);
      while (!lineText.empty() && (lineText.back() == '\n' || lineText.back() == '\r')) lineText.pop_back();
      return line;
    }
    start = end;
  }
  return 0;
}

// Filled by Kel_Zephran3Phase_CheckSoftImage in prepareFirmware and handed to firmware through
// CommandInput::prepared. It holds the data line count used for progress and the verification
// block shown in the report.
struct FirmwareImage {
  uint32_t lines = 0;
  uint16_t verificationBlock = 0;
};

// Progress of a firmware update on standard error: a bar redrawn in place on a terminal, otherwise one
// line each time the whole percentage changes (logs and pipes get no carriage returns). Between two
// blocks the update may stop at an interrupt.
struct FirmwareProgress {
  Output* output = nullptr;
  bool terminal = false;
  // Starts at -1, so the first callback always prints a line when the output is not a terminal.
  int lastPercent = -1;
  // The last done count seen. A smaller count on a later call means the update went back and
  // restarted.
  uint32_t lastDone = 0;
};

// The update calls this after each block. user is the FirmwareProgress that firmware passes in.
// The state is updated on every call, even when nothing is printed.
void showFirmwareProgress(void* user, uint32_t done, uint32_t total) {
  auto* p = static_cast<FirmwareProgress*>(user);
  // The block before this call is confirmed by the meter; an interrupt stops before the next one.
  interrupt::allowStopNow();
  // Guards the division below against a zero total.
  if (total == 0) return;
  // Widened to 64 bits so that done * 100 cannot overflow. For example, 150 of 600 lines gives 25.
  const int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
  if (p->terminal) {
    constexpr int kWidth = 40;
    // At 25%, filled is 10: ten '#' characters from the literal, then 30 spaces to pad the bar to
    // 40.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% (%u/%u lines)", filled, "########################################",
                 kWidth - filled, "", percent, done, total);
    // The bar is redrawn with a carriage return, so the line is ended once the count is complete.
    if (done == total) std::fputc('\n', stderr);
  } else if (percent != p->lastPercent) {
    // A restart from the last segment start makes the count go back; say so once.
    if (done < p->lastDone) std::fprintf(stderr, "firmware-update: the meter stopped answering, starting again\n");
    std::fprintf(stderr, "firmware-update: %d%% (%u/%u lines)\n", percent, done, total);
  }
  p->lastPercent = percent;
  p->lastDone = done;
  std::fflush(stderr);
}

// Adds one table to the report for a display list. Each row is an item, the shared value type it
// resolves to, its tariff and its name.
void addList(const char* key, const char* title, const Kel_Zephran3Phase_LcdValueTypes& list, Report& report) {
  ReportTable table;
  table.key = key;
  table.title = title;
  table.addColumn("item", "Item", true);
  table.addColumn("type", "Type", true);
  table.addColumn("tariff", "Tariff");
  table.addColumn("name", "Shows");
  // Bounded by both the reported count and KEL_ZEPHRAN3PHASE_LCD_LIST_MAX, so a count larger than
  // the array is never followed past its end.
  for (uint8_t i = 0; i < list.ValueTypesCount && i < KEL_ZEPHRAN3PHASE_LCD_LIST_MAX; ++i) {
    Kel_EnergyShared_LcdValue shared{};
    // Resolves the meter's item code to the shared value type and tariff that it shows.
    Kel_Zephran3Phase_Utils_GetLcdValueParams(list.ValueTypes[i], &shared);
    std::vector<Cell> cells{integerCell(list.ValueTypes[i])};
    if (shared.ValueType == 0) {
      // A meter item without a shared value (a service screen).
      cells.push_back(emptyCell());
      // The same null cell that tariff-less value types get below.
      cells.push_back(Cell{"", "", "null"});
      cells.push_back(textCell("meter item " + std::to_string(list.ValueTypes[i])));
    } else {
      const ValueDescription d = describeValueType(shared.ValueType);
      cells.push_back(integerCell(shared.ValueType));
      // A tariff is shown only for value types that describeValueType marks as tarificated. Tariff
      // 0 reads "total".
      cells.push_back(d.tarificated ? namedCell(shared.TariffRate,
                                                shared.TariffRate == 0 ? "total" : "T" + std::to_string(shared.TariffRate))
                                    : Cell{"", "", "null"});
      cells.push_back(textCell(d.name));
    }
    table.addRow(std::move(cells));
  }
  report.tables.push_back(std::move(table));
}

}  // namespace

// ---- identity, clock -----------------------------------------------------------------------------

Failure identity(CommandRun& run) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  // Zero-filled, and its size is passed to the read as the limit.
  char serial[32] = {};
  Kel_DateTime made{};
  uint32_t rc = Kel_Zephran3Phase_Client_ReadSerial(client, serial, sizeof serial, &made);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the serial number", rc);
  uint8_t major = 0, minor = 0, patch = 0, option1 = 0, option2 = 0;
  rc = Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(client, &major, &minor, &patch);
  // The variant options are read only after the version read succeeds. Both reads share one
  // failure message.
  if (!failedOrStopped(rc)) rc = Kel_Zephran3Phase_Client_ReadVariantOption(client, &option1, &option2);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the firmware version", rc);

  Report report;
  report.command = run.options.command;
  report.title = "Identity of " + run.meter.description;
  report.addText("serialNumber", "Serial number", serial);
  // The manufacture date has no time of day.
  report.addText("manufactured", "Manufactured", tableTime(made.Seconds).substr(0, 10));
  report.addText("firmwareVersion", "Firmware version",
                 std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
  report.addInteger("variantOption1", "Variant option 1", option1);
  report.addInteger("variantOption2", "Variant option 2", option2);
  run.output.report(report);
  return Failure::none();
}

Failure readTime(CommandRun& run) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  Kel_DateTime meterTime{};
  uint32_t rc = Kel_Zephran3Phase_Client_ReadTime(client, &meterTime);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  uint8_t summer = 0;
  // Only the summer flag is wanted, so the first out parameter is null. Any nonzero value is
  // reported as summer.
  rc = Kel_Zephran3Phase_Client_GetSummerTime(client, nullptr, &summer);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the season", rc);
  return reportClock(run, meterTime.Seconds, summer ? "summer" : "winter");
}

Failure setTime(CommandRun& run) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  Kel_DateTime meterTime{};
  uint32_t rc = Kel_Zephran3Phase_Client_ReadTime(client, &meterTime);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  Kel_DateTime target{};
  // A prepared input carries the target time in fromSeconds. Otherwise the target is the local
  // time now, with the microseconds dropped.
  if (run.input.prepared) {
    target.Seconds = run.input.fromSeconds;
  } else {
    // Taken after the read, so that the time spent on the line is not lost.
    Kel_P_DateTime_GetTimeOfDayLocal(&target);
    target.Microseconds = 0;
  }
  // For example, a meter at 1000 s with a target of 1090 s gives +90, reported as forward by 90
  // seconds.
  const int64_t change = target.Seconds - meterTime.Seconds;
  // A jump of more than a day moves the meter's profile and tariff days: ask first.
  if (std::llabs(change) > 86400) {
    Failure refused;
    if (!confirm(run.options,
                 "set the clock of " + run.meter.description + " from " + tableTime(meterTime.Seconds) + " to " +
                     tableTime(target.Seconds) + ", " + (change > 0 ? "forward" : "back") + " by " +
                     durationText(change),
                 refused)) {
      return refused;
    }
  }
  // Under Hold, an interrupt during the write is only noted. The write is allowed to finish, and
  // requested() is checked after it before the rule goes back to Stop.
  interrupt::setRule(interrupt::Rule::Hold,
                     "\nkelmora: set-time: interrupt noted; the tool stops once the clock is set\n");
  // Both the time just read and the target are passed to the write.
  rc = Kel_Zephran3Phase_Client_WriteTime(client, &meterTime, &target);
  const bool interrupted = interrupt::requested();
  interrupt::setRule(interrupt::Rule::Stop);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "setting the clock", rc);
  // The clock was already set when the interrupt arrived, so this is reported only after a
  // successful write.
  if (interrupted) return Failure::interrupted("interrupted after the clock was set");

  Report report;
  report.command = run.options.command;
  report.title = "Clock of " + run.meter.description + " set";
  report.addTime("previousTime", "Previous time", meterTime.Seconds);
  report.addTime("newTime", "New time", target.Seconds);
  report.addInteger("changeSeconds", "Change", change, "s",
                    change == 0 ? std::string("none") : (change > 0 ? "forward by " : "back by ") + durationText(change));
  run.output.report(report);
  return Failure::none();
}

// ---- energy, instant values ----------------------------------------------------------------------

Failure energy(CommandRun& run) {
  const Options& o = run.options;
  // Options are read through flags. Any positional argument is a usage error, and the first one is
  // quoted.
  if (!o.arguments.empty()) return Failure::usage("energy takes no argument (\"" + o.arguments[0] + "\")");
  // Array 3 cannot be read without a month, so the combination is refused before any request is
  // sent.
  if (o.array == 3 && o.month == 0) return Failure::usage("energy array 3 needs --month");
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  std::string title = o.quadrants ? "Reactive energy by quadrant" : "Energy registers";
  title += " of " + run.meter.description + " (array " + std::to_string(o.array);
  if (o.month != 0) title += ", month " + std::to_string(o.month);
  title += ")";
  RowStream stream(run.output, o.command, title);
  Report head;
  head.addInteger("array", "Array", o.array);
  if (o.month != 0) head.addInteger("month", "Month", o.month);
  stream.begin(head.fields, valueColumns(true));

  // The total first, then tariffs 1 to 4: one group of four registers per request.
  std::vector<uint8_t> tariffs = {0, 1, 2, 3, 4};
  // With --tariff, only that one tariff is requested.
  if (o.tariff != kAllTariffs) tariffs = {static_cast<uint8_t>(o.tariff)};
  Failure failure;
  for (uint8_t tariff : tariffs) {
    // Room for eight values per request. The loop below never goes past eight, whatever count
    // reports.
    Kel_EnergyShared_Value values[8] = {};
    uint16_t count = 0;
    const uint32_t rc =
        Kel_Zephran3Phase_Client_ReadEnergy(client, static_cast<uint8_t>(o.array), o.quadrants ? 1 : 0,
                                            static_cast<uint8_t>(o.month), &tariff, values, 8, &count);
    // Stops at the first failing tariff. Rows already streamed stay in the output.
    if (failedOrStopped(rc)) {
      failure = operationFailure(run.meter, tariff == 0 ? "reading the total energy"
                                                        : "reading the energy of tariff " + std::to_string(tariff),
                                 rc);
      break;
    }
    for (uint16_t i = 0; i < count && i < 8; ++i) stream.row(valueCells(values[i], true));
  }
  // For example, if tariffs 0 and 1 gave four values each and tariff 2 failed, the message starts
  // "stopped after 8 values: ".
  if (!failure.ok()) failure.message = "stopped after " + std::to_string(stream.rows()) + " values: " + failure.message;
  // The stream is closed with the failure, if any, so the output is completed even when reading
  // stops early.
  stream.end(failure);
  return failure;
}

Failure instant(CommandRun& run) {
  if (!run.options.arguments.empty()) return Failure::usage("instant takes no argument");
  RowStream stream(run.output, run.options.command, "Instant values of " + run.meter.description);
  // No head fields and no tariff column: instant values are not split by tariff.
  stream.begin({}, valueColumns(false));
  Kel_EnergyShared_Value values[KEL_ENERGY_SHARED_MAX_INSTANT_VALUES] = {};
  uint16_t count = 0;
  const uint32_t rc =
      Kel_Zephran3Phase_Client_ReadQuality(clientOf(run.meter), values, KEL_ENERGY_SHARED_MAX_INSTANT_VALUES, &count);
  Failure failure;
  if (failedOrStopped(rc)) {
    failure = operationFailure(run.meter, "reading the instant values", rc);
  } else {
    // The count is capped at the buffer's length before indexing.
    for (uint16_t i = 0; i < count && i < KEL_ENERGY_SHARED_MAX_INSTANT_VALUES; ++i) {
      stream.row(valueCells(values[i], false));
    }
  }
  stream.end(failure);
  return failure;
}

// ---- load relay ----------------------------------------------------------------------------------

Failure load(CommandRun& run) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  Report report;
  report.command = run.options.command;
  report.title = "Load relay of " + run.meter.description;
  if (!run.options.arguments.empty()) {
    // Any argument other than "on" switches the load off.
    const bool on = run.options.arguments[0] == "on";
    // As in setTime, an interrupt waits until the relay write returns, and is reported only if the
    // write succeeded.
    interrupt::setRule(interrupt::Rule::Hold, "\nkelmora: load: interrupt noted; the tool stops once the relay is set\n");
    const uint32_t rc = Kel_Zephran3Phase_Client_WriteLoadState(client, on ? 1 : 0);
    const bool interrupted = interrupt::requested();
    interrupt::setRule(interrupt::Rule::Stop);
    if (failedOrStopped(rc)) {
      return operationFailure(run.meter, on ? "switching the load on" : "switching the load off", rc);
    }
    if (interrupted) return Failure::interrupted("interrupted after the relay was switched");
    report.addText("requested", "Requested", on ? "on" : "off");
  }
  uint8_t on = 0, flag = 0;
  // The state is always read back, after the switch when there was one, so the report shows what
  // the meter now holds.
  const uint32_t rc = Kel_Zephran3Phase_Client_ReadLoadState(client, &on, &flag);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the load state", rc);
  report.addText("state", "Load", on ? "on" : "off");
  run.output.report(report);
  return Failure::none();
}

// ---- display, firmware ---------------------------------------------------------------------------

Failure display(CommandRun& run) {
  Kel_Zephran3Phase_Client_Context* client = clientOf(run.meter);
  // The lists structure is allocated on the heap and freed when the command returns.
  auto lists = std::make_unique<Kel_Zephran3Phase_LcdValueParams>();
  uint32_t rc = Kel_Zephran3Phase_Client_ReadLcdValueParams(client, lists.get());
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the display lists", rc);
  Kel_Zephran3Phase_LcdPeriodParams periods{};
  rc = Kel_Zephran3Phase_Client_ReadLcdPeriodParams(client, &periods);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the display periods", rc);

  Report report;
  report.command = run.options.command;
  report.title = "Display of " + run.meter.description;
  // The three entries of Periods are shown as the display period, period 2 and period 3, all in
  // seconds.
  report.addInteger("displayPeriod", "Display period", periods.Periods[0], "s");
  report.addInteger("period2", "Period 2", periods.Periods[1], "s");
  report.addInteger("period3", "Period 3", periods.Periods[2], "s");
  report.addInteger("firstPeriod", "First period", periods.FirstPeriod, "s");
  report.addBoolean("flagA", "Flag A", periods.FlagA != 0);
  report.addBoolean("flagB", "Flag B", periods.FlagB != 0);
  // Each of the three lists becomes its own table, in the order main A, main B, auxiliary.
  addList("mainA", "Main list A", lists->MainA, report);
  addList("mainB", "Main list B", lists->MainB, report);
  addList("auxiliary", "Auxiliary list", lists->Auxiliary, report);
  run.output.report(report);
  return Failure::none();
}

// Runs with the options before the command itself. It checks the file, asks for confirmation and
// leaves the text and the image details in input for firmware.
Failure prepareFirmware(const Options& options, CommandInput& input) {
  if (options.arguments.size() != 1 || options.arguments[0].empty()) {
    return Failure::usage("firmware-update takes one argument: the TI-TXT image file");
  }
  input.filePath = options.arguments[0];
  std::string why;
  // A file that cannot be read is reported as a usage failure, with the system's reason.
  if (!readWholeFile(input.filePath, input.fileText, why)) return Failure::usage("cannot read " + input.filePath + ": " + why);
  auto image = std::make_shared<FirmwareImage>();
  if (input.fileText.size() > 0x100000) return Failure::inFile(input.filePath, 0, "larger than a TI-TXT image of 64 KiB");
  // On success, the check fills in the data line count and the verification block.
  if (KEL_FAILED(Kel_Zephran3Phase_CheckSoftImage(input.fileText.data(), static_cast<uint32_t>(input.fileText.size()),
                                                 &image->lines, &image->verificationBlock))) {
    std::string text;
    // When no single line is refused, the line is 0 and the message says there is no data line.
    // The quoted line is cut to 60 characters.
    const unsigned line = refusedLine(input.fileText, text);
    return Failure::inFile(input.filePath, line,
                           line > 0 ? "not a well-formed TI-TXT line: \"" + text.substr(0, 60) + "\""
                                    : "no data line to load (not a TI-TXT image?)");
  }
  Failure refused;
  if (!confirm(options,
               "load " + input.filePath + " (" + std::to_string(image->lines) + " lines) into meter " +
                   std::to_string(options.address),
               refused)) {
    return refused;
  }
  // firmware casts input.prepared back to FirmwareImage, so it depends on this step having run
  // first.
  input.prepared = image;
  return Failure::none();
}

Failure firmware(CommandRun& run) {
  // Assumes prepareFirmware stored a FirmwareImage in input.prepared.
  const auto* image = static_cast<const FirmwareImage*>(run.input.prepared.get());
  FirmwareProgress progress;
  progress.output = &run.output;
  // Picks between the in-place bar and the line-per-percent output in showFirmwareProgress.
  progress.terminal = isatty(STDERR_FILENO) == 1;
  // Under BetweenBlocks, an interrupt takes effect only where showFirmwareProgress calls
  // allowStopNow, after a block the meter has confirmed.
  interrupt::setRule(interrupt::Rule::BetweenBlocks,
                     "\nkelmora: firmware-update: interrupt noted; the update stops after the block on the line\n");
  const uint32_t rc = Kel_Zephran3Phase_UpdateSoftWithProgress(
      clientOf(run.meter), run.input.fileText.data(), static_cast<uint32_t>(run.input.fileText.size()),
      showFirmwareProgress, &progress);
  interrupt::setRule(interrupt::Rule::Stop);
  // Ends a bar that never reached the total, so later messages start on a fresh line.
  if (progress.terminal && progress.lastDone != image->lines) std::fputc('\n', stderr);
  // A stop is handled before the general failure check, so it gets its own message with the count
  // of lines sent and a hint to rerun.
  if (rc == KEL_STOP_REQUESTED) {
    Failure f = Failure::interrupted("stopped after " + std::to_string(progress.lastDone) + " of " +
                                     std::to_string(image->lines) +
                                     " lines: the meter holds part of the new image, not verified, and keeps "
                                     "waiting for the rest");
    f.hint = "run the same firmware-update command again to load the whole image from its first line";
    return f;
  }
  if (KEL_FAILED(rc)) {
    Failure f = operationFailure(run.meter, "loading the image (" + std::to_string(progress.lastDone) + " of " +
                                                std::to_string(image->lines) + " lines sent)",
                                 rc);
    // The hint is set only when operationFailure did not already supply one.
    if (f.hint.empty()) f.hint = "the image is not complete; run the same command again to load it from the start";
    return f;
  }
  Report report;
  report.command = run.options.command;
  report.title = "Firmware update of " + run.meter.description;
  report.addInteger("lines", "Data lines", image->lines);
  char block[16];
  // At least three hex digits: a block of 0x1A prints as "0x01A". Sixteen bytes hold any uint16_t
  // in this format.
  std::snprintf(block, sizeof block, "0x%03X", image->verificationBlock);
  report.addText("verificationBlock", "Verification block", block);
  report.addText("result", "Result", "loaded and verified");
  run.output.report(report);
  return Failure::none();
}

Failure profile(CommandRun& run) {
  // The three-phase load and additional profiles count active and reactive energy, both directions.
  return runProfile(run, {KEL_VT_PERIOD_ENERGY_A_IMPORT, KEL_VT_PERIOD_ENERGY_A_EXPORT, KEL_VT_PERIOD_ENERGY_R_IMPORT,
                          KEL_VT_PERIOD_ENERGY_R_EXPORT});
}

}  // namespace kel::tools::three_phase
