// Runs of a tarvex series in shares: tarvex's series options (+rng, -sfst,
// -slst) and tools/tarvex-array launched through GNU parallel, or, with
// TARVEX_ARRAY_LAUNCHER=slurm, as a SLURM job array (make test-cluster).
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/OrvaImage_keys.h"
#include "tests/cli/cli_support.h"

namespace {

// Compares a tarvex series run in shares with the same series run in one go, and checks which
// splits are turned down. The tests work in a fresh CliDir filled by array_fixtures, start
// programs there and judge them by exit status, printed text and files. array_run_series holds the
// comparison for a table of cases and needs a launcher, so its tests use the fixture that can skip
// them; the report, sub-range and refusal tests start the programs directly. The fixture and
// array_launch both read TARVEX_ARRAY_LAUNCHER and must treat its value in the same way.
constexpr int ARRAY_TASKS = 3;
// Ten frames do not divide evenly among three tasks, so the shares differ in size. The output
// numbers in the case tables are written out for this count.
constexpr int ARRAY_FRAMES = 10;
constexpr int ARRAY_REFUSED_EXIT = 2;

// A small frame on a tilted flat detector whose values differ per frame.
CliImage array_frame(int32_t number, int frame) {
  CliImage im;
  im.number = number;
  im.dim_1 = 24;
  im.dim_2 = 20;
  // Axis 1 runs fastest, giving 24 * 20 = 480 values. The modulo keeps the pattern below 50 and
  // frames are 100 apart, so frames share no value: pixel (3, 1) of frame 2 is 200 + (21 + 3) % 50
  // = 224.
  for (int j = 0; j < im.dim_2; j++)
    for (int i = 0; i < im.dim_1; i++)
      im.data.push_back(static_cast<float>(frame * 100 + (i * 7 + j * 3) % 50));
  // Comes after the fill because it overwrites pixel (5, 0); the value has to match the Dummy key
  // below.
  im.data[5] = -1.0f;  // one dummy pixel
  im.keys = {{"Dummy", "-1"},
             {"DDummy", "0.1"},
             {"PSize_1", "1e-3"},
             {"PSize_2", "1.2e-3"},
             {"Center_1", "11.5"},
             {"Center_2", "9"},
             {"SampleDistance", "0.05"},
             {"WaveLength", "1.5e-10"},
             {"DetectorRotation_1", "0.02"},
             {"DetectorRotation_2", "-0.1"},
             {"DetectorRotation_3", "0.2"},
             {"ProjectionType", "Saxs"}};
  return im;
}

std::string array_tool() {
  return cli_program("tarvex-array");
}

// Must give the names that tarvex makes from a "%%" pattern: two digits with a leading zero, so
// ("s", 7) becomes s07.olm and ("s", 10) becomes s10.olm.
std::string array_name(const char* prefix, int number) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%02d.olm", prefix, number);
  return name;
}

// The series: ten frames in one file (in.olm) and ten one-frame files
// (s01.olm .. s10.olm).
void array_fixtures(const CliDir& dir) {
  std::vector<CliImage> frames;
  for (int k = 1; k <= ARRAY_FRAMES; k++) {
    frames.push_back(array_frame(k, k));
    // A one-frame file holds image number 1 whatever k is, while its pixels are those of frame k.
    // In in.olm the image number itself is k.
    ASSERT_TRUE(cli_write_olm(dir.file(array_name("s", k)), {array_frame(1, k)}));
  }
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), frames));
}

