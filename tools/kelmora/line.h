// The line to the meter: a byte channel of the library over a serial port, a TCP connection, a UDP
// socket, or a simulated meter inside the tool. Opening it explains failures the way a field engineer
// needs them ("cannot open /dev/ttyUSB0: Permission denied (is the user in the dialout group?)"). The
// channel's reads and writes honour Ctrl-C (interrupt.h) and, with --trace, every frame is printed on
// standard error with the passwords blanked.
#pragma once

#include <kelmora/kelmora.h>

#include <memory>
#include <string>

#include "failure.h"
#include "options.h"

namespace kel::sim {
class ByteDevice;
class InProcessLine;
}  // namespace kel::sim

namespace kel::tools {

class Output;

// How long a command waits for the device's lock while another program uses the line.
constexpr uint32_t kLineWaitMs = 120000;

class Line {
 public:
  Line();
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens the line the options choose. simulated: the device behind --simulate (kept by the line).
  Failure open(const Options& options, std::unique_ptr<kel::sim::ByteDevice> simulated);

  Kel_SerialChannel* channel() { return &channel_; }
  // "/dev/ttyUSB0", "10.0.0.5:5000", "the built-in simulator".
  const std::string& name() const { return name_; }
  bool serial() const { return kind_ == LinkKind::Serial; }

  // Takes the device's lock, which every program on the same device (another kelmora, a data
  // concentrator on the same RS-485 bus) holds while it exchanges frames, waiting at most waitMs; on a
  // terminal says once that another program holds it. The library's operations inside take it again
  // (the lock counts its holder's re-entries). KEL_OK; KEL_E_TIMEOUT; KEL_STOP_REQUESTED after Ctrl-C;
  // another failure of the lock.
  uint32_t lock(uint32_t waitMs, Output& output);
  // Gives the lock back (nothing when lock() did not take it).
  void unlock();

  // Prints frames on standard error while the line is open (through output, which keeps the
  // progress line out of the way).
  void traceTo(Output* output);

 private:
  LinkKind kind_ = LinkKind::None;
  std::string name_;
  Kel_P_Serial serialPort_{};
  Kel_P_Tcp tcpSocket_{};
  Kel_P_Udp udpSocket_{};
  Kel_CallbackChannel callbacks_{};
  Kel_SerialChannel channel_{};
  std::unique_ptr<kel::sim::ByteDevice> device_;
  std::unique_ptr<kel::sim::InProcessLine> inProcess_;
  bool serialOpen_ = false;
  bool tcpOpen_ = false;
  bool udpOpen_ = false;
  bool channelMade_ = false;
  bool tracing_ = false;
  bool locked_ = false;
};

}  // namespace kel::tools
