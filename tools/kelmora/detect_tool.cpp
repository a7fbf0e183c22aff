// kelmora detect: the library's meter detector on a serial line, with a progress line while the sweep
// runs and Ctrl-C ending it at once.
//
//   kelmora detect --port DEVICE [--address N | --slot N] [--json]
//
// The port is opened as the tool's Line (line.h: failures named from the system's reason) and its
// device lock is held for the whole sweep, so other programs on the line take turns with it. The
// detector talks through a callback channel of the tool that passes every byte on to the line's
// channel, so the tool sees each probe as it goes out (the progress line); Ctrl-C (interrupt.h) stops
// the read on the line at once. Failures go through the tool's failure forms (failure.h). By default the
// tool's own detector record runs the sweep and the whole logical device name is shown; with --slot
// the flat DetectMeter runs in that library slot, as a host application calls it, and shows what it
// reports (the address and the name's characters after the first 8).
#include "detect_tool.h"

#include <kelmora/kelmora.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "byte_device.h"
#include "family.h"
#include "interrupt.h"
#include "line.h"
#include "output.h"

namespace kel::tools::detect {

namespace {

constexpr int kProbes = 330;  // lower addresses 16 to 125 from clients 16, 32 and 48
constexpr uint8_t kDisc = 0x53;

const char kHelp[] =
    "usage: kelmora detect --port DEVICE [--address N | --slot N] [--json]\n"
    "\n"
    "Finds a DLMS meter on a serial line without knowing its HDLC address: asks the lower addresses\n"
    "16 to 125 (upper address 1) from client 16, then 32, then 48, at 9600 baud, and at the first\n"
    "address that answers connects, associates without a password, reads the logical device name\n"
    "and disconnects. A line without a meter takes about 50 s; at most two minutes.\n"
    "\n"
    "  --port DEVICE   serial port (/dev/ttyUSB0, or 1 for the first USB or board port)\n"
    "  --address N     ask only this lower address (0 to 127), from each client in turn\n"
    "  --slot N        run the library's flat DetectMeter in slot N (0 to 255), as a host\n"
    "                  application does; it reports the name's characters after the first 8\n"
    "  --json          one JSON object on standard output\n"
    "\n"
    "Exit status: 0 a meter was found, 1 none answered or the line failed, 2 usage error,\n"
    "130 interrupted (Ctrl-C ends the sweep at once).\n";

struct DetectOptions {
  std::string port;
  int address = -1;
  int slot = -1;
  bool json = false;
  bool help = false;
};

bool parseNumber(const std::string& text, long min, long max, int& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < min || value > max) return false;
  out = static_cast<int>(value);
  return true;
}

std::string parse(const std::vector<std::string>& args, DetectOptions& o) {
  bool command = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--port") {
      if (!hasValue) return "--port needs a device";
      o.port = args[++i];
    } else if (a == "--address") {
      if (!hasValue || !parseNumber(args[++i], 0, 127, o.address)) return "--address takes a lower address from 0 to 127";
    } else if (a == "--slot") {
      if (!hasValue || !parseNumber(args[++i], 0, 255, o.slot)) return "--slot takes a slot from 0 to 255";
    } else if (a == "detect" && !command) {
      command = true;
    } else {
      return "detect does not take \"" + a + "\"";
    }
  }
  if (o.help) return "";
  if (o.port.empty()) return "no serial port given: use --port DEVICE";
  if (o.address >= 0 && o.slot >= 0) return "give --address or --slot, not both (DetectMeter sweeps every address)";
  return "";
}

// ---- Output ----------------------------------------------------------------------------------------

// The name as the meter sent it, with bytes that are not printable shown as \xNN.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string hexText(const uint8_t* bytes, size_t length) {
  std::string out;
  char pair[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    out += pair;
  }
  return out;
}

// ---- The line --------------------------------------------------------------------------------------

// The tool's line behind the detector's callback channel, and what the progress line shows.
struct Probes {
  Line* line = nullptr;
  bool progress = false;  // standard error is a terminal
  int count = 0;
  int single = -1;        // the one address asked, or -1 for the sweep
};

Probes* current = nullptr;  // the flat interface's callbacks get no user context

void showProbe(Probes& probes, const uint8_t* frame, uint32_t length) {
  // 7E A0 08 02 (lower shl 1)|1 (client shl 1)|1 53 ...: a probe.
  if (length < 8 || frame[6] != kDisc) return;
  ++probes.count;
  if (!probes.progress) return;
  const int lower = frame[4] >> 1, client = frame[5] >> 1;
  if (probes.single >= 0) {
    std::fprintf(stderr, "\r\033[Kasking address %d from client %d", lower, client);
  } else {
    std::fprintf(stderr, "\r\033[Kasking address %d from client %d (%d of %d)", lower, client,
                 probes.count < kProbes ? probes.count : kProbes, kProbes);
  }
  std::fflush(stderr);
}

uint32_t forwardWrite(void* user, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  Probes& probes = user != nullptr ? *static_cast<Probes*>(user) : *current;
  showProbe(probes, data, length);
  // The detector clears the line before every frame; the callback channel has no clear of its own.
  Kel_SerialChannel_ClearBuffer(probes.line->channel(), KEL_CHANNEL_CLEAR_RECEIVE);
  return Kel_SerialChannel_Write(probes.line->channel(), data, length, timeoutMs, written);
}

