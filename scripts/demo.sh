#!/usr/bin/env bash
# Builds the tool, writes a sample diskette image (three pictures, then
# leftover data, then blank sectors) and runs `wipefold -x` on it, so that a
# newcomer sees a whole run. Press "Y" at the prompt to erase the leftovers.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/install.sh
want_build
install_wanted

cmake -S . -B build-demo -DWIPEFOLD_TESTS=OFF >/dev/null
cmake --build build-demo -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
image=build-demo/sample.img
build-demo/make_sample_image --pictures 3 "$image"
echo "Sample diskette image: $image (three pictures, then leftover data)"
echo
WIPEFOLD_DRIVE=$image build-demo/wipefold -x
