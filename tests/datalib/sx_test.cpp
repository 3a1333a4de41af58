#include "datalib/sx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "datalib/raster.h"
#include "datalib/rot3d.h"
#include "datalib/tilt3d.h"

namespace {

constexpr double SX_TEST_TOL = 1e-9;  // agreement of values computed along different paths
constexpr double SX_TEST_PI = std::numbers::pi;

// The fields of a set by name, for comparisons field by field.
struct SxTestField {
  const char* name;
  double value;
  int flag;
};

// Flattens a set into a list of fixed order, so that index i means the same field in any two
// lists. The integer fields are widened to double, which holds every int32_t exactly, and one
// comparison loop then serves both kinds. A field left out here would go unchecked in every test
// that compares whole sets.
std::vector<SxTestField> sx_test_fields(const SXParams& p) {
  return {{"pro", double(p.pro.V), p.pro.I},
          {"ori", double(p.ori.V), p.ori.I},
          {"axis1", double(p.axis1.V), p.axis1.I},
          {"axis2", double(p.axis2.V), p.axis2.I},
          {"dim1", double(p.dim1.V), p.dim1.I},
          {"dim2", double(p.dim2.V), p.dim2.I},
          {"off1", p.off1.V, p.off1.I},
          {"off2", p.off2.V, p.off2.I},
          {"bis1", p.bis1.V, p.bis1.I},
          {"bis2", p.bis2.V, p.bis2.I},
          {"ras1", p.ras1.V, p.ras1.I},
          {"ras2", p.ras2.V, p.ras2.I},
          {"pix1", p.pix1.V, p.pix1.I},
          {"pix2", p.pix2.V, p.pix2.I},
          {"cen1", p.cen1.V, p.cen1.I},
          {"cen2", p.cen2.V, p.cen2.I},
          {"dis", p.dis.V, p.dis.I},
          {"rot1", p.rot1.V, p.rot1.I},
          {"rot2", p.rot2.V, p.rot2.I},
          {"rot3", p.rot3.V, p.rot3.I},
          {"wvl", p.wvl.V, p.wvl.I},
          {"bcen1", p.bcen1.V, p.bcen1.I},
          {"bcen2", p.bcen2.V, p.bcen2.I},
          {"bdis", p.bdis.V, p.bdis.I},
          {"tilt1", p.tilt1.V, p.tilt1.I},
          {"tilt2", p.tilt2.V, p.tilt2.I},
          {"tilt3", p.tilt3.V, p.tilt3.I}};
}

void sx_test_expect_same(const SXParams& actual, const SXParams& expected) {
  const std::vector<SxTestField> a = sx_test_fields(actual);
  const std::vector<SxTestField> e = sx_test_fields(expected);
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(a[i].name);
    // The tolerance grows with the expected value but does not fall below 1e-9: an expected 500
    // may be off by 5e-7, an expected 0.25 by 1e-9. Flags have no tolerance.
    EXPECT_NEAR(a[i].value, e[i].value, SX_TEST_TOL * std::max(1.0, std::fabs(e[i].value)));
    EXPECT_EQ(a[i].flag, e[i].flag);
  }
}

SXParams sx_test_empty() {
  SXParams p;
  sx_init_params(&p);
  return p;
}

// A Saxs set in orientation ori with every standard parameter given and the raster regions
// known; the beam description is left to the completion.
SXParams sx_test_standard_set(int32_t ori) {
  SXParams p = sx_test_empty();
  p.pro = {1, 1};
  p.ori = {ori, 1};
  p.axis1 = {1, 1};
  p.axis2 = {3, 1};
  // The lengths differ, as do the axis types, pixel sizes and offsets, so an exchange of the two
  // axes shows up in the results instead of cancelling out.
  p.dim1 = {7, 1};
  p.dim2 = {5, 1};
  p.off1 = {3.0, 1};
  p.off2 = {-2.0, 1};
  p.bis1 = {2.0, 1};
  p.bis2 = {3.0, 1};
  // The region counts unbinned pixels: 40 / 2 = 20 binned ones along axis 1 and 30 / 3 = 10 along
  // axis 2. Reversing axis 1 therefore gives the offset 20 - 3 - 7 = 10, and reversing axis 2
  // gives 10 + 2 - 5 = 7.
  p.ras1 = {40.0, 1};
  p.ras2 = {30.0, 1};
  p.pix1 = {1e-4, 1};
  p.pix2 = {2e-4, 1};
  p.cen1 = {5.5, 1};
  p.cen2 = {1.5, 1};
  p.dis = {0.25, 1};
  p.rot1 = {0.1, 1};
  p.rot2 = {-0.2, 1};
  p.rot3 = {0.3, 1};
  p.wvl = {1e-10, 1};
  return p;
}

