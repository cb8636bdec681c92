#!/usr/bin/env bash
# make attack: builds the door and the attack (optimised, as a board runs
# it), attacks `torvanix SERVE` on loopback (about 45 seconds) and writes the
# figures into the server's section of docs/RELIABILITY.md, between its two
# marker lines, with the commit and the machine they came from.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF -DTORVANIX_SOAK=ON >/dev/null
cmake --build build/soak -j "$jobs" --target torvanix torvanix_attack
table=$(mktemp)
section=$(mktemp)
trap 'rm -f "$table" "$section"' EXIT
status=0
build/soak/soak/torvanix_attack | tee "$table" || status=$?
{
  echo "<!-- attack: written by make attack (tools/attack.sh) -->"
  echo "## The server under attack"
  echo
  echo "\`torvanix SERVE\` (an optimised build) attacked on loopback, a fresh server"
  echo "for each attack. Peak RSS is the server's VmHWM. \"200 hostile open\" keeps"
  echo "200 connections open from one thread (a quarter silent, a quarter sending an"
  echo "Enter every 50 ms or so and never reading, a quarter storming Enters and never"
  echo "reading, a quarter inside a subnegotiation without end; each stormer the"
  echo "server drops is connected again at once) while 200 new callers, one after"
  echo "another, time their greeting. The limits are raised (SERVECALLS and"
  echo "SERVEPERADDRESS = 2000) except in the limits attack, and the silent peer is"
  echo "timed with SERVEPROMPT = 5 (the default is 60)."
  echo
  echo "The web attacks run SERVE with \`--web 0\` and a stand-in page of five small"
  echo "files (SERVEWEBPAGE). \"200 page connections\" (connected, sending nothing) and"
  echo "\"200 WebSockets at the prompt\" give the peak above the web server's own idle"
  echo "and its CPU while they wait. \"200 hostile web connections open\" keeps 200 open"
  echo "(a quarter slowloris, an HTTP header one byte every 100 ms; a quarter WebSockets"
  echo "silent at the prompt; a quarter WebSockets storming Enters and never reading; a"
  echo "quarter idle page connections; each let go is connected again) while 200 web"
  echo "callers, one after another, time connect, upgrade and the first frame holding"
  echo "\"Your name: \". A misbehaving web peer reads what it is sent unless the row says"
  echo "otherwise and never answers a close frame: \"close frame after\" is the server's"
  echo "close frame, \"let go after\" the end of the connection. The 64 MiB frame is sent"
  echo "by a caller in the door who reads nothing. An unmasked client frame is one the"
  echo "server must close on; libwebsockets 4.1 takes it as if masked, so its row has"
  echo "no goal for the close frame (the call goes on until SERVEPROMPT lets it go; a"
  echo "browser always masks, and a client that does not gains nothing by it). A client must wait for"
  echo "the upgrade's answer before its first frame; one that sends a kilobyte of frames"
  echo "with its request has what comes past the first 200 bytes or so read wrongly by"
  echo "libwebsockets 4.1 (that row has no goal: the bytes are the client's own call's)."
  echo
  echo "The goal is 16 MiB of server plus a small amount a connection. By its caps a"
  echo "caller at the prompt costs the server at most about 6 KiB (4 KiB owed to him,"
  echo "a subnegotiation of 512 bytes held, libtelnet's own buffer of no more, his name"
  echo "of 30 bytes); the peaks below give the base (idle) and the measured amount a"
  echo "connection (above idle, over 200). A page connection holds the library's"
  echo "header space (4 KiB) until its request is read; a WebSocket at the prompt holds"
  echo "a read and a relay buffer of 4 KiB each besides what a telnet caller holds."
  echo
  echo "- Command: \`make attack\`"
  echo "- Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- Machine: $(uname -srm), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
  echo "- Date: $(date -u +%Y-%m-%d)"
  echo
  cat "$table"
  echo "<!-- /attack -->"
} >"$section"
# The section replaced where it stands, or added at the end.
if grep -q '^<!-- attack:' docs/RELIABILITY.md; then
  awk -v file="$section" '
    /^<!-- attack:/ { while ((getline line < file) > 0) print line; skip = 1; next }
    /^<!-- \/attack -->/ { skip = 0; next }
    !skip' docs/RELIABILITY.md >docs/RELIABILITY.md.new
  mv docs/RELIABILITY.md.new docs/RELIABILITY.md
else
  { echo; cat "$section"; } >>docs/RELIABILITY.md
fi
exit "$status"
