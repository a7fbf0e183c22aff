// kelmora-sim single-phase: option parsing and serving of simulated single-phase meters.
#pragma once

#include <cstdio>

// argv[1] is "single-phase". Returns the process exit code.
int singlePhaseMain(int argc, char** argv);
// Every option of the sub-command with its meaning.
void singlePhaseHelp(std::FILE* out);
