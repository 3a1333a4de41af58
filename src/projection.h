// projection: the per-image function of tarvex. It re-projects the input
// image (header block 1, flat detector) onto the output image (header block
// 0): every output pixel is mapped through the scattering geometry back to a
// position in the input image and the input is sampled there. On request it
// derives the output pixel size and centre from the range that the projected
// input covers, and writes two displacement files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datalib/correction.h"
#include "datalib/waxs.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaParallel.h"

// Version text of the program: module name of its error reports and the
// version shown by the help.
constexpr const char* TARVEX_VERSION = "tarvex V4.29 2015-10-03, by the tarvex developers";

// Option values of one call of the projection (read from the program options).
struct TarvexOptions {
  int xy = 0;                      // write the two displacement files
  int xypi = 1;                    // displacement-file geometry from the output (1) or input (0)
  char xyna[IO_len] = "file.olm";  // name pattern of the displacement files
  int pdef = 0;                    // derive default output pixel sizes
  int cdef = 1;                    // derive a default output centre
  int pp = 1;                      // refuse a wide-angle input with a wide-angle output
  int32_t styp = 0;                // symmetry type of the wide-angle projection
  double sro1 = 0.0;               // rotations of the symmetry axis, rad
  double sro2 = 0.0;
  double sro3 = 0.0;
  int threads = 1;              // worker threads of the projection (TARVEX_THREADS)
  int map = 1;                  // keep the coordinate map between images (TARVEX_MAP)
  CorrectionParams correction;  // intensity corrections of the input (sa, pol, polf, pola)
};

// The intensity corrections of opt applied to the input image (values and variances) before
// it is projected, with the input's geometry and detector rotation; does nothing when none is
// requested. Failed (message naming the geometry) when a correction is requested for an input
// without a usable distance or pixel size.
void projection_correct(const TarvexOptions& opt, ImgHeadBlk& in, const WParams& I1params,
                        int& status);

// Names the corrections of opt in the output image's header (key "IntensityCorrection"),
// when there are any and the output has a stream; memory is the output's memory number.
void projection_correct_name(const TarvexOptions& opt, const ImgHeadBlk& out, int32_t memory,
                             int& status);

// Environment variables of a run: the number of worker threads (default: the
// processors the process may use, orva_parallel_cpus) and the coordinate-map
// switch (1 keep the map while the geometry holds, default; 0 compute every
// image directly).
constexpr const char* TARVEX_THREADS_VARIABLE = "TARVEX_THREADS";
constexpr const char* TARVEX_MAP_VARIABLE = "TARVEX_MAP";
// Stage clocks of the image loop (ImageLoopStageTimes): 1 on, absent or 0 off.
constexpr const char* TARVEX_STAGE_TIMES_VARIABLE = "TARVEX_STAGE_TIMES";
constexpr int PROJECTION_MAX_THREADS = ORVA_PARALLEL_MAX_THREADS;  // most worker threads (256)

// Thread count from the text of TARVEX_THREADS: absent or blank gives the
// processors this process may use (its affinity mask and cgroup CPU quota,
// orva_parallel_cpus; at most PROJECTION_MAX_THREADS); else a
// whole number 1 .. PROJECTION_MAX_THREADS. Status: Success; Failed (message
// "TARVEX_THREADS=<value> (1 to 256)") with the result 1 for anything else.
int tarvex_threads(const char* value, int& status);

// Map switch from the text of TARVEX_MAP: absent or blank 1 (the map is kept
// while the geometry holds), else 0 or 1.
// Status: Success; Failed (message "TARVEX_MAP=<value> (0 or 1)") otherwise.
int tarvex_map_switch(const char* value, int& status);

// A 0/1 switch from the text of variable `name`: absent or blank `absent`.
// Status: Success; Failed (message "<name>=<value> (0 or 1)") otherwise.
int tarvex_switch(const char* name, const char* value, int absent, int& status);

// The environment settings of a run (TARVEX_THREADS, TARVEX_MAP).
struct TarvexSettings {
  int threads = 1;      // worker threads (tarvex_threads)
  int map = 1;          // coordinate-map switch (tarvex_map_switch)
  int stage_times = 0;  // stage clocks of the image loop (TARVEX_STAGE_TIMES)
};

// Reads and checks the environment settings once, at the start of a run and
// before any file is opened, and keeps them for every later call of tarvex;
// switches the image loop's stage clocks on when asked for.
// Status: Success; Failed with the error context module TARVEX_VERSION,
// routine "tarvex_settings_read" and the message of tarvex_threads or
// tarvex_map_switch, which names the variable and its value.
void tarvex_settings_read(int& status);

// The kept settings; read by tarvex_settings_read first when they are not.
// Status as tarvex_settings_read.
TarvexSettings tarvex_settings(int& status);

// Forgets the kept settings (the next tarvex_settings reads them); for tests.
void tarvex_settings_reset();

// The per-image function handed to the image loop (routine "tarvex"): reads
// the options xy, xypi, pdef, cdef, pp (flags), xyna (text, header keys of
// block 1 substituted), styp (integer expression) and sro1..sro3 (float
// expressions, rad), takes the thread count and map switch of the run
// (tarvex_settings) and runs tarvex_image. Status: that of an option reader
// (the option name as message), of tarvex_settings or of tarvex_image.
void tarvex(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], int& status);

