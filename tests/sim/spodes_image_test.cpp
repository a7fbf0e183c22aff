// The SPODES meter's image transfer: an image arriving byte-exact across lost blocks, a slow
// verification and activation, and the refusals and failures a client must handle.
#include "spodes_test_support.h"

namespace kel::sim::test {
namespace {

using dlms::obis;
using dlms::Value;
namespace ev = dlms::spodes_event;

const dlms::Obis kImage = obis(0, 0, 44, 0, 0, 255);
const Bytes kIdentifier = {'F', 'W', '-', '3', '.', '2', '.', '0'};

Bytes firmware(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

class SpodesImage : public SpodesFixture {
 protected:
  Result initiate(const Bytes& image, const Bytes& id = kIdentifier) {
    return action(18, kImage, 1,
                  Value::structure({Value::octetString(id), Value::doubleLongUnsigned(static_cast<uint32_t>(image.size()))}));
  }
  Result block(const Bytes& image, uint32_t n, uint32_t size) {
    const size_t from = std::min(image.size(), size_t{n} * size);  // past the end: an empty block
    const size_t to = std::min(image.size(), from + size);
    return action(18, kImage, 2,
                  Value::structure({Value::doubleLongUnsigned(n), Value::octetString(Bytes(image.begin() + from, image.begin() + to))}));
  }
  uint64_t status() { return get(18, kImage, 6).value.u; }
  uint64_t firstMissing() { return get(18, kImage, 4).value.u; }
};

TEST_F(SpodesImage, ArrivesExactAcrossLostBlocksAndSlowVerification) {
  ASSERT_EQ(associate(48), 0);
  meter().image().blockSize = 200;
  meter().image().loseOnce = {1, 3};
  meter().image().verifyMs = 5000;
  meter().image().activateMs = 2000;
  meter().image().signature = {0xA5, 0x5A};
  const Bytes image = firmware(1000);
  EXPECT_EQ(get(18, kImage, 5).value, Value::boolean(true));
  EXPECT_EQ(get(18, kImage, 2).value, Value::doubleLongUnsigned(200));
  EXPECT_EQ(status(), 0u);
  ASSERT_EQ(initiate(image).code, 0);
  EXPECT_EQ(status(), 1u);
  for (uint32_t n = 0; n < 5; ++n) EXPECT_EQ(block(image, n, 200).code, 0) << n;
  // Blocks 1 and 3 were lost: the meter says so in attributes 3 and 4.
  Result bits = get(18, kImage, 3);
  EXPECT_EQ(bits.value.bits, 5u);
  EXPECT_EQ(bits.value.bytes, (Bytes{0xA8}));
  EXPECT_EQ(firstMissing(), 1u);
  ASSERT_EQ(block(image, 1, 200).code, 0);
  EXPECT_EQ(firstMissing(), 3u);
  ASSERT_EQ(block(image, 3, 200).code, 0);
  EXPECT_EQ(firstMissing(), 5u);
  EXPECT_EQ(meter().image().blockLog, (std::vector<uint32_t>{0, 1, 2, 3, 4, 1, 3}));
  // Verification takes five seconds; nothing to activate before it is done.
  EXPECT_EQ(action(18, kImage, 3, Value::integer(0)).code, dlms::kTemporaryFailure);
  EXPECT_EQ(status(), 2u);
  EXPECT_TRUE(get(18, kImage, 7).value.items.empty());
  EXPECT_EQ(action(18, kImage, 4, Value::integer(0)).code, dlms::kOtherReason);
  wait(3000);
  EXPECT_EQ(status(), 2u);
  wait(2000);
  EXPECT_EQ(status(), 3u);
  Result info = get(18, kImage, 7);
  ASSERT_EQ(info.value.items.size(), 1u);
  EXPECT_EQ(info.value.items[0], Value::structure({Value::doubleLongUnsigned(1000), Value::octetString(kIdentifier),
                                                   Value::octetString({0xA5, 0x5A})}));
  EXPECT_EQ(action(18, kImage, 4, Value::integer(0)).code, dlms::kTemporaryFailure);
  EXPECT_EQ(status(), 5u);
  wait(2000);
  EXPECT_EQ(status(), 6u);
  EXPECT_EQ(meter().image().activations, 1u);
  EXPECT_EQ(meter().receivedImage(), image);
  EXPECT_EQ(meter().lastEvent(4), ev::kFirmwareActivated);
}

TEST_F(SpodesImage, RefusalsAndFailures) {
  ASSERT_EQ(associate(48), 0);
  const Bytes image = firmware(700);  // blocks of 256: 256, 256, 188
  // Blocks before an initiation, of the wrong length or number.
  EXPECT_EQ(block(image, 0, 256).code, dlms::kOtherReason);
  ASSERT_EQ(initiate(image).code, 0);
  EXPECT_EQ(block(image, 0, 255).code, dlms::kOtherReason);
  EXPECT_EQ(block(image, 3, 256).code, dlms::kOtherReason);
  EXPECT_EQ(action(18, kImage, 2, Value::structure({Value::doubleLongUnsigned(0)})).code, dlms::kTypeUnmatched);
  // An incomplete image fails verification; the missing block completes it.
  ASSERT_EQ(block(image, 0, 256).code, 0);
  ASSERT_EQ(block(image, 2, 256).code, 0);
  EXPECT_EQ(action(18, kImage, 3, Value::integer(0)).code, dlms::kOtherReason);
  EXPECT_EQ(status(), 4u);
  ASSERT_EQ(block(image, 1, 256).code, 0);
  EXPECT_EQ(status(), 1u);
  // A verification that fails: nothing to activate.
  meter().image().verifyFails = true;
  EXPECT_EQ(action(18, kImage, 3, Value::integer(0)).code, dlms::kOtherReason);
  EXPECT_EQ(status(), 4u);
  EXPECT_EQ(action(18, kImage, 4, Value::integer(0)).code, dlms::kOtherReason);
  EXPECT_EQ(meter().image().activations, 0u);
  // A meter that reports another size, and one that never keeps a block.
  meter().image().verifyFails = false;
  meter().image().sizeDelta = -1;
  meter().image().neverTaken = 1;
  ASSERT_EQ(initiate(image).code, 0);
  for (uint32_t n = 0; n < 3; ++n) ASSERT_EQ(block(image, n, 256).code, 0);
  EXPECT_EQ(firstMissing(), 1u);
  ASSERT_EQ(block(image, 1, 256).code, 0);
  EXPECT_EQ(firstMissing(), 1u);
  meter().image().neverTaken = -1;
  ASSERT_EQ(block(image, 1, 256).code, 0);
  ASSERT_EQ(action(18, kImage, 3, Value::integer(0)).code, 0);
  EXPECT_EQ(get(18, kImage, 7).value.items[0].items[0], Value::doubleLongUnsigned(699));
  // Transfer disabled, too large, by the reader.
  ASSERT_EQ(set(18, kImage, 5, Value::boolean(false)), 0);
  EXPECT_EQ(initiate(image).code, dlms::kReadWriteDenied);
  ASSERT_EQ(set(18, kImage, 5, Value::boolean(true)), 0);
  EXPECT_EQ(initiate(firmware(256 * 1024 + 1)).code, dlms::kOtherReason);
  ASSERT_EQ(associate(32), 0);
  EXPECT_EQ(initiate(image).code, dlms::kReadWriteDenied);
  EXPECT_EQ(set(18, kImage, 5, Value::boolean(false)), dlms::kReadWriteDenied);
}

TEST_F(SpodesImage, SilentInTheMiddleOfTheTransfer) {
  ASSERT_EQ(associate(48), 0);
  const Bytes image = firmware(1024);
  ASSERT_EQ(initiate(image).code, 0);
  server->faults().silenceOn = kImage;
  server->faults().silenceAfter = 2;  // the second request naming the image from now: block 1
  ASSERT_EQ(block(image, 0, 256).code, 0);
  const size_t framesBefore = server->framesSent();
  const Bytes request = concat({0xE6, 0xE6, 0x00, 0xC3, 0x01, 0xC1, 0x00, 0x12, 0, 0, 44, 0, 0, 255, 0x02, 0x01},
                   encoded(Value::structure({Value::doubleLongUnsigned(1), Value::octetString(Bytes(256, 0x11))})));
  EXPECT_TRUE(send(link->frame(static_cast<uint8_t>((link->vr << 5) | (link->vs << 1) | 0x10), request)).empty());
  EXPECT_EQ(server->framesSent(), framesBefore);
  EXPECT_FALSE(meter().image().has(1)) << "silent before doing anything";
  // Cleared, the meter answers again and the transfer goes on.
  server->faults().silence = 0;
  ASSERT_EQ(associate(48), 0);
  EXPECT_EQ(firstMissing(), 1u);
}

}  // namespace
}  // namespace kel::sim::test
