/*
 * Checks that turning an image into another orientation moves the pixels and the header values in
 * step. The expected pixels come from a slow reference that follows the order vectors of ORDERS,
 * so it shares no code with the function under test. The header test marks one pixel, turns data
 * and header separately and then looks for the mark where the new header puts the centre. The last
 * test checks the orientation number that is left in the header.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

// Order vectors of the eight 2-D orientations: element k says along which
// standard axis (sign: direction) stored axis k runs.
constexpr int ORDERS[9][2] = {{0, 0}, {1, 2},  {-1, 2}, {1, -2}, {-1, -2},
                              {2, 1}, {2, -1}, {-2, 1}, {-2, -1}};

// Order vector of orientation r (negative: the inverse; 9..16 as 1..8).
void orientation_order(int r, int order[3]) {
  // Maps 9..16 onto 1..8, for example 14 to (14 - 1) % 8 + 1 = 6. r must not be 0: base would be 0
  // and order[1] and order[2] would stay unset.
  const int base = (std::abs(r) - 1) % 8 + 1;
  const int* o = ORDERS[base];
  if (r > 0) {
    order[1] = o[0];
    order[2] = o[1];
  } else {
    // Inverts by swapping index and value while keeping the sign. Orientation 6 is {2, -1}, so
    // order[2] = 1 and order[1] = -2, which is {-2, 1}, orientation 7.
    for (int k = 1; k <= 2; k++) order[std::abs(o[k - 1])] = (o[k - 1] > 0 ? 1 : -1) * k;
  }
}

// Reference reordering straight from the definition of an order vector.
std::vector<float> orientation_reference(const std::vector<float>& in, int s1, int s2, int r,
                                         int& d1, int& d2) {
  int order[3];
  orientation_order(r, order);
  const int sdim[3] = {0, s1, s2};
  int ddim[3];
  // A stored axis takes its length along to its new place: a 4 x 3 image under orientation 5, {2,
  // 1}, becomes 3 x 4.
  for (int k = 1; k <= 2; k++) ddim[std::abs(order[k])] = sdim[k];
  d1 = ddim[1];
  d2 = ddim[2];
  // The fill value does not occur in the test images, so a pixel that was not reached would show
  // up.
  std::vector<float> out(in.size(), -99.0f);
  for (int i2 = 0; i2 < s2; i2++) {
    for (int i1 = 0; i1 < s1; i1++) {
      const int s[3] = {0, i1, i2};
      int d[3];
      for (int k = 1; k <= 2; k++) {
        const int a = std::abs(order[k]);
        // A negative entry counts from the far end. For 4 x 3 and orientation 6, source pixel (1,
        // 2) goes to d[2] = 1 and d[1] = 3 - 1 - 2 = 0, so in[9] lands in out[3].
        d[a] = order[k] > 0 ? s[k] : ddim[a] - 1 - s[k];
      }
      out[d[1] + d[2] * ddim[1]] = in[i1 + i2 * s1];
    }
  }
  return out;
}

const int ORIENTATIONS[] = {1, 2, 3, 4, 5, 6, 7, 8, -1, -2, -3, -4, -5, -6, -7, -8, 9, 14, 16};

TEST(OrvaImageOrientation, FloatMatchesReference) {
  // The sides differ, so an exchange of axes also changes the shape.
  const int s1 = 4, s2 = 3;
  std::vector<float> in(s1 * s2);
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<float>(i);
  for (int r : ORIENTATIONS) {
    SCOPED_TRACE(r);
    int d1, d2;
    const std::vector<float> expected = orientation_reference(in, s1, s2, r, d1, d2);
    std::vector<float> out(in.size(), -1.0f);
    int status = Failed;
    orientation_float_2d(in.data(), out.data(), s1, s2, r, status);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(out, expected);
    // In place gives the same.
    std::vector<float> inplace = in;
    // Input and output are one buffer here, so a pixel must not be overwritten before it has been
    // read.
    orientation_float_2d(inplace.data(), inplace.data(), s1, s2, r, status);
    ASSERT_EQ(status, Success);
    EXPECT_EQ(inplace, expected);
  }
}

TEST(OrvaImageOrientation, FloatRejectsInvalidOrientations) {
  std::vector<float> data(6, 1.0f);
  // The values lie just outside the accepted numbers: between 1 and -1, and one past 16 with
  // either sign.
  for (int r : {0, 17, -17}) {
    SCOPED_TRACE(r);
    int status = Success;
    orientation_float_2d(data.data(), data.data(), 3, 2, r, status);
    EXPECT_EQ(status, Failed);
  }
}

void orientation_set(IO_float& r, float v, int flag) {
  r.V = v;
  r.I = flag;
}

TEST(OrvaImageOrientation, HeaderFollowsTheData) {
  // A 5 x 3 image with its centre on pixel (1, 2), marked in the data.
  const int s1 = 5, s2 = 3, c1 = 1, c2 = 2;
  std::vector<float> in(s1 * s2, 0.0f);
  in[c1 + c2 * s1] = 1.0f;
  for (int r : ORIENTATIONS) {
    SCOPED_TRACE(r);
    ImgHeadBlk ihb[2];
    init_header_block(ihb, 1);
    ImgHeadBlk& b = ihb[1];
    b.Dim[0] = 2;
    b.Dim[1] = s1;
    b.Dim[2] = s2;
    orientation_set(b.Offset[1], 2.0f, 1);
    orientation_set(b.Offset[2], 7.0f, -1);
    // Undoing the sum, Center - Offset - ARRAYSTART gives pixel 1, and pixel 2 on the other axis.
    // The same formula locates the mark after the turn.
    orientation_set(b.Center[1], 2.0f + ARRAYSTART + c1, 1);
    orientation_set(b.Center[2], 7.0f + ARRAYSTART + c2, 1);
    orientation_set(b.BinSiz[1], 2.0f, 1);
    orientation_set(b.PixSiz[2], 3e-4f, -1);

    std::vector<float> out(in.size());
    int status = Failed;
    orientation_float_2d(in.data(), out.data(), s1, s2, r, status);
    ASSERT_EQ(status, Success);
    const int32_t neworientation = orientation_header_2d(&b, r);
    EXPECT_NE(neworientation, 0);
    EXPECT_EQ(b.Orientation.V, neworientation);
    EXPECT_EQ(b.Orientation.I, 1);

    // The centre of the header lies on the marked pixel of the new data.
    int d1, d2;
    orientation_reference(in, s1, s2, r, d1, d2);
    ASSERT_EQ(b.Dim[1], d1);
    ASSERT_EQ(b.Dim[2], d2);
    const int m1 = static_cast<int>(b.Center[1].V - b.Offset[1].V - ARRAYSTART);
    const int m2 = static_cast<int>(b.Center[2].V - b.Offset[2].V - ARRAYSTART);
    // Stops here if the centre is outside the image, because m1 and m2 index the data next.
    ASSERT_TRUE(m1 >= 0 && m1 < d1 && m2 >= 0 && m2 < d2) << m1 << "," << m2;
    EXPECT_EQ(out[m1 + m2 * d1], 1.0f);

    // Exchanged axes carry their values and flags along.
    const bool exchanged = d1 != s1;
    const int a1 = exchanged ? 2 : 1, a2 = exchanged ? 1 : 2;
    EXPECT_EQ(b.Offset[a1].V, 2.0f);
    EXPECT_EQ(b.Offset[a2].I, -1);
    EXPECT_EQ(b.BinSiz[a1].V, 2.0f);
    EXPECT_EQ(b.BinSiz[a1].I, 1);
    // BinSiz was set on axis 1 alone, so the flag 0 of the other axis has to move too.
    EXPECT_EQ(b.BinSiz[a2].I, 0);
    EXPECT_EQ(b.PixSiz[a2].V, 3e-4f);
    EXPECT_EQ(b.PixSiz[a2].I, -1);
  }
}

TEST(OrvaImageOrientation, HeaderOrientationNumbers) {
  // Row {2, 3, 4} in order vectors: 2 flips axis 1, the inverse of 3 flips axis 2, and both flips
  // together are 4. Row {1, 6, 7} shows that 6 and 7 are inverses of each other.
  struct Row {
    int32_t current, relative, expected;
  };
  // The new orientation composes the inverse of the relative one with the current.
  const Row rows[] = {{1, 6, 7}, {1, 7, 6}, {1, 5, 5}, {6, 6, 1}, {1, -6, 6}, {2, 3, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.current) + " " + std::to_string(row.relative));
    ImgHeadBlk b;
    init_header_block(&b, 0);
    b.Orientation.V = row.current;
    EXPECT_EQ(orientation_header_2d(&b, row.relative), row.expected);
  }
  ImgHeadBlk b;
  init_header_block(&b, 0);
  b.Center[1].V = 3.0f;
  // An invalid relative orientation returns 0 and leaves the block as it was, which the flag and
  // the centre below confirm.
  EXPECT_EQ(orientation_header_2d(&b, 0), 0);
  EXPECT_EQ(b.Orientation.I, 0);
  EXPECT_EQ(b.Center[1].V, 3.0f);
}

}  // namespace
