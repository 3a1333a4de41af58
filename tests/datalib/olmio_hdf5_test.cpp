// HDF5/NeXus files read through the ordinary data and header interfaces.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/olm_files.h"

namespace {

using Hdf5File = OlmFileTest;

// Frames of rows x cols pixels of type T: pixel k of frame f is seed + f * 1000 + k * step.
template <typename T>
std::vector<T> frames_of(hsize_t frames, hsize_t rows, hsize_t cols, double seed, double step) {
  std::vector<T> v(static_cast<size_t>(frames * rows * cols));
  for (size_t i = 0; i < v.size(); ++i) {
    // Splits the flat index into frame and pixel. With 3 frames of 4 x 5, seed 7 and step 3,
    // element 26 is frame 1, pixel 6, so it holds 7 + 1000 + 18 = 1025.
    const size_t f = i / static_cast<size_t>(rows * cols), k = i % static_cast<size_t>(rows * cols);
    // The sum is formed in double and cast last. For an unsigned T it must stay non-negative and
    // within range, because converting an out-of-range double to an integer is undefined.
    v[i] = static_cast<T>(seed + static_cast<double>(f) * 1000.0 + static_cast<double>(k) * step);
  }
  return v;
}

// The stored bytes of block `number` of chain 1, read raw.
struct RawFrame {
  // Both are as the library left them. A caller has to check status before it looks at dim or
  // bytes, which stay empty after a failed read.
  int errval = 0, status = 0;
  int datatype = 0;
  // dim[0] is the number of dimensions, and the extents follow with the fastest first: a frame of
  // 4 rows by 5 columns gives {2, 5, 4}.
  std::vector<int32_t> dim;
  std::string bytes;
};

// Reads one block without type conversion and copies it out of the pointers the library sets, so
// the result stays usable across later reads and after the stream is closed.
RawFrame read_raw(int stream, int32_t number) {
  RawFrame r;
  int32_t* dim = nullptr;
  size_t len = 0;
  void* data = nullptr;
  int32_t offset = 0, raster = 0;
  int order = 0;
  olm_read_data_raw(stream, number, 1, &dim, &len, &data, &r.datatype, &offset, &order, &raster,
                    &r.errval, &r.status);
  if (r.status == status_success && dim && data) {
    // The range takes the count and the dim[0] extents behind it, three numbers for a 2-D frame.
    r.dim.assign(dim, dim + dim[0] + 1);
    // The byte count starts at the element size and is multiplied by the extents: a 16-bit frame
    // with dim {2, 5, 4} gives 2 * 5 * 4 = 40 bytes.
    size_t n = olm_data_sizeof(r.datatype);
    for (int32_t i = 1; i <= dim[0]; ++i) n *= static_cast<size_t>(dim[i]);
    r.bytes.assign(static_cast<const char*>(data), n);
  }
  return r;
}

// Folds a false return, a failing status and a null value into the one text "<absent>", so a test
// can compare a missing key and a present one with the same EXPECT_EQ.
std::string header(int stream, int32_t number, const char* key) {
  int errval = 0, status = 0;
  const char* value = nullptr;
  if (!olm_read_header_string(stream, number, 1, key, &value, &errval, &status) ||
      status != status_success || !value)
    return "<absent>";
  return value;
}

// Highest block number of chain 1, or -1 if the search fails, which no expected frame count can
// equal.
int32_t max_block(int stream) {
  int32_t lo = 0, hi = 0;
  int errval = 0, status = 0;
  olm_search_minmax_number(stream, 1, &lo, &hi, &errval, &status);
  return status == status_success ? hi : -1;
}

// Every combination of stored type and compression: each frame comes back bit
// for bit with its type, and the unsigned types carry their all-bits-set dummy.
TEST_F(Hdf5File, FramesOfEveryTypeAndFilterReadBitForBit) {
  // Three different extents, so swapped axes or a wrong frame stride show up in the comparisons.
  constexpr hsize_t frames = 3, rows = 4, cols = 5;
  // The pixels are kept as raw bytes so that one table can hold vectors of different element
  // types; memtype says how to write them and datatype what the library should report.
  struct Row {
    const char* what;
    hid_t memtype;
    int datatype;
    H5Filter filter;
    const char* dummy;
    std::string values;  // frames * rows * cols elements
  };
  auto bytes = [](const auto& v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
  };
  auto u16 = frames_of<uint16_t>(frames, rows, cols, 7, 3);
  // Index 6 is frame 0, row 1, column 1 (6 = 1 * 5 + 1). The all-bits-set value replaces 25 and
  // must come back unchanged from the raw read.
  u16[6] = 0xffff;  // a gap pixel
  auto u32 = frames_of<uint32_t>(frames, rows, cols, 70000, 12345);
  // Index 25 is pixel 5 of frame 1, since a frame has 20 pixels, so a gap is also tested beyond
  // the first frame.
  u32[25] = 0xffffffffu;
  const auto i32 = frames_of<int32_t>(frames, rows, cols, -40, 9);
  const auto f32 = frames_of<float>(frames, rows, cols, -1.25, 0.3);
  const Row rows_[] = {
      {"uint16 plain", H5T_NATIVE_UINT16, OLM_DT_UNSIGNED_SHORT, H5Filter::None, "65535",
       bytes(u16)},
      {"uint16 gzip", H5T_NATIVE_UINT16, OLM_DT_UNSIGNED_SHORT, H5Filter::Gzip, "65535",
       bytes(u16)},
      {"uint32 bitshuffle", H5T_NATIVE_UINT32, OLM_DT_UNSIGNED_INTEGER, H5Filter::BitshuffleLz4,
       "4294967295", bytes(u32)},
      {"int32 gzip", H5T_NATIVE_INT32, OLM_DT_SIGNED_INTEGER, H5Filter::Gzip, "<absent>",
       bytes(i32)},
      {"int32 bitshuffle", H5T_NATIVE_INT32, OLM_DT_SIGNED_INTEGER, H5Filter::BitshuffleLz4,
       "<absent>", bytes(i32)},
      {"float32 plain", H5T_NATIVE_FLOAT, OLM_DT_FLOAT_VALUE, H5Filter::None, "<absent>",
       bytes(f32)},
      {"float32 bitshuffle", H5T_NATIVE_FLOAT, OLM_DT_FLOAT_VALUE, H5Filter::BitshuffleLz4,
       "<absent>", bytes(f32)},
  };
  for (const Row& row : rows_) {
    SCOPED_TRACE(row.what);
    const std::string name = dir.file("frames.h5");
    {
      // The enclosing block ends the life of this id, which closes the file before the library
      // opens it by name.
      H5Id file(h5_create_file(name), H5Fclose);
      ASSERT_GE(file, 0);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {frames, rows, cols}, row.memtype,
                             row.memtype, row.values.data(), row.filter));
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    EXPECT_EQ(max_block(stream), 3);
    EXPECT_EQ(header(stream, 1, "Dummy"), row.dummy);
    // Bytes per frame, not pixels: 60 values of 16 bits are 120 bytes, so a frame is 40.
    const size_t framelen = row.values.size() / frames;
    for (int32_t f = 1; f <= 3; ++f) {
      SCOPED_TRACE(f);
      const RawFrame r = read_raw(stream, f);
      ASSERT_EQ(r.status, status_success) << r.errval;
      EXPECT_EQ(r.datatype, row.datatype);
      EXPECT_EQ(r.dim, (std::vector<int32_t>{2, 5, 4}));
      // Blocks count from 1 and the byte string from 0, so block 2 of a 16-bit stack starts at
      // byte 40.
      EXPECT_TRUE(r.bytes == row.values.substr(static_cast<size_t>(f - 1) * framelen, framelen));
    }
    // And converted to float through the ordinary read.
    int32_t* dim = nullptr;
    size_t len = 0;
    void* data = nullptr;
    olm_read_data(stream, 2, 1, &dim, &len, &data, OLM_MT_FLOAT, &errval, &status);
    ASSERT_EQ(status, status_success) << errval;
    float expect = 0.0f;
    // The expected value is pixel 1 of block 2, element 20 + 1 = 21 of the stack: 1010 for uint16,
    // 969 for int32, 83345 for uint32. For float it is copied out of the byte string, past one
    // frame and one 4-byte pixel, because that storage is not a float array.
    if (row.datatype == OLM_DT_FLOAT_VALUE)
      std::memcpy(&expect, row.values.data() + framelen + 4, 4);
    if (row.datatype == OLM_DT_SIGNED_INTEGER)
      expect = static_cast<float>(i32[static_cast<size_t>(rows * cols) + 1]);
    if (row.datatype == OLM_DT_UNSIGNED_SHORT)
      expect = static_cast<float>(u16[static_cast<size_t>(rows * cols) + 1]);
    if (row.datatype == OLM_DT_UNSIGNED_INTEGER)
      expect = static_cast<float>(u32[static_cast<size_t>(rows * cols) + 1]);
    EXPECT_EQ(static_cast<const float*>(data)[1], expect);
    olm_close_data_file(stream, &errval, &status);
    EXPECT_EQ(status, status_success);
  }
}

