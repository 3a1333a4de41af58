// tilt3d: detector orientation as tilt direction, tilt angle and in-plane rotation, and its
// 3 x 3 matrix.
#pragma once

#include <numbers>

// Matrices are double[3][3] stored column by column: the element in row r and column c of the
// matrix is A[c][r]. Angles are in radian, counter-clockwise. Nothing here allocates or keeps
// state. Functions given an absent (null) argument write one line on the error stream.
//
// TILT = (tilt_1, tilt_2, tilt_3): the detector is tilted by tilt_2 towards the azimuth tilt_1
// (a rotation about the in-plane axis at azimuth tilt_1 + pi/2) and then turned by tilt_3 about
// lab axis 3. With a = tilt_1 + pi/2 and e = a + tilt_3 the matrix is R3(e) * R1(tilt_2) * R3(-a).

constexpr double tilt3d_eps = 1e-8;             // tolerance of the rotation test and angles
constexpr double tilt3d_pi = std::numbers::pi;  // pi as used by this module

// Tilt matrix R of TILT. Returns 0, or -1 for an absent argument
// ("ERROR: tilt3d_matrix: NULL pointer\n").
int tilt3d_matrix(const double TILT[3], double R[3][3]);

// R = inverse (transpose) of tilt3d_matrix(TILT). Returns 0, or -1 for an absent argument.
int tilt3d_inverse_matrix(const double TILT[3], double R[3][3]);

// Tilt angles TILT of the rotation matrix R. R is multiplied in place by Det(R)^(1/3) before it
// is tested, and stays so (a determinant other than 1 is squared and refused). Results: tilt_1 and
// tilt_3 in
// (-pi, pi], tilt_2 in [0, pi]; a tilt of 0 gives tilt_1 = -pi/2, a tilt of pi a tilt_3 of 0.
// Returns 0, or -1 after one line on the error stream:
//   "ERROR: tilt3d_angles: NULL pointer\n"                       absent argument;
//   "ERROR: tilt3d_angles: Det(R) = %lg is not positive\n"       Det(R) < tilt3d_eps;
//   "ERROR: tilt3d_angles: R is not a rotation matrix\n"         after normalisation.
// In the last case TILT has already been set to (-pi/2, 0, 0).
int tilt3d_angles(double TILT[3], double R[3][3]);

// Determinant of A; 0 for an absent matrix ("ERROR: tilt3d_determinante: NULL pointer\n").
double tilt3d_determinante(const double A[3][3]);

// Multiplies every element of A by scale in place (nothing is done for scale 1).
// Returns 0, or -1 for an absent matrix ("ERROR: tilt3d_mat_scale: NULL pointer\n").
int tilt3d_mat_scale(double A[3][3], double scale);

// Transposes A in place. Returns 0, or -1 for an absent matrix
// ("ERROR: tilt3d_mat_transpose: NULL pointer\n").
int tilt3d_mat_transpose(double A[3][3]);

// 1 when R is not a rotation (|Det - 1| or |squared length - 1| of a column above tilt3d_eps),
// 0 when it is, -1 for an absent matrix ("ERROR:  tilt3d_isnottilt: NULL pointer\n").
int tilt3d_isnottilt(const double R[3][3]);

// Version line of the module.
const char* tilt3d_version();
