// What the structure check of an HDF5 file costs per file: the mapping run in
// a short-lived child process before the program relies on the file. Shown
// beside the whole open (check and mapping) of the same file, for a 2-D
// frame and a 100-frame stack with the NXmx geometry, and the bare cost of a
// child process (a process of 0 and of 1 GiB, whose page tables the child
// copies).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "tests/support/hdf5_files.h"

namespace {

// A NeXus file of frames x 512 x 512 unsigned shorts (Bitshuffle/LZ4), with
// the detector geometry; written once per size.
std::string hcbench_file(hsize_t frames) {
  const std::string name = (std::filesystem::temp_directory_path() /
                            ("tarvex_hdf5_check_bench_" + std::to_string(frames) + ".h5"))
                               .string();
  if (std::filesystem::exists(name)) return name;
  std::vector<uint16_t> v(frames * 512 * 512);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint16_t>(i % 1000);
  H5Id file(h5_create_file(name), H5Fclose);
  h5_nxmx_groups(file);
  h5_dataset(file, "/entry/data/data", {frames, 512, 512}, H5T_NATIVE_UINT16, H5T_NATIVE_UINT16,
             v.data(), H5Filter::BitshuffleLz4);
  h5_number(file, "/entry/instrument/detector/distance", 250, "mm");
  h5_number(file, "/entry/instrument/detector/x_pixel_size", 75, "um");
  h5_number(file, "/entry/instrument/detector/y_pixel_size", 75, "um");
  h5_number(file, "/entry/instrument/beam/incident_wavelength", 1, "angstrom");
  return name;
}

void hcbench_check(benchmark::State& state) {
  const std::string name = hcbench_file(static_cast<hsize_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(olm_hdf5_check_structure(name.c_str()));
  }
}
BENCHMARK(hcbench_check)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void hcbench_open(benchmark::State& state) {
  const std::string name = hcbench_file(static_cast<hsize_t>(state.range(0)));
  for (auto _ : state) {
    int errval = 0, status = 0;
    const int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
    olm_close_data_file(stream, &errval, &status);
  }
}
BENCHMARK(hcbench_open)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

void hcbench_child(benchmark::State& state) {
  std::vector<char> resident(static_cast<size_t>(state.range(0)) << 20);
  for (size_t i = 0; i < resident.size(); i += 4096) resident[i] = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(olm_run_contained([] { return true; }, 60000));
  }
  benchmark::DoNotOptimize(resident.data());
}
BENCHMARK(hcbench_child)->Arg(0)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
