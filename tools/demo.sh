#!/usr/bin/env bash
# Reads a simulated three-phase meter with the kelmora command-line tool (see demo_run.sh).
set -euo pipefail
build="${1:-build}"
if [ ! -x "$build/bin/kelmora" ] || [ ! -x "$build/bin/kelmora-sim" ]; then
  echo "demo: $build/bin/kelmora and $build/bin/kelmora-sim are not built; run \"make build\" first." >&2
  exit 1
fi
exec "$(dirname "$0")/demo_run.sh" "$build"
