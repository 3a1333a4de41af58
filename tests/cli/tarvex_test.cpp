// Runs of the tarvex program on files made in the test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_rings.h"
#include "tests/cli/cli_support.h"
#include "tests/support/ring_radii.h"
#include "tools/powder_rings.h"

namespace {

// Runs tarvex as a separate process on small OLM files and checks its exit status, its printed
// text and the files it leaves. The input comes from tarvex_rings, directly or through the series
// helpers; a test stores it in its CliDir, starts the program with cli_run and reads the result
// back. In a series, image k is k times the first, which is what the expected sums and ratios rest
// on. The later tests set TARVEX_THREADS and TARVEX_MAP through TarvexEnv, and most compare the
// result with a run on one thread.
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
  // Works on the geometry set above, so it stays after those lines; the centre keys below take
  // cen_1 and cen_2 from g afterwards.
  powder_rings_center_for_beam(g, 28.0, 30.0);
  CliImage im;
  im.number = number;
  im.dim_1 = g.dim_1;
  im.dim_2 = g.dim_2;
  im.data = powder_rings_image(g);
  // Scaling is the only difference between the frames of a series, so their outputs must be
  // proportional.
  for (float& v : im.data) v *= scale;
  // to_string prints six decimals, enough for 1.6e-3 (0.001600). The wavelength would become
  // 0.000000 and is therefore given as text.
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

// Images are numbered from 1 and image k is scaled by k, so the images 1 to n add up to n * (n +
// 1) / 2 times the first.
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
    // Leaves out dummies in either image, and zeros in the base, for which the relative tolerance
    // below would be zero.
    if (base.data[k] <= 0.0f || a.data[k] == -1.0f) continue;
    // An assertion that stops at the first bad pixel, so that a wrong image does not produce
    // thousands of messages.
    ASSERT_NEAR(a.data[k], ratio * base.data[k], 1e-4f * ratio * base.data[k]) << k;
    compared++;
  }
  // Without a minimum count, an image of nothing but dummies would pass.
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
  // Each text is searched for by itself, so the order of the prompts is not checked here.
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
  // The words must match the program's output letter for letter, since a mistyped text would
  // always pass a check for absence. The +rot run in the next test finds the same words in its
  // output.
  EXPECT_FALSE(tarvex_has(r.out, "detctor rotation"));
  // With no output name given, the images go to output.olm.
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
    // The refusal has to come before the first image is read, not merely before one is written.
    EXPECT_FALSE(tarvex_has(r.out, "Reading image"));
    EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 1).found);
  }
  {
    SCOPED_TRACE("+rot -rot1 30");
    const CliRun r = cli_run(dir, tarvex(), "+rot -rot1 30 in.olm out.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(tarvex_has(r.out, "ATTENTION"));
    EXPECT_FALSE(tarvex_has(r.out, "are obsolete"));
    // The plain number 30 is taken as degrees.
    EXPECT_TRUE(tarvex_has(r.out, "detctor rotation 1 : 30_deg\n")) << r.out;
    EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
  }
}

TEST(TarvexCli, MoreThanElevenArgumentsWarnAndRun) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  // The eleven positional arguments end with the third rotation, 0.3; "extra" is the twelfth and
  // leads to the warning but not to a failure.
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
    // The output projection is Waxs unless set otherwise, so an input that is already Waxs leaves
    // nothing to transform and is refused without -pp.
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
    // A new output name for each run, so that a file found or missing can be put down to that run.
    const CliRun r = cli_run(dir, tarvex(), "-pp waxs.olm out2.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(cli_read_olm(dir.file("out2.olm"), 1).found);
  }
  {
    SCOPED_TRACE("-rsys normal");
    const CliRun r = cli_run(dir, tarvex(), "-rsys normal in.olm out3.olm");
    EXPECT_EQ(r.code, TARVEX_FAILED_EXIT);
    // This message is expected on standard output, while the projection error above goes to
    // standard error.
    EXPECT_TRUE(tarvex_has(r.out,
                           "ERROR: Reference system Saxs required\n"
                           "       Start program with option -rsys Saxs\n"));
  }
}

TEST(TarvexCli, SummedAndAddedOutputs) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(10)));
  // Image 1 alone, projected with the same options, is the base for the ratios below.
  ASSERT_EQ(cli_run(dir, tarvex(), "in.olm one.olm 1 1").code, 0);
  const CliRead one = cli_read_olm(dir.file("one.olm"), 1);
  {
    SCOPED_TRACE("output increment 0: one image, the sum of ten");
    const CliRun r = cli_run(dir, tarvex(), "-oinc 0 in.olm sum.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    // The scales 1 to 10 add up to 55.
    tarvex_expect_ratio(cli_read_olm(dir.file("sum.olm"), 1), one, 55.0f);
    EXPECT_FALSE(cli_read_olm(dir.file("sum.olm"), 2).found);
  }
  {
    SCOPED_TRACE("-add 3: images after passes 3, 6, 9 and 10");
    const CliRun r = cli_run(dir, tarvex(), "-add 3 in.olm add.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    const int32_t numbers[] = {1, 4, 7, 10};
    // 1 + 2 + 3, 4 + 5 + 6 and 7 + 8 + 9; image 10 is left over and is written as a sum of one.
    // The output numbers are those of the first image in each sum.
    const float sums[] = {6.0f, 15.0f, 24.0f, 10.0f};
    for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(numbers[k]);
      tarvex_expect_ratio(cli_read_olm(dir.file("add.olm"), numbers[k]), one, sums[k]);
    }
    // Number 2 lies inside the first sum and must not appear as an image of its own.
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
      // The series number goes into the file name, so each file holds its image under number 1.
      EXPECT_TRUE(cli_read_olm(dir.file(name), 1).found);
    }
  }
  {
    SCOPED_TRACE("many input files to one output file");
    for (int k = 1; k <= 3; k++)
      ASSERT_TRUE(cli_write_olm(dir.file("s" + std::to_string(k) + ".olm"),
                                {tarvex_rings(1, static_cast<float>(k))}));
    // One percent sign stands for one digit: s% gives s1.olm, where out%% above gives out01.olm.
    const CliRun r = cli_run(dir, tarvex(), "s%.olm,1,3 gather.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    const CliRead first = cli_read_olm(dir.file("gather.olm"), 1);
    // The inputs all hold image number 1, but in the shared output they are numbered after their
    // files, so the image from s3.olm is number 3 and three times the first.
    tarvex_expect_ratio(cli_read_olm(dir.file("gather.olm"), 3), first, 3.0f);
  }
}

