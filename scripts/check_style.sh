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

# Outside CI, a file that passed before with exactly the same inputs is not
# checked again: the same file, the same headers of the project, the same
# compile commands, options, clang-tidy and configuration. Each pass leaves
# a mark named by those inputs in the build folder. With CI=true (.ci/run)
# every file is checked.
passed=$build/style-passed
mkdir -p "$passed"
mapfile -t headers < <(printf '%s\n' "${all[@]}" | grep '\.h$')
inputs=$({
  clang-tidy --version
  printf '%s\n' "$@"
  cat .clang-tidy "$build/compile_commands.json" "${headers[@]}"
} | sha256sum | cut -d ' ' -f 1)
todo=()
for file in "${host[@]}"; do
  mark=$({ printf '%s\n' "$inputs" "$file"; cat "$file"; } | sha256sum | cut -d ' ' -f 1)
  if [ "${CI:-}" = true ] || [ ! -e "$passed/$mark" ]; then
    todo+=("$mark" "$file")
  fi
done
echo "clang-tidy: $((${#todo[@]} / 2)) of ${#host[@]} files to check"
[ ${#todo[@]} -gt 0 ] || exit 0

# One file per process, as many at once as there are cores; xargs adds each
# file's mark and name after the options. A file's mark is left only when
# clang-tidy finds nothing in it.
printf '%s\n' "${todo[@]}" | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 2 \
  bash -c 'passed=$1 build=$2; shift 2; mark=${*: -2:1} file=${*: -1}
    clang-tidy --quiet -p "$build" "${@:1:$#-2}" "$file" && touch "$passed/$mark"' \
  check "$passed" "$build" "$@"
