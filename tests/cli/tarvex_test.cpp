// Runs of the tarvex program on files made in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/ring_radii.h"
#include "tools/powder_rings.h"

namespace {

constexpr int TARVEX_FAILED_EXIT = 255;  // status Failed (-1) as the shell sees it

// A 64 x 64 ring pattern on a rotated detector, scaled by `scale`.
CliImage tarvex_rings(int32_t number, float scale, const char* projection = "Saxs") {
  PowderRings g;
  g.dim_1 = g.dim_2 = 64;
  g.pix_1 = g.pix_2 = 1.6e-3;
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  g.width = 0.03;
  powder_rings_center_for_beam(g, 28.0, 30.0);
  CliImage im;
  im.number = number;
  im.dim_1 = g.dim_1;
  im.dim_2 = g.dim_2;
  im.data = powder_rings_image(g);
  for (float& v : im.data) v *= scale;
  const auto f = [](double v) { return std::to_string(v); };
  im.keys = {{"Dummy", "-1"},
             {"DDummy", "0.1"},
             {"Offset_1", "0"},
             {"Offset_2", "0"},
             {"PSize_1", f(g.pix_1)},
             {"PSize_2", f(g.pix_2)},
             {"Center_1", f(g.cen_1)},
             {"Center_2", f(g.cen_2)},
             {"SampleDistance", f(g.dis)},
             {"WaveLength", "1e-10"},
             {"DetectorRotation_1", f(g.rot[0])},
             {"DetectorRotation_2", f(g.rot[1])},
             {"DetectorRotation_3", f(g.rot[2])},
             {"ProjectionType", projection}};
  return im;
}

std::vector<CliImage> tarvex_series(int n) {
  std::vector<CliImage> images;
  for (int k = 1; k <= n; k++) images.push_back(tarvex_rings(k, static_cast<float>(k)));
  return images;
}

std::string tarvex() {
  return cli_program("tarvex");
}

bool tarvex_has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Output pixels that hold data in both images and the ratio of their values.
void tarvex_expect_ratio(const CliRead& a, const CliRead& base, float ratio) {
  ASSERT_TRUE(a.found);
  ASSERT_TRUE(base.found);
  ASSERT_EQ(a.data.size(), base.data.size());
  int compared = 0;
  for (size_t k = 0; k < a.data.size(); k++) {
    if (base.data[k] <= 0.0f || a.data[k] == -1.0f) continue;
    ASSERT_NEAR(a.data[k], ratio * base.data[k], 1e-4f * ratio * base.data[k]) << k;
    compared++;
  }
  EXPECT_GT(compared, 1000);
}

TEST(TarvexCli, NoArgumentsPromptsForEveryPositionalArgument) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  // Answers: input, output, then the defaults for the other nine prompts.
  const CliRun r = cli_run(dir, tarvex(), "", "in.olm\nout.olm\n\n\n\n\n\n\n\n\n\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tarvex_has(r.out, "Usage: tarvex [options] \n"));
  EXPECT_TRUE(tarvex_has(r.out, "   tarvex tarvex V4.29 2015-10-03"));
  EXPECT_TRUE(tarvex_has(r.out, "Detector Rotations\n"));
  EXPECT_TRUE(tarvex_has(r.out, "                _| 3 (against primary beam)\n"));
  const char* prompts[] = {"Input sequence 1",
                           "Output sequence",
                           "First image of input sequence 1",
                           "Last image of input sequence 1",
                           "Increment of input sequence 1",
                           "Output dummy, e.g.",
                           "Output dimension 1, e.g.",
                           "Output dimension 2, e.g.",
                           " first rotation: ccw around axis 1 (rad or '_' and unit)",
                           "second rotation: ccw around axis 2 (rad or '_' and unit)",
                           " third rotation: ccw around axis 3 (rad or '_' and unit)"};
  for (const char* p : prompts) EXPECT_TRUE(tarvex_has(r.out, p)) << p;
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
}

TEST(TarvexCli, OnlyTheInputNameTakesEveryOtherDefault) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(2)));
  const CliRun r = cli_run(dir, tarvex(), "in.olm");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(tarvex_has(r.out, "Output sequence"));  // no prompting
  EXPECT_TRUE(tarvex_has(r.out, "i/p file           : in.olm\n"));
  EXPECT_FALSE(tarvex_has(r.out, "detctor rotation"));
  EXPECT_TRUE(cli_read_olm(dir.file("output.olm"), 1).found);
  EXPECT_TRUE(cli_read_olm(dir.file("output.olm"), 2).found);
}

