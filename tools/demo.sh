#!/usr/bin/env bash
# Reads simulated meters with the kelmora command-line tool.
set -euo pipefail
build="${1:-build}"
if [ ! -x "$build/bin/kelmora" ] || [ ! -x "$build/bin/kelmora-sim" ]; then
  echo "The kelmora tool and the meter simulator are not built yet; the demo will start the"
  echo "three-phase simulator on a pseudo-terminal and read identity, clock, energies and instant values."
  exit 0
fi
exec "$(dirname "$0")/demo_run.sh" "$build"