TEST(TarvexCli, MissingInputImageIsSkipped) {
  CliDir dir;
  std::vector<CliImage> images = tarvex_series(4);
  images.erase(images.begin() + 2);  // images 1, 2, 4
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), images));
  // The range names image 3 although the file lacks it; the run reports it, goes on to image 4 and
  // still ends with 0.
  const CliRun r = cli_run(dir, tarvex(), "in.olm out.olm 1 4");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(tarvex_has(r.out, "Image : 3 missing\n")) << r.out;
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
  // Output numbers follow the input numbers, so the gap stays and image 4 does not move up to 3.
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
    // The name given with -xyna gets an x or a y in front, one file for each axis.
    const CliRead x = cli_read_olm(dir.file("xfile.olm"), 1);
    const CliRead y = cli_read_olm(dir.file("yfile.olm"), 1);
    ASSERT_TRUE(x.found);
    ASSERT_TRUE(y.found);
    EXPECT_EQ(x.dim_1, 64);
    // This key names the projection of the output, while ProjectionType in the same header stays
    // that of the input.
    EXPECT_EQ(cli_read_key(dir.file("xfile.olm"), 1, "DisplacedProjectionType"), "Waxs");
    EXPECT_EQ(cli_read_key(dir.file("xfile.olm"), 1, "ProjectionType"), "Saxs");
  }
  {
    SCOPED_TRACE("-xy keeps them off");
    // An explicit -xy outweighs the file name, although the name alone would switch the files on.
    const CliRun r = cli_run(dir, tarvex(), "-xy -xyna other.olm in.olm out2.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(cli_read_olm(dir.file("xother.olm"), 1).found);
  }
}

TEST(TarvexCli, VariancesOfAConstantChain) {
  CliDir dir;
  CliImage im = tarvex_rings(1, 1.0f);
  // One variance per pixel, all equal, so the expected output is known without working out the
  // interpolation weights.
  im.var.assign(im.data.size(), 4.0f);
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {im}));
  const CliRun r = cli_run(dir, tarvex(), "+var in.olm out.olm");
  EXPECT_EQ(r.code, 0) << r.err;
  const CliRead out = cli_read_olm(dir.file("out.olm"), 1);
  // The third argument selects the variances in place of the pixels.
  const CliRead var = cli_read_olm(dir.file("out.olm"), 1, -1);
  ASSERT_TRUE(var.found);
  int interior = 0;
  // The middle 32 x 32 pixels, 1024 in all, keep clear of the border.
  for (int32_t i_2 = 16; i_2 < 48; i_2++)
    for (int32_t i_1 = 16; i_1 < 48; i_1++) {
      const size_t k = i_1 + static_cast<size_t>(i_2) * 64;
      if (out.data[k] == -1.0f) continue;
      // A constant input has to come out constant, here within 1 percent.
      EXPECT_NEAR(var.data[k], 4.0f, 0.04f) << i_1 << "," << i_2;
      interior++;
    }
  // About half of the 1024 pixels must hold data, or the loop above would have proved little.
  EXPECT_GT(interior, 500);
}

TEST(TarvexCli, OtherImagesOfTheOutputFileAreKept) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {tarvex_rings(1, 1.0f)}));
  // The output file exists before the first run and holds image 7, a number no run below writes.
  ASSERT_TRUE(cli_write_olm(dir.file("out.olm"), {tarvex_rings(7, 3.0f)}));
  const std::string before = cli_read_file(dir.file("out.olm"));
  {
    // Comes before the successful run, because the whole file is compared with its bytes before
    // any run.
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
    // Adding an image must leave the stored pixels of image 7 as they were, down to the last bit.
    EXPECT_EQ(again.data, seven.data);
    // Both images were made by tarvex_rings with the same geometry, so the centre in the input
    // file is the value that image 7 must still have.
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
    cli_expect_rings(dir.file(out), 5.838, 4);
  }
}

// The demo generator takes a name starting with '-' as an option, never as a
// file to create.
TEST(TarvexCli, DemoGeneratorOptionsCreateNoFile) {
  CliDir dir;
  const CliRun help = cli_run(dir, cli_program("powder_demo"), "--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
  EXPECT_EQ(cli_run(dir, cli_program("powder_demo"), "-x").code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir.file("--help")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("-x")));
}

}  // namespace

