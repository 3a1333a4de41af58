// bslio: reader of BSL header files and the frames of their binary files.
#include "datalib/bslio.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "datalib/cmpr.h"
#include "datalib/libmsg.h"
#include "datalib/strlib.h"

namespace {

// Reads a BSL header file whole when it is opened and turns it into a list of memories, each with
// a list of frames that say where their pixels lie. The result sits in a fixed table whose slot
// index is the stream number, and the query functions look it up there without going back to the
// disk. Pixel data are never read here; the binary files are only asked for their size. Strings
// and data descriptions handed out point into the table, so they end with close_bsl_file or
// bslio_reset.
constexpr const char* BSLIO_VERSION = "bslio : V1.0 2026-12-15";
constexpr size_t BSLIO_COMPARE_LEN = 80;  // characters of a key that take part in comparisons
constexpr int32_t BSLIO_INDIC_DIM1 = 0;   // entries of the indicator line
constexpr int32_t BSLIO_INDIC_DIM2 = 1;
constexpr int32_t BSLIO_INDIC_FRAMES = 2;
// Frames listed of a memory whose binary file cannot be examined (none of them can be read).
constexpr int64_t BSLIO_FRAMES_WITHOUT_DATA = 4096;

// Used alone decides whether the stream is open; File counts only while it is set.
struct BslSlot {
  bool Used = false;
  Bsl_File File;
};

std::array<BslSlot, MaxBslFiles>& bslio_table() {
  static std::array<BslSlot, MaxBslFiles> table;
  return table;
}

// Out-of-range numbers and closed slots both give null, so callers need a single check before
// using a stream.
Bsl_File* bslio_file(int stream) {
  if (stream < 0 || stream >= MaxBslFiles) return nullptr;
  BslSlot& slot = bslio_table()[static_cast<size_t>(stream)];
  return slot.Used ? &slot.File : nullptr;
}

// Lets the unique_ptr in open_bsl_file close the header on every early return.
struct BslCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

// Reads the lines of a header file: each cut at its first CR or LF and to
// BslMaxLineLen characters. False on a read error and as soon as the text
// cannot be a header (a zero byte, too many bytes or lines): a device or a
// large binary file is never read whole.
bool bslio_read_lines(FILE* in, std::vector<std::string>& lines) {
  std::string line;
  bool cut = false;  // the rest of the line after a CR or LF is dropped
  int c;
  bool any = false;
  size_t bytes = 0;
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\0' || ++bytes > BslMaxHeaderBytes || lines.size() >= BslMaxHeaderLines) return false;
    any = true;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      cut = false;
      any = false;
    } else if (c == '\r') {
      cut = true;
    } else if (!cut && line.size() < BslMaxLineLen) {
      line.push_back(static_cast<char>(c));
    }
  }
  if (std::ferror(in)) return false;
  if (any) lines.push_back(line);  // a last line without line end
  return true;
}

std::string bslio_trim(const std::string& s) {
  // strlib_trim takes a writable C string, hence the terminated copy; the returned std::string is
  // built before that copy is destroyed.
  std::vector<char> buffer(s.begin(), s.end());
  buffer.push_back('\0');
  return strlib_trim(buffer.data());
}

// Entries of an indicator line: decimal integers separated by blanks; text
// after the last integer that is not blank counts as one more entry.
size_t bslio_indicator(const std::string& line, std::vector<int64_t>& values) {
  // For "512 512 10x" the values are 512, 512 and 10 while the count is 4, because the glued x is
  // an entry of its own.
  const char* p = line.c_str();
  size_t count = 0;
  for (;;) {
    while (*p && strlib_is_white(*p)) ++p;
    if (!*p) break;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) {
      ++count;  // the rest is one entry of text
      break;
    }
    values.push_back(v);
    ++count;
    p = end;
    if (*p && !strlib_is_white(*p)) {
      ++count;  // text glued to the integer
      break;
    }
  }
  return count;
}

