/*
 * Checks the conversion of stored image arrays into native elements in standard pixel order. Test
 * images are computed rather than listed: a formula gives the value of each pixel, stored_image
 * lays those values out in a chosen element type, byte order, raster configuration and offset, and
 * the converted block must give the formula's values back. fill_block hands the bytes to a
 * Data_Array and resets the fields a conversion changes, so one block can serve several calls in a
 * row. The remaining tests cover who owns the array, which memory receives the output, and that a
 * refused conversion leaves the stored bytes as they were.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

namespace {

// The extents differ so that swapped axes show up. Their product, 6 elements, is built into the
// byte counts 12, 24 and 48 used below, so they cannot change alone.
constexpr int32_t OLMTEST_D1 = 3;  // standard dimensions of the test images
constexpr int32_t OLMTEST_D2 = 2;

// Order vectors of the 8 two-dimensional raster configurations.
constexpr int32_t OLMTEST_ORDERS[9][2] = {{0, 0}, {1, 2},  {-1, 2}, {1, -2}, {-1, -2},
                                          {2, 1}, {2, -1}, {-2, 1}, {-2, -1}};

// Element bytes of a bit pattern in the given byte order.
void put_bits(unsigned char* dst, uint64_t bits, size_t item, int byte_order) {
  // For the 2-byte pattern 0x0102, high byte first uses shifts 8 and 0 and stores 01 02; low byte
  // first stores 02 01. Bits above the item size are dropped.
  for (size_t i = 0; i < item; ++i) {
    size_t shift = byte_order == OLM_BO_HIGH_BYTE_FIRST ? item - 1 - i : i;
    dst[i] = static_cast<unsigned char>(bits >> (8 * shift));
  }
}

// Returns the pattern in the low bytes, where put_bits takes it from. A signed short of -993
// becomes a sign-extended 64-bit number whose low two bytes are 0xFC1F.
uint64_t bits_of(double raw, int dtype) {
  switch (dtype) {
    case OLM_DT_UNSIGNED_BYTE:
    case OLM_DT_SIGNED_BYTE:
    case OLM_DT_UNSIGNED_SHORT:
    case OLM_DT_SIGNED_SHORT:
    case OLM_DT_UNSIGNED_INTEGER:
    case OLM_DT_SIGNED_INTEGER:
      // The step through int64_t is needed because converting a negative double straight to an
      // unsigned type is undefined.
      return static_cast<uint64_t>(static_cast<int64_t>(raw));
    case OLM_DT_FLOAT_VALUE: {
      float f = static_cast<float>(raw);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      return u;
    }
    // Types not listed above are stored as the 8 bytes of a double.
    default: {
      uint64_t u;
      std::memcpy(&u, &raw, 8);
      return u;
    }
  }
}

// Value of the standard pixel (d1, d2).
double standard_value(int32_t d1, int32_t d2) {
  // Over the 3 x 2 image this gives six different whole numbers from 7 to 127, so a misplaced
  // pixel is noticed, the largest still fits a signed byte, and float holds them exactly.
  return 10.0 * d1 + 100.0 * d2 + 7.0;
}

// The stored bytes of the test image in raster configuration r: stored axis k
// runs along standard axis |order[k]|, reversed for a negative sign.
std::vector<unsigned char> stored_image(int r, int dtype, int byte_order, int32_t offset) {
  const int32_t dims[3] = {0, OLMTEST_D1, OLMTEST_D2};
  const int32_t* order = OLMTEST_ORDERS[r];
  // The stored row length follows the axis that runs fastest: configuration 5 has order {2, 1}, so
  // its rows hold 2 elements and there are 3 of them.
  int32_t s_dim1 = dims[std::abs(order[0])];
  int32_t s_dim2 = dims[std::abs(order[1])];
  size_t item = olm_data_sizeof(dtype);
  std::vector<unsigned char> bytes(static_cast<size_t>(s_dim1 * s_dim2) * item);
  for (int32_t s2 = 0; s2 < s_dim2; ++s2) {
    for (int32_t s1 = 0; s1 < s_dim1; ++s1) {
      int32_t d[3] = {0, 0, 0};
      const int32_t s[2] = {s1, s2};
      // In configuration 2, order {-1, 2}, stored element (0, 0) gets d[1] = 3 - 1 - 0 = 2 and
      // d[2] = 0, so the first stored value is that of pixel (2, 0), 27.
      for (int k = 0; k < 2; ++k) {
        int a = std::abs(order[k]);
        d[a] = order[k] > 0 ? s[k] : dims[a] - 1 - s[k];
      }
      // The offset is taken off here because the conversion has to add it back to reach the
      // standard value.
      double raw = standard_value(d[1], d[2]) - offset;
      put_bits(&bytes[static_cast<size_t>(s1 + s2 * s_dim1) * item], bits_of(raw, dtype), item,
               byte_order);
    }
  }
  return bytes;
}

// The block gets its own copy, so callers can fill it again from the same bytes after a conversion
// has overwritten or replaced the array.
void fill_block(Data_Array& block, const std::vector<unsigned char>& bytes, int dtype,
                int byte_order, int32_t raster, int32_t offset) {
  auto store = std::make_unique<unsigned char[]>(bytes.size());
  std::memcpy(store.get(), bytes.data(), bytes.size());
  olm_buffer_own(block.Buffer, std::move(store), bytes.size());
  block.DataLen = bytes.size();
  block.DataType = dtype;
  block.DataByteOrder = byte_order;
  block.DataRasterConfiguration = raster;
  block.DataValueOffset = offset;
  // Element 0 is the number of dimensions, followed by the extents and a closing 0. The extents
  // are the standard ones even for rasters that swap the axes.
  block.DimStore = {2, OLMTEST_D1, OLMTEST_D2, 0};
  // A successful conversion sets this flag, so a block that is used again needs it cleared.
  block.DataExternal = false;
}

// Pointer, size and owner of a block's array change together, and the dimension array is
// taken from DimStore each time: growing or moving it leaves nothing stale behind.
TEST(OlmRenorm, BufferOwnershipAndDimensionsStayInStep) {
  Data_Array a;
  EXPECT_EQ(a.Buffer.Data(), nullptr);
  EXPECT_EQ(a.Buffer.DataBufferLen(), 0u);
  EXPECT_FALSE(a.Buffer.ExternalDataAlloc());
  EXPECT_EQ(a.DataDim(), nullptr);

  unsigned char callers[8] = {};
  olm_buffer_borrow(a.Buffer, callers, sizeof callers);
  EXPECT_EQ(a.Buffer.Data(), callers);
  EXPECT_EQ(a.Buffer.DataBufferLen(), sizeof callers);
  EXPECT_TRUE(a.Buffer.ExternalDataAlloc());

  auto store = std::make_unique<unsigned char[]>(16);
  // The address is kept before the move, which leaves store empty.
  unsigned char* const own = store.get();
  olm_buffer_own(a.Buffer, std::move(store), 16);
  EXPECT_EQ(a.Buffer.Data(), own);
  EXPECT_EQ(a.Buffer.DataBufferLen(), 16u);
  EXPECT_FALSE(a.Buffer.ExternalDataAlloc());
  own[15] = 1;  // the library's memory is alive

  // Borrowing releases the owned array; no array has no length and no owner.
  olm_buffer_borrow(a.Buffer, nullptr, 5);
  EXPECT_EQ(a.Buffer.Data(), nullptr);
  EXPECT_EQ(a.Buffer.DataBufferLen(), 0u);
  EXPECT_FALSE(a.Buffer.ExternalDataAlloc());

  a.DimStore = {1, 3, 0};
  // The vector has to move to a larger allocation; a pointer remembered from before would now
  // dangle, so DataDim has to follow DimStore.
  for (int32_t k = 0; k < 1000; ++k) a.DimStore.push_back(0);  // reallocates
  ASSERT_NE(a.DataDim(), nullptr);
  EXPECT_EQ(a.DataDim(), a.DimStore.data());
  EXPECT_EQ(a.DataDim()[1], 3);
  olm_buffer_own(a.Buffer, std::make_unique<unsigned char[]>(4), 4);
  Data_Array moved = std::move(a);
  EXPECT_EQ(moved.DataDim()[1], 3);
  EXPECT_EQ(moved.DataDim(), moved.DimStore.data());
  EXPECT_EQ(moved.Buffer.DataBufferLen(), 4u);
  EXPECT_FALSE(moved.Buffer.ExternalDataAlloc());
}

// Runs every combination of 8 element types, 2 byte orders, 8 rasters and 3 output types, 384
// conversions in all.
TEST(OlmRenorm, ByteOrdersOffsetsAndRasterConfigurations) {
  struct TypeCase {
    int dtype;
    // Offsets keep the raw values inside each type and make some negative: signed short with 1000
    // stores -993 to -873, signed byte with 100 stores -93 to 27.
    int32_t offset;
  } types[] = {{OLM_DT_SIGNED_SHORT, 1000}, {OLM_DT_UNSIGNED_SHORT, -100},
               {OLM_DT_SIGNED_INTEGER, -7}, {OLM_DT_UNSIGNED_INTEGER, 0},
               {OLM_DT_UNSIGNED_BYTE, 0},   {OLM_DT_SIGNED_BYTE, 100},
               {OLM_DT_FLOAT_VALUE, 3},     {OLM_DT_DOUBLE_VALUE, 0}};
  for (const TypeCase& t : types) {
    for (int byte_order : {OLM_BO_LOW_BYTE_FIRST, OLM_BO_HIGH_BYTE_FIRST}) {
      for (int r = 1; r <= 8; ++r) {
        for (int mtype : {OLM_MT_FLOAT, OLM_MT_DOUBLE, OLM_MT_LONG}) {
          SCOPED_TRACE(std::string(olm_datatype2string(t.dtype)) + " " +
                       olm_byteorder2string(byte_order) + " raster " + std::to_string(r) + " as " +
                       MachineType2String(mtype));
          Data_Array block;
          fill_block(block, stored_image(r, t.dtype, byte_order, t.offset), t.dtype, byte_order, r,
                     t.offset);
          int errval = -99;
          olm_renorm_data_array(block, nullptr, 0, mtype, &errval);
          ASSERT_EQ(errval, RoutineSucceeded);
          ASSERT_EQ(block.DataLen, 6 * olm_machine_sizeof(mtype));
          for (int32_t d2 = 0; d2 < OLMTEST_D2; ++d2) {
            for (int32_t d1 = 0; d1 < OLMTEST_D1; ++d1) {
              // The output is in standard order whatever the stored raster was: pixel (2, 1) is
              // element 2 + 1 * 3 = 5.
              size_t at = static_cast<size_t>(d1 + d2 * OLMTEST_D1);
              const auto* bytes = static_cast<const unsigned char*>(block.Buffer.Data());
              double got;
              if (mtype == OLM_MT_FLOAT) {
                float f;
                std::memcpy(&f, bytes + at * 4, 4);
                got = f;
              } else if (mtype == OLM_MT_DOUBLE) {
                std::memcpy(&got, bytes + at * 8, 8);
              } else {
                // An OLM_MT_LONG element is read as 4 bytes; a C++ long has 8 on many 64-bit
                // systems.
                int32_t l;
                std::memcpy(&l, bytes + at * 4, 4);
                got = l;
              }
              EXPECT_EQ(got, standard_value(d1, d2)) << d1 << "," << d2;
            }
          }
          // The description must change along with the bytes: an offset left at 1000, for
          // instance, would be added again by a second conversion.
          EXPECT_EQ(block.DataByteOrder, olm_byteorder());
          EXPECT_EQ(block.DataRasterConfiguration, 1);
          EXPECT_EQ(block.DataValueOffset, 0);
          EXPECT_EQ(block.DataType, 0);
          EXPECT_TRUE(block.DataExternal);
          EXPECT_FALSE(block.Buffer.ExternalDataAlloc());
        }
      }
    }
  }
}

// The bytes 01 02 mean 1 * 256 + 2 = 258 with the high byte first, whatever the order of the
// machine.
TEST(OlmRenorm, HighByteFirstShortOnThisMachine) {
  Data_Array block;
  fill_block(block, {0x01, 0x02}, OLM_DT_SIGNED_SHORT, OLM_BO_HIGH_BYTE_FIRST, 1, 0);
  // Two bytes hold a single short, so the 3 x 2 dimensions set by fill_block are replaced
  // afterwards.
  block.DimStore = {1, 1, 0};
  int errval = -99;
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_SHORT, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  int16_t value;
  std::memcpy(&value, block.Buffer.Data(), 2);
  EXPECT_EQ(value, 258);

  // Fixed byte order is never swapped.
  fill_block(block, {0x01, 0x02}, OLM_DT_SIGNED_SHORT, OLM_BO_FIXED_BYTE_ORDER, 1, 0);
  block.DimStore = {1, 1, 0};
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_SHORT, &errval);
  // The expected value is the machine's own reading of the two bytes, 513 or 258 depending on its
  // byte order.
  int16_t native;
  const unsigned char raw[2] = {0x01, 0x02};
  std::memcpy(&native, raw, 2);
  std::memcpy(&value, block.Buffer.Data(), 2);
  EXPECT_EQ(value, native);
}

TEST(OlmRenorm, OutputBuffers) {
  // Six shorts take 12 bytes; as float they need 24 and as double 48, which decides below whether
  // a buffer is large enough.
  const std::vector<unsigned char> shorts =
      stored_image(1, OLM_DT_SIGNED_SHORT, olm_byteorder(), 0);
  int errval = -99;

  // A caller's buffer receives the output and the block refers to it.
  Data_Array block;
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, olm_byteorder(), 1, 0);
  float out[6];
  olm_renorm_data_array(block, out, sizeof(out), OLM_MT_FLOAT, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_EQ(block.Buffer.Data(), out);
  EXPECT_TRUE(block.Buffer.ExternalDataAlloc());
  EXPECT_EQ(block.Buffer.DataBufferLen(), sizeof(out));
  EXPECT_EQ(out[5], standard_value(2, 1));

  // Without a buffer a large enough own array is converted in place.
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, olm_byteorder(), 1, 0);
  void* own = block.Buffer.Data();
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_SHORT, &errval);
  EXPECT_EQ(block.Buffer.Data(), own);
  // A too small own array is replaced by a new one.
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, olm_byteorder(), 1, 0);
  own = block.Buffer.Data();
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_DOUBLE, &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_NE(block.Buffer.Data(), own);
  EXPECT_FALSE(block.Buffer.ExternalDataAlloc());
  EXPECT_EQ(block.Buffer.DataBufferLen(), 48u);

  // The block's own array given as buffer counts as no buffer.
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, olm_byteorder(), 1, 0);
  // Were the array taken for a caller's buffer, the block would be marked as not owning its own
  // memory.
  olm_renorm_data_array(block, block.Buffer.Data(), block.Buffer.DataBufferLen(), OLM_MT_SHORT,
                        &errval);
  EXPECT_EQ(errval, RoutineSucceeded);
  EXPECT_FALSE(block.Buffer.ExternalDataAlloc());

  // Too small: a caller's buffer, or a caller-owned block array without buffer.
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, olm_byteorder(), 1, 0);
  // Five floats are 20 bytes, one element short of the 24 needed.
  float small[5];
  testing::internal::CaptureStderr();
  olm_renorm_data_array(block, small, sizeof(small), OLM_MT_FLOAT, &errval);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: renorm_data_array: allocated buffer < 24 bytes\n");
  EXPECT_EQ(errval, DataBufferTooSmall);
  EXPECT_FALSE(block.DataExternal);

  unsigned char callers[12];
  std::memcpy(callers, shorts.data(), 12);
  // A caller's 12 bytes cannot be swapped for a larger allocation as an owned array can, so the
  // call has to fail.
  olm_buffer_borrow(block.Buffer, callers, sizeof(callers));
  testing::internal::CaptureStderr();
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_FLOAT, &errval);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: renorm_data_array: allocated buffer < 24 bytes\n");
  EXPECT_EQ(errval, DataBufferTooSmall);
}

TEST(OlmRenorm, FailuresLeaveTheStoredArray) {
  int errval = -99;
  Data_Array block;
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_FLOAT, &errval);
  EXPECT_EQ(errval, ExternalData);

  // Starting from the order this machine does not use makes a byte swap done before the failure
  // visible in the comparison.
  const int foreign =
      olm_byteorder() == OLM_BO_LOW_BYTE_FIRST ? OLM_BO_HIGH_BYTE_FIRST : OLM_BO_LOW_BYTE_FIRST;
  const std::vector<unsigned char> shorts = stored_image(1, OLM_DT_SIGNED_SHORT, foreign, 0);
  fill_block(block, shorts, OLM_DT_SIGNED_SHORT, foreign, 1, 0);
  block.DimStore.clear();
  olm_renorm_data_array(block, nullptr, 0, OLM_MT_FLOAT, &errval);
  EXPECT_EQ(errval, MissingArrayDimensions);

  // The overflow rows rest on 98067 * 98067 = 9617136489, which does not fit 32 bits, and on 65536
  // to the fourth power, 2^64, which wraps to 0 in 64 bits.
  struct FailCase {
    const char* name;
    int dtype;
    int mtype;
    int32_t raster;
    size_t datalen;
    std::vector<int32_t> dim = {};  // empty: the test image's dimensions
  } cases[] = {
      {"64-bit data", OLM_DT_SIGNED_64, OLM_MT_FLOAT, 1, 48},
      {"requested unsigned char", OLM_DT_SIGNED_SHORT, OLM_MT_UNSIGNED_CHAR, 1, 12},
      {"requested long double", OLM_DT_SIGNED_SHORT, OLM_MT_LONG_DOUBLE, 1, 12},
      {"array shorter than its dimensions", OLM_DT_SIGNED_SHORT, OLM_MT_FLOAT, 1, 10},
      {"invalid raster configuration", OLM_DT_SIGNED_SHORT, OLM_MT_FLOAT, 9, 12},
      // Dimensions whose product passes 4294967295 must not count as an empty array.
      {"element count overflows, reordered",
       OLM_DT_UNSIGNED_BYTE,
       OLM_MT_DOUBLE,
       5,
       1,
       {2, 98067, 98067, 0}},
      {"element count overflows, standard raster",
       OLM_DT_UNSIGNED_BYTE,
       OLM_MT_DOUBLE,
       1,
       1,
       {2, 98067, 98067, 0}},
      {"element count overflows in 64 bits",
       OLM_DT_FLOAT_VALUE,
       OLM_MT_FLOAT,
       1,
       48,
       {4, 65536, 65536, 65536, 65536, 0}},
      {"negative dimension", OLM_DT_SIGNED_SHORT, OLM_MT_FLOAT, 5, 12, {2, -3, 2, 0}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = shorts;
    // Padding to 48 bytes gives every row the same amount of memory to compare; DataLen below
    // states the length the block claims.
    bytes.resize(48);
    fill_block(block, bytes, c.dtype, foreign, c.raster, 0);
    block.DataLen = c.datalen;
    if (!c.dim.empty()) block.DimStore = c.dim;
    testing::internal::CaptureStderr();
    olm_renorm_data_array(block, nullptr, 0, c.mtype, &errval);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(errval, DataConversionFailed);
    EXPECT_EQ(std::memcmp(block.Buffer.Data(), bytes.data(), 48), 0);
    EXPECT_EQ(block.DataByteOrder, foreign);
    EXPECT_FALSE(block.DataExternal);
  }
}

}  // namespace
