// raster: raster orientations of stored arrays (numbers, order vectors, texts, matrices) and
// the reordering of arrays of any element size and dimension into the standard orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Orientation 1 is the standard one: origin at the lower left, axis 1 to the right and fastest
// in memory, axis 2 up, axis 3 against the beam.
//
// An order vector has n + 1 int32_t elements: order[0] = n, order[1 .. n] a permutation of
// 1 .. n with signs. order[k] names the standard axis along which the k-th stored axis runs
// (k = 1 fastest in memory); a negative sign means that it runs the opposite way.
//
// A raster number names an order vector of n <= RASTER_MAX_NUMBER_DIMENSION dimensions,
// 1 .. raster_numbers(n); -r is the inverse of orientation r, 0 no valid orientation. For
// n > RASTER_MAX_NUMBER_DIMENSION the axes above it keep their place (order[k] = k).
//
// Functions that return an array take a caller's buffer with room for nelem elements. When the
// buffer is absent (nullptr) they allocate the result; the caller releases it with raster_free
// (or std::free, which is what raster_free calls). On failure nothing allocated remains.

// Highest dimension for which raster numbers are defined.
constexpr int32_t RASTER_MAX_NUMBER_DIMENSION = 9;

// Error values of raster_order_dimension.
constexpr int RASTER_DIM_NULL_POINTER = 1;  // src_dim or src_order is absent
constexpr int RASTER_DIM_ORDER_SHORT = 2;   // src_order[0] < src_dim[0]
constexpr int RASTER_DIM_ALLOCATION = 3;    // the result could not be allocated
constexpr int RASTER_DIM_BUFFER_SMALL = 4;  // nelem <= src_dim[0]
constexpr int RASTER_DIM_INDEX_TWICE = 5;   // two stored axes name the same standard axis
constexpr int RASTER_DIM_INDEX_RANGE = 6;   // |order[k]| outside 1 .. n, or n < 0

// Error values of raster_normalization and raster_order_normalization.
constexpr int RASTER_NORM_NO_DIMENSION = 1;  // data_dim[0] < 1 or a negative size
constexpr int RASTER_NORM_BAD_RASTER = 2;    // invalid raster number or order vector
constexpr int RASTER_NORM_MEMORY = 3;        // the temporary copy could not be allocated

// Error values of raster_str2order and raster_str2number.
constexpr int RASTER_STR_ALLOCATION = 1;     // the result could not be allocated
constexpr int RASTER_STR_MEMORY = 2;         // working memory could not be allocated
constexpr int RASTER_STR_AXIS_TWICE = 3;     // an axis is given twice
constexpr int RASTER_STR_AXIS_RANGE = 4;     // |value| outside 1 .. n after position 1; n < 0
constexpr int RASTER_STR_DEFAULT_USED = 5;   // the default axis of a missing position is taken
constexpr int RASTER_STR_INCOMPLETE = 6;     // fewer than n values and no raster number
constexpr int RASTER_STR_TRAILING = 7;       // text after the last value
constexpr int RASTER_STR_BAD_NUMBER = 8;     // a raster number that names no orientation
constexpr int RASTER_STR_BUFFER_SMALL = 9;   // nelem <= n
constexpr int RASTER_STR_CONVERSION = 1000;  // plus the error value of the integer conversion

// Error values of raster_order2str.
constexpr int RASTER_TXT_ALLOCATION = 1;    // the result could not be allocated
constexpr int RASTER_TXT_BUFFER_EMPTY = 2;  // a caller's buffer with nelem 0
constexpr int RASTER_TXT_NO_ORDER = 3;      // the order vector is absent

// Number of orientations of n dimensions: 2^n * n! for n = 1 .. 9, 1 for n = 0, 0 otherwise.
int32_t raster_numbers(int32_t n);

// Order vector of n dimensions (n >= 0) for raster_number (negative: the inverse). Absent for a
// number outside +-1 .. raster_numbers(min(n, 9)), for n < 0, or when the allocation fails; a
// caller's buffer with nelem <= n prints "ERROR: raster_number2order: dimension mismatch" and
// gives absent.
int32_t* raster_number2order(int32_t* buffer, size_t nelem, int32_t n, int32_t raster_number);

// Raster number of an order vector, 0 when it is absent, not a signed permutation of 1 .. n, or
// moves an axis above RASTER_MAX_NUMBER_DIMENSION.
int32_t raster_order2number(const int32_t* order);

// Composition y[k] = sign(a[k]) * x[|a[k]|], k = 1 .. a[0] (0 where |a[k]| is not an axis of
// x); y[0] = a[0]. Absent when an order is absent, a[0] > x[0], nelem <= a[0] or the allocation
// fails.
int32_t* raster_order_multiplication(int32_t* buffer, size_t nelem, const int32_t* a_order,
                                     const int32_t* x_order);
