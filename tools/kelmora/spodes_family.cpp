// The SPODES family in the tool (--protocol spodes): DLMS/COSEM meters of the SPODES profile over HDLC,
// through the library's SPODES client. --address is the meter's HDLC physical address; --level 1 opens a
// public association (no secret), --level 2 (the default) the configurator's with the high-level secret
// (16 bytes, the first line of --password-file or KELMORA_PASSWORD). Commands: identity, time, set-time,
// energy, instant, profile, and the journal, tariff, relay, limiter, firmware and display commands of
// spodes_commands.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>

#include "byte_device.h"
#include "dlms/server_sim.h"
#include "dlms/spodes_meter.h"
#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "spodes_commands.h"
#include "value_names.h"

namespace kel::tools::spodes {

namespace {

// 16383 is 2^14 - 1, the largest value the 4-byte HDLC address form carries. It goes to the Family
// table as the upper address limit, and open's usage text repeats it.
constexpr uint32_t kMaxAddress = 16383;  // 14 bits: the 4-byte HDLC address form
// loadSecret accepts a secret only of exactly this length, unless the level is 1. open copies
// exactly this many bytes into the client parameters.
constexpr size_t kSecretLength = 16;
// Sizes both the record buffer and the capacity passed to each profile read. Longer ranges are
// fetched piece by piece in profile's loop.
constexpr uint32_t kPieceCapacity = 200;  // profile rows per request
// Handed to loadSecret as the fallback secret when the simulator is used at a level other than 1.
// Its 16 characters meet the kSecretLength check.
const char kSimulatorSecret[] = "1234567812345678";

// Lives behind meter.state as a shared pointer. The two flags let close tell how far open got, so
// it disposes the right object.
struct State {
  Kel_Spodes_Client client{};
  bool created = false;
  Kel_SpodesMeter meter{};  // the client behind the uniform meter interface (meter.table)
  // Once true, disposal goes through meter.table, which also disposes the client, so close must
  // not dispose the client a second time.
  bool meterOpen = false;
};

// meter.client is set by open to the State's client, so this cast holds only after open succeeded.
Kel_Spodes_Client* clientOf(CommandRun& run) { return static_cast<Kel_Spodes_Client*>(run.meter.client); }

// A stop request is treated like a failure, so an interrupted read leaves through operationFailure
// just as a failed one does.
bool failedOrStopped(uint32_t rc) { return KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED; }

// The column order here (type, name, optional tariff, value, unit) must match the order in which
// valueRows pushes cells.
std::vector<Column> valueColumns(bool withTariff) {
  std::vector<Column> columns{{"type", "Type", 4, true}, {"name", "Quantity", 36, false}};
  if (withTariff) columns.push_back({"tariff", "Tariff", 6, false});
  columns.push_back({"value", "Value", 14, true});
  columns.push_back({"unit", "Unit", 4, false});
  return columns;
}

// Tariff 0 shows as "total"; tariff 3, for example, shows as "T3".
Cell tariffCell(uint8_t tariff) { return namedCell(tariff, tariff == 0 ? "total" : "T" + std::to_string(tariff)); }

void valueRows(const Kel_EnergyShared_InstantValues& values, bool withTariff, int tariff, RowStream& stream) {
  // The loop stops at whichever is smaller, the reported count or the array size.
  for (uint8_t i = 0; i < values.ValuesCount && i < KEL_ENERGY_SHARED_MAX_INSTANT_VALUES; ++i) {
    const Kel_EnergyShared_Value& v = values.Values[i];
    const ValueDescription d = describeValueType(v.ValueType);
    // The filter applies only when the tariff column is shown. With --tariff 2, only values whose
    // TariffRate is 2 are kept; kAllTariffs keeps every row.
    if (withTariff && tariff != kAllTariffs && v.TariffRate != tariff) continue;
    std::vector<Cell> cells{integerCell(v.ValueType), textCell(d.name)};
    if (withTariff) cells.push_back(tariffCell(v.TariffRate));
    cells.push_back(numberCell(v.Value, d.decimals));
    cells.push_back(textCell(d.unit));
    stream.row(cells);
  }
}

// ---- identity, time, set-time ------------------------------------------------------------------------

Failure identity(CommandRun& run) {
  // The passport and the logical device name are both read before any report is built, so a
  // failure in either prints nothing partial.
  Kel_Spodes_Client* c = clientOf(run);
  Kel_EnergyShared_Passport passport{};
  uint32_t rc = Kel_Spodes_Client_ReadPassport(c, &passport);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the passport", rc);
  char name[KEL_SPODES_LOGICAL_NAME_SIZE] = {};
  rc = Kel_Spodes_Client_ReadLogicalDeviceName(c, name, sizeof name);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the logical device name", rc);
  Report report;
  report.command = run.options.command;
  report.title = "Identity of " + run.meter.description;
  report.addText("serialNumber", "Serial number", passport.SerialNumber);
  report.addText("model", "Model", passport.MeterType);
  report.addText("manufactured", "Manufactured",
                 Kel_Utils_IsEmptyDate(&passport.MeterCreateDate) ? "" : tableTime(passport.MeterCreateDate.Seconds).substr(0, 10));
  report.addText("metrologyVersion", "Metrology firmware", passport.MetrologyVersion);
  report.addText("communicationVersion", "Communication firmware", passport.CommunicateVersion);
  report.addText("logicalDeviceName", "Logical device name", name);
  // The metering point is added only when the meter gave a non-empty text.
  if (passport.PointData[0] != '\0') report.addText("pointText", "Metering point", passport.PointData);
  // kKeys, kLabels and kUnits are indexed by ParamType 1 to 9, and entry 0 is never used. The
  // three arrays must stay aligned entry for entry.
  static const char* const kKeys[] = {"", "currentRatio", "voltageRatio", "nominalVoltage", "nominalCurrent",
                                      "nominalFrequency", "maximumCurrent", "matchedVoltage", "activeConstant",
                                      "reactiveConstant"};
  static const char* const kLabels[] = {"", "Current transformer ratio", "Voltage transformer ratio", "Nominal voltage",
                                        "Nominal current", "Nominal frequency", "Maximum current",
                                        "Matched supply voltage", "Active energy constant", "Reactive energy constant"};
  static const char* const kUnits[] = {"", "", "", "V", "A", "Hz", "A", "V", "imp/kWh", "imp/kvarh"};
  for (uint8_t i = 0; i < passport.ParamsCount && i < KEL_ENERGY_SHARED_MAX_PASSPORT_PARAMS; ++i) {
    const uint32_t type = passport.Params[i].ParamType;
    // Types outside 1 to 9 are skipped, which keeps the index within the ten-entry arrays.
    if (type == 0 || type > 9) continue;
    // The two transformer ratios (types 1 and 2) get no decimals; every other rated value gets
    // two.
    report.addNumber(kKeys[type], kLabels[type], passport.Params[i].ParamValue, type <= 2 ? 0 : 2, kUnits[type]);
  }
  run.output.report(report);
  return Failure::none();
}

// reportClock does the comparison with this computer's clock; here the meter's time is only
// fetched.
Failure readTime(CommandRun& run) {
  Kel_DateTime t{};
  const uint32_t rc = Kel_Spodes_Client_ReadTime(clientOf(run), &t);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  return reportClock(run, t.Seconds);
}

// The current clock is read first: it gives the size of the change, and WriteTime takes it
// alongside the target.
Failure setTime(CommandRun& run) {
  Kel_Spodes_Client* c = clientOf(run);
  Kel_DateTime previous{};
  uint32_t rc = Kel_Spodes_Client_ReadTime(c, &previous);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  Kel_DateTime target{};
  // A time prepared from the command line is used as is. Otherwise this computer's local time is
  // taken, with microseconds dropped.
  if (run.input.prepared) {
    target.Seconds = run.input.fromSeconds;
  } else {
    Kel_P_DateTime_GetTimeOfDayLocal(&target);
    target.Microseconds = 0;
  }
  // Example: a target 1000 s after the meter's time gives change 1000. That is over 900, so the
  // report says "set" rather than "shifted"; a change of 86401 would first need confirmation.
  const int64_t change = target.Seconds - previous.Seconds;
  // A jump of more than a day must be confirmed. On refusal, confirm fills refused with the
  // failure to return.
  if (std::llabs(change) > 86400) {
    Failure refused;
    if (!confirm(run.options,
                 "set the clock of " + run.meter.description + " from " + tableTime(previous.Seconds) + " to " +
                     tableTime(target.Seconds) + ", " + (change > 0 ? "forward" : "back") + " by " + durationText(change),
                 refused)) {
      return refused;
    }
  }
  // With the Hold rule, Ctrl-C during the write is only noted, so the write runs to the end. The
  // flag is read before the rule returns to Stop.
  interrupt::setRule(interrupt::Rule::Hold, "\nkelmora: set-time: interrupt noted; the tool stops once the clock is set\n");
  // Up to 15 minutes the meter shifts its clock (its profiles stay continuous); beyond, the time is set.
  rc = Kel_Spodes_Client_WriteTime(c, &previous, &target);
  const bool interrupted = interrupt::requested();
  interrupt::setRule(interrupt::Rule::Stop);
  // A failed write is reported before any interruption, since it decides whether the clock was
  // set.
  if (failedOrStopped(rc)) return operationFailure(run.meter, "setting the clock", rc);
  // An interruption noted during a successful write ends the command as interrupted, without the
  // report.
  if (interrupted) return Failure::interrupted("interrupted after the clock was set");
  Report report;
  report.command = run.options.command;
  report.title = "Clock of " + run.meter.description + " set";
  report.addTime("previousTime", "Previous time", previous.Seconds);
  report.addTime("newTime", "New time", target.Seconds);
  report.addInteger("changeSeconds", "Change", change, "s",
                    change == 0 ? std::string("none") : (change > 0 ? "forward by " : "back by ") + durationText(change));
  // Mirrors the 15-minute (900 s) threshold of the comment above WriteTime. It is derived from
  // change here, not reported by the meter.
  report.addText("method", "How", change >= -900 && change <= 900 ? "shifted" : "set");
  run.output.report(report);
  return Failure::none();
}

// ---- energy, instant ----------------------------------------------------------------------------------

Failure prepareEnergy(const Options& options, CommandInput& input) {
  // These options shape other families' energy reads and are refused here rather than ignored.
  if (options.array != 0 || options.month != 0 || options.quadrants) {
    return Failure::usage("SPODES meters are read register by register: --array, --month and --quadrants do not apply");
  }
  return noArguments(options, input);
}

Failure energy(CommandRun& run) {
  RowStream stream(run.output, run.options.command, "Energy registers of " + run.meter.description);
  stream.begin({}, valueColumns(true));
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  // The request is left zero-initialised, asking for the library's default set of registers.
  const uint32_t rc = Kel_Spodes_Client_ReadInstantEnergy(clientOf(run), &request, &values);
  Failure failure;
  if (failedOrStopped(rc)) {
    failure = operationFailure(run.meter, "reading the energy registers", rc);
  } else {
    valueRows(values, true, run.options.tariff, stream);
  }
  stream.end(failure);
  return failure;
}

// Same path as energy, without a tariff column and without filtering.
Failure instant(CommandRun& run) {
  RowStream stream(run.output, run.options.command, "Instant values of " + run.meter.description);
  stream.begin({}, valueColumns(false));
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  const uint32_t rc = Kel_Spodes_Client_ReadInstantValues(clientOf(run), &request, &values);
  Failure failure;
  if (failedOrStopped(rc)) {
    failure = operationFailure(run.meter, "reading the instant values", rc);
  } else {
    valueRows(values, false, kAllTariffs, stream);
  }
  stream.end(failure);
  return failure;
}

// ---- profile --------------------------------------------------------------------------------------------

using ProfileRead = uint32_t (*)(Kel_Spodes_Client*, const Kel_EnergyShared_DateRange*, Kel_EnergyShared_ProfileRecord*,
                                 uint32_t, uint32_t*, uint32_t*);
using PeriodRead = uint32_t (*)(Kel_Spodes_Client*, uint32_t*);

// table is a pointer to the member of the client that holds this profile's scale table, chosen per
// kind.
struct ProfileKind {
  const char* name;
  const char* title;
  ProfileRead read;
  PeriodRead period;
  Kel_Spodes_ScaleTable Kel_Spodes_Client::*table;
};

// Returns a pointer into a function-static array, valid for the whole run, or nullptr for an
// unknown name. prepareSpodesProfile relies on that nullptr to reject bad names.
const ProfileKind* profileKind(const std::string& name) {
  static const ProfileKind kKinds[] = {
      {"load", "Load profile", Kel_Spodes_Client_ReadEnergyLoad, Kel_Spodes_Client_ReadEnergyLoadPeriod,
       &Kel_Spodes_Client::LoadTable},
      {"load1", "Load profile 1", Kel_Spodes_Client_ReadEnergyLoad1, Kel_Spodes_Client_ReadEnergyLoad1Period,
       &Kel_Spodes_Client::Load1Table},
      {"load2", "Load profile 2", Kel_Spodes_Client_ReadEnergyLoad2, Kel_Spodes_Client_ReadEnergyLoad2Period,
       &Kel_Spodes_Client::Load2Table},
      {"day", "Daily profile", Kel_Spodes_Client_ReadEnergyDay, Kel_Spodes_Client_ReadEnergyDayPeriod,
       &Kel_Spodes_Client::DayTable},
      {"month", "Monthly profile", Kel_Spodes_Client_ReadEnergyMonth, Kel_Spodes_Client_ReadEnergyMonthPeriod,
       &Kel_Spodes_Client::MonthTable},
  };
  for (const ProfileKind& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Any name other than the first four falls through to the monthly scales. This matches kKinds only
// because names are checked beforehand, so both lists must change together.
const Kel_Spodes_ScaleEntry* scaleEntries(const Kel_Spodes_Client* c, const std::string& name) {
  if (name == "load") return c->LoadScales;
  if (name == "load1") return c->Load1Scales;
  if (name == "load2") return c->Load2Scales;
  if (name == "day") return c->DayScales;
  return c->MonthScales;
}

Failure prepareSpodesProfile(const Options& options, CommandInput& input) {
  // At most one argument, and it must be a name profileKind knows.
  if (options.arguments.size() > 1 || (options.arguments.size() == 1 && profileKind(options.arguments[0]) == nullptr)) {
    return Failure::usage("profile takes one of load (the default), load1, load2, day, month");
  }
  if (options.additional) return Failure::usage("SPODES meters name their profiles: load, load1, load2, day, month");
  Options times = options;
  times.arguments.clear();
  // Each given bound is parsed into the matching input field; an empty bound is skipped and leaves
  // its field untouched.
  for (const auto* bound : {&times.from, &times.to}) {
    if (bound->empty()) continue;
    int64_t seconds = 0;
    if (!parseTime(*bound, seconds)) {
      return Failure::usage("\"" + *bound + "\" is not a time \"YYYY-MM-DD HH:MM\" (2000-2099)");
    }
    (bound == &times.from ? input.fromSeconds : input.toSeconds) = seconds;
  }
  // The order is checked only when both bounds were given.
  if (!times.from.empty() && !times.to.empty() && input.toSeconds < input.fromSeconds) {
    return Failure::usage("--to lies before --from");
  }
  return Failure::none();
}

// Type 5 at tariff 0 gives "t5"; at tariff 2 it gives "t5_2".
std::string columnKeyOf(uint32_t type, uint8_t tariff) {
  return "t" + std::to_string(type) + (tariff != 0 ? "_" + std::to_string(tariff) : "");
}

Failure profile(CommandRun& run) {
  Kel_Spodes_Client* c = clientOf(run);
  const std::string name = run.options.arguments.empty() ? "load" : run.options.arguments[0];
  // Dereferenced without a check, relying on prepareSpodesProfile having refused unknown names.
  const ProfileKind& kind = *profileKind(name);
  uint32_t period = 0;
  // A period of 0 is shown in the header as "on events".
  uint32_t rc = kind.period(c, &period);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the profile period", rc);

  // The first piece is read before the header: the meter's capture objects name the columns.
  std::vector<Kel_EnergyShared_ProfileRecord> records(kPieceCapacity);
  Kel_EnergyShared_DateRange range{};
  range.Start.Seconds = run.input.fromSeconds;
  range.End.Seconds = run.input.toSeconds;
  uint32_t count = 0, more = 0;
  // This first read's result is checked only inside the loop, after its rows are printed. A
  // failing first read still produces a header and any rows it returned.
  rc = kind.read(c, &range, records.data(), kPieceCapacity, &count, &more);

  struct Key {
    uint32_t type;
    uint8_t tariff;
  };
  std::vector<Key> keys;
  const Kel_Spodes_ScaleTable& table = c->*kind.table;
  const Kel_Spodes_ScaleEntry* entries = scaleEntries(c, name);
  // The loop starts at entry 1, so entry 0 never becomes a value column; each row's time comes
  // from its DateTime instead.
  for (uint32_t i = 1; i < table.Count; ++i) {
    uint32_t type = 0;
    uint8_t tariff = 0;
    // Only entries marked Known whose object maps to a value type become columns, in table order.
    if (entries[i].Known != 0 && Kel_Spodes_Utils_GetValueType(&entries[i].Object, &type, &tariff) != 0) {
      keys.push_back({type, tariff});
    }
  }
  RowStream stream(run.output, run.options.command, std::string(kind.title) + " of " + run.meter.description);
  Report head;
  head.addText("profile", "Profile", name);
  head.addInteger("periodSeconds", "Period", period, "s", period == 0 ? "on events" : "");
  // A zero bound means open. It is left out of the header and passed to the read as zero.
  if (run.input.fromSeconds != 0) head.addTime("from", "From", run.input.fromSeconds);
  if (run.input.toSeconds != 0) head.addTime("to", "To", run.input.toSeconds);
  std::vector<Column> columns{{"time", "Time", 19, false}};
  for (const Key& k : keys) {
    const ValueDescription d = describeValueType(k.type);
    std::string label = d.name + (k.tariff != 0 ? " T" + std::to_string(k.tariff) : "");
    if (!d.unit.empty()) label += " " + d.unit;
    columns.push_back({columnKeyOf(k.type, k.tariff), label, 12, true});
  }
  stream.begin(head.fields, columns);

  Failure failure;
  bool truncated = false;
  // Each pass prints the rows it has before looking at rc, so rows read ahead of a failure or a
  // stop are kept.
  while (true) {
    for (uint32_t i = 0; i < count; ++i) {
      const Kel_EnergyShared_ProfileRecord& r = records[i];
      std::vector<Cell> cells{Kel_Utils_IsEmptyDate(&r.DateTime) ? emptyCell() : timeCell(r.DateTime.Seconds)};
      for (const Key& k : keys) {
        Cell cell = emptyCell();
        // When several values match a column, the last one wins.
        for (uint8_t v = 0; v < r.ValuesCount && v < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++v) {
          if (r.Values[v].ValueType == k.type && r.Values[v].TariffRate == k.tariff) {
            cell = numberCell(r.Values[v].Value, describeValueType(k.type).decimals);
          }
        }
        cells.push_back(cell);
      }
      stream.row(cells);
    }
    if (failedOrStopped(rc)) {
      failure = operationFailure(run.meter, "reading the profile", rc);
      // The row count is put in front of the message so the user knows how much output is valid.
      failure.message = "stopped after " + std::to_string(stream.rows()) + " records: " + failure.message;
      break;
    }
    // More rows than fitted: go on after the last row read (a row without a time cannot be followed).
    if (more == 0 || count == 0) break;
    const Kel_EnergyShared_ProfileRecord& last = records[count - 1];
    // A last row without a time, or one earlier than the range start, gives no point to continue
    // from. The output is marked truncated instead of looping.
    if (Kel_Utils_IsEmptyDate(&last.DateTime) || last.DateTime.Seconds < range.Start.Seconds) {
      truncated = true;
      break;
    }
    // Example: a last row at 10:30:00 makes the next piece start at 10:30:01, so that row is not
    // fetched twice.
    range.Start.Seconds = last.DateTime.Seconds + 1;
    // An End of zero means open, so only a set end stops the loop here.
    if (range.End.Seconds != 0 && range.Start.Seconds > range.End.Seconds) break;
    run.output.progress().update("profile", stream.rows(), 0, "records");
    rc = kind.read(c, &range, records.data(), kPieceCapacity, &count, &more);
  }
  // The progress line is cleared before the stream's closing output.
  run.output.progress().clear();
  stream.end(failure, truncated);
  return failure;
}

// ---- the family ------------------------------------------------------------------------------------------

// The secret: the first line of --password-file, else KELMORA_PASSWORD, else the given one (the simulator's).
Failure loadSecret(const Options& options, std::string& secret) {
  // The password file takes precedence over the environment. Without either, secret keeps the
  // default it came in with.
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile);
    if (!in) return Failure::usage("cannot read the password file " + options.passwordFile);
    std::getline(in, secret);
    while (!secret.empty() && (secret.back() == '\r' || secret.back() == '\n')) secret.pop_back();
  } else if (const char* env = std::getenv("KELMORA_PASSWORD"); env != nullptr && *env != '\0') {
    secret = env;
  }
  // At level 1 no secret is needed, so any length, including empty, passes.
  if (options.level != 1 && secret.size() != kSecretLength) {
    return Failure::usage("the high-level secret of a SPODES meter must be 16 characters",
                          "give it in the first line of --password-file or in KELMORA_PASSWORD, or use --level 1");
  }
  return Failure::none();
}

Failure open(Meter& meter, const std::string& simulatorSecret) {
  const Options& o = *meter.options;
  // Address 0 is taken as not given.
  if (o.address == 0) {
    return Failure::usage("a SPODES meter needs --address: its HDLC physical address (1 to 16383)");
  }
  std::string secret = simulatorSecret;
  Failure f = loadSecret(o, secret);
  if (!f.ok()) return f;
  auto state = std::make_shared<State>();
  Kel_Spodes_ClientParams params{};
  // Level 1 maps to access level 1 with no password; any other level maps to 3, with the 16 secret
  // bytes copied.
  params.AccessLevel = o.level == 1 ? 1 : 3;
  if (o.level != 1) {
    params.PasswordLength = static_cast<uint8_t>(kSecretLength);
    std::memcpy(params.Password, secret.data(), kSecretLength);
  }
  params.Transport = KEL_DLMS_TRANSPORT_HDLC;
  params.ServerAddress = o.address;
  params.Channel = meter.line->channel();
  params.BaudRate = o.baud;
  params.Parity = o.parity;
  // The library takes 16-bit timeouts, so larger values are clamped; 70000 ms becomes 65535.
  params.ResponseTimeoutMs = static_cast<uint16_t>(o.answerTimeoutMs > 0xFFFF ? 0xFFFF : o.answerTimeoutMs);
  params.InterCharTimeoutMs = static_cast<uint16_t>(o.interByteTimeoutMs > 0xFFFF ? 0xFFFF : o.interByteTimeoutMs);
  const uint32_t rc = Kel_Spodes_Client_CreateContext(&state->client, &params);
  // Both copies of the secret are zeroed right after the context is created, whether or not
  // creation failed.
  std::memset(params.Password, 0, sizeof params.Password);
  std::fill(secret.begin(), secret.end(), '\0');
  if (KEL_FAILED(rc)) return Failure::library("creating the SPODES client", rc);
  state->created = true;
  const Kel_MeterCreateParams meterParams{&state->client, 0, 0};
  const uint32_t mrc = Kel_SpodesMeter_CreateContext(&state->meter, &meterParams, &meter.table);
  // meter.state is not set yet, so close would not see this client; it is disposed here instead.
  if (KEL_FAILED(mrc)) {
    Kel_Spodes_Client_DisposeContext(&state->client);
    return Failure::library("creating the SPODES meter object", mrc);
  }
  state->meterOpen = true;
  // client and state are published only after both contexts exist, so close finds either a whole
  // State or none.
  meter.client = &state->client;
  meter.state = state;
  // The association is set up by the first command's request; its failure is that command's.
  return Failure::none();
}

void close(Meter& meter) {
  // With no State (open failed early), nothing is disposed; the table and client are still reset.
  auto state = std::static_pointer_cast<State>(meter.state);
  if (state && state->meterOpen) {
    meter.table.DisposeContext(meter.table.Meter);  // disposes the client as well
  } else if (state && state->created) {
    Kel_Spodes_Client_DisposeContext(&state->client);
  }
  meter.table = Kel_MeterInterface{};
  meter.client = nullptr;
}

// The simulated meter keeps this computer's local time, with a year of history up to it, and answers at the
// address the command line gives.
std::unique_ptr<sim::ByteDevice> simulator(const Options& options, std::string& defaultSecret) {
  // At level 1 the default secret is empty; otherwise the simulator's 16-character secret is used.
  defaultSecret = options.level == 1 ? "" : kSimulatorSecret;
  sim::dlms::SpodesOptions o;
  const time_t now = std::time(nullptr);
  struct tm fields {};
  // If localtime_r fails, the simulator keeps its default start time and zone.
  if (localtime_r(&now, &fields) != nullptr) {
    o.startLocal = sim::dlms::civilToSeconds(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                             fields.tm_min, fields.tm_sec > 59 ? 59 : fields.tm_sec);
    // tm_gmtoff is in seconds east of UTC, and the simulator wants minutes with the opposite sign.
    // Three hours east, 10800 s, gives -180.
    o.timeZone = static_cast<int16_t>(-fields.tm_gmtoff / 60);
  }
  o.historyDays = 366;
  sim::dlms::ServerState state = sim::dlms::spodesServer(o);
  // An address given on the command line replaces the simulated server's default lower address.
  if (options.address != 0) state.lowerAddress = static_cast<uint16_t>(options.address);
  return std::make_unique<sim::dlms::ServerSim>(std::move(state));
}

// Each entry pairs a preparation step, which checks arguments before the meter is opened, with the
// command's run function.
const CommandSpec kCommands[] = {
    {"identity", "identity", "serial number, model, firmware versions, date of manufacture, rated values",
     "Reads the meter's passport: serial number, model, the metrology and communication firmware\n"
     "versions, the date of manufacture, the logical device name and the rated values it gives.\n",
     false, false, noArguments, identity},
    {"time", "time", "the meter's clock and how far it is off",
     "Reads the meter's clock and says how far it is ahead of or behind this computer.\n", false, false,
     noArguments, readTime},
    {"set-time", "set-time [now | \"YYYY-MM-DD HH:MM:SS\"]", "sets the meter's clock",
     "Sets the meter's clock to this computer's local time (\"now\", the default) or to the given\n"
     "local time. Up to 15 minutes the meter shifts its clock (its profiles stay continuous); beyond,\n"
     "the time is set. A jump of more than a day is asked for first (or needs --yes).\n",
     false, true, prepareSetTime, setTime},
    {"energy", "energy [--tariff 0-4|all] [--csv]", "energy registers A+, A-, R+, R- by tariff",
     "Reads the energy registers: active and reactive, import and export, in total and by tariff.\n"
     "  --tariff T   0 for the totals, 1 to 4 for one tariff, all (default) for every register\n",
     true, false, prepareEnergy, energy},
    {"instant", "instant [--csv]", "instant values: voltages, currents, powers, power factors, frequency",
     "Reads the meter's instant values, fixed at one time by the meter's instant-values profile\n"
     "where it has one. Powers are split into import and export.\n",
     true, false, noArguments, instant},
    {"profile", "profile [load|load1|load2|day|month] [--from \"YYYY-MM-DD HH:MM\"] [--to ...] [--csv]",
     "profile rows over a period (load profiles, daily and monthly profiles)",
     "Reads the rows of a profile whose capture times lie within --from and --to (either may be left\n"
     "open), in the meter's order: load (the default), load1, load2, day or month. Each row carries\n"
     "its capture time and every register column, scaled by the meter's own scalers. Rows are\n"
     "printed as they arrive; after a failure or Ctrl-C the rows read stay.\n",
     true, false, prepareSpodesProfile, profile},
};

}  // namespace

}  // namespace kel::tools::spodes

namespace kel::tools {

const Family& spodesFamily() {
  // Built once, on first call: this file's commands first, then those of recordCommands, in that
  // order.
  static const std::vector<CommandSpec> commands = [] {
    std::vector<CommandSpec> all(std::begin(spodes::kCommands), std::end(spodes::kCommands));
    const std::vector<CommandSpec>& more = spodes::recordCommands();
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }();
  // The Family points into the static vector, which outlives it.
  static const Family family{"spodes",
                             "DLMS/COSEM meters of the SPODES profile over HDLC (--address: HDLC physical address; "
                             "16-character high-level secret)",
                             commands.data(),
                             commands.size(),
                             spodes::kMaxAddress,
                             false,
                             spodes::open,
                             spodes::close,
                             spodes::simulator,
                             nullptr};  // a refused association names its own cause
  return family;
}

}  // namespace kel::tools
