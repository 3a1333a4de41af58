/*
 * Checks the state InitOptions leaves behind: the command and image option tables, the default of
 * each value record, the version texts, and the names for reference systems, projections and axis
 * types. Most table and default tests build an OrvaOptionRun, whose constructor dirties the blocks
 * and then initialises them, and compare the result with rows of expected values. The option
 * tables are checked against bare numbers first and against the named constants in a separate
 * test, so a shifted entry and a shifted constant fail in different places. The conversion tests
 * need no blocks and call their functions directly.
 */
#include "framework/OrvaOption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

constexpr float ORVAOPTION_TEST_TOL = 1e-6f;
// The defaults test compares this pointer and the version pointer by address with what the command
// block holds, so the same constants must be passed to InitOptions and used in the expectation.
constexpr const char* ORVAOPTION_TEST_HELP = "<i1nam> <onam> <i1fst> <i1lst>";
constexpr const char* ORVAOPTION_TEST_VERSION = "tarvex V4.29 2015-10-03, test";

// A command block and image blocks filled with a garbage pattern before InitOptions, so that
// a member the initialisation forgets shows up as a wrong value.
struct OrvaOptionRun {
  // make_unique zeroes a plain record, and zero is the right default for many members, so without
  // the later fill a forgotten member could pass unnoticed. The block also holds dozens of
  // 1024-byte texts, which is a reason to keep it off the stack.
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  // The command block keeps the address of this vector's data, so the vector must not grow or be
  // reassigned once the constructor has run.
  std::vector<ImgBlk> ib;
  int data = 7;

  // An ib_len of 0 is allowed and gives a command block without image blocks.
  explicit OrvaOptionRun(int ib_len, int rjctnum = 1) : ib(ib_len) {
    // An int32_t filled this way reads 0x5a5a5a5a, or 1515870810, and a text starts with Z, so
    // neither looks like a default. Overwriting the raw bytes is allowed because the records are
    // trivially copyable, which the first test checks.
    std::memset(static_cast<void*>(cb.get()), 0x5a, sizeof(CmdBlk));
    // An empty vector may return a null data pointer, and memset needs a valid pointer even for a
    // length of zero.
    if (ib_len) std::memset(static_cast<void*>(ib.data()), 0x5a, sizeof(ImgBlk) * ib.size());
    // For zero blocks a literal null is passed, because data() of an empty vector need not be null
    // and NoImageBlocks expects a null pointer in the command block.
    InitOptions(ORVAOPTION_TEST_HELP, ORVAOPTION_TEST_VERSION, &data, rjctnum, cb.get(),
                ib_len ? ib.data() : nullptr, ib_len);
  }
};

// One expected table entry. The entry number is stored in the row, not implied by its position, so
// a list of rows may leave gaps.
struct DscRow {
  int entry;
  const char* code;
  int ptyp;
  int npar;
};

// Compares just the entries named in rows, so callers check the terminator themselves. The checks
// do not stop at the first mismatch, and one run reports every wrong entry.
void expect_table(const OptDsc* dsc, const std::vector<DscRow>& rows) {
  for (const DscRow& row : rows) {
    // Free slots share an empty code, so the entry number is what identifies a failing one.
    SCOPED_TRACE("entry " + std::to_string(row.entry) + " " + row.code);
    EXPECT_STREQ(dsc[row.entry].code, row.code);
    EXPECT_EQ(dsc[row.entry].ptyp, row.ptyp);
    EXPECT_EQ(dsc[row.entry].npar, row.npar);
  }
}

// Guards what the other tests rely on: raw fills of both blocks need trivially copyable types, and
// the cut of long texts to 1023 characters follows from buffers of 1024 bytes with a terminating
// zero.
TEST(OrvaOption, RecordsArePlainAndCopyable) {
  EXPECT_TRUE(std::is_trivially_copyable_v<CmdBlk>);
  EXPECT_TRUE(std::is_trivially_copyable_v<ImgBlk>);
  EXPECT_EQ(sizeof(IO_long::V), 4u);
  EXPECT_EQ(sizeof(IO_line::V), 1024u);
  EXPECT_EQ(sizeof(IO_flexp::V), 1024u);
  EXPECT_EQ(sizeof(IO_lvexp::V), 1024u);
  // Four characters and the terminating zero, which is why option names are distinguished by their
  // first four characters.
  EXPECT_EQ(sizeof(OptDsc::code), 5u);
}

