// raster: raster orientations of stored arrays and their reordering into the standard one.
#include "datalib/raster.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "datalib/errval.h"
#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/numio/numio.h"

namespace {

// Converts between three descriptions of how a stored array is oriented (a signed axis
// permutation, a single raster number and a text) and copies arrays into standard orientation. An
// order array holds its dimension in element 0 and, from element 1 on, the signed standard axis on
// which each stored axis lands, a minus sign meaning reversed direction. The number, text and
// order routines meet in that order array, which the normalization turns into strides that drive a
// row copy or a tiled transpose. Public functions mostly wrap an internal worker between two trace
// lines, and workers call each other directly, so one public call traces once. The trace switch is
// the state shared between calls.
constexpr const char* RASTER_VERSION = "raster V1.8 2026-12-15";

// Edge of a square tile (in elements) of the blocked copies that exchange axes. Measured on a
// 2048 x 2048 float image, 64 beat 16, 32 and 128, and beat staging each tile in a local buffer.
constexpr ptrdiff_t RASTER_TILE = 64;

// Longest text of one axis value in raster_order2str: "," and "-2147483648".
constexpr size_t RASTER_AXIS_TEXT_MAX = 12;

// Error values of the integer conversion used for orientation texts; they are the values the
// expression library gives for the same faults.

constexpr const char* RASTER_NUMBER2ORDER = "ERROR: raster_number2order:";
constexpr const char* RASTER_ORDER_DIMENSION = "ERROR: raster_order_dimension:";
constexpr const char* RASTER_NORMALIZATION = "ERROR: raster_normalization:";
constexpr const char* RASTER_ORDER_NORMALIZATION = "ERROR: raster_order_normalization:";
constexpr const char* RASTER_ORDER2MATRIX = "ERROR: raster_order2matrix:";
constexpr const char* RASTER_MATRIX_PRODUCT = "ERROR: raster_matrix_product:";
constexpr const char* RASTER_DIMENSION_MISMATCH = "dimension mismatch";

// Process-wide switch for the trace lines, changed by raster_debug and raster_reset without any
// locking.
bool raster_trace_on = false;

// Writes to standard output, not through libmsg_printf, so trace lines and error messages may end
// up in different places.
void raster_trace(const char* function, const char* what) {
  if (raster_trace_on) std::printf(" %s %s\n", function, what);
}

// Prints the message of a programming error and ends the process.
[[noreturn]] void raster_severe(const char* function, const char* what) {
  libmsg_printf("SEVERE %s %s", function, what);
  std::exit(-1);
}

// Arrays here come from the C allocator, so they must go back through std::free. Using delete on
// them would be undefined behaviour.
struct RasterFreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// Owner for C-allocated memory that must vanish on an early return. A function that hands the
// array to its caller calls release() first.
template <typename T>
using RasterPtr = std::unique_ptr<T, RasterFreeDeleter>;

// Zero-filled array of count elements of T (at least one), released with std::free.
template <typename T>
T* raster_alloc(size_t count) {
  // The minimum of one element keeps a null result unambiguous: it means that memory ran out, not
  // that nothing was requested.
  return static_cast<T*>(std::calloc(std::max<size_t>(count, 1), sizeof(T)));
}

// The result is 64 bits wide because the magnitude of -2147483648 does not fit into int32_t. Range
// tests on it therefore work for arbitrary input values.
int64_t raster_magnitude(int32_t v) {
  return v < 0 ? -static_cast<int64_t>(v) : v;
}

// True when order[1 .. n] is a permutation of 1 .. n with signs. Needs no memory; n is small.
bool raster_is_signed_permutation(const int32_t* order, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t m = raster_magnitude(order[k]);
    if (m < 1 || m > n) return false;
    // Together with the range test this suffices: n different magnitudes within 1 .. n must name
    // each axis exactly once. With n = 0 there is nothing to test and the answer is true.
    for (int32_t j = 1; j < k; ++j) {
      if (raster_magnitude(order[j]) == m) return false;
    }
  }
  return true;
}

// Writes the inverse of the signed permutation x (n axes) into y; y may be x.
void raster_invert_into(int32_t* y, const int32_t* x, int32_t n) {
  // The copy is what allows y to be x; without it, entries would be overwritten before they are
  // read. x must already be a valid signed permutation, since its magnitudes serve as indices into
  // y.
  std::vector<int32_t> copy(x, x + n + 1);
  y[0] = n;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t a = static_cast<int32_t>(raster_magnitude(copy[k]));
    // Stored axis k lands on axis a, so in the inverse axis a leads back to k with the same sign.
    // For example (2,-1) gives y[2] = 1 and y[1] = -2, that is (-2,1).
    y[a] = copy[k] < 0 ? -k : k;
  }
}

