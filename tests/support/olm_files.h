// Test support for data files: a private temporary directory per test, whole
// files written and read as bytes, and the data-file library reset around a test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// Fixture: the library's files and settings are reset before and after each test.
class OlmFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    olmio_reset();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override { olmio_reset(); }
  OlmTempDir dir;
};
