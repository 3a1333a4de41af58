// mat3: 3 x 3 matrix algebra shared by the geometry modules (waxs, rot3d, tilt3d, sx).
#pragma once

// Matrices are double[3][3] stored column by column: the element in row r and column c of A is
// A[c][r]. Vectors are double[3]. Each function states the order in which it adds and
// multiplies: callers rely on bit-identical results, so the order is part of the contract.
// Nothing here allocates or keeps state.

// Rot = R1, R2 or R3 (rotation by angle, in radian, counter-clockwise about lab axis 1, 2 or 3),
// with c = cos(angle) and s = sin(angle) as its elements (and -s, 0, 1). Any other axis prints
// "ERROR in rotation_matrix_3: axis = %d, 1<=axis<=3 required.\n" on standard output and ends
// the process with exit code -1; no caller passes one.
void mat3_rotation(double Rot[3][3], int axis, double angle);

// Rot = R3(a_3) * R2(a_2) * R1(a_1) and InvRot = R1(-a_1) * R2(-a_2) * R3(-a_3), each built from
// mat3_rotation: Rot as R3 * (R2 * R1), InvRot as R1 * (R2 * R3).
void mat3_rotation_321(double Rot[3][3], double InvRot[3][3], double a_1, double a_2, double a_3);

// Out = A * B; element (r, c) is (A(r,0) B(0,c) + A(r,1) B(1,c)) + A(r,2) B(2,c). Out may be A
// or B.
void mat3_mul(double Out[3][3], const double A[3][3], const double B[3][3]);

// VOut = A * V; element r is (A(r,0) V0 + A(r,1) V1) + A(r,2) V2. VOut may be V.
void mat3_vec_mul(double VOut[3], const double A[3][3], const double V[3]);

// (V0 W0 + V1 W1) + V2 W2.
double mat3_dot(const double V[3], const double W[3]);

// Determinant of A, expanded along row 0.
double mat3_det(const double A[3][3]);

// Multiplies every element of A by scale in place (nothing is done for scale 1).
void mat3_scale(double A[3][3], double scale);

// Transposes A in place.
void mat3_transpose(double A[3][3]);

// 1 when |Det(R) - 1| or the squared length of a column minus 1 exceeds eps in magnitude, else 0.
int mat3_notorthonormal(const double R[3][3], double eps);

// Version line of the module.
const char* mat3_version();
