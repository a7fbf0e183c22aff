// Flat functions of the three-phase client: each finds the slot's client and runs one client
// operation. Pointer checks come first, so that nothing is sent for a null output. Most are one call of
// callClient (api/client_call.h); the few that combine operations or convert results are written out.
#include <cstring>

#include "api/client_call.h"
#include "foundation/clock.h"
#include "kelmora/three_phase.h"

using kel::api::callClient;
using kel::api::Client;
using kel::api::clientOf;
using kel::api::done;
using kel::api::underChannelLock;

namespace {

// strnlen never scans past this many characters, so a text with no terminator within it is still
// bounded.
constexpr uint32_t kPasswordStaging = 63;  // longest binary password text accepted (with terminator)

}  // namespace

// Declares client in the caller's scope and returns KEL_E_INVALID_ARG when the slot has no client,
// so the functions that use it run no lookup of their own.
#define KEL_CLIENT_OR_FAIL(slot)              \
  Client* client = clientOf(slot);            \
  if (client == nullptr) return KEL_E_INVALID_ARG

extern "C" {

KEL_API uint32_t ZephranCreate(int32_t slot, uint32_t address, uint8_t passwordIsBinary, uint32_t writeTimeoutMs,
                               uint32_t interByteTimeoutMs, uint32_t answerTimeoutMs, uint32_t baudRate,
                               const char* password) {
  // The slot record owns both the context and the channel that CreateContext fills in.
  kel::api::SlotRecord* record = kel::api::slotAt(slot);
  if (record == nullptr || address > 0xFFu) return KEL_E_INVALID_ARG;  // one address byte on the wire
  // Zeroed, so a binary password shorter than the buffer leaves zeros after its text.
  uint8_t bytes[KEL_ZEPHRAN3PHASE_PASSWORD_SIZE] = {};
  const uint8_t* passwordBytes = nullptr;
  uint8_t length = 0;
  // With a null password, passwordBytes stays null and the length stays 0.
  if (password != nullptr) {
    const size_t textLength = strnlen(password, kPasswordStaging);
    if (passwordIsBinary == 0) {
      // Six digit characters become the six values 0..9; a shorter text has nothing to convert, and
      // any other character has no digit value.
      if (textLength < KEL_ZEPHRAN3PHASE_PASSWORD_SIZE) return KEL_E_INVALID_ARG;
      // Only the first KEL_ZEPHRAN3PHASE_PASSWORD_SIZE characters are converted; any text after
      // them is ignored, so "1234567" gives the same bytes as "123456".
      for (size_t i = 0; i < KEL_ZEPHRAN3PHASE_PASSWORD_SIZE; ++i) {
        if (password[i] < '0' || password[i] > '9') return KEL_E_INVALID_ARG;
        bytes[i] = static_cast<uint8_t>(password[i] - '0');
      }
    } else {
      // A text of 63 or more characters is refused, so a binary password is at most 62 characters
      // long.
      if (textLength >= kPasswordStaging) return KEL_E_INVALID_ARG;
      // The copy is bounded by the buffer, so a binary text longer than the buffer is cut to its
      // size.
      std::memcpy(bytes, password, textLength < sizeof(bytes) ? textLength : sizeof(bytes));
    }
    // For digit passwords this is always the buffer size, because shorter text was refused above.
    length = static_cast<uint8_t>(textLength < sizeof(bytes) ? textLength : sizeof(bytes));
    passwordBytes = bytes;
  }
  // done passes the context result up; the record's Zephran3Phase field is the client that later
  // calls find through the slot.
  return done(Kel_Zephran3Phase_Client_CreateContext(&record->Zephran3Phase, &record->Channel, address, length,
                                                     passwordBytes, writeTimeoutMs, interByteTimeoutMs,
                                                     answerTimeoutMs, baudRate, 0, 8, 1, 0));
}

KEL_API uint32_t ZephranChangePassword(int32_t slot, uint8_t level, const uint8_t* newPassword) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteNewPassword, level, newPassword);
}

KEL_API uint32_t ZephranTestConnection(int32_t slot) {
  return callClient(slot, Kel_Zephran3Phase_Client_TestConnection);
}

KEL_API uint32_t ZephranGetLastStatus(int32_t slot, uint8_t* status, uint8_t* sessionOpenAnswered) {
  KEL_CLIENT_OR_FAIL(slot);
  // Unlike the other functions here, the result is returned without done.
  return Kel_Zephran3Phase_Client_GetLastStatus(client, status, sessionOpenAnswered);
}

