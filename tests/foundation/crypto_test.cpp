// Password-based AES-128-CBC against an independent implementation (the openssl command), MD5
// vectors, padding checks and the compression stubs.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelmora/foundation.h"

// Passed to posix_spawnp so openssl runs with the test's own environment.
extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// Lowercase, two digits per byte: the form of the MD5 vectors and of openssl's -K and -iv
// arguments.
std::string hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string md5Hex(const std::string& text) {
  uint8_t digest[16];
  EXPECT_EQ(Kel_Utils_Md5Hash(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), digest),
            KEL_OK);
  return hex(digest, 16);
}

// Temporary files for one openssl run, removed afterwards.
struct TempFile {
  std::string path;
  TempFile() {
    char name[] = "/tmp/kel_crypto_XXXXXX";
    // mkstemp replaces XXXXXX and creates the file; the descriptor is closed at once because only
    // the path is used, and the destructor removes the file.
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const Bytes& bytes) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read() const {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Runs "openssl enc -aes-128-cbc" with a fixed argument vector (no shell) and returns its exit status.
int runOpenssl(bool decrypt, const std::string& keyHex, const TempFile& in, const TempFile& out) {
  // Both -K and -iv get the same hex string, the MD5 of the password, so the IV equals the key;
  // the byte-for-byte match below depends on this.
  std::vector<std::string> args = {"openssl", "enc", decrypt ? "-d" : "-e", "-aes-128-cbc", "-K", keyHex,
                                   "-iv", keyHex, "-in", in.path, "-out", out.path};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // -1 stands for a spawn failure or an abnormal exit; otherwise openssl's own exit code is
  // returned.
  if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Md5, PublishedVectors) {
  EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  uint8_t digest[16];
  EXPECT_EQ(Kel_Utils_Md5Hash(nullptr, 3, digest), KEL_E_INVALID_ARG);
}

struct Encrypted {
  uint32_t result;
  Bytes bytes;
};

Encrypted encrypt(const Bytes& plain, const std::string& password) {
  // The input is copied so the call works on a buffer of its own; output bytes are kept only on
  // KEL_OK.
  Bytes source = plain;
  Kel_Memory_Array array = {static_cast<int32_t>(source.size()), source.data()};
  Kel_Memory_Context destination;
  EXPECT_EQ(Kel_Memory_Alloc(&destination, static_cast<int32_t>(plain.size())), KEL_OK);
  uint32_t length = 0;
  const uint32_t result = Kel_Utils_EncryptData(&array, static_cast<int32_t>(plain.size()),
                                                reinterpret_cast<const uint8_t*>(password.data()),
                                                static_cast<uint32_t>(password.size()), &destination, &length);
  Encrypted out{result, Bytes(destination.data, destination.data + (result == KEL_OK ? length : 0))};
  Kel_Memory_Free(&destination);
  return out;
}

Encrypted decrypt(const Bytes& cipher, const std::string& password) {
  Bytes source = cipher;
  Kel_Memory_Array array = {static_cast<int32_t>(source.size()), source.data()};
  // The target is one byte larger and filled with 0xEE, and length is preset to 77, so a refused
  // call can be seen to write nothing and to reset length to 0.
  Bytes target(cipher.size() + 1, 0xEE);
  Kel_Memory_Context destination;
  Kel_Memory_CreateContext(&destination, target.data(), static_cast<int32_t>(target.size()));
  uint32_t length = 77;
  const uint32_t result = Kel_Utils_DecryptData(&array, static_cast<int32_t>(cipher.size()),
                                                reinterpret_cast<const uint8_t*>(password.data()),
                                                static_cast<uint32_t>(password.size()), &destination, &length);
  if (result != KEL_OK) {
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(target, Bytes(cipher.size() + 1, 0xEE)) << "a refused decryption leaves the destination alone";
    return {result, {}};
  }
  return {result, Bytes(target.begin(), target.begin() + length)};
}

TEST(Crypto, EncryptionInteroperatesWithOpenssl) {
  const std::string password = "meter secret";
  const std::string key = md5Hex(password);
  for (const Bytes& plain : {textBytes("A"), textBytes("exactly 16 bytes"), textBytes("a longer message of 37 bytes, odd..")}) {
    SCOPED_TRACE(plain.size());
    const Encrypted ours = encrypt(plain, password);
    ASSERT_EQ(ours.result, KEL_OK);
    // Padding always adds bytes: 1 byte becomes 16 and exactly 16 becomes 32.
    EXPECT_EQ(ours.bytes.size(), (plain.size() / 16 + 1) * 16);

    TempFile cipherFile, plainFile;
    cipherFile.write(ours.bytes);
    ASSERT_EQ(runOpenssl(true, key, cipherFile, plainFile), 0);
    EXPECT_EQ(plainFile.read(), plain);

    TempFile theirPlain, theirCipher;
    theirPlain.write(plain);
    ASSERT_EQ(runOpenssl(false, key, theirPlain, theirCipher), 0);
    const Bytes cipher = theirCipher.read();
    // Identical ciphertext confirms that the key, IV and padding agree with openssl.
    EXPECT_EQ(cipher, ours.bytes);
    const Encrypted back = decrypt(cipher, password);
    ASSERT_EQ(back.result, KEL_OK);
    EXPECT_EQ(back.bytes, plain);
  }
}

TEST(Crypto, SixteenBytesGainAWholePaddingBlockAndComeBack) {
  const Bytes plain = textBytes("0123456789abcdef");
  const Encrypted cipher = encrypt(plain, "pw");
  ASSERT_EQ(cipher.result, KEL_OK);
  ASSERT_EQ(cipher.bytes.size(), 32u);
  // Decrypting in place: source and destination share one buffer.
  Bytes buffer = cipher.bytes;
  Kel_Memory_Array array = {32, buffer.data()};
  Kel_Memory_Context same;
  Kel_Memory_CreateContext(&same, buffer.data(), 32);
  uint32_t length = 0;
  ASSERT_EQ(Kel_Utils_DecryptData(&array, 32, reinterpret_cast<const uint8_t*>("pw"), 2, &same, &length), KEL_OK);
  ASSERT_EQ(length, 16u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16), plain);
  // The padding block of sixteen 0x10 bytes stays in the shared buffer after the plaintext; the
  // returned length excludes it.
  EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(16, 0x10));
}

