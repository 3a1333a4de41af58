// tarvex runs on HDF5/NeXus input: the output equals that of the same frames
// and geometry written as an OLM file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/hdf5_files.h"

namespace {

// Rows and columns differ, so a mix-up of the two axes cannot go unnoticed.
constexpr hsize_t TH5_FRAMES = 3, TH5_ROWS = 48, TH5_COLS = 64;

// Frame f (from 0): a ring around (30.5, 20.25) whose height grows with f, and
// one gap pixel holding the all-bits-set value.
std::vector<uint16_t> th5_frames() {
  std::vector<uint16_t> v(TH5_FRAMES * TH5_ROWS * TH5_COLS);
  for (hsize_t f = 0; f < TH5_FRAMES; ++f) {
    for (hsize_t r = 0; r < TH5_ROWS; ++r) {
      for (hsize_t c = 0; c < TH5_COLS; ++c) {
        // Adding 0.5 takes the pixel's middle: column 30, row 20 lies at (30.5, 20.5), a distance
        // of 0.25 from the center.
        const double d =
            std::hypot(static_cast<double>(c) + 0.5 - 30.5, static_cast<double>(r) + 0.5 - 20.25);
        // The profile is 1 at radius 15 and falls off on both sides. A pixel there would hold 10 +
        // 1000 = 1010 in the first frame and 3010 in the third, well within 16 bits.
        const double ring = std::exp(-(d - 15.0) * (d - 15.0) / 8.0);
        v[(f * TH5_ROWS + r) * TH5_COLS + c] = static_cast<uint16_t>(10 + (f + 1) * 1000 * ring);
      }
    }
    v[(f * TH5_ROWS + 7) * TH5_COLS + 9] = 0xffff;
  }
  return v;
}

TEST(TarvexHdf5, OutputEqualsThatOfTheSameOlmInput) {
  CliDir dir;
  const std::vector<uint16_t> frames = th5_frames();
  {
    // The handle lives only in this block, which ends before tarvex is started on the file.
    H5Id file(h5_create_file(dir.file("scan.nxs")), H5Fclose);
    ASSERT_GE(file, 0);
    h5_nxmx_groups(file);
    ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {TH5_FRAMES, TH5_ROWS, TH5_COLS},
                           H5T_NATIVE_UINT16, H5T_NATIVE_UINT16, frames.data(),
                           H5Filter::BitshuffleLz4));
    // The units are mixed on purpose of the comparison: 250 mm is 0.25 m, 100 um and 0.1 mm are
    // both 0.0001 m, and 1 angstrom is 1e-10 m, the values the OLM keys below give as plain
    // numbers.
    h5_number(file, "/entry/instrument/detector/distance", 250, "mm");
    h5_number(file, "/entry/instrument/detector/x_pixel_size", 100, "um");
    h5_number(file, "/entry/instrument/detector/y_pixel_size", 0.1, "mm");
    h5_number(file, "/entry/instrument/detector/beam_center_x", 30.5, "pixel");
    h5_number(file, "/entry/instrument/detector/beam_center_y", 20.25, "pixel");
    h5_number(file, "/entry/instrument/beam/incident_wavelength", 1, "angstrom");
  }
  std::vector<CliImage> images;
  for (hsize_t f = 0; f < TH5_FRAMES; ++f) {
    CliImage im;
    im.number = static_cast<int32_t>(f + 1);
    // Dim_1 counts columns, the fastest running index, while the HDF5 shape lists frames, rows,
    // columns.
    im.dim_1 = TH5_COLS;
    im.dim_2 = TH5_ROWS;
    const uint16_t* p = frames.data() + f * TH5_ROWS * TH5_COLS;
    im.data.assign(p, p + TH5_ROWS * TH5_COLS);
    // Dummy names the value of the gap pixel, 0xffff = 65535, which a float holds exactly.
    im.keys = {{"Dummy", "65535"},     {"SampleDistance", "0.25"}, {"PSize_1", "0.0001"},
               {"PSize_2", "0.0001"},  {"Center_1", "30.5"},       {"Center_2", "20.25"},
               {"WaveLength", "1e-10"}};
    images.push_back(im);
  }
  ASSERT_TRUE(cli_write_olm(dir.file("scan.olm"), images));

  const std::string tarvex = cli_program("tarvex");
  const CliRun h5 = cli_run(dir, tarvex, "-odum -1 scan.nxs from_nxs.olm");
  ASSERT_EQ(h5.code, 0) << h5.out << h5.err;
  const CliRun olm = cli_run(dir, tarvex, "-odum -1 scan.olm from_olm.olm");
  ASSERT_EQ(olm.code, 0) << olm.out << olm.err;
  for (int32_t n = 1; n <= static_cast<int32_t>(TH5_FRAMES); ++n) {
    SCOPED_TRACE(n);
    const CliRead a = cli_read_olm(dir.file("from_nxs.olm"), n);
    const CliRead b = cli_read_olm(dir.file("from_olm.olm"), n);
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(a.dim_1, b.dim_1);
    EXPECT_EQ(a.dim_2, b.dim_2);
    // Exact equality is meant, without a tolerance. EXPECT_TRUE keeps a mismatch from printing the
    // pixel arrays.
    EXPECT_TRUE(a.data == b.data);
    // Two blank outputs would also be equal, so the test counts pixels above 100 to show that
    // there is a signal.
    int valued = 0;
    for (float v : a.data) valued += v > 100.0f;
    EXPECT_GT(valued, 100);  // the ring is there
  }
  // The frames read ahead: the same bytes for any thread count.
  cli_expect_same_output_any_threads(dir, "-odum -1 scan.nxs t.olm", "t.olm");
}

}  // namespace
