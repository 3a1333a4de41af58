// Cost of one interpolation kernel call on a 2048 x 2048 image: point interpolation and
// integration over a unit square with variances, at positions in scan order (as a projection
// visits them) and at random positions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "datalib/ipol.h"
#include "datalib/ipol_map.h"

namespace {

// Measures interpolation and integration kernels on one shared synthetic image, with positions
// that either walk along rows or jump about at random. The single-call benchmarks advance a
// counter k and handle one position per iteration, while the row benchmarks handle 2048 and scale
// their item count to match. The kernels depend on settings kept inside the library, so every
// benchmark calls ipol_reset before it starts, and a weighting is chosen only after that reset.
constexpr int32_t IPOLBENCH_DIM = 2048;
constexpr float IPOLBENCH_DUMMY = -1.0f;
constexpr size_t IPOLBENCH_POSITIONS = 1 << 16;  // power of two, cycled through

// Both arrays hold one entry per pixel, and the same index in each refers to the same pixel.
struct IpolBenchImage {
  std::vector<float> data;
  std::vector<float> var;
};

// Values 0 .. 1000 with 2 % dummies; variances 1 .. 100 with 1 % unknown.
const IpolBenchImage& ipolbench_image() {
  // Built on the first call and kept until the process ends, so the benchmarks share it and the
  // cost of filling about 4.2 million pixels is paid once, before a timing loop starts.
  static const IpolBenchImage image = [] {
    IpolBenchImage im;
    const size_t n = static_cast<size_t>(IPOLBENCH_DIM) * IPOLBENCH_DIM;
    im.data.resize(n);
    im.var.resize(n);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.0f, 1000.0f);
    std::uniform_real_distribution<float> variance(1.0f, 100.0f);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (size_t i = 0; i < n; ++i) {
      // Dummies and unknown variances are decided by separate draws, so a pixel can have a valid
      // value with an unknown variance, or the reverse. The fixed seed keeps the pattern
      // repeatable.
      im.data[i] = u(rng) < 0.02f ? IPOLBENCH_DUMMY : value(rng);
      im.var[i] = u(rng) < 0.01f ? VarDummy : variance(rng);
    }
    return im;
  }();
  return image;
}

struct IpolBenchPos {
  float f_1;
  float f_2;
};

// Random positions over the whole image and a little beyond.
std::vector<IpolBenchPos> ipolbench_random_positions() {
  std::vector<IpolBenchPos> pos(IPOLBENCH_POSITIONS);
  std::mt19937 rng(11);
  // The lower end lies a full pixel below index 0 and the upper end is 2048.5, so some calls also
  // take the kernels' handling of positions at or past the border.
  std::uniform_real_distribution<float> f(-1.0f, IPOLBENCH_DIM + 0.5f);
  for (IpolBenchPos& p : pos) p = {f(rng), f(rng)};
  return pos;
}

// Positions in scan order, shifted by a fraction of a pixel and slightly stretched, as an
// output raster mapped back into the input.
inline IpolBenchPos ipolbench_scan_position(size_t k) {
  // k counts pixels row by row: k = 2049 gives i_1 = 1 and i_2 = 1, hence the position (1.28,
  // 1.70). After 2048 x 2048 steps both indices start again at 0, so k may grow without limit. The
  // largest coordinates are about 1985.9 and 1986.3, which keeps the scan inside the image.
  const size_t i_1 = k % IPOLBENCH_DIM;
  const size_t i_2 = (k / IPOLBENCH_DIM) % IPOLBENCH_DIM;
  return {0.97f * static_cast<float>(i_1) + 0.31f, 0.97f * static_cast<float>(i_2) + 0.73f};
}

