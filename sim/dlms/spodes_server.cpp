// The SPODES meter's catalogue: identification, clock, registers, profiles, billing, association
// and communication set-up objects over the model (spodes_model.cpp), and the access rights of
// the three clients. The groups of later files (journals, calendar, limiters and relay, image
// transfer, display) add their objects through the same builder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

namespace {

// Unit codes used below, passed as the enumerated unit half of a scaler_unit pair.
constexpr uint8_t kUnitDegreeCelsius = 9, kUnitDegree = 8, kUnitSecondTime = 7, kUnitVoltAmpereHour = 31;
constexpr uint8_t kUnitActiveConstant = 45, kUnitReactiveConstant = 46;

// Copies the characters of a C string without its terminating zero, so a string of eight
// characters gives eight bytes.
std::vector<uint8_t> bytesOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

}  // namespace

// Encodes v with the type given by tag, clamping it into that type's range first rather than
// wrapping. For example, 300 as kUnsigned is written as 255, and -5 as kLongUnsigned as 0. kLong64
// is written unchanged, and kLong64Unsigned only floors negatives at 0. Any tag not listed falls
// to the default and is written as double-long-unsigned clamped to 0..UINT32_MAX.
void writeNumber(Writer& out, uint8_t tag, int64_t v) {
  auto clamp = [&](int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; };
  switch (tag) {
    case kUnsigned:
      out.unsigned8(static_cast<uint8_t>(clamp(0, 255)));
      break;
    case kInteger:
      out.integer(static_cast<int8_t>(clamp(-128, 127)));
      break;
    case kLongUnsigned:
      out.longUnsigned(static_cast<uint16_t>(clamp(0, 65535)));
      break;
    case kLong:
      out.long16(static_cast<int16_t>(clamp(-32768, 32767)));
      break;
    case kDoubleLong:
      out.doubleLong(static_cast<int32_t>(clamp(INT32_MIN, INT32_MAX)));
      break;
    case kLong64:
      out.long64(v);
      break;
    case kLong64Unsigned:
      out.long64Unsigned(static_cast<uint64_t>(v < 0 ? 0 : v));
      break;
    case kEnum:
      out.enumerated(static_cast<uint8_t>(clamp(0, 255)));
      break;
    default:
      out.doubleLongUnsigned(static_cast<uint32_t>(clamp(0, UINT32_MAX)));
      break;
  }
}

// Builds the scaler_unit structure {integer scaler, enum unit} held in attribute 3 of class 3 and
// class 4 objects; a scaler of -1 with a watt-hour unit means the value counts tenths of Wh.
Value scalerUnitValue(int8_t scaler, uint8_t unit) {
  return Value::structure({Value::integer(scaler), Value::enumerated(unit)});
}

// Holds the server state that receives every object, the meter that the attribute lambdas read,
// and the meter's options that select the catalogue's variants.
SpodesBuilder::SpodesBuilder(ServerState& state, SpodesMeter& meter) : s(state), m(&meter), o(meter.options()) {}

// Moves ownership of the object into s.objects and returns the raw pointer. The pointer stays
// valid after later push_backs, because the vector moves the unique_ptr and not the object it
// owns.
CosemObject* SpodesBuilder::add(std::unique_ptr<CosemObject> object) {
  CosemObject* raw = object.get();
  s.objects.push_back(std::move(object));
  return raw;
}

CosemObject* SpodesBuilder::data(const Obis& ln, const Value& value, uint8_t access) {
  return add(makeData(ln, value, access));
}

// Builds a register with three attributes and one method, as measured(...) does for every energy,
// instant and average value. Attribute 2 has no stored value: each read asks source for a number
// at the meter's local time for the request's nowMs, then writes it with tag. A value that does
// not fit is clamped by writeNumber, never rejected.
CosemObject* SpodesBuilder::measured(const Obis& ln, int8_t scaler, uint8_t unit, uint8_t tag, Source source) {
  auto object = std::make_unique<CosemObject>(3, 0, ln, 3, 1);
  SpodesMeter* meter = m;
  object->attribute(2).get = [meter, tag, source](Context& ctx, const Selection*, Writer& out) {
    writeNumber(out, tag, source(*meter, meter->localSeconds(ctx.nowMs)));
    return uint8_t{kSuccess};
  };
  object->setValue(3, scalerUnitValue(scaler, unit));
  // A billing meter's registers are not reset from outside.
  object->method(1).call = [](Context&, Reader*, Writer&) { return uint8_t{kReadWriteDenied}; };
  object->setMethodAccess(1, kNoMethodAccess);
  return add(std::move(object));
}

// Creates a profile generic and sorts it by its first column. columns must not be empty, because
// front() is called on it; every caller here passes the clock as column 0.
ProfileGeneric* SpodesBuilder::profile(const Obis& ln, const std::vector<ProfileGeneric::CaptureObject>& columns,
                                       uint32_t period, size_t rows, size_t rowBytes) {
  auto p = std::make_unique<ProfileGeneric>(ln, columns, period, rows, rowBytes);
  p->sortObject = columns.front();
  ProfileGeneric* raw = p.get();
  add(std::move(p));
  return raw;
}

// Builds a one-row profile holding the scaler_unit of each class 3 or class 4 column of another
// profile. Other columns, such as the clock, are skipped. The single row is a structure of the
// registers' stored attribute 3 bytes, copied as they are. For example, the load profile's clock
// plus four registers gives four scaler columns and a structure of four.
ProfileGeneric* SpodesBuilder::scalerProfile(const Obis& ln, const std::vector<ProfileGeneric::CaptureObject>& columns) {
  std::vector<ProfileGeneric::CaptureObject> scalers;
  uint8_t row[1024];
  Writer w(row, sizeof(row));
  size_t count = 0;
  // The structure's element count must be written before the elements, so the register columns are
  // counted in a first pass.
  for (const auto& c : columns) count += (c.classId == 3 || c.classId == 4) ? 1 : 0;
  w.structure(count);
  for (const auto& c : columns) {
    if (c.classId != 3 && c.classId != 4) continue;
    scalers.push_back({c.classId, c.logicalName, 3, 0});
    const CosemObject* reg = s.find(c.classId, c.logicalName);
    // Registers are looked up in s, so registers() must have run before profiles() calls this
    // function.
    if (reg == nullptr) std::abort();  // a builder error: the register must come first
    w.bytes(reg->attribute(3).value.data(), reg->attribute(3).value.size());
  }
  // The capture period is 0, there is one row, and the row size is exactly the bytes written, so
  // the row appended next fills the buffer.
  auto p = std::make_unique<ProfileGeneric>(ln, scalers, 0, 1, w.size());
  p->appendRow(row, w.size());
  // The capture period (attribute 4) and attribute 8 are read-only, and method 1 is not allowed,
  // so the fixed row cannot be changed or cleared.
  p->attribute(4).access = kReadOnly;
  p->attribute(8).access = kReadOnly;
  p->method(1).access = kNoMethodAccess;
  ProfileGeneric* raw = p.get();
  add(std::move(p));
  return raw;
}

