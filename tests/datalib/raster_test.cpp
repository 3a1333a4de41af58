#include "datalib/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Order = std::vector<int32_t>;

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
    size_t rest = linear;
    for (int32_t k = 1; k <= n; ++k) {
      const int32_t a = order[k] < 0 ? -order[k] : order[k];
      s[k] = static_cast<int64_t>(rest % dim[a]);
      rest /= dim[a];
      d[a] = order[k] > 0 ? s[k] : dim[a] - 1 - s[k];
    }
    int64_t target = 0;
    for (int32_t a = n; a >= 1; --a) target = target * dim[a] + d[a];
    std::memcpy(&dest[target * item], &src[linear * item], item);
  }
  return dest;
}

std::vector<unsigned char> raster_random_bytes(size_t size, std::mt19937& rng) {
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

TEST(Raster, NumbersOfOrientations) {
  const int32_t expected[] = {1, 2, 8, 48, 384, 3840, 46080, 645120, 10321920, 185794560};
  for (int32_t n = 0; n <= 9; ++n) EXPECT_EQ(raster_numbers(n), expected[n]) << "n=" << n;
  EXPECT_EQ(raster_numbers(10), 0);
  EXPECT_EQ(raster_numbers(-1), 0);
}

TEST(Raster, TwoDimensionalOrders) {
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
  const int32_t last = raster_numbers(9);
  EXPECT_EQ(raster_order2number(raster_order_of(9, last).data()), last);
}

TEST(Raster, AxesAboveNineStayInPlace) {
  const Order order = raster_order_of(11, 5);
  EXPECT_EQ(order, (Order{11, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(raster_order2number(order.data()), 5);
  Order moved = order;
  std::swap(moved[10], moved[11]);
  EXPECT_EQ(raster_order2number(moved.data()), 0);
}

TEST(Raster, InvalidNumbersAndOrders) {
  Order buffer(4);
  const struct {
    int32_t n, number;
  } bad_numbers[] = {{2, 0}, {2, 9}, {2, -9}, {3, 49}, {-1, 1}, {0, 2}, {2, INT32_MIN}};
  for (const auto& row : bad_numbers) {
    SCOPED_TRACE("n=" + std::to_string(row.n) + " number=" + std::to_string(row.number));
    EXPECT_EQ(raster_number2order(buffer.data(), buffer.size(), row.n, row.number), nullptr);
  }
  const Order bad_orders[] = {{2, 1, 1}, {2, 0, 2}, {2, 1, 3}, {2, -2, -2}, {-1}};
  for (const Order& order : bad_orders) EXPECT_EQ(raster_order2number(order.data()), 0);
  EXPECT_EQ(raster_order2number(nullptr), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_number2order(buffer.data(), 3, 3, 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_number2order: dimension mismatch\n");
}

TEST(Raster, AllocatedOrderIsReleasedByCaller) {
  int32_t* order = raster_number2order(nullptr, 0, 2, 6);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ((Order(order, order + 3)), (Order{2, 2, -1}));
  raster_free(order);
}

TEST(Raster, NegativeNumberIsTheInverse) {
  EXPECT_EQ(raster_order_of(2, -6), raster_order_of(2, 7));
  EXPECT_EQ(raster_order_of(2, -5), raster_order_of(2, 5));
  for (int32_t r = 1; r <= 48; ++r) {
    const Order inverse = raster_order_of(3, -r);
    EXPECT_EQ(raster_order2number(inverse.data()), raster_inversion(r)) << "r=" << r;
  }
}

TEST(Raster, MultiplicationTableOfTwoDimensions) {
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
    const int32_t expected = r == 6 ? 7 : r == 7 ? 6 : r;
    EXPECT_EQ(raster_inversion(r), expected) << "r=" << r;
  }
  for (int32_t r = 1; r <= 48; ++r) {
    EXPECT_EQ(raster_multiplication(r, raster_inversion(r)), 1) << "r=" << r;
    EXPECT_EQ(raster_multiplication(raster_inversion(r), r), 1) << "r=" << r;
  }
  EXPECT_EQ(raster_inversion(0), 0);
}

// ---- normalization --------------------------------------------------------------------------

struct RasterNormCase {
  Order dim;  // standard dimensions
  int32_t numbers;
};

TEST(RasterNormalization, AgreesWithReferenceInEveryOrientation) {
  const RasterNormCase cases[] = {{{2, 37, 45}, 8}, {{2, 1, 33}, 8}, {{3, 35, 6, 33}, 48}};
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
        const std::vector<unsigned char> expected = raster_reference(src, c.dim, order, item);

        std::vector<unsigned char> out(src.size(), 0xEE);
        int err = -5;
        ASSERT_EQ(raster_normalization(out.data(), src.data(), c.dim.data(), r, item, &err), 0);
        EXPECT_EQ(err, 0);
        ASSERT_EQ(out, expected) << "out of place";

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
    const std::vector<unsigned char> src(area.begin(), area.begin() + bytes);
    const auto expected = raster_reference(src, dim, raster_order_of(2, r), item);
    ASSERT_EQ(
        raster_normalization(area.data() + 3 * item, area.data(), dim.data(), r, item, nullptr), 0);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), area.begin() + 3 * item));
  }
}

TEST(RasterNormalization, TransposeOfThreeByTwo) {
  // Standard 3 x 2 (columns x rows); stored in orientation 5 as 2 x 3.
  const Order dim = {2, 3, 2};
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
  EXPECT_EQ(raster_normalization(dest, src, dim.data(), 1, sizeof(int32_t), nullptr), 0);
  EXPECT_EQ(std::memcmp(dest, src, sizeof(src)), 0);
  EXPECT_EQ(raster_normalization(src, src, dim.data(), 1, sizeof(int32_t), nullptr), 0);

  const Order empty = {2, 0, 3};
  int err = -5;
  EXPECT_EQ(raster_normalization(dest, src, empty.data(), 5, sizeof(int32_t), &err), 0);
  EXPECT_EQ(err, 0);
}

TEST(RasterNormalization, Errors) {
  int32_t data[4] = {};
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
  raster_debug(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(raster_normalization(data, data, dim.data(), 2, sizeof(int16_t), nullptr), 0);
  const std::string trace = testing::internal::GetCapturedStdout();
  raster_debug(0);
  EXPECT_EQ(trace,
            " raster_normalization BEGIN\n"
            " raster_normalization END\n");
  EXPECT_EQ(data[0], 2);
  EXPECT_EQ(data[1], 1);
}

}  // namespace
