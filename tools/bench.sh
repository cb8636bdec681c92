#!/usr/bin/env bash
# make bench: builds the benchmarks (optimised), runs each one and writes
# their figures into docs/PERFORMANCE.md beside their targets, with the
# command and the machine they came from, and the machine's load beside each
# figure. A benchmark prints a figure as a line "FIGURE name value
# target<goal" (or "reference" for a figure measured only to compare with),
# optionally followed by the one-minute load average it was measured at;
# without it the load of the benchmark's start stands beside the figure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# The idle node is watched past a minute, so that the minutes field's
# wake-up is in its figures.
export TORVANIX_IDLE_SECONDS=${TORVANIX_IDLE_SECONDS:-65}
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF -DTORVANIX_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for b in build/bench/bench/*_bench; do
  echo "== $(basename "$b") $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$out"
  (cd build/bench && "./bench/$(basename "$b")") 2>&1 | tee -a "$out" || status=$?
done
met() { # value target -> yes/no/"" for a reference figure
  awk -v v="$1" -v t="$2" 'BEGIN {
    if (t == "reference") { print ""; exit }
    op = t; sub(/^target/, "", op); goal = op; sub(/^[<>=]+/, "", goal); op = substr(op, 1, length(op) - length(goal))
    # As numbers: a goal cut out of the text compares as text ("2.2" < "1000" is false).
    v += 0; goal += 0
    ok = (op == "<" && v < goal) || (op == "<=" && v <= goal) || (op == ">" && v > goal) || (op == ">=" && v >= goal)
    print ok ? "yes" : "**no**" }'
}
{
  echo "# Performance"
  echo
  echo "The latest figures of the benchmarks in bench/, each beside its target."
  echo "Written by \`make bench\` (tools/bench.sh); do not edit by hand."
  echo
  echo "- Command: \`make bench\`"
  echo "- Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- Machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "- Date: $(date -u +%Y-%m-%d)"
  echo
  echo "The load is the one-minute load average of /proc/loadavg as the figure was"
  echo "measured: the echo figures are each paired key for key with \`cat\` in the"
  echo "same run, so that the load weighs on both sides of their ratio alike."
  echo
  echo "| benchmark | figure | value | target | met | load |"
  echo "|---|---|---|---|---|---|"
  bench=""
  started=""
  while read -r first name value target load _; do
    if [ "$first" = "==" ]; then bench=$name; started=$value; continue; fi
    [ "$first" = "FIGURE" ] || continue
    shown=${target#target}
    [ "$target" = "reference" ] && shown="(reference)"
    echo "| $bench | $name | $value | $shown | $(met "$value" "$target") | ${load:-$started} |"
  done <"$out"
  echo
  echo "## The benchmarks' own output"
  echo
  echo '```'
  grep -v '^FIGURE' "$out"
  echo '```'
} >docs/PERFORMANCE.md
exit "$status"
