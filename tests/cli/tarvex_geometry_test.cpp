// tarvex with geometry as beamlines record it: an NXmx master file of a tilted
// detector (transformations, direct-beam centre and distance), the same frame
// as TIFF with the equivalent calibration file, and what bad calibration files
// and implausible values give.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "datalib/poni.h"
#include "datalib/sx.h"
#include "tests/cli/cli_rings.h"
#include "tests/cli/cli_support.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/ring_radii.h"
#include "tools/powder_rings.h"

namespace {

// The rings of the demo on a smaller, tilted detector with the beam off the middle.
PowderRings tgeo_rings() {
  PowderRings g;
  g.dim_1 = 400;
  g.dim_2 = 360;
  g.pix_1 = 250e-6;
  g.pix_2 = 250e-6;
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  powder_rings_center_for_beam(g, 170.0, 190.0);
  return g;
}

// Beam centre and beam distance of the rings' geometry, as the detector
// parameter code derives them.
void tgeo_beam(const PowderRings& g, double* bcen1, double* bcen2, double* bdis) {
  SXParams p;
  sx_init_params(&p);
  p.pix1 = {g.pix_1, 1};
  p.pix2 = {g.pix_2, 1};
  p.cen1 = {g.cen_1, 1};
  p.cen2 = {g.cen_2, 1};
  p.dis = {g.dis, 1};
  p.rot1 = {g.rot[0], 1};
  p.rot2 = {g.rot[1], 1};
  p.rot3 = {g.rot[2], 1};
  p.wvl = {g.wvl, 1};
  int err = 0;
  ASSERT_NE(sx_tf_params(&p, &p, 0, 1, &err), nullptr) << err;
  *bcen1 = p.bcen1.V;
  *bcen2 = p.bcen2.V;
  *bdis = p.bdis.V;
}

// The master file: frame, pixel sizes, wavelength, the direct-beam centre and
// distance, and the detector's rotations as a chain about the lab axes.
void tgeo_write_nxmx(const std::string& name, const PowderRings& g,
                     const std::vector<float>& frame) {
  double bcen1 = 0, bcen2 = 0, bdis = 0;
  tgeo_beam(g, &bcen1, &bcen2, &bdis);
  H5Id file(h5_create_file(name), H5Fclose);
  h5_nxmx_groups(file);
  const std::string det = "/entry/instrument/detector";
  const std::string tr = det + "/transformations";
  h5_group(file, tr, "NXtransformations");
  ASSERT_TRUE(h5_dataset(file, "/entry/data/data",
                         {1, static_cast<hsize_t>(g.dim_2), static_cast<hsize_t>(g.dim_1)},
                         H5T_NATIVE_FLOAT, H5T_NATIVE_FLOAT, frame.data()));
  h5_number(file, det + "/x_pixel_size", g.pix_1 * 1e6, "um");
  h5_number(file, det + "/y_pixel_size", g.pix_2 * 1e3, "mm");
  h5_number(file, det + "/beam_center_x", bcen1, "pixel");
  h5_number(file, det + "/beam_center_y", bcen2, "pixel");
  h5_number(file, det + "/distance", bdis * 1e3, "mm");
  h5_number(file, "/entry/instrument/beam/incident_wavelength", g.wvl * 1e10, "angstrom");
  // tarvex's axes are -x, y and -z of the NeXus frame.
  const double r1[3] = {-1, 0, 0}, r2[3] = {0, 1, 0}, r3[3] = {0, 0, -1};
  h5_transformation(file, tr + "/rot3", g.rot[2] * 180.0 / M_PI, "deg", "rotation", r3, ".");
  h5_transformation(file, tr + "/rot2", g.rot[1], "rad", "rotation", r2, "rot3");
  h5_transformation(file, tr + "/rot1", g.rot[0], "rad", "rotation", r1, "rot2");
  h5_group(file, det + "/module", "NXdetector_module");
  h5_transformation(file, det + "/module/fast_pixel_direction", g.pix_1, "m", "translation", r1,
                    tr + "/rot1");
  h5_transformation(file, det + "/module/slow_pixel_direction", g.pix_2, "m", "translation", r2,
                    tr + "/rot1");
}

// The calibration file of the same geometry, written as the calibration tool writes it.
void tgeo_write_poni(const std::string& name, const PowderRings& g) {
  PoniGeometry geo;
  geo.center_1 = g.cen_1;
  geo.center_2 = g.cen_2;
  geo.sample_distance = g.dis;
  geo.rotation_1 = g.rot[0];
  geo.rotation_2 = g.rot[1];
  geo.rotation_3 = g.rot[2];
  geo.psize_1 = g.pix_1;
  geo.psize_2 = g.pix_2;
  geo.wavelength = g.wvl;
  PoniCalibration cal;
  std::string message;
  int err = -1;
  poni_from_geometry(geo, &cal, &message, &err);
  ASSERT_EQ(err, PONI_SUCCESS) << message;
  std::ofstream out(name);
  char line[256];
  out << "# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis \nponi_version: 2\n"
         "Detector: Detector\n";
  std::snprintf(
      line, sizeof line,
      "Detector_config: {\"pixel1\": %.17g, \"pixel2\": %.17g, \"max_shape\": [%d, %d]}\n",
      cal.pixel1, cal.pixel2, g.dim_2, g.dim_1);
  out << line;
  std::snprintf(line, sizeof line,
                "Distance: %.17g\nPoni1: %.17g\nPoni2: %.17g\nRot1: %.17g\nRot2: %.17g\n"
                "Rot3: %.17g\nWavelength: %.17g\n",
                cal.distance, cal.poni1, cal.poni2, cal.rot1, cal.rot2, cal.rot3, cal.wavelength);
  out << line;
}

bool tgeo_write_tiff(const std::string& name, const PowderRings& g,
                     const std::vector<float>& frame) {
  TIFF* tif = TIFFOpen(name.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(g.dim_1));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(g.dim_2));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
  bool ok = true;
  std::vector<float> row(static_cast<size_t>(g.dim_1));
  for (int32_t r = 0; r < g.dim_2 && ok; r++) {
    std::copy(frame.begin() + static_cast<size_t>(r) * g.dim_1,
              frame.begin() + static_cast<size_t>(r + 1) * g.dim_1, row.begin());
    ok = TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(r), 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

TEST(TarvexGeometry, TiltedNxmxDetectorGivesCirclesAndTheCalibrationFileTheSameOutput) {
  CliDir dir;
  const PowderRings g = tgeo_rings();
  const std::vector<float> frame = powder_rings_image(g);
  tgeo_write_nxmx(dir.file("master.h5"), g, frame);
  tgeo_write_poni(dir.file("calibration.poni"), g);
  ASSERT_TRUE(tgeo_write_tiff(dir.file("frame.tif"), g, frame));

  const std::string tarvex = cli_program("tarvex");
  const CliRun nx = cli_run(dir, tarvex, "-odum -1 master.h5 from_nxmx.olm");
  ASSERT_EQ(nx.code, 0) << nx.out << nx.err;
  EXPECT_EQ(nx.err, "");
  cli_expect_rings(dir.file("from_nxmx.olm"), g.spacing, 3);

  const CliRun pn =
      cli_run(dir, tarvex, "-odum -1 -i1poni calibration.poni frame.tif from_poni.olm");
  ASSERT_EQ(pn.code, 0) << pn.out << pn.err;
  EXPECT_EQ(pn.err, "");
  const CliRead a = cli_read_olm(dir.file("from_nxmx.olm"), 1);
  const CliRead b = cli_read_olm(dir.file("from_poni.olm"), 1);
  ASSERT_TRUE(a.found && b.found);
  ASSERT_EQ(a.dim_1, b.dim_1);
  ASSERT_EQ(a.dim_2, b.dim_2);
  // The two routes round the geometry to single precision at different points.
  size_t valued = 0;
  for (size_t i = 0; i < a.data.size(); i++) {
    if (a.data[i] == -1.0f || b.data[i] == -1.0f) {
      EXPECT_EQ(a.data[i], b.data[i]) << i;
      continue;
    }
    ++valued;
    EXPECT_NEAR(a.data[i], b.data[i], 1e-3 * std::fabs(b.data[i]) + 1e-2) << i;
  }
  EXPECT_GT(valued, a.data.size() / 2);
  // The same frame stored upside down and mirrored (the calibration tool's
  // orientation 1, origin at the top left): the file's orientation says so.
  std::vector<float> turned(frame.rbegin(), frame.rend());
  ASSERT_TRUE(tgeo_write_tiff(dir.file("turned.tif"), g, turned));
  std::string text = cli_read_file(dir.file("calibration.poni"));
  const size_t version = text.find("poni_version: 2\n");
  ASSERT_NE(version, std::string::npos);
  text.replace(version, 16, "poni_version: 2.1\n");
  const size_t shape = text.find("]}");
  ASSERT_NE(shape, std::string::npos);
  text.replace(shape, 2, "], \"orientation\": 1}");
  std::ofstream(dir.file("turned.poni")) << text;
  const CliRun tn = cli_run(dir, tarvex, "-odum -1 -i1poni turned.poni turned.tif from_turned.olm");
  ASSERT_EQ(tn.code, 0) << tn.out << tn.err;
  EXPECT_EQ(cli_read_key(dir.file("from_turned.olm"), 1, "RasterOrientation"), "4");
  cli_expect_rings(dir.file("from_turned.olm"), g.spacing, 3);

  for (const char* key : {"Center_1", "Center_2", "SampleDistance", "DetectorRotation_1"}) {
    EXPECT_NEAR(cli_read_float(dir.file("from_nxmx.olm"), 1, key),
                cli_read_float(dir.file("from_poni.olm"), 1, key), 1e-4)
        << key;
  }
}

TEST(TarvexGeometry, CalibrationFileLosesToOptionsAndNamesBadKeys) {
  CliDir dir;
  const PowderRings g = tgeo_rings();
  const std::vector<float> frame = powder_rings_image(g);
  ASSERT_TRUE(tgeo_write_tiff(dir.file("frame.tif"), g, frame));
  tgeo_write_poni(dir.file("calibration.poni"), g);
  const std::string tarvex = cli_program("tarvex");

  // An explicit option wins over the file.
  CliRun r = cli_run(dir, tarvex, "-odum -1 -i1poni calibration.poni -i1dis 0.6 frame.tif o.olm");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FLOAT_EQ(cli_read_float(dir.file("o.olm"), 1, "SampleDistance"), 0.6f);
  EXPECT_FLOAT_EQ(cli_read_float(dir.file("o.olm"), 1, "PSize_1"), 250e-6f);

  const struct {
    const char* name;
    const char* text;
    const char* message;
  } bad[] = {
      {"missing.poni",
       "poni_version: 2\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n"
       "Distance: 0.1\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\n",
       "missing.poni: missing key Poni1"},
      {"json.poni", "poni_version: 2\nDetector_config: {pixel1: 1e-4}\n",
       "json.poni: key Detector_config: not valid JSON ({pixel1: 1e-4})"},
      {"version.poni", "poni_version: 4\n", "version.poni: key poni_version: unknown version 4"},
      {"inf.poni", "PixelSize1: 1e-4\nPixelSize2: inf\n",
       "inf.poni: key PixelSize2: not a finite number (inf)"},
      {"shape.poni",
       "poni_version: 2.1\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, "
       "\"max_shape\": [10, 20], \"orientation\": 1}\nDistance: 0.1\nPoni1: 0\nPoni2: 0\n"
       "Rot1: 0\nRot2: 0\nRot3: 0\n",
       "shape.poni: key Detector_config max_shape: 10 rows of 20 pixels, the image has 360 rows "
       "of 400"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.file(c.name)) << c.text;
    r = cli_run(dir, tarvex, std::string("-odum -1 -i1poni ") + c.name + " frame.tif bad.olm");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Values no X-ray experiment uses give one warning each, naming the value,
// where it came from and the likely slip; the results are those of the run
// without the warning.
TEST(TarvexGeometry, ImplausibleValuesAreNamedOnce) {
  CliDir dir;
  const PowderRings g = tgeo_rings();
  const std::vector<float> frame = powder_rings_image(g);
  std::vector<float> two(frame);
  two.insert(two.end(), frame.begin(), frame.end());
  {
    H5Id file(h5_create_file(dir.file("mm.h5")), H5Fclose);
    h5_nxmx_groups(file);
    ASSERT_TRUE(h5_dataset(file, "/entry/data/data",
                           {2, static_cast<hsize_t>(g.dim_2), static_cast<hsize_t>(g.dim_1)},
                           H5T_NATIVE_FLOAT, H5T_NATIVE_FLOAT, two.data()));
    h5_number(file, "/entry/instrument/detector/x_pixel_size", 250e-6, "m");
    h5_number(file, "/entry/instrument/detector/y_pixel_size", 250e-6, "m");
    h5_number(file, "/entry/instrument/detector/beam_center_x", 170, "pixel");
    h5_number(file, "/entry/instrument/detector/beam_center_y", 190, "pixel");
    h5_number(file, "/entry/instrument/detector/distance", 500, "");  // mm taken as m
  }
  const std::string tarvex = cli_program("tarvex");
  const struct {
    const char* name;
    const char* args;
    const char* warning;
  } cases[] = {
      {"angstrom as ampere", "-i1wvl 1_A",
       "WARNING: WaveLength = 1 m (option -i1wvl) lies outside 1e-12 to 1e-08 m; wavelengths "
       "are in metres; write an angstrom as _Ao (1.54_Ao, not 1.54_A: _A is the ampere), an "
       "energy E as h*c/(E), e.g. h*c/(12.4_keV)\n"},
      {"an energy", "-i1wvl 12.4_keV",
       "WARNING: WaveLength = 1.9867e-15 m (option -i1wvl) lies outside 1e-12 to 1e-08 m"},
      {"distance in mm", "-i1wvl 1_Ao",
       "WARNING: SampleDistance = 500 m (header key SampleDistance or BeamDistance) lies "
       "outside 0.001 to 100 m; distances are in metres; write 250_mm or 0.25\n"},
      {"negative pixel", "-i1wvl 1_Ao -i1dis 0.5 -i1pix -1e-4 1e-4",
       "WARNING: PSize_1 = -0.0001 (option -i1pix) is not positive; pixel sizes are in metres"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = cli_run(dir, tarvex,
                             std::string("-odum -1 -opix 1e-3 1e-3 -odim 64 64 ") + c.args +
                                 " mm.h5 w" + std::to_string(++run) + ".olm");
    const size_t at = r.err.find(c.warning);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Two frames, one warning.
    EXPECT_EQ(r.err.find(c.warning, at + 1), std::string::npos) << r.err;
  }
  // The plausible runs (the idioms of the README) warn of nothing.
  for (const char* wvl : {"1_Ao", "'h*c/(12.4_keV)'"}) {
    SCOPED_TRACE(wvl);
    const CliRun r = cli_run(dir, tarvex,
                             std::string("-odum -1 -i1wvl ") + wvl + " -i1dis 0.5 mm.h5 w" +
                                 std::to_string(++run) + ".olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// Intensity corrections: off by default and when switched off explicitly the
// output is the same; on, a flat field divided by the solid angle becomes
// 1 / cos^3(2 theta), its variances follow with the square, and the header
// names the correction.
TEST(TarvexGeometry, SolidAngleCorrectionOfAFlatField) {
  CliDir dir;
  CliImage im;
  im.dim_1 = 60;
  im.dim_2 = 50;
  im.data.assign(60 * 50, 1.0f);
  im.var.assign(60 * 50, 4.0f);
  im.keys = {{"Dummy", "-1"},        {"SampleDistance", "0.02"}, {"PSize_1", "2e-4"},
             {"PSize_2", "2e-4"},    {"Center_1", "30"},         {"Center_2", "25"},
             {"WaveLength", "1e-10"}};
  ASSERT_TRUE(cli_write_olm(dir.file("flat.olm"), {im}));
  const std::string tarvex = cli_program("tarvex");
  const std::string common = "-odum -1 +var ";
  ASSERT_EQ(cli_run(dir, tarvex, common + "flat.olm plain.olm").code, 0);
  ASSERT_EQ(cli_run(dir, tarvex, common + "-sa -pol -polf 0.5 flat.olm off.olm").code, 0);
  const CliRun on = cli_run(dir, tarvex, common + "+sa flat.olm sa.olm");
  ASSERT_EQ(on.code, 0) << on.err;
  const CliRead plain = cli_read_olm(dir.file("plain.olm"), 1);
  const CliRead off = cli_read_olm(dir.file("off.olm"), 1);
  EXPECT_TRUE(plain.data == off.data);
  EXPECT_TRUE(cli_read_olm(dir.file("plain.olm"), 1, -1).data ==
              cli_read_olm(dir.file("off.olm"), 1, -1).data);
  EXPECT_EQ(cli_read_key(dir.file("plain.olm"), 1, "IntensityCorrection"), "");
  EXPECT_EQ(cli_read_key(dir.file("off.olm"), 1, "IntensityCorrection"), "");
  EXPECT_EQ(cli_read_key(dir.file("sa.olm"), 1, "IntensityCorrection"), "solid angle");

  const std::string o = dir.file("sa.olm");
  const CliRead sa = cli_read_olm(o, 1);
  const CliRead sav = cli_read_olm(o, 1, -1);
  const CliRead plainv = cli_read_olm(dir.file("plain.olm"), 1, -1);
  ASSERT_TRUE(sa.found && sav.found);
  const double k = 1e-9 / cli_read_float(o, 1, "WaveLength");
  const double dis = cli_read_float(o, 1, "SampleDistance");
  double off_n[2], ps[2];
  const char* offkey[2] = {"Offset_1", "Offset_2"};
  const char* cenkey[2] = {"Center_1", "Center_2"};
  const char* pixkey[2] = {"PSize_1", "PSize_2"};
  for (int a = 0; a < 2; a++) {
    off_n[a] = cli_read_float(o, 1, offkey[a]) - cli_read_float(o, 1, cenkey[a]) + 0.5;
    ps[a] = k * cli_read_float(o, 1, pixkey[a]) / dis;
  }
  int checked = 0;
  for (int32_t i_2 = 0; i_2 < sa.dim_2; i_2++) {
    for (int32_t i_1 = 0; i_1 < sa.dim_1; i_1++) {
      const size_t n = static_cast<size_t>(i_1) + static_cast<size_t>(i_2) * sa.dim_1;
      // Away from the border, where the interpolation meets dummies.
      bool inside = true;
      for (int32_t d_2 = -3; d_2 <= 3; d_2++)
        for (int32_t d_1 = -3; d_1 <= 3; d_1++) {
          const int32_t j_1 = i_1 + d_1, j_2 = i_2 + d_2;
          inside = inside && j_1 >= 0 && j_2 >= 0 && j_1 < sa.dim_1 && j_2 < sa.dim_2 &&
                   sa.data[static_cast<size_t>(j_1) + static_cast<size_t>(j_2) * sa.dim_1] != -1.0f;
        }
      if (!inside) continue;
      const double q = std::hypot((i_1 + off_n[0]) * ps[0], (i_2 + off_n[1]) * ps[1]);
      const double two_theta = 2.0 * std::asin(q / (2.0 * k));
      const double c3 = std::pow(std::cos(two_theta), 3);
      EXPECT_NEAR(sa.data[n] * c3, 1.0, 1e-3) << i_1 << "," << i_2;
      EXPECT_NEAR(sav.data[n] * c3 * c3 / plainv.data[n], 1.0, 2e-3) << i_1 << "," << i_2;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// The value printed after "<key> = " in a listing of tarvex-geometry.
double tgeo_listed(const std::string& out, const std::string& key) {
  const size_t at = out.find(" " + key + " ");
  if (at == std::string::npos) return NAN;
  const size_t eq = out.find("= ", at);
  return eq == std::string::npos ? NAN : std::atof(out.c_str() + eq + 2);
}

// The companion tool prints both descriptions of a calibration file and of an
// NXmx header; the two routes describe the same detector.
TEST(TarvexGeometry, ToolPrintsBothDescriptions) {
  CliDir dir;
  const PowderRings g = tgeo_rings();
  tgeo_write_poni(dir.file("calibration.poni"), g);
  tgeo_write_nxmx(dir.file("master.h5"), g, powder_rings_image(g));
  const std::string tool = cli_program("tarvex-geometry");
  const CliRun poni = cli_run(dir, tool, "calibration.poni");
  ASSERT_EQ(poni.code, 0) << poni.err;
  const CliRun nx = cli_run(dir, tool, "master.h5 1");
  ASSERT_EQ(nx.code, 0) << nx.err;
  double bcen1 = 0, bcen2 = 0, bdis = 0;
  tgeo_beam(g, &bcen1, &bcen2, &bdis);
  const struct {
    const char* key;
    double value, tolerance;
  } rows[] = {{"Center_1", g.cen_1, 1e-3},
              {"Center_2", g.cen_2, 1e-3},
              {"SampleDistance", g.dis, 1e-6},
              {"DetectorRotation_1", g.rot[0], 1e-6},
              {"DetectorRotation_2", g.rot[1], 1e-6},
              {"DetectorRotation_3", g.rot[2], 1e-6},
              {"BeamCenter_1", bcen1, 1e-3},
              {"BeamCenter_2", bcen2, 1e-3},
              {"BeamDistance", bdis, 1e-6}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_NEAR(tgeo_listed(poni.out, r.key), r.value, r.tolerance) << poni.out;
    EXPECT_NEAR(tgeo_listed(nx.out, r.key), r.value, r.tolerance) << nx.out;
  }
  EXPECT_NE(nx.out.find("calibration tool\n"), std::string::npos);
  const CliRun bad = cli_run(dir, tool, "missing.poni");
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "tarvex-geometry: missing.poni: cannot be read as a calibration file\n");
}

}  // namespace