namespace {

// Sets an environment variable of this process (inherited by the programs it
// runs) and restores the previous value at the end of the scope.
struct TarvexEnv {
  std::string name;
  // Tells an unset variable from one set to an empty text, as the destructor must restore the two
  // differently.
  bool had = false;
  std::string old;
  TarvexEnv(const char* n, const std::string& value) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    // Copied before setenv, after which the pointer from getenv may no longer be valid.
    if (had) old = v;
    setenv(n, value.c_str(), 1);
  }
  // Variables declared in the same scope are restored in reverse order, so setting the same name
  // twice also ends with the first value.
  ~TarvexEnv() {
    if (had) {
      setenv(name.c_str(), old.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

// A series of ring frames with a few dummy pixels, variances and the extra
// header keys; frame k is scaled by k.
std::vector<CliImage> tarvex_rich_series(
    int n, const char* projection, const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<CliImage> images;
  for (int k = 1; k <= n; k++) {
    CliImage im = tarvex_rings(k, static_cast<float>(k), projection);
    for (size_t p = static_cast<size_t>(k); p < im.data.size(); p += 37) im.data[p] = -1.0f;
    im.var.resize(im.data.size());
    for (size_t p = 0; p < im.var.size(); p++) im.var[p] = 1.0f + static_cast<float>(p % 5);
    for (const auto& kv : extra) im.keys.push_back(kv);
    images.push_back(im);
  }
  return images;
}

// The bytes of the output file and of the displacement files of one run
// (removed afterwards, so that the next run starts afresh); err, when given,
// gets the run's standard error.
std::string tarvex_run_bytes(const CliDir& dir, const std::string& args,
                             std::string* err = nullptr) {
  const CliRun r = cli_run(dir, tarvex(), args);
  EXPECT_EQ(r.code, 0) << args << "\n" << r.out << r.err;
  if (err) *err = r.err;
  std::string bytes;
  for (const char* name : {"out.olm", "xd.olm", "yd.olm"}) {
    bytes += cli_read_file(dir.file(name));
    bytes += '|';
    std::remove(dir.file(name).c_str());
  }
  return bytes;
}

}  // namespace

// Every thread count (the machine's count too) and the direct path
// (TARVEX_MAP=0) write the same bytes as one thread without the map, for a
// series of frames in every projection and interpolation setup; with worker
// threads the frames after the first were read ahead.
TEST(TarvexCliThreads, OutputFilesDoNotDependOnThreadsOrMap) {
  const std::vector<std::pair<std::string, std::string>> none;
  const std::vector<std::pair<std::string, std::string>> ori3 = {{"RasterOrientation", "3"}};
  const std::vector<std::pair<std::string, std::string>> ori6 = {{"RasterOrientation", "6"}};
  struct Setup {
    const char* what;
    const char* projection;
    const std::vector<std::pair<std::string, std::string>>& keys;
    const char* args;
  };
  const Setup setups[] = {
      {"saxs to waxs, point interpolation, displacement files", "Saxs", none, "-xyna d.olm"},
      {"saxs to waxs, integrating with variances, orientation 3", "Saxs", ori3, "+var -xyna d.olm"},
      {"anti-aliased, variance-weighted, orientation 6, symmetry axis", "Saxs", ori6,
       "+var +aa +vw -styp 1 -sro1 0.3"},
      {"saxs to saxs, other output size and pixels", "Saxs", none,
       "+var -opro saxs -odim 50 70 -opix 2e-3 1.5e-3 -xyna d.olm"},
      {"waxs to saxs", "Waxs", ori3, "-pp -opro saxs -xyna d.olm"},
      {"waxs to waxs (no transform)", "Waxs", none, "+var -pp"},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    CliDir dir;
    ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_rich_series(3, s.projection, s.keys)));
    const std::string args = std::string(s.args) + " in.olm out.olm";
    std::string reference;
    {
      TarvexEnv threads("TARVEX_THREADS", "1");
      TarvexEnv map("TARVEX_MAP", "0");
      reference = tarvex_run_bytes(dir, args);
    }
    ASSERT_GT(reference.size(), 3u * 64 * 64 * 4);
    for (const char* n : {"1", "2", "7", ""})  // "": the machine's count
      for (const char* m : {"0", "1"}) {
        if (std::string(n) == "1" && std::string(m) == "0") continue;  // the reference itself
        SCOPED_TRACE(std::string("threads ") + (n[0] ? n : "of the machine") + ", map " + m);
        TarvexEnv threads("TARVEX_THREADS", n);
        TarvexEnv map("TARVEX_MAP", m);
        TarvexEnv clocks("TARVEX_STAGE_TIMES", "1");
        std::string err;
        EXPECT_TRUE(tarvex_run_bytes(dir, args, &err) == reference);
        bool read_ahead = false;
        cli_err_without_stages(err, &read_ahead);
        if (n[0]) {
          EXPECT_EQ(read_ahead, std::string(n) != "1") << err;
        }
      }
  }
}

// The files of a run's directory (name and bytes, by name), its exit code,
// standard error and the lines of its standard output in sorted order (the
// "Writing" line of an overlapped write comes later).
std::string tarvex_run_whole(const CliDir& dir, const std::string& args) {
  const CliRun r = cli_run(dir, tarvex(), args);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    const std::string name = entry.path().filename().string();
    if (name != "stdin.txt" && name != "stdout.txt" && name != "stderr.txt") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string whole = "exit " + std::to_string(r.code) + "\n" + r.err + "|";
  for (const std::string& name : names) whole += name + "\n" + cli_read_file(dir.file(name)) + "|";
  std::vector<std::string> lines;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) whole += line + "\n";
  return whole;
}

// The options that change what a write does give the files, report and exit
// code of one thread with four: a passed input header (alone, with a general
// block, variances, another output chain or other output numbers), a general
// block, an existing output file written over or appended to, output numbers,
// one output file per frame.
TEST(TarvexCliThreads, WritingOptionsDoNotDependOnThreads) {
  const char* const cases[] = {
      "+pass in.olm out.olm",
      "+pass +gblk in.olm out.olm",
      "+pass +var in.olm out.olm",
      "+pass -omem 2 in.olm out.olm",
      "+pass -ofst 3 -oinc 2 in.olm out.olm",
      "+pass -omod o in.olm old.olm",
      "+pass in.olm 'frame%%%.olm'",
      "+gblk +var in.olm out.olm",
      "-omod o -ofst 2 in.olm old.olm",
      "-omod a in.olm old.olm",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    std::string whole[2];
    for (int k = 0; k < 2; k++) {
      CliDir dir;
      ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(4)));
      ASSERT_TRUE(cli_write_olm(dir.file("old.olm"), tarvex_series(5)));
      TarvexEnv threads("TARVEX_THREADS", k == 0 ? "1" : "4");
      whole[k] = tarvex_run_whole(dir, args);
    }
    EXPECT_EQ(whole[0].rfind("exit 0\n", 0), 0u) << whole[0].substr(0, 400);
    EXPECT_TRUE(whole[1] == whole[0]) << whole[1].substr(0, 400);
  }
}

