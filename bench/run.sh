#!/usr/bin/env bash
# Builds a Release wipefold in build-bench and times it on diskette images in
# a temporary folder on the local disk: the full erase against dd writing the
# same sectors with the same durability, a blank-to-break run, the mark, and
# the peak memory; and, as root, the watch over a block device's transfers,
# paired against the same build without it, on a loop device. A benchmark,
# not a test: it reports and never fails on a time. Usage: bench/run.sh
# [ROUNDS] (default 7, at least 5).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}

. scripts/install.sh
want_build
want python3 python3
want time /usr/bin/time
install_wanted

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWIPEFOLD_TESTS=OFF -DWIPEFOLD_BENCH=ON \
  >/dev/null
cmake --build build-bench -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d /var/tmp/wipefold-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

com=""
for candidate in build-bench/WIPEFOLD.COM build/WIPEFOLD.COM; do
  if [ -f "$candidate" ]; then
    com=$candidate
    break
  fi
done

python3 bench/bench.py --tool build-bench/wipefold \
  --make-image build-bench/make_sample_image --work "$work" --rounds "$rounds" \
  --unwatched build-bench/wipefold_unwatched ${com:+--com "$com"}
