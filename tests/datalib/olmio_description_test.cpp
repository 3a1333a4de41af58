/*
 * Feeds hand-built header lists to olm_read_data_description and compares every field of the
 * resulting Data_Description, the error value and, for bad input, the exact messages. keys() turns
 * name/value pairs into a Symbol_List; a case passes one as the block's header and may pass
 * another as the general header. Each test reuses one description, so each call must replace what
 * the previous one left. Dim holds the number of dimensions, then the sizes, then a closing 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

Symbol_List keys(const std::vector<std::pair<const char*, const char*>>& pairs) {
  Symbol_List list;
  for (const auto& [key, value] : pairs) olm_put_string(list, key, value);
  return list;
}

TEST(OlmDescription, KeysOfTheBlockThenOfTheGeneralHeader) {
  Symbol_List block = keys({{"DIM_1", "100"}, {"Dim_2", "2*100"}, {"DataType", "UnsignedShort"}});
  Data_Description d;
  int errval = -99;
  olm_read_data_description(block, nullptr, d, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  // "DIM_1" matches although its case differs, and the product "2*100" is evaluated, so the sizes
  // are 100 and 200.
  EXPECT_EQ(d.Dim, (std::vector<int32_t>{2, 100, 200, 0}));
  EXPECT_EQ(d.DataType, OLM_DT_UNSIGNED_SHORT);
  EXPECT_EQ(d.ByteOrder, OLM_BO_HIGH_BYTE_FIRST);
  EXPECT_EQ(d.RasterConfiguration, 1);
  EXPECT_EQ(d.DataValueOffset, 0);
  // 100 * 200 pixels of 2 bytes each give 40000.
  EXPECT_EQ(olm_dim_product(d.Dim.data()) * olm_data_sizeof(d.DataType), 40000u);

  Symbol_List general = keys({{"Dim_3", "5"},
                              {"DataType", "Signed32"},
                              {"ByteOrder", "LowByteFirst"},
                              {"DataValueOffset", "-10"},
                              {"DataRasterConfiguration", "2"}});
  // Dim_1 and Dim_2 come from the block and Dim_3 from the general header, which together make
  // three dimensions.
  olm_read_data_description(block, &general, d, &errval);
  EXPECT_EQ(d.Dim, (std::vector<int32_t>{3, 100, 200, 5, 0}));
  EXPECT_EQ(d.DataType, OLM_DT_UNSIGNED_SHORT);  // the block's own key wins
  EXPECT_EQ(d.ByteOrder, OLM_BO_LOW_BYTE_FIRST);
  EXPECT_EQ(d.DataValueOffset, -10);
  EXPECT_EQ(d.RasterConfiguration, 2);

  Symbol_List empty;
  olm_read_data_description(empty, nullptr, d, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(d.Dim, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(d.DataType, OLM_DT_FLOAT_VALUE);
  // A gap ends the dimensions.
  Symbol_List gap = keys({{"Dim_1", "4"}, {"Dim_3", "4"}});
  olm_read_data_description(gap, nullptr, d, &errval);
  EXPECT_EQ(d.Dim, (std::vector<int32_t>{1, 4, 0}));
}

TEST(OlmDescription, BadValues) {
  Symbol_List block = keys({{"Dim_1", "10"},
                            {"Dim_2", "abc"},
                            {"DataValueOffset", "xyz"},
                            {"DataRasterConfiguration", "q"}});
  Data_Description d;
  int errval = -99;
  testing::internal::CaptureStderr();
  olm_read_data_description(block, nullptr, d, &errval);
  // The text fixes the order of the messages too: dimensions, raster configuration, then offset.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Failed to read header value Dim_2\n"
            "WARNING: Failed to convert header value DataRasterConfiguration = q\n"
            "         Using DataRasterConfiguration = 1\n"
            "WARNING: Failed to convert header value DataValueOffset = xyz\n"
            "         Using DataValueOffset = 0\n");
  EXPECT_EQ(errval, CouldNotReadDimension);
  // The unreadable Dim_2 also discards the valid Dim_1, whereas a missing dimension keeps those
  // before it.
  EXPECT_EQ(d.Dim, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(d.RasterConfiguration, 1);
  EXPECT_EQ(d.DataValueOffset, 0);

  Symbol_List names = keys({{"DataType", "Real"}, {"ByteOrder", "Middle"}});
  olm_read_data_description(names, nullptr, d, &errval);
  // An unknown name gives the invalid value, not the default that an absent key gets.
  EXPECT_EQ(d.DataType, OLM_DT_INVALID);
  EXPECT_EQ(d.ByteOrder, OLM_BO_INVALID);
}

}  // namespace
