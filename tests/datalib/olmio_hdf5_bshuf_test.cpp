// Bitshuffle frames decoded in parallel blocks: the same bytes as H5Dread,
// and damaged chunks refused with the failed read's status and message.
#include "datalib/olmio/olmio_hdf5_bshuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/olm_files.h"

namespace {

using Hdf5Bshuf = OlmFileTest;

// Runs body over [0, n) in min(threads, n) ranges, each on a thread of its own.
int bshuf_test_run(int32_t n, int threads, const void* ctx, OlmParallelBody body) {
  // With fewer items than threads each range holds one item, so none is empty; n = 0 gives no
  // parts, and the division by parts is never reached. For n = 10 and 7 threads the bounds are 0,
  // 1, 2, 4, 5, 7, 8, 10: each range ends where the next begins.
  const int32_t parts = std::min<int32_t>(n, threads);
  std::vector<std::thread> pool;
  for (int32_t p = 0; p < parts; ++p)
    pool.emplace_back([=] { body(ctx, n * p / parts, n * (p + 1) / parts); });
  // Every thread is joined before returning, since body may use ctx until then and destroying a
  // joinable thread would end the process.
  for (std::thread& t : pool) t.join();
  return 0;
}

// Sets the threads of the decoding for a scope.
struct BshufThreads {
  explicit BshufThreads(int threads) { olm_hdf5_set_parallel(bshuf_test_run, threads); }
  // Goes back to one thread without a runner, not to whatever was set before, so these scopes must
  // not be nested.
  ~BshufThreads() { olm_hdf5_set_parallel(nullptr, 1); }
};

// Values that compress somewhat and differ in every bit position.
std::vector<unsigned char> bshuf_values(size_t count, size_t item) {
  std::vector<unsigned char> v(count * item);
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh value is the full pseudo-random word; the others repeat in threes, which gives
    // LZ4 something to match. The top four bits of x are moved to the top of the item, a shift of
    // 12 for 2 bytes and 28 for 4, so the high bit planes are not all zero.
    const uint64_t value =
        (i % 7 == 0 ? x : (i / 3) & 0xff) | (uint64_t{x >> 28} << (8 * item - 4));
    std::memcpy(v.data() + i * item, &value, item);
  }
  return v;
}

// A Bitshuffle dataset: its shape, chunk shape, block size (elements, 0 the
// default) and compression (2: LZ4, 0: none).
struct BshufCase {
  const char* what;
  hid_t type;
  std::vector<hsize_t> dims, chunk;
  unsigned block, compression;
};

hid_t bshuf_dcpl(const BshufCase& c) {
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, static_cast<int>(c.chunk.size()), c.chunk.data());
  // The filter puts its versions and the element size before these.
  const unsigned cd[2] = {c.block, c.compression};
  // Mandatory: a chunk the filter fails on makes the write fail instead of being stored
  // unfiltered.
  H5Pset_filter(dcpl, H5_BITSHUFFLE, H5Z_FLAG_MANDATORY, 2, cd);
  return dcpl;
}

bool bshuf_write(const std::string& name, const BshufCase& c, const void* values) {
  H5Id file(h5_create_file(name), H5Fclose);
  h5_nxmx_groups(file);
  H5Id space(H5Screate_simple(static_cast<int>(c.dims.size()), c.dims.data(), nullptr), H5Sclose);
  H5Id dcpl(bshuf_dcpl(c), H5Pclose);
  H5Id ds(H5Dcreate2(file, "/entry/data/data", c.type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
          H5Dclose);
  return ds >= 0 && H5Dwrite(ds, c.type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values) >= 0;
}

// Frame f read by H5Dread.
std::vector<unsigned char> h5dread_frame(hid_t ds, const BshufCase& c, hsize_t f) {
  const bool stack = c.dims.size() == 3;
  const hsize_t rows = c.dims[c.dims.size() - 2], cols = c.dims[c.dims.size() - 1];
  std::vector<unsigned char> v(static_cast<size_t>(rows * cols) * H5Tget_size(c.type));
  H5Id space(H5Dget_space(ds), H5Sclose);
  hsize_t start[3] = {f, 0, 0}, count[3] = {1, rows, cols};
  // A two-dimensional dataset is itself the frame, so its selection stays whole; in a stack only
  // plane f is selected, and the memory space of 1 x rows x cols holds as many elements.
  if (stack) H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
  H5Id mem(stack ? H5Screate_simple(3, count, nullptr) : H5Scopy(space), H5Sclose);
  EXPECT_GE(H5Dread(ds, c.type, mem, space, H5P_DEFAULT, v.data()), 0);
  return v;
}

// The big-endian 32-bit number at `at`, written and read.
void bshuf_put32(std::vector<unsigned char>& v, size_t at, uint32_t x) {
  for (size_t i = 0; i < 4; ++i) v[at + i] = static_cast<unsigned char>(x >> (24 - 8 * i));
}

uint32_t bshuf_get32(const std::vector<unsigned char>& v, size_t at) {
  return uint32_t{v[at]} << 24 | uint32_t{v[at + 1]} << 16 | uint32_t{v[at + 2]} << 8 | v[at + 3];
}

}  // namespace

