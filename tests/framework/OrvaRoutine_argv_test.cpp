// The standard prompting for files and image numbers: command-line words,
// prompts answered from a script, defaults from the files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"
#include "tests/framework/OrvaImage_files.h"

namespace {

// Checks how command-line words and prompted answers end up in the image blocks ib and headers
// ihb. Each test writes small image files, sets the words, optionally scripts the answers, then
// calls ArgvFilenames or ArgvBlocks for blocks 0 to 1 with stdout captured. Block 1 is the input
// and block 0 the output. The script must be in place before the call, because it connects cb to
// the answer stream. TearDown undoes the stream and the directory change.
class ArgvBlocksTest : public OrvaImageFileTest {
 protected:
  // The working directory is restored before the base class teardown, so the process no longer
  // stands in the test directory when that runs.
  void TearDown() override {
    if (answers) fclose(answers);
    if (!cwd.empty()) {
      EXPECT_EQ(chdir(cwd.c_str()), 0);
    }
    OrvaImageFileTest::TearDown();
  }
  // Prompting on, answers read from text.
  void script(const std::string& text) {
    // fmemopen reads from the buffer it is given, so the text is kept in a member that lives as
    // long as the stream.
    answer_text = text;
    answers = fmemopen(answer_text.data(), answer_text.size(), "r");
    ASSERT_NE(answers, nullptr);
    cb.infile = answers;
    cb.Prompt = {1, 1};
  }
  // Saves the old directory before changing it, since TearDown uses a non-empty cwd as the sign
  // that there is something to restore. Relative names then resolve in the test directory.
  void enter_dir() {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    cwd = buffer;
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
  }

  std::string answer_text;
  FILE* answers = nullptr;
  std::string cwd;
};

TEST_F(ArgvBlocksTest, WordsGiveNamesAndALastImageEqualToTheFirst) {
  const std::string in = make_file("scan.olm", {olm_test_image(2, 4, 3, {{"Dummy", "-5"}}),
                                                olm_test_image(5, 4, 3), olm_test_image(8, 4, 3)});
  const std::string out = dir.file("result.olm");
  // Only the first image number is given. The last follows it to 5, not to 8, the highest number
  // in the file.
  words({in, out, "5"});
  int status = Success;
  testing::internal::CaptureStdout();
  ArgvFilenames(&cb, ib, ihb, 0, 1, status);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success);
  EXPECT_EQ(std::string(ib[1].Name.V), in);
  EXPECT_EQ(std::string(ib[0].Name.V), out);
  EXPECT_EQ(ib[1].First.V, 5);
  EXPECT_EQ(ib[1].Last.V, 5);
  EXPECT_EQ(ib[1].Inc.V, 1);
  EXPECT_EQ(ib[1].OpenMode.V, IO_Old | IO_FileProtect);
  EXPECT_EQ(ib[0].OpenMode.V, IO_ImageProtect);
  // The input header of image 5 was read and the output prepared from it.
  EXPECT_EQ(ihb[1].ImNum, 5);
  EXPECT_EQ(ihb[0].Dim[1], 4);
  EXPECT_EQ(ihb[0].Dim[2], 3);
  // The files are closed again and the output was not created.
  EXPECT_EQ(ib[1].Stream, -1);
  EXPECT_EQ(access(out.c_str(), F_OK), -1);
  // Nothing was prompted for and no option was set by the examples.
  EXPECT_EQ(ib[0].Dummy.I, 0);
  EXPECT_EQ(ib[0].Dim[1].I, 0);
}

