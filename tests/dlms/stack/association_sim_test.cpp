// Association and release against the DLMS simulator: every authentication level over HDLC and the
// wrapper, refusals that leave nothing associated, fresh challenges, ciphered associations with their
// counters, dedicated keys, and protected answers that were tampered with or replayed.
#include <algorithm>

#include "cosem_fixture.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;

struct Level {
  const char* name;
  uint16_t client;
  uint8_t mode;
  uint8_t mechanism;
  uint8_t policy;
  bool hdlcOnly = false;
};

// The simulator deciphers an authenticated-only request over the wrapper in the buffer it reads it
// from, which spoils the tag it checks: that level runs over HDLC only.
const Level kLevels[] = {
    {"lowest", 16, 1, 0, 0},          {"low", 32, 1, 1, 0},
    {"HLS AES", 48, 1, 2, 0},         {"HLS MD5", 48, 1, 3, 0},
    {"HLS SHA-1", 48, 1, 4, 0},       {"HLS GMAC", 48, 1, 5, 0},
    {"MD5, authenticated", 48, 3, 3, 1, true}, {"SHA-1, encrypted", 48, 3, 4, 2},
    {"AES, both", 48, 3, 2, 3},       {"GMAC, both", 64, 3, 5, 3},
};

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class Association : public CosemSimTest {};

// Every level over HDLC and the wrapper: associated on both sides, a GET served, released on both
// sides. The AARQ and the pass-3 ACTION the meter logged carry what each mechanism asks for.
TEST_F(Association, EveryLevelOverHdlcAndWrapper) {
  for (uint8_t transport : {kTransportHdlc8, kTransportWrapperA}) {
    for (const Level& level : kLevels) {
      if (level.hdlcOnly && transport != kTransportHdlc8) continue;
      SCOPED_TRACE(std::string(level.name) + (transport == kTransportHdlc8 ? " over HDLC" : " over the wrapper"));
      start(simdlms::defaultServer(), transport);
      open(level.client, level.mode, level.mechanism, level.policy);
      const simdlms::Association* a = serverAssociation(level.client);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->status, simdlms::Association::kAssociated);
      EXPECT_EQ(a->mechanism, level.mechanism);
      if (level.mechanism >= 2) {
        EXPECT_EQ(ctx()->hlsReplyVerified, 1);
      }

      const auto log = server->requests();
      ASSERT_GE(log.size(), 1u);
      if (level.mechanism == 1) {
        EXPECT_TRUE(contains(log[0], hex("AC 0A 80 08 31 32 33 34 35 36 37 38")));
      }
      if (level.mechanism == 0) {
        EXPECT_FALSE(contains(log[0], hex("8A 02 07 80")));
      }
      if (level.mechanism >= 2) {
        ASSERT_EQ(log.size(), 2u);
        const uint8_t length = level.mechanism == 4 ? 0x14 : level.mechanism == 5 ? 0x11 : 0x10;
        EXPECT_EQ(Bytes(log[1].begin(), log[1].begin() + 15),
                  Bytes({0xC3, 0x01, 0xC1, 0x00, 0x0F, 0, 0, 40, 0, 0, 255, 0x01, 0x01, 0x09, length}));
      }

      Request r({{8, kClockLn, 2}});
      CosemGetResponse* g = get(r);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->status, 0);
      EXPECT_TRUE(isType(g->results[0].value, kTagOctetString, 12));
      EXPECT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
      EXPECT_EQ(ctx()->connected, 1u);
      EXPECT_EQ(serverAssociation(level.client)->status, simdlms::Association::kNone);
      TearDown();
    }
  }
}

struct Refusal {
  const char* name;
  uint16_t client;
  uint8_t mode;
  uint8_t mechanism;
  uint8_t policy;
  Bytes secret;
  bool wrongKey;
  uint16_t expected;
};

