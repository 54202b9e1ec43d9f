# Paired, alternating timing of two commands, for the side-by-side scripts (source this file).
#
# paired_ms ROUNDS CMD_A CMD_B
#   Runs one warm-up of each, then ROUNDS rounds of one run of each, A first in even rounds and B
#   first in odd ones, so that neither side always meets a machine the other has just warmed up
#   or slowed down. Prints "MEDIAN_A MIN_A MAX_A MEDIAN_B MIN_B MAX_B RATIO" (milliseconds, and
#   the ratio of the medians, MEDIAN_A / MEDIAN_B: a median of per-round ratios would hide how
#   far each side spreads, and need not match the medians printed beside it). Each command is run
#   without a shell (hyperfine -N).
paired_ms() {
  local rounds=$1 a=$2 b=$3 r csv
  csv=$(mktemp)
  hyperfine -N --runs 1 -n A "$a" -n B "$b" >/dev/null 2>&1 || true
  local times=()
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      hyperfine -N --runs 1 --export-csv "$csv" -n A "$a" -n B "$b" >/dev/null 2>&1
    else
      hyperfine -N --runs 1 --export-csv "$csv" -n B "$b" -n A "$a" >/dev/null 2>&1
    fi
    times+=("$(awk -F, '$1 == "A" { a = $2 } $1 == "B" { b = $2 } END { printf "%.6f %.6f", a * 1000, b * 1000 }' "$csv")")
  done
  rm -f "$csv"
  printf '%s\n' "${times[@]}" | awk '
    function median(v, n,   i, j, t) {
      for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function low(v, n,   i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] < m) m = v[i]; return m }
    function high(v, n,   i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] > m) m = v[i]; return m }
    { n++; a[n] = $1; b[n] = $2 }
    END {
      la = low(a, n); ha = high(a, n); lb = low(b, n); hb = high(b, n); ma = median(a, n); mb = median(b, n)
      printf "%.3f %.3f %.3f %.3f %.3f %.3f %.3f\n", ma, la, ha, mb, lb, hb, ma / mb
    }'
}
