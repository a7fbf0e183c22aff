/*
 * Wraps OpenSSL for the server's cryptography: single-block AES-128 ECB, MD5 and SHA-1 digests,
 * random bytes, and AES-128-GCM encryption and decryption with a shortened tag. protect and
 * unprotect build a 12-byte IV from the 8-byte system title and a 32-bit counter, then branch on
 * bits 0x30 of the security control byte sc. The branches are authentication only (text left
 * plain, 12-byte tag appended), encryption only (no tag) and, for any other non-zero mode, both.
 * The tags use sc followed by the authentication key as the start of the additional data.
 * gmacChallenge tags a challenge the way the authentication-only mode tags a text. An sc with a
 * non-zero low nibble is refused.
 */
#include "dlms/security.h"

#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

namespace kel::sim::dlms {

namespace {

// Padding is off, so exactly one 16-byte block goes in and the n + m == 16 check makes sure a
// whole block came out. On false, out may hold partial output.
bool ecb(const uint8_t key[16], const uint8_t in[16], uint8_t out[16], bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0, m = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n, in, 16) == 1 &&
            EVP_CipherFinal_ex(ctx, out + n, &m) == 1 && n + m == 16;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// Tags are the first 12 of GCM's 16 tag bytes.
constexpr size_t kTagLength = 12;

}  // namespace

bool aes128EcbEncrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) { return ecb(key, in, out, true); }
bool aes128EcbDecrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]) {
  return ecb(key, in, out, false);
}

void md5(const uint8_t* data, size_t length, uint8_t out[16]) {
  unsigned int n = 0;
  // The digest's success flag and length n are not checked; out always receives 16 bytes when the
  // digest succeeds.
  EVP_Digest(data, length, out, &n, EVP_md5(), nullptr);
}

void sha1(const uint8_t* data, size_t length, uint8_t out[20]) {
  unsigned int n = 0;
  EVP_Digest(data, length, out, &n, EVP_sha1(), nullptr);
}

void randomBytes(uint8_t* out, size_t length) {
  if (RAND_bytes(out, static_cast<int>(length)) != 1) {
    // The system source failed: better a visible all-ones challenge than a predictable one
    // that looks random.
    std::memset(out, 0xFF, length);
  }
}

// aad and in may be empty. Only the first tagLength bytes of the 16-byte tag are kept, and a null
// tag discards it.
bool gcmEncrypt(const uint8_t key[16], const uint8_t iv[12], const uint8_t* aad, size_t aadLength,
                const uint8_t* in, size_t length, uint8_t* out, uint8_t* tag, size_t tagLength) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1;
  if (ok && aadLength > 0) ok = EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength)) == 1;
  if (ok && length > 0) ok = EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1;
  // GCM finalisation emits no bytes; the buffer only satisfies the call.
  uint8_t scratch[16];
  if (ok) ok = EVP_EncryptFinal_ex(ctx, scratch, &n) == 1;
  uint8_t full[16];
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, full) == 1;
  if (ok && tag != nullptr) std::memcpy(tag, full, tagLength);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// out is written before the tag is checked, so when this returns false it may hold unverified
// plain text.
bool gcmDecrypt(const uint8_t key[16], const uint8_t iv[12], const uint8_t* aad, size_t aadLength,
                const uint8_t* in, size_t length, uint8_t* out, const uint8_t* tag, size_t tagLength) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, iv) == 1;
  if (ok && aadLength > 0) ok = EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aadLength)) == 1;
  if (ok && length > 0) ok = EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(length)) == 1;
  if (ok && tag != nullptr) {
    // OpenSSL verifies a 12-byte tag directly.
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), const_cast<uint8_t*>(tag)) == 1;
  }
  uint8_t scratch[16];
  // Without a tag there is nothing to verify (encryption only): the final step only reports that.
  if (ok) ok = EVP_DecryptFinal_ex(ctx, scratch, &n) == 1 || tag == nullptr;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

namespace {

// The counter goes in big-endian after the title: counter 0x01020304 gives iv[8..11] = 01 02 03
// 04.
void initialVector(const uint8_t systemTitle[8], uint32_t counter, uint8_t iv[12]) {
  std::memcpy(iv, systemTitle, 8);
  for (int i = 0; i < 4; ++i) iv[8 + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
}

// Tag of authentication only: GCM over an empty text with sc || AK || text as additional data.
// Reads text and writes nothing but tag, so the text may sit anywhere (also in the output).
bool authenticationTag(const CipherKeys& keys, uint8_t sc, const uint8_t iv[12], const uint8_t* text, size_t length,
                       uint8_t tag[kTagLength]) {
  // The additional data is sc, then the 16-byte authentication key, then the text; nothing is
  // encrypted, so only the tag results.
  uint8_t aadFixed[17];
  aadFixed[0] = sc;
  std::memcpy(aadFixed + 1, keys.authenticationKey, 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return false;
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, keys.encryptionKey, iv) == 1 &&
            EVP_EncryptUpdate(ctx, nullptr, &n, aadFixed, 17) == 1 &&
            (length == 0 || EVP_EncryptUpdate(ctx, nullptr, &n, text, static_cast<int>(length)) == 1);
  uint8_t scratch[16], full[16];
  if (ok) ok = EVP_EncryptFinal_ex(ctx, scratch, &n) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, full) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (ok) std::memcpy(tag, full, kTagLength);
  return ok;
}

}  // namespace

