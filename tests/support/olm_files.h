// Test support for data files: a private temporary directory per test and
// whole files written and read as bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

// A directory of its own under /dev/shm (memory, where there is one) or the
// system's temporary directory, removed with everything in it at the end of
// its scope.
struct OlmTempDir {
  std::string path;
  OlmTempDir() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec) || ::access(base.c_str(), W_OK) != 0) {
      base = std::filesystem::temp_directory_path();
    }
    std::string pattern = (base / "olmtest-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made) path = made;
  }
  ~OlmTempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void olm_write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string olm_read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Fixture: a temporary directory of the test's own. The library's files and
// settings are reset around every test (tests/support/state_reset.h).
class OlmFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
  OlmTempDir dir;
};

// A header key and its value, as a test writes them.
struct OlmTestKey {
  const char* key;
  std::string value;
};

// A new file "in.olm" in dir with a general header and block 1 of chain 1,
// closed and opened again for reading: its stream, or -1.
inline int olm_test_input(const OlmTempDir& dir, const std::vector<OlmTestKey>& general,
                          const std::vector<OlmTestKey>& block) {
  olm_general_block(1);
  const std::string name = dir.file("in.olm");
  int errval = 0, status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  for (const OlmTestKey& k : general)
    olm_write_header_string(stream, 0, 0, k.key, k.value.c_str(), &errval, &status);
  for (const OlmTestKey& k : block)
    olm_write_header_string(stream, 1, 1, k.key, k.value.c_str(), &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  olm_general_block(0);
  if (status != status_success) return -1;
  return olm_open_data_file(name.c_str(), "read", &errval, &status);
}

// Value of a key of block `block` of chain 1; "<missing>" when it cannot be read.
inline std::string olm_test_string(int stream, int32_t block, const char* key) {
  const char* value = nullptr;
  int errval = 0, status = 0;
  if (!olm_read_header_string(stream, block, 1, key, &value, &errval, &status) || status)
    return "<missing>";
  return value;
}
