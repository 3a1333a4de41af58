// cmpr: deflate and inflate through zlib, compression names, compressed file names.
#include "datalib/cmpr.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datalib/fault.h"
#include "datalib/filename.h"
#include "datalib/libmsg.h"
#include "datalib/strlib.h"

namespace {

// Compresses and expands data through zlib, between memory buffers or between stdio streams, and
// translates compression methods to and from names and file extensions. The three memory routines
// only set up a CmprSource and share the loop in cmpr_to_memory, while the two file routines have
// loops of their own. CmprStream holds the zlib state and releases it on each way out, and
// cmpr_finish is the common exit that hands back the byte count and error code. The debug level is
// the one piece of changeable state shared between calls.
constexpr const char* CMPR_VERSION_BASE = "cmpr : V1.10 2026-12-15";

constexpr int CMPR_NMETHODS = 4;
// The index in all three tables is the compression number, so their entries must stay in step with
// each other and with the constants.
constexpr const char* CMPR_NAMES[CMPR_NMETHODS] = {"Invalid", "None", "GzipCompression",
                                                   "ZCompression"};
constexpr const char* CMPR_ALIASES[CMPR_NMETHODS] = {"Invalid", "UnCompressed", "GzipCompression",
                                                     "ZCompression"};
constexpr const char* CMPR_ALIASES2[CMPR_NMETHODS] = {"Invalid", "NoSpecificValue", "Gzip", "Z"};

// zlib takes the gzip wrapper as 16 added to the window bits: 15 + 16 = 31.
constexpr int CMPR_GZIP_WINDOW_BITS = 31;  // 32 KiB window, gzip wrapper
constexpr int CMPR_ZLIB_WINDOW_BITS = 15;  // 32 KiB window, zlib wrapper

int cmpr_debug_level = 0;

void cmpr_trace(const char* routine, const char* what) {
  if (cmpr_debug_level) std::printf("%s: %s\n", routine, what);
}

// Window bits of a method, or 0 for a method that has no stream format.
int cmpr_window_bits(int method) {
  if (method == GzipCompression) return CMPR_GZIP_WINDOW_BITS;
  if (method == ZCompression) return CMPR_ZLIB_WINDOW_BITS;
  return 0;
}

// Records the result of an operation; failures are printed with the version line.
int cmpr_finish(const char* routine, int errval, size_t converted, size_t* pconverted,
                int* perrval) {
  if (pconverted) *pconverted = converted;
  if (perrval) *perrval = errval;
  cmpr_trace(routine, "END");
  if (errval == CMPR_OK) return 0;
  libmsg_printf("%s: %s (%s)\n", routine, cmpr_errval2string(errval), cmpr_version());
  return -1;
}

// zlib stream state that is always ended, whatever the way out.
struct CmprStream {
  // Zeroed members make zlib use its own default allocator and start with no input.
  z_stream z{};
  bool deflating = false;
  // Set only after a successful init, so the destructor never ends a stream that was not started.
  bool open = false;
  ~CmprStream() {
    if (!open) return;
    if (deflating) {
      deflateEnd(&z);
    } else {
      inflateEnd(&z);
    }
  }
};

// Starts a stream for method; returns zlib's code (Z_STREAM_ERROR for a method
// without stream format).
int cmpr_start(CmprStream& s, int method, bool deflating) {
  const int bits = cmpr_window_bits(method);
  if (bits == 0) return Z_STREAM_ERROR;
  s.deflating = deflating;
  int ret = deflating ? deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, bits,
                                     CMPR_DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY)
                      : inflateInit2(&s.z, bits);
  s.open = ret == Z_OK;
  return ret;
}

// Source of compressed or uncompressed input: a memory buffer or a stream,
// handed over in pieces of at most CMPR_CHUNK bytes, never more than limit.
struct CmprSource {
  const unsigned char* mem = nullptr;  // memory input, or null
  FILE* file = nullptr;                // stream input, or null
  size_t limit = 0;                    // bytes that may be taken in all
  size_t taken = 0;                    // bytes taken so far
  unsigned char piece[CMPR_CHUNK];     // piece read from the stream
  bool failed = false;                 // the stream reported an error

