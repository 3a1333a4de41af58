// OrvaImage: image header blocks (one image in memory with its geometry), the
// reference-system formulas, image conditioning and image reorientation,
// reading input images and creating and writing output images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/OrvaOption.h"

struct NumProg;

// ---------------------------------------------------------------------------
// Image header block
// ---------------------------------------------------------------------------

// Version of the framework's header keys, written as "OrvaDataVersion".
constexpr const char* ORVAIMAGE_DATA_VERSION = "2.40";
// Largest finite single-precision value: the default clipping limits.
constexpr float ORVAIMAGE_MAXFLOAT = 3.4028235e+38f;

// The fill that a new output image's arrays have not received yet (see
// ImageLoopWritesNewImages): while pending, every pixel of Data is to hold
// data and every pixel of VarDat var, unless the function writes it.
struct OrvaUnfilled {
  bool pending = false;
  float data = 0.0f;
  float var = 0.0f;
};

// One two-dimensional image in memory. Per-axis arrays are indexed by axis
// number ([1] horizontal and fastest in memory, [2] vertical); element 0 of
// Bin, Gnaw and Shift holds the count 2, of the others only the default.
// Flags of the value records: 0 default, 1 from a header/template/default
// rule, -1 from a command-line option (never changed by automatic updates).
struct ImgHeadBlk {
  int blkno = 0;                // block number (0 output, 1.. inputs)
  int I = 0;                    // 1 when the block holds a valid image
  int32_t ImNum = 0;            // image number in its file
  int Stream = 0;               // data-file stream, -1 when none
  int32_t StreamOpenMode = 0;   // open-mode bits of that stream (IO_New ...)
  int32_t LoopCount = 0;        // image-loop passes since allocation
  int32_t ActualLoopCount = 0;  // passes in which the per-image function ran
  size_t ImgByteLen = 0;        // bytes of Data (Dim[1]*Dim[2]*4)
  int32_t Dim[4] = {};          // [0] number of dimensions (2), [1], [2] axis lengths
  std::vector<float> Data;      // pixel values, element i_1 + i_2*Dim[1]; empty = absent
  std::vector<float> VarDat;    // variances, same layout (-1: unknown); empty = absent
  int DoNotScale = 0;           // non-zero: left out of the common rectangle
  IO_line Header;               // name of the header list passed to the output
  int32_t rori = 0;             // raster orientation requested by option
  IO_float MinClip, MaxClip;    // clipping limits
  IO_float Const, Factor;       // v' = Const + Factor*v
  IO_prog Val, ErrVal;          // value and variance programs (registered, not owned)
  IO_long Bin[3];               // binning factors
  IO_long Gnaw[3];              // gnaw half-widths, pixels
  IO_float Shift[3];            // shift of the output image, pixels
  IO_float Dummy, DDummy;       // dummy value and its tolerance
  IO_float Offset[3];           // pixel coordinate of the lower border of element 0
  IO_float Center[3];           // point of normal incidence, pixel coordinates
  IO_float BinSiz[3];           // pixel size in unbinned detector pixels
  IO_float PixSiz[3];           // pixel size, m
  IO_float SampleDistance;      // sample to point of normal incidence, m
  IO_float WaveLength;          // photon wavelength, m
  IO_float DetRot[4];           // detector rotations 1..3, rad
  IO_line Title, Time;          // free texts
  IO_long Orientation;          // raster orientation of the data in memory (1..16)
  IO_long Projection;           // IO_NoPro, IO_ProSaxs, IO_ProWaxs
  IO_long AxisType[3];          // IO_NoAxisType, IO_AxisTypeDistance, ...
  IO_float BeamCenter[3];       // where the primary beam hits the detector, pixel coordinates
  IO_float BeamDistance;        // sample to beam centre, m
  IO_float DetTilt[4];          // detector tilts 1..3, rad
  OrvaUnfilled Unfilled;        // a fill not made yet (new images of the loop only)
};

// Resets block blkno of ihb to the defaults: not valid, Stream -1, no arrays,
// Dim all 0, rori 1, every value record with flag 0 and its default. The
// programs are only forgotten (they stay registered); use free_image_memory
// to release an image.
void init_header_block(ImgHeadBlk ihb[], int blkno);

// Name of the header list that block blkno reads an input header into in
// pass-header mode ("i<blkno>"); the block that reads the list owns it.
void orva_header_list_name(int blkno, char* name, size_t len);

