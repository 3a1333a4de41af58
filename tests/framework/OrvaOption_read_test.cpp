#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaOption.h"

namespace {

// HelpStopsTheRun expects this text and the next one word for word in its "Usage" and "Main"
// lines, so a change here must be repeated there.
constexpr const char* READ_TEST_HELP = "<i1nam> <onam>";
constexpr const char* READ_TEST_VERSION = "readtest V1.0 2026-12-15";

// Program-defined slots used by the tests, filled in as a program would define them.
constexpr int READ_TEST_FLEXP = IO_CMD_FLEXP + 2;  // "fx", float expression
// The distance from the first entry of a group is the index in the block's array: this slot fills
// Arg[0], "fx" at IO_CMD_FLEXP + 2 fills Flexp[2], and "ln" at IO_CMD_LIN + 9 fills Lin[9].
constexpr int READ_TEST_ARG = IO_CMD_ARG;          // "fa", float
constexpr int READ_TEST_LIN = IO_CMD_LIN + 9;      // "ln", text
constexpr int READ_TEST_FLG = IO_CMD_FLG + 1;      // "fl", flag
// Image options for input also begin with "i", but a digit follows there; this code checks that
// "+ix" still reaches the command table.
constexpr int READ_TEST_INAME = IO_CMD_LIN + 3;    // "ix", text whose name begins with "i"

// Gives a free entry of the command table its code, without which ReadOptions cannot find the
// option. The code must fit into the entry together with its closing null.
void read_test_define(CmdBlk& cb, int entry, const char* code) {
  std::strcpy(cb.co[entry].code, code);
}

// One run of ReadOptions on "prog" and the given words; stdout is captured.
struct ReadRun {
  // After the run the block points to argv and parg_no of this object, so those pointers hold only
  // while the ReadRun exists.
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib;
  // Owns the characters that argv points to, so it must not change once argv is filled.
  std::vector<std::string> words;
  std::vector<const char*> argv;
  // Index in argv of the last word taken; 0 means that only the program name has been passed.
  int parg_no = 0;
  // No row expects -99, so a reader that forgets to set the status is noticed.
  int status = -99;
  std::string out;

  // Sets up the blocks, names the program's slots, builds a command line as main would get it, and
  // reads it. With ib_len 0 the reader gets a null pointer and no image blocks. The results stay
  // in the members for the caller to check.
  ReadRun(int ib_len, std::vector<std::string> args, int rjctnum = 1)
      : ib(static_cast<size_t>(ib_len)), words(std::move(args)) {
    InitOptions(READ_TEST_HELP, READ_TEST_VERSION, nullptr, rjctnum, cb.get(),
                ib_len ? ib.data() : nullptr, ib_len);
    read_test_define(*cb, READ_TEST_FLEXP, "fx");
    read_test_define(*cb, READ_TEST_ARG, "fa");
    read_test_define(*cb, READ_TEST_LIN, "ln");
    read_test_define(*cb, READ_TEST_FLG, "fl");
    read_test_define(*cb, READ_TEST_INAME, "ix");
    // Must come before the pointers are collected: inserting moves the strings, and pointers taken
    // earlier would no longer be valid. The directory in the name lets tests see where the full
    // path is kept and where it is cut off.
    words.insert(words.begin(), "/usr/local/bin/prog");
    for (const std::string& w : words) argv.push_back(w.c_str());
    // The reader gets no word count, so this null marks the end of the command line.
    argv.push_back(nullptr);
    // Clears what an earlier run left, so that the error context checked afterwards belongs to
    // this run.
    ResetOrvaError();
    // The capture starts after InitOptions, so out holds just what ReadOptions printed.
    testing::internal::CaptureStdout();
    ReadOptions(argv.data(), &parg_no, cb.get(), ib_len ? ib.data() : nullptr, status);
    out = testing::internal::GetCapturedStdout();
  }
};

using ReadCheck = std::function<void(const CmdBlk&, const std::vector<ImgBlk>&)>;

// One command line and its expected outcome. The words in args exclude the program name, so
// parg_no equals their number when all are taken. A null check means that status and parg_no are
// enough.
struct ReadRow {
  const char* name;
  int ib_len;
  std::vector<std::string> args;
  int status;
  int parg_no;
  ReadCheck check;
};

// Compares value and mark together, because a value can be right while its mark is wrong, as when
// a default happens to equal the parameter.
void expect_long(const IO_long& rec, int32_t v, int i) {
  EXPECT_EQ(rec.V, v);
  EXPECT_EQ(rec.I, i);
}

template <typename Text>
void expect_text(const Text& rec, const char* v, int i) {
  // Compares the characters, not the addresses.
  EXPECT_STREQ(rec.V, v);
  EXPECT_EQ(rec.I, i);
}

void run_rows(const std::vector<ReadRow>& rows) {
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets new blocks, so a value set by one row cannot hide an error in the next.
    ReadRun run(row.ib_len, row.args);
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.parg_no, row.parg_no);
    // Runs for failing rows too, which is how they show what was stored before the failure and
    // what kept its default.
    if (row.check) row.check(*run.cb, run.ib);
  }
}

