/*
 * Checks how bracketed references in a text, such as [FNUM] or [Title,2,1], are replaced by values
 * of an image block or of its file header. The first part fills the blocks by hand and opens no
 * file, so only special keys resolve; the second writes a small data file and reads header keys
 * through a shared stream. The line reader returns the replaced text, the numeric readers evaluate
 * it, and expression options take the same path with their stored text. A key that is not found
 * stays as written, which is a success for the text but makes a numeric evaluation fail.
 */
#include "framework/OrvaReplacekey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/OrvaError.h"
#include "framework/OrvaParameter.h"
#include "tests/support/guarded_buffer.h"
#include "tests/support/olm_files.h"

namespace {

// A command block with three image blocks; no file is open.
struct ReplaceRun {
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib = std::vector<ImgBlk>(3);
  // Image numbers indexed by block: [INUM] gives 12 for block 1 and 13 for block 2.
  int32_t num[3] = {5, 12, 13};
  ReplaceRun() {
    // Runs before the assignments below, so the values the keys read are those set here, whatever
    // the initialisation puts in the blocks.
    InitOptions("help", "prog V1", nullptr, 1, cb.get(), ib.data(), 3);
    std::strcpy(ib[0].FileName, "/out/result.olm");
    ib[0].FileNumber = 2;
    // The directory name contains a dot too, so the extension must be looked for in the last part
    // of the path only.
    std::strcpy(ib[1].FileName, "/data/run.d/img0007.olm");
    ib[1].FileNumber = 7;
    ib[1].LoopNumber = 3;
    ib[1].Memory.V = -1;
    // The two blanks between the last words are intended; they test how words are counted.
    std::strcpy(ib[2].FileName, "two words  here");
    cb->Cycles = 4;
  }
  // Block 1 is the default block for references that name none, and npar 0 asks for the whole
  // value instead of one word.
  std::string replace(const char* text, int32_t npar = 0, int blkno = 1, bool with_num = true) {
    char buffer[IO_len];
    int status = 99;
    replacekey(buffer, sizeof buffer, text, npar, cb.get(), ib.data(), with_num ? num : nullptr,
               blkno, status);
    EXPECT_EQ(status, Success);
    return buffer;
  }
};

TEST(OrvaReplacekey, SpecialKeys) {
  ReplaceRun run;
  struct Row {
    const char* text;
    const char* expect;
  };
  // A reference reads key, block, word; further arguments are ignored. The block may be an
  // expression: 2-1 is block 1, [MNUM]+3 is -1+3 = 2, and [FNUM]-5 is 7-5 = 2, whose image number
  // is 13. Words count from 1 and every single blank separates, so "two words  here" has an empty
  // third word and "here" as its fourth; word 0 is the whole text.
  const Row rows[] = {
      {"[FNUM]", "7"},
      {"img[FNUM].olm", "img7.olm"},
      {"[FNUMBER]", "7"},  // recognised by its beginning
      {"[LNUM]", "3"},
      {"[INUM]", "12"},
      {"[MNUM]", "-1"},
      {"[FNAME]", "/data/run.d/img0007.olm"},
      {"[FPATH]", "/data/run.d/"},
      {"[FBASE]", "img0007"},
      {"[FEXT]", ".olm"},
      {"[FBODY]", "/data/run.d/img0007"},
      {"[FPATH][FBASE][FEXT]", "/data/run.d/img0007.olm"},
      {"[CYCLES]", "4"},
      {"[FNAME,0]", "/out/result.olm"},
      {"[FNUM,0]+[FNUM,1]", "2+7"},
      {"[FNUM,9]", "1"},    // limited to the last block
      {"[FNUM,-3]", "2"},   // limited to block 0
      {"[FNUM,abc]", "7"},  // invalid: the caller's block
      {"[FNUM,]", "7"},     // empty: the caller's block
      {"[FNUM,2-1,1,x,y]", "7"},
      {"[FNAME,2,2]", "words"},
      {"[FNAME,2,3]", ""},  // two blanks enclose an empty word
      {"[FNAME,2,4]", "here"},
      {"[FNAME,2,9]", ""},
      {"[FNAME,[MNUM]+3,0]", "two words  here"},  // nested reference in the block number
      {"[INUM,[FNUM]-5]", "13"},
      {"[fnum]", "[fnum]"},  // special keys are case-sensitive; no header to read
      {"[NoSuchKey]*2", "[NoSuchKey]*2"},
      {"[[FNUM]]", "[[FNUM]]"},  // key "7" is not found: copied as written
      {"[FNUM", "[FNUM"},        // not closed
      {"a]b[", "a]b["},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(run.replace(row.text), row.expect);
  }
  // Without image numbers INUM is 1.
  EXPECT_EQ(run.replace("[INUM]", 0, 1, false), "1");
  // The default word number applies where the reference gives none.
  EXPECT_EQ(run.replace("[FNAME,2]", 1), "two");
  // Here the block number comes from the call instead of the reference.
  EXPECT_EQ(run.replace("[FNAME]", 1, 2), "two");
}

TEST(OrvaReplacekey, CopiesUnchangedWithoutBlocks) {
  // Without a command block and image blocks there is nothing to take values from, so the text is
  // copied with its brackets.
  char buffer[64];
  int status = 99;
  EXPECT_STREQ(
      replacekey(buffer, sizeof buffer, "x[FNUM]", 0, nullptr, nullptr, nullptr, 1, status),
      "x[FNUM]");
  EXPECT_EQ(status, Success);
  // A length of 0 leaves no room even for the terminating zero, so the mark must survive the call.
  buffer[0] = 'z';
  replacekey(buffer, 0, "x", 0, nullptr, nullptr, nullptr, 1, status);
  EXPECT_EQ(buffer[0], 'z');
  EXPECT_EQ(replacekey(nullptr, 10, "x", 0, nullptr, nullptr, nullptr, 1, status), nullptr);
  ReplaceRun run;
  // The blocks themselves are still there; the count alone decides that none may be used.
  run.cb->ImgBlkLen = 0;  // no image blocks to take values from
  EXPECT_EQ(run.replace("x[FNUM]"), "x[FNUM]");
}

TEST(OrvaReplacekey, ResultIsCutAtTheBufferEnd) {
  ReplaceRun run;
  const char* text = "img[FNUM].olm [FNAME] [NoSuchKey] tail";
  // Only the unknown key remains in brackets; this is the uncut result that shorter buffers are
  // measured against.
  const std::string full = "img7.olm /data/run.d/img0007.olm [NoSuchKey] tail";
  guarded_expect_cuts(full, [&](char* buffer, size_t buflen) {
    int status = 99;
    replacekey(buffer, buflen, text, 0, run.cb.get(), run.ib.data(), run.num, 1, status);
    // Cutting is no error: the status stays Success, so a caller cannot tell from it that text was
    // lost.
    EXPECT_EQ(status, Success);
  });
  // Texts of 4,000 characters, also of deeply nested or unclosed references.
  const std::string texts[] = {std::string(4000, 'a'), std::string(4000, '['),
                               std::string(2000, '[') + std::string(2000, ']'),
                               "[FNUM," + std::string(3990, '[') + "]"};
  for (const std::string& t : texts) {
    // Length 1 has room for the terminating zero only, 17 and 1024 cut inside the texts, and 8192
    // holds each of them whole.
    for (size_t buflen : {size_t{1}, size_t{17}, size_t{1024}, size_t{8192}}) {
      GuardedBuffer g = guarded_make(buflen);
      int status = 99;
      replacekey(g.data(), buflen, t.c_str(), 0, run.cb.get(), run.ib.data(), run.num, 1, status);
      // Writing outside the given length would show here, also when deep nesting ends at the cut.
      EXPECT_TRUE(guarded_intact(g));
      // The result has at most buflen - 1 characters, and none of these texts may grow: length 17
      // allows 16 characters, length 1 an empty string.
      EXPECT_LE(std::strlen(g.data()), std::min(buflen - 1, t.size()));
    }
  }
}

TEST(OrvaReplacekey, NumericReaders) {
  ReplaceRun run;
  CmdBlk* pcb = run.cb.get();
  int status = 99;
  // Replacement comes first and evaluation second: [FNUM]*2 becomes 7*2 and then 14.
  EXPECT_EQ(longkeyvalue("[FNUM]*2", pcb, run.ib.data(), run.num, 1, status), 14);
  EXPECT_EQ(status, Success);
  EXPECT_DOUBLE_EQ(doublekeyvalue("[INUM]+0.5", pcb, run.ib.data(), run.num, 1, status), 12.5);
  // The name of block 2 is "two words  here", and the numeric readers take the first word where
  // the reference gives none. The failing evaluation returns 0.
  EXPECT_FLOAT_EQ(floatkeyvalue("[FNAME,2]", pcb, run.ib.data(), run.num, 2, status), 0.0f);
  EXPECT_NE(status, Success);  // "two" is no number
  EXPECT_EQ(OrvaErrorContext().Message, "two");
  // A missing key stays in the text, which then fails to evaluate; the message shows it.
  floatkeyvalue("[NoSuchKey]*2", pcb, run.ib.data(), run.num, 1, status);
  // The replacement itself succeeded, so the status comes from evaluating the brackets that were
  // left.
  EXPECT_EQ(status, NoFloatNumber);
  EXPECT_EQ(OrvaErrorContext().Message, "[NoSuchKey]*2");
  longkeyvalue("[NoSuchKey]", pcb, run.ib.data(), run.num, 1, status);
  EXPECT_NE(status, Success);
  EXPECT_EQ(OrvaErrorContext().Message, "[NoSuchKey]");
}

TEST(OrvaReplacekey, TestLinesAndTexts) {
  ReplaceRun run;
  // Turns on the trace line that each reader prints.
  run.cb->TestBit = 1;
  char buffer[IO_len];
  int status = 99;
  testing::internal::CaptureStdout();
  linekeyvalue(buffer, sizeof buffer, "f[FNUM]", 0, run.cb.get(), run.ib.data(), run.num, 1,
               status);
  longkeyvalue("[FNUM]+1", run.cb.get(), run.ib.data(), run.num, 1, status);
  // The numeric reader shows all three stages, the text given, the text after replacement and the
  // value, while the line reader has no evaluation to show.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "linekeyvalue: string=f[FNUM], npar=0, value=f7\n"
            "longkeyvalue: string=[FNUM]+1, line=7+1, value=8\n");

