// Application side of the simulated DLMS server: association (AARQ/AARE, RLRQ/RLRE, HLS pass 3
// and 4), ciphering of xDLMS APDUs (security suite 0), and the GET, SET and ACTION services.
//
// AARE: 61 len | A1 application context | A2 result | A3 result source diagnostic |
//       [A4 responding AP title] [88 07 80] [89 mechanism name] [AA responding authentication
//       value] | BE user information (InitiateResponse, glo-initiateResponse or
//       confirmed-service-error).
// Ciphered APDU: tag | length | security control | invocation counter (4) | text | [tag (12)].
#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

#include "dlms/security.h"
#include "dlms/server_sim.h"

namespace kel::sim::dlms {

namespace {

// Compared with bytes 2 to 7 of the A1 body, after its 06 07 header; the byte after them is taken
// as the context number, and the AARE repeats this prefix followed by the chosen number.
constexpr uint8_t kContextPrefix[] = {0x60, 0x85, 0x74, 0x05, 0x08, 0x01};
// Same scheme for the mechanism name: an 8B field of exactly 7 bytes must start with these 6
// bytes, and its last byte is the mechanism number; the AARE's 89 field repeats them.
constexpr uint8_t kMechanismPrefix[] = {0x60, 0x85, 0x74, 0x05, 0x08, 0x02};
// Logical name of the current association object; while an HLS association is pending, the only
// action let through is method 1 of class 15 on this name.
constexpr Obis kCurrentAssociation = {0, 0, 40, 0, 0, 255};

// Associate service diagnostics (acse-service-user).
enum Diagnostic : uint8_t {
  // Written in A3 when the AARQ is accepted without HLS; refuse replaces it only on the first
  // refusal.
  kDiagNull = 0,
  kDiagNoReason = 1,
  kDiagContextNotSupported = 2,
  kDiagMechanismNotRecognised = 11,
  kDiagMechanismRequired = 12,
  kDiagAuthenticationFailure = 13,
  // Sent in A3 of an accepted HLS AARQ even though the result is 0, telling the client that pass 3
  // must follow.
  kDiagAuthenticationRequired = 14,
};

// Reads a BER length. A first byte below 0x80 is the length itself, 0x81 takes the next byte and
// 0x82 the next two bytes as a u16; for example, 81 9A gives 154. Any other first byte (longer or
// indefinite forms) fails the reader and yields 0, so callers must check in.ok().
size_t berLength(Reader& in) {
  uint8_t first = in.byte();
  if (first < 0x80) return first;
  if (first == 0x81) return in.byte();
  if (first == 0x82) return in.u16();
  in.fail();
  return 0;
}

// Ciphered tags of a request and the tag of their answer.
struct CipherTag {
  // Outer tag of a ciphered request as it arrives.
  uint8_t request;
  // Tag the deciphered APDU must start with; handleXdlms answers exception(1,3) otherwise.
  uint8_t plain;
  // Outer tag given to the ciphered answer.
  uint8_t response;
  // True for the dedicated-key tags: the request is deciphered with the association's dedicated
  // key and tracked by the association's own counter. False uses state_.encryptionKey and the
  // client's counter.
  bool dedicated;
};
// Three global-key tags and three dedicated-key tags, each wrapping one of the plain services
// 0xC0, 0xC1 or 0xC3, which handleXdlms dispatches to GET, SET and ACTION.
constexpr CipherTag kCipherTags[] = {
    {0xC8, 0xC0, 0xCC, false}, {0xC9, 0xC1, 0xCD, false}, {0xCB, 0xC3, 0xCF, false},
    {0xD0, 0xC0, 0xD4, true},  {0xD1, 0xC1, 0xD5, true},  {0xD3, 0xC3, 0xD7, true},
};

}  // namespace

// ---------------------------------------------------------------------------------------------

size_t ServerSim::exception(Writer& out, uint8_t stateError, uint8_t serviceError) {
  // Discards anything already written, so the exception is the whole answer: 0xD8, state error,
  // service error, 3 bytes in all. handleXdlms relies on the leading 0xD8 to send such answers
  // unciphered.
  out.reset();
  out.byte(0xD8);
  out.byte(stateError);
  out.byte(serviceError);
  return out.size();
}

// Builds an unsolicited event-notification carrying the clock's attribute 2: C2, a 00 for absent
// time, class id 8, the clock's logical name, attribute index 2, then the value the clock writes.
// Returns 0 when no clock exists, the clock's get fails or the buffer is too small.
size_t ServerSim::eventNotification(uint8_t* buffer, size_t capacity, int64_t nowMs) {
  Writer out(buffer, capacity);
  Clock* clock = state_.clock();
  if (clock == nullptr) return 0;
  out.byte(0xC2);
  out.byte(0x00);  // no time
  out.u16(8);
  out.bytes(clock->logicalName().data(), 6);
  out.byte(2);
  // No association is passed, so the clock reads attribute 2 with a null association and client 0.
  Context ctx{this, nullptr, 0, nowMs};
  if (clock->get(2, ctx, nullptr, out) != kSuccess || !out.ok()) return 0;
  return out.size();
}

// Dispatches one received APDU by its first byte: 0x60 goes to the AARQ handler, 0x62 to the
// release handler and anything else to handleXdlms. Returns the answer length in outBuffer, or 0
// when nothing is to be sent (empty input, unreadable AARQ or RLRQ, swallowed request).
size_t ServerSim::handleApdu(uint16_t client, const uint8_t* apdu, size_t length, int64_t nowMs, uint8_t* outBuffer,
                             size_t capacity) {
  if (length == 0) return 0;
  Association* a = associationFor(client);
  ClientConfig* cfg = clientConfig(client);
  Writer out(outBuffer, capacity);
  // Any APDU, even one that will be refused, counts as activity for the client's association.
  a->lastActivityMs = nowMs;
  Reader in(apdu, length);
  if (apdu[0] == 0x60) {
    // AARQ and RLRQ are logged here; xDLMS requests are logged inside handleXdlms after
    // deciphering, so the log shows the plain service.
    logRequest(client, false, apdu, length);
    return handleAarq(*a, cfg, in, nowMs, out);
  }
  if (apdu[0] == 0x62) {
    logRequest(client, false, apdu, length);
    return handleRlrq(*a, cfg, in, out);
  }
  return handleXdlms(*a, cfg, apdu, length, nowMs, out);
}

// Writes the 14-byte InitiateResponse: tag, no QoS, version 6, the 5F 1F 04 00 conformance header,
// the negotiated conformance as three big-endian bytes, the server max PDU and the fixed VAA name.
// Callers give it a 32-byte buffer and take the result of out.ok().
bool ServerSim::writeInitiateResponse(const Association& a, Writer& out) const {
  out.byte(0x08);  // InitiateResponse
  out.byte(0x00);  // no negotiated quality of service
  out.byte(0x06);  // DLMS version
  out.byte(0x5F), out.byte(0x1F), out.byte(0x04), out.byte(0x00);
  out.byte(static_cast<uint8_t>(a.conformance >> 16));
  out.byte(static_cast<uint8_t>(a.conformance >> 8));
  out.byte(static_cast<uint8_t>(a.conformance));
  out.u16(state_.serverMaxPdu);
  out.u16(0x0007);  // VAA name of LN referencing
  return out.ok();
}

// Parses an AARQ, rebuilds the client's association from it and writes the AARE. The order is:
// collect the ACSE fields, reset the association, run the checks (refuse keeps only the first
// diagnostic), read the possibly ciphered InitiateRequest, then assemble the AARE and patch its
// length. Returns 0 only when the outer length cannot be read or the writer overflowed.
size_t ServerSim::handleAarq(Association& a, ClientConfig* cfg, Reader& in, int64_t nowMs, Writer& out) {
  // Skips the 0x60 tag already checked by handleApdu.
  in.byte();
  size_t total = berLength(in);
  if (!in.ok() || total > in.remaining()) return 0;  // not an AARQ we can read: no answer
  // Each field's end is checked against this bound, so no field can extend past the declared AARQ
  // length.
  const size_t end = in.position() + total;

  uint8_t context = 0, mechanism = 0;
  bool hasContext = false;
  const uint8_t* title = nullptr;
  const uint8_t* authValue = nullptr;
  size_t authLength = 0;
  const uint8_t* user = nullptr;
  size_t userLength = 0;
  bool malformed = false;
  while (in.ok() && in.position() < end) {
    uint8_t tag = in.byte();
    size_t n = berLength(in);
    const uint8_t* body = in.take(n);
    // A field running past the AARQ end or past the input stops parsing; the fields read so far
    // are kept, but the request is refused with no-reason.
    if (body == nullptr || in.position() > end) {
      malformed = true;
      break;
    }
    switch (tag) {
      case 0xA1:
        // The application context must be exactly 06 07, the 6-byte prefix and one context number;
        // any other shape marks the AARQ malformed.
        if (n == 9 && body[0] == 0x06 && body[1] == 0x07 && std::memcmp(body + 2, kContextPrefix, 6) == 0) {
          context = body[8];
          hasContext = true;
        } else {
          malformed = true;
        }
        break;
      case 0xA6:
        // The calling AP title is used only in the 04 08 form. Another shape is ignored rather
        // than refused and leaves title null, which later refuses GMAC and ciphered
        // InitiateRequests.
        if (n == 10 && body[0] == 0x04 && body[1] == 0x08) title = body + 2;
        break;
      case 0x8B:
        if (n == 7 && std::memcmp(body, kMechanismPrefix, 6) == 0) {
          mechanism = body[6];
        } else {
          // 0xFF is above 7, so an unrecognised mechanism name ends in mechanism-not-recognised
          // rather than malformed.
          mechanism = 0xFF;
        }
        break;
      case 0xAC:
        // The authentication value must be a context-specific 80 whose one-byte length fills the
        // field; for example, AC 0A 80 08 gives an 8-byte value.
        if (n >= 2 && body[0] == 0x80 && body[1] == n - 2) {
          authValue = body + 2;
          authLength = n - 2;
        } else {
          malformed = true;
        }
        break;
      case 0xBE:
        // User information must be an octet string 04 whose one-byte length fills the field; the
        // InitiateRequest it holds is handled after the ACSE checks.
        if (n >= 2 && body[0] == 0x04 && body[1] == n - 2) {
          user = body + 2;
          userLength = n - 2;
        } else {
          malformed = true;
        }
        break;
      default:
        break;  // protocol version, called titles, invocation ids, ACSE requirements
    }
  }
  // A reader failure after the last field, such as an unreadable length, also counts as malformed.
  if (!in.ok()) malformed = true;

  // A new AARQ replaces whatever association this client had.
  a = Association{};
  // The association takes the configured client address, or 0 when the client has no
  // configuration; the context, mechanism and title are stored even when the AARQ is refused.
  a.client = cfg != nullptr ? cfg->address : 0;
  a.lastActivityMs = nowMs;
  a.context = context;
  a.mechanism = mechanism;
  if (title != nullptr) {
    std::memcpy(a.clientTitle, title, 8);
    a.hasClientTitle = true;
  }

  // result 0 means accepted and 1 refused. refuse records only the first refusal: a malformed AARQ
  // with an unsupported context answers no-reason, not context-not-supported.
  uint8_t result = 0, diagnostic = kDiagNull;
  auto refuse = [&](uint8_t d) {
    if (result == 0) result = 1, diagnostic = d;
  };
  if (malformed || !hasContext || cfg == nullptr) refuse(kDiagNoReason);
  // The plain LN context is always allowed, the ciphered LN context only for clients configured
  // with cipheredContext. A missing A1 leaves context 0 and is refused here as well.
  if (context != kContextLn && !(context == kContextLnCiphered && cfg != nullptr && cfg->cipheredContext)) {
    refuse(kDiagContextNotSupported);
  }
  // A client that requires security may associate only in the ciphered context.
  if (cfg != nullptr && cfg->requiredSecurity != 0 && context != kContextLnCiphered) refuse(kDiagContextNotSupported);
  if (cfg != nullptr && result == 0) {
    // cfg->mechanisms holds one bit per mechanism number; for example, 0b100101 allows 0, 2 and 5.
    // Refusing the lowest mechanism answers mechanism-required, and any other unlisted or unknown
    // one mechanism-not-recognised.
    if (mechanism > 7 || !(cfg->mechanisms & (1u << mechanism))) {
      refuse(mechanism == kLowest ? kDiagMechanismRequired : kDiagMechanismNotRecognised);
    } else if (mechanism == kLow) {
      // Low-level authentication: the value must equal the stored secret in length and byte for
      // byte.
      if (authValue == nullptr || authLength != cfg->secret.size() ||
          std::memcmp(authValue, cfg->secret.data(), authLength) != 0) {
        refuse(kDiagAuthenticationFailure);
      }
    } else if (mechanism >= kHlsAes) {
      // AES HLS takes exactly 16 challenge bytes; the other HLS mechanisms take 8 to 64, the size
      // of clientChallenge.
      const size_t minimum = mechanism == kHlsAes ? 16 : 8;
      if (authValue == nullptr || authLength < minimum || authLength > 64 ||
          (mechanism == kHlsAes && authLength != 16)) {
        refuse(kDiagAuthenticationFailure);
      } else if (mechanism == kHlsGmac && title == nullptr) {
        // GMAC needs the client's system title, because it is part of the initial vector used to
        // check the client's pass 3.
        refuse(kDiagAuthenticationFailure);
      } else {
        // The client challenge is kept for pass 4, where replyToHls answers it.
        std::memcpy(a.clientChallenge, authValue, authLength);
        a.clientChallengeLength = static_cast<uint8_t>(authLength);
      }
    }
  }

  // xDLMS InitiateRequest, plain (01 ...) or ciphered (21 len SC IC text tag).
  uint8_t initiateError = 0xFF;  // none
  uint8_t requestSecurity = 0;
  uint8_t initiate[128];
  size_t initiateLength = 0;
  if (user == nullptr || userLength == 0) {
    refuse(kDiagNoReason);
  } else if (user[0] == 0x21) {
    // glo-initiateRequest is 21 len, then SC, a 4-byte counter and the protected text. It is
    // accepted only in the ciphered context with a calling title, and with at least one byte after
    // the 5-byte header.
    Reader u(user, userLength);
    u.byte();
    size_t n = u.length();
    const uint8_t* body = u.take(n);
    if (body == nullptr || n < 5 + 1 || context != kContextLnCiphered || title == nullptr || cfg == nullptr) {
      initiateError = 0;
    } else {
      requestSecurity = body[0];
      // The invocation counter is read big-endian.
      uint32_t counter = (uint32_t(body[1]) << 24) | (uint32_t(body[2]) << 16) | (uint32_t(body[3]) << 8) | body[4];
      CipherKeys keys{state_.encryptionKey, state_.authenticationKey};
      // The title from the AARQ supplies the initial vector. The request must carry every bit of
      // requiredSecurity, and its counter must exceed the client's last one unless
      // anyInvocationCounter is set; with last 41, 42 is accepted and 41 refused.
      if (n - 5 > sizeof(initiate) + 12 ||
          !unprotect(keys, requestSecurity, title, counter, body + 5, n - 5, initiate, initiateLength) ||
          (requestSecurity & cfg->requiredSecurity) != cfg->requiredSecurity ||
          (!cfg->anyInvocationCounter && counter <= cfg->lastInvocationCounter)) {
        initiateError = 0;
      } else {
        // Only an accepted request advances the client's counter, so a refused one leaves the next
        // valid counter unchanged.
        cfg->lastInvocationCounter = counter;
      }
    }
  } else if (user[0] == 0x01 && userLength <= sizeof(initiate)) {
    // A plain InitiateRequest (tag 01) is copied whole, so both forms are parsed from initiate
    // below.
    std::memcpy(initiate, user, userLength);
    initiateLength = userLength;
  } else {
    initiateError = 0;
  }
  // The InitiateRequest fields, in order, are tag, optional dedicated key, optional
  // response-allowed, optional proposed QoS, version, conformance and max PDU; each optional field
  // starts with a 00 or 01 presence byte.
  if (initiateError == 0xFF && initiateLength > 0) {
    Reader r(initiate, initiateLength);
    r.byte();
    if (r.byte() == 0x01) {  // dedicated key
      size_t n = r.byte();
      const uint8_t* key = r.take(n);
      // A dedicated key of any length other than 16 fails the reader, which becomes initiate error
      // 0.
      if (key != nullptr && n == 16) {
        std::memcpy(a.dedicatedKey, key, 16);
        a.hasDedicatedKey = true;
      } else {
        r.fail();
      }
    }
    if (r.byte() == 0x01) r.byte();  // response-allowed given explicitly
    if (r.byte() == 0x01) r.byte();  // proposed quality of service
    uint8_t version = r.byte();
    bool conformanceTag = r.byte() == 0x5F && r.byte() == 0x1F && r.byte() == 0x04 && r.byte() == 0x00;
    // Three conformance bytes, big-endian; for example, 00 18 1D gives 0x00181D.
    uint32_t proposed = (uint32_t(r.byte()) << 16) | (uint32_t(r.byte()) << 8) | r.byte();
    uint16_t maxPdu = r.u16();
    // Error value 0 covers any unreadable request, 1 a version below 6, 2 an empty negotiated
    // conformance and 3 a max PDU from 1 to 11.
    if (!r.ok() || !conformanceTag) {
      initiateError = 0;
    } else if (version < 6) {
      initiateError = 1;
    } else {
      a.dlmsVersion = version;
      // The negotiated conformance is the intersection; proposed 0x00181D with configured 0x001019
      // gives 0x001019.
      a.conformance = proposed & (cfg != nullptr ? cfg->conformance : 0);
      // A max PDU of 0 means no limit and is stored as 0xFFFF.
      a.clientMaxPdu = maxPdu == 0 ? 0xFFFF : maxPdu;
      if (a.conformance == 0) {
        initiateError = 2;
      } else if (maxPdu != 0 && maxPdu < 12) {
        initiateError = 3;
      }
    }
  }
  // Any initiate error also refuses the AARQ and is reported in a confirmed-service-error inside
  // the AARE.
  if (initiateError != 0xFF) refuse(kDiagNoReason);
  // The InitiateRequest's security control is kept and reused to protect the glo-initiateResponse
  // and the ciphered release answer.
  a.security = requestSecurity;

  // Accepted: HLS waits for pass 3.
  const bool hls = result == 0 && mechanism >= kHlsAes;
  // With HLS accepted, the status becomes pending rather than associated until replyToHls checks
  // pass 3.
  if (hls) {
    // The server challenge is 16 bytes for AES HLS, otherwise the configured length clamped to
    // 8..64. A configured fixed challenge replaces both the length (capped at 64) and the content.
    a.serverChallengeLength = mechanism == kHlsAes ? 16 : std::clamp<uint8_t>(state_.challengeLength, 8, 64);
    if (!state_.fixedChallenge.empty()) {
      a.serverChallengeLength = static_cast<uint8_t>(std::min<size_t>(state_.fixedChallenge.size(), 64));
      std::memcpy(a.serverChallenge, state_.fixedChallenge.data(), a.serverChallengeLength);
    } else {
      randomBytes(a.serverChallenge, a.serverChallengeLength);
    }
  }

  // Build the AARE.
  out.byte(0x61);
  // The body length is unknown until the AARE is built, so three bytes are reserved and the body
  // is later moved down over the ones not needed.
  const size_t lengthAt = out.size();
  out.byte(0);  // patched (two more bytes reserved when long)
  out.byte(0);
  out.byte(0);
  const size_t bodyStart = out.size();
  out.byte(0xA1), out.byte(0x09), out.byte(0x06), out.byte(0x07);
  out.bytes(kContextPrefix, 6);
  // The context is echoed; when the AARQ had no A1, the LN context is named.
  out.byte(hasContext ? context : kContextLn);
  out.byte(0xA2), out.byte(0x03), out.byte(0x02), out.byte(0x01), out.byte(result);
  // Result source diagnostic: the acse-service-user choice (A1) holding the diagnostic integer.
  out.byte(0xA3), out.byte(0x05), out.byte(0xA1), out.byte(0x03), out.byte(0x02), out.byte(0x01);
  out.byte(hls ? uint8_t{kDiagAuthenticationRequired} : diagnostic);
  // The responding AP title is the server system title, which a ciphered client needs for the
  // initial vectors of the server's APDUs and GMAC needs for its pass 4 check.
  if (result == 0 && (context == kContextLnCiphered || mechanism == kHlsGmac)) {
    out.byte(0xA4), out.byte(0x0A), out.byte(0x04), out.byte(0x08);
    out.bytes(state_.systemTitle, 8);
  }
  if (hls) {
    // 88 02 07 80 carries the responder ACSE requirements, 89 the mechanism name and AA the server
    // challenge as 80 len value; a 16-byte challenge gives AA 12 80 10.
    out.byte(0x88), out.byte(0x02), out.byte(0x07), out.byte(0x80);
    out.byte(0x89), out.byte(0x07);
    out.bytes(kMechanismPrefix, 6);
    out.byte(mechanism);
    out.byte(0xAA);
    out.byte(static_cast<uint8_t>(a.serverChallengeLength + 2));
    out.byte(0x80);
    out.byte(a.serverChallengeLength);
    out.bytes(a.serverChallenge, a.serverChallengeLength);
  }
  // An initiate error replaces the InitiateResponse with 0E 01 06 error inside an 8-byte octet
  // string.
  if (initiateError != 0xFF) {
    out.byte(0xBE), out.byte(0x06), out.byte(0x04), out.byte(0x04);
    out.byte(0x0E), out.byte(0x01), out.byte(0x06), out.byte(initiateError);
  } else if (initiateLength > 0) {
    uint8_t plain[32];
    Writer ir(plain, sizeof(plain));
    writeInitiateResponse(a, ir);
    uint8_t user2[64];
    size_t userOut = 0;
    // A ciphered InitiateRequest gets a ciphered answer under the same security control, the
    // server title and the server's next counter. With SC 0x30, 14 text bytes plus a 12-byte tag
    // give 26, so the glo length is 31.
    if (requestSecurity != 0) {
      // glo-initiateResponse: 28 len SC IC text tag, under the server's system title.
      uint32_t counter = nextCounter();
      uint8_t sealed[64];
      CipherKeys keys{state_.encryptionKey, state_.authenticationKey};
      size_t n = protect(keys, requestSecurity, state_.systemTitle, counter, plain, ir.size(), sealed);
      Writer u(user2, sizeof(user2));
      u.byte(0x28);
      u.length(n + 5);
      u.byte(requestSecurity);
      u.u32(counter);
      u.bytes(sealed, n);
      userOut = u.size();
    } else {
      std::memcpy(user2, plain, ir.size());
      userOut = ir.size();
    }
    out.byte(0xBE);
    // Single-byte lengths suffice because the user information is at most 64 bytes.
    out.byte(static_cast<uint8_t>(userOut + 2));
    out.byte(0x04);
    out.byte(static_cast<uint8_t>(userOut));
    out.bytes(user2, userOut);
  }
  // Patch the length: one byte when it fits, else 0x81 n (the body moves up by one).
  size_t bodyLength = out.size() - bodyStart;
  uint8_t* base = out.data();
  // A 0x45-byte body writes 45 and moves from lengthAt+3 to lengthAt+1; a 0x90-byte body writes 81
  // 90 and moves by one. The rewind drops the bytes left over at the end.
  if (bodyLength < 0x80) {
    base[lengthAt] = static_cast<uint8_t>(bodyLength);
    std::memmove(base + lengthAt + 1, base + bodyStart, bodyLength);
    out.rewind(lengthAt + 1 + bodyLength);
  } else {
    base[lengthAt] = 0x81;
    base[lengthAt + 1] = static_cast<uint8_t>(bodyLength);
    std::memmove(base + lengthAt + 2, base + bodyStart, bodyLength);
    out.rewind(lengthAt + 2 + bodyLength);
  }
  // A refused AARQ keeps the status of the fresh Association, so no service is allowed until a new
  // AARQ succeeds.
  if (result == 0) a.status = hls ? Association::kPending : Association::kAssociated;
  return out.ok() ? out.size() : 0;
}

// Handles an RLRQ. A plain release, or one without user information, always ends the association.
// A ciphered one must decipher under the association's client title with a fresh counter;
// otherwise reason 1 is answered and the association stays. Returns 0 only when the outer length
// is unreadable or the writer overflowed.
size_t ServerSim::handleRlrq(Association& a, ClientConfig* cfg, Reader& in, Writer& out) {
  in.byte();
  size_t total = berLength(in);
  if (!in.ok() || total > in.remaining()) return 0;
  const size_t end = in.position() + total;
  const uint8_t* user = nullptr;
  size_t userLength = 0;
  // Unlike handleAarq, an unreadable field only stops parsing, and only the user information is
  // used; a later BE replaces an earlier one.
  while (in.ok() && in.position() < end) {
    uint8_t tag = in.byte();
    size_t n = berLength(in);
    const uint8_t* body = in.take(n);
    if (body == nullptr) break;
    if (tag == 0xBE && n >= 2 && body[0] == 0x04 && body[1] == n - 2) {
      user = body + 2;
      userLength = n - 2;
    }
  }
  // A ciphered release must prove itself like any ciphered request; otherwise the association
  // stays (reason not-finished).
  uint8_t reason = 0;
  uint8_t security = 0;
  if (user != nullptr && userLength > 0 && user[0] == 0x21) {
    Reader u(user, userLength);
    u.byte();
    size_t n = u.length();
    const uint8_t* body = u.take(n);
    uint8_t plain[128];
    size_t plainLength = 0;
    // A ciphered release needs the AARQ title stored in this association, since the initial vector
    // is built from a.clientTitle.
    if (body == nullptr || n < 6 || n - 5 > sizeof(plain) || cfg == nullptr || !a.hasClientTitle) {
      reason = 1;
    } else {
      security = body[0];
      uint32_t counter = (uint32_t(body[1]) << 24) | (uint32_t(body[2]) << 16) | (uint32_t(body[3]) << 8) | body[4];
      CipherKeys keys{state_.encryptionKey, state_.authenticationKey};
      if (!unprotect(keys, security, a.clientTitle, counter, body + 5, n - 5, plain, plainLength) ||
          (!cfg->anyInvocationCounter && counter <= cfg->lastInvocationCounter)) {
        reason = 1;
      } else {
        cfg->lastInvocationCounter = counter;
      }
    }
  }
  // The RLRE is 63 len followed by the reason as 80 01 reason; its length is patched as a single
  // byte.
  out.byte(0x63);
  const size_t lengthAt = out.size();
  out.byte(0);
  out.byte(0x80), out.byte(0x01), out.byte(reason);
  // A successful ciphered release is answered with a glo-initiateResponse built from the
  // association still in place. For n = 26 (SC 0x30) the nested lengths are 28 1F, 04 21 and BE
  // 23.
  if (reason == 0 && security != 0 && a.status != Association::kNone) {
    uint8_t plain[32];
    Writer ir(plain, sizeof(plain));
    writeInitiateResponse(a, ir);
    uint32_t counter = nextCounter();
    uint8_t sealed[64];
    CipherKeys keys{state_.encryptionKey, state_.authenticationKey};
    size_t n = protect(keys, security, state_.systemTitle, counter, plain, ir.size(), sealed);
    out.byte(0xBE);
    out.byte(static_cast<uint8_t>(n + 5 + 2 + 2));
    out.byte(0x04);
    out.byte(static_cast<uint8_t>(n + 5 + 2));
    out.byte(0x28);
    out.byte(static_cast<uint8_t>(n + 5));
    out.byte(security);
    out.u32(counter);
    out.bytes(sealed, n);
  }
  out.data()[lengthAt] = static_cast<uint8_t>(out.size() - lengthAt - 1);
  // The association is cleared only after the answer is built, because writeInitiateResponse reads
  // its conformance.
  if (reason == 0) a = Association{};
  return out.ok() ? out.size() : 0;
}

// ---------------------------------------------------------------------------------------------
// xDLMS

size_t ServerSim::handleXdlms(Association& a, ClientConfig* cfg, const uint8_t* apdu, size_t length, int64_t nowMs,
                              Writer& out) {
  // Ciphered requests (global, dedicated or 0xDB) are checked and deciphered into plain_; the
  // plain service then writes into response_, and the answer is protected into out under the
  // request's security control. Plain requests are answered straight into out. Returns 0 for a
  // swallowed request or when there is no answer.
  const uint8_t tag = apdu[0];
  const CipherTag* cipher = nullptr;
  for (const CipherTag& t : kCipherTags) {
    if (t.request == tag) cipher = &t;
  }
  // 0xDB carries its own system title before the ciphered body and is answered in the same form.
  const bool general = tag == 0xDB;
  const uint8_t* request = apdu;
  size_t requestLength = length;
  uint8_t security = 0;
  // The client's max PDU bounds every answer; 0 stands for no limit.
  const size_t clientLimit = a.clientMaxPdu == 0 ? 0xFFFF : a.clientMaxPdu;
  size_t limit = clientLimit;

  if (cipher != nullptr || general) {
    Reader in(apdu, length);
    in.byte();
    const uint8_t* title = a.clientTitle;
    if (general) {
      size_t n = in.length();
      const uint8_t* t = in.take(n);
      if (t != nullptr && n == 8) title = t;
      // The title length may be 0 (the AARQ title is used) or 8; any other length, or 0 with no
      // AARQ title, gives exception(1,5).
      if (t == nullptr || (n != 0 && n != 8) || (n == 0 && !a.hasClientTitle)) return exception(out, 1, 5);
    }
    size_t n = in.length();
    const uint8_t* body = in.take(n);
    // Ciphered APDUs need an association in the ciphered context. An unreadable body reports
    // service error 3, the other cases 1.
    if (body == nullptr || n < 5 || a.status == Association::kNone || a.context != kContextLnCiphered ||
        cfg == nullptr) {
      return exception(out, 1, body == nullptr ? 3 : 1);
    }
    security = body[0];
    uint32_t counter = (uint32_t(body[1]) << 24) | (uint32_t(body[2]) << 16) | (uint32_t(body[3]) << 8) | body[4];
    const bool dedicated = cipher != nullptr && cipher->dedicated;
    if (dedicated && !a.hasDedicatedKey) return exception(out, 1, 5);
    CipherKeys keys{dedicated ? a.dedicatedKey : state_.encryptionKey, state_.authenticationKey};
    size_t plainLength = 0;
    // The text must fit plain_, the tag must verify and the security control must include each
    // required bit; otherwise the answer is exception(1,5).
    if (n - 5 > plain_.size() || !unprotect(keys, security, title, counter, body + 5, n - 5, plain_.data(), plainLength) ||
        (security & cfg->requiredSecurity) != cfg->requiredSecurity) {
      return exception(out, 1, 5);
    }
    // Each key has its own counter of what the client sent under it. A dedicated key is new with
    // its association, so its first counter is taken as it comes.
    if (dedicated) {
      // A counter not above the last one answers exception(1,6) followed by the next counter that
      // would be accepted; with last 41, 42 is appended.
      if (!cfg->anyInvocationCounter && a.dedicatedCounterSeen && counter <= a.lastDedicatedCounter) {
        exception(out, 1, 6);
        out.u32(a.lastDedicatedCounter + 1);
        return out.size();
      }
      a.lastDedicatedCounter = counter;
      a.dedicatedCounterSeen = true;
    } else {
      if (!cfg->anyInvocationCounter && counter <= cfg->lastInvocationCounter) {
        exception(out, 1, 6);
        out.u32(cfg->lastInvocationCounter + 1);
        return out.size();
      }
      cfg->lastInvocationCounter = counter;
    }
    request = plain_.data();
    requestLength = plainLength;
    // A ciphered tag must wrap its own service; C8, for example, must decipher to a C0 GET. 0xDB
    // may wrap any service.
    if (requestLength == 0 || (cipher != nullptr && request[0] != cipher->plain)) return exception(out, 1, 3);
    // This is the room ciphering adds to the answer: tag 1, length up to 3, SC and counter 5, tag
    // 12 when authenticated, title 9 for 0xDB. A client PDU of 256 with SC 0x30 and 0xDB gives
    // overhead 30 and limit 226; the limit never drops below 16.
    const size_t overhead = 1 + 3 + 5 + ((security & kAuthentication) ? 12 : 0) + (general ? 9 : 0);
    limit = clientLimit > overhead + 16 ? clientLimit - overhead : 16;
  } else if (cfg != nullptr && cfg->requiredSecurity != 0 && tag >= 0xC0 && tag <= 0xC3) {
    // A client that requires security may not send plain GET, SET or ACTION (tags C0 to C3) and
    // gets exception(1,1).
    logRequest(a.client, false, apdu, length);
    return exception(out, 1, 1);
  }
  logRequest(cfg != nullptr ? cfg->address : a.client, security != 0, request, requestLength);
  // A silenced request gets no answer at all; swallow_ records that it was swallowed.
  if (silencedBy(request, requestLength)) {
    swallow_ = true;
    return 0;
  }
  // The extension hook runs once per request from an associated or pending client, before the
  // service runs.
  if (state_.extension && a.status != Association::kNone) state_.extension->beforeRequest(*this, nowMs);

  // The plain service.
  Writer& plain = out;
  Writer response(response_.data(), response_.size());
  // Ciphered answers are built in response_ because the final APDU puts its header in front of
  // them in out.
  Writer& w = (security != 0) ? response : plain;
  Context ctx{this, &a, cfg != nullptr ? cfg->address : a.client, nowMs};
  Reader in(request, requestLength);
  const uint8_t service = in.byte();
  size_t n = 0;
  if (service == 0xC0 || service == 0xC1 || service == 0xC3) {
    if (a.status == Association::kNone || cfg == nullptr) {
      n = exception(w, 1, 1);
    } else {
      // GET needs negotiated conformance bit 4, SET bit 3 and ACTION bit 0; a missing bit answers
      // exception(1,2).
      const uint32_t needed = service == 0xC0 ? (1u << 4) : service == 0xC1 ? (1u << 3) : 1u;
      if (!(a.conformance & needed)) {
        n = exception(w, 1, 2);
      } else if (service == 0xC0) {
        n = handleGet(ctx, in, w, limit);
      } else if (service == 0xC1) {
        n = handleSet(ctx, in, w);
      } else {
        n = handleAction(ctx, in, w, limit);
      }
    }
  } else if (service == 0x05 || service == 0x06) {
    // Short-name read/write in a logical-name association: confirmed-service-error, service
    // not supported.
    w.byte(0x0E), w.byte(service), w.byte(0x03), w.byte(0x02);
    // The short-name error is 4 bytes.
    n = w.size();
  } else {
    // Any other service tag gives exception(2,2).
    n = exception(w, 2, 2);
  }
  if (n == 0) return 0;
  // Plain answers and exceptions are sent as they are; an exception to a ciphered request is
  // copied from response_ unciphered.
  if (security == 0 || w.data()[0] == 0xD8) {
    if (security != 0) {
      out.reset();
      out.bytes(w.data(), n);
      return out.size();
    }
    return n;
  }
  // Protect the response under the server's title and the counter of the request's key.
  const bool dedicated = cipher != nullptr && cipher->dedicated;
  // Dedicated-key answers use the association's own counter, incremented after each use; global
  // ones draw from the server's counter.
  uint32_t counter = dedicated ? a.dedicatedInvocationCounter++ : nextCounter();
  CipherKeys keys{dedicated ? a.dedicatedKey : state_.encryptionKey, state_.authenticationKey};
  out.reset();
  // A request that is not 0xDB reached here through a CipherTag, so cipher is non-null.
  out.byte(general ? 0xDB : cipher->response);
  if (general) {
    out.byte(8);
    out.bytes(state_.systemTitle, 8);
  }
  const size_t sealedLength = n + ((security & kAuthentication) ? 12 : 0);
  // The length covers SC, counter and sealed text; a 40-byte answer with SC 0x30 gives 52 sealed
  // bytes and length 57.
  out.length(sealedLength + 5);
  out.byte(security);
  out.u32(counter);
  uint8_t* sealedAt = out.reserve(sealedLength);
  // exception(1,4) is returned when the ciphered answer does not fit out.
  if (sealedAt == nullptr) return exception(out, 1, 4);
  size_t sealed = protect(keys, security, state_.systemTitle, counter, response_.data(), n, sealedAt);
  if (sealed != sealedLength) return exception(out, 1, 3);
  return out.size();
}

// Finds the logical name a GET, SET or ACTION names (continuation blocks: the one of the transfer
// in progress) and applies the silence fault to it.
bool ServerSim::silencedBy(const uint8_t* request, size_t length) {
  // The request's object is reset on each call; handleGet and handleAction store it as the long
  // transfer's object.
  requestObject_ = Obis{};
  if (length < 3) return false;
  const uint8_t service = request[0], type = request[1];
  size_t at = 0;  // offset of the logical name in the request, 0: none
  // List requests name their first item after a one-byte count: service, type, invoke id, count
  // and a 2-byte class id put the logical name at 6.
  const bool list = (service == 0xC0 && type == 3) || (service == 0xC1 && (type == 4 || type == 5)) ||
                    (service == 0xC3 && type == 3);
  if (list) {
    at = 6;  // count (one byte), class id, logical name
  } else if ((service == 0xC0 && type == 1) || (service == 0xC1 && (type == 1 || type == 2)) ||
             (service == 0xC3 && (type == 1 || type == 4))) {
    // Single requests have no count, so their logical name starts at 5.
    at = 5;
  } else if ((service == 0xC0 || service == 0xC3) && type == 2 && long_.active) {
    // Next-block GET and ACTION requests carry no name, so the active long transfer's object is
    // used.
    requestObject_ = long_.object;
  } else if ((service == 0xC1 && type == 3) || (service == 0xC3 && type == 6)) {
    if (blockIn_.active) std::memcpy(requestObject_.data(), blockIn_.ln, 6);
  }
  if (at != 0) {
    if (length < at + 6) return false;
    std::memcpy(requestObject_.data(), request + at, 6);
  }
  // silenceAfter counts down on each request for faults_.silenceOn. When it reaches 0,
  // faults_.silence takes silenceThen and the request is swallowed; a value of 3 lets two requests
  // through and swallows the third.
  if (faults_.silenceAfter == 0 || requestObject_ != faults_.silenceOn) return false;
  if (--faults_.silenceAfter != 0) return false;
  faults_.silence = faults_.silenceThen;
  return true;
}

// Descriptor, selection and the attribute's Get-Data-Result (00 data | 01 result).
uint8_t ServerSim::getOne(Context& ctx, Reader& in, Writer& out) {
  // Reads one descriptor with optional selective access and writes its Get-Data-Result. Returns
  // 0xFF when the descriptor is unreadable (the caller answers exception(2,3)); otherwise it
  // returns the data-access result it wrote.
  uint16_t classId = in.u16();
  const uint8_t* ln = in.take(6);
  uint8_t attr = in.byte();
  uint8_t hasSelection = in.byte();
  Selection selection;
  if (hasSelection == 1) {
    selection.selector = in.byte();
    in.value(selection.params, selection.length);
  }
  // A selection flag other than 0 or 1 makes the request malformed rather than giving an access
  // error.
  if (!in.ok() || hasSelection > 1) return 0xFF;
  Obis name;
  std::memcpy(name.data(), ln, 6);
  auto fail = [&](uint8_t r) {
    out.byte(1);
    out.byte(r);
    return r;
  };
  CosemObject* object = state_.find(classId, name);
  // A name that exists under another class answers object-class-inconsistent; an unknown name
  // answers object-undefined.
  if (object == nullptr) return fail(state_.find(name) != nullptr ? kObjectClassInconsistent : kObjectUndefined);
  if (attr == 0 || attr > object->attributeCount()) return fail(kObjectUndefined);
  // Only a fully associated client may read, so a pending HLS association is denied even for
  // readable attributes.
  if (ctx.association->status != Association::kAssociated || !(object->access(attr, ctx.client) & kReadOnly)) {
    return fail(kReadWriteDenied);
  }
  const auto& slot = object->attribute(attr);
  // A selector the attribute does not list answers other-reason.
  if (hasSelection == 1 &&
      std::find(slot.selectors.begin(), slot.selectors.end(), selection.selector) == slot.selectors.end()) {
    return fail(kOtherReason);
  }
  const size_t start = out.size();
  out.byte(0);
  uint8_t r = object->get(attr, ctx, hasSelection == 1 ? &selection : nullptr, out);
  // The value is written after the 00 choice. A writer overflow (a value larger than the buffer)
  // becomes other-reason, and any failure rewinds so that 01 result replaces the partial data.
  if (r == kSuccess && !out.ok()) r = kOtherReason;  // larger than the response buffer
  if (r != kSuccess) {
    out.rewind(start);
    return fail(r);
  }
  return kSuccess;
}

// Sends the next slice of scratch_ for a long GET: C4 02 invoke, last flag, block number, 00, and
// the raw data as a counted string. The block size is getBlockSize if set, else limit minus 12 (20
// when the limit is 32 or less). Total 500 with limit 200 gives 188, 188, then a last block of
// 124.
size_t ServerSim::nextGetBlock(uint8_t invoke, Writer& out, size_t limit) {
  size_t raw = state_.getBlockSize > 0 ? state_.getBlockSize : (limit > 32 ? limit - 12 : 20);
  size_t chunk = std::min(raw, long_.total - long_.offset);
  bool last = long_.offset + chunk >= long_.total;
  ++long_.block;
  out.byte(0xC4), out.byte(0x02), out.byte(invoke);
  out.byte(last ? 1 : 0);
  out.u32(long_.block);
  out.byte(0);
  out.length(chunk);
  out.bytes(scratch_.data() + long_.offset, chunk);
  long_.offset += chunk;
  if (last) long_.active = false;
  return out.size();
}

// GET types 1 (normal) and 3 (with list) build the whole answer in scratch_ and send it in one
// APDU when it fits, else start a long transfer. Type 2 sends the next block, and unknown types
// give exception(2,2).
size_t ServerSim::handleGet(Context& ctx, Reader& in, Writer& out, size_t limit) {
  const uint8_t type = in.byte();
  const uint8_t invoke = in.byte();
  if (!in.ok()) return exception(out, 2, 3);
  if (type == 1 || type == 3) {
    // A new GET ends an unfinished long GET but leaves a long ACTION running.
    if (long_.active && !long_.action) long_.active = false;  // a new GET ends a long one
    Writer body(scratch_.data(), scratch_.size());
    if (type == 1) {
      if (getOne(ctx, in, body) == 0xFF) return exception(out, 2, 3);
    } else {
      // GET with list needs conformance bit 9.
      if (!(ctx.association->conformance & (1u << 9))) return exception(out, 1, 2);
      size_t count = in.length();
      if (!in.ok() || count == 0 || count > 255) return exception(out, 2, 3);
      body.length(count);
      for (size_t i = 0; i < count; ++i) {
        if (getOne(ctx, in, body) == 0xFF) return exception(out, 2, 3);
      }
    }
    if (!in.atEnd()) return exception(out, 2, 3);
    // Three header bytes plus the body; a limit of 226 allows a 223-byte body in one APDU.
    if (3 + body.size() <= limit) {
      out.byte(0xC4), out.byte(type == 1 ? 0x01 : 0x03), out.byte(invoke);
      out.bytes(scratch_.data(), body.size());
      return out.size();
    }
    // Blocks: raw data is the Data itself (normal) or the whole list of results (with list).
    if (!(ctx.association->conformance & (1u << 12))) {
      // Without conformance bit 12, a too-long answer becomes a Get-Response-Normal carrying
      // other-reason.
      out.byte(0xC4), out.byte(0x01), out.byte(invoke), out.byte(1), out.byte(kOtherReason);
      return out.size();
    }
    long_ = LongTransfer{};
    long_.active = true;
    long_.client = ctx.client;
    long_.object = requestObject_;
    if (type == 1) {
      // A normal GET drops its leading 00 choice, so the blocks carry the Data itself; with list,
      // the whole result list is sent.
      std::memmove(scratch_.data(), scratch_.data() + 1, body.size() - 1);
      long_.total = body.size() - 1;
    } else {
      long_.total = body.size();
    }
    return nextGetBlock(invoke, out, limit);
  }
  if (type == 2) {
    uint32_t block = in.u32();
    if (!in.ok() || !in.atEnd()) return exception(out, 2, 3);
    auto refuse = [&](uint8_t r) {
      out.byte(0xC4), out.byte(0x02), out.byte(invoke), out.byte(1);
      out.u32(block);
      out.byte(1), out.byte(r);
      return out.size();
    };
    // A next-block request must come from the same client while a long GET, not an ACTION, is
    // active.
    if (!long_.active || long_.action || long_.client != ctx.client) return refuse(kNoLongGetInProgress);
    // The client must acknowledge the block just sent, asking with the number of the last block it
    // received; any other number ends the transfer.
    if (block != long_.block) {
      long_.active = false;
      return refuse(kDataBlockNumberInvalid);
    }
    return nextGetBlock(invoke, out, limit);
  }
  return exception(out, 2, 2);
}

// Checks one SET target and hands over its value, which must be one complete encoded Data;
// object->set reads from a Reader holding just that Data. Class, range and association rules match
// getOne, with the write bit in place of the read bit.
uint8_t ServerSim::setOne(Context& ctx, uint16_t classId, const uint8_t* ln, uint8_t attr, Reader& value) {
  Obis name;
  std::memcpy(name.data(), ln, 6);
  CosemObject* object = state_.find(classId, name);
  if (object == nullptr) return state_.find(name) != nullptr ? kObjectClassInconsistent : kObjectUndefined;
  if (attr == 0 || attr > object->attributeCount()) return kObjectUndefined;
  if (ctx.association->status != Association::kAssociated || !(object->access(attr, ctx.client) & kWriteOnly)) {
    return kReadWriteDenied;
  }
  const uint8_t* data = nullptr;
  size_t size = 0;
  if (!value.value(data, size)) return kTypeUnmatched;
  Reader one(data, size);
  return object->set(attr, ctx, one);
}

// SET types are 1 normal, 4 with list, 2 and 5 first block (single and list) and 3 next block.
// Block transfers collect raw data in setBuffer_ with their state in blockIn_, and values are
// applied only when the last block arrives.
size_t ServerSim::handleSet(Context& ctx, Reader& in, Writer& out) {
  const uint8_t type = in.byte();
  const uint8_t invoke = in.byte();
  if (!in.ok()) return exception(out, 2, 3);
  struct Descriptor {
    uint16_t classId;
    const uint8_t* ln;
    uint8_t attr;
  };
  // Selective access in a SET descriptor is read and skipped; a flag other than 0 or 1 fails the
  // reader.
  auto readDescriptor = [&](Descriptor& d) {
    d.classId = in.u16();
    d.ln = in.take(6);
    d.attr = in.byte();
    uint8_t selection = in.byte();
    if (selection == 1) {
      in.byte();
      in.skipValue();
    } else if (selection != 0) {
      in.fail();
    }
    return in.ok();
  };
  // DataBlock-SA: last-block, block-number, raw-data.
  auto readBlock = [&](bool& last, uint32_t& block, const uint8_t*& raw, size_t& rawLength) {
    last = in.byte() != 0;
    block = in.u32();
    rawLength = in.length();
    raw = in.take(rawLength);
    return raw != nullptr && in.atEnd();
  };
  // Applies a value list to the descriptors kept in blockIn_.descriptorBytes, 9 bytes each (class,
  // name, attribute). Every result is type-unmatched when the value count differs from count, and
  // so is each result from the first unreadable value onwards.
  auto applyList = [&](const uint8_t* values, size_t valuesLength, uint8_t* results, size_t count) {
    Reader v(values, valuesLength);
    Reader d(blockIn_.descriptorBytes, blockIn_.descriptorLength);
    size_t valueCount = v.length();
    for (size_t i = 0; i < count; ++i) {
      uint16_t classId = d.u16();
      const uint8_t* ln = d.take(6);
      uint8_t attr = d.byte();
      results[i] = (valueCount != count || !v.ok() || !d.ok()) ? uint8_t{kTypeUnmatched} : setOne(ctx, classId, ln, attr, v);
    }
  };
  if (type == 1) {
    Descriptor d;
    if (!readDescriptor(d)) return exception(out, 2, 3);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!in.value(data, size) || !in.atEnd()) return exception(out, 2, 3);
    Reader value(data, size);
    uint8_t r = setOne(ctx, d.classId, d.ln, d.attr, value);
    out.byte(0xC5), out.byte(0x01), out.byte(invoke), out.byte(r);
    return out.size();
  }
  if (type == 4) {
    size_t count = in.length();
    if (!in.ok() || count == 0 || count > 32) return exception(out, 2, 3);
    // The descriptors are staged in blockIn_'s buffer, where applyList reads them.
    Writer keep(blockIn_.descriptorBytes, sizeof(blockIn_.descriptorBytes));
    for (size_t i = 0; i < count; ++i) {
      Descriptor d;
      if (!readDescriptor(d)) return exception(out, 2, 3);
      keep.u16(d.classId), keep.bytes(d.ln, 6), keep.byte(d.attr);
    }
    blockIn_.descriptorLength = keep.size();
    uint8_t results[32];
    applyList(in.current(), in.remaining(), results, count);
    out.byte(0xC5), out.byte(0x05), out.byte(invoke);
    out.length(count);
    for (size_t i = 0; i < count; ++i) out.byte(results[i]);
    return out.size();
  }
  bool last = false;
  // The first block's state is built in next and becomes blockIn_ only once the block was read, so
  // a malformed APDU leaves any transfer in progress untouched.
  if (type == 2 || type == 5) {
    BlockIn next;
    next.active = true;
    next.client = ctx.client;
    next.withList = type == 5;
    if (type == 2) {
      Descriptor d;
      if (!readDescriptor(d)) return exception(out, 2, 3);
      next.classId = d.classId;
      std::memcpy(next.ln, d.ln, 6);
      next.index = d.attr;
    } else {
      size_t count = in.length();
      if (!in.ok() || count == 0 || count > 32) return exception(out, 2, 3);
      Writer keep(next.descriptorBytes, sizeof(next.descriptorBytes));
      for (size_t i = 0; i < count; ++i) {
        Descriptor d;
        if (!readDescriptor(d)) return exception(out, 2, 3);
        keep.u16(d.classId), keep.bytes(d.ln, 6), keep.byte(d.attr);
      }
      next.descriptorCount = count;
      next.descriptorLength = keep.size();
    }
    uint32_t block = 0;
    const uint8_t* raw = nullptr;
    size_t rawLength = 0;
    if (!readBlock(last, block, raw, rawLength)) return exception(out, 2, 3);
    blockIn_ = next;
    // The first block must be numbered 1; any other number abandons the transfer.
    if (block != 1) {
      blockIn_.active = false;
      out.byte(0xC5), out.byte(0x03), out.byte(invoke), out.byte(kDataBlockNumberInvalid);
      out.u32(block);
      return out.size();
    }
    std::memcpy(setBuffer_.data(), raw, rawLength);
    blockIn_.length = rawLength;
    blockIn_.block = 1;
  } else if (type == 3) {
    uint32_t block = 0;
    const uint8_t* raw = nullptr;
    size_t rawLength = 0;
    if (!readBlock(last, block, raw, rawLength)) return exception(out, 2, 3);
    // A continuation needs an active SET (not ACTION) transfer from the same client.
    if (!blockIn_.active || blockIn_.action || blockIn_.client != ctx.client) {
      out.byte(0xC5), out.byte(0x03), out.byte(invoke), out.byte(kNoLongSetInProgress);
      out.u32(block);
      return out.size();
    }
    // Blocks must arrive in order (after block 3 only 4 is accepted), and the total raw data must
    // fit setBuffer_; either failure ends the transfer.
    if (block != blockIn_.block + 1 || blockIn_.length + rawLength > setBuffer_.size()) {
      blockIn_.active = false;
      out.byte(0xC5), out.byte(0x03), out.byte(invoke);
      out.byte(block != blockIn_.block + 1 ? kDataBlockNumberInvalid : kLongSetAborted);
      out.u32(block);
      return out.size();
    }
    std::memcpy(setBuffer_.data() + blockIn_.length, raw, rawLength);
    blockIn_.length += rawLength;
    blockIn_.block = block;
    // A block that is not the last is acknowledged with C5 02 and its number.
    if (!last) {
      out.byte(0xC5), out.byte(0x02), out.byte(invoke);
      out.u32(block);
      return out.size();
    }
  } else {
    return exception(out, 2, 2);
  }
  // Reached after a first block that is not also the last.
  if (!last) {
    out.byte(0xC5), out.byte(0x02), out.byte(invoke);
    out.u32(blockIn_.block);
    return out.size();
  }
  blockIn_.active = false;
  if (!blockIn_.withList) {
    Reader value(setBuffer_.data(), blockIn_.length);
    uint8_t r = setOne(ctx, blockIn_.classId, blockIn_.ln, blockIn_.index, value);
    // The collected raw data must hold exactly one Data; trailing bytes turn success into
    // type-unmatched.
    if (r == kSuccess && !value.atEnd()) r = kTypeUnmatched;
    out.byte(0xC5), out.byte(0x03), out.byte(invoke), out.byte(r);
    out.u32(blockIn_.block);
    return out.size();
  }
  uint8_t results[32];
  applyList(setBuffer_.data(), blockIn_.length, results, blockIn_.descriptorCount);
  out.byte(0xC5), out.byte(0x04), out.byte(invoke);
  out.length(blockIn_.descriptorCount);
  for (size_t i = 0; i < blockIn_.descriptorCount; ++i) out.byte(results[i]);
  out.u32(blockIn_.block);
  return out.size();
}

