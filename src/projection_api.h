// projection_api: the projection of one image held in memory, for callers
// other than the image loop (the Python module). The input block is completed
// and the output block created as the image loop does after reading a file,
// the per-image steps of tarvex run on them, and nothing is read, written or
// printed (the refusals that tarvex_image prints are reported in the error
// context instead).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/OrvaImage.h"
#include "src/projection.h"

// Options of the output image as the command line gives them: expression
// texts, empty when not given (the output then takes the program's default).
struct TarvexArrayOutput {
  std::string dim[3];       // [1], [2]: <odim1> <odim2> (default: the input's size)
  std::string dummy;        // <odum> (default: the input's dummy)
  std::string pixsiz[3];    // [1], [2]: -opix, m
  std::string center[3];    // [1], [2]: -ocen, pixels
  std::string distance;     // -odis, m
  std::string wavelength;   // -owvl, m
  std::string rotation[4];  // [1] .. [3]: -orot, rad
  std::string orientation;  // -oori
  int32_t projection = 0;   // -opro: IO_ProSaxs or IO_ProWaxs, 0 not given
  bool variances = false;   // +var: the output carries variances
};

// The input arrays of tarvex_array_project, read in place and not changed:
// ihb[1].Dim[1] * Dim[2] values each; var is used when o.variances is set.
struct TarvexArrayInput {
  const float* data = nullptr;
  const float* var = nullptr;
};

// The output arrays that tarvex_array_project makes: ihb[0].Dim[1] * Dim[2]
// values each; var only when the output carries variances.
struct TarvexArrayResult {
  std::unique_ptr<float[]> data, var;
};

// Projects input ihb[1] with the arrays of input onto a new output image. On
// entry ihb[1] holds what reading a file gives before the options are
// applied, without arrays: Dim and the header values with flag 1 (others
// flag 0). The input is then completed as the image loop does (dummy rules,
// detector geometry, the common orientation of an output orientation option:
// the input arrays are then reordered in a copy), the output header is made
// from it with the options o and projected with the option values opt
// (opt.xy and opt.xyna are not used). On success ihb[0] holds the output
// header and geometry (no arrays) and result the output arrays, whose memory
// is first touched by the worker threads that compute their rows. Status:
// Success; SizeMismatch (no input array, or no pixel); Failed with the
// message "The image will not be transformed (Waxs projection -> Waxs
// projection)" (input already a wide-angle projection while opt.pp is on);
// those of balance_header_block (the options, InvalidOrientation), of
// NewImageHeader and NewImage (InvalidOrientation, NotEnoughMemoryAvailable,
// OutOfRange), of orva_tf_all_images, of the geometry (waxs_Range, the
// defaults, GetReferenceParameters, UpdateImageParameters) and of
// tarvex_project; NotEnoughMemoryAvailable when the output arrays cannot be
// allocated.
void tarvex_array_project(ImgHeadBlk ihb[2], const TarvexArrayOutput& o, const TarvexOptions& opt,
                          const TarvexArrayInput& input, TarvexArrayResult& result, int& status);

// The same preparation and geometry without the projection itself and
// without input arrays: the displacement arrays of the input
// (tarvex_displacements) for the output that tarvex_array_project would make,
// in dx and dy (ihb[1].Dim[1] * Dim[2] values each); ihb[0] holds the output
// header. Status as tarvex_array_project.
void tarvex_array_displacements(ImgHeadBlk ihb[2], const TarvexArrayOutput& o,
                                const TarvexOptions& opt, std::vector<float>& dx,
                                std::vector<float>& dy, int& status);
