#!/usr/bin/env bash
# Builds the Debian package of the door with dpkg-deb, for the host's
# architecture or for arm64 (ARCH=arm64, with the cross toolchain of
# tools/arm64.sh): an optimised, hardened door installed under the game
# paths, stripped, its shared-library dependencies found by dpkg-shlibdeps.
# The package lands in $DEB_OUT (default build/deb) and its path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
ARCH=${ARCH:-$(dpkg --print-architecture)}
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
DEB_OUT=$(realpath -m "${DEB_OUT:-build/deb}")
WORK=$DEB_OUT/$ARCH
STAGE=$WORK/root
umask 022

VERSION=$(dpkg-parsechangelog -l packaging/changelog -S Version)
UPSTREAM=${VERSION%-*}
# One version for the package and the door's own --version.
if ! grep -q "ProgramVersionText\[\] = \"Ver. $UPSTREAM\"" door/door.h; then
  echo "packaging/changelog names $UPSTREAM, door/door.h another version" >&2
  exit 1
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)}

# The cross build needs the compiler and the arm64 libraries of
# tools/arm64.sh (libstdc++6:arm64 for dpkg-shlibdeps), installed as root
# when missing, otherwise named.
source tools/arm64_packages.sh

cross=()
strip_tool="strip"
if [ "$ARCH" != "$(dpkg --print-architecture)" ]; then
  [ "$ARCH" = arm64 ] || { echo "ARCH is the host's or arm64, not $ARCH" >&2; exit 2; }
  InstallArm64Packages g++-aarch64-linux-gnu libstdc++6:arm64 libncurses-dev:arm64 libtelnet-dev:arm64
  Arm64WebSockets "$WORK/arm64-websockets"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$SOURCE/tools/aarch64-linux-gnu.cmake")
  strip_tool=aarch64-linux-gnu-strip
fi
export DEB_HOST_ARCH=$ARCH DEB_BUILD_MAINT_OPTIONS=hardening=+all

# The FHS paths of a game: /usr/games, /usr/share/games/torvanix; the man
# page and the guide where every package has them.
cmake -S . -B "$WORK/build" "${cross[@]}" -DCMAKE_BUILD_TYPE=Release -DTORVANIX_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_BINDIR=games -DCMAKE_INSTALL_DATADIR=share/games \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$WORK/build" -j "$JOBS"
rm -rf "$STAGE"
DESTDIR="$STAGE" cmake --install "$WORK/build" >/dev/null

"$strip_tool" --remove-section=.comment --remove-section=.note --strip-unneeded "$STAGE/usr/games/torvanix"
gzip -9n "$STAGE/usr/share/man/man6/torvanix.6"
doc=$STAGE/usr/share/doc/torvanix
gzip -9n "$doc/README.md" "$doc/SYSOP.md"
install -m 0644 packaging/copyright "$doc/copyright"
gzip -9nc packaging/changelog >"$doc/changelog.Debian.gz"
install -D -m 0644 packaging/torvanix.service "$STAGE/lib/systemd/system/torvanix.service"

# dpkg-shlibdeps reads a source package's control file: a stand-in one.
mkdir -p "$WORK/shlibs/debian"
printf 'Source: torvanix\n\nPackage: torvanix\nArchitecture: any\n' >"$WORK/shlibs/debian/control"
depends=$(cd "$WORK/shlibs" && dpkg-shlibdeps -O -e"$STAGE/usr/games/torvanix" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$STAGE/DEBIAN"
install -m 0755 packaging/postinst packaging/prerm packaging/postrm "$STAGE/DEBIAN/"
(cd "$STAGE" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$STAGE/DEBIAN/md5sums"
size=$(du -s -k --exclude=DEBIAN "$STAGE" | cut -f1)
sed -e "s/@VERSION@/$VERSION/" -e "s/@ARCH@/$ARCH/" -e "s/@INSTALLED_SIZE@/$size/" \
  -e "s/@DEPENDS@/$depends/" packaging/control.in >"$STAGE/DEBIAN/control"

deb=$DEB_OUT/torvanix_${VERSION}_$ARCH.deb
dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$deb" >/dev/null
echo "$deb"