// Builds the memories of a header's pairs of lines. False when a memory is malformed.
bool bslio_memories(Bsl_File& file, const std::vector<std::string>& lines, int32_t data_type,
                    int32_t byteorder) {
  for (size_t i = 2; i + 1 < lines.size(); i += 2) {
    Bsl_Memory memory;
    memory.MemoryKey = std::to_string((i - 2) / 2 + 1);
    memory.FileName = bslio_trim(lines[i + 1]);
    if (bslio_indicator(lines[i], memory.Indicator) < static_cast<size_t>(BslIndicNumber))
      return false;
    if (memory.Indicator.size() <= BSLIO_INDIC_FRAMES) return false;
    const int64_t dim1 = memory.Indicator[BSLIO_INDIC_DIM1];
    const int64_t dim2 = memory.Indicator[BSLIO_INDIC_DIM2];
    int64_t frames = memory.Indicator[BSLIO_INDIC_FRAMES];
    if (dim1 < 1 || dim2 < 1 || dim1 > INT32_MAX || dim2 > INT32_MAX || frames < 0 ||
        frames > INT32_MAX)
      return false;
    const uint64_t framelen =
        static_cast<uint64_t>(dim1) * static_cast<uint64_t>(dim2) * sizeof(float);
    if (framelen > UINT32_MAX) return false;
    const std::string binary = !memory.FileName.empty() && memory.FileName[0] == '/'
                                   ? memory.FileName
                                   : file.Path + memory.FileName;
    // The frame count of a header is only a claim: the frames listed are those that the
    // binary file holds, so that a damaged count cannot make the table ask for gigabytes.
    std::error_code ec;
    const uintmax_t binary_size = std::filesystem::file_size(binary, ec);
    if (ec) {
      if (frames > BSLIO_FRAMES_WITHOUT_DATA) return false;
    } else if (static_cast<uint64_t>(frames) > binary_size / framelen) {
      libmsg_printf("WARNING: %s holds %llu of %lld frames of memory %s\n", binary.c_str(),
                    static_cast<unsigned long long>(binary_size / framelen),
                    static_cast<long long>(frames), memory.MemoryKey.c_str());
      frames = static_cast<int64_t>(binary_size / framelen);
    }
    memory.FrameList.reserve(static_cast<size_t>(frames));
    for (int64_t f = 1; f <= frames; ++f) {
      Bsl_Frame frame;
      frame.FrameKey = std::to_string(f);
      BslDataSpec& dataspec = frame.DataSpec;
      dataspec.BinaryFileName = binary;
      dataspec.BinaryFilePos = static_cast<int64_t>(static_cast<uint64_t>(f - 1) * framelen);
      dataspec.BinaryFileLen = framelen;
      dataspec.Dim = {2, static_cast<int32_t>(dim1), static_cast<int32_t>(dim2)};
      dataspec.DataType = data_type;
      dataspec.ByteOrder = byteorder;
      dataspec.RasterConfiguration = 1;
      dataspec.Compression = UnCompressed;
      memory.FrameList.push_back(std::move(frame));
    }
    file.MemoryList.push_back(std::move(memory));
  }
  std::sort(file.MemoryList.begin(), file.MemoryList.end(),
            [](const Bsl_Memory& a, const Bsl_Memory& b) {
              return bsl_compare(a.MemoryKey.c_str(), b.MemoryKey.c_str(), 1) < 0;
            });
  return true;
}

const Bsl_Memory* bslio_memory(const Bsl_File& file, int32_t memnum) {
  const std::string key = std::to_string(memnum);
  for (const Bsl_Memory& memory : file.MemoryList)
    if (bsl_compare(memory.MemoryKey.c_str(), key.c_str(), 2) == 0) return &memory;
  return nullptr;
}

