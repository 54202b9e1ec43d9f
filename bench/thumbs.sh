#!/usr/bin/env bash
# Preview speed side by side with vipsthumbnail, in one run over the same files: 4000x3000 JPEGs,
# 2000x1500 PNGs and 4000x3000 WebPs, each made into a JPEG of at most 360 pixels at quality 80.
# Both sides are whole processes handling the whole set of one format; a ratio is our median
# time divided by vipsthumbnail's (below 1.0 means faster). "seq" makes the previews one after
# another, like vipsthumbnail; "par" on one thread per core, the way the UI's concurrent
# /api/thumb requests are served.
#
# Usage: bench/thumbs.sh BUILD_DIR [FILES_PER_FORMAT]
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON and target thumbs_bench built. The script builds
#   nothing; it makes its images once in /tmp/lumodesk-bench-thumbs and reuses them.
set -euo pipefail

build=${1:?usage: bench/thumbs.sh BUILD_DIR [FILES_PER_FORMAT]}
count=${2:-8}
bench=$build/thumbs_bench
[[ -x $bench ]] || { echo "missing $bench: configure with -DLUMODESK_BENCH=ON, build thumbs_bench" >&2; exit 2; }
for tool in vips vipsthumbnail hyperfine awk; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

dir=/tmp/lumodesk-bench-thumbs
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$dir"

# Photo-like content: blurred colour noise, so files have camera-like sizes and entropy.
make_image() {  # WIDTH HEIGHT SEED OUTPUT
  local tmp
  tmp=$(mktemp -d)
  for band in 1 2 3; do
    vips gaussnoise "$tmp/n$band.v" "$1" "$2" --sigma 60 --mean 128 --seed $(($3 * 3 + band))
  done
  vips bandjoin "$tmp/n1.v $tmp/n2.v $tmp/n3.v" "$tmp/rgb.v"
  vips gaussblur "$tmp/rgb.v" "$tmp/blur.v" 1.5
  vips cast "$tmp/blur.v" "$tmp/rgb8.v" uchar
  vips copy "$tmp/rgb8.v" "$4"
  rm -rf "$tmp"
}

declare -A spec=([jpg]="4000 3000" [png]="2000 1500" [webp]="4000 3000")
declare -A opts=([jpg]="[Q=90]" [png]="[compression=6]" [webp]="[Q=85]")
for ext in jpg png webp; do
  for ((i = 0; i < count; i++)); do
    f=$dir/img$i.$ext
    [[ -s $f ]] && continue
    echo "creating $f ..." >&2
    # shellcheck disable=SC2086
    make_image ${spec[$ext]} "$i" "$f${opts[$ext]}"
  done
done

median_ms() {  # CSV from hyperfine -> median in ms of row $2 (1-based)
  awk -F, -v row="$2" 'NR == row + 1 { printf "%.1f", $4 * 1000 }' "$1"
}

jobs=$(nproc)
printf '%-6s %6s %12s %12s %18s %10s %10s\n' format files "seq ms" "par ms" "vipsthumbnail ms" \
  "seq ratio" "par ratio"
for ext in jpg png webp; do
  files=$(for ((i = 0; i < count; i++)); do printf '%s ' "$dir/img$i.$ext"; done)
  cat $files >/dev/null  # cached before anything is timed
  hyperfine -N --warmup 1 --runs 10 --export-csv "$out/h.csv" \
    "$bench -j 1 $files" \
    "$bench -j $jobs $files" \
    "vipsthumbnail --size 360 -o $out/%s.jpg[Q=80] $files" >/dev/null 2>"$out/h.err" ||
    { cat "$out/h.err" >&2; exit 1; }
  seq=$(median_ms "$out/h.csv" 1)
  par=$(median_ms "$out/h.csv" 2)
  vips=$(median_ms "$out/h.csv" 3)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  printf '%-6s %6d %12s %12s %18s %10s %10s\n' "$ext" "$count" "$seq" "$par" "$vips" \
    "$(ratio "$seq" "$vips")" "$(ratio "$par" "$vips")"
done
