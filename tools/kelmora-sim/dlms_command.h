// `kelmora-sim dlms`: serves the simulated DLMS/COSEM meter (sim/dlms) on a pseudo-terminal, a TCP
// port or a UDP port.
#pragma once

#include <cstdio>

namespace kel::tools {

// argv holds the arguments after "dlms". Returns the program's exit status.
int runDlmsSimulator(int argc, char** argv);
// Every option of the sub-command with its meaning.
void dlmsHelp(std::FILE* out);

}  // namespace kel::tools
