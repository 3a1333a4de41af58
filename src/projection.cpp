// projection: the per-image function of tarvex (re-projection of one image).
#include "src/projection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "datalib/bigmem.h"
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

namespace {

// Everything one projection reads: the two parameter sets, the reference
// parameters, the arrays with their dummies. The rows of the output are
// independent of each other; a worker only writes the rows it was given.
struct ProjectionJob {
  const WParams* I0 = nullptr;
  const WParams* I1 = nullptr;
  int transform = 0;
  float Off_1[2] = {}, Off_2[2] = {}, Ps_1[2] = {}, Ps_2[2] = {};
  int32_t I0Dim_1 = 0, I0Dim_2 = 0, I1Dim_1 = 0, I1Dim_2 = 0;
  const float* I1Data = nullptr;
  const float* I1Var = nullptr;
  float* I0Data = nullptr;
  float* I0Var = nullptr;
  float I0Dummy = 0.0f, I0DDummy = 0.0f, I1Dummy = 0.0f, I1DDummy = 0.0f;
};

// A job with the geometry of one projection (no arrays yet).
ProjectionJob projection_job(const WParams* I0, const WParams* I1, int transform,
                             const float Off_1[], const float Off_2[], const float Ps_1[],
                             const float Ps_2[]) {
  ProjectionJob j;
  j.I0 = I0;
  j.I1 = I1;
  j.transform = transform;
  for (int b = 0; b < 2; b++) {
    j.Off_1[b] = Off_1[b];
    j.Off_2[b] = Off_2[b];
    j.Ps_1[b] = Ps_1[b];
    j.Ps_2[b] = Ps_2[b];
  }
  return j;
}

// Scratch of one worker for the geometry of one row: the input coordinates
// and statuses of its pixels.
struct ProjectionRowScratch {
  std::vector<double> s_1, s_2;
  std::vector<int32_t> status;
  explicit ProjectionRowScratch(int32_t n)
      : s_1(static_cast<size_t>(n)), s_2(static_cast<size_t>(n)), status(static_cast<size_t>(n)) {}
};

// Input positions (index units) of the pixels of output row i_2: ok[i_1] is 0
// where the transform fails.
void projection_row_geometry(const ProjectionJob& j, int32_t i_2, ProjectionRowScratch& row,
                             float* f_1, float* f_2, uint8_t* ok) {
  waxs_TransformRowSplit(j.I0, j.I1, j.transform, j.Off_1[0], j.Ps_1[0],
                         WORLD(i_2, j.Off_2[0], j.Ps_2[0]), 0, j.I0Dim_1, row.s_1.data(),
                         row.s_2.data(), row.status.data());
  const double off_1 = j.Off_1[1], ps_1 = j.Ps_1[1], off_2 = j.Off_2[1], ps_2 = j.Ps_2[1];
  const double* s_1 = row.s_1.data();
  const double* s_2 = row.s_2.data();
  const int32_t* status = row.status.data();
  const int32_t n = j.I0Dim_1;
  // No branch: a failed pixel gets positions too, marked by ok = 0.
  for (int32_t i_1 = 0; i_1 < n; i_1++) {
    f_1[i_1] = static_cast<float>(INDEX(s_1[i_1], off_1, ps_1));
    f_2[i_1] = static_cast<float>(INDEX(s_2[i_1], off_2, ps_2));
    ok[i_1] = status[i_1] == 0;
  }
}

// Per-worker scratch of the sampling of one row: the sampled values and their
// counts (0: no value).
struct ProjectionSampleScratch {
  std::vector<float> value, sum, weight, varsum, varweight;
  std::vector<int32_t> count;
  explicit ProjectionSampleScratch(int32_t n)
      : value(static_cast<size_t>(n)),
        sum(static_cast<size_t>(n)),
        weight(static_cast<size_t>(n)),
        varsum(static_cast<size_t>(n)),
        varweight(static_cast<size_t>(n)),
        count(static_cast<size_t>(n)) {}
};

// UPDATE of dest with value where `take` holds, written without branches so
// that a row of it runs on whole vectors: both candidates are computed, the
// tests pick one. `defined`: DUMMYDEFINED(dummy, tol).
inline float projection_update(float dest, float value, bool take, bool defined, float dummy,
                               float tol) {
  const bool is_dummy = defined & (std::fabs(dest - dummy) <= tol);
  const float updated = is_dummy ? value : dest + value;
  return take ? updated : dest;
}

// Samples the input at the positions of output row i_2 and updates the row:
// point interpolation without output variances, else the integral over one
// input pixel with its variance (updated where it is known).
void projection_row_apply(const ProjectionJob& j, int32_t i_2, const float* f_1, const float* f_2,
                          const uint8_t* ok, ProjectionSampleScratch& sample) {
  const size_t first = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
  float* pdata = j.I0Data + first;
  int32_t* count = sample.count.data();
  const bool defined = DUMMYDEFINED(j.I0Dummy, j.I0DDummy);
  const float dummy = j.I0Dummy;
  const float tol = j.I0DDummy;
  if (j.I0Var) {
    const float VarDDummy = DDSET(VarDummy);
    const bool var_defined = DUMMYDEFINED(VarDummy, VarDDummy);
    float* pvar = j.I0Var + first;
    const float* Sum = sample.sum.data();
    const float* Weight = sample.weight.data();
    const float* VarSum = sample.varsum.data();
    const float* VarWeight = sample.varweight.data();
    Isum2ldwERow(j.I1Data, j.I1Var, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, f_1, f_2, ok,
                 j.I0Dim_1, sample.sum.data(), sample.weight.data(), sample.varsum.data(),
                 sample.varweight.data(), count);
    for (int32_t i_1 = 0; i_1 < j.I0Dim_1; i_1++) {
      const bool valued = count[i_1] != 0;
      pdata[i_1] = projection_update(pdata[i_1], Sum[i_1] / Weight[i_1], valued, defined, dummy,
                                     tol);
      pvar[i_1] = projection_update(pvar[i_1], VarSum[i_1] / (VarWeight[i_1] * VarWeight[i_1]),
                                    valued & (VarSum[i_1] >= 0.0f), var_defined, VarDummy,
                                    VarDDummy);
    }
  } else {
    const float* value = sample.value.data();
    Ipol2ldRow(j.I1Data, j.I1Dim_1, j.I1Dim_2, j.I1Dummy, j.I1DDummy, f_1, f_2, ok, j.I0Dim_1,
               sample.value.data(), count);
    for (int32_t i_1 = 0; i_1 < j.I0Dim_1; i_1++)
      pdata[i_1] = projection_update(pdata[i_1], value[i_1], count[i_1] != 0, defined, dummy, tol);
  }
}

// Status of a failure thrown inside a row block.
int projection_exception_status() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return NotEnoughMemoryAvailable;
  } catch (...) {
    return Failed;
  }
}