// The "Reading" and "Writing" lines of a run, in their order.
std::vector<std::string> tarvex_io_lines(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline runs to the end of the text; at then moves past the size and
    // the loop ends.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind("Reading", 0) == 0 || line.rfind("Writing", 0) == 0) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// With worker threads the output of a frame is written while the next one is
// projected: the files are those of one thread, every frame carries the
// history of its own input, and each "Writing" line comes once, in order,
// after the "Reading" line of the next frame.
TEST(TarvexCliThreads, OverlappedWritesKeepTheFiles) {
  CliDir dir;
  std::vector<CliImage> images = tarvex_series(4);
  // A text of its own for each image shows whether a header was taken from the neighbouring frame.
  for (CliImage& im : images) im.keys.push_back({"History-1", "step " + std::to_string(im.number)});
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), images));
  std::string reference;
  std::vector<std::string> sequential;
  // The run with one thread has to come first, because the others are compared with what it leaves
  // in reference and sequential.
  for (const char* n : {"1", "2", "7"}) {
    SCOPED_TRACE(std::string("threads ") + n);
    TarvexEnv threads("TARVEX_THREADS", n);
    const CliRun r = cli_run(dir, tarvex(), "+var in.olm out.olm");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string bytes = cli_read_file(dir.file("out.olm"));
    for (int k = 1; k <= 4; k++)
      EXPECT_EQ(cli_read_key(dir.file("out.olm"), k, "History-1"), "step " + std::to_string(k));
    std::remove(dir.file("out.olm").c_str());
    const std::vector<std::string> lines = tarvex_io_lines(r.out);
    if (reference.empty()) {
      reference = bytes;
      sequential = lines;
      continue;
    }
    EXPECT_TRUE(bytes == reference);
    ASSERT_EQ(lines.size(), sequential.size());
    // Image k is written after image k + 1 has been read, except the last, which has no successor.
    // The order is the same for 2 and 7 threads.
    const std::vector<std::string> overlapped = {
        "Reading image: in.olm, Image : 1 done", "Reading image: in.olm, Image : 2 done",
        "Writing : out.olm, Image : 1",          "Reading image: in.olm, Image : 3 done",
        "Writing : out.olm, Image : 2",          "Reading image: in.olm, Image : 4 done",
        "Writing : out.olm, Image : 3",          "Writing : out.olm, Image : 4"};
    EXPECT_EQ(lines, overlapped);
  }
  // One thread writes image 1 before it reads image 2; in the overlapped order this second line is
  // a "Reading" line.
  EXPECT_EQ(sequential[1], "Writing : out.olm, Image : 1");
}

// A write that fails while the next frame is projected ends the run as it
// does with one thread: same status and report, the frames before it kept,
// nothing after it written; also when the next frame cannot be read (read
// ahead meanwhile: one thread never reads it, so its messages never come).
TEST(TarvexCliThreads, FailedOverlappedWriteEndsTheRunAsWithOneThread) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(4)));
  const std::string whole = cli_read_file(dir.file("in.olm"));
  // The size of the output of two frames (a run over frames 1 to 2, same word lengths).
  {
    TarvexEnv threads("TARVEX_THREADS", "1");
    ASSERT_EQ(cli_run(dir, tarvex(), "in.olm out.olm 1 2").code, 0);
  }
  const size_t two = cli_read_file(dir.file("out.olm")).size();
  std::remove(dir.file("out.olm").c_str());
  ASSERT_GT(two, 0u);
  // Files of the runs below may not grow past the output of two frames and
  // a bit: the third frame's write fails (EFBIG, the signal ignored).
  struct Limit {
    rlimit old{};
    void (*handler)(int) = nullptr;
    explicit Limit(size_t bytes) {
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit lim = old;
      lim.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &lim);
      handler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~Limit() {
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, handler);
    }
  };
  for (bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "frame 4 cut in its data" : "frame 4 whole");
    std::string bytes = whole;
    if (cut) {
      const size_t last = bytes.rfind("{\r\n");
      ASSERT_NE(last, std::string::npos);
      bytes.resize(last + (bytes.size() - last) / 2);
    }
    {
      std::ofstream out(dir.file("in.olm"), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    CliRun runs[2];
    std::string out[2];
    const char* counts[2] = {"1", "2"};
    for (int t = 0; t < 2; t++) {
      SCOPED_TRACE(std::string("threads ") + counts[t]);
      TarvexEnv threads("TARVEX_THREADS", counts[t]);
      {
        const Limit limit(two + 1000);
        runs[t] = cli_run(dir, tarvex(), "in.olm out.olm 1 4");
      }
      EXPECT_NE(runs[t].code, 0) << runs[t].out << runs[t].err;
      EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
      EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 3).found);
      EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 4).found);
      out[t] = cli_read_file(dir.file("out.olm"));
      std::remove(dir.file("out.olm").c_str());
    }
    EXPECT_EQ(runs[1].code, runs[0].code);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_TRUE(out[1] == out[0]);
    EXPECT_TRUE(tarvex_has(runs[1].err, "WriteImage")) << runs[1].err;
  }
}

