#include "framework/OrvaParameter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "framework/OrvaError.h"

namespace {

// Absolute tolerance; it is used against an expected value of 0, where a relative one would mean
// nothing.
constexpr float ORVAPARAMETER_TEST_TOL = 1e-6f;

// A command block with two image blocks after InitOptions.
struct OrvaParameterRun {
  // Members are initialised before the constructor body, so InitOptions gets complete objects. The
  // run owns the blocks: pointers from pcb() and records returned by the option functions end with
  // it.
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib = std::vector<ImgBlk>(2);
  OrvaParameterRun() {
    // The last argument repeats the size of ib above; the two must change together.
    InitOptions("help", "prog V1 2026-12-15", nullptr, 1, cb.get(), ib.data(), 2);
  }
  CmdBlk* pcb() { return cb.get(); }
};

// The fourteen options of the projection program, in its order.
void define_program_options(CmdBlk* pcb) {
  // Each type counts its own slots, so the order here fixes them: rot, xy, xypi, pdef, cdef and pp
  // become Flg[0] to Flg[5]. Tests below index the arrays directly, and a flag inserted in between
  // would shift the later ones.
  option_define(IO_TypeFlag, "rot", "FALSE", pcb);
  option_define(IO_TypeFloat, "rot1", "0.0", pcb);
  option_define(IO_TypeFloat, "rot2", "0.0", pcb);
  option_define(IO_TypeFloat, "rot3", "0.0", pcb);
  option_define(IO_TypeLvexp, "styp", "0", pcb);
  option_define(IO_TypeFlexp, "sro1", "0.0", pcb);
  option_define(IO_TypeFlexp, "sro2", "0.0", pcb);
  option_define(IO_TypeFlexp, "sro3", "0.0", pcb);
  option_define(IO_TypeLine, "xyna", "file.olm", pcb);
  option_define(IO_TypeFlag, "xy", "FALSE", pcb);
  option_define(IO_TypeFlag, "xypi", "TRUE", pcb);
  option_define(IO_TypeFlag, "pdef", "FALSE", pcb);
  option_define(IO_TypeFlag, "cdef", "TRUE", pcb);
  option_define(IO_TypeFlag, "pp", "TRUE", pcb);
}

TEST(OrvaParameter, DefineFillsTheTypedSlotsInOrder) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  define_program_options(pcb);
  struct Row {
    const char* name;
    int entry;
    int ptyp;
  };
  // The expected entry is the start of the type's range plus the number of earlier options of that
  // type: sro3 is the third float expression, hence IO_CMD_FLEXP + 2, whatever was defined between
  // them.
  const Row rows[] = {
      {"rot", IO_CMD_FLG, IO_TypeFlag},       {"rot1", IO_CMD_ARG, IO_TypeFloat},
      {"rot3", IO_CMD_ARG + 2, IO_TypeFloat}, {"styp", IO_CMD_LVEXP, IO_TypeLvexp},
      {"sro1", IO_CMD_FLEXP, IO_TypeFlexp},   {"sro3", IO_CMD_FLEXP + 2, IO_TypeFlexp},
      {"xyna", IO_CMD_LIN, IO_TypeLine},      {"xy", IO_CMD_FLG + 1, IO_TypeFlag},
      {"pp", IO_CMD_FLG + 5, IO_TypeFlag},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The search must lead to the same entry that the next lines read by index, so name, type and
    // place are tied together.
    EXPECT_EQ(search_command_option(pcb, row.name), row.entry);
    EXPECT_STREQ(pcb->co[row.entry].code, row.name);
    EXPECT_EQ(pcb->co[row.entry].ptyp, row.ptyp);
    EXPECT_EQ(pcb->co[row.entry].npar, 1);  // also for flags
  }
  // Defaults: flags and numbers evaluated, expression and text types kept as text, I 0.
  EXPECT_EQ(pcb->Flg[0].V, 0);
  // xypi is the third flag defined, after rot and xy.
  EXPECT_EQ(pcb->Flg[2].V, 1);  // xypi TRUE
  EXPECT_EQ(pcb->Flg[5].V, 1);  // pp TRUE
  EXPECT_NEAR(pcb->Arg[0].V, 0.0f, ORVAPARAMETER_TEST_TOL);
  EXPECT_STREQ(pcb->Lvexp[0].V, "0");
  EXPECT_STREQ(pcb->Flexp[1].V, "0.0");
  EXPECT_STREQ(pcb->Lin[0].V, "file.olm");
  // The loop covers the whole array, so slots that no option has taken must hold I 0 too.
  for (const IO_long& f : pcb->Flg) EXPECT_EQ(f.I, 0);
  EXPECT_EQ(pcb->Arg[0].I, 0);
  EXPECT_EQ(pcb->Flexp[0].I, 0);
  // The table still ends where it did: the standard options are untouched.
  EXPECT_EQ(search_command_option(pcb, "rsys"), IO_CMD_RSYS);
  // Entry 0 is no option but carries the end of the table in npar. That leaves 0 free as the "not
  // found" result of search_command_option.
  EXPECT_EQ(pcb->co[0].npar, IO_CMD_END);
}

