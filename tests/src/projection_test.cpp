#include "src/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalib/ipol.h"
#include "framework/OrvaError.h"
#include "framework/OrvaRoutine.h"
#include "tests/support/ring_radii.h"
#include "tools/powder_rings.h"

namespace {

constexpr float OUT_DUMMY = -1.0f;

// A command block with one output and one input image block, reference
// system "saxs".
struct ProjectionRun {
  CmdBlk cb;
  ImgBlk ib[2];
  ImgHeadBlk ihb[2];
  ProjectionRun() {
    InitOptions("", TARVEX_VERSION, nullptr, 1, &cb, ib, 2);
    cb.RSys.V = IO_Saxs;
    init_header_block(ihb, 0);
    init_header_block(ihb, 1);
  }
};

void projection_set(IO_float& r, float v, int flag = 1) {
  r.V = v;
  r.I = flag;
}

// Input block 1 with the geometry and pixels of the ring pattern g.
void projection_input(ImgHeadBlk& in, const PowderRings& g) {
  in.I = 1;
  in.ImNum = 1;
  in.Dim[0] = 2;
  in.Dim[1] = g.dim_1;
  in.Dim[2] = g.dim_2;
  in.Data = powder_rings_image(g);
  in.ImgByteLen = in.Data.size() * sizeof(float);
  projection_set(in.Dummy, 0.0f);
  projection_set(in.DDummy, 0.1f);
  projection_set(in.Offset[1], 0.0f);
  projection_set(in.Offset[2], 0.0f);
  projection_set(in.PixSiz[1], static_cast<float>(g.pix_1));
  projection_set(in.PixSiz[2], static_cast<float>(g.pix_2));
  projection_set(in.Center[1], static_cast<float>(g.cen_1));
  projection_set(in.Center[2], static_cast<float>(g.cen_2));
  projection_set(in.SampleDistance, static_cast<float>(g.dis));
  projection_set(in.WaveLength, static_cast<float>(g.wvl));
  for (int n = 1; n <= 3; n++) projection_set(in.DetRot[n], static_cast<float>(g.rot[n - 1]));
  in.Orientation = {1, 1};
  in.Projection = {IO_ProSaxs, 1};
}

// Output block 0 as the framework prepares it: the input's geometry, the
// output dummy in every pixel and, on request, variances of -1.
void projection_output(ImgHeadBlk& out, const ImgHeadBlk& in, float dummy, bool variances) {
  geo_header_copy(&in, &out);
  out.I = 1;
  out.ImNum = in.ImNum;
  out.Dim[0] = 2;
  out.Dim[1] = in.Dim[1];
  out.Dim[2] = in.Dim[2];
  projection_set(out.Dummy, dummy);
  projection_set(out.DDummy, DDSET(dummy));
  out.Data.assign(static_cast<size_t>(out.Dim[1]) * out.Dim[2], dummy);
  if (variances) out.VarDat.assign(out.Data.size(), VarDummy);
}

// The small version of the demo pattern: 256 x 256 pixels of 400 um, the
// detector rotated by (0.05, -0.08, 0.3) rad, the beam off the middle.
PowderRings projection_tilted_rings() {
  PowderRings g;
  g.dim_1 = g.dim_2 = 256;
  g.pix_1 = g.pix_2 = 400e-6;
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  g.width = 0.012;
  powder_rings_center_for_beam(g, 110.0, 118.0);
  return g;
}

void projection_reference(const ImgHeadBlk ihb[], int blk, float& off_1, float& ps_1, float& off_2,
                          float& ps_2) {
  int status = Success;
  GetReference(IO_Saxs, blk, ihb, off_1, off_2, ps_1, ps_2, status);
  ASSERT_EQ(status, Success);
}

TEST(Projection, TiltedRingsBecomeCirclesAtTheirScatteringVector) {
  const PowderRings g = projection_tilted_rings();
  ProjectionRun run;
  projection_input(run.ihb[1], g);
  projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, false);

  // The input rings are ellipses: their radius in the flat-detector
  // coordinate varies by many pixels along the ring.
  float off_1, ps_1, off_2, ps_2;
  projection_reference(run.ihb, 1, off_1, ps_1, off_2, ps_2);
  const RingImage in{run.ihb[1].Data.data(), 256, 256, off_1, ps_1, off_2, ps_2, OUT_DUMMY};
  const RingRadius ellipse = ring_radius(in, 1.0 / g.spacing, 0.06, g.background, 36);
  EXPECT_GT(ellipse.max_sector - ellipse.min_sector, 4.0 * ps_1);

