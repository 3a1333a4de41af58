// OrvaRoutine: reference systems of image header blocks (offsets and pixel
// sizes per block and axis) and the world rectangles that images cover.
#pragma once

#include <cstdint>
#include <string>

#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"

// Offset Off and pixel size Ps of axis coordinate (1 or 2) of block blockno
// in the reference system RSys (IO_Array .. IO_Saxs), such that the world
// coordinate of array index i is (i + Off) * Ps. Status: Success; Failed for
// an unknown system (prints "GetReferenceC : Unknown reference system %ld"),
// for missing parameters, that is a needed flag that is 0 (prints
// "GetReferenceC : Missing parameters for the chosen reference system (%s)"),
// or for a coordinate other than 1 or 2; DivByZero when a sample distance or
// wavelength needed for the size is 0 (routine "GetReferenceC", the message of
// orva_geometry_nonzero). Off and Ps are unchanged on failure.
void GetReferenceC(int32_t RSys, const ImgHeadBlk ihb[], int coordinate, int blockno, float& Off,
                   float& Ps, int& status);

// The option of image block blkno with the code `code`: "-o<code>" for block
// 0, "-i<n><code>" for input block n ("-odim", "-i1dis").
std::string orva_block_option(int blkno, const char* code);

// Whether the geometry values of block blkno that a projection divides by are
// other than 0 (|v| > 1e-32): both pixel sizes when pixsiz, the sample
// distance when distance, the wavelength when wavelength. Else status
// `failure` and a message that names the first such value, its value and
// where it came from, for example "SampleDistance = 0 (option -i1dis): the
// sample distance must not be 0" or "PSize_2 = 0 (header of image 3): ...";
// the module and routine of the error context are the caller's.
bool orva_geometry_nonzero(const ImgHeadBlk ihb[], int blkno, bool pixsiz, bool distance,
                           bool wavelength, int failure, int& status);

// Both axes of block blockno, axis 1 first; stops at the first failure.
void GetReference(int32_t RSys, int blockno, const ImgHeadBlk ihb[], float& Off_1, float& Off_2,
                  float& Ps_1, float& Ps_2, int& status);

// Off[j], Ps[j] of axis coordinate for every block j from MinImage (at least
// 0) to MaxImage (arrays indexed by block number). When MinImage is 0 and the
// Shift of that axis is set on block 0, Off[0] is smaller by Shift.V.
// Declares routine "GetReferenceParametersC" of module "OrvaRoutine".
// Status as GetReferenceC; stops at the first failure.
void GetReferenceParametersC(int32_t RSys, const CmdBlk* pcb, const ImgHeadBlk ihb[],
                             int coordinate, int MinImage, int MaxImage, float Off[], float Ps[],
                             int& status);

// Both axes in the command block's reference system RSys.V, axis 1 first.
void GetReferenceParameters(const CmdBlk* pcb, const ImgHeadBlk ihb[], int MinImage, int MaxImage,
                            float Off_1[], float Off_2[], float Ps_1[], float Ps_2[], int& status);

// Rescales the output block OutImage after its reference parameters were
// computed, with f = Ps[OutImage] / Ps[MinImage] of axis InCoordinate:
// "region": PixSiz *= f and Center /= f; "real": BinSiz *= f and Center /= f;
// other systems: BinSiz *= f; each only when its flag is not negative. Nothing
// happens unless OutImage >= 0, 0 <= MinImage <= MaxImage and OutImage !=
// MinImage. Status: Success; DivByZero when |Ps[MinImage]| < 1e-30 or a
// centre is to be divided by |f| < 1e-30. An InCoordinate or OutCoordinate
// other than 1 or 2 prints "ERROR: Undefined input (output) coordinate %d in
// %s" and ends the process with exit code -1.
void UpdateImageParametersC(int32_t RSys, const CmdBlk* pcb, ImgHeadBlk ihb[], int OutCoordinate,
                            int InCoordinate, int OutImage, int MinImage, int MaxImage,
                            const float Off_1[], const float Off_2[], const float Ps_1[],
                            const float Ps_2[], int& status);

// Both axes of block 0 with the command block's RSys.V.
void UpdateImageParameters(const CmdBlk* pcb, ImgHeadBlk ihb[], int MinImage, int MaxImage,
                           const float Off_1[], const float Off_2[], const float Ps_1[],
                           const float Ps_2[], int& status);

// World interval [W1, W3] along one axis covering all images (large) or
// shared by all images (small). The start interval is that of OutImage along
// OutCoordinate when OutImage >= 0, otherwise that of the first block from
// MinImage that takes part; then every block j from max(0, MinImage) to
// MaxImage that is not OutImage and whose DoNotScale is 0 widens (large) or
// narrows (small) it with its outer pixel borders along InCoordinate. A
// coordinate other than 1 or 2 prints "ERROR: Undefined input (output)
// coordinate %d in %s" and ends the process with exit code -1.
void GetLargeRectangle(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3);
void GetSmallRectangle(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3);

