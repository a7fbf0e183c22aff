// The SPODES meter's event journals (class 7, one row per event: the time, then the event's code
// or data) with their event code objects, the events the meter records itself (clock
// corrections, relay, calendar, firmware, profile resets) and the history it was built with.
#include <algorithm>
#include <cstring>

#include "dlms/spodes_catalogue.h"

namespace kel::sim::dlms {

namespace {

constexpr int64_t kDay = 86400;

uint32_t mix(uint64_t x) {
  x ^= x >> 31;
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return static_cast<uint32_t>(x);
}

// Journal type -> E group of 0.0.99.98.E.255 (-1: no journal of that type).
int journalGroup(int type) {
  if (type >= 1 && type <= 9) return type - 1;
  if (type == 11) return 9;
  if (type == 12) return 13;
  return -1;
}

const Obis kCorrectionTime = {0, 0, 96, 2, 12, 255};

}  // namespace

bool SpodesMeter::addEvent(int type, int64_t local, uint16_t code) {
  ProfileGeneric* j = journal(type);
  if (j == nullptr || type == 12) return false;
  uint8_t row[32];
  Writer w(row, sizeof(row));
  uint8_t time[12];
  dateTimeFromSeconds(time, local, clock_->timeZone, 0x00);
  w.structure(2);
  w.octetString(time, 12);
  if (type == 11) {
    w.longUnsigned(code);
  } else {
    w.unsigned8(static_cast<uint8_t>(code));
  }
  lastEvent_[type] = code;
  return j->appendRow(row, w.size());
}

void SpodesMeter::addTimeCorrection(int64_t newLocal, int64_t oldLocal, bool shifted) {
  lastCorrectionFrom_ = oldLocal;
  if (ProfileGeneric* j = journal(12)) {
    uint8_t row[40];
    Writer w(row, sizeof(row));
    uint8_t time[12];
    w.structure(2);
    dateTimeFromSeconds(time, newLocal, clock_->timeZone, 0x00);
    w.octetString(time, 12);
    dateTimeFromSeconds(time, oldLocal, clock_->timeZone, 0x00);
    w.octetString(time, 12);
    j->appendRow(row, w.size());
  }
  addEvent(4, newLocal, shifted ? spodes_event::kTimeShifted : spodes_event::kTimeSet);
}

// The events of one day of the history, from the day's number alone: voltage dips, over-voltage
// and over-current, power cuts, weekly clock corrections, a magnetic field now and then, daily
// sessions, failed logins, monthly self-tests, tg phi and quality reports.
void SpodesMeter::historyEvents(int64_t dayStart) {
  struct Event {
    int64_t at;
    int type;
    uint16_t code;
    int64_t from;  // journal 12: the time before the correction
  } events[24];
  int count = 0;
  const uint64_t d = static_cast<uint64_t>(dayStart / kDay);
  const int phases = options_.threePhase ? 3 : 1;
  auto add = [&](int64_t offset, int type, uint16_t code, int64_t from = 0) {
    if (count < 24) events[count++] = {dayStart + offset, type, code, from};
  };
  auto r = [&](uint64_t salt) { return mix(d * 131 + salt); };
  if (r(1) % 5 == 0) {
    const uint16_t k = static_cast<uint16_t>(r(2) % phases);
    const int64_t at = 7200 + r(3) % 7200;
    add(at, 1, static_cast<uint16_t>(spodes_event::kPhaseLost + 2 * k));
    add(at + 30 + r(4) % 570, 1, static_cast<uint16_t>(spodes_event::kPhaseLost + 1 + 2 * k));
  }
  if (r(5) % 11 == 0) {
    const uint16_t k = static_cast<uint16_t>(r(6) % phases);
    add(19 * 3600 + r(7) % 3000, 1, static_cast<uint16_t>(spodes_event::kOverVoltage + 2 * k));
    add(19 * 3600 + 3300 + r(8) % 200, 1, static_cast<uint16_t>(spodes_event::kOverVoltage + 1 + 2 * k));
  }
  if (r(9) % 9 == 0) {
    add(18 * 3600 + r(10) % 1800, 2, spodes_event::kOverCurrent);
    add(18 * 3600 + 2400, 2, spodes_event::kOverCurrent + 1);
  }
  if (r(11) % 23 == 0) {
    add(14 * 3600 + 300, 3, spodes_event::kPowerOff);
    add(14 * 3600 + 2820, 3, spodes_event::kPowerOn);
  }
  if (d % 7 == 3) {
    const int64_t drift = static_cast<int64_t>(r(12) % 9) - 4;
    add(4 * 3600, 12, 0, 4 * 3600 + drift);
  }
  if (r(13) % 37 == 0) {
    add(23 * 3600 + r(14) % 1200, 5, spodes_event::kMagnetStart);
    add(23 * 3600 + 1500, 5, spodes_event::kMagnetEnd);
  }
  add(10 * 3600 + 900 + r(15) % 600, 6, spodes_event::kSessionOpened);
  add(10 * 3600 + 1600, 6, spodes_event::kSessionClosed);
  if (r(16) % 29 == 0) add(11 * 3600 + r(17) % 3600, 7, spodes_event::kAuthenticationFailed);
  DateTimeFields date;
  secondsToCivil(dayStart, date);
  if (date.day == 1) add(300, 8, spodes_event::kSelfTestPassed);
  if (r(18) % 13 == 0) {
    add(20 * 3600, 9, spodes_event::kTanPhiStart);
    add(21 * 3600 + 1800, 9, spodes_event::kTanPhiEnd);
  }
  if (r(19) % 5 == 0) add(12 * 3600, 11, static_cast<uint16_t>(1u << (r(20) % 4)));
  std::sort(events, events + count, [](const Event& a, const Event& b) { return a.at < b.at; });
  for (int i = 0; i < count; ++i) {
    if (events[i].type == 12) {
      addTimeCorrection(events[i].at, dayStart + events[i].from, true);
    } else {
      addEvent(events[i].type, events[i].at, events[i].code);
    }
  }
}

void SpodesBuilder::journals() {
  const Obis clockLn = obis(0, 0, 1, 0, 0, 255);
  SpodesMeter* meter = m;
  for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}) {
    if (o.missingJournals & (1u << type)) continue;
    const uint8_t e = static_cast<uint8_t>(journalGroup(type));
    // The event code object of the journal: the last code (type 12: the time before the last
    // clock correction).
    Obis codeLn = type == 12 ? kCorrectionTime : obis(0, 0, 96, 11, e, 255);
    CosemObject* code = data(codeLn, type == 12 ? Value::octetString(std::vector<uint8_t>(12, 0xFF))
                                                : type == 11 ? Value::longUnsigned(0) : Value::unsigned8(0));
    code->attribute(2).get = [meter, type](Context&, const Selection*, Writer& out) {
      if (type == 12) {
        uint8_t time[12];
        if (meter->lastCorrectionFrom() < 0) {
          DateTimeFields none;
          putDateTime(time, none);
        } else {
          dateTimeFromSeconds(time, meter->lastCorrectionFrom(), meter->clock().timeZone, 0x00);
        }
        out.octetString(time, 12);
      } else if (type == 11) {
        out.longUnsigned(meter->lastEvent(type));
      } else {
        out.unsigned8(static_cast<uint8_t>(meter->lastEvent(type)));
      }
      return uint8_t{kSuccess};
    };
    std::vector<ProfileGeneric::CaptureObject> columns = {{8, clockLn, 2, 0}, {1, codeLn, 2, 0}};
    ProfileGeneric* j = profile(obis(0, 0, 99, 98, e, 255), columns, 0, o.journalRows, type == 12 ? 34 : 24);
    j->attribute(4).access = kReadOnly;
    m->attachJournal(type, j);
  }
}

}  // namespace kel::sim::dlms
