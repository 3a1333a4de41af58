"""Failures raise tarvex.Error with the status and the error context; no
argument ends the interpreter."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tarvex
from conftest import BINARY_DIR

GEOMETRY = dict(pixel_size=(1e-4, 1e-4), centre=(20, 20), distance=0.1, wavelength=1e-10)
DATA = np.ones((40, 40), np.float32)


def geometry(**changes):
    return tarvex.Geometry(**dict(GEOMETRY, **changes))


# case, call(tmp_path), status, routine, text in the message
CASES = [
    ("missing file", lambda t: tarvex.read(str(t / "none.olm")), 22, "read", "none.olm"),
    ("no such image", lambda t: tarvex.read(str(t / "one.olm"), image=5), 100, "read",
     "CouldNotFindHeader"),
    ("not a data file", lambda t: tarvex.read(str(t / "text.olm")), 100, "read",
     "CannotOpenAsBslFile"),
    ("write into a missing folder", lambda t: tarvex.write(str(t / "no" / "x.olm"), DATA), 100,
     "write", "CouldNotOpenFile"),
    ("an image written already", lambda t: tarvex.write(str(t / "one.olm"), DATA * 2), 23,
     "write", "one.olm"),
    ("header value", lambda t: tarvex.Geometry.from_header({"PSize_1": "1/0"}), 100,
     "Geometry.from_header", "PSize_1"),
    ("header orientation", lambda t: tarvex.Geometry.from_header({"RasterOrientation": "x"}), 7,
     "Geometry.from_header", "RasterOrientation"),
    ("input already Waxs", lambda t: tarvex.project(DATA, geometry(projection="Waxs")), -1,
     "tarvex", "The image will not be transformed (Waxs projection -> Waxs projection)"),
    ("input orientation", lambda t: tarvex.project(DATA, geometry(orientation=17)), 9, "tarvex",
     ""),
    ("output orientation",
     lambda t: tarvex.project(DATA, geometry(), out_geometry=tarvex.Geometry(orientation=0)), 9,
     "NewImageHeader", ""),
    ("output orientation out of range",
     lambda t: tarvex.project(DATA, geometry(), out_geometry=tarvex.Geometry(orientation=17)), 9,
     "NewImageHeader", ""),
    ("no geometry", lambda t: tarvex.project(DATA, tarvex.Geometry()), -1,
     "GetReferenceParametersC", ""),
    ("zero wavelength", lambda t: tarvex.project(DATA, geometry(wavelength=0)), -1, "tarvex", ""),
    ("thread count", lambda t: tarvex.project(DATA, geometry(), threads=0), -1, "tarvex",
     "TARVEX_THREADS=0 (1 to 256)"),
    ("output too large", lambda t: tarvex.project(DATA, geometry(), shape=(2**31 - 1, 2**31 - 1)),
     38, "NewImage", "-odim"),
    ("coordinates of an input already Waxs",
     lambda t: tarvex.coordinates(geometry(projection="Waxs"), (4, 4)), -1, "tarvex",
     "The image will not be transformed"),
]


@pytest.mark.parametrize("case,call,status,routine,message", CASES, ids=[c[0] for c in CASES])
def test_failures_raise_tarvex_error(tmp_path, case, call, status, routine, message):
    tarvex.write(str(tmp_path / "one.olm"), DATA)
    (tmp_path / "text.olm").write_text("neither OLM nor BSL\n")
    with pytest.raises(tarvex.Error) as info:
        call(tmp_path)
    e = info.value
    assert (e.status, e.routine) == (status, routine)
    assert tarvex.read(str(tmp_path / "one.olm"))[0].tobytes() == DATA.tobytes()
    assert message in e.message
    assert e.status_text and str(e.status) in str(e)


def test_environment_values_the_program_refuses(monkeypatch):
    for name, value, text in [("TARVEX_THREADS", "x", "TARVEX_THREADS=x (1 to 256)"),
                              ("TARVEX_MAP", "7", "TARVEX_MAP=7 (0 or 1)")]:
        with monkeypatch.context() as m:
            m.setenv(name, value)
            with pytest.raises(tarvex.Error) as info:
                tarvex.project(DATA, geometry())
            assert info.value.status == -1 and info.value.message == text


def test_no_argument_ends_the_interpreter(tmp_path):
    # The framework ends the process (exit code -1) on programming errors such
    # as null arrays handed to the raster reordering or the data conversion.
    # Every such path is guarded before the call; here odd arguments run in a
    # child interpreter that must reach its end.
    script = textwrap.dedent("""
        import os, sys, numpy as np
        sys.path.insert(0, sys.argv[1])
        os.mkdir(sys.argv[2])
        import tarvex
        g = dict(pixel_size=(1e-4, 1e-4), centre=(2, 2), distance=0.1, wavelength=1e-10)
        d = np.ones((4, 5), np.float32)
        calls = []
        for ori in (-17, -5, -1, 0, 1, 5, 8, 9, 16, 17, 2**31 - 1):
            calls.append(lambda ori=ori: tarvex.project(d, tarvex.Geometry(orientation=ori, **g)))
            calls.append(lambda ori=ori: tarvex.project(
                d, tarvex.Geometry(**g), out_geometry=tarvex.Geometry(orientation=ori)))
            calls.append(lambda ori=ori: tarvex.coordinates(
                tarvex.Geometry(orientation=ori, **g), (3, 2)))
        for sym in (-(2**31), -1, 1, 2, 3, 2**31 - 1):
            calls.append(lambda sym=sym: tarvex.project(d, tarvex.Geometry(**g), symmetry=sym))
        for shape in ((0, 3), (3, 0), (-1, 2), (1, 1), (2**31, 1)):
            calls.append(lambda shape=shape: tarvex.project(d, tarvex.Geometry(**g), shape=shape))
            calls.append(lambda shape=shape: tarvex.coordinates(tarvex.Geometry(**g), shape))
        for array in (np.zeros((0, 0), np.float32), np.zeros((1, 0)), np.zeros((0, 7)),
                      np.zeros(()), np.zeros((1, 1), np.float32)):
            calls.append(lambda a=array: tarvex.project(a, tarvex.Geometry(**g)))
            calls.append(lambda a=array: tarvex.write(sys.argv[2] + "/e.olm", a))
            calls.append(lambda a=array: tarvex.write(sys.argv[2] + "/e.olm", d, variances=a))
        for value in (0.0, -1.0, 1e-38, 1e38, -1e38):
            for key in g:
                v = (value, value) if key in ("pixel_size", "centre") else value
                calls.append(lambda k=key, v=v: tarvex.project(d, tarvex.Geometry(**dict(g, **{k: v}))))
            calls.append(lambda v=value: tarvex.project(d, tarvex.Geometry(**g), dummy=v))
            calls.append(lambda v=value: tarvex.project(d, tarvex.Geometry(**g), pixel_size=(v, v)))
            calls.append(lambda v=value: tarvex.project(d, tarvex.Geometry(**g), pixel_size="range",
                                                        out_geometry=tarvex.Geometry(distance=v)))
            calls.append(lambda v=value: tarvex.project(d, tarvex.Geometry(rotations=(v, v, v), **g),
                                                        symmetry_rotations=(v, v, v), symmetry=1))
        for image in (-(2**31), -1, 0, 2**31 - 1):
            calls.append(lambda i=image: tarvex.write(sys.argv[2] + "/i.olm", d, image=i))
            calls.append(lambda i=image: tarvex.read(sys.argv[2] + "/i.olm", image=i, variances=True))
        for path in ("", "/", sys.argv[2], "/dev/null", "%s/x%%%%.olm" % sys.argv[2], "a\\x00b"):
            calls.append(lambda p=path: tarvex.read(p))
            calls.append(lambda p=path: tarvex.write(p, d))
        for header in ({"RasterOrientation": "0"}, {"RasterOrientation": "-3"},
                       {"ProjectionType": "Unknown"}, {"Dummy": "nan"}, {"PSize_1": ""}):
            calls.append(lambda h=header: tarvex.project(d, tarvex.Geometry.from_header(h)))
        for call in calls:
            try:
                call()
            except (tarvex.Error, TypeError, ValueError, OverflowError):
                pass
        print("survived", len(calls))
    """)
    run = subprocess.run([sys.executable, "-c", script, os.path.abspath(os.path.join(BINARY_DIR, "python")),
                          str(tmp_path / "files")], cwd=tmp_path, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-2000:]
    assert "survived" in run.stdout
    # A name with a NUL is refused, not cut short: nothing was written here.
    assert sorted(os.listdir(tmp_path)) == ["files"]