// Releases the header list named in Header (when its flag is set), Data,
// VarDat and the two programs; sets Dim, ImgByteLen, I and the loop counters
// to 0. Geometry and options stay.
void free_image_memory(ImgHeadBlk* pihb);

// free_image_memory of block blkno; declares routine "FreeImage" and at a
// non-zero test level of pcb prints " FreeImage (blkno = %d)\n".
void FreeImage(const CmdBlk* pcb, int blkno, ImgHeadBlk ihb[]);

// Copies the geometry (Offset, Center, BinSiz, PixSiz, AxisType, BeamCenter
// elements 0..2; SampleDistance, BeamDistance, WaveLength; DetRot, DetTilt
// elements 0..3; Orientation; Projection) from pin to pout. Values are copied
// unchanged; a flag becomes 1 when the source flag is non-zero, else 0.
void geo_header_copy(const ImgHeadBlk* pin, ImgHeadBlk* pout);
void GeoHeaderCopy(ImgHeadBlk ihb[], int blkin, int blkout);

// Sets DoNotScale of block blk to 1.
void DoNotScaleWith(ImgHeadBlk ihb[], int blk);

// "OrvaImage V2.60 <date> (SDV = 2.40, GDV = <data-file format version>)".
const char* OrvaImageVersion();
// Help text on the variables of value and variance programs.
const char* OrvaImageShow();

// Debug dump of a block on standard output: the title line
// "Image Header Block (blkno = %d)" and one line "ihb[% d].<field> = <value>"
// per field; value records only when their flag is set, BinSiz[1..2] and
// DetRot[1..3] always, with their flags.
void PrintImageHeaderBlock(const ImgHeadBlk* pihb);

// ---------------------------------------------------------------------------
// Reference-system formulas (per axis). The world coordinate of array index i
// (pixel centres at integer i, counted from 0) is (i + Off) * Ps.
// ---------------------------------------------------------------------------

constexpr float ARRAYSTART = 0.5f;    // array coordinate of the lower border of element 0
constexpr float LOWERBORDER = -0.5f;  // lower border of a pixel relative to its centre
constexpr float DAI = 0.5f;           // shift from array index to array coordinate
constexpr double WaveLength0 = 1e-9;  // wavelength unit of the wave number, m

// Wave number in reciprocal nanometres of the wavelength W in metres.
constexpr double WAVENUMBER(double W) {
  return WaveLength0 / W;
}
// World coordinate of array index i, and the reverse.
constexpr double WORLD(double i, double Off, double Ps) {
  return (i + Off) * Ps;
}
constexpr double INDEX(double W, double Off, double Ps) {
  return W / Ps - Off;
}
// World coordinate in the reference system R to the user system U, and back.
constexpr double REF2USER(double WR, double OffR, double PsR, double OffU, double PsU) {
  return ((WR / PsR) - OffR + OffU) * PsU;
}
constexpr double USER2REF(double WU, double OffU, double PsU, double OffR, double PsR) {
  return ((WU / PsU) - OffU + OffR) * PsR;
}
// A length (difference of world coordinates) between the two systems.
constexpr double DREF2DUSER(double D, double PsR, double PsU) {
  return D * PsU / PsR;
}
constexpr double DUSER2DREF(double D, double PsU, double PsR) {
  return D * PsR / PsU;
}
// Offset (or centre) in pixel coordinates after rebinning by b (at least 1).
constexpr float AREBIN(float O, int32_t b) {
  const float fb = b < 1 ? 1.0f : static_cast<float>(b);
  return ((ARRAYSTART + LOWERBORDER) * (1.0f - fb) + O) / fb;
}

// ---------------------------------------------------------------------------
// Image conditioning. Dummy tests: with the dummy D and tolerance DD a pixel v
// is a dummy when |D| > max(DD, 0.1) and |v - D| <= DD; a variance is unknown
// when it is a dummy of (-1, 0.1). Absent arrays (null) make the operations
// do nothing; dim_1*dim_2 elements are used.
// ---------------------------------------------------------------------------