// Checks one method target and invokes it, writing any return data into ret. For a pending HLS
// association only method 1 of class 15 on the current association passes, so that pass 3 can be
// sent; with no association everything is denied. That reply method skips the method access bits.
uint8_t ServerSim::actionOne(Context& ctx, uint16_t classId, const uint8_t* ln, uint8_t method, Reader* params,
                             Writer& ret) {
  Obis name;
  std::memcpy(name.data(), ln, 6);
  CosemObject* object = state_.find(classId, name);
  if (object == nullptr) return state_.find(name) != nullptr ? kObjectClassInconsistent : kObjectUndefined;
  if (method == 0 || method > object->methodCount()) return kObjectUndefined;
  const bool hlsReply = classId == 15 && method == 1;
  if (ctx.association->status == Association::kPending && !(hlsReply && name == kCurrentAssociation)) {
    return kReadWriteDenied;
  }
  if (ctx.association->status == Association::kNone) return kReadWriteDenied;
  if (!hlsReply && !(object->methodAccess(method, ctx.client) & kMethodAllowed)) return kReadWriteDenied;
  return object->invoke(method, ctx, params, ret);
}

// Works like nextGetBlock for Action-Response-With-Pblock (C7 02), but with no 00 choice before
// the raw data and no configurable block size.
size_t ServerSim::nextActionBlock(uint8_t invoke, Writer& out, size_t limit) {
  size_t raw = limit > 32 ? limit - 12 : 20;
  size_t chunk = std::min(raw, long_.total - long_.offset);
  bool last = long_.offset + chunk >= long_.total;
  ++long_.block;
  out.byte(0xC7), out.byte(0x02), out.byte(invoke);
  out.byte(last ? 1 : 0);
  out.u32(long_.block);
  out.length(chunk);
  out.bytes(scratch_.data() + long_.offset, chunk);
  long_.offset += chunk;
  if (last) long_.active = false;
  return out.size();
}

