// NeXus texts in every string form HDF5 has, and the detector orientation from
// NXtransformations chains and pixel directions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/olm_files.h"

namespace {

using Hdf5Geometry = OlmFileTest;

// How a writer stores a string: h5py writes a Python str as a variable-length
// UTF-8 scalar and numpy bytes as fixed-length null-padded strings; C writers
// use null-terminated or space-padded fixed lengths; some store one-element
// arrays.
enum class H5Form {
  VlenUtf8,
  VlenAscii,
  FixedNullpad,
  FixedNullterm,
  FixedNulltermFull,  // null-terminated type exactly as long as the text: no terminator stored
  FixedSpacepad,
  FixedUtf8Nullpad,
  // One element in a simple dataspace instead of a scalar one; otherwise as VlenUtf8.
  ArrayVlenUtf8,
  ArrayFixedNullpad,
};

// A string attribute written byte by byte as the form stores it.
void h5_string_attribute(hid_t obj, const char* name, const std::string& value, H5Form form) {
  // H5T_C_S1 is one byte long, null-terminated and ASCII, so each branch has to set the size, and
  // the padding is set only where it is not null-terminated. For "mm" the stored bytes are 3
  // null-terminated, 5 space-padded, 4 null-padded and 2 in the full form.
  H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  const bool vlen =
      form == H5Form::VlenUtf8 || form == H5Form::VlenAscii || form == H5Form::ArrayVlenUtf8;
  const bool utf8 =
      form == H5Form::VlenUtf8 || form == H5Form::FixedUtf8Nullpad || form == H5Form::ArrayVlenUtf8;
  std::string bytes = value;
  if (vlen) {
    H5Tset_size(type, H5T_VARIABLE);
  } else if (form == H5Form::FixedNullterm) {
    H5Tset_size(type, value.size() + 1);
    bytes.push_back('\0');
  } else if (form == H5Form::FixedSpacepad) {
    bytes += "   ";
    H5Tset_size(type, bytes.size());
    H5Tset_strpad(type, H5T_STR_SPACEPAD);
  } else if (form == H5Form::FixedNulltermFull) {
    // The type says null-terminated but no null is stored: a reader that converts into a
    // null-terminated type of the same size loses the last character.
    H5Tset_size(type, value.size());
  } else {
    bytes += std::string(2, '\0');
    H5Tset_size(type, bytes.size());
    H5Tset_strpad(type, H5T_STR_NULLPAD);
  }
  H5Tset_cset(type, utf8 ? H5T_CSET_UTF8 : H5T_CSET_ASCII);
  const hsize_t one = 1;
  const bool array = form == H5Form::ArrayVlenUtf8 || form == H5Form::ArrayFixedNullpad;
  H5Id space(array ? H5Screate_simple(1, &one, nullptr) : H5Screate(H5S_SCALAR), H5Sclose);
  H5Id attr(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  const char* text = bytes.c_str();
  // For a variable-length type HDF5 takes the address of a char pointer, for a fixed one the
  // characters themselves.
  if (vlen) {
    H5Awrite(attr, type, &text);
  } else {
    H5Awrite(attr, type, text);
  }
}

// Folds a failed call, a bad status and a null value into one text that callers can compare. The
// value is copied into the returned string, so it outlives the stream.
std::string header_of(int stream, const char* key) {
  int errval = 0, status = 0;
  const char* value = nullptr;
  if (!olm_read_header_string(stream, 1, 1, key, &value, &errval, &status) ||
      status != status_success || !value)
    return "<absent>";
  return value;
}

// Every form: the units are understood (no 75 m pixels, no "m" for "mm") and
// the NX_class and signal attributes lead to frames in groups named otherwise.
TEST_F(Hdf5Geometry, StringsOfEveryFormAreRead) {
  // The micro sign (bytes c2 b5) stands in the fixed UTF-8 row, as the ASCII forms cannot declare
  // it. Mixing um and mm makes a unit taken for granted fail in some row.
  const struct {
    const char* name;
    H5Form form;
    const char* units;  // of a pixel size of 75
  } cases[] = {
      {"variable-length UTF-8", H5Form::VlenUtf8, "um"},
      {"variable-length ASCII", H5Form::VlenAscii, "um"},
      {"fixed null-padded", H5Form::FixedNullpad, "mm"},
      {"fixed null-terminated", H5Form::FixedNullterm, "mm"},
      {"fixed null-terminated without room", H5Form::FixedNulltermFull, "mm"},
      {"fixed space-padded", H5Form::FixedSpacepad, "um"},
      {"fixed UTF-8", H5Form::FixedUtf8Nullpad, "\xc2\xb5m"},
      {"array of one variable-length", H5Form::ArrayVlenUtf8, "um"},
      {"array of one fixed", H5Form::ArrayFixedNullpad, "mm"},
  };
  const uint16_t frame[] = {1, 2, 3, 4};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("forms.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      const struct {
        const char* path;
        const char* nxclass;
      } groups[] = {{"/scan", "NXentry"},
                    {"/scan/images", "NXdata"},
                    {"/scan/instrument", "NXinstrument"},
                    {"/scan/instrument/eiger", "NXdetector"}};
      // Parents come before children, since the default link properties create no missing groups.
      for (const auto& g : groups) {
        H5Id id(H5Gcreate2(file, g.path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
        h5_string_attribute(id, "NX_class", g.nxclass, c.form);
        if (std::string(g.path) == "/scan/images")
          h5_string_attribute(id, "signal", "frames", c.form);
      }
      ASSERT_TRUE(h5_dataset(file, "/scan/images/frames", {2, 2}, H5T_NATIVE_UINT16,
                             H5T_NATIVE_UINT16, frame));
      // Written without a unit here, so that the attribute can be added below in the form under
      // test.
      h5_number(file, "/scan/instrument/eiger/x_pixel_size", 75, "");
      H5Id ds(H5Dopen2(file, "/scan/instrument/eiger/x_pixel_size", H5P_DEFAULT), H5Dclose);
      h5_string_attribute(ds, "units", c.units, c.form);
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    // 75 mm is 0.075 m and 75 um is 0.000075 m; a unit ignored would leave 75.
    const double expect = std::string(c.units) == "mm" ? 75e-3 : 75e-6;
    const std::string text = header_of(stream, "PSize_1");
    // std::stod throws on "<absent>", so the text is checked first.
    ASSERT_NE(text, "<absent>");
    EXPECT_NEAR(std::stod(text), expect, expect * 1e-9);
    olm_close_data_file(stream, &errval, &status);
  }
}

TEST_F(Hdf5Geometry, RotationsFromTransformationsAndPixelDirections) {
  constexpr double DEG = std::numbers::pi / 180.0;
  const double X[3] = {1, 0, 0}, Y[3] = {0, 1, 0}, Z[3] = {0, 0, 1};
  const double MX[3] = {-1, 0, 0}, MY[3] = {0, -1, 0}, MZ[3] = {0, 0, -1};
  const uint16_t frame[] = {1, 2, 3, 4};
  const std::string det = "/entry/instrument/detector";
  const std::string tr = det + "/transformations";
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture; they reach the axes through
    // static pointers.
    void (*write)(hid_t file, const std::string& det, const std::string& tr);
    // In radians, for DetectorRotation_1 to 3. A turn counts as positive about -x, +y and -z of
    // the file's axes: a pitch of -0.1 about +x gives 0.1, a roll of 30 degrees about +z gives -30
    // degrees.
    double rot[3];
    const char* orientation;  // "<absent>" for 1
  };
  static const double* vx = X;
  static const double* vy = Y;
  static const double* vz = Z;
  static const double* vmx = MX;
  static const double* vmy = MY;
  static const double* vmz = MZ;
  const Case cases[] = {
      {"module along the lab axes",
       [](hid_t f, const std::string& d, const std::string& t) {
         // A translation moves the detector without turning it, so the expected angles stay 0.
         h5_transformation(f, t + "/translation", 0.2, "m", "translation", vz, ".");
         h5_group(f, d + "/module", "NXdetector_module");
         h5_transformation(f, d + "/module/fast_pixel_direction", 75e-6, "m", "translation", vmx,
                           t + "/translation");
         h5_transformation(f, d + "/module/slow_pixel_direction", 75e-6, "m", "translation", vy,
                           t + "/translation");
       },
       {0, 0, 0},
       "<absent>"},
      {"rows counted downwards",
       [](hid_t f, const std::string& d, const std::string&) {
         h5_group(f, d + "/module", "NXdetector_module");
         h5_transformation(f, d + "/module/fast_pixel_direction", 75e-6, "m", "translation", vmx,
                           ".");
         // Only the slow direction differs from the case above, +y turned to -y. That is a mirror
         // image, which no rotation can give, so it shows in the orientation and the angles stay
         // 0.
         h5_transformation(f, d + "/module/slow_pixel_direction", 75e-6, "m", "translation", vmy,
                           ".");
       },
       {0, 0, 0},
       "3"},
      {"two-theta arm about the vertical axis",
       [](hid_t f, const std::string& d, const std::string& t) {
         h5_transformation(f, t + "/two_theta", 10, "deg", "rotation", vy, ".");
         H5Id g(H5Gopen2(f, d.c_str(), H5P_DEFAULT), H5Gclose);
         // A path relative to the detector group; without a module the orientation comes from this
         // chain alone.
         h5_attribute(g, "depends_on", "transformations/two_theta");
       },
       {0, 10 * DEG, 0},
       "<absent>"},
      {"a chain about x, then the beam axis, as a depends_on dataset",
       [](hid_t f, const std::string& d, const std::string& t) {
         h5_transformation(f, t + "/roll", 30, "deg", "rotation", vz, ".");
         // pitch names its sibling roll as its parent, so a point is turned by pitch first and by
         // roll after. One angle is in radians, the other in degrees, so both units are covered.
         h5_transformation(f, t + "/pitch", -0.1, "rad", "rotation", vx, "roll");
         // The same kind of link, here with an absolute path.
         h5_text(f, d + "/depends_on", t + "/pitch");
       },
       {0.1, 0, -30 * DEG},
       "<absent>"},
      {"tarvex's own rotations as a chain",
       [](hid_t f, const std::string& d, const std::string& t) {
         h5_transformation(f, t + "/r3", 0.3, "rad", "rotation", vmz, ".");
         h5_transformation(f, t + "/r2", -0.08, "rad", "rotation", vy, "r3");
         // r1 is nearest to the detector and r3 is the base of the chain: r1 turns first, then r2,
         // then r3. Exchanging them would change the angles read back, as rotations about
         // different axes do not commute.
         h5_transformation(f, t + "/r1", 0.05, "rad", "rotation", vmx, "r2");
         h5_group(f, d + "/module", "NXdetector_module");
         // The chain is entered from the module's directions here; this case gives the detector
         // group no depends_on.
         h5_transformation(f, d + "/module/fast_pixel_direction", 1e-4, "m", "translation", vmx,
                           t + "/r1");
         h5_transformation(f, d + "/module/slow_pixel_direction", 1e-4, "m", "translation", vy,
                           t + "/r1");
       },
       {0.05, -0.08, 0.3},
       "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.file("chain.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      h5_group(file, tr, "NXtransformations");
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16,
                             frame));
      c.write(file, det, tr);
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    for (int n = 0; n < 3; ++n) {
      const std::string key = "DetectorRotation_" + std::to_string(n + 1);
      const std::string text = header_of(stream, key.c_str());
      ASSERT_NE(text, "<absent>") << key;
      // An absolute tolerance, since a relative one would be zero for an expected 0.
      EXPECT_NEAR(std::stod(text), c.rot[n], 1e-8) << key;
    }
    EXPECT_EQ(header_of(stream, "RasterOrientation"), c.orientation);
    olm_close_data_file(stream, &errval, &status);
  }

  // A broken chain (a rotation without its vector) and a file without any
  // orientation give no rotation keys.
  for (bool broken : {true, false}) {
    const std::string name = dir.file("nochain.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16,
                             frame));
      if (broken) {
        h5_group(file, tr, "NXtransformations");
        // A number with a unit, but no vector or type of transformation: the angle has no axis.
        h5_number(file, tr + "/tilt", 5, "deg");
        H5Id g(H5Gopen2(file, det.c_str(), H5P_DEFAULT), H5Gclose);
        h5_attribute(g, "depends_on", "transformations/tilt");
      }
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    // Absent is not the same as 0 here: the aligned module above does give a key of 0.
    EXPECT_EQ(header_of(stream, "DetectorRotation_1"), "<absent>");
    olm_close_data_file(stream, &errval, &status);
  }
}

}  // namespace
