// The operation frame of the meter layers: the one place that implements what every operation of every
// family's meter layer does around its protocol client.
//
//   1. arguments: any required pointer null, or a capacity of 0  -> KEL_E_INVALID_ARG, nothing locked
//   2. Kel_SerialChannel_ThreadLock(channel in use, lock time-out) -> its failure (KEL_E_TIMEOUT ...)
//   3. client has a byte channel: re-apply its line parameters    -> on failure unlock, return it
//   4. clear the outputs (arrays for their full capacity, counts and truncated flag 0)
//   5. run the client operation(s) and the conversion into shared records
//   6. failure or exactly KEL_STOP_REQUESTED                       -> unlock, return it unchanged
//   7. otherwise unlock and return KEL_OK (or the unlock's failure)
//
// The lock is released on every path out of step 3 and later. ReadTime additionally adds the one-way
// channel delay, in whole seconds, to the meter time before unlocking.
//
// How a family uses it. The family's meter object starts with a Kel_MeterHead:
//
//   typedef struct Kel_Zephran3PhaseMeter { Kel_MeterHead Head; ...family fields... } Kel_Zephran3PhaseMeter;
//
//   const kel::energy_shared::MeterFamily kFamily = {
//       "zephran_3phase_lock_", clientChannelOf, setupSerialChannelOf, nullptr /* no client dispose */};
//
//   KEL_API uint32_t Kel_Zephran3PhaseMeter_CreateContext(Kel_Zephran3PhaseMeter* meter,
//                                                         const Kel_MeterCreateParams* params,
//                                                         Kel_MeterInterface* table) {
//     uint32_t r = kel::energy_shared::createMeterHead(meter, sizeof *meter, params, table, kFamily);
//     if (KEL_FAILED(r)) return r;
//     table->ReadTime = Kel_Zephran3PhaseMeter_ReadTime;  // ... words 1 to 26
//     return KEL_OK;
//   }
//
//   KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadTime(void* meter, Kel_DateTime* time) {
//     return kel::energy_shared::readTime(meter, kFamily, time, [](void* client, Kel_DateTime* out) {
//       return Kel_Zephran3Phase_Client_ReadTime(static_cast<Kel_Zephran3Phase_Context*>(client), out);
//     });
//   }
//
//   KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyDay(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
//                                                         Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
//                                                         uint32_t* written, uint32_t* truncated) {
//     return kel::energy_shared::readRecords(meter, kFamily, request, records, capacity, written, truncated,
//         [](void* client, const Kel_EnergyShared_ReadProfileParams& req,
//            kel::energy_shared::RecordSink<Kel_EnergyShared_ProfileRecord>& sink) -> uint32_t {
//           ... for each day record: Kel_EnergyShared_ProfileRecord* r = sink.next(); if (!r) break; fill *r ...
//         });
//   }
//
// Operations of other shapes use runOperation directly with their own argument test and clearing step.
// Bodies return the client's result; the frame decides what the caller sees. Nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kelmora/channels.h"
#include "kelmora/energy_values.h"
#include "kelmora/foundation.h"
#include "kelmora/meter_interface.h"

namespace kel::energy_shared {

// What a family tells the frame about its protocol client.
struct MeterFamily {
  // Lock name prefix; the object's address (low 32 bits, decimal) follows: "spodes_lock_".
  const char* lockPrefix;
  // The client's byte channel, or nullptr when it has none. May itself be nullptr (never a channel).
  Kel_SerialChannel* (*clientChannel)(void* client);
  // Re-applies the client's stored line parameters to its channel (the client's SetupSerialChannel).
  uint32_t (*setupLine)(void* client);
  // Disposes the client; nullptr when the family's client has no dispose operation.
  uint32_t (*disposeClient)(void* client);
};

// Common part of every family's CreateContext. Clears the whole table (when given) before anything else,
// checks meter, params, table and params->Client (KEL_E_INVALID_ARG), clears meterSize bytes of the meter
// object, copies the creation record (lock time-out 0 -> KEL_METER_LOCK_TIMEOUT_UNLIMITED), creates the own
// lock channel "<prefix><address>", selects the channel in use and writes the meter into word 0.
// A failure to attach the named lock is returned. The family then fills words 1 to 26.
uint32_t createMeterHead(void* meter, size_t meterSize, const Kel_MeterCreateParams* params,
                         Kel_MeterInterface* table, const MeterFamily& family);

// Common DisposeContext: disposes the client (when the family has a dispose), then deletes the own lock
// channel. The first failure is returned. Afterwards operations on the object give KEL_E_INVALID_ARG.
uint32_t disposeMeterHead(void* meter, const MeterFamily& family);

namespace detail {

// Releases the channel lock when the operation leaves the frame, whichever way it leaves.
class LockGuard {
 public:
  explicit LockGuard(Kel_SerialChannel* channel) : channel_(channel) {}
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { release(); }
  uint32_t release() {
    if (channel_ == nullptr) return KEL_OK;
    Kel_SerialChannel* channel = channel_;
    channel_ = nullptr;
    return Kel_SerialChannel_ThreadUnLock(channel);
  }