// ---------------------------------------------------------------------------------------------
// Identification, clock, registers, profiles, billing, associations, ports

void SpodesBuilder::identification() {
  // three picks the three-phase variant of every name, version and rated string below.
  const bool three = o.threePhase;
  // The logical device name is a maker prefix, a model code and the serial. With makersMeter and
  // threePhase it gives "KELQ090012345678", sixteen characters.
  std::string name = std::string(o.makersMeter ? "KEL" : "XXX") + (three ? "Q09" : "Q02") + "0012345678";
  // Kept for associations(), whose SAP assignment names the device with it, so identification()
  // must run before associations().
  logicalDeviceName = name;
  data(obis(0, 0, 42, 0, 0, 255), Value::octetString(std::vector<uint8_t>(name.begin(), name.end())));
  data(obis(0, 0, 96, 1, 0, 255), Value::visibleString("0012345678"));
  data(obis(0, 0, 96, 1, 1, 255), Value::visibleString(o.makersMeter ? "KELMORA" : "XM-3"));
  data(obis(0, 0, 96, 1, 2, 255), Value::visibleString(three ? "9.1.3" : "2.4.0"));
  data(obis(0, 0, 96, 1, 3, 255), Value::visibleString("3.1.0"));
  if (o.communicationVersion) data(obis(0, 0, 96, 1, 8, 255), Value::visibleString("3.1.7"));
  data(obis(0, 0, 96, 1, 4, 255), Value::visibleString("15.04.2025"));
  data(obis(0, 0, 96, 1, 5, 255), Value::visibleString("0"));
  data(obis(0, 0, 96, 1, 6, 255), Value::visibleString("3.0"));
  data(obis(0, 0, 96, 1, 9, 255),
       Value::visibleString(three ? "KEL-Q09 3x230/400V 5(100)A 0.5S/1" : "KEL-Q02 230V 5(80)A 1/2"));
  data(obis(0, 0, 96, 1, 10, 255), Value::visibleString("Feeder 4, panel 12"));
  data(obis(0, 0, 129, 200, 8, 255), Value::visibleString("3.1.7.1842"));
  data(obis(0, 0, 129, 6, 0, 255),
       Value::octetString({0x20, 0x25, 0x04, 0x15, 0x01, 0x07, 0x00, 0x00, 0x30, 0x39, 0x00, 0x01}), kReadWrite);
  // Creates one read-write enumerated object per configured port, each starting at 0 and each with
  // its port number in the second OBIS field.
  for (uint8_t port = 0; port < o.ports; ++port) data(obis(0, port, 129, 0, 0, 255), Value::enumerated(0), kReadWrite);
  // Transparent mode: exactly {unsigned, unsigned, unsigned, long-unsigned}.
  CosemObject* transparent = data(obis(0, 0, 129, 2, 1, 255),
                                  Value::structure({Value::unsigned8(0), Value::unsigned8(0), Value::unsigned8(0),
                                                    Value::longUnsigned(0)}),
                                  kReadWrite);
  // Replaces the default setter so that only the exact four-element shape is accepted. Any other
  // shape returns kTypeUnmatched and leaves the stored value unchanged.
  transparent->attribute(2).set = [transparent](Context&, Reader& in) {
    // The start of the encoded value is kept so that, once the whole value checks out, exactly
    // these bytes can be stored.
    const uint8_t* start = in.current();
    if (!in.expect(kStructure) || in.length() != 4) return uint8_t{kTypeUnmatched};
    for (uint8_t tag : {kUnsigned, kUnsigned, kUnsigned, kLongUnsigned}) {
      if (in.peek() != tag) return uint8_t{kTypeUnmatched};
      // Reads each element only to move past it; the numbers themselves are not range-checked.
      in.integerValue();
    }
    // Rejects a value that failed to decode or that has bytes after the structure.
    if (!in.ok() || !in.atEnd()) return uint8_t{kTypeUnmatched};
    auto& value = transparent->attribute(2).value;
    value.assign(start, in.current());
    return uint8_t{kSuccess};
  };
  data(obis(0, 0, 129, 1, 0, 255), Value::longUnsigned(0), kReadWrite);
  data(obis(0, 0, 129, 3, 0, 255), Value::unsigned8(1), kReadWrite);
  data(obis(0, 0, 135, 220, 0, 255), Value::unsigned8(0), kReadWrite);
  data(obis(1, 0, 0, 4, 2, 255), Value::longUnsigned(1), kReadWrite);
  data(obis(1, 0, 0, 4, 3, 255), Value::longUnsigned(1), kReadWrite);
  SpodesMeter* meter = m;
  // The stored 1 is only the object's starting value: the getter below reports the meter's current
  // tariff on every read.
  CosemObject* tariff = data(obis(0, 0, 96, 14, 0, 255), Value::unsigned8(1));
  tariff->attribute(2).get = [meter](Context&, const Selection*, Writer& out) {
    out.unsigned8(meter->tariff());
    return uint8_t{kSuccess};
  };
  // Capture periods of the load profile and of load profile 2.
  for (auto [e, which] : {std::pair<uint8_t, SpodesProfile>{4, SpodesProfile::kLoad}, {5, SpodesProfile::kLoad2}}) {
    CosemObject* period = data(obis(1, 0, 0, 8, e, 255), Value::doubleLongUnsigned(0), kReadWrite);
    period->attribute(2).get = [meter, which = which](Context&, const Selection*, Writer& out) {
      out.doubleLongUnsigned(meter->capturePeriod(which));
      return uint8_t{kSuccess};
    };
    period->attribute(2).set = periodSetter(which);
  }
}

