// SPODES relay and limiters: disconnect control (class 70, 0.0.96.3.10.255), the power limit kept in the
// active power limiter, and the full read and write of every limiter (class 71, 0.0.17.0.E.255).
//
// A limiter's thresholds (attributes 3 active, 4 normal, 5 emergency) are raw values of its monitored
// register: they cross this interface multiplied by 10^scaler of that register. A write puts the one
// threshold the caller gives (ThresholdNormal) into all three slots, with the durations (6, 7) and the
// actions (11), and sends the attributes of the limiter's write list in order, stopping at the first
// refusal.
#include <cstring>

#include "kelmora/spodes_control.h"
#include "meters/spodes/work_area.h"

namespace kel::spodes {
namespace {

// Builds the disconnect control object (class 70) with the given index. The callers use 2 for the
// output state, 3 for the control state and 4 for the control mode when reading or writing, and 1
// or 2 as the method number for the disconnect and reconnect actions.
Kel_Dlms_CosemObject disconnectObject(uint8_t index) { return cosem(70, {0, 0, 96, 3, 10, 255}, index); }
// The E group picks the limiter (0 is active power, 7..10 are the tariff energy limiters) and the
// index picks the attribute or method of that limiter.
Kel_Dlms_CosemObject limiterObject(uint8_t e, uint8_t index) { return cosem(71, {0, 0, 17, 0, e, 255}, index); }

// What a write sends: the threshold's type (0: no threshold attribute) and the attributes in order.
struct WriteList {
  // The DLMS type the threshold is encoded in before it is sent. With 0, writeLimiter reads no
  // scaler and puts an unsigned 0 into the threshold slots instead.
  uint32_t tag;
  // Attribute numbers of the limiter, written one by one in this order; only the first `count`
  // entries are used.
  uint8_t attributes[5];
  // How many entries of `attributes` a write sends, from 2 to 5 in the tables below.
  uint8_t count;
};

struct Limiter {
  uint8_t e;                       // E group of 0.0.17.0.E.255
  bool monitored;                  // has a register that scales its thresholds
  uint8_t reg[6];                  // that register (class 3)
  uint8_t singlePhaseReg[6];       // the register on a meter without phase registers (C = 0: the same)
  // The list used by the WriteLimiterX entry points; `write2` is used by the WriteLimiterX2
  // variants, chosen through limiterWrite's `second` flag.
  WriteList write;
  WriteList write2;
};

// Short alias used so the limiter tables stay on one line per entry.
constexpr uint32_t kF32 = KEL_DLMS_TAG_FLOAT32;
// Sends the normal threshold (4), both durations (6, 7) and the actions (11) in the given type.
// Attribute 3 and attribute 5 are left out of this list.
constexpr WriteList kThresholdAndActions(uint32_t tag) { return {tag, {4, 6, 7, 11}, 4}; }

// E = 0, scaled by 1.0.1.7.0.255. It has no single-phase register, so an unreadable register is
// not retried elsewhere. Its second list sends the same attributes with the threshold as long64.
constexpr Limiter kActivePower = {0, true, {1, 0, 1, 7, 0, 255}, {}, kThresholdAndActions(kF32),
                                  {KEL_DLMS_TAG_LONG64, {4, 6, 7, 11}, 4}};
// E = 1. When the three-phase register is not readable, the scaler comes from 1.0.11.7.0.255. The
// second list sends no threshold, only the durations and the actions.
constexpr Limiter kMaxCurrent = {1, true, {1, 0, 31, 7, 0, 255}, {1, 0, 11, 7, 0, 255}, kThresholdAndActions(kF32),
                                 {0, {6, 7, 11}, 3}};
constexpr Limiter kMaxVoltage = {2, true, {1, 0, 32, 7, 0, 255}, {1, 0, 12, 7, 0, 255}, kThresholdAndActions(kF32),
                                 {0, {6, 7, 11}, 3}};
// Not monitored, so scaleOf reports scaler 0 and thresholds pass through unscaled. The second list
// sends only the over-threshold duration and the actions.
constexpr Limiter kElectromagneticFields = {3, false, {}, {}, kThresholdAndActions(KEL_DLMS_TAG_UNSIGNED),
                                            {0, {6, 11}, 2}};
// Not monitored. The second list also sends attribute 5, and all threshold attributes carry the
// same caller value.
constexpr Limiter kUnbalanceCurrent = {4, false, {}, {}, kThresholdAndActions(KEL_DLMS_TAG_LONG_UNSIGNED),
                                       {KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, {4, 5, 6, 7, 11}, 5}};
// E = 5, scaled by 0.0.96.9.0.255. The all-zero single-phase register (C = 0) means no fallback
// read.
constexpr Limiter kMaxTemperature = {5, true, {0, 0, 96, 9, 0, 255}, {}, kThresholdAndActions(KEL_DLMS_TAG_INTEGER),
                                     {KEL_DLMS_TAG_LONG, {4, 5, 6, 7, 11}, 5}};
// E = 6, not monitored; its second list matches the one for electromagnetic fields.
constexpr Limiter kOpenCover = {6, false, {}, {}, kThresholdAndActions(KEL_DLMS_TAG_UNSIGNED), {0, {6, 11}, 2}};

// Active energy limiters of tariffs 1..4 (E = 7..10), watching 1.0.1.8.t.255.
Limiter activeEnergy(uint8_t tariff) {
  // E = 6 + tariff, so tariff 1 gives E 7 and watches 1.0.1.8.1.255. The first list sends the
  // threshold and the actions without durations. The second list adds attribute 5 with the
  // threshold as long64-unsigned.
  Limiter l = {static_cast<uint8_t>(6 + tariff), true, {1, 0, 1, 8, tariff, 255}, {},
               {KEL_DLMS_TAG_UNSIGNED, {4, 11}, 2}, {KEL_DLMS_TAG_LONG64_UNSIGNED, {4, 5, 11}, 3}};
  // Returned by value because the OBIS code depends on the tariff; the fixed limiters are
  // constexpr tables instead.
  return l;
}

// Tariff argument 2..5 -> tariff 1..4; 0 for anything else.
uint8_t tariffOf(uint32_t argument) { return argument >= 2 && argument <= 5 ? static_cast<uint8_t>(argument - 1) : 0; }

// The register that scales a limiter's thresholds, with its scaler and unit (none: scaler 0). A meter
// without the three-phase register (a single-phase meter) is read through its own register.
uint32_t scaleOf(Kel_Spodes_Client* ctx, const Limiter& l, int8_t* scaler, uint8_t* unit) {
  *scaler = 0;
  *unit = 0;
  // Unmonitored limiters keep scaler 0 and unit 0, so their thresholds cross unchanged.
  if (!l.monitored) return KEL_OK;
  // Set by registerScale; a nonzero value stops the single-phase fallback below.
  uint32_t readable = 0;
  // The OBIS bytes are copied one by one because cosem takes a brace list, not an array.
  uint32_t r = registerScale(ctx, cosem(3, {l.reg[0], l.reg[1], l.reg[2], l.reg[3], l.reg[4], l.reg[5]}), scaler,
                             unit, &readable);
  // Falls back only after a successful read whose readable flag is 0, and only for a limiter whose
  // single-phase register has a nonzero C group. Link failures return at once.
  if (KEL_FAILED(r) || readable != 0 || l.singlePhaseReg[2] == 0) return r;
  // The second registerScale call overwrites the scaler and unit from the first read.
  const uint8_t* s = l.singlePhaseReg;
  // Its result is returned as it stands, so an unreadable single-phase register still leaves the
  // scaler set by that call.
  return registerScale(ctx, cosem(3, {s[0], s[1], s[2], s[3], s[4], s[5]}), scaler, unit, &readable);
}

// A threshold of any numeric type as a physical value; false for a value that is not a number.
bool physicalOf(const Kel_Dlms_ValueParams& raw, int8_t scaler, double* out) {
  // Fails for a value with no numeric reading; readLimiter and ReadPowerLimit then treat the
  // threshold as unavailable or a bad answer.
  double number = 0;
  if (KEL_FAILED(Kel_Dlms_Utils_GetValue(&raw, &number))) return false;
  *out = scaleValue(number, scaler);
  // Following the rule in the opening comment, raw 60 with scaler 2 reads as 6000.
  return true;
}

// Reads attribute `index` of object; *accepted = 1 when the meter returned it (a refusal is not a
// failure here). Link and transport failures are returned.
uint32_t readOptional(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, bool* accepted) {
  // Receives the meter's access result for the read; nonzero means the meter refused the
  // attribute.
  uint8_t result = 0;
  const uint32_t r = read(ctx, object, &result);
  *accepted = !KEL_FAILED(r) && result == 0;
  // A refusal still returns a success code, so callers go on to the next attribute and test
  // `accepted`.
  return r;
}

// Reads each attribute 1..11 of one limiter and parses each from the answer of its own read. The
// parse must follow its read directly, since the next read replaces the answer. `available` stays
// 1 only when all three thresholds were returned and numeric.
uint32_t readLimiter(Kel_Spodes_Client* ctx, const Limiter& l, Kel_Spodes_LimiterParams* out, uint32_t* available) {
  Kel_Dlms_Client* dlms = dlmsOf(ctx);
  *available = 1;
  int8_t scaler = 0;
  // The register scale is read before any limiter attribute, because the getters below parse the
  // answer of the read just before them.
  uint32_t r = scaleOf(ctx, l, &scaler, &out->Unit);
  if (KEL_FAILED(r)) return r;

  bool ok = false;
  // A refused attribute is skipped and its field keeps the zero from limiterRead; only a link or
  // transport failure ends the loop.
  for (uint8_t attribute = 1; attribute <= 11; ++attribute) {
    r = readOptional(ctx, limiterObject(l.e, attribute), &ok);
    if (KEL_FAILED(r)) return r;
    if (!ok) {
      // Only the threshold attributes affect `available`; refused durations, actions or emergency
      // data leave it at 1.
      if (attribute >= 3 && attribute <= 5) *available = 0;
      continue;
    }
    // An attribute of another shape is left 0, as a refused one.
    switch (attribute) {
      // The logical name is parsed as an OBIS code. A value of another shape clears the name back
      // to zeros.
      case 1: {
        Kel_Dlms_ValueParams v{};
        if (!KEL_FAILED(Kel_Dlms_Client_GetDataClass_ValueParams(dlms, &v)) &&
            KEL_FAILED(Kel_Dlms_Client_GetValue_ObisCode(&v, out->LogicalName))) {
          std::memset(out->LogicalName, 0, sizeof out->LogicalName);
        }
        break;
      }
      // The return code is not checked, so a malformed monitored value leaves whatever the getter
      // wrote.
      case 2: Kel_Dlms_Client_GetLimiterClass_MonitoredValue(dlms, &out->MonitoredValue); break;
      case 3:
      case 4:
      case 5: {
        // All three thresholds come from one params getter; the attribute number picks which slot
        // holds the value just read.
        Kel_Dlms_LimiterParams p{};
        double value = 0;
        Kel_Dlms_Client_GetLimiterClass_Params(dlms, &p);
        const Kel_Dlms_ValueParams& raw =
            attribute == 3 ? p.ThresholdActive : attribute == 4 ? p.ThresholdNormal : p.ThresholdEmergency;
        // A non-numeric threshold counts as unavailable and its output field stays 0.
        if (!physicalOf(raw, scaler, &value)) {
          *available = 0;
          break;
        }
        (attribute == 3 ? out->ThresholdActive : attribute == 4 ? out->ThresholdNormal : out->ThresholdEmergency) =
            value;
        break;
      }
      // Attribute 6 is the minimum over-threshold duration; attribute 7 below is the
      // under-threshold one.
      case 6: Kel_Dlms_Client_GetLimiterMaxDurRise(dlms, &out->MinOverThresholdDuration); break;
      case 7: Kel_Dlms_Client_GetLimiterMaxDurFall(dlms, &out->MinUnderThresholdDuration); break;
      case 8:
        // Profile id, activation time and duration all come from the single attribute 8 answer.
        Kel_Dlms_Client_GetLimiterClass_EmergencyProfile(dlms, &out->EmergencyProfileId,
                                                         &out->EmergencyActivationTime, &out->EmergencyDuration);
        break;
      case 9: {
        uint32_t count = 0;
        // At most 11 group ids are copied into the record; the count is stored as 16 bits.
        Kel_Dlms_Client_GetLimiterClass_EmergencyProfileList(dlms, out->EmergencyGroupIds, 11, &count);
        out->EmergencyGroupIdsCount = static_cast<uint16_t>(count);
        break;
      }
      case 10: {
        uint8_t active = 0;
        // Read through a local byte and then stored in the record field.
        Kel_Dlms_Client_GetLimiterClass_ActiveEmergencyProfile(dlms, &active);
        out->EmergencyProfileActive = active;
        break;
      }
      case 11: {
        Kel_Dlms_LimiterActions a{};
        Kel_Dlms_Client_GetLimiterClass_EmergencyActions(dlms, &a);
        // Each script is a 6-byte logical name copied as it stands, with the selector kept beside
        // it.
        std::memcpy(out->OverThresholdScript, a.OverThresholdScript, 6);
        out->OverThresholdSelector = a.OverThresholdSelector;
        std::memcpy(out->UnderThresholdScript, a.UnderThresholdScript, 6);
        out->UnderThresholdSelector = a.UnderThresholdSelector;
        break;
      }
      default: break;
    }
  }

  // Also reads the disconnect control state (3) and mode (4) into the record. A refusal or a parse
  // failure leaves them 0 and does not touch `available`.
  for (uint8_t attribute = 3; attribute <= 4; ++attribute) {
    r = readOptional(ctx, disconnectObject(attribute), &ok);
    if (KEL_FAILED(r)) return r;
    uint8_t value = 0;
    if (ok && !KEL_FAILED(attribute == 3 ? Kel_Dlms_Client_GetDiscClass_ControlState(dlms, &value)
                                         : Kel_Dlms_Client_GetDiscClass_ControlMode(dlms, &value))) {
      (attribute == 3 ? out->ControlState : out->ControlMode) = value;
    }
  }
  // Success even when attributes were refused; the caller learns of missing thresholds through
  // `available`.
  return KEL_OK;
}

// The raw threshold of a physical value in the type `tag`; a value the type cannot hold is refused before
// anything is sent (it would otherwise be clamped to the type's bound).
uint32_t rawThreshold(uint32_t tag, int8_t scaler, double physical, Kel_Dlms_ValueParams* out) {
  // Raw value = physical / scaler factor; following the opening comment, 6000 W with scaler 2
  // gives raw 60.
  const double raw = physical / Kel_Dlms_Utils_GetScalerValue(scaler);
  // The range check is made on the raw value, because the meter holds the raw number in `tag`.
  if (!fitsTag(tag, raw)) return KEL_E_INVALID_ARG;
  // The setter gets the physical value and the scaler and does its own conversion; the raw value
  // above only serves the range check.
  return Kel_Dlms_Utils_SetValue2(scaler, tag, out, physical);
}

// Stages every field of the write in the DLMS client, then sends the attributes of `list` in
// order. The first failure stops the loop, and the attributes already sent stay written on the
// meter.
uint32_t writeLimiter(Kel_Spodes_Client* ctx, const Limiter& l, const WriteList& list,
                      const Kel_Spodes_LimiterParams& record) {
  Kel_Dlms_LimiterParamsEx params{};
  // With a threshold in the list, the scaler is read before any write, so a value out of range
  // fails before the meter is changed.
  if (list.tag != 0) {
    // The scaler is read before anything is written; a value that does not fit is refused then.
    int8_t scaler = 0;
    // The unit is not used here; scaleOf only needs somewhere to put it.
    uint8_t unit = 0;
    uint32_t r = scaleOf(ctx, l, &scaler, &unit);
    // ThresholdNormal is the only threshold taken from the record; the setter spreads it over all
    // three slots.
    if (!KEL_FAILED(r)) r = rawThreshold(list.tag, scaler, record.ThresholdNormal, &params.Threshold);
    if (KEL_FAILED(r)) return r;
  } else {
    // No threshold is written; the slots still need a value for the setter.
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_UNSIGNED, &params.Threshold, 0);
  }
  // Durations and actions are staged even when the list does not send them; only the listed
  // attributes reach the meter.
  params.MinOverThresholdDuration = record.MinOverThresholdDuration;
  params.MinUnderThresholdDuration = record.MinUnderThresholdDuration;
  std::memcpy(params.Actions.OverThresholdScript, record.OverThresholdScript, 6);
  params.Actions.OverThresholdSelector = record.OverThresholdSelector;
  std::memcpy(params.Actions.UnderThresholdScript, record.UnderThresholdScript, 6);
  params.Actions.UnderThresholdSelector = record.UnderThresholdSelector;