// Expands a raster number into an order array, in buffer when given, otherwise in new memory owned
// by the caller. Its magnitude must lie in 1 .. raster_numbers(dims), and a negative number stands
// for the inverse of the orientation with that magnitude. With two axes 6 gives (2,-1) and -6
// gives (-2,1), which is also number 7. Failures return null before anything is written to buffer.
int32_t* raster_number2order_fill(int32_t* buffer, size_t nelem, int32_t n, int32_t number) {
  if (n < 0) return nullptr;
  // An order array needs n + 1 elements because element 0 holds the dimension, so nelem equal to n
  // is already too small.
  if (buffer && nelem <= static_cast<size_t>(n)) {
    libmsg_printf("%s %s\n", RASTER_NUMBER2ORDER, RASTER_DIMENSION_MISMATCH);
    return nullptr;
  }
  // Numbers cover at most RASTER_MAX_NUMBER_DIMENSION axes; axes above that limit keep their place
  // and direction.
  const int32_t dims = std::min(n, RASTER_MAX_NUMBER_DIMENSION);
  int32_t count = raster_numbers(dims);
  const int64_t magnitude = raster_magnitude(number);
  if (magnitude < 1 || magnitude > count) return nullptr;

  RasterPtr<int32_t> owned;
  int32_t* order = buffer;
  if (!order) {
    owned.reset(raster_alloc<int32_t>(static_cast<size_t>(n) + 1));
    if (!owned) return nullptr;
    order = owned.get();
  }
  order[0] = n;
  // A zero marks a place that is still empty for the search below, as no axis has the number 0.
  for (int32_t k = 1; k <= n; ++k) order[k] = k > dims ? k : 0;

  // Digit k of the mixed-radix number r - 1 (radix 2k) gives the place of axis k among the k
  // still empty elements and its direction; the higher axes are placed first.
  int32_t r = static_cast<int32_t>(magnitude);
  // Before the division count is the number of orientations of k axes, afterwards that of k - 1
  // axes. For number 6 with two axes, k = 2 gives count = 2, q = 5 / 4 = 1 and r = 2, so axis 2
  // goes forwards into the first place. Then k = 1 gives count = 1, q = 0 and r = 2 > 1, so axis 1
  // is reversed in the second place: (2,-1).
  for (int32_t k = dims; k >= 1; --k) {
    count /= 2 * k;
    const int32_t q = (r - 1) / (2 * count);
    r -= 2 * count * q;
    int32_t v = k;
    if (r > count) {
      v = -k;
      r -= count;
    }
    // q counts empty places from the end, so q = 0 puts axis k into the last empty one. Hence
    // number 1, with q = 0 throughout, is the standard orientation.
    int32_t empty = k - q;
    for (int32_t j = 1; j <= dims; ++j) {
      if (order[j] == 0 && --empty == 0) {
        order[j] = v;
        break;
      }
    }
  }
  if (number < 0) raster_invert_into(order, order, n);
  // Gives up ownership without freeing, as order still points to the array. With a caller's buffer
  // owned is empty and this does nothing.
  owned.release();
  return order;
}

// Reverse of raster_number2order_fill; the result is positive, or 0 when the order has no number.
// An order from a negative number comes back as the positive number of the same orientation, for
// example -6 as 7 with two axes.
int32_t raster_order2number_of(const int32_t* order) {
  if (!order || order[0] < 0) return 0;
  const int32_t n = order[0];
  int32_t dims = n;
  if (n > RASTER_MAX_NUMBER_DIMENSION) {
    // Axes above the limit cannot be expressed in a number, so they must be in standard position
    // and direction.
    for (int32_t k = RASTER_MAX_NUMBER_DIMENSION + 1; k <= n; ++k) {
      if (order[k] != k) return 0;
    }
    dims = RASTER_MAX_NUMBER_DIMENSION;
  }
  if (!raster_is_signed_permutation(order, dims)) return 0;

  int32_t r = 1;
  int32_t count = 1;
  for (int32_t k = 1; k <= dims; ++k) {
    // Position of axis k among the axes 1 .. k, in memory order.
    int32_t position = 0;
    // Among the axes 1 .. k only the relative place of axis k matters, because the expansion had
    // already placed the higher axes when it chose among the empty places.
    bool reversed = false;
    int32_t seen = 0;
    for (int32_t j = 1; j <= dims; ++j) {
      const int64_t m = raster_magnitude(order[j]);
      if (m > k) continue;
      ++seen;
      if (m == k) {
        position = seen;
        reversed = order[j] < 0;
      }
    }
    // Adds digit k of the mixed-radix number, with count being the number of orientations of k - 1
    // axes. For (2,-1), k = 1 adds 1 for the reversal and k = 2 adds (2 - 1) * 2 * 2 = 4, so r = 1
    // + 1 + 4 = 6.
    r += (k - position) * 2 * count + (reversed ? count : 0);
    count *= 2 * k;
  }
  return r;
}

// Validates x before inverting, since raster_invert_into uses its entries as indices. buffer may
// be x itself, and errors return null without a message.
int32_t* raster_order_inversion_fill(int32_t* buffer, size_t nelem, const int32_t* x) {
  if (!x || x[0] < 0 || !raster_is_signed_permutation(x, x[0])) return nullptr;
  const int32_t n = x[0];
  if (buffer && nelem <= static_cast<size_t>(n)) return nullptr;
  int32_t* y = buffer ? buffer : raster_alloc<int32_t>(static_cast<size_t>(n) + 1);
  if (!y) return nullptr;
  raster_invert_into(y, x, n);
  return y;
}

// Chains two orders: entry k of the result is the entry of x selected by the magnitude of a[k],
// negated when a[k] is negative. In terms of raster_order2matrix this is the matrix of x times the
// matrix of a. For example a = (2,-1) and x = (-2,1) give x[2] = 1 and -x[1] = 2, the standard
// order. The result has the dimension of a, which may not exceed that of x.
int32_t* raster_order_multiplication_fill(int32_t* buffer, size_t nelem, const int32_t* a,
                                          const int32_t* x) {
  if (!a || !x || a[0] < 0 || a[0] > x[0]) return nullptr;
  const int32_t n = a[0];
  if (buffer && nelem <= static_cast<size_t>(n)) return nullptr;
  int32_t* y = buffer ? buffer : raster_alloc<int32_t>(static_cast<size_t>(n) + 1);
  if (!y) return nullptr;
  // The result may share memory with a or x: compute it aside first.
  std::vector<int32_t> product(static_cast<size_t>(n) + 1);
  product[0] = n;
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t m = raster_magnitude(a[k]);
    // An entry of a that names no axis of x yields 0 instead of reading outside x. The result is
    // then no valid order, and raster_order2number_of answers 0 for it.
    const int64_t value = (m >= 1 && m <= x[0]) ? x[m] : 0;
    product[k] = static_cast<int32_t>(a[k] < 0 ? -value : value);
  }
  std::copy(product.begin(), product.end(), y);
  return y;
}