// Runs body(first_row, end_row) over rows [0, nrows) cut into `threads`
// contiguous blocks (at most PROJECTION_MAX_THREADS), one per worker; the
// calling thread takes the first block and every block whose thread could not
// be started. Returns Success or the status of the first failed block (in row
// order). Each block writes only the rows it was given, so the result does not
// depend on the number of blocks. Allocates nothing itself.
template <class Body>
int projection_parallel(int32_t nrows, int threads, const Body& body) {
  if (nrows <= 0) return Success;
  const int32_t nblocks = std::clamp<int32_t>(std::min<int32_t>(threads, nrows), 1,
                                              PROJECTION_MAX_THREADS);
  std::array<int, PROJECTION_MAX_THREADS> block_status{};
  std::array<std::thread, PROJECTION_MAX_THREADS> workers;
  auto run = [&](int32_t b) {
    const int32_t first = static_cast<int32_t>(static_cast<int64_t>(nrows) * b / nblocks);
    const int32_t end = static_cast<int32_t>(static_cast<int64_t>(nrows) * (b + 1) / nblocks);
    try {
      body(first, end);
    } catch (...) {
      block_status[static_cast<size_t>(b)] = projection_exception_status();
    }
  };
  for (int32_t b = 1; b < nblocks; b++) {
    try {
      workers[static_cast<size_t>(b)] = std::thread(run, b);
    } catch (...) {
      // No thread for this block: it runs in the calling thread below.
    }
  }
  run(0);
  for (int32_t b = 1; b < nblocks; b++) {
    std::thread& t = workers[static_cast<size_t>(b)];
    if (t.joinable()) {
      t.join();
    } else {
      run(b);
    }
  }
  for (int32_t b = 0; b < nblocks; b++)
    if (block_status[static_cast<size_t>(b)] != Success) return block_status[static_cast<size_t>(b)];
  return Success;
}

