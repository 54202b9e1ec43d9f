#!/usr/bin/env bash
# Discovery of the real program on a LAN of network namespaces: how soon one instance lists
# another that starts, its idle CPU and memory with discovery on and off, and how the UI API
# answers during a flood of spoofed beacons, and of valid ones from ever new devices. Details in
# bench/discovery.mjs.
#
# Usage: bench/discovery.sh BUILD_DIR
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with targets lumodesk and beacon_flood_bench
#   built. Run as root (network namespaces). Environment: ROUNDS (10),
#   IDLE_S (60), FLOOD_RATE (50000 datagrams/s), FLOOD_S (10), PHASES ("1,2,3,4"; 4 is a flood
#   of valid announcements, each from a device never heard before).
set -euo pipefail

build=${1:?usage: bench/discovery.sh BUILD_DIR}
for b in lumodesk beacon_flood_bench; do
  [[ -x $build/$b ]] || { echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON, build $b" >&2; exit 2; }
done
for tool in node unshare ip; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export LUMODESK_BIN=$build/lumodesk FLOOD_BIN=$build/beacon_flood_bench
unshare -n -- sh -c 'ip link set lo up && exec node "$1"' sh "$here/discovery.mjs"
