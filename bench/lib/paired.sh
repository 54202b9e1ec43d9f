# Paired, alternating timing of two commands, for the side-by-side scripts (source this file).
#
# paired_ms ROUNDS CMD_A CMD_B
#   Runs one warm-up of each, then ROUNDS rounds of one run of each, A first in even rounds and B
#   first in odd ones, so that neither side always meets a machine the other has just warmed up
#   or slowed down. Prints "MEDIAN_A MEDIAN_B MEDIAN_RATIO" (milliseconds, and the median of the
#   per-round ratios A/B). Each command is run without a shell (hyperfine -N).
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
    { n++; a[n] = $1; b[n] = $2; q[n] = $1 / $2 }
    END { printf "%.3f %.3f %.3f\n", median(a, n), median(b, n), median(q, n) }'
}
