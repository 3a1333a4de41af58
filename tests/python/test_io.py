"""tarvex.read and tarvex.write: round trips through OLM files, and the
foreign formats the library reads (HDF5/NeXus, TIFF, BSL)."""

import os
import struct

import numpy as np
import pytest

import tarvex

DATA_DIR = os.path.join(os.path.dirname(__file__), "data")


def frame(rows, cols, seed):
    return np.random.default_rng(seed).normal(10.0, 3.0, (rows, cols)).astype(np.float32)


def test_olm_round_trip_with_variances_and_several_images(tmp_path):
    path = str(tmp_path / "series.olm")
    header = {"Title": "run 7", "PSize_1": "75e-6", "Center_2": 12.25, "Dummy": -1}
    images = {n: (frame(5 + n, 7, n), np.abs(frame(5 + n, 7, 10 + n))) for n in (1, 2, 3)}
    for n, (data, var) in images.items():
        tarvex.write(path, data, header, variances=var, image=n)
    for n, (data, var) in images.items():
        got, got_var, got_header = tarvex.read(path, image=n, variances=True)
        assert got.dtype == np.float32 and got.tobytes() == data.tobytes()
        assert got_var.tobytes() == var.tobytes()
        assert got_header["Title"] == "run 7" and got_header["Center_2"] == "12.25"
        assert got_header["Dim_1"] == "7" and got_header["Dim_2"] == str(5 + n)
    # An image without variances reads None for them; read without the flag
    # gives the pair.
    tarvex.write(path, images[1][0], image=4)
    assert tarvex.read(path, image=4, variances=True)[1] is None
    data, header = tarvex.read(path, image=4)
    assert data.tobytes() == images[1][0].tobytes() and "Title" not in header


def test_a_geometry_is_written_as_header_keys(tmp_path):
    path = str(tmp_path / "g.olm")
    geometry = tarvex.Geometry(pixel_size=(172e-6, 172e-6), centre=(512.5, None), distance=0.2,
                               wavelength=1e-10, rotations=(0.1, -0.2, 0.3), orientation=3,
                               projection="Saxs", dummy=-2)
    tarvex.write(path, frame(4, 6, 1), geometry)
    header = tarvex.read(path)[1]
    assert tarvex.Geometry.from_header(header) == geometry
    assert "Center_2" not in header and header["ProjectionType"] == "Saxs"


def test_a_file_read_back_keeps_every_header_key(tmp_path):
    path = str(tmp_path / "a.olm")
    tarvex.write(path, frame(3, 3, 2), {"Title": "a", "ExposureTime": "0.5_s"})
    data, header = tarvex.read(path)
    copy = str(tmp_path / "b.olm")
    tarvex.write(copy, data, header)  # the library's own keys are left out, not doubled
    again = tarvex.read(copy)[1]
    assert {k: v for k, v in again.items() if not k.startswith("OLM_")} == \
        {k: v for k, v in header.items() if not k.startswith("OLM_")}


def test_hdf5_nexus_frames_and_geometry():
    # data/frames.nxs (h5py): a 3-D NXdata signal of 2 frames of 3 x 4 values
    # 1.5 * i - 4, detector distance 250 mm, pixel size 75e-6 m.
    path = os.path.join(DATA_DIR, "frames.nxs")
    expected = (np.arange(24, dtype=np.float32) * 1.5 - 4).reshape(2, 3, 4)
    for n in (1, 2):
        data, header = tarvex.read(path, image=n)
        assert data.tobytes() == expected[n - 1].tobytes()
    # NXmx: the distance is the sample's distance to the beam centre.
    assert float(header["BeamDistance"]) == pytest.approx(0.25)
    geometry = tarvex.Geometry.from_header(header)
    assert geometry.pixel_size == (np.float32(75e-6), np.float32(75e-6))


def tiff_bytes(pages):
    """A little-endian TIFF with one float32 strip per page."""
    out = bytearray(b"II*\x00\x00\x00\x00\x00")
    offsets = []
    for page in pages:
        rows, cols = page.shape
        data_at = len(out)
        out += page.astype("<f4").tobytes()
        tags = [(256, 4, cols), (257, 4, rows), (258, 3, 32), (259, 3, 1), (262, 3, 1),
                (273, 4, data_at), (277, 3, 1), (278, 4, rows), (279, 4, rows * cols * 4),
                (339, 3, 3)]
        if len(out) % 2:
            out += b"\x00"
        offsets.append(len(out))
        out += struct.pack("<H", len(tags))
        for tag, kind, value in tags:
            out += struct.pack("<HHI", tag, kind, 1)
            out += struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<I", 0)  # next page, filled in below
    struct.pack_into("<I", out, 4, offsets[0])
    for this, following in zip(offsets, offsets[1:]):
        count = struct.unpack_from("<H", out, this)[0]
        struct.pack_into("<I", out, this + 2 + 12 * count, following)
    return bytes(out)


def test_tiff_pages(tmp_path):
    pages = [frame(3, 5, 1), frame(3, 5, 2)]
    path = tmp_path / "pages.tif"
    path.write_bytes(tiff_bytes(pages))
    for n, page in enumerate(pages, 1):
        assert tarvex.read(str(path), image=n)[0].tobytes() == page.tobytes()


def test_bsl_frames(tmp_path):
    frames = [frame(4, 6, 1), frame(4, 6, 2)]
    (tmp_path / "A00.000").write_text("title\nsubtitle\n6 4 2 0 0 0 0 0 0 0\nA01.000\n")
    (tmp_path / "A01.000").write_bytes(b"".join(f.astype("<f4").tobytes() for f in frames))
    for n, expected in enumerate(frames, 1):
        data, header = tarvex.read(str(tmp_path / "A00.000"), image=n)
        assert data.tobytes() == expected.tobytes()


@pytest.mark.parametrize("dtype", [np.float64, np.int32, np.uint16, np.bool_, np.float16])
def test_other_real_types_and_strides_are_converted(tmp_path, dtype):
    path = str(tmp_path / "c.olm")
    base = (np.arange(48).reshape(6, 8) % 2 == 0) if dtype == np.bool_ else \
        np.arange(48).reshape(6, 8).astype(dtype)
    view = base[::2, ::-3]  # neither contiguous nor in order
    tarvex.write(path, view)
    assert tarvex.read(path)[0].tobytes() == np.ascontiguousarray(view, np.float32).tobytes()
    fortran = np.asfortranarray(base.astype(np.float32))
    tarvex.write(path, fortran, image=2)
    assert tarvex.read(path, image=2)[0].tobytes() == np.ascontiguousarray(fortran).tobytes()


@pytest.mark.parametrize("value,error", [
    (np.zeros((3, 3), np.complex64), TypeError),
    (np.array([["a", "b"]]), TypeError),
    (np.zeros((3, 3), object), TypeError),
    (np.zeros(5, np.float32), ValueError),
    (np.zeros((2, 2, 2), np.float32), ValueError),
    (np.zeros((0, 4), np.float32), ValueError),
    ("not an array", TypeError),
])
def test_arrays_that_are_not_2d_real_numbers_are_refused(tmp_path, value, error):
    geometry = tarvex.Geometry(pixel_size=(1e-4, 1e-4), centre=(1, 1), distance=0.1,
                               wavelength=1e-10)
    with pytest.raises(error):
        tarvex.write(str(tmp_path / "x.olm"), value)
    with pytest.raises(error):
        tarvex.project(value, geometry)
    assert not os.path.exists(tmp_path / "x.olm")
