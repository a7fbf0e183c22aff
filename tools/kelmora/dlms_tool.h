// kelmora --protocol dlms: generic DLMS/COSEM commands for any meter (get, set, action, objects,
// profile) over HDLC on a serial port or TCP, or the wrapper over TCP or UDP, at every authentication
// level. Its own command line, help and output; main() hands it the arguments when the protocol is dlms.
#pragma once

#include <string>
#include <vector>

namespace kel::tools::dlms {

// True when the arguments choose --protocol dlms.
bool chosen(const std::vector<std::string>& args);
// Runs the tool for a DLMS meter; returns the exit status (0 done, 1 failure, 2 usage).
int run(const std::vector<std::string>& args);

}  // namespace kel::tools::dlms
