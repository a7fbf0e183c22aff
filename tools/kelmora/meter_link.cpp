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

uint32_t tcpWrite(void* /*owner*/, const uint8_t* data, uint32_t length, uint32_t /*timeoutMs*/,
                  uint32_t* written) {
  if (gTcpSocket == nullptr) return KEL_E_NOT_READY;
  *written = 0;
  uint32_t rc = Kel_P_Tcp_Write(gTcpSocket, data, length);
  if (!KEL_FAILED(rc)) *written = length;
  return rc;
}

uint32_t tcpRead(void* /*owner*/, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  if (gTcpSocket == nullptr) return KEL_E_NOT_READY;
  return Kel_P_Tcp_Read(gTcpSocket, timeoutMs, buffer, capacity, received);
}

bool isSixDigits(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The simulated meter keeps the computer's local time, like a meter that was set recently.
void setSimulatorClock(sim::three_phase::MeterState& state) {
  time_t now = std::time(nullptr);
  struct tm fields {};
  if (localtime_r(&now, &fields) == nullptr) return;
  state.clock.second = static_cast<uint8_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  state.clock.minute = static_cast<uint8_t>(fields.tm_min);
  state.clock.hour = static_cast<uint8_t>(fields.tm_hour);
  state.clock.day = static_cast<uint8_t>(fields.tm_mday);
  state.clock.month = static_cast<uint8_t>(fields.tm_mon + 1);
  int year = fields.tm_year + 1900;
  state.clock.year = static_cast<uint16_t>(year < 2000 ? 2000 : (year > 2099 ? 2099 : year));
}

}  // namespace

struct MeterLink::Resources {
  std::unique_ptr<sim::three_phase::MeterSim> meter;
  std::unique_ptr<sim::InProcessLine> line;
  Kel_P_Tcp socket{};
};

MeterLink::MeterLink() = default;

MeterLink::~MeterLink() {
  if (serialOpen_) CloseSerialChannelContext(kSlot);
  if (tcpOpen_ && resources_) {
    Kel_P_Tcp_Close(&resources_->socket);
    gTcpSocket = nullptr;
  }
  if (resources_ && resources_->line) resources_->line->releaseCurrent();
}

uint32_t MeterLink::open(const Options& options, const std::string& password, std::string& step) {
  uint32_t rc = Init();
  if (KEL_FAILED(rc)) {
    step = "initialising the library";
    return rc;
  }

  std::string effectivePassword = password;
  switch (options.link) {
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
      gTcpSocket = &resources_->socket;
      rc = CreateCallbackChannelContext(kSlot, tcpRead, tcpWrite);
      if (KEL_FAILED(rc)) {
        step = "creating the TCP channel";
        return rc;
      }
      break;

    case LinkKind::Simulate: {
      resources_ = std::make_unique<Resources>();
      sim::three_phase::MeterState state = sim::three_phase::defaultState();
      setSimulatorClock(state);
      resources_->meter = std::make_unique<sim::three_phase::MeterSim>(state);
      // The simulator answers on the real clock; a read waits for its answer by sleeping.
      resources_->line = std::make_unique<sim::InProcessLine>(
          *resources_->meter, [] { return sim::steadyMs(); },
          [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
      resources_->line->makeCurrent();
      rc = CreateCallbackChannelContext(kSlot, sim::InProcessLine::readCurrent, sim::InProcessLine::writeCurrent);
      if (KEL_FAILED(rc)) {
        step = "creating the simulator channel";
        return rc;
      }
      if (effectivePassword.empty()) {
        // The tool made this meter, so it knows its access-level-2 password.
        for (uint8_t digit : resources_->meter->state().passwordLevel2) {
          effectivePassword += static_cast<char>('0' + digit % 10);
        }
      }
      break;
    }

    case LinkKind::None:
      step = "choosing the connection";
      return KEL_E_INVALID_ARG;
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
