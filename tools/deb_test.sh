#!/usr/bin/env bash
# The Debian package as a sysop meets it. Built by packaging/build.sh into
# OUT (the first argument, default build/deb-test): its control fields, its
# exact file list and lintian without an error; the arm64 package too when
# the cross toolchain is here. As root (in CI), installed for real: the door
# from /usr/games, the man page, the system user and its door directory, the
# service's command answering a call as that user, the unit through
# systemd-analyze verify, a reinstall keeping the sysop's settings; then
# removed (the door directory stays) and purged with nothing of it left.
# A package the machine already had is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
OUT=$(realpath -m "${1:-build/deb-test}")
JOBS=${JOBS:-2}
DOORDIR=/var/games/torvanix
failures=0

Fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Check WHAT COMMAND...: fails WHAT when COMMAND does.
Check() {
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || Fail "$what"
}

Same() {  # Same WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || Fail "$1: expected '$2', got '$3'"
}

Build() {
  DEB_OUT=$OUT ARCH=$1 JOBS=$JOBS bash packaging/build.sh | tail -n 1
}

# Every file the package holds, and no other (a stray uncompressed page or a
# build leftover is a fault).
expected_files="./lib/systemd/system/torvanix.service
./usr/games/torvanix
./usr/share/doc/torvanix/README.md.gz
./usr/share/doc/torvanix/SYSOP.md.gz
./usr/share/doc/torvanix/changelog.Debian.gz
./usr/share/doc/torvanix/copyright
./usr/share/doc/torvanix/nginx-torvanix.conf
./usr/share/games/torvanix/TORVANIX.INS
./usr/share/games/torvanix/TORVANIX.cfg
./usr/share/games/torvanix/web/index.html
./usr/share/games/torvanix/web/torvanix.css
./usr/share/games/torvanix/web/torvanix.js
./usr/share/games/torvanix/web/xterm.css
./usr/share/games/torvanix/web/xterm.js
./usr/share/man/man6/torvanix.6.gz"

CheckPackage() {  # CheckPackage DEB ARCH
  local deb=$1 arch=$2
  Same "$arch Package" torvanix "$(dpkg-deb -f "$deb" Package)"
  Same "$arch Architecture" "$arch" "$(dpkg-deb -f "$deb" Architecture)"
  Same "$arch Version" "$(dpkg-parsechangelog -l packaging/changelog -S Version)" "$(dpkg-deb -f "$deb" Version)"
  dpkg-deb -f "$deb" Depends | grep -q 'libncursesw6' || Fail "$arch Depends lacks the libraries"
  Same "$arch files" "$expected_files" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)"
  Same "$arch door's mode" "-rwxr-xr-x root/root" \
    "$(dpkg-deb -c "$deb" | awk '$6 == "./usr/games/torvanix" {print $1, $2}')"
  echo "lintian $deb:"
  lintian --fail-on error "$deb" || Fail "$arch lintian reports an error"
}

# Paths named after the door where a package may leave them (the system's
# own directories, not the temporary ones other tests use, nor checkouts).
# man keeps the page it formatted (for systemd-analyze verify, say) in
# /var/cache/man, which man-db's daily job clears.
TorvanixPaths() {
  find /etc /lib /usr /var \( -path /var/tmp -o -path /var/cache/man -o -path "$SOURCE" -o -path "$OUT" \) \
    -prune \
    -o -iname '*torvanix*' -print 2>/dev/null | LC_ALL=C sort
}

# dpkg refuses at once while apt runs elsewhere on the machine: wait for it.
Dpkg() {
  local out
  for _ in $(seq 120); do
    out=$(dpkg "$@" 2>&1) && return 0
    grep -qi 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 5
  done
  echo "$out" >&2
  return 1
}

