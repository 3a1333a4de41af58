// Reading input images: files of image blocks, header keys under the
// block's options, dummy rules, binning on read, variances, pass-header mode
// and the failures of reading.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "tests/framework/OrvaImage_files.h"
#include "tests/support/fault_sweep.h"
#if TARVEX_TIFF
#include "tests/support/tiff_files.h"
#endif

namespace {

// Serves as a relative and an absolute tolerance at once where dummies are compared: for a dummy
// of 1e6 it allows a difference of about 1, and for a dummy of 0 it still allows 1e-6.
constexpr float kTol = 1e-6f;
// Inputs must exist and may not be written: a missing file gives FileNotFound under this mode
// instead of being created.
constexpr int32_t kInput = IO_Old | IO_FileProtect;

using ReadImageTest = OrvaImageFileTest;

// Writes one file with an image for each row and opens it once. Each row then reads its own image
// with its own options, so header values and options meet in all the combinations of the table.
TEST_F(ReadImageTest, DummyRulesOfHeaderAndOptions) {
  struct Row {
    const char* name;
    const char* dummy;    // header "Dummy", null: absent
    const char* ddummy;   // header "DDummy", null: absent
    const char* odummy;   // dummy option, null: not set
    const char* oddummy;  // tolerance option, null: not set
    float want_dummy;
    // The flags tell where a value came from: 1 for the header or a default rule, -1 for an
    // option.
    int want_dummy_flag;
    float want_ddummy;
    int want_ddummy_flag;
  };
  // The expected tolerances agree with a floor of 0.1 that grows to 1e-5 of the size of the dummy:
  // -1 and 10 give 0.1, but 1e6 gives 10. A header tolerance of 0.01 is raised to that floor. A
  // dummy from the option also drops the header's tolerance of 0.5, which belonged to the dummy it
  // replaces.
  const Row rows[] = {
      {"no dummy anywhere", nullptr, nullptr, nullptr, nullptr, 0.0f, 1, 0.1f, 1},
      {"dummy -1 without tolerance", "-1", nullptr, nullptr, nullptr, -1.0f, 1, 0.1f, 1},
      {"dummy 1e6 without tolerance", "1e6", nullptr, nullptr, nullptr, 1e6f, 1, 10.0f, 1},
      {"small tolerance is raised", "-1", "0.01", nullptr, nullptr, -1.0f, 1, 0.1f, 1},
      {"larger tolerance stays", "-1", "0.5", nullptr, nullptr, -1.0f, 1, 0.5f, 1},
      {"option dummy resets tolerance", "-1", "0.5", "-2", nullptr, -2.0f, -1, 0.1f, -1},
      {"option tolerance wins", "-1", "0.5", "-2", "0.3", -2.0f, -1, 0.3f, -1},
      {"option dummy on a header without", nullptr, nullptr, "5*2", nullptr, 10.0f, -1, 0.1f, -1},
  };
  std::vector<OlmTestBlock> blocks;
  for (int i = 0; i < static_cast<int>(std::size(rows)); i++) {
    OlmTestKeys keys;
    if (rows[i].dummy) keys.emplace_back("Dummy", rows[i].dummy);
    if (rows[i].ddummy) keys.emplace_back("DDummy", rows[i].ddummy);
    // The image number is the row index plus 1; the read loop below relies on this to find the
    // block of its row.
    blocks.push_back(olm_test_image(i + 1, 2, 2, keys));
  }
  const std::string path = make_file("dummy.olm", blocks);
  int status = Success;
  OpenImageFile(&cb, ib, 1, path.c_str(), 1, kInput, status);
  ASSERT_EQ(status, Success);
  for (int i = 0; i < static_cast<int>(std::size(rows)); i++) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    // The rows share the option records of block 1, and set() leaves its flag behind, so both
    // flags are cleared first. Without this, the last row would still carry the tolerance 0.3 of
    // the row before it.
    ib[1].Dummy.I = ib[1].DDummy.I = 0;
    if (r.odummy) set(ib[1].Dummy, r.odummy);
    if (r.oddummy) set(ib[1].DDummy, r.oddummy);
    num[1] = i + 1;
    EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
    ASSERT_EQ(status, Success);
    EXPECT_NEAR(ihb[1].Dummy.V, r.want_dummy, kTol * std::fabs(r.want_dummy) + kTol);
    EXPECT_EQ(ihb[1].Dummy.I, r.want_dummy_flag);
    EXPECT_NEAR(ihb[1].DDummy.V, r.want_ddummy, kTol);
    EXPECT_EQ(ihb[1].DDummy.I, r.want_ddummy_flag);
    EXPECT_EQ(ihb[1].I, 1);
    free_image_memory(&ihb[1]);
  }
}