// ---- reordering ----------------------------------------------------------------------------

// Geometry of one reordering, in elements. Stored axis k (1 = fastest in the source) has the
// length len[k], the source stride sstride[k] and the signed destination stride dstride[k];
// dbase is the destination position of the first source element.
struct RasterWalk {
  int32_t n;
  std::vector<ptrdiff_t> len;
  std::vector<ptrdiff_t> sstride;
  std::vector<ptrdiff_t> dstride;
  ptrdiff_t dbase;
};

// Derives the strides from dim, the lengths in standard order, and a valid order. For lengths
// (3,2) and order (2,-1), stored axis 1 has length 2 and destination stride 3, and stored axis 2
// has length 3 and destination stride -1. dbase is then 2, so the first source element goes to
// destination element 2.
RasterWalk raster_walk_make(const int32_t* dim, const int32_t* order) {
  const int32_t n = dim[0];
  RasterWalk w{n, std::vector<ptrdiff_t>(n + 1, 1), std::vector<ptrdiff_t>(n + 1, 1),
               std::vector<ptrdiff_t>(n + 1, 0), 0};
  std::vector<ptrdiff_t> standard_stride(n + 1, 1);
  for (int32_t a = 2; a <= n; ++a) standard_stride[a] = standard_stride[a - 1] * dim[a - 1];
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t a = static_cast<int32_t>(raster_magnitude(order[k]));
    w.len[k] = dim[a];
    if (k > 1) w.sstride[k] = w.sstride[k - 1] * w.len[k - 1];
    if (order[k] > 0) {
      w.dstride[k] = standard_stride[a];
    } else {
      w.dstride[k] = -standard_stride[a];
      // A reversed axis starts at its far end, so the walk begins there and its negative stride
      // leads back to 0. Without this shift the destination positions would become negative.
      w.dbase += (dim[a] - 1) * standard_stride[a];
    }
  }
  return w;
}

// Copies one element of ITEM bytes (ITEM 0: item bytes, known only at run time).
template <size_t ITEM>
inline void raster_copy_item(unsigned char* d, const unsigned char* s, size_t item) {
  // With a fixed ITEM the size is a compile-time constant, which lets the compiler turn the call
  // into a plain load and store. memcpy also puts no alignment demand on the element addresses.
  std::memcpy(d, s, ITEM ? ITEM : item);
}

// Source rows along stored axis 1 land on destination rows along standard axis 1, forwards or
// backwards.
template <size_t ITEM>
void raster_copy_row(unsigned char* dst, const unsigned char* src, ptrdiff_t len, ptrdiff_t step,
                     size_t item) {
  const size_t size = ITEM ? ITEM : item;
  // Only the sign of step matters, since standard axis 1 has stride 1. dst is the lowest
  // destination address of the row in both directions.
  if (step > 0) {
    std::memcpy(dst, src, static_cast<size_t>(len) * size);
    return;
  }
  for (ptrdiff_t i = 0; i < len; ++i) {
    // The first source element goes to the end of the row: with len = 3, elements 0, 1, 2 land at
    // 2, 1, 0. The bytes within an element keep their order.
    raster_copy_item<ITEM>(dst + (len - 1 - i) * size, src + i * size, item);
  }
}

// Stored axis 1 (columns c) lands on a strided standard axis and stored axis j (rows r) on
// standard axis 1: a transpose of the plane (c, r), done in tiles so that both sides stay in
// the cache. dst and src point at the element (c, r) = (0, 0).
template <size_t ITEM>
void raster_copy_plane(unsigned char* dst, ptrdiff_t dbase, const unsigned char* src,
                       ptrdiff_t sbase, ptrdiff_t columns, ptrdiff_t dcolumn, ptrdiff_t rows,
                       ptrdiff_t srow, ptrdiff_t drow, size_t item) {
  const ptrdiff_t size = static_cast<ptrdiff_t>(ITEM ? ITEM : item);
  for (ptrdiff_t r0 = 0; r0 < rows; r0 += RASTER_TILE) {
    const ptrdiff_t r1 = std::min(rows, r0 + RASTER_TILE);
    for (ptrdiff_t c0 = 0; c0 < columns; c0 += RASTER_TILE) {
      const ptrdiff_t c1 = std::min(columns, c0 + RASTER_TILE);
      for (ptrdiff_t c = c0; c < c1; ++c) {
        const ptrdiff_t s = sbase + c + r0 * srow;
        const ptrdiff_t d = dbase + c * dcolumn + r0 * drow;
        // The inner loop runs along rows because drow is 1 or -1, so writes are contiguous while
        // reads stride through the source. The tile bounds the number of source rows touched
        // before the next column reuses them.
        for (ptrdiff_t r = 0; r < r1 - r0; ++r) {
          raster_copy_item<ITEM>(dst + (d + r * drow) * size, src + (s + r * srow) * size, item);
        }
      }
    }
  }
}