// Builds a setter that accepts only a double-long-unsigned value and ignores any bytes after it.
CosemObject::Setter SpodesBuilder::periodSetter(SpodesProfile which) {
  SpodesMeter* meter = m;
  return [meter, which](Context& ctx, Reader& in) {
    if (in.peek() != kDoubleLongUnsigned) return uint8_t{kTypeUnmatched};
    int64_t v = in.integerValue();
    if (!in.ok()) return uint8_t{kTypeUnmatched};
    // The meter is advanced to the request time first, so the time up to now is accounted under
    // the old period before the new one applies.
    meter->advance(ctx.nowMs);
    // A period the meter refuses returns kOtherReason, and the old period stays.
    return meter->setCapturePeriod(which, static_cast<uint32_t>(v)) ? uint8_t{kSuccess} : uint8_t{kOtherReason};
  };
}

// Must be called before the other groups: profiles() takes s.clock(), and the wrappers here
// capture the clock's own setter and methods once they are installed.
void SpodesBuilder::clock() {
  auto owned = std::make_unique<Clock>();
  Clock* clock = owned.get();
  clock->setLocalTime(o.startLocal, -1);
  clock->timeZone = o.timeZone;
  // The measuring period is 1800 seconds, that is 30 minutes.
  clock->measuringPeriod = 1800;
  add(std::move(owned));
  // Every change of the time continues the accounting from the new time.
  SpodesMeter* meter = m;
  // The original setter is captured by value and called from the wrapper. Replacing attribute 2's
  // setter before this line would make the wrapper call itself.
  CosemObject::Setter set = clock->attribute(2).set;
  clock->attribute(2).set = [meter, clock, set](Context& ctx, Reader& in) {
    const int64_t before = clock->localSeconds(ctx.nowMs);
    uint8_t r = set(ctx, in);
    // The meter is told of the change only on success, with the local seconds before and after.
    // false marks a write of the time attribute; the method wrappers below pass true.
    if (r == kSuccess) meter->timeChanged(before, clock->localSeconds(ctx.nowMs), false);
    return r;
  };
  // Methods 1, 2, 3, 4 and 6 are wrapped the same way, since each of them can move the clock's
  // time.
  for (uint8_t method : {1, 2, 3, 4, 6}) {
    CosemObject::Method call = clock->method(method).call;
    clock->method(method).call = [meter, clock, call](Context& ctx, Reader* params, Writer& ret) {
      const int64_t before = clock->localSeconds(ctx.nowMs);
      uint8_t r = call(ctx, params, ret);
      if (r == kSuccess) meter->timeChanged(before, clock->localSeconds(ctx.nowMs), true);
      return r;
    };
  }
}