void BM_Ipol2ld_Scan(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  ipol_reset();
  size_t k = 0;
  for (auto _ : state) {
    const IpolBenchPos p = ipolbench_scan_position(k++);
    float value;
    // Passing the result and the output value to DoNotOptimize keeps the compiler from dropping a
    // call whose results are otherwise unused.
    benchmark::DoNotOptimize(Ipol2ld(im.data.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
                                     DDSET(IPOLBENCH_DUMMY), p.f_1, p.f_2, &value));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ipol2ld_Scan);

void BM_Ipol2ld_Random(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  // The positions are drawn before the loop, so the random generator is not timed; what remains
  // besides the kernel is a read from a 512 KiB table.
  const std::vector<IpolBenchPos> pos = ipolbench_random_positions();
  ipol_reset();
  size_t k = 0;
  for (auto _ : state) {
    // The mask replaces a modulo and works only because the table length is a power of two: k =
    // 65536 wraps to entry 0.
    const IpolBenchPos p = pos[k++ & (IPOLBENCH_POSITIONS - 1)];
    float value;
    benchmark::DoNotOptimize(Ipol2ld(im.data.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
                                     DDSET(IPOLBENCH_DUMMY), p.f_1, p.f_2, &value));
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ipol2ld_Random);

// Unit square centred at the position, with variances; argument: the weighting.
void BM_Isum2ldwE_UnitSquare_Scan(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  ipol_reset();
  // This has to follow ipol_reset, which would otherwise act on the weighting just chosen.
  Ipolweight(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const IpolBenchPos p = ipolbench_scan_position(k++);
    float sum, weight, varsum, varweight;
    // The limits are the position minus and plus half a pixel. The first scan position (0.31,
    // 0.73) gives a square from (-0.19, 0.23) to (0.81, 1.23), which reaches past index 0 in the
    // first direction.
    benchmark::DoNotOptimize(Isum2ldwE(im.data.data(), im.var.data(), IPOLBENCH_DIM, IPOLBENCH_DIM,
                                       IPOLBENCH_DUMMY, DDSET(IPOLBENCH_DUMMY), p.f_1 - 0.5f,
                                       p.f_2 - 0.5f, p.f_1 + 0.5f, p.f_2 + 0.5f, &sum, &weight,
                                       &varsum, &varweight));
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(varsum);
  }
  state.SetItemsProcessed(state.iterations());
  // Resets the library again so that the weighting chosen here does not carry over into the next
  // benchmark.
  ipol_reset();
}
BENCHMARK(BM_Isum2ldwE_UnitSquare_Scan)->Arg(IPOL_EQUAL)->Arg(IPOL_WEIGHTED);

void BM_Isum2ldwE_UnitSquare_Random(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  const std::vector<IpolBenchPos> pos = ipolbench_random_positions();
  ipol_reset();
  Ipolweight(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const IpolBenchPos p = pos[k++ & (IPOLBENCH_POSITIONS - 1)];
    float sum, weight, varsum, varweight;
    benchmark::DoNotOptimize(Isum2ldwE(im.data.data(), im.var.data(), IPOLBENCH_DIM, IPOLBENCH_DIM,
                                       IPOLBENCH_DUMMY, DDSET(IPOLBENCH_DUMMY), p.f_1 - 0.5f,
                                       p.f_2 - 0.5f, p.f_1 + 0.5f, p.f_2 + 0.5f, &sum, &weight,
                                       &varsum, &varweight));
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(varsum);
  }
  state.SetItemsProcessed(state.iterations());
  ipol_reset();
}
BENCHMARK(BM_Isum2ldwE_UnitSquare_Random)->Arg(IPOL_EQUAL)->Arg(IPOL_WEIGHTED);

// A whole output row of scan positions through the row form (per position).
void BM_Ipol2ldRow_Scan(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  ipol_reset();
  std::vector<float> f_1(IPOLBENCH_DIM), f_2(IPOLBENCH_DIM), value(IPOLBENCH_DIM);
  std::vector<int32_t> count(IPOLBENCH_DIM);
  const std::vector<uint8_t> ok(IPOLBENCH_DIM, 1);
  size_t row = 0;
  for (auto _ : state) {
    // Filling the coordinates is part of the timed work, as computing the position is in the
    // single-call benchmarks.
    for (int32_t i = 0; i < IPOLBENCH_DIM; ++i) {
      const IpolBenchPos p = ipolbench_scan_position(row * IPOLBENCH_DIM + static_cast<size_t>(i));
      f_1[static_cast<size_t>(i)] = p.f_1;
      f_2[static_cast<size_t>(i)] = p.f_2;
    }
    row++;
    Ipol2ldRow(im.data.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
               DDSET(IPOLBENCH_DUMMY), f_1.data(), f_2.data(), ok.data(), IPOLBENCH_DIM,
               value.data(), count.data());
    benchmark::DoNotOptimize(value.data());
    benchmark::DoNotOptimize(count.data());
  }
  // One iteration handles a whole row, so the count is multiplied by its length to be comparable
  // with the single-call rates.
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_Ipol2ldRow_Scan);

// A whole output row of unit squares with variances through the row form (per square).
void BM_Isum2ldwERow_Scan(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  ipol_reset();
  const size_t n = IPOLBENCH_DIM;
  std::vector<float> f_1(n), f_2(n), sum(n), weight(n), varsum(n), varweight(n);
  std::vector<int32_t> count(n);
  const std::vector<uint8_t> ok(n, 1);
  size_t row = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const IpolBenchPos p = ipolbench_scan_position(row * n + i);
      f_1[i] = p.f_1;
      f_2[i] = p.f_2;
    }
    row++;
    // The row form is given the positions themselves, not the corners passed to Isum2ldwE, and all
    // flags in ok are 1.
    Isum2ldwERow(im.data.data(), im.var.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
                 DDSET(IPOLBENCH_DUMMY), f_1.data(), f_2.data(), ok.data(), IPOLBENCH_DIM,
                 sum.data(), weight.data(), varsum.data(), varweight.data(), count.data());
    benchmark::DoNotOptimize(sum.data());
    benchmark::DoNotOptimize(count.data());
  }
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_Isum2ldwERow_Scan);

