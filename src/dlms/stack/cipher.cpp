// APDU ciphering with security suite 0 and the library's LibTomCrypt security callbacks.
#include "dlms/stack/cipher.h"

#include <tomcrypt.h>

#include <atomic>
#include <cstring>

namespace kel::dlms::stack {

namespace {

// Process-wide callback pointers shared by every context. They are atomic so that registering,
// installing the defaults and loading can happen on different threads. Each stays null until
// registerSecurityCallbacks or ensureSecurityCallbacks stores a function.
std::atomic<SecurityCipherFn> gEncrypt{nullptr};
std::atomic<SecurityCipherFn> gDecrypt{nullptr};
std::atomic<SecurityHashFn> gHash{nullptr};

// Registers the AES descriptor with LibTomCrypt once and returns its table index. Initialising the
// function-local static runs once, even under concurrent first calls. A negative index makes both
// runners below return -1.
int aesIndex() {
  static const int index = [] {
    register_cipher(&aes_desc);
    return find_cipher("aes");
  }();
  return index;
}

// One-shot AES-GCM over the input and the AAD. With inputLength 0 and no output it only computes
// the tag over the AAD, as in GMAC. It never checks a received tag: it only writes the computed
// one to tagOut, and the callers compare it themselves.
int gcmRun(int direction, const uint8_t* key, uint32_t keyLength, const uint8_t* input, uint32_t inputLength,
           uint8_t* output, const uint8_t* iv, uint32_t ivLength, const uint8_t* aad, uint32_t aadLength,
           uint8_t* tagOut, uint32_t tagLength) {
  const int cipher = aesIndex();
  if (cipher < 0 || key == nullptr || iv == nullptr || tagLength > 16) return -1;
  gcm_state state;
  int rc = gcm_init(&state, cipher, key, static_cast<int>(keyLength));
  if (rc == CRYPT_OK) rc = gcm_add_iv(&state, iv, ivLength);
  // Security control 0x20 has no additional data, so the AAD step is skipped.
  if (rc == CRYPT_OK && aadLength != 0) rc = gcm_add_aad(&state, aad, aadLength);
  if (rc == CRYPT_OK && inputLength != 0) {
    // LibTomCrypt names the plaintext and ciphertext buffers by direction.
    rc = direction == GCM_ENCRYPT
             ? gcm_process(&state, const_cast<uint8_t*>(input), inputLength, output, GCM_ENCRYPT)
             : gcm_process(&state, output, inputLength, const_cast<uint8_t*>(input), GCM_DECRYPT);
  }
  // gcm_done writes the full 16-byte tag here. Only tagLength bytes (8 or 12 from the callers) are
  // copied out, which is why tagLength above 16 is refused.
  uint8_t tag[16];
  unsigned long tagSize = sizeof tag;
  if (rc == CRYPT_OK) rc = gcm_done(&state, tag, &tagSize);
  if (rc == CRYPT_OK && tagOut != nullptr) memcpy(tagOut, tag, tagLength);
  // The state and the tag are wiped on success and failure alike, so key material and the tag do
  // not stay on the stack.
  zeromem(&state, sizeof state);
  zeromem(tag, sizeof tag);
  return rc == CRYPT_OK ? 0 : -1;
}

// Runs exactly one 16-byte AES block in ECB. Rounds 0 lets aes_setup pick the default for the key
// size, and it rejects key sizes AES does not support.
int ecbRun(bool encrypt, const uint8_t* key, uint32_t keyLength, const uint8_t* input, uint8_t* output) {
  const int cipher = aesIndex();
  if (cipher < 0 || key == nullptr || input == nullptr || output == nullptr) return -1;
  symmetric_key schedule;
  if (aes_setup(key, static_cast<int>(keyLength), 0, &schedule) != CRYPT_OK) return -1;
  const int rc = encrypt ? aes_ecb_encrypt(input, output, &schedule) : aes_ecb_decrypt(input, output, &schedule);
  zeromem(&schedule, sizeof schedule);
  return rc == CRYPT_OK ? 0 : -1;
}

// Big-endian, e.g. 0x01020304 becomes 01 02 03 04. The same counter bytes go into both the IV and
// the security header, so the receiver can rebuild the IV.
void putCounter(uint8_t* out, uint32_t counter) {
  out[0] = static_cast<uint8_t>(counter >> 24);
  out[1] = static_cast<uint8_t>(counter >> 16);
  out[2] = static_cast<uint8_t>(counter >> 8);
  out[3] = static_cast<uint8_t>(counter);
}

// Only the three suite-0 values are accepted; any other bit set in the byte makes it invalid.
bool validControl(uint8_t sc) { return sc == 0x10 || sc == 0x20 || sc == 0x30; }

// The same useGlobalKey flag also picks the counter pair in the cipher and decipher functions, so
// a key and its counters always change together.
const uint8_t* activeKey(const CosemClientCtx* ctx) {
  return ctx->useGlobalKey != 0 ? ctx->encryptionKey : ctx->dedicatedKey;
}

}  // namespace

int securityLibEncrypt(uint8_t mode, const uint8_t* key, uint32_t keyLength, const uint8_t* input,
                       uint32_t inputLength, uint8_t* output, const uint8_t* initialVector, uint32_t ivLength,
                       const uint8_t* additionalData, uint32_t additionalLength, uint8_t* tagOut, uint32_t tagLength) {
  if (mode == kCipherAesEcb) return ecbRun(true, key, keyLength, input, output);
  if (mode == kCipherGcm) {
    return gcmRun(GCM_ENCRYPT, key, keyLength, input, inputLength, output, initialVector, ivLength, additionalData,
                  additionalLength, tagOut, tagLength);
  }
  return 0;
}

int securityLibDecrypt(uint8_t mode, const uint8_t* key, uint32_t keyLength, const uint8_t* input,
                       uint32_t inputLength, uint8_t* output, const uint8_t* initialVector, uint32_t ivLength,
                       const uint8_t* additionalData, uint32_t additionalLength, uint8_t* tagOut, uint32_t tagLength) {
  if (mode == kCipherAesEcb) return ecbRun(false, key, keyLength, input, output);
  if (mode == kCipherGcm) {
    return gcmRun(GCM_DECRYPT, key, keyLength, input, inputLength, output, initialVector, ivLength, additionalData,
                  additionalLength, tagOut, tagLength);
  }
  return 0;
}

int securityLibHash(uint8_t mode, const uint8_t* data, uint32_t length, uint8_t* output) {
  if (output == nullptr || (data == nullptr && length != 0)) return -1;
  hash_state state;
  int rc = CRYPT_OK;
  if (mode == kHashMd5) {
    rc = md5_init(&state);
    if (rc == CRYPT_OK) rc = md5_process(&state, data, length);
    if (rc == CRYPT_OK) rc = md5_done(&state, output);
  } else if (mode == kHashSha1) {
    rc = sha1_init(&state);
    if (rc == CRYPT_OK) rc = sha1_process(&state, data, length);
    if (rc == CRYPT_OK) rc = sha1_done(&state, output);
  }
  return rc == CRYPT_OK ? 0 : -1;
}

// A null argument leaves the current pointer as it is, so a caller can replace the hash callback
// alone.
void registerSecurityCallbacks(SecurityCipherFn encrypt, SecurityCipherFn decrypt, SecurityHashFn hash) {
  if (encrypt != nullptr) gEncrypt.store(encrypt);
  if (decrypt != nullptr) gDecrypt.store(decrypt);
  if (hash != nullptr) gHash.store(hash);
}

// Each compare-exchange installs a library default only while its slot is still null. A callback
// registered earlier, even from another thread, is never overwritten.
void ensureSecurityCallbacks() {
  SecurityCipherFn none = nullptr;
  gEncrypt.compare_exchange_strong(none, &securityLibEncrypt);
  none = nullptr;
  gDecrypt.compare_exchange_strong(none, &securityLibDecrypt);
  SecurityHashFn noHash = nullptr;
  gHash.compare_exchange_strong(noHash, &securityLibHash);
}

SecurityCipherFn securityEncrypt() { return gEncrypt.load(); }
SecurityCipherFn securityDecrypt() { return gDecrypt.load(); }
SecurityHashFn securityHash() { return gHash.load(); }

uint16_t cosemCipherAPDU(CosemClientCtx* ctx, const uint8_t* plaintext, uint8_t* output, uint16_t length,
                         uint16_t* outputLength) {
  // Cleared first so that every failure path, and security control 0, reports a length of 0.
  if (outputLength != nullptr) *outputLength = 0;
  if (ctx == nullptr) return kFailure;
  const uint8_t sc = ctx->securityControl;
  if (sc == 0) return kOk;
  if (!validControl(sc) || (plaintext == nullptr && length != 0) || output == nullptr) return kFailure;
  const SecurityCipherFn encrypt = gEncrypt.load();
  if (encrypt == nullptr) return kFailure;
  const bool global = ctx->useGlobalKey != 0;
  // References, so the increment or exhaustion at the end lands in the context fields of the
  // chosen key.
  uint32_t& counter = global ? ctx->globalCounter : ctx->dedicatedCounter;
  uint8_t& exhausted = global ? ctx->globalCounterExhausted : ctx->dedicatedCounterExhausted;
  if (exhausted != 0) return kCounterExhausted;
  // Any configured value other than 8 gives a 12-byte tag.
  const uint8_t tagLength = ctx->tagLength == 8 ? 8 : 12;

  uint8_t* aad = ctx->cipherBuffer;
  uint32_t aadLength = 0;
  // AAD sizes: for 0x10 with length 20 the AAD is 1 + 16 + 20 = 37 bytes; for 0x30 it is always
  // 17. The size is checked against apduCapacity before writing into cipherBuffer.
  if (sc == 0x10 || sc == 0x30) {
    const uint64_t need = 17u + (sc == 0x10 ? length : 0u);
    if (aad == nullptr || need > ctx->apduCapacity) return kFailure;
    aad[0] = sc;
    memcpy(aad + 1, ctx->authenticationKey, 16);
    if (sc == 0x10 && length != 0) memcpy(aad + 17, plaintext, length);
    aadLength = static_cast<uint32_t>(need);
  }
  // The IV is the client system title followed by the counter, so the server can rebuild it from
  // the security header.
  memcpy(ctx->initialVector, ctx->systemTitle, 8);
  putCounter(ctx->initialVector + 8, counter);
  ctx->securityHeader[0] = sc;
  putCounter(ctx->securityHeader + 1, counter);

  int rc = 0;
  // For 0x10 only a GMAC is computed. The plaintext is copied to output afterwards, with memmove
  // so that output may overlap plaintext.
  if (sc == 0x10) {
    rc = encrypt(kCipherGcm, activeKey(ctx), 16, nullptr, 0, nullptr, ctx->initialVector, 12, aad, aadLength,
                 ctx->tag, tagLength);
    if (rc == 0 && length != 0) memmove(output, plaintext, length);
  } else {
    // For 0x20 tagOut is null and the tag length is 0, so gcmRun finishes GCM but copies no tag.
    rc = encrypt(kCipherGcm, activeKey(ctx), 16, plaintext, length, output, ctx->initialVector, 12, aad, aadLength,
                 sc == 0x30 ? ctx->tag : nullptr, sc == 0x30 ? tagLength : 0);
  }
  // The AAD holds the authentication key, so it is wiped before any return.
  if (aad != nullptr && aadLength != 0) memset(aad, 0, aadLength);
  if (rc != 0) return kFailure;
  const bool authenticated = sc != 0x20;
  // The tag follows the text, so output must hold length + tagLength bytes.
  if (authenticated) memcpy(output + length, ctx->tag, tagLength);
  // E.g. length 100 with 0x30 and a 12-byte tag gives 112; with 0x20 it stays 100.
  if (outputLength != nullptr) *outputLength = static_cast<uint16_t>(length + (authenticated ? tagLength : 0));
  // The counter value just used is spent; the last one leaves the key with nothing to use.
  if (counter == 0xFFFFFFFFu) {
    // Later calls with this key return kCounterExhausted until setFrameCouter resets the global
    // key.
    exhausted = 1;
  } else {
    ++counter;
  }
  return kOk;
}

uint16_t cosemDecipherAPDU(CosemClientCtx* ctx, const uint8_t* input, uint8_t* output, uint16_t length,
                           uint16_t* plainLength) {
  if (plainLength != nullptr) *plainLength = 0;
  // The security header alone takes 5 bytes: control byte plus 4-byte counter.
  if (ctx == nullptr || input == nullptr || output == nullptr || length < 5) return kFailure;
  const uint8_t sc = input[0];
  // Example: mask 0x10 accepts 0x10 and 0x30 but refuses 0x20; mask 0 accepts any of the three.
  if (!validControl(sc) || (sc & ctx->securityPolicyMask) != ctx->securityPolicyMask) return kFailure;
  const SecurityCipherFn decrypt = gDecrypt.load();
  const SecurityCipherFn encrypt = gEncrypt.load();
  // Both callbacks are required because 0x10 is verified by recomputing the GMAC with the encrypt
  // callback.
  if (decrypt == nullptr || encrypt == nullptr) return kFailure;
  const bool authenticated = sc != 0x20;
  const uint8_t tagLength = authenticated ? (ctx->tagLength == 8 ? 8 : 12) : 0;
  // The text must not be empty: with a 12-byte tag, length must be at least 18.
  if (length <= 5u + tagLength) return kFailure;
  const uint32_t counter = (static_cast<uint32_t>(input[1]) << 24) | (static_cast<uint32_t>(input[2]) << 16) |
                           (static_cast<uint32_t>(input[3]) << 8) | input[4];
  const bool global = ctx->useGlobalKey != 0;
  const uint8_t valid = global ? ctx->receivedGlobalValid : ctx->receivedDedicatedValid;
  const uint32_t last = global ? ctx->receivedGlobalCounter : ctx->receivedDedicatedCounter;
  // Counters must strictly increase per key. Before the first accepted response (valid flag 0),
  // any counter passes.
  if (valid != 0 && counter <= last) return kCounterReplayed;

  const uint8_t* text = input + 5;
  // E.g. length 30 with a 12-byte tag leaves 30 - 5 - 12 = 13 bytes of text.
  const uint16_t textLength = static_cast<uint16_t>(length - 5 - tagLength);
  uint8_t iv[12];
  // The IV uses the server's system title, not the client's.
  memcpy(iv, ctx->serverSystemTitle, 8);
  putCounter(iv + 8, counter);
  // 12 bytes hold either tag length, and the array starts zeroed.
  uint8_t computed[12] = {};
  uint8_t* aad = ctx->cipherBuffer2;
  uint32_t aadLength = 0;
  if (authenticated) {
    const uint64_t need = 17u + (sc == 0x10 ? textLength : 0u);
    if (aad == nullptr || need > ctx->apduCapacity) return kFailure;
    aad[0] = sc;
    memcpy(aad + 1, ctx->authenticationKey, 16);
    if (sc == 0x10) memcpy(aad + 17, text, textLength);
    aadLength = static_cast<uint32_t>(need);
  }
  int rc = 0;
  if (sc == 0x10) {
    // For 0x10 the text arrives readable, so its GMAC is recomputed over 0x10 | AK | text and
    // compared below.
    rc = encrypt(kCipherGcm, activeKey(ctx), 16, nullptr, 0, nullptr, iv, 12, aad, aadLength, computed, tagLength);
  } else {
    // Decryption writes plaintext into output before the tag is checked; the mismatch branch below
    // clears it again.
    rc = decrypt(kCipherGcm, activeKey(ctx), 16, text, textLength, output, iv, 12, aad, aadLength,
                 authenticated ? computed : nullptr, tagLength);
  }
  if (aad != nullptr && aadLength != 0) memset(aad, 0, aadLength);
  if (rc != 0) return kFailure;
  if (authenticated) {
    uint8_t difference = 0;
    // Differences are ORed over every byte with no early exit, so the time taken does not depend
    // on where the tags differ.
    for (uint8_t i = 0; i < tagLength; ++i) difference |= static_cast<uint8_t>(computed[i] ^ input[5 + textLength + i]);
    if (difference != 0) {
      if (sc != 0x10) memset(output, 0, textLength);  // nothing from a refused response is left readable
      return kFailure;
    }
    memcpy(ctx->tag, computed, tagLength);
  }
  // For 0x10 the text reaches output only after its tag has matched.
  if (sc == 0x10) memmove(output, text, textLength);
  // The replay counter advances only after every check has passed.
  if (global) {
    ctx->receivedGlobalCounter = counter;
    ctx->receivedGlobalValid = 1;
  } else {
    ctx->receivedDedicatedCounter = counter;
    ctx->receivedDedicatedValid = 1;
  }
  if (plainLength != nullptr) *plainLength = textLength;
  return kOk;
}

// Always uses encryptionKey, whatever useGlobalKey says. The tag length follows ctx->tagLength in
// the same way as the APDU functions.
uint16_t cosemGmac(CosemClientCtx* ctx, const uint8_t* title, uint32_t counter, const uint8_t* data, uint16_t length,
                   uint8_t* tagOut) {
  if (ctx == nullptr || title == nullptr || tagOut == nullptr || (data == nullptr && length != 0)) return kFailure;
  const SecurityCipherFn encrypt = gEncrypt.load();
  // Challenges are short: their additional data fits the stack, so GMAC authentication also works on
  // a context without ciphering buffers (mechanism 5 in a plain association).
  uint8_t local[17 + 255];
  // Data up to 255 bytes uses the stack buffer; longer data uses cipherBuffer, bounded by
  // apduCapacity.
  uint8_t* aad = length <= 255 ? local : ctx->cipherBuffer;
  if (encrypt == nullptr || aad == nullptr || (aad != local && 17u + length > ctx->apduCapacity)) return kFailure;
  aad[0] = 0x10;
  memcpy(aad + 1, ctx->authenticationKey, 16);
  if (length != 0) memcpy(aad + 17, data, length);
  uint8_t iv[12];
  memcpy(iv, title, 8);
  putCounter(iv + 8, counter);
  const int rc = encrypt(kCipherGcm, ctx->encryptionKey, 16, nullptr, 0, nullptr, iv, 12, aad, 17u + length, tagOut,
                         ctx->tagLength == 8 ? 8 : 12);
  // Wipes the AAD, which holds the authentication key, whether or not the callback succeeded.
  memset(aad, 0, 17u + length);
  return rc == 0 ? kOk : kFailure;
}

// Only the global key is reset; the dedicated counter and its exhaustion flag are left unchanged.
void setFrameCouter(CosemClientCtx* ctx, uint32_t value) {
  if (ctx == nullptr) return;
  ctx->globalCounter = value;
  ctx->globalCounterExhausted = 0;
}

}  // namespace kel::dlms::stack