// Options win over header keys one value at a time: Offset_2 and PSize_2 come from options here,
// while their neighbours along axis 1 keep the header's values.
TEST_F(ReadImageTest, HeaderKeysAndOptionOverrides) {
  // Values may carry units, which are converted on reading: 100_um becomes 1e-4 and 30_deg becomes
  // pi/6.
  const std::string path = make_file("keys.olm", {olm_test_image(1, 3, 2,
                                                                 {{"Offset_1", "5"},
                                                                  {"Offset_2", "-3"},
                                                                  {"Center_1", "10.5"},
                                                                  {"PSize_1", "100_um"},
                                                                  {"SampleDistance", "0.5"},
                                                                  {"WaveLength", "1e-10"},
                                                                  {"DetectorRotation_1", "30_deg"},
                                                                  {"Title", "a title with words"},
                                                                  {"RasterOrientation", "1"},
                                                                  {"ProjectionType", "waxs"},
                                                                  {"AxisType_2", "Angle"}})});
  set(ib[1].Offset[2], "[Offset_1]*2");  // an option may refer to header values
  set(ib[1].PixSiz[2], "2e-4", 1);
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 1, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  const ImgHeadBlk& h = ihb[1];
  EXPECT_FLOAT_EQ(h.Offset[1].V, 5.0f);
  EXPECT_EQ(h.Offset[1].I, 1);
  // The option refers to Offset_1, so the result is 5 * 2 = 10 and the header's own -3 is not
  // used.
  EXPECT_FLOAT_EQ(h.Offset[2].V, 10.0f);
  EXPECT_EQ(h.Offset[2].I, -1);
  EXPECT_FLOAT_EQ(h.Center[1].V, 10.5f);
  EXPECT_FLOAT_EQ(h.PixSiz[1].V, 1e-4f);
  EXPECT_FLOAT_EQ(h.PixSiz[2].V, 2e-4f);
  // The flag is -1 although the option record itself was set with flag 1.
  EXPECT_EQ(h.PixSiz[2].I, -1);  // every value taken from an option is marked -1
  EXPECT_FLOAT_EQ(h.SampleDistance.V, 0.5f);
  EXPECT_FLOAT_EQ(h.WaveLength.V, 1e-10f);
  EXPECT_NEAR(h.DetRot[1].V, std::numbers::pi / 6, 1e-6);
  EXPECT_STREQ(h.Title.V, "a title with words");
  EXPECT_EQ(h.Title.I, 1);
  // The header word is written in lower case and is still recognised.
  EXPECT_EQ(h.Projection.V, IO_ProWaxs);
  EXPECT_EQ(h.AxisType[2].V, IO_AxisTypeAngle);
  EXPECT_EQ(h.AxisType[2].I, 1);
  EXPECT_EQ(h.Dim[1], 3);
  EXPECT_EQ(h.Dim[2], 2);
  ASSERT_EQ(h.Data.size(), 6u);
  // Element 5 is the last of the 3 x 2 pixels and holds its own index, so a shifted or short read
  // would show here.
  EXPECT_FLOAT_EQ(h.Data[5], 5.0f);
  EXPECT_TRUE(h.VarDat.empty());
  EXPECT_EQ(h.ImNum, 1);
  EXPECT_EQ(h.Stream, ib[1].Stream);
}

