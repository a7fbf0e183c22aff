// Kel_Memory_Context set-up and the allocation wrappers that let an owned buffer grow while it is
// being written. A caller's buffer is never reallocated or freed here.
#include <cstdlib>
#include <cstring>

#include "kelmora/foundation.h"

extern "C" {

// The caller's buffer is wrapped with owned left at 0, so Kel_Memory_Realloc refuses it and
// Kel_Memory_Free only forgets it. The size is kept as given; a negative size reads as zero bytes
// in the codecs.
KEL_API uint32_t Kel_Memory_CreateContext(Kel_Memory_Context* context, uint8_t* data, int32_t size) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  std::memset(context, 0, sizeof(*context));
  context->size = size;
  context->data = data;
  return KEL_OK;
}

KEL_API uint32_t Kel_Memory_Alloc(Kel_Memory_Context* context, int32_t size) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // The whole context is cleared, including the out-of-memory handler, so a handler has to be set
  // after this call.
  std::memset(context, 0, sizeof(*context));
  const int32_t count = size < 0 ? 0 : size;
  // calloc(0) may return null; one byte keeps "owned with no bytes" distinct from a failure.
  auto* data = static_cast<uint8_t*>(std::calloc(count == 0 ? 1 : static_cast<size_t>(count), 1));
  if (data == nullptr) return KEL_E_NO_MEMORY;
  context->data = data;
  context->size = count;
  context->owned = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Memory_Realloc(Kel_Memory_Context* context, int32_t newSize) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // A caller's buffer is refused. A context with no buffer yet is allocated here and becomes
  // owned.
  if (context->data != nullptr && context->owned != 1) return KEL_E_NO_MEMORY;
  const int32_t count = newSize < 0 ? 0 : newSize;
  auto* data = static_cast<uint8_t*>(std::realloc(context->data, count == 0 ? 1 : static_cast<size_t>(count)));
  if (data == nullptr) return KEL_E_NO_MEMORY;
  const int32_t oldSize = context->data == nullptr || context->size < 0 ? 0 : context->size;
  // Only the bytes past the old size are zeroed: growing from 10 to 40 zeroes bytes 10 to 39.
  // Shrinking just drops the tail.
  if (count > oldSize) std::memset(data + oldSize, 0, static_cast<size_t>(count - oldSize));
  context->data = data;
  context->size = count;
  context->owned = 1;
  return KEL_OK;
}

KEL_API uint32_t Kel_Memory_Free(Kel_Memory_Context* context) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // Only an owned buffer is released; a caller's buffer is simply dropped from the context. The
  // handler stays set.
  if (context->owned == 1) std::free(context->data);
  context->data = nullptr;
  context->size = 0;
  context->owned = 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Memory_SetOutOfMemory(Kel_Memory_Context* context, Kel_Memory_OutOfMemoryHandler handler,
                                           void* handlerContext) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  context->outOfMemoryHandler = handler;
  context->handlerContext = handlerContext;
  return KEL_OK;
}

KEL_API uint32_t Kel_Memory_CheckDataSize(Kel_Memory_Context* context, uint32_t needed) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // A negative size never satisfies a request.
  if (context->size >= 0 && static_cast<uint64_t>(context->size) >= needed) return KEL_OK;
  // The buffer grows to twice the needed size, so a stream of small writes does not reallocate
  // each time. With size 100 and needed 120, it becomes 240. A needed size above 1073741823
  // doubles past INT32_MAX and is refused.
  const uint64_t doubled = static_cast<uint64_t>(needed) * 2u;
  if (doubled > INT32_MAX) return KEL_E_NO_MEMORY;
  return Kel_Memory_Realloc(context, static_cast<int32_t>(doubled));
}

}  // extern "C"