// Entry 0 is a header whose npar is the entry number of the terminator. With 122 there, the
// options and free slots occupy entries 1 to 121.
TEST(OrvaOption, CommandOptionTable) {
  OrvaOptionRun run(2);
  // Header, the standard options and the terminator.
  std::vector<DscRow> rows = {
      {0, "Cmd", 1, 122}, {1, "test", 1, 0},  {2, "h", 1, 0},     {3, "p", 1, 0},
      {4, "shft", 6, 2},  {5, "rsys", 8, 1},  {6, "usys", 8, 1},  {7, "gblk", 1, 0},
      {8, "pass", 1, 0},  {9, "var", 1, 0},   {10, "aa", 1, 0},   {11, "vw", 1, 0},
      {12, "type", 3, 1}, {13, "dvo", 3, 1},  {14, "cmpr", 3, 1}, {15, "bibo", 3, 1},
      {16, "add", 3, 1},  {17, "pmin", 5, 1}, {18, "mlw", 3, 1},  {19, "mhs", 3, 1},
      {20, "cori", 1, 0}, {21, "beam", 1, 0},
  };
  // Free slots for program-defined options: first entry, last entry, type, parameters.
  const int free_ranges[][4] = {
      {22, 51, 5, 1},  {52, 81, 6, 1},   {82, 91, 3, 1},
      {92, 101, 4, 1}, {102, 111, 2, 1}, {112, 121, 1, 0},
  };
  // Both ends of a range are included: {22, 51, 5, 1} adds the 30 entries from 22 to 51. Together
  // the six ranges add 30 + 30 + 10 + 10 + 10 + 10 = 100 rows.
  for (const auto& r : free_ranges) {
    for (int e = r[0]; e <= r[1]; e++) rows.push_back({e, "", r[2], r[3]});
  }
  // Checks the expected list itself: 22 written rows plus 100 generated ones cover entries 0 to
  // 121. A range typed wrongly stops the test here before misleading mismatches appear.
  ASSERT_EQ(rows.size(), 122u);
  expect_table(run.cb->co, rows);
  // Free slots have an empty code too, so an empty code alone does not mark the end of the table;
  // the header's npar does.
  EXPECT_STREQ(run.cb->co[122].code, "");
  // The length counts the terminator, so it is one more than the header's npar.
  EXPECT_EQ(IO_CMD_OPT_LEN, 123);
}

// Unlike the command table, this one has no free slots: entries 1 to 34 each have a code, and the
// terminator is entry 35.
TEST(OrvaOption, ImageOptionTable) {
  OrvaOptionRun run(2);
  const std::vector<DscRow> rows = {
      {0, "Cmd", 1, 35},   {1, "mod", 7, 1},   {2, "nam", 2, 1},   {3, "mem", 3, 1},
      {4, "fst", 3, 1},    {5, "lst", 3, 1},   {6, "inc", 3, 1},   {7, "min", 6, 1},
      {8, "max", 6, 1},    {9, "con", 6, 1},   {10, "fac", 6, 1},  {11, "val", 6, 1},
      {12, "err", 6, 1},   {13, "bin", 4, 2},  {14, "ave", 1, 0},  {15, "gna", 4, 2},
      {16, "tit", 2, 1},   {17, "time", 2, 1}, {18, "dim", 4, 2},  {19, "dum", 6, 1},
      {20, "ddum", 6, 1},  {21, "off", 6, 2},  {22, "bis", 6, 2},  {23, "pix", 6, 2},
      {24, "wvl", 6, 1},   {25, "ori", 4, 1},  {26, "kori", 4, 1}, {27, "pro", 9, 1},
      {28, "axis", 10, 2}, {29, "cen", 6, 2},  {30, "dis", 6, 1},  {31, "rot", 6, 3},
      {32, "bcen", 6, 2},  {33, "bdis", 6, 1}, {34, "tilt", 6, 3},
  };
  expect_table(run.cb->io, rows);
  EXPECT_STREQ(run.cb->io[35].code, "");
  EXPECT_EQ(IO_IMG_OPT_LEN, 36);
}

