// olmio: TIFF output. Each image (chain 1) becomes one float32 page of the
// file, its variances (chain -1) the page of the same place in
// "<name>_var.tif"; dummy pixels are NaN (or keep the dummy value, see
// olm_set_output_dummies), the page's ImageDescription holds the image's
// header text as the OLM writer writes it. A new image is appended as a
// page; an image written again replaces its page (the file is copied).
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datalib/fault.h"
#include "datalib/ipol.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr const char* OLMTIFFW_ERROR = "ERROR: TIFF output";
constexpr const char* OLMTIFFW_VARIANCE_SUFFIX = "_var";

struct OlmTiffWCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using OlmTiffW = std::unique_ptr<TIFF, OlmTiffWCloser>;

// One TIFF file of the output (the images, or their variances).
struct OlmTiffOut {
  std::string path;
  OlmTiffW tif;                  // open for appending once a page exists
  std::vector<int32_t> numbers;  // image number of each page
  uint32_t width = 0, height = 0;
};

struct OlmTiffWriter {
  OlmTiffOut pages[2];  // 0: images, 1: variances
  std::vector<float> values;
  std::string description;
};

void olmtiffw_report(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "%s %s: %s\n", OLMTIFFW_ERROR, path.c_str(), message.c_str());
}

// The name of the variance file: "_var" before the name's ending.
std::string olmtiffw_variance_name(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return name + OLMTIFFW_VARIANCE_SUFFIX;
  return name.substr(0, dot) + OLMTIFFW_VARIANCE_SUFFIX + name.substr(dot);
}

bool olmtiffw_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Writes one float32 page at the current directory of tif.
bool olmtiffw_page(TIFF* tif, uint32_t width, uint32_t height, const float* values,
                   const std::string& description, int32_t compression) {
  if (TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) != 1 ||
      TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) != 1 ||
      TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) != 1 ||
      TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) != 1 ||
      TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) != 1 ||
      TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) != 1 ||
      TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 1 ||
      TIFFSetField(tif, TIFFTAG_COMPRESSION,
                   olm_is_compressed(compression) ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE) !=
          1 ||
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) != 1 ||
      TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) != 1)
    return false;
  uint32_t rows = 0;
  TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  if (rows == 0) rows = height;
  for (uint32_t row = 0, strip = 0; row < height; row += rows, ++strip) {
    const uint32_t n = std::min(rows, height - row);
    if (fault_fails(FAULT_WRITE)) return false;
    const tmsize_t bytes = static_cast<tmsize_t>(n) * width * sizeof(float);
    if (TIFFWriteEncodedStrip(tif, strip,
                              const_cast<float*>(values + static_cast<size_t>(row) * width),
                              bytes) != bytes)
      return false;
  }
  return !fault_fails(FAULT_WRITE) && TIFFWriteDirectory(tif) == 1 && TIFFFlush(tif) == 1;
}

// Reads the current page of tif (float32, as written here) into values and
// its description; false when the page is not such a page.
bool olmtiffw_read_page(TIFF* tif, std::vector<float>& values, std::string& description,
                        uint32_t* pwidth, uint32_t* pheight) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, format = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1)
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  char* text = nullptr;
  if (bits != 32 || samples != 1 || format != SAMPLEFORMAT_IEEEFP || TIFFIsTiled(tif) ||
      TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) != 1 || !text ||
      olm_header_start(text, std::strlen(text)) == 0)
    return false;
  description = text;
  fault_before_growth();
  values.resize(static_cast<size_t>(width) * height);
  for (uint32_t row = 0; row < height; ++row)
    if (TIFFReadScanline(tif, values.data() + static_cast<size_t>(row) * width, row, 0) != 1)
      return false;
  *pwidth = width;
  *pheight = height;
  return true;
}

