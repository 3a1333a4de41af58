// Header values of blocks: reading, writing, deleting, dimensions and the
// structure of a file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/olm_files.h"

namespace {

using OlmAccess = OlmFileTest;

// A file with a general header (Title, Dim_2) and blocks 1 and 2 of chain 1,
// closed and opened again for reading.
int open_sample(const OlmTempDir& dir,
                const std::vector<std::pair<const char*, const char*>>& keys) {
  // Without this switch the values written under block 0, chain 0 would not be in the file when it
  // is opened again, and the fallback would have nothing to read.
  olm_general_block(1);
  std::string name = dir.file("sample.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 0, 0, "Title", "general title", &errval, &status);
  olm_write_header_string(stream, 0, 0, "Dim_2", "7", &errval, &status);
  // The caller's keys go to block 1 alone. Block 2 keeps just its own Title, so the tests can tell
  // a block's own value from one taken from the general header.
  for (const auto& [key, value] : keys) {
    olm_write_header_string(stream, 1, 1, key, value, &errval, &status);
  }
  olm_write_header_string(stream, 2, 1, "Title", "own title", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  // -1 makes the ASSERT_GE on the stream fail in the caller. Otherwise the stream is returned
  // open.
  if (status != 0) return -1;
  return olm_open_data_file(name.c_str(), "read", &errval, &status);
}

TEST_F(OlmAccess, ReadsWithGeneralHeaderFallback) {
  // Count is a product, Bad is no number at all, and Worse starts with an operator that has no
  // left operand.
  int stream =
      open_sample(dir, {{"Dim_1", "100"}, {"Count", "2*512"}, {"Bad", "abc"}, {"Worse", "*3"}});
  ASSERT_GE(stream, 0);
  const char* value = nullptr;
  int errval = 0;
  int status = 0;
  // Block 1 has no Title of its own, so the general header answers. Block 2 has one, and it must
  // win over the general one.
  EXPECT_EQ(olm_read_header_string(stream, 1, 1, "Title", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "general title");
  EXPECT_EQ(olm_read_header_string(stream, 2, 1, "Title", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "own title");
  // Format keys never fall back: the general header's OLM_BlockBoundary is not
  // a data block's.
  EXPECT_EQ(olm_read_header_string(stream, 1, 1, "OLM_BlockBoundary", &value, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindSymbol);
  EXPECT_EQ(status, status_error);
  // The key is found when the general header itself is asked, so the error above comes from the
  // refused fallback and not from a key that is absent.
  EXPECT_EQ(olm_read_header_string(stream, 0, 0, "OLM_BlockBoundary", &value, &errval, &status), 1);
  EXPECT_STREQ(value, "512");

  // result and errval are separate answers: a missing key or block returns 0, while a value that
  // does not convert, or a null key, returns 1 and is visible as a failure only in errval and
  // status.
  struct Row {
    const char* what;
    int32_t block;
    const char* key;
    int result;
    int errval;
    int32_t value;
  };
  // "2*512" must be worked out to 1024. "DIM _1" must find Dim_1, so case and blanks do not count
  // in a key.
  const Row rows[] = {
      {"expression", 1, "Count", 1, RoutineSucceeded, 1024},
      {"same key in other spellings", 1, "DIM _1", 1, RoutineSucceeded, 100},
      {"fallback", 1, "Dim_2", 1, RoutineSucceeded, 7},
      {"not a number", 1, "Bad", 1, NumberConversionFailed, 0},
      {"missing key", 1, "Nothing", 0, CouldNotFindSymbol, 0},
      {"missing block", 9, "Title", 0, CouldNotFindHeader, 0},
      {"no key", 1, nullptr, 1, NoKeyGiven, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int32_t number = 0;
    EXPECT_EQ(olm_read_header_long(stream, row.block, 1, row.key, &number, &errval, &status),
              row.result);
    EXPECT_EQ(errval, row.errval);
    EXPECT_EQ(status, row.errval == RoutineSucceeded ? status_success : status_error);
    // The value column of the error rows is a filler and is not compared.
    if (row.errval == RoutineSucceeded) {
      EXPECT_EQ(number, row.value);
    }
  }
  // 1024 is exact in a float, so plain equality is enough here.
  float f = 0;
  EXPECT_EQ(olm_read_header_float(stream, 1, 1, "Count", &f, &errval, &status), 1);
  EXPECT_EQ(f, 1024.0f);
  EXPECT_EQ(olm_read_header_float(stream, 1, 1, "Worse", &f, &errval, &status), 1);
  EXPECT_EQ(errval, NumberConversionFailed);

  // A number outside the stream table gives InvalidStream. One inside it with no open file gives
  // NoFileOpen, which the next number after the only open stream shows.
  for (int bad : {-1, 20, 25}) {
    EXPECT_EQ(olm_test_header(bad, 1, 1, &errval, &status), 0);
    EXPECT_EQ(errval, InvalidStream);
    EXPECT_EQ(status, status_error);
  }
  EXPECT_EQ(olm_test_header(stream + 1, 1, 1, &errval, &status), 0);
  EXPECT_EQ(errval, NoFileOpen);
  EXPECT_EQ(olm_test_header(stream, 2, 1, &errval, &status), 1);
  // For this call a missing block is a plain "no" with status 0, whereas reading a value from a
  // missing block is an error.
  EXPECT_EQ(olm_test_header(stream, 3, 1, &errval, &status), 0);
  EXPECT_EQ(status, 0);
}

// Values are checked twice: as text in the raw file, then through the reading calls after
// reopening.
TEST_F(OlmAccess, WrittenNumbersAndLongStrings) {
  std::string name = dir.file("values.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // 500 times 10 digits make 5000 characters, too many for one header line. The value is split
  // over continuation keys, of which "Long~2" is looked for in the file below.
  std::string long_value;
  for (int i = 0; i < 500; ++i) long_value += "0123456789";
  olm_write_header_string(stream, 1, 1, "Long", long_value.c_str(), &errval, &status);
  // The three floats fix the text form: the shortest decimal for 0.1f, seven significant digits
  // for 1234567.8f (1234568), and an exponent for 0.00001f.
  olm_write_header_float(stream, 1, 1, "Tenth", 0.1f, &errval, &status);
  olm_write_header_float(stream, 1, 1, "Rounded", 1234567.8f, &errval, &status);
  olm_write_header_float(stream, 1, 1, "Small", 0.00001f, &errval, &status);
  olm_write_header_long(stream, 1, 1, "Negative", -42, &errval, &status);
  // The number passed is in the base unit and is scaled to the named one: 0.25 becomes 250 with
  // "mm". Reading it back must undo the scaling.
  olm_write_header_unit(stream, 1, 1, "Distance", 0.25f, "mm", &errval, &status);
  // This check has to stand before the next call, which fails on purpose.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(olm_write_header_unit(stream, 1, 1, "Wrong", 1.0f, "xyz", &errval, &status), 0);
  EXPECT_EQ(errval, NumberConversionFailed);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  std::string file = olm_read_bytes(name);
  for (const char* line : {"Tenth = 0.1 ;", "Rounded = 1234568 ;", "Small = 1e-05 ;",
                           "Negative = -42 ;", "Distance = 250_mm ;", "Long~2 = "}) {
    EXPECT_NE(file.find(line), std::string::npos) << line;
  }

  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  const char* value = nullptr;
  // Reading joins the continuation keys again, so all 5000 characters come back.
  EXPECT_EQ(olm_read_header_string(stream, 1, 1, "Long", &value, &errval, &status), 1);
  EXPECT_EQ(std::string(value), long_value);
  // The line call delivers at most 1023 characters and a terminating zero, so its buffer needs
  // 1024 bytes. The fill of 'x' makes a terminator in the wrong place show up as a wrong length.
  std::vector<char> line(1100, 'x');
  EXPECT_EQ(olm_read_header_line(stream, 1, 1, "Long", line.data(), &errval, &status), 1);
  EXPECT_EQ(std::string(line.data()), long_value.substr(0, 1023));
  float f = 0;
  EXPECT_EQ(olm_read_header_float(stream, 1, 1, "Distance", &f, &errval, &status), 1);
  EXPECT_FLOAT_EQ(f, 0.25f);
}

TEST_F(OlmAccess, DeletingKeys) {
  std::string name = dir.file("delete.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // 3000 characters need continuation keys too, so deleting Long has to remove more than one
  // entry.
  olm_write_header_string(stream, 1, 1, "Long", std::string(3000, 'q').c_str(), &errval, &status);
  olm_write_header_string(stream, 1, 1, "Short", "s", &errval, &status);
  olm_write_header_string(stream, 2, 1, "Other", "o", &errval, &status);  // block 1 on disk
  // A key that the format itself needs is refused, with result 0.
  EXPECT_EQ(olm_delete_key(stream, 1, 1, "OLM_DataBlockID", &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotDeleteString);
  EXPECT_EQ(olm_delete_key(stream, 1, 1, "Long", &errval, &status), 1);
  EXPECT_EQ(status, 0);
  // Deleting what is not there counts as done, for a key as well as for a block. The test of block
  // 5 below makes sure that the call did not create it.
  EXPECT_EQ(olm_delete_key(stream, 1, 1, "Never", &errval, &status), 1);
  EXPECT_EQ(olm_delete_key(stream, 5, 1, "Short", &errval, &status), 1);  // no such block
  EXPECT_EQ(status, 0);
  EXPECT_EQ(olm_test_header(stream, 5, 1, &errval, &status), 0);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  std::string file = olm_read_bytes(name);
  // "Long" is also the start of every continuation key, so one search covers the leftovers. Short
  // must survive the removal of its neighbour.
  EXPECT_EQ(file.find("Long"), std::string::npos);
  EXPECT_NE(file.find("Short = s ;"), std::string::npos);
}

TEST_F(OlmAccess, Dimensions) {
  int stream =
      open_sample(dir, {{"Dim_1", "100"}, {"Dim_2", "200"}, {"DataType", "UnsignedShort"}});
  ASSERT_GE(stream, 0);
  int errval = 0;
  int status = 0;
  // A null pointer asks the library to supply the array. Element 0 is the number of dimensions and
  // the extents follow.
  int32_t* dim = nullptr;
  size_t size = 0;
  EXPECT_EQ(olm_read_data_dimension(stream, 1, 1, &dim, &size, &errval, &status), 1);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::vector<int32_t>(dim, dim + 3), (std::vector<int32_t>{2, 100, 200}));
  // The size is in bytes: 100 * 200 elements of 2 bytes each.
  EXPECT_EQ(size, 40000u);
  // Asking again with the library's array in hand gives a fresh one.
  EXPECT_EQ(olm_read_data_dimension(stream, 1, 1, &dim, &size, &errval, &status), 1);
  EXPECT_EQ(std::vector<int32_t>(dim, dim + 3), (std::vector<int32_t>{2, 100, 200}));

  // With an array of the caller, element 0 says how many dimensions are wanted. Two are stored and
  // three wanted, so the third is filled with 1, and the pointer stays the caller's.
  int32_t three[5] = {3, 0, 0, 0, 0};
  int32_t* mine = three;
  EXPECT_EQ(olm_read_data_dimension(stream, 1, 1, &mine, &size, &errval, &status), 1);
  EXPECT_EQ(mine, three);
  EXPECT_EQ(std::vector<int32_t>(three, three + 4), (std::vector<int32_t>{3, 100, 200, 1}));

  // Block 2 has only the general header's Dim_2: no Dim_1, no dimensions.
  EXPECT_EQ(olm_read_data_dimension(stream, 2, 1, &dim, &size, &errval, &status), 1);
  // The block exists, so the result is 1 with an error value. Block 4 does not exist, and there
  // the result is 0.
  EXPECT_EQ(errval, CouldNotReadDimension);
  EXPECT_EQ(olm_read_data_dimension(stream, 4, 1, &dim, &size, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);

  // The first sample is still open and open_sample writes the same file name again, so the library
  // is reset in between.
  olmio_reset();
  stream = open_sample(dir, {{"Dim_1", "4"}, {"Dim_2", "5"}, {"Dim_3", "5"}});
  // Two dimensions are wanted but the block has a third of extent 5, which cannot be dropped
  // without losing data.
  int32_t two[4] = {2, 0, 0, 0};
  mine = two;
  EXPECT_EQ(olm_read_data_dimension(stream, 1, 1, &mine, &size, &errval, &status), 1);
  EXPECT_EQ(errval, NotNdData);
  EXPECT_EQ(status, status_error);
}

TEST_F(OlmAccess, StructureOfAFile) {
  std::string name = dir.file("structure.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // Written in descending order, the numbers must come back ascending by value: 2, 9, 10. Sorted
  // as text, 10 would come first.
  for (int32_t block : {10, 9, 2}) {
    olm_write_header_string(stream, block, 1, "Title", "t", &errval, &status);
  }
  olm_write_header_string(stream, 3, -1, "Title", "e", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_EQ(status, 0);

  const int32_t* blocks = olm_block_numbers(stream, 1, &errval, &status);
  ASSERT_NE(blocks, nullptr);
  // Element 0 is the count, here and in the chain list. Chain 0 is listed although the test writes
  // nothing to it.
  EXPECT_EQ(std::vector<int32_t>(blocks, blocks + 4), (std::vector<int32_t>{3, 2, 9, 10}));
  const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
  ASSERT_NE(chains, nullptr);
  EXPECT_EQ(std::vector<int32_t>(chains, chains + 4), (std::vector<int32_t>{3, -1, 0, 1}));
  // A null pointer alone is no error: an unknown chain leaves status at 0, while the invalid
  // stream at the end sets InvalidStream.
  EXPECT_EQ(olm_block_numbers(stream, 5, &errval, &status), nullptr);
  EXPECT_EQ(status, 0);

  int32_t low = 0;
  int32_t high = 0;
  // Block 3 belongs to chain -1 and plays no part in the range of chain 1. Unlike the list call,
  // this one reports an unknown chain as an error.
  EXPECT_EQ(olm_search_minmax_number(stream, 1, &low, &high, &errval, &status), 1);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 10);
  EXPECT_EQ(olm_search_minmax_number(stream, 7, &low, &high, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  EXPECT_EQ(olm_chain_numbers(25, &errval, &status), nullptr);
  EXPECT_EQ(errval, InvalidStream);
}

}  // namespace