  int status = Failed;
  tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(run.ihb[0].Projection.V, IO_ProWaxs);

  projection_reference(run.ihb, 0, off_1, ps_1, off_2, ps_2);
  const RingImage out{run.ihb[0].Data.data(), 256, 256, off_1, ps_1, off_2, ps_2, OUT_DUMMY};
  const double half_pixel = 0.5 * ps_1;
  for (int n = 1; n <= 4; n++) {
    SCOPED_TRACE("order " + std::to_string(n));
    const double r0 = n / g.spacing;
    const RingRadius r = ring_radius(out, r0, 3.0 * g.width, g.background, 36);
    EXPECT_EQ(r.sectors_used, 36);
    EXPECT_NEAR(r.mean, r0, half_pixel);
    EXPECT_LT(r.max_sector - r.min_sector, half_pixel);
  }
}

TEST(Projection, VariancesOfAConstantChainArePreserved) {
  PowderRings g = projection_tilted_rings();
  ProjectionRun run;
  projection_input(run.ihb[1], g);
  run.ihb[1].VarDat.assign(run.ihb[1].Data.size(), 4.0f);
  projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, true);

  int status = Failed;
  tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
  ASSERT_EQ(status, Success);
  const ImgHeadBlk& out = run.ihb[0];
  int interior = 0;
  for (int32_t i_2 = 64; i_2 < 192; i_2++)
    for (int32_t i_1 = 64; i_1 < 192; i_1++) {
      const size_t k = i_1 + static_cast<size_t>(i_2) * 256;
      if (out.Data[k] == OUT_DUMMY) continue;
      ASSERT_NEAR(out.VarDat[k], 4.0f, 0.04f) << i_1 << "," << i_2;
      interior++;
    }
  EXPECT_GT(interior, 128 * 128 / 2);
}

TEST(Projection, InputWithoutVariancesLeavesTheOutputVariancesUnknown) {
  ProjectionRun run;
  projection_input(run.ihb[1], projection_tilted_rings());
  projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, true);
  int status = Failed;
  tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
  ASSERT_EQ(status, Success);
  int valued = 0;
  for (size_t k = 0; k < run.ihb[0].Data.size(); k++) {
    if (run.ihb[0].Data[k] != OUT_DUMMY) valued++;
    ASSERT_EQ(run.ihb[0].VarDat[k], VarDummy);
  }
  EXPECT_GT(valued, 256 * 256 / 2);
}

// Flat detector to flat detector with the same geometry: every output pixel
// takes the input value at the same scattering coordinate, here the same pixel.
TEST(Projection, SaxsToSaxsWithEqualGeometryCopiesTheImage) {
  ProjectionRun run;
  PowderRings g = projection_tilted_rings();
  projection_input(run.ihb[1], g);
  projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, false);
  run.ihb[0].Projection = {IO_ProSaxs, -1};  // fixed by the user
  TarvexOptions opt;
  opt.cdef = 0;
  int status = Failed;
  tarvex_image(&run.cb, nullptr, run.ihb, opt, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(run.ihb[0].Projection.V, IO_ProSaxs);
  for (size_t k = 0; k < run.ihb[0].Data.size(); k++)
    ASSERT_NEAR(run.ihb[0].Data[k], run.ihb[1].Data[k], 1e-3f * std::fabs(run.ihb[1].Data[k])) << k;
}

TEST(Projection, WaxsInputIsRefusedUnlessPpIsSwitchedOff) {
  ProjectionRun run;
  projection_input(run.ihb[1], projection_tilted_rings());
  run.ihb[1].Projection = {IO_ProWaxs, 1};
  projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, false);
  int status = Success;
  testing::internal::CaptureStderr();
  tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(err,
            "ERROR: The image will not be transformed (Waxs projection -> Waxs projection)\n"
            "       If this is not an error, restart the programs with the option -pp.\n"
            "       or redefine the projection type of the input or output image\n");
  EXPECT_EQ(OrvaErrorContext().RoutineName, "tarvex");

  // With pp off the transform is none: the output is the input resampled in
  // the output geometry (here the same geometry, centre kept).
  TarvexOptions opt;
  opt.pp = 0;
  opt.cdef = 0;
  tarvex_image(&run.cb, nullptr, run.ihb, opt, status);
  ASSERT_EQ(status, Success);
  for (size_t k = 0; k < run.ihb[0].Data.size(); k++)
    ASSERT_NEAR(run.ihb[0].Data[k], run.ihb[1].Data[k], 1e-3f * std::fabs(run.ihb[1].Data[k]));
}

