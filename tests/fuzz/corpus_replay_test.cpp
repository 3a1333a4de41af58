// Replays the checked-in fuzz corpus (every seed and every input that once
// failed) through the fuzz targets, so that the ordinary test run guards
// against regressions without the fuzzing tool chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

std::filesystem::path corpus_dir(const char* target) {
  return std::filesystem::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / target;
}

std::vector<const FuzzTarget*> all_targets() {
  std::vector<const FuzzTarget*> list;
  for (const FuzzTarget* t = fuzz_targets(); t->name; ++t) list.push_back(t);
  return list;
}

class CorpusReplay : public testing::TestWithParam<const FuzzTarget*> {};

TEST_P(CorpusReplay, EveryInputPasses) {
  const FuzzTarget& target = *GetParam();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(target.name))) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no corpus for " << target.name;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The readers print their diagnostics; a failed property aborts the process
    // after naming itself on the error stream, so nothing is captured here.
    std::fprintf(stderr, "replaying %s\n", file.string().c_str());
    const int result = target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(result, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, testing::ValuesIn(all_targets()),
                         [](const testing::TestParamInfo<const FuzzTarget*>& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