void SpodesBuilder::registers() {
  using Q = SpodesMeter::Quantity;
  // Builds the cumulative energies 1.0.c.8.t for each quantity c and tariff t, where t 0 is the
  // total and 1..kTariffs are the tariffs. Quantities 1 and 2 carry scaler -1 in Wh; 3 and 4 carry
  // scaler 0 in varh.
  for (uint8_t c = 1; c <= 4; ++c) {
    const Q q = static_cast<Q>(c - 1);
    for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) {
      measured(obis(1, 0, c, 8, t, 255), c <= 2 ? -1 : 0, c <= 2 ? kUnitWattHour : kUnitVarHour, kDoubleLongUnsigned,
               [q, t](SpodesMeter& meter, int64_t) { return int64_t{meter.energyRaw(q, t)}; });
    }
  }
  // c 5 to 8 are the four reactive quadrants, read from the meter as quadrantRaw(1) to
  // quadrantRaw(4).
  for (uint8_t c = 5; c <= 8; ++c) {
    measured(obis(1, 0, c, 8, 0, 255), 0, kUnitVarHour, kDoubleLongUnsigned,
             [c](SpodesMeter& meter, int64_t) { return int64_t{meter.quadrantRaw(c - 4)}; });
  }
  measured(obis(1, 0, 9, 8, 0, 255), 1, kUnitVoltAmpereHour, kDoubleLongUnsigned,
           [](SpodesMeter& meter, int64_t) { return int64_t{meter.apparentEnergyRaw()}; });
  // Builds the per-period energies 1.0.c.29.0, which are the columns of the load profiles in
  // profiles().
  for (uint8_t c = 1; c <= 4; ++c) {
    const Q q = static_cast<Q>(c - 1);
    measured(obis(1, 0, c, 29, 0, 255), c <= 2 ? -1 : 0, c <= 2 ? kUnitWattHour : kUnitVarHour, kDoubleLongUnsigned,
             [q](SpodesMeter& meter, int64_t) { return int64_t{meter.periodEnergyRaw(q)}; });
  }

  // Instant values, computed at the clock's time of each read.
  using I = SpodesMeter::Instant;
  // Adds one instant register. field picks a member of the meter's instant values, and phase
  // indexes it. The meter's values are computed for the local time given to source, that is the
  // time of each read.
  auto instant = [&](const Obis& ln, int8_t scaler, uint8_t unit, uint8_t tag, int64_t (*field)(const I&, int),
                     int phase) {
    measured(ln, scaler, unit, tag, [field, phase](SpodesMeter& meter, int64_t local) {
      return field(meter.instant(local), phase);
    });
  };
  // These lambdas capture nothing, so each converts to the function pointer that instant expects.
  auto u = [](const I& v, int k) { return int64_t{v.u[k]}; };
  auto i = [](const I& v, int k) { return int64_t{v.i[k]}; };
  auto p = [](const I& v, int k) { return int64_t{v.p[k]}; };
  auto q = [](const I& v, int k) { return int64_t{v.q[k]}; };
  auto s = [](const I& v, int k) { return int64_t{v.s[k]}; };
  auto pf = [](const I& v, int k) { return int64_t{v.pf[k]}; };
  auto line = [](const I& v, int k) { return int64_t{v.line[k]}; };
  if (o.threePhase) {
    for (int k = 0; k < 3; ++k) {
      // The phase offset is 0, 20 or 40, which places phase 1's current at 31, phase 2's at 51 and
      // phase 3's at 71.
      const uint8_t base = static_cast<uint8_t>(20 * k);
      instant(obis(1, 0, 31 + base, 7, 0, 255), -3, kUnitAmpere, kDoubleLongUnsigned, i, k);
      instant(obis(1, 0, 32 + base, 7, 0, 255), -2, kUnitVolt, kLongUnsigned, u, k);
      instant(obis(1, 0, 33 + base, 7, 0, 255), -3, kUnitNone, kLong, pf, k);
      instant(obis(1, 0, 21 + base, 7, 0, 255), -1, kUnitWatt, kDoubleLong, p, k);
      instant(obis(1, 0, 23 + base, 7, 0, 255), -1, kUnitVar, kDoubleLong, q, k);
      instant(obis(1, 0, 29 + base, 7, 0, 255), -1, kUnitVoltAmpere, kDoubleLongUnsigned, s, k);
      // Line voltages use 12.7.1 to 12.7.3 rather than the phase offset, and index the line array
      // by k.
      instant(obis(1, 0, 12, 7, static_cast<uint8_t>(k + 1), 255), -2, kUnitVolt, kLongUnsigned, line, k);
    }
  } else {
    instant(obis(1, 0, 12, 7, 0, 255), -2, kUnitVolt, kLongUnsigned, u, 0);
    instant(obis(1, 0, 11, 7, 0, 255), -3, kUnitAmpere, kDoubleLongUnsigned, i, 0);
  }
  instant(obis(1, 0, 91, 7, 0, 255), -3, kUnitAmpere, kDoubleLongUnsigned,
          [](const I& v, int) { return int64_t{v.neutral}; }, 0);
  instant(obis(1, 0, 13, 7, 0, 255), -3, kUnitNone, kLong, [](const I& v, int) { return int64_t{v.pfTotal}; }, 0);
  instant(obis(1, 0, 14, 7, 0, 255), -2, kUnitHertz, kLongUnsigned, [](const I& v, int) { return int64_t{v.f}; }, 0);
  instant(obis(1, 0, 1, 7, 0, 255), -1, kUnitWatt, kDoubleLong, [](const I& v, int) { return int64_t{v.pTotal}; }, 0);
  instant(obis(1, 0, 3, 7, 0, 255), -1, kUnitVar, kDoubleLong, [](const I& v, int) { return int64_t{v.qTotal}; }, 0);
  instant(obis(1, 0, 9, 7, 0, 255), -1, kUnitVoltAmpere, kDoubleLongUnsigned,
          [](const I& v, int) { return int64_t{v.sTotal}; }, 0);
  if (o.threePhase) {
    // The phase angles are constants and not measured. With scaler -1, 1200 tenths reads as 120.0
    // degrees and 2400 tenths as 240.0 degrees.
    const struct {
      uint8_t e;
      int16_t tenths;
    } angles[] = {{1, 1200}, {2, 2400}, {12, 1200}};
    for (const auto& a : angles) {
      measured(obis(1, 0, 81, 7, a.e, 255), -1, kUnitDegree, kLong,
               [tenths = a.tenths](SpodesMeter&, int64_t) { return int64_t{tenths}; });
    }
  }
  instant(obis(0, 0, 96, 9, 0, 255), 0, kUnitDegreeCelsius, kLong,
          [](const I& v, int) { return int64_t{v.temperature}; }, 0);
  instant(obis(0, 0, 96, 9, 128, 255), -1, kUnitDegreeCelsius, kLong,
          [](const I& v, int) { return int64_t{v.adcTemperature}; }, 0);
  // A fixed civil instant, counted from by the register below.
  const int64_t made = civilToSeconds(2025, 4, 15, 0, 0, 0);
  // Reports the local seconds elapsed since made. Any earlier local time gives a negative number,
  // which writeNumber clamps to 0 under kDoubleLongUnsigned.
  measured(obis(0, 0, 96, 8, 0, 255), 0, kUnitSecondTime, kDoubleLongUnsigned,
           [made](SpodesMeter&, int64_t local) { return local - made; });

  // Averages of load profile 2.
  const Obis averages3[] = {obis(1, 0, 32, 27, 0, 255), obis(1, 0, 52, 27, 0, 255), obis(1, 0, 72, 27, 0, 255),
                            obis(1, 0, 91, 27, 0, 255)};
  const Obis averages1[] = {obis(1, 0, 12, 27, 0, 255), obis(1, 0, 11, 27, 0, 255), obis(1, 0, 91, 27, 0, 255)};
  // Three-phase meters have three voltages plus the neutral current; single-phase meters have the
  // voltage, the phase current and the neutral current. Index k selects both the OBIS and
  // load2Average(k), in the same order as the load2 columns in profiles().
  const int averageCount = o.threePhase ? 4 : 3;
  for (int k = 0; k < averageCount; ++k) {
    // Voltages get scaler -2 in V as long-unsigned; currents get -3 in A as double-long-unsigned.
    const bool voltage = o.threePhase ? k < 3 : k == 0;
    measured(o.threePhase ? averages3[k] : averages1[k], voltage ? -2 : -3, voltage ? kUnitVolt : kUnitAmpere,
             voltage ? kLongUnsigned : kDoubleLongUnsigned,
             [k](SpodesMeter& meter, int64_t) { return int64_t{meter.load2Average(k)}; });
  }

  // Passport: rated values.
  auto rated = [&](const Obis& ln, const Value& value, int8_t scaler, uint8_t unit) {
    // These rated values are fixed registers whose reset method is disabled. For example, 2300
    // with scaler -1 is 230.0 V, and 500 with scaler -2 is 5.00 A.
    CosemObject* r = add(makeRegister(ln, value, scaler, unit));
    r->setMethodAccess(1, kNoMethodAccess);
  };
  rated(obis(1, 0, 0, 6, 0, 255), Value::longUnsigned(2300), -1, kUnitVolt);
  rated(obis(1, 0, 0, 6, 1, 255), Value::longUnsigned(500), -2, kUnitAmpere);
  rated(obis(1, 0, 0, 6, 2, 255), Value::longUnsigned(50), 0, kUnitHertz);
  rated(obis(1, 0, 0, 6, 3, 255), Value::longUnsigned(o.threePhase ? 100 : 80), 0, kUnitAmpere);
  rated(obis(1, 0, 0, 6, 4, 255), Value::longUnsigned(o.threePhase ? 4000 : 2300), -1, kUnitVolt);
  rated(obis(1, 0, 0, 3, 3, 255), Value::doubleLongUnsigned(1000), -3, kUnitActiveConstant);
  rated(obis(1, 0, 0, 3, 4, 255), Value::doubleLongUnsigned(1000), -3, kUnitReactiveConstant);

  // Maximum demand per quantity and tariff (class 4).
  SpodesMeter* meter = m;
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) {
      const Q qty = static_cast<Q>(c - 1);
      // Builds a class 4 register with five attributes and one method for each quantity and
      // tariff. Its value, capture time and reset all go to the meter's demand figures for that
      // pair.
      auto object = std::make_unique<CosemObject>(4, 0, obis(1, 0, c, 6, t, 255), 5, 1);
      object->attribute(2).get = [meter, qty, t](Context&, const Selection*, Writer& out) {
        out.doubleLongUnsigned(meter->demandRaw(qty, t));
        return uint8_t{kSuccess};
      };
      object->setValue(3, scalerUnitValue(0, c <= 2 ? kUnitWatt : kUnitVar));
      // Attribute 4 is a fixed status of 0.
      object->setValue(4, Value::unsigned8(0));
      object->attribute(5).get = [meter, qty, t](Context&, const Selection*, Writer& out) {
        uint8_t time[12];
        const int64_t at = meter->demandTime(qty, t);
        // A negative capture time means no demand has been captured. In that case the date-time is
        // written from default fields instead of being converted from seconds.
        if (at < 0) {
          DateTimeFields none;
          putDateTime(time, none);
        } else {
          // Converted with the clock's time zone, so a change of zone changes how later reads show
          // the same instant.
          dateTimeFromSeconds(time, at, meter->clock().timeZone, 0x00);
        }
        out.octetString(time, 12);
        return uint8_t{kSuccess};
      };
      object->method(1).call = [meter, qty, t](Context& ctx, Reader* params, Writer&) {
        // Parameters are optional; when present, any one value is skipped. Only one that fails to
        // decode is rejected.
        if (params != nullptr && !params->skipValue()) return uint8_t{kTypeUnmatched};
        // The meter is advanced to now first, so accumulation up to the reset is kept before the
        // figure is cleared.
        meter->advance(ctx.nowMs);
        meter->resetDemand(qty, t);
        return uint8_t{kSuccess};
      };
      add(std::move(object));
    }
  }
}

