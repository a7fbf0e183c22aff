// Gives a test's channel a named lock of its own. Every callback channel shares the one machine-wide
// lock "CALLBACK_CHANNEL" by design; test programs run side by side would otherwise wait on each
// other's exchanges and see each other's lock time-outs.
#pragma once

#include "kelmora/channels.h"

namespace kel::test {

// Moves the channel onto a fresh lock named after this process and a counter. The shared lock is left
// in place for its other users; Kel_SerialChannel_Delete removes the private one.
void usePrivateLock(Kel_SerialChannel& channel);

}  // namespace kel::test