// Conditions the block in place, in this order: clip (MinClip/MaxClip flags),
// gnaw (Gnaw flags), bin (Bin values when flagged, raised to 1; geometry
// follows: Offset and Center / b, BinSiz and PixSiz * b, BinSiz flags 1),
// value program (Val flag), variance program (ErrVal flag and a variance
// array), affine transform (Factor/Const flags; variances with Factor^2).
// Simulate: only the binning of Dim and geometry, no pixel is touched.
// TestBit > 1 prints " --- <step>" per step run. Status: Success;
// SizeMismatch when Data or VarDat does not hold Dim[1]*Dim[2] values;
// NotEnoughMemoryAvailable (gnaw mask); a program's status (value/variance).
void condition_2d(ImgHeadBlk* pihb, IO_float MinClip, IO_float MaxClip, IO_long Gnaw_1,
                  IO_long Gnaw_2, IO_long Bin_1, IO_long Bin_2, IO_prog Val, IO_prog ErrVal,
                  IO_float Factor, IO_float Const, int32_t Ave, int Simulate, int TestBit,
                  int& status);

// Lower clipping when minclipI is set, upper clipping when maxclipI is set.
// With the dummy in effect a non-dummy value beyond a limit becomes the dummy,
// otherwise it becomes the limit; the variance of a changed pixel becomes -1.
void clip_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, float minclip, int minclipI, float maxclip, int maxclipI);

// Grows every dummy region by the ellipse of half-widths (gnaw_1, gnaw_2)
// (negative counts as 0; each is limited to ORVAIMAGE_GNAW_MAX): the pixels
// within reach become the dummy, their variance -1. Status: Success,
// NotEnoughMemoryAvailable when the mask cannot be allocated.
constexpr int32_t ORVAIMAGE_GNAW_MAX = 46340;
void gnaw_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, int32_t gnaw_1, int32_t gnaw_2, int& status);

// Rebins by (bin_1, bin_2) (below 1 counts as 1): every whole bin gives one
// pixel, the mean (ave non-zero) or sum of its valid pixels, D with variance
// -1 when it has none; variances are summed (negative as 0) and divided by
// n^2 when averaging. dim_1, dim_2 are divided (integer division); trailing
// columns and rows are dropped. Input and output arrays may be the same.
void rebin_data_2d(const float* dataIn, float* dataOut, const float* vardatIn, float* vardatOut,
                   int32_t& dim_1, int32_t& dim_2, float dummy, float ddummy, int32_t bin_1,
                   int32_t bin_2, int32_t ave);
void rebin_float_2d(const float* dataIn, float* dataOut, int32_t& dim_1, int32_t& dim_2,
                    float dummy, float ddummy, int32_t bin_1, int32_t bin_2, int32_t ave);

// Value program: every valid value v becomes prog(v); the variance becomes 0
// when the program does not use its variable, else (prog(v) - prog(v +
// sqrt(s)))^2 for a positive variance s (without dummy a variance <= 0
// becomes 0). Dummy pixels keep their value and get variance -1. A pixel
// whose program run fails stays unchanged. Status: Success, or the status of
// the expression layer when the program cannot be inspected.
void prog_data_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                  float ddummy, NumProg* prog, int& status);
// Variance program: the variance of every valid pixel becomes prog(v,
// max(s, 0)) (unchanged when the run fails), of every dummy pixel -1. Needs
// data, variances and program; otherwise nothing happens. Status as above.
void prog_vardat_2d(float* data, float* vardat, int32_t dim_1, int32_t dim_2, float dummy,
                    float ddummy, NumProg* prog, int& status);

// Every valid value v becomes factor*v + constant (single precision); nothing
// happens when |factor - 1| <= 1e-9 and |constant| <= 1e-30.
void transform_float_2d(float* data, int32_t dim_1, int32_t dim_2, float dummy, float ddummy,
                        float factor, float constant);

// ---------------------------------------------------------------------------
// Reorientation of images
// ---------------------------------------------------------------------------

// Reorders the image dataIn of dim_1 x dim_2 stored values, stored in raster
// orientation relative_orientation (-r: the inverse of r; 9..16 act on a 2-D
// array like 1..8), into the standard orientation in dataOut (may be the same
// array). The result has dim_2 x dim_1 values for orientations 5..8. Status:
// Success, Failed for an invalid orientation or a failed reordering.
void orientation_float_2d(const float* dataIn, float* dataOut, int32_t dim_1, int32_t dim_2,
                          int32_t relative_orientation, int& status);

// Updates the geometry of pihb for data reoriented by orientation_float_2d
// with the same relative orientation: mirrors Center where axes are reversed,
// exchanges Dim, Offset, Center, BinSiz and PixSiz of the axes where they are
// exchanged, and stores the new orientation in Orientation (flag 1). Returns
// the new orientation, or 0 (block unchanged) for an invalid orientation.
int32_t orientation_header_2d(ImgHeadBlk* pihb, int32_t relative_orientation);