  // The staged params become what each writeStrict below sends for its attribute.
  uint32_t r = Kel_Dlms_Client_SetLimiterClass_Params_Ex(dlmsOf(ctx), &params);
  for (uint8_t i = 0; i < list.count && !KEL_FAILED(r); ++i) {
    r = writeStrict(ctx, limiterObject(l.e, list.attributes[i]));
  }
  return r;
}

// Clears the record and `available` before the exchange, so a failing call leaves zeros;
// readLimiter sets `available` to 1 when it starts.
uint32_t limiterRead(Kel_Spodes_Client* ctx, const Limiter& l, Kel_Spodes_LimiterParams* record, uint32_t* available) {
  if (ctx == nullptr || record == nullptr || available == nullptr) return KEL_E_INVALID_ARG;
  *record = Kel_Spodes_LimiterParams{};
  *available = 0;
  return operate(ctx, [&]() -> uint32_t { return readLimiter(ctx, l, record, available); });
}

// `second` selects write2, used by the X2 entry points, instead of write.
uint32_t limiterWrite(Kel_Spodes_Client* ctx, const Limiter& l, bool second, const Kel_Spodes_LimiterParams* record) {
  if (ctx == nullptr || record == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t { return writeLimiter(ctx, l, second ? l.write2 : l.write, *record); });
}

// The active power limiter's scaler (of 1.0.1.7.0.255).
uint32_t powerScale(Kel_Spodes_Client* ctx, int8_t* scaler) {
  // The unit is discarded; the power limit calls need only the scaler.
  uint8_t unit = 0;
  return scaleOf(ctx, kActivePower, scaler, &unit);
}

}  // namespace
}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

