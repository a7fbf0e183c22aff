// Three-phase meter layer: events of the journals as shared event records.
#include "kelmora/three_phase_meter.h"
#include "meters/three_phase/events_meter.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/meter_internal.h"

namespace es = kel::energy_shared;
using namespace kel::meters::three_phase;

extern "C" {

KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEvents(void* meter, const Kel_EnergyShared_ReadEventsParams* request,
                                                   Kel_EnergyShared_Event* events, uint32_t capacity,
                                                   uint32_t* written, uint32_t* truncated) {
  return es::readRecords(meter, kMeterFamily, request, events, capacity, written, truncated,
                         [meter](void* client, const Kel_EnergyShared_ReadEventsParams& range,
                                 es::RecordSink<Kel_EnergyShared_Event>& sink) -> uint32_t {
                           Kel_Zephran3PhaseMeter* self = meterOf(meter);
                           uint32_t count = 0;
                           uint32_t cut = 0;
                           const uint32_t r = readMeterEvents(clientOf(client), self->Head.Params.Options,
                                                              self->JournalRanges, range, sink.records(),
                                                              sink.capacity(), &count, &cut);
                           // The journal walk fills the caller's array itself; the frame's outputs take
                           // its count and truncation, also after a walk that ended early.
                           for (uint32_t i = 0; i < count; ++i) sink.next();
                           if (cut != 0) sink.markTruncated();
                           return r;
                         });
}

}  // extern "C"