// An absent offset key does not leave the value unset: the default rule supplies 0 and flags it
// with 1, just like a value found in the header.
TEST_F(ReadImageTest, MissingOffsetReadsAsZeroFromDefaultRule) {
  const std::string path = make_file("nooff.olm", {olm_test_image(1, 2, 2)});
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 1, kInput, true, status), 1);
  ASSERT_EQ(status, Success);
  for (int k = 1; k < 3; k++) {
    EXPECT_FLOAT_EQ(ihb[1].Offset[k].V, 0.0f);
    EXPECT_EQ(ihb[1].Offset[k].I, 1);
  }
  EXPECT_TRUE(ihb[1].Data.empty());  // header only
  EXPECT_EQ(ihb[1].I, 1);
}

// Geometry has to follow the binning even when no pixels are read. Image 1 is therefore read as a
// header only, and image 2 with its pixels through the same open file and the same options.
TEST_F(ReadImageTest, BinningOnReadFollowsGeometryWithAndWithoutData) {
  // The data member stays empty, so the header declares 1000 x 1000 pixels that the file does not
  // hold. This works only because image 1 is read with header_only set.
  OlmTestBlock big{1, 1, 1000, 1000, {}, {{"Offset_1", "10"}, {"PSize_1", "1e-4"}}};
  big.keys.emplace_back("Center_2", "400");
  // A header without data: the dimensions come from Dim_1, Dim_2 alone.
  OlmTestBlock small = olm_test_image(2, 4, 4, {{"Dummy", "-1"}});
  small.data[0] = -1.0f;  // a dummy pixel in the first bin
  const std::string path = make_file("bin.olm", {big, small});
  set(ib[1].Bin[1], "2");
  set(ib[1].Bin[2], "2");
  // With averaging on, a bin holds the mean of its pixels and not their sum; the checks on image 2
  // depend on it.
  ib[1].Ave = {1, 1};
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 1, kInput, true, status), 1);
  ASSERT_EQ(status, Success);
  // Binning by 2 divides what is counted in pixels and multiplies what is the size of a pixel:
  // dimension 1000 to 500, offset 10 to 5 and center 400 to 200, but pixel size 1e-4 to 2e-4 and
  // bin size 1 to 2.
  EXPECT_EQ(ihb[1].Dim[1], 500);
  EXPECT_EQ(ihb[1].Dim[2], 500);
  EXPECT_FLOAT_EQ(ihb[1].Offset[1].V, 5.0f);
  EXPECT_FLOAT_EQ(ihb[1].PixSiz[1].V, 2e-4f);
  EXPECT_FLOAT_EQ(ihb[1].Center[2].V, 200.0f);
  EXPECT_FLOAT_EQ(ihb[1].BinSiz[1].V, 2.0f);
  EXPECT_TRUE(ihb[1].Data.empty());

  free_image_memory(&ihb[1]);
  num[1] = 2;
  ASSERT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[1].Dim[1], 2);
  ASSERT_EQ(ihb[1].Data.size(), 4u);
  // Bin (0,0) holds 1, 4, 5 and the dummy: their mean; bin (1,1) 10, 11, 14, 15.
  EXPECT_FLOAT_EQ(ihb[1].Data[0], (1.0f + 4.0f + 5.0f) / 3.0f);
  // The sum is 50, so the mean is 12.5. In the first bin the dummy counts neither in the sum nor
  // in the divisor: 10 / 3, not 10 / 4 or 9 / 4.
  EXPECT_FLOAT_EQ(ihb[1].Data[3], (10.0f + 11.0f + 14.0f + 15.0f) / 4.0f);
}

