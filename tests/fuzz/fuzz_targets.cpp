// Fuzz targets shared by the libFuzzer binaries and the corpus replay test.
#include "tests/fuzz/fuzz_targets.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datalib/bslio.h"
#include "datalib/filename.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/poni.h"
#include "datalib/raster.h"
#include "framework/OrvaError.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaReplacekey.h"
#include "tests/support/hdf5_files.h"
#include "tests/support/line_ends.h"

namespace {

// ---- helpers ------------------------------------------------------------------------------

[[noreturn]] void fuzz_fail(const char* target, const char* what) {
  std::fprintf(stderr, "\nFUZZ PROPERTY FAILED in %s: %s\n", target, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond)                     \
  do {                                       \
    if (!(cond)) fuzz_fail(__func__, #cond); \
  } while (0)

// Reads an input front to back: single bytes for choices, the rest as text.
struct FuzzInput {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  int32_t int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  }
  // The bytes up to the next separator (dropped) or the end.
  std::string until(char separator) {
    std::string s;
    while (pos < size && data[pos] != static_cast<uint8_t>(separator))
      s.push_back(static_cast<char>(data[pos++]));
    if (pos < size) ++pos;
    return s;
  }
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data) + pos, size - pos);
    pos = size;
    return s;
  }
};

// A caller's buffer of exactly len bytes on the heap, so that the address
// sanitizer catches a write behind its end.
struct ExactBuffer {
  std::unique_ptr<char[]> bytes;
  size_t len;
  explicit ExactBuffer(size_t n) : bytes(new char[n > 0 ? n : 1]), len(n) {
    std::memset(bytes.get(), 'X', n > 0 ? n : 1);
  }
  char* get() { return bytes.get(); }
};

// A result written into a caller's buffer of len bytes stays inside it.
void fuzz_check_cut(const char* result, const char* buffer, size_t len) {
  if (!result) return;
  FUZZ_CHECK(result == buffer);
  FUZZ_CHECK(len > 0);
  FUZZ_CHECK(std::memchr(buffer, '\0', len) != nullptr);
}

// A private directory for files written from inputs, made once per process
// and removed at its end.
struct FuzzDir {
  std::string path;
  FuzzDir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tarvex-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~FuzzDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string file(const char* name) const { return path + "/" + name; }
};

const FuzzDir& fuzz_dir() {
  static FuzzDir dir;
  return dir;
}

bool fuzz_write_file(const std::string& path, const std::string& bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
}

// Element count of a dimension array in 64 bits; UINT64_MAX when invalid.
uint64_t fuzz_elements(const int32_t* dim) {
  if (!dim || dim[0] < 0) return UINT64_MAX;
  uint64_t n = 1;
  for (int32_t i = 1; i <= dim[0]; ++i) {
    if (dim[i] < 0) return UINT64_MAX;
    if (dim[i] != 0 && n > UINT64_MAX / static_cast<uint64_t>(dim[i])) return UINT64_MAX;
    n *= static_cast<uint64_t>(dim[i]);
  }
  return n;
}

// ---- header sections ------------------------------------------------------------------------

void fuzz_same_keys(const Symbol_List& a, const Symbol_List& b) {
  FUZZ_CHECK(a.size() == b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    FUZZ_CHECK(a[i].Key == b[i].Key);
    if (a[i].Key == "OLM_HeaderSize") continue;  // rewritten with the written length
    FUZZ_CHECK(olm_decode_value(a[i].Value.data(), a[i].Value.size()) ==
               olm_decode_value(b[i].Value.data(), b[i].Value.size()));
  }
}

}  // namespace

int fuzz_header(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  for (int mode : {OLM_READ_ALL_KEYS, OLM_READ_FORMAT_KEYS}) {
    Symbol_List list;
    bool ended = false;
    int errval = RoutineSucceeded;
    const size_t end = olm_read_header_text(text, size, 4096, mode, list, &ended, &errval);
    FUZZ_CHECK(end <= size);
    if (errval != RoutineSucceeded) FUZZ_CHECK(end == 0);

    Symbol_List part;
    int part_errval = RoutineSucceeded;
    const size_t part_end =
        olm_read_header_part(text, size, 0, mode, true, part, nullptr, &part_errval);
    FUZZ_CHECK(part_end <= size);

    if (mode != OLM_READ_ALL_KEYS || errval != RoutineSucceeded || !ended) continue;
    // A header read whole is written back and read again with the same keys and values.
    for (bool general : {false, true}) {
      std::string out;
      int werr = RoutineSucceeded;
      olm_header_section(list, general, 0, 512, 0, 0, out, &werr);
      FUZZ_CHECK(werr == RoutineSucceeded);
      FUZZ_CHECK(out.size() % 512 == 0);
      Symbol_List back;
      bool back_ended = false;
      int rerr = RoutineSucceeded;
      const size_t back_end = olm_read_header_text(out.data(), out.size(), 0, OLM_READ_ALL_KEYS,
                                                   back, &back_ended, &rerr);
      FUZZ_CHECK(rerr == RoutineSucceeded);
      FUZZ_CHECK(back_ended);
      FUZZ_CHECK(back_end == out.size());
      fuzz_same_keys(list, back);
    }
  }
  return 0;
}

// ---- stored values ----------------------------------------------------------------------------

namespace {

// A text as a stored value gives it back: every line end (CR LF, LF or CR) one LF.
std::string fuzz_line_ends(const std::string& s) {
  return test_lf_line_ends(s);
}

}  // namespace

int fuzz_values(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const uint32_t width = in.byte();
  const size_t keylen = in.byte() % 70;
  const std::string s = in.rest();

  (void)olm_decode_value(s.data(), s.size());

  std::vector<std::string> pieces;
  olm_encode_pieces(s.data(), s.size(), pieces);
  FUZZ_CHECK(!pieces.empty());
  std::string joined;
  for (const std::string& piece : pieces) {
    FUZZ_CHECK(piece.size() <= OLM_MAX_PIECE_LEN + 2);  // and its quotes
    const std::string decoded = olm_decode_value(piece.data(), piece.size());
    joined += decoded;
    const std::string broken = olm_break_value(piece, keylen, width);
    FUZZ_CHECK(olm_decode_value(broken.data(), broken.size()) == decoded);
  }
  FUZZ_CHECK(joined == fuzz_line_ends(s));

  // The same through a header list: stored under a key and its continuation keys.
  const std::string c_text = s.c_str();  // the list takes texts without zero bytes
  Symbol_List list;
  olm_set_max_line_width(width);
  Symbol_Element* put = olm_put_string(list, "FuzzKey", c_text.c_str());
  olm_set_max_line_width(0);
  FUZZ_CHECK(put != nullptr);
  Symbol_Element* got = olm_get_string(list, "FuzzKey");
  FUZZ_CHECK(got != nullptr);
  FUZZ_CHECK(got->String == fuzz_line_ends(c_text));
  FUZZ_CHECK(olm_delete_string(list, "FuzzKey"));
  FUZZ_CHECK(list.empty());
  return 0;
}

