// The fault passage and sweeps of whole data-file operations through it: for
// N = 1, 2, ... the Nth allocation, read or write fails (once, or from then
// on) until the operation runs without meeting a fault. Every run must give
// one of the operation's own error values, and a file that was on disk before
// must still hold every image it held.
#include "datalib/fault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "datalib/cmpr.h"
#include "datalib/olmio/olmio.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/olm_files.h"

namespace {

// ---------------------------------------------------------------------------
// The switch itself

TEST(Fault, CountsAndFailsTheNthCallOfTheArmedKinds) {
  struct Row {
    const char* name;
    unsigned kinds;
    uint64_t nth;
    bool persistent;
    std::vector<unsigned> calls;  // kinds of the calls made, in order
    std::vector<bool> fails;      // which of them fail
    uint64_t counted;
  };
  const std::vector<Row> rows = {
      {"third fails once",
       FAULT_ALLOC,
       3,
       false,
       {FAULT_ALLOC, FAULT_ALLOC, FAULT_ALLOC, FAULT_ALLOC},
       {false, false, true, false},
       4},
      {"from the second on",
       FAULT_ANY,
       2,
       true,
       {FAULT_READ, FAULT_WRITE, FAULT_ALLOC},
       {false, true, true},
       3},
      {"other kinds pass uncounted",
       FAULT_WRITE,
       1,
       false,
       {FAULT_READ, FAULT_ALLOC, FAULT_WRITE, FAULT_WRITE},
       {false, false, true, false},
       2},
      {"nth 0 only counts", FAULT_ANY, 0, true, {FAULT_READ, FAULT_READ}, {false, false}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultGuard guard(row.kinds, row.nth, row.persistent);
    std::vector<bool> fails;
    for (unsigned kind : row.calls) fails.push_back(fault_fails(kind));
    EXPECT_EQ(fails, row.fails);
    EXPECT_EQ(fault_calls(), row.counted);
    EXPECT_EQ(fault_failures(),
              static_cast<uint64_t>(std::count(fails.begin(), fails.end(), true)));
  }
  EXPECT_EQ(fault_armed, 0u);  // the guard disarmed
  EXPECT_FALSE(fault_fails(FAULT_ANY));
}

TEST(Fault, FailingStreamCallsBehaveAsAFailingDevice) {
  OlmTempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string name = dir.file("stream");
  olm_write_bytes(name, "0123456789");
  FILE* in = std::fopen(name.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  char buf[10];
  {
    FaultGuard guard(FAULT_READ, 1, false);
    EXPECT_EQ(fault_fread(buf, 1, sizeof buf, in), 0u);
    EXPECT_NE(std::ferror(in), 0);  // seen as a read error, not as the end of the file
    EXPECT_EQ(fault_fread(buf, 1, sizeof buf, in), sizeof buf);
  }
  std::fclose(in);

  FILE* out = std::fopen(name.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  {
    FaultGuard guard(FAULT_WRITE, 1, true);
    EXPECT_EQ(fault_fwrite("abcdefgh", 1, 8, out), 4u);  // half of it reached the disk
    EXPECT_EQ(fault_fputs("xy", out), EOF);
    EXPECT_EQ(fault_fflush(out), EOF);
  }
  std::fclose(out);
  EXPECT_EQ(olm_read_bytes(name), "abcdx");

  {
    FaultGuard guard(FAULT_ALLOC, 1, false);
    EXPECT_EQ(fault_new_array<char>(16), nullptr);
    std::unique_ptr<char[]> second = fault_new_array<char>(16);
    EXPECT_NE(second, nullptr);
  }
  FaultGuard guard(FAULT_ALLOC, 1, false);
  EXPECT_THROW(fault_before_growth(), std::bad_alloc);
}

// ---------------------------------------------------------------------------
// Sweeps

constexpr int32_t FAULT_DIM_1 = 7;
constexpr int32_t FAULT_DIM_2 = 5;

// The pixels of image k of the fixtures.
std::vector<float> fault_image(int32_t k) {
  std::vector<float> v(static_cast<size_t>(FAULT_DIM_1 * FAULT_DIM_2));
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(k) * 1000.0f + static_cast<float>(i);
  return v;
}

// Writes images 1 .. count (header key Title, pixels, chain 1) into a file
// opened in mode; returns the first error value, RoutineSucceeded when all went.
int fault_write_images(const std::string& name, const char* mode, int32_t first, int32_t last,
                       std::vector<int32_t>* pwritten = nullptr) {
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(name.c_str(), mode, &errval, &status);
  if (stream < 0) return errval;
  int result = RoutineSucceeded;
  const int32_t dim[] = {2, FAULT_DIM_1, FAULT_DIM_2, 0};
  for (int32_t k = first; k <= last && result == RoutineSucceeded; ++k) {
    const std::string title = "image " + std::to_string(k);
    olm_write_header_string(stream, k, 1, "Title", title.c_str(), &errval, &status);
    if (status) {
      result = errval;
      break;
    }
    const std::vector<float> data = fault_image(k);
    olm_write_data(stream, k, 1, dim, data.data(), OLM_MT_FLOAT, &errval, &status);
    if (status) {
      result = errval;
      break;
    }
    if (pwritten) pwritten->push_back(k);
  }
  olm_close_data_file(stream, &errval, &status);
  if (status && result == RoutineSucceeded) result = errval;
  if (status) olm_free_data_file();  // the entry stays open after a failed close
  return result;
}

// Reads image k of an open stream and compares title and pixels; returns the
// error value of a failing call, or -1 when the image differs.
int fault_check_image(int stream, int32_t k) {
  int errval = 0;
  int status = 0;
  const char* title = nullptr;
  olm_read_header_string(stream, k, 1, "Title", &title, &errval, &status);
  if (status) return errval;
  if (std::string(title) != "image " + std::to_string(k)) return -1;
  int32_t* dim = nullptr;
  void* data = nullptr;
  size_t size = 0;
  olm_read_data(stream, k, 1, &dim, &size, &data, OLM_MT_FLOAT, &errval, &status);
  if (status) return errval;
  const std::vector<float> want = fault_image(k);
  if (!dim || dim[0] != 2 || dim[1] != FAULT_DIM_1 || dim[2] != FAULT_DIM_2 ||
      size < want.size() * sizeof(float) ||
      std::memcmp(data, want.data(), want.size() * sizeof(float)) != 0) {
    return -1;
  }
  return RoutineSucceeded;
}

// Opens the file for reading and checks its images 1 .. count, as a swept
// operation: the error value of the first failing call, -1 for a wrong image.
int fault_open_and_check(const std::string& name, int32_t count) {
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  if (stream < 0) return errval;
  int result = RoutineSucceeded;
  for (int32_t k = 1; k <= count && result == RoutineSucceeded; ++k) {
    result = fault_check_image(stream, k);
  }
  return result;
}

// Opens the file for reading (no faults armed) and checks that it holds
// exactly the images wanted (others may be there too).
void fault_expect_images(const std::string& name, const std::vector<int32_t>& images) {
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_GE(stream, 0) << "file unreadable, error value " << errval;
  for (int32_t k : images)
    EXPECT_EQ(fault_check_image(stream, k), RoutineSucceeded) << "image " << k;
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, 0);
}

class FaultSweeps : public OlmFileTest {
 protected:
  void TearDown() override {
    fault_disarm();
    olm_set_datacompression(0);
    OlmFileTest::TearDown();
  }
};

TEST_F(FaultSweeps, ReadingHeaderAndDataOfAnExistingFile) {
  const std::string name = dir.file("read.olm");
  ASSERT_EQ(fault_write_images(name, "new", 1, 3), RoutineSucceeded);
  const std::string before = olm_read_bytes(name);
  const std::set<int> allowed = {CouldNotOpenFile, ErrorReadingGeneralBlock, ErrorLocatingBlocks,
                                 ReadDataError,    CouldNotGetBinaryArray,   CouldNotMallocMemory};
  for (const FaultSweep& sweep : fault_sweeps(FAULT_READ | FAULT_ALLOC, allowed)) {
    const uint64_t runs = fault_sweep(
        sweep, [] {}, [&] { return fault_open_and_check(name, 3); },
        [&](int) { EXPECT_EQ(olm_read_bytes(name), before); });
    EXPECT_GT(runs, 3u);
  }
}

TEST_F(FaultSweeps, ReadingACompressedFile) {
  const std::string name = dir.file("read.olm.gz");
  ASSERT_EQ(fault_write_images(name, "new", 1, 2), RoutineSucceeded);
  const std::set<int> allowed = {CouldNotOpenFile,    CompressionError, ErrorReadingGeneralBlock,
                                 ErrorLocatingBlocks, ReadDataError,    CouldNotGetBinaryArray,
                                 CouldNotMallocMemory};
  for (const FaultSweep& sweep : fault_sweeps(FAULT_READ | FAULT_WRITE | FAULT_ALLOC, allowed)) {
    fault_sweep(
        sweep, [] {}, [&] { return fault_open_and_check(name, 2); }, [](int) {});
  }
}

TEST_F(FaultSweeps, WritingANewFileKeepsEveryImageWrittenBeforeTheFailure) {
  const std::string name = dir.file("new.olm");
  const std::set<int> allowed = {CouldNotOpenFile, CouldNotMallocMemory, WriteDataError,
                                 ErrorCreatingGeneralBlock};
  for (int compression : {0, static_cast<int>(GzipCompression)}) {
    SCOPED_TRACE(compression ? "compressed blocks" : "plain blocks");
    for (const FaultSweep& sweep : fault_sweeps(FAULT_WRITE | FAULT_ALLOC, allowed)) {
      std::vector<int32_t> written;
      fault_sweep(
          sweep,
          [&] {
            written.clear();
            olm_set_datacompression(compression);
          },
          [&] { return fault_write_images(name, "new", 1, 3, &written); },
          [&](int errval) {
            // A block whose write failed is marked bad; the ones before it stay.
            if (errval == CouldNotOpenFile || errval == ErrorCreatingGeneralBlock) return;
            fault_expect_images(name, written);
          });
    }
  }
}

TEST_F(FaultSweeps, AddingToAnExistingFileKeepsTheImagesThatWereThere) {
  const std::string name = dir.file("old.olm");
  const std::set<int> allowed = {
      CouldNotOpenFile,         CouldNotMallocMemory, WriteDataError,           ReadDataError,
      ErrorReadingGeneralBlock, ErrorLocatingBlocks,  ErrorCreatingGeneralBlock};
  for (const char* mode : {"old", "any"}) {
    SCOPED_TRACE(mode);
    for (const FaultSweep& sweep : fault_sweeps(FAULT_ANY, allowed)) {
      std::vector<int32_t> written;
      fault_sweep(
          sweep,
          [&] {
            written.clear();
            ASSERT_EQ(fault_write_images(name, "new", 1, 2), RoutineSucceeded);
          },
          [&] { return fault_write_images(name, mode, 3, 4, &written); },
          [&](int) {
            std::vector<int32_t> images = {1, 2};
            images.insert(images.end(), written.begin(), written.end());
            fault_expect_images(name, images);
          });
    }
  }
}

TEST_F(FaultSweeps, WritingACompressedFileAtClose) {
  const std::string name = dir.file("new.olm.gz");
  const std::set<int> allowed = {CouldNotOpenFile, CouldNotMallocMemory, WriteDataError,
                                 CompressionError, ErrorCreatingGeneralBlock};
  for (const FaultSweep& sweep : fault_sweeps(FAULT_ANY, allowed)) {
    fault_sweep(
        sweep, [] {}, [&] { return fault_write_images(name, "new", 1, 2); },
        [&](int errval) {
          if (errval == RoutineSucceeded) fault_expect_images(name, {1, 2});
        });
  }
}

TEST_F(FaultSweeps, NormalisingAnArray) {
  // A byte-swapped, reordered array of shorts asks for a scratch array and a
  // larger output array.
  const int32_t dim[] = {2, 3, 2, 0};
  const uint16_t stored[] = {1, 2, 3, 4, 5, 6};
  Data_Array a;
  const auto prepare = [&] {
    a = Data_Array();
    auto store = std::make_unique<unsigned char[]>(sizeof stored);
    std::memcpy(store.get(), stored, sizeof stored);
    olm_buffer_own(a.Buffer, std::move(store), sizeof stored);
    a.DataLen = sizeof stored;
    a.DataType = OLM_DT_UNSIGNED_SHORT;
    a.DataByteOrder = olm_byteorder();
    a.DataRasterConfiguration = 3;
    a.DimStore.assign(dim, dim + 4);
    a.DataExternal = false;
  };
  for (const FaultSweep& sweep : fault_sweeps(FAULT_ALLOC, {CouldNotMallocMemory})) {
    const uint64_t runs = fault_sweep(
        sweep, prepare,
        [&] {
          int errval = 0;
          olm_renorm_data_array(a, nullptr, 0, OLM_MT_DOUBLE, &errval);
          return errval;
        },
        [&](int errval) {
          if (errval != RoutineSucceeded) {
            // Left as it was.
            EXPECT_EQ(a.DataRasterConfiguration, 3);
            EXPECT_EQ(std::memcmp(a.Buffer.Data(), stored, sizeof stored), 0);
            return;
          }
          const double* out = static_cast<const double*>(a.Buffer.Data());
          double sum = 0;
          for (int i = 0; i < 6; ++i) sum += out[i];
          EXPECT_EQ(sum, 21.0);
        });
    EXPECT_EQ(runs, 3u);  // scratch and output array
  }
}

}  // namespace
