// olmio: data types, byte orders, machine types, byte swapping and array conversion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <type_traits>

#include "datalib/olmio/olmio.h"

namespace {

// Data types, machine types and byte orders are plain integers that index parallel tables of
// names, sizes and counterparts; index 0 means invalid, and lookups fall back to it. Array
// conversion enters through olm_machine2machine, which checks both types and picks the source
// type; olmtypes_convert_from then picks the output type, olmtypes_convert walks the array and
// olmtypes_value computes each element. Nothing here is mutable shared state, so the calls need no
// particular order. The size check matters because the conversions copy float and double elements
// by sizeof while the tables state 4 and 8 bytes.
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double expected");

// The three counts size the tables and bound each index check. A new entry must go into every
// table of its group at the same position: a list that is too short still compiles and leaves null
// names or zeros at its end.
constexpr int OLMTYPES_NDATATYPES = 13;
constexpr int OLMTYPES_NMACHINETYPES = 12;
constexpr int OLMTYPES_NBYTEORDERS = 4;

constexpr const char* OLMTYPES_DATATYPE_NAMES[OLMTYPES_NDATATYPES] = {
    "Invalid",         "UnsignedByte",   "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedInteger", "SignedInteger",  "Unsigned64", "Signed64",      "FloatValue",
    "DoubleValue",     "QuadrupleValue", "UnAssigned"};
constexpr const char* OLMTYPES_DATATYPE_ALIASES[OLMTYPES_NDATATYPES] = {
    "Invalid",     "Unsigned8",    "Signed8",    "Unsigned16", "Signed16",
    "Unsigned32",  "Signed32",     "Unsigned64", "Signed64",   "FloatIEEE32",
    "FloatIEEE64", "FloatIEEE128", "UnAssigned"};
// Searched last by olm_string2datatype, so only spellings absent from the two tables above matter
// here, such as UnsignedLong for index 5; the repeated ones merely keep the positions aligned.
constexpr const char* OLMTYPES_DATATYPE_ALIASES2[OLMTYPES_NDATATYPES] = {
    "Invalid",      "UnsignedByte", "SignedByte", "UnsignedShort", "SignedShort",
    "UnsignedLong", "SignedLong",   "Unsigned64", "Signed64",      "Float",
    "Double",       "Quadruple",    "UnAssigned"};
// Quadruple values have a size of 16 but no machine type below, so a nonzero size does not imply
// that the type can be converted.
constexpr size_t OLMTYPES_DATATYPE_SIZES[OLMTYPES_NDATATYPES] = {0, 1, 1, 2, 2,  4, 4,
                                                                 8, 8, 4, 8, 16, 0};
// The 32-bit integers map to the long types 7 and 8, not to the int types 5 and 6. The 64-bit
// integers and quadruple values map to 0, having no counterpart.
constexpr int OLMTYPES_DATATYPE_MACHINETYPES[OLMTYPES_NDATATYPES] = {0, 1, 2, 3,  4, 7, 8,
                                                                     0, 0, 9, 10, 0, 0};

constexpr const char* OLMTYPES_MACHINETYPE_NAMES[OLMTYPES_NMACHINETYPES] = {
    "Invalid", "unsigned char", "char", "unsigned short", "short",  "unsigned int",
    "int",     "unsigned long", "long", "float",          "double", "long double"};
// Both long types count as 4 bytes even where the compiler's long has 8, in line with the int32_t
// and uint32_t used for them in the conversions.
constexpr size_t OLMTYPES_MACHINETYPE_SIZES[OLMTYPES_NMACHINETYPES] = {0, 1, 1, 2, 2, 4,
                                                                       4, 4, 4, 4, 8, 0};
// Not an exact inverse of the table above: int (6) gives SignedInteger (6), which leads back to
// long (8).
constexpr int OLMTYPES_MACHINETYPE_DATATYPES[OLMTYPES_NMACHINETYPES] = {0, 1, 2, 3, 4,  5,
                                                                        6, 5, 6, 9, 10, 0};

constexpr const char* OLMTYPES_BYTEORDER_NAMES[OLMTYPES_NBYTEORDERS] = {
    "Invalid", "LowByteFirst", "HighByteFirst", "FixedByteOrder"};

// Index of the name that matches string (key comparison mode 1), or -1.
int olmtypes_find(const char* const* names, int count, const char* string) {
  for (int i = 0; i < count; ++i) {
    if (compare_keys(names[i], string, 1) == 0) return i;
  }
  return -1;
}

// Ends the whole process with exit, so code after a null check may rely on valid pointers.
[[noreturn]] void olmtypes_severe(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
  std::exit(-1);
}

// Floating value rounded half up, clipped to [lo, hi]; NaN gives 0.
template <typename D>
D olmtypes_round_clip(double x, double lo, double hi) {
  // The caller has already added 0.5, so floor completes the rounding: 2.5 arrives as 3.0 and
  // gives 3, -2.5 arrives as -2.0 and gives -2.
  double r = std::floor(x);
  // Must precede the cast: NaN fails both range comparisons below, and casting it to an integer is
  // undefined. Infinities are caught by the comparisons and clipped.
  if (std::isnan(r)) return 0;
  if (r < lo) return static_cast<D>(lo);
  if (r > hi) return static_cast<D>(hi);
  return static_cast<D>(r);
}

// One element of the output: the input plus the offset, by the conversion rules.
template <typename D, typename S>
D olmtypes_value(S x, int32_t offset) {
  if constexpr (std::is_integral_v<S>) {
    // The sum is formed in 64 bits, so a source of up to 32 bits plus the offset cannot overflow.
    int64_t v = static_cast<int64_t>(x) + offset;
    // Among integer outputs only uint16_t is clipped: 70000 becomes 65535 and -5 becomes 0. An
    // int16_t output wraps instead, so 40000 becomes -25536.
    if constexpr (std::is_same_v<D, uint16_t>) {
      return static_cast<uint16_t>(v < 0 ? 0 : (v > UINT16_MAX ? UINT16_MAX : v));
    } else {
      return static_cast<D>(v);  // integers keep the low bits; floats round
    }
  } else {
    double v = static_cast<double>(x);
    if constexpr (std::is_same_v<D, float> || std::is_same_v<D, double>) {
      return static_cast<D>(v + offset);
    } else {
      return olmtypes_round_clip<D>(v + 0.5 + offset,
                                    static_cast<double>(std::numeric_limits<D>::min()),
                                    static_cast<double>(std::numeric_limits<D>::max()));
    }
  }
}

// Converts n elements; backwards when the output elements are larger, so that
// converting in place never overwrites an element before it is read.
template <typename D, typename S>
void olmtypes_convert(void* dest, const void* src, int32_t offset, uint32_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  // Integers of up to 32 bits into single precision without an offset (a
  // detector's counts), between arrays apart: each value converted once,
  // rounded as through 64 bits, in blocks the compiler vectorises.
  if constexpr (std::is_integral_v<S> && sizeof(S) <= 4 && std::is_same_v<D, float>) {
    const uintptr_t to = reinterpret_cast<uintptr_t>(d), from = reinterpret_cast<uintptr_t>(s);
    // Widening n to size_t before multiplying keeps the byte count from wrapping at 32 bits; 2^30
    // floats already take 2^32 bytes. Overlapping arrays must take the element loop below, since a
    // block of larger outputs could overwrite inputs not yet read.
    const bool apart = to + size_t{n} * sizeof(D) <= from || from + size_t{n} * sizeof(S) <= to;
    if (offset == 0 && apart) {
      constexpr size_t block = 1024;
      S in[block];
      float out[block];
      for (size_t k = 0; k < n; k += block) {
        // The last block may be short: 2500 elements go as 1024, 1024 and 452.
        const size_t m = std::min<size_t>(block, n - k);
        std::memcpy(in, s + k * sizeof(S), m * sizeof(S));
        for (size_t i = 0; i < m; ++i) out[i] = static_cast<float>(in[i]);
        std::memcpy(d + k * sizeof(D), out, m * sizeof(D));
      }
      return;
    }
  }
  auto one = [&](size_t k) {
    S x;
    // Copying through a local variable lets both arrays start at any address, without alignment
    // needs.
    std::memcpy(&x, s + k * sizeof(S), sizeof(S));
    D y = olmtypes_value<D, S>(x, offset);
    std::memcpy(d + k * sizeof(D), &y, sizeof(D));
  };
  if (sizeof(S) < sizeof(D)) {
    // With uint8_t to uint16_t in place, element 2 is written to bytes 4 and 5 while elements 0
    // and 1 still wait in bytes 0 and 1. The decrement inside the test lets the unsigned counter
    // stop after element 0.
    for (size_t k = n; k-- > 0;) one(k);
  } else {
    for (size_t k = 0; k < n; ++k) one(k);
  }
}

// The accepted outputs must stay in step with olm_machine_is_output_type, which
// olm_machine2machine consults first. Int and long share the 32-bit conversion.
template <typename S>
int olmtypes_convert_from(void* dest, int mtype_dest, const void* src, int32_t offset, uint32_t n) {
  switch (mtype_dest) {
    case OLM_MT_UNSIGNED_SHORT:
      olmtypes_convert<uint16_t, S>(dest, src, offset, n);
      return 0;
    case OLM_MT_SHORT:
      olmtypes_convert<int16_t, S>(dest, src, offset, n);
      return 0;
    case OLM_MT_INT:
    case OLM_MT_LONG:
      olmtypes_convert<int32_t, S>(dest, src, offset, n);
      return 0;
    case OLM_MT_FLOAT:
      olmtypes_convert<float, S>(dest, src, offset, n);
      return 0;
    case OLM_MT_DOUBLE:
      olmtypes_convert<double, S>(dest, src, offset, n);
      return 0;
    default:
      return -1;
  }
}

}  // namespace

