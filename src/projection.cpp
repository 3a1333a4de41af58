// projection: the per-image function of tarvex (re-projection of one image).
#include "src/projection.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "datalib/ipol.h"
#include "framework/OrvaError.h"
#include "framework/OrvaParallel.h"
#include "framework/OrvaParameter.h"
#include "framework/OrvaPipeline.h"
#include "framework/OrvaRoutine.h"
#include "src/displacement.h"
#include "src/projection_map.h"
#include "src/projection_rows.h"

namespace {

// Compared with absolute values, so a negative pixel size counts as usable while 0 does not.
constexpr double PROJECTION_EPS = 1e-32;  // smallest usable size, wavelength or distance

// The output geometry of block i needed by the defaults; false when a pixel
// size, the wavelength or the distance is at most PROJECTION_EPS.
bool projection_default_geometry(const ImgHeadBlk& b, float& pix_1, float& pix_2, float& wvl,
                                 float& dis) {
  pix_1 = b.PixSiz[1].V;
  pix_2 = b.PixSiz[2].V;
  wvl = b.WaveLength.V;
  dis = b.SampleDistance.V;
  return !(std::fabs(pix_1) <= PROJECTION_EPS || std::fabs(pix_2) <= PROJECTION_EPS ||
           std::fabs(wvl) <= PROJECTION_EPS || std::fabs(dis) <= PROJECTION_EPS);
}

}  // namespace

// Spreads the range from Wmin to Wmax over the pixels of each axis and turns one step into a
// length on the detector. A range of -1 to 1 over 1000 pixels, at a distance of 0.5 and a
// wavelength of 1e-10, gives 2 / 1000 * 0.5 / 10 = 1e-4, that is 100 micrometres.
void set_default_pixsiz(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status) {
  // Set first so that the early return reports a failure; Success is stored only at the end.
  status = Failed;
  ImgHeadBlk& b = ihb[i];
  const int32_t dim[3] = {0, b.Dim[1], b.Dim[2]};
  // pix holds copies of the old pixel sizes, which the binning step below still needs after PixSiz
  // has been overwritten.
  float pix[3], wvl, dis;
  if (!projection_default_geometry(b, pix[1], pix[2], wvl, dis)) return;
  const float smin[3] = {0.0f, static_cast<float>(Wmin.s_1), static_cast<float>(Wmin.s_2)};
  const float smax[3] = {0.0f, static_cast<float>(Wmax.s_1), static_cast<float>(Wmax.s_2)};
  for (int n = 1; n <= 2; n++) {
    // An axis without pixels would divide by zero; it keeps its values, and the call can still
    // succeed.
    if (dim[n] <= 0) continue;
    const float def_pix = static_cast<float>(((static_cast<double>(smax[n]) - smin[n]) / dim[n]) *
                                             dis / (1e-9 / wvl));
    // A negative flag protects a value from being replaced by a default; the centre and the
    // projection type follow the same rule.
    if (b.PixSiz[n].I >= 0) b.PixSiz[n].V = def_pix;
    // Binning grows by the same factor as the pixel: from 50 to 100 micrometres, a binning of 1
    // becomes 2.
    if (b.BinSiz[n].I >= 0) b.BinSiz[n].V = (def_pix / pix[n]) * b.BinSiz[n].V;
  }
  status = Success;
}

// Finds the centre that puts the middle of the range in the middle of the image, using the pixel
// size in force at the time of the call. That is why tarvex_image runs it after
// set_default_pixsiz.
void set_default_center(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status) {
  status = Failed;
  ImgHeadBlk& b = ihb[i];
  const int32_t dim[3] = {0, b.Dim[1], b.Dim[2]};
  const float off[3] = {0.0f, b.Offset[1].V, b.Offset[2].V};
  float pix[3], wav, dis;
  if (!projection_default_geometry(b, pix[1], pix[2], wav, dis)) return;
  const float kn = static_cast<float>(1e-9 / wav);
  // Length on the detector for one unit of s; divided by the pixel size it converts s to pixels.
  const double h = dis / kn;
  const float smin[3] = {0.0f, static_cast<float>(Wmin.s_1), static_cast<float>(Wmin.s_2)};
  const float smax[3] = {0.0f, static_cast<float>(Wmax.s_1), static_cast<float>(Wmax.s_2)};
  for (int n = 1; n <= 2; n++) {
    // cen_1 places the lower end of the range on the lower image edge, cen_2 the upper end on the
    // upper edge. With offset 0, 1000 pixels of 1e-4, h = 0.05 and a range of -1 to 3 they are 500
    // and -500; the mean, 0, leaves equal overhang on both sides. When the range fills the image
    // exactly, both agree.
    const float cen_1 = static_cast<float>(off[n] - (smin[n] / pix[n]) * h);
    const float cen_2 = static_cast<float>(off[n] + dim[n] - (smax[n] / pix[n]) * h);
    const float def_cen = 0.5f * (cen_1 + cen_2);
    if (b.Center[n].I >= 0) b.Center[n].V = def_cen;
  }
  status = Success;
}

