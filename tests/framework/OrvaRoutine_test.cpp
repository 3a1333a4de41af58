/*
 * Checks how the tested routines turn header-block geometry into an offset and pixel size per
 * axis, combine blocks into covering or common intervals, and rescale an output block. Plain tests
 * build their own header blocks with one support call. The parameter tests share a fixture whose
 * block 0 is the output and block 1 the input, rebuilt whenever a case has modified it. Expected
 * numbers follow from small hand-set geometries, and status variables mostly start at the opposite
 * of the expected result, so a call that never writes them is noticed.
 */
#include "framework/OrvaRoutine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "tests/support/header_blocks.h"

namespace {

// Used relative to the expected pixel size, but multiplied by 100 for offsets. That gives an
// absolute 1e-4, suited to float results formed by subtracting a centre of 100.
constexpr float REL_TOL = 1e-6f;

// Axis 1 of a block with every geometry parameter set: O = 10, C = 100,
// B = 2, P = 1e-4, S = 1, L = 1e-10.
void orvaroutine_full_geometry(ImgHeadBlk& b) {
  support_set(b.Offset[1], 10.0f);
  support_set(b.Center[1], 100.0f);
  support_set(b.BinSiz[1], 2.0f);
  support_set(b.PixSiz[1], 1e-4f);
  support_set(b.SampleDistance, 1.0f);
  support_set(b.WaveLength, 1e-10f);
}

// Bit f of this mask belongs to entry f of the flags array in the test below, so the two orders
// must stay in step.
enum OrvaRoutineNeed { NEED_O = 1, NEED_C = 2, NEED_P = 4, NEED_S = 8, NEED_L = 16 };

// One reference system with the offset and pixel size expected from the full geometry, plus the
// mask of parameters that must be set for it to succeed.
struct RSysRow {
  int32_t rsys;
  const char* name;
  float off;
  float ps;
  int needs;
};

TEST(OrvaRoutineReference, EightSystemsWithTheirRequiredFlags) {
  // With O = 10 the offset is O + 0.5 = 10.5, and systems that use the centre subtract C, giving
  // 10.5 - 100 = -89.5. The size is 1, B = 2 or P = 1e-4; Tangens divides P by S = 1, and Saxs
  // comes out ten times larger at 1e-3. BinSiz is in no mask because it has a default.
  const RSysRow rows[] = {
      {IO_Array, "Array", 0.5f, 1.0f, 0},
      {IO_Image, "Image", 10.5f, 1.0f, NEED_O},
      {IO_Center, "Center", -89.5f, 1.0f, NEED_O | NEED_C},
      {IO_Region, "Region", 10.5f, 2.0f, NEED_O},
      {IO_Real, "Real", 10.5f, 1e-4f, NEED_O | NEED_P},
      {IO_Normal, "Normal", -89.5f, 1e-4f, NEED_O | NEED_P | NEED_C},
      {IO_Tangens, "Tangens", -89.5f, 1e-4f, NEED_O | NEED_P | NEED_C | NEED_S},
      {IO_Saxs, "Saxs", -89.5f, 1e-3f, NEED_O | NEED_P | NEED_C | NEED_S | NEED_L},
  };
  for (const RSysRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Fresh blocks for each row keep one system's cleared flags from reaching the next.
    auto ihb = support_header_blocks(1);
    orvaroutine_full_geometry(ihb[0]);
    float off = 0.0f, ps = 0.0f;
    int status = Failed;
    GetReferenceC(row.rsys, ihb.data(), 1, 0, off, ps, status);
    ASSERT_EQ(status, Success);
    EXPECT_NEAR(off, row.off, REL_TOL * 100.0f);
    EXPECT_NEAR(ps, row.ps, REL_TOL * row.ps);

    // Clearing one flag fails exactly when the system needs it.
    IO_float* flags[] = {&ihb[0].Offset[1], &ihb[0].Center[1], &ihb[0].PixSiz[1],
                         &ihb[0].SampleDistance, &ihb[0].WaveLength};
    for (int f = 0; f < 5; f++) {
      SCOPED_TRACE(f);
      flags[f]->I = 0;
      // Neither output can legitimately be -7 here, so finding it afterwards proves that a failing
      // call wrote nothing.
      float off2 = -7.0f, ps2 = -7.0f;
      testing::internal::CaptureStderr();
      GetReferenceC(row.rsys, ihb.data(), 1, 0, off2, ps2, status);
      const std::string err = testing::internal::GetCapturedStderr();
      // The flag is restored before the checks, so each pass lacks exactly one parameter. Only the
      // flag was cleared; the value stayed in place, which shows that the flag decides whether a
      // parameter counts as set.
      flags[f]->I = 1;
      // For example, Real has mask 1 + 4 = 5: f = 0 and f = 2 must fail, while f = 1, 3 and 4 must
      // succeed silently.
      if (row.needs & (1 << f)) {
        EXPECT_EQ(status, Failed);
        EXPECT_EQ(err, std::string("GetReferenceC : Missing parameters for the chosen "
                                   "reference system (") +
                           row.name + ")\n");
        EXPECT_EQ(off2, -7.0f);  // outputs stay unchanged
        EXPECT_EQ(ps2, -7.0f);
      } else {
        EXPECT_EQ(status, Success);
        EXPECT_EQ(err, "");
      }
    }
  }
}

TEST(OrvaRoutineReference, UnknownSystemFails) {
  auto ihb = support_header_blocks(1);
  for (int32_t rsys : {0, 9, -1}) {
    SCOPED_TRACE(rsys);
    float off = 0.0f, ps = 0.0f;
    // Starts as Success so that the expected Failed has to come from the call.
    int status = Success;
    testing::internal::CaptureStderr();
    GetReferenceC(rsys, ihb.data(), 1, 0, off, ps, status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "GetReferenceC : Unknown reference system " + std::to_string(rsys) + "\n");
    EXPECT_EQ(status, Failed);
  }
}

TEST(OrvaRoutineReference, SaxsExampleAndWorldCoordinates) {
  auto ihb = support_header_blocks(1);
  orvaroutine_full_geometry(ihb[0]);
  // Axis 2 carries the same geometry.
  ihb[0].Offset[2] = ihb[0].Offset[1];
  // Whole fields are copied, so the set flag travels with the value; Saxs needs both on axis 2 as
  // well.
  ihb[0].Center[2] = ihb[0].Center[1];
  ihb[0].PixSiz[2] = ihb[0].PixSiz[1];
  float off_1, off_2, ps_1, ps_2;
  int status = Failed;
  GetReference(IO_Saxs, 0, ihb.data(), off_1, off_2, ps_1, ps_2, status);
  ASSERT_EQ(status, Success);
  EXPECT_FLOAT_EQ(off_1, -89.5f);
  EXPECT_FLOAT_EQ(ps_1, 1e-3f);
  EXPECT_FLOAT_EQ(off_2, -89.5f);
  EXPECT_FLOAT_EQ(ps_2, 1e-3f);
  // WORLD computes (index + offset) * size: (89.5 - 89.5) * 1e-3 = 0 and (99.5 - 89.5) * 1e-3 =
  // 0.01. INDEX is the inverse: 0.01 / 1e-3 + 89.5 = 99.5.
  EXPECT_NEAR(WORLD(89.5, off_1, ps_1), 0.0, 1e-12);
  EXPECT_NEAR(WORLD(99.5, off_1, ps_1), 0.01, 1e-9);
  EXPECT_NEAR(INDEX(0.01, off_1, ps_1), 99.5, 1e-4);
}

TEST(OrvaRoutineReference, DefaultsAndDegenerateValues) {
  auto ihb = support_header_blocks(1);
  float off = 0.0f, ps = 0.0f;
  int status = Failed;
  // "region" uses the default bin size 1 when BinSiz was never set.
  support_set(ihb[0].Offset[2], 3.0f);
  // Only Offset is set on axis 2, so the result is 3 + 0.5 = 3.5 with the default size of 1.
  GetReferenceC(IO_Region, ihb.data(), 2, 0, off, ps, status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(off, 3.5f);
  EXPECT_FLOAT_EQ(ps, 1.0f);

  // "tangens" needs no wavelength.
  orvaroutine_full_geometry(ihb[0]);
  ihb[0].WaveLength.I = 0;
  // The distance now divides visibly: 1e-4 / 2 = 5e-5. The earlier table used S = 1, which could
  // not show the division.
  support_set(ihb[0].SampleDistance, 2.0f);
  GetReferenceC(IO_Tangens, ihb.data(), 1, 0, off, ps, status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ps, 5e-5f);

  // A zero distance cannot give a size; a coordinate must be 1 or 2.
  support_set(ihb[0].SampleDistance, 0.0f);
  GetReferenceC(IO_Tangens, ihb.data(), 1, 0, off, ps, status);
  EXPECT_EQ(status, DivByZero);
  // Array needs no geometry at all, so this failure can come only from the coordinate 3.
  GetReferenceC(IO_Array, ihb.data(), 3, 0, off, ps, status);
  EXPECT_EQ(status, Failed);
}

// Fixture with a command block set to IO_Normal and two header blocks of equal geometry. BinSiz
// and Shift are left unset, so tests can observe the default bin size of 1 and add a shift
// themselves.
class OrvaRoutineParameters : public testing::Test {
 protected:
  void SetUp() override {
    InitOptions("usage", "test V1.0", nullptr, 1, &cb, ib, 2);
    // Assigned after InitOptions, so the tests get this system whatever that call leaves in the
    // command block.
    cb.RSys.V = IO_Normal;
    ResetBlocks();
  }
  void ResetBlocks() {
    ihb = support_header_blocks(2);
    for (ImgHeadBlk& b : ihb) {
      // Axis arrays are indexed from 1, matching coordinates 1 and 2.
      for (int k = 1; k < 3; k++) {
        support_set(b.Offset[k], 4.0f);
        support_set(b.Center[k], 50.0f);
        support_set(b.PixSiz[k], 1e-4f);
      }
    }
  }
  CmdBlk cb;
  ImgBlk ib[2];
  std::vector<ImgHeadBlk> ihb;
};

TEST_F(OrvaRoutineParameters, ShiftMovesOnlyTheOutputBlock) {
  support_set(ihb[0].Shift[1], 5.0f);
  float off_1[2], off_2[2], ps_1[2], ps_2[2];
  int status = Failed;
  GetReferenceParameters(&cb, ihb.data(), 0, 1, off_1, off_2, ps_1, ps_2, status);
  ASSERT_EQ(status, Success);
  float plain_1, plain_2, plain_ps_1, plain_ps_2;
  GetReference(IO_Normal, 0, ihb.data(), plain_1, plain_2, plain_ps_1, plain_ps_2, status);
  // The unshifted offset is 4 + 0.5 - 50 = -45.5, so a shift of 5 gives -50.5 for the output. The
  // shift is subtracted in index units and leaves the pixel size alone.
  EXPECT_FLOAT_EQ(off_1[0], plain_1 - 5.0f);
  EXPECT_FLOAT_EQ(off_2[0], plain_2);  // no shift on axis 2
  EXPECT_FLOAT_EQ(off_1[1], plain_1);  // the input is not shifted
  EXPECT_FLOAT_EQ(ps_1[0], plain_ps_1);

  // Starting at block 1 applies no shift.
  float off[2] = {-1.0f, -1.0f}, ps[2];
  GetReferenceParametersC(IO_Normal, &cb, ihb.data(), 1, 1, 1, off, ps, status);
  EXPECT_EQ(status, Success);
  // Entry 0 keeps its marker because results are stored under the block number and block 0 lies
  // outside the requested range.
  EXPECT_EQ(off[0], -1.0f);
  EXPECT_FLOAT_EQ(off[1], plain_1);
  // The error context must be read before another library call can replace the routine name.
  EXPECT_EQ(OrvaErrorContext().RoutineName, "GetReferenceParametersC");
  EXPECT_EQ(OrvaErrorContext().ModuleName, "OrvaRoutine");

  // A block with missing geometry stops the computation.
  ihb[1].PixSiz[2].I = 0;
  testing::internal::CaptureStderr();
  GetReferenceParameters(&cb, ihb.data(), 0, 1, off_1, off_2, ps_1, ps_2, status);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, Failed);
}

struct UpdateRow {
  const char* name;
  int32_t rsys;
  float pixsiz, binsiz, center;  // expected values of the output's axis 1
};

TEST_F(OrvaRoutineParameters, UpdateScalesTheOutputBySystem) {
  // Ratio f = Ps[0] / Ps[1] = 2 on axis 1, 0.5 on axis 2.
  const float off[2] = {0.5f, 0.5f};
  const float ps_1[2] = {2.0f, 1.0f};
  const float ps_2[2] = {0.5f, 1.0f};
  // With f = 2, Region doubles PixSiz from 1e-4 to 2e-4 and keeps BinSiz, while the other rows
  // double BinSiz from 1 to 2. Region and Real also divide the centre, 50 / 2 = 25; Saxs and Array
  // leave it at 50.
  const UpdateRow rows[] = {
      {"region", IO_Region, 2e-4f, 1.0f, 25.0f},
      {"real", IO_Real, 1e-4f, 2.0f, 25.0f},
      {"saxs", IO_Saxs, 1e-4f, 2.0f, 50.0f},
      {"array", IO_Array, 1e-4f, 2.0f, 50.0f},
  };
  for (const UpdateRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The update works in place on block 0; without a reset, the second row would start from a
    // centre of 25 instead of 50.
    ResetBlocks();
    int status = Failed;
    UpdateImageParametersC(row.rsys, &cb, ihb.data(), 1, 1, 0, 1, 1, off, off, ps_1, ps_2, status);
    ASSERT_EQ(status, Success);
    EXPECT_FLOAT_EQ(ihb[0].PixSiz[1].V, row.pixsiz);
    EXPECT_FLOAT_EQ(ihb[0].BinSiz[1].V, row.binsiz);
    EXPECT_FLOAT_EQ(ihb[0].Center[1].V, row.center);
    EXPECT_FLOAT_EQ(ihb[1].PixSiz[1].V, 1e-4f);  // the input is never changed
  }

  // Both axes through the command block's system (IO_Normal): BinSiz only.
  ResetBlocks();
  int status = Failed;
  UpdateImageParameters(&cb, ihb.data(), 1, 1, off, off, ps_1, ps_2, status);
  ASSERT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ihb[0].BinSiz[1].V, 2.0f);
  EXPECT_FLOAT_EQ(ihb[0].BinSiz[2].V, 0.5f);
  EXPECT_EQ(ihb[0].BinSiz[1].I, 0);  // flags are not touched