  struct Row {
    const char* text;
    int has;
  };
  // What counts is an opening bracket with a closing one somewhere after it. The order matters, so
  // ]x[ has none, while the content does not, so [] has one.
  const Row rows[] = {{"[a]", 1}, {"x[a", 0}, {"]x[", 0}, {"a[b]c", 1},
                      {"[[]", 1}, {"", 0},    {"[]", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(hasreplacekey(row.text), row.has);
  }
  EXPECT_EQ(hasreplacekey(nullptr), 0);
  const std::string help = replacekey_show();
  EXPECT_EQ(help.find("    Header keys (case insensitive)\n"
                      "     [<key>] or [<key>,<blkno>] or [<key>,<blkno>,<npar>]\n"),
            0u);
  EXPECT_NE(help.find("     FNUM   file number, e.g. value of %%%% in name%%%%.olm\n"),
            std::string::npos);
  const std::string last = "     CYCLES number of cycles before output image is written\n";
  // Compares the tail of the help, so CYCLES must remain the last key listed.
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
}

}  // namespace

// ---- header keys read from a data file ----------------------------------------------------

namespace {

// One header section as written: "{" CR LF, "key = value ;" CR LF lines, blank padding and
// CR LF "}" LF, 512 bytes; no binary section.
std::string olm_fixture_header(const std::vector<std::pair<std::string, std::string>>& keys) {
  // The keys must fit: 512 bytes less the 4 of the closing part leave 508 for the opening, the key
  // lines and the padding. The padding length is an unsigned difference and would wrap around if
  // they took more.
  std::string h = "{\r\n";
  for (const auto& [key, value] : keys) h += key + " = " + value + " ;\r\n";
  const std::string end = "\r\n}\n";
  h += std::string(512 - h.size() - end.size(), ' ');
  return h + end;
}

// A file with image blocks 1 and 2 and the variance block 1, opened for reading; blocks 1
// and 2 of the run read it with image numbers 1 and 2.
class OrvaReplacekeyFile : public OlmFileTest {
 protected:
  // The base class is set up first, because dir is used right after it.
  void SetUp() override {
    OlmFileTest::SetUp();
    const std::string path = dir.file("run.olm");
    // The blocks differ on purpose: SampleDistance carries a unit only in block 1, Dim_2 is
    // missing from block 2, and KeyName holds the name of another key for nested references. The
    // error block has the same number as the first image and is told apart by its memory number.
    olm_write_bytes(path, olm_fixture_header({{"OLM_DataBlockID", "1.Image.Psd"},
                                              {"OLM_BinarySize", "0"},
                                              {"Dim_1", "100"},
                                              {"Dim_2", "50"},
                                              {"Center_1", "10.5"},
                                              {"Center_2", "3"},
                                              {"SampleDistance", "0.1 m"},
                                              {"Title", "first image of run"},
                                              {"KeyName", "Title"}}) +
                              olm_fixture_header({{"OLM_DataBlockID", "2.Image.Psd"},
                                                  {"OLM_BinarySize", "0"},
                                                  {"Dim_1", "200"},
                                                  {"Center_1", "20.5"},
                                                  {"Center_2", "7"},
                                                  {"SampleDistance", "0.2"},
                                                  {"Title", "second"}}) +
                              olm_fixture_header({{"OLM_DataBlockID", "1.Image.Error"},
                                                  {"OLM_BinarySize", "0"},
                                                  {"Title", "variance of the first"}}));
    int errval = 0;
    int status = 0;
    stream = olm_open_data_file(path.c_str(), "read", &errval, &status);
    // If opening fails, the set-up stops here with the library's message.
    ASSERT_GE(stream, 0) << olm_report_data_error(errval);
    InitOptions("help", "prog V1", nullptr, 1, cb.get(), ib.data(), 3);
    // Both blocks read through one stream and differ only in their image numbers. Block 0 gets no
    // stream, as it stands for the output.
    for (int b = 1; b <= 2; b++) {
      ib[b].Stream = stream;
      ib[b].StreamOpenMode = IO_Old | IO_FileProtect;
    }
    std::strcpy(ib[0].FileName, "/out/result.olm");
  }
  std::string line(const char* text, int32_t npar, int blkno, const int32_t* n) {
    char buffer[IO_len];
    int status = 99;
    linekeyvalue(buffer, sizeof buffer, text, npar, cb.get(), ib.data(), n, blkno, status);
    // Success is expected for missing keys as well, since they merely stay in the text.
    EXPECT_EQ(status, Success);
    return buffer;
  }
  int stream = -1;
  std::unique_ptr<CmdBlk> cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib = std::vector<ImgBlk>(3);
  // Block 1 reads image 1 and block 2 reads image 2; the first number belongs to the output block.
  int32_t num[3] = {1, 1, 2};
};

TEST_F(OrvaReplacekeyFile, HeaderKeysOfTheCurrentImages) {
  struct Row {
    const char* text;
    int32_t npar;
    int blkno;
    const char* expect;
  };
  // With npar 1 the value "0.1 m" is reduced to its first word, 0.1, which drops the unit; with 0
  // it stays whole. In [[KeyName],2,1] the inner key is read from block 1, the caller's, and gives
  // Title; then word 1 of Title is read from block 2, "second". A block number in the reference
  // goes before the caller's, so [Dim_1,0] called for block 2 gives 100 and not 200.
  const Row rows[] = {
      {"[SampleDistance]", 0, 1, "0.1 m"},
      {"[SampleDistance]", 1, 1, "0.1"},
      {"[sampledistance]", 0, 1, "0.1 m"},  // header keys are case-insensitive
      {"[SampleDistance]", 0, 2, "0.2"},
      {"[Center_1,1]+[Center_2,2]", 1, 1, "10.5+7"},
      {"[Dim_1,0]", 1, 2, "100"},  // the output block reads the header of block 1
      {"[Dim_1]", 1, 0, "100"},
      {"[Title,1,2]", 0, 2, "image"},
      {"[Title,1,0]", 1, 2, "first image of run"},
      {"[Title,2]", 0, 1, "second"},
      {"[[KeyName]]", 0, 1, "first image of run"},
      {"[[KeyName],2,1]", 0, 1, "second"},
      {"[FNAME,0]", 0, 1, "/out/result.olm"},
      {"[NoSuchKey]*2", 1, 1, "[NoSuchKey]*2"},
      {"[Dim_2,2]", 1, 1, "[Dim_2,2]"},  // not in block 2 and no general header
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(line(row.text, row.npar, row.blkno, num), row.expect);
  }
  // Without image numbers the first image is read; the memory number selects the chain.
  EXPECT_EQ(line("[Title,2]", 0, 1, nullptr), "first image of run");
  // Memory -1 leads to the error block with the same image number.
  ib[1].Memory.V = -1;
  EXPECT_EQ(line("[Title]", 0, 1, num), "variance of the first");
  // A block opened without reading has no header values.
  ib[1].Memory.V = 1;
  // The memory number is back at 1, so the missing value is due to the open mode alone. The flag
  // is added to the bits already set, although the stream itself is still open.
  ib[1].StreamOpenMode |= IO_DontReadWrite;
  EXPECT_EQ(line("[Title]", 0, 1, num), "[Title]");
  ib[1].StreamOpenMode = IO_Dummy;
  EXPECT_EQ(line("[Title]", 0, 1, num), "[Title]");
}

TEST_F(OrvaReplacekeyFile, NumericReadersAndExpressionOptions) {
  int status = 99;
  // The first word of "0.1 m" is used, so the text evaluated is 0.1*1.01.
  EXPECT_FLOAT_EQ(floatkeyvalue("[SampleDistance]*1.01", cb.get(), ib.data(), num, 1, status),
                  0.101f);
  EXPECT_EQ(status, Success);
  // Both references name their block, so the caller's block 0 plays no part: 100+200 = 300.
  EXPECT_EQ(longkeyvalue("[Dim_1,1]+[Dim_1,2]", cb.get(), ib.data(), num, 0, status), 300);
  floatkeyvalue("[NoSuchKey]*2", cb.get(), ib.data(), num, 1, status);
  EXPECT_EQ(status, NoFloatNumber);
  EXPECT_EQ(OrvaErrorContext().Message, "[NoSuchKey]*2");
  EXPECT_NE(OrvaErrorContext().ExternalError, 0);  // the library's "not found" for the report

  // An expression option refers to the header of the current image of block blkno.
  option_define(IO_TypeFlexp, "sdis", "[SampleDistance]*2", cb.get());
  // The definitions store only the text, and the headers are read at each call below.
  option_define(IO_TypeLvexp, "dsum", "[Dim_1,1]+[Dim_1,2]", cb.get());
  option_define(IO_TypeLine, "tit", "copy of [Title]", cb.get());
  // The same option gives a value for each block: 0.1*2 = 0.2 for block 1 and 0.2*2 = 0.4 for
  // block 2.
  EXPECT_FLOAT_EQ(option_float("sdis", cb.get(), ib.data(), num, 1, status).V, 0.2f);
  EXPECT_FLOAT_EQ(option_float("sdis", cb.get(), ib.data(), num, 2, status).V, 0.4f);
  // Block 1 moves on to image 2, as in the next pass of a loop over images; the option then
  // follows without being defined again.
  const int32_t next[3] = {1, 2, 2};
  EXPECT_FLOAT_EQ(option_float("sdis", cb.get(), ib.data(), next, 1, status).V, 0.4f);
  EXPECT_EQ(option_long("dsum", cb.get(), ib.data(), num, 1, status).V, 300);
  // The text around the reference is kept, and Title comes from block 2 because the call names
  // that block.
  EXPECT_STREQ(option_line("tit", cb.get(), ib.data(), num, 2, status).V, "copy of second");
}

}  // namespace
