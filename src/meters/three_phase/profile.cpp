// Three-phase profile memory: parameters, finding the record that covers a time, reading records.
//
// A profile is a ring of M bytes (65536, or 131072 on firmware above 0x1C01FF) holding one 16-byte record
// per period:
//
//   0 status | 1 hour | 2 minute | 3 day | 4 month | 5 year | 6 period | 7-8 A+ | 9-10 A- | 11-12 R+ | 13-14 R-
//
// The meter tells where the newest record is (the last-record block in memory 2) and when the profile
// was started (time array 0x0A). From these the oldest record follows by arithmetic; records between
// them are ordered by time but may leave gaps (power-off), so the record for a time is found by a first
// guess, then a binary search over the ring.
#include <cstring>

#include "kelmora/three_phase_profile.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/profile_internal.h"

namespace kel::meters::three_phase {

namespace {

// Bytes fetched for one record: the status byte, the timestamp, the period byte and the four
// 16-bit counts. The record's last byte, at offset 15 of the 16-byte stride, is never read.
constexpr uint8_t kRecordBytes = 15;
constexpr uint32_t kSmallRing = 65536;
constexpr uint32_t kLargeRing = 131072;
// Versions above this value also report the last-record position as a record index instead of a
// byte address (see readParams).
constexpr uint32_t kLargeRingVersion = 1835519;  // firmware above this keeps 128 KiB and counts records
constexpr uint8_t kStartTimeArray = 0x0A;
// The binary search halves the ring each step: 14 steps cover 8192 records. The bound only guards
// against a meter whose record times are not ordered.
constexpr uint32_t kMaxSearchSteps = 40;

// Both nibbles must be decimal digits; 0x59 passes and 0x5A fails.
bool isBcd(uint8_t b) { return (b & 0x0Fu) <= 9 && (b >> 4) <= 9; }

// Fallback time used when a timestamp read from the meter does not decode.
void defaultDate(Kel_DateTime* t) { Kel_Utils_CreateDateTime(2000, 1, 1, 0, 0, 0, 0, t); }

// Aligns an address down to the start of its record slot; 0x1237 becomes 0x1230.
uint32_t roundDown16(uint32_t a) { return a & ~(KEL_ZEPHRAN3PHASE_PROFILE_STRIDE - 1u); }

}  // namespace

// The first value picks the memory read that readProfileRecord uses (3 for the load profile). The
// second is the memory-2 address of the parameter block that readParams reads.
const ProfileKind kLoadProfile{3, 0x00A2};
const ProfileKind kAdditionalProfile{5, 0x7901};

// Validates all six BCD bytes before converting any of them. Two-digit years below 51 map to 20xx
// and the rest to 19xx, so 0x24 gives 2024 and 0x95 gives 1995. On any failure *t is left zeroed.
uint32_t decodeTime(uint8_t second, uint8_t minute, uint8_t hour, uint8_t day, uint8_t month,
                    uint8_t year, Kel_DateTime* t) {
  *t = Kel_DateTime{0, 0};
  const uint8_t fields[6] = {second, minute, hour, day, month, year};
  for (uint8_t f : fields) {
    if (!isBcd(f)) return KEL_E_BAD_ANSWER;
  }
  const uint8_t y = fromBcd(year);
  const uint16_t fullYear = static_cast<uint16_t>(y < 51 ? 2000 + y : 1900 + y);
  const uint32_t r = Kel_Utils_CreateDateTime(fullYear, fromBcd(month), fromBcd(day), fromBcd(hour), fromBcd(minute),
                                              fromBcd(second), 0, t);
  if (KEL_FAILED(r)) {
    *t = Kel_DateTime{0, 0};
    return KEL_E_BAD_ANSWER;
  }
  return KEL_OK;
}

// Decodes a record laid out as in the table above. It returns false, with *record zeroed, when the
// timestamp at bytes 1..5 does not decode; the caller treats such a record as absent.
bool decodeProfileRecord(const uint8_t* b, Kel_Zephran3Phase_ProfileRecord* record) {
  *record = Kel_Zephran3Phase_ProfileRecord{};
  Kel_DateTime time{};
  if (KEL_FAILED(Kel_Zephran3Phase_Utils_ProfileDateTimeFromBuffer(b + 1, &time))) return false;
  record->Status = b[0];
  record->Time = time;
  record->PeriodMinutes = b[6];
  record->ActiveImport = le16(b + 7);
  record->ActiveExport = le16(b + 9);
  record->ReactiveImport = le16(b + 11);
  record->ReactiveExport = le16(b + 13);
  return true;
}

// Reads one record at `address`. A transport result that mustEnd selects is passed up. Any other
// outcome returns KEL_OK, and *present says whether a decodable record came back.
uint32_t readProfileRecord(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                           Kel_Zephran3Phase_ProfileRecord* record, bool* present) {
  *record = Kel_Zephran3Phase_ProfileRecord{};
  *present = false;
  Kel_Zephran3Phase_Application_Context* app = &profile->Client->Application;
  const uint32_t r = kind.memory == 3 ? Kel_Zephran3Phase_Application_ReadMemory(app, address, kRecordBytes)
                                      : Kel_Zephran3Phase_Application_ReadAdditionalProfileMemory(app, address,
                                                                                                  kRecordBytes);
  if (mustEnd(r)) return r;
  // A status answer (the meter holds no record there yet) or a short answer: an absent record.
  if (app->AnswerLength < static_cast<int32_t>(kRecordBytes)) return KEL_OK;
  *present = decodeProfileRecord(app->Answer, record);
  return KEL_OK;
}

// Reads up to KEL_ZEPHRAN3PHASE_RECORDS_PER_READ consecutive records in one request. The outputs
// are cleared first, so every early return leaves them in a defined state. Only a stop request or
// a bad `records` value returns an error; every meter reply is reported through *outcome instead.
uint32_t readRecordBlock(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                         uint32_t records, Kel_Zephran3Phase_ProfileRecord* decoded, bool* present,
                         uint32_t* decodedCount, BlockOutcome* outcome) {
  for (uint32_t i = 0; i < records; ++i) {
    decoded[i] = Kel_Zephran3Phase_ProfileRecord{};
    present[i] = false;
  }
  *decodedCount = 0;
  *outcome = BlockOutcome::kNoAnswer;
  // The range check runs after the clearing loop, so `decoded` and `present` must hold at least
  // `records` entries even when the count is out of range.
  if (records < 1 || records > KEL_ZEPHRAN3PHASE_RECORDS_PER_READ) return KEL_E_INVALID_ARG;
  Kel_Zephran3Phase_Application_Context* app = &profile->Client->Application;
  // The last record's unused byte is left out: 16 records fit the one-byte count.
  const uint32_t bytes = records * KEL_ZEPHRAN3PHASE_PROFILE_STRIDE - 1;
  // For 16 records, 16 * 16 - 1 = 255 bytes, the most a uint8_t count can carry.
  const uint32_t r = readMemoryLarge(app, kind.memory, address, static_cast<uint8_t>(bytes));
  // A stop request is the only error passed straight up.
  if (r == KEL_STOP_REQUESTED) return r;
  if (r == KEL_E_METER_REFUSED) {
    *outcome = BlockOutcome::kRefused;
    return KEL_OK;
  }
  // Any other failure leaves *outcome at kNoAnswer with *decodedCount 0.
  if (KEL_FAILED(r)) return KEL_OK;  // no answer: the caller asks for the records one by one
  if (app->AnswerLength == 1) {
    // Status 0x?2, "no record there": it speaks for the first slot for certain, and whether the meter
    // looked past it is its own affair, so only the first record is taken as absent.
    *decodedCount = 1;
    *outcome = BlockOutcome::kRecords;
    return KEL_OK;
  }
  if (app->AnswerLength != static_cast<int32_t>(bytes)) {
    *outcome = BlockOutcome::kRefused;  // shortened (or longer than asked): not a read this meter serves
    return KEL_OK;
  }
  // Each slot is decoded at its 16-byte stride; a slot whose time does not decode is marked absent
  // but still counted.
  for (uint32_t i = 0; i < records; ++i) {
    present[i] = decodeProfileRecord(app->Answer + i * KEL_ZEPHRAN3PHASE_PROFILE_STRIDE, &decoded[i]);
  }
  *decodedCount = records;
  *outcome = BlockOutcome::kRecords;
  return KEL_OK;
}

// Walks forward one slot and wraps at the ring's end; in a 65536-byte ring, 65520 is followed by
// 0. The slot of the newest record has no successor, and neither does any address when MemorySize
// is 0.
uint32_t nextRecordAddress(const Kel_Zephran3Phase_Profile_Context* profile, uint32_t address) {
  const uint32_t here = roundDown16(address);
  if (here == roundDown16(profile->LastAddress) || profile->MemorySize < 1) return KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  return static_cast<uint32_t>((static_cast<uint64_t>(here) + KEL_ZEPHRAN3PHASE_PROFILE_STRIDE) % profile->MemorySize);
}

// Appends up to four energy values, all carrying the same quality bit taken from bit 1 of the
// status byte. Nothing is appended for an absent record or when the meter constant is 0, which
// avoids dividing by zero.
uint32_t recordValues(const Kel_Zephran3Phase_Profile_Context* profile, const Kel_Zephran3Phase_ProfileRecord& record,
                      bool present, Kel_EnergyShared_Value* values, uint16_t capacity, uint16_t* count) {
  const uint32_t constant = profile->Client->Application.MeterConstant;
  if (!present || constant == 0) return KEL_OK;
  const uint16_t counts[4] = {record.ActiveImport, record.ActiveExport, record.ReactiveImport, record.ReactiveExport};
  const uint32_t types[4] = {KEL_VT_PERIOD_ENERGY_A_IMPORT, KEL_VT_PERIOD_ENERGY_A_EXPORT,
                             KEL_VT_PERIOD_ENERGY_R_IMPORT, KEL_VT_PERIOD_ENERGY_R_EXPORT};
  // Impulses per period to watt-hours: two impulses per count, `constant` impulses per kWh.
  const double impulsesPerWh = 2.0 * static_cast<double>(constant) / 1000.0;
  const int32_t quality = static_cast<int32_t>((record.Status >> 1) & 1u);
  for (int i = 0; i < 4; ++i) {
    // A count of 0xFFFF is skipped, so no value of that type is appended.
    if (counts[i] == 0xFFFFu) continue;
    const uint32_t a = appendValue(values, capacity, count, types[i], static_cast<double>(counts[i]) / impulsesPerWh, 0);
    if (KEL_FAILED(a)) return a;
    // The quality is written into the value that appendValue just added at the end.
    values[*count - 1].Quality = quality;
  }
  return KEL_OK;
}

// Floors the time of day to a whole number of periods since midnight. At 14:47 with a 30-minute
// period, 887 / 30 * 30 = 870 minutes gives 14:30. periodMinutes must not be 0. If the time does
// not decode, it is returned unchanged.
Kel_DateTime roundDate(const Kel_DateTime& t, uint32_t periodMinutes) {
  uint16_t year = 0, ms = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (KEL_FAILED(Kel_Utils_DecodeDateTime(&t, &year, &month, &day, &hour, &minute, &second, &ms))) return t;
  Kel_DateTime midnight{};
  if (KEL_FAILED(Kel_Utils_CreateDateTime(year, month, day, 0, 0, 0, 0, &midnight))) return t;
  const int64_t minutes = (hour * 60 + minute) / periodMinutes * periodMinutes;
  midnight.Seconds += minutes * 60;
  return midnight;
}

// Reads the start time and the parameter block, then fills the cached fields only after every
// check has passed.
uint32_t readParams(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind) {
  if (profile == nullptr || profile->Client == nullptr) return KEL_E_INVALID_ARG;
  Kel_Zephran3Phase_Application_Context* app = &profile->Client->Application;
  // The cached parameters are void until the new ones are complete: an address search on a failed read
  // finds nothing instead of walking stale or half-replaced values.
  profile->PeriodMinutes = 0;

  const uint8_t sub = 0xFF;
  // Array 0x0A with sub-index 0xFF returns 7 bytes, read as an event-style timestamp with seconds
  // first. A time that does not decode falls back to 1 January 2000 instead of failing the call.
  uint32_t r = Kel_Zephran3Phase_Application_ReadArray(app, kStartTimeArray, &sub, 7);
  if (mustEnd(r)) return r;
  if (app->AnswerLength != 7) return KEL_E_METER_REFUSED;
  Kel_DateTime start{};
  if (KEL_FAILED(Kel_Zephran3Phase_Utils_EventDateTimeFromBuffer(app->Answer, &start))) defaultDate(&start);

  // The 9-byte block holds the last-record position in bytes 0..1, the newest record's time in
  // bytes 3..7 and the period in minutes in byte 8.
  r = Kel_Zephran3Phase_Application_ReadMemory2(app, kind.paramsAddress, 9);
  if (mustEnd(r)) return r;
  if (app->AnswerLength != 9) return KEL_E_METER_REFUSED;
  const uint8_t* b = app->Answer;
  uint32_t last = le16(b);
  Kel_DateTime lastTime{};
  if (KEL_FAILED(Kel_Zephran3Phase_Utils_ProfileDateTimeFromBuffer(b + 3, &lastTime))) defaultDate(&lastTime);
  const uint8_t period = b[8];

  // With a 16-bit position, the large ring can only be addressed once the position is scaled from
  // records to bytes; record 5000 becomes byte 80000.
  uint32_t size = kSmallRing;
  if (app->FirmwareVersion > kLargeRingVersion) {
    size = kLargeRing;
    last *= KEL_ZEPHRAN3PHASE_PROFILE_STRIDE;  // given in records
  }
  // A position outside the ring fails the call with PeriodMinutes still 0, so later address
  // searches find nothing.
  if (last >= size) return KEL_E_NOT_READY;
  profile->MemorySize = size;
  profile->StartTime = start;
  profile->LastAddress = last;
  profile->LastTime = lastTime;
  profile->PeriodMinutes = period;
  return KEL_OK;
}

// Finds the slot of the record whose time is before `when` and at most one period earlier. It
// first tries a guess computed from the period, then checks the oldest record, then runs a binary
// search between the oldest record and the newest. *address stays KEL_ZEPHRAN3PHASE_NO_ADDRESS
// when no parameters are cached or `when` is after the newest record.
uint32_t readAddress(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, const Kel_DateTime& when,
                     uint32_t* address) {
  *address = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  const int64_t p = profile->PeriodMinutes;
  if (p == 0 || profile->MemorySize == 0) return KEL_OK;
  const int64_t m = profile->MemorySize;
  const int64_t stride = KEL_ZEPHRAN3PHASE_PROFILE_STRIDE;
  const int64_t last = roundDown16(profile->LastAddress);
  const Kel_DateTime t = roundDate(profile->LastTime, static_cast<uint32_t>(p));

  // The oldest slot lies one stride back for each period between the start time and the newest
  // record. With a 30-minute period and a three-hour span, that is 6 periods, so oldest = last -
  // 96.
  int64_t oldest = last - (t.Seconds - profile->StartTime.Seconds) / 60 / p * stride;
  if (oldest < 0) {
    oldest += m;
    // After wrapping, a slot at or before `last` means the ring holds more periods than it has
    // room for, so the oldest record is the slot just after the newest.
    if (oldest <= last) oldest = (last + stride) % m;  // the ring has been overwritten
  }
  // A start time after the newest record (the clock was set back) puts the estimate past the ring's end;
  // keep it a ring address.
  oldest %= m;
  if (when.Seconds > t.Seconds) return KEL_OK;

  // Steps back from the newest slot by the number of whole periods to `when`, plus one. For when
  // == t, the guess is last - 16.
  int64_t guess = last - ((t.Seconds - when.Seconds) / 60 / p + 1) * stride;
  // A guess that wraps to a slot after `last` is still inside the ring. One that wraps to `last`
  // or before asks for a time older than the ring holds, so the search starts at the oldest slot.
  if (guess < 0) guess = guess + m > last ? guess + m : oldest;

  const int64_t periodSeconds = p * 60;
  Kel_Zephran3Phase_ProfileRecord record{};
  bool present = false;
  uint32_t r = readProfileRecord(profile, kind, static_cast<uint32_t>(guess), &record, &present);
  if (mustEnd(r)) return r;
  int64_t diff = when.Seconds - record.Time.Seconds;
  // A hit needs a present record whose time is strictly before `when` and no more than one period
  // earlier.
  if (present && diff > 0 && diff <= periodSeconds) {
    *address = static_cast<uint32_t>(guess);
    return KEL_OK;
  }
  // When the guess is the oldest slot, the read just made stands for the oldest record.
  bool oldestPresent = present;
  if (guess != oldest) {
    r = readProfileRecord(profile, kind, static_cast<uint32_t>(oldest), &record, &oldestPresent);
    if (mustEnd(r)) return r;
    // A request earlier than the oldest record resolves to the oldest slot, so a walk from there
    // starts at the first record the ring holds.
    if (oldestPresent && when.Seconds < record.Time.Seconds) {
      *address = static_cast<uint32_t>(oldest);
      return KEL_OK;
    }
  }

  // If the oldest record is absent, the search starts from the guess instead.
  int64_t lo = oldestPresent ? oldest : guess;
  int64_t hi = last;
  for (uint32_t step = 0; step < kMaxSearchSteps; ++step) {
    // When hi is not above lo, the range wraps past the ring's end, so the midpoint is measured
    // through the wrap and then reduced modulo m.
    int64_t mid = hi > lo ? lo + (hi - lo) / 2 : lo + (m - lo + hi) / 2;
    mid = (mid % m) / stride * stride;
    // The search stops once the range cannot be split at slot granularity; lo is then the answer.
    if (mid == lo || mid == hi) break;
    r = readProfileRecord(profile, kind, static_cast<uint32_t>(mid), &record, &present);
    if (mustEnd(r)) return r;
    // An absent record moves the lower bound, treating the slot as older than `when`.
    if (!present) {
      lo = mid;
      continue;
    }
    diff = when.Seconds - record.Time.Seconds;
    // A record at or after `when` moves the upper bound down.
    if (diff < 1) {
      hi = mid;
    } else if (diff <= periodSeconds) {
      *address = static_cast<uint32_t>(mid);
      return KEL_OK;
    } else {
      lo = mid;
    }
  }
  *address = static_cast<uint32_t>(lo);
  return KEL_OK;
}

// With a null `values`, only *count is zeroed and no values are appended. *nextAddress is set only
// after the read succeeds. An absent record still yields a next address and KEL_OK, but no values.
uint32_t readRecordValues(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                          Kel_Zephran3Phase_ProfileRecord* record, Kel_EnergyShared_Value* values,
                          uint16_t capacity, uint16_t* count, uint32_t* nextAddress) {
  if (values != nullptr) {
    clearValues(values, capacity, count);
  } else {
    *count = 0;
  }
  *nextAddress = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  bool present = false;
  const uint32_t r = readProfileRecord(profile, kind, address, record, &present);
  if (mustEnd(r)) return r;
  *nextAddress = nextRecordAddress(profile, address);
  return recordValues(profile, *record, present, values, capacity, count);
}

}  // namespace kel::meters::three_phase