// ---------------------------------------------------------------------------
// Argument prompting for image blocks (OrvaRoutine_argv.cpp)
// ---------------------------------------------------------------------------

// Takes from the command line, or asks for, the names and first images of
// the input blocks block_1st .. block_lst (at least 1) and, when block_1st <
// 1, the output name: "Input sequence %d", "Output sequence", the range of
// input 1 ("First image of input sequence 1", "Last ...", "Increment ..."),
// the first images of the other inputs, then "Output dummy, e.g. %g",
// "Output dimension 1, e.g. %ld", "Output dimension 2, e.g. %ld". Input files
// are opened to find their image numbers; the header of the first image of
// input 1 is read into ihb[1] and the output header prepared in ihb[0]
// (InitFunction may be null) to show the examples; the inputs are closed
// again. Extension (may be null) makes the default output name from input
// 1's base name. Declares module "OrvaRoutine V1.54 ..." and routine
// "ArgvBlocks". Status: Success, or that of the failing prompt, open or read.
void ArgvBlocks(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], OrvaImageFunction InitFunction,
                const char* Extension, int block_1st, int block_lst, int& status);
// ArgvBlocks without initialisation function and extension.
void ArgvFilenames(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], int block_1st, int block_lst,
                   int& status);

// ---------------------------------------------------------------------------
// Image routines (OrvaRoutine_image.cpp): common output ranges of several
// images, projections onto an axis, affine transformation of images, an
// angular intensity factor and public forms of the conditioning operations.
// The routines that can fail declare themselves to the error context as
// module "OrvaRoutine".
// ---------------------------------------------------------------------------

// "OrvaRoutine V<version> <date>".
const char* OrvaRoutineVersion();

// The output pixel range along one axis that the images cover, and the
// matching index ranges of the inputs. f1, f3, Df are indexed by block
// number; Off_1 .. Ps_2 come from GetReferenceParameters.
//  - mode 1: the interval shared by all images (GetSmallRectangle), which the
//    user limits W1In (when W1InI is set) and W3In (when W3InI is set) can
//    only narrow; mode 2: the interval covering all images
//    (GetLargeRectangle), which the limits can only widen.
//  - OutImage >= 0: the interval is rounded outwards to whole output pixels
//    along OutCoordinate; Imin, Imax are their indices (clipped to the image),
//    Wmin, Wmax the world coordinates of their centres, DW the world width per
//    pixel, f1, f3, Df of OutImage the outer index borders and the index step.
//    Without an output image Imin 0, Imax -1, Wmin, Wmax, DW 0.
//  - For every other block j from max(0, MinImage) to MaxImage with
//    DoNotScale 0: f1[j], f3[j] are the interval's ends in its indices along
//    InCoordinate and, with an output image, Df[j] its step per output pixel.
// An empty range (Imax < Imin) is possible. At a non-zero test level of pcb
// the limits and the results are printed. An InCoordinate or OutCoordinate
// other than 1 or 2 prints "ERROR: Undefined input (output) coordinate %d in
// %s", an undefined mode "%s : undefined mode %d"; both end the process with
// exit code -1.
void GetLinearRange(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate, int InCoordinate,
                    int OutImage, int MinImage, int MaxImage, int W1InI, float W1In, int W3InI,
                    float W3In, const float Off_1[], const float Ps_1[], const float Off_2[],
                    const float Ps_2[], float f1[], float f3[], float Df[], int& Imin, int& Imax,
                    float& Wmin, float& Wmax, float& DW, int mode);

// GetLinearRange for axis 1 and then axis 2, with output block 0 and no user
// limits.
void GetImageRange(const CmdBlk* pcb, const ImgHeadBlk ihb[], int MinImage, int MaxImage,
                   const float Off_1[], const float Off_2[], const float Ps_1[], const float Ps_2[],
                   float f1_1[], float f3_1[], float Df_1[], float f1_2[], float f3_2[],
                   float Df_2[], int& Imin_1, int& Imax_1, int& Imin_2, int& Imax_2, float& Wmin_1,
                   float& Wmax_1, float& DW_1, float& Wmin_2, float& Wmax_2, float& DW_2, int mode);

// The projections of datalib/project.h with the same arguments; at a non-zero
// test level of pcb (may be absent) they first print "+++ <routine>\n".
void Projection_1U(const CmdBlk* pcb, float* line, float* varline, float* lineweight,
                   float* varlineweight, int32_t dim, int32_t imin, int32_t imax, float initvalue,
                   float factor, const float* data, const float* vardat, int32_t dim_1,
                   int32_t dim_2, float f1_1, float f3_1, float Df_1, float f1_2, float f3_2,
                   float dummy, float ddummy, int32_t mode);
