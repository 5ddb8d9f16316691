#!/usr/bin/env bash
# Fails when a C++ file is not formatted as .clang-format says, or when
# clang-tidy finds anything in the sources built for this machine.
# Usage: check_style.sh BUILD_DIR [CLANG_TIDY_OPTION...] (a build with
# compile_commands.json; the options go to every clang-tidy run, such as the
# target of a cross build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check_style.sh BUILD_DIR [CLANG_TIDY_OPTION...]}
shift

mapfile -t all < <(git ls-files '*.cc' '*.h' 2>/dev/null || find src tests tools bench -name '*.cc' -o -name '*.h')
clang-format --dry-run --Werror "${all[@]}"

# clang-tidy reads the compile commands, so it checks the files the host build
# compiles; the DOS machine's files are built with flags clang does not take.
mapfile -t host < <(grep -o '"file": "[^"]*"' "$build/compile_commands.json" |
  sed 's/"file": "//; s/"$//' | grep -v "^$(cd "$build" && pwd)/" | sort -u)
# One file per process, as many at once as there are cores.
printf '%s\n' "${host[@]}" | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 1 clang-tidy --quiet -p "$build" "$@"
