// The kelmora sub-commands for single-phase meters. Every reading goes through the single-phase meter
// layer (the uniform meter interface), so it runs under the channel lock with the same shared records
// the three-phase commands show; the line is a serial port, a TCP connection or the built-in simulator.
#include "single_phase.h"

#include <kelmora/kelmora.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "in_process_line.h"
#include "line_server.h"
#include "single_phase/meter_sim.h"
#include "value_names.h"

namespace kel::tools {

namespace {

// Spacing of the profile records in seconds. It is used to size the record buffer and is reported
// as periodSeconds.
constexpr uint32_t kProfilePeriod = KEL_ZEPHRAN1PHASE_LOAD_PERIOD;
// Caps the profile buffer whatever the length of the requested range.
constexpr uint32_t kMaxProfileRecords = 4096;
// Journals 1 to 3 hold 64 entries each, journal 4 eight sub-journals of 201.
constexpr uint32_t kMaxEvents = 2000;
// Handed to the meter layer in its create parameters; the value is in milliseconds.
constexpr uint32_t kLockTimeoutMs = 60000;

// Builds an outcome from the library code and the step text. The commands return {} when they
// succeed.
CommandOutcome fail(uint32_t code, const std::string& step) { return CommandOutcome{code, step}; }

// Adapts Kel_P_Tcp_Write to the callback channel's write signature and ignores the time-out
// argument. *written is the whole length on success and 0 otherwise, so a partial count is never
// reported.
uint32_t tcpWrite(void* socket, const uint8_t* data, uint32_t length, uint32_t, uint32_t* written) {
  *written = 0;
  const uint32_t rc = Kel_P_Tcp_Write(static_cast<Kel_P_Tcp*>(socket), data, length);
  if (!KEL_FAILED(rc)) *written = length;
  return rc;
}

// Only reorders the arguments: Kel_P_Tcp_Read takes the time-out before the buffer.
uint32_t tcpRead(void* socket, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  return Kel_P_Tcp_Read(static_cast<Kel_P_Tcp*>(socket), timeoutMs, buffer, capacity, received);
}

// The shared names, and those of the display items these meters report.
ValueDescription describe(uint32_t type) {
  ValueDescription d = describeValueType(type);
  // Only the names are replaced; the unit, precision and tarificated flag stay as the shared
  // description gives them.
  if (type == KEL_VT_LCD_LOAD_STATE) d.name = "load relay (1 on, 2 off)";
  if (type == KEL_VT_LCD_DATE) d.name = "date";
  if (type == KEL_VT_LCD_TIME) d.name = "time";
  if (type == KEL_VT_LCD_PA_LIMIT_IMPORT) d.name = "active power limit";
  return d;
}

// A tarificated value is skipped unless tariff is kAllTariffs or equals its TariffRate; other
// quantities are always kept, whatever tariff was asked for. The load state gets precision 0, so
// it shows as 1 or 2.
void appendValues(const Kel_EnergyShared_Value* values, uint32_t count, int tariff, Report& report) {
  for (uint32_t i = 0; i < count; ++i) {
    const ValueDescription d = describe(values[i].ValueType);
    if (d.tarificated && tariff != kAllTariffs && values[i].TariffRate != tariff) continue;
    ReportValue v;
    v.type = values[i].ValueType;
    v.name = d.name;
    v.unit = d.unit;
    v.precision = values[i].ValueType == KEL_VT_LCD_LOAD_STATE ? 0 : d.precision;
    v.tarificated = d.tarificated;
    v.tariff = values[i].TariffRate;
    v.value = values[i].Value;
    report.values.push_back(v);
  }
}

// Column label in the profile table. Only A+ import energy has a symbol; any other type shows as,
// for example, "type 7".
std::string shortName(uint32_t type) {
  return type == KEL_VT_PERIOD_ENERGY_A_IMPORT ? std::string("A+") : "type " + std::to_string(type);
}

}  // namespace

// Returns an empty string when the options fit a single-phase meter, or else the message of the
// first check that fails, in the order written.
std::string singlePhaseUsageProblem(const Options& options) {
  if (options.command == "firmware-update") return "firmware-update is not offered by single-phase meters";
  if (options.array != 0 || options.month != 0 || options.quadrants) {
    return "single-phase meters keep one set of energy registers: --array, --month and --quadrants do not apply";
  }
  if (options.additional) return "single-phase meters have no additional profile";
  return "";
}

// Holds every library handle together with a flag per stage, so the destructor knows what was
// opened. Addresses of these members are handed from one create call to the next, and they stay
// fixed because the object lives on the heap behind resources_.
struct SinglePhaseLink::Resources {
  Kel_P_Serial serialPort{};
  bool serialOpen = false;
  Kel_P_Tcp socket{};
  bool tcpOpen = false;
  std::unique_ptr<sim::single_phase::MeterSim> simulator;
  std::unique_ptr<sim::InProcessLine> line;
  Kel_CallbackChannel callbacks{};
  Kel_SerialChannel channel{};
  bool channelOpen = false;
  Kel_Zephran1Phase_Client_Context client{};
  Kel_Zephran1PhaseMeter object{};
  Kel_MeterInterface meter{};
  bool meterOpen = false;
};

SinglePhaseLink::SinglePhaseLink() : resources_(std::make_unique<Resources>()) {}

// Tears down in the reverse order of open: meter, then channel, then port or socket. Each step
// runs only if its flag was set, so a link whose open failed partway is also cleaned up.
SinglePhaseLink::~SinglePhaseLink() {
  Resources& r = *resources_;
  if (r.meterOpen) r.meter.DisposeContext(r.meter.Meter);
  if (r.channelOpen) Kel_SerialChannel_Delete(&r.channel);
  if (r.serialOpen) Kel_P_Serial_Close(&r.serialPort);
  if (r.tcpOpen) Kel_P_Tcp_Close(&r.socket);
}

// The pointer points into Resources and stays valid as long as this link exists.
Kel_Zephran1Phase_Client_Context* SinglePhaseLink::client() { return &resources_->client; }
const Kel_MeterInterface& SinglePhaseLink::meter() const { return resources_->meter; }

namespace {

// The simulated meter keeps this computer's local time, with the simulator's four years of history up to
// it, and answers on the real clock; the host is told its address when it did not give one.
sim::single_phase::MeterClock localClock() {
  // If localtime_r fails, a default MeterClock is returned. tm_sec can be 60, so it is clamped to
  // 59; the year is held to 2000..2099, so 2101 becomes 2099.
  const time_t now = std::time(nullptr);
  struct tm fields {};
  sim::single_phase::MeterClock c;
  if (localtime_r(&now, &fields) == nullptr) return c;
  c.second = static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  c.minute = static_cast<uint8_t>(fields.tm_min);
  c.hour = static_cast<uint8_t>(fields.tm_hour);
  c.day = static_cast<uint8_t>(fields.tm_mday);
  c.month = static_cast<uint8_t>(fields.tm_mon + 1);
  const int year = fields.tm_year + 1900;
  c.year = static_cast<uint16_t>(year < 2000 ? 2000 : (year > 2099 ? 2099 : year));
  return c;
}

}  // namespace

// Builds the chain in order: transport, channel, protocol client, meter interface. Each stage's
// flag is set only once that stage has succeeded, so the destructor undoes exactly what was built.
// On failure, step names the stage and the library code is returned; LinkKind::None gives
// KEL_E_INVALID_ARG.
uint32_t SinglePhaseLink::open(const Options& options, std::string& step) {
  Resources& r = *resources_;
  uint32_t rc = KEL_OK;
  switch (options.link) {
    case LinkKind::Serial:
      rc = Kel_P_Serial_CreateContext(&r.serialPort);
      // The port is opened only if its context was created, and serialOpen is set only after both,
      // so a port that never opened is never closed.
      if (!KEL_FAILED(rc)) rc = Kel_P_Serial_Factory_Open(options.serialPort.c_str(), &r.serialPort);
      if (KEL_FAILED(rc)) {
        step = "opening serial port " + options.serialPort;
        return rc;
      }
      r.serialOpen = true;
      rc = Kel_SerialChannel_CreateContext(&r.serialPort, &r.channel);
      break;
    case LinkKind::Tcp: {
      rc = Kel_P_Tcp_Create_Context(&r.socket);
      if (!KEL_FAILED(rc)) {
        rc = Kel_P_Tcp_Client_Create(&r.socket, options.tcpHost.c_str(), options.tcpPort, options.connectTimeoutMs);
      }
      if (KEL_FAILED(rc)) {
        step = "connecting to " + options.tcpHost + ":" + std::to_string(options.tcpPort);
        return rc;
      }
      r.tcpOpen = true;
      // The socket is the context pointer that the channel passes back to tcpWrite and tcpRead.
      const Kel_CallbackChannel callbacks{&r.socket, tcpWrite, tcpRead};
      rc = Kel_CallbackChannel_CreateContext(&r.callbacks, &callbacks, &r.channel);
      break;
    }
    case LinkKind::Simulate: {
      sim::single_phase::MeterState state = sim::single_phase::defaultState(localClock());
      // The meter answers whatever address the command line gives (0 when none was given).
      state.address = options.address;
      r.simulator = std::make_unique<sim::single_phase::MeterSim>(state);
      // The in-process line gets the steady clock in milliseconds and a real sleep for its waits.
      r.line = std::make_unique<sim::InProcessLine>(
          *r.simulator, [] { return sim::steadyMs(); },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      const Kel_CallbackChannel callbacks = r.line->callbacks();
      rc = Kel_CallbackChannel_CreateContext(&r.callbacks, &callbacks, &r.channel);
      break;
    }
    case LinkKind::None:
      step = "choosing the connection";
      return KEL_E_INVALID_ARG;
  }
  // A channel that could not be created, from any of the three link kinds, is reported with this
  // one step.
  if (KEL_FAILED(rc)) {
    step = "creating the channel";
    return rc;
  }
  r.channelOpen = true;
  // 9600 baud, 8 data bits, no parity, 1 stop bit; the read time-out bounds each wait inside an answer.
  rc = Kel_Zephran1Phase_Client_CreateContext(&r.client, &r.channel, options.address, options.writeTimeoutMs,
                                              options.interByteTimeoutMs, options.answerTimeoutMs, 9600, 0, 8, 1, 0);
  // The meter layer is created only over a working client, and a failure at either stage is
  // reported as "creating the meter client".
  if (!KEL_FAILED(rc)) {
    const Kel_MeterCreateParams params{&r.client, kLockTimeoutMs, 0};
    rc = Kel_Zephran1PhaseMeter_CreateContext(&r.object, &params, &r.meter);
  }
  if (KEL_FAILED(rc)) {
    step = "creating the meter client";
    return rc;
  }
  r.meterOpen = true;
  return KEL_OK;
}

namespace {

CommandOutcome identity(const Kel_MeterInterface& m, Report& report) {
  report.title = "Meter identity";
  Kel_EnergyShared_Passport passport{};
  // Both reads must succeed before any field is added, so a failed command leaves only the title.
  uint32_t rc = m.ReadPassport(m.Meter, &passport);
  if (KEL_FAILED(rc)) return fail(rc, "reading the passport");
  char name[64] = {};
  rc = m.ReadLogicalDeviceName(m.Meter, name, sizeof name);
  if (KEL_FAILED(rc)) return fail(rc, "reading the logical device name");
  report.addText("serialNumber", "Serial number", passport.SerialNumber);
  report.addText("manufactured", "Manufactured", formatMeterTime(passport.MeterCreateDate.Seconds).substr(0, 10));
  report.addText("model", "Model", passport.MeterType);
  report.addText("firmwareVersion", "Firmware version", passport.MetrologyVersion);
  report.addText("logicalDeviceName", "Logical device name", name);
  return {};
}

CommandOutcome readTime(const Kel_MeterInterface& m, Report& report) {
  report.title = "Meter clock";
  Kel_DateTime t{};
  const uint32_t rc = m.ReadTime(m.Meter, &t);
  if (KEL_FAILED(rc)) return fail(rc, "reading the clock");
  Kel_DateTime now{};
  // The computer's clock is read after the meter has answered. The difference is meter minus
  // computer: meter 12:00:05 against 12:00:00 gives +5 s.
  Kel_P_DateTime_GetTimeOfDayLocal(&now);
  report.addText("time", "Time", formatMeterTime(t.Seconds));
  report.addInteger("differenceSeconds", "Ahead of this computer", t.Seconds - now.Seconds, "s");
  return {};
}

CommandOutcome setTime(const Kel_MeterInterface& m, const Options& options, Report& report) {
  report.title = "Meter clock set";
  Kel_DateTime previous{};
  uint32_t rc = m.ReadTime(m.Meter, &previous);
  if (KEL_FAILED(rc)) return fail(rc, "reading the clock");
  Kel_DateTime target{};
  // No argument or "now" takes the computer's local time with the microseconds cleared. Otherwise
  // parseMeterTime fills only Seconds, and the other fields stay zero from {}.
  if (options.arguments.empty() || options.arguments[0] == "now") {
    rc = Kel_P_DateTime_GetTimeOfDayLocal(&target);
    if (KEL_FAILED(rc)) return fail(rc, "reading this computer's clock");
    target.Microseconds = 0;
  } else if (!parseMeterTime(options.arguments[0], target.Seconds)) {
    return fail(KEL_E_INVALID_ARG, "reading the new time");
  }
  rc = m.WriteTime(m.Meter, &target);
  if (KEL_FAILED(rc)) return fail(rc, "setting the clock");
  report.addText("previousTime", "Previous time", formatMeterTime(previous.Seconds));
  report.addText("newTime", "New time", formatMeterTime(target.Seconds));
  // Example: previous 10:00:00 and target 10:00:30 give a change of 30 s.
  report.addInteger("changeSeconds", "Change", target.Seconds - previous.Seconds, "s");
  return {};
}

CommandOutcome energy(const Kel_MeterInterface& m, const Options& options, Report& report) {
  report.title = "Energy registers";
  report.hasValues = true;
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  // The request is left zeroed; the chosen tariff is applied only afterwards, by appendValues.
  const uint32_t rc = m.ReadInstantEnergy(m.Meter, &request, &values);
  if (KEL_FAILED(rc)) return fail(rc, "reading the energy registers");
  appendValues(values.Values, values.ValuesCount, options.tariff, report);
  return {};
}

CommandOutcome instant(const Kel_MeterInterface& m, Report& report) {
  report.title = "Instant values";
  report.hasValues = true;
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  const uint32_t rc = m.ReadInstantValues(m.Meter, &request, &values);
  if (KEL_FAILED(rc)) return fail(rc, "reading the instant values");
  appendValues(values.Values, values.ValuesCount, kAllTariffs, report);
  return {};
}

CommandOutcome load(const Kel_MeterInterface& m, const Options& options, Report& report) {
  report.title = "Load relay";
  if (!options.arguments.empty()) {
    const bool on = options.arguments[0] == "on";
    // "on" sends 1 and any other argument sends 2. The state is then read back in every case, so
    // "load" without an argument only reports it.
    const uint32_t rc = m.WriteLoadState(m.Meter, on ? 1 : 2);
    if (KEL_FAILED(rc)) return fail(rc, on ? "switching the load on" : "switching the load off");
    report.addText("requested", "Requested", on ? "on" : "off");
  }
  uint32_t state = 0;
  const uint32_t rc = m.ReadLoadState(m.Meter, &state);
  if (KEL_FAILED(rc)) return fail(rc, "reading the load state");
  report.addText("state", "Load", state == 1 ? "on" : state == 2 ? "off" : "unknown");
  return {};
}

CommandOutcome profile(const Kel_MeterInterface& m, const CommandInput& input, Report& report) {
  report.title = "Load profile from " + formatMeterTime(input.fromSeconds).substr(0, 16) + " to " +
                 formatMeterTime(input.toSeconds).substr(0, 16);
  // The number of whole periods in the range plus two. A range of ten periods gives 12 slots. If
  // to lies before from, the unsigned difference wraps to a huge value, and the cap below gives
  // 4096.
  const uint64_t wanted = static_cast<uint64_t>(input.toSeconds - input.fromSeconds) / kProfilePeriod + 2;
  const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxProfileRecords));
  std::vector<Kel_EnergyShared_ProfileRecord> records(capacity);
  Kel_EnergyShared_ReadProfileParams request{};
  request.StartTime.Seconds = input.fromSeconds;
  request.EndTime.Seconds = input.toSeconds;
  uint32_t count = 0, truncated = 0;
  const uint32_t rc = m.ReadEnergyLoad(m.Meter, &request, records.data(), capacity, &count, &truncated);
  if (KEL_FAILED(rc)) return fail(rc, "reading the profile records");
  // count may exceed the capacity, so only the records that fit are kept.
  records.resize(std::min(count, capacity));

  report.addInteger("periodSeconds", "Period", kProfilePeriod, "s");
  report.addInteger("recordCount", "Records", static_cast<int64_t>(records.size()));
  report.addBoolean("truncated", "Truncated", truncated != 0);
  // The value types of all records are collected and sorted, giving one column each; a record
  // without a type shows "-" in tables and null in JSON.
  std::vector<uint32_t> types;
  for (const auto& r : records) {
    for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
      if (std::find(types.begin(), types.end(), r.Values[i].ValueType) == types.end()) types.push_back(r.Values[i].ValueType);
    }
  }
  std::sort(types.begin(), types.end());
  ReportTable table;
  table.key = "records";
  table.title = "Records (time = end of the half-hour)";
  table.addColumn("time", "Time");
  for (uint32_t t : types) {
    const ValueDescription d = describeValueType(t);
    table.addColumn("type" + std::to_string(t), shortName(t) + (d.unit.empty() ? "" : " " + d.unit), true);
  }
  for (const auto& r : records) {
    std::vector<ReportCell> cells{textCell(formatMeterTime(r.DateTime.Seconds))};
    // This extra JSON for the row starts with a comma, as addRow expects. It lists every value
    // with its name, unit and quality, apart from the columns.
    std::string values = ",\"values\":[";
    for (uint32_t t : types) {
      ReportCell cell{"-", "null"};
      for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
        // If a type occurs twice in one record, the last occurrence fills the cell.
        if (r.Values[i].ValueType == t) cell = realCell(r.Values[i].Value, -1);
      }
      cells.push_back(cell);
    }
    for (uint8_t i = 0; i < r.ValuesCount && i < KEL_ENERGY_SHARED_MAX_PROFILE_VALUES; ++i) {
      const auto& v = r.Values[i];
      const ValueDescription d = describeValueType(v.ValueType);
      values += std::string(i ? "," : "") + "{\"type\":" + std::to_string(v.ValueType) + ",\"name\":" + jsonString(d.name) +
                ",\"value\":" + jsonNumber(v.Value) + ",\"unit\":" + jsonString(d.unit) +
                ",\"quality\":" + std::to_string(v.Quality) + "}";
    }
    table.addRow(std::move(cells), values + "]");
  }
  report.tables.push_back(std::move(table));
  return {};
}

