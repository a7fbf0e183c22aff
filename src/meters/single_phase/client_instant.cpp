// Single-phase client, instant values: voltage, current and power, the extended network parameters and
// the parameters of command 0x86 (whose sub-parameter 0xFF is the model, in client_identity.cpp).
//
// 0x86 answers echo the sub-parameter in data byte 1:
//   sub 0: 6 BCD digits (value 0)                      answer length 5
//   sub 1: relay state byte (0x55 on, 0xAA off)        answer length 3
//   sub 2: sign bit and 4 BCD digits (value 2a x 1000), 6 BCD digits (value 2b)   answer length 7
#include <cstring>

#include "meters/single_phase/internal.h"

using namespace kel::meters::single_phase;

namespace {

constexpr uint8_t kParameters = 0x86;
constexpr uint32_t kSubLength[3] = {5, 3, 7};

uint8_t relayState(uint8_t b) {
  if (b == KEL_ZEPHRAN1PHASE_RELAY_LIMIT_ON) return 1;
  if (b == KEL_ZEPHRAN1PHASE_RELAY_OFF) return 2;
  return 0;
}

// One sub-parameter into *out. noAnswerSkips: a missing answer leaves the record as it is (success).
uint32_t readSub(Kel_Zephran1Phase_Client_Context* context, uint8_t sub, bool noAnswerSkips,
                 Kel_Zephran1Phase_Parameters* out) {
  Kel_Zephran1Phase_Application_Context* app = appOf(context);
  const uint32_t r = readExpecting(context, kParameters, &sub, 1, kSubLength[sub]);
  if (mustEnd(r)) return r;
  if (noAnswerSkips && r == KEL_ZEPHRAN1PHASE_NO_ANSWER) return KEL_OK;
  if (app->AnswerLength != kSubLength[sub] || app->Answer[1] != sub) return KEL_E_BAD_ANSWER;
  const uint8_t* d = app->Answer;
  switch (sub) {
    case 0: {
      uint32_t v = 0;
      if (!bcdNumber(d + 2, 3, &v)) return KEL_E_INVALID_ARG;
      out->Value0 = v;
      break;
    }
    case 1:
      out->RelayState = relayState(d[2]);
      break;
    default: {
      const uint8_t digits[2] = {static_cast<uint8_t>(d[2] & 0x7Fu), d[3]};
      uint32_t n = 0, b = 0;
      if (!bcdNumber(digits, 2, &n) || !bcdNumber(d + 4, 3, &b)) return KEL_E_INVALID_ARG;
      // Bit 7 set is the positive sign.
      out->Value2a = ((d[2] & 0x80u) != 0 ? 1.0 : -1.0) * static_cast<double>(n) * 0.001;
      out->Value2b = b;
      break;
    }
  }
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadUIP(Kel_Zephran1Phase_Client_Context* context,
                                                 Kel_Zephran1Phase_UIP* uip) {
  if (context == nullptr || uip == nullptr) return KEL_E_INVALID_ARG;
  std::memset(uip, 0, sizeof *uip);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x63, nullptr, 0, 8, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  Kel_Zephran1Phase_UIP v{};
  if (!bcdNumber(d + 1, 2, &v.Voltage) || !bcdNumber(d + 3, 2, &v.Current) || !bcdNumber(d + 5, 3, &v.Power)) {
    return KEL_E_INVALID_ARG;
  }
  *uip = v;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadExtendedNetParams(Kel_Zephran1Phase_Client_Context* context,
                                                               Kel_Zephran1Phase_NetParams* params) {
  if (context == nullptr || params == nullptr) return KEL_E_INVALID_ARG;
  std::memset(params, 0, sizeof *params);
  const uint8_t* d = nullptr;
  const uint32_t r = readExact(context, 0x81, nullptr, 0, 11, KEL_E_BAD_ANSWER, &d);
  if (r != KEL_OK) return r;
  uint8_t high = 0, low = 0;
  if (!bcdByte(d[1], &high) || !bcdByte(d[2], &low)) return KEL_E_INVALID_ARG;
  params->Frequency = static_cast<uint16_t>(high * 100u + low);
  params->Value2 = static_cast<uint8_t>(d[3] + 1u);
  params->Value3 = d[4];
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadParameters2(Kel_Zephran1Phase_Client_Context* context, uint8_t sub,
                                                         Kel_Zephran1Phase_Parameters* parameters) {
  if (context == nullptr || parameters == nullptr) return KEL_E_INVALID_ARG;
  std::memset(parameters, 0, sizeof *parameters);
  if (sub > 2) return KEL_OK;
  Kel_Zephran1Phase_Parameters p{};
  const uint32_t r = readSub(context, sub, false, &p);
  if (r != KEL_OK) return r;
  *parameters = p;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Client_ReadParameters(Kel_Zephran1Phase_Client_Context* context,
                                                        Kel_Zephran1Phase_Parameters* parameters) {
  if (context == nullptr || parameters == nullptr) return KEL_E_INVALID_ARG;
  std::memset(parameters, 0, sizeof *parameters);
  Kel_Zephran1Phase_Parameters p{};
  for (uint8_t sub = 0; sub <= 2; ++sub) {
    // Meters without value 0 stay silent on sub-parameter 0: that value is left out, the rest is read.
    const uint32_t r = readSub(context, sub, sub == 0, &p);
    if (r != KEL_OK) return r;
  }
  *parameters = p;
  return KEL_OK;
}

}  // extern "C"
