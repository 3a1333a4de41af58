#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaOption.h"

namespace {

// A run after the options were read: the command line `words` (the program name first, all
// of them positional), `answers` in the command block's input stream, prompting as given.
struct ArgvRun {
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  // The tests use block 0 for the output sequence and block 1 for input sequence 1.
  std::vector<ImgBlk> ib = std::vector<ImgBlk>(2);
  std::vector<std::string> words;
  // Points into the strings of words, so words must not change once the constructor has filled
  // this.
  std::vector<const char*> argv;
  // Index of the last argument asked for. It starts at 0, the program name, and moves on by one
  // for each argument even when no word is left for it.
  int arg_no = 0;
  FILE* in = std::tmpfile();

  // The command block keeps raw pointers to argv and arg_no, so a run must stay where it was built
  // and must not be copied or moved. The fields are assigned after InitOptions so that the values
  // set here are the ones that stand.
  ArgvRun(std::vector<std::string> w, const std::string& answers, int prompt)
      : words(std::move(w)) {
    InitOptions("<i1nam> <onam>", "prog V1 2026-12-15", nullptr, 1, cb.get(), ib.data(), 2);
    for (const std::string& word : words) argv.push_back(word.c_str());
    // The closing null follows the convention of main and is not counted in argc.
    argv.push_back(nullptr);
    cb->argc = static_cast<int>(words.size());
    cb->argv = argv.data();
    cb->parg_no = &arg_no;
    cb->MainName = argv[0];
    std::fwrite(answers.data(), 1, answers.size(), in);
    // A stream that was just written must be repositioned before it is read; this also puts the
    // first answer first.
    std::rewind(in);
    cb->infile = in;
    cb->Prompt.V = prompt;
    olm_history_new(OrvaHistoryKey);
  }
  ~ArgvRun() {
    std::fclose(in);
    olm_history_free(OrvaHistoryKey);
  }
  CmdBlk* pcb() { return cb.get(); }
};

// With Prompt.I at 0 the word count decides: fewer words than narg turns prompting on, enough
// words turn it off, whatever Prompt.V was. For example 2 words for narg 3 change V from 0 to 1,
// and 3 words for narg 1 change it from 1 to 0. A nonzero Prompt.I means the user chose, and V is
// kept.
TEST(OrvaOptionArgv, StartSwitchesPromptingByWordCount) {
  struct Row {
    int nwords;  // words after the program name
    int narg;
    int prompt_i;  // Prompt.I before
    int prompt_v;  // Prompt.V before
    int expect;
  };
  const Row rows[] = {
      {0, 1, 0, 1, 1}, {1, 1, 0, 1, 0},  {3, 1, 0, 1, 0},
      {2, 3, 0, 0, 1}, {0, 1, -1, 0, 0},  // -p given: never
      {5, 1, 1, 1, 1},                    // +p given: always
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.nwords) + " words, narg " + std::to_string(row.narg));
    std::vector<std::string> words{"prog"};
    for (int k = 0; k < row.nwords; k++) words.push_back("w");
    ArgvRun run(words, "", row.prompt_v);
    run.cb->Prompt.I = row.prompt_i;
    argv_start(run.pcb(), row.narg);
    EXPECT_EQ(run.cb->Prompt.V, row.expect);
  }
}

