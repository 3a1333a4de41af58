// powder_demo: writes the bundled example of tarvex, a 1024 x 1024 image of the
// powder rings of silver behenate (d = 5.838 nm, orders 1 to 6) on a rotated
// flat detector, as an OLM data file: wavelength 0.1 nm, sample distance
// 0.5 m, pixels of 100 um, the beam off the middle, a round beam stop and a
// detector gap of dummy pixels, and an azimuthal intensity modulation.
//
//   powder_demo <file.olm> [orientation]
//
// With an orientation 2 to 8 the same pattern is stored in that raster
// orientation, its header saying so (RasterOrientation and the geometry keys
// of that orientation).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaImage.h"
#include "tools/powder_rings.h"

namespace {

constexpr float DEMO_DUMMY = -1.0f;
constexpr double DEMO_BEAM_1 = 430.0, DEMO_BEAM_2 = 450.0;    // primary beam, array coordinates
constexpr double DEMO_STOP_RADIUS = 25.0;                     // beam stop, pixels
constexpr int32_t DEMO_GAP_FIRST = 700, DEMO_GAP_LAST = 711;  // columns of the detector gap

struct DemoFile {
  int stream = -1;
  int err = 0;
  int status = 0;
  bool ok() const { return status == 0; }
};

void demo_float(DemoFile& f, const char* key, float value) {
  if (f.ok()) olm_write_header_float(f.stream, 1, 1, key, value, &f.err, &f.status);
}

void demo_unit(DemoFile& f, const char* key, float value, const char* unit) {
  if (f.ok()) olm_write_header_unit(f.stream, 1, 1, key, value, unit, &f.err, &f.status);
}

void demo_line(DemoFile& f, const char* key, const char* value) {
  if (f.ok()) olm_write_header_line(f.stream, 1, 1, key, value, &f.err, &f.status);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    printf("Usage: %s <file.olm> [orientation 1..8]\n", argv[0]);
    return 0;
  }
  // A name starting with '-' is an option we do not know, not a file to create.
  if (argc < 2 || argc > 3 || argv[1][0] == '-') {
    fprintf(stderr, "Usage: %s <file.olm> [orientation 1..8]\n", argv[0]);
    return 2;
  }
  const int32_t orientation = argc == 3 ? std::atoi(argv[2]) : 1;
  if (orientation < 1 || orientation > 8) {
    fprintf(stderr, "%s: orientation %s outside 1 to 8\n", argv[0], argv[2]);
    return 2;
  }

  PowderRings g;  // 1024 x 1024, 100 um, 0.5 m, 0.1 nm, d = 5.838 nm, orders 1 to 6
  g.rot[0] = 0.05;
  g.rot[1] = -0.08;
  g.rot[2] = 0.3;
  powder_rings_center_for_beam(g, DEMO_BEAM_1, DEMO_BEAM_2);

  ImgHeadBlk ihb[1];
  init_header_block(ihb, 0);
  ImgHeadBlk& b = ihb[0];
  b.Dim[0] = 2;
  b.Dim[1] = g.dim_1;
  b.Dim[2] = g.dim_2;
  b.Data = powder_rings_image(g);
  for (int32_t i_2 = 0; i_2 < g.dim_2; i_2++)
    for (int32_t i_1 = 0; i_1 < g.dim_1; i_1++) {
      const double r = std::hypot(i_1 + 0.5 - DEMO_BEAM_1, i_2 + 0.5 - DEMO_BEAM_2);
      if (r <= DEMO_STOP_RADIUS || (i_1 >= DEMO_GAP_FIRST && i_1 <= DEMO_GAP_LAST))
        b.Data[i_1 + static_cast<size_t>(i_2) * g.dim_1] = DEMO_DUMMY;
    }
  b.I = 1;
  b.Center[1] = {static_cast<float>(g.cen_1), 1};
  b.Center[2] = {static_cast<float>(g.cen_2), 1};
  b.PixSiz[1] = {static_cast<float>(g.pix_1), 1};
  b.PixSiz[2] = {static_cast<float>(g.pix_2), 1};
  b.Offset[1] = {0.0f, 1};
  b.Offset[2] = {0.0f, 1};
  b.SampleDistance = {static_cast<float>(g.dis), 1};
  b.WaveLength = {static_cast<float>(g.wvl), 1};
  for (int n = 1; n <= 3; n++) b.DetRot[n] = {static_cast<float>(g.rot[n - 1]), 1};
  b.Orientation = {1, 1};

  if (orientation != 1) {
    // The pattern as a detector of that orientation records it: pixels and
    // geometry expressed in its raster orientation.
    CmdBlk cb;
    ImgBlk ib[1];
    InitOptions("", "powder_demo", nullptr, 1, &cb, ib, 1);
    int status = 0;
    orva_tf_all_images(&cb, ib, ihb, orientation, status);
    if (status) {
      fprintf(stderr, "%s: cannot store orientation %d\n", argv[0], orientation);
      return 1;
    }
  }

  DemoFile f;
  f.stream = olm_open_data_file(argv[1], "new", &f.err, &f.status);
  if (!f.ok()) {
    fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], argv[1],
            olm_report_data_error(f.err).c_str());
    return 1;
  }
  demo_line(f, "Title", "Silver behenate powder rings on a rotated detector (generated)");
  demo_float(f, "Dummy", DEMO_DUMMY);
  demo_float(f, "DDummy", 0.1f);
  demo_float(f, "Offset_1", b.Offset[1].V);
  demo_float(f, "Offset_2", b.Offset[2].V);
  demo_float(f, "PSize_1", b.PixSiz[1].V);
  demo_float(f, "PSize_2", b.PixSiz[2].V);
  demo_float(f, "Center_1", b.Center[1].V);
  demo_float(f, "Center_2", b.Center[2].V);
  demo_float(f, "SampleDistance", b.SampleDistance.V);
  demo_float(f, "WaveLength", b.WaveLength.V);
  for (int n = 1; n <= 3; n++) {
    const std::string key = "DetectorRotation_" + std::to_string(n);
    demo_unit(f, key.c_str(), b.DetRot[n].V, "deg");
  }
  demo_line(f, "ProjectionType", "Saxs");
  demo_line(f, "RasterOrientation", std::to_string(b.Orientation.V).c_str());
  if (f.ok()) {
    const int32_t dim[3] = {2, b.Dim[1], b.Dim[2]};
    olm_write_data(f.stream, 1, 1, dim, b.Data.data(), OLM_MT_FLOAT, &f.err, &f.status);
  }
  const int write_err = f.err, write_status = f.status;
  olm_close_data_file(f.stream, &f.err, &f.status);
  if (write_status || f.status) {
    fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1],
            olm_report_data_error(write_status ? write_err : f.err).c_str());
    return 1;
  }
  return 0;
}
