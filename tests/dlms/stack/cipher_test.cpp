// APDU ciphering with security suite 0: the library's LibTomCrypt results against OpenSSL's EVP
// AES-GCM for every security control and both tag lengths, tampering, counters, replay, and the
// ciphered APDUs recorded between an independent client and server.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "dlms/stack/cipher.h"
#include "stack_fixture.h"

namespace kel::dlms::stack {
namespace {

using testing::hex;
using testing::StackClient;
using Bytes = std::vector<uint8_t>;

// Every test loads these keys through setKeys, so a text ciphered in one context deciphers in
// another only when the keys and the sender title agree.
const Bytes kEk = hex("000102030405060708090A0B0C0D0E0F");
const Bytes kAk = hex("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
const Bytes kClientTitle = hex("4B454C50524F4245");  // KELPROBE
const Bytes kServerTitle = hex("4B454C5045455231");  // KELPEER1

// AES-128-GCM by OpenSSL: returns ciphertext followed by the tag.
Bytes opensslGcm(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& text, size_t tagLength) {
  // The IV length is set after choosing the cipher and before the key and IV are given; the IV
  // here is 12 bytes, an 8-byte title followed by a 4-byte counter.
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EXPECT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  EXPECT_EQ(EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), iv.data()), 1);
  int n = 0;
  // The AAD goes in with a null output buffer; it is skipped when empty, as for security control
  // 0x20.
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
  }
  // GCM produces exactly one output byte per input byte and Final adds none, so the resize keeps
  // the ciphertext at the text length.
  Bytes out(text.size() + 16);
  int written = 0;
  if (!text.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(c, out.data(), &written, text.data(), static_cast<int>(text.size())), 1);
  }
  int tail = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(c, out.data() + written, &tail), 1);
  out.resize(static_cast<size_t>(written + tail));
  uint8_t tag[16];
  // The full 16-byte tag is fetched and then cut to tagLength; a tagLength of 0 yields the bare
  // ciphertext, which is how the encryption-only case is built.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
  EVP_CIPHER_CTX_free(c);
  out.insert(out.end(), tag, tag + tagLength);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Big-endian bytes, e.g. 0x01020304 becomes 01 02 03 04, the byte order of the header counter and
// the IV tail.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The policy mask and the security control get the same value, so what a context sends is also
// what it demands when it deciphers; the own title is the client's and the peer's title is the
// server's.
void setKeys(CosemClientCtx& ctx, uint8_t policyMask, uint8_t tagLength) {
  memcpy(ctx.encryptionKey, kEk.data(), 16);
  memcpy(ctx.authenticationKey, kAk.data(), 16);
  memcpy(ctx.systemTitle, kClientTitle.data(), 8);
  memcpy(ctx.serverSystemTitle, kServerTitle.data(), 8);
  ctx.securityPolicyMask = policyMask;
  ctx.securityControl = policyMask;
  ctx.tagLength = tagLength;
}

// Ciphers with ctx and returns security header + text + tag.
Bytes cipher(CosemClientCtx& ctx, const Bytes& plain, uint16_t* rc = nullptr) {
  // There are 16 spare bytes for the longest tag; for 0x10 the output is the clear text plus the
  // tag.
  Bytes out(plain.size() + 16);
  uint16_t length = 0;
  const uint16_t result = cosemCipherAPDU(&ctx, plain.data(), out.data(), static_cast<uint16_t>(plain.size()), &length);
  if (rc) *rc = result;
  // Failure yields an empty vector, so tests can check for emptiness and read the code through rc.
  if (result != kOk) return {};
  out.resize(length);
  // The 5-byte header (control byte, then the counter big-endian) is read from ctx after the call
  // and put in front of the output, forming the protected APDU as it goes on the wire.
  return concat({Bytes(ctx.securityHeader, ctx.securityHeader + 5), out});
}