// The same on raster numbers (computed with 9 dimensions); 0 for an invalid number.
int32_t raster_multiplication(int32_t a, int32_t x);

// Inverse order: result[|x[k]|] = sign(x[k]) * k. Absent when x is absent or not a signed
// permutation, nelem <= x[0], or the allocation fails.
int32_t* raster_order_inversion(int32_t* buffer, size_t nelem, const int32_t* x_order);
// The same on raster numbers (computed with 9 dimensions); 0 for an invalid number.
int32_t raster_inversion(int32_t x);

// Determinant of the matrix form of an order: +1 or -1; 0 for an absent or invalid order.
int32_t raster_order_determinante(const int32_t* order);

// Standard dimensions of an array stored with dimensions src_dim (element 0 = n) in the order
// src_order: dest[0] = n, dest[|order[k]|] = src_dim[k]. *perrval (may be absent) receives 0 or
// one of RASTER_DIM_*, each printed on the error stream after "ERROR: raster_order_dimension:".
int32_t* raster_order_dimension(int32_t* buffer, size_t nelem, const int32_t* src_dim,
                                const int32_t* src_order, int* perrval);

// Reorders src, stored in orientation raster_number, into the standard orientation in dest.
// data_dim (element 0 = n) are the standard dimensions, item the element size in bytes. dest
// may be src or overlap it (a temporary copy is then made). Returns 0, or -1 with *perrval
// (may be absent) set to RASTER_NORM_NO_DIMENSION or RASTER_NORM_BAD_RASTER (or an error of
// raster_order_normalization), each printed on the error stream. A missing data_dim, dest or
// src is a programming error: a message is printed and the process ends with exit code -1.
int raster_normalization(void* dest, const void* src, const int32_t* data_dim,
                         int32_t raster_number, size_t item, int* perrval);

// The same with an order vector (order[0] >= n, order[1 .. n] a signed permutation of 1 .. n).
// Returns 0, or -1 with *perrval set to RASTER_NORM_NO_DIMENSION, RASTER_NORM_BAD_RASTER or
// RASTER_NORM_MEMORY, each printed on the error stream. Missing pointers end the process with
// exit code -1 after a message.
int raster_order_normalization(void* dest, const void* src, const int32_t* data_dim,
                               const int32_t* order, size_t item, int* perrval);

// Parses an orientation text of n dimensions: a raster number ("5") or a list of signed axes
// separated by commas ("1,-2,3"). *tail (may be absent) receives where parsing stopped; str
// absent reads as empty text. Absent on error with *perrval (may be absent) set to one of
// RASTER_STR_* (RASTER_STR_CONVERSION + the error value of the integer conversion).
int32_t* raster_str2order(int32_t* buffer, size_t nelem, int32_t n, const char* str,
                          const char** tail, int* perrval);
// Raster number of an orientation text, 0 on error (*perrval as for raster_str2order).
int32_t raster_str2number(int32_t n, const char* str, const char** tail, int* perrval);

// Text of order[1 .. n]: "%d" and then ",%d" for each further axis, e.g. "2,-1". A caller's
// buffer receives at most nelem - 1 characters and a terminating zero. An allocated buffer
// holds the longest possible text of n axes. Absent on error with *perrval (may be absent) set
// to one of RASTER_TXT_*.
char* raster_order2str(char* buffer, size_t nelem, const int32_t* order, int* perrval);

// Matrix form (n x n doubles, column by column): column k - 1 holds sign(order[k]) in row
// |order[k]| - 1. Absent with a message on the error stream for an absent order, nelem < n * n
// or an axis out of bounds; a buffer allocated here is then released.
double* raster_order2matrix(double* buffer, size_t nelem, const int32_t* order);

// Column-by-column product of the N x M matrix A and the M x L matrix B (N x L result):
// result[l*N + n] = sum over m of A[m*N + n] * B[l*M + m]. The buffer may be A or B. Absent
// for absent matrices, negative sizes, a failed allocation, or nelem < L*N (then "dimension
// mismatch" on the error stream).
double* raster_matrix_product(double* buffer, size_t nelem, const double* A, const double* B,
                              int32_t L, int32_t M, int32_t N);

// Prints label ("%14s \n"), each row of the nrows x ncols matrix M (column by column) as
// "%14g " per element and a newline, and then an empty line, all to out.
void raster_fprint_matrix(FILE* out, int32_t nrows, int32_t ncols, const double* M,
                          const char* label);

// Switches the BEGIN/END trace lines of the functions on standard output on (non-zero) or off.
void raster_debug(int debug);
// Switches the trace off, its state at start. For tests.
void raster_reset();
// Version text of the module.
const char* raster_version();

// Releases an array allocated by a raster_ function (nullptr is fine).
void raster_free(void* p);