TEST(Projection, RefusedSetups) {
  {
    SCOPED_TRACE("reference system other than saxs");
    ProjectionRun run;
    projection_input(run.ihb[1], projection_tilted_rings());
    projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, false);
    run.cb.RSys.V = IO_Normal;
    int status = Success;
    testing::internal::CaptureStdout();
    tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Failed);
    EXPECT_NE(out.find("ERROR: Reference system Saxs required\n"
                       "       Start program with option -rsys Saxs\n"),
              std::string::npos);
    EXPECT_EQ(run.ihb[0].Data[0], OUT_DUMMY);
  }
  {
    SCOPED_TRACE("three image blocks");
    CmdBlk cb;
    ImgBlk ib[3];
    ImgHeadBlk ihb[3];
    InitOptions("", TARVEX_VERSION, nullptr, 1, &cb, ib, 3);
    for (int k = 0; k < 3; k++) init_header_block(ihb, k);
    int status = Success;
    testing::internal::CaptureStdout();
    tarvex_image(&cb, nullptr, ihb, TarvexOptions{}, status);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(out,
              "\n Calculating ihb[0,0] = Function(ihb[1,0] ihb[2,0] )\n\n"
              "3 images found, 1 input and 1 output image required\n");
  }
  {
    SCOPED_TRACE("input wavelength 0");
    ProjectionRun run;
    projection_input(run.ihb[1], projection_tilted_rings());
    projection_output(run.ihb[0], run.ihb[1], OUT_DUMMY, false);
    run.ihb[1].WaveLength.V = 0.0f;
    int status = Success;
    tarvex_image(&run.cb, nullptr, run.ihb, TarvexOptions{}, status);
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(OrvaErrorContext().Message.rfind("WaveLength = 0 (header of image ", 0), 0u)
        << OrvaErrorContext().Message;
  }
}

// Without a dummy in effect (output dummy 0) every transformed pixel receives
// the interpolated value added to its initial 0; pixels outside keep 0.
TEST(Projection, OutputDummyZeroAccumulates) {
  ProjectionRun run;
  PowderRings g = projection_tilted_rings();
  projection_input(run.ihb[1], g);
  projection_output(run.ihb[0], run.ihb[1], 0.0f, false);
  run.ihb[0].Dim[1] = run.ihb[0].Dim[2] = 512;  // larger than the projected input
  run.ihb[0].Data.assign(512 * 512, 0.0f);
  TarvexOptions opt;
  int status = Failed;
  tarvex_image(&run.cb, nullptr, run.ihb, opt, status);
  ASSERT_EQ(status, Success);
  const std::vector<float> once = run.ihb[0].Data;
  EXPECT_EQ(once[0], 0.0f);  // a corner outside the projected input
  EXPECT_GT(once[256 + 256 * 512], 0.5f);
  // A second pass over the same output adds the same values again.
  tarvex_image(&run.cb, nullptr, run.ihb, opt, status);
  ASSERT_EQ(status, Success);
  for (size_t k = 0; k < once.size(); k++) ASSERT_FLOAT_EQ(run.ihb[0].Data[k], 2.0f * once[k]);
}

struct DefaultRow {
  const char* name;
  int pixsiz_flag;  // flag of the output pixel size
  int center_flag;  // flag of the output centre
  float pix;        // expected pixel size
  float cen;        // expected centre
};