// Returns the bytes written to out, or 0 on refusal or failure. The authentication-only and
// combined modes need room for length + 12 bytes: a 20-byte text with both modes gives 32.
size_t protect(const CipherKeys& keys, uint8_t sc, const uint8_t systemTitle[8], uint32_t counter,
               const uint8_t* text, size_t length, uint8_t* out) {
  uint8_t iv[12];
  initialVector(systemTitle, counter, iv);
  const uint8_t mode = sc & 0x30;
  if ((sc & 0x0F) != 0 || mode == 0) return 0;  // only suite 0 with some protection
  if (mode == kAuthentication) {
    // The tag is computed before anything is written, then the text moves and the tag follows it.
    uint8_t tag[kTagLength];
    if (!authenticationTag(keys, sc, iv, text, length, tag)) return 0;
    if (length > 0) std::memmove(out, text, length);
    std::memcpy(out + length, tag, kTagLength);
    return length + kTagLength;
  }
  if (mode == kEncryption) {
    if (!gcmEncrypt(keys.encryptionKey, iv, nullptr, 0, text, length, out, nullptr, 0)) return 0;
    return length;
  }
  // Any mode other than the two above means authenticated encryption; the tag is written straight
  // after the ciphertext.
  uint8_t aad[17];
  aad[0] = sc;
  std::memcpy(aad + 1, keys.authenticationKey, 16);
  if (!gcmEncrypt(keys.encryptionKey, iv, aad, 17, text, length, out, out + length, kTagLength)) return 0;
  return length + kTagLength;
}

// On success plainLength holds the text length, which is the input length minus 12 for the tagged
// modes. On false plainLength is left untouched.
bool unprotect(const CipherKeys& keys, uint8_t sc, const uint8_t systemTitle[8], uint32_t counter,
               const uint8_t* in, size_t length, uint8_t* out, size_t& plainLength) {
  uint8_t iv[12];
  initialVector(systemTitle, counter, iv);
  const uint8_t mode = sc & 0x30;
  if ((sc & 0x0F) != 0 || mode == 0) return false;
  if (mode == kAuthentication) {
    // Verified where it lies; only a text whose tag holds is copied out.
    if (length < kTagLength) return false;
    const size_t textLength = length - kTagLength;
    uint8_t computed[kTagLength];
    if (!authenticationTag(keys, sc, iv, in, textLength, computed)) return false;
    // The comparison takes constant time, so its duration reveals nothing about how many tag bytes
    // matched.
    if (CRYPTO_memcmp(computed, in + textLength, kTagLength) != 0) return false;
    if (textLength > 0) std::memmove(out, in, textLength);
    plainLength = textLength;
    return true;
  }
  if (mode == kEncryption) {
    // Encryption only carries no tag, so any input of any length decrypts and succeeds.
    if (!gcmDecrypt(keys.encryptionKey, iv, nullptr, 0, in, length, out, nullptr, 0)) return false;
    plainLength = length;
    return true;
  }
  // Input shorter than a tag cannot hold one.
  if (length < kTagLength) return false;
  uint8_t aad[17];
  aad[0] = sc;
  std::memcpy(aad + 1, keys.authenticationKey, 16);
  size_t textLength = length - kTagLength;
  // The received tag is copied aside first: the plain text may be written over the input.
  uint8_t tag[kTagLength];
  std::memcpy(tag, in + textLength, kTagLength);
  if (!gcmDecrypt(keys.encryptionKey, iv, aad, 17, in, textLength, out, tag, kTagLength)) return false;
  plainLength = textLength;
  return true;
}

bool gmacChallenge(const CipherKeys& keys, const uint8_t systemTitle[8], uint32_t counter, const uint8_t* challenge,
                   size_t length, uint8_t tag[12]) {
  uint8_t iv[12];
  initialVector(systemTitle, counter, iv);
  // The buffer holds the 17 fixed bytes plus at most 255 challenge bytes; a 16-byte challenge
  // makes 33 bytes of additional data.
  uint8_t aad[17 + 255];
  if (length > 255) return false;
  // The first byte is the authentication-only mode value alone, with suite bits zero.
  aad[0] = kAuthentication;
  std::memcpy(aad + 1, keys.authenticationKey, 16);
  std::memcpy(aad + 17, challenge, length);
  return gcmEncrypt(keys.encryptionKey, iv, aad, 17 + length, nullptr, 0, nullptr, tag, 12);
}

}  // namespace kel::sim::dlms