// The signal is found through NX_class, "default" and "signal" attributes
// whatever the group names; a 2-D signal is one block.
TEST_F(Hdf5File, SignalFollowsNexusAttributes) {
  const std::string name = dir.file("nexus.nxs");
  const auto first = frames_of<uint16_t>(1, 3, 2, 1, 1);
  // Values 100, 102 up to 110 share nothing with the 1 to 6 of the decoy, so reading the wrong
  // dataset cannot pass.
  const auto second = frames_of<uint16_t>(1, 3, 2, 100, 2);
  {
    H5Id file(h5_create_file(name), H5Fclose);
    // A decoy entry named "entry" that is not the default one.
    h5_group(file, "/", "", {});
    // First step of the path to the signal: the root names "scan", /scan names "plot", and the
    // "signal" attribute of /scan/plot names "image".
    h5_attribute(file, "default", "scan");
    h5_group(file, "/entry", "NXentry");
    h5_group(file, "/entry/data", "NXdata");
    // The file type is big-endian while the source array is native, so the later byte comparison
    // also covers the conversion to native order on a little-endian machine.
    ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {3, 2}, H5T_NATIVE_UINT16, H5T_STD_U16BE,
                           first.data()));
    h5_group(file, "/scan", "NXentry");
    // A sibling of another class next to the NXdata group, which the search has to pass over.
    h5_group(file, "/scan/aux", "NXcollection");
    h5_group(file, "/scan/plot", "NXdata", {{"signal", "image"}});
    h5_attribute(H5Id(H5Gopen2(file, "/scan", H5P_DEFAULT), H5Gclose), "default", "plot");
    ASSERT_TRUE(h5_dataset(file, "/scan/plot/image", {3, 2}, H5T_NATIVE_UINT16, H5T_STD_U16BE,
                           second.data()));
  }
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), "old", &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  EXPECT_EQ(max_block(stream), 1);
  const RawFrame r = read_raw(stream, 1);
  ASSERT_EQ(r.status, status_success);
  // Two dimensions without a frame axis: 2 columns, then 3 rows.
  EXPECT_EQ(r.dim, (std::vector<int32_t>{2, 2, 3}));
  // Six 16-bit pixels make the 12 bytes compared here.
  EXPECT_TRUE(r.bytes == std::string(reinterpret_cast<const char*>(second.data()), 12));
  olm_close_data_file(stream, &errval, &status);
}

