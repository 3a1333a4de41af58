// Cost of the per-image projection of tarvex: a 2048 x 2048 frame of tilted powder rings
// re-projected onto a wide-angle image of the same size, by point interpolation (no variances)
// and by integration over one input pixel with variances. Reported per frame and per output pixel.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/series_frames.h"
#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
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

// One frame projected with the given thread count and coordinate map (the map
// is built before the timing starts, so a map run measures its reuse).
void projection_bench(benchmark::State& state, bool variances, int threads = 1,
                      bool use_map = false) {
  const PowderRings g = series_frames_rings(PROJECTION_BENCH_DIM);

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
  projection_map_reset();
  const auto project = [&]() {
    if (threads == 1 && !use_map) {
      tarvex_project(&out, &in, &I0, &I1, 1, Off_1, Off_2, Ps_1, Ps_2);
    } else {
      tarvex_project(&out, &in, &I0, &I1, 1, Off_1, Off_2, Ps_1, Ps_2, threads, use_map, status);
    }
  };
  out.Data.assign(npix, -1.0f);
  if (use_map) project();
  for (auto _ : state) {
    // A new output as the program's image loop makes it for every frame:
    // sized (its memory kept from the frame before), its fill left to the
    // projection, which writes every pixel once.
    out.Data.clear();
    out.VarDat.clear();
    out.Data.resize(npix);
    if (variances) out.VarDat.resize(npix);
    out.Unfilled = OrvaUnfilled{true, -1.0f, VarDummy};
    project();
    benchmark::DoNotOptimize(out.Data.data());
  }
  if (status) state.SkipWithError("projection failed");
  projection_map_reset();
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
// args: threads, coordinate map (0 direct, 1 reused), variances.
// Thread counts of the threaded runs: 1, 2, 4, 8 and every processor this
// process may use (when that is another count).
std::vector<int64_t> projection_bench_threads() {
  std::vector<int64_t> threads = {1, 2, 4, 8};
  const int64_t all = orva_parallel_cpus();
  if (std::find(threads.begin(), threads.end(), all) == threads.end()) threads.push_back(all);
  return threads;
}

void BM_ProjectionFrameThreads(benchmark::State& state) {
  projection_bench(state, state.range(2) != 0, static_cast<int>(state.range(0)),
                   state.range(1) != 0);
}

}  // namespace

BENCHMARK(BM_ProjectionFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionFrameWithVariances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectionFrameThreads)
    ->ArgNames({"threads", "map", "var"})
    ->ArgsProduct({projection_bench_threads(), {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#ifdef TARVEX_PROGRAM
namespace {

// The whole tarvex process over a file of frames: reading, projecting and
// writing, as a user runs it. The file is written once into a temporary
// directory; the output file is removed before each run.
// args: TARVEX_THREADS and TARVEX_MAP of the runs; variances (+var and an input
// variance array) when var is set.
void projection_bench_process(benchmark::State& state, int frames, int threads = 1, int map = 1,
                              bool variances = false) {
  char dir[] = "/tmp/tarvex_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("temporary directory");
    return;
  }
  const std::string in = std::string(dir) + "/frames.olm";
  const std::string out = std::string(dir) + "/waxs.olm";
  if (!series_frames_write(in, frames, PROJECTION_BENCH_DIM, variances)) {
    state.SkipWithError("writing the frames");
    return;
  }
  const std::string env =
      "TARVEX_THREADS=" + std::to_string(threads) + " TARVEX_MAP=" + std::to_string(map) + " ";
  const std::string cmd = env + "'" + TARVEX_PROGRAM + "' " + (variances ? "+var " : "") + in +
                          " " + out + " > /dev/null";
  // CPU time and peak memory of the tarvex processes (the machine may be shared).
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) {
    std::remove(out.c_str());
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tarvex failed");
      break;
    }
  }
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const timeval& t) { return t.tv_sec + 1e-6 * t.tv_usec; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  state.counters["cpu_ms_per_run"] = 1e3 * cpu / static_cast<double>(state.iterations());
  state.counters["peak_rss_MB"] = after.ru_maxrss / 1024.0;
  state.counters["ms_per_frame"] = benchmark::Counter(
      static_cast<double>(frames) * 1e-3,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::remove(out.c_str());
  std::remove(in.c_str());
  rmdir(dir);
}

void BM_TarvexProcessOneFrame(benchmark::State& state) {
  projection_bench_process(state, 1);
}
void BM_TarvexProcessTenFrames(benchmark::State& state) {
  projection_bench_process(state, 10);
}
// args: threads, map, variances.
void BM_TarvexProcessTenFramesThreads(benchmark::State& state) {
  projection_bench_process(state, 10, static_cast<int>(state.range(0)),
                           static_cast<int>(state.range(1)), state.range(2) != 0);
}

}  // namespace

BENCHMARK(BM_TarvexProcessOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TarvexProcessTenFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TarvexProcessTenFramesThreads)
    ->ArgNames({"threads", "map", "var"})
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
#endif
