// bslio: reader of BSL files, an older small-angle scattering format: a text
// header file that names one binary file per memory, each a series of frames
// of single-precision images. Read only; the data-file library maps memories
// to chains and frames to blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int MaxBslFiles = 20;        // files open in the reader's table
constexpr int BslIndicNumber = 10;     // least number of entries of an indicator line
constexpr size_t BslMaxLineLen = 511;  // characters kept of a header line
// A header is a short text: more bytes or lines than these, or a zero byte,
// and the file is not read as one.
constexpr size_t BslMaxHeaderBytes = size_t{1} << 20;
constexpr size_t BslMaxHeaderLines = 4096;

// How the data of one frame are stored.
struct Bsl_Data_Specification {
  std::string BinaryFileName;       // binary file of the memory (with the header's directory)
  int64_t BinaryFilePos = 0;        // byte position of the frame in that file
  uint64_t BinaryFileLen = 0;       // bytes of the frame
  std::vector<int32_t> Dim;         // dimension array: 2, pixels per raster, rasters
  int32_t DataType = 0;             // data type number ("FloatValue")
  int32_t ByteOrder = 0;            // byte order number
  int32_t RasterConfiguration = 1;  // raster configuration number
  int32_t Compression = 1;          // compression number ("None")
};
using BslDataSpec = Bsl_Data_Specification;

struct Bsl_Frame {
  std::string FrameKey;  // frame number in decimal, from 1
  BslDataSpec DataSpec;  // where its data are
};

struct Bsl_Memory {
  std::string MemoryKey;             // memory number in decimal, from 1
  std::string FileName;              // binary file name as written in the header
  std::vector<int64_t> Indicator;    // integers of the indicator line
  std::vector<Bsl_Frame> FrameList;  // frames, by frame number
};

struct Bsl_File {
  std::string Name;                    // header file name
  std::string Path;                    // directory of the header file with a final "/", or empty
  std::string FirstHeader;             // line 1, blanks around it removed
  std::string SecondHeader;            // line 2, blanks around it removed
  std::vector<Bsl_Memory> MemoryList;  // memories, memory keys in text order
};

// Opens a BSL header file and reads it whole: "read", "old" and "any" read
// it; any other mode is refused (the reader never writes). Returns the
// reader's stream number (0 to 19), or -1 when the table is full, the file
// cannot be opened or its header cannot be read (a read error, a text that
// cannot be a header: a zero byte, more than BslMaxHeaderBytes bytes or
// BslMaxHeaderLines lines; fewer than two header lines, an indicator line
// with fewer than 10 entries or with sizes that are not positive integers, a
// frame count below 0). The description of where each frame's data lie
// (DataSpec) takes data_type (the caller's number for single-precision
// floats) and byte_order (the caller's number for the order the binary files
// are read in) as given: the reader has no numbering of its own.
int open_bsl_file(const char* FileName, const char* mode, int32_t data_type, int32_t byte_order);
// The first and second header of an open file (pointers into the table).
// Returns 0, -1 for a stream that is not open.
int read_bsl_file_headers(int stream, const char** first_header, const char** second_header);
// Smallest and largest memory number. Returns 0, -1 without memories.
int bsl_memory_range(int stream, int32_t* minmem, int32_t* maxmem);
// Smallest and largest frame number of a memory. Returns 0, -1 without such
// a memory or without frames.
int bsl_frame_range(int stream, int32_t memnum, int32_t* minfra, int32_t* maxfra);
// The data description of a frame, or null when it does not exist. Valid
// until the file is closed.
const BslDataSpec* read_bsl_data_spec(int stream, int32_t memnum, int32_t franum);
// Frees the entry. Returns 0, -1 for a stream that is not open.
int close_bsl_file(int stream);
// Frees every entry of the table, its state at start. For tests.
void bslio_reset();
// Diagnostic listing of the open files; nothing for level <= 0.
void print_bsl_filetable(FILE* out, int level, int verbose);
// "bslio : V<version> <date>".
const char* bslio_version();

// Compares two keys of the reader: mode 0 the first 80 characters exactly,
// mode 1 case-insensitively, mode 2 whole decimal numbers as numbers and
// other texts as mode 1. Any other mode prints "compare: Invalid smode" and
// ends the process (-1).
int bsl_compare(const char* key1, const char* key2, int smode);
