#!/usr/bin/env bash
# Builds every release artefact from this tree into one folder, dist/ unless
# told otherwise, with their SHA-256 sums in SHA256SUMS:
#   wipefold_VERSION_amd64.deb, wipefold_VERSION_arm64.deb,
#   wipefold_VERSION_armhf.deb  the Debian packages
#   wipefold-VERSION-win64.zip   the Windows zip
#   WIPEFOLD.ZIP                 the FreeDOS package
#   wipefold-VERSION.tar.gz      the source (git archive of HEAD)
# Usage: scripts/package.sh [DIST]
# Each build starts from an empty folder under build-dist/, so that nothing
# of an earlier build or another tree is carried over. Every artefact is the
# same, byte for byte, from any clone of the same commit, wherever it lies
# and whenever it is built (cmake/reproducible.cmake). Installs what it lacks,
# as scripts/test.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(mkdir -p "${1:-dist}" && cd "${1:-dist}" && pwd)

. scripts/install.sh
want_build
want git git
want python3 python3
want gzip gzip
want dpkg-dev dpkg-shlibdeps
want file file
want g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix
# wine runs wipefold.exe --help for the zip's USAGE.txt.
want wine wine
want wine64 /usr/lib/wine/wine64
want g++-aarch64-linux-gnu aarch64-linux-gnu-g++
want libc6-dev-arm64-cross /usr/aarch64-linux-gnu/lib/libc.so.6
want g++-arm-linux-gnueabihf arm-linux-gnueabihf-g++
want libc6-dev-armhf-cross /usr/arm-linux-gnueabihf/lib/libc.so.6
install_wanted

if ! git rev-parse --git-dir >/dev/null 2>&1; then
  echo "package.sh: this is not a git clone; the source tarball is made with git archive" >&2
  exit 1
fi

# The date of the release, which every build and archive takes: the caller's
# SOURCE_DATE_EPOCH, else the last commit's time.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(wipefold VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: the tree has changes that are not committed; the builds hold them," \
    "the source tarball (HEAD) does not" >&2
fi

# Configures and builds one artefact's build in an empty folder:
# build NAME [CMAKE-OPTIONS...]
build() {
  local folder=build-dist/$1
  shift
  rm -rf "$folder"
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWIPEFOLD_TESTS=OFF "$@" >/dev/null
  cmake --build "$folder"
}

# Makes the Debian package of a finished build into the folder for dist/.
deb() {
  cpack -G DEB --config "build-dist/$1/CPackConfig.cmake" -B "build-dist/$1/package" >/dev/null
  cp "build-dist/$1/package/wipefold_${version}_$2.deb" "$dist/"
}

rm -f "$dist"/*.deb "$dist"/*.zip "$dist"/*.tar.gz "$dist"/SHA256SUMS "$dist"/WIPEFOLD.ZIP
build amd64
deb amd64 amd64
cp build-dist/amd64/WIPEFOLD.ZIP "$dist/"
for machine in arm64:aarch64-linux-gnu armhf:arm-linux-gnueabihf; do
  build "${machine%%:*}" --toolchain "cmake/${machine#*:}.cmake"
  deb "${machine%%:*}" "${machine%%:*}"
done
build win64 --toolchain cmake/mingw-w64.cmake
cmake --build build-dist/win64 --target package >/dev/null
cp "build-dist/win64/wipefold-$version-win64.zip" "$dist/"
# git archive dates every member with the commit's time; gzip -n leaves out
# the name and time it would otherwise record.
git archive --format=tar --prefix="wipefold-$version/" HEAD | gzip -9n >"$dist/wipefold-$version.tar.gz"

(cd "$dist" && LC_ALL=C sha256sum -- $(LC_ALL=C ls | grep -v '^SHA256SUMS$') >SHA256SUMS)
echo "release artefacts of wipefold $version (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) in $dist:"
cat "$dist/SHA256SUMS"
