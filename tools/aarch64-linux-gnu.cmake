# Cross build for 64-bit ARM (a Raspberry Pi 3, 4 or 5 on a 64-bit system)
# with Debian's cross compiler and the arm64 packages of the door's
# libraries; the built programs run under qemu-user, so the tests run here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Headers and libraries of the target only; the build's own tools (pkg-config,
# bash) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# The arm64 .pc files, never the host's (and the one Arm64WebSockets in
# tools/arm64_packages.sh writes, when it has).
set(arm64_pkgconfig /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
if(DEFINED ENV{TORVANIX_ARM64_PKGCONFIG})
  set(arm64_pkgconfig "$ENV{TORVANIX_ARM64_PKGCONFIG}:${arm64_pkgconfig}")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${arm64_pkgconfig}")
set(ENV{PKG_CONFIG_PATH} "")

# gtest_discover_tests and ctest start every test binary through this. The
# programs load the arm64 C and C++ libraries of the multiarch packages
# (/lib/aarch64-linux-gnu), as on a Pi: with -L /usr/aarch64-linux-gnu qemu
# would take the cross toolchain's loader yet fall back to the multiarch
# libc, and a loader and libc of different builds hang the first thread.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