// Completes a set in its own orientation, with rotations enabled; nothing may be printed.
SXParams sx_test_complete(const SXParams& in) {
  SXParams out;
  // Starts at a value that is not SX_SUCCESS, so a call that forgets to report its status fails
  // the check below.
  int errval = -1;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The checks are EXPECT and not ASSERT because ASSERT returns without a value, which does not
  // compile in a function that returns a set. Both captures must be fetched before the next one
  // starts, since googletest allows one capturer per stream.
  EXPECT_EQ(sx_tf_params(&out, &in, 0, 1, &errval), &out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(errval, SX_SUCCESS);
  return out;
}

std::string sx_test_errtext(int errval) {
  char buffer[64];
  // The returned pointer refers to the local buffer; building the std::string copies the text
  // before the buffer goes out of scope.
  return sx_errval2str(buffer, sizeof buffer, errval);
}

TEST(Sx, DefaultsAndAllocation) {
  SXParams p;
  // Fills the set with a non-default byte pattern first, so a field that the initialisation skips
  // cannot pass by happening to hold its default.
  std::memset(&p, 0x5a, sizeof p);
  ASSERT_EQ(sx_init_params(&p), &p);
  // Aggregate initialisation follows the declaration order of the fields. Every flag is 0: a
  // default is a value to calculate with, not one that counts as known.
  const SXParams expected = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {0, 0}, {1, 0}, {0, 0},
                             {0, 0}, {1, 0}, {1, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0},
                             {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0},
                             {0, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}};
  sx_test_expect_same(p, expected);
  EXPECT_EQ(sx_init_params(nullptr), nullptr);

  SXParams q;
  std::memset(&q, 0x5a, sizeof q);
  // Given a set, sx_new resets it in place and returns it; given null, it allocates one that the
  // caller must release with sx_free. As sx_free returns null, its result can be assigned back to
  // the pointer.
  EXPECT_EQ(sx_new(&q), &q);
  sx_test_expect_same(q, expected);
  SXParams* fresh = sx_new(nullptr);
  ASSERT_NE(fresh, nullptr);
  sx_test_expect_same(*fresh, expected);
  EXPECT_EQ(sx_free(fresh), nullptr);
  EXPECT_EQ(sx_free(nullptr), nullptr);

  SXParams copy;
  EXPECT_EQ(sx_cp_params(&copy, &p), &copy);
  sx_test_expect_same(copy, p);
  EXPECT_EQ(sx_cp_params(nullptr, &p), nullptr);
  EXPECT_EQ(sx_cp_params(&copy, nullptr), nullptr);
  EXPECT_STREQ(SXPARAMS,
               "#pro ori axis1 axis2 dim1 dim2 off1 off2 bis1 bis2 ras1 ras2 pix1 pix2 cen1 cen2 "
               "dis rot1 rot2 rot3 wvl bcen1 bcen2 bdis tilt1 tilt2 tilt3");
}

TEST(Sx, ErrorTexts) {
  const char* texts[] = {"success",
                         "NULL pointer",
                         "invalid projection",
                         "invalid orientation",
                         "invalid axis type",
                         "memory allocation error",
                         "order calculation error",
                         "matrix calculation error",
                         "angle calculation error",
                         "beam center calculation error",
                         "beam distance calculation error",
                         "center calculation error",
                         "distance calculation error",
                         "copying error",
                         "array size too small",
                         "raster error"};
  // The position in the table is the error value, so this loop also pins the numbering: value 3
  // must read "invalid orientation", which is the number the trace test further down looks for.
  for (int e = 0; e < 16; ++e) EXPECT_EQ(sx_test_errtext(e), texts[e]) << e;
  EXPECT_EQ(sx_test_errtext(-1), "error value");
  // The first value past the table and the negative one above both fall back to the generic text
  // instead of indexing outside the range.
  EXPECT_EQ(sx_test_errtext(SX_RASTER_ERROR + 1), "error value");

  char small[8];
  std::memset(small, 'x', sizeof small);
  // A buflen of 6 leaves room for five characters and the terminator, so "raster error" is cut to
  // "raste". A buflen of 1 holds just the terminator and gives an empty string, while 0 cannot
  // hold even that and gives null.
  EXPECT_EQ(sx_errval2str(small, 6, SX_RASTER_ERROR), small);
  EXPECT_STREQ(small, "raste");
  EXPECT_EQ(small[6], 'x');  // nothing written past buflen
  EXPECT_STREQ(sx_errval2str(small, 1, SX_SUCCESS), "");
  EXPECT_EQ(sx_errval2str(small, 0, SX_SUCCESS), nullptr);
  EXPECT_EQ(sx_errval2str(nullptr, 8, SX_SUCCESS), nullptr);
}