// Range (-5, -5) .. (5, 5) nm^-1 on 100 x 100 pixels at 0.1 m and 0.1 nm:
// default pixel size 1 mm, default centre 50 (offset 0).
TEST(Projection, DefaultPixelSizeAndCentreFromTheRange) {
  const DefaultRow rows[] = {
      {"both derived", 1, 1, 0.001f, 50.0f},
      {"user pixel size", -1, 1, 0.002f, 50.0f},
      {"user centre", 1, -1, 0.001f, 7.0f},
  };
  const WaxsCoord Wmin{0, -5.0, -5.0}, Wmax{0, 5.0, 5.0};
  for (const DefaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    ImgHeadBlk ihb[1];
    init_header_block(ihb, 0);
    ihb[0].Dim[1] = ihb[0].Dim[2] = 100;
    projection_set(ihb[0].PixSiz[1], 0.002f, row.pixsiz_flag);
    projection_set(ihb[0].PixSiz[2], 0.002f, row.pixsiz_flag);
    projection_set(ihb[0].BinSiz[1], 1.0f, 1);
    projection_set(ihb[0].Center[1], 7.0f, row.center_flag);
    projection_set(ihb[0].Center[2], 7.0f, row.center_flag);
    projection_set(ihb[0].SampleDistance, 0.1f);
    projection_set(ihb[0].WaveLength, 1e-10f);
    int status = Failed;
    set_default_pixsiz(0, ihb, Wmin, Wmax, status);
    ASSERT_EQ(status, Success);
    EXPECT_FLOAT_EQ(ihb[0].PixSiz[1].V, row.pix);
    EXPECT_FLOAT_EQ(ihb[0].PixSiz[2].V, row.pix);
    if (row.pixsiz_flag >= 0) {
      EXPECT_FLOAT_EQ(ihb[0].BinSiz[1].V, 0.5f);  // follows the new pixel size
    }
    set_default_center(0, ihb, Wmin, Wmax, status);
    ASSERT_EQ(status, Success);
    EXPECT_NEAR(ihb[0].Center[1].V, row.cen, 1e-4f);
    EXPECT_NEAR(ihb[0].Center[2].V, row.cen, 1e-4f);
  }
}

TEST(Projection, DefaultsRefuseUnusableGeometry) {
  const WaxsCoord Wmin{0, -5.0, -5.0}, Wmax{0, 5.0, 5.0};
  const char* fields[] = {"PixSiz_1", "PixSiz_2", "WaveLength", "SampleDistance"};
  for (int f = 0; f < 4; f++) {
    SCOPED_TRACE(fields[f]);
    ImgHeadBlk ihb[1];
    init_header_block(ihb, 0);
    ihb[0].Dim[1] = ihb[0].Dim[2] = 100;
    IO_float* zero[] = {&ihb[0].PixSiz[1], &ihb[0].PixSiz[2], &ihb[0].WaveLength,
                        &ihb[0].SampleDistance};
    projection_set(*zero[f], 0.0f);
    projection_set(ihb[0].Center[1], 7.0f);
    int status = Success;
    set_default_pixsiz(0, ihb, Wmin, Wmax, status);
    EXPECT_EQ(status, Failed);
    status = Success;
    set_default_center(0, ihb, Wmin, Wmax, status);
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(ihb[0].Center[1].V, 7.0f);
  }
}

}  // namespace