// One leading sign is allowed, but at least one digit must follow: "+7" passes, while "-" and the
// empty string do not.
bool bslio_is_number(const char* s) {
  if (*s == '+' || *s == '-') ++s;
  if (!*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

}  // namespace

int bsl_compare(const char* key1, const char* key2, int smode) {
  switch (smode) {
    case 0:
      return std::strncmp(key1, key2, BSLIO_COMPARE_LEN);
    case 2:
      // Numbers compare by value, so "10" is above "9" here though below it in mode 1. If either
      // key is not a whole number, both are compared as text.
      if (bslio_is_number(key1) && bslio_is_number(key2)) {
        const long long a = std::strtoll(key1, nullptr, 10), b = std::strtoll(key2, nullptr, 10);
        return a < b ? -1 : a > b ? 1 : 0;
      }
      [[fallthrough]];
    case 1:
      return strlib_ncasecmp(key1, key2, BSLIO_COMPARE_LEN);
    default:
      std::printf("compare: Invalid smode\n");
      std::exit(-1);
  }
}

int open_bsl_file(const char* FileName, const char* mode, int32_t data_type, int32_t byte_order) {
  if (!FileName || !mode) return -1;
  if (std::strcmp(mode, "read") != 0 && std::strcmp(mode, "old") != 0 &&
      std::strcmp(mode, "any") != 0)
    return -1;
  auto& table = bslio_table();
  int stream = -1;
  for (int i = 0; i < MaxBslFiles && stream < 0; ++i)
    if (!table[static_cast<size_t>(i)].Used) stream = i;
  if (stream < 0) return -1;

  char buffer[512];  // outlives the stream
  std::unique_ptr<FILE, BslCloser> in(std::fopen(FileName, "rb"));
  if (!in) return -1;
  if (std::setvbuf(in.get(), buffer, _IOFBF, sizeof(buffer)) != 0) return -1;
  try {
    std::vector<std::string> lines;
    if (!bslio_read_lines(in.get(), lines) || lines.size() < 2) return -1;
    in.reset();
    Bsl_File file;
    file.Name = FileName;
    const char* slash = std::strrchr(FileName, '/');
    if (slash) file.Path.assign(FileName, static_cast<size_t>(slash - FileName) + 1);
    file.FirstHeader = bslio_trim(lines[0]);
    file.SecondHeader = bslio_trim(lines[1]);
    if (!bslio_memories(file, lines, data_type, byte_order)) return -1;
    BslSlot& slot = table[static_cast<size_t>(stream)];
    slot.File = std::move(file);
    slot.Used = true;
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return stream;
}

int read_bsl_file_headers(int stream, const char** first_header, const char** second_header) {
  const Bsl_File* file = bslio_file(stream);
  if (!file) return -1;
  if (first_header) *first_header = file->FirstHeader.c_str();
  if (second_header) *second_header = file->SecondHeader.c_str();
  return 0;
}

int bsl_memory_range(int stream, int32_t* minmem, int32_t* maxmem) {
  const Bsl_File* file = bslio_file(stream);
  if (!file || file->MemoryList.empty()) return -1;
  // The list is in text order, so with twelve memories the last key is "9"; the range needs a scan
  // over all of them.
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const Bsl_Memory& memory : file->MemoryList) {
    const int32_t m = static_cast<int32_t>(std::strtol(memory.MemoryKey.c_str(), nullptr, 10));
    lo = std::min(lo, m);
    hi = std::max(hi, m);
  }
  if (minmem) *minmem = lo;
  if (maxmem) *maxmem = hi;
  return 0;
}

int bsl_frame_range(int stream, int32_t memnum, int32_t* minfra, int32_t* maxfra) {
  const Bsl_File* file = bslio_file(stream);
  const Bsl_Memory* memory = file ? bslio_memory(*file, memnum) : nullptr;
  if (!memory || memory->FrameList.empty()) return -1;
  if (minfra) *minfra = 1;
  // This is the number of frames listed, which is lower than the header's count when the binary
  // file was too short.
  if (maxfra) *maxfra = static_cast<int32_t>(memory->FrameList.size());
  return 0;
}

const BslDataSpec* read_bsl_data_spec(int stream, int32_t memnum, int32_t franum) {
  const Bsl_File* file = bslio_file(stream);
  const Bsl_Memory* memory = file ? bslio_memory(*file, memnum) : nullptr;
  if (!memory || franum < 1 || static_cast<size_t>(franum) > memory->FrameList.size())
    return nullptr;
  return &memory->FrameList[static_cast<size_t>(franum) - 1].DataSpec;
}

int close_bsl_file(int stream) {
  if (!bslio_file(stream)) return -1;
  // Assigning an empty slot clears Used and frees the lists, which ends every pointer handed out
  // for this stream.
  bslio_table()[static_cast<size_t>(stream)] = BslSlot();
  return 0;
}

void bslio_reset() {
  for (BslSlot& slot : bslio_table()) slot = BslSlot();
}

void print_bsl_filetable(FILE* out, int level, int verbose) {
  if (!out || level <= 0) return;
  for (int i = 0; i < MaxBslFiles; ++i) {
    const Bsl_File* file = bslio_file(i);
    if (!file) continue;
    std::fprintf(out, "BSL stream %d\n", i);
    std::fprintf(out, "  Name          = %s\n", file->Name.c_str());
    std::fprintf(out, "  Path          = %s\n", file->Path.c_str());
    std::fprintf(out, "  FirstHeader   = %s\n", file->FirstHeader.c_str());
    std::fprintf(out, "  SecondHeader  = %s\n", file->SecondHeader.c_str());
    for (const Bsl_Memory& memory : file->MemoryList) {
      std::fprintf(out, "  Memory %s: %s, %zu frames\n", memory.MemoryKey.c_str(),
                   memory.FileName.c_str(), memory.FrameList.size());
      if (!verbose) continue;
      for (const Bsl_Frame& frame : memory.FrameList)
        std::fprintf(out, "    Frame %s: %s at %lld, %llu bytes\n", frame.FrameKey.c_str(),
                     frame.DataSpec.BinaryFileName.c_str(),
                     static_cast<long long>(frame.DataSpec.BinaryFilePos),
                     static_cast<unsigned long long>(frame.DataSpec.BinaryFileLen));
    }
  }
}

const char* bslio_version() {
  return BSLIO_VERSION;
}
