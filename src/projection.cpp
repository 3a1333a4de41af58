// projection: the per-image function of tarvex (re-projection of one image).
#include "src/projection.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "datalib/filename.h"
#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "datalib/strlib.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage_keys.h"
#include "framework/OrvaParameter.h"
#include "framework/OrvaRoutine.h"

namespace {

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

// One displacement file (x or y): its name, stream and array.
struct ProjectionXYFile {
  char name[IO_len] = "";
  int stream = -1;
  std::vector<float> data;
};

// Records the data-file library's error; true when the call failed.
bool projection_external(int ErrorValue, int libstatus, int& status) {
  SetOrvaErrorExternal(ErrorValue, ReportOrvaImageError);
  if (libstatus == 0) return false;
  status = ExternalErrorReport;
  return true;
}

// Names of the two displacement files: the name part of xyna with the output
// file number filled in, made absolute, "x" or "y" put before the file name.
bool projection_xy_names(const char* xyna, int32_t filenumber, ProjectionXYFile xy[2],
                         char (&xyname)[IO_len], int& status) {
  char part[IO_len], numbered[IO_len], full[IO_len], xypath[IO_len];
  if (!filename_parameter(part, sizeof(part), xyna, 0) ||
      !filename_pattern(numbered, sizeof(numbered), part, filenumber) ||
      !filename_full(full, sizeof(full), numbered) ||
      !filename_path(xypath, sizeof(xypath), full) ||
      !filename_name(xyname, sizeof(xyname), full)) {
    SetOrvaErrorMessage(xyna);
    status = FileNameError;
    return false;
  }
  const char* axis[2] = {"x", "y"};
  for (int a = 0; a < 2; a++) {
    const int n = std::snprintf(xy[a].name, sizeof(xy[a].name), "%s%s%s", xypath, axis[a], xyname);
    if (n < 0 || n >= static_cast<int>(sizeof(xy[a].name))) {
      SetOrvaErrorMessage(xyna);
      status = FileNameError;
      return false;
    }
  }
  return true;
}

// Opens a displacement file (a new file; refused while the library holds it
// open as a new file) and makes its array of npix zeros.
void projection_xy_open(ProjectionXYFile& f, size_t npix, int& status) {
  int ErrorValue = 0, libstatus = 0;
  const int open = olm_search_stream(f.name, "new", &ErrorValue, &libstatus);
  if (projection_external(ErrorValue, libstatus, status)) return;
  if (open >= 0) {
    SetOrvaErrorMessage(f.name);
    status = FileAlreadyOpen;
    return;
  }
  f.stream = olm_open_data_file(f.name, "new", &ErrorValue, &libstatus);
  if (projection_external(ErrorValue, libstatus, status)) return;
  try {
    f.data.assign(npix, 0.0f);
  } catch (const std::bad_alloc&) {
    status = NotEnoughMemoryAvailable;
  }
}

// Writes the header keys and the array of one displacement file and closes it.
void projection_xy_write(ProjectionXYFile& f, const char* axis, const char* xyname, ImgHeadBlk& out,
                         ImgHeadBlk& in, int xypi, int& status) {
  printf("Writing : %s%s, Image :  %ld\n", axis, xyname, static_cast<long>(out.ImNum));
  const int32_t num = out.ImNum;
  int ErrorValue = 0, libstatus = 0;
  auto put_float = [&](const char* key, float value) {
    olm_write_header_float(f.stream, num, 1, key, value, &ErrorValue, &libstatus);
    return !projection_external(ErrorValue, libstatus, status);
  };
  auto put_line = [&](const char* key, const char* value) {
    olm_write_header_line(f.stream, num, 1, key, value, &ErrorValue, &libstatus);
    return !projection_external(ErrorValue, libstatus, status);
  };
  auto put_displaced = [&](OrvaImageFloatKey k) {
    char key[IO_len];
    strlib_concat(key, sizeof(key), "Displaced", ORVAIMAGE_FLOAT_KEY[k].key);
    return put_float(key, ORVAIMAGE_FLOAT_KEY[k].field(out).V);
  };
  auto key = [](OrvaImageFloatKey k) { return ORVAIMAGE_FLOAT_KEY[k].key; };
  ImgHeadBlk& geo = xypi ? out : in;

  olm_write_header_history(f.stream, num, 1, ORVAIMAGE_HISTORY_KEY, &ErrorValue, &libstatus);
  if (projection_external(ErrorValue, libstatus, status)) return;
  if (!put_float(key(ORVAIMAGE_KEY_OFFSET_1), in.Offset[1].V) ||
      !put_float(key(ORVAIMAGE_KEY_OFFSET_2), in.Offset[2].V))
    return;
  if (in.BinSiz[1].I || in.BinSiz[2].I || in.BinSiz[1].V != 1.0f || in.BinSiz[2].V != 1.0f) {
    if (!put_float(key(ORVAIMAGE_KEY_BSIZE_1), in.BinSiz[1].V) ||
        !put_float(key(ORVAIMAGE_KEY_BSIZE_2), in.BinSiz[2].V))
      return;
  }
  const OrvaImageFloatKey geokeys[] = {ORVAIMAGE_KEY_PSIZE_1,        ORVAIMAGE_KEY_PSIZE_2,
                                       ORVAIMAGE_KEY_CENTER_1,       ORVAIMAGE_KEY_CENTER_2,
                                       ORVAIMAGE_KEY_SAMPLEDISTANCE, ORVAIMAGE_KEY_WAVELENGTH};
  for (OrvaImageFloatKey k : geokeys)
    if (!put_float(key(k), ORVAIMAGE_FLOAT_KEY[k].field(geo).V)) return;
  if (!put_line(ORVAIMAGE_KEY_PROJECTION, protostr(in.Projection.V))) return;
  for (int n = 1; n <= 3; n++) {
    const OrvaImageFloatKey k =
        static_cast<OrvaImageFloatKey>(ORVAIMAGE_KEY_DETECTORROTATION_1 + n - 1);
    olm_write_header_unit(f.stream, num, 1, key(k), geo.DetRot[n].V, "deg", &ErrorValue,
                          &libstatus);
    if (projection_external(ErrorValue, libstatus, status)) return;
  }
  const OrvaImageFloatKey displaced[] = {ORVAIMAGE_KEY_OFFSET_1,       ORVAIMAGE_KEY_OFFSET_2,
                                         ORVAIMAGE_KEY_BSIZE_1,        ORVAIMAGE_KEY_BSIZE_2,
                                         ORVAIMAGE_KEY_PSIZE_1,        ORVAIMAGE_KEY_PSIZE_2,
                                         ORVAIMAGE_KEY_CENTER_1,       ORVAIMAGE_KEY_CENTER_2,
                                         ORVAIMAGE_KEY_SAMPLEDISTANCE, ORVAIMAGE_KEY_WAVELENGTH};
  for (OrvaImageFloatKey k : displaced)
    if (!put_displaced(k)) return;
  char pkey[IO_len];
  strlib_concat(pkey, sizeof(pkey), "Displaced", ORVAIMAGE_KEY_PROJECTION);
  if (!put_line(pkey, protostr(out.Projection.V))) return;
  const int32_t dim[3] = {2, in.Dim[1], in.Dim[2]};
  olm_write_data(f.stream, num, 1, dim, f.data.data(), OLM_MT_FLOAT, &ErrorValue, &libstatus);
  if (projection_external(ErrorValue, libstatus, status)) return;
  std::vector<float>().swap(f.data);
  olm_close_data_file(f.stream, &ErrorValue, &libstatus);
  if (projection_external(ErrorValue, libstatus, status)) return;
  f.stream = -1;
}

}  // namespace

