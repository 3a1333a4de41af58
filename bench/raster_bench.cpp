// Reordering of a 2048 x 2048 single-precision image into the standard orientation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "datalib/raster.h"

namespace {

// Times raster_normalization on one synthetic 2048 x 2048 float image, with the orientation number
// and the in-place choice taken from the benchmark arguments. A non-zero return ends the run as an
// error, so no failed call is timed.
constexpr int32_t RASTER_BENCH_EDGE = 2048;

void raster_bench_normalization(benchmark::State& state) {
  const int32_t number = static_cast<int32_t>(state.range(0));
  const bool in_place = state.range(1) != 0;
  const int32_t dim[3] = {2, RASTER_BENCH_EDGE, RASTER_BENCH_EDGE};
  const size_t count = static_cast<size_t>(RASTER_BENCH_EDGE) * RASTER_BENCH_EDGE;
  std::vector<float> src(count);
  for (size_t i = 0; i < count; ++i) src[i] = static_cast<float>(i % 4093);
  std::vector<float> dest(count);
  int err = 0;
  for (auto _ : state) {
    // In place, each iteration starts from the pixels the previous one left in src; otherwise src
    // stays the same input throughout.
    float* out = in_place ? src.data() : dest.data();
    if (raster_normalization(out, src.data(), dim, number, sizeof(float), &err) != 0) {
      state.SkipWithError("raster_normalization failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // One iteration counts 2048 * 2048 * 4 = 16777216 bytes, the image once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(count * sizeof(float)));
}

}  // namespace

BENCHMARK(raster_bench_normalization)
    ->ArgNames({"orientation", "in_place"})
    ->Args({5, 0})
    ->Args({4, 0})
    ->Args({5, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