// ---- array normalisation ------------------------------------------------------------------------

int fuzz_renorm(const uint8_t* data, size_t size) {
  static constexpr int mtypes[] = {OLM_MT_UNSIGNED_SHORT, OLM_MT_SHORT,      OLM_MT_INT,
                                   OLM_MT_LONG,           OLM_MT_FLOAT,      OLM_MT_DOUBLE,
                                   OLM_MT_UNSIGNED_CHAR,  OLM_MT_LONG_DOUBLE};
  FuzzInput in{data, size};
  const int mtype = mtypes[in.byte() % (sizeof mtypes / sizeof mtypes[0])];
  const uint8_t buffer_choice = in.byte();
  const std::string rest = in.rest();

  Symbol_List list;
  int errval = RoutineSucceeded;
  const size_t end =
      olm_read_header_text(rest.data(), rest.size(), 0, OLM_READ_ALL_KEYS, list, nullptr, &errval);
  if (errval != RoutineSucceeded) return 0;
  Data_Description description;
  olm_read_data_description(list, nullptr, description, &errval);
  if (errval != RoutineSucceeded || description.Dim.empty()) return 0;

  const size_t stored = rest.size() - end;
  Data_Array block;
  auto store = std::make_unique<unsigned char[]>(stored > 0 ? stored : 1);
  std::memcpy(store.get(), rest.data() + end, stored);
  olm_buffer_own(block.Buffer, std::move(store), stored);
  block.DataLen = stored;
  block.DataByteOrder = description.ByteOrder;
  block.DataRasterConfiguration = description.RasterConfiguration;
  block.DataType = description.DataType;
  block.DataValueOffset = description.DataValueOffset;
  block.DimStore = description.Dim;
  block.DataExternal = false;

  // A caller's buffer of a size chosen by the input, allocated at exactly that size.
  const uint64_t elements = fuzz_elements(block.DataDim());
  const size_t out_item = olm_machine_sizeof(mtype);
  std::unique_ptr<unsigned char[]> caller;
  size_t caller_len = 0;
  if (buffer_choice & 1) {
    caller_len = elements <= 4096 ? static_cast<size_t>(elements) * out_item : 64;
    if ((buffer_choice & 2) && caller_len > 0) caller_len -= 1 + (buffer_choice >> 2) % caller_len;
    caller.reset(new unsigned char[caller_len > 0 ? caller_len : 1]);
  }
  int rerr = RoutineSucceeded;
  olm_renorm_data_array(block, caller.get(), caller_len, mtype, &rerr);
  if (rerr == RoutineSucceeded) {
    // The normalised array has the size the header promised.
    FUZZ_CHECK(elements != UINT64_MAX);
    FUZZ_CHECK(elements * olm_data_sizeof(description.DataType) <= stored);
    FUZZ_CHECK(block.DataLen == elements * out_item);
    FUZZ_CHECK(block.Buffer.DataBufferLen() >= block.DataLen);
    FUZZ_CHECK(block.DataRasterConfiguration == 1);
    if (caller) FUZZ_CHECK(block.Buffer.Data() == caller.get());
  } else {
    FUZZ_CHECK(block.DataLen == stored);
    FUZZ_CHECK(block.DataExternal == false);
  }
  return 0;
}

// ---- expressions
// ----------------------------------------------------------------------------------

int fuzz_expression(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const int ndigits = in.byte() % 20;
  const size_t buflen = in.byte();
  const std::string expr = in.until('\0');
  const std::string unit = in.rest();

  int err_d = NumSuccess;
  const char* tail = nullptr;
  const double d = num_str2double(expr.c_str(), &tail, &err_d);
  FUZZ_CHECK(tail >= expr.c_str() && tail <= expr.c_str() + expr.size());
  int err_l = NumSuccess;
  (void)num_str2long(expr.c_str(), &tail, &err_l);
  FUZZ_CHECK(tail >= expr.c_str() && tail <= expr.c_str() + expr.size());

  // A program without variables computes what the reader computes.
  int err_p = NumSuccess;
  NumProg* constant = num_str2prog_names("fuzz-constant", expr.c_str(), &tail, 0, nullptr, &err_p);
  if (constant) {
    const double p = num_runprog_values(constant, 0, nullptr, &err_p);
    if (err_p == NumSuccess && err_d == NumSuccess) {
      FUZZ_CHECK((std::isnan(p) && std::isnan(d)) || p == d);
    }
  }
  numprog_remove("fuzz-constant");

  // A program with variables, run twice.
  static const char* const names[] = {"x", "y", nullptr};
  int err_v = NumSuccess;
  NumProg* program = num_str2prog_names("fuzz-variables", expr.c_str(), &tail, 2, names, &err_v);
  if (program) {
    const double values[2] = {1.5, -2.0};
    (void)num_runprog_values(program, 2, values, &err_v);
    const double others[2] = {0.0, 1e300};
    (void)num_runprog_values(program, 2, others, &err_v);
  }
  numprog_remove("fuzz-variables");

  // A value written in a unit into a caller's buffer of exactly buflen bytes.
  ExactBuffer out(buflen);
  int err_w = NumSuccess;
  const char* written = num_double2str(out.get(), buflen, err_d == NumSuccess ? d : 1.25,
                                       unit.c_str(), ndigits, &err_w);
  fuzz_check_cut(written, out.get(), buflen);
  if (err_w == NumSuccess && written && err_d == NumSuccess && std::isfinite(d)) {
    int back = NumSuccess;
    (void)num_str2double(written, nullptr, &back);
  }
  return 0;
}

// ---- raster orientation texts -------------------------------------------------------------------

