/*
 * Foundation: byte codecs over a cursor (Kel_Memory), checksums, byte utilities (Kel_Utils), text
 * converters (Kel_Utf), platform memory and text helpers (Kel_P_Memory, Kel_P_String), and the
 * date-time record with its operations (Kel_DateTime, Kel_P_DateTime, Kel_Utils date functions).
 */
#ifndef KELMORA_FOUNDATION_H
#define KELMORA_FOUNDATION_H

#include "kelmora/result.h"

KEL_BEGIN_DECLS

/* Called when an access would pass the end of a fixed buffer. It may move *offset and change the
 * context's size and data to make room; the codec then tests the bound again. A failure result is
 * passed back to the codec's caller unchanged. */
typedef uint32_t (*Kel_Memory_OutOfMemoryHandler)(void* handlerContext, uint32_t* offset, uint32_t length);

/* Target of the byte codecs. The read or write position is a separate 32-bit offset that every codec
 * takes by pointer and advances. The first two fields double as a byte-array record. */
typedef struct Kel_Memory_Context {
  int32_t size;       /* valid bytes in data: the bound for reads and for writes into a fixed buffer */
  uint8_t* data;
  uint32_t owned;     /* 1 when the context allocated data and may grow and free it */
  Kel_Memory_OutOfMemoryHandler outOfMemoryHandler; /* may be null */
  void* handlerContext;
} Kel_Memory_Context;

/* Byte-array record: size then data, the first two fields of a Kel_Memory_Context. */
typedef struct Kel_Memory_Array {
  int32_t size;
  uint8_t* data;
} Kel_Memory_Array;

/* A point in time as wall-clock fields. Both fields zero means "no date" (an open range bound). */
typedef struct Kel_DateTime {
  int64_t Seconds;
  int64_t Microseconds;
} Kel_DateTime;

KEL_END_DECLS

#endif
