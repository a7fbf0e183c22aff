// Flat slot functions: the table, host-callback slots and serial slots on a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/slot_table.h"
#include "channels/lock_names.h"
#include "kelmora/flat.h"
#include "support/pty.h"

namespace {

namespace fs = std::filesystem;
using kel::api::slotAt;

// True when all size bytes are zero; used to prove a slot's structures were cleared or never
// written.
bool allZero(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Read callback that always stops at once with nothing received; a non-null user context comes
// back as KEL_E_INVALID_ARG so the test would see it.
uint32_t readStops(void* user, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  // The flat interface gives its callbacks no user context.
  if (user != nullptr) return KEL_E_INVALID_ARG;
  *received = 0;
  return KEL_STOP_REQUESTED;
}

// Write callback that reports every byte written, with the same null-context check as readStops.
uint32_t writeAll(void* user, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  if (user != nullptr) return KEL_E_INVALID_ARG;
  *written = length;
  return KEL_OK;
}

class SlotTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Init(), KEL_OK); }
  // Closes any port and deletes any serial channel a test left in the table, so descriptors and
  // locks do not carry into the next test.
  void TearDown() override {
    for (int32_t slot = 0; slot < kel::api::kSlotCount; ++slot) {
      kel::api::SlotRecord* record = slotAt(slot);
      if (record->SerialPort.Descriptor != -1) Kel_P_Serial_Close(&record->SerialPort);
      if (record->Channel.Type == KEL_CHANNEL_TYPE_SERIAL) Kel_SerialChannel_Delete(&record->Channel);
    }
  }
};

