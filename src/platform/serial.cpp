// Serial port over a Linux tty: raw mode with the requested line parameters, time-limited reads and
// writes, modem lines, flushing and the enumeration of serial devices from sysfs. Every system call
// follows the platform retry rule (retry.h).
#include "platform/serial.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/clock.h"
#include "kelmora/platform.h"
#include "platform/retry.h"

namespace kel::platform {
namespace {

// The value that setSerialSysfsRoot restores on nullptr. The trailing slash is needed because
// driverOf appends the entry name directly.
constexpr const char* kDefaultSysfsRoot = "/sys/class/tty/";
// Room in the record's Path, less one byte for the terminating NUL.
constexpr size_t kMaxPathLength = sizeof(Kel_P_Serial{}.Path) - 1;
// With O_NONBLOCK, neither open nor the reads and writes wait. Kel_P_Serial_Read and
// Kel_P_Serial_Write do their waiting with poll instead. O_NOCTTY keeps the port from becoming the
// process's controlling terminal.
constexpr int kOpenFlags = O_RDWR | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
// Pause taken before each flush in Kel_P_Serial_Clear_Buffer.
constexpr uint32_t kFlushPauseMs = 5;
// Names per group in the port list: the other ports fill Names from index 0 and the serial8250
// ports from index kGroupSize.
constexpr int kGroupSize = 10;

// Writable copy of the enumeration root, read by driverOf and Kel_P_Serial_GetPortNameList.
char sysfsRoot[256] = "/sys/class/tty/";

struct BaudEntry {
  uint32_t rate;
  speed_t speed;
};

// Only these rates are accepted. For example, 14400 has no entry, so Kel_P_Serial_Set_Params
// returns KEL_E_INVALID_ARG before storing anything.
constexpr BaudEntry kBaudTable[] = {
    {110, B110},         {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
    {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
    {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Linear search of kBaudTable; *speed is written only on a match.
bool speedFor(uint32_t rate, speed_t* speed) {
  for (const BaudEntry& entry : kBaudTable) {
    if (entry.rate == rate) {
      *speed = entry.speed;
      return true;
    }
  }
  return false;
}

struct LineBit {
  uint32_t code;
  int bit;
};

// Maps the library's line codes to the kernel's modem bits. Kel_P_Serial_Get_Signals reads it one
// way and Kel_P_Serial_Set_Signal the other.
constexpr LineBit kLineBits[] = {
    {KEL_SERIAL_LINE_CD, TIOCM_CAR},  {KEL_SERIAL_LINE_CTS, TIOCM_CTS}, {KEL_SERIAL_LINE_DSR, TIOCM_DSR},
    {KEL_SERIAL_LINE_DTR, TIOCM_DTR}, {KEL_SERIAL_LINE_RTS, TIOCM_RTS},
};

// poll takes a signed int of milliseconds, so larger values are clamped. For example, 0xFFFFFFFF
// becomes INT_MAX, about 24.8 days, and 0 still means do not wait.
int pollTimeout(uint32_t timeoutMs) { return timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs); }

// Rejects empty paths and any longer than kMaxPathLength. strnlen stops at kMaxPathLength + 1, so
// an unterminated source is read no further than that.
bool copyPath(char* target, const char* source) {
  const size_t length = strnlen(source, kMaxPathLength + 1);
  if (length == 0 || length > kMaxPathLength) return false;
  memcpy(target, source, length);
  target[length] = '\0';
  return true;
}

// Value of the leading decimal digits of text (0 when it starts otherwise); saturates well above any
// port count.
long leadingNumber(const char* text) {
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // The value saturates at 1000000, so a long run of digits cannot overflow. For example,
    // "12abc" gives 12 and "/dev/ttyS0" gives 0.
    if (value > 1000000) return 1000000;
  }
  return value;
}

// A final failure is recorded as the thread's last system error under "open", and the caller
// returns KEL_E_SYSTEM.
int openDevice(const char* path) {
  return retrySyscall("open", [&] { return open(path, kOpenFlags); });
}

// A descriptor is released by close even when close reports EINTR, so close is never repeated:
// a repeat could close a descriptor another thread has just been given.
int closeDevice(int fd) { return close(fd); }

// Writes "/dev/<entry>" into the group's next free slot. A full group of kGroupSize drops the name
// silently. A name too long for a slot is emptied and not counted, so the next name reuses that
// slot.
void appendName(Kel_P_Serial_PortNameList* list, int firstEntry, int16_t* count, const char* entry) {
  if (*count >= kGroupSize) return;
  char* target = list->Names[firstEntry + *count];
  const int written = snprintf(target, sizeof(list->Names[0]), "/dev/%s", entry);
  if (written < 0 || static_cast<size_t>(written) >= sizeof(list->Names[0])) {
    target[0] = '\0';
    return;
  }
  ++*count;
}

// Entry of the tty class directory: a serial device when its "device" is a symbolic link and that
// device names a driver. *driver then points at the driver's name inside target.
bool driverOf(const char* entry, char (&target)[PATH_MAX], const char** driver) {
  char devicePath[PATH_MAX];
  int length = snprintf(devicePath, sizeof(devicePath), "%s%s/device", sysfsRoot, entry);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(devicePath)) return false;
  struct stat info {};
  // lstat examines the link itself. An entry whose "device" is missing or is not a symbolic link
  // is not counted as a serial port.
  if (retrySyscall("lstat", [&] { return lstat(devicePath, &info); }) == -1 || !S_ISLNK(info.st_mode)) return false;
  char driverLink[PATH_MAX];
  length = snprintf(driverLink, sizeof(driverLink), "%s/driver", devicePath);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(driverLink)) return false;
  // readlink does not terminate its result, so at most size - 1 bytes are read to leave room for
  // the NUL added below. An empty or failed read means no driver.
  const ssize_t targetLength = retrySyscall("readlink", [&] { return readlink(driverLink, target, sizeof(target) - 1); });
  if (targetLength <= 0) return false;
  target[targetLength] = '\0';
  // The driver's name is the last path component. For example, a target ending in
  // "drivers/serial8250" yields "serial8250".
  const char* slash = strrchr(target, '/');
  *driver = slash != nullptr ? slash + 1 : target;
  return true;
}

}  // namespace

// Parameter codes: parity 0 is none, 2 is even, and any other value is odd. dataBits 5 to 7 are
// honoured and anything else, such as 9, gives 8. stopBits 2 gives two stop bits, any other value
// one. flowControl 1 is XON/XOFF, 2 is RTS/CTS, 3 is both, and any other value is none.
bool buildLineAttributes(speed_t speed, uint32_t parity, uint8_t dataBits, uint32_t stopBits, uint32_t flowControl,
                         termios* out) {
  // Start from nothing: whatever another program left on the line must not leak into raw mode.
  termios attributes{};
  // Input and output speeds are both set to the one rate taken from kBaudTable.
  if (retrySyscall("cfsetospeed", [&] { return cfsetospeed(&attributes, speed); }) == -1 ||
      retrySyscall("cfsetispeed", [&] { return cfsetispeed(&attributes, speed); }) == -1) {
    return false;
  }
  attributes.c_cflag |= CREAD | CLOCAL;
  // The size field is cleared first, because the CSn values are bit patterns within it and ORing
  // over old bits would mix them.
  attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
  switch (dataBits) {
    case 5: attributes.c_cflag |= CS5; break;
    case 6: attributes.c_cflag |= CS6; break;
    case 7: attributes.c_cflag |= CS7; break;
    default: attributes.c_cflag |= CS8; break;
  }
  if (stopBits == 2) attributes.c_cflag |= CSTOPB;
  // INPCK follows PARENB so that parity is checked on input exactly when it is generated on
  // output.
  if (parity == 0) {
    attributes.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    attributes.c_iflag &= ~static_cast<tcflag_t>(INPCK);
  } else if (parity == 2) {
    attributes.c_cflag |= PARENB;
    attributes.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    attributes.c_iflag |= INPCK;
  } else {
    attributes.c_cflag |= PARENB | PARODD;
    attributes.c_iflag |= INPCK;
  }
  // Raw mode: no line editing, echo or signal characters on input, and OPOST off so bytes go out
  // exactly as written.
  attributes.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
  attributes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  attributes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  attributes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // VMIN and VTIME are both 0, so a read returns at once with whatever is queued; the waiting is
  // done by poll in Kel_P_Serial_Read.
  attributes.c_cc[VTIME] = 0;
  attributes.c_cc[VMIN] = 0;
  // Flow control is added only after every kind was cleared above, so only the requested kinds end
  // up on.
  if (flowControl == 2 || flowControl == 3) attributes.c_cflag |= CRTSCTS;
  if (flowControl == 1 || flowControl == 3) attributes.c_iflag |= IXON | IXOFF;

  *out = attributes;
  return true;
}

// Setting nullptr restores the default. A root that does not fit is ignored and the previous root
// stays.
void setSerialSysfsRoot(const char* root) {
  if (root == nullptr) root = kDefaultSysfsRoot;
  // A length of sizeof(sysfsRoot) or more leaves no room for the NUL.
  if (strlen(root) >= sizeof(sysfsRoot)) return;
  snprintf(sysfsRoot, sizeof(sysfsRoot), "%s", root);
}

const char* serialSysfsRoot() { return sysfsRoot; }

}  // namespace kel::platform

