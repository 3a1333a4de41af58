"""tarvex.project and tarvex.coordinates give the bits of the program on the
same input and options."""

import os

import numpy as np
import pytest

import tarvex
from conftest import ring_image, run_tarvex, unmarked

FLAT = {"PSize_1": "100e-6", "PSize_2": "100e-6", "Center_1": "61.5", "Center_2": "40.25",
        "SampleDistance": "0.12", "WaveLength": "1e-10", "Dummy": "-1"}
TILTED = dict(FLAT, DetectorRotation_1="0.05", DetectorRotation_2="-4.5_deg",
              DetectorRotation_3="0.3")

# case, input header, program options, project keywords, with input variances
CASES = [
    ("plain", FLAT, [], {}, False),
    ("tilted", TILTED, [], {}, False),
    ("variances", TILTED, ["+var"], {}, True),
    ("symmetric", TILTED, ["-styp", "1", "-sro1", "0.2", "-sro2", "-0.1", "-sro3", "0.05"],
     {"symmetry": 1, "symmetry_rotations": (0.2, -0.1, 0.05)}, False),
    ("output options", TILTED, ["-opix", "120e-6", "110e-6", "-ocen", "50", "45"],
     {"pixel_size": (120e-6, 110e-6), "centre": (50, 45)}, False),
    ("range pixel size", TILTED, ["+pdef"], {"pixel_size": "range"}, False),
    ("input centre", TILTED, ["-cdef", "-odis", "0.2", "-owvl", "0.9e-10"],
     {"centre": "input", "out_geometry": tarvex.Geometry(distance=0.2, wavelength=0.9e-10)},
     False),
    ("output rotations", TILTED, ["-orot", "0.01", "0.02", "0.03"],
     {"out_geometry": tarvex.Geometry(rotations=(0.01, 0.02, 0.03))}, False),
    ("output orientation", TILTED, ["-oori", "6"], {"out_geometry": tarvex.Geometry(orientation=6)},
     False),
    ("input orientation", dict(TILTED, RasterOrientation="3"), [], {}, False),
]
ROWS, COLS = 90, 130
OUT_ROWS, OUT_COLS = 80, 100


def project_both(workdir, header, options, keywords, with_var, threads):
    data = ring_image(ROWS, COLS)
    var = (np.abs(data) * 0.5).astype(np.float32) if with_var else None
    tarvex.write(os.path.join(workdir, "in.olm"), data, header, variances=var)
    run = run_tarvex(workdir, options + ["in.olm", "out.olm", "1", "1", "1", "-1",
                                         str(OUT_COLS), str(OUT_ROWS)], threads=threads)
    assert run.returncode == 0, run.stderr
    program, program_var, program_header = tarvex.read(os.path.join(workdir, "out.olm"),
                                                       variances=True)
    geometry = tarvex.Geometry.from_header(header)
    # The arrays are read in place (read-only ones too) and left as they were,
    # also where the output orientation reorders the input.
    before = data.tobytes(), None if var is None else var.tobytes()
    data.flags.writeable = False
    got = tarvex.project(data, geometry, variances=var, shape=(OUT_ROWS, OUT_COLS), dummy=-1,
                         threads=threads, **keywords)
    assert (data.tobytes(), None if var is None else var.tobytes()) == before
    return got, (program, program_var, program_header)


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("case,header,options,keywords,with_var", CASES, ids=[c[0] for c in CASES])
def test_project_gives_the_program_bits(workdir, case, header, options, keywords, with_var,
                                        threads):
    (out, out_var, out_geometry), (program, program_var, program_header) = project_both(
        workdir, header, options, keywords, with_var, threads)
    dummy, ddummy = out_geometry.dummy, out_geometry.ddummy
    assert out.dtype == np.float32 and out.shape == (OUT_ROWS, OUT_COLS)
    assert out.tobytes() == unmarked(program, dummy, ddummy).tobytes()
    if with_var:
        assert out_var.tobytes() == unmarked(program_var, -1.0, 0.1).tobytes()
    else:
        assert out_var is None and program_var is None
    # The output geometry is the output header's (7 significant digits there).
    assert same_header(out_geometry, program_header)


def same_header(geometry, header):
    """The keys of geometry, written as the program writes them, are those of header."""
    for key, text in geometry.to_header().items():
        if key in ("ProjectionType", "RasterOrientation"):
            assert text == header.get(key, "1" if key == "RasterOrientation" else None), key
        elif key in header and not key.startswith("DetectorRotation"):
            assert "%.7g" % np.float32(text) == "%.7g" % float(header[key]), key
    return True


def test_the_default_output_is_the_input_size_and_dummy(workdir):
    data = ring_image(ROWS, COLS)
    header = dict(TILTED, Dummy="-2")
    tarvex.write(os.path.join(workdir, "in.olm"), data, header)
    run = run_tarvex(workdir, ["in.olm", "out.olm"])
    assert run.returncode == 0, run.stderr
    program, program_header = tarvex.read(os.path.join(workdir, "out.olm"))
    out, _, geometry = tarvex.project(data, tarvex.Geometry.from_header(header), dummy=None)
    assert out.shape == (ROWS, COLS) and geometry.dummy == -2
    assert out.tobytes() == unmarked(program, geometry.dummy, geometry.ddummy).tobytes()
    assert same_header(geometry, program_header)


def test_the_bits_do_not_depend_on_threads_or_repeats():
    data = ring_image(ROWS, COLS, seed=3)
    geometry = tarvex.Geometry.from_header(TILTED)
    first = tarvex.project(data, geometry, threads=1)[0]
    for threads in (1, 2, 7, 1):  # repeats reuse the coordinate map
        assert tarvex.project(data, geometry, threads=threads)[0].tobytes() == first.tobytes()


def test_coordinates_are_the_displacement_files(workdir):
    data = ring_image(ROWS, COLS)
    tarvex.write(os.path.join(workdir, "in.olm"), data, TILTED)
    run = run_tarvex(workdir, ["+xy", "-xyna", "d.olm", "in.olm", "out.olm", "1", "1", "1", "-1",
                               str(OUT_COLS), str(OUT_ROWS)])
    assert run.returncode == 0, run.stderr
    dx, dy = tarvex.coordinates(tarvex.Geometry.from_header(TILTED), (ROWS, COLS),
                                out_shape=(OUT_ROWS, OUT_COLS))
    assert dx.tobytes() == tarvex.read(os.path.join(workdir, "xd.olm"))[0].tobytes()
    assert dy.tobytes() == tarvex.read(os.path.join(workdir, "yd.olm"))[0].tobytes()
