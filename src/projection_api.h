// projection_api: the projection of one image held in memory, for callers
// other than the image loop (the Python module). The input block is completed
// and the output block created as the image loop does after reading a file,
// the per-image steps of tarvex run on them, and nothing is read, written or
// printed (the refusals that tarvex_image prints are reported in the error
// context instead).
#pragma once

#include <cstdint>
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

// Projects input ihb[1] onto a new output block ihb[0]. On entry ihb[1] holds
// what reading a file gives before the options are applied: Dim, Data (Dim[1]
// * Dim[2] values), VarDat (empty or as many values; used when o.variances is
// set) and the header values with flag 1 (others flag 0). The input is then
// completed as the image loop does (dummy rules, detector geometry, the
// common orientation of an output orientation option), the output is made
// from it with the options o and projected with the option values opt (opt.xy and opt.xyna are not
// used). On success ihb[0] holds the output image and its geometry. Status: Success; SizeMismatch
// (an array of another size, or no pixel); Failed with the message "The image will not be
// transformed (Waxs projection -> Waxs projection)" (input already a
// wide-angle projection while opt.pp is on); those of
// balance_header_block (the options, InvalidOrientation), of NewImageHeader
// and NewImage (InvalidOrientation, NotEnoughMemoryAvailable), of
// orva_tf_all_images, of the geometry (waxs_Range, the defaults,
// GetReferenceParameters, UpdateImageParameters) and of tarvex_project.
void tarvex_array_project(ImgHeadBlk ihb[2], const TarvexArrayOutput& o, const TarvexOptions& opt,
                          int& status);

// The same preparation and geometry without the projection itself: the
// displacement arrays of the input (tarvex_displacements) for the output that
// tarvex_array_project would make, in dx and dy (ihb[1].Dim[1] * Dim[2]
// values each); ihb[0] holds the output header (its arrays are released).
// Status as tarvex_array_project.
void tarvex_array_displacements(ImgHeadBlk ihb[2], const TarvexArrayOutput& o,
                                const TarvexOptions& opt, std::vector<float>& dx,
                                std::vector<float>& dy, int& status);