// The plaintext is never longer than the protected text, so that size is enough; length is used
// even when the call fails, which lets tests see that nothing was released.
uint16_t decipher(CosemClientCtx& ctx, const Bytes& protectedText, Bytes* plain) {
  Bytes out(protectedText.size());
  uint16_t length = 0;
  const uint16_t rc = cosemDecipherAPDU(&ctx, protectedText.data(), out.data(),
                                        static_cast<uint16_t>(protectedText.size()), &length);
  out.resize(length);
  if (plain) *plain = out;
  return rc;
}

// 3 controls × 2 tag lengths × 5 text lengths give 30 cases; 13, 16 and 1000 cover a partial
// block, one exact block and many blocks.
TEST(Cipher, EverySecurityControlAndTagLengthMatchesOpenSsl) {
  for (uint8_t sc : {0x10, 0x20, 0x30}) {
    for (uint8_t tagLength : {8, 12}) {
      for (size_t textLength : {1u, 13u, 16u, 100u, 1000u}) {
        StackClient client;
        setKeys(client.ctx, sc, tagLength);
        client.ctx.globalCounter = 0x01020304;
        Bytes plain(textLength);
        // The bytes follow i*13+1 modulo 256, so neighbouring bytes differ.
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
        const Bytes got = cipher(client.ctx, plain);
        const Bytes iv = concat({kClientTitle, be32(0x01020304)});
        Bytes expected;
        // 0x10 leaves the text clear and authenticates sc||AK||text as AAD over empty input; 0x20
        // encrypts without a tag; 0x30 encrypts and authenticates sc||AK.
        if (sc == 0x10) {
          expected = concat({plain, opensslGcm(kEk, iv, concat({{sc}, kAk, plain}), {}, tagLength)});
        } else if (sc == 0x20) {
          expected = opensslGcm(kEk, iv, {}, plain, 0);
        } else {
          expected = opensslGcm(kEk, iv, concat({{sc}, kAk}), plain, tagLength);
        }
        EXPECT_EQ(got, concat({{sc}, be32(0x01020304), expected}))
            << "sc " << int(sc) << " tag " << int(tagLength) << " length " << textLength;
        // Each ciphering uses the counter and then advances it by one.
        EXPECT_EQ(client.ctx.globalCounter, 0x01020305u);

        // The other end (server title = our title) takes it back to the plaintext.
        StackClient peer;
        setKeys(peer.ctx, sc, tagLength);
        // The receiver builds the IV from the sender's title, so the peer's serverSystemTitle must
        // be the client's title.
        memcpy(peer.ctx.serverSystemTitle, kClientTitle.data(), 8);
        Bytes back;
        ASSERT_EQ(decipher(peer.ctx, got, &back), kOk);
        EXPECT_EQ(back, plain);
      }
    }
  }
}

TEST(Cipher, TamperedTextTagOrHeaderIsRefused) {
  for (uint8_t sc : {0x10, 0x30}) {
    StackClient client;
    setKeys(client.ctx, sc, 12);
    const Bytes plain = hex("C4 01 C1 00 09 0C 07 EA 0C 0D 07 05 13 33 00 80 00 00");
    const Bytes good = cipher(client.ctx, plain);
    // Every byte is flipped in turn: byte 0 changes the control, bytes 1–4 change the counter and
    // so the IV, and the rest hit the text or the tag.
    for (size_t at = 0; at < good.size(); ++at) {
      Bytes bad = good;
      bad[at] ^= 0x01;
      StackClient peer;
      setKeys(peer.ctx, sc, 12);
      memcpy(peer.ctx.serverSystemTitle, kClientTitle.data(), 8);
      Bytes out;
      EXPECT_NE(decipher(peer.ctx, bad, &out), kOk) << "sc " << int(sc) << " byte " << at;
      // With 0x30 no plaintext may come out of a failed check; with 0x10 the text was clear
      // anyway, so it is not checked.
      if (sc == 0x30) {
        EXPECT_TRUE(out.empty());
      }
      EXPECT_EQ(peer.ctx.receivedGlobalValid, 0) << "a refused response moves no counter";
    }
  }
}

