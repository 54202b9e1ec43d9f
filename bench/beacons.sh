#!/usr/bin/env bash
# How many beacon datagrams per second the UDP discovery listener takes in, by kind of datagram
# (valid announcements from 200 peers, spoofed own UUID, spoofed own address, garbage,
# oversize), and what the checklist alone costs. The listener runs in a private network
# namespace with loopback and a dummy wlan0 at 192.168.50.1/24: the flood comes over loopback,
# and the direct replies go out on the dummy interface, which drops them.
#
# Usage: bench/beacons.sh BUILD_DIR [benchmark options]
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with target beacons_bench built. Run as root
#   (for the network namespace).
set -euo pipefail

build=${1:?usage: bench/beacons.sh BUILD_DIR [benchmark options]}
shift
[[ -x $build/beacons_bench ]] || {
  echo "missing $build/beacons_bench: configure with -DLUMODESK_BENCH=ON, build beacons_bench" >&2
  exit 2
}
for tool in unshare ip; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
unshare --net -- sh -c '
  ip link set lo up &&
  ip link add wlan0 type dummy &&
  ip addr add 192.168.50.1/24 dev wlan0 &&
  ip link set wlan0 up &&
  exec "$@"' sh "$build/beacons_bench" --benchmark_counters_tabular=true \
  --benchmark_out="$out" --benchmark_out_format=csv "$@"

# items_per_second is the seventh column of the CSV report.
rate() { awk -F, -v name="\"$1" 'index($1, name) == 1 { print $7; exit }' "$out"; }
ours=$(rate BM_ListenerAbsorbs/0/)
bare=$(rate BM_BareReceiver)
if [[ -n $ours && -n $bare ]]; then
  awk -v o="$ours" -v b="$bare" 'BEGIN {
    printf "valid beacons taken in: %.0f/s; bare receive loop: %.0f/s; ratio %.2f\n", o, b, o / b }'
fi
