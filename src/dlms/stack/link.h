// Client creation, ports, and the three transports of the stack: the HDLC link layer (IEC 62056-46),
// the wrapper (IEC 62056-47) and the host's power-line-carrier hooks. Diagnostics and the
// process-wide callbacks are registered here too.
//
// Blocking: sendSNRM, sendDISC, hdlcRead, wrapperRecv and plcRead wait for the server, at most
// responseTimeoutMs without a frame that moves the exchange on (and, after a silent server, a bounded
// number of polls); everything else returns at once. Sleeps and clocks go through the clock seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

// ---- Process-wide callbacks ----------------------------------------------------------------------
// Diagnostics: layer 3 HDLC, 2 PLC, 1 application, 4 wrapper; kind 2 text (data is the text, length
// 0), 3 received bytes, 4 sent bytes. Secrets (passwords, keys) are masked before a trace leaves.
using DiagCallback = void (*)(CosemClientCtx* ctx, uint8_t layer, uint8_t kind, const uint8_t* data, uint32_t length);
using AppDataCallback = int (*)(const uint8_t* message, uint64_t length, CosemClientCtx* ctx, uint8_t poll,
                                uint16_t first, uint16_t second);
using PlcReadHook = uint32_t (*)(uint8_t* buffer, uint32_t capacity, uint16_t* first, uint16_t* second,
                                 uint64_t session);
using PlcSendHook = void (*)(const uint8_t* buffer, uint32_t length, uint8_t sessionA, uint8_t sessionB,
                             uint64_t session);
using PlcTryLockHook = int (*)(uint64_t timeoutMs);
using PlcUnlockHook = void (*)();
using GenericCallback = void (*)();

void registerDiagCallback(DiagCallback fn);
void registerEventCallback(GenericCallback fn);
void registerPushCallback(GenericCallback fn);
void registerErrCallback(GenericCallback fn);
void registerHDLCAppDataCallback(AppDataCallback fn);
void registerWrapperAppDataCallback(AppDataCallback fn);
void registerPLCAppDataCallback(AppDataCallback fn);
void registerPlcCallbacks(PlcReadHook read, PlcSendHook send, PlcTryLockHook tryLock, PlcUnlockHook unlock);

enum DiagLayer : uint8_t { kDiagApplication = 1, kDiagPlc = 2, kDiagHdlc = 3, kDiagWrapper = 4 };
enum DiagKind : uint8_t { kDiagText = 2, kDiagReceived = 3, kDiagSent = 4 };

// Calls the registered diagnostic callback, if any, with the bytes as they are.
void kdiagProcessMsg(CosemClientCtx* ctx, uint8_t layer, uint8_t kind, const uint8_t* data, uint32_t length);
// Traces outgoing bytes whose message offsets start at messageOffset, with every secret of the context
// (the password, the keys, and the authentication value and dedicated key of an AARQ being sent)
// masked first.
void traceSent(CosemClientCtx* ctx, uint8_t layer, const uint8_t* data, uint32_t length);
// Finds the secret ranges of the message about to be sent (activeHeaderLength bytes of outHeader,
// then txApdu) for traceSent.
void findSecretRanges(CosemClientCtx* ctx);

// ---- Client and port ----------------------------------------------------------------------------
// flags bit 0: ciphering support. Returns ctx, or null (everything obtained released).
CosemClientCtx* initClient(CosemClientCtx* ctx, CosemPlatform* platform, uint64_t responseTimeoutMs,
                           uint16_t interCharTimeoutMs, uint16_t hdlcBufferSize, uint64_t apduCapacity,
                           uint8_t transport, uint32_t flags);
// Releases every buffer and the lock, wiping secrets and buffers first; a null context is ignored.
void closeClient(CosemClientCtx* ctx);
uint16_t initPort(CosemClientCtx* ctx, const void* portConfig, const char* portName, uint16_t portNameLength,
                  const void* portDevice, uint32_t baud, uint8_t parity, uint8_t reserved, uint16_t portWord,
                  uint32_t portValue);
uint16_t closePort(CosemClientCtx* ctx);
void hdlcInitParams(CosemClientCtx* ctx);
uint16_t setParamsHDLC(CosemClientCtx* ctx, uint8_t serverAddressSize, uint8_t clientAddress,
                       uint16_t serverUpperAddress, uint16_t serverLowerAddress, uint8_t windowRxProposed,
                       uint8_t windowTxProposed, uint16_t maxInfoRxProposed, uint16_t maxInfoTxProposed);