  // Hands the next piece to the zlib stream; false when nothing is left.
  bool next(z_stream& z) {
    // The piece is bounded by CMPR_CHUNK, which lets a size_t total be passed on through zlib's
    // narrower uInt counts.
    const size_t want = std::min(CMPR_CHUNK, limit - taken);
    if (want == 0) return false;
    if (mem) {
      // The cast only suits the type of next_in; zlib reads its input and does not write to it.
      z.next_in = const_cast<unsigned char*>(mem + taken);
      z.avail_in = static_cast<uInt>(want);
      taken += want;
      return true;
    }
    size_t got = fault_fread(piece, 1, want, file);
    if (got == 0) {
      if (std::ferror(file)) failed = true;
      // Pulling the limit down to what was taken makes left() turn false once zlib has used up its
      // piece, even if inplen promised more.
      limit = taken;  // nothing more will come
      return false;
    }
    z.next_in = piece;
    z.avail_in = static_cast<uInt>(got);
    taken += got;
    return true;
  }
  // Bytes already handed to zlib but not yet consumed count as left, as do those not yet taken.
  bool left(const z_stream& z) const { return z.avail_in > 0 || taken < limit; }
};

// Memory to memory (or stream to memory): the whole operation on one stream.
int cmpr_to_memory(const char* routine, bool deflating, void* out, size_t outlen, CmprSource& src,
                   int method, size_t* pconverted, int* perrval) {
  cmpr_trace(routine, "BEGIN");
  unsigned char spare = 0;  // zlib wants an output address even for no room
  unsigned char* dest = out ? static_cast<unsigned char*>(out) : &spare;
  if (!out) outlen = 0;
  if (src.limit == 0 || (src.mem == nullptr && src.file == nullptr)) {
    src.limit = 0;
    return cmpr_finish(routine, CMPR_OK, 0, pconverted, perrval);
  }
  CmprStream s;
  int ret = cmpr_start(s, method, deflating);
  if (ret != Z_OK) return cmpr_finish(routine, ret, 0, pconverted, perrval);

  size_t produced = 0;
  int flush = Z_NO_FLUSH;
  int errval = CMPR_OK;
  bool ended = false;
  for (;;) {
    if (s.z.avail_in == 0 && flush != Z_FINISH) {
      bool got = src.next(s.z);
      if (src.failed) {
        errval = CMPR_ERRNO;
        break;
      }
      if (!got && !deflating) break;  // the input ends before the stream end
      if (deflating && !src.left(s.z)) flush = Z_FINISH;
    }
    const size_t room = std::min(CMPR_CHUNK, outlen - produced);
    s.z.next_out = out ? dest + produced : dest;
    s.z.avail_out = static_cast<uInt>(room);
    ret = deflating ? deflate(&s.z, flush) : inflate(&s.z, Z_NO_FLUSH);
    produced += room - s.z.avail_out;
    if (ret == Z_STREAM_END) {
      ended = true;
      break;
    }
    if (ret == Z_NEED_DICT) {
      errval = CMPR_DATA_ERROR;
      break;
    }
    if (ret == Z_BUF_ERROR) {
      if (room == 0) break;  // the output buffer is full
      continue;              // more input is needed
    }
    if (ret != Z_OK) {
      errval = ret;
      break;
    }
  }
  if (!ended && errval == CMPR_OK) {
    if (produced == outlen && (deflating || src.left(s.z))) {
      errval = CMPR_ERRNO;  // the output buffer is too small
    } else {
      libmsg_puts(deflating ? "deflate should report Z_STREAM_END\n"
                            : "inflate should report Z_STREAM_END\n");
      errval = CMPR_DATA_ERROR;
    }
  }
  return cmpr_finish(routine, errval, produced, pconverted, perrval);
}

// Writes the output piece that zlib left in buf; false on a short write.
bool cmpr_write_piece(FILE* outp, const unsigned char* buf, size_t have, size_t& written) {
  // zlib may produce nothing in a call, and that is no failed write.
  if (have == 0) return true;
  if (fault_fwrite(buf, 1, have, outp) != have) return false;
  written += have;
  return true;
}

}  // namespace

