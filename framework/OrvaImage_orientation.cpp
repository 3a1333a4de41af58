// OrvaImage: reorientation of single-precision images and of the geometry of
// their header blocks.
#include <utility>

#include "datalib/raster.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

// Number of the 2-D orientations; 9 .. 16 only add a reversed third axis.
constexpr int32_t ORVAIMAGE_ORIENTATIONS_2D = 8;
constexpr int32_t ORVAIMAGE_ORIENTATIONS_IMAGE = 16;

// The orientation r with a negative r turned into the inverse of -r; 0 when r
// is not an image orientation.
int32_t orvaimage_orientation(int32_t r) {
  if (r == 0 || r > ORVAIMAGE_ORIENTATIONS_IMAGE || r < -ORVAIMAGE_ORIENTATIONS_IMAGE) return 0;
  return r > 0 ? r : raster_inversion(-r);
}

template <typename T>
void orvaimage_swap_axes(T a[]) {
  std::swap(a[1], a[2]);
}

}  // namespace

void orientation_float_2d(const float* dataIn, float* dataOut, int32_t dim_1, int32_t dim_2,
                          int32_t relative_orientation, int& status) {
  status = Success;
  int32_t r = orvaimage_orientation(relative_orientation);
  if (r == 0 || !dataIn || !dataOut) {
    status = Failed;
    return;
  }
  // A 2-D array has a third axis of length 1: reversing it changes nothing.
  r = (r - 1) % ORVAIMAGE_ORIENTATIONS_2D + 1;
  const bool exchanged = r > 4;
  const int32_t data_dim[3] = {2, exchanged ? dim_2 : dim_1, exchanged ? dim_1 : dim_2};
  int errval = 0;
  raster_normalization(dataOut, dataIn, data_dim, r, sizeof(float), &errval);
  if (errval) status = Failed;
}

int32_t orientation_header_2d(ImgHeadBlk* pihb, int32_t relative_orientation) {
  const int32_t relative = orvaimage_orientation(relative_orientation);
  if (relative == 0) return 0;
  const int32_t rinv = raster_inversion(relative);
  const int32_t neworientation = raster_multiplication(rinv, pihb->Orientation.V);
  ImgHeadBlk& b = *pihb;
  const int32_t q = rinv - 1;
  if (q % 2 == 1) {
    b.Center[1].V = 2.0f * b.Offset[1].V + static_cast<float>(b.Dim[1]) - b.Center[1].V;
  }
  if (q % 4 > 1) {
    b.Center[2].V = 2.0f * b.Offset[2].V + static_cast<float>(b.Dim[2]) - b.Center[2].V;
  }
  if (q % 8 > 3) {
    orvaimage_swap_axes(b.Dim);
    orvaimage_swap_axes(b.Offset);
    orvaimage_swap_axes(b.Center);
    orvaimage_swap_axes(b.BinSiz);
    orvaimage_swap_axes(b.PixSiz);
  }
  b.Orientation.V = neworientation;
  b.Orientation.I = 1;
  return neworientation;
}