TEST(TarvexCli, ObsoleteRotationOptions) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  {
    SCOPED_TRACE("-rot1 30 without +rot");
    const CliRun r = cli_run(dir, tarvex(), "-rot1 30 in.olm out.olm");
    EXPECT_EQ(r.code, TARVEX_FAILED_EXIT);
    EXPECT_TRUE(tarvex_has(r.out, "ATTENTION: You are using the option -rot1 <rot1[deg]>"));
    EXPECT_TRUE(tarvex_has(r.out, "           The options -rot1, -rot2 and -rot3 are obsolete.\n"));
    EXPECT_FALSE(tarvex_has(r.out, "Reading image"));
    EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 1).found);
  }
  {
    SCOPED_TRACE("+rot -rot1 30");
    const CliRun r = cli_run(dir, tarvex(), "+rot -rot1 30 in.olm out.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(tarvex_has(r.out, "ATTENTION"));
    EXPECT_FALSE(tarvex_has(r.out, "are obsolete"));
    EXPECT_TRUE(tarvex_has(r.out, "detctor rotation 1 : 30_deg\n")) << r.out;
    EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
  }
}

TEST(TarvexCli, MoreThanElevenArgumentsWarnAndRun) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  const CliRun r = cli_run(dir, tarvex(), "in.olm out.olm 1 1 1 -1 64 64 0.05 -0.08 0.3 extra");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tarvex_has(r.out, "Too many arguments"));
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
}

TEST(TarvexCli, RefusedRuns) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("waxs.olm"), {tarvex_rings(1, 1.0f, "Waxs")}));
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  {
    SCOPED_TRACE("a wide-angle input");
    const CliRun r = cli_run(dir, tarvex(), "waxs.olm out.olm");
    EXPECT_EQ(r.code, TARVEX_FAILED_EXIT);
    EXPECT_TRUE(
        tarvex_has(r.err,
                   "ERROR: The image will not be transformed (Waxs projection -> Waxs projection)\n"
                   "       If this is not an error, restart the programs with the option -pp.\n"
                   "       or redefine the projection type of the input or output image\n"));
    EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 1).found);
  }
  {
    SCOPED_TRACE("a wide-angle input with -pp");
    const CliRun r = cli_run(dir, tarvex(), "-pp waxs.olm out2.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(cli_read_olm(dir.file("out2.olm"), 1).found);
  }
  {
    SCOPED_TRACE("-rsys normal");
    const CliRun r = cli_run(dir, tarvex(), "-rsys normal in.olm out3.olm");
    EXPECT_EQ(r.code, TARVEX_FAILED_EXIT);
    EXPECT_TRUE(tarvex_has(r.out,
                           "ERROR: Reference system Saxs required\n"
                           "       Start program with option -rsys Saxs\n"));
  }
}

