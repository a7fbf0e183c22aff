// Three-phase interface settings, passwords, transparent mode, meter errors and factory operations.
#include <cstring>

#include "channels/trace.h"
#include "foundation/clock.h"
#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

using namespace kel::meters::three_phase;

namespace {

// Each factory step gets five minutes before waitFactoryStep gives up.
constexpr int64_t kFactoryStepLimitMs = 300000;

// Interface settings byte: parity/mode bits high, rate code low.
uint8_t settingsByte(uint8_t p1, uint8_t p2, uint8_t mode, uint32_t baud) {
  // Either `p1` or `p2` alone sets 0x80 or 0x40. Mode 1 or 2 replaces the whole high part with
  // 0xD0 or 0xE0 and discards those bits. For example, p2 = 1, mode 0, 9600 gives 0x40.
  uint8_t high = 0;
  if (p1 == 1) high |= 0x80u;
  if (p2 == 1) high |= 0x40u;
  if (mode == 1) high = 0xD0u;
  if (mode == 2) high = 0xE0u;
  uint8_t code = 0;
  switch (baud) {
    case 4800: code = 1; break;
    case 2400: code = 2; break;
    case 1200: code = 3; break;
    case 600: code = 4; break;
    case 300: code = 5; break;
    case 19200: code = 6; break;
    case 38400: code = 7; break;
    case 56700: code = 8; break;
    case 115200: code = 9; break;
    default: code = 0; break;  // 9600 and unknown rates
  }
  return static_cast<uint8_t>(high | code);
}

// After a factory step the meter reports a non-zero busy word in parameter 0x24 until it is done.
uint32_t waitFactoryStep(Kel_Zephran3Phase_Client_Context* ctx) {
  // Polls once a second until the answer is exactly two zero bytes; any other answer length keeps
  // it waiting. Read errors end the wait at once. After 300000 ms it returns KEL_E_ACCESS_DENIED.
  const int64_t start = kel::foundation::monotonicMs();
  for (;;) {
    const uint32_t r = readParameterAs(&ctx->Application, 0x24, nullptr, 2, StatusRule::kParameter, 0);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength == 2 && ctx->Application.Answer[0] == 0 && ctx->Application.Answer[1] == 0) {
      return KEL_OK;
    }
    if (kel::foundation::monotonicMs() - start > kFactoryStepLimitMs) return KEL_E_ACCESS_DENIED;
    kel::foundation::sleepMs(1000);
  }
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteNewPassword(Kel_Zephran3Phase_Client_Context* ctx, uint8_t level,
                                                          const uint8_t* newPassword) {
  if (ctx == nullptr || newPassword == nullptr) return KEL_E_INVALID_ARG;
  // Level 1 is sent as 2 and every other level as 1. The old password is taken from the context,
  // and `newPassword` must hold six bytes. The context's stored password is not changed here.
  uint8_t data[13];
  data[0] = level == 1 ? 2 : 1;
  std::memcpy(data + 1, ctx->Application.Password, 6);
  std::memcpy(data + 7, newPassword, 6);
  // Frame: address, 0x03, 0x1F, level byte, then the old and the new password (bytes 4 to 15).
  const kel::channels::SecretFrame secret({{4, 12}});
  return passUp(writeParameter(ctx, 0x1F, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeProtocol(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // `a` and `b` are followed by four fixed bytes sent to 0x12.
  const uint8_t data[6] = {a, b, 0x00, 0x2C, 0x01, 0x78};
  return passUp(writeParameter(ctx, 0x12, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeMainConnectionParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                        uint8_t p1, uint8_t p2, uint8_t mode,
                                                                        uint32_t baud) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t data[1] = {settingsByte(p1, p2, mode, baud)};
  return passUp(writeParameter(ctx, 0x15, data, 1));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t port, uint8_t p1, uint8_t p2,
                                                                       uint8_t mode, uint32_t baud, uint8_t extra) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint8_t parameter = 0;
  // Only ports 2 (0x14) and 3 (0x13) are known. Any other port returns KEL_OK without sending
  // anything.
  if (port == 2) parameter = 0x14;
  else if (port == 3) parameter = 0x13;
  else return KEL_OK;
  const uint8_t data[2] = {settingsByte(p1, p2, mode, baud), extra};
  return passUp(writeParameter(ctx, parameter, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetTransparentModeOnly(Kel_Zephran3Phase_Client_Context* ctx, uint8_t from,
                                                                uint8_t to, uint8_t x, uint16_t y) {
  // A bridge from an interface to itself is refused. The six bytes are 01, from, to, x, and `y`
  // big-endian.
  if (ctx == nullptr || from == to) return KEL_E_INVALID_ARG;
  uint8_t data[6] = {0x01, from, to, x, 0, 0};
  putBe16(data + 4, y);
  return passUp(writeParameter(ctx, 0x04, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetTransparentMode(Kel_Zephran3Phase_Client_Context* ctx, uint8_t from,
                                                            uint8_t to, uint8_t x, uint16_t y) {
  if (ctx == nullptr || from == to) return KEL_E_INVALID_ARG;
  Kel_Zephran3Phase_Model model;
  uint32_t r = Kel_Zephran3Phase_ReadModel(ctx, &model);
  // A meter that does not offer the model read is treated as family 0, so the transparent request
  // is sent without the rate change.
  if (mustEnd(r) && r != KEL_E_NOT_OFFERED) return r;
  const uint32_t family = r == KEL_OK ? model.Family : 0;
  const bool fourFive = family == 4 || family == 5;
  const bool later = family == 7 || family == 11 || family == 13;
  // The target interface must run at 9600 before the meter bridges to it.
  if ((fourFive || later) && to == 1) {
    r = Kel_Zephran3Phase_Client_ChangeMainConnectionParameters(ctx, 0, 1, 0, 9600);
  } else if ((fourFive || later) && to == 2) {
    r = Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(ctx, 2, 0, 1, 0, 9600, 0);
  } else if (later && to == 4) {
    r = Kel_Zephran3Phase_Client_ChangeAuxConnectionParameters(ctx, 3, 0, 1, 0, 9600, 0);
  } else {
    r = KEL_OK;
  }
  if (mustEnd(r)) return r;
  return Kel_Zephran3Phase_Client_SetTransparentModeOnly(ctx, from, to, x, y);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_GetStatusTransparentMode(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* a,
                                                                  uint8_t* b, uint8_t* c, uint16_t* d) {
  if (ctx == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return KEL_E_INVALID_ARG;
  *a = *b = *c = 0;
  *d = 0;
  const uint8_t* x = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x2C, nullptr, 5, &x);
  if (mustEnd(r)) return r;
  *a = x[0];
  *b = x[1];
  *c = x[2];
  *d = be16(x + 3);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_ChangeStatusSubrange(Kel_Zephran3Phase_Client_Context* ctx, uint8_t range,
                                                       uint8_t state) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // A range outside 1 to 3 is sent as 1. State 1 is sent as 0 and any other state as 1.
  const uint8_t data[2] = {static_cast<uint8_t>(range >= 1 && range <= 3 ? range : 1),
                           static_cast<uint8_t>(state == 1 ? 0 : 1)};
  return passUp(writeParameter(ctx, 0x28, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_SetAdaptCalibrPar(Kel_Zephran3Phase_Client_Context* ctx, uint8_t mask,
                                                           uint64_t a, uint64_t b, uint64_t c) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // The buffer is the mask byte plus 18 bytes, zero by default. With bit 0x08 set, each of `a`,
  // `b` and `c` fills six bytes taken from bits 16–23, 8–15, 0–7, 48–55, 40–47 and 32–39. With any
  // of bits 0x34 set, `a` and `b` each fill four big-endian words, lowest word first, in bytes
  // 1–16, which overwrites the 0x08 layout there.
  uint8_t data[19] = {mask};
  if ((mask & 0x08u) != 0) {
    const uint64_t values[3] = {a, b, c};
    static const int kShifts[6] = {16, 8, 0, 48, 40, 32};
    for (int v = 0; v < 3; ++v) {
      for (int i = 0; i < 6; ++i) data[1 + 6 * v + i] = static_cast<uint8_t>(values[v] >> kShifts[i]);
    }
  }
  if ((mask & 0x34u) != 0) {
    const uint64_t values[2] = {a, b};
    for (int v = 0; v < 2; ++v) {
      for (int w = 0; w < 4; ++w) putBe16(data + 1 + 8 * v + 2 * w, static_cast<uint32_t>((values[v] >> (16 * w)) & 0xFFFFu));
    }
  }
  return passUp(writeParameter(ctx, 0x17, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_GetResultAdaptCalibr(Kel_Zephran3Phase_Client_Context* ctx, uint16_t* r1,
                                                              uint16_t* r2, uint16_t* r3) {
  if (ctx == nullptr || r1 == nullptr || r2 == nullptr || r3 == nullptr) return KEL_E_INVALID_ARG;
  *r1 = *r2 = *r3 = 0;
  const uint8_t* d = nullptr;
  const uint32_t r = readParameterExact(ctx, 0x29, nullptr, 6, &d);
  if (mustEnd(r)) return r;
  // How the meter's six bytes map onto the three results is not settled; they stay 0.
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadMeterErrors(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* errors,
                                                         uint16_t capacity, uint16_t* count) {
  if (ctx == nullptr || errors == nullptr || count == nullptr) return KEL_E_INVALID_ARG;
  // `errors` must hold `capacity` bytes, because all of them are cleared.
  std::memset(errors, 0, capacity);
  *count = 0;
  const uint32_t r = readParameterAs(&ctx->Application, 0x0A, nullptr, 4, StatusRule::kParameter, 0);
  if (mustEnd(r)) return r;
  const int32_t n = ctx->Application.AnswerLength;
  if (n < 4 || n > 6) return KEL_E_METER_REFUSED;
  const uint8_t* d = ctx->Application.Answer;
  // 16-bit little-endian words counted from the end of the answer.
  uint64_t bits = le16(d + n - 2);
  bits |= static_cast<uint64_t>(le16(d + n - 4)) << 16;
  if (n == 6) bits |= static_cast<uint64_t>(le16(d)) << 32;
  if (n == 5) bits |= static_cast<uint64_t>(d[0]) << 32;
  // Codes are listed in ascending order as bit + 1. If there are more set bits than `capacity`,
  // the first `capacity` codes stay stored and KEL_E_TOO_BIG is returned.
  for (uint32_t k = 0; k < 48; ++k) {
    if (((bits >> k) & 1u) == 0) continue;
    if (*count >= capacity) return KEL_E_TOO_BIG;
    errors[(*count)++] = static_cast<uint8_t>(k + 1);
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_FactoryFullReset(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // The five commands run in this order. Only steps 0x0A, 0x21 and 0x0B are awaited. The first
  // failure stops the sequence and leaves the later steps unsent.
  static const uint8_t kSteps[5] = {0x0A, 0x21, 0x24, 0x0B, 0x16};
  for (uint8_t step : kSteps) {
    uint32_t r = Kel_Zephran3Phase_Application_WriteParameterFactoryNoData(&ctx->Application, step);
    if (mustEnd(r)) return r;
    if (step == 0x0A || step == 0x21 || step == 0x0B) {
      r = waitFactoryStep(ctx);
      if (mustEnd(r)) return r;
    }
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_FactoryDiagnoseMemory(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // Each of tariffs 1 to 4 must return at least 16 bytes of total energy.
  for (uint8_t tariff = 1; tariff <= 4; ++tariff) {
    const uint32_t r = Kel_Zephran3Phase_Application_ReadTotalEnergyRegisters(&ctx->Application, 0, 0, tariff, 16);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength < 16) return KEL_E_METER_REFUSED;
  }
  // Fifty slots cover all 48 possible codes, so KEL_E_TOO_BIG cannot arise here. Any code other
  // than 17, 28, 36 or 42 fails the check.
  uint8_t errors[50];
  uint16_t count = 0;
  uint32_t r = Kel_Zephran3Phase_Client_ReadMeterErrors(ctx, errors, sizeof(errors), &count);
  if (mustEnd(r)) return r;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t e = errors[i];
    if (e != 17 && e != 28 && e != 36 && e != 42) return KEL_E_METER_REFUSED;
  }
  static const uint8_t kReads[9][3] = {{0x08, 0x60, 16}, {0x09, 0x2A, 12}, {0x09, 0x37, 12},
                                       {0x09, 0x44, 12}, {0x09, 0x51, 12}, {0xF0, 0x00, 16},
                                       {0xF0, 0x11, 16}, {0xF0, 0x22, 16}, {0xF0, 0x33, 16}};
  // Each memory read must return exactly its requested length.
  for (const auto& read : kReads) {
    r = Kel_Zephran3Phase_Application_ReadMemoryEx(&ctx->Application, 2, read[0], read[1], read[2]);
    if (mustEnd(r)) return r;
    if (ctx->Application.AnswerLength != read[2]) return KEL_E_METER_REFUSED;
  }
  return KEL_OK;
}

}  // extern "C"
