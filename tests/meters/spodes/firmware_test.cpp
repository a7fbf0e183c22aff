// SPODES firmware update against the simulated meter's image transfer: the image arrives byte-exact across
// lost blocks and a slow verification, the progress protocol and cancel, and every way the procedure must
// stop without activating (refused or failed verification, a size, identifier or signature that does not
// match, a block the meter never takes, a verification that does not end in time).
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelmora/spodes_firmware.h"
#include "request_log.h"
#include "sim_fixture.h"

namespace kel::test::spodes {
namespace {

// Builds a test image from a linear congruential sequence, so the same size and seed give the same
// bytes on every run. Different seeds, as in TwoMetersUpdateAtTheSameTime, give the two meters
// different images.
std::vector<uint8_t> image(size_t size, uint8_t seed = 7) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // Keeps bits 16 to 23 of the state rather than the low byte, whose bits repeat with short
    // periods in this kind of generator.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// What the progress callback saw, and when it cancels.
struct Recorder {
  // One invocation of the progress callback, kept in call order so tests can check both the
  // sequence of stages and the percentages within each stage.
  struct Call {
    uint32_t stage;
    uint8_t percent;
  };
  std::vector<Call> calls;
  uint32_t cancelAtStage = 0;
  // Cancel is requested on the first report of cancelAtStage after this many reports of that stage
  // have been recorded.
  uint32_t cancelAfterCalls = 0;  // of that stage
  // Returned by every callback; any nonzero code is expected to end the update with that same
  // code.
  uint32_t failWith = 0;

