// Compressed file names written whole at close: appended to as further
// compressed members, and what stays when the compression cannot be done.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datalib/fault.h"
#include "datalib/olmio/olmio.h"
#include "tests/support/olm_files.h"

namespace {

using OlmCompressed = OlmFileTest;

constexpr int32_t OZ_DIM1 = 64, OZ_DIM2 = 48;

std::vector<float> oz_pixels(int32_t image) {
  std::vector<float> v(static_cast<size_t>(OZ_DIM1 * OZ_DIM2));
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(image * 100000 + static_cast<int32_t>(i % 977));
  return v;
}

// Opens name with mode and writes the images; the stream stays open.
int oz_open_and_write(const std::string& name, const char* mode,
                      const std::vector<int32_t>& images) {
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), mode, &errval, &status);
  EXPECT_GE(stream, 0) << errval;
  const int32_t dim[3] = {2, OZ_DIM1, OZ_DIM2};
  for (int32_t n : images) {
    const std::vector<float> v = oz_pixels(n);
    olm_write_data(stream, n, 1, dim, v.data(), OLM_MT_FLOAT, &errval, &status);
    EXPECT_EQ(status, status_success) << errval;
  }
  return stream;
}

void oz_close(int stream) {
  int errval = 0, status = 0;
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, status_success) << errval;
}

// True when every image of the list reads back from name bit for bit.
bool oz_reads(const std::string& name, const std::vector<int32_t>& images) {
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  if (stream < 0) return false;
  bool all = true;
  for (int32_t n : images) {
    int32_t dimbuf[4] = {2, 0, 0, 0};
    int32_t* dim = dimbuf;
    size_t len = 0;
    void* data = nullptr;
    olm_read_data(stream, n, 1, &dim, &len, &data, OLM_MT_FLOAT, &errval, &status);
    const std::vector<float> want = oz_pixels(n);
    all = all && status == status_success && dimbuf[1] == OZ_DIM1 && dimbuf[2] == OZ_DIM2 &&
          std::vector<float>(static_cast<const float*>(data),
                             static_cast<const float*>(data) + want.size()) == want;
  }
  olm_close_data_file(stream, &errval, &status);
  return all;
}

// "append" under a compressed name: the blocks of each opening become one
// further compressed member; the earlier members stay byte for byte, the
// file reads back as one, and an opening that writes nothing changes nothing.
TEST_F(OlmCompressed, AppendAddsAMemberPerOpening) {
  const std::string name = dir.file("series.olm.gz");
  oz_close(oz_open_and_write(name, "append", {1, 2}));
  const std::string first = olm_read_bytes(name);
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ(first.substr(0, 2), "\x1f\x8b");
  EXPECT_TRUE(oz_reads(name, {1, 2}));

  oz_close(oz_open_and_write(name, "append", {3}));
  const std::string second = olm_read_bytes(name);
  ASSERT_GT(second.size(), first.size());
  EXPECT_EQ(second.substr(0, first.size()), first);
  EXPECT_EQ(second.substr(first.size(), 2), "\x1f\x8b");
  EXPECT_TRUE(oz_reads(name, {1, 2, 3}));

  oz_close(oz_open_and_write(name, "append", {}));
  EXPECT_EQ(olm_read_bytes(name), second);
  // Nothing is left beside the file.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

// The compressed file cannot be completed at close (a full disk: a write of
// the compression fails): the earlier complete file is left as it was, and
// the images of this opening stay uncompressed in a file the message names.
TEST_F(OlmCompressed, FailedCompressionAtCloseKeepsTheData) {
  const std::string name = dir.file("run.olm.gz");
  struct Row {
    const char* mode;
    int from_last;  // the write that fails, counted back from the last one of the close
  };
  const Row rows[] = {{"new", 0}, {"new", 1}, {"append", 0}, {"append", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.from_last));
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    oz_close(oz_open_and_write(name, "new", {1}));
    const std::string earlier = olm_read_bytes(name);
    // The writes of a close, counted on a copy of the same run.
    uint64_t writes = 0;
    {
      const std::string copy = dir.file("copy.olm.gz");
      oz_close(oz_open_and_write(copy, "new", {1}));
      const int stream = oz_open_and_write(copy, row.mode, {2});
      FaultGuard count(FAULT_WRITE, 0, false);
      oz_close(stream);
      writes = fault_calls();
      std::filesystem::remove(copy);
    }
    ASSERT_GT(writes, static_cast<uint64_t>(row.from_last));

    const int stream = oz_open_and_write(name, row.mode, {2});
    int errval = 0, status = 0;
    testing::internal::CaptureStderr();
    {
      FaultGuard full(FAULT_WRITE, writes - static_cast<uint64_t>(row.from_last), true);
      olm_close_data_file(stream, &errval, &status);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, status_error);
    EXPECT_EQ(errval, CompressionError);
    EXPECT_EQ(olm_read_bytes(name), earlier);
    const std::string tag = "its data are kept uncompressed in ";
    const size_t at = err.find(tag);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string kept = err.substr(at + tag.size(), err.find('\n', at) - at - tag.size());
    EXPECT_EQ(kept.rfind(name + ".", 0), 0u) << kept;
    EXPECT_TRUE(oz_reads(kept, {2})) << kept;
    EXPECT_TRUE(oz_reads(name, {1}));
  }
}

}  // namespace