CommandOutcome events(const Kel_MeterInterface& m, const Options& options, const CommandInput& input, Report& report) {
  report.title = "Events";
  Kel_EnergyShared_ReadEventsParams request{};
  request.StartTime.Seconds = input.fromSeconds;
  request.EndTime.Seconds = input.toSeconds;
  request.JournalType = options.journalType;
  std::vector<Kel_EnergyShared_Event> list(kMaxEvents);
  uint32_t count = 0, truncated = 0;
  const uint32_t rc = m.ReadEvents(m.Meter, &request, list.data(), kMaxEvents, &count, &truncated);
  if (KEL_FAILED(rc)) return fail(rc, "reading the event journals");
  // count may exceed the buffer, so only the events that fit are kept.
  list.resize(std::min(count, kMaxEvents));
  // --last keeps the newest entries by erasing from the front of the oldest-first list: 50 events
  // with --last 10 keep entries 40 to 49.
  if (options.last != 0 && list.size() > options.last) list.erase(list.begin(), list.end() - options.last);

  // From and To are shown only when they were given, although the request always carries input's
  // bounds.
  if (!options.from.empty()) report.addText("from", "From", formatMeterTime(input.fromSeconds));
  if (!options.to.empty()) report.addText("to", "To", formatMeterTime(input.toSeconds));
  if (options.journalType != 0) report.addInteger("journalType", "Journal", options.journalType);
  report.addInteger("eventCount", "Events", static_cast<int64_t>(list.size()));
  report.addBoolean("truncated", "Truncated", truncated != 0);
  ReportTable table;
  table.key = "events";
  table.title = "Events, oldest first";
  table.addColumn("time", "Time");
  table.addColumn("journalType", "Journal", true);
  table.addColumn("eventType", "Event", true);
  for (const auto& e : list) {
    table.addRow({textCell(formatMeterTime(e.Time.Seconds)), integerCell(e.JournalType), integerCell(e.EventType)});
  }
  report.tables.push_back(std::move(table));
  return {};
}