// Wrong passwords, secrets and keys: the association fails with the meter's reason (13, or 1 when a
// protected InitiateRequest does not open) or 0x1166 when pass 3 or 4 fails; nothing is associated
// on either side and a GET gets no data.
TEST_F(Association, WrongSecretsLeaveNothingAssociated) {
  const Refusal refusals[] = {
      {"low, wrong password", 32, 1, 1, 0, {'1', '2', '3', '4', '5', '6', '7', '9'}, false, 13},
      {"MD5, wrong secret", 48, 1, 3, 0, Bytes(16, 'x'), false, kHlsFailure},
      {"AES, wrong secret", 48, 1, 2, 0, Bytes(16, 'x'), false, kHlsFailure},
      {"GMAC, wrong keys", 48, 1, 5, 0, {}, true, kHlsFailure},
      {"ciphered, wrong keys", 48, 3, 3, 3, Bytes(kSecret, kSecret + 16), true, 1},
      {"lowest where a password is required", 32, 1, 0, 0, {}, false, 12},
  };
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.name);
    start(simdlms::defaultServer());
    link(f.client);
    uint8_t ek[16];
    memcpy(ek, kEk, 16);
    if (f.wrongKey) ek[15] ^= 0x55;
    ASSERT_EQ(setParamsAARQ(ctx(), f.mode, f.mechanism, kAk, ek, nullptr, f.policy, 12, kTitle,
                            f.secret.empty() ? nullptr : f.secret.data(), static_cast<uint8_t>(f.secret.size()),
                            0xFFFF, kConformance, 0, 0),
              kOk);
    EXPECT_EQ(associate(f.policy), f.expected);
    EXPECT_EQ(ctx()->connected, 1u);
    EXPECT_NE(serverAssociation(f.client)->status, simdlms::Association::kAssociated);
    Request r({{8, kClockLn, 2}});
    CosemGetResponse* g = get(r);
    ASSERT_NE(g, nullptr);
    EXPECT_GE(g->status, 0x100);
    EXPECT_EQ(g->results[0].value.type, kTagNull);
    TearDown();
  }
}

// The client challenge is fresh for every association, from the random source.
TEST_F(Association, ChallengeIsFreshEveryTime) {
  start(simdlms::defaultServer());
  link(48);
  ASSERT_EQ(params(1, 3, 0, kSecret, 16), kOk);
  Bytes first, second;
  for (Bytes* seen : {&first, &second}) {
    ASSERT_EQ(associate(), kOk);
    const simdlms::Association* a = serverAssociation(48);
    ASSERT_EQ(a->clientChallengeLength, 16);
    seen->assign(a->clientChallenge, a->clientChallenge + 16);
    ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  }
  EXPECT_NE(first, second);
  EXPECT_NE(first, Bytes(16, 0));

  // Without random bytes there is no association, and nothing is sent.
  setRandomSource([](uint8_t*, size_t) { return false; });
  server->clearRequests();
  EXPECT_EQ(associate(), kFailure);
  EXPECT_EQ(server->requestCount(), 0u);
}

// A ciphered association (GMAC, authenticated and encrypted) over HDLC: every request carries the
// next counter, the meter's answers carry rising counters, and both sides agree.
TEST_F(Association, CipheredCountersRiseOnBothSides) {
  start(simdlms::defaultServer());
  open(64, 3, 5, 3);
  const simdlms::ClientConfig& meterView = server->state().clients[4];
  ASSERT_EQ(meterView.address, 64);
  Request r({{3, kEnergyLn, 2}});
  for (int i = 0; i < 3; ++i) {
    const uint32_t ours = ctx()->globalCounter;
    const uint32_t theirs = server->state().invocationCounter;
    CosemGetResponse* g = get(r, static_cast<uint8_t>(i));
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->status, 0);
    EXPECT_EQ(ctx()->globalCounter, ours + 1);
    EXPECT_EQ(meterView.lastInvocationCounter, ours);
    EXPECT_EQ(server->state().invocationCounter, theirs + 1);
    EXPECT_EQ(ctx()->receivedGlobalCounter, theirs);
    const auto log = server->requests();
    EXPECT_EQ(log.back()[0], 0xC0) << "the meter deciphered a GET";
  }
  // The caller's counter replaces the stack's and comes back advanced.
  CosemInvocationCounter counter{1, 5000};
  CosemGetResponse* g = getData(ctx(), &r.list, 1, 1, 7, nullptr, kPolicyOfAssociation, &counter);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0);
  EXPECT_EQ(meterView.lastInvocationCounter, 5000u);
  EXPECT_EQ(counter.counter, 5001u);
}

// A ciphered association can leave the key all zero nowhere: refused before anything is sent.
TEST_F(Association, AllZeroKeysAreRefused) {
  start(simdlms::defaultServer());
  link(64);
  const uint8_t zero[16] = {};
  struct Case {
    uint8_t mode, mechanism, policy, dedicated;
    const uint8_t *ak, *ek, *dk;
  } cases[] = {
      {3, 0, 3, 0, kAk, zero, nullptr},  // ciphered with a zero EK
      {3, 0, 1, 0, zero, kEk, nullptr},  // authenticated with a zero AK
      {1, 5, 0, 0, zero, kEk, nullptr},  // GMAC with a zero AK
      {3, 0, 3, 1, kAk, kEk, zero},      // a zero dedicated key
  };
  for (const Case& c : cases) {
    ASSERT_EQ(setParamsAARQ(ctx(), c.mode, c.mechanism, c.ak, c.ek, c.dk, c.policy, 12, kTitle, nullptr, 0, 0xFFFF,
                            kConformance, 0, 0),
              kOk);
    EXPECT_EQ(sendAARQ(ctx(), 0, c.policy, nullptr, nullptr, 16, c.dedicated, 1, 0), kKeyNotSet);
  }
  EXPECT_EQ(server->totalRequests(), 0u);
}

