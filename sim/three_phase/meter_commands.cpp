// Application side of the simulated three-phase meter: the session requests and every read and
// write the meter answers. Each handler fills `answer` (data bytes, or one status byte) and
// returns its length.
#include <cstring>

#include "three_phase/meter_detail.h"
#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase {

using namespace detail;

namespace {

// Writes one status byte and returns 1, the answer length of every status-only reply.
size_t status(uint8_t* answer, uint8_t value) {
  answer[0] = value;
  return 1;
}

// Four 32-bit values in meter word order, 16 bytes per group.
void putEnergyGroup(uint8_t* out, const EnergyGroup& group) {
  for (int i = 0; i < 4; ++i) putMeterU32(out + 4 * i, group[i]);
}

// Order of the groups when one request asks for all of them (tariff byte 6).
constexpr unsigned kAllGroupsOrder[5] = {1, 2, 3, 4, 0};

}  // namespace

// Test, open and close are answered without a session; every other code needs an open session,
// except the serial read when the state allows it. Setting silent and returning 0 means no reply
// frame at all. nowMs is only passed on to writeMemory.
size_t MeterSim::dispatch(const uint8_t* pdu, size_t length, uint8_t* answer, bool& silent, int64_t nowMs) {
  const uint8_t code = pdu[0];
  switch (code) {
    case 0x00:  // test channel
      return status(answer, kStatusOk);
    case 0x01: {  // open session: level, six password bytes
      // A refusing meter stays silent before even the length is checked.
      if (state_.sessionRefusedSilently) {
        silent = true;
        return 0;
      }
      // Code, level and six password bytes make 8.
      if (length != 8) return status(answer, kStatusBadRequest);
      const uint8_t level = pdu[1];
      if (level == 2 && state_.level2Silent) {
        silent = true;
        return 0;
      }
      // Only levels 1 and 2 have passwords; any other level closes the session and gets bad
      // request.
      const uint8_t* expected = level == 1 ? state_.passwordLevel1 : (level == 2 ? state_.passwordLevel2 : nullptr);
      if (expected == nullptr) {
        sessionOpen_ = false;
        return status(answer, kStatusBadRequest);
      }
      // A wrong password also closes a session that was already open.
      if (std::memcmp(expected, pdu + 2, 6) != 0) {
        sessionOpen_ = false;
        return status(answer, state_.wrongPasswordStatus);
      }
      sessionOpen_ = true;
      // sessionLevel_ is set only here and is not cleared on close; writeParameter checks it for
      // level-2 writes and password changes.
      sessionLevel_ = level;
      return status(answer, kStatusOk);
    }
    case 0x02:  // close session
      sessionOpen_ = false;
      return status(answer, kStatusOk);
    default:
      break;
  }

  // length is checked before pdu[1] is read; this is parameter 0x00 of read 0x08, the serial
  // number and manufacture date.
  const bool freeRead = code == 0x08 && length >= 2 && pdu[1] == 0x00 && state_.serialWithoutSession;
  if (!sessionOpen_ && !freeRead) return status(answer, kStatusNoSession);

  switch (code) {
    case 0x03:
      return writeParameter(pdu, length, answer);
    case 0x04:
      return readTimeArray(pdu, length, answer);
    case 0x05:
    case 0x15:
      return readEnergy(pdu, length, answer);
    case 0x06:
      return readMemory(pdu, length, answer);
    case 0x07:
      return writeMemory(pdu, length, answer, silent, nowMs);
    case 0x08:
      return readParameter(pdu, length, answer);
    case 0x18:
      return readDatedEnergy(pdu, length, answer);
    default:
      return status(answer, kStatusBadRequest);
  }
}

