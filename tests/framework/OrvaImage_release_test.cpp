/*
 * Checks what releasing an image block gives up and what it must leave alone. Each test
 * initialises header blocks, fills one by hand, frees it through FreeImage or free_image_memory,
 * and then looks at both the block and the named lists or programs outside it. Those are found by
 * name and not through the block, so clearing the block's members alone would not be enough.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

TEST(OrvaImageRelease, FreeReleasesArraysAndPrograms) {
  std::vector<ImgHeadBlk> ihb(2);
  init_header_block(ihb.data(), 1);
  ImgHeadBlk& b = ihb[1];
  b.I = 1;
  b.Dim[0] = 2;
  b.Dim[1] = 2;
  b.Dim[2] = 3;
  b.Data.assign(6, 1.0f);
  b.VarDat.assign(6, 0.0f);
  b.ImgByteLen = 24;
  b.LoopCount = 4;
  b.ActualLoopCount = 3;
  b.Offset[1] = IO_float{2.0f, 1};
  int errval = 0;
  // The program is registered under its name as well as held by the block, so the release has to
  // clear both: the pointer in Val and the entry that num_searchprog would find.
  b.Val = IO_prog{num_str2prog("i1val", "_i1val*2", nullptr, &errval, 1, "i1val"), 1};
  ASSERT_NE(b.Val.V, nullptr);

  CmdBlk cb{};
  // With the test bit set, FreeImage prints a trace line, which is captured and compared below.
  cb.TestBit = 1;
  testing::internal::CaptureStdout();
  FreeImage(&cb, 1, ihb.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " FreeImage (blkno = 1)\n");
  EXPECT_EQ(OrvaErrorContext().RoutineName, "FreeImage");
  EXPECT_EQ(b.I, 0);
  EXPECT_TRUE(b.Data.empty());
  EXPECT_TRUE(b.VarDat.empty());
  EXPECT_EQ(b.Dim[1], 0);
  EXPECT_EQ(b.ImgByteLen, 0u);
  EXPECT_EQ(b.LoopCount, 0);
  EXPECT_EQ(b.ActualLoopCount, 0);
  EXPECT_EQ(b.Val.V, nullptr);
  EXPECT_EQ(num_searchprog("i1val", &errval), nullptr);
  EXPECT_EQ(b.Offset[1].V, 2.0f);  // geometry stays
}

TEST(OrvaImageRelease, FreeReleasesTheHeaderList) {
  std::vector<ImgHeadBlk> ihb(2);
  init_header_block(ihb.data(), 1);
  ImgHeadBlk& b = ihb[1];
  ASSERT_EQ(olm_new_header("i1"), 1);
  ASSERT_EQ(olm_new_header("other"), 1);
  // The block names its list and sets the flag to 1. The release drops the list of that name and
  // puts the flag back to 0.
  snprintf(b.Header.V, sizeof(b.Header.V), "%s", "i1");
  b.Header.I = 1;
  free_image_memory(&b);
  EXPECT_FALSE(olm_header_exists("i1"));
  EXPECT_TRUE(olm_header_exists("other"));
  EXPECT_EQ(b.Header.I, 0);
  free_image_memory(&b);  // a second release leaves the other lists alone
  EXPECT_TRUE(olm_header_exists("other"));
}

// An output made from an input template names the input's list in order to
// write it; releasing the output leaves the list to the input, which may stay
// loaded for the next output.
TEST(OrvaImageRelease, OutputLeavesTheInputsHeaderList) {
  std::vector<ImgHeadBlk> ihb(2);
  init_header_block(ihb.data(), 0);
  init_header_block(ihb.data(), 1);
  char name[16];
  orva_header_list_name(1, name, sizeof name);
  ASSERT_STREQ(name, "i1");
  ASSERT_EQ(olm_new_header(name), 1);
  snprintf(ihb[1].Header.V, sizeof(ihb[1].Header.V), "%s", name);
  ihb[1].Header.I = 1;
  const int32_t dim[3] = {2, 1, 1};
  template_header_block(1, 0, 0, 4, dim, nullptr, &ihb[1], &ihb[0]);
  EXPECT_STREQ(ihb[0].Header.V, "i1");
  free_image_memory(&ihb[0]);
  EXPECT_TRUE(olm_header_exists("i1"));
  free_image_memory(&ihb[1]);
  EXPECT_FALSE(olm_header_exists("i1"));
}

}  // namespace