// A sorted set, so that two snapshots of the directory can be compared with ==. The entries "."
// and ".." stay in, being the same in both; a directory that cannot be opened gives an empty set.
std::set<std::string> array_listing(const CliDir& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.path.c_str())) {
    while (const dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  // Left out so that the coming and going of these three files between two snapshots does not
  // count as output of the program under test.
  names.erase("stdin.txt");
  names.erase("stdout.txt");
  names.erase("stderr.txt");
  return names;
}

// The shell returns a non-zero status when it cannot find the command, so one call covers both a
// missing and a broken installation.
bool array_has_parallel() {
  return std::system("parallel --version >/dev/null 2>&1") == 0;
}

// Runs the tasks of `args` (tarvex options and arguments) with the launcher
// of this test run: GNU parallel, or a SLURM job array of ARRAY_TASKS tasks.
CliRun array_launch(const CliDir& dir, const std::string& args) {
  const char* launcher = getenv("TARVEX_ARRAY_LAUNCHER");
  const std::string tool = "'" + array_tool() + "'";
  // --wait keeps sbatch from returning before the array has ended and makes its status reflect
  // that of the tasks, so r.code can be checked as with parallel. The array 0-2 stands for three
  // tasks.
  if (launcher && std::string(launcher) == "slurm") {
    // sbatch runs a copy of the script: it finds tarvex through TARVEX.
    const std::string cmd = "TARVEX='" + cli_program("tarvex") +
                            "' sbatch --wait --quiet --array=0-" + std::to_string(ARRAY_TASKS - 1) +
                            " --chdir='" + dir.path + "' --output='" + dir.path +
                            "/slurm-%a.txt' " + tool + " -- " + args;
    // A shell is needed because the command starts with a variable assignment. It is wrapped in
    // double quotes, so the paths inside use single quotes and args must not contain double
    // quotes.
    CliRun r = cli_run(dir, "sh", "-c \"" + cmd + "\"");
    // The tasks print into their own files, named by %a; they are appended in task order so that a
    // failed assertion can show them.
    for (int k = 0; k < ARRAY_TASKS; k++)
      r.out += cli_read_file(dir.file("slurm-" + std::to_string(k) + ".txt"));
    return r;
  }
  // {} is replaced by each number after ":::". That list spells out 0 to ARRAY_TASKS - 1 and has
  // to change together with the constant. parallel returns 0 only if all its jobs did.
  return cli_run(dir, "parallel",
                 "--will-cite " + tool + " --tasks " + std::to_string(ARRAY_TASKS) +
                     " --task {} -- " + args + " ::: 0 1 2");
}

// Output images equal value for value and in every geometry key.
void array_expect_same(const std::string& a, const std::string& b, int32_t number) {
  SCOPED_TRACE(a + " against " + b);
  const CliRead ra = cli_read_olm(a, number);
  const CliRead rb = cli_read_olm(b, number);
  // Both images must exist before they are compared, as two missing ones could otherwise pass for
  // equal.
  ASSERT_TRUE(ra.found);
  ASSERT_TRUE(rb.found);
  EXPECT_EQ(ra.dim_1, rb.dim_1);
  EXPECT_EQ(ra.dim_2, rb.dim_2);
  // Exact equality, with no tolerance: splitting the series must not change the arithmetic of a
  // frame.
  EXPECT_EQ(ra.data, rb.data);
  std::vector<const char*> keys = {ORVAIMAGE_KEY_ORIENTATION, ORVAIMAGE_KEY_PROJECTION,
                                   ORVAIMAGE_KEY_AXISTYPE[1], ORVAIMAGE_KEY_AXISTYPE[2]};
  for (const OrvaImageFloatKeyDsc& k : ORVAIMAGE_FLOAT_KEY) keys.push_back(k.key);
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(cli_read_key(a, number, key), cli_read_key(b, number, key));
  }
  // Two empty texts would pass the loop above, so at least this key must hold a value.
  EXPECT_NE(cli_read_key(a, number, "ProjectionType"), "");
}

// seq and arr must differ, and neither may begin the name of an input file, because
// array_run_series recognises outputs by these prefixes.
struct ArraySeriesCase {
  const char* what;
  std::string options;           // in front of both runs
  std::string input;             // input name of both runs
  const char* seq;               // output prefix of the sequential run (a name with "%%" appended)
  const char* arr;               // output prefix of the run in shares
  std::string out_fields;        // numbers after the output names
  std::vector<int32_t> outputs;  // output file numbers written
};

// Runs the series once sequentially and once in shares in the same directory, then compares the
// outputs pair by pair. A fresh directory per case is needed because the cases reuse the same
// prefixes, and leftovers would count as unexpected files.
void array_run_series(const ArraySeriesCase& c) {
  SCOPED_TRACE(c.what);
  CliDir dir;
  array_fixtures(dir);
  const CliRun seq = cli_run(dir, cli_program("tarvex"),
                             c.options + " " + c.input + " " + c.seq + "%%.olm" + c.out_fields);
  ASSERT_EQ(seq.code, 0) << seq.out << seq.err;
  const CliRun arr =
      array_launch(dir, c.options + " " + c.input + " " + c.arr + "%%.olm" + c.out_fields);
  ASSERT_EQ(arr.code, 0) << arr.out << arr.err;
  std::set<std::string> expected;
  for (int32_t n : c.outputs) {
    expected.insert(array_name(c.seq, n));
    expected.insert(array_name(c.arr, n));
    // The pattern puts the series number into the file name, so the image inside is read as number
    // 1.
    array_expect_same(dir.file(array_name(c.arr, n)), dir.file(array_name(c.seq, n)), 1);
  }
  // No other output file appeared.
  for (const std::string& name : array_listing(dir)) {
    // rfind with position 0 tests for a prefix; this passes over the input files and the
    // launcher's own files.
    if (name.rfind(c.seq, 0) == 0 || name.rfind(c.arr, 0) == 0) {
      EXPECT_EQ(expected.count(name), 1u) << name;
    }
  }
}

