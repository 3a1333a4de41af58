"""tarvex: re-projection of flat-detector X-ray scattering images onto the
Ewald sphere, on numpy arrays (type hints of the compiled module)."""

from typing import Literal, Mapping, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

Image = npt.NDArray[np.float32]
ArrayLike2D = npt.ArrayLike
Pair = Tuple[Optional[float], Optional[float]]
Triple = Tuple[Optional[float], Optional[float], Optional[float]]

class Error(Exception):
    """A failure of tarvex: the status number and text, and the error
    context's module, routine and message."""

    status: int
    status_text: str
    module: str
    routine: str
    message: str
    def __init__(self, status: int, status_text: str, module: str, routine: str,
                 message: str) -> None: ...

class Geometry:
    """The geometry of an image as its header keys give it; None where absent."""

    pixel_size: Optional[Pair]  # PSize_1, PSize_2, m
    centre: Optional[Pair]  # Center_1, Center_2, pixels
    offset: Optional[Pair]  # Offset_1, Offset_2, pixels
    bin_size: Optional[Pair]  # BSize_1, BSize_2
    distance: Optional[float]  # SampleDistance, m
    wavelength: Optional[float]  # WaveLength, m
    rotations: Optional[Triple]  # DetectorRotation_1..3, rad
    orientation: Optional[int]  # RasterOrientation, 1..16
    projection: Optional[Literal["Saxs", "Waxs"]]  # ProjectionType
    dummy: Optional[float]  # Dummy
    ddummy: Optional[float]  # DDummy
    def __init__(self, *, pixel_size: Optional[Sequence[Optional[float]]] = None,
                 centre: Optional[Sequence[Optional[float]]] = None,
                 offset: Optional[Sequence[Optional[float]]] = None,
                 bin_size: Optional[Sequence[Optional[float]]] = None,
                 distance: Optional[float] = None, wavelength: Optional[float] = None,
                 rotations: Optional[Sequence[Optional[float]]] = None,
                 orientation: Optional[int] = None,
                 projection: Optional[Literal["Saxs", "Waxs"]] = None,
                 dummy: Optional[float] = None, ddummy: Optional[float] = None) -> None: ...
    @staticmethod
    def from_header(header: Mapping[str, object]) -> "Geometry": ...
    @staticmethod
    def from_poni(path: str) -> "Geometry": ...
    def to_header(self) -> dict[str, str]: ...
    def __eq__(self, other: object) -> bool: ...

@overload
def read(path: str, image: int = 1, variances: Literal[False] = False
         ) -> Tuple[Image, dict[str, str]]: ...
@overload
def read(path: str, image: int = 1, *, variances: Literal[True]
         ) -> Tuple[Image, Optional[Image], dict[str, str]]: ...
def write(path: str, data: ArrayLike2D,
          header: Union[None, Mapping[str, object], Geometry] = None,
          variances: Optional[ArrayLike2D] = None, image: int = 1) -> None: ...
def project(data: ArrayLike2D, geometry: Geometry, variances: Optional[ArrayLike2D] = None,
            shape: Optional[Tuple[int, int]] = None, out_geometry: Optional[Geometry] = None,
            pixel_size: Union[None, Tuple[float, float], Literal["range"]] = None,
            centre: Union[None, Tuple[float, float], Literal["input"]] = None,
            dummy: Optional[float] = -1, symmetry: int = 0,
            symmetry_rotations: Tuple[float, float, float] = (0, 0, 0),
            threads: Optional[int] = None) -> Tuple[Image, Optional[Image], Geometry]: ...
def coordinates(geometry: Geometry, shape: Tuple[int, int],
                out_shape: Optional[Tuple[int, int]] = None,
                out_geometry: Optional[Geometry] = None,
                pixel_size: Union[None, Tuple[float, float], Literal["range"]] = None,
                centre: Union[None, Tuple[float, float], Literal["input"]] = None,
                symmetry: int = 0, symmetry_rotations: Tuple[float, float, float] = (0, 0, 0),
                threads: Optional[int] = None) -> Tuple[Image, Image]: ...
