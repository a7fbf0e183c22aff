// The SPODES meter's relay and limiters: disconnect control (class 70) with the transitions of
// its control modes, the disconnect script table (class 9), the limiters (class 71) that watch a
// value and run those scripts, and the tamper inputs some of them watch.
//
// Disconnect control transitions (IEC 62056-6-2): a remote_reconnect disconnected -> connected,
// b remote_disconnect connected -> disconnected, c remote_disconnect ready -> disconnected,
// d remote_reconnect disconnected -> ready, e manual_reconnect ready -> connected, f
// manual_disconnect connected -> ready, g local_disconnect connected -> ready, h local_reconnect
// ready -> connected. Control modes: 0 none (always connected, the methods are refused);
// 1 b c f g d e; 2 b c f g a e; 3 b c g d e; 4 b c g a e; 5 b c f g d e h; 6 b c g d e h.
#include <algorithm>
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

namespace {

// Limiters compare their action script table against this name. Only actions that name it run a
// disconnect script.
constexpr Obis kDisconnectScripts = {0, 0, 10, 0, 106, 255};
// Logical name of the disconnect control, copied into each disconnect script action.
constexpr Obis kDisconnectControl = {0, 0, 96, 3, 10, 255};

// A number of any numeric type (integers, float32, float64).
bool numberOf(Reader& in, double& out) {
  const uint8_t tag = in.peek();
  // Float values are read as raw big-endian bytes after the tag and reinterpreted through their
  // bit pattern.
  if (tag == kFloat32 || tag == kFloat64) {
    in.byte();
    const uint8_t* b = in.take(tag == kFloat32 ? 4 : 8);
    if (b == nullptr) return false;
    if (tag == kFloat32) {
      uint32_t bits = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
      float f;
      std::memcpy(&f, &bits, 4);
      out = f;
    } else {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
      std::memcpy(&out, &bits, 8);
    }
    return true;
  }
  // Read through u64 rather than integerValue, whose result is int64_t, so that the full unsigned
  // range is kept.
  if (tag == kLong64Unsigned) {
    in.byte();
    out = static_cast<double>(in.u64());
    return in.ok();
  }
  // Booleans and enums count as numbers here, although isNumeric refuses them for threshold
  // writes.
  if (tag == kBoolean || tag == kDoubleLong || tag == kDoubleLongUnsigned || (tag >= kInteger && tag <= kLongUnsigned) ||
      tag == kLong64 || tag == kEnum) {
    out = static_cast<double>(in.integerValue());
    return in.ok();
  }
  // Any other tag, such as an octet-string, fails.
  return false;
}

bool numberOf(const std::vector<uint8_t>& encoded, double& out) {
  Reader in(encoded.data(), encoded.size());
  return numberOf(in, out);
}

bool isNumeric(uint8_t tag) {
  return tag == kDoubleLong || tag == kDoubleLongUnsigned || (tag >= kInteger && tag <= kLongUnsigned) ||
         tag == kLong64 || tag == kLong64Unsigned || tag == kFloat32 || tag == kFloat64;
}

// Reads the first number of the stored encoding with no tag check; the stored durations are
// double-long-unsigned.
uint32_t durationOf(const std::vector<uint8_t>& encoded) {
  Reader in(encoded.data(), encoded.size());
  return static_cast<uint32_t>(in.integerValue());
}

// Emergency profile active: its id in the group list, its activation time reached and its
// duration not over.
bool emergencyActive(const CosemObject& limiter, int64_t local) {
  // Attribute 8 is the emergency profile {id, activation date-time of 12 bytes, duration in
  // seconds}, and attribute 9 is the list of group ids.
  Reader profile(limiter.attribute(8).value.data(), limiter.attribute(8).value.size());
  if (!profile.expect(kStructure) || profile.length() != 3) return false;
  const int64_t id = profile.integerValue();
  const uint8_t* time = nullptr;
  size_t n = 0;
  if (!profile.octetString(time, n) || n != 12) return false;
  const int64_t duration = profile.integerValue();
  DateTimeFields f = getDateTime(time);
  // An unspecified year or any field out of range makes the profile inactive instead of producing
  // a bogus start time.
  if (!profile.ok() || f.year == 0xFFFF || f.month > 12 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59) {
    return false;
  }
  const int64_t start = civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
  // The profile is active during the half-open window [start, start + duration). For example,
  // start 1000 with duration 60 is active from 1000 to 1059. A duration of 0 is never active.
  if (local < start || local >= start + duration) return false;
  Reader groups(limiter.attribute(9).value.data(), limiter.attribute(9).value.size());
  if (!groups.expect(kArray)) return false;
  const size_t count = groups.length();
  // The profile also needs its id to appear in the group list. Reading stops early if the reader
  // fails.
  for (size_t i = 0; i < count && groups.ok(); ++i) {
    if (groups.integerValue() == id) return true;
  }
  return false;
}

}  // namespace

