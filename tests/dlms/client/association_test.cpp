// The typed client's association against the DLMS simulator: every authentication level, ciphered
// logical names, refusals that leave nothing associated, settings refused while zero, and release.
#include <gtest/gtest.h>

#include "kelmora/dlms_classes.h"
#include "sim_fixture.h"

namespace kel::dlms::client::testing {
namespace {

// The clock's attribute 2 (class 8, logical name 0.0.1.0.0.255). Every test here reads it, and a
// read associates first when no association stands, so each read doubles as an association
// attempt.
const Kel_Dlms_CosemObject kClockTime = object(8, {0, 0, 1, 0, 0, 255}, 2);

class DlmsAssociation : public SimClientTest {
 protected:
  // Reads the clock and checks it is the simulated meter's (2026-01-15 12:00 at the start).
  void readClock() {
    // Preset to a value other than 0, so a read that never writes the result fails the check
    // below.
    uint8_t result = 0xFF;
    ASSERT_EQ(Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result), KEL_OK);
    ASSERT_EQ(result, 0);
    Kel_DateTime t{};
    // Takes its value from the answer the read above stored, so it can only come after a
    // successful read.
    ASSERT_EQ(Kel_Dlms_Client_GetClockClass_DateTime(&client, &t), KEL_OK);
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    Kel_Utils_DecodeDateTime(&t, &year, &month, &day, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 15);
  }
};

// One fresh client per case: mechanisms 0 to 4, plus mechanism 3 from client 19. The server's
// record must show the mechanism that was asked for.
TEST_F(DlmsAssociation, EveryAuthenticationLevel) {
  struct Case {
    uint8_t address, mechanism;
    const char* secret;
  } cases[] = {{16, 0, nullptr}, {32, 1, "12345678"}, {48, 2, "1234567812345678"}, {48, 3, "1234567812345678"},
               {48, 4, "1234567812345678"}, {19, 3, "1234567812345678"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "client " << int(c.address) << " mechanism " << int(c.mechanism));
    start(ClientSetup(c.address, c.mechanism, c.secret));
    readClock();
    EXPECT_EQ(associated(), 1u);
    const simdlms::Association* a = server->association(c.address);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->status, simdlms::Association::kAssociated);
    EXPECT_EQ(a->mechanism, c.mechanism);
    // Only mechanisms 2 and above exchange challenges, so only they are checked for the client
    // challenge length.
    if (c.mechanism >= 2) {
      EXPECT_EQ(a->clientChallengeLength, 16) << "a fresh challenge of 16 bytes";
    }
    // Disposes this case's client inside the loop, so the next start begins from a released link;
    // the check below proves that disposal closed the link.
    TearDown();
    EXPECT_FALSE(server->linkConnected()) << "disposal sends DISC";
  }
}

TEST_F(DlmsAssociation, ChallengesAreFreshForEveryAssociation) {
  start(ClientSetup(48, 3, "1234567812345678"));
  readClock();
  uint8_t first[16];
  memcpy(first, server->association(48)->clientChallenge, 16);
  clock.clock().advanceMs(31000);  // past the idle limit: a new association
  readClock();
  // Two association requests prove the idle limit forced a second association, so the challenge
  // compared next belongs to a new one.
  EXPECT_EQ(requests(0x60), 2u);
  EXPECT_NE(memcmp(first, server->association(48)->clientChallenge, 16), 0);
}

