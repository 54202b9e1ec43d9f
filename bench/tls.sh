#!/usr/bin/env bash
# TLS between our devices against the plain protocol, from tls_bench: a file through
# TlsConnection::SendFile against plain sendfile(2) and against a plain read/write loop, the
# userspace chunk sizes, and the handshake by key type. Repetitions are interleaved at random;
# each ratio is of the medians, with the range of the repetitions beside it.
#
# Usage: bench/tls.sh BUILD_DIR [repetitions] [benchmark options]
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with target tls_bench built. Run as root (the
#   loopback connections are made in a private network namespace).
set -euo pipefail

build=${1:?usage: bench/tls.sh BUILD_DIR [repetitions] [benchmark options]}
reps=${2:-7}
shift $(($# >= 2 ? 2 : 1))
[[ -x $build/tls_bench ]] || {
  echo "missing $build/tls_bench: configure with -DLUMODESK_BENCH=ON, build tls_bench" >&2
  exit 2
}
command -v unshare >/dev/null || { echo "needs unshare on PATH" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$build/tls_bench" \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >&2

python3 - "$out" <<'PY'
import json, statistics, sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    if "bytes_per_second" in b:
        value = b["bytes_per_second"]
    else:  # operations per second
        value = {"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1.0}[b["time_unit"]] / b["real_time"]
    runs.setdefault(b["run_name"], []).append(value)

def line(title, a, b, unit, scale):
    if a not in runs or b not in runs:
        return
    ma, mb = statistics.median(runs[a]), statistics.median(runs[b])
    print(f"{title}: {ma / scale:.0f} vs {mb / scale:.0f} {unit} (medians), ratio {ma / mb:.2f}"
          f" [a {min(runs[a]) / scale:.0f}-{max(runs[a]) / scale:.0f},"
          f" b {min(runs[b]) / scale:.0f}-{max(runs[b]) / scale:.0f}]")

MiB = 1 << 20
line("TLS SendFile / plain sendfile", "BM_TlsSendFile/1/real_time",
     "BM_PlainSendfile/real_time", "MiB/s", MiB)
line("TLS SendFile / plain 256 KiB read+send", "BM_TlsSendFile/1/real_time",
     "BM_PlainChunks/262144/real_time", "MiB/s", MiB)
line("TLS SendFile, sender alone / plain sendfile", "BM_TlsSendFile/0/real_time",
     "BM_PlainSendfile/real_time", "MiB/s", MiB)
for size in (16 << 10, 64 << 10, 1 << 20):
    line(f"TLS chunks 256 KiB / {size >> 10} KiB", "BM_TlsChunks/262144/real_time",
         f"BM_TlsChunks/{size}/real_time", "MiB/s", MiB)
# The argument is the KeyType: 1 P-256, 0 Ed25519.
line("handshakes P-256 / Ed25519", "BM_Handshake/1/real_time", "BM_Handshake/0/real_time",
     "per s", 1)
PY
