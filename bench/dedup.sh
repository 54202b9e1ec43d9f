#!/usr/bin/env bash
# Speed of duplicate detection, side by side with OpenSSL's own command on the same files in one
# run: computeSHA256 of a 1 GiB cached file against `openssl dgst -sha256`, and ExtractMetadata of
# a 20 MB JPEG with EXIF (against its digest alone and against `openssl dgst -sha256`).
#
# Usage: bench/dedup.sh BUILD_DIR
#   BUILD_DIR configured with -DLUMODESK_BENCH=ON and the targets sha256_bench and metadata_bench
#   built. The script builds nothing; it creates its input files in /tmp and reuses them.
set -euo pipefail

build=${1:?usage: bench/dedup.sh BUILD_DIR}
for b in sha256_bench metadata_bench; do
  if [[ ! -x $build/$b ]]; then
    echo "missing $build/$b: configure with -DLUMODESK_BENCH=ON and build target $b" >&2
    exit 2
  fi
done
for tool in openssl hyperfine vips awk; do
  command -v "$tool" >/dev/null || { echo "needs $tool on PATH" >&2; exit 2; }
done

big=/tmp/lumodesk-bench-1g.bin
jpeg=/tmp/lumodesk-bench-20m.jpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ $(stat -c %s "$big" 2>/dev/null || echo 0) != 1073741824 ]]; then
  echo "creating $big ..."
  head -c 1073741824 /dev/urandom >"$big"
fi

if [[ ! -s $jpeg ]]; then
  echo "creating $jpeg ..."
  # Colour noise compresses badly, which makes a camera-sized file from few pixels.
  for band in 1 2 3; do
    vips gaussnoise "$work/n$band.v" 4000 2700 --sigma 80 --mean 128
  done
  vips bandjoin "$work/n1.v $work/n2.v $work/n3.v" "$work/rgb.v"
  vips cast "$work/rgb.v" "$work/rgb8.v" uchar
  vips copy "$work/rgb8.v" "$work/noise.jpg[Q=90,strip]"
  # APP1 "Exif": little-endian TIFF with Make and DateTimeOriginal, spliced in after SOI.
  app1='\xFF\xE1\x00\x5A''Exif\x00\x00''II\x2A\x00\x08\x00\x00\x00'
  app1+='\x02\x00''\x0F\x01\x02\x00\x06\x00\x00\x00\x26\x00\x00\x00'
  app1+='\x69\x87\x04\x00\x01\x00\x00\x00\x2C\x00\x00\x00''\x00\x00\x00\x00''Bench\x00'
  app1+='\x01\x00''\x03\x90\x02\x00\x14\x00\x00\x00\x3E\x00\x00\x00''\x00\x00\x00\x00'
  app1+='2026:12:13 09:15:02\x00'
  {
    head -c 2 "$work/noise.jpg"
    printf "$app1"
    tail -c +3 "$work/noise.jpg"
  } >"$jpeg"
fi

cat "$big" "$jpeg" >/dev/null  # both cached before anything is timed

# Median wall time in ms of `openssl dgst -sha256 FILE`.
openssl_ms() {
  # Its warnings about outliers go to a file; the better-of-two rounds deal with those.
  hyperfine -N --warmup 1 --runs "$2" --export-csv "$work/h.csv" \
    "openssl dgst -sha256 $1" >/dev/null 2>"$work/h.err" || { cat "$work/h.err" >&2; exit 1; }
  awk -F, 'NR == 2 { printf "%.3f", $4 * 1000 }' "$work/h.csv"
}
# Median real time in ms of one Google Benchmark of BIN (its time unit converted to ms).
bench_ms() {
  local bin=$1 filter=$2
  shift 2
  env "$@" "$build/$bin" --benchmark_filter="^$filter/" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
    awk -F, '/_median"?,/ {
      t = $3; u = $5; gsub(/"/, "", u)
      if (u == "us") t /= 1000; else if (u == "ns") t /= 1e6; else if (u == "s") t *= 1000
      printf "%.3f", t }'
}

# Five paired rounds that alternate which side goes first; each side's figure is the median over
# the rounds, and the ratio the median of the per-round ratios, which evens out the noise of a
# shared machine without favouring either side.
ob_list=() sb_list=() q_list=()
for round in 1 2 3 4 5; do
  if ((round % 2)); then
    o=$(openssl_ms "$big" 3)
    s=$(bench_ms sha256_bench BM_ComputeSHA256 LUMODESK_BENCH_FILE="$big")
  else
    s=$(bench_ms sha256_bench BM_ComputeSHA256 LUMODESK_BENCH_FILE="$big")
    o=$(openssl_ms "$big" 3)
  fi
  ob_list+=("$o") sb_list+=("$s") q_list+=("$(awk -v o="$o" -v s="$s" 'BEGIN { printf "%.4f", o / s }')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
openssl_big=$(median "${ob_list[@]}")
ours_big=$(median "${sb_list[@]}")
ratio_big=$(median "${q_list[@]}")

openssl_jpeg=$(openssl_ms "$jpeg" 20)
extract=$(bench_ms metadata_bench BM_ExtractMetadata LUMODESK_BENCH_JPEG="$jpeg")
digest=$(bench_ms metadata_bench BM_DigestOnly LUMODESK_BENCH_JPEG="$jpeg")
exif=$(bench_ms metadata_bench BM_ExifOnly LUMODESK_BENCH_JPEG="$jpeg")
jpeg_mb=$(awk -v s="$(stat -c %s "$jpeg")" 'BEGIN { printf "%.1f", s / 1e6 }')

awk -v ob="$openssl_big" -v sb="$ours_big" -v rb="$ratio_big" -v oj="$openssl_jpeg" -v ex="$extract" \
  -v dg="$digest" -v xf="$exif" -v mb="$jpeg_mb" 'BEGIN {
  gib = 1073741824
  printf "SHA-256 of a 1 GiB cached file (5 paired rounds, alternating)\n"
  printf "  openssl dgst -sha256   %9.1f ms  %7.0f MB/s\n", ob, gib / ob / 1000
  printf "  computeSHA256          %9.1f ms  %7.0f MB/s\n", sb, gib / sb / 1000
  printf "  throughput ratio computeSHA256 / openssl: %.3fx (median of the rounds; goal >= 0.9x)\n\n", rb
  printf "ExtractMetadata of a %s MB JPEG with EXIF (median of 5)\n", mb
  printf "  ExtractMetadata        %9.2f ms\n", ex
  printf "  computeSHA256 alone    %9.2f ms\n", dg
  printf "  EXIF alone             %9.3f ms\n", xf
  printf "  openssl dgst -sha256   %9.2f ms  (a whole process, start-up included)\n", oj
  printf "  ratio openssl / ExtractMetadata: %.3fx; digest share of ExtractMetadata: %.1f%%\n",
         oj / ex, 100 * dg / ex
}'
