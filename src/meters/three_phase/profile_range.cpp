// Profile walk over a time range: the first record comes from the address search, the following ones
// from each record's next address, until the newest record or the end of the range.
//
// The records are read several at a time: one memory read covers up to 16 consecutive slots (255 bytes,
// the most a one-byte count asks for), never past the newest record, the end of the ring or a 64-KB
// boundary, no more than the range and the caller's array can still take, and no more than the line
// carries in half the answer time-out at the client's baud rate. The walk then takes the records one
// after the other exactly as a record-by-record walk does, so the result does not depend on how many
// came with one request.
//
// A meter that refuses a larger read, or answers it with fewer bytes, is read record by record from then
// on (RecordsPerRead = 1 in the profile sub-context). A larger read that gets no answer at all is read
// again record by record (with the usual link recovery); when that happens twice in a row while the
// single records do come, the meter is taken not to serve larger reads either.
#include "meters/three_phase/profile_range.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kelmora/three_phase_profile.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/profile_internal.h"

namespace kel::meters::three_phase {

namespace {

constexpr uint32_t kStride = KEL_ZEPHRAN3PHASE_PROFILE_STRIDE;
constexpr uint32_t kUnbounded = std::numeric_limits<uint32_t>::max();
// Larger reads in a row that went unanswered while the records read one by one after them came.
constexpr uint32_t kUnansweredToGiveUp = 2;

uint32_t roundDown16(uint32_t a) { return a & ~(kStride - 1u); }

// Records one read may carry for this client: the sub-context's limit, and an answer (address, 16 bytes
// a record less one, CRC) that the line carries in half the answer time-out; the other half is left to
// the meter's own delay before it answers.
uint32_t recordsPerRead(const Kel_Zephran3Phase_Client_Context& client) {
  uint32_t n = client.Profile.RecordsPerRead;
  if (n == 0 || n > KEL_ZEPHRAN3PHASE_RECORDS_PER_READ) n = KEL_ZEPHRAN3PHASE_RECORDS_PER_READ;
  if (client.BaudRate > 0) {
    // Bytes the line carries in half the time-out: timeout/2 ms at baud/10 bytes a second.
    const uint64_t bytes = static_cast<uint64_t>(client.Application.Transport.AnswerTimeoutMs) * client.BaudRate / 20000u;
    const uint64_t fit = bytes > 2 ? (bytes - 2) / kStride : 0;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, fit));
  }
  return std::max<uint32_t>(n, 1);
}

// Slots from address to the newest record, or to the end of the ring when the newest lies behind the
// wrap (the walk goes on at address 0 then), and no further than the next 64-KB boundary: bit 16 of the
// address travels in the memory byte of the request, apart from the other sixteen, and a meter need not
// carry into it within one read.
uint32_t slotsAhead(const Kel_Zephran3Phase_Profile_Context& profile, uint32_t address) {
  const uint32_t last = roundDown16(profile.LastAddress);
  const uint32_t toRingEnd =
      address <= last ? (last - address) / kStride + 1 : (profile.MemorySize - address) / kStride;
  const uint32_t toBoundary = ((address | 0xFFFFu) + 1u - address) / kStride;
  return std::min(toRingEnd, toBoundary);
}

// Records from one whose time is `from` or later up to the first one past `end`, at most: the meter
// writes one record a period, and a gap only puts the later ones further back.
uint32_t recordsUntil(int64_t from, const Kel_DateTime& end, uint32_t periodMinutes) {
  if (end.Seconds < from) return 1;
  const int64_t periods = (end.Seconds - from) / (static_cast<int64_t>(periodMinutes) * 60);
  return static_cast<uint32_t>(std::min<int64_t>(periods + 2, kUnbounded));
}

class Walk {
 public:
  Walk(Kel_Zephran3Phase_Client_Context* client, const ProfileKind& kind, const Kel_DateTime& start,
       const Kel_DateTime& end, Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* count,
       uint32_t* truncated)
      : client_(client),
        profile_(&client->Profile),
        kind_(kind),
        start_(start),
        end_(end),
        openStart_(Kel_Utils_IsEmptyDate(&start) != 0),
        openEnd_(Kel_Utils_IsEmptyDate(&end) != 0),
        records_(records),
        capacity_(capacity),
        count_(count),
        truncated_(truncated) {}

  uint32_t run() {
    uint32_t r = readParams(profile_, kind_);
    if (mustEnd(r)) return r;
    period_ = profile_->PeriodMinutes;
    r = readAddress(profile_, kind_, start_, &address_);
    if (mustEnd(r)) return r;
    // The walk never visits more records than the ring holds, even if the meter's last address were
    // never reached.
    const uint32_t maxSteps = profile_->MemorySize / kStride + 1;
    while (steps_ < maxSteps && address_ != KEL_ZEPHRAN3PHASE_NO_ADDRESS && !done_) {
      uint32_t n = nextReadSize(maxSteps - steps_);
      if (n == 1) {
        r = readOne();
      } else {
        r = readSeveral(n);
      }
      if (mustEnd(r)) return r;
    }
    return KEL_OK;
  }

 private:
  uint32_t nextReadSize(uint32_t stepsLeft) const {
    if (singlesLeft_ > 0) return 1;
    uint32_t n = std::min(recordsPerRead(*client_), stepsLeft);
    n = std::min(n, slotsAhead(*profile_, address_));
    // Records still to store, and one more to tell a full array from a truncated range.
    const uint64_t room = static_cast<uint64_t>(capacity_) - std::min(capacity_, *count_) + 1;
    n = static_cast<uint32_t>(std::min<uint64_t>(n, room));
    if (!openEnd_ && period_ > 0) {
      // The next record comes a period after the last one seen at the earliest; before the first one,
      // the search's record lies at most one period before the start.
      if (haveTime_) {
        n = std::min(n, recordsUntil(lastTime_ + static_cast<int64_t>(period_) * 60, end_, period_));
      } else if (!openStart_) {
        n = std::min(n, recordsUntil(start_.Seconds - static_cast<int64_t>(period_) * 60, end_, period_));
      }
    }
    return std::max<uint32_t>(n, 1);
  }

