// Files, blocks and their layout on disk: opening in every mode, writing and
// locating blocks, the error cases of the file table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

// The last four bytes of a header written by the library. Binary data start directly behind them,
// so tests look for this text at the data position minus 4.
constexpr const char* OLMTEST_END = "\r\n}\n";

// Gives a block an array of bytes to be written, as the data interface does,
// and writes the block at once.
int put_bytes(int stream, int32_t number, int chain, const std::string& bytes) {
  Data_Block* block = nullptr;
  int errval = 0;
  // A block that cannot be opened for writing hands its error value to the caller, so tests can
  // expect a particular failure from this function.
  if (open_write_block(stream, number, chain, &block, &errval) != 0) return errval;
  // The block only refers to the caller's bytes. They are flushed before this function returns,
  // which is why a temporary string may be passed.
  olm_buffer_borrow(block->Array.Buffer, const_cast<char*>(bytes.data()), bytes.size());
  block->Array.DataLen = bytes.size();
  block->Array.DataExternal = false;
  // The block is filled directly rather than through the data interface, so the marks for changed
  // data and header are set by hand.
  block->Flags.DataChanged = 1;
  block->Flags.HeaderChanged = 1;
  olm_flush_block(block, &errval);
  return errval;
}

// On failure the result is the library's error text in angle brackets. It cannot equal an expected
// value, and the failed comparison then prints the reason.
std::string read_string(int stream, int32_t number, int chain, const char* key) {
  const char* value = nullptr;
  int errval = 0;
  int status = 0;
  if (!olm_read_header_string(stream, number, chain, key, &value, &errval, &status) || status) {
    return "<" + olm_report_data_error(errval) + ">";
  }
  return value;
}

// True when text stands in file at pos.
bool at(const std::string& file, size_t pos, const std::string& text) {
  // A text reaching past the end of the file compares unequal. A pos beyond the end throws
  // std::out_of_range, so callers check the file size first.
  return file.compare(pos, text.size(), text) == 0;
}

// A header as other writers lay it out: "{", the lines, "}", each ended by eol.
std::string foreign_header(const std::vector<std::string>& lines, const std::string& eol) {
  std::string h = "{" + eol;
  for (const std::string& line : lines) h += line + eol;
  return h + "}" + eol;
}

using OlmTable = OlmFileTest;

// Writes the same 1024 x 1024 float image with and without a general header and checks the exact
// byte positions, then what a reader makes of them.
TEST_F(OlmTable, FloatImageLayoutWithAndWithoutGeneralHeader) {
  struct Row {
    bool general;
    size_t data_at;
    const char* header_id;
  };
  // Each header takes 8192 bytes, so a general header moves the data from 8192 to 16384. The
  // HeaderID counts it too, which makes the image header number 2.
  const Row rows[] = {{false, 8192, "EH:000001:000000:000000"},
                      {true, 16384, "EH:000002:000000:000000"}};
  std::string data(1024 * 1024 * 4, '\0');
  // The pattern repeats only after 256 bytes, so data shifted by a few bytes would not compare
  // equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.general ? "general header" : "no general header");
    olmio_reset();
    olm_general_block(row.general ? 1 : 0);
    std::string name = dir.file(row.general ? "g.olm" : "n.olm");
    int errval = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
    ASSERT_EQ(status, 0);
    olm_write_header_long(stream, 1, 1, "Dim_1", 1024, &errval, &status);
    olm_write_header_long(stream, 1, 1, "Dim_2", 1024, &errval, &status);
    olm_write_header_string(stream, 1, 1, "DataType", "FloatValue", &errval, &status);
    ASSERT_EQ(put_bytes(stream, 1, 1, data), 0);
    olm_close_data_file(stream, &errval, &status);
    ASSERT_EQ(status, 0);

    std::string file = olm_read_bytes(name);
    ASSERT_EQ(file.size(), row.data_at + data.size());
    // Start of the image header: 0 without a general header, 8192 behind one.
    size_t head = row.data_at - 8192;
    EXPECT_TRUE(at(file, head, "{\r\nOLM_DataBlockID = 1.Image.Psd ;\r\n"));
    EXPECT_EQ(file.substr(row.data_at - 4, 4), OLMTEST_END);
    EXPECT_EQ(file.compare(row.data_at, data.size(), data), 0);
    if (row.general) {
      EXPECT_TRUE(at(file, 0, "{\r\nOLM_DataFormatVersion = 2.42 ;\r\n"));
      // The blanks after the count are part of the layout: they leave room for a larger number to
      // be written in place when blocks are added later.
      EXPECT_NE(file.find("OLM_DataBlocks = 1            ;\r\n"), std::string::npos);
      EXPECT_EQ(file.substr(8188, 4), OLMTEST_END);
    }

    stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(errval);
    EXPECT_EQ(read_string(stream, 1, 1, "OLM_HeaderSize"), "8192");
    EXPECT_EQ(read_string(stream, 1, 1, "HeaderID"), row.header_id);
    EXPECT_EQ(read_string(stream, 1, 1, "OLM_BinarySize"), "4194304");
    EXPECT_EQ(read_string(stream, 1, 1, "Image"), "1");
    Data_Block* block = nullptr;
    ASSERT_EQ(open_read_block(stream, 1, 1, &block, &errval), 0);
    // BinaryPos counts from the start of the file, not from the block's header.
    EXPECT_EQ(block->BinaryPos, static_cast<int64_t>(row.data_at));
    EXPECT_EQ(block->BinaryLen, data.size());
    if (row.general) {
      EXPECT_EQ(read_string(stream, 0, 0, "OLM_DataBlocks"), "1");
    }
    olm_close_data_file(stream, &errval, &status);
  }
}

