#!/usr/bin/env bash
# Checks the bash completion: each row is the words typed so far and the
# completions that must come back, in a scratch directory that holds one
# file and one directory.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
. "${1:?usage: completion_test.sh COMPLETION_FILE}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pics"
touch "$work/d.img" "$work/-o.img"
cd "$work" || exit 1
status=0

# Completes the words given (the last is the one being typed) and prints the
# answers separated by "|".
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _wipefold
  local IFS='|'
  echo "${COMPREPLY[*]}"
}

# One row: the expected answers, then the words.
row() {
  local expected=$1 actual
  shift
  actual=$(complete_words "$@")
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $*: expected '$expected', got '$actual'" >&2
    status=1
  fi
}

row "--drive|--drives|--dry-run" wipefold --dr
row "--drive|--drives" wipefold --drive
row "--json" wipefold --drives -
row "" wipefold --drives --d
row "" wipefold --drives ""
row "--json" wipefold --list --j
row "--restore" wipefold -x --res
row "--verify" wipefold -o --veri
row "-o|-ox" wipefold -x --drive d.img -o
row "d.img" wipefold --drive d
row "d.img" wipefold -o --backup d
row "d.img" wipefold --restore d
row "pics" wipefold --extract p
row "" wipefold --extract d
row "--drive=d.img" wipefold --drive=d
row "d.img" wipefold --drive = d
row "--extract=pics" wipefold --extract=
row "" wipefold d
if [ "$(complete -p wipefold)" != "complete -F _wipefold wipefold" ]; then
  echo "FAIL: the completion is not registered for wipefold" >&2
  status=1
fi
[ "$status" = 0 ] && echo "completion: every row passed"
exit "$status"