// ---- HDLC ---------------------------------------------------------------------------------------
// FCS-16 of RFC 1662 (reflected 0x8408, running value carried; the caller starts at 0xFFFF and
// complements the result).
uint16_t hdlcChecksumCalculate(uint16_t running, const uint8_t* bytes, size_t count);
// The same over a whole buffer, complemented; 0 for an empty buffer.
uint16_t hdlc_crc16(const uint8_t* bytes, size_t count);

// A checked frame (pure parse of the bytes between and including the flags).
struct HdlcFrame {
  uint16_t length;         // format length field: format through FCS
  uint8_t segmented;       // segmentation bit
  uint8_t destination;     // one-byte client address (raw 7 bits)
  uint8_t sourceSize;      // 1, 2 or 4
  uint16_t upper, lower;   // server address read from the source field
  uint8_t control;
  uint8_t pollFinal;
  const uint8_t* info;     // information field (null when none)
  uint16_t infoLength;
};
// Checks one received frame: frame[0] and frame[size-1] are flags, size = length + 2. Returns true for
// a frame with a good format, addresses, HCS and FCS; fills out.
bool hdlcParseFrame(const uint8_t* frame, size_t size, HdlcFrame* out);
// Builds the address bytes of the configured server (destination of sent frames) into out (4 bytes
// room); returns the count, or 0 when the size is not 1, 2 or 4 or an address does not fit its form.
size_t hdlcServerAddress(const CosemClientCtx* ctx, uint8_t* out);
// The code that explains hdlcServerAddress returning 0.
uint16_t hdlcAddressCheck(const CosemClientCtx* ctx);

uint16_t sendSNRM(CosemClientCtx* ctx, uint8_t withParameters);
uint16_t sendDISC(CosemClientCtx* ctx);
// Sends txApdu (outHeader first) when txPending is set; the first window goes out at once, later windows
// from hdlcRead as the server acknowledges. Returns 0, or the address or room failure (nothing sent).
uint16_t hdlcWrite(CosemClientCtx* ctx);
uint16_t hdlcRead(CosemClientCtx* ctx);
Kel_P_Stopwatch* hdlcSendPacket(CosemClientCtx* ctx);
uint32_t hdlcAvailBytes(const CosemClientCtx* ctx);
// One step of the byte-level receive state machine over the bytes already in rxRing (no I/O).
// Returns 1 when the step completed (flag, format or whole frame taken).
int hdlcPhysStep(CosemClientCtx* ctx);
int _hdlcPhysRead(CosemClientCtx* ctx);
// Handles one complete, checked frame in rxFrame as hdlcRead does (sequence, RR, UA, UI, ...).
// Returns the read result, or kKeepReading when the read goes on.
constexpr uint16_t kKeepReading = 0xFFFE;
uint16_t hdlcDispatchFrame(CosemClientCtx* ctx);

// ---- Wrapper ------------------------------------------------------------------------------------
constexpr size_t kWrapperHeaderSize = 8;
struct WrapperHeader {
  uint16_t version;
  uint16_t source;
  uint16_t destination;
  uint16_t length;
};
// Pure parse of the 8-byte header; false when fewer than 8 bytes are given.
bool wrapperParseHeader(const uint8_t* bytes, size_t size, WrapperHeader* out);
void wrapperInitParams(CosemClientCtx* ctx);
uint16_t setParamsCosemWrapper(CosemClientCtx* ctx, uint16_t clientWPort, uint16_t serverWPort);
uint16_t wrapperSend(CosemClientCtx* ctx);
uint16_t wrapperRecv(CosemClientCtx* ctx, uint8_t poll);
uint64_t wrapperAvailBytes(CosemClientCtx* ctx);
uint64_t wrapperAvailBytesRaw(const CosemClientCtx* ctx);
uint64_t wrapperIncrIndex(const CosemClientCtx* ctx, uint64_t index, uint64_t by);
uint64_t wrapperCheckFreeSpace(const CosemClientCtx* ctx);
uint64_t ringCapacityWrapper(const CosemClientCtx* ctx);

// ---- Power-line carrier -------------------------------------------------------------------------
uint16_t plcRegisterSession(CosemClientCtx* ctx, uint8_t sessionA, uint8_t sessionB, uint64_t session);
uint16_t plcWrite(CosemClientCtx* ctx);
uint16_t plcRead(CosemClientCtx* ctx, uint8_t poll);
// Gives back the host's PLC lock when the context holds it.
void plcReleaseHostLock(CosemClientCtx* ctx);

}  // namespace kel::dlms::stack
