#!/bin/sh
# run_against_simulator.sh SIMULATOR COMMAND [ARGS...]
# Starts the three-phase meter simulator on a pseudo-terminal, runs COMMAND ARGS... DEVICE 5 with the
# simulator's level-2 password, and checks that the example printed the simulated meter's serial number
# and clock. The simulator is stopped whatever happens.
set -eu
sim="$1"
shift
work=$(mktemp -d)
"$sim" three-phase --pty >"$work/sim.out" 2>"$work/sim.err" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
i=0
while [ ! -s "$work/sim.out" ] && [ $i -lt 200 ]; do
  sleep 0.05
  i=$((i + 1))
done
pty=$(head -n 1 "$work/sim.out")
[ -n "$pty" ] || { echo "the simulator did not start:"; cat "$work/sim.err"; exit 1; }
KELMORA_PASSWORD=222222 "$@" "$pty" 5 >"$work/out"
cat "$work/out"
grep -q "^serial number 12345678$" "$work/out" || { echo "no serial number"; exit 1; }
grep -q "^clock 2026-01-15 " "$work/out" || { echo "no clock"; exit 1; }
grep -q "^type 1" "$work/out" || { echo "no energy"; exit 1; }
