// Interface classes of the simulated server: the generic attribute/method tables and the classes
// with behaviour of their own (clock, profile generic, association LN).
#include "dlms/objects.h"

#include <algorithm>
#include <cstring>

#include "dlms/server_sim.h"

namespace kel::sim::dlms {

// Both tables are sized once from the counts given here and are addressed 1-based through
// attribute() and method(). Class id, version and logical name stay fixed for the object's life.
CosemObject::CosemObject(uint16_t classId, uint8_t version, const Obis& logicalName, uint8_t attributeCount,
                         uint8_t methodCount)
    : attributes_(attributeCount), methods_(methodCount), classId_(classId), version_(version),
      logicalName_(logicalName) {
  // Attribute 1 is always the logical name, read only.
  uint8_t ln[8] = {kOctetString, 6};
  // The encoded logical name is the octet-string tag, the length 6, then the six name bytes, eight
  // bytes in all.
  std::memcpy(ln + 2, logicalName.data(), 6);
  // Attribute 1 is stored like any other value, but set() refuses index 1, so a client can never
  // change the name.
  setEncoded(1, ln, 8);
  // Methods start as allowed. Access is narrowed later per object or per client through
  // setMethodAccess.
  for (auto& m : methods_) m.access = kMethodAllowed;
}

CosemObject::~CosemObject() = default;

// Every stored attribute goes through here. The capacity reserved now is the most that set() will
// accept in a later write.
void CosemObject::setEncoded(uint8_t index, const uint8_t* data, size_t length, size_t capacity) {
  Attribute& a = attribute(index);
  // The reservation never shrinks and is at least 32 bytes. For example, a value of 5 bytes with
  // capacity 64 reserves 64, and a later write of up to 64 bytes fits without reallocation.
  a.value.reserve(std::max({capacity, length, a.value.capacity(), size_t{32}}));
  // The bytes are kept already encoded, tag first. get() copies them out unchanged and set()
  // compares the first byte as the type.
  a.value.assign(data, data + length);
  a.stored = true;
}

// The value is encoded once here, so later reads need no encoding work.
void CosemObject::setValue(uint8_t index, const Value& value, size_t capacity) {
  std::vector<uint8_t> bytes = encode(value);
  setEncoded(index, bytes.data(), bytes.size(), capacity);
}

// Decodes the stored bytes on each call. An attribute served only by a custom getter has no stored
// bytes to decode.
Value CosemObject::value(uint8_t index) const {
  Value v;
  const Attribute& a = attribute(index);
  decode(a.value, v);
  return v;
}

// Client 0 edits the default table that every client sees. Any other client gets an override that
// is checked before the default.
void CosemObject::setAccess(uint8_t index, uint8_t access, uint16_t client) {
  if (client == 0) {
    attribute(index).access = access;
    return;
  }
  // An override is keyed by client, index and kind. Setting the same attribute twice for one
  // client replaces the earlier access instead of adding a second entry.
  for (auto& o : overrides_) {
    if (o.client == client && o.index == index && !o.method) {
      o.access = access;
      return;
    }
  }
  // Attribute and method overrides share one list. The method flag keeps an attribute index from
  // matching a method index of the same number.
  overrides_.push_back({client, index, false, access});
}

// Same scheme as setAccess, but the default entry lives in the method table.
void CosemObject::setMethodAccess(uint8_t index, uint8_t access, uint16_t client) {
  if (client == 0) {
    method(index).access = access;
    return;
  }
  for (auto& o : overrides_) {
    if (o.client == client && o.index == index && o.method) {
      o.access = access;
      return;
    }
  }
  overrides_.push_back({client, index, true, access});
}

// The first override matching this client and attribute wins. Because setAccess never adds
// duplicates, at most one entry can match.
uint8_t CosemObject::access(uint8_t index, uint16_t client) const {
  for (const auto& o : overrides_) {
    if (o.client == client && o.index == index && !o.method) return o.access;
  }
  // Without an override, the default access of the attribute applies to the client.
  return attribute(index).access;
}

uint8_t CosemObject::methodAccess(uint8_t index, uint16_t client) const {
  for (const auto& o : overrides_) {
    if (o.client == client && o.index == index && o.method) return o.access;
  }
  // Index 0 or an index past the method count makes std::vector::at throw std::out_of_range.
  return methods_.at(index - 1u).access;
}

// The checks run in order. An explicit refusal code comes first, then a custom getter, then the
// stored bytes. An attribute with none of these reports the object as unavailable.
uint8_t CosemObject::get(uint8_t index, Context& ctx, const Selection* selection, Writer& out) {
  Attribute& a = attribute(index);
  // A nonzero refuseGet is returned as the result, even when a getter or a stored value exists.
  if (a.refuseGet != 0) return a.refuseGet;
  if (a.get) return a.get(ctx, selection, out);
  if (!a.stored) return kObjectUnavailable;
  out.bytes(a.value.data(), a.value.size());
  // If the writer ran out of room, the read fails with kOtherReason instead of returning a cut-off
  // value.
  return out.ok() ? kSuccess : kOtherReason;
}

// Writes follow the same order as reads. A plain stored attribute may only be rewritten with one
// complete value of the same type that fits its reserved capacity.
uint8_t CosemObject::set(uint8_t index, Context& ctx, Reader& value) {
  Attribute& a = attribute(index);
  if (a.refuseSet != 0) return a.refuseSet;
  if (a.set) return a.set(ctx, value);
  // Attributes with no stored value and no setter, and the logical name, cannot be written.
  if (!a.stored || index == 1) return kReadWriteDenied;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The input must hold exactly one encoded value. Trailing bytes after it count as a type
  // mismatch.
  if (!value.value(data, size) || !value.atEnd()) return kTypeUnmatched;
  // The first byte is the type tag. For example, writing a long-unsigned over a stored
  // double-long-unsigned is refused unless anyType is set.
  if (!a.anyType && !a.value.empty() && data[0] != a.value[0]) return kTypeUnmatched;
  if (size > a.value.capacity()) return kOtherReason;  // no room reserved: refused, never reallocated
  a.value.assign(data, data + size);
  return kSuccess;
}

// A nonzero refuse code overrides the handler. A slot with no handler reports the object as
// unavailable.
uint8_t CosemObject::invoke(uint8_t index, Context& ctx, Reader* params, Writer& ret) {
  MethodSlot& m = method(index);
  if (m.refuse != 0) return m.refuse;
  if (!m.call) return kObjectUnavailable;
  return m.call(ctx, params, ret);
}

// ---------------------------------------------------------------------------------------------
// Simple classes

namespace {

// Builds the scaler_unit structure: a signed scaler and the unit as an enum.
Value scalerUnit(int8_t scaler, uint8_t unit) {
  return Value::structure({Value::integer(scaler), Value::enumerated(unit)});
}

// Writes zero of the same integer type as the stored value (reset methods).
void resetValue(CosemObject::Attribute& a) {
  // Nothing to reset when no value is stored.
  if (a.value.empty()) return;
  int size = fixedSize(a.value[0]);
  // Only fixed-size types qualify, and the stored value must be exactly the tag plus fixedSize
  // bytes. Octet strings and other variable-length values are left unchanged.
  if (size <= 0 || a.value.size() != static_cast<size_t>(size) + 1) return;
  // Zeros the payload while keeping the tag byte, so the type is unchanged. A double-long-unsigned
  // of 1820 becomes 0.
  std::fill(a.value.begin() + 1, a.value.end(), 0);
}

}  // namespace

// A Data object (class 1) with a single value attribute. The 256 bytes reserved here bound later
// client writes.
std::unique_ptr<CosemObject> makeData(const Obis& ln, const Value& value, uint8_t access) {
  auto object = std::make_unique<CosemObject>(1, 0, ln, 2);
  object->setValue(2, value, 256);
  object->setAccess(2, access);
  return object;
}

// A Register (class 3). Value and scaler_unit go in attributes 2 and 3, and method 1 resets the
// value. 64 bytes are reserved for the value.
std::unique_ptr<CosemObject> makeRegister(const Obis& ln, const Value& value, int8_t scaler, uint8_t unit) {
  auto object = std::make_unique<CosemObject>(3, 0, ln, 3, 1);
  object->setValue(2, value, 64);
  object->setValue(3, scalerUnit(scaler, unit));
  // The handler keeps a raw pointer to the object. Moving the unique_ptr does not move the object,
  // so the pointer stays valid while the object lives.
  CosemObject* self = object.get();
  // The reset keeps the value's type and zeros it through resetValue. Its parameters are ignored.
  object->method(1).call = [self](Context&, Reader*, Writer&) {
    resetValue(self->attribute(2));
    return uint8_t{kSuccess};
  };
  return object;
}

std::unique_ptr<CosemObject> makeExtendedRegister(const Obis& ln, const Value& value, int8_t scaler, uint8_t unit,
                                                  const Value& status, const uint8_t captureTime[12]) {
  // An Extended register (class 4). It adds a status in attribute 4 and a 12-byte capture time in
  // attribute 5 to the register layout.
  auto object = std::make_unique<CosemObject>(4, 0, ln, 5, 1);
  object->setValue(2, value, 64);
  object->setValue(3, scalerUnit(scaler, unit));
  object->setValue(4, status, 64);
  // The capture time is stored exactly as the caller passes it. No field is checked.
  object->setValue(5, Value::octetString(std::vector<uint8_t>(captureTime, captureTime + 12)));
  CosemObject* self = object.get();
  object->method(1).call = [self](Context&, Reader*, Writer&) {
    resetValue(self->attribute(2));
    return uint8_t{kSuccess};
  };
  return object;
}

std::unique_ptr<CosemObject> makeDemandRegister(const Obis& ln, const Value& current, const Value& last, int8_t scaler,
                                                uint8_t unit, uint32_t periodSeconds) {
  // A Demand register (class 5) with nine attributes and two methods, reset and next_period.
  auto object = std::make_unique<CosemObject>(5, 0, ln, 9, 2);
  // Both the capture time and the start time of the current period (attributes 6 and 7) begin as
  // this fixed 12-byte pattern.
  const uint8_t noTime[12] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0xFF};
  object->setValue(2, current, 64);
  object->setValue(3, last, 64);
  object->setValue(4, scalerUnit(scaler, unit));
  object->setValue(5, Value::unsigned8(0), 64);
  object->setValue(6, Value::octetString(std::vector<uint8_t>(noTime, noTime + 12)));
  object->setValue(7, Value::octetString(std::vector<uint8_t>(noTime, noTime + 12)));
  object->setValue(8, Value::doubleLongUnsigned(periodSeconds));
  object->setValue(9, Value::longUnsigned(1));
  // The period (attribute 8) and the number of periods (attribute 9) are the only attributes made
  // client-writable.
  object->setAccess(8, kReadWrite);
  object->setAccess(9, kReadWrite);
  CosemObject* self = object.get();
  // Reset zeros both the current and the last average.
  object->method(1).call = [self](Context&, Reader*, Writer&) {
    resetValue(self->attribute(2));
    resetValue(self->attribute(3));
    return uint8_t{kSuccess};
  };
  // next_period moves the current average into the last average, then zeros the current one.
  object->method(2).call = [self](Context&, Reader*, Writer&) {
    auto& current = self->attribute(2).value;
    auto& last = self->attribute(3).value;
    // The copy must fit the space already reserved for the last average. If it does not, the
    // method fails and both values stay as they were.
    if (current.size() > last.capacity()) return uint8_t{kOtherReason};
    last.assign(current.begin(), current.end());
    resetValue(self->attribute(2));
    return uint8_t{kSuccess};
  };
  return object;
}

