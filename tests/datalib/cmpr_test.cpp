// Tests of cmpr: compression names, compressed file names, the memory, stream
// and file operations with their error values and messages.
#include "datalib/cmpr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "tests/support/guarded_buffer.h"

namespace {

// Compresses and expands zero, text-like and random bytes with cmpr, first in memory, then from a
// position inside a file, then from file to file, and checks data, lengths, error values and
// messages. The cmprtest_ helpers make the input, pack it and move bytes to and from temporary
// files. Random input comes from a fixed seed, so runs repeat exactly. Tests that expect a failure
// capture stderr around the call, since cmpr prints its errors there; a capture must be ended
// before the next one starts. Name and file type lookups are tested separately.
std::vector<unsigned char> cmprtest_random(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<unsigned char> v(n);
  for (auto& c : v) c = static_cast<unsigned char>(gen());
  return v;
}

// Text-like data that compresses well but not trivially.
std::vector<unsigned char> cmprtest_text(size_t n) {
  std::vector<unsigned char> v(n);
  // The 15 characters repeat, but are shifted by 0, 1 or 2 for each run of 997 bytes. Byte 997 has
  // index 997 % 15 = 7, the letter 'a', and becomes 'b'.
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<unsigned char>("key = value ;\r\n"[i % 15] + (i / 997) % 3);
  return v;
}

std::vector<unsigned char> cmprtest_compress(const std::vector<unsigned char>& data, int method) {
  // Random data grows when it is packed, so the buffer has 1024 bytes more than the input.
  std::vector<unsigned char> out(data.size() + 1024);
  size_t n = 0;
  int err = 99;
  // The checks are EXPECT, not ASSERT, because ASSERT can only be used in functions that return
  // void. After a failure the result is just whatever length was reported.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), data.data(), data.size(), method, &n, &err), 0);
  EXPECT_EQ(err, CMPR_OK);
  out.resize(n);
  return out;
}

std::vector<unsigned char> cmprtest_read_all(FILE* f) {
  std::vector<unsigned char> v;
  // The file was usually just written and stands at its end, and C requires a reposition between
  // writing and reading the same stream. Afterwards it stands at its end again, so a caller that
  // reads on must rewind.
  std::rewind(f);
  unsigned char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
  return v;
}

FILE* cmprtest_file_with(const std::vector<unsigned char>& bytes) {
  // A temporary file vanishes when it is closed, which is left to the caller.
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  // The data pointer of an empty vector may be null, so nothing is written for it.
  if (!bytes.empty()) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::rewind(f);
  return f;
}

TEST(CmprNames, CompressionNamesAndNumbers) {
  struct Row {
    const char* name;
    int number;
  };
  // Case and blanks do not matter, even inside a name ("G zip"), and a number may stand for the
  // name. A number must be in range and stand alone: "4", "-2" and "2x" all give 0, the value for
  // an invalid name.
  const Row rows[] = {{"None", 1},
                      {"none", 1},
                      {"UnCompressed", 1},
                      {"NoSpecificValue", 1},
                      {"GzipCompression", 2},
                      {"gzip", 2},
                      {"G zip", 2},
                      {"2", 2},
                      {"ZCompression", 3},
                      {"z", 3},
                      {"3", 3},
                      {" 1 ", 1},
                      {"lzw", 0},
                      {"0", 0},
                      {"4", 0},
                      {"-2", 0},
                      {"2x", 0},
                      {"", 0},
                      {"Invalid", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(olm_string2compression(r.name), r.number);
  }
  EXPECT_EQ(olm_string2compression(nullptr), 0);
  const char* names[] = {"Invalid", "None", "GzipCompression", "ZCompression"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(olm_compression2string(i), names[i]);
    // The names map back to their own numbers, including "Invalid" to 0.
    EXPECT_EQ(olm_string2compression(olm_compression2string(i)), i);
  }
  EXPECT_STREQ(olm_compression2string(-1), "Invalid");
  EXPECT_STREQ(olm_compression2string(4), "Invalid");
}

TEST(CmprNames, FileTypes) {
  struct Row {
    const char* name;
    int method;
  };
  // Only the ending of the last path part counts, in upper or lower case: "dir.gz/image" is
  // uncompressed although its directory ends in .gz. The ending may be joined to another one, as
  // in .olmgz, but a mere beginning such as .g is not enough.
  const Row rows[] = {{"image.olm.gz", 2}, {"image.GZ", 2},   {"image.olmgz", 2},
                      {"image.gzip", 2},   {"image.Z", 3},    {"image.z", 3},
                      {"image.zip", 3},    {"image.olm", 1},  {"image", 1},
                      {"dir.gz/image", 1}, {"/a/b.olm.Z", 3}, {"", 1},
                      {"image.g", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(cmpr_checkfiletype(r.name), r.method);
  }
  // An absent name is treated as an uncompressed file.
  EXPECT_EQ(cmpr_checkfiletype(nullptr), 1);
  EXPECT_EQ(cmpr_checkextension(nullptr), 1);
  EXPECT_EQ(cmpr_checkextension(""), 1);
}

TEST(CmprNames, CompressedFileNames) {
  struct Row {
    const char* name;
    int method;
    const char* expect;
  };
  // An old compression ending is removed before the new one is added, so "a.olm.gz" with method 3
  // becomes "a.olm.Z" and never carries two. Method 1 only removes. A joined ending goes as a
  // whole: "d/a.olmgz" becomes "d/a.gz", without the olm.
  const Row rows[] = {
      {"a.olm", 2, "a.olm.gz"}, {"a.olm.gz", 3, "a.olm.Z"}, {"a.olm.Z", 2, "a.olm.gz"},
      {"a.olm.gz", 1, "a.olm"}, {"a.olm", 1, "a.olm"},      {"d/a.olmgz", 2, "d/a.gz"},
      {"a", 3, "a.Z"},          {"a.olm.gz", 2, "a.olm.gz"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.method));
    char buf[64];
    EXPECT_EQ(cmpr_filename(buf, sizeof buf, r.name, r.method), buf);
    EXPECT_STREQ(buf, r.expect);
  }
  guarded_expect_cuts("image.olm.gz",
                      [](char* b, size_t n) { cmpr_filename(b, n, "image.olm", GzipCompression); });
  char buf[8];
  // With no buffer, no room or no name there is nothing to return, and the result is null instead
  // of the buffer.
  EXPECT_EQ(cmpr_filename(nullptr, 8, "a", 2), nullptr);
  EXPECT_EQ(cmpr_filename(buf, 0, "a", 2), nullptr);
  EXPECT_EQ(cmpr_filename(buf, sizeof buf, nullptr, 2), nullptr);
}

TEST(CmprNames, ErrorTextsAndVersion) {
  EXPECT_STREQ(cmpr_errval2string(-1), "error reading or writing data buffer");
  EXPECT_STREQ(cmpr_errval2string(-2), "invalid compression level");
  EXPECT_STREQ(cmpr_errval2string(-3), "invalid or incomplete deflate data");
  EXPECT_STREQ(cmpr_errval2string(-4), "out of memory");
  EXPECT_STREQ(cmpr_errval2string(-6), "zlib version mismatch!");
  // Success and numbers without a message give an empty string, not a null pointer.
  for (int v : {0, -5, -7, 1}) EXPECT_STREQ(cmpr_errval2string(v), "");
  const std::string version = cmpr_version();
  // rfind with position 0 looks only at the start of the string, so this tests for a prefix.
  EXPECT_EQ(version.rfind("cmpr : V1.10 ", 0), 0u);
  EXPECT_NE(version.find(std::string(" -- zlib : ") + zlibVersion()), std::string::npos);
}

// Round trips in memory for sizes around the piece length, both methods; the
// decompression buffer has exactly the size of the data.
TEST(CmprMemory, RoundTrips) {
  // The sizes lie just below, on and just above 16384, and on a multiple of it, where a loop over
  // pieces could drop or repeat a byte.
  const size_t sizes[] = {1, 100, 16383, 16384, 16385, 3 * 16384, 100000};
  for (int method : {GzipCompression, ZCompression}) {
    for (size_t n : sizes) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE("method " + std::to_string(method) + " size " + std::to_string(n) + " kind " +
                     std::to_string(kind));
        // Zeros shrink to almost nothing, text shrinks well and random bytes do not shrink, so the
        // packed length ranges from far below the data's to above it.
        std::vector<unsigned char> data = kind == 0   ? std::vector<unsigned char>(n, 0)
                                          : kind == 1 ? cmprtest_text(n)
                                                      : cmprtest_random(n, 7);
        std::vector<unsigned char> packed = cmprtest_compress(data, method);
        ASSERT_GE(packed.size(), 2u);
        if (method == GzipCompression) {
          // A gzip stream starts with the bytes 1f 8b. A zlib stream with the usual 32 KB window
          // starts with 78.
          EXPECT_EQ(packed[0], 0x1f);
          EXPECT_EQ(packed[1], 0x8b);
        } else {
          EXPECT_EQ(packed[0], 0x78);
        }
        // There is no spare byte, so the end of the stream must be recognised even when the output
        // is already full.
        std::vector<unsigned char> back(n);
        size_t got = 0;
        int err = 99;
        ASSERT_EQ(cmpr_inflate(back.data(), back.size(), packed.data(), packed.size(), method, &got,
                               &err),
                  0);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(got, n);
        EXPECT_EQ(back, data);
      }
    }
  }
}

