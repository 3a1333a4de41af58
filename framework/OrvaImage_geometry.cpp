// OrvaImage: exchange of the detector geometry between image header blocks and detector
// parameter sets, completion of the geometry and reorientation of all images of a pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "datalib/sx.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

// Debug switches of the detector-parameter code at test levels above 1: print the sets.
constexpr unsigned ORVAIMAGE_SX_DEBUG = SX_SHOWDATA;
constexpr size_t ORVAIMAGE_MESSAGE_LEN = 128;
constexpr size_t ORVAIMAGE_SX_TEXT_LEN = 64;

int orvaimage_testbit(const CmdBlk* pcb) {
  return pcb ? pcb->TestBit : 0;
}

SXD orvaimage_d(const IO_float& f) {
  return {static_cast<double>(f.V), f.I};
}
SXI orvaimage_i(const IO_long& l) {
  return {static_cast<int>(l.V), l.I};
}
SXL orvaimage_l(const IO_long& l) {
  return {l.V, l.I};
}

void orvaimage_put(IO_float& f, const SXD& d) {
  f.V = static_cast<float>(d.V);
  f.I = d.I;
}
void orvaimage_put(IO_long& l, const SXI& i) {
  l.V = i.V;
  l.I = i.I;
}
void orvaimage_put(IO_long& l, const SXL& i) {
  l.V = i.V;
  l.I = i.I;
}

// Sets the message "<routine>: error (status=<status>)\n" of a failed copy.
void orvaimage_copy_failed(const char* routine, int status) {
  char message[ORVAIMAGE_MESSAGE_LEN];
  std::snprintf(message, sizeof message, "%s: error (status=%d)\n", routine, status);
  SetOrvaErrorMessage(message);
}

// Fails with the text of a detector-parameter error value as message.
void orvaimage_sx_failed(int errval, int& status) {
  char text[ORVAIMAGE_SX_TEXT_LEN];
  SetOrvaErrorMessage(sx_errval2str(text, sizeof text, errval));
  status = Failed;
}

// Switches the detector-parameter debug output on at test levels above 1 and restores the
// previous switches when it goes out of scope, on every path.
struct OrvaImageSxDebug {
  bool active;
  unsigned previous;
  explicit OrvaImageSxDebug(const CmdBlk* pcb)
      : active(orvaimage_testbit(pcb) > 1), previous(sx_debug()) {
    if (active) sx_debug_set(ORVAIMAGE_SX_DEBUG);
  }
  ~OrvaImageSxDebug() {
    if (active) sx_debug_set(previous);
  }
  OrvaImageSxDebug(const OrvaImageSxDebug&) = delete;
  OrvaImageSxDebug& operator=(const OrvaImageSxDebug&) = delete;
};

// Completion of the block's geometry in its own orientation, copied back by copy_back.
void orvaimage_complete(const CmdBlk* pcb, ImgHeadBlk* pihb,
                        void (*copy_back)(ImgHeadBlk*, const SXParams*, int&),
                        const char* copy_back_name, int& status) {
  status = Success;
  OrvaImageSxDebug debug(pcb);
  SXParams params;
  orva_header2params(pihb, &params, status);
  if (status) {
    orvaimage_copy_failed("orva_header2params", status);
    return;
  }
  int errval = SX_SUCCESS;
  if (sx_tf_img(&params, nullptr, nullptr, 0, &params, nullptr, nullptr, sizeof(float), 0, 1,
                &errval)) {
    orvaimage_sx_failed(errval, status);
    return;
  }
  copy_back(pihb, &params, status);
  if (status) orvaimage_copy_failed(copy_back_name, status);
}

// Number of elements that the arrays of a block can be reordered over: Dim[1]*Dim[2], or less
// when a present array is shorter, so that the reordering refuses instead of overrunning.
int32_t orvaimage_item_number(const ImgHeadBlk& b) {
  int64_t n = static_cast<int64_t>(b.Dim[1]) * b.Dim[2];
  if (!b.Data.empty()) n = std::min<int64_t>(n, static_cast<int64_t>(b.Data.size()));
  if (!b.VarDat.empty()) n = std::min<int64_t>(n, static_cast<int64_t>(b.VarDat.size()));
  return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// Reorientation of one block in place.
void orvaimage_tf_image(const CmdBlk* pcb, ImgHeadBlk& b, int32_t ori, int& status) {
  status = Success;
  const bool trace = orvaimage_testbit(pcb) != 0;
  OrvaImageSxDebug debug(pcb);
  SXParams params;
  if (trace) std::printf("  orva_header2params\n");
  orva_header2params(&b, &params, status);
  if (status) {
    orvaimage_copy_failed("orva_header2params", status);
    return;
  }
  if (trace) std::printf("  sx_tf_img\n");
  float* data = b.Data.empty() ? nullptr : b.Data.data();
  float* vardat = b.VarDat.empty() ? nullptr : b.VarDat.data();
  int errval = SX_SUCCESS;
  if (sx_tf_img(&params, data, vardat, orvaimage_item_number(b), &params, data, vardat,
                sizeof(float), ori, 1, &errval)) {
    orvaimage_sx_failed(errval, status);
    return;
  }
  if (trace) std::printf("  orva_params2header\n");
  orva_params2header(&b, &params, status);
  if (status) orvaimage_copy_failed("orva_params2header", status);
}

}  // namespace

