// Application side of the simulated single-phase meter: every command it answers. A handler
// fills `answer` with the command echo and the answer data and returns its length; 0 means the
// meter stays silent (unknown command, wrong data length, data it refuses), and then nothing of
// the state has changed.
#include <cstring>

#include "single_phase/meter_detail.h"
#include "single_phase/meter_sim.h"

namespace kel::sim::single_phase {

namespace detail {

// dispatch requires a payload of exactly this many bytes plus the command byte. A value of 0 marks
// a read with no argument; for example, 0x02 carries seven time bytes, 0x10 eight day/month pairs
// plus a table index, and 0x11 sixteen tariff entries plus a month/type byte.
int requestDataLength(uint8_t command) {
  switch (command) {
    case 0x00: case 0x01: case 0x0D: case 0x14:
      return 4;
    case 0x02:
      return 7;
    case 0x03: case 0x04: case 0x0C: case 0x0F: case 0x70:
      return 2;
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B:
    case 0x71: case 0x73: case 0x74: case 0x75:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x38: case 0x3A:
    case 0x86:
      return 1;
    case 0x10:
      return 17;
    case 0x11:
      return 33;
    case 0x12: case 0x13:
      return 9;
    case 0x72:
      return 16;
    case 0x37:
      return 4;
    case 0x39:
      return 3;
    case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28:
    case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
    case 0x60: case 0x61: case 0x62: case 0x63: case 0x64: case 0x65: case 0x66: case 0x67: case 0x68:
    case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F:
    case 0x80: case 0x81: case 0x82: case 0x85: case 0x87:
      return 0;
    default:
      return -1;
  }
}

}  // namespace detail

namespace {

// Commands in these ranges go to write and stamp lastWrite; 0x0E lies in the range but
// requestDataLength returns -1 for it, so dispatch refuses it first.
bool isWrite(uint8_t command) { return command <= 0x14 || (command >= 0x70 && command <= 0x75); }

// Seven BCD bytes: second, minute, hour, weekday (1 Monday .. 7 Sunday), day, month, year.
void putTime(uint8_t* out, const MeterClock& c) {
  out[0] = toBcd(c.second);
  out[1] = toBcd(c.minute);
  out[2] = toBcd(c.hour);
  out[3] = toBcd(weekday(c));
  out[4] = toBcd(c.day);
  out[5] = toBcd(c.month);
  // Only the two-digit year is sent; the century is implied.
  out[6] = toBcd(c.year % 100);
}

// Four 4-byte BCD counters, 16 bytes in all, each holding at most eight digits.
void putEnergies(uint8_t* out, const uint32_t energy[4]) {
  for (int k = 0; k < 4; ++k) putBcd(out + 4 * k, energy[k], 4);
}

// Check bytes of the history entries: the frame CRC over `bytes`, in frame order. `damaged`
// inverts them (a flash cell that lost its data).
void putCheck(uint8_t* out, const uint8_t* bytes, size_t length, bool damaged) {
  // Written low byte first, the order appendCrc uses, so a reader can verify it the same way as a
  // frame CRC.
  uint16_t crc = crc16(bytes, length);
  if (damaged) crc = static_cast<uint16_t>(~crc);
  out[0] = static_cast<uint8_t>(crc & 0xFF);
  out[1] = static_cast<uint8_t>(crc >> 8);
}

// Erased check bytes: 0xFF 0xFF unless that happens to be the CRC of the erased entry.
void putErasedCheck(uint8_t* out, const uint8_t* bytes, size_t length) {
  out[0] = 0xFF;
  // Because the check is read low byte first, 0xFF 0xFF would be a valid check for bytes whose CRC
  // is 0xFFFF; in that case 0xFE keeps an erased entry from ever passing as written.
  out[1] = crc16(bytes, length) == 0xFFFF ? 0xFE : 0xFF;
}

}  // namespace

// payload is the command byte and its data, since handleFrame passes the frame without its address
// and CRC. Any other length than 1 + requestDataLength makes the meter stay silent.
size_t MeterSim::dispatch(const uint8_t* payload, size_t length, uint8_t* answer) {
  const uint8_t command = payload[0];
  const int expected = detail::requestDataLength(command);
  if (expected < 0 || length != static_cast<size_t>(expected) + 1) return 0;
  const size_t n = isWrite(command) ? write(payload, length, answer) : read(payload, length, answer);
  // Only a write that was accepted moves lastWrite. Group-address writes count too, because
  // handleFrame dispatches them even though no answer is sent.
  if (n > 0 && isWrite(command)) state_.lastWrite = state_.clock;
  return n;
}

// Each case checks all of its data before touching state, so a refused write returns 0 with
// nothing changed.
size_t MeterSim::write(const uint8_t* payload, size_t, uint8_t* answer) {
  const uint8_t command = payload[0];
  const uint8_t* d = payload + 1;
  MeterState& s = state_;
  switch (command) {
    case 0x00:
      s.address = getBe32(d);
      break;
    case 0x01:
      s.groupAddress = getBe32(d);
      break;
    case 0x02: {
      uint8_t f[7];
      for (int i = 0; i < 7; ++i) {
        if (!fromBcd(d[i], f[i])) return 0;
      }
      // f[3] is the weekday: the meter computes its own from the date.
      if (f[0] > 59 || f[1] > 59 || f[2] > 23 || !validDate(2000u + f[6], f[5], f[4])) return 0;
      // The year is 2000 plus two BCD digits, so it lies in 2000..2099.
      MeterClock c;
      c.second = f[0];
      c.minute = f[1];
      c.hour = f[2];
      c.day = f[4];
      c.month = f[5];
      c.year = static_cast<uint16_t>(2000 + f[6]);
      s.clock = c;
      // Drops the fraction of a second carried from the old clock, so the new time starts on a
      // whole second.
      clockRemainderMs_ = 0;
      break;
    }
    case 0x03: {
      uint32_t value = 0;
      // Two BCD bytes allow 0..9999.
      if (!getBcd(d, 2, value)) return 0;
      s.powerLimit = value;
      break;
    }
    case 0x04: {
      uint32_t value = 0;
      if (!getBcd(d, 2, value)) return 0;
      s.energyLimit = value;
      break;
    }
    case 0x05:
      s.summerTimeFlag = d[0];
      break;
    case 0x06:
      // The top three bits must be clear, which leaves 0x00..0x1F.
      if (d[0] & 0xE0) return 0;
      s.timeCorrection1 = d[0];
      break;
    case 0x07:
      s.dryOutputMode = d[0];
      break;
    case 0x08:
      if (d[0] > 4) return 0;
      s.baudCode = d[0];
      break;
    case 0x09:
      s.displayMode = d[0];
      break;
    case 0x0A:
      if (d[0] < 1 || d[0] > 4) return 0;
      s.tariffsNumber = d[0];
      break;
    case 0x0B:
      if (d[0] < 1 || d[0] > 4) return 0;
      s.activeTariff = d[0];
      break;
    case 0x0C:
      // Only the exact bytes 0x04 0x00 reset the flag, and each reset is counted.
      if (d[0] != 0x04 || d[1] != 0x00) return 0;
      s.batteryFlag = 0;
      ++s.batteryFlagResets;
      break;
    case 0x0D:
      // Each of the four delay bytes must be at least 4; they are stored as raw bytes, not BCD.
      for (int i = 0; i < 4; ++i) {
        if (d[i] < 4) return 0;
      }
      std::memcpy(s.displayDelay, d, 4);
      break;
    case 0x0F:
      s.powerLimitMode[0] = d[0];
      s.powerLimitMode[1] = d[1];
      break;
    case 0x10: {
      // d[0..15] are eight day/month BCD pairs and d[16] selects table 0 or 1. The table is built
      // aside and copied only after every pair passes, so one bad pair leaves the stored table as
      // it was. The day is checked only against 1..31, not against the month's length.
      const uint8_t index = d[16];
      if (index > 1) return 0;
      HolidayEntry table[8];
      for (int i = 0; i < 8; ++i) {
        const uint8_t dayByte = d[2 * i], monthByte = d[2 * i + 1];
        if (dayByte == 0xFF && monthByte == 0xFF) continue;
        uint8_t day = 0, month = 0;
        if (!fromBcd(dayByte, day) || !fromBcd(monthByte, month) || day < 1 || day > 31 || month < 1 || month > 12) {
          return 0;
        }
        table[i] = {day, month};
      }
      std::memcpy(s.holidays[index], table, sizeof(table));
      break;
    }
    case 0x11: {
      // The high nibble is the month 0..11 and the low nibble the day type 0..7.
      const uint8_t month = d[32] >> 4, type = d[32] & 0x0F;
      if (month > 11 || type > 7) return 0;
      TariffEntry table[16];
      for (int i = 0; i < 16; ++i) {
        const uint8_t first = d[2 * i], second = d[2 * i + 1];
        if (first == 0xFF && second == 0xFF) continue;
        uint8_t hour = 0, minute = 0;
        // First byte: tariff in the top two bits and BCD hour in the low six; second byte: BCD
        // minute. For example, 0x52 0x30 gives tariff 1 at 12:30.
        if (!fromBcd(first & 0x3F, hour) || !fromBcd(second, minute) || hour > 23 || minute > 59) return 0;
        table[i] = {static_cast<uint8_t>(first >> 6), hour, minute};
      }
      std::memcpy(s.tariffTables[month][type], table, sizeof(table));
      break;
    }
    case 0x12:
    case 0x13: {
      // The eight zero bytes act as a confirmation. d[8] selects one of three maxima groups; 0x12
      // clears slot 0 and 0x13 slot 1, each to power 0 stamped with the current clock.
      for (int i = 0; i < 8; ++i) {
        if (d[i] != 0) return 0;
      }
      if (d[8] > 2) return 0;
      s.maxima[d[8]][command == 0x13 ? 1 : 0] = {0, s.clock};
      break;
    }
    case 0x14:
      // Only four zero bytes clear the second running-time counter; the first counter is left
      // alone.
      if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0) return 0;
      s.runningTime[1] = 0;
      break;
    case 0x70:
      s.additionalDisplayMode[0] = d[0];
      s.additionalDisplayMode[1] = d[1];
      break;
    case 0x71:
      if (d[0] == 0xAA) {
        s.relayControlMode = 0xAA;
        s.relayConnected = false;
      } else if (d[0] == 0x5A) {
        // Connect order: the relay closes unless a disconnect order (0xAA) is still in force.
        if (s.relayControlMode != 0xAA) s.relayConnected = true;
      } else {
        // Any other value replaces the mode. This releases a standing 0xAA, so a later 0x5A can
        // close the relay, but it does not close the relay itself.
        s.relayControlMode = d[0];
      }
      break;
    case 0x72: {
      TariffEnergyLimit limits[4];
      for (int k = 0; k < 4; ++k) {
        // Four groups of three BCD bytes (a limit of up to 999999) and a raw flag byte; they are
        // stored only if all four limits decode.
        if (!getBcd(d + 4 * k, 3, limits[k].limit)) return 0;
        limits[k].flag = d[4 * k + 3];
      }
      std::memcpy(s.tariffEnergyLimits, limits, sizeof(limits));
      break;
    }
    case 0x73:
      s.lcdUnderBattery = d[0];
      break;
    case 0x74:
      s.plc2Enable = d[0];
      break;
    case 0x75:
      s.timeoutMultiplier = d[0];
      break;
    default:
      return 0;
  }
  // The answer to a write is just the command echo.
  answer[0] = command;
  return 1;
}