// The dummy file name gives an image without any stream. Dimensions and dummy value must come from
// options because there is no header to supply them, and any image number is taken as asked, here
// 7.
TEST_F(ReadImageTest, DevNullInputIsMadeOfDummiesWithoutFile) {
  set(ib[1].Dim[1], "3");
  set(ib[1].Dim[2], "2");
  set(ib[1].Dummy, "-1");
  cb.CreateVariance = {1, 1};
  int status = Success;
  ASSERT_EQ(open_and_read(1, DUMMYFILENAME, 7, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ib[1].Stream, -1);
  EXPECT_NE(ib[1].StreamOpenMode & IO_Dummy, 0);
  EXPECT_EQ(ihb[1].ImNum, 7);
  ASSERT_EQ(ihb[1].Data.size(), 6u);
  for (float v : ihb[1].Data) EXPECT_FLOAT_EQ(v, -1.0f);
  ASSERT_EQ(ihb[1].VarDat.size(), 6u);
  // Variances made for an input are 0, unlike the pixels, which take the dummy value.
  for (float v : ihb[1].VarDat) EXPECT_FLOAT_EQ(v, 0.0f);
  int32_t lo = 0, hi = 0;
  SearchMinMaxImage(&cb, ib, 1, &lo, &hi, status);
  EXPECT_EQ(status, Success);
  // With no file to search, the range comes back empty, the lower number above the upper one, so a
  // loop from lo to hi makes no pass. The status is still Success.
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 0);
  // Closing has to succeed for a block that never had a stream, so callers need no special case
  // for the dummy file.
  CloseImageFile(&cb, ib, 1, status);
  EXPECT_EQ(status, Success);
}

// Covers the three cases of a wanted variance array: stored with the image, absent, and stored
// with other dimensions.
TEST_F(ReadImageTest, VarianceChainPresentAbsentOrOfOtherDimensions) {
  OlmTestBlock var = olm_test_image(1, 3, 2, {}, -1);
  for (float& v : var.data) v = 4.0f;
  // The variances of image 3 are 2 x 3 against 3 x 2 pixels. Both hold 6 values, so comparing the
  // number of values alone would not find the difference.
  const std::string path =
      make_file("var.olm", {olm_test_image(1, 3, 2), var, olm_test_image(2, 3, 2),
                            olm_test_image(3, 3, 2), olm_test_image(3, 2, 3, {}, -1)});
  cb.CreateVariance = {1, 1};
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 1, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[1].VarDat.size(), 6u);
  for (float v : ihb[1].VarDat) EXPECT_FLOAT_EQ(v, 4.0f);

  free_image_memory(&ihb[1]);
  num[1] = 2;
  ASSERT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[1].VarDat.size(), 6u);
  // A missing variance block is no error: the array is made in the size of the image and filled
  // with 0.
  for (float v : ihb[1].VarDat) EXPECT_FLOAT_EQ(v, 0.0f);

  free_image_memory(&ihb[1]);
  num[1] = 3;
  testing::internal::CaptureStderr();
  // The return value only tells that the image was found. It is 1 here although the read failed,
  // so callers must look at status as well.
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Dimensions of data array and variance array are different\n"
            "           2d data array[ 3, 2]\n"
            "       2d variance array[ 2, 3]\n");
  EXPECT_EQ(status, Failed);
  EXPECT_EQ(ihb[1].I, 0);

  // Without CreateVariance the variance chain is not looked at.
  cb.CreateVariance = {0, 0};
  free_image_memory(&ihb[1]);
  // The same image 3 now reads without error, which shows that its mismatched block is not
  // consulted.
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_EQ(status, Success);
  EXPECT_TRUE(ihb[1].VarDat.empty());
}

