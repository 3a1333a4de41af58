// olmio: NeXus/HDF5 output. The blocks the table writes become frames of one
// NXdata group: image n of chain 1 a frame of `data` (float32, NaN for dummy
// pixels, `mask` 1 there), its variances (chain -1) the same frame of
// `errors` (the square root); the complete header of each frame is kept as
// its header text, so that the file can be read back without loss.
//
//   /entry                      NXentry, default = "data"
//     title                     of the first frame written
//     data/                     NXdata, signal = "data", axes = [".", <axis 2>, <axis 1>]
//       data                    float32 [frames, rows, columns], a chunk per frame
//       mask                    uint8 [frames, rows, columns], 1: dummy pixel (without
//                               compression through the scale-offset filter: 1 bit a pixel)
//       errors                  float32 [frames, rows, columns], with variances only
//       q_1, q_2 | x_1, x_2     pixel centres of columns and rows, with units and long_name
//     instrument/               NXinstrument
//       detector/               NXdetector: distance, x/y_pixel_size, beam_center_x/y
//       beam/                   NXbeam: incident_wavelength
//     process/                  NXprocess: program, version, command_line
//     frames/                   NXcollection
//       image_number            int32 [frames], the image number of each frame
//       header                  string [frames], the frame's header (OLM header text)
//       error_header            string [frames], that of its variances ("" when none)
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datalib/fault.h"
#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio_hdf5_lock.h"
#include "datalib/olmio/olmio_hdf5_pass.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/strlib.h"

