// olmio: HDF5/NeXus files mapped into the file table. The frames of the
// entry's signal become blocks 1 to n of chain 1, read one at a time through a
// hyperslab; the detector geometry of the entry becomes general header keys.
#include <hdf5.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "datalib/libmsg.h"
#include "datalib/mat3.h"
#include "datalib/olmio/olmio_hdf5_bshuf.h"
#include "datalib/olmio/olmio_hdf5_lock.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/strlib.h"

#ifndef TARVEX_HDF5_PLUGIN_DIR
#define TARVEX_HDF5_PLUGIN_DIR "/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins"
#endif

namespace {

constexpr const char* OLMHDF5_ERROR = "ERROR: open_as_hdf5_file:";
constexpr const char* OLMHDF5_READ_ERROR = "ERROR: get_binary_array:";
constexpr const char* OLMHDF5_FALLBACK_SIGNAL = "/entry/data/data";
// How long the structure check of a file may take (a damaged file can keep
// the library in a loop).
constexpr int OLMHDF5_CHECK_MS = 60000;
// A file followed while a writer without single-writer/multiple-reader mode
// changes it can be caught in the middle of a change (it cannot be opened,
// a frame cannot be read): it is opened again and the open or read tried
// again, this many times in all, this many milliseconds apart.
constexpr int OLMHDF5_FOLLOW_TRIES = 100;
constexpr int OLMHDF5_FOLLOW_PAUSE_MS = 10;
constexpr unsigned char OLMHDF5_SIGNATURE[] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};

// Owns an HDF5 identifier and closes it with its own close function (under the lock).
using OlmH5 = OlmHdf5Id;

// A failure while mapping or reading: the error value and what went wrong.
struct OlmHdf5Failure {
  int errval = RoutineSucceeded;
  std::string message;
};

// One dataset that holds frames: [frames, rows, columns] or [rows, columns].
struct OlmHdf5Part {
  OlmH5 dataset;
  std::string path;
  hsize_t frames = 1;
  bool stack = false;  // rank 3
};

// What the blocks of a mapped file need to read their frames.
struct OlmHdf5Source {
  std::string fname;
  OlmH5 file;
  std::vector<OlmHdf5Part> parts;
  int datatype = OLM_DT_INVALID;
  hid_t memtype = -1;  // native type of datatype (a library constant)
  size_t item = 0;
  hsize_t rows = 0;
  hsize_t cols = 0;
  std::vector<uint32_t> masked;  // pixels flagged in the detector's mask
  unsigned char dummy[8] = {};   // the dummy value in the frame's type
  bool has_dummy = false;
  bool swmr = false;  // opened single-writer/multiple-reader (follow mode)
};

// Prints a failure naming the file and the dataset.
void olmhdf5_report(const char* prefix, const std::string& fname, const std::string& path,
                    const std::string& message) {
  if (path.empty()) {
    libmsg_printf("%s %s: %s\n", prefix, fname.c_str(), message.c_str());
  } else {
    libmsg_printf("%s %s, dataset %s: %s\n", prefix, fname.c_str(), path.c_str(), message.c_str());
  }
}

// ---------------------------------------------------------------------------
// Attributes, links and small datasets.

bool olmhdf5_exists(hid_t loc, const std::string& path) {
  // Every component must exist before the next is asked for.
  size_t from = path[0] == '/' ? 1 : 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    std::string head = path.substr(0, slash);
    if (head.empty() || H5Lexists(loc, head.c_str(), H5P_DEFAULT) <= 0) return false;
    if (H5Oexists_by_name(loc, head.c_str(), H5P_DEFAULT) <= 0) return false;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return true;
}

// True when the stored bytes of a contiguous or compact dataset cover its
// data space and lie inside its file: the library delivers a short compact
// dataset with whatever memory follows it. Chunked datasets are checked by
// the library chunk by chunk; a contiguous dataset never written reads as
// its fill value.
bool olmhdf5_storage_whole(hid_t ds) {
  OlmH5 dcpl(H5Dget_create_plist(ds), H5Pclose);
  OlmH5 type(H5Dget_type(ds), H5Tclose);
  OlmH5 space(H5Dget_space(ds), H5Sclose);
  if (!dcpl.valid() || !type.valid() || !space.valid()) return false;
  const H5D_layout_t layout = H5Pget_layout(dcpl.get());
  if (layout != H5D_CONTIGUOUS && layout != H5D_COMPACT) return true;
  if (H5Tis_variable_str(type.get()) > 0 || H5Tdetect_class(type.get(), H5T_VLEN) > 0) return true;
  const hssize_t points = H5Sget_simple_extent_npoints(space.get());
  const size_t item = H5Tget_size(type.get());
  if (points < 0 || item == 0) return false;
  const hsize_t need = static_cast<hsize_t>(points);
  if (need > std::numeric_limits<hsize_t>::max() / item) return false;
  const hsize_t bytes = need * item;
  if (layout == H5D_CONTIGUOUS) {
    if (H5Pget_external_count(dcpl.get()) > 0) return true;  // raw data in other files
    H5D_space_status_t allocated = H5D_SPACE_STATUS_ERROR;
    if (H5Dget_space_status(ds, &allocated) < 0) return false;
    if (allocated == H5D_SPACE_STATUS_NOT_ALLOCATED) return true;
  }
  if (H5Dget_storage_size(ds) < bytes) return false;
  if (layout == H5D_CONTIGUOUS) {
    const haddr_t at = H5Dget_offset(ds);
    OlmH5 file(H5Iget_file_id(ds), H5Fclose);
    hsize_t size = 0;
    if (at == HADDR_UNDEF || !file.valid() || H5Fget_filesize(file.get(), &size) < 0) return false;
    if (at > size || bytes > size - at) return false;
  }
  return true;
}

