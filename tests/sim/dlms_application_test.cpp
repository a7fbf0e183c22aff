// The simulator's application layer: association levels and refusals, HLS pass 3/4 with each
// mechanism (checked with OpenSSL in the test), ciphered APDUs, GET/SET/ACTION with blocks,
// selective access and access rights.
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include "dlms/security.h"
#include "dlms_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;

const Bytes kSecret = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
const Bytes kClientChallenge = {'C', 'l', 'i', 'e', 'n', 't', 'C', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e', '!'};

Bytes aesEcb(const Bytes& key, const Bytes& block) {
  Bytes out(32);
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

Bytes digest(const EVP_MD* md, const Bytes& a, const Bytes& b) {
  Bytes joined = concat(a, b);
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(joined.data(), joined.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

Bytes hlsAction(const Bytes& value, uint8_t invoke = 0xC1) {
  Bytes out = {0xC3, 0x01, invoke, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x01, 0x01, 0x09, static_cast<uint8_t>(value.size())};
  return concat(out, value);
}

// Security suite 0 by OpenSSL, independent of the simulator's own: seals a plain APDU into text
// and tag as sc asks (0x10 plain text and tag, 0x20 cipher text, 0x30 both), or opens such a
// sealed text back (empty, with ok false, when the tag does not verify).
Bytes suite0(bool sealing, const Bytes& key, const Bytes& ak, uint8_t sc, const Bytes& title, uint32_t ic,
             const Bytes& in, bool* ok = nullptr) {
  const size_t tagLength = (sc & 0x10) ? 12 : 0;
  if (!sealing && in.size() < tagLength) return {};
  Bytes text = sealing ? in : Bytes(in.begin(), in.end() - static_cast<long>(tagLength));
  Bytes iv = concat(title, {static_cast<uint8_t>(ic >> 24), static_cast<uint8_t>(ic >> 16),
                            static_cast<uint8_t>(ic >> 8), static_cast<uint8_t>(ic)});
  Bytes aad = concat({sc}, ak);
  if (sc == 0x10) aad = concat(aad, text);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr, sealing ? 1 : 0);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), sealing ? 1 : 0);
  if (sc & 0x10) EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  Bytes out = text;
  if (sc != 0x10 && !text.empty()) EVP_CipherUpdate(ctx, out.data(), &n, text.data(), static_cast<int>(text.size()));
  Bytes tag(16);
  if (!sealing && tagLength > 0) {
    tag.assign(in.end() - 12, in.end());
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 12, tag.data());
  }
  uint8_t final[16];
  bool verified = EVP_CipherFinal_ex(ctx, final, &n) == 1;
  if (sealing && tagLength > 0) {
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    out = concat(out, Bytes(tag.begin(), tag.begin() + 12));
  }
  EVP_CIPHER_CTX_free(ctx);
  if (ok != nullptr) *ok = verified || tagLength == 0;
  return (verified || tagLength == 0) ? out : Bytes{};
}