void set_default_pixsiz(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status) {
  status = Failed;
  ImgHeadBlk& b = ihb[i];
  const int32_t dim[3] = {0, b.Dim[1], b.Dim[2]};
  float pix[3], wvl, dis;
  if (!projection_default_geometry(b, pix[1], pix[2], wvl, dis)) return;
  const float smin[3] = {0.0f, static_cast<float>(Wmin.s_1), static_cast<float>(Wmin.s_2)};
  const float smax[3] = {0.0f, static_cast<float>(Wmax.s_1), static_cast<float>(Wmax.s_2)};
  for (int n = 1; n <= 2; n++) {
    if (dim[n] <= 0) continue;
    const float def_pix = static_cast<float>(((static_cast<double>(smax[n]) - smin[n]) / dim[n]) *
                                             dis / (1e-9 / wvl));
    if (b.PixSiz[n].I >= 0) b.PixSiz[n].V = def_pix;
    if (b.BinSiz[n].I >= 0) b.BinSiz[n].V = (def_pix / pix[n]) * b.BinSiz[n].V;
  }
  status = Success;
}

void set_default_center(int i, ImgHeadBlk ihb[], WaxsCoord Wmin, WaxsCoord Wmax, int& status) {
  status = Failed;
  ImgHeadBlk& b = ihb[i];
  const int32_t dim[3] = {0, b.Dim[1], b.Dim[2]};
  const float off[3] = {0.0f, b.Offset[1].V, b.Offset[2].V};
  float pix[3], wav, dis;
  if (!projection_default_geometry(b, pix[1], pix[2], wav, dis)) return;
  const float kn = static_cast<float>(1e-9 / wav);
  const double h = dis / kn;
  const float smin[3] = {0.0f, static_cast<float>(Wmin.s_1), static_cast<float>(Wmin.s_2)};
  const float smax[3] = {0.0f, static_cast<float>(Wmax.s_1), static_cast<float>(Wmax.s_2)};
  for (int n = 1; n <= 2; n++) {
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
  const int32_t I0Dim_1 = out->Dim[1], I0Dim_2 = out->Dim[2];
  const int32_t I1Dim_1 = in->Dim[1], I1Dim_2 = in->Dim[2];
  if (I0Dim_1 <= 0 || I0Dim_2 <= 0) return;
  const size_t npix = static_cast<size_t>(I0Dim_1) * static_cast<size_t>(I0Dim_2);
  if (out->Data.size() < npix) return;
  const size_t nin = static_cast<size_t>(I1Dim_1 > 0 ? I1Dim_1 : 0) *
                     static_cast<size_t>(I1Dim_2 > 0 ? I1Dim_2 : 0);
  const float* I1Data = in->Data.size() >= nin && nin > 0 ? in->Data.data() : nullptr;
  const float* I1Var = in->VarDat.size() >= nin && nin > 0 ? in->VarDat.data() : nullptr;
  float* I0Data = out->Data.data();
  float* I0Var = out->VarDat.size() >= npix ? out->VarDat.data() : nullptr;
  const float I0Dummy = out->Dummy.V, I0DDummy = out->DDummy.V;
  const float I1Dummy = in->Dummy.V, I1DDummy = in->DDummy.V;
  const float VarDDummy = DDSET(VarDummy);

  // Input coordinates of one output row, computed row by row before the pixels are sampled.
  std::vector<WaxsCoord> row(static_cast<size_t>(I0Dim_1));
  for (int32_t i_2 = 0; i_2 < I0Dim_2; i_2++) {
    waxs_TransformRow(I0, I1, transform, Off_1[0], Ps_1[0], WORLD(i_2, Off_2[0], Ps_2[0]), I0Dim_1,
                      row.data());
    float* pdata = I0Data + static_cast<size_t>(i_2) * I0Dim_1;
    float* pvar = I0Var ? I0Var + static_cast<size_t>(i_2) * I0Dim_1 : nullptr;
    for (int32_t i_1 = 0; i_1 < I0Dim_1; i_1++) {
      const WaxsCoord& W1 = row[i_1];
      if (W1.status) continue;
      const float f_1 = static_cast<float>(INDEX(W1.s_1, Off_1[1], Ps_1[1]));
      const float f_2 = static_cast<float>(INDEX(W1.s_2, Off_2[1], Ps_2[1]));
      if (pvar) {
        float Sum, Weight, VarSum, VarWeight;
        if (!Isum2ldwE(I1Data, I1Var, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, f_1 - 0.5f, f_2 - 0.5f,
                       f_1 + 0.5f, f_2 + 0.5f, &Sum, &Weight, &VarSum, &VarWeight))
          continue;
        UPDATE(pdata[i_1], Sum / Weight, I0Dummy, I0DDummy);
        if (VarSum >= 0.0f) {
          UPDATE(pvar[i_1], VarSum / (VarWeight * VarWeight), VarDummy, VarDDummy);
        }
      } else {
        float Value;
        if (!Ipol2ld(I1Data, I1Dim_1, I1Dim_2, I1Dummy, I1DDummy, f_1, f_2, &Value)) continue;
        UPDATE(pdata[i_1], Value, I0Dummy, I0DDummy);
      }
    }
  }
}

void tarvex(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], int& status) {
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  TarvexOptions opt;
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
  tarvex_image(pcb, num, ihb, opt, status);
}