size_t MeterSim::read(const uint8_t* payload, size_t, uint8_t* answer) {
  const uint8_t command = payload[0];
  const uint8_t* d = payload + 1;
  const MeterState& s = state_;
  // Every read answer is the command echo followed by data, so each return value is 1 plus the
  // data length.
  uint8_t* out = answer + 1;
  answer[0] = command;
  switch (command) {
    case 0x20:
      putBe32(out, s.groupAddress);
      return 5;
    case 0x21:
      putTime(out, s.clock);
      return 8;
    case 0x22:
      // Produces the same bytes as putBcd with two bytes: 1234 gives 0x12 0x34.
      out[0] = toBcd(s.powerLimit / 100 % 100);
      out[1] = toBcd(s.powerLimit % 100);
      return 3;
    case 0x23:
      putBcd(out, s.energyLimit, 2);
      return 3;
    case 0x24:
      out[0] = s.summerTimeFlag;
      return 2;
    case 0x25:
      out[0] = s.timeCorrection1;
      return 2;
    case 0x26:
      out[0] = toBcd(s.payloadPower[0]);
      out[1] = toBcd(s.payloadPower[1]);
      return 3;
    case 0x27:
      putEnergies(out, s.active);
      return 17;
    case 0x85:
      // Reactive energies are answered only by an extended meter; otherwise the meter stays
      // silent.
      if (!s.extended) return 0;
      putEnergies(out, s.reactive);
      return 17;
    case 0x28:
      // The first three firmware bytes are sent raw and the last three as BCD.
      out[0] = s.firmware[0];
      out[1] = s.firmware[1];
      out[2] = s.firmware[2];
      out[3] = toBcd(s.firmware[3]);
      out[4] = toBcd(s.firmware[4]);
      out[5] = toBcd(s.firmware[5]);
      return 7;
    case 0x29:
      out[0] = toBcd(s.batteryVoltage[0]);
      out[1] = toBcd(s.batteryVoltage[1]);
      return 3;
    case 0x2A:
      out[0] = s.displayMode;
      return 2;
    case 0x2B:
      putTime(out, s.lastPowerOff);
      return 8;
    case 0x2C:
      putTime(out, s.lastPowerOn);
      return 8;
    case 0x2D:
      out[0] = s.dryOutputMode;
      return 2;
    case 0x2E:
      out[0] = s.tariffsNumber;
      return 2;
    case 0x2F:
      putBe32(out, s.serial);
      return 5;
    case 0x30: {
      if (d[0] > 1) return 0;
      for (int i = 0; i < 8; ++i) {
        const HolidayEntry& h = s.holidays[d[0]][i];
        // A day or month of 0xFF marks an empty slot, which is sent as 0xFF 0xFF, the same pair
        // write skips.
        const bool used = h.day != 0xFF && h.month != 0xFF;
        out[2 * i] = used ? toBcd(h.day) : 0xFF;
        out[2 * i + 1] = used ? toBcd(h.month) : 0xFF;
      }
      return 17;
    }
    case 0x31: {
      const uint8_t month = d[0] >> 4, type = d[0] & 0x0F;
      if (month > 11 || type > 7) return 0;
      for (int i = 0; i < 16; ++i) {
        const TariffEntry& e = s.tariffTables[month][type][i];
        // Entries outside tariff 0..3, hour 0..23 or minute 0..59 count as empty and read back as
        // 0xFF 0xFF; the others are re-encoded the way write decodes them.
        const bool used = e.tariff <= 3 && e.hour <= 23 && e.minute <= 59;
        out[2 * i] = used ? static_cast<uint8_t>((e.tariff << 6) | toBcd(e.hour)) : 0xFF;
        out[2 * i + 1] = used ? toBcd(e.minute) : 0xFF;
      }
      return 33;
    }
    case 0x32:
    case 0x38: {
      if (command == 0x38 && !s.extended) return 0;
      const bool reactive = command == 0x38;
      // d[0] of 0..11 selects a month's counters and 15 the year-start counters; 12..14 and
      // anything above are refused.
      if (d[0] == 15) {
        putEnergies(out, reactive ? s.yearStartReactive : s.yearStartActive);
      } else if (d[0] < 12) {
        putEnergies(out, reactive ? s.monthReactive[d[0]] : s.monthActive[d[0]]);
      } else {
        return 0;
      }
      return 17;
    }
    case 0x33: {
      if (d[0] > 2) return 0;
      for (int j = 0; j < 2; ++j) {
        const Maximum& m = s.maxima[d[0]][j];
        // Each maximum takes 8 bytes: power as two BCD bytes, then hour, minute, second, day,
        // month and two-digit year.
        uint8_t* g = out + 8 * j;
        putBcd(g, m.power, 2);
        g[2] = toBcd(m.at.hour);
        g[3] = toBcd(m.at.minute);
        g[4] = toBcd(m.at.second);
        g[5] = toBcd(m.at.day);
        g[6] = toBcd(m.at.month);
        g[7] = toBcd(m.at.year % 100);
      }
      return 17;
    }
    case 0x34:
    case 0x35:
    case 0x3A: {
      // d[0] indexes the entry; journals 1, 2 and 5 hold 7-byte entries that are sent as stored.
      if (d[0] >= kJournalEntries) return 0;
      const auto& journal = command == 0x34 ? s.journal1 : (command == 0x35 ? s.journal2 : s.journal5);
      std::memcpy(out, journal[d[0]], 7);
      return 8;
    }
    case 0x36:
      if (d[0] >= kJournalEntries) return 0;
      std::memcpy(out, s.journal3[d[0]], 8);
      return 9;
    case 0x37:
      return history(d, answer);
    case 0x39:
      // d[0] is the entry, d[1] the sub-journal, and d[2] must be 0.
      if (d[0] >= kJournal4Entries || d[1] >= kSubJournals || d[2] != 0) return 0;
      std::memcpy(out, s.journal4[d[1]][d[0]], 6);
      return 7;
    case 0x60: {
      // With more than one tariff, the schedule at the current clock decides and is sent 1-based.
      // When it yields -1, or only one tariff is set, activeTariff is sent instead.
      const int scheduled = s.tariffsNumber > 1 ? scheduledTariff(s, s.clock) : -1;
      out[0] = scheduled >= 0 ? static_cast<uint8_t>(scheduled + 1) : s.activeTariff;
      return 2;
    }
    case 0x61:
      putTime(out, s.lastCoverOpen);
      return 8;
    case 0x62:
      putTime(out, s.lastCoverClose);
      return 8;
    case 0x63:
      // Voltage and current take two BCD bytes each and power takes three, so the answer is 8
      // bytes with the echo.
      putBcd(out, s.voltage, 2);
      putBcd(out + 2, s.current, 2);
      putBcd(out + 4, s.power, 3);
      return 8;
    case 0x64:
      // The low 24 bits of timeCorrection3, big-endian.
      out[0] = static_cast<uint8_t>(s.timeCorrection3 >> 16);
      out[1] = static_cast<uint8_t>(s.timeCorrection3 >> 8);
      out[2] = static_cast<uint8_t>(s.timeCorrection3);
      return 4;
    case 0x65:
      putBe16(out, s.designVariant);
      return 3;
    case 0x66:
      out[0] = toBcd(s.prodDay);
      out[1] = toBcd(s.prodMonth);
      out[2] = toBcd(s.prodYear);
      return 4;
    case 0x67:
      std::memcpy(out, s.displayDelay, 4);
      return 5;
    case 0x68:
      out[0] = s.powerLimitMode[0];
      out[1] = s.powerLimitMode[1];
      return 3;
    case 0x69:
      putBcd(out, s.runningTime[0], 3);
      putBcd(out + 3, s.runningTime[1], 3);
      return 7;
    case 0x6A:
      out[0] = s.additionalDisplayMode[0];
      out[1] = s.additionalDisplayMode[1];
      return 3;
    case 0x6B:
      // Unlike putTime, the order here is hour, minute, second, day, month, year, with the weekday
      // last.
      out[0] = toBcd(s.lastWrite.hour);
      out[1] = toBcd(s.lastWrite.minute);
      out[2] = toBcd(s.lastWrite.second);
      out[3] = toBcd(s.lastWrite.day);
      out[4] = toBcd(s.lastWrite.month);
      out[5] = toBcd(s.lastWrite.year % 100);
      out[6] = toBcd(weekday(s.lastWrite));
      return 8;
    case 0x6C:
      // modemNotReady counts reads to refuse: each one decrements it and stays silent. The code
      // goes through state_ because s is a const view.
      if (state_.modemNotReady > 0) {
        --state_.modemNotReady;
        return 0;
      }
      putBe16(out, s.modemAddress);
      out[2] = s.modemLevel;
      return 4;
    case 0x6D:
      out[0] = s.relayControlMode;
      return 2;
    case 0x6E:
      for (int k = 0; k < 4; ++k) {
        putBcd(out + 4 * k, s.tariffEnergyLimits[k].limit, 3);
        out[4 * k + 3] = s.tariffEnergyLimits[k].flag;
      }
      return 17;
    case 0x6F:
      out[0] = s.lcdUnderBattery;
      return 2;
    case 0x80:
      out[0] = s.plc2Enable;
      return 2;
    case 0x81:
      putBcd(out, s.frequency, 2);
      std::memcpy(out + 2, s.networkBytes, 8);
      return 11;
    case 0x82:
      out[0] = static_cast<uint8_t>(s.timeoutMultiplier);
      return 2;
    case 0x86:
      return parameters(d[0], answer);
    case 0x87:
      // Sixteen data bytes, all zero except the firmware CRC, which goes big-endian into the first
      // two.
      std::memset(out, 0, 16);
      putBe16(out, s.firmwareCrc);
      return 17;
    default:
      return 0;
  }
}