  // Values given as options (negative flag) stay.
  ResetBlocks();
  support_set(ihb[0].PixSiz[1], 3e-4f, -1);
  support_set(ihb[0].Center[1], 7.0f, -1);
  // Region would otherwise change both values, to 6e-4 and 3.5, so this system exercises the
  // protection of each field.
  UpdateImageParametersC(IO_Region, &cb, ihb.data(), 1, 1, 0, 1, 1, off, off, ps_1, ps_2, status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ihb[0].PixSiz[1].V, 3e-4f);
  EXPECT_FLOAT_EQ(ihb[0].Center[1].V, 7.0f);
}

TEST_F(OrvaRoutineParameters, UpdateDegenerateCases) {
  const float off[2] = {0.5f, 0.5f};
  const float ps[2] = {2.0f, 1.0f};
  const float zero_in[2] = {2.0f, 0.0f};
  const float zero_out[2] = {0.0f, 1.0f};
  int status = Failed;
  // No input image, or the output is the first image: nothing changes.
  UpdateImageParametersC(IO_Normal, &cb, ihb.data(), 1, 1, 0, 1, 0, off, off, ps, ps, status);
  EXPECT_EQ(status, Success);
  UpdateImageParametersC(IO_Normal, &cb, ihb.data(), 1, 1, 0, 0, 1, off, off, ps, ps, status);
  EXPECT_EQ(status, Success);
  EXPECT_FLOAT_EQ(ihb[0].BinSiz[1].V, 1.0f);
  // A zero input size, or a centre divided by a zero ratio.
  UpdateImageParametersC(IO_Normal, &cb, ihb.data(), 1, 1, 0, 1, 1, off, off, zero_in, ps, status);
  EXPECT_EQ(status, DivByZero);
  // Here the ratio is 0 / 1 = 0, which is harmful only where the centre is divided by it. Region
  // does that, whereas Normal leaves the centre alone. The stored centre must survive the failure.
  UpdateImageParametersC(IO_Region, &cb, ihb.data(), 1, 1, 0, 1, 1, off, off, zero_out, ps, status);
  EXPECT_EQ(status, DivByZero);
  EXPECT_FLOAT_EQ(ihb[0].Center[1].V, 50.0f);
}