TEST_F(ReadImageTest, UnconvertibleHeaderValueIsReportedWithTheKey) {
  // Only Center_1 is faulty, with its parenthesis left open. Offset_1 has trailing text after a
  // number, which the conversion accepts.
  const std::string path =
      make_file("bad.olm", {olm_test_image(1, 2, 2, {{"Offset_1", "12 abc"}, {"Center_1", "(1"}})});
  int status = Success;
  EXPECT_EQ(open_and_read(1, path, 1, kInput, false, status), 1);
  EXPECT_EQ(status, ExternalErrorReport);
  EXPECT_EQ(ihb[1].I, 0);
  EXPECT_FLOAT_EQ(ihb[1].Offset[1].V, 12.0f);  // text after a number is ignored
  testing::internal::CaptureStderr();
  // The report goes to stderr and hands back the status it was given, so the capture has to start
  // before this call.
  EXPECT_EQ(ReportOrvaStatus(status, 0), ExternalErrorReport);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n"
            "MODULE   : OrvaImage\n"
            "ROUTINE  : ReadImage\n"
            "Center_1\n"
            "\nNumberConversionFailed\n\n"
            "Status = 100 -- ExternalErrorReport\n");
}

// The steps build on one another: block 1 stays open from the first read to the end, and block 2
// never gets a stream. The options of block 1 are changed between reads of image 4, the only image
// in the file.
TEST_F(ReadImageTest, FailuresOfOpeningAndReading) {
  const std::string path = make_file("one.olm", {olm_test_image(4, 2, 2)});
  int status = Success;

  // An image number that the file does not have: not found, library status.
  EXPECT_EQ(open_and_read(1, path, 5, kInput, false, status), 0);
  EXPECT_EQ(status, ExternalErrorReport);
  EXPECT_EQ(ihb[1].I, 0);

  // The failed read above did not close the file, so opening the block a second time is refused.
  OpenImageFile(&cb, ib, 1, path.c_str(), 1, kInput, status);
  EXPECT_EQ(status, FileAlreadyOpen);

  OpenImageFile(&cb, ib, 2, dir.file("missing.olm").c_str(), 1, kInput, status);
  EXPECT_EQ(status, FileNotFound);
  EXPECT_EQ(ib[2].Stream, -1);

  num[2] = 4;
  EXPECT_EQ(ReadImage(&cb, ib, 2, num, ihb, status), 0);
  EXPECT_EQ(status, FileMustBeOpen);

  // Orientations: 17 is a raster number but no image orientation; "x" is no
  // orientation at all and is named in the message.
  set(ib[1].Orientation, "17");
  num[1] = 4;
  // The image is found, hence the 1, and the orientation is rejected afterwards through status.
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_EQ(status, InvalidOrientation);
  set(ib[1].Orientation, "x");
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_NE(status, Success);
  EXPECT_EQ(OrvaErrorContext().Message, "x");
  set(ib[1].Orientation, "2");
  // The status still holds the failure of the previous read; a good read sets it back to Success
  // by itself, so it is not cleared here.
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(ihb[1].Orientation.V, 2);
  EXPECT_EQ(ihb[1].rori, 2);
  // Turns the orientation option off again, so that the element checked at the end of this test is
  // not moved by it.
  ib[1].Orientation.I = 0;

  // A value program that does not compile names the option text.
  set(ib[1].Val, "_i1val*(2");
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  EXPECT_NE(status, Success);
  EXPECT_EQ(OrvaErrorContext().Message, "_i1val*(2");
  set(ib[1].Val, "_i1val*2+1 # doubled");
  EXPECT_EQ(ReadImage(&cb, ib, 1, num, ihb, status), 1);
  ASSERT_EQ(status, Success);
  // Pixel 3 holds 3, so the program gives 3 * 2 + 1 = 7; the text from # on is a comment and takes
  // no part.
  EXPECT_FLOAT_EQ(ihb[1].Data[3], 7.0f);
}

