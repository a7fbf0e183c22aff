// The three-phase family inside the tool: its client and meter object, shared by its command files.
#pragma once

#include <kelmora/kelmora.h>

#include "family.h"

namespace kel::tools::three_phase {

// What the family keeps alive for one run (Meter::state): the client and the meter object over it.
struct State {
  Kel_Zephran3Phase_Client_Context client{};
  Kel_Zephran3PhaseMeter meter{};
};

inline Kel_Zephran3Phase_Client_Context* clientOf(const Meter& meter) {
  return static_cast<Kel_Zephran3Phase_Client_Context*>(meter.client);
}

// The family's own commands (three_phase_commands.cpp).
Failure prepareFirmware(const Options& options, CommandInput& input);
Failure identity(CommandRun& run);
Failure readTime(CommandRun& run);
Failure setTime(CommandRun& run);
Failure energy(CommandRun& run);
Failure instant(CommandRun& run);
Failure load(CommandRun& run);
Failure display(CommandRun& run);
Failure firmware(CommandRun& run);
Failure profile(CommandRun& run);

}  // namespace kel::tools::three_phase
