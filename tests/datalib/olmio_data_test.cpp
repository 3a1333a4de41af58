// Tests of the data interface of olmio: arrays written and read back through
// files in every mode, stored forms, conversions, compression, caller's
// buffers and dimension arrays, external binary files and damaged blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "datalib/cmpr.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"
#include "tests/support/olm_files.h"

namespace {

using OlmData = OlmFileTest;

// Returns a copy of the value as a string, or "<missing>" if the lookup fails in any way. Tests
// compare with "<missing>" to show that a key was not written, which works because a failed lookup
// here is not itself a test failure.
std::string olmdatatest_header(int stream, int32_t number, int chain, const char* key) {
  const char* value = nullptr;
  int err = 0;
  int status = 0;
  if (olm_read_header_string(stream, number, chain, key, &value, &err, &status) != 1 ||
      status != 0) {
    return "<missing>";
  }
  return value;
}

// Values of image `image` (variances when chain is -1): a mix of signs,
// fractions and magnitudes.
std::vector<float> olmdatatest_image(int32_t d1, int32_t d2, int image, int chain) {
  std::vector<float> v(static_cast<size_t>(d1) * static_cast<size_t>(d2));
  for (size_t i = 0; i < v.size(); ++i) {
    // The pattern repeats after 251 values, which is no multiple of the row lengths used, so
    // shifted or swapped rows show up. For image 3 it runs from -49 to 138.5. The thirds added for
    // images 1 and 2 have no exact binary form, so lost precision becomes visible.
    float x = static_cast<float>(i % 251) * 0.75f - 50.0f + static_cast<float>(image) / 3.0f;
    // Squares are never negative, as befits variances. Image 3 reaches 138.5 * 138.5 / 7, about
    // 2740, so with an offset of 1000 some values lie above the offset and others below.
    v[i] = chain < 0 ? x * x / 7.0f : x;
  }
  return v;
}

// What reading gives back for a value written as data type dtype with offset o.
float olmdatatest_expected(float x, int dtype, int32_t o) {
  double lo = 0;
  double hi = 0;
  switch (dtype) {
    case OLM_DT_FLOAT_VALUE:
      // The difference is rounded to float because that is how it is stored, and this can cost
      // bits that the sum does not bring back. The double case below has no such step in between.
      return static_cast<float>(static_cast<double>(static_cast<float>(double{x} - o)) + o);
    case OLM_DT_DOUBLE_VALUE:
      return static_cast<float>((double{x} - o) + o);
    case OLM_DT_UNSIGNED_SHORT:
      lo = 0, hi = 65535;
      break;
    case OLM_DT_SIGNED_SHORT:
      lo = -32768, hi = 32767;
      break;
    case OLM_DT_SIGNED_INTEGER:
      lo = -2147483648.0, hi = 2147483647.0;
      break;
    // A type without limits here would be clamped to the range 0 to 0 and give a misleading
    // number, so the test is marked as failed as well.
    default:
      ADD_FAILURE() << "type " << dtype;
  }
  // Halves are rounded upwards, also for negative numbers: -2.5 becomes -2.
  double v = std::floor(double{x} - o + 0.5);
  // Values outside the stored type's range stick to its limits. For example -49.67 written as
  // unsigned short with offset -10 gives -39.67, rounds to -40, is stored as 0 and reads back as
  // -10.
  v = v < lo ? lo : (v > hi ? hi : v);
  return static_cast<float>(v + o);
}

// Comparing bit patterns is stricter than comparing floats with ==, which takes 0 and -0 as equal.
// The copy through memcpy avoids reading a float through a pointer to another type.
uint32_t olmdatatest_bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// A header section of 512 bytes with the given key lines (each "key = value ;").
std::string olmdatatest_header_section(const std::vector<std::string>& lines) {
  std::string h = "{\r\n";
  for (const std::string& l : lines) h += l + "\r\n";
  std::string end = "\r\n}\n";
  // The padding brings the section to exactly 512 bytes, the last 4 being the closing lines.
  // resize would also cut a longer text, so the key lines with their line ends must fit into 505
  // bytes after the 3 opening ones.
  h.resize(512 - end.size(), ' ');
  return h + end;
}

// The acceptance round trip: several images in chain 1 and their variances in
// chain -1, every convertible output type, offsets, three compressions,
// reopened in three modes.
TEST_F(OlmData, RoundTripEveryTypeOffsetCompressionAndMode) {
  // Two different sizes, so that exchanged dimensions cannot go unnoticed.
  const int32_t d1 = 37;
  const int32_t d2 = 23;
  const int32_t dim[] = {2, d1, d2};
  const int types[] = {OLM_DT_FLOAT_VALUE, OLM_DT_DOUBLE_VALUE, OLM_DT_UNSIGNED_SHORT,
                       OLM_DT_SIGNED_SHORT, OLM_DT_SIGNED_INTEGER};
  const int compressions[] = {UnCompressed, GzipCompression, ZCompression};
  const int32_t offsets[] = {0, -10, 1000};
  const char* modes[] = {"read", "old", "any"};
  const int images = 3;
  int fileno = 0;
  for (int compression : compressions) {
    for (int dtype : types) {
      for (int32_t offset : offsets) {
        const std::string name = dir.file("rt" + std::to_string(fileno++) + ".olm");
        SCOPED_TRACE(name + " compression " + std::to_string(compression) + " type " +
                     olm_datatype2string(dtype) + " offset " + std::to_string(offset));
        // The settings below take no stream and so hold for the whole library. Each combination
        // therefore starts with a reset and then sets type, compression and offset before its
        // first write.
        olmio_reset();
        olm_set_datatype(dtype);
        olm_set_datacompression(compression);
        olm_set_datavalueoffset(offset);
        int err = 0;
        int status = 0;
        int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
        ASSERT_EQ(status, 0) << olm_report_data_error(err);
        for (int image = 1; image <= images; ++image) {
          for (int chain : {1, -1}) {
            // The title names the block, so the read loop can tell whether the header found
            // belongs to the array found.
            std::string title =
                "image " + std::to_string(image) + " chain " + std::to_string(chain);
            olm_write_header_string(stream, image, chain, "Title", title.c_str(), &err, &status);
            ASSERT_EQ(status, 0) << olm_report_data_error(err);
            // The array lives for this pass of the loop only, so the library must have finished
            // with it or copied it when the write returns.
            std::vector<float> data = olmdatatest_image(d1, d2, image, chain);
            olm_write_data(stream, image, chain, dim, data.data(), OLM_MT_FLOAT, &err, &status);
            ASSERT_EQ(status, 0) << olm_report_data_error(err);
          }
        }
        olm_close_data_file(stream, &err, &status);
        ASSERT_EQ(status, 0) << olm_report_data_error(err);
        // With the library reset before reading, the type, the offset and the compression have to
        // come from the keys of the blocks and not from the settings used for writing.
        olmio_reset();

        for (const char* mode : modes) {
          SCOPED_TRACE(mode);
          stream = olm_open_data_file(name.c_str(), mode, &err, &status);
          ASSERT_EQ(status, 0) << olm_report_data_error(err);
          // Read in an order other than the written one.
          for (int chain : {-1, 1}) {
            for (int image = images; image >= 1; --image) {
              // Null pointers and a length of 0 ask the library to supply both the dimension array
              // and the data array.
              int32_t* rdim = nullptr;
              size_t len = 0;
              void* p = nullptr;
              olm_read_data(stream, image, chain, &rdim, &len, &p, OLM_MT_FLOAT, &err, &status);
              ASSERT_EQ(status, 0) << olm_report_data_error(err);
              ASSERT_NE(rdim, nullptr);
              EXPECT_EQ(rdim[0], 2);
              EXPECT_EQ(rdim[1], d1);
              EXPECT_EQ(rdim[2], d2);
              // The length is a lower bound, because the library's array may be larger than the
              // data.
              ASSERT_GE(len, sizeof(float) * d1 * d2);
              const float* got = static_cast<const float*>(p);
              std::vector<float> data = olmdatatest_image(d1, d2, image, chain);
              // Mismatches are counted, so a broken conversion gives one message for each array
              // and not up to 851.
              size_t wrong = 0;
              for (size_t i = 0; i < data.size(); ++i) {
                if (olmdatatest_bits(got[i]) !=
                    olmdatatest_bits(olmdatatest_expected(data[i], dtype, offset))) {
                  ++wrong;
                }
              }
              EXPECT_EQ(wrong, 0u) << "image " << image << " chain " << chain;
              EXPECT_EQ(olmdatatest_header(stream, image, chain, "Title"),
                        "image " + std::to_string(image) + " chain " + std::to_string(chain));
              EXPECT_EQ(olmdatatest_header(stream, image, chain, "DataType"),
                        olm_datatype2string(dtype));
              EXPECT_EQ(olmdatatest_header(stream, image, chain, "Compression"),
                        olm_compression2string(compression));
              // An offset of 0 is the default and gets no key at all.
              EXPECT_EQ(olmdatatest_header(stream, image, chain, "DataValueOffset"),
                        offset ? std::to_string(offset) : "<missing>");
              EXPECT_EQ(olmdatatest_header(stream, image, chain, "Dim_2"), std::to_string(d2));
            }
          }
          olm_close_data_file(stream, &err, &status);
          ASSERT_EQ(status, 0) << olm_report_data_error(err);
        }
      }
    }
  }
}

// A block of another writer: big-endian shorts, an offset and a raster
// configuration that mirrors axis 1.
TEST_F(OlmData, StoredFormIsNormalisedAndReadAgainEachTime) {
  const int32_t d1 = 5;
  const int32_t d2 = 3;
  const int32_t dim[] = {2, d1, d2};
  std::vector<int16_t> stored(d1 * d2);
  // For small i the unsigned expression wraps around, and the cast brings it back to the negative
  // value wanted: the first element is -2000 and the last, with i = 14, is 2200.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<int16_t>(300 * i - 2000);
  std::vector<unsigned char> bytes(stored.size() * 2);
  for (size_t i = 0; i < stored.size(); ++i) {
    // Going through uint16_t gives the two's complement bits to split. -2000 is 0xF830, stored
    // high byte first as F8 30, whatever the byte order of the machine.
    uint16_t u = static_cast<uint16_t>(stored[i]);
    bytes[2 * i] = static_cast<unsigned char>(u >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(u & 0xff);
  }
  const std::string name = dir.file("be.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  // The raw write stores the bytes as given, and the arguments only describe them: type, offset
  // 1000, byte order and raster number 2. The header checks that follow confirm that each part of
  // the description reaches its key.
  olm_write_data_raw(stream, 1, 1, dim, bytes.data(), OLM_DT_SIGNED_SHORT, 1000,
                     OLM_BO_HIGH_BYTE_FIRST, 2, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "ByteOrder"), "HighByteFirst");
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataRasterConfiguration"), "2");
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataValueOffset"), "1000");
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "Compression"), "None");
  olm_close_data_file(stream, &err, &status);

