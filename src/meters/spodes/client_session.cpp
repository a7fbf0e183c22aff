// SPODES client: session-level writes (secrets, the protocol switch, fixing the instant values,
// transparent mode), the per-port IEC HDLC set-up objects (class 23, 0.p.22.0.0.255) and the table of
// specific values by code.
#include <tomcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meters/spodes/internal.h"

namespace kel::spodes {
namespace {

// Highest port number accepted. Ports 0 to 4 give five set-up objects, which is why each per-port
// table below has five entries.
constexpr uint8_t kMaxPort = 4;

// One entry of the specific-value table: the object and the data type a write uses.
struct Specific {
  // The COSEM object, built by cosem or hdlcSetupObject, that a read or write of this code
  // addresses.
  Kel_Dlms_CosemObject object;
  // DLMS data tag the value is encoded with before a write; reads decode whatever tag the meter
  // answers with.
  uint32_t tag;
};

// Maps a specific-value code to its object and write tag, returning false for any unmapped code.
// Codes 1 and 3 are fixed data objects, and codes 2 to 32 address one attribute of one port's HDLC
// set-up object. The loop tries each port in turn until one of its six codes matches. For example,
// code 20 matches 18 + 2, giving attribute 6 of port 2, and code 9 matches kInactivity[3], giving
// attribute 8 of port 3.
bool specificOf(uint32_t code, Specific& out) {
  if (code == 1) {
    out = {cosem(1, {0, 0, 96, 14, 0, 255}, 2), KEL_DLMS_TAG_UNSIGNED};
    return true;
  }
  if (code == 3) {
    out = {cosem(1, {0, 0, 96, 1, 5, 255}, 2), KEL_DLMS_TAG_UNSIGNED};
    return true;
  }
  // These two tables must stay equal to the ones in portCode, or reads and writes through portCode
  // would address a different attribute than the code names.
  static const uint8_t kInactivity[] = {2, 5, 7, 9, 11};
  static const uint8_t kOctet[] = {4, 6, 8, 10, 12};
  // The bound is inclusive, so p runs 0..4 and indexes both five-entry tables.
  for (uint8_t p = 0; p <= kMaxPort; ++p) {
    if (code == kInactivity[p]) out = {hdlcSetupObject(p, 8), KEL_DLMS_TAG_LONG_UNSIGNED};
    else if (code == kOctet[p]) out = {hdlcSetupObject(p, 7), KEL_DLMS_TAG_LONG_UNSIGNED};
    else if (code == 13u + p) out = {hdlcSetupObject(p, 5), KEL_DLMS_TAG_LONG_UNSIGNED};
    else if (code == 18u + p) out = {hdlcSetupObject(p, 6), KEL_DLMS_TAG_LONG_UNSIGNED};
    else if (code == 23u + p) out = {hdlcSetupObject(p, 3), KEL_DLMS_TAG_UNSIGNED};
    else if (code == 28u + p) out = {hdlcSetupObject(p, 4), KEL_DLMS_TAG_UNSIGNED};
    else continue;
    // Reached only when one of the branches above assigned out; a port whose codes do not match
    // skips it through continue.
    return true;
  }
  return false;
}

// The specific-value code of a port's set-up attribute (kind: 0 inactivity, 1 inter-octet, 2 length
// transmit, 3 length receive, 4 window transmit, 5 window receive).
uint32_t portCode(uint8_t kind, uint8_t port) {
  // Inverse of specificOf for the per-port codes. port must be at most kMaxPort, which every
  // caller checks before calling, since it indexes the five-entry tables directly. Any kind above
  // 4 falls into the window-receive code. For example, kind 1 with port 2 gives kOctet[2], code 8.
  static const uint8_t kInactivity[] = {2, 5, 7, 9, 11};
  static const uint8_t kOctet[] = {4, 6, 8, 10, 12};
  switch (kind) {
    case 0: return kInactivity[port];
    case 1: return kOctet[port];
    case 2: return 13u + port;
    case 3: return 18u + port;
    case 4: return 23u + port;
    default: return 28u + port;
  }
}

// Reads one per-port set-up value through the specific-value table. A port above kMaxPort is not
// an error: the call returns KEL_OK with *value 0 and *available 0, and there is no exchange with
// the meter.
uint32_t readPortValue(Kel_Spodes_Client* ctx, uint8_t kind, uint8_t port, double* value, uint32_t* available) {
  if (ctx == nullptr || value == nullptr || available == nullptr) return KEL_E_INVALID_ARG;
  *value = 0;
  *available = 0;
  if (port > kMaxPort) return KEL_OK;
  return operate(ctx, [&] { return readSpecific(ctx, portCode(kind, port), available, value); });
}

// Write counterpart of readPortValue. An out-of-range port likewise returns KEL_OK with *done left
// at 0.
uint32_t writePortValue(Kel_Spodes_Client* ctx, uint8_t kind, uint8_t port, double value, uint32_t* done) {
  if (ctx == nullptr || done == nullptr) return KEL_E_INVALID_ARG;
  *done = 0;
  if (port > kMaxPort) return KEL_OK;
  return operate(ctx, [&] { return writeSpecific(ctx, portCode(kind, port), done, value); });
}

// A write whose refusal is reported through *done (0) rather than as a failure.
uint32_t writeReporting(Kel_Spodes_Client* ctx, const Kel_Dlms_CosemObject& object, const Kel_Dlms_ValueParams& value,
                        uint32_t* done) {
  const uint32_t r = writeValue(ctx, object, value);
  // A refused write maps to KEL_OK with *done untouched, so callers must zero *done beforehand to
  // tell "meter said no" from a transport or encoding failure, which is returned as it is.
  if (r == KEL_E_REFUSED) return KEL_OK;
  if (!KEL_FAILED(r)) *done = 1;
  return r;
}

// Reads one attribute of a port's set-up object and decodes the whole answer into setup. Only a
// successful read with result 0 and a successful decode set *available to 1. A nonzero result
// returns the read's own code, which may be KEL_OK, and leaves *available as the caller set it.
uint32_t readSetupAttribute(Kel_Spodes_Client* ctx, uint8_t port, uint8_t attribute, Kel_Dlms_HdlcSetup& setup,
                            uint32_t* available) {
  // Starts nonzero so that only an explicit 0 stored by the read counts as the attribute being
  // available.
  uint8_t result = 0xFF;
  uint32_t r = read(ctx, hdlcSetupObject(port, attribute), &result);
  if (KEL_FAILED(r) || result != 0) return r;
  r = Kel_Dlms_Client_GetHdlcSetupClass_Params(&ctx->Dlms, &setup);
  if (!KEL_FAILED(r) && available != nullptr) *available = 1;
  return r;
}

}  // namespace

// Reads a specific value by code; unknown codes give KEL_E_NOT_OFFERED. Once the read succeeded,
// an answer that cannot be decoded or turned into a number still returns KEL_OK, with *available
// left as the caller set it. This keeps "no value" apart from a failed exchange.
uint32_t readSpecific(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* available, double* value) {
  Specific s{};
  if (!specificOf(code, s)) return KEL_E_NOT_OFFERED;
  uint8_t result = 0xFF;
  const uint32_t r = read(ctx, s.object, &result);
  if (KEL_FAILED(r) || result != 0) return r;
  Kel_Dlms_ValueParams v{};
  if (KEL_FAILED(Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v))) return KEL_OK;
  // Text of 1 to 31 bytes fits the zeroed 32-byte buffer with a terminator to spare. Empty or
  // longer strings go on to Kel_Dlms_Utils_GetValue below.
  if (v.Tag == KEL_DLMS_TAG_VISIBLE_STRING && v.Length > 0 && v.Length < 32) {
    // A number written as text (0.0.96.1.5.255 on some meters).
    char text[32] = {};
    std::memcpy(text, v.Data, v.Length);
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // The whole text must parse: "12.5" gives 12.5, while "12a" or "abc" leave *available at 0 and
    // still return KEL_OK.
    if (end != text && *end == '\0') {
      *value = parsed;
      *available = 1;
    }
    return KEL_OK;
  }
  if (!KEL_FAILED(Kel_Dlms_Utils_GetValue(&v, value))) *available = 1;
  return KEL_OK;
}