// Walks the source in memory order and copies every element once. The stored axis that lands
// on standard axis 1 is handled together with stored axis 1 (a row copy or a tiled plane); an
// odometer runs over the remaining axes.
template <size_t ITEM>
void raster_reorder(unsigned char* dst, const unsigned char* src, const RasterWalk& w,
                    const int32_t* order, size_t item) {
  const size_t size = ITEM ? ITEM : item;
  int32_t inner = 1;
  for (int32_t k = 1; k <= w.n; ++k) {
    // Exactly one stored axis has magnitude 1 in a valid order. If it is stored axis 1, whole rows
    // can be copied; otherwise that axis and stored axis 1 span the transposed plane.
    if (raster_magnitude(order[k]) == 1) inner = k;
  }
  std::vector<int32_t> outer;
  for (int32_t k = 2; k <= w.n; ++k) {
    if (k != inner) outer.push_back(k);
  }
  std::vector<ptrdiff_t> index(w.n + 1, 0);
  ptrdiff_t s = 0;
  ptrdiff_t d = w.dbase;
  for (;;) {
    if (inner == 1) {
      // d is where the first source element of the row lands. For a reversed row that is its
      // highest position, while raster_copy_row expects the lowest.
      const ptrdiff_t first = w.dstride[1] > 0 ? d : d - (w.len[1] - 1);
      raster_copy_row<ITEM>(dst + first * static_cast<ptrdiff_t>(size),
                            src + s * static_cast<ptrdiff_t>(size), w.len[1], w.dstride[1], item);
    } else {
      raster_copy_plane<ITEM>(dst, d, src, s, w.len[1], w.dstride[1], w.len[inner],
                              w.sstride[inner], w.dstride[inner], item);
    }
    // Advances the outer axes like an odometer. An axis that reaches its end is wound back by len
    // - 1 steps, the number it has advanced, and the carry passes to the next axis.
    size_t t = 0;
    for (; t < outer.size(); ++t) {
      const int32_t k = outer[t];
      if (++index[k] < w.len[k]) {
        s += w.sstride[k];
        d += w.dstride[k];
        break;
      }
      index[k] = 0;
      s -= (w.len[k] - 1) * w.sstride[k];
      d -= (w.len[k] - 1) * w.dstride[k];
    }
    // Every outer axis has wrapped around, so the source is used up. With one or two axes outer
    // may be empty, and the loop then ends after one pass.
    if (t == outer.size()) return;
  }
}

// Selects a copy with fixed element size for the common sizes; others use the variant with
// run-time size. The results are the same. dest and src must not overlap here.
void raster_reorder_any(void* dest, const void* src, const int32_t* dim, const int32_t* order,
                        size_t item) {
  const RasterWalk w = raster_walk_make(dim, order);
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  switch (item) {
    case 1:
      return raster_reorder<1>(d, s, w, order, item);
    case 2:
      return raster_reorder<2>(d, s, w, order, item);
    case 4:
      return raster_reorder<4>(d, s, w, order, item);
    case 8:
      return raster_reorder<8>(d, s, w, order, item);
    case 16:
      return raster_reorder<16>(d, s, w, order, item);
    default:
      return raster_reorder<0>(d, s, w, order, item);
  }
}

// Reorders src into dest, where data_dim gives the lengths in standard order, as
// raster_order_dimension delivers them, not those of the stored axes. Null pointers end the
// process, whereas bad values return -1 with an error value and leave dest untouched. dest may be
// src or overlap it.
int raster_order_normalization_run(void* dest, const void* src, const int32_t* data_dim,
                                   const int32_t* order, size_t item, int* perrval) {
  errval_set(perrval, 0);
  if (!data_dim) raster_severe(RASTER_ORDER_NORMALIZATION, "Data dimension pointer missing!");
  if (!order) raster_severe(RASTER_ORDER_NORMALIZATION, "Order array  pointer missing!");
  if (!dest) raster_severe(RASTER_ORDER_NORMALIZATION, "Destination pointer missing!");
  if (!src) raster_severe(RASTER_ORDER_NORMALIZATION, "Source pointer missing!");

  const int32_t n = data_dim[0];
  bool sizes_ok = n >= 1;
  // Negative lengths must be rejected before the cast to size_t below, where they would become
  // huge. A zero length passes and ends later as a successful call that copies nothing.
  for (int32_t k = 1; sizes_ok && k <= n; ++k) sizes_ok = data_dim[k] >= 0;
  if (!sizes_ok) {
    libmsg_printf("%s data_dim %s\n", RASTER_ORDER_NORMALIZATION, "no or zero dimension");
    errval_set(perrval, RASTER_NORM_NO_DIMENSION);
    return -1;
  }
  // order may describe more axes than the data, but its first n entries must form a permutation
  // among themselves. The length is tested first so that the permutation test stays within the
  // array.
  if (order[0] < n || !raster_is_signed_permutation(order, n)) {
    libmsg_printf("%s %s\n", RASTER_ORDER_NORMALIZATION, "bad raster configuration");
    errval_set(perrval, RASTER_NORM_BAD_RASTER);
    return -1;
  }

  size_t count = 1;
  bool standard = true;
  bool fits = true;
  for (int32_t k = 1; k <= n; ++k) {
    // Once a product overflows, fits stays false and the remaining products are skipped, so a
    // wrapped count is never used.
    fits = fits && !__builtin_mul_overflow(count, static_cast<size_t>(data_dim[k]), &count);
    standard = standard && order[k] == k;
  }
  size_t bytes = 0;
  fits = fits && !__builtin_mul_overflow(count, item, &bytes);
  if (!fits) {
    // No array of this size can exist; its sizes come from a damaged header.
    libmsg_printf("%s data_dim %s\n", RASTER_ORDER_NORMALIZATION, "too large");
    errval_set(perrval, RASTER_NORM_NO_DIMENSION);
    return -1;
  }
  // With a standard order and dest equal to src the data are already in place. Empty arrays must
  // stop here because raster_reorder would copy at least one row.
  if (bytes == 0 || (standard && dest == src)) return 0;
  if (standard) {
    // memmove rather than memcpy, because the two ranges may partly overlap.
    std::memmove(dest, src, bytes);
    return 0;
  }

  // An overlapping source is copied aside first, so that no element is read after it has
  // been overwritten.
  const auto s0 = reinterpret_cast<uintptr_t>(src);
  const auto d0 = reinterpret_cast<uintptr_t>(dest);
  RasterPtr<unsigned char> copy;
  // Two ranges of equal length overlap when each starts before the other ends. With 24 bytes,
  // starts at 100 and 110 overlap (100 < 134 and 110 < 124), while 100 and 124 do not. Normalizing
  // in place also takes this path and so temporarily needs a second array of full size.
  if (s0 < d0 + bytes && d0 < s0 + bytes) {
    copy.reset(static_cast<unsigned char*>(fault_malloc(bytes)));
    if (!copy) {
      libmsg_printf("%s %s\n", RASTER_ORDER_NORMALIZATION, "cannot allocate memory");
      errval_set(perrval, RASTER_NORM_MEMORY);
      return -1;
    }
    std::memcpy(copy.get(), src, bytes);
    src = copy.get();
  }
  raster_reorder_any(dest, src, data_dim, order, item);
  return 0;
}

