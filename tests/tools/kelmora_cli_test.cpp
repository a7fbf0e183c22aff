// The kelmora program as a user runs it: the command line, the readings of the built-in simulated
// meter (--simulate), and the output formats (tables, CSV, JSON and JSON lines).
#include <kelmora/result.h>
#include <kelmora/version.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace kel::test_tools;
namespace sim3 = kel::sim::three_phase;

// The JSON-lines answer of a command that reads rows: header, rows, end.
struct RowsAnswer {
  // Filled by rowsOf: header is the first JSON line of the output, end is the last one, and rows
  // holds every line in between.
  JsonValue header;
  std::vector<JsonValue> rows;
  JsonValue end;
};

// Parses each output line as JSON and checks the shape: the first line has kind "header", the last
// has kind "end", and every line between has kind "row". If there are fewer than two lines, it
// records a failure and returns an answer with empty rows and a default header and end. For
// example, five lines give three rows, and end's "rows" field must then be 3.
RowsAnswer rowsOf(const RunResult& r) {
  RowsAnswer answer;
  const std::vector<JsonValue> all = parsedLines(r.out);
  EXPECT_GE(all.size(), 2u) << r.out;
  if (all.size() < 2) return answer;
  answer.header = all.front();
  answer.end = all.back();
  EXPECT_EQ(answer.header["kind"].text, "header");
  EXPECT_EQ(answer.end["kind"].text, "end");
  // Starts at 1 and stops before the last index, so the header and end lines are not counted as
  // rows.
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    EXPECT_EQ(all[i]["kind"].text, "row") << i;
    answer.rows.push_back(all[i]);
  }
  // The end line reports how many rows were sent. This check catches rows that were dropped or
  // duplicated between the tool and the parser.
  EXPECT_EQ(answer.end["rows"].number, static_cast<double>(answer.rows.size()));
  return answer;
}

// The row of a value type (and tariff, for energies).
const JsonValue* findValue(const std::vector<JsonValue>& rows, uint32_t type, int tariff = -1) {
  // Returns the first row whose numeric "type" equals the given type. A negative tariff (the
  // default) skips the tariff check, and the result is nullptr when no row matches. The pointer
  // points into rows, so it is only valid while that vector lives.
  for (const auto& row : rows) {
    // JSON numbers come back as doubles, so the value is cast before it is compared with the
    // integer type code.
    if (static_cast<uint32_t>(row["type"].number) != type) continue;
    if (tariff >= 0 && static_cast<int>(row["tariff"].number) != tariff) continue;
    return &row;
  }
  return nullptr;
}

// Each test runs the kelmora program as a separate process and checks its exit code, stdout and
// stderr. The expected values come from sim3::defaultState(), so the tests rely on --simulate
// starting from that same state in every run.
class KelmoraCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checks that the file can be executed, not just that it exists. FAIL here ends SetUp, so a
    // test body never runs against a program that is missing.
    if (access(toolPath().c_str(), X_OK) != 0) {
      FAIL() << "the kelmora program is not built at " << toolPath() << " (build target kelmora_cli)";
    }
  }
  // Read-only reference values: serial, dates, firmware, energy registers, instant values and
  // clock season that the simulated meter is expected to report.
  const sim3::MeterState state_ = sim3::defaultState();
};

// ---- Command line -------------------------------------------------------------------------------

