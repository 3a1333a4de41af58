/*
 * Checks what the option module prints: the usage and full help, the option listings, the word
 * lists and the dumps of the command and image blocks. The tests capture stdout and compare it
 * with literal text or with files from the source tree, so a change of a single blank can fail
 * them. For the help, a new command block and its image blocks go through InitOptions, get three
 * program options and are then passed to ReadOptions with one help word. The expected help has its
 * version marks replaced by the lines of the linked modules before it is compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaParameter.h"
#include "framework/OrvaRoutine.h"

namespace {

constexpr const char* HELP_TEST_USAGE = "<i1nam> <onam>";
constexpr const char* HELP_TEST_VERSION = "helptest V1.0 2026-12-15";

// Binary mode keeps the line ends as stored, so the comparison is byte for byte. A file that
// cannot be opened is reported by name, and the function still goes on to return a text.
std::string help_test_file(const std::string& name) {
  std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/tests/framework/data/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The expected texts name the version lines of other modules by their function; those lines
// are that module's own and are filled in here.
std::string help_test_versions(std::string text) {
  const std::pair<const char*, const char*> versions[] = {
      {"@OrvaErrorVersion@", OrvaErrorVersion()},
      {"@OrvaInputVersion@", OrvaInputVersion()},
      {"@OrvaOptionVersion@", OrvaOptionVersion()},
      {"@OrvaImageVersion@", OrvaImageVersion()},
      {"@OrvaRoutineVersion@", OrvaRoutineVersion()},
      {"@OrvaExpressionVersion@", OrvaExpressionVersion()},
      {"@olmio_version@", olmio_version()},
  };
  // Only the first place of each mark is filled, so a mark that occurs twice stays in the text and
  // breaks the comparison. A mark that is absent is reported and skipped, because replace at npos
  // would throw.
  for (const auto& [name, line] : versions) {
    const size_t at = text.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    if (at != std::string::npos) text.replace(at, std::strlen(name), line);
  }
  return text;
}

// The help of a program with ib_len image blocks and three options of its own, called as
// "prog <word>".
std::string help_test_run(int ib_len, const char* word) {
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(static_cast<size_t>(ib_len));
  InitOptions(HELP_TEST_USAGE, HELP_TEST_VERSION, nullptr, 1, cb.get(),
              ib_len ? ib.data() : nullptr, ib_len);
  option_define(IO_TypeFloat, "rot1", "0", cb.get());
  option_define(IO_TypeFlexp, "rot", "0", cb.get());
  option_define(IO_TypeFlag, "pp", "TRUE", cb.get());
  const char* argv[] = {"prog", word, nullptr};
  int parg_no = 0;
  // A start value that shows up in the check below if ReadOptions does not write the status.
  int status = -99;
  testing::internal::CaptureStdout();
  ReadOptions(argv, &parg_no, cb.get(), ib_len ? ib.data() : nullptr, status);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, StoppedAfterHelp);
  return out;
}

TEST(OrvaOptionHelp, UsageAndFullHelpForZeroOneTwoBlocks) {
  const std::string usage = help_test_file("OrvaOption_usage.txt");
  // The usage text must be the same for each number of blocks, while the full help has one
  // expected file per number.
  for (int ib_len : {0, 1, 2}) {
    SCOPED_TRACE("image blocks " + std::to_string(ib_len));
    EXPECT_EQ(help_test_run(ib_len, "-h"), usage);
    const std::string full =
        help_test_versions(help_test_file("OrvaOption_help_" + std::to_string(ib_len) + ".txt"));
    EXPECT_EQ(help_test_run(ib_len, "+h"), full);
  }
}

TEST(OrvaOptionHelp, ShowOptionsSkipsFreeAndCommentedEntries) {
  OptDsc dsc[8] = {};
  std::strcpy(dsc[0].code, "Cmd");
  // In entry 0, npar is the table length with entry 0 counted: 7 has entries 1 to 6 searched, and
  // the 1 set further down leaves none.
  dsc[0].npar = 7;
  const struct {
    const char* code;
    // Printed as [npar, type sign]: "a" with type 1 and no parameter gives [ 0, +], "cc" with type
    // 8 gives R, and the unknown type 99 gives a question mark.
    int ptyp, npar;
  } rows[] = {{"a", 1, 0}, {"", 5, 1}, {"#x", 3, 1}, {"bb", 99, 2}, {"cc", 8, 1}, {"dd", 2, 1}};
  for (int e = 1; e <= 6; e++) {
    std::strcpy(dsc[e].code, rows[e - 1].code);
    dsc[e].ptyp = rows[e - 1].ptyp;
    dsc[e].npar = rows[e - 1].npar;
  }
  std::strcpy(dsc[7].code, "zz");  // after the last searched entry
  testing::internal::CaptureStdout();
  ShowOptions("+", dsc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " \n         +a [ 0, +]       +bb [ 2, ?]       +cc [ 1, R]       +dd [ 1, s]\n");

  // An empty table prints only the newline.
  dsc[0].npar = 1;
  testing::internal::CaptureStdout();
  ShowOptions("-", dsc);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST(OrvaOptionHelp, WordListsOfTheReaders) {
  testing::internal::CaptureStdout();
  ShowPro();
  ShowAxis();
  // The words are set to the right in nine columns, the length of "Numerator".
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nUse -pro with one of the following projection types : \n"
            "     Saxs,     Waxs\n"
            "\nUse -axis with one of the following axis types : \n"
            " Distance,    Angle, Numerator\n");
}

TEST(OrvaOptionHelp, PrintBlocksShowsWhatIsSet) {
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(2);
  InitOptions(HELP_TEST_USAGE, HELP_TEST_VERSION, nullptr, 1, cb.get(), ib.data(), 2);
  // Nothing set: only the block titles.
  testing::internal::CaptureStdout();
  PrintBlocks(cb.get(), ib.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Image Block (blkno = 0)\nImage Block (blkno = 1)\n");

  // Set in an order other than the members', so that the printout shows its own order.
  cb->Flg[9] = {0, -1};
  // The second member is the mark, and it decides what is printed: Flg[9] above has the value 0
  // and still appears, because its mark is -1.
  cb->Arg[2] = {2.5f, 1};
  cb->Shift[2] = {"3", -1};
  cb->IPMin = {0.25f, -1};
  cb->OutputDataType = {OLM_DT_FLOAT_VALUE, -1};
  cb->OutputDataValueOffset = {-100, 1};
  // Data type and compression are printed by name, RSys and AxisType by number.
  cb->OutputCompression = {2, -1};
  cb->RSys = {IO_Real, -1};
  cb->USys.V = IO_Normal;  // not marked: not printed
  cb->Help = {1, 1};
  ib[0].DetRot[3] = {"3_deg", -1};
  ib[0].SampleDistance = {"0.1", 1};
  ib[0].Dummy = {"-1", -1};
  ib[1].AxisType[1] = {IO_AxisTypeAngle, -1};
  ib[1].Dim[1] = {"10", -1};
  // The open mode is printed in hexadecimal: 2 for the old file and 4 for the protection give 0x6.
  ib[1].OpenMode = {IO_Old | IO_FileProtect, -1};
  ib[1].Name = {"in.olm", 1};
  testing::internal::CaptureStdout();
  PrintBlocks(cb.get(), ib.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CommandBlock.Help.V                  = 1\n"
            "CommandBlock.RSys.V                  = 5\n"
            "CommandBlock.OutputDataType.V        = FloatValue\n"
            "CommandBlock.OutputDataValueOffset.V = -100\n"
            "CommandBlock.OutputCompression.V     = GzipCompression\n"
            "CommandBlock.IPMin.V                 = 0.25\n"
            "CommandBlock.Shift[2].V              = 3\n"
            "CommandBlock.Arg[2].V                = 2.500000e+00\n"
            "CommandBlock.Flg[9].V                = 0\n"
            "Image Block (blkno = 0)\n"
            "ImageBlock[0].Dummy.V     = -1\n"
            "ImageBlock[0].SampleDistance.V = 0.1\n"
            "ImageBlock[0].DetRot[3].V = 3_deg\n"
            "Image Block (blkno = 1)\n"
            "ImageBlock[1].Name.V      = in.olm\n"
            "ImageBlock[1].OpenMode.V  = 0x6\n"
            "ImageBlock[1].Dim[1].V    = 10\n"
            "ImageBlock[1].AxisType[1].V = 2\n");
}

TEST(OrvaOptionHelp, PrintOptionsListsTheTable) {
  auto cb = std::make_unique<CmdBlk>();
  // The image option table lies in the command block, so it can be printed without image blocks.
  InitOptions(HELP_TEST_USAGE, HELP_TEST_VERSION, nullptr, 1, cb.get(), nullptr, 0);
  testing::internal::CaptureStdout();
  PrintOptions("ImageOption", cb->io, IO_IMG_OPT_LEN);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "         ImageOption\t\t    code      ptyp\t   npar      poff\n");
  // The 35 is the table length held in entry 0, which agrees with the entries 0 to 34 counted
  // below.
  EXPECT_NE(out.find("         ImageOption[   0]       Cmd         1        35\n"),
            std::string::npos);
  EXPECT_NE(out.find("         ImageOption[  28]      axis        10         2\n"),
            std::string::npos);
  // Header line and entries 0 to 34.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 36);
}

}  // namespace