TEST(OrvaOptionRead, CommandOptions) {
  run_rows({
      {"rsys and usys",
       2,
       {"-rsys", "normal", "-usys", "real"},
       Success,
       4,
       [](const CmdBlk& cb, const auto&) {
         expect_long(cb.RSys, IO_Normal, -1);
         expect_long(cb.USys, IO_Real, -1);
       }},
      {"rsys alone carries usys unmarked",
       2,
       {"-rsys", "normal"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) {
         expect_long(cb.RSys, IO_Normal, -1);
         // The mark 0 tells a value carried over from -rsys from one that the user gave with
         // -usys.
         expect_long(cb.USys, IO_Normal, 0);
       }},
      {"usys first is kept",
       2,
       {"+usys", "array", "-rsys", "saxs"},
       Success,
       4,
       [](const CmdBlk& cb, const auto&) {
         expect_long(cb.RSys, IO_Saxs, -1);
         // USys was already marked by +usys, so -rsys no longer carries its own value over to it.
         expect_long(cb.USys, IO_Array, 1);
       }},
      {"upper-case word and value",
       2,
       {"-RSYS", "NORMAL"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.RSys, IO_Normal, -1); }},
      {"rsys wildcard keeps both",
       2,
       {"-rsys", "="},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) {
         // The wildcard "=" uses up the parameter word but changes neither value nor mark, and
         // nothing is carried over to USys.
         expect_long(cb.RSys, IO_Image, 0);
         expect_long(cb.USys, IO_Image, 0);
       }},
      {"+var",
       2,
       {"+var"},
       Success,
       1,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.CreateVariance, 1, 1); }},
      {"-var",
       2,
       {"-var"},
       Success,
       1,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.CreateVariance, 0, -1); }},
      {"flags",
       2,
       {"+gblk", "-pass", "+aa", "+vw", "-p", "+test", "-test"},
       Success,
       7,
       [](const CmdBlk& cb, const auto&) {
         expect_long(cb.GeneralBlock, 1, 1);
         expect_long(cb.PassHeader, 0, -1);
         expect_long(cb.AntiAliased, 1, 1);
         expect_long(cb.VarianceWeight, 1, 1);
         expect_long(cb.Prompt, 0, -1);
         // TestBit is a plain number without a mark, so the later -test simply undoes +test.
         EXPECT_EQ(cb.TestBit, 0);
       }},
      {"cori only marks, beam takes the sign",
       2,
       {"-cori", "-beam"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) {
         // CommonOrientation keeps the value 0 for either sign and shows the sign in its mark
         // alone, whereas Beam stores the sign as its value as well.
         expect_long(cb.CommonOrientation, 0, -1);
         expect_long(cb.Beam, -1, -1);
       }},
      {"+beam",
       2,
       {"+cori", "+beam"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) {
         expect_long(cb.CommonOrientation, 0, 1);
         expect_long(cb.Beam, 1, 1);
       }},
      {"integers are expressions",
       2,
       {"-add", "2*3", "-dvo", "-5", "-mlw", "80", "+mhs", "=", "-bibo", "1"},
       Success,
       10,
       [](const CmdBlk& cb, const auto&) {
         // The parameter is evaluated before it is stored, so 2*3 gives 6.
         expect_long(cb.Add, 6, -1);
         // A word such as -5 is a parameter here because -dvo asks for one; in the place of an
         // option it would end the reading.
         expect_long(cb.OutputDataValueOffset, -5, -1);
         expect_long(cb.MaxLineWidth, 80, -1);
         expect_long(cb.MinHeaderSize, 0, 0);
         expect_long(cb.BslInputByteOrder, 1, -1);
       }},
      {"integer expression fails",
       2,
       {"-add", "1/0"},
       DivByZero,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.Add, 1, 0); }},
      {"float for an integer", 2, {"-add", "2.5"}, ScanError, 2, nullptr},
      {"shift keeps the texts",
       2,
       {"-shft", "1+1", "="},
       Success,
       3,
       [](const CmdBlk& cb, const auto&) {
         // Unlike the integers above, this parameter is kept as text: "1+1" is not reduced to 2.
         // The wildcard for the second value leaves its default "0.0" unmarked.
         expect_text(cb.Shift[1], "1+1", -1);
         expect_text(cb.Shift[2], "0.0", 0);
       }},
      {"data type by name",
       2,
       {"-type", "float"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputDataType, 9, -1); }},
      {"data type alias, wildcard",
       2,
       {"+type", "Unsigned16", "-type", "="},
       Success,
       4,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputDataType, 3, 1); }},
      {"not a data type",
       2,
       {"-type", "foo"},
       ScanError,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputDataType, 0, 0); }},
      {"data type missing", 2, {"-type"}, ScanError, 2, nullptr},
      {"compression by name or number",
       2,
       {"-cmpr", "gzip", "+cmpr", "="},
       Success,
       4,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputCompression, 2, -1); }},
      {"compression number",
       2,
       {"+cmpr", "3"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputCompression, 3, 1); }},
      {"not a compression",
       2,
       {"-cmpr", "lzw"},
       ScanError,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.OutputCompression, 1, 0); }},
      {"compression missing", 2, {"-cmpr"}, ScanError, 2, nullptr},
      {"-p",
       2,
       {"+p"},
       Success,
       1,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.Prompt, 1, 1); }},
  });
}

