/*
 * Checks the conversion between calibration files and tarvex's detector geometry from three sides.
 * Reference data from an external model are converted and compared pixel by pixel, hand-set
 * calibrations go to a geometry and back, and file texts are parsed for values or for exact error
 * codes and messages. The calls share one pattern: a calibration is filled directly or by
 * poni_parse, poni_to_geometry turns it into a PoniGeometry, and the outcome comes back through
 * message and err. A geometry or calibration is looked at only after err has shown success.
 */
#include "datalib/poni.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/waxs.h"

namespace {

constexpr double PONI_TEST_REL = 1e-9;     // agreement with the calibration tool's model
constexpr double PONI_TEST_ANGLE = 1e-10;  // angles compared in radian

// The scattering coordinate tarvex computes for a pixel (row, col) of a geometry in
// orientation 1: its length (1/nm) and azimuth (rad).
void poni_test_coordinate(const PoniGeometry& g, double row, double col, double* ps,
                          double* palpha) {
  // The wavelength is in metres, so 1e-9 / wavelength is the wave number in 1/nm; a wavelength of
  // 1e-10 m gives k = 10. Both components below carry this factor, which makes the resulting
  // length comparable with a reference in 1/nm.
  const double k = 1e-9 / g.wavelength;
  WParams w;
  waxs_Init(&w, 1, k, g.rotation_1, g.rotation_2, g.rotation_3);
  WaxsCoord s;
  s.status = 0;
  // Centres are counted from the outer edge of the first pixel, so 0.5 is added to reach the
  // middle of a pixel. Axis 1 runs along the columns and axis 2 along the rows; swapping them
  // would mirror the azimuth.
  s.s_1 = (col + 0.5 - g.center_1) * g.psize_1 / g.sample_distance * k;
  s.s_2 = (row + 0.5 - g.center_2) * g.psize_2 / g.sample_distance * k;
  const WaxsCoord sp = waxs_S2Sp(&w, &w, s);
  // A failed ASSERT leaves only this helper, which has to return void for that reason and hands
  // its results out through pointers. The outputs then keep what the caller put there.
  ASSERT_EQ(sp.status, 0);
  *ps = std::hypot(sp.s_1, sp.s_2);
  *palpha = std::atan2(sp.s_2, sp.s_1);
}

// Difference of two angles brought into -pi to pi, so that directions on either side of the cut at
// pi count as close. For a = 3.1 and b = -3.1 fmod leaves 6.2, which exceeds pi and becomes about
// -0.083.
double poni_test_angle_diff(double a, double b) {
  double d = std::fmod(a - b, 2.0 * std::numbers::pi);
  if (d > std::numbers::pi) d -= 2.0 * std::numbers::pi;
  if (d < -std::numbers::pi) d += 2.0 * std::numbers::pi;
  return d;
}

// 50 calibrations of the tool (tests/datalib/data/poni_reference.py) and, for 16 pixels
// each, the tool's q and chi: tarvex's coordinate after the conversion agrees.
TEST(Poni, FiftyGeometriesAgreeWithTheCalibrationModel) {
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/tests/datalib/data/poni_reference.txt");
  ASSERT_TRUE(in);
  std::string line;
  // Lives outside the loop because a G line sets the geometry that the P lines after it use. The
  // file therefore has to give a calibration before its pixels.
  PoniGeometry geo;
  int geometries = 0;
  int pixels = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "G") {
      // A fresh calibration for each G line: fields the line does not carry, such as the
      // orientation, stay at their defaults. The read order below is the column order of the
      // reference file.
      PoniCalibration cal;
      words >> cal.distance >> cal.poni1 >> cal.poni2 >> cal.rot1 >> cal.rot2 >> cal.rot3 >>
          cal.pixel1 >> cal.pixel2 >> cal.wavelength >> cal.shape1 >> cal.shape2;
      std::string message;
      int err = -1;
      poni_to_geometry(cal, &geo, &message, &err);
      ASSERT_EQ(err, PONI_SUCCESS) << message;
      ++geometries;
    } else if (tag == "P") {
      double row = 0, col = 0, q = 0, chi = 0;
      words >> row >> col >> q >> chi;
      SCOPED_TRACE("geometry " + std::to_string(geometries) + " pixel " + std::to_string(row) +
                   "," + std::to_string(col));
      double s = 0, alpha = 0;
      poni_test_coordinate(geo, row, col, &s, &alpha);
      // The reference gives q = 2 pi s, while the coordinate computed here is s itself, hence the
      // division. The tolerance on the length is relative to the expected value, the one on the
      // azimuth absolute.
      const double expected = q / (2.0 * std::numbers::pi);
      EXPECT_NEAR(s, expected, PONI_TEST_REL * expected);
      EXPECT_NEAR(poni_test_angle_diff(alpha, chi), 0.0, PONI_TEST_ANGLE);
      ++pixels;
    }
  }
  // Without these counts a truncated file, or one whose tags are not recognised, would pass with
  // no comparison made.
  EXPECT_EQ(geometries, 50);
  EXPECT_EQ(pixels, 50 * 16);
}

