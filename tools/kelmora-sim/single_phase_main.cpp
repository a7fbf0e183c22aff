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
#include "shared_line.h"
#include "single_phase/meter_sim.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: kelmora-sim single-phase [--pty | --tcp PORT] [--baud N] [--address N[:MS] ...]\n"
               "       [--clock YYYY-MM-DDTHH:MM:SS] [--frozen-clock] [--answer-delay MS] [--basic]\n"
               "       [--silence N] [--lose-answer N] [--corrupt-crc N] [--split N] [--garbage N]\n"
               "       [--echo N] [--foreign N] [--delayed N] [--delay MS] [--until-stdin-closes]\n"
               "  --address N[:MS]  a meter with this address (repeat for several on one line),\n"
               "                    optionally answering after MS milliseconds\n"
               "  --basic           meters without reactive energy (no answer to 0x85 and 0x38)\n"
               "  --frozen-clock    the meter clock does not run\n"
               "  fault counts N: the next N requests, -1 every request\n");
}

bool parseUnsigned(const char* text, unsigned long max, unsigned long& out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || *end != '\0' || value > max) return false;
  out = value;
  return true;
}

bool parseCount(const char* text, int32_t& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < -1 || value > 1000000) return false;
  out = static_cast<int32_t>(value);
  return true;
}

struct MeterOption {
  uint32_t address = 0;
  bool ownDelay = false;
  uint32_t delayMs = 0;
};

bool parseMeter(const char* text, MeterOption& meter) {
  if (text == nullptr) return false;
  std::string value = text;
  const size_t colon = value.find(':');
  unsigned long number = 0;
  if (!parseUnsigned(value.substr(0, colon).c_str(), 0xFFFFFFFFul, number)) return false;
  meter.address = static_cast<uint32_t>(number);
  if (colon == std::string::npos) return true;
  if (!parseUnsigned(value.substr(colon + 1).c_str(), 600000, number)) return false;
  meter.ownDelay = true;
  meter.delayMs = static_cast<uint32_t>(number);
  return true;
}

bool parseClock(const char* text, kel::sim::single_phase::MeterClock& clock) {
  if (text == nullptr) return false;
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char tail = 0;
  if (std::sscanf(text, "%u-%u-%uT%u:%u:%u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6 || y < 2000 || y > 2099 ||
      !kel::sim::single_phase::validDate(y, mo, d) || h > 23 || mi > 59 || s > 59) {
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

int singlePhaseMain(int argc, char** argv) {
  using namespace kel::sim;
  auto base = std::make_unique<single_phase::MeterState>();
  single_phase::MeterClock clock = single_phase::defaultState().clock;
  bool frozen = false, basic = false;
  uint32_t answerDelayMs = base->answerDelayMs;
  single_phase::Faults faults;
  std::vector<MeterOption> meters;
  LineServerOptions options;
  bool tcp = false;
  unsigned long port = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long number = 0;
    MeterOption meter;
    bool ok = true;
    if (arg == "--help") {
      usage();
      return 0;
    } else if (arg == "--pty") {
      tcp = false;
    } else if (arg == "--until-stdin-closes") {
      options.untilStdinCloses = true;
    } else if (arg == "--frozen-clock") {
      frozen = true;
    } else if (arg == "--basic") {
      basic = true;
    } else if (value == nullptr) {
      ok = false;
    } else {
      ++i;
      if (arg == "--tcp") {
        ok = parseUnsigned(value, 65535, port);
        tcp = true;
      } else if (arg == "--baud") {
        ok = parseUnsigned(value, 4000000, number);
        options.baudRate = static_cast<uint32_t>(number);
      } else if (arg == "--address") {
        ok = parseMeter(value, meter);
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
      usage();
      return 2;
    }
  }
  // The meters' history (profile, snapshots, journals) is laid out up to the chosen clock.
  *base = single_phase::defaultState(clock);
  base->clockRunning = !frozen;
  base->extended = !basic;
  base->answerDelayMs = answerDelayMs;
  if (meters.empty()) meters.push_back(MeterOption{base->address, false, 0});

  std::vector<std::unique_ptr<single_phase::MeterSim>> sims;
  SharedLine bus;
  for (const MeterOption& m : meters) {
    auto sim = std::make_unique<single_phase::MeterSim>(*base);
    sim->state().address = m.address;
    sim->state().serial = m.address % 100000000u;
    if (m.ownDelay) sim->state().answerDelayMs = m.delayMs;
    sim->faults() = faults;
    if (!bus.attach(*sim)) {
      std::fprintf(stderr, "kelmora-sim: at most %zu meters on one line\n", SharedLine::kMaxDevices);
      return 2;
    }
    sims.push_back(std::move(sim));
  }
  ByteDevice& device = sims.size() == 1 ? static_cast<ByteDevice&>(*sims.front()) : static_cast<ByteDevice&>(bus);
  LineServer::installSignalHandlers();
  LineServer server(device, options);
  const int rc = tcp ? server.serveTcp(static_cast<uint16_t>(port)) : server.servePty();
  return rc == 0 ? 0 : 1;
}