// ---------------------------------------------------------------------------
// Detector-parameter exchange (OrvaImage_geometry.cpp): header blocks to and
// from detector parameter sets (datalib/sx.h), completion of the detector
// geometry and reorientation of all images.
// ---------------------------------------------------------------------------

struct SXParams;

// Resets *params (sx_new) and fills it from the block: Projection, Orientation,
// AxisType, Dim (flag 1), Offset, BinSiz, PixSiz, Center, SampleDistance,
// DetRot, WaveLength, BeamCenter, BeamDistance, DetTilt, widened to double,
// flags unchanged; raster regions 0 and unset. The flag of rotation k is 1 when
// DetRot[k] is set, or when no tilt is set and SampleDistance or BeamDistance
// is, else 0. Status: Success, Failed for an absent pointer.
void orva_header2params(const ImgHeadBlk* pihb, SXParams* params, int& status);

// Copies every parameter of *params back into the block (narrowed to single
// precision, flags unchanged); Dim only where its flag is set. Status:
// Success, Failed for an absent pointer.
void orva_params2header(ImgHeadBlk* pihb, const SXParams* params, int& status);

// Copies only BeamCenter, BeamDistance and DetTilt back into the block.
// Status: Success, Failed for an absent pointer.
void orva_beamparams2header(ImgHeadBlk* pihb, const SXParams* params, int& status);

// Completes the detector geometry of a block in its own orientation: missing
// parameters of the standard description (Center, SampleDistance, DetRot) and
// of the beam description (BeamCenter, BeamDistance, DetTilt) are derived from
// the other one, and everything is copied back. At test levels above 1 of pcb
// (may be absent) the parameter sets are printed. Status: Success; Failed with
// the message "orva_header2params: error (status=%d)\n" or
// "orva_params2header: error (status=%d)\n" for an absent block, or with the
// detector-parameter error text (sx_errval2str) as message.
void orva_complete_params(const CmdBlk* pcb, ImgHeadBlk* pihb, int& status);

// The same computation, but only the beam description (BeamCenter,
// BeamDistance, DetTilt) is copied back; used before a header is written.
// Failure message of the copy: "orva_beamparams2header: error (status=%d)\n".
void update_beam_params(const CmdBlk* pcb, ImgHeadBlk* pihb, int& status);

// For every block k < pcb->ImgBlkLen of ihb with I set: transforms the
// geometry and the arrays Data and VarDat in place into raster orientation ori
// (0: keep each block's orientation and only complete the geometry). ib is not
// used. At a non-zero test level prints "orva_tf_all_images BEGIN", the steps
// per block and "orva_tf_all_images END" (or "... END (status=%d)"). Status:
// Success; Failed for an absent pcb or ihb; Failed with the detector-parameter
// error text as message (for example "invalid orientation", or "array size too
// small" when an array holds fewer than Dim[1]*Dim[2] values); the copy
// failures as above.
void orva_tf_all_images(const CmdBlk* pcb, const ImgBlk ib[], ImgHeadBlk ihb[], int32_t ori,
                        int& status);

// ---------------------------------------------------------------------------
// Reading input images (OrvaImage_read.cpp): opening and closing the data
// files of the image blocks, reading one image into a header block with the
// block's options applied on top of the file header.
//
// pcb is the command block, ib the image blocks, ihb the header blocks, num
// the current image numbers (one per block, pcb->ImgBlkLen entries). Every
// data-file call leaves its error value in the error context together with
// ReportOrvaImageError.
// ---------------------------------------------------------------------------

// The file name that stands for no file: an input of dummy pixels, an output
// that is not written.
constexpr const char* DUMMYFILENAME = "/dev/null";

// Per-image, initialisation and termination functions of a program.
using OrvaImageFunction = void (*)(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], int& status);

// Opens the file of block blkno: header keys in fname are substituted (with
// the first image numbers of the blocks; image 1 for block 1), the file-name
// part taken, the number placeholder filled with FileNumber and the name made
// absolute; the run-wide output settings of pcb are passed to the library. "/dev/null" adds
// IO_Dummy. By mode: IO_DontOpen or IO_Dummy open nothing (Stream -1);
// IO_Old opens "read" (with IO_FileProtect) or "old"; IO_New "new";
// otherwise "read" or "any". A stream the library has open for the same name
// and mode is shared. Stores FileNumber, FileName, Stream and StreamOpenMode
// in ib[blkno]. Status: Success; FileAlreadyOpen (the block's stream is
// open); FileNotFound (IO_Old, missing file); FileNameError (the name cannot
// be expanded); ExternalErrorReport (library); a substitution status.
void OpenImageFile(CmdBlk* pcb, ImgBlk ib[], int blkno, const char* fname, int32_t FileNumber,
                   int32_t OpenMode, int& status);