const Bytes kEk = hex("000102030405060708090A0B0C0D0E0F");
const Bytes kAk = hex("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
const Bytes kClientTitle = {'K', 'E', 'L', 'P', 'R', 'O', 'B', 'E'};

// A client over either transport: HDLC through TestLink, or wrapper messages built here.
class Peer {
 public:
  Peer(DlmsFixture& fixture, dlms::Transport transport, uint8_t client)
      : f_(fixture), client_(client), wrapper_(transport == dlms::Transport::kWrapper), link_(fixture, client) {
    if (!wrapper_) EXPECT_EQ(link_.connect().control, 0x73);
  }
  Bytes exchange(const Bytes& apdu) {
    if (!wrapper_) return link_.exchange(apdu);
    Bytes message = {0x00, 0x01, 0x00, client_, 0x00, 0x01, static_cast<uint8_t>(apdu.size() >> 8),
                     static_cast<uint8_t>(apdu.size())};
    Bytes answer = f_.send(concat(message, apdu));
    if (answer.size() < 8 || toHex(Bytes(answer.begin(), answer.begin() + 6)) !=
                                 toHex(Bytes{0x00, 0x01, 0x00, 0x01, 0x00, client_}) ||
        size_t((answer[6] << 8) | answer[7]) + 8 != answer.size()) {
      ADD_FAILURE() << "not one wrapper answer: " << toHex(answer);
      return {};
    }
    return Bytes(answer.begin() + 8, answer.end());
  }

 private:
  DlmsFixture& f_;
  uint8_t client_;
  bool wrapper_;
  TestLink link_;
};

// A ciphered xDLMS APDU: tag (0xDB: general-glo-ciphering with the client's title), length,
// security control, counter and the text sealed under key.
Bytes cipheredRequest(uint8_t tag, uint8_t sc, uint32_t ic, const Bytes& key, const Bytes& plain) {
  Bytes sealed = suite0(true, key, kAk, sc, kClientTitle, ic, plain);
  Bytes out = {tag};
  if (tag == 0xDB) out = concat(concat(out, {0x08}), kClientTitle);
  out = concat(out, {static_cast<uint8_t>(sealed.size() + 5), sc, static_cast<uint8_t>(ic >> 24),
                     static_cast<uint8_t>(ic >> 16), static_cast<uint8_t>(ic >> 8), static_cast<uint8_t>(ic)});
  return concat(out, sealed);
}

// Takes a ciphered response apart: its tag, security control and counter, and the plain APDU
// opened under key with the server's title (empty when the tag does not verify).
struct Opened {
  uint8_t tag = 0, sc = 0;
  uint32_t ic = 0;
  Bytes plain;
};
Opened openResponse(const Bytes& response, const Bytes& key, const Bytes& serverTitle) {
  Opened o;
  if (response.empty()) return o;
  o.tag = response[0];
  size_t at = o.tag == 0xDB ? 10 : 1;  // general-glo: title length and title first
  if (response.size() < at + 6) return o;
  o.sc = response[at + 1];
  o.ic = (uint32_t(response[at + 2]) << 24) | (response[at + 3] << 16) | (response[at + 4] << 8) | response[at + 5];
  o.plain = suite0(false, key, kAk, o.sc, serverTitle, o.ic, Bytes(response.begin() + static_cast<long>(at) + 6, response.end()));
  return o;
}

// AARQ of client 48 (HLS MD5, ciphered context) whose initiate request, sealed with 0x30 under the
// global key and counter ic, carries a dedicated key.
Bytes aarqWithDedicatedKey(const Bytes& dedicatedKey, uint32_t ic) {
  Bytes initiate = concat(concat({0x01, 0x01, 0x10}, dedicatedKey), hex("00 00 06 5F 1F 04 00 00 1E 1D FF FF"));
  Bytes sealed = suite0(true, kEk, kAk, 0x30, kClientTitle, ic, initiate);
  Bytes user = {0x21, static_cast<uint8_t>(sealed.size() + 5), 0x30, static_cast<uint8_t>(ic >> 24),
                static_cast<uint8_t>(ic >> 16), static_cast<uint8_t>(ic >> 8), static_cast<uint8_t>(ic)};
  return aarq(3, kClientChallenge, 0xFFFF, 0x001E1D, 3, kClientTitle, concat(user, sealed));
}

class DlmsApplication : public DlmsFixture {
 protected:
  // Connects the link and associates client at the lowest level.
  TestLink open(uint8_t client = 16) {
    TestLink link(*this, client);
    EXPECT_EQ(link.connect().control, 0x73);
    return link;
  }
  // Associates client 48 with a dedicated key: the AARQ under global counter ic, then HLS pass 3.
  void associateWithDedicatedKey(Peer& peer, const Bytes& dedicatedKey, uint32_t ic) {
    server->state().fixedChallenge = Bytes(16, 0x5A);
    Bytes aare = peer.exchange(aarqWithDedicatedKey(dedicatedKey, ic));
    ASSERT_EQ(aareResult(aare), 0) << toHex(aare);
    ASSERT_EQ(toHex(peer.exchange(hlsAction(digest(EVP_md5(), Bytes(16, 0x5A), kSecret)))).substr(0, 11),
              "C7 01 C1 00");
    ASSERT_TRUE(server->association(48)->hasDedicatedKey);
  }
  Bytes serverTitle() const { return Bytes(server->state().systemTitle, server->state().systemTitle + 8); }
};

TEST_F(DlmsApplication, LowAndLowestLevelsAndRefusals) {
  struct Case {
    uint8_t client;
    uint8_t mechanism;
    Bytes auth;
    uint8_t context;
    int result, diagnostic;
  } cases[] = {
      {16, 0, {}, 1, 0, 0},
      {32, 1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 1, 0, 0},
      {32, 1, {'1', '2', '3', '4', '5', '6', '7', '9'}, 1, 1, 13},  // wrong password
      {32, 0, {}, 1, 1, 12},                                           // mechanism required
      {16, 3, kClientChallenge, 1, 1, 11},                             // mechanism not accepted
      {16, 0, {}, 2, 1, 2},                                            // SN context
      {16, 0, {}, 3, 1, 2},                                            // ciphering not for this client
      {99, 0, {}, 1, 1, 1},                                            // unknown client
  };
  for (const Case& c : cases) {
    start(dlms::defaultServer());
    TestLink link = open(c.client);
    Bytes aare = link.exchange(aarq(c.mechanism, c.auth, 0xFFFF, 0x001E1D, c.context));
    EXPECT_EQ(aareResult(aare), c.result) << int(c.client) << "/" << int(c.mechanism);
    EXPECT_EQ(aareDiagnostic(aare), c.diagnostic) << int(c.client) << "/" << int(c.mechanism);
    const dlms::Association* a = server->association(c.client);
    if (a != nullptr) EXPECT_EQ(a->status, c.result == 0 ? 2 : 0);
    // Nothing is served without an association.
    if (c.result != 0) {
      EXPECT_EQ(toHex(link.exchange(getRequest(8, obis(0, 0, 1, 0, 0, 255), 2))), "D8 01 01");
    }
  }
}

TEST_F(DlmsApplication, InitiateErrorsComeAsConfirmedServiceErrors) {
  TestLink link = open();
  Bytes old = hex("01 00 00 00 05 5F 1F 04 00 00 1E 1D FF FF");  // DLMS version 5
  Bytes aare = link.exchange(aarq(0, {}, 0, 0, 1, {}, old));
  EXPECT_EQ(aareResult(aare), 1);
  EXPECT_EQ(toHex(Bytes(aare.end() - 8, aare.end())), "BE 06 04 04 0E 01 06 01");
  aare = link.exchange(aarq(0, {}, 0xFFFF, 0x000000));  // nothing in common
  EXPECT_EQ(toHex(Bytes(aare.end() - 2, aare.end())), "06 02");
}

// HLS with AES (2), MD5 (3) and SHA-1 (4): the AARE carries the server challenge, pass 3 is
// verified and pass 4 answers f(CtoS), each checked with OpenSSL.
TEST_F(DlmsApplication, HighLevelAuthenticationEachMechanism) {
  for (uint8_t mechanism : {2, 3, 4}) {
    start(dlms::defaultServer());
    TestLink link = open(48);
    Bytes aare = link.exchange(aarq(mechanism, kClientChallenge));
    ASSERT_EQ(aareResult(aare), 0);
    EXPECT_EQ(aareDiagnostic(aare), 14);
    Bytes stoc = aareChallenge(aare);
    ASSERT_EQ(stoc.size(), 16u);
    EXPECT_EQ(toHex(link.exchange(getRequest(8, obis(0, 0, 1, 0, 0, 255), 2))).substr(0, 17), "C4 01 C1 01 03")
        << "nothing is readable before pass 3";
    auto f = [&](const Bytes& challenge) {
      if (mechanism == 2) return aesEcb(kSecret, challenge);
      return digest(mechanism == 3 ? EVP_md5() : EVP_sha1(), challenge, kSecret);
    };
    Bytes reply = link.exchange(hlsAction(f(stoc)));
    Bytes expected = concat({0xC7, 0x01, 0xC1, 0x00, 0x01, 0x00, 0x09, static_cast<uint8_t>(f(kClientChallenge).size())},
                            f(kClientChallenge));
    EXPECT_EQ(toHex(reply), toHex(expected)) << "mechanism " << int(mechanism);
    EXPECT_EQ(server->association(48)->status, dlms::Association::kAssociated);
    EXPECT_EQ(link.exchange(getRequest(8, obis(0, 0, 1, 0, 0, 255), 2))[3], 0x00);

    // A wrong pass 3 is refused and leaves nothing associated.
    aare = link.exchange(aarq(mechanism, kClientChallenge));
    Bytes wrong = f(aareChallenge(aare));
    wrong[0] ^= 1;
    EXPECT_EQ(toHex(link.exchange(hlsAction(wrong))), "C7 01 C1 03 00");
    EXPECT_EQ(server->association(48)->status, dlms::Association::kNone);
  }
}

// Ciphered GET with each security control, verified with OpenSSL's GCM in the test; the
// server's counter rises with each APDU; replayed and tampered requests are refused.
TEST_F(DlmsApplication, CipheredRequestsAndReplays) {
  server->state().fixedChallenge = Bytes(16, 0x5A);
  TestLink link = open(48);
  const Bytes title = {'K', 'E', 'L', 'P', 'R', 'O', 'B', 'E'};
  const Bytes ek = hex("000102030405060708090A0B0C0D0E0F"), ak = hex("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
  Bytes aare = link.exchange(aarq(3, kClientChallenge, 0xFFFF, 0x001E1D, 3, title));
  ASSERT_EQ(aareResult(aare), 0);
  ASSERT_EQ(toHex(link.exchange(hlsAction(digest(EVP_md5(), Bytes(16, 0x5A), kSecret)))).substr(0, 11), "C7 01 C1 00");
  uint32_t counter = 100;
  dlms::CipherKeys keys{ek.data(), ak.data()};
  auto seal = [&](uint8_t sc, const Bytes& apdu, uint32_t ic) {
    Bytes body(apdu.size() + 12);
    size_t n = dlms::protect(keys, sc, title.data(), ic, apdu.data(), apdu.size(), body.data());
    body.resize(n);
    Bytes out = {0xC8, static_cast<uint8_t>(n + 5), sc, static_cast<uint8_t>(ic >> 24), static_cast<uint8_t>(ic >> 16),
                 static_cast<uint8_t>(ic >> 8), static_cast<uint8_t>(ic)};
    return concat(out, body);
  };
  uint32_t lastServerCounter = 0;
  for (uint8_t sc : {0x10, 0x20, 0x30}) {
    Bytes request = seal(sc, getRequest(8, obis(0, 0, 1, 0, 0, 255), 2), ++counter);
    Bytes response = link.exchange(request);
    ASSERT_GE(response.size(), 7u) << toHex(response);
    EXPECT_EQ(response[0], 0xCC);
    EXPECT_EQ(response[2], sc);
    uint32_t ic = (uint32_t(response[3]) << 24) | (response[4] << 16) | (response[5] << 8) | response[6];
    EXPECT_GT(ic, lastServerCounter);
    lastServerCounter = ic;
    // Independent check of the server's protection with OpenSSL GCM.
    Bytes iv = concat(Bytes(server->state().systemTitle, server->state().systemTitle + 8),
                      Bytes(response.begin() + 3, response.begin() + 7));
    Bytes text(response.begin() + 7, response.end() - ((sc & 0x10) ? 12 : 0));
    Bytes plain(text.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, ek.data(), iv.data());
    Bytes aad = concat({sc}, ak);
    if (sc == 0x10) aad = concat(aad, text);
    if (sc & 0x10) EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    if (sc != 0x10) EVP_DecryptUpdate(ctx, plain.data(), &n, text.data(), static_cast<int>(text.size()));
    Bytes tag(response.end() - 12, response.end());
    if (sc & 0x10) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 12, tag.data());
    int final = EVP_DecryptFinal_ex(ctx, plain.data() + n, &n);
    EVP_CIPHER_CTX_free(ctx);
    if (sc & 0x10) EXPECT_EQ(final, 1) << "tag of security control " << int(sc);
    Bytes apdu = sc == 0x10 ? text : Bytes(plain.begin(), plain.begin() + static_cast<long>(text.size()));
    EXPECT_EQ(toHex(Bytes(apdu.begin(), apdu.begin() + 5)), "C4 01 C1 00 09");
  }
  // Replay of an accepted counter, and a tampered text.
  Bytes replay = seal(0x30, getRequest(8, obis(0, 0, 1, 0, 0, 255), 2), counter);
  Bytes refused = link.exchange(replay);
  EXPECT_EQ(toHex(Bytes(refused.begin(), refused.begin() + 3)), "D8 01 06");
  Bytes tampered = seal(0x30, getRequest(8, obis(0, 0, 1, 0, 0, 255), 2), ++counter);
  tampered[10] ^= 0x01;
  EXPECT_EQ(toHex(link.exchange(tampered)), "D8 01 05");
}

// Every security control with each ciphering (global, dedicated, general-glo) over HDLC and over
// the wrapper: the server verifies and deciphers the request wherever it was received, and its
// answer opens with OpenSSL under the key the request used.
TEST_F(DlmsApplication, EverySecurityControlOverEveryTransport) {
  const Bytes dedicatedKey = hex("F0E1D2C3B4A5968778695A4B3C2D1E0F");
  const Bytes getClock = getRequest(8, obis(0, 0, 1, 0, 0, 255), 2);
  struct Kind {
    uint8_t request, response;
    bool dedicated;
  } kinds[] = {{0xC8, 0xCC, false}, {0xD0, 0xD4, true}, {0xDB, 0xDB, false}};
  for (dlms::Transport transport : {dlms::Transport::kHdlc, dlms::Transport::kWrapper}) {
    dlms::ServerState state = dlms::defaultServer();
    state.transport = transport;
    start(std::move(state));
    Peer peer(*this, transport, 48);
    associateWithDedicatedKey(peer, dedicatedKey, 100);
    uint32_t globalIc = 100, dedicatedIc = 0;
    for (const Kind& kind : kinds) {
      for (uint8_t sc : {0x10, 0x20, 0x30}) {
        SCOPED_TRACE(testing::Message() << (transport == dlms::Transport::kHdlc ? "HDLC" : "wrapper") << " tag "
                                        << int(kind.request) << " sc " << int(sc));
        const Bytes& key = kind.dedicated ? dedicatedKey : kEk;
        uint32_t ic = kind.dedicated ? ++dedicatedIc : ++globalIc;
        Opened o = openResponse(peer.exchange(cipheredRequest(kind.request, sc, ic, key, getClock)), key, serverTitle());
        EXPECT_EQ(o.tag, kind.response);
        EXPECT_EQ(o.sc, sc);
        ASSERT_GE(o.plain.size(), 6u) << "the answer does not open";
        EXPECT_EQ(toHex(Bytes(o.plain.begin(), o.plain.begin() + 6)), "C4 01 C1 00 09 0C");
      }
    }
    // A tampered authentication-only request is refused over each transport too.
    Bytes tampered = cipheredRequest(0xC8, 0x10, ++globalIc, kEk, getClock);
    tampered[8] ^= 0x01;
    EXPECT_EQ(toHex(peer.exchange(tampered)), "D8 01 05");
  }
}

// The global unicast key and the dedicated key each have their own invocation counters: what the
// server accepts from the client under each key, and what it sends under each. A dedicated key
// starts afresh with each association that brings one.
TEST_F(DlmsApplication, InvocationCountersAreKeptPerKey) {
  const Bytes getClock = getRequest(8, obis(0, 0, 1, 0, 0, 255), 2);
  const Bytes firstKey = hex("F0E1D2C3B4A5968778695A4B3C2D1E0F"), secondKey = hex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  Peer peer(*this, dlms::Transport::kHdlc, 48);
  associateWithDedicatedKey(peer, firstKey, 100);
  const uint32_t global = server->state().invocationCounter;  // the server's next under the global key
  auto ask = [&](uint8_t tag, uint32_t ic, const Bytes& key) {
    return openResponse(peer.exchange(cipheredRequest(tag, 0x30, ic, key, getClock)), key, serverTitle());
  };
  Opened o = ask(0xC8, 101, kEk);
  EXPECT_EQ(o.ic, global);
  // Counter 1 under the dedicated key is new for that key, however far the global one is.
  o = ask(0xD0, 1, firstKey);
  ASSERT_EQ(o.tag, 0xD4);
  EXPECT_EQ(o.ic, 1u);
  // A replay under either key is refused with the counter that key expects next.
  EXPECT_EQ(toHex(peer.exchange(cipheredRequest(0xD0, 0x30, 1, firstKey, getClock))), "D8 01 06 00 00 00 02");
  EXPECT_EQ(toHex(peer.exchange(cipheredRequest(0xC8, 0x30, 101, kEk, getClock))), "D8 01 06 00 00 00 66");
  // Each key's sending counter moved only with its own answers.
  o = ask(0xC8, 102, kEk);
  EXPECT_EQ(o.ic, global + 1);
  o = ask(0xD0, 2, firstKey);
  EXPECT_EQ(o.ic, 2u);
  EXPECT_EQ(server->state().client(48)->lastInvocationCounter, 102u);
  EXPECT_EQ(server->association(48)->lastDedicatedCounter, 2u);

  // A new association brings a new dedicated key with new counters; the global ones go on.
  associateWithDedicatedKey(peer, secondKey, 103);
  o = ask(0xD0, 1, secondKey);
  EXPECT_EQ(o.tag, 0xD4);
  EXPECT_EQ(o.ic, 1u);
  EXPECT_EQ(toHex(peer.exchange(cipheredRequest(0xC8, 0x30, 103, kEk, getClock))), "D8 01 06 00 00 00 68");
  EXPECT_GT(ask(0xC8, 104, kEk).ic, global + 1);
}

TEST_F(DlmsApplication, ProfileInBlocksByRangeAndByEntry) {
  TestLink link = open();
  ASSERT_EQ(aareResult(link.exchange(aarq(0, {}, 512))), 0);
  auto* profile = server->state().findAs<dlms::ProfileGeneric>(obis(1, 0, 99, 1, 0, 255));
  ASSERT_NE(profile, nullptr);
  ASSERT_EQ(profile->entriesInUse(), 5760u);
  // Reads the buffer with the given access selection through GET-next until the last block.
  auto read = [&](const Bytes& access) {
    Bytes data;
    Bytes response = link.exchange(getRequest(7, obis(1, 0, 99, 1, 0, 255), 2, 0xC1, access));
    bool done = false;
    if (response.size() > 4 && response[1] == 0x01 && response[3] == 0x00) {
      data.assign(response.begin() + 4, response.end());  // small enough for one APDU
      done = true;
    }
    for (uint32_t expected = 1; !done; ++expected) {
      EXPECT_EQ(response[1], 0x02);
      EXPECT_LE(response.size(), 512u);
      dlms::Reader r(response.data() + 3, response.size() - 3);
      bool last = r.byte() != 0;
      EXPECT_EQ(r.u32(), expected);
      EXPECT_EQ(r.byte(), 0x00);
      size_t n = r.length();
      const uint8_t* raw = r.take(n);
      if (raw == nullptr) return dlms::Value{};
      data.insert(data.end(), raw, raw + n);
      if (last) break;
      response = link.exchange({0xC0, 0x02, 0xC1, 0, 0, static_cast<uint8_t>(expected >> 8), static_cast<uint8_t>(expected)});
    }
    dlms::Value v;
    EXPECT_TRUE(dlms::decode(data, v));
    return v;
  };
  dlms::Value all = read({});
  ASSERT_EQ(all.items.size(), 5760u);
  EXPECT_EQ(all.items[0], profile->rowValue(0));
  EXPECT_EQ(all.items[5759], profile->rowValue(5759));

  // By range: the rows of 2026-01-14 from 00:00 to 01:00 inclusive (5 rows); then an open start.
  auto dt = [](int y, int mo, int d, int h, int mi) {
    uint8_t b[12];
    dlms::dateTimeFromSeconds(b, dlms::civilToSeconds(y, mo, d, h, mi, 0), -180, 0);
    return Bytes(b, b + 12);
  };
  auto range = [&](const Bytes& from, const Bytes& to, size_t columns) {
    Bytes a = hex("01 02 04 02 04 12 00 08 09 06 00 00 01 00 00 FF 0F 02 12 00 00");
    a = concat(a, concat({0x09, 0x0C}, from));
    a = concat(a, concat({0x09, 0x0C}, to));
    a.push_back(0x01);
    a.push_back(static_cast<uint8_t>(columns));
    if (columns == 1) a = concat(a, hex("02 04 12 00 03 09 06 01 00 01 1D 00 FF 0F 02 12 00 00"));
    return read(a);
  };
  dlms::Value day = range(dt(2026, 1, 14, 0, 0), dt(2026, 1, 14, 1, 0), 0);
  ASSERT_EQ(day.items.size(), 5u);
  EXPECT_EQ(day.items[0].items[0].bytes, dt(2026, 1, 14, 0, 0));
  Bytes open(12, 0xFF);
  open[9] = 0x80, open[10] = 0x00;
  dlms::Value head = range(open, dt(2025, 11, 16, 12, 30), 1);
  ASSERT_EQ(head.items.size(), 2u) << "the first rows end 12:15 and 12:30";
  EXPECT_EQ(head.items[0].items.size(), 1u) << "one selected column";
  EXPECT_EQ(head.items[0].items[0], profile->rowValue(0).items[1]);

  // By entry: entries 5760 to 0 (to the newest) -> the newest row; columns 2 to 3.
  dlms::Value newest = read(hex("02 02 04 06 00 00 16 80 06 00 00 00 00 12 00 02 12 00 03"));
  ASSERT_EQ(newest.items.size(), 1u);
  ASSERT_EQ(newest.items[0].items.size(), 2u);
  EXPECT_EQ(newest.items[0].items[0], profile->rowValue(5759).items[1]);
  // A GET-next without a long GET, and one with the wrong number.
  EXPECT_EQ(toHex(link.exchange({0xC0, 0x02, 0xC1, 0, 0, 0, 7})), "C4 02 C1 01 00 00 00 07 01 10");
}

TEST_F(DlmsApplication, SetNormalInBlocksAndAccessRights) {
  TestLink link = open(32);
  ASSERT_EQ(aareResult(link.exchange(aarq(1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 0xFFFF))), 0);
  // SET of the clock's time zone; a wrong type; a read-only attribute; an unknown object.
  Bytes set = hex("C1 01 C1 00 08 00 00 01 00 00 FF 03 00 10 FF C4");
  EXPECT_EQ(toHex(link.exchange(set)), "C5 01 C1 00");
  EXPECT_EQ(server->state().clock()->timeZone, -60);
  EXPECT_EQ(toHex(link.exchange(hex("C1 01 C1 00 08 00 00 01 00 00 FF 03 00 11 05"))), "C5 01 C1 0C");
  EXPECT_EQ(toHex(link.exchange(hex("C1 01 C1 00 03 01 00 01 08 00 FF 02 00 06 00 00 00 00"))), "C5 01 C1 03");
  EXPECT_EQ(toHex(link.exchange(hex("C1 01 C1 00 03 01 00 63 08 00 FF 02 00 06 00 00 00 00"))), "C5 01 C1 04");
  // The secret of the association is write-only: never readable.
  EXPECT_EQ(toHex(link.exchange(getRequest(15, obis(0, 0, 40, 0, 0, 255), 7))), "C4 01 C1 01 03");

  // SET in blocks: a new logical device name arrives in three blocks.
  auto* name = server->state().find(obis(0, 0, 42, 0, 0, 255));
  name->setAccess(2, dlms::kReadWrite);
  Bytes value = concat({0x09, 0x10}, Bytes{'N', 'E', 'W', 'N', 'A', 'M', 'E', '0', '0', '0', '0', '0', '0', '0', '0', '1'});
  Bytes b1(value.begin(), value.begin() + 6), b2(value.begin() + 6, value.begin() + 12), b3(value.begin() + 12, value.end());
  Bytes first = concat(hex("C1 02 C1 00 01 00 00 2A 00 00 FF 02 00 00 00 00 00 01 06"), b1);
  EXPECT_EQ(toHex(link.exchange(first)), "C5 02 C1 00 00 00 01");
  EXPECT_EQ(toHex(link.exchange(concat(hex("C1 03 C1 00 00 00 00 02 06"), b2))), "C5 02 C1 00 00 00 02");
  EXPECT_EQ(toHex(link.exchange(concat(hex("C1 03 C1 01 00 00 00 03 06"), b3))), "C5 03 C1 00 00 00 00 03");
  EXPECT_EQ(name->value(2).text(), "NEWNAME000000001");
  // A block out of order ends the transfer.
  link.exchange(first);
  EXPECT_EQ(toHex(link.exchange(concat(hex("C1 03 C1 00 00 00 00 05 06"), b2))), "C5 03 C1 13 00 00 00 05");

  // The public client reads the clock but may not change it.
  TestLink pub(*this, 16);
  pub.connect();
  ASSERT_EQ(aareResult(pub.exchange(aarq())), 0);
  EXPECT_EQ(toHex(pub.exchange(set)), "C5 01 C1 03");
}

TEST_F(DlmsApplication, ActionsListsExceptionsAndEvents) {
  TestLink link = open(32);
  ASSERT_EQ(aareResult(link.exchange(aarq(1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 0xFFFF))), 0);
  auto* clock = server->state().clock();
  int64_t before = clock->localSeconds(now);
  // shift_time by +30 s; out of range; no such method.
  EXPECT_EQ(toHex(link.exchange(hex("C3 01 C1 00 08 00 00 01 00 00 FF 06 01 10 00 1E"))), "C7 01 C1 00 00");
  EXPECT_EQ(clock->localSeconds(now) - before, 30);
  EXPECT_EQ(toHex(link.exchange(hex("C3 01 C1 00 08 00 00 01 00 00 FF 06 01 10 10 00"))), "C7 01 C1 FA 00");
  EXPECT_EQ(toHex(link.exchange(hex("C3 01 C1 00 08 00 00 01 00 00 FF 09 00"))), "C7 01 C1 04 00");
  // Profile capture appends a row built from the capture objects.
  auto* profile = server->state().findAs<dlms::ProfileGeneric>(obis(1, 0, 99, 1, 0, 255));
  EXPECT_EQ(toHex(link.exchange(hex("C3 01 C1 00 07 01 00 63 01 00 FF 02 01 0F 00"))), "C7 01 C1 00 00");
  EXPECT_EQ(profile->rowValue(5759).items[0].bytes.size(), 12u);

  // GET with list: a readable value and an unknown object.
  Bytes list = hex("C0 03 C1 02 00 03 01 00 01 08 00 FF 02 00 00 03 01 00 63 63 00 FF 02 00");
  Bytes response = link.exchange(list);
  EXPECT_EQ(toHex(Bytes(response.begin(), response.begin() + 6)), "C4 03 C1 02 00 06");
  EXPECT_EQ(toHex(Bytes(response.end() - 2, response.end())), "01 04");
  // Malformed and unknown APDUs.
  EXPECT_EQ(toHex(link.exchange(hex("C0 01 C1 00 08 00"))), "D8 02 03");
  EXPECT_EQ(toHex(link.exchange(hex("C5 01 C1 00"))), "D8 02 02");
  EXPECT_EQ(toHex(link.exchange(hex("05 01 02 00 00"))), "0E 05 03 02");

  // An event notification comes first, as a UI frame without the final bit; the response follows.
  server->faults().eventNotification = 1;
  Bytes request = link.frame(static_cast<uint8_t>((link.vr << 5) | (link.vs << 1) | 0x10),
                             concat({0xE6, 0xE6, 0x00}, getRequest(8, obis(0, 0, 1, 0, 0, 255), 2)));
  auto frames = parseFrames(send(request));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].control, 0x03);
  EXPECT_EQ(toHex(Bytes(frames[0].info.begin(), frames[0].info.begin() + 14)),
            "E6 E7 00 C2 00 00 08 00 00 01 00 00 FF 02");
  EXPECT_EQ(frames[1].info[3], 0xC4);
}