int fuzz_raster(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const int32_t n = static_cast<int32_t>(in.byte() % 13) - 1;
  const size_t buflen = in.byte() % 64;
  const std::string text = in.rest();

  int errval = 0;
  const char* tail = nullptr;
  int32_t* order = raster_str2order(nullptr, 0, n, text.c_str(), &tail, &errval);
  const int32_t number = raster_str2number(n, text.c_str(), nullptr, &errval);
  if (order) {
    FUZZ_CHECK(order[0] == n);
    // The text of an order reads back as the same order.
    int terr = 0;
    char* full = raster_order2str(nullptr, 0, order, &terr);
    FUZZ_CHECK(full != nullptr);
    int32_t* again = raster_str2order(nullptr, 0, n, full, nullptr, &terr);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(std::memcmp(again, order, (static_cast<size_t>(n) + 1) * sizeof(int32_t)) == 0);
    // Into a caller's buffer: cut and terminated inside it.
    ExactBuffer cut(buflen);
    char* part = raster_order2str(cut.get(), buflen, order, &terr);
    fuzz_check_cut(part, cut.get(), buflen);
    if (part) FUZZ_CHECK(std::strncmp(part, full, buflen > 0 ? buflen - 1 : 0) == 0);
    // The number of an order names the same order.
    const int32_t r = raster_order2number(order);
    if (r != 0) {
      int32_t* back = raster_number2order(nullptr, 0, n, r);
      FUZZ_CHECK(back != nullptr);
      FUZZ_CHECK(std::memcmp(back, order, (static_cast<size_t>(n) + 1) * sizeof(int32_t)) == 0);
      raster_free(back);
      FUZZ_CHECK(raster_inversion(raster_multiplication(r, raster_inversion(r))) != 0 || n > 9);
    }
    raster_free(again);
    raster_free(full);
    raster_free(order);
  }
  if (number != 0 && n >= 1 && n <= RASTER_MAX_NUMBER_DIMENSION) {
    FUZZ_CHECK(number >= -raster_numbers(n) && number <= raster_numbers(n));
  }
  return 0;
}

// ---- file names
// -------------------------------------------------------------------------------------

int fuzz_filename(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t buflen = in.byte() % 80;
  const int parno = static_cast<int>(in.byte() % 8) - 2;
  const int32_t number = in.int32();
  const std::string pattern = in.rest();
  const char* p = pattern.c_str();

  using Writer = char* (*)(char*, size_t, const char*);
  static constexpr Writer writers[] = {env_subst,     filename_unix,          filename_path,
                                       filename_name, filename_body,          filename_extension,
                                       filename_base, filename_terminate_path};
  for (Writer w : writers) {
    ExactBuffer out(buflen);
    fuzz_check_cut(w(out.get(), buflen, p), out.get(), buflen);
  }
  {
    ExactBuffer out(buflen);
    fuzz_check_cut(filename_parameter(out.get(), buflen, p, parno), out.get(), buflen);
  }
  {
    ExactBuffer out(buflen);
    fuzz_check_cut(filename_pattern(out.get(), buflen, p, number), out.get(), buflen);
  }
  {
    ExactBuffer out(buflen);
    const char* ps = p;
    char* got = env_extract(out.get(), buflen, &ps);
    fuzz_check_cut(got, out.get(), buflen);
    FUZZ_CHECK(ps >= p && ps <= p + pattern.size());
  }
  // The absolute name looks directories up; only names without environment
  // references, so that the input cannot point it at the user's files.
  if (pattern.find_first_of("$~{") == std::string::npos && pattern.size() < 256) {
    ExactBuffer out(buflen);
    fuzz_check_cut(filename_full(out.get(), buflen, p), out.get(), buflen);
  }
  (void)filename_has_path(p);
  (void)filename_has_pattern(p);
  return 0;
}

// ---- line editing
// ---------------------------------------------------------------------------------

int fuzz_lineedit(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const int flag = in.byte() % 32;
  const int len = static_cast<int>(in.byte() % 80) - 2;
  const int conversion = static_cast<int>(in.byte() % 3) - 1;
  const std::string s1 = in.until('\0');
  const std::string s2 = in.rest();

  std::string edited = s1;
  char* e = EditLine(flag, edited.data());
  FUZZ_CHECK(e == edited.data());
  FUZZ_CHECK(std::strlen(e) <= std::strlen(s1.c_str()));

  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  {
    ExactBuffer out(n);
    fuzz_check_cut(CopyLine(s1.c_str(), out.get(), len, conversion), out.get(), n);
  }
  using Finder = const char* (*)(const char*, const char*, char*, int);
  static constexpr Finder finders[] = {RightFR, LeftFR, RightFL, LeftFL};
  for (Finder f : finders) {
    ExactBuffer out(n);
    const char* at = f(s1.c_str(), s2.c_str(), out.get(), len);
    if (at) FUZZ_CHECK(at >= s1.c_str() && at <= s1.c_str() + s1.size());
    if (len > 0) FUZZ_CHECK(std::memchr(out.get(), '\0', n) != nullptr);
  }
  (void)AbortCheck(s1.c_str());
  (void)SkipCheck(s1.c_str());
  (void)NullCheck(s1.c_str());
  (void)DefaultCheck(s1.c_str());
  return 0;
}

// ---- whole data files
// -------------------------------------------------------------------------------

namespace {

// Reads every chain and block of an open stream (a bounded number of them).
// Arrays of more than max_read bytes (as floats) are only described, not read:
// a foreign file's header may promise more pixels than the fuzzer's memory
// and time limits allow (a compressed or never written frame is small on
// disk), and the reader allocates them before it decodes anything.
void fuzz_walk_stream(int stream, uint64_t max_read = UINT64_MAX) {
  int errval = 0;
  int status = 0;
  const int32_t* chains_ptr = olm_chain_numbers(stream, &errval, &status);
  if (!chains_ptr) return;
  const std::vector<int32_t> chains(chains_ptr + 1, chains_ptr + 1 + chains_ptr[0]);
  int budget = 16;
  for (int32_t chain : chains) {
    const int32_t* blocks_ptr = olm_block_numbers(stream, chain, &errval, &status);
    if (!blocks_ptr) continue;
    const std::vector<int32_t> blocks(blocks_ptr + 1, blocks_ptr + 1 + blocks_ptr[0]);
    for (int32_t b : blocks) {
      if (budget-- <= 0) return;
      std::vector<std::string> keys;
      olm_header_keys(stream, b, chain, keys, &errval, &status);
      const char* value = nullptr;
      olm_read_header_string(stream, b, chain, "Title", &value, &errval, &status);
      char line[1024];
      olm_read_header_line(stream, b, chain, "Dim_1", line, &errval, &status);
      int32_t* dim = nullptr;
      size_t bytes = 0;
      olm_read_data_dimension(stream, b, chain, &dim, &bytes, &errval, &status);
      if (chain == 0) continue;
      if (status == status_success && dim && fuzz_elements(dim) != UINT64_MAX &&
          fuzz_elements(dim) > max_read / sizeof(float))
        continue;
      dim = nullptr;
      bytes = 0;
      void* array = nullptr;
      olm_read_data(stream, b, chain, &dim, &bytes, &array, OLM_MT_FLOAT, &errval, &status);
      if (status == status_success) {
        // The array has the size its dimensions promise.
        FUZZ_CHECK(array != nullptr && dim != nullptr);
        const uint64_t elements = fuzz_elements(dim);
        FUZZ_CHECK(elements != UINT64_MAX);
        FUZZ_CHECK(bytes >= elements * sizeof(float));
        volatile float sum = 0;
        for (uint64_t i = 0; i < elements; ++i) sum = sum + static_cast<const float*>(array)[i];
      }
    }
  }
}

// Opens a file for reading, reads it through (see fuzz_walk_stream), checks
// what more the caller asks, lists it and closes it; a failed open reports
// the error status.
void fuzz_open_and_walk(const std::string& path, uint64_t max_read = UINT64_MAX,
                        void (*more)(int stream) = nullptr) {
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(path.c_str(), "read", &errval, &status);
  if (stream < 0) {
    FUZZ_CHECK(status == status_error);
    return;
  }
  fuzz_walk_stream(stream, max_read);
  if (more) more(stream);
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink) {
    olm_dump(sink, stream, 10001, nullptr, nullptr, nullptr);
    std::fclose(sink);
  }
  olm_close_data_file(stream, &errval, &status);
}

}  // namespace