  stream = olm_open_data_file(name.c_str(), "read", &err, &status);
  ASSERT_EQ(status, 0);
  // The arrays handed out by the first pass are handed back in the second.
  int32_t* rdim = nullptr;
  size_t len = 0;
  void* p = nullptr;
  int32_t* rawdim = nullptr;
  size_t rawlen = 0;
  void* raw = nullptr;
  // The second pass would fail if the first had left swapped, mirrored or shifted values where the
  // stored form is kept.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    olm_read_data(stream, 1, 1, &rdim, &len, &p, OLM_MT_FLOAT, &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    const float* got = static_cast<const float*>(p);
    for (int32_t i2 = 0; i2 < d2; ++i2) {
      for (int32_t i1 = 0; i1 < d1; ++i1) {
        // Undoes the mirrored axis 1 by hand. For i1 = 0 in row 0 the source is stored[4] = -800,
        // which gives 200 after adding the offset; for i1 = 4 it is stored[0] = -2000, which gives
        // -1000.
        float expect = static_cast<float>(stored[(d1 - 1 - i1) + i2 * d1] + 1000);
        EXPECT_EQ(got[i1 + i2 * d1], expect) << i1 << "," << i2;
      }
    }
    ASSERT_NE(rdim, nullptr);
    EXPECT_EQ((std::vector<int32_t>(rdim, rdim + 3)), (std::vector<int32_t>{2, d1, d2}));
    // The raw read gives the stored form and its description.
    int dtype = 0;
    int32_t offset = 0;
    int order = 0;
    int32_t raster = 0;
    // The raw read has its own array variables, so the library gets back from each kind of read
    // the array that this kind handed out.
    olm_read_data_raw(stream, 1, 1, &rawdim, &rawlen, &raw, &dtype, &offset, &order, &raster, &err,
                      &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    ASSERT_GE(rawlen, bytes.size());
    // The bytes must equal those written, still in the foreign order and still mirrored, although
    // the converting read has just gone over the same block.
    EXPECT_EQ(std::memcmp(raw, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(dtype, OLM_DT_SIGNED_SHORT);
    EXPECT_EQ(offset, 1000);
    EXPECT_EQ(order, OLM_BO_HIGH_BYTE_FIRST);
    EXPECT_EQ(raster, 2);
    ASSERT_NE(rawdim, nullptr);
    EXPECT_EQ(rawdim[0], 2);
  }
  olm_close_data_file(stream, &err, &status);
}

// The same block of 4 by 3 doubles is read into buffers that fit, buffers that do not and arrays
// of the library. Block 2 with 2 by 2 by 5 values serves for the dimension checks at the end.
TEST_F(OlmData, CallersBuffersAndDimensionArrays) {
  const int32_t dim[] = {2, 4, 3};
  std::vector<double> data(12);
  for (size_t i = 0; i < data.size(); ++i) data[i] = 0.5 * static_cast<double>(i) - 1.0;
  const std::string name = dir.file("buf.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  olm_write_data(stream, 1, 1, dim, data.data(), OLM_MT_DOUBLE, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  const int32_t dim3[] = {3, 2, 2, 5};
  std::vector<float> three(20, 1.5f);
  olm_write_data(stream, 2, 1, dim3, three.data(), OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  // No output type was set, so the stored type follows the type of the caller's array.
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataType"), "DoubleValue");

  // A buffer too small for the stored doubles but large enough for floats.
  std::vector<float> out(12, -7.0f);
  // Room for three dimensions is offered, though the block has two. The library must fill the
  // third with 1 and leave both the count and the pointer alone.
  int32_t mydim[4] = {3, 0, 0, 0};
  int32_t* pdim = mydim;
  void* p = out.data();
  // On input len is the size of the caller's buffer in bytes, here 48. It has to be set again
  // before a call that uses another buffer.
  size_t len = out.size() * sizeof(float);
  olm_read_data(stream, 1, 1, &pdim, &len, &p, OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  EXPECT_EQ(p, out.data());
  EXPECT_EQ(pdim, mydim);
  EXPECT_EQ(len, out.size() * sizeof(float));
  EXPECT_EQ((std::vector<int32_t>(mydim, mydim + 4)), (std::vector<int32_t>{3, 4, 3, 1}));
  // Multiples of 0.5 in this range are exact in both types, so the comparison needs no tolerance.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(data[i]));

  // The raw read needs room for the stored array in the caller's buffer.
  p = out.data();
  len = out.size() * sizeof(float);
  // The library reports the failure on stderr. Capturing it keeps the test output readable and
  // lets the text itself be checked: 12 stored doubles need 96 bytes and 48 are offered.
  testing::internal::CaptureStderr();
  olm_read_data_raw(stream, 1, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr, &err,
                    &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: get_binary_array: supplied buffer < 96 bytes\n");
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  std::vector<double> rawout(12);
  p = rawout.data();
  len = rawout.size() * sizeof(double);
  // With 96 bytes the same call succeeds. The outputs the caller does not want are passed as null.
  olm_read_data_raw(stream, 1, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr, &err,
                    &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(p, rawout.data());
  EXPECT_EQ(rawout, data);

  // A buffer too small for the output: the library's array is used instead.
  std::vector<float> tiny(2);
  p = tiny.data();
  len = tiny.size() * sizeof(float);
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(status, status_error);
  EXPECT_EQ(err, DataBufferTooSmall);

  // The library's array handed back counts as no buffer.
  p = nullptr;
  len = 0;
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_SHORT, &err, &status);
  ASSERT_EQ(status, 0);
  void* library = p;
  // The library's own pointer comes back with a request for 48 bytes. Treated as a caller's buffer
  // it could be found too small; instead the library has to provide enough room.
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_GE(len, 12 * sizeof(float));
  EXPECT_EQ(static_cast<float*>(p)[11], 4.5f);
  (void)library;

  // Three dimensions (the third 5) do not fit into two; a third size of 1 does.
  int32_t two[3] = {2, 0, 0};
  pdim = two;
  p = nullptr;
  olm_read_data(stream, 2, 1, &pdim, &len, &p, OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, NotNdData);
  EXPECT_EQ(status, status_error);
  // Likewise 4 by 3 values do not fit into one dimension, because the second size is 3 and not 1.
  int32_t one[2] = {1, 0};
  pdim = one;
  olm_read_data(stream, 1, 1, &pdim, &len, &p, OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, NotNdData);
  olm_close_data_file(stream, &err, &status);
  EXPECT_EQ(status, 0);
}

TEST_F(OlmData, OutputTypesAndOffsets) {
  const int32_t dim[] = {2, 100, 100};
  std::vector<float> data(10000);
  // The values run from -40.2 to about 72952, so with unsigned shorts and an offset of -10 both
  // ends of the range 0 to 65535 are exceeded and both limits are tested.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i) * 7.3f - 40.2f;
  const std::string name = dir.file("types.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);

  olm_set_datatype(OLM_DT_UNSIGNED_SHORT);
  olm_set_datavalueoffset(-10);
  olm_write_data(stream, 1, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataType"), "UnsignedShort");
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataValueOffset"), "-10");
  std::vector<uint16_t> raw(10000);
  void* p = raw.data();
  size_t len = raw.size() * 2;
  olm_read_data_raw(stream, 1, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr, &err,
                    &status);
  ASSERT_EQ(status, 0);
  size_t wrong = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    // Subtracting the offset of -10 adds 10, and the remaining 0.5 is for rounding. Element 10 is
    // 32.8, so floor(43.3) stores 43, which reads back as 33. Element 0 comes to -30 and is stored
    // as 0.
    double v = std::floor(double{data[i]} + 10.5);
    v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
    if (raw[i] != static_cast<uint16_t>(v)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  std::vector<float> back(10000);
  p = back.data();
  len = back.size() * 4;
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);
  for (size_t i = 0; i < data.size(); ++i) {
    // Expected from the stored number and not from the original, so this checks the reading side
    // alone. Differences of this size are exact in a float.
    ASSERT_EQ(back[i], static_cast<float>(raw[i]) - 10.0f) << i;
  }

  // No machine type to convert into: refused; the caller's own type is fine.
  olm_set_datavalueoffset(0);
  struct Row {
    int dtype;
    int mtype;
    int errval;
  };
  // UnsignedByte appears twice: it is refused for an array of floats but accepted for an array of
  // unsigned char, where nothing has to be converted.
  const Row rows[] = {{OLM_DT_UNSIGNED_BYTE, OLM_MT_FLOAT, DataConversionFailed},
                      {OLM_DT_SIGNED_BYTE, OLM_MT_FLOAT, DataConversionFailed},
                      {OLM_DT_UNSIGNED_INTEGER, OLM_MT_FLOAT, DataConversionFailed},
                      {OLM_DT_SIGNED_64, OLM_MT_FLOAT, DataConversionFailed},
                      {OLM_DT_QUADRUPLE_VALUE, OLM_MT_FLOAT, DataConversionFailed},
                      {OLM_DT_UNSIGNED_BYTE, OLM_MT_UNSIGNED_CHAR, RoutineSucceeded},
                      {OLM_DT_FLOAT_VALUE, OLM_MT_FLOAT, RoutineSucceeded}};
  // Block 1 is taken, and the number grows after a refused write too, so no row meets a block that
  // an earlier row has touched.
  int32_t number = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(olm_datatype2string(r.dtype));
    olm_set_datatype(r.dtype);
    olm_write_data(stream, number, 1, dim, data.data(), r.mtype, &err, &status);
    EXPECT_EQ(err, r.errval);
    if (r.errval == RoutineSucceeded) {
      EXPECT_EQ(olmdatatest_header(stream, number, 1, "DataType"), olm_datatype2string(r.dtype));
      // The comparison covers the stored size: 10000 bytes for the unsigned char row, which uses
      // only the first quarter of the float array, and 40000 for the float row.
      size_t bytes = 10000 * olm_data_sizeof(r.dtype);
      p = nullptr;
      olm_read_data_raw(stream, number, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr,
                        &err, &status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(std::memcmp(p, data.data(), bytes), 0);
    }
    ++number;
  }
  olm_close_data_file(stream, &err, &status);
  EXPECT_EQ(status, 0);
}

TEST_F(OlmData, CompressedBlocks) {
  const int32_t dim[] = {2, 64, 64};
  std::vector<float> data(64 * 64);
  // Each of the 64 rows holds the same numbers from 0 to 63, so the array shrinks well below its
  // 16384 bytes with either method.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 64);
  for (int method : {GzipCompression, ZCompression}) {
    SCOPED_TRACE(method);
    olmio_reset();
    olm_set_datacompression(method);
    const std::string name = dir.file("c" + std::to_string(method) + ".olm");
    int err = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
    olm_write_data(stream, 1, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    EXPECT_EQ(olmdatatest_header(stream, 1, 1, "Compression"), olm_compression2string(method));
    // Both sizes are fetched while the stream is open, because they are needed to take the closed
    // file apart.
    std::string binsize = olmdatatest_header(stream, 1, 1, "OLM_BinarySize");
    std::string textsize = olmdatatest_header(stream, 1, 1, "OLM_HeaderSize");
    olm_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0);

    // The binary section holds the compressed stream, padded with blanks to 512.
    const std::string file = olm_read_bytes(name);
    const size_t textlen = std::stoul(textsize);
    const size_t binlen = std::stoul(binsize);
    EXPECT_EQ(binlen % 512, 0u);
    EXPECT_LT(binlen, data.size() * sizeof(float));
    // The file consists of this block alone, so the binary section starts right after the header
    // text, at textlen.
    ASSERT_EQ(file.size(), textlen + binlen);
    std::vector<float> inflated(data.size());
    size_t got = 0;
    int cerr = 0;
    // The whole padded section is passed in, not the exact length of the compressed stream.
    // Inflating must stop where the stream ends and ignore the blanks behind it.
    ASSERT_EQ(cmpr_inflate(inflated.data(), inflated.size() * 4, file.data() + textlen, binlen,
                           method, &got, &cerr),
              0);
    EXPECT_EQ(inflated, data);
    if (method == GzipCompression) {
      // A gzip stream starts with the bytes 1f 8b. The other method uses a different wrapper, so
      // the check is limited to gzip.
      EXPECT_EQ(file.substr(textlen, 2), "\x1f\x8b");
    }
    // The compressed stream does not fill its last 512 bytes, so the file ends with padding.
    EXPECT_EQ(file.back(), ' ');

    stream = olm_open_data_file(name.c_str(), "read", &err, &status);
    void* p = nullptr;
    size_t len = 0;
    olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    EXPECT_EQ(std::memcmp(p, data.data(), data.size() * 4), 0);
    olm_close_data_file(stream, &err, &status);
  }
}

// Data that do not compress into their own size are refused, the block is
// never written and the file stays usable.
TEST_F(OlmData, IncompressibleDataAreRefused) {
  olm_set_datacompression(GzipCompression);
  const int32_t dim[] = {1, 1000};
  std::vector<uint16_t> noise(1000);
  uint32_t s = 12345;
  // A simple generator with a fixed start gives the same noise in each run. The 32-bit product
  // wraps around by design, and the upper 16 bits are taken, as the lower ones of such a generator
  // repeat quickly.
  for (auto& v : noise) v = static_cast<uint16_t>((s = s * 1103515245u + 12345u) >> 16);
  // Three shorts are 6 bytes, while the header and trailer of a gzip stream alone take 18, so the
  // result cannot fit into the size of the data.
  const int32_t small[] = {1, 3};
  const std::string name = dir.file("noise.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  testing::internal::CaptureStderr();
  olm_write_data(stream, 1, 1, small, noise.data(), OLM_MT_UNSIGNED_SHORT, &err, &status);
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, WriteDataError);
  EXPECT_EQ(status, status_error);
  // Searched for and not compared as a whole, because other messages may be printed around this
  // one.
  EXPECT_NE(printed.find("ERROR: put_compressed_block cmpr_deflate (errval=-1)\n"),
            std::string::npos);
  // Compression is turned off before the second block, so the same stream is used again after the
  // refusal and the noise can be stored as it is.
  olm_set_datacompression(UnCompressed);
  olm_write_data(stream, 2, 1, dim, noise.data(), OLM_MT_UNSIGNED_SHORT, &err, &status);
  ASSERT_EQ(status, 0);
  olm_close_data_file(stream, &err, &status);
  ASSERT_EQ(status, 0);
  stream = olm_open_data_file(name.c_str(), "read", &err, &status);
  ASSERT_EQ(status, 0);
  // The refused block must not have left a header behind, or a reader would find a block without
  // data.
  EXPECT_EQ(olm_test_header(stream, 1, 1, &err, &status), 0);
  void* p = nullptr;
  size_t len = 0;
  olm_read_data(stream, 2, 1, nullptr, &len, &p, OLM_MT_UNSIGNED_SHORT, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(std::memcmp(p, noise.data(), 2000), 0);
  olm_close_data_file(stream, &err, &status);
}

// A block whose data lie in an external file named without extension; the
// file on disk ends in ".".
TEST_F(OlmData, ExternalBinaryFile) {
  const int16_t values[] = {1, -2, 300, -400, 5, 6};
  std::string ext = "XXXXXXXX";  // 8 bytes before the data
  // The values are appended as they lie in memory, in the byte order of this machine. The
  // ByteOrder key must therefore be taken from olm_byteorder and not be fixed.
  ext.append(reinterpret_cast<const char*>(values), sizeof values);
  olm_write_bytes(dir.file("frames."), ext);
  const char* order = olm_byteorder() == OLM_BO_LOW_BYTE_FIRST ? "LowByteFirst" : "HighByteFirst";
  // The file itself is only a header of 512 bytes with a binary size of 0. The position of 8 skips
  // the leading bytes of the external file, and 3 by 2 shorts account for the 12 bytes after them.
  olm_write_bytes(
      dir.file("ext.olm"),
      olmdatatest_header_section({"OLM_DataBlockID = 1.Image.Psd ;", "OLM_BinarySize = 0 ;",
                                  "OLM_BinaryFileName = frames ;", "OLM_BinaryFilePosition = 8 ;",
                                  "Dim_1 = 3 ;", "Dim_2 = 2 ;", "DataType = SignedShort ;",
                                  std::string("ByteOrder = ") + order + " ;"}));
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(dir.file("ext.olm").c_str(), "read", &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  void* p = nullptr;
  size_t len = 0;
  // Reading as int makes the library widen the shorts, and the negative values show that the sign
  // is kept.
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_INT, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  const int32_t* got = static_cast<const int32_t*>(p);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], values[i]);
  olm_close_data_file(stream, &err, &status);

  // Without the external file the read fails, and the file stays usable.
  std::remove(dir.file("frames.").c_str());
  stream = olm_open_data_file(dir.file("ext.olm").c_str(), "read", &err, &status);
  testing::internal::CaptureStderr();
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_INT, &err, &status);
  // The failure comes from the read, which is where the external file is opened. The header is
  // still available, as the lookup of Dim_1 shows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: get_binary_array: fopen\n");
  EXPECT_EQ(err, CouldNotGetBinaryArray);
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "Dim_1"), "3");
  olm_close_data_file(stream, &err, &status);
}

// Damaged or absurd blocks fail with the library's error values, before any
// array is allocated where the header promises more than the file holds.
TEST_F(OlmData, BadBlocksFailCleanly) {
  // One binary section of 512 blanks, for the rows in which the contents do not matter.
  const std::string tail(512, ' ');
  // The keys are added to the one that names the block, and binary is what follows the header in
  // the file. A null message means that only the error value is checked and not the printed text.
  struct Row {
    const char* what;
    std::vector<std::string> keys;
    std::string binary;
    int errval;
    const char* message;
  };
  // 64 zero bytes are the data of 16 floats, so a block with Dim_1 = 16 would be complete. The
  // rows that use this stream go wrong because of other keys or the damaged byte.
  std::vector<unsigned char> z(64, 0);
  std::vector<unsigned char> packed(128);
  size_t plen = 0;
  ASSERT_EQ(cmpr_deflate(packed.data(), packed.size(), z.data(), z.size(), GzipCompression, &plen,
                         nullptr),
            0);
  std::string gz(reinterpret_cast<const char*>(packed.data()), plen);
  std::string broken = gz;
  // Changes bits in the middle of the stream, so its beginning still looks like gzip and the
  // damage is met only while inflating.
  broken[plen / 2] = static_cast<char>(broken[plen / 2] ^ 0x5a);
  // Padded to the 512 bytes that OLM_BinarySize announces, as the library itself would write it.
  gz.resize(512, ' ');
  broken.resize(512, ' ');
  // Without a DataType key an element counts as 4 bytes: 60000 * 60000 * 4 = 14400000000, too
  // large for 32 bits, so the size must be computed in a wider type. In the second row 512 * 512 *
  // 4 equals the announced binary size, so only the bytes really in the file reveal the gap.
  // Deflate expands at most about 1032 to 1, so 512 bytes yield roughly half a megabyte, far from
  // 7200000000. In the row after it, 64 inflated bytes face 100 * 4 = 400.
  const Row rows[] = {
      {"more than the section holds",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 60000 ;", "Dim_2 = 60000 ;"},
       tail,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: read bytes 512 less than array size 14400000000\n"},
      {"more than the file holds",
       {"OLM_BinarySize = 1048576 ;", "Dim_1 = 512 ;", "Dim_2 = 512 ;"},
       tail,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: read bytes 512 less than array size 1048576\n"},
      {"compressed, absurd size",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 60000 ;", "Dim_2 = 30000 ;",
        "Compression = GzipCompression ;"},
       gz,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: 512 compressed bytes cannot hold an array of 7200000000 bytes\n"},
      {"compressed, too short",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 100 ;", "Compression = GzipCompression ;"},
       gz,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: read bytes 64 less than array size 400\n"},
      {"compressed, corrupt",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 16 ;", "Compression = Gzip ;"},
       broken,
       CouldNotGetBinaryArray,
       nullptr},
      {"unknown compression",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 16 ;", "Compression = lzw ;"},
       tail,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: unknown compression\n"},
      {"no dimensions",
       {"OLM_BinarySize = 512 ;"},
       tail,
       CouldNotGetBinaryArray,
       "ERROR: get_binary_array: no dimensions\n"},
      {"unknown data type",
       {"OLM_BinarySize = 512 ;", "Dim_1 = 4 ;", "DataType = Complex ;"},
       tail,
       CouldNotGetBinaryArray,
       nullptr},
      {"negative size",
       {"OLM_BinarySize = 512 ;", "Dim_1 = -4 ;"},
       tail,
       CouldNotGetBinaryArray,
       nullptr},
  };
  // Only arrays of up to 1 MiB may be allocated: a test that tried to allocate
  // what the header promises would see CouldNotMallocMemory.
  olm_data_allocation_limit(1 << 20);
  int fileno = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> keys = {"OLM_DataBlockID = 1.Image.Psd ;"};
    // The key that names the block comes first, so each damaged block is found as block 1 of chain
    // 1.
    keys.insert(keys.end(), r.keys.begin(), r.keys.end());
    const std::string name = dir.file("bad" + std::to_string(fileno++) + ".olm");
    olm_write_bytes(name, olmdatatest_header_section(keys) + r.binary);
    int err = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "read", &err, &status);
    // Opening must succeed even for these blocks. The contradictions between keys and data matter
    // only when the array is read.
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    void* p = nullptr;
    size_t len = 0;
    testing::internal::CaptureStderr();
    olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, r.errval);
    EXPECT_EQ(status, status_error);
    if (r.message) {
      EXPECT_EQ(printed, r.message);
    }
    // The raw read converts nothing but must end with the same error, since it needs the same
    // array size and the same stored bytes.
    olm_read_data_raw(stream, 1, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr, &err,
                      &status);
    EXPECT_EQ(err, r.errval);
    olm_close_data_file(stream, &err, &status);
    // A failed read must not spoil the stream for the close.
    EXPECT_EQ(status, 0);
  }
}

TEST_F(OlmData, AllocationFailuresAndAddressingErrors) {
  const int32_t dim[] = {2, 100, 100};
  std::vector<float> data(10000, 2.5f);
  const std::string name = dir.file("alloc.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  olm_write_data(stream, 1, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);

  // The array takes 40000 bytes, so a limit of 1000 makes the library's allocation fail without
  // using up real memory.
  olm_data_allocation_limit(1000);
  void* p = nullptr;
  size_t len = 0;
  testing::internal::CaptureStderr();
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: get_binary_array: malloc\n");
  EXPECT_EQ(err, CouldNotMallocMemory);
  EXPECT_EQ(status, status_error);
  // Storing floats as doubles needs an array of 80000 bytes for the converted values, which brings
  // the write to the same limit.
  olm_set_datatype(OLM_DT_DOUBLE_VALUE);
  olm_write_data(stream, 2, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, CouldNotMallocMemory);
  // Both settings outlive the failed calls, so they are put back by hand: type 0 lets the caller's
  // type decide again, and limit 0 allows the allocations that follow.
  olm_set_datatype(0);
  olm_data_allocation_limit(0);

  // The file is still usable.
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(static_cast<float*>(p)[9999], 2.5f);

  struct Row {
    const char* what;
    int stream;
    int32_t number;
    int chain;
    int errval;
  };
  const Row rows[] = {{"missing block", stream, 7, 1, CouldNotFindHeader},
                      {"missing chain", stream, 1, 5, CouldNotFindHeader},
                      {"stream out of range", 25, 1, 1, InvalidStream},
                      {"free stream", stream + 1, 1, 1, NoFileOpen}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The converting and the raw read are given the same address and must agree on the error,
    // whatever p and len still hold from earlier calls.
    olm_read_data(r.stream, r.number, r.chain, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
    EXPECT_EQ(err, r.errval);
    EXPECT_EQ(status, status_error);
    olm_read_data_raw(r.stream, r.number, r.chain, nullptr, &len, &p, nullptr, nullptr, nullptr,
                      nullptr, &err, &status);
    EXPECT_EQ(err, r.errval);
  }
  // Bad arguments of the writes.
  const int32_t nodim[] = {2, 0, 5};
  const int32_t zerodim[] = {0};
  olm_write_data(stream, 4, 1, zerodim, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, MissingArrayDimensions);
  olm_write_data(stream, 4, 1, nullptr, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, MissingArrayDimensions);
  olm_write_data(stream, 4, 1, nodim, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, MissingArrayDimensions);
  olm_write_data(stream, 4, 1, dim, nullptr, OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, CouldNotWriteBinary);
  olm_write_data(stream, 4, 1, dim, data.data(), OLM_MT_INVALID, &err, &status);
  EXPECT_EQ(err, DataConversionFailed);
  // The arguments after the type are offset 0, byte order 7 and raster number 1. The 7 is no byte
  // order, and the write must refuse it and not store a block that cannot be read.
  olm_write_data_raw(stream, 4, 1, dim, data.data(), OLM_DT_FLOAT_VALUE, 0, 7, 1, &err, &status);
  EXPECT_EQ(err, CouldNotWriteBinary);
  olm_write_data(25, 4, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, InvalidStream);
  olm_close_data_file(stream, &err, &status);
  EXPECT_EQ(status, 0);

  // A file opened for reading takes no data.
  stream = olm_open_data_file(name.c_str(), "read", &err, &status);
  // The address and the array are valid, so the mode of the stream is the only reason for the
  // refusal.
  olm_write_data(stream, 5, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
  EXPECT_EQ(err, FileIsNotWritable);
  olm_close_data_file(stream, &err, &status);
}

// Rewriting the data of a block with fewer dimensions removes the surplus
// Dim_ keys, and keys at their defaults are removed.
TEST_F(OlmData, RewrittenBlockKeepsOnlyItsOwnDescription) {
  const int32_t dim3[] = {3, 4, 4, 2};
  const int32_t dim2[] = {2, 4, 4};
  std::vector<float> data(32, 1.0f);
  const std::string name = dir.file("rewrite.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  // The first write stores an offset of 5 and three dimensions, so there are keys that the second
  // write has to take away.
  olm_set_datavalueoffset(5);
  olm_write_data(stream, 1, 1, dim3, data.data(), OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);
  olm_set_datavalueoffset(0);
  // Only 4 * 4 = 16 of the 32 values are written now. A Dim_3 of 2 left behind would promise twice
  // the data that the block holds.
  olm_write_data(stream, 1, 1, dim2, data.data(), OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  // A key that the block lacks is also looked for in the general header, so "<missing>" means that
  // neither of them has it.
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "Dim_3"), "<missing>");
  EXPECT_EQ(olmdatatest_header(stream, 1, 1, "DataValueOffset"), "<missing>");
  int32_t* pdim = nullptr;
  size_t len = 0;
  void* p = nullptr;
  // Reading relies on the keys that are left: two dimensions, and element 15 as the last of the 16
  // values.
  olm_read_data(stream, 1, 1, &pdim, &len, &p, OLM_MT_FLOAT, &err, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(pdim[0], 2);
  EXPECT_EQ(static_cast<float*>(p)[15], 1.0f);
  olm_close_data_file(stream, &err, &status);
}

// A whole file written under a compressed name reads back with its arrays,
// also with compressed blocks inside.
TEST_F(OlmData, CompressedFileRoundTrip) {
  const int32_t dim[] = {2, 40, 30};
  for (int blocks : {UnCompressed, ZCompression}) {
    SCOPED_TRACE(blocks);
    olmio_reset();
    olm_set_datacompression(blocks);
    // The ending .gz makes the library compress the file as a whole. This is independent of the
    // setting for blocks, so the loop covers plain blocks and blocks that are compressed already.
    const std::string name = dir.file("whole" + std::to_string(blocks) + ".olm.gz");
    int err = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    for (int image = 1; image <= 2; ++image) {
      for (int chain : {1, -1}) {
        std::vector<float> data = olmdatatest_image(40, 30, image, chain);
        olm_write_data(stream, image, chain, dim, data.data(), OLM_MT_FLOAT, &err, &status);
        ASSERT_EQ(status, 0) << olm_report_data_error(err);
      }
    }
    olm_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    // Looked at only after the close, when the packed file is complete on disk. The leading 1f 8b
    // must be there for both block settings, since it belongs to the file and not to a block.
    const std::string packed = olm_read_bytes(name);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b");

    stream = olm_open_data_file(name.c_str(), "read", &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    for (auto [image, chain] : {std::pair{1, 1}, {1, -1}, {2, 1}, {2, -1}}) {
      SCOPED_TRACE("image " + std::to_string(image) + " chain " + std::to_string(chain));
      void* p = nullptr;
      size_t len = 0;
      olm_read_data(stream, image, chain, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
      ASSERT_EQ(status, 0) << olm_report_data_error(err);
      std::vector<float> data = olmdatatest_image(40, 30, image, chain);
      // The floats are stored without conversion or offset, so they come back with identical
      // bytes.
      EXPECT_EQ(std::memcmp(p, data.data(), data.size() * sizeof(float)), 0);
    }
    olm_close_data_file(stream, &err, &status);
  }
}

// Damaged copies of a file with an uncompressed, a gzip and a zlib block:
// reading every block as "float" and as stored never crashes and fails only
// with the library's error values.
TEST_F(OlmData, DamagedBlocksReadWithErrorValues) {
  // The fixed seed makes each run damage the file in the same way, so the mutation number in a
  // failure message is enough to find the case again.
  constexpr uint32_t seed = 515;
  constexpr int count = 2000;
  // Replacements that are out of range, overflow 32 bits, name another valid method or type, or
  // are no number at all. "65536*65536" is an expression whose product is 2 to the power of 32.
  const char* const values[] = {
      "-1",           "0",    "2147483647",  "65536*65536",  "1e9", "Gzip",
      "ZCompression", "None", "DoubleValue", "UnsignedByte", "x"};
  const char* const keys[] = {"Dim_1",
                              "Dim_2",
                              "Compression",
                              "DataType",
                              "ByteOrder",
                              "DataValueOffset",
                              "DataRasterConfiguration",
                              "OLM_BinarySize"};
  const int32_t dim[] = {2, 32, 16};
  std::vector<float> data(512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<float>(i % 17);
  const std::string name = dir.file("valid.olm");
  int err = 0;
  int status = 0;
  olm_set_minimumheadersize(512);
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  for (int method : {UnCompressed, GzipCompression, ZCompression}) {
    olm_set_datacompression(method);
    // The compression constant also serves as the block number. The read loop asks for blocks 1, 2
    // and 3, so it reaches all three blocks only while the constants have these values.
    olm_write_data(stream, method, 1, dim, data.data(), OLM_MT_FLOAT, &err, &status);
    ASSERT_EQ(status, 0);
  }
  olm_close_data_file(stream, &err, &status);
  const std::string valid = olm_read_bytes(name);

  std::mt19937 rng(seed);
  // Gives an index from 0 to n - 1, or 0 if n is 0. The plain remainder is used because the
  // results of the standard distributions differ between libraries, and with them the mutations.
  auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % (n ? n : 1)); };
  // Room for the 2048 bytes of the valid array. A mutated header can promise more, for instance
  // with DoubleValue, and the raw read then has to refuse and not write past the end.
  std::vector<float> buffer(512);
  int readable = 0;
  // One capture spans the whole loop, because the many expected error messages are of no interest.
  testing::internal::CaptureStderr();
  for (int i = 0; i < count; ++i) {
    // Each mutation starts from the valid file, so damage does not add up.
    std::string bytes = valid;
    switch (rng() % 3) {
      case 0:  // flipped bytes anywhere
        // One to six changes of a single bit each. The same bit may be hit twice, which restores
        // it.
        for (size_t n = 1 + pick(6); n > 0; --n)
          bytes[pick(bytes.size())] ^= static_cast<char>(1 << pick(8));
        break;
      case 1:  // cut
        // The new length is between 0 and one less than the old, so an empty file is possible.
        bytes.resize(pick(bytes.size()));
        break;
      default: {  // another value of a description key
        const char* key = keys[pick(std::size(keys))];
        // The search starts at a random place to reach the keys of different blocks. If the key
        // does not occur behind that place, the first one in the file is taken.
        size_t at = bytes.find(key, pick(bytes.size()));
        if (at == std::string::npos) at = bytes.find(key);
        size_t value = bytes.find("= ", at);
        size_t end = bytes.find(" ;", at);
        // The match may lie inside a value: "Compression" is also found in "ZCompression ;", and
        // there the next " ;" comes before the next "= ". The length computed below would then
        // wrap around, so such a copy is left as it is.
        if (at == std::string::npos || value == std::string::npos || end == std::string::npos ||
            end < value) {
          break;
        }
        // Keeps the "= " and the " ;" and replaces what lies between. A value of another length
        // also moves everything behind it, so later headers no longer start where the sizes say.
        bytes.replace(value + 2, end - value - 2, values[pick(std::size(values))]);
      }
    }
    olm_write_bytes(name, bytes);
    stream = olm_open_data_file(name.c_str(), "read", &err, &status);
    // The library may reject a damaged file as a whole. There is no stream to close in that case.
    if (stream < 0) continue;
    for (int32_t number : {1, 2, 3}) {
      void* p = nullptr;
      size_t len = 0;
      olm_read_data(stream, number, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
      // Blocks may be readable, damaged or gone, so no particular error is expected, only one from
      // the library's list, with a status that agrees with it.
      ASSERT_TRUE(err >= RoutineSucceeded && err <= NoKeyGiven) << "mutation " << i;
      ASSERT_EQ(status, err == RoutineSucceeded ? status_success : status_error);
      if (err == RoutineSucceeded) ++readable;
      p = buffer.data();
      len = buffer.size() * sizeof(float);
      // p and len now describe the caller's buffer of 2048 bytes, so this call also covers the
      // path in which the library does not choose the size.
      olm_read_data_raw(stream, number, 1, nullptr, &len, &p, nullptr, nullptr, nullptr, nullptr,
                        &err, &status);
      ASSERT_TRUE(err >= RoutineSucceeded && err <= NoKeyGiven) << "mutation " << i;
    }
    // However the reads ended, closing must succeed, or streams would be used up over the 2000
    // files.
    olm_close_data_file(stream, &err, &status);
    ASSERT_EQ(status, 0) << "mutation " << i;
  }
  testing::internal::GetCapturedStderr();
  // Up to 6000 reads are tried. Requiring more than 2000 successes ensures that the loop really
  // reaches the data and does not pass merely because files are turned away when opened.
  EXPECT_GT(readable, count);
}

// A block of a file that lives in memory keeps a copy of the data written:
// the caller's array may go away after the write.
TEST_F(OlmData, TemporaryFileKeepsItsOwnCopy) {
  const int32_t dim[] = {1, 4};
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file("scratch", "temp", &err, &status);
  ASSERT_EQ(status, 0);
  {
    std::vector<int32_t> data = {7, -8, 9, 10};
    olm_write_data(stream, 1, 1, dim, data.data(), OLM_MT_INT, &err, &status);
    ASSERT_EQ(status, 0) << olm_report_data_error(err);
    // Overwrites the values in place before the vector goes away, so a library that had kept only
    // the pointer would not return the original numbers.
    data.assign(4, 0);
  }
  void* p = nullptr;
  size_t len = 0;
  // The stored ints are read as doubles, so the copy in memory goes through the same conversion as
  // data from disk.
  olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_DOUBLE, &err, &status);
  ASSERT_EQ(status, 0) << olm_report_data_error(err);
  EXPECT_EQ((std::vector<double>(static_cast<double*>(p), static_cast<double*>(p) + 4)),
            (std::vector<double>{7, -8, 9, 10}));
  olm_close_data_file(stream, &err, &status);
  EXPECT_EQ(status, 0);
}

TEST(OlmRaster, LibraryNamesOfTheRasterFunctions) {
  for (int32_t a = 1; a <= 8; ++a) {
    SCOPED_TRACE(a);
    // The inverse combined with its configuration must give 1, the configuration that changes
    // nothing. The loop checks this for each of the numbers 1 to 8.
    EXPECT_EQ(olm_raster_multiplication(olm_raster_inversion(a), a), 1);
  }
  // Element 0 is the number of axes, and -1 stands for axis 1 running backwards with axis 2
  // unchanged. This is number 2, the configuration of the mirrored block in the test of the stored
  // form.
  const int32_t order2[] = {2, -1, 2};
  EXPECT_EQ(olm_raster_order2number(order2), 2);
  const int32_t dim[] = {2, 3, 2};
  const int16_t src[] = {1, 2, 3, 4, 5, 6};
  int16_t dest[6] = {};
  // Two rows of three values are each turned round: 1 2 3 becomes 3 2 1, and 4 5 6 becomes 6 5 4.
  // The rows themselves keep their order.
  ASSERT_EQ(olm_raster_normalization(dest, src, dim, 2, sizeof(int16_t)), 0);
  EXPECT_EQ((std::vector<int16_t>(dest, dest + 6)), (std::vector<int16_t>{3, 2, 1, 6, 5, 4}));
  testing::internal::CaptureStderr();
  // 99 is no raster number, so the result is -1. The captured text is dropped, as only the return
  // value matters here.
  EXPECT_EQ(olm_raster_normalization(dest, src, dim, 99, sizeof(int16_t)), -1);
  testing::internal::GetCapturedStderr();
}

}  // namespace