TEST(Cipher, PolicyBitsAndShortTextsAreRefused) {
  StackClient client;
  setKeys(client.ctx, 0x20, 12);
  const Bytes encryptedOnly = cipher(client.ctx, hex("C4 01 C1 00 11 05"));
  StackClient peer;
  setKeys(peer.ctx, 0x30, 12);  // the association asks for authentication as well
  memcpy(peer.ctx.serverSystemTitle, kClientTitle.data(), 8);
  // The received control 0x20 lacks the authentication bit the 0x30 policy requires.
  EXPECT_EQ(decipher(peer.ctx, encryptedOnly, nullptr), kFailure);
  peer.ctx.securityPolicyMask = 0x10;
  EXPECT_EQ(decipher(peer.ctx, encryptedOnly, nullptr), kFailure) << "0x20 lacks the authentication bit";
  peer.ctx.securityPolicyMask = 0x30;
  // 17 bytes are 5 of header plus a 12-byte tag, leaving no text.
  EXPECT_EQ(decipher(peer.ctx, hex("30 00 00 00 01 01 02 03 04 05 06 07 08 09 0A 0B 0C"), nullptr), kFailure)
      << "no text beyond header and tag";
  // Control 0x40 is refused even with one byte of text beyond the header and tag (5 + 1 + 12 =
  // 18).
  EXPECT_EQ(decipher(peer.ctx, hex("40 00 00 00 01 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D"), nullptr), kFailure);
  client.ctx.securityControl = 0x40;
  uint16_t rc = 0;
  cipher(client.ctx, hex("C0"), &rc);
  EXPECT_EQ(rc, kFailure);
  client.ctx.securityControl = 0;
  uint8_t out[4] = {};
  // With control 0 the call returns kOk without protecting anything.
  EXPECT_EQ(cosemCipherAPDU(&client.ctx, out, out, 1), kOk) << "security control 0 does nothing";
}

TEST(Cipher, CounterHeaderAndExhaustion) {
  StackClient client;
  setKeys(client.ctx, 0x30, 12);
  memset(client.ctx.systemTitle, 0x11, 8);
  client.ctx.globalCounter = 0xFF;
  const Bytes first = cipher(client.ctx, hex("C0 01"));
  // IV = 8 title bytes + counter big-endian: 0xFF gives 00 00 00 FF.
  EXPECT_EQ(Bytes(client.ctx.initialVector, client.ctx.initialVector + 12), hex("11 11 11 11 11 11 11 11 00 00 00 FF"));
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), hex("30 00 00 00 FF"));
  // 0xFF + 1 carries into the next byte: 0x100.
  EXPECT_EQ(client.ctx.globalCounter, 0x100u);

  // The last counter value is used once; after it the key refuses instead of reusing a nonce.
  client.ctx.globalCounter = 0xFFFFFFFF;
  const Bytes last = cipher(client.ctx, hex("C0 01"));
  EXPECT_EQ(Bytes(last.begin(), last.begin() + 5), hex("30 FF FF FF FF"));
  uint16_t rc = 0;
  EXPECT_TRUE(cipher(client.ctx, hex("C0 01"), &rc).empty());
  EXPECT_EQ(rc, kCounterExhausted);
  // The dedicated key keeps its own counter.
  client.ctx.useGlobalKey = 0;
  memset(client.ctx.dedicatedKey, 0x42, 16);
  EXPECT_FALSE(cipher(client.ctx, hex("C0 01"), &rc).empty());
  EXPECT_EQ(client.ctx.dedicatedCounter, 1u);
  client.ctx.useGlobalKey = 1;
  // After setFrameCouter with 7, the global key ciphers again.
  setFrameCouter(&client.ctx, 7);
  EXPECT_FALSE(cipher(client.ctx, hex("C0 01"), &rc).empty());
  EXPECT_EQ(rc, kOk);
}

