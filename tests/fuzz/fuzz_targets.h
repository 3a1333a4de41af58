// Fuzz targets: one entry point per reader of outside input. Each target takes
// the bytes of one input, runs them through the readers it covers, checks the
// properties that are cheap to check and aborts with a message when one does
// not hold. The same functions serve the libFuzzer binaries (fuzz_main.cpp)
// and the replay of the checked-in corpus in the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

struct FuzzTarget {
  const char* name;  // also the directory of its corpus: tests/fuzz/corpus/<name>/
  FuzzEntry run;
};

int fuzz_header(const uint8_t* data, size_t size);      // header sections, read and written back
int fuzz_values(const uint8_t* data, size_t size);      // stored values encoded and decoded
int fuzz_renorm(const uint8_t* data, size_t size);      // arrays normalised as their header says
int fuzz_expression(const uint8_t* data, size_t size);  // expression readers and programs
int fuzz_raster(const uint8_t* data, size_t size);      // raster orientation texts
int fuzz_filename(const uint8_t* data, size_t size);    // file-name patterns into caller buffers
int fuzz_lineedit(const uint8_t* data, size_t size);    // line editing into caller buffers
int fuzz_olmfile(const uint8_t* data, size_t size);     // whole data files opened and read
int fuzz_bsl(const uint8_t* data, size_t size);         // BSL header files and their frames
int fuzz_replacekey(const uint8_t* data, size_t size);  // header-key references in texts
int fuzz_options(const uint8_t* data, size_t size);     // command-line option words
int fuzz_nexus(const uint8_t* data, size_t size);       // NeXus/HDF5 files built from the input
int fuzz_tiff(const uint8_t* data, size_t size);        // whole TIFF files opened and read
int fuzz_history(const uint8_t* data, size_t size);     // history lines read, extended, written
int fuzz_poni(const uint8_t* data, size_t size);        // calibration files parsed and converted

// Every target, the last entry {nullptr, nullptr}.
const FuzzTarget* fuzz_targets();
