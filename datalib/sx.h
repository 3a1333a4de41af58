// sx: detector parameter sets; completes a set from either of its two detector descriptions and
// transforms it, with the image and variance arrays it describes, into another raster
// orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// A detector is described in two overlapping ways:
//   standard: point of normal incidence (cen1, cen2), sample distance dis, rotations rot1..rot3;
//   beam:     beam centre (bcen1, bcen2), beam distance bdis, tilts tilt1..tilt3.
// Each parameter is a value V with a flag I: 0 unset (V holds a default or a derived value),
// non-zero set. Flags given by the caller are carried through unchanged; flags computed here
// are 1.

struct SXI {
  int V;  // value
  int I;  // set flag
};

struct SXL {
  int32_t V;  // value
  int I;      // set flag
};

struct SXD {
  double V;  // value
  int I;     // set flag
};

struct SXParams {
  SXI pro;    // projection type: 1 Saxs, 2 Waxs
  SXL ori;    // raster orientation number 1 .. 16
  SXI axis1;  // axis type of axis 1: 1 distance, 2 angle, 3 numerator
  SXI axis2;  // axis type of axis 2
  SXL dim1;   // array dimension 1 [pixels]
  SXL dim2;   // array dimension 2 [pixels]
  SXD off1;   // offset 1 of array coordinates [pixels]
  SXD off2;   // offset 2 of array coordinates [pixels]
  SXD bis1;   // binning size 1 [unbinned pixels]
  SXD bis2;   // binning size 2 [unbinned pixels]
  SXD ras1;   // raster region of axis 1: extent of the unbinned detector raster [unbinned pixels]
  SXD ras2;   // raster region of axis 2 [unbinned pixels]
  SXD pix1;   // pixel size 1 [m]
  SXD pix2;   // pixel size 2 [m]
  SXD cen1;   // point of normal incidence, axis 1 [pixel coordinate]
  SXD cen2;   // point of normal incidence, axis 2 [pixel coordinate]
  SXD dis;    // distance sample to point of normal incidence [m]
  SXD rot1;   // detector rotation 1 [rad]
  SXD rot2;   // detector rotation 2 [rad]
  SXD rot3;   // detector rotation 3 [rad]
  SXD wvl;    // wavelength [m]
  SXD bcen1;  // beam centre, axis 1 [pixel coordinate]
  SXD bcen2;  // beam centre, axis 2 [pixel coordinate]
  SXD bdis;   // distance sample to beam centre [m]
  SXD tilt1;  // detector tilt 1: azimuth of the tilt direction [rad]
  SXD tilt2;  // detector tilt 2: tilt angle [rad]
  SXD tilt3;  // detector tilt 3: rotation in the detector plane [rad]
};

// The field names in declaration order.
constexpr const char* SXPARAMS =
    "#pro ori axis1 axis2 dim1 dim2 off1 off2 bis1 bis2 ras1 ras2 pix1 pix2 cen1 cen2 dis rot1 "
    "rot2 rot3 wvl bcen1 bcen2 bdis tilt1 tilt2 tilt3";

// Error values (errval).
constexpr int SX_SUCCESS = 0;
constexpr int SX_NULL_POINTER = 1;
constexpr int SX_INVALID_PROJECTION = 2;
constexpr int SX_INVALID_ORIENTATION = 3;
constexpr int SX_INVALID_AXISTYPE = 4;
constexpr int SX_MEMORY_ALLOCATION_ERROR = 5;
constexpr int SX_ORDER_CALCULATION_ERROR = 6;
constexpr int SX_MATRIX_CALCULATION_ERROR = 7;
constexpr int SX_ANGLE_CALCULATION_ERROR = 8;
constexpr int SX_BEAMCENTER_CALCULATION_ERROR = 9;
constexpr int SX_BEAMDISTANCE_CALCULATION_ERROR = 10;
constexpr int SX_CENTER_CALCULATION_ERROR = 11;
constexpr int SX_DISTANCE_CALCULATION_ERROR = 12;
constexpr int SX_COPY_ERROR = 13;
constexpr int SX_ARRAY_TOOSMALL = 14;
constexpr int SX_RASTER_ERROR = 15;  // a failed array reordering gives 15 + the raster error

// Debug switches (bits of the process-wide SxDebug).
constexpr unsigned SX_VERBOSE = 0x1;        // one line per transformation on standard output
constexpr unsigned SX_LEVEL = 0x6;          // level 0 .. 3 in bits 1 and 2
constexpr unsigned SX_SHOWDATA = 0x8;       // print input and output sets
constexpr unsigned SX_SHOWTEMP = 0x10;      // print intermediate values
constexpr unsigned SX_DEBUG = 0x20;         // print entry and exit of each function
constexpr unsigned SX_RASTER_DEBUG = 0x40;  // switch on the raster module's trace lines