const char* olm_datatype2string(int data_type) {
  if (data_type < 0 || data_type >= OLMTYPES_NDATATYPES) return OLMTYPES_DATATYPE_NAMES[0];
  return OLMTYPES_DATATYPE_NAMES[data_type];
}

// Each table is searched completely before the next, so an earlier table wins. Null or unknown
// text gives 0, the same result as the name Invalid.
int olm_string2datatype(const char* string) {
  if (!string) return 0;
  for (const char* const* names :
       {OLMTYPES_DATATYPE_NAMES, OLMTYPES_DATATYPE_ALIASES, OLMTYPES_DATATYPE_ALIASES2}) {
    int i = olmtypes_find(names, OLMTYPES_NDATATYPES, string);
    if (i >= 0) return i;
  }
  return 0;
}

size_t olm_data_sizeof(int data_type) {
  if (data_type < 0 || data_type >= OLMTYPES_NDATATYPES) return 0;
  return OLMTYPES_DATATYPE_SIZES[data_type];
}

const char* olm_byteorder2string(int byte_order) {
  if (byte_order < 0 || byte_order >= OLMTYPES_NBYTEORDERS) return OLMTYPES_BYTEORDER_NAMES[0];
  return OLMTYPES_BYTEORDER_NAMES[byte_order];
}