std::unique_ptr<CosemObject> makeSapAssignment(const Obis& ln,
                                               const std::vector<std::pair<uint16_t, std::string>>& entries) {
  // An SAP assignment (class 17). Attribute 2 holds the list of structures {SAP as long-unsigned,
  // logical device name as octet-string}.
  auto object = std::make_unique<CosemObject>(17, 0, ln, 2, 1);
  std::vector<Value> list;
  for (const auto& [sap, name] : entries) {
    list.push_back(Value::structure(
        {Value::longUnsigned(sap), Value::octetString(std::vector<uint8_t>(name.begin(), name.end()))}));
  }
  // Encoded with the default capacity. An empty entry list gives an empty array.
  object->setValue(2, Value::array(std::move(list)));
  // connect_logical_device: accepted, nothing to connect in a single logical device.
  object->method(1).call = [](Context&, Reader* params, Writer&) {
    // Exactly one parameter value is required. Its content is read past but not used.
    if (params == nullptr || !params->skipValue()) return uint8_t{kTypeUnmatched};
    return uint8_t{kSuccess};
  };
  return object;
}

// ---------------------------------------------------------------------------------------------
// Clock

Clock::Clock(const Obis& ln) : CosemObject(8, 0, ln, 9, 6) {
  // Attributes 2 to 9 become read-write, except status (4) and clock_base (9), which stay
  // read-only.
  for (uint8_t i = 2; i <= 9; ++i) setAccess(i, i == 4 || i == 9 ? kReadOnly : kReadWrite);
  auto& a = attributes_;
  // attributes_ is 0-based, so a[1] serves attribute 2 (time), and so on up to a[8] for attribute
  // 9.
  a[1].get = [this](Context& ctx, const Selection*, Writer& out) {
    uint8_t bytes[12];
    // When the deviation is not reported, the 0x8000 value is written in place of the time zone.
    // The time setter treats the same value as "no deviation given".
    int16_t deviation = reportDeviation ? timeZone : static_cast<int16_t>(0x8000);
    uint8_t st = status;
    // The time is computed from the caller's nowMs each time it is read, so it keeps running
    // between reads.
    dateTimeFromSeconds(bytes, localSeconds(ctx.nowMs), deviation, st);
    out.octetString(bytes, 12);
    return uint8_t{kSuccess};
  };
  // Writing the time anchors the clock at ctx.nowMs. The clock then counts on from the written
  // value.
  a[1].set = [this](Context& ctx, Reader& in) {
    const uint8_t* v = nullptr;
    size_t n = 0;
    // Only a 12-byte octet string is accepted. A value with the date-time tag is refused.
    if (!in.octetString(v, n) || n != 12) return uint8_t{kTypeUnmatched};
    DateTimeFields f = getDateTime(v);
    if (f.year == 0xFFFF || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 ||
        f.second > 59) {
      return uint8_t{kOtherReason};
    }
    setLocalTime(civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second), ctx.nowMs);
    // A deviation in the written value replaces timeZone. When it is absent, the current time zone
    // is kept.
    if (f.deviation != static_cast<int16_t>(0x8000)) timeZone = f.deviation;
    if (f.status != 0xFF) status = f.status;  // a written clock status is kept (0xFF: not specified)
    return uint8_t{kSuccess};
  };
  a[2].get = [this](Context&, const Selection*, Writer& out) {
    out.long16(timeZone);
    return uint8_t{kSuccess};
  };
  a[2].set = [this](Context&, Reader& in) {
    if (in.peek() != kLong) return uint8_t{kTypeUnmatched};
    int64_t v = in.integerValue();
    // The offset is in minutes. For example, 840 is accepted and 900 is refused with kOtherReason.
    if (v < -720 || v > 840) return uint8_t{kOtherReason};
    timeZone = static_cast<int16_t>(v);
    return uint8_t{kSuccess};
  };
  a[3].get = [this](Context&, const Selection*, Writer& out) {
    out.unsigned8(status);
    return uint8_t{kSuccess};
  };
  // Builds a getter and setter pair over one 12-byte member array. The setter copies the bytes
  // verbatim without checking any field.
  auto dst = [this](uint8_t* field) {
    return std::pair<Getter, Setter>(
        [field](Context&, const Selection*, Writer& out) {
          out.octetString(field, 12);
          return uint8_t{kSuccess};
        },
        [field](Context&, Reader& in) {
          const uint8_t* v = nullptr;
          size_t n = 0;
          if (!in.octetString(v, n) || n != 12) return uint8_t{kTypeUnmatched};
          std::memcpy(field, v, 12);
          return uint8_t{kSuccess};
        });
  };
  // dstBegin and dstEnd are members, so the captured pointers stay valid as long as the clock
  // exists.
  std::tie(a[4].get, a[4].set) = dst(dstBegin);
  std::tie(a[5].get, a[5].set) = dst(dstEnd);
  a[6].get = [this](Context&, const Selection*, Writer& out) {
    out.integer(dstDeviation);
    return uint8_t{kSuccess};
  };
  a[6].set = [this](Context&, Reader& in) {
    if (in.peek() != kInteger) return uint8_t{kTypeUnmatched};
    // Only the integer tag is accepted, and the value is cut to int8.
    dstDeviation = static_cast<int8_t>(in.integerValue());
    return uint8_t{kSuccess};
  };
  a[7].get = [this](Context&, const Selection*, Writer& out) {
    out.boolean(dstEnabled);
    return uint8_t{kSuccess};
  };
  a[7].set = [this](Context&, Reader& in) {
    if (in.peek() != kBoolean) return uint8_t{kTypeUnmatched};
    // Any nonzero boolean byte counts as true.
    dstEnabled = in.integerValue() != 0;
    return uint8_t{kSuccess};
  };
  a[8].get = [this](Context&, const Selection*, Writer& out) {
    out.enumerated(clockBase);
    return uint8_t{kSuccess};
  };
  // Methods: adjustments round the time to the nearest quarter / measuring period / minute.
  auto adjust = [this](uint32_t step) {
    // Each method accepts no parameter or one parameter value, which is skipped.
    return [this, step](Context& ctx, Reader* params, Writer&) {
      if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
      int64_t now = localSeconds(ctx.nowMs);
      // Rounds to the nearest multiple of step. With step 900, a time of 1400 gives
      // (1400+450)/900*900 = 1800, and a time of 1300 gives 900.
      int64_t rounded = (now + step / 2) / step * step;
      setLocalTime(rounded, ctx.nowMs);
      return uint8_t{kSuccess};
    };
  };
  // methods_[0] is method 1 and rounds to 900 seconds. methods_[2] is method 3 and rounds to 60
  // seconds.
  methods_[0].call = adjust(900);
  methods_[1].call = [this](Context& ctx, Reader* params, Writer&) {
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    // A measuring period of 0 becomes a step of 1, which leaves the time unchanged and avoids
    // dividing by zero.
    const int64_t step = measuringPeriod == 0 ? 1 : measuringPeriod;
    setLocalTime((localSeconds(ctx.nowMs) + step / 2) / step * step, ctx.nowMs);
    return uint8_t{kSuccess};
  };
  methods_[2].call = adjust(60);
  methods_[3].call = [this](Context& ctx, Reader* params, Writer&) {
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    // presetTime below 0 means no preset is pending. The preset is used once and then cleared.
    if (presetTime < 0) return uint8_t{kOtherReason};
    setLocalTime(presetTime, ctx.nowMs);
    presetTime = -1;
    return uint8_t{kSuccess};
  };
  // Only the preset time is checked and stored. The two validity-interval values are only read
  // past.
  methods_[4].call = [this](Context&, Reader* params, Writer&) {
    // structure { preset_time, validity_interval_start, validity_interval_end } of octet-strings.
    if (params == nullptr || !params->expect(kStructure) || params->length() != 3) return uint8_t{kTypeUnmatched};
    const uint8_t* v = nullptr;
    size_t n = 0;
    if (!params->octetString(v, n) || n != 12) return uint8_t{kTypeUnmatched};
    DateTimeFields f = getDateTime(v);
    if (f.year == 0xFFFF || f.month > 12 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 59) {
      return uint8_t{kOtherReason};
    }
    presetTime = civilToSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
    if (!params->skipValue() || !params->skipValue()) return uint8_t{kTypeUnmatched};
    return uint8_t{kSuccess};
  };
  methods_[5].call = [this](Context& ctx, Reader* params, Writer&) {
    if (params == nullptr || params->peek() != kLong) return uint8_t{kTypeUnmatched};
    int64_t shift = params->integerValue();
    if (!params->ok()) return uint8_t{kTypeUnmatched};
    // The shift is in seconds and is limited to ±shiftLimit, both ends included.
    if (shift < -shiftLimit || shift > shiftLimit) return uint8_t{kOtherReason};
    setLocalTime(localSeconds(ctx.nowMs) + shift, ctx.nowMs);
    return uint8_t{kSuccess};
  };
}

