// displacement: the two displacement files of the projection.
#include "src/displacement.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "datalib/strlib.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage_keys.h"
#include "framework/OrvaLive.h"

namespace {

// Records the data-file library's error; true when the call failed.
bool displacement_external(int ErrorValue, int libstatus, int& status) {
  // The error state is recorded on every call, success included, while the result rests on
  // libstatus alone. On success status is left as it was, so a caller can chain several library
  // calls on one status.
  SetOrvaErrorExternal(ErrorValue, ReportOrvaImageError);
  if (libstatus == 0) return false;
  status = ExternalErrorReport;
  return true;
}

}  // namespace

bool displacement_names(const char* xyna, int32_t filenumber, DisplacementFile xy[2],
                        char (&xyname)[IO_len], int& status) {
  char part[IO_len], numbered[IO_len], full[IO_len], xypath[IO_len];
  // Each step feeds the next: the name part of xyna, the file number filled in, the absolute name,
  // then its split into path and file name. The || stops at the first failure, so no later step
  // reads a buffer that was never filled.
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
    // The format adds no separator, so xypath has to bring its own: "/data/" and "d.edf" give
    // "/data/xd.edf" and "/data/yd.edf".
    const int n = std::snprintf(xy[a].name, sizeof(xy[a].name), "%s%s%s", xypath, axis[a], xyname);
    // snprintf returns the length it needed, without the terminator, so a result equal to the
    // buffer size already means a cut name. Such a name could point at a different file, so it is
    // refused.
    if (n < 0 || n >= static_cast<int>(sizeof(xy[a].name))) {
      SetOrvaErrorMessage(xyna);
      status = FileNameError;
      return false;
    }
  }
  return true;
}

void displacement_open(DisplacementFile& f, size_t npix, int& status) {
  int ErrorValue = 0, libstatus = 0;
  // A result of 0 or more is a stream already open under this name. The library's own failure is
  // tested first, because the result is only meaningful after a successful search.
  const int open = olm_search_stream(f.name, "new", &ErrorValue, &libstatus);
  if (displacement_external(ErrorValue, libstatus, status)) return;
  if (open >= 0) {
    SetOrvaErrorMessage(f.name);
    status = FileAlreadyOpen;
    return;
  }
  // Following a series, the file appears under its name once complete.
  const std::string target = orva_live_side_target(f.name);
  f.stream = olm_open_data_file(target.c_str(), "new", &ErrorValue, &libstatus);
  if (displacement_external(ErrorValue, libstatus, status)) return;
  // Needs the stream number, so it follows the open; it ties that stream to both names until
  // displacement_write reports the stream closed.
  orva_live_side_bind(f.stream, target, f.name);
  try {
    f.data.assign(npix, 0.0f);
  } catch (const std::bad_alloc&) {
    status = NotEnoughMemoryAvailable;
  }
}

void displacement_write(DisplacementFile& f, const char* axis, const char* xyname, ImgHeadBlk& out,
                        ImgHeadBlk& in, int xypi, int& status) {
  printf("Writing : %s%s, Image :  %ld\n", axis, xyname, static_cast<long>(out.ImNum));
  const int32_t num = out.ImNum;
  int ErrorValue = 0, libstatus = 0;
  // The put_ helpers return true on success, the reverse of displacement_external, which lets
  // callers join them with || and leave at the first failure with status already set.
  auto put_float = [&](const char* key, float value) {
    olm_write_header_float(f.stream, num, 1, key, value, &ErrorValue, &libstatus);
    return !displacement_external(ErrorValue, libstatus, status);
  };
  auto put_line = [&](const char* key, const char* value) {
    olm_write_header_line(f.stream, num, 1, key, value, &ErrorValue, &libstatus);
    return !displacement_external(ErrorValue, libstatus, status);
  };
  // The value comes from out whatever xypi says, so the "Displaced" keys describe the output image
  // even when the plain keys describe the input.
  auto put_displaced = [&](OrvaImageFloatKey k) {
    char key[IO_len];
    strlib_concat(key, sizeof(key), "Displaced", ORVAIMAGE_FLOAT_KEY[k].key);
    return put_float(key, ORVAIMAGE_FLOAT_KEY[k].field(out).V);
  };
  auto key = [](OrvaImageFloatKey k) { return ORVAIMAGE_FLOAT_KEY[k].key; };
  // Only the keys written through geo follow xypi. Offset, binning and projection type come from
  // in either way.
  ImgHeadBlk& geo = xypi ? out : in;

  olm_write_header_history(f.stream, num, 1, ORVAIMAGE_HISTORY_KEY, &ErrorValue, &libstatus);
  if (displacement_external(ErrorValue, libstatus, status)) return;
  if (!put_float(key(ORVAIMAGE_KEY_OFFSET_1), in.Offset[1].V) ||
      !put_float(key(ORVAIMAGE_KEY_OFFSET_2), in.Offset[2].V))
    return;
  // Binning is left out only when neither flag is set and both values are 1. With 2 x 1 both keys
  // are written, not just the one that differs.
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
  // Relies on the three rotation keys being consecutive in the enum: n = 2 gives
  // ORVAIMAGE_KEY_DETECTORROTATION_1 + 1.
  for (int n = 1; n <= 3; n++) {
    const OrvaImageFloatKey k =
        static_cast<OrvaImageFloatKey>(ORVAIMAGE_KEY_DETECTORROTATION_1 + n - 1);
    olm_write_header_unit(f.stream, num, 1, key(k), geo.DetRot[n].V, "deg", &ErrorValue,
                          &libstatus);
    if (displacement_external(ErrorValue, libstatus, status)) return;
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
  // The leading 2 counts the extents after it. Their product must match the size given to
  // displacement_open, which is the input's pixel count.
  const int32_t dim[3] = {2, in.Dim[1], in.Dim[2]};
  olm_write_data(f.stream, num, 1, dim, f.data.data(), OLM_MT_FLOAT, &ErrorValue, &libstatus);
  if (displacement_external(ErrorValue, libstatus, status)) return;
  // Swapping with an empty vector gives the memory back, which clear() would not do; the x array
  // is thus gone before the y file is written.
  std::vector<float>().swap(f.data);
  olm_close_data_file(f.stream, &ErrorValue, &libstatus);
  if (displacement_external(ErrorValue, libstatus, status)) return;
  // The number is kept because f.stream is reset first, while orva_live_output_closed needs the
  // same number that was bound at opening.
  const int closed = f.stream;
  f.stream = -1;
  orva_live_output_closed(closed, status);
}