TEST(OrvaParameter, DefaultsAreEvaluatedAtDefinition) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  option_define(IO_TypeFloat, "f", "2*pi", pcb);
  // Integer defaults may be expressions as well: 2*8+1 is stored as 17.
  option_define(IO_TypeLong, "n", "2*8+1", pcb);
  option_define(IO_TypeFlexp, "e", "1/0", pcb);  // kept unevaluated: no failure now
  // Near 6.28 neighbouring floats lie about 5e-7 apart, so 1e-5 leaves room for a few rounding
  // steps.
  EXPECT_NEAR(pcb->Arg[0].V, static_cast<float>(2 * std::numbers::pi), 1e-5f);
  EXPECT_EQ(pcb->Num[0].V, 17);
  EXPECT_STREQ(pcb->Flexp[0].V, "1/0");
  // A default of 4,000 characters is cut to 1023.
  const std::string long_text(4000, 'x');
  option_define(IO_TypeLine, "txt", long_text.c_str(), pcb);
  // 1023 characters and the terminating zero take 1024 bytes; the cut is silent and the definition
  // still succeeds.
  EXPECT_EQ(std::strlen(pcb->Lin[0].V), 1023u);
}

// Death tests: each definition failure ends the process with exit status -1 after its message.
TEST(OrvaParameterDeathTest, DefinitionFailuresEndTheProgram) {
  // In this style the test program is started again for each death statement and runs this test up
  // to it, so the code before the statement must be repeatable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* name;
    int ptyp;
    const char* defval;
    const char* message;  // regular expression of the whole error stream
  };
  // The rows cover reserved names (out, i2x), a standard option in other case (RSYS), and rot10,
  // which collides with rot1 because four characters are compared, even though the types differ.
  // The rest fail later: a type without program slots, an empty name, a text that is no number,
  // and 2.5 for an integer.
  const Row rows[] = {
      {"out", IO_TypeFloat, "0", "^ERROR: Option duplicated or reserved: -out\n$"},
      {"i2x", IO_TypeFloat, "0", "^ERROR: Option duplicated or reserved: -i2x\n$"},
      {"RSYS", IO_TypeFlag, "0", "^ERROR: Option duplicated or reserved: -RSYS\n$"},
      {"rot10", IO_TypeFlag, "0", "^ERROR: Option duplicated or reserved: -rot10\n$"},
      {"mode", IO_TypeMode, "0", "^ERROR: Option definition failed: mode\n$"},
      {"", IO_TypeFloat, "0", "^ERROR: Option definition failed: \n$"},
      {"bad", IO_TypeFloat, "abc", "^ERROR: Option definition failed: bad: abc\n$"},
      {"badn", IO_TypeLong, "2.5", "^ERROR: Option definition failed: badn: 2\\.5\n$"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The run is built inside the statement, so only the child process ends. rot1 is defined first
    // to give the rot10 row something to collide with. An exit status of -1 reaches the parent as
    // its low eight bits, 255.
    EXPECT_EXIT(
        {
          OrvaParameterRun run;
          option_define(IO_TypeFloat, "rot1", "0", run.pcb());
          option_define(row.ptyp, row.name, row.defval, run.pcb());
        },
        testing::ExitedWithCode(255), row.message);
  }
}

