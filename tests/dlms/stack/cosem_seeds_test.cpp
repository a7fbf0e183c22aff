// The simulator's answers to each request the cosemProcess fuzz harness can have in flight, recorded
// from sessions of the stack with the simulator and run through the harness: each must end as it
// did in the session. With KEL_RECORD_COSEM_SEEDS set to a directory the inputs are also written
// there (that is how fuzz/dlms_cosem_corpus was made).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../../fuzz/dlms_cosem_harness.h"
#include "cosem_fixture.h"

namespace kel::dlms::stack {
namespace {

using namespace testing;
using kel::fuzz::CosemScenario;

bool fuzzChallenge(uint8_t* out, size_t n) {
  if (n != 16) return false;
  memcpy(out, kel::fuzz::kFuzzChallenge, 16);
  return true;
}

class Seeds : public CosemSimTest {
 protected:
  Interceptor tap;
  struct Seed {
    std::string name;
    Bytes input;
    uint16_t expected;
  };
  std::vector<Seed> seeds;

  void begin(simdlms::ServerState state = simdlms::defaultServer()) {
    setRandomSource(&fuzzChallenge);
    tap = Interceptor();
    start(std::move(state), kTransportWrapperA, 65535, &tap);
    tap.attach(server.get());
  }
  // A seed of the recorded answers first..last (indexes into tap.answers), wrapper header removed,
  // with the LLC header when hdlc.
  void keep(const std::string& name, CosemScenario scenario, size_t first, size_t last, uint16_t expected,
            bool hdlc = false, bool ui = false) {
    Bytes input = {static_cast<uint8_t>(scenario | (hdlc ? 0x10 : 0) | (ui ? 0x20 : 0))};
    for (size_t i = first; i <= last; ++i) {
      ASSERT_LT(i, tap.answers.size()) << name;
      Bytes apdu(tap.answers[i].begin() + 8, tap.answers[i].end());
      if (hdlc) apdu.insert(apdu.begin(), {0xE6, 0xE7, 0x00});
      input.push_back(static_cast<uint8_t>(apdu.size() >> 8));
      input.push_back(static_cast<uint8_t>(apdu.size()));
      input.insert(input.end(), apdu.begin(), apdu.end());
    }
    seeds.push_back({name, input, expected});
  }
  void TearDown() override {
    finish();
    CosemSimTest::TearDown();
  }
  // Replays the seeds kept so far through the harness (and writes them when asked), then ends the
  // session with the simulator.
  void finish() {
    const char* directory = std::getenv("KEL_RECORD_COSEM_SEEDS");
    for (const Seed& s : seeds) {
      EXPECT_EQ(kel::fuzz::runCosemInput(s.input.data(), s.input.size()), s.expected) << s.name;
      if (directory == nullptr) continue;
      const std::string path = std::string(directory) + "/" + s.name;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr) << path;
      std::fwrite(s.input.data(), 1, s.input.size(), f);
      std::fclose(f);
    }
    seeds.clear();
    CosemSimTest::TearDown();
  }
};

TEST_F(Seeds, RecordedAnswersReplayThroughTheHarness) {
  using namespace kel::fuzz;
  ValueTree tree;
  const CosemValue zone = tree.number<int16_t>(kTagLong, 120);
  const CosemValue big = tree.octets(Bytes(2500, 0x5A));

  // Lowest level: AARE, a GET of data, a profile read in blocks, a list, a SET, ACTIONs, release.
  begin();
  link(32);
  ASSERT_EQ(params(1, 1, 0, kPassword, 8, 256), kOk);
  ASSERT_EQ(associate(), kOk);  // answer 0
  keep("aare_lowest", kScenarioAssociate, 0, 0, 0);
  keep("aare_lowest_hdlc", kScenarioAssociate, 0, 0, 0, true);
  Request name({{1, kDeviceNameLn, 0x82}});
  ASSERT_EQ(get(name, 1)->status, 0);  // 1
  keep("get_data", kScenarioGet, 1, 1, 0);
  keep("get_data_ui", kScenarioGet, 1, 1, 0, true, true);
  keep("command_get", kScenarioCommand, 1, 1, 0);
  Request rows({{7, kProfileLn, 2}});
  rows[0].access.selector = 2;
  rows[0].access.fromEntry = 1;
  rows[0].access.toEntry = 20;
  const size_t firstBlock = tap.answers.size();
  ASSERT_EQ(get(rows, 1)->status, 0);
  keep("get_profile_blocks", kScenarioGetProfile, firstBlock, tap.answers.size() - 1, 0);
  keep("get_profile_blocks_hdlc", kScenarioGetProfile, firstBlock, tap.answers.size() - 1, 0, true);
  keep("command_get_blocks", kScenarioCommand, firstBlock, tap.answers.size() - 1, kNoRoom);  // 256-byte buffer
  Request list({{3, kEnergyLn, 3}, {8, kClockLn, 3}, {1, kDeviceNameLn, 0x82}}, true);
  ASSERT_EQ(get(list, 1)->status, 0);
  keep("get_list", kScenarioGetList, tap.answers.size() - 1, tap.answers.size() - 1, 0);
  Request write({{8, kClockLn, 3}});
  write[0].value = &zone;
  ASSERT_EQ(set(write, 1)->status, 0);
  keep("set_normal", kScenarioSet, tap.answers.size() - 1, tap.answers.size() - 1, 0);
  Request reset({{3, {1, 0, 1, 8, 1, 255}, 1}});
  ASSERT_EQ(action(reset, 1)->status, 0);
  keep("action_normal", kScenarioAction, tap.answers.size() - 1, tap.answers.size() - 1, 0);
  Request resets({{3, {1, 0, 1, 8, 1, 255}, 1}, {3, {1, 0, 1, 8, 2, 255}, 1}, {3, kEnergyLn, 7}}, true);
  ASSERT_EQ(action(resets, 1)->status, 0);
  keep("action_list", kScenarioActionList, tap.answers.size() - 1, tap.answers.size() - 1, 0);
  Request refused({{15, kAssociationLn, 7}});
  ASSERT_EQ(get(refused, 1)->status, simdlms::kReadWriteDenied);
  keep("get_refused", kScenarioGet, tap.answers.size() - 1, tap.answers.size() - 1, simdlms::kReadWriteDenied);
  server->faults().eventNotification = 1;
  ASSERT_EQ(get(name, 1)->status, 0);
  keep("notification_then_answer", kScenarioGet, tap.answers.size() - 2, tap.answers.size() - 1, 0);
  ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  finish();

  // A SET in blocks (the last two acknowledgements) into a scratch object.
  simdlms::ServerState withScratch = simdlms::defaultServer();
  auto scratch = std::make_unique<simdlms::CosemObject>(1, 0, std::array<uint8_t, 6>{0, 0, 96, 128, 0, 255}, 2);
  scratch->setValue(2, simdlms::Value::octetString({}), 4000);
  scratch->setAccess(2, simdlms::kReadWrite);
  withScratch.objects.push_back(std::move(scratch));
  // Method 1 takes parameters and returns nothing; method 2 returns 3000 bytes.
  auto methods = std::make_unique<simdlms::CosemObject>(8192, 0, std::array<uint8_t, 6>{0, 128, 0, 0, 0, 255}, 1, 2);
  methods->method(1).call = [](simdlms::Context&, simdlms::Reader*, simdlms::Writer&) { return uint8_t{simdlms::kSuccess}; };
  methods->method(2).call = [](simdlms::Context&, simdlms::Reader*, simdlms::Writer& ret) {
    static const std::vector<uint8_t> data(3000, 0xA5);
    ret.octetString(data.data(), data.size());
    return uint8_t{simdlms::kSuccess};
  };
  withScratch.objects.push_back(std::move(methods));
  withScratch.serverMaxPdu = 1024;
  begin(std::move(withScratch));
  link(32);
  ASSERT_EQ(params(1, 1, 0, kPassword, 8, 512), kOk);
  ASSERT_EQ(associate(), kOk);
  Request blocks({{1, {0, 0, 96, 128, 0, 255}, 2}});
  blocks[0].value = &big;
  ASSERT_EQ(set(blocks, 1)->status, 0);
  ASSERT_EQ(ctx()->blockSent, 3u);
  keep("set_blocks", kScenarioSetBlocks, tap.answers.size() - 2, tap.answers.size() - 1, 0);
  // Parameters in blocks (the first acknowledgement), and return data in blocks (more than the
  // harness's buffer holds).
  Request sink({{8192, {0, 128, 0, 0, 0, 255}, 1}});
  sink[0].value = &big;
  const size_t firstAck = tap.answers.size();
  ASSERT_EQ(action(sink, 1)->status, 0);
  keep("action_blocks_ack", kScenarioActionBlocks, firstAck, firstAck, kSendNext);
  Request source({{8192, {0, 128, 0, 0, 0, 255}, 2}});
  const size_t firstBlock2 = tap.answers.size();
  CosemActionResponse* e = action(source, 1);
  ASSERT_EQ(e->status, 0);
  ASSERT_EQ(payload(e->results[0].returnValue), Bytes(3000, 0xA5));
  ASSERT_GT(tap.answers.size() - firstBlock2, 5u);
  keep("action_return_blocks", kScenarioAction, firstBlock2, tap.answers.size() - 1, kNoRoom);
  finish();

  // An association without GET in its conformance: exception-response.
  begin();
  link(16);
  ASSERT_EQ(setParamsAARQ(ctx(), 1, 0, nullptr, nullptr, nullptr, 0, 12, nullptr, nullptr, 0, 0xFFFF, 0x08, 0, 0), kOk);
  ASSERT_EQ(associate(), kOk);
  ASSERT_EQ(get(name, 1)->status, 0x1321);
  keep("exception_response", kScenarioGet, 1, 1, 0x1321);
  finish();

  // HLS MD5: the AARE with the server challenge and the pass-4 answer.
  begin();
  link(19);
  ASSERT_EQ(params(1, 3, 0, kSecret, 16), kOk);
  ASSERT_EQ(associate(), kOk);
  keep("aare_hls_md5", kScenarioAssociateHls, 0, 0, kHlsPending);
  keep("hls_reply_md5", kScenarioHlsReplyMd5, 1, 1, 0);
  keep("hls_reply_md5_hdlc", kScenarioHlsReplyMd5, 1, 1, 0, true);
  finish();

  // HLS GMAC with ciphering: the protected AARE, pass 4, a GET and the release answer.
  begin();
  link(64);
  ASSERT_EQ(params(3, 5, 3), kOk);
  ASSERT_EQ(associate(3), kOk);
  keep("aare_ciphered", kScenarioAssociateCiphered, 0, 0, kHlsPending);
  keep("hls_reply_gmac", kScenarioHlsReplyGmac, 1, 1, 0);
  ASSERT_EQ(get(name, 1)->status, 0);
  keep("get_ciphered", kScenarioGetCiphered, 2, 2, 0);
  ASSERT_EQ(sendRLRQ(ctx(), 0, kPolicyOfAssociation, nullptr, 1), kOk);
  keep("rlre_ciphered", kScenarioRelease, 3, 3, 0);
}

}  // namespace
}  // namespace kel::dlms::stack