// ACTION types are 1 normal, 2 next response block, 3 with list, 4 first parameter block and 6
// next parameter block. run builds results in scratch_, and respond starts a long transfer when
// they exceed the limit.
size_t ServerSim::handleAction(Context& ctx, Reader& in, Writer& out, size_t limit) {
  const uint8_t type = in.byte();
  const uint8_t invoke = in.byte();
  if (!in.ok()) return exception(out, 2, 3);
  // Runs one method and writes Action-Response-With-Optional-Data into w.
  auto run = [&](uint16_t classId, const uint8_t* ln, uint8_t method, const uint8_t* params, size_t paramsLength,
                 Writer& w) {
    Reader p(params, paramsLength);
    const size_t start = w.size();
    // The three header bytes are written before the method runs, so it can append its Data
    // directly after them.
    w.byte(0);     // result, patched
    w.byte(1);     // return parameters present
    w.byte(0);     // data
    const size_t dataStart = w.size();
    uint8_t r = actionOne(ctx, classId, ln, method, params != nullptr ? &p : nullptr, w);
    if (!w.ok()) r = kOtherReason;
    // A failing method, or one that wrote no Data, loses the header, and the answer becomes just
    // the result followed by 00 (no return parameters).
    if (r != kSuccess || w.size() == dataStart) {
      w.rewind(start);
      w.byte(r);
      w.byte(0);
    } else {
      w.data()[start] = r;
    }
  };
  // Answers with the Action-Response-With-Optional-Data that run wrote at the start of scratch_:
  // in one action-response-normal when it fits the client's PDU, else its Data in blocks
  // (action-response-with-pblock, the client asking for each next one), whether the
  // parameters came in one APDU or in blocks.
  auto respond = [&](size_t bodyLength) {
    // A body shorter than 3 bytes is a result with no data and is sent as it is.
    if (bodyLength < 3 || 3 + bodyLength <= limit) {
      out.byte(0xC7), out.byte(0x01), out.byte(invoke);
      out.bytes(scratch_.data(), bodyLength);
      return out.size();
    }
    long_ = LongTransfer{};
    long_.active = true;
    long_.action = true;
    long_.client = ctx.client;
    long_.object = requestObject_;
    // Blocks carry only the method's Data, without the 3-byte header.
    std::memmove(scratch_.data(), scratch_.data() + 3, bodyLength - 3);
    long_.total = bodyLength - 3;
    return nextActionBlock(invoke, out, limit);
  };
  if (type == 1) {
    uint16_t classId = in.u16();
    const uint8_t* ln = in.take(6);
    uint8_t method = in.byte();
    uint8_t hasParams = in.byte();
    const uint8_t* params = nullptr;
    size_t paramsLength = 0;
    if (hasParams == 1) in.value(params, paramsLength);
    if (!in.ok() || hasParams > 1 || !in.atEnd()) return exception(out, 2, 3);
    Writer body(scratch_.data(), scratch_.size());
    run(classId, ln, method, params, paramsLength, body);
    return respond(body.size());
  }
  if (type == 2) {
    uint32_t block = in.u32();
    // A request for any block but the one just sent, from another client, or with no long ACTION
    // active, ends the transfer and answers kLongGetAborted with no data.
    if (!in.ok() || !long_.active || !long_.action || long_.client != ctx.client || block != long_.block) {
      long_.active = false;
      out.byte(0xC7), out.byte(0x01), out.byte(invoke), out.byte(kLongGetAborted), out.byte(0);
      return out.size();
    }
    return nextActionBlock(invoke, out, limit);
  }
  if (type == 3) {
    size_t count = in.length();
    // With list: up to 32 descriptors, then a parameter array of the same count. Each result is
    // written by run straight into out, with no block transfer.
    if (!in.ok() || count == 0 || count > 32) return exception(out, 2, 3);
    struct M {
      uint16_t classId;
      const uint8_t* ln;
      uint8_t method;
    } methods[32];
    for (size_t i = 0; i < count; ++i) {
      methods[i].classId = in.u16();
      methods[i].ln = in.take(6);
      methods[i].method = in.byte();
    }
    size_t paramCount = in.length();
    if (!in.ok() || paramCount != count) return exception(out, 2, 3);
    out.byte(0xC7), out.byte(0x03), out.byte(invoke);
    out.length(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = nullptr;
      size_t pl = 0;
      if (!in.value(p, pl)) return exception(out, 2, 3);
      run(methods[i].classId, methods[i].ln, methods[i].method, p, pl, out);
    }
    // exception(1,4) is returned when the results overflow out.
    return out.ok() ? out.size() : exception(out, 1, 4);
  }
  if (type == 4 || type == 6) {
    if (type == 4) {
      // A first parameter block discards any block transfer held in blockIn_ and names the method.
      blockIn_ = BlockIn{};
      blockIn_.active = true;
      blockIn_.action = true;
      blockIn_.client = ctx.client;
      blockIn_.classId = in.u16();
      const uint8_t* ln = in.take(6);
      blockIn_.index = in.byte();
      if (ln != nullptr) std::memcpy(blockIn_.ln, ln, 6);
    }
    bool last = in.byte() != 0;
    uint32_t block = in.u32();
    size_t rawLength = in.length();
    const uint8_t* raw = in.take(rawLength);
    if (raw == nullptr || !in.atEnd()) return exception(out, 2, 3);
    // Numbering continues from blockIn_.block. Out-of-order blocks, a foreign client or data
    // overflowing setBuffer_ end the transfer with kLongSetAborted.
    if (!blockIn_.active || !blockIn_.action || blockIn_.client != ctx.client || block != blockIn_.block + 1 ||
        blockIn_.length + rawLength > setBuffer_.size()) {
      blockIn_.active = false;
      out.byte(0xC7), out.byte(0x01), out.byte(invoke), out.byte(kLongSetAborted), out.byte(0);
      return out.size();
    }
    std::memcpy(setBuffer_.data() + blockIn_.length, raw, rawLength);
    blockIn_.length += rawLength;
    blockIn_.block = block;
    if (!last) {
      out.byte(0xC7), out.byte(0x04), out.byte(invoke);
      out.u32(block);
      return out.size();
    }
    blockIn_.active = false;
    Writer body(scratch_.data(), scratch_.size());
    // The parameters from all blocks are passed to the method together as one encoded Data.
    run(blockIn_.classId, blockIn_.ln, blockIn_.index, setBuffer_.data(), blockIn_.length, body);
    return respond(body.size());
  }
  return exception(out, 2, 2);
}