// The parameter goes to the block and to the interpolation module. The second part relies on the
// 0.25 that the first part left in the module, so their order matters.
TEST(OrvaOptionRead, InterpolationMinimumGoesToTheModule) {
  {
    ReadRun run(2, {"-pmin", "0.25"});
    EXPECT_EQ(run.status, Success);
    EXPECT_FLOAT_EQ(run.cb->IPMin.V, 0.25f);
    EXPECT_EQ(run.cb->IPMin.I, -1);
    // A negative argument only asks for the current minimum and leaves it unchanged, which is why
    // the same call can be repeated below.
    EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.25f);
  }
  {
    // A negative minimum is stored but changes nothing in the module.
    ReadRun run(2, {"+pmin", "-1"});
    EXPECT_EQ(run.status, Success);
    EXPECT_FLOAT_EQ(run.cb->IPMin.V, -1.0f);
    EXPECT_EQ(run.cb->IPMin.I, 1);
    EXPECT_FLOAT_EQ(Ipolmin(-1.0f), 0.25f);
  }
}

TEST(OrvaOptionRead, ProgramOptions) {
  run_rows({
      {"float, flexp, text, flag",
       2,
       {"-fa", "2*1.5", "+fx", "[Dim_1]/2", "-ln", "a b", "+fl"},
       Success,
       7,
       [](const CmdBlk& cb, const auto&) {
         // Program floats are evaluated, 2*1.5 to 3, while the float expression and the text below
         // are stored as typed.
         EXPECT_FLOAT_EQ(cb.Arg[0].V, 3.0f);
         EXPECT_EQ(cb.Arg[0].I, -1);
         expect_text(cb.Flexp[2], "[Dim_1]/2", 1);
         expect_text(cb.Lin[9], "a b", -1);
         expect_long(cb.Flg[1], 1, 1);
       }},
      {"empty program float expression is accepted",
       2,
       {"-fx", ""},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_text(cb.Flexp[2], "", -1); }},
      {"program flag off",
       2,
       {"-fl"},
       Success,
       1,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.Flg[1], 0, -1); }},
      {"program float fails",
       2,
       {"-fa", "sin("},
       NoFloatNumber,
       2,
       [](const CmdBlk& cb, const auto&) { EXPECT_EQ(cb.Arg[0].I, 0); }},
      {"free slot has no code", 2, {"-fb", "1"}, NoOption, 1, nullptr},
      {"program option beginning with i",
       2,
       {"+IX", "-i1"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_text(cb.Lin[3], "-i1", 1); }},
  });
}