// A master file whose NXdata links the frames of two data files: blocks 1 to
// 5 in order, opened from the master's folder names.
TEST_F(Hdf5File, MasterFileFollowsExternalLinks) {
  // The parts differ in frame count and seed, so the block number at which the reader moves to the
  // second file can be told from the values.
  const auto part1 = frames_of<uint32_t>(2, 2, 3, 10, 1);
  const auto part2 = frames_of<uint32_t>(3, 2, 3, 5000, 1);
  for (const auto& [file_name, values, frames] :
       {std::tuple{"scan_data_000001.h5", &part1, hsize_t{2}},
        std::tuple{"scan_data_000002.h5", &part2, hsize_t{3}}}) {
    H5Id file(h5_create_file(dir.file(file_name)), H5Fclose);
    h5_nxmx_groups(file);
    ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {frames, 2, 3}, H5T_NATIVE_UINT32,
                           H5T_NATIVE_UINT32, values->data(), H5Filter::BitshuffleLz4));
  }
  {
    H5Id file(h5_create_file(dir.file("scan_master.h5")), H5Fclose);
    h5_nxmx_groups(file);
    // An external link stores the file name and object path as text. The name has no folder, so it
    // has to be resolved relative to the master file and not to the working directory of the test.
    H5Lcreate_external("scan_data_000001.h5", "/entry/data/data", file, "/entry/data/data_000001",
                       H5P_DEFAULT, H5P_DEFAULT);
    H5Lcreate_external("scan_data_000002.h5", "/entry/data/data", file, "/entry/data/data_000002",
                       H5P_DEFAULT, H5P_DEFAULT);
  }
  int errval = 0, status = 0;
  const int stream =
      olm_open_data_file(dir.file("scan_master.h5").c_str(), "read", &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  EXPECT_EQ(max_block(stream), 5);
  for (int32_t f = 1; f <= 5; ++f) {
    SCOPED_TRACE(f);
    const RawFrame r = read_raw(stream, f);
    ASSERT_EQ(r.status, status_success) << r.errval;
    const std::vector<uint32_t>& src = f <= 2 ? part1 : part2;
    // Offset in pixels within the part that holds the block. Blocks 1 and 2 are frames 0 and 1 of
    // part1; blocks 3 to 5 are frames 0 to 2 of part2. Block 4 gives (4 - 3) * 6 = 6, whose value
    // is 5000 + 1000 = 6000.
    const size_t at = static_cast<size_t>(f <= 2 ? f - 1 : f - 3) * 6;
    EXPECT_TRUE(r.bytes == std::string(reinterpret_cast<const char*>(src.data() + at), 24));
  }
  olm_close_data_file(stream, &errval, &status);
}

// Pixels flagged in the detector's pixel_mask read as the dummy value of the type.
TEST_F(Hdf5File, MaskedPixelsReadAsDummies) {
  // Two different non-zero values, 1 and 8, are used, and both pixels must read as dummies; pixels
  // with 0 keep their value.
  const uint32_t mask[] = {0, 1, 0, 0, 0, 8};  // 2 x 3
  const auto i32 = frames_of<int32_t>(2, 2, 3, 5, 1);
  const auto u16 = frames_of<uint16_t>(2, 2, 3, 5, 1);
  const auto u32 = frames_of<uint32_t>(2, 2, 3, 5, 1);
  struct Row {
    const char* what;
    hid_t memtype;
    const void* values;
    // Expected "Dummy" text. With a mask the signed type needs a dummy too and gets its lowest
    // value, whereas the unmasked int32 frames above have no such key.
    const char* dummy;
    H5Filter filter = H5Filter::Gzip;
  };
  for (const Row& row : {Row{"int32", H5T_NATIVE_INT32, i32.data(), "-2147483648"},
                         Row{"uint16", H5T_NATIVE_UINT16, u16.data(), "65535"},
                         Row{"uint32 bitshuffle", H5T_NATIVE_UINT32, u32.data(), "4294967295",
                             H5Filter::BitshuffleLz4}}) {
    SCOPED_TRACE(row.what);
    const std::string name = dir.file("masked.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2, 3}, row.memtype, row.memtype,
                             row.values, row.filter));
      // The mask has the rows and columns of one frame and no frame axis; the check on block 2
      // shows that it applies beyond the first frame.
      ASSERT_TRUE(h5_dataset(file, "/entry/instrument/detector/pixel_mask", {2, 3},
                             H5T_NATIVE_UINT32, H5T_NATIVE_UINT32, mask));
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    EXPECT_EQ(header(stream, 2, "Dummy"), row.dummy);
    int32_t* dim = nullptr;
    size_t len = 0;
    void* data = nullptr;
    olm_read_data(stream, 2, 1, &dim, &len, &data, OLM_MT_FLOAT, &errval, &status);
    ASSERT_EQ(status, status_success) << errval;
    // Both sides go through float. 4294967295 has no exact float and rounds to 4294967296, in this
    // text conversion as in the pixel conversion, so the equality below still holds.
    const float dummy = std::stof(row.dummy);
    // Block 2 has 5 + 1000 + k at pixel k, so 1006 and 1010 are the two values hidden by the mask.
    const float expect[] = {1005, dummy, 1007, 1008, 1009, dummy};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(static_cast<const float*>(data)[k], expect[k]) << k;
    olm_close_data_file(stream, &errval, &status);
  }
}

