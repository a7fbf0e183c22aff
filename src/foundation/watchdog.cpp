// Watchdog: the calls to the target system's watchdog driver and the wrappers that start it, refresh
// it at most once per second and stop it.
//
// The driver is reached through one device node and plain request numbers:
//   0x6D20 register {name[100], timeout in whole seconds}   0x6D21 start   0x6D22 refresh
//   0x6D23 stop   0x6D24 stop all   0x6D25 read value byte   0x6D26 write value word
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/clock.h"
#include "kelmora/foundation.h"

namespace {

constexpr const char* kDevice = "/dev/kelmora_watchdog";
constexpr unsigned long kRegister = 0x6D20;
constexpr unsigned long kStart = 0x6D21;
constexpr unsigned long kRefresh = 0x6D22;
constexpr unsigned long kStop = 0x6D23;
constexpr unsigned long kStopAll = 0x6D24;
constexpr unsigned long kReadValue = 0x6D25;
constexpr unsigned long kWriteValue = 0x6D26;

struct RegisterRequest {
  char name[100];
  uint32_t timeoutSeconds;
};

// The platform retry rule: EINTR again at once, EAGAIN again after 10 ms at most twice.
template <typename Call>
int retrying(Call call) {
  int again = 0;
  for (;;) {
    const int result = call();
    if (result >= 0) return result;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && again < 2) {
      ++again;
      kel::foundation::sleepMs(10);
      continue;
    }
    return -1;
  }
}

int openDevice() { return retrying([] { return ::open(kDevice, O_RDWR | O_CLOEXEC); }); }

uint32_t request(int fd, unsigned long code, void* argument) {
  if (fd < 0) return KEL_E_SYSTEM;
  return retrying([&] { return ::ioctl(fd, code, argument); }) < 0 ? KEL_E_SYSTEM : KEL_OK;
}

uint32_t requestOnce(unsigned long code, void* argument) {
  const int fd = openDevice();
  if (fd < 0) return KEL_E_SYSTEM;
  const uint32_t result = request(fd, code, argument);
  ::close(fd);
  return result;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_P_WatchDog_Create(const char* name, uint32_t timeoutMs, int32_t* handle) {
  if (name == nullptr || handle == nullptr) return KEL_E_INVALID_ARG;
  *handle = -1;
  const int fd = openDevice();
  if (fd < 0) return KEL_E_SYSTEM;
  RegisterRequest registration{};
  std::memcpy(registration.name, name, strnlen(name, sizeof(registration.name)));
  registration.timeoutSeconds = timeoutMs / 1000;
  if (KEL_FAILED(request(fd, kRegister, &registration))) {
    ::close(fd);
    return KEL_E_SYSTEM;
  }
  *handle = fd;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_WatchDog_Start(int32_t handle) { return request(handle, kStart, nullptr); }
KEL_API uint32_t Kel_P_WatchDog_Refresh(int32_t handle) { return request(handle, kRefresh, nullptr); }
KEL_API uint32_t Kel_P_WatchDog_Stop(int32_t handle) { return request(handle, kStop, nullptr); }

KEL_API uint32_t Kel_P_WatchDog_Close(int32_t* handle) {
  if (handle == nullptr) return KEL_E_INVALID_ARG;
  if (*handle >= 0) ::close(*handle);
  *handle = -1;
  return KEL_OK;
}

KEL_API uint32_t Kel_P_WatchDog_StopAll(void) { return requestOnce(kStopAll, nullptr); }

KEL_API uint32_t Kel_P_WatchDog_ReadValue(uint8_t* value) {
  if (value == nullptr) return KEL_E_INVALID_ARG;
  return requestOnce(kReadValue, value);
}

KEL_API uint32_t Kel_P_WatchDog_WriteValue(uint32_t value) { return requestOnce(kWriteValue, &value); }

KEL_API uint32_t Kel_Utils_StartWatchdog(Kel_Utils_Watchdog* watchdog, const char* name, uint32_t timeoutMs) {
  if (watchdog == nullptr || name == nullptr || timeoutMs == 0) return KEL_E_INVALID_ARG;
  *watchdog = Kel_Utils_Watchdog{};
  watchdog->Handle = -1;
  uint32_t result = Kel_P_WatchDog_Create(name, timeoutMs, &watchdog->Handle);
  if (KEL_FAILED(result)) return result;
  result = Kel_P_WatchDog_Start(watchdog->Handle);
  // A watchdog that never started must not keep the device open.
  if (KEL_FAILED(result)) Kel_P_WatchDog_Close(&watchdog->Handle);
  return result;
}

KEL_API uint32_t Kel_Utils_ResetWatchdog(Kel_Utils_Watchdog* watchdog) {
  if (watchdog == nullptr) return KEL_E_INVALID_ARG;
  uint32_t fired = 0;
  const uint32_t result = Kel_Utils_IsTimer(&watchdog->Stopwatch, 1000, 1, 1, &fired);
  if (KEL_FAILED(result) || !fired) return result;
  return Kel_P_WatchDog_Refresh(watchdog->Handle);
}

KEL_API uint32_t Kel_Utils_StopWatchdog(Kel_Utils_Watchdog* watchdog) {
  if (watchdog == nullptr) return KEL_E_INVALID_ARG;
  const uint32_t stopped = Kel_P_WatchDog_Stop(watchdog->Handle);
  Kel_P_WatchDog_Close(&watchdog->Handle);
  return stopped;
}

}  // extern "C"