// Streams written by zlib's own functions are read, and ours by zlib.
TEST(CmprMemory, InterchangeWithZlib) {
  std::vector<unsigned char> data = cmprtest_text(50000);
  // compressBound gives the largest size that can be needed. compress2 then sets zlen to the size
  // used, which is why zlen and not z.size() is passed on as the input length.
  uLongf zlen = compressBound(data.size());
  std::vector<unsigned char> z(zlen);
  ASSERT_EQ(compress2(z.data(), &zlen, data.data(), data.size(), 9), Z_OK);
  std::vector<unsigned char> back(data.size());
  size_t got = 0;
  ASSERT_EQ(cmpr_inflate(back.data(), back.size(), z.data(), zlen, ZCompression, &got, nullptr), 0);
  EXPECT_EQ(back, data);

  std::vector<unsigned char> ours = cmprtest_compress(data, ZCompression);
  uLongf blen = data.size();
  // back still holds the right data from the first half, so it is cleared to keep the last
  // comparison meaningful.
  std::fill(back.begin(), back.end(), 0);
  ASSERT_EQ(uncompress(back.data(), &blen, ours.data(), ours.size()), Z_OK);
  EXPECT_EQ(back, data);
}

TEST(CmprMemory, Failures) {
  std::vector<unsigned char> random = cmprtest_random(1000, 3);
  std::vector<unsigned char> out(1000);
  size_t got = 77;
  int err = 0;
  testing::internal::CaptureStderr();
  // 1000 random bytes do not shrink, and gzip adds at least 18 bytes of header and trailer, so
  // 1000 bytes of output cannot hold the stream.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), random.data(), random.size(), GzipCompression,
                         &got, &err),
            -1);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -1);
  // The length is set on failure too, and stays within the buffer.
  EXPECT_LE(got, out.size());
  EXPECT_EQ(printed, std::string("cmpr_deflate: error reading or writing data buffer (") +
                         cmpr_version() + ")\n");

  // A method without stream format.
  for (int method : {0, 1, 4}) {
    SCOPED_TRACE(method);
    testing::internal::CaptureStderr();
    // The method is judged before the data: both directions give -2, an invalid compression level,
    // although the input is random bytes.
    EXPECT_EQ(cmpr_deflate(out.data(), out.size(), random.data(), 10, method, &got, &err), -1);
    EXPECT_EQ(err, -2);
    EXPECT_EQ(cmpr_inflate(out.data(), out.size(), random.data(), 10, method, &got, &err), -1);
    EXPECT_EQ(err, -2);
    testing::internal::GetCapturedStderr();
  }

  std::vector<unsigned char> data = cmprtest_text(20000);
  std::vector<unsigned char> gz = cmprtest_compress(data, GzipCompression);
  std::vector<unsigned char> back(data.size());
  struct Row {
    const char* what;
    std::vector<unsigned char> input;
    int method;
    size_t outlen;
    int errval;
    const char* first_line;
  };
  // The first half is valid as far as it goes. The input simply runs out, which is why this row
  // alone expects the extra line about Z_STREAM_END.
  std::vector<unsigned char> cut(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2));
  std::vector<unsigned char> flipped = gz;
  flipped[0] ^= 0x55;
  std::vector<unsigned char> crc = gz;
  // The last 8 bytes of a gzip stream are a 4-byte check sum and a 4-byte length. Index size - 6
  // is the third byte of the check sum, so the data expands correctly and only the final check
  // fails.
  crc[gz.size() - 6] ^= 1;
  // Bad input gives -3. Sound input with too little room for the output gives -1, as the row with
  // one byte less shows.
  const Row rows[] = {
      {"gzip read as zlib", gz, ZCompression, back.size(), -3, ""},
      {"cut in the middle", cut, GzipCompression, back.size(), -3,
       "inflate should report Z_STREAM_END\n"},
      {"bad gzip magic", flipped, GzipCompression, back.size(), -3, ""},
      {"wrong check sum", crc, GzipCompression, back.size(), -3, ""},
      {"output one byte short", gz, GzipCompression, back.size() - 1, -1, ""},
      {"random bytes", random, GzipCompression, back.size(), -3, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        cmpr_inflate(back.data(), r.outlen, r.input.data(), r.input.size(), r.method, &got, &err),
        -1);
    printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.errval);
    EXPECT_LE(got, r.outlen);
    EXPECT_EQ(printed, std::string(r.first_line) + "cmpr_inflate: " + cmpr_errval2string(r.errval) +
                           " (" + cmpr_version() + ")\n");
  }

  // Absent buffers count as length 0; no input succeeds with nothing produced.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), nullptr, 100, GzipCompression, &got, &err), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(cmpr_inflate(out.data(), out.size(), gz.data(), 0, GzipCompression, &got, &err), 0);
  EXPECT_EQ(got, 0u);
  testing::internal::CaptureStderr();
  // Without a buffer the stated 100 bytes count as 0, so the 20000 bytes of data do not fit.
  EXPECT_EQ(cmpr_inflate(nullptr, 100, gz.data(), gz.size(), GzipCompression, &got, &err), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -1);
  // Both out-parameters may be absent.
  EXPECT_EQ(cmpr_deflate(out.data(), out.size(), data.data(), 100, ZCompression, nullptr, nullptr),
            0);
}

