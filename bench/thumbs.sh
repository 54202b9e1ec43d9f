#!/usr/bin/env bash
# Previews side by side with vipsthumbnail, in one run over the same files. Three parts:
#
# 1. Sharpness. For 20 photo-like 4000x3000 JPEGs (detail at every scale, hard edges, grain;
#    made reproducibly from fixed seeds), the PSNR of our preview and of vipsthumbnail's, both
#    360x270 at quality 80, against a reference made by vips itself: a Lanczos3 resize of the full
#    decode, kept lossless. Also the previews' sizes in bytes (a softer preview compresses
#    smaller). Printed: means over the images, and the worst per-image difference.
#
# 2. Time per image, for those JPEGs, 2000x1500 PNGs and 4000x3000 WebPs, 20 files each.
#    "seq": our previews made one after another in one process (thumbs_bench time, through the
#    same Service the UI's requests use) against one vipsthumbnail process given the same 20
#    files, so that each side's start-up is paid once per 20 images, as in a folder of photos.
#    "par": our process on 2 threads against 2 vipsthumbnail processes of 10 files each
#    (xargs -P2), the same number of workers on each side. vipsthumbnail runs with its default
#    settings. Runs are paired and alternate (ours then vips, then vips then ours, ...) so that
#    drift in the machine's speed hits both sides alike. Printed: each side's median per-image
#    time and their ratio (ours / vips, below 1.0 means faster), and the median of the paired
#    ratios.
#
# 3. Memory. Peak resident memory (VmHWM) of a process making one preview, and three at once,
#    of a progressive 16384x16384 JPEG of one colour (made with cjpeg -progressive -sample 1x1,
#    3 MB on disk), and of a progressive 6000x6000 one, which fits one preview's bound but not
#    three at once within the shared budget.
#
# Usage: bench/thumbs.sh BUILD_DIR [BASELINE_BUILD_DIR] [ROUNDS]
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON and target thumbs_bench built. A baseline
#   build (this benchmark's thumbs_bench built on another revision) is measured beside ours in
#   every part. ROUNDS: paired timing rounds (default 7). The script builds nothing; it makes its
#   images once in /tmp/lumodesk-bench-thumbs and reuses them.
set -euo pipefail

build=${1:?usage: bench/thumbs.sh BUILD_DIR [BASELINE_BUILD_DIR] [ROUNDS]}
baseline_build=${2:-}
rounds=${3:-7}
bench=$(realpath "$build/thumbs_bench")
[[ -x $bench ]] || { echo "missing $bench: configure with -DLUMODESK_BENCH=ON, build thumbs_bench" >&2; exit 2; }
base=""
if [[ -n $baseline_build ]]; then
  base=$(realpath "$baseline_build/thumbs_bench")
  [[ -x $base ]] || { echo "missing $base" >&2; exit 2; }
fi
for tool in vips vipsthumbnail vipsheader cjpeg awk xargs; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

count=20
dir=/tmp/lumodesk-bench-thumbs
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$dir"

declare -A dims=([jpg]="4000 3000" [png]="2000 1500" [webp]="4000 3000")
declare -A opts=([jpg]="[Q=90]" [png]="[compression=6]" [webp]="[Q=85]")
for ext in jpg png webp; do
  for ((i = 0; i < count; i++)); do
    f=$dir/img$i.$ext
    [[ -s $f ]] && continue
    echo "creating $f ..." >&2
    # shellcheck disable=SC2086
    "$bench" make ${dims[$ext]} $((i + 1)) "$out/src.ppm"
    vips copy "$out/src.ppm" "$f${opts[$ext]}"
  done
done
make_grey_progressive() {  # SIDE OUTPUT
  [[ -s $2 ]] && return
  echo "creating $2 ..." >&2
  { printf 'P6\n%d %d\n255\n' "$1" "$1"; head -c $(($1 * $1 * 3)) /dev/zero | tr '\0' '\200'; } |
    cjpeg -progressive -sample 1x1 >"$2"
}
make_grey_progressive 16384 "$dir/bomb.jpg"
make_grey_progressive 6000 "$dir/large.jpg"
for k in 1 2 3; do
  ln -f "$dir/bomb.jpg" "$dir/bomb$k.jpg"
  ln -f "$dir/large.jpg" "$dir/large$k.jpg"
done

files_of() { for ((i = 0; i < count; i++)); do printf '%s\n' "$dir/img$i.$1"; done; }
mean() { awk '{ s += $1 } END { printf "%.3f", s / NR }'; }

# --- 1. Sharpness ----------------------------------------------------------------------------
echo "== Sharpness: $count JPEGs 4000x3000 -> 360x270, PSNR against a Lanczos3 resize of the full decode"
mkdir -p "$out/ours" "$out/base" "$out/vips" "$out/ref"
mapfile -t jpgs < <(files_of jpg)
"$bench" save "$out/ours" "${jpgs[@]}"
[[ -n $base ]] && "$base" save "$out/base" "${jpgs[@]}"
vipsthumbnail --size 360 -o "$out/vips/%s.jpg[Q=80]" "${jpgs[@]}"
: >"$out/psnr"
for f in "${jpgs[@]}"; do
  name=$(basename "$f" .jpg)
  w=$(vipsheader -f width "$f")
  h=$(vipsheader -f height "$f")
  scale=$(awk -v w="$w" -v h="$h" 'BEGIN { m = w > h ? w : h; printf "%.10f", 360 / m }')
  vips resize "$f" "$out/ref/$name.ppm" "$scale" --kernel lanczos3
  line=$("$bench" psnr "$out/ref/$name.ppm" "$out/ours/$name.jpg" "$out/vips/$name.jpg" | tr '\n' ' ')
  [[ -n $base ]] && line+=$("$bench" psnr "$out/ref/$name.ppm" "$out/base/$name.jpg" | tr '\n' ' ')
  echo "$line" >>"$out/psnr"  # ours_db ours_bytes vips_db vips_bytes [base_db base_bytes]