const char* olm_compression2string(int compression) {
  if (compression < 0 || compression >= CMPR_NMETHODS) return CMPR_NAMES[InvalidCompression];
  return CMPR_NAMES[compression];
}

int cmpr_string2compression(const char* name, bool (*same)(const char* method, const char* name)) {
  if (!name) return InvalidCompression;
  for (const char* const* list : {CMPR_NAMES, CMPR_ALIASES, CMPR_ALIASES2}) {
    for (int i = 0; i < CMPR_NMETHODS; ++i) {
      if (same(list[i], name)) return i;
    }
  }
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(name, &end, 10);
  if (end == name || errno != 0) return InvalidCompression;
  while (strlib_is_white(*end)) ++end;
  if (*end != '\0') return InvalidCompression;
  if (value >= UnCompressed && value <= ZCompression) return static_cast<int>(value);
  return InvalidCompression;
}

int cmpr_deflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval) {
  CmprSource src;
  src.mem = static_cast<const unsigned char*>(inp);
  // A null input gets the limit 0 whatever inplen says, and so ends as an empty conversion.
  src.limit = inp ? inplen : 0;
  return cmpr_to_memory("cmpr_deflate", true, out, outlen, src, cmpr_method, pconverted, perrval);
}

int cmpr_inflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval) {
  CmprSource src;
  src.mem = static_cast<const unsigned char*>(inp);
  src.limit = inp ? inplen : 0;
  return cmpr_to_memory("cmpr_inflate", false, out, outlen, src, cmpr_method, pconverted, perrval);
}

int cmpr_frinflate(void* out, size_t outlen, FILE* inp, size_t inplen, int cmpr_method,
                   size_t* pconverted, int* perrval) {
  CmprSource src;
  src.file = inp;
  src.limit = inp ? inplen : 0;
  return cmpr_to_memory("cmpr_frinflate", false, out, outlen, src, cmpr_method, pconverted,
                        perrval);
}

int cmpr_inflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval) {
  constexpr const char* routine = "cmpr_inflatefile";
  cmpr_trace(routine, "BEGIN");
  if (!outp || !inp) return cmpr_finish(routine, CMPR_ERRNO, 0, pconverted, perrval);
  CmprStream s;
  int ret = cmpr_start(s, cmpr_method, false);
  if (ret != Z_OK) return cmpr_finish(routine, ret, 0, pconverted, perrval);

  unsigned char in[CMPR_CHUNK];
  unsigned char buf[CMPR_CHUNK];
  size_t written = 0;
  bool ended = false;  // the current member reached its end
  for (;;) {
    if (s.z.avail_in == 0) {
      size_t got = fault_fread(in, 1, sizeof in, inp);
      if (got == 0) {
        if (std::ferror(inp)) return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
        break;  // end of the input stream
      }
      s.z.next_in = in;
      s.z.avail_in = static_cast<uInt>(got);
    }
    if (ended) {  // more input after a member: the next member starts
      if (inflateReset(&s.z) != Z_OK) {
        return cmpr_finish(routine, CMPR_STREAM_ERROR, written, pconverted, perrval);
      }
      ended = false;
    }
    do {
      s.z.next_out = buf;
      s.z.avail_out = sizeof buf;
      ret = inflate(&s.z, Z_NO_FLUSH);
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
        return cmpr_finish(routine, ret, written, pconverted, perrval);
      }
      if (!cmpr_write_piece(outp, buf, sizeof buf - s.z.avail_out, written)) {
        return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
      }
    } while (s.z.avail_out == 0 && ret != Z_STREAM_END);
    if (ret == Z_STREAM_END) ended = true;
  }
  if (!ended) {
    libmsg_puts("inflate should report Z_STREAM_END\n");
    return cmpr_finish(routine, CMPR_DATA_ERROR, written, pconverted, perrval);
  }
  return cmpr_finish(routine, CMPR_OK, written, pconverted, perrval);
}

