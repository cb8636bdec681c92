#!/usr/bin/env bash
# make soak: builds the door and the soak (optimised, as a board runs it),
# runs every part of the soak (or those named: hangups nodes kills diskfull
# files) and writes the figures into docs/RELIABILITY.md with the command and
# the machine they came from, keeping the server's section that make attack
# writes. The disk-full part needs root (it mounts a small tmpfs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF -DTORVANIX_SOAK=ON >/dev/null
cmake --build build/soak -j "$jobs" --target torvanix torvanix_soak
table=$(mktemp)
trap 'rm -f "$table"' EXIT
status=0
build/soak/soak/torvanix_soak "$@" | tee "$table" || status=$?
{
  echo "# Reliability"
  echo
  echo "The latest figures of the soak: the real door binary (an optimised build)"
  echo "played by scripted callers and broken at random moments. Written by"
  echo "\`make soak\` (tools/soak.sh); do not edit by hand."
  echo
  echo "- Command: \`make soak\`${*:+ (parts: $*)}"
  echo "- Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- Machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "- Date: $(date -u +%Y-%m-%d)"
  echo "- Sizes: ${SOAK_HANGUPS:-200} hang-ups, ${SOAK_NODE_SECONDS:-180} s of 8 nodes, ${SOAK_KILLS:-50} kills"
  echo
  cat "$table"
  # Sections other runs write (make attack) stay as they were.
  if [ -e docs/RELIABILITY.md ]; then
    awk '/^<!-- .*: written by make /{keep=1} keep{print} /^<!-- (end of |\/)/{keep=0}' docs/RELIABILITY.md
  fi
} >docs/RELIABILITY.md.new
mv docs/RELIABILITY.md.new docs/RELIABILITY.md
exit "$status"