namespace {

// A small non-square ring frame with some dummy pixels and variances; the
// output prepared for it (with variances on request).
void projection_small_frame(ProjectionRun& run, bool variances, float scale) {
  PowderRings g = projection_tilted_rings();
  g.dim_1 = 48;
  g.dim_2 = 40;
  g.pix_1 = g.pix_2 = 2e-3;
  powder_rings_center_for_beam(g, 20.0, 17.0);
  projection_input(run.ihb[1], g);
  ImgHeadBlk& in = run.ihb[1];
  projection_set(in.Dummy, OUT_DUMMY);
  for (float& v : in.Data) v *= scale;
  for (size_t k = 3; k < in.Data.size(); k += 29) in.Data[k] = OUT_DUMMY;
  in.VarDat.resize(in.Data.size());
  for (size_t k = 0; k < in.VarDat.size(); k++) in.VarDat[k] = 0.5f + static_cast<float>(k % 3);
  projection_output(run.ihb[0], in, OUT_DUMMY, variances);
}

std::string projection_bits(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// How the output of a small run is made: as NewImage fills it, or as the image loop leaves it for
// the projection (fresh: unfilled, garbage in its arrays, marked with the fill), and its size
// (0: that of the input); apart: by tarvex_project_arrays from copies of the input arrays onto
// output arrays that hold NaN (the blocks keep no arrays).
struct SmallOutput {
  bool fresh = false;
  int32_t dim_1 = 0, dim_2 = 0;
  bool apart = false;
};

void projection_small_output(ProjectionRun& run, bool variances, const SmallOutput& o) {
  ImgHeadBlk& out = run.ihb[0];
  if (o.dim_1 > 0) {
    out.Dim[1] = o.dim_1;
    out.Dim[2] = o.dim_2;
    out.Data.assign(static_cast<size_t>(o.dim_1) * static_cast<size_t>(o.dim_2), OUT_DUMMY);
    if (variances) out.VarDat.assign(out.Data.size(), VarDummy);
  }
  if (o.fresh) {
    std::fill(out.Data.begin(), out.Data.end(), std::numeric_limits<float>::quiet_NaN());
    std::fill(out.VarDat.begin(), out.VarDat.end(), 12345.0f);
    out.Unfilled = OrvaUnfilled{true, OUT_DUMMY, VarDummy};
  }
}

// The reference geometry of both blocks of run, its input centred at cen_1.
struct SmallGeometry {
  WParams I0, I1;
  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
};

void projection_small_geometry(ProjectionRun& run, float cen_1, SmallGeometry& g) {
  run.ihb[1].Center[1].V = cen_1;
  const ImgHeadBlk& in = run.ihb[1];
  waxs_Init(&g.I1, 1, WAVENUMBER(in.WaveLength.V), in.DetRot[1].V, in.DetRot[2].V, in.DetRot[3].V);
  waxs_Init(&g.I0, 1, WAVENUMBER(in.WaveLength.V), 0.0, 0.0, 0.0);
  for (int b = 0; b < 2; b++)
    projection_reference(run.ihb, b, g.Off_1[b], g.Ps_1[b], g.Off_2[b], g.Ps_2[b]);
}

// Projects the small frame of run into its output with the reference geometry of both blocks
// and the given thread count and map.
void projection_small_project(ProjectionRun& run, float cen_1, int threads, bool use_map) {
  SmallGeometry g;
  projection_small_geometry(run, cen_1, g);
  int status = Failed;
  tarvex_project(&run.ihb[0], &run.ihb[1], &g.I0, &g.I1, 1, g.Off_1, g.Off_2, g.Ps_1, g.Ps_2,
                 threads, use_map, status);
  EXPECT_EQ(status, Success);
  // A new image is written whole: nothing of its fill is left to make.
  EXPECT_FALSE(run.ihb[0].Unfilled.pending);
}

// The output of run's small frame projected apart from the blocks (SmallOutput::apart).
std::string projection_small_apart(ProjectionRun& run, bool variances, float cen_1, int threads,
                                   bool use_map) {
  SmallGeometry g;
  projection_small_geometry(run, cen_1, g);
  const std::vector<float> data = run.ihb[1].Data, var = run.ihb[1].VarDat;
  std::vector<float> out(run.ihb[0].Data.size(), std::nanf(""));
  std::vector<float> out_var(run.ihb[0].VarDat.size(), std::nanf(""));
  for (ImgHeadBlk& h : run.ihb) {
    std::vector<float>().swap(h.Data);
    std::vector<float>().swap(h.VarDat);
  }
  TarvexProjectArrays a;
  a.in_data = data.data();
  a.in_var = var.data();
  a.out_data = out.data();
  a.out_var = variances ? out_var.data() : nullptr;
  int status = Failed;
  tarvex_project_arrays(&run.ihb[0], &run.ihb[1], a, &g.I0, &g.I1, 1, g.Off_1, g.Off_2, g.Ps_1,
                        g.Ps_2, threads, use_map, status);
  EXPECT_EQ(status, Success);
  return projection_bits(out) + projection_bits(out_var);
}

// The output (pixels and variances) of a projection of the small frame with
// the reference geometry of both blocks and the given thread count and map.
std::string projection_small_run(bool variances, float scale, float cen_1, int threads,
                                 bool use_map, const SmallOutput& o = SmallOutput{}) {
  ProjectionRun run;
  projection_small_frame(run, variances, scale);
  projection_small_output(run, variances, o);
  if (o.apart) return projection_small_apart(run, variances, cen_1, threads, use_map);
  projection_small_project(run, cen_1, threads, use_map);
  return projection_bits(run.ihb[0].Data) + projection_bits(run.ihb[0].VarDat);
}

}  // namespace

// A series of calls: every thread count, with and without the map, gives the
// bits of the direct single-threaded path. The map is built once for each
// geometry and reused while it holds; a map over the limit falls back to the
// direct path with the same bits.
TEST(ProjectionThreads, SameBitsForAnyThreadCountWithAndWithoutTheMap) {
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    projection_map_reset();
    // The geometry changes at call 4; the first call of each geometry is
    // computed directly, the second builds the map, the third reuses it.
    const float centres[] = {20.0f, 20.0f, 20.0f, 23.5f, 23.5f, 23.5f};
    std::string direct[6];
    for (int c = 0; c < 6; c++)
      direct[c] = projection_small_run(variances, 1.0f + c, centres[c], 1, false);
    EXPECT_FALSE(direct[2] == direct[3]);
    EXPECT_EQ(projection_map_count().builds, 0);
    for (int threads : {1, 2, 7}) {
      SCOPED_TRACE(threads);
      projection_map_reset();
      for (int c = 0; c < 6; c++) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(projection_small_run(variances, 1.0f + c, centres[c], threads, false) ==
                    direct[c]);
        EXPECT_TRUE(projection_small_run(variances, 1.0f + c, centres[c], threads, true) ==
                    direct[c]);
      }
      const ProjectionMapCount count = projection_map_count();
      EXPECT_EQ(count.builds, 2);
      EXPECT_EQ(count.reuses, 2);
      EXPECT_EQ(count.fallbacks, 0);
    }
    projection_map_reset();
    projection_map_limit(48 * 40 * 9 - 1);
    EXPECT_TRUE(projection_small_run(variances, 1.0f, centres[0], 2, true) == direct[0]);
    EXPECT_TRUE(projection_small_run(variances, 2.0f, centres[1], 2, true) == direct[1]);
    EXPECT_EQ(projection_map_count().fallbacks, 1);
    EXPECT_EQ(projection_map_count().builds, 0);
    // Room for the positions but not for their precomputed form.
    projection_map_reset();
    projection_map_limit(48 * 40 * 9);
    for (int c = 0; c < 3; c++)
      EXPECT_TRUE(projection_small_run(variances, 1.0f + c, centres[c], 2, true) == direct[c]);
    EXPECT_EQ(projection_map_count().builds, 1);
  }
  // One geometry, frames with and without variances in turn: the map holds its positions as
  // they are or in their precomputed form, and makes each from the other.
  const bool mixed[] = {false, false, false, true, true, false, true, false};
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    projection_map_reset();
    for (int c = 0; c < 8; c++) {
      const std::string want = projection_small_run(mixed[c], 1.0f + c, 20.0f, threads, false);
      EXPECT_TRUE(projection_small_run(mixed[c], 1.0f + c, 20.0f, threads, true) == want) << c;
    }
    EXPECT_EQ(projection_map_count().builds, 1);
  }
  projection_map_reset();
}