// A bad environment setting stops the run before any file is opened or
// created: the exit code of a failure, a report that names the variable and
// the routine that checks it, no output file.
TEST(TarvexCliThreads, BadEnvironmentStopsBeforeAnyFile) {
  struct Row {
    const char* name;
    const char* value;
    const char* message;
  };
  const Row rows[] = {
      {"TARVEX_THREADS", "abc", "TARVEX_THREADS=abc (1 to 256)"},
      {"TARVEX_THREADS", "0", "TARVEX_THREADS=0 (1 to 256)"},
      {"TARVEX_MAP", "2", "TARVEX_MAP=2 (0 or 1)"},
      {"TARVEX_STAGE_TIMES", "yes", "TARVEX_STAGE_TIMES=yes (0 or 1)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    CliDir dir;
    ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(1)));
    TarvexEnv bad(r.name, r.value);
    const CliRun run = cli_run(dir, tarvex(), "in.olm out.olm");
    EXPECT_EQ(run.code, TARVEX_FAILED_EXIT);
    EXPECT_TRUE(tarvex_has(run.err, r.message)) << run.err;
    EXPECT_TRUE(tarvex_has(run.err, "tarvex_settings_read")) << run.err;
    EXPECT_FALSE(tarvex_has(run.out, "Reading")) << run.out;
    EXPECT_FALSE(std::ifstream(dir.file("out.olm")).good());
  }
}

// A frame that cannot be read ends the run as it does with one thread: same
// exit code, report (the library's messages included) and output bytes, the
// frames before it written (the second of them while the third was read
// ahead, the reader thread meeting the failure). Frame 3's pixels are cut
// short, or its compressed pixels damaged, or its variances cut short.
TEST(TarvexCliThreads, FailedReadEndsTheRunAsWithOneThread) {
  struct Row {
    const char* what;
    bool compressed;
    const char* block;  // the block damaged
  };
  const std::vector<std::pair<std::string, std::string>> none;
  for (const Row row : {Row{"frame 3 cut in its data", false, "3.Image.Psd"},
                        Row{"frame 3's compressed data damaged", true, "3.Image.Psd"},
                        Row{"frame 3 cut in its variances", false, "3.Image.Error"}}) {
    SCOPED_TRACE(row.what);
    CliDir dir;
    // The frames, with variances, their data compressed or as they are.
    olm_set_datacompression(row.compressed ? olm_string2compression("GzipCompression") : 0);
    const bool written = cli_write_olm(dir.file("in.olm"), tarvex_rich_series(4, "Saxs", none));
    olm_set_datacompression(0);
    ASSERT_TRUE(written);
    std::string bytes = cli_read_file(dir.file("in.olm"));
    const size_t id = bytes.find(std::string("OLM_DataBlockID = ") + row.block + " ");
    ASSERT_NE(id, std::string::npos);
    const size_t binary = bytes.find("\r\n}\n", id) + 4;
    const size_t next = bytes.find("{\r\n", binary);  // the next block's header
    ASSERT_NE(next, std::string::npos);
    ASSERT_LT(binary + 64, next);
    if (row.compressed) {
      // Bytes in the middle of the compressed data overwritten.
      for (size_t p = binary + (next - binary) / 2, e = p + 32; p < e; p++) bytes[p] = '\x5a';
    } else {
      bytes.resize(binary + (next - binary) / 2);  // the block cut in its data, the rest gone
    }
    {
      std::ofstream out(dir.file("in.olm"), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    CliRun runs[4];
    std::string out[4], err[4];
    const char* counts[4] = {"1", "2", "7", ""};  // "": the machine's count
    for (int t = 0; t < 4; t++) {
      SCOPED_TRACE(std::string("threads ") + counts[t]);
      TarvexEnv threads("TARVEX_THREADS", counts[t]);
      TarvexEnv clocks("TARVEX_STAGE_TIMES", "1");
      runs[t] = cli_run(dir, tarvex(), "+var in.olm out.olm 1 3");
      EXPECT_NE(runs[t].code, 0) << runs[t].out << runs[t].err;
      EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
      EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 3).found);
      out[t] = cli_read_file(dir.file("out.olm"));
      std::remove(dir.file("out.olm").c_str());
      bool read_ahead = false;
      err[t] = cli_err_without_stages(runs[t].err, &read_ahead);
      if (t < 3) {
        EXPECT_EQ(read_ahead, t > 0) << runs[t].err;
      }
      if (t == 0) continue;
      EXPECT_EQ(runs[t].code, runs[0].code);
      EXPECT_EQ(err[t], err[0]);
      EXPECT_TRUE(out[t] == out[0]);
    }
    EXPECT_TRUE(tarvex_has(err[0], "\nin.olm, Image : 3\n")) << err[0];
    EXPECT_TRUE(tarvex_has(err[0], "ERROR: get_binary_array:")) << err[0];
  }
}

// The stage clocks add one line on standard error at the end of the run and
// change nothing else: same files, same standard output.
TEST(TarvexCliThreads, StageTimesChangeNothingButTheirLine) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(3)));
  for (const char* n : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + n);
    TarvexEnv threads("TARVEX_THREADS", n);
    CliRun runs[2];
    std::string bytes[2];
    for (int on = 0; on < 2; on++) {
      TarvexEnv clocks("TARVEX_STAGE_TIMES", on ? "1" : "0");
      runs[on] = cli_run(dir, tarvex(), "+var in.olm out.olm");
      ASSERT_EQ(runs[on].code, 0) << runs[on].err;
      bytes[on] = cli_read_file(dir.file("out.olm"));
      std::remove(dir.file("out.olm").c_str());
    }
    EXPECT_TRUE(bytes[1] == bytes[0]);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[0].err, "");
    EXPECT_EQ(runs[1].err.rfind("stage times: passes 3, read ", 0), 0u) << runs[1].err;
    EXPECT_TRUE(tarvex_has(runs[1].err, " ms, write wait ")) << runs[1].err;
  }
}