TEST_F(DlmsAssociation, CipheredWithGmacRoundTrips) {
  ClientSetup setup = ClientSetup::ciphered();
  Kel_Dlms_InvocationCounter counter{1, 100};  // the host keeps the counter between associations
  setup.aarq.InvocationCounter = &counter;
  start(setup);
  readClock();
  readClock();
  simdlms::LoggedRequest r;
  ASSERT_TRUE(server->request(server->requestCount() - 1, r));
  EXPECT_TRUE(r.ciphered) << "the GET went out ciphered";
  // The association started from the host's counter and handed back the next one; every protected
  // request after it rose further, and the server's replay check accepted each.
  // The host's record holds the next unused counter: beyond every one the meter has seen.
  const uint32_t seen = server->state().clients[4].lastInvocationCounter;
  // Four protected messages starting from 100 take 100, 101, 102 and 103, hence the lower bound of
  // 103.
  EXPECT_GE(seen, 103u) << "initiate request, pass 3 and two GETs, from 100 on";
  // The host's record has moved past every counter the server accepted, so the next association
  // cannot reuse one.
  EXPECT_GT(counter.Counter, seen);
  uint32_t next = 0;
  ASSERT_EQ(Kel_Dlms_Client_GetInvocationCounter(&client, &next), KEL_OK);
  EXPECT_EQ(next, counter.Counter);
  EXPECT_GT(server->state().invocationCounter, 3u) << "the server's own counter rose with its answers";
}

TEST_F(DlmsAssociation, RefusalsLeaveNothingAssociated) {
  struct Case {
    uint8_t address, mechanism;
    const char* secret;
  } cases[] = {{32, 1, "87654321"}, {48, 3, "0000000000000000"}, {48, 2, "0000000000000000"}, {16, 1, "12345678"}};
  // Each case is either a wrong secret for its mechanism or mechanism 1 from client 16; every one
  // must be refused before any GET.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "client " << int(c.address) << " mechanism " << int(c.mechanism));
    start(ClientSetup(c.address, c.mechanism, c.secret));
    uint8_t result = 0;
    EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result), KEL_E_CONNECTION);
    EXPECT_EQ(associated(), 0u);
    const simdlms::Association* a = server->association(c.address);
    EXPECT_TRUE(a == nullptr || a->status != simdlms::Association::kAssociated);
    Kel_Dlms_Failure failure{};
    ASSERT_EQ(Kel_Dlms_Client_GetLastFailure(&client, &failure), KEL_OK);
    EXPECT_EQ(failure.Phase, KEL_DLMS_PHASE_ASSOCIATION) << failure.Text;
    // A single read makes two association attempts before it gives up with a connection error.
    EXPECT_EQ(requests(0x60), 2u) << "two association attempts";
    EXPECT_EQ(requests(0xC0), 0u) << "no GET without an association";
    TearDown();
  }
}

TEST_F(DlmsAssociation, PasswordReplacedForTheNextAssociation) {
  int connections = 0;
  ClientSetup setup(32, 1, "wrong");
  // Counts calls through the argument registered in OnConnectedArg, so the count shows when the
  // hook runs.
  setup.client.OnConnected = [](void* arg) -> uint32_t {
    ++*static_cast<int*>(arg);
    return KEL_OK;
  };
  setup.client.OnConnectedArg = &connections;
  start(setup);
  uint8_t result = 0;
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result), KEL_E_CONNECTION);
  EXPECT_EQ(connections, 0);
  // A 21-byte password is refused. The 8-byte one next replaces the wrong one for the next
  // association attempt.
  const uint8_t tooLong[21] = {};
  EXPECT_EQ(Kel_Dlms_Client_SetupPassword(&client, tooLong, 21), KEL_E_INVALID_ARG);
  ASSERT_EQ(Kel_Dlms_Client_SetupPassword(&client, reinterpret_cast<const uint8_t*>("12345678"), 8), KEL_OK);
  readClock();
  EXPECT_EQ(connections, 1) << "called after the association";
  readClock();
  EXPECT_EQ(connections, 1) << "not for a reused one";
}

TEST_F(DlmsAssociation, FailingOnConnectedKeepsTheAssociation) {
  ClientSetup setup;
  // A hook that fails: its error reaches the caller of the read, yet the association it followed
  // is kept.
  setup.client.OnConnected = [](void*) -> uint32_t { return KEL_E_NOT_READY; };
  start(setup);
  uint8_t result = 0;
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result), KEL_E_NOT_READY) << "its failure is returned";
  EXPECT_EQ(associated(), 1u);
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&client, &kClockTime, &result), KEL_OK);
  // One association request across both reads shows that the second read reused the association
  // the failing hook followed.
  EXPECT_EQ(requests(0x60), 1u);
}

