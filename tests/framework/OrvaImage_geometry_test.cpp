/*
 * Checks how image geometry moves between a header block and an SXParams set, and what is computed
 * from the set on the way. The first tests pin the plain conversions, where most quantities are a
 * value paired with a flag and a flag of 0 means unknown. The later ones run update_beam_params,
 * orva_complete_params and orva_tf_all_images, which fill a set from the header, work on it and
 * write results back. Expected geometry is recomputed from rotation matrices or written out as a
 * formula. The library's error context and debug setting outlive a call, so some tests reset or
 * check them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/r2t.h"
#include "datalib/rot3d.h"
#include "datalib/sx.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

// Near 400 neighbouring single-precision values are about 3e-5 apart, so as an absolute limit this
// allows roughly three steps; for derived centres it is multiplied by the size of the coordinate.
constexpr float GEOMETRY_TEST_TOL = 1e-4f;  // single-precision header values, pixels
// About eight times the relative spacing of single precision, which leaves room for rounding on
// the way into and out of the header.
constexpr double GEOMETRY_TEST_REL = 1e-6;  // single-precision header values, relative

// The limit is relative above 1 and absolute below it: 300 may be off by 3e-4, while 0.2 or an
// expected 0 may be off by 1e-6.
void geometry_test_near(double actual, double expected) {
  EXPECT_NEAR(actual, expected, GEOMETRY_TEST_REL * std::max(1.0, std::fabs(expected)));
}

// A valid input block of 6 x 4 pixels in orientation 1 with the given geometry flags set.
ImgHeadBlk geometry_test_block() {
  // init_header_block takes an array and a block number, hence the array of one with number 0.
  ImgHeadBlk ihb[1];
  init_header_block(ihb, 0);
  ImgHeadBlk b = ihb[0];
  b.I = 1;
  // Dim[0] is the number of dimensions; the lengths of the axes start at index 1, as do the other
  // per-axis fields.
  b.Dim[0] = 2;
  b.Dim[1] = 6;
  b.Dim[2] = 4;
  b.Data.resize(24);
  // The values differ from element to element, so a moved pixel can be recognised. Axis 1 runs
  // fastest: element 6 is the first pixel of the second row and holds 3.0.
  for (int i = 0; i < 24; ++i) b.Data[i] = 0.5f * i;
  b.ImgByteLen = 24 * sizeof(float);
  // The pairs are value, then flag. Orientation and projection stay unflagged here, and so do the
  // centre, the distances, the rotations and the tilts; a test adds what it needs.
  b.Offset[1] = {2.0f, 1};
  b.Offset[2] = {-1.0f, 1};
  b.PixSiz[1] = {1e-4f, 1};
  b.PixSiz[2] = {2e-4f, 1};
  b.WaveLength = {1e-10f, 1};
  return b;
}

// The number of blocks bounds the loop of orva_tf_all_images. Test level 1 gives its step trace,
// and a level above 1 also the parameter output of the geometry routines.
CmdBlk geometry_test_cmd(int blocks, int testbit) {
  CmdBlk cb{};
  cb.ImgBlkLen = blocks;
  cb.TestBit = testbit;
  return cb;
}

TEST(OrvaImageGeometry, HeaderToParametersFieldByField) {
  ImgHeadBlk b = geometry_test_block();
  b.Projection = {IO_ProSaxs, 1};
  b.Orientation = {3, 1};
  b.AxisType[1] = {IO_AxisTypeAngle, -1};
  b.AxisType[2] = {IO_AxisTypeNumerator, 0};
  b.BinSiz[1] = {2.0f, 1};
  b.BinSiz[2] = {3.0f, -1};
  b.Center[1] = {10.25f, -1};
  b.Center[2] = {20.5f, 1};
  b.SampleDistance = {0.5f, 1};
  b.DetRot[2] = {0.125f, -1};
  b.BeamCenter[1] = {7.0f, 1};
  b.BeamDistance = {0.75f, 0};
  b.DetTilt[3] = {0.25f, 0};

  SXParams p;
  // Filled with a pattern so that a field the conversion does not write shows up. The raster
  // values, for example, are not set in the block and must still arrive as 0 with flag 0.
  std::memset(&p, 0x5a, sizeof p);
  int status = -99;
  orva_header2params(&b, &p, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(p.pro.V, 1);
  EXPECT_EQ(p.pro.I, 1);
  EXPECT_EQ(p.ori.V, 3);
  EXPECT_EQ(p.axis1.V, IO_AxisTypeAngle);
  EXPECT_EQ(p.axis1.I, -1);  // flags are copied unchanged
  EXPECT_EQ(p.axis2.I, 0);
  EXPECT_EQ(p.dim1.V, 6);
  // Dimensions have no flag in the header; the conversion marks them as known in the set.
  EXPECT_EQ(p.dim1.I, 1);
  EXPECT_EQ(p.dim2.V, 4);
  EXPECT_EQ(p.dim2.I, 1);
  EXPECT_EQ(p.off1.V, 2.0);
  EXPECT_EQ(p.bis2.V, 3.0);
  EXPECT_EQ(p.bis2.I, -1);
  EXPECT_EQ(p.ras1.V, 0.0);
  EXPECT_EQ(p.ras1.I, 0);
  EXPECT_EQ(p.ras2.I, 0);
  EXPECT_EQ(p.pix1.V, double(1e-4f));  // widened, not rounded anew
  EXPECT_EQ(p.cen1.V, 10.25);
  EXPECT_EQ(p.cen1.I, -1);
  EXPECT_EQ(p.dis.V, 0.5);
  EXPECT_EQ(p.rot2.V, 0.125);
  EXPECT_EQ(p.wvl.V, double(1e-10f));
  EXPECT_EQ(p.bcen1.V, 7.0);
  EXPECT_EQ(p.bcen1.I, 1);
  EXPECT_EQ(p.bdis.V, 0.75);
  EXPECT_EQ(p.bdis.I, 0);
  EXPECT_EQ(p.tilt3.V, 0.25);
  EXPECT_EQ(p.tilt3.I, 0);
}

TEST(OrvaImageGeometry, RotationFlagsTowardsTheSet) {
  // One combination of known quantities. Flags that are not listed keep the value 0 from the
  // block.
  struct Row {
    const char* name;
    int rot2_flag;    // flag of DetRot[2]
    int tilt_flag;    // flag of DetTilt[1]
    int sample_flag;  // flag of SampleDistance
    int beam_flag;    // flag of BeamDistance
    int expected[3];  // flags of rot1 .. rot3 in the set
  };
  // With no rotation and no tilt flagged, either distance is enough to mark the three rotations as
  // known. A flagged tilt prevents this, because the rotations then have to be derived from the
  // beam description. A rotation flagged in the header stays known beside a tilt, and its flag -1
  // arrives as 1, unlike the flags that are copied unchanged.
  const Row rows[] = {
      {"nothing known", 0, 0, 0, 0, {0, 0, 0}},
      {"sample distance only", 0, 0, 1, 0, {1, 1, 1}},
      {"beam distance only", 0, 0, 0, -1, {1, 1, 1}},
      {"tilt and distance", 0, 1, 1, 0, {0, 0, 0}},
      {"rotation 2 and tilt", -1, 1, 1, 1, {0, 1, 0}},
      {"rotation 2 alone", 1, 0, 0, 0, {0, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ImgHeadBlk b = geometry_test_block();
    b.DetRot[2].I = row.rot2_flag;
    b.DetTilt[1].I = row.tilt_flag;
    b.SampleDistance.I = row.sample_flag;
    b.BeamDistance.I = row.beam_flag;
    SXParams p;
    int status = -99;
    orva_header2params(&b, &p, status);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(p.rot1.I, row.expected[0]);
    EXPECT_EQ(p.rot2.I, row.expected[1]);
    EXPECT_EQ(p.rot3.I, row.expected[2]);
  }
}

TEST(OrvaImageGeometry, ParametersToHeader) {
  SXParams p;
  // The conversion goes by the flags, so the fields not assigned below need a defined flag of 0;
  // rot1 is one of them and must leave DetRot[1] unflagged.
  sx_init_params(&p);
  p.pro = {2, 1};
  p.ori = {5, 1};
  p.axis1 = {3, -1};
  p.dim1 = {99, 0};  // unflagged dimension: the block keeps its own
  p.dim2 = {7, 1};
  p.off1 = {1.5, 1};
  p.pix2 = {3e-4, -1};
  p.cen2 = {0.1, 1};
  p.dis = {0.3, 1};
  p.rot3 = {-0.5, 1};
  p.wvl = {2e-10, 1};
  p.bcen1 = {11.0, 1};
  p.bdis = {0.4, -1};
  p.tilt2 = {0.2, 1};

  ImgHeadBlk b = geometry_test_block();
  int status = -99;
  orva_params2header(&b, &p, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(b.Projection.V, IO_ProWaxs);
  EXPECT_EQ(b.Orientation.V, 5);
  EXPECT_EQ(b.Orientation.I, 1);
  EXPECT_EQ(b.AxisType[1].V, 3);
  EXPECT_EQ(b.AxisType[1].I, -1);
  EXPECT_EQ(b.Dim[1], 6);
  EXPECT_EQ(b.Dim[2], 7);
  EXPECT_EQ(b.Offset[1].V, 1.5f);
  EXPECT_EQ(b.PixSiz[2].V, 3e-4f);
  EXPECT_EQ(b.PixSiz[2].I, -1);
  EXPECT_EQ(b.Center[2].V, 0.1f);  // narrowed to single precision
  EXPECT_EQ(b.SampleDistance.V, 0.3f);
  EXPECT_EQ(b.DetRot[3].V, -0.5f);
  EXPECT_EQ(b.DetRot[3].I, 1);
  EXPECT_EQ(b.DetRot[1].I, 0);
  EXPECT_EQ(b.WaveLength.V, 2e-10f);
  EXPECT_EQ(b.BeamCenter[1].V, 11.0f);
  EXPECT_EQ(b.BeamDistance.V, 0.4f);
  EXPECT_EQ(b.BeamDistance.I, -1);
  EXPECT_EQ(b.DetTilt[2].V, 0.2f);

  // Only the beam description goes back with orva_beamparams2header.
  ImgHeadBlk beam = geometry_test_block();
  orva_beamparams2header(&beam, &p, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(beam.BeamCenter[1].V, 11.0f);
  EXPECT_EQ(beam.BeamCenter[1].I, 1);
  EXPECT_EQ(beam.BeamDistance.V, 0.4f);
  EXPECT_EQ(beam.DetTilt[2].V, 0.2f);
  EXPECT_EQ(beam.DetTilt[2].I, 1);
  // The set holds flagged values for these five as well (projection 2, orientation 5, dimension 7,
  // distance 0.3, rotation -0.5), so the block's old contents show that they were not transferred.
  EXPECT_EQ(beam.Projection.V, IO_ProSaxs);
  EXPECT_EQ(beam.Orientation.I, 0);
  EXPECT_EQ(beam.Dim[2], 4);
  EXPECT_EQ(beam.SampleDistance.I, 0);
  EXPECT_EQ(beam.DetRot[3].I, 0);
}

TEST(OrvaImageGeometry, AbsentPointersFail) {
  ImgHeadBlk b = geometry_test_block();
  SXParams p;
  sx_init_params(&p);
  // Starts as Success so that the first Failed must have been written by the call.
  int status = Success;
  orva_header2params(nullptr, &p, status);
  EXPECT_EQ(status, Failed);
  orva_header2params(&b, nullptr, status);
  EXPECT_EQ(status, Failed);
  orva_params2header(nullptr, &p, status);
  EXPECT_EQ(status, Failed);
  orva_params2header(&b, nullptr, status);
  EXPECT_EQ(status, Failed);
  orva_beamparams2header(&b, nullptr, status);
  EXPECT_EQ(status, Failed);

  const CmdBlk cb = geometry_test_cmd(1, 0);
  // Clears the error context, so that the message compared below comes from update_beam_params. It
  // names orva_header2params, the inner step that met the absent block.
  ResetOrvaError();
  update_beam_params(&cb, nullptr, status);
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(OrvaErrorContext().Message, "orva_header2params: error (status=-1)\n");
  orva_tf_all_images(nullptr, nullptr, &b, 0, status);
  EXPECT_EQ(status, Failed);
}

// Center and SampleDistance without tilts: the rotations count as known and the beam
// description is computed from them.
TEST(OrvaImageGeometry, UpdateBeamParamsFromTheStandardGeometry) {
  const CmdBlk cb = geometry_test_cmd(1, 0);
  ImgHeadBlk b = geometry_test_block();
  b.Center[1] = {300.0f, 1};
  b.Center[2] = {200.0f, 1};
  b.SampleDistance = {0.2f, 1};
  // Copied before the first call, because that call writes a beam description into b; the copy
  // must start with the standard geometry alone.
  ImgHeadBlk rotated = b;
  rotated.DetRot[1] = {0.05f, 1};
  rotated.DetRot[2] = {-0.1f, 1};

  int status = -99;
  update_beam_params(&cb, &b, status);
  ASSERT_EQ(status, Success);
  // Without rotation the detector normal lies along the beam, so beam centre and beam distance
  // equal the centre and the sample distance, and the tilt is 0.
  EXPECT_EQ(b.BeamCenter[1].V, 300.0f);
  EXPECT_EQ(b.BeamCenter[2].V, 200.0f);
  EXPECT_EQ(b.BeamDistance.V, 0.2f);
  EXPECT_EQ(b.BeamCenter[1].I, 1);
  EXPECT_EQ(b.BeamDistance.I, 1);
  EXPECT_EQ(b.DetTilt[2].V, 0.0f);
  EXPECT_EQ(b.DetTilt[2].I, 1);
  EXPECT_EQ(b.DetRot[1].I, 0);  // only the beam description is written back

  update_beam_params(&cb, &rotated, status);
  ASSERT_EQ(status, Success);
  // Widened from the single-precision literals, since that is what the header holds; 0.05 in
  // double precision is a slightly different angle. The third rotation is not set in the block and
  // enters as 0.
  const double rot[3] = {double(0.05f), double(-0.1f), 0.0};
  double R[3][3];
  ASSERT_EQ(rot3d_matrix(rot, R), 0);
  double bcen1 = 0, bcen2 = 0, bdis = 0;
  // The r2t functions need the finished matrix R. They take the pixel size of their own axis, 1e-4
  // for axis 1 and 2e-4 for axis 2, and return 0 on success.
  ASSERT_EQ(r2t_bcen1(&bcen1, double(1e-4f), 300.0, double(0.2f), R), 0);
  ASSERT_EQ(r2t_bcen2(&bcen2, double(2e-4f), 200.0, double(0.2f), R), 0);
  ASSERT_EQ(r2t_bdis(&bdis, double(0.2f), R), 0);
  geometry_test_near(rotated.BeamCenter[1].V, bcen1);
  geometry_test_near(rotated.BeamCenter[2].V, bcen2);
  geometry_test_near(rotated.BeamDistance.V, bdis);
  // Makes sure that the rotations had an effect and the centre was not just passed through.
  EXPECT_NE(rotated.BeamCenter[1].V, 300.0f);
  // The tilt of the detector normal against the beam.
  geometry_test_near(rotated.DetTilt[2].V, std::acos(R[2][2]));
  EXPECT_EQ(rotated.DetTilt[1].I, 1);
}

// Tilts without rotations: the standard geometry is derived from the beam description.
TEST(OrvaImageGeometry, CompletionFromTheBeamDescription) {
  const CmdBlk cb = geometry_test_cmd(1, 0);
  ImgHeadBlk b = geometry_test_block();
  b.BeamCenter[1] = {400.0f, 1};
  b.BeamCenter[2] = {600.0f, 1};
  b.BeamDistance = {0.2f, 1};
  b.DetTilt[1] = {0.5f, 1};
  b.DetTilt[2] = {0.2f, 1};
  b.DetTilt[3] = {0.1f, 1};
  SXParams p;
  int status = -99;
  orva_header2params(&b, &p, status);
  // The flagged tilts keep the rotations unknown in the set, so the completion has to start from
  // the beam side.
  EXPECT_EQ(p.rot1.I, 0);

  // Unlike update_beam_params, this also writes the centre, the sample distance and the rotations
  // back to the header.
  orva_complete_params(&cb, &b, status);
  ASSERT_EQ(status, Success);
  // DetTilt[2] is the angle between detector normal and beam, DetTilt[1] the direction of the tilt
  // in the detector plane.
  const double tilt = double(0.2f), azimuth = double(0.5f), bdis = double(0.2f);
  // 0.2 * cos(0.2) gives 0.19601.
  geometry_test_near(b.SampleDistance.V, bdis * std::cos(tilt));
  // The shift along axis 1 is 0.2 * sin(0.2) * cos(0.5) = 0.03487, or 348.7 pixels of 1e-4, which
  // puts the centre at 51.3.
  EXPECT_NEAR(b.Center[1].V, 400.0 - bdis * std::sin(tilt) * std::cos(azimuth) / double(1e-4f),
              GEOMETRY_TEST_TOL * 400);
  // Along axis 2 the shift is 0.01905, or 95.2 pixels of 2e-4, which puts the centre at 504.75.
  EXPECT_NEAR(b.Center[2].V, 600.0 - bdis * std::sin(tilt) * std::sin(azimuth) / double(2e-4f),
              GEOMETRY_TEST_TOL * 600);
  EXPECT_EQ(b.SampleDistance.I, 1);
  EXPECT_EQ(b.Center[1].I, 1);
  EXPECT_EQ(b.Center[2].I, 1);
  EXPECT_EQ(b.DetRot[1].I, 1);
  // The given beam description must survive the completion within rounding.
  EXPECT_NEAR(b.BeamCenter[1].V, 400.0f, GEOMETRY_TEST_TOL);
  EXPECT_NEAR(b.DetTilt[1].V, 0.5f, 1e-6f);
}

TEST(OrvaImageGeometry, DebugOutputOnlyAboveTestLevelOne) {
  ImgHeadBlk b = geometry_test_block();
  b.SampleDistance = {0.2f, 1};
  int status = -99;
  // The same block is used for the three levels, so from the second round on it already carries
  // the beam description written by the first.
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE("test level " + std::to_string(level));
    const CmdBlk cb = geometry_test_cmd(1, level);
    testing::internal::CaptureStdout();
    update_beam_params(&cb, &b, status);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Success);
    // Compares two truth values: the heading has to be present at level 2 and absent at levels 0
    // and 1.
    EXPECT_EQ(printed.find("  Input parameters\n") != std::string::npos, level > 1) << printed;
    // The setting belongs to the library, not to the call; left on, it would make later geometry
    // calls print as well.
    EXPECT_EQ(sx_debug(), 0u);  // switched off again
  }
  // Also after a failure.
  b.Orientation = {17, 1};
  // Level 2 turns the debug output on before the orientation 17 is rejected, so the error path has
  // to turn it off too.
  const CmdBlk cb = geometry_test_cmd(1, 2);
  testing::internal::CaptureStdout();
  orva_complete_params(&cb, &b, status);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(sx_debug(), 0u);
}

TEST(OrvaImageGeometry, AllImagesKeepTheirOrientationWithZero) {
  const CmdBlk cb = geometry_test_cmd(3, 0);
  // Block 0 has neither centre nor distance. Its incomplete geometry does not count as a failure:
  // the status below is still Success.
  ImgHeadBlk ihb[3] = {geometry_test_block(), geometry_test_block(), geometry_test_block()};
  ihb[1].Center[1] = {3.5f, 1};
  ihb[1].SampleDistance = {0.1f, 1};
  ihb[1].VarDat.assign(24, 2.0f);
  ihb[2].I = 0;  // no image: left alone
  // Given the same geometry as block 1, this block would get a beam description if it were
  // processed; its flags staying 0 show that it was skipped.
  ihb[2].Center[1] = {3.5f, 1};
  ihb[2].SampleDistance = {0.1f, 1};
  const std::vector<float> data = ihb[1].Data;

  int status = -99;
  orva_tf_all_images(&cb, nullptr, ihb, 0, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Data, data);
  EXPECT_EQ(ihb[1].VarDat, std::vector<float>(24, 2.0f));
  EXPECT_EQ(ihb[1].Orientation.V, 1);
  EXPECT_EQ(ihb[1].Center[1].V, 3.5f);
  // The beam description is computed even when the orientation is kept.
  EXPECT_EQ(ihb[1].BeamCenter[1].V, 3.5f);
  EXPECT_EQ(ihb[1].BeamCenter[1].I, 1);
  EXPECT_EQ(ihb[1].BeamDistance.V, 0.1f);
  EXPECT_EQ(ihb[2].BeamCenter[1].I, 0);
  EXPECT_EQ(ihb[2].BeamDistance.I, 0);
}

TEST(OrvaImageGeometry, AllImagesIntoAnotherOrientationAndBack) {
  const CmdBlk cb = geometry_test_cmd(2, 0);
  ImgHeadBlk ihb[2] = {geometry_test_block(), geometry_test_block()};
  for (ImgHeadBlk& b : ihb) {
    b.Center[1] = {5.5f, 1};
    b.Center[2] = {1.0f, 1};
    b.SampleDistance = {0.1f, 1};
    b.DetRot[1] = {0.1f, 1};
  }
  ihb[1].VarDat.resize(24);
  // Elements 0, 5, 10, 15 and 20 become -1 and the others 0.25 * i, so element 4 holds 1.0. The
  // pattern is not symmetric within a row, which makes a reversal visible.
  for (int i = 0; i < 24; ++i) ihb[1].VarDat[i] = i % 5 ? 0.25f * i : -1.0f;
  const std::vector<float> data = ihb[1].Data;
  const std::vector<float> vardat = ihb[1].VarDat;

  int status = -99;
  orva_tf_all_images(&cb, nullptr, ihb, 2, status);  // axis 1 reversed
  ASSERT_EQ(status, Success);
  // Both blocks start with equal pixels, so the copy taken from block 1 serves for either.
  for (const ImgHeadBlk& b : ihb) {
    EXPECT_EQ(b.Orientation.V, 2);
    EXPECT_EQ(b.Orientation.I, 1);
    // Offset 2, 6 pixels: pixel coordinate 5.5 is the centre of index 3, which becomes 2.
    EXPECT_EQ(b.Center[1].V, 2.0f + 2.0f + 6.0f - 5.5f);
    // Each row of 6 is reversed on its own: element 0 takes old element 5 (2.5), element 6 takes
    // old element 11 (5.5).
    EXPECT_EQ(b.Data[0], data[5]);
    EXPECT_EQ(b.Data[6], data[11]);
    EXPECT_NEAR(b.DetRot[1].V, 0.1f, 1e-7f);
  }
  // The variances have to move with their pixels.
  EXPECT_EQ(ihb[1].VarDat[1], vardat[4]);

  // The argument is the orientation to reach, not a step to apply. Going from 2 to 1 reverses axis
  // 1 again, and 2 + 2 + 6 - 4.5 restores the centre 5.5 exactly.
  orva_tf_all_images(&cb, nullptr, ihb, 1, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Data, data);
  EXPECT_EQ(ihb[1].VarDat, vardat);
  EXPECT_EQ(ihb[1].Center[1].V, 5.5f);
  EXPECT_EQ(ihb[1].Orientation.V, 1);

  // Axes exchanged: the dimensions follow.
  orva_tf_all_images(&cb, nullptr, ihb, 5, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Dim[1], 4);
  EXPECT_EQ(ihb[1].Dim[2], 6);
  // Per-axis values change places along with the axes: axis 1 now has the pixel size of the former
  // axis 2.
  EXPECT_EQ(ihb[1].PixSiz[1].V, 2e-4f);
  // Neighbours along the new axis 1 were one old row of 6 apart.
  EXPECT_EQ(ihb[1].Data[1], data[6]);
}

TEST(OrvaImageGeometry, AllImagesFailuresAndTrace) {
  ImgHeadBlk ihb[2] = {geometry_test_block(), geometry_test_block()};
  ihb[1].Data.resize(20);  // fewer values than Dim[1]*Dim[2]
  const std::vector<float> short_data = ihb[1].Data;
  // Two blocks at level 1: block 0 passes and block 1 fails, which shows how far a failing block
  // gets.
  const CmdBlk cb = geometry_test_cmd(2, 1);
  int status = -99;
  testing::internal::CaptureStdout();
  orva_tf_all_images(&cb, nullptr, ihb, 3, status);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(OrvaErrorContext().Message, "array size too small");
  // The failing block keeps its pixels. The trace below stops after its sx_tf_img, so its header
  // is not written back either, while block 0 has already completed its three steps.
  EXPECT_EQ(ihb[1].Data, short_data);
  EXPECT_EQ(printed,
            "orva_tf_all_images BEGIN\n"
            "  orva_header2params\n  sx_tf_img\n  orva_params2header\n"
            "  orva_header2params\n  sx_tf_img\n"
            "orva_tf_all_images END (status=-1)\n");

  ImgHeadBlk bad[1] = {geometry_test_block()};
  const CmdBlk quiet = geometry_test_cmd(1, 0);
  testing::internal::CaptureStdout();
  // At level 0 a failure prints nothing; the reason is found in the error context.
  orva_tf_all_images(&quiet, nullptr, bad, 17, status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(OrvaErrorContext().Message, "invalid orientation");

  ImgHeadBlk good[1] = {geometry_test_block()};
  const CmdBlk traced = geometry_test_cmd(1, 1);
  testing::internal::CaptureStdout();
  orva_tf_all_images(&traced, nullptr, good, 0, status);
  EXPECT_EQ(status, Success);
  // On success the closing line carries no status. Level 1 gives the steps without the parameter
  // listing that level 2 adds.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "orva_tf_all_images BEGIN\n"
            "  orva_header2params\n  sx_tf_img\n  orva_params2header\n"
            "orva_tf_all_images END\n");
}

}  // namespace
