#!/usr/bin/env bash
# Installs the Debian packages the door needs to build and test, when they are
# missing: as root with apt-get, otherwise by naming the command to run.
set -euo pipefail
packages=(g++ make cmake pkg-config libncurses-dev libgtest-dev libbenchmark-dev libvterm-dev libtelnet-dev libwebsockets-dev
  groff man-db inetutils-telnet rsh-redone-client tmux clang libclang-rt-14-dev dpkg-dev lintian
  systemd chromium fonts-dejavu-core)
# npm fetches the web page's xterm.js and the browser test's driver; node
# runs the driver. Debian's own are enough, but a machine that has a node
# and npm of its own keeps them.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