// The rows [first, end) by the direct path: the geometry of each row is
// computed just before it is sampled.
void projection_direct_rows(const ProjectionJob& j, int32_t first, int32_t end) {
  const size_t n = static_cast<size_t>(j.I0Dim_1);
  ProjectionRowScratch row(j.I0Dim_1);
  ProjectionSampleScratch sample(j.I0Dim_1);
  std::vector<float> f_1(n), f_2(n);
  std::vector<uint8_t> ok(n);
  for (int32_t i_2 = first; i_2 < end; i_2++) {
    projection_row_geometry(j, i_2, row, f_1.data(), f_2.data(), ok.data());
    projection_row_apply(j, i_2, f_1.data(), f_2.data(), ok.data(), sample);
  }
}

// The exact bits of everything the positions of the map depend on.
using ProjectionKey = std::vector<uint64_t>;

void projection_key_params(ProjectionKey& key, const WParams* p) {
  key.push_back(p ? 1u : 0u);
  if (!p) return;
  const auto put = [&key](double v) { key.push_back(std::bit_cast<uint64_t>(v)); };
  const auto put3 = [&put](const double m[3][3]) {
    for (int c = 0; c < 3; c++)
      for (int r = 0; r < 3; r++) put(m[c][r]);
  };
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->Init)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->AxisOri)));
  put3(p->Rot);
  put3(p->InvRot);
  put(p->k);
  put(p->halfdk2);
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->SymType)));
  put3(p->SymRot);
  put3(p->InvSymRot);
}