size_t MeterSim::readTimeArray(const uint8_t* pdu, size_t length, uint8_t* answer) {
  if (length < 2) return status(answer, kStatusBadRequest);
  // pdu[1] of 0 asks for the clock; any other value is a journal number handled by readJournal.
  if (pdu[1] != 0x00) {  // event journals: journal number, entry selector
    if (length != 3) return status(answer, kStatusBadRequest);
    return readJournal(pdu[1], pdu[2], answer);
  }
  if (length != 2) return status(answer, kStatusBadRequest);
  const MeterClock& c = state_.clock;
  // Eight bytes: second, minute, hour, weekday, day, month, two-digit year, all BCD, then 1 for
  // winter time; the weekday is computed from the date, 1 for Monday to 7 for Sunday.
  answer[0] = toBcd(c.second);
  answer[1] = toBcd(c.minute);
  answer[2] = toBcd(c.hour);
  answer[3] = toBcd(isoWeekday(daysFromCivil(c.year, c.month, c.day)));
  answer[4] = toBcd(c.day);
  answer[5] = toBcd(c.month);
  answer[6] = toBcd(c.year % 100);
  answer[7] = c.winterTime ? 1 : 0;
  return 8;
}

size_t MeterSim::readEnergy(const uint8_t* pdu, size_t length, uint8_t* answer) {
  // Request: code, a byte with the array in the high nibble and the month in the low nibble, then
  // the tariff. For 05 32 06 the array is 3, the month 2, and all five groups are sent, 80 bytes.
  if (length != 3) return status(answer, kStatusBadRequest);
  const bool quadrants = pdu[0] == 0x15;
  const unsigned array = pdu[1] >> 4;
  const unsigned month = pdu[1] & 0x0F;
  const unsigned tariff = pdu[2];
  // supportedArrays and monthlyArrays are bitmasks indexed by array number.
  if ((state_.supportedArrays & (1u << array)) == 0) return status(answer, kStatusBadRequest);
  unsigned slot = 0;
  // Only monthly arrays use the month; for the others slot 0 is read and the month nibble is
  // ignored.
  if (state_.monthlyArrays & (1u << array)) {
    if (month < 1 || month > 12) return status(answer, kStatusBadRequest);
    slot = month;
  }
  // Tariff 6 always passes; any other tariff above 6 or equal to kTariffBytes is refused.
  if (tariff > 6 || tariff == kTariffBytes) {
    if (tariff != 6) return status(answer, kStatusBadRequest);
  }
  const bool all = tariff == 6;
  const unsigned count = all ? 5 : 1;
  // Array 6 of request 0x05 holds the active import of the three phases, 12 bytes per group.
  if (!quadrants && array == 6) {
    // Each group holds three phase values, so all five groups make 60 bytes.
    for (unsigned i = 0; i < count; ++i) {
      unsigned t = all ? kAllGroupsOrder[i] : tariff;
      for (unsigned phase = 0; phase < 3; ++phase) {
        putMeterU32(answer + 12 * i + 4 * phase, state_.phaseActiveImport[t][phase]);
      }
    }
    return 12 * count;
  }
  // Request 0x15 reads the quadrant table and 0x05 the energy table, with the same indexing.
  auto& table = quadrants ? state_.quadrantEnergy : state_.energy;
  for (unsigned i = 0; i < count; ++i) {
    unsigned t = all ? kAllGroupsOrder[i] : tariff;
    putEnergyGroup(answer + 16 * i, table[array][slot][t]);
  }
  return 16 * count;
}

size_t MeterSim::readDatedEnergy(const uint8_t* pdu, size_t length, uint8_t* answer) {
  // Request: code, 0x00, day, month and year in BCD (years 2000 to 2099), then a group number 0 to
  // 4.
  if (length != 6 || pdu[1] != 0x00 || pdu[5] > 4) return status(answer, kStatusBadRequest);
  const unsigned day = fromBcd(pdu[2]);
  const unsigned month = fromBcd(pdu[3]);
  const unsigned year = 2000 + fromBcd(pdu[4]);
  // The first used entry with that date answers; without one the meter returns no-data.
  for (const DatedEnergy& d : state_.datedDays) {
    if (d.used && d.day == day && d.month == month && d.year == year) {
      putEnergyGroup(answer, d.groups[pdu[5]]);
      return 16;
    }
  }
  return status(answer, kStatusNoData);
}

