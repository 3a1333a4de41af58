#!/usr/bin/python3
"""Cost of tarvex.project on a 2048 x 2048 frame against the program's
per-frame projection without file I/O (tarvex_bench's BM_ProjectionFrameThreads
with the coordinate map reused, the same frame and geometry).

    bench/python_project.py [build-bench [THREADS ...]]

The build tree needs -DTARVEX_BENCH=ON (`make bench` makes build-bench) and
the Python module. THREADS: the thread counts (default 1, 2, 4, 8 and every
processor the process may use, as the benchmark lists them; pin with taskset).
The frame is the benchmark's (series_frames, tilted powder rings); project runs
as the benchmark does: output of the input's size and geometry
(centre="input"), dummy -1, the map kept between frames of one geometry.

What each side counts:
- program: tarvex_project alone (the map reused) onto an output array that is
  allocated and touched outside the clock and left unfilled, as the program's
  image loop leaves a new output (every pixel written once by the projection);
  no header work, no array made.
- project: the whole Python call: the argument checks, the header and geometry
  steps of the program's image loop, a new output array (its allocation, and
  every pixel written once by the worker threads, row by row), the same
  projection, the numpy array handed back and the previous one released.

Prints per-frame milliseconds (median of the repeats, then of five rounds of
both, one after the other) and the ratio: real time for each thread count,
and processor time with 1 thread.
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
sys.path.insert(0, os.path.join(BUILD, "python"))
import tarvex  # noqa: E402

REPEATS = 15
ROUNDS = 5
BENCH = os.path.join(BUILD, "bench", "tarvex_bench")


def listed_threads():
    """The thread counts of the benchmark's threaded runs."""
    out = subprocess.run([BENCH, "--benchmark_list_tests",
                          "--benchmark_filter=BM_ProjectionFrameThreads/.*/map:1/var:0/"],
                         capture_output=True, text=True, check=True).stdout
    return sorted({int(n) for n in re.findall(r"threads:(\d+)/", out)})


def program_ms(threads, key="real_time"):
    """Per-frame time of the program's projection, ms (real_time, or cpu_time:
    the processor time of the calling thread)."""
    out = subprocess.run(
        [BENCH,
         "--benchmark_filter=BM_ProjectionFrameThreads/threads:%d/map:1/var:0/" % threads,
         "--benchmark_repetitions=5", "--benchmark_format=json"],
        capture_output=True, text=True, check=True).stdout
    runs = json.loads(out)["benchmarks"]
    return next(r[key] for r in runs if r.get("aggregate_name") == "median")


def python_ms(data, geometry, threads, clock=time.perf_counter):
    times = []
    for _ in range(REPEATS + 2):  # the map is built by the second call
        start = clock()
        tarvex.project(data, geometry, shape=data.shape, centre="input", dummy=-1,
                       threads=threads)
        times.append((clock() - start) * 1e3)
    return statistics.median(times[2:])


def main():
    threads_list = [int(t) for t in sys.argv[2:]] or listed_threads()
    with tempfile.TemporaryDirectory() as tmp:
        frame = os.path.join(tmp, "frame.olm")
        subprocess.run([os.path.join(BUILD, "bench", "series_frames"), frame, "1", "2048"],
                       check=True)
        data, header = tarvex.read(frame)
    geometry = tarvex.Geometry.from_header(header)
    # Rounds of both, one after the other, against the load of a shared machine.
    print("threads  program ms  project ms  ratio  (ratio min-max of the rounds)")
    for threads in threads_list:
        p, q = [], []
        for _ in range(ROUNDS):
            p.append(program_ms(threads))
            q.append(python_ms(data, geometry, threads))
        ratios = [b / a for a, b in zip(p, q)]
        pm, qm = statistics.median(p), statistics.median(q)
        print("%7d  %10.2f  %10.2f  %5.3f  (%.3f-%.3f)" % (threads, pm, qm, qm / pm, min(ratios),
                                                          max(ratios)), flush=True)
    # Processor time with one thread: less disturbed by the load of others.
    p, q = [], []
    for _ in range(ROUNDS):
        p.append(program_ms(1, "cpu_time"))
        q.append(python_ms(data, geometry, 1, time.process_time))
    p, q = statistics.median(p), statistics.median(q)
    print("cpu, 1   %10.2f  %10.2f  %5.3f" % (p, q, q / p))


if __name__ == "__main__":
    main()
