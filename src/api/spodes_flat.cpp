// Flat functions of the SPODES client: session, identification, clock, registers, instant values and
// profiles. Each finds the slot's client, refuses a null output before anything is sent, refuses a slot
// without a SPODES client with KEL_E_NOT_READY, runs one client operation (a few run two, or pick values
// out of a larger result) and passes the result up with a success's detail bits cleared. Times cross as
// whole seconds of the meter's local wall-clock fields; narrower arguments that do not fit are refused
// rather than cut.
#include <cstring>

#include "api/client_call.h"
#include "api/spodes_call.h"
#include "kelmora/spodes.h"

using kel::api::done;
using kel::api::isNull;
using kel::api::SlotRecord;
using kel::api::slotAt;

namespace {

// Passwords cross as exactly this many bytes, so SpodesCreate reads 16 bytes from the caller's
// buffer whatever its real length.
constexpr uint32_t kSecretLength = 16;

// Unlike callClient, this does no range check on integer arguments, so each caller that narrows
// refuses out-of-range values itself before calling (SpodesWriteBillingDay refuses 256 rather than
// sending 0). Null pointers are refused before the lock is taken, so a bad output never waits for
// the device.
template <typename... Params, typename... Args>
uint32_t callSpodes(int32_t slot, uint32_t (*operation)(Kel_Spodes_Client*, Params...), Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "one argument per parameter of the operation");
  if (slotAt(slot) == nullptr) return KEL_E_INVALID_ARG;
  if ((isNull(args) || ...)) return KEL_E_INVALID_ARG;
  uint32_t failure = KEL_OK;
  // Declared before the client lookup so that its destructor, which runs only after the return
  // value is computed, keeps the device locked for the whole operation.
  kel::api::ChannelHold hold;
  Kel_Spodes_Client* client = kel::api::spodesClientOf(slot, &failure, hold);
  if (client == nullptr) return failure;
  // Each argument is converted to the operation's parameter type here, after all checks; done()
  // keeps a failure as it is and strips a success's detail bits.
  return done(operation(client, static_cast<Params>(args)...));
}

// Declares `client`, the slot's SPODES client with the device locked to the end of the function, or
// returns why there is none.
#define KEL_SPODES_OR_FAIL(slot)                                                   \
  uint32_t failure_ = KEL_OK;                                                      \
  kel::api::ChannelHold hold_;                                                     \
  Kel_Spodes_Client* client = kel::api::spodesClientOf(slot, &failure_, hold_);    \
  if (client == nullptr) return failure_

// Only Seconds is set and the other fields stay zero. Callers first refuse values above INT64_MAX,
// so the signed conversion keeps the value.
Kel_DateTime timeOf(uint64_t seconds) {
  Kel_DateTime t{};
  t.Seconds = static_cast<int64_t>(seconds);
  return t;
}

// A plain unsigned comparison: for a 16-bit field, 65535 passes and 65536 is refused.
bool fits(uint64_t value, uint64_t maximum) { return value <= maximum; }

using RangeRead = uint32_t (*)(Kel_Spodes_Client*, const Kel_EnergyShared_DateRange*, Kel_EnergyShared_ProfileRecord*,
                               uint32_t, uint32_t*, uint32_t*);
using EntryRead = uint32_t (*)(Kel_Spodes_Client*, uint16_t, uint16_t, Kel_EnergyShared_ProfileRecord*, uint32_t,
                               uint32_t*, uint32_t*);

// Shared by the five date-range profile reads. capacity is passed on unchecked, and count and more
// are written by the client operation, not here.
uint32_t rangeRead(int32_t slot, RangeRead read, uint64_t from, uint64_t to, uint32_t capacity,
                   Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  if (slotAt(slot) == nullptr || records == nullptr || count == nullptr || more == nullptr) return KEL_E_INVALID_ARG;
  // The bounds become signed seconds, so 2^63 or more is refused rather than wrapping to a
  // negative time.
  if (from > static_cast<uint64_t>(INT64_MAX) || to > static_cast<uint64_t>(INT64_MAX)) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  // The range lives on this function's stack and is valid only for the duration of the read.
  const Kel_EnergyShared_DateRange range{timeOf(from), timeOf(to)};
  return done(read(client, &range, records, capacity, count, more));
}