// The positions of a whole frame in scan order, kept as a coordinate map keeps them: as they
// are (f_1, f_2, ok), in the precomputed form of the points (base, r_1, r_2) and in that of the
// unit squares (square_base, square_1, square_2).
struct IpolBenchFrame {
  std::vector<float> f_1, f_2, r_1, r_2, square_1, square_2;
  std::vector<uint8_t> ok;
  std::vector<uint32_t> base, square_base;
};

const IpolBenchFrame& ipolbench_frame() {
  static const IpolBenchFrame frame = [] {
    IpolBenchFrame fr;
    const size_t n = static_cast<size_t>(IPOLBENCH_DIM) * IPOLBENCH_DIM;
    fr.f_1.resize(n);
    fr.f_2.resize(n);
    fr.r_1.resize(n);
    fr.r_2.resize(n);
    fr.ok.assign(n, 1);
    fr.base.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const IpolBenchPos p = ipolbench_scan_position(i);
      fr.f_1[i] = p.f_1;
      fr.f_2[i] = p.f_2;
    }
    IpolMapBuild(IPOLBENCH_DIM, IPOLBENCH_DIM, fr.f_1.data(), fr.f_2.data(), fr.ok.data(),
                 static_cast<int32_t>(n), fr.base.data(), fr.r_1.data(), fr.r_2.data());
    fr.square_1.resize(n);
    fr.square_2.resize(n);
    fr.square_base.resize(n);
    IpolMapBuildSquare(IPOLBENCH_DIM, IPOLBENCH_DIM, fr.f_1.data(), fr.f_2.data(), fr.ok.data(),
                       static_cast<int32_t>(n), fr.square_base.data(), fr.square_1.data(),
                       fr.square_2.data());
    return fr;
  }();
  return frame;
}

// A map frame, one output row per iteration, through the positions as they are (per position).
void BM_Ipol2ldRow_Frame(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  const IpolBenchFrame& fr = ipolbench_frame();
  ipol_reset();
  std::vector<float> value(IPOLBENCH_DIM);
  std::vector<int32_t> count(IPOLBENCH_DIM);
  size_t row = 0;
  for (auto _ : state) {
    const size_t at = (row++ % IPOLBENCH_DIM) * IPOLBENCH_DIM;
    Ipol2ldRow(im.data.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
               DDSET(IPOLBENCH_DUMMY), fr.f_1.data() + at, fr.f_2.data() + at, fr.ok.data() + at,
               IPOLBENCH_DIM, value.data(), count.data());
    benchmark::DoNotOptimize(value.data());
    benchmark::DoNotOptimize(count.data());
  }
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_Ipol2ldRow_Frame);

// Makes the kernel variant of the benchmark's argument the one in use (with the initial
// interpolation settings); false, the benchmark skipped, where the processor lacks it.
bool ipolbench_variant(benchmark::State& state) {
  const int variant = static_cast<int>(state.range(0));
  if (!IpolMapVariantSupported(variant)) {
    state.SkipWithError("variant not run by this processor");
    return false;
  }
  ipol_reset();
  IpolMapVariant(variant);
  return true;
}

