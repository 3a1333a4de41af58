"""Geometry.from_poni: a calibration file as the program's -i1poni reads it."""
import numpy as np
import pytest

import tarvex

PONI = """# Calibration
poni_version: 2
Detector: Detector
Detector_config: {{"pixel1": 7.5e-05, "pixel2": 0.000172, "max_shape": [200, 100]}}
Distance: 0.25
Poni1: 0.015
Poni2: 0.0086
Rot1: {rot1}
Rot2: {rot2}
Rot3: 0.0
Wavelength: 1.0e-10
"""


def test_from_poni_converts_the_calibration(tmp_path):
    path = tmp_path / "cal.poni"
    path.write_text(PONI.format(rot1=0.05, rot2=-0.03))
    g = tarvex.Geometry.from_poni(str(path))
    # The tool's x2 (columns) is axis 1: Center_1 = Poni2 / pixel2, PSize_1 = pixel2.
    assert g.centre == pytest.approx([0.0086 / 0.000172, 0.015 / 7.5e-05], rel=1e-6)
    assert g.pixel_size == pytest.approx([0.000172, 7.5e-05], rel=1e-6)
    assert g.distance == pytest.approx(0.25, rel=1e-6)
    assert g.wavelength == pytest.approx(1e-10, rel=1e-6)
    # The rotation matrix relabelled and decomposed again.
    assert g.rotations == pytest.approx([0.0300375165, -0.0499774829, -0.0015010249], abs=1e-7)


@pytest.mark.parametrize(
    "text, message",
    [
        (PONI.format(rot1=0, rot2=0).replace("Poni1: 0.015\n", ""), "Poni1"),
        (PONI.format(rot1=0, rot2=0).replace("poni_version: 2", "poni_version: 7"), "version"),
        (PONI.format(rot1="nan", rot2=0), "Rot1"),
    ],
)
def test_bad_calibration_files_raise(tmp_path, text, message):
    path = tmp_path / "bad.poni"
    path.write_text(text)
    with pytest.raises(tarvex.Error) as e:
        tarvex.Geometry.from_poni(str(path))
    assert e.value.status == -1
    assert "bad.poni" in e.value.message and message in e.value.message