TEST(Sx, DebugSwitchesVersionAndUsage) {
  EXPECT_STREQ(sx_usage2str(),
               "verbose:0x1,level:0x6,showdata:0x8,showtemp:0x10,sxdebug:0x20,sxraster:0x40");
  const std::string version = sx_version();
  // rfind with start position 0 can match at the very beginning only, so a result of 0 means that
  // the text starts with this prefix.
  EXPECT_EQ(version.rfind("sx : V1.12", 0), 0u) << version;
  EXPECT_NE(version.find("2014-07-06"), std::string::npos) << version;

  testing::internal::CaptureStdout();
  // The level sits in the bits 0x6 and is read shifted down by one: 0x4 gives 2, and both bits
  // together give 3. The showdata bit 0x8 lies outside that mask and does not disturb it.
  EXPECT_EQ(sx_debug_set(SX_SHOWDATA | 0x4), 0);
  EXPECT_EQ(sx_debug(), SX_SHOWDATA | 0x4);
  EXPECT_EQ(sx_level(), 2);
  EXPECT_EQ(sx_debug_set(SX_LEVEL), 0);
  EXPECT_EQ(sx_level(), 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // printed only with SX_DEBUG

  // The raster switch turns on the raster module's trace lines.
  sx_debug_set(SX_RASTER_DEBUG);
  testing::internal::CaptureStdout();
  raster_inversion(6);
  const std::string trace = testing::internal::GetCapturedStdout();
  sx_debug_set(0);
  EXPECT_NE(trace.find("BEGIN"), std::string::npos) << trace;
  testing::internal::CaptureStdout();
  // The same call must now be silent, which shows that clearing the switches also reaches the
  // raster module and not just the value that sx_debug returns.
  raster_inversion(6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sx_debug(), 0u);
  EXPECT_EQ(sx_level(), 0);
}

TEST(Sx, PrintsOneLinePerFieldMarkingSetFields) {
  SXParams p = sx_test_empty();
  p.pro.I = 1;
  p.rot1 = {SX_TEST_PI / 2, 1};
  p.dis = {0.5, 1};
  char* text = nullptr;
  size_t size = 0;
  // The stream writes to a buffer that it allocates itself. text and size are dependable only
  // after a flush or fclose, so the stream is closed before they are read, and the buffer then
  // belongs to the test, which frees it.
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  sx_pr_params(out, &p);
  std::fclose(out);
  const std::string printed(text, size);
  std::free(text);

  int lines = 0;
  // The comparison adds 1 for each newline, so the total is the number of complete lines, one for
  // each of the 27 fields.
  for (char c : printed) lines += c == '\n';
  EXPECT_EQ(lines, 27);
  EXPECT_EQ(printed.rfind("  X pro       =          1 : projection type (1,2)\n", 0), 0u)
      << printed;
  EXPECT_NE(
      printed.find("  X rot1      =     1.5708 : detector rotation 1 [rad] (        90 deg)\n"),
      std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  X dis       =        0.5 : distance sample-PONI [m]\n"),
            std::string::npos);
  // A field whose flag is 0 is still printed with its value, but with blanks in place of the X.
  EXPECT_NE(printed.find("    bdis      =          1 : distance sample-bcen [m]\n"),
            std::string::npos);
  EXPECT_NE(printed.find("    cen1      =          0 : PONI 1 (point of normal incidence)\n"),
            std::string::npos);
  EXPECT_NE(printed.find("    ras2      =          0 : raster region of axis 2\n"),
            std::string::npos);
}

// Completion of an unrotated detector, rotations given as 0.
TEST(Sx, UnrotatedDetectorGivesBeamCentreAtThePointOfNormalIncidence) {
  SXParams in = sx_test_empty();
  in.pix1 = {1e-4, 1};
  in.pix2 = {1e-4, 1};
  in.cen1 = {500.0, 1};
  in.cen2 = {500.0, 0};  // known value, not flagged
  in.dis = {0.1, 1};
  in.rot1 = {0.0, 1};
  in.rot2 = {0.0, 1};
  in.rot3 = {0.0, 1};
  const SXParams out = sx_test_complete(in);
  // With all rotations 0 the beam runs along the detector normal, so both descriptions meet: the
  // beam centre is the normal incidence point (500, 500) and the beam distance equals dis = 0.1.
  EXPECT_DOUBLE_EQ(out.bcen1.V, 500.0);
  EXPECT_DOUBLE_EQ(out.bcen2.V, 500.0);
  EXPECT_DOUBLE_EQ(out.bdis.V, 0.1);
  EXPECT_EQ(out.bcen1.I, 1);
  EXPECT_EQ(out.bcen2.I, 0);  // follows the flag of cen2
  EXPECT_EQ(out.bdis.I, 1);
  EXPECT_EQ(out.tilt2.I, 1);
  EXPECT_DOUBLE_EQ(out.tilt2.V, 0.0);

  // The same set with nothing said about the orientation: values, but no beam flags.
  in.rot1.I = in.rot2.I = in.rot3.I = 0;
  // The rotation values are still 0, so the numbers come out as before. What changes is the flags:
  // without a known orientation the beam description is a calculated default and must not be
  // marked as known.
  const SXParams unknown = sx_test_complete(in);
  EXPECT_DOUBLE_EQ(unknown.bcen1.V, 500.0);
  EXPECT_DOUBLE_EQ(unknown.bdis.V, 0.1);
  EXPECT_EQ(unknown.bcen1.I, 0);
  EXPECT_EQ(unknown.bdis.I, 0);
  EXPECT_EQ(unknown.rot1.I, 0);
  EXPECT_EQ(unknown.tilt1.I, 0);
}

// Only the beam description is known: the standard one is derived from it.
TEST(Sx, BeamDescriptionCompletesTheStandardOne) {
  SXParams in = sx_test_empty();
  in.pix1 = {1e-4, 1};
  in.pix2 = {2e-4, 1};
  in.bcen1 = {400.0, 1};
  in.bcen2 = {600.0, 1};
  in.bdis = {0.2, 1};
  in.tilt1 = {0.5, 1};
  in.tilt2 = {0.2, 1};
  in.tilt3 = {0.1, 1};
  int errval = -1;
  SXParams out;
  // The last-but-one argument is 0, so rotations are not taken as known by default; here the
  // flagged tilts alone settle the orientation.
  ASSERT_EQ(sx_tf_params(&out, &in, 0, 0, &errval), &out);
  EXPECT_EQ(errval, SX_SUCCESS);
  // The tilt matrix has cos(tilt2) as element (2,2): dis = bdis cos(tilt2), and the normal
  // incidence point lies bdis sin(tilt2) away from the beam centre, towards -tilt direction.
  const double shift = 0.2 * std::sin(0.2);
  EXPECT_NEAR(out.dis.V, 0.2 * std::cos(0.2), SX_TEST_TOL);
  // The looser tolerance is in pixels: dividing by a pixel size of 1e-4 magnifies a rounding error
  // in metres ten thousand times.
  EXPECT_NEAR(out.cen1.V, 400.0 - shift * std::cos(0.5) / 1e-4, 1e-6);
  EXPECT_NEAR(out.cen2.V, 600.0 - shift * std::sin(0.5) / 2e-4, 1e-6);
  EXPECT_EQ(out.dis.I, 1);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.cen2.I, 1);
  // The beam description survives the recomputation from the standard one.
  EXPECT_NEAR(out.bcen1.V, 400.0, 1e-9);
  EXPECT_NEAR(out.bcen2.V, 600.0, 1e-9);
  EXPECT_NEAR(out.bdis.V, 0.2, SX_TEST_TOL);
  EXPECT_NEAR(out.tilt1.V, 0.5, SX_TEST_TOL);
  EXPECT_NEAR(out.tilt2.V, 0.2, SX_TEST_TOL);
  EXPECT_NEAR(out.tilt3.V, 0.1, SX_TEST_TOL);
  EXPECT_EQ(out.bcen1.I, 1);
  EXPECT_EQ(out.rot1.I, 1);

  // Without tilts and without rotations, and rot 0, the orientation is unknown.
  SXParams untilted = in;
  // Clearing the flags leaves the values 0.5, 0.2 and 0.1 in place, yet they must not be used: dis
  // is expected to equal bdis, 0.2, and not 0.2 cos(0.2).
  untilted.tilt1.I = untilted.tilt2.I = untilted.tilt3.I = 0;
  ASSERT_EQ(sx_tf_params(&out, &untilted, 0, 0, &errval), &out);
  EXPECT_NEAR(out.dis.V, 0.2, SX_TEST_TOL);
  EXPECT_NEAR(out.cen1.V, 400.0, 1e-9);
  EXPECT_NEAR(out.cen2.V, 600.0, 1e-9);
  EXPECT_EQ(out.dis.I, 0);
  EXPECT_EQ(out.cen1.I, 0);
  EXPECT_EQ(out.cen2.I, 0);
  EXPECT_EQ(out.bcen1.I, 0);
  EXPECT_EQ(out.rot1.I, 0);

  // With rot the given beam distance makes the (default) orientation known.
  ASSERT_EQ(sx_tf_params(&out, &untilted, 0, 1, &errval), &out);
  EXPECT_EQ(out.dis.I, 1);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_EQ(out.cen2.I, 1);
  EXPECT_EQ(out.rot1.I, 1);
  EXPECT_EQ(out.tilt2.I, 1);
}