// Geometry and metadata keys with their unit conversions; absent fields leave
// their keys absent.
TEST_F(Hdf5File, GeometryKeysWithUnitConversion) {
  struct Row {
    const char* field;  // below /entry
    double value;
    const char* units;
    const char* key;
    // As 0 stands for absence, a row cannot use it for a key whose real value is zero.
    double expect;  // 0: key absent
  };
  // Expected lengths are in metres and times in seconds, so 250 mm becomes 0.25 and 100 ms becomes
  // 0.1. Beam centres in pixels pass through as they are. An energy in eV divides 1.239841984e-6
  // to give the wavelength in metres: 8000 eV gives about 1.55e-10.
  const Row table[] = {
      {"instrument/detector/distance", 250, "mm", "BeamDistance", 0.25},
      {"instrument/detector/distance", 1.5, "m", "BeamDistance", 1.5},
      {"instrument/detector/distance", 1.5, "parsec", "BeamDistance", 0},  // unknown unit
      {"instrument/detector/detector_distance", 0.3, "", "BeamDistance", 0.3},
      {"instrument/detector/x_pixel_size", 75, "um", "PSize_1", 75e-6},
      {"instrument/detector/y_pixel_size", 0.172, "mm", "PSize_2", 172e-6},
      {"instrument/detector/beam_center_x", 1024.5, "pixel", "BeamCenter_1", 1024.5},
      {"instrument/detector/beam_center_y", 17.5, "", "BeamCenter_2", 17.5},
      {"instrument/beam/incident_wavelength", 1.0332, "angstrom", "WaveLength", 1.0332e-10},
      {"instrument/beam/incident_wavelength", 0.1, "nm", "WaveLength", 1e-10},
      {"instrument/beam/incident_wavelength", 0.8, "A", "WaveLength", 0.8e-10},
      {"instrument/beam/incident_energy", 12.398419843, "keV", "WaveLength", 1e-10},
      {"instrument/beam/incident_energy", 8000, "eV", "WaveLength", 1.239841984e-6 / 8000},
      {"instrument/detector/count_time", 100, "ms", "ExposureTime", 0.1},
      {"instrument/detector/count_time", 2, "s", "ExposureTime", 2},
      {"instrument/detector/count_time", 2, "mm", "ExposureTime", 0},  // not a time
      // A conversion that overflows gives no key rather than "inf".
      {"instrument/beam/incident_energy", 4.9e-324, "eV", "WaveLength", 0},
  };
  const uint16_t frame[] = {1, 2, 3, 4};
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.field) + " " + row.units);
    const std::string name = dir.file("geometry.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16,
                             frame));
      // One field is written per file, so a key found below can come from no other field of the
      // table.
      h5_number(file, std::string("/entry/") + row.field, row.value, row.units);
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    const std::string text = header(stream, 1, row.key);
    if (row.expect == 0) {
      EXPECT_EQ(text, "<absent>");
    } else {
      ASSERT_NE(text, "<absent>");
      // The tolerance is relative because the expected values run from about 1e-10 to 1000; a
      // fixed one loose enough for the beam centre would accept any wavelength.
      EXPECT_NEAR(std::stod(text), row.expect, std::fabs(row.expect) * 1e-8) << text;
    }
    // The other keys of the table stay absent.
    for (const char* other :
         {"BeamDistance", "PSize_1", "BeamCenter_1", "WaveLength", "ExposureTime", "Title",
          "SampleDistance", "Center_1", "DetectorRotation_1"}) {
      // The key under test is skipped and the rest must be absent. Keys such as "Title" and
      // "SampleDistance" have no row in the table, so they are checked for all rows.
      if (std::strcmp(other, row.key) != 0) {
        EXPECT_EQ(header(stream, 1, other), "<absent>") << other;
      }
    }
    olm_close_data_file(stream, &errval, &status);
  }
}

