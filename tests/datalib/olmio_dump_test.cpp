// Listings of the blocks and keys of a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/olm_files.h"

namespace {

using OlmDump = OlmFileTest;

// Blocks 1 and 2 of chain 1 and block 1 of chain -1, written in this order
// (headers of 8192 bytes, no data); the general header is not written, so
// its key Owner is gone when the file is read again.
int make_file(const std::string& name) {
  int errval = 0, status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 0, 0, "Owner", "all", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "first", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Dim_1", "4", &errval, &status);
  olm_write_header_string(stream, 2, 1, "Title", "second", &errval, &status);
  olm_write_header_string(stream, 1, -1, "Title", "error", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  if (status) return -1;
  return olm_open_data_file(name.c_str(), "read", &errval, &status);
}

// Runs olm_dump into memory and returns the text. An empty list is passed as a null pointer, which
// selects all chains or all blocks, but no keys. The lists are taken by value, so adding the
// terminating null pointer leaves the caller's rows unchanged.
std::string dumped(int stream, int format, std::vector<const char*> chains,
                   std::vector<const char*> blocks, std::vector<const char*> keys,
                   int* presult = nullptr) {
  char* text = nullptr;
  size_t len = 0;
  // The stream allocates the buffer itself. text and len are reliable only after a flush or close,
  // so fclose has to come before the string is built, and the buffer is then freed here.
  FILE* out = open_memstream(&text, &len);
  auto terminated = [](std::vector<const char*>& v) -> const char* const* {
    if (v.empty()) return nullptr;
    v.push_back(nullptr);
    return v.data();
  };
  int result =
      olm_dump(out, stream, format, terminated(chains), terminated(blocks), terminated(keys));
  if (presult) *presult = result;
  fclose(out);
  std::string s(text, len);
  free(text);
  return s;
}

TEST_F(OlmDump, FormatsAreByteExact) {
  const std::string name = dir.file("d.olm");
  const int stream = make_file(name);
  ASSERT_GE(stream, 0);
  const std::string f = name;
  struct Row {
    const char* what;
    int format;
    std::vector<const char*> chains, blocks, keys;
    std::string expected;
  };
  // Chains come out by name, Image.Error first although it was written last, while blocks and keys
  // follow the order of the request: {"2", "9", "1"} gives block 2, then block 1. Names that are
  // not found are left out without an empty line or column. Format 6 is format 2 with "\n" instead
  // of "\r\n". In the positions row, the 8192 bytes of block 1 put block 2 at 8192 and its data at
  // 16384.
  const std::vector<Row> rows = {
      {"full",
       0,
       {},
       {},
       {"Title", "Missing", "Dim_1"},
       "file = " + f + "\r\nchain = Image.Error\r\n  block = 1\r\n   Title = error\r\n" +
           "chain = Image.Psd\r\n  block = 1\r\n   Title = first\r\n   Dim_1 = 4\r\n" +
           "chain = Image.Psd\r\n  block = 2\r\n   Title = second\r\n"},
      {"tabbed",
       1,
       {"Image.Psd"},
       {},
       {"Title", "Dim_1"},
       f + "\tImage.Psd\t1\tfirst\t4\r\n" + f + "\tImage.Psd\t2\tsecond\r\n"},
      {"values", 2, {"Image.Psd"}, {"2", "9", "1"}, {"Dim_1", "Title"}, "second\r\n4\tfirst\r\n"},
      {"values lf", 6, {"image.psd"}, {"1"}, {"Title", "Owner", "OLM_HeaderSize"}, "first\t8192\n"},
      {"blocks", 1, {}, {}, {}, f + "\tImage.Error\t1\r\n" + f + "\tImage.Psd\t1\t2\r\n"},
      {"positions",
       10000,
       {"Nothing", "Image.Psd"},
       {"2"},
       {},
       "file = " + f + "\r\nchain = Image.Psd\r\n  block = 2\r\n" +
           "   HeaderBlockPos = 8192 (0x2000), Length = 8192 (0x2000)\r\n" +
           "   BinaryBlockPos = 16384 (0x4000), Length = 0 (0)\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int result = 0;
    EXPECT_EQ(dumped(stream, row.format, row.chains, row.blocks, row.keys, &result), row.expected);
    // The result is 1 even where some of the requested names do not exist.
    EXPECT_EQ(result, 1);
  }

  // Key and value positions point at the texts in the file.
  const std::string bytes = olm_read_bytes(name);
  // The value is part of the search because block 1 has a Title as well. The value starts 8 bytes
  // after the key: 5 for "Title" and 3 for " = ".
  const size_t key = bytes.find("Title = second");
  ASSERT_NE(key, std::string::npos);
  char positions[256];
  snprintf(
      positions, sizeof positions,
      "    KeyPos = %zu (%#zx), Length = 5 (0x5)\r\n    ValPos = %zu (%#zx), Length = 6 (0x6)\r\n",
      key, key, key + 8, key + 8);
  // Format 10001 keeps the long listing of 10000, not the tabbed one of format 1, and adds the
  // positions of each key and value.
  EXPECT_EQ(dumped(stream, 10001, {"Image.Psd"}, {"2"}, {"Title"}),
            "file = " + f + "\r\nchain = Image.Psd\r\n  block = 2\r\n" +
                "   HeaderBlockPos = 8192 (0x2000), Length = 8192 (0x2000)\r\n" +
                "   BinaryBlockPos = 16384 (0x4000), Length = 0 (0)\r\n   Title = second\r\n" +
                positions + "\r\n");
}

TEST_F(OlmDump, EmptyLineFollowsEveryChainFromTheFirstListedOn) {
  const int stream = make_file(dir.file("d.olm"));
  // "Nothing" stands before the first listed chain and must leave no trace, so the text starts
  // directly with the file name. Image.Error has no block 2 and gets no entry of its own.
  EXPECT_EQ(dumped(stream, 101, {"Nothing", "Image.Psd", "Image.Error"}, {"2"}, {}),
            dir.file("d.olm") + "\tImage.Psd\t2\r\n\r\n");
}

TEST_F(OlmDump, InvalidStreams) {
  // Starting at 1 proves that the 0 comes from the call. 25 is outside the stream table, and 3 has
  // no file open in this test.
  int result = 1;
  EXPECT_EQ(dumped(25, 0, {}, {}, {}, &result), "");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(dumped(3, 0, {}, {}, {}, &result), "");
  EXPECT_EQ(result, 0);
}

TEST_F(OlmDump, KeysInWrittenOrderAndChainKeys) {
  const int stream = make_file(dir.file("d.olm"));
  std::vector<std::string> keys;
  int errval = 0, status = 0;
  // Title was set before Dim_1 but is returned after it: the order is that of the header in the
  // file, not that of the write calls.
  ASSERT_EQ(olm_header_keys(stream, 1, 1, keys, &errval, &status), 1);
  // This has to stop the test when it fails, since elements up to index 4 are read next.
  ASSERT_GE(keys.size(), 5u);
  EXPECT_EQ(keys[0], "OLM_DataBlockID");
  EXPECT_EQ(keys[3], "Dim_1");
  EXPECT_EQ(keys[4], "Title");
  EXPECT_EQ(olm_header_keys(stream, 5, 1, keys, &errval, &status), 0);
  EXPECT_EQ(errval, CouldNotFindHeader);
  // The key is formed from the chain number and not looked up: the file has no chain 3, yet a name
  // comes back. A stream that is not open gives an empty string.
  EXPECT_EQ(olm_stream_chain_key(stream, -1), "Image.Error");
  EXPECT_EQ(olm_stream_chain_key(stream, 3), "Image.Psd.3");
  EXPECT_EQ(olm_stream_chain_key(19, 1), "");
}

}  // namespace
