// kelmora --protocol dlms run as a program against kelmora-sim dlms: values by type (registers scaled
// with their units, dates as dates, octet-strings in hexadecimal), the object list, profiles by entry
// and by time, writes and methods at the low and high levels, the ciphered wrapper, secrets that never
// come from the command line nor reach a trace, and errors that name their cause.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dlms/client/sim_process.h"
#include "json_reader.h"

namespace {

using kel::dlms::client::testing::buildBin;
using kel::dlms::client::testing::SimProcess;
using kel::test_tools::JsonValue;
using kel::test_tools::parseJson;

// Runs the built kelmora tool as a child process against a kelmora-sim DLMS meter started for each
// test, and checks its exact text output, JSON fields, exit codes and error texts. The fixture's
// serve starts the simulator on a free TCP port and keeps the tool's connection options in link.
// dlms then puts those options in front of each command and hands them to tool, which forks and
// execs the program with a reduced environment and collects standard output and error from
// temporary files. Tests that change the meter, such as a write followed by a read, rely on one
// simulator answering every call of that test in order. In the cases shown, exit code 1 comes from
// the meter or the link and 2 from the tool's own checks of options and secrets.
struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Reads the whole file as bytes; a path that cannot be opened gives an empty string, since there
// is then nothing to copy.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tool with the arguments and extra environment ("NAME=value"); nothing else of this process's
// environment but the sanitizer settings.
ToolRun tool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  ToolRun r;
  // Output goes to temporary files rather than pipes, so the parent can wait for the child to end
  // before reading anything, however much it wrote.
  char outPath[] = "/tmp/kelmora_dlms_outXXXXXX", errPath[] = "/tmp/kelmora_dlms_errXXXXXX";
  const int outFd = mkstemp(outPath), errFd = mkstemp(errPath);
  std::vector<std::string> argvStore = {buildBin("kelmora")};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  // Only a fixed time zone and search path are given, plus this process's sanitizer options when
  // set, so the caller's environment (any KELMORA_ secrets included) cannot change a result; the
  // test's extra entries are appended last.
  std::vector<std::string> envStore = {"TZ=UTC", "PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(name)) envStore.push_back(std::string(name) + "=" + v);
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  // In the child, descriptors 1 and 2 are redirected onto the two files; 127 is the exit status
  // when execve fails.
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outFd, 1);
    dup2(errFd, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // exitCode stays -1 when fork fails or the child is ended by a signal.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  close(outFd);
  close(errFd);
  r.out = slurp(outPath);
  r.err = slurp(errPath);
  unlink(outPath);
  unlink(errPath);
  return r;
}

// EXPECT rather than ASSERT: a parse failure is reported along with the tool's output and error,
// and the caller carries on with a default value.
JsonValue json(const ToolRun& r) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(parseJson(r.out, v, error)) << error << "\n" << r.out << r.err;
  return v;
}

// A simulated meter served by kelmora-sim on TCP, and the tool's connection options for it.
class KelmoraDlms : public ::testing::Test {
 protected:
  // The simulator for the current test, set by serve and ended when the fixture is destroyed.
  std::unique_ptr<SimProcess> sim;
  // The tool's connection options for that simulator, filled by serve and put before every command
  // by dlms.
  std::vector<std::string> link;