# The service's own command as its user in the door directory: SERVE on a
# free port greets a caller, and on a free web port serves the installed
# page from /usr/share/games/torvanix/web.
CheckServeAnswers() {
  local log=$OUT/serve.log pid port="" web=""
  (cd "$DOORDIR" && exec runuser -u torvanix -- /usr/games/torvanix SERVE 0 --web 0) >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do
    port=$(sed -n 's/.*answers telnet calls on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    web=$(sed -n 's/.*answers web calls on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && [ -n "$web" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  if [ -z "$port" ] || [ -z "$web" ]; then
    Fail "SERVE as torvanix in $DOORDIR did not listen: $(cat "$log")"
  else
    Check "SERVE as torvanix greets a caller" timeout 60 bash -c \
      "exec 3<>/dev/tcp/127.0.0.1/$port; grep -a -m1 -q 'a call to the slot-machine door' <&3"
    Check "SERVE as torvanix serves the installed page" timeout 60 bash -c \
      "exec 3<>/dev/tcp/127.0.0.1/$web; printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3;
       grep -a -m1 -q '<title>Torvanix</title>' <&3"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

CheckInstalled() {  # CheckInstalled VERSION
  Same "torvanix --version" "torvanix ${1%-*}" "$(/usr/games/torvanix --version)"
  Same "man -w torvanix" /usr/share/man/man6/torvanix.6.gz "$(man -w torvanix)"
  Same "the user's home" "$DOORDIR" "$(getent passwd torvanix | cut -d: -f6)"
  Same "the door directory's owner" torvanix:torvanix "$(stat -c %U:%G "$DOORDIR")"
  for sample in TORVANIX.cfg TORVANIX.INS; do
    Check "$DOORDIR/$sample is the sample" cmp "/usr/share/games/torvanix/$sample" "$DOORDIR/$sample"
  done
  Check "torvanix may write its door directory" runuser -u torvanix -- test -w "$DOORDIR"
  Check "torvanix may not write /usr/games" bash -c '! runuser -u torvanix -- test -w /usr/games'
  echo "systemd-analyze verify torvanix.service:"
  systemd-analyze verify /lib/systemd/system/torvanix.service || Fail "systemd-analyze verify"
  CheckServeAnswers
}

InstallRemovePurge() {  # InstallRemovePurge DEB
  local deb=$1 version before listed after
  version=$(dpkg-deb -f "$deb" Version)
  before=$(TorvanixPaths)
  Dpkg -i "$deb" || { Fail "dpkg -i"; return; }
  listed=$(dpkg-query -L torvanix)
  CheckInstalled "$version"

  # A reinstall (an upgrade's path) keeps the sysop's settings.
  echo "; the sysop's own line" >>"$DOORDIR/TORVANIX.cfg"
  Dpkg -i "$deb" || Fail "dpkg -i again"
  Check "a reinstall keeps TORVANIX.cfg" grep -q "the sysop's own line" "$DOORDIR/TORVANIX.cfg"

  Dpkg -r torvanix || Fail "dpkg -r"
  Check "dpkg -r removes the door" test ! -e /usr/games/torvanix
  Check "dpkg -r removes the unit" test ! -e /lib/systemd/system/torvanix.service
  Check "dpkg -r keeps the door directory" test -e "$DOORDIR/TORVANIX.cfg"

  Dpkg -P torvanix || Fail "dpkg -P"
  after=$(TorvanixPaths)
  Same "paths named torvanix after the purge" "$before" "$after"
  while read -r path; do
    [ -d "$path" ] && continue  # shared directories such as /usr/share/doc
    [ -e "$path" ] && Fail "left behind: $path"
  done <<<"$listed"
  Check "the purge removes $DOORDIR" test ! -e "$DOORDIR"
}

mkdir -p "$OUT"
host=$(dpkg --print-architecture)
deb=$(Build "$host")
CheckPackage "$deb" "$host"

if command -v aarch64-linux-gnu-g++ >/dev/null && dpkg-query -W libncurses-dev:arm64 >/dev/null 2>&1 &&
  [ "$host" != arm64 ]; then
  arm=$(Build arm64)
  CheckPackage "$arm" arm64
  dpkg-deb -x "$arm" "$OUT/arm64-unpacked"
  file "$OUT/arm64-unpacked/usr/games/torvanix" | grep -q 'ARM aarch64' || Fail "the arm64 door is not for aarch64"
else
  echo "No arm64 cross toolchain (make deb DEB_ARCH=arm64 installs it): the arm64 package is not built."
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Not root: the package is built and checked, not installed."
else
  # One installing test at a time on this machine.
  exec 9>/run/lock/torvanix-deb-test.lock
  flock 9
  if dpkg-query -W torvanix >/dev/null 2>&1; then
    echo "dpkg knows a torvanix package here already: the package is not installed over it."
  else
    trap 'dpkg-query -W torvanix >/dev/null 2>&1 && Dpkg -P torvanix' EXIT
    InstallRemovePurge "$deb"
  fi
fi

[ "$failures" -eq 0 ] && echo "The package passed every check." && exit 0
echo "$failures check(s) failed" >&2
exit 1
