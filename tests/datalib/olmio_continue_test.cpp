// Files continued after damage: a series killed while its last image was
// written, then continued into the same file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

using OlmContinue = OlmFileTest;

constexpr int32_t OC_DIM1 = 40, OC_DIM2 = 30;

std::vector<float> oc_pixels(int32_t image) {
  std::vector<float> v(static_cast<size_t>(OC_DIM1 * OC_DIM2));
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(image * 10000 + static_cast<int32_t>(i) + 1);
  return v;
}

// Writes images first..last into name, opened with mode.
void oc_write(const std::string& name, const char* mode, int32_t first, int32_t last) {
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), mode, &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  const int32_t dim[3] = {2, OC_DIM1, OC_DIM2};
  for (int32_t n = first; n <= last; ++n) {
    const std::vector<float> v = oc_pixels(n);
    olm_write_data(stream, n, 1, dim, v.data(), OLM_MT_FLOAT, &errval, &status);
    ASSERT_EQ(status, status_success) << errval;
  }
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, status_success) << errval;
}

// Reads image n: true with its pixels when it reads.
bool oc_read(int stream, int32_t n, std::vector<float>& out) {
  int32_t dimbuf[4] = {2, 0, 0, 0};
  int32_t* dim = dimbuf;
  size_t len = 0;
  void* data = nullptr;
  int errval = 0, status = 0;
  olm_read_data(stream, n, 1, &dim, &len, &data, OLM_MT_FLOAT, &errval, &status);
  if (status != status_success) return false;
  const float* p = static_cast<const float*>(data);
  out.assign(p, p + static_cast<size_t>(dimbuf[1]) * static_cast<size_t>(dimbuf[2]));
  return true;
}

// Where the header of image n starts in the file.
size_t oc_header_start(const std::string& name, int32_t n) {
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  Data_File* file = olm_file_entry(stream, &errval);
  Data_Chain* chain = file ? olm_find_chain(*file, "Image.Psd") : nullptr;
  const Data_Block* block = chain ? olm_find_block(*chain, std::to_string(n).c_str()) : nullptr;
  const size_t at = block ? static_cast<size_t>(block->TextPos) : std::string::npos;
  olm_close_data_file(stream, &errval, &status);
  return at;
}

// A series cut short in image 3 (in its data, in its header) and continued
// with images 4 and 5 by a later run ("any" and "old"): image 3 is cut away
// with a warning naming it, never read as data; every other image reads back
// bit for bit, and a further scan of the file meets no damage.
TEST_F(OlmContinue, CutLastImageIsCutAwayAndTheSeriesContinues) {
  const std::string name = dir.file("series.olm");
  oc_write(name, "new", 1, 3);
  const std::string whole = olm_read_bytes(name);
  const size_t third = oc_header_start(name, 3);
  ASSERT_NE(third, std::string::npos);
  const size_t data_len = static_cast<size_t>(OC_DIM1 * OC_DIM2) * sizeof(float);
  struct Row {
    const char* what;
    size_t keep;  // bytes of the file left
    const char* mode;
  };
  const Row rows[] = {
      {"in the data, any", whole.size() - data_len / 4, "any"},
      {"in the data, old", whole.size() - data_len / 2, "old"},
      {"in the header", third + 40, "any"},
      {"after the header end", whole.size() - data_len, "any"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    olm_write_bytes(name, whole.substr(0, row.keep));
    // Reading alone changes nothing and never gives the cut image.
    {
      int errval = 0, status = 0;
      testing::internal::CaptureStderr();
      const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
      ASSERT_GE(stream, 0) << errval;
      std::vector<float> v;
      EXPECT_FALSE(oc_read(stream, 3, v));
      EXPECT_TRUE(oc_read(stream, 2, v));
      olm_close_data_file(stream, &errval, &status);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(olm_read_bytes(name).size(), row.keep);
    }
    testing::internal::CaptureStderr();
    oc_write(name, row.mode, 4, 5);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: " + name + ": the last block ("), std::string::npos) << err;
    if (row.keep > third + 200) {
      EXPECT_NE(err.find("(block 3.Image.Psd) is cut short"), std::string::npos) << err;
    }
    EXPECT_NE(err.find("the file continues at byte " + std::to_string(third)), std::string::npos)
        << err;

    int errval = 0, status = 0;
    testing::internal::CaptureStderr();
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    const std::string again = testing::internal::GetCapturedStderr();
    ASSERT_GE(stream, 0) << errval;
    EXPECT_EQ(again, "");  // no damage left
    EXPECT_EQ(olm_damaged_position(stream), -1);
    for (int32_t n : {1, 2, 4, 5}) {
      SCOPED_TRACE(n);
      std::vector<float> v;
      ASSERT_TRUE(oc_read(stream, n, v));
      EXPECT_TRUE(v == oc_pixels(n));
    }
    std::vector<float> v;
    EXPECT_FALSE(oc_read(stream, 3, v));
    olm_close_data_file(stream, &errval, &status);
  }
}

}  // namespace