size_t MeterSim::instantSingle(const InstantValues& v, uint8_t bwri, uint8_t* answer) {
  // The high nibble of bwri picks the quantity and the low nibble the index; each value takes 3
  // bytes except distortion and temperature, which take 2.
  const uint8_t index = bwri & 0x0F;
  switch (bwri & 0xF0) {
    case 0x00:
      // Indices 0-3 are active power (direction bit 0x80), 4-7 reactive (0x40), 8-11 apparent,
      // sent as a magnitude with no direction bit.
      if (index <= 3) {
        putPower3(answer, v.activePower[index], 0x80);
      } else if (index <= 7) {
        putPower3(answer, v.reactivePower[index - 4], 0x40);
      } else if (index <= 0x0B) {
        int32_t value = v.apparentPower[index - 8];
        putPower3(answer, value == kMissing ? value : (value < 0 ? -value : value), 0);
      } else {
        return status(answer, kStatusBadRequest);
      }
      return 3;
    case 0x10:
      if (index < 1 || index > 3) return status(answer, kStatusBadRequest);
      putSigned3(answer, v.voltage[index - 1]);
      return 3;
    case 0x20:
      if (index > 3) return status(answer, kStatusBadRequest);
      // Index 0 is the auxiliary current; 1 to 3 are the phases.
      putSigned3(answer, index == 0 ? v.currentAux : v.current[index - 1]);
      return 3;
    case 0x30:
      if (index > 3) return status(answer, kStatusBadRequest);
      putPowerFactor3(answer, v.powerFactor[index]);
      return 3;
    case 0x40:
      if (index != 0) return status(answer, kStatusBadRequest);
      putFrequency3(answer, v.frequency);
      return 3;
    case 0x50:
      if (index < 1 || index > 3) return status(answer, kStatusBadRequest);
      putSigned3(answer, v.angle[index - 1]);
      return 3;
    case 0x60:
      // Distortion and temperature are answered only when the state says the meter has them.
      if (index < 1 || index > 3 || !state_.hasDistortion) return status(answer, kStatusBadRequest);
      putDistortion2(answer, v.distortion[index - 1]);
      return 2;
    case 0x70:
      if (index != 0 || !state_.hasTemperature) return status(answer, kStatusBadRequest);
      putTemperature2(answer, v.temperature);
      return 2;
    case 0x80:
      if (index < 1 || index > 3) return status(answer, kStatusBadRequest);
      putSigned3(answer, v.lineVoltage[index - 1]);
      return 3;
    default:
      return status(answer, kStatusBadRequest);
  }
}

// Whole-group reads: bwri names a group code, not a single index. fixedCopy selects the 4-byte
// power form for the frozen copy; the other quantities use the same forms either way.
size_t MeterSim::instantGroup(const InstantValues& v, uint8_t bwri, bool fixedCopy, uint8_t* answer) {
  switch (bwri) {
    case 0x00:
    case 0x04:
    case 0x08: {
      const int32_t* values = bwri == 0x00 ? v.activePower : (bwri == 0x04 ? v.reactivePower : v.apparentPower);
      const uint8_t direction = bwri == 0x00 ? 0x80 : (bwri == 0x04 ? 0x40 : 0x00);
      for (int i = 0; i < 4; ++i) {
        int32_t value = values[i];
        // Apparent power carries no direction, so negative values are sent as their magnitude.
        if (direction == 0 && value != kMissing && value < 0) value = -value;
        if (fixedCopy) {
          putPower4(answer + 4 * i, value, direction);
        } else {
          putPower3(answer + 3 * i, value, direction);
        }
      }
      return fixedCopy ? 16 : 12;
    }
    case 0x11:
      for (int i = 0; i < 3; ++i) putSigned3(answer + 3 * i, v.voltage[i]);
      return 9;
    case 0x21:
      // Only the three phase currents; the auxiliary current is not part of this group.
      for (int i = 0; i < 3; ++i) putSigned3(answer + 3 * i, v.current[i]);
      return 9;
    case 0x30:
      for (int i = 0; i < 4; ++i) putPowerFactor3(answer + 3 * i, v.powerFactor[i]);
      return 12;
    case 0x40:
      putFrequency3(answer, v.frequency);
      return 3;
    case 0x51:
      for (int i = 0; i < 3; ++i) putSigned3(answer + 3 * i, v.angle[i]);
      return 9;
    case 0x61:
      if (!state_.hasDistortion) return status(answer, kStatusBadRequest);
      for (int i = 0; i < 3; ++i) putDistortion2(answer + 2 * i, v.distortion[i]);
      return 6;
    case 0x71:
      if (!state_.hasTemperature) return status(answer, kStatusBadRequest);
      putTemperature2(answer, v.temperature);
      return 2;
    default:
      return status(answer, kStatusBadRequest);
  }
}