namespace {

constexpr const char* OLMNEXUS_ERROR = "ERROR: NeXus output";
constexpr const char* OLMNEXUS_ENTRY = "/entry";
constexpr const char* OLMNEXUS_DATA = "/entry/data";
constexpr const char* OLMNEXUS_FRAMES = "/entry/frames";
constexpr const char* OLMNEXUS_IMAGE_NUMBER = "/entry/frames/image_number";
constexpr const char* OLMNEXUS_HEADER = "/entry/frames/header";
constexpr const char* OLMNEXUS_ERROR_HEADER = "/entry/frames/error_header";
constexpr hsize_t OLMNEXUS_LIST_CHUNK = 64;    // frames per chunk of the per-frame lists
constexpr size_t OLMNEXUS_LIST_BUFFER = 4096;  // conversion buffer of a write of one list element
// Bytes of floats of a frame passed and written at a time: the system takes
// larger writes at a lower cost a byte (fewer and larger pages of its cache).
constexpr size_t OLMNEXUS_BAND_BYTES = 2 * 1024 * 1024;
// Objects of the file from this size on (the frames' chunks) begin at a multiple of the page size.
constexpr hsize_t OLMNEXUS_ALIGN_THRESHOLD = 64 * 1024;
constexpr hsize_t OLMNEXUS_ALIGNMENT = 4096;
// Bytes reserved for a new frame beyond its chunks (their alignment, the metadata it adds).
constexpr off_t OLMNEXUS_RESERVE_SLACK = 64 * 1024;
constexpr int OLMNEXUS_DEFLATE_LEVEL = 6;  // level of "GzipCompression" and "ZCompression"
// The Bitshuffle filter (a plugin) and its options: block size chosen by the filter, LZ4.
constexpr H5Z_filter_t OLMNEXUS_BITSHUFFLE = 32008;
constexpr unsigned OLMNEXUS_BITSHUFFLE_LZ4[] = {0, 2};
// A mask chunk through the scale-offset filter of the HDF5 library (every
// reader has it), for the uint8 mask with fill value 1: a header of 21 bytes
// (the bits a value, 4 bytes little-endian; the size of the offset, 1 byte;
// the offset, 8 bytes; zeros), then a bit a pixel, the first pixel in the
// highest bit of the first byte, and one byte more when the pixels fill the
// last byte (the filter's own size, olmnexus_mask_bytes). With the fill value 1 the filter stores 0
// and 1 as they are in one bit, whatever the frame holds (1 is the fill
// value's code, 0 the offset 0), so that the chunk is made here without a
// pass for the smallest and largest value.
constexpr size_t OLMNEXUS_MASK_HEADER = 21;
constexpr uint8_t OLMNEXUS_MASK_HEAD[OLMNEXUS_MASK_HEADER] = {1, 0, 0, 0, 8};
constexpr double OLMNEXUS_TWO_PI = 6.283185307179586476925286766559;

// Keys of the data description: the table sets them for a mapped frame.
constexpr const char* OLMNEXUS_DESCRIPTION_KEYS[] = {
    OLMKEY_DATA_TYPE, OLMKEY_BYTE_ORDER, OLMKEY_COMPRESSION, OLMKEY_RASTER_CONFIGURATION,
    OLMKEY_DATA_VALUE_OFFSET};

using OlmH5 = OlmHdf5Id;

// The three frame datasets.
enum OlmNexusStack { OLMNEXUS_STACK_DATA, OLMNEXUS_STACK_MASK, OLMNEXUS_STACK_ERRORS };
constexpr const char* OLMNEXUS_STACK_NAMES[] = {"data", "mask", "errors"};

// The buffers of a frame's write: a band of rows as written (NaN for
// dummies) and its mask, small enough to stay in the processor's cache
// between the pass that fills it and the write that takes it, and the chunk
// of a packed mask (its header set).
struct OlmNexusBuffers {
  std::unique_ptr<float[]> band;
  std::unique_ptr<uint8_t[]> band_mask;
  size_t band_capacity = 0;  // pixels of band and band_mask
  std::unique_ptr<uint8_t[]> mask_chunk;
  size_t mask_chunk_capacity = 0;  // bytes of mask_chunk
};

// The buffers of the writes without filters, kept from file to file (a
// file a frame allocates nothing then). Only used while the HDF5 lock is
// held, as every write is.
OlmNexusBuffers& olmnexus_shared_buffers() {
  static OlmNexusBuffers buffers;
  return buffers;
}

// An open output file and what its writer knows of it.
struct OlmNexusFile {
  std::string fname;
  OlmH5 file;
  OlmH5 stacks[3];  // data, mask, errors (invalid until made)
  OlmH5 numbers, headers, error_headers;
  hsize_t rows = 0, cols = 0;  // 0 until the first frame
  hsize_t frames = 0;
  std::map<int32_t, hsize_t> index;  // image number -> frame
  int32_t compression = UnCompressed;
  std::unique_ptr<float[]> values;  // one frame converted to machine floats (capacity pixels)
  size_t capacity = 0;              // pixels of values
  size_t pixels = 0;                // pixels of the frame
  const float* source = nullptr;    // the frame as machine floats (values, or the block's array)
  // The buffers of the frame's write: the shared ones, or for filtered
  // chunks (the whole frame a band) the file's own.
  OlmNexusBuffers own;
  OlmNexusBuffers* buffers = &own;
  // The mask stack takes its chunks as made here (OLMNEXUS_MASK_HEAD), the
  // whole frame's chunk in buffers->mask_chunk; else the mask is written
  // band by band.
  bool mask_packed = false;
  hsize_t last = 0;         // frame of the block written last
  int32_t memory = 0;       // memory (chain) of the file's images, 0 before the first
  bool bitshuffle = false;  // frames compressed with Bitshuffle/LZ4
  int fd = -1;              // the file's descriptor (HDF5's own driver), -1 if unknown
};

void olmnexus_report(const std::string& fname, const std::string& message) {
  std::fprintf(stderr, "%s %s: %s\n", OLMNEXUS_ERROR, fname.c_str(), message.c_str());
}

// A write step of the file passes the fault passage first (a full disk in tests).
bool olmnexus_ok(herr_t rc) {
  return rc >= 0 && !fault_fails(FAULT_WRITE);
}

// ---------------------------------------------------------------------------
// Attributes and small datasets.

bool olmnexus_string_attr(hid_t obj, const char* name, const std::string& value) {
  OlmH5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid() || H5Tset_size(type.get(), value.empty() ? 1 : value.size()) < 0 ||
      H5Tset_strpad(type.get(), H5T_STR_NULLTERM) < 0)
    return false;
  if (H5Aexists(obj, name) > 0 && H5Adelete(obj, name) < 0) return false;
  OlmH5 space(H5Screate(H5S_SCALAR), H5Sclose);
  OlmH5 attr(H5Acreate2(obj, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.valid() && H5Awrite(attr.get(), type.get(), value.c_str()) >= 0;
}

bool olmnexus_strings_attr(hid_t obj, const char* name, const std::vector<std::string>& values) {
  size_t size = 1;
  for (const std::string& v : values) size = std::max(size, v.size() + 1);
  std::vector<char> buffer(size * values.size(), '\0');
  for (size_t i = 0; i < values.size(); ++i)
    std::memcpy(&buffer[i * size], values[i].data(), values[i].size());
  OlmH5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid() || H5Tset_size(type.get(), size) < 0) return false;
  const hsize_t n = values.size();
  OlmH5 space(H5Screate_simple(1, &n, nullptr), H5Sclose);
  OlmH5 attr(H5Acreate2(obj, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.valid() && H5Awrite(attr.get(), type.get(), buffer.data()) >= 0;
}

bool olmnexus_int_attr(hid_t obj, const char* name, int32_t value) {
  OlmH5 space(H5Screate(H5S_SCALAR), H5Sclose);
  OlmH5 attr(H5Acreate2(obj, name, H5T_STD_I32LE, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.valid() && H5Awrite(attr.get(), H5T_NATIVE_INT32, &value) >= 0;
}

// A creation property list (file, group or dataset) whose objects carry no
// times: the same frames give the same file bytes whenever they are written.
OlmH5 olmnexus_untimed(hid_t cls) {
  OlmH5 plist(H5Pcreate(cls), H5Pclose);
  if (plist.valid() && H5Pset_obj_track_times(plist.get(), false) < 0) plist.reset();
  return plist;
}

OlmH5 olmnexus_group(hid_t loc, const char* path, const char* nxclass) {
  const OlmH5 gcpl = olmnexus_untimed(H5P_GROUP_CREATE);
  if (!gcpl.valid()) return OlmH5();
  OlmH5 g(H5Gcreate2(loc, path, H5P_DEFAULT, gcpl.get(), H5P_DEFAULT), H5Gclose);
  if (g.valid() && !olmnexus_string_attr(g.get(), "NX_class", nxclass)) g.reset();
  return g;
}

bool olmnexus_text(hid_t loc, const char* name, const std::string& value) {
  OlmH5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  if (!type.valid() || H5Tset_size(type.get(), value.empty() ? 1 : value.size()) < 0) return false;
  OlmH5 space(H5Screate(H5S_SCALAR), H5Sclose);
  const OlmH5 dcpl = olmnexus_untimed(H5P_DATASET_CREATE);
  if (!dcpl.valid()) return false;
  OlmH5 ds(H5Dcreate2(loc, name, type.get(), space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
           H5Dclose);
  return ds.valid() &&
         H5Dwrite(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, value.c_str()) >= 0;
}

// A 1-D float64 dataset with units and, when given, a long_name.
bool olmnexus_vector(hid_t loc, const char* name, const std::vector<double>& values,
                     const char* units, const std::string& long_name) {
  const hsize_t n = values.size();
  OlmH5 space(n == 1 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose);
  const OlmH5 dcpl = olmnexus_untimed(H5P_DATASET_CREATE);
  if (!dcpl.valid()) return false;
  OlmH5 ds(H5Dcreate2(loc, name, H5T_IEEE_F64LE, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
           H5Dclose);
  return ds.valid() &&
         H5Dwrite(ds.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0 &&
         olmnexus_string_attr(ds.get(), "units", units) &&
         (long_name.empty() || olmnexus_string_attr(ds.get(), "long_name", long_name));
}

// ---------------------------------------------------------------------------
// Header keys of a block.

// The decoded value of a key, or empty when it is absent.
std::string olmnexus_key(Symbol_List& keys, const char* key) {
  const Symbol_Element* e = olm_get_string(keys, key);
  return e ? e->String : std::string();
}

// The keys of a stored header text.
bool olmnexus_parse_header(const std::string& text, Symbol_List& keys) {
  if (text.empty()) return false;
  int errval = RoutineSucceeded;
  bool ended = false;
  olm_read_header_text(text.data(), text.size(), 0, OLM_READ_ALL_KEYS, keys, &ended, &errval);
  return errval == RoutineSucceeded && ended;
}

// ---------------------------------------------------------------------------
// The per-frame lists and stacks.

OlmH5 olmnexus_open(hid_t file, const char* path) {
  if (H5Lexists(file, path, H5P_DEFAULT) <= 0) return OlmH5();
  return OlmH5(H5Dopen2(file, path, H5P_DEFAULT), H5Dclose);
}

// Creates an extensible 1-D list of int32 numbers or strings.
OlmH5 olmnexus_list(hid_t file, const char* path, bool strings) {
  const hsize_t zero = 0, unlimited = H5S_UNLIMITED;
  OlmH5 space(H5Screate_simple(1, &zero, &unlimited), H5Sclose);
  OlmH5 dcpl = olmnexus_untimed(H5P_DATASET_CREATE);
  OlmH5 type(strings ? H5Tcopy(H5T_C_S1) : H5Tcopy(H5T_STD_I32LE), H5Tclose);
  if (!space.valid() || !dcpl.valid() || !type.valid() ||
      H5Pset_chunk(dcpl.get(), 1, &OLMNEXUS_LIST_CHUNK) < 0 ||
      (strings && H5Tset_size(type.get(), H5T_VARIABLE) < 0))
    return OlmH5();
  return OlmH5(
      H5Dcreate2(file, path, type.get(), space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
      H5Dclose);
}

// Creates a stack [frames, rows, columns] of one chunk per frame.
OlmH5 olmnexus_stack(OlmNexusFile& out, int which) {
  const bool mask = which == OLMNEXUS_STACK_MASK;
  const hsize_t dims[3] = {out.frames, out.rows, out.cols};
  const hsize_t maxdims[3] = {H5S_UNLIMITED, out.rows, out.cols};
  const hsize_t chunk[3] = {1, out.rows, out.cols};
  OlmH5 space(H5Screate_simple(3, dims, maxdims), H5Sclose);
  OlmH5 dcpl = olmnexus_untimed(H5P_DATASET_CREATE);
  if (!space.valid() || !dcpl.valid() || H5Pset_chunk(dcpl.get(), 3, chunk) < 0) return OlmH5();
  // Chunks are not pre-filled (that would write every frame twice): every
  // frame is written whole, and a new frame whose write failed is taken back.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const uint8_t one = 1;
  if (H5Pset_fill_value(dcpl.get(), mask ? H5T_NATIVE_UINT8 : H5T_NATIVE_FLOAT,
                        mask ? static_cast<const void*>(&one) : static_cast<const void*>(&nan)) <
          0 ||
      H5Pset_fill_time(dcpl.get(), H5D_FILL_TIME_NEVER) < 0)
    return OlmH5();
  if (mask && out.mask_packed) {
    if (H5Pset_scaleoffset(dcpl.get(), H5Z_SO_INT, H5Z_SO_INT_MINBITS_DEFAULT) < 0) return OlmH5();
  } else if (out.bitshuffle) {
    if (H5Pset_filter(dcpl.get(), OLMNEXUS_BITSHUFFLE, H5Z_FLAG_MANDATORY, 2,
                      OLMNEXUS_BITSHUFFLE_LZ4) < 0)
      return OlmH5();
  } else if (olm_is_compressed(out.compression) &&
             (H5Pset_shuffle(dcpl.get()) < 0 ||
              H5Pset_deflate(dcpl.get(), OLMNEXUS_DEFLATE_LEVEL) < 0)) {
    return OlmH5();
  }
  const std::string path = std::string(OLMNEXUS_DATA) + "/" + OLMNEXUS_STACK_NAMES[which];
  OlmH5 ds(H5Dcreate2(out.file.get(), path.c_str(), mask ? H5T_STD_U8LE : H5T_IEEE_F32LE,
                      space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT),
           H5Dclose);
  return ds;
}

// Whether this library has the scale-offset filter with its encoder.
bool olmnexus_scaleoffset_available() {
  unsigned config = 0;
  return H5Zfilter_avail(H5Z_FILTER_SCALEOFFSET) > 0 &&
         H5Zget_filter_info(H5Z_FILTER_SCALEOFFSET, &config) >= 0 &&
         (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0;
}

// Whether a mask stack takes chunks as made here: a chunk a frame, the
// scale-offset filter alone, for unsigned bytes with fill value 1.
bool olmnexus_mask_packed(hid_t ds, hsize_t rows, hsize_t cols) {
  OlmH5 dcpl(H5Dget_create_plist(ds), H5Pclose);
  hsize_t chunk[3] = {0, 0, 0};
  if (!dcpl.valid() || H5Pget_chunk(dcpl.get(), 3, chunk) != 3 || chunk[0] != 1 ||
      chunk[1] != rows || chunk[2] != cols || H5Pget_nfilters(dcpl.get()) != 1)
    return false;
  unsigned flags = 0, cd[20] = {};
  size_t n = sizeof cd / sizeof cd[0];
  const H5Z_filter_t id = H5Pget_filter2(dcpl.get(), 0, &flags, &n, cd, 0, nullptr, nullptr);
  // The filter's parameters: scale type, scale factor, pixels, class, size,
  // sign, byte order, whether a fill value is set, the fill value.
  return id == H5Z_FILTER_SCALEOFFSET && n >= 9 && cd[0] == H5Z_SO_INT &&
         cd[1] == H5Z_SO_INT_MINBITS_DEFAULT && cd[3] == 0 && cd[4] == 1 && cd[5] == 0 &&
         cd[7] == 1 && cd[8] == 1 && olmnexus_scaleoffset_available();
}

// Grows a dataset's first dimension to n.
bool olmnexus_extend(hid_t ds, hsize_t n) {
  OlmH5 space(H5Dget_space(ds), H5Sclose);
  hsize_t dims[3] = {0, 0, 0};
  const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
  if (rank < 1 || rank > 3) return false;
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  if (dims[0] >= n) return true;
  dims[0] = n;
  return olmnexus_ok(H5Dset_extent(ds, dims));
}

// Writes element `frame` of a list. The conversion buffers of the transfer
// are sized for one element (by default the library clears a megabyte of
// each for every write of a string).
bool olmnexus_put(hid_t ds, hsize_t frame, hid_t memtype, const void* value) {
  OlmH5 space(H5Dget_space(ds), H5Sclose);
  const hsize_t one = 1;
  OlmH5 mem(H5Screate_simple(1, &one, nullptr), H5Sclose);
  OlmH5 transfer(H5Pcreate(H5P_DATASET_XFER), H5Pclose);
  return space.valid() && mem.valid() && transfer.valid() &&
         H5Pset_buffer(transfer.get(), OLMNEXUS_LIST_BUFFER, nullptr, nullptr) >= 0 &&
         H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &frame, nullptr, &one, nullptr) >= 0 &&
         olmnexus_ok(H5Dwrite(ds, memtype, mem.get(), space.get(), transfer.get(), value));
}

bool olmnexus_put_string(hid_t ds, hsize_t frame, const std::string& text) {
  OlmH5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  const char* value = text.c_str();
  return type.valid() && H5Tset_size(type.get(), H5T_VARIABLE) >= 0 &&
         olmnexus_put(ds, frame, type.get(), &value);
}

// Reads element `frame` of a string list ("" when unset).
std::string olmnexus_get_string(hid_t ds, hsize_t frame) {
  OlmH5 space(H5Dget_space(ds), H5Sclose);
  const hsize_t one = 1;
  OlmH5 mem(H5Screate_simple(1, &one, nullptr), H5Sclose);
  OlmH5 type(H5Tcopy(H5T_C_S1), H5Tclose);
  char* value = nullptr;
  if (!space.valid() || !mem.valid() || !type.valid() ||
      H5Tset_size(type.get(), H5T_VARIABLE) < 0 ||
      H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, &frame, nullptr, &one, nullptr) < 0 ||
      H5Dread(ds, type.get(), mem.get(), space.get(), H5P_DEFAULT, &value) < 0)
    return "";
  std::string text = value ? value : "";
  if (value) H5free_memory(value);
  return text;
}

// Writes or reads rows [row, row + rows) of one frame of a stack.
bool olmnexus_frame_io(hid_t ds, hsize_t frame, hsize_t row, hsize_t rows, hsize_t cols,
                       hid_t memtype, void* buffer, bool write) {
  OlmH5 space(H5Dget_space(ds), H5Sclose);
  const hsize_t start[3] = {frame, row, 0};
  const hsize_t count[3] = {1, rows, cols};
  // A memory space of the selection's own shape: the library then moves the
  // frame as one piece (another shape makes it map the chunk pixel by pixel).
  OlmH5 mem(H5Screate_simple(3, count, nullptr), H5Sclose);
  if (!space.valid() || !mem.valid() ||
      H5Sselect_hyperslab(space.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0)
    return false;
  if (write) return olmnexus_ok(H5Dwrite(ds, memtype, mem.get(), space.get(), H5P_DEFAULT, buffer));
  return H5Dread(ds, memtype, mem.get(), space.get(), H5P_DEFAULT, buffer) >= 0;
}

// ---------------------------------------------------------------------------
// The groups written with the first frame: axes, instrument, process.

// Pixel centres of one axis: reciprocal space (q = 2 pi s, 1/nm) for an
// Ewald-sphere projection, else detector coordinates in m from the point of
// normal incidence, else pixels of the detector raster.
void olmnexus_axis(Symbol_List& keys, int k, hsize_t n, bool waxs, std::vector<double>& values,
                   std::string& name, const char*& units, std::string& long_name) {
  char key[3][16];
  std::snprintf(key[0], sizeof key[0], "Offset_%d", k);
  std::snprintf(key[1], sizeof key[1], "Center_%d", k);
  std::snprintf(key[2], sizeof key[2], "PSize_%d", k);
  double offset = 0.0, center = 0.0, psize = 0.0, distance = 0.0, wavelength = 0.0;
  olm_foreign_key_number(keys, key[0], &offset);
  const bool has_center = olm_foreign_key_number(keys, key[1], &center);
  const bool has_psize = olm_foreign_key_number(keys, key[2], &psize) && psize > 0.0;
  const bool has_s = has_center && has_psize &&
                     olm_foreign_key_number(keys, "SampleDistance", &distance) && distance > 0.0 &&
                     olm_foreign_key_number(keys, "WaveLength", &wavelength) && wavelength > 0.0;
  values.resize(static_cast<size_t>(n));
  double scale = 1.0, origin = offset + 0.5;
  const char* format = "x_%d, pixel centre on the detector raster (pixel)";
  if (waxs && has_s) {
    format = "q_%d = 4 pi sin(theta)/lambda = 2 pi s_%d (1/nm)";
    units = "1/nm";
    origin = offset - center + 0.5;
    scale = OLMNEXUS_TWO_PI * (1e-9 / wavelength) * (psize / distance);
  } else if (has_center && has_psize) {
    format = "x_%d, detector coordinate from the point of normal incidence (m)";
    units = "m";
    origin = offset - center + 0.5;
    scale = psize;
  } else {
    units = "pixel";
  }
  char text[128];
  std::snprintf(text, sizeof text, format, k, k);
  long_name = text;
  text[3] = '\0';  // "q_1", "x_2"
  name = text;
  for (hsize_t i = 0; i < n; ++i)
    values[static_cast<size_t>(i)] = (static_cast<double>(i) + origin) * scale;
}

// The last history line of a header: program (first word), command line
// (before " # ") and version (after it).
void olmnexus_history(Symbol_List& keys, std::string& program, std::string& command,
                      std::string& version) {
  std::string line;
  for (int i = 1;; ++i) {
    std::string text =
        olmnexus_key(keys, (std::string(HISTORY_KEY_PREFIX) + std::to_string(i)).c_str());
    if (text.empty()) break;
    line = text;
  }
  const size_t hash = line.find(" # ");
  command = line.substr(0, hash);
  version = hash == std::string::npos ? "" : line.substr(hash + 3);
  program = command.substr(0, command.find(' '));
}

bool olmnexus_groups(OlmNexusFile& out, Symbol_List& keys) {
  const hid_t f = out.file.get();
  OlmH5 entry = olmnexus_group(f, OLMNEXUS_ENTRY, "NXentry");
  if (!entry.valid() || !olmnexus_string_attr(entry.get(), "default", "data")) return false;
  const std::string title = olmnexus_key(keys, "Title");
  if (!title.empty() && !olmnexus_text(entry.get(), "title", title)) return false;

  OlmH5 data = olmnexus_group(f, OLMNEXUS_DATA, "NXdata");
  if (!data.valid() || !olmnexus_string_attr(data.get(), "signal", "data")) return false;
  const bool waxs = strlib_ncasecmp(olmnexus_key(keys, "ProjectionType").c_str(), "Waxs", 5) == 0;
  std::vector<std::string> axes = {"."};
  for (int k = 2; k >= 1; --k) {
    std::vector<double> values;
    std::string name, long_name;
    const char* units = "";
    olmnexus_axis(keys, k, k == 1 ? out.cols : out.rows, waxs, values, name, units, long_name);
    if (!olmnexus_vector(data.get(), name.c_str(), values, units, long_name) ||
        !olmnexus_int_attr(data.get(), (name + "_indices").c_str(), k == 1 ? 2 : 1))
      return false;
    axes.push_back(name);
  }
  if (!olmnexus_strings_attr(data.get(), "axes", axes)) return false;

  // The geometry where a NeXus reader looks for it (this library's reader too).
  OlmH5 instrument = olmnexus_group(f, "/entry/instrument", "NXinstrument");
  OlmH5 detector = olmnexus_group(f, "/entry/instrument/detector", "NXdetector");
  OlmH5 beam = olmnexus_group(f, "/entry/instrument/beam", "NXbeam");
  if (!instrument.valid() || !detector.valid() || !beam.valid()) return false;
  struct Field {
    hid_t group;
    const char* key;
    const char* name;
    const char* units;
  };
  const Field fields[] = {
      {detector.get(), "SampleDistance", "distance", "m"},
      {detector.get(), "PSize_1", "x_pixel_size", "m"},
      {detector.get(), "PSize_2", "y_pixel_size", "m"},
      {detector.get(), "Center_1", "beam_center_x", "pixel"},
      {detector.get(), "Center_2", "beam_center_y", "pixel"},
      {beam.get(), "WaveLength", "incident_wavelength", "m"},
  };
  for (const Field& field : fields) {
    double v = 0.0;
    if (olm_foreign_key_number(keys, field.key, &v) &&
        !olmnexus_vector(field.group, field.name, {v}, field.units, ""))
      return false;
  }

  OlmH5 process = olmnexus_group(f, "/entry/process", "NXprocess");
  if (!process.valid()) return false;
  std::string program, command, version;
  olmnexus_history(keys, program, command, version);
  if (!olmnexus_text(process.get(), "program", program.empty() ? "tarvex" : program) ||
      !olmnexus_text(process.get(), "version", version.empty() ? olm_libversion() : version) ||
      !olmnexus_text(process.get(), "command_line", command))
    return false;

  OlmH5 frames = olmnexus_group(f, OLMNEXUS_FRAMES, "NXcollection");
  if (!frames.valid() || !olmnexus_int_attr(frames.get(), "memory", out.memory)) return false;
  out.numbers = olmnexus_list(f, OLMNEXUS_IMAGE_NUMBER, false);
  out.headers = olmnexus_list(f, OLMNEXUS_HEADER, true);
  out.error_headers = olmnexus_list(f, OLMNEXUS_ERROR_HEADER, true);
  out.stacks[OLMNEXUS_STACK_DATA] = olmnexus_stack(out, OLMNEXUS_STACK_DATA);
  out.stacks[OLMNEXUS_STACK_MASK] = olmnexus_stack(out, OLMNEXUS_STACK_MASK);
  return out.numbers.valid() && out.headers.valid() && out.error_headers.valid() &&
         out.stacks[OLMNEXUS_STACK_DATA].valid() && out.stacks[OLMNEXUS_STACK_MASK].valid();
}

// ---------------------------------------------------------------------------
// Writing a block.

// The frame of an image number, a new one at the end when it has none.
bool olmnexus_frame(OlmNexusFile& out, int32_t number, hsize_t* pframe) {
  auto it = out.index.find(number);
  if (it != out.index.end()) {
    *pframe = it->second;
    return true;
  }
  const hsize_t frame = out.frames;
  out.frames = frame + 1;  // taken back by the caller when a step fails
  for (const OlmH5* ds : {&out.stacks[0], &out.stacks[1], &out.stacks[2], &out.headers,
                          &out.error_headers, &out.numbers})
    if (ds->valid() && !olmnexus_extend(ds->get(), frame + 1)) return false;
  if (!olmnexus_put(out.numbers.get(), frame, H5T_NATIVE_INT32, &number)) return false;
  out.index[number] = frame;
  *pframe = frame;
  return true;
}

// Shrinks every stack and list back to `frames` frames after a failed write
// of a new frame (best effort: the disk may refuse even that).
void olmnexus_take_back(OlmNexusFile& out, hsize_t frames, int32_t number) {
  for (const OlmH5* ds : {&out.stacks[0], &out.stacks[1], &out.stacks[2], &out.headers,
                          &out.error_headers, &out.numbers}) {
    if (!ds->valid()) continue;
    OlmH5 space(H5Dget_space(ds->get()), H5Sclose);
    hsize_t dims[3] = {0, 0, 0};
    if (!space.valid() || H5Sget_simple_extent_dims(space.get(), dims, nullptr) < 1) continue;
    dims[0] = frames;
    H5Dset_extent(ds->get(), dims);
  }
  out.index.erase(number);
  out.frames = frames;
  H5Fflush(out.file.get(), H5F_SCOPE_LOCAL);
}

// The block's array as machine floats in out.values; the frame size checked.
bool olmnexus_values(OlmNexusFile& out, Data_Block& block, std::string& message) {
  const int32_t* dim = block.Array.DataDim();
  if (!dim || dim[0] < 1 || !block.Array.Buffer.Data()) {
    message = "image " + block.BlockKey + " has no data array";
    return false;
  }
  const hsize_t cols = static_cast<hsize_t>(dim[1]);
  const hsize_t rows = dim[0] >= 2 ? static_cast<hsize_t>(dim[2]) : 1;
  for (int32_t k = 3; k <= dim[0]; ++k)
    if (dim[k] != 1) {
      message = "image " + block.BlockKey + " has more than two dimensions";
      return false;
    }
  if (out.rows != 0 && (rows != out.rows || cols != out.cols)) {
    message = "image " + block.BlockKey + " has " + std::to_string(cols) + " x " +
              std::to_string(rows) + " pixels, the frames of the file " + std::to_string(out.cols) +
              " x " + std::to_string(out.rows);
    return false;
  }
  const size_t n = static_cast<size_t>(rows * cols);
  out.pixels = n;
  // A band of at least OLMNEXUS_BAND_BYTES of floats and 8 rows; the whole
  // frame when its chunk is filtered (a part would make the library read,
  // decode and encode the chunk again for every band).
  const bool filtered = out.bitshuffle || olm_is_compressed(out.compression);
  const size_t band = filtered ? n
                               : std::min(n, std::max(static_cast<size_t>(cols) * 8,
                                                      OLMNEXUS_BAND_BYTES / sizeof(float)));
  out.buffers = filtered ? &out.own : &olmnexus_shared_buffers();
  OlmNexusBuffers& b = *out.buffers;
  if (band > b.band_capacity) {
    b.band_capacity = 0;
    b.band = fault_new_array<float>(band);
    b.band_mask = fault_new_array<uint8_t>(band);
    b.band_capacity = b.band && b.band_mask ? band : 0;
    if (!b.band_capacity) throw std::bad_alloc();
  }
  // Floats of this machine are taken as they are (read by the dummy pass),
  // anything else converted into values first.
  const Data_Array& a = block.Array;
  if (a.DataType == OLM_DT_FLOAT_VALUE && a.DataByteOrder == olm_byteorder() &&
      a.DataRasterConfiguration == 1 && a.DataValueOffset == 0 && a.DataLen >= n * sizeof(float)) {
    out.source = static_cast<const float*>(a.Buffer.Data());
  } else {
    if (n > out.capacity) {
      out.values = fault_new_array<float>(n);
      out.capacity = out.values ? n : 0;
      if (!out.capacity) throw std::bad_alloc();
    }
    out.source = out.values.get();
    int errval = RoutineSucceeded;
    olm_renorm_data_array(block.Array, out.values.get(), n * sizeof(float), OLM_MT_FLOAT, &errval);
    if (errval != RoutineSucceeded) {
      message = "image " + block.BlockKey + " cannot be converted to float";
      return false;
    }
  }
  out.rows = rows;
  out.cols = cols;
  return true;
}

// One pass over a frame: v = NaN and mask 1 where src is a dummy (when
// dummies are in effect), else src, or for errors its square root (NaN for a
// negative variance). Branch-free, so that it runs on every vector lane.
void olmnexus_dummies(const float* src, size_t n, bool dummies, float d, float dd, bool errors,
                      float* v, uint8_t* mask) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (!dummies) d = 0.0f, dd = -1.0f;  // |x - d| <= -1 never holds
  if (errors) {
    for (size_t i = 0; i < n; ++i) {
      const float x = src[i];
      const bool dummy = std::fabs(x - d) <= dd || x < 0.0f;
      v[i] = dummy ? nan : std::sqrt(x);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const float x = src[i];
    const bool dummy = std::fabs(x - d) <= dd;
    mask[i] = dummy;
    v[i] = dummy ? nan : x;
  }
}

// Bytes of a packed mask chunk of `pixels` pixels.
size_t olmnexus_mask_bytes(size_t pixels) {
  return OLMNEXUS_MASK_HEADER + pixels / 8 + 1;
}

// The chunk buffer of a packed mask for a frame of `pixels` pixels, its
// header and the byte after the last pixel's set (made before the file
// changes: it may run out of memory).
void olmnexus_mask_buffer(OlmNexusBuffers& b, size_t pixels) {
  const size_t bytes = olmnexus_mask_bytes(pixels);
  if (bytes > b.mask_chunk_capacity) {
    b.mask_chunk_capacity = 0;
    b.mask_chunk = fault_new_array<uint8_t>(bytes);
    b.mask_chunk_capacity = b.mask_chunk ? bytes : 0;
    if (!b.mask_chunk_capacity) throw std::bad_alloc();
    std::memcpy(b.mask_chunk.get(), OLMNEXUS_MASK_HEAD, OLMNEXUS_MASK_HEADER);
  }
  b.mask_chunk[bytes - 1] = 0;
}

// The file's descriptor when the library reads and writes it through its own
// POSIX driver (else -1).
int olmnexus_descriptor(hid_t file) {
  OlmH5 fapl(H5Fget_access_plist(file), H5Pclose);
  int* handle = nullptr;
  if (!fapl.valid() || H5Pget_driver(fapl.get()) != H5FD_SEC2 ||
      H5Fget_vfd_handle(file, fapl.get(), reinterpret_cast<void**>(&handle)) < 0 || !handle)
    return -1;
  return *handle;
}

// Reserves the disk blocks of a new frame's chunks (they are written at the
// end of the file) before the frame is written: the system then takes the
// writes into blocks it has, without reserving them block by block. The
// file's size and bytes stay as they are; where the file system has no such
// reservation, or the disk is full, the frame is written as before.
void olmnexus_reserve(const OlmNexusFile& out, off_t bytes) {
  struct stat st {};
  if (::fstat(out.fd, &st) == 0)
    (void)::fallocate(out.fd, FALLOC_FL_KEEP_SIZE, st.st_size, bytes + OLMNEXUS_RESERVE_SLACK);
}

// Gives back the reserved blocks past the end of the file (the file's size
// set to itself): the file holds no blocks beyond its bytes after a frame.
void olmnexus_release(const OlmNexusFile& out) {
  struct stat st {};
  if (::fstat(out.fd, &st) == 0) (void)::ftruncate(out.fd, st.st_size);
}

// Writes a data block (chain 1) or its variances (chain -1) as a frame.
bool olmnexus_write(OlmNexusFile& out, Data_Block& block, int* perrval) {
  OlmHdf5Guard guard(olm_hdf5_lock());
  std::string message;
  int32_t chain = 0, number = 0;
  if (!olm_foreign_frame_of(block, &number, &chain)) {
    olmnexus_report(
        out.fname, "only images (and their variances) can be written, not block " + block.BlockKey);
    *perrval = WriteDataError;
    return false;
  }
  const bool errors = chain < 0;
  const int32_t memory = errors ? -chain : chain;
  if (out.memory == 0) out.memory = memory;
  if (memory != out.memory) {
    olmnexus_report(out.fname, "holds the images of memory " + std::to_string(out.memory) +
                                   ", not of memory " + std::to_string(memory));
    *perrval = WriteDataError;
    return false;
  }
  if (!out.stacks[OLMNEXUS_STACK_DATA].valid()) {
    out.compression = block.Array.DataCompression;
    out.bitshuffle = olm_output_bitshuffle_setting() != 0;
    if (out.bitshuffle && H5Zfilter_avail(OLMNEXUS_BITSHUFFLE) <= 0) {
      std::fprintf(stderr, "WARNING: %s: no Bitshuffle/LZ4 filter plugin (HDF5_PLUGIN_PATH), %s\n",
                   out.fname.c_str(),
                   olm_is_compressed(out.compression) ? "deflate instead" : "not compressed");
      out.bitshuffle = false;
    }
    out.mask_packed =
        !out.bitshuffle && !olm_is_compressed(out.compression) && olmnexus_scaleoffset_available();
  }
  if (!olmnexus_values(out, block, message)) {
    olmnexus_report(out.fname, message);
    *perrval = WriteDataError;
    return false;
  }
  Symbol_List& keys = block.SymbolList;
  double d = 0.0, dd = 0.0;
  const bool has_dummy = olm_foreign_key_number(keys, "Dummy", &d);
  if (!olm_foreign_key_number(keys, "DDummy", &dd)) dd = DDSET(static_cast<float>(d));
  const float fd = static_cast<float>(d), fdd = static_cast<float>(dd);
  const bool dummies = has_dummy && DUMMYDEFINED(fd, fdd);
  bool ok = true;
  if (!out.stacks[OLMNEXUS_STACK_DATA].valid()) ok = olmnexus_groups(out, keys);
  if (ok && errors && !out.stacks[OLMNEXUS_STACK_ERRORS].valid()) {
    out.stacks[OLMNEXUS_STACK_ERRORS] = olmnexus_stack(out, OLMNEXUS_STACK_ERRORS);
    ok = out.stacks[OLMNEXUS_STACK_ERRORS].valid();
  }
  // The header text and the mask chunk's buffer are made before the file
  // changes (they may run out of memory).
  const bool packed = !errors && out.mask_packed;
  OlmNexusBuffers& b = *out.buffers;
  if (ok && packed) olmnexus_mask_buffer(b, out.pixels);
  const auto known = out.index.find(number);
  const hsize_t sequence = (known != out.index.end() ? known->second : out.frames) + 1;
  const std::string header = olm_foreign_header_text(
      block, static_cast<uint32_t>(sequence), static_cast<uint64_t>(out.pixels) * sizeof(float));
  hsize_t frame = 0;
  const hsize_t before = out.frames;
  ok = ok && olmnexus_frame(out, number, &frame);
  out.last = frame;
  // A new frame without filters takes a known number of bytes (what a
  // reservation that failed half-way holds is given back too).
  const bool filtered = out.bitshuffle || olm_is_compressed(out.compression);
  const bool reserved = ok && out.frames > before && !filtered && out.fd >= 0;
  if (reserved)
    olmnexus_reserve(out, static_cast<off_t>(out.pixels * sizeof(float) +
                                             (packed   ? olmnexus_mask_bytes(out.pixels)
                                              : errors ? 0
                                                       : out.pixels)));
  // The frame band by band: each band is passed for dummies and written while
  // it is still in the cache (a chunk of a frame without filters is written
  // in place, piece by piece); a packed mask is written whole at the end.
  // Bands of a multiple of 8 rows begin at a byte of the packed mask.
  hsize_t band_rows = static_cast<hsize_t>(b.band_capacity) / out.cols;
  if (band_rows < out.rows) band_rows -= band_rows % 8;
  const hid_t target = out.stacks[errors ? OLMNEXUS_STACK_ERRORS : OLMNEXUS_STACK_DATA].get();
  for (hsize_t row = 0; ok && row < out.rows; row += band_rows) {
    const hsize_t rows = std::min(band_rows, out.rows - row);
    const size_t n = static_cast<size_t>(rows * out.cols);
    const float* src = out.source + static_cast<size_t>(row * out.cols);
    if (packed)
      olmnexus_dummy_bits(src, n, dummies, fd, fdd, b.band.get(),
                          b.mask_chunk.get() + OLMNEXUS_MASK_HEADER + (row * out.cols) / 8);
    else
      olmnexus_dummies(src, n, dummies, fd, fdd, errors, b.band.get(), b.band_mask.get());
    ok = olmnexus_frame_io(target, frame, row, rows, out.cols, H5T_NATIVE_FLOAT, b.band.get(),
                           true) &&
         (errors || packed ||
          olmnexus_frame_io(out.stacks[OLMNEXUS_STACK_MASK].get(), frame, row, rows, out.cols,
                            H5T_NATIVE_UINT8, b.band_mask.get(), true));
  }
  if (ok && packed) {
    const hsize_t offset[3] = {frame, 0, 0};
    ok = olmnexus_ok(H5Dwrite_chunk(out.stacks[OLMNEXUS_STACK_MASK].get(), H5P_DEFAULT, 0, offset,
                                    olmnexus_mask_bytes(out.pixels), b.mask_chunk.get()));
  }
  ok = ok &&
       olmnexus_put_string(errors ? out.error_headers.get() : out.headers.get(), frame, header);
  // Each frame reaches the disk before the next is made: a later failure
  // leaves the frames written before readable.
  ok = ok && olmnexus_ok(H5Fflush(out.file.get(), H5F_SCOPE_LOCAL));
  if (reserved) olmnexus_release(out);
  if (!ok) {
    // A frame this write added is taken back (its chunks read as zeros otherwise).
    if (out.frames > before) olmnexus_take_back(out, before, number);
    olmnexus_report(out.fname, "image " + block.BlockKey + (errors ? " (variances)" : "") +
                                   " could not be written (disk full?)");
    *perrval = WriteDataError;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Frames already in a file.

// Reads frame `frame` of a stack as machine floats; NaN becomes the dummy,
// and errors (square true) become variances (NaN: -1, the variance dummy).
bool olmnexus_read(const std::shared_ptr<OlmNexusFile>& out, int which, hsize_t frame, float dummy,
                   void* target, size_t len, int* perrval) {
  OlmHdf5Guard guard(olm_hdf5_lock());
  const size_t n = static_cast<size_t>(out->rows * out->cols);
  float* v = static_cast<float*>(target);
  if (len < n * sizeof(float) || !out->stacks[which].valid() ||
      !olmnexus_frame_io(out->stacks[which].get(), frame, 0, out->rows, out->cols, H5T_NATIVE_FLOAT,
                         v, false)) {
    olmnexus_report(out->fname, "frame " + std::to_string(frame) + " cannot be read");
    *perrval = CouldNotGetBinaryArray;
    return false;
  }
  const bool square = which == OLMNEXUS_STACK_ERRORS;
  for (size_t i = 0; i < n; ++i) {
    if (std::isnan(v[i]))
      v[i] = square ? -1.0f : dummy;
    else if (square)
      v[i] *= v[i];
  }
  return true;
}

// Gives a block the keys of a stored header and a reader of its frame.
void olmnexus_map_block(Data_Block& block, const std::string& header,
                        const std::shared_ptr<OlmNexusFile>& out, int which, hsize_t frame) {
  Symbol_List stored;
  olmnexus_parse_header(header, stored);
  for (Symbol_Element& e : stored) {
    bool description =
        std::strncmp(e.Key.c_str(), OLMKEY_DIM_PREFIX, std::strlen(OLMKEY_DIM_PREFIX)) == 0;
    for (const char* key : OLMNEXUS_DESCRIPTION_KEYS) description = description || e.Key == key;
    if (!description && !olm_get_string(block.SymbolList, e.Key.c_str()))
      olm_insert_symbol(block.SymbolList, e.Key.c_str(), e.Value.c_str());
  }
  const Symbol_Element* dummy = olm_get_string(block.SymbolList, "Dummy");
  const float d = dummy ? static_cast<float>(std::atof(dummy->String.c_str())) : 0.0f;
  block.ForeignRead = [out, which, frame, d](void* target, size_t len, int* perrval) {
    return olmnexus_read(out, which, frame, d, target, len, perrval);
  };
}

// Opens the stacks and lists of a file this library wrote; false for any other file.
bool olmnexus_open_existing(OlmNexusFile& out) {
  const hid_t f = out.file.get();
  out.numbers = olmnexus_open(f, OLMNEXUS_IMAGE_NUMBER);
  out.headers = olmnexus_open(f, OLMNEXUS_HEADER);
  out.error_headers = olmnexus_open(f, OLMNEXUS_ERROR_HEADER);
  for (int which = 0; which < 3; ++which)
    out.stacks[which] =
        olmnexus_open(f, (std::string(OLMNEXUS_DATA) + "/" + OLMNEXUS_STACK_NAMES[which]).c_str());
  if (!out.numbers.valid() || !out.headers.valid() || !out.error_headers.valid() ||
      !out.stacks[OLMNEXUS_STACK_DATA].valid() || !out.stacks[OLMNEXUS_STACK_MASK].valid())
    return false;
  OlmH5 space(H5Dget_space(out.stacks[OLMNEXUS_STACK_DATA].get()), H5Sclose);
  hsize_t dims[3] = {0, 0, 0};
  if (!space.valid() || H5Sget_simple_extent_ndims(space.get()) != 3) return false;
  H5Sget_simple_extent_dims(space.get(), dims, nullptr);
  OlmH5 nspace(H5Dget_space(out.numbers.get()), H5Sclose);
  hsize_t count = 0;
  if (!nspace.valid() || H5Sget_simple_extent_ndims(nspace.get()) != 1) return false;
  H5Sget_simple_extent_dims(nspace.get(), &count, nullptr);
  if (count != dims[0]) return false;
  out.frames = dims[0];
  out.rows = dims[1];
  out.cols = dims[2];
  out.mask_packed = olmnexus_mask_packed(out.stacks[OLMNEXUS_STACK_MASK].get(), out.rows, out.cols);
  out.memory = 1;
  OlmH5 group(H5Gopen2(f, OLMNEXUS_FRAMES, H5P_DEFAULT), H5Gclose);
  if (group.valid() && H5Aexists(group.get(), "memory") > 0) {
    OlmH5 attr(H5Aopen(group.get(), "memory", H5P_DEFAULT), H5Aclose);
    if (!attr.valid() || H5Aread(attr.get(), H5T_NATIVE_INT32, &out.memory) < 0 || out.memory < 1)
      return false;
  }
  std::vector<int32_t> numbers(static_cast<size_t>(count));
  if (count > 0 && H5Dread(out.numbers.get(), H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                           numbers.data()) < 0)
    return false;
  for (hsize_t i = 0; i < count; ++i) out.index[numbers[static_cast<size_t>(i)]] = i;
  return true;
}

// Enters the frames of an opened file as blocks of chains 1 and -1.
int olmnexus_map(Data_File& file, const std::shared_ptr<OlmNexusFile>& out, bool by_number) {
  Symbol_List* general = &file.GeneralBlock->SymbolList;
  for (const auto& [number, frame] : out->index) {
    const int32_t block_number = by_number ? number : static_cast<int32_t>(frame + 1);
    // Blocks by number carry the file's memory; the reader maps memory 1.
    const int32_t memory = by_number ? out->memory : 1;
    for (int32_t chain : {memory, -memory}) {
      const std::string header =
          olmnexus_get_string(chain > 0 ? out->headers.get() : out->error_headers.get(), frame);
      if (header.empty()) continue;
      Data_Chain* c = olm_insert_chain(file, olm_chain_key(general, chain).c_str());
      if (!c) return CouldNotInsertChain;
      Data_Block* block = nullptr;
      if (by_number || chain < 0) {
        block = olm_insert_block(*c, std::to_string(block_number).c_str());
      } else {
        block = olm_find_block(*c, std::to_string(block_number).c_str());
        if (!block) continue;  // the reader made no such frame
      }
      if (!block) return CouldNotInsertBlock;
      block->Flags.InternalHeader = 1;
      block->Flags.HeaderExternal = 0;
      block->Array.DataExternal = true;
      if (by_number || chain < 0) {
        const std::string cols = std::to_string(out->cols), rows = std::to_string(out->rows);
        olm_put_string(block->SymbolList, (std::string(OLMKEY_DIM_PREFIX) + "1").c_str(),
                       cols.c_str());
        olm_put_string(block->SymbolList, (std::string(OLMKEY_DIM_PREFIX) + "2").c_str(),
                       rows.c_str());
        olm_put_string(block->SymbolList, OLMKEY_DATA_TYPE,
                       olm_datatype2string(OLM_DT_FLOAT_VALUE));
        olm_put_string(block->SymbolList, OLMKEY_BYTE_ORDER, olm_byteorder2string(olm_byteorder()));
      }
      olmnexus_map_block(*block, header, out,
                         chain > 0 ? OLMNEXUS_STACK_DATA : OLMNEXUS_STACK_ERRORS, frame);
    }
  }
  return RoutineSucceeded;
}

// Opens or creates the output file of an entry and installs its writer.
int olmnexus_create(Data_File& file, const char* mode) {
  olm_hdf5_setup();
  OlmHdf5Guard guard(olm_hdf5_lock());
  auto out = std::make_shared<OlmNexusFile>();
  out->fname = file.Name;
  struct stat st {};
  const bool exists = std::strcmp(mode, "new") != 0 && ::stat(file.Name.c_str(), &st) == 0;
  if (std::strcmp(mode, "old") == 0 && !exists) return CouldNotOpenFile;
  // The frames' chunks begin at a page of the file: the system then takes
  // each band of a frame into whole pages.
  OlmH5 access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
  if (!access.valid() ||
      H5Pset_alignment(access.get(), OLMNEXUS_ALIGN_THRESHOLD, OLMNEXUS_ALIGNMENT) < 0)
    return CouldNotOpenFile;
  if (exists) {
    out->file = OlmH5(H5Fopen(file.Name.c_str(), H5F_ACC_RDWR, access.get()), H5Fclose);
    if (!out->file.valid()) {
      olmnexus_report(out->fname,
                      "cannot be opened for writing (damaged, or open in another program)");
      return CouldNotOpenFile;
    }
    if (!olmnexus_open_existing(*out)) {
      olmnexus_report(out->fname,
                      "not a NeXus file written by this program (write it anew with -omod n)");
      return CouldNotOpenFile;
    }
    const int errval = olmnexus_map(file, out, true);
    if (errval != RoutineSucceeded) return errval;
    file.Flags.ExistingFile = 1;
  } else {
    const OlmH5 create = olmnexus_untimed(H5P_FILE_CREATE);
    if (create.valid())
      out->file =
          OlmH5(H5Fcreate(file.Name.c_str(), H5F_ACC_TRUNC, create.get(), access.get()), H5Fclose);
    if (!out->file.valid()) {
      olmnexus_report(out->fname,
                      "cannot be created (a folder missing, or the file open in another program)");
      return CouldNotOpenFile;
    }
  }
  out->fd = olmnexus_descriptor(out->file.get());
  auto writer = std::make_shared<OlmForeignWriter>();
  writer->write = [out](Data_Block& block, int* perrval) {
    bool written = false;
    try {
      written = olmnexus_write(*out, block, perrval);
    } catch (const std::bad_alloc&) {
      *perrval = CouldNotMallocMemory;
    }
    if (!written) return false;
    // The frame can be read back from the file from now on.
    int32_t chain = 0;
    olm_chain_number(block.Chain->ChainKey.c_str(), &chain);
    const hsize_t frame = out->last;
    block.Flags.InternalHeader = 1;
    block.Array.DataExternal = true;
    olm_put_string(block.SymbolList, OLMKEY_DATA_TYPE, olm_datatype2string(OLM_DT_FLOAT_VALUE));
    olm_put_string(block.SymbolList, OLMKEY_BYTE_ORDER, olm_byteorder2string(olm_byteorder()));
    olm_delete_string(block.SymbolList, OLMKEY_COMPRESSION);
    olm_delete_string(block.SymbolList, OLMKEY_RASTER_CONFIGURATION);
    olm_delete_string(block.SymbolList, OLMKEY_DATA_VALUE_OFFSET);
    const Symbol_Element* dummy = olm_get_string(block.SymbolList, "Dummy");
    const float d = dummy ? static_cast<float>(std::atof(dummy->String.c_str())) : 0.0f;
    const int which = chain > 0 ? OLMNEXUS_STACK_DATA : OLMNEXUS_STACK_ERRORS;
    block.ForeignRead = [out, which, frame, d](void* target, size_t len, int* perr) {
      return olmnexus_read(out, which, frame, d, target, len, perr);
    };
    return true;
  };
  writer->finish = [out](int* perrval) {
    OlmHdf5Guard g(olm_hdf5_lock());
    for (OlmH5& ds : out->stacks) ds.reset();
    out->numbers.reset();
    out->headers.reset();
    out->error_headers.reset();
    if (out->file.reset()) return true;
    *perrval = CouldNotCloseFile;
    return false;
  };
  file.Writer = writer;
  return RoutineSucceeded;
}

}  // namespace

int create_hdf5_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  // "old" on a file this library did not write opens it for reading, as before.
  if (fname && mode && std::strcmp(mode, "old") == 0) {
    olm_hdf5_setup();
    OlmHdf5Guard guard(olm_hdf5_lock());
    OlmH5 f(H5Fopen(fname, H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    if (f.valid() && H5Lexists(f.get(), OLMNEXUS_FRAMES, H5P_DEFAULT) <= 0)
      return open_as_hdf5_file(fname, mode, pErrorValue, pstatus);
  }
  return olm_open_foreign_output(fname, mode, CouldNotOpenFile, olmnexus_create, pErrorValue,
                                 pstatus);
}

void olm_hdf5_own_keys(int64_t h5file, Data_File& file) {
  OlmHdf5Guard guard(olm_hdf5_lock());
  auto out = std::make_shared<OlmNexusFile>();
  out->fname = file.Name;
  // The reader keeps its own identifier; this one is a second handle on the file.
  out->file = OlmH5(H5Freopen(static_cast<hid_t>(h5file)), H5Fclose);
  if (!out->file.valid() || !olmnexus_open_existing(*out)) return;
  olmnexus_map(file, out, false);
}
