#!/usr/bin/env bash
# Builds every release artefact twice, with scripts/package.sh, from two
# trees of the same commit whose paths differ in length, one after the
# other, with different umasks, time zones and locales, and compares them
# byte for byte (compare_dists.py names each difference). The first folder's
# artefacts are then checked as a release (check_dist.py).
# Usage: check_reproducible.sh SOURCE_DIR WORK_DIR
# Each tree holds the source tree's files as they are, committed once with
# the same author, committer and date as the source's last commit, so that
# both trees' commits are the same and uncommitted changes are built too.
set -euo pipefail
source_dir=$(cd "${1:?usage: check_reproducible.sh SOURCE_DIR WORK_DIR}" && pwd)
work=${2:?usage: check_reproducible.sh SOURCE_DIR WORK_DIR}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The date and names of the source's last commit, or fixed ones outside git.
if date=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  author=$(git -C "$source_dir" log -1 --format='%an <%ae>')
else
  date=$(date -u +%s) author="wipefold <wipefold@localhost>"
fi

# Copies the source's tracked and new files into a git repository of its own
# at the path given, committed once: tree PATH
tree() {
  mkdir -p "$1"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' _ {} |
    tar --null --files-from=- -cf -) | tar -C "$1" -xf -
  (cd "$1" && git init -q && git add -A &&
    GIT_AUTHOR_DATE="@$date" GIT_COMMITTER_DATE="@$date" \
      git -c user.name="${author% <*}" -c user.email="$(sed 's/.*<\(.*\)>/\1/' <<<"$author")" \
      commit -q -m "the tree to package")
}

first=$work/a
second=$work/a-second-tree-at-a-longer-path/b
tree "$first"
tree "$second"
[ "$(git -C "$first" rev-parse HEAD)" = "$(git -C "$second" rev-parse HEAD)" ] || {
  echo "FAIL: the two trees' commits differ" >&2
  exit 1
}

# The caller's SOURCE_DATE_EPOCH is not passed on: each tree takes the date
# from its own commit, as a clone does.
(cd "$first" && umask 022 && env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8 \
  bash scripts/package.sh "$work/dist-a") >"$work/package-a.log" 2>&1 || {
  tail -n 40 "$work/package-a.log" >&2
  echo "FAIL: scripts/package.sh failed in the first tree ($work/package-a.log)" >&2
  exit 1
}
(cd "$second" && umask 002 && env -u SOURCE_DATE_EPOCH TZ=Pacific/Kiritimati LC_ALL=C \
  bash scripts/package.sh "$work/dist-b") >"$work/package-b.log" 2>&1 || {
  tail -n 40 "$work/package-b.log" >&2
  echo "FAIL: scripts/package.sh failed in the second tree ($work/package-b.log)" >&2
  exit 1
}

status=0
python3 "$here/compare_dists.py" "$work/dist-a" "$work/dist-b" || status=1
python3 "$here/check_dist.py" "$work/dist-a" || status=1
exit "$status"
