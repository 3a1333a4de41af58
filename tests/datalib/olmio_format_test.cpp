/*
 * Checks the helpers that translate between header texts and numbers: format versions, chain
 * numbers and their keys, block identifiers and compatibility keys. They need no data file, so the
 * tests call them directly, mostly from tables, and run a conversion both ways where the text
 * allows it. Rejected input must return false and leave the output alone, except for a version
 * without digits, which ends the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

TEST(OlmFormat, VersionTexts) {
  struct VersionCase {
    const char* text;
    uint16_t major;
    uint16_t minor;
    const char* printed;
  } cases[] = {
      {"2.42", 2, 42, "2.42"},  {"2.5", 2, 5, "2.05"},
      {"V 1.00", 1, 0, "1.00"}, {"2", 2, 0, "2.00"},
      {"2. 7", 2, 7, "2.07"},   {"3.100", 3, 100, "3.100"},
      {"x9.1y", 9, 1, "9.01"},  {"99999.1", 65535, 1, "65535.01"},
  };
  // Characters around the numbers are skipped, a missing minor version counts as 0, and printing
  // pads the minor to two digits. A major of 99999 is held at 65535, the largest uint16_t.
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.text);
    Data_Format_Version v = olm_string2version(c.text);
    EXPECT_EQ(v.Major, c.major);
    EXPECT_EQ(v.Minor, c.minor);
    EXPECT_EQ(olm_version2string(v), c.printed);
  }
  // "2.5" is below the current version.
  EXPECT_LT(
      olm_compare_versions(olm_string2version("2.5"), olm_string2version(DATA_FORMAT_VERSION)), 0);
  EXPECT_GT(olm_compare_versions(olm_string2version("3.0"), olm_string2version("2.42")), 0);
  EXPECT_EQ(olm_compare_versions(Data_Format_Version{}, olm_string2version("2.42")), 0);
  // The call runs in a child process, because it exits instead of returning.
  EXPECT_EXIT(olm_string2version("none"), testing::ExitedWithCode(255),
              "SEVERE ERROR converting version string \"none\"\n");
}

TEST(OlmFormat, ChainKeysAndNumbers) {
  struct ChainCase {
    int32_t number;
    const char* key;
  } cases[] = {{0, "General"},
               {1, "Image.Psd"},
               {-1, "Image.Error"},
               {2, "Image.Psd.2"},
               {-2, "Image.Error.2"},
               {17, "Image.Psd.17"},
               {-2147483647 - 1, "Image.Error.2147483648"}};
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(olm_chain_key_default(c.number), c.key);
    int32_t number = 12345;
    // The key of the smallest int32_t carries 2147483648, which is beyond the positive int32_t
    // range, so only the direction from number to key is checked for it.
    if (c.number != -2147483647 - 1) {
      EXPECT_TRUE(olm_chain_number(c.key, &number));
      EXPECT_EQ(number, c.number);
    }
  }
  int32_t number = 12345;
  for (const char* other : {"Image", "Image.Psd.", "Image.Psd.0", "Image.Psd.x", "Image.PsdX",
                            "Image.Error.-1", "Generals", "", "Image.Psd.99999999999"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(olm_chain_number(other, &number));
  }
  // Still the starting value: none of the rejected keys wrote to number.
  EXPECT_EQ(number, 12345);
  EXPECT_TRUE(olm_chain_number("image.error.3", &number));
  EXPECT_EQ(number, -3);

  EXPECT_EQ(olm_chain_datakey(1), "OLM_DataKey-1");
  // The number is printed as unsigned 32-bit, so -1 becomes 2^32 - 1 = 4294967295.
  EXPECT_EQ(olm_chain_datakey(-1), "OLM_DataKey-4294967295");
  Symbol_List general;
  olm_put_string(general, "OLM_DataKey-1", "Image.Psd");
  olm_put_string(general, "OLM_DataKey-4294967295", "Variance.Data");
  // A name stored in the general header replaces the default Image.Error; chain 3 has no entry
  // there and falls back to its default.
  EXPECT_EQ(olm_chain_key(&general, -1), "Variance.Data");
  EXPECT_EQ(olm_chain_key(&general, 3), "Image.Psd.3");
  EXPECT_EQ(olm_chain_key(&general, 0), "General");
  EXPECT_EQ(olm_chain_key(nullptr, -1), "Image.Error");
}

TEST(OlmFormat, BlockIdentifiersAndCompatibilityKeys) {
  std::string block, chain;
  EXPECT_TRUE(olm_split_block_id("1.Image.Psd", block, chain));
  EXPECT_EQ(block, "1");
  EXPECT_EQ(chain, "Image.Psd");
  // The split is at the first dot, and the part before it may be empty; a text without a dot is
  // refused.
  EXPECT_TRUE(olm_split_block_id(".x", block, chain));
  EXPECT_EQ(block, "");
  EXPECT_FALSE(olm_split_block_id("12", block, chain));

  EXPECT_EQ(olm_header_id(2), "EH:000002:000000:000000");
  // Six digits are a minimum width, so a longer number is kept whole.
  EXPECT_EQ(olm_header_id(1234567), "EH:1234567:000000:000000");

  // The ending .Psd is dropped in any case of letters, but only at the very end of the key.
  EXPECT_EQ(olm_chain_compat_key("Image.Psd"), "Image");
  EXPECT_EQ(olm_chain_compat_key("Image.PSD"), "Image");
  EXPECT_EQ(olm_chain_compat_key("Image.Error"), "Image.Error");
  EXPECT_EQ(olm_chain_compat_key("Image.Psd.2"), "Image.Psd.2");
  EXPECT_EQ(olm_chain_compat_key(".Psd"), "");
}

}  // namespace