TEST(TarvexCli, SummedAndAddedOutputs) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(10)));
  ASSERT_EQ(cli_run(dir, tarvex(), "in.olm one.olm 1 1").code, 0);
  const CliRead one = cli_read_olm(dir.file("one.olm"), 1);
  {
    SCOPED_TRACE("output increment 0: one image, the sum of ten");
    const CliRun r = cli_run(dir, tarvex(), "-oinc 0 in.olm sum.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    tarvex_expect_ratio(cli_read_olm(dir.file("sum.olm"), 1), one, 55.0f);
    EXPECT_FALSE(cli_read_olm(dir.file("sum.olm"), 2).found);
  }
  {
    SCOPED_TRACE("-add 3: images after passes 3, 6, 9 and 10");
    const CliRun r = cli_run(dir, tarvex(), "-add 3 in.olm add.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    const int32_t numbers[] = {1, 4, 7, 10};
    const float sums[] = {6.0f, 15.0f, 24.0f, 10.0f};
    for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(numbers[k]);
      tarvex_expect_ratio(cli_read_olm(dir.file("add.olm"), numbers[k]), one, sums[k]);
    }
    EXPECT_FALSE(cli_read_olm(dir.file("add.olm"), 2).found);
  }
}

TEST(TarvexCli, FilePatterns) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(3)));
  {
    SCOPED_TRACE("one input file to many output files");
    const CliRun r = cli_run(dir, tarvex(), "in.olm out%%.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* name : {"out01.olm", "out02.olm", "out03.olm"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(cli_read_olm(dir.file(name), 1).found);
    }
  }
  {
    SCOPED_TRACE("many input files to one output file");
    for (int k = 1; k <= 3; k++)
      ASSERT_TRUE(cli_write_olm(dir.file("s" + std::to_string(k) + ".olm"),
                                {tarvex_rings(1, static_cast<float>(k))}));
    const CliRun r = cli_run(dir, tarvex(), "s%.olm,1,3 gather.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    const CliRead first = cli_read_olm(dir.file("gather.olm"), 1);
    tarvex_expect_ratio(cli_read_olm(dir.file("gather.olm"), 3), first, 3.0f);
  }
}

TEST(TarvexCli, MissingInputImageIsSkipped) {
  CliDir dir;
  std::vector<CliImage> images = tarvex_series(4);
  images.erase(images.begin() + 2);  // images 1, 2, 4
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), images));
  const CliRun r = cli_run(dir, tarvex(), "in.olm out.olm 1 4");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tarvex_has(r.out, "Image : 3 missing\n")) << r.out;
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
  EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 3).found);
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 4).found);
}

TEST(TarvexCli, DisplacementFiles) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  {
    SCOPED_TRACE("naming the files switches them on");
    const CliRun r = cli_run(dir, tarvex(), "-xyna file.olm in.olm out.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    const CliRead x = cli_read_olm(dir.file("xfile.olm"), 1);
    const CliRead y = cli_read_olm(dir.file("yfile.olm"), 1);
    ASSERT_TRUE(x.found);
    ASSERT_TRUE(y.found);
    EXPECT_EQ(x.dim_1, 64);
    EXPECT_EQ(cli_read_key(dir.file("xfile.olm"), 1, "DisplacedProjectionType"), "Waxs");
    EXPECT_EQ(cli_read_key(dir.file("xfile.olm"), 1, "ProjectionType"), "Saxs");
  }
  {
    SCOPED_TRACE("-xy keeps them off");
    const CliRun r = cli_run(dir, tarvex(), "-xy -xyna other.olm in.olm out2.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(cli_read_olm(dir.file("xother.olm"), 1).found);
  }
}

TEST(TarvexCli, VariancesOfAConstantChain) {
  CliDir dir;
  CliImage im = tarvex_rings(1, 1.0f);
  im.var.assign(im.data.size(), 4.0f);
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {im}));
  const CliRun r = cli_run(dir, tarvex(), "+var in.olm out.olm");
  EXPECT_EQ(r.code, 0) << r.err;
  const CliRead out = cli_read_olm(dir.file("out.olm"), 1);
  const CliRead var = cli_read_olm(dir.file("out.olm"), 1, -1);
  ASSERT_TRUE(var.found);
  int interior = 0;
  for (int32_t i_2 = 16; i_2 < 48; i_2++)
    for (int32_t i_1 = 16; i_1 < 48; i_1++) {
      const size_t k = i_1 + static_cast<size_t>(i_2) * 64;
      if (out.data[k] == -1.0f) continue;
      EXPECT_NEAR(var.data[k], 4.0f, 0.04f) << i_1 << "," << i_2;
      interior++;
    }
  EXPECT_GT(interior, 500);
}

