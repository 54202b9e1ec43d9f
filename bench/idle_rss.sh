#!/usr/bin/env bash
# Memory the program keeps once a burst of requests is over. Each program given is started on its
# own over the same home folder, then asked, in rounds: 100 concurrent /api/recent-downloads over
# a 20,000-file Downloads folder, then 20 concurrent /api/notes listings of 300 notes of 64 KiB
# (about 20 MB of JSON each). After each round the program is left idle for 3 s and its resident
# memory (VmRSS) is read; the peak (VmHWM) is printed beside it. Programs run in a private network
# namespace with only loopback up, one after another, so that their figures do not mix.
#
# Usage: bench/idle_rss.sh BUILD_DIR [OTHER_PROGRAM ...]
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON with targets lumodesk and
#   recent_downloads_bench built. OTHER_PROGRAM: further lumodesk binaries to compare, e.g. a
#   build of an older commit. Run as root (for the network namespace).
set -euo pipefail

build=${1:?usage: bench/idle_rss.sh BUILD_DIR [OTHER_PROGRAM ...]}
shift
for b in lumodesk recent_downloads_bench; do
  [[ -x $build/$b ]] || { echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON, build $b" >&2; exit 2; }
done
for tool in curl unshare ip awk base64; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done
build=$(cd "$build" && pwd)
programs=("$build/lumodesk" "$@")

home=/tmp/lumodesk-bench-idle-rss
if [[ ! -d $home/Downloads ]]; then
  echo "creating $home/Downloads ..." >&2
  "$build/recent_downloads_bench" make "$home" 20000
fi
memos=$home/Downloads/LumoMemos
if [[ ! -d $memos ]]; then
  echo "creating $memos ..." >&2
  mkdir -p "$memos.tmp"
  for i in $(seq 300); do
    {
      printf -- '---\ntitle: Note %d\ntags: bench\ncolor: #25282A\npinned: false\n---\n' "$i"
      head -c 49152 /dev/urandom | base64 -w 100
    } >"$memos.tmp/note_$i.md"
  done
  mv "$memos.tmp" "$memos"
fi

# Everything below runs inside the namespace: the programs and curl alike.
unshare -n bash -s "$home" "${programs[@]}" <<'INNER'
set -euo pipefail
home=$1
shift
ip link set lo up

rss() { awk -v k="$2:" '$1 == k { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

burst() {  # URL COUNT
  local list
  list=$(mktemp)
  for _ in $(seq "$2"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$1"; done >"$list"
  curl -s -Z --parallel-max "$2" --parallel-immediate -K "$list" 2>/dev/null || true
  rm -f "$list"
}

printf '%-44s %10s %12s %12s %12s\n' program "start MB" "idle after" "idle after" "peak MB"
printf '%-44s %10s %12s %12s %12s\n' "" "" "100 recent" "20 notes" ""
for program in "$@"; do
  work=$(mktemp -d)
  HOME=$home "$program" --no-open --url-file "$work/url" 2>"$work/log" &
  pid=$!
  for _ in $(seq 100); do [[ -s $work/url ]] && break; sleep 0.1; done
  [[ -s $work/url ]] || { echo "$program did not start:" >&2; cat "$work/log" >&2; kill $pid; exit 1; }
  url=$(cat "$work/url")
  url=${url%/}
  notes=$(curl -s "$url/api/notes" | grep -o '"id":' | wc -l)
  sleep 1
  start=$(rss $pid VmRSS)
  burst "$url/api/recent-downloads" 100
  sleep 3
  afterRecent=$(rss $pid VmRSS)
  burst "$url/api/notes" 20
  sleep 3
  afterNotes=$(rss $pid VmRSS)
  peak=$(rss $pid VmHWM)
  printf '%-44s %10s %12s %12s %12s\n' "$(basename "$(dirname "$program")")/$(basename "$program")" \
    "$start" "$afterRecent" "$afterNotes" "$peak"
  kill $pid
  wait $pid 2>/dev/null || true
  rm -rf "$work"
done
echo "(notes listed per request: $notes)"
INNER
