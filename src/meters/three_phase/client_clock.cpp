// Three-phase clock commands: the 8-byte BCD time array (second, minute, hour, day of week, day, month,
// two-digit year, season flag), clock correction and full setting, seasonal time settings.
#include <cstdlib>

#include "kelmora/three_phase.h"
#include "meters/three_phase/internal.h"

using namespace kel::meters::three_phase;

namespace {

// Reads and sets the meter clock and its seasonal settings, and converts between BCD bytes and
// dates. Time reads go through readTimeArray: ReadTime decodes its 8 bytes with
// DateTimeFromBuffer, GetSummerTime checks only the last byte, and WriteTime rereads it to keep
// the season byte. WriteTime tries a short 3-byte correction first and falls back to the full
// 8-byte setting. kCorrectionLimitSeconds is an exclusive bound: a difference of 235 s uses the
// correction, 236 s the full setting.
constexpr int64_t kCorrectionLimitSeconds = 236;  // below this the meter accepts a 3-byte correction

// Any answer length other than exactly 8 counts as a refusal, so callers may index Answer[0..7]
// once this returns KEL_OK.
uint32_t readTimeArray(Kel_Zephran3Phase_Client_Context* ctx) {
  const uint32_t r = Kel_Zephran3Phase_Application_ReadArray(&ctx->Application, 0, nullptr, 8);
  if (mustEnd(r)) return r;
  if (ctx->Application.AnswerLength != 8) return KEL_E_METER_REFUSED;
  return KEL_OK;
}

}  // namespace

