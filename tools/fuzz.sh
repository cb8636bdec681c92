#!/usr/bin/env bash
# The libFuzzer targets of fuzz/, built with clang in build/fuzz.
#
#   fuzz.sh run      each target for FUZZ_SECONDS (default 300), all at once,
#                    over its committed corpus; what it finds goes into
#                    build/fuzz/found/<target>, crash inputs into
#                    build/fuzz/crashes/<target>; prints runs, executions a
#                    second, coverage and crashes per target
#   fuzz.sh regress  each target over its committed corpus once (make test)
#   fuzz.sh merge    adds to fuzz/corpus/<target> the few inputs of
#                    build/fuzz/found/<target> that reach code it does not
#                    (-merge=1)
#
# Fails when any target crashed, leaked or broke a promise of the door's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/fuzz
targets=(config dropfile records door)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
seconds=${FUZZ_SECONDS:-300}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing (apt-get install -y clang libclang-rt-14-dev)" >&2
  exit 1
fi

build_fuzzers() {
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTORVANIX_FUZZ=ON -DTORVANIX_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target torvanix_fuzzers >/dev/null
}

# The last status line of a fuzzing run in fork mode:
# "#RUNS: cov: N ft: N corp: N exec/s N oom/timeout/crash: A/B/C time: Ts ...".
last_status() {
  grep -E '^#[0-9]+: cov:' "$1" | tail -1
}

# Each target in a process of its own, in fork mode so a crash is kept and
# the run goes on.
run() {
  local pids=() t scratch
  # The door's files on a tmpfs where there is one: the record files' fsync
  # then costs nothing; removed at the end, with what crashed jobs left.
  scratch=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)/torvanix-fuzz.XXXXXX")
  for t in "${targets[@]}"; do
    mkdir -p "$build/found/$t" "$build/crashes/$t" "$scratch/$t"
    TORVANIX_FUZZ_DIR="$scratch/$t" "$build/fuzz/fuzz_$t" -fork=1 -ignore_crashes=1 \
      -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -detect_leaks=0 -artifact_prefix="$build/crashes/$t/" \
      "$build/found/$t" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  rm -rf "$scratch"
  local status=0 line runs cov crashes
  printf '%-9s %10s %8s %9s %8s\n' target runs execs/s coverage crashes
  for t in "${targets[@]}"; do
    line=$(last_status "$build/$t.log")
    runs=$(sed -n 's/^#\([0-9]*\):.*/\1/p' <<<"$line")
    cov=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$line")
    crashes=$(find "$build/crashes/$t" -type f | wc -l)
    printf '%-9s %10s %8s %9s %8s\n' "$t" "${runs:-0}" "$((${runs:-0} / seconds))" "${cov:-?}" \
      "$crashes"
    if [ "$crashes" -ne 0 ]; then
      echo "  $t: inputs in $build/crashes/$t/, log $build/$t.log" >&2
      status=1
    fi
  done
  return $status
}

# Every committed input once: a crash, a leak or a sanitizer report fails.
regress() {
  local status=0 t
  mkdir -p "$build/regress"
  for t in "${targets[@]}"; do
    if ! "$build/fuzz/fuzz_$t" -runs=0 -timeout=20 -artifact_prefix="$build/regress/$t-" \
      "$root/fuzz/corpus/$t" >"$build/regress-$t.log" 2>&1; then
      echo "fuzz corpus $t: FAILED (see $build/regress-$t.log)" >&2
      grep -E '^(==[0-9]+==|SUMMARY|broken:|.*runtime error)' "$build/regress-$t.log" | head -5 >&2
      status=1
      continue
    fi
    echo "fuzz corpus $t: $(find "$root/fuzz/corpus/$t" -type f | wc -l) inputs passed"
  done
  return $status
}

merge() {
  local t
  for t in "${targets[@]}"; do
    [ -d "$build/found/$t" ] || continue
    # Edges only (no hit counts): a corpus of dozens of files, not hundreds.
    "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 -artifact_prefix="$build/crashes/$t/" \
      "$root/fuzz/corpus/$t" "$build/found/$t" 2>&1 | grep -E '^MERGE-OUTER: [0-9]+ new files' || true
  done
}

case "${1:-}" in
  run) build_fuzzers && run ;;
  regress) build_fuzzers && regress ;;
  merge) build_fuzzers && merge ;;
  *)
    echo "usage: fuzz.sh run|regress|merge" >&2
    exit 2
    ;;
esac
