/*
 * Checks conversions between flat-detector coordinates, wide-angle coordinates on the Ewald sphere
 * and symmetric projections, together with the row, range and print functions. Small vector and
 * matrix helpers rebuild the expected geometry without calling the module, so an error shared by a
 * conversion and its inverse can still show. A typical test takes a parameter set from waxs_Init,
 * adds a symmetry with waxs_SymInit if it needs one, then converts points there and back or
 * compares them with the helpers. Two constant lists supply the grids of rotations and points.
 * Failures are read from status codes.
 */
#include "datalib/waxs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRoundTripRel = 1e-9;  // relative tolerance of a there-and-back conversion
constexpr double kGeomRel = 1e-12;      // relative tolerance against plain vector geometry
// Absolute tolerance for elements of rotation matrices, which are at most 1 in size, so this is a
// few units of double rounding.
constexpr double kMatTol = 1e-15;
// At a tangent point of the symmetric projection the perpendicular component depends on the
// direction quadratically, so a round trip there is good to about sqrt(machine epsilon).
constexpr double kTangentRel = 1e-7;

// --- Plain vector geometry, independent of the module ------------------------------------------

struct Vec {
  // Lab frame: x, y, z are axes 1, 2, 3, and the primary beam runs along -z.
  double x, y, z;
};

// Indexed m[row][column]. The module's matrices are indexed column first, which is why the tests
// compare Rot[c][r] with m[r][c].
struct Rows {
  double m[3][3];
};

Rows waxs_test_mul(const Rows& A, const Rows& B) {
  // Must start at zero because the loops add into P.
  Rows P{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 3; ++i) P.m[r][c] += A.m[r][i] * B.m[i][c];
  return P;
}

// Treats v as a column vector, so with a product A B the rotation B acts on it first.
Vec waxs_test_apply(const Rows& A, Vec v) {
  return Vec{A.m[0][0] * v.x + A.m[0][1] * v.y + A.m[0][2] * v.z,
             A.m[1][0] * v.x + A.m[1][1] * v.y + A.m[1][2] * v.z,
             A.m[2][0] * v.x + A.m[2][1] * v.y + A.m[2][2] * v.z};
}

