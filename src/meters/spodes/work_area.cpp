// Helpers shared by the journal, tariff, limiter, firmware and display operations of the SPODES client.
#include "meters/spodes/work_area.h"

#include <cfloat>
#include <cmath>

namespace kel::spodes {

bool fitsTag(uint32_t tag, double number) {
  if (std::isnan(number)) return false;
  const double t = std::trunc(number);
  switch (tag) {
    case KEL_DLMS_TAG_BOOLEAN:
    case KEL_DLMS_TAG_UNSIGNED:
    case KEL_DLMS_TAG_ENUM: return t >= 0 && t <= 255;
    case KEL_DLMS_TAG_INTEGER: return t >= -128 && t <= 127;
    case KEL_DLMS_TAG_LONG_UNSIGNED: return t >= 0 && t <= 65535;
    case KEL_DLMS_TAG_LONG: return t >= -32768 && t <= 32767;
    case KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED: return t >= 0 && t <= 4294967295.0;
    case KEL_DLMS_TAG_DOUBLE_LONG: return t >= -2147483648.0 && t <= 2147483647.0;
    // 2^64 and 2^63 are exact doubles; the largest doubles below them are the last that fit.
    case KEL_DLMS_TAG_LONG64_UNSIGNED: return t >= 0 && t < 18446744073709551616.0;
    case KEL_DLMS_TAG_LONG64: return t >= -9223372036854775808.0 && t < 9223372036854775808.0;
    case KEL_DLMS_TAG_FLOAT32: return std::fabs(number) <= FLT_MAX;
    case KEL_DLMS_TAG_FLOAT64: return std::isfinite(number);
    default: return false;
  }
}

uint32_t registerScale(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& reg, int8_t* scaler, uint8_t* unit,
                       uint32_t* readable) {
  *scaler = 0;
  *unit = 0;
  *readable = 0;
  Kel_Spodes_ScaleEntry entry{};
  const uint32_t r = readRegisterScale(ctx, reg, &entry);
  if (KEL_FAILED(r)) return r;
  if (entry.AccessResult == 0) {
    *scaler = entry.Scaler;
    *unit = entry.Unit;
    *readable = 1;
  }
  return KEL_OK;
}

}  // namespace kel::spodes
