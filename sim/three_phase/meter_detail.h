// Helpers shared by the simulator's source files (not part of its interface).
#pragma once

#include <cstdint>

#include "three_phase/meter_sim.h"

namespace kel::sim::three_phase::detail {

// Days since 1970-01-01 of a civil date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day);
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day);
// 1 = Monday .. 7 = Sunday.
unsigned isoWeekday(int64_t days);
bool validDate(unsigned year, unsigned month, unsigned day);

int64_t clockToSeconds(const MeterClock& clock);
void secondsToClock(int64_t seconds, MeterClock& clock);

uint32_t firmwareNumber(const MeterState& state);  // a * 1000000 + b * 1000 + c
uint32_t meterConstant(const MeterState& state);   // impulses per kWh from variant byte 1, 0 unknown
// Wh as the meter keeps it in memory: impulse count = Wh * 2 * constant / 1000.
uint32_t whToImpulses(const MeterState& state, uint32_t wh);

void putLe16(uint8_t* out, uint32_t value);
void putBe16(uint8_t* out, uint32_t value);
uint32_t getBe16(const uint8_t* in);
uint32_t getBe32(const uint8_t* in);

// Instant value field forms.
void putPower3(uint8_t* out, int32_t value, uint8_t directionBit);
void putPower4(uint8_t* out, int32_t value, uint8_t directionBit);
void putSigned3(uint8_t* out, int32_t value);
void putPowerFactor3(uint8_t* out, int32_t value);
void putFrequency3(uint8_t* out, int32_t value);
void putTemperature2(uint8_t* out, int32_t value);
void putDistortion2(uint8_t* out, int32_t value);

}  // namespace kel::sim::three_phase::detail