// A negative nowMs anchors nothing yet: the next localSeconds call takes its nowMs as the anchor.
void Clock::setLocalTime(int64_t localSecondsValue, int64_t nowMs) {
  baseLocal_ = localSecondsValue;
  baseMs_ = nowMs;
}

int64_t Clock::localSeconds(int64_t nowMs) const {
  // This writes a member from a const method, so baseMs_ must be declared mutable.
  if (baseMs_ < 0) baseMs_ = nowMs;
  if (!running_) return baseLocal_;
  int64_t elapsed = nowMs - baseMs_;
  // Elapsed milliseconds are rounded down to whole seconds: 1500 ms adds 1 and -1500 ms adds -2.
  return baseLocal_ + (elapsed >= 0 ? elapsed / 1000 : -((-elapsed + 999) / 1000));
}

// Freezes the reading at nowMs. While stopped, localSeconds returns that value.
void Clock::stop(int64_t nowMs) {
  baseLocal_ = localSeconds(nowMs);
  baseMs_ = nowMs;
  running_ = false;
}

// Restarts from the frozen value. The time spent stopped is not counted.
void Clock::run(int64_t nowMs) {
  baseMs_ = nowMs;
  running_ = true;
}

// ---------------------------------------------------------------------------------------------
// Profile generic

