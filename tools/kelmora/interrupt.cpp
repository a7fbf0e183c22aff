#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace kel::tools::interrupt {

namespace {

volatile sig_atomic_t gSignal = 0;
volatile sig_atomic_t gRule = static_cast<int>(Rule::Stop);
std::atomic<bool> gStop{false};
char gMessage[256] = {};
volatile sig_atomic_t gMessageLength = 0;

// The channel's own slots, called by the guards below (the tool has one channel).
Kel_ChannelReadFn gRead = nullptr;
Kel_ChannelWriteFn gWrite = nullptr;

void onSignal(int number) {
  gSignal = number;
  if (gRule == static_cast<int>(Rule::Stop)) {
    gStop.store(true);
    return;
  }
  // Only write(2) here: it is safe in a signal handler.
  if (gMessageLength > 0) {
    const ssize_t ignored = write(STDERR_FILENO, gMessage, static_cast<size_t>(gMessageLength));
    (void)ignored;
  }
}

uint32_t guardedRead(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* received) {
  if (received != nullptr) *received = 0;
  if (gStop.load()) return KEL_STOP_REQUESTED;
  return gRead(owner, buffer, capacity, timeoutMs, received);
}

uint32_t guardedWrite(void* owner, const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* written) {
  if (gStop.load()) {
    if (written != nullptr) *written = 0;
    return KEL_STOP_REQUESTED;
  }
  return gWrite(owner, data, length, timeoutMs, written);
}

}  // namespace

void install() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll returns, and the library's retry rule repeats it at once.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void setRule(Rule rule, const char* message) {
  // Block the signals while the rule and its message change, so the handler never sees half of it.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &previous);
  const size_t length = std::min(std::strlen(message), sizeof(gMessage) - 1);
  std::memcpy(gMessage, message, length);
  gMessageLength = static_cast<sig_atomic_t>(length);
  gRule = static_cast<int>(rule);
  if (rule == Rule::Stop && gSignal != 0) gStop.store(true);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool requested() { return gSignal != 0; }

int signalNumber() { return gSignal; }

void allowStopNow() {
  if (gSignal != 0) gStop.store(true);
}

void guardChannel(Kel_SerialChannel* channel) {
  if (channel == nullptr || channel->Read == nullptr || channel->Write == nullptr) return;
  gRead = channel->Read;
  gWrite = channel->Write;
  channel->Read = guardedRead;
  channel->Write = guardedWrite;
}

}  // namespace kel::tools::interrupt