// Reads the output state (attribute 2): any nonzero output reports 1, otherwise 0. A refusal is a
// failure here.
KEL_API uint32_t Kel_Spodes_Client_ReadLoadState(Kel_Spodes_Client* ctx, uint32_t* state) {
  if (ctx == nullptr || state == nullptr) return KEL_E_INVALID_ARG;
  *state = 0;
  return operate(ctx, [&]() -> uint32_t {
    uint8_t output = 0, control = 0, mode = 0;
    // readStrict treats a refusal as a failure, unlike readOptional.
    uint32_t r = readStrict(ctx, disconnectObject(2));
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetDisconnectClass_Params(dlmsOf(ctx), &output, &control, &mode);
    if (!KEL_FAILED(r)) *state = output != 0 ? 1 : 0;
    return r;
  });
}

// A nonzero `on` runs method 2 (reconnect); 0 runs method 1 (disconnect).
KEL_API uint32_t Kel_Spodes_Client_WriteLoadState(Kel_Spodes_Client* ctx, uint32_t on) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    // remote_disconnect (1) and remote_reconnect (2) take data ::= integer (0).
    const Number zero(KEL_DLMS_TAG_INTEGER, 0);
    // Both methods get the same integer 0 argument.
    return actStrict(ctx, disconnectObject(on != 0 ? 2 : 1), &zero);
  });
}

