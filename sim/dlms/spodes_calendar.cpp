// The SPODES meter's tariff calendar: the activity calendar (class 20) with its active and
// passive seasons, weeks and day profiles, the activation time and activate_passive_calendar;
// the special days table (class 11); the tariff script table (class 9) whose scripts set the
// current tariff.
//
// Encodings (IEC 62056-6-2):
//   season_profile: array of {season_profile_name octet-string, season_start octet-string(12),
//     week_name octet-string}
//   week_profile_table: array of {week_profile_name octet-string, monday .. sunday unsigned}
//   day_profile_table: array of {day_id unsigned, day_schedule array of {start_time
//     octet-string(4), script_logical_name octet-string(6), script_selector long-unsigned}}
//   special days entries: array of {index long-unsigned, specialday_date octet-string(5),
//     day_id unsigned}
// The meter takes time and date values also with the time (27), date (26) and date-time (25)
// tags, and stores them as octet-strings. A write outside its limits (16 seasons, 16 weeks, 16
// day profiles of 32 actions, 64 special days, names of 16 bytes) is refused with other-reason,
// a value of another shape with type-unmatched.
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

namespace {

using Meter = SpodesMeter;
// Logical name that every tariff script action targets; its six bytes are copied into each script
// built at the end of calendar().
constexpr Obis kCurrentTariff = {0, 0, 96, 14, 0, 255};

// An octet-string of at most max bytes (exact > 0: of exactly that length), or with an own tag
// (date-time, date, time) of that length.
bool readOctets(Reader& in, uint8_t* out, uint8_t& length, size_t max, uint8_t ownTag = 0, size_t exact = 0) {
  const uint8_t* v = nullptr;
  size_t n = 0;
  // With ownTag given and the next tag equal to it, the tag byte is consumed and exactly `exact`
  // bytes are taken raw, with no length prefix. For example, a date-time tag followed by 12 bytes
  // gives n = 12. Otherwise a normal length-prefixed octet-string is expected.
  if (ownTag != 0 && in.peek() == ownTag) {
    in.byte();
    n = exact;
    v = in.take(n);
    // A null from take means fewer bytes remain than asked, so the read fails.
    if (v == nullptr) return false;
  } else if (!in.octetString(v, n)) {
    return false;
  }
  // Both paths reach this check. A plain octet-string longer than max fails, and so does one whose
  // length differs from a nonzero exact. out and length are written only after this check, so on
  // failure they keep their old contents.
  if (n > max || (exact != 0 && n != exact)) return false;
  std::memcpy(out, v, n);
  length = static_cast<uint8_t>(n);
  return true;
}

// The peek leaves the tag in place, and integerValue then consumes the tag together with the
// value. ok reports whether that read ran past the end.
bool readUnsigned(Reader& in, uint8_t& out) {
  if (in.peek() != kUnsigned) return false;
  out = static_cast<uint8_t>(in.integerValue());
  return in.ok();
}

// Writes seasonCount entries, each a three-field structure. season_start is always written as 12
// bytes, while name and week use their stored lengths.
void writeSeasons(Writer& out, const Meter::Calendar& c) {
  out.array(c.seasonCount);
  for (int i = 0; i < c.seasonCount; ++i) {
    const Meter::Season& s = c.seasons[i];
    out.structure(3);
    out.octetString(s.name, s.nameLength);
    out.octetString(s.start, 12);
    out.octetString(s.week, s.weekLength);
  }
}

// Each entry is the name followed by one unsigned for every element of days. This matches the
// eight-field structure and the loop in readWeeks.
void writeWeeks(Writer& out, const Meter::Calendar& c) {
  out.array(c.weekCount);
  for (int i = 0; i < c.weekCount; ++i) {
    const Meter::WeekProfile& w = c.weeks[i];
    out.structure(8);
    out.octetString(w.name, w.nameLength);
    for (uint8_t day : w.days) out.unsigned8(day);
  }
}

// Each day profile is its id plus a nested array of count actions. Each action is a 4-byte start
// time, a 6-byte script name and a long-unsigned selector.
void writeDays(Writer& out, const Meter::Calendar& c) {
  out.array(c.dayCount);
  for (int i = 0; i < c.dayCount; ++i) {
    const Meter::DayProfile& d = c.days[i];
    out.structure(2);
    out.unsigned8(d.id);
    out.array(d.count);
    for (int k = 0; k < d.count; ++k) {
      out.structure(3);
      out.octetString(d.actions[k].start, 4);
      out.octetString(d.actions[k].script.data(), 6);
      out.longUnsigned(d.actions[k].selector);
    }
  }
}

// Parsers: into the caller's temporaries; a Data-Access-Result.
uint8_t readSeasons(Reader& in, Meter::Season* out, uint8_t& count) {
  // Entries go straight into out[0..n-1]. count is set only after every entry has parsed, so a
  // failed write leaves the caller's count, and the stored calendar, unchanged.
  if (!in.expect(kArray)) return kTypeUnmatched;
  const size_t n = in.length();
  if (!in.ok()) return kTypeUnmatched;
  // The size is checked before any entry is touched, so out, which the caller sizes to
  // kMaxSeasons, is never overrun. An array one longer than kMaxSeasons returns other-reason at
  // once.
  if (n > Meter::kMaxSeasons) return kOtherReason;
  for (size_t i = 0; i < n; ++i) {
    Meter::Season& s = out[i];
    uint8_t startLength = 0;
    // A name or week longer than 16 bytes gives type-unmatched here, not other-reason.
    // season_start must be 12 bytes, either as a plain octet-string of exactly 12 or
    // date-time-tagged. startLength is not needed afterwards.
    if (!in.expect(kStructure) || in.length() != 3 || !readOctets(in, s.name, s.nameLength, 16) ||
        !readOctets(in, s.start, startLength, 12, kDateTime, 12) || !readOctets(in, s.week, s.weekLength, 16)) {
      return kTypeUnmatched;
    }
  }
  count = static_cast<uint8_t>(n);
  // Trailing bytes after the array make the whole write type-unmatched, even though count was
  // already set.
  return in.atEnd() ? uint8_t{kSuccess} : uint8_t{kTypeUnmatched};
}

uint8_t readWeeks(Reader& in, Meter::WeekProfile* out, uint8_t& count) {
  if (!in.expect(kArray)) return kTypeUnmatched;
  const size_t n = in.length();
  if (!in.ok()) return kTypeUnmatched;
  if (n > Meter::kMaxWeeks) return kOtherReason;
  for (size_t i = 0; i < n; ++i) {
    Meter::WeekProfile& w = out[i];
    // The structure must have exactly 8 fields: the name and the day entries that follow.
    if (!in.expect(kStructure) || in.length() != 8 || !readOctets(in, w.name, w.nameLength, 16)) return kTypeUnmatched;
    for (uint8_t& day : w.days) {
      // Each day id must carry the unsigned tag; any other integer type is refused.
      if (!readUnsigned(in, day)) return kTypeUnmatched;
    }
  }
  count = static_cast<uint8_t>(n);
  return in.atEnd() ? uint8_t{kSuccess} : uint8_t{kTypeUnmatched};
}

uint8_t readDays(Reader& in, Meter::DayProfile* out, uint8_t& count) {
  if (!in.expect(kArray)) return kTypeUnmatched;
  const size_t n = in.length();
  if (!in.ok()) return kTypeUnmatched;
  // Both the profile count here and the per-profile action count below are checked before writing,
  // so the fixed arrays are never overrun.
  if (n > Meter::kMaxDayProfiles) return kOtherReason;
  for (size_t i = 0; i < n; ++i) {
    Meter::DayProfile& d = out[i];
    if (!in.expect(kStructure) || in.length() != 2 || !readUnsigned(in, d.id) || !in.expect(kArray)) {
      return kTypeUnmatched;
    }
    const size_t actions = in.length();
    if (!in.ok()) return kTypeUnmatched;
    if (actions > Meter::kMaxDayActions) return kOtherReason;
    for (size_t k = 0; k < actions; ++k) {
      Meter::DayAction& a = d.actions[k];
      uint8_t startLength = 0, scriptLength = 0;
      // start_time is 4 bytes, plain or time-tagged. The script logical name must be a plain
      // octet-string of exactly 6 bytes with no own tag. The selector must be tagged
      // long-unsigned.
      if (!in.expect(kStructure) || in.length() != 3 || !readOctets(in, a.start, startLength, 4, kTime, 4) ||
          !readOctets(in, a.script.data(), scriptLength, 6, 0, 6) || in.peek() != kLongUnsigned) {
        return kTypeUnmatched;
      }
      // The result of this read is not checked for each action. The in.ok() check at the end
      // catches any read that failed.
      a.selector = static_cast<uint16_t>(in.integerValue());
    }
    d.count = static_cast<uint8_t>(actions);
  }
  count = static_cast<uint8_t>(n);
  return in.ok() && in.atEnd() ? uint8_t{kSuccess} : uint8_t{kTypeUnmatched};
}

// Parses one {index, date, day_id} entry. The index must be long-unsigned, the date 5 bytes (plain
// or date-tagged) and the day id unsigned.
uint8_t readSpecialDay(Reader& in, Meter::SpecialDay& out) {
  uint8_t dateLength = 0;
  if (!in.expect(kStructure) || in.length() != 3 || in.peek() != kLongUnsigned) return kTypeUnmatched;
  out.index = static_cast<uint16_t>(in.integerValue());
  if (!readOctets(in, out.date, dateLength, 5, kDate, 5) || !readUnsigned(in, out.dayId)) return kTypeUnmatched;
  return kSuccess;
}

}  // namespace

