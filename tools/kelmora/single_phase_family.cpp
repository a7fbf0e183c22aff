// The single-phase family in the tool (--protocol single-phase): its command table, its client and meter
// object on the line, and the built-in simulated meter. Every reading goes through the single-phase meter
// layer (the uniform meter interface), under the channel lock, with the shared records the three-phase
// commands show. These meters have a 32-bit address, no password and no access level.
#include <cstdlib>
#include <ctime>
#include <memory>

#include "byte_device.h"
#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "single_phase/meter_sim.h"
#include "value_names.h"

namespace kel::tools::single_phase {

namespace {

// Owns the client and the meter object together, so the meter object's pointer to the client (set
// in open) stays valid for as long as this block lives.
struct State {
  Kel_Zephran1Phase_Client_Context client{};
  Kel_Zephran1PhaseMeter meter{};
};

// A stop request is handled like a library failure, so an interrupted call ends the command
// through operationFailure too.
bool failedOrStopped(uint32_t rc) { return KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED; }

// The shared names, and those of the display items these meters report.
ValueDescription describe(uint32_t type) {
  // Starts from the shared description and overrides only the display item types. For the load
  // state, decimals is set to 0 so that codes 1 and 2 print as whole numbers, which matches what
  // load writes.
  ValueDescription d = describeValueType(type);
  if (type == KEL_VT_LCD_LOAD_STATE) d.name = "load relay (1 on, 2 off)", d.decimals = 0;
  if (type == KEL_VT_LCD_DATE) d.name = "date";
  if (type == KEL_VT_LCD_TIME) d.name = "time";
  if (type == KEL_VT_LCD_PA_LIMIT_IMPORT) d.name = "active power limit";
  return d;
}

// Builds Type and Quantity first, then a Tariff column only when withTariff is true, then Value
// and Unit. The cells valueRows pushes must follow this same order.
std::vector<Column> valueColumns(bool withTariff) {
  std::vector<Column> columns{{"type", "Type", 4, true}, {"name", "Quantity", 36, false}};
  if (withTariff) columns.push_back({"tariff", "Tariff", 6, false});
  columns.push_back({"value", "Value", 14, true});
  columns.push_back({"unit", "Unit", 4, false});
  return columns;
}

// Prints the values of an instant result as rows; with a tariff filter only the energies of that tariff.
void valueRows(const Kel_EnergyShared_InstantValues& values, bool withTariff, int tariff, RowStream& stream) {
  // The loop stops at the meter's count or the array size, whichever is smaller, so a count larger
  // than KEL_ENERGY_SHARED_MAX_INSTANT_VALUES never indexes past Values.
  for (uint8_t i = 0; i < values.ValuesCount && i < KEL_ENERGY_SHARED_MAX_INSTANT_VALUES; ++i) {
    const Kel_EnergyShared_Value& v = values.Values[i];
    const ValueDescription d = describe(v.ValueType);
    // Only tarificated values are filtered. A value without tariffs is always printed, even under
    // --tariff 2.
    if (d.tarificated && tariff != kAllTariffs && v.TariffRate != tariff) continue;
    std::vector<Cell> cells{integerCell(v.ValueType), textCell(d.name)};
    if (withTariff) {
      // Tariff 0 shows as "total" and tariff 3 as "T3". A value without tariffs gets an empty null
      // cell, so the row still has as many cells as there are columns.
      cells.push_back(d.tarificated ? namedCell(v.TariffRate, v.TariffRate == 0 ? "total" : "T" + std::to_string(v.TariffRate))
                                    : Cell{"", "", "null"});
    }
    cells.push_back(numberCell(v.Value, d.decimals));
    cells.push_back(textCell(d.unit));
    stream.row(cells);
  }
}

// Reads the passport, then the logical device name. The first failing read ends the command before
// any report is built.
Failure identity(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  Kel_EnergyShared_Passport passport{};
  uint32_t rc = m.ReadPassport(m.Meter, &passport);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the passport", rc);
  // The 64-byte buffer is zeroed, and its size is passed so the library can bound the name it
  // writes.
  char name[64] = {};
  rc = m.ReadLogicalDeviceName(m.Meter, name, sizeof name);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the logical device name", rc);
  Report report;
  report.command = run.options.command;
  report.title = "Identity of " + run.meter.description;
  report.addText("serialNumber", "Serial number", passport.SerialNumber);
  // Only the first ten characters of tableTime's text are kept for the date of manufacture.
  report.addText("manufactured", "Manufactured", tableTime(passport.MeterCreateDate.Seconds).substr(0, 10));
  report.addText("model", "Model", passport.MeterType);
  report.addText("firmwareVersion", "Firmware version", passport.MetrologyVersion);
  report.addText("logicalDeviceName", "Logical device name", name);
  run.output.report(report);
  return Failure::none();
}

// Leaves comparing the meter's clock with this computer, and printing it, to reportClock.
Failure readTime(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  Kel_DateTime t{};
  const uint32_t rc = m.ReadTime(m.Meter, &t);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  return reportClock(run, t.Seconds);
}

// Reads the current clock first, so the size of the jump can be checked and reported as previous
// and new time.
Failure setTime(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  Kel_DateTime previous{};
  uint32_t rc = m.ReadTime(m.Meter, &previous);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the clock", rc);
  Kel_DateTime target{};
  // A time given on the command line reaches here as input.fromSeconds. Without one, the target is
  // this computer's local time now, with microseconds zeroed.
  if (run.input.prepared) {
    target.Seconds = run.input.fromSeconds;
  } else {
    Kel_P_DateTime_GetTimeOfDayLocal(&target);
    target.Microseconds = 0;
  }
  // Worked case: the meter reads 10:00 on day 1 and the target is 10:00 on day 3. The change is
  // 172800 s, which is over 86400, so the user is asked for a forward jump first.
  const int64_t change = target.Seconds - previous.Seconds;
  if (std::llabs(change) > 86400) {
    Failure refused;
    if (!confirm(run.options,
                 "set the clock of " + run.meter.description + " from " + tableTime(previous.Seconds) + " to " +
                     tableTime(target.Seconds) + ", " + (change > 0 ? "forward" : "back") + " by " + durationText(change),
                 refused)) {
      return refused;
    }
  }
  // Hold keeps an interrupt from cutting the write short. The interrupt is only noted, then
  // checked after WriteTime returns. Stop is restored whatever happened.
  interrupt::setRule(interrupt::Rule::Hold, "\nkelmora: set-time: interrupt noted; the tool stops once the clock is set\n");
  rc = m.WriteTime(m.Meter, &target);
  const bool interrupted = interrupt::requested();
  interrupt::setRule(interrupt::Rule::Stop);
  // A failed write is reported before a noted interrupt, so an interrupt never hides a write
  // error.
  if (failedOrStopped(rc)) return operationFailure(run.meter, "setting the clock", rc);
  if (interrupted) return Failure::interrupted("interrupted after the clock was set");
  Report report;
  report.command = run.options.command;
  report.title = "Clock of " + run.meter.description + " set";
  report.addTime("previousTime", "Previous time", previous.Seconds);
  report.addTime("newTime", "New time", target.Seconds);
  // A zero change reads "none". Otherwise the sign chooses "forward by" or "back by", followed by
  // durationText of the change.
  report.addInteger("changeSeconds", "Change", change, "s",
                    change == 0 ? std::string("none") : (change > 0 ? "forward by " : "back by ") + durationText(change));
  run.output.report(report);
  return Failure::none();
}

// Refuses the three-phase selectors first, then leaves the remaining argument check to
// noArguments.
Failure prepareEnergy(const Options& options, CommandInput& input) {
  if (options.array != 0 || options.month != 0 || options.quadrants) {
    return Failure::usage("single-phase meters keep one set of energy registers: --array, --month and --quadrants do "
                          "not apply");
  }
  return noArguments(options, input);
}

// The stream starts before the read. stream.end is called on success and on failure alike, so
// output always ends with the table closed or the failure recorded.
Failure energy(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  RowStream stream(run.output, run.options.command, "Energy registers of " + run.meter.description);
  stream.begin({}, valueColumns(true));
  // The zero-initialised request is passed as is; no selection is set in it.
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  const uint32_t rc = m.ReadInstantEnergy(m.Meter, &request, &values);
  Failure failure;
  if (failedOrStopped(rc)) {
    failure = operationFailure(run.meter, "reading the energy registers", rc);
  } else {
    // The --tariff value filters the rows. kAllTariffs lets every register through.
    valueRows(values, true, run.options.tariff, stream);
  }
  stream.end(failure);
  return failure;
}

// Works like energy, but with no Tariff column and no filter.
Failure instant(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  RowStream stream(run.output, run.options.command, "Instant values of " + run.meter.description);
  stream.begin({}, valueColumns(false));
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  const uint32_t rc = m.ReadInstantValues(m.Meter, &request, &values);
  Failure failure;
  if (failedOrStopped(rc)) {
    failure = operationFailure(run.meter, "reading the instant values", rc);
  } else {
    valueRows(values, false, kAllTariffs, stream);
  }
  stream.end(failure);
  return failure;
}

// With an argument the relay is written and then read back in the same call; without one it is
// only read.
Failure load(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  Report report;
  report.command = run.options.command;
  report.title = "Load relay of " + run.meter.description;
  if (!run.options.arguments.empty()) {
    // Any argument other than "on" is treated as off here. 1 switches the load on and 2 switches
    // it off, the same codes describe names.
    const bool on = run.options.arguments[0] == "on";
    interrupt::setRule(interrupt::Rule::Hold, "\nkelmora: load: interrupt noted; the tool stops once the relay is set\n");
    const uint32_t rc = m.WriteLoadState(m.Meter, on ? 1 : 2);
    const bool interrupted = interrupt::requested();
    interrupt::setRule(interrupt::Rule::Stop);
    if (failedOrStopped(rc)) {
      return operationFailure(run.meter, on ? "switching the load on" : "switching the load off", rc);
    }
    if (interrupted) return Failure::interrupted("interrupted after the relay was switched");
    report.addText("requested", "Requested", on ? "on" : "off");
  }
  // The read-back runs after a write too, so the report shows the state the meter actually holds
  // and not just the request.
  uint32_t state = 0;
  const uint32_t rc = m.ReadLoadState(m.Meter, &state);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the load state", rc);
  // Any code other than 1 or 2 is shown as "unknown".
  report.addText("state", "Load", state == 1 ? "on" : state == 2 ? "off" : "unknown");
  run.output.report(report);
  return Failure::none();
}

// Rejects --additional before the shared profile checks run.
Failure prepareProfileSp(const Options& options, CommandInput& input) {
  if (options.additional) return Failure::usage("single-phase meters have no additional profile");
  return prepareProfile(options, input);
}

Failure profile(CommandRun& run) {
  // The half-hour profile counts active import energy; each record carries the end of its half-hour.
  return runProfile(run, {KEL_VT_PERIOD_ENERGY_A_IMPORT});
}

// Reads the item list and then the settings. Either failure stops the command before anything is
// printed.
Failure display(CommandRun& run) {
  const Kel_MeterInterface& m = run.meter.table;
  Kel_EnergyShared_LcdValueList list{};
  uint32_t rc = m.ReadLcdActiveValues(m.Meter, &list);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the display items", rc);
  Kel_EnergyShared_SettingsValues settings{};
  rc = m.ReadSettings(m.Meter, &settings);
  if (failedOrStopped(rc)) return operationFailure(run.meter, "reading the display delay", rc);
  Report report;
  report.command = run.options.command;
  report.title = "Display of " + run.meter.description;
  // The settings Value is reported as the display delay in seconds.
  report.addInteger("displayDelay", "Display delay", static_cast<int64_t>(settings.Value), "s");
  ReportTable table;
  table.key = "items";
  table.title = "Items shown";
  table.addColumn("type", "Type", true);
  table.addColumn("tariff", "Tariff");
  table.addColumn("name", "Shows");
  // Bounded by both ValuesCount and KEL_ENERGY_SHARED_MAX_LCD_VALUES, as in valueRows.
  for (uint8_t i = 0; i < list.ValuesCount && i < KEL_ENERGY_SHARED_MAX_LCD_VALUES; ++i) {
    const Kel_EnergyShared_LcdValue& item = list.Values[i];
    const ValueDescription d = describe(item.ValueType);
    table.addRow({integerCell(item.ValueType),
                  d.tarificated ? namedCell(item.TariffRate, item.TariffRate == 0 ? "total" : "T" + std::to_string(item.TariffRate))
                                : Cell{"", "", "null"},
                  textCell(d.name)});
  }
  report.tables.push_back(std::move(table));
  run.output.report(report);
  return Failure::none();
}

// Creates the client on the line's channel with the command line's address, timeouts, baud and
// parity, then creates the meter object over that client. The meter object fills meter.table, the
// interface every command calls through.
Failure open(Meter& meter, const std::string&) {
  const Options& o = *meter.options;
  // Shared ownership goes to meter.state. If either create step fails, meter.state is never set,
  // and the block is freed when this function returns.
  auto state = std::make_shared<State>();
  uint32_t rc = Kel_Zephran1Phase_Client_CreateContext(&state->client, meter.line->channel(), o.address,
                                                       o.writeTimeoutMs, o.interByteTimeoutMs, o.answerTimeoutMs, o.baud,
                                                       o.parity, 8, 1, 0);
  if (KEL_FAILED(rc)) return Failure::library("creating the meter client", rc);
  Kel_MeterCreateParams params{};
  params.Client = &state->client;
  // kLineWaitMs is how long the meter object waits for the channel lock.
  params.LockTimeout = kLineWaitMs;
  rc = Kel_Zephran1PhaseMeter_CreateContext(&state->meter, &params, &meter.table);
  if (KEL_FAILED(rc)) return Failure::library("creating the meter object", rc);
  // meter.client points into state, so it is valid only while meter.state keeps the block alive.
  meter.client = &state->client;
  meter.state = state;
  // These meters open no session: the first command's answer, or its silence, tells whether the meter is there.
  return Failure::none();
}

// Disposes only when a meter object was created. Resetting the table afterwards makes a second
// close do nothing.
void close(Meter& meter) {
  if (meter.table.DisposeContext != nullptr) meter.table.DisposeContext(meter.table.Meter);
  meter.table = Kel_MeterInterface{};
}

// The simulated meter keeps this computer's local time, with the simulator's history up to it, and
// answers at the address the command line gives.
std::unique_ptr<sim::ByteDevice> simulator(const Options& options, std::string& defaultPassword) {
  // Cleared because these meters take no password.
  defaultPassword.clear();
  const time_t now = std::time(nullptr);
  struct tm fields {};
  // If localtime_r fails, c keeps its default value.
  sim::single_phase::MeterClock c;
  if (localtime_r(&now, &fields) != nullptr) {
    // A leap second (tm_sec of 60) is clamped to 59.
    c.second = static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    c.minute = static_cast<uint8_t>(fields.tm_min);
    c.hour = static_cast<uint8_t>(fields.tm_hour);
    c.day = static_cast<uint8_t>(fields.tm_mday);
    c.month = static_cast<uint8_t>(fields.tm_mon + 1);
    const int year = fields.tm_year + 1900;
    // The year is clamped to 2000..2099. For example, a clock set to 1995 gives the simulator
    // 2000.
    c.year = static_cast<uint16_t>(year < 2000 ? 2000 : (year > 2099 ? 2099 : year));
  }
  sim::single_phase::MeterState state = sim::single_phase::defaultState(c);
  // The simulator answers at the same address the client sends to, so its defaultState address is
  // replaced.
  state.address = options.address;
  return std::make_unique<sim::single_phase::MeterSim>(state);
}

// Each entry holds the name, the usage line, a short line, the help text, two flags, the prepare
// function and the run function. events, tariff and tariff-write use the shared prepare and run
// functions rather than ones in this file.
const CommandSpec kCommands[] = {
    {"identity", "identity", "serial number, date of manufacture, model, firmware version",
     "Reads the meter's passport (serial number, date of manufacture, model, firmware version) and\n"
     "its logical device name.\n",
     false, false, noArguments, identity},
    {"time", "time", "the meter's clock and how far it is off",
     "Reads the meter's clock (with the line's delay added) and says how far it is ahead of or\n"
     "behind this computer.\n",
     false, false, noArguments, readTime},
    {"set-time", "set-time [now | \"YYYY-MM-DD HH:MM:SS\"]", "sets the meter's clock",
     "Sets the meter's clock to this computer's local time (\"now\", the default) or to the given\n"
     "local time. A jump of more than a day is asked for first (or needs --yes).\n",
     false, true, prepareSetTime, setTime},
    {"energy", "energy [--tariff 0-4|all] [--csv]", "energy registers by tariff",
     "Reads the energy registers: active (and, where the meter measures it, reactive) import by\n"
     "tariff and in total.\n"
     "  --tariff T   0 for the total, 1 to 4 for one tariff, all (default) for every register\n",
     true, false, prepareEnergy, energy},
    {"instant", "instant [--csv]", "instant values: power, voltage, current, frequency, relay state",
     "Reads the meter's instant values.\n", true, false, noArguments, instant},
    {"load", "load [on | off]", "load relay state, or switch the load on or off",
     "Without an argument, reads whether the load relay is on. With \"on\" or \"off\" it switches\n"
     "the load (after asking, or with --yes) and then reads the state back.\n",
     false, true, prepareLoad, load},
    {"profile", "profile --from \"YYYY-MM-DD HH:MM\" --to \"YYYY-MM-DD HH:MM\" [--csv]",
     "half-hour profile records over a period",
     "Reads the half-hour records (active energy imported) whose half-hours end within the given\n"
     "times, oldest first; each record carries the end of its half-hour. Rows are printed as they\n"
     "arrive; after a failure or Ctrl-C the rows read stay.\n",
     true, false, prepareProfileSp, profile},
    {"events", "events [--from TIME] [--to TIME] [--journal-type N] [--last N] [--csv]",
     "event journal entries, oldest first",
     "Reads the entries of the meter's event journals in time order.\n"
     "  --from TIME, --to TIME   only events within these times\n"
     "  --journal-type N         only journal type N (0, the default, every journal)\n"
     "  --last N                 show only the newest N events\n",
     true, false, prepareEvents, runEvents},
    {"tariff", "tariff [--export FILE]", "tariff schedule: seasons, weeks, day switch points, special days",
     "Reads the meter's tariff schedule. --export FILE also writes it in the form tariff-write reads.\n", false,
     false, prepareTariff, runTariff},
    {"tariff-write", "tariff-write FILE", "writes a tariff schedule from a text file",
     "Writes the tariff schedule of FILE (the form of \"kelmora tariff-write --help\" for three-phase\n"
     "meters) and reads it back. The file is checked first; a fault is reported as FILE:LINE:.\n",
     false, true, prepareTariffWrite, runTariffWrite},
    {"display", "display", "display items and display delay",
     "Reads the items the meter's display shows and the display delay.\n", false, false, noArguments, display},
};

}  // namespace

}  // namespace kel::tools::single_phase

namespace kel::tools {

const Family& singlePhaseFamily() {
  // Built once on first call. The command count comes from the array's size, which is 11 for the
  // table above.
  static const Family family{"single-phase",
                             "the maker's single-phase meters (32-bit address, no password)",
                             single_phase::kCommands,
                             sizeof single_phase::kCommands / sizeof single_phase::kCommands[0],
                             0xFFFFFFFFu,
                             false,
                             single_phase::open,
                             single_phase::close,
                             single_phase::simulator,
                             nullptr};
  return family;
}

}  // namespace kel::tools