// Closes the block's stream unless the block opened none (IO_DontOpen,
// IO_Dummy) or another block shares it; then Stream -1 and FileName empty.
// Status: Success, ExternalErrorReport.
void CloseImageFile(CmdBlk* pcb, ImgBlk ib[], int blkno, int& status);

// 1 when the block's stream is open and fname with FileNumber (name part,
// number filled in) names the block's FileName, else 0.
int AlreadyOpen(CmdBlk* pcb, ImgBlk ib[], int blkno, const char* fname, int32_t FileNumber,
                int& status);

// Lowest and highest image number in chain Memory of the block's file; 1
// and 0 for blocks with IO_DontReadWrite or IO_Dummy. In a file whose scan
// stopped at damage the highest number is one more than the last image found,
// so that a run over it reaches the damaged block and fails there (BadDataBlock).
// Status: Success, ExternalErrorReport (no such chain, no image, closed stream).
void SearchMinMaxImage(CmdBlk* pcb, ImgBlk ib[], int blkno, int32_t* pMinImage, int32_t* pMaxImage,
                       int& status);

// Reads image num[blkno] of block blkno into ihb[blkno] (header only for
// ReadImageHeader and read_orva_image with DontRead set): header keys, then
// the block's options (balance_header_block), then the data (with
// variances when pcb->CreateVariance is set), conditioned with the block's
// options; sets I to 1. Returns 1 when the image exists (also when reading
// it then failed), 0 when not. Status: Success; FileMustBeOpen;
// ExternalErrorReport (library; a header value that cannot be converted has
// the key as message); InvalidOrientation; Failed (variance array of other
// dimensions); NotEnoughMemoryAvailable; the statuses of the options.
int ReadImage(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
              int& status);
int ReadImageHeader(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    int& status);
int read_orva_image(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    int DontRead, int& status);

// The dimensions that the block's image will have: the dimension options of
// pcb->ib[blkno] where set (evaluated with the image numbers ImNum of all
// blocks), else the file's (image ImNum, chain Memory); -1 while unknown.
// Returns 1 when both are known, else 0. Status: Success,
// NotEnoughMemoryAvailable, the statuses of the options.
int ReadImageDimension(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], int32_t* pDim_1, int32_t* pDim_2,
                       int& status);

// One header key of the block's current image (ImNum, chain Memory), when
// the block's file can be read. Returns 1 when found, else 0. Status:
// Success (also for a missing key), ExternalErrorReport (conversion).
int ReadHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, char* Value,
                   int& status);
int ReadHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float* Value,
                    int& status);
int ReadHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, int32_t* Value,
                   int& status);

// Makes the arrays of a Dim[1] x Dim[2] image: Data (filled with initdval
// when initdflag is set) and, when var is set, VarDat (filled with initvval
// when initvflag is set); none for 0 pixels. An array not filled keeps its
// values when it has Dim[1]*Dim[2] of them already (else it grows with zeros). Dim[0] becomes 2,
// ImgByteLen Dim[1]*Dim[2]*4, loop counters 0. Status: Success, NotEnoughMemoryAvailable (also for
// negative or overflowing sizes).
void alloc_image_memory(CmdBlk* pcb, const int32_t Dim[], ImgHeadBlk* pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int& status);

// Applies the options of ib[blkno] to ihb[blkno] (values taken from options
// get flag -1), the dummy rules, the value programs ("oval"/"oerr" for block
// 0, "i<N>val"/"i<N>err" for input N), and completes the detector geometry.
// Status: Success; InvalidOrientation or an expression status for a bad
// orientation option (text as message); an expression status for a bad
// program (text as message); Failed (geometry); option statuses.
void balance_header_block(CmdBlk* pcb, int blkno, const int32_t num[], ImgBlk ib[],
                          ImgHeadBlk ihb[], int& status);
void BalanceHeaderBlock(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                        int& status);

// Raster orientation number (1 ..) of an orientation text (a number or an
// axis list); 0 with a non-zero status (an expression status for a bad
// number, InvalidOrientation otherwise) when it cannot be converted.
int32_t orva_str2orientation(const char* text, int& status);