void SpodesBuilder::calendar() {
  SpodesMeter* meter = m;
  auto object = std::make_unique<CosemObject>(20, 0, obis(0, 0, 13, 0, 0, 255), 10, 1);
  CosemObject* cal = object.get();
  auto& a = *cal;
  // Attributes 2..5 active, 6..9 passive: name, seasons, weeks, day profiles.
  for (int passive = 0; passive < 2; ++passive) {
    // Chooses the calendar at each call rather than keeping a reference taken at build time.
    // Getters therefore follow whatever activePassive leaves in the active and passive calendars.
    auto calendarOf = [meter, passive]() -> Meter::Calendar& {
      return passive ? meter->passiveCalendar() : meter->activeCalendar();
    };
    // passive = 0 gives attributes 2..5 and passive = 1 gives 6..9, in the order name, seasons,
    // weeks, day profiles.
    const uint8_t base = static_cast<uint8_t>(passive ? 6 : 2);
    a.attribute(base).get = [calendarOf](Context&, const Selection*, Writer& out) {
      const Meter::Calendar& c = calendarOf();
      out.octetString(c.name, c.nameLength);
      return uint8_t{kSuccess};
    };
    a.attribute(base + 1).get = [calendarOf](Context&, const Selection*, Writer& out) {
      writeSeasons(out, calendarOf());
      return uint8_t{kSuccess};
    };
    a.attribute(base + 2).get = [calendarOf](Context&, const Selection*, Writer& out) {
      writeWeeks(out, calendarOf());
      return uint8_t{kSuccess};
    };
    a.attribute(base + 3).get = [calendarOf](Context&, const Selection*, Writer& out) {
      writeDays(out, calendarOf());
      return uint8_t{kSuccess};
    };
  }
  // Shared tail of every passive-calendar write: records kCalendarWritten at the request's local
  // time and reports success.
  auto written = [meter](Context& ctx) {
    meter->addEvent(4, meter->localSeconds(ctx.nowMs), spodes_event::kCalendarWritten);
    return uint8_t{kSuccess};
  };
  // Only the passive attributes get setters, so the active calendar changes only through method 1.
  // The name is read into a temporary of up to 32 bytes and stored only if nothing follows it.
  a.attribute(6).set = [meter, written](Context& ctx, Reader& in) {
    uint8_t name[32], length = 0;
    if (!readOctets(in, name, length, 32) || !in.atEnd()) return uint8_t{kTypeUnmatched};
    Meter::Calendar& c = meter->passiveCalendar();
    std::memcpy(c.name, name, length);
    c.nameLength = length;
    return written(ctx);
  };
  a.attribute(7).set = [meter, written](Context& ctx, Reader& in) {
    // The temporaries hold the maximum number of entries so the parser can fill them in place. The
    // passive calendar is copied only on success, and an empty array clears its seasons.
    Meter::Season seasons[Meter::kMaxSeasons];
    uint8_t count = 0;
    uint8_t r = readSeasons(in, seasons, count);
    if (r != kSuccess) return r;
    Meter::Calendar& c = meter->passiveCalendar();
    std::copy(seasons, seasons + count, c.seasons);
    c.seasonCount = count;
    return written(ctx);
  };
  a.attribute(8).set = [meter, written](Context& ctx, Reader& in) {
    Meter::WeekProfile weeks[Meter::kMaxWeeks];
    uint8_t count = 0;
    uint8_t r = readWeeks(in, weeks, count);
    if (r != kSuccess) return r;
    Meter::Calendar& c = meter->passiveCalendar();
    std::copy(weeks, weeks + count, c.weeks);
    c.weekCount = count;
    return written(ctx);
  };
  a.attribute(9).set = [meter, written](Context& ctx, Reader& in) {
    Meter::DayProfile days[Meter::kMaxDayProfiles];
    uint8_t count = 0;
    uint8_t r = readDays(in, days, count);
    if (r != kSuccess) return r;
    Meter::Calendar& c = meter->passiveCalendar();
    std::copy(days, days + count, c.days);
    c.dayCount = count;
    return written(ctx);
  };
  // The activation time is always read back as a 12-byte octet-string, whichever tag it was
  // written with.
  a.attribute(10).get = [meter](Context&, const Selection*, Writer& out) {
    out.octetString(meter->activationTime(), 12);
    return uint8_t{kSuccess};
  };
  a.attribute(10).set = [meter](Context&, Reader& in) {
    uint8_t time[12], length = 0;
    // The value must be exactly 12 bytes, plain or date-time-tagged, with nothing after it.
    if (!readOctets(in, time, length, 12, kDateTime, 12) || length != 12 || !in.atEnd()) return uint8_t{kTypeUnmatched};
    meter->setActivationTime(time);
    return uint8_t{kSuccess};
  };
  // Only the passive attributes and the activation time are made read-write here.
  for (uint8_t i = 6; i <= 10; ++i) a.attribute(i).access = kReadWrite;
  a.method(1).call = [meter](Context& ctx, Reader* params, Writer&) {
    // Any single parameter value is skipped without checking its type. A missing parameter is
    // accepted.
    if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
    // A false result from activatePassive becomes other-reason.
    return meter->activatePassive(meter->localSeconds(ctx.nowMs)) ? uint8_t{kSuccess} : uint8_t{kOtherReason};
  };
  add(std::move(object));

  // Special days.
  auto special = std::make_unique<CosemObject>(11, 0, obis(0, 0, 11, 0, 0, 255), 2, 2);
  special->attribute(2).access = kReadWrite;
  // Writes the entries in their stored order, which is insertion order for method 1 and array
  // order for a whole-table write.
  special->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    out.array(meter->specialDayCount());
    for (size_t i = 0; i < meter->specialDayCount(); ++i) {
      const Meter::SpecialDay& d = meter->specialDays()[i];
      out.structure(3);
      out.longUnsigned(d.index);
      out.octetString(d.date, 5);
      out.unsigned8(d.dayId);
    }
    return uint8_t{kSuccess};
  };
  // Every special-day change runs calendarChanged before logging kSpecialDaysChanged.
  auto changed = [meter](Context& ctx) {
    meter->calendarChanged();
    meter->addEvent(4, meter->localSeconds(ctx.nowMs), spodes_event::kSpecialDaysChanged);
    return uint8_t{kSuccess};
  };
  // Replaces the whole table. Entries parse into a temporary and are copied only after all of them
  // succeed and nothing follows the array. Duplicate indices are stored as given.
  special->attribute(2).set = [meter, changed](Context& ctx, Reader& in) {
    Meter::SpecialDay entries[Meter::kMaxSpecialDays];
    if (!in.expect(kArray)) return uint8_t{kTypeUnmatched};
    const size_t n = in.length();
    if (!in.ok()) return uint8_t{kTypeUnmatched};
    if (n > Meter::kMaxSpecialDays) return uint8_t{kOtherReason};
    for (size_t i = 0; i < n; ++i) {
      if (readSpecialDay(in, entries[i]) != kSuccess) return uint8_t{kTypeUnmatched};
    }
    if (!in.atEnd()) return uint8_t{kTypeUnmatched};
    std::copy(entries, entries + n, meter->specialDays());
    meter->setSpecialDayCount(n);
    return changed(ctx);
  };
  special->method(1).call = [meter, changed](Context& ctx, Reader* params, Writer&) {  // insert
    Meter::SpecialDay entry;
    if (params == nullptr || readSpecialDay(*params, entry) != kSuccess) return uint8_t{kTypeUnmatched};
    Meter::SpecialDay* days = meter->specialDays();
    size_t n = meter->specialDayCount(), i = 0;
    while (i < n && days[i].index != entry.index) ++i;
    // A new index is appended at the end, and a full table refuses it with other-reason. An
    // existing index is overwritten in place with the count unchanged. For example, with indices
    // {3, 7}, inserting 7 replaces slot 1, while inserting 9 fills slot 2 and makes the count 3.
    if (i == n) {
      if (n == Meter::kMaxSpecialDays) return uint8_t{kOtherReason};
      meter->setSpecialDayCount(n + 1);
    }
    days[i] = entry;
    return changed(ctx);
  };
  special->method(2).call = [meter, changed](Context& ctx, Reader* params, Writer&) {  // delete
    if (params == nullptr || params->peek() != kLongUnsigned) return uint8_t{kTypeUnmatched};
    const uint16_t index = static_cast<uint16_t>(params->integerValue());
    Meter::SpecialDay* days = meter->specialDays();
    const size_t n = meter->specialDayCount();
    size_t kept = 0;
    // Compacts the table in place, keeping the order of the remaining entries. Every entry with
    // the index is removed. For example, {3, 7, 9} minus 7 becomes {3, 9}. An absent index still
    // succeeds and still logs the change.
    for (size_t i = 0; i < n; ++i) {
      if (days[i].index != index) days[kept++] = days[i];
    }
    meter->setSpecialDayCount(kept);
    return changed(ctx);
  };
  add(std::move(special));

  // Tariff scripts: script n writes n into the current tariff (0.0.96.14.0.255).
  auto scripts = std::make_unique<CosemObject>(9, 0, obis(0, 0, 10, 0, 100, 255), 2, 1);
  std::vector<Value> list;
  for (uint8_t n = 1; n <= SpodesMeter::kTariffs; ++n) {
    // Script n holds one action: service 1 on class 1 at kCurrentTariff, attribute 2, with the
    // parameter unsigned n.
    list.push_back(Value::structure(
        {Value::longUnsigned(n),
         Value::array({Value::structure({Value::enumerated(1), Value::longUnsigned(1),
                                         Value::octetString(std::vector<uint8_t>(kCurrentTariff.begin(), kCurrentTariff.end())),
                                         Value::integer(2), Value::unsigned8(n)})})}));
  }
  // This table is only what attribute 2 returns. Method 1 below sets the tariff directly and does
  // not interpret these actions.
  scripts->setValue(2, Value::array(std::move(list)));
  scripts->method(1).call = [meter](Context&, Reader* params, Writer&) {
    if (params == nullptr || params->peek() != kLongUnsigned) return uint8_t{kTypeUnmatched};
    const int64_t id = params->integerValue();
    // Ids outside 1..kTariffs give other-reason; a parameter not tagged long-unsigned gives
    // type-unmatched.
    if (id < 1 || id > SpodesMeter::kTariffs) return uint8_t{kOtherReason};
    meter->setTariff(static_cast<uint8_t>(id));
    return uint8_t{kSuccess};
  };
  add(std::move(scripts));
}

}  // namespace kel::sim::dlms
