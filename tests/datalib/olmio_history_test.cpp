/*
 * Checks the history blocks of olmio, which gather a program's command line word by word and join
 * it to the history lines of its input. The usual path is olm_history_new, then olm_history_argv
 * for each word, then reading the input's lines, which fixes the number of the run's line, and
 * last writing old lines and run line to the output. The first tests replace the header by a map
 * behind reader and writer callbacks, so that failures can be made at a chosen key; the last ones
 * go through real files. Blocks are found by name and live in the library, so olm_history_new at
 * the start of a test also clears what an earlier use left there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

using OlmHistory = ::testing::Test;

// A header in memory for the line readers and writers.
using FakeHeader = std::map<std::string, std::string>;

// Reports an absent key through found while still returning true, because false means that the
// read itself failed. The map is captured by reference and must outlive the reader.
OlmHistoryReader read_from(const FakeHeader& header) {
  return [&header](const char* key, std::string& value, bool& found, int&) {
    auto it = header.find(key);
    found = it != header.end();
    if (found) value = it->second;
    return true;
  };
}

// Stores into the caller's map, held by reference, and never fails. Tests that need a failing
// writer bring their own.
OlmHistoryWriter write_into(FakeHeader& header) {
  return [&header](const char* key, const char* value, int&) {
    header[key] = value;
    return true;
  };
}

TEST_F(OlmHistory, WordsAreQuotedWhereTheyNeedIt) {
  struct Row {
    const char* word;
    const char* appended;
  };
  // Blanks, tabs, brackets of the three kinds and '*' bring quotes around a word. A word that
  // already begins with a quote is left alone, even a lone one, and an empty word becomes "" so
  // that it still shows in the line.
  const Row rows[] = {
      {"prog", "prog"},
      {"-rsys normal", "\"-rsys normal\""},
      {"in.olm", "in.olm"},
      {"(a)", "\"(a)\""},
      {"x[1]", "\"x[1]\""},
      {"{b}", "\"{b}\""},
      {"*.olm", "\"*.olm\""},
      {"a\tb", "\"a\tb\""},
      {"\"already quoted\"", "\"already quoted\""},
      {"\"", "\""},
      {"", "\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    // Making the block anew empties it, so each row sees only its own word.
    ASSERT_EQ(olm_history_new("i0"), 1);
    ASSERT_EQ(olm_history_argv("i0", row.word), 1);
    EXPECT_STREQ(olm_history_line("i0"), row.appended);
  }
  ASSERT_EQ(olm_history_new("i0"), 1);
  olm_history_argv("i0", "prog");
  olm_history_argv("i0", "-rsys normal");
  olm_history_argv("i0", "in.olm");
  // Appended as it stands: the blanks and parentheses would have brought quotes in the ordinary
  // call.
  olm_history_argv_noquotes("i0", "tarvex : V1.0 (a b)");
  EXPECT_STREQ(olm_history_line("i0"), "prog \"-rsys normal\" in.olm tarvex : V1.0 (a b)");
}

TEST_F(OlmHistory, ShortenRemovesOnlyTrailingSkippedWords) {
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  // A skip marks just the next word as optional, so it is repeated before def2. Shortening then
  // removes optional words from the end until it meets a required one, here "prog".
  olm_history_skip("i0");
  olm_history_argv("i0", "def1");
  olm_history_skip("i0");
  olm_history_argv("i0", "def2");
  EXPECT_STREQ(olm_history_line("i0"), "prog def1 def2");
  EXPECT_EQ(olm_history_argv_shorten("i0"), 1);
  EXPECT_STREQ(olm_history_line("i0"), "prog");

  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  olm_history_skip("i0");
  olm_history_argv("i0", "def1");
  // Added without a skip, so it is required and protects the optional def1 in front of it;
  // removing def1 would change the order of words that were given.
  olm_history_argv("i0", "given");
  olm_history_argv_shorten("i0");
  EXPECT_STREQ(olm_history_line("i0"), "prog def1 given");

  // A take undoes a skip that was not used; the word after it is required.
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  olm_history_skip("i0");
  olm_history_take("i0");
  olm_history_argv("i0", "kept");
  olm_history_argv_shorten("i0");
  EXPECT_STREQ(olm_history_line("i0"), "prog kept");
}

TEST_F(OlmHistory, ShortenWaitsForACurrentKeyAndALine) {
  olm_history_new("i0");
  // An existing block with an empty line counts as success; a block that does not exist gives 0,
  // as MissingBlockChangesNothing shows.
  EXPECT_EQ(olm_history_argv_shorten("i0"), 1);  // empty line: nothing to do
  EXPECT_STREQ(olm_history_line("i0"), "");
}

TEST_F(OlmHistory, RunLineIsCutAt2048Characters) {
  olm_history_new("i0");
  const std::string word(1500, 'w');
  olm_history_argv("i0", word.c_str());
  olm_history_argv("i0", word.c_str());
  olm_history_argv("i0", "tail");
  const std::string line = olm_history_line("i0");
  ASSERT_EQ(line.size(), MaxHistoryLineSize - 1);
  // One character of MaxHistoryLineSize is not available for text. With a size of 2048 the line
  // holds 2047: the first word and a blank take 1501, leaving 546 of the second word and nothing
  // of "tail".
  EXPECT_EQ(line, word + " " + word.substr(0, MaxHistoryLineSize - 1 - 1501));
}

TEST_F(OlmHistory, MissingBlockChangesNothing) {
  EXPECT_EQ(olm_history_argv("none", "x"), 0);
  EXPECT_EQ(olm_history_argv_noquotes("none", "x"), 0);
  EXPECT_EQ(olm_history_skip("none"), 0);
  EXPECT_EQ(olm_history_take("none"), 0);
  EXPECT_EQ(olm_history_argv_shorten("none"), 0);
  // Copying from a missing block must not create the target, which the null line for "copy"
  // confirms below.
  EXPECT_EQ(olm_history_copy("copy", "none"), 0);
  EXPECT_EQ(olm_history_free("none"), 0);
  EXPECT_EQ(olm_history_line("copy"), nullptr);
  FakeHeader header;
  int errval = 0, status = 0;
  EXPECT_EQ(olm_history_read_lines("none", read_from(header), &errval, &status), 0);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  // Without a block the writer is not called, and the result is 0. A writer that fails gives 1
  // with an error status instead.
  EXPECT_EQ(olm_history_write_lines("none", write_into(header), &errval, &status), 0);
  EXPECT_EQ(status, status_error);
  EXPECT_TRUE(header.empty());
}

TEST_F(OlmHistory, KeysCompareCaseInsensitivelyAndNewEmptiesTheBlock) {
  olm_history_new("i0");
  // Case and blanks do not count in block names: "I 0", "I0" and "i0" are one block.
  olm_history_argv("I 0", "prog");
  EXPECT_STREQ(olm_history_line("i0"), "prog");
  olm_history_new("I0");
  EXPECT_STREQ(olm_history_line("i0"), "");
  EXPECT_STREQ(olm_history_current_key("i0"), "History-1");
  EXPECT_EQ(olm_history_free("i0"), 1);
  EXPECT_EQ(olm_history_line("i0"), nullptr);
  EXPECT_EQ(olm_history_free(nullptr), 0);
}

TEST_F(OlmHistory, InputLinesAreKeptAndTheRunLineTakesTheNextNumber) {
  // The gap at History-3 matters: lines are read by counting up from 1 until a key is missing, so
  // History-4 is not reached and the run's line gets number 3.
  FakeHeader input = {
      {"History-1", "first run"}, {"History-2", "second run"}, {"History-4", "lost"}};
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  olm_history_skip("i0");
  olm_history_argv("i0", "default");
  int errval = -7, status = -7;
  ASSERT_EQ(olm_history_read_lines("i0", read_from(input), &errval, &status), 1);
  EXPECT_EQ(status, status_success);
  EXPECT_STREQ(olm_history_current_key("i0"), "History-3");

  FakeHeader output;
  // Writing leaves out the trailing optional word, so "prog default" arrives as "prog" without a
  // separate call to shorten it.
  ASSERT_EQ(olm_history_write_lines("i0", write_into(output), &errval, &status), 1);
  EXPECT_EQ(status, status_success);
  const FakeHeader expected = {
      {"History-1", "first run"}, {"History-2", "second run"}, {"History-3", "prog"}};
  EXPECT_EQ(output, expected);

  // Without history keys in the input the run's line is the only one.
  FakeHeader empty, single;
  // A second read replaces the input lines of the first, and the numbering starts again at 1. The
  // run's own line is not touched by it.
  olm_history_read_lines("i0", read_from(empty), &errval, &status);
  olm_history_write_lines("i0", write_into(single), &errval, &status);
  EXPECT_EQ(single, (FakeHeader{{"History-1", "prog"}}));
}

TEST_F(OlmHistory, ReadFailureKeepsTheOldLinesAndWriteStopsAtTheFirstFailure) {
  FakeHeader input = {{"History-1", "one"}, {"History-2", "two"}};
  olm_history_new("i0");
  int errval = 0, status = 0;
  olm_history_read_lines("i0", read_from(input), &errval, &status);

  // Delivers History-1 and then fails at History-2. The new lines may replace the old ones only
  // after a complete read; otherwise "replaced" would turn up in the output below.
  OlmHistoryReader failing = [](const char* key, std::string& value, bool& found, int& err) {
    if (std::string(key) == "History-2") {
      err = ReadDataError;
      return false;
    }
    value = "replaced";
    found = true;
    return true;
  };
  EXPECT_EQ(olm_history_read_lines("i0", failing, &errval, &status), 0);
  EXPECT_EQ(errval, ReadDataError);
  EXPECT_EQ(status, status_error);

  FakeHeader output;
  int calls = 0;
  // Accepts the first line and refuses the second, so the map shows how far the writing came.
  OlmHistoryWriter refusing = [&](const char* key, const char* value, int& err) {
    if (++calls == 2) {
      err = CouldNotInsertSymbol;
      return false;
    }
    output[key] = value;
    return true;
  };
  // The result is 1 although a line was refused; only status and errval tell of the failure.
  EXPECT_EQ(olm_history_write_lines("i0", refusing, &errval, &status), 1);
  EXPECT_EQ(errval, CouldNotInsertSymbol);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(output, (FakeHeader{{"History-1", "one"}}));  // no run's line: empty
}

TEST_F(OlmHistory, HeaderLinesAreCutAt2048Characters) {
  FakeHeader input = {{"History-1", std::string(3000, 'h')}};
  olm_history_new("i0");
  int errval = 0, status = 0;
  olm_history_read_lines("i0", read_from(input), &errval, &status);
  FakeHeader output;
  olm_history_write_lines("i0", write_into(output), &errval, &status);
  // Lines taken from a header have the same limit as the run's line, so 2047 of the 3000
  // characters remain for a size of 2048.
  EXPECT_EQ(output["History-1"], std::string(MaxHistoryLineSize - 1, 'h'));
}

TEST_F(OlmHistory, CopyTakesLinesFlagsAndCurrentKey) {
  FakeHeader input = {{"History-1", "one"}};
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  olm_history_skip("i0");
  olm_history_argv("i0", "opt");
  // No word follows this skip before the copy, so it is still pending and has to be carried over
  // with the block.
  olm_history_skip("i0");
  int errval = 0, status = 0;
  olm_history_read_lines("i0", read_from(input), &errval, &status);

  olm_history_new("o1");
  olm_history_argv("o1", "stale");
  ASSERT_EQ(olm_history_copy("o1", "i0"), 1);
  EXPECT_STREQ(olm_history_line("o1"), "prog opt");
  EXPECT_STREQ(olm_history_current_key("o1"), "History-2");
  // The pending skip was copied: the next word stays optional.
  olm_history_argv("o1", "later");
  // Both "opt" and "later" are optional in the copy, so both go. The line of "i0" stays as it was,
  // which shows that the two blocks share nothing here.
  olm_history_argv_shorten("o1");
  EXPECT_STREQ(olm_history_line("o1"), "prog");
  EXPECT_STREQ(olm_history_line("i0"), "prog opt");

  // The other spelling names the same block. Emptying the target before reading the source would
  // lose everything, so the line and the history lines are both checked afterwards.
  EXPECT_EQ(olm_history_copy("i0", "I0"), 1);  // onto itself: unchanged
  EXPECT_STREQ(olm_history_line("i0"), "prog opt");
  FakeHeader output;
  olm_history_write_lines("i0", write_into(output), &errval, &status);
  EXPECT_EQ(output, (FakeHeader{{"History-1", "one"}, {"History-2", "prog"}}));
}

TEST_F(OlmHistory, PrintListsTheBlock) {
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(olm_history_print(out, "i0", 0, 0), 1);
  // A memory stream updates len only on a flush or close, so without this the zero would prove
  // nothing. Level 0 prints nothing but still returns 1.
  fflush(out);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(olm_history_print(out, "i0", 1, 0), 1);
  EXPECT_EQ(olm_history_print(out, "none", 1, 0), 0);
  fclose(out);
  const std::string listing(text, len);
  free(text);
  EXPECT_NE(listing.find("i0"), std::string::npos);
  EXPECT_NE(listing.find("'prog'"), std::string::npos);
  EXPECT_NE(listing.find("History-1"), std::string::npos);
}

// Blocks of files (tests/support/olm_files.h).
using OlmHeaderCopy = OlmFileTest;

TEST_F(OlmHeaderCopy, HistoryOfTheInputIsKeptAndTheRunLineAdded) {
  int in =
      olm_test_input(dir, {}, {{"History-1", "first"}, {"History-2", "second"}, {"Dim_1", "1"}});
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
  olm_close_data_file(out, &errval, &status);
  // The file is closed and opened again, so the checks below see what was stored. olm_test_string
  // answers "<missing>" for an absent key, which shows that no fourth line was written.
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(olm_test_string(out, 1, "History-1"), "first");
  EXPECT_EQ(olm_test_string(out, 1, "History-2"), "second");
  // The quotes belong to the stored text, so an argument with a blank can still be told from two
  // arguments.
  EXPECT_EQ(olm_test_string(out, 1, "History-3"), "prog \"-rsys normal\"");
  EXPECT_EQ(olm_test_string(out, 1, "History-4"), "<missing>");

  // A block that does not exist is a failure, not an empty history.
  EXPECT_EQ(olm_read_header_history(in, 7, 1, "i0", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(olm_read_header_history(in, 1, 1, "none", &errval, &status), 0);
  EXPECT_EQ(status, status_error);
}

TEST_F(OlmHeaderCopy, InputWithoutHistoryGivesOneLine) {
  int in = olm_test_input(dir, {}, {{"Dim_1", "1"}});
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  int errval = 0, status = 0;
  ASSERT_EQ(olm_read_header_history(in, 1, 1, "i0", &errval, &status), 1);
  // This stream is not closed and reopened: the lines are read back from the one they were written
  // to.
  int out = olm_open_data_file(dir.file("out.olm").c_str(), "temp", &errval, &status);
  olm_write_header_history(out, 1, 1, "i0", &errval, &status);
  EXPECT_EQ(olm_test_string(out, 1, "History-1"), "prog");
  EXPECT_EQ(olm_test_string(out, 1, "History-2"), "<missing>");
}

TEST_F(OlmHeaderCopy, LongRunLineUsesContinuationKeysAndReadsBackWhole) {
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  std::string expected = "prog";
  for (int i = 0; i < 60; ++i) {
    const std::string word =
        "-option_" + std::to_string(i) + "{x;y}";  // escapes lengthen the stored form
    olm_history_argv("i0", word.c_str());
    expected += " \"" + word + "\"";
  }
  // The braces cause quotes, so ten words add 17 characters and fifty add 18, blank included: 4 +
  // 170 + 900 = 1074. That is past 1021 and still below the cut at MaxHistoryLineSize, so the line
  // must come back whole.
  ASSERT_GT(expected.size(), 1021u);
  ASSERT_STREQ(olm_history_line("i0"), expected.c_str());

  int in = olm_test_input(dir, {}, {{"History-1", "a"}, {"History-2", "b"}});
  int errval = 0, status = 0;
  ASSERT_EQ(olm_read_header_history(in, 1, 1, "i0", &errval, &status), 1);
  const std::string outname = dir.file("long.olm");
  int out = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  olm_write_header_history(out, 1, 1, "i0", &errval, &status);
  ASSERT_EQ(status, status_success);
  olm_close_data_file(out, &errval, &status);
  const std::string text = olm_read_bytes(outname);
  // Two input lines make the run's line number 3, and its first stored piece carries the suffix
  // ~1.
  EXPECT_NE(text.find("History-3~1 = "), std::string::npos);
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(olm_test_string(out, 1, "History-3"), expected);

  // Reading the history of that file again gives the long line whole.
  olm_history_new("i1");
  // The pieces count as one history line, so the next number is 4. "i1" has no words of its own,
  // and writing it to a list passes on the lines just read.
  ASSERT_EQ(olm_read_header_history(out, 1, 1, "i1", &errval, &status), 1);
  EXPECT_STREQ(olm_history_current_key("i1"), "History-4");
  olm_new_header("copy");
  olm_history_write_header("copy", "i1", &errval, &status);
  const char* value = nullptr;
  ASSERT_EQ(olm_search_header_element("copy", "History-3", &value, &errval, &status), 1);
  EXPECT_EQ(value, expected);
}

}  // namespace