KEL_API uint32_t ZephranReadLinkNumber(int32_t slot, uint8_t* address) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadLinkNumber, address);
}

KEL_API uint32_t ZephranChangeProtocol(int32_t slot, uint8_t a, uint8_t b) {
  return callClient(slot, Kel_Zephran3Phase_Client_ChangeProtocol, a, b);
}

KEL_API uint32_t ZephranSetTransparentMode(int32_t slot, uint8_t from, uint8_t to, uint32_t x, uint32_t y) {
  return callClient(slot, Kel_Zephran3Phase_Client_SetTransparentModeOnly, from, to, x, y);
}

KEL_API uint32_t ZephranReadSerial(int32_t slot, char* text, uint32_t capacity, Kel_DateTime* date) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadSerial, text, capacity, date);
}

KEL_API uint32_t ZephranReadVersion(int32_t slot, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, uint8_t* e) {
  KEL_CLIENT_OR_FAIL(slot);
  if (a == nullptr || b == nullptr || c == nullptr || d == nullptr || e == nullptr) return KEL_E_INVALID_ARG;
  // Both reads run under one channel lock, so no other request on the channel comes between them.
  return done(underChannelLock(client, [&]() -> uint32_t {
    const uint32_t r = Kel_Zephran3Phase_Client_ReadMetrologyFirmwareVersion(client, a, b, c);
    // A failure or a stop request ends the call before the variant read, leaving d and e
    // untouched.
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
    return Kel_Zephran3Phase_Client_ReadVariantOption(client, d, e);
  }));
}

KEL_API uint32_t ZephranReadVariant(int32_t slot, uint8_t* v) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadVariantOption2, v);
}

KEL_API uint32_t ZephranReadPhaseNumber(int32_t slot, uint8_t* flag) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadVariantOption3, flag);
}

KEL_API uint32_t ZephranReadDeviceCode(int32_t slot, char* text, uint16_t capacity) {
  return callClient(slot, Kel_Zephran3Phase_ReadDeviceCode, text, capacity);
}

KEL_API uint32_t ZephranReadRemoteDisplaySerial(int32_t slot, uint32_t* serial) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadRemoteDisplaySerial, serial);
}

KEL_API uint32_t ZephranReadRealSoftwareVersions(int32_t slot, uint8_t* sixteenBytes) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadRealSoftwareVersions, sixteenBytes);
}

KEL_API uint32_t ZephranReadTime(int32_t slot, uint32_t* seconds) {
  KEL_CLIENT_OR_FAIL(slot);
  // The output is cleared before the lock, so every early return leaves 0.
  if (seconds == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  Kel_DateTime time{0, 0};
  const uint32_t r = underChannelLock(client, [&] { return Kel_Zephran3Phase_Client_ReadTime(client, &time); });
  // A failure or a stop request is returned without done and leaves the output at 0.
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  *seconds = static_cast<uint32_t>(static_cast<uint64_t>(time.Seconds) & 0xFFFFFFFFu);
  return done(r);
}

KEL_API uint32_t ZephranWriteTime(int32_t slot, const Kel_DateTime* meterTime, const Kel_DateTime* newTime) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteTime, meterTime, newTime);
}

KEL_API uint32_t ZephranReadDSTTime(int32_t slot, uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                                    uint8_t* b5) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadDSTTime, b0, b1, b2, b3, b4, b5);
}

KEL_API uint32_t ZephranGetSummerTime(int32_t slot, uint8_t* summer) {
  KEL_CLIENT_OR_FAIL(slot);
  if (summer == nullptr) return KEL_E_INVALID_ARG;
  // Only the summer output is asked for; the first output is not requested.
  return done(underChannelLock(client, [&] { return Kel_Zephran3Phase_Client_GetSummerTime(client, nullptr, summer); }));
}

KEL_API uint32_t ZephranReadDSTAutoFlag(int32_t slot, uint8_t* flag) {
  KEL_CLIENT_OR_FAIL(slot);
  if (flag == nullptr) return KEL_E_INVALID_ARG;
  // The three locals take the flags that this function does not hand out; only the first one
  // reaches the caller.
  uint8_t f2 = 0, f3 = 0, f4 = 0;
  return done(underChannelLock(
      client, [&] { return Kel_Zephran3Phase_Client_ReadProgrammableFlags(client, flag, &f2, &f3, &f4); }));
}

KEL_API uint32_t ZephranReadProgrammableFlags(int32_t slot, uint8_t* f1, uint8_t* f2, uint8_t* f3, uint8_t* f4) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadProgrammableFlags, f1, f2, f3, f4);
}

