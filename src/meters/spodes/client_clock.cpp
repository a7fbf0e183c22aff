// SPODES client: the clock (class 8, 0.0.1.0.0.255): read, set by writing the time attribute, and move
// by shift_time (method 6) for small corrections, which keeps the meter's profiles continuous.
#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// Differences within plus or minus 900 seconds go by shift_time; this range fits an int16_t, so
// the cast in WriteTime loses nothing.
constexpr int64_t kShiftLimitSeconds = 900;

// The time is placed in the typed client's clock buffer first, since the write of attribute 2
// sends what was placed there.
uint32_t writeTime(Kel_Spodes_Client* ctx, const Kel_DateTime* newTime) {
  const uint32_t r = Kel_Dlms_Client_SetClockClass_DateTime(&ctx->Dlms, newTime);
  if (KEL_FAILED(r)) return r;
  return writeStrict(ctx, clockObject(2));
}

uint32_t shiftTime(Kel_Spodes_Client* ctx, int16_t seconds) {
  Kel_Dlms_ValueParams parameter{};
  // The shift is encoded as a signed 16-bit long; actStrict places it right before method 6 runs.
  const uint32_t r = Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_LONG, &parameter, seconds);
  if (KEL_FAILED(r)) return r;
  return actStrict(ctx, clockObject(6), &parameter);
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

KEL_API uint32_t Kel_Spodes_Client_ReadTime(Kel_Spodes_Client* ctx, Kel_DateTime* dateTime) {
  if (ctx == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{};
  return operate(ctx, [&] {
    const uint32_t r = readStrict(ctx, clockObject(2));
    if (KEL_FAILED(r)) return r;
    return Kel_Dlms_Client_GetClockClass_DateTime(&ctx->Dlms, dateTime);
  });
}

KEL_API uint32_t Kel_Spodes_Client_WriteTime2(Kel_Spodes_Client* ctx, const Kel_DateTime* newTime) {
  if (ctx == nullptr || newTime == nullptr || Kel_Utils_IsEmptyDate(newTime)) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] { return writeTime(ctx, newTime); });
}

KEL_API uint32_t Kel_Spodes_Client_WriteShiftTime(Kel_Spodes_Client* ctx, int16_t seconds) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  // Any int16_t is sent as it is; a meter that refuses it yields KEL_E_REFUSED.
  return operate(ctx, [&] { return shiftTime(ctx, seconds); });
}

KEL_API uint32_t Kel_Spodes_Client_WriteTime(Kel_Spodes_Client* ctx, const Kel_DateTime* meterTime,
                                             const Kel_DateTime* newTime) {
  if (ctx == nullptr || meterTime == nullptr || newTime == nullptr || Kel_Utils_IsEmptyDate(newTime)) {
    return KEL_E_INVALID_ARG;
  }
  int64_t difference = 0;
  // Positive when newTime is later: meter 12:00:00 and new 12:05:00 give 300, a shift; new
  // 12:20:00 gives 1200, a full write.
  Kel_P_DateTime_DiffInSeconds(newTime, meterTime, &difference);
  return operate(ctx, [&] {
    // An empty meterTime means no known difference, so the time is always written.
    if (!Kel_Utils_IsEmptyDate(meterTime) && difference >= -kShiftLimitSeconds && difference <= kShiftLimitSeconds) {
      const uint32_t r = shiftTime(ctx, static_cast<int16_t>(difference));
      if (r != KEL_E_REFUSED) return r;  // done, or the line failed; a refused shift sets the time instead
    }
    return writeTime(ctx, newTime);
  });
}

}  // extern "C"
