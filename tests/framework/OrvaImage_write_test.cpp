// Creating and writing output images: the header keys written (presence
// and file order), the beam option's three states, pass-header mode, the
// mark in the dummy corner, variances, protections, and files that keep
// their other images.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "datalib/bigmem.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "tests/framework/OrvaImage_files.h"
#include "tests/support/fault_sweep.h"

namespace {

// The same flags make an output file refuse an image with FileProtected in a later test, so files
// opened this way are only read.
constexpr int32_t kInput = IO_Old | IO_FileProtect;

// Input header of the output tests: a complete standard geometry and the
// default words for orientation, projection and axis type 1.
const OlmTestKeys kGeometry = {{"Dummy", "-1"},
                               {"Center_1", "10"},
                               {"Center_2", "20"},
                               {"PSize_1", "1e-4"},
                               {"PSize_2", "1e-4"},
                               {"SampleDistance", "0.5"},
                               {"WaveLength", "1e-10"},
                               {"Title", "input title"},
                               {"RasterOrientation", "1"},
                               {"ProjectionType", "Saxs"},
                               {"AxisType_1", "Distance"},
                               {"Comment", "kept when passed"}};

// The framework's keys (and a few more) of a header, in file order.
OlmTestKeys framework_keys(const OlmTestKeys& keys) {
  static const std::set<std::string> wanted = {"OrvaDataVersion",
                                               "Dummy",
                                               "DDummy",
                                               "Offset_1",
                                               "Offset_2",
                                               "BSize_1",
                                               "BSize_2",
                                               "PSize_1",
                                               "PSize_2",
                                               "Center_1",
                                               "Center_2",
                                               "SampleDistance",
                                               "WaveLength",
                                               "DetectorRotation_1",
                                               "DetectorRotation_2",
                                               "DetectorRotation_3",
                                               "BeamCenter_1",
                                               "BeamCenter_2",
                                               "BeamDistance",
                                               "DetectorTilt_1",
                                               "DetectorTilt_2",
                                               "DetectorTilt_3",
                                               "Title",
                                               "Time",
                                               "RasterOrientation",
                                               "ProjectionType",
                                               "AxisType_1",
                                               "AxisType_2",
                                               "History-1",
                                               "Comment"};
  OlmTestKeys out;
  for (const auto& kv : keys)
    if (wanted.count(kv.first)) out.push_back(kv);
  return out;
}

std::vector<std::string> names(const OlmTestKeys& keys) {
  std::vector<std::string> out;
  for (const auto& kv : keys) out.push_back(kv.first);
  return out;
}

class WriteImageTest : public OrvaImageFileTest {
 protected:
  // Output block 0 makes 3 x 2 images with variances and the dummy -7.
  void small_images_with_variances() {
    cb.CreateVariance = {1, 1};
    set(ib[0].Dim[1], "3");
    set(ib[0].Dim[2], "2");
    set(ib[0].Dummy, "-7");
  }

