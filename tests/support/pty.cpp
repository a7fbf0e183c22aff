/*
 * Opens a pseudo-terminal pair, sets the slave side to raw mode and lets a test write to and read
 * from the master end, retrying calls that a signal interrupted. Both descriptors are closed with
 * the object, and a failed open leaves both at -1, so ok() reports false.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace kel::test {

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  // On failure both descriptors become -1 and slavePath_ stays empty, so ok() is false and the
  // destructor closes nothing.
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  // The far end works in raw mode too: no echo, no line editing, no output processing.
  termios attributes{};
  if (tcgetattr(slave_, &attributes) == 0) {
    cfmakeraw(&attributes);
    tcsetattr(slave_, TCSANOW, &attributes);
  }
  // FD_CLOEXEC keeps both descriptors from being inherited across exec by programs the test
  // spawns.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PseudoTerminal::send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop resumes from done; any error other than
    // EINTR returns false, possibly after part of the data was sent.
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<uint8_t> PseudoTerminal::receive(size_t count, int timeoutMs) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  while (bytes.size() < count) {
    pollfd waiting{master_, POLLIN, 0};
    // timeoutMs applies to each wait on its own, so the whole call can take longer while bytes
    // keep arriving; a timeout, error or end of file ends it early with a short result.
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // Never asks for more than is still missing, so the result never exceeds count.
    const size_t want = count - bytes.size() < sizeof(chunk) ? count - bytes.size() : sizeof(chunk);
    const ssize_t n = read(master_, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace kel::test
