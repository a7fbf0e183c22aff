/*
 * SPODES firmware update through the image transfer object (IEC 62056-6-2 class 18, 0.0.44.0.0.255):
 * check that transfer is enabled, take the meter's block size, initiate with the image identifier and
 * size, send the blocks, resend those the meter reports missing, verify, compare the image the meter is
 * about to activate with the one sent (size, identifier and, where the meter reports one and the caller
 * expects one, the signature), activate.
 *
 *   stage  step                          COSEM access
 *   1      transfer enabled?             attribute 5
 *   2      block size                    attribute 2
 *   3      initiate                      method 1 {identifier, size}
 *   4      blocks                        method 2 {block number, bytes} per block
 *   5      missing blocks                attribute 4, then method 2
 *   6      verify                        method 3, then attribute 6 while the meter is busy
 *   7      check the image to activate   attribute 7
 *   8      activate                      method 4, then attribute 6 while the meter is busy
 *
 * Progress: every step calls Progress(context, stage, 0, &cancel) first and Progress(context, stage, 100,
 * &cancel) last, with intermediate percentages in long steps (after each block; while waiting). A failure
 * code returned by Progress ends the update with it; a non-zero cancel ends it with KEL_E_REFUSED after the
 * block under way. Progress runs on the updating thread and must not call into the same client.
 *
 * The parameters are a record of the call: two clients (slots) may update at the same time. The whole
 * procedure runs under the client's lock (other calls on the client wait, possibly for minutes) and is
 * followed by its completion step. A transfer that ends early leaves the meter in whatever transfer state
 * it reached; calling again starts with a new initiation.
 *
 * Results: KEL_E_INVALID_ARG (null client, image or callback, size 0, missing GetData or Progress),
 * KEL_E_NOT_OFFERED (transfer not enabled, block size 0), KEL_E_TOO_BIG (block size above
 * KEL_SPODES_IMAGE_BLOCK_MAX), KEL_E_NO_MEMORY (GetData asked for bytes beyond the image), KEL_E_REFUSED
 * (cancelled; a refused read or action; a meter that does not take a resent block; an image to activate
 * that does not match the one sent: it is not activated), KEL_E_NO_FRAME (the transfer status left the
 * expected busy state, for example verification failed), KEL_E_TIMEOUT (verification or activation did
 * not end within its limit), the DLMS client's failures.
 */
#ifndef KELMORA_SPODES_FIRMWARE_H
#define KELMORA_SPODES_FIRMWARE_H

#include "kelmora/spodes.h"

KEL_BEGIN_DECLS

/* Largest block the client sends (the staging buffer in the client). */
#define KEL_SPODES_IMAGE_BLOCK_MAX 7648u

/* Progress stages. */
#define KEL_SPODES_IMAGE_STAGE_ENABLED 1u
#define KEL_SPODES_IMAGE_STAGE_BLOCK_SIZE 2u
#define KEL_SPODES_IMAGE_STAGE_INITIATE 3u
#define KEL_SPODES_IMAGE_STAGE_TRANSFER 4u
#define KEL_SPODES_IMAGE_STAGE_RESEND 5u
#define KEL_SPODES_IMAGE_STAGE_VERIFY 6u
#define KEL_SPODES_IMAGE_STAGE_CHECK 7u
#define KEL_SPODES_IMAGE_STAGE_ACTIVATE 8u

/* Fills buffer with length image bytes from offset; a result code. */
typedef uint32_t (*Kel_Spodes_ImageGetDataFn)(void* context, uint32_t offset, uint8_t* buffer, uint32_t length);
/* Reports stage and percent (0..100); sets *cancel non-zero to stop; a failure code stops as well. */
typedef uint32_t (*Kel_Spodes_ImageProgressFn)(void* context, uint32_t stage, uint8_t percent, uint32_t* cancel);

/* Parameters of one transfer, owned by the caller for the duration of the call. */
typedef struct Kel_Spodes_ImageTransferParams {
  const uint8_t* Data;              /* image bytes (read by the built-in GetData) */
  uint32_t DataSize;                /* image length in bytes, not 0 */
  void* CallbackContext;            /* first argument of GetData and Progress */
  Kel_Spodes_ImageGetDataFn GetData;
  int32_t Stage;                    /* reserved: the procedure always runs every step (0) */
  Kel_Spodes_ImageProgressFn Progress;
  uint32_t ImageBlockSize;          /* out: the meter's block size */
  const uint8_t* Identifier;        /* image identifier sent at initiation and expected back */
  uint8_t IdentifierLength;
  const uint8_t* Signature;         /* expected image signature (none: 0 length) */
  uint8_t SignatureLength;
  uint8_t InitiateTimeout;          /* seconds; 0 means 60 */
  uint8_t VerifyTimeout;
  uint8_t ActivateTimeout;
} Kel_Spodes_ImageTransferParams;

