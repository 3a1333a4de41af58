// projection_api: the projection of one image held in memory.
#include "src/projection_api.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "datalib/bigmem.h"
#include "datalib/waxs.h"
#include "framework/OrvaError.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaRoutine.h"

namespace {

constexpr const char* PROJECTION_API_USAGE = "(images in memory)";

// An option text of block b: the expression text, flag `flag`; nothing when empty.
template <class Record>
void projection_api_option(Record& r, const std::string& text, int flag) {
  if (text.empty()) return;
  std::snprintf(r.V, sizeof(r.V), "%s", text.c_str());
  r.I = flag;
}

// The command and image blocks of a run without files: the program's
// defaults, the "saxs" reference system, the output options of o.
void projection_api_blocks(CmdBlk& cb, ImgBlk ib[2], const TarvexArrayOutput& o) {
  InitOptions(PROJECTION_API_USAGE, TARVEX_VERSION, nullptr, 1, &cb, ib, 2);
  cb.RSys.V = IO_Saxs;
  cb.CreateVariance.V = o.variances ? 1 : 0;
  ImgBlk& b = ib[0];
  for (int n = 1; n <= 2; n++) {
    projection_api_option(b.Dim[n], o.dim[n], 1);
    projection_api_option(b.PixSiz[n], o.pixsiz[n], -1);
    projection_api_option(b.Center[n], o.center[n], -1);
  }
  projection_api_option(b.Dummy, o.dummy, 1);
  projection_api_option(b.SampleDistance, o.distance, -1);
  projection_api_option(b.WaveLength, o.wavelength, -1);
  for (int n = 1; n <= 3; n++) projection_api_option(b.DetRot[n], o.rotation[n], -1);
  projection_api_option(b.Orientation, o.orientation, -1);
  if (o.projection) b.Projection = {o.projection, -1};
  for (int k = 0; k < 2; k++) {
    ib[k].Stream = -1;
    ib[k].StreamOpenMode = IO_DontReadWrite;
    std::snprintf(ib[k].FileName, sizeof(ib[k].FileName), "%s", DUMMYFILENAME);
  }
}

// Completes the input as the image loop does after reading it and creates
// the output header from it (var: the output carries variances). The input
// arrays stay with input (none for the displacements); when the common
// orientation reorders the input, its arrays are reordered in a copy in
// ihb[1].Data and VarDat.
void projection_api_prepare(CmdBlk& cb, ImgBlk ib[2], ImgHeadBlk ihb[2], const TarvexArrayOutput& o,
                            const TarvexArrayInput* input, int& var, int& status) {
  status = Success;
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  ImgHeadBlk& in = ihb[1];
  const int64_t npix = static_cast<int64_t>(in.Dim[1]) * in.Dim[2];
  if (in.Dim[1] <= 0 || in.Dim[2] <= 0 ||
      (input && (!input->data || (o.variances && !input->var)))) {
    SetOrvaErrorMessage("input array missing, or an image without pixels");
    status = SizeMismatch;
    return;
  }
  std::vector<float>().swap(in.Data);
  std::vector<float>().swap(in.VarDat);
  projection_api_blocks(cb, ib, o);
  const int32_t num[2] = {1, 1};
  in.blkno = 1;
  in.ImNum = 1;
  in.Dim[0] = 2;
  in.ImgByteLen = static_cast<size_t>(npix) * sizeof(float);
  balance_header_block(&cb, 1, num, ib, ihb, status);
  if (status) return;
  in.I = 1;
  // As the program's prompting does before the loop, the output header is
  // made once from the input (this refuses bad output options first).
  NewImageHeader(&cb, ib, 0, num, ihb, &in, nullptr, status);
  if (status) return;
  free_image_memory(&ihb[0]);
  init_header_block(ihb, 0);
  // The image loop's order: the inputs are put into the common orientation
  // (that of an output orientation option, else each keeps its own), then the
  // output is made from the first one.
  int32_t ori = 0;
  if (!o.orientation.empty()) {
    ori = orva_str2orientation(o.orientation.c_str(), status);
    if (status) {
      SetOrvaErrorMessage(o.orientation.c_str());
      return;
    }
    if (ori == 0) ori = in.Orientation.V;
    if (ori == 0) ori = 1;
  }
  if (input && ori != 0 && ori != in.Orientation.V) {
    const size_t n = static_cast<size_t>(npix);
    try {
      bigmem_reserve(in.Data, n);
      in.Data.assign(input->data, input->data + n);
      if (o.variances) {
        bigmem_reserve(in.VarDat, n);
        in.VarDat.assign(input->var, input->var + n);
      }
    } catch (const std::bad_alloc&) {
      SetOrvaErrorMessage("input arrays");
      status = NotEnoughMemoryAvailable;
      return;
    }
  }
  orva_tf_all_images(&cb, ib, ihb, ori, status);
  if (status) return;
  NewImageWithoutArrays(&cb, ib, 0, num, ihb, &in, nullptr, var, status);
  if (status) return;
  if (ihb[0].Dim[1] <= 0 || ihb[0].Dim[2] <= 0) {
    SetOrvaError(TARVEX_VERSION, "tarvex", "output size without pixels");
    status = SizeMismatch;
  }
}

// The geometry of one projection: the two parameter sets, the transform and
// the reference parameters.
struct ProjectionApiGeometry {
  WParams I0, I1;
  int transform = 0;
  float Off_1[2] = {}, Off_2[2] = {}, Ps_1[2] = {}, Ps_2[2] = {};
};

// The steps of tarvex_image between the checks and the projection: output
// projection type, parameter sets, range, default pixel size and centre,
// reference parameters.
void projection_api_geometry(CmdBlk& cb, ImgHeadBlk ihb[2], const TarvexOptions& opt,
                             ProjectionApiGeometry& g, int& status) {
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
  ImgHeadBlk& out = ihb[0];
  ImgHeadBlk& in = ihb[1];
  if (out.Projection.I >= 0) out.Projection = {IO_ProWaxs, 1};
  if (opt.pp && in.Projection.V == IO_ProWaxs && out.Projection.V == IO_ProWaxs) {
    SetOrvaErrorMessage("The image will not be transformed (Waxs projection -> Waxs projection)");
    status = Failed;
    return;
  }
  waxs_Init(&g.I1, in.Orientation.V, WAVENUMBER(in.WaveLength.V), in.DetRot[1].V, in.DetRot[2].V,
            in.DetRot[3].V);
  waxs_Init(&g.I0, out.Orientation.V, WAVENUMBER(out.WaveLength.V), out.DetRot[1].V,
            out.DetRot[2].V, out.DetRot[3].V);
  waxs_SymInit(&g.I1, opt.styp, in.Orientation.V, opt.sro1, opt.sro2, opt.sro3);
  waxs_SymInit(&g.I0, opt.styp, out.Orientation.V, opt.sro1, opt.sro2, opt.sro3);
  WaxsCoord Wmin{0, 0.0, 0.0}, Wmax{0, 0.0, 0.0};
  g.transform =
      waxs_Range(&g.I1, &g.I0, in.Projection.V, out.Projection.V, in.Dim[1], in.Dim[2],
                 in.Offset[1].V, in.PixSiz[1].V, in.Center[1].V, in.Offset[2].V, in.PixSiz[2].V,
                 in.Center[2].V, in.SampleDistance.V, in.WaveLength.V, Wmin, Wmax, status);
  if (status) return;
  if (opt.pdef) {
    set_default_pixsiz(0, ihb, Wmin, Wmax, status);
    if (status) return;
  }
  if (opt.cdef) {
    set_default_center(0, ihb, Wmin, Wmax, status);
    if (status) return;
  }
  GetReferenceParameters(&cb, ihb, 0, 1, g.Off_1, g.Off_2, g.Ps_1, g.Ps_2, status);
  if (status) return;
  UpdateImageParameters(&cb, ihb, 1, 1, g.Off_1, g.Off_2, g.Ps_1, g.Ps_2, status);
  if (status) return;
  SetOrvaError(TARVEX_VERSION, "tarvex", nullptr);
}

}  // namespace

