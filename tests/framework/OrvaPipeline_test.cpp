// The series engine of the image loop in whole loops over a small series: the
// output written while the next frame is computed and the frame after it read
// ahead give the files, the status, the error context and the messages of
// the plain loop; so does the overlapped write when the Nth read from a file
// fails (the fault passage of datalib/fault.h; reading ahead is off while
// reads are counted), the messages of a failed read coming after the write
// of the frame before it.
#include "framework/OrvaPipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalib/fault.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaRoutine.h"
#include "tests/framework/OrvaImage_files.h"

namespace {

// Whether the function asks for the overlap (the program's choice).
bool pipeline_overlap = false;
// What ImageLoopPassFollows told the function, pass by pass.
std::string pipeline_follows;

// Output = 2 * input + 1, variances 4 * input variances; the computation
// between the overlapped write's begin and end.
void pipeline_function(CmdBlk* /*pcb*/, const int32_t* /*num*/, ImgHeadBlk ihb[], int& status) {
  ImageLoopOverlap(pipeline_overlap ? 1 : 0);
  pipeline_follows += std::to_string(ImageLoopPassFollows());
  ImageLoopWriteBegin();
  ImgHeadBlk& out = ihb[0];
  const ImgHeadBlk& in = ihb[1];
  for (size_t i = 0; i < out.Data.size() && i < in.Data.size(); i++)
    out.Data[i] = 2.0f * in.Data[i] + 1.0f;
  for (size_t i = 0; i < out.VarDat.size() && i < in.VarDat.size(); i++)
    out.VarDat[i] = 4.0f * in.VarDat[i];
  ImageLoopWriteEnd(status);
}

// What a loop left: its status and error context, the output file, the
// messages on standard error, the reads counted and whether it read ahead.
struct PipelineResult {
  int status = Success;
  std::string context;
  std::string output;
  std::string err;
  uint64_t reads = 0;
  uint64_t failures = 0;
  bool read_ahead = false;
  std::string follows;  // ImageLoopPassFollows, pass by pass
};

class OrvaPipelineTest : public OrvaImageFileTest {
 protected:
  void TearDown() override {
    orva_image_reset();
    OrvaImageFileTest::TearDown();
  }

  // The loop over input `in` into out.olm, with or without the overlap and
  // variances, with the nth read failing (persistent: and every read after
  // it; nth 0: none).
  PipelineResult run(const std::string& in, bool overlap, bool variances, uint64_t nth,
                     bool persistent) {
    PipelineResult r;
    const std::string out = dir.file("out.olm");
    std::remove(out.c_str());
    olmio_reset();
    orva_image_reset();
    fresh_run();
    cb.ImgBlkLen = 2;
    words({in, out});
    int status = Success;
    ArgvFilenames(&cb, ib, ihb, 0, 1, status);
    EXPECT_EQ(status, Success);
    if (variances) cb.CreateVariance = {1, 1};
    pipeline_overlap = overlap;
    pipeline_follows.clear();
    ImageLoopStageTimes(1);
    testing::internal::CaptureStderr();
    if (nth == 0) {
      ImageLoop(&cb, ib, pipeline_function, nullptr, nullptr, 1, status);
    } else {
      const FaultGuard guard(FAULT_READ, nth, persistent);
      ImageLoop(&cb, ib, pipeline_function, nullptr, nullptr, 1, status);
      r.reads = fault_calls();
      r.failures = fault_failures();
    }
    ImageLoopStageTimes(0);
    const std::string err = testing::internal::GetCapturedStderr();
    r.status = status;
    r.follows = pipeline_follows;
    const OrvaErrBlk& e = OrvaErrorContext();
    r.context = e.ModuleName + "|" + e.RoutineName + "|" + e.Message + "|" +
                std::to_string(e.ExternalError);
    r.output = olm_read_bytes(out);
    const size_t at = err.find("stage times: ");
    r.err = err.substr(0, at);
    r.read_ahead = at != std::string::npos && err.find(", read ahead ", at) != std::string::npos;
    return r;
  }
};

// A series of frames 1 .. 4 of 16 x 12 pixels, frame k scaled by k, with
// variances.
std::vector<OlmTestBlock> pipeline_series() {
  std::vector<OlmTestBlock> blocks;
  for (int32_t k = 1; k <= 4; k++) {
    OlmTestBlock data = olm_test_image(k, 16, 12, {{"Dummy", "-1"}});
    for (float& v : data.data) v *= static_cast<float>(k);
    OlmTestBlock var = olm_test_image(k, 16, 12, {}, -1);
    blocks.push_back(data);
    blocks.push_back(var);
  }
  return blocks;
}

TEST_F(OrvaPipelineTest, OverlapAndReadingAheadLeaveWhatThePlainLoopLeaves) {
  const std::string in = make_file("in.olm", pipeline_series());
  for (bool variances : {false, true}) {
    SCOPED_TRACE(variances ? "with variances" : "without variances");
    const PipelineResult plain = run(in, false, variances, 0, false);
    ASSERT_EQ(plain.status, Success) << plain.context;
    EXPECT_FALSE(plain.read_ahead);
    ASSERT_FALSE(plain.output.empty());
    const PipelineResult piped = run(in, true, variances, 0, false);
    EXPECT_EQ(piped.status, Success) << piped.context;
    EXPECT_TRUE(piped.read_ahead);
    // Every pass but the last is followed by another.
    EXPECT_EQ(plain.follows, "1110");
    EXPECT_EQ(piped.follows, "1110");
    EXPECT_TRUE(piped.output == plain.output);
    EXPECT_EQ(piped.err, plain.err);
    for (bool persistent : {false, true}) {
      for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + (persistent ? " and after" : " only"));
        ASSERT_LT(n, 200u);
        const PipelineResult a = run(in, false, variances, n, persistent);
        const PipelineResult b = run(in, true, variances, n, persistent);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.context, a.context);
        EXPECT_EQ(b.err, a.err);
        EXPECT_TRUE(b.output == a.output);
        EXPECT_EQ(b.reads, a.reads);
        EXPECT_EQ(b.failures, a.failures);
        EXPECT_FALSE(b.read_ahead);
        if (a.failures == 0) {
          EXPECT_EQ(a.status, Success);
          break;
        }
        EXPECT_NE(a.status, Success);
      }
    }
  }
}

}  // namespace