done
awk -v base="$base" '
  { o += $1; ob += $2; v += $3; vb += $4; d = $1 - $3; if (NR == 1 || d < worst) worst = d
    if (base != "") { b += $5; bb += $6 } }
  END {
    printf "%-22s %10s %12s\n", "", "PSNR dB", "bytes"
    printf "%-22s %10.3f %12.0f\n", "ours", o / NR, ob / NR
    printf "%-22s %10.3f %12.0f\n", "vipsthumbnail", v / NR, vb / NR
    if (base != "") printf "%-22s %10.3f %12.0f\n", "baseline", b / NR, bb / NR
    printf "ours - vipsthumbnail: mean %+.3f dB, worst image %+.3f dB; size ratio %.3f\n",
      (o - v) / NR, worst, ob / vb
  }' "$out/psnr"

# --- 2. Time per image -----------------------------------------------------------------------
now_ms() { awk -v t="$EPOCHREALTIME" 'BEGIN { printf "%.3f", t * 1000 }'; }
run_ms() {  # COMMAND... -> wall milliseconds
  local start end
  start=$(now_ms)
  "$@" >/dev/null 2>"$out/err" || { cat "$out/err" >&2; exit 1; }
  end=$(now_ms)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

vips_seq() { vipsthumbnail --size 360 -o "$out/v/%s.jpg[Q=80]" "$@"; }
vips_par() { printf '%s\n' "$@" | xargs -P2 -n$((count / 2)) vipsthumbnail --size 360 -o "$out/v/%s.jpg[Q=80]"; }
mkdir -p "$out/v"

echo
echo "== Time per image, $count files a run, $rounds paired alternating rounds (ms; ratio = ours / vipsthumbnail)"
header="%-5s %-4s %10s %10s %8s %12s"
# shellcheck disable=SC2059 # one format for the header and the rows
printf "$header" format mode ours vips ratio "paired ratio"
[[ -n $base ]] && printf ' %10s %8s' baseline ratio
printf '\n'
for ext in jpg png webp; do
  mapfile -t files < <(files_of "$ext")
  cat "${files[@]}" >/dev/null  # cached before anything is timed
  for mode in seq par; do
    jobs=1
    [[ $mode == par ]] && jobs=2
    ours_cmd=("$bench" time -j "$jobs" "${files[@]}")
    vips_cmd=("vips_$mode" "${files[@]}")
    base_cmd=()
    [[ -n $base ]] && base_cmd=("$base" time -j "$jobs" "${files[@]}")
    run_ms "${ours_cmd[@]}" >/dev/null  # warm-up
    run_ms "${vips_cmd[@]}" >/dev/null
    : >"$out/t"
    for ((r = 0; r < rounds; r++)); do
      if ((r % 2 == 0)); then
        o=$(run_ms "${ours_cmd[@]}")
        v=$(run_ms "${vips_cmd[@]}")
      else
        v=$(run_ms "${vips_cmd[@]}")
        o=$(run_ms "${ours_cmd[@]}")
      fi
      b=0
      ((${#base_cmd[@]})) && b=$(run_ms "${base_cmd[@]}")
      echo "$o $v $b" >>"$out/t"
    done
    o=$(awk '{ print $1 }' "$out/t" | median)
    v=$(awk '{ print $2 }' "$out/t" | median)
    paired=$(awk '{ print $1 / $2 }' "$out/t" | median)
    awk -v o="$o" -v v="$v" -v p="$paired" -v n="$count" -v e="$ext" -v m="$mode" -v f="$header" \
      'BEGIN { printf f, e, m, sprintf("%.1f", o / n), sprintf("%.1f", v / n), sprintf("%.2f", o / v), sprintf("%.2f", p) }'
    if [[ -n $base ]]; then
      b=$(awk '{ print $3 }' "$out/t" | median)
      awk -v b="$b" -v v="$v" -v n="$count" 'BEGIN { printf " %10.1f %8.2f", b / n, b / v }'
    fi
    printf '\n'
  done
done

# --- 3. Memory -------------------------------------------------------------------------------
echo
echo "== Peak resident memory (VmHWM, MiB) of one process making previews; previews made / asked"
printf '%-44s %14s' "" ours
[[ -n $base ]] && printf ' %14s' baseline
printf '\n'
memory() {  # BINARY JOBS FILES... -> "MiB made/asked"
  local bin=$1 jobs=$2
  shift 2
  "$bin" memory -j "$jobs" "$@" | awk '{ printf "%8.1f %d/%d", $2 / 1024, $3, $4 }'
}
for kind in bomb large; do
  case $kind in
    bomb) what="progressive 16384x16384, $(($(stat -c %s "$dir/bomb.jpg") / 1024)) KiB" ;;
    large) what="progressive 6000x6000, $(($(stat -c %s "$dir/large.jpg") / 1024)) KiB" ;;
  esac
  for n in 1 3; do
    files=()
    for ((k = 1; k <= n; k++)); do files+=("$dir/$kind$k.jpg"); done
    printf '%-44s %14s' "$what, $n at once" "$(memory "$bench" "$n" "${files[@]}")"
    [[ -n $base ]] && printf ' %14s' "$(memory "$base" "$n" "${files[@]}")"
    printf '\n'
  done
done
