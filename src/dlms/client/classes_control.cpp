// Getters and setters of the image transfer (18), IEC HDLC setup (23), disconnect control (70) and
// limiter (71) interface classes.
#include <cstring>

#include "dlms/client/classes.h"
#include "kelmora/dlms_classes.h"

namespace kel::dlms::client {
namespace {

// Accepts the value only when integerIn finds an integer from 0 to UINT32_MAX. On false, *out
// keeps whatever it held, so callers that zeroed their output first still see zero.
bool u32Of(const Kel_Dlms_ValueParams* v, uint32_t* out) {
  int64_t x = 0;
  if (!integerIn(v, 0, UINT32_MAX, &x)) return false;
  *out = static_cast<uint32_t>(x);
  return true;
}

template <typename T>
bool narrowOf(const Kel_Dlms_ValueParams* v, T* out) {
  int64_t x = 0;
  // For an unsigned T the upper bound is that type's largest value. With uint8_t, ~T{0} is the int
  // -1 after promotion and the cast back gives 255; with uint16_t it gives 65535. A value wider
  // than the field is therefore refused, not truncated.
  if (!integerIn(v, 0, static_cast<int64_t>(static_cast<T>(~T{0})), &x)) return false;
  *out = static_cast<T>(x);
  return true;
}

// script: structure {script_logical_name, script_selector}
bool scriptOf(const Kel_Dlms_ValueParams* v, uint8_t* name, uint16_t* selector) {
  const uint8_t* bytes = nullptr;
  // The value must be a two-element structure: a 6-byte octet string, then a long-unsigned
  // selector. bytes points into the received value, so the name is copied into the caller's 6-byte
  // buffer only after all the checks pass.
  if (!isStructure(v, 2) || !octets(element(v, 0), 6, &bytes) ||
      !numberOf(element(v, 1), KEL_DLMS_TAG_LONG_UNSIGNED, selector)) {
    return false;
  }
  std::memcpy(name, bytes, 6);
  return true;
}

// Reads the over-threshold script from element 0 and the under-threshold script from element 1,
// stopping at the first failure. A failing second script can leave the first one already written
// into out. That is why callers reset the whole struct when this returns false.
bool actionsOf(const Kel_Dlms_ValueParams* v, Kel_Dlms_LimiterActions* out) {
  return isStructure(v, 2) && scriptOf(element(v, 0), out->OverThresholdScript, &out->OverThresholdSelector) &&
         scriptOf(element(v, 1), out->UnderThresholdScript, &out->UnderThresholdSelector);
}

// Builds the same two-element shape that scriptOf reads back. The name is a 6-byte octet string
// with the copy flag true, unlike the image block that is sent with false. The selector is a
// long-unsigned.
bool makeScript(Placed& p, CosemValue* v, const uint8_t* name, uint16_t selector) {
  CosemValue* e = makeStructure(p, v, stack::kTagStructure, 2);
  return e != nullptr && makeBytes(p, &e[0], stack::kTagOctetString, name, 6, true) &&
         makeUnsigned(p, &e[1], stack::kTagLongUnsigned, selector);
}

// Serves the three threshold getters, which never look at the answered attribute. Only answerOf
// can make it fail. The output is zeroed before answerOf, so every failure after the null check
// leaves 0.
uint32_t thresholdOf(Kel_Dlms_Client* ctx, uint32_t* threshold) {
  if (threshold == nullptr) return KEL_E_INVALID_ARG;
  *threshold = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  numberOf(v, KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, threshold);  // another type yields 0
  return KEL_OK;
}

// Same path as thresholdOf, except for a value that numberOf rejects for the double-long-unsigned
// tag. That case is reported as KEL_E_NOT_READY instead of being returned as 0 with KEL_OK.
uint32_t u32Answer(Kel_Dlms_Client* ctx, uint32_t* out) {
  if (out == nullptr) return KEL_E_INVALID_ARG;
  *out = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  return numberOf(v, KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, out) ? KEL_OK : KEL_E_NOT_READY;
}

// The tag comes from the caller: KEL_DLMS_TAG_ENUM for the disconnect control state and mode,
// KEL_DLMS_TAG_BOOLEAN for the active emergency profile flag. The output is cleared before the
// answer is read, so it is 0 on every failure.
uint32_t u8Answer(Kel_Dlms_Client* ctx, uint32_t tag, uint8_t* out) {
  if (out == nullptr) return KEL_E_INVALID_ARG;
  *out = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  return numberOf(v, tag, out) ? KEL_OK : KEL_E_NOT_READY;
}

uint32_t placeUnsignedSet(Kel_Dlms_Client* ctx, uint8_t slot, uint8_t tag, uint64_t value) {
  // A context that created() rejects gives KEL_E_INVALID_ARG. After that, a null from placeOne and
  // a failed encoding are both reported as KEL_E_TOO_BIG. Only the one attribute slot is placed,
  // and beginPlacement is not called, unlike in the setters that write several attributes
  // together.
  ClientState* s = created(ctx);
  if (s == nullptr) return KEL_E_INVALID_ARG;
  CosemValue* v = placeOne(s->set, slot);
  return v != nullptr && makeUnsigned(s->set, v, tag, value) ? KEL_OK : KEL_E_TOO_BIG;
}

}  // namespace
}  // namespace kel::dlms::client

