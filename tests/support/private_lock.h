// Gives a test's channel a System V named lock of its own, in place of a callback channel's process-local
// lock: the tests that drive a simulated meter through host callbacks then also run every exchange through
// the machine-wide kind of lock, the one serial devices have. The name is unique to this process and a
// counter, so test programs run side by side never share it.
#pragma once

#include "kelmora/channels.h"

namespace kel::test {

// Moves the channel onto a fresh named lock; Kel_SerialChannel_Delete removes it.
void usePrivateLock(Kel_SerialChannel& channel);

}  // namespace kel::test