TEST(OrvaOptionRead, ImageOptions) {
  run_rows({
      {"dim with wildcard",
       2,
       {"-i1dim", "100", "="},
       Success,
       3,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // A wildcard skips one parameter, not the whole option: the first dimension is set and
         // marked, the second keeps its default "1" with mark 0.
         expect_text(ib[1].Dim[1], "100", -1);
         expect_text(ib[1].Dim[2], "1", 0);
       }},
      {"off wildcard first",
       2,
       {"-i1off", "=", "5"},
       Success,
       3,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // The same rule with the wildcard first: the 5 must land in the second offset and not
         // move up into the first.
         expect_text(ib[1].Offset[1], "0", 0);
         expect_text(ib[1].Offset[2], "5", -1);
       }},
      {"upper-case image option",
       2,
       {"-I1NAM", "x"},
       Success,
       2,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // Option letters may be in either case. The digit picks the block, so the name of block 0
         // keeps its default.
         expect_text(ib[1].Name, "x", -1);
         expect_text(ib[0].Name, "datafile.olm", 0);
       }},
      {"numbers after the name",
       2,
       {"-i1nam", "run.olm,5,4*5,5", "+onam", "img%%%%.olm,3"},
       Success,
       4,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // The name keeps the whole parameter, numbers included. They are also evaluated in the
         // order first, last, increment, so 5,4*5,5 gives 5, 20 and 5, each with the mark of the
         // name option.
         expect_text(ib[1].Name, "run.olm,5,4*5,5", -1);
         expect_long(ib[1].First, 5, -1);
         expect_long(ib[1].Last, 20, -1);
         expect_long(ib[1].Inc, 5, -1);
         // For the output block the number after the name goes to FFirst, and First keeps its
         // default. One number is enough: FLast stays at 1 with mark 0.
         expect_long(ib[0].FFirst, 3, 1);
         expect_long(ib[0].FLast, 1, 0);
         expect_long(ib[0].First, 1, 0);
       }},
      {"bad number after the name",
       2,
       {"-i1nam", "run.olm,x"},
       NoFloatNumber,
       2,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // The name is stored before its numbers are read, so it stays set and marked although the
         // option fails.
         expect_text(ib[1].Name, "run.olm,x", -1);
       }},
      {"output block",
       2,
       {"+onam", "out.olm", "-odum", "-1", "-oDDUM", "0.1"},
       Success,
       6,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         expect_text(ib[0].Name, "out.olm", 1);
         expect_text(ib[0].Dummy, "-1", -1);
         expect_text(ib[0].DDummy, "0.1", -1);
         // Options with -o change block 0 alone; the input block still has the default dummy.
         expect_text(ib[1].Dummy, "0.0", 0);
       }},
      {"words and numbers",
       2,
       {"-i1pro", "waxs", "-i1axis", "angle", "NUMERATOR", "-i1mod", "o+fp", "-i1mem", "-1",
        "-i1fst", "2", "-i1lst", "4*2", "-i1inc", "2"},
       Success,
       15,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         expect_long(ib[1].Projection, IO_ProWaxs, -1);
         // An axis option takes one word per axis, and the words are recognised in either case.
         expect_long(ib[1].AxisType[1], IO_AxisTypeAngle, -1);
         expect_long(ib[1].AxisType[2], IO_AxisTypeNumerator, -1);
         // The parts of an open mode are joined bit by bit: "o" is 2 and "+fp" adds 4, which makes
         // 6.
         expect_long(ib[1].OpenMode, IO_Old | IO_FileProtect, -1);
         expect_long(ib[1].Memory, -1, -1);
         expect_long(ib[1].First, 2, -1);
         expect_long(ib[1].Last, 8, -1);
         expect_long(ib[1].Inc, 2, -1);
       }},
      {"expression texts",
       2,
       {"-omin",  "0",     "-omax", "1e3",  "-ocon", "1",     "-ofac",  "2",  "-oval", "_oval*2",
        "-oerr",  "_oerr", "-obin", "2",    "3",     "-ogna", "1",      "1",  "-oori", "3",
        "-okori", "-1",    "-owvl", "1_nm", "-odis", "0.1",   "-obdis", "0.2"},
       Success,
       28,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         expect_text(ib[0].MinClip, "0", -1);
         expect_text(ib[0].MaxClip, "1e3", -1);
         expect_text(ib[0].Const, "1", -1);
         expect_text(ib[0].Factor, "2", -1);
         // The expression refers to the pixel value by name and can only be evaluated later, so
         // the text has to arrive unchanged.
         expect_text(ib[0].Val, "_oval*2", -1);
         expect_text(ib[0].ErrVal, "_oerr", -1);
         expect_text(ib[0].Bin[1], "2", -1);
         expect_text(ib[0].Bin[2], "3", -1);
         expect_text(ib[0].Gnaw[1], "1", -1);
         expect_text(ib[0].Orientation, "3", -1);
         expect_text(ib[0].IndexOrder, "-1", -1);
         expect_text(ib[0].WaveLength, "1_nm", -1);
         expect_text(ib[0].SampleDistance, "0.1", -1);
         expect_text(ib[0].BeamDistance, "0.2", -1);
       }},
      {"geometry pairs and triples",
       2,
       {"+i1cen", "1", "2",      "-i1bcen", "3",       "4",       "-i1pix", "1e-4",    "2e-4",
        "-i1bis", "1", "1",      "-i1rot",  "1",       "2",       "3",      "-i1tilt", "4",
        "5",      "6", "-i1ave", "-i1tit",  "a title", "-i1time", ""},
       Success,
       25,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         expect_text(ib[1].Center[1], "1", 1);
         expect_text(ib[1].Center[2], "2", 1);
         expect_text(ib[1].BeamCenter[2], "4", -1);
         expect_text(ib[1].PixSiz[1], "1e-4", -1);
         expect_text(ib[1].BinSiz[2], "1", -1);
         expect_text(ib[1].DetRot[3], "3", -1);
         // Entry 0 is not filled by the option: the three parameters go to entries 1 to 3, and
         // this entry keeps its "3" with mark 0.
         expect_text(ib[1].DetRot[0], "3", 0);
         expect_text(ib[1].DetTilt[1], "4", -1);
         // A flag takes no parameter, so the word after -i1ave is read as the next option.
         expect_long(ib[1].Ave, 0, -1);
         expect_text(ib[1].Title, "a title", -1);
         // An empty word is a valid value for a text, and the mark shows that it was given; the
         // next row has the same word refused for an expression.
         expect_text(ib[1].Time, "", -1);
       }},
      {"empty expression text",
       2,
       {"-i1min", ""},
       ScanError,
       2,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) { expect_text(ib[1].MinClip, "-inf", 0); }},
      {"second of two missing",
       2,
       {"-i1off", "1"},
       ScanEmpty,
       3,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // The first offset stays set when the second is missing. The row expects parg_no 3 for
         // two words, because the place of the missing word is counted: argv[3] is the closing
         // null.
         expect_text(ib[1].Offset[1], "1", -1);
         expect_text(ib[1].Offset[2], "0", 0);
       }},
      {"second axis word wrong",
       2,
       {"-i1axis", "angle", "foo"},
       ScanError,
       3,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) {
         // Each axis is stored as soon as its word is recognised, so a wrong second word leaves
         // the first one set.
         expect_long(ib[1].AxisType[1], IO_AxisTypeAngle, -1);
         expect_long(ib[1].AxisType[2], IO_AxisTypeDistance, 0);
       }},
      {"one block: -o works", 1, {"-onam", "x"}, Success, 2, nullptr},
      {"no blocks: -o is no option", 0, {"-onam", "x"}, NoOption, 1, nullptr},
  });
}

