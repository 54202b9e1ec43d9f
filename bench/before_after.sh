#!/usr/bin/env bash
# The discovery flood and transfer figures of two builds of the program side by side, for a change
# that must not make them worse: PAIRS pairs of runs, the order inside a pair alternating (before
# first, then after first, ...) so that drift in the machine's speed hits both alike. Each run is
# one full bench/discovery.mjs (PHASES 3,4: a spoofed flood and a flood of valid announcements
# from ever new devices) and one bench/transfer.mjs (1 GiB A -> B, ROUNDS=1, PARTS=big). Both
# builds get the same flood sender and the same receiving sink (the after build's), so only the
# program differs.
# Printed per figure: each build's median with min-max over the pairs, and the ratio of the
# medians (after / before; below 1.0 is better for times and CPU).
#
# Usage: bench/before_after.sh BEFORE_BIN_DIR AFTER_BIN_DIR
#   Each directory holds lumodesk; AFTER_BIN_DIR also beacon_flood_bench and upload_sink_bench
#   (a build configured with -DLUMODESK_BENCH=ON). Run as root (network namespaces).
#   Environment: PAIRS (3), FLOOD_S (10), FLOOD_RATE (50000); LOGS=DIR prints the table of an
#   earlier run's logs (kept in the directory named at the end) without running anything.
set -euo pipefail

before=$(cd "${1:?usage: bench/before_after.sh BEFORE_BIN_DIR AFTER_BIN_DIR}" && pwd)
after=$(cd "${2:?usage: bench/before_after.sh BEFORE_BIN_DIR AFTER_BIN_DIR}" && pwd)
for f in "$before/lumodesk" "$after/lumodesk" "$after/beacon_flood_bench" "$after/upload_sink_bench"; do
  [[ -x $f ]] || { echo "missing $f" >&2; exit 2; }
done
here=$(cd "$(dirname "$0")" && pwd)
pairs=${PAIRS:-3}
out=${LOGS:-$(mktemp -d /tmp/lumodesk-before-after.XXXXXX)}
export FLOOD_BIN=$after/beacon_flood_bench SINK_BIN=$after/upload_sink_bench PHASES=3,4 ROUNDS=1 PARTS=big

run_one() {  # side dir pair
  local log="$out/$1.$3.log"
  LUMODESK_BIN=$2/lumodesk unshare -n -- sh -c 'ip link set lo up && node "$1" && node "$2"' sh \
    "$here/discovery.mjs" "$here/transfer.mjs" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
}
for ((p = 0; p < pairs && ${#LOGS} == 0; p++)); do
  if ((p % 2 == 0)); then run_one before "$before" $p; run_one after "$after" $p
  else run_one after "$after" $p; run_one before "$before" $p; fi
  echo "pair $((p + 1)) of $pairs done" >&2
done

# One number per figure and run: "figure value".
extract() {
  sed -nE \
    -e 's|^/api/sync/state, flood: .* p99 ([0-9.]+) ms.*CPU of A ([0-9.]+) %.*|spoofed-flood-state-p99-ms \1\nspoofed-flood-cpu-% \2|p' \
    -e 's|^fresh flood .*CPU of A ([0-9.]+) %.*|fresh-flood-cpu-% \1|p' \
    -e 's|^/api/sync/state during the fresh flood: .* p99 ([0-9.]+) ms.*|fresh-flood-state-p99-ms \1|p' \
    -e '/^1 GiB, one file: upload phase/,/^[^ ]/s|^  Lumodesk +([0-9.]+) ms.*|transfer-1GiB-upload-ms \1|p' \
    -e '/^1 GiB, one file: whole send/,/^[^ ]/s|^  Lumodesk +([0-9.]+) ms.*|transfer-1GiB-whole-ms \1|p' "$1"
}
for side in before after; do
  for log in "$out/$side".*.log; do extract "$log" | sed "s/^/$side /"; done
done | awk '
  function median(v, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { k = $1 SUBSEP $2; n[k]++; val[k, n[k]] = $3; if (!($2 in seen)) { seen[$2] = 1; order[++figs] = $2 } }
  END {
    printf "%-28s %26s %26s %8s\n", "figure", "before: median (min-max)", "after: median (min-max)", "ratio"
    for (f = 1; f <= figs; f++) {
      name = order[f]
      for (s = 1; s <= 2; s++) {
        side = s == 1 ? "before" : "after"; k = side SUBSEP name; m = n[k]
        delete v; lo = ""; hi = ""
        for (i = 1; i <= m; i++) { v[i] = val[k, i]; if (lo == "" || v[i] < lo) lo = v[i]; if (hi == "" || v[i] > hi) hi = v[i] }
        med[s] = median(v, m); txt[s] = sprintf("%.2f (%.2f-%.2f)", med[s], lo, hi)
      }
      printf "%-28s %26s %26s %8.3f\n", name, txt[1], txt[2], (med[1] > 0 ? med[2] / med[1] : 0)
    }
  }'
echo "logs: $out" >&2