// Both ends are included: (1, 10, 3) gives 1, 4, 7, 10. inc must be positive or the loop does not
// end.
std::vector<int32_t> array_numbers(int32_t first, int32_t last, int32_t inc = 1) {
  std::vector<int32_t> v;
  for (int32_t n = first; n <= last; n += inc) v.push_back(n);
  return v;
}

class TarvexArraySeries : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* launcher = getenv("TARVEX_ARRAY_LAUNCHER");
    // A skip in SetUp keeps the test body from running. With slurm chosen, parallel is not needed
    // and not looked for.
    if (!(launcher && std::string(launcher) == "slurm") && !array_has_parallel())
      GTEST_SKIP() << "GNU parallel is not installed (make deps installs it)";
  }
};

TEST_F(TarvexArraySeries, MultiImageInputFile) {
  // With -add 3 the sums cover frames 1 to 3, 4 to 6, 7 to 9 and 10 alone, and are named after
  // their first frame, hence outputs 1, 4, 7 and 10.
  const ArraySeriesCase cases[] = {
      {"one output file per frame", "", "in.olm", "seq", "arr", "", array_numbers(1, 10)},
      {"output numbers set explicitly", "", "in.olm", "seq", "arr", ",21", array_numbers(21, 30)},
      {"sums of three frames stay within the shares", "-add 3", "in.olm", "seq", "arr", "",
       array_numbers(1, 10, 3)},
  };
  for (const ArraySeriesCase& c : cases) array_run_series(c);
}

TEST_F(TarvexArraySeries, NumberedSeriesOfInputFiles) {
  // Output numbers follow the input file numbers and not the count of passes: 2,10,2 gives 2, 4,
  // 6, 8 and 10.
  const ArraySeriesCase cases[] = {
      {"one output file per input file", "", "s%%.olm,1,10", "seq", "arr", "",
       array_numbers(1, 10)},
      {"every second input file", "", "s%%.olm,2,10,2", "seq", "arr", "", array_numbers(2, 10, 2)},
  };
  for (const ArraySeriesCase& c : cases) array_run_series(c);
}

