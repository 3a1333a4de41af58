// Cost of the in-memory half of the data-file library on image-sized work: normalising a
// freshly read 1024 x 1024 "UnsignedShort" big-endian array into "float" (raster
// configurations 1 and 5), converting arrays in place, and reading and writing a header section
// of 40 keys.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Times header and array work of the data-file library in memory, then the opening of a real file
// with many blocks. The array benchmarks take their variants from the registered arguments and
// count one array element as one item. Both header benchmarks start from the same symbol list, and
// the reading one parses text that was produced once before its loop. The last benchmark writes
// its own temporary file, opens and closes it in each iteration and deletes it at the end.
constexpr int32_t OLMBENCH_DIM = 1024;
constexpr size_t OLMBENCH_N = static_cast<size_t>(OLMBENCH_DIM) * OLMBENCH_DIM;

void olmbench_renorm(benchmark::State& state) {
  const int32_t raster = static_cast<int32_t>(state.range(0));
  std::vector<unsigned char> stored(OLMBENCH_N * 2);
  for (size_t i = 0; i < OLMBENCH_N; ++i) {
    // High byte first, to match the byte order set on the block: element 258 is stored as 1, 2.
    // Only the low 16 bits survive the casts, so the values start again from 0 at element 65536.
    stored[2 * i] = static_cast<unsigned char>(i >> 8);
    stored[2 * i + 1] = static_cast<unsigned char>(i);
  }
  std::vector<float> out(OLMBENCH_N);
  Data_Array block;
  block.DimStore = {2, OLMBENCH_DIM, OLMBENCH_DIM, 0};
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets a new copy of the bytes and has the block fields below set again, so
    // nothing the call changes in the block reaches the next pass. The allocation and the copy
    // stay outside the timing.
    auto store = std::make_unique<unsigned char[]>(stored.size());
    std::memcpy(store.get(), stored.data(), stored.size());
    olm_buffer_own(block.Buffer, std::move(store), stored.size());
    block.DataLen = stored.size();
    block.DataType = OLM_DT_UNSIGNED_SHORT;
    block.DataByteOrder = OLM_BO_HIGH_BYTE_FIRST;
    block.DataRasterConfiguration = raster;
    block.DataValueOffset = -100;
    block.DataExternal = false;
    state.ResumeTiming();
    int errval = 0;
    olm_renorm_data_array(block, out.data(), out.size() * sizeof(float), OLM_MT_FLOAT, &errval);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * OLMBENCH_N);
}
BENCHMARK(olmbench_renorm)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

void olmbench_convert_in_place(benchmark::State& state) {
  const int src = static_cast<int>(state.range(0));
  const int dest = static_cast<int>(state.range(1));
  std::vector<double> buffer(OLMBENCH_N);  // room for the largest element type
  for (auto _ : state) {
    // Source and destination are the same memory and the buffer is not refilled, so each pass
    // reads, as source elements, the bytes the pass before it left.
    olm_machine2machine(buffer.data(), dest, buffer.data(), 3, src, OLMBENCH_N);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * OLMBENCH_N);
}
// The pairs grow elements from 2 to 4 bytes, shrink them from 4 to 2 and grow them from 4 to 8.
// Growing in place depends on the order: float 0 covers shorts 0 and 1, so short 1 must be read
// before float 0 is written.
BENCHMARK(olmbench_convert_in_place)
    ->Args({OLM_MT_SHORT, OLM_MT_FLOAT})
    ->Args({OLM_MT_FLOAT, OLM_MT_UNSIGNED_SHORT})
    ->Args({OLM_MT_FLOAT, OLM_MT_DOUBLE})
    ->Unit(benchmark::kMillisecond);

Symbol_List olmbench_header() {
  Symbol_List list;
  olm_insert_symbol(list, "OLM_DataBlockID", "1.Image.Psd");
  olm_insert_symbol(list, "OLM_BinarySize", "4194304");
  olm_insert_symbol(list, "OLM_HeaderSize", "Undetermined");
  // With the three keys above, 37 more make 40.
  for (int i = 0; i < 37; ++i) {
    olm_put_string(list, ("Key_" + std::to_string(i)).c_str(), "1.2345e-03_mm {a;b}");
  }
  return list;
}

void olmbench_write_header(benchmark::State& state) {
  Symbol_List list = olmbench_header();
  std::string out;
  for (auto _ : state) {
    olm_header_section(list, false, OLM_MINIMUM_HEADER_SIZE, BLOCK_BOUNDARY, 0, 0, out, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(olmbench_write_header);

void olmbench_read_header(benchmark::State& state) {
  Symbol_List list = olmbench_header();
  std::string text;
  olm_header_section(list, false, OLM_MINIMUM_HEADER_SIZE, BLOCK_BOUNDARY, 0, 0, text, nullptr);
  for (auto _ : state) {
    // A new list per iteration keeps keys from piling up; its destruction is part of the measured
    // time.
    Symbol_List keys;
    int errval = 0;
    size_t end = olm_read_header_text(text.data(), text.size(), 0, OLM_READ_ALL_KEYS, keys, nullptr,
                                      &errval);
    benchmark::DoNotOptimize(end);
  }
}
BENCHMARK(olmbench_read_header);

constexpr int32_t OLMBENCH_BLOCKS = 10000;

// A file of 10,000 small blocks: each a header of 8192 bytes with 12 keys and
// no binary section (80 MB).
std::string olmbench_many_blocks_file() {
  // The process id keeps benchmark processes running at the same time from sharing a file.
  std::string name =
      (std::filesystem::temp_directory_path() / ("olmbench-" + std::to_string(::getpid()) + ".olm"))
          .string();
  int errval = 0;
  int status = 0;
  olmio_reset();
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  for (int32_t b = 1; b <= OLMBENCH_BLOCKS; ++b) {
    olm_write_header_long(stream, b, 1, "Dim_1", 8, &errval, &status);
    olm_write_header_long(stream, b, 1, "Dim_2", 8, &errval, &status);
    for (int k = 0; k < 10; ++k) {
      olm_write_header_string(stream, b, 1, ("Key_" + std::to_string(k)).c_str(), "value text",
                              &errval, &status);
    }
  }
  olm_close_data_file(stream, &errval, &status);
  return name;
}

// Opening the file: only the leading format keys of each header are read, and
// every block costs one small record. Counters: bytes the open file holds on
// the heap, the same per block, and the process's peak resident size.
void olmbench_open_many_blocks(benchmark::State& state) {
  // Written before the loop, so its cost is not timed.
  std::string name = olmbench_many_blocks_file();
  size_t held = 0;
  for (auto _ : state) {
    size_t before = mallinfo2().uordblks;
    int errval = 0;
    int status = 0;
    int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    if (status != 0) state.SkipWithError("open failed");
    // Taken while the file is still open; the counters show the value of the last iteration.
    held = mallinfo2().uordblks - before;
    olm_close_data_file(stream, &errval, &status);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["held_bytes"] = static_cast<double>(held);
  state.counters["bytes_per_block"] = static_cast<double>(held) / OLMBENCH_BLOCKS;
  // Linux gives this in KiB, as the peak over the whole life of the process, including the writing
  // of the file above.
  state.counters["peak_rss_kib"] = static_cast<double>(usage.ru_maxrss);
  // 10,000 headers of 8192 bytes are 81,920,000 bytes, or 78.125 MiB.
  state.counters["file_mib"] = static_cast<double>(std::filesystem::file_size(name)) / (1 << 20);
  std::remove(name.c_str());
}
BENCHMARK(olmbench_open_many_blocks)->Unit(benchmark::kMillisecond);

}  // namespace
