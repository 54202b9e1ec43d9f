#!/usr/bin/env bash
# Fuzzes each target (default: all) for the given number of seconds, one after the other on one
# core, and prints target | executions | crashes. Inputs that crash are kept in
# build-fuzz/runs/<target>/ with the fuzzer's log; reproduce one with
#   build-fuzz/fuzz/fuzz_<target> <input>
# Usage: bench/fuzz.sh <seconds> [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
source fuzz/lib.sh
# Builds wait for each other on a shared machine; a long fuzzing run holds no lock.
export FUZZ_BUILD_LOCK=${FUZZ_BUILD_LOCK-/tmp/lumodesk-build.lock}

seconds=${1:?usage: bench/fuzz.sh <seconds> [target...]}
shift
targets=("$@")
((${#targets[@]})) || mapfile -t targets < <(fuzz_all_targets)

fuzz_build "${targets[@]/#/fuzz_}"
printf '| %-14s | %12s | %7s |\n' target executions crashes
printf '|%s|%s|%s|\n' ---------------- -------------- ---------
status=0
for t in "${targets[@]}"; do
  work=$FUZZ_BUILD_DIR/runs/$t
  rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
  read -r runs crashes < <(fuzz_run "$t" "$seconds" "$work")
  printf '| %-14s | %12s | %7s |\n' "$t" "$runs" "$crashes"
  ((crashes == 0)) || status=1
done
exit $status