using namespace kel::meters::three_phase;

namespace {

// Only the profile pointer and its Client pointer are checked; CreateContext accepts a null
// client, which is rejected here.
bool usable(const Kel_Zephran3Phase_Profile_Context* profile) {
  return profile != nullptr && profile->Client != nullptr;
}

uint32_t addressShim(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, const Kel_DateTime* when,
                     uint32_t* address) {
  // The pointers are validated before readAddress, which writes *address first thing.
  if (!usable(profile) || when == nullptr || address == nullptr) return KEL_E_INVALID_ARG;
  return passUp(readAddress(profile, kind, *when, address));
}

uint32_t recordShim(Kel_Zephran3Phase_Profile_Context* profile, const ProfileKind& kind, uint32_t address,
                    Kel_Zephran3Phase_ProfileRecord* record, Kel_EnergyShared_Value* values, uint16_t capacity,
                    uint16_t* count, uint32_t* nextAddress) {
  // A null `values` is accepted only with capacity 0.
  if (!usable(profile) || record == nullptr || (values == nullptr && capacity > 0) || count == nullptr ||
      nextAddress == nullptr) {
    return KEL_E_INVALID_ARG;
  }
  return passUp(readRecordValues(profile, kind, address, record, values, capacity, count, nextAddress));
}

// Clears whichever outputs are non-null, so the Client wrappers leave defined outputs even when
// they then fail on a null context.
void clearRecordOutputs(Kel_Zephran3Phase_ProfileRecord* record, Kel_EnergyShared_Value* values, uint16_t capacity,
                        uint16_t* count, uint32_t* nextAddress) {
  if (record != nullptr) *record = Kel_Zephran3Phase_ProfileRecord{};
  if (values != nullptr && capacity > 0) std::memset(values, 0, sizeof(*values) * capacity);
  if (count != nullptr) *count = 0;
  if (nextAddress != nullptr) *nextAddress = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
}

// Writes the two bytes a and b to the given meter parameter: 0x00 for the load profile and 0x06
// for the additional profile.
uint32_t initProfile(Kel_Zephran3Phase_Client_Context* ctx, uint8_t parameter, uint8_t a, uint8_t b) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  const uint8_t data[2] = {a, b};
  return passUp(writeParameter(ctx, parameter, data, sizeof(data)));
}

}  // namespace

