// The SPODES family's commands beyond identity, clock, energies, instant values and profiles: event
// journals, the tariff schedule (read, export, write) through the meter interface, and through the SPODES
// client the relay, the limiters, the firmware transfer and the display.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "interrupt.h"
#include "spodes_commands.h"
#include "value_names.h"

namespace kel::tools::spodes {

namespace {

// Casts the meter's untyped client pointer; this family's commands rely on it holding a
// Kel_Spodes_Client.
Kel_Spodes_Client* clientOf(CommandRun& run) { return static_cast<Kel_Spodes_Client*>(run.meter.client); }

// As in the single-phase family, a stop request counts as a failure, so every caller's error path
// covers Ctrl-C too.
bool failedOrStopped(uint32_t rc) { return KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED; }

// ---- limiters ----------------------------------------------------------------------------------------

using LimiterRead = uint32_t (*)(Kel_Spodes_Client*, Kel_Spodes_LimiterParams*, uint32_t*);
using LimiterWrite = uint32_t (*)(Kel_Spodes_Client*, const Kel_Spodes_LimiterParams*);

// One row per limiter. Energy limiters carry a nonzero tariff and null read and write pointers;
// readLimiter and writeLimiter choose the call based on the tariff.
struct Limiter {
  const char* name;   // the command's argument
  const char* label;  // what it watches
  uint8_t tariff;     // active energy limiters: the tariff argument 2..5 of the client, else 0
  LimiterRead read;
  LimiterWrite write;
};

// Adapts the tariff-taking energy call. It has an extra argument, so it cannot go into the read
// field.
uint32_t readEnergyLimiter(Kel_Spodes_Client* c, uint8_t tariff, Kel_Spodes_LimiterParams* r, uint32_t* a) {
  return Kel_Spodes_Client_ReadLimiterActiveEnergy(c, tariff, r, a);
}

// The order here is the order of rows when every limiter is listed. energy1 to energy4 pass the
// client tariff arguments 2 to 5.
const Limiter kLimiters[] = {
    {"power", "active power", 0, Kel_Spodes_Client_ReadLimiterActivePower, Kel_Spodes_Client_WriteLimiterActivePower},
    {"current", "phase current", 0, Kel_Spodes_Client_ReadLimiterMaxCurrent, Kel_Spodes_Client_WriteLimiterMaxCurrent},
    {"voltage", "phase voltage", 0, Kel_Spodes_Client_ReadLimiterMaxVoltage, Kel_Spodes_Client_WriteLimiterMaxVoltage},
    {"magnetic", "magnetic field", 0, Kel_Spodes_Client_ReadLimiterElectromagneticFields,
     Kel_Spodes_Client_WriteLimiterElectromagneticFields},
    {"unbalance", "current unbalance", 0, Kel_Spodes_Client_ReadLimiterUnbalanceCurrent,
     Kel_Spodes_Client_WriteLimiterUnbalanceCurrent},
    {"temperature", "temperature", 0, Kel_Spodes_Client_ReadLimiterMaxTemperature,
     Kel_Spodes_Client_WriteLimiterMaxTemperature},
    {"cover", "terminal cover", 0, Kel_Spodes_Client_ReadLimiterOpenCover, Kel_Spodes_Client_WriteLimiterOpenCover},
    {"energy1", "active energy T1", 2, nullptr, nullptr},
    {"energy2", "active energy T2", 3, nullptr, nullptr},
    {"energy3", "active energy T3", 4, nullptr, nullptr},
    {"energy4", "active energy T4", 5, nullptr, nullptr},
};

// Exact, case-sensitive match on the argument. An unknown name gives nullptr, which prepareLimiter
// turns into a usage error.
const Limiter* findLimiter(const std::string& name) {
  for (const Limiter& l : kLimiters) {
    if (name == l.name) return &l;
  }
  return nullptr;
}

// A nonzero tariff routes to the energy call. Otherwise it uses the row's read pointer, which is
// non-null for every tariff-0 row.
uint32_t readLimiter(Kel_Spodes_Client* c, const Limiter& l, Kel_Spodes_LimiterParams* r, uint32_t* available) {
  return l.tariff != 0 ? readEnergyLimiter(c, l.tariff, r, available) : l.read(c, r, available);
}

uint32_t writeLimiter(Kel_Spodes_Client* c, const Limiter& l, const Kel_Spodes_LimiterParams& r) {
  return l.tariff != 0 ? Kel_Spodes_Client_WriteLimiterActiveEnergy(c, l.tariff, &r) : l.write(c, &r);
}

// COSEM unit codes of the monitored registers.
std::string unitText(uint8_t unit) {
  switch (unit) {
    case 9: return "°C";
    case 27: return "W";
    case 30: return "Wh";
    case 33: return "A";
    case 35: return "V";
    case 56: return "%";
    default: return "";
  }
}

// KEL_SPODES_LIMIT_DISABLED reads "never"; any other value reads, for example, "30 s".
std::string durationCell(uint32_t seconds) {
  return seconds == KEL_SPODES_LIMIT_DISABLED ? "never" : std::to_string(seconds) + " s";
}

// The cell keeps the plain integer, while its table text becomes "never" or "N s".
Cell durationOf(uint32_t seconds) {
  Cell c = integerCell(seconds);
  c.table = durationCell(seconds);
  return c;
}

// A null limiter means list every limiter. The over and under flags record whether each time was
// given, so only given times replace the meter's values.
struct LimiterChange {
  const Limiter* limiter = nullptr;
  bool set = false;
  double threshold = 0;
  bool over = false, under = false;
  uint32_t overSeconds = 0, underSeconds = 0;
};

// The whole text must parse, and the result must be finite. "12.5" passes, while "12abc", "" and
// "inf" fail.
bool parseNumber(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end != nullptr && *end == '\0' && std::isfinite(out);
}

// Worked cases: "never" gives KEL_SPODES_LIMIT_DISABLED, "30" gives 30, and "1.5", "-1" and
// "5000000000" are rejected by the range and whole-number checks.
bool parseSeconds(const std::string& text, uint32_t& out) {
  if (text == "never") {
    out = KEL_SPODES_LIMIT_DISABLED;
    return true;
  }
  double d = 0;
  if (!parseNumber(text, d) || d < 0 || d > 4294967295.0 || d != std::floor(d)) return false;
  out = static_cast<uint32_t>(d);
  return true;
}

Failure prepareLimiter(const Options& options, CommandInput& input) {
  const auto& a = options.arguments;
  auto change = std::make_shared<LimiterChange>();
  // With no arguments, an empty change is prepared, and limiter reads that as "list all".
  if (a.empty()) {
    input.prepared = change;
    return Failure::none();
  }
  change->limiter = findLimiter(a[0]);
  if (change->limiter == nullptr) {
    return Failure::usage("unknown limiter \"" + a[0] + "\"",
                          "power, current, voltage, magnetic, unbalance, temperature, cover, energy1 .. energy4");
  }
  if (a.size() > 1) {
    // Only "NAME set THRESHOLD" with up to two optional times is accepted, which is 3 to 5
    // arguments. "NAME show" or "NAME set" alone is a usage error.
    if (a[1] != "set" || a.size() < 3 || a.size() > 5) {
      return Failure::usage("limiter NAME set THRESHOLD [OVER-SECONDS [UNDER-SECONDS]]");
    }
    change->set = true;
    if (!parseNumber(a[2], change->threshold)) return Failure::usage("the threshold must be a number: " + a[2]);
    // The assignment stores the parse result in the over flag, so the flag is true exactly when a
    // valid time was given.
    if (a.size() > 3 && !(change->over = parseSeconds(a[3], change->overSeconds))) {
      return Failure::usage("the over-threshold time must be whole seconds or never: " + a[3]);
    }
    if (a.size() > 4 && !(change->under = parseSeconds(a[4], change->underSeconds))) {
      return Failure::usage("the under-threshold time must be whole seconds or never: " + a[4]);
    }
    Failure refused;
    // The question names the limiter, the meter address and the threshold text as typed. A refusal
    // returns before input.prepared is set.
    if (!confirm(options, "set the " + std::string(change->limiter->label) + " limiter of meter " +
                              std::to_string(options.address) + " to " + a[2],
                 refused)) {
      return refused;
    }
  }
  input.prepared = change;
  return Failure::none();
}

// Thresholds use 3 decimals in the limiter's unit. The two times go through durationCell, so the
// disabled value reads "never".
void limiterReport(const Limiter& l, const Kel_Spodes_LimiterParams& r, uint32_t available, Report& report) {
  const std::string unit = unitText(r.Unit);
  report.addText("limiter", "Limiter", l.name);
  report.addText("watches", "Watches", l.label);
  report.addBoolean("thresholdsRead", "Thresholds read", available != 0);
  report.addNumber("thresholdActive", "Threshold in force", r.ThresholdActive, 3, unit);
  report.addNumber("thresholdNormal", "Normal threshold", r.ThresholdNormal, 3, unit);
  report.addNumber("thresholdEmergency", "Emergency threshold", r.ThresholdEmergency, 3, unit);
  report.addInteger("overSeconds", "Acts after over threshold", r.MinOverThresholdDuration, "",
                    durationCell(r.MinOverThresholdDuration));
  report.addInteger("underSeconds", "Restores after under threshold", r.MinUnderThresholdDuration, "",
                    durationCell(r.MinUnderThresholdDuration));
  report.addInteger("overAction", "Script over threshold", r.OverThresholdSelector);
  report.addInteger("underAction", "Script under threshold", r.UnderThresholdSelector);
  report.addBoolean("emergency", "Emergency profile active", r.EmergencyProfileActive != 0);
}

// Takes the prepared change from prepareLimiter. A null change, or one with no limiter, means list
// mode.
Failure limiter(CommandRun& run) {
  Kel_Spodes_Client* client = clientOf(run);
  const auto* change = static_cast<const LimiterChange*>(run.input.prepared.get());
  if (change == nullptr || change->limiter == nullptr) {
    // Every limiter, one row each.
    RowStream stream(run.output, run.options.command, "Limiters of " + run.meter.description);
    stream.begin({}, {{"limiter", "Limiter", 11, false},
                      {"threshold", "Threshold", 14, true},
                      {"unit", "Unit", 4, false},
                      {"over", "Over for", 10, true},
                      {"under", "Under for", 10, true},
                      {"read", "Read", 4, false}});
    // Reads one limiter at a time. The first failure ends the stream with it, so the rows already
    // printed stay and the rest are not read.
    for (const Limiter& l : kLimiters) {
      Kel_Spodes_LimiterParams r{};
      uint32_t available = 0;
      const uint32_t rc = readLimiter(client, l, &r, &available);
      if (failedOrStopped(rc)) {
        const Failure f = operationFailure(run.meter, std::string("reading the ") + l.label + " limiter", rc);
        stream.end(f);
        return f;
      }
      stream.row({textCell(l.name), numberCell(r.ThresholdActive, 3), textCell(unitText(r.Unit)),
                  durationOf(r.MinOverThresholdDuration), durationOf(r.MinUnderThresholdDuration),
                  textCell(available != 0 ? "yes" : "no")});
    }
    stream.end(Failure::none());
    return Failure::none();
  }

  const Limiter& l = *change->limiter;
  // Read, modify, write: the meter's current parameters are read first, so the fields the command
  // does not set keep the values the meter holds.
  Kel_Spodes_LimiterParams r{};
  uint32_t available = 0;
  uint32_t rc = readLimiter(client, l, &r, &available);
  if (failedOrStopped(rc)) return operationFailure(run.meter, std::string("reading the ") + l.label + " limiter", rc);
  if (change->set) {
    // Only the normal threshold, and each time that was given, replace what was read.
    r.ThresholdNormal = change->threshold;
    if (change->over) r.MinOverThresholdDuration = change->overSeconds;
    if (change->under) r.MinUnderThresholdDuration = change->underSeconds;
    interrupt::setRule(interrupt::Rule::Hold,
                       "\nkelmora: limiter: interrupt noted; the tool stops once the limiter is written\n");
    rc = writeLimiter(client, l, r);
    const bool interrupted = interrupt::requested();
    interrupt::setRule(interrupt::Rule::Stop);
    // Checked before the general failure test, because this code means the threshold did not fit
    // the meter's type, and the message can then say nothing was written. arguments[2] exists
    // because set needs at least three arguments.
    if (rc == KEL_E_INVALID_ARG) {
      return Failure::explained("the meter keeps this threshold in a type that cannot hold " +
                                    run.options.arguments[2] + "; nothing was written",
                                "give a threshold within the type's range", "writing the limiter", rc);
    }
    if (failedOrStopped(rc)) return operationFailure(run.meter, std::string("writing the ") + l.label + " limiter", rc);
    // The interrupt noted during the write is reported only after the write is known to have
    // succeeded.
    if (interrupted) return Failure::interrupted("interrupted after the limiter was written");
    // The read-back refreshes r and available, so the report shows what the meter now holds.
    rc = readLimiter(client, l, &r, &available);
    if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the limiter back (it was written)", rc);
  }
  Report report;
  report.command = run.options.command;
  report.title = std::string("Limiter of the ") + l.label + " of " + run.meter.description +
                 (change->set ? " (written, read back)" : "");
  limiterReport(l, r, available, report);
  run.output.report(report);
  return Failure::none();
}

// ---- relay ---------------------------------------------------------------------------------------------

struct RelayChange {
  // Read is the default, so with no arguments the relay is only read.
  enum class Kind { Read, On, Off, Mode } kind = Kind::Read;
  uint8_t mode = 0;
};

// Accepts no argument, "on", "off", or "mode" followed by exactly one digit 0 to 6. "mode 7" and
// "mode 10" fail the digit check and get the usage error.
Failure prepareRelay(const Options& options, CommandInput& input) {
  const auto& a = options.arguments;
  auto change = std::make_shared<RelayChange>();
  std::string question;
  if (a.size() == 1 && (a[0] == "on" || a[0] == "off")) {
    change->kind = a[0] == "on" ? RelayChange::Kind::On : RelayChange::Kind::Off;
    question = "switch the relay of meter " + std::to_string(options.address) + " " + a[0];
  } else if (a.size() == 2 && a[0] == "mode" && a[1].size() == 1 && a[1][0] >= '0' && a[1][0] <= '6') {
    change->kind = RelayChange::Kind::Mode;
    change->mode = static_cast<uint8_t>(a[1][0] - '0');
    question = "set the relay control mode of meter " + std::to_string(options.address) + " to " + a[1];
  } else if (!a.empty()) {
    return Failure::usage("relay takes no argument, on, off or mode 0-6");
  }
  // Only the switching and mode forms ask. A plain read needs no confirmation.
  if (!question.empty()) {
    Failure refused;
    if (!confirm(options, question, refused)) return refused;
  }
  input.prepared = change;
  return Failure::none();
}

const char* controlStateName(uint32_t state) {
  switch (state) {
    case 0: return "disconnected";
    case 1: return "connected";
    case 2: return "ready for reconnection";
    default: return "unknown";
  }
}

// A change is written under the Hold rule, and then the output and control state are always read
// back for the report.
Failure relay(CommandRun& run) {
  Kel_Spodes_Client* client = clientOf(run);
  const auto* change = static_cast<const RelayChange*>(run.input.prepared.get());
  Report report;
  report.command = run.options.command;
  report.title = "Relay of " + run.meter.description;
  if (change != nullptr && change->kind != RelayChange::Kind::Read) {
    interrupt::setRule(interrupt::Rule::Hold, "\nkelmora: relay: interrupt noted; the tool stops once the relay is set\n");
    uint32_t rc = KEL_OK;
    std::string step;
    if (change->kind == RelayChange::Kind::Mode) {
      // The chosen mode is passed as the third argument, with 0 as the second.
      rc = Kel_Spodes_Client_WriteBreakerParams(client, 0, change->mode);
      step = "setting the control mode";
    } else {
      const bool on = change->kind == RelayChange::Kind::On;
      // In this client call 1 reconnects and 0 disconnects, unlike the single-phase layer's 1 and
      // 2.
      rc = Kel_Spodes_Client_WriteLoadState(client, on ? 1 : 0);
      step = on ? "reconnecting the relay" : "disconnecting the relay";
    }
    const bool interrupted = interrupt::requested();
    interrupt::setRule(interrupt::Rule::Stop);
    // A refusal keeps the usual failure and adds a hint pointing at the control mode.
    if (rc == KEL_E_REFUSED) {
      Failure f = operationFailure(run.meter, step, rc);
      f.hint = "the relay's control mode decides which remote switching the meter takes (kelmora relay shows it)";
      return f;
    }
    if (failedOrStopped(rc)) return operationFailure(run.meter, step, rc);
    if (interrupted) return Failure::interrupted("interrupted after the relay was set");
  }
  uint32_t on = 0, available = 0, state = 0, mode = 0;
  uint32_t rc = Kel_Spodes_Client_ReadLoadState(client, &on);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the relay", rc);
  rc = Kel_Spodes_Client_ReadBreakerParams(client, &available, &state, &mode);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the relay's control state", rc);
  report.addText("output", "Output", on != 0 ? "connected" : "disconnected");
  // Control state and mode are added only when the breaker read reports them available.
  if (available != 0) {
    report.addInteger("controlState", "Control state", state, "", controlStateName(state));
    report.addInteger("controlMode", "Control mode", mode);
  }
  run.output.report(report);
  return Failure::none();
}

// ---- firmware ------------------------------------------------------------------------------------------

constexpr size_t kLargestImage = 64u * 1024 * 1024;

// Indexed by stage number. Index 0 and any stage past the table give an empty name.
const char* stageName(uint32_t stage) {
  static const char* const kNames[] = {"",          "checking",  "block size", "initiating", "sending blocks",
                                       "resending", "verifying", "checking the image", "activating"};
  return stage < sizeof kNames / sizeof kNames[0] ? kNames[stage] : "";
}

// Shared between showProgress and firmware through the callback context. cancelledAt stays 0
// unless the callback cancelled.
struct FirmwareProgress {
  bool terminal = false;
  uint32_t stage = 0;
  int lastPercent = -1;
  uint32_t cancelledAt = 0;  // the stage in which an interrupt cancelled the transfer
};

// Called by the library with the stage and percent. Setting *cancel asks the library to stop the
// transfer.
uint32_t showProgress(void* context, uint32_t stage, uint8_t percent, uint32_t* cancel) {
  auto* p = static_cast<FirmwareProgress*>(context);
  // The library calls back between blocks and while the meter verifies: a good moment to stop.
  if (interrupt::requested() && stage < KEL_SPODES_IMAGE_STAGE_ACTIVATE) {
    *cancel = 1;
    // Recorded so that firmware can name the stage in which the transfer was stopped.
    p->cancelledAt = stage;
    return KEL_OK;
  }
  if (stage != p->stage) {
    // On a terminal, a change of stage ends the previous bar's line, so each stage keeps its own
    // final bar.
    if (p->terminal && p->stage != 0) std::fputc('\n', stderr);
    p->stage = stage;
    p->lastPercent = -1;
  }
  if (p->terminal) {
    constexpr int kWidth = 30;
    // Worked case: 50 percent gives 15 of 30 '#' characters, taken from the 30-character string by
    // %.*s, then 15 spaces. The leading \r redraws the same line.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%-18s [%.*s%*s] %3d%%", stageName(stage), filled, "##############################",
                 kWidth - filled, "", percent);
  } else if (percent / 10 != p->lastPercent / 10 || (percent == 100 && p->lastPercent != 100)) {
    std::fprintf(stderr, "firmware-update: %s %d%%\n", stageName(stage), percent);
  }
  p->lastPercent = percent;
  std::fflush(stderr);
  return KEL_OK;
}

// Reads the whole image at prepare time. An empty file or one over 64 MiB is refused before
// anything is asked. The cap also keeps the size within the uint32_t that firmware casts it to.
Failure prepareFirmware(const Options& options, CommandInput& input) {
  if (options.arguments.size() != 1 || options.arguments[0].empty()) {
    return Failure::usage("firmware-update takes one argument: the image file");
  }
  input.filePath = options.arguments[0];
  std::ifstream in(input.filePath, std::ios::binary);
  if (!in) return Failure::usage("cannot read " + input.filePath);
  input.fileText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (input.fileText.empty()) return Failure::inFile(input.filePath, 0, "the image is empty");
  if (input.fileText.size() > kLargestImage) return Failure::inFile(input.filePath, 0, "larger than 64 MiB");
  Failure refused;
  if (!confirm(options,
               "load " + input.filePath + " (" + std::to_string(input.fileText.size()) + " bytes) into meter " +
                   std::to_string(options.address) + " and activate it",
               refused)) {
    return refused;
  }
  return Failure::none();
}

// Builds the transfer parameters over the image read by prepareFirmware, then runs the library's
// whole transfer with the progress callback.
Failure firmware(CommandRun& run) {
  FirmwareProgress progress;
  progress.terminal = isatty(STDERR_FILENO) == 1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(run.input.fileText.data());
  const auto size = static_cast<uint32_t>(run.input.fileText.size());
  uint8_t identifier[KEL_SPODES_IMAGE_IDENTIFIER_SIZE];
  // The image's MD5 digest is the identifier the meter's pending image is checked against before
  // activation.
  Kel_Utils_Md5Hash(bytes, size, identifier);
  Kel_Spodes_ImageTransferParams params{};
  params.Data = bytes;
  params.DataSize = size;
  params.CallbackContext = &progress;
  params.Progress = showProgress;
  params.Identifier = identifier;
  params.IdentifierLength = sizeof identifier;
  // BetweenBlocks lets an interrupt be noted without cutting a block. showProgress sees it and
  // cancels at the next callback.
  interrupt::setRule(interrupt::Rule::BetweenBlocks,
                     "\nkelmora: firmware-update: interrupt noted; the transfer stops after the block on the line\n");
  const uint32_t rc = Kel_Spodes_Client_UpdateSoftWithParams(clientOf(run), &params);
  interrupt::setRule(interrupt::Rule::Stop);
  if (progress.terminal && progress.stage != 0) std::fputc('\n', stderr);
  // A cancel is reported before the return code, so a transfer the callback stopped is always
  // called interrupted, with a hint to start again.
  if (progress.cancelledAt != 0) {
    Failure f = Failure::interrupted(std::string("stopped while ") + stageName(progress.cancelledAt) +
                                     ": the meter holds part of the image and has not activated it");
    f.hint = "run the same firmware-update command again: it starts a new transfer";
    return f;
  }
  if (failedOrStopped(rc)) {
    Failure f = operationFailure(run.meter, std::string("the firmware transfer (") + stageName(progress.stage) + ")", rc);
    // A refusal at the check stage means the meter's pending image did not match size and
    // identifier, so the hint says it was not activated.
    if (rc == KEL_E_REFUSED && progress.stage == KEL_SPODES_IMAGE_STAGE_CHECK) {
      f.hint = "the image the meter was about to activate is not the one sent; it was not activated";
    } else if (rc == KEL_E_NOT_OFFERED) {
      f.hint = "the meter does not take firmware now (image transfer disabled)";
    }
    return f;
  }
  Report report;
  report.command = run.options.command;
  report.title = "Firmware update of " + run.meter.description;
  report.addInteger("bytes", "Image", size, "bytes");
  // Reports the block size the library left in params after the transfer.
  report.addInteger("blockSize", "Block size", params.ImageBlockSize, "bytes");
  report.addText("result", "Result", "transferred, verified and activated");
  run.output.report(report);
  return Failure::none();
}

// ---- display -------------------------------------------------------------------------------------------

void addItems(const char* key, const char* title, const Kel_EnergyShared_LcdValueList& list, Report& report) {
  ReportTable table;
  table.key = key;
  table.title = title;
  table.addColumn("type", "Type", true);
  table.addColumn("name", "Quantity");
  table.addColumn("tariff", "Tariff", true);
  for (uint8_t i = 0; i < list.ValuesCount && i < KEL_ENERGY_SHARED_MAX_LCD_VALUES; ++i) {
    const Kel_EnergyShared_LcdValue& v = list.Values[i];
    table.addRow({integerCell(v.ValueType), textCell(describeValueType(v.ValueType).name),
                  v.TariffRate == 0 ? namedCell(0, "total") : integerCell(v.TariffRate)});
  }
  report.tables.push_back(std::move(table));
}

// On meters with the maker's own period parameter, the standard period type is labelled as a maker
// setting instead of the scroll period.
const char* paramName(uint32_t type, bool maker) {
  switch (type) {
    case KEL_SPODES_LCD_PARAM_PERIOD: return maker ? "Display setting A" : "Scroll period";
    case KEL_SPODES_LCD_PARAM_MODE: return "Display mode";
    case KEL_SPODES_LCD_PARAM_MAKER_B: return "Display setting B";
    case KEL_SPODES_LCD_PARAM_MAKER_PERIOD: return "Scroll period";
    default: return "Parameter";
  }
}

// Reads the shown items, the available items and the parameters in that order. Any failure ends
// the command before a report is printed.
Failure display(CommandRun& run) {
  Kel_Spodes_Client* client = clientOf(run);
  auto all = std::make_unique<Kel_EnergyShared_LcdValueList>();
  auto shown = std::make_unique<Kel_EnergyShared_LcdValueList>();
  uint32_t rc = Kel_Spodes_Client_ReadLcdActiveValues(client, shown.get());
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the items the display shows", rc);
  rc = Kel_Spodes_Client_ReadLcdAllValues(client, all.get());
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the items the display can show", rc);
  Kel_Spodes_LcdParams params{};
  rc = Kel_Spodes_Client_ReadLcdParams(client, &params);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the display parameters", rc);

  bool maker = false;
  // maker becomes true when any parameter has the maker's period type. This decides both the
  // labels and which parameter gets the "s" unit.
  for (uint8_t i = 0; i < params.Count; ++i) maker = maker || params.Params[i].Type == KEL_SPODES_LCD_PARAM_MAKER_PERIOD;
  Report report;
  report.command = run.options.command;
  report.title = "Display of " + run.meter.description;
  for (uint8_t i = 0; i < params.Count && i < KEL_SPODES_LCD_PARAMS_MAX; ++i) {
    const Kel_Spodes_LcdParam& p = params.Params[i];
    // Only the parameter that is the scroll period gets seconds: the maker's period type on maker
    // meters, the standard type otherwise.
    const bool period = p.Type == KEL_SPODES_LCD_PARAM_MAKER_PERIOD || (!maker && p.Type == KEL_SPODES_LCD_PARAM_PERIOD);
    // The key carries the type number, so a parameter of type 3 is keyed "param3".
    report.addInteger("param" + std::to_string(p.Type), paramName(p.Type, maker), p.Value, period ? "s" : "");
  }
  addItems("shown", "Items shown", *shown, report);
  addItems("available", "Items the display can show", *all, report);
  run.output.report(report);
  return Failure::none();
}

}  // namespace

