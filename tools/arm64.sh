#!/usr/bin/env bash
# The door for 64-bit ARM (a Raspberry Pi on a 64-bit system): cross-built in
# build/arm64 with Debian's aarch64 compiler and the arm64 packages of its
# libraries, and the whole test suite run under qemu-user. What it needs is
# installed when missing (as root), otherwise the command to run is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
BUILD=build/arm64

host_packages=(g++-aarch64-linux-gnu qemu-user qemu-user-binfmt binfmt-support)
# libstdc++6:arm64: the test programs run on the multiarch libraries, not
# the cross compiler's copies (see tools/aarch64-linux-gnu.cmake).
target_packages=(libstdc++6:arm64 libncurses-dev:arm64 libgtest-dev:arm64 libvterm-dev:arm64 libtelnet-dev:arm64)

source tools/arm64_packages.sh

# The end-to-end tests start the real door from a test binary that itself
# runs under qemu: the kernel hands an arm64 program to qemu only through
# binfmt_misc, which a container may not have mounted, or not have filled.
EnableBinfmt() {
  local misc=/proc/sys/fs/binfmt_misc
  if [ ! -e "$misc/status" ] && [ "$(id -u)" -eq 0 ]; then
    mount -t binfmt_misc binfmt_misc "$misc" || true
  fi
  if [ ! -e "$misc/qemu-aarch64" ] && [ "$(id -u)" -eq 0 ] && command -v update-binfmts >/dev/null; then
    update-binfmts --enable qemu-aarch64 || true
  fi
  if [ ! -e "$misc/qemu-aarch64" ]; then
    echo "binfmt_misc has no qemu-aarch64 entry: the tests that start the door" \
      "binary itself will fail. As root: mount -t binfmt_misc binfmt_misc $misc" \
      "&& update-binfmts --enable qemu-aarch64" >&2
  fi
}

bash tools/deps.sh  # the host's own tools the tests call (man, groff, telnet)
InstallArm64Packages "${host_packages[@]}" "${target_packages[@]}"
Arm64WebSockets "$PWD/$BUILD-websockets"
EnableBinfmt

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DTORVANIX_WERROR=ON
cmake --build "$BUILD" -j "$JOBS"
file "$BUILD/torvanix"

# Tests qemu-user (Debian 12's 7.2) cannot run, by name; each passes on x86-64
# and must pass on a Pi.
excluded=(
  # A serial line's rate goes through the kernel's termios2 ioctls (TCGETS2,
  # TCSETS2), which qemu-user does not translate: they fail with ENOSYS, so
  # every serial device, a pseudo-terminal standing in for one included, is
  # refused at the open.
  SerialLineTest.OpensAtTheRateAUartWouldRunAt
  SerialLineTest.CarriesBytesBothWaysAndPutsTheDeviceBackAtTheClose
  SerialLineTest.ModemGoneIsCarrierLoss
  BoardRecipes.SerialLineWithAModem
  CallerLineTest.OnlyATerminalOrAnInheritedLineCarriesTheCall  # its pseudo-terminal case
  # The console is drawn only on the door's controlling terminal, found with
  # tcgetsid(); qemu-user answers its TIOCGSID with session 0, so the door
  # never takes its terminal for its own and stays headless.
  Charsets/RemoteViewTest.TheCallerSeesEveryScreenAsTheConsoleShowsIt/Cp437
  Charsets/RemoteViewTest.TheCallerSeesEveryScreenAsTheConsoleShowsIt/Utf8
  Charsets/RemoteViewTest.TheCallerSeesEveryScreenAsTheConsoleShowsIt/AutoAskingAUtf8Terminal
  Charsets/RemoteViewTest.TheCallerSeesEveryScreenAsTheConsoleShowsIt/AutoAskingACp437Terminal
  RemoteViewTest.TheConsolesTerminalHangingUpLeavesTheCallPlaying
)
# CTest names a parameterised test by its name, then "  # GetParam() = ...".
pattern="^($(IFS='|'; echo "${excluded[*]//./\\.}"))( |\$)"

# qemu-user answers /proc/self/stat with a terminal number of 0, and a door
# keys the lock on its console's terminal by that number: under qemu every
# console takes one lock, so the end-to-end tests that draw a console (on a
# terminal of their own each, on a Pi) run one at a time.
consoles='^(ConsoleTerminal|LocalRunTest|WatchTest|QuitKeyTest|BoardRecipes|ServeTest|RealTerminalTest)\.'

start=$(date +%s)
status=0
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" -E "$pattern|$consoles") || status=$?
(cd "$BUILD" && ctest --output-on-failure -j 1 -R "$consoles" -E "$pattern") || status=$?
echo "Not run under qemu-user: ${excluded[*]}"
echo "The arm64 suite ran under qemu-user in $(($(date +%s) - start)) s."
exit "$status"
