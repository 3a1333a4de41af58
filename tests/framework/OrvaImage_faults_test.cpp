// Image memory and conditioning with the Nth large allocation failing (the
// fault passage of datalib/fault.h): the documented status comes back, a
// failed image holds no half-made arrays, and a failed conditioning leaves
// the pixels as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalib/fault.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

TEST(OrvaImageFaults, MakingImageMemory) {
  const int32_t dim[] = {2, 6, 4};
  for (bool persistent : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + (persistent ? " and after" : " only"));
      ASSERT_LT(n, 10u);
      ImgHeadBlk h;
      init_header_block(&h, 0);
      int status = Failed;
      uint64_t failures = 0;
      {
        FaultGuard guard(FAULT_ALLOC, n, persistent);
        alloc_image_memory(nullptr, dim, &h, 2.0f, 1, 1, -1.0f, 1, status);
        failures = fault_failures();
      }
      if (failures == 0) {
        EXPECT_EQ(status, Success);
        EXPECT_EQ(h.Data, std::vector<float>(24, 2.0f));
        EXPECT_EQ(h.VarDat, std::vector<float>(24, -1.0f));
        EXPECT_EQ(n, 3u);  // pixels and variances
        break;
      }
      EXPECT_EQ(status, NotEnoughMemoryAvailable);
      EXPECT_TRUE(h.Data.empty());
      EXPECT_TRUE(h.VarDat.empty());
      EXPECT_EQ(h.ImgByteLen, 0u);
    }
  }
}

TEST(OrvaImageFaults, GnawingKeepsThePixelsWhenItsMaskCannotBeHad) {
  // A dummy in the middle of a 5 x 5 image; gnawing 1 pixel spreads it.
  std::vector<float> pixels(25, 1.0f);
  pixels[12] = -1.0f;
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    ASSERT_LT(n, 10u);
    std::vector<float> data = pixels;
    int status = Failed;
    uint64_t failures = 0;
    {
      FaultGuard guard(FAULT_ALLOC, n, true);
      gnaw_data_2d(data.data(), nullptr, 5, 5, -1.0f, 0.1f, 1, 1, status);
      failures = fault_failures();
    }
    if (failures == 0) {
      EXPECT_EQ(status, Success);
      EXPECT_EQ(data[11], -1.0f);  // the left neighbour of the dummy is gnawed
      break;
    }
    EXPECT_EQ(status, NotEnoughMemoryAvailable);
    EXPECT_EQ(data, pixels);
  }
}

}  // namespace