// Right-handed rotation by a radians; an axis other than 1 or 2 is taken as axis 3. For 90 degrees
// about axis 3, c is 0 and s is 1, so (1, 0, 0) becomes (0, 1, 0).
Rows waxs_test_axis(int axis, double a) {
  const double c = std::cos(a), s = std::sin(a);
  if (axis == 1) return Rows{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
  if (axis == 2) return Rows{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
  return Rows{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// Rotation 1 about lab axis 1, then 2 about axis 2, then 3 about axis 3.
Rows waxs_test_rotation(double r1, double r2, double r3) {
  // The rightmost factor acts first, hence 3, 2, 1 from left to right. Rotations about different
  // axes do not commute, so another order would describe another detector.
  return waxs_test_mul(waxs_test_axis(3, r3),
                       waxs_test_mul(waxs_test_axis(2, r2), waxs_test_axis(1, r1)));
}

double waxs_test_dot(Vec a, Vec b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
double waxs_test_norm(Vec a) {
  return std::sqrt(waxs_test_dot(a, a));
}

// Scattering vector of the detector point with flat-detector coordinate s: the ray from the
// sample (origin) through the point (x_1, x_2, -d) of the detector, rotated about the sample,
// scaled to length k, minus the incident wave vector (0, 0, -k).
Vec waxs_test_scattering_vector(const Rows& detector, double k, double s_1, double s_2) {
  const double d = 0.25;  // any distance: s = k x / d
  // For s = (10, 0) and k = 10 the unrotated point is (0.25, 0, -0.25). Scaled to length k it is
  // (7.071, 0, -7.071), and adding k to z gives q = (7.071, 0, 2.929) with length 7.654.
  const Vec point = waxs_test_apply(detector, Vec{s_1 * d / k, s_2 * d / k, -d});
  const double n = waxs_test_norm(point);
  return Vec{k * point.x / n, k * point.y / n, k * point.z / n + k};
}

double waxs_test_sign(int32_t ori) {
  // Orientations 9 to 16 of a block of 16 give -1, the others +1: 25 leaves (25 - 1) % 16 = 8 and
  // so -1. Zero and negative values leave a remainder of at most 0 and give +1. The subtraction is
  // done in 64 bits because the smallest int32_t minus 1 would overflow.
  return ((int64_t{ori} - 1) % 16 > 7) ? -1.0 : 1.0;
}

// Reports a failed waxs_Init but still returns the set, so the calling test goes on with it.
WParams waxs_test_set(int32_t ori, double k, double r1, double r2, double r3) {
  WParams p;
  EXPECT_EQ(waxs_Init(&p, ori, k, r1, r2, r3), 0);
  return p;
}

void waxs_test_expect_coord(WaxsCoord got, double s_1, double s_2, double rel) {
  // The tolerance grows with the length of the expected vector but never drops below rel itself;
  // otherwise a point at the origin would have to match exactly. The status is left to the caller,
  // which checks it beforehand where it matters.
  const double tol = rel * std::fmax(1.0, std::hypot(s_1, s_2));
  EXPECT_NEAR(got.s_1, s_1, tol);
  EXPECT_NEAR(got.s_2, s_2, tol);
}

// Text written by fn to a stream.
std::string waxs_test_printed(const std::function<void(FILE*)>& fn) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  fn(f);
  // A stream opened for update needs a repositioning call between writing and reading; this one
  // also goes back to the first character.
  std::rewind(f);
  std::string text;
  // An int, because EOF has to stay distinct from every character value.
  int ch;
  while ((ch = std::fgetc(f)) != EOF) text.push_back(static_cast<char>(ch));
  std::fclose(f);
  return text;
}

// Radians. Used for three angles, the list gives 27 detector rotations, the unrotated one among
// them.
const std::vector<double> kRotations = {-0.6, 0.0, 0.4};
// Used for both coordinates, the list gives 25 points including the centre. Scaling by k keeps the
// scattering angles the same for different wave numbers.
const std::vector<double> kPointFractions = {-0.9, -0.3, 0.0, 0.25, 0.8};  // of k

// --- Parameter sets ---------------------------------------------------------------------------

TEST(Waxs, InitBuildsRotationInverseAndOrientationSign) {
  struct Row {
    int32_t ori;
    double sign;
  };
  // The rows sit on both sides of the sign changes at 8/9 and 16/17, repeat the pattern one block
  // later at 25, and end with zero, a negative value and the two limits of int32_t.
  const Row rows[] = {{1, 1},
                      {8, 1},
                      {9, -1},
                      {16, -1},
                      {17, 1},
                      {25, -1},
                      {0, 1},
                      {-8, 1},
                      {std::numeric_limits<int32_t>::min(), 1},
                      {std::numeric_limits<int32_t>::max(), -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ori);
    // Tests the helper against the table first, since later tests use it to build their expected
    // rotations.
    EXPECT_EQ(waxs_test_sign(row.ori), row.sign);
    const WParams p = waxs_test_set(row.ori, 12.5, 0.3, -0.5, 0.7);
    // The orientation sign reverses only the third rotation; the first two angles enter unchanged.
    const Rows expect = waxs_test_rotation(0.3, -0.5, row.sign * 0.7);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p.Rot[c][r], expect.m[r][c], kMatTol);
        double id = 0.0;
        // With column-first storage, Rot[i][r] is row r and InvRot[c][i] is column c, so the sum
        // is element (r, c) of the rotation times its inverse.
        for (int i = 0; i < 3; ++i) id += p.Rot[i][r] * p.InvRot[c][i];
        EXPECT_NEAR(id, r == c ? 1.0 : 0.0, kMatTol);
        // waxs_Init leaves the symmetry matrices as exact identities, so they are compared without
        // a tolerance.
        EXPECT_EQ(p.SymRot[c][r], r == c ? 1.0 : 0.0);
        EXPECT_EQ(p.InvSymRot[c][r], r == c ? 1.0 : 0.0);
      }
    EXPECT_EQ(p.Init, 1);
    EXPECT_EQ(p.AxisOri, row.ori);
    EXPECT_EQ(p.k, 12.5);
    // For k = 12.5 this is 0.5 / 156.25 = 0.0032. The comparison is exact, so the module's result
    // may not differ even in the last bit.
    EXPECT_EQ(p.halfdk2, 0.5 / (12.5 * 12.5));
    EXPECT_EQ(p.SymType, 0);
  }
  EXPECT_EQ(waxs_Init(nullptr, 1, 10.0, 0, 0, 0), -2);
}

TEST(Waxs, SymInitNeedsInitialisedSetAndTurnsAxis) {
  WParams fresh;
  // A null pointer is not reported as uninitialised here, so this function cannot replace a null
  // check. waxs_SymInit below tells the two cases apart: -2 for null, -1 for a set without
  // waxs_Init.
  EXPECT_EQ(waxs_not_init(nullptr), 0);
  EXPECT_EQ(waxs_not_init(&fresh), 1);
  EXPECT_EQ(waxs_SymInit(nullptr, 1, 1, 0, 0, 0), -2);
  EXPECT_EQ(waxs_SymInit(&fresh, 1, 1, 0, 0, 0), -1);

  for (int symtype : {1, 2})
    for (int32_t ori : {1, 9}) {
      SCOPED_TRACE(testing::Message() << "type " << symtype << " ori " << ori);
      // The set starts with orientation 1, so the pass with orientation 9 shows that waxs_SymInit
      // overwrites AxisOri.
      WParams p = waxs_test_set(1, 10.0, 0.1, 0.2, 0.3);
      EXPECT_EQ(waxs_not_init(&p), 0);
      ASSERT_EQ(waxs_SymInit(&p, symtype, ori, 0.3, -0.5, 0.7), 0);
      EXPECT_EQ(p.SymType, symtype);
      EXPECT_EQ(p.AxisOri, ori);
      const double s3 = waxs_test_sign(ori) * 0.7;
      // Type 2 exchanges the first two angles and negates the one that moves to axis 2: (0.3,
      // -0.5) becomes -0.5 about axis 1 and -0.3 about axis 2. The third angle only takes the
      // orientation sign.
      const Rows expect =
          symtype == 2 ? waxs_test_rotation(-0.5, -0.3, s3) : waxs_test_rotation(0.3, -0.5, s3);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(p.SymRot[c][r], expect.m[r][c], kMatTol);
          double id = 0.0;
          for (int i = 0; i < 3; ++i) id += p.SymRot[i][r] * p.InvSymRot[c][i];
          EXPECT_NEAR(id, r == c ? 1.0 : 0.0, kMatTol);
        }
    }
}

// The code depends on the pair of input and output projections. Unknown projections share code 0
// with Waxs to Waxs, so a caller cannot tell them apart by the result.
TEST(Waxs, GetTransform) {
  const int S = WAXS_PRO_SAXS, W = WAXS_PRO_WAXS;
  const int rows[][3] = {{S, W, 1}, {W, S, -1}, {S, S, 2}, {W, W, 0},
                         {0, 0, 0}, {3, 3, 0},  {S, 3, 0}, {0, W, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row[0] << " -> " << row[1]);
    EXPECT_EQ(waxs_get_transform(row[0], row[1]), row[2]);
  }
}

// --- Conversions --------------------------------------------------------------------------------

TEST(Waxs, ForwardBeamAndFortyFiveDegrees) {
  const WParams p = waxs_test_set(1, 10.0, 0, 0, 0);
  const WaxsDir Beam = waxs_s2kdir(&p, WaxsCoord{0, 0.0, 0.0});
  EXPECT_EQ(Beam.status, 0);
  EXPECT_EQ(Beam.sinTwoTheta, 0.0);
  EXPECT_EQ(Beam.cosTwoTheta, 1.0);
  // On the axis there is no azimuth, so sine and cosine of alpha are both 0 and do not describe an
  // angle. The way back must turn this special direction into exactly (0, 0).
  EXPECT_EQ(Beam.sinAlpha, 0.0);
  EXPECT_EQ(Beam.cosAlpha, 0.0);
  const WaxsCoord sp0 = waxs_kdir2sp(&p, Beam);
  EXPECT_EQ(sp0.status, 0);
  EXPECT_EQ(sp0.s_1, 0.0);
  EXPECT_EQ(sp0.s_2, 0.0);

  // s = (10, 0) at k = 10 is 45 degrees: |sp| = 2 k sin(22.5 deg) = 10 sqrt(2 - sqrt(2)).
  const WaxsDir b45 = waxs_s2kdir(&p, WaxsCoord{0, 10.0, 0.0});
  // atan2 of the sine and cosine gives the angle whatever their common scale, so this checks the
  // direction alone.
  EXPECT_NEAR(std::atan2(b45.sinTwoTheta, b45.cosTwoTheta), kPi / 4, kGeomRel);
  const WaxsCoord sp = waxs_S2Sp(&p, &p, WaxsCoord{0, 10.0, 0.0});
  EXPECT_EQ(sp.status, 0);
  EXPECT_NEAR(sp.s_1, 10.0 * std::sqrt(2.0 - std::sqrt(2.0)), kGeomRel * 10);
  // A literal beside the formula, so a slip in writing down the formula would show as well.
  EXPECT_NEAR(sp.s_1, 7.6537, 1e-4);
  EXPECT_NEAR(sp.s_2, 0.0, kGeomRel);
  const WaxsCoord s = waxs_Sp2S(&p, &p, sp);
  EXPECT_EQ(s.status, 0);
  waxs_test_expect_coord(s, 10.0, 0.0, kGeomRel);
}

// Flat detector -> Ewald sphere -> flat detector over detector rotations, orientations, wave
// numbers and detector points.
TEST(Waxs, SaxsWaxsRoundTripOverRotationGrid) {
  // Counts the points compared, so that an emptied list or a changed loop cannot let the test pass
  // without doing its work.
  int checked = 0;
  for (double r1 : kRotations)
    for (double r2 : kRotations)
      for (double r3 : kRotations)
        for (int32_t ori : {1, 9})
          for (double k : {10.0, 50.0}) {
            // The same set serves both directions, so rotation and orientation have to cancel on
            // the way back.
            const WParams p = waxs_test_set(ori, k, r1, r2, r3);
            for (double f1 : kPointFractions)
              for (double f2 : kPointFractions) {
                SCOPED_TRACE(testing::Message() << "rot " << r1 << " " << r2 << " " << r3 << " ori "
                                                << ori << " k " << k << " s/k " << f1 << " " << f2);
                const WaxsCoord s{0, f1 * k, f2 * k};
                const WaxsCoord sp = waxs_S2Sp(&p, &p, s);
                // Stops the test here, since converting a failed coordinate back would only add
                // misleading follow-up failures.
                ASSERT_EQ(sp.status, 0);
                const WaxsCoord back = waxs_Sp2S(&p, &p, sp);
                ASSERT_EQ(back.status, 0);
                waxs_test_expect_coord(back, s.s_1, s.s_2, kRoundTripRel);
                ++checked;
              }
          }
  // 27 rotations, 2 orientations, 2 wave numbers and 25 points make 2700.
  EXPECT_EQ(checked, 27 * 2 * 2 * 25);
}

// A row of output coordinates runs the same transforms as the pointwise dispatcher: the
// shortened Saxs-to-Waxs form and the fallback for every other code and for symmetric sets.
// The row spans -2.4 k to 2.4 k, so it holds points beyond the sphere (-22) and, on rotated
// detectors, beams that miss the detector (-32).
TEST(Waxs, TransformRowMatchesPointwiseTransform) {
  constexpr int32_t n = 97;
  std::vector<WaxsCoord> row(n);
  int statuses[3] = {0, 0, 0};  // 0, -22, -32 seen by the shortened form
  for (double r1 : kRotations)
    for (double r2 : {-1.2, 0.0, 0.4})
      for (int symtype : {0, 1})
        for (int code : {1, -1, 2, 0}) {
          const double k = 10.0;
          // The two sets differ in orientation and rotation, so a row function that mixed up out
          // and in would give other coordinates.
          WParams out = waxs_test_set(1, k, 0.1, 0.0, 0.0);
          WParams in = waxs_test_set(9, k, r1, r2, 0.3);
          if (symtype) {
            waxs_SymInit(&out, symtype, 1, 0.2, 0.1, 0.0);
            waxs_SymInit(&in, symtype, 9, 0.2, 0.1, 0.0);
          }
          // With n = 97 the offset is -48, so j = 48 falls exactly on 0 and the row runs from
          // about -23.8 to 23.8 in steps of about 0.495.
          const double ps = 4.8 * k / n, off = -0.5 * n + 0.5;
          for (double s_2 : {-1.1 * k, 0.0, 0.37 * k}) {
            waxs_TransformRow(&out, &in, code, off, ps, s_2, n, row.data());
            for (int32_t j = 0; j < n; ++j) {
              SCOPED_TRACE(testing::Message() << "rot " << r1 << " " << r2 << " sym " << symtype
                                              << " code " << code << " s_2 " << s_2 << " j " << j);
              // The coordinate is formed as (j + off) * ps, index and offset first, as the row
              // function is expected to form it from the same arguments.
              const WaxsCoord want =
                  waxs_Transform(&out, &in, code, WaxsCoord{0, (j + off) * ps, s_2});
              ASSERT_EQ(row[j].status, want.status);
              // Runs for failed points too, so their coordinates must agree with the dispatcher's
              // and not only their status.
              waxs_test_expect_coord(row[j], want.s_1, want.s_2, kGeomRel);
              // Counts only the combination that takes the shortened form. A status other than 0
              // or -22 lands in the last slot.
              if (code == 1 && !symtype)
                statuses[want.status == 0 ? 0 : (want.status == -22 ? 1 : 2)]++;
            }
          }
        }
  // Without these three checks a change of the grid could quietly stop reaching one of the failure
  // cases.
  EXPECT_GT(statuses[0], 0);
  EXPECT_GT(statuses[1], 0);
  EXPECT_GT(statuses[2], 0);
  // Absent or uninitialised sets give the dispatcher's statuses.
  WParams blank;
  // One point is enough here: the status has to arrive in the row even when there is no usable
  // set.
  waxs_TransformRow(&blank, &blank, 1, 0.0, 1.0, 0.0, 1, row.data());
  EXPECT_EQ(row[0].status, -1);
  waxs_TransformRow(nullptr, nullptr, 1, 0.0, 1.0, 0.0, 1, row.data());
  EXPECT_EQ(row[0].status, -2);
}

// The wide-angle coordinate is the scattering vector's projection: its length is |q| and it
// points in the azimuth of q, where q is built here by plain vector geometry.
TEST(Waxs, ScatteringVectorMatchesVectorGeometry) {
  // The last rotation lies well outside the shared grid, with angles of up to 2 radians.
  const double rots[][3] = {{0, 0, 0}, {0.4, -0.6, 0.4}, {-0.6, 0.4, -0.6}, {1.2, 0.3, 2.0}};
  for (const auto& rot : rots)
    for (int32_t ori : {1, 9})
      for (double k : {10.0, 50.0}) {
        const WParams p = waxs_test_set(ori, k, rot[0], rot[1], rot[2]);
        // Takes the orientation sign into the third angle, because the helper knows nothing of
        // orientations while waxs_Init applies the sign itself.
        const Rows detector = waxs_test_rotation(rot[0], rot[1], waxs_test_sign(ori) * rot[2]);
        for (double f1 : kPointFractions)
          for (double f2 : kPointFractions) {
            SCOPED_TRACE(testing::Message()
                         << "rot " << rot[0] << " " << rot[1] << " " << rot[2] << " ori " << ori
                         << " k " << k << " s/k " << f1 << " " << f2);
            const WaxsCoord s{0, f1 * k, f2 * k};
            const Vec q = waxs_test_scattering_vector(detector, k, s.s_1, s.s_2);
            const double qlen = waxs_test_norm(q);
            const double tol = kGeomRel * k;

            // The second set may be absent here: without one the conversion still succeeds and the
            // result is in plain wide-angle form.
            const WaxsCoord sp = waxs_S2Sp(&p, nullptr, s);
            ASSERT_EQ(sp.status, 0);
            EXPECT_NEAR(std::hypot(sp.s_1, sp.s_2), qlen, tol);
            const double qperp = std::hypot(q.x, q.y);
            // Near the primary beam q has no usable azimuth and the division by qperp would blow
            // up, so there only the length is compared.
            if (qperp > 1e-6 * k) {
              // Takes the direction of q in the plane of axes 1 and 2 and stretches it to the full
              // length of q. For q = (7.071, 0, 2.929) this gives s_1 = 7.654, not 7.071.
              EXPECT_NEAR(sp.s_1, qlen * q.x / qperp, tol);
              EXPECT_NEAR(sp.s_2, qlen * q.y / qperp, tol);
            }
            const WaxsVector v = waxs_Saxs2Vector(&p, s);
            ASSERT_EQ(v.status, 0);
            // The vector form keeps the three components of q as they are, without folding z into
            // the length.
            EXPECT_NEAR(v.s_1, q.x, tol);
            EXPECT_NEAR(v.s_2, q.y, tol);
            EXPECT_NEAR(v.s_3, q.z, tol);
          }
      }
}

// Symmetric projection: flat detector -> (component along the axis, signed perpendicular
// component) -> flat detector, for both symmetry types and turned symmetry axes.
TEST(Waxs, SymmetricRoundTripOverRotationGrid) {
  const double symrots[][3] = {{0.3, -0.5, 0.7}, {-1.1, 0.4, 0.2}, {0.0, 0.9, -2.0}};
  int checked = 0;
  for (int symtype : {1, 2})
    for (const auto& sr : symrots)
      for (double r1 : kRotations)
        for (double r2 : kRotations)
          for (double r3 : kRotations)
            for (int32_t ori : {1, 9})
              for (double k : {10.0, 50.0}) {
                WParams p = waxs_test_set(ori, k, r1, r2, r3);
                ASSERT_EQ(waxs_SymInit(&p, symtype, ori, sr[0], sr[1], sr[2]), 0);
                // Symmetry axis in the lab frame; type 2 turns it by +90 degrees about axis 3
                // and reports the along-axis component second.
                const double s3 = waxs_test_sign(ori) * sr[2];
                // The rotated axis 1 is the symmetry axis. Type 2 uses the exchanged angles that
                // waxs_SymInit stores for it.
                Vec axis =
                    symtype == 2
                        ? waxs_test_apply(waxs_test_rotation(sr[1], -sr[0], s3), Vec{1, 0, 0})
                        : waxs_test_apply(waxs_test_rotation(sr[0], sr[1], s3), Vec{1, 0, 0});
                // A quarter turn about axis 3 takes (x, y) to (-y, x), so with zero symmetry
                // angles the type 2 axis is (0, 1, 0), that is axis 2.
                if (symtype == 2) axis = Vec{-axis.y, axis.x, axis.z};
                for (double f1 : kPointFractions)
                  for (double f2 : kPointFractions) {
                    SCOPED_TRACE(testing::Message()
                                 << "type " << symtype << " symrot " << sr[0] << " " << sr[1] << " "
                                 << sr[2] << " rot " << r1 << " " << r2 << " " << r3 << " ori "
                                 << ori << " k " << k << " s/k " << f1 << " " << f2);
                    const WaxsCoord s{0, f1 * k, f2 * k};
                    const WaxsCoord ssym = waxs_S2Sp(&p, &p, s);
                    ASSERT_EQ(ssym.status, 0);
                    const WaxsVector q = waxs_Saxs2Vector(&p, s);
                    const double along = waxs_test_dot(Vec{q.s_1, q.s_2, q.s_3}, axis);
                    // The component along the axis is an ordinary dot product, which pins down
                    // both the axis and the slot in which the component is reported.
                    EXPECT_NEAR(symtype == 2 ? ssym.s_2 : ssym.s_1, along, kGeomRel * k);
                    // The pair keeps the length of q, so together with the check above this fixes
                    // the size of the perpendicular component. Its sign is tested by the round
                    // trip.
                    EXPECT_NEAR(std::hypot(ssym.s_1, ssym.s_2),
                                waxs_test_norm(Vec{q.s_1, q.s_2, q.s_3}), kGeomRel * k);
                    const WaxsCoord back = waxs_Sp2S(&p, &p, ssym);
                    ASSERT_EQ(back.status, 0);
                    waxs_test_expect_coord(back, s.s_1, s.s_2, kRoundTripRel);
                    ++checked;
                  }
              }
  // 2 types, 3 symmetry rotations, 27 detector rotations, 2 orientations, 2 wave numbers and 25
  // points make 16200.
  EXPECT_EQ(checked, 2 * 3 * 27 * 2 * 2 * 25);
}

TEST(Waxs, UniIsoConversions) {
  WParams plain = waxs_test_set(1, 10.0, 0.2, 0.1, 0.0);
  const WaxsCoord sp{0, 3.0, -4.0};
  // Without a symmetry both directions hand the coordinate back unchanged, but the incoming status
  // 5 is replaced by 0.
  for (auto fn : {waxs_Uni2Iso, waxs_Iso2Uni}) {
    const WaxsCoord same = fn(&plain, nullptr, WaxsCoord{5, 3.0, -4.0});
    EXPECT_EQ(same.status, 0);
    EXPECT_EQ(same.s_1, 3.0);
    EXPECT_EQ(same.s_2, -4.0);
  }
  for (int symtype : {1, 2}) {
    SCOPED_TRACE(symtype);
    // Works on a copy, so the second type starts from a set without symmetry again.
    WParams p = plain;
    ASSERT_EQ(waxs_SymInit(&p, symtype, 1, 0.3, -0.5, 0.7), 0);
    const WaxsCoord ssym = waxs_Iso2Uni(&p, nullptr, sp);
    ASSERT_EQ(ssym.status, 0);
    // The lengths agree before and after: (3, -4) has length 5, well inside the limit 2k = 20.
    EXPECT_NEAR(std::hypot(ssym.s_1, ssym.s_2), 5.0, kGeomRel * 10);
    const WaxsCoord back = waxs_Uni2Iso(&p, &p, ssym);
    ASSERT_EQ(back.status, 0);
    waxs_test_expect_coord(back, sp.s_1, sp.s_2, kRoundTripRel);
  }
}

TEST(Waxs, FlatToFlatAndDispatch) {
  const WParams a = waxs_test_set(1, 10.0, 0.3, -0.2, 0.5);
  const WParams b = waxs_test_set(1, 10.0, -0.4, 0.1, 0.0);
  const WParams flat = waxs_test_set(1, 10.0, 0, 0, 0);
  const WaxsCoord s{0, 2.5, -1.5};

  // The point on detector b sees the same beam as s on detector a.
  const WaxsCoord sb = waxs_S2S(&a, &b, s);
  ASSERT_EQ(sb.status, 0);
  const WaxsDir da = waxs_s2kdir(&a, s), db = waxs_s2kdir(&b, sb);
  // Compares sines and cosines instead of angles, so no wrap at 180 degrees can disturb the
  // comparison.
  EXPECT_NEAR(da.sinTwoTheta, db.sinTwoTheta, kGeomRel);
  EXPECT_NEAR(da.cosTwoTheta, db.cosTwoTheta, kGeomRel);
  EXPECT_NEAR(da.sinAlpha, db.sinAlpha, kGeomRel);
  EXPECT_NEAR(da.cosAlpha, db.cosAlpha, kGeomRel);
  waxs_test_expect_coord(waxs_S2S(&a, &a, s), s.s_1, s.s_2, kGeomRel);

  // An absent set stands for the unrotated detector.
  const WaxsCoord to_flat = waxs_S2S(&a, &flat, s), to_none = waxs_S2S(&a, nullptr, s);
  EXPECT_EQ(to_none.status, 0);
  // Exact comparison: an absent set has to give the same bits as a set with zero rotation, not
  // merely a close result.
  EXPECT_EQ(to_none.s_1, to_flat.s_1);
  EXPECT_EQ(to_none.s_2, to_flat.s_2);
  const WaxsCoord from_flat = waxs_S2S(&flat, &a, s), from_none = waxs_S2S(nullptr, &a, s);
  EXPECT_EQ(from_none.status, 0);
  EXPECT_EQ(from_none.s_1, from_flat.s_1);
  EXPECT_EQ(from_none.s_2, from_flat.s_2);

  // The dispatcher.
  struct Row {
    int code;
    WaxsCoord expect;
  };
  const WaxsCoord sp{0, 1.0, 2.0};
  // Code 1 runs from the wide-angle coordinate to the flat one although it stands for Saxs to
  // Waxs: for a point of the output image it finds the point of the input image. Codes 2 and -2
  // both go from the first set to the second.
  const Row rows[] = {{1, waxs_Sp2S(&a, &b, sp)},  {-1, waxs_S2Sp(&a, &b, sp)},
                      {2, waxs_S2S(&a, &b, sp)},   {-2, waxs_S2S(&a, &b, sp)},
                      {0, WaxsCoord{0, 1.0, 2.0}}, {3, WaxsCoord{1, 1.0, 2.0}},
                      {-3, WaxsCoord{1, 1.0, 2.0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    // The incoming status 77 must not survive: code 0 reports 0 and an unknown code reports 1,
    // both with the coordinates unchanged.
    const WaxsCoord got = waxs_Transform(&a, &b, row.code, WaxsCoord{77, 1.0, 2.0});
    EXPECT_EQ(got.status, row.expect.status);
    EXPECT_EQ(got.s_1, row.expect.s_1);
    EXPECT_EQ(got.s_2, row.expect.s_2);
  }
}

// Every failure status of the conversions, where it arises.
TEST(Waxs, FailureStatuses) {
  const WParams p10 = waxs_test_set(1, 10.0, 0, 0, 0);
  const WParams p50 = waxs_test_set(1, 50.0, 0, 0, 0);
  // Turned by 90 degrees about axis 2, the detector plane contains the beam direction, so the
  // primary beam never meets it.
  const WParams turned = waxs_test_set(1, 10.0, 0, kPi / 2, 0);
  const WParams turned_back = waxs_test_set(1, 10.0, 0, -kPi / 2, 0);
  const WParams reversed = waxs_test_set(1, 10.0, 0, kPi, 0);
  const WParams uninit;
  // Copies, because waxs_SymInit changes its set and p10 and p50 are still needed without
  // symmetry.
  WParams along10 = p10, along50 = p50, sym = p10;
  // The quarter turn about axis 2 takes axis 1 to (0, 0, -1), which is the direction of the
  // primary beam.
  waxs_SymInit(&along10, 1, 1, 0, kPi / 2, 0);  // symmetry axis along the beam
  waxs_SymInit(&along50, 1, 1, 0, kPi / 2, 0);
  waxs_SymInit(&sym, 1, 1, 0, 0, 0);  // axis 1

  struct Row {
    const char* name;
    // Held as a function so that the call runs inside the loop, under the trace with the name of
    // its row.
    std::function<WaxsCoord()> call;
    int status;
  };
  const Row rows[] = {
      {"beyond 2k",
       [&] {
         // Just past the largest possible length 2k = 20. waxs_sp2kdir reports the same condition
         // as -2 when called directly.
         return waxs_Sp2S(&p10, &p10, WaxsCoord{0, 20.0 * (1 + 1e-9), 0});
       },
       -22},
      {"beyond 2k diagonal",
       [&] {
         // Both components are below 20, but the length is about 21.2, so the limit applies to the
         // length and not to single components.
         return waxs_Sp2S(&p10, &p10, WaxsCoord{0, 15, -15});
       },
       -22},
      {"backscattering misses the detector",
       [&] {
         // The length is exactly 2k, so the point is still on the sphere; it is the flat detector
         // in front that a beam going straight back cannot meet.
         return waxs_Sp2S(&p10, &p10, WaxsCoord{0, 0, -20});
       },
       -32},
      {"primary beam parallel to a detector turned +90 deg about axis 2",
       [&] {
         return waxs_Sp2S(&p10, &turned, WaxsCoord{0, 0, 0});
       },
       -32},
      {"primary beam parallel to a detector turned -90 deg about axis 2",
       [&] {
         return waxs_Sp2S(&p10, &turned_back, WaxsCoord{0, 0, 0});
       },
       -32},
      {"detector facing away",
       [&] {
         // The beam passes through the sample side that the reversed detector does not cover,
         // although the coordinate itself is ordinary.
         return waxs_S2S(&p10, &reversed, WaxsCoord{0, 1, 1});
       },
       -32},
      {"beam along symmetry axis, k 10",
       [&] {
         // With the axis along the beam the conversion has a status of its own. The same case at k
         // = 50 shows that it does not depend on the wave number.
         return waxs_Sp2S(&along10, &p10, WaxsCoord{0, 1, 1});
       },
       -42},
      {"beam along symmetry axis, k 50",
       [&] {
         return waxs_Sp2S(&along50, &p50, WaxsCoord{0, 1, 1});
       },
       -42},
      {"symmetric coordinate off the sphere",
       [&] {
         // The length of (3, 25) is about 25.2, beyond 2k = 20, but a symmetric coordinate reports
         // this as -52 rather than -22.
         return waxs_Sp2S(&sym, &sym, WaxsCoord{0, 3, 25});
       },
       -52},
      {"symmetric coordinate off the sphere, Uni2Iso",
       [&] {
         return waxs_Uni2Iso(&sym, &sym, WaxsCoord{0, 3, 25});
       },
       -52},
      {"Iso2Uni beyond 2k",
       [&] {
         return waxs_Iso2Uni(&sym, &sym, WaxsCoord{0, 30, 0});
       },
       -22},
      {"unknown code 3",
       [&] {
         // Unknown codes are the one case here with a positive status.
         return waxs_Transform(&p10, &p10, 3, WaxsCoord{0, 1, 2});
       },
       1},
      {"unknown code -7",
       [&] {
         return waxs_Transform(&p10, &p10, -7, WaxsCoord{0, 1, 2});
       },
       1},
      {"Sp2S no set",
       [&] {
         return waxs_Sp2S(nullptr, &p10, WaxsCoord{0, 1, 2});
       },
       -2},
      {"S2Sp no set",
       [&] {
         return waxs_S2Sp(nullptr, nullptr, WaxsCoord{0, 1, 2});
       },
       -2},
      {"S2Sp uninitialised",
       [&] {
         return waxs_S2Sp(&uninit, &p10, WaxsCoord{0, 1, 2});
       },
       -1},
      {"S2Sp uninitialised second set",
       [&] {
         // A second set may be absent, but one that is present without initialisation is refused.
         return waxs_S2Sp(&p10, &uninit, WaxsCoord{0, 1, 2});
       },
       -1},
      {"S2S no sets",
       [&] {
         // waxs_S2S accepts one absent set but not two, since nothing would then supply k.
         return waxs_S2S(nullptr, nullptr, WaxsCoord{0, 1, 2});
       },
       -2},
      {"S2S only an uninitialised set",
       [&] {
         return waxs_S2S(nullptr, &uninit, WaxsCoord{0, 1, 2});
       },
       -1},
      {"S2S uninitialised first set",
       [&] {
         return waxs_S2S(&uninit, nullptr, WaxsCoord{0, 1, 2});
       },
       -1},
      {"Uni2Iso no set",
       [&] {
         // An absent set gives -1 here and -2 in waxs_Iso2Uni below, so callers should test for a
         // negative status and not for one fixed value.
         return waxs_Uni2Iso(nullptr, &p10, WaxsCoord{0, 1, 2});
       },
       -1},
      {"Iso2Uni no set",
       [&] {
         return waxs_Iso2Uni(nullptr, &p10, WaxsCoord{0, 1, 2});
       },
       -2},
      {"Iso2Uni uninitialised second set",
       [&] {
         return waxs_Iso2Uni(&sym, &uninit, WaxsCoord{0, 1, 2});
       },
       -1},
      {"kdir2s uninitialised", [&] { return waxs_kdir2s(&uninit, WaxsDir{}); }, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call().status, row.status);
  }
  // An unknown code reports its status but leaves the coordinate as it came in.
  EXPECT_EQ(waxs_Transform(&p10, &p10, 3, WaxsCoord{0, 1, 2}).s_2, 2.0);
  EXPECT_EQ(waxs_Saxs2Vector(nullptr, WaxsCoord{0, 1, 2}).status, -2);
  EXPECT_EQ(waxs_sp2kdir(&uninit, WaxsCoord{0, 1, 2}).status, -1);
  EXPECT_EQ(waxs_ssym2kdir(nullptr, WaxsCoord{0, 1, 2}).status, -2);
}

// |sp| = 2k is backscattering: reachable whatever rounding does to |sp|^2 / (2 k^2).
TEST(Waxs, RimOfSphereIsBackscattering) {
  // The last three wave numbers have no exact binary form, so the squared ratio can land slightly
  // above or below 2, its value on the rim.
  for (double k : {10.0, 50.0, 7.3, 123.456, 0.1}) {
    const WParams p = waxs_test_set(1, k, 0, 0, 0);
    for (double alpha : {0.0, 0.5, 2.0, -1.0, kPi}) {
      SCOPED_TRACE(testing::Message() << "k " << k << " alpha " << alpha);
      const WaxsDir Beam =
          waxs_sp2kdir(&p, WaxsCoord{0, 2 * k * std::cos(alpha), 2 * k * std::sin(alpha)});
      EXPECT_EQ(Beam.status, 0);
      EXPECT_NEAR(Beam.cosTwoTheta, -1.0, 1e-14);
      // Much wider than the limit on the cosine: near backscattering a cosine error of about 1e-16
      // turns into a sine of about 1e-8, because the sine goes with the square root of the
      // difference.
      EXPECT_LT(Beam.sinTwoTheta, 1e-6);
    }
    // The allowance for rounding must stay narrow: an excess of one part in 1e9 is already a
    // failure.
    EXPECT_EQ(waxs_sp2kdir(&p, WaxsCoord{0, 2 * k * (1 + 1e-9), 0}).status, -2);
  }
}

// A scattering vector along the symmetry axis has no perpendicular component; the round trip
// through the tangent point must neither fail nor give NaN on rounding.
TEST(Waxs, SymmetricCoordinateOnTheAxis) {
  WParams p = waxs_test_set(1, 10.0, 0, 0, 0);
  ASSERT_EQ(waxs_SymInit(&p, 1, 1, 0, 0, 0), 0);  // axis 1
  // With s_2 = 0 the scattered beam lies in the plane of the axis and the primary beam, which is
  // the tangent point. Both signs of s_1 are tried.
  for (double s_1 : {-9.0, -2.0, 0.5, 3.0, 7.0}) {
    SCOPED_TRACE(s_1);
    const WaxsCoord ssym = waxs_S2Sp(&p, &p, WaxsCoord{0, s_1, 0.0});
    ASSERT_EQ(ssym.status, 0);
    // Checked separately, because rounding may push a squared remainder just below zero and its
    // square root would then be NaN.
    EXPECT_FALSE(std::isnan(ssym.s_2));
    const WaxsCoord back = waxs_Sp2S(&p, &p, ssym);
    ASSERT_EQ(back.status, 0);
    waxs_test_expect_coord(back, s_1, 0.0, kTangentRel);
  }
}

// --- Range ------------------------------------------------------------------------------------

TEST(Waxs, RangeCoversProjectedCorners) {
  const WParams p = waxs_test_set(1, 10.0, 0, 0, 0);
  // 100 x 80 pixels of 100 um at 0.1 m, wavelength 0.1 nm (k = 10), centre (50, 40).
  WaxsCoord Wmin{77, 0, 0}, Wmax{77, 0, 0};
  // Starts from a nonzero value, so the later check for 0 shows that the call wrote it.
  int status = 5;
  // The return value is the transform code, 1 for Saxs to Waxs; success or failure is reported
  // through status.
  EXPECT_EQ(waxs_Range(&p, &p, WAXS_PRO_SAXS, WAXS_PRO_WAXS, 100, 80, 0.0f, 1e-4f, 50.0f, 0.0f,
                       1e-4f, 40.0f, 0.1f, 1e-10f, Wmin, Wmax, status),
            1);
  EXPECT_EQ(status, 0);
  // The status members of the two corners are not written by the call, so callers have to look at
  // the separate status.
  EXPECT_EQ(Wmin.status, 77);
  EXPECT_EQ(Wmax.status, 77);
  // Image borders at pixel indices -0.5 and dim - 0.5, i.e. s from (0 - 50) to (100 - 50) times
  // 0.01 nm^-1 per pixel; their wide-angle images.
  double lo_1 = 1e9, hi_1 = -1e9, lo_2 = 1e9, hi_2 = -1e9;
  for (double s_1 : {-0.5, 0.5})
    for (double s_2 : {-0.4, 0.4}) {
      const WaxsCoord sp = waxs_S2Sp(&p, &p, WaxsCoord{0, s_1, s_2});
      // Collects the extremes over the four projected corners, the rectangle that the call has to
      // return.
      lo_1 = std::fmin(lo_1, sp.s_1), hi_1 = std::fmax(hi_1, sp.s_1);
      lo_2 = std::fmin(lo_2, sp.s_2), hi_2 = std::fmax(hi_2, sp.s_2);
    }
  // Sizes, distance and wavelength are passed as float, so agreement to double precision cannot be
  // expected.
  constexpr double kFloatTol = 1e-6;
  EXPECT_NEAR(Wmin.s_1, lo_1, kFloatTol);
  EXPECT_NEAR(Wmax.s_1, hi_1, kFloatTol);
  EXPECT_NEAR(Wmin.s_2, lo_2, kFloatTol);
  EXPECT_NEAR(Wmax.s_2, hi_2, kFloatTol);
  // The corner (0.5, 0.4) projects to an s_1 of about 0.4992.
  EXPECT_LT(Wmax.s_1, 0.5);  // the sphere shortens the coordinates
  // A value that survives the trip through float unchanged shows that the result was rounded to
  // float precision.
  EXPECT_EQ(Wmin.s_1, static_cast<double>(static_cast<float>(Wmin.s_1)));

  // Saxs to Saxs onto the same detector keeps the borders.
  EXPECT_EQ(waxs_Range(&p, &p, WAXS_PRO_SAXS, WAXS_PRO_SAXS, 100, 80, 0.0f, 1e-4f, 50.0f, 0.0f,
                       1e-4f, 40.0f, 0.1f, 1e-10f, Wmin, Wmax, status),
            2);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(Wmin.s_1, -0.5, kFloatTol);
  EXPECT_NEAR(Wmax.s_2, 0.4, kFloatTol);
}

TEST(Waxs, RangeFailures) {
  const WParams p = waxs_test_set(1, 10.0, 0, 0, 0);
  struct Row {
    const char* name;
    float pix_1, pix_2, dis, wvl;
  };
  // Each row spoils one argument. The second pixel size is tiny and negative instead of zero, so a
  // test for exact zero alone would let it through.
  const Row rows[] = {{"pixel size 1", 0.0f, 1e-4f, 0.1f, 1e-10f},
                      {"pixel size 2", 1e-4f, -1e-33f, 0.1f, 1e-10f},
                      {"distance", 1e-4f, 1e-4f, 0.0f, 1e-10f},
                      {"wavelength", 1e-4f, 1e-4f, 0.1f, 0.0f}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WaxsCoord Wmin{0, 3, 3}, Wmax{0, 4, 4};
    int status = 0;
    // Still returns the transform code 1, since the projections are valid; only status tells of
    // the failure.
    EXPECT_EQ(waxs_Range(&p, &p, WAXS_PRO_SAXS, WAXS_PRO_WAXS, 100, 80, 0, row.pix_1, 50, 0,
                         row.pix_2, 40, row.dis, row.wvl, Wmin, Wmax, status),
              1);
    EXPECT_EQ(status, -1);
    // The values loaded beforehand must survive, so a failed call leaves the caller's range as it
    // was.
    EXPECT_EQ(Wmin.s_1, 3.0);
    EXPECT_EQ(Wmax.s_2, 4.0);
  }

  WaxsCoord Wmin{0, 3, 3}, Wmax{0, 4, 4};
  int status = 9;
  EXPECT_EQ(waxs_Range(nullptr, &p, WAXS_PRO_SAXS, WAXS_PRO_WAXS, 100, 80, 0, 1e-4f, 50, 0, 1e-4f,
                       40, 0.1f, 1e-10f, Wmin, Wmax, status),
            -2);
  // With an absent first set the call returns -2 and leaves status alone, so the return value has
  // to be examined before status.
  EXPECT_EQ(status, 9);

  // A "Waxs" image whose corners lie beyond 2k cannot be mapped onto the detector.
  EXPECT_EQ(waxs_Range(&p, &p, WAXS_PRO_WAXS, WAXS_PRO_SAXS, 100, 80, 0, 1e-2f, 50, 0, 1e-2f, 40,
                       0.1f, 1e-10f, Wmin, Wmax, status),
            -1);
  // Here the return value -1 is the code for Waxs to Saxs and the status -1 is the failure. A
  // pixel is 1 nm^-1, so the corners reach 50 where 2k is 20.
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Wmin.s_1, 3.0);
}

// A detector turned by 135 degrees does not see the primary beam; its very wide image wraps
// around the sphere, so the rectangle of the corners, which holds the origin, becomes +-2k.
TEST(Waxs, RangeOfImageAroundUnreachableOriginIsWholeSphere) {
  const WParams input = waxs_test_set(1, 10.0, 0, 0.75 * kPi, 0);
  const WParams output = waxs_test_set(1, 10.0, 0, 0, 0);
  for (const WParams* out : {&input, &output}) {
    // Compares addresses to name the case, as the two sets differ only in their rotation.
    SCOPED_TRACE(out == &input ? "same rotation" : "unrotated output set");
    WaxsCoord Wmin{0, 0, 0}, Wmax{0, 0, 0};
    int status = 5;
    // 100 x 100 pixels of 1 cm at 1 cm: s from -50 k to 50 k.
    EXPECT_EQ(waxs_Range(&input, out, WAXS_PRO_SAXS, WAXS_PRO_WAXS, 100, 100, 0, 1e-2f, 50, 0,
                         1e-2f, 50, 1e-2f, 1e-10f, Wmin, Wmax, status),
              1);
    EXPECT_EQ(status, 0);
    // Exact values: the whole sphere is set as -2k and 2k with k = 10, not gathered from projected
    // corners.
    EXPECT_EQ(Wmin.s_1, -20.0);
    EXPECT_EQ(Wmin.s_2, -20.0);
    EXPECT_EQ(Wmax.s_1, 20.0);
    EXPECT_EQ(Wmax.s_2, 20.0);
  }
  // The same image on the unrotated detector stays inside.
  WaxsCoord Wmin{0, 0, 0}, Wmax{0, 0, 0};
  int status = 5;
  // The corners at (50 k, 50 k) lie almost 90 degrees from the beam, which gives a length of about
  // 14 and components of about 9.9, well short of 20.
  waxs_Range(&output, &output, WAXS_PRO_SAXS, WAXS_PRO_WAXS, 100, 100, 0, 1e-2f, 50, 0, 1e-2f, 50,
             1e-2f, 1e-10f, Wmin, Wmax, status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(Wmax.s_1, 15.0);
  EXPECT_GT(Wmax.s_1, 5.0);
}

// --- Debug output and helpers -------------------------------------------------------------------

TEST(Waxs, PrintFormats) {
  EXPECT_EQ(waxs_test_printed([](FILE* f) {
              waxs_PrintCoord(f, WaxsCoord{-22, 1.5, -2.0});
            }),
            " status               = -22\n s_1                  = 1.5\n"
            " s_2                  = -2\n");
  EXPECT_EQ(waxs_test_printed([](FILE* f) {
              waxs_PrintVector(f, WaxsVector{0, 1.0, 2.0, 3.25});
            }),
            " status               = 0\n s_1                  = 1\n s_2                  = 2\n"
            " s_3                  = 3.25\n");
  // The azimuth is printed before the scattering angle, although the fields are given in the
  // opposite order. A sine of 1 and a cosine of 0 show as 90 degrees.
  EXPECT_EQ(waxs_test_printed([](FILE* f) {
              waxs_PrintDir(f, WaxsDir{0, 0.0, 1.0, 1.0, 0.0});
            }),
            " sinAlpha           = 1\n cosAlpha           = 0   (90 deg)\n"
            " sinTwoTheta        = 0\n cosTwoTheta        = 1   (0 deg)\n");

  const WParams none;
  // A set without waxs_Init prints nothing at all.
  EXPECT_EQ(waxs_test_printed([&](FILE* f) { waxs_PrintParams(f, none); }), "");
  // A quarter turn about axis 2 makes the rotation and its inverse differ, so the expected text
  // also fixes their order and that rows are printed as rows despite the column-first storage.
  WParams p = waxs_test_set(9, 10.0, 0, kPi / 2, 0);
  waxs_SymInit(&p, 2, 9, 0, 0, 0);
  // Expected twice, for the symmetry rotation and its inverse. With zero angles both are
  // identities even for type 2, so the extra quarter turn of that type is not part of the stored
  // matrices.
  const std::string id =
      "           1.000           0.000           0.000\n"
      "           0.000           1.000           0.000\n"
      "           0.000           0.000           1.000\n";
  EXPECT_EQ(waxs_test_printed([&](FILE* f) { waxs_PrintParams(f, p); }),
            " Init                 = 1\n AxisOri              = 9\n"
            "           0.000           0.000           1.000\n"
            "           0.000           1.000           0.000\n"
            "          -1.000           0.000           0.000\n"
            "           0.000           0.000          -1.000\n"
            "           0.000           1.000           0.000\n"
            "           1.000           0.000           0.000\n"
            " k                    = 10\n halfdk2              = 0.005\n"
            " SymType              = 2\n" +
                id + id);
}

}  // namespace
