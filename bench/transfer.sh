#!/usr/bin/env bash
# Transfers of the real program between network namespaces: 1 GiB against curl -T to a minimal
# receiving server, memory during 4 GiB, and the reads of a parallel send to three devices.
# Details in bench/transfer.mjs.
#
# Usage: bench/transfer.sh BUILD_DIR
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with targets lumodesk and upload_sink_bench
#   built. Run as root (network namespaces). Environment: ROUNDS (5), BENCH_FILE (a 1 GiB file;
#   made from /dev/urandom when missing, default /tmp/lumodesk-bench-1g.bin).
set -euo pipefail

build=${1:?usage: bench/transfer.sh BUILD_DIR}
for b in lumodesk upload_sink_bench; do
  [[ -x $build/$b ]] || { echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON, build $b" >&2; exit 2; }
done
for tool in node unshare ip curl openssl dd; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export LUMODESK_BIN=$build/lumodesk SINK_BIN=$build/upload_sink_bench
unshare -n -- sh -c 'ip link set lo up && exec node "$1"' sh "$here/transfer.mjs"
