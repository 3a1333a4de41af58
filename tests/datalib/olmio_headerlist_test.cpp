#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Every test starts and ends without header lists or history blocks.
class OlmHeaderList : public ::testing::Test {
 protected:
  void SetUp() override {
    olm_free_header(nullptr);
    olm_history_free(nullptr);
  }
  void TearDown() override {
    olm_free_header(nullptr);
    olm_history_free(nullptr);
    olm_keyorder_set_table(nullptr);
  }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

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

void add(const char* header_key, const char* key, const char* value) {
  int errval = -7, status = -7;
  ASSERT_EQ(olm_add_header_element(header_key, key, value, &errval, &status), 1);
  ASSERT_EQ(status, status_success);
  ASSERT_EQ(errval, RoutineSucceeded);
}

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
  for (const char* key : {"Zeta", "Dim_2", "Title", "Dim_1"}) add("img", key, key);
  EXPECT_EQ(walk("img"), (Pairs{{"Dim_1", "Dim_1"}, {"Dim_2", "Dim_2"}, {"Title", "Title"}, {"Zeta", "Zeta"}}));
  // A second walk starts again from the beginning.
  EXPECT_EQ(walk("img").size(), 4u);

  const char* const table[] = {"Z*", "Title", nullptr};
  olm_keyorder_set_table(table);
  EXPECT_EQ(walk("img"), (Pairs{{"Zeta", "Zeta"}, {"Title", "Title"}, {"Dim_1", "Dim_1"}, {"Dim_2", "Dim_2"}}));

  olm_new_header("empty");
  EXPECT_TRUE(walk("empty").empty());
}

TEST_F(OlmHeaderList, KeysCompareCaseAndBlankInsensitively) {
  olm_new_header("img");
  add("img", "Dim_1", "100");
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
  const Row rows[] = {
      {"Key", "MinValLen", 1},        {"Key", "MaxValLen", 2},
      {"Key", "KeyUpdateCount", 3},   {"Key", "ValueUpdateCount", 2},
      {"key", "value update count", 2}, {"Empty", "ValueUpdateCount", 0},
      {"Empty", "KeyUpdateCount", 1}, {"Missing", "MaxValLen", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key) + " " + row.stat);
    int errval = -7, status = -7;
    EXPECT_EQ(olm_stat_header_element("img", row.key, row.stat, &errval, &status), row.expected);
    EXPECT_EQ(status, status_success);
  }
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
  EXPECT_EQ(olm_free_header("none"), 1);

  EXPECT_EQ(olm_search_header_element("img", "Missing", &value, &errval, &status), 0);
  EXPECT_EQ(status, status_success);
  EXPECT_EQ(value, nullptr);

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
  EXPECT_EQ(olm_delete_header_element("img", "absent", &errval, &status), 1);
  EXPECT_EQ(walk("img"), (Pairs{{"B", "2"}}));
  olm_new_header("img");  // empties
  EXPECT_TRUE(walk("img").empty());
  olm_new_header("other");
  EXPECT_EQ(olm_free_header("IMG"), 1);
  EXPECT_FALSE(olm_header_exists("img"));
  EXPECT_TRUE(olm_header_exists("other"));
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
  EXPECT_EQ(printed(olm_print_header_stat, "img", 1, 0),
            "  Header key         = img\n"
            "   'Moving' = <value> (<=3 characters)\n"
            "   'Same' = 's'\n");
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
  EXPECT_STREQ(olm_history_current_key("i0"), "History-2");
  olm_new_header("out");
  ASSERT_EQ(olm_history_write_header("out", "i0", &errval, &status), 1);
  EXPECT_EQ(status, status_success);
  EXPECT_EQ(walk("out"), (Pairs{{"History-1", "first"}, {"History-2", "prog"}}));

  EXPECT_EQ(olm_history_read_header("none", "i0", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  EXPECT_EQ(olm_history_write_header("none", "i0", &errval, &status), 1);
  EXPECT_EQ(errval, CouldNotFindHeaderKey);
  EXPECT_EQ(status, status_error);
}

}  // namespace
