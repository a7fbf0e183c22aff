/*
 * Umbrella header of the meter-reading library: include this one header to reach the whole C interface.
 */
#ifndef KELMORA_KELMORA_H
#define KELMORA_KELMORA_H

#include "kelmora/result.h"
#include "kelmora/version.h"
#include "kelmora/foundation.h"
#include "kelmora/platform.h"
#include "kelmora/channels.h"
#include "kelmora/energy_shared.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_profile.h"
#include "kelmora/three_phase_events.h"
#include "kelmora/three_phase_tariff.h"
#include "kelmora/three_phase_display.h"
#include "kelmora/three_phase_firmware.h"
#include "kelmora/three_phase_meter.h"
#include "kelmora/single_phase.h"
#include "kelmora/single_phase_meter.h"
#include "kelmora/dlms.h"
#include "kelmora/spodes.h"
#include "kelmora/spodes_journals.h"
#include "kelmora/spodes_calendar.h"
#include "kelmora/spodes_control.h"
#include "kelmora/spodes_firmware.h"
#include "kelmora/spodes_display.h"
#include "kelmora/spodes_meter.h"
#include "kelmora/detector.h"
#include "kelmora/flat.h"

#endif