ProfileGeneric::ProfileGeneric(const Obis& ln, std::vector<CaptureObject> captureObjects, uint32_t period,
                               size_t capacity, size_t rowBytes)
    : CosemObject(7, 1, ln, 8, 2), capturePeriod(period), capture_(std::move(captureObjects)),
      capacity_(capacity), rowBytes_(rowBytes), entries_(capacity), rows_(capacity * rowBytes), lengths_(capacity) {
  // Rows are held in capacity fixed slots of rowBytes bytes each, with one length per slot.
  // entries_ starts at capacity.
  auto& a = attributes_;
  // The buffer is attribute 2 and supports selective access by range (1) and by entry (2).
  a[1].get = [this](Context& ctx, const Selection* selection, Writer& out) { return getBuffer(ctx, selection, out); };
  a[1].selectors = {1, 2};
  a[2].get = [this](Context&, const Selection*, Writer& out) { return writeCaptureObjects(out); };
  a[3].get = [this](Context&, const Selection*, Writer& out) {
    out.doubleLongUnsigned(capturePeriod);
    return uint8_t{kSuccess};
  };
  // Any double-long-unsigned is accepted as the capture period. Nothing here schedules captures
  // from it.
  a[3].set = [this](Context&, Reader& in) {
    if (in.peek() != kDoubleLongUnsigned) return uint8_t{kTypeUnmatched};
    capturePeriod = static_cast<uint32_t>(in.integerValue());
    return uint8_t{kSuccess};
  };
  a[3].access = kReadWrite;
  a[4].get = [this](Context&, const Selection*, Writer& out) {
    out.enumerated(sortMethod);
    return uint8_t{kSuccess};
  };
  a[5].get = [this](Context&, const Selection*, Writer& out) {
    out.structure(4);
    out.longUnsigned(sortObject.classId);
    out.octetString(sortObject.logicalName.data(), 6);
    out.integer(sortObject.attribute);
    out.longUnsigned(sortObject.dataIndex);
    return uint8_t{kSuccess};
  };
  a[6].get = [this](Context&, const Selection*, Writer& out) {
    out.doubleLongUnsigned(static_cast<uint32_t>(count_));
    return uint8_t{kSuccess};
  };
  a[7].get = [this](Context&, const Selection*, Writer& out) {
    out.doubleLongUnsigned(static_cast<uint32_t>(entries_));
    return uint8_t{kSuccess};
  };
  // profile_entries (attribute 8) may be set from 1 to the storage capacity.
  a[7].set = [this](Context&, Reader& in) {
    if (in.peek() != kDoubleLongUnsigned) return uint8_t{kTypeUnmatched};
    int64_t v = in.integerValue();
    if (v < 1 || static_cast<size_t>(v) > capacity_) return uint8_t{kOtherReason};
    entries_ = static_cast<size_t>(v);
    // Changing the entry count drops all stored rows.
    clear();
    return uint8_t{kSuccess};
  };
  a[7].access = kReadWrite;
  // Method 1 (reset) empties the buffer. Method 2 (capture) appends one row.
  methods_[0].call = [this](Context&, Reader* params, Writer&) {
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    clear();
    return uint8_t{kSuccess};
  };
  methods_[1].call = [this](Context& ctx, Reader* params, Writer&) {
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    return capture(ctx);
  };
}