TEST(OrvaParameterDeathTest, EleventhFlagFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  OrvaParameterRun run;
  // Ten names fill the flag range and the eleventh finds it full. No name is longer than three
  // characters, so f1 and f10 stay different in the four-character comparison and the failure
  // cannot be a duplicate.
  const std::string names[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
  for (int k = 0; k < 10; k++) option_define(IO_TypeFlag, names[k].c_str(), "TRUE", run.pcb());
  // The tenth flag sits in the last slot, which shows that the range was full, and not overrun,
  // before the next definition.
  EXPECT_EQ(search_command_option(run.pcb(), "f9"), IO_CMD_FLG + 9);
  EXPECT_EXIT(option_define(IO_TypeFlag, names[10].c_str(), "TRUE", run.pcb()),
              testing::ExitedWithCode(255), "^ERROR: Option definition failed: f10\n$");
}

// These functions take the slot number from the caller instead of searching for a free one, so a
// number outside the range or a slot already in use is an error of its own.
TEST(OrvaParameterDeathTest, SlotDefinitionsPrintOnStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  {
    OrvaParameterRun run;
    // The last argument is the slot, counted from 0, and not a number of parameters: 3 leads to
    // IO_CMD_ARG + 3.
    DefFloatOption(run.pcb(), "abc", 3);
    DefIntOption(run.pcb(), "num", 0);
    DefLineOption(run.pcb(), "lin", 9);
    DefFlgOption(run.pcb(), "flg", 2);
    const OptDsc* co = run.pcb()->co;
    EXPECT_STREQ(co[IO_CMD_ARG + 3].code, "abc");
    EXPECT_EQ(co[IO_CMD_ARG + 3].npar, 1);
    EXPECT_STREQ(co[IO_CMD_NUM].code, "num");
    EXPECT_STREQ(co[IO_CMD_LIN + 9].code, "lin");
    EXPECT_STREQ(co[IO_CMD_FLG + 2].code, "flg");
    // A flag defined by slot has no parameter, whereas option_define records one for flags too.
    EXPECT_EQ(co[IO_CMD_FLG + 2].npar, 0);
    // option_define takes the first free slot, around the ones already given.
    option_define(IO_TypeFlag, "next", "1", run.pcb());
    // Only slot 2 is taken, so the first free slot is 0 and not the one after the highest in use.
    EXPECT_EQ(search_command_option(run.pcb(), "next"), IO_CMD_FLG);
  }
  // Standard output is sent to the error stream so that the message can be matched.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        OrvaParameterRun run;
        DefFloatOption(run.pcb(), "abc", 30);
      },
      testing::ExitedWithCode(255), "^ERROR: Option definition failed: abc, argopt_no = 30 \n$");
  // Slot 0 is given twice under different names; the occupied slot alone makes the second call
  // fail. Flushing before dup2 sends text already buffered to the old standard output, as it would
  // otherwise land in the error stream and break the anchored pattern.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        OrvaParameterRun run;
        DefFlgOption(run.pcb(), "a", 0);
        DefFlgOption(run.pcb(), "b", 0);
      },
      testing::ExitedWithCode(255), "^ERROR: Option definition failed: b, flgopt_no = 0 \n$");
  // Slot 1 is free here, so the failure comes from the name: o1 is reserved like o and out.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        OrvaParameterRun run;
        DefIntOption(run.pcb(), "o1", 1);
      },
      testing::ExitedWithCode(255), "^ERROR: Option duplicated or reserved: -o1\n$");
}

