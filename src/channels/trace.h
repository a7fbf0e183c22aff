// Frame trace inside the library: the channel operations hand every frame to traceFrame (one pointer
// test when no host traces), and a protocol family marks which bytes of the frame it is about to write
// are secret, so that the trace shows them blanked.
//
//   {
//     kel::channels::SecretFrame secret({{3, 6}});   // bytes 3..8 of the next frame hold the password
//     Kel_Zephran3Phase_Transport_TransmitFrame(...);
//   }
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "kelmora/channels.h"

namespace kel::channels {

namespace detail {
extern std::atomic<Kel_TraceFrameFn> traceCallback;
void emitFrame(const Kel_SerialChannel* channel, uint32_t direction, const uint8_t* bytes, uint32_t length);
}  // namespace detail

// Hands the bytes to the host's trace callback, if there is one.
inline void traceFrame(const Kel_SerialChannel* channel, uint32_t direction, const uint8_t* bytes, uint32_t length) {
  if (detail::traceCallback.load(std::memory_order_relaxed) == nullptr || length == 0) return;
  detail::emitFrame(channel, direction, bytes, length);
}

// Marks byte ranges (offset from the frame's first byte, length) of every frame this thread writes
// through a channel while the object lives as secret. Marks nest: an inner SecretFrame replaces the
// outer one until it ends. Ranges beyond a frame's end are ignored for that frame.
class SecretFrame {
 public:
  struct Range {
    uint32_t offset;
    uint32_t length;
  };
  explicit SecretFrame(std::initializer_list<Range> ranges);
  ~SecretFrame();
  SecretFrame(const SecretFrame&) = delete;
  SecretFrame& operator=(const SecretFrame&) = delete;

 private:
  const SecretFrame* outer_;
  Range ranges_[KEL_TRACE_SECRETS_MAX] = {};
  uint32_t count_ = 0;
  friend void detail::emitFrame(const Kel_SerialChannel*, uint32_t, const uint8_t*, uint32_t);
};

}  // namespace kel::channels
