#!/bin/sh
# Runs every libFuzzer program of a KEL_FUZZ build for a bounded time each and keeps what it found:
# new inputs that reach new edges are merged into fuzz/<name>_corpus (libFuzzer's merge keeps only
# those), and a corpus that has grown past MAX_FILES is cut back to the MAX_FILES inputs that cover
# the most edges (minimise_corpus.py; hand-named seeds always stay). Crash inputs are left in
# BUILD/fuzz-artifacts/ and make the run fail.
#   fuzz/run_fuzzers.sh BUILD [SECONDS_EACH] [MAX_FILES]
set -eu
build=$1
seconds=${2:-30}
max_files=${3:-40}
here=$(cd "$(dirname "$0")" && pwd)
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
failed=0
for program in "$build"/fuzz/*_fuzzer; do
  [ -x "$program" ] || continue
  name=$(basename "$program" _fuzzer)
  corpus=$here/${name}_corpus
  found=$build/fuzz-found/$name
  rm -rf "$found"
  mkdir -p "$found" "$corpus"
  echo "== $name: $seconds s"
  if ! "$program" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/${name}-" \
      "$found" "$corpus" > "$build/fuzz-$name.log" 2>&1; then
    echo "$name: crash, see $build/fuzz-$name.log and $artifacts/"
    failed=1
    continue
  fi
  grep 'DONE' "$build/fuzz-$name.log" | tail -1 || true
  # Keep what reaches new edges (hit counts aside, so the committed corpus stays small).
  "$program" -merge=1 -use_counters=0 "$corpus" "$found" > /dev/null 2>&1
  if [ "$(ls "$corpus" | wc -l)" -gt "$max_files" ]; then
    python3 "$here/minimise_corpus.py" "$program" "$corpus" "$max_files"
  fi
  echo "$name: $(ls "$corpus" | wc -l) corpus files"
done
exit $failed
