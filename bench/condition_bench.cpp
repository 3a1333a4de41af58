// Gnawing of a 2048 x 2048 image with 1% dummy pixels, half-widths (3, 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "framework/OrvaImage.h"

namespace {

// Times gnaw_data_2d on an image drawn from a fixed seed. Before every call the data and variances
// are restored with the clock stopped, so only the call is measured. Throughput is reported as
// input pixels per second.
constexpr int32_t BENCH_DIM = 2048;

std::vector<float> condition_bench_image() {
  std::vector<float> image(static_cast<size_t>(BENCH_DIM) * BENCH_DIM);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> value(0.0f, 100.0f);
  std::bernoulli_distribution isdummy(0.01);
  for (float& v : image) v = isdummy(rng) ? -1.0f : value(rng);
  return image;
}

void BM_GnawData2d(benchmark::State& state) {
  const std::vector<float> image = condition_bench_image();
  std::vector<float> data(image.size());
  std::vector<float> var(image.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The call gets writable pointers, so both arrays are refilled to give every iteration the
    // same input.
    data = image;
    std::fill(var.begin(), var.end(), 1.0f);
    state.ResumeTiming();
    int status = 0;
    gnaw_data_2d(data.data(), var.data(), BENCH_DIM, BENCH_DIM, -1.0f, 0.1f, 3, 3, status);
    benchmark::DoNotOptimize(data.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_GnawData2d)->Unit(benchmark::kMillisecond);

}  // namespace