// Reads control state and mode as optional attributes. `available` is 1 only when both were
// returned and parsed; a refusal alone is not an error.
KEL_API uint32_t Kel_Spodes_Client_ReadBreakerParams(Kel_Spodes_Client* ctx, uint32_t* available,
                                                     uint32_t* controlState, uint32_t* controlMode) {
  if (ctx == nullptr || available == nullptr || controlState == nullptr || controlMode == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  *available = 0;
  *controlState = 0;
  *controlMode = 0;
  return operate(ctx, [&]() -> uint32_t {
    Kel_Dlms_Client* dlms = dlmsOf(ctx);
    bool stateRead = false, modeRead = false;
    uint8_t value = 0;
    uint32_t r = readOptional(ctx, disconnectObject(3), &stateRead);
    if (KEL_FAILED(r)) return r;
    // The same byte receives both values, so each is copied out before the next read.
    if (stateRead) stateRead = !KEL_FAILED(Kel_Dlms_Client_GetDiscClass_ControlState(dlms, &value));
    if (stateRead) *controlState = value;
    r = readOptional(ctx, disconnectObject(4), &modeRead);
    if (KEL_FAILED(r)) return r;
    if (modeRead) modeRead = !KEL_FAILED(Kel_Dlms_Client_GetDiscClass_ControlMode(dlms, &value));
    if (modeRead) *controlMode = value;
    *available = stateRead && modeRead ? 1 : 0;
    return KEL_OK;
  });
}

// Stages the control mode and writes attribute 4 only; the control state is never written.
KEL_API uint32_t Kel_Spodes_Client_WriteBreakerParams(Kel_Spodes_Client* ctx, uint8_t ignored, uint8_t controlMode) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    const uint32_t r = Kel_Dlms_Client_SetBreakerParamsControlMode(dlmsOf(ctx), controlMode);
    // The staged mode reaches the meter only through this write of attribute 4.
    return KEL_FAILED(r) ? r : writeStrict(ctx, disconnectObject(4));
  });
}

