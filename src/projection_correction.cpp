// The projection's intensity corrections: the input image corrected before it
// is projected, and the corrections named in the output header.
#include <cstdio>

#include "datalib/correction.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "src/projection.h"

namespace {

// Corrects the input image's intensities in place and writes a line naming the corrections into
// the output header. Both entry points start from the same test of the options, so with no
// correction enabled they return Success and leave image and header alone. The first gathers the
// input's geometry and rotation into one block for the correction call; the second turns the same
// options into text for the output stream.
constexpr const char* PROJECTION_CORRECTION_KEY = "IntensityCorrection";

bool projection_correction_on(const TarvexOptions& opt) {
  return opt.correction.solid_angle || opt.correction.polarization;
}

}  // namespace

void projection_correct(const TarvexOptions& opt, ImgHeadBlk& in, const WParams& I1params,
                        int& status) {
  status = Success;
  if (!projection_correction_on(opt) || in.Data.empty()) return;
  CorrectionGeometry geo;
  geo.dim_1 = in.Dim[1];
  geo.dim_2 = in.Dim[2];
  geo.off_1 = in.Offset[1].V;
  geo.off_2 = in.Offset[2].V;
  geo.cen_1 = in.Center[1].V;
  geo.cen_2 = in.Center[2].V;
  geo.pix_1 = in.PixSiz[1].V;
  geo.pix_2 = in.PixSiz[2].V;
  geo.dis = in.SampleDistance.V;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) geo.rot[c][r] = I1params.Rot[c][r];
  // Negative dimensions count as zero, and the product is formed in size_t: 50000 x 50000 pixels
  // give 2500000000, which int32_t could not hold.
  if (static_cast<size_t>(geo.dim_1 > 0 ? geo.dim_1 : 0) *
          static_cast<size_t>(geo.dim_2 > 0 ? geo.dim_2 : 0) >
      in.Data.size()) {
    geo.dim_2 = 0;  // an array shorter than its dimensions is not touched
  }
  // Variances are corrected along with the data only when both arrays have the same length;
  // otherwise a null pointer leaves them out.
  float* variance = in.VarDat.size() == in.Data.size() ? in.VarDat.data() : nullptr;
  if (!correction_apply(opt.correction, geo, in.Data.data(), variance, in.Dummy.V, in.DDummy.V)) {
    orva_fail(Failed, "tarvex", "projection_correct",
              "intensity corrections need a positive SampleDistance and PSize", status);
  }
}

void projection_correct_name(const TarvexOptions& opt, const ImgHeadBlk& out, int32_t memory,
                             int& status) {
  status = Success;
  if (!projection_correction_on(opt) || out.Stream < 0) return;
  char text[256];
  correction_describe(opt.correction, text, sizeof(text));
  int errval = 0;
  int st = 0;
  olm_write_header_line(out.Stream, out.ImNum, memory, PROJECTION_CORRECTION_KEY, text, &errval,
                        &st);
  if (st) {
    SetOrvaErrorExternal(errval, ReportOrvaImageError);
    status = st;
  }
}