// Units and texts as other writers store them: a UTF-8 variable-length string
// (h5py's default) and a fixed-length string padded with zeros or spaces that
// fills its size without a terminating zero.
TEST_F(Hdf5File, StringsInEveryCharacterSetAndPadding) {
  struct Row {
    const char* name;
    bool variable;
    H5T_cset_t cset;
    H5T_str_t pad;
  };
  const Row table[] = {
      {"UTF-8 variable", true, H5T_CSET_UTF8, H5T_STR_NULLTERM},
      {"ASCII variable", true, H5T_CSET_ASCII, H5T_STR_NULLTERM},
      {"UTF-8 fixed, zero padded", false, H5T_CSET_UTF8, H5T_STR_NULLPAD},
      {"ASCII fixed, zero padded", false, H5T_CSET_ASCII, H5T_STR_NULLPAD},
      {"ASCII fixed, space padded", false, H5T_CSET_ASCII, H5T_STR_SPACEPAD},
  };
  const uint16_t frame[] = {1, 2, 3, 4};
  // A string attribute or scalar dataset of the row's type.
  auto string_type = [](const Row& row, const std::string& value) {
    // Returns a new type id that the caller must close; both uses below wrap it in an H5Id with
    // H5Tclose.
    hid_t type = H5Tcopy(H5T_C_S1);
    // A fixed-length type gets exactly the length of the text, so "mm" takes two bytes with no
    // room for a terminator. A reader that relied on a closing zero would run past the value.
    H5Tset_size(type, row.variable ? H5T_VARIABLE : value.size());
    H5Tset_cset(type, row.cset);
    H5Tset_strpad(type, row.pad);
    return type;
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const std::string name = dir.file("strings.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 2}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16,
                             frame));
      h5_number(file, "/entry/instrument/detector/distance", 250, "");
      // The ids in this block are released in reverse order of declaration, so attribute, types
      // and datasets are closed before the file. HDF5 keeps a file open underneath while objects
      // in it are still open.
      H5Id ds(H5Dopen2(file, "/entry/instrument/detector/distance", H5P_DEFAULT), H5Dclose);
      const std::string units = "mm", title = "run 7";
      H5Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
      H5Id utype(string_type(row, units), H5Tclose);
      // The attribute is created by hand because its string type is what the row varies.
      H5Id attr(H5Acreate2(ds, "units", utype, scalar, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
      const char* uptr = units.c_str();
      // HDF5 takes a variable-length string as the address of a char pointer, and a fixed-length
      // one as the address of the characters. Passing the wrong one would make it treat text as a
      // pointer or a pointer as text.
      H5Awrite(attr, utype, row.variable ? static_cast<const void*>(&uptr) : uptr);
      H5Id ttype(string_type(row, title), H5Tclose);
      H5Id tds(
          H5Dcreate2(file, "/entry/title", ttype, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
          H5Dclose);
      const char* tptr = title.c_str();
      H5Dwrite(tds, ttype, H5S_ALL, H5S_ALL, H5P_DEFAULT,
               row.variable ? static_cast<const void*>(&tptr) : tptr);
    }
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    // 250 turns into 0.25 only if the unit was read as exactly "mm"; stray padding or a lost
    // character would leave the unit unknown or the number unscaled.
    EXPECT_EQ(header(stream, 1, "BeamDistance"), "0.25");
    EXPECT_EQ(header(stream, 1, "Title"), "run 7");
    olm_close_data_file(stream, &errval, &status);
  }
}

// A full NXmx header: the title, and a beam centre given as a length is
// converted to pixels of the pixel size.
TEST_F(Hdf5File, TitleAndCentreAsLength) {
  const std::string name = dir.file("nxmx.h5");
  const uint16_t frame[] = {1, 2, 3, 4};
  {
    H5Id file(h5_create_file(name), H5Fclose);
    h5_nxmx_groups(file);
    ASSERT_TRUE(
        h5_dataset(file, "/entry/data/data", {2, 2}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16, frame));
    h5_text(file, "/entry/title", "lysozyme, run 7");
    h5_number(file, "/entry/instrument/detector/x_pixel_size", 75, "um");
    // The same pixel size as for x, but written in metres, so the two axes reach one value through
    // different units.
    h5_number(file, "/entry/instrument/detector/y_pixel_size", 75e-6, "m");
    // 7.5 mm divided by 75 um is 100 pixels.
    h5_number(file, "/entry/instrument/detector/beam_center_x", 7.5, "mm");
    // 0.0015 m divided by 75e-6 m is 20 pixels.
    h5_number(file, "/entry/instrument/detector/beam_center_y", 0.0015, "m");
  }
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  EXPECT_EQ(header(stream, 1, "Title"), "lysozyme, run 7");
  EXPECT_NEAR(std::stod(header(stream, 1, "BeamCenter_1")), 100.0, 1e-6);
  EXPECT_NEAR(std::stod(header(stream, 1, "BeamCenter_2")), 20.0, 1e-6);
  float value = 0;
  // The same header value read through the numeric interface, which must agree with the text one.
  olm_read_header_float(stream, 1, 1, "PSize_1", &value, &errval, &status);
  EXPECT_EQ(status, status_success);
  EXPECT_FLOAT_EQ(value, 75e-6f);
  olm_close_data_file(stream, &errval, &status);
}

// Replaces the number of the Bitshuffle filter in a file's filter pipeline
// message by one that no plugin provides.
bool unknown_filter(const std::string& name) {
  // Works on the bytes of the closed file: finds the stored filter name and steps back over the
  // four 16-bit fields in front of it to reach the filter id. The length does not change, so
  // offsets in the file stay valid. Returns false and leaves the file alone if the layout is not
  // as expected.
  std::string bytes = olm_read_bytes(name);
  const size_t at = bytes.find("bitshuffle");
  if (at == std::string::npos || at < 8) return false;
  const size_t id = at - 8;  // filter id, name length, flags, number of values, name
  // The id is stored with its low byte first. Checking both bytes makes sure that the text found
  // belongs to the pipeline message before anything is overwritten.
  if (static_cast<unsigned char>(bytes[id]) != (H5_BITSHUFFLE & 0xff) ||
      static_cast<unsigned char>(bytes[id + 1]) != (H5_BITSHUFFLE >> 8))
    return false;
  bytes[id] = 0x40;
  // Low byte 0x40 and high byte 0x9c: 0x9c * 256 + 0x40 = 39936 + 64 = 40000.
  bytes[id + 1] = static_cast<char>(0x9c);  // 40000
  olm_write_bytes(name, bytes);
  return true;
}

// Bad files fail with the library's error value and a message that names the
// file and the dataset; nothing stays open.
TEST_F(Hdf5File, BadFilesFailWithAMessage) {
  // 32 values, enough for the largest dataset made from them: rank 4 takes 1 * 2 * 4 * 4 = 32 and
  // rank 1 the first 8.
  const auto stack = frames_of<uint32_t>(2, 4, 4, 1, 1);
  struct Row {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture; the pixel values reach
    // them as an argument instead.
    void (*make)(hid_t file, const void* values);
    const char* dataset;  // in the message
  };
  const Row table[] = {
      {"rank 1",
       [](hid_t f, const void* v) {
         h5_dataset(f, "/entry/data/data", {8}, H5T_NATIVE_UINT32, H5T_NATIVE_UINT32, v);
       },
       "/entry/data/data"},
      {"rank 4",
       [](hid_t f, const void* v) {
         h5_dataset(f, "/entry/data/data", {1, 2, 4, 4}, H5T_NATIVE_UINT32, H5T_NATIVE_UINT32, v);
       },
       "/entry/data/data"},
      {"text signal", [](hid_t f, const void*) { h5_text(f, "/entry/data/data", "no frames"); },
       "/entry/data/data"},
      {"no signal", [](hid_t, const void*) {}, "/entry/data/data"},
      {"signal attribute names nothing",
       [](hid_t f, const void*) {
         // The group exists but has no member "frames". The message must then name the path the
         // attribute asks for, not the usual /entry/data/data.
         h5_attribute(H5Id(H5Gopen2(f, "/entry/data", H5P_DEFAULT), H5Gclose), "signal", "frames");
       },
       "/entry/data/frames"},
      {"external data file missing",
       [](hid_t f, const void*) {
         // HDF5 creates an external link without looking for its target, so the missing file is
         // first noticed when the link is followed.
         H5Lcreate_external("gone_data_000001.h5", "/entry/data/data", f, "/entry/data/data",
                            H5P_DEFAULT, H5P_DEFAULT);
       },
       "/entry/data/data"},
      {"unknown filter",
       [](hid_t f, const void* v) {
         // Written with the real filter so that the file is valid at first; its filter id is
         // replaced below, after the file is closed.
         h5_dataset(f, "/entry/data/data", {2, 4, 4}, H5T_NATIVE_UINT32, H5T_NATIVE_UINT32, v,
                    H5Filter::BitshuffleLz4);
       },
       "/entry/data/data"},
      // Never written: the file stays small, and every frame would be a block.
      {"more frames than blocks can be numbered",
       [](hid_t f, const void*) {
         // 2^31 = 2147483648 frames is one more than the largest int32_t, the type of block
         // numbers. The shift is done in hsize_t because it would overflow a 32-bit int.
         const hsize_t dims[3] = {hsize_t{1} << 31, 4, 4}, chunk[3] = {1, 4, 4};
         H5Id space(H5Screate_simple(3, dims, nullptr), H5Sclose);
         H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
         H5Pset_chunk(dcpl, 3, chunk);
         H5Id ds(H5Dcreate2(f, "/entry/data/data", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl,
                            H5P_DEFAULT),
                 H5Dclose);
       },
       "/entry/data/data"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const std::string name = dir.file("bad.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      row.make(file, stack.data());
    }
    // The patch edits the file on disk, so it has to come after the block that closes the HDF5
    // handle and before the library opens the file.
    if (std::strcmp(row.what, "unknown filter") == 0) {
      ASSERT_TRUE(unknown_filter(name));
    }
    int errval = 0, status = 0;
    // Capturing starts just before the open and ends just after it, so the text searched below
    // comes from this one call.
    testing::internal::CaptureStderr();
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream, -1);
    EXPECT_EQ(errval, CouldNotOpenFile);
    EXPECT_EQ(status, status_error);
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("dataset ") + row.dataset), std::string::npos) << err;
  }
  // A file cut short: the open or the frame read fails, never a crash.
  {
    const std::string name = dir.file("cut.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 4, 4}, H5T_NATIVE_UINT32,
                             H5T_NATIVE_UINT32, stack.data()));
    }
    const std::string whole = olm_read_bytes(name);
    // The cuts leave the 8 signature bytes alone, a little more than that, half of the file, and
    // all but its last 40 bytes.
    for (const size_t keep : {size_t{8}, size_t{100}, whole.size() / 2, whole.size() - 40}) {
      SCOPED_TRACE(keep);
      // Each cut is taken from the full copy in memory, not from the file already shortened by the
      // previous round.
      olm_write_bytes(name, whole.substr(0, keep));
      int errval = 0, status = 0;
      testing::internal::CaptureStderr();
      const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
      // A cut may be noticed at the open or at the read of block 2. The error value depends on the
      // stage: any failure code at the open, CouldNotGetBinaryArray at the read. A cut that leaves
      // the frame readable is accepted.
      bool failed = stream < 0;
      if (stream >= 0) {
        const RawFrame r = read_raw(stream, 2);
        failed = r.status != status_success;
        if (failed) {
          EXPECT_EQ(r.errval, CouldNotGetBinaryArray);
        }
        olm_close_data_file(stream, &errval, &status);
      } else {
        EXPECT_NE(errval, RoutineSucceeded);
      }
      const std::string err = testing::internal::GetCapturedStderr();
      if (failed) {
        EXPECT_NE(err.find(name), std::string::npos) << err;
      }
    }
  }
  // Only reading modes map such a file.
  {
    // The file itself is intact, so the failure below can come only from the mode "new".
    const std::string name = dir.file("good.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      ASSERT_TRUE(h5_dataset(file, "/entry/data/data", {2, 4, 4}, H5T_NATIVE_UINT32,
                             H5T_NATIVE_UINT32, stack.data()));
    }
    int errval = 0, status = 0;
    EXPECT_EQ(open_as_hdf5_file(name.c_str(), "new", &errval, &status), -1);
    EXPECT_EQ(errval, CouldNotOpenFile);
  }
}