// Reads the active threshold (attribute 3) of the active power limiter and scales it with the
// 1.0.1.7.0.255 scaler; for example, raw 60 with scaler 2 gives 6000 W.
KEL_API uint32_t Kel_Spodes_Client_ReadPowerLimit(Kel_Spodes_Client* ctx, double* watts) {
  if (ctx == nullptr || watts == nullptr) return KEL_E_INVALID_ARG;
  *watts = 0;
  return operate(ctx, [&]() -> uint32_t {
    // The scaler is read first, since the threshold getter below parses the answer of the limiter
    // read.
    int8_t scaler = 0;
    uint32_t r = powerScale(ctx, &scaler);
    if (!KEL_FAILED(r)) r = readStrict(ctx, limiterObject(0, 3));
    Kel_Dlms_LimiterParams p{};
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetLimiterClass_Params(dlmsOf(ctx), &p);
    if (KEL_FAILED(r)) return r;
    // A threshold with no numeric value is reported as a bad answer, with `watts` left 0.
    return physicalOf(p.ThresholdActive, scaler, watts) ? KEL_OK : KEL_E_BAD_ANSWER;
  });
}

// Attribute 6 of the active power limiter, the minimum over-threshold duration, returned in
// seconds.
KEL_API uint32_t Kel_Spodes_Client_ReadPowerLimitPeriod(Kel_Spodes_Client* ctx, uint32_t* seconds) {
  if (ctx == nullptr || seconds == nullptr) return KEL_E_INVALID_ARG;
  *seconds = 0;
  return operate(ctx, [&]() -> uint32_t {
    const uint32_t r = readStrict(ctx, limiterObject(0, 6));
    return KEL_FAILED(r) ? r : Kel_Dlms_Client_GetLimiterMaxDurRise(dlmsOf(ctx), seconds);
  });
}