TEST_F(DlmsAssociation, KeysAndTitleAreRefusedWhileZero) {
  Kel_SerialChannel dummy{};  // creation exchanges nothing
  struct Case {
    const char* what;
    void (*change)(ClientSetup&);
  } cases[] = {
      {"encryption key", [](ClientSetup& s) { memset(s.aarq.EncryptionKey, 0, 16); }},
      {"authentication key", [](ClientSetup& s) { memset(s.aarq.AuthenticationKey, 0, 16); }},
      {"system title", [](ClientSetup& s) { memset(s.aarq.SystemTitle, 0, 8); }},
      {"dedicated key", [](ClientSetup& s) { s.aarq.WithDedicatedKey = 1; }},
      {"GMAC keys in mode 1", [](ClientSetup& s) {
         // In mode 1 with both security policies 0, only the authentication key is zeroed, and
         // creation still refuses it.
         s.aarq.AssociationMode = 1;
         s.aarq.SecurityPolicyCode = s.aarq.AarqSecurityPolicyCode = 0;
         memset(s.aarq.AuthenticationKey, 0, 16);
       }},
  };
  // Each case zeroes one part that ciphering or GMAC needs, or asks for a dedicated key; creation
  // must refuse every one.
  for (const auto& c : cases) {
    ClientSetup s = ClientSetup::ciphered();
    s.port.Channel = &dummy;
    c.change(s);
    Kel_Dlms_Client refused{};
    EXPECT_EQ(Kel_Dlms_Client_CreateContext(&refused, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_INVALID_ARG) << c.what;
    EXPECT_EQ(Kel_Utils_IsEmpty(refused.AarqParams.EncryptionKey, 16), 1u) << "keys wiped from the refused record";
  }
  // Without ciphering or GMAC zero keys are simply unused.
  ClientSetup plain(16, 0);
  plain.port.Channel = &dummy;
  Kel_Dlms_Client accepted{};
  ASSERT_EQ(Kel_Dlms_Client_CreateContext(&accepted, &plain.client, &plain.port, &plain.hdlc, &plain.aarq), KEL_OK);
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&accepted), KEL_OK);
}

TEST_F(DlmsAssociation, CreationChecksItsRecords) {
  Kel_SerialChannel dummy{};
  ClientSetup s(16, 0);
  Kel_Dlms_Client c{};
  // Each step fixes the previous fault and introduces the next one, so every call checks exactly
  // one rule of creation.
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&c, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_INVALID_ARG) << "no channel";
  s.port.Channel = &dummy;
  s.client.Transport = 2;
  // Transport value 2 gets not implemented, a code distinct from the invalid-argument refusals.
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&c, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_NOT_IMPLEMENTED);
  s.client.Transport = KEL_DLMS_TRANSPORT_PLC;
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&c, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_INVALID_ARG) << "no PLC hooks";
  s.client.Transport = KEL_DLMS_TRANSPORT_HDLC;
  s.client.ApduCapacity = 0;
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&c, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_INVALID_ARG);
  s.client.ApduCapacity = 1024;
  s.aarq.MaxPduSize = 2048;  // above the APDU capacity: the stack refuses the association parameters
  EXPECT_EQ(Kel_Dlms_Client_CreateContext(&c, &s.client, &s.port, &s.hdlc, &s.aarq), KEL_E_INVALID_ARG);
  // With every creation refused, the record stays uncreated: disposal and a read both detect this
  // and return invalid argument.
  EXPECT_EQ(Kel_Dlms_Client_DisposeContext(&c), KEL_E_INVALID_ARG) << "nothing was created";
  uint8_t result = 0;
  EXPECT_EQ(Kel_Dlms_Client_ReadValue(&c, &kClockTime, &result), KEL_E_INVALID_ARG);
}

}  // namespace
}  // namespace kel::dlms::client::testing