KEL_API uint32_t ZephranReadLoadState(int32_t slot, uint8_t* on, uint8_t* flag) {
  KEL_CLIENT_OR_FAIL(slot);
  if (on == nullptr || flag == nullptr) return KEL_E_INVALID_ARG;
  *on = 0;
  *flag = 0;
  // The outputs are zeroed first, so fields the read does not set read as 0.
  return done(underChannelLock(client, [&] { return Kel_Zephran3Phase_Client_ReadLoadState(client, on, flag); }));
}

KEL_API uint32_t ZephranWriteLoadState(int32_t slot, uint8_t on) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteLoadState, on);
}

KEL_API uint32_t ZephranReadLoadStatusWord(int32_t slot, uint8_t* flags, uint8_t* overLimit) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadLoadStatusWord, flags, overLimit);
}

KEL_API uint32_t ZephranReadModeBreaker(int32_t slot, uint8_t* mode) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadModeBreaker, mode);
}

KEL_API uint32_t ZephranWriteModeBreaker(int32_t slot, uint32_t mode) {
  // A mode of 0 is refused here before the client is called; any other value goes through.
  if (mode == 0) return KEL_E_INVALID_ARG;
  return callClient(slot, Kel_Zephran3Phase_Client_WriteModeBreaker, mode);
}

KEL_API uint32_t ZephranReadLimiterParam1(int32_t slot, uint8_t* a, uint8_t* b) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadLimiterParam1, a, b);
}

KEL_API uint32_t ZephranReadLimiterParam2(int32_t slot, uint8_t* a, uint8_t* b) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadLimiterParam2, a, b);
}

KEL_API uint32_t ZephranWriteLimiterParam1(int32_t slot, uint32_t a, uint32_t b) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteLimiterParam1, a, b);
}

KEL_API uint32_t ZephranReadTimeRiseLimitPower(int32_t slot, uint16_t* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadTimeRiseLimitPower, value);
}

KEL_API uint32_t ZephranWriteTimeRiseLimitPower(int32_t slot, uint32_t value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteTimeRiseLimitPower, value);
}

KEL_API uint32_t ZephranReadLimiterTimeUnbalanceCurrent(int32_t slot, uint16_t* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadLimiterTimeUnbalanceCurrent, value);
}

KEL_API uint32_t ZephranWriteLimiterTimeUnbalanceCurrent(int32_t slot, uint32_t value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteLimiterTimeUnbalanceCurrent, value);
}

KEL_API uint32_t ZephranReadDurationLimiters(int32_t slot, uint16_t* a, uint16_t* b, uint8_t* c, uint8_t* d,
                                             uint8_t* e, uint8_t* f) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadDurationLimiters, a, b, c, d, e, f);
}

KEL_API uint32_t ZephranWriteDurationLimiters(int32_t slot, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                              uint32_t e) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteDurationLimiters, a, b, c, d, e);
}

KEL_API uint32_t ZephranReadValueUnbalanceCurrent(int32_t slot, double* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadValueUnbalanceCurrent, value);
}

KEL_API uint32_t ZephranWriteValueUnbalanceCurrent(int32_t slot, double value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteValueUnbalanceCurrent, value);
}

KEL_API uint32_t ZephranReadValueTemperature(int32_t slot, uint16_t* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadValueTemperature, value);
}

KEL_API uint32_t ZephranWriteValueTemperature(int32_t slot, uint32_t value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteValueTemperature, value);
}

KEL_API uint32_t ZephranReadPowerLimit(int32_t slot, double* kW) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadPowerLimit, kW);
}

KEL_API uint32_t ZephranWritePowerLimit(int32_t slot, double kW) {
  return callClient(slot, Kel_Zephran3Phase_Client_WritePowerLimit, kW);
}

KEL_API uint32_t ZephranReadPowerLimitPeriod(int32_t slot, uint16_t* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadPowerLimitPeriod, value);
}

KEL_API uint32_t ZephranWritePowerLimitPeriod(int32_t slot, uint32_t value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WritePowerLimitPeriod, value);
}

KEL_API uint32_t ZephranReadValueLimitEnergy(int32_t slot, uint32_t index, uint32_t* value) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadEnergyLimit, index, value);
}

KEL_API uint32_t ZephranWriteValueLimitEnergy(int32_t slot, uint32_t index, double value) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteValueLimitEnergy, index, value);
}

KEL_API uint32_t ZephranReadReleAutoOnParameters(int32_t slot, uint16_t* a, uint8_t* b, uint16_t* c) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadReleAutoOnParameters, a, b, c);
}

