// OrvaHint: the edit distance and the nearest known options.
#include "framework/OrvaHint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/OrvaOption.h"

namespace {

TEST(OrvaHint, EditDistance) {
  struct Case {
    const char* a;
    const char* b;
    size_t distance;
  };
  // Swapping two neighbouring letters costs two edits, not one: "i1rto" to "i1rot" is 2.
  const Case cases[] = {
      {"", "", 0},           {"odim", "odim", 0}, {"odimm", "odim", 1}, {"odim", "odum", 1},
      {"i1rto", "i1rot", 2}, {"", "abc", 3},      {"abc", "", 3},       {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(OrvaHintEditDistance(c.a, c.b), c.distance);
    // The distance must not depend on argument order.
    EXPECT_EQ(OrvaHintEditDistance(c.b, c.a), c.distance);
  }
}

TEST(OrvaHint, NearestOptionsKeepSignAndBlock) {
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(3);
  // The count passed last matches the size of ib; change both together.
  InitOptions("<i1nam> <onam>", "prog V1 2026-12-15", nullptr, 1, cb.get(), ib.data(), 3);
  struct Case {
    const char* word;
    // Only the leading results are fixed; more may follow, up to the limit of 3. An empty list
    // means that no suggestion at all is accepted, as for "-zzzzzzzz".
    std::vector<std::string> first;  // the nearest, in order
  };
  const Case cases[] = {
      {"-odimm", {"-odim"}}, {"+i2cenn", {"+i2cen"}}, {"-i1pixx", {"-i1pix"}},
      {"-rsis", {"-rsys"}},  {"-zzzzzzzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::vector<std::string> near = OrvaHintNearestOptions(c.word, cb.get(), 3);
    // ASSERT stops here on a short result, before near[k] could read past its end.
    ASSERT_GE(near.size(), c.first.size());
    for (size_t k = 0; k < c.first.size(); k++) EXPECT_EQ(near[k], c.first[k]);
    if (c.first.empty()) {
      EXPECT_TRUE(near.empty());
    }
    EXPECT_LE(near.size(), 3u);
  }
}

}  // namespace
