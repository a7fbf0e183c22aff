// What the SPODES client's files share: the operation frame (lock, exchanges, completion, unlock), the
// object descriptors of the catalogue, and the small read and write helpers over the typed client that
// turn a Data-Access-Result into the client's result codes.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "kelmora/dlms.h"
#include "kelmora/spodes.h"

namespace kel::spodes {

inline uint32_t done(uint32_t r) { return KEL_FAILED(r) ? r : KEL_KIND(r); }

inline Kel_Dlms_CosemObject cosem(uint16_t classId, std::initializer_list<uint8_t> ln, uint8_t index = 0,
                                  uint8_t version = 0) {
  Kel_Dlms_CosemObject o{};
  o.ClassId = classId;
  o.Version = version;
  uint8_t i = 0;
  for (uint8_t b : ln) o.LogicalName[i++] = b;
  o.Index = index;
  return o;
}

inline Kel_Dlms_CosemObject withIndex(Kel_Dlms_CosemObject o, uint8_t index) {
  o.Index = index;
  return o;
}

// The clock, the association objects and the communication set-up objects used in several files.
inline Kel_Dlms_CosemObject clockObject(uint8_t index) { return cosem(8, {0, 0, 1, 0, 0, 255}, index); }
inline Kel_Dlms_CosemObject hdlcSetupObject(uint8_t port, uint8_t index) {
  return cosem(23, {0, port, 22, 0, 0, 255}, index);
}
inline Kel_Dlms_CosemObject instantProfileObject(uint8_t index) {
  return cosem(7, {1, 0, 94, 7, 0, 255}, index, 1);
}

// Operation frame. Every public operation of the client runs its body through this: lock (refused on a
// context that is not created), the body's exchanges, the completion step after a success (unless the
// operation asks for none), unlock on every path. A body that failed while the host asked to stop ends
// with the stop request instead of the failure it caused.
uint32_t lock(Kel_Spodes_Client* ctx);
uint32_t unlock(Kel_Spodes_Client* ctx);
uint32_t complete(Kel_Spodes_Client* ctx);
// After an operation the host stopped: the answer to the request it cut short may still be on its way, and
// would be taken for the answer to the next request (every later exchange one answer behind). Discards
// what the line holds and what arrives until it has been quiet for one response time-out.
void drainAfterStop(Kel_Spodes_Client* ctx);

enum class Completion { kRun, kSkip };

template <typename Body>
uint32_t operate(Kel_Spodes_Client* ctx, Body&& body, Completion completion = Completion::kRun) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  uint32_t r = lock(ctx);
  if (KEL_FAILED(r)) return r;
  if (ctx->StopSeen != 0) drainAfterStop(ctx);
  ctx->StopSeen = 0;
  r = body();
  if (ctx->StopSeen != 0 && (KEL_FAILED(r) || r == KEL_STOP_REQUESTED)) {
    r = KEL_STOP_REQUESTED;
  } else if (!KEL_FAILED(r) && completion == Completion::kRun) {
    // The completion step only tunes the association's reuse: a failure of it keeps the operation's
    // result (the next completion step tries again).
    complete(ctx);
    if (ctx->StopSeen != 0) r = KEL_STOP_REQUESTED;
  }
  const uint32_t u = unlock(ctx);
  if (KEL_FAILED(r) || r == KEL_STOP_REQUESTED) return r;
  return KEL_FAILED(u) ? u : done(r);
}

// Reads object (its Index attribute). *result receives the Data-Access-Result. The answer stays readable
// by the typed client's getters until the next request.
uint32_t read(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, uint8_t* result);
// Reads object and refuses anything but success (KEL_E_REFUSED).
uint32_t readStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object);
// Writes the datum placed by a setter; a refusal gives KEL_E_REFUSED.
uint32_t writeStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object);
// Writes one value (built by the caller) to object; a refusal gives KEL_E_REFUSED.
uint32_t writeValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, const Kel_Dlms_ValueParams& value);
// Invokes method (object.Index) with the parameter placed by a setter, or none; a refusal gives
// KEL_E_REFUSED.
uint32_t actStrict(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, const Kel_Dlms_ValueParams* parameter);

// The value of the last answer as a number (any numeric type).
uint32_t answerNumber(Kel_Spodes_Client* ctx, double* number);
// The value of the last answer copied as "text or bytes" (see the header).
uint32_t answerTextOrBytes(Kel_Spodes_Client* ctx, char* buffer, uint32_t capacity);

// Cached identification: the logical device name and the communication version, read once per context.
uint32_t ensureIdentity(Kel_Spodes_Client* ctx);
uint32_t readCommunicationVersion(Kel_Spodes_Client* ctx);

// Specific values (without the operation frame).
uint32_t readSpecific(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* available, double* value);
uint32_t writeSpecific(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* done, double value);

// Registers and scalers (registers.cpp).
// The scaler of a register from the context's cache, read once (attribute 3) when not there.
uint32_t readRegisterScale(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, Kel_Spodes_ScaleEntry* entry);
// One register's value scaled; non-strict: *notAvailable = 1 (value 0) instead of KEL_E_REFUSED.
uint32_t readRegisterValue(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, bool strict, double* value,
                           uint32_t* notAvailable);
// Multiplies a raw value by 10^scaler (by division for a negative scaler, which rounds once).
double scaleValue(double raw, int8_t scaler);

// Profiles (profiles.cpp).
enum class Profile : uint8_t { kLoad, kLoad1, kLoad2, kDay, kMonth, kInstant };
Kel_Dlms_CosemObject profileObject(Profile profile, uint8_t index);
// The profile's scaler table: built once per context from its capture objects and its scaler profile
// (strict: a refused capture-object read gives KEL_E_NOT_READY; else an empty table).
uint32_t loadScaleTable(Kel_Spodes_Client* ctx, Profile profile, bool strict);
Kel_Spodes_ScaleTable& scaleTable(Kel_Spodes_Client* ctx, Profile profile);
Kel_Spodes_ScaleEntry* scaleEntries(Kel_Spodes_Client* ctx, Profile profile);
// Reads a profile's buffer by range (both bounds empty: the whole buffer) into records.
uint32_t readProfileRange(Kel_Spodes_Client* ctx, Profile profile, const Kel_DateTime& start, const Kel_DateTime& end,
                          Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count, uint32_t* more);

}  // namespace kel::spodes
