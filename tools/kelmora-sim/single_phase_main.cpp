// kelmora-sim single-phase: serves one or several simulated single-phase meters on a
// pseudo-terminal or a TCP port until it is killed (SIGTERM/SIGINT) or, with
// --until-stdin-closes, until standard input reaches end of file.
//
// Every --address adds a meter with that 32-bit address (serial number: the address's last eight
// decimal digits); with none, one meter at 0x00123456. ADDRESS:MS gives that meter its own
// answer delay, so that it answers late on the shared line. Fault counts: N > 0 the next N
// requests, -1 every request; each meter counts for itself.
#include "single_phase_main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "line_server.h"
#include "sim_options.h"
#include "shared_line.h"
#include "single_phase/meter_sim.h"

void singlePhaseHelp(std::FILE* out) {
  std::fputs(
      "usage: kelmora-sim single-phase [OPTIONS]\n"
      "line (one of --pty, --tcp, --udp):\n"
      "  --pty                  serve a pseudo-terminal (default); its path is the first output line\n"
      "  --tcp PORT             serve TCP connections on 127.0.0.1:PORT, one after another\n"
      "  --udp PORT             answer datagrams on 127.0.0.1:PORT\n"
      "  --baud N               pace the answers at N baud (default: no pacing)\n"
      "  --until-stdin-closes   also stop when standard input reaches end of file\n"
      "meters:\n"
      "  --address N[:MS]       a meter with this 32-bit address (repeat for several on one line),\n"
      "                         optionally answering after MS milliseconds; default one meter at\n"
      "                         0x00123456; the serial number is the address's last eight digits\n"
      "  --clock TIME           the meters' clock at start; their history ends there\n"
      "  --frozen-clock         the clocks do not run\n"
      "  --basic                meters without reactive energy (no answer to 0x85 and 0x38)\n"
      "  --answer-delay MS      time from the end of a request to the answer\n"
      "faults (N: the next N requests, -1 every request; each meter counts for itself):\n"
      "  --silence N            the request is not heard: not carried out, no answer\n"
      "  --lose-answer N        the request is carried out, the answer is lost on the line\n"
      "  --corrupt-crc N        the answer's last checksum byte is inverted\n"
      "  --split N              the answer comes in pieces of 3 bytes, 20 ms apart\n"
      "  --garbage N            four garbage bytes before the answer\n"
      "  --echo N               the request comes back at once, before the answer\n"
      "  --foreign N            a frame from the next address with the same payload comes first\n"
      "  --delayed N            the answer starts --delay MS later than usual\n"
      "  --delay MS             the lateness of --delayed (default 1000)\n"
      "  -h, --help             this help\n",
      out);
}

namespace {

// Base 0 lets strtoul read "0x" as hexadecimal and a leading 0 as octal, so "--address 0x123456"
// and "1193046" give the same meter. A leading minus is refused at once, and the whole text must
// be used.
bool parseUnsigned(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

// Accepts -1, meaning every request, or a count from 0 to 1000000, in decimal only.
bool parseCount(const char* text, int32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < -1 || value > 1000000) return false;
  out = static_cast<int32_t>(value);
  return true;
}

// One --address value: the address, and the meter's own answer delay when ":MS" was given.
struct MeterOption {
  uint32_t address = 0;
  bool ownDelay = false;
  uint32_t delayMs = 0;
};

// Splits at the first colon. "0x10:250" gives address 16 with a 250 ms delay, "7" gives address 7
// with the shared delay, and "7:" fails because the empty delay is refused.
bool parseMeter(const char* text, MeterOption& meter) {
  if (text == nullptr) return false;
  std::string value = text;
  const size_t colon = value.find(':');
  unsigned long number = 0;
  if (!parseUnsigned(value.substr(0, colon).c_str(), 0xFFFFFFFFul, number)) return false;
  meter.address = static_cast<uint32_t>(number);
  // With no colon, substr(0, npos) above took the whole text as the address.
  if (colon == std::string::npos) return true;
  if (!parseUnsigned(value.substr(colon + 1).c_str(), 600000, number)) return false;
  meter.ownDelay = true;
  meter.delayMs = static_cast<uint32_t>(number);
  return true;
}

// Runs the shared format check and then this simulator's own validDate. The fields are written to
// `clock` only when both accept them, and they fit the narrow types because parseClock limits
// them.
bool parseClock(const char* text, kel::sim::single_phase::MeterClock& clock) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!kel::tools::sim_options::parseClock(text, y, mo, d, h, mi, s) || !kel::sim::single_phase::validDate(y, mo, d)) {
    return false;
  }
  clock.year = static_cast<uint16_t>(y);
  clock.month = static_cast<uint8_t>(mo);
  clock.day = static_cast<uint8_t>(d);
  clock.hour = static_cast<uint8_t>(h);
  clock.minute = static_cast<uint8_t>(mi);
  clock.second = static_cast<uint8_t>(s);
  return true;
}

}  // namespace