// Shared by the five entry-index profile reads, whose indices are 16-bit, so 65536 is refused
// instead of turning into entry 0.
uint32_t entryRead(int32_t slot, EntryRead read, uint32_t first, uint32_t last, uint32_t capacity,
                   Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  if (slotAt(slot) == nullptr || records == nullptr || count == nullptr || more == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(first, 0xFFFF) || !fits(last, 0xFFFF)) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  return done(read(client, static_cast<uint16_t>(first), static_cast<uint16_t>(last), records, capacity, count, more));
}

// Values of chosen types out of every instant value; an output whose type the meter does not give is left.
uint32_t pickInstants(int32_t slot, const uint32_t* types, double* const* outputs, size_t n) {
  KEL_SPODES_OR_FAIL(slot);
  Kel_EnergyShared_ReadInstantsParams request{};
  Kel_EnergyShared_InstantValues values{};
  const uint32_t r = Kel_Spodes_Client_ReadInstantValues(client, &request, &values);
  // A stop request returns unreduced, before any output is written.
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  for (size_t k = 0; k < n; ++k) {
    for (uint32_t i = 0; i < values.ValuesCount; ++i) {
      if (values.Values[i].ValueType == types[k] && values.Values[i].TariffRate == 0) *outputs[k] = values.Values[i].Value;
    }
  }
  return done(r);
}

}  // namespace

extern "C" {

// Timeouts must fit 16 bits (70000 ms is refused). An existing client is disposed first under its
// device lock; if that lock is not had in time, the old client stays in place and its status is
// returned.
KEL_API uint32_t SpodesCreate(int32_t slot, uint32_t serverAddress, uint32_t responseTimeoutMs,
                              uint32_t interCharTimeoutMs, uint32_t baudRate, const uint8_t* password) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr || password == nullptr) return KEL_E_INVALID_ARG;
  if (!fits(responseTimeoutMs, 0xFFFF) || !fits(interCharTimeoutMs, 0xFFFF)) return KEL_E_INVALID_ARG;
  if (record->SpodesCreated == 1) {
    kel::api::ChannelHold hold;  // the release of the old client goes out on the line
    const uint32_t locked = hold.take(record->Spodes.Params.Channel);
    if (KEL_FAILED(locked)) return locked;
    // The flag is cleared before disposing, so the slot is marked clientless even if the dispose
    // itself reports an error.
    record->SpodesCreated = 0;
    Kel_Spodes_Client_DisposeContext(&record->Spodes);
  }
  Kel_Spodes_ClientParams params{};
  // Fixed session settings: access level 3, HDLC transport, parity 0, no release before
  // associating, over the slot's own channel.
  params.AccessLevel = 3;
  params.Transport = KEL_DLMS_TRANSPORT_HDLC;
  params.ServerAddress = serverAddress;
  params.Channel = &record->Channel;
  params.BaudRate = baudRate;
  params.Parity = 0;
  params.ResponseTimeoutMs = static_cast<uint16_t>(responseTimeoutMs);
  params.InterCharTimeoutMs = static_cast<uint16_t>(interCharTimeoutMs);
  params.ReleaseBeforeAssociate = 0;
  std::memcpy(params.Password, password, kSecretLength);  // 16 bytes, whatever they hold
  params.PasswordLength = kSecretLength;
  const uint32_t r = Kel_Spodes_Client_CreateContext(&record->Spodes, &params);
  // The local copy of the password is wiped whether creation succeeded or not.
  std::memset(params.Password, 0, sizeof params.Password);
  // Only a successful creation marks the slot, so spodesClientOf later returns KEL_E_NOT_READY
  // after a failed one.
  if (!KEL_FAILED(r)) record->SpodesCreated = 1;
  return done(r);
}