size_t MeterSim::readParameter(const uint8_t* pdu, size_t length, uint8_t* answer) {
  // Request: code, parameter, optional sub byte; every case that breaks ends in bad request at the
  // bottom.
  if (length < 2 || length > 3) return status(answer, kStatusBadRequest);
  const MeterState& s = state_;
  const uint8_t parameter = pdu[1];
  const bool hasSub = length == 3;
  const uint8_t sub = hasSub ? pdu[2] : 0;
  // Copies n bytes into answer and returns n as the answer length.
  auto copy = [answer](const void* from, size_t n) {
    std::memcpy(answer, from, n);
    return n;
  };
  auto needNoSub = [&]() { return !hasSub; };

  switch (parameter) {
    case 0x00:
      if (!needNoSub()) break;
      // Four serial bytes, then manufacture day, month and year: 7 bytes.
      std::memcpy(answer, s.serial, 4);
      answer[4] = s.manufactureDay;
      answer[5] = s.manufactureMonth;
      answer[6] = s.manufactureYear;
      return 7;
    case 0x01:
      // This parameter needs sub 0 rather than no sub.
      if (!hasSub || sub != 0) break;
      return copy(s.identification, 24);
    case 0x02:
      if (!needNoSub()) break;
      return copy(s.transformerRatios, 4);
    case 0x03:
      if (!needNoSub()) break;
      return copy(s.firmware, 3);
    case 0x05:
      if (!needNoSub()) break;
      answer[0] = 0x00;
      answer[1] = s.address;
      return 2;
    case 0x06:
      if (!hasSub || sub != 2) break;
      return copy(s.auxDisplay, 16);
    case 0x07:
      if (!needNoSub()) break;
      return copy(s.dstSettings, 6);
    case 0x08:
      // Meters without the period answer bad request to both forms.
      if (!s.hasPowerLimitPeriod) break;
      if (!hasSub) {
        putLe16(answer, s.powerLimitPeriod);
        return 2;
      }
      if (sub != 0) break;
      // Five bytes: A little-endian, B, then C little-endian.
      putLe16(answer, s.relayAutoOnA);
      answer[2] = s.relayAutoOnB;
      putLe16(answer + 3, s.relayAutoOnC);
      return 5;
    case 0x09:
      if (!needNoSub()) break;
      return copy(s.programmableFlags, 2);
    case 0x0A:
      // The stored error block is sent only when its length is 4 to 6 bytes.
      if (!needNoSub() || s.errorLength < 4 || s.errorLength > 6) break;
      return copy(s.errorBytes, s.errorLength);
    case 0x0C:
    case 0x0D: {
      if (!hasSub) break;
      // The sub byte is the month in BCD, 0x01 to 0x12.
      unsigned month = fromBcd(sub);
      if (month < 1 || month > 12) break;
      if (parameter == 0x0C) return copy(s.maxRateDays[month - 1], 8);
      for (int i = 0; i < 8; ++i) putLe16(answer + 2 * i, s.maxPowers[month - 1][i]);
      return 16;
    }
    case 0x11:
      if (!hasSub) break;
      return instantSingle(s.instant, sub, answer);
    case 0x12:
      if (!needNoSub() || !s.variantKnown) break;
      return copy(s.variant, 6);
    case 0x13:
      if (!needNoSub()) break;
      return copy(s.lastAveragePower, 9);
    case 0x14:
      if (!hasSub) break;
      // Sub 0xF0 to 0xF4 reads a frozen energy group; any other sub is a group code for the frozen
      // instant values.
      if ((sub & 0xF0) == 0xF0) {
        if ((sub & 0x0F) > 4) break;
        putEnergyGroup(answer, s.fixedEnergy[sub & 0x0F]);
        return 16;
      }
      return instantGroup(s.fixedInstant, sub, true, answer);
    case 0x16:
      if (!hasSub) break;
      return instantGroup(s.instant, sub, false, answer);
    case 0x17:
      if (!hasSub) return copy(s.tariffState, 2);
      if (sub != 0) break;
      answer[0] = 0x00;
      answer[1] = s.tarifficatorType;
      return 2;
    case 0x18:
      if (!needNoSub()) break;
      return copy(s.loadWord, 2);
    case 0x19:
      if (!needNoSub()) break;
      // Three bytes in the same order as the power magnitude: bits 16-23, then 0-7, then 8-15.
      answer[0] = static_cast<uint8_t>(s.powerLimit >> 16);
      answer[1] = static_cast<uint8_t>(s.powerLimit);
      answer[2] = static_cast<uint8_t>(s.powerLimit >> 8);
      return 3;
    case 0x1A:
      if (!hasSub || sub >= 8) break;
      putMeterU32(answer, s.energyLimit[sub]);
      return 4;
    case 0x1B:
      if (!needNoSub()) break;
      return copy(s.mainDisplay, 8);
    case 0x1C:
      if (!needNoSub()) break;
      return copy(s.displayPeriods, 4);
    case 0x1E:
      if (!needNoSub()) break;
      return copy(s.lossWord, 2);
    case 0x1F:
      if (!needNoSub()) break;
      for (int i = 0; i < 6; ++i) putLe16(answer + 2 * i, s.lossSettings[i]);
      return 12;
    case 0x20:
      if (!hasSub || sub != 3) break;
      // A 32-bit value as two little-endian halves, high half first: 0x00012345 gives 01 00 45 23.
      putLe16(answer, s.unbalanceCurrentLimit >> 16);
      putLe16(answer + 2, s.unbalanceCurrentLimit & 0xFFFF);
      return 4;
    case 0x21:
      if (!hasSub || sub != 3) break;
      putLe16(answer, s.unbalanceTime);
      return 2;
    case 0x24:
      if (!needNoSub()) break;
      // Each poll consumes one busy count, answering 1 while factoryBusyLeft is positive and 0
      // after; it writes through state_ because s is const.
      if (state_.factoryBusyLeft > 0) {
        --state_.factoryBusyLeft;
        putLe16(answer, 0x0001);
      } else {
        putLe16(answer, 0);
      }
      return 2;
    case 0x26:
      if (!hasSub) return copy(s.meterType, 2);
      if (sub != 0) break;
      return copy(s.softwareTexts, 16);
    case 0x29:
      if (!needNoSub()) break;
      return copy(s.calibrationResult, 6);
    case 0x2C:
      if (!needNoSub()) break;
      return copy(s.transparentStatus, 5);
    case 0x2D:
      if (!needNoSub()) break;
      answer[0] = s.powerLimitEnabled ? 1 : 0;
      answer[1] = s.billingDay;
      return 2;
    case 0x2E:
      if (!hasSub) break;
      switch (sub) {
        case 0:
          return copy(s.limiter0, 2);
        case 1:
          return copy(s.limiter1, 2);
        case 2:
          putLe16(answer, s.temperatureLimit);
          return 2;
        case 3:
          // Eight bytes: first little-endian, third, fourth, second little-endian, sixth, fifth.
          putLe16(answer, s.durationFirst);
          answer[2] = s.durationThird;
          answer[3] = s.durationFourth;
          putLe16(answer + 4, s.durationSecond);
          answer[6] = s.durationSixth;
          answer[7] = s.durationFifth;
          return 8;
        case 4:
          putLe16(answer, s.loadOffCounter >> 16);
          putLe16(answer + 2, s.loadOffCounter & 0xFFFF);
          return 4;
        case 5:
          answer[0] = 0;
          answer[1] = s.relayBlockingState;
          return 2;
        case 6:
          answer[0] = 0;
          answer[1] = s.relayPhysicalState;
          return 2;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return status(answer, kStatusBadRequest);
}

size_t MeterSim::writeParameter(const uint8_t* pdu, size_t length, uint8_t* answer) {
  // Request: code, parameter, data; n is the data length and is used for exact size checks.
  if (length < 2) return status(answer, kStatusBadRequest);
  MeterState& s = state_;
  const uint8_t parameter = pdu[1];
  const uint8_t* d = pdu + 2;
  const size_t n = length - 2;

  // Data fix (parameter 0x08 without data) freezes the instant values and energies; allowed at
  // either access level because reading them is.
  if (parameter == 0x08 && n == 0) {
    s.fixedInstant = s.instant;
    // The frozen energy copies come from array 0, slot 0, groups 0 to 4.
    for (unsigned group = 0; group < 5; ++group) std::memcpy(s.fixedEnergy[group], s.energy[0][0][group], sizeof(EnergyGroup));
    ++s.dataFixCount;
    return status(answer, kStatusOk);
  }
  // When writesNeedLevel2 is set every later write needs a level-2 session; the data fix above is
  // not affected.
  if (s.writesNeedLevel2 && sessionLevel_ != 2) return status(answer, kStatusAccessDenied);

  // Copies exactly size data bytes into the field, or answers bad request if n differs.
  auto store = [&](void* to, size_t size) {
    if (n != size) return status(answer, kStatusBadRequest);
    std::memcpy(to, d, size);
    return status(answer, kStatusOk);
  };

  switch (parameter) {
    case 0x00:  // profile initialisation: the ring restarts now, noted in journal 10
      if (n != 2) break;
      // This and 0x06 take two data bytes, passed to initProfile.
      initProfile(s.loadProfile, d);
      addJournalEntry(s, 10, s.loadProfile.start, nullptr);
      return status(answer, kStatusOk);
    case 0x06:  // additional profile initialisation
      if (n != 2) break;
      initProfile(s.additionalProfile, d);
      return status(answer, kStatusOk);
    case 0x01:
      return store(s.mainDisplay, 8);
    case 0x02:
      return store(s.displayPeriods, 4);
    case 0x03:  // auxiliary display list: 0x04, then the 16 bytes read back with 0x06 / 2
      if (n != 17 || d[0] != 0x04) break;
      std::memcpy(s.auxDisplay, d + 1, 16);
      return status(answer, kStatusOk);
    case 0x04:
      return store(s.transparentSettings, 6);
    case 0x0A:
    case 0x0B:
    case 0x16:
    case 0x21:
    case 0x24:  // factory steps, no data
      if (n != 0) break;
      s.lastFactoryStep = parameter;
      // Only steps 0x0A, 0x0B and 0x21 leave a busy count for parameter 0x24 reads; the others
      // finish at once.
      s.factoryBusyLeft = (parameter == 0x0A || parameter == 0x21 || parameter == 0x0B) ? s.factoryBusyPolls : 0;
      return status(answer, kStatusOk);
    case 0x0C: {  // full clock set: s, m, h, weekday, day, month, year, season (BCD)
      if (n != 8) break;
      // The weekday byte d[3] is not stored; readTimeArray recomputes it from the date.
      MeterClock c;
      c.second = fromBcd(d[0]);
      c.minute = fromBcd(d[1]);
      c.hour = fromBcd(d[2]);
      c.day = fromBcd(d[4]);
      c.month = fromBcd(d[5]);
      c.year = static_cast<uint16_t>(2000 + fromBcd(d[6]));
      c.winterTime = d[7] != 0;
      // Out-of-range fields or an impossible date such as 31 April leave the clock unchanged and
      // answer bad request.
      if (c.second > 59 || c.minute > 59 || c.hour > 23 || !validDate(c.year, c.month, c.day)) break;
      s.clock = c;
      // Resetting the millisecond remainder starts the new second from zero; syncProfiles runs
      // after the new clock is stored.
      clockRemainderMs_ = 0;
      syncProfiles();
      return status(answer, kStatusOk);
    }
    case 0x0D: {  // clock correction: s, m, h (BCD); one a day
      if (n != 3) break;
      uint8_t second = fromBcd(d[0]), minute = fromBcd(d[1]), hour = fromBcd(d[2]);
      // Malformed times are refused before the once-a-day check, so they get bad request even
      // after the day's correction was used.
      if (second > 59 || minute > 59 || hour > 23) break;
      if (s.correctionUsedToday) return status(answer, kStatusRefused);
      s.clock.second = second;
      s.clock.minute = minute;
      s.clock.hour = hour;
      s.correctionUsedToday = true;
      clockRemainderMs_ = 0;
      return status(answer, kStatusOk);
    }
    case 0x12:
      return store(s.protocolSettings, 6);
    case 0x13:
      return store(s.auxInterface3, 2);
    case 0x14:
      return store(s.auxInterface2, 2);
    case 0x15:
      return store(&s.mainInterface, 1);
    case 0x17:
      return store(s.calibration, 19);
    case 0x18:
      if (n != 1 || d[0] > 1) break;
      s.summerTimeEnabled = d[0] == 1;
      return status(answer, kStatusOk);
    case 0x19:
      return store(s.dstSettings, 6);
    case 0x1B:
      return store(s.transformerRatios, 4);
    case 0x1C:
      if (n != 1 || d[0] < 1 || d[0] > 31) break;
      s.billingDay = d[0];
      return status(answer, kStatusOk);
    case 0x1F: {  // new password: level, current password, new password
      // Thirteen bytes: level, six current-password bytes, six new-password bytes.
      if (n != 13 || (d[0] != 1 && d[0] != 2)) break;
      uint8_t* target = d[0] == 1 ? s.passwordLevel1 : s.passwordLevel2;
      const uint8_t* session = sessionLevel_ == 1 ? s.passwordLevel1 : s.passwordLevel2;
      // The old password may be that of the target level or that of the session's level; a session
      // level other than 1 compares with the level 2 password.
      if (std::memcmp(d + 1, target, 6) != 0 && std::memcmp(d + 1, session, 6) != 0) {
        return status(answer, kStatusAccessDenied);
      }
      std::memcpy(target, d + 7, 6);
      return status(answer, kStatusOk);
    }
    case 0x23: {  // maximum-rate days of one month: month, eight BCD bytes
      if (n != 9) break;
      unsigned month = fromBcd(d[0]);
      if (month < 1 || month > 12) break;
      std::memcpy(s.maxRateDays[month - 1], d + 1, 8);
      return status(answer, kStatusOk);
    }
    case 0x26:
      if (n == 2) {
        // Written big-endian here, while read parameter 0x08 returns it little-endian.
        s.powerLimitPeriod = static_cast<uint16_t>(getBe16(d));
        return status(answer, kStatusOk);
      }
      if (n == 4 && d[0] == 0x00) {
        // Bytes 1-2 are A big-endian and byte 3 is B; C is not written by this form.
        s.relayAutoOnA = static_cast<uint16_t>(getBe16(d + 1));
        s.relayAutoOnB = d[3];
        return status(answer, kStatusOk);
      }
      break;
    case 0x28:
      return store(s.subrange, 2);
    case 0x2A:
      if (n == 1) {
        s.scheduleMode = d[0];
        return status(answer, kStatusOk);
      }
      if (n == 2 && d[0] == 0x00) {
        s.tarifficatorType = d[1];
        return status(answer, kStatusOk);
      }
      break;
    case 0x2C:
      if (n != 3) break;
      // Taken big-endian; read parameter 0x19 sends it back in its mixed order.
      s.powerLimit = (static_cast<uint32_t>(d[0]) << 16) | (static_cast<uint32_t>(d[1]) << 8) | d[2];
      return status(answer, kStatusOk);
    case 0x2D:
      if (n != 1 || d[0] > 1) break;
      s.powerLimitEnabled = d[0] == 1;
      // Byte 0 bit 1 of the load state word (parameter 0x18) is the power-limit flag: it follows the enable.
      s.loadWord[0] = static_cast<uint8_t>(s.powerLimitEnabled ? (s.loadWord[0] | 0x02) : (s.loadWord[0] & ~0x02));
      return status(answer, kStatusOk);
    case 0x2E:
      if (n != 5 || d[0] >= 8) break;
      // Selector 0 to 7 chooses the limit; the value is big-endian.
      s.energyLimit[d[0]] = getBe32(d + 1);
      return status(answer, kStatusOk);
    case 0x30:  // limiter family: selector, data
      if (n < 1) break;
      switch (d[0]) {
        case 0:
          // Selector 0 sets only byte 1 of limiter0, to a value 0 to 6.
          if (n != 2 || d[1] > 6) break;
          s.limiter0[1] = d[1];
          return status(answer, kStatusOk);
        case 1:
          if (n != 3) break;
          s.limiter1[0] = d[1];
          s.limiter1[1] = d[2];
          return status(answer, kStatusOk);
        case 2:
          if (n != 3) break;
          s.temperatureLimit = static_cast<uint16_t>(getBe16(d + 1));
          return status(answer, kStatusOk);
        case 3:
          if (n != 9) break;
          // Layout: first big-endian, third, fourth, second big-endian, fifth.
          s.durationFirst = static_cast<uint16_t>(getBe16(d + 1));
          s.durationThird = d[3];
          s.durationFourth = d[4];
          s.durationSecond = static_cast<uint16_t>(getBe16(d + 5));
          s.durationFifth = d[7];
          return status(answer, kStatusOk);
        default:
          break;
      }
      break;
    case 0x31: {  // load switch: 0 on, 1 or 2 off; other modes are stored only
      if (n != 1) break;
      s.relayMode = d[0];
      if (d[0] == 0) {
        s.loadWord[1] = static_cast<uint8_t>(s.loadWord[1] & ~0x02);
        s.relayPhysicalState = 1;
      } else if (d[0] == 1 || d[0] == 2) {
        // The counter rises only on a change from on to off, tracked by bit 1 of load word byte 1,
        // so repeated off commands do not add.
        if ((s.loadWord[1] & 0x02) == 0) ++s.loadOffCounter;
        s.loadWord[1] = static_cast<uint8_t>(s.loadWord[1] | 0x02);
        s.relayPhysicalState = 0;
      }
      return status(answer, kStatusOk);
    }
    case 0x33:
      if (n != 2) break;
      // The two data bytes are stored swapped.
      s.lossWord[0] = d[1];
      s.lossWord[1] = d[0];
      return status(answer, kStatusOk);
    case 0x34:
      if (n != 12) break;
      // Six big-endian values, 12 bytes.
      for (int i = 0; i < 6; ++i) s.lossSettings[i] = static_cast<uint16_t>(getBe16(d + 2 * i));
      return status(answer, kStatusOk);
    case 0x36:
      if (n != 5 || d[0] != 0x03) break;
      // The data starts with selector 0x03, matching sub 3 of read parameters 0x20 and 0x21.
      s.unbalanceCurrentLimit = getBe32(d + 1);
      return status(answer, kStatusOk);
    case 0x37:
      if (n != 3 || d[0] != 0x03) break;
      s.unbalanceTime = static_cast<uint16_t>(getBe16(d + 1));
      return status(answer, kStatusOk);
    default:
      break;
  }
  return status(answer, kStatusBadRequest);
}

}  // namespace kel::sim::three_phase
