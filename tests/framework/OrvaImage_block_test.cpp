/*
 * Checks the image header block as a record of values V with flags I: what initialisation puts in,
 * what a geometry copy carries over, and what printing shows. Blocks sit in an array and are
 * addressed by index, and init_header_block has to run on a block before the other calls use it.
 * The help and version texts are compared as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalib/numio/numio.h"
#include "framework/OrvaImage.h"

namespace {

TEST(OrvaImageBlock, InitSetsTheDefaults) {
  std::vector<ImgHeadBlk> ihb(3);
  // Dirties the block first, so the checks below show that initialisation also clears old pixels
  // and a flagged dummy, not just a fresh block.
  ihb[2].Data.assign(4, 1.0f);
  ihb[2].Dummy = IO_float{-1.0f, -1};
  init_header_block(ihb.data(), 2);
  const ImgHeadBlk& b = ihb[2];
  EXPECT_EQ(b.blkno, 2);
  EXPECT_EQ(b.I, 0);
  EXPECT_EQ(b.Stream, -1);
  EXPECT_EQ(b.ImgByteLen, 0u);
  EXPECT_EQ(b.Dim[0], 0);
  EXPECT_TRUE(b.Data.empty());
  EXPECT_TRUE(b.VarDat.empty());
  EXPECT_EQ(b.rori, 1);
  EXPECT_EQ(b.Header.I, 0);
  EXPECT_STREQ(b.Header.V, "");

  // Each row copies one record out of the block, so that value and flag can be checked in a single
  // loop. Flag 0 means the default was not set by anyone.
  struct Row {
    const char* name;
    IO_float r;
    float value;
  };
  const Row floats[] = {
      {"MinClip", b.MinClip, -3.4028235e+38f},
      {"MaxClip", b.MaxClip, 3.4028235e+38f},
      {"Const", b.Const, 0.0f},
      {"Factor", b.Factor, 1.0f},
      {"Shift[0]", b.Shift[0], 2.0f},
      {"Shift[1]", b.Shift[1], 0.0f},
      {"Dummy", b.Dummy, 0.0f},
      {"DDummy", b.DDummy, 0.0f},
      {"Offset[1]", b.Offset[1], 0.0f},
      {"Center[2]", b.Center[2], 0.0f},
      {"BinSiz[1]", b.BinSiz[1], 1.0f},
      {"PixSiz[2]", b.PixSiz[2], 1.0f},
      {"SampleDistance", b.SampleDistance, 1.0f},
      {"WaveLength", b.WaveLength, 1.0f},
      {"DetRot[3]", b.DetRot[3], 0.0f},
      {"BeamCenter[1]", b.BeamCenter[1], 0.0f},
      {"BeamDistance", b.BeamDistance, 1.0f},
      {"DetTilt[2]", b.DetTilt[2], 0.0f},
  };
  // Exact comparison is right here because the defaults are stored, not computed.
  for (const Row& row : floats) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.r.V, row.value);
    EXPECT_EQ(row.r.I, 0);
  }
  // Index 0 is not an axis: the axes are 1 and 2, and their defaults differ from the 2 held at
  // index 0.
  EXPECT_EQ(b.Bin[0].V, 2);
  EXPECT_EQ(b.Bin[1].V, 1);
  EXPECT_EQ(b.Gnaw[0].V, 2);
  EXPECT_EQ(b.Gnaw[2].V, 0);
  EXPECT_EQ(b.Orientation.V, 1);
  EXPECT_EQ(b.Projection.V, IO_ProSaxs);
  EXPECT_EQ(b.AxisType[1].V, IO_AxisTypeDistance);
  EXPECT_EQ(b.Val.V, nullptr);
  EXPECT_EQ(b.ErrVal.I, 0);
  EXPECT_STREQ(b.Title.V, "");
}

// The copy brings over value and flag together, with a flag of -1 or 1 arriving as 1 and 0 staying
// 0. Values are copied even when their flag is 0, so a default in the source replaces a set value
// in the target.
TEST(OrvaImageBlock, GeometryCopyTurnsFlagsIntoOne) {
  std::vector<ImgHeadBlk> ihb(2);
  init_header_block(ihb.data(), 0);
  init_header_block(ihb.data(), 1);
  ImgHeadBlk& in = ihb[1];
  in.Offset[1] = IO_float{3.0f, -1};
  in.Center[2] = IO_float{7.0f, 1};
  in.PixSiz[1] = IO_float{5e-5f, 0};  // value copied, flag stays 0
  in.WaveLength = IO_float{1e-10f, -1};
  in.DetTilt[3] = IO_float{0.25f, 1};
  in.Orientation = IO_long{6, -1};
  in.Projection = IO_long{IO_ProWaxs, 1};
  in.AxisType[2] = IO_long{IO_AxisTypeAngle, 1};
  in.Dummy = IO_float{-1.0f, 1};  // not geometry
  // A set value in the target that the source does not have, to show that the copy overwrites and
  // does not merge.
  ihb[0].Offset[2] = IO_float{9.0f, -1};

  // The source index comes first, then the target: block 1 is copied into block 0.
  GeoHeaderCopy(ihb.data(), 1, 0);
  const ImgHeadBlk& out = ihb[0];
  EXPECT_EQ(out.Offset[1].V, 3.0f);
  EXPECT_EQ(out.Offset[1].I, 1);
  EXPECT_EQ(out.Offset[2].V, 0.0f);  // overwritten by the source's default
  EXPECT_EQ(out.Offset[2].I, 0);
  EXPECT_EQ(out.Center[2].I, 1);
  EXPECT_EQ(out.PixSiz[1].V, 5e-5f);
  EXPECT_EQ(out.PixSiz[1].I, 0);
  EXPECT_EQ(out.WaveLength.I, 1);
  EXPECT_EQ(out.DetTilt[3].V, 0.25f);
  EXPECT_EQ(out.Orientation.V, 6);
  EXPECT_EQ(out.Orientation.I, 1);
  EXPECT_EQ(out.Projection.V, IO_ProWaxs);
  EXPECT_EQ(out.AxisType[2].V, IO_AxisTypeAngle);
  EXPECT_EQ(out.Dummy.I, 0);

  // Marks only the block it is given; its neighbour in the same array keeps 0.
  DoNotScaleWith(ihb.data(), 1);
  EXPECT_EQ(ihb[1].DoNotScale, 1);
  EXPECT_EQ(ihb[0].DoNotScale, 0);
}

TEST(OrvaImageBlock, PrintShowsSetRecordsAndAlwaysSizesAndRotations) {
  ImgHeadBlk ihb[2];
  init_header_block(ihb, 1);
  ImgHeadBlk& b = ihb[1];
  b.Dim[1] = 100;
  b.Offset[1] = IO_float{10.0f, 1};
  b.DetRot[2] = IO_float{0.5f, -1};
  int errval = 0;
  // The program gets a name and an expression; the print below shows the name, i1err, and not the
  // expression text.
  b.ErrVal = IO_prog{num_str2prog("i1err", "_i1err*2", nullptr, &errval, 2, "i1val", "i1err"), 1};
  testing::internal::CaptureStdout();
  PrintImageHeaderBlock(&b);
  const std::string out = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can only match at the very start, so this means "begins
  // with".
  EXPECT_EQ(out.rfind("Image Header Block (blkno = 1)\n", 0), 0u) << out;
  EXPECT_NE(out.find("ihb[ 1].Dim[1]              = 100\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ihb[ 1].Offset[1].V         = 10\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Offset[2]"), std::string::npos) << out;
  // BinSiz is printed although its flag is 0, whereas Offset[2] with the same flag is left out.
  EXPECT_NE(out.find("ihb[ 1].BinSiz[2].V         = 1\n"
                     "ihb[ 1].BinSiz[2].I         = 0\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ihb[ 1].DetRot[2].V         = 0.5\n"
                     "ihb[ 1].DetRot[2].I         = -1\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ihb[ 1].ErrVal.V            = i1err\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Center"), std::string::npos) << out;
  // The leading dot matters: "Val.V" alone would also be found inside the ErrVal line printed for
  // this block.
  EXPECT_EQ(out.find(".Val.V"), std::string::npos) << out;
}

// Both texts are compared whole, so a change of wording or spacing in either needs the same change
// here.
TEST(OrvaImageBlock, HelpAndVersionTexts) {
  EXPECT_STREQ(OrvaImageShow(),
               "        image values (input block N): -i<N>val <expression(_i<N>val)>\n"
               "     variance values (input block N): -i<N>err <expression(_i<N>val, _i<N>err)>\n"
               "         image values (output block): -oval <expression(_oval)>\n"
               "      variance values (output block): -oerr <expression(_oval, _oerr)>\n"
               "\n"
               "     EX:  -i1err \"max(0,_i1val+1)");
  EXPECT_STREQ(OrvaImageVersion(), "OrvaImage V2.60 2026-12-15 (SDV = 2.40, GDV = 2.42)");
}

}  // namespace
