// Cryptographic primitives of DLMS security suite 0 and the high-level authentication
// mechanisms, on OpenSSL's libcrypto (the library uses another implementation, so the two check
// each other). Nothing here allocates on the caller's heap; OpenSSL's contexts are its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel::sim::dlms {

// AES-128 of one 16-byte block in ECB mode.
bool aes128EcbEncrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
bool aes128EcbDecrypt(const uint8_t key[16], const uint8_t in[16], uint8_t out[16]);
void md5(const uint8_t* data, size_t length, uint8_t out[16]);
void sha1(const uint8_t* data, size_t length, uint8_t out[20]);
// Fills out with random bytes from the system's source.
void randomBytes(uint8_t* out, size_t length);

// AES-128-GCM with a 12-byte initial vector. encrypt writes length bytes of ciphertext to out
// (out may be null when length is 0) and tagLength bytes of tag; decrypt writes the plaintext and
// returns false when the tag does not verify.
bool gcmEncrypt(const uint8_t key[16], const uint8_t iv[12], const uint8_t* aad, size_t aadLength,
                const uint8_t* in, size_t length, uint8_t* out, uint8_t* tag, size_t tagLength);
bool gcmDecrypt(const uint8_t key[16], const uint8_t iv[12], const uint8_t* aad, size_t aadLength,
                const uint8_t* in, size_t length, uint8_t* out, const uint8_t* tag, size_t tagLength);

// Security control byte (suite 0): 0x10 authentication, 0x20 encryption, 0x30 both.
constexpr uint8_t kAuthentication = 0x10;
constexpr uint8_t kEncryption = 0x20;

struct CipherKeys {
  const uint8_t* encryptionKey;      // 16 bytes (global unicast or dedicated key)
  const uint8_t* authenticationKey;  // 16 bytes
};

// Protects text under security control sc with the initial vector systemTitle || counter:
// 0x10 keeps the text and appends the 12-byte tag over sc || AK || text; 0x20 encrypts without a
// tag; 0x30 encrypts and appends the tag over sc || AK. Writes the result (text and tag) to out
// and returns its length; 0 for another security control or a failure. out may be text itself
// (in place) but must not otherwise overlap it, except with 0x10, which allows any overlap.
size_t protect(const CipherKeys& keys, uint8_t sc, const uint8_t systemTitle[8], uint32_t counter,
               const uint8_t* text, size_t length, uint8_t* out);
// Reverses protect: in holds the text (and tag when authenticated). Writes the plain text to out
// and returns its length through plainLength; false when the tag does not verify or the input is
// shorter than its tag (with 0x10 nothing is written then). Overlap as for protect.
bool unprotect(const CipherKeys& keys, uint8_t sc, const uint8_t systemTitle[8], uint32_t counter,
               const uint8_t* in, size_t length, uint8_t* out, size_t& plainLength);

// GMAC of HLS mechanism 5: tag over 0x10 || AK || challenge with the initial vector
// systemTitle || counter; writes 12 bytes.
bool gmacChallenge(const CipherKeys& keys, const uint8_t systemTitle[8], uint32_t counter, const uint8_t* challenge,
                   size_t length, uint8_t tag[12]);

}  // namespace kel::sim::dlms
