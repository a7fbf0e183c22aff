/*
 * Opens the connection the tool uses to reach a meter (a serial port, a TCP connection, or an
 * in-process simulated three-phase meter) and creates the meter client on it. Most commands go
 * through the library's slot-based client on kSlot, while the commands picked by needsOwnClient
 * build their own channel and a Kel_Zephran3Phase_Client context held in Resources. MeterLink
 * keeps one flag per thing it opened, so the destructor closes only those. The TCP callbacks find
 * the socket through a file-level pointer, because they get no context. loadPassword supplies the
 * six-digit password that open hands to either client.
 */
#include "meter_link.h"

#include <kelmora/kelmora.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>

#include "in_process_line.h"
#include "line_server.h"
#include "three_phase/meter_sim.h"

namespace kel::tools {

namespace {

// Host callbacks receive no user context from the flat interface, so the one TCP socket of the
// tool lives here while the link is open.
Kel_P_Tcp* gTcpSocket = nullptr;

// Reports the whole length as written when the write succeeds and 0 otherwise. The timeout and
// owner arguments are ignored. Without an open socket it fails with KEL_E_NOT_READY.
uint32_t tcpWrite(void* /*owner*/, const uint8_t* data, uint32_t length, uint32_t /*timeoutMs*/,
                  uint32_t* written) {
  if (gTcpSocket == nullptr) return KEL_E_NOT_READY;
  *written = 0;
  uint32_t rc = Kel_P_Tcp_Write(gTcpSocket, data, length);
  if (!KEL_FAILED(rc)) *written = length;
  return rc;
}

// Passes the caller's timeout to the socket read. Without an open socket it fails with
// KEL_E_NOT_READY.
uint32_t tcpRead(void* /*owner*/, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  if (gTcpSocket == nullptr) return KEL_E_NOT_READY;
  return Kel_P_Tcp_Read(gTcpSocket, timeoutMs, buffer, capacity, received);
}

// Accepts exactly six ASCII digits, so "012345" passes while "12345" and "12a456" fail.
bool isSixDigits(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The simulated meter keeps the computer's local time, like a meter that was set recently.
void setSimulatorClock(sim::three_phase::MeterState& state) {
  // If localtime_r fails, the simulator keeps the clock from defaultState.
  time_t now = std::time(nullptr);
  struct tm fields {};
  if (localtime_r(&now, &fields) == nullptr) return;
  // tm_sec can reach 60 in a leap second, so it is clamped to 59.
  state.clock.second = static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  state.clock.minute = static_cast<uint8_t>(fields.tm_min);
  state.clock.hour = static_cast<uint8_t>(fields.tm_hour);
  state.clock.day = static_cast<uint8_t>(fields.tm_mday);
  state.clock.month = static_cast<uint8_t>(fields.tm_mon + 1);
  int year = fields.tm_year + 1900;
  // The year is clamped to 2000–2099, the range the tool's times accept, so 1999 becomes 2000.
  state.clock.year = static_cast<uint16_t>(year < 2000 ? 2000 : (year > 2099 ? 2099 : year));
}

// A history to read: two weeks of 30-minute load profile up to the meter's clock and a few events
// in the journals, as a meter in service would have.
void fillSimulatorHistory(sim::three_phase::MeterState& state) {
  // Builds the history back from the meter clock, truncated to the minute, over kDays days.
  constexpr uint32_t kDays = 14;
  Kel_DateTime now{};
  Kel_DateTime start{};
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (KEL_FAILED(Kel_Utils_CreateDateTime(state.clock.year, state.clock.month, state.clock.day, state.clock.hour,
                                          state.clock.minute, 0, 0, &now))) {
    return;
  }
  start.Seconds = now.Seconds - static_cast<int64_t>(kDays) * 86400;
  // The start instant is decoded back into calendar fields so it can be given as a MeterClock.
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&start, &year, &month, &day, &hour, &minute, &second, &ms))) return;
  sim::three_phase::MeterClock from = state.clock;
  from.year = year;
  from.month = month;
  from.day = day;
  from.hour = hour;
  from.minute = minute;
  from.second = 0;
  // Records of every completed period up to now.
  const uint32_t records = static_cast<uint32_t>((now.Seconds - start.Seconds) / 1800);
  sim::three_phase::rebuildProfile(state, state.loadProfile, from, 30, records);

  // Power off and on (journal 1) and a cover opening (journal 2) on some of those days.
  for (uint32_t d = 1; d < kDays; d += 3) {
    Kel_DateTime at{};
    at.Seconds = start.Seconds + static_cast<int64_t>(d) * 86400 + 3600 * (d % 12);
    if (KEL_FAILED(Kel_Utils_DecodeDateTime(&at, &year, &month, &day, &hour, &minute, &second, &ms))) return;
    sim::three_phase::MeterClock off = state.clock;
    off.year = year;
    off.month = month;
    off.day = day;
    off.hour = hour;
    off.minute = 10;
    off.second = 0;
    sim::three_phase::MeterClock on = off;
    on.minute = 15;
    // Journal 1 gets a power-off at :10 with its power-on at :15, and journal 2 gets a single
    // entry at :15.
    sim::three_phase::addJournalEntry(state, 1, off, &on);
    sim::three_phase::addJournalEntry(state, 2, on, nullptr);
  }
}

}  // namespace