void Projection_1(const CmdBlk* pcb, float* line, float* varline, int32_t dim, int32_t imin,
                  int32_t imax, float initvalue, float factor, const float* data,
                  const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float f3_1,
                  float Df_1, float f1_2, float f3_2, float dummy, float ddummy, int32_t ave);
void Projection_2(const CmdBlk* pcb, float* line, float* varline, int32_t dim, int32_t imin,
                  int32_t imax, float initvalue, float factor, const float* data,
                  const float* vardat, int32_t dim_1, int32_t dim_2, float f1_1, float f3_1,
                  float f1_2, float f3_2, float Df_2, float dummy, float ddummy, int32_t ave);

// An affine map t of the plane is a 3 x 2 array of doubles with
// x'_i = t[0][i]*x_0 + t[1][i]*x_1 + t[2][i].

// The smallest determinant magnitude of an invertible affine map.
constexpr double ORVAROUTINE_AMAT_MINDET = 1e-6;

// p = t.
void copy_amat(const double t[3][2], double p[3][2]);
// p = the inverse of t (t and p may be the same array). Returns 0, or -1 with
// p unchanged when |det| < ORVAROUTINE_AMAT_MINDET.
int invert_amat(const double t[3][2], double p[3][2]);

// Resamples the image data (dim_1 x dim_2, dummy, ddummy) into out (odim_1 x
// odim_2, odummy, oddummy). t maps output indices to input indices when isw
// >= 1, input to output indices when isw < 1 (it is then inverted; t itself
// is not changed). initialize: out is first filled with odummy and varout
// with -1. Each output pixel i samples the input at t(i): with both variance
// arrays by the mean over the input cell of one pixel centred there
// (Isum2ldwE; the variance is varsum / varweight^2 when known), otherwise by
// interpolation (Ipol2ld). A value obtained replaces an output dummy or is
// added to the output value; a known variance replaces an unknown one or is
// added. Absent data or out: nothing is sampled. Status: Success;
// FloatingPointError for a singular map.
void AffineFloat2d(const float* data, const float* vardat, int32_t dim_1, int32_t dim_2,
                   float dummy, float ddummy, float* out, float* varout, int32_t odim_1,
                   int32_t odim_2, float odummy, float oddummy, const double t[3][2], int isw,
                   int initialize, int& status);

// Transforms the image of block InputBlock into block OutputBlock under t,
// which maps world coordinates of the input to world coordinates of the
// output in the reference system pcb->RSys.V, and updates the output geometry
// for the change of scale: BinSiz (all systems but "region"), PixSiz from the
// input's ("array", "image", "region", "center", when the input has both) and
// Center mapped from the input's ("array", "image", "region", "real", when the
// input has both). Status: Success; Failed with " ERROR in Affine: Not enough
// image blocks (%d / 2) found" on the error stream when pcb has fewer than 2
// blocks, or for a block number out of range; SizeMismatch when an array does
// not hold Dim[1]*Dim[2] values; FloatingPointError for a singular map; the
// status of GetReferenceParameters.
void Affine(const CmdBlk* pcb, ImgHeadBlk ihb[], int InputBlock, int OutputBlock,
            const double t[3][2], int initialize, int& status);

// Multiplies every valid pixel of Data (Dim_1 x Dim_2, Dummy, DDummy) by an
// angular and radial factor of its world coordinates (x, y) in the reference
// system rsys ("center", "normal", "tangens" or "saxs", from the given
// geometry as GetReferenceC): with r = |(x, y)| and a = (y cos(sangle) - x
// sin(sangle)) / r (0 for r <= 1e-32), the factor is |a| * pi / 2 when csym
// is set, else 1, times r^2 when s2 is set; nothing happens unless csym or s2
// is set. Known variances in EData (may be absent) are multiplied by the
// factor squared; unknown ones stay -1. testbit non-zero prints "+++
// arc_lfactor\n". Status: Success; Failed for another reference system (lists
// the four on the error stream); DivByZero for a zero sample distance or
// wavelength that the system needs.
void arc_lfactor(float* Data, float* EData, int32_t Dim_1, int32_t Dim_2, float Offset_1,
                 float PSize_1, float Center_1, float Offset_2, float PSize_2, float Center_2,
                 float SampleDistance, float WaveLength, float Dummy, float DDummy, float sangle,
                 int32_t rsys, int csym, int s2, int testbit, int& status);

// The conditioning operations of OrvaImage for programs: rebin_float_2d,
// clip_data_2d without variances, transform_float_2d and gnaw_data_2d.
void RebinFloat2d(const float* dataIn, float* dataOut, int32_t& dim_1, int32_t& dim_2, float dummy,
                  float ddummy, int32_t bin_1, int32_t bin_2, int32_t ave);
void ClipFloat2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                 float minclip, int minclipI, float maxclip, int maxclipI);
void TransformFloat2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                      float factor, float constant);
void GnawFloat2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                 float ddummy, int32_t gnaw_1, int32_t gnaw_2, int& status);