void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[]) {
  // One thread and no map; status stays local, so a caller that needs the outcome has to use the
  // longer overload.
  int status = Success;
  tarvex_project(out, in, I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2, 1, false, status);
}

namespace {

// Runs job j (its arrays set) on the worker threads, through the map when
// use_map is set and the map serves.
void projection_run(const ProjectionJob& j, int threads, bool use_map, int& status) {
  if (threads < 1) threads = 1;
  if (use_map) {
    // Three outcomes: the map did the work, it failed with a status, or it does not serve. Only
    // the last, false with status 0, falls through to the direct rows and is not an error.
    if (projection_map_project(j, threads, status) || status) return;
  }
  // The work is divided along the second output dimension; all ranges read the same constant job.
  status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    projection_direct_rows(j, first, end);
  });
}

// The job of out and in without arrays: geometry, sizes and dummies.
ProjectionJob projection_blocks_job(const ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0,
                                    const WParams* I1, int transform, const float Off_1[],
                                    const float Off_2[], const float Ps_1[], const float Ps_2[]) {
  // I0 members describe the output and I1 members the input. The array pointers and the fill
  // values are left to the two callers, which differ in where these come from.
  ProjectionJob j = projection_job(I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  j.I0Dim_1 = out->Dim[1];
  j.I0Dim_2 = out->Dim[2];
  j.I1Dim_1 = in->Dim[1];
  j.I1Dim_2 = in->Dim[2];
  j.I0Dummy = out->Dummy.V;
  j.I0DDummy = out->DDummy.V;
  j.I1Dummy = in->Dummy.V;
  j.I1DDummy = in->DDummy.V;
  return j;
}

}  // namespace

