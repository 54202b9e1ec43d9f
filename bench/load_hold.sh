#!/usr/bin/env bash
# The UI API and a real transfer while the peer server is flooded with held authorization
# requests and a slowloris. Details in bench/load_hold.mjs.
#
# Usage: bench/load_hold.sh BUILD_DIR
#   BUILD_DIR holds a built lumodesk. Run as root (network namespaces). Environment: ASKS (1000),
#   ASK_HOSTS (10), SLOW (500), SLOW_HOSTS (10), SLOW_EVERY_S (10), MEASURE_S (30), FILE_MB (64).
set -euo pipefail

build=${1:?usage: bench/load_hold.sh BUILD_DIR}
[[ -x $build/lumodesk ]] || { echo "missing $build/lumodesk" >&2; exit 2; }
for tool in node unshare ip; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export LUMODESK_BIN=$build/lumodesk
# Many sockets from one process.
ulimit -n 65536 2>/dev/null || true
unshare -n -- sh -c 'ip link set lo up && exec node "$1"' sh "$here/load_hold.mjs"