TEST_F(Hdf5Bshuf, FramesEqualThoseOfH5Dread) {
  // What is left after the whole blocks goes into a shorter block of a multiple of 8 elements, and
  // the last count % 8 elements are stored as they are. In the first row 37 * 53 = 1961 elements
  // make 30 blocks of 64, one of 40 and a tail of 1. The tiles of 10 x 16 hold 160 elements, 6
  // blocks of 24 and one of 16; over 33 x 40 the last row of tiles has 3 rows inside the frame and
  // the last column 8 columns.
  const BshufCase table[] = {
      {"uint32, partial last block, tail of 1", H5T_NATIVE_UINT32, {3, 37, 53}, {1, 37, 53}, 64, 2},
      {"uint16, whole default blocks", H5T_NATIVE_UINT16, {2, 128, 64}, {1, 128, 64}, 0, 2},
      {"int32, chunks of rows, the last one partial",
       H5T_NATIVE_INT32,
       {2, 50, 30},
       {1, 16, 30},
       32,
       2},
      {"float, tiles partial both ways", H5T_NATIVE_FLOAT, {2, 33, 40}, {1, 10, 16}, 24, 2},
      {"uint32, one array of 15 (no whole block, tail of 7)",
       H5T_NATIVE_UINT32,
       {3, 5},
       {3, 5},
       0,
       2},
      {"float, uncompressed, tiles", H5T_NATIVE_FLOAT, {2, 33, 40}, {1, 10, 16}, 24, 0},
      {"uint16, uncompressed array", H5T_NATIVE_UINT16, {37, 53}, {37, 53}, 16, 0},
  };
  for (const BshufCase& c : table) {
    SCOPED_TRACE(c.what);
    size_t count = 1;
    for (hsize_t d : c.dims) count *= static_cast<size_t>(d);
    const std::vector<unsigned char> values = bshuf_values(count, H5Tget_size(c.type));
    const std::string name = dir.file("bshuf.h5");
    ASSERT_TRUE(bshuf_write(name, c, values.data()));
    H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
    const bool stack = c.dims.size() == 3;
    const hsize_t frames = stack ? c.dims[0] : 1;
    const hsize_t rows = c.dims[c.dims.size() - 2], cols = c.dims[c.dims.size() - 1];
    for (int threads : {1, 2, 7}) {
      SCOPED_TRACE(threads);
      const BshufThreads run(threads);
      for (hsize_t f = 0; f < frames; ++f) {
        const std::vector<unsigned char> want = h5dread_frame(ds, c, f);
        // Filled with a pattern so that a pixel the decoder leaves unwritten shows up as a
        // difference.
        std::vector<unsigned char> got(want.size(), 0xa5);
        ASSERT_EQ(olmhdf5_bshuf_read(ds, stack, f, rows, cols, c.type, got.data()),
                  OlmBshufRead::Read);
        EXPECT_TRUE(got == want) << "frame " << f;
      }
    }
  }
}

