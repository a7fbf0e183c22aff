// The kelmora commands that take a file: tariff schedules (refused in compiler style before anything is
// sent, and exported in the form tariff-write reads) and firmware images (checked line by line, loaded
// with progress, stopped between blocks by Ctrl-C).
#include <kelmora/kelmora.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "schedule_file.h"

namespace {

using namespace kel::test_tools;
namespace sim3 = kel::sim::three_phase;

// Each case writes a schedule file, runs tariff-write on it and expects exit code 2 with standard
// error starting "kelmora: " plus the path plus the case's message. The last case has no line
// number because it concerns the whole file. All eight cases use one meter, so the request count
// checked after the loop covers every file.
TEST(KelmoraFiles, MalformedTariffFilesAreRefusedAtTheirLineBeforeAnyRequest) {
  struct Case {
    const char* content;
    const char* message;  // after "FILE"
  };
  const Case cases[] = {
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 5\n", ":3: \"5\" is not a tariff 1 to 4"},
      {"season 02-30 1\n", ":1: \"02-30\" is not a date"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 08:00 1 07:00 2\n", ":3: switch points must be in increasing"},
      {"# weeks\nseason 01-01 2\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 1\n", ":2: week 2 is named by a season but not defined"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 9\nday 1 00:00 1\n", ":2: day 9 is named by a week but not defined"},
      {"season 01-01 1\nweek 1 1 1 1 1 1 1 1\nday 1 00:00 1\nday 1 01:00 2\n", ":4: day 1 is defined twice"},
      {"tariff 1 2\n", ":1: unknown statement"},
      {"# nothing\n", ": a schedule needs at least one season"},
  };
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  for (const auto& c : cases) {
    const std::string path = writeTempFile(c.content);
    ASSERT_FALSE(path.empty());
    const RunResult r = line.run({"tariff-write", path});
    std::remove(path.c_str());
    EXPECT_EQ(r.exitCode, 2) << c.content;
    // rfind(prefix, 0) == 0 holds only when standard error begins with the prefix. Text after the
    // prefix, such as the rest of the switch-point message, is not checked.
    EXPECT_EQ(r.err.rfind("kelmora: " + path + c.message, 0), 0u) << c.content << "\nstderr: " << r.err;
  }
  EXPECT_EQ(line.meter().requestCount(), 0u) << "a request was sent for a refused file";
}

// The meter's schedule is exported to a file and read back with the parser tariff-write uses. Its
// counts and switch points are then compared with the JSON the tool printed, which ties the export
// format to the import format.
TEST(KelmoraFiles, TariffExportIsWhatTariffWriteReads) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  // The empty file only supplies a unique path for --export to write to.
  const std::string path = writeTempFile("");
  ASSERT_FALSE(path.empty());
  const RunResult r = line.run({"--json", "tariff", "--export", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = readFile(path);
  std::remove(path.c_str());
  const JsonValue doc = parsed(r.out);
  EXPECT_EQ(doc["exportedTo"].text, path);

  // The exported text parses as a schedule file and holds what the meter showed.
  Kel_EnergyShared_ScheduleParams s{};
  std::string why;
  unsigned at = 0;
  // When parsing fails, at is the line the parser stopped on; it is printed with the reason and
  // the whole text.
  ASSERT_TRUE(kel::tools::parseScheduleText(text, s, why, at)) << at << ": " << why << "\n" << text;
  ASSERT_EQ(doc["seasons"].items.size(), s.SeasonsCount);
  ASSERT_EQ(doc["weeks"].items.size(), s.WeeksCount);
  ASSERT_EQ(doc["switchPoints"].items.size(), s.DaysCount);
  ASSERT_EQ(doc["specialDays"].items.size(), s.SpecialDaysCount);
  // This keeps the switch-point loop below from passing without checking anything.
  ASSERT_GT(s.DaysCount, 0);
  for (uint8_t i = 0; i < s.DaysCount; ++i) {
    const JsonValue& point = doc["switchPoints"].items[i];
    char time[8];
    // Each time is formatted as "HH:MM", for example hour 7 and minute 5 give "07:05", to match
    // the JSON text.
    std::snprintf(time, sizeof time, "%02u:%02u", s.Days[i].Hour, s.Days[i].Minute);
    EXPECT_EQ(point["day"].number, s.Days[i].DayId) << i;
    EXPECT_EQ(point["time"].text, time) << i;
    EXPECT_EQ(point["tariff"].number, s.Days[i].ScheduleValue) << i;
  }
  // Index 6 of a week's DayIds is compared with the "sunday" member.
  for (uint8_t i = 0; i < s.WeeksCount; ++i) EXPECT_EQ(doc["weeks"].items[i]["sunday"].number, s.Weeks[i].DayIds[6]);
}

std::string tiTxtImage(uint16_t address, size_t lineCount, std::vector<uint8_t>& bytes) {
  char head[16];
  std::snprintf(head, sizeof head, "@%04X\n", address);
  std::string text = head;
  for (size_t l = 0; l < lineCount; ++l) {
    for (size_t b = 0; b < 16; ++b) {
      const uint8_t v = static_cast<uint8_t>((l * 31 + b * 7 + 3) & 0xFF);
      bytes.push_back(v);
      char cell[4];
      std::snprintf(cell, sizeof cell, "%02X", v);
      text += (b ? " " : "") + std::string(cell);
    }
    text += "\n";
  }
  return text + "q\n";
}

TEST(KelmoraFiles, FirmwareImageLandsInTheLoaderWithProgressLines) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  line.meter().state().flash.eraseMs = 1;
  std::vector<uint8_t> bytes;
  const std::string path = writeTempFile(tiTxtImage(0xC000, 40, bytes));
  ASSERT_FALSE(path.empty());
  // Without --yes and without a terminal to ask on, nothing is sent.
  const RunResult refused = line.run({"firmware-update", path});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("add --yes"), std::string::npos) << refused.err;
  EXPECT_EQ(line.meter().requestCount(), 0u);

  const RunResult r = line.run({"--yes", "--json", "firmware-update", path});
  std::remove(path.c_str());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const JsonValue doc = parsed(r.out);
  EXPECT_EQ(doc["lines"].number, 40.0);
  EXPECT_EQ(doc["verificationBlock"].text, "0xF1C");
  const auto& flash = line.meter().state().flash;
  // 40 lines of 16 bytes give 640 bytes, compared with flash.image from offset 0xC000. The image
  // is indexed by absolute address.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.image + 0xC000)) << "the image is not in the meter's flash";
  EXPECT_TRUE(flash.verified);
  // Standard error is a pipe here: percentage lines, no carriage returns, ending at 100 %.
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  // Halfway is 20 of 40 lines, or 50%. Each progress line ends in a newline because standard error
  // is not a terminal.
  EXPECT_NE(r.err.find("firmware-update: 50% (20/40 lines)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("firmware-update: 100% (40/40 lines)\n"), std::string::npos) << r.err;
}

TEST(KelmoraFiles, MalformedFirmwareImagesAreRefusedAtTheirLine) {
  struct Case {
    const char* image;
    const char* message;  // after "FILE"
  };
  const Case cases[] = {
      {"@C000\n01 02 ZZ\nq\n", ":2: not a well-formed TI-TXT line: \"01 02 ZZ\""},
      {"@C000\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\n01 0\nq\n", ":3: not a well-formed TI-TXT line"},
      {"@C000\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\nq\n", ":2: not a well-formed TI-TXT line"},
      {"@C0G0\n01\nq\n", ":1: not a well-formed TI-TXT line: \"@C0G0\""},
      {"@C000\n01 02\n03 04\nq\n", ":3: not a well-formed TI-TXT line: \"03 04\""},  // after a short line
      {"@C000\nq\n", ": no data line to load"},
  };
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  for (const auto& c : cases) {
    const std::string path = writeTempFile(c.image);
    ASSERT_FALSE(path.empty());
    const RunResult r = line.run({"--yes", "firmware-update", path});
    std::remove(path.c_str());
    EXPECT_EQ(r.exitCode, 2) << c.image;
    EXPECT_EQ(r.err.rfind("kelmora: " + path + c.message, 0), 0u) << c.image << "\nstderr: " << r.err;
  }
  EXPECT_EQ(line.meter().requestCount(), 0u);
  EXPECT_EQ(line.meter().state().flash.blocksWritten, 0u);
}

// A 200-line image is sent by a separate process. The test sends SIGINT once the simulated flash
// holds at least 5 blocks. The tool must exit with 130 (128 plus SIGINT's 2), report how many
// blocks it sent, and that count must equal the blocks the meter wrote, with no verification done.
TEST(KelmoraFiles, CtrlCDuringAFirmwareUpdateStopsAfterTheBlockOnTheLine) {
  PtyMeter line;
  ASSERT_TRUE(line.ok());
  line.meter().state().flash.eraseMs = 1;
  std::vector<uint8_t> bytes;
  const std::string path = writeTempFile(tiTxtImage(0xC000, 200, bytes));
  ASSERT_FALSE(path.empty());
  Process tool;
  ASSERT_TRUE(tool.start(toolPath(), line.args({"--yes", "firmware-update", path}),
                         SpawnOptions{{"KELMORA_PASSWORD=222222"}}));
  ASSERT_TRUE(tool.waitFor([&](const std::string&, const std::string&) { return line.meter().state().flash.blocksWritten >= 5; },
                           30000))
      << tool.err();
  tool.signal(SIGINT);
  const RunResult r = tool.finish();
  std::remove(path.c_str());
  line.stop();
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_NE(r.err.find("the update stops after the block on the line"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("run the same firmware-update command again"), std::string::npos) << r.err;
  // Every block the tool counted is in the meter, and the stop came before the next block was sent.
  const size_t at = r.err.find("stopped after ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // 14 is the length of "stopped after ", so stoul starts at the block count.
  const unsigned sent = static_cast<unsigned>(std::stoul(r.err.substr(at + 14)));
  EXPECT_GE(sent, 5u);
  EXPECT_LT(sent, 200u);
  EXPECT_EQ(line.meter().state().flash.blocksWritten, sent);
  EXPECT_FALSE(line.meter().state().flash.verified);
}

// The slave side of a pseudo-terminal becomes the tool's standard error, and --simulate needs no
// meter line. A reader thread collects what the master side sees. It stops when "(8/8 lines)"
// arrives, on a 20-second poll timeout, or on end of file or error.
TEST(KelmoraFiles, FirmwareProgressIsABarOnATerminal) {
  // The tool's standard error is a pseudo-terminal here; the bar is redrawn with carriage returns.
  std::string slave;
  int slaveFd = -1;
  const int master = kel::sim::LineServer::openPty(slave, slaveFd);
  ASSERT_GE(master, 0);
  std::vector<uint8_t> bytes;
  const std::string path = writeTempFile(tiTxtImage(0xC000, 8, bytes));
  std::string captured;
  // The reader runs before the tool starts so the pseudo-terminal is drained while the tool
  // writes. Otherwise the tool's writes could block once the terminal's buffer fills.
  std::thread reader([&] {
    char buf[512];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      captured.append(buf, static_cast<size_t>(n));
      if (captured.find("(8/8 lines)") != std::string::npos) break;
    }
  });
  // O_NOCTTY keeps the slave from becoming the test process's controlling terminal.
  const int err = open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(err, 0);
  SpawnOptions options;
  options.stderrFd = err;
  const RunResult r = runTool({"--simulate", "--yes", "firmware-update", path}, options);
  // The reader must finish before master is closed, because it reads from master.
  reader.join();
  std::remove(path.c_str());
  close(err);
  close(master);
  close(slaveFd);
  EXPECT_EQ(r.exitCode, 0) << captured;
  EXPECT_NE(captured.find("\r["), std::string::npos) << captured;
  EXPECT_NE(captured.find("] 100% (8/8 lines)"), std::string::npos) << captured;
  // The pipe-style "firmware-update: " lines must not appear when standard error is a terminal.
  EXPECT_EQ(captured.find("firmware-update: "), std::string::npos) << captured;
}

}  // namespace
