// kelmora-sim: serves a simulated meter on a pseudo-terminal or a TCP port until it is killed
// (SIGTERM/SIGINT) or, with --until-stdin-closes, until standard input reaches end of file.
//
//   kelmora-sim three-phase [--pty | --tcp PORT] [--baud N] [--address N]
//                           [--password1 DIGITS] [--password2 DIGITS] [--firmware A.B.C]
//                           [--serial DDDDDDDD] [--level2-silent] [--session-refused]
//                           [--answer-delay MS] [--clock YYYY-MM-DDTHH:MM:SS] [--frozen-clock]
//                           [--summer-time] [--max-read BYTES] [--max-block BYTES]
//                           [--long-reads refuse|shorten|ignore] [--until-stdin-closes]
//   kelmora-sim single-phase ...  (single_phase_main.cpp)
//
//   kelmora-sim modem [--pty | --tcp PORT] [--baud N] ...   (modem_main.cpp; --help lists its options)
//
// The first stdout line is the pseudo-terminal's path (--pty, the default) or the TCP port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "dlms_command.h"
#include "line_server.h"
#include "single_phase_main.h"
#include "three_phase/meter_sim.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kelmora-sim three-phase [--pty | --tcp PORT] [--baud N] [--address N]\n"
               "       [--password1 DIGITS] [--password2 DIGITS] [--firmware A.B.C] [--serial DDDDDDDD]\n"
               "       [--level2-silent] [--session-refused] [--answer-delay MS]\n"
               "       [--clock YYYY-MM-DDTHH:MM:SS] [--frozen-clock] [--summer-time] [--until-stdin-closes]\n"
               "       [--max-read BYTES] [--max-block BYTES] [--long-reads refuse|shorten|ignore]\n"
               "         (largest memory read and journal block served, and what meets a longer one)\n"
               "       kelmora-sim modem [--pty | --tcp PORT] [--baud N] [--help]\n"
               "       kelmora-sim dlms --help   (DLMS/COSEM server)\n"
               "       kelmora-sim single-phase --help\n");
}

bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

// Six password digits, each sent as its binary value (as the flat interface converts them).
bool parsePassword(const char* text, uint8_t* out) {
  if (text == nullptr || std::strlen(text) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out[i] = static_cast<uint8_t>(text[i] - '0');
  }
  return true;
}

}  // namespace

int modemMain(int argc, char** argv);

int main(int argc, char** argv) {
  using namespace kel::sim;
  if (argc >= 2 && std::strcmp(argv[1], "modem") == 0) return modemMain(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "dlms") == 0) return kel::tools::runDlmsSimulator(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "single-phase") == 0) return singlePhaseMain(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "three-phase") != 0) {
    usage();
    return 2;
  }
  auto state = std::make_unique<three_phase::MeterState>(three_phase::defaultState());
  LineServerOptions options;
  bool tcp = false;
  unsigned long port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    if (arg == "--pty") {
      tcp = false;
    } else if (arg == "--tcp" && parseNumber(value, 65535, number)) {
      tcp = true;
      port = number;
      ++i;
    } else if (arg == "--baud" && parseNumber(value, 4000000, number)) {
      options.baudRate = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--address" && parseNumber(value, 255, number)) {
      state->address = static_cast<uint8_t>(number);
      ++i;
    } else if (arg == "--password1" && parsePassword(value, state->passwordLevel1)) {
      ++i;
    } else if (arg == "--password2" && parsePassword(value, state->passwordLevel2)) {
      ++i;
    } else if (arg == "--answer-delay" && parseNumber(value, 60000, number)) {
      state->answerDelayMs = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--firmware" && value != nullptr) {
      unsigned a = 0, b = 0, c = 0;
      char tail = 0;
      if (std::sscanf(value, "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255) {
        usage();
        return 2;
      }
      state->firmware[0] = static_cast<uint8_t>(a);
      state->firmware[1] = static_cast<uint8_t>(b);
      state->firmware[2] = static_cast<uint8_t>(c);
      ++i;
    } else if (arg == "--serial" && value != nullptr && std::strlen(value) == 8 &&
               std::strspn(value, "0123456789") == 8) {
      for (int k = 0; k < 4; ++k) state->serial[k] = static_cast<uint8_t>((value[2 * k] - '0') * 10 + value[2 * k + 1] - '0');
      ++i;
    } else if (arg == "--clock" && value != nullptr) {
      unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
      char tail = 0;
      if (std::sscanf(value, "%u-%u-%uT%u:%u:%u%c", &y, &mo, &d, &h, &mi, &sec, &tail) != 6 || y < 2000 ||
          y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) {
        usage();
        return 2;
      }
      state->clock.year = static_cast<uint16_t>(y);
      state->clock.month = static_cast<uint8_t>(mo);
      state->clock.day = static_cast<uint8_t>(d);
      state->clock.hour = static_cast<uint8_t>(h);
      state->clock.minute = static_cast<uint8_t>(mi);
      state->clock.second = static_cast<uint8_t>(sec);
      ++i;
    } else if (arg == "--max-read" && parseNumber(value, 255, number)) {
      state->maxReadBytes = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--max-block" && parseNumber(value, 240, number)) {
      state->maxBlockBytes = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--long-reads" && value != nullptr &&
               (std::strcmp(value, "refuse") == 0 || std::strcmp(value, "shorten") == 0 ||
                std::strcmp(value, "ignore") == 0)) {
      state->longReads = std::strcmp(value, "refuse") == 0    ? three_phase::LongRead::kRefuse
                         : std::strcmp(value, "shorten") == 0 ? three_phase::LongRead::kShorten
                                                              : three_phase::LongRead::kIgnore;
      ++i;
    } else if (arg == "--frozen-clock") {
      state->clockRunning = false;
    } else if (arg == "--summer-time") {
      state->clock.winterTime = false;
    } else if (arg == "--level2-silent") {
      state->level2Silent = true;
    } else if (arg == "--session-refused") {
      state->sessionRefusedSilently = true;
    } else if (arg == "--until-stdin-closes") {
      options.untilStdinCloses = true;
    } else {
      usage();
      return 2;
    }
  }
  auto meter = std::make_unique<three_phase::MeterSim>(*state);
  LineServer::installSignalHandlers();
  LineServer server(*meter, options);
  int rc = tcp ? server.serveTcp(static_cast<uint16_t>(port)) : server.servePty();
  return rc == 0 ? 0 : 1;
}