// The series as tarvex +rng reports it, as the plain run resolves it.
TEST(TarvexArray, SeriesReport) {
  CliDir dir;
  array_fixtures(dir);
  struct Row {
    const char* args;
    // Lines that must stand together somewhere in the output; a row may give part of the report.
    // In the third row 3,8,2 visits 3, 5 and 7, hence three passes although the last number stays
    // 8.
    const char* report;
  } const rows[] = {
      {"in.olm out.olm",
       "series numbers     : images\nseries first       : 1\nseries last        : 10\n"
       "series increment   : 1\nseries passes      : 10\nseries sum         : 1\n"
       "series shared file : out.olm\n"},
      {"-i1fst 10 -i1lst 1 -i1inc -1 in.olm out.olm",
       "series first       : 10\nseries last        : 1\n"
       "series increment   : -1\nseries passes      : 10\n"},
      {"-add 4 in.olm,3,8,2 o%%.olm",
       "series first       : 3\nseries last        : 8\nseries increment   : 2\n"
       "series passes      : 3\nseries sum         : 4\n"},
      {"s%%.olm,2,9 g.olm",
       "series numbers     : files\nseries first       : 2\n"
       "series last        : 9\nseries increment   : 1\n"
       "series passes      : 8\nseries sum         : 1\n"
       "series shared file : g.olm\n"},
      {"-add 0 -xyna d.olm s%%.olm,1,3 o%%.olm",
       "series sum         : 0\nseries shared file : d.olm\n"},
  };
  // Taken after the fixtures are written; finding the same set at the end shows that +rng left no
  // file behind.
  const std::set<std::string> before = array_listing(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const CliRun r = cli_run(dir, cli_program("tarvex"), std::string("+rng ") + row.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(row.report), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
  }
  EXPECT_EQ(array_listing(dir), before);
}

// -sfst and -slst win over the range of the positional arguments and of the
// input name.
TEST(TarvexArray, SubRangeWinsOverPositionalRange) {
  CliDir dir;
  array_fixtures(dir);
  const CliRun r = cli_run(dir, cli_program("tarvex"), "-sfst 4 -slst 6 in.olm,1,10 out.olm 1 10");
  ASSERT_EQ(r.code, 0) << r.err;
  // Both other ranges cover all ten images, so finding just 4, 5 and 6 can come only from the
  // options.
  for (int32_t n = 1; n <= ARRAY_FRAMES; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(cli_read_olm(dir.file("out.olm"), n).found, n >= 4 && n <= 6);
  }
}

// Refused splits end before anything is written, with a hint at a better
// name; failures of the series end with tarvex's status.
TEST(TarvexArray, RefusalsWriteNothing) {
  CliDir dir;
  array_fixtures(dir);
  struct Row {
    const char* args;
    // The row with 0 is no refusal: with 20 tasks for ten images, task 15 has no share and ends
    // normally.
    int code;
    const char* message;
  } const rows[] = {
      {"--tasks 3 --task 1 -- in.olm out.olm", ARRAY_REFUSED_EXIT, "same file 'out.olm'"},
      {"--tasks 3 --task 0 -- s%%.olm,1,10 gather.olm", ARRAY_REFUSED_EXIT, "number pattern"},
      {"--tasks 3 --task 2 -- -xyna xy.olm in.olm o%%.olm", ARRAY_REFUSED_EXIT,
       "same file 'xy.olm'"},
      {"--tasks 3 --task 0 -- -add 0 in.olm o%%.olm", ARRAY_REFUSED_EXIT, "whole series"},
      {"--tasks 2 --task 1 -- -add 2 s%%.olm,1,10 o%%.olm", ARRAY_REFUSED_EXIT, "straddle"},
      {"--tasks 3 --task 3 -- in.olm o%%.olm", ARRAY_REFUSED_EXIT, "from 0 to 2"},
      {"--tasks 0 -- in.olm o%%.olm", ARRAY_REFUSED_EXIT, "positive integer"},
      {"--tasks 3 --task 1 in.olm o%%.olm", ARRAY_REFUSED_EXIT, "usage"},
      {"--tasks 20 --task 15 -- in.olm o%%.olm", 0, "nothing to do"},
  };
  const std::set<std::string> before = array_listing(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const CliRun r = cli_run(dir, array_tool(), row.args);
    EXPECT_EQ(r.code, row.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(row.message), std::string::npos) << r.out << r.err;
    // Checked inside the loop, so that a stray file is reported with the arguments that made it.
    EXPECT_EQ(array_listing(dir), before);
  }
  {
    SCOPED_TRACE("a missing input ends every task with tarvex's status");
    const CliRun plain = cli_run(dir, cli_program("tarvex"), "missing.olm o%%.olm");
    // If the plain run ended with 0, the equality below would say nothing about passing on a
    // failure.
    ASSERT_NE(plain.code, 0);
    const CliRun r = cli_run(dir, array_tool(), "--tasks 3 --task 1 -- missing.olm o%%.olm");
    EXPECT_EQ(r.code, plain.code) << r.err;
    EXPECT_EQ(array_listing(dir), before);
  }
  {
    SCOPED_TRACE("the SLURM array variables choose the share");
    // Four tasks from 1 in steps of 2 have the IDs 1, 3, 5 and 7, so ID 7 is share (7 - 1) / 2 =
    // 3, the last counted from 0. env sets the variables for this run alone.
    const CliRun r = cli_run(dir, "env",
                             "SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_ID=7 "
                             "SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_STEP=2 '" +
                                 array_tool() + "' -- in.olm o%%.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("task 3 of 4: images 9 to 10"), std::string::npos) << r.out;
    EXPECT_TRUE(cli_read_olm(dir.file("o09.olm"), 1).found);
    EXPECT_TRUE(cli_read_olm(dir.file("o10.olm"), 1).found);
    // Image 8 belongs to another share, which was not run.
    EXPECT_FALSE(cli_read_olm(dir.file("o08.olm"), 1).found);
  }
}

}  // namespace
