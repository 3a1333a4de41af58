#!/bin/bash
# Whole-process timing of tarvex over a series of frames of one geometry, the
# coordinate map on (the default): threads 1, 2, 4, 8 and every processor the
# run may use, with and without variances, and an HDF5 input (uint32 frames,
# Bitshuffle/LZ4, one chunk a frame) without variances. Each setting runs
# `repeats` times; the fastest wall time, the least CPU time (user + system,
# all threads) and the largest peak memory count. The stage columns are the
# image loop's stage clocks of the fastest run (TARVEX_STAGE_TIMES=1), per
# frame: reading the input, the projection (with its wait for an overlapped
# write), writing the output (beside the projection from 2 threads on) and
# the reader thread's reading ahead of the next frame's input (from 2 threads
# on, beside the projection and the write) and the projection's wait for it.
# On a shared machine only the CPU time means much; the wall time shows what
# threads gain only when the machine is quiet.
#
#   bench/series_timing.sh [build-dir] [frames] [dim] [repeats]
#
# TARVEX_MAP=0 in the environment times the direct path instead.
#
# The build directory needs the programs tarvex, series_frames and
# hdf5_stack_make (configure with -DTARVEX_BENCH=ON, as `make bench` does);
# with its file_floor the run ends with the kernel's own cost of writing and
# reading frames of this size there (bench/file_floor.cpp).
# Files go to /dev/shm when it exists (output on tmpfs), else /tmp.
set -euo pipefail

build=${1:-build-bench}
frames=${2:-20}
dim=${3:-2048}
repeats=${4:-3}
tarvex="$(cd "$build" && pwd)/tarvex"
frames_prog="$(cd "$build" && pwd)/bench/series_frames"
hdf5_prog="$(cd "$build" && pwd)/bench/hdf5_stack_make"
for p in "$tarvex" "$frames_prog" "$hdf5_prog"; do
  [ -x "$p" ] || { echo "missing $p (build tarvex, series_frames, hdf5_stack_make)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 2; }

base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
dir=$(mktemp -d "$base/tarvex_series_XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$frames_prog" "$dir/plain.olm" "$frames" "$dim"
"$frames_prog" "$dir/var.olm" "$frames" "$dim" var
"$hdf5_prog" "$dir/frames.h5" "$frames" "$dim" "$dim"

all=$(nproc)
threads_list="1 2 4 8"
case " $threads_list " in *" $all "*) ;; *) threads_list="$threads_list $all" ;; esac

# run INPUT OPTIONS THREADS: prints "<best wall s> <peak KiB> <least CPU s> <stage line of the
# fastest run>"
run() {
  local input=$1 opt=$2 threads=$3 best="" peak=0 cpu_best="" stages=""
  for ((r = 0; r < repeats; r++)); do
    rm -f "$dir/out.olm"
    (cd "$dir" && TARVEX_THREADS=$threads TARVEX_STAGE_TIMES=1 \
      /usr/bin/time -f "%e %M %U %S" -o time.txt "$tarvex" $opt "$input" out.olm \
      > /dev/null 2> stages.txt)
    read -r wall kib user sys < "$dir/time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$wall
      stages=$(grep '^stage times' "$dir/stages.txt" || true)
    fi
    if [ -z "$cpu_best" ] || awk -v a="$cpu" -v b="$cpu_best" 'BEGIN { exit !(a < b) }'; then
      cpu_best=$cpu
    fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak $cpu_best $stages"
}

printf "%d frames of %d x %d, map on, best of %d runs, files in %s, %d processors\n" \
  "$frames" "$dim" "$dim" "$repeats" "$base" "$all"
printf "%-8s %-9s %7s %9s %9s %8s %8s %9s %8s %8s %8s %8s\n" input variances threads "ms/frame" \
  "cpu ms/f" "peak MB" "read ms" "project" "write" "wait" "ahead" "rd wait"
for setting in "plain.olm|no|" "var.olm|yes|+var" "frames.h5|no|"; do
  IFS='|' read -r input var opt <<< "$setting"
  for threads in $threads_list; do
    read -r wall kib cpu stages < <(run "$input" "$opt" "$threads")
    echo "$stages" | awk -v i="${input##*.}" -v v="$var" -v t="$threads" -v w="$wall" -v k="$kib" \
      -v c="$cpu" -v f="$frames" '{
        a = 0
        rw = 0
        for (n = 1; n <= NF; n++) {
          if ($n == "read" && $(n + 1) != "ahead" && $(n + 1) != "wait") r = $(n + 1);
          if ($n == "ahead") a = $(n + 1);
          if ($n == "read" && $(n + 1) == "wait") rw = $(n + 2);
          if ($n == "function") p = $(n + 1);
          if ($n == "write" && $(n + 1) != "wait") wr = $(n + 1);
          if ($n == "wait" && $(n - 1) == "write") wt = $(n + 1);
        }
        printf "%-8s %-9s %7d %9.1f %9.1f %8.1f %8.1f %9.1f %8.1f %8.1f %8.1f %8.1f\n", i, v, t,
               1000 * w / f, 1000 * c / f, k / 1024, r / f, p / f, wr / f, wt / f, a / f, rw / f }'
  done
done

# The kernel's own cost for frames of this size in the same directory: no frame
# time of a series can go below the new-frame figure of its single writer.
floor_prog="$(cd "$build" && pwd)/bench/file_floor"
if [ -x "$floor_prog" ]; then
  mb=$(( (dim * dim * 4 + 1048575) / 1048576 ))
  "$floor_prog" "$dir" "$frames" "$mb" 8
fi