TEST(Poni, RotationsAreRelabelledAndDecomposedAgain) {
  // Two different pixel sizes and two different poni values make a mix-up of the axes visible.
  // rot3 and the orientation are left at their defaults.
  PoniCalibration cal;
  cal.pixel1 = 172e-6;
  cal.pixel2 = 75e-6;
  cal.distance = 0.2;
  cal.poni1 = 0.01;
  cal.poni2 = 0.03;
  cal.rot1 = 0.05;
  cal.rot2 = -0.03;
  cal.wavelength = 1e-10;
  PoniGeometry geo;
  std::string message;
  int err = -1;
  poni_to_geometry(cal, &geo, &message, &err);
  ASSERT_EQ(err, PONI_SUCCESS);
  // To first order rotation_1 is -rot2 and rotation_2 is -rot1. Rotations about different axes do
  // not commute, so the other order of axes needs a small third angle, here about rot1 * rot2 =
  // -0.0015, although rot3 is zero.
  EXPECT_NEAR(geo.rotation_1, 0.0300375165, 1e-10);
  EXPECT_NEAR(geo.rotation_2, -0.0499774829, 1e-10);
  EXPECT_NEAR(geo.rotation_3, -0.0015010249, 1e-10);
  // The calibration's axis 2 becomes axis 1 of the geometry and the distances in metres become
  // pixels: 0.03 / 75e-6 = 400 for center_1, and 0.01 / 172e-6, about 58.14, for center_2.
  EXPECT_DOUBLE_EQ(geo.center_1, 0.03 / 75e-6);
  EXPECT_DOUBLE_EQ(geo.center_2, 0.01 / 172e-6);
  EXPECT_DOUBLE_EQ(geo.psize_1, 75e-6);
  EXPECT_DOUBLE_EQ(geo.psize_2, 172e-6);
  EXPECT_EQ(geo.orientation, 1);

  // And back.
  PoniCalibration back;
  // The way back has to fold the third angle into the other two again, so rot3 returns to zero
  // although rotation_3 is not zero.
  poni_from_geometry(geo, &back, &message, &err);
  ASSERT_EQ(err, PONI_SUCCESS);
  EXPECT_NEAR(back.rot1, cal.rot1, 1e-14);
  EXPECT_NEAR(back.rot2, cal.rot2, 1e-14);
  EXPECT_NEAR(back.rot3, 0.0, 1e-14);
  EXPECT_NEAR(back.poni1, cal.poni1, 1e-15);
  EXPECT_NEAR(back.poni2, cal.poni2, 1e-15);
}