// Encodes value with the table's tag for the code and then writes it. An encoding failure is
// returned before anything is sent, and a refusal comes back as KEL_OK with *done 0.
uint32_t writeSpecific(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* done, double value) {
  Specific s{};
  if (!specificOf(code, s)) return KEL_E_NOT_OFFERED;
  Kel_Dlms_ValueParams v{};
  const uint32_t r = Kel_Dlms_Utils_SetValue(s.tag, &v, value);
  if (KEL_FAILED(r)) return r;
  return writeReporting(ctx, s.object, v, done);
}

}  // namespace kel::spodes

using namespace kel::spodes;

extern "C" {

// Changes the secret of association level 2 or 3; any other level gives KEL_E_INVALID_ARG. A null
// or empty secret is rejected before any exchange.
KEL_API uint32_t Kel_Spodes_Client_ChangePassword(Kel_Spodes_Client* ctx, uint8_t level, const uint8_t* secret,
                                                  uint8_t length) {
  if (ctx == nullptr || secret == nullptr || length == 0) return KEL_E_INVALID_ARG;
  if (level == 2) {
    return operate(ctx, [&] {
      // Level 2 places the new secret in attribute 7 of association 0.0.40.0.2.255 and writes it.
      // A refusal is an error here, unlike in the writeReporting calls.
      const Kel_Dlms_CosemObject reader = cosem(15, {0, 0, 40, 0, 2, 255}, 7);
      uint32_t r = Kel_Dlms_Client_SetPassword(&ctx->Dlms, &reader, secret, length, 1);
      if (KEL_FAILED(r)) return r;
      return writeStrict(ctx, reader);
    });
  }
  if (level != 3) return KEL_E_INVALID_ARG;
  // change_HLS_secret carries the new 16-byte secret enciphered under the current one (AES-128, one ECB
  // block): both must be exactly 16 bytes.
  if (length != 16) return KEL_E_INVALID_ARG;
  // When the context was created with an explicit password length other than 16, the change is
  // rejected before operate runs, because the current secret could not serve as the AES-128 key.
  if (ctx->Created == 1 && ctx->Params.PasswordLength != 0 && ctx->Params.PasswordLength != 16) {
    return KEL_E_INVALID_ARG;
  }
  return operate(ctx, [&] {
    // A PasswordLength of 0 means the stored password is taken as text, with its length counted up
    // to the first zero byte within KEL_SPODES_PASSWORD_SIZE. Either way it must come to exactly
    // 16.
    const uint8_t currentLength = ctx->Params.PasswordLength != 0
                                      ? ctx->Params.PasswordLength
                                      : static_cast<uint8_t>(strnlen(reinterpret_cast<const char*>(ctx->Params.Password),
                                                                     KEL_SPODES_PASSWORD_SIZE));
    if (currentLength != 16) return KEL_E_INVALID_ARG;
    symmetric_key key;
    uint8_t enciphered[16];
    // The current 16-byte password is the key. The new secret is one 16-byte block, so a single
    // ECB call enciphers all of it.
    if (aes_setup(ctx->Params.Password, 16, 0, &key) != CRYPT_OK) return KEL_E_INVALID_ARG;
    const int c = aes_ecb_encrypt(secret, enciphered, &key);
    aes_done(&key);
    // The key schedule is overwritten with zeros here, and the enciphered block after it has been
    // placed, so no copy of key material stays on the stack.
    zeromem(&key, sizeof key);
    if (c != CRYPT_OK) return KEL_E_INVALID_ARG;
    uint32_t r = Kel_Dlms_Client_SetAssocClass_Action_NewPassword(&ctx->Dlms, enciphered, sizeof enciphered);
    zeromem(enciphered, sizeof enciphered);
    if (KEL_FAILED(r)) return r;
    uint8_t result = 0xFF;
    const Kel_Dlms_CosemObject association = cosem(15, {0, 0, 40, 0, 3, 255}, 2);
    // Method 2 of association 0.0.40.0.3.255 carries the placed block; a nonzero action result
    // maps to KEL_E_REFUSED.
    r = Kel_Dlms_Client_ExecuteAction(&ctx->Dlms, &association, 2, &result);
    // Cleared whatever the outcome of the action, before the failure check below can return.
    Kel_Dlms_Client_SetActionParameter(&ctx->Dlms, nullptr);  // the enciphered secret does not stay placed
    if (KEL_FAILED(r)) return r;
    return result == 0 ? KEL_OK : KEL_E_REFUSED;
  });
}

// Switches the protocol on a port by writing an enum to 0.port.129.0.0.255, with the port number
// in the second field. enable 1 writes 1 and every other value writes 0. It runs with
// Completion::kSkip like the direct set-up writes below, and a refusal leaves *done at 0 with
// KEL_OK.
KEL_API uint32_t Kel_Spodes_Client_ChangeProtocol(Kel_Spodes_Client* ctx, uint8_t port, uint32_t enable,
                                                  uint32_t* done) {
  if (ctx == nullptr || done == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *done = 0;
  return operate(
      ctx,
      [&] {
        Kel_Dlms_ValueParams v{};
        Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_ENUM, &v, enable == 1 ? 1 : 0);
        return writeReporting(ctx, cosem(1, {0, port, 129, 0, 0, 255}, 2), v, done);
      },
      Completion::kSkip);
}

// Invokes the action on instantProfileObject(2) with integer 0 as its parameter; a refusal is an
// error.
KEL_API uint32_t Kel_Spodes_Client_FixParams(Kel_Spodes_Client* ctx) {
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams zero{};
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_INTEGER, &zero, 0);
    return actStrict(ctx, instantProfileObject(2), &zero);
  });
}

