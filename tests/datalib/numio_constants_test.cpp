/*
 * Checks the table of named constants and units behind the dpconstant functions: its values,
 * lookup by whole key or by longest leading match, insertion, and the printed listings. The table
 * is state shared by the whole process, so a test that needs it fresh calls dpconstant_free and
 * then dpconstant_init, and the test that adds keys rebuilds it before ending. Tests that only
 * look up can start with an empty table, because the first dpconstant_search builds it. The level
 * set by numio_debug is shared too: above 0 it makes lookups print, so it is put back to 0 after
 * each use.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "datalib/numio/numio.h"

namespace {

// Relative tolerance for values computed as (prefix factor x base value) to a power.
constexpr double NUMIO_CONST_RTOL = 1e-14;

struct ConstRow {
  const char* key;
  double value;
};

// Looks the key up as a whole (last argument 0) and compares within a tolerance that scales with
// the value. For "h", 6.6260693e-34, it is about 6.6e-48; a fixed 1e-14 would accept even 0 there.
// A failing ASSERT leaves only this helper, so the caller's loop goes on with its next row.
void expect_key(const char* key, double value) {
  SCOPED_TRACE(key);
  const DPConstant* c = nullptr;
  ASSERT_EQ(dpconstant_search(key, &c, 0), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Key, key);
  EXPECT_NEAR(c->Value, value, std::fabs(value) * NUMIO_CONST_RTOL);
}

TEST(NumioConstants, TableHasExactly615Keys) {
  // Freeing first makes the counts independent of what earlier tests left in the table.
  dpconstant_free();
  EXPECT_EQ(dpconstant_count(), 0);
  ASSERT_EQ(dpconstant_init(), 0);
  EXPECT_EQ(dpconstant_count(), DPCONSTANT_NKEYS);
  // Pins the constant to a literal; compared only with each other, the table and the constant
  // could change together unnoticed.
  EXPECT_EQ(DPCONSTANT_NKEYS, 615);
  // Building again replaces values and adds nothing.
  ASSERT_EQ(dpconstant_init(), 0);
  EXPECT_EQ(dpconstant_count(), 615);
}

TEST(NumioConstants, SingleEntries) {
  // Every single entry of the building sequence.
  const ConstRow rows[] = {
      {"inf", 1.7976931348623157e+308},
      {"gamma", 0.5772156649015329},
      {"pi", 3.141592653589793},
      {"e", 2.718281828459045},
      {"rad", 1.0},
      {"mrad", 0.001},
      {"urad", 1e-06},
      {"deg", 0.017453292519943295},
      {"mdeg", 1.7453292519943296e-05},
      {"udeg", 1.7453292519943295e-08},
      {"gon", 0.015707963267948967},
      {"mgon", 1.5707963267948967e-05},
      {"ugon", 1.5707963267948965e-08},
      {"arcmin", 0.0002908882086657216},
      {"arcsec", 4.84813681109536e-06},
      {"sr", 1.0},
      {"k", 1.3806505e-23},
      {"me", 9.1093826e-31},
      {"mp", 1.67262171e-27},
      {"md", 3.34358335e-27},
      {"mn", 1.67492728e-27},
      {"NA", 6.0221415e+23},
      {"re", 2.817940325e-15},
      {"c", 299792458.0},
      {"ec", 1.60217653e-19},
      {"h", 6.6260693e-34},
      {"gN", 6.6742e-11},
      {"ga", 9.80665},
      {"u0", 1.2566370614359173e-06},
      {"e0", 8.854187817620389e-12},
      {"min", 60.0},
      {"hr", 3600.0},
      {"d", 86400.0},
      {"in", 0.0254},
      {"ft", 0.3048},
      {"yd", 0.9144},
      {"mile", 1609.344},
      {"sm", 1852.0},
      {"nmi", 1852.0},
      {"NM", 1852.0},
      {"Ao", 1e-10},
      {"kn", 0.5144444444444445},
      {"b", 1e-28},
      {"a", 100.0},
      {"ha", 10000.0},
      {"lb", 0.45359237},
      {"oz", 0.0283495},
      {"amu", 1.66053886e-27},
      {"erg", 1e-07},
      {"K", 1.0},
      {"mK", 0.001},
      {"uK", 1e-06},
      {"degK", 1.0},
      {"degC", 1.0},
      {"degF", 0.5555555555555556},
      {"p", 0.00980665},
      {"lbf", 4.4482216152605},
      {"pdl", 0.138255},
      {"dyn", 1e-05},
      {"atm", 101325.0},
      {"at", 98066.5},
      {"psi", 6894.757293168361},
      {"Torr", 133.3224},
      {"Byte", 1.0},
      {"kByte", 1000.0},
      {"MByte", 1000000.0},
      {"GByte", 1000000000.0},
      {"TByte", 1000000000000.0},
      {"PByte", 1000000000000000.0},
      {"EByte", 1e+18},
      {"ZByte", 1e+21},
      {"YByte", 1e+24},
      {"KiByte", 1024.0},
      {"MiByte", 1048576.0},
      {"GiByte", 1073741824.0},
      {"TiByte", 1099511627776.0},
      {"PiByte", 1125899906842624.0},
      {"EiByte", 1.152921504606847e+18},
      {"ZiByte", 1.1805916207174113e+21},
      {"YiByte", 1.2089258196146292e+24},
      {"B", 1.0},
      {"kB", 1000.0},
      {"MB", 1000000.0},
      {"GB", 1000000000.0},
      {"TB", 1000000000000.0},
      {"PB", 1000000000000000.0},
      {"EB", 1e+18},
      {"ZB", 1e+21},
      {"YB", 1e+24},
      {"KiB", 1024.0},
      {"MiB", 1048576.0},
      {"GiB", 1073741824.0},
      {"TiB", 1099511627776.0},
      {"PiB", 1125899906842624.0},
      {"EiB", 1.152921504606847e+18},
      {"ZiB", 1.1805916207174113e+21},
      {"YiB", 1.2089258196146292e+24},
  };
  for (const ConstRow& row : rows) expect_key(row.key, row.value);
  // "inf" is the largest double, not an IEEE infinity.
  const DPConstant* c = nullptr;
  ASSERT_EQ(dpconstant_search("inf", &c, 0), 0);
  // Exact on purpose: the relative tolerance in expect_key would also accept a value slightly
  // below DBL_MAX.
  EXPECT_EQ(c->Value, DBL_MAX);
}

// Samples the prefixed keys. The power applies to the prefix as well as to the base: "cm2" is
// (0.01)^2 = 1e-4 and "Ym3" is (1e24)^3 = 1e72. Not every base has the value 1: "g" is 0.001,
// which makes "kg" 1, and "hl" is 100 x 0.001 = 0.1.
TEST(NumioConstants, OneKeyOfEachFamily) {
  const ConstRow rows[] = {
      {"kC", 1e3},      {"mV", 1e-3},  {"pF", 1e-12},  {"MOhm", 1e6},  {"uS", 1e-6},
      {"mT", 1e-3},     {"kG", 0.1},   {"nWb", 1e-9},  {"uH", 1e-6},   {"mA", 1e-3},
      {"ns", 1e-9},     {"ms2", 1e-6}, {"s2", 1},      {"GHz", 1e9},   {"km", 1e3},
      {"ym", 1e-24},    {"cm2", 1e-4}, {"zm3", 1e-63}, {"mm3", 1e-9},  {"ml", 1e-6},
      {"kg", 1},        {"g", 0.001},  {"mmol", 1e-3}, {"MJ", 1e6},    {"keV", 1.60217653e-16},
      {"kcal", 4186.8}, {"MW", 1e6},   {"kN", 1e3},    {"hPa", 100},   {"mbar", 100},
      {"Ym", 1e24},     {"Ym2", 1e48}, {"Ym3", 1e72},  {"ys2", 1e-48}, {"hl", 0.1},
  };
  for (const ConstRow& row : rows) expect_key(row.key, row.value);
}

TEST(NumioConstants, MissingKeys) {
  // No deca prefix, no square with the prefix z, nothing that is not in the table.
  for (const char* key : {"dam", "daPa", "zm2", "zs2", "x", "", "Mile", "KB"}) {
    SCOPED_TRACE(key);
    // The pointer starts as a non-null dummy, so the null check below passes only if the search
    // itself clears it on a miss. It must not be dereferenced.
    const DPConstant* c = reinterpret_cast<const DPConstant*>(1);
    EXPECT_EQ(dpconstant_search(key, &c, 0), -1);
    EXPECT_EQ(c, nullptr);
  }
}

// With the last argument 1 the search takes the longest key that the text begins with and ignores
// the rest. "mm2x" gives "mm2" although "mm" is a key too; "zm2" falls back to "zm" because there
// is no such square; "dam" gives "d" because neither "da" nor "dam" is a key. Case decides between
// "mN" and "mn", and between "Mm" and "mm".
TEST(NumioConstants, LongestMatchAndCase) {
  struct Row {
    const char* text;
    const char* key;
  };
  const Row rows[] = {
      {"mn", "mn"},          {"mN", "mN"},        {"Mm", "Mm"},       {"mm", "mm"},
      {"min", "min"},        {"me", "me"},        {"mile", "mile"},   {"miles", "mile"},
      {"amu", "amu"},        {"am", "am"},        {"a", "a"},         {"atm", "atm"},
      {"at", "at"},          {"zm2", "zm"},       {"dam", "d"},       {"kg2", "kg"},
      {"pi(", "pi"},         {"gamma(", "gamma"}, {"degC2K", "degC"}, {"KiByte", "KiByte"},
      {"KiBytes", "KiByte"}, {"KiB", "KiB"},      {"mm2x", "mm2"},    {"keV_x", "keV"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const DPConstant* c = nullptr;
    ASSERT_EQ(dpconstant_search(row.text, &c, 1), 0);
    EXPECT_EQ(c->Key, row.key);
  }
  const DPConstant* c = nullptr;
  EXPECT_EQ(dpconstant_search("xyz", &c, 1), -1);
  // An empty text and a null text count as a plain miss, also when leading matches are allowed.
  EXPECT_EQ(dpconstant_search("", &c, 1), -1);
  EXPECT_EQ(dpconstant_search(nullptr, &c, 1), -1);
}

TEST(NumioConstants, InsertReplacesAndFamiliesRefuseLongNames) {
  const DPConstant* c = nullptr;
  ASSERT_EQ(dpconstant_insert("test", "m", "zzTest", 2.5, &c), 0);
  EXPECT_EQ(c->Value, 2.5);
  // The same key again, now without quantity and unit texts: the call succeeds and the new value
  // wins, which the fresh lookup below confirms.
  ASSERT_EQ(dpconstant_insert(nullptr, nullptr, "zzTest", 3.5, &c), 0);
  ASSERT_EQ(dpconstant_search("zzTest", &c, 0), 0);
  EXPECT_EQ(c->Value, 3.5);
  EXPECT_EQ(dpconstant_insert(nullptr, nullptr, "", 1.0, nullptr), -1);
  EXPECT_EQ(dpconstant_insert(nullptr, nullptr, nullptr, 1.0, nullptr), -1);
  // These two lengths straddle the limit of dpconstant_insert_unit, which takes 64 characters and
  // refuses 65. The square and cube variants already refuse 64.
  const std::string base64(64, 'Q');
  const std::string base65(65, 'Q');
  const int before = dpconstant_count();
  EXPECT_EQ(dpconstant_insert_unit(nullptr, nullptr, base65.c_str(), 1.0), -1);
  EXPECT_EQ(dpconstant_insert_unit2(nullptr, nullptr, base64.c_str(), 1.0), -1);
  EXPECT_EQ(dpconstant_insert_unit3(nullptr, nullptr, base64.c_str(), 1.0), -1);
  // A refused family must leave nothing behind, not even some of its prefixed keys.
  EXPECT_EQ(dpconstant_count(), before);
  EXPECT_EQ(dpconstant_insert_unit(nullptr, nullptr, base64.c_str(), 1.0), 0);
  // One accepted base name adds 20 keys in a single call.
  EXPECT_EQ(dpconstant_count(), before + 20);
  // Building anew drops the inserted keys.
  dpconstant_free();
  // Leaves the shared table without the test's own keys.
  ASSERT_EQ(dpconstant_init(), 0);
  EXPECT_EQ(dpconstant_count(), 615);
}

TEST(NumioConstants, PrintFormats) {
  // The table has to be empty here, since the texts are kept only if the debug level is above 0
  // while the table is being built. Once built, it keeps them after the level goes back to 0.
  dpconstant_free();
  numio_debug(1);  // keep quantity and unit texts
  ASSERT_EQ(dpconstant_init(), 0);
  numio_debug(0);
  testing::internal::CaptureStdout();
  // A second argument of 0 prints nothing, whatever the table holds.
  dpconstant_print(stdout, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  dpconstant_print(stdout, 1, 0);
  const std::string list = testing::internal::GetCapturedStdout();
  // Descending byte order: "zs" is the first key, "A" the last.
  EXPECT_EQ(list.rfind("   'zs' = 1e-21 s (time)\n   'zmol' = 1e-21 mol (molecular amount)\n", 0),
            0u);
  // Where one key begins another, descending order puts the longer one first, so "Ao" comes before
  // "A".
  const std::string tail = "   'Ao' = 1e-10 m (length)\n   'A' = 1 A (electric current)\n";
  EXPECT_EQ(list.substr(list.size() - tail.size()), tail);
  EXPECT_NE(list.find("   'inf' = 1.79769e+308 (infinity)\n"), std::string::npos);
  EXPECT_NE(list.find("   'mile' = 1609.34 m (length)\n"), std::string::npos);
  // Checks the order in the middle of the list as well: "mile" is followed directly by "mgon",
  // because 'i' sorts after 'g'.
  EXPECT_NE(list.find("   'mile' = 1609.34 m (length)\n   'mgon' "), std::string::npos);
  testing::internal::CaptureStdout();
  dpconstant_print(stdout, 1, 1);
  const std::string verbose = testing::internal::GetCapturedStdout();
  const std::string sep = "   -       -       -       -       -       -       -       -\n";
  // Calling rfind with position 0 can match only at the start, so this is a "begins with" test.
  // The first entry has no previous key, and its next key is the second line of the short list.
  EXPECT_EQ(verbose.rfind(sep +
                              "   Key               = zs\n"
                              "   Value             = 1e-21\n"
                              "   Quantity       = time\n"
                              "   Unit           = s\n"
                              "   Previous Key      = (no previous dpconstant)\n"
                              "   Next Key          = zmol\n" +
                              sep,
                          0),
            0u);
  EXPECT_NE(verbose.find("   Next Key          = (no next dpconstant)\n" + sep), std::string::npos);
  // Found entries are printed with the debug level above 0.
  numio_debug(1);
  testing::internal::CaptureStdout();
  const DPConstant* c = nullptr;
  // The trailing "x" shows that the matched key is printed, not the text searched for. This line
  // has more digits than the list, which shortens 1609.344 to 1609.34.
  dpconstant_search("keVx", &c, 1);
  numio_debug(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  keV = 1.60217653e-16 J (energy)\n");
  // With the debug level above 1 the table is printed when the first lookup builds it.
  dpconstant_free();
  numio_debug(2);
  testing::internal::CaptureStdout();
  // The table was just freed, so this lookup has to build it first. The output is therefore the
  // whole short list, followed by the line for the entry found.
  EXPECT_EQ(dpconstant_search("mm", &c, 0), 0);
  numio_debug(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), list + "  mm = 0.001 m (length)\n");
}

}  // namespace
