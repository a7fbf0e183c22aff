// Password-based AES-128-CBC and MD5 over LibTomCrypt. The key and the initial vector are both the
// MD5 digest of the password; plaintext is padded with PKCS #7. Compression is not provided.
#include <tomcrypt.h>

#include <cstring>

#include "kelmora/foundation.h"

namespace kel::foundation {
namespace {

// This is both the AES block size and the MD5 digest length in bytes, so a digest serves directly
// as the 128-bit key and as the initial vector.
constexpr uint32_t kBlock = 16;

// Registers the AES descriptor with LibTomCrypt once, since a function-local static is initialised
// only once. find_cipher yields -1 when the lookup fails, and aesCbc checks for that.
int aesIndex() {
  static const int index = [] {
    register_cipher(&aes_desc);
    return find_cipher("aes");
  }();
  return index;
}

// Stops at the first LibTomCrypt step that fails, so digest may be incomplete on false; callers
// turn false into KEL_E_SYSTEM.
bool md5(const uint8_t* data, uint32_t length, uint8_t* digest) {
  hash_state state;
  return md5_init(&state) == CRYPT_OK && md5_process(&state, data, length) == CRYPT_OK &&
         md5_done(&state, digest) == CRYPT_OK;
}

// Runs AES-128-CBC over whole blocks, in place or into out.
bool aesCbc(bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* in, uint8_t* out, uint32_t length) {
  const int index = aesIndex();
  if (index < 0) return false;
  symmetric_CBC cbc;
  // The key length is 16 bytes, and 0 rounds selects the cipher's default count. length must be a
  // whole number of blocks; both callers pass padded or block-multiple lengths.
  if (cbc_start(index, iv, key, static_cast<int>(kBlock), 0, &cbc) != CRYPT_OK) return false;
  const int result = encrypt ? cbc_encrypt(in, out, length, &cbc) : cbc_decrypt(in, out, length, &cbc);
  cbc_done(&cbc);
  // The CBC state holds the key schedule, so it is wiped whether or not the run succeeded.
  zeromem(&cbc, sizeof(cbc));
  return result == CRYPT_OK;
}

// Only the data pointers are compared. Equal pointers mean the operation works in place and no
// copy is made.
bool sameBuffer(const Kel_Memory_Array* source, const Kel_Memory_Context* destination) {
  return source->data == destination->data;
}

}  // namespace
}  // namespace kel::foundation

using namespace kel::foundation;

