#!/usr/bin/env bash
# Builds the Debian package from a finished build, checks its files and
# fields, installs it with dpkg into a scratch root, runs the installed tool
# and removes the package again.
# Usage: check_deb.sh BUILD_DIR VERSION HAS_COM [ARCH EMULATOR...]
# HAS_COM is 1 when WIPEFOLD.COM is built. A cross build gives its Debian
# architecture and the emulator that runs its programs.
set -euo pipefail
build=$(cd "${1:?usage: check_deb.sh BUILD_DIR VERSION HAS_COM [ARCH EMULATOR...]}" && pwd)
version=${2:?}
has_com=${3:?}
arch=${4:-$(dpkg --print-architecture)}
shift $(($# < 4 ? $# : 4))
emulator=("$@")
work=$build/package
status=0

fail() {
  echo "FAIL: $*" >&2
  status=1
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
deb=$work/wipefold_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  ls -l "$work" >&2
  echo "FAIL: no $deb" >&2
  exit 1
fi

# Every entry with its mode and owner, and nothing else.
expected=$(
  cat <<EOF
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/wipefold
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/bash-completion/
drwxr-xr-x root/root ./usr/share/bash-completion/completions/
-rw-r--r-- root/root ./usr/share/bash-completion/completions/wipefold
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/wipefold/
-rw-r--r-- root/root ./usr/share/doc/wipefold/README.md
-rw-r--r-- root/root ./usr/share/doc/wipefold/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/wipefold/copyright
-rw-r--r-- root/root ./usr/share/doc/wipefold/dos.md
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/wipefold.1.gz
EOF
  if [ "$has_com" = 1 ]; then
    printf '%s\n' "drwxr-xr-x root/root ./usr/share/wipefold/" \
      "-rw-r--r-- root/root ./usr/share/wipefold/WIPEFOLD.COM"
  fi
)
actual=$(dpkg-deb --contents "$deb" | awk '{ print $1, $2, $6 }')
if ! diff -u <(sort <<<"$expected") <(sort <<<"$actual"); then
  fail "the package's files are not the expected ones (- expected, + found)"
fi

# The fields that come from the build: the version from CMake, the
# architecture from dpkg, and the dependencies that dpkg-shlibdeps found.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = wipefold ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$(field Depends)" ||
  fail "Depends is '$(field Depends)', without a computed libc6"
# A cross build's dependencies must be packages of the target machine: no
# architecture qualifier (libc6:arm64) and no cross package of the build
# machine (libgcc-s1-armhf-cross), which no ARM machine can install.
if grep -q ':' <<<"$(field Depends)"; then
  fail "Depends is '$(field Depends)', with an architecture qualifier"
fi
if grep -Eq -- '-cross( |,|$)' <<<"$(field Depends)"; then
  fail "Depends is '$(field Depends)', naming a cross package of the build machine"
fi

# A scratch root with an empty dpkg database. The host's libraries run the
# installed program, so dependencies are not installed into it.
root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
: >"$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-depends --force-not-root \
    --force-architecture "$@"
}
if ! dpkg_root --install "$deb" >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log" >&2
  echo "FAIL: dpkg could not install the package" >&2
  exit 1
fi
installed=$(dpkg_root --status wipefold)
grep -qx 'Status: install ok installed' <<<"$installed" ||
  fail "dpkg does not show the package as installed"

# The drive is a path that does not exist and the keyboard is empty, so that
# no run of the tool can reach a real drive, whatever it makes of the switch.
printed=$(WIPEFOLD_DRIVE=$work/no-drive ${emulator[@]+"${emulator[@]}"} "$root/usr/bin/wipefold" \
  --version </dev/null 2>&1) ||
  fail "wipefold --version ended with status $?"
[ "$printed" = "wipefold $version" ] ||
  fail "the installed wipefold --version printed '$printed', not 'wipefold $version'"

for file in usr/share/man/man1/wipefold.1.gz usr/share/doc/wipefold/changelog.gz; do
  gzip -t "$root/$file" || fail "$file is not a sound gzip file"
done
# The manual page's header names the version being packaged.
header=$(zcat "$root/usr/share/man/man1/wipefold.1.gz" | sed -n 1p)
[[ $header == ".TH WIPEFOLD 1 "*" \"wipefold $version\" "* ]] ||
  fail "the installed manual page's header does not name wipefold $version (doc/wipefold.1)"
# The change log's newest entry must be the version being packaged.
top=$(zcat "$root/usr/share/doc/wipefold/changelog.gz" | sed -n 1p)
[[ $top == "wipefold ($version) "* ]] ||
  fail "the change log's newest entry is '$top', not version $version (doc/changelog)"
if [ "$has_com" = 1 ]; then
  cmp -s "$build/WIPEFOLD.COM" "$root/usr/share/wipefold/WIPEFOLD.COM" ||
    fail "the installed WIPEFOLD.COM differs from the one built"
fi

if dpkg_root --remove wipefold >>"$work/dpkg.log" 2>&1; then
  left=$(find "$root/usr" -mindepth 1 ! -type d 2>/dev/null || true)
  [ -z "$left" ] || fail "files left after removing the package: $left"
else
  cat "$work/dpkg.log" >&2
  fail "dpkg could not remove the package"
fi

[ "$status" -eq 0 ] && echo "package $(basename "$deb"): files, fields, install and removal as expected"
exit "$status"