TEST_F(KelmoraCli, UsageErrorsExitWithTwoBeforeTouchingAnyLine) {
  // One bad command line together with a fragment that stderr must contain. Matching a fragment
  // lets the rest of the wording change without breaking the test.
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // part of the message on stderr
  };
  const Case cases[] = {
      {{}, "no command"},
      {{"--simulate"}, "no command"},
      {{"identity"}, "no connection"},
      {{"--simulate", "frobnicate"}, "unknown command"},
      {{"--simulate", "--protocol", "steam", "identity"}, "unknown meter family"},
      {{"--simulate", "--colour", "identity"}, "unknown option --colour"},
      {{"--simulate", "--port", "/dev/null", "identity"}, "only one"},
      {{"--tcp", "10.0.0.5:1", "--udp", "10.0.0.5:2", "identity"}, "only one"},
      {{"--simulate", "--address", "256", "identity"}, "--address"},
      {{"--simulate", "--address"}, "needs a value"},
      {{"--simulate", "--level", "3", "identity"}, "--level needs 1"},
      {{"--simulate", "--baud", "1234", "identity"}, "not a line speed"},
      {{"--simulate", "--parity", "mark", "identity"}, "--parity"},
      {{"--tcp", "10.0.0.5:5000", "--parity", "even", "identity"}, "belongs to serial lines"},
      {{"--tcp", "10.0.0.5", "identity"}, "HOST:PORT"},
      {{"--tcp", "10.0.0.5:70000", "identity"}, "HOST:PORT"},
      {{"--udp", "::1:5000", "identity"}, "IPv6 address in brackets"},
      {{"--simulate", "energy", "--tariff", "5"}, "--tariff"},
      {{"--simulate", "energy", "--array", "3"}, "--month"},
      {{"--simulate", "time", "--tariff", "1"}, "belongs to the energy command"},
      {{"--simulate", "--csv", "identity"}, "commands that read rows"},
      {{"--simulate", "--json", "--csv", "instant"}, "only one of --json and --csv"},
      {{"--simulate", "load", "maybe"}, "load takes"},
      {{"--simulate", "load", "off"}, "add --yes"},
      {{"--simulate", "identity", "extra"}, "takes no argument"},
      {{"--simulate", "set-time", "2026-02-30 10:00:00"}, "is not a time"},
      {{"--simulate", "--password-file", "/nonexistent/pass", "time"}, "cannot read the password file"},
      {{"--simulate", "profile", "--from", "2026-01-01 00:00"}, "needs --from and --to"},
      {{"--simulate", "profile", "--from", "2026-01-01", "--to", "2026-01-02 00:00"}, "is not a time"},
      {{"--simulate", "profile", "--from", "2026-01-02 00:00", "--to", "2026-01-01 00:00"}, "before --from"},
      {{"--simulate", "tariff", "--from", "2026-01-01 00:00"}, "belongs to the profile and events"},
      {{"--simulate", "tariff", "--export", "/nonexistent/dir/schedule.txt"}, "cannot write /nonexistent/dir"},
      {{"--simulate", "events", "--journal-type", "13"}, "--journal-type"},
      {{"--simulate", "tariff-write"}, "takes one argument"},
      {{"--simulate", "tariff-write", "/nonexistent/tariff.txt"}, "cannot read /nonexistent/tariff.txt"},
      {{"--simulate", "firmware-update", "a", "b"}, "takes one argument"},
  };
  // Every case must exit with 2, print its message on stderr and write nothing to stdout. An empty
  // stdout shows the error was found before any reading was printed.
  for (const auto& c : cases) {
    const RunResult r = runTool(c.args);
    std::string shown;
    // Joins the arguments with spaces only for the failure messages, so a failing case can be
    // identified in the log.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 2) << shown << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << shown << "\nstderr: " << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
}