// Text of a data-file library error value (olm_report_data_error).
std::string ReportOrvaImageError(int ExternalError);

// ---------------------------------------------------------------------------
// Creating and writing output images (OrvaImage_write.cpp)
// ---------------------------------------------------------------------------

// Creates image num[blkno] of block blkno in ihb[blkno] (new_image_header)
// and, unless the mode has IO_DontReadData, its arrays: Data filled with the
// dummy, VarDat filled with -1 when pcb->CreateVariance is set and Memory is
// positive. pTemplate (may be null) is the image the geometry is copied from;
// InitFunction (may be null) the program's hook. Status: that of
// new_image_header, NotEnoughMemoryAvailable.
void NewImage(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
              const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status);
// NewImage without making the arrays: the same header, interpolation modes and
// checks (the image's size and the memory its arrays need), with routine
// "NewImage"; var is set to 1 when NewImage would make a variance array. For
// callers that make the arrays themselves (Data of Dim[1]*Dim[2] values that
// are to start as the dummy, VarDat as -1). Status as NewImage.
void NewImageWithoutArrays(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[],
                           ImgHeadBlk ihb[], const ImgHeadBlk* pTemplate,
                           OrvaImageFunction InitFunction, int& var, int& status);
// For a program whose function writes every pixel of a new output image
// itself (the value, or what the fill would have left where it has none):
// with it on, the image loop makes its new output images with arrays sized
// but not filled (Unfilled pending with the fill of NewImage); the function
// clears Unfilled.pending once it has written every pixel. An image still
// pending when the function returns is filled then, so the files are the same
// either way. NewImage itself always fills. Off at start.
void ImageLoopWritesNewImages(int on);
// NewImage as the image loop makes its output images: without the fill of the
// arrays when ImageLoopWritesNewImages is on (see there).
void orva_loop_new_image(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                         const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status);
// Makes the fill an image is still pending (nothing when none is) and clears
// the mark.
void orva_image_fill_pending(ImgHeadBlk& h);
// With ImageLoopWritesNewImages on, takes the arrays of the loop's output
// image h as they are before h is released: orva_loop_new_image sizes the
// next new image's arrays with them (left unfilled and marked, as always), so
// that a series of equal frames sizes its outputs without writing them. No
// effect with the switch off.
void orva_loop_keep_arrays(ImgHeadBlk& h);
// Frees the arrays kept by orva_loop_keep_arrays.
void orva_loop_free_arrays();

// new_image_header only, no arrays.
void NewImageHeader(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status);
// Fills ihb[blkno] from the template, applies the block's options, calls
// InitFunction and checks the file: the block becomes valid (I 1) for
// IO_DontReadWrite/IO_Dummy or an open stream; with an open stream a passed
// header list of the template is written into the image's header. Status:
// Success; InvalidOrientation; FileProtected (IO_FileProtect);
// ImageProtected (the image exists and IO_ImageProtect is set);
// ExternalErrorReport; the statuses of balance_header_block and InitFunction.
void new_image_header(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                      const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status);

// Fills *pout from *pin: image number, no stream, loop counters, ImgByteLen,
// Dim[0..2], Data (ImgByteLen/4 values copied when Data is given, else none),
// DoNotScale, the header list name, rori 1, conditioning values reset,
// Dummy, DDummy, Title, Time (flag 1 when set), and the geometry.
void template_header_block(int32_t ImageNumber, int32_t LoopCount, int32_t ActualLoopCount,
                           size_t ImgByteLen, const int32_t Dim[], const float* Data,
                           const ImgHeadBlk* pin, ImgHeadBlk* pout);

// Dummy 0, DDummy DDSET(Dummy), Offset[1..2] 0 where not set, flags 1.
void set_output_header_defaults(ImgHeadBlk* pihb);

// Writes image ImNum of block blkno: conditions it with the block's options,
// stamps the mark into the dummy pixels, writes the header keys, the data
// (chain Memory) and, when present and Memory is positive, the variances
// (chain -Memory, with "Dummy" -1). Nothing is done for IO_DontReadWrite or
// IO_Dummy. Status: Success; HeaderNotInitialized (I is 0); the conditioning
// statuses; ExternalErrorReport.
void WriteImage(CmdBlk* pcb, ImgBlk ib[], int blkno, ImgHeadBlk ihb[], int& status);

