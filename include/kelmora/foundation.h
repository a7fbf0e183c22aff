/*
 * Foundation: byte codecs over a cursor (Kel_Memory), checksums, byte utilities (Kel_Utils), text
 * converters (Kel_Utf), platform memory and text helpers (Kel_P_Memory, Kel_P_String), and the
 * date-time record with its operations (Kel_DateTime, Kel_P_DateTime, Kel_Utils date functions).
 *
 * Every function returning uint32_t without further note returns a result code (kelmora/result.h).
 * A null pointer argument gives KEL_E_INVALID_ARG unless stated otherwise. Nothing here blocks except
 * Kel_Utils_Lock. Callers own every buffer passed in.
 */
#ifndef KELMORA_FOUNDATION_H
#define KELMORA_FOUNDATION_H

#include <pthread.h>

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

/* Stopwatch over the monotonic clock. */
typedef struct Kel_P_Stopwatch {
  uint32_t Running;
  int64_t StartSeconds;
  int64_t StartNanoseconds;
  int64_t LastSeconds;
  int64_t LastNanoseconds;
  uint64_t AccumulatedMs;
} Kel_P_Stopwatch;

/* Byte order flag of the codecs: 1 = most significant byte first, anything else = least first. */
#define KEL_BYTE_ORDER_MSB_FIRST 1u
#define KEL_BYTE_ORDER_LSB_FIRST 0u

/* ---- Context and allocation ------------------------------------------------------------------- */

/* Clears the record, then points it at the caller's buffer (not owned, no handler). */
KEL_API uint32_t Kel_Memory_CreateContext(Kel_Memory_Context* context, uint8_t* data, int32_t size);
/* Clears the record and allocates size zero-filled bytes owned by the context (negative = 0).
 * KEL_E_NO_MEMORY when the allocation fails. Release with Kel_Memory_Free. */
KEL_API uint32_t Kel_Memory_Alloc(Kel_Memory_Context* context, int32_t size);
/* Resizes an owned buffer (or allocates when there is none); the grown tail is zero-filled.
 * KEL_E_NO_MEMORY for a caller's buffer or a failed allocation (context unchanged). */
KEL_API uint32_t Kel_Memory_Realloc(Kel_Memory_Context* context, int32_t newSize);
/* Frees an owned buffer; always leaves data null, size 0, owned 0. */
KEL_API uint32_t Kel_Memory_Free(Kel_Memory_Context* context);
/* Installs (or with null removes) the out-of-memory handler of a fixed buffer. */
KEL_API uint32_t Kel_Memory_SetOutOfMemory(Kel_Memory_Context* context, Kel_Memory_OutOfMemoryHandler handler,
                                           void* handlerContext);
/* When size < needed, reallocates to twice needed (KEL_E_NO_MEMORY on failure or a caller's buffer). */
KEL_API uint32_t Kel_Memory_CheckDataSize(Kel_Memory_Context* context, uint32_t needed);

/* ---- Generic codec pair ----------------------------------------------------------------------- */

/* Writes length bytes of source at data[*offset] (reversed when byteOrder is 1) and advances *offset.
 * An owned buffer grows; a fixed one gives KEL_E_NO_MEMORY when full (after its handler, if any).
 * A failure leaves *offset and the buffer unchanged. */
KEL_API uint32_t Kel_Memory_ValueToData(const void* source, uint32_t length, Kel_Memory_Context* context,
                                        uint32_t* offset, uint32_t byteOrder);
/* Reads length bytes at data[*offset] into destination (reversed when byteOrder is 1) and advances
 * *offset. KEL_E_NO_MEMORY when fewer than length bytes remain (after the handler, if any). */
KEL_API uint32_t Kel_Memory_DataToValue(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        void* destination, uint32_t length);

/* ---- Scalar codecs: writers (value, context, offset[, byteOrder]), readers (context, offset[,
 * byteOrder], destination). Results as the generic pair. ---------------------------------------- */

/* Writes value (one byte) at data[*offset] and advances *offset; the reader below reads it back. Results as the
 * generic pair. */