// Return data larger than the client's PDU comes in blocks (action-response-with-pblock, each
// next one asked for with action-request-next-pblock) whether the parameters came in one APDU or
// in blocks (action-request-with-first-pblock and -with-pblock).
TEST_F(DlmsApplication, LongReturnDataInBlocksAfterParametersInOneOrInBlocks) {
  Bytes text(300);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7);
  const Bytes params = concat(hex("09 82 01 2C"), text);
  const Bytes descriptor = hex("00 01 00 00 60 80 00 FF 01");  // class 1, 0.0.96.128.0.255, method 1
  for (bool inBlocks : {false, true}) {
    SCOPED_TRACE(inBlocks ? "parameters in blocks" : "parameters in one APDU");
    // A method that answers with its parameters.
    auto echo = std::make_unique<dlms::CosemObject>(1, 0, obis(0, 0, 96, 128, 0, 255), 2, 1);
    echo->method(1).call = [](dlms::Context&, dlms::Reader* p, dlms::Writer& ret) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (p == nullptr || !p->octetString(data, size)) return uint8_t{dlms::kTypeUnmatched};
      ret.octetString(data, size);
      return uint8_t{dlms::kSuccess};
    };
    dlms::ServerState state = dlms::defaultServer();
    state.objects.push_back(std::move(echo));
    start(std::move(state));
    TestLink link = open(32);
    ASSERT_EQ(aareResult(link.exchange(aarq(1, {'1', '2', '3', '4', '5', '6', '7', '8'}, 128))), 0);

    Bytes response;
    if (!inBlocks) {
      response = link.exchange(concat(concat(hex("C3 01 C1"), descriptor), concat({0x01}, params)));
    } else {
      // Three blocks of 104 bytes: the first two are acknowledged with their numbers.
      for (uint32_t block = 1; block <= 3; ++block) {
        Bytes raw(params.begin() + (block - 1) * 104, params.begin() + std::min<size_t>(block * 104, params.size()));
        Bytes head = block == 1 ? concat(hex("C3 04 C1"), descriptor) : hex("C3 06 C1");
        Bytes blockHeader = {static_cast<uint8_t>(block == 3), 0, 0, 0, static_cast<uint8_t>(block),
                             static_cast<uint8_t>(raw.size())};
        response = link.exchange(concat(concat(head, blockHeader), raw));
        if (block < 3) EXPECT_EQ(toHex(response), "C7 04 C1 00 00 00 0" + std::to_string(block));
      }
    }
    // The return data in blocks, each within the client's PDU, asked for one after the other.
    Bytes data;
    for (uint32_t expected = 1;; ++expected) {
      ASSERT_GE(response.size(), 9u) << toHex(response);
      ASSERT_EQ(toHex(Bytes(response.begin(), response.begin() + 3)), "C7 02 C1") << toHex(response);
      EXPECT_LE(response.size(), 128u);
      dlms::Reader r(response.data() + 3, response.size() - 3);
      bool last = r.byte() != 0;
      EXPECT_EQ(r.u32(), expected);
      size_t n = r.length();
      const uint8_t* raw = r.take(n);
      ASSERT_NE(raw, nullptr);
      EXPECT_TRUE(r.atEnd());
      data.insert(data.end(), raw, raw + n);
      if (last) break;
      ASSERT_LT(expected, 10u);
      response = link.exchange({0xC3, 0x02, 0xC1, 0, 0, 0, static_cast<uint8_t>(expected)});
    }
    EXPECT_EQ(data, params) << "the Data of the return parameters, whole";
  }
}