// Only the ring indices are reset. Old slot bytes stay but are unreachable, since row() checks
// count_.
void ProfileGeneric::clear() {
  head_ = 0;
  count_ = 0;
}

bool ProfileGeneric::appendRow(const uint8_t* row, size_t length) {
  // Rows longer than a slot are rejected, as is any append while entries_ is 0.
  if (length > rowBytes_ || entries_ == 0) return false;
  size_t slot;
  // While not full, the row goes after the newest one. Once count_ reaches entries_, the oldest
  // row is overwritten and head_ moves on.
  if (count_ < entries_) {
    slot = (head_ + count_) % capacity_;
    ++count_;
  } else {
    slot = head_;
    head_ = (head_ + 1) % capacity_;
  }
  // Rows live in the ring slots [0, capacity); with entries_ below capacity the ring still
  // wraps at capacity, which keeps oldest-first order by (head_ + i) % capacity_.
  std::memcpy(rows_.data() + slot * rowBytes_, row, length);
  // Lengths are stored as uint16, which is enough because no row is longer than rowBytes_.
  lengths_[slot] = static_cast<uint16_t>(length);
  return true;
}

bool ProfileGeneric::appendRow(const Value& row) {
  std::vector<uint8_t> bytes = encode(row);
  return appendRow(bytes.data(), bytes.size());
}

// Replaces an existing row in place. The index counts oldest-first from 0, and count_ and head_
// stay unchanged.
bool ProfileGeneric::setRow(size_t index, const uint8_t* row, size_t length) {
  if (index >= count_ || length > rowBytes_) return false;
  size_t slot = (head_ + index) % capacity_;
  std::memcpy(rows_.data() + slot * rowBytes_, row, length);
  lengths_[slot] = static_cast<uint16_t>(length);
  return true;
}

// Returns a pointer into the slot storage, with the oldest row at index 0. Out-of-range indexes
// give nullptr and length 0.
const uint8_t* ProfileGeneric::row(size_t index, size_t& length) const {
  if (index >= count_) {
    length = 0;
    return nullptr;
  }
  size_t slot = (head_ + index) % capacity_;
  length = lengths_[slot];
  return rows_.data() + slot * rowBytes_;
}

// An index out of range gives a default Value.
Value ProfileGeneric::rowValue(size_t index) const {
  size_t length = 0;
  const uint8_t* data = row(index, length);
  Value v;
  if (data != nullptr) decode(std::vector<uint8_t>(data, data + length), v);
  return v;
}