uint32_t forwardRead(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  Probes& probes = user != nullptr ? *static_cast<Probes*>(user) : *current;
  *received = 0;
  // Waits in short steps: the line's guard turns Ctrl-C into a stop at the next step.
  while (timeoutMs > 0) {
    const uint32_t step = timeoutMs < 50 ? timeoutMs : 50;
    const uint32_t result = Kel_SerialChannel_Read(probes.line->channel(), buffer, capacity, step, received);
    if (KEL_FAILED(result) || result == KEL_STOP_REQUESTED || *received > 0) return result;
    if (interrupt::requested()) return KEL_STOP_REQUESTED;
    timeoutMs -= step;
  }
  return KEL_OK;
}

}  // namespace

bool chosen(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--port" || a == "--address" || a == "--slot") {
      ++i;  // its value
    } else if (!a.empty() && a[0] != '-') {
      return a == "detect";
    }
  }
  return false;
}

int run(const std::vector<std::string>& args) {
  DetectOptions o;
  const std::string problem = parse(args, o);
  if (o.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "kelmora: %s\nTry \"kelmora detect --help\".\n", problem.c_str());
    return kExitUsage;
  }

  Output output(o.json ? Format::Json : Format::Table);
  // A failure, said the tool's way; with --json the error object also says that nothing was found.
  auto fail = [&](const Failure& failure) {
    output.failure("detect", failure, ",\"found\":false");
    return exitStatusOf(failure);
  };

  interrupt::install();
  interrupt::setRule(interrupt::Rule::Stop);
  Options lineOptions;
  lineOptions.link = LinkKind::Serial;
  lineOptions.serialPort = o.port;
  lineOptions.baud = 9600;  // the detector's speed, 8N1
  Line line;
  Failure failure = line.open(lineOptions, nullptr);
  if (!failure.ok()) return fail(failure);
  Meter meter;  // no session: what operationFailure needs to name the line
  meter.line = &line;
  meter.description = "the meter on " + line.name();

  Probes probes;
  probes.line = &line;
  probes.progress = isatty(STDERR_FILENO) == 1;
  probes.single = o.address;
  current = &probes;
  struct Reset {
    ~Reset() { current = nullptr; }
  } reset;

  // The sweep holds the device: another program's frames in between would spoil the answers.
  uint32_t rc = line.lock(kLineWaitMs, output);
  if (KEL_FAILED(rc) || rc == KEL_STOP_REQUESTED) return fail(operationFailure(meter, "waiting for the line", rc));

  uint32_t found = 0;
  uint8_t address = 0;
  uint8_t client = 0;
  std::string name;
  std::string ids;
  static Kel_MeterDetector detector;  // large: not on the stack
  Kel_CallbackChannel record{};
  Kel_SerialChannel channel{};
  if (o.slot >= 0) {
    Init();
    rc = CreateCallbackChannelContext(o.slot, forwardRead, forwardWrite);
    if (!KEL_FAILED(rc)) {
      char tail[10] = {};
      rc = DetectMeter(o.slot, &found, &address, tail);
      name = tail;
    }
  } else {
    const Kel_CallbackChannel callbacks{&probes, forwardWrite, forwardRead};
    rc = Kel_CallbackChannel_CreateContext(&record, &callbacks, &channel);
    if (!KEL_FAILED(rc)) rc = Kel_MeterDetector_CreateContext(&channel, &detector);
    if (!KEL_FAILED(rc)) {
      rc = o.address >= 0 ? Kel_MeterDetector_DetectOneAddress(&detector, static_cast<uint8_t>(o.address), &found)
                          : Kel_MeterDetector_DetectAnyAddress(&detector, &found);
    }
    if (found == 1) {
      address = detector.Address;
      client = detector.ClientAddress;
      name.assign(reinterpret_cast<const char*>(detector.LogicalDeviceName + 1), detector.LogicalDeviceName[0]);
      ids = hexText(detector.MeterIds, sizeof detector.MeterIds);
    }
  }
  line.unlock();
  if (probes.progress) std::fputs("\r\033[K", stderr);

  if (KEL_KIND(rc) == KEL_STOP_REQUESTED || interrupt::requested()) {
    return fail(Failure::interrupted("interrupted after " + std::to_string(probes.count) + " probes"));
  }
  if (KEL_FAILED(rc)) return fail(operationFailure(meter, "detecting the meter", rc));
  if (found != 1) {
    const std::string where = o.address >= 0 ? "at address " + std::to_string(o.address)
                                             : "at addresses 16 to 125";
    return fail(Failure::explained("no DLMS meter answered on " + line.name() + " " + where +
                                       " from clients 16, 32 and 48",
                                   "check the wiring and that the meter speaks DLMS over HDLC at 9600 baud",
                                   "detecting the meter", 0));
  }

  const std::string nameKey = o.slot >= 0 ? "logicalDeviceNameEnd" : "logicalDeviceName";
  if (o.json) {
    std::string out = "{\"command\":\"detect\",\"ok\":true,\"found\":true,\"port\":" + jsonString(line.name()) +
                      ",\"upperAddress\":1,\"lowerAddress\":" + std::to_string(address);
    if (client != 0) out += ",\"clientAddress\":" + std::to_string(client);
    out += ",\"" + nameKey + "\":" + jsonString(name);
    if (!ids.empty()) out += ",\"meterIds\":" + jsonString(ids);
    out += "}\n";
    output.out(out);
  } else {
    std::printf("DLMS meter on %s\n", line.name().c_str());
    std::printf("  HDLC address          upper 1, lower %u\n", address);
    if (client != 0) std::printf("  answered client       %u\n", client);
    if (o.slot >= 0) {
      std::printf("  name after 8th char   %s\n", printable(name).c_str());
    } else {
      std::printf("  logical device name   %s\n", printable(name).c_str());
      std::printf("  meter identifiers     %s\n", ids.c_str());
    }
  }
  return kExitOk;
}

}  // namespace kel::tools::detect