extern "C" {

KEL_API uint8_t Kel_Zephran3Phase_Utils_BCD2Byte(uint8_t bcd) { return fromBcd(bcd); }

// Two BCD digits hold only 0..99, so larger values fail and leave *bcd untouched; 42 gives 0x42.
KEL_API uint32_t Kel_Zephran3Phase_Utils_Byte2BCD(uint8_t value, uint8_t* bcd) {
  if (bcd == nullptr || value > 99) return KEL_E_INVALID_ARG;
  *bcd = toBcd(value);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_GetUInt32(const uint8_t* bytes) {
  return bytes == nullptr ? kMissing32 : meter32(bytes);
}

KEL_API uint32_t Kel_Zephran3Phase_Utils_DateTimeFromBuffer(const uint8_t* b, Kel_DateTime* dateTime) {
  if (b == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t year2 = fromBcd(b[6]);
  // Two-digit years below 51 map to 2000..2050 and the rest to 1951..1999: 0x24 gives 2024, 0x97
  // gives 1997. Bytes 3 and 7 of the buffer are not read.
  const uint16_t year = static_cast<uint16_t>(year2 < 51 ? 2000 + year2 : 1900 + year2);
  const uint32_t r = Kel_Utils_CreateDateTime(year, fromBcd(b[5]), fromBcd(b[4]), fromBcd(b[2]), fromBcd(b[1]),
                                              fromBcd(b[0]), 0, dateTime);
  return KEL_FAILED(r) ? KEL_E_BAD_ANSWER : KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadTime(Kel_Zephran3Phase_Client_Context* ctx, Kel_DateTime* dateTime) {
  if (ctx == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  *dateTime = Kel_DateTime{0, 0};
  // dateTime was zeroed first, so it stays zero whenever the read fails.
  const uint32_t r = readTimeArray(ctx);
  if (mustEnd(r)) return r;
  return Kel_Zephran3Phase_Utils_DateTimeFromBuffer(ctx->Application.Answer, dateTime);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_GetSummerTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* ignored,
                                                       uint8_t* summer) {
  if (ctx == nullptr || summer == nullptr) return KEL_E_INVALID_ARG;
  *summer = 0;
  if (ignored != nullptr) *ignored = 0;
  // A zero season byte reports summer as 1 and any other value as 0; the ignored output is only
  // ever zeroed.
  const uint32_t r = readTimeArray(ctx);
  if (mustEnd(r)) return r;
  *summer = ctx->Application.Answer[7] == 0 ? 1 : 0;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteTime(Kel_Zephran3Phase_Client_Context* ctx,
                                                   const Kel_DateTime* meterTime, const Kel_DateTime* newTime) {
  if (ctx == nullptr || meterTime == nullptr || newTime == nullptr) return KEL_E_INVALID_ARG;
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint16_t ms = 0;
  uint32_t r = Kel_Utils_DecodeDateTime(newTime, &year, &month, &day, &hour, &minute, &second, &ms);
  if (KEL_FAILED(r)) return r;
  int64_t diff = 0;
  Kel_P_DateTime_DiffInSeconds(meterTime, newTime, &diff);
  if (diff < 0) diff = -diff;

  // Example: meter 12:00:00 and new 12:03:55 differ by 235 s and take the correction (parameter
  // 0x0D: second, minute, hour). Only KEL_E_WRITE_STATUS4 falls through to the full setting; any
  // other result, success included, is returned as it is.
  if (diff < kCorrectionLimitSeconds) {
    const uint8_t data[3] = {toBcd(second), toBcd(minute), toBcd(hour)};
    r = writeParameter(ctx, 0x0D, data, sizeof(data));
    if (r != KEL_E_WRITE_STATUS4) return passUp(r);
  }
  // Full setting: keep the meter's season flag.
  if (year < 2000) year = 2000;
  // Years before 2000 have just been raised to 2000; past 2099 the two-digit field cannot hold
  // them, so the call fails before anything is read.
  if (year - 2000 > 99) return KEL_E_INVALID_ARG;
  const uint8_t dayOfWeek = Kel_Utils_GetDayOfWeek(year, month, day);
  // The array is reread only for its season byte, written back as 0 or 1; a failed reread aborts
  // the full setting.
  r = readTimeArray(ctx);
  if (mustEnd(r)) return r;
  const uint8_t season = ctx->Application.Answer[7] != 0 ? 1 : 0;
  const uint8_t data[8] = {toBcd(second), toBcd(minute), toBcd(hour), toBcd(dayOfWeek), toBcd(day), toBcd(month),
                           toBcd(static_cast<uint8_t>(year - 2000)), season};
  return passUp(writeParameter(ctx, 0x0C, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadDSTTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t* b0, uint8_t* b1,
                                                     uint8_t* b2, uint8_t* b3, uint8_t* b4, uint8_t* b5) {
  uint8_t* out[6] = {b0, b1, b2, b3, b4, b5};
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  for (uint8_t* p : out) {
    if (p == nullptr) return KEL_E_INVALID_ARG;
  }
  for (uint8_t* p : out) *p = 0;
  const uint8_t* d = nullptr;
  // Parameter 0x07 must answer exactly 6 bytes; every output stays zero when it does not.
  const uint32_t r = readParameterExact(ctx, 0x07, nullptr, 6, &d);
  if (mustEnd(r)) return r;
  for (int i = 0; i < 6; ++i) *out[i] = fromBcd(d[i]);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteDSTTime(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b,
                                                      uint8_t c, uint8_t d, uint8_t e, uint8_t f) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t values[6] = {a, b, c, d, e, f};
  uint8_t data[6];
  for (int i = 0; i < 6; ++i) {
    // All six values are checked before the write, so one value above 99 sends nothing.
    if (values[i] > 99) return KEL_E_INVALID_ARG;
    data[i] = toBcd(values[i]);
  }
  return passUp(writeParameter(ctx, 0x19, data, sizeof(data)));
}

KEL_API uint32_t Kel_Zephran3Phase_Client_WriteParameterIndexSummerTime(Kel_Zephran3Phase_Client_Context* ctx,
                                                                       uint8_t enable) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t data[1] = {static_cast<uint8_t>(enable != 0 ? 1 : 0)};
  return passUp(writeParameter(ctx, 0x18, data, 1));
}

}  // extern "C"