// Destroying a slot with no client succeeds and does nothing. The release needs the device, so a
// lock timeout returns with the client still marked as created.
KEL_API uint32_t SpodesDestroy(int32_t slot) {
  SlotRecord* record = slotAt(slot);
  if (record == nullptr) return KEL_E_INVALID_ARG;
  if (record->SpodesCreated != 1) return KEL_OK;
  kel::api::ChannelHold hold;  // the release goes out on the line
  const uint32_t locked = hold.take(record->Spodes.Params.Channel);
  if (KEL_FAILED(locked)) return locked;
  record->SpodesCreated = 0;
  return done(Kel_Spodes_Client_DisposeContext(&record->Spodes));
}

KEL_API uint32_t SpodesReadSerialNumber(int32_t slot, char* buffer, uint32_t capacity) {
  return callSpodes(slot, Kel_Spodes_Client_ReadSerialNumber, buffer, capacity);
}

// length is zeroed before the lock so that every failure leaves 0. On success it is the text's
// length bounded by capacity, so with capacity 0 it stays 0.
KEL_API uint32_t SpodesReadLogicalName(int32_t slot, char* text, uint32_t capacity, uint32_t* length) {
  if (slotAt(slot) == nullptr || text == nullptr || length == nullptr) return KEL_E_INVALID_ARG;
  *length = 0;
  KEL_SPODES_OR_FAIL(slot);
  const uint32_t r = Kel_Spodes_Client_ReadLogicalDeviceName(client, text, capacity);
  if (!KEL_FAILED(r)) *length = static_cast<uint32_t>(strnlen(text, capacity));
  return done(r);
}

// Two reads under one lock hold, sharing one capacity. reserved is neither checked nor used; if
// the first read fails or is stopped, the second is not sent and communicationText is left as it
// was.
KEL_API uint32_t SpodesReadVersion(int32_t slot, char* metrologyText, void* reserved, char* communicationText,
                                   uint32_t capacity) {
  if (slotAt(slot) == nullptr || metrologyText == nullptr || communicationText == nullptr) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  const uint32_t r = Kel_Spodes_Client_ReadVersionMetrologicalSoft(client, metrologyText, capacity);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  return done(Kel_Spodes_Client_ReadVersionCommunicationSoft(client, communicationText, capacity));
}

KEL_API uint32_t SpodesReadCurrentPort(int32_t slot, uint8_t* port) {
  return callSpodes(slot, Kel_Spodes_Client_ReadSpodesCurrentPort, port);
}

// The two leading arguments of the protocol change are always 0; accepted is written by the client
// operation.
KEL_API uint32_t SpodesChangeProtocol(int32_t slot, uint32_t* accepted) {
  if (slotAt(slot) == nullptr || accepted == nullptr) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  return done(Kel_Spodes_Client_ChangeProtocol(client, 0, 0, accepted));
}

// Writes an octet timeout of 300 and an inactive timeout of 120, both with first argument 0.
// accepted becomes 1 only when both writes report 1; a failure or stop after the first write skips
// the second and leaves accepted at 0.
KEL_API uint32_t SpodesChangeTimeouts(int32_t slot, uint32_t* accepted) {
  if (slotAt(slot) == nullptr || accepted == nullptr) return KEL_E_INVALID_ARG;
  *accepted = 0;
  KEL_SPODES_OR_FAIL(slot);
  uint32_t octet = 0, inactive = 0;
  uint32_t r = Kel_Spodes_Client_WriteOctetTimeout(client, 0, 300, &octet);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  r = Kel_Spodes_Client_WriteInactiveTimeout(client, 0, 120, &inactive);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  *accepted = octet == 1 && inactive == 1 ? 1 : 0;
  return done(r);
}

