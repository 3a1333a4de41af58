// HDF5 Bitshuffle frames decoded on the worker pool while another thread's
// call uses it: the same bytes as H5Dread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "datalib/olmio/olmio_hdf5_bshuf.h"
#include "framework/OrvaError.h"
#include "framework/OrvaParallel.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/olm_files.h"

TEST(OrvaParallel, Hdf5FramesDecodedBesideAnotherCall) {
  OlmTempDir dir;
  constexpr hsize_t frames = 3, rows = 256, cols = 200;  // 25 default blocks a frame
  std::vector<uint32_t> values(frames * rows * cols);
  // The shift changes from value to value, from 0 to 22 bits, so small and large numbers are mixed
  // and a misplaced block shows up in the comparison.
  for (size_t i = 0; i < values.size(); i++)
    values[i] = static_cast<uint32_t>((i * 2654435761u) >> (i % 23));
  const std::string name = dir.file("frames.h5");
  {
    // The inner scope closes the file before it is opened again for reading.
    H5Id file(h5_create_file(name), H5Fclose);
    ASSERT_TRUE(h5_dataset(file, "/data", {frames, rows, cols}, H5T_NATIVE_UINT32,
                           H5T_NATIVE_UINT32, values.data(), H5Filter::BitshuffleLz4));
  }
  H5Id file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  H5Id ds(H5Dopen2(file, "/data", H5P_DEFAULT), H5Dclose);
  // Set before the reader starts and changed again only after it has been joined, so no frame is
  // being decoded meanwhile.
  orva_parallel_share(4);
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    std::vector<uint32_t> frame(rows * cols);
    for (int pass = 0; pass < 10; pass++) {
      for (hsize_t f = 0; f < frames; f++) {
        ASSERT_EQ(olmhdf5_bshuf_read(ds, true, f, rows, cols, H5T_NATIVE_UINT32, frame.data()),
                  OlmBshufRead::Read);
        // Frames lie one after another, 51200 values each, so frame 2 begins at value 102400.
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), values.begin() + f * rows * cols));
      }
    }
    reading = false;
  });
  std::vector<std::atomic<int>> seen(512);
  int calls = 0;
  while (reading) {
    EXPECT_EQ(orva_parallel(512, 4,
                            [&](int32_t first, int32_t end) {
                              // Blocks of one call may run on several threads, hence the atomic
                              // counters.
                              for (int32_t r = first; r < end; r++) seen[static_cast<size_t>(r)]++;
                            }),
              Success);
    calls++;
  }
  reader.join();
  orva_parallel_share(1);
  // Each call must visit each row exactly once, whatever the reader does on the pool.
  for (const auto& n : seen) EXPECT_EQ(n.load(), calls);
}
