// The SPODES meter's image transfer (IEC 62056-6-2 class 18, 0.0.44.0.0.255).
//
// Attributes: 2 image_block_size (double-long-unsigned), 3 image_transferred_blocks_status
// (bit-string, one bit per block of the image being transferred), 4
// image_first_not_transferred_block_number, 5 image_transfer_enabled (boolean, RW), 6
// image_transfer_status (enum: 0 not initiated, 1 initiated, 2 verification initiated, 3
// verification successful, 4 verification failed, 5 activation initiated, 6 activation
// successful, 7 activation failed), 7 image_to_activate_info (array of {size, identification,
// signature}: one entry once verification succeeded).
// Methods: 1 image_transfer_initiate {identifier octet-string, size double-long-unsigned},
// 2 image_block_transfer {block number double-long-unsigned, block octet-string}, 3 image_verify,
// 4 image_activate. A verification or activation that takes time answers temporary-failure and
// shows its "initiated" status until it is done.
#include <algorithm>
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

// Scans the block bitmap from block 0 and returns the lowest block whose bit is clear, or
// blockCount() when all are in. Example: size 600 with block size 256 gives 3 blocks; with blocks
// 0 and 2 received it returns 1.
uint32_t SpodesMeter::ImageTransfer::firstMissing() const {
  const uint32_t count = blockCount();
  for (uint32_t b = 0; b < count; ++b) {
    if (!has(b)) return b;
  }
  return count;
}

// Ends timed steps only when they are observed: the status and info reads and the methods call
// this first. A doneAtMs of -1 means nothing is pending.
void SpodesMeter::updateImage(int64_t nowMs) {
  ImageTransfer& x = image_;
  if (x.doneAtMs < 0 || nowMs < x.doneAtMs) return;
  x.doneAtMs = -1;
  // Verification (2) ends in 4 or 3 and activation (5) ends in 7 or 6. Only a successful
  // activation counts and is journalled in the corrections journal (type 4).
  if (x.status == 2) {
    x.status = x.verifyFails ? 4 : 3;
  } else if (x.status == 5) {
    x.status = x.activateFails ? 7 : 6;
    if (x.status == 6) {
      ++x.activations;
      addEvent(4, localSeconds(nowMs), spodes_event::kFirmwareActivated);
    }
  }
}

