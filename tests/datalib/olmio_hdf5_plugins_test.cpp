// HDF5 frames compressed by the filter plugins Debian ships (LZ4, BZip2,
// Blosc, ZFP in its reversible mode, LZF) read back bit for bit. A filter
// whose plugin is not installed is skipped, so the test passes on any machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/olm_files.h"

namespace {

using Hdf5Plugins = OlmFileTest;

constexpr hsize_t HP_FRAMES = 3, HP_ROWS = 16, HP_COLS = 24;

struct HpFilter {
  const char* name;
  H5Z_filter_t id;
  std::vector<unsigned> values;  // client values; none lets the plugin choose
  bool floats;                   // the filter takes floating-point data only
};

// A stack of frames chunked one frame per chunk through the filter.
bool hp_write(const std::string& name, const HpFilter& filter, hid_t type, const void* values) {
  H5Id file(h5_create_file(name), H5Fclose);
  if (file < 0) return false;
  h5_nxmx_groups(file);
  const hsize_t dims[3] = {HP_FRAMES, HP_ROWS, HP_COLS}, chunk[3] = {1, HP_ROWS, HP_COLS};
  H5Id space(H5Screate_simple(3, dims, nullptr), H5Sclose);
  H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (H5Pset_chunk(dcpl, 3, chunk) < 0 ||
      H5Pset_filter(dcpl, filter.id, H5Z_FLAG_MANDATORY, filter.values.size(),
                    filter.values.empty() ? nullptr : filter.values.data()) < 0)
    return false;
  H5Id ds(H5Dcreate2(file, "/entry/data/data", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
          H5Dclose);
  // Written through the filter (a chunk it cannot compress would be lost at
  // the flush), and stored smaller than the raw frames.
  const hsize_t raw = HP_FRAMES * HP_ROWS * HP_COLS * H5Tget_size(type);
  return ds >= 0 && H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0 &&
         H5Dflush(ds) >= 0 && H5Dget_storage_size(ds) < raw;
}

TEST_F(Hdf5Plugins, FramesOfEveryInstalledFilterReadBitForBit) {
  const HpFilter filters[] = {
      {"LZ4", 32004, {}, false},
      {"BZip2", 307, {}, false},
      {"Blosc", 32001, {}, false},
      {"ZFP reversible", 32013, {5, 0, 0, 0}, true},  // mode 5: lossless
      {"LZF", 32000, {}, false},
  };
  std::vector<float> floats(HP_FRAMES * HP_ROWS * HP_COLS);
  std::vector<uint16_t> shorts(floats.size());
  // Smooth rings: data every filter compresses.
  for (size_t i = 0; i < floats.size(); ++i) {
    const size_t r = i / HP_COLS % HP_ROWS, c = i % HP_COLS;
    floats[i] = static_cast<float>((r * r + c * c) % 50) * 0.75f - 3.0f +
                static_cast<float>(i / (HP_ROWS * HP_COLS));
    shorts[i] = static_cast<uint16_t>(floats[i] * 4.0f + 100.0f);
  }
  olm_hdf5_setup();
  int tested = 0;
  for (const HpFilter& filter : filters) {
    SCOPED_TRACE(filter.name);
    if (H5Zfilter_avail(filter.id) <= 0) {
      std::printf("[ SKIPPED  ] filter %s: no plugin installed\n", filter.name);
      continue;
    }
    ++tested;
    const std::string name = dir.file("frames.h5");
    const void* values = filter.floats ? static_cast<const void*>(floats.data()) : shorts.data();
    const hid_t type = filter.floats ? H5T_NATIVE_FLOAT : H5T_NATIVE_UINT16;
    const size_t item = filter.floats ? sizeof(float) : sizeof(uint16_t);
    ASSERT_TRUE(hp_write(name, filter, type, values));
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    for (int32_t f = 1; f <= static_cast<int32_t>(HP_FRAMES); ++f) {
      SCOPED_TRACE(f);
      int32_t dimbuf[4] = {2, 0, 0, 0};
      int32_t* dim = dimbuf;
      size_t len = 0;
      void* data = nullptr;
      olm_read_data(stream, f, 1, &dim, &len, &data,
                    filter.floats ? OLM_MT_FLOAT : OLM_MT_UNSIGNED_SHORT, &errval, &status);
      ASSERT_EQ(status, status_success) << errval;
      const size_t frame = HP_ROWS * HP_COLS * item;
      EXPECT_EQ(std::memcmp(data, static_cast<const char*>(values) + (f - 1) * frame, frame), 0);
    }
    olm_close_data_file(stream, &errval, &status);
  }
  if (tested == 0) GTEST_SKIP() << "no filter plugin installed";
}

}  // namespace