// A stored image in another orientation: the same pixel of the detector gets the same
// scattering coordinate, counted in the stored array.
TEST(Poni, OrientationsMapOntoRasterOrientations) {
  // The eight raster numbers on the right occur once each, so the mapping can be inverted and the
  // way back can recover the orientation of the calibration.
  const struct {
    int32_t exif;
    int32_t raster;
  } cases[] = {{1, 4}, {2, 3}, {3, 1}, {4, 2}, {5, 8}, {6, 7}, {7, 5}, {8, 6}};
  PoniCalibration cal;
  cal.pixel1 = 100e-6;
  cal.pixel2 = 150e-6;
  // The shape is needed because a reversed axis is counted from the opposite edge of the detector.
  // With these pixel sizes poni1 lies 120 rows and poni2 about 133.3 columns from the origin.
  cal.shape1 = 300;
  cal.shape2 = 200;
  cal.distance = 0.3;
  cal.poni1 = 0.012;
  cal.poni2 = 0.02;
  cal.rot1 = 0.1;
  cal.rot2 = -0.05;
  cal.rot3 = 0.2;
  cal.wavelength = 1e-10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exif);
    cal.orientation = c.exif;
    PoniGeometry geo;
    std::string message;
    int err = -1;
    poni_to_geometry(cal, &geo, &message, &err);
    ASSERT_EQ(err, PONI_SUCCESS) << message;
    EXPECT_EQ(geo.orientation, c.raster);
    PoniCalibration back;
    poni_from_geometry(geo, &back, &message, &err);
    ASSERT_EQ(err, PONI_SUCCESS) << message;
    EXPECT_EQ(back.orientation, c.exif);
    EXPECT_NEAR(back.poni1, cal.poni1, 1e-14);
    EXPECT_NEAR(back.poni2, cal.poni2, 1e-14);
    EXPECT_NEAR(back.rot1, cal.rot1, 1e-12);
    EXPECT_NEAR(back.rot2, cal.rot2, 1e-12);
    EXPECT_NEAR(back.rot3, cal.rot3, 1e-12);
  }
}