TEST_F(ReadImageTest, HeaderPromisingMoreThanTheFileHoldsFailsBeforeAllocating) {
  // 98067 x 98067 values (about 38 GB) promised by a block without binary data:
  // the read fails on the missing bytes and never asks for the image memory.
  const std::string path =
      make_file("huge.olm", {olm_test_image(1, 0, 0, {{"Dim_1", "98067"}, {"Dim_2", "98067"}})});
  int status = Success;
  testing::internal::CaptureStderr();
  // Returns 1 because the header was found; the missing pixels show only in the status. The
  // message on stderr is captured just to keep it out of the test output.
  EXPECT_EQ(open_and_read(1, path, 1, kInput, false, status), 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, ExternalErrorReport);
  EXPECT_EQ(ihb[1].I, 0);
  EXPECT_TRUE(ihb[1].Data.empty());
}

// Whole image reads (header, pixels, variances, binning on read; from a data
// file and from a TIFF file) with the Nth allocation or file read failing,
// once or from then on: the documented status comes back, the block is not
// left marked as read, and the file on disk is untouched. The sanitized build
// checks that nothing leaks.
TEST_F(ReadImageTest, EveryFailedReadOrAllocationGivesItsStatus) {
  // Only image 1 has stored variances. Image 2 has none, so one run goes through both reading a
  // variance array and making one.
  OlmTestBlock var = olm_test_image(1, 4, 6, {}, -1);
  for (float& v : var.data) v = 4.0f;
  const std::string olm = make_file(
      "sweep.olm", {olm_test_image(1, 4, 6, {{"Title", "one"}}), var, olm_test_image(2, 4, 6)});
#if TARVEX_TIFF
  const std::string tif = dir.file("sweep.tif");
  // Two equal pages give the TIFF file an image 1 and an image 2, as the loop over both numbers
  // expects.
  const TiffPage page =
      tiff_page(4, 6, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_LZW, 2);
  ASSERT_TRUE(tiff_write(tif, {page, page}, "l"));
#endif
  const std::set<int> allowed = {ExternalErrorReport, NotEnoughMemoryAvailable};
  struct Row {
    // A reference, not a copy: the check after each run compares addresses to tell the data file
    // from the TIFF file, and both strings outlive the rows.
    const std::string& path;
    bool binned;
  };
#if TARVEX_TIFF
  const std::vector<Row> rows = {Row{olm, false}, Row{olm, true}, Row{tif, false}};
#else
  const std::vector<Row> rows = {Row{olm, false}, Row{olm, true}};
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + (row.binned ? ", binned on read" : ""));
    const std::string before = olm_read_bytes(row.path);
    for (const FaultSweep& sweep : fault_sweeps(FAULT_READ | FAULT_ALLOC, allowed)) {
      const uint64_t runs = fault_sweep(
          sweep,
          [&] {
            // Resets the options too, so the variance and binning options have to be set after it,
            // and again for each run.
            fresh_run();
            cb.CreateVariance = {1, 1};
            if (row.binned) {
              set(ib[1].Bin[1], "2");
              set(ib[1].Bin[2], "3");
            }
          },
          [&] {
            int status = Success;
            testing::internal::CaptureStderr();
            OpenImageFile(&cb, ib, 1, row.path.c_str(), 1, kInput, status);
            // Stops at the first failure, which leaves the block in the state the failed read gave
            // it. After a good run the block holds image 2.
            for (int32_t n = 1; n <= 2 && status == Success; ++n) {
              free_image_memory(&ihb[1]);
              num[1] = n;
              ReadImage(&cb, ib, 1, num, ihb, status);
              if (status != Success) {
                EXPECT_EQ(ihb[1].I, 0) << "image " << n;
              }
            }
            // Closing is done after a failure as well and has a status of its own, so that it
            // cannot hide the error of the read. The close status counts only when everything
            // before it succeeded.
            int close_status = Success;
            CloseImageFile(&cb, ib, 1, close_status);
            testing::internal::GetCapturedStderr();
            return status == Success ? close_status : status;
          },
          [&](int status) {
            EXPECT_EQ(olm_read_bytes(row.path), before);
            if (status != Success) return;
            // The run that met no fault read image 2 whole, with its variances.
            const size_t pixels = row.binned ? 4u : 24u;
            ASSERT_EQ(ihb[1].Data.size(), pixels);
            ASSERT_EQ(ihb[1].VarDat.size(), pixels);
            if (&row.path == &olm && !row.binned) {
              EXPECT_FLOAT_EQ(ihb[1].Data[23], 23.0f);
            }
          });
      // Guards against a sweep that ends at once: with too few runs, hardly any fault would have
      // been met and the checks above would prove little.
      EXPECT_GT(runs, 3u);
    }
  }
}

