/*
 * Checks the header lists that olmio keeps in memory: how keys are matched, ordered, counted,
 * listed and removed, and what is reported when a list or key is missing. Values go in through
 * add() and mostly come back through walk(), so one comparison covers keys, values and order. The
 * last two tests connect lists to history blocks and to blocks of files. Lists are found by name,
 * not by a handle, so a test calls olm_new_header before it stores anything; that call also
 * empties a list already held under the name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

using OlmHeaderList = ::testing::Test;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the elements in the order the library hands them out. A null key ends the loop, both
// after the last element and when the list does not exist, so an empty result alone does not tell
// an empty list from a missing one.
Pairs walk(const char* header_key) {
  Pairs pairs;
  const char *key = nullptr, *value = nullptr;
  int errval = 0, status = 0;
  olm_first_header_element(header_key, &key, &value, &errval, &status);
  while (key) {
    pairs.emplace_back(key, value);
    olm_next_header_element(header_key, &key, &value, &errval, &status);
  }
  return pairs;
}

// errval and status start at -7, so the checks pass only if the call sets both on success. A
// failed ASSERT leaves this helper but not the calling test, which goes on.
void add(const char* header_key, const char* key, const char* value) {
  int errval = -7, status = -7;
  ASSERT_EQ(olm_add_header_element(header_key, key, value, &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  ASSERT_EQ(errval, RoutineSucceeded);
}

// Runs one of the listing functions on a memory stream and returns its text. The stream must be
// closed before text and len are read, since only a flush or close brings them up to date; the
// buffer is then the caller's to free.
std::string printed(int (*print)(FILE*, const char*, int, int), const char* header_key, int level,
                    int verbose) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  print(out, header_key, level, verbose);
  fclose(out);
  std::string result(text, len);
  free(text);
  return result;
}

TEST_F(OlmHeaderList, OrderedWalkFollowsTheKeyOrderTable) {
  ASSERT_EQ(olm_new_header("img"), 1);
  // Stored out of order on purpose, with each value equal to its key, so that a value handed out
  // with the wrong key would show.
  for (const char* key : {"Zeta", "Dim_2", "Title", "Dim_1"}) add("img", key, key);
  EXPECT_EQ(walk("img"),
            (Pairs{{"Dim_1", "Dim_1"}, {"Dim_2", "Dim_2"}, {"Title", "Title"}, {"Zeta", "Zeta"}}));
  // A second walk starts again from the beginning.
  EXPECT_EQ(walk("img").size(), 4u);

  // The table ranks keys by pattern: "Z*" puts Zeta first and Title follows. The two Dim keys
  // match no entry and come after the listed ones, in alphabetical order.
  const char* const table[] = {"Z*", "Title", nullptr};
  olm_keyorder_set_table(table);
  EXPECT_EQ(walk("img"),
            (Pairs{{"Zeta", "Zeta"}, {"Title", "Title"}, {"Dim_1", "Dim_1"}, {"Dim_2", "Dim_2"}}));

  olm_new_header("empty");
  EXPECT_TRUE(walk("empty").empty());
}

TEST_F(OlmHeaderList, KeysCompareCaseAndBlankInsensitively) {
  olm_new_header("img");
  add("img", "Dim_1", "100");
  // Differs from "Dim_1" in case and by a blank, yet must replace its value instead of adding a
  // second element. The search below also finds the list itself under "IMG".
  add("img", "DIM _1", "200");
  const char* value = nullptr;
  int errval = 0, status = 0;
  ASSERT_EQ(olm_search_header_element("IMG", "dim_1", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "200");
  EXPECT_EQ(walk("img"), (Pairs{{"Dim_1", "200"}}));  // first spelling kept
}

TEST_F(OlmHeaderList, StatisticsFollowEveryStore) {
  olm_new_header("img");
  add("img", "Key", "a");
  add("img", "Key", "bb");
  add("img", "Key", "bb");
  add("img", "Empty", "");
  struct Row {
    const char* key;
    const char* stat;
    uint32_t expected;
  };
  // "Key" is stored as a, bb, bb: the lengths give 1 and 2, every store counts as a key update
  // (3), but the repeated bb is no value update (2). Storing "" in a new element counts no value
  // update either. A missing key gives 0 with a success status, so 0 does not prove that the key
  // exists.
  const Row rows[] = {
      {"Key", "MinValLen", 1},          {"Key", "MaxValLen", 2},
      {"Key", "KeyUpdateCount", 3},     {"Key", "ValueUpdateCount", 2},
      {"key", "value update count", 2}, {"Empty", "ValueUpdateCount", 0},
      {"Empty", "KeyUpdateCount", 1},   {"Missing", "MaxValLen", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.stat);
    int errval = -7, status = -7;
    EXPECT_EQ(olm_stat_header_element("img", row.key, row.stat, &errval, &status), row.expected);
    EXPECT_EQ(status, status_success);
  }
  // The cast gives the braced list one element type; a bare nullptr among string literals would
  // not compile. An unknown statistic returns 0 like a missing key, but sets an error.
  for (const char* bad : {"Invalid", "Length", static_cast<const char*>(nullptr)}) {
    int errval = 0, status = 0;
    EXPECT_EQ(olm_stat_header_element("img", "Key", bad, &errval, &status), 0u);
    EXPECT_EQ(errval, CouldNotFindStatParamKey);
    EXPECT_EQ(status, status_error);
  }
}

TEST_F(OlmHeaderList, MissingListsAndKeysAreReported) {
  const char* value = "stale";
  int errval = 0, status = 0;
  EXPECT_EQ(olm_free_header("none"), 0);  // no list at all
  olm_new_header("img");
  // Once some list exists, freeing an unknown name returns 1, unlike the call above.
  EXPECT_EQ(olm_free_header("none"), 1);

  // A key missing from an existing list is an ordinary answer: the result is 0, the status stays
  // success and the stale pointer is cleared.
  EXPECT_EQ(olm_search_header_element("img", "Missing", &value, &errval, &status), 0);
  EXPECT_EQ(status, status_success);
  EXPECT_EQ(value, nullptr);

  // A missing list, in contrast, is an error. errval is set back to 0 before most of the calls
  // below, so that a code left by the call before cannot satisfy the check.
  const char* key = "stale";
  EXPECT_EQ(olm_first_header_element("none", &key, &value, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(olm_next_header_element("none", &key, &value, &errval, &status), 0);
  EXPECT_EQ(status, status_error);
  errval = 0;
  EXPECT_EQ(olm_search_header_element("none", "Key", &value, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  errval = 0;
  EXPECT_EQ(olm_add_header_element("none", "Key", "v", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  errval = 0;
  EXPECT_EQ(olm_delete_header_element("none", "Key", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  errval = 0;
  EXPECT_EQ(olm_stat_header_element("none", "Key", "MinValLen", &errval, &status), 0u);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);

  EXPECT_EQ(olm_add_header_element("img", "", "v", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotInsertElement);
  EXPECT_EQ(olm_add_header_element("img", nullptr, "v", &errval, &status), 0);
  EXPECT_EQ(status, status_error);
}

TEST_F(OlmHeaderList, DeleteNewAndFree) {
  olm_new_header("img");
  add("img", "A", "1");
  add("img", "B", "2");
  int errval = 0, status = 0;
  EXPECT_EQ(olm_delete_header_element("img", "a", &errval, &status), 1);
  // Deleting a key that is not there also returns 1, so the result does not tell whether an
  // element was removed.
  EXPECT_EQ(olm_delete_header_element("img", "absent", &errval, &status), 1);
  EXPECT_EQ(walk("img"), (Pairs{{"B", "2"}}));
  olm_new_header("img");  // empties
  EXPECT_TRUE(walk("img").empty());
  olm_new_header("other");
  EXPECT_EQ(olm_free_header("IMG"), 1);
  EXPECT_FALSE(olm_header_exists("img"));
  EXPECT_TRUE(olm_header_exists("other"));
  // A null key frees the remaining lists, here "other".
  EXPECT_EQ(olm_free_header(nullptr), 1);
  EXPECT_FALSE(olm_header_exists("other"));
}

TEST_F(OlmHeaderList, LongValuesAndKeys) {
  olm_new_header("img");
  const std::string value(3000, 'v');
  add("img", "Long", value.c_str());
  const std::string key(80, 'k');
  add("img", key.c_str(), "x");
  const Pairs pairs = walk("img");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[1].first, "Long");
  EXPECT_EQ(pairs[1].second, value);
  // The value is kept whole, while the key is cut to OlmMaxKeyLen. The k key comes before "Long"
  // because order ignores case: by character code 'L' (76) would precede 'k' (107).
  EXPECT_EQ(pairs[0].first, key.substr(0, OlmMaxKeyLen));
}

TEST_F(OlmHeaderList, ListingsShortAndWithStatistics) {
  olm_new_header("img");
  add("img", "Same", "s");
  add("img", "Same", "s");
  add("img", "Moving", "a");
  add("img", "Moving", "bbb");
  EXPECT_EQ(printed(olm_print_header, "img", 0, 0), "");
  EXPECT_EQ(printed(olm_print_header, "img", 1, 0),
            "  Header key         = img\n"
            "   'Moving' = 'bbb'\n"
            "   'Same' = 's'\n");
  // The statistics listing prints a value only if it never changed between stores. "Moving" went
  // from a to bbb, so its longest length, 3, stands in its place.
  EXPECT_EQ(printed(olm_print_header_stat, "img", 1, 0),
            "  Header key         = img\n"
            "   'Moving' = <value> (<=3 characters)\n"
            "   'Same' = 's'\n");
  // With verbose set, the counts and the length range 1..3 are added. The null key selects no
  // single list, and the text matches only while "img" is the one list present.
  EXPECT_EQ(printed(olm_print_header_stat, nullptr, 1, 1),
            "  Header key         = img\n"
            "   'Moving' (2 updates) = <value> (2 updates, 1..3 characters)\n"
            "   'Same' (2 updates) = 's' (1 characters)\n");
}

TEST_F(OlmHeaderList, HistoryLinesThroughAList) {
  olm_new_header("in");
  add("in", "History-1", "first");
  add("in", "Title", "t");
  olm_history_new("i0");
  olm_history_argv("i0", "prog");
  int errval = 0, status = 0;
  ASSERT_EQ(olm_history_read_header("in", "i0", &errval, &status), 1);
  // The run's own line takes the number after the last line read. Title is no history key, so it
  // does not reach "out" below.
  EXPECT_STREQ(olm_history_current_key("i0"), "History-2");
  olm_new_header("out");
  ASSERT_EQ(olm_history_write_header("out", "i0", &errval, &status), 1);
  EXPECT_EQ(status, status_success);
  EXPECT_EQ(walk("out"), (Pairs{{"History-1", "first"}, {"History-2", "prog"}}));

  EXPECT_EQ(olm_history_read_header("none", "i0", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  // Writing to a missing list still returns 1, while reading from one returns 0. A caller has to
  // look at status to notice the failed write.
  EXPECT_EQ(olm_history_write_header("none", "i0", &errval, &status), 1);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  EXPECT_EQ(status, status_error);
}

// Blocks of files (tests/support/olm_files.h).
using OlmHeaderCopy = OlmFileTest;

TEST_F(OlmHeaderCopy, HeaderListCopiesGeneralAndBlockKeysWithoutFormatKeys) {
  const std::string long_value(3000, 'L');
  int in = olm_test_input(dir, {{"Title", "general title"}, {"OnlyGeneral", "g"}},
                          {{"Title", "block title"}, {"Dim_1", "4"}, {"Long", long_value}});
  ASSERT_GE(in, 0);
  int errval = 0, status = 0;
  olm_new_header("img");
  // Reading a block adds to the list and does not empty it, so this element must still be there
  // afterwards.
  olm_add_header_element("img", "Stays", "s", &errval, &status);
  ASSERT_EQ(olm_read_header(in, 1, 1, "img", &errval, &status), 1);
  ASSERT_EQ(status, status_success);

  std::vector<std::string> keys;
  const char *key = nullptr, *value = nullptr;
  for (olm_first_header_element("img", &key, &value, &errval, &status); key;
       olm_next_header_element("img", &key, &value, &errval, &status)) {
    keys.push_back(key);
    // rfind with position 0 tests for a prefix. Neither OLM_ keys nor the numbered '~' pieces of a
    // long value may reach the list.
    EXPECT_NE(std::string(key).rfind("OLM_", 0), 0u) << key;
    EXPECT_EQ(std::string(key).find('~'), std::string::npos) << key;
  }
  // The compatibility keys of the block are ordinary keys and come along.
  EXPECT_EQ(keys, (std::vector<std::string>{"Dim_1", "Title", "HeaderID", "Image", "Long",
                                            "OnlyGeneral", "Size", "Stays"}));
  ASSERT_EQ(olm_search_header_element("img", "Long", &value, &errval, &status), 1);
  EXPECT_EQ(value, long_value);
  ASSERT_EQ(olm_search_header_element("img", "Title", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "block title");

  // Into a new block: keys written afterwards replace copied ones.
  const std::string outname = dir.file("copy.olm");
  int out = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  ASSERT_EQ(olm_write_header(out, 1, 1, "img", &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  // Has to follow olm_write_header: the later store wins, so the other order would leave "block
  // title" in the file.
  olm_write_header_string(out, 1, 1, "Title", "own", &errval, &status);
  olm_close_data_file(out, &errval, &status);
  out = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  EXPECT_EQ(olm_test_string(out, 1, "Title"), "own");
  EXPECT_EQ(olm_test_string(out, 1, "OnlyGeneral"), "g");
  EXPECT_EQ(olm_test_string(out, 1, "Long"), long_value);
  // On disk the 3000 characters are spread over continuation keys, which the reads above join
  // again.
  EXPECT_NE(olm_read_bytes(outname).find("Long~2 = "), std::string::npos);

  EXPECT_EQ(olm_read_header(in, 9, 1, "img", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  EXPECT_EQ(status, status_error);
  // The stream is open for reading only here, yet the unknown list is the error reported.
  EXPECT_EQ(olm_write_header(out, 1, 1, "none", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  // A read-only file refuses the keys.
  EXPECT_EQ(olm_write_header(out, 2, 1, "img", &errval, &status), 0);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(errval, FileIsNotWritable);
}

}  // namespace