// Reads the one string of an attribute (attribute true) or of a dataset, in
// every form writers store it: fixed or variable length, ASCII or UTF-8,
// null-terminated, null-padded or space-padded, a scalar or an array of one
// element. Empty when it is absent or no string.
std::string olmhdf5_string(hid_t obj, bool attribute) {
  OlmH5 type(attribute ? H5Aget_type(obj) : H5Dget_type(obj), H5Tclose);
  OlmH5 space(attribute ? H5Aget_space(obj) : H5Dget_space(obj), H5Sclose);
  if (!type.valid() || !space.valid() || H5Tget_class(type.get()) != H5T_STRING) return "";
  if (H5Sget_simple_extent_npoints(space.get()) != 1) return "";
  if (!attribute && !olmhdf5_storage_whole(obj)) return "";
  auto read = [&](hid_t mem, void* target) {
    return attribute ? H5Aread(obj, mem, target)
                     : H5Dread(obj, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, target);
  };
  std::string text;
  if (H5Tis_variable_str(type.get()) > 0) {
    // Read in the file's character set: HDF5 converts none into another.
    OlmH5 mem(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!mem.valid() || H5Tset_size(mem.get(), H5T_VARIABLE) < 0 ||
        H5Tset_cset(mem.get(), H5Tget_cset(type.get())) < 0)
      return "";
    char* value = nullptr;
    if (read(mem.get(), &value) < 0) return "";
    if (value) text = value;
    H5free_memory(value);
    return text;
  }
  // Fixed length: the stored bytes as they are (a copy of the file's type
  // converts nothing), cut at the first null and without a space padding.
  const size_t size = H5Tget_size(type.get());
  if (size == 0 || size > (1u << 20)) return "";
  OlmH5 mem(H5Tcopy(type.get()), H5Tclose);
  if (!mem.valid()) return "";
  std::vector<char> value(size + 1, '\0');
  if (read(mem.get(), value.data()) < 0) return "";
  text.assign(value.data());
  if (H5Tget_strpad(type.get()) == H5T_STR_SPACEPAD) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  return text;
}