// Two blocks that open the same path get the same stream. Closing one block must not take the
// stream from the other, and the library's file goes away only with the last close.
TEST_F(ReadImageTest, FilesAreSharedAndClosedByTheLastBlock) {
  const std::string path = make_file(
      "run.olm", {olm_test_image(3, 2, 2), olm_test_image(5, 2, 2), olm_test_image(9, 2, 2)});
  int status = Success;
  OpenImageFile(&cb, ib, 1, path.c_str(), 1, kInput, status);
  ASSERT_EQ(status, Success);
  OpenImageFile(&cb, ib, 2, path.c_str(), 1, kInput, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ib[1].Stream, ib[2].Stream);
  EXPECT_EQ(AlreadyOpen(&cb, ib, 1, path.c_str(), 1, status), 1);
  EXPECT_EQ(AlreadyOpen(&cb, ib, 1, dir.file("other.olm").c_str(), 1, status), 0);

  int32_t lo = 0, hi = 0;
  SearchMinMaxImage(&cb, ib, 1, &lo, &hi, status);
  EXPECT_EQ(status, Success);
  // The range spans the lowest and highest numbers present; it does not say that the numbers
  // between them exist, as 4 does not here.
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 9);

  // Kept aside because closing sets the block's Stream to -1, and the number is needed at the end
  // to ask the library about it.
  const int stream = ib[1].Stream;
  CloseImageFile(&cb, ib, 1, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(ib[1].Stream, -1);
  EXPECT_STREQ(ib[1].FileName, "");
  // The answer is for the named block alone: block 2 still has this very file open.
  EXPECT_EQ(AlreadyOpen(&cb, ib, 1, path.c_str(), 1, status), 0);
  // Block 2 still reads through the shared stream.
  num[2] = 9;
  EXPECT_EQ(ReadImage(&cb, ib, 2, num, ihb, status), 1);
  EXPECT_EQ(status, Success);
  CloseImageFile(&cb, ib, 2, status);
  EXPECT_EQ(status, Success);
  int errval = 0, st = 0;
  // Asks the library directly with the old stream number; NoFileOpen shows that the second close
  // really released the file.
  EXPECT_EQ(olm_test_header(stream, 3, 1, &errval, &st), 0);
  EXPECT_EQ(errval, NoFileOpen);
}