CommandOutcome tariff(const Kel_MeterInterface& m, Report& report) {
  report.title = "Tariff schedule";
  // make_unique value-initializes, so the schedule starts zeroed.
  auto schedule = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  const uint32_t rc = m.ReadTariffSchedule(m.Meter, schedule.get());
  if (KEL_FAILED(rc)) return fail(rc, "reading the tariff schedule");
  addScheduleTables(*schedule, report);
  return {};
}

CommandOutcome tariffWrite(const Kel_MeterInterface& m, const CommandInput& input, Report& report) {
  report.title = "Tariff schedule written (read back from the meter)";
  // The report shows the schedule read back from the meter, not input.schedule.
  uint32_t rc = m.WriteTariffSchedule(m.Meter, &input.schedule, nullptr);
  if (KEL_FAILED(rc)) return fail(rc, "writing the tariff schedule");
  auto schedule = std::make_unique<Kel_EnergyShared_ScheduleParams>();
  rc = m.ReadTariffSchedule(m.Meter, schedule.get());
  if (KEL_FAILED(rc)) return fail(rc, "reading the tariff schedule back");
  addScheduleTables(*schedule, report);
  return {};
}

CommandOutcome display(const Kel_MeterInterface& m, Report& report) {
  report.title = "Display";
  Kel_EnergyShared_LcdValueList list{};
  uint32_t rc = m.ReadLcdActiveValues(m.Meter, &list);
  // The items and the delay must both be read before anything is added; the delay comes from
  // settings.Value.
  if (KEL_FAILED(rc)) return fail(rc, "reading the display items");
  Kel_EnergyShared_SettingsValues settings{};
  rc = m.ReadSettings(m.Meter, &settings);
  if (KEL_FAILED(rc)) return fail(rc, "reading the display delay");
  report.addInteger("displayDelay", "Display delay", static_cast<int64_t>(settings.Value), "s");
  ReportTable table;
  table.key = "items";
  table.title = "Items shown";
  table.addColumn("type", "Type", true);
  table.addColumn("tariff", "Tariff");
  table.addColumn("name", "Shows");
  for (uint8_t i = 0; i < list.ValuesCount && i < KEL_ENERGY_SHARED_MAX_LCD_VALUES; ++i) {
    const Kel_EnergyShared_LcdValue& item = list.Values[i];
    const ValueDescription d = describe(item.ValueType);
    // For tarificated items, tariff 0 shows as "total" and tariff n as "Tn", for example "T2" with
    // JSON 2. Other items have empty text and null.
    table.addRow({integerCell(item.ValueType),
                  d.tarificated ? ReportCell{item.TariffRate == 0 ? "total" : "T" + std::to_string(item.TariffRate),
                                             std::to_string(item.TariffRate)}
                                : ReportCell{"", "null"},
                  textCell(d.name)});
  }
  report.tables.push_back(std::move(table));
  return {};
}

}  // namespace

CommandOutcome runSinglePhaseCommand(SinglePhaseLink& link, const Options& options, const CommandInput& input,
                                     Report& report) {
  // Set before dispatch, so an error outcome also carries the command name. The meter's functions
  // are called directly, so open must have succeeded first.
  report.command = options.command;
  const Kel_MeterInterface& m = link.meter();
  if (options.command == "identity") return identity(m, report);
  if (options.command == "time") return readTime(m, report);
  if (options.command == "set-time") return setTime(m, options, report);
  if (options.command == "energy") return energy(m, options, report);
  if (options.command == "instant") return instant(m, report);
  if (options.command == "load") return load(m, options, report);
  if (options.command == "profile") return profile(m, input, report);
  if (options.command == "events") return events(m, options, input, report);
  if (options.command == "tariff") return tariff(m, report);
  if (options.command == "tariff-write") return tariffWrite(m, input, report);
  if (options.command == "display") return display(m, report);
  return fail(KEL_E_INVALID_ARG, "choosing the command");
}

}  // namespace kel::tools