// The string attribute name of an object, empty when absent.
std::string olmhdf5_attribute(hid_t obj, const char* name) {
  if (H5Aexists(obj, name) <= 0) return "";
  OlmH5 attr(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
  if (!attr.valid()) return "";
  return olmhdf5_string(attr.get(), true);
}

// True when the object at path below loc is a group.
bool olmhdf5_is_group(hid_t loc, const std::string& path) {
  if (!olmhdf5_exists(loc, path)) return false;
  // The basic information only: the full one walks every header message.
  H5O_info_t info;
  if (H5Oget_info_by_name2(loc, path.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) return false;
  return info.type == H5O_TYPE_GROUP;
}

// Names of the members of a group, in name order.
std::vector<std::string> olmhdf5_members(hid_t file, const std::string& group) {
  std::vector<std::string> names;
  OlmH5 g(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
  H5G_info_t info;
  if (!g.valid() || H5Gget_info(g.get(), &info) < 0) return names;
  for (hsize_t i = 0; i < info.nlinks; ++i) {
    ssize_t len =
        H5Lget_name_by_idx(g.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
    if (len <= 0) continue;
    std::vector<char> name(static_cast<size_t>(len) + 1, '\0');
    H5Lget_name_by_idx(g.get(), ".", H5_INDEX_NAME, H5_ITER_INC, i, name.data(), name.size(),
                       H5P_DEFAULT);
    names.emplace_back(name.data());
  }
  return names;
}

// Path of the group below `group` named by its "default" attribute, else of
// its first member group (in name order) whose NX_class is nxclass, else of
// fallback when that exists; empty when none.
std::string olmhdf5_child(hid_t file, const std::string& group, const char* nxclass,
                          const char* fallback, bool use_default) {
  std::string prefix = group == "/" ? "/" : group + "/";
  OlmH5 g(H5Gopen2(file, group.c_str(), H5P_DEFAULT), H5Gclose);
  if (!g.valid()) return "";
  if (use_default) {
    std::string name = olmhdf5_attribute(g.get(), "default");
    if (!name.empty() && olmhdf5_is_group(file, prefix + name)) return prefix + name;
  }
  for (const std::string& name : olmhdf5_members(file, group)) {
    std::string path = prefix + name;
    if (!olmhdf5_is_group(file, path)) continue;
    OlmH5 child(H5Gopen2(file, path.c_str(), H5P_DEFAULT), H5Gclose);
    if (child.valid() && olmhdf5_attribute(child.get(), "NX_class") == nxclass) return path;
  }
  if (fallback && olmhdf5_is_group(file, prefix + fallback)) return prefix + fallback;
  return "";
}

// ---------------------------------------------------------------------------
// Frames.

// The OLM data type nearest to a dataset's type and the native type it is
// read as; OLM_DT_INVALID for a type that is not numeric.
int olmhdf5_datatype(hid_t ftype, hid_t* pmem) {
  const H5T_class_t cls = H5Tget_class(ftype);
  const size_t size = H5Tget_size(ftype);
  if (cls == H5T_INTEGER) {
    const bool sign = H5Tget_sign(ftype) == H5T_SGN_2;
    switch (size) {
      case 1:
        *pmem = sign ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
        return sign ? OLM_DT_SIGNED_BYTE : OLM_DT_UNSIGNED_BYTE;
      case 2:
        *pmem = sign ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
        return sign ? OLM_DT_SIGNED_SHORT : OLM_DT_UNSIGNED_SHORT;
      case 4:
        *pmem = sign ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
        return sign ? OLM_DT_SIGNED_INTEGER : OLM_DT_UNSIGNED_INTEGER;
      case 8:
        *pmem = sign ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64;
        return sign ? OLM_DT_SIGNED_64 : OLM_DT_UNSIGNED_64;
      default:
        return OLM_DT_INVALID;
    }
  }
  if (cls == H5T_FLOAT) {
    if (size <= 4) {
      *pmem = H5T_NATIVE_FLOAT;
      return OLM_DT_FLOAT_VALUE;
    }
    *pmem = H5T_NATIVE_DOUBLE;
    return OLM_DT_DOUBLE_VALUE;
  }
  return OLM_DT_INVALID;
}

// The dummy value of a frame type: the all-bits-set value of an unsigned type
// (gaps, dead and overflowing pixels), the smallest value of a signed one and
// -1 for floating point. Returns its text for the "Dummy" key.
// Not inlined: inlined into the mapping, g++ 12 under ThreadSanitizer takes
// the array for one of size 0 (a false -Wstringop-overflow).
[[gnu::noinline]] std::string olmhdf5_dummy(int datatype, unsigned char (&bytes)[8]) {
  auto put = [&bytes](auto value) {
    static_assert(sizeof(value) <= sizeof(bytes));
    std::memcpy(&bytes[0], &value, sizeof(value));
  };
  switch (datatype) {
    case OLM_DT_UNSIGNED_BYTE:
      put(std::numeric_limits<uint8_t>::max());
      return "255";
    case OLM_DT_UNSIGNED_SHORT:
      put(std::numeric_limits<uint16_t>::max());
      return "65535";
    case OLM_DT_UNSIGNED_INTEGER:
      put(std::numeric_limits<uint32_t>::max());
      return "4294967295";
    case OLM_DT_UNSIGNED_64:
      put(std::numeric_limits<uint64_t>::max());
      return "18446744073709551615";
    case OLM_DT_SIGNED_BYTE:
      put(std::numeric_limits<int8_t>::min());
      return "-128";
    case OLM_DT_SIGNED_SHORT:
      put(std::numeric_limits<int16_t>::min());
      return "-32768";
    case OLM_DT_SIGNED_INTEGER:
      put(std::numeric_limits<int32_t>::min());
      return "-2147483648";
    case OLM_DT_SIGNED_64:
      put(std::numeric_limits<int64_t>::min());
      return "-9223372036854775808";
    case OLM_DT_FLOAT_VALUE:
      put(-1.0f);
      return "-1";
    default:
      put(-1.0);
      return "-1";
  }
}

bool olmhdf5_is_unsigned(int datatype) {
  return datatype == OLM_DT_UNSIGNED_BYTE || datatype == OLM_DT_UNSIGNED_SHORT ||
         datatype == OLM_DT_UNSIGNED_INTEGER || datatype == OLM_DT_UNSIGNED_64;
}

// Opens a dataset of frames and checks its shape, type and filters against
// the parts opened before.
bool olmhdf5_open_part(OlmHdf5Source& src, const std::string& path, OlmHdf5Failure& fail) {
  fail.errval = CouldNotOpenFile;
  OlmHdf5Part part;
  part.path = path;
  part.dataset = OlmH5(H5Dopen2(src.file.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!part.dataset.valid()) {
    fail.message = "cannot be opened (missing, or an external file that cannot be found)";
    return false;
  }
  OlmH5 type(H5Dget_type(part.dataset.get()), H5Tclose);
  OlmH5 space(H5Dget_space(part.dataset.get()), H5Sclose);
  hid_t mem = -1;
  const int datatype = type.valid() ? olmhdf5_datatype(type.get(), &mem) : OLM_DT_INVALID;
  if (datatype == OLM_DT_INVALID) {
    fail.message = "the signal is not numeric";
    return false;
  }
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank != 2 && rank != 3) {
    fail.message = "rank " + std::to_string(rank) + " (2 or 3 expected)";
    return false;
  }
  hsize_t dims[3] = {1, 1, 1};
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  part.stack = rank == 3;
  part.frames = part.stack ? dims[0] : 1;
  const hsize_t rows = dims[rank - 2];
  const hsize_t cols = dims[rank - 1];
  if (rows == 0 || cols == 0 || rows > static_cast<hsize_t>(std::numeric_limits<int32_t>::max()) ||
      cols > static_cast<hsize_t>(std::numeric_limits<int32_t>::max()) ||
      rows * cols > std::numeric_limits<uint32_t>::max() / sizeof(double)) {
    fail.message = "frames of " + std::to_string(rows) + " x " + std::to_string(cols) +
                   " pixels cannot be read";
    return false;
  }
  if (!olmhdf5_storage_whole(part.dataset.get())) {
    fail.message = "its stored data are shorter than its data space (damaged file)";
    return false;
  }
  if (src.parts.empty()) {
    src.datatype = datatype;
    src.memtype = mem;
    src.item = olm_data_sizeof(datatype);
    src.rows = rows;
    src.cols = cols;
  } else if (datatype != src.datatype || rows != src.rows || cols != src.cols) {
    fail.message = "frames differ in size or type from those of " + src.parts.front().path;
    return false;
  }
  // A filter without its plugin would fail every frame: refuse the file now.
  OlmH5 dcpl(H5Dget_create_plist(part.dataset.get()), H5Pclose);
  const int nfilters = dcpl.valid() ? H5Pget_nfilters(dcpl.get()) : 0;
  for (int i = 0; i < nfilters; ++i) {
    unsigned flags = 0;
    size_t nvalues = 0;
    char name[128] = "";
    const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags, &nvalues,
                                           nullptr, sizeof(name), name, nullptr);
    if (id < 0 || H5Zfilter_avail(id) <= 0) {
      fail.message = "compression filter " + std::to_string(id) +
                     (name[0] ? std::string(" (") + name + ")" : std::string()) +
                     " is not available (HDF5_PLUGIN_PATH)";
      return false;
    }
  }
  src.parts.push_back(std::move(part));
  return true;
}

// Finds the datasets of the frames: the signal of the NXdata group of the
// first NXentry (or the members "data_*" of that group, as a master file
// links them), else /entry/data/data.
bool olmhdf5_find_signal(OlmHdf5Source& src, std::string& tried, OlmHdf5Failure& fail) {
  const hid_t file = src.file.get();
  const std::string entry = olmhdf5_child(file, "/", "NXentry", "entry", true);
  const std::string data = entry.empty() ? "" : olmhdf5_child(file, entry, "NXdata", "data", true);
  std::vector<std::string> paths;
  if (!data.empty()) {
    OlmH5 g(H5Gopen2(file, data.c_str(), H5P_DEFAULT), H5Gclose);
    std::string signal = g.valid() ? olmhdf5_attribute(g.get(), "signal") : "";
    if (!signal.empty()) {
      paths.push_back(data + "/" + signal);
    } else if (olmhdf5_exists(file, data + "/data")) {
      paths.push_back(data + "/data");
    } else {
      for (const std::string& name : olmhdf5_members(file, data)) {
        if (name.rfind("data_", 0) == 0) paths.push_back(data + "/" + name);
      }
    }
  }
  if (paths.empty()) paths.push_back(OLMHDF5_FALLBACK_SIGNAL);
  hsize_t frames = 0;
  for (const std::string& path : paths) {
    tried = path;
    if (!olmhdf5_open_part(src, path, fail)) return false;
    // Every frame becomes a numbered block: a stack that promises more frames
    // than can be numbered (a damaged or never written dataset) is refused
    // before a block is made.
    const hsize_t room = static_cast<hsize_t>(std::numeric_limits<int32_t>::max()) - frames;
    if (src.parts.back().frames > room) {
      fail.errval = CouldNotOpenFile;
      fail.message = "more than " + std::to_string(std::numeric_limits<int32_t>::max()) +
                     " frames cannot be numbered";
      return false;
    }
    frames += src.parts.back().frames;
  }
  return true;
}

// Reads the mask of the detector: pixels with a value other than 0 become
// dummies. A mask of another size than the frames is ignored.
bool olmhdf5_read_mask(OlmHdf5Source& src, const std::string& detector, std::string& tried,
                       OlmHdf5Failure& fail) {
  if (detector.empty()) return true;
  const std::string path = detector + "/pixel_mask";
  if (!olmhdf5_exists(src.file.get(), path)) return true;
  tried = path;
  OlmH5 ds(H5Dopen2(src.file.get(), path.c_str(), H5P_DEFAULT), H5Dclose);
  OlmH5 space(ds.valid() ? H5Dget_space(ds.get()) : -1, H5Sclose);
  hsize_t dims[2] = {0, 0};
  if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 2) return true;
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  if (dims[0] != src.rows || dims[1] != src.cols) return true;
  if (!olmhdf5_storage_whole(ds.get())) {
    fail.errval = CouldNotOpenFile;
    fail.message = "its stored data are shorter than its data space (damaged file)";
    return false;
  }
  // Read row by row: the whole mask as integers would be a frame's worth.
  std::vector<uint32_t> row(static_cast<size_t>(src.cols));
  OlmH5 mem(H5Screate_simple(1, &dims[1], nullptr), H5Sclose);
  for (hsize_t r = 0; r < src.rows; ++r) {
    hsize_t start[2] = {r, 0};
    hsize_t count[2] = {1, src.cols};
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
        H5Dread(ds.get(), H5T_NATIVE_UINT32, mem.get(), space.get(), H5P_DEFAULT, row.data()) < 0) {
      fail.errval = CouldNotOpenFile;
      fail.message = "the mask cannot be read";
      return false;
    }
    for (hsize_t c = 0; c < src.cols; ++c) {
      if (row[c] != 0) src.masked.push_back(static_cast<uint32_t>(r * src.cols + c));
    }
  }
  return true;
}

// Reads frame `frame` of a part into target (len bytes) and marks its masked
// pixels as dummies. A failure is printed when report is true.
bool olmhdf5_read_frame(const OlmHdf5Source& src, size_t index, hsize_t frame, void* target,
                        size_t len, int* perrval, bool report) {
  const OlmHdf5Part& part = src.parts[index];
  const hsize_t n = src.rows * src.cols;
  auto fail = [&](const char* message) {
    if (report)
      olmhdf5_report(OLMHDF5_READ_ERROR, src.fname, part.path,
                     std::string("frame ") + std::to_string(frame) + ": " + message);
    *perrval = CouldNotGetBinaryArray;
    return false;
  };
  if (len < n * src.item) return fail("buffer too small");
  constexpr const char* unreadable = "cannot be read (damaged file or missing filter)";
  // Bitshuffle chunks are decoded outside the lock, in parallel blocks.
  const OlmBshufRead fast = olmhdf5_bshuf_read(part.dataset.get(), part.stack, frame, src.rows,
                                               src.cols, src.memtype, target);
  if (fast == OlmBshufRead::Damaged) return fail(unreadable);
  if (fast == OlmBshufRead::NotTaken) {
    OlmHdf5Guard guard(olm_hdf5_lock());
    OlmH5 space(H5Dget_space(part.dataset.get()), H5Sclose);
    if (!space.valid()) return fail("no data space");
    hsize_t count[3] = {1, src.rows, src.cols};
    if (part.stack) {
      hsize_t start[3] = {frame, 0, 0};
      if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
        return fail("no such frame");
    }
    // The memory space has the shape of the selection (a frame of the stack, or
    // the whole array): the library then copies whole rows, where a flat memory
    // space of another shape makes it go element by element.
    OlmH5 mem(part.stack ? H5Screate_simple(3, count, nullptr) : H5Scopy(space.get()), H5Sclose);
    if (!mem.valid() || H5Sget_select_npoints(mem.get()) != static_cast<hssize_t>(n) ||
        H5Dread(part.dataset.get(), src.memtype, mem.get(), space.get(), H5P_DEFAULT, target) < 0)
      return fail(unreadable);
  }
  unsigned char* bytes = static_cast<unsigned char*>(target);
  for (uint32_t pixel : src.masked)
    std::memcpy(bytes + size_t{pixel} * src.item, src.dummy, src.item);
  return true;
}

// ---------------------------------------------------------------------------
// Geometry and metadata.

// Where a header key comes from: a field of a group of the entry, and the
// kind of quantity (with the unit assumed when the field has no "units").
enum class OlmNxGroup { Entry, Detector, Beam };
enum class OlmNxQuantity { Length, Wavelength, Energy, Time, Pixels, Text };

struct OlmNxField {
  const char* key;
  OlmNxGroup group;
  const char* field;
  OlmNxQuantity quantity;
  const char* unit;  // assumed without a units attribute
};

// The mapping of NXmx fields to header keys. Lengths are given in metres,
// times in seconds, the beam centre in pixels. The first field found for a
// key wins; a key whose fields are all missing stays absent. The README
// shows this table to users. NXmx's beam centre is where the direct beam hits
// the detector and its distance is measured to that point: the beam
// description, from which the framework derives the point of normal incidence
// with the detector's rotations (olmhdf5_map_rotations).
constexpr OlmNxField OLMHDF5_FIELDS[] = {
    {"BeamDistance", OlmNxGroup::Detector, "distance", OlmNxQuantity::Length, "m"},
    {"BeamDistance", OlmNxGroup::Detector, "detector_distance", OlmNxQuantity::Length, "m"},
    {"PSize_1", OlmNxGroup::Detector, "x_pixel_size", OlmNxQuantity::Length, "m"},
    {"PSize_2", OlmNxGroup::Detector, "y_pixel_size", OlmNxQuantity::Length, "m"},
    {"BeamCenter_1", OlmNxGroup::Detector, "beam_center_x", OlmNxQuantity::Pixels, "pixel"},
    {"BeamCenter_2", OlmNxGroup::Detector, "beam_center_y", OlmNxQuantity::Pixels, "pixel"},
    {"WaveLength", OlmNxGroup::Beam, "incident_wavelength", OlmNxQuantity::Wavelength, "angstrom"},
    {"WaveLength", OlmNxGroup::Beam, "incident_energy", OlmNxQuantity::Energy, "eV"},
    {"ExposureTime", OlmNxGroup::Detector, "count_time", OlmNxQuantity::Time, "s"},
    {"Title", OlmNxGroup::Entry, "title", OlmNxQuantity::Text, ""},
};

// Photon energy (eV) times wavelength (m).
constexpr double OLMHDF5_HC_EV_M = 1.239841984e-6;

struct OlmNxUnit {
  const char* name;
  OlmNxQuantity quantity;  // Length also serves wavelengths and pixel-centre lengths
  double factor;           // to metres, seconds or electronvolts
};

constexpr OlmNxUnit OLMHDF5_UNITS[] = {
    {"m", OlmNxQuantity::Length, 1.0},
    {"metre", OlmNxQuantity::Length, 1.0},
    {"meter", OlmNxQuantity::Length, 1.0},
    {"cm", OlmNxQuantity::Length, 1e-2},
    {"mm", OlmNxQuantity::Length, 1e-3},
    {"um", OlmNxQuantity::Length, 1e-6},
    {"\xc2\xb5m", OlmNxQuantity::Length, 1e-6},
    {"micron", OlmNxQuantity::Length, 1e-6},
    {"nm", OlmNxQuantity::Length, 1e-9},
    {"A", OlmNxQuantity::Length, 1e-10},
    {"angstrom", OlmNxQuantity::Length, 1e-10},
    {"\xc3\x85", OlmNxQuantity::Length, 1e-10},
    {"eV", OlmNxQuantity::Energy, 1.0},
    {"keV", OlmNxQuantity::Energy, 1e3},
    {"s", OlmNxQuantity::Time, 1.0},
    {"second", OlmNxQuantity::Time, 1.0},
    {"ms", OlmNxQuantity::Time, 1e-3},
    {"us", OlmNxQuantity::Time, 1e-6},
    {"\xc2\xb5s", OlmNxQuantity::Time, 1e-6},
    {"ns", OlmNxQuantity::Time, 1e-9},
    {"pixel", OlmNxQuantity::Pixels, 1.0},
    {"pixels", OlmNxQuantity::Pixels, 1.0},
};

// The unit of a units text (case kept for "A", case-blind for names).
const OlmNxUnit* olmhdf5_unit(const std::string& text) {
  for (const OlmNxUnit& unit : OLMHDF5_UNITS) {
    if (text == unit.name) return &unit;
  }
  for (const OlmNxUnit& unit : OLMHDF5_UNITS) {
    const size_t len = std::strlen(unit.name);
    if (len > 2 && text.size() == len && strlib_ncasecmp(text.c_str(), unit.name, len) == 0)
      return &unit;
  }
  return nullptr;
}

// Reads the first value of a numeric dataset and its units attribute.
bool olmhdf5_number(hid_t file, const std::string& path, double* pvalue, std::string* punits) {
  OlmH5 ds(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  if (!ds.valid()) return false;
  OlmH5 type(H5Dget_type(ds.get()), H5Tclose);
  OlmH5 space(H5Dget_space(ds.get()), H5Sclose);
  if (!type.valid() || !space.valid()) return false;
  const H5T_class_t cls = H5Tget_class(type.get());
  if (cls != H5T_INTEGER && cls != H5T_FLOAT) return false;
  if (H5Sget_simple_extent_npoints(space.get()) < 1 || !olmhdf5_storage_whole(ds.get()))
    return false;
  // Only the first value (a per-frame array gives its first frame's value).
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank > 0) {
    std::vector<hsize_t> start(static_cast<size_t>(rank), 0), count(static_cast<size_t>(rank), 1);
    if (H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(),
                            nullptr) < 0)
      return false;
  }
  const hsize_t one = 1;
  OlmH5 mem(H5Screate_simple(1, &one, nullptr), H5Sclose);
  if (H5Dread(ds.get(), H5T_NATIVE_DOUBLE, mem.get(), space.get(), H5P_DEFAULT, pvalue) < 0)
    return false;
  *punits = olmhdf5_attribute(ds.get(), "units");
  return std::isfinite(*pvalue);
}

