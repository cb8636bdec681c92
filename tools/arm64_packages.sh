# Sourced by the arm64 builds (tools/arm64.sh, packaging/build.sh): installs
# the Debian packages given, arm64 ones with their architecture added, when
# they are missing: as root with apt-get, otherwise by naming the command.
InstallArm64Packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run:" >&2
    echo "  sudo dpkg --add-architecture arm64 && sudo apt-get update &&" \
      "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
}

# libwebsockets-dev cannot be installed for two architectures at once (its
# lws_config.h names its own library directory, the one line in which the
# two differ), so an arm64 build takes the host's headers with the arm64
# library, through a pkg-config file of its own in DIR; the headers' own
# includes come from the arm64 packages.
Arm64WebSockets() {  # Arm64WebSockets DIR
  InstallArm64Packages libwebsockets-dev libwebsockets17:arm64 libcap-dev:arm64 libuv1-dev:arm64 \
    libssl-dev:arm64
  mkdir -p "$1/lib" "$1/pkgconfig"
  ln -sf /usr/lib/aarch64-linux-gnu/libwebsockets.so.17 "$1/lib/libwebsockets.so"
  cat >"$1/pkgconfig/libwebsockets.pc" <<EOF
Name: libwebsockets
Description: the host's libwebsockets headers with the arm64 library
Version: $(pkg-config --modversion libwebsockets)
Libs: -L$1/lib -lwebsockets
Cflags: -I/usr/include
EOF
  export TORVANIX_ARM64_PKGCONFIG=$1/pkgconfig
}