void SpodesBuilder::imageTransfer() {
  SpodesMeter* meter = m;
  SpodesMeter::ImageTransfer& x = m->image();
  // Every buffer is sized here, and blockLog is only appended below its reserved capacity, so
  // answering requests does not grow these vectors.
  x.image.assign(o.imageCapacity, 0);
  x.received.assign(o.imageCapacity / 8 + 1, 0);
  x.blockLog.reserve(4096);
  x.loseOnce.reserve(64);

  auto object = std::make_unique<CosemObject>(18, 0, obis(0, 0, 44, 0, 0, 255), 7, 4);
  object->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    out.doubleLongUnsigned(meter->image().blockSize);
    return uint8_t{kSuccess};
  };
  object->attribute(3).get = [meter](Context&, const Selection*, Writer& out) {
    const SpodesMeter::ImageTransfer& t = meter->image();
    // Before initiation the bit string is empty. After it, the string holds one bit per block of
    // the announced size, read from the top bit of each byte.
    const uint32_t count = t.status == 0 ? 0 : t.blockCount();
    out.bitString(t.received.data(), count);
    return uint8_t{kSuccess};
  };
  object->attribute(4).get = [meter](Context&, const Selection*, Writer& out) {
    // Answers 0 while no transfer has been initiated.
    out.doubleLongUnsigned(meter->image().status == 0 ? 0 : meter->image().firstMissing());
    return uint8_t{kSuccess};
  };
  object->attribute(5).access = kReadWrite;
  object->attribute(5).get = [meter](Context&, const Selection*, Writer& out) {
    out.boolean(meter->image().enabled);
    return uint8_t{kSuccess};
  };
  object->attribute(5).set = [meter](Context&, Reader& in) {
    if (in.peek() != kBoolean) return uint8_t{kTypeUnmatched};
    meter->image().enabled = in.integerValue() != 0;
    return in.ok() && in.atEnd() ? uint8_t{kSuccess} : uint8_t{kTypeUnmatched};
  };
  object->attribute(6).get = [meter](Context& ctx, const Selection*, Writer& out) {
    meter->updateImage(ctx.nowMs);
    out.enumerated(meter->image().status);
    return uint8_t{kSuccess};
  };
  object->attribute(7).get = [meter](Context& ctx, const Selection*, Writer& out) {
    meter->updateImage(ctx.nowMs);
    const SpodesMeter::ImageTransfer& t = meter->image();
    // Info is reported once verification has succeeded (3) and through every activation status (5
    // to 7).
    const bool ready = t.status == 3 || t.status >= 5;
    out.array(ready ? 1 : 0);
    if (ready) {
      out.structure(3);
      // Computed in 64 bits and then cut to 32. Example: size 1000 with sizeDelta -10 reports 990.
      out.doubleLongUnsigned(static_cast<uint32_t>(static_cast<int64_t>(t.size) + t.sizeDelta));
      out.octetString(t.identifier, t.identifierLength);
      out.octetString(t.signature.data(), t.signature.size());
    }
    return uint8_t{kSuccess};
  };

  // 1 image_transfer_initiate.
  object->method(1).call = [meter](Context& ctx, Reader* params, Writer&) {
    SpodesMeter::ImageTransfer& t = meter->image();
    // Brought up to date first, so a finished verification or activation no longer blocks a new
    // initiation.
    meter->updateImage(ctx.nowMs);
    const uint8_t* id = nullptr;
    size_t idLength = 0;
    if (params == nullptr || !params->expect(kStructure) || params->length() != 2 || !params->octetString(id, idLength) ||
        params->peek() != kDoubleLongUnsigned) {
      return uint8_t{kTypeUnmatched};
    }
    const int64_t size = params->integerValue();
    if (!params->ok() || !params->atEnd()) return uint8_t{kTypeUnmatched};
    // Malformed parameters answer type-unmatched and a disabled transfer answers
    // read-write-denied. Other-reason covers size 0, a size over the buffer, an identifier over 64
    // bytes, block size 0, or a verification or activation still running.
    if (!t.enabled) return uint8_t{kReadWriteDenied};
    if (size == 0 || static_cast<size_t>(size) > t.image.size() || idLength > sizeof(t.identifier) ||
        t.blockSize == 0 || t.status == 2 || t.status == 5) {
      return uint8_t{kOtherReason};
    }
    t.size = static_cast<uint32_t>(size);
    std::memcpy(t.identifier, id, idLength);
    t.identifierLength = static_cast<uint8_t>(idLength);
    // Re-initiation clears only the bitmap and the timer. The image bytes and blockLog are kept.
    std::fill(t.received.begin(), t.received.end(), 0);
    t.status = 1;
    t.doneAtMs = -1;
    return uint8_t{kSuccess};
  };
  // 2 image_block_transfer.
  object->method(2).call = [meter](Context&, Reader* params, Writer&) {
    SpodesMeter::ImageTransfer& t = meter->image();
    const uint8_t* block = nullptr;
    size_t length = 0;
    if (params == nullptr || !params->expect(kStructure) || params->length() != 2 ||
        params->peek() != kDoubleLongUnsigned) {
      return uint8_t{kTypeUnmatched};
    }
    const int64_t number = params->integerValue();
    if (!params->octetString(block, length) || !params->atEnd()) return uint8_t{kTypeUnmatched};
    // Blocks are taken only while initiated or after a failed verification; any accepted block
    // sets the status back to 1.
    if (t.status != 1 && t.status != 4) return uint8_t{kOtherReason};
    if (number < 0 || number >= t.blockCount()) return uint8_t{kOtherReason};
    const uint32_t n = static_cast<uint32_t>(number);
    const size_t offset = size_t{n} * t.blockSize;
    // Every block but the last must be full. Example: size 1000 with block size 256 makes block 3
    // start at offset 768, so it must be 232 bytes long.
    if (length != std::min<size_t>(t.blockSize, t.size - offset)) return uint8_t{kOtherReason};
    // Logged before the loss faults below, so dropped arrivals also appear in the log.
    if (t.blockLog.size() < t.blockLog.capacity()) t.blockLog.push_back(n);
    t.status = 1;
    // A listed block is dropped once and removed from the list, so a resend is kept. The
    // neverTaken block is never stored. Both answer success and leave the bit clear.
    auto lost = std::find(t.loseOnce.begin(), t.loseOnce.end(), n);
    if (lost != t.loseOnce.end()) {
      t.loseOnce.erase(lost);
      return uint8_t{kSuccess};
    }
    if (number == t.neverTaken) return uint8_t{kSuccess};
    std::memcpy(t.image.data() + offset, block, length);
    // Block n sets bit 0x80 >> (n % 8) of byte n / 8; for example, block 10 sets 0x20 in byte 1.
    t.received[n / 8] = static_cast<uint8_t>(t.received[n / 8] | (0x80 >> (n % 8)));
    return uint8_t{kSuccess};
  };
  // 3 image_verify.
  object->method(3).call = [meter](Context& ctx, Reader* params, Writer&) {
    SpodesMeter::ImageTransfer& t = meter->image();
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    meter->updateImage(ctx.nowMs);
    // Repeating verify is harmless: after success it answers success, and while running it answers
    // temporary-failure.
    if (t.status == 3) return uint8_t{kSuccess};
    if (t.status == 2) return uint8_t{kTemporaryFailure};
    if (t.status != 1 && t.status != 4) return uint8_t{kOtherReason};
    // A gap makes the status 4, so the missing blocks can still be sent and verified again.
    if (t.firstMissing() < t.blockCount()) {
      t.status = 4;
      return uint8_t{kOtherReason};
    }
    t.status = 2;
    // With verifyMs 0, doneAtMs equals now, so the updateImage call below finishes at once and the
    // answer reflects 3 or 4.
    t.doneAtMs = ctx.nowMs + t.verifyMs;
    if (t.verifyMs > 0) return uint8_t{kTemporaryFailure};
    meter->updateImage(ctx.nowMs);
    return t.status == 3 ? uint8_t{kSuccess} : uint8_t{kOtherReason};
  };
  // 4 image_activate.
  object->method(4).call = [meter](Context& ctx, Reader* params, Writer&) {
    SpodesMeter::ImageTransfer& t = meter->image();
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    meter->updateImage(ctx.nowMs);
    if (t.status == 6) return uint8_t{kSuccess};
    if (t.status == 5) return uint8_t{kTemporaryFailure};
    // Activation starts only from a successful verification. After a failed activation (7) it
    // answers other-reason.
    if (t.status != 3) return uint8_t{kOtherReason};
    t.status = 5;
    t.doneAtMs = ctx.nowMs + t.activateMs;
    if (t.activateMs > 0) return uint8_t{kTemporaryFailure};
    // As with verify, a zero activateMs completes within this call.
    meter->updateImage(ctx.nowMs);
    return t.status == 6 ? uint8_t{kSuccess} : uint8_t{kOtherReason};
  };
  add(std::move(object));
}

}  // namespace kel::sim::dlms
