// TIFF files read through the data interface: pages as blocks of chain 1,
// every pixel as written, and bad files refused with a clear status.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/olm_files.h"
#include "tests/support/tiff_files.h"

namespace {

// The fixture adds nothing of its own; the tests take their file paths from dir, inherited from
// OlmFileTest.
class TiffFile : public OlmFileTest {};

// The same six pages are written once per order letter and read back through one stream each time,
// so the two passes must give identical results whatever the order in the file.
TEST_F(TiffFile, EveryPageReadsAsWrittenInBothByteOrders) {
  // The pages differ in size, sample type and compression, and five of the six have unequal sides,
  // so a swap of width and height shows up.
  const std::vector<TiffPage> pages = {
      tiff_page(5, 7, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_LZW, 3),
      tiff_page(20, 17, SAMPLEFORMAT_INT, 32, OLM_DT_SIGNED_INTEGER, COMPRESSION_ADOBE_DEFLATE, 0),
      tiff_page(3, 2, SAMPLEFORMAT_IEEEFP, 32, OLM_DT_FLOAT_VALUE, COMPRESSION_NONE, 2),
      tiff_page(4, 4, SAMPLEFORMAT_UINT, 8, OLM_DT_UNSIGNED_BYTE, COMPRESSION_NONE, 1),
      tiff_page(6, 3, SAMPLEFORMAT_INT, 16, OLM_DT_SIGNED_SHORT, COMPRESSION_PACKBITS, 2),
      tiff_page(33, 9, SAMPLEFORMAT_UINT, 32, OLM_DT_UNSIGNED_INTEGER, COMPRESSION_NONE, 0),
  };
  for (const char* order : {"l", "b"}) {
    SCOPED_TRACE(order);
    const std::string name = dir.file(std::string("pages_") + order + ".tif");
    ASSERT_TRUE(tiff_write(name, pages, order));
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0) << errval;
    for (size_t k = 0; k < pages.size(); k++) {
      // Blocks are numbered from 1, so pages[0] is asked for as number 1 of chain 1.
      SCOPED_TRACE(k + 1);
      const TiffPage& p = pages[k];
      int32_t* dim = nullptr;
      size_t bytes = 0;
      void* data = nullptr;
      int type = 0, byteorder = 0;
      int32_t offset = 0, raster = 0;
      olm_read_data_raw(stream, static_cast<int32_t>(k + 1), 1, &dim, &bytes, &data, &type, &offset,
                        &byteorder, &raster, &errval, &status);
      ASSERT_EQ(status, 0) << errval;
      // dim[0] holds the number of dimensions and the sizes follow, width first: the first page
      // gives 2, 5, 7.
      EXPECT_EQ(dim[0], 2);
      EXPECT_EQ(dim[1], static_cast<int32_t>(p.width));
      EXPECT_EQ(dim[2], static_cast<int32_t>(p.height));
      EXPECT_EQ(type, p.olm_type);
      // The machine's own order is expected for the "b" file too. The pixels must therefore arrive
      // already swapped, which is also what lets the memcmp below work in both passes.
      EXPECT_EQ(byteorder, olm_byteorder());
      EXPECT_EQ(raster, 1);
      // This check has to stop the test, because memcmp would otherwise read past the shorter
      // array. The first page has 5 * 7 * 2 = 70 bytes.
      ASSERT_EQ(bytes, p.pixels.size());
      EXPECT_EQ(std::memcmp(data, p.pixels.data(), bytes), 0);
    }
    int32_t* dim = nullptr;
    size_t bytes = 0;
    void* data = nullptr;
    // Number 7 is asked for where six pages exist. The status is checked before the close call,
    // which sets it again.
    olm_read_data(stream, static_cast<int32_t>(pages.size() + 1), 1, &dim, &bytes, &data,
                  OLM_MT_FLOAT, &errval, &status);
    EXPECT_NE(status, 0) << "no page after the last";
    olm_close_data_file(stream, &errval, &status);
    EXPECT_EQ(status, 0);
  }
}

// Covers the converting read, where the caller names the element type, as opposed to the raw read
// of the test above.
TEST_F(TiffFile, ConvertedReadGivesThePixelValues) {
  const TiffPage p =
      tiff_page(9, 5, SAMPLEFORMAT_IEEEFP, 32, OLM_DT_FLOAT_VALUE, COMPRESSION_LZW, 2);
  const std::string name = dir.file("float.tiff");
  ASSERT_TRUE(tiff_write(name, {p}, "b"));
  int errval = 0, status = 0;
  const int stream = olm_open_data_file(name.c_str(), "old", &errval, &status);
  ASSERT_GE(stream, 0) << errval;
  int32_t* dim = nullptr;
  size_t bytes = 0;
  void* data = nullptr;
  olm_read_data(stream, 1, 1, &dim, &bytes, &data, OLM_MT_DOUBLE, &errval, &status);
  ASSERT_EQ(status, 0) << errval;
  const double* v = static_cast<const double*>(data);
  // 9 * 5 = 45 pixels of 4 bytes each; pixel k starts at byte 4 * k of the written data.
  for (size_t k = 0; k < 45; k++) {
    float expected = 0;
    std::memcpy(&expected, &p.pixels[k * 4], 4);
    // Exact comparison is right here, since a double holds each float value without rounding.
    EXPECT_EQ(v[k], static_cast<double>(expected)) << k;
  }
  olm_close_data_file(stream, &errval, &status);
}