// The signature must be whole and at the very start. Seven bytes are too few, a null pointer gives
// false, and the third input has "HDF" one byte too late, behind "{" and a newline.
TEST(Hdf5Signature, FirstEightBytes) {
  const unsigned char good[] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n', 0};
  EXPECT_TRUE(olm_is_hdf5_signature(good, 8));
  EXPECT_FALSE(olm_is_hdf5_signature(good, 7));
  EXPECT_FALSE(
      olm_is_hdf5_signature(reinterpret_cast<const unsigned char*>("{\nHDF\r\n\x1a\n"), 9));
  EXPECT_FALSE(olm_is_hdf5_signature(nullptr, 8));
}

}  // namespace

// ---------------------------------------------------------------------------
// Following a stack that grows (olm_set_follow, olm_refresh_data_file).

namespace {

// Twelve pixels per frame, so the last pixel has index 11.
constexpr hsize_t GROW_ROWS = 3, GROW_COLS = 4;

// Frames from..to-1 of an extendable stack /entry/data/data of 16-bit values
// (pixel k of frame f is 100 f + k), created when from is 0, else extended.
// latest: the file is created in the library's newest format, whose
// superblock marks it while a writer holds it open.
bool grow_stack(const std::string& name, hsize_t from, hsize_t to, bool latest = false) {
  olm_hdf5_setup();
  H5Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (latest) H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  H5Id file(from == 0 ? H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl)
                      : H5Fopen(name.c_str(), H5F_ACC_RDWR, fapl),
            H5Fclose);
  if (file < 0) return false;
  if (from == 0) {
    // Starts with no frames and an unlimited first axis. HDF5 allows a dataset to be extended only
    // if it is chunked, here with one frame per chunk.
    hsize_t dims[3] = {0, GROW_ROWS, GROW_COLS}, maxdims[3] = {H5S_UNLIMITED, GROW_ROWS, GROW_COLS};
    hsize_t chunk[3] = {1, GROW_ROWS, GROW_COLS};
    H5Id space(H5Screate_simple(3, dims, maxdims), H5Sclose);
    H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
    H5Pset_chunk(dcpl, 3, chunk);
    h5_group(file, "/entry", "NXentry");
    h5_group(file, "/entry/data", "NXdata");
    H5Id ds(
        H5Dcreate2(file, "/entry/data/data", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
        H5Dclose);
    if (ds < 0) return false;
  }
  // The dataset is opened again by name, so a new stack and an existing one go through the same
  // code from here on.
  H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
  const hsize_t size[3] = {to, GROW_ROWS, GROW_COLS};
  // The extent must grow before the writes, as a selection beyond the current extent is an error.
  if (H5Dset_extent(ds, size) < 0) return false;
  for (hsize_t f = from; f < to; f++) {
    std::vector<uint16_t> v(GROW_ROWS * GROW_COLS);
    // Pixel 11 of frame 4 is 411. Frame numbers must stay small enough for 100 f + k to fit 16
    // bits.
    for (size_t k = 0; k < v.size(); k++) v[k] = static_cast<uint16_t>(100 * f + k);
    // Fetched after H5Dset_extent: a dataspace obtained earlier would still describe the old
    // extent, and the new frame would lie outside it.
    H5Id space(H5Dget_space(ds), H5Sclose);
    hsize_t start[3] = {f, 0, 0}, count[3] = {1, GROW_ROWS, GROW_COLS};
    H5Id mem(H5Screate_simple(3, count, nullptr), H5Sclose);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
    if (H5Dwrite(ds, H5T_NATIVE_UINT16, mem, space, H5P_DEFAULT, v.data()) < 0) return false;
  }
  return true;
}

// The same in another process, as a detector's writer would (the library's
// state of this process, with the file open, is not inherited).
bool grow_stack_elsewhere(const std::string& name, hsize_t from, hsize_t to, bool latest = false) {
  // The parent waits for the child, so the new frames have been written and the file closed when
  // this returns true. A failed fork, a crash or a non-zero exit gives false.
  const pid_t pid = fork();
  if (pid == 0) {
    // Drops the HDF5 state copied by fork, which includes the parent's open file, and starts the
    // library afresh before the child writes.
    H5close();
    H5open();
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise run twice. The handles in grow_stack are already released when it
    // returns.
    _exit(grow_stack(name, from, to, latest) ? 0 : 1);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

// Opens a stack of 2 frames, lets another process extend it to 5, and checks that a refresh makes
// the new frames visible in the count, the block range and the pixel data without reopening the
// stream.
TEST_F(Hdf5File, FollowedStackTakesTheFramesItGrowsBy) {
  const std::string name = dir.file("grow.h5");
  ASSERT_TRUE(grow_stack(name, 0, 2));
  // Set before the open, so that the stream is opened as a followed one.
  olm_set_follow(1);
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  ASSERT_EQ(st, 0);
  int32_t frames = -1;
  // A refresh without new frames still returns 1 and gives the present count, so the return value
  // does not tell whether the stack grew.
  ASSERT_EQ(olm_refresh_data_file(stream, &frames, &err, &st), 1);
  EXPECT_EQ(frames, 2);
  // This process has the file open for reading, so the writing is done in a child with its own
  // HDF5 state.
  ASSERT_TRUE(grow_stack_elsewhere(name, 2, 5));
  ASSERT_EQ(olm_refresh_data_file(stream, &frames, &err, &st), 1);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(frames, 5);
  int32_t lo = 0, hi = 0;
  olm_search_minmax_number(stream, 1, &lo, &hi, &err, &st);
  EXPECT_EQ(hi, 5);
  // One block from before the growth and the last one added by it.
  for (int32_t number : {1, 5}) {
    SCOPED_TRACE(number);
    int32_t dim[4] = {2, 0, 0, 0};
    int32_t* pdim = dim;
    void* pdata = nullptr;
    size_t size = 0;
    olm_read_data(stream, number, 1, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &st);
    ASSERT_EQ(st, 0);
    const float* v = static_cast<const float*>(pdata);
    // Block numbers start at 1 and frames at 0: block 5 is frame 4, with pixels 400 to 411.
    EXPECT_EQ(v[0], 100.0f * (number - 1));
    EXPECT_EQ(v[GROW_ROWS * GROW_COLS - 1], 100.0f * (number - 1) + 11.0f);
  }
  olm_close_data_file(stream, &err, &st);
}

// A writer without single-writer/multiple-reader mode holds the file open for
// a moment (ms) in another process: meanwhile the file cannot be opened. A
// followed file is read and opened all the same once the writer let it go.
TEST_F(Hdf5File, FollowedStackWaitsForAWriterThatHoldsIt) {
  const std::string name = dir.file("held.h5");
  // Created in the newest format, whose superblock carries the mark that keeps others from opening
  // the file while a writer has it.
  ASSERT_TRUE(grow_stack_elsewhere(name, 0, 2, true));
  // Holds the file open for writing; returns once it does.
  auto hold = [&](int ms) {
    // The child reports through the pipe once it has tried to open the file. Without this the
    // parent could go on before the file is held, and the test would not meet the case it is for.
    int ready[2];
    if (pipe(ready) != 0) return pid_t{-1};
    const pid_t pid = fork();
    if (pid == 0) {
      H5close();
      H5open();
      H5Id fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
      H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
      const hid_t file = H5Fopen(name.c_str(), H5F_ACC_RDWR, fapl);
      // 1 means held and 0 that the open failed; a 0 makes hold return -1 to the caller.
      const char byte = file >= 0 ? 1 : 0;
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      usleep(static_cast<useconds_t>(ms) * 1000);
      // The close takes the writer's mark off the file again, and its result becomes the exit code
      // that joined checks.
      _exit(file >= 0 && H5Fclose(file) >= 0 ? 0 : 1);
    }
    char byte = 0;
    // Blocks until the byte arrives, so the holding time has just begun when the parent continues.
    const bool held = pid > 0 && read(ready[0], &byte, 1) == 1 && byte == 1;
    close(ready[0]);
    close(ready[1]);
    return held ? pid : pid_t{-1};
  };
  auto joined = [](pid_t pid) {
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  };
  olm_set_follow(1);
  int err = 0, st = 0;
  int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  ASSERT_EQ(st, 0);
  pid_t writer = hold(200);
  ASSERT_GT(writer, 0);
  int32_t frames = -1;
  // While the writer holds the file, the refresh reports no error and gives the count it knew
  // before, 2.
  EXPECT_EQ(olm_refresh_data_file(stream, &frames, &err, &st), 1);  // cannot be opened now
  EXPECT_EQ(st, 0);
  EXPECT_EQ(frames, 2);
  int32_t dim[4] = {2, 0, 0, 0};
  int32_t* pdim = dim;
  void* pdata = nullptr;
  size_t size = 0;
  // Called while the writer may still hold the file, and it must succeed all the same. Pixel 3 of
  // block 2 is 100 * 1 + 3 = 103.
  olm_read_data(stream, 2, 1, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &st);
  ASSERT_EQ(st, 0) << err;
  EXPECT_EQ(static_cast<const float*>(pdata)[3], 103.0f);
  // Reaps the child and confirms that it closed the file properly, so the next writer starts from
  // an unmarked file.
  EXPECT_TRUE(joined(writer));
  olm_close_data_file(stream, &err, &st);

  // Second case: the file is held before the stream exists, so the open itself has to outlast the
  // writer.
  writer = hold(200);
  ASSERT_GT(writer, 0);
  stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  EXPECT_EQ(st, 0) << err;
  EXPECT_TRUE(joined(writer));
  // The expectation on st does not end the test, so the stream is closed only if the open gave
  // one.
  if (st == 0) olm_close_data_file(stream, &err, &st);
}

// Without a call to olm_set_follow here, a refresh returns 0, reports no error and leaves the
// caller's frame count as it was.
TEST_F(Hdf5File, OnlyAFollowedStackCanGrow) {
  const std::string name = dir.file("grow.h5");
  ASSERT_TRUE(grow_stack(name, 0, 2));
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  ASSERT_EQ(st, 0);
  int32_t frames = -1;
  EXPECT_EQ(olm_refresh_data_file(stream, &frames, &err, &st), 0);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(frames, -1);
  olm_close_data_file(stream, &err, &st);
  // A stream number that has been closed gives 0 as well.
  EXPECT_EQ(olm_refresh_data_file(stream, &frames, &err, &st), 0);
}