using kel::platform::retrySyscall;

extern "C" {

// A Descriptor of -1 marks the port as closed; Kel_P_Serial_IsConnected reads it.
KEL_API uint32_t Kel_P_Serial_CreateContext(Kel_P_Serial* port) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  memset(port, 0, sizeof(*port));
  port->Descriptor = -1;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Initialize(void) { return KEL_OK; }

// The path is checked in a local copy first, so a bad path leaves the record untouched. If open
// itself fails, Path and FlushEnabled already hold the new values and Descriptor keeps its old
// one.
KEL_API uint32_t Kel_P_Serial_Open(const char* path, uint32_t flushEnabled, Kel_P_Serial* port) {
  if (path == nullptr || port == nullptr) return KEL_E_INVALID_ARG;
  char copy[sizeof(port->Path)];
  if (!kel::platform::copyPath(copy, path)) return KEL_E_INVALID_ARG;
  memcpy(port->Path, copy, sizeof(copy));
  port->FlushEnabled = flushEnabled;
  const int fd = kel::platform::openDevice(port->Path);
  if (fd == -1) return KEL_E_SYSTEM;
  port->Descriptor = fd;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Close(Kel_P_Serial* port) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  const int rc = kel::platform::closeDevice(port->Descriptor);
  port->Descriptor = -1;
  // close is not repeated, and EINTR counts as success because the descriptor is released anyway.
  // Descriptor becomes -1 on every path.
  return rc == -1 && errno != EINTR ? KEL_E_SYSTEM : KEL_OK;
}

// Reports only whether a descriptor is held, not whether the device still answers.
KEL_API uint32_t Kel_P_Serial_IsConnected(Kel_P_Serial* port, uint32_t* connected) {
  if (port == nullptr || connected == nullptr) return KEL_E_INVALID_ARG;
  *connected = port->Descriptor != -1 ? 1u : 0u;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Set_Params(Kel_P_Serial* port, uint32_t baudRate, uint32_t parity, uint8_t dataBits,
                                         uint32_t stopBits, uint32_t flowControl) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  speed_t speed = B0;
  // An unsupported rate is rejected before any field is stored. The fields are stored before
  // tcsetattr runs, so Kel_P_Serial_ReOpen reapplies them even when that call failed.
  if (!kel::platform::speedFor(baudRate, &speed)) return KEL_E_INVALID_ARG;
  port->BaudRate = baudRate;
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
  port->FlowControl = flowControl;

  termios attributes{};
  if (!kel::platform::buildLineAttributes(speed, parity, dataBits, stopBits, flowControl, &attributes)) {
    return KEL_E_SYSTEM;
  }
  const int fd = port->Descriptor;
  // TCSANOW applies the attributes at once, without waiting for queued output to drain.
  if (retrySyscall("tcsetattr", [&] { return tcsetattr(fd, TCSANOW, &attributes); }) == -1) return KEL_E_SYSTEM;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Read(Kel_P_Serial* port, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs,
                                   uint32_t* received) {
  // Cleared first, so the caller sees 0 after every early return, including a time-out that
  // returns KEL_OK.
  if (received != nullptr) *received = 0;
  if (port == nullptr || buffer == nullptr || received == nullptr) return KEL_E_INVALID_ARG;
  pollfd waiting{};
  waiting.fd = port->Descriptor;
  waiting.events = POLLIN;
  const int ready = retrySyscall("poll", [&] { return poll(&waiting, 1, kel::platform::pollTimeout(timeoutMs)); });
  if (ready == -1) return KEL_E_SYSTEM;
  // A hang-up or error is passed to read so that a vanished device fails rather than looking silent.
  if (ready == 0 || (waiting.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return KEL_OK;
  // POLLNVAL means the descriptor is not open, so it fails here without a read.
  if (waiting.revents & POLLNVAL) return KEL_E_SYSTEM;
  // One read of at most capacity bytes; it may return fewer than are still to come.
  const ssize_t count = retrySyscall("read", [&] { return read(port->Descriptor, buffer, capacity); });
  if (count == -1) return KEL_E_SYSTEM;
  *received = static_cast<uint32_t>(count);
  return KEL_OK;
}

// Keeps writing until every byte is taken. Each round may wait up to the full timeoutMs, so the
// total can exceed it. For example, 100 bytes taken as 64 and then 36 cost two waits.
KEL_API uint32_t Kel_P_Serial_Write(Kel_P_Serial* port, const uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                    uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (port == nullptr || written == nullptr || (data == nullptr && length != 0)) return KEL_E_INVALID_ARG;
  while (*written < length) {
    // With timeoutMs 0, no wait is made and the non-blocking write decides at once. A poll that
    // times out is not a failure itself; the write that follows meets the full output, and its
    // EAGAIN becomes KEL_E_TIMEOUT.
    if (timeoutMs != 0) {
      pollfd waiting{};
      waiting.fd = port->Descriptor;
      waiting.events = POLLOUT;
      if (retrySyscall("poll", [&] { return poll(&waiting, 1, kel::platform::pollTimeout(timeoutMs)); }) == -1) {
        return KEL_E_SYSTEM;
      }
    }
    // The lambda reads the count as it stood at the start of this round.
    const uint32_t done = *written;
    const ssize_t count = retrySyscall("write", [&] { return write(port->Descriptor, data + done, length - done); });
    // EAGAIN after the wait and its repetitions: the device took nothing in the time given (its
    // output is full, the far end is not draining). That is a time-out, not a failing system.
    if (count == -1) return errno == EAGAIN ? KEL_E_TIMEOUT : KEL_E_SYSTEM;
    *written += static_cast<uint32_t>(count);
  }
  return KEL_OK;
}

// Does nothing unless FlushEnabled is exactly 1, which Kel_P_Serial_Factory_Open sets. Direction 1
// discards both queues; any other value discards only unsent output.
KEL_API uint32_t Kel_P_Serial_Clear_Buffer(Kel_P_Serial* port, uint32_t direction) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  if (port->FlushEnabled != 1) return KEL_OK;
  kel::foundation::sleepMs(kel::platform::kFlushPauseMs);
  const int queue = direction == 1 ? TCIOFLUSH : TCOFLUSH;
  if (retrySyscall("tcflush", [&] { return tcflush(port->Descriptor, queue); }) == -1) return KEL_E_SYSTEM;
  return KEL_OK;
}

// Direction 1 counts the bytes waiting to be read; any other value counts the bytes still waiting
// to be sent.
KEL_API uint32_t Kel_P_Serial_Get_Bytes_In_Buffer(Kel_P_Serial* port, uint32_t direction, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (port == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  int bytes = 0;
  const unsigned long request = direction == 1 ? FIONREAD : TIOCOUTQ;
  if (retrySyscall("ioctl", [&] { return ioctl(port->Descriptor, request, &bytes); }) == -1) return KEL_E_SYSTEM;
  *count = bytes;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Get_Signals(Kel_P_Serial* port, uint32_t* signals) {
  if (signals != nullptr) *signals = 0;
  if (port == nullptr || signals == nullptr) return KEL_E_INVALID_ARG;
  int lines = 0;
  if (retrySyscall("ioctl", [&] { return ioctl(port->Descriptor, TIOCMGET, &lines); }) == -1) return KEL_E_SYSTEM;
  // Kernel bits not in kLineBits are left out of the result.
  for (const auto& line : kel::platform::kLineBits) {
    if (lines & line.bit) *signals |= line.code;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Set_Signal(Kel_P_Serial* port, uint32_t signal, uint32_t on) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  int bit = 0;
  for (const auto& line : kel::platform::kLineBits) {
    if (line.code == signal) bit = line.bit;
  }
  if (bit == 0) return KEL_E_INVALID_ARG;
  int lines = 0;
  if (retrySyscall("ioctl", [&] { return ioctl(port->Descriptor, TIOCMGET, &lines); }) == -1) return KEL_E_SYSTEM;
  const bool wanted = on == 1;
  // Only the one bit is changed and the other lines are written back as read. When the line is
  // already in the wanted state, nothing is written.
  if (((lines & bit) != 0) == wanted) return KEL_OK;
  lines = wanted ? (lines | bit) : (lines & ~bit);
  if (retrySyscall("ioctl", [&] { return ioctl(port->Descriptor, TIOCMSET, &lines); }) == -1) return KEL_E_SYSTEM;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Send_Break(Kel_P_Serial* port) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  // A duration of 0 sends a break of the system's default length.
  if (retrySyscall("tcsendbreak", [&] { return tcsendbreak(port->Descriptor, 0); }) == -1) return KEL_E_SYSTEM;
  return KEL_OK;
}

// Saves the attributes, the driver settings and the modem lines in the record for
// Kel_P_Serial_Set_State. A failure stops there, leaving the fields saved before it overwritten.
KEL_API uint32_t Kel_P_Serial_Get_State(Kel_P_Serial* port) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  const int fd = port->Descriptor;
  if (retrySyscall("tcgetattr", [&] { return tcgetattr(fd, &port->SavedAttributes); }) == -1) return KEL_E_SYSTEM;
  if (retrySyscall("ioctl", [&] { return ioctl(fd, TIOCGSERIAL, &port->SavedDriverSettings); }) == -1) return KEL_E_SYSTEM;
  int lines = 0;
  if (retrySyscall("ioctl", [&] { return ioctl(fd, TIOCMGET, &lines); }) == -1) return KEL_E_SYSTEM;
  port->SavedModemLines = static_cast<uint32_t>(lines);
  return KEL_OK;
}

KEL_API uint32_t Kel_P_Serial_Set_State(Kel_P_Serial* port) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  const int fd = port->Descriptor;
  if (retrySyscall("tcsetattr", [&] { return tcsetattr(fd, TCSANOW, &port->SavedAttributes); }) == -1) return KEL_E_SYSTEM;
  // The saved lines are written back whole with TIOCMSET, not bit by bit.
  int lines = static_cast<int>(port->SavedModemLines);
  if (retrySyscall("ioctl", [&] { return ioctl(fd, TIOCMSET, &lines); }) == -1) return KEL_E_SYSTEM;
  return KEL_OK;
}

// Closes, waits half of delayMs, reopens the same path, reapplies the stored parameters, then
// waits the other half. For example, 1000 gives 500 ms each side and 5 gives 2 ms each. The stored
// rate must be a supported one; otherwise reapplying fails and this returns KEL_E_SYSTEM with the
// new descriptor still held.
KEL_API uint32_t Kel_P_Serial_ReOpen(Kel_P_Serial* port, uint32_t delayMs) {
  if (port == nullptr) return KEL_E_INVALID_ARG;
  if (port->Descriptor != -1) {
    // The result of close is ignored, because the descriptor is released either way.
    kel::platform::closeDevice(port->Descriptor);
    port->Descriptor = -1;
  }
  kel::foundation::sleepMs(delayMs / 2);
  const int fd = kel::platform::openDevice(port->Path);
  if (fd == -1) return KEL_E_SYSTEM;
  port->Descriptor = fd;
  if (KEL_FAILED(Kel_P_Serial_Set_Params(port, port->BaudRate, port->Parity, port->DataBits, port->StopBits,
                                         port->FlowControl))) {
    return KEL_E_SYSTEM;
  }
  kel::foundation::sleepMs(delayMs / 2);
  return KEL_OK;
}

// Zeroes the list, scans the root in alphabetical order and walks it from the last entry back.
// Each group therefore fills in reverse order and keeps the alphabetically last names when more
// than kGroupSize qualify.
KEL_API uint32_t Kel_P_Serial_GetPortNameList(Kel_P_Serial_PortNameList* list) {
  if (list == nullptr) return KEL_E_INVALID_ARG;
  memset(list, 0, sizeof(*list));
  dirent** entries = nullptr;
  const char* root = kel::platform::sysfsRoot;
  int remaining = retrySyscall("scandir", [&] { return scandir(root, &entries, nullptr, alphasort); });
  if (remaining == -1) return KEL_E_SYSTEM;
  // Each entry is freed whether or not it was used; the array itself is freed after the loop.
  while (remaining-- > 0) {
    const char* entry = entries[remaining]->d_name;
    char linkTarget[PATH_MAX];
    const char* driver = nullptr;
    if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0 && kel::platform::driverOf(entry, linkTarget, &driver)) {
      // serial8250 ports go to the second group at kGroupSize; all others go to the first.
      if (strcmp(driver, "serial8250") == 0) {
        kel::platform::appendName(list, kel::platform::kGroupSize, &list->Serial8250Count, entry);
      } else {
        kel::platform::appendName(list, 0, &list->OtherCount, entry);
      }
    }
    free(entries[remaining]);
  }
  free(entries);
  return KEL_OK;
}

// A name starting with a number n from 1 to OtherCount opens list.Names[n - 1] of the
// non-serial8250 group. For example, "2" with three such ports opens Names[1]. Any other name,
// such as "/dev/ttyUSB0", whose leading number is 0, is opened as given. Flushing is enabled.
KEL_API uint32_t Kel_P_Serial_Factory_Open(const char* name, Kel_P_Serial* port) {
  if (name == nullptr || port == nullptr) return KEL_E_INVALID_ARG;
  char resolved[sizeof(port->Path)];
  // Even a numeric name must pass the path check first.
  if (!kel::platform::copyPath(resolved, name)) return KEL_E_INVALID_ARG;
  const long number = kel::platform::leadingNumber(name);
  if (number >= 1) {
    Kel_P_Serial_PortNameList list;
    if (Kel_P_Serial_GetPortNameList(&list) == KEL_OK && number <= list.OtherCount) {
      snprintf(resolved, sizeof(resolved), "%s", list.Names[number - 1]);
    }
  }
  // The record is reset first, so Descriptor starts at -1 and stays so if the open fails.
  Kel_P_Serial_CreateContext(port);
  const uint32_t opened = Kel_P_Serial_Open(resolved, 1, port);
  return KEL_FAILED(opened) ? opened : KEL_KIND(opened);
}

}  // extern "C"