TEST(Poni, FilesOfEachVersionAreRead) {
  // A text without poni_version counts as version 1, and 2.1 is stored as 21. A missing wavelength
  // gives 0 and a missing orientation 3. Pixel sizes come from the text or, failing that, from the
  // detector's name. Keys are accepted in either case, and the last text has CRLF line ends.
  const struct {
    const char* name;
    const char* text;
    int32_t version;
    double pixel1, pixel2, wavelength;
    int32_t orientation;
  } cases[] = {
      {"version 1",
       "# Calibration\nPixelSize1: 1.72e-04\nPixelSize2: 7.5e-05\nDistance: 0.2\n"
       "Poni1: 0.01\nPoni2: 0.02\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n",
       1, 172e-6, 75e-6, 1e-10, 3},
      {"version 2",
       "poni_version: 2\nDetector: Detector\n"
       "Detector_config: {\"pixel1\": 0.000172, \"pixel2\": 7.5e-05, \"max_shape\": [100, 80], "
       "\"splineFile\": null}\ndistance: 0.2\nponi1: 0.01\nponi2: 0.02\nrot1: 0.1\nrot2: 0\n"
       "rot3: 0\n",
       2, 172e-6, 75e-6, 0.0, 3},
      {"version 2, a detector known by its name",
       "poni_version: 2\nDetector: Pilatus1M\nDetector_config: {}\nDistance: 0.2\n"
       "Poni1: 0.01\nPoni2: 0.02\nRot1: 0\nRot2: 0\nRot3: 0\n",
       2, 172e-6, 172e-6, 0.0, 3},
      {"version 1, a detector known by its name",
       "Detector: Eiger 4M\nDistance: 0.2\nPoni1: 0.01\nPoni2: 0.02\nRot1: 0\nRot2: 0\n"
       "Rot3: 0\n",
       1, 75e-6, 75e-6, 0.0, 3},
      {"version 2.1, a detector known by its name",
       "poni_version: 2.1\nDetector: Eiger2CdTe_4M\nDetector_config: {\"orientation\": 3}\n"
       "Distance: 0.2\nPoni1: 0.01\nPoni2: 0.02\nRot1: 0\nRot2: 0\nRot3: 0\n",
       21, 75e-6, 75e-6, 0.0, 3},
      {"version 2.1",
       "poni_version: 2.1\r\nDetector: Pilatus1M\r\nDetector_config: {\"pixel1\": 0.000172, "
       "\"pixel2\": 0.000172, \"max_shape\": [1043, 981], \"orientation\": 1}\r\n"
       "Distance: 0.2\r\nPoni1: 0.01\r\nPoni2: 0.02\r\nRot1: 0\r\nRot2: 0\r\nRot3: 0\r\n"
       "Wavelength: 1.0332e-10\r\n",
       21, 172e-6, 172e-6, 1.0332e-10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PoniCalibration cal;
    std::string message;
    int err = -1;
    poni_parse(c.text, &cal, &message, &err);
    ASSERT_EQ(err, PONI_SUCCESS) << message;
    EXPECT_EQ(cal.version, c.version);
    EXPECT_DOUBLE_EQ(cal.pixel1, c.pixel1);
    EXPECT_DOUBLE_EQ(cal.pixel2, c.pixel2);
    EXPECT_DOUBLE_EQ(cal.wavelength, c.wavelength);
    EXPECT_DOUBLE_EQ(cal.distance, 0.2);
    EXPECT_DOUBLE_EQ(cal.poni2, 0.02);
    EXPECT_EQ(cal.orientation, c.orientation);
  }
}

TEST(Poni, BadFilesNameTheKey) {
  const std::string config =
      "Detector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"max_shape\": [10, 10]}\n";
  // There is no wavelength here, which by itself is no error; the cases below fail for the reason
  // their name gives.
  const std::string rest = "Distance: 0.1\nPoni1: 0\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\n";
  // The messages are compared whole, so the order of the checks matters too: the version 1 text
  // lacks Poni1 as well as its pixel sizes, and the pixel size is what gets reported. A bad value
  // is quoted in parentheses after its key.
  const struct {
    const char* name;
    std::string text;
    int errval;
    const char* message;
  } cases[] = {
      {"unknown version", "poni_version: 3\n" + config + rest, PONI_BAD_VERSION,
       "key poni_version: unknown version 3"},
      {"missing Poni1",
       "poni_version: 2\n" + config + "Distance: 0.1\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\n",
       PONI_MISSING_KEY, "missing key Poni1"},
      {"no config", "poni_version: 2\n" + rest, PONI_MISSING_KEY, "missing key Detector_config"},
      {"config not JSON", "poni_version: 2\nDetector_config: {\"pixel1\": 1e-4,\n" + rest,
       PONI_BAD_CONFIG, "key Detector_config: not valid JSON ({\"pixel1\": 1e-4,)"},
      {"config without pixel2", "poni_version: 2\nDetector_config: {\"pixel1\": 1e-4}\n" + rest,
       PONI_MISSING_KEY, "missing key Detector_config pixel2"},
      {"unknown detector without pixel sizes",
       "poni_version: 2\nDetector: Frelon\nDetector_config: {}\n" + rest, PONI_MISSING_KEY,
       "missing key Detector_config pixel1"},
      {"non-finite distance",
       "poni_version: 2\n" + config +
           "Distance: nan\nPoni1: 0\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\n",
       PONI_BAD_NUMBER, "key Distance: not a finite number (nan)"},
      {"rotation with a unit",
       "poni_version: 2\n" + config +
           "Distance: 0.1\nPoni1: 0\nPoni2: 0\nRot1: 3deg\nRot2: 0\n"
           "Rot3: 0\n",
       PONI_BAD_NUMBER, "key Rot1: not a finite number (3deg)"},
      {"version 1 without pixel sizes", "Distance: 0.1\n", PONI_MISSING_KEY,
       "missing key PixelSize1"},
      {"orientation 9",
       "poni_version: 2.1\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4,"
       " \"orientation\": 9}\n" +
           rest,
       PONI_BAD_ORIENTATION, "key Detector_config orientation: outside 1 to 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PoniCalibration cal;
    std::string message;
    int err = -1;
    poni_parse(c.text, &cal, &message, &err);
    EXPECT_EQ(err, c.errval);
    EXPECT_EQ(message, c.message);
  }

  // Through a file: the name comes first; conversion failures are named too.
  const std::string path = testing::TempDir() + "poni_bad.poni";
  {
    // The inner block closes the stream, so the text is on disk before it is read. The text parses
    // well, but orientation 1 cannot be converted without max_shape, so the failure arises in the
    // conversion and not in the parser.
    std::ofstream out(path);
    out << "poni_version: 2.1\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, "
           "\"orientation\": 1}\n"
        << rest;
  }
  PoniGeometry geo;
  std::string message;
  int err = -1;
  poni_read_geometry(path.c_str(), &geo, &message, &err);
  EXPECT_EQ(err, PONI_BAD_GEOMETRY);
  EXPECT_EQ(message, path + ": orientation 1 needs Detector_config max_shape");
  // The temporary path string lives until the end of the full expression, so its c_str stays valid
  // during the call.
  poni_read_geometry((path + ".missing").c_str(), &geo, &message, &err);
  EXPECT_EQ(err, PONI_CANNOT_OPEN);
  EXPECT_EQ(message, path + ".missing: cannot be read as a calibration file");
  // Reached even after a failed check above, because EXPECT, unlike ASSERT, does not leave the
  // test.
  std::remove(path.c_str());
}

}  // namespace
