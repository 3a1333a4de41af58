// Projections onto an axis and affine resampling of a 1024 x 1024 image with 1% dummies.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/project.h"
#include "framework/OrvaRoutine.h"

namespace {

// Times project_1 and AffineFloat2d on a random image in which about one pixel in a hundred is a
// dummy. Both benchmarks build their input with the same generator before the timed loop, and
// their argument 0 or 1 chooses whether variance arrays are passed or null pointers.
constexpr int32_t ROUTINE_BENCH_DIM = 1024;

std::vector<float> routine_bench_image(float dummyvalue) {
  std::vector<float> image(static_cast<size_t>(ROUTINE_BENCH_DIM) * ROUTINE_BENCH_DIM);
  // The fixed seed gives the same image on each call, so runs with and without variances work on
  // equal data.
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> value(0.0f, 100.0f);
  std::bernoulli_distribution isdummy(0.01);
  for (float& v : image) v = isdummy(rng) ? dummyvalue : value(rng);
  return image;
}

// One column strip per element over the whole height, averaged, with variances when asked.
void BM_Project1(benchmark::State& state) {
  const bool withvar = state.range(0) != 0;
  // The dummy value -1 lies outside the drawn range of 0 to 100, so no valid pixel can be mistaken
  // for a dummy.
  const std::vector<float> image = routine_bench_image(-1.0f);
  const std::vector<float> var(image.size(), 1.0f);
  std::vector<float> line(ROUTINE_BENCH_DIM), varline(ROUTINE_BENCH_DIM);
  for (auto _ : state) {
    project_1(line.data(), withvar ? varline.data() : nullptr, ROUTINE_BENCH_DIM, 0,
              ROUTINE_BENCH_DIM - 1, 0.0f, 1.0f, image.data(), withvar ? var.data() : nullptr,
              ROUTINE_BENCH_DIM, ROUTINE_BENCH_DIM, -0.5f, 0.0f, 1.0f, -0.5f,
              ROUTINE_BENCH_DIM - 0.5f, -1.0f, 0.1f, 1);
    benchmark::DoNotOptimize(line.data());
  }
  // The rate counts input pixels, 1048576 per iteration, not the 1024 elements of the line.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Project1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Rotation by 30 degrees with scale 1.1 about the image centre, per output pixel; with
// variances every pixel is a cell integration.
void BM_AffineFloat2d(benchmark::State& state) {
  const bool withvar = state.range(0) != 0;
  ipol_reset();
  const std::vector<float> image = routine_bench_image(-1.0f);
  const std::vector<float> var(image.size(), 1.0f);
  std::vector<float> out(image.size()), varout(image.size());
  const double c = 1.1 * std::cos(std::numbers::pi / 6.0);
  const double s = 1.1 * std::sin(std::numbers::pi / 6.0);
  const double h = ROUTINE_BENCH_DIM / 2.0;
  // The last row is the shift that keeps the centre fixed: with h = 512, c * h - s * h + (h - c *
  // h + s * h) gives 512 again, and the second coordinate works out likewise.
  const double t[3][2] = {{c, s}, {-s, c}, {h - c * h + s * h, h - s * h - c * h}};
  for (auto _ : state) {
    int status = 0;
    AffineFloat2d(image.data(), withvar ? var.data() : nullptr, ROUTINE_BENCH_DIM,
                  ROUTINE_BENCH_DIM, -1.0f, 0.1f, out.data(), withvar ? varout.data() : nullptr,
                  ROUTINE_BENCH_DIM, ROUTINE_BENCH_DIM, -1.0f, 0.1f, t, -1, 1, status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_AffineFloat2d)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
