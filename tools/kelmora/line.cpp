/*
 * Opens the library's byte channel to the meter over a serial port, TCP, UDP or the in-process
 * simulator, and turns each open failure into a message with a hint picked from the system's last
 * error number. Line owns every handle it opens and records each success in a flag, so the
 * destructor alone undoes an open that failed halfway. After open the channel's read and write
 * pass through the interrupt guards. lock() and unlock() bracket a command's exchanges. Trace
 * frames reach the chosen Output through a file-level pointer, because the library's frame
 * callback is registered without user data.
 */
#include "line.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "byte_device.h"
#include "in_process_line.h"
#include "interrupt.h"
#include "line_server.h"
#include "output.h"

namespace kel::tools {

namespace {

// What the system said, or a plain "failed" when it said nothing.
std::string reasonText(const SystemReason& reason) { return reason.text.empty() ? "failed" : reason.text; }

// The hint follows the errno value of the failed call; EACCES, for example, adds the dialout-group
// advice. KEL_E_INVALID_ARG means the library did not take the name at all, so the message says
// that and gives no hint. Other numbers give the bare system text, or "failed" when there is none.
Failure serialFailure(const std::string& device, const std::string& what, uint32_t code) {
  const SystemReason reason = lastSystemReason();
  std::string hint;
  switch (reason.number) {
    case EACCES:
    case EPERM:
      hint = "is the user in the dialout group? sudo usermod -aG dialout $USER, then log in again";
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      hint = "is the converter plugged in? ls /dev/ttyUSB* /dev/ttyACM* lists the serial ports";
      break;
    case EBUSY:
      hint = "another program has the port open";
      break;
    case ENOTTY:
    case EINVAL:
      hint = "is " + device + " a serial port?";
      break;
    case EIO:
      hint = "the device stopped answering; unplug the converter and plug it in again";
      break;
    default:
      break;
  }
  if (code == KEL_E_INVALID_ARG) {
    return Failure::explained(what + ": not a device path or port number", "", what, code);
  }
  return Failure::explained(what + ": " + reasonText(reason), hint, what, code);
}

// IPv6 literals are bracketed for display: host fe80::1 with port 5000 reads "[fe80::1]:5000". A
// failed name lookup is reported on its own before the other cases, since the connection hints
// below would not fit it.
Failure socketFailure(const std::string& host, uint16_t port, bool udp, uint32_t code) {
  const SystemReason reason = lastSystemReason();
  const std::string endpoint = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                               std::to_string(port);
  if (reason.resolver || reason.call == "getaddrinfo") {
    return Failure::explained("cannot resolve " + host + ": " + reasonText(reason),
                              "check the host name, or give the meter's address as digits", "resolving " + host,
                              code);
  }
  if (code == KEL_E_INVALID_ARG) {
    return Failure::explained(std::string("cannot use ") + endpoint + ": not a host name or address", "",
                              "connecting to " + endpoint, code);
  }
  std::string hint;
  switch (reason.number) {
    case ECONNREFUSED:
      hint = "is the converter on, and listening on port " + std::to_string(port) + "?";
      break;
    case ETIMEDOUT:
      hint = "check the address and the network, or allow more time with --connect-timeout";
      break;
    case ENETUNREACH:
    case EHOSTUNREACH:
      hint = "check the address and this computer's network settings";
      break;
    default:
      break;
  }
  return Failure::explained(std::string(udp ? "cannot send to " : "cannot connect to ") + endpoint + ": " +
                                reasonText(reason),
                            hint, "connecting to " + endpoint, code);
}

// printFrame is registered with a null user pointer, so this is how it finds its Output; traceTo
// sets it and the destructor clears it.
Output* gTraceOutput = nullptr;

// Prints one line per frame: the time of day to the millisecond, TX or RX, then every byte in hex.
// Bytes inside any of the frame's secret ranges print as ** so passwords are blanked.
void printFrame(void* /*user*/, const Kel_TraceFrame* frame) {
  if (gTraceOutput == nullptr || frame == nullptr) return;
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Kel_Utils_DecodeDateTime(&frame->Time, &year, &month, &day, &hour, &minute, &second, &ms);
  char head[64];
  std::snprintf(head, sizeof head, "kelmora: trace %02u:%02u:%02u.%03u %s", hour, minute, second,
                static_cast<unsigned>(frame->Time.Microseconds / 1000), frame->Direction == KEL_TRACE_SENT ? "TX" : "RX");
  std::string line = head;
  for (uint32_t i = 0; i < frame->Length; ++i) {
    bool secret = false;
    // Byte i is secret when Offset <= i < Offset + Length, tested as i - Offset < Length so the
    // sum cannot overflow. With Offset 4 and Length 6, bytes 4 to 9 are blanked. At most
    // KEL_TRACE_SECRETS_MAX ranges are read, whatever SecretsCount says.
    for (uint32_t s = 0; s < frame->SecretsCount && s < KEL_TRACE_SECRETS_MAX; ++s) {
      secret = secret || (i >= frame->Secrets[s].Offset && i - frame->Secrets[s].Offset < frame->Secrets[s].Length);
    }
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", frame->Bytes[i]);
    line += std::string(" ") + (secret ? "**" : cell);
  }
  gTraceOutput->err(line + "\n");
}

}  // namespace

Line::Line() = default;

// The lock is returned and the trace callback removed before the channel is deleted, and the
// channel goes before the port or socket beneath it. Each flag guards a step that open may not
// have reached.
Line::~Line() {
  unlock();
  if (tracing_) {
    Kel_Trace_SetFrameCallback(nullptr, nullptr);
    gTraceOutput = nullptr;
  }
  if (channelMade_) Kel_SerialChannel_Delete(&channel_);
  if (serialOpen_) Kel_P_Serial_Close(&serialPort_);
  if (tcpOpen_) Kel_P_Tcp_Close(&tcpSocket_);
  if (udpOpen_) Kel_P_Udp_Close(&udpSocket_);
}

void Line::traceTo(Output* output) {
  gTraceOutput = output;
  tracing_ = output != nullptr;
  Kel_Trace_SetFrameCallback(output != nullptr ? printFrame : nullptr, nullptr);
}

// kind_ is set first so serial() answers even after a failed open. Clearing the system reason
// keeps a leftover one out of this open's failure messages.
Failure Line::open(const Options& options, std::unique_ptr<kel::sim::ByteDevice> simulated) {
  kind_ = options.link;
  clearSystemReason();
  uint32_t rc = KEL_OK;
  switch (options.link) {
    case LinkKind::Serial: {
      name_ = options.serialPort;
      Kel_P_Serial_CreateContext(&serialPort_);
      rc = Kel_P_Serial_Factory_Open(options.serialPort.c_str(), &serialPort_);
      if (KEL_FAILED(rc)) return serialFailure(name_, "cannot open " + name_, rc);
      serialOpen_ = true;
      name_ = serialPort_.Path;  // a port number names its device now
      // Cleared again so a failure to take the lock is explained by its own reason, not by the
      // open's.
      clearSystemReason();
      rc = Kel_SerialChannel_CreateContext(&serialPort_, &channel_);
      if (KEL_FAILED(rc)) return serialFailure(name_, "cannot take the lock of " + name_, rc);
      channelMade_ = true;
      rc = Kel_SerialChannel_SetParams(&channel_, options.baud, options.parity, 8, 1, 0);
      if (KEL_FAILED(rc)) {
        return serialFailure(name_, "cannot set " + name_ + " to " + std::to_string(options.baud) + " baud", rc);
      }
      break;
    }
    case LinkKind::Tcp: {
      name_ = (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) + ":" +
              std::to_string(options.port);
      Kel_P_Tcp_Create_Context(&tcpSocket_);
      rc = Kel_P_Tcp_Client_Create(&tcpSocket_, options.host.c_str(), options.port, options.connectTimeoutMs);
      if (KEL_FAILED(rc)) return socketFailure(options.host, options.port, false, rc);
      tcpOpen_ = true;
      rc = Kel_TcpChannel_CreateContext(&tcpSocket_, &channel_);
      if (KEL_FAILED(rc)) return Failure::library("creating the TCP channel", rc);
      channelMade_ = true;
      break;
    }
    case LinkKind::Udp: {
      name_ = (options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host) + ":" +
              std::to_string(options.port) + " (UDP)";
      Kel_P_Udp_Create_Context(&udpSocket_);
      rc = Kel_P_Udp_Client_Create(&udpSocket_, options.host.c_str(), options.port);
      if (KEL_FAILED(rc)) return socketFailure(options.host, options.port, true, rc);
      udpOpen_ = true;
      rc = Kel_UdpChannel_CreateContext(&udpSocket_, &channel_);
      if (KEL_FAILED(rc)) return Failure::library("creating the UDP channel", rc);
      channelMade_ = true;
      break;
    }
    case LinkKind::Simulate: {
      name_ = "the built-in simulator";
      device_ = std::move(simulated);
      // main passes a null device when the family has no simulator, and this usage failure ends
      // the run before any channel exists.
      if (!device_) return Failure::usage("this meter family has no built-in simulator");
      // The simulated meter answers on the real clock; a read waits for its answer by sleeping.
      inProcess_ = std::make_unique<kel::sim::InProcessLine>(
          *device_, [] { return kel::sim::steadyMs(); },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      // A host-callback channel: its lock is this process's own (the meter lives in this process), so
      // tools running side by side do not wait for each other and nothing is left behind on the system.
      const Kel_CallbackChannel callbacks = inProcess_->callbacks();
      rc = Kel_CallbackChannel_CreateContext(&callbacks_, &callbacks, &channel_);
      if (KEL_FAILED(rc)) return Failure::library("creating the simulator's channel", rc);
      channelMade_ = true;
      break;
    }
    case LinkKind::None:
      return Failure::usage("no connection given");
  }
  // Every kind that opened reaches this point, so the stop guards cover serial, network and
  // simulated lines alike; LinkKind::None has already returned.
  interrupt::guardChannel(&channel_);
  return Failure::none();
}

// Without a channel there is nothing to lock. With waitMs 120000 this makes up to 600 tries of 200
// ms each. Once the deadline has passed the slice is 0, one last try is made without waiting, and
// its result is returned.
uint32_t Line::lock(uint32_t waitMs, Output& output) {
  if (!channelMade_) return KEL_E_INVALID_ARG;
  // The wait goes in short slices, so that Ctrl-C ends it at once rather than after waitMs.
  constexpr uint32_t kSliceMs = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (bool told = false;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const uint32_t slice = left.count() <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(left.count(), kSliceMs));
    const uint32_t rc = Kel_SerialChannel_ThreadLock(&channel_, slice);
    if (!KEL_FAILED(rc)) {
      locked_ = true;
      return KEL_OK;
    }
    // Any failure other than a timeout ends the wait with that code, and so does a timeout on the
    // final zero-length try.
    if (rc != KEL_E_TIMEOUT || slice == 0) return rc;
    // Checked between slices, so Ctrl-C is answered within about 200 ms.
    if (interrupt::requested()) return KEL_STOP_REQUESTED;
    if (!told && isatty(STDERR_FILENO) == 1) {
      output.err("kelmora: " + name_ + " is in use by another program; waiting for it (Ctrl-C gives up)\n");
      told = true;
    }
  }
}

// locked_ makes a second call, such as the destructor's after main's, do nothing.
void Line::unlock() {
  if (!locked_) return;
  Kel_SerialChannel_ThreadUnLock(&channel_);
  locked_ = false;
}

}  // namespace kel::tools
