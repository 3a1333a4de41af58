// NeXus/HDF5 output through the file table: the format chosen by the name,
// frames by image number, and a failed write (the fault passage) that
// leaves every frame written before readable.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/hdf5_files.h"

namespace {

constexpr int32_t HW_W = 6, HW_H = 4;

std::vector<float> hw_frame(int32_t number, int32_t w = HW_W, int32_t h = HW_H) {
  std::vector<float> v(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (size_t i = 0; i < v.size(); i++)
    v[i] = static_cast<float>(number * 100 + static_cast<int>(i));
  v[3] = -1.0f;  // a dummy pixel
  return v;
}

// Writes images first..last into an open stream; the error value of the first failure.
int hw_write(int stream, int32_t first, int32_t last, int32_t w = HW_W, int32_t h = HW_H) {
  int err = RoutineSucceeded, st = 0;
  const int32_t dim[3] = {2, w, h};
  for (int32_t n = first; n <= last && st == 0; n++) {
    olm_write_header_string(stream, n, 1, "Dummy", "-1", &err, &st);
    const std::vector<float> v = hw_frame(n, w, h);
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

void hw_expect_frames(const std::string& name, hsize_t at_least, hsize_t at_most, int32_t w = HW_W,
                      int32_t h = HW_H) {
  hsize_t frames = 0;
  const std::vector<float> v = hw_read(name, &frames);
  EXPECT_GE(frames, at_least);
  EXPECT_LE(frames, at_most);
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (hsize_t f = 0; f < std::min(frames, at_least); f++) {
    const std::vector<float> want = hw_frame(static_cast<int32_t>(f + 1), w, h);
    for (size_t i = 0; i < n; i++) {
      if (i == 3 ? !std::isnan(v[f * n + i]) : v[f * n + i] != want[i]) {
        ADD_FAILURE() << "frame " << f << " pixel " << i << ": " << v[f * n + i];
        break;
      }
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

// A frame of one band and one of three bands (1001 columns: 520, 520 and 60
// rows; a write that fails in the middle of the frame).
TEST(OlmHdf5Write, AFailedWriteLeavesTheFramesWrittenBeforeReadable) {
  CliDir dir;
  const std::string name = dir.file("faults.h5");
  const std::set<int> allowed = {WriteDataError, CouldNotMallocMemory};
  for (const int32_t w : {HW_W, int32_t{1001}}) {
    const int32_t h = w == HW_W ? HW_H : 1100;
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    for (const FaultSweep& sweep : fault_sweeps(FAULT_WRITE | FAULT_ALLOC, allowed)) {
      int stream = -1;
      const uint64_t runs = fault_sweep(
          sweep,
          [&] {
            int err = 0, st = 0;
            stream = olm_open_data_file(name.c_str(), "new", &err, &st);
            ASSERT_EQ(st, 0);
            ASSERT_EQ(hw_write(stream, 1, 2, w, h), RoutineSucceeded);
          },
          [&] {
            const int errval = hw_write(stream, 3, 3, w, h);
            int err = 0, st = 0;
            olm_close_data_file(stream, &err, &st);
            return errval;
          },
          [&](int errval) {
            // A frame that failed is taken back (as far as the disk allows).
            hw_expect_frames(name, errval == RoutineSucceeded ? 3 : 2,
                             errval == RoutineSucceeded ? 3 : 2, w, h);
            // The blocks reserved for a frame's chunks are given back, written or not:
            // the file holds none past its bytes (a few of the file system's own aside).
            struct stat st {};
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512,
                      (st.st_size + 4095) / 4096 * 4096 + 16384);
          });
      EXPECT_GT(runs, 2u);
    }
  }
}

// The first frame of a file that needs band buffers larger than any written
// before (wider than 65536 columns, a band of 8 rows), two bands: when one
// of the buffers cannot be had the write fails cleanly and writes no frame.
// Each sweep takes a width of its own, so that its buffers are made anew.
TEST(OlmHdf5Write, AFrameWhoseBandBuffersCannotBeHadIsNotWritten) {
  CliDir dir;
  const std::string name = dir.file("buffers.h5");
  const std::set<int> allowed = {WriteDataError, CouldNotMallocMemory};
  int32_t w = 65536;
  for (const FaultSweep& sweep : fault_sweeps(FAULT_ALLOC, allowed)) {
    w += 8;
    fault_sweep(
        sweep, [&] { std::remove(name.c_str()); },
        [&] {
          int err = 0, st = 0;
          const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
          if (st != 0) return err;
          const int errval = hw_write(stream, 1, 1, w, 16);
          olm_close_data_file(stream, &err, &st);
          return errval != RoutineSucceeded ? errval : st != 0 ? err : RoutineSucceeded;
        },
        [&](int errval) {
          const hsize_t frames = errval == RoutineSucceeded ? 1 : 0;
          hw_expect_frames(name, frames, frames, w, 16);
        });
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

// No object of a written file carries a time (HDF5 stamps each object with
// the second it was made unless told not to): the same frames written at
// another time give the same file bytes.
TEST(OlmHdf5Write, WrittenObjectsCarryNoTimes) {
  CliDir dir;
  const std::string name = dir.file("times.h5");
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ(hw_write(stream, 1, 2), RoutineSucceeded);
  olm_close_data_file(stream, &err, &st);
  ASSERT_EQ(st, 0);
  H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  ASSERT_GE(file, 0);
  std::vector<std::string> timed;
  int objects = 0;
  struct Visit {
    std::vector<std::string>* timed;
    int* objects;
  } visit{&timed, &objects};
  const auto each = [](hid_t, const char* path, const H5O_info_t* info, void* data) -> herr_t {
    Visit& v = *static_cast<Visit*>(data);
    ++*v.objects;
    if (info->ctime || info->mtime || info->atime || info->btime) v.timed->push_back(path);
    return 0;
  };
  ASSERT_GE(H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_NATIVE, each, &visit, H5O_INFO_TIME), 0);
  EXPECT_GT(objects, 8);  // the root, the groups, the stacks, the axes, the lists
  EXPECT_TRUE(timed.empty()) << timed.front();
}

// The values of one stack of a file (all frames), empty when it cannot be read.
template <typename T>
std::vector<T> hw_values(hid_t file, const char* path, hid_t memtype) {
  H5Id ds(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
  if (ds < 0) return {};
  H5Id space(H5Dget_space(ds), H5Sclose);
  std::vector<T> v(static_cast<size_t>(H5Sget_simple_extent_npoints(space)));
  if (v.empty() || H5Dread(ds, memtype, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) < 0) return {};
  return v;
}

// The stored bytes of frame `frame`'s chunk of a dataset.
std::vector<uint8_t> hw_chunk(hid_t ds, hsize_t frame) {
  const hsize_t offset[3] = {frame, 0, 0};
  hsize_t size = 0;
  uint32_t filters = 0;
  if (H5Dget_chunk_storage_size(ds, offset, &size) < 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (H5Dread_chunk(ds, H5P_DEFAULT, offset, &filters, bytes.data()) < 0 || filters != 0) return {};
  return bytes;
}

// The chunk the library itself makes of a mask frame through the filters of
// the dataset `like` (a scratch file).
std::vector<uint8_t> hw_library_chunk(const std::string& scratch, hid_t like,
                                      const std::vector<uint8_t>& mask, hsize_t rows,
                                      hsize_t cols) {
  H5Id file(h5_create_file(scratch), H5Fclose);
  H5Id dcpl(H5Dget_create_plist(like), H5Pclose);
  const hsize_t dims[3] = {1, rows, cols};
  H5Id space(H5Screate_simple(3, dims, nullptr), H5Sclose);
  H5Id ds(H5Dcreate2(file, "mask", H5T_STD_U8LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose);
  if (ds < 0 || H5Dwrite(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, mask.data()) < 0 ||
      H5Dflush(ds) < 0)
    return {};
  return hw_chunk(ds, 0);
}

// Frames of several sizes and dummy patterns, two written into a new file,
// a third into it opened again: the mask read back through the library is 1
// exactly at the dummies, the data NaN there and else as written. Without
// compression the mask is stored a bit a pixel through the scale-offset
// filter, each chunk byte for byte as the library's own filter makes it
// (frames of many rows are passed in bands; the patterns cross their ends).
TEST(OlmHdf5Write, MaskFramesReadBackAsWritten) {
  struct Case {
    const char* what;
    int32_t cols, rows;
    std::function<bool(int32_t col, int32_t row, int32_t frame)> dummy;
  };
  // The larger frames first: the smaller after them find the buffers of the
  // write (kept from file to file) holding the larger ones' bits.
  const Case cases[] = {
      {"three bands (520, 520 and 60 rows), dummies across their ends", 1001, 1100,
       [](int32_t c, int32_t r, int32_t f) {
         return (r * 1001 + c + f) % 7 == 0 || (r >= 517 && r < 523 && c > 400 + f) ||
                (r == 1039 && c > 990) || (r == 1040 && c < 3);
       }},
      {"every 13th pixel", 1001, 300,
       [](int32_t c, int32_t r, int32_t f) { return (r * 1001 + c + f) % 13 == 0; }},
      {"dummies in some tiles only", 300, 500,
       [](int32_t c, int32_t r, int32_t f) {
         return (r >= 10 && r < 20 && c < 30 + f) || (r >= 429 && r < 434 && c > 200) ||
                (r == 499 && c > 290);
       }},
      {"no dummies", 64, 40, [](int32_t, int32_t, int32_t) { return false; }},
      {"only dummies, pixels not a multiple of 8", 7, 3,
       [](int32_t, int32_t, int32_t) { return true; }},
      {"the last pixel only", 5, 3, [](int32_t c, int32_t r, int32_t) { return c == 4 && r == 2; }},
  };
  CliDir dir;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const size_t n = static_cast<size_t>(k.cols) * static_cast<size_t>(k.rows);
    std::vector<std::vector<float>> frames;
    std::vector<uint8_t> want_mask;
    for (int32_t f = 1; f <= 3; ++f) {
      std::vector<float> v(n);
      for (int32_t r = 0; r < k.rows; ++r)
        for (int32_t c = 0; c < k.cols; ++c) {
          const size_t i = static_cast<size_t>(r) * static_cast<size_t>(k.cols) + c;
          const bool dummy = k.dummy(c, r, f);
          v[i] =
              dummy ? -1.0f : static_cast<float>(f * 1000 + static_cast<int32_t>(i % 4000)) * 0.5f;
          want_mask.push_back(dummy ? 1 : 0);
        }
      frames.push_back(std::move(v));
    }
    const std::string name = dir.file("mask.h5");
    const int32_t dim[3] = {2, k.cols, k.rows};
    for (const char* mode : {"new", "any"}) {
      int err = 0, st = 0;
      const int stream = olm_open_data_file(name.c_str(), mode, &err, &st);
      ASSERT_EQ(st, 0);
      for (int32_t f = mode[0] == 'n' ? 1 : 3; f <= (mode[0] == 'n' ? 2 : 3); ++f) {
        olm_write_header_string(stream, f, 1, "Dummy", "-1", &err, &st);
        olm_write_data(stream, f, 1, dim, frames[static_cast<size_t>(f - 1)].data(), OLM_MT_FLOAT,
                       &err, &st);
        ASSERT_EQ(st, 0) << err;
      }
      olm_close_data_file(stream, &err, &st);
      ASSERT_EQ(st, 0);
    }
    olm_hdf5_setup();
    H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    ASSERT_GE(file, 0);
    const std::vector<uint8_t> mask =
        hw_values<uint8_t>(file, "/entry/data/mask", H5T_NATIVE_UINT8);
    const std::vector<float> data = hw_values<float>(file, "/entry/data/data", H5T_NATIVE_FLOAT);
    ASSERT_EQ(mask.size(), 3 * n);
    ASSERT_EQ(data.size(), 3 * n);
    EXPECT_EQ(mask, want_mask);
    for (size_t i = 0; i < data.size(); ++i) {
      const float want = frames[i / n][i % n];
      if (want_mask[i] ? !std::isnan(data[i]) : data[i] != want) {
        ADD_FAILURE() << "pixel " << i << ": " << data[i] << ", not " << want;
        break;
      }
    }
    H5Id ds(H5Dopen2(file, "/entry/data/mask", H5P_DEFAULT), H5Dclose);
    H5Id dcpl(H5Dget_create_plist(ds), H5Pclose);
    ASSERT_EQ(H5Pget_nfilters(dcpl), 1);
    unsigned flags = 0;
    size_t nvalues = 0;
    EXPECT_EQ(H5Pget_filter2(dcpl, 0, &flags, &nvalues, nullptr, 0, nullptr, nullptr),
              H5Z_FILTER_SCALEOFFSET);
    for (hsize_t f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      const std::vector<uint8_t> stored = hw_chunk(ds, f);
      EXPECT_EQ(stored.size(), 21 + n / 8 + 1);  // a bit a pixel
      const std::vector<uint8_t> frame_mask(
          want_mask.begin() + static_cast<ptrdiff_t>(f * n),
          want_mask.begin() + static_cast<ptrdiff_t>((f + 1) * n));
      EXPECT_EQ(stored,
                hw_library_chunk(dir.file("scratch.h5"), ds, frame_mask,
                                 static_cast<hsize_t>(k.rows), static_cast<hsize_t>(k.cols)));
    }
  }
}

}  // namespace