// A series that goes on (projection_map_series) maps its first geometry at the first call,
// with the bits of the direct path; a later geometry is mapped at its second call as before.
TEST(ProjectionThreads, SeriesMapsItsFirstGeometryAtOnce) {
  const float centres[] = {20.0f, 20.0f, 23.5f, 23.5f};
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    std::string direct[4];
    for (int c = 0; c < 4; c++)
      direct[c] = projection_small_run(variances, 1.0f + c, centres[c], 1, false);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      projection_map_reset();
      const long builds[] = {1, 1, 1, 2};
      for (int c = 0; c < 4; c++) {
        SCOPED_TRACE(c);
        projection_map_series(true);
        EXPECT_TRUE(projection_small_run(variances, 1.0f + c, centres[c], threads, true) ==
                    direct[c]);
        EXPECT_EQ(projection_map_count().builds, builds[c]);
      }
    }
  }
  projection_map_reset();
}

// Arrays given apart from the blocks, the output holding anything at first:
// the bits of a projection onto a new image, for any thread count, directly,
// building the map and reusing it.
TEST(ProjectionThreads, ArraysGivenApartGetTheBitsOfANewImage) {
  const SmallOutput apart{false, 0, 0, true};
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    std::string direct[3];
    for (int c = 0; c < 3; c++)
      direct[c] = projection_small_run(variances, 1.0f + c, 20.0f, 1, false);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(threads);
      projection_map_reset();
      for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(projection_small_run(variances, 1.0f + c, 20.0f, threads, false, apart) ==
                    direct[c]);
        EXPECT_TRUE(projection_small_run(variances, 1.0f + c, 20.0f, threads, true, apart) ==
                    direct[c]);
      }
      EXPECT_EQ(projection_map_count().builds, 1);
      EXPECT_EQ(projection_map_count().reuses, 1);
    }
  }
  projection_map_reset();
}

