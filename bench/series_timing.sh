#!/bin/bash
# Whole-process timing of tarvex over a series of frames of one geometry: the
# direct path and the coordinate map, one and two worker threads, with and
# without variances. Each setting runs `repeats` times; the fastest wall time
# and the least CPU time (user + system, all threads) count (the machine may be
# shared: on a loaded machine only the CPU time means something, and it does
# not show what threads gain). Per-frame times and peak memory are shown
# with their ratio to the single-threaded direct path of the same variance
# setting, measured in the same run.
#
#   bench/series_timing.sh [build-dir] [frames] [dim] [repeats]
#
# The build directory needs the programs tarvex and series_frames (configure
# with -DTARVEX_BENCH=ON, as `make bench` does).
set -euo pipefail

build=${1:-build-bench}
frames=${2:-10}
dim=${3:-2048}
repeats=${4:-3}
tarvex="$(cd "$build" && pwd)/tarvex"
frames_prog="$(cd "$build" && pwd)/bench/series_frames"
for p in "$tarvex" "$frames_prog"; do
  [ -x "$p" ] || { echo "missing $p (build the targets tarvex and series_frames)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time" >&2; exit 2; }

dir=$(mktemp -d /tmp/tarvex_series_XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$frames_prog" "$dir/plain.olm" "$frames" "$dim"
"$frames_prog" "$dir/var.olm" "$frames" "$dim" var

# run VAR THREADS MAP: prints "<best wall seconds> <peak KiB> <least CPU seconds>"
run() {
  local var=$1 threads=$2 map=$3 best="" peak=0 cpu_best="" input=plain.olm opt=""
  if [ "$var" = 1 ]; then input=var.olm; opt="+var"; fi
  for ((r = 0; r < repeats; r++)); do
    rm -f "$dir/out.olm"
    (cd "$dir" && TARVEX_THREADS=$threads TARVEX_MAP=$map /usr/bin/time -f "%e %M %U %S" -o time.txt \
      "$tarvex" $opt "$input" out.olm > /dev/null)
    read -r wall kib user sys < "$dir/time.txt"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    if [ -z "$cpu_best" ] || awk -v a="$cpu" -v b="$cpu_best" 'BEGIN { exit !(a < b) }'; then
      cpu_best=$cpu
    fi
    if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
  done
  echo "$best $peak $cpu_best"
}

printf "%d frames of %d x %d, best of %d runs\n" "$frames" "$dim" "$dim" "$repeats"
printf "%-10s %-7s %-6s %12s %8s %14s %8s %10s %8s\n" variances threads map "ms/frame" ratio \
  "cpu ms/frame" ratio "peak MB" ratio
for var in 0 1; do
  read -r base_wall base_kib base_cpu < <(run "$var" 1 0)
  for setting in "1 0" "1 1" "2 0" "2 1"; do
    read -r threads map <<< "$setting"
    if [ "$setting" = "1 0" ]; then
      wall=$base_wall; kib=$base_kib; cpu=$base_cpu
    else
      read -r wall kib cpu < <(run "$var" "$threads" "$map")
    fi
    awk -v v="$var" -v t="$threads" -v m="$map" -v w="$wall" -v k="$kib" -v bw="$base_wall" \
      -v bk="$base_kib" -v c="$cpu" -v bc="$base_cpu" -v f="$frames" 'BEGIN {
        printf "%-10s %-7d %-6s %12.1f %8.2f %14.1f %8.2f %10.1f %8.2f\n", (v ? "yes" : "no"), t,
               (m ? "map" : "direct"), 1000 * w / f, w / bw, 1000 * c / f, c / bc, k / 1024,
               k / bk }'
  done
done