  // Percentages of one stage, in the order they were reported; the tests compare them as whole
  // sequences.
  std::vector<uint8_t> percents(uint32_t stage) const {
    std::vector<uint8_t> out;
    for (const Call& c : calls) {
      if (c.stage == stage) out.push_back(c.percent);
    }
    return out;
  }
  // The call is recorded before the cancel check, so the count includes the current report. With
  // cancelAfterCalls = 3, the fourth report of the stage sets *cancel: the 0 report plus blocks 0,
  // 1 and 2 makes four, and no further block follows.
  static uint32_t progress(void* context, uint32_t stage, uint8_t percent, uint32_t* cancel) {
    auto* self = static_cast<Recorder*>(context);
    self->calls.push_back({stage, percent});
    if (stage == self->cancelAtStage && self->percents(stage).size() > self->cancelAfterCalls) *cancel = 1;
    return self->failWith;
  }
};

// UpdateSoft hands its own parameter record to the callback: the recorder is found through this.
Recorder* gRecorder = nullptr;
// Reads the global on every call, so gRecorder must point at a live recorder before update() runs;
// the Firmware fixture sets it in SetUp.
uint32_t recordingProgress(void*, uint32_t stage, uint8_t percent, uint32_t* cancel) {
  return Recorder::progress(gRecorder, stage, percent, cancel);
}

// A second simulated meter with its own client, beside a test's own.
class SecondMeter : public SpodesSim {
 public:
  using SpodesSim::client;
  using SpodesSim::meter;
  using SpodesSim::start;
  // Gives the fixture class a body so it can be built as an ordinary object inside another test;
  // gtest declares TestBody pure virtual.
  void TestBody() override {}
  // The test framework never runs this object, so its simulator is torn down here and not by
  // gtest.
  ~SecondMeter() override { SpodesSim::TearDown(); }
};

class Firmware : public SpodesSim {
 protected:
  void SetUp() override {
    start();
    gRecorder = &recorder;
  }
  // The recorder stays set while the test runs (start() over another meter goes through TearDown).
  ~Firmware() override { gRecorder = nullptr; }
  // Tests call this again after each start() rather than keeping the reference. Faults are then
  // set on the meter the next update talks to.
  simdlms::SpodesMeter::ImageTransfer& transfer() { return meter().image(); }
  // Passes no identifier of its own; ImageArrivesByteExactAndIsActivated shows the client then
  // sends the image's MD5 digest as the identifier.
  uint32_t update(const std::vector<uint8_t>& bytes) {
    return Kel_Spodes_Client_UpdateSoft(&client, bytes.data(), static_cast<uint32_t>(bytes.size()), recordingProgress);
  }
  // Uses the recorder as callback context, so Recorder::progress is called directly without the
  // global. Data points into the caller's vector, which must outlive the returned record.
  Kel_Spodes_ImageTransferParams paramsFor(const std::vector<uint8_t>& bytes) {
    Kel_Spodes_ImageTransferParams p{};
    p.Data = bytes.data();
    p.DataSize = static_cast<uint32_t>(bytes.size());
    p.CallbackContext = &recorder;
    p.Progress = Recorder::progress;
    p.Identifier = identifier;
    p.IdentifierLength = sizeof identifier;
    return p;
  }
  Recorder recorder;
  const uint8_t identifier[6] = {'K', 'E', 'L', '-', '2', '7'};
};

// A block size of 200 over 1000 bytes gives 5 blocks. The transfer stage therefore reports 0, then
// 20 per block up to 100, then a final 100 when the stage ends: 7 reports in all.
TEST_F(Firmware, ImageArrivesByteExactAndIsActivated) {
  transfer().blockSize = 200;
  const std::vector<uint8_t> bytes = image(1000);
  ASSERT_EQ(update(bytes), KEL_OK);
  EXPECT_EQ(meter().receivedImage(), bytes);
  EXPECT_EQ(transfer().activations, 1u);
  EXPECT_EQ(transfer().status, 6) << "activation successful";
  EXPECT_EQ(recorder.percents(KEL_SPODES_IMAGE_STAGE_TRANSFER), (std::vector<uint8_t>{0, 20, 40, 60, 80, 100, 100}));
  // Every stage reported its start and its end, in order.
  uint32_t stage = 0;
  // Stage numbers must never decrease from one call to the next, whatever percentages they carry.
  for (const Recorder::Call& c : recorder.calls) {
    EXPECT_GE(c.stage, stage);
    stage = c.stage;
  }
  // Walks the stage constants as a consecutive range from ENABLED to ACTIVATE; each stage must
  // open with 0 and close with 100.
  for (uint32_t s = KEL_SPODES_IMAGE_STAGE_ENABLED; s <= KEL_SPODES_IMAGE_STAGE_ACTIVATE; ++s) {
    const std::vector<uint8_t> p = recorder.percents(s);
    ASSERT_GE(p.size(), 2u) << "stage " << s;
    EXPECT_EQ(p.front(), 0) << "stage " << s;
    EXPECT_EQ(p.back(), 100) << "stage " << s;
  }
  // The identifier sent is the image's own digest, and the meter reported it back before activation.
  uint8_t digest[16];
  // MD5 yields 16 bytes, matching the identifier length the meter must have received.
  ASSERT_EQ(Kel_Utils_Md5Hash(bytes.data(), static_cast<uint32_t>(bytes.size()), digest), KEL_OK);
  ASSERT_EQ(transfer().identifierLength, 16);
  EXPECT_EQ(std::vector<uint8_t>(transfer().identifier, transfer().identifier + 16),
            std::vector<uint8_t>(digest, digest + 16));
}

TEST_F(Firmware, LostBlocksAreResentAndASlowVerificationAwaited) {
  // 256 * 9 + 17 bytes at the default 256-byte block size (see
  // IdentifierAndSignatureOfTheCallerAreCompared) makes 10 blocks, the last holding 17 bytes.
  const std::vector<uint8_t> bytes = image(256 * 9 + 17);
  // The meter drops each listed block the first time it arrives, so the resend stage must find and
  // send exactly these three.
  transfer().loseOnce = {1, 4, 9};
  // The meter takes this long to verify and to activate, so the client has to keep polling and
  // report progress in between.
  transfer().verifyMs = 5000;
  transfer().activateMs = 3000;
  ASSERT_EQ(update(bytes), KEL_OK);
  EXPECT_EQ(meter().receivedImage(), bytes);
  EXPECT_EQ(transfer().activations, 1u);
  const std::vector<uint32_t>& log = transfer().blockLog;
  ASSERT_EQ(log.size(), 13u) << "ten blocks, three of them again";
  // Entries 10 to 12 of the log are the resends, in ascending block order, after the ten first
  // sends.
  EXPECT_EQ((std::vector<uint32_t>(log.begin() + 10, log.end())), (std::vector<uint32_t>{1, 4, 9}));
  EXPECT_EQ(recorder.percents(KEL_SPODES_IMAGE_STAGE_RESEND).size(), 5u) << "0, three resends, 100";
  EXPECT_GT(recorder.percents(KEL_SPODES_IMAGE_STAGE_VERIFY).size(), 2u) << "progress while the meter verified";
  EXPECT_GT(recorder.percents(KEL_SPODES_IMAGE_STAGE_ACTIVATE).size(), 2u);
}

TEST_F(Firmware, CancelStopsAfterTheCurrentBlock) {
  // 8 blocks of 256 bytes; cancelling after block 2 leaves 5 blocks unsent.
  const std::vector<uint8_t> bytes = image(256 * 8);
  recorder.cancelAtStage = KEL_SPODES_IMAGE_STAGE_TRANSFER;
  recorder.cancelAfterCalls = 3;  // the 0 report, then blocks 0, 1 and 2
  // A cancel from the callback surfaces as a refusal, and no later stage is entered.
  EXPECT_EQ(update(bytes), KEL_E_REFUSED);
  EXPECT_EQ(transfer().blockLog, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(transfer().activations, 0u);
  EXPECT_EQ(recorder.calls.back().stage, KEL_SPODES_IMAGE_STAGE_TRANSFER);

  // A failure code from the callback ends the update with it; the client stays usable.
  recorder = Recorder{};
  // The very first report returns this code, so the update must stop after exactly one callback.
  recorder.failWith = KEL_E_NOT_READY;
  EXPECT_EQ(update(bytes), KEL_E_NOT_READY);
  EXPECT_EQ(recorder.calls.size(), 1u);
  recorder = Recorder{};
  // Runs on the same meter without a new start(), so neither aborted run may keep the meter from
  // taking the whole image again.
  ASSERT_EQ(update(bytes), KEL_OK);
  EXPECT_EQ(meter().receivedImage(), bytes);
}

TEST_F(Firmware, NothingIsActivatedWhenTheImageIsNotTheOneSent) {
  struct Case {
    const char* what;
    void (*fault)(simdlms::SpodesMeter::ImageTransfer&);
    uint32_t expected;
  };
  // The not-enabled case must stay last: the checks after the loop read the recorder that case
  // left behind.
  const Case cases[] = {
      {"verification refused", [](simdlms::SpodesMeter::ImageTransfer& t) { t.verifyFails = true; }, KEL_E_REFUSED},
      {"verification fails after a while",
       [](simdlms::SpodesMeter::ImageTransfer& t) {
         t.verifyFails = true;
         // A delayed failed verification is expected to give KEL_E_NO_FRAME, unlike the immediate
         // refusal in the case above.
         t.verifyMs = 2000;
       },
       KEL_E_NO_FRAME},
      {"size reported one byte larger", [](simdlms::SpodesMeter::ImageTransfer& t) { t.sizeDelta = 1; }, KEL_E_REFUSED},
      {"a block the meter never keeps", [](simdlms::SpodesMeter::ImageTransfer& t) { t.neverTaken = 2; }, KEL_E_REFUSED},
      {"block size 0", [](simdlms::SpodesMeter::ImageTransfer& t) { t.blockSize = 0; }, KEL_E_NOT_OFFERED},
      {"block size above the staging buffer",
       [](simdlms::SpodesMeter::ImageTransfer& t) { t.blockSize = KEL_SPODES_IMAGE_BLOCK_MAX + 1; }, KEL_E_TOO_BIG},
      {"transfer not enabled", [](simdlms::SpodesMeter::ImageTransfer& t) { t.enabled = false; }, KEL_E_NOT_OFFERED},
  };
  const std::vector<uint8_t> bytes = image(256 * 4);
  for (const Case& c : cases) {
    // A fresh meter and an empty recorder for each case, so one case's faults and reports do not
    // carry into the next.
    start();
    recorder = Recorder{};
    c.fault(transfer());
    EXPECT_EQ(update(bytes), c.expected) << c.what;
    EXPECT_EQ(transfer().activations, 0u) << c.what;
    // The status must stay below 5, short of the value 6 that a successful activation leaves.
    EXPECT_LT(transfer().status, 5) << c.what;
    for (const Recorder::Call& call : recorder.calls) {
      // No case may reach the activation stage, even to report 0.
      EXPECT_LT(call.stage, KEL_SPODES_IMAGE_STAGE_ACTIVATE) << c.what;
    }
  }
  // The last case, transfer not enabled: checked before anything else, reported once.
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].stage, KEL_SPODES_IMAGE_STAGE_ENABLED);
}

TEST_F(Firmware, IdentifierAndSignatureOfTheCallerAreCompared) {
  const std::vector<uint8_t> bytes = image(300);
  const uint8_t signature[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // The meter accepts the image only if the signature the caller sends equals this one.
  transfer().signature.assign(signature, signature + 4);
  Kel_Spodes_ImageTransferParams p = paramsFor(bytes);
  p.Signature = signature;
  p.SignatureLength = sizeof signature;
  ASSERT_EQ(Kel_Spodes_Client_UpdateSoftWithParams(&client, &p), KEL_OK);
  // The block size the client read from the meter is written back into the caller's record.
  EXPECT_EQ(p.ImageBlockSize, 256u);
  // A caller-given identifier is sent as is, instead of the image digest.
  EXPECT_EQ(std::vector<uint8_t>(transfer().identifier, transfer().identifier + transfer().identifierLength),
            std::vector<uint8_t>(identifier, identifier + sizeof identifier));
  EXPECT_EQ(transfer().activations, 1u);

  // A new meter whose expected signature differs in its last byte. The record is rebuilt because
  // the first run wrote ImageBlockSize into it.
  start();
  transfer().signature = {0xDE, 0xAD, 0xBE, 0xEE};
  p = paramsFor(bytes);
  p.Signature = signature;
  p.SignatureLength = sizeof signature;
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoftWithParams(&client, &p), KEL_E_REFUSED);
  EXPECT_EQ(transfer().activations, 0u);
}

TEST_F(Firmware, VerificationThatDoesNotEndInTimeIsNotAwaitedForever) {
  const std::vector<uint8_t> bytes = image(256);
  transfer().verifyMs = 10000;
  Kel_Spodes_ImageTransferParams p = paramsFor(bytes);
  // The meter needs 10000 ms to verify, longer than this limit, so the client has to give up with
  // KEL_E_TIMEOUT before activation.
  p.VerifyTimeout = 2;
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoftWithParams(&client, &p), KEL_E_TIMEOUT);
  EXPECT_EQ(transfer().activations, 0u);
  const std::vector<uint8_t> verify = recorder.percents(KEL_SPODES_IMAGE_STAGE_VERIFY);
  ASSERT_GT(verify.size(), 2u);
  // Verification progress is counted against the limit, so its last report comes close to 100
  // without the meter finishing.
  EXPECT_GT(verify.back(), 90) << "progress counted up to the limit";
}

