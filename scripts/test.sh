#!/usr/bin/env bash
# Installs what the build and the tests need, builds with warnings as errors
# and runs every test through CTest. Safe to run again: it installs only what
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests need, each with a file that shows
# it is there.
need=()
want() { [ -e "$2" ] || command -v "$2" >/dev/null 2>&1 || need+=("$1"); }
want g++ g++
want cmake cmake
want make make
want libgtest-dev /usr/include/gtest/gtest.h
want python3 python3
want clang-format clang-format
want clang-tidy clang-tidy

if [ ${#need[@]} -gt 0 ]; then
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "test.sh: missing ${need[*]}, and there is no apt-get to install them" >&2
    exit 1
  fi
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DWIPEFOLD_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