TEST_F(OrvaRoutineParameters, UpdatePrintsAtTestLevel) {
  const float off[2] = {0.5f, 0.5f};
  const float ps[2] = {1.0f, 1.0f};
  cb.TestBit = 1;
  int status = Failed;
  testing::internal::CaptureStdout();
  // Different output and input coordinates are passed so that swapping them in the message would
  // be caught.
  UpdateImageParametersC(IO_Normal, &cb, ihb.data(), 2, 1, 0, 1, 1, off, off, ps, ps, status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "UpdateImageParametersC : (OutCoordinate 2, InCoordinate 1)\n");
}

using OrvaRoutineDeathTest = OrvaRoutineParameters;

TEST_F(OrvaRoutineDeathTest, UndefinedCoordinatesEndTheProcess) {
  const float off[2] = {0.5f, 0.5f};
  const float ps[2] = {1.0f, 1.0f};
  float w1, w3;
  int status;
  // EXPECT_EXIT runs the call in a child process and matches the message against its stderr. The
  // parent never receives w1, w3 or status, so they need no initial values.
  EXPECT_EXIT(GetLargeRectangle(&cb, ihb.data(), 1, 3, 0, 0, 1, off, ps, off, ps, w1, w3),
              testing::ExitedWithCode(255),
              "ERROR: Undefined input coordinate 3 in GetLargeRectangle");
  EXPECT_EXIT(GetSmallRectangle(&cb, ihb.data(), 0, 1, 0, 0, 1, off, ps, off, ps, w1, w3),
              testing::ExitedWithCode(255),
              "ERROR: Undefined output coordinate 0 in GetSmallRectangle");
  EXPECT_EXIT(
      UpdateImageParametersC(IO_Normal, &cb, ihb.data(), 1, 0, 0, 1, 1, off, off, ps, ps, status),
      testing::ExitedWithCode(255),
      "ERROR: Undefined input coordinate 0 in UpdateImageParametersC");
}

