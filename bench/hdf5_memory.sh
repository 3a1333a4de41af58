#!/bin/bash
# Peak memory of tarvex on HDF5 input: a stack of FRAMES (default 100) frames of
# 2048 x 2048 uint32 pixels, Bitshuffle/LZ4 compressed, against a single-frame
# file. Frames are read one at a time, so the difference must stay below three
# frames' worth. The files are written to a temporary folder and removed.
# Usage: bench/hdf5_memory.sh [build-dir]   (default build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
frames=${FRAMES:-100}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON >/dev/null
cmake --build "$build" --target tarvex hdf5_stack_make >/dev/null
dir=$(mktemp -d "${TMPDIR:-/tmp}/hdf5-memory.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$build/bench/hdf5_stack_make" "$dir/one.h5" 1
"$build/bench/hdf5_stack_make" "$dir/many.h5" "$frames"
# Peak resident set (KiB) of one run; the output is kept small (256 x 256).
peak() {
  /usr/bin/time -f %M -o "$dir/peak" "$build/tarvex" -odim 256 256 "$1" "$2" >/dev/null
  tail -n 1 "$dir/peak"
}
one=$(peak "$dir/one.h5" "$dir/one.olm")
start=$(date +%s)
many=$(peak "$dir/many.h5" "$dir/many.olm")
seconds=$(($(date +%s) - start))
frame=$((2048 * 2048 * 4 / 1024))
limit=$((3 * frame))
echo "hdf5_memory: peak RSS 1 frame ${one} KiB, ${frames} frames ${many} KiB (${seconds} s)," \
     "difference $((many - one)) KiB, limit ${limit} KiB (3 frames of ${frame} KiB)"
[ $((many - one)) -lt "$limit" ]