int fuzz_olmfile(const uint8_t* data, size_t size) {
  olmio_reset();
  const std::string path = fuzz_dir().file("input.olm");
  if (fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size))) {
    fuzz_open_and_walk(path);
  }
  olmio_reset();
  return 0;
}

// ---- BSL files
// ----------------------------------------------------------------------------------------

// The input: a header text, a zero byte, and the bytes of the binary file
// "DATA.001" that the header may name.
int fuzz_bsl(const uint8_t* data, size_t size) {
  olmio_reset();
  FuzzInput in{data, size};
  const std::string header = in.until('\0');
  const std::string binary = in.rest();
  const std::string head_path = fuzz_dir().file("HEAD.000");
  if (!fuzz_write_file(head_path, header) ||
      !fuzz_write_file(fuzz_dir().file("DATA.001"), binary)) {
    return 0;
  }
  const int bsl = open_bsl_file(head_path.c_str(), "read", OLM_DT_FLOAT_VALUE, olm_byteorder());
  if (bsl >= 0) {
    const char* first = nullptr;
    const char* second = nullptr;
    FUZZ_CHECK(read_bsl_file_headers(bsl, &first, &second) == 0);
    int32_t lo = 0;
    int32_t hi = 0;
    if (bsl_memory_range(bsl, &lo, &hi) == 0) {
      for (int32_t m = lo; m <= hi && m < lo + 4; ++m) {
        int32_t flo = 0;
        int32_t fhi = 0;
        if (bsl_frame_range(bsl, m, &flo, &fhi) != 0) continue;
        for (int32_t f = flo; f <= fhi && f < flo + 4; ++f) {
          const BslDataSpec* dataspec = read_bsl_data_spec(bsl, m, f);
          if (dataspec) FUZZ_CHECK(dataspec->Dim.size() == 3);
        }
      }
    }
    FUZZ_CHECK(close_bsl_file(bsl) == 0);
  }
  // The same file through the data-file library.
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(head_path.c_str(), "read", &errval, &status);
  if (stream >= 0) {
    fuzz_walk_stream(stream);
    olm_close_data_file(stream, &errval, &status);
  }
  olmio_reset();
  return 0;
}

// ---- header-key substitution
// ----------------------------------------------------------------------

namespace {

// The data file whose headers the references read: image blocks 1 and 2, no binary data.
std::string fuzz_replace_file() {
  static const std::string path = [] {
    auto header = [](const std::vector<std::pair<const char*, const char*>>& keys) {
      std::string h = "{\r\n";
      for (const auto& [key, value] : keys) h += std::string(key) + " = " + value + " ;\r\n";
      const std::string end = "\r\n}\n";
      h += std::string(512 - h.size() - end.size(), ' ');
      return h + end;
    };
    const std::string p = fuzz_dir().file("keys.olm");
    fuzz_write_file(p, header({{"OLM_DataBlockID", "1.Image.Psd"},
                               {"OLM_BinarySize", "0"},
                               {"Dim_1", "100"},
                               {"Dim_2", "50"},
                               {"SampleDistance", "0.1 m"},
                               {"Title", "first image of run"},
                               {"KeyName", "Title"},
                               {"Self", "[Self]"}}) +
                           header({{"OLM_DataBlockID", "2.Image.Psd"},
                                   {"OLM_BinarySize", "0"},
                                   {"Dim_1", "200"},
                                   {"Title", "second"}}));
    return p;
  }();
  return path;
}

}  // namespace

int fuzz_replacekey(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const size_t buflen = in.byte() % 128;
  const int32_t npar = static_cast<int32_t>(in.byte() % 6) - 1;
  const int blkno = in.byte() % 4 - 1;
  const std::string text = in.rest();

  olmio_reset();
  int errval = 0;
  int status = 0;
  const int stream = olm_open_data_file(fuzz_replace_file().c_str(), "read", &errval, &status);
  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(3);
  InitOptions("help", "fuzz V1", nullptr, 1, cb.get(), ib.data(), 3);
  std::strcpy(ib[0].FileName, "/out/result.olm");
  std::strcpy(ib[1].FileName, "/data/run.d/img0007.olm");
  for (int b = 1; b <= 2; ++b) {
    ib[b].Stream = stream;
    ib[b].StreamOpenMode = IO_Old | IO_FileProtect;
  }
  const int32_t num[3] = {1, 1, 2};
  ResetOrvaError();

  ExactBuffer out(buflen);
  int rstatus = 0;
  // replacekey hands its buffer back also when it is 0 bytes long (nothing written).
  const char* replaced =
      replacekey(out.get(), buflen, text.c_str(), npar, cb.get(), ib.data(), num, blkno, rstatus);
  FUZZ_CHECK(replaced == out.get());
  if (buflen > 0) fuzz_check_cut(replaced, out.get(), buflen);
  int vstatus = 0;
  (void)doublekeyvalue(text.c_str(), cb.get(), ib.data(), num, 1, vstatus);
  (void)longkeyvalue(text.c_str(), cb.get(), ib.data(), num, 2, vstatus);
  (void)hasreplacekey(text.c_str());

  int cerr = 0;
  int cstatus = 0;
  if (stream >= 0) olm_close_data_file(stream, &cerr, &cstatus);
  olmio_reset();
  ResetOrvaError();
  return 0;
}