TEST(OrvaRoutineRectangle, LargeAndSmallRectangles) {
  // Block 1: 100 pixels covering [0, 100]; block 2: 50 pixels covering [10, 60];
  // block 0 (output): 20 pixels covering [30, 50].
  auto ihb = support_header_blocks(4);
  ihb[0].Dim[1] = 20;
  ihb[1].Dim[1] = 100;
  ihb[2].Dim[1] = 50;
  ihb[3].Dim[1] = 10;
  ihb[2].Dim[2] = 50;
  // The lower edge is (offset - 0.5) * size and the upper edge lies Dim pixels further: 30.5 with
  // 20 pixels gives [30, 50].
  const float off[4] = {30.5f, 0.5f, 10.5f, -1000.0f};
  const float ps[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  DoNotScaleWith(ihb.data(), 3);  // block 3 covers [-1000.5, -990.5] and never counts
  float w1 = 0.0f, w3 = 0.0f;

  // Output index -1 means no output block takes part. The small rectangle is the overlap of [0,
  // 100] and [10, 60], and the large one is their envelope. A null command block is accepted on
  // these paths.
  GetSmallRectangle(nullptr, ihb.data(), 1, 1, -1, 1, 3, off, ps, off, ps, w1, w3);
  EXPECT_FLOAT_EQ(w1, 10.0f);
  EXPECT_FLOAT_EQ(w3, 60.0f);
  GetLargeRectangle(nullptr, ihb.data(), 1, 1, -1, 1, 3, off, ps, off, ps, w1, w3);
  EXPECT_FLOAT_EQ(w1, 0.0f);
  EXPECT_FLOAT_EQ(w3, 100.0f);

  // With the output as start interval: it takes part, the loop skips it.
  GetSmallRectangle(nullptr, ihb.data(), 1, 1, 0, 0, 3, off, ps, off, ps, w1, w3);
  EXPECT_FLOAT_EQ(w1, 30.0f);
  EXPECT_FLOAT_EQ(w3, 50.0f);
  GetLargeRectangle(nullptr, ihb.data(), 1, 1, 0, 0, 3, off, ps, off, ps, w1, w3);
  EXPECT_FLOAT_EQ(w1, 0.0f);
  EXPECT_FLOAT_EQ(w3, 100.0f);

  // A block that does not take part is not the start interval either.
  DoNotScaleWith(ihb.data(), 1);
  GetLargeRectangle(nullptr, ihb.data(), 1, 1, -1, 1, 3, off, ps, off, ps, w1, w3);
  EXPECT_FLOAT_EQ(w1, 10.0f);
  EXPECT_FLOAT_EQ(w3, 60.0f);

  // Axis 2 arrays and a negative pixel size (ends are ordered).
  const float ps_neg[4] = {-2.0f, -2.0f, -2.0f, -2.0f};
  // The edges are (10.5 - 0.5) * -2 = -20 and (60.5 - 0.5) * -2 = -120, returned in ascending
  // order. The axis 1 arguments are fillers; using them by mistake would give [0.5, 50.5].
  GetLargeRectangle(nullptr, ihb.data(), 2, 2, -1, 2, 2, ps, ps, off, ps_neg, w1, w3);
  EXPECT_FLOAT_EQ(w1, -120.0f);
  EXPECT_FLOAT_EQ(w3, -20.0f);
}

}  // namespace