// d[0] is the kind and d[1..3] a BCD day, month and two-digit year, which must form a real date in
// 2000..2099.
size_t MeterSim::history(const uint8_t* d, uint8_t* answer) {
  const uint8_t kind = d[0];
  uint8_t day = 0, month = 0, year = 0;
  if (!fromBcd(d[1], day) || !fromBcd(d[2], month) || !fromBcd(d[3], year)) return 0;
  const unsigned fullYear = 2000u + year;
  if (!validDate(fullYear, month, day)) return 0;
  uint8_t* out = answer + 1;

  if (kind == 0 || kind == 1) {
    // Month snapshots are requested only by the first day of the month.
    if (kind == 1 && day != 1) return 0;
    const Snapshot* snap =
        kind == 0 ? findDaySnapshot(state_, fullYear, month, day) : findMonthSnapshot(state_, fullYear, month);
    if (snap == nullptr) {
      // A missing snapshot reads as 24 erased bytes whose check cannot pass.
      std::memset(out, 0xFF, 24);
      putErasedCheck(out + 20, out, 20);
    } else {
      // The data is 16 bytes of energies, then BCD day, month and year, a zero byte, and two check
      // bytes over the first 20: 24 data bytes plus the echo.
      putEnergies(out, snap->energy);
      out[16] = toBcd(snap->day);
      out[17] = toBcd(snap->month);
      out[18] = toBcd(snap->year % 100);
      out[19] = 0x00;
      putCheck(out + 20, out, 20, snap->status == Record::kBadCheck);
    }
    return 25;
  }

  if (kind < 16 || kind > 21) return 0;
  // Kinds 16..21 are six blocks of eight half-hours, 48 per day; for example, kind 18 gives
  // half-hours 16..23.
  const unsigned block = kind - 16u;
  const ProfileDay* profile = findProfileDay(state_, fullYear, month, day);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned half = block * 8 + i;
    uint8_t* g = out + 4 * i;
    // A half-hour counts as written only when the day has a profile and that slot is not erased;
    // otherwise its raw value reads 0xFFFF.
    const bool written = profile != nullptr && profile->status[half] != Record::kErased;
    const uint16_t raw = written ? profile->raw[half] : 0xFFFF;
    // Each half-hour takes 4 bytes: the raw value low byte first, then a check over the half-hour
    // index, the request's date bytes as sent, and the two raw bytes.
    g[0] = static_cast<uint8_t>(raw & 0xFF);
    g[1] = static_cast<uint8_t>(raw >> 8);
    const uint8_t covered[6] = {static_cast<uint8_t>(half), d[1], d[2], d[3], g[0], g[1]};
    if (written) {
      putCheck(g + 2, covered, 6, profile->status[half] == Record::kBadCheck);
    } else {
      putErasedCheck(g + 2, covered, 6);
    }
  }
  // One echo byte plus 8 groups of 4 bytes.
  return 33;
}

