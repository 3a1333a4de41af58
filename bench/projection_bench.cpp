// Cost of the per-image projection of tarvex: a 2048 x 2048 frame of tilted powder rings
// re-projected onto a wide-angle image of the same size, by point interpolation (no variances)
// and by integration over one input pixel with variances. Reported per frame and per output pixel.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "datalib/ipol.h"
#include "framework/OrvaError.h"
#include "framework/OrvaRoutine.h"
#include "src/projection.h"
#include "tools/powder_rings.h"

namespace {

constexpr int32_t PROJECTION_BENCH_DIM = 2048;

void projection_bench_set(IO_float& r, float v) {
  r.V = v;
  r.I = 1;
}

void projection_bench(benchmark::State& state, bool variances) {
  PowderRings g;
  g.dim_1 = g.dim_2 = PROJECTION_BENCH_DIM;
  g.pix_1 = g.pix_2 = 50e-6;
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  powder_rings_center_for_beam(g, 900.0, 960.0);

  ImgHeadBlk ihb[2];
  init_header_block(ihb, 0);
  init_header_block(ihb, 1);
  ImgHeadBlk& in = ihb[1];
  in.I = 1;
  in.Dim[0] = 2;
  in.Dim[1] = in.Dim[2] = PROJECTION_BENCH_DIM;
  in.Data = powder_rings_image(g);
  if (variances) in.VarDat.assign(in.Data.size(), 4.0f);
  projection_bench_set(in.Offset[1], 0.0f);
  projection_bench_set(in.Offset[2], 0.0f);
  projection_bench_set(in.PixSiz[1], static_cast<float>(g.pix_1));
  projection_bench_set(in.PixSiz[2], static_cast<float>(g.pix_2));
  projection_bench_set(in.Center[1], static_cast<float>(g.cen_1));
  projection_bench_set(in.Center[2], static_cast<float>(g.cen_2));
  projection_bench_set(in.SampleDistance, static_cast<float>(g.dis));
  projection_bench_set(in.WaveLength, static_cast<float>(g.wvl));
  for (int n = 1; n <= 3; n++) projection_bench_set(in.DetRot[n], static_cast<float>(g.rot[n - 1]));
  ImgHeadBlk& out = ihb[0];
  geo_header_copy(&in, &out);
  out.I = 1;
  out.Dim[0] = 2;
  out.Dim[1] = out.Dim[2] = PROJECTION_BENCH_DIM;
  projection_bench_set(out.Dummy, -1.0f);
  projection_bench_set(out.DDummy, 0.1f);
  out.Projection = {IO_ProWaxs, 1};

  WParams I0, I1;
  waxs_Init(&I1, 1, WAVENUMBER(g.wvl), g.rot[0], g.rot[1], g.rot[2]);
  waxs_Init(&I0, 1, WAVENUMBER(g.wvl), g.rot[0], g.rot[1], g.rot[2]);
  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
  int status = Success;
  for (int b = 0; b < 2; b++)
    GetReference(IO_Saxs, b, ihb, Off_1[b], Off_2[b], Ps_1[b], Ps_2[b], status);
  if (status) {
    state.SkipWithError("reference parameters");
    return;
  }
  const size_t npix = static_cast<size_t>(PROJECTION_BENCH_DIM) * PROJECTION_BENCH_DIM;
  for (auto _ : state) {
    state.PauseTiming();
    out.Data.assign(npix, -1.0f);
    if (variances) out.VarDat.assign(npix, VarDummy);
    state.ResumeTiming();
    tarvex_project(&out, &in, &I0, &I1, 1, Off_1, Off_2, Ps_1, Ps_2);
    benchmark::DoNotOptimize(out.Data.data());
  }
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(npix) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProjectionFrame(benchmark::State& state) {
  projection_bench(state, false);
}
void BM_ProjectionFrameWithVariances(benchmark::State& state) {
  projection_bench(state, true);
}

}  // namespace

BENCHMARK(BM_ProjectionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionFrameWithVariances)->Unit(benchmark::kMillisecond);
