// Association and release of a COSEM application association (ACSE, IEC 62056-5-3; DLMS UA Green
// Book), with high-level authentication in four passes:
//
//   pass 1  AARQ carries the client challenge CtoS (AC 80 n CtoS)
//   pass 2  AARE accepts with "authentication required" and the server challenge StoC (AA 80 n StoC)
//   pass 3  ACTION association LN (0.0.40.0.0.255) method 1 with f(StoC)
//   pass 4  its response carries f(CtoS), which the client checks before it trusts the association
//
//   f: mechanism 2 AES-128 ECB under the secret; 3 MD5(challenge | secret); 4 SHA-1(challenge |
//   secret); 5 SC 0x10 | IC | GMAC(EK, title | IC, 0x10 | AK | challenge)
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "dlms/stack/cipher.h"
#include "dlms/stack/cosem.h"
#include "dlms/stack/exchange.h"
#include "dlms/stack/hooks.h"
#include "dlms/stack/link.h"

namespace kel::dlms::stack {

namespace {

// Application context name and authentication mechanism name prefixes (joint-iso-ccitt(2)
// country(16) country-name(756) identified-organization(5) DLMS-UA(8) ...).
constexpr uint8_t kContextName[8] = {0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01};
constexpr uint8_t kMechanismName[6] = {0x60, 0x85, 0x74, 0x05, 0x08, 0x02};
// The logical name that hlsExchange writes after its 5-byte head for the pass-3 ACTION.
constexpr uint8_t kAssociationLn[6] = {0x00, 0x00, 0x28, 0x00, 0x00, 0xFF};

// Atomic so that setRandomSource and randomBytes may run on different threads without a data race.
// A null value selects getrandom.
std::atomic<RandomSource> gRandom{nullptr};

// getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives. The loop
// retries both cases until n bytes are filled, and gives up on any other error.
bool systemRandom(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// Mechanisms 2 to 5 take the four-pass exchange. Mechanism 1 instead sends the secret itself in
// the AARQ value element (see sendAARQ).
bool isHls(uint8_t mechanism) { return mechanism >= 2 && mechanism <= 5; }

// Length of f(challenge) on the wire. Mechanisms 2 and 3 give 16, and mechanism 4 gives 20. Any
// other value, including 5, gives the 5-byte SC|IC header plus the GMAC tag: 13 with tagLength 8,
// and 17 otherwise.
size_t hlsValueLength(const CosemClientCtx* ctx) {
  switch (ctx->mechanism) {
    case 2:
    case 3:
      return 16;
    case 4:
      return 20;
    default:
      return 5u + (ctx->tagLength == 8 ? 8u : 12u);
  }
}

// f(challenge) of the mechanism: pass 3 with StoC and the client's title, and the expected pass-4
// value with CtoS (mechanisms 2 to 4; mechanism 5 is checked against the server's counter).
uint16_t hlsValue(CosemClientCtx* ctx, const uint8_t* challenge, size_t challengeLength, uint8_t* out) {
  // The secret is cut to, or zero-padded up to, 16 bytes to form the AES key. Only a 16-byte
  // challenge is accepted, so the ECB call encrypts exactly one block. The key copy is wiped on
  // both outcomes.
  if (ctx->mechanism == 2) {
    const SecurityCipherFn encrypt = securityEncrypt();
    uint8_t key[16] = {};
    memcpy(key, ctx->password, ctx->passwordLength < 16 ? ctx->passwordLength : 16);
    const int rc = encrypt == nullptr || challengeLength != 16
                       ? -1
                       : encrypt(kCipherAesEcb, key, 16, challenge, 16, out, nullptr, 0, nullptr, 0, nullptr, 0);
    memset(key, 0, sizeof key);
    return rc == 0 ? kOk : kFailure;
  }
  // joined is sized for the longest accepted challenge plus the secret. Longer inputs fail before
  // any copy. The joined buffer is wiped after hashing, whatever the result.
  if (ctx->mechanism == 3 || ctx->mechanism == 4) {
    const SecurityHashFn hash = securityHash();
    uint8_t joined[255 + kSecretCapacity];
    if (hash == nullptr || challengeLength > 255 || ctx->passwordLength > kSecretCapacity) return kFailure;
    memcpy(joined, challenge, challengeLength);
    memcpy(joined + challengeLength, ctx->password, ctx->passwordLength);
    const int rc = hash(ctx->mechanism == 3 ? kHashMd5 : kHashSha1, joined, static_cast<uint32_t>(challengeLength + ctx->passwordLength), out);
    memset(joined, 0, sizeof joined);
    return rc == 0 ? kOk : kFailure;
  }
  // Uses the current global counter, then advances it only if the GMAC succeeds. At 0xFFFFFFFF the
  // counter is used once more and then marked exhausted, so later calls return kCounterExhausted
  // instead of wrapping to 0. The counter goes out big-endian: 0x01020304 gives 10 01 02 03 04.
  if (ctx->mechanism == 5) {
    if (ctx->globalCounterExhausted != 0) return kCounterExhausted;
    const uint32_t counter = ctx->globalCounter;
    out[0] = 0x10;
    out[1] = static_cast<uint8_t>(counter >> 24);
    out[2] = static_cast<uint8_t>(counter >> 16);
    out[3] = static_cast<uint8_t>(counter >> 8);
    out[4] = static_cast<uint8_t>(counter);
    const uint16_t rc = cosemGmac(ctx, ctx->systemTitle, counter, challenge, static_cast<uint16_t>(challengeLength), out + 5);
    if (rc != kOk) return rc;
    if (counter == 0xFFFFFFFFu) {
      ctx->globalCounterExhausted = 1;
    } else {
      ++ctx->globalCounter;
    }
    return kOk;
  }
  return kFailure;
}

// xDLMS InitiateResponse: 08 | QoS (00, or 01 and one byte) | version | 5F 1F 04 00 conformance(3)
// | server max receive PDU size(2) | VAA name(2).
uint16_t parseInitiateResponse(CosemClientCtx* ctx, const uint8_t* p, uint64_t n) {
  // After the QoS choice, twelve more bytes must be present: version 1, the fixed 4 bytes,
  // conformance 3, PDU size 2 and VAA name 2. The VAA name is checked for presence but never read.
  // Conformance and PDU size are stored big-endian into ctx.
  uint64_t i = 0;
  if (n < 1 || p[i++] != 0x08) return kUnexpectedResponse;
  if (i >= n) return kUnexpectedResponse;
  if (p[i] == 0x01) {
    i += 2;
  } else if (p[i] == 0x00) {
    i += 1;
  } else {
    return kUnexpectedResponse;
  }
  if (i + 1 + 4 + 3 + 2 + 2 > n) return kUnexpectedResponse;
  ++i;  // DLMS version
  if (p[i] != 0x5F || p[i + 1] != 0x1F || p[i + 2] != 0x04 || p[i + 3] != 0x00) return kUnexpectedResponse;
  i += 4;
  ctx->negotiatedConformance = static_cast<uint32_t>(p[i]) << 16 | static_cast<uint32_t>(p[i + 1]) << 8 | p[i + 2];
  i += 3;
  ctx->serverMaxPduSize = static_cast<uint16_t>(p[i] << 8 | p[i + 1]);
  return kOk;
}

// The initiate-error code of a confirmed-service-error (0E 01 06 code), or -1.
int initiateError(const uint8_t* c, uint64_t n) {
  // Returns the code byte as it stands, including 0. Callers only treat a value above 0 as a code.
  if (n >= 4 && c[0] == 0x0E && c[1] == 0x01 && c[2] == 0x06) return c[3];
  return -1;
}

// The content of a user-information element: 04 length content. Returns it through content/n.
bool userContent(const uint8_t* user, uint64_t length, const uint8_t** content, uint64_t* n) {
  // Empty content is refused, so callers can always read c[0]. The inner length must fit within
  // the element.
  if (length < 2 || user[0] != 0x04) return false;
  uint64_t inner = 0;
  const size_t field = berLength(user + 1, length - 1, &inner);
  if (field == 0 || inner > length - 1 - field || inner == 0) return false;
  *content = user + 1 + field;
  *n = inner;
  return true;
}

// A protected InitiateResponse (28 length SC IC ciphertext tag), checked and parsed. Only the
// global key protects it.
uint16_t parseProtectedInitiateResponse(CosemClientCtx* ctx, const uint8_t* c, uint64_t n) {
  // The length is limited to 0xFFFF because the deciphering call takes a 16-bit length. The global
  // key is forced for the call and the caller's choice restored after it. The plaintext in
  // cipherBuffer is wiped whether or not parsing succeeds.
  uint64_t inner = 0;
  const size_t field = n >= 2 ? berLength(c + 1, n - 1, &inner) : 0;
  if (field == 0 || inner > n - 1 - field || inner > 0xFFFF) return kUnexpectedResponse;
  if (ctx->cipherBuffer == nullptr || !isCipheredMode(ctx)) return kFailure;
  const uint8_t savedKey = ctx->useGlobalKey;
  ctx->useGlobalKey = 1;
  uint16_t plain = 0;
  uint16_t rc = cosemDecipherAPDU(ctx, c + 1 + field, ctx->cipherBuffer, static_cast<uint16_t>(inner), &plain);
  ctx->useGlobalKey = savedKey;
  if (rc == kOk) rc = parseInitiateResponse(ctx, ctx->cipherBuffer, plain);
  if (plain != 0) memset(ctx->cipherBuffer, 0, plain);
  return rc;
}

uint16_t parseUserInformation(CosemClientCtx* ctx, const uint8_t* user, uint64_t length) {
  // Dispatches on the first content byte. 0E is an error: a positive code is returned as it
  // stands, anything else as kRefusedNoReason. 28 is a protected response. Any other byte is
  // parsed as a plain InitiateResponse.
  const uint8_t* c = nullptr;
  uint64_t n = 0;
  if (!userContent(user, length, &c, &n)) return kUnexpectedResponse;
  if (c[0] == 0x0E) {
    const int code = initiateError(c, n);
    return code > 0 ? static_cast<uint16_t>(code) : static_cast<uint16_t>(kRefusedNoReason);
  }
  if (c[0] == 0x28) return parseProtectedInitiateResponse(ctx, c, n);
  // A plain InitiateResponse where the request was protected could have come from anyone.
  if (isCipheredMode(ctx) && ctx->securityPolicyMask != 0) return kFailure;
  return parseInitiateResponse(ctx, c, n);
}

// Clears what an association leaves in the context.
void forgetAssociation(CosemClientCtx* ctx) {
  // Resets to global-key use with no dedicated key and no verified pass-4 reply. sendAARQ calls it
  // before building a request and after a failed one, and sendRLRQ after a successful release.
  memset(ctx->serverSystemTitle, 0, sizeof ctx->serverSystemTitle);
  memset(ctx->serverChallenge, 0, sizeof ctx->serverChallenge);
  ctx->serverChallengeLength = 0;
  ctx->negotiatedConformance = 0;
  ctx->serverMaxPduSize = 0;
  ctx->dedicatedKeyInUse = 0;
  ctx->useGlobalKey = 1;
  ctx->hlsReplyVerified = 0;
}

// Passes 3 and 4.
uint16_t hlsExchange(CosemClientCtx* ctx) {
  // value has room for the longest f: 20 bytes for mechanism 4, or 17 for mechanism 5 with a
  // 12-byte tag. The invoke byte C1 written here is what processHlsReply's expected head repeats.
  // value is wiped before the put result is checked, so it is cleared on both paths.
  uint8_t value[32];
  uint16_t rc = hlsValue(ctx, ctx->serverChallenge, ctx->serverChallengeLength, value);
  if (rc != kOk) return rc;
  const size_t valueLength = hlsValueLength(ctx);
  rc = chooseProtection(ctx, kPolicyOfAssociation, nullptr);
  if (rc != kOk) return rc;
  const size_t start = beginRequest(ctx);
  ctx->invokeIdAndPriority = 0xC1;
  static const uint8_t kHead[] = {0xC3, 0x01, 0xC1, 0x00, 0x0F};
  bool ok = putBytes(ctx, kHead, sizeof kHead) && putBytes(ctx, kAssociationLn, 6) && putByte(ctx, 0x01) &&
            putByte(ctx, 0x01) && putByte(ctx, 0x09) && putByte(ctx, static_cast<uint8_t>(valueLength)) &&
            putBytes(ctx, value, valueLength);
  memset(value, 0, sizeof value);
  if (!ok) return kNoRoom;
  rc = sealRequest(ctx, start);
  if (rc != kOk) return rc;
  ctx->outstanding = kServiceHlsReply;
  return runExchange(ctx);
}

}  // namespace

// Passing null restores getrandom as the source.
void setRandomSource(RandomSource source) { gRandom.store(source); }

bool randomBytes(uint8_t* out, size_t n) {
  const RandomSource source = gRandom.load();
  return source != nullptr ? source(out, n) : systemRandom(out, n);
}

// Keeps invoke ids in 0..15: 14 gives 15, and 15 or any larger input gives 0.
uint8_t incrInvokeId(uint8_t id) { return id >= 15 ? 0 : static_cast<uint8_t>(id + 1); }

uint16_t setParamsAARQ(CosemClientCtx* ctx, uint8_t associationMode, uint8_t mechanism,
                       const uint8_t* authenticationKey, const uint8_t* encryptionKey, const uint8_t* dedicatedKey,
                       uint8_t securityPolicyCode, uint8_t tagLength, const uint8_t* systemTitle,
                       const uint8_t* password, uint8_t passwordLength, uint16_t maxPduSize,
                       uint32_t proposedConformance, uint8_t headerVariant, uint8_t callingAeInvocationId) {
  // Every check comes before the first write, so a refused call leaves ctx unchanged. Ciphering
  // support is tested before the ranges, so mode 3 without flag bit 0 reports kNoCipheringSupport
  // even if other arguments are also out of range. A policy code needs mode 3 or 4, and tag
  // lengths other than 8 or 12 are refused.
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  if ((associationMode == 3 || associationMode == 4) && (ctx->flags & 1u) == 0) return kNoCipheringSupport;
  if (associationMode < 1 || associationMode > 4 || mechanism > 5 || securityPolicyCode > 3 || headerVariant > 2) {
    return kFailure;
  }
  if (maxPduSize > ctx->apduCapacity || (tagLength != 8 && tagLength != 12) ||
      (securityPolicyCode != 0 && associationMode < 3)) {
    return kFailure;
  }
  if (password != nullptr && passwordLength > kPasswordCapacity) return kFailure;
  ctx->txApduLength = 0;
  ctx->outHeaderLength = 0;
  ctx->readPos = ctx->readEnd = 0;
  ctx->associationMode = associationMode;
  ctx->mechanism = mechanism;
  // A null key, title or password keeps the value already stored in ctx.
  if (authenticationKey != nullptr) memcpy(ctx->authenticationKey, authenticationKey, 16);
  if (encryptionKey != nullptr) memcpy(ctx->encryptionKey, encryptionKey, 16);
  if (dedicatedKey != nullptr) memcpy(ctx->dedicatedKey, dedicatedKey, 16);
  if (systemTitle != nullptr) memcpy(ctx->systemTitle, systemTitle, 8);
  ctx->securityPolicyCode = securityPolicyCode;
  // The policy code goes into the high nibble: code 3 gives mask 0x30, which also becomes the
  // current security control.
  ctx->securityPolicyMask = static_cast<uint8_t>(securityPolicyCode << 4);
  ctx->securityControl = ctx->securityPolicyMask;
  ctx->tagLength = tagLength;
  ctx->headerVariant = headerVariant;
  if (password != nullptr) {
    memset(ctx->password, 0, sizeof ctx->password);
    memcpy(ctx->password, password, passwordLength);
    ctx->passwordLength = passwordLength;
  }
  ctx->maxPduSize = maxPduSize;
  // Only the low 24 bits are kept, matching the three conformance bytes on the wire.
  ctx->proposedConformance = proposedConformance & 0xFFFFFFu;
  ctx->callingAeInvocationId = callingAeInvocationId;
  return kOk;
}

uint16_t setParamsPassword(CosemClientCtx* ctx, const uint8_t* password, uint8_t passwordLength) {
  // A zero length with a null pointer clears the secret. The whole buffer is zeroed, so no bytes
  // of a longer earlier secret remain.
  if (ctx == nullptr || passwordLength > kPasswordCapacity || (password == nullptr && passwordLength != 0)) {
    return kFailure;
  }
  ContextLock lock(ctx);
  memset(ctx->password, 0, sizeof ctx->password);
  if (passwordLength != 0) memcpy(ctx->password, password, passwordLength);
  ctx->passwordLength = passwordLength;
  return kOk;
}

// Walks the top-level elements, each bounded inside the AARE body. A context-name mismatch or an
// unknown tag only records the first such failure (2 or 5), while malformed result or diagnostic
// elements return at once. After the walk the checks run in a fixed order: first failure, missing
// result, rejection, title, user information, then authentication. A successful high-level case
// returns kHlsPending.
uint16_t _cosemAARE(CosemClientCtx* ctx, const uint8_t* apdu, uint64_t length) {
  if (ctx == nullptr || apdu == nullptr) return kFailure;
  if (length < 2 || apdu[0] != 0x61) return kUnexpectedResponse;
  uint64_t body = 0;
  size_t n = berLength(apdu + 1, length - 1, &body);
  if (n == 0 || body > length - 1 - n) return kUnexpectedResponse;
  uint64_t pos = 1 + n;
  const uint64_t end = pos + body;
  const bool hls = isHls(ctx->mechanism);
  const bool needsTitle = isCipheredMode(ctx) || ctx->mechanism == 5;
  uint16_t firstFailure = 0;
  bool haveResult = false, haveTitle = false, titleBad = false;
  bool hlsBad = false, haveMechanism = false, haveChallenge = false;
  uint8_t result = 0, diagnostic = 0;
  const uint8_t* user = nullptr;
  uint64_t userLength = 0;
  while (pos < end) {
    const uint8_t tag = apdu[pos++];
    uint64_t size = 0;
    n = berLength(apdu + pos, end - pos, &size);
    if (n == 0) return kUnexpectedResponse;
    pos += n;
    if (size > end - pos) return kUnexpectedResponse;  // an element never reaches past the AARE
    const uint8_t* e = apdu + pos;
    pos += size;
    switch (tag) {
      case 0x80:  // protocol version
      case 0xA5:  // responding AE qualifier
      case 0xA6:  // responding AP invocation id
      case 0xA7:  // responding AE invocation id
      case 0x9D:  // implementation information
        break;
      case 0xA1:
        // The element must be 9 bytes: the 8-byte prefix, then a last byte equal to the
        // association mode that was proposed.
        if (!(size == 9 && memcmp(e, kContextName, 8) == 0 && e[8] == ctx->associationMode) && firstFailure == 0) {
          firstFailure = 2;
        }
        break;
      case 0xA2:
        if (size != 3 || e[0] != 0x02 || e[1] != 0x01) return kUnexpectedResponse;
        haveResult = true;
        result = e[2];
        break;
      case 0xA3:
        // Accepts only a 5-byte element whose first byte is A1 or A2, then the fixed 03 02 01, and
        // keeps the last byte as the diagnostic.
        if (size != 5 || (e[0] != 0xA1 && e[0] != 0xA2) || e[1] != 0x03 || e[2] != 0x02 || e[3] != 0x01) {
          return kUnexpectedResponse;
        }
        diagnostic = e[4];
        break;
      case 0xA4:
        // Only the 10-byte form holding 8 title bytes is stored. Any other form is fatal only when
        // a title is needed, and then only after a result of acceptance.
        if (size == 10 && e[0] == 0x04 && e[1] == 0x08) {
          memcpy(ctx->serverSystemTitle, e + 2, 8);
          haveTitle = true;
        } else if (needsTitle) {
          titleBad = true;
        }
        break;
      case 0x88:
        if (hls && !(size == 2 && e[0] == 0x07 && e[1] == 0x80)) hlsBad = true;
        break;
      case 0x89:
        if (hls) {
          haveMechanism = true;
          if (!(size == 7 && memcmp(e, kMechanismName, 6) == 0 && e[6] == ctx->mechanism)) hlsBad = true;
        }
        break;
      case 0xAA:
        if (hls) {
          haveChallenge = true;
          // The inner length must equal size - 2 and be at most 254. For example, size 18 with a
          // length byte of 16 stores a 16-byte challenge. The challenge is stored before the later
          // checks decide whether it can be used.
          if (size < 2 || e[0] != 0x80 || e[1] != size - 2 || e[1] > 254) {
            hlsBad = true;
          } else {
            ctx->serverChallengeLength = e[1];
            memcpy(ctx->serverChallenge, e + 2, e[1]);
          }
        }
        break;
      case 0xBE:
        user = e;
        userLength = size;
        break;
      default:
        if (firstFailure == 0) firstFailure = 5;
        break;
    }
  }
  if (firstFailure != 0) return firstFailure;
  if (!haveResult) return kUnexpectedResponse;
  // On rejection the diagnostic wins if it is nonzero. Otherwise an initiate-error code in the
  // user information is used, and failing that kRefusedNoReason.
  if (result != 0) {
    if (diagnostic != 0) return diagnostic;
    const uint8_t* c = nullptr;
    uint64_t cn = 0;
    if (user != nullptr && userContent(user, userLength, &c, &cn)) {
      const int code = initiateError(c, cn);
      if (code > 0) return static_cast<uint16_t>(code);
    }
    return kRefusedNoReason;
  }
  if (titleBad || (needsTitle && !haveTitle)) return kFailure;
  if (user == nullptr) return kUnexpectedResponse;
  const uint16_t rc = parseUserInformation(ctx, user, userLength);
  if (rc != kOk) return rc;
  if (!hls) return kOk;
  // High-level authentication: the server's mechanism and a usable challenge must be there. A
  // challenge shorter than 8 bytes (IEC 62056-5-3) or the client's own would make pass 3 replayable.
  if (hlsBad || !haveMechanism || !haveChallenge || ctx->serverChallengeLength < 8 ||
      (ctx->mechanism == 2 && ctx->serverChallengeLength != 16) ||
      (ctx->serverChallengeLength == ctx->clientChallengeLength &&
       memcmp(ctx->serverChallenge, ctx->clientChallenge, ctx->clientChallengeLength) == 0)) {
    return kHlsFailure;
  }
  return kHlsPending;
}

// Only a full success marks the association open. kHlsPending leaves connected as it was until
// processHlsReply checks pass 4.
uint16_t processAare(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint16_t rc = _cosemAARE(ctx, ctx->rxApdu + offset, length);
  if (rc == kOk) ctx->connected = 2;
  return rc;
}

// The reply must start with C7 01 C1 00 01, then an optional 00 byte, then tag 09 with a length
// equal to hlsValueLength. Mechanism 5 takes a separate path, since hlsValue would use and advance
// the client's own counter. Instead it takes the counter from the reply, computes the GMAC over
// CtoS under the server's title, and compares only the tag bytes after the 5-byte header.
uint16_t processHlsReply(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  const size_t expected = hlsValueLength(ctx);
  static const uint8_t kHead[] = {0xC7, 0x01, 0xC1, 0x00, 0x01};
  if (length < sizeof kHead + 2 || memcmp(a, kHead, sizeof kHead) != 0) return kHlsFailure;
  uint64_t i = sizeof kHead;
  if (a[i] == 0x00) ++i;  // Get-Data-Result choice: data
  if (i + 2 > length || a[i] != 0x09 || a[i + 1] != expected || i + 2 + expected > length) return kHlsFailure;
  const uint8_t* value = a + i + 2;
  uint8_t computed[32];
  bool match = false;
  if (ctx->mechanism == 5) {
    const uint32_t counter = static_cast<uint32_t>(value[1]) << 24 | static_cast<uint32_t>(value[2]) << 16 |
                             static_cast<uint32_t>(value[3]) << 8 | value[4];
    match = value[0] == 0x10 &&
            cosemGmac(ctx, ctx->serverSystemTitle, counter, ctx->clientChallenge, ctx->clientChallengeLength,
                      computed) == kOk &&
            sameBytes(computed, value + 5, expected - 5);
  } else {
    match = hlsValue(ctx, ctx->clientChallenge, ctx->clientChallengeLength, computed) == kOk &&
            sameBytes(computed, value, expected);
  }
  // computed is wiped before the result is acted on, so it is cleared on both outcomes.
  memset(computed, 0, sizeof computed);
  if (!match) return kHlsFailure;
  ctx->hlsReplyVerified = 1;
  ctx->connected = 2;
  return kOk;
}

uint16_t sendAARQ(CosemClientCtx* ctx, uint8_t withInvocationId, uint8_t securityPolicyCode,
                  CosemInvocationCounter* invocationCounter, const uint8_t* clientChallenge,
                  uint8_t clientChallengeLength, uint8_t withDedicatedKey, uint8_t confirmed,
                  uint16_t assumedServerPduSize) {
  (void)clientChallenge;  // challenges are always fresh random bytes, never a caller's
  // The steps run in order: validate, then fix the policy, forget the last association, set the
  // counter and draw a fresh challenge. The AARQ is then built and sent. When the AARE asks for
  // it, passes 3 and 4 follow. Finally the challenges are wiped and the counter reported.
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  if (!usesChannel(ctx->transport) && ctx->transport != kTransportPlc) return kFailure;
  if (ctx->txApdu == nullptr) return kFailure;
  if (!portReady(ctx)) return kPortClosed;
  const bool ciphered = isCipheredMode(ctx);
  if (ciphered && (ctx->flags & 1u) == 0) return kNoCipheringSupport;
  if (securityPolicyCode > 3 || (!ciphered && securityPolicyCode != 0)) return kFailure;
  if (withDedicatedKey != 0 && !ciphered) return kFailure;  // a dedicated key travels only enciphered
  const uint8_t mechanism = ctx->mechanism;
  // Mechanisms 2 to 4 need a secret of 1 to kSecretCapacity bytes, the range hlsValue accepts for
  // hashing.
  if (mechanism >= 2 && mechanism <= 4 && (ctx->passwordLength == 0 || ctx->passwordLength > kSecretCapacity)) {
    return kHlsSecretLength;
  }
  const uint8_t policyMask = ciphered ? static_cast<uint8_t>(securityPolicyCode << 4) : 0;
  // A dedicated key always sends the initiate request with control 0x30, whatever the policy.
  const uint8_t initiateControl = withDedicatedKey != 0 ? 0x30 : policyMask;
  if ((initiateControl != 0 && allZero(ctx->encryptionKey, 16)) ||
      ((initiateControl & 0x10) != 0 && allZero(ctx->authenticationKey, 16)) ||
      (mechanism == 5 && (allZero(ctx->encryptionKey, 16) || allZero(ctx->authenticationKey, 16))) ||
      (withDedicatedKey != 0 && allZero(ctx->dedicatedKey, 16))) {
    return kKeyNotSet;
  }
  if (ciphered) {
    ctx->securityPolicyCode = securityPolicyCode;
    ctx->securityPolicyMask = policyMask;
  }

  // A new association: nothing of the last one is kept.
  forgetAssociation(ctx);
  // The state drops back from 2 to 1, and non-HDLC transports are always set to 1. On HDLC, a
  // state other than 2 is kept as it was.
  if (ctx->connected == 2 || !isHdlcTransport(ctx->transport)) ctx->connected = 1;
  if (invocationCounter != nullptr && invocationCounter->use == 1) setFrameCouter(ctx, invocationCounter->counter);
  ctx->clientChallengeLength = 0;
  if (isHls(mechanism)) {
    uint8_t length = 16;
    // Mechanism 2 always uses 16 bytes. The others take the caller's length only within 8..64 and
    // 16 otherwise: 4 gives 16, and 32 gives 32.
    if (mechanism != 2 && clientChallengeLength >= 8 && clientChallengeLength <= 64) length = clientChallengeLength;
    if (!randomBytes(ctx->clientChallenge, length)) return kFailure;
    ctx->clientChallengeLength = length;
  }
  ctx->savedSecurityControl = ctx->securityControl;

  // The AARQ's elements, then 60 and their length in front.
  uint8_t body[320];
  size_t n = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) body[n++] = b;
  };
  put({0xA1, 0x09});
  memcpy(body + n, kContextName, 8);
  n += 8;
  body[n++] = ctx->associationMode;
  if (ciphered || mechanism == 5) {
    put({0xA6, 0x0A, 0x04, 0x08});
    memcpy(body + n, ctx->systemTitle, 8);
    n += 8;
  }
  if (withInvocationId != 0) put({0xA9, 0x03, 0x02, 0x01, ctx->callingAeInvocationId});
  if (mechanism >= 1) {
    put({0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07});
    memcpy(body + n, kMechanismName, 6);
    n += 6;
    body[n++] = mechanism;
    const uint8_t* value = mechanism == 1 ? ctx->password : ctx->clientChallenge;
    const uint8_t valueLength = mechanism == 1 ? ctx->passwordLength : ctx->clientChallengeLength;
    // The outer length is the inner length plus 2. A 16-byte challenge gives AC 12 80 10, then the
    // 16 bytes.
    put({0xAC, static_cast<uint8_t>(valueLength + 2), 0x80, valueLength});
    memcpy(body + n, value, valueLength);
    n += valueLength;
  }
  uint8_t initiate[40];
  size_t initiateLength = buildInitiateRequest(ctx, initiate, withDedicatedKey != 0, confirmed != 0);
  uint8_t user[96];
  size_t userLength = 0;
  // The security control is set only for this sealing, then restored from savedSecurityControl.
  // The plaintext initiate is wiped whatever the result.
  if (initiateControl != 0) {
    // glo-initiateRequest: 21 length SC IC ciphertext [tag], under the global key.
    uint8_t sealed[64];
    uint16_t sealedLength = 0;
    ctx->securityControl = initiateControl;
    ctx->useGlobalKey = 1;
    const uint16_t rc = cosemCipherAPDU(ctx, initiate, sealed, static_cast<uint16_t>(initiateLength), &sealedLength);
    ctx->securityControl = ctx->savedSecurityControl;
    memset(initiate, 0, sizeof initiate);
    if (rc != kOk) return rc;
    user[userLength++] = 0x21;
    // The length covers the 5-byte security header plus the sealed bytes that follow it.
    userLength += putBerLength(user + userLength, 5u + sealedLength);
    memcpy(user + userLength, ctx->securityHeader, 5);
    userLength += 5;
    memcpy(user + userLength, sealed, sealedLength);
    userLength += sealedLength;
  } else {
    memcpy(user, initiate, initiateLength);
    userLength = initiateLength;
    memset(initiate, 0, sizeof initiate);
  }
  body[n++] = 0xBE;
  // The outer length counts the 04 byte, its own BER length field and the content.
  n += putBerLength(body + n, 1 + berLengthSize(userLength) + userLength);
  body[n++] = 0x04;
  n += putBerLength(body + n, userLength);
  memcpy(body + n, user, userLength);
  n += userLength;
  memset(user, 0, sizeof user);