// ---- option words -------------------------------------------------------------------------------

int fuzz_options(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  const int ib_len = in.byte() % 4;
  std::vector<std::string> words = {"/usr/local/bin/fuzzprog"};
  while (in.pos < in.size && words.size() < 64) words.push_back(in.until('\0'));
  // Help and version words print the help and nothing else; keep them, they are quick.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);

  auto cb = std::make_unique<CmdBlk>();
  std::vector<ImgBlk> ib(static_cast<size_t>(ib_len));
  InitOptions("<i1nam> <onam>", "fuzzprog V1.0 2026-12-15", nullptr, 1, cb.get(),
              ib_len ? ib.data() : nullptr, ib_len);
  std::strcpy(cb->co[IO_CMD_FLEXP + 2].code, "fx");
  std::strcpy(cb->co[IO_CMD_ARG].code, "fa");
  std::strcpy(cb->co[IO_CMD_LIN + 9].code, "ln");
  std::strcpy(cb->co[IO_CMD_FLG + 1].code, "fl");
  std::strcpy(cb->co[IO_CMD_NUM].code, "nu");
  std::strcpy(cb->co[IO_CMD_LVEXP].code, "lx");
  ResetOrvaError();
  int parg_no = 0;
  int status = 0;
  ReadOptions(argv.data(), &parg_no, cb.get(), ib_len ? ib.data() : nullptr, status);
  FUZZ_CHECK(parg_no >= 0 && static_cast<size_t>(parg_no) < argv.size());
  ResetOrvaError();
  olmio_reset();
  return 0;
}

// ---- NeXus/HDF5 files -------------------------------------------------------------------------

// The HDF5 library is not built for fuzzing: given damaged bytes it leaks
// memory inside itself (a trial with whole files as inputs stopped on that
// within a minute), which would hide every finding of ours. The input
// therefore drives a generator: it chooses the groups, attributes, links,
// dataset shapes, types, storage and values, and the mapping reads a
// structurally sound file built from them. That is where the mapping's own
// decisions lie.

namespace {

// A string of the input: a length byte, then up to 23 bytes.
std::string fuzz_short_text(FuzzInput& in) {
  const size_t n = in.byte() % 24;
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(in.byte()));
  return s;
}

// A string attribute, fixed length or variable length.
void fuzz_h5_text_attribute(hid_t obj, const char* name, const std::string& value, bool variable) {
  H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (variable) {
    H5Tset_size(type, H5T_VARIABLE);
  } else {
    H5Tset_size(type, value.size() + 1);
  }
  H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
  H5Id attr(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  if (attr < 0) return;
  const char* text = value.c_str();
  if (variable) {
    H5Awrite(attr, type, &text);
  } else {
    H5Awrite(attr, type, text);
  }
}

// An attribute the input chooses: absent, a string of either kind, a number,
// or an array of two strings.
void fuzz_h5_attribute(FuzzInput& in, hid_t obj, const char* name, const std::string& value) {
  const uint8_t kind = in.byte() % 8;
  if (kind == 0) return;
  if (kind <= 3) {
    fuzz_h5_text_attribute(obj, name, value, kind == 2);
  } else if (kind == 4) {
    H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
    H5Id attr(H5Acreate2(obj, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    const int32_t number = 7;
    if (attr >= 0) H5Awrite(attr, H5T_NATIVE_INT32, &number);
  } else if (kind == 5) {
    H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type, 8);
    const hsize_t two = 2;
    H5Id space(H5Screate_simple(1, &two, nullptr), H5Sclose);
    H5Id attr(H5Acreate2(obj, name, type, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    const char texts[16] = "NXdata\0\0NXentry";
    if (attr >= 0) H5Awrite(attr, type, texts);
  } else {
    fuzz_h5_text_attribute(obj, name, value, false);
  }
}

// A group with an NX_class attribute (the class the input leaves or another).
void fuzz_h5_group(FuzzInput& in, hid_t file, const std::string& path, const char* nxclass) {
  H5Id g(H5Gcreate2(file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (g < 0) return;
  static const char* const others[] = {"NXcollection", "", "nxentry"};
  const uint8_t choice = in.byte();
  fuzz_h5_attribute(in, g, "NX_class", choice < 200 ? nxclass : others[choice % 3]);
}

// A stored type for a dataset, numeric or not (a copy the caller closes).
hid_t fuzz_h5_type(uint8_t choice) {
  switch (choice % 16) {
    case 0:
      return H5Tcopy(H5T_STD_U8LE);
    case 1:
      return H5Tcopy(H5T_STD_I8LE);
    case 2:
      return H5Tcopy(H5T_STD_U16LE);
    case 3:
      return H5Tcopy(H5T_STD_U16BE);
    case 4:
      return H5Tcopy(H5T_STD_I16BE);
    case 5:
      return H5Tcopy(H5T_STD_U32LE);
    case 6:
      return H5Tcopy(H5T_STD_I32BE);
    case 7:
      return H5Tcopy(H5T_STD_U64LE);
    case 8:
      return H5Tcopy(H5T_STD_I64BE);
    case 9:
      return H5Tcopy(H5T_IEEE_F32LE);
    case 10:
      return H5Tcopy(H5T_IEEE_F64BE);
    case 11:
      return H5Tcopy(H5T_STD_B8LE);  // a bit field
    case 12: {                       // a fixed-length string
      const hid_t t = H5Tcopy(H5T_C_S1);
      H5Tset_size(t, 4);
      return t;
    }
    case 13: {  // a 2-byte float
      const hid_t t = H5Tcopy(H5T_IEEE_F32LE);
      H5Tset_fields(t, 15, 10, 5, 0, 10);
      H5Tset_size(t, 2);
      H5Tset_ebias(t, 15);
      return t;
    }
    case 14: {  // a 3-byte integer
      const hid_t t = H5Tcopy(H5T_STD_U32LE);
      H5Tset_precision(t, 24);
      H5Tset_size(t, 3);
      return t;
    }
    default:
      return H5Tcopy(H5T_STD_U16LE);
  }
}

// One dimension: mostly small, sometimes 0, sometimes far too large to store:
// rows and columns up to 103000, frames more than can be numbered.
hsize_t fuzz_h5_dim(uint8_t b, bool frames) {
  if ((b & 0xc0) != 0xc0) return b % 40;
  if (frames) return (hsize_t{1} << 31) + (b & 0x3f);
  return 40000 + 1000 * static_cast<hsize_t>(b & 0x3f);
}

// A dataset at path whose rank, dimensions, type, storage and values the
// input chooses. Nothing is written when the values would be large.
void fuzz_h5_dataset(FuzzInput& in, hid_t file, const std::string& path) {
  const uint8_t shape = in.byte();
  const int rank = (shape & 7) < 5 ? 2 + (shape & 1) : (shape & 7) - 4;  // mostly 2 or 3; 1..3
  std::vector<hsize_t> dims(static_cast<size_t>(rank));
  for (size_t i = 0; i < dims.size(); ++i) dims[i] = fuzz_h5_dim(in.byte(), i + 2 < dims.size());
  if (shape & 0x80) dims.insert(dims.begin(), 2);  // one more dimension now and then
  H5Id type(fuzz_h5_type(in.byte()), H5Tclose);
  if (type < 0) return;
  const uint8_t storage = in.byte();
  const uint8_t chunk_size = in.byte();
  uint64_t elements = 1;
  for (hsize_t d : dims) elements *= d;
  const size_t item = H5Tget_size(type);
  const bool small = elements * item <= (1u << 14);
  const int layout = small ? storage % 8 : 1 + storage % 3;  // large ones are always chunked

  std::vector<hsize_t> maxdims(dims);
  if (layout != 0 && layout != 4 && (storage & 0x40)) {
    for (hsize_t& d : maxdims) d = H5S_UNLIMITED;
  }
  H5Id space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), maxdims.data()),
             H5Sclose);
  H5Id dcpl(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
  if (layout != 0 && layout != 4) {
    std::vector<hsize_t> chunk(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) {
      hsize_t c = 1 + (chunk_size >> (i * 2)) % 8;
      // Frames too large to write get chunks of whole rows (fill values of
      // thousands of small chunks would take the fuzzer's time).
      if (i + 2 >= dims.size()) c = small ? 4 + chunk_size % 16 : std::min<hsize_t>(dims[i], 4096);
      if (maxdims[i] != H5S_UNLIMITED) c = std::min(c, std::max<hsize_t>(dims[i], 1));
      chunk[i] = std::max<hsize_t>(c, 1);
    }
    H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data());
    if (layout == 2) H5Pset_deflate(dcpl, 1);
    if (layout == 3) {
      H5Pset_shuffle(dcpl);
      H5Pset_deflate(dcpl, 1);
    }
    if (layout == 5) H5Pset_filter(dcpl, H5_BITSHUFFLE, H5Z_FLAG_MANDATORY, 2, H5_BITSHUFFLE_LZ4);
    if (layout == 6) H5Pset_filter(dcpl, 32767, H5Z_FLAG_OPTIONAL, 0, nullptr);  // no such filter
    if (layout == 7) H5Pset_fletcher32(dcpl);
  } else if (layout == 4) {
    H5Pset_layout(dcpl, H5D_COMPACT);
  }
  H5Id ds(H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), H5Dclose);
  if (ds < 0 || !small || (storage & 0x20)) return;  // storage & 0x20: never written
  // The values: the rest of the input over and over, any bit pattern.
  std::vector<unsigned char> values(static_cast<size_t>(elements * item));
  const size_t from = in.pos;
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] =
        from < in.size ? in.data[from + i % (in.size - from)] : static_cast<unsigned char>(i);
  }
  if (!values.empty()) H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
}

