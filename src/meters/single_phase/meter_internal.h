// Shared pieces of the single-phase meter layer files: the family record of the operation frame, typed
// access to the client and the meter object, and the result rules of the layer.
#pragma once

#include <cstdint>

#include "energy_shared/meter_frame.h"
#include "kelmora/single_phase.h"
#include "kelmora/single_phase_meter.h"

namespace kel::meters::single_phase {

// Lock prefix, client channel and line set-up of the single-phase client; it has no dispose.
extern const kel::energy_shared::MeterFamily kMeterFamily;

inline Kel_Zephran1Phase_Client_Context* clientOf(void* client) {
  return static_cast<Kel_Zephran1Phase_Client_Context*>(client);
}

inline Kel_Zephran1PhaseMeter* meterOf(void* meter) { return static_cast<Kel_Zephran1PhaseMeter*>(meter); }

// A write that was not answered even after its repeat is a failure at this layer: the client reports it
// as a status so that its own callers may decide, the host must not read it as success.
inline uint32_t writeResult(uint32_t r) { return r == KEL_ZEPHRAN1PHASE_NO_ANSWER ? KEL_E_LINK_FAILED : r; }

// Finds out once per meter object whether the meter answers the reactive energy command. The host's
// stop ends the operation and leaves the meter unprobed; any other outcome decides.
uint32_t probeExtended(Kel_Zephran1PhaseMeter* meter, Kel_Zephran1Phase_Client_Context* client);

}  // namespace kel::meters::single_phase
