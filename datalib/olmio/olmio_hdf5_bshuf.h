// olmio: frames of a Bitshuffle dataset (filter 32008, LZ4-compressed or
// not) read as raw chunks under the HDF5 lock and decoded outside it, the
// bitshuffle blocks of a chunk split over threads. The decoding calls the
// library HDF5 loads for the filter (its bit-unshuffle) and liblz4's bounded
// decompression; when either cannot be found or the dataset does not fit,
// the frame is read through H5Dread as before.
#pragma once

#include <hdf5.h>

#include <cstdint>

// The caller's threads: run(n, threads, ctx, body) calls body(ctx, first,
// end) over contiguous ranges covering [0, n) once each, on up to `threads`
// threads, and returns 0 when every range ran. Set once at start by the
// program; until then (or with threads <= 1) the decoding runs on the
// reading thread.
using OlmParallelBody = void (*)(const void* ctx, int32_t first, int32_t end);
using OlmParallelRun = int (*)(int32_t n, int threads, const void* ctx, OlmParallelBody body);
void olm_hdf5_set_parallel(OlmParallelRun run, int threads);

enum class OlmBshufRead {
  NotTaken,  // not a dataset of this kind, or a chunk not stored: read it through H5Dread
  Read,      // the frame is in target
  Damaged,   // a stored chunk does not decode (the frame cannot be read)
};

// Reads frame `frame` (of a stack [frames, rows, cols] when stack, else the
// array [rows, cols]) of a dataset of the native type memtype into target
// (rows * cols elements). Takes the HDF5 lock for the library's calls only.
OlmBshufRead olmhdf5_bshuf_read(hid_t dataset, bool stack, hsize_t frame, hsize_t rows,
                                hsize_t cols, hid_t memtype, void* target);
