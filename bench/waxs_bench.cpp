// Cost of the per-pixel back-projection: waxs_Transform with code 1 (wide-angle coordinate of
// the output to flat-detector coordinate of the input) for every pixel of a 2048 x 2048 image.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "datalib/waxs.h"

namespace {

constexpr int32_t WAXS_BENCH_DIM = 2048;

void waxs_bench_transform(benchmark::State& state, int symtype) {
  const double k = 10.0;  // 0.1 nm
  WParams input, output;
  waxs_Init(&input, 1, k, 0.05, -0.3, 0.1);
  waxs_Init(&output, 1, k, 0.05, -0.3, 0.1);
  if (symtype) {
    waxs_SymInit(&input, symtype, 1, 0.2, 0.1, 0.0);
    waxs_SymInit(&output, symtype, 1, 0.2, 0.1, 0.0);
  }
  // Output world coordinates (i + Off) * Ps spanning about -1.2 k to 1.2 k: most pixels map onto
  // the detector, the outer ones miss it or lie beyond 2k, as in a real projection.
  const double ps = 2.4 * k / WAXS_BENCH_DIM;
  const double off = -0.5 * WAXS_BENCH_DIM + 0.5;
  double sink = 0.0;
  int64_t failed = 0;
  for (auto _ : state) {
    for (int32_t i_2 = 0; i_2 < WAXS_BENCH_DIM; ++i_2) {
      const double w_2 = (i_2 + off) * ps;
      for (int32_t i_1 = 0; i_1 < WAXS_BENCH_DIM; ++i_1) {
        const WaxsCoord W0{0, (i_1 + off) * ps, w_2};
        const WaxsCoord W1 = waxs_Transform(&output, &input, 1, W0);
        if (W1.status)
          ++failed;
        else
          sink += W1.s_1;
      }
    }
    benchmark::DoNotOptimize(sink);
  }
  const double calls = double(WAXS_BENCH_DIM) * WAXS_BENCH_DIM;
  state.counters["per_call"] = benchmark::Counter(
      calls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["failed_share"] =
      double(failed) / (calls * static_cast<double>(state.iterations()));
}

void BM_WaxsTransformSaxsToWaxs(benchmark::State& state) {
  waxs_bench_transform(state, 0);
}
void BM_WaxsTransformSymmetric(benchmark::State& state) {
  waxs_bench_transform(state, 1);
}

}  // namespace

BENCHMARK(BM_WaxsTransformSaxsToWaxs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaxsTransformSymmetric)->Unit(benchmark::kMillisecond);