  beginRequest(ctx);
  uint8_t head[4] = {0x60};
  const size_t headLength = 1 + putBerLength(head + 1, n);
  const bool fits = putBytes(ctx, head, headLength) && putBytes(ctx, body, n);
  memset(body, 0, sizeof body);
  if (!fits) return kNoRoom;
  ctx->requestSecurityControl = 0;
  ctx->requestDedicated = 0;

  uint16_t rc = kOk;
  // Unconfirmed: on HDLC the frame mode is switched to 0 only for this send and then back to 1. On
  // success, the PDU size and the full 24-bit conformance are assumed, since no response arrives.
  if (confirmed == 0) {
    // The server answers nothing: the association stands as proposed.
    if (isHdlcTransport(ctx->transport)) ctx->frameMode = 0;
    rc = transportSend(ctx);
    ctx->frameMode = 1;
    if (rc == kOk) {
      ctx->connected = 2;
      ctx->serverMaxPduSize = assumedServerPduSize;
      ctx->negotiatedConformance = 0xFFFFFFu;
    }
  } else {
    ctx->outstanding = kServiceAssociate;
    rc = runExchange(ctx);
    // Passes 3 and 4 run only when the AARE returned kHlsPending. Their result becomes the result
    // of the whole call.
    if (rc == kHlsPending) rc = hlsExchange(ctx);
  }
  ctx->outstanding = kServiceNone;
  ctx->securityControl = ctx->securityPolicyMask;
  // On failure, an open state falls back to 1 and association data is cleared. dedicatedKeyInUse
  // is set only after a successful association.
  if (rc != kOk) {
    if (ctx->connected == 2) ctx->connected = 1;
    forgetAssociation(ctx);
  } else {
    ctx->dedicatedKeyInUse = withDedicatedKey != 0 ? 1 : 0;
  }
  memset(ctx->clientChallenge, 0, sizeof ctx->clientChallenge);
  memset(ctx->serverChallenge, 0, sizeof ctx->serverChallenge);
  reportCounter(ctx, invocationCounter);
  return rc;
}