TEST_F(TiffFile, BadFilesAreRefused) {
  // A complete file that differs from the accepted ones by its three samples per pixel, written
  // with libtiff directly.
  const std::string rgb = dir.file("rgb.tif");
  {
    TIFF* tif = TIFFOpen(rgb.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row is 2 pixels of 3 samples, so 6 bytes, and it serves for both rows.
    unsigned char row[6] = {1, 2, 3, 4, 5, 6};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFWriteScanline(tif, row, 1, 0);
    TIFFClose(tif);
  }
  const std::string whole = dir.file("whole.tif");
  ASSERT_TRUE(tiff_write(
      whole,
      {tiff_page(64, 64, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_NONE, 64)},
      "l"));
  // Kept for two uses: the damaged copies are cut from it, and the last block compares the file
  // with it.
  const std::string bytes = olm_read_bytes(whole);
  // The pixels come first (after the 8-byte file header) and the directory
  // last: a file cut in the middle keeps neither, one with its pixels
  // overwritten keeps its directory but loses its data.
  olm_write_bytes(dir.file("cut.tif"), bytes.substr(0, bytes.size() / 2));
  // Just the file header is left, so the directory it points to lies past the end of the file.
  olm_write_bytes(dir.file("header.tif"), bytes.substr(0, 8));
  int errval = 0, status = 0;
  for (const char* name : {"rgb.tif", "cut.tif", "header.tif"}) {
    SCOPED_TRACE(name);
    // The capture surrounds the open call because the message must name the refused file.
    testing::internal::CaptureStderr();
    const int stream = olm_open_data_file(dir.file(name).c_str(), "read", &errval, &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream, -1);
    EXPECT_EQ(errval, CouldNotOpenFile);
    EXPECT_NE(err.find(dir.file(name)), std::string::npos) << err;
  }
  {
    SCOPED_TRACE("strips cut short after the directory was read");
    const std::string shortened = dir.file("short.tif");
    ASSERT_TRUE(tiff_write(
        shortened,
        {tiff_page(64, 64, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_NONE, 8)},
        "l"));
    // The file is still whole at this point, so opening must succeed; the error has to come from
    // the read.
    const int stream = olm_open_data_file(shortened.c_str(), "read", &errval, &status);
    ASSERT_GE(stream, 0);
    // The pixels take 64 * 64 * 2 = 8192 bytes after the 8-byte header, and 4096 of them stay.
    std::filesystem::resize_file(shortened, 8 + 64 * 64);  // half the pixels are gone
    int32_t* dim = nullptr;
    size_t n = 0;
    void* data = nullptr;
    testing::internal::CaptureStderr();
    olm_read_data(stream, 1, 1, &dim, &n, &data, OLM_MT_FLOAT, &errval, &status);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_EQ(errval, CouldNotGetBinaryArray);
    EXPECT_NE(err.find("short.tif"), std::string::npos) << err;
    olm_close_data_file(stream, &errval, &status);
  }
  {
    SCOPED_TRACE("only reading modes take a TIFF file");
    const int stream = olm_open_data_file(whole.c_str(), "any", &errval, &status);
    EXPECT_EQ(stream, -1);
    // A refused open must also leave the file's content as it was.
    EXPECT_EQ(olm_read_bytes(whole), bytes);
  }
}

TEST(TiffSignature, ByteOrderMarks) {
  // The length is given apart from the text because the heads contain zero bytes: strlen would
  // stop after "MM" in "MM\0*". The number after the mark must be stored in the order the mark
  // names, so "MM*\0" is refused although "II*\0" is accepted, and three bytes are too few to
  // decide.
  const struct {
    const char* head;
    size_t n;
    bool tiff;
  } rows[] = {
      {"II*\0", 4, true}, {"MM\0*", 4, true},  {"II+\0", 4, true},  {"MM\0+", 4, true},
      {"II*", 3, false},  {"MM*\0", 4, false}, {"{\n  ", 4, false}, {"IM*\0", 4, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.head);
    EXPECT_EQ(olm_is_tiff_signature(reinterpret_cast<const unsigned char*>(r.head), r.n), r.tiff);
  }
}

}  // namespace