TEST(Cipher, ResponseCounterMustIncrease) {
  StackClient server;
  setKeys(server.ctx, 0x30, 12);
  // The server's own title is kServerTitle, which is the serverSystemTitle that setKeys gives the
  // receiving client.
  memcpy(server.ctx.systemTitle, kServerTitle.data(), 8);
  server.ctx.globalCounter = 10;
  const Bytes ten = cipher(server.ctx, hex("C4 01 C1 00 11 01"));
  const Bytes eleven = cipher(server.ctx, hex("C4 01 C1 00 11 02"));
  StackClient client;
  setKeys(client.ctx, 0x30, 12);
  // The client keeps the highest counter it accepted; an equal or lower one is refused as
  // kCounterReplayed without changing it.
  ASSERT_EQ(decipher(client.ctx, ten, nullptr), kOk);
  EXPECT_EQ(decipher(client.ctx, ten, nullptr), kCounterReplayed) << "the same response again";
  ASSERT_EQ(decipher(client.ctx, eleven, nullptr), kOk);
  EXPECT_EQ(decipher(client.ctx, ten, nullptr), kCounterReplayed) << "an older response";
  EXPECT_EQ(client.ctx.receivedGlobalCounter, 11u);
}

// The ciphered exchange recorded between an independent client and server (HLS-GMAC, suite 0,
// security control 0x30): our requests cipher to the same bytes, their responses decipher.
TEST(Cipher, RecordedExchangeOfIndependentPeers) {
  StackClient client;
  setKeys(client.ctx, 0x30, 12);
  // glo-get-request with counter 4
  client.ctx.globalCounter = 4;
  EXPECT_EQ(cipher(client.ctx, hex("C0 01 C2 00 08 00 00 01 00 00 FF 02 00")),
            hex("30 00 00 00 04 D9 E3 3F C2 15 52 B0 10 CE AE C9 FB 53 00 90 85 2B 51 D4 C4 55 BE 04 0F 30"));
  // glo-action-request (reply to HLS authentication) with counter 3
  client.ctx.globalCounter = 3;
  EXPECT_EQ(cipher(client.ctx, hex("C3 01 C1 00 0F 00 00 28 00 00 FF 01 01 09 11 10 00 00 00 02 E1 11 7F 2C 4A 26 CF BE E1 11 65 76")),
            hex("30 00 00 00 03 20 20 03 08 82 3F B0 E9 D9 AD 5F 5A C8 BA 27 B8 69 27 62 3B BB CB EC 6F 6C 21 45"
                " 8E 8E 1C 6B 68 7A 6F 80 7B 4B 5B 67 62 A6 A5 1A 68"));

  const struct {
    const char* protectedText;
    const char* plain;
  } responses[] = {
      {"30 00 00 00 09 9C FC A0 62 BA C3 2B 3C 1E 3E 7D C6 A5 73 12 DD 4A 11 B2 12 4E 2E 5B 64 15 76 27 4C 9F 70 F2 81 B9 0A B4 3D 13",
       "C7 01 C1 00 01 00 09 11 10 00 00 00 08 FD A0 BD CC 6A 02 42 FA E4 6F B1 42"},
      {"30 00 00 00 0A DB 94 F6 89 63 29 3A 03 3E 0E 0A 79 D8 BA CD 2A 1E D3 B6 FF C4 A5 75 77 75 9F 6F F9 09 34",
       "C4 01 C2 00 09 0C 07 EA 0C 0D 07 05 13 3A 00 80 00 00"},
  };
  // Responses are taken in counter order 9 then 10; the reverse order would trip the replay check.
  for (const auto& r : responses) {
    Bytes plain;
    ASSERT_EQ(decipher(client.ctx, hex(r.protectedText), &plain), kOk) << r.plain;
    EXPECT_EQ(plain, hex(r.plain));
  }
  // The glo-initiateResponse of the AARE deciphers to an InitiateResponse.
  StackClient fresh;
  setKeys(fresh.ctx, 0x30, 12);
  Bytes initiate;
  ASSERT_EQ(decipher(fresh.ctx, hex("30 00 00 00 06 B6 F9 64 BC EC 8E 64 51 54 49 D7 E9 35 87 77 AA 77 A1 F2 6D A6 A2 FA 4D 1B 93"),
                     &initiate), kOk);
  ASSERT_EQ(initiate.size(), 14u);
  EXPECT_EQ(initiate[0], 0x08);
  EXPECT_EQ(Bytes(initiate.begin() + 3, initiate.begin() + 7), hex("5F 1F 04 00"));
  // The client's glo-initiateRequest (counter 1) seen from the server's side is an InitiateRequest
  // that our client ciphers back to the same bytes.
  StackClient serverView;
  setKeys(serverView.ctx, 0x30, 12);
  // Seen from the server side, the sender is the client, so its title becomes the title used for
  // the IV.
  memcpy(serverView.ctx.serverSystemTitle, kClientTitle.data(), 8);
  const Bytes recorded = hex("30 00 00 00 01 F1 03 EE EE 40 7C CB 92 A3 CC 53 18 B2 99 D3 15 B8 12 37 FA 30 E0 17 7C 77 0D");
  Bytes request;
  ASSERT_EQ(decipher(serverView.ctx, recorded, &request), kOk);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 9), hex("01 00 00 00 06 5F 1F 04 00"));
  // The same key, IV and AAD make ciphering deterministic, so counter 1 reproduces the recorded
  // bytes exactly.
  client.ctx.globalCounter = 1;
  EXPECT_EQ(cipher(client.ctx, request), recorded);
}