// Control states as used here: 0 disconnected, 1 connected, 2 ready. The return value tells
// whether the action is allowed in the current mode, not whether the state changed.
bool SpodesMeter::relay(Relay action, int64_t local) {
  const uint8_t mode = controlMode_;
  // Mode 0, or any mode above 6, refuses every action, so the callers report other-reason.
  if (mode == 0 || mode > 6) return false;
  const uint8_t state = controlState_;
  uint8_t next = state;
  uint8_t code = 0;
  switch (action) {
    case Relay::kRemoteDisconnect:  // b, c
      // Applies from connected or from ready.
      if (state != 0) next = 0, code = spodes_event::kRelayRemoteOff;
      break;
    case Relay::kRemoteReconnect:  // a (modes 2, 4) or d
      // Applies only from disconnected. Modes 2 and 4 go straight to connected; the other modes go
      // to ready.
      if (state == 0) {
        const bool direct = mode == 2 || mode == 4;
        next = direct ? 1 : 2;
        code = direct ? spodes_event::kRelayRemoteOn : spodes_event::kRelayReady;
      }
      break;
    case Relay::kManualDisconnect:  // f
      // Manual disconnect (f) exists only in modes 1, 2 and 5; in any other mode it is refused.
      if (mode != 1 && mode != 2 && mode != 5) return false;
      if (state == 1) next = 2, code = spodes_event::kRelayManualOff;
      break;
    case Relay::kManualReconnect:  // e
      // Manual reconnect (e) and local disconnect (g) are accepted in every mode from 1 to 6.
      if (state == 2) next = 1, code = spodes_event::kRelayManualOn;
      break;
    case Relay::kLocalDisconnect:  // g
      if (state == 1) next = 2, code = spodes_event::kRelayLimiterOff;
      break;
    case Relay::kLocalReconnect:  // h
      // Local reconnect (h) exists only in modes 5 and 6.
      if (mode != 5 && mode != 6) return false;
      if (state == 2) next = 1, code = spodes_event::kRelayLimiterOn;
      break;
  }
  // An event is logged only on a real change. An allowed action that does not fit the state
  // returns true silently; for example, a remote disconnect when already disconnected.
  if (next != state) {
    controlState_ = next;
    addEvent(3, local, code);
  }
  return true;
}

bool SpodesMeter::pressButton(int64_t nowMs, bool disconnect) {
  // The model is advanced to nowMs before the relay changes.
  advance(nowMs);
  return relay(disconnect ? Relay::kManualDisconnect : Relay::kManualReconnect, localSeconds(nowMs));
}

void SpodesMeter::setCoverOpen(int64_t nowMs, bool open) {
  advance(nowMs);
  // A cover event is logged only when the state flips.
  if (open != coverOpen_) addEvent(5, localSeconds(nowMs), open ? spodes_event::kCoverOpened : spodes_event::kCoverClosed);
  coverOpen_ = open;
}

void SpodesMeter::setMagneticField(int64_t nowMs, uint8_t level) {
  advance(nowMs);
  // Events are logged only when the level crosses zero. A change between two nonzero levels is
  // stored silently.
  if ((level > 0) != (magneticField_ > 0)) {
    addEvent(5, localSeconds(nowMs), level > 0 ? spodes_event::kMagnetStart : spodes_event::kMagnetEnd);
  }
  magneticField_ = level;
}

bool SpodesMeter::runDisconnectScript(uint16_t id, int64_t local, bool localAction) {
  // Script 1 disconnects and script 2 reconnects. localAction picks the local transitions g and h
  // instead of the remote ones. Any other id returns false.
  if (id == 1) return relay(localAction ? Relay::kLocalDisconnect : Relay::kRemoteDisconnect, local);
  if (id == 2) return relay(localAction ? Relay::kLocalReconnect : Relay::kRemoteReconnect, local);
  return false;
}