TEST(TarvexCli, OtherImagesOfTheOutputFileAreKept) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  ASSERT_TRUE(cli_write_olm(dir.file("out.olm"), {tarvex_rings(7, 3.0f)}));
  const std::string before = cli_read_file(dir.file("out.olm"));
  {
    SCOPED_TRACE("a failing run");
    const CliRun r = cli_run(dir, tarvex(), "-rsys normal in.olm out.olm");
    EXPECT_EQ(r.code, TARVEX_FAILED_EXIT);
    EXPECT_EQ(cli_read_file(dir.file("out.olm")), before);
  }
  {
    SCOPED_TRACE("a successful run adds image 1");
    const CliRead seven = cli_read_olm(dir.file("out.olm"), 7);
    const CliRun r = cli_run(dir, tarvex(), "in.olm out.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
    const CliRead again = cli_read_olm(dir.file("out.olm"), 7);
    ASSERT_TRUE(again.found);
    EXPECT_EQ(again.data, seven.data);
    EXPECT_EQ(cli_read_key(dir.file("out.olm"), 7, "Center_1"),
              cli_read_key(dir.file("in.olm"), 1, "Center_1"));
  }
}

// The demo pattern, stored in each raster orientation: the output rings are
// circles at |sp| = n / 5.838 nm^-1 within half an output pixel.
TEST(TarvexCli, DemoRingsBecomeCirclesInEveryOrientation) {
  CliDir dir;
  for (int ori = 1; ori <= 8; ori++) {
    SCOPED_TRACE("orientation " + std::to_string(ori));
    const std::string in = "rings" + std::to_string(ori) + ".olm";
    const std::string out = "waxs" + std::to_string(ori) + ".olm";
    ASSERT_EQ(cli_run(dir, cli_program("powder_demo"), in + " " + std::to_string(ori)).code, 0);
    const CliRun r = cli_run(dir, tarvex(), in + " " + out);
    ASSERT_EQ(r.code, 0) << r.err;
    const CliRead w = cli_read_olm(dir.file(out), 1);
    ASSERT_TRUE(w.found);
    const std::string o = dir.file(out);
    const float wvl = cli_read_float(o, 1, "WaveLength");
    const float dis = cli_read_float(o, 1, "SampleDistance");
    const double k = 1e-9 / wvl;
    float off[2], ps[2];
    const char* offkey[2] = {"Offset_1", "Offset_2"};
    const char* cenkey[2] = {"Center_1", "Center_2"};
    const char* pixkey[2] = {"PSize_1", "PSize_2"};
    for (int a = 0; a < 2; a++) {
      off[a] = cli_read_float(o, 1, offkey[a]) - cli_read_float(o, 1, cenkey[a]) + 0.5f;
      ps[a] = static_cast<float>(k * cli_read_float(o, 1, pixkey[a]) / dis);
    }
    const RingImage img{w.data.data(), w.dim_1, w.dim_2, off[0], ps[0], off[1], ps[1], -1.0f};
    for (int n = 1; n <= 4; n++) {
      SCOPED_TRACE("order " + std::to_string(n));
      const double r0 = n / 5.838;
      const RingRadius rr = ring_radius(img, r0, 0.012, 1.0, 36);
      EXPECT_GE(rr.sectors_used, 30);
      EXPECT_NEAR(rr.mean, r0, 0.5 * ps[0]);
      EXPECT_LT(rr.max_sector - rr.min_sector, 0.5 * ps[0]);
    }
  }
}

}  // namespace