extern "C" {

// Takes the 5-byte profile layout (hour, minute, day, month, year), with seconds fixed at 0.
KEL_API uint32_t Kel_Zephran3Phase_Utils_ProfileDateTimeFromBuffer(const uint8_t* b, Kel_DateTime* dateTime) {
  if (b == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  return decodeTime(0, b[1], b[0], b[2], b[3], b[4], dateTime);
}

// Takes the 6-byte event layout, seconds first.
KEL_API uint32_t Kel_Zephran3Phase_Utils_EventDateTimeFromBuffer(const uint8_t* b, Kel_DateTime* dateTime) {
  if (b == nullptr || dateTime == nullptr) return KEL_E_INVALID_ARG;
  return decodeTime(b[0], b[1], b[2], b[3], b[4], b[5], dateTime);
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_CreateContext(Kel_Zephran3Phase_Profile_Context* profile,
                                                        Kel_Zephran3Phase_Client_Context* client) {
  if (profile == nullptr) return KEL_E_INVALID_ARG;
  // Zeroing leaves PeriodMinutes 0, so address searches return KEL_ZEPHRAN3PHASE_NO_ADDRESS until
  // ReadParams succeeds.
  std::memset(profile, 0, sizeof(*profile));
  profile->Client = client;
  return KEL_OK;
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadParams(Kel_Zephran3Phase_Profile_Context* profile) {
  return passUp(readParams(profile, kLoadProfile));
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileParams(Kel_Zephran3Phase_Profile_Context* profile) {
  return passUp(readParams(profile, kAdditionalProfile));
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAddress(Kel_Zephran3Phase_Profile_Context* profile,
                                                      const Kel_DateTime* when, uint32_t* address) {
  return addressShim(profile, kLoadProfile, when, address);
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileAddress(Kel_Zephran3Phase_Profile_Context* profile,
                                                                       const Kel_DateTime* when, uint32_t* address) {
  return addressShim(profile, kAdditionalProfile, when, address);
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadRecord(Kel_Zephran3Phase_Profile_Context* profile, uint32_t address,
                                                     Kel_Zephran3Phase_ProfileRecord* record,
                                                     Kel_EnergyShared_Value* values, uint16_t capacity,
                                                     uint16_t* count, uint32_t* nextAddress) {
  return recordShim(profile, kLoadProfile, address, record, values, capacity, count, nextAddress);
}

KEL_API uint32_t Kel_Zephran3Phase_Profile_ReadAdditionalProfileRecord(Kel_Zephran3Phase_Profile_Context* profile,
                                                                      uint32_t address,
                                                                      Kel_Zephran3Phase_ProfileRecord* record,
                                                                      Kel_EnergyShared_Value* values,
                                                                      uint16_t capacity, uint16_t* count,
                                                                      uint32_t* nextAddress) {
  return recordShim(profile, kAdditionalProfile, address, record, values, capacity, count, nextAddress);
}

// Fills ctx->Profile, whose PeriodMinutes the meter layer's readPeriod reads afterwards.
KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileParams(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadParams(&ctx->Profile);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileParams(Kel_Zephran3Phase_Client_Context* ctx) {
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadAdditionalProfileParams(&ctx->Profile);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileAddress(Kel_Zephran3Phase_Client_Context* ctx,
                                                            const Kel_DateTime* when, uint32_t* address) {
  // The output is cleared before the null check, so a failed call still leaves
  // KEL_ZEPHRAN3PHASE_NO_ADDRESS.
  if (address != nullptr) *address = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadAddress(&ctx->Profile, when, address);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileAddress(Kel_Zephran3Phase_Client_Context* ctx,
                                                                      const Kel_DateTime* when,
                                                                      uint32_t* address) {
  if (address != nullptr) *address = KEL_ZEPHRAN3PHASE_NO_ADDRESS;
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadAdditionalProfileAddress(&ctx->Profile, when, address);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadProfileRecord(Kel_Zephran3Phase_Client_Context* ctx, uint32_t address,
                                                           Kel_Zephran3Phase_ProfileRecord* record,
                                                           Kel_EnergyShared_Value* values, uint16_t capacity,
                                                           uint16_t* count, uint32_t* nextAddress) {
  // Outputs are cleared before the null check, so a failed call leaves them zeroed.
  clearRecordOutputs(record, values, capacity, count, nextAddress);
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadRecord(&ctx->Profile, address, record, values, capacity, count, nextAddress);
}

KEL_API uint32_t Kel_Zephran3Phase_Client_ReadAdditionalProfileRecord(Kel_Zephran3Phase_Client_Context* ctx,
                                                                     uint32_t address,
                                                                     Kel_Zephran3Phase_ProfileRecord* record,
                                                                     Kel_EnergyShared_Value* values,
                                                                     uint16_t capacity, uint16_t* count,
                                                                     uint32_t* nextAddress) {
  clearRecordOutputs(record, values, capacity, count, nextAddress);
  if (ctx == nullptr) return KEL_E_INVALID_ARG;
  return Kel_Zephran3Phase_Profile_ReadAdditionalProfileRecord(&ctx->Profile, address, record, values, capacity,
                                                              count, nextAddress);
}

// Routes a and b to parameter 0x00 through initProfile.
KEL_API uint32_t Kel_Zephran3Phase_Client_InitProfile(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a, uint8_t b) {
  return initProfile(ctx, 0x00, a, b);
}

// Routes a and b to parameter 0x06 through initProfile.
KEL_API uint32_t Kel_Zephran3Phase_Client_InitAdditionalProfile(Kel_Zephran3Phase_Client_Context* ctx, uint8_t a,
                                                               uint8_t b) {
  return initProfile(ctx, 0x06, a, b);
}

}  // extern "C"