// Returns the earliest time at which a running over or under timer will expire, or INT64_MAX if
// none is running.
int64_t SpodesMeter::evaluateLimiters(int64_t t, int64_t nowMs) {
  int64_t deadline = INT64_MAX;
  // A trip changes what the limiters watch (an open relay stops the load): look again at once.
  for (int round = 0; round < 4; ++round) {
    bool acted = false;
    // Reset each round, so only the last round's pending timers are returned.
    deadline = INT64_MAX;
    for (LimiterState& l : limiters_) {
      if (l.object == nullptr) continue;
      const CosemObject& limiter = *l.object;
      // The monitored value, read as a capture reads it.
      Reader monitored(limiter.attribute(2).value.data(), limiter.attribute(2).value.size());
      // A limiter whose monitored-value descriptor is malformed, or names an unknown object or an
      // attribute index out of range, is skipped in this round.
      if (!monitored.expect(kStructure) || monitored.length() != 3) continue;
      const uint16_t classId = static_cast<uint16_t>(monitored.integerValue());
      const uint8_t* ln = nullptr;
      size_t n = 0;
      if (!monitored.octetString(ln, n) || n != 6) continue;
      const int64_t index = monitored.integerValue();
      Obis name;
      std::memcpy(name.data(), ln, 6);
      CosemObject* object = server_->state().find(classId, name);
      if (!monitored.ok() || object == nullptr || index < 1 || static_cast<size_t>(index) > object->attributeCount()) {
        continue;
      }
      uint8_t buffer[64];
      Writer w(buffer, sizeof(buffer));
      Context ctx{server_, nullptr, 0, nowMs};
      double value = 0, threshold = 0;
      if (server_->readAttribute(*object, static_cast<uint8_t>(index), ctx, w) != kSuccess) continue;
      Reader valueReader(buffer, w.size());
      if (!numberOf(valueReader, value)) continue;
      // The emergency threshold (attribute 5) applies while the emergency profile is active at t;
      // otherwise the normal threshold (attribute 4) applies.
      if (!numberOf(limiter.attribute(emergencyActive(limiter, t) ? 5 : 4).value, threshold)) continue;
      const uint32_t minOver = durationOf(limiter.attribute(6).value);
      const uint32_t minUnder = durationOf(limiter.attribute(7).value);
      // The actions: over and under, each a script table and a selector.
      Reader actions(limiter.attribute(11).value.data(), limiter.attribute(11).value.size());
      Obis scripts[2] = {};
      uint16_t selectors[2] = {};
      // Failures in these reads are not checked one by one. They show up through actions.ok(),
      // which run checks before it executes a script.
      actions.expect(kStructure);
      actions.length();
      for (int k = 0; k < 2; ++k) {
        const uint8_t* table = nullptr;
        size_t tableLength = 0;
        actions.expect(kStructure);
        actions.length();
        // A script table name that is not 6 bytes leaves scripts[k] all zeros, so it never matches
        // kDisconnectScripts.
        if (actions.octetString(table, tableLength) && tableLength == 6) std::memcpy(scripts[k].data(), table, 6);
        selectors[k] = static_cast<uint16_t>(actions.integerValue());
      }
      auto run = [&](int k) {
        if (actions.ok() && scripts[k] == kDisconnectScripts) runDisconnectScript(selectors[k], t, true);
        // A trip or a release counts as an action even when no script runs, and that forces
        // another round.
        acted = true;
      };
      // The comparison is strict: a value equal to the threshold counts as under and restarts the
      // under timer.
      if (value > threshold) {
        l.underSince = -1;
        if (l.overSince < 0) l.overSince = t;
        // A duration of UINT32_MAX disables that direction. For example, with minOver 60 and
        // overSince 1000, the deadline is 1060 until t reaches 1060, when the limiter trips and
        // runs the over action.
        if (!l.tripped && minOver != UINT32_MAX) {
          if (t - l.overSince >= minOver) {
            l.tripped = true;
            run(0);
          } else {
            deadline = std::min(deadline, l.overSince + minOver);
          }
        }
      } else {
        l.overSince = -1;
        if (l.underSince < 0) l.underSince = t;
        // A release is possible only after a trip. Its timer runs from the first under observation
        // since the value last went over.
        if (l.tripped && minUnder != UINT32_MAX) {
          if (t - l.underSince >= minUnder) {
            l.tripped = false;
            run(1);
          } else {
            deadline = std::min(deadline, l.underSince + minUnder);
          }
        }
      }
    }
    // Stops as soon as a round makes no trip or release.
    if (!acted) break;
  }
  return deadline;
}

