/*
 * Checks the order in which header keys are written, and the pattern matcher and pattern table
 * behind it. The order tests feed keys through written_order, which fills a symbol list, asks the
 * library for a sequence of indices and turns these back into names. The pattern table is not
 * passed in: it is state shared by the whole process, so a test that installs its own table has to
 * put the default back for those that rely on it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// The sequence holds positions in the list, not keys, so the list must stay unchanged until the
// names are read back. The flag general selects which keys lead the header.
std::vector<std::string> written_order(const std::vector<const char*>& keys, bool general) {
  Symbol_List list;
  for (const char* key : keys) olm_insert_symbol(list, key, "1");
  std::vector<size_t> order;
  olm_keyorder_sequence(list, general, order);
  std::vector<std::string> names;
  for (size_t i : order) names.push_back(list[i].Key);
  return names;
}

// The input is deliberately unsorted. "Title~1" ends up among the rest because the pattern "Title"
// has to cover the whole key, while "History-1~1" is caught by a pattern ending in a star.
TEST(OlmKeyOrder, DataHeaderFollowsTheThreeRules) {
  std::vector<const char*> keys = {"Zeta",
                                   "Title~1",
                                   "HS32Len",
                                   "History-1~1",
                                   "History-1",
                                   "Title",
                                   "Dim_1",
                                   "Dim_2",
                                   "OLM_HeaderSize",
                                   "OLM_Extra",
                                   "OLM_BinarySize",
                                   "OLM_DataBlockID",
                                   "Center_2",
                                   "Center_1",
                                   "DataType",
                                   "HeaderID",
                                   "Image",
                                   "Size",
                                   "olm_lower",
                                   "ByteOrder",
                                   "SampleDistance",
                                   "WaveLength",
                                   "Dummy",
                                   "DDummy",
                                   "PSize_1",
                                   "Offset_1",
                                   "Alpha",
                                   "ProjectionType",
                                   "Time"};
  std::vector<std::string> expected = {
      // Rule 1: format keys, the leading three first, then the others sorted.
      "OLM_DataBlockID", "OLM_BinarySize", "OLM_HeaderSize", "OLM_Extra",
      // Rule 2: pattern by pattern, sorted within each.
      "ByteOrder", "DataType", "Dim_1", "Dim_2", "Title", "Time", "Dummy", "DDummy", "Offset_1",
      "Center_1", "Center_2", "PSize_1", "SampleDistance", "WaveLength", "ProjectionType",
      "History-1", "History-1~1", "HS32Len", "HeaderID",
      // Rule 3: the rest sorted ("olm_" is no format key here but sorts first).
      "olm_lower", "Alpha", "Image", "Size", "Title~1", "Zeta"};
  EXPECT_EQ(written_order(keys, false), expected);
}

// OLM_HeaderSize has a fixed place here too: sorted by text it would follow the OLM_DataKey
// entries, since D comes before H.
TEST(OlmKeyOrder, GeneralHeaderLeadingKeys) {
  std::vector<const char*> keys = {"OLM_DataKey-1",     "Title",          "OLM_HeaderSize",
                                   "OLM_BlockBoundary", "OLM_DataBlocks", "OLM_DataFormatVersion",
                                   "OLM_DataKey-2"};
  std::vector<std::string> expected = {"OLM_DataFormatVersion",
                                       "OLM_DataBlocks",
                                       "OLM_BlockBoundary",
                                       "OLM_HeaderSize",
                                       "OLM_DataKey-1",
                                       "OLM_DataKey-2",
                                       "Title"};
  EXPECT_EQ(written_order(keys, true), expected);
}

// Case and blanks are ignored, and a star may stand for nothing, as "Dim_" shows. A star ends at
// the first place where the next pattern character fits. For "A*B" and "AXBYB" it ends at the
// first B, "YB" is left over and the match fails. For "A*BC" and "ABXBC" it takes nothing, and C
// then meets X.
TEST(OlmKeyOrder, PatternMatching) {
  struct MatchCase {
    const char* pattern;
    const char* key;
    bool matches;
  } cases[] = {
      {"Dim_*", "Dim_1", true},
      {"Dim_*", "DIM _2", true},
      {"Dim_*", "Dim_", true},
      {"Dim_*", "Dim", false},
      {"Title", "title", true},
      {"Title", "Title~1", false},
      {"Title", "Titles", false},
      {"H*", "HeaderID", true},
      {"History-*", "History-1~1", true},
      {"*", "anything", true},
      {"A*B", "AXB", true},
      {"A*B", "AXBYB", false},  // no backtracking
      {"A*BC", "ABXBC", false},
      {"A**B", "AZB", true},
      {"Sample*", "sample distance", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.key);
    EXPECT_EQ(olm_keyorder_match(c.pattern, c.key), c.matches);
  }
}

TEST(OlmKeyOrder, InstalledTableAndItsListing) {
  // The null pointer ends the table, as no length is passed.
  const char* const table[] = {"Zeta", "A*", nullptr};
  olm_keyorder_set_table(table);
  EXPECT_EQ(written_order({"Beta", "Alpha", "Zeta", "Abc"}, false),
            (std::vector<std::string>{"Zeta", "Abc", "Alpha", "Beta"}));
  // One byte less than the array is offered to the stream, so the zeroed last byte always ends the
  // text.
  char buffer[256] = {};
  FILE* out = fmemopen(buffer, sizeof(buffer) - 1, "w");
  ASSERT_NE(out, nullptr);
  olm_keyorder_print_table(out);
  // Closing flushes the stream, and only then is the text sure to be in the buffer.
  std::fclose(out);
  EXPECT_STREQ(buffer, "keyorder_DefaultTable[0] = Zeta\nkeyorder_DefaultTable[1] = A*\n");

  // A null table brings back the default one, whose entries are counted up to its null end.
  olm_keyorder_set_table(nullptr);
  const char* const* in_force = olm_keyorder_table();
  size_t count = 0;
  while (in_force[count]) ++count;
  EXPECT_EQ(count, 41u);
  EXPECT_STREQ(in_force[0], "ByteOrder");
  // The broad "H*" comes last, so that more specific patterns starting with H get their keys
  // first.
  EXPECT_STREQ(in_force[40], "H*");
}

}  // namespace
