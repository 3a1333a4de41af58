// The row transform in separate arrays: any cut of a row into pieces gives the
// bits of the whole row, failed points included.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "datalib/waxs.h"

TEST(WaxsRow, PiecesOfARowGiveTheBitsOfTheWholeRow) {
  constexpr int32_t n = 600;  // more than one piece of waxs_TransformRow
  std::vector<WaxsCoord> row(n);
  std::vector<double> s_1(n), s_2(n);
  std::vector<int32_t> status(n);
  int failed = 0;
  for (int symtype : {0, 1})
    for (int code : {1, -1, 2}) {
      SCOPED_TRACE(testing::Message() << "sym " << symtype << " code " << code);
      const double k = 10.0;
      WParams out, in;
      waxs_Init(&out, 1, k, 0.1, 0.0, 0.0);
      waxs_Init(&in, 9, k, 0.4, -1.2, 0.3);
      if (symtype) {
        waxs_SymInit(&out, symtype, 1, 0.2, 0.1, 0.0);
        waxs_SymInit(&in, symtype, 9, 0.2, 0.1, 0.0);
      }
      // An offset with a fraction, so that index and offset must be added in one order.
      const double ps = 4.8 * k / n, off = -0.5 * n + 0.3712345678901;
      for (double row_2 : {-1.1 * k, 0.0, 0.37 * k}) {
        waxs_TransformRow(&out, &in, code, off, ps, row_2, n, row.data());
        const int32_t cuts[] = {0, 1, 255, 256, 257, 431, n};
        for (size_t c = 0; c + 1 < sizeof(cuts) / sizeof(cuts[0]); c++) {
          const int32_t first = cuts[c], m = cuts[c + 1] - cuts[c];
          waxs_TransformRowSplit(&out, &in, code, off, ps, row_2, first, m, &s_1[first],
                                 &s_2[first], &status[first]);
        }
        for (int32_t j = 0; j < n; ++j) {
          ASSERT_EQ(status[j], row[j].status) << j;
          ASSERT_EQ(std::memcmp(&s_1[j], &row[j].s_1, sizeof(double)), 0) << j;
          ASSERT_EQ(std::memcmp(&s_2[j], &row[j].s_2, sizeof(double)), 0) << j;
          if (status[j]) failed++;
        }
      }
    }
  EXPECT_GT(failed, 0);
}
