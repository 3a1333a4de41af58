"""Support of the tests of the Python module: the build tree (TARVEX_BINARY_DIR,
its python/ folder on sys.path) and runs of the built program."""

import os
import subprocess
import sys

import numpy as np
import pytest

BINARY_DIR = os.environ.get("TARVEX_BINARY_DIR", os.path.join(os.path.dirname(__file__), "../../build"))
sys.path.insert(0, os.path.join(BINARY_DIR, "python"))

import tarvex  # noqa: E402

# The fixed mark the program stamps into the dummy pixels of the first rows
# and columns of every image it writes: 80 rows, 8 columns.
MARK_ROWS, MARK_COLUMNS = 80, 8


def run_tarvex(cwd, args, threads=1):
    """Runs the built program in cwd; returns the completed process."""
    env = dict(os.environ, TARVEX_THREADS=str(threads))
    return subprocess.run([os.path.join(BINARY_DIR, "tarvex")] + args, cwd=cwd, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def ring_image(rows, cols, seed=7):
    """A test image: smooth rings and noise, with a band of dummy pixels (-1)."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)
    r = np.hypot(x - 0.45 * cols, y - 0.55 * rows)
    data = 100.0 + 50.0 * np.cos(r / 3.0) + rng.random((rows, cols)) * 10.0
    data[rows // 3: rows // 3 + 3, :] = -1.0
    return data.astype(np.float32)


def unmarked(program, dummy, ddummy):
    """The program's output with its mark taken out again: marked pixels are
    dummy + ddummy / 2 in the corner and dummies as well."""
    out = program.copy()
    corner = out[:MARK_ROWS, :MARK_COLUMNS]
    corner[corner == np.float32(dummy + np.float32(ddummy) / np.float32(2))] = np.float32(dummy)
    return out


@pytest.fixture
def workdir(tmp_path):
    return tmp_path