// Only these two commands get a channel and client of the tool's own. Every other command uses the
// slot-based client.
bool needsOwnClient(const std::string& command) { return command == "display" || command == "firmware-update"; }

// Allocated only by open, for own serial channels, TCP and the simulator, so every use of
// resources_ checks that it exists.
struct MeterLink::Resources {
  std::unique_ptr<sim::three_phase::MeterSim> meter;
  std::unique_ptr<sim::InProcessLine> line;
  Kel_P_Tcp socket{};
  // The tool's own channel and client (display, firmware update).
  Kel_P_Serial serialPort{};
  Kel_CallbackChannel callbacks{};
  Kel_SerialChannel channel{};
  Kel_Zephran3Phase_Client_Context client{};
};

MeterLink::MeterLink() = default;

// Returns null unless open built the tool's own channel and client.
Kel_Zephran3Phase_Client_Context* MeterLink::client() {
  return ownChannel_ && resources_ ? &resources_->client : nullptr;
}

// Deletes the own channel before closing the serial port under it. It clears gTcpSocket together
// with the socket so the callbacks never reach a closed socket.
MeterLink::~MeterLink() {
  if (ownChannel_ && resources_) Kel_SerialChannel_Delete(&resources_->channel);
  if (ownSerialOpen_ && resources_) Kel_P_Serial_Close(&resources_->serialPort);
  if (serialOpen_) CloseSerialChannelContext(kSlot);
  if (tcpOpen_ && resources_) {
    Kel_P_Tcp_Close(&resources_->socket);
    gTcpSocket = nullptr;
  }
  // Undoes makeCurrent for the simulated line.
  if (resources_ && resources_->line) resources_->line->releaseCurrent();
}

// Builds the tool's own channel in resources_, which must already exist: a serial port set to 9600
// baud, or a callback channel over TCP or the current simulated line. step names the part that
// failed.
uint32_t MeterLink::openOwnChannel(const Options& options, std::string& step) {
  uint32_t rc = KEL_OK;
  if (options.link == LinkKind::Serial) {
    rc = Kel_P_Serial_CreateContext(&resources_->serialPort);
    if (!KEL_FAILED(rc)) rc = Kel_P_Serial_Factory_Open(options.serialPort.c_str(), &resources_->serialPort);
    if (KEL_FAILED(rc)) {
      step = "opening serial port " + options.serialPort;
      return rc;
    }
    // Set as soon as the port opens, so the destructor closes it even if creating the channel
    // fails next.
    ownSerialOpen_ = true;
    rc = Kel_SerialChannel_CreateContext(&resources_->serialPort, &resources_->channel);
    if (!KEL_FAILED(rc)) rc = Kel_SerialChannel_SetParams(&resources_->channel, 9600, 0, 8, 1, 0);
  } else {
    Kel_CallbackChannel callbacks{};
    if (options.link == LinkKind::Tcp) {
      callbacks.WriteCallback = tcpWrite;
      callbacks.ReadCallback = tcpRead;
    } else {
      callbacks.WriteCallback = sim::InProcessLine::writeCurrent;
      callbacks.ReadCallback = sim::InProcessLine::readCurrent;
    }
    rc = Kel_CallbackChannel_CreateContext(&resources_->callbacks, &callbacks, &resources_->channel);
  }
  if (KEL_FAILED(rc)) {
    step = "creating the channel";
    return rc;
  }
  ownChannel_ = true;
  return KEL_OK;
}

