#!/usr/bin/env bash
# Transfers of the real program between network namespaces against the tools a user would pick
# instead (socat, tar | socat, scp, wormhole-william, curl -T into a minimal receiving server):
# 1 GiB in one file, 100 x 10 MiB and 1,000 x 64 KiB in one send, memory during 4 GiB, and the
# reads of a parallel send to three devices. Details in bench/transfer.mjs. The receiving folders
# are under /tmp; the first line printed names their file system.
#
# Usage: bench/transfer.sh BUILD_DIR
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with targets lumodesk and upload_sink_bench
#   built. Run as root (network namespaces). Environment: ROUNDS (5), PARTS (default
#   big,many,small,rss,parallel), BENCH_FILE (a 1 GiB file; made from /dev/urandom when missing,
#   default /tmp/lumodesk-bench-1g.bin; the file sets live in /tmp/lumodesk-bench-many and
#   /tmp/lumodesk-bench-small, made the same way).
set -euo pipefail

build=${1:?usage: bench/transfer.sh BUILD_DIR}
for b in lumodesk upload_sink_bench; do
  [[ -x $build/$b ]] || { echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON, build $b" >&2; exit 2; }
done
for tool in node unshare ip ss findmnt curl socat tar scp ssh-keygen /usr/sbin/sshd wormhole-william; do
  command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps --dev)" >&2; exit 2; }
done
for plugin in wormhole-mailbox transitrelay; do
  /usr/bin/python3 -m twisted "$plugin" --help >/dev/null 2>&1 ||
    { echo "needs the twisted plugin $plugin (scripts/install-deps --dev)" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
export LUMODESK_BIN=$build/lumodesk SINK_BIN=$build/upload_sink_bench
unshare -n -- sh -c 'ip link set lo up && exec node "$1"' sh "$here/transfer.mjs"