ProjectionKey projection_key(const ProjectionJob& j, int32_t dim_1, int32_t dim_2) {
  ProjectionKey key;
  key.reserve(96);
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(j.transform)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(dim_1)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(dim_2)));
  for (int b = 0; b < 2; b++) {
    key.push_back(std::bit_cast<uint32_t>(j.Off_1[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Off_2[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Ps_1[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Ps_2[b]));
  }
  projection_key_params(key, j.I0);
  projection_key_params(key, j.I1);
  return key;
}

// The coordinate map kept from the last image: the input position of every
// output pixel (two floats and a flag, 9 bytes a pixel), and the two
// displacement arrays of the input when they were asked for (8 bytes an input
// pixel). Only the thread that holds `lock` touches it; workers fill disjoint
// rows of it.
struct ProjectionMap {
  std::mutex lock;
  ProjectionKey seen;  // the geometry of the last call without a map
  ProjectionKey key;
  std::vector<float> f_1, f_2;
  std::vector<uint8_t> ok;
  ProjectionKey xy_key;
  std::vector<float> xy[2];
  size_t limit = SIZE_MAX;
  ProjectionMapCount count;
};

ProjectionMap& projection_map() {
  static ProjectionMap map;
  return map;
}

void projection_map_drop(ProjectionMap& m) {
  m.seen.clear();
  m.key.clear();
  std::vector<float>().swap(m.f_1);
  std::vector<float>().swap(m.f_2);
  std::vector<uint8_t>().swap(m.ok);
  m.xy_key.clear();
  std::vector<float>().swap(m.xy[0]);
  std::vector<float>().swap(m.xy[1]);
}

// Makes the map hold the positions of job j: kept when its key is unchanged,
// else built when the previous call had the same key. False for a geometry
// met for the first time and when the map cannot be allocated (or exceeds the
// limit): the caller then takes the direct path. status: a failure while
// building.
bool projection_map_prepare(ProjectionMap& m, const ProjectionJob& j, int threads, int& status) {
  ProjectionKey key = projection_key(j, j.I0Dim_1, j.I0Dim_2);
  const size_t npix = static_cast<size_t>(j.I0Dim_1) * static_cast<size_t>(j.I0Dim_2);
  if (!m.key.empty() && m.key == key && m.ok.size() == npix) {
    m.count.reuses++;
    return true;
  }
  m.key.clear();
  // A geometry met for the first time is computed directly: a single image, or
  // the first of a series, gains nothing from a map. The map is built when the
  // next image repeats the geometry.
  if (m.seen != key) {
    m.seen = std::move(key);
    return false;
  }
  if (npix > m.limit / (2 * sizeof(float) + sizeof(uint8_t))) {
    std::vector<float>().swap(m.f_1);
    std::vector<float>().swap(m.f_2);
    std::vector<uint8_t>().swap(m.ok);
    m.count.fallbacks++;
    return false;
  }
  try {
    bigmem_reserve(m.f_1, npix);
    bigmem_reserve(m.f_2, npix);
    bigmem_reserve(m.ok, npix);
    m.f_1.resize(npix);
    m.f_2.resize(npix);
    m.ok.resize(npix);
  } catch (const std::bad_alloc&) {
    std::vector<float>().swap(m.f_1);
    std::vector<float>().swap(m.f_2);
    std::vector<uint8_t>().swap(m.ok);
    m.count.fallbacks++;
    return false;
  }
  status = projection_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    ProjectionRowScratch row(j.I0Dim_1);
    for (int32_t i_2 = first; i_2 < end; i_2++) {
      const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
      projection_row_geometry(j, i_2, row, m.f_1.data() + at, m.f_2.data() + at,
                              m.ok.data() + at);
    }
  });
  if (status) return false;
  m.key = std::move(key);
  m.count.builds++;
  return true;
}

// Rows [first, end) of the displacement arrays: where each input pixel lands
// in the output, in output pixels; 0 where the transform fails.
void projection_xy_rows(const ProjectionJob& j, int32_t first, int32_t end, float* dx, float* dy) {
  ProjectionRowScratch row(j.I1Dim_1);
  const int32_t n = j.I1Dim_1;
  const double off_1 = j.Off_1[0], ps_1 = j.Ps_1[0], off_2 = j.Off_2[0], ps_2 = j.Ps_2[0];
  for (int32_t i_2 = first; i_2 < end; i_2++) {
    waxs_TransformRowSplit(j.I1, j.I0, -j.transform, j.Off_1[1], j.Ps_1[1],
                           WORLD(i_2, j.Off_2[1], j.Ps_2[1]), 0, n, row.s_1.data(),
                           row.s_2.data(), row.status.data());
    const double* s_1 = row.s_1.data();
    const double* s_2 = row.s_2.data();
    const int32_t* status = row.status.data();
    float* px = dx + static_cast<size_t>(i_2) * static_cast<size_t>(n);
    float* py = dy + static_cast<size_t>(i_2) * static_cast<size_t>(n);
    const float y = i_2 + DAI;
    for (int32_t i_1 = 0; i_1 < n; i_1++) {
      const float g_1 = static_cast<float>(INDEX(s_1[i_1], off_1, ps_1));
      const float g_2 = static_cast<float>(INDEX(s_2[i_1], off_2, ps_2));
      const bool ok = status[i_1] == 0;
      px[i_1] = ok ? (g_1 + DAI) - (i_1 + DAI) : 0.0f;
      py[i_1] = ok ? (g_2 + DAI) - y : 0.0f;
    }
  }
}