// Damaged chunks, stored as they are: the frame read fails as any failed
// read does, never reading outside the chunk.
TEST_F(Hdf5Bshuf, DamagedChunksFailTheRead) {
  const BshufCase c = {"", H5T_NATIVE_UINT32, {1, 37, 53}, {1, 37, 53}, 64, 2};
  const std::vector<unsigned char> values = bshuf_values(37 * 53, 4);
  const std::string good = dir.file("good.h5");
  ASSERT_TRUE(bshuf_write(good, c, values.data()));
  std::vector<unsigned char> raw;
  {
    H5Id file(H5Fopen(good.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
    const hsize_t at[3] = {0, 0, 0};
    hsize_t size = 0;
    ASSERT_GE(H5Dget_chunk_storage_size(ds, at, &size), 0);
    raw.resize(static_cast<size_t>(size));
    // Starts nonzero so that the check for 0 proves the call set it; 0 means no filter was
    // skipped, so raw is the whole Bitshuffle frame.
    uint32_t mask = 1;
    ASSERT_GE(H5Dread_chunk(ds, H5P_DEFAULT, at, &mask, raw.data()), 0);
    ASSERT_EQ(mask, 0u);
  }
  ASSERT_GT(raw.size(), 40u);
  struct Damage {
    const char* what;
    void (*make)(std::vector<unsigned char>&);
  };
  // The edits rest on this layout, numbers big-endian: bytes 0 to 7 the uncompressed size, 8 to 11
  // the block size in bytes, 12 to 15 the compressed length of the first block, whose data begin
  // at 16. Flipping bit 2 of byte 7 turns 7844 bytes (1961 * 4) into 7840. A block size of 48
  // bytes is 12 elements.
  const Damage table[] = {
      {"cut short", [](std::vector<unsigned char>& v) { v.resize(v.size() / 2); }},
      {"cut inside the header", [](std::vector<unsigned char>& v) { v.resize(10); }},
      {"the last element missing", [](std::vector<unsigned char>& v) { v.pop_back(); }},
      {"a block size running past the end",
       [](std::vector<unsigned char>& v) { bshuf_put32(v, 12, static_cast<uint32_t>(v.size())); }},
      {"a block size of 2^31 - 1",
       [](std::vector<unsigned char>& v) { bshuf_put32(v, 12, 0x7fffffffu); }},
      {"a wrong uncompressed size", [](std::vector<unsigned char>& v) { v[7] ^= 4; }},
      {"a block size not a multiple of 8 elements",
       [](std::vector<unsigned char>& v) { bshuf_put32(v, 8, 48); }},
      {"a block's data one byte short",
       [](std::vector<unsigned char>& v) {
         const uint32_t n = bshuf_get32(v, 12);
         v.erase(v.begin() + 16 + n - 1);
         // The length is lowered together with the data, so the later blocks are still found in
         // place and the damage lies inside this block's LZ4 data.
         bshuf_put32(v, 12, n - 1);
       }},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    std::vector<unsigned char> bad = raw;
    d.make(bad);
    const std::string name = dir.file("bad.h5");
    {
      H5Id file(h5_create_file(name), H5Fclose);
      h5_nxmx_groups(file);
      H5Id space(H5Screate_simple(3, c.dims.data(), nullptr), H5Sclose);
      H5Id dcpl(bshuf_dcpl(c), H5Pclose);
      H5Id ds(H5Dcreate2(file, "/entry/data/data", c.type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
              H5Dclose);
      const hsize_t at[3] = {0, 0, 0};
      // Stores the bytes past the filter; the mask 0 claims it was applied, so a reader will try
      // to decode them.
      ASSERT_GE(H5Dwrite_chunk(ds, H5P_DEFAULT, 0, at, bad.size(), bad.data()), 0);
    }
    {
      H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
      H5Id ds(H5Dopen2(file, "/entry/data/data", H5P_DEFAULT), H5Dclose);
      std::vector<unsigned char> got(values.size());
      EXPECT_EQ(olmhdf5_bshuf_read(ds, true, 0, 37, 53, c.type, got.data()), OlmBshufRead::Damaged);
    }
    for (int threads : {1, 7}) {
      SCOPED_TRACE(threads);
      const BshufThreads run(threads);
      int errval = 0, status = 0;
      const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
      // Opening has to succeed: the damage lies in the chunk and shows at the read.
      ASSERT_GE(stream, 0);
      int32_t* dim = nullptr;
      size_t len = 0;
      void* data = nullptr;
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      olm_read_data(stream, 1, 1, &dim, &len, &data, OLM_MT_FLOAT, &errval, &status);
      const std::string out =
          testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
      EXPECT_EQ(errval, CouldNotGetBinaryArray);
      EXPECT_NE(status, status_success);
      // Frame 1 of the call is frame 0 in the message.
      EXPECT_NE(out.find("frame 0: cannot be read (damaged file or missing filter)"),
                std::string::npos)
          << out;
      olm_close_data_file(stream, &errval, &status);
    }
  }
}
