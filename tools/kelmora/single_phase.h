// The kelmora tool for single-phase meters (--protocol single-phase): the line and client, and the
// sub-commands over the single-phase meter layer. Its own files, so that the tool's shared structure
// meets the family only where main() chooses the protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <kelmora/meter_interface.h>

#include "commands.h"
#include "options.h"
#include "report.h"

struct Kel_Zephran1Phase_Client_Context;

namespace kel::tools {

// A usage problem of the command line for a single-phase meter (an option or sub-command these meters
// do not have); empty when the command line fits.
std::string singlePhaseUsageProblem(const Options& options);

// The line to the meter (serial port, TCP, or the built-in simulator), the client and the meter
// object over it; everything is closed again when the link ends.
class SinglePhaseLink {
 public:
  SinglePhaseLink();
  ~SinglePhaseLink();
  SinglePhaseLink(const SinglePhaseLink&) = delete;
  SinglePhaseLink& operator=(const SinglePhaseLink&) = delete;

  // Returns KEL_OK or the failing call's code with step naming what failed.
  uint32_t open(const Options& options, std::string& step);
  Kel_Zephran1Phase_Client_Context* client();
  const Kel_MeterInterface& meter() const;

 private:
  struct Resources;
  std::unique_ptr<Resources> resources_;
};

// Runs options.command on the open link.
CommandOutcome runSinglePhaseCommand(SinglePhaseLink& link, const Options& options, const CommandInput& input,
                                     Report& report);

}  // namespace kel::tools