extern "C" {

KEL_API uint32_t Kel_Utils_Md5Hash(const uint8_t* data, uint32_t length, uint8_t* digest) {
  if ((data == nullptr && length > 0) || digest == nullptr) return KEL_E_INVALID_ARG;
  // Lets a null pointer with length 0 hash as empty input, while md5_process still receives a real
  // address.
  static const uint8_t kNothing = 0;
  return md5(data != nullptr ? data : &kNothing, length, digest) ? KEL_OK : KEL_E_SYSTEM;
}

KEL_API uint32_t Kel_Utils_EncryptData(const Kel_Memory_Array* source, int32_t length, const uint8_t* password,
                                       uint32_t passwordLength, Kel_Memory_Context* destination,
                                       uint32_t* outLength) {
  if (source == nullptr || source->data == nullptr || password == nullptr || destination == nullptr ||
      outLength == nullptr || length < 1 || length > source->size) {
    return KEL_E_INVALID_ARG;
  }
  *outLength = 0;
  const uint32_t plainLength = static_cast<uint32_t>(length);
  // The padding is always 1 to 16, so a length already a multiple of 16 gets a whole extra block.
  // Example: 20 bytes get 12 and become 32; 16 bytes get 16 and also become 32.
  const uint32_t padding = kBlock - plainLength % kBlock;
  // A negative size counts as no room at all.
  const uint32_t destinationSize = destination->size < 0 ? 0u : static_cast<uint32_t>(destination->size);
  // When copying, at least the unpadded plaintext must fit before any padding is attempted.
  if (!sameBuffer(source, destination) && plainLength > destinationSize) return KEL_E_TOO_BIG;
  // A fixed buffer without a handler cannot take the padding: refuse before touching it.
  if (destination->owned != 1 && destination->outOfMemoryHandler == nullptr &&
      static_cast<uint64_t>(plainLength) + padding > destinationSize) {
    return KEL_E_NO_MEMORY;
  }
  // Copies the plaintext across; when working in place the bytes are already there.
  if (!sameBuffer(source, destination)) {
    const uint32_t copied = Kel_P_Memory_MemCpy(destination->data, destinationSize, source->data, plainLength);
    if (KEL_FAILED(copied)) return copied;
  }
  // padded is the offset handed to each UInt8ToData call. After the loop it is the length that is
  // encrypted and reported.
  uint32_t padded = plainLength;
  for (uint32_t i = 0; i < padding; ++i) {
    const uint32_t written = Kel_Memory_UInt8ToData(static_cast<uint8_t>(padding), destination, &padded);
    if (KEL_FAILED(written)) return written;
  }
  uint8_t key[kBlock];
  if (!md5(password, passwordLength, key)) return KEL_E_SYSTEM;
  // destination->data is read only after the padding loop, so it is whatever buffer those calls
  // left. The digest is used as both key and vector.
  const bool done = aesCbc(true, key, key, destination->data, destination->data, padded);
  zeromem(key, sizeof(key));
  if (!done) return KEL_E_SYSTEM;
  *outLength = padded;
  return KEL_OK;
}

KEL_API uint32_t Kel_Utils_DecryptData(const Kel_Memory_Array* source, int32_t length, const uint8_t* password,
                                       uint32_t passwordLength, Kel_Memory_Context* destination,
                                       uint32_t* outLength) {
  // Ciphertext must be one or more whole blocks: 32 bytes pass, while 20 bytes are refused here.
  if (source == nullptr || source->data == nullptr || password == nullptr || destination == nullptr ||
      outLength == nullptr || length < 1 || length % static_cast<int32_t>(kBlock) != 0 || length > source->size) {
    return KEL_E_INVALID_ARG;
  }
  *outLength = 0;
  const uint32_t cipherLength = static_cast<uint32_t>(length);
  uint8_t key[kBlock];
  if (!md5(password, passwordLength, key)) return KEL_E_SYSTEM;

  // The padding is checked on the last block alone before anything is written, so a wrong password
  // or damaged data leaves the destination as it was. In CBC the last block decrypts with the block
  // before it as its vector.
  const uint8_t* lastBlock = source->data + cipherLength - kBlock;
  // A single block decrypts with the initial vector, which is the key. Example: for 48 bytes, the
  // last block starts at 32 and uses bytes 16 to 31 as its vector.
  const uint8_t* lastVector = cipherLength > kBlock ? lastBlock - kBlock : key;
  uint8_t tail[kBlock];
  if (!aesCbc(false, key, lastVector, lastBlock, tail, kBlock)) {
    zeromem(key, sizeof(key));
    return KEL_E_SYSTEM;
  }
  const uint32_t padding = tail[kBlock - 1];
  bool valid = padding <= kBlock && padding <= cipherLength;
  // This is the PKCS #7 check: the last byte n, and each of the last n bytes, must equal n. A tail
  // ending 03 03 03 passes; one ending 02 03 fails.
  for (uint32_t i = 0; valid && i < padding; ++i) valid = tail[kBlock - 1 - i] == padding;
  zeromem(tail, sizeof(tail));
  if (!valid) {
    zeromem(key, sizeof(key));
    // Bad padding, as from a wrong password, gives KEL_E_REFUSED with the destination untouched
    // and outLength at 0.
    return KEL_E_REFUSED;
  }

  // Copies the whole ciphertext and then decrypts it in place. If the copy fails, the key is wiped
  // before the copy's code is returned.
  if (!sameBuffer(source, destination)) {
    const uint32_t copied = Kel_P_Memory_MemCpy(destination->data,
                                                destination->size < 0 ? 0u : static_cast<uint32_t>(destination->size),
                                                source->data, cipherLength);
    if (KEL_FAILED(copied)) {
      zeromem(key, sizeof(key));
      return copied;
    }
  }
  // Decrypts every block, the last one included, this time inside the destination. Example: 32
  // bytes whose plaintext ends in twelve 0x0C bytes report an outLength of 20.
  const bool done = aesCbc(false, key, key, destination->data, destination->data, cipherLength);
  zeromem(key, sizeof(key));
  if (!done) return KEL_E_SYSTEM;
  *outLength = cipherLength - padding;
  return KEL_OK;
}

// Shared by the three compression entry points. Bad arguments, including source and destination
// sharing one data pointer, give KEL_E_INVALID_ARG; otherwise outLength is set to 0 and
// KEL_E_NOT_IMPLEMENTED is returned.
static uint32_t refuseCompression(const Kel_Memory_Array* source, int32_t length, Kel_Memory_Array* destination,
                                  uint32_t* outLength) {
  if (source == nullptr || destination == nullptr || outLength == nullptr || length < 1 ||
      source->data == destination->data) {
    return KEL_E_INVALID_ARG;
  }
  *outLength = 0;
  return KEL_E_NOT_IMPLEMENTED;
}

KEL_API uint32_t Kel_Utils_CompressData(const Kel_Memory_Array* source, int32_t length, Kel_Memory_Array* destination,
                                        uint32_t* outLength) {
  return refuseCompression(source, length, destination, outLength);
}

// level is accepted but not used.
KEL_API uint32_t Kel_Utils_CompressData2(const Kel_Memory_Array* source, int32_t length, int32_t level,
                                         Kel_Memory_Array* destination, uint32_t* outLength) {
  return refuseCompression(source, length, destination, outLength);
}

KEL_API uint32_t Kel_Utils_DecompressData(const Kel_Memory_Array* source, int32_t length,
                                          Kel_Memory_Array* destination, uint32_t* outLength) {
  return refuseCompression(source, length, destination, outLength);
}

}  // extern "C"
