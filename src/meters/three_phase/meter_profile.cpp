// Three-phase meter layer: capture periods and profile records of the load and additional profiles.
#include "kelmora/three_phase_meter.h"
#include "kelmora/three_phase_profile.h"
#include "meters/three_phase/internal.h"
#include "meters/three_phase/meter_internal.h"
#include "meters/three_phase/profile_range.h"

namespace es = kel::energy_shared;
using namespace kel::meters::three_phase;

namespace {

using Sink = es::RecordSink<Kel_EnergyShared_ProfileRecord>;

// Reads the parameters of the load profile (additional 0) or the additional profile (nonzero) into
// client->Profile, then turns the period from minutes into seconds; a 30-minute period gives 1800.
// The result code is passed up unchanged whenever mustEnd selects it, and in that case *seconds is
// not written.
uint32_t readPeriod(Kel_Zephran3Phase_Client_Context* client, uint32_t additional, uint32_t* seconds) {
  const uint32_t r = additional != 0 ? Kel_Zephran3Phase_Client_ReadAdditionalProfileParams(client)
                                     : Kel_Zephran3Phase_Client_ReadProfileParams(client);
  if (mustEnd(r)) return r;
  *seconds = client->Profile.PeriodMinutes * 60u;
  return KEL_OK;
}

// Shared by both profile readers, which differ only in `additional`. The lambda reads the time
// range the frame hands it and writes the records straight into the sink's buffer.
uint32_t readProfile(void* meter, uint32_t additional, const Kel_EnergyShared_ReadProfileParams* request,
                     Kel_EnergyShared_ProfileRecord* records, uint32_t capacity, uint32_t* written,
                     uint32_t* truncated) {
  // es::readRecords receives the caller's buffer, capacity and output pointers, and runs the
  // lambda with the client it obtains through kMeterFamily.
  return es::readRecords(meter, kMeterFamily, request, records, capacity, written, truncated,
                         [additional](void* client, const Kel_EnergyShared_ReadProfileParams& range,
                                      Sink& sink) -> uint32_t {
                           uint32_t count = 0;
                           uint32_t cut = 0;
                           // readProfileRange walks the selected profile from StartTime to
                           // EndTime. It reports how many records it stored and, through `cut`,
                           // whether the range had more records than the capacity could hold.
                           const uint32_t r =
                               readProfileRange(clientOf(client), additional, range.StartTime, range.EndTime,
                                                sink.records(), sink.capacity(), &count, &cut);
                           // The walk fills the caller's array itself; hand its count to the frame's
                           // outputs, also for a walk that ended early.
                           for (uint32_t i = 0; i < count; ++i) sink.next();
                           // Any nonzero `cut` marks the output as truncated, so the caller learns
                           // that records past the capacity were left out.
                           if (cut != 0) sink.markTruncated();
                           return r;
                         });
}

}  // namespace

extern "C" {

// Period of the load profile in seconds; readPeriod is called with additional 0, so the load
// profile's parameters are read.
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyLoadPeriod(void* meter, uint32_t* periodSeconds) {
  return es::readInto(meter, kMeterFamily, periodSeconds,
                      [](void* client, uint32_t* out) -> uint32_t { return readPeriod(clientOf(client), 0, out); });
}

// Same as the load period, but readPeriod is called with additional 1, so the additional profile's
// parameters are read.
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfilePeriod(void* meter, uint32_t* periodSeconds) {
  return es::readInto(meter, kMeterFamily, periodSeconds,
                      [](void* client, uint32_t* out) -> uint32_t { return readPeriod(clientOf(client), 1, out); });
}

// Load profile records for a time range, read through readProfile with additional 0.
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyLoad(void* meter, const Kel_EnergyShared_ReadProfileParams* request,
                                                       Kel_EnergyShared_ProfileRecord* records, uint32_t capacity,
                                                       uint32_t* written, uint32_t* truncated) {
  return readProfile(meter, 0, request, records, capacity, written, truncated);
}

// Additional profile records for a time range, read through readProfile with additional 1.
KEL_API uint32_t Kel_Zephran3PhaseMeter_ReadEnergyAdditionalProfile(void* meter,
                                                                    const Kel_EnergyShared_ReadProfileParams* request,
                                                                    Kel_EnergyShared_ProfileRecord* records,
                                                                    uint32_t capacity, uint32_t* written,
                                                                    uint32_t* truncated) {
  return readProfile(meter, 1, request, records, capacity, written, truncated);
}

}  // extern "C"