// The same frame through the precomputed form, per kernel variant (skipped where the
// processor lacks it).
void BM_IpolMapRow_Frame(benchmark::State& state) {
  if (!ipolbench_variant(state)) return;
  const IpolBenchImage& im = ipolbench_image();
  const IpolBenchFrame& fr = ipolbench_frame();
  std::vector<float> value(IPOLBENCH_DIM);
  std::vector<int32_t> count(IPOLBENCH_DIM);
  size_t row = 0;
  for (auto _ : state) {
    const size_t at = (row++ % IPOLBENCH_DIM) * IPOLBENCH_DIM;
    IpolMapRow(im.data.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
               DDSET(IPOLBENCH_DUMMY), fr.base.data() + at, fr.r_1.data() + at, fr.r_2.data() + at,
               IPOLBENCH_DIM, value.data(), count.data());
    benchmark::DoNotOptimize(value.data());
    benchmark::DoNotOptimize(count.data());
  }
  IpolMapVariant(-1);
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_IpolMapRow_Frame)->Arg(IPOL_MAP_PLAIN)->Arg(IPOL_MAP_AVX2)->Arg(IPOL_MAP_AVX512);

// Per-row scratch of the unit-square integral.
struct IpolBenchSquareOut {
  std::vector<float> sum, weight, varsum, varweight;
  std::vector<int32_t> count;
  IpolBenchSquareOut()
      : sum(IPOLBENCH_DIM),
        weight(IPOLBENCH_DIM),
        varsum(IPOLBENCH_DIM),
        varweight(IPOLBENCH_DIM),
        count(IPOLBENCH_DIM) {}
};

// A map frame of unit squares with variances, one output row per iteration, through the
// positions as they are (per square).
void BM_Isum2ldwERow_Frame(benchmark::State& state) {
  const IpolBenchImage& im = ipolbench_image();
  const IpolBenchFrame& fr = ipolbench_frame();
  ipol_reset();
  IpolBenchSquareOut o;
  size_t row = 0;
  for (auto _ : state) {
    const size_t at = (row++ % IPOLBENCH_DIM) * IPOLBENCH_DIM;
    Isum2ldwERow(im.data.data(), im.var.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
                 DDSET(IPOLBENCH_DUMMY), fr.f_1.data() + at, fr.f_2.data() + at, fr.ok.data() + at,
                 IPOLBENCH_DIM, o.sum.data(), o.weight.data(), o.varsum.data(), o.varweight.data(),
                 o.count.data());
    benchmark::DoNotOptimize(o.sum.data());
    benchmark::DoNotOptimize(o.count.data());
  }
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_Isum2ldwERow_Frame);

// The same frame through the precomputed squares, per kernel variant (skipped where the
// processor lacks it).
void BM_IpolMapSquareRow_Frame(benchmark::State& state) {
  if (!ipolbench_variant(state)) return;
  const IpolBenchImage& im = ipolbench_image();
  const IpolBenchFrame& fr = ipolbench_frame();
  IpolBenchSquareOut o;
  size_t row = 0;
  for (auto _ : state) {
    const size_t at = (row++ % IPOLBENCH_DIM) * IPOLBENCH_DIM;
    IpolMapSquareRow(im.data.data(), im.var.data(), IPOLBENCH_DIM, IPOLBENCH_DIM, IPOLBENCH_DUMMY,
                     DDSET(IPOLBENCH_DUMMY), fr.square_base.data() + at, fr.square_1.data() + at,
                     fr.square_2.data() + at, IPOLBENCH_DIM, o.sum.data(), o.weight.data(),
                     o.varsum.data(), o.varweight.data(), o.count.data());
    benchmark::DoNotOptimize(o.sum.data());
    benchmark::DoNotOptimize(o.count.data());
  }
  IpolMapVariant(-1);
  state.SetItemsProcessed(state.iterations() * IPOLBENCH_DIM);
}
BENCHMARK(BM_IpolMapSquareRow_Frame)->Arg(IPOL_MAP_PLAIN)->Arg(IPOL_MAP_AVX2)->Arg(IPOL_MAP_AVX512);

}  // namespace