// ---------------------------------------------------------------------------------------------

void SpodesBuilder::control() {
  SpodesMeter* meter = m;
  // Tamper and unbalance inputs watched by limiters.
  CosemObject* magnet = data(obis(0, 0, 96, 5, 128, 255), Value::unsigned8(0));
  // Reports the meter's current magnetic-field level rather than the stored initial value.
  magnet->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    out.unsigned8(meter->magneticField());
    return uint8_t{kSuccess};
  };
  CosemObject* unbalance = data(obis(0, 0, 96, 5, 129, 255), Value::longUnsigned(0));
  unbalance->attribute(2).get = [meter](Context& ctx, const Selection*, Writer& out) {
    const SpodesMeter::Instant v = meter->instant(meter->localSeconds(ctx.nowMs));
    // Unbalance is (high - low) * 100 / high over the three phase currents. For example, currents
    // 10, 8 and 5 give 50. A single-phase meter, or all-zero currents, gives 0.
    const uint32_t high = std::max({v.i[0], v.i[1], v.i[2]}), low = std::min({v.i[0], v.i[1], v.i[2]});
    out.longUnsigned(meter->options().threePhase && high > 0 ? static_cast<uint16_t>((high - low) * 100 / high) : 0);
    return uint8_t{kSuccess};
  };
  CosemObject* cover = data(obis(0, 0, 96, 5, 130, 255), Value::unsigned8(0));
  cover->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    // Reports 1 while the cover is open and 0 otherwise.
    out.unsigned8(meter->coverOpen() ? 1 : 0);
    return uint8_t{kSuccess};
  };

  // Disconnect control.
  auto disconnect = std::make_unique<CosemObject>(70, 0, kDisconnectControl, 4, 2);
  // output_state is true exactly when the meter reports the output connected.
  disconnect->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    out.boolean(meter->outputConnected());
    return uint8_t{kSuccess};
  };
  disconnect->attribute(3).get = [meter](Context&, const Selection*, Writer& out) {
    out.enumerated(meter->controlState());
    return uint8_t{kSuccess};
  };
  disconnect->attribute(4).access = kReadWrite;
  disconnect->attribute(4).get = [meter](Context&, const Selection*, Writer& out) {
    out.enumerated(meter->controlMode());
    return uint8_t{kSuccess};
  };
  // Only an enum is accepted. Values above 6 give other-reason, since relay() knows no such mode.
  disconnect->attribute(4).set = [meter](Context&, Reader& in) {
    if (in.peek() != kEnum) return uint8_t{kTypeUnmatched};
    const int64_t mode = in.integerValue();
    if (!in.ok() || !in.atEnd()) return uint8_t{kTypeUnmatched};
    if (mode > 6) return uint8_t{kOtherReason};
    meter->setControlMode(static_cast<uint8_t>(mode));
    return uint8_t{kSuccess};
  };
  for (uint8_t method : {1, 2}) {
    disconnect->method(method).call = [meter, method](Context& ctx, Reader* params, Writer&) {
      // Method 1 is remote_disconnect and method 2 remote_reconnect. Any parameter is skipped
      // unchecked, and refusal in the current mode gives other-reason.
      if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
      const auto action = method == 1 ? SpodesMeter::Relay::kRemoteDisconnect : SpodesMeter::Relay::kRemoteReconnect;
      return meter->relay(action, meter->localSeconds(ctx.nowMs)) ? uint8_t{kSuccess} : uint8_t{kOtherReason};
    };
  }
  add(std::move(disconnect));

  // Disconnect script table: 1 remote_disconnect, 2 remote_reconnect of the disconnect control.
  auto scripts = std::make_unique<CosemObject>(9, 0, kDisconnectScripts, 2, 1);
  std::vector<Value> list;
  for (uint8_t id = 1; id <= 2; ++id) {
    // Script id's action is service 2 on class 70 at the disconnect control, with method id and
    // parameter integer 0.
    list.push_back(Value::structure(
        {Value::longUnsigned(id),
         Value::array({Value::structure({Value::enumerated(2), Value::longUnsigned(70),
                                         Value::octetString(std::vector<uint8_t>(kDisconnectControl.begin(),
                                                                                 kDisconnectControl.end())),
                                         Value::integer(static_cast<int8_t>(id)), Value::integer(0)})})}));
  }
  scripts->setValue(2, Value::array(std::move(list)));
  scripts->method(1).call = [meter](Context& ctx, Reader* params, Writer&) {
    if (params == nullptr || params->peek() != kLongUnsigned) return uint8_t{kTypeUnmatched};
    const int64_t id = params->integerValue();
    // Runs the remote transitions (localAction false). An unknown id, or a mode that refuses the
    // action, gives other-reason.
    return meter->runDisconnectScript(static_cast<uint16_t>(id), meter->localSeconds(ctx.nowMs), false)
               ? uint8_t{kSuccess}
               : uint8_t{kOtherReason};
  };
  add(std::move(scripts));

  // Limiters.
  struct Definition {
    // One limiter: the class and logical name of the monitored object, the normal and emergency
    // thresholds, and the over and under durations in seconds.
    uint16_t classId;
    Obis monitored;
    Value normal, emergency;
    uint32_t over, under;
  };
  const bool three = o.threePhase;
  // Eleven limiters, numbered e = 0..10 at 0.0.17.0.e.255. A duration of 0 trips or releases at
  // the first reading past the threshold.
  const Definition limiters[] = {
      {3, obis(1, 0, 1, 7, 0, 255), Value::float32(150000.f), Value::float32(200000.f), 60, 60},
      {3, three ? obis(1, 0, 31, 7, 0, 255) : obis(1, 0, 11, 7, 0, 255), Value::float32(63000.f), Value::float32(80000.f), 30, 30},
      {3, three ? obis(1, 0, 32, 7, 0, 255) : obis(1, 0, 12, 7, 0, 255), Value::float32(26500.f), Value::float32(27500.f), 10, 10},
      {1, obis(0, 0, 96, 5, 128, 255), Value::unsigned8(0), Value::unsigned8(0), 5, 5},
      {1, obis(0, 0, 96, 5, 129, 255), Value::longUnsigned(50), Value::longUnsigned(70), 60, 60},
      {3, obis(0, 0, 96, 9, 0, 255), Value::integer(70), Value::integer(85), 120, 120},
      {1, obis(0, 0, 96, 5, 130, 255), Value::unsigned8(0), Value::unsigned8(0), 0, 0},
      {3, obis(1, 0, 1, 8, 1, 255), Value::long64Unsigned(UINT32_MAX), Value::long64Unsigned(UINT32_MAX), 0, 0},
      {3, obis(1, 0, 1, 8, 2, 255), Value::long64Unsigned(UINT32_MAX), Value::long64Unsigned(UINT32_MAX), 0, 0},
      {3, obis(1, 0, 1, 8, 3, 255), Value::long64Unsigned(UINT32_MAX), Value::long64Unsigned(UINT32_MAX), 0, 0},
      {3, obis(1, 0, 1, 8, 4, 255), Value::long64Unsigned(UINT32_MAX), Value::long64Unsigned(UINT32_MAX), 0, 0},
  };
  const Value scriptTable = Value::octetString(std::vector<uint8_t>(kDisconnectScripts.begin(), kDisconnectScripts.end()));
  for (int e = 0; e < 11; ++e) {
    const Definition& d = limiters[e];
    auto limiter = std::make_unique<CosemObject>(71, 0, obis(0, 0, 17, 0, static_cast<uint8_t>(e), 255), 11, 0);
    CosemObject* raw = limiter.get();
    // The monitored value always starts at attribute 2 of its object.
    raw->setValue(2, Value::structure({Value::longUnsigned(d.classId),
                                       Value::octetString(std::vector<uint8_t>(d.monitored.begin(), d.monitored.end())),
                                       Value::integer(2)}),
                  16);
    raw->setValue(4, d.normal, 16);
    raw->setValue(5, d.emergency, 16);
    raw->setValue(6, Value::doubleLongUnsigned(d.over), 8);
    raw->setValue(7, Value::doubleLongUnsigned(d.under), 8);
    // The default date-time fields become the activation time of the profile. With duration 0,
    // emergencyActive stays false until both are written.
    DateTimeFields none;
    uint8_t noTime[12];
    putDateTime(noTime, none);
    raw->setValue(8, Value::structure({Value::longUnsigned(1), Value::octetString(std::vector<uint8_t>(noTime, noTime + 12)),
                                       Value::doubleLongUnsigned(0)}),
                  32);
    // The default group list {1} matches the default profile id 1.
    raw->setValue(9, Value::array({Value::longUnsigned(1)}), 64);
    // The over action runs disconnect script 1 and the under action reconnect script 2.
    raw->setValue(11, Value::structure({Value::structure({scriptTable, Value::longUnsigned(1)}),
                                        Value::structure({scriptTable, Value::longUnsigned(2)})}),
                  32);
    // The active threshold is the normal one, or the emergency one while its profile is active.
    raw->attribute(3).get = [meter, raw](Context& ctx, const Selection*, Writer& out) {
      // Returns the stored encoding of whichever threshold currently applies, as evaluateLimiters
      // chooses it.
      const auto& v = raw->attribute(emergencyActive(*raw, meter->localSeconds(ctx.nowMs)) ? 5 : 4).value;
      out.bytes(v.data(), v.size());
      return uint8_t{kSuccess};
    };
    raw->attribute(10).get = [meter, raw](Context& ctx, const Selection*, Writer& out) {
      out.boolean(emergencyActive(*raw, meter->localSeconds(ctx.nowMs)));
      return uint8_t{kSuccess};
    };
    // Writable attributes keep their shape; thresholds take any numeric type.
    auto store = [meter, raw, e](uint8_t index, bool (*shape)(Reader&)) {
      raw->attribute(index).access = kReadWrite;
      raw->attribute(index).set = [meter, raw, e, index, shape](Context& ctx, Reader& in) {
        const uint8_t* start = in.current();
        if (!shape(in) || !in.ok() || !in.atEnd()) return uint8_t{kTypeUnmatched};
        auto& value = raw->attribute(index).value;
        const size_t length = static_cast<size_t>(in.current() - start);
        // An encoding longer than the stored vector's current capacity is refused with
        // other-reason.
        if (length > value.capacity()) return uint8_t{kOtherReason};
        value.assign(start, in.current());
        meter->attachLimiter(e, raw);  // a changed limiter starts watching afresh
        meter->addEvent(4, meter->localSeconds(ctx.nowMs), spodes_event::kLimiterChanged);
        return uint8_t{kSuccess};
      };
    };
    store(2, [](Reader& in) {
      // Monitored value: class as long-unsigned, a 6-byte logical name and the attribute as
      // integer. Whether the object exists is checked only when limiters are evaluated.
      if (!in.expect(kStructure) || in.length() != 3 || in.peek() != kLongUnsigned) return false;
      in.integerValue();
      const uint8_t* ln = nullptr;
      size_t n = 0;
      if (!in.octetString(ln, n) || n != 6 || in.peek() != kInteger) return false;
      in.integerValue();
      return true;
    });
    for (uint8_t threshold : {4, 5}) {
      // Thresholds accept every numeric tag except boolean and enum.
      store(threshold, [](Reader& in) { return isNumeric(in.peek()) && in.skipValue(); });
    }
    for (uint8_t duration : {6, 7}) {
      store(duration, [](Reader& in) { return in.peek() == kDoubleLongUnsigned && in.skipValue(); });
    }
    // The activation time must be a plain 12-byte octet-string, and the duration must be
    // double-long-unsigned.
    store(8, [](Reader& in) {
      if (!in.expect(kStructure) || in.length() != 3 || in.peek() != kLongUnsigned) return false;
      in.integerValue();
      const uint8_t* time = nullptr;
      size_t n = 0;
      return in.octetString(time, n) && n == 12 && in.peek() == kDoubleLongUnsigned && in.skipValue();
    });
    store(9, [](Reader& in) {
      if (!in.expect(kArray)) return false;
      const size_t count = in.length();
      // At most 16 group ids, each long-unsigned.
      if (count > 16) return false;
      for (size_t i = 0; i < count; ++i) {
        if (in.peek() != kLongUnsigned || !in.skipValue()) return false;
      }
      return true;
    });
    store(11, [](Reader& in) {
      if (!in.expect(kStructure) || in.length() != 2) return false;
      for (int k = 0; k < 2; ++k) {
        const uint8_t* ln = nullptr;
        size_t n = 0;
        // Each action is a 6-byte table name plus a long-unsigned selector. Any name is accepted,
        // but only kDisconnectScripts ever runs.
        if (!in.expect(kStructure) || in.length() != 2 || !in.octetString(ln, n) || n != 6 ||
            in.peek() != kLongUnsigned || !in.skipValue()) {
          return false;
        }
      }
      return true;
    });
    // Registers the limiter with the meter so evaluateLimiters watches it from the start.
    m->attachLimiter(e, raw);
    add(std::move(limiter));
  }
}

}  // namespace kel::sim::dlms