TEST_F(ReadImageTest, FileNamesWithNumberAndHeaderKey) {
  make_file("scan0007.olm", {olm_test_image(1, 2, 2, {{"Title", "name"}})});
  int status = Success;
  // The four % signs are replaced by the file number 7, padded with zeros to the same width: 0007.
  // The text from the first comma on is not part of the file name.
  OpenImageFile(&cb, ib, 1, dir.file("scan%%%%.olm,1,10").c_str(), 7, kInput, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(ib[1].FileNumber, 7);
  EXPECT_EQ(std::string(ib[1].FileName), dir.file("scan0007.olm"));
  // The output name takes the title of input 1's first image.
  ib[1].First = {1, 1};
  // Input 1 has to be open before this call, because the name is built from a header value of its
  // file.
  OpenImageFile(&cb, ib, 0, dir.file("[Title,1].olm").c_str(), 1, IO_New, status);
  ASSERT_EQ(status, Success);
  EXPECT_EQ(std::string(ib[0].FileName), dir.file("name.olm"));
  CloseImageFile(&cb, ib, 0, status);
  EXPECT_EQ(status, Success);
  CloseImageFile(&cb, ib, 1, status);
}

TEST_F(ReadImageTest, DimensionsAndSingleKeys) {
  const std::string path = make_file(
      "dim.olm", {olm_test_image(2, 30, 20, {{"ExposureTime", "2.5_ms"}, {"Frames", "12"}})});
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 2, kInput, true, status), 1);
  int32_t d1 = 0, d2 = 0;
  // The dimensions come from the header alone so far; below, an option for axis 2 replaces 20 by
  // 30 + 1 = 31 and leaves axis 1 as it was.
  EXPECT_EQ(ReadImageDimension(&cb, 1, ihb, &d1, &d2, status), 1);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(d1, 30);
  EXPECT_EQ(d2, 20);
  set(ib[1].Dim[2], "[Dim_1]+1");
  EXPECT_EQ(ReadImageDimension(&cb, 1, ihb, &d1, &d2, status), 1);
  EXPECT_EQ(d1, 30);
  EXPECT_EQ(d2, 31);

  float f = 0.0f;
  int32_t l = 0;
  char line[IO_len];
  EXPECT_EQ(ReadHeaderFloat(&cb, 1, ihb, "ExposureTime", &f, status), 1);
  EXPECT_FLOAT_EQ(f, 2.5e-3f);
  EXPECT_EQ(ReadHeaderLong(&cb, 1, ihb, "Frames", &l, status), 1);
  EXPECT_EQ(l, 12);
  // The key is stored as Frames, so the lookup does not depend on upper or lower case.
  EXPECT_EQ(ReadHeaderLine(&cb, 1, ihb, "frames", line, status), 1);
  EXPECT_STREQ(line, "12");
  // An absent key and an unusable value both return 0, and only the status tells them apart:
  // Success here, an error naming the key for the whole number asked of 2.5_ms below.
  EXPECT_EQ(ReadHeaderLine(&cb, 1, ihb, "NoSuchKey", line, status), 0);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(ReadHeaderLong(&cb, 1, ihb, "ExposureTime", &l, status), 0);
  EXPECT_EQ(status, ExternalErrorReport);
  EXPECT_EQ(OrvaErrorContext().Message, "ExposureTime");
}

TEST_F(ReadImageTest, PassHeaderKeepsTheWholeHeaderInAList) {
  const std::string path =
      make_file("pass.olm", {olm_test_image(1, 2, 2, {{"Sample", "silver behenate"}})});
  cb.PassHeader = {1, 1};
  int status = Success;
  ASSERT_EQ(open_and_read(1, path, 1, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  // The passed header is a list kept by the library; the block holds only its name, which is the
  // key for the searches below.
  EXPECT_STREQ(ihb[1].Header.V, "i1");
  EXPECT_EQ(ihb[1].Header.I, 1);
  const char* value = nullptr;
  int errval = 0, st = 0;
  EXPECT_EQ(olm_search_header_element("i1", "Sample", &value, &errval, &st), 1);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "silver behenate");
  // The size of the binary section describes how this file is stored, not the image, and is left
  // out of the list.
  EXPECT_EQ(olm_search_header_element("i1", "OLM_BinarySize", &value, &errval, &st), 0);
}

// Accepts a number, an expression or a list of three; a list of two is an error. Each failure
// gives 0 together with a status other than Success, so both are checked for each text.
TEST(OrvaStr2Orientation, NumbersListsAndErrors) {
  struct Row {
    const char* text;
    int32_t want;
    bool ok;
  };
  const Row rows[] = {{"1", 1, true}, {"5", 5, true}, {"2*3", 6, true}, {"1,-2,3", 3, true},
                      {"9", 9, true}, {"", 0, false}, {"x", 0, false},  {"1,1", 0, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    int status = Success;
    EXPECT_EQ(orva_str2orientation(r.text, status), r.want);
    EXPECT_EQ(status == Success, r.ok);
  }
}

}  // namespace