KEL_API uint32_t SpodesReadInstantAmperage(int32_t slot, double* i1, double* i2, double* i3) {
  if (slotAt(slot) == nullptr || i1 == nullptr || i2 == nullptr || i3 == nullptr) return KEL_E_INVALID_ARG;
  // Value types 163, 164 and 165 go to i1, i2 and i3 in that order.
  static const uint32_t kTypes[] = {163, 164, 165};
  double* const outputs[] = {i1, i2, i3};
  return pickInstants(slot, kTypes, outputs, 3);
}

KEL_API uint32_t SpodesReadInstantPower(int32_t slot, double* s1, double* s2, double* s3, double* sTotal) {
  if (slotAt(slot) == nullptr || s1 == nullptr || s2 == nullptr || s3 == nullptr || sTotal == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  // Value types 133, 139 and 145 go to s1 to s3, and type 127 to sTotal.
  static const uint32_t kTypes[] = {133, 139, 145, 127};
  double* const outputs[] = {s1, s2, s3, sTotal};
  return pickInstants(slot, kTypes, outputs, 4);
}

// seconds stays 0 when the read fails or the meter reports zero or negative seconds, so 0 means no
// usable time.
KEL_API uint32_t SpodesReadTime(int32_t slot, uint64_t* seconds) {
  if (slotAt(slot) == nullptr || seconds == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  KEL_SPODES_OR_FAIL(slot);
  Kel_DateTime t{};
  const uint32_t r = Kel_Spodes_Client_ReadTime(client, &t);
  if (!KEL_FAILED(r) && t.Seconds > 0) *seconds = static_cast<uint64_t>(t.Seconds);
  return done(r);
}

KEL_API uint32_t SpodesWriteTime(int32_t slot, uint64_t seconds) {
  // Zero is refused outright, as is anything above INT64_MAX, which could not fit the signed
  // Seconds field.
  if (slotAt(slot) == nullptr || seconds == 0 || seconds > static_cast<uint64_t>(INT64_MAX)) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  const Kel_DateTime t = timeOf(seconds);
  return done(Kel_Spodes_Client_WriteTime2(client, &t));
}

KEL_API uint32_t SpodesWriteShiftTime(int32_t slot, int32_t seconds) {
  // The shift must fit 16 bits signed: -32768 to 32767 pass, 40000 is refused. This check runs
  // before the slot check, but both failures return the same code.
  if (seconds < INT16_MIN || seconds > INT16_MAX) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteShiftTime, seconds);
}

KEL_API uint32_t SpodesReadMeterType(int32_t slot, char* text, uint32_t capacity) {
  return callSpodes(slot, Kel_Spodes_Client_ReadMeterType, text, capacity);
}

KEL_API uint32_t SpodesSetTransparentMode(int32_t slot, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  // a, b and c must fit a byte and d 16 bits; the operation's first parameter is always 0.
  if (!fits(a, 0xFF) || !fits(b, 0xFF) || !fits(c, 0xFF) || !fits(d, 0xFFFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_SetTransparentMode, 0u, a, b, c, d);
}

KEL_API uint32_t SpodesReadPassport(int32_t slot, Kel_EnergyShared_Passport* passport) {
  return callSpodes(slot, Kel_Spodes_Client_ReadPassport, passport);
}

KEL_API uint32_t SpodesReadInstantValues(int32_t slot, Kel_EnergyShared_InstantValues* result) {
  // A default-initialised request, the same one pickInstants sends; it lives on this stack frame
  // for the whole call.
  const Kel_EnergyShared_ReadInstantsParams every{};
  return callSpodes(slot, Kel_Spodes_Client_ReadInstantValues, &every, result);
}

// withAdc is passed to the client as is, with no range check.
KEL_API uint32_t SpodesReadInstantValues2(int32_t slot, Kel_EnergyShared_InstantValues* result, uint32_t withAdc) {
  const Kel_EnergyShared_ReadInstantsParams every{};
  return callSpodes(slot, Kel_Spodes_Client_ReadInstantValues2, &every, result, withAdc);
}

KEL_API uint32_t SpodesReadTemperature(int32_t slot, double* value) {
  return callSpodes(slot, Kel_Spodes_Client_ReadTemperature, value);
}

KEL_API uint32_t SpodesReadAcpTemperature(int32_t slot, double* value) {
  return callSpodes(slot, Kel_Spodes_Client_ReadAdcTemperature, value);
}

// The five date-range reads differ only in which profile operation rangeRead runs; both bounds are
// whole seconds.
KEL_API uint32_t SpodesReadEnergyLoad(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                      Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return rangeRead(slot, Kel_Spodes_Client_ReadEnergyLoad, fromSeconds, toSeconds, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyLoad1(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return rangeRead(slot, Kel_Spodes_Client_ReadEnergyLoad1, fromSeconds, toSeconds, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyLoad2(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return rangeRead(slot, Kel_Spodes_Client_ReadEnergyLoad2, fromSeconds, toSeconds, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyDay(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                     Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return rangeRead(slot, Kel_Spodes_Client_ReadEnergyDay, fromSeconds, toSeconds, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyMonth(int32_t slot, uint64_t fromSeconds, uint64_t toSeconds, uint32_t capacity,
                                       Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return rangeRead(slot, Kel_Spodes_Client_ReadEnergyMonth, fromSeconds, toSeconds, capacity, records, count, more);
}

// The five entry-index reads differ only in the profile operation; first and last must each fit 16
// bits.
KEL_API uint32_t SpodesReadEnergyLoadEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                             Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return entryRead(slot, Kel_Spodes_Client_ReadEnergyLoadEntries, first, last, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyLoad1Entries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return entryRead(slot, Kel_Spodes_Client_ReadEnergyLoad1Entries, first, last, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyLoad2Entries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return entryRead(slot, Kel_Spodes_Client_ReadEnergyLoad2Entries, first, last, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyDayEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                            Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return entryRead(slot, Kel_Spodes_Client_ReadEnergyDayEntries, first, last, capacity, records, count, more);
}
KEL_API uint32_t SpodesReadEnergyMonthEntries(int32_t slot, uint32_t first, uint32_t last, uint32_t capacity,
                                              Kel_EnergyShared_ProfileRecord* records, uint32_t* count, uint32_t* more) {
  return entryRead(slot, Kel_Spodes_Client_ReadEnergyMonthEntries, first, last, capacity, records, count, more);
}

// Period reads take one output, checked for null by callSpodes before the lock.
KEL_API uint32_t SpodesReadEnergyLoadPeriod(int32_t slot, uint32_t* period) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoadPeriod, period);
}
KEL_API uint32_t SpodesReadEnergyLoad1Period(int32_t slot, uint32_t* period) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoad1Period, period);
}
KEL_API uint32_t SpodesReadEnergyLoad2Period(int32_t slot, uint32_t* period) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoad2Period, period);
}
KEL_API uint32_t SpodesReadEnergyDayPeriod(int32_t slot, uint32_t* period) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyDayPeriod, period);
}
KEL_API uint32_t SpodesReadEnergyMonthPeriod(int32_t slot, uint32_t* period) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyMonthPeriod, period);
}

// Period writes exist only for the load profile and load profile 2, each limited to 65535.
KEL_API uint32_t SpodesWriteEnergyLoadPeriod(int32_t slot, uint32_t period) {
  if (!fits(period, 0xFFFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteEnergyLoadPeriod, period);
}
KEL_API uint32_t SpodesWriteEnergyLoad2Period(int32_t slot, uint32_t period) {
  if (!fits(period, 0xFFFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteEnergyLoad2Period, period);
}

// Each count read fills two outputs, and both must be non-null.
KEL_API uint32_t SpodesReadEnergyLoadCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoadCountEntries, profileEntries, entriesInUse);
}
KEL_API uint32_t SpodesReadEnergyLoad1CountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoadProfile1CountEntries, profileEntries, entriesInUse);
}
KEL_API uint32_t SpodesReadEnergyLoad2CountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyLoadProfile2CountEntries, profileEntries, entriesInUse);
}
KEL_API uint32_t SpodesReadEnergyDayCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyDayCountEntries, profileEntries, entriesInUse);
}
KEL_API uint32_t SpodesReadEnergyMonthCountEntries(int32_t slot, uint32_t* profileEntries, uint32_t* entriesInUse) {
  return callSpodes(slot, Kel_Spodes_Client_ReadEnergyMonthCountEntries, profileEntries, entriesInUse);
}