// A geometry field: a number (scalar, array, empty or integer) or a text, with
// a units attribute the input chooses.
void fuzz_h5_field(FuzzInput& in, hid_t file, const std::string& path) {
  const uint8_t kind = in.byte();
  if (kind % 4 == 0) return;  // absent
  double value = 0.0;
  const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(in.int32())) << 32) |
                        static_cast<uint32_t>(in.int32());
  if (kind & 0x10) {
    std::memcpy(&value, &bits, sizeof value);  // any double, NaN and infinities included
  } else {
    value = static_cast<double>(static_cast<int64_t>(bits % 200001) - 100000) / 1000.0;
  }
  const int shape = (kind >> 2) % 4;
  const hsize_t dims[2] = {hsize_t{shape == 2 ? 0u : 3u}, 2};
  H5Id space(
      shape == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(shape == 3 ? 2 : 1, dims, nullptr),
      H5Sclose);
  const bool integer = kind & 0x20;
  const bool text = (kind & 0xc0) == 0xc0;
  H5Id type(H5Tcopy(text ? H5T_C_S1 : integer ? H5T_STD_I32LE : H5T_IEEE_F64LE), H5Tclose);
  if (text) H5Tset_size(type, H5T_VARIABLE);
  H5Id scalar(H5Screate(H5S_SCALAR), H5Sclose);
  H5Id ds(H5Dcreate2(file, path.c_str(), type, text ? scalar.id : space.id, H5P_DEFAULT,
                     H5P_DEFAULT, H5P_DEFAULT),
          H5Dclose);
  if (ds < 0) return;
  if (text) {
    const std::string s = fuzz_short_text(in);
    const char* p = s.c_str();
    H5Dwrite(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &p);
  } else if (shape != 2) {
    const double values[6] = {value, value, value, value, value, value};
    H5Dwrite(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
  }
  static const char* const units[] = {"m",      "mm",    "um",  "\xc2\xb5m", "A",  "angstrom",
                                      "nm",     "eV",    "keV", "s",         "ms", "pixel",
                                      "PIXELS", "Metre", "",    "kg"};
  const uint8_t u = in.byte();
  if (u & 0x80) fuzz_h5_attribute(in, ds, "units", u & 0x40 ? fuzz_short_text(in) : units[u % 16]);
}