KEL_API uint32_t ZephranWriteReleAutoOnParameters(int32_t slot, uint32_t a, uint32_t b) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteReleAutoOnParameters, a, b);
}

KEL_API uint32_t ZephranReadBillingDay(int32_t slot, uint8_t* day) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadBillingDay, day);
}

KEL_API uint32_t ZephranWriteBillingDay(int32_t slot, uint32_t day) {
  return callClient(slot, Kel_Zephran3Phase_Client_WriteBillingDay, day);
}

KEL_API uint32_t ZephranReadInstants(int32_t slot, Kel_EnergyShared_Value* records, uint32_t capacity,
                                     uint16_t* count) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadQuality, records, capacity, count);
}

KEL_API uint32_t ZephranReadQualityVoltage(int32_t slot, double* u1, double* u2, double* u3) {
  KEL_CLIENT_OR_FAIL(slot);
  if (u1 == nullptr || u2 == nullptr || u3 == nullptr) return KEL_E_INVALID_ARG;
  Kel_Trace_Initialize(4);
  // The buffer holds 69 records, and the same number is passed as the capacity.
  Kel_EnergyShared_Value records[69];
  uint16_t count = 0;
  const uint32_t r =
      underChannelLock(client, [&] { return Kel_Zephran3Phase_Client_ReadQuality(client, records, 69, &count); });
  // A failure or a stop request returns before any output is written.
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  // When a value type appears more than once, the later record wins; a type that never appears
  // leaves its output unchanged.
  for (const Kel_EnergyShared_Value& v : records) {
    if (v.ValueType == 167) *u1 = v.Value;
    if (v.ValueType == 168) *u2 = v.Value;
    if (v.ValueType == 169) *u3 = v.Value;
  }
  return done(r);
}

KEL_API uint32_t ZephranReadEnergy(int32_t slot, uint8_t array, uint8_t quadrants, uint32_t month,
                                   const uint8_t* tariff, Kel_EnergyShared_Value* values, uint16_t capacity,
                                   uint16_t* count) {
  return callClient(slot, Kel_Zephran3Phase_Client_ReadEnergy,
                    array, quadrants, month, tariff, values, capacity, count);
}

KEL_API uint32_t ZephranDiagnose(int32_t slot) {
  return callClient(slot, Kel_Zephran3Phase_Client_FactoryDiagnoseMemory);
}

// The reset and its verification are one operation: no other request may come in between.
static uint32_t fullResetAndVerify(Client* client) {
  // A failed reset or a stop request returns before any waiting.
  uint32_t r = Kel_Zephran3Phase_Client_FactoryFullReset(client);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;

  // The meter needs time to come back after the reset before it reports its errors.
  kel::foundation::sleepMs(5000);
  uint8_t errors[50];
  uint16_t count = 0;
  r = Kel_Zephran3Phase_Client_ReadMeterErrors(client, errors, sizeof(errors), &count);
  // A stop request ends the call at once; a failure gets one more read after another 10 seconds,
  // 15 seconds after the reset in all.
  if (r == KEL_STOP_REQUESTED) return r;
  if (KEL_FAILED(r)) {
    kel::foundation::sleepMs(10000);
    r = Kel_Zephran3Phase_Client_ReadMeterErrors(client, errors, sizeof(errors), &count);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  }
  // Any error reported by the meter counts as a failed reset.
  if (count != 0) return KEL_E_ACCESS_DENIED;

  // Every time array of memory 0x14 must be cleared.
  for (uint8_t n = 0; n <= 9; ++n) {
    r = Kel_Zephran3Phase_Application_ReadArray(&client->Application, 0x14, &n, 12);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
    const uint8_t* a = client->Application.Answer;
    // Bytes 6 to 11 of each twelve-byte answer must be zero, except byte 7, which may also be
    // 0x64; an answer of any other length fails.
    if (client->Application.AnswerLength != 12 || a[6] != 0 || (a[7] != 0 && a[7] != 0x64) || a[8] != 0 ||
        a[9] != 0 || a[10] != 0 || a[11] != 0) {
      return KEL_E_ACCESS_DENIED;
    }
  }
  return KEL_OK;
}

KEL_API uint32_t ZephranFullReset(int32_t slot) {
  KEL_CLIENT_OR_FAIL(slot);
  // The lock is held for the whole reset and check, including the waits of up to 15 seconds, so
  // other calls on the channel wait that long.
  return done(underChannelLock(client, [&] { return fullResetAndVerify(client); }));
}

}  // extern "C"
