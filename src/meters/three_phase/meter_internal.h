// Shared pieces of the three-phase meter layer files: the family record that the operation frame needs
// and the typed access to the client behind a meter object.
#pragma once

#include <cstdint>

#include "energy_shared/meter_frame.h"
#include "kelmora/three_phase.h"
#include "kelmora/three_phase_meter.h"

namespace kel::meters::three_phase {

// Lock prefix, client channel and line set-up of the three-phase client; it has no dispose.
extern const kel::energy_shared::MeterFamily kMeterFamily;

inline Kel_Zephran3Phase_Client_Context* clientOf(void* client) {
  return static_cast<Kel_Zephran3Phase_Client_Context*>(client);
}

inline Kel_Zephran3PhaseMeter* meterOf(void* meter) { return static_cast<Kel_Zephran3PhaseMeter*>(meter); }

}  // namespace kel::meters::three_phase
