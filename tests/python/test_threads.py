"""project releases the GIL: other Python threads run meanwhile, and calls
from several threads give the bits of calls one after the other."""

import sys
import threading
import time

import numpy as np

import tarvex
from conftest import ring_image

GEOMETRY = tarvex.Geometry(pixel_size=(75e-6, 75e-6), centre=(1000.5, 1100.25), distance=0.15,
                           wavelength=1e-10, rotations=(0.02, -0.05, 0.1), dummy=-1)


def test_a_second_thread_runs_while_a_2048_projection_runs():
    data = ring_image(2048, 2048)
    started = threading.Event()
    results = []

    def work():
        started.set()
        results.append(tarvex.project(data, GEOMETRY, threads=1))

    # With a switch interval of 100 s, a thread that holds the GIL keeps it:
    # this thread counts only while the projection has let the GIL go (and
    # lets it go itself at every count, for the worker to take it back).
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        count = 0
        while worker.is_alive():
            count += 1
            time.sleep(0)
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert results and results[0][0].shape == (2048, 2048)
    assert count > 100, count


def test_calls_from_several_threads_give_the_same_bits():
    data = [ring_image(300, 260, seed=s) for s in range(4)]
    expected = [tarvex.project(d, GEOMETRY)[0].tobytes() for d in data]
    got = [None] * len(data)

    def work(k):
        for _ in range(3):
            got[k] = tarvex.project(data[k], GEOMETRY, threads=2)[0].tobytes()

    workers = [threading.Thread(target=work, args=(k,)) for k in range(len(data))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert got == expected