uint32_t MeterLink::open(const Options& options, const std::string& password, std::string& step) {
  // The library is initialised before any channel is created.
  uint32_t rc = Init();
  if (KEL_FAILED(rc)) {
    step = "initialising the library";
    return rc;
  }

  const bool own = needsOwnClient(options.command);
  std::string effectivePassword = password;
  // An own client over serial builds its channel here. The switch below then takes the None case
  // for it.
  if (own && options.link == LinkKind::Serial) {
    resources_ = std::make_unique<Resources>();
    rc = openOwnChannel(options, step);
    if (KEL_FAILED(rc)) return rc;
  }
  switch (own && options.link == LinkKind::Serial ? LinkKind::None : options.link) {
    case LinkKind::Serial:
      rc = CreateSerialChannelContext(kSlot, options.serialPort.c_str());
      if (KEL_FAILED(rc)) {
        step = "opening serial port " + options.serialPort;
        return rc;
      }
      serialOpen_ = true;
      break;

    case LinkKind::Tcp:
      resources_ = std::make_unique<Resources>();
      rc = Kel_P_Tcp_Create_Context(&resources_->socket);
      if (!KEL_FAILED(rc)) {
        rc = Kel_P_Tcp_Client_Create(&resources_->socket, options.tcpHost.c_str(), options.tcpPort,
                                     options.connectTimeoutMs);
      }
      if (KEL_FAILED(rc)) {
        step = "connecting to " + options.tcpHost + ":" + std::to_string(options.tcpPort);
        return rc;
      }
      tcpOpen_ = true;
      // Set before the channel is created, so tcpRead and tcpWrite find the socket from the first
      // exchange on.
      gTcpSocket = &resources_->socket;
      // The slot-based callback channel takes the read callback first and the write callback
      // second.
      rc = own ? openOwnChannel(options, step) : CreateCallbackChannelContext(kSlot, tcpRead, tcpWrite);
      if (KEL_FAILED(rc)) {
        step = "creating the TCP channel";
        return rc;
      }
      break;

    case LinkKind::Simulate: {
      resources_ = std::make_unique<Resources>();
      sim::three_phase::MeterState state = sim::three_phase::defaultState();
      setSimulatorClock(state);
      fillSimulatorHistory(state);
      resources_->meter = std::make_unique<sim::three_phase::MeterSim>(state);
      // The simulator answers on the real clock; a read waits for its answer by sleeping.
      resources_->line = std::make_unique<sim::InProcessLine>(
          *resources_->meter, [] { return sim::steadyMs(); },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      // Makes this line the one the static readCurrent and writeCurrent callbacks use, which is
      // why it comes before the channel.
      resources_->line->makeCurrent();
      rc = own ? openOwnChannel(options, step)
               : CreateCallbackChannelContext(kSlot, sim::InProcessLine::readCurrent, sim::InProcessLine::writeCurrent);
      if (KEL_FAILED(rc)) {
        step = "creating the simulator channel";
        return rc;
      }
      // Without a password from the user, the simulator's level-2 digits are turned into text,
      // each digit taken modulo 10.
      if (effectivePassword.empty()) {
        // The tool made this meter, so it knows its access-level-2 password.
        for (uint8_t digit : resources_->meter->state().passwordLevel2) {
          effectivePassword += static_cast<char>('0' + digit % 10);
        }
      }
      break;
    }

    case LinkKind::None:
      // The own serial case already has its channel. Any other link reaching None means no
      // connection was chosen.
      if (own && options.link == LinkKind::Serial) break;  // opened above
      step = "choosing the connection";
      return KEL_E_INVALID_ARG;
  }

  if (own) {
    // Turns each digit character into its value, at most six. The client gets length 6 with these
    // bytes, or length 0 and null when there is no password.
    uint8_t bytes[6] = {};
    for (size_t i = 0; i < effectivePassword.size() && i < sizeof bytes; ++i) {
      bytes[i] = static_cast<uint8_t>(effectivePassword[i] - '0');
    }
    // Only the low byte of the address is passed to the own client.
    rc = Kel_Zephran3Phase_Client_CreateContext(&resources_->client, &resources_->channel, options.address & 0xFFu,
                                                effectivePassword.empty() ? 0 : 6,
                                                effectivePassword.empty() ? nullptr : bytes, options.writeTimeoutMs,
                                                options.interByteTimeoutMs, options.answerTimeoutMs, 9600, 0, 8, 1, 0);
    if (KEL_FAILED(rc)) step = "creating the meter client";
    return KEL_FAILED(rc) ? rc : KEL_OK;
  }

  // Line speed 9600 baud: the serial channel is opened at that rate.
  rc = ZephranCreate(kSlot, options.address, 0, options.writeTimeoutMs, options.interByteTimeoutMs,
                     options.answerTimeoutMs, 9600, effectivePassword.empty() ? nullptr : effectivePassword.c_str());
  if (KEL_FAILED(rc)) {
    step = "creating the meter client";
    return rc;
  }
  return KEL_OK;
}

// Takes the first line of --password-file, without trailing CR or spaces, or else a non-empty
// KELMORA_PASSWORD. With neither, it succeeds with an empty password. A value that is not six
// digits is rejected and cleared.
bool loadPassword(const Options& options, std::string& password, std::string& message) {
  password.clear();
  if (!options.passwordFile.empty()) {
    std::ifstream in(options.passwordFile);
    if (!in) {
      message = "cannot read the password file " + options.passwordFile;
      return false;
    }
    std::getline(in, password);
    while (!password.empty() && (password.back() == '\r' || password.back() == ' ')) password.pop_back();
  } else if (const char* env = std::getenv("KELMORA_PASSWORD"); env != nullptr && *env != '\0') {
    password = env;
  } else {
    return true;
  }
  if (!isSixDigits(password)) {
    // The text itself is a secret: never echo it.
    message = "the meter password must be six digits";
    password.clear();
    return false;
  }
  return true;
}

}  // namespace kel::tools