TEST(OrvaOptionRead, EndOfOptions) {
  run_rows({
      {"positional words", 2, {"in.olm", "out.olm"}, Success, 0, nullptr},
      {"options then positional",
       2,
       {"-rsys", "real", "in.olm", "-var"},
       Success,
       2,
       [](const CmdBlk& cb, const auto&) { expect_long(cb.CreateVariance, 0, 0); }},
      {"number ends the options", 2, {"-5", "-var"}, Success, 0, nullptr},
      {"+number ends the options", 2, {"+5"}, Success, 0, nullptr},
      {"number as a parameter",
       2,
       {"-i1fst", "-5", "-6"},
       Success,
       2,
       [](const CmdBlk&, const std::vector<ImgBlk>& ib) { expect_long(ib[1].First, -5, -1); }},
      {"no words", 2, {}, Success, 0, nullptr},
  });
  // Without RejectNum a number is read as an option word, and fails.
  ReadRun run(2, {"-5"}, 0);
  // The last argument of ReadRun is 0 here, so "-5" is looked up as an option, and the word counts
  // as taken.
  EXPECT_EQ(run.status, NoOption);
  EXPECT_EQ(run.parg_no, 1);
}

// The message is made of four blanks, the word before the last one read, the last one read and "
// ... ", with the words as typed. For an unknown first option the word before it is the program
// name.
TEST(OrvaOptionRead, FailuresNameTheLastTwoWords) {
  struct Row {
    const char* name;
    int ib_len;
    std::vector<std::string> args;
    int status;
    const char* message;
    // Found anywhere in the output when set; null demands that nothing at all was printed.
    const char* printed;  // part of stdout, or null
  };
  // In the first row the last place read is the closing null, so -odum stands alone in the
  // message. With -oaxis x y the reading stops at x, and y does not appear. Two image blocks are
  // numbered 0 and 1, so -i2nam names no block.
  const std::vector<Row> rows = {
      {"missing parameter", 2, {"-odum"}, ScanEmpty, "    -odum ... ", nullptr},
      {"wrong system",
       2,
       {"-rsys", "foo"},
       ScanError,
       "    -rsys foo ... ",
       "Use -rsys and -usys with one of the following reference systems : \n"},
      {"wrong mode",
       2,
       {"-i1mod", "x"},
       ScanError,
       "    -i1mod x ... ",
       "Use -omod with one of the following modes : \n"},
      {"wrong projection",
       2,
       {"-opro", "flat"},
       ScanError,
       "    -opro flat ... ",
       "Use -pro with one of the following projection types : \n"},
      {"wrong axis",
       2,
       {"-oaxis", "x", "y"},
       ScanError,
       "    -oaxis x ... ",
       "Use -axis with one of the following axis types : \n"},
      {"unknown code", 2, {"-x"}, NoOption, "    /usr/local/bin/prog -x ... ", nullptr},
      {"sign alone", 2, {"-", "x"}, NoOption, "    /usr/local/bin/prog - ... ", nullptr},
      {"input block 0",
       2,
       {"-i0nam", "x"},
       NoOption,
       "    /usr/local/bin/prog -i0nam ... ",
       nullptr},
      {"input block 2 of 2",
       2,
       {"-i2nam", "x"},
       NoOption,
       "    /usr/local/bin/prog -i2nam ... ",
       nullptr},
      {"i without block", 2, {"-i"}, NoOption, "    /usr/local/bin/prog -i ... ", nullptr},
      {"image code as command",
       2,
       {"-nam", "x"},
       NoOption,
       "    /usr/local/bin/prog -nam ... ",
       nullptr},
      {"code too long",
       2,
       {"-rsyss", "real"},
       NoOption,
       "    /usr/local/bin/prog -rsyss ... ",
       nullptr},
      {"stops at the first failure",
       2,
       {"-i1fst", "x", "-var"},
       NoFloatNumber,
       "    -i1fst x ... ",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReadRun run(row.ib_len, row.args);
    EXPECT_EQ(run.status, row.status);
    // The context is shared by all runs; the next ReadRun resets it, so it is checked within the
    // same pass.
    const OrvaErrBlk& err = OrvaErrorContext();
    EXPECT_EQ(err.ModuleName, "OrvaOption");
    EXPECT_EQ(err.RoutineName, "ReadOptions");
    EXPECT_TRUE(err.HasMessage);
    EXPECT_EQ(err.Message, row.message);
    if (row.printed) {
      EXPECT_NE(run.out.find(row.printed), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, "");
    }
    // Matters for the last row, where -var follows the failed option and must not be reached.
    EXPECT_EQ(run.cb->CreateVariance.I, 0);
  }
}

TEST(OrvaOptionRead, HelpStopsTheRun) {
  // Help ends the reading with its own status instead of Success, and parg_no 1 shows that -var
  // was not read.
  ReadRun usage(2, {"-h", "-var"});
  EXPECT_EQ(usage.status, StoppedAfterHelp);
  EXPECT_EQ(usage.parg_no, 1);
  expect_long(usage.cb->Help, 0, -1);
  // -h prints these two lines and nothing more, while +h below adds the list of options.
  EXPECT_EQ(usage.out,
            "\nMain    : readtest V1.0 2026-12-15\n"
            "Usage   : /usr/local/bin/prog <i1nam> <onam>\n");
  // Has to be checked before the next ReadRun, which resets the error context.
  EXPECT_EQ(OrvaErrorContext().Message, "    /usr/local/bin/prog -h ... ");

  ReadRun full(2, {"+h"});
  EXPECT_EQ(full.status, StoppedAfterHelp);
  expect_long(full.cb->Help, 1, 1);
  EXPECT_NE(full.out.find("List of options"), std::string::npos);
}

TEST(OrvaOptionRead, CompletesTheCommandBlock) {
  ReadRun run(2, {"-var", "in.olm"});
  EXPECT_STREQ(run.cb->MainName, "/usr/local/bin/prog");
  // Counts every word up to the closing null, the program name and the positional word included.
  EXPECT_EQ(run.cb->argc, 3);
  // The block refers to the caller's array and counter instead of holding copies, so both must
  // outlive its use.
  EXPECT_EQ(run.cb->argv, run.argv.data());
  EXPECT_EQ(run.cb->parg_no, &run.parg_no);
  EXPECT_EQ(run.out, "");

  // Members set before are kept.
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(2);
  InitOptions(READ_TEST_HELP, READ_TEST_VERSION, nullptr, 1, cb.get(), ib.data(), 2);
  // Set before the reading, so the name from argv[0] must not replace it; argc was not set and is
  // still filled in.
  cb->MainName = "named";
  const char* argv[] = {"prog", "-var", nullptr};
  int parg_no = 0;
  int status = -99;
  ReadOptions(argv, &parg_no, cb.get(), ib.data(), status);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(cb->MainName, "named");
  EXPECT_EQ(cb->argc, 2);

  // Without a word list the call reports Failed through the status.
  ReadOptions(nullptr, &parg_no, cb.get(), ib.data(), status);
  EXPECT_EQ(status, Failed);
}

TEST(OrvaOptionRead, TestModePrintsTheRun) {
  // +test comes first so that the options after it are traced. The positional word is not an
  // option but still appears in the printed list of words.
  ReadRun run(2, {"+test", "-rsys", "real", "-i1dim", "3", "4", "in.olm"});
  EXPECT_EQ(run.status, Success);
  EXPECT_EQ(run.cb->TestBit, 1);
  // Samples from the trace of each option, the option tables and the final contents of the blocks.
  // The text must match exactly, blanks and tabs included, but the order of the parts is not
  // checked.
  for (const char* part : {
           "blk_no = -1, opt_no = 5, opt_onoff = -1\n",
           "blk_no = 1, opt_no = 18, opt_onoff = -1\n",
           "List : +test -rsys real -i1dim 3 4 in.olm\n",
           "       CommandOption\t\t    code      ptyp\t   npar      poff\n",
           "       CommandOption[   5]      rsys         8         1\n",
           "         ImageOption[  34]      tilt         6         3\n",
           "CommandBlock.RSys.V                  = 5\n",
           "ImageBlock[1].Dim[2].V    = 4\n",
       }) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

TEST(OrvaOptionRead, HistoryLineHoldsTheOptionWords) {
  {
    // The words cover the cases of quoting: a blank, brackets, parentheses and an empty word each
    // bring quotes, while a word that already has its own quotes gets no second pair. The
    // directory of the program name and the two positional words are left out.
    ReadRun run(2, {"-i1tit", "a title", "-rsys", "normal", "+fx", "[Dim_1]/2", "-i1val", "(1+x)",
                    "-ln", "", "-i1dim", "\"q r\"", "=", "in.olm", "out.olm"});
    ASSERT_EQ(run.status, Success);
    // Checked first because the string comparison below needs a line to compare with.
    ASSERT_NE(olm_history_line(OrvaHistoryKey), nullptr);
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey),
                 "prog -i1tit \"a title\" -rsys normal +fx \"[Dim_1]/2\" -i1val \"(1+x)\" -ln \"\" "
                 "-i1dim \"q r\" =");
  }
  {
    // A name without directory is taken as it is; no options, only the name.
    ReadRun run(2, {"in.olm"});
    // The block still holds the MainName of the first reading, so "tarvex" in the line can only
    // come from argv[0].
    run.argv[0] = "tarvex";
    int parg_no = 0;
    ReadOptions(run.argv.data(), &parg_no, run.cb.get(), run.ib.data(), run.status);
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey), "tarvex");
  }
  {
    // A run that fails starts a new, empty line.
    ReadRun run(2, {"-var", "-odum"});
    EXPECT_EQ(run.status, ScanEmpty);
    // The line is shared by all runs. It must hold neither the words of the run before nor -var,
    // which was read before the failure.
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey), "");
  }
}