TEST(OrvaParameter, ReadersByTypeAndName) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  define_program_options(pcb);
  option_define(IO_TypeLong, "n", "12", pcb);
  // The slots are written directly, which tests the readers without the command line parser.
  pcb->Arg[0] = IO_float{1.5f, -1};  // rot1 as "-rot1 1.5" leaves it
  std::strcpy(pcb->Flexp[0].V, "2*3+0.5");
  pcb->Flexp[0].I = 1;
  std::strcpy(pcb->Lvexp[0].V, "3+4");

  struct Row {
    const char* what;
    int reader;  // 0 float, 1 long, 2 flag
    const char* name;
    int status;
    double v;
    int i;
  };
  // Expressions are evaluated on reading: 2*3+0.5 gives 6.5 and 3+4 gives 7. Two failures are kept
  // apart: OutOfRange for an option that exists but has the wrong type or is a standard one such
  // as p, and NoOption for a name the table does not hold. Both return V 0 and I 0.
  const Row rows[] = {
      {"float option", 0, "rot1", Success, 1.5, -1},
      {"first four characters", 0, "rot10", Success, 1.5, -1},
      {"upper case name", 0, "ROT1", Success, 1.5, -1},
      {"float expression", 0, "sro1", Success, 6.5, 1},
      {"integer option", 1, "n", Success, 12, 0},
      {"integer expression, default text", 1, "styp", Success, 7, 0},
      {"long on a float", 1, "rot1", OutOfRange, 0, 0},
      {"float on a flag", 0, "rot", OutOfRange, 0, 0},
      {"flag on a line", 2, "xyna", OutOfRange, 0, 0},
      {"standard flag", 2, "p", OutOfRange, 0, 0},
      {"unknown name", 2, "nosuch", NoOption, 0, 0},
      {"empty name", 0, "", NoOption, 0, 0},
      {"flag default TRUE", 2, "pp", Success, 1, 0},
      {"flag default FALSE", 2, "xy", Success, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int status = 99;
    double v = -1;
    int i = -9;
    if (row.reader == 0) {
      const IO_float r = option_float(row.name, pcb, run.ib.data(), nullptr, 1, status);
      v = r.V, i = r.I;
    } else if (row.reader == 1) {
      const IO_long r = option_long(row.name, pcb, run.ib.data(), nullptr, 1, status);
      v = r.V, i = r.I;
    } else {
      const IO_long r = option_flag(row.name, pcb, status);
      v = r.V, i = r.I;
    }
    EXPECT_EQ(status, row.status);
    EXPECT_NEAR(v, row.v, 1e-6);
    EXPECT_EQ(i, row.i);
    // The error context is set by successful reads as well, and its message is the name as the
    // caller wrote it, so ROT1 stays in upper case.
    EXPECT_EQ(OrvaErrorContext().ModuleName, "OrvaParameter");
    EXPECT_EQ(OrvaErrorContext().Message, row.name);
  }
}