// The bits of an image read back (pixels or variances).
std::string tarvex_image_bits(const std::string& name, int32_t number, int chain) {
  const CliRead r = cli_read_olm(name, number, chain);
  EXPECT_TRUE(r.found) << name << " " << number << " " << chain;
  return std::string(reinterpret_cast<const char*>(r.data.data()), r.data.size() * sizeof(float));
}

// A header value that changes from frame 3 on (and once more at frame 6)
// rebuilds the map (frames 1 and 3 are computed directly, 2 and 4 build the
// map, 5 reuses it): the images of the series equal those of one fresh run
// per frame, and so do the displacement files of the last frame.
TEST(TarvexCliThreads, ChangedGeometryRebuildsTheMap) {
  CliDir dir;
  std::vector<CliImage> images = tarvex_rich_series(6, "Saxs", {});
  // Index 2 is frame 3. With the change of distance in the last frame there are three geometries:
  // frames 1 and 2, frames 3 to 5, and frame 6.
  for (size_t k = 2; k < images.size(); k++)
    for (auto& kv : images[k].keys)
      if (kv.first == "Center_1") kv.second = "25.5";
  for (auto& kv : images[5].keys)
    if (kv.first == "SampleDistance") kv.second = "0.2";
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), images));
  TarvexEnv threads("TARVEX_THREADS", "2");
  TarvexEnv map("TARVEX_MAP", "1");
  const std::string args = "+var -xyna d.olm in.olm ";
  ASSERT_EQ(cli_run(dir, tarvex(), args + "series.olm 1 6").code, 0);
  // Kept now, because the runs in the loop below write to the same xd.olm and yd.olm.
  const std::string series_x = tarvex_image_bits(dir.file("xd.olm"), 6, 1);
  const std::string series_y = tarvex_image_bits(dir.file("yd.olm"), 6, 1);
  for (int k = 1; k <= 6; k++) {
    SCOPED_TRACE(k);
    const std::string n = std::to_string(k);
    // A range of one frame in a new process, so nothing can be carried over from an earlier
    // geometry.
    ASSERT_EQ(cli_run(dir, tarvex(), args + "fresh" + n + ".olm " + n + " " + n).code, 0);
    // 1 selects the pixels and -1 the variances.
    for (int chain : {1, -1})
      EXPECT_TRUE(tarvex_image_bits(dir.file("series.olm"), k, chain) ==
                  tarvex_image_bits(dir.file("fresh" + n + ".olm"), k, chain));
  }
  // After the loop these files come from the fresh run of frame 6, so that frame has to be the
  // last one run.
  EXPECT_TRUE(series_x == tarvex_image_bits(dir.file("xd.olm"), 6, 1));
  EXPECT_TRUE(series_y == tarvex_image_bits(dir.file("yd.olm"), 6, 1));
  // The geometry did change: frames 2 and 3 differ in more than their scale.
  EXPECT_FALSE(tarvex_image_bits(dir.file("series.olm"), 3, 1) ==
               tarvex_image_bits(dir.file("fresh2.olm"), 2, 1));
}

// A frame read into the arrays of the frame before it gives the images of a
// fresh run of that frame alone (read first): frames 3 and 4 of another size
// than the others, frame 5 without variances, stored as they are or
// compressed, at one thread and with reading ahead.
TEST(TarvexCliThreads, FramesReadIntoTheArraysBeforeGiveTheImagesOfFreshRuns) {
  std::vector<CliImage> images = tarvex_rich_series(5, "Saxs", {});
  for (size_t k : {2, 3}) {
    CliImage& im = images[k];
    const int32_t d1 = 40, d2 = 56;
    std::vector<float> data, var;
    for (int32_t i2 = 0; i2 < d2; i2++)
      for (int32_t i1 = 0; i1 < d1; i1++) {
        data.push_back(im.data[static_cast<size_t>(i2 * im.dim_1 + i1)]);
        var.push_back(im.var[static_cast<size_t>(i2 * im.dim_1 + i1)]);
      }
    im.dim_1 = d1;
    im.dim_2 = d2;
    im.data = data;
    im.var = var;
  }
  images[4].var.clear();
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "as they are");
    CliDir dir;
    olm_set_datacompression(compressed ? olm_string2compression("GzipCompression") : 0);
    const bool written = cli_write_olm(dir.file("in.olm"), images);
    olm_set_datacompression(0);
    ASSERT_TRUE(written);
    const std::string args = "+var in.olm ";
    for (const char* count : {"1", "2"}) {
      TarvexEnv threads("TARVEX_THREADS", count);
      ASSERT_EQ(cli_run(dir, tarvex(), args + "series" + count + ".olm 1 5").code, 0);
    }
    TarvexEnv threads("TARVEX_THREADS", "1");
    for (int k = 1; k <= 5; k++) {
      SCOPED_TRACE(k);
      const std::string n = std::to_string(k);
      ASSERT_EQ(cli_run(dir, tarvex(), args + "fresh.olm " + n + " " + n).code, 0);
      for (const char* count : {"1", "2"})
        for (int chain : {1, -1})
          EXPECT_TRUE(
              tarvex_image_bits(dir.file(std::string("series") + count + ".olm"), k, chain) ==
              tarvex_image_bits(dir.file("fresh.olm"), k, chain));
      std::remove(dir.file("fresh.olm").c_str());
    }
  }
}