TEST_F(ArgvBlocksTest, EmptyAnswersTakeDefaultNamesAndTheFileRange) {
  enter_dir();
  // The numbers 5 and 6 are missing, yet the expected defaults are first 3, last 7 and increment
  // 1: the range comes from the end numbers, not from the spacing.
  make_file("input.olm", {olm_test_image(3, 6, 2, {{"Dummy", "-1"}}), olm_test_image(4, 6, 2),
                          olm_test_image(7, 6, 2)});
  words({});
  // The eight prompts checked below use one line each, so ten leave two spare.
  script(std::string(10, '\n'));
  int status = Success;
  testing::internal::CaptureStdout();
  ArgvFilenames(&cb, ib, ihb, 0, 1, status);
  const std::string prompts = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success);
  EXPECT_STREQ(ib[1].Name.V, "input.olm");
  EXPECT_STREQ(ib[0].Name.V, "output.olm");
  EXPECT_EQ(ib[1].First.V, 3);
  EXPECT_EQ(ib[1].Last.V, 7);
  EXPECT_EQ(ib[1].Inc.V, 1);
  // The examples show the computed output dummy and dimensions; empty
  // answers leave the options unset.
  EXPECT_NE(prompts.find("Input sequence 1 [input.olm] : "), std::string::npos) << prompts;
  EXPECT_NE(prompts.find("Output sequence [output.olm] : "), std::string::npos) << prompts;
  EXPECT_NE(prompts.find("First image of input sequence 1 [3] : "), std::string::npos);
  EXPECT_NE(prompts.find("Last image of input sequence 1 [7] : "), std::string::npos);
  EXPECT_NE(prompts.find("Increment of input sequence 1 [1] : "), std::string::npos);
  EXPECT_NE(prompts.find("Output dummy, e.g. -1 : "), std::string::npos) << prompts;
  EXPECT_NE(prompts.find("Output dimension 1, e.g. 6 : "), std::string::npos) << prompts;
  EXPECT_NE(prompts.find("Output dimension 2, e.g. 2 : "), std::string::npos) << prompts;
  EXPECT_EQ(ib[0].Dummy.I, 0);
  EXPECT_EQ(ib[0].Dim[1].I, 0);
  EXPECT_EQ(ib[0].Dim[2].I, 0);
}

TEST_F(ArgvBlocksTest, AnswersFillTheOutputOptionsAndExtensionNamesTheOutput) {
  const std::string in = make_file("frames.olm", {olm_test_image(1, 4, 3)});
  // The input name is still prompted for despite the word; the empty first answer keeps it.
  words({in});
  // Input and output name, first, last, increment (defaults), dummy, dimensions.
  script("\n\n\n\n\n-2\n100\n2*25\n");
  int status = Success;
  testing::internal::CaptureStdout();
  ArgvBlocks(&cb, ib, ihb, nullptr, "_waxs.olm", 0, 1, status);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, Success);
  // The extension text replaces ".olm", and the expected name has no directory part.
  EXPECT_STREQ(ib[0].Name.V, "frames_waxs.olm");
  EXPECT_STREQ(ib[0].Dummy.V, "-2");
  EXPECT_EQ(ib[0].Dummy.I, 1);
  EXPECT_STREQ(ib[0].Dim[1].V, "100");
  // The option keeps the expression as typed, not its value 50.
  EXPECT_STREQ(ib[0].Dim[2].V, "2*25");
}

TEST_F(ArgvBlocksTest, FailuresReturnTheStatusOfTheFailingStep) {
  words({dir.file("missing.olm")});
  int status = Success;
  testing::internal::CaptureStdout();
  ArgvFilenames(&cb, ib, ihb, 0, 1, status);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, FileNotFound);

  const std::string in = make_file("one.olm", {olm_test_image(1, 4, 3)});
  // Block 1 is reset so that nothing from the failed call carries over into the second one.
  ib[1] = ImgBlk{};
  InitImageBlock(ib, 1);
  words({in});
  // The first prompt already receives this answer. As status still holds FileNotFound before the
  // call, Abort must come from the second call.
  script("$exit\n");
  testing::internal::CaptureStdout();
  ArgvFilenames(&cb, ib, ihb, 0, 1, status);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, Abort);
}

}  // namespace