/* Length of the identifier UpdateSoft derives from the image. */
#define KEL_SPODES_IMAGE_IDENTIFIER_SIZE 16u

/* Updates the meter with size image bytes. The parameters are a record of this call: GetData copies from
 * image, Progress gets a pointer to that record as its context, the identifier is the image's MD5 digest
 * (16 bytes; the meter must report it back before activation), no signature is expected, all time limits
 * 60 s. */
KEL_API uint32_t Kel_Spodes_Client_UpdateSoft(Kel_Spodes_Client* ctx, const uint8_t* image, uint32_t size,
                                              Kel_Spodes_ImageProgressFn progress);
/* The same with the caller's parameters (Data or GetData, Progress, Identifier, Signature, limits, the
 * callback context). A null GetData reads Data. params->ImageBlockSize receives the block size. */
KEL_API uint32_t Kel_Spodes_Client_UpdateSoftWithParams(Kel_Spodes_Client* ctx,
                                                        Kel_Spodes_ImageTransferParams* params);

/* The steps, for hosts that drive the procedure themselves: each is an operation of its own, under the
 * client's lock and followed by its completion step. */
KEL_API uint32_t Kel_Spodes_Image_GetEnabled(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
KEL_API uint32_t Kel_Spodes_Image_GetBlockSize(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
KEL_API uint32_t Kel_Spodes_Image_InitiateTransfer(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
KEL_API uint32_t Kel_Spodes_Image_TransferData(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
/* Sends block number `block` (GetData at block x ImageBlockSize). */
KEL_API uint32_t Kel_Spodes_Image_TransferBlock(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params,
                                                uint32_t block);
/* image_first_not_transferred_block_number (attribute 4). */
KEL_API uint32_t Kel_Spodes_Image_GetFirstNotTransferBlock(Kel_Spodes_Client* ctx,
                                                           Kel_Spodes_ImageTransferParams* params, uint32_t* block);
KEL_API uint32_t Kel_Spodes_Image_TransferFailBlocks(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
/* image_transfer_status (attribute 6). */
KEL_API uint32_t Kel_Spodes_Image_GetStatus(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params,
                                            uint8_t* status);
KEL_API uint32_t Kel_Spodes_Image_Verify(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
KEL_API uint32_t Kel_Spodes_Image_CheckImage(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);
KEL_API uint32_t Kel_Spodes_Image_Activate(Kel_Spodes_Client* ctx, Kel_Spodes_ImageTransferParams* params);

/* "DataSize=%u, CallbackContext=0x%x, GetData=0x%x, Stage=%d, Progress=0x%x, ImageBlockSize=%u, Identifier=...,
 * Signature=..., InitiateTimeout=%d, VerifyTimeout=%d, ActivateTimeout=%d"; cut quietly when full.
 * KEL_E_INVALID_ARG for a null text or size 0. */
KEL_API uint32_t Kel_Spodes_Utils_ImageTransferParamsToStr(const Kel_Spodes_ImageTransferParams* params, char* text,
                                                           uint32_t size);


/* ---- Flat slot functions ------------------------------------------------------------------------------------- */
/* The rules of the flat functions in kelmora/spodes.h: slot 0..255 (else KEL_E_INVALID_ARG), null out-pointers
 * KEL_E_INVALID_ARG before anything is sent, a slot without a SPODES client KEL_E_NOT_READY, otherwise the
 * client operation's result with a success's lower 16 bits cleared; times as whole seconds of the meter's local
 * wall-clock fields (0: no time). */

/* Kel_Spodes_Client_UpdateSoft on the slot's client; image and progress must not be null, size not 0. */
KEL_API uint32_t SpodesUpdateSoft(int32_t slot, const uint8_t* image, uint32_t size,
                                  Kel_Spodes_ImageProgressFn progress);

KEL_END_DECLS

#endif