// Writes the framework's header keys of *pihb in their fixed order into
// image ImNum, chain ImageChain, of stream, then the history "i0" (whose
// failure is ignored). *pErrorValue (may be null) receives the library's
// error value. Status: Success, ExternalErrorReport, Failed (geometry).
void write_image_header(int stream, int32_t ImageChain, CmdBlk* pcb, ImgHeadBlk* pihb,
                        int* pErrorValue, int& status);

// Stamps the fixed 8 x 80 mark into the dummy pixels (|v - d| <= dd) of the
// corner at the array origin: a marked pixel becomes d + dd/2 and stays a
// dummy. Nothing happens when the dummy is not in effect (|d| <= max(dd,
// 0.1)) or the array is absent.
void mark_float_2d(float* array, int32_t d_1, int32_t d_2, float d, float dd);

// Write the header list header_key, or one key, into the header of the
// block's current image (ImNum, chain Memory). Nothing is written for
// IO_DontReadWrite or IO_Dummy. Status: Success; HeaderNotInitialized (I is
// 0); ExternalErrorReport.
void WriteHeader(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* header_key, int& status);
void WriteHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword,
                     const char* Value, int& status);
void WriteHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float Value,
                      int& status);
void WriteHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, int32_t Value,
                     int& status);
void WriteHeaderUnit(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float Value,
                     const char* unit, int& status);

// ---------------------------------------------------------------------------
// Image loop (OrvaImage_loop.cpp): an outer loop over file numbers and, in
// each file step, a loop over image numbers. Block 0 is the output, blocks 1
// to pcb->ImgBlkLen - 1 the inputs.
//
// Range defaults (files with FFirst/FLast/FInc, images with First/Last/Inc);
// a set option always wins. Block 1: images from the lowest to the highest
// image number of its file (1 and 0 when it has none), increment 1, the two
// exchanged for a negative increment, the last clamped to the file's with
// allneeded; files from 1 to 1. Block 0: first = block 1's first, last =
// block 1's last - first + its own first, increment block 1's (image chain
// Memory block 1's). Further blocks: block 1's first and last, increment
// block 1's when their last is set, else 0 (the block stays on one image).
// Without input block: 1 to 1 by 1. The defaults of block 0 and block 1's
// image range are written back into the values of their options (flags
// kept). A block with increment 0 does not limit the number of passes; the
// others allow (last - first) / increment + 1, at least 1.
// ---------------------------------------------------------------------------

// Runs everything: opens the files, reads the inputs, creates the output from
// the first input read, calls Function once per pass and writes the output
// when image_to_write says so; InitFunction (passed to NewImage) and
// TermFunction (before each write) may be null. With allneeded a pass runs
// Function only when every input image was read; without it when at least
// one was. Missing input files and images are skipped, not errors. Files are
// closed at the end, also after a failure (the first failure is returned);
// all images are released. Status: Success; NotEnoughMemoryAvailable; the
// status of a failing open, read, create, Function, TermFunction, write or
// close.
void ImageLoop(CmdBlk* pcb, ImgBlk ib[], OrvaImageFunction Function, OrvaImageFunction InitFunction,
               OrvaImageFunction TermFunction, int allneeded, int& status);

// Overlapped writing, for a program whose function computes with several
// threads. With it on, an output image due for writing is kept and written
// while the function computes the next one: between ImageLoopWriteBegin and
// ImageLoopWriteEnd, which the function calls around a computation that uses
// neither the data-file library nor the error context nor standard output.
// An image whose write the function did not begin is written when the
// function returns, and every kept image is written before its pass loop
// ends, also after a failure (a failed write then is the status reported, as
// it would have come first). The files are the same as without overlap; the
// "Writing" line of an image follows the "Reading" line of the next. Images
// are kept only without test output, when every pass writes a new image of
// one output file that no input shares. Off at start.
void ImageLoopOverlap(int on);
// Starts the write of the kept image in a thread of its own; nothing when no
// image is kept.
void ImageLoopWriteBegin();
// Waits for the write of the kept image (making it first when it was not
// begun). status: its status, Success when no image was kept; the error
// context then holds the write's failure, or else what it held at the begin.
void ImageLoopWriteEnd(int& status);
// For the function: 1 when another pass of the loop's file step follows the
// one being computed (a series goes on), else 0 (also outside the loop).
int ImageLoopPassFollows();