void orva_header2params(const ImgHeadBlk* pihb, SXParams* params, int& status) {
  status = Success;
  if (!pihb || !params) {
    status = Failed;
    return;
  }
  const ImgHeadBlk& b = *pihb;
  SXParams& p = *sx_new(params);
  p.pro = orvaimage_i(b.Projection);
  p.ori = orvaimage_l(b.Orientation);
  p.axis1 = orvaimage_i(b.AxisType[1]);
  p.axis2 = orvaimage_i(b.AxisType[2]);
  p.dim1 = {b.Dim[1], 1};
  p.dim2 = {b.Dim[2], 1};
  p.off1 = orvaimage_d(b.Offset[1]);
  p.off2 = orvaimage_d(b.Offset[2]);
  p.bis1 = orvaimage_d(b.BinSiz[1]);
  p.bis2 = orvaimage_d(b.BinSiz[2]);
  p.ras1 = {0.0, 0};
  p.ras2 = {0.0, 0};
  p.pix1 = orvaimage_d(b.PixSiz[1]);
  p.pix2 = orvaimage_d(b.PixSiz[2]);
  p.cen1 = orvaimage_d(b.Center[1]);
  p.cen2 = orvaimage_d(b.Center[2]);
  p.dis = orvaimage_d(b.SampleDistance);
  // With only the standard geometry known the rotations count as known (default 0), so that
  // the beam description can be derived from them.
  const bool untilted = !b.DetTilt[1].I && !b.DetTilt[2].I && !b.DetTilt[3].I;
  const bool distance = b.SampleDistance.I || b.BeamDistance.I;
  SXD* rot[4] = {nullptr, &p.rot1, &p.rot2, &p.rot3};
  for (int k = 1; k <= 3; ++k) {
    *rot[k] = {static_cast<double>(b.DetRot[k].V), (b.DetRot[k].I || (untilted && distance))};
  }
  p.wvl = orvaimage_d(b.WaveLength);
  p.bcen1 = orvaimage_d(b.BeamCenter[1]);
  p.bcen2 = orvaimage_d(b.BeamCenter[2]);
  p.bdis = orvaimage_d(b.BeamDistance);
  p.tilt1 = orvaimage_d(b.DetTilt[1]);
  p.tilt2 = orvaimage_d(b.DetTilt[2]);
  p.tilt3 = orvaimage_d(b.DetTilt[3]);
}

void orva_params2header(ImgHeadBlk* pihb, const SXParams* params, int& status) {
  status = Success;
  if (!pihb || !params) {
    status = Failed;
    return;
  }
  ImgHeadBlk& b = *pihb;
  const SXParams& p = *params;
  orvaimage_put(b.Projection, p.pro);
  orvaimage_put(b.Orientation, p.ori);
  orvaimage_put(b.AxisType[1], p.axis1);
  orvaimage_put(b.AxisType[2], p.axis2);
  if (p.dim1.I) b.Dim[1] = p.dim1.V;
  if (p.dim2.I) b.Dim[2] = p.dim2.V;
  orvaimage_put(b.Offset[1], p.off1);
  orvaimage_put(b.Offset[2], p.off2);
  orvaimage_put(b.BinSiz[1], p.bis1);
  orvaimage_put(b.BinSiz[2], p.bis2);
  orvaimage_put(b.PixSiz[1], p.pix1);
  orvaimage_put(b.PixSiz[2], p.pix2);
  orvaimage_put(b.Center[1], p.cen1);
  orvaimage_put(b.Center[2], p.cen2);
  orvaimage_put(b.SampleDistance, p.dis);
  orvaimage_put(b.DetRot[1], p.rot1);
  orvaimage_put(b.DetRot[2], p.rot2);
  orvaimage_put(b.DetRot[3], p.rot3);
  orvaimage_put(b.WaveLength, p.wvl);
  orva_beamparams2header(pihb, params, status);
}

void orva_beamparams2header(ImgHeadBlk* pihb, const SXParams* params, int& status) {
  status = Success;
  if (!pihb || !params) {
    status = Failed;
    return;
  }
  ImgHeadBlk& b = *pihb;
  const SXParams& p = *params;
  orvaimage_put(b.BeamCenter[1], p.bcen1);
  orvaimage_put(b.BeamCenter[2], p.bcen2);
  orvaimage_put(b.BeamDistance, p.bdis);
  orvaimage_put(b.DetTilt[1], p.tilt1);
  orvaimage_put(b.DetTilt[2], p.tilt2);
  orvaimage_put(b.DetTilt[3], p.tilt3);
}

void orva_complete_params(const CmdBlk* pcb, ImgHeadBlk* pihb, int& status) {
  orvaimage_complete(pcb, pihb, orva_params2header, "orva_params2header", status);
}

void update_beam_params(const CmdBlk* pcb, ImgHeadBlk* pihb, int& status) {
  orvaimage_complete(pcb, pihb, orva_beamparams2header, "orva_beamparams2header", status);
}

void orva_tf_all_images(const CmdBlk* pcb, const ImgBlk ib[], ImgHeadBlk ihb[], int32_t ori,
                        int& status) {
  (void)ib;
  status = Success;
  const bool trace = orvaimage_testbit(pcb) != 0;
  if (trace) std::printf("orva_tf_all_images BEGIN\n");
  if (!pcb || !ihb) status = Failed;
  const int blocks = status ? 0 : pcb->ImgBlkLen;
  for (int k = 0; k < blocks && !status; ++k) {
    if (ihb[k].I) orvaimage_tf_image(pcb, ihb[k], ori, status);
  }
  if (trace) {
    if (status) {
      std::printf("orva_tf_all_images END (status=%d)\n", status);
    } else {
      std::printf("orva_tf_all_images END\n");
    }
  }
}
