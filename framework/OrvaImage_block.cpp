// OrvaImage: the image header block, its reset, geometry copy, version and
// help texts.
#include <cstdio>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaImage.h"

namespace {

constexpr const char* ORVAIMAGE_MODULE_VERSION = "OrvaImage V2.60 2026-12-15";

// Each overload leaves a usable default in V but clears I, so a record that merely holds its
// default can be told from one whose flag is set.
void orvaimage_reset(IO_long& r, int32_t v) {
  r.V = v;
  r.I = 0;
}

void orvaimage_reset(IO_float& r, float v) {
  r.V = v;
  r.I = 0;
}

// Only the first character is overwritten, which is enough to make the text empty; later
// characters keep their old content.
void orvaimage_reset(IO_line& r) {
  r.V[0] = '\0';
  r.I = 0;
}

void orvaimage_reset(IO_prog& r) {
  r.V = nullptr;
  r.I = 0;
}

// Copies value and flag (as 0 or 1) of one geometry record.
template <typename Record>
void orvaimage_geo_copy(const Record& in, Record& out) {
  // V is copied even when the input flag is 0, so the output's earlier value is lost either way.
  out.V = in.V;
  // Nonzero flags collapse to 1, e.g. 5 becomes 1, so a copied flag can differ from its source.
  out.I = in.I ? 1 : 0;
}

}  // namespace

// blkno must be a valid index into ihb; it is used unchecked and also stored in the block, so the
// block knows its own position.
void init_header_block(ImgHeadBlk ihb[], int blkno) {
  ImgHeadBlk& b = ihb[blkno];
  b.blkno = blkno;
  b.I = 0;
  b.ImNum = 0;
  b.Stream = -1;
  b.StreamOpenMode = 0;
  b.LoopCount = 0;
  b.ActualLoopCount = 0;
  b.ImgByteLen = 0;
  for (int32_t& d : b.Dim) d = 0;
  // Assigning a new vector, unlike clear(), also gives up the old capacity, so a reset block does
  // not hold on to image memory.
  b.Data = std::vector<float>();
  b.VarDat = std::vector<float>();
  b.Unfilled = OrvaUnfilled{};
  b.DoNotScale = 0;
  orvaimage_reset(b.Header);
  b.rori = 1;
  // The limits start at the widest range, from -ORVAIMAGE_MAXFLOAT to ORVAIMAGE_MAXFLOAT.
  orvaimage_reset(b.MinClip, -ORVAIMAGE_MAXFLOAT);
  orvaimage_reset(b.MaxClip, ORVAIMAGE_MAXFLOAT);
  orvaimage_reset(b.Const, 0.0f);
  orvaimage_reset(b.Factor, 1.0f);
  orvaimage_reset(b.Val);
  orvaimage_reset(b.ErrVal);
  for (int k = 0; k < 3; k++) {
    // Index 0 has its own defaults: Bin becomes {2, 1, 1}, Gnaw {2, 0, 0} and Shift {2, 0, 0}.
    orvaimage_reset(b.Bin[k], k == 0 ? 2 : 1);
    orvaimage_reset(b.Gnaw[k], k == 0 ? 2 : 0);
    orvaimage_reset(b.Shift[k], k == 0 ? 2.0f : 0.0f);
    orvaimage_reset(b.Offset[k], 0.0f);
    orvaimage_reset(b.Center[k], 0.0f);
    orvaimage_reset(b.BinSiz[k], 1.0f);
    orvaimage_reset(b.PixSiz[k], 1.0f);
    orvaimage_reset(b.AxisType[k], IO_AxisTypeDistance);
    orvaimage_reset(b.BeamCenter[k], 0.0f);
  }
  orvaimage_reset(b.Dummy, 0.0f);
  orvaimage_reset(b.DDummy, 0.0f);
  orvaimage_reset(b.SampleDistance, 1.0f);
  orvaimage_reset(b.WaveLength, 1.0f);
  orvaimage_reset(b.BeamDistance, 1.0f);
  for (int k = 0; k < 4; k++) {
    orvaimage_reset(b.DetRot[k], 0.0f);
    orvaimage_reset(b.DetTilt[k], 0.0f);
  }
  orvaimage_reset(b.Title);
  orvaimage_reset(b.Time);
  orvaimage_reset(b.Orientation, 1);
  orvaimage_reset(b.Projection, IO_ProSaxs);
}

// Title, Time, Dummy, the binning records and the data arrays of pout stay untouched.
void geo_header_copy(const ImgHeadBlk* pin, ImgHeadBlk* pout) {
  for (int k = 0; k < 3; k++) {
    orvaimage_geo_copy(pin->Offset[k], pout->Offset[k]);
    orvaimage_geo_copy(pin->Center[k], pout->Center[k]);
    orvaimage_geo_copy(pin->BinSiz[k], pout->BinSiz[k]);
    orvaimage_geo_copy(pin->PixSiz[k], pout->PixSiz[k]);
    orvaimage_geo_copy(pin->AxisType[k], pout->AxisType[k]);
    orvaimage_geo_copy(pin->BeamCenter[k], pout->BeamCenter[k]);
  }
  orvaimage_geo_copy(pin->SampleDistance, pout->SampleDistance);
  orvaimage_geo_copy(pin->BeamDistance, pout->BeamDistance);
  orvaimage_geo_copy(pin->WaveLength, pout->WaveLength);
  for (int k = 0; k < 4; k++) {
    orvaimage_geo_copy(pin->DetRot[k], pout->DetRot[k]);
    orvaimage_geo_copy(pin->DetTilt[k], pout->DetTilt[k]);
  }
  orvaimage_geo_copy(pin->Orientation, pout->Orientation);
  orvaimage_geo_copy(pin->Projection, pout->Projection);
}

// With blkin equal to blkout the values stay the same and only the flags are normalised.
void GeoHeaderCopy(ImgHeadBlk ihb[], int blkin, int blkout) {
  geo_header_copy(&ihb[blkin], &ihb[blkout]);
}

// init_header_block sets this back to 0, so call this after the block's reset.
void DoNotScaleWith(ImgHeadBlk ihb[], int blk) {
  ihb[blk].DoNotScale = 1;
}

const char* OrvaImageVersion() {
  // Static storage keeps the text valid after return; callers share this one buffer and must not
  // free it. snprintf cuts the text at 127 characters.
  static char version[128];
  snprintf(version, sizeof(version), "%s (SDV = %s, GDV = %s)", ORVAIMAGE_MODULE_VERSION,
           ORVAIMAGE_DATA_VERSION, DATA_FORMAT_VERSION);
  return version;
}

const char* OrvaImageShow() {
  // The adjacent literals join into one constant string, in which <N> is printed as it stands.
  return "        image values (input block N): -i<N>val <expression(_i<N>val)>\n"
         "     variance values (input block N): -i<N>err <expression(_i<N>val, _i<N>err)>\n"
         "         image values (output block): -oval <expression(_oval)>\n"
         "      variance values (output block): -oerr <expression(_oval, _oerr)>\n"
         "\n"
         "     EX:  -i1err \"max(0,_i1val+1)";
}