size_t MeterSim::parameters(uint8_t sub, uint8_t* answer) {
  const MeterState& s = state_;
  uint8_t* out = answer + 1;
  // The sub-command is echoed after the command, so every answer here starts with two header
  // bytes.
  out[0] = sub;
  switch (sub) {
    case 0:
      if (!s.parameter0Supported) return 0;
      putBcd(out + 1, s.reactivePower, 3);
      return 5;
    case 1:
      // 0x55 means connected and 0xAA disconnected.
      out[1] = s.relayConnected ? 0x55 : 0xAA;
      return 3;
    case 2: {
      // The magnitude is taken modulo 8000, so the high BCD byte is at most 0x79 and bit 7 is left
      // for the sign, which is set when the factor is not negative. For example, -950 gives 0x09
      // 0x50 and 950 gives 0x89 0x50.
      const uint32_t magnitude = static_cast<uint32_t>(s.powerFactor < 0 ? -s.powerFactor : s.powerFactor) % 8000;
      out[1] = static_cast<uint8_t>((s.powerFactor >= 0 ? 0x80 : 0x00) | toBcd(magnitude / 100));
      out[2] = toBcd(magnitude % 100);
      // Apparent power follows as three BCD bytes, for 7 bytes with the command and sub-command.
      putBcd(out + 3, s.apparentPower, 3);
      return 7;
    }
    case 0xFF:
      // The model and variant codes are sent raw.
      out[1] = s.modelCode;
      out[2] = s.variantCode;
      return 4;
    default:
      return 0;
  }
}

}  // namespace kel::sim::single_phase