// The password arrives through the KELMORA_PASSWORD environment variable. Five digits, seven
// digits, and six characters including a letter must each be refused with exit 2. The check on
// stderr makes sure the rejected value itself is never printed back.
TEST_F(KelmoraCli, MalformedPasswordIsRefusedWithoutShowingIt) {
  for (const char* secret : {"12345", "1234567", "12a456"}) {
    const RunResult r = runTool({"--simulate", "time"}, {std::string("KELMORA_PASSWORD=") + secret});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("six digits"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "the password was echoed: " << r.err;
  }
}

// Runs --help and checks the listed commands and options. Each command's own "--help" must also
// exit 0.
TEST_F(KelmoraCli, HelpDocumentsEveryCommandAndVersionIsTheLibrarys) {
  const RunResult r = runTool({"--help"});
  ASSERT_EQ(r.exitCode, 0);
  for (const char* command : {"identity", "time", "set-time", "energy", "instant", "load", "profile", "events",
                              "tariff", "tariff-write", "display", "firmware-update"}) {
    // Two leading spaces and a trailing space match an indented entry in the help's command list,
    // not a word that only appears in running text.
    EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    const RunResult sub = runTool({command, "--help"});
    EXPECT_EQ(sub.exitCode, 0) << command;
    // rfind with position 0 returns 0 only when the text begins with the pattern, so this is a
    // starts-with check on the usage line.
    EXPECT_EQ(sub.out.rfind(std::string("Usage: kelmora [OPTIONS] ") + command, 0), 0u) << sub.out;
  }
  for (const char* option : {"--port", "--tcp", "--udp", "--simulate", "--baud", "--parity", "--protocol", "--level",
                             "--json", "--csv", "--trace", "--yes", "--version", "--address", "--password-file"}) {
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(r.out.find("three-phase"), std::string::npos);

  // The manual page documents every option the help lists (in roff, "-" is written "\-").
  std::string manual = readFile(std::string(KEL_SOURCE_DIR) + "/doc/man/kelmora.1");
  // Removes the backslash of each "\-" so roff options become plain text. The search resumes at
  // the same index because the erase shifts the next character into it. For example, "\-\-port"
  // becomes "-\-port" and then "--port".
  for (size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) manual.erase(at, 1);
  ASSERT_FALSE(manual.empty());
  // Matches two dashes, a lowercase letter, then one or more letters or dashes. Every such token
  // in the help text must appear somewhere in the manual page.
  const std::regex option(R"((--[a-z][a-z-]+))");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), option); it != std::sregex_iterator(); ++it) {
    EXPECT_NE(manual.find(it->str()), std::string::npos) << it->str() << " is missing from kelmora.1";
  }

  const RunResult version = runTool({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The program version and the library version are both expected to equal the compiled
  // KELMORA_VERSION_STRING, followed by a single newline.
  EXPECT_EQ(version.out, std::string("kelmora ") + KELMORA_VERSION_STRING + " (library " + KELMORA_VERSION_STRING + ")\n");
}

// ---- Readings from the built-in simulator --------------------------------------------------------

TEST_F(KelmoraCli, IdentityAsTableAndJson) {
  // The serial is the four serial bytes, each printed as a two-digit decimal. For example, {12,
  // 34, 5, 6} gives "12340506".
  char serial[16];
  std::snprintf(serial, sizeof serial, "%02u%02u%02u%02u", state_.serial[0], state_.serial[1], state_.serial[2],
                state_.serial[3]);
  char made[16];
  // The stored year is an offset from 2000, so year 26, month 3, day 7 is expected as
  // "2026-03-07".
  std::snprintf(made, sizeof made, "%04u-%02u-%02u", 2000u + state_.manufactureYear, state_.manufactureMonth,
                state_.manufactureDay);
  const std::string firmware = std::to_string(state_.firmware[0]) + "." + std::to_string(state_.firmware[1]) + "." +
                               std::to_string(state_.firmware[2]);

  const RunResult table = runTool({"--simulate", "identity"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("Serial number"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(serial), std::string::npos) << table.out;
  EXPECT_NE(table.out.find(firmware), std::string::npos) << table.out;

  const RunResult json = runTool({"--simulate", "--json", "identity"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const JsonValue doc = parsed(json.out);
  EXPECT_EQ(doc["command"].text, "identity");
  EXPECT_TRUE(doc["ok"].boolean);
  EXPECT_EQ(doc["serialNumber"].text, serial);
  EXPECT_EQ(doc["manufactured"].text, made);
  EXPECT_EQ(doc["firmwareVersion"].text, firmware);
  // The two variant options are expected to equal bytes 18 and 19 of the simulated identification
  // block.
  EXPECT_EQ(doc["variantOption1"].number, state_.identification[18]);
  EXPECT_EQ(doc["variantOption2"].number, state_.identification[19]);
}

TEST_F(KelmoraCli, EnergyRowsMatchTheMeterRegistersInEveryFormat) {
  const RunResult r = runTool({"--simulate", "--json", "energy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RowsAnswer answer = rowsOf(r);
  EXPECT_TRUE(answer.end["ok"].boolean);
  // The value-type codes for the four energy columns k. Columns 0 and 1 are reported in Wh and
  // columns 2 and 3 in varh.
  const uint32_t kTypes[4] = {1, 2, 25, 26};
  size_t expectedCount = 0;
  for (int tariff = 0; tariff <= 4; ++tariff) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t raw = state_.energy[0][0][tariff][k];
      const JsonValue* v = findValue(answer.rows, kTypes[k], tariff);
      // A register holding 0xFFFFFFFF must produce no row at all. Every other register must
      // produce a row whose value equals the raw count, so 1234 is expected as 1234.0.
      if (raw == 0xFFFFFFFFu) {
        EXPECT_EQ(v, nullptr) << "a missing register produced a value";
        continue;
      }
      ++expectedCount;
      ASSERT_NE(v, nullptr) << "type " << kTypes[k] << " tariff " << tariff;
      EXPECT_DOUBLE_EQ((*v)["value"].number, static_cast<double>(raw));
      EXPECT_EQ((*v)["unit"].text, k < 2 ? "Wh" : "varh");
    }
  }
  // The total row count must equal the number of present registers across tariffs 0 to 4. This
  // rules out extra rows that no register explains.
  EXPECT_EQ(answer.rows.size(), expectedCount);

  // One tariff as a table: four rows of T2 with two decimals for watt-hours; no total group.
  const RunResult table = runTool({"--simulate", "energy", "--tariff", "2"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  size_t t2Rows = 0;
  // Counts each occurrence of " T2 ", resuming one character past the last hit so the same match
  // is not counted twice.
  for (size_t at = table.out.find(" T2 "); at != std::string::npos; at = table.out.find(" T2 ", at + 1)) ++t2Rows;
  EXPECT_EQ(t2Rows, 4u) << table.out;
  EXPECT_EQ(table.out.find(" total "), std::string::npos) << table.out;
  // The table prints watt-hours with two decimals. For example, a raw count of 500 must appear as
  // " 500.00 Wh".
  EXPECT_NE(table.out.find(" " + std::to_string(state_.energy[0][0][2][0]) + ".00 Wh"), std::string::npos) << table.out;

  // CSV of the quadrants: the header, then one line per register, numbers for the tariff.
  const RunResult csv = runTool({"--simulate", "--csv", "energy", "--quadrants", "--tariff", "0"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::string> rows = lines(csv.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "Type,Quantity,Tariff,Value,Unit");
  for (int k = 0; k < 4; ++k) {
    const uint32_t raw = state_.quadrantEnergy[0][0][0][k];
    if (raw == 0xFFFFFFFFu) continue;
    // Quadrant registers use types 27 to 30. For k=0 and raw 500, the expected line is
    // 27,"reactive energy, total, quadrant 1",0,500.00,varh; the quantity is quoted because it
    // contains a comma.
    const std::string expected = std::to_string(27 + k) + ",\"reactive energy, total, quadrant " +
                                 std::to_string(k + 1) + "\",0," + std::to_string(raw) + ".00,varh";
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected << "\n" << csv.out;
  }
}

// Checks that the instant readings are scaled to physical units and that the sign of active power
// chooses between the import and export rows.
TEST_F(KelmoraCli, InstantValuesAreScaledAndSigned) {
  const RunResult r = runTool({"--simulate", "--json", "instant"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const RowsAnswer answer = rowsOf(r);
  const auto& in = state_.instant;
  for (int i = 0; i < 3; ++i) {
    // Phases whose reading equals sim3::kMissing are skipped. For the others, voltage i is type
    // 167+i and is scaled by 1/100, so 23012 becomes 230.12 V.
    if (in.voltage[i] != sim3::kMissing) {
      const JsonValue* u = findValue(answer.rows, 167 + i);
      ASSERT_NE(u, nullptr);
      EXPECT_NEAR((*u)["value"].number, in.voltage[i] / 100.0, 1e-9);
      EXPECT_EQ((*u)["unit"].text, "V");
    }
    if (in.current[i] != sim3::kMissing) {
      const JsonValue* c = findValue(answer.rows, 163 + i);
      ASSERT_NE(c, nullptr);
      // Current i is type 163+i and is scaled by 1/1000, so 5250 becomes 5.25.
      EXPECT_NEAR((*c)["value"].number, in.current[i] / 1000.0, 1e-9);
    }
  }
  if (in.activePower[0] != sim3::kMissing) {
    const JsonValue* imp = findValue(answer.rows, 79);
    const JsonValue* exp = findValue(answer.rows, 80);
    ASSERT_NE(imp, nullptr);
    ASSERT_NE(exp, nullptr);
    // A negative total active power is reported as its magnitude in the export row (type 80), with
    // the import row (type 79) at zero. For example, -1500 gives export 15.00 and import 0, and a
    // positive value is mirrored the other way.
    EXPECT_NEAR((*(in.activePower[0] < 0 ? exp : imp))["value"].number, std::fabs(in.activePower[0] / 100.0), 1e-9);
    EXPECT_EQ((*(in.activePower[0] < 0 ? imp : exp))["value"].number, 0.0);
  }
  // Instant values carry no tariff.
  for (const auto& row : answer.rows) EXPECT_FALSE(row.has("tariff"));
}

TEST_F(KelmoraCli, ClockReadSetAndJumpsOverADayNeedConfirmation) {
  // The built-in simulator keeps this computer's time.
  const RunResult r = runTool({"--simulate", "--json", "time"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = parsed(r.out);
  // The 60-second bound allows for the time between reading the clock and comparing it. The time
  // must be shown as UTC, with a +00:00 offset.
  EXPECT_LE(std::fabs(doc["differenceSeconds"].number), 60.0) << r.out;
  EXPECT_EQ(doc["season"].text, state_.clock.winterTime ? "winter" : "summer");
  EXPECT_TRUE(std::regex_match(doc["time"].text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"))) << r.out;

  // Years away: refused without --yes (nothing is written), set with it.
  const RunResult refused = runTool({"--simulate", "set-time", "2030-05-06 07:08:09"});
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  EXPECT_NE(refused.err.find("add --yes"), std::string::npos) << refused.err;
  const RunResult set = runTool({"--simulate", "--yes", "--json", "set-time", "2030-05-06 07:08:09"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  const JsonValue setDoc = parsed(set.out);
  EXPECT_EQ(setDoc["newTime"].text, "2030-05-06T07:08:09+00:00");
  EXPECT_GT(setDoc["changeSeconds"].number, 86400.0 * 365);

  // set-time with no time argument and without --yes must exit 0 and print a "New time" line.
  const RunResult now = runTool({"--simulate", "set-time"});
  EXPECT_EQ(now.exitCode, 0) << now.err;
  EXPECT_NE(now.out.find("New time"), std::string::npos);
}

TEST_F(KelmoraCli, LoadSwitchIsConfirmedAndReadBack) {
  // Switching the load off is confirmed with --yes. The JSON reply carries both the requested
  // state and the resulting state.
  const RunResult off = runTool({"--simulate", "--yes", "--json", "load", "off"});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  const JsonValue offDoc = parsed(off.out);
  EXPECT_EQ(offDoc["requested"].text, "off");
  EXPECT_EQ(offDoc["state"].text, "off");

  // A plain read with no argument must not report a "requested" field, only the state.
  const RunResult read = runTool({"--simulate", "--json", "load"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_FALSE(parsed(read.out).has("requested"));
}

TEST_F(KelmoraCli, RowCommandsKeepTheirHeaderWithZeroRows) {
  // A day after the simulated meter's newest record: no records.
  const std::vector<std::string> period = {"--from", "2099-01-01 00:00", "--to", "2099-01-01 12:00"};
  std::vector<std::string> args = {"--simulate", "--csv", "profile"};
  args.insert(args.end(), period.begin(), period.end());
  const RunResult csv = runTool(args);
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // With no records in the period, the CSV output is exactly the header line, including its
  // newline.
  EXPECT_EQ(csv.out, "Time,A+ Wh,A- Wh,R+ varh,R- varh\n");

  // Index 1 holds the format flag, so replacing it reuses the same command and period for JSON
  // output.
  args[1] = "--json";
  const RunResult json = runTool(args);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const RowsAnswer answer = rowsOf(json);
  EXPECT_TRUE(answer.rows.empty());
  EXPECT_TRUE(answer.end["ok"].boolean);
  // The header still describes the profile when there are no rows: a 1800-second (30-minute)
  // period and the five column names, in order.
  EXPECT_EQ(answer.header["periodSeconds"].number, 1800.0);
  std::vector<std::string> columns;
  for (const auto& c : answer.header["columns"].items) columns.push_back(c.text);
  EXPECT_EQ(columns, (std::vector<std::string>{"time", "activeImport", "activeExport", "reactiveImport",
                                               "reactiveExport"}));

  // Removing the format flag gives the table output, which shows "(none)" in place of rows.
  args.erase(args.begin() + 1);
  const RunResult table = runTool(args);
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("(none)"), std::string::npos) << table.out;

  // No three-phase journal maps onto journal type 12.
  const RunResult events = runTool({"--simulate", "--csv", "events", "--journal-type", "12"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  // An events query that matches no journal still prints the CSV header line and nothing else.
  EXPECT_EQ(events.out, "Time,Journal,Event,Data\n");
}

TEST_F(KelmoraCli, DisplayOfTheBuiltInMeter) {
  // The display table must name both the main list A and the auxiliary list of the simulated
  // meter.
  const RunResult table = runTool({"--simulate", "display"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("Main list A"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Auxiliary list"), std::string::npos) << table.out;
}

}  // namespace
