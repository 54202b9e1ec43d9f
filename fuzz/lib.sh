# Shared by bench/fuzz.sh and scripts/fuzz-ci: the fuzz build and one fuzzing run. Sourced from
# the repository root.

FUZZ_BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

# Every target, in the order of fuzz/CMakeLists.txt.
fuzz_all_targets() {
  grep -oE '^\s*lumodesk_fuzz\([a-z_]+ ' fuzz/CMakeLists.txt | sed 's/.*(//; s/ $//'
  echo image_jpeg image_png image_gif image_webp | tr ' ' '\n'
}

# Configures (once) and builds the fuzz targets with clang; under the lock file FUZZ_BUILD_LOCK
# when set (machines shared by several builders; not when the caller already holds it).
fuzz_build() {
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  command -v ccache >/dev/null || unset CMAKE_CXX_COMPILER_LAUNCHER
  if command -v ninja >/dev/null; then
    export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
  fi
  local asked=$SECONDS
  # The time inside the lock is the build's own; the rest went to waiting for other builds.
  local took
  local lock=()
  [[ -n ${FUZZ_BUILD_LOCK:-} ]] && lock=(flock "$FUZZ_BUILD_LOCK")
  took=$("${lock[@]}" bash -c '
    set -e
    start=$SECONDS
    dir=$1
    shift
    if [[ ! -f $dir/CMakeCache.txt ]]; then
      # Line tables are all that a crash report needs: they name the function, file and line.
      CC=clang CXX=clang++ cmake -S . -B "$dir" -DLUMODESK_FUZZ=ON -DLUMODESK_UNITY=ON \
        -DLUMODESK_UNITY_BATCH=0 -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" >/dev/null
    fi
    # A failed build shows its last lines: what the compiler and the linker said goes to stdout.
    if ! cmake --build "$dir" -j2 --target "$@" >"$dir/build.log" 2>&1; then
      tail -n 40 "$dir/build.log" >&2
      exit 1
    fi
    echo $((SECONDS - start))' _ "$FUZZ_BUILD_DIR" "$@") || {
    echo "fuzz: the build of $* failed (${FUZZ_BUILD_DIR})" >&2
    return 1
  }
  echo "fuzz: built in ${took} s (${FUZZ_BUILD_DIR}); $((SECONDS - asked - took)) s waiting for the lock"
}

fuzz_dict() {
  case $1 in
    http_request | http_response) echo fuzz/dict/http.dict ;;
    beacon) echo fuzz/dict/beacon.dict ;;
    peer_headers) echo fuzz/dict/peer_headers.dict ;;
  esac
}

# fuzz_run <target> <seconds> <work dir>: fuzzes one target for the time, starting from its seed
# corpus, on one core at low priority. New inputs go to <work dir>/corpus, a crashing input to
# <work dir>/crash-*. Prints "<executions> <crashes>"; the fuzzer's log is <work dir>/log.
fuzz_run() {
  local target=$1 seconds=$2 work=$3
  mkdir -p "$work/corpus"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1
              -artifact_prefix="$work/")
  local dict
  dict=$(fuzz_dict "$target")
  [[ -n $dict ]] && args+=(-dict="$dict")
  nice -n 10 "$FUZZ_BUILD_DIR/fuzz/fuzz_$target" "${args[@]}" "$work/corpus" \
    "fuzz/corpus/$target" >"$work/log" 2>&1 || true
  local runs crashes
  runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work/log" | grep -oE '[0-9]+$' |
    tail -1)
  crashes=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' \
    -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l)
  echo "${runs:-0} $crashes"
}