// Ties the named constants to the table. The two tests above use bare numbers and would still pass
// if a constant were moved to a neighbouring entry.
TEST(OrvaOption, NamedEntriesAndTypes) {
  OrvaOptionRun run(2);
  struct Row {
    const char* what;
    // A reference into the command block, so the run has to outlive the rows.
    const OptDsc& dsc;
    const char* code;
    int ptyp;
  } rows[] = {
      {"IO_CMD_TEST", run.cb->co[IO_CMD_TEST], "test", IO_TypeFlag},
      {"IO_CMD_RSYS", run.cb->co[IO_CMD_RSYS], "rsys", IO_TypeRSys},
      {"IO_CMD_PMIN", run.cb->co[IO_CMD_PMIN], "pmin", IO_TypeFloat},
      {"IO_CMD_BEAM", run.cb->co[IO_CMD_BEAM], "beam", IO_TypeFlag},
      {"IO_CMD_ARG", run.cb->co[IO_CMD_ARG], "", IO_TypeFloat},
      {"IO_CMD_FLEXP", run.cb->co[IO_CMD_FLEXP], "", IO_TypeFlexp},
      {"IO_CMD_NUM", run.cb->co[IO_CMD_NUM], "", IO_TypeLong},
      {"IO_CMD_LVEXP", run.cb->co[IO_CMD_LVEXP], "", IO_TypeLvexp},
      {"IO_CMD_LIN", run.cb->co[IO_CMD_LIN], "", IO_TypeLine},
      {"IO_CMD_FLG + 9", run.cb->co[IO_CMD_FLG + 9], "", IO_TypeFlag},
      {"IO_IMG_MOD", run.cb->io[IO_IMG_MOD], "mod", IO_TypeMode},
      {"IO_IMG_KORI", run.cb->io[IO_IMG_KORI], "kori", IO_TypeLvexp},
      {"IO_IMG_PRO", run.cb->io[IO_IMG_PRO], "pro", IO_TypeProjection},
      {"IO_IMG_AXIS", run.cb->io[IO_IMG_AXIS], "axis", IO_TypeAxis},
      {"IO_IMG_TILT", run.cb->io[IO_IMG_TILT], "tilt", IO_TypeFlexp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_STREQ(row.dsc.code, row.code);
    EXPECT_EQ(row.dsc.ptyp, row.ptyp);
  }
  // The header entries must agree with the END constants, because both state where the table ends.
  EXPECT_EQ(run.cb->co[0].npar, IO_CMD_END);
  EXPECT_EQ(run.cb->io[0].npar, IO_IMG_END);
}

// The rows work only because of the garbage fill: most expected values are 0, which a merely
// zeroed block would show without any initialisation.
TEST(OrvaOption, CommandBlockDefaults) {
  OrvaOptionRun run(2, 1);
  const CmdBlk& cb = *run.cb;
  EXPECT_EQ(cb.MainName, nullptr);
  // EXPECT_EQ on two char pointers compares addresses. The block stores the caller's pointers for
  // version, help and data, so what they point to must live as long as the block is used.
  EXPECT_EQ(cb.MainVersion, ORVAOPTION_TEST_VERSION);
  EXPECT_EQ(cb.MainHelp, ORVAOPTION_TEST_HELP);
  EXPECT_EQ(cb.MainData, &run.data);
  EXPECT_EQ(cb.argc, 0);
  EXPECT_EQ(cb.argv, nullptr);
  EXPECT_EQ(cb.parg_no, nullptr);
  EXPECT_EQ(cb.infile, stdin);
  EXPECT_EQ(cb.ib, run.ib.data());
  EXPECT_EQ(cb.ImgBlkLen, 2);
  EXPECT_EQ(cb.RejectNum, 1);
  EXPECT_EQ(cb.Cycles, 0);
  EXPECT_EQ(cb.TestBit, 0);

  struct Row {
    const char* what;
    IO_long rec;
    int32_t value;
  } rows[] = {
      {"Help", cb.Help, 0},
      {"Prompt", cb.Prompt, 1},
      {"RSys", cb.RSys, 2},
      {"USys", cb.USys, 2},
      {"GeneralBlock", cb.GeneralBlock, 0},
      {"PassHeader", cb.PassHeader, 0},
      {"CreateVariance", cb.CreateVariance, 0},
      {"AntiAliased", cb.AntiAliased, 0},
      {"VarianceWeight", cb.VarianceWeight, 0},
      {"OutputDataType", cb.OutputDataType, 0},
      {"OutputDataValueOffset", cb.OutputDataValueOffset, 0},
      {"OutputCompression", cb.OutputCompression, 1},
      {"BslInputByteOrder", cb.BslInputByteOrder, 0},
      {"MaxLineWidth", cb.MaxLineWidth, 0},
      {"MinHeaderSize", cb.MinHeaderSize, 0},
      {"CommonOrientation", cb.CommonOrientation, 0},
      {"Beam", cb.Beam, 0},
      {"Add", cb.Add, 1},
      {"Ave", cb.Ave, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.rec.V, row.value);
    EXPECT_EQ(row.rec.I, 0);
  }
  // The interpolation module starts with a minimum fraction of 0.5 and nothing changed it.
  EXPECT_NEAR(cb.IPMin.V, 0.5f, ORVAOPTION_TEST_TOL);
  EXPECT_EQ(cb.IPMin.I, 0);

  // Element 0 starts as 2.0, the same number as the npar of shft in the option table, while
  // elements 1 and 2 start at 0.0. Code that loops over the array must not treat the first element
  // like the others.
  const char* shift[] = {"2.0", "0.0", "0.0"};
  for (int k = 0; k < 3; k++) {
    SCOPED_TRACE("Shift[" + std::to_string(k) + "]");
    EXPECT_STREQ(cb.Shift[k].V, shift[k]);
    EXPECT_EQ(cb.Shift[k].I, 0);
  }
  // One loop covers six arrays of two lengths: Arg and Flexp have 30 slots in the table, the other
  // four have 10.
  for (int k = 0; k < IO_MaxFloatOpt; k++) {
    SCOPED_TRACE("program slot " + std::to_string(k));
    EXPECT_EQ(cb.Arg[k].V, 0.0f);
    EXPECT_EQ(cb.Arg[k].I, 0);
    EXPECT_STREQ(cb.Flexp[k].V, "");
    EXPECT_EQ(cb.Flexp[k].I, 0);
    // Num, Lvexp, Lin and Flg end at index 9, so the checks below must not run for a larger k.
    if (k >= 10) continue;
    EXPECT_EQ(cb.Num[k].V, 0);
    EXPECT_EQ(cb.Num[k].I, 0);
    EXPECT_STREQ(cb.Lvexp[k].V, "");
    EXPECT_EQ(cb.Lvexp[k].I, 0);
    EXPECT_STREQ(cb.Lin[k].V, "");
    EXPECT_EQ(cb.Lin[k].I, 0);
    EXPECT_EQ(cb.Flg[k].V, 0);
    EXPECT_EQ(cb.Flg[k].I, 0);
  }
}

// Uses three blocks to show that each one gets the full set of defaults, not just the first.
TEST(OrvaOption, ImageBlockDefaults) {
  OrvaOptionRun run(3);
  for (int blkno = 0; blkno < 3; blkno++) {
    SCOPED_TRACE("block " + std::to_string(blkno));
    const ImgBlk& b = run.ib[blkno];
    // The one checked value that differs between blocks: each block holds its own index.
    EXPECT_EQ(b.blkno, blkno);
    EXPECT_EQ(b.Stream, -1);
    EXPECT_EQ(b.StreamOpenMode, 0);
    EXPECT_EQ(b.FileNumber, 1);
    EXPECT_EQ(b.LoopNumber, 1);
    EXPECT_STREQ(b.FileName, "");

    struct LongRow {
      const char* what;
      IO_long rec;
      int32_t value;
    } longs[] = {
        {"FFirst", b.FFirst, 1},
        {"FLast", b.FLast, 1},
        {"FInc", b.FInc, 1},
        {"OpenMode", b.OpenMode, 8},
        {"Memory", b.Memory, 1},
        {"First", b.First, 1},
        {"Last", b.Last, 1},
        {"Inc", b.Inc, 1},
        {"Ave", b.Ave, 1},
        {"Projection", b.Projection, 1},
        {"AxisType[0]", b.AxisType[0], 0},
        {"AxisType[1]", b.AxisType[1], 1},
        {"AxisType[2]", b.AxisType[2], 1},
    };
    for (const LongRow& row : longs) {
      SCOPED_TRACE(row.what);
      EXPECT_EQ(row.rec.V, row.value);
      EXPECT_EQ(row.rec.I, 0);
    }

    // Name and Dim, for example, are different record types, but both hold a text and a flag.
    // Storing a pointer to the text and a copy of the flag lets one table check them together; the
    // pointers refer to the block of the current pass.
    struct TextRow {
      const char* what;
      const char* text;
      int flag;
      const char* value;
    } texts[] = {
        {"Name", b.Name.V, b.Name.I, "datafile.olm"},
        {"MinClip", b.MinClip.V, b.MinClip.I, "-inf"},
        {"MaxClip", b.MaxClip.V, b.MaxClip.I, "inf"},
        {"Const", b.Const.V, b.Const.I, "0.0"},
        {"Factor", b.Factor.V, b.Factor.I, "1.0"},
        {"Val", b.Val.V, b.Val.I, "1.0"},
        {"ErrVal", b.ErrVal.V, b.ErrVal.I, "0.0"},
        {"Bin[0]", b.Bin[0].V, b.Bin[0].I, "2"},
        {"Bin[1]", b.Bin[1].V, b.Bin[1].I, "1"},
        {"Bin[2]", b.Bin[2].V, b.Bin[2].I, "1"},
        {"Gnaw[0]", b.Gnaw[0].V, b.Gnaw[0].I, "2"},
        {"Gnaw[1]", b.Gnaw[1].V, b.Gnaw[1].I, "0"},
        {"Gnaw[2]", b.Gnaw[2].V, b.Gnaw[2].I, "0"},
        {"Title", b.Title.V, b.Title.I, ""},
        {"Time", b.Time.V, b.Time.I, ""},
        {"Dim[0]", b.Dim[0].V, b.Dim[0].I, "2"},
        {"Dim[1]", b.Dim[1].V, b.Dim[1].I, "1"},
        {"Dim[2]", b.Dim[2].V, b.Dim[2].I, "1"},
        {"Dummy", b.Dummy.V, b.Dummy.I, "0.0"},
        {"DDummy", b.DDummy.V, b.DDummy.I, "0.5"},
        {"Offset[0]", b.Offset[0].V, b.Offset[0].I, "2"},
        {"Offset[1]", b.Offset[1].V, b.Offset[1].I, "0"},
        {"Offset[2]", b.Offset[2].V, b.Offset[2].I, "0"},
        {"Center[0]", b.Center[0].V, b.Center[0].I, "2"},
        {"Center[1]", b.Center[1].V, b.Center[1].I, "0"},
        {"Center[2]", b.Center[2].V, b.Center[2].I, "0"},
        {"BinSiz[0]", b.BinSiz[0].V, b.BinSiz[0].I, "2"},
        {"BinSiz[1]", b.BinSiz[1].V, b.BinSiz[1].I, "1"},
        {"BinSiz[2]", b.BinSiz[2].V, b.BinSiz[2].I, "1"},
        {"PixSiz[0]", b.PixSiz[0].V, b.PixSiz[0].I, "2"},
        {"PixSiz[1]", b.PixSiz[1].V, b.PixSiz[1].I, "1"},
        {"PixSiz[2]", b.PixSiz[2].V, b.PixSiz[2].I, "1"},
        {"SampleDistance", b.SampleDistance.V, b.SampleDistance.I, "1"},
        {"WaveLength", b.WaveLength.V, b.WaveLength.I, "1e-10"},
        {"DetRot[0]", b.DetRot[0].V, b.DetRot[0].I, "3"},
        {"DetRot[1]", b.DetRot[1].V, b.DetRot[1].I, "0"},
        {"DetRot[2]", b.DetRot[2].V, b.DetRot[2].I, "0"},
        {"DetRot[3]", b.DetRot[3].V, b.DetRot[3].I, "0"},
        {"Orientation", b.Orientation.V, b.Orientation.I, "1"},
        {"IndexOrder", b.IndexOrder.V, b.IndexOrder.I, ""},
        {"BeamCenter[0]", b.BeamCenter[0].V, b.BeamCenter[0].I, ""},
        {"BeamCenter[1]", b.BeamCenter[1].V, b.BeamCenter[1].I, ""},
        {"BeamCenter[2]", b.BeamCenter[2].V, b.BeamCenter[2].I, ""},
        {"BeamDistance", b.BeamDistance.V, b.BeamDistance.I, ""},
        {"DetTilt[0]", b.DetTilt[0].V, b.DetTilt[0].I, ""},
        {"DetTilt[1]", b.DetTilt[1].V, b.DetTilt[1].I, ""},
        {"DetTilt[2]", b.DetTilt[2].V, b.DetTilt[2].I, ""},
        {"DetTilt[3]", b.DetTilt[3].V, b.DetTilt[3].I, ""},
    };
    // Texts are compared character by character, not by value, so the 0.0 of Const and the 0 of
    // Offset[1] are different defaults. The expressions are stored as written and not evaluated by
    // the initialisation.
    for (const TextRow& row : texts) {
      SCOPED_TRACE(row.what);
      EXPECT_STREQ(row.text, row.value);
      EXPECT_EQ(row.flag, 0);
    }
  }
}

// Both blocks first get values that differ from the defaults, so a reset shows in either of them.
TEST(OrvaOption, InitImageBlockTouchesOnlyItsBlock) {
  OrvaOptionRun run(2);
  std::strcpy(run.ib[0].Name.V, "out.olm");
  run.ib[0].Name.I = -1;
  std::strcpy(run.ib[1].Name.V, "in.olm");
  run.ib[1].Name.I = 1;
  run.ib[1].Stream = 3;
  // The second argument is the index of the block to reset, not a count. With 1, block 1 returns
  // to its defaults and block 0 keeps its name and flag.
  InitImageBlock(run.ib.data(), 1);
  EXPECT_STREQ(run.ib[0].Name.V, "out.olm");
  EXPECT_EQ(run.ib[0].Name.I, -1);
  EXPECT_STREQ(run.ib[1].Name.V, "datafile.olm");
  EXPECT_EQ(run.ib[1].Name.I, 0);
  EXPECT_EQ(run.ib[1].Stream, -1);
  // The reset writes the index that was passed, so the block keeps its place in the array.
  EXPECT_EQ(run.ib[1].blkno, 1);
}

// Both option tables live in the command block, so they are filled completely even when there is
// no image block to initialise.
TEST(OrvaOption, NoImageBlocks) {
  OrvaOptionRun run(0, 0);
  EXPECT_EQ(run.cb->ib, nullptr);
  EXPECT_EQ(run.cb->ImgBlkLen, 0);
  EXPECT_EQ(run.cb->RejectNum, 0);
  EXPECT_STREQ(run.cb->co[IO_CMD_RSYS].code, "rsys");
  EXPECT_STREQ(run.cb->io[IO_IMG_NAM].code, "nam");
}

TEST(OrvaOption, VersionTexts) {
  OrvaOptionRun run(2);
  const std::string version = orva_version(run.cb.get());
  // Program version, framework version, then the data-file library's version.
  EXPECT_EQ(version, std::string("# ") + ORVAOPTION_TEST_VERSION + " V2.478 " + olm_libversion());
  // The program version comes back without the leading hash and without the framework and library
  // versions that orva_version adds.
  EXPECT_STREQ(orva_progversion(run.cb.get()), ORVAOPTION_TEST_VERSION);
  EXPECT_STREQ(orva_libversion(), "V2.478");
  // Both functions accept a null command block and give an empty text, so callers may print the
  // result without a test.
  EXPECT_STREQ(orva_progversion(nullptr), "");
  EXPECT_STREQ(orva_version(nullptr), "");
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
  // starts with this prefix.
  EXPECT_EQ(std::string(OrvaOptionVersion()).rfind("OrvaOption V", 0), 0u);

  // The version is read from the block at the call, so clearing the pointer takes effect at once.
  run.cb->MainVersion = nullptr;
  EXPECT_STREQ(orva_progversion(run.cb.get()), "");
}

// The leading hash and space use 2 of the 1023 characters, which leaves room for 1021 of the 3000.
// The framework and library versions that would follow are cut off entirely.
TEST(OrvaOption, LongVersionIsCutTo1023Characters) {
  const std::string mainvers(3000, 'v');
  auto cb = std::make_unique<CmdBlk>();
  ImgBlk ib[1];
  InitOptions("", mainvers.c_str(), nullptr, 0, cb.get(), ib, 1);
  const std::string version = orva_version(cb.get());
  EXPECT_EQ(version.size(), 1023u);
  EXPECT_EQ(version, "# " + mainvers.substr(0, 1021));

  // A null version counts as an empty text. The space before it and the space after it both
  // remain, which gives the two spaces after the hash.
  InitOptions("", nullptr, nullptr, 0, cb.get(), ib, 1);
  EXPECT_EQ(std::string(orva_version(cb.get())).rfind("#  V2.478 ", 0), 0u);
}

// An exit status of -1 arrives as 255, because the system passes on just the low eight bits.
TEST(OrvaOptionDeathTest, TooShortTablesEndTheProgram) {
  // The array is longer than either table needs, so the length argument alone decides the outcome.
  // A length of 122 is one short of the 123 entries required.
  std::vector<OptDsc> dsc(200);
  // The message goes to standard output; the child sends it to the error stream to match it.
  EXPECT_EXIT((dup2(2, 1), InitCommandOptions(dsc.data(), 122)), testing::ExitedWithCode(255),
              "ERROR: Command option array too short\n");
  // One short as well: the image table needs 36 entries with its terminator.
  EXPECT_EXIT((dup2(2, 1), InitImageOptions(dsc.data(), 35)), testing::ExitedWithCode(255),
              "ERROR: Image option array too short\n");
}

TEST(OrvaOption, LongerTablesEndAtTheTerminator) {
  std::vector<OptDsc> co(130);
  std::vector<OptDsc> io(40);
  // An entry the initialisation skips keeps the code zz and type 9, so it cannot pass for an empty
  // one.
  for (OptDsc& d : co) d = OptDsc{"zz", 9, 9};
  for (OptDsc& d : io) d = OptDsc{"zz", 9, 9};
  InitCommandOptions(co.data(), 130);
  InitImageOptions(io.data(), 40);
  // The header names the terminator's entry, not the length of the array, so it stays at 122 for
  // an array of 130.
  EXPECT_EQ(co[0].npar, 122);
  EXPECT_EQ(io[0].npar, 35);
  // Every surplus entry is emptied, not just the terminator: entries 122 to 129 here and 35 to 39
  // below.
  for (int e = 122; e < 130; e++) EXPECT_STREQ(co[e].code, "") << e;
  for (int e = 35; e < 40; e++) EXPECT_STREQ(io[e].code, "") << e;
  // Entry 121 is the last free flag slot, and its code is as empty as the terminator's. The type
  // proves that it was set up as a slot, since a skipped entry would have 9.
  EXPECT_STREQ(co[121].code, "");
  EXPECT_EQ(co[121].ptyp, IO_TypeFlag);
  EXPECT_STREQ(io[34].code, "tilt");
}

TEST(OrvaOption, ReferenceSystemNames) {
  const char* names[] = {"<unknown>", "Array",  "Image",   "Center", "Region",
                         "Real",      "Normal", "Tangens", "Saxs",   "<unknown>"};
  // The value is the index into names, so the loop must end at 9. Values 0 and 9 lie just outside
  // the known systems 1 to 8.
  for (int32_t r = 0; r <= 9; r++) {
    SCOPED_TRACE(r);
    EXPECT_STREQ(reftostr(r), names[r]);
  }
  EXPECT_STREQ(reftostr(-1), "<unknown>");
  EXPECT_STREQ(reftostr(IO_Saxs), "Saxs");
  EXPECT_STREQ(reftostr(IO_Image), "Image");
}

// The text must match a whole name but may use any case: SAXS gives 1, while Sax, Saxsx and a name
// with a space before or after it give 0.
TEST(OrvaOption, ProjectionNames) {
  EXPECT_STREQ(protostr(0), "<unknown>");
  EXPECT_STREQ(protostr(1), "Saxs");
  EXPECT_STREQ(protostr(2), "Waxs");
  EXPECT_STREQ(protostr(3), "<unknown>");
  EXPECT_STREQ(protostr(-2), "<unknown>");
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"Saxs", 1}, {"SAXS", 1},  {"saxs", 1},  {"Waxs", 2}, {"waxs", 2},  {"wAxS", 2},
      {"Sax", 0},  {"Saxs ", 0}, {" Waxs", 0}, {"", 0},     {"Saxsx", 0}, {"none", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(strtopro(row.text), row.value);
  }
  EXPECT_EQ(strtopro(nullptr), IO_NoPro);
  // Checks the two directions against each other, so a name changed in one function alone fails
  // here. The unknown text is no valid name and leads back to IO_NoPro.
  for (int32_t p : {IO_ProSaxs, IO_ProWaxs}) EXPECT_EQ(strtopro(protostr(p)), p);
  EXPECT_EQ(strtopro(protostr(IO_NoPro)), IO_NoPro);
}

