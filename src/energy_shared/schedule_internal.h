// Internal helpers over the tariff schedule record, shared by its lookups, builders and text form.
#pragma once

#include "kelmora/energy_schedule.h"

namespace kel::energy_shared {

// Every count within its array's capacity; operations refuse a record that fails this.
bool scheduleCountsValid(const Kel_EnergyShared_ScheduleParams& s);

// Sorts the four lists by their compare functions; counts must be valid.
void sortSchedule(Kel_EnergyShared_ScheduleParams& s);

// Largest DayId among the switch points, 0 when there are none.
uint8_t dayIdMax(const Kel_EnergyShared_ScheduleParams& s);

// Lookups of the value in force; each returns a pointer into s or null.
const Kel_EnergyShared_ScheduleSeason* findSeason(const Kel_EnergyShared_ScheduleParams& s, uint8_t month, uint8_t day);
const Kel_EnergyShared_ScheduleWeek* findWeek(const Kel_EnergyShared_ScheduleParams& s, uint8_t weekId);
const Kel_EnergyShared_ScheduleDay* findDay(const Kel_EnergyShared_ScheduleParams& s, uint8_t dayId, uint8_t hour,
                                            uint8_t minute);

bool validMonthDay(uint8_t month, uint8_t day);
bool validTime(uint8_t hour, uint8_t minute);

}  // namespace kel::energy_shared
