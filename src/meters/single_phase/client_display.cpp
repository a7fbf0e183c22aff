// Single-phase client, display and device settings: display modes and delays, line speed, dry output,
// battery resets, the PLC2 interface and the time-out multiplier. Mode bytes pass through undecoded
// (the display items of the mode bytes are mapped by the meter layer).
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

// Smallest value accepted for each of the four display delays. One short entry refuses the whole
// set before anything is sent, so {4, 5, 10, 3} fails on its last entry.
constexpr uint8_t kMinDisplayDelay = 4;

// Reads count data bytes by asking readExact for an answer of count + 1 bytes and copying from its
// second byte onward. The first answer byte is never returned. out is zeroed first, so a failed
// read leaves zeros.
uint32_t readBytes(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint8_t* out, uint32_t count) {
  if (context == nullptr || out == nullptr) return KEL_E_INVALID_ARG;
  std::memset(out, 0, count);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, command, nullptr, 0, count + 1, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  std::memcpy(out, d + 1, count);
  return KEL_OK;
}

// Sends one command with a single data byte, taken from the local copy of value.
uint32_t writeByte(Kel_Zephran1Phase_Client_Context* context, uint8_t command, uint8_t value) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  return writeCommand(context, command, &value, 1);
}

}  // namespace

extern "C" {

// The mode byte is sent undecoded and unchecked, unlike the delay and line-speed writes below.
KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDisplayMode(Kel_Zephran1Phase_Client_Context* context, uint8_t mode) {
  return writeByte(context, 0x09, mode);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDisplayMode(Kel_Zephran1Phase_Client_Context* context, uint8_t* mode) {
  return readBytes(context, 0x2A, mode, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDisplayDelay(Kel_Zephran1Phase_Client_Context* context,
                                                           const uint8_t delays[4]) {
  // Only the lower bound is checked; any delay from 4 to 255 is accepted.
  if (context == nullptr || delays == nullptr) return KEL_E_INVALID_ARG;
  for (int i = 0; i < 4; ++i) {
    if (delays[i] < kMinDisplayDelay) return KEL_E_INVALID_ARG;
  }
  // The four delays go out in one command, in the caller's order.
  return writeCommand(context, 0x0D, delays, 4);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDisplayDelay(Kel_Zephran1Phase_Client_Context* context,
                                                          uint8_t delays[4]) {
  return readBytes(context, 0x67, delays, 4);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadAdditionalDisplayMode(Kel_Zephran1Phase_Client_Context* context,
                                                                   uint8_t mode[2]) {
  // Reading uses 0x6A and writing uses 0x70. Each flag and mode pair in this file reads and writes
  // through different command numbers.
  return readBytes(context, 0x6A, mode, 2);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteAdditionalDisplayMode(Kel_Zephran1Phase_Client_Context* context,
                                                                    const uint8_t mode[2]) {
  if (context == nullptr || mode == nullptr) return KEL_E_INVALID_ARG;
  // The two mode bytes are sent in the order given, with no range check.
  return writeCommand(context, 0x70, mode, 2);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadLcdUnderBatteryEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                   uint8_t* flag) {
  return readBytes(context, 0x6F, flag, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteLcdUnderBatteryEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                    uint8_t flag) {
  return writeByte(context, 0x73, flag);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBaudRate(Kel_Zephran1Phase_Client_Context* context, uint8_t code) {
  // The line speed is sent as a code from 0 to 4, not as a rate; codes above 4 are refused before
  // anything is sent.
  if (code > 4) return KEL_E_INVALID_ARG;
  return writeByte(context, 0x08, code);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteDryOutputMode(Kel_Zephran1Phase_Client_Context* context, uint8_t mode) {
  return writeByte(context, 0x07, mode);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadDryOutputMode(Kel_Zephran1Phase_Client_Context* context, uint8_t* mode) {
  return readBytes(context, 0x2D, mode, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBatteryFlagReset(Kel_Zephran1Phase_Client_Context* context) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // Sends a fixed two-byte payload with command 0x0C; the bytes are passed as they stand.
  const uint8_t data[2] = {0x04, 0x00};
  return writeCommand(context, 0x0C, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteBatteryLifetimeReset(Kel_Zephran1Phase_Client_Context* context) {
  if (context == nullptr) return KEL_E_INVALID_ARG;
  // The lifetime reset sends four zero bytes with command 0x14.
  const uint8_t data[4] = {};
  return writeCommand(context, 0x14, data, sizeof data);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadPlc2InterfaceEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                 uint8_t* flag) {
  return readBytes(context, 0x80, flag, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WritePlc2InterfaceEnable(Kel_Zephran1Phase_Client_Context* context,
                                                                  uint8_t flag) {
  return writeByte(context, 0x74, flag);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadTimeoutMultiplier(Kel_Zephran1Phase_Client_Context* context,
                                                               uint8_t* value) {
  return readBytes(context, 0x82, value, 1);
}

KEL_API uint32_t Kel_Zephran1Phase_Client_WriteTimeoutMultiplier(Kel_Zephran1Phase_Client_Context* context,
                                                                uint8_t value) {
  return writeByte(context, 0x75, value);
}

}  // extern "C"