KEL_API uint32_t Kel_Memory_UInt8ToData(uint8_t value, Kel_Memory_Context* context, uint32_t* offset);
/* Reads one byte at data[*offset] into *value and advances *offset. */
KEL_API uint32_t Kel_Memory_DataToUInt8(Kel_Memory_Context* context, uint32_t* offset, uint8_t* value);
/* The same for a signed byte. */
KEL_API uint32_t Kel_Memory_Int8ToData(int8_t value, Kel_Memory_Context* context, uint32_t* offset);
/* Reads one signed byte into *value. */
KEL_API uint32_t Kel_Memory_DataToInt8(Kel_Memory_Context* context, uint32_t* offset, int8_t* value);
/* Writes value as two bytes in byteOrder (1: most significant byte first) and advances *offset. */
KEL_API uint32_t Kel_Memory_UInt16ToData(uint16_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
/* Reads two bytes in byteOrder into *value and advances *offset. */
KEL_API uint32_t Kel_Memory_DataToUInt16(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint16_t* value);
/* The same for a signed 16-bit value. */
KEL_API uint32_t Kel_Memory_Int16ToData(int16_t value, Kel_Memory_Context* context, uint32_t* offset,
                                        uint32_t byteOrder);
/* Reads a signed 16-bit value in byteOrder into *value. */
KEL_API uint32_t Kel_Memory_DataToInt16(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        int16_t* value);
/* Writes the three low-order bytes; the reader fills the three low-order bytes of *value and leaves
 * its top byte as it was (clear it first). */
KEL_API uint32_t Kel_Memory_UInt24ToData(uint32_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToUInt24(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint32_t* value);
/* 32-bit values in byteOrder, writers and readers as the 16-bit ones. */
KEL_API uint32_t Kel_Memory_UInt32ToData(uint32_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToUInt32(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint32_t* value);
KEL_API uint32_t Kel_Memory_Int32ToData(int32_t value, Kel_Memory_Context* context, uint32_t* offset,
                                        uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToInt32(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        int32_t* value);
/* Writes the six low-order bytes; the reader fills the six low-order bytes of *value and leaves its
 * top two bytes as they were. */
KEL_API uint32_t Kel_Memory_UInt48ToData(uint64_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToUInt48(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint64_t* value);
/* 64-bit values in byteOrder, writers and readers as the 16-bit ones. */
KEL_API uint32_t Kel_Memory_UInt64ToData(uint64_t value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToUInt64(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         uint64_t* value);
KEL_API uint32_t Kel_Memory_Int64ToData(int64_t value, Kel_Memory_Context* context, uint32_t* offset,
                                        uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToInt64(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        int64_t* value);
/* IEEE-754 bit patterns, ordered like integers of the same width. */
KEL_API uint32_t Kel_Memory_FloatToData(float value, Kel_Memory_Context* context, uint32_t* offset,
                                        uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToFloat(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                        float* value);
KEL_API uint32_t Kel_Memory_DoubleToData(double value, Kel_Memory_Context* context, uint32_t* offset,
                                         uint32_t byteOrder);
KEL_API uint32_t Kel_Memory_DataToDouble(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                         double* value);

/* ---- Arrays and strings ----------------------------------------------------------------------- */

/* Writes count raw bytes from source + sourceOffset. KEL_E_REFUSED when sourceOffset + count passes
 * sourceSize; count 0 writes nothing and succeeds. */
KEL_API uint32_t Kel_Memory_ArrayToData2(const uint8_t* source, uint32_t sourceOffset, uint32_t sourceSize,
                                         Kel_Memory_Context* context, uint32_t* offset, uint32_t count);
/* Kel_Memory_ArrayToData2 over an array record (a Kel_Memory_Context may be passed cast). */
KEL_API uint32_t Kel_Memory_ArrayToData(const Kel_Memory_Array* array, uint32_t sourceOffset,
                                        Kel_Memory_Context* context, uint32_t* offset, uint32_t count);
/* Reads count raw bytes into destination + destinationOffset. KEL_E_REFUSED when
 * destinationOffset + count passes destinationSize; count 0 reads nothing and succeeds. */
KEL_API uint32_t Kel_Memory_DataToArray2(Kel_Memory_Context* context, uint32_t* offset, uint8_t* destination,
                                         uint32_t destinationOffset, uint32_t destinationSize, uint32_t count);
/* Kel_Memory_DataToArray2 into an array record. */
KEL_API uint32_t Kel_Memory_DataToArray(Kel_Memory_Context* context, uint32_t* offset, Kel_Memory_Array* array,
                                        uint32_t destinationOffset, uint32_t count);
/* Raw text bytes, no terminator, no length prefix (as Kel_Memory_ArrayToData2). */
KEL_API uint32_t Kel_Memory_StringToData(const char* source, uint32_t sourceOffset, uint32_t sourceSize,
                                         Kel_Memory_Context* context, uint32_t* offset, uint32_t count);
/* Kel_Memory_DataToArray2, then on success a zero byte in destination[destinationSize - 1]. */
KEL_API uint32_t Kel_Memory_DataToString(Kel_Memory_Context* context, uint32_t* offset, char* destination,
                                         uint32_t destinationOffset, uint32_t destinationSize, uint32_t count);

/* ---- Checksum --------------------------------------------------------------------------------- */

/* CRC-16/MODBUS (init 0xFFFF, reflected 0x8005, no final XOR) of length bytes; length <= 0 gives
 * 0xFFFF. Null data or crc: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Memory_CrcModbusCalc(const uint8_t* data, int32_t length, uint16_t* crc);

/* ---- Packed date-time codecs (year - 2000, month, day, hour, minute, second as plain bytes, then
 * for the 8-byte form the milliseconds as 16 bits). All zero means no date. ----------------------- */

/* Writes the 8-byte form. A year outside 2000..2255 is written as the no-date pattern. */
KEL_API uint32_t Kel_Memory_DateTimeToData(const Kel_DateTime* dateTime, Kel_Memory_Context* context,
                                           uint32_t* offset, uint32_t byteOrder);
/* Reads the 8-byte form; all zero gives the empty record. Bad fields: KEL_E_TOO_BIG with the record
 * empty and *offset unchanged. */
KEL_API uint32_t Kel_Memory_DataToDateTime(Kel_Memory_Context* context, uint32_t* offset, uint32_t byteOrder,
                                           Kel_DateTime* dateTime);
/* The 6-byte form, without milliseconds. */
KEL_API uint32_t Kel_Memory_DateTimeToData2(const Kel_DateTime* dateTime, Kel_Memory_Context* context,
                                            uint32_t* offset);
KEL_API uint32_t Kel_Memory_DataToDateTime2(Kel_Memory_Context* context, uint32_t* offset, Kel_DateTime* dateTime);

/* ---- Byte utilities --------------------------------------------------------------------------- */

/* 1 when bytes is null, length < 1 or every byte is zero; else 0. */
KEL_API uint32_t Kel_Utils_IsEmpty(const void* bytes, int32_t length);
/* 1 when bit < 64 and that bit of value is set; else 0. */
KEL_API uint32_t Kel_Utils_IsSetBit64(uint64_t value, uint8_t bit);
/* Set / clear one bit; bit > 63 or null value: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Utils_SetBit64(uint64_t* value, uint8_t bit);
KEL_API uint32_t Kel_Utils_ClearBit64(uint64_t* value, uint8_t bit);
/* 1 when bit index & 7 of byte index >> 3 of mask is set; 0 for a null or empty mask or an index past
 * its end. */
KEL_API uint32_t Kel_Utils_IsSetMask(uint16_t index, const uint8_t* mask, uint32_t maskLength);
/* Set / clear one bit of a mask; index >= 8 * maskLength: KEL_E_TOO_BIG. */
KEL_API uint32_t Kel_Utils_SetMask(uint16_t index, uint8_t* mask, uint32_t maskLength);
KEL_API uint32_t Kel_Utils_ClearMask(uint16_t index, uint8_t* mask, uint32_t maskLength);
/* Counts (overlapping) occurrences of needle in text; an empty needle counts 0. */
KEL_API uint32_t Kel_Utils_CountSubstringsInString(const char* text, const char* needle, uint32_t* count);
/* Appends "/" to a non-empty text not ending in "/" when the buffer of size bytes has room. */
KEL_API uint32_t Kel_Utils_SetPathSeparator(char* text, uint32_t size);
/* Sorts count elements of size bytes in place; null base or compare, zero count or size:
 * KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Utils_QSort(void* base, uint32_t count, uint32_t size,
                                 int (*compare)(const void*, const void*));
/* Rounds half away from zero to decimals places. */
KEL_API double Kel_Utils_RoundValue(uint8_t decimals, double value);
/* base multiplied exponent times, the exponent rounded up; exponent <= 0 gives 1.0. */
KEL_API double Kel_Utils_MathPow(double base, double exponent);
/* The absolute value of value. */
KEL_API double Kel_Utils_MathAbs(double value);

/* Byte record for hex dumps: data then length. */
typedef struct Kel_Utils_DataRecord {
  const uint8_t* Data;
  int32_t Length;
} Kel_Utils_DataRecord;

/* Hex dump "[n] 01 02 ..." into text (size bytes, always terminated); " ..." marks a cut. Null text
 * or size 0: KEL_E_INVALID_ARG. Null bytes: empty text. */
KEL_API uint32_t Kel_Utils_DataToStr(const uint8_t* bytes, int32_t length, char* text, uint32_t size);
/* The same hex dump of a byte record (Data, Length). */
KEL_API uint32_t Kel_Utils_DataToStr2(const Kel_Utils_DataRecord* record, char* text, uint32_t size);

/* Renders argument into text (room bytes including the terminator); the result is not examined. */
typedef uint32_t (*Kel_Utils_RenderFn)(const void* argument, char* text, uint32_t room);
/* Appends "name=value" (", " between items, value in parentheses when parenthesise is set) to text;
 * clear starts a new text. *length (optional) receives the text length. A full text ends the call
 * with success. */
KEL_API uint32_t Kel_Utils_AddValueToStr(uint32_t clear, const char* name, Kel_Utils_RenderFn render,
                                         const void* argument, uint32_t parenthesise, char* text, uint32_t size,
                                         uint32_t* length);

/* MD5 (RFC 1321) of length bytes into a 16-byte digest owned by the caller. */
KEL_API uint32_t Kel_Utils_Md5Hash(const uint8_t* data, uint32_t length, uint8_t* digest);
/* AES-128-CBC with key = IV = MD5(password), PKCS #7 padding. Copies length bytes of source into
 * destination (unless they share a buffer), pads (an owned destination grows) and encrypts in place;
 * *outLength = padded length. KEL_E_INVALID_ARG for length < 1, length past source->size or null
 * pointers; KEL_E_TOO_BIG when the copy does not fit; KEL_E_NO_MEMORY when the padding does not. */
KEL_API uint32_t Kel_Utils_EncryptData(const Kel_Memory_Array* source, int32_t length, const uint8_t* password,
                                       uint32_t passwordLength, Kel_Memory_Context* destination,
                                       uint32_t* outLength);
/* Reverse of Kel_Utils_EncryptData; length must be a positive multiple of 16 (KEL_E_INVALID_ARG).
 * Bad padding (usually a wrong password): KEL_E_REFUSED, destination untouched, *outLength 0. */
KEL_API uint32_t Kel_Utils_DecryptData(const Kel_Memory_Array* source, int32_t length, const uint8_t* password,
                                       uint32_t passwordLength, Kel_Memory_Context* destination,
                                       uint32_t* outLength);
/* Compression is not provided: after the argument checks (KEL_E_INVALID_ARG), *outLength = 0 and
 * KEL_E_NOT_IMPLEMENTED. */
KEL_API uint32_t Kel_Utils_CompressData(const Kel_Memory_Array* source, int32_t length,
                                        Kel_Memory_Array* destination, uint32_t* outLength);
KEL_API uint32_t Kel_Utils_CompressData2(const Kel_Memory_Array* source, int32_t length, int32_t level,
                                         Kel_Memory_Array* destination, uint32_t* outLength);
KEL_API uint32_t Kel_Utils_DecompressData(const Kel_Memory_Array* source, int32_t length,
                                          Kel_Memory_Array* destination, uint32_t* outLength);

/* ---- Text converters (return unit counts, not result codes; no terminator written) ------------- */

/* UTF-16 to UTF-8; bad surrogates become U+FFFD. With a null destination returns the bytes needed;
 * a character that does not fit capacity is skipped. */
KEL_API uint32_t Kel_Utf_Utf16ToUtf8(const uint16_t* source, uint32_t count, uint8_t* destination,
                                     uint32_t capacity);
/* UTF-8 to UTF-16; malformed sequences become U+FFFD. With a null destination returns the units
 * needed; a character that does not fit capacity is skipped. */
KEL_API uint32_t Kel_Utf_Utf8ToUtf16(const uint8_t* source, uint32_t count, uint16_t* destination,
                                     uint32_t capacity);

/* ---- Platform memory and text helpers --------------------------------------------------------- */

/* Copies count bytes; count > destinationSize: KEL_E_TOO_BIG, nothing copied. */
KEL_API uint32_t Kel_P_Memory_MemCpy(void* destination, uint32_t destinationSize, const void* source,
                                     uint32_t count);
/* Copies text with its terminator; a text of size or more characters is cut to size - 1 and
 * terminated, giving KEL_E_NO_MEMORY. Size 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_String_strcpy_s(char* destination, uint32_t size, const char* text);
/* Appends text; when the joined text does not fit, appends what fits, terminates and gives
 * KEL_E_NO_MEMORY. Size 0: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_String_strcat_s(char* destination, uint32_t size, const char* text);
/* Copies up to length characters (stopping at text's end, the rest zero-filled) and terminates when
 * length < size. length > size: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_String_strncpy(char* destination, uint32_t size, const char* text, uint32_t length);
/* Leading decimal number of text (as strtol, clamped to 32 bits); 0 for null. */
KEL_API int32_t Kel_P_String_CharAToInt(const char* text);
/* Leading floating-point number of text (as strtod); 0.0 for null. */
KEL_API double Kel_P_String_CharAToDouble(const char* text);
/* Case-insensitive comparison: -1, 0 or 1 as a is below, equal to or above b; -1 when either is null. */
KEL_API int32_t Kel_P_String_strnicmp(const char* a, const char* b);
/* Standard quicksort; null base or compare with a non-zero count: KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_P_QSort(void* base, uint32_t count, uint32_t size, int (*compare)(const void*, const void*));

/* ---- Date-time platform operations ------------------------------------------------------------- */

/* Builds a record from fields (year 1601..9999, month 1..12, day within the month, hour 0..23,
 * minute and second 0..59, milliseconds 0..999). Out of range: KEL_E_TOO_BIG, record unchanged. */
KEL_API uint32_t Kel_P_DateTime_CreateImp(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                          uint8_t second, uint16_t milliseconds, Kel_DateTime* record);
/* Decodes a record into the non-null outputs. Thread-safe. KEL_E_SYSTEM when it cannot be decoded. */
KEL_API uint32_t Kel_P_DateTime_Decode(const Kel_DateTime* record, uint16_t* year, uint8_t* month, uint8_t* day,
                                       uint8_t* hour, uint8_t* minute, uint8_t* second, uint16_t* milliseconds);
/* Copies *source into *target. */
KEL_API uint32_t Kel_P_DateTime_Copy(const Kel_DateTime* source, Kel_DateTime* target);
/* *result = a.Seconds - b.Seconds (microseconds ignored). */
KEL_API uint32_t Kel_P_DateTime_DiffInSeconds(const Kel_DateTime* a, const Kel_DateTime* b, int64_t* result);
/* *result = a - b in whole milliseconds. */
KEL_API uint32_t Kel_P_DateTime_DiffInMilliSeconds(const Kel_DateTime* a, const Kel_DateTime* b, int64_t* result);
/* Moves the record by a signed number of seconds (64-bit sum). */
KEL_API uint32_t Kel_P_DateTime_AddSeconds(Kel_DateTime* record, int32_t seconds);
/* Current local wall-clock fields. KEL_E_SYSTEM when the clock cannot be converted. */
KEL_API uint32_t Kel_P_DateTime_GetTimeOfDayLocal(Kel_DateTime* record);
/* Current UTC wall-clock fields. */
KEL_API uint32_t Kel_P_DateTime_GetTimeOfDayUTC(Kel_DateTime* record);
/* The hour field (0 to 23) of the record into *hour. */
KEL_API uint32_t Kel_P_DateTime_GetHour(const Kel_DateTime* record, uint8_t* hour);
/* Sets the system clock to the record's fields taken as UTC. Needs privileges; KEL_E_SYSTEM when the
 * system refuses, KEL_E_INVALID_ARG for an empty record. */
KEL_API uint32_t Kel_P_DateTime_SetOSDateTime(const Kel_DateTime* record);
/* Milliseconds since 1970 (UTC) of the system clock. */
KEL_API uint32_t Kel_P_DateTime_GetMilliSeconds(uint64_t* result);

/* ---- Validating date-time operations ---------------------------------------------------------- */

/* 1 for a null or all-zero record, else 0. */
KEL_API uint32_t Kel_Utils_IsEmptyDate(const Kel_DateTime* record);
/* Clears the record, checks the fields (KEL_E_TOO_BIG, record left empty), builds it. */
KEL_API uint32_t Kel_Utils_CreateDateTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                          uint8_t second, uint16_t milliseconds, Kel_DateTime* record);
/* Zeroes the non-null outputs, then decodes; a null or empty record gives KEL_E_INVALID_ARG. */
KEL_API uint32_t Kel_Utils_DecodeDateTime(const Kel_DateTime* record, uint16_t* year, uint8_t* month, uint8_t* day,
                                          uint8_t* hour, uint8_t* minute, uint8_t* second, uint16_t* milliseconds);
/* Replaces the milliseconds (0..999, else KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Utils_ChangeDateTimeMilliseconds(Kel_DateTime* record, uint16_t milliseconds);
/* *equal = 1 when both are empty or all decoded fields match; 0 otherwise. */
KEL_API uint32_t Kel_Utils_IsEqualDateTime(const Kel_DateTime* a, const Kel_DateTime* b, uint32_t* equal);
/* An empty record is valid; one that fails to decode is cleared (clearIfInvalid) or reported. */
KEL_API uint32_t Kel_Utils_VerifyDate(Kel_DateTime* record, uint32_t clearIfInvalid);
/* Days of a month; year outside 1601..9999 or month outside 1..12: KEL_E_TOO_BIG with *days 0. */
KEL_API uint32_t Kel_Utils_GetMonthDays(uint16_t year, uint8_t month, uint8_t* days);
/* Day of week, 1 = Monday .. 7 = Sunday (returned directly, no validation). */
KEL_API uint8_t Kel_Utils_GetDayOfWeek(uint16_t year, uint8_t month, uint8_t day);
/* Moves the record by whole months; the day is cut to the new month's length. */
KEL_API uint32_t Kel_Utils_AddMonths(Kel_DateTime* record, int16_t months);
/* The record of 1970-01-01 00:00:00.000. */
KEL_API uint32_t Kel_Utils_GetEpochDate(Kel_DateTime* record);
/* Seconds since 1970 counting the fields as UTC; 0 before 1970. After 2106: KEL_E_TOO_BIG, *result 0. */
KEL_API uint32_t Kel_Utils_DateTimeToUnixTime(const Kel_DateTime* record, uint32_t* result);
/* The record of unixTime seconds after 1970-01-01 00:00:00 (fields as UTC). */
KEL_API uint32_t Kel_Utils_UnixTimeToDateTime(uint32_t unixTime, Kel_DateTime* record);
/* "YYYY-MM-DDTHH:MM:SS.mmmZ" into text of at least 25 bytes (else KEL_E_INVALID_ARG). */
KEL_API uint32_t Kel_Utils_DateTimeToISOTime(const Kel_DateTime* record, char* text, uint32_t size);
/* Reads "Y-M-DTh:m:s[.ms]Z"; other forms KEL_E_INVALID_ARG, bad fields KEL_E_TOO_BIG (record empty). */
KEL_API uint32_t Kel_Utils_ISOTimeToDateTime(const char* text, Kel_DateTime* record);
/* "YYYY.MM.DD hh:mm:ss.mmm", or an empty text for an empty or undecodable record. */
KEL_API uint32_t Kel_Utils_DateTimeToStr(const Kel_DateTime* record, char* text, uint32_t size);
/* The 8-byte packed form (milliseconds most significant byte first) over a caller's 8-byte buffer. */
KEL_API uint32_t Kel_Utils_DateTimeToMemoryDateTime(const Kel_DateTime* record, uint8_t* buffer);
KEL_API uint32_t Kel_Utils_MemoryDateTimeToDateTime(const uint8_t* buffer, Kel_DateTime* record);
/* The 6-byte packed form over a caller's 6-byte buffer. */
KEL_API uint32_t Kel_Utils_DateTimeToMemoryDateTime2(const Kel_DateTime* record, uint8_t* buffer);
KEL_API uint32_t Kel_Utils_MemoryDateTime2ToDateTime(const uint8_t* buffer, Kel_DateTime* record);
/* The local zone's current offset from UTC in minutes, positive east of Greenwich. */
KEL_API uint32_t Kel_Utils_GetLocalTimeShift(int16_t* minutes);
/* Interval timer over a stopwatch: *fired = 1 when intervalMs have passed (or the stopwatch is stopped
 * and startIfStopped is set); the stopwatch is then restarted (restart) or reset. */
KEL_API uint32_t Kel_Utils_IsTimer(Kel_P_Stopwatch* stopwatch, uint32_t intervalMs, uint32_t startIfStopped,
                                   uint32_t restart, uint32_t* fired);
/* Polling slots at offsetSeconds + k * periodSeconds after 1 January of a year: *fired = 1 once when
 * now has moved into a later slot than *next; *next remembers the slot last reported. */
KEL_API uint32_t Kel_Utils_IsPollingTime(uint32_t periodSeconds, uint32_t offsetSeconds, const Kel_DateTime* now,
                                         Kel_DateTime* next, uint32_t* fired);

/* ---- Stopwatch --------------------------------------------------------------------------------- */

/* Stops and clears (zero accumulated). */
KEL_API uint32_t Kel_P_Stopwatch_Reset(Kel_P_Stopwatch* sw);
/* Marks running from now. */
KEL_API uint32_t Kel_P_Stopwatch_Start(Kel_P_Stopwatch* sw);
/* Reset, then Start. */
KEL_API uint32_t Kel_P_Stopwatch_Restart(Kel_P_Stopwatch* sw);
/* *running = 1 while running. */
KEL_API uint32_t Kel_P_Stopwatch_IsRunning(Kel_P_Stopwatch* sw, uint32_t* running);
/* Running: milliseconds since the start; stopped: the accumulated milliseconds. */
KEL_API uint32_t Kel_P_Stopwatch_GetMSecElapsed(Kel_P_Stopwatch* sw, uint64_t* ms);
/* Adds the elapsed milliseconds to the accumulated value and stops. */
KEL_API uint32_t Kel_P_Stopwatch_Stop(Kel_P_Stopwatch* sw);

/* ---- Watchdog ---------------------------------------------------------------------------------- */

/* A platform watchdog handle and the stopwatch that limits refreshes to one per second. */
typedef struct Kel_Utils_Watchdog {
  int32_t Handle;  /* -1 when not open */
  Kel_P_Stopwatch Stopwatch;
} Kel_Utils_Watchdog;

/* Opens the watchdog device, registers name with timeoutMs and starts it. Null arguments or a zero
 * time-out: KEL_E_INVALID_ARG; device failures: KEL_E_SYSTEM. */
KEL_API uint32_t Kel_Utils_StartWatchdog(Kel_Utils_Watchdog* watchdog, const char* name, uint32_t timeoutMs);
/* Refreshes the watchdog at most once per second however often it is called. */
KEL_API uint32_t Kel_Utils_ResetWatchdog(Kel_Utils_Watchdog* watchdog);
/* Stops the watchdog and closes the device. */
KEL_API uint32_t Kel_Utils_StopWatchdog(Kel_Utils_Watchdog* watchdog);

/* Opens "/dev/kelmora_watchdog" and registers a watchdog (name of at most 100 characters, time-out in
 * whole seconds). On failure *handle = -1 and KEL_E_SYSTEM. */
KEL_API uint32_t Kel_P_WatchDog_Create(const char* name, uint32_t timeoutMs, int32_t* handle);
/* Start, refresh, stop the watchdog of handle: KEL_E_SYSTEM when the device refuses. */
KEL_API uint32_t Kel_P_WatchDog_Start(int32_t handle);
KEL_API uint32_t Kel_P_WatchDog_Refresh(int32_t handle);
KEL_API uint32_t Kel_P_WatchDog_Stop(int32_t handle);
/* Closes the device and sets *handle to -1. */
KEL_API uint32_t Kel_P_WatchDog_Close(int32_t* handle);
/* Each on the device opened for the one call: stop every watchdog, read the value byte, write the
 * value word. KEL_E_SYSTEM on failure. */
KEL_API uint32_t Kel_P_WatchDog_StopAll(void);
KEL_API uint32_t Kel_P_WatchDog_ReadValue(uint8_t* value);
KEL_API uint32_t Kel_P_WatchDog_WriteValue(uint32_t value);

/* ---- Lock with a held flag --------------------------------------------------------------------- */

/* A recursive, process-shared mutex and a flag telling whether it is held. */
typedef struct Kel_Utils_LockContext {
  pthread_mutex_t Mutex;
  uint32_t Held;
} Kel_Utils_LockContext;

/* Clears and initialises the lock (KEL_E_SYSTEM on failure). */
KEL_API uint32_t Kel_Utils_CreateLock(Kel_Utils_LockContext* lock);
/* Destroys the lock and clears the record. */
KEL_API uint32_t Kel_Utils_DeleteLock(Kel_Utils_LockContext* lock);
/* Blocks until the lock is taken, then sets the held flag. */
KEL_API uint32_t Kel_Utils_Lock(Kel_Utils_LockContext* lock);
/* Clears the held flag and releases; a lock not held gives KEL_E_NOT_READY. */
KEL_API uint32_t Kel_Utils_Unlock(Kel_Utils_LockContext* lock);

/* ---- Operating-system error of the last failed system call ------------------------------------ */

/* Kind of a recorded system error. */
#define KEL_P_SYSTEM_ERROR_NONE 0u     /* nothing recorded on this thread (or cleared) */
#define KEL_P_SYSTEM_ERROR_ERRNO 1u    /* Number is an errno value (EACCES, ECONNREFUSED, ...) */
#define KEL_P_SYSTEM_ERROR_RESOLVER 2u /* Number is a host-name resolution code of getaddrinfo (EAI_*) */

/* The reason behind a KEL_E_SYSTEM or KEL_E_CONNECTION: what the operating system said when one of
 * the library's system calls failed on this thread. Filled by Kel_P_System_GetLastError. */
typedef struct Kel_P_SystemError {
  uint32_t Kind;   /* KEL_P_SYSTEM_ERROR_* */
  int32_t Number;  /* errno value or resolver code; 0 with KEL_P_SYSTEM_ERROR_NONE */
  char Call[32];   /* the failed call ("open", "tcsetattr", "connect", "getaddrinfo"); "" when unnamed */
  char Text[128];  /* the system's text for Number ("Permission denied"), zero-terminated */
} Kel_P_SystemError;

/* Copies the error recorded for the calling thread into the caller's *error. The platform layer
 * records the errno (or resolver code) of every system call that fails for good, after the retry
 * rule, whether or not the operation as a whole fails; a host that wants the reason of one operation
 * clears the record before it (Kel_P_System_ClearLastError) and reads it after a failure. Records are
 * per thread, so other threads' failures never show here. Null error: KEL_E_INVALID_ARG; otherwise
 * KEL_OK (with Kind KEL_P_SYSTEM_ERROR_NONE when nothing was recorded). Does not block. */
KEL_API uint32_t Kel_P_System_GetLastError(Kel_P_SystemError* error);

/* Forgets the calling thread's recorded error. Always KEL_OK. */
KEL_API uint32_t Kel_P_System_ClearLastError(void);

/* Tracing: the library writes no log, so both calls do nothing and return KEL_OK. Frames sent and
 * received reach a host through Kel_Trace_SetFrameCallback (kelmora/channels.h) instead. */
KEL_API uint32_t Kel_Trace_Initialize(uint32_t level);
KEL_API uint32_t Kel_Trace_Finalize(void);

KEL_END_DECLS

#endif
