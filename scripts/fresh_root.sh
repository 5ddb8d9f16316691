#!/usr/bin/env bash
# Runs the README's two commands, as root, in a fresh minimal Debian root of
# each release named, on a clean clone of this repository's current commit:
# `scripts/demo.sh` (answering Y at its prompt), then `scripts/test.sh`, then
# lintian on the Debian packages that the tests built, then
# `scripts/package.sh` and the check of what it made.
#
# Usage: sudo scripts/fresh_root.sh [SUITE...]      (default: bookworm trixie)
#
# Environment:
#   ROOTS   folder for the roots and the logs (default /var/tmp/wipefold-roots)
#   MIRROR  Debian mirror (default: the first one in this machine's apt sources)
#   PATCH   a patch file applied to the clone inside the root, never here
#   WIPEFOLD_JOBS  passed on to scripts/test.sh: the builds' and tests' jobs
#
# Each run starts from a new `debootstrap --variant=minbase` root; an old root
# of the same release is deleted first. The roots stay after the run (with
# nothing mounted) so that a failure can be looked at.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
roots=${ROOTS:-/var/tmp/wipefold-roots}
[ $# -gt 0 ] || set -- bookworm trixie

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root.sh: run it as root (debootstrap and chroot need it)" >&2
  exit 1
fi

# debootstrap makes the roots; a machine without it gets it from its own
# package archive, as scripts/test.sh gets what it lacks.
if ! command -v debootstrap >/dev/null 2>&1; then
  apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null
fi

# The first Debian archive named in the apt sources, in either format: a
# URI that ends in /debian, the security archive left out.
apt_mirror() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
    2>/dev/null | awk '
      /^deb / { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) print $i }
      /^URIs:/ { for (i = 2; i <= NF; i++) print $i }' |
    grep -E '/debian/?$' | head -n 1 || true
}

# Unmounts whatever lies under the root, the deepest first.
unmount_all() {
  local root=$1 point
  for point in dev/pts dev sys proc ""; do
    if mountpoint -q "$root/$point"; then
      umount "$root/$point" || umount -l "$root/$point"
    fi
  done
}

# Runs a command in the root as root, with a plain environment, and prints
# how long it took and how it ended.
in_root() {
  local root=$1 name=$2 command=$3 start status
  start=$(date +%s)
  set +e
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${WIPEFOLD_JOBS:+WIPEFOLD_JOBS=$WIPEFOLD_JOBS} \
    bash -c "cd /root/wipefold && $command" >"$log_dir/$name.log" 2>&1
  status=$?
  set -e
  echo "$suite: $name: exit $status after $(($(date +%s) - start)) s (log $log_dir/$name.log)"
  return "$status"
}

# Builds one fresh root, runs the checks in it and unmounts it again.
check_suite() {
  suite=$1
  local root=$roots/$suite
  log_dir=$roots/$suite-logs
  unmount_all "$root"
  # Deleting a root with the machine's /dev still bound into it would delete
  # the machine's devices, so any mount left there stops the run.
  if awk -v root="$root" '$2 == root || index($2, root "/") == 1 { found = 1 } END { exit !found }' \
    /proc/mounts; then
    echo "$suite: something is still mounted under $root; not deleting it" >&2
    return 1
  fi
  rm -rf --one-file-system "$root" "$log_dir"
  mkdir -p "$root" "$log_dir"

  local start
  start=$(date +%s)
  if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$log_dir/debootstrap.log" 2>&1; then
    echo "$suite: debootstrap failed (log $log_dir/debootstrap.log)"
    return 1
  fi
  echo "$suite: debootstrap: done after $(($(date +%s) - start)) s"

  # The root's path is fixed now, while it is in scope.
  # shellcheck disable=SC2064
  trap "unmount_all '$root'" EXIT
  # The root is bound onto itself first, so that its / is a mount point as on
  # a real machine: the tests that make a private mount namespace need that.
  mount --bind "$root" "$root"
  mount --bind /proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  cp /etc/resolv.conf "$root/etc/resolv.conf"

  # The commit, not the working tree: uncommitted changes are not tested.
  git clone -q --no-hardlinks "$repo" "$root/root/wipefold"
  git -C "$root/root/wipefold" checkout -q "$(git -C "$repo" rev-parse HEAD)"
  if [ -n "${PATCH:-}" ]; then
    git -C "$root/root/wipefold" apply "$(realpath "$PATCH")"
    echo "$suite: applied $PATCH to the clone in the root"
  fi

  local failed=0
  in_root "$root" demo "printf Y | scripts/demo.sh" || failed=1
  in_root "$root" test "scripts/test.sh" || failed=1
  in_root "$root" lintian "DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lintian >/dev/null &&
    lintian --version && lintian -I --pedantic --fail-on error,warning build/package/wipefold_*.deb build-arm64/wipefold_*_arm64.deb \
    build-armhf/wipefold_*_armhf.deb" ||
    failed=1
  sed 's/^/  /' "$log_dir/lintian.log"
  # Every release artefact, checked as a release (lintian on each package).
  in_root "$root" package "scripts/package.sh && python3 tests/package/check_dist.py dist" ||
    failed=1
  tail -n 1 "$log_dir/package.log" | sed 's/^/  /'
  # The package as a user installs it, and the installed tool on a sample.
  in_root "$root" install "DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./build/package/wipefold_*.deb &&
    wipefold --version && dpkg -L wipefold &&
    build/make_sample_image --pictures 3 /tmp/sample.img &&
    WIPEFOLD_DRIVE=/tmp/sample.img wipefold && apt-get remove -y -q wipefold" || failed=1
  unmount_all "$root"
  trap - EXIT
  return "$failed"
}

mirror=${MIRROR:-$(apt_mirror)}
mirror=${mirror:-http://deb.debian.org/debian}
mkdir -p "$roots"
status=0
for suite in "$@"; do
  check_suite "$suite" || status=1
done
exit "$status"
