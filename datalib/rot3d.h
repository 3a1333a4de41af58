// rot3d: detector orientation as three rotations about the lab axes, and its 3 x 3 matrix.
#pragma once

#include <numbers>

// Matrices are double[3][3] stored column by column: the element in row r and column c of the
// matrix is A[c][r]. Angles are in radian, counter-clockwise. Nothing here allocates or keeps
// state. Functions given an absent (null) argument write one line on the error stream.

constexpr double rot3d_eps = 1e-10;            // tolerance of the rotation test and angles
constexpr double rot3d_pi = std::numbers::pi;  // pi as used by this module

// R = R3(rot_3) * R2(rot_2) * R1(rot_1) for ROT = (rot_1, rot_2, rot_3): rotation about lab
// axis 1 first, then about axis 2, then about axis 3.
// Returns 0, or -1 for an absent argument ("ERROR: rot3d_matrix: NULL pointer\n").
int rot3d_matrix(const double ROT[3], double R[3][3]);

// R = inverse (transpose) of rot3d_matrix(ROT). Returns 0, or -1 for an absent argument.
int rot3d_inverse_matrix(const double ROT[3], double R[3][3]);

// Angles ROT of the rotation matrix R. R is multiplied in place by Det(R)^(1/3) before it is
// tested, and stays so: a matrix whose determinant is not 1 ends with its determinant squared
// and is refused. Results: rot_1 and rot_3 in (-pi, pi],
// rot_2 in [-pi/2, pi/2]; with rot_2 = +-pi/2 (only rot_1 -+ rot_3 defined) rot_3 is 0.
// Returns 0, or -1 after one line on the error stream:
//   "ERROR: rot3d_angles: NULL pointer\n"                        absent argument;
//   "ERROR: rot3d_angles: Det(R) = %lg is not positive\n"        Det(R) < rot3d_eps;
//   "ERROR: rot3d_angles: R is not a rotation matrix\n"          after normalisation.
// In the last case ROT has already been set to (0, 0, 0).
int rot3d_angles(double ROT[3], double R[3][3]);

// Determinant of A; 0 for an absent matrix ("ERROR: rot3d_determinante: NULL pointer\n").
double rot3d_determinante(const double A[3][3]);

// Multiplies every element of A by scale in place (nothing is done for scale 1).
// Returns 0, or -1 for an absent matrix ("ERROR: rot3d_mat_scale: NULL pointer\n").
int rot3d_mat_scale(double A[3][3], double scale);

// Transposes A in place. Returns 0, or -1 for an absent matrix
// ("ERROR: rot3d_mat_transpose: NULL pointer\n").
int rot3d_mat_transpose(double A[3][3]);

// 1 when R is not a rotation (|Det - 1| or |squared length - 1| of a column above rot3d_eps),
// 0 when it is, -1 for an absent matrix ("ERROR:  rot3d_isnotrot: NULL pointer\n").
int rot3d_isnotrot(const double R[3][3]);

// Version line of the module.
const char* rot3d_version();
