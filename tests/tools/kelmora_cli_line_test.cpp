// The kelmora program on real lines: the library's serial code on a pseudo-terminal, TCP and UDP to the
// kelmora-sim program, the error messages of lines and sessions that fail, the frame trace, and what
// Ctrl-C and a simulator that dies do to a run.
#include <kelmora/kelmora.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "foundation/clock.h"
#include "in_process_line.h"

namespace {

using namespace kel::test_tools;
namespace sim3 = kel::sim::three_phase;

// Seconds are set to zero; any other MeterClock fields keep their defaults.
sim3::MeterClock clockAt(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  sim3::MeterClock c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = 0;
  return c;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each match, so matches may overlap: "aa" occurs twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The meter's own count of one profile record (record n from the profile start), in Wh: counts are
// impulses, 2 x 5000 per kWh at the simulator's meter constant.
double profileActiveImportWh(const sim3::MeterState& state, uint32_t n) {
  // Profile memory is a ring of 16-byte records, and record n wraps modulo the number of slots.
  const uint32_t slots = sim3::profileMemorySize(state) / 16;
  const uint8_t* rec = state.loadProfile.memory + (n % slots) * 16;
  // Bytes 7 and 8 form a little-endian impulse count. At 10 impulses per Wh, a count of 1234 gives
  // 123.4 Wh.
  return static_cast<double>(rec[7] | (rec[8] << 8)) / 10.0;
}

// ---- Lines ---------------------------------------------------------------------------------------

TEST(KelmoraLine, SerialPortTakesTheLineSettingsAndReadsTheMeter) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  const RunResult r = line.run({"--baud", "19200", "--parity", "even", "--json", "energy", "--tariff", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The tool left the line as it set it: 19200 baud, even parity (where the pseudo-terminal keeps
  // parity bits at all: some systems drop them).
  termios attributes{};
  ASSERT_EQ(tcgetattr(line.slaveFd(), &attributes), 0);
  EXPECT_EQ(cfgetospeed(&attributes), B19200);
  // If PARENB is clear, the test checks whether this pseudo-terminal can hold parity at all. The
  // test fails only when the terminal keeps parity and the tool did not set it.
  if ((attributes.c_cflag & PARENB) == 0) {
    termios probe = attributes;
    probe.c_cflag |= PARENB;
    // Clearing PARODD makes the probe ask for even parity, the setting the tool was given.
    probe.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    const bool keepsParity = tcsetattr(line.slaveFd(), TCSANOW, &probe) == 0 &&
                             tcgetattr(line.slaveFd(), &probe) == 0 && (probe.c_cflag & PARENB) != 0;
    EXPECT_FALSE(keepsParity) << "the pseudo-terminal keeps parity, but the tool did not set it";
  }
  EXPECT_EQ(attributes.c_cflag & PARODD, 0u);

  const std::vector<JsonValue> all = parsedLines(r.out);
  ASSERT_GE(all.size(), 3u) << r.out;
  bool found = false;
  for (const auto& row : all) {
    // Only data rows of type 1 and tariff 1 are compared with the simulator's default energy
    // register.
    if (row["kind"].text == "row" && row["type"].number == 1 && row["tariff"].number == 1) {
      found = true;
      EXPECT_DOUBLE_EQ(row["value"].number, static_cast<double>(sim3::defaultState().energy[0][0][1][0]));
    }
  }
  EXPECT_TRUE(found) << r.out;
  // The session was opened at level 2 with the meter's level-2 password, the energy request for tariff 1.
  const auto& requests = line.meter().requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()[1], 0x01);
  EXPECT_EQ(requests.front()[2], 2);
  bool sawEnergy = false;
  // size() >= 4 guards the read of byte 3, which carries the tariff number in an energy request.
  for (const auto& frame : requests) sawEnergy = sawEnergy || (frame.size() >= 4 && frame[1] == 0x05 && frame[3] == 0x01);
  EXPECT_TRUE(sawEnergy);
}

TEST(KelmoraLine, TcpByHostNameAndUdpReachTheSimulatorProgram) {
  SimulatorProcess tcp;
  // Port 0 lets the simulator choose a free port, and endpoint() reports it. The TCP run reaches
  // it by host name and the UDP run by numeric address.
  ASSERT_TRUE(tcp.start({"three-phase", "--tcp", "0"}));
  const RunResult byName = runTool({"--tcp", "localhost:" + tcp.endpoint(), "--address", "5", "--json", "identity"},
                                   {"KELMORA_PASSWORD=222222"});
  ASSERT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(parsed(byName.out)["serialNumber"].text, "12345678");

  SimulatorProcess udp;
  ASSERT_TRUE(udp.start({"three-phase", "--udp", "0"}));
  const RunResult datagrams = runTool({"--udp", "127.0.0.1:" + udp.endpoint(), "--address", "5", "--json", "identity"},
                                      {"KELMORA_PASSWORD=222222"});
  ASSERT_EQ(datagrams.exitCode, 0) << datagrams.err;
  EXPECT_EQ(parsed(datagrams.out)["firmwareVersion"].text, "9.2.3");
}

// Each case runs the tool in a new process. It must exit with 1, print the cause and "result" with
// the hex code on standard error, print nothing on standard output, and never show 999999. The
// simulators are locals of this test, so they stay alive until the loop ends.
TEST(KelmoraLine, FailuresNameTheCauseAndTheNextStep) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool asNobody;
    std::string expected;  // on stderr
    uint32_t code;
  };
  std::vector<Case> cases;

  cases.push_back({"missing device", {"--port", "/nonexistent/ttyUSB9", "identity"}, {}, false,
                   "cannot open /nonexistent/ttyUSB9: No such file or directory (is the converter plugged in?",
                   KEL_E_SYSTEM});

  // A device the user may not open: a pseudo-terminal nobody but its owner may use, run as another user
  // when the test runs as root (root opens everything).
  PtyMeter locked;
  ASSERT_TRUE(locked.ok());
  // Mode 0 shuts out everyone but root, so this case runs as nobody to get "Permission denied"
  // even when the tests run as root.
  ASSERT_EQ(chmod(locked.path().c_str(), 0), 0);
  cases.push_back({"permission", {"--port", locked.path(), "identity"}, {}, true,
                   "cannot open " + locked.path() + ": Permission denied (is the user in the dialout group?",
                   KEL_E_SYSTEM});

  // The .invalid top-level domain is reserved and never resolves.
  cases.push_back({"unresolvable", {"--tcp", "meter.invalid:5000", "identity"}, {}, false,
                   "cannot resolve meter.invalid: ", KEL_E_CONNECTION});

  // A simulator is started only to obtain a port and is then terminated, so a connection to that
  // port is refused.
  SimulatorProcess closed;
  ASSERT_TRUE(closed.start({"three-phase", "--tcp", "0"}));
  const std::string closedPort = closed.endpoint();
  closed.process().signal(SIGTERM);
  closed.process().finish();
  cases.push_back({"refused", {"--tcp", "127.0.0.1:" + closedPort, "identity"}, {}, false,
                   "cannot connect to 127.0.0.1:" + closedPort + ": Connection refused (is the converter on",
                   KEL_E_CONNECTION});

  PtyMeter meter;
  ASSERT_TRUE(meter.ok());
  cases.push_back({"wrong password", meter.args({"identity"}), {"KELMORA_PASSWORD=999999"}, false,
                   "access denied: wrong password for access level 2 (give the level-2 password", KEL_E_METER_REFUSED});
  PtyMeter silent;
  ASSERT_TRUE(silent.ok());
  silent.meter().faults().silence = -1;
  cases.push_back({"no answer", silent.args({"--timeout", "100", "identity"}), {"KELMORA_PASSWORD=222222"}, false,
                   "no answer from meter 5 on " + silent.path() + " after 3 tries (check the meter address",
                   KEL_E_SILENCE});
  // Level 1 reads, but the meter refuses its writes.
  cases.push_back({"write at level 1", meter.args({"--level", "1", "--yes", "load", "off"}),
                   {"KELMORA_PASSWORD=111111"}, false,
                   "access denied: switching the load off needs access level 2 (give --level 2", KEL_E_ACCESS_DENIED});

  for (const Case& c : cases) {
    SpawnOptions options;
    options.env = c.env;
    options.dropToNobody = c.asNobody;
    const RunResult r = runTool(c.args, options);
    EXPECT_EQ(r.exitCode, 1) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << "\nstderr: " << r.err;
    EXPECT_NE(r.err.find("result " + hex(c.code)), std::string::npos) << c.name << "\nstderr: " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.name;
    EXPECT_EQ(r.err.find("999999"), std::string::npos) << c.name << ": the password was shown";
  }
  // "no answer ... after 3 tries": three session requests at level 2, no fallback.
  size_t opens = 0;
  // Session-open frames have code 0x01 in byte 1. Exactly three means every try was at level 2.
  for (const auto& frame : silent.meter().requests()) opens += frame.size() > 1 && frame[1] == 0x01;
  EXPECT_EQ(opens, 3u);

  // JSON carries the same explanation.
  const RunResult json = runTool(meter.args({"--json", "identity"}), {"KELMORA_PASSWORD=999999"});
  const JsonValue doc = parsed(json.out);
  EXPECT_FALSE(doc["ok"].boolean);
  EXPECT_EQ(doc["error"]["message"].text, "access denied: wrong password for access level 2");
  EXPECT_EQ(doc["error"]["code"].text, hex(KEL_E_METER_REFUSED));
}

TEST(KelmoraLine, TraceShowsEveryFrameWithThePasswordMasked) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  const RunResult r = line.run({"--trace", "identity"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> sent, received;
  for (const std::string& l : lines(r.err)) {
    // The text after " TX " or " RX " is the frame in hex.
    if (l.find(" TX ") != std::string::npos) sent.push_back(l.substr(l.find(" TX ") + 4));
    if (l.find(" RX ") != std::string::npos) received.push_back(l.substr(l.find(" RX ") + 4));
  }
  const auto& requests = line.meter().requests();
  // One TX line per request the meter saw means every frame sent was traced.
  ASSERT_EQ(sent.size(), requests.size()) << r.err;
  // Each request as the meter saw it, in hexadecimal, with the session request's password masked.
  for (size_t i = 0; i < requests.size(); ++i) {
    std::string expected;
    for (size_t k = 0; k < requests[i].size(); ++k) {
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02X", requests[i][k]);
      // In a session-open frame, bytes 3 to 8 are the six password digits. Each is shown as "**",
      // for example "05 01 02 ** ** ** ** ** **".
      const bool password = requests[i][1] == 0x01 && k >= 3 && k < 9;
      expected += std::string(k ? " " : "") + (password ? "**" : cell);
    }
    EXPECT_EQ(sent[i], expected) << i;
  }
  EXPECT_EQ(sent.front().substr(0, 8), "05 01 02") << "the session request comes first";
  // The level-2 password 222222 as frame bytes would read "02 02 02 02 02 02".
  EXPECT_EQ(count(r.err, "02 02 02 02 02 02"), 0u) << "the level-2 password shows:\n" << r.err;
  EXPECT_FALSE(received.empty());
}

TEST(KelmoraLine, SimulatorProgramTakesKelmorasTimesListsItsOptionsAndRefusesConflicts) {
  // The simulator's clock in kelmora's own form; its profile then ends at that clock.
  SimulatorProcess meter;
  // --frozen-clock keeps the simulator's clock at 12:00:00, so the time read back is exact.
  ASSERT_TRUE(meter.start({"three-phase", "--tcp", "0", "--clock", "2026-03-10 12:00", "--frozen-clock"}));
  const std::vector<std::string> line = {"--tcp", "127.0.0.1:" + meter.endpoint(), "--address", "5"};
  std::vector<std::string> args = line;
  args.insert(args.end(), {"--json", "time"});
  const RunResult time = runTool(args, {"KELMORA_PASSWORD=222222"});
  ASSERT_EQ(time.exitCode, 0) << time.err;
  EXPECT_EQ(parsed(time.out)["time"].text, "2026-03-10T12:00:00+00:00");
  args = line;
  args.insert(args.end(), {"--csv", "profile", "--from", "2026-03-09 22:00", "--to", "2026-03-09 23:30"});
  const RunResult profile = runTool(args, {"KELMORA_PASSWORD=222222"});
  ASSERT_EQ(profile.exitCode, 0) << profile.err;
  // 22:00 to 23:30 covers four half-hour records (22:00, 22:30, 23:00, 23:30), plus the CSV
  // header, giving 5 lines.
  EXPECT_EQ(lines(profile.out).size(), 5u) << profile.out;

  // These runs are refused with exit 2: two transports at once, the date 30 February, and two more
  // transport pairs.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"three-phase", "--pty", "--tcp", "0"}, {"three-phase", "--clock", "2026-02-30 10:00"},
        {"single-phase", "--tcp", "0", "--udp", "0"}, {"dlms", "--udp", "0", "--pty"}}) {
    Process p;
    ASSERT_TRUE(p.start(simulatorPath(), refused));
    const RunResult r = p.finish(10000);
    EXPECT_EQ(r.exitCode, 2) << refused[0] << " " << refused[1] << "\n" << r.err;
  }

