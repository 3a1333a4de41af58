/*
 * Checks when a loop over images and files writes its output, how % placeholders in file names
 * choose the loop mode, when an image counts as first, last or new, and how header blocks are made
 * and released. The tests fill option and header blocks by hand, so no image file is read. Block 0
 * is the output, and the blocks from 1 on are inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/OrvaImage.h"

namespace {

// The arrays hold three blocks, so n must not exceed 3.
struct LoopBlocks {
  CmdBlk cb;
  ImgBlk ib[3];
  ImgHeadBlk ihb[3];
  explicit LoopBlocks(int n) {
    InitOptions("", "test", nullptr, 1, &cb, ib, n);
    for (int k = 0; k < n; k++) init_header_block(ihb, k);
  }
  void name(int k, const char* text) {
    std::strncpy(ib[k].Name.V, text, IO_len - 1);
    ib[k].Name.I = 1;
  }
};

// Passes after which the output is written when every pass runs the function
// and a write releases the output (its pass count starts again).
std::vector<int> loop_written(LoopBlocks& b, int floop, int floopmax, int loopmax) {
  std::vector<int> written;
  b.ihb[0].LoopCount = 0;
  for (int loop = 1; loop <= loopmax; loop++) {
    // The count goes up before the question is asked. With add 3 it is 3 at pass 3, falls back to
    // 0 and is 3 again at passes 6 and 9; pass 10 is written with a count of 1 because it is the
    // last.
    b.ihb[0].LoopCount += 1;
    if (image_to_write(&b.cb, b.ib, 0, b.ihb, floop, floopmax, loop, loopmax)) {
      written.push_back(loop);
      b.ihb[0].LoopCount = 0;
    }
  }
  return written;
}

TEST(OrvaImageLoop, WhenTheOutputIsWritten) {
  struct Row {
    const char* name;
    int32_t inc, finc;  // output image and file increments
    int add_flag;       // the add option given
    int32_t add;
    int floop, floopmax;
    std::vector<int> written;
  };
  const Row rows[] = {
      {"one output per pass", 1, 1, 0, 0, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"sum of all passes", 0, 0, 0, 0, 1, 1, {10}},
      {"sum, not the last file step", 0, 0, 0, 0, 1, 2, {}},
      {"sum per file step", 0, 1, 0, 0, 1, 2, {10}},
      {"add 3", 0, 0, 1, 3, 1, 1, {3, 6, 9, 10}},
      {"add 3, not the last file step", 0, 0, 1, 3, 1, 2, {3, 6, 9}},
      {"add 0: only the very last pass", 1, 1, 1, 0, 1, 1, {10}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LoopBlocks b(2);
    b.ib[0].Inc.V = row.inc;
    b.ib[0].FInc.V = row.finc;
    // A given add of 0 is not the same as no add: the first and last rows share the increments 1,
    // but one writes ten times and the other once.
    b.cb.Add = {row.add, row.add_flag};
    EXPECT_EQ(loop_written(b, row.floop, row.floopmax, 10), row.written);
  }
  LoopBlocks b(2);
  EXPECT_EQ(image_to_write(&b.cb, b.ib, 1, b.ihb, 1, 1, 1, 1), 0);  // only block 0
}

TEST(OrvaImageLoop, FilePatternModes) {
  struct Row {
    const char* input;
    const char* output;
    int s2m, m2s;
  };
  const Row rows[] = {
      {"in.olm", "out.olm", 0, 0},
      {"in.olm", "out%%%.olm", 1, 0},
      {"in%%%.olm", "out.olm", 0, 1},
      {"in%%%.olm", "out%%%.olm", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.input) + " -> " + row.output);
    LoopBlocks b(2);
    b.name(1, row.input);
    b.name(0, row.output);
    EXPECT_EQ(single2multi(&b.cb, b.ib), row.s2m);
    EXPECT_EQ(multi2single(&b.cb, b.ib), row.m2s);
    // The two getters below take no argument and report what this call stored, so it has to run
    // again for each row.
    orva_loop_modes(&b.cb, b.ib);
    EXPECT_EQ(Single2Multi(), row.s2m);
    EXPECT_EQ(Multi2Single(), row.m2s);
  }
  {
    SCOPED_TRACE("a second input with a placeholder");
    LoopBlocks b(3);
    b.name(1, "in.olm");
    // One input placeholder among several is enough to turn off the first mode; the placeholder in
    // the output turns off the second.
    b.name(2, "bkg%%.olm");
    b.name(0, "out%%.olm");
    EXPECT_EQ(single2multi(&b.cb, b.ib), 0);
    EXPECT_EQ(multi2single(&b.cb, b.ib), 0);
  }
  {
    SCOPED_TRACE("no input block");
    LoopBlocks b(1);
    b.name(0, "out%%.olm");
    EXPECT_EQ(single2multi(&b.cb, b.ib), 0);
    EXPECT_EQ(multi2single(&b.cb, b.ib), 0);
  }
}

TEST(OrvaImageLoop, FirstLastAndNewImages) {
  LoopBlocks b(2);
  // The block runs over images 3, 5 and 7.
  b.ib[1].First.V = 3;
  b.ib[1].Last.V = 7;
  b.ib[1].Inc.V = 2;
  b.ihb[1].ImNum = 3;
  EXPECT_EQ(ImageIsFirst(&b.cb, 1, b.ihb), 1);
  EXPECT_EQ(ImageIsLast(&b.cb, 1, b.ihb), 0);
  b.ihb[1].ImNum = 7;
  EXPECT_EQ(ImageIsFirst(&b.cb, 1, b.ihb), 0);
  EXPECT_EQ(ImageIsLast(&b.cb, 1, b.ihb), 1);
  b.ihb[1].ImNum = 5;
  b.ib[1].Inc.V = 0;  // a block that stays on one image is always last
  EXPECT_EQ(ImageIsLast(&b.cb, 1, b.ihb), 1);

  EXPECT_EQ(ImageIsNew(0, b.ihb), 1);
  b.ihb[0].ActualLoopCount = 1;
  EXPECT_EQ(ImageIsNew(0, b.ihb), 0);
}

TEST(OrvaImageLoop, NewAndFreedHeaderBlocks) {
  EXPECT_EQ(orva_new_all_images(0), nullptr);
  auto ihb = orva_new_all_images(2);
  ASSERT_NE(ihb, nullptr);
  EXPECT_EQ(ihb[1].blkno, 1);
  EXPECT_EQ(ihb[1].Stream, -1);
  ihb[1].Data.assign(16, 1.0f);
  ihb[1].Dim[1] = ihb[1].Dim[2] = 4;
  ihb[1].I = 1;
  LoopBlocks b(2);
  // Freeing empties the blocks but leaves the array to ihb, so the fields can still be read.
  orva_free_all_images(&b.cb, ihb.get());
  EXPECT_TRUE(ihb[1].Data.empty());
  EXPECT_EQ(ihb[1].I, 0);
}

}  // namespace