// Writes the NeXus file (and the data files it links) the input describes.
void fuzz_h5_write(FuzzInput& in, const std::string& name) {
  H5Id file(h5_create_file(name), H5Fclose);
  if (file < 0) return;
  const uint8_t flags = in.byte();
  static const char* const entries[] = {"entry", "scan", "e"};
  static const char* const datas[] = {"data", "plot", "d"};
  const std::string entry = std::string("/") + entries[in.byte() % 3];
  const std::string data = entry + "/" + datas[in.byte() % 3];
  const std::string signal = fuzz_short_text(in);
  if (flags & 0x40) fuzz_h5_group(in, file, "/aaa", "NXentry");  // an empty entry first
  {
    H5Id root(H5Gopen2(file, "/", H5P_DEFAULT), H5Gclose);
    if (flags & 1) fuzz_h5_attribute(in, root, "default", fuzz_short_text(in));
  }
  fuzz_h5_group(in, file, entry, "NXentry");
  fuzz_h5_group(in, file, data, "NXdata");
  if (flags & 2) {
    H5Id g(H5Gopen2(file, entry.c_str(), H5P_DEFAULT), H5Gclose);
    if (g >= 0) fuzz_h5_attribute(in, g, "default", fuzz_short_text(in));
  }
  if (flags & 4) {
    H5Id g(H5Gopen2(file, data.c_str(), H5P_DEFAULT), H5Gclose);
    if (g >= 0) fuzz_h5_attribute(in, g, "signal", signal);
  }
  const uint8_t where = in.byte();
  const std::string member = data + "/" + (where & 1 ? (signal.empty() ? "data" : signal) : "data");
  if (flags & 8) {
    // Frames in data files linked from this one (a master file).
    const int parts = 1 + where % 3;
    for (int p = 1; p <= parts; ++p) {
      const std::string part_name = "part" + std::to_string(p) + ".h5";
      {
        H5Id part(h5_create_file(fuzz_dir().file(part_name.c_str())), H5Fclose);
        if (part < 0) return;
        h5_group(part, "/entry", "NXentry");
        h5_group(part, "/entry/data", "NXdata");
        fuzz_h5_dataset(in, part, "/entry/data/data");
      }
      const bool missing = in.byte() == 0xff;
      H5Lcreate_external(missing ? "absent.h5" : part_name.c_str(), "/entry/data/data", file,
                         (data + "/data_00000" + std::to_string(p)).c_str(), H5P_DEFAULT,
                         H5P_DEFAULT);
    }
  } else if (where & 2) {
    // The member is a soft link to the frames elsewhere (or to nothing, or to a group).
    fuzz_h5_dataset(in, file, entry + "/raw");
    const char* targets[] = {"raw", "nothing", ""};
    H5Lcreate_soft((entry + "/" + targets[(where >> 2) % 3]).c_str(), file, member.c_str(),
                   H5P_DEFAULT, H5P_DEFAULT);
  } else {
    fuzz_h5_dataset(in, file, member);
  }
  if (where & 0x20) fuzz_h5_dataset(in, file, entry + "/data/data");  // the fallback path as well
  if (flags & 0x10) {
    const std::string instrument = entry + "/instrument";
    const std::string detector = instrument + "/detector";
    fuzz_h5_group(in, file, instrument, "NXinstrument");
    fuzz_h5_group(in, file, detector, "NXdetector");
    const std::string beam = (flags & 0x80 ? entry + "/sample" : instrument) + "/beam";
    if (flags & 0x80) fuzz_h5_group(in, file, entry + "/sample", "NXsample");
    fuzz_h5_group(in, file, beam, "NXbeam");
    static const char* const detector_fields[] = {
        "distance",      "detector_distance", "x_pixel_size", "y_pixel_size",
        "beam_center_x", "beam_center_y",     "count_time"};
    for (const char* f : detector_fields) fuzz_h5_field(in, file, detector + "/" + f);
    fuzz_h5_field(in, file, beam + "/incident_wavelength");
    fuzz_h5_field(in, file, beam + "/incident_energy");
    fuzz_h5_field(in, file, entry + "/title");
    if (flags & 0x20) fuzz_h5_dataset(in, file, detector + "/pixel_mask");
  }
}

// The geometry the mapping made of the file's fields reads as finite numbers.
void fuzz_nexus_geometry(int stream) {
  static const char* const keys[] = {"SampleDistance", "PSize_1",    "PSize_2",      "Center_1",
                                     "Center_2",       "WaveLength", "ExposureTime", "Dummy"};
  for (const char* key : keys) {
    int errval = 0;
    int status = 0;
    const char* value = nullptr;
    olm_read_header_string(stream, 1, 1, key, &value, &errval, &status);
    if (status != status_success || !value) continue;
    // The header's own number reader takes it, and a plain reader finds a
    // finite number ("inf" and "nan" are not).
    int numerr = NumSuccess;
    (void)num_str2double(value, nullptr, &numerr);
    FUZZ_CHECK(numerr == NumSuccess);
    FUZZ_CHECK(std::isfinite(std::strtod(value, nullptr)));
  }
}

// HDF5 identifiers still open in the process (files, groups, datasets, ...).
ssize_t fuzz_h5_open_objects() {
  return H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
}

}  // namespace

// Damages the written file as the rest of the input says: a count byte, then
// that many (offset, value) triples, each byte at offset (two bytes, taken
// modulo the file size) exclusive-or'ed with value, and a last byte that cuts
// the file to that many 256ths when it is not 0.
void fuzz_h5_damage(FuzzInput& in, const std::string& path) {
  const size_t edits = in.byte() % 16;
  if (edits == 0 && in.pos >= in.size) return;
  std::string bytes;
  {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f.get())) > 0) bytes.append(buffer, n);
  }
  if (bytes.empty()) return;
  for (size_t i = 0; i < edits; ++i) {
    const size_t at = ((size_t{in.byte()} << 8) | in.byte()) % bytes.size();
    bytes[at] = static_cast<char>(bytes[at] ^ in.byte());
  }
  const size_t cut = in.byte();
  if (cut != 0) bytes.resize(bytes.size() * cut / 256);
  fuzz_write_file(path, bytes);
}

// The input: either a whole HDF5 file (it starts with the signature), or a
// description of a NeXus file that is written with the library and then
// damaged byte by byte (fuzz_h5_damage), so that the reader meets the
// library's handling of broken structures.
int fuzz_nexus(const uint8_t* data, size_t size) {
  olmio_reset();
  FuzzInput in{data, size};
  const std::string path = fuzz_dir().file("input.nxs");
  if (olm_is_hdf5_signature(data, size)) {
    fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size));
  } else {
    fuzz_h5_write(in, path);
    fuzz_h5_damage(in, path);
  }
  FUZZ_CHECK(fuzz_h5_open_objects() == 0);
  fuzz_open_and_walk(path, 1u << 20, fuzz_nexus_geometry);
  olmio_reset();
  // The mapping closes every HDF5 object it opened, also when it fails.
  FUZZ_CHECK(fuzz_h5_open_objects() == 0);
  return 0;
}

// ---- TIFF files -----------------------------------------------------------------------------

// The TIFF library checks the structure it reads, so the input is the whole
// file as it is.
int fuzz_tiff(const uint8_t* data, size_t size) {
  olmio_reset();
  const std::string path = fuzz_dir().file("input.tif");
  if (fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size))) {
    fuzz_open_and_walk(path, 4u << 20);
  }
  olmio_reset();
  return 0;
}