  // Reads image 1 of a file with kGeometry into block 1, creates image n of
  // block 0 in out from it, fills the data with 2 and writes it.
  void write_from_input(const std::string& out, int32_t n, int32_t outmode, int& status) {
    const std::string in = make_file("in.olm", {olm_test_image(1, 4, 3, kGeometry)});
    ASSERT_EQ(open_and_read(1, in, 1, kInput, false, status), 1);
    ASSERT_EQ(status, Success);
    OpenImageFile(&cb, ib, 0, out.c_str(), 1, outmode, status);
    ASSERT_EQ(status, Success);
    num[0] = n;
    NewImage(&cb, ib, 0, num, ihb, &ihb[1], nullptr, status);
    if (status != Success) return;
    for (float& v : ihb[0].Data) v = 2.0f;
    WriteImage(&cb, ib, 0, ihb, status);
  }
  // Element 5 of each image {number, value} of a file.
  void expect_values(const std::string& path, std::vector<std::pair<int32_t, float>> want) {
    for (const auto& [n, value] : want) {
      SCOPED_TRACE(n);
      int status = Success;
      free_image_memory(&ihb[2]);
      ASSERT_EQ(open_and_read(2, path, n, kInput, false, status), 1);
      ASSERT_EQ(status, Success);
      ASSERT_EQ(ihb[2].Data.size(), 12u);
      EXPECT_FLOAT_EQ(ihb[2].Data[5], value);
      CloseImageFile(&cb, ib, 2, status);
    }
  }
  // Opens a new output file for block 0 with an image size of 100 x 50
  // (20000 bytes of pixels).
  void open_100x50(const char* name) {
    const std::string out = dir.file(name);
    int status = Success;
    OpenImageFile(&cb, ib, 0, out.c_str(), 1, IO_New, status);
    ASSERT_EQ(status, Success);
    set(ib[0].Dim[1], "100");
    set(ib[0].Dim[2], "50");
  }
  void close_all() {
    int status = Success;
    for (int k = 0; k < kBlocks; k++) CloseImageFile(&cb, ib, k, status);
  }
};

TEST_F(WriteImageTest, KeysInOrderForTheBeamOptionAndPassHeader) {
  struct Row {
    const char* name;
    int beam;  // flag of the beam option
    int pass;  // pass-header mode
    std::vector<std::string> keys;
  };
  const std::vector<std::string> head = {"Title", "Dummy", "DDummy", "Offset_1", "Offset_2"};
  const std::vector<std::string> standard = {"Center_1",
                                             "Center_2",
                                             "PSize_1",
                                             "PSize_2",
                                             "SampleDistance",
                                             "WaveLength",
                                             "DetectorRotation_1",
                                             "DetectorRotation_2",
                                             "DetectorRotation_3"};
  const std::vector<std::string> beam = {"BeamCenter_1",   "BeamCenter_2",   "BeamDistance",
                                         "DetectorTilt_1", "DetectorTilt_2", "DetectorTilt_3"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Row rows[] = {
      {"beam option absent", 0, 0, join({head, standard, {"History-1", "OrvaDataVersion"}})},
      {"beam option positive", 1, 0,
       join({head, standard, beam, {"History-1", "OrvaDataVersion"}})},
      {"beam option negative, header passed", -1, 1,
       join({head,
             {"PSize_1", "PSize_2", "WaveLength", "ProjectionType", "RasterOrientation",
              "AxisType_1"},
             beam,
             {"History-1", "Comment", "OrvaDataVersion"}})},
  };
  int row_number = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    cb.Beam = {1, r.beam};
    cb.PassHeader = {r.pass, r.pass};
    olm_history_new("i0");
    olm_history_argv("i0", "prog");
    const std::string out = dir.file("out" + std::to_string(++row_number) + ".olm");
    int status = Success;
    write_from_input(out, 1, IO_New, status);
    ASSERT_EQ(status, Success);
    close_all();
    for (ImgHeadBlk& h : ihb) free_image_memory(&h);
    const OlmTestKeys keys = olm_test_header_keys(olm_read_bytes(out), 1, "Image.Psd");
    EXPECT_EQ(names(framework_keys(keys)), r.keys);
    EXPECT_EQ(olm_test_value(keys, "OrvaDataVersion"), "2.40");
    EXPECT_EQ(olm_test_value(keys, "Dummy"), "-1");
    EXPECT_EQ(olm_test_value(keys, "DDummy"), "0.1");
    EXPECT_EQ(olm_test_value(keys, "PSize_1"), "0.0001");
    EXPECT_EQ(olm_test_value(keys, "Title"), "input title");
    EXPECT_EQ(olm_test_value(keys, "History-1"), "prog");
    if (r.beam >= 0) {
      EXPECT_EQ(olm_test_value(keys, "Center_2"), "20");
      EXPECT_EQ(olm_test_value(keys, "DetectorRotation_1"), "0_deg");
    }
    if (r.beam != 0) {
      EXPECT_EQ(olm_test_value(keys, "BeamCenter_2"), "20");
    }
  }
}

TEST_F(WriteImageTest, WordsAndBinSizesFollowTheirRules) {
  const std::string out = dir.file("words.olm");
  int status = Success;
  OpenImageFile(&cb, ib, 0, out.c_str(), 1, IO_New, status);
  ASSERT_EQ(status, Success);
  set(ib[0].Dim[1], "2");
  set(ib[0].Dim[2], "2");
  // A flag of -1 is enough for the word to be written. Axis type 1 and the orientation are left
  // unset and have to stay out of the header.
  ib[0].Projection = {IO_ProWaxs, -1};
  ib[0].AxisType[2] = {IO_AxisTypeAngle, -1};
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  ASSERT_EQ(status, Success);
  ihb[0].BinSiz[1] = {2.0f, 0};  // unflagged, but binned along axis 1
  // With flag 0 the time is treated as not given, so no Time key may appear.
  ihb[0].Time = {"", 0};
  WriteImage(&cb, ib, 0, ihb, status);
  ASSERT_EQ(status, Success);
  close_all();
  const OlmTestKeys keys = olm_test_header_keys(olm_read_bytes(out), 1, "Image.Psd");
  EXPECT_EQ(olm_test_value(keys, "BSize_1"), "2");
  // Axis 2 was never binned, but binning along axis 1 brings both keys, the second with its value
  // of 1.
  EXPECT_EQ(olm_test_value(keys, "BSize_2"), "1");
  EXPECT_EQ(olm_test_value(keys, "ProjectionType"), "Waxs");
  EXPECT_EQ(olm_test_value(keys, "AxisType_2"), "Angle");
  EXPECT_EQ(olm_test_value(keys, "AxisType_1"), "<absent>");
  EXPECT_EQ(olm_test_value(keys, "RasterOrientation"), "<absent>");
  // No dummy was set for this image, and the key is still written, with 0.
  EXPECT_EQ(olm_test_value(keys, "Dummy"), "0");
  EXPECT_EQ(olm_test_value(keys, "Time"), "<absent>");
}

TEST(MarkFloat2d, StampsOnlyDummiesInTheOriginCorner) {
  std::vector<float> a(100 * 100, -1.0f);
  a[5] = 3.0f;  // a valid pixel in the corner is never changed
  // The arguments after the data are the two dimensions, the dummy and its tolerance. The first
  // dimension runs fastest, so pixel (i_1, i_2) is at i_1 + 100 * i_2.
  mark_float_2d(a.data(), 100, 100, -1.0f, 0.1f);
  int marked = 0;
  for (int i_2 = 0; i_2 < 100; i_2++)
    for (int i_1 = 0; i_1 < 100; i_1++) {
      const float v = a[i_1 + 100 * i_2];
      if (i_1 == 5 && i_2 == 0) continue;
      if (v == -1.0f) continue;
      // A stamped pixel gets -1 + 0.1 / 2 = -0.95. That is 0.05 from the dummy and so inside the
      // tolerance of 0.1, which means a reader using both values still takes it for a dummy.
      EXPECT_FLOAT_EQ(v, -0.95f);
      // The stamp covers at most 8 columns and 80 rows from the origin.
      EXPECT_LT(i_1, 8);
      EXPECT_LT(i_2, 80);
      marked++;
    }
  EXPECT_FLOAT_EQ(a[5], 3.0f);
  // The lower bound makes sure that a mark was really drawn; the checks inside the loop would also
  // pass if nothing had changed.
  EXPECT_GT(marked, 40);

  // Dummy 0 is no dummy: nothing is stamped. Short images take the last rows.
  std::vector<float> zero(100 * 100, 0.0f);
  mark_float_2d(zero.data(), 100, 100, 0.0f, 0.1f);
  for (float v : zero) ASSERT_EQ(v, 0.0f);
  std::vector<float> tall(8 * 80, -1.0f);
  std::vector<float> shortimg(8 * 10, -1.0f);
  mark_float_2d(tall.data(), 8, 80, -1.0f, 0.1f);
  mark_float_2d(shortimg.data(), 8, 10, -1.0f, 0.1f);
  // The short image has 8 * 10 = 80 pixels and must equal the last 80 of the tall one, which are
  // its rows 70 to 79. So a mark that does not fit loses its first rows.
  EXPECT_TRUE(std::equal(shortimg.begin(), shortimg.end(), tall.end() - 80));
  // A null array must be accepted without a crash; there is no result to compare.
  mark_float_2d(nullptr, 8, 10, -1.0f, 0.1f);
}

TEST_F(WriteImageTest, WrittenImageCarriesTheMarkAndReadsBack) {
  const std::string out = dir.file("mark.olm");
  int status = Success;
  OpenImageFile(&cb, ib, 0, out.c_str(), 1, IO_New, status);
  ASSERT_EQ(status, Success);
  set(ib[0].Dim[1], "100");
  set(ib[0].Dim[2], "100");
  set(ib[0].Dummy, "-1");
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[0].Data.size(), 10000u);
  // Pixel 9999 is column 99, row 99, far outside the 8 by 80 corner, so the mark must not touch
  // it.
  ihb[0].Data[9999] = 42.0f;
  WriteImage(&cb, ib, 0, ihb, status);
  ASSERT_EQ(status, Success);
  close_all();