TEST(OrvaOptionArgv, CommandLineWords) {
  struct Row {
    const char* word;  // null: no word
    int32_t v0;        // value before
    int i0;            // I before
    int status;
    int32_t v;
    int i;
    const char* out;
  };
  const Row rows[] = {
      {"=", 0, 0, Success, 5, 1, ""},
      {"...", 0, 0, Success, 5, 0, "... skipped\n"},
      {nullptr, 0, 0, Success, 5, 1, ""},
      {"2*5", 0, 0, Success, 10, 1, ""},
      {"-7", 0, 0, Success, -7, 1, ""},
      {"...", 3, -1, Success, 3, -1, "... skipped\n"},  // set by an option: kept
      {"=", 3, -1, Success, 3, 1, ""},
      {"abc", 0, 0, ScanError, 5, 0, ""},
      {"1/0", 0, 0, DivByZero, 5, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word ? row.word : "no word");
    std::vector<std::string> words{"prog"};
    if (row.word) words.push_back(row.word);
    ArgvRun run(words, "", 0);
    IO_long value{row.v0, row.i0};
    // 99 is a start value none of the checks expect, so a routine that forgets to set status is
    // noticed.
    int status = 99;
    testing::internal::CaptureStdout();
    argv_long(run.pcb(), "n", &value, 5, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(value.V, row.v);
    EXPECT_EQ(value.I, row.i);
    // The argument is counted in the row without a word too.
    EXPECT_EQ(run.arg_no, 1);
    if (status != Success) {
      // The failing rows all have a word, so row.word is not null here.
      EXPECT_EQ(OrvaErrorContext().Message, row.word);
      EXPECT_EQ(OrvaErrorContext().RoutineName, "argv_long");
    }
  }
}

// Six answer lines serve six calls in order. The empty line takes input.olm, the second loses its
// # comment and the blanks before it, "..." skips the number but leaves its default 4 in V, and an
// empty line where the default is empty too counts as a skip. "2*50" stays text because argv_lvexp
// keeps the expression, and $EXIT ends the session with Abort.
TEST(OrvaOptionArgv, ScriptedPromptSession) {
  ArgvRun run({"prog"}, "\nout.olm  # the output\n...\n\n2*50\n$EXIT\n", 1);
  CmdBlk* pcb = run.pcb();
  int status = 99;
  IO_long first{0, 0};
  IO_flexp dummy{};
  IO_lvexp dim{};
  IO_long last{0, 0};
  testing::internal::CaptureStdout();
  argv_filename(pcb, "Input sequence 1", run.ib.data(), 1, "input.olm", status);
  EXPECT_EQ(status, Success);
  argv_filename(pcb, "Output sequence", run.ib.data(), 0, "output.olm", status);
  EXPECT_EQ(status, Success);
  argv_long(pcb, "First image of input sequence 1", &first, 4, status);
  EXPECT_EQ(status, Success);
  argv_flexp(pcb, "Output dummy, e.g. 0", &dummy, "", status);
  EXPECT_EQ(status, Success);
  argv_lvexp(pcb, "Output dimension 1, e.g. 100", &dim, "100", status);
  EXPECT_EQ(status, Success);
  argv_long(pcb, "Last image of input sequence 1", &last, 9, status);
  // An empty default is shown without brackets, as for the dummy. The answers come from a file, so
  // they do not appear in the captured output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Input sequence 1 [input.olm] : "
            "Output sequence [output.olm] : "
            "First image of input sequence 1 [4] : ... skipped\n"
            "Output dummy, e.g. 0 : ... skipped\n"
            "Output dimension 1, e.g. 100 [100] : "
            "Last image of input sequence 1 [9] : ");
  EXPECT_EQ(status, Abort);
  EXPECT_STREQ(run.ib[1].Name.V, "input.olm");
  EXPECT_EQ(run.ib[1].Name.I, 1);
  EXPECT_STREQ(run.ib[0].Name.V, "out.olm");
  EXPECT_EQ(first.V, 4);
  EXPECT_EQ(first.I, 0);
  EXPECT_STREQ(dummy.V, "");
  EXPECT_EQ(dummy.I, 0);
  EXPECT_STREQ(dim.V, "2*50");
  EXPECT_EQ(dim.I, 1);
  // The aborted argument is counted as well.
  EXPECT_EQ(run.arg_no, 6);
}