// Initialising a profile takes no argument beyond the slot, so the only checks are the slot and
// whether the client exists.
KEL_API uint32_t SpodesInitializeLoadProfile(int32_t slot) {
  return callSpodes(slot, Kel_Spodes_Client_InitializeLoadProfile);
}
KEL_API uint32_t SpodesInitializeLoad1Profile(int32_t slot) {
  return callSpodes(slot, Kel_Spodes_Client_InitializeLoad1Profile);
}
KEL_API uint32_t SpodesInitializeLoad2Profile(int32_t slot) {
  return callSpodes(slot, Kel_Spodes_Client_InitializeLoad2Profile);
}
KEL_API uint32_t SpodesInitializeDayProfile(int32_t slot) {
  return callSpodes(slot, Kel_Spodes_Client_InitializeDayProfile);
}
KEL_API uint32_t SpodesInitializeMonthProfile(int32_t slot) {
  return callSpodes(slot, Kel_Spodes_Client_InitializeMonthProfile);
}

// Four reads run in order under one lock hold. A failure or stop returns at once, so outputs
// already read keep their new values and later ones are not written.
KEL_API uint32_t SpodesReadEnergy(int32_t slot, uint32_t tariff, double* activeImport, double* activeExport,
                                  double* reactiveImport, double* reactiveExport) {
  if (slotAt(slot) == nullptr || activeImport == nullptr || activeExport == nullptr || reactiveImport == nullptr ||
      reactiveExport == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  KEL_SPODES_OR_FAIL(slot);
  // A tariff above 255 becomes 0 instead of being cut to its low byte: 256 becomes 0, not 0, only
  // because of this check, while 257 would otherwise have become tariff 1.
  const uint8_t t = tariff > 0xFF ? 0 : static_cast<uint8_t>(tariff);  // 0 is refused by the first read
  using Read = uint32_t (*)(Kel_Spodes_Client*, uint8_t, double*);
  const Read reads[] = {Kel_Spodes_Client_ReadActiveEnergyImport, Kel_Spodes_Client_ReadActiveEnergyExport,
                        Kel_Spodes_Client_ReadReactiveEnergyImport, Kel_Spodes_Client_ReadReactiveEnergyExport};
  double* const outputs[] = {activeImport, activeExport, reactiveImport, reactiveExport};
  uint32_t r = KEL_OK;
  for (size_t i = 0; i < 4; ++i) {
    r = reads[i](client, t, outputs[i]);
    if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  }
  return done(r);
}

KEL_API uint32_t SpodesReadMaxPower(int32_t slot, Kel_Spodes_MaxDemand* records, uint32_t capacity, uint32_t* count) {
  return callSpodes(slot, Kel_Spodes_Client_ReadMaxPower, records, capacity, count);
}

KEL_API uint32_t SpodesReadBillingDay(int32_t slot, uint8_t* day) {
  return callSpodes(slot, Kel_Spodes_Client_ReadBillingDay, day);
}
// Day values above 255 are refused rather than cut.
KEL_API uint32_t SpodesWriteBillingDay(int32_t slot, uint32_t day) {
  if (!fits(day, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteBillingDay, day);
}

// Ratios go through at full 32-bit width, so no range check is needed.
KEL_API uint32_t SpodesWriteCurrentRatio(int32_t slot, uint32_t ratio) {
  return callSpodes(slot, Kel_Spodes_Client_WriteCurrentRatio, ratio);
}
KEL_API uint32_t SpodesWriteVoltageRatio(int32_t slot, uint32_t ratio) {
  return callSpodes(slot, Kel_Spodes_Client_WriteVoltageRatio, ratio);
}

KEL_API uint32_t SpodesReadConfigIndicationMode(int32_t slot, uint8_t* mode) {
  return callSpodes(slot, Kel_Spodes_Client_ReadConfigIndicationMode, mode);
}
// Mode and flag writes take one byte, so values above 255 are refused.
KEL_API uint32_t SpodesWriteConfigIndicationMode(int32_t slot, uint32_t mode) {
  if (!fits(mode, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteConfigIndicationMode, mode);
}
KEL_API uint32_t SpodesReadPermissionSpodesCoefficients(int32_t slot, uint8_t* flag) {
  return callSpodes(slot, Kel_Spodes_Client_ReadPermissionSpodesCoefficients, flag);
}
KEL_API uint32_t SpodesWritePermissionSpodesCoefficients(int32_t slot, uint32_t flag) {
  if (!fits(flag, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WritePermissionSpodesCoefficients, flag);
}

// The operation's last argument is passed as null, which callSpodes would refuse, so the checks
// and lock are done here.
KEL_API uint32_t SpodesReadZephranProductionInfo(int32_t slot, uint8_t* buffer, uint32_t capacity) {
  if (slotAt(slot) == nullptr || buffer == nullptr) return KEL_E_INVALID_ARG;
  KEL_SPODES_OR_FAIL(slot);
  return done(Kel_Spodes_Client_ReadZephranProductionInfo(client, buffer, capacity, nullptr));
}
// bytes must be non-null even when length is 0, because callSpodes refuses any null pointer
// argument.
KEL_API uint32_t SpodesWriteZephranProductionInfo(int32_t slot, const uint8_t* bytes, uint32_t length) {
  return callSpodes(slot, Kel_Spodes_Client_WriteZephranProductionInfo, bytes, length);
}
KEL_API uint32_t SpodesReadRealCommunicationSoftwareVersion(int32_t slot, char* buffer, uint32_t capacity) {
  return callSpodes(slot, Kel_Spodes_Client_ReadRealCommunicationSoftwareVersion, buffer, capacity);
}
KEL_API uint32_t SpodesReadMeterCode(int32_t slot, char* buffer, uint32_t capacity) {
  return callSpodes(slot, Kel_Spodes_Client_ReadMeterCode, buffer, capacity);
}

// Both level and length must fit a byte, so a 256-byte secret is refused; secret itself must be
// non-null.
KEL_API uint32_t SpodesChangePassword(int32_t slot, uint32_t level, const uint8_t* secret, uint32_t length) {
  if (!fits(level, 0xFF) || !fits(length, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_ChangePassword, level, secret, length);
}

// port must fit a byte in the read and write functions that follow, as must speed when writing.
KEL_API uint32_t SpodesReadCommSpeed(int32_t slot, uint8_t* speed, uint32_t port, uint32_t* available) {
  if (!fits(port, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_ReadCommSpeed, speed, port, available);
}
KEL_API uint32_t SpodesWriteCommSpeed(int32_t slot, uint32_t speed, uint32_t port, uint32_t* accepted) {
  if (!fits(speed, 0xFF) || !fits(port, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_WriteCommSpeed, speed, port, accepted);
}
KEL_API uint32_t SpodesReadDeviceAddress(int32_t slot, uint16_t* address, uint32_t port, uint32_t* available) {
  if (!fits(port, 0xFF)) return KEL_E_INVALID_ARG;
  return callSpodes(slot, Kel_Spodes_Client_ReadDeviceAddress, address, port, available);
}

}  // extern "C"
