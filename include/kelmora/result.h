/*
 * Result codes and the export macro shared by every public header.
 *
 * A result code is an unsigned 32-bit value. Bit 31 set means failure; the upper 16 bits name the kind
 * and the lower 16 bits may carry a detail (for example a status byte from a meter) that travels with
 * the failure upward. Exported functions return successes with the lower 16 bits cleared.
 * KEL_FAILED(code) tests a code for failure.
 */
#ifndef KELMORA_RESULT_H
#define KELMORA_RESULT_H

#include <stddef.h>
#include <stdint.h>

#if defined(KEL_BUILDING_LIBRARY)
#define KEL_API __attribute__((visibility("default")))
#else
#define KEL_API
#endif

#ifdef __cplusplus
#define KEL_BEGIN_DECLS extern "C" {
#define KEL_END_DECLS }
#else
#define KEL_BEGIN_DECLS
#define KEL_END_DECLS
#endif

typedef uint32_t Kel_Result;

#define KEL_FAILED(code) (((uint32_t)(code) & 0x80000000u) != 0u)
#define KEL_KIND(code) ((uint32_t)(code) & 0xFFFF0000u)
#define KEL_DETAIL(code) ((uint32_t)(code) & 0x0000FFFFu)

/* Every result code once: name, value and meaning. Kel_Result_Name and Kel_Result_Text are generated
 * from this list, and the library's build checks each #define below against it, so the constants, the
 * names and the texts cannot drift apart. KEL_RESULT(name, value, meaning) is the caller's row macro. */
#define KEL_RESULT_CODES(KEL_RESULT) \
  /* Successes. */ \
  KEL_RESULT(KEL_OK, 0x00000000u, "success") \
  KEL_RESULT(KEL_STOP_REQUESTED, 0x00A90000u, "the host's read callback asked to stop; passed up unchanged") \
  KEL_RESULT(KEL_WAIT_TIMED_OUT, 0x00AA0000u, "a wait ended by time-out without the awaited change") \
  KEL_RESULT(KEL_FAMILY_STATUS, 0x00A50000u, "success-class status with a family meaning") \
  /* Failures of the system and of arguments. */ \
  KEL_RESULT(KEL_E_NOT_AVAILABLE, 0x80010000u, "information not available from the system") \
  KEL_RESULT(KEL_E_SYSTEM, 0x80020000u, "a system call failed after the retry rule") \
  KEL_RESULT(KEL_E_NO_MEMORY, 0x80030000u, "out of memory or buffer exhausted") \
  KEL_RESULT(KEL_E_CANNOT_OPEN, 0x80040000u, "a resource cannot be opened or created") \
  KEL_RESULT(KEL_E_CONNECTION, 0x80050000u, "connection failed") \
  KEL_RESULT(KEL_E_TIMEOUT, 0x800A0000u, "time-out (lock waits, thread join)") \
  KEL_RESULT(KEL_E_TOO_BIG, 0x803C0000u, "data does not fit the buffer or limit") \
  KEL_RESULT(KEL_E_NOT_IMPLEMENTED, 0x80400000u, "operation not implemented") \
  KEL_RESULT(KEL_E_INVALID_ARG, 0x80AB0000u, "invalid argument: null pointer, zero length or unsupported value") \
  KEL_RESULT(KEL_E_NOT_READY, 0x80AF0000u, "not ready: missing callback, closed socket or transport not initialised") \
  KEL_RESULT(KEL_E_EXISTS, 0x81150000u, "object already exists") \
  KEL_RESULT(KEL_E_RING_FULL, 0x8C010000u, "ring buffer full") \
  /* Failures reported by a meter or by the data. */ \
  KEL_RESULT(KEL_E_REFUSED, 0x80000000u, "the meter or the data refused the operation (array bounds included)") \
  KEL_RESULT(KEL_E_SESSION_REFUSED, 0x801F0000u, "the meter answers the test request but not the session request") \
  KEL_RESULT(KEL_E_NO_ANSWER, 0x8A010000u, "no usable answer to a session or test request") \
  KEL_RESULT(KEL_E_SILENCE, 0x8A020000u, "nothing arrived within the answer time-out") \
  KEL_RESULT(KEL_E_NO_FRAME, 0x8A030000u, "bytes arrived but no valid frame for this meter, or an unexpected status") \
  KEL_RESULT(KEL_E_LINK_FAILED, 0x8A040000u, "the link failed after the allowed recoveries, or the answer was empty") \
  KEL_RESULT(KEL_E_BAD_ANSWER, 0x8A050000u, "answer of unexpected length or content (an undecodable date-time included)") \
  KEL_RESULT(KEL_E_METER_REFUSED, 0x8A060000u, "the meter refused the request, or the answer does not fit it") \
  KEL_RESULT(KEL_E_ACCESS_DENIED, 0x8A070000u, "access or verification refused") \
  KEL_RESULT(KEL_E_WRITE_STATUS4, 0x8A080000u, "a parameter write answered with status 4") \
  KEL_RESULT(KEL_E_NOT_OFFERED, 0x8A0A0000u, "the meter or its variant does not offer the item") \
  /* Failures of an AT-command modem exchange. */ \
  KEL_RESULT(KEL_E_MODEM_NO_VERDICT, 0x8B020000u, "the modem gave neither its success nor its error text within the time-out") \
  KEL_RESULT(KEL_E_MODEM_INCOMPLETE, 0x8B060000u, "the modem's answer is not complete yet (internal to the exchange)") \
  KEL_RESULT(KEL_E_MODEM_ERROR, 0x8B070000u, "the modem answered with its error text, or the expected echo or field is missing")