int olm_string2byteorder(const char* string) {
  if (!string) return 0;
  int i = olmtypes_find(OLMTYPES_BYTEORDER_NAMES, OLMTYPES_NBYTEORDERS, string);
  // Folds "not found" (-1) and the name Invalid (0) into the same result.
  return i > 0 ? i : 0;
}

// Looks at which byte of a 16-bit 1 is stored first: 1 there means the low byte leads.
int olm_byteorder() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1 ? OLM_BO_LOW_BYTE_FIRST : OLM_BO_HIGH_BYTE_FIRST;
}

size_t olm_machine_sizeof(int mtype) {
  if (mtype < 0 || mtype >= OLMTYPES_NMACHINETYPES) return 0;
  return OLMTYPES_MACHINETYPE_SIZES[mtype];
}

const char* MachineType2String(int mtype) {
  if (mtype < 0 || mtype >= OLMTYPES_NMACHINETYPES) return OLMTYPES_MACHINETYPE_NAMES[0];
  return OLMTYPES_MACHINETYPE_NAMES[mtype];
}

int String2MachineType(const char* name) {
  if (!name) return 0;
  int i = olmtypes_find(OLMTYPES_MACHINETYPE_NAMES, OLMTYPES_NMACHINETYPES, name);
  return i > 0 ? i : 0;
}

int olm_datatype2machinetype(int dtype) {
  if (dtype < 0 || dtype >= OLMTYPES_NDATATYPES) return 0;
  return OLMTYPES_DATATYPE_MACHINETYPES[dtype];
}

int olm_machinetype2datatype(int mtype) {
  if (mtype < 0 || mtype >= OLMTYPES_NMACHINETYPES) return 0;
  return OLMTYPES_MACHINETYPE_DATATYPES[mtype];
}

