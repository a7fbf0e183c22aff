/*
 * Shared energy data model: typed values and readings (energy_values.h), events (energy_events.h),
 * tariff schedules (energy_schedule.h), text forms (energy_text.h) and the uniform meter interface
 * (meter_interface.h).
 */
#ifndef KELMORA_ENERGY_SHARED_H
#define KELMORA_ENERGY_SHARED_H

#include "kelmora/energy_values.h"
#include "kelmora/energy_events.h"
#include "kelmora/energy_schedule.h"
#include "kelmora/energy_text.h"
#include "kelmora/meter_interface.h"

#endif