// Follows the same matching rules as the projection names. A trailing newline makes the text
// unknown, so a line read from a file has to be stripped before strtoaxis sees it.
TEST(OrvaOption, AxisNames) {
  EXPECT_STREQ(axistostr(0), "<unknown>");
  EXPECT_STREQ(axistostr(1), "Distance");
  EXPECT_STREQ(axistostr(2), "Angle");
  EXPECT_STREQ(axistostr(3), "Numerator");
  EXPECT_STREQ(axistostr(4), "<unknown>");
  EXPECT_STREQ(axistostr(-1), "<unknown>");
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"Distance", 1}, {"DISTANCE", 1},  {"distance", 1},   {"Angle", 2}, {"ANGLE", 2},
      {"angle", 2},    {"Numerator", 3}, {"nUmErAtOr", 3},  {"Angl", 0},  {"Angles", 0},
      {"", 0},         {"Saxs", 0},      {"Distance\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(strtoaxis(row.text), row.value);
  }
  // A null text is accepted and treated like an unknown name.
  EXPECT_EQ(strtoaxis(nullptr), IO_NoAxisType);
  for (int32_t a : {IO_AxisTypeDistance, IO_AxisTypeAngle, IO_AxisTypeNumerator}) {
    EXPECT_EQ(strtoaxis(axistostr(a)), a);
  }
  EXPECT_EQ(strtoaxis(axistostr(IO_NoAxisType)), IO_NoAxisType);
}

}  // namespace
