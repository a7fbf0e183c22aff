// Ciphering of APDUs with DLMS security suite 0 (AES-128-GCM): authentication only (security control
// 0x10), encryption only (0x20), both (0x30). The security header is the security control byte and
// the 4-byte invocation counter; the initial vector is the 8-byte system title and the counter:
//
//   security header: SC | IC(4, MSB first)         IV: system title(8) | IC(4)
//   0x10: AAD = SC | AK | plaintext, no text ciphered, tag over the AAD; the text goes out readable
//   0x20: no AAD, ciphertext, no tag
//   0x30: AAD = SC | AK, ciphertext, tag
//
// AES, GCM, MD5 and SHA-1 are reached only through the three security callbacks; the library's own
// are built on LibTomCrypt and registered when a client is created and none is registered yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/stack/context.h"

namespace kel::dlms::stack {

enum CipherMode : uint8_t { kCipherAesEcb = 2, kCipherGcm = 5 };
enum HashMode : uint8_t { kHashMd5 = 3, kHashSha1 = 4 };

// Return 0 on success.
using SecurityCipherFn = int (*)(uint8_t mode, const uint8_t* key, uint32_t keyLength, const uint8_t* input,
                                 uint32_t inputLength, uint8_t* output, const uint8_t* initialVector,
                                 uint32_t ivLength, const uint8_t* additionalData, uint32_t additionalLength,
                                 uint8_t* tagOut, uint32_t tagLength);
using SecurityHashFn = int (*)(uint8_t mode, const uint8_t* data, uint32_t length, uint8_t* output);

// Stores each non-null pointer (process-wide).
void registerSecurityCallbacks(SecurityCipherFn encrypt, SecurityCipherFn decrypt, SecurityHashFn hash);
// Registers the library's LibTomCrypt callbacks where none is registered.
void ensureSecurityCallbacks();
SecurityCipherFn securityEncrypt();
SecurityCipherFn securityDecrypt();
SecurityHashFn securityHash();

// The library's callbacks (LibTomCrypt).
int securityLibEncrypt(uint8_t mode, const uint8_t* key, uint32_t keyLength, const uint8_t* input,
                       uint32_t inputLength, uint8_t* output, const uint8_t* initialVector, uint32_t ivLength,
                       const uint8_t* additionalData, uint32_t additionalLength, uint8_t* tagOut, uint32_t tagLength);
int securityLibDecrypt(uint8_t mode, const uint8_t* key, uint32_t keyLength, const uint8_t* input,
                       uint32_t inputLength, uint8_t* output, const uint8_t* initialVector, uint32_t ivLength,
                       const uint8_t* additionalData, uint32_t additionalLength, uint8_t* tagOut, uint32_t tagLength);
int securityLibHash(uint8_t mode, const uint8_t* data, uint32_t length, uint8_t* output);

// Protects one request APDU with ctx->securityControl and the key and counter chosen by useGlobalKey.
// Fills ctx->securityHeader, ctx->initialVector and ctx->tag; writes to output the text to send (the
// plaintext for 0x10, the ciphertext otherwise) followed by the tag when authenticated, and its size
// to *outputLength when given. The counter used is advanced; its last value (0xFFFFFFFF) is used once
// and then the key refuses with 0x11D0 instead of wrapping to a nonce already used.
// Results: 0 (securityControl 0 does nothing); 0x1101 for another security control, a missing
// callback or no room for the work data; 0x11D0 counter exhausted.
uint16_t cosemCipherAPDU(CosemClientCtx* ctx, const uint8_t* plaintext, uint8_t* output, uint16_t length,
                         uint16_t* outputLength = nullptr);

// Checks one protected response: input holds the security header, the text and (when authenticated)
// the tag, length bytes in all. The received security control must hold every bit of the
// association's policy, be a suite-0 value and the text must be longer than the header and tag; the
// tag must match (compared in constant time); the counter must exceed the last accepted one of the
// key (0x11D1 otherwise). The plaintext goes to output, its size to *plainLength. Nothing is written
// to the context's counters unless everything checks.
uint16_t cosemDecipherAPDU(CosemClientCtx* ctx, const uint8_t* input, uint8_t* output, uint16_t length,
                           uint16_t* plainLength = nullptr);

// GMAC of data as used by HLS mechanism 5: AAD = 0x10 | AK | data, key EK, IV = title | counter.
uint16_t cosemGmac(CosemClientCtx* ctx, const uint8_t* title, uint32_t counter, const uint8_t* data,
                   uint16_t length, uint8_t* tagOut);

// Sets the invocation counter of the global key (and makes it usable again).
void setFrameCouter(CosemClientCtx* ctx, uint32_t value);

}  // namespace kel::dlms::stack