// A nonzero reason is returned as the result, leaving connected unchanged. A protected user
// information is deciphered and must parse as an InitiateResponse. Plain user information is not
// examined.
uint16_t processRlre(CosemClientCtx* ctx, uint64_t offset, uint64_t length) {
  const uint8_t* a = ctx->rxApdu + offset;
  uint64_t body = 0;
  const size_t n = length >= 2 ? berLength(a + 1, length - 1, &body) : 0;
  if (n == 0 || body > length - 1 - n) return kUnexpectedResponse;
  uint64_t pos = 1 + n;
  const uint64_t end = pos + body;
  uint8_t reason = 0;
  while (pos < end) {
    const uint8_t tag = a[pos++];
    uint64_t size = 0;
    const size_t field = berLength(a + pos, end - pos, &size);
    if (field == 0 || size > end - pos - field) {
      // An element that reaches past the RLRE cannot be decoded. The reason must be there; the
      // user information of a release carries nothing the client still needs, so a damaged one
      // is left aside.
      if (tag == 0xBE) break;
      return kUnexpectedResponse;
    }
    pos += field;
    const uint8_t* e = a + pos;
    pos += size;
    if (tag == 0x80) {
      if (size != 1) return kUnexpectedResponse;
      reason = e[0];
    } else if (tag == 0xBE) {
      const uint8_t* c = nullptr;
      uint64_t cn = 0;
      if (!userContent(e, size, &c, &cn)) return kUnexpectedResponse;
      if (c[0] == 0x28) {
        const uint16_t rc = parseProtectedInitiateResponse(ctx, c, cn);
        if (rc != kOk) return rc;
      }
    }
  }
  if (reason != 0) return reason;
  ctx->connected = 1;
  return kOk;
}