TEST(Crypto, WrongPasswordOrDamagedDataIsBadPadding) {
  const Encrypted cipher = encrypt(textBytes("reading 42"), "right");
  ASSERT_EQ(cipher.result, KEL_OK);
  EXPECT_EQ(decrypt(cipher.bytes, "wrong").result, KEL_E_REFUSED);
  Bytes damaged = cipher.bytes;
  // Flipping a bit in the last ciphertext block garbles the last decrypted block, so its padding
  // check fails.
  damaged.back() ^= 0x01;
  EXPECT_EQ(decrypt(damaged, "right").result, KEL_E_REFUSED);
}

TEST(Crypto, ArgumentsAndBuffersAreChecked) {
  uint8_t data[20] = {};
  Kel_Memory_Array array = {20, data};
  uint8_t target[16] = {};
  Kel_Memory_Context fixed;
  Kel_Memory_CreateContext(&fixed, target, 16);
  uint32_t length = 0;
  const uint8_t* pw = reinterpret_cast<const uint8_t*>("p");
  // With a 20-byte source and a 16-byte fixed target: length 0 or 21 is invalid, 17 bytes cannot
  // be copied, 16 bytes leave no room for the padding block, and decryption needs whole blocks
  // inside the source.
  EXPECT_EQ(Kel_Utils_EncryptData(&array, 0, pw, 1, &fixed, &length), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_EncryptData(&array, 21, pw, 1, &fixed, &length), KEL_E_INVALID_ARG) << "past the source";
  EXPECT_EQ(Kel_Utils_EncryptData(&array, 4, nullptr, 1, &fixed, &length), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_EncryptData(&array, 17, pw, 1, &fixed, &length), KEL_E_TOO_BIG) << "copy does not fit";
  EXPECT_EQ(Kel_Utils_EncryptData(&array, 16, pw, 1, &fixed, &length), KEL_E_NO_MEMORY) << "no room for padding";
  EXPECT_EQ(Kel_Utils_DecryptData(&array, 20, pw, 1, &fixed, &length), KEL_E_INVALID_ARG) << "not whole blocks";
  EXPECT_EQ(Kel_Utils_DecryptData(&array, 32, pw, 1, &fixed, &length), KEL_E_INVALID_ARG) << "past the source";
  // None of the refused calls wrote to the target.
  EXPECT_EQ(Kel_Utils_IsEmpty(target, 16), 1u);
}

TEST(Compression, IsRefusedAfterTheArgumentChecks) {
  uint8_t a[4] = {1, 2, 3, 4};
  uint8_t b[8] = {};
  Kel_Memory_Array source = {4, a};
  Kel_Memory_Array target = {8, b};
  uint32_t length = 9;
  // The stubs check their arguments first (a zero length or a target equal to the source is
  // invalid) and only then refuse, after setting length to 0.
  EXPECT_EQ(Kel_Utils_CompressData(&source, 4, &target, &length), KEL_E_NOT_IMPLEMENTED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Kel_Utils_CompressData2(&source, 4, -1, &target, &length), KEL_E_NOT_IMPLEMENTED);
  EXPECT_EQ(Kel_Utils_DecompressData(&source, 4, &target, &length), KEL_E_NOT_IMPLEMENTED);
  EXPECT_EQ(Kel_Utils_CompressData(&source, 0, &target, &length), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_CompressData(&source, 4, &source, &length), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Utils_DecompressData(nullptr, 4, &target, &length), KEL_E_INVALID_ARG);
}

}  // namespace