// The image loop of file step floop (1 .. floopmax) with the file numbers
// FNum. Status as ImageLoop.
void orva_image_loop(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], OrvaImageFunction Function,
                     OrvaImageFunction InitFunction, OrvaImageFunction TermFunction, int allneeded,
                     ImgHeadBlk ihb[], int32_t floop, int32_t floopmax, int& status);

// imax header blocks, each initialised; null when imax < 1 or memory is
// exhausted.
std::unique_ptr<ImgHeadBlk[]> orva_new_all_images(int imax);
// Releases the arrays of blocks 0 .. pcb->ImgBlkLen - 1 (free_image_memory).
void orva_free_all_images(const CmdBlk* pcb, ImgHeadBlk ihb[]);

// Opens the files of blocks 1 .. imax-1, then 0 (so that the output name may
// refer to input headers), each unless already open; the output only while it
// holds no image. Returns 1 when all are open, 0 otherwise: with allneeded a
// missing file stops the opening (status Success), a failure sets status
// (FileNameError, a substitution status, the status of OpenImageFile).
int orva_open_all_images(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], ImgHeadBlk ihb[], int allneeded,
                         int& status);

// Reads image Num[k] of every input block k that does not hold it yet,
// printing "Reading image: %s, Image : %ld" and " done" or " missing".
// Returns 1 when the pass can go on, 0 when a file or image is missing under
// allneeded or a name cannot be substituted (status set). A failed read
// returns 1 with its status.
int orva_read_all_images(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], const int32_t Num[],
                         ImgHeadBlk ihb[], int allneeded, int& status);

// CloseImageFile for every block, stopping at the first failure.
void orva_close_all_images(CmdBlk* pcb, ImgBlk ib[], int& status);

// 1 while the per-image function has not run on the block's image.
int ImageIsNew(int blkno, const ImgHeadBlk ihb[]);
// 1 when the block's image is the first (last) of its range; in the
// many-files-to-one mode the output also needs the first (last) file number.
int ImageIsFirst(const CmdBlk* pcb, int blkno, const ImgHeadBlk ihb[]);
int ImageIsLast(const CmdBlk* pcb, int blkno, const ImgHeadBlk ihb[]);

// Whether output block blkno (only 0) is written after pass loop of loopmax
// in file step floop of floopmax. Without the add option: when the output
// increment is non-zero, or at the last pass when the output file increment
// is non-zero or this is the last file step. With the add option N: when
// N is non-zero and the output received at least N passes, or at the very
// last pass.
int image_to_write(const CmdBlk* pcb, const ImgBlk ib[], int blkno, const ImgHeadBlk ihb[],
                   int32_t floop, int32_t floopmax, int32_t loop, int32_t loopmax);

// One input file split into many output files: no input name has a number
// placeholder and the output name has one. Many input files gathered into
// one output file: an input name has a placeholder and the output name not.
// Both 0 without input block.
int single2multi(const CmdBlk* pcb, const ImgBlk ib[]);
int multi2single(const CmdBlk* pcb, const ImgBlk ib[]);
// Computes both modes for the loop; ImageLoop calls it.
void orva_loop_modes(const CmdBlk* pcb, const ImgBlk ib[]);
// The modes of the running ImageLoop.
int Single2Multi();
int Multi2Single();

// The series ImageLoop would run over, resolved with the same range defaults
// but without processing and without changing the blocks. Its passes step
// the file numbers of block 1 when its name has a number pattern (files 1)
// or when one input file is split into many output files (single2multi 1;
// the file numbers are then image numbers of the input), else the image
// numbers of block 1's file (opened and closed again to find them).
struct OrvaSeries {
  int files = 0;         // 1: block 1's name has a number pattern
  int single2multi = 0;  // the two loop modes of these blocks
  int multi2single = 0;
  int32_t first = 1, last = 1, inc = 1;  // block 1's numbers as the loop steps them
  int32_t passes = 1;                    // passes of the loop over them
  int32_t out_inc = 1;                   // increment of the output's numbers per pass
};
// Status: Success; NotEnoughMemoryAvailable; the status of a failing name
// substitution, open or close of block 1's file. Without input block the
// series is the default one (1 pass).
void ImageLoopSeries(CmdBlk* pcb, const ImgBlk ib[], int allneeded, OrvaSeries& series,
                     int& status);

// Both modes back to 0, their state at start (and the sizes of new images
// already found to fit in memory forgotten). For tests.
void orva_image_reset();

// Forgets the largest image arrays found to fit in memory (orva_image_reset).
void orva_image_size_reset();