// The projection of input block 1 onto output block 0 with the given option
// values; prints "\n Calculating ihb[0,%ld] = Function(ihb[1,%ld] )\n\n".
// Status: Success; Failed (not exactly two image blocks: message on standard
// output; reference system other than "saxs": two lines on standard output;
// wide-angle input to wide-angle output while pp is on: three lines on the
// error stream; waxs_Range failure; default pixel size or centre from an
// output geometry with a size, wavelength or distance at most 1e-32); the
// status of GetReferenceParameters / UpdateImageParameters; of the
// displacement files: FileAlreadyOpen, NotEnoughMemoryAvailable or the
// data-file library's status with its error recorded.
void tarvex_image(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], const TarvexOptions& opt,
                  int& status);

// Fills every output pixel of out (block 0) from in (block 1): the world
// coordinate (i + Off[0]) * Ps[0] of the output pixel goes through
// waxs_Transform(I0, I1, transform) to the input, and the input is sampled
// there: by point interpolation (Ipol2ld) when out has no variance array,
// else by the integral over one input pixel (Isum2ldwE) with its variance.
// A sampled value replaces a dummy output pixel and is added to any other;
// pixels whose transform fails or whose neighbourhood holds no valid input
// pixel are left unchanged. One thread, no coordinate map (the direct path).
void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[]);

// The same with the output rows split over `threads` worker threads and, when
// use_map is set, the input positions taken from the coordinate map kept from
// the previous call (rebuilt when any of I0, I1, transform, the reference
// parameters or the output size differs in a single bit). Every output pixel
// is computed by the same operations as in the direct path, so the result is
// bit-identical for any thread count, with or without the map. A map that
// cannot be allocated (or exceeds projection_map_limit) falls back to the
// direct path. Status: Success; NotEnoughMemoryAvailable or Failed when a
// worker failed (the output is then not to be used).
void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[], int threads, bool use_map, int& status);

// The arrays of a projection given apart from the header blocks: the input
// values and variances (in->Dim[1] * Dim[2] values each; var may be null),
// read in place, and the output arrays (out->Dim[1] * Dim[2] values each;
// var null for none) that hold nothing yet.
struct TarvexProjectArrays {
  const float* in_data = nullptr;
  const float* in_var = nullptr;
  float* out_data = nullptr;
  float* out_var = nullptr;
};

// tarvex_project onto the arrays a with the geometry and dummies of out and
// in: every output pixel is written once by the worker that computes its row,
// as what the update leaves on out's dummy (its variance on VarDummy), so the
// bits are those of tarvex_project onto a new image. Status as there.
void tarvex_project_arrays(const ImgHeadBlk* out, const ImgHeadBlk* in,
                           const TarvexProjectArrays& a, const WParams* I0, const WParams* I1,
                           int transform, const float Off_1[], const float Off_2[],
                           const float Ps_1[], const float Ps_2[], int threads, bool use_map,
                           int& status);

// How often the coordinate map (output positions or displacement arrays) was
// built, reused, or refused for want of memory since the last reset.
struct ProjectionMapCount {
  long builds = 0;
  long reuses = 0;
  long fallbacks = 0;
};
ProjectionMapCount projection_map_count();

// Largest map in bytes (default unlimited; 9 bytes an output pixel, 8 bytes an
// input pixel for the displacement arrays); a larger one is not kept.
void projection_map_limit(size_t bytes);

// Whether more images of a series follow the next projection (the image loop
// tells, ImageLoopPassFollows): a geometry met for the first time since the
// last reset is then mapped at once, at the first image of the series, in
// place of the direct path; the bits are the same either way. Off at start.
void projection_map_series(bool follows);

// Drops the kept map, its limit and its counts; for tests.
void projection_map_reset();

// Default pixel sizes of block i such that the range [Wmin, Wmax] (nm^-1)
// fills Dim pixels: PixSiz[n] = ((smax_n - smin_n) / dim_n) * dis / k unless
// given as an option (negative flag); BinSiz[n] follows in proportion unless
// given as an option. Axes with dim_n <= 0 are left alone. Status: Success;
// Failed when |PixSiz|, |WaveLength| or |SampleDistance| is at most 1e-32.
void set_default_pixsiz(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status);

// Default centre of block i such that the range [Wmin, Wmax] lies in the
// middle of the image: the mean of the centres that put smin_n on the lower
// and smax_n on the upper image border; unless given as an option. Status:
// Success; Failed as set_default_pixsiz.
void set_default_center(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status);

// The two displacement arrays of an input of dim_1 x dim_2 pixels (what the
// displacement files hold): for every input pixel, how far it lands from its
// own array position in the output, in output pixels along axis 1 (dx) and 2
// (dy); 0 where the transform fails. Same arguments as tarvex_project; dx and
// dy hold dim_1 * dim_2 values. With use_map the arrays are kept while the
// geometry holds. Status: Success; NotEnoughMemoryAvailable or Failed when a
// worker failed.
void tarvex_displacements(const WParams* I0, const WParams* I1, int transform, const float Off_1[],
                          const float Off_2[], const float Ps_1[], const float Ps_2[],
                          int32_t dim_1, int32_t dim_2, int threads, bool use_map, float* dx,
                          float* dy, int& status);