using namespace kel::dlms::client;

extern "C" {

// ---- Image transfer ----

KEL_API uint32_t Kel_Dlms_Client_GetImageTransferClass_Params(Kel_Dlms_Client* ctx,
                                                              Kel_Dlms_ImageTransferParams* params) {
  if (params == nullptr) return KEL_E_INVALID_ARG;
  *params = Kel_Dlms_ImageTransferParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  // The overload with the state out-parameter is needed because the field to fill depends on
  // s->answerAttribute, the attribute number recorded with the held answer.
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  bool ok = false;
  // One call yields one attribute's value. Only the field for the answered attribute is filled;
  // the other fields keep the zero written above.
  switch (s->answerAttribute) {
    case 2: ok = u32Of(v, &params->BlockSize); break;
    case 3:
      // For attribute 3 the bit string's Length is stored as the count. The bits themselves are
      // not copied.
      ok = v->Tag == KEL_DLMS_TAG_BIT_STRING;
      if (ok) params->TransferredBlocksBitsCount = v->Length;
      break;
    case 4: ok = u32Of(v, &params->FirstNotTransferredBlock); break;
    case 5: ok = numberOf(v, KEL_DLMS_TAG_BOOLEAN, &params->Enabled); break;
    case 6: ok = numberOf(v, KEL_DLMS_TAG_ENUM, &params->Status); break;
    case 7:
      // Attribute 7 yields only the number of activate-info entries. Each entry is then read by
      // index from the same answer with Kel_Dlms_Client_GetImageTransferClass_ActivateInfo.
      ok = isArray(v);
      if (ok) params->ActivateInfoCount = v->Length;
      break;
    default: break;
  }
  // Any failure, including an attribute outside 2 to 7, resets the whole struct, so
  // KEL_E_NOT_READY never comes with a partly parsed field.
  if (!ok) {
    *params = Kel_Dlms_ImageTransferParams{};
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetImageTransferClass_ActivateInfo(Kel_Dlms_Client* ctx, uint32_t index,
                                                                    Kel_Dlms_ImageActivateInfo* info) {
  if (info == nullptr) return KEL_E_INVALID_ARG;
  *info = Kel_Dlms_ImageActivateInfo{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // image_to_activate_info_element: structure {size, identification, signature}
  if (!isArray(v)) return KEL_E_NOT_READY;
  // An index past the array is the caller's error (KEL_E_INVALID_ARG), not a bad answer.
  // ActivateInfoCount from the params getter gives the valid range; with 2 entries only 0 and 1
  // pass.
  if (index >= v->Length) return KEL_E_INVALID_ARG;
  const Kel_Dlms_ValueParams* e = element(v, index);
  const Kel_Dlms_ValueParams* id = element(e, 1);
  const Kel_Dlms_ValueParams* signature = element(e, 2);
  // Each entry must be a three-element structure: a size that fits in 32 bits, then octet strings
  // for the identification and the signature. Any mismatch clears info and gives KEL_E_NOT_READY.
  if (!isStructure(e, 3) || !u32Of(element(e, 0), &info->Size) || id->Tag != KEL_DLMS_TAG_OCTET_STRING ||
      signature->Tag != KEL_DLMS_TAG_OCTET_STRING) {
    *info = Kel_Dlms_ImageActivateInfo{};
    return KEL_E_NOT_READY;
  }
  // Identifier and Signature receive the answer's own data pointers with their lengths, not copies
  // of the bytes.
  info->Identifier = static_cast<const uint8_t*>(id->Data);
  info->IdentifierLength = id->Length;
  info->Signature = static_cast<const uint8_t*>(signature->Data);
  info->SignatureLength = signature->Length;
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetImageTransferClass_Action(Kel_Dlms_Client* ctx,
                                                              const Kel_Dlms_ImageTransferAction* action) {
  ClientState* s = created(ctx);
  // A null buffer is accepted only with a zero length, so an empty identifier or empty block
  // becomes an empty octet string.
  if (s == nullptr || action == nullptr || (action->ImageIdentifier == nullptr && action->ImageIdentifierLength != 0) ||
      (action->Block == nullptr && action->BlockLength != 0)) {
    return KEL_E_INVALID_ARG;
  }
  // Method parameters are built in the action placement, which is separate from s->set used by the
  // attribute setters.
  Placed& p = s->action;
  beginPlacement(p);
  // v[0] becomes the initiate structure {identifier, size} and v[1] the block structure {block
  // number, bytes]. v[2] and v[3] become the integers for verify and activate.
  CosemValue* v = newValues(p, 4);  // methods 1 to 4
  // Each structure is made only if the one before it was. A null v or initiate therefore carries
  // through to block, and the check below catches it.
  CosemValue* initiate = v != nullptr ? makeStructure(p, &v[0], stack::kTagStructure, 2) : nullptr;
  CosemValue* block = initiate != nullptr ? makeStructure(p, &v[1], stack::kTagStructure, 2) : nullptr;
  // The block's bytes are sent from the caller's buffer (up to the meter's block size), not copied.
  const bool ok = block != nullptr &&
                  makeBytes(p, &initiate[0], stack::kTagOctetString, action->ImageIdentifier,
                            action->ImageIdentifierLength, true) &&
                  makeUnsigned(p, &initiate[1], stack::kTagDoubleLongUnsigned, action->ImageSize) &&
                  makeUnsigned(p, &block[0], stack::kTagDoubleLongUnsigned, action->BlockNumber) &&
                  makeBytes(p, &block[1], stack::kTagOctetString, action->Block, action->BlockLength, false) &&
                  makeSigned(p, &v[2], stack::kTagInteger, action->Verify) &&
                  makeSigned(p, &v[3], stack::kTagInteger, action->Activate);
  // On any failed step clearPlaced drops what was built. The slots are assigned only after
  // success, so no slot ever points at a partly built value.
  if (!ok) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // Slot numbers are method numbers: slot 1 gets initiate, slot 2 the block, slot 3 verify and
  // slot 4 activate.
  for (uint8_t i = 0; i < 4; ++i) p.slot[1 + i] = &v[i];
  return KEL_OK;
}

// ---- IEC HDLC setup ----

KEL_API uint32_t Kel_Dlms_Client_GetHdlcSetupClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_HdlcSetup* setup) {
  if (setup == nullptr) return KEL_E_INVALID_ARG;
  *setup = Kel_Dlms_HdlcSetup{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  bool ok = false;
  // Every case except comm_speed narrows through narrowOf, so the accepted range follows the width
  // of that field in Kel_Dlms_HdlcSetup. Only comm_speed must carry the enum tag.
  switch (s->answerAttribute) {
    case 2: ok = numberOf(v, KEL_DLMS_TAG_ENUM, &setup->CommSpeed); break;
    case 3: ok = narrowOf(v, &setup->WindowTransmit); break;
    case 4: ok = narrowOf(v, &setup->WindowReceive); break;
    case 5: ok = narrowOf(v, &setup->MaxInfoTransmit); break;
    case 6: ok = narrowOf(v, &setup->MaxInfoReceive); break;
    case 7: ok = narrowOf(v, &setup->InterOctetTimeout); break;
    case 8: ok = narrowOf(v, &setup->InactivityTimeout); break;
    case 9: ok = narrowOf(v, &setup->DeviceAddress); break;
    default: break;
  }
  // Same reset-on-failure rule as in the image transfer getter. Attributes outside 2 to 9 also end
  // here.
  if (!ok) {
    *setup = Kel_Dlms_HdlcSetup{};
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_SetHdlcSetupClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_HdlcSetup* setup) {
  ClientState* s = created(ctx);
  if (s == nullptr || setup == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = s->set;
  beginPlacement(p);
  CosemValue* v = newValues(p, 8);  // attributes 2 to 9
  // All eight attributes are written together, whatever the widths of the C fields. The window
  // sizes go out as one-byte unsigned; the lengths, timeouts and device address go out as
  // long-unsigned.
  const bool ok = v != nullptr && makeUnsigned(p, &v[0], stack::kTagEnum, setup->CommSpeed) &&
                  makeUnsigned(p, &v[1], stack::kTagUnsigned, setup->WindowTransmit) &&
                  makeUnsigned(p, &v[2], stack::kTagUnsigned, setup->WindowReceive) &&
                  makeUnsigned(p, &v[3], stack::kTagLongUnsigned, setup->MaxInfoTransmit) &&
                  makeUnsigned(p, &v[4], stack::kTagLongUnsigned, setup->MaxInfoReceive) &&
                  makeUnsigned(p, &v[5], stack::kTagLongUnsigned, setup->InterOctetTimeout) &&
                  makeUnsigned(p, &v[6], stack::kTagLongUnsigned, setup->InactivityTimeout) &&
                  makeUnsigned(p, &v[7], stack::kTagLongUnsigned, setup->DeviceAddress);
  if (!ok) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // v[0] goes to slot 2 and v[7] to slot 9, so slot numbers match attribute numbers. The slots are
  // set only after every value was built.
  for (uint8_t i = 0; i < 8; ++i) p.slot[2 + i] = &v[i];
  return KEL_OK;
}

// ---- Disconnect control ----

KEL_API uint32_t Kel_Dlms_Client_GetDisconnectClass_Params(Kel_Dlms_Client* ctx, uint8_t* outputState,
                                                           uint8_t* controlState, uint8_t* controlMode) {
  if (outputState == nullptr || controlState == nullptr || controlMode == nullptr) return KEL_E_INVALID_ARG;
  *outputState = *controlState = *controlMode = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  // Exactly one output is filled, chosen by the answered attribute: attribute 2 as a boolean,
  // attributes 3 and 4 as enums. The other outputs keep the 0 written above.
  switch (s->answerAttribute) {
    case 2: return numberOf(v, KEL_DLMS_TAG_BOOLEAN, outputState) ? KEL_OK : KEL_E_NOT_READY;
    case 3: return numberOf(v, KEL_DLMS_TAG_ENUM, controlState) ? KEL_OK : KEL_E_NOT_READY;
    case 4: return numberOf(v, KEL_DLMS_TAG_ENUM, controlMode) ? KEL_OK : KEL_E_NOT_READY;
    default: return KEL_E_NOT_READY;
  }
}

// This getter and the control mode getter both decode whatever answer is held as an enum. Neither
// checks which attribute the answer belongs to.
KEL_API uint32_t Kel_Dlms_Client_GetDiscClass_ControlState(Kel_Dlms_Client* ctx, uint8_t* state) {
  return u8Answer(ctx, KEL_DLMS_TAG_ENUM, state);
}
KEL_API uint32_t Kel_Dlms_Client_GetDiscClass_ControlMode(Kel_Dlms_Client* ctx, uint8_t* mode) {
  return u8Answer(ctx, KEL_DLMS_TAG_ENUM, mode);
}
KEL_API uint32_t Kel_Dlms_Client_SetBreakerParamsControlState(Kel_Dlms_Client* ctx, uint8_t state) {
  // Control state goes to slot 3 and control mode, in the next setter, to slot 4, both as enums
  // placed alone.
  return placeUnsignedSet(ctx, 3, stack::kTagEnum, state);
}
KEL_API uint32_t Kel_Dlms_Client_SetBreakerParamsControlMode(Kel_Dlms_Client* ctx, uint8_t mode) {
  return placeUnsignedSet(ctx, 4, stack::kTagEnum, mode);
}

// ---- Limiter ----

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_MonitoredValue(Kel_Dlms_Client* ctx, Kel_Dlms_CosemObject* object) {
  if (object == nullptr) return KEL_E_INVALID_ARG;
  *object = Kel_Dlms_CosemObject{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // monitored_value: structure {class_id, logical_name, attribute_index}
  const uint8_t* name = nullptr;
  int8_t attribute = 0;
  // The elements must be, in order, a long-unsigned class id, a 6-byte logical name and a signed
  // integer attribute index. Any mismatch clears object, because the class id may already have
  // been written.
  if (!isStructure(v, 3) || !numberOf(element(v, 0), KEL_DLMS_TAG_LONG_UNSIGNED, &object->ClassId) ||
      !octets(element(v, 1), 6, &name) || !numberOf(element(v, 2), KEL_DLMS_TAG_INTEGER, &attribute)) {
    *object = Kel_Dlms_CosemObject{};
    return KEL_E_NOT_READY;
  }
  std::memcpy(object->LogicalName, name, 6);
  // The attribute index is signed on the wire but stored as uint8_t, so -1 would be stored as 255.
  object->Index = static_cast<uint8_t>(attribute);
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_ObisCodeObject(Kel_Dlms_Client* ctx, uint8_t* logicalName) {
  if (logicalName == nullptr) return KEL_E_INVALID_ARG;
  Kel_Dlms_CosemObject object{};
  // The getter's code is returned unchanged, and the 6 bytes are copied in every case. On failure
  // the getter has left the name zeroed, so logicalName receives six zero bytes.
  const uint32_t r = Kel_Dlms_Client_GetLimiterClass_MonitoredValue(ctx, &object);
  std::memcpy(logicalName, object.LogicalName, 6);
  return r;
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_Params(Kel_Dlms_Client* ctx, Kel_Dlms_LimiterParams* params) {
  if (params == nullptr) return KEL_E_INVALID_ARG;
  *params = Kel_Dlms_LimiterParams{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  // Attributes 3 to 5 copy the whole value descriptor, whatever its type, so any data it points to
  // is still the answer's. Attributes 6 and 7 must be 32-bit unsigned integers.
  switch (s->answerAttribute) {
    case 3: params->ThresholdActive = *v; return KEL_OK;
    case 4: params->ThresholdNormal = *v; return KEL_OK;
    case 5: params->ThresholdEmergency = *v; return KEL_OK;
    case 6: return u32Of(v, &params->MinOverThresholdDuration) ? KEL_OK : KEL_E_NOT_READY;
    case 7: return u32Of(v, &params->MinUnderThresholdDuration) ? KEL_OK : KEL_E_NOT_READY;
    default: return KEL_E_NOT_READY;
  }
}

KEL_API uint32_t Kel_Dlms_Client_SetLimiterClass_Params(Kel_Dlms_Client* ctx, const Kel_Dlms_LimiterParams* params) {
  ClientState* s = created(ctx);
  if (s == nullptr || params == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = s->set;
  beginPlacement(p);
  // v[0] to v[2] are the active, normal and emergency thresholds, in that order. v[3] and v[4] are
  // the minimum over- and under-threshold durations.
  CosemValue* v = newValues(p, 5);  // attributes 3 to 7
  if (v == nullptr) return KEL_E_TOO_BIG;
  const Kel_Dlms_ValueParams* thresholds[3] = {&params->ThresholdActive, &params->ThresholdNormal,
                                               &params->ThresholdEmergency};
  for (int i = 0; i < 3; ++i) {
    // Each threshold is encoded from the caller's descriptor by fromValueParams, whose error code
    // is returned as is. The duration encoders below can only lead to KEL_E_TOO_BIG.
    const uint32_t r = fromValueParams(p, thresholds[i], &v[i], 0);
    if (KEL_FAILED(r)) {
      clearPlaced(p);
      return r;
    }
  }
  if (!makeUnsigned(p, &v[3], stack::kTagDoubleLongUnsigned, params->MinOverThresholdDuration) ||
      !makeUnsigned(p, &v[4], stack::kTagDoubleLongUnsigned, params->MinUnderThresholdDuration)) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // v[i] lands in slot 3 + i, matching attributes 3 to 7.
  for (uint8_t i = 0; i < 5; ++i) p.slot[3 + i] = &v[i];
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_Params_Ex(Kel_Dlms_Client* ctx, Kel_Dlms_LimiterParamsEx* params) {
  if (params == nullptr) return KEL_E_INVALID_ARG;
  *params = Kel_Dlms_LimiterParamsEx{};
  const Kel_Dlms_ValueParams* v = nullptr;
  ClientState* s = nullptr;
  const uint32_t r = answerOf(ctx, &v, &s);
  if (KEL_FAILED(r)) return r;
  switch (s->answerAttribute) {
    // The extended struct has a single Threshold field, and it is shared by attributes 3, 4 and 5.
    // Attribute 11, the emergency actions, is added.
    case 3: case 4: case 5: params->Threshold = *v; return KEL_OK;
    case 6: return u32Of(v, &params->MinOverThresholdDuration) ? KEL_OK : KEL_E_NOT_READY;
    case 7: return u32Of(v, &params->MinUnderThresholdDuration) ? KEL_OK : KEL_E_NOT_READY;
    case 11:
      // actionsOf may have written the first script before failing, so Actions is cleared before
      // KEL_E_NOT_READY is returned.
      if (actionsOf(v, &params->Actions)) return KEL_OK;
      params->Actions = Kel_Dlms_LimiterActions{};
      return KEL_E_NOT_READY;
    default: return KEL_E_NOT_READY;
  }
}

KEL_API uint32_t Kel_Dlms_Client_SetLimiterClass_Params_Ex(Kel_Dlms_Client* ctx,
                                                           const Kel_Dlms_LimiterParamsEx* params) {
  ClientState* s = created(ctx);
  if (s == nullptr || params == nullptr) return KEL_E_INVALID_ARG;
  Placed& p = s->set;
  beginPlacement(p);
  CosemValue* v = newValues(p, 6);  // attributes 3, 4, 5, 6, 7 and 11
  if (v == nullptr) return KEL_E_TOO_BIG;
  // The single Threshold is encoded three times, so attributes 3, 4 and 5 all receive the same
  // value.
  for (int i = 0; i < 3; ++i) {
    const uint32_t r = fromValueParams(p, &params->Threshold, &v[i], 0);
    if (KEL_FAILED(r)) {
      clearPlaced(p);
      return r;
    }
  }
  // The actions structure is created before the durations are encoded. Its null result is checked
  // only inside the condition below, after both durations. v[5] is attribute 11.
  CosemValue* actions = makeStructure(p, &v[5], stack::kTagStructure, 2);
  const Kel_Dlms_LimiterActions& a = params->Actions;
  if (!makeUnsigned(p, &v[3], stack::kTagDoubleLongUnsigned, params->MinOverThresholdDuration) ||
      !makeUnsigned(p, &v[4], stack::kTagDoubleLongUnsigned, params->MinUnderThresholdDuration) || actions == nullptr ||
      !makeScript(p, &actions[0], a.OverThresholdScript, a.OverThresholdSelector) ||
      !makeScript(p, &actions[1], a.UnderThresholdScript, a.UnderThresholdSelector)) {
    clearPlaced(p);
    return KEL_E_TOO_BIG;
  }
  // v[0] to v[4] fill slots 3 to 7 and v[5] fills slot 11. Slots 8 to 10 are not assigned.
  for (uint8_t i = 0; i < 5; ++i) p.slot[3 + i] = &v[i];
  p.slot[11] = &v[5];
  return KEL_OK;
}

// The active, normal and emergency getters run the same code. Which threshold comes back depends
// only on the request that produced the held answer.
KEL_API uint32_t Kel_Dlms_Client_GetActiveThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold) {
  return thresholdOf(ctx, threshold);
}
KEL_API uint32_t Kel_Dlms_Client_GetNormalThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold) {
  return thresholdOf(ctx, threshold);
}
KEL_API uint32_t Kel_Dlms_Client_GetEmergencyThreshold(Kel_Dlms_Client* ctx, uint32_t* threshold) {
  return thresholdOf(ctx, threshold);
}

// Both duration getters read the held answer the same way, as a double-long-unsigned, and report
// any other type as KEL_E_NOT_READY.
KEL_API uint32_t Kel_Dlms_Client_GetLimiterMaxDurRise(Kel_Dlms_Client* ctx, uint32_t* seconds) {
  return u32Answer(ctx, seconds);
}
KEL_API uint32_t Kel_Dlms_Client_GetLimiterMaxDurFall(Kel_Dlms_Client* ctx, uint32_t* seconds) {
  return u32Answer(ctx, seconds);
}
KEL_API uint32_t Kel_Dlms_Client_SetLimiterActivePowerMaxDurRise(Kel_Dlms_Client* ctx, uint32_t seconds) {
  // The minimum over-threshold duration is slot 6 and the minimum under-threshold duration, in the
  // next setter, is slot 7. Both are double-long-unsigned.
  return placeUnsignedSet(ctx, 6, stack::kTagDoubleLongUnsigned, seconds);
}
KEL_API uint32_t Kel_Dlms_Client_SetLimiterActivePowerMaxDurFall(Kel_Dlms_Client* ctx, uint32_t seconds) {
  return placeUnsignedSet(ctx, 7, stack::kTagDoubleLongUnsigned, seconds);
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyProfile(Kel_Dlms_Client* ctx, uint16_t* id,
                                                                  Kel_DateTime* activationTime, uint32_t* duration) {
  if (id == nullptr || activationTime == nullptr || duration == nullptr) return KEL_E_INVALID_ARG;
  *id = 0, *duration = 0;
  *activationTime = Kel_DateTime{};
  // All three outputs are cleared first, and again on any parse failure, so they come back either
  // all valid or all zero.
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // emergency_profile: structure {emergency_profile_id, emergency_activation_time, emergency_duration}
  if (!isStructure(v, 3) || !numberOf(element(v, 0), KEL_DLMS_TAG_LONG_UNSIGNED, id) ||
      !numberOf(element(v, 2), KEL_DLMS_TAG_DOUBLE_LONG_UNSIGNED, duration) ||
      KEL_FAILED(optionalDateTime(element(v, 1), activationTime))) {
    *id = 0, *duration = 0;
    *activationTime = Kel_DateTime{};
    // The id and the duration are checked before the activation time. Any optionalDateTime failure
    // becomes KEL_E_NOT_READY instead of its own code.
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyProfileList(Kel_Dlms_Client* ctx, uint16_t* ids,
                                                                      uint32_t capacity, uint32_t* count) {
  // A capacity of 0 is refused up front, so at least one id can always be stored.
  if (ids == nullptr || count == nullptr || capacity == 0) return KEL_E_INVALID_ARG;
  *count = 0;
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  if (!isArray(v)) return KEL_E_NOT_READY;
  // Every element is validated, even those past capacity, but only the first capacity ids are
  // stored. With 5 ids and capacity 3, ids[0..2] are written, *count is 3, and the call still
  // returns KEL_OK.
  for (uint32_t i = 0; i < v->Length; ++i) {
    uint16_t id = 0;
    if (!numberOf(element(v, i), KEL_DLMS_TAG_LONG_UNSIGNED, &id)) {
      *count = 0;
      // An invalid element at any position resets *count to 0. Ids already written stay in the
      // caller's buffer.
      return KEL_E_NOT_READY;
    }
    if (i < capacity) {
      ids[i] = id;
      *count = i + 1;
    }
  }
  return KEL_OK;
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_ActiveEmergencyProfile(Kel_Dlms_Client* ctx, uint8_t* active) {
  // The active emergency profile flag is read as a boolean into one byte.
  return u8Answer(ctx, KEL_DLMS_TAG_BOOLEAN, active);
}

KEL_API uint32_t Kel_Dlms_Client_GetLimiterClass_EmergencyActions(Kel_Dlms_Client* ctx,
                                                                  Kel_Dlms_LimiterActions* actions) {
  if (actions == nullptr) return KEL_E_INVALID_ARG;
  *actions = Kel_Dlms_LimiterActions{};
  const Kel_Dlms_ValueParams* v = nullptr;
  const uint32_t r = answerOf(ctx, &v);
  if (KEL_FAILED(r)) return r;
  // Uses the same two-script parser as attribute 11 in the extended limiter getter.
  if (!actionsOf(v, actions)) {
    *actions = Kel_Dlms_LimiterActions{};
    return KEL_E_NOT_READY;
  }
  return KEL_OK;
}

}  // extern "C"