// Expands the raster number into an order array and leaves the remaining checks and the copy to
// raster_order_normalization_run. The dimension is tested here first because it determines the
// size of that array.
int raster_normalization_run(void* dest, const void* src, const int32_t* data_dim,
                             int32_t raster_number, size_t item, int* perrval) {
  errval_set(perrval, 0);
  if (!data_dim) raster_severe(RASTER_NORMALIZATION, "Data dimension pointer missing!");
  const int32_t n = data_dim[0];
  if (n < 1) {
    libmsg_printf("%s data_dim %s\n", RASTER_NORMALIZATION, "no or zero dimension");
    errval_set(perrval, RASTER_NORM_NO_DIMENSION);
    return -1;
  }
  std::vector<int32_t> order(static_cast<size_t>(n) + 1);
  if (!raster_number2order_fill(order.data(), order.size(), n, raster_number)) {
    libmsg_printf("%s raster_number=%ld %s\n", RASTER_NORMALIZATION,
                  static_cast<long>(raster_number), "bad raster configuration");
    errval_set(perrval, RASTER_NORM_BAD_RASTER);
    return -1;
  }
  return raster_order_normalization_run(dest, src, data_dim, order.data(), item, perrval);
}

// ---- determinant, dimensions ----------------------------------------------------------------

int32_t raster_determinante_of(const int32_t* order) {
  if (!order || order[0] < 0 || !raster_is_signed_permutation(order, order[0])) return 0;
  const int32_t n = order[0];
  int32_t det = 1;
  for (int32_t k = 1; k <= n; ++k) {
    if (order[k] < 0) det = -det;
    // Each pair out of order is one transposition.
    for (int32_t j = 1; j < k; ++j) {
      if (raster_magnitude(order[j]) > raster_magnitude(order[k])) det = -det;
    }
  }
  return det;
}

// Turns the lengths of the stored axes into the lengths of the standard axes, the form that the
// normalization takes as data_dim. The signs of src_order have no influence, as reversing an axis
// keeps its length.
int32_t* raster_order_dimension_fill(int32_t* buffer, size_t nelem, const int32_t* src_dim,
                                     const int32_t* src_order, int* perrval) {
  errval_set(perrval, 0);
  // Pairs the error value with the null result, so each failing branch below reports both.
  auto fail = [perrval](int value) -> int32_t* {
    errval_set(perrval, value);
    return nullptr;
  };
  if (!src_dim || !src_order) {
    libmsg_printf("%s src_dim or src_order is NULL\n", RASTER_ORDER_DIMENSION);
    return fail(RASTER_DIM_NULL_POINTER);
  }
  const int32_t n = src_dim[0];
  if (n < 0) {
    libmsg_printf("%s index %ld is out of range\n", RASTER_ORDER_DIMENSION, static_cast<long>(n));
    return fail(RASTER_DIM_INDEX_RANGE);
  }
  if (src_order[0] < n) {
    libmsg_printf("%s source order array is too short (%ld<%ld)\n", RASTER_ORDER_DIMENSION,
                  static_cast<long>(src_order[0]), static_cast<long>(n));
    return fail(RASTER_DIM_ORDER_SHORT);
  }
  // The conditions are those of raster_is_signed_permutation, but tested one by one so that an
  // axis out of range and an axis given twice get different messages and error values.
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t m = raster_magnitude(src_order[k]);
    if (m < 1 || m > n) {
      libmsg_printf("%s index %ld is out of range\n", RASTER_ORDER_DIMENSION, static_cast<long>(m));
      return fail(RASTER_DIM_INDEX_RANGE);
    }
    for (int32_t j = 1; j < k; ++j) {
      if (raster_magnitude(src_order[j]) == m) {
        libmsg_printf("%s index %ld is already defined\n", RASTER_ORDER_DIMENSION,
                      static_cast<long>(m));
        return fail(RASTER_DIM_INDEX_TWICE);
      }
    }
  }
  if (buffer && nelem <= static_cast<size_t>(n)) {
    libmsg_printf("%s supplied buffer too small\n", RASTER_ORDER_DIMENSION);
    return fail(RASTER_DIM_BUFFER_SMALL);
  }
  int32_t* dest = buffer ? buffer : raster_alloc<int32_t>(static_cast<size_t>(n) + 1);
  if (!dest) {
    libmsg_printf("%s buffer allocation error\n", RASTER_ORDER_DIMENSION);
    return fail(RASTER_DIM_ALLOCATION);
  }
  // dest may be src_dim itself.
  const std::vector<int32_t> dim(src_dim, src_dim + n + 1);
  dest[0] = n;
  // Stored axis k lands on the standard axis named by src_order[k] and takes its length there.
  // Lengths (2,3) with order (2,-1) give dest[2] = 2 and dest[1] = 3, that is (3,2).
  for (int32_t k = 1; k <= n; ++k) dest[raster_magnitude(src_order[k])] = dim[k];
  return dest;
}

// ---- texts ----------------------------------------------------------------------------------