// Changes only the normal threshold (attribute 4) of the active power limiter, leaving durations
// and actions as they are.
KEL_API uint32_t Kel_Spodes_Client_WritePowerLimit(Kel_Spodes_Client* ctx, double watts) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    int8_t scaler = 0;
    uint32_t r = powerScale(ctx, &scaler);
    // The normal threshold keeps the type the meter holds it in.
    if (!KEL_FAILED(r)) r = readStrict(ctx, limiterObject(0, 4));
    Kel_Dlms_LimiterParams p{};
    if (!KEL_FAILED(r)) r = Kel_Dlms_Client_GetLimiterClass_Params(dlmsOf(ctx), &p);
    Kel_Dlms_ValueParams value{};
    // The value is encoded in the tag the meter reported, with the same scaling as reads use.
    if (!KEL_FAILED(r)) r = rawThreshold(p.ThresholdNormal.Tag, scaler, watts, &value);
    return KEL_FAILED(r) ? r : writeValue(ctx, limiterObject(0, 4), value);
  });
}

// Writes attribute 6 alone, encoded as double-long-unsigned.
KEL_API uint32_t Kel_Spodes_Client_WritePowerLimitPeriod(Kel_Spodes_Client* ctx, uint32_t seconds) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&]() -> uint32_t {
    return writeValue(ctx, limiterObject(0, 6), Number(KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, seconds).value());
  });
}

