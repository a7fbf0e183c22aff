// Shared pieces of the COSEM stack fuzz harnesses: a heap behind the stack's allocation hooks, and a
// byte channel whose far end plays back the fuzz input (in pieces of a chosen size) and swallows
// whatever the stack writes. The channel has no named lock; the stack takes none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dlms/stack/context.h"
#include "kelmora/channels.h"

namespace kel::fuzz {

inline void* fuzzAllocate(void*, uint8_t, uint64_t size, void** out) {
  void* p = size > (64u << 20) ? nullptr : calloc(1, size);
  if (out) *out = p;
  return p;
}
inline void fuzzRelease(void*, void** pointer) {
  free(*pointer);
  *pointer = nullptr;
}

struct Playback {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  size_t piece = 1;
};

inline uint32_t playbackRead(void* owner, uint8_t* buffer, uint32_t capacity, uint32_t, uint32_t* received) {
  auto* p = static_cast<Playback*>(owner);
  size_t n = p->size - p->at;
  if (n > p->piece) n = p->piece;
  if (n > capacity) n = capacity;
  memcpy(buffer, p->data + p->at, n);
  p->at += n;
  *received = static_cast<uint32_t>(n);
  return KEL_OK;
}

inline uint32_t swallowWrite(void*, const uint8_t*, uint32_t length, uint32_t, uint32_t* written) {
  *written = length;
  return KEL_OK;
}

inline void playbackChannel(Kel_SerialChannel& channel, Playback& playback) {
  memset(&channel, 0, sizeof channel);
  channel.Owner = &playback;
  channel.Type = KEL_CHANNEL_TYPE_CALLBACK;
  channel.Lock.Id = -1;
  channel.Read = playbackRead;
  channel.Write = swallowWrite;
}

}  // namespace kel::fuzz