// A file whose last block is cut short or damaged: the images before it are
// projected, the bad one is reported with the file name and its image number,
// and the run ends with the status of the failure, with or without a range.
TEST(TarvexCli, InputWhoseLastBlockIsCutShortOrDamaged) {
  struct Row {
    const char* name;
    // Changes the bytes in place. The rows either shorten the file or overwrite the start of the
    // last block, so the blocks of images 1 and 2 stay whole.
    std::function<void(std::string&, size_t)> damage;  // bytes of the file, start of the last block
    const char* error;                                 // the library's error text
  };
  // Cutting 3000 bytes takes less than the 16384 bytes of one image, so the header survives and
  // the data is short. The second row cuts right behind the end of the header, leaving no data at
  // all.
  const std::vector<Row> rows = {
      {"part of the data cut", [](std::string& b, size_t) { b.resize(b.size() - 3000); },
       "CouldNotGetBinaryArray"},
      {"all of the data cut",
       [](std::string& b, size_t last) { b.resize(b.find("}\n", last) + 2); },
       "CouldNotGetBinaryArray"},
      {"header cut", [](std::string& b, size_t last) { b.resize(last + 700); }, "BadDataBlock"},
      {"header overwritten",
       [](std::string& b, size_t last) { b.replace(last, 3, std::string(3, '\0')); },
       "BadDataBlock"},
  };
  for (const Row& row : rows) {
    // An empty range leaves it to tarvex to find the last image, and the damage must be reported
    // in the same way.
    for (const char* range : {" 1 3", ""}) {
      SCOPED_TRACE(std::string(row.name) + (*range ? ", range 1 3" : ", default range"));
      CliDir dir;
      ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(3)));
      std::string bytes = cli_read_file(dir.file("in.olm"));
      // Searched from the end, as the start of a header also opens the blocks of images 1 and 2.
      const size_t last = bytes.rfind("{\r\n");
      ASSERT_NE(last, std::string::npos);
      row.damage(bytes, last);
      {
        // The stream is closed at the end of this block, so all bytes are in the file before
        // tarvex opens it.
        std::ofstream out(dir.file("in.olm"), std::ios::binary | std::ios::trunc);
        out << bytes;
      }
      const CliRun r = cli_run(dir, tarvex(), std::string("in.olm out.olm") + range);
      // An error from the library has its own status, different from TARVEX_FAILED_EXIT.
      EXPECT_EQ(r.code, 100) << r.out << r.err;  // ExternalErrorReport
      EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found) << r.out << r.err;
      EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
      EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), 3).found);
      EXPECT_TRUE(tarvex_has(r.err, "\nin.olm, Image : 3\n")) << r.err;
      // The newlines on both sides require the error text to stand on a line of its own.
      EXPECT_TRUE(tarvex_has(r.err, std::string("\n") + row.error + "\n")) << r.err;
      EXPECT_TRUE(tarvex_has(r.err, "Status = 100 -- ExternalErrorReport")) << r.err;
    }
  }
}

namespace {

// The test hook of interrupted runs: raises a signal at a known point.
constexpr const char* TARVEX_SIGNAL_HOOK = "TARVEX_TEST_SIGNAL";

}  // namespace

// SIGINT or SIGTERM (raised by the test hook at the start of a pass or in
// the middle of the write of frame 2) stops a threaded series into one file:
// exit code 128 + signal, a line naming the first image not written, every
// image before it as in an uninterrupted run, nothing after it, and a run
// over the rest of the series completes the file. A second signal ends the
// run at once.
TEST(TarvexCliThreads, InterruptedSeriesKeepsItsImagesAndCanBeContinued) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(5)));
  std::vector<std::string> reference(6);
  {
    TarvexEnv threads("TARVEX_THREADS", "2");
    ASSERT_EQ(cli_run(dir, tarvex(), "in.olm ref.olm").code, 0);
  }
  for (int k = 1; k <= 5; k++) reference[k] = tarvex_image_bits(dir.file("ref.olm"), k, 1);
  struct Row {
    const char* what;
    const char* threads;
    const char* hook;
    int code;      // exit code
    int32_t stop;  // the first image not written
    const char* line;
  };
  // Frame k is written with file writes 3k - 1 .. 3k + 1 (the header section,
  // the data, the flush): write 6 is the data of frame 2.
  const Row rows[] = {
      {"before the first frame", "2", "pass:1", 130, 1,
       "\nStopped by SIGINT before writing out.olm, Image : 1\n"},
      {"between frames 2 and 3", "2", "pass:3", 130, 3,
       "\nStopped by SIGINT before writing out.olm, Image : 3\n"},
      {"SIGTERM between frames 3 and 4", "2", "pass:4:TERM", 143, 4,
       "\nStopped by SIGTERM before writing out.olm, Image : 4\n"},
      {"while frame 2 is written, one thread", "1", "write:6", 130, 3,
       "\nStopped by SIGINT before writing out.olm, Image : 3\n"},
      {"while frame 2 is written and frame 3 projected", "2", "write:6", 130, 4,
       "\nStopped by SIGINT before writing out.olm, Image : 4\n"},
      {"a second signal, frame 2 not yet written", "2", "pass:3:INT:2", 130, 2,
       "\nStopped at once by a second signal\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::remove(dir.file("out.olm").c_str());
    CliRun r;
    {
      TarvexEnv threads("TARVEX_THREADS", row.threads);
      TarvexEnv hook(TARVEX_SIGNAL_HOOK, row.hook);
      r = cli_run(dir, tarvex(), "in.olm out.olm");
    }
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
    EXPECT_TRUE(tarvex_has(r.err, row.line)) << r.err;
    EXPECT_FALSE(tarvex_has(r.err, "Status =")) << r.err;
    // Nothing written: no output file left behind.
    EXPECT_EQ(access(dir.file("out.olm").c_str(), F_OK) == 0, row.stop > 1);
    for (int32_t k = 1; k < row.stop; k++)
      EXPECT_TRUE(tarvex_image_bits(dir.file("out.olm"), k, 1) == reference[k]) << k;
    for (int32_t k = row.stop; k <= 5; k++)
      EXPECT_FALSE(cli_read_olm(dir.file("out.olm"), k).found) << k;
    const std::string rest = " " + std::to_string(row.stop) + " 5";
    const CliRun more = cli_run(dir, tarvex(), "in.olm out.olm" + rest);
    ASSERT_EQ(more.code, 0) << more.out << more.err;
    for (int32_t k = 1; k <= 5; k++)
      EXPECT_TRUE(tarvex_image_bits(dir.file("out.olm"), k, 1) == reference[k]) << k;
  }
}

