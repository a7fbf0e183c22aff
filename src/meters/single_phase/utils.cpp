// Byte-order and BCD utilities of the single-phase family, the meter's date-time forms, and the read and
// write patterns every command follows.
#include <cstring>

#include "meters/single_phase/internal.h"

namespace kel::meters::single_phase {

// Reads one packed BCD byte, high nibble as tens and low nibble as units, so 0x59 gives 59; any
// byte above 0x99 fails and leaves *value unchanged.
bool bcdByte(uint8_t b, uint8_t* value) {
  if (b > 0x99u) return false;
  *value = static_cast<uint8_t>((b >> 4) * 10u + (b & 0x0Fu));
  return true;
}

// Only 0 to 99 fit in one BCD byte: 47 becomes 0x47, and 100 fails without writing *bcd.
bool toBcd(uint32_t value, uint8_t* bcd) {
  if (value > 99u) return false;
  *bcd = static_cast<uint8_t>(((value / 10u) << 4) | (value % 10u));
  return true;
}

// Bytes run most significant first, two decimal digits each: {0x12, 0x34} gives 1234. The first
// bad byte stops the read with *value unchanged; n of zero gives 0.
bool bcdNumber(const uint8_t* bytes, uint32_t n, uint32_t* value) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t d = 0;
    if (!bcdByte(bytes[i], &d)) return false;
    v = v * 100u + d;
  }
  *value = v;
  return true;
}

// Eight BCD digits, each count worth 10 Wh: bytes 00 01 23 45 give 12345 and so 123450 Wh.
bool energyField(const uint8_t* bytes, uint32_t* wh) {
  uint32_t hundredths = 0;
  if (!bcdNumber(bytes, 4, &hundredths)) return false;
  *wh = hundredths * 10u;  // at most 999 999 990, inside 32 bits
  return true;
}

// Seven BCD bytes, seconds first and year last. Every byte is checked before *time is written, so
// a bad byte leaves it untouched. Field ranges are not checked here and are left to the date
// creation.
bool decodeTimeRecord(const uint8_t* bytes, Kel_Zephran1Phase_Time* time) {
  uint8_t f[7];
  for (int i = 0; i < 7; ++i) {
    if (!bcdByte(bytes[i], &f[i])) return false;
  }
  time->Second = f[0];
  time->Minute = f[1];
  time->Hour = f[2];
  time->DayOfWeek = f[3];
  time->Day = f[4];
  time->Month = f[5];
  time->Year = f[6];
  return true;
}

uint32_t centuryDateTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                         Kel_DateTime* record) {
  // Two-digit years pivot at 51: 50 gives 2050 and 51 gives 1951.
  const uint16_t fullYear = static_cast<uint16_t>(year < 51 ? 2000 + year : 1900 + year);
  return Kel_P_DateTime_CreateImp(fullYear, month, day, hour, minute, second, 0, record);
}

uint32_t readExpecting(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* request,
                       uint32_t requestLength, uint32_t answerLength) {
  Kel_Zephran1Phase_Application_Context* app = appOf(context);
  // The transport waits for an answer of this length only during this one read. Resetting it to
  // zero afterwards keeps later reads from inheriting it.
  app->Transport.ExpectedLength = answerLength;
  const uint32_t r = Kel_Zephran1Phase_Application_ReadA(app, command, request, requestLength);
  app->Transport.ExpectedLength = 0;
  return r;
}

// On any failure *data stays null. An answer that arrives but has a different length returns the
// caller's own lengthError. On success *data points into the application context's answer buffer.
uint32_t readExact(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* request,
                   uint32_t requestLength, uint32_t answerLength, uint32_t lengthError, const uint8_t** data) {
  *data = nullptr;
  Kel_Zephran1Phase_Application_Context* app = appOf(context);
  const uint32_t r = readExpecting(context, command, request, requestLength, answerLength);
  if (mustEnd(r)) return r;
  if (app->AnswerLength != answerLength) return lengthError;
  *data = app->Answer;
  return KEL_OK;
}

uint32_t writeCommand(Kel_Zephran1Phase_Client_Context* context, uint8_t command, const uint8_t* data,
                      uint32_t length) {
  return passUp(Kel_Zephran1Phase_Application_Write(appOf(context), command, data, length));
}

}  // namespace kel::meters::single_phase

using namespace kel::meters::single_phase;

namespace {

// Width is checked before the subtraction so that size - width cannot wrap. For size 10 and width
// 4, offsets 0 to 6 fit.
bool fits(uint32_t size, uint16_t offset, uint32_t width) { return size >= width && offset <= size - width; }

}  // namespace

extern "C" {

KEL_API uint32_t Kel_Zephran1Phase_Utils_PutUInt32(uint8_t* buffer, uint32_t size, uint16_t offset, uint32_t value) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(size, offset, 4)) return KEL_E_TOO_BIG;
  // Least significant byte first: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) buffer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_UnpackUInt32(uint8_t* buffer, uint32_t size, uint16_t offset,
                                                     uint32_t value) {
  if (buffer == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(size, offset, 4)) return KEL_E_TOO_BIG;
  putBe32(buffer + offset, value);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_PackUInt16(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                   uint16_t* result) {
  if (buffer == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(size, offset, 2)) return KEL_E_TOO_BIG;
  *result = be16(buffer + offset);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_PackUInt32(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                   uint32_t* result) {
  if (buffer == nullptr || result == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(size, offset, 4)) return KEL_E_TOO_BIG;
  *result = be32(buffer + offset);
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_BCD2Byte(uint8_t bcd, uint8_t* result) {
  if (result == nullptr) return KEL_E_INVALID_ARG;
  return bcdByte(bcd, result) ? KEL_OK : KEL_E_INVALID_ARG;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_Byte2BCD(uint8_t value, uint8_t* result) {
  if (result == nullptr) return KEL_E_INVALID_ARG;
  return toBcd(value, result) ? KEL_OK : KEL_E_INVALID_ARG;
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_DateTimeFromBuffer(const uint8_t* buffer, uint32_t size, uint16_t offset,
                                                           Kel_DateTime* record) {
  if (buffer == nullptr || record == nullptr) return KEL_E_INVALID_ARG;
  // A field that runs past the buffer is KEL_E_TOO_BIG; bytes that do not decode as BCD are
  // KEL_E_INVALID_ARG.
  if (!fits(size, offset, 7)) return KEL_E_TOO_BIG;
  Kel_Zephran1Phase_Time t{};
  if (!decodeTimeRecord(buffer + offset, &t)) return KEL_E_INVALID_ARG;
  return centuryDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, record);
}

KEL_API uint32_t Kel_Zephran1Phase_Utils_GetTime(uint8_t year, uint8_t month, uint8_t day, uint8_t hour,
                                                uint8_t minute, uint8_t second, Kel_DateTime* record) {
  // Returns 1 or 0 rather than a status code. The year is always 2000 plus year, with no pivot as
  // in centuryDateTime.
  if (record == nullptr) return 0;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 || second > 59) return 0;
  Kel_DateTime t{};
  if (KEL_FAILED(Kel_P_DateTime_CreateImp(static_cast<uint16_t>(2000 + year), month, day, hour, minute, second, 0, &t))) {
    return 0;
  }
  *record = t;
  return 1;
}

}  // extern "C"