// A dedicated key proposed in the (always enciphered) InitiateRequest, then used for requests.
TEST_F(Association, DedicatedKey) {
  start(simdlms::defaultServer());
  link(48);
  const uint8_t dk[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  ASSERT_EQ(setParamsAARQ(ctx(), 3, 3, kAk, kEk, dk, 1, 12, kTitle, kSecret, 16, 0xFFFF, kConformance, 0, 0), kOk);
  EXPECT_EQ(useDedicatedCiphering(ctx(), 1), kFailure) << "not associated yet";
  ASSERT_EQ(associate(1, 1), kOk);
  ASSERT_TRUE(serverAssociation(48)->hasDedicatedKey);
  EXPECT_EQ(Bytes(serverAssociation(48)->dedicatedKey, serverAssociation(48)->dedicatedKey + 16), Bytes(dk, dk + 16));
  EXPECT_EQ(serverAssociation(48)->security, 0x30) << "a dedicated key is always sent enciphered";
  ASSERT_EQ(useDedicatedCiphering(ctx(), 1), kOk);
  Request r({{8, kClockLn, 2}});
  const uint32_t global = ctx()->globalCounter;
  // The simulator keeps one counter per client for both keys: the dedicated key's starts above it.
  CosemInvocationCounter counter{1, 1000};
  CosemGetResponse* g = getData(ctx(), &r.list, 1, 1, 1, nullptr, kPolicyOfAssociation, &counter);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0);
  EXPECT_EQ(ctx()->dedicatedCounter, 1001u);
  EXPECT_EQ(counter.counter, 1001u);
  EXPECT_EQ(server->requests().back()[0], 0xC0);
  EXPECT_EQ(ctx()->globalCounter, global);
  ASSERT_EQ(useDedicatedCiphering(ctx(), 0), kOk);
  setFrameCouter(ctx(), 2000);
  g = get(r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0);
  EXPECT_EQ(ctx()->globalCounter, 2001u);
  EXPECT_GT(2000u, global);
  EXPECT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);

  // Without a dedicated key in the association there is none to switch to.
  ASSERT_EQ(associate(1, 0), kOk);
  EXPECT_EQ(useDedicatedCiphering(ctx(), 1), kBadLengthForm);
}

// Protected answers that were damaged or replayed on the way are refused, and nothing of them is
// decoded; the association goes on.
TEST_F(Association, TamperedOrReplayedAnswersAreRefused) {
  Interceptor interceptor;
  start(simdlms::defaultServer(), kTransportWrapperA, 65535, &interceptor);
  interceptor.attach(server.get());
  open(64, 3, 5, 3);  // answers 0 (AARE) and 1 (pass 4)
  Request r({{3, kEnergyLn, 2}});
  interceptor.corrupt = 2;
  CosemGetResponse* g = get(r, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, kFailure);
  EXPECT_EQ(g->results[0].value.type, kTagNull);

  g = get(r, 2);  // answer 3, good
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->status, 0);

  interceptor.replace = 4;
  interceptor.replaceWith = 3;
  g = get(r, 2);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, kCounterReplayed);
  EXPECT_EQ(g->results[0].value.type, kTagNull);

  // A plain answer (which needs no key to make up) to a protected request is refused too.
  interceptor.replace = -1;
  interceptor.forge = 5;
  interceptor.forged = hex("C4 01 C3 00 06 00 00 00 01");
  g = get(r, 3);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, kFailure);
  EXPECT_EQ(g->results[0].value.type, kTagNull);

  g = get(r, 4);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, 0) << "the association goes on";
}

// An AARE whose pass-4 answer was damaged: with ciphering the answer does not decipher (0x1101).
TEST_F(Association, DamagedPassFourIsRefused) {
  Interceptor interceptor;
  start(simdlms::defaultServer(), kTransportWrapperA, 65535, &interceptor);
  interceptor.attach(server.get());
  link(64);
  ASSERT_EQ(params(3, 5, 3), kOk);
  interceptor.corrupt = 1;
  EXPECT_EQ(associate(3), kFailure);
  EXPECT_EQ(ctx()->connected, 1u);
}

}  // namespace
}  // namespace kel::dlms::stack