// dim[0] holds the number of dimensions and the lengths follow, so {2, 1000, 2000} gives 2000000.
// With dim[0] equal to 0 the empty product 1 is returned; a result of 0 signals null, a length
// below 1 or a product too large for 32 bits.
uint32_t olm_dim_product(const int32_t* dim) {
  if (!dim || dim[0] < 0) return 0;
  uint64_t product = 1;
  for (int32_t i = 1; i <= dim[0]; ++i) {
    if (dim[i] < 1) return 0;
    product *= static_cast<uint64_t>(dim[i]);
    // Testing after every factor also protects the 64-bit product: it stays below 2^32 before the
    // next factor, which is below 2^31. Lengths 65536 and 65536 reach 2^32 and give 0.
    if (product > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(product);
}

void olm_bswap(void* dest, const void* src, size_t item, uint32_t n) {
  if (!dest || !src) olmtypes_severe("SEVERE: olm_bswap: NULL pointer\n");
  // Without this, item - 1 below would wrap to a huge index.
  if (item == 0) return;
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  for (uint32_t k = 0; k < n; ++k, d += item, s += item) {
    for (size_t a = 0, b = item - 1; a < b; ++a, --b) {
      // Both bytes are read before either is written, so dest may equal src. For 4-byte items the
      // pairs are 0 with 3, then 1 with 2.
      unsigned char low = s[a];
      unsigned char high = s[b];
      d[a] = high;
      d[b] = low;
    }
    // The pair loop stops short of the middle byte of an odd-sized item. For single bytes this
    // line does all the work, a plain copy.
    if (item % 2 == 1) d[item / 2] = s[item / 2];
  }
}

bool olm_machine_is_output_type(int mtype) {
  switch (mtype) {
    case OLM_MT_UNSIGNED_SHORT:
    case OLM_MT_SHORT:
    case OLM_MT_INT:
    case OLM_MT_LONG:
    case OLM_MT_FLOAT:
    case OLM_MT_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Returns 0 on success and -1 for an unsupported type, in which case dest is untouched. Null
// pointers end the process, even when n is 0. For in-place use the buffer must have room for n
// elements of the larger type.
int olm_machine2machine(void* dest, int mtype_dest, const void* src, int32_t value_offset,
                        int mtype_src, uint32_t n) {
  if (!dest || !src) olmtypes_severe("SEVERE: olm_machine2machine: NULL pointer\n");
  if (mtype_src < OLM_MT_UNSIGNED_CHAR || mtype_src > OLM_MT_DOUBLE) return -1;
  if (!olm_machine_is_output_type(mtype_dest)) return -1;
  // Only a true no-op is skipped; equal types in separate buffers, or with an offset, still run
  // through the conversion.
  if (mtype_dest == mtype_src && dest == src && value_offset == 0) return 0;
  switch (mtype_src) {
    case OLM_MT_UNSIGNED_CHAR:
      return olmtypes_convert_from<uint8_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_CHAR:
      return olmtypes_convert_from<int8_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_UNSIGNED_SHORT:
      return olmtypes_convert_from<uint16_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_SHORT:
      return olmtypes_convert_from<int16_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_UNSIGNED_INT:
    case OLM_MT_UNSIGNED_LONG:
      return olmtypes_convert_from<uint32_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_INT:
    case OLM_MT_LONG:
      return olmtypes_convert_from<int32_t>(dest, mtype_dest, src, value_offset, n);
    case OLM_MT_FLOAT:
      return olmtypes_convert_from<float>(dest, mtype_dest, src, value_offset, n);
    default:
      return olmtypes_convert_from<double>(dest, mtype_dest, src, value_offset, n);
  }
}

void olm_showdatatypes(int full) {
  if (full) std::printf(" %15s               = %15s\n", "DataType", "MachineType");
  for (int dtype = 0; dtype < OLMTYPES_NDATATYPES; ++dtype) {
    int mtype = olm_datatype2machinetype(dtype);
    // The short listing drops types without a machine type, leaving 8 of the 13 rows.
    if (!full && mtype == 0) continue;
    std::printf(" %15s (%5lu bytes) = %15s (%5lu bytes)\n", olm_datatype2string(dtype),
                static_cast<unsigned long>(olm_data_sizeof(dtype)), MachineType2String(mtype),
                static_cast<unsigned long>(olm_machine_sizeof(mtype)));
  }
}

void olm_showmachinetypes(int full) {
  if (full) std::printf(" %15s               = %15s\n", "MachineType", "DataType");
  for (int mtype = 0; mtype < OLMTYPES_NMACHINETYPES; ++mtype) {
    int dtype = olm_machinetype2datatype(mtype);
    // Here the short listing drops Invalid and long double. Unsigned int and unsigned long both
    // appear, each paired with UnsignedInteger.
    if (!full && dtype == 0) continue;
    std::printf(" %15s (%5lu bytes) = %15s (%5lu bytes)\n", MachineType2String(mtype),
                static_cast<unsigned long>(olm_machine_sizeof(mtype)), olm_datatype2string(dtype),
                static_cast<unsigned long>(olm_data_sizeof(dtype)));
  }
}