TEST(OrvaParameter, OptionsFromTheCommandLine) {
  struct Row {
    std::vector<const char*> words;
    int32_t pp_v;
    int pp_i;
    float rot1;
    const char* sro1;
  };
  // The sign of a flag gives both numbers: -pp leaves V 0 and I -1, +pp leaves V 1 and I 1, and
  // without it the default TRUE stays with I 0. The value of rot1 is evaluated, 2*45 to 90, while
  // the text of sro1 is stored unchanged.
  const Row rows[] = {
      {{"prog", "-pp"}, 0, -1, 0.0f, "0.0"},
      {{"prog", "+pp"}, 1, 1, 0.0f, "0.0"},
      {{"prog"}, 1, 0, 0.0f, "0.0"},
      {{"prog", "-rot1", "2*45", "-sro1", "[SampleDistance]*2", "in.olm"},
       1,
       0,
       90.0f,
       "[SampleDistance]*2"},
  };
  for (const Row& row : rows) {
    // One row holds just the program name, so words[1] must not be read without checking the size.
    SCOPED_TRACE(row.words.size() > 1 ? row.words[1] : "no options");
    OrvaParameterRun run;
    define_program_options(run.pcb());
    std::vector<const char*> argv = row.words;
    // The list is closed by a null pointer as in main's argv; the row is copied first because the
    // table is constant.
    argv.push_back(nullptr);
    int arg_no = 0;
    int status = 99;
    ReadOptions(argv.data(), &arg_no, run.pcb(), run.ib.data(), status);
    // Stops here on failure, since the checks below would only report follow-up errors.
    ASSERT_EQ(status, Success);
    const IO_long pp = option_flag("pp", run.pcb(), status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(pp.V, row.pp_v);
    EXPECT_EQ(pp.I, row.pp_i);
    EXPECT_FLOAT_EQ(option_float("rot1", run.pcb(), nullptr, nullptr, 1, status).V, row.rot1);
    // The record is read instead of calling option_float, which would evaluate the text and need
    // an image header for SampleDistance. The cast is right only because sro1 was defined as
    // IO_TypeFlexp.
    EXPECT_STREQ(static_cast<IO_flexp*>(option_parameter_search("sro1", run.pcb(), status))->V,
                 row.sro1);
  }
}

TEST(OrvaParameter, ExpressionOptionsAreEvaluatedAtEachRead) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  option_define(IO_TypeFlexp, "e", "1", pcb);
  int status = 0;
  EXPECT_NEAR(option_float("e", pcb, nullptr, nullptr, 0, status).V, 1.0f, 0.0f);
  // The new text must show in the next read, so no earlier result may be kept. The unit turns 1_mm
  // into 0.001, and times 3 that is 0.003.
  std::strcpy(pcb->Flexp[0].V, "1_mm*3");
  pcb->Flexp[0].I = -1;
  const IO_float r = option_float("e", pcb, nullptr, nullptr, 0, status);
  EXPECT_EQ(status, Success);
  EXPECT_NEAR(r.V, 0.003f, 1e-9f);
  EXPECT_EQ(r.I, -1);
  // A failing evaluation gives its status with the option's I; the message is the text.
  std::strcpy(pcb->Flexp[0].V, "1/0");
  const IO_float bad = option_float("e", pcb, nullptr, nullptr, 0, status);
  EXPECT_EQ(status, DivByZero);
  EXPECT_EQ(bad.I, -1);
  EXPECT_EQ(OrvaErrorContext().Message, "1/0");
  // Without a command block: Failed, 0 and 0.
  const IO_float none = option_float("e", nullptr, nullptr, nullptr, 0, status);
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(none.V, 0.0f);
  EXPECT_EQ(none.I, 0);
  option_flag("e", nullptr, status);
  EXPECT_EQ(status, Failed);
}

TEST(OrvaParameter, LineIsSubstitutedOnlyWithImageNumbers) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  // The references stay in the stored default; definition does not try to resolve them.
  option_define(IO_TypeLine, "xyna", "xy[FNUM]_[NoSuchKey].olm", pcb);
  run.ib[1].FileNumber = 7;
  int status = 0;
  // File number 7 is already in the block, yet with null image numbers the text comes back as
  // written.
  IO_line r = option_line("xyna", pcb, run.ib.data(), nullptr, 1, status);
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(r.V, "xy[FNUM]_[NoSuchKey].olm");
  // One image number for each of the two blocks of the run.
  const int32_t num[2] = {1, 1};
  r = option_line("xyna", pcb, run.ib.data(), num, 1, status);
  EXPECT_EQ(status, Success);
  // FNUM is replaced by the file number of block 1, while the unknown key stays in place and the
  // status is still Success.
  EXPECT_STREQ(r.V, "xy7_[NoSuchKey].olm");
  EXPECT_EQ(r.I, 0);
}

