// Damaged files: thousands of fixed-seed mutations of a valid three-block file
// are opened for reading and every header is read; each must end in success or
// in one of the library's error values, never in a crash or a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

constexpr uint32_t OLMMUTATION_SEED = 20261215;
constexpr int OLMMUTATION_COUNT = 5000;

// Values that headers should never hold.
const char* const OLMMUTATION_ABSURD[] = {"99999999999999999999", "-5",   "4294967296", "1e30", "",
                                          "2147483647",           "0x10", "*"};
const char* const OLMMUTATION_KEYS[] = {
    "Dim_1", "OLM_BinarySize", "Size", "OLM_BlockBoundary", "OLM_HeaderSize", "Dim_2"};

// A valid file: general header, two image blocks and one variance block,
// each with a small array, headers of 512 bytes.
std::string valid_file(const OlmTempDir& dir) {
  olm_general_block(1);
  olm_set_minimumheadersize(512);
  std::string name = dir.file("valid.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 0, 0, "Title", "three blocks", &errval, &status);
  const int32_t blocks[][2] = {{1, 1}, {2, 1}, {1, -1}};
  std::string data(24, 'd');
  for (const auto& b : blocks) {
    olm_write_header_long(stream, b[0], b[1], "Dim_1", 3, &errval, &status);
    olm_write_header_long(stream, b[0], b[1], "Dim_2", 2, &errval, &status);
    olm_write_header_string(stream, b[0], b[1], "DataType", "FloatValue", &errval, &status);
    olm_write_header_string(stream, b[0], b[1], "Comment", "a;b{c}", &errval, &status);
    Data_Block* block = nullptr;
    open_write_block(stream, b[0], b[1], &block, &errval);
    olm_buffer_borrow(block->Array.Buffer, data.data(), data.size());
    block->Array.DataLen = data.size();
    block->Array.DataExternal = false;
    block->Flags.DataChanged = 1;
    olm_flush_block(block, &errval);
  }
  olm_close_data_file(stream, &errval, &status);
  olmio_reset();
  return olm_read_bytes(name);
}

// One mutation of the valid file.
std::string mutate(const std::string& valid, std::mt19937& rng) {
  std::string bytes = valid;
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  switch (rng() % 5) {
    case 0: {  // flipped bytes
      int n = 1 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) bytes[pick(bytes.size())] ^= static_cast<char>(1 << (rng() % 8));
      break;
    }
    case 1:  // cut
      bytes.resize(pick(bytes.size()));
      break;
    case 2: {  // inserted bytes
      std::string extra(1 + pick(40), '\0');
      for (char& c : extra) c = "{};=\r\n #~\\\"xA0"[pick(14)];
      bytes.insert(pick(bytes.size() + 1), extra);
      break;
    }
    case 3: {  // an absurd value of a size key, wherever it stands
      const char* key = OLMMUTATION_KEYS[pick(std::size(OLMMUTATION_KEYS))];
      std::vector<size_t> places;
      for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        places.push_back(at);
      }
      if (places.empty()) break;
      size_t at = places[pick(places.size())];
      size_t value = bytes.find("= ", at);
      size_t end = bytes.find(" ;", at);
      if (value == std::string::npos || end == std::string::npos || end < value) break;
      bytes.replace(value + 2, end - value - 2,
                    OLMMUTATION_ABSURD[pick(std::size(OLMMUTATION_ABSURD))]);
      break;
    }
    default: {  // a block moved over another
      size_t from = pick(bytes.size());
      size_t to = pick(bytes.size());
      size_t n = pick(600);
      bytes.replace(to, std::min(n, bytes.size() - to), bytes.substr(from, n));
      break;
    }
  }
  return bytes;
}

// Sends the error stream to /dev/null for its lifetime.
struct OlmQuietStderr {
  int saved = -1;
  OlmQuietStderr() {
    std::fflush(stderr);
    saved = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  ~OlmQuietStderr() {
    std::fflush(stderr);
    if (saved >= 0) {
      ::dup2(saved, 2);
      ::close(saved);
    }
  }
};

bool known_error(int errval) {
  return errval >= RoutineFailed && errval <= NoKeyGiven && errval != 11;
}

using OlmMutation = OlmFileTest;

TEST_F(OlmMutation, DamagedFilesFailWithErrorValues) {
  const std::string valid = valid_file(dir);
  ASSERT_GT(valid.size(), 2048u);
  std::mt19937 rng(OLMMUTATION_SEED);
  std::string name = dir.file("mutated.olm");
  int opened = 0;
  OlmQuietStderr quiet;  // the warnings of thousands of damaged files
  for (int i = 0; i < OLMMUTATION_COUNT; ++i) {
    olm_write_bytes(name, mutate(valid, rng));
    int errval = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    if (stream < 0) {
      ASSERT_TRUE(known_error(errval)) << "mutation " << i << ": " << errval;
      ASSERT_EQ(status, status_error);
      continue;
    }
    ++opened;
    const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
    std::vector<int32_t> chain_list =
        chains ? std::vector<int32_t>(chains + 1, chains + 1 + chains[0]) : std::vector<int32_t>{};
    for (int32_t chain : chain_list) {
      const int32_t* blocks = olm_block_numbers(stream, chain, &errval, &status);
      if (!blocks) continue;
      std::vector<int32_t> block_list(blocks + 1, blocks + 1 + blocks[0]);
      for (int32_t block : block_list) {
        int32_t* dim = nullptr;
        size_t size = 0;
        olm_read_data_dimension(stream, block, chain, &dim, &size, &errval, &status);
        ASSERT_TRUE(known_error(errval)) << "mutation " << i;
        const char* value = nullptr;
        olm_read_header_string(stream, block, chain, "Title", &value, &errval, &status);
        ASSERT_TRUE(known_error(errval)) << "mutation " << i;
        float f = 0;
        olm_read_header_float(stream, block, chain, "Dim_1", &f, &errval, &status);
        ASSERT_TRUE(known_error(errval)) << "mutation " << i;
      }
    }
    olm_close_data_file(stream, &errval, &status);
    ASSERT_EQ(status, 0) << "mutation " << i;
  }
  // Most mutations leave something readable: the test reaches the readers.
  EXPECT_GT(opened, OLMMUTATION_COUNT / 2);
}

}  // namespace