void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[], int threads, bool use_map, int& status) {
  status = Success;
  ProjectionJob j = projection_blocks_job(out, in, I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  // An output without pixels is not an error: nothing is written and status stays Success. The
  // same holds for an output array that is too short.
  if (j.I0Dim_1 <= 0 || j.I0Dim_2 <= 0) return;
  // Widened before multiplying: 70000 x 70000 is 4,900,000,000, beyond the range of int32_t.
  const size_t npix = static_cast<size_t>(j.I0Dim_1) * static_cast<size_t>(j.I0Dim_2);
  if (out->Data.size() < npix) return;
  const size_t nin = static_cast<size_t>(j.I1Dim_1 > 0 ? j.I1Dim_1 : 0) *
                     static_cast<size_t>(j.I1Dim_2 > 0 ? j.I1Dim_2 : 0);
  // An input array shorter than its dimensions is passed as a null pointer instead of being read
  // past its end. Data and variance are judged separately, so one can be present without the
  // other.
  j.I1Data = in->Data.size() >= nin && nin > 0 ? in->Data.data() : nullptr;
  j.I1Var = in->VarDat.size() >= nin && nin > 0 ? in->VarDat.data() : nullptr;
  j.I0Data = out->Data.data();
  j.I0Var = out->VarDat.size() >= npix ? out->VarDat.data() : nullptr;
  // A new image not filled yet is written once when the rows cover both of its arrays whole;
  // else it gets its fill first.
  if (out->Unfilled.pending) {
    // The sizes must match exactly. With 100 pixels and an array of 120 values the rows would
    // never reach the last 20, so such an image is filled whole beforehand.
    j.I0Fresh = out->Data.size() == npix && (out->VarDat.empty() || out->VarDat.size() == npix);
    if (!j.I0Fresh) orva_image_fill_pending(*out);
    j.I0Fill = out->Unfilled.data;
    j.I0VarFill = out->Unfilled.var;
  }
  // After a failure the pending mark of a fresh image stays set, because its arrays may be only
  // partly written.
  projection_run(j, threads, use_map, status);
  // Every pixel of both arrays was written.
  if (j.I0Fresh && !status) out->Unfilled.pending = false;
}

void tarvex_project_arrays(const ImgHeadBlk* out, const ImgHeadBlk* in,
                           const TarvexProjectArrays& a, const WParams* I0, const WParams* I1,
                           int transform, const float Off_1[], const float Off_2[],
                           const float Ps_1[], const float Ps_2[], int threads, bool use_map,
                           int& status) {
  status = Success;
  ProjectionJob j = projection_blocks_job(out, in, I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  // The array sizes cannot be checked here: the caller must provide room for the output's Dim[1] *
  // Dim[2] values in each output array, and as many values as the input has pixels in each input
  // array.
  if (j.I0Dim_1 <= 0 || j.I0Dim_2 <= 0 || !a.out_data) return;
  const bool input = j.I1Dim_1 > 0 && j.I1Dim_2 > 0;
  j.I1Data = input ? a.in_data : nullptr;
  j.I1Var = input ? a.in_var : nullptr;
  j.I0Data = a.out_data;
  j.I0Var = a.out_var;
  // The arrays hold nothing yet: every pixel is written once, as on a new image.
  j.I0Fresh = true;
  // There is no pending fill to take values from, so the output's dummy and VarDummy take its
  // place.
  j.I0Fill = j.I0Dummy;
  j.I0VarFill = VarDummy;
  projection_run(j, threads, use_map, status);
}

namespace {

// A whole decimal number in [lo, hi] (surrounding white space allowed); false
// for anything else.
bool projection_env_number(const char* text, long lo, long hi, long& value) {
  char* end = nullptr;
  // strtol reports overflow only through errno and never clears it, so a leftover value would make
  // a good number look wrong.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno) return false;
  while (*end == ' ' || *end == '\t') end++;
  // Anything left after trailing blanks rejects the text: "4 " passes, "4x" does not. value is
  // written only on success.
  if (*end || v < lo || v > hi) return false;
  value = v;
  return true;
}

// An unset variable, an empty one and one of blanks only all count as not given, so callers fall
// back to their default instead of reporting an error.
bool projection_env_blank(const char* text) {
  if (!text) return true;
  while (*text == ' ' || *text == '\t') text++;
  return *text == '\0';
}

}  // namespace

int tarvex_threads(const char* value, int& status) {
  status = Success;
  if (projection_env_blank(value)) {
    // The processor count is held to the same limits as a number given by the user.
    return std::clamp(orva_parallel_cpus(), 1, PROJECTION_MAX_THREADS);
  }
  long n = 0;
  // "0" is refused rather than taken as automatic. The returned 1 is then only a placeholder, and
  // status has to be tested.
  if (!projection_env_number(value, 1, PROJECTION_MAX_THREADS, n)) {
    char message[IO_len];
    std::snprintf(message, sizeof(message), "%s=%s (1 to %d)", TARVEX_THREADS_VARIABLE, value,
                  PROJECTION_MAX_THREADS);
    SetOrvaErrorMessage(message);
    status = Failed;
    return 1;
  }
  return static_cast<int>(n);
}

// Accepts 0 or 1 only; absent is returned as it is for a blank value, so each switch chooses its
// own default.
int tarvex_switch(const char* name, const char* value, int absent, int& status) {
  status = Success;
  if (projection_env_blank(value)) return absent;
  long n = 0;
  if (!projection_env_number(value, 0, 1, n)) {
    char message[IO_len];
    std::snprintf(message, sizeof(message), "%s=%s (0 or 1)", name, value);
    SetOrvaErrorMessage(message);
    status = Failed;
    return 0;
  }
  return static_cast<int>(n);
}

int tarvex_map_switch(const char* value, int& status) {
  // The map is on unless switched off: a blank value gives 1.
  return tarvex_switch(TARVEX_MAP_VARIABLE, value, 1, status);
}

namespace {

// The settings of the run, once read.
struct TarvexSettingsKept {
  // Tells settings that were read from the defaults of a new object; set only once all variables
  // have been accepted.
  bool read = false;
  TarvexSettings settings;
};

TarvexSettingsKept& tarvex_settings_kept() {
  // Created on the first call, so its use does not depend on the order in which static objects are
  // set up.
  static TarvexSettingsKept kept;
  return kept;
}

}  // namespace

void tarvex_settings_read(int& status) {
  SetOrvaError(TARVEX_VERSION, "tarvex_settings_read", nullptr);
  // Collected in a local copy, so a bad variable leaves both the kept settings and the image
  // loop's setup as they were.
  TarvexSettings s;
  s.threads = tarvex_threads(std::getenv(TARVEX_THREADS_VARIABLE), status);
  if (status) return;
  s.map = tarvex_map_switch(std::getenv(TARVEX_MAP_VARIABLE), status);
  if (status) return;
  s.stage_times = tarvex_switch(TARVEX_STAGE_TIMES_VARIABLE,
                                std::getenv(TARVEX_STAGE_TIMES_VARIABLE), 0, status);
  if (status) return;
  TarvexSettingsKept& kept = tarvex_settings_kept();
  kept.settings = s;
  kept.read = true;
  ImageLoopStageTimes(s.stage_times);
  orva_parallel_share(s.threads);
}

TarvexSettings tarvex_settings(int& status) {
  status = Success;
  // The environment is read once and reused for later images. After a failed read the flag stays
  // false, so the next call tries again; the value returned then is not the requested one, and
  // callers must test status first.
  if (!tarvex_settings_kept().read) tarvex_settings_read(status);
  return tarvex_settings_kept().settings;
}

void tarvex_settings_reset() {
  // The next tarvex_settings call reads the environment afresh. What was already handed to the
  // image loop and to orva_parallel_share stays in force until then.
  tarvex_settings_kept() = TarvexSettingsKept{};
}

void tarvex(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], int& status) {
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  TarvexOptions opt;
  // Pairs each option name with the member it fills, so a new flag needs one more line here and no
  // further code.
  struct {
    const char* name;
    int* value;
  } const flags[] = {{"xy", &opt.xy},
                     {"xypi", &opt.xypi},
                     {"pdef", &opt.pdef},
                     {"cdef", &opt.cdef},
                     {"pp", &opt.pp}};
  for (const auto& f : flags) {
    *f.value = option_flag(f.name, pcb, status).V;
    if (status) return;
  }
  const IO_line xyna = option_line("xyna", pcb, pcb->ib, num, 1, status);
  if (status) return;
  std::snprintf(opt.xyna, sizeof(opt.xyna), "%s", xyna.V);
  opt.styp = option_long("styp", pcb, pcb->ib, num, 1, status).V;
  if (status) return;
  double* const sro[] = {&opt.sro1, &opt.sro2, &opt.sro3};
  const char* const sro_names[] = {"sro1", "sro2", "sro3"};
  for (int n = 0; n < 3; n++) {
    *sro[n] = option_float(sro_names[n], pcb, pcb->ib, num, 1, status).V;
    if (status) return;
  }
  // Intensity corrections, off unless asked for.
  opt.correction.solid_angle = option_flag("sa", pcb, status).V != 0;
  if (status) return;
  opt.correction.polarization = option_flag("pol", pcb, status).V != 0;
  if (status) return;
  opt.correction.pol_fraction = option_float("polf", pcb, pcb->ib, num, 1, status).V;
  if (status) return;
  opt.correction.pol_angle = option_float("pola", pcb, pcb->ib, num, 1, status).V;
  if (status) return;
  const TarvexSettings settings = tarvex_settings(status);
  if (status) return;
  // Set again because tarvex_settings_read may have put its own name in place, and later errors
  // would be reported under it.
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  opt.threads = settings.threads;
  opt.map = settings.map;
  tarvex_image(pcb, num, ihb, opt, status);
}

// The order of the stages matters: displacement files are opened before any costly work, default
// pixel sizes and centres are set before the reference parameters are derived from the blocks, and
// displacements are computed last with the same parameters as the image.
void tarvex_image(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], const TarvexOptions& opt,
                  int& status) {
  (void)num;
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  status = Success;

  printf("\n Calculating ihb[0,%ld] = Function(", static_cast<long>(ihb[0].ImNum));
  for (int b = 1; b < pcb->ImgBlkLen; b++)
    printf("ihb[%d,%ld] ", b, static_cast<long>(ihb[b].ImNum));
  printf(")\n\n");

  // Block 0 is the output and block 1 the input. The two-element arrays further down depend on
  // this check.
  if (pcb->ImgBlkLen != 2) {
    printf("%d images found, 1 input and 1 output image required\n", pcb->ImgBlkLen);
    status = Failed;
    return;
  }
  ImgHeadBlk& out = ihb[0];
  ImgHeadBlk& in = ihb[1];

  if (pcb->RSys.V != IO_Saxs) {
    printf("ERROR: Reference system %s required\n", reftostr(IO_Saxs));
    printf("       Start program with option -rsys %s\n", reftostr(IO_Saxs));
    status = Failed;
    return;
  }

  // Displacement files: opened here, filled and written after the projection.
  DisplacementFile xy[2];
  char xyname[IO_len] = "";
  if (opt.xy) {
    if (!displacement_names(opt.xyna, pcb->ib[0].FileNumber, xy, xyname, status)) return;
    // Sized by the input, not the output: each input pixel has one x and one y value.
    const size_t nin = static_cast<size_t>(in.Dim[1] > 0 ? in.Dim[1] : 0) *
                       static_cast<size_t>(in.Dim[2] > 0 ? in.Dim[2] : 0);
    for (DisplacementFile& f : xy) {
      displacement_open(f, nin, status);
      if (status) return;
    }
  }

  // The output type is set to IO_ProWaxs unless a negative flag holds it; the 1 marks the value as
  // set. This has to come before I0Projection is read.
  if (out.Projection.I >= 0) {
    out.Projection.V = IO_ProWaxs;
    out.Projection.I = 1;
  }
  const int32_t I1Projection = in.Projection.V;
  const int32_t I0Projection = out.Projection.V;

  // The flag pp turns this check on, so -pp switches it off and lets an already projected input
  // through.
  if (opt.pp && I1Projection == IO_ProWaxs && I0Projection == IO_ProWaxs) {
    fprintf(stderr, "ERROR: The image will not be transformed (%s projection -> %s projection)\n",
            protostr(IO_ProWaxs), protostr(IO_ProWaxs));
    fprintf(stderr, "       If this is not an error, restart the programs with the option -%s.\n",
            "pp");
    fprintf(stderr, "       or redefine the projection type of the input or output image\n");
    status = Failed;
    return;
  }

  WParams I1params, I0params;
  waxs_Init(&I1params, in.Orientation.V, WAVENUMBER(in.WaveLength.V), in.DetRot[1].V,
            in.DetRot[2].V, in.DetRot[3].V);
  waxs_Init(&I0params, out.Orientation.V, WAVENUMBER(out.WaveLength.V), out.DetRot[1].V,
            out.DetRot[2].V, out.DetRot[3].V);
  // Both sides get the same symmetry type and sro values; only the orientation differs.
  waxs_SymInit(&I1params, opt.styp, in.Orientation.V, opt.sro1, opt.sro2, opt.sro3);
  waxs_SymInit(&I0params, opt.styp, out.Orientation.V, opt.sro1, opt.sro2, opt.sro3);
  projection_correct(opt, in, I1params, status);
  if (status) return;

  if (pcb->TestBit)
    printf("I1Projection=%s, I0Projection=%s\n", protostr(I1Projection), protostr(I0Projection));

  // The projection divides by these: a value of 0 is reported by name.
  for (int b : {1, 0})
    if (!orva_geometry_nonzero(ihb, b, true, true, true, Failed, status)) return;

  WaxsCoord Wmin{0, 0.0, 0.0}, Wmax{0, 0.0, 0.0};
  // transform goes unchanged to the projection and the displacements, so both treat the image
  // alike. Wmin and Wmax feed the default pixel sizes and centre.
  const int transform =
      waxs_Range(&I1params, &I0params, I1Projection, I0Projection, in.Dim[1], in.Dim[2],
                 in.Offset[1].V, in.PixSiz[1].V, in.Center[1].V, in.Offset[2].V, in.PixSiz[2].V,
                 in.Center[2].V, in.SampleDistance.V, in.WaveLength.V, Wmin, Wmax, status);
  if (status) return;
  if (pcb->TestBit)
    printf("waxs_Range:Wmin.s_1=%g, Wmax.s_1=%g, Wmin.s_2=%g, Wmax.s_2=%g, transform=%d\n",
           Wmin.s_1, Wmax.s_1, Wmin.s_2, Wmax.s_2, transform);

  if (opt.pdef) {
    set_default_pixsiz(0, ihb, Wmin, Wmax, status);
    if (status) return;
    if (pcb->TestBit)
      printf("set_default_pixsiz:pix_1=%g, pix_2=%g\n", out.PixSiz[1].V, out.PixSiz[2].V);
  }
  // Has to follow the pixel size step: the centre is computed from out.PixSiz, which that step may
  // just have changed.
  if (opt.cdef) {
    set_default_center(0, ihb, Wmin, Wmax, status);
    if (status) return;
    if (pcb->TestBit)
      printf("set_default_center:cen_1=%g, cen_2=%g\n", out.Center[1].V, out.Center[2].V);
  }

  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
  // Fills index 0 for the output and index 1 for the input; the last block is 1, as checked above,
  // so the arrays are long enough.
  GetReferenceParameters(pcb, ihb, 0, pcb->ImgBlkLen - 1, Off_1, Off_2, Ps_1, Ps_2, status);
  if (status) return;
  UpdateImageParameters(pcb, ihb, 1, 1, Off_1, Off_2, Ps_1, Ps_2, status);
  if (status) return;

  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  if (pcb->TestBit) {
    printf("I0wparams\n");
    waxs_PrintParams(stdout, I0params);
    printf("I1wparams\n");
    waxs_PrintParams(stdout, I1params);
    printf("\n");
  }

  // With worker threads the previous output image is written meanwhile: the
  // projection touches only its arrays and the coordinate map.
  ImageLoopOverlap(opt.threads > 1 ? 1 : 0);
  projection_map_series(ImageLoopPassFollows() != 0);
  ImageLoopWriteBegin();
  tarvex_project(&out, &in, &I0params, &I1params, transform, Off_1, Off_2, Ps_1, Ps_2, opt.threads,
                 opt.map != 0, status);
  // The write has its own status, so its success cannot wipe out a projection failure.
  // ImageLoopWriteEnd is reached even when the projection failed, so each begun write is also
  // ended.
  int written = Success;
  ImageLoopWriteEnd(written);
  // That write came first: its failure is the one to report.
  if (written != Success) status = written;
  if (status) return;
  projection_correct_name(opt, out, pcb->ib[0].Memory.V, status);
  if (status) return;

  if (opt.xy) {
    // Built without the output's sizes and dummies, which projection_blocks_job would add; here
    // only the input dimensions are set, matching the arrays made at opening.
    ProjectionJob j = projection_job(&I0params, &I1params, transform, Off_1, Off_2, Ps_1, Ps_2);
    j.I1Dim_1 = in.Dim[1];
    j.I1Dim_2 = in.Dim[2];
    status = projection_xy_fill(j, opt.threads, opt.map != 0, xy[0].data.data(), xy[1].data.data());
    if (status) return;
    // The x file is written, closed and its array released before the y file is started; if it
    // fails, y is not written.
    displacement_write(xy[0], "x", xyname, out, in, opt.xypi, status);
    if (status) return;
    displacement_write(xy[1], "y", xyname, out, in, opt.xypi, status);
  }
}

void tarvex_displacements(const WParams* I0, const WParams* I1, int transform, const float Off_1[],
                          const float Off_2[], const float Ps_1[], const float Ps_2[],
                          int32_t dim_1, int32_t dim_2, int threads, bool use_map, float* dx,
                          float* dy, int& status) {
  // dx and dy belong to the caller and need dim_1 * dim_2 values each.
  ProjectionJob j = projection_job(I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  j.I1Dim_1 = dim_1;
  j.I1Dim_2 = dim_2;
  // The thread count is raised to 1 here because this path does not pass through projection_run,
  // which does so for the image.
  status = projection_xy_fill(j, threads < 1 ? 1 : threads, use_map, dx, dy);
}