void tarvex_array_project(ImgHeadBlk ihb[2], const TarvexArrayOutput& o, const TarvexOptions& opt,
                          const TarvexArrayInput& input, TarvexArrayResult& result, int& status) {
  result = TarvexArrayResult();
  CmdBlk cb;
  ImgBlk ib[2];
  int var = 0;
  projection_api_prepare(cb, ib, ihb, o, &input, var, status);
  if (status) return;
  ProjectionApiGeometry g;
  projection_api_geometry(cb, ihb, opt, g, status);
  if (status) return;
  // The output arrays are left untouched here: the workers fill their rows.
  const size_t onpix = static_cast<size_t>(ihb[0].Dim[1]) * static_cast<size_t>(ihb[0].Dim[2]);
  try {
    result.data = std::make_unique_for_overwrite<float[]>(onpix);
    bigmem_advise(result.data.get(), onpix * sizeof(float));
    if (var) {
      result.var = std::make_unique_for_overwrite<float[]>(onpix);
      bigmem_advise(result.var.get(), onpix * sizeof(float));
    }
  } catch (const std::bad_alloc&) {
    result = TarvexArrayResult();
    SetOrvaError(TARVEX_VERSION, "tarvex", "output arrays");
    status = NotEnoughMemoryAvailable;
    return;
  }
  const ImgHeadBlk& in = ihb[1];
  TarvexProjectArrays a;
  a.in_data = in.Data.empty() ? input.data : in.Data.data();
  if (o.variances) a.in_var = in.VarDat.empty() ? input.var : in.VarDat.data();
  a.out_data = result.data.get();
  a.out_var = result.var.get();
  tarvex_project_arrays(&ihb[0], &in, a, &g.I0, &g.I1, g.transform, g.Off_1, g.Off_2, g.Ps_1,
                        g.Ps_2, opt.threads, opt.map != 0, status);
  if (status) result = TarvexArrayResult();
}

void tarvex_array_displacements(ImgHeadBlk ihb[2], const TarvexArrayOutput& o,
                                const TarvexOptions& opt, std::vector<float>& dx,
                                std::vector<float>& dy, int& status) {
  CmdBlk cb;
  ImgBlk ib[2];
  int var = 0;
  projection_api_prepare(cb, ib, ihb, o, nullptr, var, status);
  if (status) return;
  ProjectionApiGeometry g;
  projection_api_geometry(cb, ihb, opt, g, status);
  if (status) return;
  const size_t nin = static_cast<size_t>(ihb[1].Dim[1]) * static_cast<size_t>(ihb[1].Dim[2]);
  try {
    dx.assign(nin, 0.0f);
    dy.assign(nin, 0.0f);
  } catch (const std::bad_alloc&) {
    status = NotEnoughMemoryAvailable;
    return;
  }
  tarvex_displacements(&g.I0, &g.I1, g.transform, g.Off_1, g.Off_2, g.Ps_1, g.Ps_2, ihb[1].Dim[1],
                       ihb[1].Dim[2], opt.threads, opt.map != 0, dx.data(), dy.data(), status);
}