// Reads each capture column from the live objects and appends the result as one structure row.
uint8_t ProfileGeneric::capture(Context& ctx) {
  uint8_t buffer[1024];
  // The writer is limited to rowBytes_, so a row that encodes at all also passes the length check
  // in appendRow.
  Writer out(buffer, std::min(sizeof(buffer), rowBytes_));
  out.structure(capture_.size());
  for (const CaptureObject& c : capture_) {
    // The column's object is looked up by class and logical name.
    CosemObject* object = ctx.server->state().find(c.classId, c.logicalName);
    if (object == nullptr || c.attribute < 1 || static_cast<size_t>(c.attribute) > object->attributeCount()) {
      out.null();
      continue;
    }
    // A fresh Context keeps only the server and nowMs of the caller, so the column read does not
    // use the caller's selection or client.
    Context inner{ctx.server, nullptr, 0, ctx.nowMs};
    size_t start = out.size();
    if (ctx.server->readAttribute(*object, static_cast<uint8_t>(c.attribute), inner, out) != kSuccess) {
      // A failed read is rewound and replaced by null. Each row therefore keeps exactly one value
      // per capture column, which getBuffer relies on when skipping to a column.
      out.rewind(start);
      out.null();
    }
  }
  // An overflow or a rejected row fails the capture, and the buffer stays unchanged.
  if (!out.ok() || !appendRow(buffer, out.size())) return kOtherReason;
  return kSuccess;
}

// capture_objects is encoded as an array of {class_id, logical_name, attribute_index, data_index}
// structures.
uint8_t ProfileGeneric::writeCaptureObjects(Writer& out) const {
  out.array(capture_.size());
  for (const CaptureObject& c : capture_) {
    out.structure(4);
    out.longUnsigned(c.classId);
    out.octetString(c.logicalName.data(), 6);
    out.integer(c.attribute);
    out.longUnsigned(c.dataIndex);
  }
  return out.ok() ? kSuccess : kOtherReason;
}

namespace {

constexpr int64_t kMinKey = INT64_MIN;
constexpr int64_t kMaxKey = INT64_MAX;

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Applies the Gregorian leap rule: 2024 and 2000 give 29 for February, 1900 gives 28.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[(month - 1) % 12];
}

// Comparable key of a date-time bound or column value: local seconds; not-specified fields
// take their lowest value for a lower bound and their highest for an upper one, a not-specified
// year leaves the bound open.
bool timeKey(const uint8_t* dt, bool upper, int64_t& key) {
  // Always succeeds. For example, an upper bound of February 2024 with day and time not specified
  // becomes 2024-02-29 23:59:59.
  DateTimeFields f = getDateTime(dt);
  if (f.year == 0xFFFF) {
    key = upper ? kMaxKey : kMinKey;
    return true;
  }
  int month = f.month >= 1 && f.month <= 12 ? f.month : (upper ? 12 : 1);
  int day = f.day >= 1 && f.day <= 31 ? f.day : (upper ? daysInMonth(f.year, month) : 1);
  int hour = f.hour <= 23 ? f.hour : (upper ? 23 : 0);
  int minute = f.minute <= 59 ? f.minute : (upper ? 59 : 0);
  int second = f.second <= 59 ? f.second : (upper ? 59 : 0);
  key = civilToSeconds(f.year, month, day, hour, minute, second);
  return true;
}

// Key of one encoded value: a date-time (octet-string of 12 or tag 25) or an integer.
bool valueKey(Reader& in, bool upper, int64_t& key) {
  // Accepts a 12-byte octet string or the date-time tag, null as an open bound, and otherwise an
  // integer.
  uint8_t tag = in.peek();
  if (tag == kOctetString || tag == kDateTime) {
    const uint8_t* v = nullptr;
    size_t n = 0;
    if (tag == kOctetString) {
      if (!in.octetString(v, n) || n != 12) return false;
    } else {
      // After the date-time tag byte, the 12 raw bytes follow with no length byte.
      in.byte();
      v = in.take(12);
      if (v == nullptr) return false;
    }
    return timeKey(v, upper, key);
  }
  if (tag == kNull) {
    in.byte();
    key = upper ? kMaxKey : kMinKey;
    return true;
  }
  // Any other tag is read as an integer, and the reader's state decides success.
  key = in.integerValue();
  return in.ok();
}

}  // namespace