void tarvex_image(CmdBlk* pcb, const int32_t num[], ImgHeadBlk ihb[], const TarvexOptions& opt,
                  int& status) {
  (void)num;
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  status = Success;

  printf("\n Calculating ihb[0,%ld] = Function(", static_cast<long>(ihb[0].ImNum));
  for (int b = 1; b < pcb->ImgBlkLen; b++)
    printf("ihb[%d,%ld] ", b, static_cast<long>(ihb[b].ImNum));
  printf(")\n\n");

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
  ProjectionXYFile xy[2];
  char xyname[IO_len] = "";
  if (opt.xy) {
    if (!projection_xy_names(opt.xyna, pcb->ib[0].FileNumber, xy, xyname, status)) return;
    const size_t nin = static_cast<size_t>(in.Dim[1] > 0 ? in.Dim[1] : 0) *
                       static_cast<size_t>(in.Dim[2] > 0 ? in.Dim[2] : 0);
    for (ProjectionXYFile& f : xy) {
      projection_xy_open(f, nin, status);
      if (status) return;
    }
  }

  if (out.Projection.I >= 0) {
    out.Projection.V = IO_ProWaxs;
    out.Projection.I = 1;
  }
  const int32_t I1Projection = in.Projection.V;
  const int32_t I0Projection = out.Projection.V;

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
  waxs_SymInit(&I1params, opt.styp, in.Orientation.V, opt.sro1, opt.sro2, opt.sro3);
  waxs_SymInit(&I0params, opt.styp, out.Orientation.V, opt.sro1, opt.sro2, opt.sro3);

  if (pcb->TestBit)
    printf("I1Projection=%s, I0Projection=%s\n", protostr(I1Projection), protostr(I0Projection));

  WaxsCoord Wmin{0, 0.0, 0.0}, Wmax{0, 0.0, 0.0};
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
  if (opt.cdef) {
    set_default_center(0, ihb, Wmin, Wmax, status);
    if (status) return;
    if (pcb->TestBit)
      printf("set_default_center:cen_1=%g, cen_2=%g\n", out.Center[1].V, out.Center[2].V);
  }

  float Off_1[2], Off_2[2], Ps_1[2], Ps_2[2];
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

  tarvex_project(&out, &in, &I0params, &I1params, transform, Off_1, Off_2, Ps_1, Ps_2);

  if (opt.xy) {
    // Where every input pixel lands in the output, in output pixels.
    std::vector<WaxsCoord> row(static_cast<size_t>(in.Dim[1] > 0 ? in.Dim[1] : 0));
    for (int32_t i_2 = 0; i_2 < in.Dim[2]; i_2++) {
      waxs_TransformRow(&I1params, &I0params, -transform, Off_1[1], Ps_1[1],
                        WORLD(i_2, Off_2[1], Ps_2[1]), in.Dim[1], row.data());
      for (int32_t i_1 = 0; i_1 < in.Dim[1]; i_1++) {
        const WaxsCoord& W0 = row[i_1];
        if (W0.status) continue;
        const float g_1 = static_cast<float>(INDEX(W0.s_1, Off_1[0], Ps_1[0]));
        const float g_2 = static_cast<float>(INDEX(W0.s_2, Off_2[0], Ps_2[0]));
        const size_t k = i_1 + static_cast<size_t>(i_2) * in.Dim[1];
        xy[0].data[k] = (g_1 + DAI) - (i_1 + DAI);
        xy[1].data[k] = (g_2 + DAI) - (i_2 + DAI);
      }
    }
    projection_xy_write(xy[0], "x", xyname, out, in, opt.xypi, status);
    if (status) return;
    projection_xy_write(xy[1], "y", xyname, out, in, opt.xypi, status);
  }
}