// Reads one value of an orientation text with the integer expression reader, which stops
// without error at the end of the text, at white space, at "," or at ";".
int32_t raster_read_integer(const char* str, const char** tail, int* perr) {
  return num_str2long(str, tail, perr);
}

// The cast to unsigned char is needed because isspace is undefined for negative char values. The
// scan stops at the terminating zero, which is not white space.
const char* raster_skip_blanks(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Parses str into work[0 .. n] (work has room for n + 1 values, used for n + 1 flags); returns
// 0 or an error value of raster_str2order. *pend receives where parsing stopped.
int raster_parse_orientation(int32_t* work, char* used, int32_t n, const char* str,
                             const char** pend) {
  const char* p = str;
  *pend = p;
  work[0] = n;
  int32_t first = 0;
  int32_t given = 0;
  for (int32_t k = 1; k <= n; ++k) {
    p = raster_skip_blanks(p);
    *pend = p;
    if (*p == '\0') {
      // A single value that is a possible raster number names an orientation.
      if (k == 2 && first != 0 && (n != 1 || first > 0)) {
        return raster_number2order_fill(work, n + 1, n, first) ? 0 : RASTER_STR_BAD_NUMBER;
      }
      if (used[k]) return RASTER_STR_DEFAULT_USED;
      // The axis is filled in as k but not added to given, so it still counts as left out of the
      // text.
      work[k] = k;
      used[k] = 1;
      continue;
    }
    int conversion = 0;
    const int32_t v = raster_read_integer(p, &p, &conversion);
    *pend = p;
    if (conversion) return RASTER_STR_CONVERSION + conversion;
    const int64_t m = raster_magnitude(v);
    if (m < 1 || m > n) {
      // A value outside the axis range can only be a raster number, and only as the first value
      // with nothing but white space after it. With two axes "5" becomes (2,1), whereas "1,5" is
      // an axis error.
      if (k != 1) return RASTER_STR_AXIS_RANGE;
      p = raster_skip_blanks(p);
      *pend = p;
      if (*p != '\0') return RASTER_STR_TRAILING;
      return raster_number2order_fill(work, n + 1, n, v) ? 0 : RASTER_STR_BAD_NUMBER;
    }
    if (used[m]) return RASTER_STR_AXIS_TWICE;
    work[k] = v;
    used[m] = 1;
    ++given;
    if (k == 1) first = v;
    p = raster_skip_blanks(p);
    // The comma is optional, as white space also ends a value. A comma after the last axis is not
    // consumed, so the test after the loop reports it as trailing text.
    if (*p == ',' && k < n) ++p;
    *pend = p;
  }
  p = raster_skip_blanks(p);
  *pend = p;
  if (*p != '\0') return RASTER_STR_TRAILING;
  // Only axes written in the text count. With three axes "1,2" ends here, while "1,3" has already
  // failed in the third round because the default axis 3 was taken.
  if (given < n) return RASTER_STR_INCOMPLETE;
  return 0;
}

int32_t* raster_str2order_fill(int32_t* buffer, size_t nelem, int32_t n, const char* str,
                               const char** tail, int* perrval) {
  errval_set(perrval, 0);
  const char* text = str ? str : "";
  // Set before the first check so that tail is defined on each return. Once parsing has run it is
  // moved to the place where parsing stopped, also after an error.
  if (tail) *tail = text;
  if (n < 0) {
    errval_set(perrval, RASTER_STR_AXIS_RANGE);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(n) + 1;
  if (buffer && nelem < size) {
    errval_set(perrval, RASTER_STR_BUFFER_SMALL);
    return nullptr;
  }
  // Parsing goes into scratch memory, so a caller's buffer is changed only after the whole text
  // has been accepted. The zero fill also clears the used flags.
  RasterPtr<int32_t> work(raster_alloc<int32_t>(size));
  RasterPtr<char> used(raster_alloc<char>(size));
  if (!work || !used) {
    errval_set(perrval, RASTER_STR_MEMORY);
    return nullptr;
  }
  const char* end = text;
  const int error = raster_parse_orientation(work.get(), used.get(), n, text, &end);
  if (tail) *tail = end;
  if (error) {
    errval_set(perrval, error);
    return nullptr;
  }
  int32_t* order = buffer ? buffer : raster_alloc<int32_t>(size);
  if (!order) {
    errval_set(perrval, RASTER_STR_ALLOCATION);
    return nullptr;
  }
  std::copy(work.get(), work.get() + size, order);
  return order;
}

// Writes the entries separated by commas, (2,-1) becoming "2,-1", without testing whether they
// form a valid order. A negative dimension is treated as 0. A buffer that is too short gets a
// truncated but terminated text, and no error value is set for that.
char* raster_order2str_fill(char* buffer, size_t nelem, const int32_t* order, int* perrval) {
  errval_set(perrval, 0);
  if (!order) {
    errval_set(perrval, RASTER_TXT_NO_ORDER);
    return nullptr;
  }
  const int32_t n = std::max<int32_t>(order[0], 0);
  if (buffer && nelem == 0) {
    errval_set(perrval, RASTER_TXT_BUFFER_EMPTY);
    return nullptr;
  }
  const size_t size = buffer ? nelem : static_cast<size_t>(n) * RASTER_AXIS_TEXT_MAX + 1;
  char* text = buffer ? buffer : raster_alloc<char>(size);
  if (!text) {
    errval_set(perrval, RASTER_TXT_ALLOCATION);
    return nullptr;
  }
  size_t length = 0;
  for (int32_t k = 1; k <= n && length + 1 < size; ++k) {
    char axis[RASTER_AXIS_TEXT_MAX + 1];
    const int written =
        std::snprintf(axis, sizeof(axis), k == 1 ? "%ld" : ",%ld", static_cast<long>(order[k]));
    // Keeps one element free for the terminator. With a buffer of 4, "2" leaves room for two more
    // characters, so ",-1" is cut and the text becomes "2,-".
    const size_t take = std::min(static_cast<size_t>(written), size - 1 - length);
    std::memcpy(text + length, axis, take);
    length += take;
  }
  text[length] = '\0';
  return text;
}

// ---- matrices -------------------------------------------------------------------------------

double* raster_order2matrix_fill(double* buffer, size_t nelem, const int32_t* order) {
  if (!order) {
    libmsg_printf("%s %s\n", RASTER_ORDER2MATRIX, "order is NULL pointer:");
    return nullptr;
  }
  const int32_t n = order[0];
  const size_t size = n > 0 ? static_cast<size_t>(n) * static_cast<size_t>(n) : 0;
  if (n < 0 || (buffer && nelem < size)) {
    libmsg_printf("%s %s\n", RASTER_ORDER2MATRIX, RASTER_DIMENSION_MISMATCH);
    return nullptr;
  }
  RasterPtr<double> owned;
  double* matrix = buffer;
  if (!matrix) {
    owned.reset(raster_alloc<double>(size));
    if (!owned) return nullptr;
    matrix = owned.get();
  }
  std::fill(matrix, matrix + size, 0.0);
  for (int32_t k = 1; k <= n; ++k) {
    const int64_t m = raster_magnitude(order[k]);
    if (m < 1 || m > n) {
      // On this return a matrix allocated here is freed by owned, but a caller's buffer has
      // already been cleared and may be partly filled.
      libmsg_printf("%s %s\n", RASTER_ORDER2MATRIX, "order index out of bounds");
      return nullptr;
    }
    // For (2,-1), k = 1 sets element 1 to 1 and k = 2 sets element 2 to -1. The array is then 0,
    // 1, -1, 0, with the columns (0,1) and (-1,0).
    matrix[static_cast<size_t>(k - 1) * n + static_cast<size_t>(m - 1)] = order[k] < 0 ? -1.0 : 1.0;
  }
  owned.release();
  return matrix;
}

// Computes A times B with both stored column by column: A has M columns of N rows, B has L columns
// of M rows, and the result has L columns of N rows. With M = 0 the sums are empty and the result
// is zero.
double* raster_matrix_product_fill(double* buffer, size_t nelem, const double* A, const double* B,
                                   int32_t L, int32_t M, int32_t N) {
  if (!A || !B || L < 0 || M < 0 || N < 0) return nullptr;
  const size_t size = static_cast<size_t>(L) * static_cast<size_t>(N);
  if (buffer && nelem < size) {
    libmsg_printf("%s %s\n", RASTER_MATRIX_PRODUCT, RASTER_DIMENSION_MISMATCH);
    return nullptr;
  }
  double* result = buffer ? buffer : raster_alloc<double>(size);
  if (!result) return nullptr;
  // The result may be A or B: compute it aside first.
  std::vector<double> product(size, 0.0);
  for (int32_t l = 0; l < L; ++l) {
    for (int32_t row = 0; row < N; ++row) {
      double sum = 0.0;
      for (int32_t m = 0; m < M; ++m) {
        sum += A[static_cast<size_t>(m) * N + row] * B[static_cast<size_t>(l) * M + m];
      }
      product[static_cast<size_t>(l) * N + row] = sum;
    }
  }
  std::copy(product.begin(), product.end(), result);
  return result;
}

}  // namespace

// Number of orientations of n axes: each further axis k has k places and 2 directions, so two axes
// give 2 * 4 = 8. The result 0 for an unsupported n is no valid count, as n = 0 gives 1.
// raster_number2order_fill uses it as both range limit and starting radix.
int32_t raster_numbers(int32_t n) {
  if (n < 0 || n > RASTER_MAX_NUMBER_DIMENSION) return 0;
  int32_t count = 1;
  for (int32_t k = 1; k <= n; ++k) count *= 2 * k;
  return count;
}

// Without a buffer the returned array belongs to the caller, who releases it with raster_free. The
// same holds for the other functions here that take an optional buffer.
int32_t* raster_number2order(int32_t* buffer, size_t nelem, int32_t n, int32_t raster_number) {
  raster_trace("raster_number2order", "BEGIN");
  int32_t* order = raster_number2order_fill(buffer, nelem, n, raster_number);
  raster_trace("raster_number2order", "END");
  return order;
}

int32_t raster_order2number(const int32_t* order) {
  raster_trace("raster_order2number", "BEGIN");
  const int32_t number = raster_order2number_of(order);
  raster_trace("raster_order2number", "END");
  return number;
}

int32_t* raster_order_multiplication(int32_t* buffer, size_t nelem, const int32_t* a_order,
                                     const int32_t* x_order) {
  raster_trace("raster_order_multiplication", "BEGIN");
  int32_t* y = raster_order_multiplication_fill(buffer, nelem, a_order, x_order);
  raster_trace("raster_order_multiplication", "END");
  return y;
}

int32_t raster_multiplication(int32_t a, int32_t x) {
  raster_trace("raster_multiplication", "BEGIN");
  // Working with the largest dimension spares the caller from giving one. A number that is valid
  // for fewer axes yields the same order with the extra axes in standard position, so the result
  // does not depend on the real dimension.
  constexpr int32_t n = RASTER_MAX_NUMBER_DIMENSION;
  int32_t a_order[n + 1];
  int32_t x_order[n + 1];
  int32_t y_order[n + 1];
  int32_t number = 0;
  if (raster_number2order_fill(a_order, n + 1, n, a) &&
      raster_number2order_fill(x_order, n + 1, n, x) &&
      raster_order_multiplication_fill(y_order, n + 1, a_order, x_order)) {
    // Stays 0, which is no raster number, when either input cannot be expanded. As an example, 6
    // and 7 are inverse to each other and give 1.
    number = raster_order2number_of(y_order);
  }
  raster_trace("raster_multiplication", "END");
  return number;
}

int32_t* raster_order_inversion(int32_t* buffer, size_t nelem, const int32_t* x_order) {
  raster_trace("raster_order_inversion", "BEGIN");
  int32_t* y = raster_order_inversion_fill(buffer, nelem, x_order);
  raster_trace("raster_order_inversion", "END");
  return y;
}

// Expands x to the largest dimension as raster_multiplication does, inverts it and converts back.
// For instance 6, the order (2,-1), gives 7, the order (-2,1), and an invalid number gives 0.
int32_t raster_inversion(int32_t x) {
  raster_trace("raster_inversion", "BEGIN");
  constexpr int32_t n = RASTER_MAX_NUMBER_DIMENSION;
  int32_t x_order[n + 1];
  int32_t y_order[n + 1];
  int32_t number = 0;
  if (raster_number2order_fill(x_order, n + 1, n, x) &&
      raster_order_inversion_fill(y_order, n + 1, x_order)) {
    number = raster_order2number_of(y_order);
  }
  raster_trace("raster_inversion", "END");
  return number;
}

int raster_normalization(void* dest, const void* src, const int32_t* data_dim,
                         int32_t raster_number, size_t item, int* perrval) {
  raster_trace("raster_normalization", "BEGIN");
  const int result = raster_normalization_run(dest, src, data_dim, raster_number, item, perrval);
  raster_trace("raster_normalization", "END");
  return result;
}

int raster_order_normalization(void* dest, const void* src, const int32_t* data_dim,
                               const int32_t* order, size_t item, int* perrval) {
  raster_trace("raster_order_normalization", "BEGIN");
  const int result = raster_order_normalization_run(dest, src, data_dim, order, item, perrval);
  raster_trace("raster_order_normalization", "END");
  return result;
}

int32_t raster_order_determinante(const int32_t* order) {
  raster_trace("raster_order_determinante", "BEGIN");
  const int32_t det = raster_determinante_of(order);
  raster_trace("raster_order_determinante", "END");
  return det;
}

int32_t* raster_order_dimension(int32_t* buffer, size_t nelem, const int32_t* src_dim,
                                const int32_t* src_order, int* perrval) {
  raster_trace("raster_order_dimension", "BEGIN");
  int32_t* dim = raster_order_dimension_fill(buffer, nelem, src_dim, src_order, perrval);
  raster_trace("raster_order_dimension", "END");
  return dim;
}

int32_t* raster_str2order(int32_t* buffer, size_t nelem, int32_t n, const char* str,
                          const char** tail, int* perrval) {
  raster_trace("raster_str2order", "BEGIN");
  int32_t* order = raster_str2order_fill(buffer, nelem, n, str, tail, perrval);
  raster_trace("raster_str2order", "END");
  return order;
}

// Returns 0 when the text is rejected, and also when a valid order has no number because it moves
// or reverses an axis above RASTER_MAX_NUMBER_DIMENSION. In the second case perrval reports no
// error.
int32_t raster_str2number(int32_t n, const char* str, const char** tail, int* perrval) {
  raster_trace("raster_str2number", "BEGIN");
  int32_t number = 0;
  if (n < 0) {
    // Called only to set tail and the error value. A negative n must not reach the vector below,
    // where the cast would turn it into a huge size.
    raster_str2order_fill(nullptr, 0, n, str, tail, perrval);
  } else {
    std::vector<int32_t> order(static_cast<size_t>(n) + 1);
    if (raster_str2order_fill(order.data(), order.size(), n, str, tail, perrval)) {
      number = raster_order2number_of(order.data());
    }
  }
  raster_trace("raster_str2number", "END");
  return number;
}

char* raster_order2str(char* buffer, size_t nelem, const int32_t* order, int* perrval) {
  raster_trace("raster_order2str", "BEGIN");
  char* text = raster_order2str_fill(buffer, nelem, order, perrval);
  raster_trace("raster_order2str", "END");
  return text;
}

double* raster_order2matrix(double* buffer, size_t nelem, const int32_t* order) {
  raster_trace("raster_order2matrix", "BEGIN");
  double* matrix = raster_order2matrix_fill(buffer, nelem, order);
  raster_trace("raster_order2matrix", "END");
  return matrix;
}

double* raster_matrix_product(double* buffer, size_t nelem, const double* A, const double* B,
                              int32_t L, int32_t M, int32_t N) {
  raster_trace("raster_matrix_product", "BEGIN");
  double* product = raster_matrix_product_fill(buffer, nelem, A, B, L, M, N);
  raster_trace("raster_matrix_product", "END");
  return product;
}

// Takes M column by column, the layout of raster_order2matrix and raster_matrix_product, and
// prints one matrix row per text line. With M null only the label and the closing empty line
// appear.
void raster_fprint_matrix(FILE* out, int32_t nrows, int32_t ncols, const double* M,
                          const char* label) {
  if (!out) return;
  std::fprintf(out, "%14s \n", label ? label : "");
  for (int32_t r = 0; M && r < nrows; ++r) {
    for (int32_t c = 0; c < ncols; ++c) {
      std::fprintf(out, "%14g ", M[static_cast<size_t>(c) * nrows + r]);
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

void raster_debug(int debug) {
  raster_trace_on = debug != 0;
}

// Puts the module back into its initial state, which consists of the trace switch alone.
void raster_reset() {
  raster_trace_on = false;
}

const char* raster_version() {
  return RASTER_VERSION;
}

// Counterpart to the allocations of this module, which use the C allocator. A null pointer is
// allowed, as std::free ignores it.
void raster_free(void* p) {
  std::free(p);
}
