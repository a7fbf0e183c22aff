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

/* Successes. */
#define KEL_OK 0x00000000u               /* success */
#define KEL_STOP_REQUESTED 0x00A90000u   /* the host's read callback asked to stop; passed up unchanged */
#define KEL_WAIT_TIMED_OUT 0x00AA0000u   /* a wait ended by time-out without the awaited change */
#define KEL_FAMILY_STATUS 0x00A50000u    /* success-class status with a family meaning */

/* Failures of the system and of arguments. */
#define KEL_E_NOT_AVAILABLE 0x80010000u  /* information not available from the system */
#define KEL_E_SYSTEM 0x80020000u         /* a system call failed after the retry rule */
#define KEL_E_NO_MEMORY 0x80030000u      /* out of memory, buffer exhausted */
#define KEL_E_CANNOT_OPEN 0x80040000u    /* a resource cannot be opened or created */
#define KEL_E_CONNECTION 0x80050000u     /* connection failed */
#define KEL_E_TIMEOUT 0x800A0000u        /* time-out (lock waits, thread join) */
#define KEL_E_TOO_BIG 0x803C0000u        /* data does not fit the buffer or limit */
#define KEL_E_NOT_IMPLEMENTED 0x80400000u /* operation not implemented */
#define KEL_E_INVALID_ARG 0x80AB0000u    /* null pointer, zero length, unsupported value */
#define KEL_E_NOT_READY 0x80AF0000u      /* missing callback, socket closed, transport not initialised */
#define KEL_E_EXISTS 0x81150000u         /* object already exists */
#define KEL_E_RING_FULL 0x8C010000u      /* ring buffer full */

/* Failures reported by a meter or by the data. */
#define KEL_E_REFUSED 0x80000000u        /* the meter or the data refused the operation; array bounds */
#define KEL_E_SESSION_REFUSED 0x801F0000u /* the meter answers the test request but not the session request */
#define KEL_E_NO_ANSWER 0x8A010000u      /* no usable answer to a session or test request */
#define KEL_E_SILENCE 0x8A020000u        /* nothing arrived within the answer time-out */
#define KEL_E_NO_FRAME 0x8A030000u       /* bytes arrived but no valid frame; unexpected status */
#define KEL_E_LINK_FAILED 0x8A040000u    /* the link failed after the allowed recoveries; empty answer */
#define KEL_E_BAD_ANSWER 0x8A050000u     /* answer of unexpected length or content; undecodable date-time */
#define KEL_E_METER_REFUSED 0x8A060000u  /* the meter refused the request, or the answer does not fit it */
#define KEL_E_ACCESS_DENIED 0x8A070000u  /* access or verification refused */
#define KEL_E_WRITE_STATUS4 0x8A080000u  /* a parameter write answered with status 4 */
#define KEL_E_NOT_OFFERED 0x8A0A0000u    /* the meter or its variant does not offer the item */

KEL_BEGIN_DECLS

/* Name of a result code's kind ("KEL_E_SILENCE"); "KEL_UNKNOWN" for a kind not in the table.
 * Static storage, never null, thread-safe. */
KEL_API const char* Kel_Result_Name(uint32_t code);

/* One-line meaning of a result code's kind in English; static storage, never null, thread-safe. */
KEL_API const char* Kel_Result_Text(uint32_t code);

KEL_END_DECLS

#endif