TEST(OrvaParameter, UpdateAndSearchGiveTheRecords) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  define_program_options(pcb);
  int status = 0;
  // Flags take the value as given, also values other than 0 and 1.
  IO_long* xy = option_flag_update(5, 0, "xy", pcb, status);
  EXPECT_EQ(status, Success);
  // A fatal check, because the pointer is used in the next lines.
  ASSERT_EQ(xy, &pcb->Flg[1]);
  EXPECT_EQ(xy->V, 5);
  EXPECT_EQ(xy->I, 0);
  // A wrong type and a standard flag both give a null pointer, so callers must check it before
  // writing through it.
  EXPECT_EQ(option_flag_update(1, 1, "rot1", pcb, status), nullptr);
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(option_flag_update(1, 1, "p", pcb, status), nullptr);
  EXPECT_EQ(status, OutOfRange);

  // Update: I first, then the value as a default is set.
  EXPECT_EQ(option_parameter_update("2*3", 1, "rot2", pcb, status), &pcb->Arg[1]);
  EXPECT_EQ(status, Success);
  EXPECT_NEAR(pcb->Arg[1].V, 6.0f, 0.0f);
  EXPECT_EQ(pcb->Arg[1].I, 1);
  EXPECT_EQ(option_parameter_update("TRUE", -1, "pdef", pcb, status), &pcb->Flg[3]);
  EXPECT_EQ(pcb->Flg[3].V, 1);
  EXPECT_EQ(pcb->Flg[3].I, -1);
  // Expression options take the text unevaluated, so a reference that gives no number is no
  // failure at this point.
  EXPECT_EQ(option_parameter_update("[Title]*2", 1, "sro2", pcb, status), &pcb->Flexp[1]);
  EXPECT_STREQ(pcb->Flexp[1].V, "[Title]*2");
  EXPECT_EQ(option_parameter_update("abc", 1, "rot3", pcb, status), nullptr);
  EXPECT_NE(status, Success);
  EXPECT_EQ(pcb->Arg[2].I, 1);  // stored before the evaluation failed
  EXPECT_NEAR(pcb->Arg[2].V, 0.0f, 0.0f);
  EXPECT_EQ(option_parameter_update("1", 1, "rsys", pcb, status), nullptr);
  EXPECT_EQ(status, OutOfRange);
  const std::string long_text(4000, 'y');
  option_parameter_update(long_text.c_str(), 1, "xyna", pcb, status);
  EXPECT_EQ(std::strlen(pcb->Lin[0].V), 1023u);

  // Search gives the record of any program option.
  EXPECT_EQ(option_parameter_search("rot1", pcb, status), &pcb->Arg[0]);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(option_parameter_search("styp", pcb, status), &pcb->Lvexp[0]);
  // shft is in the table but is a standard option, hence OutOfRange; the unknown name below gives
  // NoOption instead.
  EXPECT_EQ(option_parameter_search("shft", pcb, status), nullptr);
  EXPECT_EQ(status, OutOfRange);
  EXPECT_EQ(option_parameter_search("none", pcb, status), nullptr);
  EXPECT_EQ(status, NoOption);

  // Typed access checks the record type.
  EXPECT_EQ(option_record<IO_flexp>("sro3", pcb, status), &pcb->Flexp[2]);
  // Flags are stored as IO_long records, so they are reached through that type and there is no
  // separate one for them.
  EXPECT_EQ(option_record<IO_long>("pp", pcb, status), &pcb->Flg[5]);
  EXPECT_EQ(option_record<IO_float>("sro3", pcb, status), nullptr);
  EXPECT_EQ(status, OutOfRange);
}