// ---------------------------------------------------------------------------------------------
// Association object handlers

uint8_t ServerSim::replyToHls(Context& ctx, Reader* params, Writer& ret) {
  // Handles HLS passes 3 and 4 as the association object's reply method: it checks the client's
  // answer to the server challenge and returns the server's answer to the client challenge. Any
  // failure clears the association and returns state_.hlsFailureResult; success makes the
  // association associated.
  Association* a = ctx.association;
  ClientConfig* cfg = clientConfig(ctx.client);
  if (a == nullptr || cfg == nullptr || a->status != Association::kPending) return kReadWriteDenied;
  const uint8_t* value = nullptr;
  size_t length = 0;
  if (params == nullptr || !params->octetString(value, length)) {
    *a = Association{};
    return state_.hlsFailureResult;
  }
  uint8_t secret[16] = {};
  // AES HLS uses the secret as a 16-byte key, so shorter secrets are padded with zeros and longer
  // ones truncated.
  std::memcpy(secret, cfg->secret.data(), std::min<size_t>(16, cfg->secret.size()));
  uint8_t expected[32];
  size_t expectedLength = 0;
  uint8_t reply[32];
  size_t replyLength = 0;
  uint8_t joined[64 + 64];
  const CipherKeys keys{state_.encryptionKey, state_.authenticationKey};
  bool ok = false;
  switch (a->mechanism) {
    case kHlsAes:
      // The client must send E(secret, server challenge), and the server replies with E(secret,
      // client challenge), each one 16-byte block.
      ok = aes128EcbEncrypt(secret, a->serverChallenge, expected) &&
           aes128EcbEncrypt(secret, a->clientChallenge, reply);
      expectedLength = replyLength = 16;
      break;
    case kHlsMd5:
    case kHlsSha1: {
      // MD5 and SHA-1 hash the challenge followed by the secret, each at most 64 bytes, so
      // joined's 128 bytes suffice; an 8-byte challenge and a 10-byte secret hash 18 bytes.
      const size_t secretLength = std::min<size_t>(cfg->secret.size(), 64);
      auto hash = [&](const uint8_t* challenge, size_t challengeLength, uint8_t* out) {
        std::memcpy(joined, challenge, challengeLength);
        std::memcpy(joined + challengeLength, cfg->secret.data(), secretLength);
        if (a->mechanism == kHlsMd5) {
          md5(joined, challengeLength + secretLength, out);
        } else {
          sha1(joined, challengeLength + secretLength, out);
        }
      };
      hash(a->serverChallenge, a->serverChallengeLength, expected);
      hash(a->clientChallenge, a->clientChallengeLength, reply);
      expectedLength = replyLength = a->mechanism == kHlsMd5 ? 16 : 20;
      ok = true;
      break;
    }
    // The GMAC reply must be 17 bytes: 0x10, the client's counter and a 12-byte tag. The expected
    // value is recomputed over the server challenge, using the client title and the counter the
    // client sent.
    case kHlsGmac: {
      // SC (0x10) | counter | 12-byte tag.
      if (length != 17 || value[0] != kAuthentication) break;
      uint32_t counter = (uint32_t(value[1]) << 24) | (uint32_t(value[2]) << 16) | (uint32_t(value[3]) << 8) | value[4];
      expected[0] = value[0];
      std::memcpy(expected + 1, value + 1, 4);
      ok = gmacChallenge(keys, a->clientTitle, counter, a->serverChallenge, a->serverChallengeLength, expected + 5);
      expectedLength = 17;
      // The server's reply uses its next counter, written big-endian, and the server title, over
      // the client challenge.
      uint32_t own = nextCounter();
      reply[0] = kAuthentication;
      for (int i = 0; i < 4; ++i) reply[1 + i] = static_cast<uint8_t>(own >> (24 - 8 * i));
      ok = ok && gmacChallenge(keys, state_.systemTitle, own, a->clientChallenge, a->clientChallengeLength, reply + 5);
      replyLength = 17;
      break;
    }
    default:
      break;
  }
  // The comparison runs only when the lengths match, and CRYPTO_memcmp compares in constant time.
  // A mechanism with no case here, such as low-level, leaves ok false and fails.
  if (!ok || length != expectedLength || CRYPTO_memcmp(value, expected, length) != 0) {
    *a = Association{};
    return state_.hlsFailureResult;
  }
  a->status = Association::kAssociated;
  // The return data is the server's reply as an octet string.
  ret.octetString(reply, replyLength);
  return kSuccess;
}

