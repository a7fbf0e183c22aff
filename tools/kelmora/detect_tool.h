// kelmora detect: finds a DLMS meter on a serial line without knowing its HDLC address, and prints the
// address and its logical device name. Its own small command line; main() hands it the arguments when
// the sub-command is detect.
#pragma once

#include <string>
#include <vector>

namespace kel::tools::detect {

// True when the sub-command (the first argument that is not an option) is "detect".
bool chosen(const std::vector<std::string>& args);
// Runs the detection; returns the exit status (0 found, 1 nothing found or a failure, 2 usage,
// 130 interrupted).
int run(const std::vector<std::string>& args);

}  // namespace kel::tools::detect