// A compressed block in a file: the stream sits between other bytes and is
// followed by blank padding; only the stream is taken.
TEST(CmprStream, InflateFromStream) {
  for (int method : {GzipCompression, ZCompression}) {
    SCOPED_TRACE(method);
    std::vector<unsigned char> data = cmprtest_text(70000);
    std::vector<unsigned char> packed = cmprtest_compress(data, method);
    // 512 bytes of '{' come first, then the stream, then 600 blanks.
    std::vector<unsigned char> file(512 + packed.size() + 600, ' ');
    std::fill(file.begin(), file.begin() + 512, '{');
    std::copy(packed.begin(), packed.end(), file.begin() + 512);
    FILE* f = cmprtest_file_with(file);
    ASSERT_NE(f, nullptr);

    std::vector<unsigned char> back(data.size());
    size_t got = 0;
    int err = 99;
    ASSERT_EQ(std::fseek(f, 512, SEEK_SET), 0);
    // The length includes the padding. It is only a limit: expansion stops at the end of the
    // stream, so the blanks do no harm.
    ASSERT_EQ(cmpr_frinflate(back.data(), back.size(), f, packed.size() + 600, method, &got, &err),
              0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(back, data);
    EXPECT_LE(std::ftell(f), static_cast<long>(512 + packed.size() + 600));

    // Exactly the stream's length is enough; one byte less is not.
    ASSERT_EQ(std::fseek(f, 512, SEEK_SET), 0);
    EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, packed.size(), method, &got, &err), 0);
    ASSERT_EQ(std::fseek(f, 512, SEEK_SET), 0);
    testing::internal::CaptureStderr();
    // Without its last byte the stream is incomplete, which is a data error (-3) and not a read
    // error (-1).
    EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, packed.size() - 1, method, &got, &err),
              -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, -3);
    EXPECT_EQ(printed.rfind("inflate should report Z_STREAM_END\ncmpr_frinflate: ", 0), 0u);

    // The padding is never read as data: a stream that starts in the padding fails.
    ASSERT_EQ(std::fseek(f, static_cast<long>(512 + packed.size()), SEEK_SET), 0);
    testing::internal::CaptureStderr();
    // Blanks do not form a valid gzip or zlib header.
    EXPECT_EQ(cmpr_frinflate(back.data(), back.size(), f, 600, method, &got, &err), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, -3);
    std::fclose(f);
  }
  // A stream that cannot be read gives -1.
  FILE* w = std::tmpfile();
  ASSERT_NE(w, nullptr);
  // Opened for writing only, so any read from it fails.
  FILE* wonly = std::fopen("/dev/null", "w");
  ASSERT_NE(wonly, nullptr);
  unsigned char buf[16];
  int err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_frinflate(buf, sizeof buf, wonly, 100, GzipCompression, nullptr, &err), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, -1);
  std::fclose(wonly);
  std::fclose(w);
}