// Fills the displacement arrays dx, dy (input size, zeros where the transform
// fails) of job j, from the kept copy while its key holds. Returns the status.
int projection_xy_fill(const ProjectionJob& j, int threads, bool use_map, float* dx, float* dy) {
  const size_t nin = static_cast<size_t>(j.I1Dim_1) * static_cast<size_t>(j.I1Dim_2);
  if (j.I1Dim_1 <= 0 || j.I1Dim_2 <= 0) return Success;
  const auto compute = [&](float* x, float* y) {
    return projection_parallel(j.I1Dim_2, threads, [&](int32_t first, int32_t end) {
      projection_xy_rows(j, first, end, x, y);
    });
  };
  if (!use_map) return compute(dx, dy);
  ProjectionMap& m = projection_map();
  std::unique_lock<std::mutex> hold(m.lock, std::try_to_lock);
  if (!hold.owns_lock()) return compute(dx, dy);
  ProjectionKey key = projection_key(j, j.I1Dim_1, j.I1Dim_2);
  if (m.xy_key.empty() || m.xy_key != key || m.xy[0].size() != nin) {
    m.xy_key.clear();
    const bool fits = nin <= m.limit / (2 * sizeof(float));
    try {
      if (fits) {
        m.xy[0].assign(nin, 0.0f);
        m.xy[1].assign(nin, 0.0f);
      }
    } catch (const std::bad_alloc&) {
      std::vector<float>().swap(m.xy[0]);
      std::vector<float>().swap(m.xy[1]);
      m.count.fallbacks++;
      return compute(dx, dy);
    }
    if (!fits) {
      m.count.fallbacks++;
      return compute(dx, dy);
    }
    const int status = compute(m.xy[0].data(), m.xy[1].data());
    if (status) return status;
    m.xy_key = std::move(key);
    m.count.builds++;
  } else {
    m.count.reuses++;
  }
  std::copy(m.xy[0].begin(), m.xy[0].end(), dx);
  std::copy(m.xy[1].begin(), m.xy[1].end(), dy);
  return Success;
}

}  // namespace

void projection_map_reset() {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  projection_map_drop(m);
  m.limit = SIZE_MAX;
  m.count = ProjectionMapCount{};
}

void projection_map_limit(size_t bytes) {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  m.limit = bytes;
}

ProjectionMapCount projection_map_count() {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.count;
}

void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[]) {
  int status = Success;
  tarvex_project(out, in, I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2, 1, false, status);
}

void tarvex_project(ImgHeadBlk* out, const ImgHeadBlk* in, const WParams* I0, const WParams* I1,
                    int transform, const float Off_1[], const float Off_2[], const float Ps_1[],
                    const float Ps_2[], int threads, bool use_map, int& status) {
  status = Success;
  ProjectionJob j = projection_job(I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  j.I0Dim_1 = out->Dim[1];
  j.I0Dim_2 = out->Dim[2];
  j.I1Dim_1 = in->Dim[1];
  j.I1Dim_2 = in->Dim[2];
  if (j.I0Dim_1 <= 0 || j.I0Dim_2 <= 0) return;
  const size_t npix = static_cast<size_t>(j.I0Dim_1) * static_cast<size_t>(j.I0Dim_2);
  if (out->Data.size() < npix) return;
  const size_t nin = static_cast<size_t>(j.I1Dim_1 > 0 ? j.I1Dim_1 : 0) *
                     static_cast<size_t>(j.I1Dim_2 > 0 ? j.I1Dim_2 : 0);
  j.I1Data = in->Data.size() >= nin && nin > 0 ? in->Data.data() : nullptr;
  j.I1Var = in->VarDat.size() >= nin && nin > 0 ? in->VarDat.data() : nullptr;
  j.I0Data = out->Data.data();
  j.I0Var = out->VarDat.size() >= npix ? out->VarDat.data() : nullptr;
  j.I0Dummy = out->Dummy.V;
  j.I0DDummy = out->DDummy.V;
  j.I1Dummy = in->Dummy.V;
  j.I1DDummy = in->DDummy.V;
  if (threads < 1) threads = 1;

  if (use_map) {
    ProjectionMap& m = projection_map();
    std::unique_lock<std::mutex> hold(m.lock, std::try_to_lock);
    // A map busy with another caller: this call takes the direct path.
    if (hold.owns_lock()) {
      if (projection_map_prepare(m, j, threads, status)) {
        status = projection_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
          ProjectionSampleScratch sample(j.I0Dim_1);
          for (int32_t i_2 = first; i_2 < end; i_2++) {
            const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
            projection_row_apply(j, i_2, m.f_1.data() + at, m.f_2.data() + at, m.ok.data() + at,
                                 sample);
          }
        });
        return;
      }
      if (status) return;
    }
  }
  status = projection_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    projection_direct_rows(j, first, end);
  });
}