// Writes the four-field structure of 0.0.129.2.1.255: three unsigned values a, b and c, then a
// long-unsigned d, in that order.
KEL_API uint32_t Kel_Spodes_Client_SetTransparentMode(Kel_Spodes_Client* ctx, uint32_t ignored, uint8_t a, uint8_t b,
                                                      uint8_t c, uint16_t d) {
  return operate(ctx, [&] {
    Kel_Dlms_ValueParams elements[4] = {};
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_UNSIGNED, &elements[0], a);
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_UNSIGNED, &elements[1], b);
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_UNSIGNED, &elements[2], c);
    Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_LONG_UNSIGNED, &elements[3], d);
    Kel_Dlms_ValueParams structure{};
    structure.Tag = KEL_DLMS_TAG_STRUCTURE;
    // Data points at the local array, so the structure is valid only inside this lambda, which is
    // where writeValue uses it.
    structure.Data = elements;
    structure.Length = 4;
    return writeValue(ctx, cosem(1, {0, 0, 129, 2, 1, 255}, 2), structure);
  });
}

// Reads the same structure back. An answer that does not decode as a structure of four numbers
// gives KEL_E_NOT_READY, and the outputs are set only once all four decode.
KEL_API uint32_t Kel_Spodes_Client_GetTransparentMode(Kel_Spodes_Client* ctx, uint8_t* a, uint8_t* b, uint8_t* c,
                                                      uint16_t* d) {
  if (ctx == nullptr || a == nullptr || b == nullptr || c == nullptr || d == nullptr) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    uint32_t r = readStrict(ctx, cosem(1, {0, 0, 129, 2, 1, 255}, 2));
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ValueParams elements[4] = {};
    r = Kel_Dlms_Client_GetStructure_ValueParams(&ctx->Dlms, elements);
    if (KEL_FAILED(r)) return KEL_E_NOT_READY;
    double x[4] = {};
    for (int i = 0; i < 4; ++i) {
      if (KEL_FAILED(Kel_Dlms_Utils_GetValue(&elements[i], &x[i]))) return KEL_E_NOT_READY;
    }
    *a = static_cast<uint8_t>(x[0]);
    *b = static_cast<uint8_t>(x[1]);
    *c = static_cast<uint8_t>(x[2]);
    *d = static_cast<uint16_t>(x[3]);
    return KEL_OK;
  });
}

