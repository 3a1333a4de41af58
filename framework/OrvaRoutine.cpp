// OrvaRoutine: reference systems of image header blocks and the world
// rectangles covered by several images.
#include "framework/OrvaRoutine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/OrvaError.h"
#include "framework/OrvaHint.h"
#include "framework/OrvaRoutine_internal.h"

// Works out, for one axis of an image block, the offset and pixel size that turn an array index
// into a world coordinate, and from these the world intervals that several images cover or share.
// GetReferenceC does the work for a single axis; GetReference and the GetReferenceParameters
// routines repeat it over axes and blocks. The arrays they fill, indexed by block number, feed
// UpdateImageParameters and the two rectangle routines, so they have to be computed first.
// Reference failures come back through status, whereas a wrong axis number used by the update or
// rectangle routines prints an error and ends the process.
void orvaroutine_bad_coordinate(const char* which, int coordinate, const char* routine) {
  fprintf(stderr, "ERROR: Undefined %s coordinate %d in %s\n", which, coordinate, routine);
  exit(-1);
}

namespace {

constexpr const char* ORVAROUTINE_MODULE = "OrvaRoutine";
constexpr float ORVAROUTINE_GEOMETRY_EPS = 1e-32f;  // the projection divides by larger values only

// Which parameters a reference system needs and how it computes Off and Ps.
struct OrvaRoutineRSysDsc {
  // A true field means that the header flag of that value must not be 0. The formulas themselves
  // are in the switch of GetReferenceC, so a change there has to be matched in this table.
  bool offset, center, pixsiz, distance, wavelength;
};

// Indexed by reference system number 1 .. 8 (0 unused).
constexpr OrvaRoutineRSysDsc ORVAROUTINE_RSYS[] = {
    {false, false, false, false, false},  // (none)
    {false, false, false, false, false},  // IO_Array
    {true, false, false, false, false},   // IO_Image
    {true, true, false, false, false},    // IO_Center
    {true, false, false, false, false},   // IO_Region
    {true, false, true, false, false},    // IO_Real
    {true, true, true, false, false},     // IO_Normal
    {true, true, true, true, false},      // IO_Tangens
    {true, true, true, true, true},       // IO_Saxs
};

// Lower and upper world ends of n pixels with Off, Ps: the outer borders of
// the first and the last pixel, in single precision.
void orvaroutine_ends(int32_t n, float Off, float Ps, float& lo, float& hi) {
  // Pixel i has its centre at (i + Off) * Ps, so the borders lie half a pixel outside the centres
  // of pixels 0 and n - 1. With n = 4, Off = 0.5 and Ps = 2, f is 0 and e is 8.
  const float e = (static_cast<float>(n) - 0.5f + Off) * Ps;
  const float f = (Off - 0.5f) * Ps;
  // A negative Ps reverses the axis and makes e the smaller end; sorting here keeps lo <= hi for
  // the comparisons in orvaroutine_rectangle.
  lo = e < f ? e : f;
  hi = e < f ? f : e;
}

// Common body of GetLargeRectangle and GetSmallRectangle: it takes one start interval and then
// widens or narrows it block by block. The routine name is used for the error line only.
void orvaroutine_rectangle(bool large, const ImgHeadBlk ihb[], int OutCoordinate, int InCoordinate,
                           int OutImage, int MinImage, int MaxImage, const float Off_1[],
                           const float Ps_1[], const float Off_2[], const float Ps_2[], float& W1,
                           float& W3, const char* routine) {
  if (InCoordinate != 1 && InCoordinate != 2) {
    // This call does not return, so the selection below can treat anything other than 1 as axis 2.
    orvaroutine_bad_coordinate("input", InCoordinate, routine);
  }
  const float* Off = InCoordinate == 1 ? Off_1 : Off_2;
  const float* Ps = InCoordinate == 1 ? Ps_1 : Ps_2;
  const int first = MinImage < 0 ? 0 : MinImage;

  // The output block gives the start interval whatever its DoNotScale says, and it is measured
  // along OutCoordinate, which may differ from the axis used for the inputs. OutCoordinate is not
  // looked at when there is no output block.
  if (OutImage >= 0) {
    if (OutCoordinate != 1 && OutCoordinate != 2) {
      orvaroutine_bad_coordinate("output", OutCoordinate, routine);
    }
    const float* OffOut = OutCoordinate == 1 ? Off_1 : Off_2;
    const float* PsOut = OutCoordinate == 1 ? Ps_1 : Ps_2;
    orvaroutine_ends(ihb[OutImage].Dim[OutCoordinate], OffOut[OutImage], PsOut[OutImage], W1, W3);
  } else {
    // Start from the first block that takes part (the first one when none does).
    int start = first;
    // Starting from a skipped block would let an image that is not to be scaled influence the
    // result, since the loop below can only extend or cut the start interval.
    for (int j = first; j <= MaxImage; j++) {
      if (!ihb[j].DoNotScale) {
        start = j;
        break;
      }
    }
    orvaroutine_ends(ihb[start].Dim[InCoordinate], Off[start], Ps[start], W1, W3);
  }

  for (int j = first; j <= MaxImage; j++) {
    // The output block is already in the start interval. Without an output block the start block
    // is visited a second time, which changes nothing because its ends equal W1 and W3 or lie
    // within the current bounds' rule.
    if (j == OutImage || ihb[j].DoNotScale) continue;
    float lo, hi;
    orvaroutine_ends(ihb[j].Dim[InCoordinate], Off[j], Ps[j], lo, hi);
    // From a start interval of [0, 8], a block covering [-2, 5] gives [-2, 8] when large and [0,
    // 5] when small.
    if (large) {
      if (lo < W1) W1 = lo;
      if (hi > W3) W3 = hi;
    } else {
      if (lo > W1) W1 = lo;
      if (hi < W3) W3 = hi;
    }
  }
}

}  // namespace

