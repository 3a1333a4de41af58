// NeXus/HDF5 output through the file table: the format chosen by the name,
// frames by image number, and a failed write (the fault passage) that
// leaves every frame written before readable.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/hdf5_files.h"

namespace {

constexpr int32_t HW_W = 6, HW_H = 4;

std::vector<float> hw_frame(int32_t number) {
  std::vector<float> v(HW_W * HW_H);
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<float>(number * 100 + static_cast<int>(i));
  v[3] = -1.0f;  // a dummy pixel
  return v;
}

// Writes images first..last into an open stream; the error value of the first failure.
int hw_write(int stream, int32_t first, int32_t last) {
  int err = RoutineSucceeded, st = 0;
  const int32_t dim[3] = {2, HW_W, HW_H};
  for (int32_t n = first; n <= last && st == 0; n++) {
    olm_write_header_string(stream, n, 1, "Dummy", "-1", &err, &st);
    const std::vector<float> v = hw_frame(n);
    if (st == 0) olm_write_data(stream, n, 1, dim, v.data(), OLM_MT_FLOAT, &err, &st);
  }
  return st == 0 ? RoutineSucceeded : err;
}

// The frames of the file's data stack, or empty when it cannot be read.
std::vector<float> hw_read(const std::string& name, hsize_t* pframes) {
  olm_hdf5_setup();
  *pframes = 0;
  H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (file < 0) return {};
  H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
  if (ds < 0) return {};
  H5Id space(H5Dget_space(ds), H5Sclose);
  hsize_t dims[3] = {0, 0, 0};
  H5Sget_simple_extent_dims(space, dims, nullptr);
  std::vector<float> v(static_cast<size_t>(dims[0] * dims[1] * dims[2]));
  if (!v.empty() && H5Dread(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) < 0)
    return {};
  *pframes = dims[0];
  return v;
}

void hw_expect_frames(const std::string& name, hsize_t at_least, hsize_t at_most) {
  hsize_t frames = 0;
  const std::vector<float> v = hw_read(name, &frames);
  EXPECT_GE(frames, at_least);
  EXPECT_LE(frames, at_most);
  const size_t n = HW_W * HW_H;
  for (hsize_t f = 0; f < std::min(frames, at_least); f++) {
    const std::vector<float> want = hw_frame(static_cast<int32_t>(f + 1));
    for (size_t i = 0; i < n; i++) {
      if (i == 3)
        EXPECT_TRUE(std::isnan(v[f * n + i]));
      else
        EXPECT_EQ(v[f * n + i], want[i]) << "frame " << f << " pixel " << i;
    }
  }
}

TEST(OlmHdf5Write, OutputNamesChooseTheFormat) {
  struct Row {
    const char* name;
    const char* format;  // null: OLM
  };
  const Row rows[] = {{"a.h5", "NeXus/HDF5"},  {"a.HDF5", "NeXus/HDF5"}, {"a.nxs", "NeXus/HDF5"},
                      {"a.nx5", "NeXus/HDF5"}, {"a.tif", "TIFF"},        {"a.TIFF", "TIFF"},
                      {"a.olm", nullptr},      {"a.h5.olm", nullptr},    {"h5", nullptr},
                      {"a.edf.gz", nullptr},   {".h5", nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const OlmFormat* f = olm_format_of_name(r.name);
    if (!r.format) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->name, r.format);
    }
  }
}

TEST(OlmHdf5Write, AFailedWriteLeavesTheFramesWrittenBeforeReadable) {
  CliDir dir;
  const std::string name = dir.file("faults.h5");
  const std::set<int> allowed = {WriteDataError, CouldNotMallocMemory};
  for (const FaultSweep& sweep : fault_sweeps(FAULT_WRITE | FAULT_ALLOC, allowed)) {
    int stream = -1;
    const uint64_t runs = fault_sweep(
        sweep,
        [&] {
          int err = 0, st = 0;
          stream = olm_open_data_file(name.c_str(), "new", &err, &st);
          ASSERT_EQ(st, 0);
          ASSERT_EQ(hw_write(stream, 1, 2), RoutineSucceeded);
        },
        [&] {
          const int errval = hw_write(stream, 3, 3);
          int err = 0, st = 0;
          olm_close_data_file(stream, &err, &st);
          return errval;
        },
        [&](int errval) {
          // A frame that failed is taken back (as far as the disk allows).
          hw_expect_frames(name, errval == RoutineSucceeded ? 3 : 2,
                           errval == RoutineSucceeded ? 3 : 2);
        });
    EXPECT_GT(runs, 2u);
  }
}

TEST(OlmHdf5Write, ImagesOfAnOpenFileAreFoundAndReadBack) {
  CliDir dir;
  const std::string name = dir.file("again.h5");
  int err = 0, st = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(hw_write(stream, 5, 6), RoutineSucceeded);
  olm_close_data_file(stream, &err, &st);
  ASSERT_EQ(st, 0);
  // "any" on the file: its images are there, their data read back.
  stream = olm_open_data_file(name.c_str(), "any", &err, &st);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(olm_test_header(stream, 5, 1, &err, &st), 1);
  EXPECT_EQ(olm_test_header(stream, 6, 1, &err, &st), 1);
  EXPECT_EQ(olm_test_header(stream, 7, 1, &err, &st), 0);
  int32_t dimbuf[4] = {2, 0, 0, 0};
  int32_t* pdim = dimbuf;
  void* pdata = nullptr;
  size_t size = 0;
  olm_read_data(stream, 6, 1, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &st);
  ASSERT_EQ(st, 0);
  const float* p = static_cast<const float*>(pdata);
  EXPECT_EQ(std::vector<float>(p, p + HW_W * HW_H), hw_frame(6));  // NaN read as the dummy
  ASSERT_EQ(hw_write(stream, 7, 7), RoutineSucceeded);
  olm_close_data_file(stream, &err, &st);
  ASSERT_EQ(st, 0);
  // A file of another kind is refused for writing, read as before with "old".
  const std::string other = dir.file("other.h5");
  {
    H5Id f(h5_create_file(other), H5Fclose);
    const std::vector<float> v = hw_frame(1);
    h5_group(f, "/entry", "NXentry");
    h5_group(f, "/entry/data", "NXdata");
    ASSERT_TRUE(h5_dataset(f, "/entry/data/data", {HW_H, HW_W}, H5T_NATIVE_FLOAT, H5T_IEEE_F32LE,
                           v.data()));
  }
  EXPECT_EQ(olm_open_data_file(other.c_str(), "any", &err, &st), -1);
  EXPECT_EQ(err, CouldNotOpenFile);
  stream = olm_open_data_file(other.c_str(), "old", &err, &st);
  EXPECT_EQ(st, 0);
  olm_close_data_file(stream, &err, &st);
}

}  // namespace