namespace {

// A whole decimal number in [lo, hi] (surrounding white space allowed); false
// for anything else.
bool projection_env_number(const char* text, long lo, long hi, long& value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || errno) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end || v < lo || v > hi) return false;
  value = v;
  return true;
}

bool projection_env_blank(const char* text) {
  if (!text) return true;
  while (*text == ' ' || *text == '\t') text++;
  return *text == '\0';
}

}  // namespace

int tarvex_threads(const char* value, int& status) {
  status = Success;
  if (projection_env_blank(value)) {
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(hw, 1u, PROJECTION_MAX_THREADS));
  }
  long n = 0;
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

int tarvex_map_switch(const char* value, int& status) {
  status = Success;
  if (projection_env_blank(value)) return 1;
  long n = 0;
  if (!projection_env_number(value, 0, 1, n)) {
    char message[IO_len];
    std::snprintf(message, sizeof(message), "%s=%s (0 or 1)", TARVEX_MAP_VARIABLE, value);
    SetOrvaErrorMessage(message);
    status = Failed;
    return 0;
  }
  return static_cast<int>(n);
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
  opt.threads = tarvex_threads(std::getenv(TARVEX_THREADS_VARIABLE), status);
  if (status) return;
  opt.map = tarvex_map_switch(std::getenv(TARVEX_MAP_VARIABLE), status);
  if (status) return;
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

  // With worker threads the previous output image is written meanwhile: the
  // projection touches only its arrays and the coordinate map.
  ImageLoopOverlap(opt.threads > 1 ? 1 : 0);
  ImageLoopWriteBegin();
  tarvex_project(&out, &in, &I0params, &I1params, transform, Off_1, Off_2, Ps_1, Ps_2, opt.threads,
                 opt.map != 0, status);
  int written = Success;
  ImageLoopWriteEnd(written);
  // That write came first: its failure is the one to report.
  if (written != Success) status = written;
  if (status) return;

  if (opt.xy) {
    ProjectionJob j = projection_job(&I0params, &I1params, transform, Off_1, Off_2, Ps_1, Ps_2);
    j.I1Dim_1 = in.Dim[1];
    j.I1Dim_2 = in.Dim[2];
    status = projection_xy_fill(j, opt.threads, opt.map != 0, xy[0].data.data(), xy[1].data.data());
    if (status) return;
    projection_xy_write(xy[0], "x", xyname, out, in, opt.xypi, status);
    if (status) return;
    projection_xy_write(xy[1], "y", xyname, out, in, opt.xypi, status);
  }
}

void tarvex_displacements(const WParams* I0, const WParams* I1, int transform, const float Off_1[],
                          const float Off_2[], const float Ps_1[], const float Ps_2[],
                          int32_t dim_1, int32_t dim_2, int threads, bool use_map, float* dx,
                          float* dy, int& status) {
  ProjectionJob j = projection_job(I0, I1, transform, Off_1, Off_2, Ps_1, Ps_2);
  j.I1Dim_1 = dim_1;
  j.I1Dim_2 = dim_2;
  status = projection_xy_fill(j, threads < 1 ? 1 : threads, use_map, dx, dy);
}
