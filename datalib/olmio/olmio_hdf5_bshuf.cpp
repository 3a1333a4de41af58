// olmio: Bitshuffle frames decoded outside the HDF5 lock, in parallel blocks.
//
// A stored chunk of the filter with LZ4 is: the uncompressed size in bytes
// (8 bytes, big-endian), the block size in bytes (4 bytes, big-endian; 0 for
// the default), then for each block of block-size elements, and for the last
// partial block of a multiple of 8 elements, the compressed size (4 bytes,
// big-endian) and the LZ4 data of its bit-shuffled bytes; the elements beyond
// the last multiple of 8 follow as they are. Without compression a chunk is
// the bit-shuffled blocks themselves in the same order, the block size given
// by the filter's parameters.
#include "datalib/olmio/olmio_hdf5_bshuf.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_hdf5_lock.h"

namespace {

constexpr H5Z_filter_t OLMBSHUF_FILTER = 32008;
constexpr unsigned OLMBSHUF_LZ4 = 2;            // compression parameter of LZ4
constexpr size_t OLMBSHUF_MULT = 8;             // a block is a multiple of this many elements
constexpr size_t OLMBSHUF_TARGET_BYTES = 8192;  // the default block, in bytes
constexpr size_t OLMBSHUF_MIN_BLOCK = 128;      // the default block, at least (elements)
constexpr size_t OLMBSHUF_HEADER = 12;          // uncompressed size, block size
constexpr const char* OLMBSHUF_PLUGIN = "libh5bshuf.so";
constexpr const char* OLMBSHUF_LZ4_LIBRARY = "liblz4.so.1";

using OlmUnshuffle = int64_t (*)(const void* in, void* out, size_t size, size_t elem_size,
                                 size_t block_size);
using OlmLz4Decompress = int (*)(const char* src, char* dst, int src_size, int dst_capacity);

// The decoding functions, found once.
struct OlmBshufLibrary {
  OlmUnshuffle unshuffle = nullptr;
  OlmLz4Decompress lz4 = nullptr;
};

// The filter's library as HDF5 finds it: the first folder of the plugin
// path that holds it.
OlmBshufLibrary olmbshuf_find() {
  OlmBshufLibrary lib;
  void* plugin = nullptr;
  {
    OlmHdf5Guard guard(olm_hdf5_lock());
    unsigned n = 0;
    if (H5PLsize(&n) < 0) return lib;
    for (unsigned i = 0; i < n && !plugin; ++i) {
      const ssize_t len = H5PLget(i, nullptr, 0);
      if (len <= 0) continue;
      std::string dir(static_cast<size_t>(len) + 1, '\0');
      if (H5PLget(i, dir.data(), dir.size()) <= 0) continue;
      dir.resize(static_cast<size_t>(len));
      plugin = dlopen((dir + "/" + OLMBSHUF_PLUGIN).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  void* lz4 = plugin ? dlopen(OLMBSHUF_LZ4_LIBRARY, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!lz4) return lib;
  // The libraries stay loaded for the rest of the process.
  lib.unshuffle = reinterpret_cast<OlmUnshuffle>(dlsym(plugin, "bshuf_bitunshuffle"));
  lib.lz4 = reinterpret_cast<OlmLz4Decompress>(dlsym(lz4, "LZ4_decompress_safe"));
  if (!lib.unshuffle || !lib.lz4) lib = OlmBshufLibrary{};
  return lib;
}

const OlmBshufLibrary& olmbshuf_library() {
  static const OlmBshufLibrary lib = olmbshuf_find();
  return lib;
}

struct OlmBshufThreads {
  std::atomic<OlmParallelRun> run{nullptr};
  std::atomic<int> threads{1};
};

OlmBshufThreads& olmbshuf_threads() {
  static OlmBshufThreads t;
  return t;
}

uint64_t olmbshuf_be(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// What the filter's parameters say about a dataset's chunks.
struct OlmBshufLayout {
  bool lz4 = false;
  size_t elem = 0;
  size_t block = 0;  // elements; 0: the default (or, with LZ4, the chunk's header)
  int rank = 0;
  hsize_t chunk[3] = {1, 1, 1};
};

// True when the dataset is chunked with Bitshuffle alone (LZ4 or nothing),
// whole frames in its chunks ([1, r, c] of a stack), of the memory type.
bool olmbshuf_layout(hid_t dataset, bool stack, hid_t memtype, OlmBshufLayout& l) {
  OlmHdf5Id dcpl(H5Dget_create_plist(dataset), H5Pclose);
  OlmHdf5Id type(H5Dget_type(dataset), H5Tclose);
  if (!dcpl.valid() || !type.valid() || H5Pget_layout(dcpl.get()) != H5D_CHUNKED ||
      H5Tequal(type.get(), memtype) <= 0 || H5Pget_nfilters(dcpl.get()) != 1)
    return false;
  unsigned flags = 0;
  unsigned cd[8] = {};
  size_t ncd = sizeof(cd) / sizeof(cd[0]);
  if (H5Pget_filter2(dcpl.get(), 0, &flags, &ncd, cd, 0, nullptr, nullptr) != OLMBSHUF_FILTER)
    return false;
  l.elem = H5Tget_size(type.get());
  // Parameters: versions, element size, block size, compression.
  if (ncd < 3 || cd[2] != l.elem || l.elem == 0 || l.elem > 8) return false;
  if (ncd > 4 && cd[4] != 0 && cd[4] != OLMBSHUF_LZ4) return false;
  l.lz4 = ncd > 4 && cd[4] == OLMBSHUF_LZ4;
  l.block = ncd > 3 ? cd[3] : 0;
  l.rank = stack ? 3 : 2;
  if (H5Pget_chunk(dcpl.get(), l.rank, l.chunk) != l.rank) return false;
  if (stack && l.chunk[0] != 1) return false;
  for (int d = 0; d < l.rank; ++d)
    if (l.chunk[d] == 0) return false;
  return true;
}

// One block of a chunk: where its data start, its size there, its elements.
struct OlmBshufBlock {
  size_t at = 0;
  size_t bytes = 0;
  size_t first = 0;  // first element
  size_t count = 0;  // elements
};

// The blocks of a chunk of `elements` elements; the offset of its raw tail
// in *tail. False when the chunk's bytes do not hold them.
bool olmbshuf_blocks(const std::vector<unsigned char>& raw, const OlmBshufLayout& l,
                     size_t elements, std::vector<OlmBshufBlock>& blocks, size_t* tail) {
  size_t block = l.block;
  size_t at = 0;
  if (l.lz4) {
    if (raw.size() < OLMBSHUF_HEADER) return false;
    const uint64_t total = olmbshuf_be(raw.data(), 8);
    const uint64_t block_bytes = olmbshuf_be(raw.data() + 8, 4);
    if (total != static_cast<uint64_t>(elements) * l.elem) return false;
    block = static_cast<size_t>(block_bytes / l.elem);
    at = OLMBSHUF_HEADER;
  } else if (raw.size() != elements * l.elem) {
    return false;
  }
  if (block == 0) {
    block = OLMBSHUF_TARGET_BYTES / l.elem / OLMBSHUF_MULT * OLMBSHUF_MULT;
    block = std::max(block, OLMBSHUF_MIN_BLOCK);
  }
  if (block % OLMBSHUF_MULT != 0) return false;
  const size_t full = elements / block;
  const size_t last = elements % block - elements % block % OLMBSHUF_MULT;
  blocks.clear();
  blocks.reserve(full + 1);
  for (size_t b = 0; b < full + (last ? 1 : 0); ++b) {
    OlmBshufBlock k;
    k.first = b * block;
    k.count = b < full ? block : last;
    if (l.lz4) {
      if (raw.size() - at < 4) return false;
      k.bytes = static_cast<size_t>(olmbshuf_be(raw.data() + at, 4));
      at += 4;
      if (k.bytes > raw.size() - at || k.bytes > static_cast<size_t>(INT_MAX)) return false;
    } else {
      k.bytes = k.count * l.elem;
    }
    k.at = at;
    at += k.bytes;
    blocks.push_back(k);
  }
  if (raw.size() - at < elements % OLMBSHUF_MULT * l.elem) return false;
  *tail = at;
  return true;
}

// Decodes blocks [first, end) of a chunk into out (the chunk's elements).
struct OlmBshufJob {
  const OlmBshufLibrary* lib = nullptr;
  const OlmBshufLayout* layout = nullptr;
  const unsigned char* raw = nullptr;
  const OlmBshufBlock* blocks = nullptr;
  unsigned char* out = nullptr;
  size_t block_bytes = 0;  // the largest block's decoded bytes
  mutable std::atomic<bool> failed{false};
};

void olmbshuf_decode(const void* ctx, int32_t first, int32_t end) {
  const OlmBshufJob& job = *static_cast<const OlmBshufJob*>(ctx);
  const size_t elem = job.layout->elem;
  std::vector<unsigned char> shuffled;
  try {
    if (job.layout->lz4) shuffled.resize(job.block_bytes);
  } catch (const std::bad_alloc&) {
    job.failed = true;
    return;
  }
  for (int32_t b = first; b < end && !job.failed; ++b) {
    const OlmBshufBlock& k = job.blocks[b];
    const size_t bytes = k.count * elem;
    const unsigned char* in = job.raw + k.at;
    if (job.layout->lz4) {
      const int got =
          job.lib->lz4(reinterpret_cast<const char*>(in), reinterpret_cast<char*>(shuffled.data()),
                       static_cast<int>(k.bytes), static_cast<int>(bytes));
      if (got < 0 || static_cast<size_t>(got) != bytes) {
        job.failed = true;
        return;
      }
      in = shuffled.data();
    }
    if (job.lib->unshuffle(in, job.out + k.first * elem, k.count, elem, k.count) < 0) {
      job.failed = true;
      return;
    }
  }
}

// Decodes one chunk of `elements` elements into out; false when damaged.
bool olmbshuf_chunk(const OlmBshufLibrary& lib, const OlmBshufLayout& l,
                    const std::vector<unsigned char>& raw, size_t elements, unsigned char* out) {
  std::vector<OlmBshufBlock> blocks;
  size_t tail = 0;
  if (!olmbshuf_blocks(raw, l, elements, blocks, &tail) ||
      blocks.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return false;
  OlmBshufJob job;
  job.lib = &lib;
  job.layout = &l;
  job.raw = raw.data();
  job.blocks = blocks.data();
  job.out = out;
  for (const OlmBshufBlock& k : blocks)
    job.block_bytes = std::max(job.block_bytes, k.count * l.elem);
  const int32_t n = static_cast<int32_t>(blocks.size());
  const OlmBshufThreads& t = olmbshuf_threads();
  const OlmParallelRun run = t.run.load();
  const int threads = t.threads.load();
  if (run && threads > 1 && n > 1) {
    if (run(n, threads, &job, olmbshuf_decode) != 0) return false;
  } else {
    olmbshuf_decode(&job, 0, n);
  }
  if (job.failed) return false;
  const size_t rest = elements % OLMBSHUF_MULT * l.elem;
  if (rest)
    std::memcpy(out + (elements - elements % OLMBSHUF_MULT) * l.elem, raw.data() + tail, rest);
  return true;
}

// A stored chunk of the frame: its offset in the dataset and its bytes.
struct OlmBshufChunk {
  hsize_t offset[3] = {0, 0, 0};
  std::vector<unsigned char> raw;
};

// Reads the stored chunks of a frame (under the lock); false when one is not
// stored, filtered otherwise or cannot be read.
bool olmbshuf_read_chunks(hid_t dataset, const OlmBshufLayout& l, bool stack, hsize_t frame,
                          hsize_t rows, hsize_t cols, std::vector<OlmBshufChunk>& chunks) {
  const hsize_t cr = l.chunk[l.rank - 2], cc = l.chunk[l.rank - 1];
  for (hsize_t r = 0; r < rows; r += cr) {
    for (hsize_t c = 0; c < cols; c += cc) {
      OlmBshufChunk chunk;
      if (stack) {
        chunk.offset[0] = frame;
        chunk.offset[1] = r;
        chunk.offset[2] = c;
      } else {
        chunk.offset[0] = r;
        chunk.offset[1] = c;
      }
      hsize_t size = 0;
      if (H5Dget_chunk_storage_size(dataset, chunk.offset, &size) < 0 || size == 0 ||
          size > std::numeric_limits<uint32_t>::max())
        return false;
      chunk.raw.resize(static_cast<size_t>(size));
      uint32_t mask = 0;
      if (H5Dread_chunk(dataset, H5P_DEFAULT, chunk.offset, &mask, chunk.raw.data()) < 0 ||
          mask != 0)
        return false;
      chunks.push_back(std::move(chunk));
    }
  }
  return true;
}

}  // namespace

void olm_hdf5_set_parallel(OlmParallelRun run, int threads) {
  olmbshuf_threads().run = run;
  olmbshuf_threads().threads = threads;
}

OlmBshufRead olmhdf5_bshuf_read(hid_t dataset, bool stack, hsize_t frame, hsize_t rows,
                                hsize_t cols, hid_t memtype, void* target) {
  const OlmBshufLibrary& lib = olmbshuf_library();
  if (!lib.unshuffle) return OlmBshufRead::NotTaken;
  OlmBshufLayout l;
  std::vector<OlmBshufChunk> chunks;
  try {
    OlmHdf5Guard guard(olm_hdf5_lock());
    if (!olmbshuf_layout(dataset, stack, memtype, l) ||
        !olmbshuf_read_chunks(dataset, l, stack, frame, rows, cols, chunks))
      return OlmBshufRead::NotTaken;
  } catch (const std::bad_alloc&) {
    return OlmBshufRead::NotTaken;
  }
  const hsize_t cr = l.chunk[l.rank - 2], cc = l.chunk[l.rank - 1];
  const size_t elements = static_cast<size_t>(cr * cc);
  unsigned char* const out = static_cast<unsigned char*>(target);
  std::vector<unsigned char> scratch;
  for (const OlmBshufChunk& chunk : chunks) {
    const hsize_t r0 = chunk.offset[l.rank - 2], c0 = chunk.offset[l.rank - 1];
    // Whole rows of the frame go straight into it; any other chunk through scratch.
    if (cc == cols && r0 + cr <= rows) {
      if (!olmbshuf_chunk(lib, l, chunk.raw, elements, out + r0 * cols * l.elem))
        return OlmBshufRead::Damaged;
      continue;
    }
    try {
      scratch.resize(elements * l.elem);
    } catch (const std::bad_alloc&) {
      return OlmBshufRead::NotTaken;  // the library's read then meets the shortage
    }
    if (!olmbshuf_chunk(lib, l, chunk.raw, elements, scratch.data())) return OlmBshufRead::Damaged;
    const hsize_t nr = std::min(cr, rows - r0), nc = std::min(cc, cols - c0);
    for (hsize_t r = 0; r < nr; ++r)
      std::memcpy(out + ((r0 + r) * cols + c0) * l.elem, scratch.data() + r * cc * l.elem,
                  static_cast<size_t>(nc) * l.elem);
  }
  return OlmBshufRead::Read;
}