// The read entry points below differ only in the limiter table they pass.
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterActivePower(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                          uint32_t* available) {
  return limiterRead(ctx, kActivePower, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxCurrent(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                         uint32_t* available) {
  return limiterRead(ctx, kMaxCurrent, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxVoltage(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                         uint32_t* available) {
  return limiterRead(ctx, kMaxVoltage, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterElectromagneticFields(Kel_Spodes_Client* ctx,
                                                                    Kel_Spodes_LimiterParams* record,
                                                                    uint32_t* available) {
  return limiterRead(ctx, kElectromagneticFields, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterUnbalanceCurrent(Kel_Spodes_Client* ctx,
                                                               Kel_Spodes_LimiterParams* record, uint32_t* available) {
  return limiterRead(ctx, kUnbalanceCurrent, record, available);
}
// Reads the same limiter as ReadLimiterElectromagneticFields.
KEL_API uint32_t Kel_Spodes_Client_ReadElectromagneticFields(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                             uint32_t* available) {
  return limiterRead(ctx, kElectromagneticFields, record, available);
}
// Reads the same limiter as ReadLimiterUnbalanceCurrent.
KEL_API uint32_t Kel_Spodes_Client_ReadUnbalanceCurrent(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available) {
  return limiterRead(ctx, kUnbalanceCurrent, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterMaxTemperature(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                             uint32_t* available) {
  return limiterRead(ctx, kMaxTemperature, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterOpenCover(Kel_Spodes_Client* ctx, Kel_Spodes_LimiterParams* record,
                                                        uint32_t* available) {
  return limiterRead(ctx, kOpenCover, record, available);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLimiterActiveEnergy(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                           Kel_Spodes_LimiterParams* record, uint32_t* available) {
  // Tariff argument 2..5 maps to tariffs 1..4; for example, 2 reads E 7, watching 1.0.1.8.1.255.
  // Any other value is refused before the exchange starts.
  if (tariffOf(tariff) == 0) return KEL_E_INVALID_ARG;
  return limiterRead(ctx, activeEnergy(tariffOf(tariff)), record, available);
}

// The write entry points below use each limiter's first write list.
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActivePower(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kActivePower, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxCurrent(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxCurrent, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxVoltage(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxVoltage, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterElectromagneticFields(Kel_Spodes_Client* ctx,
                                                                     const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kElectromagneticFields, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterUnbalanceCurrent(Kel_Spodes_Client* ctx,
                                                                const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kUnbalanceCurrent, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxTemperature(Kel_Spodes_Client* ctx,
                                                              const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxTemperature, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterOpenCover(Kel_Spodes_Client* ctx, const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kOpenCover, false, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActiveEnergy(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                            const Kel_Spodes_LimiterParams* record) {
  // Same tariff mapping as the read; an invalid tariff sends nothing.
  if (tariffOf(tariff) == 0) return KEL_E_INVALID_ARG;
  return limiterWrite(ctx, activeEnergy(tariffOf(tariff)), false, record);
}

// The X2 entry points use each limiter's second write list, which differs in threshold type and
// attributes sent.
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActivePower2(Kel_Spodes_Client* ctx,
                                                            const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kActivePower, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxCurrent2(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxCurrent, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxVoltage2(Kel_Spodes_Client* ctx,
                                                           const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxVoltage, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterElectromagneticFields2(Kel_Spodes_Client* ctx,
                                                                      const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kElectromagneticFields, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterUnbalanceCurrent2(Kel_Spodes_Client* ctx,
                                                                 const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kUnbalanceCurrent, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterMaxTemperature2(Kel_Spodes_Client* ctx,
                                                               const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kMaxTemperature, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterOpenCover2(Kel_Spodes_Client* ctx,
                                                          const Kel_Spodes_LimiterParams* record) {
  return limiterWrite(ctx, kOpenCover, true, record);
}
KEL_API uint32_t Kel_Spodes_Client_WriteLimiterActiveEnergy2(Kel_Spodes_Client* ctx, uint32_t tariff,
                                                             const Kel_Spodes_LimiterParams* record) {
  // Same tariff check as the other tariff entry points; here the second list sends attributes 4, 5
  // and 11 with the threshold as long64-unsigned.
  if (tariffOf(tariff) == 0) return KEL_E_INVALID_ARG;
  return limiterWrite(ctx, activeEnergy(tariffOf(tariff)), true, record);
}

}  // extern "C"
