// OrvaParallel: the rows of an image computed by worker threads.
#include "framework/OrvaParallel.h"

#include <algorithm>
#include <array>
#include <new>
#include <thread>

#include "framework/OrvaError.h"

namespace {

// Status of a failure thrown inside a row block.
int orva_parallel_exception_status() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return NotEnoughMemoryAvailable;
  } catch (...) {
    return Failed;
  }
}

}  // namespace

int orva_parallel_rows(int32_t nrows, int threads, OrvaRows rows) {
  if (nrows <= 0) return Success;
  const int32_t nblocks = std::clamp<int32_t>(std::min<int32_t>(threads, nrows), 1,
                                              ORVA_PARALLEL_MAX_THREADS);
  std::array<int, ORVA_PARALLEL_MAX_THREADS> block_status{};
  std::array<std::thread, ORVA_PARALLEL_MAX_THREADS> workers;
  auto run = [&](int32_t b) {
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(nrows) * b / nblocks);
    const int32_t end = static_cast<int32_t>(static_cast<int64_t>(nrows) * (b + 1) / nblocks);
    try {
      rows.run(rows.ctx, first, end);
    } catch (...) {
      block_status[static_cast<size_t>(b)] = orva_parallel_exception_status();
    }
  };
  for (int32_t b = 1; b < nblocks; b++) {
    try {
      workers[static_cast<size_t>(b)] = std::thread(run, b);
    } catch (...) {
      // No thread for this block: it runs in the calling thread below.
    }
  }
  run(0);
  for (int32_t b = 1; b < nblocks; b++) {
    std::thread& t = workers[static_cast<size_t>(b)];
    if (t.joinable()) {
      t.join();
    } else {
      run(b);
    }
  }
  for (int32_t b = 0; b < nblocks; b++)
    if (block_status[static_cast<size_t>(b)] != Success) return block_status[static_cast<size_t>(b)];
  return Success;
}