TEST_F(OlmTable, LargeHeaderGrowsByWholeBoundaries) {
  std::string name = dir.file("big.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // About 9000 bytes of keys: one boundary more than the minimum.
  for (int i = 0; i < 300; ++i) {
    // Laid out as "Key0 = abcdefghijklmnop ;" with CR LF, a line takes 27 to 29 bytes. The 300
    // lines come to 8590 bytes, already past the minimum of 8192 without the library's own keys.
    std::string key = "Key" + std::to_string(i);
    olm_write_header_string(stream, 1, 1, key.c_str(), "abcdefghijklmnop", &errval, &status);
  }
  olm_close_data_file(stream, &errval, &status);
  std::string file = olm_read_bytes(name);
  // Beyond the minimum a header grows in steps of 512 bytes, and the upper limit checked here is
  // 8192 + 1024 = 9216.
  EXPECT_EQ(file.size() % 512, 0u);
  EXPECT_GT(file.size(), 8192u);
  EXPECT_LE(file.size(), 8192u + 2 * 512u);
  EXPECT_EQ(file.substr(file.size() - 4), OLMTEST_END);
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  // The block has no data, so its header is the whole file and the size key must equal the file
  // size.
  EXPECT_EQ(read_string(stream, 1, 1, "OLM_HeaderSize"), std::to_string(file.size()));
  EXPECT_EQ(read_string(stream, 1, 1, "Key299"), "abcdefghijklmnop");
}

// Only one block is active at a time: touching another block writes the previous one. The test
// uses this to choose when block 1 reaches the disk.
TEST_F(OlmTable, HeaderRewrittenInPlaceUntilItWouldGrow) {
  std::string name = dir.file("grow.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "first", &errval, &status);
  olm_write_header_string(stream, 2, 1, "Title", "second", &errval, &status);  // writes block 1
  ASSERT_EQ(status, 0);
  // Block 2 exists only in memory so far; the file holds block 1 alone.
  EXPECT_EQ(olm_read_bytes(name).size(), 8192u);
  // Back to block 1: the key joins its header on disk, which keeps its length.
  olm_write_header_string(stream, 1, 1, "Extra", "fits", &errval, &status);
  olm_write_header_string(stream, 2, 1, "Other", "x", &errval, &status);  // writes block 1 again
  ASSERT_EQ(status, 0);
  // Going back to block 1 wrote block 2 behind it, and the second write of block 1 went into its
  // old place, so there are two headers of 8192 bytes.
  EXPECT_EQ(olm_read_bytes(name).size(), 8192u * 2);
  // A value that needs more than the 8192 bytes of block 1 is refused on the
  // next write of block 1 (here: when block 2 becomes active).
  olm_write_header_string(stream, 1, 1, "Huge", std::string(9000, 'h').c_str(), &errval, &status);
  // Keys are collected in memory without a check against the room on disk, so storing the long
  // value still succeeds.
  ASSERT_EQ(status, 0);
  olm_write_header_string(stream, 2, 1, "More", "y", &errval, &status);
  // The error of block 1 is reported by the call for block 2, because that call triggered the
  // write.
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(errval, WriteDataError);
  // The block is bad: never written again, its later keys are lost, the
  // rest of the file goes on.
  olm_write_header_string(stream, 2, 1, "More", "y", &errval, &status);
  EXPECT_EQ(status, 0);
  // A key for the bad block does not make the following close fail; it simply never reaches the
  // file, as the search for "Late" shows.
  olm_write_header_string(stream, 1, 1, "Late", "z", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, 0);
  std::string file = olm_read_bytes(name);
  EXPECT_EQ(file.size(), 8192u * 2);
  EXPECT_EQ(file.find("Huge"), std::string::npos);
  EXPECT_EQ(file.find("Late"), std::string::npos);
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  // The refused write left the last good header on disk, with the key added before it.
  EXPECT_EQ(read_string(stream, 1, 1, "Extra"), "fits");
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "first");
  EXPECT_EQ(read_string(stream, 2, 1, "More"), "y");
}

TEST_F(OlmTable, ShorterRewriteOfAnExistingFileKeepsTheLengths) {
  std::string name = dir.file("old.olm");
  int errval = 0;
  int status = 0;
  olm_set_minimumheadersize(512);
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", std::string(600, 't').c_str(), &errval, &status);
  ASSERT_EQ(put_bytes(stream, 1, 1, std::string(1000, 'd')), 0);
  olm_write_header_string(stream, 2, 1, "Title", "two", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  std::string before = olm_read_bytes(name);
  // The 600-character title needs two steps of 512 bytes, the 1000 data bytes are filled up to
  // 1024, and the second header takes 512: 2560 bytes in all.
  ASSERT_EQ(before.size(), 1024u + 1024u + 512u);

  // Headers shorter than the minimum in force are rewritten in their length.
  olm_set_minimumheadersize(8192);
  stream = olm_open_data_file(name.c_str(), "old", &errval, &status);
  ASSERT_EQ(status, 0);
  olm_write_header_string(stream, 1, 1, "Title", "short", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  std::string after = olm_read_bytes(name);
  ASSERT_EQ(after.size(), before.size());
  // The data start at 1024, so a header raised to the new minimum of 8192 would run over them and
  // over block 2.
  EXPECT_EQ(after.substr(1024), before.substr(1024));  // data and block 2 untouched
  EXPECT_EQ(after.substr(1020, 4), OLMTEST_END);

  stream = olm_open_data_file(name.c_str(), "old", &errval, &status);
  // Block 2 is the last one in the file, yet its 512-byte header may not grow for a 600-character
  // title either. The error comes from the close, which does the writing.
  olm_write_header_string(stream, 2, 1, "Title", std::string(600, 'l').c_str(), &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(errval, WriteDataError);
  olm_close_data_file(stream, &errval, &status);  // the bad block is not written again
  EXPECT_EQ(status, 0);
  EXPECT_EQ(olm_read_bytes(name), after);
}

// Goes through the opening modes on missing, empty, foreign and read-only files; a refused opening
// returns -1 and names its reason in errval.
TEST_F(OlmTable, OpenModesAndTheirErrors) {
  std::string missing = dir.file("missing.olm");
  int errval = 0;
  int status = 0;
  // These two modes need an existing file and do not create one.
  for (const char* mode : {"old", "read"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(olm_open_data_file(missing.c_str(), mode, &errval, &status), -1);
    EXPECT_EQ(errval, CouldNotOpenFile);
  }
  // Mode names are compared exactly: "New" is refused just like an unknown word.
  for (const char* mode : {"", "New", "write"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(olm_open_data_file(missing.c_str(), mode, &errval, &status), -1);
    EXPECT_EQ(errval, CouldNotOpenFile);
  }
  EXPECT_EQ(olm_open_data_file(missing.c_str(), nullptr, &errval, &status), -1);
  for (const char* mode : {"any", "new"}) {
    SCOPED_TRACE(mode);
    std::string name = dir.file(std::string(mode) + ".olm");
    int stream = olm_open_data_file(name.c_str(), mode, &errval, &status);
    EXPECT_GE(stream, 0);
    olm_close_data_file(stream, &errval, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  // An empty file has no block: "old" refuses it, "read" and "any" take it.
  std::string empty = dir.file("empty.olm");
  olm_write_bytes(empty, "");
  // For "old" the file has to contain at least one block, so being able to open it is not enough.
  EXPECT_EQ(olm_open_data_file(empty.c_str(), "old", &errval, &status), -1);
  EXPECT_EQ(errval, CouldNotFindHeader);
  int stream = olm_open_data_file(empty.c_str(), "read", &errval, &status);
  EXPECT_GE(stream, 0);
  olm_close_data_file(stream, &errval, &status);
  // "any" never truncates an existing file.
  std::string text = dir.file("text.txt");
  olm_write_bytes(text, "plain text\n");
  EXPECT_EQ(olm_open_data_file(text.c_str(), "any", &errval, &status), -1);
  EXPECT_EQ(errval, ErrorReadingGeneralBlock);
  // The refused opening must leave the bytes of a file it could not recognise.
  EXPECT_EQ(olm_read_bytes(text), "plain text\n");
  // A temporary file keeps everything in memory.
  stream = olm_open_data_file("scratch", "temp", &errval, &status);
  ASSERT_GE(stream, 0);
  // Moving on to block 4 would write block 3 in an ordinary file. Here it has to stay readable
  // from memory, and no file named "scratch" may appear.
  olm_write_header_string(stream, 3, 1, "Title", "kept", &errval, &status);
  olm_write_header_string(stream, 4, 1, "Title", "too", &errval, &status);
  EXPECT_EQ(read_string(stream, 3, 1, "Title"), "kept");
  olm_close_data_file(stream, &errval, &status);
  EXPECT_FALSE(std::filesystem::exists("scratch"));
  // Writing into a file opened for reading is refused.
  std::string any = dir.file("any.olm");
  // any.olm was created by the "any" round of the loop above; it exists but holds no blocks.
  stream = olm_open_data_file(any.c_str(), "read", &errval, &status);
  EXPECT_EQ(olm_write_header_string(stream, 1, 1, "Title", "x", &errval, &status), 0);
  EXPECT_EQ(errval, FileIsNotWritable);
}

// The table has 20 places and an opening takes the lowest free one, so the expected stream numbers
// follow from the order of opening and closing.
TEST_F(OlmTable, TwentyStreamsAndTheSearchForNames) {
  int errval = 0;
  int status = 0;
  std::vector<int> streams;
  for (int i = 0; i < 20; ++i) {
    std::string name = dir.file(std::to_string(i) + ".olm");
    streams.push_back(olm_open_data_file(name.c_str(), "new", &errval, &status));
    ASSERT_EQ(streams.back(), i);
  }
  std::string extra = dir.file("extra.olm");
  EXPECT_EQ(olm_open_data_file(extra.c_str(), "new", &errval, &status), -1);
  EXPECT_EQ(errval, NoMoreStreamsAvailable);
  EXPECT_EQ(status, status_error);
  olm_close_data_file(7, &errval, &status);
  // Place 7 was freed just before, so the new stream gets that number and not one at the end.
  EXPECT_EQ(olm_open_data_file(extra.c_str(), "new", &errval, &status), 7);
  // Empties the table, so that the numbers below start from 0 again.
  olm_free_data_file();

  std::string name = dir.file("same.olm");
  int first = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // The file needs a block, because it is opened with "old" further down.
  olm_write_header_string(first, 1, 1, "Title", "t", &errval, &status);
  olm_close_data_file(first, &errval, &status);
  first = olm_open_data_file(name.c_str(), "read", &errval, &status);
  // Opening the same name again gives a second stream of its own and does not return the first.
  int second = olm_open_data_file(name.c_str(), "read", &errval, &status);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  struct Row {
    const char* mode;
    int errval;
  };
  const Row rows[] = {{"read", RoutineSucceeded},           {"old", IncompatibleOpeningModes},
                      {"new", IncompatibleOpeningModes},    {"any", IncompatibleOpeningModes},
                      {"append", IncompatibleOpeningModes}, {"bad", IncompatibleOpeningModes}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // The search finds the stream by name alone and returns it even when the mode does not fit.
    // Callers have to look at errval before using the result.
    EXPECT_EQ(olm_search_stream(name.c_str(), row.mode, &errval, &status), first);
    EXPECT_EQ(errval, row.errval);
  }
  // The lowest stream of the name answers, even when a later one would fit.
  int third = olm_open_data_file(name.c_str(), "old", &errval, &status);
  olm_close_data_file(first, &errval, &status);
  // Stream second is open for reading and stands before third, which was opened with "old" and
  // would fit. The search stops at the first match of the name and reports the conflict.
  EXPECT_EQ(olm_search_stream(name.c_str(), "old", &errval, &status), second);
  EXPECT_EQ(errval, IncompatibleOpeningModes);
  olm_close_data_file(second, &errval, &status);
  // With both readers closed, third is the only stream left under this name.
  EXPECT_EQ(olm_search_stream(name.c_str(), "old", &errval, &status), third);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(olm_search_stream("nothing", "read", &errval, &status), -1);
  // A name that is not open gives -1, but status stays 0: finding nothing is an answer, not an
  // error.
  EXPECT_EQ(status, 0);
  // Closing a stream that is not open is no failure.
  olm_close_data_file(25, &errval, &status);
  EXPECT_EQ(status, 0);
  olm_close_data_file(first, &errval, &status);
  EXPECT_EQ(status, 0);
}

TEST_F(OlmTable, GeneralHeaderOnlyBeforeTheFirstDataBlock) {
  olm_general_block(1);
  std::string name = dir.file("general.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  // Block 0 of chain 0 addresses the general header.
  EXPECT_EQ(olm_write_header_string(stream, 0, 0, "Title", "common", &errval, &status), 1);
  EXPECT_EQ(olm_write_header_string(stream, 1, 1, "Dim_1", "3", &errval, &status), 1);
  // Once block 1 has been started the general header can no longer be changed, and the call
  // returns 0.
  EXPECT_EQ(olm_write_header_string(stream, 0, 0, "Title", "late", &errval, &status), 0);
  EXPECT_EQ(errval, GeneralBlockNotFirst);
  EXPECT_EQ(status, status_error);
  // The refusal affects only that one call; the stream accepts further blocks and closes without
  // an error.
  olm_write_header_string(stream, 2, 1, "Dim_1", "4", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(read_string(stream, 2, 1, "Title"), "common");  // general header fallback
  // The count covers the data blocks only, while the HeaderID numbers every header: block 2 is the
  // third header in the file.
  EXPECT_EQ(read_string(stream, 0, 0, "OLM_DataBlocks"), "2");
  EXPECT_EQ(read_string(stream, 2, 1, "HeaderID"), "EH:000003:000000:000000");
}

TEST_F(OlmTable, BlocksAddedToExistingFiles) {
  int errval = 0;
  int status = 0;
  // "old" with a general header: a new block goes after the last one and is
  // counted in place, the general header keeps its place.
  olm_general_block(1);
  std::string name = dir.file("count.olm");
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "one", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  // The setting is switched off to show that "old" takes the general header from the file itself
  // and does not depend on the option.
  olm_general_block(0);
  stream = olm_open_data_file(name.c_str(), "old", &errval, &status);
  ASSERT_EQ(status, 0);
  olm_write_header_string(stream, 2, 1, "Title", "two", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  std::string file = olm_read_bytes(name);
  // General header, block 1 and block 2, with 8192 bytes each; nothing was moved or written twice.
  ASSERT_EQ(file.size(), 3 * 8192u);
  // The count went from 1 to 2 inside the same padded field, so the length of the general header
  // did not change.
  EXPECT_NE(file.find("OLM_DataBlocks = 2            ;"), std::string::npos);
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  EXPECT_EQ(read_string(stream, 2, 1, "HeaderID"), "EH:000003:000000:000000");
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "one");
  olm_close_data_file(stream, &errval, &status);

  // "append": blocks go to the end, nothing is read first.
  std::string plain = dir.file("append.olm");
  stream = olm_open_data_file(plain.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "first", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  stream = olm_open_data_file(plain.c_str(), "append", &errval, &status);
  ASSERT_EQ(status, 0);
  // Block 1 is in the file, but "append" has not scanned it, so the stream does not know the
  // block.
  EXPECT_EQ(olm_test_header(stream, 1, 1, &errval, &status), 0);
  olm_write_header_string(stream, 2, 1, "Title", "second", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  stream = olm_open_data_file(plain.c_str(), "read", &errval, &status);
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "first");
  EXPECT_EQ(read_string(stream, 2, 1, "Title"), "second");
  EXPECT_EQ(olm_read_bytes(plain).size(), 2 * 8192u);
}

// Keys of chain 0 serve as defaults for the other blocks even when the file has no general header,
// but then only for as long as the stream is open.
TEST_F(OlmTable, ChainZeroWithoutGeneralHeaderStaysInMemory) {
  std::string name = dir.file("memory.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 0, 0, "Wavelength", "1e-10", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "t", &errval, &status);
  EXPECT_EQ(read_string(stream, 1, 1, "Wavelength"), "1e-10");  // fallback while open
  std::string listing;
  {
    char* text = nullptr;
    size_t len = 0;
    // The listing goes into memory. The buffer and its length are valid only after fclose, and the
    // caller has to free the buffer, which fixes the order of the lines below.
    FILE* out = open_memstream(&text, &len);
    EXPECT_EQ(olm_print_filetable(out, 2, 1), 0);
    std::fclose(out);
    listing.assign(text, len);
    std::free(text);
  }
  EXPECT_NE(listing.find("Name                  = " + name), std::string::npos) << listing;
  EXPECT_NE(listing.find("ChainKey            = Image.Psd (1 blocks)"), std::string::npos);
  EXPECT_NE(listing.find("Wavelength = 1e-10"), std::string::npos);
  olm_close_data_file(stream, &errval, &status);
  std::string file = olm_read_bytes(name);
  // Only the header of block 1 was written; chain 0 took no room in the file.
  EXPECT_EQ(file.size(), 8192u);
  EXPECT_EQ(file.find("Wavelength"), std::string::npos);
}

// Freeing the table differs from closing: pending blocks are dropped, and the file stays as empty
// as "new" created it.
TEST_F(OlmTable, FreeingTheTableWritesNothing) {
  std::string name = dir.file("free.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "lost", &errval, &status);
  EXPECT_EQ(olm_free_data_file(), 1);
  EXPECT_EQ(olm_read_bytes(name), "");
  // The old stream number no longer refers to an open file, and the call reports this through
  // errval.
  EXPECT_EQ(olm_test_header(stream, 1, 1, &errval, &status), 0);
  EXPECT_EQ(errval, NoFileOpen);
}

// A file name ending in .gz makes "new" write a gzip file, which "read" must then open like a
// plain one.
TEST_F(OlmTable, CompressedFiles) {
  int errval = 0;
  int status = 0;
  std::string name = dir.file("x.olm.gz");
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  ASSERT_EQ(status, 0);
  olm_write_header_string(stream, 1, 1, "Title", "packed", &errval, &status);
  ASSERT_EQ(put_bytes(stream, 1, 1, std::string(3000, 'p')), 0);
  olm_write_header_string(stream, 2, 1, "Title", "second", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  std::string packed = olm_read_bytes(name);
  ASSERT_GT(packed.size(), 2u);
  // These two bytes begin every gzip file.
  EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");
  EXPECT_LT(packed.size(), 8192u);

  // Inflated, it is an ordinary data file; two members read as one file.
  std::string plain = dir.file("plain.olm");
  {
    // The inner scope closes both files before the inflated copy is read; until then part of the
    // output could still sit in the stream's buffer.
    std::unique_ptr<FILE, OlmStreamCloser> in(std::fopen(name.c_str(), "rb"));
    std::unique_ptr<FILE, OlmStreamCloser> out(std::fopen(plain.c_str(), "wb"));
    ASSERT_EQ(cmpr_inflatefile(out.get(), in.get(), GzipCompression, nullptr, nullptr), 0);
  }
  std::string inflated = olm_read_bytes(plain);
  // The 3000 data bytes are filled up to 3072, six times 512, between the two headers of 8192
  // bytes.
  ASSERT_EQ(inflated.size(), 8192u + 3072u + 8192u);
  EXPECT_TRUE(at(inflated, 0, "{\r\nOLM_DataBlockID = 1.Image.Psd ;\r\n"));
  // "new" empties the inflated copy, so it now holds block 3 alone, ready to be packed as a
  // separate member.
  stream = olm_open_data_file(plain.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 3, 1, "Title", "third", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  {
    std::unique_ptr<FILE, OlmStreamCloser> in(std::fopen(plain.c_str(), "rb"));
    // Opened for appending, the packed block becomes a second gzip member behind the first.
    // Reading must go on into it, or block 3 would be missing.
    std::unique_ptr<FILE, OlmStreamCloser> out(std::fopen(name.c_str(), "ab"));
    ASSERT_EQ(cmpr_deflatefile(out.get(), in.get(), GzipCompression, nullptr, nullptr), 0);
  }
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(errval);
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "packed");
  EXPECT_EQ(read_string(stream, 2, 1, "Title"), "second");
  EXPECT_EQ(read_string(stream, 3, 1, "Title"), "third");
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, 0);

  // Modes that would write into a compressed file in place refuse it
  // ("append" adds a member, see olmio_compressed_test.cpp).
  for (const char* mode : {"old", "any"}) {
    SCOPED_TRACE(mode);
    testing::internal::CaptureStderr();
    EXPECT_EQ(olm_open_data_file(name.c_str(), mode, &errval, &status), -1);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errval, CouldNotOpenFile);
    std::string expected = "ERROR: open_as_olm_file:: The file opening mode of ";
    expected += name;
    expected += " does not allow compression\n";
    EXPECT_EQ(messages, expected);
  }
  std::string broken = dir.file("broken.olm.gz");
  // Half of a gzip file ends in the middle of the compressed data, and the opening must report
  // that instead of presenting a shortened file.
  olm_write_bytes(broken, packed.substr(0, packed.size() / 2));
  testing::internal::CaptureStderr();
  EXPECT_EQ(olm_open_data_file(broken.c_str(), "read", &errval, &status), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(errval, CompressionError);
}

// Compression of single blocks inside an otherwise plain file: the header stays readable and only
// the binary section is packed.
TEST_F(OlmTable, CompressedBlocks) {
  olm_set_minimumheadersize(512);
  std::string name = dir.file("blocks.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  std::string zeros(100000, '\0');
  std::string noise(1000, '\0');
  // The fixed seed gives the same bytes in every run. Random bytes hardly shrink under
  // compression, unlike the 100000 zeros.
  std::mt19937 rng(5);
  for (char& c : noise) c = static_cast<char>(rng());
  struct Row {
    int32_t block;
    int method;
    const std::string* data;
    int errval;
  };
  const Row rows[] = {{1, GzipCompression, &zeros, RoutineSucceeded},
                      {2, ZCompression, &zeros, RoutineSucceeded},
                      {3, GzipCompression, &noise, WriteDataError}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block);
    Data_Block* block = nullptr;
    ASSERT_EQ(open_write_block(stream, row.block, 1, &block, &errval), 0);
    // The method has to be set before put_bytes, which opens the same block again and writes it at
    // once.
    block->Array.DataCompression = row.method;
    testing::internal::CaptureStderr();
    EXPECT_EQ(put_bytes(stream, row.block, 1, *row.data), row.errval);
    testing::internal::GetCapturedStderr();
  }
  olm_close_data_file(stream, &errval, &status);
  // The failed third block does not spoil the close, since it is not tried again.
  ASSERT_EQ(status, 0);
  std::string file = olm_read_bytes(name);
  ASSERT_EQ(file.size() % 512, 0u);
  // Each of the two written blocks takes 512 bytes of header and 512 bytes of data, 2048 in all.
  EXPECT_EQ(file.size(), 4 * 512u);  // two small compressed blocks; the third is not written
  stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  Data_Block* block = nullptr;
  ASSERT_EQ(open_read_block(stream, 1, 1, &block, &errval), 0);
  // The length in the file is that of the packed data filled up to one boundary, not the 100000
  // bytes they stand for.
  EXPECT_EQ(block->BinaryLen, 512u);
  EXPECT_EQ(file.substr(static_cast<size_t>(block->BinaryPos), 2), "\x1f\x8b");
  EXPECT_EQ(read_string(stream, 2, 1, "OLM_BinarySize"), "512");
  EXPECT_EQ(olm_test_header(stream, 3, 1, &errval, &status), 0);
}

// Files written by other programs, built byte by byte.
using OlmForeign = OlmFileTest;

TEST_F(OlmForeign, LineFeedHeadersAndAMisalignedBinarySection) {
  // Headers end with "}" LF only; the first binary section starts at 52.
  std::string h1 = foreign_header(
      {"OLM_DataBlockID = 1.Image.Psd ;", "OLM_BinarySize = 8 ;", "Dim_1 = 2 ;", "Title = one ;"},
      "\n");
  std::string h2 = foreign_header(
      {"OLM_DataBlockID = 2.Image.Psd ;", "OLM_BinarySize = 4 ;", "Title = two ;"}, "\n");
  std::string name = dir.file("lf.olm");
  olm_write_bytes(name, h1 + "ABCDEFGH" + h2 + "WXYZ");
  int errval = 0;
  int status = 0;
  testing::internal::CaptureStderr();
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << messages;
  // The reader warns about the odd position, falls back to a block boundary of 1 and can then find
  // block 2 directly behind the data.
  EXPECT_NE(messages.find("WARNING: The binary section of this block starts at position " +
                          std::to_string(h1.size()) + ".\n"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("\nINFO: Reading the file " + name + " with block boundary 1.\n\n"),
            std::string::npos);
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "one");
  EXPECT_EQ(read_string(stream, 2, 1, "Title"), "two");
  Data_Block* block = nullptr;
  ASSERT_EQ(open_read_block(stream, 2, 1, &block, &errval), 0);
  // Header 1 has 83 bytes, its data 8 and header 2 has 71, so the second binary section starts at
  // 162.
  EXPECT_EQ(block->BinaryPos, static_cast<int64_t>(h1.size() + 8 + h2.size()));
  EXPECT_EQ(block->BinaryLen, 4u);
  EXPECT_EQ(olm_file_entry(stream, nullptr)->BlockBoundary, 1u);
}

// The version is worked out from the keys of the first header when there is no general header to
// state it.
TEST_F(OlmForeign, FormatVersionsOfFilesWithoutGeneralHeader) {
  int errval = 0;
  int status = 0;
  // 1.00: Image, Image.Error and HeaderID identify blocks, Size gives the
  // length, any key order, blocks anywhere.
  std::string v1 = foreign_header({"Title = a ;", "Size = 3 ;", "Image = 5 ;"}, "\r\n") + "abc" +
                   foreign_header({"Image.Error = 5 ;", "Size = 2 ;"}, "\r\n") + "de" +
                   foreign_header({"HeaderID = EH:000007:000000:000000 ;", "Size = 1 ;"}, "\n") +
                   "f";
  std::string name = dir.file("v1.olm");
  olm_write_bytes(name, v1);
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  ASSERT_EQ(status, 0);
  const Data_File* file = olm_file_entry(stream, nullptr);
  EXPECT_EQ(olm_version2string(file->Version), "1.00");
  EXPECT_EQ(file->BlockBoundary, 1u);
  EXPECT_EQ(read_string(stream, 5, 1, "Title"), "a");
  // Image and Image.Error share the number 5. The error block goes to chain -1, so the two do not
  // collide.
  EXPECT_EQ(read_string(stream, 5, -1, "Size"), "2");
  // Block number 7 comes from the digits of the HeaderID, as this block has no other id.
  EXPECT_EQ(read_string(stream, 7, 1, "Size"), "1");
  const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
  ASSERT_NE(chains, nullptr);
  // The first element is the number of chains, then their numbers follow in ascending order. Chain
  // 0 is listed although the file has no general header.
  EXPECT_EQ(std::vector<int32_t>(chains, chains + 4), (std::vector<int32_t>{3, -1, 0, 1}));

  // 2.00: the first header has OLM_DataBlockID but no general header.
  olm_set_minimumheadersize(512);
  std::string v2name = dir.file("v2.olm");
  stream = olm_open_data_file(v2name.c_str(), "new", &errval, &status);
  olm_write_header_string(stream, 1, 1, "Title", "v2", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  stream = olm_open_data_file(v2name.c_str(), "read", &errval, &status);
  EXPECT_EQ(olm_version2string(olm_file_entry(stream, nullptr)->Version), "2.00");
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "v2");
}

// One duplicated or missing id makes the ids of the whole file unreliable, so all blocks are
// numbered by their place in the file.
TEST_F(OlmForeign, DuplicatedOrMissingIdsLeadToSequenceNumbers) {
  struct Row {
    const char* name;
    std::string bytes;
    const char* warning;
  };
  std::string dup = foreign_header({"OLM_DataBlockID = 1.Image.Psd ;", "Title = a ;"}, "\n");
  std::string dup2 = foreign_header({"OLM_DataBlockID = 1.Image.Psd ;", "Title = b ;"}, "\n");
  // The value 17 has no colon-separated fields as in EH:000007:000000:000000, so it does not count
  // as a block id.
  std::string noid = foreign_header({"HeaderID = 17 ;", "Title = b ;"}, "\n");
  const Row rows[] = {
      {"duplicate", dup + dup2, "WARNING: Duplicated OLM_DataBlockID (1) found\n"},
      {"header id without colon", dup + noid, "WARNING: Missing block id\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row writes to the same file name, so the stream of the row before has to be gone first.
    olmio_reset();
    std::string name = dir.file("seq.olm");
    olm_write_bytes(name, row.bytes);
    int errval = 0;
    int status = 0;
    testing::internal::CaptureStderr();
    int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << messages;
    EXPECT_NE(messages.find(row.warning), std::string::npos) << messages;
    EXPECT_NE(messages.find("WARNING: Using sequence number, block ids and types could be "
                            "wrong.\n         Error data cannot be distinguished from image "
                            "data\n"),
              std::string::npos);
    // Numbering follows the order in the file: the first block becomes 1, and the second becomes 2
    // whatever id it carried.
    EXPECT_EQ(read_string(stream, 1, 1, "Title"), "a");
    EXPECT_EQ(read_string(stream, 2, 1, "Title"), "b");
    EXPECT_EQ(olm_file_entry(stream, nullptr)->SequencingMode, "SequenceNumber");
  }
}

TEST_F(OlmForeign, SequenceNumbersAfterAGeneralHeaderStartAtTwo) {
  std::string general =
      foreign_header({"OLM_DataFormatVersion = 2.42 ;", "OLM_BlockBoundary = 1 ;"}, "\n");
  // The same block is written twice below, and the duplicate id is what switches the reader to
  // sequence numbers.
  std::string block = foreign_header({"OLM_DataBlockID = 1.Image.Error ;", "Title = e ;"}, "\n");
  std::string name = dir.file("seqgeneral.olm");
  olm_write_bytes(name, general + block + block);
  int errval = 0;
  int status = 0;
  testing::internal::CaptureStderr();
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0);
  const int32_t* blocks = olm_block_numbers(stream, 1, &errval, &status);
  ASSERT_NE(blocks, nullptr);
  // The list starts with its length, 2, followed by the block numbers 2 and 3. The general header
  // has used up number 1.
  EXPECT_EQ(std::vector<int32_t>(blocks, blocks + 3), (std::vector<int32_t>{2, 2, 3}));
  // Both blocks were marked Image.Error, which would place them in chain -1; with sequence numbers
  // they are in chain 1 instead.
  EXPECT_EQ(olm_test_header(stream, 1, -1, &errval, &status), 0);  // no error chain any more
}

// A block whose id cannot be parsed stops the scan with a warning, but the opening succeeds and
// the blocks before it stay usable.
TEST_F(OlmForeign, UnreadableBlockIdsEndTheScan) {
  struct Row {
    const char* key;
    const char* warning;
  };
  // The first id lacks the type that follows the number in 1.Image.Psd, the second is an empty
  // text, and the third has no number after EH.
  const Row rows[] = {{"OLM_DataBlockID = 7 ;", "Error reading block id"},
                      {"Image.Error = \"\" ;", "Error reading block id."},
                      {"HeaderID = EH:x ;", "Error reading V1.xx header id"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    olmio_reset();
    std::string first = foreign_header({"Image = 1 ;", "Title = a ;"}, "\n");
    std::string name = dir.file("badid.olm");
    olm_write_bytes(name, first + foreign_header({row.key}, "\n"));
    int errval = 0;
    int status = 0;
    testing::internal::CaptureStderr();
    int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0);
    EXPECT_NE(messages.find(std::string("   OLM FILE WARNING\n   ") + row.warning + "\n"),
              std::string::npos)
        << messages;
    EXPECT_EQ(read_string(stream, 1, 1, "Title"), "a");
  }
}

TEST_F(OlmForeign, GarbageAfterTheLastBlockEndsTheScan) {
  std::string good =
      foreign_header({"OLM_DataBlockID = 1.Image.Psd ;", "OLM_BinarySize = 2 ;", "Title = kept ;"},
                     "\r\n") +
      "xy";
  std::string name = dir.file("garbage.olm");
  olm_write_bytes(name, good + "garbage\x01\x02");
  int errval = 0;
  int status = 0;
  testing::internal::CaptureStderr();
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0);
  // The reported position is the first byte that belongs to no block: here 79, the length of the
  // header and its two data bytes.
  EXPECT_NE(messages.find("\n   OLM FILE WARNING\n   Expecting EOF or header start\n"
                          "   File name    : " +
                          name + "\n   File position: " + std::to_string(good.size())),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("   Last block ID: 1.Image.Psd\n\n"), std::string::npos);
  EXPECT_EQ(read_string(stream, 1, 1, "Title"), "kept");

  // A file that does not start like a header is no data file.
  olm_write_bytes(name, "x{\n}\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(olm_open_data_file(name.c_str(), "any", &errval, &status), -1);
  messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errval, ErrorReadingGeneralBlock);
  EXPECT_NE(messages.find("   OLM FILE ERROR\n   This file is not a OLM file\n"),
            std::string::npos);
}

TEST_F(OlmForeign, ExternalBinaryFiles) {
  // The data of block 1 lie in "raw" (on disk "raw."), those of block 2 in
  // "raw2.bin" at position 3.
  std::string h1 = foreign_header({"OLM_DataBlockID = 1.Image.Psd ;", "OLM_BinaryFileName = raw ;",
                                   "OLM_BinaryFilePosition = 0 ;", "OLM_BinaryFileSize = 4 ;"},
                                  "\n");
  std::string h2 =
      foreign_header({"OLM_DataBlockID = 2.Image.Psd ;", "OLM_BinaryFileName = raw2.bin ;",
                      "OLM_BinaryFilePosition = 3 ;"},
                     "\n");
  // Block 3 names its file but not the position in it. It is left out of the table, while the two
  // blocks before it remain.
  std::string h3 =
      foreign_header({"OLM_DataBlockID = 3.Image.Psd ;", "OLM_BinaryFileName = raw2.bin ;"}, "\n");
  olm_write_bytes(dir.file("raw."), "DATA");
  olm_write_bytes(dir.file("raw2.bin"), "...MORE");
  std::string name = dir.file("ext.olm");
  olm_write_bytes(name, h1 + h2 + h3);
  int errval = 0;
  int status = 0;
  testing::internal::CaptureStderr();
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  std::string messages = testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0);
  EXPECT_NE(messages.find("ERROR: The key \"OLM_BinaryFileName\" requires the key "
                          "\"OLM_BinaryFilePosition\"\n"),
            std::string::npos);
  EXPECT_NE(messages.find("   Missing binary file position\n"), std::string::npos);
  EXPECT_EQ(olm_test_header(stream, 3, 1, &errval, &status), 0);
  struct Row {
    int32_t block;
    const char* contents;
    int64_t pos;
    uint64_t len;
  };
  // Block 2 gives no file size, so its length is 0. The value means that the header did not state
  // one, not that there are no data.
  const Row rows[] = {{1, "DATA", 0, 4}, {2, "...MORE", 3, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.block);
    Data_Block* block = nullptr;
    ASSERT_EQ(open_read_block(stream, row.block, 1, &block, &errval), 0);
    EXPECT_EQ(block->BinaryFilePos, row.pos);
    EXPECT_EQ(block->BinaryFileLen, row.len);
    FILE* in = olm_open_external_binary(*block);
    ASSERT_NE(in, nullptr) << block->BinaryFileName;
    char buffer[16] = {};
    // The stream is positioned at the start of the file, not at BinaryFilePos: for block 2 the
    // three dots before position 3 are read as well, and the caller has to seek.
    EXPECT_EQ(std::fread(buffer, 1, sizeof(buffer), in), std::strlen(row.contents));
    EXPECT_STREQ(buffer, row.contents);
    std::fclose(in);
  }
}

}  // namespace

// A file open for writing is locked: a second opening that writes (by another
// name of the same file, as another run would open it) is refused with
// FileLockedByAnotherWriter and changes nothing, "new" included; readers are
// not blocked. Closing releases the lock. A file created and left without data
// can be removed; one that existed or has data cannot.
TEST_F(OlmTable, OutputFilesAreLockedAndUnusedOnesRemoved) {
  const std::string name = dir.file("locked.olm");
  // A different spelling of the same path, so that a comparison of names would not notice that the
  // file is already open.
  const std::string other = dir.path + "/./locked.olm";
  int errval = 0;
  int status = 0;
  int first = olm_open_data_file(name.c_str(), "new", &errval, &status);
  ASSERT_GE(first, 0);
  ASSERT_EQ(olm_write_header_string(first, 1, 1, "Title", "first", &errval, &status), 1);
  ASSERT_EQ(put_bytes(first, 1, 1, std::string(64, 'x')), 0);
  olm_close_data_file(first, &errval, &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = olm_read_bytes(name);
  // The file is reopened by a mode that writes, which takes the lock; the refused openings below
  // are measured against this stream.
  first = olm_open_data_file(name.c_str(), "any", &errval, &status);
  ASSERT_GE(first, 0);
  for (const char* mode : {"new", "old", "any", "append"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(olm_open_data_file(other.c_str(), mode, &errval, &status), -1);
    EXPECT_EQ(errval, FileLockedByAnotherWriter);
    EXPECT_EQ(status, status_error);
    EXPECT_EQ(olm_report_data_error(errval), "\nFileLockedByAnotherWriter\n");
    // For "new" this shows that the lock is tested before the file is emptied.
    EXPECT_TRUE(olm_read_bytes(name) == bytes);
  }
  const int reader = olm_open_data_file(other.c_str(), "read", &errval, &status);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(read_string(reader, 1, 1, "Title"), "first");
  olm_close_data_file(reader, &errval, &status);
  EXPECT_EQ(olm_remove_unused_file(first), 0);  // it existed before
  olm_close_data_file(first, &errval, &status);
  // Succeeds under the other name now that the writing stream is closed.
  const int again = olm_open_data_file(other.c_str(), "old", &errval, &status);
  EXPECT_GE(again, 0) << errval;
  olm_close_data_file(again, &errval, &status);

  const std::string fresh = dir.file("fresh.olm");
  // Each round removes the file it created, so the next mode again starts without one.
  for (const char* mode : {"new", "any", "append"}) {
    SCOPED_TRACE(mode);
    const int s = olm_open_data_file(fresh.c_str(), mode, &errval, &status);
    ASSERT_GE(s, 0);
    // The file is removed while its stream is still open. The close below must neither fail nor
    // create the file again.
    EXPECT_EQ(olm_remove_unused_file(s), 1);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    olm_close_data_file(s, &errval, &status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
  // Data have been written this time, so the request to remove the file is refused and the file
  // outlives the close.
  const int s = olm_open_data_file(fresh.c_str(), "new", &errval, &status);
  ASSERT_EQ(put_bytes(s, 1, 1, std::string(64, 'y')), 0);
  EXPECT_EQ(olm_remove_unused_file(s), 0);
  olm_close_data_file(s, &errval, &status);
  EXPECT_TRUE(std::filesystem::exists(fresh));
}
