// r2t: conversion between the two descriptions of a rotated flat detector, the point of normal
// incidence with the sample distance and the beam centre with the beam distance.
#pragma once

// R is the detector's rotation matrix (rot3d, tilt3d), double[3][3] stored column by column:
// the element in row r and column c of the matrix is R[c][r]. The primary beam runs along
// -axis 3 of the lab frame; the detector plane is the plane of its own axes 1 and 2 at the
// distance dis from the sample along its normal, which meets it at the point of normal
// incidence (cen1, cen2). Pixel coordinates are in pixels, distances and pixel sizes in metres.
//
// Every conversion writes its result through the first argument and returns
//   0   success;
//   1   a denominator or a pixel size below r2t_eps in magnitude (the beam runs parallel to
//       the detector, or the pixel size is 0): the result is left unchanged;
//  -1   an absent result or matrix, after one line "ERROR: r2t_<name>: NULL pointer\n" on the
//       error stream.

constexpr double r2t_eps = 1e-12;  // smallest denominator and pixel size accepted

// Beam centre along axis 1 from the point of normal incidence: the pixel coordinate where the
// primary beam meets the detector.
int r2t_bcen1(double* bcen1, double pix1, double cen1, double dis, const double R[3][3]);
// Beam centre along axis 2 from the point of normal incidence.
int r2t_bcen2(double* bcen2, double pix2, double cen2, double dis, const double R[3][3]);
// Distance sample to beam centre from the distance sample to point of normal incidence.
int r2t_bdis(double* bdis, double dis, const double R[3][3]);

// Point of normal incidence along axis 1 from the beam centre and the beam distance.
int r2t_cen1(double* cen1, double pix1, double bcen1, double bdis, const double R[3][3]);
// Point of normal incidence along axis 2 from the beam centre and the beam distance.
int r2t_cen2(double* cen2, double pix2, double bcen2, double bdis, const double R[3][3]);
// Distance sample to point of normal incidence from the beam distance.
int r2t_dis(double* dis, double bdis, const double R[3][3]);

// Version line of the module.
const char* r2t_version();
