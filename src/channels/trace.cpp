// The process's frame trace: one host callback that sees every frame the channels write and every read
// that brought bytes, with the bytes a family marked secret blanked out.
#include "channels/trace.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "kelmora/foundation.h"

namespace kel::channels {
namespace {

std::mutex traceMutex;  // guards the callback and user pair while it is replaced or read
void* traceUser = nullptr;
thread_local const SecretFrame* currentSecret = nullptr;

// Secret frames are copied in pieces of this size to blank them; meter password frames are tens of bytes.
constexpr uint32_t kMaskPiece = 512;

}  // namespace

namespace detail {

std::atomic<Kel_TraceFrameFn> traceCallback{nullptr};

void emitFrame(const Kel_SerialChannel* channel, uint32_t direction, const uint8_t* bytes, uint32_t length) {
  Kel_TraceFrameFn callback = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> hold(traceMutex);
    callback = traceCallback.load(std::memory_order_relaxed);
    user = traceUser;
  }
  if (callback == nullptr || bytes == nullptr) return;

  Kel_TraceFrame frame{};
  frame.Direction = direction;
  frame.ChannelType = channel != nullptr ? channel->Type : 0u;
  frame.ChannelName = channel != nullptr && channel->LockName != nullptr ? channel->LockName : "";
  Kel_P_DateTime_GetTimeOfDayLocal(&frame.Time);

  const SecretFrame* secret = direction == KEL_TRACE_SENT ? currentSecret : nullptr;
  if (secret == nullptr || secret->count_ == 0) {
    frame.Bytes = bytes;
    frame.Length = length;
    callback(user, &frame);
    return;
  }
  // A marked frame reaches the host only as a blanked copy, piece by piece for a long one.
  uint8_t copy[kMaskPiece];
  for (uint32_t start = 0; start < length; start += kMaskPiece) {
    const uint32_t piece = std::min(kMaskPiece, length - start);
    memcpy(copy, bytes + start, piece);
    frame.SecretsCount = 0;
    for (uint32_t i = 0; i < secret->count_; ++i) {
      const uint64_t from = std::max<uint64_t>(secret->ranges_[i].offset, start);
      const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(secret->ranges_[i].offset) + secret->ranges_[i].length,
                                             static_cast<uint64_t>(start) + piece);
      if (from >= to) continue;
      memset(copy + (from - start), 0, static_cast<size_t>(to - from));
      frame.Secrets[frame.SecretsCount].Offset = static_cast<uint32_t>(from - start);
      frame.Secrets[frame.SecretsCount].Length = static_cast<uint32_t>(to - from);
      ++frame.SecretsCount;
    }
    frame.Bytes = copy;
    frame.Length = piece;
    callback(user, &frame);
  }
  memset(copy, 0, sizeof(copy));
}

}  // namespace detail

SecretFrame::SecretFrame(std::initializer_list<Range> ranges) : outer_(currentSecret) {
  for (const Range& range : ranges) {
    if (count_ == KEL_TRACE_SECRETS_MAX) break;
    if (range.length != 0) ranges_[count_++] = range;
  }
  currentSecret = this;
}

SecretFrame::~SecretFrame() { currentSecret = outer_; }

}  // namespace kel::channels

extern "C" KEL_API uint32_t Kel_Trace_SetFrameCallback(Kel_TraceFrameFn callback, void* user) {
  std::lock_guard<std::mutex> hold(kel::channels::traceMutex);
  kel::channels::traceUser = user;
  kel::channels::detail::traceCallback.store(callback, std::memory_order_relaxed);
  return KEL_OK;
}
