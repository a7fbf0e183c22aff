// Settings of the three-phase meter as data: where a value lies in the answer of the parameter read
// (request 0x08) and how it is sent with the parameter write (0x03). The meter mixes byte orders (many
// values are read low byte first and written high byte first), has selector bytes in front of some
// values and scales others by 100; each setting states all of it once, and one reader and one writer
// serve every setting. Internal to the layer.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kelmora/three_phase.h"

namespace kel::meters::three_phase {

enum class ByteOrder : uint8_t {
  kLittle,              // least significant byte first
  kBig,                 // most significant byte first
  kWordsLittle,         // 32 bits: high word first, each word low byte first
  kHighThenLittleWord,  // 24 bits: the high byte, then the low word low byte first
};

// What a write does with a value outside 0..maximum on the wire.
enum class OutOfRange : uint8_t {
  kClamp,   // sends the nearest value in range
  kRefuse,  // sends nothing: KEL_E_INVALID_ARG
};

struct SettingRead {
  uint8_t parameter;     // parameter number of the read
  int16_t subByte;       // sub-byte of the request, -1 for none
  uint8_t answerLength;  // the answer must have exactly this many bytes
  uint8_t offset;        // first byte of the value in the answer
  uint8_t width;         // bytes of the value
  ByteOrder order;
};

struct SettingWrite {
  uint8_t parameter;     // parameter number of the write
  uint8_t prefixLength;  // bytes sent before the value (a selector, reserved zeros)
  uint8_t prefix[3];
  uint8_t width;         // bytes of the value
  ByteOrder order;
};

struct Setting {
  SettingRead read;      // parameter 0 = the setting cannot be read
  SettingWrite write;    // parameter 0 = the setting cannot be written
  uint32_t scale;        // the value on the wire is the caller's value times scale
  uint32_t maximum;      // largest value on the wire
  OutOfRange outOfRange;
};

// Reads the setting's value as it stands on the wire. Result: as readParameterExact.
uint32_t readSettingRaw(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t* raw);
// Checks the range, then writes the value. Result: KEL_E_INVALID_ARG before anything is sent for a value the
// setting refuses; otherwise as writeParameter.
uint32_t writeSettingRaw(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t raw);

// Typed forms: pointer checks, the output cleared first, scaling for double values.
template <typename T>
uint32_t readSetting(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, T* value) {
  if (ctx == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  uint32_t raw = 0;
  const uint32_t r = readSettingRaw(ctx, setting, &raw);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  if constexpr (std::is_floating_point_v<T>) {
    *value = static_cast<double>(raw) / setting.scale;
  } else {
    *value = static_cast<T>(raw);
  }
  return KEL_OK;
}

uint32_t writeSetting(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, uint32_t value);
uint32_t writeSetting(Kel_Zephran3Phase_Client_Context* ctx, const Setting& setting, double value);

}  // namespace kel::meters::three_phase
