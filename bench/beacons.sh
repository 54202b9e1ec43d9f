#!/usr/bin/env bash
# How many beacon datagrams per second the UDP discovery listener takes in, by kind of datagram
# (valid announcements from 200 peers, spoofed own UUID, spoofed own address, garbage,
# oversize), and what the checklist alone costs. The listener runs in a private network
# namespace with loopback and a veth pair, wlan0 at 192.168.50.1/24 and a bare other end: the
# flood comes over loopback, and the direct replies go to wlan0's network, where nobody answers.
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
  ip link add wlan0 type veth peer name wlan0-end &&
  ip addr add 192.168.50.1/24 dev wlan0 &&
  ip link set wlan0 up && ip link set wlan0-end up &&
  exec "$@"' sh "$build/beacons_bench" --benchmark_counters_tabular=true \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"

# The JSON report has one field per line; items_per_second follows its benchmark's name. The
# median of the repetitions is taken.
rate() {
  awk -v name="\"$1" '
    /"name":/ { split($0, f, "\": "); current = f[2] }
    /"items_per_second":/ && index(current, name) == 1 && current ~ /_median"/ {
      gsub(/[ ,]/, "", $2); print $2; exit }' "$out"
}
ours=$(rate BM_ListenerAbsorbs/0/)
bare=$(rate BM_BareReceiver)
if [[ -n $ours && -n $bare ]]; then
  awk -v o="$ours" -v b="$bare" 'BEGIN {
    printf "medians: valid beacons taken in %.0f/s, bare receive loop %.0f/s, ratio %.2f\n", o, b, o / b }'
fi