// A new image left unfilled by the loop is written once, with the bits of the image filled
// first and updated: in every thread count, with and without the map and variances, the pixels
// outside the projected input (the output is larger) holding the dummy.
TEST(ProjectionThreads, NewImageWrittenOnceHasTheBitsOfTheFilledOne) {
  const SmallOutput filled{false, 64, 56}, fresh{true, 64, 56};
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    projection_map_reset();
    std::string want[3];
    for (int c = 0; c < 3; c++)
      want[c] = projection_small_run(variances, 1.0f + c, 20.0f, 1, false, filled);
    size_t dummies = 0;
    for (size_t k = 0; k < 64 * 56; k++) {
      float v;
      std::memcpy(&v, want[0].data() + k * sizeof v, sizeof v);
      dummies += v == OUT_DUMMY ? 1 : 0;
    }
    EXPECT_GT(dummies, 64u * 56u - 48u * 40u);
    for (int threads : {1, 2, 7}) {
      for (bool use_map : {false, true}) {
        SCOPED_TRACE(std::to_string(threads) + (use_map ? " threads, map" : " threads"));
        projection_map_reset();
        // Direct, then the map built, then reused.
        for (int c = 0; c < 3; c++)
          EXPECT_TRUE(projection_small_run(variances, 1.0f + c, 20.0f, threads, use_map, fresh) ==
                      want[c])
              << c;
      }
    }
  }
  projection_map_reset();
}

// An image that holds values already (a sum over passes) is updated as before: the second
// projection into the output of a fresh first one adds to it, with the bits of two projections
// into a filled image.
TEST(ProjectionThreads, ImageHoldingValuesIsAddedTo) {
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    std::string result[2];
    for (bool fresh : {false, true}) {
      ProjectionRun run;
      projection_small_frame(run, variances, 1.0f);
      projection_small_output(run, variances, SmallOutput{fresh, 0, 0});
      projection_small_project(run, 20.0f, 2, true);
      const std::vector<float> once = run.ihb[0].Data;
      projection_small_project(run, 20.0f, 2, true);
      size_t valued = 0, doubled = 0;
      for (size_t k = 0; k < once.size(); k++) {
        if (once[k] == OUT_DUMMY) continue;
        valued++;
        doubled += run.ihb[0].Data[k] == 2.0f * once[k] ? 1 : 0;
      }
      EXPECT_GT(valued, 100u);
      EXPECT_EQ(doubled, valued);
      result[fresh] = projection_bits(run.ihb[0].Data) + projection_bits(run.ihb[0].VarDat);
    }
    EXPECT_TRUE(result[0] == result[1]);
  }
  projection_map_reset();
}

// The thread count and map switch from the environment texts.
TEST(ProjectionThreads, EnvironmentValues) {
  struct Row {
    const char* text;
    int threads;  // 0: the hardware concurrency
    int threads_status;
    int map;
    int map_status;
  };
  const Row rows[] = {
      {nullptr, 0, Success, 1, Success}, {"", 0, Success, 1, Success},
      {" 1 ", 1, Success, 1, Success},   {"0", 1, Failed, 0, Success},
      {"7", 7, Success, 0, Failed},      {"256", 256, Success, 0, Failed},
      {"257", 1, Failed, 0, Failed},     {"-2", 1, Failed, 0, Failed},
      {"2x", 1, Failed, 0, Failed},      {"99999999999999999999", 1, Failed, 0, Failed},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text ? r.text : "(unset)");
    int status = -99;
    const int threads = tarvex_threads(r.text, status);
    EXPECT_EQ(status, r.threads_status);
    if (r.threads) {
      EXPECT_EQ(threads, r.threads);
    } else {
      EXPECT_GE(threads, 1);
      EXPECT_LE(threads, PROJECTION_MAX_THREADS);
    }
    status = -99;
    EXPECT_EQ(tarvex_map_switch(r.text, status), r.map);
    EXPECT_EQ(status, r.map_status);
  }
}
