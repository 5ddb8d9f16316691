#!/usr/bin/env bash
# Installs what the build and the tests need, builds with warnings as errors
# and runs every test through CTest. Safe to run again: it installs only what
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# The fuzzer's run-time library, wherever the installed clang keeps it;
# nothing when there is no clang or no such library.
fuzzer_runtime() {
  local dir
  dir=$(clang++ -print-resource-dir 2>/dev/null) || return 0
  find "$dir/lib" -name 'libclang_rt.fuzzer*.a' 2>/dev/null | head -n 1
}

# Debian packages the build and the tests need, each with a file or command
# that shows it is there.
. scripts/install.sh
want_build
want git git
want libgtest-dev /usr/include/gtest/gtest.h
want python3 python3
want clang-format clang-format
want clang-tidy clang-tidy
want dosbox dosbox
want qemu-system-x86 qemu-system-i386
# Loop devices, a read-only bind mount and the immutable attribute for the
# end-to-end runs that need root.
want mount /sbin/losetup
want util-linux unshare
want e2fsprogs chattr
# The Debian package's test: dpkg-shlibdeps and file, with which CPack
# computes the dependencies.
want dpkg-dev dpkg-shlibdeps
want file file
# clang and its run-time libraries for the sanitizer and fuzzer build below,
# by names that stay the same from one Debian release to the next.
want clang clang++
runtime=$(fuzzer_runtime)
want libclang-rt-dev "${runtime:-/no-fuzzer-run-time-library}"
# The Windows build (mingw-w64) and wine to run its tests.
want g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix
want wine wine
want wine64 /usr/lib/wine/wine64
# The arm64 build: Debian's cross compiler and C library, and qemu-user to
# run its tests.
want g++-aarch64-linux-gnu aarch64-linux-gnu-g++
want libc6-dev-arm64-cross /usr/aarch64-linux-gnu/lib/libc.so.6
want qemu-user qemu-aarch64
# The armhf build (32-bit ARM): its cross compiler and C library.
want g++-arm-linux-gnueabihf arm-linux-gnueabihf-g++
want libc6-dev-armhf-cross /usr/arm-linux-gnueabihf/lib/libc.so.6
install_wanted
# The kernel bed (tests/kernel) downloads the release's kernel and busybox
# with `apt-get download`, which needs the package lists; without a mirror
# it skips with a note.
want_lists linux-image-amd64

# The five builds of CMakePresets.json, each configured, built and tested
# by its workflow, with as many jobs at once as there are cores:
# - default (build): the tool, WIPEFOLD.COM, the unit tests, the end-to-end
#   runs, DOSBox, the BIOS test bed, the style check and the Debian package;
# - fuzz (build-fuzz): the same tests built by clang under AddressSanitizer
#   and UndefinedBehaviorSanitizer, with the fuzz target over its seeds and
#   for 45 seconds of fresh inputs (tests/fuzz); the style check, the DOS
#   program, the Debian package and the kernel bed are the first build's
#   business;
# - windows (build-win): wipefold.exe, cross-built with mingw-w64 and tested
#   under wine in the build tree's own prefix (tests/windows.cmake), then its
#   zip;
# - arm64 (build-arm64): the tool cross-built for arm64
#   (cmake/aarch64-linux-gnu.cmake), its scenario table, the hostile caller's
#   cases that need no root and its package test run under qemu-user, then
#   its package;
# - armhf (build-armhf): the same for 32-bit ARM
#   (cmake/arm-linux-gnueabihf.cmake), under qemu-arm.
# A workflow holds one configure step, so each build has its own.
# A machine shared with others can be given fewer (WIPEFOLD_JOBS).
jobs=${WIPEFOLD_JOBS:-$(nproc 2>/dev/null || echo 2)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
for build in default fuzz windows arm64 armhf; do
  cmake --workflow --preset "$build"
done