// Changes a client's secret, where client 0 means the calling client. The new secret arrives as an
// octet string of 1 to 64 bytes.
uint8_t ServerSim::changeSecret(Context& ctx, uint16_t client, Reader* params) {
  ClientConfig* cfg = clientConfig(client == 0 ? ctx.client : client);
  const uint8_t* value = nullptr;
  size_t length = 0;
  if (cfg == nullptr || params == nullptr || !params->octetString(value, length) || length == 0 || length > 64) {
    return kTypeUnmatched;
  }
  // With mechanism 2 the new secret travels enciphered under the current one (AES-128 ECB).
  if ((cfg->mechanisms & (1u << kHlsAes)) && length == 16 && cfg->secret.size() == 16) {
    // Reached for clients that allow AES HLS, hold a 16-byte secret and send 16 bytes: the value
    // is deciphered with the current secret and becomes the new one.
    uint8_t plain[16];
    if (!aes128EcbDecrypt(cfg->secret.data(), value, plain)) return kOtherReason;
    std::memcpy(cfg->secret.data(), plain, 16);
    return kSuccess;
  }
  // Other secrets replace the old one as sent, but only within the capacity already reserved;
  // longer ones give other-reason.
  if (cfg->secret.capacity() < length) return kOtherReason;  // set-up reserves room: no allocation here
  cfg->secret.assign(value, value + length);
  return kSuccess;
}