TEST_F(Firmware, ProgressOfImagesAbove42MegabytesStaysAPercentage) {
  simdlms::SpodesOptions o = shortHistory();
  o.imageCapacity = 45u * 1000 * 1000;
  start(o);
  Kel_Spodes_ImageTransferParams p{};
  // 45000000 bytes is above 2^32 / 100 = 42949672, so a byte count multiplied by 100 in 32 bits
  // would overflow. For 44999936 bytes the true result is 44999936 * 100 / 45000000 = 99.9998,
  // which must come out as 99.
  p.DataSize = 45u * 1000 * 1000;
  p.CallbackContext = &recorder;
  p.Progress = Recorder::progress;
  // Blocks are produced on demand, so no 45-megabyte buffer is held; every byte is the same
  // filler.
  p.GetData = [](void*, uint32_t, uint8_t* buffer, uint32_t length) {
    std::memset(buffer, 0x5A, length);
    return uint32_t{KEL_OK};
  };
  ASSERT_EQ(Kel_Spodes_Image_GetBlockSize(&client, &p), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Image_InitiateTransfer(&client, &p), KEL_OK);
  // The meter holds every block but the last: the resend reports 44999936 of 45000000 bytes.
  const uint32_t blocks = transfer().blockCount();
  // Marks blocks as received directly in the meter's bitmap, block 0 in the most significant bit
  // of byte 0. Only the last block is left for the resend.
  for (uint32_t b = 0; b + 1 < blocks; ++b) transfer().received[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
  ASSERT_EQ(Kel_Spodes_Image_TransferFailBlocks(&client, &p), KEL_OK);
  EXPECT_EQ(recorder.percents(KEL_SPODES_IMAGE_STAGE_RESEND), (std::vector<uint8_t>{0, 99, 100}));
  EXPECT_EQ(transfer().blockLog, (std::vector<uint32_t>{blocks - 1}));
}

TEST_F(Firmware, TwoMetersUpdateAtTheSameTime) {
  // A second meter with its own client on its own line: each call carries its own parameters.
  SecondMeter other;
  other.start();
  // Different sizes, seeds and verification times, so each meter must end up with its own image
  // and neither finishes in step with the other.
  const std::vector<uint8_t> a = image(256 * 6 + 3, 1), b = image(256 * 5 + 9, 2);
  transfer().verifyMs = 1000;
  other.meter().image().verifyMs = 1500;
  std::atomic<uint32_t> ra{1}, rb{1};
  // A callback that touches no shared state; recordingProgress would have both threads writing
  // into the one global recorder.
  auto count = [](void*, uint32_t, uint8_t, uint32_t*) { return uint32_t{KEL_OK}; };
  // Each thread stores its own result atomically; both are read only after the joins.
  std::thread ta([&] { ra = Kel_Spodes_Client_UpdateSoft(&client, a.data(), static_cast<uint32_t>(a.size()), count); });
  std::thread tb(
      [&] { rb = Kel_Spodes_Client_UpdateSoft(&other.client, b.data(), static_cast<uint32_t>(b.size()), count); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra.load(), KEL_OK);
  EXPECT_EQ(rb.load(), KEL_OK);
  EXPECT_EQ(meter().receivedImage(), a);
  EXPECT_EQ(other.meter().receivedImage(), b);
}

TEST_F(Firmware, StepsOneByOne) {
  // A host driving the procedure itself: each step its own locked operation.
  const std::vector<uint8_t> bytes = image(256 * 3 + 10);
  Kel_Spodes_ImageTransferParams p = paramsFor(bytes);
  ASSERT_EQ(Kel_Spodes_Image_GetEnabled(&client, &p), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Image_GetBlockSize(&client, &p), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Image_InitiateTransfer(&client, &p), KEL_OK);
  uint8_t status = 0;
  ASSERT_EQ(Kel_Spodes_Image_GetStatus(&client, &p, &status), KEL_OK);
  EXPECT_EQ(status, 1) << "transfer initiated";
  ASSERT_EQ(Kel_Spodes_Image_TransferBlock(&client, &p, 2), KEL_OK);
  // Starts at a value the call must overwrite, so the check below proves it was written.
  uint32_t missing = 9;
  ASSERT_EQ(Kel_Spodes_Image_GetFirstNotTransferBlock(&client, &p, &missing), KEL_OK);
  EXPECT_EQ(missing, 0u);
  // Block 4 is past the last block and is rejected before it reaches the meter, so it never
  // appears in the block log.
  EXPECT_EQ(Kel_Spodes_Image_TransferBlock(&client, &p, 4), KEL_E_INVALID_ARG) << "beyond the image";
  // Sends only what the meter still lacks: blocks 0, 1 and 3, after the 2 sent above.
  ASSERT_EQ(Kel_Spodes_Image_TransferFailBlocks(&client, &p), KEL_OK);
  EXPECT_EQ(transfer().blockLog, (std::vector<uint32_t>{2, 0, 1, 3}));
  ASSERT_EQ(Kel_Spodes_Image_Verify(&client, &p), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Image_CheckImage(&client, &p), KEL_OK);
  ASSERT_EQ(Kel_Spodes_Image_Activate(&client, &p), KEL_OK);
  EXPECT_EQ(meter().receivedImage(), bytes);
  EXPECT_EQ(transfer().activations, 1u);
  // The host's GetData failing ends the transfer with its code, nothing activated.
  start();
  p = paramsFor(bytes);
  p.Data = nullptr;
  // Blocks 0 and 1 (offsets 0 and 256) are produced; block 2, at offset 512, fails. The transfer
  // must end with that code after two blocks.
  p.GetData = [](void*, uint32_t offset, uint8_t* buffer, uint32_t length) -> uint32_t {
    if (offset >= 512) return KEL_E_NO_MEMORY;
    std::memset(buffer, 1, length);
    return KEL_OK;
  };
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoftWithParams(&client, &p), KEL_E_NO_MEMORY);
  EXPECT_EQ(transfer().blockLog, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(transfer().activations, 0u);
}

TEST_F(Firmware, ArgumentsAreCheckedFirst) {
  const std::vector<uint8_t> bytes = image(10);
  // Each call has exactly one bad argument, and none may send a request or report progress.
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoft(&client, nullptr, 10, recordingProgress), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoft(&client, bytes.data(), 0, recordingProgress), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoft(&client, bytes.data(), 10, nullptr), KEL_E_INVALID_ARG);
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoft(nullptr, bytes.data(), 10, recordingProgress), KEL_E_INVALID_ARG);
  Kel_Spodes_ImageTransferParams p{};
  p.DataSize = 10;
  p.Progress = Recorder::progress;
  // DataSize is set but both Data and GetData are left empty.
  EXPECT_EQ(Kel_Spodes_Client_UpdateSoftWithParams(&client, &p), KEL_E_INVALID_ARG) << "neither data nor GetData";
  EXPECT_EQ(server->requestCount(), 0u);
  EXPECT_TRUE(recorder.calls.empty());

  char text[256];
  p = paramsFor(bytes);
  p.ImageBlockSize = 128;
  // The text is searched for fragments, so fields outside them may change freely. The identifier
  // appears as its length followed by its six bytes in hex.
  ASSERT_EQ(Kel_Spodes_Utils_ImageTransferParamsToStr(&p, text, sizeof text), KEL_OK);
  EXPECT_NE(std::string(text).find("DataSize=10, CallbackContext=0x"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("ImageBlockSize=128, Identifier=[6] 4B 45 4C 2D 32 37"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find(", InitiateTimeout=0, VerifyTimeout=0, ActivateTimeout=0"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace kel::test::spodes
