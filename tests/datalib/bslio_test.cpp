// BSL header files: the reader on its own and the files opened as data files.
#include "datalib/bslio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"

namespace {

using BslFile = OlmFileTest;

// Writes small BSL headers and data files into the fixture's directory, opens them with the
// reader's own calls or through olm_open_data_file, and checks what comes back. A header is two
// title lines followed by pairs of lines: ten entries that begin with the two sizes and the number
// of frames, then the name of a data file. A pair becomes a memory, seen as a chain, and its
// frames become blocks numbered from 1. Other cases feed input that is no header and expect an
// error without a long read. The last test compares strings in three modes.
const char* const INDICATOR_3_FRAMES = "1024 512 3 0 0 0 0 0 0 0";

// Binary data of frames of float values: value of pixel i of frame f is f * 1000 + i.
std::string float_frames(int32_t pixels, int32_t frames, bool big_endian) {
  // Frames count from 1 and pixels from 0, so pixel 3 of frame 2 is 2003. A value read back
  // therefore tells which frame and pixel it came from, and these whole numbers are exact as
  // floats.
  std::string bytes;
  for (int32_t f = 1; f <= frames; ++f) {
    for (int32_t i = 0; i < pixels; ++i) {
      float v = static_cast<float>(f * 1000 + i);
      unsigned char b[4];
      std::memcpy(b, &v, 4);
      // True when the wanted order is not the machine's: big-endian data on a low-byte-first
      // machine, or little-endian data on a high-byte-first one. The four bytes are then reversed.
      if (big_endian == (olm_byteorder() == OLM_BO_LOW_BYTE_FIRST))
        std::swap(b[0], b[3]), std::swap(b[1], b[2]);
      bytes.append(reinterpret_cast<const char*>(b), 4);
    }
  }
  return bytes;
}

// The block of a stream by chain key and block key (internal records).
const Data_Block* find_block(int stream, const char* chainkey, const char* blockkey) {
  // Each lookup depends on the one before it, so an unknown stream, chain or block ends in a null
  // pointer, which the callers check before they use the record.
  int errval = 0;
  Data_File* file = olm_file_entry(stream, &errval);
  Data_Chain* chain = file ? olm_find_chain(*file, chainkey) : nullptr;
  return chain ? olm_find_block(*chain, blockkey) : nullptr;
}

// A failed call and a status other than 0 both give the text "<missing>". Tests can thus compare
// an absent key like any other value.
std::string header_value(int stream, int32_t block, int chain, const char* key) {
  const char* value = nullptr;
  int errval = 0, status = 0;
  if (!olm_read_header_string(stream, block, chain, key, &value, &errval, &status) || status)
    return "<missing>";
  return value;
}

TEST_F(BslFile, ExampleHeaderMapsFramesToBlocks) {
  olm_write_bytes(dir.file("HEAD.000"),
                  std::string("  Title  \n Sub\n") + INDICATOR_3_FRAMES + "\nDATA.001\n");
  // Three frames of 1024 x 512 floats, 2097152 bytes each.
  olm_write_bytes(dir.file("DATA.001"), std::string(3 * 1024 * 512 * 4, '\0'));
  // Both start at -7, a value the checks do not expect, so the status check passes only if the
  // open sets it.
  int errval = -7, status = -7;
  const int stream = olm_open_data_file(dir.file("HEAD.000").c_str(), "read", &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  EXPECT_EQ(status, status_success);

  // The blanks around both title lines are gone. The titles are kept in block 0 of chain 0, not
  // with the frames.
  EXPECT_EQ(header_value(stream, 0, 0, "Title"), "Title");
  EXPECT_EQ(header_value(stream, 0, 0, "SubTitle"), "Sub");
  const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
  ASSERT_NE(chains, nullptr);
  // Element 0 is the count of the numbers that follow: two chains, 0 and 1. The block list below
  // has the same layout, with 3 in front of 1, 2, 3.
  EXPECT_EQ(std::vector<int32_t>(chains, chains + chains[0] + 1), (std::vector<int32_t>{2, 0, 1}));
  const int32_t* blocks = olm_block_numbers(stream, 1, &errval, &status);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(std::vector<int32_t>(blocks, blocks + blocks[0] + 1),
            (std::vector<int32_t>{3, 1, 2, 3}));
  for (int32_t b = 1; b <= 3; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(header_value(stream, b, 1, "Dim_1"), "1024");
    EXPECT_EQ(header_value(stream, b, 1, "Dim_2"), "512");
    EXPECT_EQ(header_value(stream, b, 1, "DataType"), "FloatValue");
    EXPECT_EQ(header_value(stream, b, 1, "Compression"), "None");
    EXPECT_EQ(header_value(stream, b, 1, "DataRasterConfiguration"), "<missing>");
  }
  // Frame 2 starts where frame 1 ends: 1024 * 512 * 4 = 2097152 bytes into the data file, and is
  // as long as that itself.
  const Data_Block* block = find_block(stream, "Image.Psd", "2");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->BinaryFileName, dir.file("DATA.001"));
  EXPECT_EQ(block->BinaryFilePos, 2097152);
  EXPECT_EQ(block->BinaryFileLen, 2097152u);
  int32_t* dim = nullptr;
  size_t bytes = 0;
  ASSERT_EQ(olm_read_data_dimension(stream, 3, 1, &dim, &bytes, &errval, &status), 1);
  EXPECT_EQ(bytes, 2097152u);

  // The file is read only.
  EXPECT_EQ(olm_write_header_string(stream, 1, 1, "Title", "x", &errval, &status), 0);
  EXPECT_EQ(errval, FileIsNotWritable);
  olm_close_data_file(stream, &errval, &status);
  EXPECT_EQ(status, status_success);
}

TEST_F(BslFile, TwoMemoriesWithByteOrders) {
  // Memory 1: 3 x 2 pixels, 2 frames; memory 2: 2 x 2 pixels, 1 frame; CR LF line ends.
  olm_write_bytes(dir.file("X00.000"),
                  "two\r\nmemories\r\n3 2 2 0 0 0 0 0 0 0\r\nX01.000\r\n2 2 1 0 0 0 0 0 1 0\r\n  "
                  "X02.000  \r\n");
  for (const int order : {0, OLM_BO_HIGH_BYTE_FIRST, OLM_BO_LOW_BYTE_FIRST}) {
    SCOPED_TRACE(order);
    // The order is set before the open because the ByteOrder key of each block is checked against
    // it. Order 0 stands for the machine's own order, which is why big and expected_order treat it
    // apart.
    olm_set_bsl_input_byteorder(order);
    const bool big = order == OLM_BO_HIGH_BYTE_FIRST ||
                     (order == 0 && olm_byteorder() == OLM_BO_HIGH_BYTE_FIRST);
    const std::string mem1 = float_frames(6, 2, big), mem2 = float_frames(4, 1, big);
    // The data files are written anew in each round in the order under test, while the header
    // stays the same.
    olm_write_bytes(dir.file("X01.000"), mem1);
    olm_write_bytes(dir.file("X02.000"), mem2);
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(dir.file("X00.000").c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0);
    const int expected_order = order ? order : olm_byteorder();
    EXPECT_EQ(header_value(stream, 2, 1, "ByteOrder"), olm_byteorder2string(expected_order));
    EXPECT_EQ(header_value(stream, 1, 2, "Dim_1"), "2");
    EXPECT_EQ(header_value(stream, 2, 1, "Dim_1"), "3");
    EXPECT_EQ(header_value(stream, 1, 2, "ByteOrder"), olm_byteorder2string(expected_order));
    const int32_t* chains = olm_chain_numbers(stream, &errval, &status);
    EXPECT_EQ(std::vector<int32_t>(chains, chains + chains[0] + 1),
              (std::vector<int32_t>{3, 0, 1, 2}));
    // The first memory has the chain key Image.Psd, the second has its number appended. Block keys
    // start at 1 again in each chain.
    const Data_Block* frame2 = find_block(stream, "Image.Psd", "2");
    const Data_Block* mem2frame = find_block(stream, "Image.Psd.2", "1");
    ASSERT_NE(frame2, nullptr);
    ASSERT_NE(mem2frame, nullptr);
    // A frame of memory 1 takes 3 * 2 * 4 = 24 bytes, so frame 2 begins at byte 24. Memory 2 has
    // its own file and begins at 0, and the blanks around its name in the header are not part of
    // the name.
    EXPECT_EQ(frame2->BinaryFilePos, 24);
    EXPECT_EQ(frame2->BinaryFileLen, 24u);
    EXPECT_EQ(mem2frame->BinaryFileName, dir.file("X02.000"));
    EXPECT_EQ(mem2frame->BinaryFilePos, 0);
    // The values come back through the ordinary data interface, swapped
    // where the input byte order differs from the machine's.
    struct Read {
      int32_t block;
      int chain;
      int32_t pixels;
    };
    // Block 2 of chain 1 must give 2000 to 2005, and block 1 of chain 2 must give 1000 to 1003.
    for (const Read r : {Read{2, 1, 6}, Read{1, 2, 4}}) {
      SCOPED_TRACE(r.chain);
      int32_t* dim = nullptr;
      size_t bytes = 0;
      void* data = nullptr;
      olm_read_data(stream, r.block, r.chain, &dim, &bytes, &data, OLM_MT_FLOAT, &errval, &status);
      ASSERT_EQ(status, status_success) << errval;
      ASSERT_NE(data, nullptr);
      const float* values = static_cast<const float*>(data);
      for (int32_t i = 0; i < r.pixels; ++i)
        EXPECT_EQ(values[i], static_cast<float>(r.block * 1000 + i));
    }
    olm_close_data_file(stream, &errval, &status);
  }
}

TEST_F(BslFile, MalformedHeadersFailToOpen) {
  struct Row {
    const char* what;
    const char* text;
  };
  // Each row spoils one thing. The huge frame has 4e12 pixels, more than 32 bits can count. The
  // row with 3000000 frames has sound numbers but no data file behind it, as this test writes
  // none.
  const Row rows[] = {
      {"nine integers", "T\nS\n1024 512 3 0 0 0 0 0 0\nDATA.001\n"},
      {"zero pixels", "T\nS\n0 512 3 0 0 0 0 0 0 0\nDATA.001\n"},
      {"negative frames", "T\nS\n4 4 -1 0 0 0 0 0 0 0\nDATA.001\n"},
      {"text for a size", "T\nS\nabc 4 1 0 0 0 0 0 0 0\nDATA.001\n"},
      {"huge frame", "T\nS\n2000000 2000000 1 0 0 0 0 0 0 0\nDATA.001\n"},
      {"millions of frames without data", "T\nS\n1 1 3000000 0 0 0 0 0 0 0\nDATA.001\n"},
      {"one line", "Title only\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    olm_write_bytes(dir.file("BAD.000"), row.text);
    // The reader is tried on its own first, then through the general open, which must turn the
    // reader's -1 into its own error value.
    EXPECT_EQ(
        open_bsl_file(dir.file("BAD.000").c_str(), "read", OLM_DT_FLOAT_VALUE, olm_byteorder()),
        -1);
    int errval = 0, status = 0;
    EXPECT_EQ(olm_open_data_file(dir.file("BAD.000").c_str(), "read", &errval, &status), -1);
    EXPECT_EQ(errval, CannotOpenAsBslFile);
    EXPECT_EQ(status, status_error);
  }
  // Nothing stays in the table: all 20 streams can still be opened.
  olm_write_bytes(dir.file("OK.000"), std::string("T\nS\n") + INDICATOR_3_FRAMES + "\nDATA.001\n");
  // This header opens although DATA.001 does not exist here either, so a missing data file alone
  // is no reason to refuse three frames.
  std::vector<int> streams;
  int errval = 0, status = 0;
  for (int i = 0; i < 20; ++i)
    streams.push_back(olm_open_data_file(dir.file("OK.000").c_str(), "read", &errval, &status));
  // Streams are numbered from 0, so the twentieth gets 19 only if the refused opens above left no
  // entry in use. The next open finds the table full.
  EXPECT_EQ(streams.back(), 19);
  EXPECT_EQ(olm_open_data_file(dir.file("OK.000").c_str(), "read", &errval, &status), -1);
  EXPECT_EQ(errval, NoMoreStreamsAvailable);
}

TEST_F(BslFile, IndicatorCountsTrailingTextAndIgnoresIncompletePairs) {
  // 9 integers and a word make 10 entries; the last pair has no file name line.
  olm_write_bytes(dir.file("H.000"), "T\nS\n2 2 1 0 0 0 0 0 0 end\nD.001\n5 5 5 5 5\n");
  // The reader numbers types and byte orders as its caller does.
  const int bsl = open_bsl_file(dir.file("H.000").c_str(), "read", 77, 88);
  ASSERT_GE(bsl, 0);
  int32_t lo = 0, hi = 0;
  EXPECT_EQ(bsl_memory_range(bsl, &lo, &hi), 0);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(bsl_frame_range(bsl, 1, &lo, &hi), 0);
  EXPECT_EQ(hi, 1);
  // The pair without a file name has not become a memory, so memory 2 has no frame range. Frame 2
  // of memory 1 is likewise beyond the end and gives a null record.
  EXPECT_EQ(bsl_frame_range(bsl, 2, &lo, &hi), -1);
  EXPECT_EQ(read_bsl_data_spec(bsl, 1, 2), nullptr);
  const BslDataSpec* dataspec = read_bsl_data_spec(bsl, 1, 1);
  ASSERT_NE(dataspec, nullptr);
  // Element 0 is the number of dimensions, followed by the sizes 2 and 2.
  EXPECT_EQ(dataspec->Dim, (std::vector<int32_t>{2, 2, 2}));
  EXPECT_EQ(dataspec->BinaryFileName, dir.file("D.001"));
  // 77 and 88 are handed through unchanged, without a check against known types or orders.
  EXPECT_EQ(dataspec->DataType, 77);
  EXPECT_EQ(dataspec->ByteOrder, 88);
  EXPECT_EQ(close_bsl_file(bsl), 0);
  // A closed number is no longer valid, so the second close reports failure.
  EXPECT_EQ(close_bsl_file(bsl), -1);

  EXPECT_EQ(open_bsl_file(dir.file("H.000").c_str(), "new", OLM_DT_FLOAT_VALUE, olm_byteorder()),
            -1);  // never written
  EXPECT_EQ(open_bsl_file(dir.file("missing").c_str(), "read", OLM_DT_FLOAT_VALUE, olm_byteorder()),
            -1);
}

TEST_F(BslFile, OnlyOldAndReadDetectTheType) {
  olm_write_bytes(dir.file("HEAD.000"),
                  std::string("T\nS\n") + INDICATOR_3_FRAMES + "\nDATA.001\n");
  int errval = 0, status = 0;
  EXPECT_EQ(olm_open_data_file(dir.file("HEAD.000").c_str(), "any", &errval, &status), -1);
  EXPECT_EQ(status, status_error);
  EXPECT_NE(errval, RoutineSucceeded);
  const int stream = olm_open_data_file(dir.file("HEAD.000").c_str(), "old", &errval, &status);
  EXPECT_GE(stream, 0);
  // The first stream is still open, so the same file gets the next number.
  EXPECT_EQ(olm_open_data_file(dir.file("HEAD.000").c_str(), "old", &errval, &status), stream + 1);
}

// A named pipe that gives chunk over and over to every reader that opens it,
// until the pipe is destroyed.
struct EndlessPipe {
  std::string path;
  std::atomic<bool> stop{false};
  std::thread writer;
  EndlessPipe(std::string name, std::string chunk) : path(std::move(name)) {
    // Without a pipe no thread is started, and the destructor copes with that through joinable().
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // The chunk is copied into the thread because the constructor's parameter is gone once it
    // returns. The thread also uses this object, which must stay in place until the destructor has
    // joined it.
    writer = std::thread([this, chunk] {
      while (!stop) {
        // Blocks until a reader opens the pipe. When that reader closes, write fails, the inner
        // loop ends and the next round waits for another reader. This needs SIGPIPE to be ignored,
        // otherwise the failed write would end the process.
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        while (!stop && ::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
      }
    });
  }
  ~EndlessPipe() {
    // stop must be set before the pipe is opened, so that the writer sees it once its own open
    // returns. The read end stays open until after the join: a writer that is only just about to
    // open then still finds a reader and does not wait for ever.
    stop = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);  // frees a writer waiting to open
    if (writer.joinable()) writer.join();
    if (fd >= 0) ::close(fd);
  }
};

// Input that is no header is refused at once, never read whole: devices
// other than /dev/null and directories before anything is read, and a
// stream of zero bytes or of endless lines at the first zero byte or at the
// bound on bytes and lines of a header.
TEST_F(BslFile, InputsThatCannotBeAHeaderFailFast) {
  ::signal(SIGPIPE, SIG_IGN);  // the pipes' writer meets closed readers
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "a line of text\n";
  EndlessPipe zeros(dir.file("zeros"), std::string(4096, '\0'));
  EndlessPipe endless_lines(dir.file("lines"), text);
  olm_write_bytes(dir.file("long.txt"), std::string(3u << 20, 'x'));  // one line, 3 MB
  // The length 11 is given because a string built from the literal alone would end at its leading
  // zero byte.
  olm_write_bytes(dir.file("nul.txt"),
                  std::string("T\nS\n") + INDICATOR_3_FRAMES + std::string("\0\nDATA.001\n", 11));
  struct Row {
    std::string name;
    int errval;
  };
  // Pipes are a permitted kind of file, so they are opened and fail only as headers. The devices
  // and the directory fail earlier, with a different error value.
  const Row rows[] = {
      {"/dev/zero", CouldNotOpenFile},
      {"/dev/urandom", CouldNotOpenFile},
      {dir.path, CouldNotOpenFile},
      {dir.file("zeros"), CannotOpenAsBslFile},
      {dir.file("lines"), CannotOpenAsBslFile},
      {dir.file("long.txt"), CannotOpenAsBslFile},
      {dir.file("nul.txt"), CannotOpenAsBslFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const char* mode : {"read", "old"}) {
      int errval = 0, status = 0;
      testing::internal::CaptureStderr();
      EXPECT_EQ(olm_open_data_file(row.name.c_str(), mode, &errval, &status), -1);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(errval, row.errval);
      EXPECT_EQ(status, status_error);
      if (row.errval == CouldNotOpenFile) {
        // The whole of stderr is compared, so the refusal is reported once and nothing else is
        // printed after it.
        EXPECT_EQ(err,
                  "ERROR: open_as_olm_file: " + row.name + " is not a regular file or a pipe\n");
      }
    }
  }
  // /dev/null reads as an empty file.
  int errval = 0, status = 0;
  const int stream = olm_open_data_file("/dev/null", "read", &errval, &status);
  EXPECT_GE(stream, 0) << errval;
  olm_close_data_file(stream, &errval, &status);
}

TEST(BslCompare, Modes) {
  // Mode 0 compares characters, so "10" sorts before "9" because '1' is less than '9'. Mode 1
  // ignores case. Mode 2 compares numbers by value, which puts 10 after 9, and ignores case for
  // other text.
  EXPECT_LT(bsl_compare("10", "9", 0), 0);
  EXPECT_EQ(bsl_compare("abc", "ABC", 1), 0);
  EXPECT_GT(bsl_compare("10", "9", 2), 0);
  EXPECT_LT(bsl_compare("-1", "1", 2), 0);
  EXPECT_EQ(bsl_compare("Mem", "mem", 2), 0);
  // An unknown mode ends the process, so the call is run in a child process by the death test.
  EXPECT_EXIT(bsl_compare("a", "b", 3), ::testing::ExitedWithCode(255), "");
}

}  // namespace
