/*
 * Checks the type tables, dimension products, byte swapping and number conversions of the data
 * interface, partly against fixed values and partly against results computed in the test itself.
 * Conversions go through olm_machine2machine, first with single elements by way of convert_one and
 * as, then with whole arrays, both into a separate buffer and in place. Random input comes from
 * generators with fixed seeds, so a failing case can be repeated. Null arrays are tested in child
 * processes because they end the process, and printed tables are compared through captured output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

constexpr uint32_t OLMTEST_SEED = 4242;
// The destinations that conversion accepts. RefusedConversionsWriteNothing goes through the other
// machine types, so a type that becomes a destination has to move from that list to this one.
constexpr int OLMTEST_DEST_TYPES[] = {OLM_MT_UNSIGNED_SHORT, OLM_MT_SHORT, OLM_MT_INT,
                                      OLM_MT_LONG,           OLM_MT_FLOAT, OLM_MT_DOUBLE};

TEST(OlmTypes, NamesNumbersAndSizes) {
  // Names match without regard to case or blanks, and several names may stand for one type. An
  // unknown name such as "Real" gives 0, the same number as "Invalid" itself.
  struct NameCase {
    const char* name;
    int dtype;
  } names[] = {{"unsigned long", 5}, {"float", 9},        {"Signed32", 6},    {"Real", 0},
               {"FloatValue", 9},    {"FLOATIEEE64", 10}, {"Unsigned 16", 3}, {"UnAssigned", 12},
               {"Invalid", 0},       {"SignedByte", 2},   {"Quadruple", 11},  {"", 0}};
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(olm_string2datatype(c.name), c.dtype);
  }
  // A null name counts as an unknown name here, unlike a null array, which ends the process.
  EXPECT_EQ(olm_string2datatype(nullptr), 0);
  EXPECT_STREQ(olm_datatype2string(3), "UnsignedShort");
  // Type numbers end at 12, so 13 and -1 are the nearest ones outside the table on either side.
  EXPECT_STREQ(olm_datatype2string(13), "Invalid");
  EXPECT_STREQ(olm_datatype2string(-1), "Invalid");
  EXPECT_EQ(olm_data_sizeof(11), 16u);
  // Type 12 has a name but no element size, so a size of 0 does not prove that the number is
  // outside the table.
  EXPECT_EQ(olm_data_sizeof(12), 0u);
  EXPECT_EQ(olm_data_sizeof(13), 0u);

  EXPECT_STREQ(olm_byteorder2string(3), "FixedByteOrder");
  EXPECT_STREQ(olm_byteorder2string(4), "Invalid");
  EXPECT_EQ(olm_string2byteorder("low byte first"), 1);
  EXPECT_EQ(olm_string2byteorder("HighByteFirst"), 2);
  EXPECT_EQ(olm_string2byteorder("Invalid"), 0);
  EXPECT_EQ(olm_string2byteorder("Middle"), 0);
  // The expected order is worked out from memory: the first byte of a 16-bit 1 is 1 when the low
  // byte comes first, and 0 otherwise.
  const uint16_t one = 1;
  EXPECT_EQ(olm_byteorder(), *reinterpret_cast<const unsigned char*>(&one) == 1 ? 1 : 2);

  EXPECT_STREQ(MachineType2String(7), "unsigned long");
  EXPECT_STREQ(MachineType2String(12), "Invalid");
  EXPECT_EQ(String2MachineType("Unsigned Long"), 7);
  EXPECT_EQ(String2MachineType("long double"), 11);
  EXPECT_EQ(String2MachineType("char"), 2);
  EXPECT_EQ(String2MachineType("real"), 0);
  EXPECT_EQ(olm_machine_sizeof(8), 4u);  // "long" is 32 bits
  // "long double" has a number and a name but size 0, and the conversion refuses it both as source
  // and as destination.
  EXPECT_EQ(olm_machine_sizeof(11), 0u);

  // The index is the data type. Types 7, 8 and 11 have no machine type and give 0, as the invalid
  // and unassigned ones do.
  const int to_machine[] = {0, 1, 2, 3, 4, 7, 8, 0, 0, 9, 10, 0, 0};
  for (int d = 0; d <= 12; ++d) EXPECT_EQ(olm_datatype2machinetype(d), to_machine[d]) << d;
  // This is not the inverse of the table above. Machine types 5 and 7 both give data type 5, which
  // leads back to 7, so a round trip can change the machine type while the element stays the same
  // size.
  const int to_data[] = {0, 1, 2, 3, 4, 5, 6, 5, 6, 9, 10, 0};
  for (int m = 0; m <= 11; ++m) EXPECT_EQ(olm_machinetype2datatype(m), to_data[m]) << m;
  // A number far outside the table must give 0 and not an entry read from beyond it.
  EXPECT_EQ(olm_datatype2machinetype(99), 0);
}

// The first entry is the number of dimensions and the sizes follow it. Zero dimensions give 1, the
// empty product, while a null pointer, a negative count or a zero size gives 0.
TEST(OlmTypes, DimensionProduct) {
  const int32_t none[] = {0};
  const int32_t two[] = {2, 100, 200, 0};
  const int32_t zero[] = {2, 100, 0, 0};
  const int32_t negative[] = {-1};
  // 70000 * 70000 = 4900000000 is more than 32 bits hold. The result must be 0, not the wrapped
  // value 605032704.
  const int32_t huge[] = {2, 70000, 70000, 0};
  EXPECT_EQ(olm_dim_product(none), 1u);
  EXPECT_EQ(olm_dim_product(two), 20000u);
  EXPECT_EQ(olm_dim_product(zero), 0u);
  EXPECT_EQ(olm_dim_product(negative), 0u);
  EXPECT_EQ(olm_dim_product(huge), 0u);
  EXPECT_EQ(olm_dim_product(nullptr), 0u);
}

// One element converted into a separate buffer.
template <typename S>
std::vector<unsigned char> convert_one(S x, int mtype_src, int mtype_dest, int32_t offset,
                                       int* presult) {
  // Eight bytes hold the widest destination, a double. The 0xee fill keeps an unwritten result
  // from passing for an expected 0; the buffer is then cut to the size of the destination type. S
  // has to be the C++ type that mtype_src names, since x is handed over by address.
  std::vector<unsigned char> out(8, 0xee);
  *presult = olm_machine2machine(out.data(), mtype_dest, &x, offset, mtype_src, 1);
  out.resize(olm_machine_sizeof(mtype_dest));
  return out;
}

template <typename D>
D as(const std::vector<unsigned char>& bytes) {
  // Copying the bytes avoids reading them through a pointer of another type. D must not be larger
  // than the converted element.
  D value;
  std::memcpy(&value, bytes.data(), sizeof(D));
  return value;
}

TEST(OlmTypes, ConversionEdgeCases) {
  int result = -99;
  // The offset is added first, the sum is then rounded and clipped to the destination range: 65530
  // + 10 = 65540 becomes 65535. Halves go up, as with floor(x + 0.5): 2.5 gives 3, -2.5 gives -2,
  // and -2.6 gives -3. NaN becomes 0.
  struct FloatCase {
    const char* name;
    double x;
    int src;
    int dest;
    int32_t offset;
    double expected;
  } cases[] = {
      {"float 70000.2 to unsigned short", 70000.2, OLM_MT_FLOAT, OLM_MT_UNSIGNED_SHORT, 0, 65535},
      {"float -3.7 to unsigned short", -3.7, OLM_MT_FLOAT, OLM_MT_UNSIGNED_SHORT, 0, 0},
      {"float 1.5 to unsigned short", 1.5, OLM_MT_FLOAT, OLM_MT_UNSIGNED_SHORT, 0, 2},
      {"offset 10 pushes 65530 over", 65530.0, OLM_MT_FLOAT, OLM_MT_UNSIGNED_SHORT, 10, 65535},
      {"float 1e10 to int", 1e10, OLM_MT_FLOAT, OLM_MT_INT, 0, 2147483647},
      {"float -1e10 to long", -1e10, OLM_MT_FLOAT, OLM_MT_LONG, 0, -2147483648.0},
      {"float 1e10 to short", 1e10, OLM_MT_FLOAT, OLM_MT_SHORT, 0, 32767},
      {"float -1e10 to short", -1e10, OLM_MT_FLOAT, OLM_MT_SHORT, 0, -32768},
      {"2.5 rounds up", 2.5, OLM_MT_DOUBLE, OLM_MT_INT, 0, 3},
      {"-2.5 rounds up", -2.5, OLM_MT_DOUBLE, OLM_MT_INT, 0, -2},
      {"-2.6 rounds down", -2.6, OLM_MT_DOUBLE, OLM_MT_SHORT, 0, -3},
      {"double with offset to float", 1.25, OLM_MT_DOUBLE, OLM_MT_FLOAT, -1, 0.25},
      {"float to double", 0.1f, OLM_MT_FLOAT, OLM_MT_DOUBLE, 0, static_cast<double>(0.1f)},
      {"NaN to int", std::nan(""), OLM_MT_DOUBLE, OLM_MT_INT, 0, 0},
      {"infinity to unsigned short", HUGE_VAL, OLM_MT_DOUBLE, OLM_MT_UNSIGNED_SHORT, 0, 65535},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The table keeps its inputs as double, so float cases are narrowed here before the conversion
    // sees them.
    std::vector<unsigned char> out =
        c.src == OLM_MT_FLOAT
            ? convert_one(static_cast<float>(c.x), c.src, c.dest, c.offset, &result)
            : convert_one(c.x, c.src, c.dest, c.offset, &result);
    EXPECT_EQ(result, 0);
    // The output is read back with the C++ type of the destination. "int" and "long" share a
    // branch because both are 32 bits wide. The expected value is a double, which holds 16-bit and
    // 32-bit integers exactly, so nothing is lost in the comparison.
    switch (c.dest) {
      case OLM_MT_UNSIGNED_SHORT:
        EXPECT_EQ(as<uint16_t>(out), c.expected);
        break;
      case OLM_MT_SHORT:
        EXPECT_EQ(as<int16_t>(out), c.expected);
        break;
      case OLM_MT_INT:
      case OLM_MT_LONG:
        EXPECT_EQ(as<int32_t>(out), c.expected);
        break;
      case OLM_MT_FLOAT:
        EXPECT_EQ(as<float>(out), static_cast<float>(c.expected));
        break;
      default:
        EXPECT_EQ(as<double>(out), c.expected);
        break;
    }
  }

  // Integer inputs: own signedness, clipping only into "unsigned short".
  EXPECT_EQ(as<uint16_t>(convert_one<int16_t>(-5, OLM_MT_SHORT, OLM_MT_UNSIGNED_SHORT, 0, &result)),
            0);
  EXPECT_EQ(
      as<uint16_t>(convert_one<int32_t>(70000, OLM_MT_INT, OLM_MT_UNSIGNED_SHORT, 0, &result)),
      65535);
  // Integer input is not clipped for this destination; the low 16 bits stay: 70000 - 65536 = 4464.
  EXPECT_EQ(
      as<int16_t>(convert_one<uint32_t>(70000, OLM_MT_UNSIGNED_INT, OLM_MT_SHORT, 0, &result)),
      4464);
  EXPECT_EQ(
      as<float>(convert_one<uint16_t>(65535, OLM_MT_UNSIGNED_SHORT, OLM_MT_FLOAT, -100, &result)),
      65435.0f);
  // 200 and -56 in the next check are the same byte, 0xC8, so the source type alone decides the
  // result.
  EXPECT_EQ(as<int32_t>(convert_one<uint8_t>(200, OLM_MT_UNSIGNED_CHAR, OLM_MT_INT, 0, &result)),
            200);
  EXPECT_EQ(as<int32_t>(convert_one<int8_t>(-56, OLM_MT_CHAR, OLM_MT_INT, 0, &result)), -56);
  EXPECT_EQ(as<int32_t>(
                convert_one<uint32_t>(4294967295u, OLM_MT_UNSIGNED_LONG, OLM_MT_LONG, 1, &result)),
            0);  // wraps around
  // 32767 + 1 = 32768 has the bit pattern 0x8000, which reads as -32768 in 16 bits.
  EXPECT_EQ(as<int16_t>(convert_one<int32_t>(32767, OLM_MT_LONG, OLM_MT_SHORT, 1, &result)),
            -32768);
  // The sum lies below the 32-bit range, so it must not be formed in 32 bits when the destination
  // is a double.
  EXPECT_EQ(
      as<double>(convert_one<int32_t>(-2147483647 - 1, OLM_MT_INT, OLM_MT_DOUBLE, -1, &result)),
      -2147483649.0);
  // 2^24 + 1 lies halfway between two floats, and the tie goes to the one with the even mantissa.
  EXPECT_EQ(as<float>(convert_one<int32_t>(16777217, OLM_MT_INT, OLM_MT_FLOAT, 0, &result)),
            16777216.0f);  // rounded to single precision
}

// Integer arrays into single precision: every value rounded as a 64-bit
// integer converts, over block ends, into another array and in place.
template <typename S>
void expect_counts_to_float(int mtype) {
  std::vector<S> src;
  const int64_t lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
  // One list serves all source types: the 64-bit edges are filtered by the range of S, so -1 drops
  // out for unsigned types. The large ones sit at rounding limits. Floats just below 2^31 are 128
  // apart, so 2147483583 goes down to 2147483520, while 2147483584 is a tie and goes up to
  // 2147483648.
  for (int64_t edge : {lo, lo + 1, int64_t{-1}, int64_t{0}, int64_t{1}, hi - 1, hi,
                       int64_t{16777215}, int64_t{16777217}, int64_t{33554431}, int64_t{33554433},
                       int64_t{2147483583}, int64_t{2147483584}, int64_t{4294967167}})
    if (edge >= lo && edge <= hi) src.push_back(static_cast<S>(edge));
  std::mt19937_64 rng(7);
  while (src.size() < 2500) src.push_back(static_cast<S>(rng()));
  const uint32_t n = static_cast<uint32_t>(src.size());
  std::vector<float> out(n, -1.0f);
  // A fatal check leaves just this helper, so the calling test still goes on to the next source
  // type.
  ASSERT_EQ(olm_machine2machine(out.data(), OLM_MT_FLOAT, src.data(), 0, mtype, n), 0);
  // Comparing bit patterns is stricter than comparing values, as it also tells 0.0 from -0.0.
  for (uint32_t k = 0; k < n; ++k)
    ASSERT_EQ(std::bit_cast<uint32_t>(out[k]),
              std::bit_cast<uint32_t>(static_cast<float>(static_cast<int64_t>(src[k]))))
        << k << ": " << static_cast<int64_t>(src[k]);
  // In place is tried here for the 4-byte sources, whose elements keep their size and position.
  // Narrower sources grow, and InPlaceConversionEqualsSeparateBuffers covers them.
  if constexpr (sizeof(S) == sizeof(float)) {
    std::vector<unsigned char> same(size_t{n} * sizeof(S));
    std::memcpy(same.data(), src.data(), same.size());
    ASSERT_EQ(olm_machine2machine(same.data(), OLM_MT_FLOAT, same.data(), 0, mtype, n), 0);
    EXPECT_EQ(std::memcmp(same.data(), out.data(), same.size()), 0);
  }
}

// The template argument and the machine type must describe the same element, or the array would be
// read with the wrong width or sign.
TEST(OlmTypes, IntegerCountsToFloatRoundOnce) {
  expect_counts_to_float<uint8_t>(OLM_MT_UNSIGNED_CHAR);
  expect_counts_to_float<int8_t>(OLM_MT_CHAR);
  expect_counts_to_float<uint16_t>(OLM_MT_UNSIGNED_SHORT);
  expect_counts_to_float<int16_t>(OLM_MT_SHORT);
  expect_counts_to_float<uint32_t>(OLM_MT_UNSIGNED_INT);
  expect_counts_to_float<int32_t>(OLM_MT_INT);
}

TEST(OlmTypes, RefusedConversionsWriteNothing) {
  const float src[2] = {1.0f, 2.0f};
  // Type numbers 0 and 12 are no machine types; the others are valid types that conversion does
  // not write. Some of them, such as OLM_MT_UNSIGNED_INT, are still accepted as sources.
  for (int dest : {0, OLM_MT_UNSIGNED_CHAR, OLM_MT_CHAR, OLM_MT_UNSIGNED_INT, OLM_MT_UNSIGNED_LONG,
                   OLM_MT_LONG_DOUBLE, 12}) {
    SCOPED_TRACE(dest);
    unsigned char out[16];
    std::memset(out, 0xab, sizeof(out));
    EXPECT_EQ(olm_machine2machine(out, dest, src, 0, OLM_MT_FLOAT, 2), -1);
    // The refusal has to come before the first element is stored, so the fill must be intact over
    // the whole buffer.
    for (unsigned char b : out) EXPECT_EQ(b, 0xab);
  }
  for (int source : {0, OLM_MT_LONG_DOUBLE, -1}) {
    float out[2] = {7.0f, 7.0f};
    EXPECT_EQ(olm_machine2machine(out, OLM_MT_FLOAT, src, 0, source, 2), -1);
    EXPECT_EQ(out[0], 7.0f);
  }
}

TEST(OlmTypes, NullArraysEndTheProcess) {
  float x = 1.0f;
  // The statement runs in a child process, so the test itself survives the exit. The first check
  // passes a null destination, the second a null source.
  EXPECT_EXIT(olm_bswap(nullptr, &x, 4, 1), testing::ExitedWithCode(255),
              "SEVERE: olm_bswap: NULL pointer\n");
  EXPECT_EXIT(olm_machine2machine(&x, OLM_MT_FLOAT, nullptr, 0, OLM_MT_FLOAT, 1),
              testing::ExitedWithCode(255), "SEVERE: olm_machine2machine: NULL pointer\n");
}

// Random bytes that make valid elements of a machine type (no NaN payload
// games for the float types: plain values of both signs and large magnitudes).
std::vector<unsigned char> random_elements(std::mt19937& rng, int mtype, size_t n) {
  size_t item = olm_machine_sizeof(mtype);
  std::vector<unsigned char> bytes(n * item);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  for (size_t k = 0; k < n; ++k) {
    if (mtype == OLM_MT_FLOAT) {
      // Elements 0, 7, 14 and so on are scaled up to magnitudes of 1e11, which is past the 32-bit
      // range, so clipping is exercised along with ordinary rounding.
      float v = static_cast<float>(k % 7 == 0 ? real(rng) * 1e5 : real(rng));
      std::memcpy(&bytes[k * item], &v, item);
    } else if (mtype == OLM_MT_DOUBLE) {
      double v = k % 7 == 0 ? real(rng) * 1e5 : real(rng);
      std::memcpy(&bytes[k * item], &v, item);
    } else {
      // Any bit pattern is a valid integer, so random bytes cover the full range of the type.
      for (size_t b = 0; b < item; ++b) bytes[k * item + b] = static_cast<unsigned char>(byte(rng));
    }
  }
  return bytes;
}

// The separate-buffer result serves as the reference for the in-place one. In place is the harder
// case when elements grow: for "short" to "float", output 1 fills bytes 4 to 7, where inputs 2 and
// 3 still lie, so a plain forward loop would destroy them before reading them.
TEST(OlmTypes, InPlaceConversionEqualsSeparateBuffers) {
  std::mt19937 rng(OLMTEST_SEED);
  constexpr uint32_t n = 1000;
  // The loop relies on the source types being numbered without gaps from OLM_MT_UNSIGNED_CHAR to
  // OLM_MT_DOUBLE.
  for (int src = OLM_MT_UNSIGNED_CHAR; src <= OLM_MT_DOUBLE; ++src) {
    for (int dest : OLMTEST_DEST_TYPES) {
      for (int32_t offset : {0, -100, 7}) {
        SCOPED_TRACE(std::string(MachineType2String(src)) + " -> " + MachineType2String(dest) +
                     " offset " + std::to_string(offset));
        std::vector<unsigned char> input = random_elements(rng, src, n);
        size_t out_size = n * olm_machine_sizeof(dest);
        std::vector<unsigned char> separate(out_size);
        ASSERT_EQ(olm_machine2machine(separate.data(), dest, input.data(), offset, src, n), 0);
        // The shared buffer must hold the larger of the two arrays: "short" to "double" needs 8000
        // bytes for 2000 bytes of input, and the reverse needs 8000 for the input.
        std::vector<unsigned char> in_place(std::max(out_size, input.size()));
        std::memcpy(in_place.data(), input.data(), input.size());
        ASSERT_EQ(olm_machine2machine(in_place.data(), dest, in_place.data(), offset, src, n), 0);
        EXPECT_EQ(std::memcmp(in_place.data(), separate.data(), out_size), 0);
      }
    }
  }
  // The worked example: 1000 "short" to "float" in a buffer of 4000 bytes.
  std::vector<unsigned char> buffer(4000);
  std::vector<int16_t> shorts(1000);
  // The values run from -18000 to 999 * 37 - 18000 = 18963, which stays inside 16 bits and covers
  // both signs.
  for (int k = 0; k < 1000; ++k) shorts[k] = static_cast<int16_t>(k * 37 - 18000);
  std::memcpy(buffer.data(), shorts.data(), 2000);
  ASSERT_EQ(olm_machine2machine(buffer.data(), OLM_MT_FLOAT, buffer.data(), 0, OLM_MT_SHORT, 1000),
            0);
  for (int k = 0; k < 1000; ++k) {
    float v;
    std::memcpy(&v, &buffer[k * 4], 4);
    ASSERT_EQ(v, static_cast<float>(shorts[k])) << k;
  }
}

TEST(OlmTypes, ByteSwapOfEveryElementSize) {
  // Size 3 is no machine type's size and checks that the swap works for odd lengths; size 1 must
  // come out unchanged.
  for (size_t item : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{8}, size_t{16}}) {
    SCOPED_TRACE(item);
    constexpr uint32_t n = 5;
    std::vector<unsigned char> src(n * item);
    // At most 5 * 16 = 80 bytes are numbered from 1, so they are all different and a misplaced
    // byte is noticed.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i + 1);
    std::vector<unsigned char> expected(src.size());
    for (size_t k = 0; k < n; ++k) {
      for (size_t b = 0; b < item; ++b) expected[k * item + b] = src[k * item + item - 1 - b];
    }
    std::vector<unsigned char> dest(src.size());
    olm_bswap(dest.data(), src.data(), item, n);
    EXPECT_EQ(dest, expected);
    // Source and destination may be the same array; the result must equal the one from separate
    // arrays.
    olm_bswap(src.data(), src.data(), item, n);
    EXPECT_EQ(src, expected);
  }
  unsigned char untouched = 9;
  // An element size of 0 must leave the data alone even though the count is 3.
  olm_bswap(&untouched, &untouched, 0, 3);
  EXPECT_EQ(untouched, 9);
}

TEST(OlmTypes, TablesPrinted) {
  testing::internal::CaptureStdout();
  olm_showdatatypes(0);
  std::string brief = testing::internal::GetCapturedStdout();
  // Finding the format text itself in the output would mean that it was printed without being
  // filled in.
  EXPECT_EQ(brief.find(" %15s"), std::string::npos);
  EXPECT_NE(brief.find("      FloatValue (    4 bytes) =           float (    4 bytes)\n"),
            std::string::npos);
  EXPECT_EQ(brief.find("Signed64"), std::string::npos);
  EXPECT_EQ(std::count(brief.begin(), brief.end(), '\n'), 8);

  testing::internal::CaptureStdout();
  olm_showdatatypes(1);
  std::string full = testing::internal::GetCapturedStdout();
  // The slice takes the first line with its line end. Without a line end, npos + 1 wraps to 0 and
  // the comparison fails on an empty string.
  EXPECT_EQ(full.substr(0, full.find('\n') + 1),
            "        DataType               =     MachineType\n");
  EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 14);
  // A type without a machine type is still listed in the full table, paired with "Invalid" and 0
  // bytes.
  EXPECT_NE(full.find("  QuadrupleValue (   16 bytes) =         Invalid (    0 bytes)\n"),
            std::string::npos);

  testing::internal::CaptureStdout();
  olm_showmachinetypes(0);
  std::string machines = testing::internal::GetCapturedStdout();
  // The pairing follows olm_machinetype2datatype: machine type 7 gives data type 5.
  EXPECT_NE(machines.find("   unsigned long (    4 bytes) = UnsignedInteger (    4 bytes)\n"),
            std::string::npos);
  EXPECT_EQ(std::count(machines.begin(), machines.end(), '\n'), 10);
}

}  // namespace
