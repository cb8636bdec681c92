#!/usr/bin/env bash
# make attack: builds the door (optimised, as a board runs it), runs the
# attacks on its telnet line and on the watch (tools/attack.py: loopback
# only, each bounded in bytes and time) and writes their figures into their
# own section of docs/RELIABILITY.md, between its two marker lines, leaving
# the rest of the file as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/attack -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF >/dev/null
cmake --build build/attack -j "$jobs" --target torvanix
table=$(mktemp)
section=$(mktemp)
trap 'rm -f "$table" "$section"' EXIT
status=0
python3 tools/attack.py build/attack/torvanix data | tee "$table" || status=$?
begin='<!-- attacks on the door line and the watch: written by make attack -->'
end='<!-- end of the attacks on the door line and the watch -->'
{
  echo "$begin"
  echo "## Attacks on the door's telnet line and on the watch"
  echo
  echo "A hostile or clumsy peer on loopback against the real door (an optimised"
  echo "build) on a \`TELNET:n\` line handed over as a DOOR32.SYS type 2 socket,"
  echo "and against \`torvanix WATCH\` on a pseudo-terminal. Peak RSS is VmHWM,"
  echo "sampled every 5 ms; \"let go after\" runs from the attack's first byte to"
  echo "the door's exit (or as the row says). Written by \`make attack\`"
  echo "(tools/attack_door.sh); do not edit by hand."
  echo
  echo "- Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- Machine: $(uname -srm), $(nproc) cores"
  echo "- Date: $(date -u +%Y-%m-%d)"
  echo
  cat "$table"
  echo "$end"
} >"$section"
file=docs/RELIABILITY.md
if grep -qF "$begin" "$file"; then
  awk -v begin="$begin" -v end="$end" -v section="$section" '
    $0 == begin { while ((getline line < section) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' "$file" >"$file.new"
  mv "$file.new" "$file"
else
  { echo; cat "$section"; } >>"$file"
fi
exit "$status"