// While a run has its output file open for writing (here the test holds it
// open through the library, as the program opens it), a second run writing
// that file is refused at once with a status and the file name, and the file
// keeps the first run's images; a run reading the file is not blocked.
TEST(TarvexCli, SecondRunWritingTheSameOutputIsRefused) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(2)));
  ASSERT_EQ(cli_run(dir, tarvex(), "in.olm out.olm 1 1").code, 0);
  const std::string bytes = cli_read_file(dir.file("out.olm"));
  int err = 0, st = 0;
  const int first = olm_open_data_file(dir.file("out.olm").c_str(), "any", &err, &st);
  ASSERT_GE(first, 0);
  const CliRun second = cli_run(dir, tarvex(), "in.olm out.olm 2 2");
  EXPECT_EQ(second.code, 100) << second.out << second.err;
  EXPECT_TRUE(tarvex_has(second.err, "/out.olm\n\nFileLockedByAnotherWriter\n")) << second.err;
  EXPECT_TRUE(cli_read_file(dir.file("out.olm")) == bytes);
  const CliRun reader = cli_run(dir, tarvex(), "-pp out.olm copy.olm 1 1");
  EXPECT_EQ(reader.code, 0) << reader.out << reader.err;
  olm_close_data_file(first, &err, &st);
  ASSERT_EQ(cli_run(dir, tarvex(), "in.olm out.olm 2 2").code, 0);
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 1).found);
  EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 2).found);
}

// Output sizes that cannot be made are refused before anything is allocated
// or written, with a status and the option named; geometry values the
// projection divides by are reported by name, value and origin (option or
// header), with the routine that refused them. No new output file is left
// behind, an existing one keeps its bytes, and a corrected run into the same
// file works.
TEST(TarvexCli, BadSizesAndGeometryAreRefusedFirst) {
  struct Row {
    const char* args;
    int code;
    const char* report;
  };
  const Row rows[] = {
      {"-odim 0 0 in.olm", 38, "\n-odim 0 0: an image needs at least 1 x 1 pixels\n"},
      {"-odim -5 -5 in.olm", 38, "\n-odim -5 -5: an image needs at least 1 x 1 pixels\n"},
      {"-odim 64 0 in.olm", 38, "\n-odim 64 0: an image needs at least 1 x 1 pixels\n"},
      {"-odim 65536 65536 in.olm", 38,
       "\n-odim 65536 65536: 4294967296 pixels, more than a data block holds (4294967295)\n"},
      // 34 GB of pixels and variances.
      {"+var -odim 2147483647 2 in.olm", 21,
       "\n-odim 2147483647 2: the image needs 34359738352 bytes"},
      {"-i1dis 0 in.olm", 11,
       "ROUTINE  : GetReferenceC\n"
       "SampleDistance = 0 (option -i1dis): the sample distance must not be 0\n"
       "Status = 11 -- DivByZero"},
      {"-i1wvl 0 in.olm", 11,
       "ROUTINE  : GetReferenceC\n"
       "WaveLength = 0 (option -i1wvl): the wavelength must not be 0\n"
       "Status = 11 -- DivByZero"},
      {"zero.olm", 11,
       "ROUTINE  : GetReferenceC\n"
       "SampleDistance = 0 (header of image "},
      {"-i1pix 0 0 in.olm", TARVEX_FAILED_EXIT,
       "ROUTINE  : tarvex\n"
       "PSize_1 = 0 (option -i1pix): the pixel size must not be 0\n"
       "Status = -1 -- Failed"},
      {"-opix 0 0 in.olm", TARVEX_FAILED_EXIT,
       "ROUTINE  : tarvex\n"
       "PSize_1 = 0 (option -opix): the pixel size must not be 0\n"
       "Status = -1 -- Failed"},
  };
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), tarvex_series(2)));
  std::vector<CliImage> zero = tarvex_series(2);
  for (size_t k = 0; k < zero.size(); k++)
    for (auto& kv : zero[k].keys)
      if (kv.first == "SampleDistance") kv.second = "0.0";
  ASSERT_TRUE(cli_write_olm(dir.file("zero.olm"), zero));
  ASSERT_EQ(cli_run(dir, tarvex(), "in.olm old.olm 1 1").code, 0);
  const std::string old = cli_read_file(dir.file("old.olm"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const CliRun fresh = cli_run(dir, tarvex(), std::string(row.args) + " new.olm");
    EXPECT_EQ(fresh.code, row.code) << fresh.out << fresh.err;
    EXPECT_TRUE(tarvex_has(fresh.err, row.report)) << fresh.err;
    EXPECT_NE(access(dir.file("new.olm").c_str(), F_OK), 0);
    const CliRun existing = cli_run(dir, tarvex(), std::string(row.args) + " old.olm 2 2");
    EXPECT_EQ(existing.code, row.code) << existing.out << existing.err;
    EXPECT_TRUE(cli_read_file(dir.file("old.olm")) == old);
  }
  const CliRun corrected = cli_run(dir, tarvex(), "-odim 50 40 in.olm old.olm 2 2");
  ASSERT_EQ(corrected.code, 0) << corrected.out << corrected.err;
  const CliRead r = cli_read_olm(dir.file("old.olm"), 2);
  EXPECT_EQ(r.dim_1, 50);
  EXPECT_EQ(r.dim_2, 40);
  EXPECT_TRUE(cli_read_olm(dir.file("old.olm"), 1).found);
}