void SpodesBuilder::profiles() {
  const Obis clockLn = obis(0, 0, 1, 0, 0, 255);
  using Column = ProfileGeneric::CaptureObject;
  // The load profile is the clock followed by the four per-period energies. The load and load 1
  // profiles share these columns.
  std::vector<Column> load = {{8, clockLn, 2, 0}};
  for (uint8_t c = 1; c <= 4; ++c) load.push_back({3, obis(1, 0, c, 29, 0, 255), 2, 0});
  std::vector<Column> load2 = {{8, clockLn, 2, 0}};
  if (o.threePhase) {
    for (uint8_t c : {32, 52, 72, 91}) load2.push_back({3, obis(1, 0, c, 27, 0, 255), 2, 0});
  } else {
    for (uint8_t c : {12, 11, 91}) load2.push_back({3, obis(1, 0, c, 27, 0, 255), 2, 0});
  }
  // The day and month profiles share this list: the clock plus every energy for each quantity and
  // tariff, 1 + 4 × (kTariffs + 1) columns.
  std::vector<Column> energies = {{8, clockLn, 2, 0}};
  for (uint8_t c = 1; c <= 4; ++c) {
    for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) energies.push_back({3, obis(1, 0, c, 8, t, 255), 2, 0});
  }
  // Instant values profile: the clock, the instant values, the energies (A-, A+, R-, R+ by
  // tariff) and the angles, so that one capture fixes them all at one time.
  std::vector<Column> instants = {{8, clockLn, 2, 0}};
  const std::vector<Obis> instantNames =
      o.threePhase
          ? std::vector<Obis>{obis(1, 0, 31, 7, 0, 255), obis(1, 0, 51, 7, 0, 255), obis(1, 0, 71, 7, 0, 255),
                              obis(1, 0, 32, 7, 0, 255), obis(1, 0, 52, 7, 0, 255), obis(1, 0, 72, 7, 0, 255),
                              obis(1, 0, 33, 7, 0, 255), obis(1, 0, 53, 7, 0, 255), obis(1, 0, 73, 7, 0, 255),
                              obis(1, 0, 13, 7, 0, 255), obis(1, 0, 14, 7, 0, 255), obis(1, 0, 9, 7, 0, 255),
                              obis(1, 0, 29, 7, 0, 255), obis(1, 0, 49, 7, 0, 255), obis(1, 0, 69, 7, 0, 255),
                              obis(1, 0, 1, 7, 0, 255), obis(1, 0, 21, 7, 0, 255), obis(1, 0, 41, 7, 0, 255),
                              obis(1, 0, 61, 7, 0, 255), obis(1, 0, 3, 7, 0, 255), obis(1, 0, 23, 7, 0, 255),
                              obis(1, 0, 43, 7, 0, 255), obis(1, 0, 63, 7, 0, 255), obis(1, 0, 12, 7, 1, 255),
                              obis(1, 0, 12, 7, 2, 255), obis(1, 0, 12, 7, 3, 255), obis(1, 0, 91, 7, 0, 255)}
          : std::vector<Obis>{obis(1, 0, 12, 7, 0, 255), obis(1, 0, 11, 7, 0, 255), obis(1, 0, 91, 7, 0, 255),
                              obis(1, 0, 13, 7, 0, 255), obis(1, 0, 14, 7, 0, 255), obis(1, 0, 1, 7, 0, 255),
                              obis(1, 0, 3, 7, 0, 255), obis(1, 0, 9, 7, 0, 255)};
  for (const Obis& ln : instantNames) instants.push_back({3, ln, 2, 0});
  // Energies are listed in the order 2, 1, 4, 3 of the quantity field, which differs from the
  // energies list above.
  for (uint8_t c : {2, 1, 4, 3}) {
    for (uint8_t t = 0; t <= SpodesMeter::kTariffs; ++t) instants.push_back({3, obis(1, 0, c, 8, t, 255), 2, 0});
  }
  if (o.threePhase) {
    for (uint8_t e : {1, 2, 12}) instants.push_back({3, obis(1, 0, 81, 7, e, 255), 2, 0});
  }

  // Indexed by the SpodesProfile values, which the six assignments below fill; the array then goes
  // to the meter in attach().
  ProfileGeneric* all[6] = {};
  // The last argument is the row size given to the profile: 40 bytes for the load profiles, 128
  // for the energy profiles and 512 for the one-row instant profile.
  all[int(SpodesProfile::kLoad)] = profile(obis(1, 0, 99, 1, 0, 255), load, o.loadPeriod, o.loadRows, 40);
  all[int(SpodesProfile::kLoad1)] = profile(obis(1, 0, 99, 2, 0, 255), load, o.load1Period, o.load1Rows, 40);
  all[int(SpodesProfile::kLoad2)] = profile(obis(1, 0, 99, 3, 0, 255), load2, o.load2Period, o.load2Rows, 40);
  // The day profile captures every 86400 seconds; the month and instant profiles have period 0.
  all[int(SpodesProfile::kDay)] = profile(obis(1, 0, 98, 2, 0, 255), energies, 86400, o.dayRows, 128);
  all[int(SpodesProfile::kMonth)] = profile(obis(1, 0, 98, 1, 0, 255), energies, 0, o.monthRows, 128);
  all[int(SpodesProfile::kInstant)] = profile(obis(1, 0, 94, 7, 0, 255), instants, 0, 1, 512);
  // The scaler profiles take their scalers from registers built in registers(), which must already
  // be in s.
  scalerProfile(obis(1, 0, 94, 7, 4, 255), load);
  scalerProfile(obis(1, 0, 94, 7, 10, 255), load2);
  scalerProfile(obis(1, 0, 94, 7, 2, 255), energies);
  scalerProfile(obis(1, 0, 94, 7, 1, 255), energies);
  scalerProfile(obis(1, 0, 94, 7, 3, 255), instants);
  // Only the three load profiles have a writable capture period, and it is shared with the period
  // objects built in identification().
  for (SpodesProfile which : {SpodesProfile::kLoad, SpodesProfile::kLoad1, SpodesProfile::kLoad2}) {
    all[int(which)]->attribute(4).set = periodSetter(which);
  }
  for (SpodesProfile which : {SpodesProfile::kDay, SpodesProfile::kMonth, SpodesProfile::kInstant}) {
    all[int(which)]->attribute(4).access = kReadOnly;
  }
  all[int(SpodesProfile::kInstant)]->attribute(8).access = kReadOnly;
  // A reset is a correction the meter journals.
  SpodesMeter* meter = m;
  // Wraps method 1 of the profiles in slots 0 to 4 of all. A successful reset adds a profile-reset
  // event at the current local time; a failed one adds nothing.
  for (int which = 0; which < 5; ++which) {
    CosemObject::Method reset = all[which]->method(1).call;
    all[which]->method(1).call = [meter, reset](Context& ctx, Reader* params, Writer& ret) {
      uint8_t r = reset(ctx, params, ret);
      if (r == kSuccess) meter->addEvent(4, meter->localSeconds(ctx.nowMs), spodes_event::kProfileReset);
      return r;
    };
  }
  // Hands the clock and all six profiles to the meter.
  m->attach(s.clock(), all);
}