 private:
  Kel_SerialChannel* channel_;
};

inline Kel_MeterHead* headOf(void* meter) { return static_cast<Kel_MeterHead*>(meter); }

inline bool usesClientChannel(const Kel_MeterHead* head) { return head->Channel != &head->OwnLockChannel; }

// Steps 2 to 7 for a head already checked. `afterClient(client, result)` runs inside the lock after a
// successful body and may turn the success into a failure (ReadTime's delay correction uses it).
template <typename Clear, typename Body, typename After>
uint32_t frame(Kel_MeterHead* head, const MeterFamily& family, Clear& clearOutputs, Body& body, After& afterClient) {
  uint32_t result = Kel_SerialChannel_ThreadLock(head->Channel, head->Params.LockTimeout);
  if (KEL_FAILED(result)) return result;
  LockGuard lock(head->Channel);

  if (usesClientChannel(head) && family.setupLine != nullptr) {
    result = family.setupLine(head->Params.Client);
    if (KEL_FAILED(result)) return result;  // the guard unlocks
  }

  clearOutputs();
  result = body(head->Params.Client);
  if (KEL_FAILED(result) || result == KEL_STOP_REQUESTED) return result;
  result = afterClient(head->Params.Client);
  if (KEL_FAILED(result)) return result;

  const uint32_t unlocked = lock.release();
  return KEL_FAILED(unlocked) ? unlocked : KEL_OK;
}

inline bool headReady(void* meter) {
  if (meter == nullptr) return false;
  const Kel_MeterHead* head = headOf(meter);
  return head->Channel != nullptr && head->Params.Client != nullptr;
}

}  // namespace detail

// Runs body() while holding the channel's lock, waiting at most timeoutMs for it: the frame of a protocol
// client's operation called without a meter object (the flat functions' direct client calls), so that
// every operation that exchanges frames on a channel holds its lock throughout. A thread that holds the
// lock already enters again. A null channel runs body unlocked. The lock's failure is returned without
// running body; otherwise body's result (a failure of the release when body succeeded).
template <typename Body>
uint32_t withChannelLock(Kel_SerialChannel* channel, uint32_t timeoutMs, Body&& body) {
  if (channel == nullptr) return body();
  const uint32_t locked = Kel_SerialChannel_ThreadLock(channel, timeoutMs);
  if (KEL_FAILED(locked)) return locked;
  detail::LockGuard lock(channel);
  const uint32_t result = body();
  const uint32_t unlocked = lock.release();
  if (KEL_FAILED(result) || result == KEL_STOP_REQUESTED) return result;
  return KEL_FAILED(unlocked) ? unlocked : result;
}

// The frame for any operation. `argumentsValid` is the operation's own pointer and capacity test (step 1;
// the meter object is tested here). `clearOutputs()` clears everything the operation writes.
// `body(void* client)` calls the client and converts its answer; it returns the client's result code.
template <typename Clear, typename Body>
uint32_t runOperation(void* meter, const MeterFamily& family, bool argumentsValid, Clear&& clearOutputs, Body&& body) {
  if (!argumentsValid || !detail::headReady(meter)) return KEL_E_INVALID_ARG;
  auto nothingAfter = [](void*) -> uint32_t { return KEL_OK; };
  return detail::frame(detail::headOf(meter), family, clearOutputs, body, nothingAfter);
}

// Collects the records of a profile or event read into the caller's array. When the array is full the
// truncated flag is set and the read stops with what it has.
template <typename Record>
class RecordSink {
 public:
  RecordSink(Record* records, uint32_t capacity, uint32_t* written, uint32_t* truncated)
      : records_(records), capacity_(capacity), written_(written), truncated_(truncated) {}

  // The next free record (already zeroed by the frame), counted as written; nullptr when the array is
  // full, which also sets the truncated flag: the meter had more to give.
  Record* next() {
    if (*written_ >= capacity_) {
      *truncated_ = 1;
      return nullptr;
    }
    return &records_[(*written_)++];
  }

  // Appends a copy; false (and truncated set) when the array is full.
  bool add(const Record& record) {
    Record* slot = next();
    if (slot == nullptr) return false;
    *slot = record;
    return true;
  }

  // Gives back the last record taken with next() (for example a record the family decided to skip).
  void dropLast() {
    if (*written_ == 0) return;
    --(*written_);
    std::memset(static_cast<void*>(&records_[*written_]), 0, sizeof(Record));
  }

