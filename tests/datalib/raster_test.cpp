/*
 * Tests the numbering of array orientations, the algebra on them and the reordering of stored
 * arrays into standard orientation. An orientation appears as a number from 1 or as an order
 * vector, whose element 0 is the number of axes and whose element k names the standard axis stored
 * at place k, negative when reversed. The small cases are pinned by written-out tables; the larger
 * ranges rest on round trips, on products with the inverse and on an independent
 * element-by-element reordering. Functions given a null buffer allocate their result, which the
 * tests hand back to raster_free.
 */
#include "datalib/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datalib/numio/numio.h"

namespace {

using Order = std::vector<int32_t>;

// Order vector of an orientation number, n + 1 elements long to hold the axis count in front. The
// fill of -99 is no valid axis, so an element left unwritten shows up in a comparison. A failed
// conversion is recorded, but the vector is still returned, since ASSERT cannot be used in a
// function with a result.
Order raster_order_of(int32_t n, int32_t number) {
  Order order(n + 1, -99);
  EXPECT_NE(raster_number2order(order.data(), order.size(), n, number), nullptr)
      << "n=" << n << " number=" << number;
  return order;
}

// Reference reordering, element by element, straight from the meaning of an order vector:
// the stored element at indices s belongs at standard indices d with d[|o[k]|] = s[k] for
// o[k] > 0 and D[|o[k]|] - 1 - s[k] for o[k] < 0.
std::vector<unsigned char> raster_reference(const std::vector<unsigned char>& src, const Order& dim,
                                            const Order& order, size_t item) {
  const int32_t n = dim[0];
  std::vector<unsigned char> dest(src.size());
  std::vector<int64_t> s(n + 1, 0);
  std::vector<int64_t> d(n + 1, 0);
  const size_t count = src.size() / item;
  for (size_t linear = 0; linear < count; ++linear) {
    // Splits the linear index into stored indices, axis 1 fastest. The length of stored axis k is
    // that of the standard axis it holds, dim[|order[k]|], so the standard dimensions suffice.
    size_t rest = linear;
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t a = order[k] < 0 ? -order[k] : order[k];
      s[k] = static_cast<int64_t>(rest % dim[a]);
      rest /= dim[a];
      d[a] = order[k] > 0 ? s[k] : dim[a] - 1 - s[k];
    }
    int64_t target = 0;
    // Joins the standard indices from the slowest axis down, which makes axis 1 the fastest again.
    // With dim {2, 3, 2} and order {2, 2, 1}, stored element 1 has d[2] = 1 and d[1] = 0, so its
    // target is 1 * 3 + 0 = 3.
    for (int32_t a = n; a >= 1; --a) target = target * dim[a] + d[a];
    std::memcpy(&dest[target * item], &src[linear * item], item);
  }
  return dest;
}

