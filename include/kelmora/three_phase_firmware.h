/*
 * Three-phase firmware update from a TI-TXT image.
 *
 * Image text: address lines "@hhhh" and data lines of hexadecimal byte pairs separated by spaces (at most
 * 16 bytes a line), each line ended by CR, LF or CR LF; a "q" line ends the image and must be there.
 * The whole text is checked before anything is sent: a malformed image, one cut off before its "q", or
 * one whose data lie only in the interrupt vector area is refused with KEL_E_INVALID_ARG and the meter
 * sees no request. Each line becomes one 16-byte block write (request 0x07 0x05, selector, block number A/16,
 * the line's bytes padded with 0xFF); the interrupt vector area 0xFF80..0xFFFF is never written; after
 * a 512-byte segment start the update pauses 150 ms for the flash erase; when the meter stops answering
 * the update pauses 5 s and starts again from the last segment start (at most
 * KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS times in a row from one restart point). It ends with the
 * verification request.
 */
#ifndef KELMORA_THREE_PHASE_FIRMWARE_H
#define KELMORA_THREE_PHASE_FIRMWARE_H

#include "kelmora/three_phase.h"

KEL_BEGIN_DECLS

#define KEL_ZEPHRAN3PHASE_UPDATE_MAX_RESTARTS 5u /* restarts in a row from one restart point */

/* Progress of an update: linesDone of linesTotal data lines handled (it goes back after a restart).
 * Called on the updating thread; must not call into the same client. */
typedef void (*Kel_Zephran3Phase_UpdateProgressFn)(void* user, uint32_t linesDone, uint32_t linesTotal);

/* Loads the TI-TXT image (length bytes of the caller's text, need not be zero-terminated) into the
 * meter. Blocks for the whole update. Errors: KEL_E_INVALID_ARG (null pointer, malformed image, checked
 * before anything is sent), KEL_E_ACCESS_DENIED (the meter refused a block or the verification), link
 * failures (KEL_E_SILENCE, KEL_E_NO_FRAME, KEL_E_LINK_FAILED, ... after the restarts are used up),
 * KEL_STOP_REQUESTED (ends the update at once). */
KEL_API uint32_t Kel_Zephran3Phase_UpdateSoft(Kel_Zephran3Phase_Client_Context* ctx, const char* image,
                                             uint32_t length);
/* The same with a progress callback (may be null) and its user pointer. */
KEL_API uint32_t Kel_Zephran3Phase_UpdateSoftWithProgress(Kel_Zephran3Phase_Client_Context* ctx, const char* image,
                                                         uint32_t length, Kel_Zephran3Phase_UpdateProgressFn progress,
                                                         void* user);

/* Checks a TI-TXT image without sending anything: *lines (may be null) gets the number of data lines,
 * *verificationBlock (may be null) the verification block (0xF1C, 0xF3C or 0). Malformed, without the
 * closing "q" line, without a line outside the interrupt-vector area (nothing would be written), or
 * null: KEL_E_INVALID_ARG. Pure. */
KEL_API uint32_t Kel_Zephran3Phase_CheckSoftImage(const char* image, uint32_t length, uint32_t* lines,
                                                 uint16_t* verificationBlock);

/* One block write: request 0x07 0x05, selector, block (big-endian), count data bytes (1..16, caller's
 * buffer), with the session check, one send and receive (one status byte expected) and, when that fails,
 * the link recovery. *noAnswer is set to 1 when the receive failed with KEL_E_SILENCE or KEL_E_NO_FRAME
 * (the caller may start again), else 0. A status with a non-zero low nibble: KEL_E_ACCESS_DENIED; an
 * answer of other than one byte: KEL_E_BAD_ANSWER. */
KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemoryUpdateSoft(Kel_Zephran3Phase_Application_Context* ctx,
                                                                    uint8_t selector, uint16_t block, uint8_t count,
                                                                    const uint8_t* data, uint32_t* noAnswer);
/* The same exchange for the verification request (0x07 0x05 selector block data). */
KEL_API uint32_t Kel_Zephran3Phase_Application_WriteMemoryVerification(Kel_Zephran3Phase_Application_Context* ctx,
                                                                      uint8_t selector, uint16_t block,
                                                                      uint8_t count, const uint8_t* data,
                                                                      uint32_t* noAnswer);

KEL_END_DECLS

#endif