// Buffer with optional selective access. Output: array of rows (structures), each restricted to
// the selected columns.
uint8_t ProfileGeneric::getBuffer(Context&, const Selection* selection, Writer& out) {
  // With no selection, all rows and columns are returned.
  size_t first = 0, last = count_;  // rows [first, last)
  size_t colFirst = 0, colLast = capture_.size();  // columns [colFirst, colLast)
  bool columnMask[64] = {};
  bool useMask = false;
  bool byRange = false;
  int64_t from = kMinKey, to = kMaxKey;
  size_t keyColumn = 0;
  if (selection != nullptr) {
    Reader p(selection->params, selection->length);
    if (!p.expect(kStructure)) return kTypeUnmatched;
    size_t fields = p.length();
    if (selection->selector == 1) {
      // range_descriptor: restricting object, from, to, selected values.
      if (fields != 4 || !p.expect(kStructure) || p.length() != 4) return kTypeUnmatched;
      // The restricting object is matched by class, logical name and attribute. Its data index is
      // read but not used.
      uint16_t classId = static_cast<uint16_t>(p.integerValue());
      const uint8_t* ln = nullptr;
      size_t n = 0;
      if (!p.octetString(ln, n) || n != 6) return kTypeUnmatched;
      int8_t attribute = static_cast<int8_t>(p.integerValue());
      p.integerValue();
      if (!p.ok()) return kTypeUnmatched;
      // capture_.size() marks "not found". A restricting object that is not a capture column fails
      // with kOtherReason.
      keyColumn = capture_.size();
      for (size_t i = 0; i < capture_.size(); ++i) {
        if (capture_[i].classId == classId && std::memcmp(capture_[i].logicalName.data(), ln, 6) == 0 &&
            capture_[i].attribute == attribute) {
          keyColumn = i;
          break;
        }
      }
      if (keyColumn == capture_.size()) return kOtherReason;
      // Unspecified date fields make `from` as early as possible and `to` as late as possible, so
      // the range covers the whole open span.
      if (!valueKey(p, false, from) || !valueKey(p, true, to)) return kTypeUnmatched;
      if (!p.expect(kArray)) return kTypeUnmatched;
      size_t selected = p.length();
      // At most 64 selected values are allowed, matching the size of columnMask.
      if (!p.ok() || selected > 64) return kTypeUnmatched;
      for (size_t s = 0; s < selected; ++s) {
        if (!p.expect(kStructure)) return kTypeUnmatched;
        size_t parts = p.length();
        if (parts != 4) return kTypeUnmatched;
        uint16_t cid = static_cast<uint16_t>(p.integerValue());
        const uint8_t* cln = nullptr;
        size_t cn = 0;
        if (!p.octetString(cln, cn) || cn != 6) return kTypeUnmatched;
        int8_t cattr = static_cast<int8_t>(p.integerValue());
        p.integerValue();
        if (!p.ok()) return kTypeUnmatched;
        bool found = false;
        // All matching columns are marked, and only the first 64 columns can be selected. An empty
        // selection array leaves useMask false, which returns every column.
        for (size_t i = 0; i < capture_.size() && i < 64; ++i) {
          if (capture_[i].classId == cid && std::memcmp(capture_[i].logicalName.data(), cln, 6) == 0 &&
              capture_[i].attribute == cattr) {
            columnMask[i] = found = true;
          }
        }
        if (!found) return kOtherReason;
        useMask = true;
      }
      byRange = true;
    } else if (selection->selector == 2) {
      // entry_descriptor: from_entry, to_entry (0: the newest), from/to selected value (1-based,
      // 0 as upper bound: the last column).
      if (fields != 4) return kTypeUnmatched;
      // All four entry_descriptor fields are read as integers before any is checked.
      int64_t fromEntry = p.integerValue();
      int64_t toEntry = p.integerValue();
      int64_t fromValue = p.integerValue();
      int64_t toValue = p.integerValue();
      if (!p.ok()) return kTypeUnmatched;
      // Entries are counted from 1 and the oldest row is entry 1. With 5760 rows, from 5750 to 0
      // selects rows 5749 to 5759, which is 11 rows.
      if (fromEntry < 1) fromEntry = 1;
      if (toEntry == 0 || toEntry > static_cast<int64_t>(count_)) toEntry = static_cast<int64_t>(count_);
      // An inverted entry range is not an error. It returns an empty array.
      if (fromEntry > toEntry) {
        first = last = 0;
      } else {
        first = static_cast<size_t>(fromEntry - 1);
        last = static_cast<size_t>(toEntry);
      }
      // Values count from 1 as well. From 2 to 3 gives columns [1, 3), the second and third
      // capture objects.
      if (fromValue < 1) fromValue = 1;
      if (toValue == 0 || toValue > static_cast<int64_t>(capture_.size())) toValue = static_cast<int64_t>(capture_.size());
      // An inverted column range fails with kOtherReason, unlike an inverted entry range.
      if (fromValue > toValue) return kOtherReason;
      colFirst = static_cast<size_t>(fromValue - 1);
      colLast = static_cast<size_t>(toValue);
    } else {
      return kOtherReason;
    }
  }

  // Count the rows first (the array length precedes them).
  auto selectedRow = [&](size_t i) {
    // The range test decodes the stored row, skips to keyColumn, and keeps the row when from <=
    // key <= to.
    if (!byRange) return i >= first && i < last;
    size_t length = 0;
    const uint8_t* data = row(i, length);
    Reader r(data, length);
    if (!r.expect(kStructure)) return false;
    size_t columns = r.length();
    // A row too short to reach the key column is left out.
    if (keyColumn >= columns) return false;
    for (size_t c = 0; c < keyColumn; ++c) r.skipValue();
    int64_t key = 0;
    if (!valueKey(r, false, key)) return false;
    return key >= from && key <= to;
  };
  // Both passes call selectedRow with the same arguments, so the count written matches the rows
  // that follow.
  size_t rows = 0;
  for (size_t i = 0; i < count_; ++i) rows += selectedRow(i) ? 1 : 0;
  out.array(rows);
  size_t columnsOut = 0;
  // Every output row has the same column count: the chosen window, limited by the mask when one is
  // used.
  for (size_t c = colFirst; c < colLast; ++c) columnsOut += (!useMask || columnMask[c]) ? 1 : 0;
  for (size_t i = 0; i < count_ && out.ok(); ++i) {
    if (!selectedRow(i)) continue;
    size_t length = 0;
    const uint8_t* data = row(i, length);
    // When all columns are wanted, the stored encoding is copied whole, without re-encoding.
    if (!useMask && colFirst == 0 && colLast == capture_.size()) {
      out.bytes(data, length);
      continue;
    }
    Reader r(data, length);
    r.expect(kStructure);
    size_t columns = r.length();
    // Otherwise a new structure header is written and the chosen column encodings are copied
    // verbatim.
    out.structure(columnsOut);
    for (size_t c = 0; c < columns && c < capture_.size(); ++c) {
      const uint8_t* v = nullptr;
      size_t n = 0;
      if (!r.value(v, n)) break;
      if (c >= colFirst && c < colLast && (!useMask || columnMask[c])) out.bytes(v, n);
    }
  }
  // Rows stop being written once the writer overflows, and the read then fails as a whole.
  return out.ok() ? kSuccess : kOtherReason;
}