// The image number stored in a page's header text (its "Image" key), else fallback.
int32_t olmtiffw_page_number(const std::string& description, int32_t fallback) {
  Symbol_List keys;
  int errval = RoutineSucceeded;
  olm_read_header_text(description.data(), description.size(), 0, OLM_READ_ALL_KEYS, keys, nullptr,
                       &errval);
  double v = 0.0;
  if (errval != RoutineSucceeded || !olm_foreign_key_number(keys, OLMKEY_IMAGE, &v) ||
      v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return fallback;
  return static_cast<int32_t>(v);
}

// Reads the pages of an existing output file; false when it is no TIFF file
// written here.
bool olmtiffw_scan(OlmTiffOut& out, std::vector<std::string>* headers) {
  OlmTiffW tif(TIFFOpen(out.path.c_str(), "rm"));
  if (!tif) return false;
  std::vector<float> values;
  std::string description;
  do {
    if (!olmtiffw_read_page(tif.get(), values, description, &out.width, &out.height)) return false;
    out.numbers.push_back(
        olmtiffw_page_number(description, static_cast<int32_t>(out.numbers.size() + 1)));
    if (headers) headers->push_back(description);
  } while (TIFFReadDirectory(tif.get()) == 1);
  return true;
}

// Writes the page of an image: appended, or in the place of the page that
// has its number (the file is then copied with that page replaced).
bool olmtiffw_put(OlmTiffOut& out, int32_t number, const std::vector<float>& values, uint32_t width,
                  uint32_t height, const std::string& description, int32_t compression) {
  size_t place = out.numbers.size();
  for (size_t i = 0; i < out.numbers.size(); ++i)
    if (out.numbers[i] == number) place = i;
  if (place == out.numbers.size()) {
    if (!out.tif) {
      out.tif.reset(TIFFOpen(out.path.c_str(), out.numbers.empty() ? "w" : "a"));
      if (!out.tif) return false;
    }
    if (!olmtiffw_page(out.tif.get(), width, height, values.data(), description, compression))
      return false;
    out.numbers.push_back(number);
    return true;
  }
  // Replacing: every page copied into a new file, which then takes the name.
  out.tif.reset();
  const std::string temp = out.path + ".new";
  {
    OlmTiffW in(TIFFOpen(out.path.c_str(), "rm"));
    OlmTiffW copy(TIFFOpen(temp.c_str(), "w"));
    if (!in || !copy) return false;
    std::vector<float> page;
    std::string text;
    uint32_t w = 0, h = 0;
    size_t i = 0;
    do {
      bool ok = i == place ? olmtiffw_page(copy.get(), width, height, values.data(), description,
                                           compression)
                           : olmtiffw_read_page(in.get(), page, text, &w, &h) &&
                                 olmtiffw_page(copy.get(), w, h, page.data(), text, compression);
      if (!ok) {
        copy.reset();
        std::remove(temp.c_str());
        return false;
      }
      ++i;
    } while (TIFFReadDirectory(in.get()) == 1);
  }
  return std::rename(temp.c_str(), out.path.c_str()) == 0;
}

// Writes an image (chain 1) or its variances (chain -1) as a page.
bool olmtiffw_write(OlmTiffWriter& w, Data_Block& block, int* perrval) {
  *perrval = WriteDataError;
  int32_t chain = 0, number = 0;
  if (!olm_foreign_frame_of(block, &number, &chain)) {
    olmtiffw_report(
        w.pages[0].path,
        "only images (and their variances) can be written, not block " + block.BlockKey);
    return false;
  }
  if (chain != 1 && chain != -1) {
    olmtiffw_report(w.pages[0].path,
                    "TIFF output holds the images of memory 1 only, not of memory " +
                        std::to_string(chain < 0 ? -chain : chain));
    return false;
  }
  OlmTiffOut& out = w.pages[chain == 1 ? 0 : 1];
  const int32_t* dim = block.Array.DataDim();
  if (!dim || dim[0] < 1 || !block.Array.Buffer.Data() || dim[1] < 1 ||
      (dim[0] >= 2 && dim[2] < 1)) {
    olmtiffw_report(out.path, "image " + block.BlockKey + " has no data array");
    return false;
  }
  for (int32_t k = 3; k <= dim[0]; ++k)
    if (dim[k] != 1) {
      olmtiffw_report(out.path, "image " + block.BlockKey + " has more than two dimensions");
      return false;
    }
  const uint32_t width = static_cast<uint32_t>(dim[1]);
  const uint32_t height = dim[0] >= 2 ? static_cast<uint32_t>(dim[2]) : 1;
  const size_t n = static_cast<size_t>(width) * height;
  const int32_t compression = block.Array.DataCompression;
  fault_before_growth();
  w.values.resize(n);
  int errval = RoutineSucceeded;
  olm_renorm_data_array(block.Array, w.values.data(), n * sizeof(float), OLM_MT_FLOAT, &errval);
  if (errval != RoutineSucceeded) {
    olmtiffw_report(out.path, "image " + block.BlockKey + " cannot be converted to float");
    return false;
  }
  double d = 0.0, dd = 0.0;
  if (!olm_output_dummies_setting() && olm_foreign_key_number(block.SymbolList, "Dummy", &d)) {
    if (!olm_foreign_key_number(block.SymbolList, "DDummy", &dd)) dd = DDSET(static_cast<float>(d));
    const float fd = static_cast<float>(d), fdd = static_cast<float>(dd);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float& v : w.values)
      if (DUMMY(v, fd, fdd)) v = nan;
  }
  w.description = olm_foreign_header_text(block, static_cast<uint32_t>(out.numbers.size() + 1),
                                          static_cast<uint64_t>(n) * sizeof(float));
  if (!olmtiffw_put(out, number, w.values, width, height, w.description, compression)) {
    olmtiffw_report(out.path, "image " + block.BlockKey + " could not be written (disk full?)");
    return false;
  }
  *perrval = RoutineSucceeded;
  return true;
}