// Built once on first call; the returned reference stays valid for the whole program.
const std::vector<CommandSpec>& recordCommands() {
  static const std::vector<CommandSpec> commands = {
      {"events", "events [--from TIME] [--to TIME] [--journal-type N] [--last N] [--csv]",
       "event journal entries, journal after journal",
       "Reads the entries of the meter's event journals. Tables name the journal and the event where\n"
       "the tool knows the name; CSV and JSON give their numbers. Journal 11 carries a status word and\n"
       "journal 12 the time before each clock correction.\n"
       "  --from TIME        only events at or after \"YYYY-MM-DD HH:MM\" (default: the oldest)\n"
       "  --to TIME          only events at or before this time (default: the newest)\n"
       "  --journal-type N   only journal type N: 1 to 9, 11 or 12; 0, the default, every journal the\n"
       "                     meter has\n"
       "  --last N           show only the newest N events\n",
       true, false, prepareEvents, runEvents},
      {"tariff", "tariff [--export FILE]", "tariff schedule: seasons, weeks, day switch points, special days",
       "Reads the meter's active tariff calendar and its special days as a tariff schedule.\n"
       "  --export FILE   also writes it as a schedule file that tariff-write takes back\n",
       false, false, prepareTariff, runTariff},
      {"tariff-write", "tariff-write FILE", "writes a tariff schedule from a text file and activates it",
       "Writes the schedule in FILE (the text form of tariff --export) as the meter's passive calendar\n"
       "and its special days, activates it at once and reads it back. A schedule the meter's calendar\n"
       "cannot hold (more than 12 seasons, weeks or day profiles, 24 switch points a day, 30 special\n"
       "days) is refused before anything is written. Ctrl-C waits until the whole schedule is written.\n",
       false, true, prepareTariffWrite, runTariffWrite},
      {"limiter", "limiter [NAME [set THRESHOLD [OVER-SECONDS [UNDER-SECONDS]]]]",
       "limiters that open the relay: thresholds and times",
       "Without a name, reads every limiter: the threshold in force (in the unit of what it watches),\n"
       "how long a value must stay over it before the relay opens and under it before it closes again.\n"
       "With a name, reads that limiter in full; with \"set\", writes its normal threshold and, if given,\n"
       "its two times (seconds, or never), after asking (or with --yes), and reads it back.\n"
       "  NAME   power, current, voltage, magnetic, unbalance, temperature, cover, energy1 .. energy4\n",
       false, true, prepareLimiter, limiter},
      {"relay", "relay [on | off | mode 0-6]", "the relay (disconnect control): state, switching, control mode",
       "Without an argument, reads the relay's output, its control state and its control mode. \"on\"\n"
       "and \"off\" reconnect and disconnect it remotely, \"mode N\" sets the control mode (which decides\n"
       "what may switch the relay: remotely, by the button, by a limiter), after asking (or with\n"
       "--yes); the state is read back.\n",
       false, true, prepareRelay, relay},
      {"firmware-update", "firmware-update FILE", "transfers a firmware image to the meter and activates it",
       "Sends the firmware image in FILE (as it is, byte for byte) to the meter's image transfer in\n"
       "the blocks the meter asks for, resends the blocks it reports missing, waits for its\n"
       "verification, checks that the image it is about to activate is the one sent (size and\n"
       "identifier: the image's MD5 digest) and activates it, after asking (or with --yes). Progress goes\n"
       "to standard error. Ctrl-C stops after the block on the line; nothing is activated then, and the\n"
       "next run starts a new transfer.\n",
       false, true, prepareFirmware, firmware},
      {"display", "display", "display lists and display parameters",
       "Reads the items the meter's display shows and those it can show (as quantities and tariffs)\n"
       "and its display parameters (scroll period, display mode, the maker's own settings).\n",
       false, false, noArguments, display},
  };
  return commands;
}

}  // namespace kel::tools::spodes