// ---------------------------------------------------------------------------------------------
// Association LN

AssociationLn::AssociationLn(const Obis& ln, uint16_t clientAddress) : CosemObject(15, 1, ln, 9, 2), client_(clientAddress) {
  // client_ of 0 makes this object describe whichever client is asking. Any other value ties it to
  // that client address.
  auto& a = attributes_;
  // who gives the client whose association and configuration the attribute reads use.
  auto who = [this](Context& ctx) { return client_ == 0 ? ctx.client : client_; };
  a[1].get = [](Context& ctx, const Selection*, Writer& out) { return ctx.server->writeObjectList(ctx, out); };
  // associated_partners_id is the client address as an integer and the server's upperAddress as a
  // long-unsigned.
  a[2].get = [who](Context& ctx, const Selection*, Writer& out) {
    out.structure(2);
    out.integer(static_cast<int8_t>(who(ctx)));
    out.longUnsigned(ctx.server->state().upperAddress);
    return uint8_t{kSuccess};
  };
  // Writes a seven-element name structure: a fixed prefix, then arc6 (1 for the application
  // context, 2 for the mechanism) and the id.
  auto contextName = [](Writer& out, uint8_t arc6, uint8_t id) {
    out.structure(7);
    out.unsigned8(2);
    out.unsigned8(16);
    out.longUnsigned(756);
    out.unsigned8(5);
    out.unsigned8(8);
    out.unsigned8(arc6);
    out.unsigned8(id);
  };
  // When there is no association or its context is 0, kContextLn is reported.
  a[3].get = [this, who, contextName](Context& ctx, const Selection*, Writer& out) {
    const Association* assoc = ctx.server->association(who(ctx));
    contextName(out, 1, assoc != nullptr && assoc->context != 0 ? assoc->context : kContextLn);
    return uint8_t{kSuccess};
  };
  // An active association reports its negotiated conformance. Otherwise the client's configured
  // conformance is shown, or 0 for an unknown client.
  a[4].get = [who](Context& ctx, const Selection*, Writer& out) {
    const Association* assoc = ctx.server->association(who(ctx));
    ClientConfig* cfg = ctx.server->clientConfig(who(ctx));
    uint32_t conformance = assoc != nullptr && assoc->status != Association::kNone
                               ? assoc->conformance
                               : (cfg != nullptr ? cfg->conformance : 0);
    // Packs the low 24 bits big-endian: conformance 0x00101D gives the bytes 00 10 1D.
    uint8_t bits[3] = {static_cast<uint8_t>(conformance >> 16), static_cast<uint8_t>(conformance >> 8),
                       static_cast<uint8_t>(conformance)};
    out.structure(6);
    out.bitString(bits, 24);
    out.longUnsigned(ctx.server->state().serverMaxPdu);
    // A client max PDU of 0 is reported when there is no association.
    out.longUnsigned(assoc != nullptr && assoc->clientMaxPdu != 0 ? assoc->clientMaxPdu : 0);
    out.unsigned8(6);
    out.integer(0);
    out.octetString(nullptr, 0);
    return uint8_t{kSuccess};
  };
  a[5].get = [who, contextName](Context& ctx, const Selection*, Writer& out) {
    const Association* assoc = ctx.server->association(who(ctx));
    contextName(out, 2, assoc != nullptr ? assoc->mechanism : 0);
    return uint8_t{kSuccess};
  };
  // The secret can be written but never read. The getter always denies.
  a[6].access = kWriteOnly;
  a[6].get = [](Context&, const Selection*, Writer&) { return uint8_t{kReadWriteDenied}; };
  // The new secret replaces the configured secret of the client that who gives. An empty octet
  // string is refused.
  a[6].set = [who](Context& ctx, Reader& in) {
    ClientConfig* cfg = ctx.server->clientConfig(who(ctx));
    const uint8_t* v = nullptr;
    size_t n = 0;
    if (cfg == nullptr) return uint8_t{kObjectUnavailable};
    if (!in.octetString(v, n) || n == 0) return uint8_t{kTypeUnmatched};
    // The new secret must fit the space already reserved in the secret vector.
    if (n > cfg->secret.capacity()) return uint8_t{kOtherReason};
    cfg->secret.assign(v, v + n);
    return uint8_t{kSuccess};
  };
  a[7].get = [who](Context& ctx, const Selection*, Writer& out) {
    const Association* assoc = ctx.server->association(who(ctx));
    out.enumerated(assoc != nullptr ? assoc->status : 0);
    return uint8_t{kSuccess};
  };
  // security_setup_reference (attribute 9) is a fixed six-byte logical name stored as a plain
  // value.
  const uint8_t security[6] = {0, 0, 43, 0, 0, 255};
  setValue(9, Value::octetString(std::vector<uint8_t>(security, security + 6)));
  // reply_to_HLS_authentication is handled entirely by the server.
  methods_[0].call = [](Context& ctx, Reader* params, Writer& ret) { return ctx.server->replyToHls(ctx, params, ret); };
  // change_HLS_secret passes client_ as stored, even when it is 0, unlike the attributes that use
  // who.
  methods_[1].call = [this](Context& ctx, Reader* params, Writer&) {
    return ctx.server->changeSecret(ctx, client_, params);
  };
}

}  // namespace kel::sim::dlms