// Reads an attribute without selective access; callers hold the object as const, but get is
// non-const.
uint8_t ServerSim::readAttribute(const CosemObject& object, uint8_t index, Context& ctx, Writer& out) {
  return const_cast<CosemObject&>(object).get(index, ctx, nullptr, out);
}

// Writes the object list: one structure per object holding class id, version, logical name and
// access rights. The access rights are an array of {attribute index, access mode, selectors or
// null} and an array of {method index, access mode}, with the modes the calling client has.
// Returns other-reason on writer overflow.
uint8_t ServerSim::writeObjectList(Context& ctx, Writer& out) {
  out.array(state_.objects.size());
  for (const auto& object : state_.objects) {
    out.structure(4);
    out.longUnsigned(object->classId());
    out.unsigned8(object->version());
    out.octetString(object->logicalName().data(), 6);
    out.structure(2);
    out.array(object->attributeCount());
    for (size_t i = 1; i <= object->attributeCount(); ++i) {
      const auto& slot = object->attribute(static_cast<uint8_t>(i));
      out.structure(3);
      out.integer(static_cast<int8_t>(i));
      out.enumerated(object->access(static_cast<uint8_t>(i), ctx.client));
      if (slot.selectors.empty()) {
        out.null();
      } else {
        out.array(slot.selectors.size());
        for (uint8_t s : slot.selectors) out.integer(static_cast<int8_t>(s));
      }
    }
    out.array(object->methodCount());
    for (size_t i = 1; i <= object->methodCount(); ++i) {
      out.structure(2);
      out.integer(static_cast<int8_t>(i));
      out.enumerated(object->methodAccess(static_cast<uint8_t>(i), ctx.client));
    }
  }
  return out.ok() ? kSuccess : kOtherReason;
}

}  // namespace kel::sim::dlms