  // --help: every sub-command's options with their meaning.
  Process help;
  ASSERT_TRUE(help.start(simulatorPath(), {"--help"}));
  const RunResult h = help.finish(10000);
  EXPECT_EQ(h.exitCode, 0);
  for (const char* option : {"--clock TIME", "--password2 DIGITS", "--level2-silent", "--address N[:MS]", "--lose-answer N",
                             "--secrets-file FILE", "--wport N", "--nsorf-malformed KIND", "--until-stdin-closes"}) {
    EXPECT_NE(h.out.find(option), std::string::npos) << option;
  }
}

// ---- Rows from a meter on a line -----------------------------------------------------------------

TEST(KelmoraLine, ProfileOfOneDayInTimeOrderWithTheMetersCounts) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  sim3::rebuildProfile(state, state.loadProfile, clockAt(2026, 3, 8, 0, 0), 30, 120);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  const RunResult r = line.run({"--json", "profile", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:30"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> all = parsedLines(r.out);
  // The 50 lines are a header line, 48 half-hour records for the day and an end line.
  ASSERT_EQ(all.size(), 50u) << r.out;
  EXPECT_EQ(all.front()["periodSeconds"].number, 1800.0);
  EXPECT_TRUE(all.back()["ok"].boolean);
  EXPECT_FALSE(all.back()["truncated"].boolean);
  for (size_t i = 0; i < 48; ++i) {
    const JsonValue& row = all[i + 1];
    char expected[40];
    // Row i starts at hour i / 2 and minute (i % 2) * 30, so i = 3 gives 01:30.
    std::snprintf(expected, sizeof expected, "2026-03-09T%02u:%02u:00+00:00", static_cast<unsigned>(i / 2),
                  static_cast<unsigned>(i % 2) * 30u);
    EXPECT_EQ(row["time"].text, expected) << i;
    // Record 48 + i of the ring: the profile started two days earlier.
    EXPECT_DOUBLE_EQ(row["activeImport"].number, profileActiveImportWh(line.meter().state(), 48 + i)) << i;
    EXPECT_EQ(row["values"].items.at(0)["unit"].text, "Wh");
  }

  // The same records as CSV: a header and one line per record, times with the UTC offset.
  const RunResult csv = line.run({"profile", "--csv", "--from", "2026-03-09 00:00", "--to", "2026-03-09 01:00"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  const std::vector<std::string> rows = lines(csv.out);
  // 00:00 to 01:00 holds three records, 00:00, 00:30 and 01:00, plus the header. The third record
  // is ring record 50.
  ASSERT_EQ(rows.size(), 4u) << csv.out;
  EXPECT_EQ(rows[0], "Time,A+ Wh,A- Wh,R+ varh,R- varh");
  char third[48];
  std::snprintf(third, sizeof third, "2026-03-09T01:00:00+00:00,%.2f,", profileActiveImportWh(line.meter().state(), 50));
  EXPECT_EQ(rows[3].rfind(third, 0), 0u) << rows[3] << " expected " << third;
}

TEST(KelmoraLine, EventsInTimeOrderWithNamesInTablesAndNumbersInJson) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  // All journals are emptied so that only the entries added below exist.
  for (auto& journal : state.journals) journal = sim3::JournalState{};
  // Journal 1 (power off, power on): start (3, 2), end (3, 1). Journal 2 start only: (4, 68).
  const sim3::MeterClock off1 = clockAt(2026, 3, 9, 10, 0), on1 = clockAt(2026, 3, 9, 10, 5);
  const sim3::MeterClock off2 = clockAt(2026, 3, 9, 15, 0), on2 = clockAt(2026, 3, 9, 15, 7);
  sim3::addJournalEntry(state, 1, off1, &on1);
  sim3::addJournalEntry(state, 1, off2, &on2);
  sim3::addJournalEntry(state, 2, clockAt(2026, 3, 9, 12, 0), nullptr);
  // This entry is on 5 March, outside the range read, and must not appear.
  sim3::addJournalEntry(state, 2, clockAt(2026, 3, 5, 8, 0), nullptr);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  const RunResult r = line.run({"--json", "events", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:59"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<JsonValue> all = parsedLines(r.out);
  struct Expected {
    const char* time;
    int journal;
    int event;
  };
  const Expected expected[] = {{"2026-03-09T10:00:00+00:00", 3, 2},
                               {"2026-03-09T10:05:00+00:00", 3, 1},
                               {"2026-03-09T12:00:00+00:00", 4, 68},
                               {"2026-03-09T15:00:00+00:00", 3, 2},
                               {"2026-03-09T15:07:00+00:00", 3, 1}};
  // The extra two lines are the header and end lines around the event rows.
  ASSERT_EQ(all.size(), std::size(expected) + 2) << r.out;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(all[i + 1]["time"].text, expected[i].time) << i;
    EXPECT_EQ(all[i + 1]["journalType"].number, expected[i].journal) << i;
    EXPECT_EQ(all[i + 1]["eventType"].number, expected[i].event) << i;
  }

  // The newest two of journal 3, as a table with names.
  const RunResult last = line.run({"events", "--journal-type", "3", "--last", "2"});
  ASSERT_EQ(last.exitCode, 0) << last.err;
  EXPECT_NE(last.out.find("2026-03-09 15:00:00 power on/off     power off"), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("2026-03-09 15:07:00 power on/off     power on"), std::string::npos) << last.out;
  // The absence of 10:05 shows that --last 2 dropped the older pair of journal 3.
  EXPECT_EQ(last.out.find("10:05:00"), std::string::npos) << last.out;
}

TEST(KelmoraLine, DisplayListsAndPeriodsAreTheMeters) {
  sim3::MeterState state = sim3::defaultState();
  // List A: items 1, 3 (byte 0, base 1) and 7 (byte 2, base 7); list B: item 2; auxiliary: item 13.
  const uint8_t mainDisplay[8] = {0x05, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00};
  std::memcpy(state.mainDisplay, mainDisplay, sizeof mainDisplay);
  std::memset(state.auxDisplay, 0, sizeof state.auxDisplay);
  state.auxDisplay[0] = 0x01;
  const uint8_t periods[4] = {0x40 | 5, 15, 20, 25};
  std::memcpy(state.displayPeriods, periods, sizeof periods);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());

  const RunResult r = line.run({"--json", "display"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = parsed(r.out);
  // The lambda collects a list's item numbers in the order the tool printed them.
  auto items = [&](const char* key) {
    std::vector<int> out;
    for (const auto& row : doc[key].items) out.push_back(static_cast<int>(row["item"].number));
    return out;
  };
  EXPECT_EQ(items("mainA"), (std::vector<int>{1, 3, 7})) << r.out;
  EXPECT_EQ(items("mainB"), (std::vector<int>{2})) << r.out;
  EXPECT_EQ(items("auxiliary"), (std::vector<int>{13})) << r.out;
  // The test expects the first period byte to give firstPeriod 5 from its low bits and flagA from
  // bit 0x40, and the second byte to give displayPeriod 15.
  EXPECT_EQ(doc["displayPeriod"].number, 15.0);
  EXPECT_EQ(doc["firstPeriod"].number, 5.0);
  EXPECT_TRUE(doc["flagA"].boolean);
  EXPECT_EQ(doc["mainA"].items[0]["type"].number, 1.0);
}

// Which command a request belongs to, by the requests only that command sends: profile (memory and
// time-array reads), instant (the fast instant-value read), display (its list and period parameters),
// energy (energy registers); 0 for requests every command sends (session open, version, variant).
int commandOf(const std::vector<uint8_t>& frame) {
  // A frame under 3 bytes has no parameter byte and counts as common to every command.
  if (frame.size() < 3) return 0;
  const uint8_t code = frame[1], parameter = frame[2];
  if (code == 0x04 || code == 0x06) return 1;
  if (code == 0x08 && parameter == 0x16) return 2;
  if (code == 0x08 && (parameter == 0x06 || parameter == 0x1B || parameter == 0x1C)) return 3;
  if (code == 0x05) return 4;
  return 0;
}

// Two processes on one port take turns: the tool holds the device's lock for the whole command, so the
// frames of two commands never interleave and both read the meter.
TEST(KelmoraLine, TwoProcessesOnOnePortTakeTurns) {
  sim3::MeterState state = sim3::defaultState();
  state.clock = clockAt(2026, 3, 10, 12, 0);
  sim3::rebuildProfile(state, state.loadProfile, clockAt(2026, 3, 8, 0, 0), 30, 120);
  PtyMeter line(state);
  ASSERT_TRUE(line.ok());
  // In each pair, each command sends requests that commandOf gives a different nonzero number, so
  // interleaving can be seen.
  const std::vector<std::vector<std::string>> pairs[] = {
      {{"--json", "profile", "--from", "2026-03-09 00:00", "--to", "2026-03-09 23:30"}, {"--json", "instant"}},
      {{"--json", "display"}, {"--json", "energy"}},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(pair[0][1] + " and " + pair[1][1]);
    // Clearing the requests limits the check to this pair's frames.
    line.meter().clearRequests();
    RunResult first, second;
    // Both runs start at once; the test does not fix which one takes the port first.
    std::thread a([&] { first = line.run(pair[0]); });
    std::thread b([&] { second = line.run(pair[1]); });
    a.join();
    b.join();
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    // The meter saw one command's own requests, then the other's: never a mix.
    std::vector<int> order;
    for (const auto& frame : line.meter().requests()) {
      const int command = commandOf(frame);
      // Consecutive frames of one command collapse into one entry, so interleaving gives three or
      // more entries, such as 1, 2, 1.
      if (command != 0 && (order.empty() || order.back() != command)) order.push_back(command);
    }
    EXPECT_EQ(order.size(), 2u) << "the commands' requests interleaved";
  }
}

// ---- Interrupts and a line that dies -------------------------------------------------------------

TEST(KelmoraLine, CtrlCDuringAProfileReadKeepsTheRowsRead) {
  Process tool;
  SimulatorProcess meter;
  ASSERT_TRUE(meter.start({"three-phase", "--pty"}));
  ASSERT_TRUE(tool.start(toolPath(),
                         {"--port", meter.endpoint(), "--address", "5", "--csv", "profile", "--from", "2026-01-05 00:00",
                          "--to", "2026-01-12 23:30"},
                         SpawnOptions{{"KELMORA_PASSWORD=222222"}}));
  // The test waits for the CSV header plus two records before interrupting.
  ASSERT_TRUE(tool.waitFor([](const std::string& out, const std::string&) { return lines(out).size() >= 3; }, 30000))
      << tool.err();
  tool.signal(SIGINT);
  const RunResult r = tool.finish();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  const std::vector<std::string> rows = lines(r.out);
  ASSERT_GE(rows.size(), 3u);
  // 5 to 12 January is 8 days of 48 half-hour records, at most 385 lines with the header. Fewer
  // lines show that the read stopped early.
  EXPECT_LT(rows.size(), 8u * 48u + 1u) << "the read went on to its end";
  EXPECT_EQ(rows[0], "Time,A+ Wh,A- Wh,R+ varh,R- varh");
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 4) << rows[i];
  // The record count reported must equal the data rows printed, so every record read reached
  // standard output.
  EXPECT_NE(r.err.find("stopped after " + std::to_string(rows.size() - 1) + " records: interrupted"), std::string::npos)
      << r.err;
}

TEST(KelmoraLine, ASimulatorKilledDuringAProfileReadLeavesTheRowsRead) {
  SimulatorProcess meter;
  ASSERT_TRUE(meter.start({"three-phase", "--pty"}));
  Process tool;
  ASSERT_TRUE(tool.start(toolPath(),
                         {"--port", meter.endpoint(), "--address", "5", "--timeout", "200", "--json", "profile",
                          "--from", "2026-01-05 00:00", "--to", "2026-01-12 23:30"},
                         SpawnOptions{{"KELMORA_PASSWORD=222222"}}));
  ASSERT_TRUE(tool.waitFor([](const std::string& out, const std::string&) { return lines(out).size() >= 3; }, 30000))
      << tool.err();
  meter.process().signal(SIGKILL);
  meter.process().finish();
  const RunResult r = tool.finish();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<JsonValue> all = parsedLines(r.out);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front()["kind"].text, "header");
  const JsonValue& end = all.back();
  EXPECT_EQ(end["kind"].text, "end");
  EXPECT_FALSE(end["ok"].boolean);
  // rows must equal the JSON lines minus the header and end lines.
  EXPECT_EQ(end["rows"].number, static_cast<double>(all.size() - 2));
  EXPECT_GE(end["rows"].number, 2.0);
  EXPECT_NE(r.err.find("profile: stopped after " + std::to_string(all.size() - 2) + " records"), std::string::npos)
      << r.err;
}

// Reads the schedule the meter holds through the library, on a copy of its state and a virtual clock.
Kel_EnergyShared_ScheduleParams scheduleOf(const sim3::MeterState& state) {
  kel::foundation::ScopedVirtualClock clock;
  // The schedule is read from a separate simulator built from a copy of the state, so the checked
  // meter's state is not touched.
  sim3::MeterSim copy(state);
  kel::sim::InProcessLine line(copy, kel::foundation::monotonicMs, kel::foundation::sleepMs);
  Kel_CallbackChannel record{};
  const Kel_CallbackChannel callbacks = line.callbacks();
  Kel_SerialChannel channel{};
  Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel);
  const uint8_t password[6] = {2, 2, 2, 2, 2, 2};
  Kel_Zephran3Phase_Client_Context client{};
  Kel_Zephran3Phase_Client_CreateContext(&client, &channel, 5, 6, password, 100, 50, 500, 9600, 0, 8, 1, 0);
  Kel_EnergyShared_ScheduleParams schedule{};
  // EXPECT rather than ASSERT because the helper returns a value. On failure the zeroed schedule
  // makes the caller's count checks fail.
  EXPECT_EQ(Kel_Zephran3Phase_Client_ReadTariffSchedule(&client, &schedule), KEL_OK);
  return schedule;
}

// The tool is interrupted after at least three memory-write frames (code 0x07). It must finish the
// write, exit with 130, and leave the meter holding the file's whole schedule, which is then read
// back and compared field by field.
TEST(KelmoraLine, CtrlCDuringATariffWriteLeavesTheWholeNewSchedule) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  const std::string path = writeTempFile(
      "season 01-01 1\n"
      "season 04-01 2\n"
      "week 1 1 1 1 1 1 2 2\n"
      "week 2 3 3 3 3 3 2 2\n"
      "day 1 00:00 2 07:00 1 23:00 2\n"
      "day 2 00:00 2\n"
      "day 3 00:00 3 08:30 4 20:00 3\n"
      "special 05-09 3\n");
  ASSERT_FALSE(path.empty());
  Process tool;
  ASSERT_TRUE(tool.start(toolPath(), line.args({"tariff-write", path}), SpawnOptions{{"KELMORA_PASSWORD=222222"}}));
  // Ctrl-C once the meter has taken some of the schedule's memory writes.
  const auto writes = [&] {
    size_t n = 0;
    for (const auto& frame : line.meter().requests()) n += frame.size() > 1 && frame[1] == 0x07;
    return n;
  };
  ASSERT_TRUE(tool.waitFor([&](const std::string&, const std::string&) { return writes() >= 3; }, 30000)) << tool.err();
  tool.signal(SIGINT);
  const RunResult r = tool.finish();
  std::remove(path.c_str());
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("interrupt noted; the schedule is being written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the whole schedule was written"), std::string::npos) << r.err;
  // The line is stopped before the meter's state is read back.
  line.stop();

  const Kel_EnergyShared_ScheduleParams s = scheduleOf(line.meter().state());
  ASSERT_EQ(s.SeasonsCount, 2);
  EXPECT_EQ(s.Seasons[1].Month, 4);
  EXPECT_EQ(s.Seasons[1].WeekId, 2);
  ASSERT_EQ(s.WeeksCount, 2);
  // "week 2 3 3 3 3 3 2 2" gives week 2 the day ids 3 first and 2 last.
  EXPECT_EQ(s.Weeks[1].DayIds[0], 3);
  EXPECT_EQ(s.Weeks[1].DayIds[6], 2);
  std::vector<std::string> points;
  for (uint8_t i = 0; i < s.DaysCount; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%u %02u:%02u %u", s.Days[i].DayId, s.Days[i].Hour, s.Days[i].Minute,
                  s.Days[i].ScheduleValue);
    points.push_back(text);
  }
  // Switch points are expected in file order, day by day, as "day HH:MM tariff".
  EXPECT_EQ(points, (std::vector<std::string>{"1 00:00 2", "1 07:00 1", "1 23:00 2", "2 00:00 2", "3 00:00 3",
                                              "3 08:30 4", "3 20:00 3"}));
  ASSERT_EQ(s.SpecialDaysCount, 1);
  EXPECT_EQ(s.SpecialDays[0].Month, 5);
  EXPECT_EQ(s.SpecialDays[0].Day, 9);
}

}  // namespace