// Tolerances: the two descriptions are converted into each other only when |R(2,2)| > SxEps
// (the detector is not parallel to the beam) and |pix1| > SxPixEps.
constexpr double SxEps = 1e-8;
constexpr double SxPixEps = 1e-16;

// Fills params with the defaults (all flags 0): pro 1, ori 1, axis types 1, dim1 0, dim2 1,
// offsets 0, binning sizes 1, raster regions 0, pixel sizes 1, cen 0, dis 1, rotations 0,
// wvl 1, bcen 0, bdis 1, tilts 0. Returns params (absent for an absent params).
SXParams* sx_init_params(SXParams* params);
// The same as sx_init_params.
SXParams* sx_init(SXParams* params);

// Initialises params and returns it; with params absent returns a newly allocated initialised
// set, which the caller releases with sx_free.
SXParams* sx_new(SXParams* params);
// Releases a set allocated by sx_new or sx_tf_params (absent is fine); returns absent. Sets
// owned by the caller are not to be passed here.
SXParams* sx_free(SXParams* params);
// Copies the whole set in into out; returns out, or absent when either is absent.
SXParams* sx_cp_params(SXParams* out, const SXParams* in);

// Completes params_in and expresses it in raster orientation ori (0: keep the input's
// orientation; negative: the inverse of orientation -ori).
//   - Missing parameters of either description are derived from the other one when the
//     detector is not parallel to the beam. Derived standard parameters are flagged when the
//     detector orientation is known: any rotation or tilt flagged, or, with rot non-zero, the
//     beam distance flagged. The beam description is finally recomputed from the standard one.
//   - Offsets, centres, dimensions, binning and pixel sizes, raster regions, axis types,
//     rotations and tilts follow the reorientation.
// params_out may be params_in; absent params_out allocates the result (release with sx_free).
// On failure params_out is left unchanged.
// Returns the output set, or absent with *perrval (may be absent) set to
//   SX_NULL_POINTER                    params_in absent;
//   SX_INVALID_PROJECTION              pro outside 1 .. 2;
//   SX_INVALID_ORIENTATION             input or output orientation outside 1 .. 16;
//   SX_INVALID_AXISTYPE                an axis type outside 1 .. 3;
//   SX_ORDER_CALCULATION_ERROR         the orientation matrices cannot be built;
//   SX_MATRIX_CALCULATION_ERROR, SX_ANGLE_CALCULATION_ERROR   angle work failed;
//   SX_BEAMCENTER_CALCULATION_ERROR, SX_BEAMDISTANCE_CALCULATION_ERROR,
//   SX_CENTER_CALCULATION_ERROR, SX_DISTANCE_CALCULATION_ERROR
//                                      a conversion refused a pixel size (pix2) below 1e-12;
// and to SX_SUCCESS on success.
SXParams* sx_tf_params(SXParams* params_out, const SXParams* params_in, int32_t ori, int rot,
                       int* perrval);

// sx_tf_params into params_out, then reorders the arrays from the input's orientation to the
// output's: data_in into data_out when both are given, variance_in into variance_out when both
// are given (item_size bytes per element, item_number elements at least; an output array may
// be its input array). params_out may be params_in.
// Returns 0, or -1 with *perrval (may be absent) set to
//   SX_NULL_POINTER          params_out absent;
//   SX_COPY_ERROR            params_in absent;
//   an error of sx_tf_params;
//   SX_INVALID_ORIENTATION   the orders of the orientations cannot be formed;
//   SX_ARRAY_TOOSMALL        item_number < dim1 * dim2 of the output;
//   SX_RASTER_ERROR + e      the reordering failed with raster error e.
int sx_tf_img(SXParams* params_out, void* data_out, void* variance_out, int32_t item_number,
              const SXParams* params_in, const void* data_in, const void* variance_in,
              size_t item_size, int32_t ori, int rot, int* perrval);

// Text of an error value ("success", "NULL pointer", ..., "raster error"; "error value" for
// any other value), copied into buffer and cut to buflen - 1 characters. Returns buffer, or
// absent for an absent buffer or buflen 0.
char* sx_errval2str(char* buffer, size_t buflen, int errval);

// Sets the debug switches, the level ((debug >> 1) & 3) and the raster module's trace
// (SX_RASTER_DEBUG); with SX_DEBUG set prints the switches on standard output. Returns 0.
int sx_debug_set(unsigned debug);
// The debug switches.
unsigned sx_debug();
// The debug level 0 .. 3.
int sx_level();
// Returns the debug switches and the level to 0, their state at start (the raster
// module's trace is raster_reset's). For tests.
void sx_reset();
// The meaning of the debug bits: "verbose:0x1,level:0x6,...".
const char* sx_usage2str();
// Version line of the module.
const char* sx_version();

// Prints the set on out, one line per field, each starting with "X" when the field is set and
// a blank otherwise. An absent params prints nothing.
void sx_pr_params(FILE* out, const SXParams* params);