// The generator is taken by reference, so successive calls give different bytes, while the fixed
// seeds of the callers keep a run repeatable. The cast keeps the low eight bits of each number.
std::vector<unsigned char> raster_random_bytes(size_t size, std::mt19937& rng) {
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

TEST(Raster, NumbersOfOrientations) {
  // The count is 2^n * n!: a sign for each axis times the permutations of the axes. Nine axes give
  // 512 * 362880 = 185794560; ten would give 3715891200, which does not fit into int32_t, and the
  // function answers 0.
  const int32_t expected[] = {1, 2, 8, 48, 384, 3840, 46080, 645120, 10321920, 185794560};
  for (int32_t n = 0; n <= 9; ++n) EXPECT_EQ(raster_numbers(n), expected[n]) << "n=" << n;
  EXPECT_EQ(raster_numbers(10), 0);
  EXPECT_EQ(raster_numbers(-1), 0);
}

TEST(Raster, TwoDimensionalOrders) {
  // In r - 1 the lowest bit reverses axis 1 and the next one axis 2, while the part above them
  // picks the permutation. The sign belongs to the axis and not to its place: for r = 6, r - 1 = 5
  // = 4 + 1, so the axes are swapped and axis 1, now stored second, is reversed.
  const Order expected[8] = {{2, 1, 2}, {2, -1, 2}, {2, 1, -2}, {2, -1, -2},
                             {2, 2, 1}, {2, 2, -1}, {2, -2, 1}, {2, -2, -1}};
  for (int32_t r = 1; r <= 8; ++r) {
    SCOPED_TRACE("r=" + std::to_string(r));
    EXPECT_EQ(raster_order_of(2, r), expected[r - 1]);
  }
  // In three dimensions 1 .. 8 keep axis 3, 9 .. 16 reverse it.
  EXPECT_EQ(raster_order_of(3, 6), (Order{3, 2, -1, 3}));
  EXPECT_EQ(raster_order_of(3, 14), (Order{3, 2, -1, -3}));
}

TEST(Raster, EveryNumberConvertsToOrderAndBack) {
  // Covers the whole range for up to five axes, 3840 numbers for n = 5. Zero axes have one
  // orientation, the order vector {0}.
  for (int32_t n = 0; n <= 5; ++n) {
    for (int32_t r = 1; r <= raster_numbers(n); ++r) {
      const Order order = raster_order_of(n, r);
      ASSERT_EQ(raster_order2number(order.data()), r) << "n=" << n << " r=" << r;
    }
  }
  // Nine dimensions, sampled with a fixed stride through the whole range.
  for (int32_t r = 1; r <= raster_numbers(9); r += 1234567) {
    ASSERT_EQ(raster_order2number(raster_order_of(9, r).data()), r) << "r=" << r;
  }
  // The stride above ends at 185185051, short of the last number, so the upper end of the range is
  // tested on its own.
  const int32_t last = raster_numbers(9);
  EXPECT_EQ(raster_order2number(raster_order_of(9, last).data()), last);
}

TEST(Raster, AxesAboveNineStayInPlace) {
  // Numbers describe the first nine axes only. Higher axes have to keep their place, so an order
  // that moves axis 10 or 11 has no number and gives 0.
  const Order order = raster_order_of(11, 5);
  EXPECT_EQ(order, (Order{11, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(raster_order2number(order.data()), 5);
  Order moved = order;
  std::swap(moved[10], moved[11]);
  EXPECT_EQ(raster_order2number(moved.data()), 0);
}

TEST(Raster, InvalidNumbersAndOrders) {
  Order buffer(4);
  // Besides numbers just outside the range there is INT32_MIN, which cannot be negated in int32_t
  // although negative numbers otherwise stand for inverses.
  const struct {
    int32_t n, number;
  } bad_numbers[] = {{2, 0}, {2, 9}, {2, -9}, {3, 49}, {-1, 1}, {0, 2}, {2, INT32_MIN}};
  for (const auto& row : bad_numbers) {
    SCOPED_TRACE("n=" + std::to_string(row.n) + " number=" + std::to_string(row.number));
    EXPECT_EQ(raster_number2order(buffer.data(), buffer.size(), row.n, row.number), nullptr);
  }
  // An axis named twice, axis 0, an axis beyond the count, a reversed axis named twice, and a
  // negative count.
  const Order bad_orders[] = {{2, 1, 1}, {2, 0, 2}, {2, 1, 3}, {2, -2, -2}, {-1}};
  for (const Order& order : bad_orders) EXPECT_EQ(raster_order2number(order.data()), 0);
  EXPECT_EQ(raster_order2number(nullptr), 0);

  testing::internal::CaptureStderr();
  // Three axes need four elements because of the leading count. Here the number is valid and only
  // the buffer is too short.
  EXPECT_EQ(raster_number2order(buffer.data(), 3, 3, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_number2order: dimension mismatch\n");
}

TEST(Raster, AllocatedOrderIsReleasedByCaller) {
  // With a null buffer the size argument plays no part: the function allocates the n + 1 elements
  // and the caller has to release them.
  int32_t* order = raster_number2order(nullptr, 0, 2, 6);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ((Order(order, order + 3)), (Order{2, 2, -1}));
  raster_free(order);
}

TEST(Raster, NegativeNumberIsTheInverse) {
  // Orientations 6 and 7 undo each other, so -6 means 7; 5 is a plain transposition and its own
  // inverse.
  EXPECT_EQ(raster_order_of(2, -6), raster_order_of(2, 7));
  EXPECT_EQ(raster_order_of(2, -5), raster_order_of(2, 5));
  for (int32_t r = 1; r <= 48; ++r) {
    const Order inverse = raster_order_of(3, -r);
    EXPECT_EQ(raster_order2number(inverse.data()), raster_inversion(r)) << "r=" << r;
  }
}

TEST(Raster, MultiplicationTableOfTwoDimensions) {
  // Row a, column x holds the product a.x. The order of the factors matters: 6.2 is 5 but 2.6 is
  // 8.
  const int32_t table[8][8] = {
      {1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 7, 8, 5, 6}, {3, 4, 1, 2, 6, 5, 8, 7},
      {4, 3, 2, 1, 8, 7, 6, 5}, {5, 6, 7, 8, 1, 2, 3, 4}, {6, 5, 8, 7, 3, 4, 1, 2},
      {7, 8, 5, 6, 2, 1, 4, 3}, {8, 7, 6, 5, 4, 3, 2, 1},
  };
  for (int32_t a = 1; a <= 8; ++a) {
    for (int32_t x = 1; x <= 8; ++x) {
      EXPECT_EQ(raster_multiplication(a, x), table[a - 1][x - 1]) << "a=" << a << " x=" << x;
    }
  }
  EXPECT_EQ(raster_multiplication(6, 7), 1);
  EXPECT_EQ(raster_multiplication(0, 1), 0);
}

TEST(Raster, InversionOfNumbers) {
  for (int32_t r = 1; r <= 8; ++r) {
    // With two axes only the quarter turns 6 and 7, a swap with one axis reversed, differ from
    // their inverse.
    const int32_t expected = r == 6 ? 7 : r == 7 ? 6 : r;
    EXPECT_EQ(raster_inversion(r), expected) << "r=" << r;
  }
  // The 48 orientations of three axes are multiplied from both sides, as a product that is not
  // commutative could hide an error on one of them.
  for (int32_t r = 1; r <= 48; ++r) {
    EXPECT_EQ(raster_multiplication(r, raster_inversion(r)), 1) << "r=" << r;
    EXPECT_EQ(raster_multiplication(raster_inversion(r), r), 1) << "r=" << r;
  }
  EXPECT_EQ(raster_inversion(0), 0);
}

// ---- normalization --------------------------------------------------------------------------

struct RasterNormCase {
  // Element 0 is the number of axes and the sizes follow, the same layout that
  // raster_normalization takes.
  Order dim;  // standard dimensions
  // Number of orientations to run through, 2^n * n! for the case's n axes.
  int32_t numbers;
};

TEST(RasterNormalization, AgreesWithReferenceInEveryOrientation) {
  // Sizes cross the edges of the blocked copies and leave partial blocks.
  const RasterNormCase cases[] = {{{2, 131, 67}, 8}, {{2, 1, 33}, 8}, {{3, 67, 3, 66}, 48}};
  // Element sizes in bytes; 3 and 16 stand beside the sizes of the usual integer and
  // floating-point types.
  const size_t items[] = {1, 2, 4, 8, 3, 16};
  std::mt19937 rng(20261215);
  for (const RasterNormCase& c : cases) {
    size_t count = 1;
    for (int32_t k = 1; k <= c.dim[0]; ++k) count *= c.dim[k];
    for (size_t item : items) {
      const std::vector<unsigned char> src = raster_random_bytes(count * item, rng);
      for (int32_t r = 1; r <= c.numbers; ++r) {
        SCOPED_TRACE("n=" + std::to_string(c.dim[0]) + " dim1=" + std::to_string(c.dim[1]) +
                     " item=" + std::to_string(item) + " r=" + std::to_string(r));
        const Order order = raster_order_of(c.dim[0], r);
        // The same source bytes are read anew as an array stored in orientation r, so one random
        // block serves all orientations of a case. The expected result needs only the order vector
        // and the standard dimensions.
        const std::vector<unsigned char> expected = raster_reference(src, c.dim, order, item);

        // The fill makes elements that the call leaves out visible in the comparison, and the
        // preset err shows that success is really written.
        std::vector<unsigned char> out(src.size(), 0xEE);
        int err = -5;
        ASSERT_EQ(raster_normalization(out.data(), src.data(), c.dim.data(), r, item, &err), 0);
        EXPECT_EQ(err, 0);
        ASSERT_EQ(out, expected) << "out of place";

        // Source and destination are the same memory here, so an element must not be overwritten
        // before it has been read, also when the orientation changes the lengths of the axes.
        std::vector<unsigned char> inplace = src;
        ASSERT_EQ(raster_normalization(inplace.data(), inplace.data(), c.dim.data(), r, item, &err),
                  0);
        ASSERT_EQ(inplace, expected) << "in place";

        std::vector<unsigned char> by_order(src.size());
        ASSERT_EQ(raster_order_normalization(by_order.data(), src.data(), c.dim.data(),
                                             order.data(), item, &err),
                  0);
        ASSERT_EQ(by_order, expected) << "by order vector";
      }
    }
  }
}

TEST(RasterNormalization, PartlyOverlappingArrays) {
  const Order dim = {2, 40, 34};
  const size_t item = 4;
  const size_t bytes = 40 * 34 * item;
  std::mt19937 rng(7);
  for (int32_t r : {2, 5, 8}) {
    SCOPED_TRACE("r=" + std::to_string(r));
    std::vector<unsigned char> area = raster_random_bytes(bytes + 3 * item, rng);
    // The expected result needs a copy of the source taken before the call, because writing the
    // destination destroys most of the source area.
    const std::vector<unsigned char> src(area.begin(), area.begin() + bytes);
    const auto expected = raster_reference(src, dim, raster_order_of(2, r), item);
    // The destination starts three elements, 12 bytes, after the source, so the two arrays share
    // all but three of their 1360 elements. Neither the plain copy order nor the exact in-place
    // case applies.
    ASSERT_EQ(
        raster_normalization(area.data() + 3 * item, area.data(), dim.data(), r, item, nullptr), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.begin() + 3 * item));
  }
}

TEST(RasterNormalization, TransposeOfThreeByTwo) {
  // Standard 3 x 2 (columns x rows); stored in orientation 5 as 2 x 3.
  const Order dim = {2, 3, 2};
  // The standard array has the rows 0 1 2 and 3 4 5; stored with the axes swapped it runs down the
  // columns. Stored element 1, the value 3, goes to standard index 3.
  const float stored[6] = {0, 3, 1, 4, 2, 5};
  float standard[6] = {};
  ASSERT_EQ(raster_normalization(standard, stored, dim.data(), 5, sizeof(float), nullptr), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(standard[i], static_cast<float>(i)) << i;
}

TEST(RasterNormalization, StandardOrientationAndEmptyArrays) {
  const Order dim = {2, 4, 3};
  int32_t src[12];
  for (int i = 0; i < 12; ++i) src[i] = i;
  int32_t dest[12] = {};
  // Orientation 1 is already the standard one: the data are copied unchanged, and source and
  // destination may be the same array.
  EXPECT_EQ(raster_normalization(dest, src, dim.data(), 1, sizeof(int32_t), nullptr), 0);
  EXPECT_EQ(std::memcmp(dest, src, sizeof(src)), 0);
  EXPECT_EQ(raster_normalization(src, src, dim.data(), 1, sizeof(int32_t), nullptr), 0);

  // A size of 0 means there is nothing to move and counts as success. A dimension vector without
  // axes and a negative size are errors, as the next test shows.
  const Order empty = {2, 0, 3};
  int err = -5;
  EXPECT_EQ(raster_normalization(dest, src, empty.data(), 5, sizeof(int32_t), &err), 0);
  EXPECT_EQ(err, 0);
}

TEST(RasterNormalization, Errors) {
  int32_t data[4] = {};
  // The prefix of the message tells which function found the error: the axis count and the number
  // are checked in raster_normalization, a negative size only in raster_order_normalization, to
  // which the call passes on.
  const struct {
    const char* name;
    Order dim;
    int32_t number;
    int error;
    const char* message;
  } rows[] = {
      {"no dimension",
       {0},
       1,
       RASTER_NORM_NO_DIMENSION,
       "ERROR: raster_normalization: data_dim no or zero dimension\n"},
      {"bad number",
       {2, 2, 2},
       9,
       RASTER_NORM_BAD_RASTER,
       "ERROR: raster_normalization: raster_number=9 bad raster configuration\n"},
      {"zero number",
       {2, 2, 2},
       0,
       RASTER_NORM_BAD_RASTER,
       "ERROR: raster_normalization: raster_number=0 bad raster configuration\n"},
      {"negative size",
       {2, -2, 2},
       5,
       RASTER_NORM_NO_DIMENSION,
       "ERROR: raster_order_normalization: data_dim no or zero dimension\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_normalization(data, data, row.dim.data(), row.number, 4, &err), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    EXPECT_EQ(err, row.error);
  }

  const Order dim = {2, 2, 2};
  // An axis named twice, an order with fewer axes than the array, and an axis beyond the count.
  const Order bad_orders[] = {{2, 1, 1}, {1, 1}, {2, 3, 1}};
  for (const Order& order : bad_orders) {
    int err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order_normalization(data, data, dim.data(), order.data(), 4, &err), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: raster_order_normalization: bad raster configuration\n");
    EXPECT_EQ(err, RASTER_NORM_BAD_RASTER);
  }
}

TEST(RasterNormalizationDeathTest, MissingPointersEndTheProcess) {
  // EXPECT_EXIT runs its statement in a child process, so the exit ends only that child. The
  // threadsafe style starts the test program anew for it instead of going on from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int32_t data[4] = {};
  const Order dim = {2, 2, 2};
  const Order order = {2, 2, 1};
  EXPECT_EXIT(raster_normalization(data, data, nullptr, 1, 4, nullptr),
              testing::ExitedWithCode(255),
              "^SEVERE ERROR: raster_normalization: Data dimension pointer missing!$");
  EXPECT_EXIT(raster_order_normalization(data, data, dim.data(), nullptr, 4, nullptr),
              testing::ExitedWithCode(255),
              "^SEVERE ERROR: raster_order_normalization: Order array  pointer missing!$");
  // The missing destination is found in raster_order_normalization, so that name appears although
  // the call goes through the number form.
  EXPECT_EXIT(raster_normalization(nullptr, data, dim.data(), 5, 4, nullptr),
              testing::ExitedWithCode(255),
              "^SEVERE ERROR: raster_order_normalization: Destination pointer missing!$");
  EXPECT_EXIT(raster_order_normalization(data, nullptr, dim.data(), order.data(), 4, nullptr),
              testing::ExitedWithCode(255),
              "^SEVERE ERROR: raster_order_normalization: Source pointer missing!$");
}

TEST(RasterNormalization, DebugTrace) {
  const Order dim = {1, 2};
  int16_t data[2] = {1, 2};
  // The trace switch outlasts the call, so it is set back to 0 below. The check in between is an
  // EXPECT, which cannot leave the test with the trace still on.
  raster_debug(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(raster_normalization(data, data, dim.data(), 2, sizeof(int16_t), nullptr), 0);
  const std::string trace = testing::internal::GetCapturedStdout();
  raster_debug(0);
  EXPECT_EQ(trace,
            " raster_normalization BEGIN\n"
            " raster_normalization END\n");
  // Orientation 2 of a single axis is its reversal, so 1, 2 becomes 2, 1 in place.
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(data[1], 1);
}

// ---- order algebra --------------------------------------------------------------------------

TEST(RasterOrders, MultiplicationAndInversionOfVectors) {
  const Order a = {2, 2, -1};     // orientation 6
  const Order x = {3, -1, 2, 3};  // orientation 2 of three dimensions
  Order y(3, 0);
  // The result has as many axes as a, and element k is x[|a[k]|] with the sign of a[k]. Here y[1]
  // = x[2] = 2 and y[2] = -x[1] = 1, which is orientation 5.
  ASSERT_NE(raster_order_multiplication(y.data(), y.size(), a.data(), x.data()), nullptr);
  EXPECT_EQ(y, (Order{2, 2, 1}));
  // The other way round x refers to an axis 3 that a does not have, so there is no product.
  EXPECT_EQ(raster_order_multiplication(y.data(), y.size(), x.data(), a.data()), nullptr);
  EXPECT_EQ(raster_order_multiplication(y.data(), 2, a.data(), x.data()), nullptr);

  // The result may be written over an operand.
  Order b = a;
  // Here b is both the right factor and the destination, so its elements must be read before they
  // are replaced. The product 6.6 is 4, both axes reversed.
  ASSERT_NE(raster_order_multiplication(b.data(), b.size(), a.data(), b.data()), nullptr);
  EXPECT_EQ(raster_order2number(b.data()), raster_multiplication(6, 6));

  // Element k of the order turns into element |a[k]| of the inverse, with its sign kept: a[1] = 2
  // gives inverse[2] = 1, and a[2] = -1 gives inverse[1] = -2.
  int32_t* inverse = raster_order_inversion(nullptr, 0, a.data());
  ASSERT_NE(inverse, nullptr);
  EXPECT_EQ((Order(inverse, inverse + 3)), (Order{2, -2, 1}));
  raster_free(inverse);
  Order self = a;
  ASSERT_NE(raster_order_inversion(self.data(), self.size(), self.data()), nullptr);
  EXPECT_EQ(raster_order2number(self.data()), 7);

  const Order bad = {2, 2, 2};
  EXPECT_EQ(raster_order_inversion(self.data(), self.size(), bad.data()), nullptr);
  EXPECT_EQ(raster_order_inversion(self.data(), 2, a.data()), nullptr);
}

TEST(RasterOrders, DeterminantAgreesWithMatrixProducts) {
  // A swap of axes and a reversal each flip the sign: 5 has one swap, 4 has two reversals, and 6
  // has one of each. An invalid order gives 0, a value that no orientation has.
  EXPECT_EQ(raster_order_determinante(raster_order_of(2, 5).data()), -1);
  EXPECT_EQ(raster_order_determinante(raster_order_of(2, 4).data()), 1);
  EXPECT_EQ(raster_order_determinante(raster_order_of(2, 6).data()), 1);
  const Order bad = {2, 1, 1};
  EXPECT_EQ(raster_order_determinante(bad.data()), 0);
  EXPECT_EQ(raster_order_determinante(nullptr), 0);

  // The matrix of a composition a.x is matrix(x) * matrix(a); determinants multiply.
  constexpr double TOLERANCE = 0.0;
  // The entries are 0, 1 and -1, so the sums and products are exact in double and the tolerance
  // can be 0.
  for (int32_t a = 1; a <= 48; ++a) {
    const Order ao = raster_order_of(3, a);
    double ma[9];
    ASSERT_NE(raster_order2matrix(ma, 9, ao.data()), nullptr);
    const double det = ma[0] * (ma[4] * ma[8] - ma[7] * ma[5]) -
                       ma[3] * (ma[1] * ma[8] - ma[7] * ma[2]) +
                       ma[6] * (ma[1] * ma[5] - ma[4] * ma[2]);
    EXPECT_NEAR(det, raster_order_determinante(ao.data()), TOLERANCE) << "a=" << a;
    for (int32_t x = 1; x <= 48; ++x) {
      SCOPED_TRACE("a=" + std::to_string(a) + " x=" + std::to_string(x));
      const Order xo = raster_order_of(3, x);
      const Order yo = raster_order_of(3, raster_multiplication(a, x));
      double mx[9];
      double my[9];
      double product[9];
      ASSERT_NE(raster_order2matrix(mx, 9, xo.data()), nullptr);
      ASSERT_NE(raster_order2matrix(my, 9, yo.data()), nullptr);
      // The factors stand in reverse: for the composition a.x the matrix of x is on the left.
      ASSERT_NE(raster_matrix_product(product, 9, mx, ma, 3, 3, 3), nullptr);
      for (int i = 0; i < 9; ++i) ASSERT_NEAR(product[i], my[i], TOLERANCE) << i;
      ASSERT_EQ(raster_order_determinante(yo.data()),
                raster_order_determinante(ao.data()) * raster_order_determinante(xo.data()));
    }
  }
}

TEST(RasterOrders, MatrixForm) {
  double* m = raster_order2matrix(nullptr, 0, raster_order_of(2, 6).data());
  ASSERT_NE(m, nullptr);
  // Column by column, column k has its one nonzero entry in row |order[k]|, with the sign of
  // order[k]. For {2, 2, -1} the first column is 0, 1 and the second -1, 0.
  EXPECT_EQ((std::vector<double>(m, m + 4)), (std::vector<double>{0, 1, -1, 0}));
  raster_free(m);

  double buffer[4];
  const Order out_of_bounds = {2, 1, 3};
  const Order orientation5 = {2, 2, 1};
  // Each row is refused for a different reason: no order at all, three elements where a 2 x 2
  // matrix needs four, and an order that names axis 3 of two.
  const struct {
    const char* name;
    const int32_t* order;
    size_t nelem;
    const char* message;
  } rows[] = {
      {"no order", nullptr, 4, "ERROR: raster_order2matrix: order is NULL pointer:\n"},
      {"small buffer", orientation5.data(), 3, "ERROR: raster_order2matrix: dimension mismatch\n"},
      {"out of bounds", out_of_bounds.data(), 4,
       "ERROR: raster_order2matrix: order index out of bounds\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order2matrix(buffer, row.nelem, row.order), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
  }
  // A matrix allocated here is released on failure (the leak check of the sanitized run).
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order2matrix(nullptr, 0, out_of_bounds.data()), nullptr);
  testing::internal::GetCapturedStderr();
}

TEST(RasterOrders, MatrixProductOfRectangularMatrices) {
  constexpr double TOLERANCE = 1e-12;
  // A is 2 x 3 and B is 3 x 1, both column by column.
  const double A[6] = {1, 4, 2, 5, 3, 6};
  const double B[3] = {1, 0, -1};
  // The sizes are the columns of B, the shared inner length and the rows of A. A has the rows 1 2
  // 3 and 4 5 6, so the products with (1, 0, -1) are 1 - 3 = -2 and 4 - 6 = -2.
  double* p = raster_matrix_product(nullptr, 0, A, B, 1, 3, 2);
  ASSERT_NE(p, nullptr);
  EXPECT_NEAR(p[0], -2.0, TOLERANCE);
  EXPECT_NEAR(p[1], -2.0, TOLERANCE);
  raster_free(p);

  // Square product written over its left factor.
  double S[4] = {1, 2, 3, 4};
  const double T[4] = {0, 1, 1, 0};
  // T swaps the columns of S, so 1, 2, 3, 4 becomes 3, 4, 1, 2. The product must not read entries
  // of S that it has already replaced, and the returned pointer is the buffer passed in.
  ASSERT_EQ(raster_matrix_product(S, 4, S, T, 2, 2, 2), S);
  EXPECT_NEAR(S[0], 3.0, TOLERANCE);
  EXPECT_NEAR(S[1], 4.0, TOLERANCE);
  EXPECT_NEAR(S[2], 1.0, TOLERANCE);
  EXPECT_NEAR(S[3], 2.0, TOLERANCE);

  // The product has two elements, one more than the buffer holds.
  double small[1];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_matrix_product(small, 1, A, B, 1, 3, 2), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_matrix_product: dimension mismatch\n");
}

TEST(RasterOrders, PrintMatrix) {
  const double m[4] = {1, 0.5, -2, 1e-7};
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The matrix is given by columns but printed by rows, so the first line shows 1 and -2. An empty
  // line closes the output.
  raster_fprint_matrix(out, 2, 2, m, "R");
  // A stream opened for update needs repositioning between writing and reading; the temporary file
  // disappears when it is closed.
  std::rewind(out);
  std::string text;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) text += static_cast<char>(c);
  std::fclose(out);
  EXPECT_EQ(text,
            "             R \n"
            "             1             -2 \n"
            "           0.5          1e-07 \n"
            "\n");
}

// ---- dimensions -----------------------------------------------------------------------------

TEST(RasterDimension, StandardDimensionsOfStoredArray) {
  const Order stored = {3, 2, 3, 4};
  int err = -5;
  Order dim(4, 0);
  // Each stored size goes to the axis it belongs to, dim[|order[k]|] = stored[k], and signs play
  // no part. With order (1, 3, -2) the stored sizes 2, 3, 4 become axis 1 = 2, axis 3 = 3 and axis
  // 2 = 4.
  ASSERT_NE(raster_order_dimension(dim.data(), dim.size(), stored.data(),
                                   raster_order_of(3, 19).data(), &err),
            nullptr);
  EXPECT_EQ(err, 0);
  // Orientation 19 stores axis 3 second: order (1, 3, -2).
  EXPECT_EQ(raster_order_of(3, 19), (Order{3, 1, 3, -2}));
  EXPECT_EQ(dim, (Order{3, 2, 4, 3}));

  int32_t* allocated =
      raster_order_dimension(nullptr, 0, stored.data(), raster_order_of(3, 5).data(), &err);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ((Order(allocated, allocated + 4)), (Order{3, 3, 2, 4}));
  raster_free(allocated);

  // Source and destination dimensions may be the same array, so a size must not be lost when the
  // first two are exchanged.
  Order same = stored;
  ASSERT_NE(raster_order_dimension(same.data(), same.size(), same.data(),
                                   raster_order_of(3, 5).data(), &err),
            nullptr);
  EXPECT_EQ(same, (Order{3, 3, 2, 4}));
}

TEST(RasterDimension, Errors) {
  const Order dim = {2, 5, 6};
  const Order order = {2, 2, 1};
  const Order short_order = {1, 1};
  // The sign does not make a different axis: -1 and 1 both name axis 1.
  const Order twice = {2, -1, 1};
  const Order out_of_range = {2, 1, 3};
  Order buffer(3);
  const struct {
    const char* name;
    const int32_t* dim;
    const int32_t* order;
    size_t nelem;
    int error;
    const char* message;
  } rows[] = {
      {"no dim", nullptr, order.data(), 3, RASTER_DIM_NULL_POINTER,
       "ERROR: raster_order_dimension: src_dim or src_order is NULL\n"},
      {"no order", dim.data(), nullptr, 3, RASTER_DIM_NULL_POINTER,
       "ERROR: raster_order_dimension: src_dim or src_order is NULL\n"},
      {"short order", dim.data(), short_order.data(), 3, RASTER_DIM_ORDER_SHORT,
       "ERROR: raster_order_dimension: source order array is too short (1<2)\n"},
      {"small buffer", dim.data(), order.data(), 2, RASTER_DIM_BUFFER_SMALL,
       "ERROR: raster_order_dimension: supplied buffer too small\n"},
      {"twice", dim.data(), twice.data(), 3, RASTER_DIM_INDEX_TWICE,
       "ERROR: raster_order_dimension: index 1 is already defined\n"},
      {"out of range", dim.data(), out_of_range.data(), 3, RASTER_DIM_INDEX_RANGE,
       "ERROR: raster_order_dimension: index 3 is out of range\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int err = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order_dimension(buffer.data(), row.nelem, row.dim, row.order, &err), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
    EXPECT_EQ(err, row.error);
  }
}

// ---- texts ----------------------------------------------------------------------------------

TEST(RasterText, OrientationTexts) {
  // A lone value is an orientation number, with a negative one meaning the inverse; several values
  // form an order vector. With one axis, -1 is read as the reversed axis and gives 2. Blanks
  // separate values as commas do, so "2 -1 3" is no subtraction, while "2*3" is computed. In "5,1"
  // the 5 cannot be one of three axes, so it is taken as a number and the rest is left over.
  const struct {
    const char* text;
    int32_t n;
    int32_t number;  // 0: failure
    int error;
  } rows[] = {
      {"5", 3, 5, 0},
      {"1,-2,3", 3, 3, 0},
      {"9", 3, 9, 0},
      {"", 3, 0, RASTER_STR_INCOMPLETE},
      {nullptr, 3, 0, RASTER_STR_INCOMPLETE},
      {"1", 3, 1, 0},
      {"2", 3, 2, 0},
      {"-1", 3, 1, 0},
      {"2,", 3, 2, 0},
      {" -1 , 2 ,3 ", 3, 2, 0},
      {"2 -1 3", 3, 6, 0},
      {"-6", 2, 7, 0},
      {"-1", 1, 2, 0},
      {"2", 1, 2, 0},
      {"48", 3, 48, 0},
      {"2,1", 3, 0, RASTER_STR_INCOMPLETE},
      {"3,1", 3, 0, RASTER_STR_DEFAULT_USED},
      {"1,-1,3", 3, 0, RASTER_STR_AXIS_TWICE},
      {"1,4,3", 3, 0, RASTER_STR_AXIS_RANGE},
      {"1,2,3,", 3, 0, RASTER_STR_TRAILING},
      {"1,2,3,4", 3, 0, RASTER_STR_TRAILING},
      {"5,1", 3, 0, RASTER_STR_TRAILING},
      {"49", 3, 0, RASTER_STR_BAD_NUMBER},
      {"0", 3, 0, RASTER_STR_BAD_NUMBER},
      {"2*3", 3, 6, 0},
      {"-(1+1),1,3", 3, 7, 0},
      {"x", 3, 0, RASTER_STR_CONVERSION + NumNoFloatNumber},
      {"1x", 3, 0, RASTER_STR_CONVERSION + NumScanError},
      {"1,;", 3, 0, RASTER_STR_CONVERSION + NumNoFloatNumber},
      {"99999999999", 3, 0, RASTER_STR_CONVERSION + NumIntegerOverflow},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("text=\"") + (row.text ? row.text : "(null)") +
                 "\" n=" + std::to_string(row.n));
    int err = -5;
    // A failure gives 0, which is no orientation number. Errors in reading a value are the code of
    // the number reader added to RASTER_STR_CONVERSION.
    EXPECT_EQ(raster_str2number(row.n, row.text, nullptr, &err), row.number);
    EXPECT_EQ(err, row.error);
  }
}

TEST(RasterText, OrderBufferAndTail) {
  const char* text = "1,-2,3";
  const char* tail = nullptr;
  int err = -5;
  int32_t* order = raster_str2order(nullptr, 0, 3, text, &tail, &err);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ((Order(order, order + 4)), (Order{3, 1, -2, 3}));
  // After success the tail points behind the text that was read, here at the terminating null.
  EXPECT_EQ(tail, text + 6);
  raster_free(order);

  const char* bad = "1,7";
  EXPECT_EQ(raster_str2order(nullptr, 0, 3, bad, &tail, &err), nullptr);
  EXPECT_EQ(err, RASTER_STR_AXIS_RANGE);
  // On an axis out of range the tail stands behind the offending value, not in front of it.
  EXPECT_EQ(tail, bad + 3);

  Order buffer(3, 0);
  // Three axes need four elements. The buffer has to stay untouched when it is too small, even
  // though the text itself is valid.
  EXPECT_EQ(raster_str2order(buffer.data(), buffer.size(), 3, "5", nullptr, &err), nullptr);
  EXPECT_EQ(err, RASTER_STR_BUFFER_SMALL);
  EXPECT_EQ(buffer, (Order{0, 0, 0}));
}

TEST(RasterText, OrderToText) {
  const struct {
    int32_t n, number;
    const char* text;
  } rows[] = {{2, 6, "2,-1"}, {3, 14, "2,-1,-3"}, {1, 2, "-1"}, {0, 1, ""}};
  // The text holds the axes without the leading count, so an order of zero axes gives an empty
  // text and not a failure.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    int err = -5;
    char* text = raster_order2str(nullptr, 0, raster_order_of(row.n, row.number).data(), &err);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.text);
    EXPECT_EQ(err, 0);
    raster_free(text);
  }
  const Order order = raster_order_of(3, 14);
  char cut[4] = {'x', 'x', 'x', 'x'};
  int err = -5;
  // A buffer that is too short cuts the text and still succeeds: three characters of "2,-1,-3" and
  // the terminator fill the four bytes. Only a buffer of size 0, with no room for the terminator,
  // is an error.
  EXPECT_EQ(raster_order2str(cut, sizeof(cut), order.data(), &err), cut);
  EXPECT_STREQ(cut, "2,-");
  EXPECT_EQ(raster_order2str(cut, 0, order.data(), &err), nullptr);
  EXPECT_EQ(err, RASTER_TXT_BUFFER_EMPTY);
  EXPECT_EQ(raster_order2str(cut, sizeof(cut), nullptr, &err), nullptr);
  EXPECT_EQ(err, RASTER_TXT_NO_ORDER);
}

TEST(RasterText, Version) {
  // rfind with start position 0 can match only at the beginning, so this tests a prefix and leaves
  // the rest of the version text free.
  EXPECT_EQ(std::string(raster_version()).rfind("raster V1.8 ", 0), 0u);
}

}  // namespace