// Text of a number for a header key; empty for a value that is not finite
// (a conversion that overflowed, such as a wavelength from an energy near 0).
std::string olmhdf5_format(double value) {
  if (!std::isfinite(value)) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "%.9g", value);
  return text;
}

// The value of one field as its key's text; empty when it is missing, its
// units are not understood or its converted value is not finite.
std::string olmhdf5_field(hid_t file, const std::string& path, const OlmNxField& field,
                          Symbol_List& keys) {
  if (field.quantity == OlmNxQuantity::Text) {
    OlmH5 ds(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    return ds.valid() ? olmhdf5_string(ds.get(), false) : "";
  }
  double value = 0.0;
  std::string units;
  if (!olmhdf5_number(file, path, &value, &units)) return "";
  const OlmNxUnit* unit = olmhdf5_unit(units.empty() ? field.unit : units);
  if (!unit) return "";
  switch (field.quantity) {
    case OlmNxQuantity::Length:
    case OlmNxQuantity::Wavelength:
      if (unit->quantity != OlmNxQuantity::Length) return "";
      return olmhdf5_format(value * unit->factor);
    case OlmNxQuantity::Energy:
      if (unit->quantity != OlmNxQuantity::Energy || !(value > 0.0)) return "";
      return olmhdf5_format(OLMHDF5_HC_EV_M / (value * unit->factor));
    case OlmNxQuantity::Time:
      if (unit->quantity != OlmNxQuantity::Time) return "";
      return olmhdf5_format(value * unit->factor);
    case OlmNxQuantity::Pixels: {
      if (unit->quantity == OlmNxQuantity::Pixels) return olmhdf5_format(value);
      if (unit->quantity != OlmNxQuantity::Length) return "";
      // A length on the detector: in pixels of the matching pixel size.
      const char* psize = std::strcmp(field.key, "BeamCenter_1") == 0 ? "PSize_1" : "PSize_2";
      const Symbol_Element* e = olm_get_string(keys, psize);
      const double size = e ? std::atof(e->String.c_str()) : 0.0;
      if (!(size > 0.0)) return "";
      return olmhdf5_format(value * unit->factor / size);
    }
    case OlmNxQuantity::Text:
      break;
  }
  return "";
}

// ---------------------------------------------------------------------------
// Detector orientation: NXtransformations chains and pixel directions.

constexpr int OLMHDF5_MAX_CHAIN = 32;  // transformations followed from one object

// The n numbers of a numeric attribute; false when absent or of another size.
bool olmhdf5_attribute_numbers(hid_t obj, const char* name, int n, double* values) {
  if (H5Aexists(obj, name) <= 0) return false;
  OlmH5 attr(H5Aopen(obj, name, H5P_DEFAULT), H5Aclose);
  OlmH5 type(attr.valid() ? H5Aget_type(attr.get()) : -1, H5Tclose);
  OlmH5 space(attr.valid() ? H5Aget_space(attr.get()) : -1, H5Sclose);
  if (!type.valid() || !space.valid()) return false;
  const H5T_class_t cls = H5Tget_class(type.get());
  if ((cls != H5T_INTEGER && cls != H5T_FLOAT) || H5Sget_simple_extent_npoints(space.get()) != n)
    return false;
  if (H5Aread(attr.get(), H5T_NATIVE_DOUBLE, values) < 0) return false;
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

// The path a depends_on text names, seen from the group `base`; empty for ".".
std::string olmhdf5_depends_path(const std::string& base, const std::string& text) {
  if (text.empty() || text == ".") return "";
  if (text[0] == '/') return text;
  return base + "/" + text;
}

// The group part of a path.
std::string olmhdf5_parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Lab matrix (column by column) of the rotations of the chain that starts at
// path: each transformation applied after the one that depends on it.
// Translations move and do not turn. False for a broken chain.
bool olmhdf5_chain(hid_t file, std::string path, double R[3][3]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) R[c][r] = c == r ? 1.0 : 0.0;
  for (int step = 0; !path.empty(); ++step) {
    if (step == OLMHDF5_MAX_CHAIN || !olmhdf5_exists(file, path)) return false;
    double value = 0.0;
    std::string units;
    if (!olmhdf5_number(file, path, &value, &units)) return false;
    OlmH5 ds(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!ds.valid()) return false;
    const std::string type = olmhdf5_attribute(ds.get(), "transformation_type");
    if (type == "rotation") {
      double v[3];
      if (!olmhdf5_attribute_numbers(ds.get(), "vector", 3, v)) return false;
      const double n = std::sqrt(mat3_dot(v, v));
      if (!(n > 0.0)) return false;
      double angle = value;
      if (units == "deg" || units == "degree" || units == "degrees") {
        angle = value * std::numbers::pi / 180.0;
      } else if (!units.empty() && units != "rad" && units != "radian" && units != "radians") {
        return false;
      }
      // Rodrigues: rotation by angle about the unit vector u, right-handed.
      const double u[3] = {v[0] / n, v[1] / n, v[2] / n};
      const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
      double T[3][3];
      for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
          T[col][row] = t * u[row] * u[col] + (row == col ? c : 0.0);
      T[1][0] -= s * u[2];
      T[2][0] += s * u[1];
      T[0][1] += s * u[2];
      T[2][1] -= s * u[0];
      T[0][2] -= s * u[1];
      T[1][2] += s * u[0];
      mat3_mul(R, T, R);
    } else if (type != "translation") {
      return false;
    }
    path = olmhdf5_depends_path(olmhdf5_parent(path), olmhdf5_attribute(ds.get(), "depends_on"));
  }
  return true;
}

// The lab direction of a pixel axis given by a dataset of the module (its
// "vector" turned by its own chain); false when absent or broken.
bool olmhdf5_pixel_direction(hid_t file, const std::string& path, double dir[3]) {
  if (!olmhdf5_exists(file, path)) return false;
  OlmH5 ds(H5Dopen2(file, path.c_str(), H5P_DEFAULT), H5Dclose);
  double v[3];
  if (!ds.valid() || !olmhdf5_attribute_numbers(ds.get(), "vector", 3, v)) return false;
  const double n = std::sqrt(mat3_dot(v, v));
  if (!(n > 0.0)) return false;
  for (double& e : v) e /= n;
  double R[3][3];
  const std::string next =
      olmhdf5_depends_path(olmhdf5_parent(path), olmhdf5_attribute(ds.get(), "depends_on"));
  if (!olmhdf5_chain(file, next, R)) return false;
  mat3_vec_mul(dir, R, v);
  return true;
}

// The detector's raster orientation and rotations, from the pixel directions
// of its NXdetector_module, else from its own depends_on chain turning the
// default axes (fast to the right seen along the beam, slow up). A detector
// that gives neither (or a broken chain) gets no keys.
void olmhdf5_map_rotations(hid_t file, const std::string& detector, Symbol_List& general) {
  if (detector.empty()) return;
  double fast[3] = {-1.0, 0.0, 0.0};
  double slow[3] = {0.0, 1.0, 0.0};
  const std::string module = olmhdf5_child(file, detector, "NXdetector_module", "module", false);
  if (!module.empty() && olmhdf5_exists(file, module + "/fast_pixel_direction")) {
    if (!olmhdf5_pixel_direction(file, module + "/fast_pixel_direction", fast) ||
        !olmhdf5_pixel_direction(file, module + "/slow_pixel_direction", slow))
      return;
  } else {
    OlmH5 g(H5Gopen2(file, detector.c_str(), H5P_DEFAULT), H5Gclose);
    std::string start;
    if (g.valid()) start = olmhdf5_attribute(g.get(), "depends_on");
    if (start.empty() && olmhdf5_exists(file, detector + "/depends_on")) {
      OlmH5 ds(H5Dopen2(file, (detector + "/depends_on").c_str(), H5P_DEFAULT), H5Dclose);
      if (ds.valid()) start = olmhdf5_string(ds.get(), false);
    }
    const std::string path = olmhdf5_depends_path(detector, start);
    double R[3][3];
    if (path.empty() || !olmhdf5_chain(file, path, R)) return;
    mat3_vec_mul(fast, R, fast);
    mat3_vec_mul(slow, R, slow);
  }
  int32_t orientation = 1;
  double rot[3];
  if (!olm_hdf5_detector_orientation(fast, slow, &orientation, rot)) return;
  for (int n = 0; n < 3; ++n) {
    const std::string key = "DetectorRotation_" + std::to_string(n + 1);
    if (!olm_get_string(general, key.c_str()))
      olm_put_string(general, key.c_str(), olmhdf5_format(rot[n]).c_str());
  }
  if (orientation != 1 && !olm_get_string(general, "RasterOrientation"))
    olm_put_string(general, "RasterOrientation", std::to_string(orientation).c_str());
}

// Puts the geometry and metadata keys of the entry into the general header.
void olmhdf5_map_keys(hid_t file, const std::string& entry, const std::string& detector,
                      Symbol_List& general) {
  if (entry.empty()) return;
  const std::string instrument = olmhdf5_child(file, entry, "NXinstrument", "instrument", false);
  std::vector<std::string> beams;
  if (!instrument.empty()) {
    std::string beam = olmhdf5_child(file, instrument, "NXbeam", "beam", false);
    if (!beam.empty()) beams.push_back(beam);
  }
  const std::string sample = olmhdf5_child(file, entry, "NXsample", "sample", false);
  if (!sample.empty()) {
    std::string beam = olmhdf5_child(file, sample, "NXbeam", "beam", false);
    if (!beam.empty()) beams.push_back(beam);
  }
  for (const OlmNxField& field : OLMHDF5_FIELDS) {
    if (olm_get_string(general, field.key)) continue;
    std::vector<std::string> groups;
    switch (field.group) {
      case OlmNxGroup::Entry:
        groups.push_back(entry);
        break;
      case OlmNxGroup::Detector:
        if (!detector.empty()) groups.push_back(detector);
        break;
      case OlmNxGroup::Beam:
        groups = beams;
        break;
    }
    for (const std::string& group : groups) {
      const std::string path = group + "/" + field.field;
      if (!olmhdf5_exists(file, path)) continue;
      const std::string text = olmhdf5_field(file, path, field, general);
      if (!text.empty()) {
        olm_put_string(general, field.key, text.c_str());
        break;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Mapping into the table.

OlmH5 olmhdf5_open_follow(const char* fname, bool* pswmr);

void olmhdf5_follow_pause() {
  std::this_thread::sleep_for(std::chrono::milliseconds(OLMHDF5_FOLLOW_PAUSE_MS));
}

// Opens a followed file again and its stacks (new metadata); false when the
// file or a stack cannot be opened for now.
bool olmhdf5_reopen(OlmHdf5Source& src) {
  for (OlmHdf5Part& part : src.parts) part.dataset.reset();
  src.file.reset();
  src.file = olmhdf5_open_follow(src.fname.c_str(), &src.swmr);
  if (!src.file.valid()) return false;
  for (OlmHdf5Part& part : src.parts) {
    part.dataset = OlmH5(H5Dopen2(src.file.get(), part.path.c_str(), H5P_DEFAULT), H5Dclose);
    if (!part.dataset.valid()) return false;
  }
  return true;
}

// olmhdf5_read_frame; a file followed without single-writer/multiple-reader
// mode is opened again and read again after a failure (OLMHDF5_FOLLOW_TRIES).
bool olmhdf5_read_followed(OlmHdf5Source& src, size_t index, hsize_t frame, void* target,
                           size_t len, int* perrval) {
  for (int tries = 1;; ++tries) {
    const bool last = !olm_follow_setting() || src.swmr || tries >= OLMHDF5_FOLLOW_TRIES;
    if (olmhdf5_read_frame(src, index, frame, target, len, perrval, last)) return true;
    if (last) return false;
    olmhdf5_follow_pause();
    OlmHdf5Guard guard(olm_hdf5_lock());
    olmhdf5_reopen(src);
  }
}

// Enters frames `from` to the end of part p as blocks number + 1, ... of
// chain; number becomes the last block number.
int olmhdf5_add_frames(Data_Chain& chain, const std::shared_ptr<OlmHdf5Source>& src, size_t p,
                       hsize_t from, int32_t& number) {
  for (hsize_t f = from; f < src->parts[p].frames; ++f) {
    if (number == std::numeric_limits<int32_t>::max()) return CouldNotInsertBlock;
    ++number;
    Data_Block* block = olm_insert_block(chain, std::to_string(number).c_str());
    if (!block) return CouldNotInsertBlock;
    block->Flags.InternalHeader = 1;
    block->Flags.HeaderExternal = 0;
    block->Array.DataExternal = true;
    Symbol_List& keys = block->SymbolList;
    olm_put_string(keys, (std::string(OLMKEY_DIM_PREFIX) + "1").c_str(),
                   std::to_string(src->cols).c_str());
    olm_put_string(keys, (std::string(OLMKEY_DIM_PREFIX) + "2").c_str(),
                   std::to_string(src->rows).c_str());
    olm_put_string(keys, OLMKEY_DATA_TYPE, olm_datatype2string(src->datatype));
    olm_put_string(keys, OLMKEY_BYTE_ORDER, olm_byteorder2string(olm_byteorder()));
    // The read takes the library's lock for its calls of the library.
    block->ForeignRead = [src, p, f](void* target, size_t len, int* perrval) {
      return olmhdf5_read_followed(*src, p, f, target, len, perrval);
    };
  }
  return RoutineSucceeded;
}

// Builds chain 1 with one block per frame; each block reads its frame from src.
int olmhdf5_map(Data_File& file, const std::shared_ptr<OlmHdf5Source>& src) {
  Symbol_List& general = file.GeneralBlock->SymbolList;
  const std::string dummy = olmhdf5_dummy(src->datatype, src->dummy);
  if (olmhdf5_is_unsigned(src->datatype) || !src->masked.empty()) {
    src->has_dummy = true;
    olm_put_string(general, "Dummy", dummy.c_str());
  }
  Data_Chain* chain = olm_insert_chain(file, olm_chain_key(&general, 1).c_str());
  if (!chain) return CouldNotInsertChain;
  int32_t number = 0;
  for (size_t p = 0; p < src->parts.size(); ++p) {
    const int errval = olmhdf5_add_frames(*chain, src, p, 0, number);
    if (errval != RoutineSucceeded) return errval;
  }
  return RoutineSucceeded;
}

// Opens a file to follow it while it is written: without taking the file
// lock (a writer that locks is never kept out), and in single-writer/
// multiple-reader mode when a writer holds it in that mode (*pswmr set).
OlmH5 olmhdf5_open_follow(const char* fname, bool* pswmr) {
  OlmH5 fapl(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  const hid_t access =
      fapl.valid() && H5Pset_file_locking(fapl.get(), false, true) >= 0 ? fapl.get() : H5P_DEFAULT;
  *pswmr = false;
  OlmH5 file(H5Fopen(fname, H5F_ACC_RDONLY, access), H5Fclose);
  if (file.valid()) return file;
  file = OlmH5(H5Fopen(fname, H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, access), H5Fclose);
  *pswmr = file.valid();
  return file;
}

// Frames of the file's stack as far as they are known.
hsize_t olmhdf5_frames(const OlmHdf5Source& src) {
  hsize_t frames = 0;
  for (const OlmHdf5Part& part : src.parts) frames += part.frames;
  return frames;
}

// Reads the extent of the last stack of a file being written again and
// enters its new frames. A single-writer/multiple-reader file refreshes the
// dataset; any other is opened again (its metadata would otherwise stay as
// first read). A file that cannot be opened again for now keeps its frames.
int olmhdf5_refresh(Data_File& file, const std::shared_ptr<OlmHdf5Source>& psrc, int32_t* pframes) {
  OlmHdf5Source& src = *psrc;
  const hsize_t known = olmhdf5_frames(src);
  *pframes = static_cast<int32_t>(known);
  OlmHdf5Part& last = src.parts.back();
  if (src.swmr) {
    if (H5Drefresh(last.dataset.get()) < 0) return RoutineSucceeded;
  } else if (!olmhdf5_reopen(src)) {
    return RoutineSucceeded;
  }
  OlmH5 space(H5Dget_space(last.dataset.get()), H5Sclose);
  hsize_t dims[3] = {0, 0, 0};
  if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 3 ||
      H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 0 || dims[1] != src.rows ||
      dims[2] != src.cols || dims[0] <= last.frames)
    return RoutineSucceeded;
  const hsize_t room = static_cast<hsize_t>(std::numeric_limits<int32_t>::max()) - known;
  const hsize_t from = last.frames;
  last.frames = std::min(dims[0], from + room);
  Data_Chain* chain =
      olm_find_chain(file, olm_chain_key(&file.GeneralBlock->SymbolList, 1).c_str());
  if (!chain) return CouldNotInsertBlock;
  int32_t number = static_cast<int32_t>(known);
  const int errval = olmhdf5_add_frames(*chain, psrc, src.parts.size() - 1, from, number);
  *pframes = number;
  return errval;
}

// Opens and maps a file; the failure names what went wrong.
bool olmhdf5_open(Data_File& file, const char* fname, OlmHdf5Failure& fail, std::string& path) {
  auto src = std::make_shared<OlmHdf5Source>();
  src->fname = fname;
  src->file = olm_follow_setting() ? olmhdf5_open_follow(fname, &src->swmr)
                                   : OlmH5(H5Fopen(fname, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
  if (!src->file.valid()) {
    fail.errval = CouldNotOpenFile;
    fail.message = "not a readable HDF5 file (damaged or cut short)";
    return false;
  }
  if (!olmhdf5_find_signal(*src, path, fail)) return false;
  const hid_t h5 = src->file.get();
  const std::string entry = olmhdf5_child(h5, "/", "NXentry", "entry", true);
  const std::string instrument =
      entry.empty() ? "" : olmhdf5_child(h5, entry, "NXinstrument", "instrument", false);
  const std::string detector =
      instrument.empty() ? "" : olmhdf5_child(h5, instrument, "NXdetector", "detector", false);
  if (!olmhdf5_read_mask(*src, detector, path, fail)) return false;
  olmhdf5_map_keys(h5, entry, detector, file.GeneralBlock->SymbolList);
  olmhdf5_map_rotations(h5, detector, file.GeneralBlock->SymbolList);
  fail.errval = olmhdf5_map(file, src);
  if (fail.errval != RoutineSucceeded) {
    fail.message = "the frames cannot be entered into the file table";
    return false;
  }
  if (olm_follow_setting() && src->parts.back().stack) {
    file.ForeignRefresh = [src](Data_File& f, int32_t* pframes) {
      OlmHdf5Guard guard(olm_hdf5_lock());
      return olmhdf5_refresh(f, src, pframes);
    };
  }
  olm_hdf5_own_keys(h5, file);
  return true;
}

// The HDF5 library cannot be kept from crashing on some damaged files (a
// broken symbol table or object header found while the file is opened): the
// whole mapping is first done in a short-lived child process, and the file
// is only opened here when the child survived it. False with the failure when
// it did not.
bool olmhdf5_check(const char* fname, OlmHdf5Failure& fail) {
  const OlmContained outcome = olm_hdf5_check_structure(fname);
  fail.errval = CouldNotOpenFile;
  switch (outcome) {
    case OlmContained::Died:
      fail.message = "the HDF5 library fails on its structure (damaged file)";
      return false;
    case OlmContained::TimedOut:
      fail.message = "the HDF5 library does not finish reading its structure (damaged file)";
      return false;
    default:
      // A clean failure is repeated and reported by the open itself; without
      // a child process the file is opened unchecked.
      return true;
  }
}

}  // namespace

void olm_hdf5_setup() {
  static const bool done = [] {
    H5open();
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    if (!std::getenv("HDF5_PLUGIN_PATH")) H5PLappend(TARVEX_HDF5_PLUGIN_DIR);
    return true;
  }();
  (void)done;
}

OlmContained olm_hdf5_check_structure(const char* fname) {
  olm_hdf5_setup();
  return olm_run_contained(
      [fname] {
        Data_File scratch;
        scratch.Flags.NoGeneralHeader = 1;
        OlmHdf5Failure ignored;
        std::string path;
        return olm_create_general_block(scratch) && olmhdf5_open(scratch, fname, ignored, path);
      },
      OLMHDF5_CHECK_MS);
}

bool olm_is_hdf5_signature(const unsigned char* head, size_t n) {
  return head && n >= sizeof(OLMHDF5_SIGNATURE) &&
         std::memcmp(head, OLMHDF5_SIGNATURE, sizeof(OLMHDF5_SIGNATURE)) == 0;
}

int open_as_hdf5_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  olm_hdf5_setup();
  return olm_open_foreign_file(
      fname, mode, CouldNotOpenFile,
      [fname](Data_File& file) {
        OlmHdf5Guard guard(olm_hdf5_lock());
        OlmHdf5Failure fail;
        std::string path;
        // A followed file may be caught in the middle of its writer's change:
        // an open that fails before it entered anything is tried again.
        const int tries = olm_follow_setting() ? OLMHDF5_FOLLOW_TRIES : 1;
        for (int k = 1;; ++k) {
          fail = OlmHdf5Failure();
          path.clear();
          if (!olmhdf5_check(fname, fail)) break;
          if (olmhdf5_open(file, fname, fail, path)) return static_cast<int>(RoutineSucceeded);
          if (fail.errval != CouldNotOpenFile || k >= tries) break;
          olmhdf5_follow_pause();
        }
        if (fail.errval != CouldNotMallocMemory)
          olmhdf5_report(OLMHDF5_ERROR, fname, path, fail.message);
        return fail.errval;
      },
      pErrorValue, pstatus);
}
