#!/usr/bin/env bash
# Starts the three-phase meter simulator on a pseudo-terminal and reads it with the kelmora tool
# through the library's real serial-port code: identity, clock, energies by tariff, instant values,
# the load profile of the meter's previous day and its latest events. Then the same with a simulated
# single-phase meter (--protocol single-phase) and a simulated SPODES meter (--protocol spodes).
# The simulators are always stopped, whatever happens to the readings.
set -euo pipefail

build="${1:-build}"
tool="$build/bin/kelmora"
sim="$build/bin/kelmora-sim"

workdir="$(mktemp -d)"
sim_pid=""
sp_pid=""
dlms_pid=""
cleanup() {
  exec 3>&- 4>&- 5>&-
  for pid in "$sim_pid" "$sp_pid" "$dlms_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The simulator paces its answers at 9600 baud like a real line. Its standard input is a pipe held
# open by this script, so it also ends if the script is killed before it can clean up.
mkfifo "$workdir/keepalive"
"$sim" three-phase --pty --baud 9600 --until-stdin-closes <"$workdir/keepalive" >"$workdir/sim.out" 2>"$workdir/sim.err" &
sim_pid=$!
exec 3>"$workdir/keepalive"

# The simulator prints the pseudo-terminal's path as its first line.
pty=""
for _ in $(seq 1 100); do
  if [ "$(wc -l <"$workdir/sim.out")" -ge 1 ]; then
    pty="$(head -n 1 "$workdir/sim.out")"
    break
  fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$pty" ] || [ ! -e "$pty" ]; then
  echo "demo: the simulator did not start:" >&2
  cat "$workdir/sim.err" >&2
  exit 1
fi

echo "Simulated three-phase meter (address 5) on $pty"
# The simulator's access-level-2 password; a real meter's password belongs in a file or this variable.
export KELMORA_PASSWORD=222222
# A loaded machine can stretch the gaps inside an answer; the demo allows more than the tool's default.
timing=(--inter-byte-timeout 200)

run() {
  echo
  # Arguments are shown quoted as a shell would need them ("2026-01-14 00:00").
  local shown="" arg
  for arg in "$@"; do
    case "$arg" in
      *" "*) shown="$shown \"$arg\"" ;;
      *) shown="$shown $arg" ;;
    esac
  done
  echo "\$ kelmora --port $pty --address 5 ${timing[*]}$shown"
  "$tool" --port "$pty" --address 5 "${timing[@]}" "$@" 3>&-
}

run identity
run time
run energy --tariff all
run instant
echo
echo "\$ kelmora --port $pty --address 5 ${timing[*]} --json energy --tariff 0"
"$tool" --port "$pty" --address 5 "${timing[@]}" --json energy --tariff 0 3>&-

# The load profile of the day before the meter's own date, and the newest journal entries.
meter_date="$("$tool" --port "$pty" --address 5 "${timing[@]}" --json time 3>&- | sed -n 's/.*"time":"\([0-9-]*\)[T ].*/\1/p')"
if [ -n "$meter_date" ] && day="$(date -d "$meter_date -1 day" +%Y-%m-%d 2>/dev/null)"; then
  run profile --from "$day 00:00" --to "$day 23:30"
else
  echo "demo: could not read the meter's date; the profile is left out" >&2
fi
run events --last 10

# A single-phase meter: no password, a 32-bit address, the same sub-commands where they apply.
mkfifo "$workdir/keepalive_sp"
"$sim" single-phase --pty --baud 9600 --until-stdin-closes <"$workdir/keepalive_sp" >"$workdir/sp.out" 2>"$workdir/sp.err" &
sp_pid=$!
exec 4>"$workdir/keepalive_sp"
sp_pty=""
for _ in $(seq 1 100); do
  if [ "$(wc -l <"$workdir/sp.out")" -ge 1 ]; then
    sp_pty="$(head -n 1 "$workdir/sp.out")"
    break
  fi
  if ! kill -0 "$sp_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$sp_pty" ] || [ ! -e "$sp_pty" ]; then
  echo "demo: the single-phase simulator did not start:" >&2
  cat "$workdir/sp.err" >&2
  exit 1
fi

echo
echo "Simulated single-phase meter (address 1193046) on $sp_pty"
sp=(--protocol single-phase --port "$sp_pty" --address 1193046 "${timing[@]}")
run_sp() {
  echo
  local shown="" arg
  for arg in "$@"; do
    case "$arg" in
      *" "*) shown="$shown \"$arg\"" ;;
      *) shown="$shown $arg" ;;
    esac
  done
  echo "\$ kelmora --protocol single-phase --port $sp_pty --address 1193046 ${timing[*]}$shown"
  "$tool" "${sp[@]}" "$@" 3>&- 4>&-
}

run_sp identity
run_sp time
run_sp energy
run_sp instant
sp_date="$("$tool" "${sp[@]}" --json time 3>&- 4>&- | sed -n 's/.*"time":"\([0-9-]*\)[T ].*/\1/p')"
if [ -n "$sp_date" ] && day="$(date -d "$sp_date -1 day" +%Y-%m-%d 2>/dev/null)"; then
  run_sp profile --from "$day 00:00" --to "$day 06:00"
else
  echo "demo: could not read the single-phase meter's date; its profile is left out" >&2
fi
run_sp events --last 10

# A SPODES meter (DLMS/COSEM over HDLC): HDLC address 17, the configurator's 16-character secret.
mkfifo "$workdir/keepalive_dlms"
"$sim" dlms --spodes --pty --baud 9600 --until-stdin-closes <"$workdir/keepalive_dlms" >"$workdir/dlms.out" 2>"$workdir/dlms.err" &
dlms_pid=$!
exec 5>"$workdir/keepalive_dlms"
dlms_pty=""
for _ in $(seq 1 100); do
  if [ "$(wc -l <"$workdir/dlms.out")" -ge 1 ]; then
    dlms_pty="$(head -n 1 "$workdir/dlms.out")"
    break
  fi
  if ! kill -0 "$dlms_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$dlms_pty" ] || [ ! -e "$dlms_pty" ]; then
  echo "demo: the SPODES simulator did not start:" >&2
  cat "$workdir/dlms.err" >&2
  exit 1
fi

echo
echo "Simulated SPODES meter (HDLC address 17) on $dlms_pty"
sd=(--protocol spodes --port "$dlms_pty" --address 17 "${timing[@]}")
run_sd() {
  echo
  local shown="" arg
  for arg in "$@"; do
    case "$arg" in
      *" "*) shown="$shown \"$arg\"" ;;
      *) shown="$shown $arg" ;;
    esac
  done
  echo "\$ kelmora --protocol spodes --port $dlms_pty --address 17 ${timing[*]}$shown"
  KELMORA_PASSWORD=1234567812345678 "$tool" "${sd[@]}" "$@" 3>&- 4>&- 5>&-
}

run_sd identity
run_sd time
run_sd energy --tariff 0
run_sd instant
sd_date="$(KELMORA_PASSWORD=1234567812345678 "$tool" "${sd[@]}" --json time 3>&- 4>&- 5>&- | sed -n 's/.*"time":"\([0-9-]*\)[T ].*/\1/p')"
if [ -n "$sd_date" ] && day="$(date -d "$sd_date -1 day" +%Y-%m-%d 2>/dev/null)"; then
  run_sd profile --from "$day 00:00" --to "$day 06:00"
  run_sd profile day --from "$(date -d "$sd_date -5 day" +%Y-%m-%d) 00:00" --csv
else
  echo "demo: could not read the SPODES meter's date; its profiles are left out" >&2
fi
