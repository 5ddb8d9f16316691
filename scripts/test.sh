#!/usr/bin/env bash
# Installs what the build and the tests need, builds with warnings as errors
# and runs every test through CTest. Safe to run again: it installs only what
# is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian packages the build and the tests need, each with a file or command
# that shows it is there.
. scripts/install.sh
want g++ g++
want cmake cmake
want make make
want git git
want libgtest-dev /usr/include/gtest/gtest.h
want python3 python3
want clang-format clang-format
want clang-tidy clang-tidy
want dosbox dosbox
install_wanted

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DWIPEFOLD_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