// Checks come before any assignment to Off or Ps, so a failed call leaves both as they were. The
// order is system number, axis, missing flags, then zero divisors.
void GetReferenceC(int32_t RSys, const ImgHeadBlk ihb[], int coordinate, int blockno, float& Off,
                   float& Ps, int& status) {
  status = Success;
  constexpr const char* routine = "GetReferenceC";
  // This range check also protects the index into ORVAROUTINE_RSYS below.
  if (RSys < IO_Array || RSys > IO_Saxs) {
    fprintf(stderr, "%s : Unknown reference system %ld\n", routine, static_cast<long>(RSys));
    status = Failed;
    return;
  }
  if (coordinate != 1 && coordinate != 2) {
    orva_fail(Failed, ORVAROUTINE_MODULE, routine, "GetReferenceC: coordinate must be 1 or 2",
              status);
    return;
  }
  const ImgHeadBlk& b = ihb[blockno];
  const OrvaRoutineRSysDsc& need = ORVAROUTINE_RSYS[RSys];
  // Only a flag of 0 counts as missing; a negative flag, as set by an option, is accepted. BinSiz
  // has no column in the table, so IO_Region uses its value without a flag check.
  const bool missing =
      (need.offset && !b.Offset[coordinate].I) || (need.center && !b.Center[coordinate].I) ||
      (need.pixsiz && !b.PixSiz[coordinate].I) || (need.distance && !b.SampleDistance.I) ||
      (need.wavelength && !b.WaveLength.I);
  if (missing) {
    fprintf(stderr, "%s : Missing parameters for the chosen reference system (%s)\n", routine,
            reftostr(RSys));
    OrvaHintMissingParameters(
        blockno, b, {need.offset, need.center, need.pixsiz, need.distance, need.wavelength});
    status = Failed;
    return;
  }
  // Only the sample distance and the wavelength are divisors here. A pixel size of 0 is let
  // through, which is why pixsiz is passed as false below.
  if ((need.distance && b.SampleDistance.V == 0.0f) ||
      (need.wavelength && b.WaveLength.V == 0.0f)) {
    // The context is set first because orva_geometry_nonzero supplies only the message and the
    // status.
    SetOrvaError(ORVAROUTINE_MODULE, routine, nullptr);
    orva_geometry_nonzero(ihb, blockno, false, need.distance, need.wavelength, DivByZero, status);
    return;
  }

  // All values are read regardless of their flags; the switch uses only those that the chosen
  // system calls for.
  const float O = b.Offset[coordinate].V;
  const float C = b.Center[coordinate].V;
  const float B = b.BinSiz[coordinate].V;
  const float P = b.PixSiz[coordinate].V;
  const float S = b.SampleDistance.V;
  const float L = b.WaveLength.V;
  switch (RSys) {
    case IO_Array:
      Off = ARRAYSTART;
      Ps = 1.0f;
      break;
    case IO_Image:
      Off = O + ARRAYSTART;
      Ps = 1.0f;
      break;
    case IO_Center:
      Off = O - C + ARRAYSTART;
      Ps = 1.0f;
      break;
    case IO_Region:
      Off = O + ARRAYSTART;
      Ps = B;
      break;
    case IO_Real:
      Off = O + ARRAYSTART;
      Ps = P;
      break;
    case IO_Normal:
      // Subtracting the centre puts the world origin at the centre: the array index whose world
      // coordinate is 0 is C - O - ARRAYSTART.
      Off = O - C + ARRAYSTART;
      Ps = P;
      break;
    case IO_Tangens:
      Off = O - C + ARRAYSTART;
      Ps = P / S;
      break;
    default:  // IO_Saxs
      Off = O - C + ARRAYSTART;
      Ps = static_cast<float>(WAVENUMBER(L) * (P / S));
      break;
  }
}