TEST(OrvaOptionArgv, PromptWithEndedInputTakesDefaults) {
  ArgvRun run({"prog", "a.olm"}, "", 1);
  int status = 99;
  IO_line name{};
  IO_float f{0, 0};
  testing::internal::CaptureStdout();
  argv_line(run.pcb(), "Name", &name, "x.olm", status);  // the word becomes the default shown
  argv_float(run.pcb(), "Factor", &f, 0.25f, status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name [a.olm] : Factor [0.25] : ");
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(name.V, "a.olm");
  EXPECT_EQ(name.I, 1);
  EXPECT_EQ(f.V, 0.25f);
  EXPECT_EQ(f.I, 1);
}

// With prompting on, "..." on the command line does not settle the argument: the prompt still
// shows the default 3 and the answer decides. 8 gives V 8 and I 1; a second "..." as the answer
// gives the default and I 0.
TEST(OrvaOptionArgv, AnswerAfterSkipWordCountsAsGiven) {
  ArgvRun run({"prog", "...", "..."}, "8\n...\n", 1);
  IO_long a{0, 0};
  IO_long b{0, 0};
  int status = 99;
  testing::internal::CaptureStdout();
  argv_long(run.pcb(), "a", &a, 3, status);
  argv_long(run.pcb(), "b", &b, 3, status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a [3] : b [3] : ... skipped\n");
  EXPECT_EQ(status, Success);
  EXPECT_EQ(a.V, 8);
  EXPECT_EQ(a.I, 1);
  EXPECT_EQ(b.V, 3);
  EXPECT_EQ(b.I, 0);
}

TEST(OrvaOptionArgv, ExpressionTextRestoredWhenEmpty) {
  // An empty command-line word leaves the text empty: the text from before comes back.
  ArgvRun run({"prog", ""}, "", 0);
  IO_flexp rot{};
  std::strcpy(rot.V, "0.5_deg");
  // The mark of a value set by an option. The skip must keep it together with the text.
  rot.I = -1;
  int status = 99;
  testing::internal::CaptureStdout();
  argv_flexp(run.pcb(), "rot", &rot, "", status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "... skipped\n");
  EXPECT_EQ(status, Success);
  EXPECT_STREQ(rot.V, "0.5_deg");
  EXPECT_EQ(rot.I, -1);
}

TEST(OrvaOptionArgv, FlagAnswersAndWords) {
  struct Row {
    const char* answer;
    int32_t defval;
    int status;
    int32_t v;
  };
  const Row rows[] = {
      {"y\n", 0, Success, 1},     {"N\n", 1, Success, 0},     {"yes\n", 0, Success, 1},
      {"x\n", 1, NoFlag, 1},      {"2\n", 0, Success, 1},     {"1\n", 0, Success, 1},
      {"T\n", 0, Success, 1},     {"f\n", 1, Success, 0},     {"\n", 1, Success, 1},
      {"\n", 0, Success, 0},      {"false\n", 1, Success, 0}, {"0 # off\n", 1, Success, 0},
      {"abc\n", 1, ScanError, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    ArgvRun run({"prog"}, row.answer, 1);
    IO_long flag{0, 0};
    int status = 99;
    testing::internal::CaptureStdout();
    argv_flag(run.pcb(), "Flag", &flag, row.defval, status);
    const std::string out = testing::internal::GetCapturedStdout();
    // Both expected texts are 14 characters long, which is why the FALSE one ends before its last
    // blank.
    EXPECT_EQ(out.substr(0, 14), row.defval ? "Flag [TRUE] : " : "Flag [FALSE] :");
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(flag.V, row.v);
    EXPECT_EQ(flag.I, row.status == Success ? 1 : 0);
  }
  const char* words[] = {"true", "no", "0", "3", "yes"};
  const int32_t values[] = {1, 0, 0, 1, 1};
  // The bound is the length of both arrays, so a new word needs its value and a larger bound.
  for (int k = 0; k < 5; k++) {
    SCOPED_TRACE(words[k]);
    ArgvRun run({"prog", words[k]}, "", 0);
    IO_long flag{0, 0};
    int status = 99;
    argv_flag(run.pcb(), "Flag", &flag, 0, status);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(flag.V, values[k]);
  }
}

TEST(OrvaOptionArgv, FileNameNumbers) {
  struct Row {
    const char* name;
    int status;
    // file numbers FFirst, FLast, FInc and image numbers First, Last, Inc as V/I pairs
    int32_t ff, ffi, fl, fli, first, firsti, last, lasti, inc, inci;
  };
  const Row rows[] = {
      {"img%%%%.olm,3", Success, 3, 1, 1, 0, 1, 0, 1, 0, 1, 0},
      {"img%%%%.olm,1,100", Success, 1, 1, 100, 1, 1, 0, 1, 0, 1, 0},
      {"run.olm,2*5", Success, 1, 0, 1, 0, 10, 1, 1, 0, 1, 0},
      {"run.olm,5,20,5", Success, 1, 0, 1, 0, 5, 1, 20, 1, 5, 1},
      {"run.olm,,20", Success, 1, 0, 1, 0, 1, 0, 20, 1, 1, 0},
      {"run.olm,2.5", Success, 1, 0, 1, 0, 3, 1, 1, 0, 1, 0},
      {"x[Title,1].olm,5", Success, 1, 0, 1, 0, 5, 1, 1, 0, 1, 0},
      {"run.olm", Success, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
      {"run.olm,1/0,7", DivByZero, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
      {"run.olm,4,1e12", IntegerOverflow, 1, 0, 1, 0, 4, 1, 1, 0, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ArgvRun run({"prog", row.name}, "", 0);
    int status = 99;
    argv_filename(run.pcb(), "Input sequence 1", run.ib.data(), 1, "input.olm", status);
    EXPECT_EQ(status, row.status);
    const ImgBlk& b = run.ib[1];
    // The name keeps its numbers; they are not cut off.
    EXPECT_STREQ(b.Name.V, row.name);
    EXPECT_EQ(b.FFirst.V, row.ff);
    EXPECT_EQ(b.FFirst.I, row.ffi);
    EXPECT_EQ(b.FLast.V, row.fl);
    EXPECT_EQ(b.FLast.I, row.fli);
    EXPECT_EQ(b.First.V, row.first);
    EXPECT_EQ(b.First.I, row.firsti);
    EXPECT_EQ(b.Last.V, row.last);
    EXPECT_EQ(b.Last.I, row.lasti);
    EXPECT_EQ(b.Inc.V, row.inc);
    EXPECT_EQ(b.Inc.I, row.inci);
  }
}

TEST(OrvaOptionArgv, ScanForFileNumber) {
  IO_long n{9, 0};
  int status = 99;
  EXPECT_EQ(scan_for_filenumber(&n, "a.olm,1,,3", 4, 1, status), 0);  // missing field
  EXPECT_EQ(scan_for_filenumber(&n, "a.olm,1,,3", 2, 1, status), 1);  // empty field
  EXPECT_EQ(n.V, 9);
  EXPECT_EQ(n.I, 0);
  EXPECT_EQ(scan_for_filenumber(&n, "a.olm,1,,3", 3, -1, status), 1);
  EXPECT_EQ(n.V, 3);
  EXPECT_EQ(n.I, -1);
  EXPECT_EQ(scan_for_filenumber(&n, "a.olm,-2.5", 1, 1, status), 1);
  EXPECT_EQ(n.V, -2);  // floor(v + 0.5)
  ImgBlk b{};
  InitImageBlock(&b, 0);
  IO_line name{"run.olm,2,4", 0};
  EXPECT_EQ(extract_filenumbers(&b, &name, 1, status), 0);  // not set: nothing
  EXPECT_EQ(b.First.V, 1);
  name.I = 1;
  // Returns how many number fields were read, here 2 and 4.
  EXPECT_EQ(extract_filenumbers(&b, &name, 1, status), 2);
  EXPECT_EQ(b.Last.V, 4);
}

// One word is asked for and "b" remains, so argv_end warns and prints the usage line from
// MainHelp, trailing blank included. In both runs arg_no ends equal to argc, 3 and 2; with no word
// left nothing is printed.
TEST(OrvaOptionArgv, EndWarnsAboutSurplusWords) {
  ArgvRun run({"prog", "a", "b"}, "", 0);
  run.cb->MainHelp = "<in> ";
  IO_line in{};
  int status = 99;
  argv_line(run.pcb(), "in", &in, "", status);
  testing::internal::CaptureStdout();
  argv_end(run.pcb());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING : prog : Too many arguments\nUsage: prog <in> \n");
  EXPECT_EQ(run.arg_no, 3);
  ArgvRun exact({"prog", "a"}, "", 0);
  argv_line(exact.pcb(), "in", &in, "", status);
  testing::internal::CaptureStdout();
  argv_end(exact.pcb());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(exact.arg_no, 2);
}

TEST(OrvaOptionArgv, CoordinatesConvertBetweenSystems) {
  // Reference system: offset 0.5, pixel size 2; user system: offset -1, pixel size 4.
  // v_ref = (v_user / 4 + 1 + 0.5) * 2, v_user = (v_ref / 2 - 0.5 - 1) * 4.
  {
    ArgvRun run({"prog", "8"}, "", 0);
    IO_float c{0, 0};
    int status = 99;
    argv_coord(run.pcb(), IO_Array, 0.5f, 2.0f, IO_Center, -1.0f, 4.0f, "x", &c, 0.0f, status);
    EXPECT_EQ(status, Success);
    EXPECT_FLOAT_EQ(c.V, 7.0f);
    argv_dist(run.pcb(), IO_Array, 0.5f, 2.0f, IO_Center, -1.0f, 4.0f, "d", &c, 0.0f, status);
  }
  {
    ArgvRun run({"prog"}, "\n8\n", 1);
    IO_float c{0, 0};
    IO_float d{0, 0};
    int status = 99;
    testing::internal::CaptureStdout();
    // The default is given in the reference system but shown in the user's: (7 / 2 - 0.5 - 1) * 4
    // = 8. The empty answer converts back to 7.
    argv_coord(run.pcb(), IO_Array, 0.5f, 2.0f, IO_Center, -1.0f, 4.0f, "x", &c, 7.0f, status);
    // Distances are scaled without the offsets, so the default 3 is shown as 3 / 2 * 4 = 6.
    argv_dist(run.pcb(), IO_Array, 0.5f, 2.0f, IO_Center, -1.0f, 4.0f, "d", &d, 3.0f, status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Input reference system is Center\nx [8] : "
              "Input reference system is Center\nd [6] : ");
    EXPECT_EQ(status, Success);
    EXPECT_FLOAT_EQ(c.V, 7.0f);
    EXPECT_FLOAT_EQ(d.V, 4.0f);  // 8 * 2 / 4
  }
  {
    ArgvRun run({"prog", "1"}, "", 0);
    IO_float c{0, 0};
    int status = 99;
    // The user's pixel size of 0 would be the divisor, so the conversion reports DivByZero.
    argv_dist(run.pcb(), IO_Array, 0.5f, 2.0f, IO_Center, -1.0f, 0.0f, "d", &c, 0.0f, status);
    EXPECT_EQ(status, DivByZero);
  }
}

// Texts of 4000 characters are cut to 1023 without an error, from the command line and from the
// prompt alike. As a number the same word must fail, but which error it gives is left open.
TEST(OrvaOptionArgv, LongWordsAndAnswersAreCut) {
  const std::string word(4000, 'w');
  {
    ArgvRun run({"prog", word, word, word}, "", 0);
    IO_line line{};
    IO_lvexp lv{};
    IO_long n{0, 0};
    int status = 99;
    argv_line(run.pcb(), "l", &line, "", status);
    EXPECT_EQ(std::strlen(line.V), 1023u);
    argv_lvexp(run.pcb(), "v", &lv, "", status);
    EXPECT_EQ(std::strlen(lv.V), 1023u);
    argv_long(run.pcb(), "n", &n, 0, status);
    EXPECT_NE(status, Success);
  }
  {
    ArgvRun run({"prog"}, word + "\n" + word + "\n", 1);
    IO_line line{};
    IO_flexp fl{};
    int status = 99;
    // Made of another letter than the answers, so the checks show that the answer was taken and
    // not the overlong default.
    const std::string def(4000, 'd');
    testing::internal::CaptureStdout();
    argv_line(run.pcb(), "l", &line, def.c_str(), status);
    argv_flexp(run.pcb(), "f", &fl, def.c_str(), status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Success);
    EXPECT_EQ(std::string(line.V), word.substr(0, 1023));
    EXPECT_EQ(std::string(fl.V), word.substr(0, 1023));
  }
}

// The history records what each argument came to, not the word typed: "=" is stored as 4 and a
// skip as "...". Shortening removes trailing defaults but keeps the 4, since "=" was given, and
// the "..." before it, which holds the output's position.
TEST(OrvaOptionArgv, HistoryWords) {
  {
    ArgvRun run({"prog", "in.olm,3", "...", "="}, "", 0);
    CmdBlk* pcb = run.pcb();
    IO_long first{0, 0};
    IO_float factor{0, 0};
    IO_flexp dummy{};
    int status = 99;
    testing::internal::CaptureStdout();
    argv_filename(pcb, "Input sequence 1", run.ib.data(), 1, "input.olm", status);
    argv_filename(pcb, "Output sequence", run.ib.data(), 0, "output.olm", status);
    argv_long(pcb, "First image", &first, 4, status);
    argv_float(pcb, "Factor", &factor, 0.5f, status);  // no word: its default
    argv_flexp(pcb, "Dummy", &dummy, "", status);      // no word, empty: skipped
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, Success);
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey), "in.olm,3 ... 4 0.5 ...");
    // The trailing arguments that only took their defaults drop out.
    olm_history_argv_shorten(OrvaHistoryKey);
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey), "in.olm,3 ... 4");
  }
  {
    // Answers at a prompt count as given, also when they take the default.
    ArgvRun run({"prog"}, "\n7\n", 1);
    IO_line title{};
    IO_long n{0, 0};
    int status = 99;
    testing::internal::CaptureStdout();
    argv_line(run.pcb(), "Title", &title, "a b", status);
    argv_long(run.pcb(), "n", &n, 1, status);
    testing::internal::GetCapturedStdout();
    olm_history_argv_shorten(OrvaHistoryKey);
    // A text containing a blank is quoted so that it remains one word.
    EXPECT_STREQ(olm_history_line(OrvaHistoryKey), "\"a b\" 7");
  }
}

}  // namespace
