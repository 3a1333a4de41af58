// Cost of writing one 2048 x 2048 frame with its header (the keys an output
// image carries, 8 % of the pixels dummies) into a new file: OLM, NeXus/HDF5
// and TIFF, no compression, each file closed (on disk) at the end of the
// iteration; and the further frames of a series into one open file. The NeXus
// figures aim at most 1.3 times the OLM ones.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

constexpr int32_t OUTBENCH_DIM = 2048;

std::vector<float> outbench_frame() {
  std::vector<float> v(static_cast<size_t>(OUTBENCH_DIM) * OUTBENCH_DIM);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = (i % 13 == 0) ? -1.0f : static_cast<float>(i % 4096) * 0.25f;
  return v;
}

void outbench_write(benchmark::State& state, const char* ending) {
  const std::vector<float> frame = outbench_frame();
  const std::string name =
      (std::filesystem::temp_directory_path() / (std::string("tarvex_outbench") + ending)).string();
  const char* keys[][2] = {
      {"Dummy", "-1"},         {"DDummy", "0.1"},          {"Offset_1", "0"},
      {"Offset_2", "0"},       {"Center_1", "1024.5"},     {"Center_2", "1010.25"},
      {"PSize_1", "7.5e-05"},  {"PSize_2", "7.5e-05"},     {"SampleDistance", "0.25"},
      {"WaveLength", "1e-10"}, {"ProjectionType", "Waxs"}, {"Title", "benchmark frame"}};
  const int32_t dim[3] = {2, OUTBENCH_DIM, OUTBENCH_DIM};
  for (auto _ : state) {
    int err = 0, st = 0;
    const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
    for (const auto& kv : keys) olm_write_header_string(stream, 1, 1, kv[0], kv[1], &err, &st);
    olm_write_data(stream, 1, 1, dim, frame.data(), OLM_MT_FLOAT, &err, &st);
    olm_close_data_file(stream, &err, &st);
    if (st != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frame.size()) * 4);
  std::remove(name.c_str());
}

// The frames of a series into one open file: the cost of each further frame
// (the file is closed after the last, its size bounded by the iterations).
void outbench_series(benchmark::State& state, const char* ending) {
  const std::vector<float> frame = outbench_frame();
  const std::string name =
      (std::filesystem::temp_directory_path() / (std::string("tarvex_outbench_series") + ending))
          .string();
  const int32_t dim[3] = {2, OUTBENCH_DIM, OUTBENCH_DIM};
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
  int32_t number = 0;
  for (auto _ : state) {
    ++number;
    olm_write_header_string(stream, number, 1, "Dummy", "-1", &err, &st);
    olm_write_header_string(stream, number, 1, "ProjectionType", "Waxs", &err, &st);
    olm_write_data(stream, number, 1, dim, frame.data(), OLM_MT_FLOAT, &err, &st);
    if (st != 0) state.SkipWithError("write failed");
  }
  olm_close_data_file(stream, &err, &st);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frame.size()) * 4);
  std::remove(name.c_str());
}

void outbench_olm(benchmark::State& state) {
  outbench_write(state, ".olm");
}
void outbench_olm_series(benchmark::State& state) {
  outbench_series(state, ".olm");
}
void outbench_nexus_series(benchmark::State& state) {
  outbench_series(state, ".h5");
}
BENCHMARK(outbench_olm_series)->Iterations(24)->Unit(benchmark::kMillisecond);
BENCHMARK(outbench_nexus_series)->Iterations(24)->Unit(benchmark::kMillisecond);
void outbench_nexus(benchmark::State& state) {
  outbench_write(state, ".h5");
}
BENCHMARK(outbench_olm)->Unit(benchmark::kMillisecond);
BENCHMARK(outbench_nexus)->Unit(benchmark::kMillisecond);
#if TARVEX_TIFF
void outbench_tiff(benchmark::State& state) {
  outbench_write(state, ".tif");
}
BENCHMARK(outbench_tiff)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