std::string orva_block_option(int blkno, const char* code) {
  // The explicit std::string is needed because two character pointers cannot be added.
  return blkno == 0 ? std::string("-o") + code : "-i" + std::to_string(blkno) + code;
}

bool orva_geometry_nonzero(const ImgHeadBlk ihb[], int blkno, bool pixsiz, bool distance,
                           bool wavelength, int failure, int& status) {
  struct Value {
    bool needed;
    const IO_float& v;
    const char* key;
    const char* code;
    const char* what;
  };
  const ImgHeadBlk& b = ihb[blkno];
  // The order of the entries decides which value is reported when several are 0, for example
  // PSize_1 before PSize_2.
  const Value values[] = {
      {pixsiz, b.PixSiz[1], "PSize_1", "pix", "pixel size"},
      {pixsiz, b.PixSiz[2], "PSize_2", "pix", "pixel size"},
      {distance, b.SampleDistance, "SampleDistance", "dis", "sample distance"},
      {wavelength, b.WaveLength, "WaveLength", "wvl", "wavelength"},
  };
  for (const Value& e : values) {
    // Magnitudes up to the limit count as 0, so 1e-33 is reported as well; the sign does not
    // matter.
    if (!e.needed || std::fabs(e.v.V) > ORVAROUTINE_GEOMETRY_EPS) continue;
    // A negative flag: set by a "-" option; else read from the header (or a default).
    const std::string source = e.v.I < 0 ? "option " + orva_block_option(blkno, e.code)
                                         : "header of image " + std::to_string(b.ImNum);
    char message[256];
    std::snprintf(message, sizeof message, "%s = %g (%s): the %s must not be 0", e.key, e.v.V,
                  source.c_str(), e.what);
    SetOrvaErrorMessage(message);
    status = failure;
    return false;
  }
  // Success overwrites whatever status the caller held before.
  status = Success;
  return true;
}

// When axis 2 fails, Off_1 and Ps_1 have already been written.
void GetReference(int32_t RSys, int blockno, const ImgHeadBlk ihb[], float& Off_1, float& Off_2,
                  float& Ps_1, float& Ps_2, int& status) {
  GetReferenceC(RSys, ihb, 1, blockno, Off_1, Ps_1, status);
  if (status) return;
  GetReferenceC(RSys, ihb, 2, blockno, Off_2, Ps_2, status);
}

// On a failure at block j the entries before j are already filled. An empty range writes nothing
// and gives Success.
void GetReferenceParametersC(int32_t RSys, const CmdBlk* /*pcb*/, const ImgHeadBlk ihb[],
                             int coordinate, int MinImage, int MaxImage, float Off[], float Ps[],
                             int& status) {
  SetOrvaError(ORVAROUTINE_MODULE, "GetReferenceParametersC", nullptr);
  status = Success;
  for (int j = MinImage < 0 ? 0 : MinImage; j <= MaxImage; j++) {
    GetReferenceC(RSys, ihb, coordinate, j, Off[j], Ps[j], status);
    if (status) return;
  }
  if (MinImage == 0 && MaxImage >= 0 && ihb[0].Shift[coordinate].I) {
    // Off counts in pixels, so a Shift of 3 lowers each world coordinate of the output by 3 *
    // Ps[0].
    Off[0] -= ihb[0].Shift[coordinate].V;
  }
}