  bool full() const { return *written_ >= capacity_; }
  void markTruncated() { *truncated_ = 1; }
  uint32_t count() const { return *written_; }
  uint32_t capacity() const { return capacity_; }
  Record* records() { return records_; }

 private:
  Record* records_;
  uint32_t capacity_;
  uint32_t* written_;
  uint32_t* truncated_;
};

// Profile and event reads: `body(void* client, const Request&, RecordSink<Record>&)`.
template <typename Request, typename Record, typename Body>
uint32_t readRecords(void* meter, const MeterFamily& family, const Request* request, Record* records,
                     uint32_t capacity, uint32_t* written, uint32_t* truncated, Body&& body) {
  const bool valid =
      request != nullptr && records != nullptr && capacity != 0 && written != nullptr && truncated != nullptr;
  RecordSink<Record> sink(records, capacity, written, truncated);
  return runOperation(
      meter, family, valid,
      [&] {
        std::memset(static_cast<void*>(records), 0, sizeof(Record) * static_cast<size_t>(capacity));
        *written = 0;
        *truncated = 0;
      },
      [&](void* client) -> uint32_t { return body(client, *request, sink); });
}

// Text reads (logical device name, serial number): the text is zero-filled for its capacity first.
// `body(void* client, char* text, uint32_t capacity)`.
template <typename Body>
uint32_t readText(void* meter, const MeterFamily& family, char* text, uint32_t capacity, Body&& body) {
  return runOperation(
      meter, family, text != nullptr && capacity != 0, [&] { std::memset(text, 0, capacity); },
      [&](void* client) -> uint32_t { return body(client, text, capacity); });
}

// Operations with one output record or value (passport, load state, power limit, period, schedule,
// display list, settings): the output is cleared first. `body(void* client, Out* out)`.
template <typename Out, typename Body>
uint32_t readInto(void* meter, const MeterFamily& family, Out* out, Body&& body) {
  return runOperation(
      meter, family, out != nullptr, [&] { std::memset(static_cast<void*>(out), 0, sizeof(Out)); },
      [&](void* client) -> uint32_t { return body(client, out); });
}

// Operations that only send (write time, limits, schedule, display list, settings, load state).
// `inputsValid` is the operation's pointer test. `body(void* client)`.
template <typename Body>
uint32_t writeFrom(void* meter, const MeterFamily& family, bool inputsValid, Body&& body) {
  return runOperation(meter, family, inputsValid, [] {}, body);
}

// Instant-value reads: the request names at most KEL_ENERGY_SHARED_MAX_INSTANT_VALUES types (more:
// KEL_E_INVALID_ARG); the result is cleared first and filled with addInstantValue.
// `body(void* client, const Kel_EnergyShared_ReadInstantsParams&, Kel_EnergyShared_InstantValues*)`.
template <typename Body>
uint32_t readInstants(void* meter, const MeterFamily& family, const Kel_EnergyShared_ReadInstantsParams* request,
                      Kel_EnergyShared_InstantValues* result, Body&& body) {
  const bool valid = request != nullptr && result != nullptr &&
                     request->TypesCount <= KEL_ENERGY_SHARED_MAX_INSTANT_VALUES;
  return runOperation(
      meter, family, valid, [&] { std::memset(static_cast<void*>(result), 0, sizeof *result); },
      [&](void* client) -> uint32_t { return body(client, *request, result); });
}

// Appends one value to an instant result; a result already holding 69 values gives KEL_E_TOO_BIG and
// stays unchanged. Null result: KEL_E_INVALID_ARG.
uint32_t addInstantValue(Kel_EnergyShared_InstantValues* result, const Kel_EnergyShared_Value& value);

// True when the request asks for valueType: an empty request (count 0) asks for every type.
bool instantRequested(const Kel_EnergyShared_ReadInstantsParams& request, uint32_t valueType);

// Adds the one-way channel delay of the last exchange, in whole seconds, to a non-empty time.
uint32_t addChannelDelay(Kel_SerialChannel* channel, Kel_DateTime* time);

// ReadTime: `body(void* client, Kel_DateTime* time)` reads the meter clock; the frame then adds the
// channel delay in whole seconds (half the milliseconds since the request was written, / 1000).
template <typename Body>
uint32_t readTime(void* meter, const MeterFamily& family, Kel_DateTime* time, Body&& body) {
  if (time == nullptr || !detail::headReady(meter)) return KEL_E_INVALID_ARG;
  Kel_MeterHead* head = detail::headOf(meter);
  auto clear = [&] { *time = Kel_DateTime{}; };
  auto call = [&](void* client) -> uint32_t { return body(client, time); };
  auto delay = [&](void*) -> uint32_t { return addChannelDelay(head->Channel, time); };
  return detail::frame(head, family, clear, call, delay);
}

}  // namespace kel::energy_shared
