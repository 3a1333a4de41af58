// poni: calibration files of the field's powder-calibration tool (PONI files, versions 1, 2
// and 2.1) and the exact conversion between their geometry and tarvex's header values.
#pragma once

#include <cstdint>
#include <string>

#include "datalib/sx.h"

// The calibration tool's frame: x1 along the rows (vertical), x2 along the columns, x3 along
// the primary beam; its rotations Rot1, Rot2 (left-handed) and Rot3 (right-handed) about x1,
// x2, x3 turn the detector, and the point of normal incidence lies at (Poni1, Poni2) in metres
// from the detector's corner (pixel centres at index + 0.5). tarvex's axis 1 is x2, its axis 2
// is x1 and its axis 3 is -x3.

// The values of a PONI file.
struct PoniCalibration {
  int32_t version = 1;           // 1, 2, or 21 for version 2.1
  std::string detector;          // "Detector" text, empty when absent
  double pixel1 = 0.0;           // pixel size along x1 (rows) [m]
  double pixel2 = 0.0;           // pixel size along x2 (columns) [m]
  int32_t shape1 = 0;            // number of rows ("max_shape"), 0 when not given
  int32_t shape2 = 0;            // number of columns, 0 when not given
  int32_t orientation = 3;       // EXIF-like orientation 1 .. 8 of the stored image (3 when absent)
  bool has_orientation = false;  // the file gives "orientation"
  double distance = 0.0;         // sample to point of normal incidence [m]
  double poni1 = 0.0;            // point of normal incidence along x1 [m]
  double poni2 = 0.0;            // point of normal incidence along x2 [m]
  double rot1 = 0.0;             // [rad]
  double rot2 = 0.0;             // [rad]
  double rot3 = 0.0;             // [rad]
  double wavelength = 0.0;       // [m], 0 when the file gives none
};

// The same geometry as tarvex's header values of an image stored in raster orientation
// `orientation`.
struct PoniGeometry {
  double center_1 = 0.0;         // Center_1, point of normal incidence [pixel]
  double center_2 = 0.0;         // Center_2 [pixel]
  double sample_distance = 0.0;  // SampleDistance [m]
  double rotation_1 = 0.0;       // DetectorRotation_1 [rad]
  double rotation_2 = 0.0;       // DetectorRotation_2 [rad]
  double rotation_3 = 0.0;       // DetectorRotation_3 [rad]
  double psize_1 = 0.0;          // PSize_1 [m]
  double psize_2 = 0.0;          // PSize_2 [m]
  double wavelength = 0.0;       // WaveLength [m], 0 when not known
  int32_t orientation = 1;       // RasterOrientation 1 .. 8
  bool has_orientation = false;  // the orientation was given (else 1 is assumed)
  int32_t dim_1 = 0;             // columns, 0 when not known
  int32_t dim_2 = 0;             // rows, 0 when not known
};

// Error values (errval) of this module; poni_errval2str gives their texts.
constexpr int PONI_SUCCESS = 0;
constexpr int PONI_CANNOT_OPEN = 1;      // "cannot be read"
constexpr int PONI_MISSING_KEY = 2;      // "missing key"
constexpr int PONI_BAD_VERSION = 3;      // "unknown version"
constexpr int PONI_BAD_CONFIG = 4;       // "Detector_config is not valid JSON"
constexpr int PONI_BAD_NUMBER = 5;       // "not a finite number"
constexpr int PONI_BAD_ORIENTATION = 6;  // "orientation outside 1 to 8"
constexpr int PONI_BAD_GEOMETRY = 7;     // "geometry cannot be converted"

// Text of an error value; "error value" for any other.
const char* poni_errval2str(int errval);

// Parses the text of a PONI file ("key: value" lines, "#" comments, keys without regard to
// case). Required: Distance (or Dist), Poni1, Poni2, Rot1, Rot2, Rot3 and the pixel sizes
// (PixelSize1/2 in version 1, Detector_config "pixel1"/"pixel2" from version 2); Wavelength
// and the orientation (version 2.1) are optional. On failure *pmessage names the key and the
// problem ("key Poni1: not a finite number") and *perrval is one of the values above.
void poni_parse(const std::string& text, PoniCalibration* cal, std::string* pmessage, int* perrval);

// Reads and parses the file fname; *pmessage starts with the file name ("<fname>: ...").
void poni_read_file(const char* fname, PoniCalibration* cal, std::string* pmessage, int* perrval);

// Converts a calibration into tarvex's header values: Center_1 = Poni2 / pixel2, Center_2 =
// Poni1 / pixel1, SampleDistance = Distance, rotations from P Rcal P^-1 decomposed again (P the
// relabelling of axes), all expressed in the raster orientation of the file's orientation
// (3 gives 1). PONI_BAD_GEOMETRY for pixel sizes that are not positive, a detector facing
// away from the sample, or a flipped orientation without "max_shape".
void poni_to_geometry(const PoniCalibration& cal, PoniGeometry* geo, std::string* pmessage,
                      int* perrval);

// The reverse: header values of an image in raster orientation 1 .. 8 to a calibration
// (version 2.1 when the orientation is not 1). dim_1/dim_2 are needed for orientations other
// than 1.
void poni_from_geometry(const PoniGeometry& geo, PoniCalibration* cal, std::string* pmessage,
                        int* perrval);

// The header values as a detector parameter set (every field given flagged, projection 1),
// and back (wavelength 0 when the set's is not flagged; has_orientation when the orientation
// is not 1).
void poni_geometry_to_params(const PoniGeometry& geo, SXParams* params);
void poni_params_to_geometry(const SXParams& params, PoniGeometry* geo);

// poni_read_file followed by poni_to_geometry: what `-i<n>poni` sets.
void poni_read_geometry(const char* fname, PoniGeometry* geo, std::string* pmessage, int* perrval);

// Version line of the module.
const char* poni_version();
