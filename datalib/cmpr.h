// cmpr: deflate and inflate of data blocks and whole data files (gzip and zlib
// stream formats), the names of the compression methods, compressed file names.
#pragma once

#include <cstddef>
#include <cstdio>

// Compression methods (value of a block's Compression key).
enum CmprMethod : int {
  InvalidCompression = 0,  // "Invalid": no method
  UnCompressed = 1,        // "None": stored as it is
  GzipCompression = 2,     // "GzipCompression": deflate with the gzip wrapper
  ZCompression = 3,        // "ZCompression": deflate with the zlib wrapper
};

constexpr int CMPR_DEF_MEM_LEVEL = 8;  // zlib memory level of compression
constexpr size_t CMPR_CHUNK = 16384;   // bytes handed to zlib at a time

// Error values (*perrval): zlib's own codes.
constexpr int CMPR_OK = 0;              // success
constexpr int CMPR_ERRNO = -1;          // stream or buffer failed, output buffer too small
constexpr int CMPR_STREAM_ERROR = -2;   // invalid compression level or stream state
constexpr int CMPR_DATA_ERROR = -3;     // invalid or incomplete compressed data
constexpr int CMPR_MEM_ERROR = -4;      // out of memory
constexpr int CMPR_VERSION_ERROR = -6;  // zlib version mismatch

// Main name of a compression method ("Invalid", "None", "GzipCompression",
// "ZCompression"); "Invalid" for numbers outside 0 to 3.
const char* olm_compression2string(int compression);
// Number of a compression name: main names, then "UnCompressed" and the
// second aliases "NoSpecificValue", "Gzip", "Z", each compared with the
// caller's rule same (true for equal names); otherwise the text read as a
// decimal number when that is 1, 2 or 3; else 0 (also for an absent text).
// The data-file library's olm_string2compression (olmio.h) compares header
// keys' way (case and blanks ignored).
int cmpr_string2compression(const char* name, bool (*same)(const char* method, const char* name));

// The five operations return 0 on success and -1 on failure. *pconverted
// receives the number of bytes produced and *perrval the error value (both
// may be absent). Every failure prints "<operation>: <error text> (<version
// line>)\n" on the error stream; a stream that does not reach its end prints
// "deflate should report Z_STREAM_END\n" or "inflate should report
// Z_STREAM_END\n" first (error value -3). Methods other than 2 and 3 fail with
// -2. zlib gets at most CMPR_CHUNK bytes of input and of output at a time.

// Compresses inplen bytes at inp into at most outlen bytes at out. Absent
// buffers count as length 0; no input gives 0 bytes and success. Output that
// does not fit gives -1.
int cmpr_deflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval);
// Decompresses one compressed stream of at most inplen bytes at inp into at
// most outlen bytes at out. Output that does not fit while input is left
// gives -1; corrupt data, the wrong wrapper or input that ends before the
// stream end give -3.
int cmpr_inflate(void* out, size_t outlen, const void* inp, size_t inplen, int cmpr_method,
                 size_t* pconverted, int* perrval);
// As cmpr_inflate, the compressed stream read from inp at its current
// position, never more than inplen bytes; a read error gives -1. Bytes after
// the stream end are not taken as data (the stream may have read ahead).
int cmpr_frinflate(void* out, size_t outlen, FILE* inp, size_t inplen, int cmpr_method,
                   size_t* pconverted, int* perrval);
// Decompresses the stream inp from its position to its end into outp;
// compressed members that follow each other give one output. A short write
// or a stream error gives -1, corrupt or incomplete data -3.
int cmpr_inflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval);
// Compresses the stream inp from its position to its end into outp as one
// compressed member. A short write or a stream error gives -1.
int cmpr_deflatefile(FILE* outp, FILE* inp, int cmpr_method, size_t* pconverted, int* perrval);

// Method of a file-name extension (from the last "." on, the "." included),
// compared case-insensitively: ".Z" on its first 2 characters gives 3 (so
// ".z" and ".zip" too), ".olmgz" on 6 and ".gz" on 3 give 2, anything else 1.
int cmpr_checkextension(const char* extension);
// Method of a file name: cmpr_checkextension of the extension of its last
// path element (a "." in a directory name does not count).
int cmpr_checkfiletype(const char* filename);
// The file name for method cmpr: without the compression extension it has,
// followed by ".gz" (method 2) or ".Z" (method 3). At most buflen - 1
// characters and a terminator; returns buffer, or null (nothing written) for
// an absent buffer or name or buflen 0.
char* cmpr_filename(char* buffer, size_t buflen, const char* filename, int cmpr);

// Text of an error value: "error reading or writing data buffer" (-1),
// "invalid compression level" (-2), "invalid or incomplete deflate data" (-3),
// "out of memory" (-4), "zlib version mismatch!" (-6), "" otherwise.
const char* cmpr_errval2string(int errval);
// "cmpr : V1.10 <date> -- zlib : <zlib version>".
const char* cmpr_version();
// Diagnostic traces on standard output on (non-zero) or off.
void cmpr_debug(int value);
// Switches the traces off, their state at start. For tests.
void cmpr_reset();