// The options are parsed first and the meters built afterwards. Every meter starts from one base
// state rebuilt from the chosen clock, and then gets its own address, serial and optional delay. A
// single meter is served directly, while several share one line through SharedLine.
int singlePhaseMain(int argc, char** argv) {
  using namespace kel::sim;
  auto base = std::make_unique<single_phase::MeterState>();
  single_phase::MeterClock clock = single_phase::defaultState().clock;
  bool frozen = false, basic = false;
  // Captured from the default state now, because *base is rebuilt from the clock after parsing and
  // written back from this variable.
  uint32_t answerDelayMs = base->answerDelayMs;
  single_phase::Faults faults;
  std::vector<MeterOption> meters;
  LineServerOptions options;
  kel::tools::sim_options::LineChoice line;
  unsigned long port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    MeterOption meter;
    bool ok = true;
    // Help is handled before the value check, so "-h" as the last argument still prints help.
    if (arg == "--help" || arg == "-h") {
      singlePhaseHelp(stdout);
      return 0;
    } else if (arg == "--pty") {
      ok = line.choose(kel::tools::sim_options::LineKind::Pty, 0, "--pty");
    } else if (arg == "--until-stdin-closes") {
      options.untilStdinCloses = true;
    } else if (arg == "--frozen-clock") {
      frozen = true;
    } else if (arg == "--basic") {
      basic = true;
    } else if (value == nullptr) {
      ok = false;
    } else {
      // The value is consumed before the option name is checked; an unknown option fails below
      // anyway.
      ++i;
      if (arg == "--tcp" || arg == "--udp") {
        ok = parseUnsigned(value, 65535, port) &&
             line.choose(arg == "--tcp" ? kel::tools::sim_options::LineKind::Tcp : kel::tools::sim_options::LineKind::Udp,
                         static_cast<uint16_t>(port), arg.c_str());
      } else if (arg == "--baud") {
        ok = parseUnsigned(value, 4000000, number);
        options.baudRate = static_cast<uint32_t>(number);
      } else if (arg == "--address") {
        ok = parseMeter(value, meter);
        // Pushed even when parsing failed, but the failure ends the run before the list is used.
        meters.push_back(meter);
      } else if (arg == "--clock") {
        ok = parseClock(value, clock);
      } else if (arg == "--answer-delay") {
        ok = parseUnsigned(value, 600000, number);
        answerDelayMs = static_cast<uint32_t>(number);
      } else if (arg == "--delay") {
        ok = parseUnsigned(value, 600000, number);
        faults.delayMs = static_cast<uint32_t>(number);
      } else if (arg == "--silence") {
        ok = parseCount(value, faults.silence);
      } else if (arg == "--lose-answer") {
        ok = parseCount(value, faults.loseAnswer);
      } else if (arg == "--corrupt-crc") {
        ok = parseCount(value, faults.corruptCrc);
      } else if (arg == "--split") {
        ok = parseCount(value, faults.split);
      } else if (arg == "--garbage") {
        ok = parseCount(value, faults.garbage);
      } else if (arg == "--echo") {
        ok = parseCount(value, faults.echo);
      } else if (arg == "--foreign") {
        ok = parseCount(value, faults.foreign);
      } else if (arg == "--delayed") {
        ok = parseCount(value, faults.delayed);
      } else {
        ok = false;
      }
    }
    if (!ok) {
      // A line conflict gets its own message; every other failure names the option that caused it.
      if (!line.conflict.empty()) {
        std::fprintf(stderr, "kelmora-sim single-phase: %s\n", line.conflict.c_str());
      } else {
        std::fprintf(stderr, "kelmora-sim single-phase: unknown option or bad value: %s\n", arg.c_str());
      }
      std::fprintf(stderr, "Try \"kelmora-sim single-phase --help\".\n");
      return 2;
    }
  }
  // The meters' history (profile, snapshots, journals) is laid out up to the chosen clock.
  *base = single_phase::defaultState(clock);
  base->clockRunning = !frozen;
  base->extended = !basic;
  base->answerDelayMs = answerDelayMs;
  // With no --address, a single meter uses the address of the default state and the shared answer
  // delay.
  if (meters.empty()) meters.push_back(MeterOption{base->address, false, 0});

  std::vector<std::unique_ptr<single_phase::MeterSim>> sims;
  SharedLine bus;
  for (const MeterOption& m : meters) {
    auto sim = std::make_unique<single_phase::MeterSim>(*base);
    sim->state().address = m.address;
    // Keeps the last eight decimal digits: address 4294967295 gives serial 94967295, while
    // 0x00123456 (1193046) keeps all seven digits.
    sim->state().serial = m.address % 100000000u;
    if (m.ownDelay) sim->state().answerDelayMs = m.delayMs;
    // Each meter gets its own copy of the fault counts, so a count of 3 means three requests per
    // meter.
    sim->faults() = faults;
    // Attaching stops at SharedLine::kMaxDevices meters; the run then ends with status 2 before
    // anything is served.
    if (!bus.attach(*sim)) {
      std::fprintf(stderr, "kelmora-sim: at most %zu meters on one line\n", SharedLine::kMaxDevices);
      return 2;
    }
    sims.push_back(std::move(sim));
  }
  // With one meter the bus is bypassed and the meter itself is the device; with several, the bus
  // is served as one device.
  ByteDevice& device = sims.size() == 1 ? static_cast<ByteDevice&>(*sims.front()) : static_cast<ByteDevice&>(bus);
  LineServer::installSignalHandlers();
  LineServer server(device, options);
  using kel::tools::sim_options::LineKind;
  // The default LineKind::Pty, or an explicit --pty, serves the pseudo-terminal; --udp answers
  // datagrams on the port.
  const int rc = line.kind == LineKind::Tcp   ? server.serveTcp(line.port)
                 : line.kind == LineKind::Udp ? server.serveUdp(line.port)
                                              : server.servePty();
  // Failures of the server give 1, keeping 2 for bad options.
  return rc == 0 ? 0 : 1;
}