// FindOption splits one word into block, option and sign without reading parameters. Block -1
// stands for a command option, 0 for the output, a higher number for an input, and -2 for no
// option word.
TEST(OrvaOptionRead, FindOption) {
  struct Row {
    const char* word;
    // ret tells whether the word has the form of an option, not whether it is known: "-onone"
    // gives 1 together with NoOption, so both results have to be looked at.
    int ret, blk_no, opt_no, onoff, status, parg_no;
  };
  const Row rows[] = {
      {"-rsys", 1, -1, IO_CMD_RSYS, -1, Success, 1},
      {"+I3DIM", 1, 3, IO_IMG_DIM, 1, Success, 1},
      {"-otilt", 1, 0, IO_IMG_TILT, -1, Success, 1},
      {"-onone", 1, 0, 0, -1, NoOption, 1},
      {"-o", 1, 0, 0, -1, ScanError, 1},
      {"-", 1, -1, 0, -1, ScanError, 1},
      {"-i5", 1, 5, 0, -1, ScanError, 1},
      {"-7", 0, -2, 0, 0, Success, 0},
      {"in.olm", 0, -2, 0, 0, Success, 0},
      {"", 0, -2, 0, 0, Success, 0},
  };
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(3);
  // There are three blocks, 0 to 2, yet "+I3DIM" is found with block 3: the number is split off
  // but not compared with the number of blocks, which DoOption does.
  InitOptions(READ_TEST_HELP, READ_TEST_VERSION, nullptr, 1, cb.get(), ib.data(), 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    const char* argv[] = {"prog", row.word, nullptr};
    // The 9s match no expected result, so an output left unset is noticed.
    int parg_no = 0, blk_no = 9, opt_no = 9, onoff = 9, status = -99;
    EXPECT_EQ(FindOption(argv, &parg_no, cb.get(), blk_no, opt_no, onoff, status), row.ret);
    EXPECT_EQ(blk_no, row.blk_no);
    EXPECT_EQ(opt_no, row.opt_no);
    EXPECT_EQ(onoff, row.onoff);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(parg_no, row.parg_no);
  }
  // At the end of the command line nothing is read.
  const char* argv[] = {"prog", nullptr};
  // Here parg_no already stands on the closing null, as it does after a missing parameter. The
  // array ends there, so the word after it must not be looked at.
  int parg_no = 1, blk_no = 0, opt_no = 0, onoff = 0, status = -99;
  EXPECT_EQ(FindOption(argv, &parg_no, cb.get(), blk_no, opt_no, onoff, status), 0);
  EXPECT_EQ(parg_no, 1);
}

