// Counting the requests the simulated SPODES meter received, by service and interface class.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlms/server_sim.h"

namespace kel::test::spodes {

// GET (0xC0), SET (0xC1) or ACTION (0xC3) requests whose first descriptor names classId (the high-level
// authentication's ACTION on the association object is class 15, so it is not counted for others).
inline size_t requestsOn(const kel::sim::dlms::ServerSim& server, uint8_t tag, uint16_t classId) {
  size_t n = 0;
  for (size_t i = 0; i < server.requestCount(); ++i) {
    kel::sim::dlms::LoggedRequest r;
    if (!server.request(i, r) || r.length < 5 || r.bytes[0] != tag) continue;
    if (((uint16_t{r.bytes[3]} << 8) | r.bytes[4]) == classId) ++n;
  }
  return n;
}

}  // namespace kel::test::spodes
