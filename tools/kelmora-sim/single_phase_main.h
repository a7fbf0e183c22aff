// kelmora-sim single-phase: option parsing and serving of simulated single-phase meters.
#pragma once

// argv[1] is "single-phase". Returns the process exit code.
int singlePhaseMain(int argc, char** argv);