/* The constants, one per row of KEL_RESULT_CODES (meanings there). */
/* Successes. */
#define KEL_OK                0x00000000u
#define KEL_STOP_REQUESTED    0x00A90000u
#define KEL_WAIT_TIMED_OUT    0x00AA0000u
#define KEL_FAMILY_STATUS     0x00A50000u

/* Failures of the system and of arguments. */
#define KEL_E_NOT_AVAILABLE   0x80010000u
#define KEL_E_SYSTEM          0x80020000u
#define KEL_E_NO_MEMORY       0x80030000u
#define KEL_E_CANNOT_OPEN     0x80040000u
#define KEL_E_CONNECTION      0x80050000u
#define KEL_E_TIMEOUT         0x800A0000u
#define KEL_E_TOO_BIG         0x803C0000u
#define KEL_E_NOT_IMPLEMENTED 0x80400000u
#define KEL_E_INVALID_ARG     0x80AB0000u
#define KEL_E_NOT_READY       0x80AF0000u
#define KEL_E_EXISTS          0x81150000u
#define KEL_E_RING_FULL       0x8C010000u

/* Failures reported by a meter or by the data. */
#define KEL_E_REFUSED         0x80000000u
#define KEL_E_SESSION_REFUSED 0x801F0000u
#define KEL_E_NO_ANSWER       0x8A010000u
#define KEL_E_SILENCE         0x8A020000u
#define KEL_E_NO_FRAME        0x8A030000u
#define KEL_E_LINK_FAILED     0x8A040000u
#define KEL_E_BAD_ANSWER      0x8A050000u
#define KEL_E_METER_REFUSED   0x8A060000u
#define KEL_E_ACCESS_DENIED   0x8A070000u
#define KEL_E_WRITE_STATUS4   0x8A080000u
#define KEL_E_NOT_OFFERED     0x8A0A0000u

/* Failures of an AT-command modem exchange. */
#define KEL_E_MODEM_NO_VERDICT 0x8B020000u
#define KEL_E_MODEM_INCOMPLETE 0x8B060000u
#define KEL_E_MODEM_ERROR      0x8B070000u

KEL_BEGIN_DECLS

/* Name of a result code's kind ("KEL_E_SILENCE"); "KEL_UNKNOWN" for a kind not in the table.
 * Static storage, never null, thread-safe. */
KEL_API const char* Kel_Result_Name(uint32_t code);

/* One-line meaning of a result code's kind in English; static storage, never null, thread-safe. */
KEL_API const char* Kel_Result_Text(uint32_t code);

KEL_END_DECLS

#endif