TEST(CmprFile, ConcatenatedMembersReadAsOne) {
  for (int method : {GzipCompression, ZCompression}) {
    SCOPED_TRACE(method);
    std::vector<unsigned char> a = cmprtest_text(40000);
    std::vector<unsigned char> b = cmprtest_random(30000, 11);
    std::vector<unsigned char> c(5, 'x');
    std::vector<unsigned char> joined;
    // Each part is packed as a complete stream of its own, with its own header and trailer, and
    // the three are put end to end.
    for (auto* part : {&a, &b, &c}) {
      std::vector<unsigned char> packed = cmprtest_compress(*part, method);
      joined.insert(joined.end(), packed.begin(), packed.end());
    }
    FILE* in = cmprtest_file_with(joined);
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    size_t got = 0;
    int err = 99;
    ASSERT_EQ(cmpr_inflatefile(out, in, method, &got, &err), 0);
    EXPECT_EQ(err, 0);
    std::vector<unsigned char> expect = a;
    expect.insert(expect.end(), b.begin(), b.end());
    expect.insert(expect.end(), c.begin(), c.end());
    // The length is the sum over all members, 40000 + 30000 + 5 = 70005, not that of the last one.
    EXPECT_EQ(got, expect.size());
    EXPECT_EQ(cmprtest_read_all(out), expect);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(CmprFile, DeflateFileRoundTrip) {
  // Sizes that end on and beside a piece boundary, and an empty file.
  for (size_t n : {size_t{0}, size_t{16384}, size_t{2 * 16384 + 1}, size_t{200000}}) {
    for (int method : {GzipCompression, ZCompression}) {
      SCOPED_TRACE("size " + std::to_string(n) + " method " + std::to_string(method));
      std::vector<unsigned char> data = cmprtest_text(n);
      FILE* plain = cmprtest_file_with(data);
      FILE* packed = std::tmpfile();
      ASSERT_NE(packed, nullptr);
      size_t written = 0;
      int err = 99;
      // For n = 0 this must still write a complete stream, because cmpr_inflatefile below has to
      // accept it and refuses a file without any bytes.
      ASSERT_EQ(cmpr_deflatefile(packed, plain, method, &written, &err), 0);
      EXPECT_EQ(err, 0);
      std::vector<unsigned char> bytes = cmprtest_read_all(packed);
      EXPECT_EQ(bytes.size(), written);
      // One member: it inflates in memory to exactly the data.
      std::vector<unsigned char> back(n);
      size_t got = 0;
      // The in-memory call has room for exactly n bytes and must report all of them.
      ASSERT_EQ(
          cmpr_inflate(back.data(), back.size(), bytes.data(), bytes.size(), method, &got, &err),
          0);
      EXPECT_EQ(got, n);
      EXPECT_EQ(back, data);
      FILE* again = std::tmpfile();
      // cmprtest_read_all left the file at its end, where expansion would find no input.
      std::rewind(packed);
      ASSERT_EQ(cmpr_inflatefile(again, packed, method, &got, &err), 0);
      EXPECT_EQ(cmprtest_read_all(again), data);
      std::fclose(again);
      std::fclose(plain);
      std::fclose(packed);
    }
  }
}

TEST(CmprFile, Failures) {
  std::vector<unsigned char> data = cmprtest_text(30000);
  std::vector<unsigned char> gz = cmprtest_compress(data, GzipCompression);
  struct Row {
    const char* what;
    std::vector<unsigned char> input;
    int method;
    int errval;
  };
  // Only the last 3 bytes of the 4-byte length at the end are lost. The data itself is whole, yet
  // the file is refused.
  std::vector<unsigned char> cut(gz.begin(), gz.end() - 3);
  std::vector<unsigned char> trailing = gz;
  // Since members may follow each other, bytes after the first are taken as the start of another
  // one. They are not skipped, so the call fails with -3.
  trailing.insert(trailing.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
  const Row rows[] = {
      {"gzip read as zlib", gz, ZCompression, -3},
      {"cut before the trailer", cut, GzipCompression, -3},
      {"garbage after the member", trailing, GzipCompression, -3},
      {"empty input", {}, GzipCompression, -3},
      {"no stream format", gz, UnCompressed, -2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FILE* in = cmprtest_file_with(r.input);
    FILE* out = std::tmpfile();
    int err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cmpr_inflatefile(out, in, r.method, nullptr, &err), -1);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.errval);
    EXPECT_NE(printed.find("cmpr_inflatefile: "), std::string::npos);
    std::fclose(in);
    std::fclose(out);
  }
  // Writing to a stream that takes no bytes fails with -1.
  FILE* in = cmprtest_file_with(data);
  // Opened for reading only, so it refuses each write.
  FILE* ronly = std::fopen("/dev/null", "r");
  ASSERT_NE(ronly, nullptr);
  int err = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cmpr_deflatefile(ronly, in, GzipCompression, nullptr, &err), -1);
  EXPECT_EQ(err, -1);
  FILE* gzin = cmprtest_file_with(gz);
  // The input is a sound gzip file, so the failure comes from the output and gives -1, not -3.
  EXPECT_EQ(cmpr_inflatefile(ronly, gzin, GzipCompression, nullptr, &err), -1);
  EXPECT_EQ(err, -1);
  // The capture covers both calls, so the text is searched for the first message instead of being
  // compared as a whole.
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("cmpr_deflatefile: error reading or writing data buffer ("),
            std::string::npos);
  std::fclose(in);
  std::fclose(gzin);
  std::fclose(ronly);
}

}  // namespace