TEST(OrvaOptionRead, GetOptionAndDoOption) {
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(2);
  InitOptions(READ_TEST_HELP, READ_TEST_VERSION, nullptr, 1, cb.get(), ib.data(), 2);
  int opt_no = -1, status = -99;
  GetOption("beam", cb->co, opt_no, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(opt_no, IO_CMD_BEAM);
  // The whole code has to match: neither a shorter nor a longer word finds "beam", and "nam"
  // belongs to the image table. A miss also sets opt_no back to 0.
  for (const char* code : {"", "Cmd", "bea", "beams", "nam"}) {
    SCOPED_TRACE(code);
    GetOption(code, cb->co, opt_no, status);
    EXPECT_EQ(status, NoOption);
    EXPECT_EQ(opt_no, 0);
  }
  GetOption(nullptr, cb->io, opt_no, status);
  EXPECT_EQ(status, NoOption);

  // Entry 0 and blocks outside the image blocks are no option; nothing is consumed.
  const char* argv[] = {"prog", "-x", "1", nullptr};
  struct Row {
    int blk_no, opt_no;
  };
  // With two blocks the number 2 is just past the end and -2 is no block at all; option 0 is
  // refused in either table.
  for (Row row : {Row{-1, 0}, Row{0, 0}, Row{2, IO_IMG_NAM}, Row{-2, IO_CMD_VAR}}) {
    int parg_no = 1;
    DoOption(argv, &parg_no, row.blk_no, row.opt_no, 1, cb.get(), ib.data(), 2, status);
    EXPECT_EQ(status, NoOption);
    EXPECT_EQ(parg_no, 1);
  }
  // parg_no stands on the option word; DoOption takes the parameter after it and moves on to 2.
  int parg_no = 1;
  DoOption(argv, &parg_no, 1, IO_IMG_FST, 1, cb.get(), ib.data(), 2, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(parg_no, 2);
  // The mark follows the sign passed as an argument, 1, and not the "-" of the word in argv.
  expect_long(ib[1].First, 1, 1);
}

// The readers return 1 only when they have stored a value. A return of 0 with Success means the
// wildcard, and 0 with another status means a failure; in both cases the old value stays.
TEST(OrvaOptionRead, ParameterReaders) {
  int32_t l = 7;
  float f = 7.0f;
  char text[IO_len] = "old";
  int status = -99;

  // Missing word and wildcard for every reader.
  struct Reader {
    const char* name;
    std::function<int(const char*)> scan;
  };
  // The lambdas share l, text and status, so the checks after the loop show that no reader touched
  // its target.
  const Reader readers[] = {
      {"ScanLong", [&](const char* s) { return ScanLong(s, l, status); }},
      {"ScanFloat", [&](const char* s) { return ScanFloat(s, f, status); }},
      {"ScanLine", [&](const char* s) { return ScanLine(s, text, status); }},
      {"ScanFlExp", [&](const char* s) { return ScanFlExp(s, text, status); }},
      {"ScanLvExp", [&](const char* s) { return ScanLvExp(s, text, status); }},
      {"ScanSys", [&](const char* s) { return ScanSys(s, l, status); }},
      {"ScanMode", [&](const char* s) { return ScanMode(s, l, status); }},
      {"ScanPro", [&](const char* s) { return ScanPro(s, l, status); }},
      {"ScanAxis", [&](const char* s) { return ScanAxis(s, l, status); }},
  };
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.scan(nullptr), 0);
    EXPECT_EQ(status, ScanEmpty);
    EXPECT_EQ(r.scan("="), 0);
    EXPECT_EQ(status, Success);
  }
  EXPECT_EQ(l, 7);
  EXPECT_EQ(f, 7.0f);
  EXPECT_STREQ(text, "old");

  // Every open-mode word.
  const std::pair<const char*, int32_t> modes[] = {
      {"n", 1},    {"o", 2},    {"a", 0},     {"n+fp", 5}, {"O+FP", 6},
      {"a+fp", 4}, {"n+ip", 9}, {"o+ip", 10}, {"A+Ip", 8},
  };
  for (const auto& [word, mode] : modes) {
    SCOPED_TRACE(word);
    // No mode has the value -1, so a reader that stores nothing cannot pass, not even for "a",
    // whose mode is 0.
    l = -1;
    EXPECT_EQ(ScanMode(word, l, status), 1);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(l, mode);
  }
  // Every reference system.
  const char* systems[] = {"array", "image",  "center",  "region",
                           "real",  "normal", "tangens", "SAXS"};
  for (int32_t k = 0; k < 8; k++) {
    SCOPED_TRACE(systems[k]);
    EXPECT_EQ(ScanSys(systems[k], l, status), 1);
    // The systems are numbered from 1 in the order of the list, so "real" at index 4 gives 5.
    EXPECT_EQ(l, k + 1);
  }

  // Failures keep the value; word readers print their list.
  l = 7;
  testing::internal::CaptureStdout();
  // The beginning of a word is not enough: "arr", "n+" and "Dist" are refused, and so is the empty
  // word.
  EXPECT_EQ(ScanSys("arr", l, status), 0);
  EXPECT_EQ(status, ScanError);
  EXPECT_EQ(ScanMode("n+", l, status), 0);
  EXPECT_EQ(ScanPro("", l, status), 0);
  EXPECT_EQ(ScanAxis("Dist", l, status), 0);
  EXPECT_EQ(status, ScanError);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(l, 7);
  EXPECT_NE(out.find("reference systems"), std::string::npos);
  EXPECT_NE(out.find("modes"), std::string::npos);
  EXPECT_NE(out.find("projection types"), std::string::npos);
  EXPECT_NE(out.find("axis types"), std::string::npos);

  // One more than the largest 32-bit integer, 2147483647.
  EXPECT_EQ(ScanLong("2147483648", l, status), 0);
  EXPECT_EQ(status, IntegerOverflow);
  EXPECT_EQ(ScanFloat("1/0", f, status), 0);
  EXPECT_EQ(status, DivByZero);
  // A unit after the number scales it to metres: 5 times 0.001 gives 0.005.
  EXPECT_EQ(ScanFloat("5_mm", f, status), 1);
  EXPECT_FLOAT_EQ(f, 5e-3f);

  // Texts: the empty text only for lines; everything is cut to 1023 characters.
  EXPECT_EQ(ScanLine("", text, status), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(ScanLvExp("", text, status), 0);
  EXPECT_EQ(status, ScanError);
  const std::string longword(1500, 'x');
  // A text that is too long is cut without an error: of 1500 characters 1023 are kept, which
  // leaves room for the closing null.
  EXPECT_EQ(ScanFlExp(longword.c_str(), text, status), 1);
  EXPECT_EQ(std::strlen(text), 1023u);
}

}  // namespace