// Opens the output of an entry: an existing file's pages become blocks with
// their header keys; installs the writer.
int olmtiffw_open(Data_File& file, const char* mode) {
  olm_tiff_quiet();
  auto w = std::make_shared<OlmTiffWriter>();
  w->pages[0].path = file.Name;
  w->pages[1].path = olmtiffw_variance_name(file.Name);
  const bool keep = std::strcmp(mode, "new") != 0;
  if (std::strcmp(mode, "old") == 0 && !olmtiffw_exists(file.Name)) return CouldNotOpenFile;
  Symbol_List* general = &file.GeneralBlock->SymbolList;
  for (int k = 0; k < 2; ++k) {
    OlmTiffOut& out = w->pages[k];
    if (!keep || !olmtiffw_exists(out.path)) {
      if (olmtiffw_exists(out.path)) std::remove(out.path.c_str());
      continue;
    }
    std::vector<std::string> headers;
    if (!olmtiffw_scan(out, &headers)) {
      olmtiffw_report(out.path,
                      "not a TIFF file written by this program (write it anew with -omod n)");
      return CouldNotOpenFile;
    }
    Data_Chain* chain = olm_insert_chain(file, olm_chain_key(general, k == 0 ? 1 : -1).c_str());
    if (!chain) return CouldNotInsertChain;
    for (size_t i = 0; i < out.numbers.size(); ++i) {
      Data_Block* block = olm_insert_block(*chain, std::to_string(out.numbers[i]).c_str());
      if (!block) return CouldNotInsertBlock;
      block->Flags.InternalHeader = 1;
      block->Flags.HeaderExternal = 0;
      int errval = RoutineSucceeded;
      olm_read_header_text(headers[i].data(), headers[i].size(), 0, OLM_READ_ALL_KEYS,
                           block->SymbolList, nullptr, &errval);
    }
    if (k == 0) file.Flags.ExistingFile = 1;
  }
  auto writer = std::make_shared<OlmForeignWriter>();
  writer->write = [w](Data_Block& block, int* perrval) {
    try {
      return olmtiffw_write(*w, block, perrval);
    } catch (const std::bad_alloc&) {
      *perrval = CouldNotMallocMemory;
      return false;
    }
  };
  writer->finish = [w](int*) {
    for (OlmTiffOut& out : w->pages) out.tif.reset();
    return true;
  };
  file.Writer = writer;
  return RoutineSucceeded;
}

}  // namespace

int create_tiff_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  // "old" on a file this library did not write opens it for reading, as before.
  if (fname && mode && std::strcmp(mode, "old") == 0) {
    olm_tiff_quiet();
    OlmTiffOut out;
    out.path = fname;
    if (olmtiffw_exists(out.path) && !olmtiffw_scan(out, nullptr))
      return open_as_tiff_file(fname, mode, pErrorValue, pstatus);
  }
  return olm_open_foreign_output(fname, mode, CouldNotOpenFile, olmtiffw_open, pErrorValue,
                                 pstatus);
}