TEST(Cipher, GmacOfTheHighLevelAuthenticationMatchesTheRecording) {
  StackClient client;
  setKeys(client.ctx, 0x30, 12);
  uint8_t tag[12];
  const Bytes serverChallenge = hex("1B 0D 86 43 21 10 88 C4 E2 71 B8 DC EE 77 3B 9D");
  ASSERT_EQ(cosemGmac(&client.ctx, kClientTitle.data(), 2, serverChallenge.data(), 16, tag), kOk);
  // This tag is the last 12 bytes of the action-request plaintext ciphered above.
  EXPECT_EQ(Bytes(tag, tag + 12), hex("E1 11 7F 2C 4A 26 CF BE E1 11 65 76"));
  const Bytes clientChallenge = hex("8B 16 E3 39 B1 5F A6 A8 D9 15 2C 43 6E 2D FC 80");
  ASSERT_EQ(cosemGmac(&client.ctx, kServerTitle.data(), 8, clientChallenge.data(), 16, tag), kOk);
  // This tag is the same 12 bytes found inside the first recorded response's plaintext.
  EXPECT_EQ(Bytes(tag, tag + 12), hex("FD A0 BD CC 6A 02 42 FA E4 6F B1 42"));
}

TEST(Cipher, EcbAndHashCallbacksMatchOpenSsl) {
  // The callbacks are set up first; the getters below are then called and invoked directly, with 0
  // meaning success.
  ensureSecurityCallbacks();
  const Bytes block = hex("00112233445566778899AABBCCDDEEFF");
  uint8_t out[16], back[16];
  ASSERT_EQ(securityEncrypt()(kCipherAesEcb, kEk.data(), 16, block.data(), 16, out, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Bytes(out, out + 16), hex("69C4E0D86A7B0430D8CDB78070B4C55A")) << "FIPS-197 C.1";
  ASSERT_EQ(securityDecrypt()(kCipherAesEcb, kEk.data(), 16, out, 16, back, nullptr, 0, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(Bytes(back, back + 16), block);
  const Bytes data = hex("616263");  // "abc"
  uint8_t digest[20];
  // MD5 gives 16 bytes and SHA-1 gives 20; digest holds the larger size and only size bytes are
  // compared.
  for (auto [mode, md, size] : {std::tuple{kHashMd5, EVP_md5(), 16u}, std::tuple{kHashSha1, EVP_sha1(), 20u}}) {
    ASSERT_EQ(securityHash()(mode, data.data(), 3, digest), 0);
    uint8_t expected[20];
    unsigned int n = 0;
    EVP_Digest(data.data(), 3, expected, &n, md, nullptr);
    ASSERT_EQ(n, size);
    EXPECT_EQ(Bytes(digest, digest + size), Bytes(expected, expected + size));
  }
}

}  // namespace
}  // namespace kel::dlms::stack