// ---- history lines ----------------------------------------------------------------------------

// The input: a count byte, the history lines a file's header holds (zero
// bytes between them), then the words of a run, each after a byte saying how
// it is added. The lines go through a file into a history block, the run's
// line is added, and everything is written into a new file: it reads back as
// the run's line after the earlier lines, each as it was written.
int fuzz_history(const uint8_t* data, size_t size) {
  olmio_reset();
  FuzzInput in{data, size};
  const size_t nlines = in.byte() % 6;
  std::vector<std::string> lines;
  for (size_t i = 0; i < nlines && in.pos < in.size; ++i) lines.push_back(in.until('\0'));
  const std::string inname = fuzz_dir().file("history-in.olm");
  const std::string outname = fuzz_dir().file("history-out.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(inname.c_str(), "new", &errval, &status);
  FUZZ_CHECK(stream >= 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string key = std::string(HISTORY_KEY_PREFIX) + std::to_string(i + 1);
    olm_write_header_string(stream, 1, 1, key.c_str(), lines[i].c_str(), &errval, &status);
    FUZZ_CHECK(status == status_success);
  }
  olm_write_header_string(stream, 1, 1, "Dim_1", "1", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  FUZZ_CHECK(status == status_success);

  stream = olm_open_data_file(inname.c_str(), "read", &errval, &status);
  FUZZ_CHECK(stream >= 0);
  FUZZ_CHECK(olm_history_new("fz") == 1);
  FUZZ_CHECK(olm_read_header_history(stream, 1, 1, "fz", &errval, &status) == 1);
  FUZZ_CHECK(status == status_success);
  olm_close_data_file(stream, &errval, &status);
  while (in.pos < in.size) {
    const uint8_t how = in.byte();
    const std::string word = in.until('\0');
    switch (how % 6) {
      case 0:
        olm_history_argv_noquotes("fz", word.c_str());
        break;
      case 1:
        olm_history_skip("fz");
        break;
      case 2:
        olm_history_take("fz");
        break;
      case 3:
        olm_history_argv_shorten("fz");
        break;
      default:
        olm_history_argv("fz", word.c_str());
        break;
    }
  }
  FUZZ_CHECK(std::strlen(olm_history_line("fz")) < MaxHistoryLineSize);
  FUZZ_CHECK(olm_history_copy("fz-copy", "fz") == 1);
  // The copy, cut after its last required word, is the line that is written.
  FUZZ_CHECK(olm_history_argv_shorten("fz-copy") == 1);
  const std::string run_line = olm_history_line("fz-copy");
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink) {
    olm_history_print(sink, nullptr, 1, 1);
    std::fclose(sink);
  }

  // The expected lines: the run's line (when it has a required word) under
  // the first free number, after the earlier ones cut to the longest line.
  const std::string current = olm_history_current_key("fz");
  FUZZ_CHECK(current == std::string(HISTORY_KEY_PREFIX) + std::to_string(lines.size() + 1));
  std::vector<std::string> expected;
  for (const std::string& line : lines) {
    const std::string stored = fuzz_line_ends(line.c_str());
    expected.push_back(stored.substr(0, MaxHistoryLineSize - 1));
  }
  stream = olm_open_data_file(outname.c_str(), "new", &errval, &status);
  FUZZ_CHECK(stream >= 0);
  FUZZ_CHECK(olm_write_header_history(stream, 1, 1, "fz-copy", &errval, &status) == 1);
  FUZZ_CHECK(status == status_success);
  olm_write_header_string(stream, 1, 1, "Dim_1", "1", &errval, &status);
  olm_close_data_file(stream, &errval, &status);
  FUZZ_CHECK(status == status_success);

  stream = olm_open_data_file(outname.c_str(), "read", &errval, &status);
  FUZZ_CHECK(stream >= 0);
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string key = std::string(HISTORY_KEY_PREFIX) + std::to_string(i + 1);
    const char* value = nullptr;
    olm_read_header_string(stream, 1, 1, key.c_str(), &value, &errval, &status);
    FUZZ_CHECK(status == status_success && value != nullptr);
    FUZZ_CHECK(expected[i] == value);
  }
  {
    const char* value = nullptr;
    olm_read_header_string(stream, 1, 1, current.c_str(), &value, &errval, &status);
    if (run_line.empty()) {
      FUZZ_CHECK(status != status_success);
    } else {
      FUZZ_CHECK(status == status_success && value != nullptr);
      FUZZ_CHECK(fuzz_line_ends(run_line) == value);
    }
  }
  FUZZ_CHECK(olm_history_new("back") == 1);
  FUZZ_CHECK(olm_read_header_history(stream, 1, 1, "back", &errval, &status) == 1);
  olm_close_data_file(stream, &errval, &status);
  olmio_reset();
  return 0;
}

// ---- table
// ------------------------------------------------------------------------------------------

// A calibration file: parsed, converted to header values and back; a failure
// names something, a success gives finite numbers.
int fuzz_poni(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PoniCalibration cal;
  std::string message;
  int err = -1;
  poni_parse(text, &cal, &message, &err);
  if (err != PONI_SUCCESS) {
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(std::strcmp(poni_errval2str(err), "error value") != 0);
    return 0;
  }
  for (double v : {cal.pixel1, cal.pixel2, cal.distance, cal.poni1, cal.poni2, cal.rot1, cal.rot2,
                   cal.rot3, cal.wavelength})
    FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(cal.orientation >= 1 && cal.orientation <= 8);
  PoniGeometry geo;
  poni_to_geometry(cal, &geo, &message, &err);
  if (err != PONI_SUCCESS) {
    FUZZ_CHECK(!message.empty());
    return 0;
  }
  FUZZ_CHECK(geo.orientation >= 1 && geo.orientation <= 8);
  PoniCalibration back;
  poni_from_geometry(geo, &back, &message, &err);
  return 0;
}

const FuzzTarget* fuzz_targets() {
  static const FuzzTarget targets[] = {
      {"header", fuzz_header},     {"values", fuzz_values},
      {"renorm", fuzz_renorm},     {"expression", fuzz_expression},
      {"raster", fuzz_raster},     {"filename", fuzz_filename},
      {"lineedit", fuzz_lineedit}, {"olmfile", fuzz_olmfile},
      {"bsl", fuzz_bsl},           {"replacekey", fuzz_replacekey},
      {"options", fuzz_options},   {"nexus", fuzz_nexus},
      {"tiff", fuzz_tiff},         {"history", fuzz_history},
      {"poni", fuzz_poni},         {nullptr, nullptr},
  };
  return targets;
}