TEST(Sx, WaxsProjectionTakesTheBeamCentreAsCentre) {
  struct Row {
    const char* name;
    int bcen2_flag;
    double cen2;  // an unflagged beam centre is first replaced by the centre's default
    int cen2_flag;
  };
  const Row rows[] = {{"bcen2 flagged", 1, 80.0, 1}, {"bcen2 not flagged", 0, 0.0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SXParams in = sx_test_empty();
    in.pro = {2, 1};
    in.bcen1 = {120.0, 1};
    in.bcen2 = {80.0, row.bcen2_flag};
    in.bdis = {0.3, 1};
    in.tilt2 = {0.4, 1};  // no rotation is involved in a Waxs projection
    const SXParams out = sx_test_complete(in);
    // Compared exactly, as the beam values are to be taken over as they are and not recalculated
    // through the tilt given above.
    EXPECT_EQ(out.cen1.V, 120.0);
    EXPECT_EQ(out.cen1.I, 1);
    EXPECT_EQ(out.cen2.V, row.cen2);
    EXPECT_EQ(out.cen2.I, row.cen2_flag);
    EXPECT_EQ(out.dis.V, 0.3);
    EXPECT_EQ(out.dis.I, 1);
    EXPECT_EQ(out.bcen2.V, row.cen2);
    EXPECT_EQ(out.bcen2.I, row.cen2_flag);
  }
}

TEST(Sx, ReversingAxis1MovesTheCentre) {
  SXParams in = sx_test_empty();
  in.ori = {2, 1};
  in.dim1 = {100, 1};
  in.off1 = {0.0, 1};
  in.cen1 = {30.0, 1};
  int errval = -1;
  SXParams out;
  ASSERT_EQ(sx_tf_params(&out, &in, 1, 1, &errval), &out);
  EXPECT_EQ(errval, SX_SUCCESS);
  EXPECT_EQ(out.ori.V, 1);
  EXPECT_EQ(out.ori.I, 1);
  // Reversal maps a coordinate x to off1' + off1 + dim1 - x. With both offsets 0 this is 100 - 30
  // = 70; as the raster region is not known, the offset has no other end to count from and stays
  // 0.
  EXPECT_DOUBLE_EQ(out.cen1.V, 70.0);
  EXPECT_EQ(out.cen1.I, 1);
  EXPECT_DOUBLE_EQ(out.off1.V, 0.0);

  // With the raster region known the offset is counted from the other end of the raster.
  in.ras1 = {300.0, 1};
  in.bis1 = {2.0, 1};
  in.off1 = {10.0, 1};
  ASSERT_EQ(sx_tf_params(&out, &in, 1, 1, &errval), &out);
  // The raster has 300 / 2 = 150 binned pixels and the image covers 10 to 110, which leaves 40
  // beyond it. The centre then lies at 40 + 10 + 100 - 30 = 120, which is 150 - 30 as seen from
  // the far end.
  EXPECT_DOUBLE_EQ(out.off1.V, 150.0 - 110.0);
  EXPECT_DOUBLE_EQ(out.cen1.V, 40.0 + 10.0 + 100.0 - 30.0);
}

TEST(Sx, OrientationZeroIsOneAndNegativeIsTheInverse) {
  SXParams in = sx_test_standard_set(0);
  SXParams out;
  int errval = -1;
  ASSERT_EQ(sx_tf_params(&out, &in, 0, 1, &errval), &out);
  EXPECT_EQ(out.ori.V, 1);
  in.ori.V = 1;
  // The reference is the same set with the orientation written out, so the two results may differ
  // in nothing but how the orientation number was read.
  sx_test_expect_same(out, sx_test_complete(in));

  // -6 is the inverse of 6, that is 7.
  in.ori.V = -6;
  ASSERT_EQ(sx_tf_params(&out, &in, -6, 1, &errval), &out);
  EXPECT_EQ(out.ori.V, 7);
  in.ori.V = 7;
  sx_test_expect_same(out, sx_test_complete(in));
}

TEST(Sx, InvalidSetsAreRefusedWithAnErrorValue) {
  struct Row {
    const char* name;
    // Damages one field of an otherwise valid set. The lambdas in the table capture nothing, which
    // is what lets them convert to this plain function pointer.
    void (*spoil)(SXParams&);
    int32_t ori;
    int errval;
  };
  const Row rows[] = {
      {"input orientation 17", [](SXParams& p) { p.ori.V = 17; }, 0, SX_INVALID_ORIENTATION},
      {"input orientation -17", [](SXParams& p) { p.ori.V = -17; }, 0, SX_INVALID_ORIENTATION},
      {"output orientation 17", [](SXParams&) {}, 17, SX_INVALID_ORIENTATION},
      {"output orientation -40", [](SXParams&) {}, -40, SX_INVALID_ORIENTATION},
      {"projection 3", [](SXParams& p) { p.pro.V = 3; }, 0, SX_INVALID_PROJECTION},
      {"projection -1", [](SXParams& p) { p.pro.V = -1; }, 0, SX_INVALID_PROJECTION},
      {"axis type 4", [](SXParams& p) { p.axis2.V = 4; }, 0, SX_INVALID_AXISTYPE},
      {"axis type -1", [](SXParams& p) { p.axis1.V = -1; }, 0, SX_INVALID_AXISTYPE},
      {"pixel size 2 zero", [](SXParams& p) { p.pix2.V = 0.0; }, 0,
       SX_BEAMCENTER_CALCULATION_ERROR},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SXParams in = sx_test_standard_set(1);
    row.spoil(in);
    SXParams out = sx_test_empty();
    // A recognisable value, with a flag that no normal result has, makes any write to the output
    // set visible in the comparison after the failed call.
    out.cen1 = {-7.0, -1};
    const SXParams before = out;
    int errval = -99;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(sx_tf_params(&out, &in, row.ori, 1, &errval), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(errval, row.errval);
    sx_test_expect_same(out, before);  // a failure leaves the output set alone
    // The image function must report the same error as the parameter function. It gets null arrays
    // and length 0 here, so the bad parameters have to be noticed before any of these matters.
    EXPECT_EQ(sx_tf_img(&out, nullptr, nullptr, 0, &in, nullptr, nullptr, 4, row.ori, 1, &errval),
              -1);
    EXPECT_EQ(errval, row.errval);
  }
  char text[32];
  EXPECT_STREQ(sx_errval2str(text, sizeof text, SX_INVALID_ORIENTATION), "invalid orientation");

  int errval = -99;
  EXPECT_EQ(sx_tf_params(nullptr, nullptr, 0, 1, &errval), nullptr);
  EXPECT_EQ(errval, SX_NULL_POINTER);
  SXParams set = sx_test_standard_set(1);
  // The two functions treat null differently. sx_tf_params allocates a missing output set, while
  // sx_tf_img refuses it with SX_NULL_POINTER; a missing input set is SX_NULL_POINTER for the
  // former and SX_COPY_ERROR for the latter.
  EXPECT_EQ(sx_tf_img(nullptr, nullptr, nullptr, 0, &set, nullptr, nullptr, 4, 0, 1, &errval), -1);
  EXPECT_EQ(errval, SX_NULL_POINTER);
  EXPECT_EQ(sx_tf_img(&set, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 4, 0, 1, &errval), -1);
  EXPECT_EQ(errval, SX_COPY_ERROR);
}

TEST(Sx, DebugSwitchesPrintTheSetsAndTheFailure) {
  const SXParams in = sx_test_standard_set(1);
  SXParams out;
  int errval = -1;
  sx_debug_set(SX_SHOWDATA);
  testing::internal::CaptureStdout();
  sx_tf_params(&out, &in, 0, 1, &errval);
  const std::string shown = testing::internal::GetCapturedStdout();
  // Cleared before the first ASSERT, because a failing ASSERT leaves the test at once and would
  // keep the switch on for the tests that follow.
  sx_debug_set(0);
  const size_t input = shown.find("  Input parameters\n");
  const size_t output = shown.find("  Output parameters\n");
  ASSERT_NE(input, std::string::npos) << shown;
  ASSERT_NE(output, std::string::npos) << shown;
  EXPECT_LT(input, output);
  EXPECT_NE(shown.find("  X pro       =          1 : projection type (1,2)\n"), std::string::npos);

  SXParams bad = in;
  bad.ori.V = 17;
  sx_debug_set(SX_DEBUG);
  testing::internal::CaptureStdout();
  sx_tf_params(&out, &bad, 0, 1, &errval);
  const std::string traced = testing::internal::GetCapturedStdout();
  sx_debug_set(0);
  EXPECT_NE(traced.find("sx_tf_params END (error=3)\n"), std::string::npos) << traced;
}

TEST(Sx, AbsentOutputSetIsAllocatedAndTheInputMayBeTheOutput) {
  const SXParams in = sx_test_standard_set(3);
  int errval = -1;
  SXParams* fresh = sx_tf_params(nullptr, &in, 5, 1, &errval);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(errval, SX_SUCCESS);
  SXParams same = in;
  // Input and output are one object, so the function has to finish reading the set before it
  // overwrites it. The separately allocated result serves as the reference, and the test has to
  // free it.
  ASSERT_EQ(sx_tf_params(&same, &same, 5, 1, &errval), &same);
  sx_test_expect_same(same, *fresh);
  sx_free(fresh);
}

TEST(Sx, DetectorParallelToTheBeamIsNotConverted) {
  SXParams in = sx_test_empty();
  // At a right angle the beam runs parallel to the detector plane and meets it nowhere, so no beam
  // centre or beam distance exists. The unflagged input values -3 and 4 are expected back
  // untouched, while rotations and tilts, which stay finite, are still converted.
  in.rot1 = {SX_TEST_PI / 2, 1};
  in.cen1 = {10.0, 1};
  in.bcen1 = {-3.0, 0};
  in.bdis = {4.0, 0};
  const SXParams out = sx_test_complete(in);
  EXPECT_EQ(out.bcen1.V, -3.0);
  EXPECT_EQ(out.bdis.V, 4.0);
  EXPECT_EQ(out.bcen1.I, 0);
  EXPECT_NEAR(out.rot1.V, SX_TEST_PI / 2, SX_TEST_TOL);
  EXPECT_NEAR(out.tilt2.V, SX_TEST_PI / 2, SX_TEST_TOL);
}

TEST(Sx, ArrayTooSmall) {
  const SXParams in = sx_test_standard_set(1);
  std::vector<float> data(35), result(35);
  SXParams out;
  int errval = -1;
  // The length counts elements, not bytes: the 7 x 5 image needs 35, so 34 is refused and 35 is
  // just enough.
  EXPECT_EQ(sx_tf_img(&out, result.data(), nullptr, 34, &in, data.data(), nullptr, sizeof(float), 2,
                      1, &errval),
            -1);
  EXPECT_EQ(errval, SX_ARRAY_TOOSMALL);
  EXPECT_EQ(sx_test_errtext(errval), "array size too small");
  EXPECT_EQ(sx_tf_img(&out, result.data(), nullptr, 35, &in, data.data(), nullptr, sizeof(float), 2,
                      1, &errval),
            0);
  EXPECT_EQ(errval, SX_SUCCESS);
}

// Transforming into any orientation and back returns the set and the arrays unchanged.
TEST(Sx, ReorientationThereAndBackIsExact) {
  // The starts cover three kinds of orientation: 1 is the standard one, 6 exchanges axes 1 and 2,
  // and 11 belongs to the upper half, which reverses axis 3.
  for (int32_t start : {1, 6, 11}) {
    // The set is completed before the trip because the way back completes it too; a raw standard
    // set would differ from the result in its beam fields.
    const SXParams original = sx_test_complete(sx_test_standard_set(start));
    ASSERT_EQ(original.bcen1.I, 1);
    ASSERT_EQ(original.tilt1.I, 1);
    const int32_t pixels = original.dim1.V * original.dim2.V;
    std::vector<float> data(pixels), variance(pixels);
    for (int32_t i = 0; i < pixels; ++i) {
      data[i] = 1.5f * i - 7.25f;
      variance[i] = i % 3 == 0 ? -1.0f : 0.125f * i;
    }
    for (int32_t o = 1; o <= 16; ++o) {
      SCOPED_TRACE("orientation " + std::to_string(start) + " -> " + std::to_string(o));
      SXParams there;
      SXParams back;
      std::vector<float> data_there(pixels), variance_there(pixels);
      std::vector<float> data_back(data), variance_back(variance);
      int errval = -1;
      ASSERT_EQ(sx_tf_img(&there, data_there.data(), variance_there.data(), pixels, &original,
                          data.data(), variance.data(), sizeof(float), o, 1, &errval),
                0);
      EXPECT_EQ(there.ori.V, o);
      // Back in place: the arrays are their own destination.
      ASSERT_EQ(
          sx_tf_img(&back, data_there.data(), variance_there.data(), pixels, &there,
                    data_there.data(), variance_there.data(), sizeof(float), start, 1, &errval),
          0);
      sx_test_expect_same(back, original);
      // Compared byte by byte, since reordering moves the elements and does no arithmetic on them.
      // The negative variances must come through like any other value.
      EXPECT_EQ(std::memcmp(data_there.data(), data.data(), pixels * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(variance_there.data(), variance.data(), pixels * sizeof(float)), 0);
    }
  }
}

// Index map of a reordering: where the stored elements (0,0), (1,0) and (0,1) of the input
// went in the output, found from the values i1 + i2 * dim1 that the input holds.
struct SxTestIndexMap {
  // Entry 0 is the component along output axis 1 and entry 1 the one along output axis 2.
  // Reversing axis 1 gives step1 = {-1, 0}; exchanging the axes puts its nonzero component into
  // entry 1.
  double origin[2], step1[2], step2[2];
};

SxTestIndexMap sx_test_index_map(const std::vector<float>& reordered, int32_t out_dim1,
                                 int32_t in_dim1) {
  SxTestIndexMap map{};
  for (size_t j = 0; j < reordered.size(); ++j) {
    const double i1 = double(j % out_dim1), i2 = double(j / out_dim1);
    const float v = reordered[j];
    // The value 1 marks the neighbour along input axis 1 and the value in_dim1 the one along axis
    // 2, so in_dim1 must be greater than 1 to tell them apart.
    double* target = v == 0.0f      ? map.origin
                     : v == 1.0f    ? map.step1
                     : v == in_dim1 ? map.step2
                                    : nullptr;
    if (target) {
      target[0] = i1;
      target[1] = i2;
    }
  }
  for (int k = 0; k < 2; ++k) {
    // The steps become differences only after the whole array was searched, because the origin can
    // be found last. With both axes of a 7 x 5 image reversed, 0 is at (6, 4) and 1 at (5, 4), so
    // step1 is (-1, 0).
    map.step1[k] -= map.origin[k];
    map.step2[k] -= map.origin[k];
  }
  return map;
}

// Pixel coordinates (centres at offset + index + 0.5) of a point of the input in the output.
void sx_test_map_point(const SxTestIndexMap& map, const SXParams& in, const SXParams& out,
                       double x1, double x2, double& y1, double& y2) {
  // Turns a coordinate into a fractional element index: cen1 = 5.5 with off1 = 3 gives 2. If axis
  // 1 is reversed, the origin is 6, the step -1 and the new offset 10, so the result is 10 + 6 - 2
  // + 0.5 = 14.5.
  const double f1 = x1 - in.off1.V - 0.5, f2 = x2 - in.off2.V - 0.5;
  y1 = out.off1.V + map.origin[0] + f1 * map.step1[0] + f2 * map.step2[0] + 0.5;
  y2 = out.off2.V + map.origin[1] + f1 * map.step1[1] + f2 * map.step2[1] + 0.5;
}

// Rotation matrix of the rotations, and tilt matrix of the tilts, of a set, with the signs of
// an orientation that reverses axis 3.
void sx_test_matrices(const SXParams& p, double rot[3][3], double tilt[3][3]) {
  // Orientations 9 to 16 reverse axis 3. For these rot3, tilt1 and tilt3 change sign, while rot1,
  // rot2 and tilt2 are used as they are.
  const double s = (p.ori.V - 1) % 16 > 7 ? -1.0 : 1.0;
  const double r[3] = {p.rot1.V, p.rot2.V, s * p.rot3.V};
  const double t[3] = {s * p.tilt1.V, p.tilt2.V, s * p.tilt3.V};
  rot3d_matrix(r, rot);
  tilt3d_matrix(t, tilt);
}

// The arrays are reordered as the orientations say, the geometry follows the pixels, and the
// rotations and tilts of the output describe the same detector.
TEST(Sx, GeometryFollowsTheReorderedPixels) {
  for (int32_t from = 1; from <= 16; ++from) {
    const SXParams in = sx_test_complete(sx_test_standard_set(from));
    const int32_t pixels = in.dim1.V * in.dim2.V;
    std::vector<float> data(pixels);
    // Element (i1, i2) holds i1 + i2 * dim1, the numbering that sx_test_index_map relies on.
    // Values up to 34 are exact in float, so it can compare them with ==.
    for (int32_t i = 0; i < pixels; ++i) data[i] = float(i);
    for (int32_t to = 1; to <= 16; ++to) {
      SCOPED_TRACE("orientation " + std::to_string(from) + " -> " + std::to_string(to));
      SXParams out;
      std::vector<float> result(pixels);
      int errval = -1;
      ASSERT_EQ(sx_tf_img(&out, result.data(), nullptr, pixels, &in, data.data(), nullptr,
                          sizeof(float), to, 1, &errval),
                0);

      // Both arrays describe the same image in the standard orientation.
      const int32_t in_std[3] = {2, (from - 1) % 8 > 3 ? in.dim2.V : in.dim1.V,
                                 (from - 1) % 8 > 3 ? in.dim1.V : in.dim2.V};
      std::vector<float> std_in(pixels), std_out(pixels);
      ASSERT_EQ(raster_normalization(std_in.data(), data.data(), in_std, (from - 1) % 8 + 1,
                                     sizeof(float), nullptr),
                0);
      const int32_t out_std[3] = {2, (to - 1) % 8 > 3 ? out.dim2.V : out.dim1.V,
                                  (to - 1) % 8 > 3 ? out.dim1.V : out.dim2.V};
      ASSERT_EQ(raster_normalization(std_out.data(), result.data(), out_std, (to - 1) % 8 + 1,
                                     sizeof(float), nullptr),
                0);
      EXPECT_EQ(std_in, std_out);

      const SxTestIndexMap map = sx_test_index_map(result, out.dim1.V, in.dim1.V);
      double y1 = 0, y2 = 0;
      sx_test_map_point(map, in, out, in.cen1.V, in.cen2.V, y1, y2);
      EXPECT_NEAR(out.cen1.V, y1, SX_TEST_TOL);
      EXPECT_NEAR(out.cen2.V, y2, SX_TEST_TOL);
      sx_test_map_point(map, in, out, in.bcen1.V, in.bcen2.V, y1, y2);
      EXPECT_NEAR(out.bcen1.V, y1, 1e-7);
      EXPECT_NEAR(out.bcen2.V, y2, 1e-7);
      EXPECT_NEAR(out.dis.V, in.dis.V, SX_TEST_TOL);
      EXPECT_NEAR(out.bdis.V, in.bdis.V, SX_TEST_TOL);
      EXPECT_EQ(out.wvl.V, in.wvl.V);
      // Input axis 1 runs along output axis 2 exactly when this component is 1 or -1, so the pixel
      // sizes and axis types must have changed places as well.
      const bool exchanged = std::fabs(map.step1[1]) > 0.5;
      EXPECT_EQ(out.pix1.V, exchanged ? in.pix2.V : in.pix1.V);
      EXPECT_EQ(out.axis1.V, exchanged ? in.axis2.V : in.axis1.V);

      double rot[3][3], tilt[3][3];
      sx_test_matrices(out, rot, tilt);
      // Rotations and tilts are different angles for one detector position, so they cannot be
      // compared directly; the matrices built from them can.
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(rot[c][r], tilt[c][r], SX_TEST_TOL);
    }
  }
}

}  // namespace