int cmpr_deflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval) {
  constexpr const char* routine = "cmpr_deflatefile";
  cmpr_trace(routine, "BEGIN");
  if (!outp || !inp) return cmpr_finish(routine, CMPR_ERRNO, 0, pconverted, perrval);
  CmprStream s;
  int ret = cmpr_start(s, cmpr_method, true);
  if (ret != Z_OK) return cmpr_finish(routine, ret, 0, pconverted, perrval);

  unsigned char in[CMPR_CHUNK];
  unsigned char buf[CMPR_CHUNK];
  size_t written = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    size_t got = fault_fread(in, 1, sizeof in, inp);
    if (std::ferror(inp)) return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
    flush = std::feof(inp) ? Z_FINISH : Z_NO_FLUSH;
    s.z.next_in = in;
    s.z.avail_in = static_cast<uInt>(got);
    do {
      s.z.next_out = buf;
      s.z.avail_out = sizeof buf;
      ret = deflate(&s.z, flush);
      if (ret == Z_STREAM_ERROR) {
        return cmpr_finish(routine, CMPR_STREAM_ERROR, written, pconverted, perrval);
      }
      if (!cmpr_write_piece(outp, buf, sizeof buf - s.z.avail_out, written)) {
        return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
      }
    } while (s.z.avail_out == 0);
    if (s.z.avail_in != 0) return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
  }
  if (ret != Z_STREAM_END) {
    libmsg_puts("deflate should report Z_STREAM_END\n");
    return cmpr_finish(routine, CMPR_DATA_ERROR, written, pconverted, perrval);
  }
  if (fault_fflush(outp) != 0)
    return cmpr_finish(routine, CMPR_ERRNO, written, pconverted, perrval);
  return cmpr_finish(routine, CMPR_OK, written, pconverted, perrval);
}

int cmpr_checkextension(const char* extension) {
  if (!extension) return UnCompressed;
  if (strlib_ncasecmp(extension, ".Z", 2) == 0) return ZCompression;
  if (strlib_ncasecmp(extension, ".olmgz", 6) == 0) return GzipCompression;
  if (strlib_ncasecmp(extension, ".gz", 3) == 0) return GzipCompression;
  return UnCompressed;
}

int cmpr_checkfiletype(const char* filename) {
  if (!filename) return UnCompressed;
  // The extension of the last path element: a "." in a directory name does not count.
  const char* slash = std::strrchr(filename, '/');
  char extension[FILENAME_WORKLEN];
  if (!filename_extension(extension, sizeof extension, slash ? slash + 1 : filename)) {
    return UnCompressed;
  }
  return cmpr_checkextension(extension);
}

char* cmpr_filename(char* buffer, size_t buflen, const char* filename, int cmpr) {
  if (!buffer || buflen == 0 || !filename) return nullptr;
  std::string name = filename;
  // A name that already has a compression extension is replaced by what filename_body makes of it
  // before the new suffix is added, so suffixes do not pile up.
  if (cmpr_checkfiletype(filename) != UnCompressed) {
    char body[FILENAME_WORKLEN];
    if (filename_body(body, sizeof body, filename)) name = body;
  }
  if (cmpr == GzipCompression) name += ".gz";
  if (cmpr == ZCompression) name += ".Z";
  return strlib_concat(buffer, buflen, name.c_str(), "");
}

const char* cmpr_errval2string(int errval) {
  // zlib's return codes arrive here unchanged through cmpr_finish, so the CMPR_ constants have to
  // agree with them.
  switch (errval) {
    case CMPR_ERRNO:
      return "error reading or writing data buffer";
    case CMPR_STREAM_ERROR:
      return "invalid compression level";
    case CMPR_DATA_ERROR:
      return "invalid or incomplete deflate data";
    case CMPR_MEM_ERROR:
      return "out of memory";
    case CMPR_VERSION_ERROR:
      return "zlib version mismatch!";
    default:
      return "";
  }
}

const char* cmpr_version() {
  // The string is built once and kept, so the returned pointer stays valid; the zlib part names
  // the library in use at run time.
  static const std::string version = std::string(CMPR_VERSION_BASE) + " -- zlib : " + zlibVersion();
  return version.c_str();
}

void cmpr_debug(int value) {
  cmpr_debug_level = value;
}

void cmpr_reset() {
  cmpr_debug_level = 0;
}
