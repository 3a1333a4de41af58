// Writes an NXmx-like HDF5 file of n frames of rows x cols uint32 pixels,
// Bitshuffle/LZ4 compressed one chunk per frame, for the memory benchmark
// (bench/hdf5_memory.sh). Usage: hdf5_stack_make file frames [rows cols]
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

// Lays out the group tree and one chunked 3-D dataset, then fills it frame by frame from a single
// reused buffer, so memory holds one uncompressed frame (16 MiB at the default size) however many
// frames are asked for. The scalar geometry values follow once the dataset is closed. Bad usage
// exits with 2; a failure to create the file or dataset, set the filter, write a frame or close
// the file exits with 1.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hdf5_stack_make file frames [rows cols]\n");
    return 2;
  }
  const hsize_t frames = std::strtoull(argv[2], nullptr, 10);
  // Rows and cols count only as a pair: with rows alone, both stay 2048.
  const hsize_t rows = argc > 4 ? std::strtoull(argv[3], nullptr, 10) : 2048;
  const hsize_t cols = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 2048;
  olm_hdf5_setup();
  const hid_t file = H5Fcreate(argv[1], H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  if (file < 0) return 1;
  // Parents come before children, since default link properties create no intermediate groups.
  for (const char* g : {"/entry", "/entry/data", "/entry/instrument", "/entry/instrument/detector",
                        "/entry/instrument/beam"})
    H5Gclose(H5Gcreate2(file, g, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  const hsize_t dims[3] = {frames, rows, cols};
  const hsize_t chunk[3] = {1, rows, cols};
  const hid_t space = H5Screate_simple(3, dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  const unsigned lz4[] = {0, 2};
  H5Pset_chunk(dcpl, 3, chunk);
  // Mandatory makes a write fail when the filter fails, instead of storing the chunk uncompressed.
  if (H5Pset_filter(dcpl, 32008, H5Z_FLAG_MANDATORY, 2, lz4) < 0) return 1;
  const hid_t ds =
      H5Dcreate2(file, "/entry/data/data", H5T_STD_U32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  if (ds < 0) return 1;
  std::vector<uint32_t> frame(rows * cols);
  // HDF5 matches the element count, not the rank, so this rows x cols space can feed a 1 x rows x
  // cols selection.
  const hid_t mem = H5Screate_simple(2, &dims[1], nullptr);
  // Set once and carried across frames: the pixel sequence runs on from frame to frame, yet
  // repeats in each run.
  uint32_t seed = 12345;
  for (hsize_t f = 0; f < frames; ++f) {
    for (uint32_t& v : frame) {  // small counts, as a photon-counting detector gives
      seed = seed * 1664525u + 1013904223u;
      // Keeps bits 24 to 26, so 0 to 7; the first seed becomes 87628868, giving 5.
      v = (seed >> 24) & 0x7u;
    }
    const hsize_t start[3] = {f, 0, 0};
    // The chunk shape doubles as the selection's count, so each write covers exactly one whole
    // chunk.
    H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, chunk, nullptr);
    if (H5Dwrite(ds, H5T_NATIVE_UINT32, mem, space, H5P_DEFAULT, frame.data()) < 0) return 1;
  }
  H5Sclose(mem);
  H5Dclose(ds);
  H5Pclose(dcpl);
  H5Sclose(space);
  const double distance = 0.25, size = 75e-6, centre = 1024, wavelength = 1.0;
  auto number = [file](const char* path, double value, const char* units) {
    const hid_t s = H5Screate(H5S_SCALAR);
    const hid_t d =
        H5Dcreate2(file, path, H5T_IEEE_F64LE, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
    const hid_t t = H5Tcopy(H5T_C_S1);
    // H5Awrite reads the full type size, so this 16 must match the zero-filled text buffer; units
    // keep at most 15 characters.
    H5Tset_size(t, 16);
    const hid_t a = H5Acreate2(d, "units", t, s, H5P_DEFAULT, H5P_DEFAULT);
    char text[16] = {};
    std::snprintf(text, sizeof text, "%s", units);
    H5Awrite(a, t, text);
    H5Aclose(a);
    H5Tclose(t);
    H5Dclose(d);
    H5Sclose(s);
  };
  number("/entry/instrument/detector/distance", distance, "m");
  number("/entry/instrument/detector/x_pixel_size", size, "m");
  number("/entry/instrument/detector/y_pixel_size", size, "m");
  number("/entry/instrument/detector/beam_center_x", centre, "pixel");
  number("/entry/instrument/detector/beam_center_y", centre, "pixel");
  number("/entry/instrument/beam/incident_wavelength", wavelength, "angstrom");
  // Closing can flush buffered data, so its result decides the exit code.
  return H5Fclose(file) < 0 ? 1 : 0;
}