void GetReferenceParameters(const CmdBlk* pcb, const ImgHeadBlk ihb[], int MinImage, int MaxImage,
                            float Off_1[], float Off_2[], float Ps_1[], float Ps_2[], int& status) {
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 1, MinImage, MaxImage, Off_1, Ps_1, status);
  if (status) return;
  GetReferenceParametersC(pcb->RSys.V, pcb, ihb, 2, MinImage, MaxImage, Off_2, Ps_2, status);
}

// Needs the Ps arrays already filled for OutImage and MinImage. Here pcb may be null, as it serves
// only the test print.
void UpdateImageParametersC(int32_t RSys, const CmdBlk* pcb, ImgHeadBlk ihb[], int OutCoordinate,
                            int InCoordinate, int OutImage, int MinImage, int MaxImage,
                            const float* /*Off_1*/, const float* /*Off_2*/, const float Ps_1[],
                            const float Ps_2[], int& status) {
  constexpr const char* routine = "UpdateImageParametersC";
  status = Failed;
  if (pcb && pcb->TestBit > 0) {
    printf("%s : (OutCoordinate %d, InCoordinate %d)\n", routine, OutCoordinate, InCoordinate);
  }
  if (!(OutImage >= 0 && MinImage >= 0 && MinImage <= MaxImage)) {
    status = Success;
    return;
  }
  if (InCoordinate != 1 && InCoordinate != 2) {
    orvaroutine_bad_coordinate("input", InCoordinate, routine);
  }
  const float* Ps = InCoordinate == 1 ? Ps_1 : Ps_2;
  // A block compared with itself would give a factor of 1, so there is nothing to rescale.
  if (OutImage == MinImage) {
    status = Success;
    return;
  }
  if (OutCoordinate != 1 && OutCoordinate != 2) {
    orvaroutine_bad_coordinate("output", OutCoordinate, routine);
  }
  if (std::fabs(Ps[MinImage]) < 1e-30f) {
    status = DivByZero;
    return;
  }
  // f says how many reference pixels one output pixel spans: Ps 2 for the output against 1 for the
  // input gives 2, which doubles a size and moves a centre from 100 to 50.
  const float f = Ps[OutImage] / Ps[MinImage];
  ImgHeadBlk& out = ihb[OutImage];
  const int k = OutCoordinate;
  if (RSys == IO_Region || RSys == IO_Real) {
    // GetReferenceC takes Ps from BinSiz for IO_Region and from PixSiz for IO_Real, so the other
    // of the two is the one to be adapted.
    IO_float& size = RSys == IO_Region ? out.PixSiz[k] : out.BinSiz[k];
    // A negative flag marks a value set by an option, which is kept as given.
    if (size.I >= 0) size.V *= f;
    if (out.Center[k].I >= 0) {
      if (std::fabs(f) < 1e-30f) {
        status = DivByZero;
        return;
      }
      out.Center[k].V /= f;
    }
  } else if (out.BinSiz[k].I >= 0) {
    out.BinSiz[k].V *= f;
  }
  status = Success;
}

void UpdateImageParameters(const CmdBlk* pcb, ImgHeadBlk ihb[], int MinImage, int MaxImage,
                           const float Off_1[], const float Off_2[], const float Ps_1[],
                           const float Ps_2[], int& status) {
  // The output is fixed to block 0, so a MinImage of 0 changes nothing; the reference has to be an
  // input block.
  UpdateImageParametersC(pcb->RSys.V, pcb, ihb, 1, 1, 0, MinImage, MaxImage, Off_1, Off_2, Ps_1,
                         Ps_2, status);
  if (status) return;
  UpdateImageParametersC(pcb->RSys.V, pcb, ihb, 2, 2, 0, MinImage, MaxImage, Off_1, Off_2, Ps_1,
                         Ps_2, status);
}

void GetLargeRectangle(const CmdBlk* /*pcb*/, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3) {
  orvaroutine_rectangle(true, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage, Off_1,
                        Ps_1, Off_2, Ps_2, W1, W3, "GetLargeRectangle");
}

// Images without a common part leave W1 greater than W3: [0, 8] and [10, 14] give W1 = 10 and W3 =
// 8. Callers have to expect such an empty interval.
void GetSmallRectangle(const CmdBlk* /*pcb*/, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3) {
  orvaroutine_rectangle(false, ihb, OutCoordinate, InCoordinate, OutImage, MinImage, MaxImage,
                        Off_1, Ps_1, Off_2, Ps_2, W1, W3, "GetSmallRectangle");
}