TEST_F(DlmsApplication, InjectedRefusalsAndSilenceInTheMiddleOfATransfer) {
  TestLink link = open();
  ASSERT_EQ(aareResult(link.exchange(aarq(0, {}, 256))), 0);
  // A refused scaler: the read answers the injected result, a profile capture sees a null cell.
  auto* reg = server->state().find(obis(1, 0, 1, 29, 0, 255));
  reg->attribute(2).refuseGet = dlms::kHardwareFault;
  reg->attribute(3).refuseGet = dlms::kObjectUnavailable;
  EXPECT_EQ(toHex(link.exchange(getRequest(3, obis(1, 0, 1, 29, 0, 255), 3))), "C4 01 C1 01 0B");
  EXPECT_EQ(toHex(link.exchange(getRequest(3, obis(1, 0, 1, 29, 0, 255), 2))), "C4 01 C1 01 01");
  auto* profile = server->state().findAs<dlms::ProfileGeneric>(obis(1, 0, 99, 1, 0, 255));
  dlms::Context ctx{server.get(), nullptr, 0, now};
  ASSERT_EQ(profile->capture(ctx), dlms::kSuccess);
  EXPECT_EQ(profile->rowValue(profile->entriesInUse() - 1).items[1].tag, dlms::kNull);
  reg->attribute(2).refuseGet = 0;
  // A refused method, whatever the access rights.
  server->state().clock()->method(6).refuse = dlms::kTemporaryFailure;
  server->state().clock()->setMethodAccess(6, dlms::kMethodAllowed, 16);
  EXPECT_EQ(toHex(link.exchange(hex("C3 01 C1 00 08 00 00 01 00 00 FF 06 01 10 00 1E"))), "C7 01 C1 02 00");

  // Silence on the third request naming the profile: the long GET's second GET-next block gets
  // no answer at all (not even an RR), and nothing afterwards until the test clears it.
  server->faults().silenceOn = obis(1, 0, 99, 1, 0, 255);
  server->faults().silenceAfter = 3;
  Bytes first = link.exchange(getRequest(7, obis(1, 0, 99, 1, 0, 255), 2));
  ASSERT_EQ(first[1], 0x02);
  ASSERT_EQ(link.exchange(hex("C0 02 C1 00 00 00 01"))[1], 0x02);
  Bytes next = link.frame(static_cast<uint8_t>((link.vr << 5) | (link.vs << 1) | 0x10),
                          concat({0xE6, 0xE6, 0x00}, hex("C0 02 C1 00 00 00 02")));
  EXPECT_TRUE(send(next).empty());
  EXPECT_TRUE(send(link.frame(static_cast<uint8_t>((link.vr << 5) | 0x11))).empty());
  EXPECT_EQ(server->faults().silence, -1);
  EXPECT_EQ(server->faults().silenceAfter, 0u);
}

}  // namespace
}  // namespace kel::sim::test
