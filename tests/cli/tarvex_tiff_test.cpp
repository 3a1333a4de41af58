// Runs of the tarvex program on TIFF input: the same frames and geometry
// give the same output as from an OLM file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"

namespace {

// Writes three small ring images twice, as pages of an LZW-compressed TIFF file and as images of
// an OLM file, then runs tarvex on both with the same geometry options. The two outputs are
// compared image by image: sizes, data and the header keys listed in the loop. Both inputs are
// filled from the same tiff_frame result, so a difference points to how the program reads its
// input. A last run repeats the TIFF case for different thread counts.
constexpr uint32_t TIFF_W = 48, TIFF_H = 40;

// A frame of 16-bit counts: a ring around (20, 22) whose height depends on k.
std::vector<uint16_t> tiff_frame(int k) {
  std::vector<uint16_t> v(TIFF_W * TIFF_H);
  for (uint32_t r = 0; r < TIFF_H; r++)
    for (uint32_t c = 0; c < TIFF_W; c++) {
      const int d2 = (static_cast<int>(c) - 20) * (static_cast<int>(c) - 20) +
                     (static_cast<int>(r) - 22) * (static_cast<int>(r) - 22);
      // The ring lies 900, 1800 or 2700 above the slope c + r, so mixed-up pages show. The
      // background is at most 10 + 47 + 39 = 96.
      v[r * TIFF_W + c] = static_cast<uint16_t>((d2 > 80 && d2 < 150 ? 900 * k : 10) + c + r);
    }
  return v;
}

TEST(TarvexTiff, OutputEqualsThatOfTheSameFramesAsOlm) {
  CliDir dir;
  std::vector<CliImage> images;
  TIFF* tif = TIFFOpen(dir.file("frames.tif").c_str(), "wb");
  ASSERT_NE(tif, nullptr);
  for (int k = 1; k <= 3; k++) {
    std::vector<uint16_t> frame = tiff_frame(k);
    // TIFFWriteDirectory starts the next page with default tags, so they are set again for each
    // frame.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, TIFF_W);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, TIFF_H);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // 40 rows in strips of 7 give five full strips and a last one of 5 rows.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);
    CliImage im;
    im.number = k;
    im.dim_1 = TIFF_W;
    im.dim_2 = TIFF_H;
    im.data.assign(frame.begin(), frame.end());
    images.push_back(im);
    for (uint32_t r = 0; r < TIFF_H; r++)
      ASSERT_EQ(TIFFWriteScanline(tif, &frame[r * TIFF_W], r, 0), 1);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
  }
  TIFFClose(tif);
  ASSERT_TRUE(cli_write_olm(dir.file("frames.olm"), images));

  const std::string geometry =
      "-i1cen 20.5 22.5 -i1dis 0.1 -i1wvl 1e-10 -i1pix 1e-3 1.2e-3 -i1rot 0.05 -0.08 0.3 -i1dum -1 "
      "-i1ddum 0.1 ";
  const CliRun t = cli_run(dir, cli_program("tarvex"), geometry + "frames.tif t.olm");
  ASSERT_EQ(t.code, 0) << t.err;
  const CliRun o = cli_run(dir, cli_program("tarvex"), geometry + "frames.olm o.olm");
  ASSERT_EQ(o.code, 0) << o.err;
  for (int32_t k = 1; k <= 3; k++) {
    SCOPED_TRACE(k);
    const CliRead a = cli_read_olm(dir.file("t.olm"), k);
    const CliRead b = cli_read_olm(dir.file("o.olm"), k);
    ASSERT_TRUE(a.found);
    ASSERT_TRUE(b.found);
    EXPECT_EQ(a.dim_1, b.dim_1);
    EXPECT_EQ(a.dim_2, b.dim_2);
    EXPECT_EQ(a.data, b.data);
    // Equal outputs could both be blank. The input background stays below 97, so values above 800
    // show that the ring came through.
    EXPECT_GT(std::count_if(a.data.begin(), a.data.end(), [](float v) { return v > 800.0f; }), 100);
    for (const char* key : {"Center_1", "Center_2", "PSize_1", "PSize_2", "SampleDistance",
                            "WaveLength", "Offset_1", "Offset_2", "ProjectionType"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(cli_read_key(dir.file("t.olm"), k, key), cli_read_key(dir.file("o.olm"), k, key));
    }
  }
  // The pages read ahead: the same bytes for any thread count.
  cli_expect_same_output_any_threads(dir, geometry + "frames.tif a.olm", "a.olm");
}

}  // namespace