// Reads attribute 2, the communication speed, of the port's set-up object; *speed is set only when
// the attribute was available.
KEL_API uint32_t Kel_Spodes_Client_ReadCommSpeed(Kel_Spodes_Client* ctx, uint8_t* speed, uint8_t port,
                                                 uint32_t* available) {
  if (ctx == nullptr || speed == nullptr || available == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *available = 0;
  return operate(ctx, [&] {
    Kel_Dlms_HdlcSetup setup{};
    const uint32_t r = readSetupAttribute(ctx, port, 2, setup, available);
    if (*available != 0) *speed = setup.CommSpeed;
    return r;
  });
}

// Same pattern as ReadCommSpeed, but for attribute 9, the device address.
KEL_API uint32_t Kel_Spodes_Client_ReadDeviceAddress(Kel_Spodes_Client* ctx, uint16_t* address, uint8_t port,
                                                     uint32_t* available) {
  if (ctx == nullptr || address == nullptr || available == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *available = 0;
  return operate(ctx, [&] {
    Kel_Dlms_HdlcSetup setup{};
    const uint32_t r = readSetupAttribute(ctx, port, 9, setup, available);
    if (*available != 0) *address = setup.DeviceAddress;
    return r;
  });
}

// The direct set-up writes run no completion step: after a new speed or address the meter may no longer
// answer on this link. They still take the context's lock.
KEL_API uint32_t Kel_Spodes_Client_WriteCommSpeed(Kel_Spodes_Client* ctx, uint8_t speed, uint8_t port, uint32_t* done) {
  if (ctx == nullptr || done == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *done = 0;
  return operate(
      ctx,
      [&] {
        Kel_Dlms_ValueParams v{};
        // The speed goes out as an enum holding exactly the value passed, with no range check
        // here.
        Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_ENUM, &v, speed);
        return writeReporting(ctx, hdlcSetupObject(port, 2), v, done);
      },
      Completion::kSkip);
}

KEL_API uint32_t Kel_Spodes_Client_WriteDeviceAddress(Kel_Spodes_Client* ctx, uint16_t address, uint8_t port,
                                                      uint32_t* done) {
  if (ctx == nullptr || done == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *done = 0;
  return operate(
      ctx,
      [&] {
        Kel_Dlms_ValueParams v{};
        // The address goes out as a long-unsigned into attribute 9.
        Kel_Dlms_Utils_SetValue(KEL_DLMS_TAG_LONG_UNSIGNED, &v, address);
        return writeReporting(ctx, hdlcSetupObject(port, 9), v, done);
      },
      Completion::kSkip);
}

// Reads attributes 2 to 9 one by one and assembles them. Any failure returns at once and leaves
// *params all zero, because whole is copied out only after the last attribute.
KEL_API uint32_t Kel_Spodes_Client_ReadHdlcParams(Kel_Spodes_Client* ctx, Kel_Dlms_HdlcSetup* params, uint8_t port) {
  if (ctx == nullptr || params == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *params = Kel_Dlms_HdlcSetup{};
  return operate(ctx, [&] {
    Kel_Dlms_HdlcSetup whole{};
    for (uint8_t attribute = 2; attribute <= 9; ++attribute) {
      Kel_Dlms_HdlcSetup one{};
      uint32_t r = readStrict(ctx, hdlcSetupObject(port, attribute));
      if (KEL_FAILED(r)) return r;
      // Each answer is decoded into a fresh set-up, and only the field belonging to this attribute
      // is kept: 2 speed, 3 and 4 windows, 5 and 6 maximum info lengths, 7 inter-octet timeout, 8
      // inactivity timeout, 9 address.
      r = Kel_Dlms_Client_GetHdlcSetupClass_Params(&ctx->Dlms, &one);
      if (KEL_FAILED(r)) return r;
      switch (attribute) {
        case 2: whole.CommSpeed = one.CommSpeed; break;
        case 3: whole.WindowTransmit = one.WindowTransmit; break;
        case 4: whole.WindowReceive = one.WindowReceive; break;
        case 5: whole.MaxInfoTransmit = one.MaxInfoTransmit; break;
        case 6: whole.MaxInfoReceive = one.MaxInfoReceive; break;
        case 7: whole.InterOctetTimeout = one.InterOctetTimeout; break;
        case 8: whole.InactivityTimeout = one.InactivityTimeout; break;
        default: whole.DeviceAddress = one.DeviceAddress; break;
      }
    }
    *params = whole;
    return KEL_OK;
  });
}

// Writes attributes 2 to 9 in order from one set-up. A refusal stops the loop with KEL_OK and
// *done 0, so attributes before the refused one may already have changed on the meter. *done
// becomes 1 only after all eight writes.
KEL_API uint32_t Kel_Spodes_Client_WriteHdlcParams(Kel_Spodes_Client* ctx, const Kel_Dlms_HdlcSetup* params,
                                                   uint8_t port, uint32_t* done) {
  if (ctx == nullptr || params == nullptr || done == nullptr || port > kMaxPort) return KEL_E_INVALID_ARG;
  *done = 0;
  return operate(
      ctx,
      [&] {
        for (uint8_t attribute = 2; attribute <= 9; ++attribute) {
          // The setter places one datum per attribute; placing again before each write keeps it there
          // whatever the previous write did with the placement.
          uint32_t r = Kel_Dlms_Client_SetHdlcSetupClass_Params(&ctx->Dlms, params);
          if (KEL_FAILED(r)) return r;
          r = writeStrict(ctx, hdlcSetupObject(port, attribute));
          if (r == KEL_E_REFUSED) return KEL_OK;
          if (KEL_FAILED(r)) return r;
        }
        *done = 1;
        return KEL_OK;
      },
      Completion::kSkip);
}

// Reads attribute 1 of the port's set-up object, its logical name, and formats it as six dotted
// decimals. For example, {0, 0, 22, 0, 0, 255} gives "0.0.22.0.0.255", which needs a capacity of
// at least 15.
KEL_API uint32_t Kel_Spodes_Client_ReadObjectLogicalName(Kel_Spodes_Client* ctx, char* buffer, uint8_t port,
                                                         uint32_t capacity) {
  if (ctx == nullptr || buffer == nullptr || capacity == 0 || port > kMaxPort) return KEL_E_INVALID_ARG;
  return operate(ctx, [&] {
    // Cleared inside the lambda, so the buffer is empty on any failure that returns before
    // snprintf.
    std::memset(buffer, 0, capacity);
    uint32_t r = readStrict(ctx, hdlcSetupObject(port, 1));
    if (KEL_FAILED(r)) return r;
    Kel_Dlms_ValueParams v{};
    r = Kel_Dlms_Client_GetDataClass_ValueParams(&ctx->Dlms, &v);
    if (KEL_FAILED(r)) return r;
    uint8_t ln[6] = {};
    r = Kel_Dlms_Client_GetValue_ObisCode(&v, ln);
    if (KEL_FAILED(r)) return r;
    const int n = std::snprintf(buffer, capacity, "%d.%d.%d.%d.%d.%d", ln[0], ln[1], ln[2], ln[3], ln[4], ln[5]);
    // At most 23 characters plus the terminator are written. A smaller capacity gives
    // KEL_E_TOO_BIG, with the text cut short but still terminated by snprintf.
    return n < 0 || static_cast<uint32_t>(n) >= capacity ? KEL_E_TOO_BIG : KEL_OK;
  });
}

// The twelve wrappers from here pass a fixed kind to readPortValue or writePortValue: 0 inactivity
// (attribute 8), 1 inter-octet (7), 2 and 3 maximum info lengths (5, 6), 4 and 5 windows (3, 4).
KEL_API uint32_t Kel_Spodes_Client_ReadInactiveTimeout(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                       uint32_t* available) {
  return readPortValue(ctx, 0, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteInactiveTimeout(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                        uint32_t* done) {
  return writePortValue(ctx, 0, port, value, done);
}
KEL_API uint32_t Kel_Spodes_Client_ReadOctetTimeout(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                    uint32_t* available) {
  return readPortValue(ctx, 1, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteOctetTimeout(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                     uint32_t* done) {
  return writePortValue(ctx, 1, port, value, done);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLengthDataTransmit(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                          uint32_t* available) {
  return readPortValue(ctx, 2, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteMaxLengthDataTransmit(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                              uint32_t* done) {
  return writePortValue(ctx, 2, port, value, done);
}
KEL_API uint32_t Kel_Spodes_Client_ReadLengthDataReceive(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                         uint32_t* available) {
  return readPortValue(ctx, 3, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteMaxLengthDataReceive(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                             uint32_t* done) {
  return writePortValue(ctx, 3, port, value, done);
}
KEL_API uint32_t Kel_Spodes_Client_ReadSizeTransmitFrame(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                         uint32_t* available) {
  return readPortValue(ctx, 4, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteSizeTransmitFrame(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                          uint32_t* done) {
  return writePortValue(ctx, 4, port, value, done);
}
KEL_API uint32_t Kel_Spodes_Client_ReadSizeReceiveFrame(Kel_Spodes_Client* ctx, uint8_t port, double* value,
                                                        uint32_t* available) {
  return readPortValue(ctx, 5, port, value, available);
}
KEL_API uint32_t Kel_Spodes_Client_WriteSizeReceiveFrame(Kel_Spodes_Client* ctx, uint8_t port, double value,
                                                         uint32_t* done) {
  return writePortValue(ctx, 5, port, value, done);
}

// Checks the code before operate, so an unknown code returns KEL_E_NOT_OFFERED with no exchange;
// readSpecific checks it again inside.
KEL_API uint32_t Kel_Spodes_Client_ReadSpecificValue(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* available,
                                                     double* value) {
  if (ctx == nullptr || available == nullptr || value == nullptr) return KEL_E_INVALID_ARG;
  *available = 0;
  *value = 0;
  Specific s{};
  if (!specificOf(code, s)) return KEL_E_NOT_OFFERED;
  return operate(ctx, [&] { return readSpecific(ctx, code, available, value); });
}

// Same order as the read: the output is cleared, the code is checked, and only then does the write
// run inside operate.
KEL_API uint32_t Kel_Spodes_Client_WriteSpecificValue(Kel_Spodes_Client* ctx, uint32_t code, uint32_t* done,
                                                      double value) {
  if (ctx == nullptr || done == nullptr) return KEL_E_INVALID_ARG;
  *done = 0;
  Specific s{};
  if (!specificOf(code, s)) return KEL_E_NOT_OFFERED;
  return operate(ctx, [&] { return writeSpecific(ctx, code, done, value); });
}

KEL_API uint32_t Kel_Spodes_Client_ReadSpodesCurrentPort(Kel_Spodes_Client* ctx, uint8_t* port) {
  if (ctx == nullptr || port == nullptr) return KEL_E_INVALID_ARG;
  return KEL_E_NOT_IMPLEMENTED;
}

}  // extern "C"