TEST(OrvaParameter, TableHelpers) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  // Names match without regard to case and on their first four characters: rsysx is cut to rsys.
  // Empty and null names and a null block give 0 instead of failing.
  EXPECT_EQ(search_command_option(pcb, "RSYS"), IO_CMD_RSYS);
  EXPECT_EQ(search_command_option(pcb, "rsysx"), IO_CMD_RSYS);
  EXPECT_EQ(search_command_option(pcb, "#rsy"), 0);
  EXPECT_EQ(search_command_option(pcb, ""), 0);
  EXPECT_EQ(search_command_option(pcb, nullptr), 0);
  EXPECT_EQ(search_command_option(nullptr, "rsys"), 0);

  struct Row {
    const char* name;
    int reserved;
  };
  // Reserved are the o names, an i followed by a digit whatever comes after it, and names of
  // standard options such as p and beam. A bare i, or i with a letter after it, remains free for
  // programs.
  const Row rows[] = {{"out", 1}, {"o", 1}, {"i1", 1}, {"i9nam", 1}, {"i", 0},   {"ix", 0},
                      {"in", 0},  {"p", 1}, {"P", 1},  {"beam", 1},  {"xyz", 0}, {nullptr, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name ? row.name : "null");
    EXPECT_EQ(CheckOptionDuplication(pcb, row.name), row.reserved);
  }

  // A range takes as many options as it has slots.
  for (int k = 0; k < IO_MaxLvexpOpt; k++) {
    char name[8];
    std::snprintf(name, sizeof name, "v%d", k);
    // Each call takes the next entry of the range in turn, so the loop leaves it exactly full.
    EXPECT_EQ(new_command_option(pcb, IO_TypeLvexp, name), IO_CMD_LVEXP + k);
  }
  // A full range gives 0 and leaves the process running; ending the program is left to the
  // defining functions. IO_TypeRSys gives 0 as well, since that type has no range for program
  // options.
  EXPECT_EQ(new_command_option(pcb, IO_TypeLvexp, "v10"), 0);
  EXPECT_EQ(new_command_option(pcb, IO_TypeRSys, "r"), 0);

  const char* words[] = {"none",  "flag", "line", "long", "lvexp", "float",
                         "flexp", "mode", "rsys", "none", "none"};
  // Codes 9 and 10 lie beyond the last type, rsys at 8, and fall back to the word used for 0.
  for (int ptyp = 0; ptyp <= 10; ptyp++) EXPECT_STREQ(option_type2string(ptyp), words[ptyp]);
  EXPECT_STREQ(option_parameter_version(), "OrvaParameter : V1.10 2026-12-15");
}

TEST(OrvaParameter, TestModeLines) {
  OrvaParameterRun run;
  CmdBlk* pcb = run.pcb();
  // Switches on the trace lines compared below.
  pcb->TestBit = 1;
  testing::internal::CaptureStdout();
  option_define(IO_TypeFloat, "rot1", "1.5", pcb);
  option_define(IO_TypeLine, "xyna", "a b", pcb);
  option_define(IO_TypeFlag, "pp", "TRUE", pcb);
  int status = 0;
  option_float("rot1", pcb, nullptr, nullptr, 0, status);
  option_line("xyna", pcb, nullptr, nullptr, 0, status);
  option_flag("pp", pcb, status);
  option_flag_update(0, -1, "pp", pcb, status);
  // The definition line shows the default as written, TRUE, while the reader's line shows the
  // stored value 1. The lines must come in call order, and nothing else may be printed in between.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "option_define: type=float, default rot1.V=1.5\n"
            "option_define: type=line, default xyna.V=a b\n"
            "option_define: type=flag, default pp.V=TRUE\n"
            "option_float: rot1.I=0, rot1.V=1.5\n"
            "option_line: xyna.I=0, xyna.V=\"a b\"\n"
            "option_flag: pp.I=0, pp.V=1\n"
            "option_flag_update: option=pp V=0 I=-1\n");
}

}  // namespace