void SpodesBuilder::billing() {
  // Single action schedule: the end of the billing period on a day of each month at 00:00.
  SpodesMeter* meter = m;
  // Builds a single action schedule (class 22) with four attributes and no methods.
  auto object = std::make_unique<CosemObject>(22, 0, obis(0, 0, 15, 0, 0, 255), 4, 0);
  // Attribute 2 is the executed script: the script table's logical name and selector 1.
  object->setValue(2, Value::structure({Value::octetString({0, 0, 10, 0, 1, 255}), Value::longUnsigned(1)}));
  object->setValue(3, Value::enumerated(1));
  object->attribute(4).access = kReadWrite;
  // The execution time is always reported as one entry. The time is 00:00:00.00 and the date sets
  // only the day of month from the meter's billing day, with every other date field 0xFF, which is
  // unspecified.
  object->attribute(4).get = [meter](Context&, const Selection*, Writer& out) {
    const uint8_t time[4] = {0, 0, 0, 0};
    const uint8_t date[5] = {0xFF, 0xFF, 0xFF, meter->billingDay(), 0xFF};
    out.array(1);
    out.structure(2);
    out.octetString(time, 4);
    out.octetString(date, 5);
    return uint8_t{kSuccess};
  };
  // Accepts an array of {time of 4 bytes, date of 5 bytes} entries. Every entry is checked, but
  // only the day of month of the first is used, and the times are ignored.
  object->attribute(4).set = [meter](Context& ctx, Reader& in) {
    if (!in.expect(kArray)) return uint8_t{kTypeUnmatched};
    size_t count = in.length();
    uint8_t day = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t *time = nullptr, *date = nullptr;
      size_t timeLength = 0, dateLength = 0;
      if (!in.expect(kStructure) || in.length() != 2 || !in.octetString(time, timeLength) ||
          !in.octetString(date, dateLength) || timeLength != 4 || dateLength != 5) {
        return uint8_t{kTypeUnmatched};
      }
      if (i == 0) day = date[3];
    }
    // An empty array is rejected, so a schedule is never left without a day.
    if (count == 0 || !in.atEnd()) return uint8_t{kTypeUnmatched};
    // The meter is advanced to now before the day changes. A day the meter refuses returns
    // kOtherReason and adds no event.
    meter->advance(ctx.nowMs);
    if (!meter->setBillingDay(day)) return uint8_t{kOtherReason};
    meter->addEvent(4, meter->localSeconds(ctx.nowMs), spodes_event::kBillingDayChanged);
    return uint8_t{kSuccess};
  };
  add(std::move(object));
}