  // Port 0 lets the simulator choose a free port, which it prints as its first line;
  // --until-stdin-closes ties its life to the SimProcess. With wrapper set, both the simulator and
  // the tool get --wrapper, so the two sides agree on framing.
  void serve(std::vector<std::string> simArgs = {}, bool wrapper = false) {
    simArgs.insert(simArgs.begin(), {"dlms", "--tcp", "0", "--until-stdin-closes"});
    if (wrapper) simArgs.push_back("--wrapper");
    sim = std::make_unique<SimProcess>(simArgs);
    const std::string port = sim->firstLine();
    ASSERT_FALSE(port.empty());
    link = {"--protocol", "dlms", "--tcp", "127.0.0.1:" + port, "--timeout", "800"};
    if (wrapper) link.push_back("--wrapper");
  }
  // The connection options go first, so each test passes only the client options and the command.
  ToolRun dlms(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), link.begin(), link.end());
    return tool(args, env);
  }
  // Writes text under a fixed name in the test temporary directory and returns the path; a second
  // call with the same name overwrites the file.
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(KelmoraDlms, ValuesByType) {
  serve();
  // Every read in this test uses client 16 and server 1:17, prepended by the lambda below.
  const std::vector<std::string> pub = {"--client", "16", "--server", "1:17"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), pub.begin(), pub.end());
    return dlms(more);
  };
  ToolRun r = with({"get", "8", "0.0.1.0.0.255", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "8/0.0.1.0.0.255/2 = 2026-01-15 12:00:00 UTC+03:00\n") << "a date as a date";
  r = with({"get", "3", "1.0.32.7.0.255", "2"});
  // The scaled value is raw times ten to the scaler: 2301 × 10^-1 = 230.1.
  EXPECT_EQ(r.out, "3/1.0.32.7.0.255/2 = 230.1 V\nraw 2301, scaler -1\n") << "a register scaled with its unit";
  r = with({"get", "1", "0.0.96.1.0.255", "2"});
  EXPECT_EQ(r.out, "1/0.0.96.1.0.255/2 = 30303132333435363738 \"0012345678\"\n") << "an octet-string in hexadecimal";
  r = with({"get", "1", "0.0.96.1.1.255", "2"});
  EXPECT_EQ(r.out, "1/0.0.96.1.1.255/2 = KEL-SIM-3\n");

  // In JSON the raw 5123 comes with the value 5.123, so this register's scale is 10^-3.
  const JsonValue v = json(with({"--json", "get", "3", "1.0.31.7.0.255", "2"}));
  EXPECT_TRUE(v["ok"].boolean);
  EXPECT_DOUBLE_EQ(v["value"].number, 5.123);
  EXPECT_EQ(v["unit"].text, "A");
  EXPECT_EQ(v["raw"].number, 5123);

  // The list must hold more than 20 objects, and its first entry is the class 8 object read at the
  // start of this test.
  const JsonValue list = json(with({"--json", "objects"}));
  ASSERT_GT(list["objects"].items.size(), 20u);
  EXPECT_EQ(list["objects"].items[0]["class"].number, 8);
  EXPECT_EQ(list["objects"].items[0]["obis"].text, "0.0.1.0.0.255");
}

