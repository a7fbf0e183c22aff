// Serial port tests on real pseudo-terminals: the port opens the slave by path, the test plays the
// far end on the master.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "kelmora/platform.h"
#include "platform/serial.h"
#include "support/pty.h"

namespace {

namespace fs = std::filesystem;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(Kel_P_Serial_CreateContext(&port_), KEL_OK);
    ASSERT_EQ(Kel_P_Serial_Open(pty_.slavePath().c_str(), 1, &port_), KEL_OK);
    ASSERT_GE(port_.Descriptor, 0);
  }
  void TearDown() override { Kel_P_Serial_Close(&port_); }

  // EXPECT rather than ASSERT, so a failing tcgetattr is recorded and the zeroed record is still
  // returned to the caller.
  termios current() {
    termios attributes{};
    EXPECT_EQ(tcgetattr(port_.Descriptor, &attributes), 0);
    return attributes;
  }

  kel::test::PseudoTerminal pty_;
  Kel_P_Serial port_{};
};

struct LineCase {
  uint32_t baud;
  speed_t speed;
  uint32_t parity;
  uint8_t dataBits;
  uint32_t stopBits;
  uint32_t flow;
  tcflag_t size;
  bool parityOn;
  bool odd;
  bool twoStops;
  bool hardwareFlow;
  bool softwareFlow;
};

// Read across rows: parity 0 none, 1 odd, 2 even, 3 odd; flow 0 none, 1 software, 2 hardware, 3
// both; stop bits 2 give two stops. The last row shows the fallbacks: data bits 0 give CS8, stop
// bits 3 give one stop and flow 7 gives none.
const LineCase kLineCases[] = {
    {9600, B9600, 0, 8, 1, 0, CS8, false, false, false, false, false},
    {110, B110, 2, 7, 2, 1, CS7, true, false, true, false, true},
    {19200, B19200, 1, 6, 1, 2, CS6, true, true, false, true, false},
    {4000000, B4000000, 3, 5, 2, 3, CS5, true, true, true, true, true},  // parity 3 is odd
    {115200, B115200, 0, 9, 1, 0, CS8, false, false, false, false, false},  // 9 bits program CS8
    {576000, B576000, 2, 0, 3, 7, CS8, true, false, false, false, false},   // unknown codes: defaults
};

