// History lines and header lists read from and written into blocks of files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/olm_files.h"

namespace {

using OlmHeaderCopy = OlmFileTest;

// One header line for a test file. The key is a borrowed pointer, given as a literal in these
// tests. The value is a std::string, so that a built text such as 3000 repeated letters fits in
// the same table.
struct Key {
  const char* key;
  std::string value;
};

// A new file with a general header and block 1 of chain 1, closed and opened
// again for reading.
int make_input(const OlmTempDir& dir, const std::vector<Key>& general, const std::vector<Key>& block) {
  // The general header is switched on before the file is created. The switch takes no stream, so
  // it is set back to 0 before the status is looked at, and a failed setup leaves it off as well.
  olm_general_block(1);
  const std::string name = dir.file("in.olm");
  int errval = 0, status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // Block 0 of chain 0 addresses the general header; the keys of the data block go to block 1 of
  // chain 1.
  for (const Key& k : general) olm_write_header_string(stream, 0, 0, k.key, k.value.c_str(), &errval, &status);
  for (const Key& k : block) olm_write_header_string(stream, 1, 1, k.key, k.value.c_str(), &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  olm_general_block(0);
  // A failed setup gives -1, so that ASSERT_GE(in, 0) in a test can stop it before the stream is
  // used.
  if (status != status_success) return -1;
  return olm_open_data_file(name.c_str(), "read", &errval, &status);
}

// Looks in chain 1 and folds a zero return and a nonzero status into the text "<missing>", so one
// EXPECT_EQ can check for presence or absence. A found value is copied into the returned string,
// so callers do not hold the library's pointer.
std::string read_string(int stream, int32_t block, const char* key) {
  const char* value = nullptr;
  int errval = 0, status = 0;
  if (!olm_read_header_string(stream, block, 1, key, &value, &errval, &status) || status) return "<missing>";
  return value;
}

// The raw header text of a file (keys as written on disk).
std::string header_text(const std::string& path) { return olm_read_bytes(path); }

// The command words go in before the input is read, yet the run line is stored behind the two old
// lines: its number comes from the input, not from the order of these calls.
TEST_F(OlmHeaderCopy, HistoryOfTheInputIsKeptAndTheRunLineAdded) {
  int in = make_input(dir, {}, {{"History-1", "first"}, {"History-2", "second"}, {"Dim_1", "1"}});
  ASSERT_GE(in, 0);
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  olm_history_argv("i0", "-rsys normal");
  int errval = 0, status = 0;
  ASSERT_EQ(olm_read_header_history(in, 1, 1, "i0", &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  EXPECT_STREQ(olm_history_current_key("i0"), "History-3");

  const std::string outname = dir.file("out.olm");
  int out = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  ASSERT_EQ(olm_write_header_history(out, 1, 1, "i0", &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  // Closing and opening again makes the checks below read what was stored in the file.
  olm_close_data_file(out, &errval, &status);
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(read_string(out, 1, "History-1"), "first");
  EXPECT_EQ(read_string(out, 1, "History-2"), "second");
  EXPECT_EQ(read_string(out, 1, "History-3"), "prog \"-rsys normal\"");
  EXPECT_EQ(read_string(out, 1, "History-4"), "<missing>");

  // A block that does not exist is a failure, not an empty history.
  EXPECT_EQ(olm_read_header_history(in, 7, 1, "i0", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  // Block 1 of the file exists; here it is the unknown history name that makes the call fail.
  EXPECT_EQ(olm_read_header_history(in, 1, 1, "none", &errval, &status), 0);
  EXPECT_EQ(status, status_error);
}

TEST_F(OlmHeaderCopy, InputWithoutHistoryGivesOneLine) {
  int in = make_input(dir, {}, {{"Dim_1", "1"}});
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  int errval = 0, status = 0;
  ASSERT_EQ(olm_read_header_history(in, 1, 1, "i0", &errval, &status), 1);
  // This stream is not closed in between: the keys are read back through the same "temp" stream
  // that wrote them.
  int out = olm_open_data_file(dir.file("out.olm").c_str(), "temp", &errval, &status);
  olm_write_header_history(out, 1, 1, "i0", &errval, &status);
  EXPECT_EQ(read_string(out, 1, "History-1"), "prog");
  EXPECT_EQ(read_string(out, 1, "History-2"), "<missing>");
}

TEST_F(OlmHeaderCopy, LongRunLineUsesContinuationKeysAndReadsBackWhole) {
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  std::string expected = "prog";
  for (int i = 0; i < 60; ++i) {
    const std::string word = "-option_" + std::to_string(i) + "{x;y}";  // escapes lengthen the stored form
    olm_history_argv("i0", word.c_str());
    expected += " \"" + word + "\"";
  }
  // The line has 4 + 10 * 17 + 50 * 18 = 1074 characters, since a word with its blank and two
  // quotes takes 17 or, from option 10 on, 18. The check makes sure that the line is long enough
  // for the split tested below.
  ASSERT_GT(expected.size(), 1021u);
  ASSERT_STREQ(olm_history_line("i0"), expected.c_str());

  int in = make_input(dir, {}, {{"History-1", "a"}, {"History-2", "b"}});
  int errval = 0, status = 0;
  ASSERT_EQ(olm_read_header_history(in, 1, 1, "i0", &errval, &status), 1);
  const std::string outname = dir.file("long.olm");
  int out = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  olm_write_header_history(out, 1, 1, "i0", &errval, &status);
  ASSERT_EQ(status, status_success);
  olm_close_data_file(out, &errval, &status);
  // The split shows only in the raw bytes, because reading History-3 through the library joins the
  // parts again.
  const std::string text = header_text(outname);
  EXPECT_NE(text.find("History-3~1 = "), std::string::npos);
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(read_string(out, 1, "History-3"), expected);

  // Reading the history of that file again gives the long line whole.
  olm_history_new("i1");
  // No words were given to i1, so it carries just the three lines read, and the next free number
  // is 4.
  ASSERT_EQ(olm_read_header_history(out, 1, 1, "i1", &errval, &status), 1);
  EXPECT_STREQ(olm_history_current_key("i1"), "History-4");
  olm_new_header("copy");
  olm_history_write_header("copy", "i1", &errval, &status);
  const char* value = nullptr;
  ASSERT_EQ(olm_search_header_element("copy", "History-3", &value, &errval, &status), 1);
  EXPECT_EQ(value, expected);
}

// The list receives the general header and the block together. Title stands in both and the
// block's text wins; Stays was in the list before the read and must survive it.
TEST_F(OlmHeaderCopy, HeaderListCopiesGeneralAndBlockKeysWithoutFormatKeys) {
  const std::string long_value(3000, 'L');
  int in = make_input(dir, {{"Title", "general title"}, {"OnlyGeneral", "g"}},
                      {{"Title", "block title"}, {"Dim_1", "4"}, {"Long", long_value}});
  ASSERT_GE(in, 0);
  int errval = 0, status = 0;
  olm_new_header("img");
  olm_add_header_element("img", "Stays", "s", &errval, &status);
  ASSERT_EQ(olm_read_header(in, 1, 1, "img", &errval, &status), 1);
  ASSERT_EQ(status, status_success);

  std::vector<std::string> keys;
  const char *key = nullptr, *value = nullptr;
  // A null key ends the walk, so an empty list would skip the body altogether.
  for (olm_first_header_element("img", &key, &value, &errval, &status); key;
       olm_next_header_element("img", &key, &value, &errval, &status)) {
    keys.push_back(key);
    // With start position 0, rfind can match only at the beginning, which makes this a test of the
    // prefix.
    EXPECT_NE(std::string(key).rfind("OLM_", 0), 0u) << key;
    EXPECT_EQ(std::string(key).find('~'), std::string::npos) << key;
  }
  // The compatibility keys of the block are ordinary keys and come along.
  EXPECT_EQ(keys, (std::vector<std::string>{"Dim_1", "Title", "HeaderID", "Image", "Long", "OnlyGeneral",
                                            "Size", "Stays"}));
  ASSERT_EQ(olm_search_header_element("img", "Long", &value, &errval, &status), 1);
  EXPECT_EQ(value, long_value);
  ASSERT_EQ(olm_search_header_element("img", "Title", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "block title");

  // Into a new block: keys written afterwards replace copied ones.
  const std::string outname = dir.file("copy.olm");
  int out = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  ASSERT_EQ(olm_write_header(out, 1, 1, "img", &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  // This has to come after olm_write_header: Title is first stored as "block title" from the list
  // and then becomes "own".
  olm_write_header_string(out, 1, 1, "Title", "own", &errval, &status);
  olm_close_data_file(out, &errval, &status);
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(read_string(out, 1, "Title"), "own");
  EXPECT_EQ(read_string(out, 1, "OnlyGeneral"), "g");
  EXPECT_EQ(read_string(out, 1, "Long"), long_value);
  EXPECT_NE(header_text(outname).find("Long~2 = "), std::string::npos);

  EXPECT_EQ(olm_read_header(in, 9, 1, "img", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  // The stream is open for reading at this point, and still the unknown list is what gets
  // reported.
  EXPECT_EQ(olm_write_header(out, 1, 1, "none", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  // A read-only file refuses the keys.
  EXPECT_EQ(olm_write_header(out, 2, 1, "img", &errval, &status), 0);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(errval, FileIsNotWritable);
}

}  // namespace