TEST_F(SlotTableTest, IndexOutsideTheTableIsRefusedEverywhere) {
  // Negative, one past the last slot (the table holds 0 to 255), far out, and both integer
  // extremes.
  for (int32_t slot : {-1, 256, 1000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(slotAt(slot), nullptr);
    EXPECT_EQ(CreateCallbackChannelContext(slot, readStops, writeAll), KEL_E_INVALID_ARG);
    EXPECT_EQ(CreateSerialChannelContext(slot, "/dev/null"), KEL_E_INVALID_ARG);
    EXPECT_EQ(CreateContext(slot, "/dev/null"), KEL_E_INVALID_ARG);
    EXPECT_EQ(CloseSerialChannelContext(slot), KEL_E_INVALID_ARG);
    EXPECT_EQ(SerialSetDTR(slot, 1), KEL_E_INVALID_ARG);
    EXPECT_EQ(SerialSetRTS(slot, 0), KEL_E_INVALID_ARG);
  }
  // Valid indices map straight onto meterAccessContexts, the first and the last alike.
  EXPECT_EQ(slotAt(0), &kel::api::meterAccessContexts[0]);
  EXPECT_EQ(slotAt(255), &kel::api::meterAccessContexts[255]);
}

TEST_F(SlotTableTest, InitClearsEverySlotAndLeavesNoPortOpen) {
  // Fill slot 7 with a non-zero pattern and mark slot 255 as having a SPODES client, so Init must
  // visibly clear both.
  memset(&slotAt(7)->Channel, 0x5A, sizeof(Kel_SerialChannel));
  slotAt(255)->SpodesCreated = 1;
  ASSERT_EQ(Init(), KEL_OK);
  for (int32_t slot : {0, 7, 255}) {
    SCOPED_TRACE(slot);
    const kel::api::SlotRecord* record = slotAt(slot);
    EXPECT_TRUE(allZero(&record->Channel, sizeof(record->Channel)));
    EXPECT_TRUE(allZero(&record->Callbacks, sizeof(record->Callbacks)));
    EXPECT_EQ(record->SpodesCreated, 0u);
    EXPECT_EQ(record->SerialPort.Descriptor, -1);
  }
  // An untouched slot reaches no descriptor (descriptor 0 would be the host's standard input).
  EXPECT_EQ(CloseSerialChannelContext(3), KEL_E_SYSTEM);
  EXPECT_EQ(SerialSetDTR(3, 1), KEL_E_SYSTEM);
}

TEST_F(SlotTableTest, CallbackSlotPassesAStopRequestUp) {
  ASSERT_EQ(CreateCallbackChannelContext(12, readStops, writeAll), KEL_OK);
  Kel_SerialChannel* channel = &slotAt(12)->Channel;
  EXPECT_EQ(channel->Type, KEL_CHANNEL_TYPE_CALLBACK);
  // The channel's owner is the slot's own callback record, and the flat call leaves the user
  // context null.
  EXPECT_EQ(channel->Owner, &slotAt(12)->Callbacks);
  EXPECT_EQ(slotAt(12)->Callbacks.UserContext, nullptr);

  const uint8_t request[] = {1, 2};
  uint32_t count = 0;
  EXPECT_EQ(Kel_SerialChannel_Write(channel, request, 2, 100, &count), KEL_OK);
  EXPECT_EQ(count, 2u);
  uint8_t buffer[8];
  // The stop from readStops reaches the caller unchanged.
  EXPECT_EQ(Kel_SerialChannel_Read(channel, buffer, sizeof(buffer), 100, &count), KEL_STOP_REQUESTED);
  // Other slots stay untouched.
  EXPECT_TRUE(allZero(&slotAt(11)->Channel, sizeof(Kel_SerialChannel)));
  EXPECT_TRUE(allZero(&slotAt(13)->Channel, sizeof(Kel_SerialChannel)));
}

TEST_F(SlotTableTest, NullCallbackLeavesTheSlotsChannelUnset) {
  EXPECT_EQ(CreateCallbackChannelContext(4, nullptr, writeAll), KEL_E_INVALID_ARG);
  EXPECT_EQ(CreateCallbackChannelContext(4, readStops, nullptr), KEL_E_INVALID_ARG);
  // A refused creation writes nothing, neither the channel nor the callback record.
  EXPECT_TRUE(allZero(&slotAt(4)->Channel, sizeof(Kel_SerialChannel)));
  EXPECT_TRUE(allZero(&slotAt(4)->Callbacks, sizeof(Kel_CallbackChannel)));
}

// Collects the texts handed to the callback; a captureless lambda converts to the plain function
// pointer TextCallback takes.
std::vector<std::string> texts;

TEST_F(SlotTableTest, TextCallbackSendsItsGreeting) {
  texts.clear();
  EXPECT_EQ(TextCallback([](const char* text) { texts.emplace_back(text); }), KEL_OK);
  // Registering the callback sends exactly one greeting at once.
  EXPECT_EQ(texts, std::vector<std::string>{"delMsg"});
  EXPECT_EQ(TextCallback(nullptr), KEL_E_INVALID_ARG);
  MyText();
}

// Counts the entries of /proc/self/fd, the descriptors this process has open.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A serial slot on a pseudo-terminal reached through a long by-id style path.
class SerialSlotTest : public SlotTableTest {
 protected:
  void SetUp() override {
    SlotTableTest::SetUp();
    ASSERT_TRUE(pty_.ok());
    // A per-process directory keeps parallel test runs from sharing the link path.
    dir_ = fs::temp_directory_path() / ("kel-serial-slot-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "usb-Maker_Optical_Probe_0001-if00-port0").string();
    fs::remove(path_);
    // The slot opens the pseudo-terminal through this symbolic link, so its stored path and lock
    // name are the link's, not the terminal's.
    fs::create_symlink(pty_.slavePath(), path_);
  }
  void TearDown() override {
    SlotTableTest::TearDown();
    // A slot opened twice only attached the second time, so no channel remembers creating the lock.
    Kel_P_Semaphore lock;
    if (Kel_P_Semaphore_OpenImp(&lock, path_.c_str()) == KEL_OK) Kel_P_Semaphore_DeleteImp(&lock);
    fs::remove_all(dir_);
  }

  kel::test::PseudoTerminal pty_;
  fs::path dir_;
  std::string path_;
};

TEST_F(SerialSlotTest, OpensConfiguresAndCarriesAnExchange) {
  ASSERT_EQ(CreateSerialChannelContext(20, path_.c_str()), KEL_OK);
  kel::api::SlotRecord* record = slotAt(20);
  Kel_SerialChannel* channel = &record->Channel;
  EXPECT_STREQ(record->SerialPort.Path, path_.c_str());
  EXPECT_EQ(channel->Type, KEL_CHANNEL_TYPE_SERIAL);
  EXPECT_EQ(channel->Owner, &record->SerialPort);
  // The lock is named by the port's stored path, so every slot opened on the same path reaches the
  // same lock.
  EXPECT_EQ(channel->LockName, record->SerialPort.Path);
  // Exactly one of the two flags is set: the lock was either made by this channel or joined.
  EXPECT_EQ(channel->LockCreated + channel->LockOpened, 1u);

  termios line{};
  ASSERT_EQ(tcgetattr(record->SerialPort.Descriptor, &line), 0);
  EXPECT_EQ(cfgetospeed(&line), B9600);
  EXPECT_EQ(line.c_cflag & (CSTOPB | CRTSCTS | PARODD), 0u);
  EXPECT_EQ(line.c_lflag & ICANON, 0u);
  uint32_t baud = 0, parity = 9, stop = 0, flow = 9;
  uint8_t bits = 0;
  ASSERT_EQ(Kel_SerialChannel_GetParams(channel, &baud, &parity, &bits, &stop, &flow), KEL_OK);
  EXPECT_EQ(baud, 9600u);
  EXPECT_EQ(parity, 0u);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(stop, 1u);
  EXPECT_EQ(flow, 0u);

  const uint8_t request[] = {0x2F, 0x3F, 0x21, 0x0D, 0x0A};
  uint32_t written = 0;
  ASSERT_EQ(Kel_SerialChannel_Write(channel, request, sizeof(request), 1000, &written), KEL_OK);
  EXPECT_EQ(written, sizeof(request));
  // The bytes written to the channel arrive unchanged on the master side.
  EXPECT_EQ(pty_.receive(sizeof(request), 1000), std::vector<uint8_t>(request, request + sizeof(request)));

  ASSERT_TRUE(pty_.send({0x06, 0x30, 0x35}));
  uint8_t answer[16] = {};
  uint32_t received = 0;
  ASSERT_EQ(Kel_SerialChannel_Read(channel, answer, sizeof(answer), 1000, &received), KEL_OK);
  ASSERT_EQ(received, 3u);
  EXPECT_EQ(answer[2], 0x35);
  // With nothing more on the line, a 20 ms read still ends in KEL_OK with zero bytes, not in a
  // timeout error.
  EXPECT_EQ(Kel_SerialChannel_Read(channel, answer, sizeof(answer), 20, &received), KEL_OK);
  EXPECT_EQ(received, 0u);

  uint32_t connected = 0;
  ASSERT_EQ(Kel_SerialChannel_GetIsConnected(channel, &connected), KEL_OK);
  EXPECT_EQ(connected, 1u);
  ASSERT_EQ(CloseSerialChannelContext(20), KEL_OK);
  ASSERT_EQ(Kel_SerialChannel_GetIsConnected(channel, &connected), KEL_OK);
  EXPECT_EQ(connected, 0u);
  EXPECT_EQ(channel->Type, KEL_CHANNEL_TYPE_SERIAL);  // the channel and its lock stay
}

TEST_F(SerialSlotTest, SlotsOnOneDeviceShareItsLock) {
  ASSERT_EQ(CreateSerialChannelContext(30, path_.c_str()), KEL_OK);
  ASSERT_EQ(CreateContext(31, path_.c_str()), KEL_OK);
  // Both slots hold the same semaphore identifier, because both named the lock by the same path.
  EXPECT_EQ(slotAt(30)->Channel.Lock.Id, slotAt(31)->Channel.Lock.Id);
  ASSERT_EQ(Kel_SerialChannel_ThreadLock(&slotAt(30)->Channel, 1000), KEL_OK);
  // While slot 30 holds the lock, a 10 ms attempt through slot 31 from another thread times out.
  EXPECT_EQ(kel::test::lockFromAnotherThread(&slotAt(31)->Channel, 10), KEL_E_TIMEOUT);
  EXPECT_EQ(Kel_SerialChannel_ThreadUnLock(&slotAt(30)->Channel), KEL_OK);
}

TEST_F(SerialSlotTest, OpeningAgainReleasesThePreviousPort) {
  ASSERT_EQ(CreateSerialChannelContext(40, path_.c_str()), KEL_OK);
  const size_t before = openDescriptors();
  ASSERT_EQ(CreateSerialChannelContext(40, path_.c_str()), KEL_OK);
  // The count must stay the same: the earlier descriptor is given back, not leaked.
  EXPECT_EQ(openDescriptors(), before);
}

// Init clears the table: the ports the slots have open are closed with it, not lost, and the host's own
// descriptors (standard input among them) stay open.
TEST_F(SerialSlotTest, InitClosesTheSlotsPortsAndNoOtherDescriptor) {
  int hostPipe[2];
  ASSERT_EQ(pipe(hostPipe), 0);
  // Record whether descriptor 0 was open at the start, so the later check holds whether or not the
  // runner provided one.
  const bool stdinOpen = fcntl(0, F_GETFD) != -1;
  const size_t before = openDescriptors();
  // Five rounds, so a leak of two descriptors per round would show as ten.
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(CreateSerialChannelContext(70, path_.c_str()), KEL_OK);
    ASSERT_EQ(CreateSerialChannelContext(71, path_.c_str()), KEL_OK);
    ASSERT_EQ(Init(), KEL_OK);
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdinOpen);
  const char byte = 'k';
  EXPECT_EQ(write(hostPipe[1], &byte, 1), 1) << "the host's pipe is still open";
  char got = 0;
  EXPECT_EQ(read(hostPipe[0], &got, 1), 1);
  close(hostPipe[0]);
  close(hostPipe[1]);
}

TEST_F(SerialSlotTest, FailuresComeBackFromTheFailingStep) {
  EXPECT_EQ(CreateSerialChannelContext(50, (dir_ / "absent").c_str()), KEL_E_SYSTEM);
  EXPECT_EQ(slotAt(50)->SerialPort.Descriptor, -1);
  EXPECT_TRUE(allZero(&slotAt(50)->Channel, sizeof(Kel_SerialChannel)));
  // A 256-character path is refused as an argument, and so are a null and an empty path.
  EXPECT_EQ(CreateSerialChannelContext(50, std::string(256, '/').c_str()), KEL_E_INVALID_ARG);
  EXPECT_EQ(CreateSerialChannelContext(50, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(CreateSerialChannelContext(50, ""), KEL_E_INVALID_ARG);
  // Calling again redoes every step.
  ASSERT_EQ(CreateSerialChannelContext(50, path_.c_str()), KEL_OK);
  EXPECT_EQ(slotAt(50)->Channel.Type, KEL_CHANNEL_TYPE_SERIAL);
}

TEST_F(SerialSlotTest, ModemLinesOfAPtyFailAsSystemCalls) {
  ASSERT_EQ(CreateSerialChannelContext(60, path_.c_str()), KEL_OK);
  // A pseudo-terminal has no modem lines, so setting DTR or RTS fails at the system call.
  EXPECT_EQ(SerialSetDTR(60, 1), KEL_E_SYSTEM);
  EXPECT_EQ(SerialSetRTS(60, 0), KEL_E_SYSTEM);
}

}  // namespace