void SpodesBuilder::associations() {
  // Adds the association object 0.0.40.0.0, then one association for each client address 16, 32
  // and 48.
  add(std::make_unique<AssociationLn>(obis(0, 0, 40, 0, 0, 255)));
  add(std::make_unique<AssociationLn>(obis(0, 0, 40, 0, 1, 255), 16));
  add(std::make_unique<AssociationLn>(obis(0, 0, 40, 0, 2, 255), 32));
  add(std::make_unique<AssociationLn>(obis(0, 0, 40, 0, 3, 255), 48));
  // Maps SAP 1 to the logical device name set by identification().
  add(makeSapAssignment(obis(0, 0, 41, 0, 0, 255), {{1, logicalDeviceName}}));
}

void SpodesBuilder::ports() {
  // IEC HDLC set-up (class 23, version 1) per port. Port 0 is the line the server answers on.
  const uint16_t transmitLimit = s.maxInfoTransmit, receiveLimit = s.maxInfoReceive;
  for (uint8_t port = 0; port < o.ports; ++port) {
    // Builds an object with class 23, version 1 and nine attributes.
    auto object = std::make_unique<CosemObject>(23, 1, obis(0, port, 22, 0, 0, 255), 9, 0);
    object->setValue(2, Value::enumerated(5));  // 9600 baud
    object->setValue(3, Value::unsigned8(1));
    object->setValue(4, Value::unsigned8(1));
    object->setValue(5, Value::longUnsigned(128));
    object->setValue(6, Value::longUnsigned(128));
    object->setValue(7, Value::longUnsigned(25));
    object->setValue(8, Value::longUnsigned(120));
    // Port 0's address follows the line until one is written (0: not written).
    object->setValue(9, Value::longUnsigned(port == 0 ? 0 : static_cast<uint16_t>(16 + port)));
    for (uint8_t a = 2; a <= 9; ++a) object->attribute(a).access = kReadWrite;
    CosemObject* raw = object.get();
    // Range checks of every port; port 0 also follows and changes the server's own settings.
    struct Limit {
      uint8_t attribute, tag;
      int64_t min, max;
    };
    // Each limit gives an attribute, its required type and its range. An out-of-range value gets
    // kOtherReason; a wrong type gets kTypeUnmatched.
    const Limit limits[] = {{2, kEnum, 0, 9},         {3, kUnsigned, 1, 7},         {4, kUnsigned, 1, 7},
                            {5, kLongUnsigned, 32, transmitLimit}, {6, kLongUnsigned, 32, receiveLimit},
                            {7, kLongUnsigned, 20, 6000}, {8, kLongUnsigned, 0, 65535}, {9, kLongUnsigned, 16, 0x3FFD}};
    for (const Limit& l : limits) {
      raw->attribute(l.attribute).set = [raw, l, port](Context& ctx, Reader& in) {
        if (in.peek() != l.tag) return uint8_t{kTypeUnmatched};
        int64_t v = in.integerValue();
        if (!in.ok() || !in.atEnd()) return uint8_t{kTypeUnmatched};
        if (v < l.min || v > l.max) return uint8_t{kOtherReason};
        // Three bytes hold the largest encoding here: a long-unsigned is a tag plus two bytes.
        uint8_t encoded[3];
        Writer w(encoded, sizeof(encoded));
        // v is already within range, so writeNumber's clamp does not change it.
        writeNumber(w, l.tag, v);
        raw->attribute(l.attribute).value.assign(encoded, encoded + w.size());
        // On port 0 a stored write also becomes the server's live setting. The inactivity timeout
        // is given in seconds and kept in milliseconds, so 120 becomes 120000.
        if (port == 0) {
          ServerState& st = ctx.server->state();
          if (l.attribute == 3) st.windowTransmit = static_cast<uint8_t>(v);
          if (l.attribute == 4) st.windowReceive = static_cast<uint8_t>(v);
          if (l.attribute == 5) st.maxInfoTransmit = static_cast<uint16_t>(v);
          if (l.attribute == 6) st.maxInfoReceive = static_cast<uint16_t>(v);
          if (l.attribute == 8) st.inactivityMs = v * 1000;
        }
        return uint8_t{kSuccess};
      };
    }
    if (port == 0) {
      // Port 0 reads attributes 3 to 6 and 8 from the server's live state, so they show values
      // changed by the server itself and not only those written here. Attributes 2 and 7 keep
      // their stored values.
      raw->attribute(3).get = [](Context& ctx, const Selection*, Writer& out) {
        out.unsigned8(ctx.server->state().windowTransmit);
        return uint8_t{kSuccess};
      };
      raw->attribute(4).get = [](Context& ctx, const Selection*, Writer& out) {
        out.unsigned8(ctx.server->state().windowReceive);
        return uint8_t{kSuccess};
      };
      raw->attribute(5).get = [](Context& ctx, const Selection*, Writer& out) {
        out.longUnsigned(ctx.server->state().maxInfoTransmit);
        return uint8_t{kSuccess};
      };
      raw->attribute(6).get = [](Context& ctx, const Selection*, Writer& out) {
        out.longUnsigned(ctx.server->state().maxInfoReceive);
        return uint8_t{kSuccess};
      };
      raw->attribute(9).get = [raw](Context& ctx, const Selection*, Writer& out) {
        const auto& written = raw->attribute(9).value;
        // Bytes 1 and 2 follow the type tag of the stored long-unsigned. The setter's minimum of
        // 16 means a written address is never 0, so once an address is written, the line address
        // is no longer shown.
        const uint16_t value = static_cast<uint16_t>((written[1] << 8) | written[2]);
        out.longUnsigned(value != 0 ? value : ctx.server->state().lowerAddress);
        return uint8_t{kSuccess};
      };
      raw->attribute(8).get = [](Context& ctx, const Selection*, Writer& out) {
        // Milliseconds are shown as whole seconds, capped at 65535.
        out.longUnsigned(static_cast<uint16_t>(std::min<int64_t>(ctx.server->state().inactivityMs / 1000, 65535)));
        return uint8_t{kSuccess};
      };
    }
    add(std::move(object));
  }
}

