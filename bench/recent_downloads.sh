#!/usr/bin/env bash
# The recent-downloads view over a 20,000-file Downloads tree, side by side in one run with two
# references made of standard tools:
#   - the bare walk, `find -maxdepth 3 -printf "%T@ %p\n"`: the same folders and times, nothing
#     more; what any listing must pay at least;
#   - the whole job, that walk piped to `sort -rn | head -500`: the same walk, newest-first order
#     and cut.
# Ours is the real program answering /api/recent-downloads, asked by curl (so ours also pays for
# curl, the HTTP exchange and the JSON of 500 items); the program runs in a private network
# namespace with only loopback up. Runs are paired and alternate between the two sides. Prints
# each side's median with its min-max and the ratio of the medians against each reference (goal:
# at most 2.0 against the whole job), plus the listing's own time inside one process.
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
bench_lib=$(cd "$(dirname "$0")/lib" && pwd)
unshare -n bash -s "$build" "$home" "$bench_lib" <<'INNER'
set -euo pipefail
build=$1
home=$2
bench_lib=$3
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
source "$bench_lib/paired.sh"
ours="curl -s -o /dev/null $url/api/recent-downloads"
read -r a1 a1lo a1hi walk walklo walkhi r1 < <(paired_ms 30 "$ours" "find $dl -maxdepth 3 -printf '%T@ %p\n'")
read -r a2 a2lo a2hi job joblo jobhi r2 < <(paired_ms 30 "$ours" "sh -c 'find $dl -maxdepth 3 -printf \"%T@ %p\\n\" | sort -rn | head -500 >/dev/null'")
files=$(find "$dl" -maxdepth 3 | wc -l)
echo "entries within reach: $files; items answered: $items; 30 paired rounds each; median (min-max) ms"
side() { printf '%-28s %8.2f (%.2f-%.2f)' "$1" "$2" "$3" "$4"; }
printf '%s  against  %s  ratio of medians %s\n' "$(side "/api/recent-downloads (curl)" "$a1" "$a1lo" "$a1hi")" \
  "$(side "find -printf (bare walk)" "$walk" "$walklo" "$walkhi")" "$r1"
printf '%s  against  %s  ratio of medians %s (goal: at most 2.0)\n' "$(side "/api/recent-downloads (curl)" "$a2" "$a2lo" "$a2hi")" \
  "$(side "find | sort -rn | head -500" "$job" "$joblo" "$jobhi")" "$r2"
printf 'in process: '
"$build/recent_downloads_bench" list "$home" 30
INNER