uint16_t sendRLRQ(CosemClientCtx* ctx, uint8_t reason, int8_t securityPolicyCode,
                  CosemInvocationCounter* invocationCounter, uint8_t confirmed) {
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  if (ctx->txApdu == nullptr) return kFailure;
  const bool ciphered = isCipheredMode(ctx);
  if (!ciphered && securityPolicyCode > 0) return kFailure;
  // kPolicyOfAssociation selects the association's own policy code, or 0 when not ciphered. An
  // explicit code must be 0..3, and above 0 only in a ciphered mode.
  if (securityPolicyCode < kPolicyOfAssociation || securityPolicyCode > 3) return kFailure;
  if (!portReady(ctx)) return kPortClosed;
  const uint8_t policy =
      securityPolicyCode == kPolicyOfAssociation ? (ciphered ? ctx->securityPolicyCode : 0) : static_cast<uint8_t>(securityPolicyCode);
  if (invocationCounter != nullptr && invocationCounter->use == 1) setFrameCouter(ctx, invocationCounter->counter);

  uint8_t body[96];
  size_t n = 0;
  body[n++] = 0x80;
  body[n++] = 0x01;
  body[n++] = reason;
  // Adds a glo-initiateRequest to the user information. A dedicated association forces control
  // 0x30. The control and key choice are saved around the sealing and restored exactly.
  if (ciphered && policy != 0) {
    const bool dedicated = ctx->dedicatedKeyInUse != 0;
    const uint8_t control = dedicated ? 0x30 : static_cast<uint8_t>(policy << 4);
    if (allZero(ctx->encryptionKey, 16) || ((control & 0x10) != 0 && allZero(ctx->authenticationKey, 16))) {
      return kKeyNotSet;
    }
    uint8_t initiate[40];
    const size_t initiateLength = buildInitiateRequest(ctx, initiate, dedicated, true);
    uint8_t sealed[64];
    uint16_t sealedLength = 0;
    const uint8_t savedControl = ctx->securityControl, savedKey = ctx->useGlobalKey;
    ctx->securityControl = control;
    ctx->useGlobalKey = 1;
    const uint16_t rc = cosemCipherAPDU(ctx, initiate, sealed, static_cast<uint16_t>(initiateLength), &sealedLength);
    ctx->securityControl = savedControl;
    ctx->useGlobalKey = savedKey;
    memset(initiate, 0, sizeof initiate);
    if (rc != kOk) return rc;
    // The glo element is its tag byte, the BER length field of its content, then the 5-byte header
    // and the sealed bytes.
    const size_t glo = 1 + berLengthSize(5u + sealedLength) + 5 + sealedLength;
    body[n++] = 0xBE;
    n += putBerLength(body + n, 1 + berLengthSize(glo) + glo);
    body[n++] = 0x04;
    n += putBerLength(body + n, glo);
    body[n++] = 0x21;
    n += putBerLength(body + n, 5u + sealedLength);
    memcpy(body + n, ctx->securityHeader, 5);
    n += 5;
    memcpy(body + n, sealed, sealedLength);
    n += sealedLength;
  }
  beginRequest(ctx);
  uint8_t head[4] = {0x62};
  const size_t headLength = 1 + putBerLength(head + 1, n);
  if (!putBytes(ctx, head, headLength) || !putBytes(ctx, body, n)) return kNoRoom;
  ctx->requestSecurityControl = 0;
  uint16_t rc = kOk;
  if (confirmed == 0) {
    if (isHdlcTransport(ctx->transport)) ctx->frameMode = 0;
    rc = transportSend(ctx);
    ctx->frameMode = 1;
    // Unconfirmed release: only an open association (state 2) drops to 1, and only when the send
    // succeeded.
    if (rc == kOk && ctx->connected == 2) ctx->connected = 1;
  } else {
    ctx->outstanding = kServiceRelease;
    rc = runExchange(ctx);
    ctx->outstanding = kServiceNone;
  }
  // Association data is cleared only on success. A failed release keeps the titles, key choice and
  // negotiated values.
  if (rc == kOk) forgetAssociation(ctx);
  reportCounter(ctx, invocationCounter);
  return rc;
}

// Needs an open association and ciphering support. Requesting the dedicated key fails with
// kBadLengthForm unless the association was opened with one. Any value other than 1 switches back
// to the global key.
uint16_t useDedicatedCiphering(CosemClientCtx* ctx, uint8_t useDedicated) {
  if (ctx == nullptr) return kFailure;
  ContextLock lock(ctx);
  if (ctx->connected != 2 || (ctx->flags & 1u) == 0) return kFailure;
  if (useDedicated == 1) {
    if (ctx->dedicatedKeyInUse == 0) return kBadLengthForm;
    ctx->useGlobalKey = 0;
  } else {
    ctx->useGlobalKey = 1;
  }
  return kOk;
}

}  // namespace kel::dlms::stack