// The whole record as built: a pseudo-terminal forces CS8 and clears PARENB on its own, so character
// size and parity enable are checked here, before the device sees them.
TEST(SerialLineAttributes, BuildsRawModeFromLineParameters) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.baud);
    termios a{};
    // Takes the speed constant directly, not the numeric baud the port API accepts.
    ASSERT_TRUE(kel::platform::buildLineAttributes(c.speed, c.parity, c.dataBits, c.stopBits, c.flow, &a));
    EXPECT_EQ(cfgetospeed(&a), c.speed);
    EXPECT_EQ(cfgetispeed(&a), c.speed);
    EXPECT_EQ(a.c_cflag & CSIZE, c.size);
    EXPECT_EQ((a.c_cflag & PARENB) != 0, c.parityOn);
    EXPECT_EQ((a.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((a.c_iflag & INPCK) != 0, c.parityOn);
    EXPECT_EQ((a.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ((a.c_cflag & CRTSCTS) != 0, c.hardwareFlow);
    // Software flow means IXON and IXOFF together; one of them alone does not count.
    EXPECT_EQ((a.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.softwareFlow);
    EXPECT_EQ(a.c_iflag & IXANY, 0u);
    // CREAD and CLOCAL must both be set in every row.
    EXPECT_EQ(a.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(a.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    EXPECT_EQ(a.c_oflag & OPOST, 0u);
    EXPECT_EQ(a.c_cc[VMIN], 0);
    EXPECT_EQ(a.c_cc[VTIME], 0);
  }
}

TEST_F(SerialPortTest, LineParametersLandInTheTerminal) {
  // Start from a cooked terminal so raw mode has something to undo.
  termios cooked = current();
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_oflag |= OPOST;
  ASSERT_EQ(tcsetattr(port_.Descriptor, TCSANOW, &cooked), 0);

  // Every row is applied in turn to the same open port, so each call has to overwrite what the
  // previous row set; a flag left over from an earlier row would fail a later one.
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(Kel_P_Serial_Set_Params(&port_, c.baud, c.parity, c.dataBits, c.stopBits, c.flow), KEL_OK);
    const termios a = current();
    EXPECT_EQ(cfgetospeed(&a), c.speed);
    EXPECT_EQ(cfgetispeed(&a), c.speed);
    EXPECT_EQ((a.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((a.c_iflag & INPCK) != 0, c.parityOn);
    EXPECT_EQ((a.c_cflag & CSTOPB) != 0, c.twoStops);
    EXPECT_EQ((a.c_cflag & CRTSCTS) != 0, c.hardwareFlow);
    EXPECT_EQ((a.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.softwareFlow);
    EXPECT_EQ(a.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    EXPECT_EQ(a.c_oflag & OPOST, 0u);
    // The port record must mirror the requested values as given, including the unknown codes of
    // the last row, not the settings they fell back to.
    EXPECT_EQ(port_.BaudRate, c.baud);
    EXPECT_EQ(port_.Parity, c.parity);
    EXPECT_EQ(port_.DataBits, c.dataBits);
    EXPECT_EQ(port_.StopBits, c.stopBits);
    EXPECT_EQ(port_.FlowControl, c.flow);
  }
}

TEST_F(SerialPortTest, UnsupportedBaudChangesNothing) {
  ASSERT_EQ(Kel_P_Serial_Set_Params(&port_, 19200, 2, 7, 2, 0), KEL_OK);
  const termios before = current();
  // Includes 0 and 9601, one above a standard rate; 2000000 is refused although 4000000 and 576000
  // are accepted in the line cases.
  for (uint32_t baud : {0u, 150u, 200u, 1800u, 2000000u, 9601u}) {
    SCOPED_TRACE(baud);
    // The refused call also asks for other parity, data bits, stop bits and flow 3, and none of
    // them may reach the terminal or the record.
    EXPECT_EQ(Kel_P_Serial_Set_Params(&port_, baud, 0, 8, 1, 3), KEL_E_INVALID_ARG);
    const termios after = current();
    EXPECT_EQ(cfgetospeed(&after), B19200);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(port_.BaudRate, 19200u);
    EXPECT_EQ(port_.Parity, 2u);
    EXPECT_EQ(port_.FlowControl, 0u);
  }
}

// No virtual clock is installed here, so the time-out is real time measured with steady_clock; the
// check allows 5 ms below the requested 60.
TEST_F(SerialPortTest, ReadWaitsItsTimeOutAndReportsSilenceAsZeroBytes) {
  uint8_t buffer[16];
  uint32_t received = 99;
  const auto start = std::chrono::steady_clock::now();
  // Silence is a success with zero bytes received, not a time-out error.
  EXPECT_EQ(Kel_P_Serial_Read(&port_, buffer, sizeof(buffer), 60, &received), KEL_OK);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(received, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(55));

  ASSERT_TRUE(pty_.send({0x01, 0x02, 0x03}));
  EXPECT_EQ(Kel_P_Serial_Read(&port_, buffer, sizeof(buffer), 1000, &received), KEL_OK);
  ASSERT_EQ(received, 3u);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(buffer[2], 0x03);
}

TEST_F(SerialPortTest, ReadTakesAtMostTheCapacity) {
  ASSERT_TRUE(pty_.send({1, 2, 3, 4, 5, 6}));
  uint8_t buffer[4] = {};
  uint32_t received = 0;
  ASSERT_EQ(Kel_P_Serial_Read(&port_, buffer, 4, 1000, &received), KEL_OK);
  EXPECT_EQ(received, 4u);
  // The second read returns the two bytes left over, 5 and 6, at the start of the buffer.
  ASSERT_EQ(Kel_P_Serial_Read(&port_, buffer, 4, 1000, &received), KEL_OK);
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(buffer[1], 6);
}

TEST_F(SerialPortTest, LargeWriteCompletesWhileTheFarEndDrains) {
  ASSERT_EQ(Kel_P_Serial_Set_Params(&port_, 115200, 0, 8, 1, 0), KEL_OK);
  std::vector<uint8_t> data(192 * 1024);
  // Adding i / 251 to i * 7 changes the pattern beyond a simple 256-byte cycle.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::vector<uint8_t> drained;
  // The far end is read on its own thread; without it the write would stall once the pty buffers
  // filled.
  std::thread drain([&] { drained = pty_.receive(data.size(), 5000); });
  uint32_t written = 0;
  const uint32_t result = Kel_P_Serial_Write(&port_, data.data(), static_cast<uint32_t>(data.size()), 5000, &written);
  // Joined before any check, so drained is complete and no longer written by the thread.
  drain.join();
  EXPECT_EQ(result, KEL_OK);
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(drained == data);
}

// Nobody drains the far end: once the line's buffers are full the write waits its time-out and ends
// as a time-out, with the count of what the device took.
TEST_F(SerialPortTest, WriteToAFullLineTimesOut) {
  // One MiB, far more than the line's buffers hold with nobody reading.
  std::vector<uint8_t> data(1024 * 1024, 0x55);
  uint32_t written = 0;
  EXPECT_EQ(Kel_P_Serial_Write(&port_, data.data(), static_cast<uint32_t>(data.size()), 20, &written), KEL_E_TIMEOUT);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, data.size());
}

TEST_F(SerialPortTest, ZeroLengthWriteIsDoneAtOnce) {
  uint32_t written = 5;
  // A null buffer is accepted when the length is zero, and the count is reset from 5 to 0.
  EXPECT_EQ(Kel_P_Serial_Write(&port_, nullptr, 0, 100, &written), KEL_OK);
  EXPECT_EQ(written, 0u);
}

TEST_F(SerialPortTest, OperationsAPtyLacksFailAsSystemCalls) {
  uint32_t signals = 0xFF;
  EXPECT_EQ(Kel_P_Serial_Get_State(&port_), KEL_E_SYSTEM);  // no driver settings on a pty
  EXPECT_EQ(Kel_P_Serial_Get_Signals(&port_, &signals), KEL_E_SYSTEM);
  // A failed query still writes zero to the output.
  EXPECT_EQ(signals, 0u);
  EXPECT_EQ(Kel_P_Serial_Set_Signal(&port_, KEL_SERIAL_LINE_DTR, 1), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_Serial_Set_Signal(&port_, 3, 1), KEL_E_INVALID_ARG);  // not one line code
}

TEST_F(SerialPortTest, BytesWaitingAreCounted) {
  ASSERT_TRUE(pty_.send({9, 9, 9, 9, 9}));
  int32_t count = -1;
  // Bytes written on the master reach the slave asynchronously, so the count is polled up to 100
  // times 5 ms.
  for (int i = 0; i < 100 && count != 5; ++i) {
    ASSERT_EQ(Kel_P_Serial_Get_Bytes_In_Buffer(&port_, 1, &count), KEL_OK);
    if (count != 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(count, 5);
  // With 0 the count is 0 although five bytes wait to be read, so 0 does not ask about the input
  // queue.
  EXPECT_EQ(Kel_P_Serial_Get_Bytes_In_Buffer(&port_, 0, &count), KEL_OK);
  EXPECT_EQ(count, 0);
}

// Returns -1 if the ioctl fails, since count is left at its initial value.
int32_t waitingInput(int fd) {
  int count = -1;
  ioctl(fd, FIONREAD, &count);
  return count;
}

TEST_F(SerialPortTest, ClearBufferFlushesOnlyWhenEnabled) {
  kel::foundation::ScopedVirtualClock clock;
  ASSERT_TRUE(pty_.send({1, 2, 3}));
  // Waits until all three bytes are readable, so the flush checks below start from a known count.
  for (int i = 0; i < 100 && waitingInput(port_.Descriptor) != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(waitingInput(port_.Descriptor), 3);

  port_.FlushEnabled = 0;
  // With flushing disabled the call still succeeds, but nothing is discarded and no pause is
  // taken.
  EXPECT_EQ(Kel_P_Serial_Clear_Buffer(&port_, 1), KEL_OK);
  EXPECT_EQ(clock.clock().sleptMs(), 0);
  EXPECT_EQ(waitingInput(port_.Descriptor), 3);

  port_.FlushEnabled = 1;
  EXPECT_EQ(Kel_P_Serial_Clear_Buffer(&port_, 0), KEL_OK);  // transmit side only
  EXPECT_EQ(waitingInput(port_.Descriptor), 3);
  EXPECT_EQ(Kel_P_Serial_Clear_Buffer(&port_, 1), KEL_OK);
  EXPECT_EQ(waitingInput(port_.Descriptor), 0);
  // The two enabled calls together paused 10 ms on the virtual clock.
  EXPECT_EQ(clock.clock().sleptMs(), 10);
}

TEST_F(SerialPortTest, ReOpenPausesAndRestoresTheLine) {
  kel::foundation::ScopedVirtualClock clock;
  ASSERT_EQ(Kel_P_Serial_Set_Params(&port_, 38400, 1, 8, 2, 0), KEL_OK);
  termios reset = current();
  // Changes the device behind the port's back; ReOpen must restore the stored 38400 and two stop
  // bits rather than keep what the device now has.
  cfsetospeed(&reset, B1200);
  cfsetispeed(&reset, B1200);
  ASSERT_EQ(tcsetattr(port_.Descriptor, TCSANOW, &reset), 0);

  ASSERT_EQ(Kel_P_Serial_ReOpen(&port_, 300), KEL_OK);
  // The pause before reopening is the requested 300 ms, counted on the virtual clock.
  EXPECT_EQ(clock.clock().sleptMs(), 300);
  ASSERT_GE(port_.Descriptor, 0);
  const termios a = current();
  EXPECT_EQ(cfgetospeed(&a), B38400);
  EXPECT_NE(a.c_cflag & CSTOPB, 0u);

  uint32_t connected = 0;
  ASSERT_EQ(Kel_P_Serial_IsConnected(&port_, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);
}

TEST_F(SerialPortTest, ReOpenOfAVanishedDeviceFails) {
  kel::foundation::ScopedVirtualClock clock;
  // The path is replaced on the open port, so the reopen fails at its open; the descriptor is left
  // at -1, which TearDown's close then receives.
  strcpy(port_.Path, "/nonexistent/kelmora-serial");
  EXPECT_EQ(Kel_P_Serial_ReOpen(&port_, 10), KEL_E_SYSTEM);
  EXPECT_EQ(port_.Descriptor, -1);
}

TEST(SerialPortOpen, RefusesBadPathsAndKeepsTheDescriptorClosed) {
  Kel_P_Serial port;
  ASSERT_EQ(Kel_P_Serial_CreateContext(&port), KEL_OK);
  EXPECT_EQ(port.Descriptor, -1);
  EXPECT_EQ(Kel_P_Serial_Open("", 1, &port), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Serial_Open(nullptr, 1, &port), KEL_E_INVALID_ARG);
  // 256 characters are refused before any open is tried.
  EXPECT_EQ(Kel_P_Serial_Open(std::string(256, 'a').c_str(), 1, &port), KEL_E_INVALID_ARG);
  // Cleared first so the error read below comes from the next open alone.
  Kel_P_System_ClearLastError();
  EXPECT_EQ(Kel_P_Serial_Open("/nonexistent/kelmora-serial", 1, &port), KEL_E_SYSTEM);
  EXPECT_EQ(port.Descriptor, -1);
  // The host can tell why: the system's errno and text, and the call that failed.
  Kel_P_SystemError why;
  ASSERT_EQ(Kel_P_System_GetLastError(&why), KEL_OK);
  EXPECT_EQ(why.Kind, KEL_P_SYSTEM_ERROR_ERRNO);
  EXPECT_EQ(why.Number, ENOENT);
  EXPECT_STREQ(why.Call, "open");
  // The text is the system's message for ENOENT.
  EXPECT_STREQ(why.Text, "No such file or directory");
  ASSERT_EQ(Kel_P_System_ClearLastError(), KEL_OK);
  ASSERT_EQ(Kel_P_System_GetLastError(&why), KEL_OK);
  EXPECT_EQ(why.Kind, KEL_P_SYSTEM_ERROR_NONE);
  EXPECT_EQ(why.Number, 0);
  uint32_t connected = 7;
  EXPECT_EQ(Kel_P_Serial_IsConnected(&port, &connected), KEL_OK);
  EXPECT_EQ(connected, 0u);
  // Null record or output pointers are refused as arguments.
  EXPECT_EQ(Kel_P_Serial_CreateContext(nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Serial_IsConnected(&port, nullptr), KEL_E_INVALID_ARG);
}

// A fake /sys/class/tty tree in a temporary directory.
class SerialEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id and test name so concurrent runs and different tests do not share a
    // tree.
    root_ = fs::temp_directory_path() / ("kel-sysfs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "tty");
    fs::create_directories(root_ / "devices");
    // Points enumeration at the fake tree; TearDown restores the default with nullptr.
    kel::platform::setSerialSysfsRoot((root_ / "tty").string().append("/").c_str());
  }
  void TearDown() override {
    kel::platform::setSerialSysfsRoot(nullptr);
    fs::remove_all(root_);
  }

  // An entry whose device is a symbolic link to a device directory naming driver.
  void addPort(const std::string& entry, const std::string& driver) {
    // Layout: tty/<entry>/device links to devices/<entry>, whose driver entry links to
    // drivers/<driver>.
    const fs::path device = root_ / "devices" / entry;
    fs::create_directories(device);
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directory_symlink(root_ / "drivers" / driver, device / "driver");
    fs::create_directories(root_ / "tty" / entry);
    fs::create_directory_symlink(device, root_ / "tty" / entry / "device");
  }

  fs::path root_;
};

TEST_F(SerialEnumerationTest, GroupsPortsByDriverInReverseNameOrder) {
  addPort("ttyUSB0", "ftdi_sio");
  addPort("ttyUSB1", "ftdi_sio");
  addPort("ttyS0", "serial8250");
  addPort("ttyACM0", "cdc_acm");
  // The next three entries each lack something: no device entry, a device that is a plain
  // directory, and a linked device with no driver link; none may appear in the list.
  fs::create_directories(root_ / "tty" / "tty0");  // virtual console: no device
  fs::create_directories(root_ / "tty" / "ttyX" / "device");  // device is no link
  fs::create_directories(root_ / "devices" / "nodriver");
  fs::create_directories(root_ / "tty" / "ttyY");
  fs::create_directory_symlink(root_ / "devices" / "nodriver", root_ / "tty" / "ttyY" / "device");

  Kel_P_Serial_PortNameList list;
  // Filled with 0x5A so the empty strings checked below must be written by the enumeration.
  memset(&list, 0x5A, sizeof(list));
  ASSERT_EQ(Kel_P_Serial_GetPortNameList(&list), KEL_OK);
  ASSERT_EQ(list.OtherCount, 3);
  // Non-8250 ports share one group in descending name order: ttyUSB1, ttyUSB0, then ttyACM0.
  EXPECT_STREQ(list.Names[0], "/dev/ttyUSB1");
  EXPECT_STREQ(list.Names[1], "/dev/ttyUSB0");
  EXPECT_STREQ(list.Names[2], "/dev/ttyACM0");
  EXPECT_STREQ(list.Names[3], "");
  ASSERT_EQ(list.Serial8250Count, 1);
  // 8250 ports start at slot 10, after the ten slots of the other group.
  EXPECT_STREQ(list.Names[10], "/dev/ttyS0");
  EXPECT_STREQ(list.Names[11], "");
}

TEST_F(SerialEnumerationTest, EachGroupHoldsTenPorts) {
  // Twelve ports per driver group, numbered 10 to 21, two more than a group holds.
  for (int i = 0; i < 12; ++i) {
    addPort("ttyUSB" + std::to_string(10 + i), "pl2303");
    addPort("ttyS" + std::to_string(10 + i), "serial8250");
  }
  Kel_P_Serial_PortNameList list;
  ASSERT_EQ(Kel_P_Serial_GetPortNameList(&list), KEL_OK);
  EXPECT_EQ(list.OtherCount, 10);
  EXPECT_EQ(list.Serial8250Count, 10);
  // Descending order keeps ttyUSB21 to ttyUSB12 and drops ttyUSB11 and ttyUSB10; the same holds
  // for ttyS, whose last kept name lands in slot 19.
  EXPECT_STREQ(list.Names[0], "/dev/ttyUSB21");
  EXPECT_STREQ(list.Names[9], "/dev/ttyUSB12");
  EXPECT_STREQ(list.Names[19], "/dev/ttyS12");
}

TEST_F(SerialEnumerationTest, MissingDirectoryFailsTheEnumeration) {
  // The port list comes from this tty directory, so its absence is a system error rather than an
  // empty list.
  kel::platform::setSerialSysfsRoot((root_ / "absent/").c_str());
  Kel_P_Serial_PortNameList list;
  EXPECT_EQ(Kel_P_Serial_GetPortNameList(&list), KEL_E_SYSTEM);
  EXPECT_EQ(Kel_P_Serial_GetPortNameList(nullptr), KEL_E_INVALID_ARG);
}

TEST_F(SerialEnumerationTest, FactoryResolvesNumbersAmongNon8250Ports) {
  addPort("ttyUSB0", "ftdi_sio");
  addPort("ttyS0", "serial8250");
  Kel_P_Serial port;
  // Both devices are fake, so the opens fail; the path shows what was resolved.
  EXPECT_EQ(Kel_P_Serial_Factory_Open("1", &port), KEL_E_SYSTEM);
  EXPECT_STREQ(port.Path, "/dev/ttyUSB0");
  EXPECT_EQ(port.Descriptor, -1);
  EXPECT_EQ(Kel_P_Serial_Factory_Open("2", &port), KEL_E_SYSTEM);
  // "2" is past the single non-8250 port, and "0" is below the first, so both are used as the path
  // exactly as given.
  EXPECT_STREQ(port.Path, "2");
  EXPECT_EQ(Kel_P_Serial_Factory_Open("0", &port), KEL_E_SYSTEM);
  EXPECT_STREQ(port.Path, "0");
  // FlushEnabled is set to 1 even when the open fails.
  EXPECT_EQ(port.FlushEnabled, 1u);
}

TEST_F(SerialEnumerationTest, FactoryOpensLongDevicePathsWhole) {
  kel::test::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  // Like /dev/serial/by-id/...: far longer than a short device name.
  const fs::path link = root_ / "usb-Maker_Optical_Probe_A1B2C3D4-if00-port0";
  // The link's name is far longer than the slave's own path, and the port must keep it whole.
  fs::create_symlink(pty.slavePath(), link);
  Kel_P_Serial port;
  ASSERT_EQ(Kel_P_Serial_Factory_Open(link.c_str(), &port), KEL_OK);
  EXPECT_STREQ(port.Path, link.c_str());
  EXPECT_EQ(port.FlushEnabled, 1u);
  ASSERT_TRUE(pty.send({0x42}));
  uint8_t byte = 0;
  uint32_t received = 0;
  EXPECT_EQ(Kel_P_Serial_Read(&port, &byte, 1, 1000, &received), KEL_OK);
  EXPECT_EQ(received, 1u);
  EXPECT_EQ(byte, 0x42);
  EXPECT_EQ(Kel_P_Serial_Close(&port), KEL_OK);
  EXPECT_EQ(port.Descriptor, -1);

  // Both strings are 256 characters long, so the length alone is refused whatever the characters
  // are.
  EXPECT_EQ(Kel_P_Serial_Factory_Open(std::string(256, '/').c_str(), &port), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_P_Serial_Factory_Open(std::string(255, '/').append("x").c_str(), &port), KEL_E_INVALID_ARG);
}

}  // namespace
