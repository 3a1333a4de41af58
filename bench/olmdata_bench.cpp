// Throughput of the data interface of olmio on one 2048 x 2048 "FloatValue" block
// (16 MiB), uncompressed, against plain fwrite and fread of the same bytes: writing a
// new file (open, write, close) and reading the block of an existing file as "float"
// into the library's array and into a caller's buffer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

// Compares block writing and reading through the olm_ functions with plain stdio on the same
// image, reporting bytes per second in wall-clock time. Both write benchmarks create, fill and
// close a file in every iteration. The reading sides differ: the library benchmark opens its file
// once and times only the block read, while the fread benchmark also times opening and closing.
// Each benchmark prepares its image before the loop and removes its own temporary file afterwards.
constexpr int32_t OLMDATABENCH_DIM = 2048;
constexpr size_t OLMDATABENCH_N = static_cast<size_t>(OLMDATABENCH_DIM) * OLMDATABENCH_DIM;
// The first entry is the number of dimensions, followed by their lengths.
constexpr int32_t OLMDATABENCH_DIMS[] = {2, OLMDATABENCH_DIM, OLMDATABENCH_DIM};

std::string olmdatabench_path(const char* name) {
  // The process id in the name keeps benchmark processes running at the same time from using each
  // other's files.
  return (std::filesystem::temp_directory_path() /
          (std::string("olmdata_bench_") + std::to_string(::getpid()) + "_" + name))
      .string();
}

std::vector<float> olmdatabench_image() {
  std::vector<float> v(OLMDATABENCH_N);
  // Values run from 0 to 1023 in steps of 0.25, which float holds exactly. The period 4093 is not
  // a multiple of the row length, so rows do not simply repeat: the third row starts at index 4096
  // and thus with 0.75.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i % 4093) * 0.25f;
  return v;
}

void olmdatabench_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(OLMDATABENCH_N * sizeof(float)));
}

void BM_OlmWriteFloatBlock(benchmark::State& state) {
  olmio_reset();
  const std::vector<float> image = olmdatabench_image();
  const std::string name = olmdatabench_path("write.olm");
  for (auto _ : state) {
    int err = 0;
    int status = 0;
    // The same status passes through open, write and close, and is looked at once after the file
    // is closed.
    int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
    olm_write_data(stream, 1, 1, OLMDATABENCH_DIMS, image.data(), OLM_MT_FLOAT, &err, &status);
    olm_close_data_file(stream, &err, &status);
    if (status != 0) state.SkipWithError("olm_write_data failed");
  }
  olmdatabench_bytes(state);
  std::remove(name.c_str());
}
BENCHMARK(BM_OlmWriteFloatBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FwriteFloatBlock(benchmark::State& state) {
  const std::vector<float> image = olmdatabench_image();
  const std::string name = olmdatabench_path("fwrite.bin");
  for (auto _ : state) {
    FILE* f = std::fopen(name.c_str(), "wb+");
    size_t n = std::fwrite(image.data(), sizeof(float), image.size(), f);
    std::fclose(f);
    // The count is checked after fclose, so the file is closed on a short write too.
    if (n != image.size()) state.SkipWithError("fwrite failed");
  }
  olmdatabench_bytes(state);
  std::remove(name.c_str());
}
BENCHMARK(BM_FwriteFloatBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the block of a file opened once; range 0: into the library's array,
// 1: into a caller's buffer.
void BM_OlmReadFloatBlock(benchmark::State& state) {
  olmio_reset();
  const std::vector<float> image = olmdatabench_image();
  const std::string name = olmdatabench_path("read.olm");
  int err = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &err, &status);
  olm_write_data(stream, 1, 1, OLMDATABENCH_DIMS, image.data(), OLM_MT_FLOAT, &err, &status);
  olm_close_data_file(stream, &err, &status);
  stream = olm_open_data_file(name.c_str(), "read", &err, &status);
  // An empty buffer marks the library-array case and is what the loop tests to choose the pointer.
  std::vector<float> buffer(state.range(0) ? OLMDATABENCH_N : 0);
  for (auto _ : state) {
    // Pointer and length are passed by address, so both are set afresh for every read and nothing
    // from the previous call is carried over. The library-array case passes a null pointer and
    // length 0.
    void* p = buffer.empty() ? nullptr : buffer.data();
    size_t len = buffer.size() * sizeof(float);
    olm_read_data(stream, 1, 1, nullptr, &len, &p, OLM_MT_FLOAT, &err, &status);
    if (status != 0) state.SkipWithError("olm_read_data failed");
    benchmark::DoNotOptimize(p);
  }
  olmdatabench_bytes(state);
  olm_close_data_file(stream, &err, &status);
  std::remove(name.c_str());
}
BENCHMARK(BM_OlmReadFloatBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreadFloatBlock(benchmark::State& state) {
  const std::vector<float> image = olmdatabench_image();
  const std::string name = olmdatabench_path("fread.bin");
  FILE* f = std::fopen(name.c_str(), "wb");
  std::fwrite(image.data(), sizeof(float), image.size(), f);
  std::fclose(f);
  std::vector<float> buffer(OLMDATABENCH_N);
  for (auto _ : state) {
    // The file was just written by this process, so the reads may well be served from the page
    // cache and not from the disk.
    f = std::fopen(name.c_str(), "rb");
    size_t n = std::fread(buffer.data(), sizeof(float), buffer.size(), f);
    std::fclose(f);
    if (n != buffer.size()) state.SkipWithError("fread failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  olmdatabench_bytes(state);
  std::remove(name.c_str());
}
BENCHMARK(BM_FreadFloatBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