TEST_F(KelmoraDlms, ProfileRowsByEntryAndByTime) {
  serve();
  // The entry range "5759-" has no end; here it yields the two rows at 11:45 and 12:00.
  ToolRun r = dlms({"--client", "16", "profile", "1.0.99.1.0.255", "--entries", "5759-"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "time  1.0.1.29.0.255 [Wh]  1.0.2.29.0.255 [Wh]  1.0.3.29.0.255 [varh]  1.0.4.29.0.255 [varh]\n"
            "2026-01-15 11:45:00 UTC+03:00  240  0  80  3\n"
            "2026-01-15 12:00:00 UTC+03:00  231  0  77  4\n");
  // Both ends are included: 00:15 on the 14th through 00:00 on the 15th is 24 × 4 = 96
  // quarter-hours.
  const JsonValue day = json(dlms({"--client", "16", "--json", "profile", "1.0.99.1.0.255", "--from",
                                   "2026-01-14 00:15", "--to", "2026-01-15 00:00"}));
  ASSERT_EQ(day["rows"].items.size(), 96u) << "one day of 15-minute rows";
  EXPECT_EQ(day["rows"].items[0].items[0].text, "2026-01-14 00:15:00 UTC+03:00");
  // Five columns: the time plus the four captured registers shown in the text header above.
  EXPECT_EQ(day["columns"].items.size(), 5u);
  EXPECT_FALSE(day["truncated"].boolean);
  // With no --to the range runs to the newest row: 11:00, 11:15, 11:30, 11:45 and 12:00 give 5
  // rows.
  const JsonValue open = json(dlms({"--client", "16", "--json", "profile", "1.0.99.1.0.255", "--from", "2026-01-15 11:00"}));
  EXPECT_EQ(open["rows"].items.size(), 5u) << "an open end";
}

TEST_F(KelmoraDlms, WritesAndMethodsWithSecretsFromFilesOrTheEnvironment) {
  serve();
  // The file holds the password with a trailing newline; the same password is given later through
  // KELMORA_PASSWORD without one.
  const std::string password = file("dlms_password", "12345678\n");
  ToolRun r = dlms({"--client", "32", "--auth", "low", "--password-file", password, "set", "8", "0.0.1.0.0.255", "3", "-60"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "8/0.0.1.0.0.255/3 written: -60\n") << "an untyped value takes the attribute's type";
  r = dlms({"--client", "16", "get", "8", "0.0.1.0.0.255", "3"});
  EXPECT_EQ(r.out, "8/0.0.1.0.0.255/3 = -60\n");
  // Client 48 with sha1 authentication takes its password from the environment; the argument is
  // typed explicitly as i16.
  r = dlms({"--client", "48", "--auth", "sha1", "action", "8", "0.0.1.0.0.255", "6", "i16:60"},
           {"KELMORA_PASSWORD=1234567812345678"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "8/0.0.1.0.0.255/6 invoked: success\n");
  r = dlms({"--client", "16", "get", "8", "0.0.1.0.0.255", "2"});
  // This read shows the effect of both the write of -60 above and method 6.
  EXPECT_EQ(r.out, "8/0.0.1.0.0.255/2 = 2026-01-15 12:01:00 UTC+01:00\n") << "shifted a minute, in the new zone";

  // The password never reaches a trace.
  r = dlms({"--client", "32", "--auth", "low", "--trace", "get", "8", "0.0.1.0.0.255", "2"}, {"KELMORA_PASSWORD=12345678"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("HDLC >"), std::string::npos) << "frames were traced";
  // The password's digits as space-separated hexadecimal bytes, the form a frame trace would show,
  // must be absent.
  EXPECT_EQ(r.err.find("31 32 33 34 35 36 37 38"), std::string::npos);
}

TEST_F(KelmoraDlms, CipheredWrapperWithKeys) {
  serve({}, true);
  // The line starting with '#' checks that the keys file allows comment lines.
  const std::string keys = file("dlms_keys",
                                "# the simulator's keys\nEK=000102030405060708090A0B0C0D0E0F\n"
                                "AK=D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF\nSYSTEM_TITLE=KELPROBE\n");
  ToolRun r = dlms({"--client", "64", "--server", "1", "--auth", "gmac", "--security", "both", "--keys-file", keys,
                    "--invocation-counter", "100", "get", "3", "1.0.1.8.0.255", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 tests that the output starts with this prefix; the value itself is not
  // checked.
  EXPECT_EQ(r.out.rfind("3/1.0.1.8.0.255/2 = ", 0), 0u) << r.out;
  // The meter refuses counters it has seen: the next session goes on from the one the tool reported.
  const size_t at = r.err.find("next invocation counter ");
  ASSERT_NE(at, std::string::npos) << r.err;
  // 24 is the length of "next invocation counter "; the number runs from there to the end of that
  // line.
  const std::string next = r.err.substr(at + 24, r.err.find('\n', at) - at - 24);
  EXPECT_GT(std::stoul(next), 100u);
  // The same starting counter of 100 again, this time with the keys given through the environment.
  r = dlms({"--client", "64", "--server", "1", "--auth", "gmac", "--security", "both", "--invocation-counter", "100",
            "get", "3", "1.0.1.8.0.255", "2"},
           {"KELMORA_DLMS_EK=000102030405060708090A0B0C0D0E0F", "KELMORA_DLMS_AK=D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF",
            "KELMORA_DLMS_SYSTEM_TITLE=4B454C50524F4245"});
  EXPECT_EQ(r.exitCode, 1) << "a counter the meter has seen";
  r = dlms({"--client", "64", "--server", "1", "--auth", "gmac", "--security", "both", "--invocation-counter", next,
            "get", "3", "1.0.1.8.0.255", "2"},
           {"KELMORA_DLMS_EK=000102030405060708090A0B0C0D0E0F", "KELMORA_DLMS_AK=D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF",
            "KELMORA_DLMS_SYSTEM_TITLE=4B454C50524F4245"});
  EXPECT_EQ(r.exitCode, 0) << "keys from the environment, the counter carried on: " << r.err;
  // With neither a keys file nor key variables, the tool stops with usage code 2 and names the
  // missing encryption key.
  r = dlms({"--client", "64", "--server", "1", "--auth", "gmac", "--security", "both", "get", "3", "1.0.1.8.0.255", "2"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("EK (the encryption key)"), std::string::npos) << r.err;
}

TEST_F(KelmoraDlms, ErrorsNameTheirCause) {
  serve();
  // One error case: arguments, extra environment, expected exit code, and the text that standard
  // error must contain.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* cause;
  } cases[] = {
      {{"--client", "32", "--auth", "low", "get", "8", "0.0.1.0.0.255", "2"}, {"KELMORA_PASSWORD=wrong"}, 1,
       "association refused: authentication failure"},
      {{"--client", "48", "--auth", "md5", "get", "8", "0.0.1.0.0.255", "2"}, {"KELMORA_PASSWORD=0000000000000000"}, 1,
       "high-level authentication failed"},
      {{"--client", "16", "set", "8", "0.0.1.0.0.255", "2", "datetime:2026-02-01 00:00:00"}, {}, 1,
       "the meter refused: read-write-denied, 3"},
      {{"--client", "16", "get", "3", "1.0.99.99.0.255", "2"}, {}, 1, "the meter refused: object-undefined, 4"},
      {{"--client", "32", "--auth", "low", "get", "8", "0.0.1.0.0.255", "2"}, {}, 2, "needs the password"},
      {{"get", "8", "0.0.1.0.0.255", "2"}, {}, 2, "--client is required"},
      {{"--client", "16", "get", "8", "0.0.1.0.255", "2"}, {}, 2, "is not A.B.C.D.E.F"},
      {{"--client", "16", "profile", "1.0.99.1.0.255", "--from", "yesterday"}, {}, 2, "is not \"YYYY-MM-DD HH:MM[:SS]\""},
      {{"--client", "16", "read", "8"}, {}, 2, "unknown command"},
      {{"--client", "16", "--password", "x", "objects"}, {}, 2, "unknown option --password"},
      {{"--client", "16", "set", "1", "0.0.96.1.0.255", "2", "u8:300"}, {}, 2, "is not a u8 number"},
  };
  // All cases run in turn against the one simulator started above.
  for (const Case& c : cases) {
    const ToolRun r = dlms(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.cause << "\n" << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
  }
  // With --json a refusal is still a JSON document, with ok false and an error code.
  const JsonValue failure = json(dlms({"--client", "16", "--json", "get", "3", "1.0.99.99.0.255", "2"}));
  EXPECT_FALSE(failure["ok"].boolean);
  EXPECT_EQ(failure["error"]["code"].text, "0x80000000");
}

TEST_F(KelmoraDlms, SilenceIsATimeOut) {
  // The simulator is told to stay silent; the tool gives up after the 800 ms time-out set in link.
  serve({"--silence", "-1"});
  const ToolRun r = dlms({"--client", "16", "get", "8", "0.0.1.0.0.255", "2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no answer within the response time-out"), std::string::npos) << r.err;
}

// No fixture and no simulator: the help text needs no meter.
TEST(KelmoraDlmsHelp, HelpNamesEveryCommand) {
  const ToolRun r = tool({"--protocol", "dlms", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* c : {"get CLASS OBIS ATTR", "set CLASS OBIS ATTR VALUE", "action CLASS OBIS METHOD", "objects",
                        "profile OBIS"}) {
    EXPECT_NE(r.out.find(c), std::string::npos) << c;
  }
  // The general help, without --protocol, must mention dlms.
  EXPECT_NE(tool({"--help"}).out.find("dlms"), std::string::npos) << "the general help points to it";
}

}  // namespace
