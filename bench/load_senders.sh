#!/usr/bin/env bash
# Several instances send to one receiver at once: every file byte-identical, the receiver's
# memory and the aggregate throughput. Details in bench/load_senders.mjs.
#
# Usage: bench/load_senders.sh BUILD_DIR
#   BUILD_DIR holds a built lumodesk (a Release or RelWithDebInfo build). Run as root (network
#   namespaces). Environment: SENDERS (4), FILES (20 per sender), FILE_MB (16).
set -euo pipefail

build=${1:?usage: bench/load_senders.sh BUILD_DIR}
[[ -x $build/lumodesk ]] || { echo "missing $build/lumodesk" >&2; exit 2; }
for tool in node unshare ip; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export LUMODESK_BIN=$build/lumodesk
unshare -n -- sh -c 'ip link set lo up && exec node "$1"' sh "$here/load_senders.mjs"