// Must run after every group has added its objects, since it changes only the objects present in
// s.
void SpodesBuilder::restrictClients() {
  // Public (16) and reader (32) clients read only; the configurator (48) keeps every right.
  for (auto& object : s.objects) {
    for (size_t i = 1; i <= object->attributeCount(); ++i) {
      const uint8_t index = static_cast<uint8_t>(i);
      const uint8_t access = object->attribute(index).access;
      // Any attribute with a write bit becomes no access for clients 16 and 32 if it was
      // write-only, and read-only otherwise. Client 48 keeps the access set when the object was
      // built.
      if (access & kWriteOnly) {
        for (uint16_t client : {16, 32}) object->setAccess(index, access == kWriteOnly ? kNoAccess : kReadOnly, client);
      }
    }
    // Every method is denied to clients 16 and 32, including methods that were already denied.
    for (size_t i = 1; i <= object->methodCount(); ++i) {
      for (uint16_t client : {16, 32}) object->setMethodAccess(static_cast<uint8_t>(i), kNoMethodAccess, client);
    }
  }
  // Everybody may fix the instant values; the reader may change its own password.
  CosemObject* instants = s.find(obis(1, 0, 94, 7, 0, 255));
  // Method 2 of the instant profile is granted back after the blanket denial above.
  for (uint16_t client : {16, 32}) instants->setMethodAccess(2, kMethodAllowed, client);
  // Attribute 7 of client 32's association is made write-only for that client; the comment above
  // calls it the reader's own password.
  s.find(obis(0, 0, 40, 0, 2, 255))->setAccess(7, kWriteOnly, 32);
}

// ---------------------------------------------------------------------------------------------

ServerState spodesServer(const SpodesOptions& options) {
  ServerState s;
  static const uint8_t ek[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  static const uint8_t ak[16] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7,
                                 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF};
  std::memcpy(s.encryptionKey, ek, 16);
  std::memcpy(s.authenticationKey, ak, 16);
  std::memcpy(s.systemTitle, "KELSPD01", 8);
  ClientConfig pub;
  pub.address = 16;
  // Each client's mechanisms field is a bit mask of the authentication mechanisms it may use. The
  // configurator allows two mechanisms.
  pub.mechanisms = 1u << kLowest;
  ClientConfig reader;
  reader.address = 32;
  reader.mechanisms = 1u << kLow;
  reader.secret = bytesOf("12345678");
  ClientConfig configurator;
  configurator.address = 48;
  configurator.mechanisms = (1u << kLow) | (1u << kHlsAes);
  configurator.secret = bytesOf("1234567812345678");
  s.clients = {pub, reader, configurator};
  s.responseCapacity = 1 << 20;
  // Requests can be far smaller than the 1 MiB response limit but must still hold the largest
  // image block.
  s.requestCapacity = 64 * 1024;  // image blocks up to the client's largest (7648 bytes) and more

  auto meter = std::make_unique<SpodesMeter>(options);
  // The builder's lambdas keep a raw pointer to the meter. That pointer stays valid after the
  // meter moves into s.extension, because only the unique_ptr moves.
  SpodesBuilder b(s, *meter);
  // The clock comes first and restrictClients last, for the reasons given at those functions.
  b.clock();
  b.identification();
  b.registers();
  b.profiles();
  b.billing();
  b.journals();
  b.calendar();
  b.control();
  b.imageTransfer();
  b.display();
  b.associations();
  b.ports();
  b.restrictClients();
  // The meter's history is run once the whole catalogue exists and before ownership passes to the
  // server state.
  meter->runHistory();
  s.extension = std::move(meter);
  return s;
}

SpodesMeter& spodesMeter(ServerState& state) {
  // Any other or absent extension aborts, so callers never get a null reference.
  auto* meter = dynamic_cast<SpodesMeter*>(state.extension.get());
  if (meter == nullptr) std::abort();  // not a SPODES server: a test error
  return *meter;
}

SpodesMeter& spodesMeter(ServerSim& server) { return spodesMeter(server.state()); }

// Reads one attribute the way a client request would and decodes the result into a Value. An empty
// Value means an unknown object, an attribute out of range, a refusal or data that cannot be
// decoded.
Value spodesRead(ServerSim& server, const Obis& ln, uint8_t attribute, int64_t nowMs) {
  ServerState& st = server.state();
  // The extension runs its before-request step first, so the meter is current at nowMs before the
  // read.
  if (st.extension) st.extension->beforeRequest(server, nowMs);
  CosemObject* object = st.find(ln);
  if (object == nullptr || attribute < 1 || attribute > object->attributeCount()) return Value{};
  std::vector<uint8_t> buffer;
  // Buffers grow by sixteen times, capped by the response capacity. With 1 << 20 the tries are
  // 4096, 65536 and 1048576 bytes; after the last one the loop stops.
  for (size_t capacity = 4096;; capacity *= 16) {
    buffer.assign(std::min(capacity, st.responseCapacity), 0);
    Writer w(buffer.data(), buffer.size());
    Context ctx{&server, nullptr, 0, nowMs};
    const uint8_t r = server.readAttribute(*object, attribute, ctx, w);
    if (r == kSuccess && w.ok()) {
      buffer.resize(w.size());
      break;
    }
    // A retry happens only when the writer ran out of space or the read returned kOtherReason; any
    // other failure returns an empty Value at once.
    const bool overflow = !w.ok() || r == kOtherReason;
    if (!overflow || capacity >= st.responseCapacity) return Value{};  // refused, or too large
  }
  Value v;
  if (!decode(buffer, v)) return Value{};
  return v;
}

// Sets refuseGet on attribute 3, the scaler_unit, to result. An unknown logical name or an object
// with fewer than three attributes is left unchanged.
void refuseScaler(ServerState& state, const Obis& ln, uint8_t result) {
  CosemObject* object = state.find(ln);
  if (object != nullptr && object->attributeCount() >= 3) object->attribute(3).refuseGet = result;
}

}  // namespace kel::sim::dlms
