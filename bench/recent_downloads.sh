#!/usr/bin/env bash
# The recent-downloads view over a 20,000-file Downloads tree, side by side in one run with
# `find -maxdepth 3 -printf` piped to `sort -rn | head -500` (the same walk, times and cut done by
# standard tools). Ours is the real program answering /api/recent-downloads, asked by curl; the
# program runs in a private network namespace with only loopback up. Prints both medians and
# the ratio (goal: at most 2.0), plus the listing's own time inside one process.
#
# Usage: bench/recent_downloads.sh BUILD_DIR
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with targets lumodesk and
#   recent_downloads_bench built. Run as root (for the network namespace).
set -euo pipefail

build=${1:?usage: bench/recent_downloads.sh BUILD_DIR}
for b in lumodesk recent_downloads_bench; do
  [[ -x $build/$b ]] || { echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON, build $b" >&2; exit 2; }
done
for tool in hyperfine curl unshare ip find awk; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

home=/tmp/lumodesk-bench-recent
if [[ ! -d $home/Downloads ]]; then
  echo "creating $home/Downloads ..." >&2
  "$build/recent_downloads_bench" make "$home" 20000
fi
build=$(cd "$build" && pwd)

# Everything below runs inside the namespace: the program, curl and the comparison alike.
unshare -n bash -s "$build" "$home" <<'INNER'
set -euo pipefail
build=$1
home=$2
ip link set lo up
work=$(mktemp -d)
HOME=$home "$build/lumodesk" --no-open --url-file "$work/url" 2>"$work/log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -s $work/url ]] && break; sleep 0.1; done
[[ -s $work/url ]] || { echo "program did not start:" >&2; cat "$work/log" >&2; exit 1; }
url=$(cat "$work/url")
url=${url%/}

items=$(curl -s "$url/api/recent-downloads" | grep -o '"id":' | wc -l)
dl=$home/Downloads
hyperfine -N --warmup 3 --runs 30 --export-csv "$work/h.csv" \
  "curl -s -o /dev/null $url/api/recent-downloads" \
  "sh -c 'find $dl -maxdepth 3 -printf \"%T@ %p\\n\" | sort -rn | head -500 >/dev/null'" \
  >/dev/null 2>"$work/h.err" || { cat "$work/h.err" >&2; exit 1; }
ours=$(awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$work/h.csv")
theirs=$(awk -F, 'NR == 3 { printf "%.1f", $4 * 1000 }' "$work/h.csv")
files=$(find "$dl" -maxdepth 3 | wc -l)
echo "entries within reach: $files; items answered: $items"
printf '%-32s %10s\n' "/api/recent-downloads (curl)" "$ours ms"
printf '%-32s %10s\n' "find | sort -rn | head -500" "$theirs ms"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio %.2f (goal: at most 2.0)\n", a / b }'
printf 'in process: '
"$build/recent_downloads_bench" list "$home" 30
INNER