  uint32_t readOne() {
    bool present = false;
    const uint32_t r = readProfileRecord(profile_, kind_, address_, &decoded_[0], &present);
    if (mustEnd(r)) return r;
    if (singlesLeft_ > 0) {
      --singlesLeft_;
      if (unansweredPending_) {
        // The meter answers a single record where it did not answer the larger read before.
        unansweredPending_ = false;
        if (++unansweredInARow_ >= kUnansweredToGiveUp) profile_->RecordsPerRead = 1;
      }
    }
    return take(decoded_[0], present);
  }

  uint32_t readSeveral(uint32_t n) {
    BlockOutcome outcome = BlockOutcome::kNoAnswer;
    uint32_t decoded = 0;
    const uint32_t r = readRecordBlock(profile_, kind_, address_, n, decoded_, present_, &decoded, &outcome);
    if (mustEnd(r)) return r;
    if (outcome == BlockOutcome::kRefused) {
      profile_->RecordsPerRead = 1;
      return KEL_OK;  // the same records again, one by one
    }
    if (outcome == BlockOutcome::kNoAnswer) {
      singlesLeft_ = n;
      unansweredPending_ = true;
      return KEL_OK;
    }
    unansweredInARow_ = 0;
    // The read stopped at the newest record; the walk ends there as well.
    for (uint32_t i = 0; i < decoded && !done_ && address_ != KEL_ZEPHRAN3PHASE_NO_ADDRESS; ++i) {
      const uint32_t t = take(decoded_[i], present_[i]);
      if (mustEnd(t)) return t;
    }
    return KEL_OK;
  }

  // One record of the walk, in ring order: its values into the caller's array when it lies in the range.
  uint32_t take(const Kel_Zephran3Phase_ProfileRecord& record, bool present) {
    ++steps_;
    const uint32_t here = address_;
    address_ = nextRecordAddress(profile_, here);
    if (present && Kel_Utils_IsEmptyDate(&record.Time) == 0) {
      haveTime_ = true;
      lastTime_ = record.Time.Seconds;
    }
    // Each record is converted into a scratch record first: a full array is reported as truncated only
    // when a further record of the range exists.
    std::memset(&scratch_, 0, sizeof(scratch_));
    uint16_t values = 0;
    const uint32_t r =
        recordValues(profile_, record, present, scratch_.Values, KEL_ENERGY_SHARED_MAX_PROFILE_VALUES, &values);
    if (mustEnd(r)) return r;
    if (values == 0 || record.PeriodMinutes != period_ || Kel_Utils_IsEmptyDate(&record.Time) != 0) return KEL_OK;
    if (!openStart_ && record.Time.Seconds < start_.Seconds) return KEL_OK;
    if (!openEnd_ && record.Time.Seconds > end_.Seconds) return finish();
    if (*count_ >= capacity_) {
      *truncated_ = 1;
      return finish();
    }
    scratch_.DateTime = record.Time;
    scratch_.ValuesCount = static_cast<uint8_t>(values);
    records_[*count_] = scratch_;
    ++*count_;
    if (!openEnd_ && record.Time.Seconds == end_.Seconds) return finish();
    return KEL_OK;
  }

  uint32_t finish() {
    done_ = true;
    return KEL_OK;
  }

  Kel_Zephran3Phase_Client_Context* client_;
  Kel_Zephran3Phase_Profile_Context* profile_;
  const ProfileKind& kind_;
  const Kel_DateTime start_;
  const Kel_DateTime end_;
  const bool openStart_;
  const bool openEnd_;
  Kel_EnergyShared_ProfileRecord* records_;
  const uint32_t capacity_;
  uint32_t* count_;
  uint32_t* truncated_;

  uint32_t period_ = 0;
  uint32_t address_ = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  uint32_t steps_ = 0;
  bool done_ = false;
  bool haveTime_ = false;
  int64_t lastTime_ = 0;
  uint32_t singlesLeft_ = 0;        // records to read one by one after an unanswered larger read
  bool unansweredPending_ = false;  // that read's first single record has not come yet
  uint32_t unansweredInARow_ = 0;
  Kel_Zephran3Phase_ProfileRecord decoded_[KEL_ZEPHRAN3PHASE_RECORDS_PER_READ];
  bool present_[KEL_ZEPHRAN3PHASE_RECORDS_PER_READ] = {};
  Kel_EnergyShared_ProfileRecord scratch_;
};

}  // namespace

uint32_t readProfileRange(Kel_Zephran3Phase_Client_Context* client, uint32_t additional, const Kel_DateTime& start,
                          const Kel_DateTime& end, Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                          uint32_t* count, uint32_t* truncated) {
  if (client == nullptr || count == nullptr || truncated == nullptr || (records == nullptr && capacity > 0)) {
    return KEL_E_INVALID_ARG;
  }
  if (capacity > 0) std::memset(records, 0, sizeof(*records) * capacity);
  *count = 0;
  *truncated = 0;
  Walk walk(client, additional != 0 ? kAdditionalProfile : kLoadProfile, start, end, records, capacity, count,
            truncated);
  return walk.run();
}

}  // namespace kel::meters::three_phase