  ASSERT_EQ(open_and_read(1, out, 1, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  int marked = 0;
  for (int i = 0; i < 10000; i++) {
    const float v = ihb[1].Data[i];
    // The pixels nobody filled are expected to hold the dummy, since NewImage had no input to copy
    // from. Only the stamped ones and the one set by hand may differ.
    if (v == -1.0f || i == 9999) continue;
    EXPECT_FLOAT_EQ(v, -0.95f);
    // The index splits into column i % 100 and row i / 100. Index 1203, for example, is column 3
    // of row 12.
    EXPECT_LT(i % 100, 8);
    EXPECT_LT(i / 100, 80);
    marked++;
  }
  EXPECT_GT(marked, 0);
  EXPECT_FLOAT_EQ(ihb[1].Data[9999], 42.0f);
  EXPECT_FLOAT_EQ(ihb[1].Dummy.V, -1.0f);
}

TEST_F(WriteImageTest, VariancesGoToTheNegativeChainWithDummyMinusOne) {
  const std::string out = dir.file("var.olm");
  // The option has to be set before NewImage, which then gives the block a variance array as large
  // as its data.
  cb.CreateVariance = {1, 1};
  int status = Success;
  OpenImageFile(&cb, ib, 0, out.c_str(), 1, IO_New, status);
  ASSERT_EQ(status, Success);
  set(ib[0].Dim[1], "3");
  set(ib[0].Dim[2], "2");
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[0].VarDat.size(), 6u);
  // New variances start at -1, which marks them as not known; element 4 alone then gets a real
  // value.
  for (float v : ihb[0].VarDat) EXPECT_FLOAT_EQ(v, -1.0f);
  ihb[0].VarDat[4] = 9.0f;
  WriteImage(&cb, ib, 0, ihb, status);
  ASSERT_EQ(status, Success);
  close_all();
  const std::string bytes = olm_read_bytes(out);
  // The variance header carries its own dummy of -1, even though no dummy was set for the data.
  EXPECT_EQ(olm_test_value(olm_test_header_keys(bytes, 1, "Image.Error"), "Dummy"), "-1");

  ASSERT_EQ(open_and_read(1, out, 1, kInput, false, status), 1);
  ASSERT_EQ(status, Success);
  ASSERT_EQ(ihb[1].VarDat.size(), 6u);
  EXPECT_FLOAT_EQ(ihb[1].VarDat[4], 9.0f);
}

// The loop's new image for a function that writes every pixel itself: sized, not filled, marked
// with the fill of NewImage; the fill made later gives NewImage's arrays. With the switch off,
// and for NewImage itself, the arrays are filled at once.
TEST_F(WriteImageTest, LoopNewImageLeavesItsFillToTheFunctionOnlyWhenAsked) {
  small_images_with_variances();
  struct Case {
    const char* name;
    int on;
    bool loop;
  } const cases[] = {{"loop, on", 1, true}, {"loop, off", 0, true}, {"NewImage, on", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = Success;
    OpenImageFile(&cb, ib, 0, dir.file("fill.olm").c_str(), 1, IO_New, status);
    ASSERT_EQ(status, Success);
    ImageLoopWritesNewImages(c.on);
    (c.loop ? orva_loop_new_image : NewImage)(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
    ImageLoopWritesNewImages(0);
    ASSERT_EQ(status, Success);
    ASSERT_EQ(ihb[0].Data.size(), 6u);
    ASSERT_EQ(ihb[0].VarDat.size(), 6u);
    const bool left = c.on && c.loop;
    EXPECT_EQ(ihb[0].Unfilled.pending, left);
    if (left) {
      EXPECT_EQ(ihb[0].Unfilled.data, -7.0f);
      EXPECT_EQ(ihb[0].Unfilled.var, -1.0f);
      ihb[0].Data[2] = 5.0f;
      orva_image_fill_pending(ihb[0]);
      EXPECT_FALSE(ihb[0].Unfilled.pending);
    }
    for (float v : ihb[0].Data) EXPECT_EQ(v, -7.0f);
    for (float v : ihb[0].VarDat) EXPECT_EQ(v, -1.0f);
    // A fill made once is not made again; releasing forgets the mark.
    ihb[0].Data[2] = 5.0f;
    orva_image_fill_pending(ihb[0]);
    EXPECT_EQ(ihb[0].Data[2], 5.0f);
    ihb[0].Unfilled.pending = true;
    free_image_memory(&ihb[0]);
    EXPECT_FALSE(ihb[0].Unfilled.pending);
    close_all();
  }
}

// The loop's next output image is sized with the arrays of its last one when they have its size:
// they come with the last image's values, still marked with the fill, which the fill made later
// replaces in full (those of another size are sized anew; with the switch off none are kept).
TEST_F(WriteImageTest, LoopNewImageSizedWithTheLastOutputArraysStillGetsItsFill) {
  small_images_with_variances();
  struct Case {
    const char* name;
    int on;
    size_t last;   // values of the last image's arrays
    float before;  // the new image's values before the fill
  } const cases[] = {{"same size", 1, 6, 5.0f}, {"other size", 1, 8, 0.0f}, {"off", 0, 6, -7.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = Success;
    OpenImageFile(&cb, ib, 0, dir.file("spare.olm").c_str(), 1, IO_New, status);
    ASSERT_EQ(status, Success);
    ImageLoopWritesNewImages(c.on);
    ihb[0].Data.assign(c.last, 5.0f);
    ihb[0].VarDat.assign(c.last, 4.0f);
    orva_loop_keep_arrays(ihb[0]);
    free_image_memory(&ihb[0]);
    orva_loop_new_image(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
    ImageLoopWritesNewImages(0);
    ASSERT_EQ(status, Success);
    ASSERT_EQ(ihb[0].Data.size(), 6u);
    ASSERT_EQ(ihb[0].VarDat.size(), 6u);
    for (float v : ihb[0].Data) EXPECT_EQ(v, c.before);
    EXPECT_EQ(ihb[0].Unfilled.pending, c.on != 0);
    orva_image_fill_pending(ihb[0]);
    for (float v : ihb[0].Data) EXPECT_EQ(v, -7.0f);
    for (float v : ihb[0].VarDat) EXPECT_EQ(v, -1.0f);
    free_image_memory(&ihb[0]);
    orva_loop_free_arrays();
    close_all();
  }
}

TEST_F(WriteImageTest, OutputFileKeepsItsOtherImages) {
  const std::vector<OlmTestBlock> blocks = {olm_test_image(1, 4, 3), olm_test_image(2, 4, 3),
                                            olm_test_image(5, 4, 3)};
  // Headers with room, as the library writes them.
  const std::string out = make_file("keep.olm", blocks, 8192);
  int status = Success;
  // A new image 3 and a rewritten image 2, each from an input image.
  write_from_input(out, 3, 0, status);
  ASSERT_EQ(status, Success);
  // The output file stays open in block 0; only the image is released, so that the block can take
  // image 2 next.
  free_image_memory(&ihb[0]);
  num[0] = 2;
  NewImage(&cb, ib, 0, num, ihb, &ihb[1], nullptr, status);
  ASSERT_EQ(status, Success);
  for (float& v : ihb[0].Data) v = 7.0f;
  WriteImage(&cb, ib, 0, ihb, status);
  ASSERT_EQ(status, Success);
  close_all();
  // Image 3 has the 2 from write_from_input and image 2 the new 7, while 1 and 5 still hold their
  // first value. Both adding and rewriting must leave the neighbours alone.
  expect_values(out, {{1, 5.0f}, {2, 7.0f}, {3, 2.0f}, {5, 5.0f}});

  // A header without room cannot take the framework's keys: the rewrite
  // fails, and every image of the file is still there as it was.
  const std::string tight = make_file("tight.olm", blocks);
  for (ImgHeadBlk& h : ihb) free_image_memory(&h);
  write_from_input(tight, 2, 0, status);
  EXPECT_EQ(status, ExternalErrorReport);
  close_all();
  expect_values(tight, {{1, 5.0f}, {2, 5.0f}, {5, 5.0f}});
}

// Whole image writes (a new image and a rewritten one into a file that holds
// others; two new images into a new file, plain, or compressed at close and
// with variances) with the Nth allocation, read or write failing,
// once or from then on: the documented status comes back, and the file still
// reads with every image it held before, and with each image written whole.
TEST_F(WriteImageTest, EveryFailedWriteGivesItsStatusAndKeepsTheOtherImages) {
  const std::vector<OlmTestBlock> blocks = {olm_test_image(1, 4, 3), olm_test_image(2, 4, 3),
                                            olm_test_image(5, 4, 3)};
  const std::string in = make_file("in.olm", {olm_test_image(1, 4, 3, kGeometry)});
  // These are the only statuses a failing run may end with.
  const std::set<int> allowed = {ExternalErrorReport, NotEnoughMemoryAvailable};
  struct Row {
    const char* name;
    bool existing;   // the file holds images 1, 2 and 5 before
    bool variances;  // the images carry variances (chain -1)
  };
  // The name chooses the path: the .gz ending makes the library compress the file when it is
  // closed, so that row also covers failures which show up only at the close.
  const Row rows[] = {{"sweep.olm", true, false},
                      {"sweep-new.olm", false, false},
                      {"sweep-new.olm.gz", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool existing = row.existing;
    const std::string out = dir.file(row.name);
    for (const FaultSweep& sweep : fault_sweeps(FAULT_ANY, allowed)) {
      // The first function sets up the files and reads the input, the second does the writing and
      // returns a status, and the third checks the file against that status.
      const uint64_t runs = fault_sweep(
          sweep,
          [&] {
            fresh_run();
            if (row.variances) cb.CreateVariance = {1, 1};
            // The file is built again or removed for each run, because an earlier run may have
            // left it changed or half written.
            if (existing) {
              make_file(row.name, blocks, 8192);
            } else {
              std::remove(out.c_str());
            }
            int status = Success;
            ASSERT_EQ(open_and_read(1, in, 1, kInput, false, status), 1);
            ASSERT_EQ(status, Success);
          },
          [&] {
            int status = Success;
            testing::internal::CaptureStderr();
            OpenImageFile(&cb, ib, 0, out.c_str(), 1, existing ? 0 : IO_New, status);
            // In an existing file 3 is a new number and 2 a rewrite, so one run covers both; in a
            // new file both are new.
            for (const int32_t n : {3, 2}) {
              if (status != Success) break;
              free_image_memory(&ihb[0]);
              num[0] = n;
              NewImage(&cb, ib, 0, num, ihb, &ihb[1], nullptr, status);
              if (status != Success) break;
              // Image 3 gets 30 and image 2 gets 20, so the check can tell which write reached the
              // file.
              for (float& v : ihb[0].Data) v = static_cast<float>(10 * n);
              WriteImage(&cb, ib, 0, ihb, status);
            }
            int close_status = Success;
            // The output is closed even after a failure. Its status is kept apart, so that a close
            // that succeeds cannot hide an earlier error, and it counts when all before it went
            // well.
            CloseImageFile(&cb, ib, 0, close_status);
            if (status == Success) status = close_status;
            CloseImageFile(&cb, ib, 1, close_status);
            testing::internal::GetCapturedStderr();
            return status == Success ? close_status : status;
          },
          [&](int status) {
            // State left by the failing run is reset before the file is opened again, so the check
            // rests on what is in the file.
            olmio_reset();
            fresh_run();
            if (status == Success) {
              if (existing) {
                expect_values(out, {{1, 5.0f}, {2, 20.0f}, {3, 30.0f}, {5, 5.0f}});
              } else {
                expect_values(out, {{2, 20.0f}, {3, 30.0f}});
              }
              return;
            }
            // A new file held nothing before, so a failed run leaves no earlier image to check.
            if (!existing) return;
            // A failed run: the images that were there before are all there,
            // the rewritten one either as it was or as it became.
            expect_values(out, {{1, 5.0f}, {5, 5.0f}});
            int read_status = Success;
            ASSERT_EQ(open_and_read(2, out, 2, kInput, false, read_status), 1);
            ASSERT_EQ(read_status, Success);
            ASSERT_EQ(ihb[2].Data.size(), 12u);
            // Both values are right for image 2: 5 if the failure came before the rewrite took
            // effect, 20 if it came later, for example at the close. Anything else would be a
            // damaged image.
            EXPECT_TRUE(ihb[2].Data[5] == 5.0f || ihb[2].Data[5] == 20.0f) << ihb[2].Data[5];
            CloseImageFile(&cb, ib, 2, read_status);
          });
      // The count guards against a sweep that passes only because it hardly ran.
      EXPECT_GT(runs, 3u);
    }
  }
}

TEST_F(WriteImageTest, ProtectionsAndModesWithoutWriting) {
  const std::string out = make_file("prot.olm", {olm_test_image(1, 4, 3)});
  const std::string before = olm_read_bytes(out);
  int status = Success;

  // An existing image under IO_ImageProtect; a new number is fine.
  write_from_input(out, 1, IO_ImageProtect, status);
  EXPECT_EQ(status, ImageProtected);
  // A refused image leaves the block uncreated, with its flag still 0.
  EXPECT_EQ(ihb[0].I, 0);
  close_all();
  EXPECT_EQ(olm_read_bytes(out), before);

  // A file opened read-only cannot take an image.
  for (ImgHeadBlk& h : ihb) free_image_memory(&h);
  // Number 2 is not in the file, so the refusal comes from the file's mode and not from an image
  // being in the way.
  write_from_input(out, 2, IO_Old | IO_FileProtect, status);
  EXPECT_EQ(status, FileProtected);
  close_all();

  // IO_DontReadWrite: created and "written" without touching the file.
  for (ImgHeadBlk& h : ihb) free_image_memory(&h);
  write_from_input(out, 1, IO_DontReadWrite, status);
  EXPECT_EQ(status, Success);
  // The block counts as created although image 1 exists in the file; in this mode the number does
  // not clash, and the bytes stay the same.
  EXPECT_EQ(ihb[0].I, 1);
  close_all();
  EXPECT_EQ(olm_read_bytes(out), before);

  // A block that was never created cannot be written.
  ImgHeadBlk fresh[1];
  init_header_block(fresh, 0);
  WriteImage(&cb, ib, 0, fresh, status);
  EXPECT_EQ(status, HeaderNotInitialized);
  WriteHeaderFloat(&cb, 0, fresh, "Key", 1.0f, status);
  EXPECT_EQ(status, HeaderNotInitialized);
  EXPECT_EQ(OrvaErrorContext().RoutineName, "WriteHeaderFloat");
  // The error context keeps the key that could not be written, so a report can name it.
  EXPECT_EQ(OrvaErrorContext().Message, "Key");
}

TEST_F(WriteImageTest, ProgramKeysJoinTheOutputHeader) {
  const std::string out = dir.file("extra.olm");
  int status = Success;
  OpenImageFile(&cb, ib, 0, out.c_str(), 1, IO_New, status);
  ASSERT_EQ(status, Success);
  set(ib[0].Dim[1], "2");
  set(ib[0].Dim[2], "2");
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  ASSERT_EQ(status, Success);
  // Keys can be added only between NewImage and WriteImage: before the first the block is refused
  // as not initialised, and the second writes the header out.
  WriteHeaderLine(&cb, 0, ihb, "Sample", "water", status);
  EXPECT_EQ(status, Success);
  WriteHeaderFloat(&cb, 0, ihb, "Intensity0", 0.25f, status);
  EXPECT_EQ(status, Success);
  WriteHeaderLong(&cb, 0, ihb, "Frames", 12, status);
  EXPECT_EQ(status, Success);
  // The value is given in the base unit and written in the named one: 0.002 s becomes 2 ms, stored
  // as 2_ms.
  WriteHeaderUnit(&cb, 0, ihb, "ExposureTime", 0.002f, "ms", status);
  EXPECT_EQ(status, Success);
  WriteImage(&cb, ib, 0, ihb, status);
  ASSERT_EQ(status, Success);
  close_all();
  const OlmTestKeys keys = olm_test_header_keys(olm_read_bytes(out), 1, "Image.Psd");
  EXPECT_EQ(olm_test_value(keys, "Sample"), "water");
  EXPECT_EQ(olm_test_value(keys, "Intensity0"), "0.25");
  EXPECT_EQ(olm_test_value(keys, "Frames"), "12");
  EXPECT_EQ(olm_test_value(keys, "ExposureTime"), "2_ms");
}

TEST(TemplateHeaderBlock, CopiesGeometryAndResetsConditioning) {
  ImgHeadBlk b[2];
  init_header_block(b, 0);
  init_header_block(b, 1);
  ImgHeadBlk& in = b[1];
  // Flags of -1 in the input are expected as 1 in the output for dummy and centre, so that a value
  // which was only a default there counts as set here.
  in.Dummy = {-1.0f, -1};
  in.Title = {"t", 1};
  in.Center[1] = {5.0f, -1};
  in.Bin[1] = {4, -1};
  in.Factor = {3.0f, -1};
  in.Header = {"i1", 1};
  in.DoNotScale = 1;
  const int32_t dim[3] = {2, 10, 20};
  // The call passes image number 9 and no data array, so the output gets the dimensions but its
  // data stays empty and its stream stays -1.
  template_header_block(9, 0, 0, 0, dim, nullptr, &in, &b[0]);
  const ImgHeadBlk& out = b[0];
  EXPECT_EQ(out.ImNum, 9);
  EXPECT_EQ(out.Stream, -1);
  EXPECT_EQ(out.Dim[1], 10);
  EXPECT_EQ(out.Dim[2], 20);
  EXPECT_TRUE(out.Data.empty());
  EXPECT_EQ(out.Dummy.I, 1);
  EXPECT_FLOAT_EQ(out.Dummy.V, -1.0f);
  EXPECT_EQ(out.Title.I, 1);
  EXPECT_EQ(out.Center[1].I, 1);
  EXPECT_EQ(out.Bin[1].I, 0);
  // Binning and factor describe how the input was conditioned on reading. They go back to unset,
  // binning with value 1, so that they are not applied a second time.
  EXPECT_EQ(out.Bin[1].V, 1);
  EXPECT_EQ(out.Factor.I, 0);
  EXPECT_STREQ(out.Header.V, "i1");
  EXPECT_EQ(out.DoNotScale, 1);
  EXPECT_EQ(out.rori, 1);

  // Here the defaults go into the input block itself, which had neither a DDummy nor an offset
  // flagged.
  set_output_header_defaults(&b[1]);
  EXPECT_EQ(b[1].DDummy.I, 1);
  EXPECT_FLOAT_EQ(b[1].DDummy.V, 0.1f);
  EXPECT_EQ(b[1].Offset[2].I, 1);
}

}  // namespace

// Arrays beyond half the memory available are refused before anything is
// allocated, naming the option; a size that once fitted is not tested again
// for the rest of the run (a series holds its arrays from frame to frame).
TEST_F(WriteImageTest, ImagesBeyondHalfTheMemoryAreRefusedOnce) {
  open_100x50("memory.olm");
  int status = Success;
  bigmem_cap(39999);
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  EXPECT_EQ(status, NotEnoughMemoryAvailable);
  EXPECT_EQ(OrvaErrorContext().Message,
            "-odim 100 50: the image needs 20000 bytes, more than half the memory available "
            "(39999 bytes)");
  EXPECT_EQ(ihb[0].Data.capacity(), 0u);
  bigmem_cap(40000);
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  EXPECT_EQ(status, Success);
  bigmem_cap(1000);
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  EXPECT_EQ(status, Success);
  set(ib[0].Dim[2], "51");
  NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
  EXPECT_EQ(status, NotEnoughMemoryAvailable);
  close_all();
}

// NewImageWithoutArrays makes the header of NewImage and tells whether
// NewImage would make a variance array, but makes no array; it refuses the
// sizes NewImage refuses, as NewImage.
TEST_F(WriteImageTest, NewImageWithoutArraysMakesTheHeaderAndChecksOfNewImage) {
  open_100x50("shape.olm");
  int status = Success;
  set(ib[0].Dummy, "-3");
  for (int create : {0, 1}) {
    SCOPED_TRACE(create);
    cb.CreateVariance = {create, 1};
    NewImage(&cb, ib, 0, num, ihb, nullptr, nullptr, status);
    ASSERT_EQ(status, Success);
    const ImgHeadBlk made = ihb[0];
    int var = -1;
    NewImageWithoutArrays(&cb, ib, 0, num, ihb, nullptr, nullptr, var, status);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(var, create);
    EXPECT_EQ(var != 0, !made.VarDat.empty());
    EXPECT_TRUE(ihb[0].Data.empty() && ihb[0].VarDat.empty());
    EXPECT_EQ(ihb[0].I, made.I);
    EXPECT_EQ(ihb[0].Dim[1], 100);
    EXPECT_EQ(ihb[0].Dim[2], 50);
    EXPECT_EQ(ihb[0].Dummy.V, made.Dummy.V);
    EXPECT_EQ(ihb[0].Dummy.V, -3.0f);
  }
  cb.CreateVariance = {0, 1};
  orva_image_size_reset();
  bigmem_cap(39999);
  int var = -1;
  NewImageWithoutArrays(&cb, ib, 0, num, ihb, nullptr, nullptr, var, status);
  EXPECT_EQ(status, NotEnoughMemoryAvailable);
  EXPECT_EQ(OrvaErrorContext().RoutineName, "NewImage");
  EXPECT_EQ(OrvaErrorContext().Message,
            "-odim 100 50: the image needs 20000 bytes, more than half the memory available "
            "(39999 bytes)");
  bigmem_cap(0);
  close_all();
}
