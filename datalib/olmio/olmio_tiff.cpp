// olmio: TIFF image files mapped into the file table. Page p (from 1) becomes
// block p of chain 1; its array is decoded page by page when it is read.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr const char* OLMTIFF_OPEN_ERROR = "ERROR: open_as_tiff_file:";
constexpr const char* OLMTIFF_READ_ERROR = "ERROR: get_binary_array:";

// The last message the TIFF library reported on this thread.
thread_local std::string olmtiff_message;

void olmtiff_error_handler(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  olmtiff_message = module && *module ? std::string(module) + ": " + text : std::string(text);
}

// The TIFF library prints its errors and warnings itself unless told not to:
// errors are kept for our own messages, warnings (unknown private tags of
// detector software, for instance) are dropped.
void olmtiff_quiet() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(olmtiff_error_handler);
    TIFFSetWarningHandler(nullptr);
  });
}

struct OlmTiffCloser {
  void operator()(TIFF* tif) const {
    if (tif) TIFFClose(tif);
  }
};
using OlmTiffHandle = std::shared_ptr<TIFF>;

// What one page holds: its size and the data type of its pixels.
struct OlmTiffPage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int DataType = OLM_DT_INVALID;
  size_t Item = 0;  // bytes per pixel
};

// The data type of pixels with the given sample format and bits, or
// OLM_DT_INVALID when it has none.
int olmtiff_datatype(uint16_t format, uint16_t bits) {
  switch (format) {
    case SAMPLEFORMAT_UINT:
      return bits == 8    ? OLM_DT_UNSIGNED_BYTE
             : bits == 16 ? OLM_DT_UNSIGNED_SHORT
             : bits == 32 ? OLM_DT_UNSIGNED_INTEGER
                          : OLM_DT_INVALID;
    case SAMPLEFORMAT_INT:
      return bits == 8    ? OLM_DT_SIGNED_BYTE
             : bits == 16 ? OLM_DT_SIGNED_SHORT
             : bits == 32 ? OLM_DT_SIGNED_INTEGER
                          : OLM_DT_INVALID;
    case SAMPLEFORMAT_IEEEFP:
      return bits == 32 ? OLM_DT_FLOAT_VALUE : bits == 64 ? OLM_DT_DOUBLE_VALUE : OLM_DT_INVALID;
    default:
      return OLM_DT_INVALID;
  }
}

// Reads the description of the current page. False with a message when the
// page is not a single-channel image of a supported pixel type and size.
bool olmtiff_page(TIFF* tif, OlmTiffPage& page, std::string& message) {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, format = 0;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1) {
    message = "no image size";
    return false;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  if (samples != 1) {
    message = std::to_string(samples) + " samples per pixel, only 1 is read";
    return false;
  }
  page.DataType = olmtiff_datatype(format, bits);
  if (page.DataType == OLM_DT_INVALID) {
    message = "unsupported pixel type (sample format " + std::to_string(format) + ", " +
              std::to_string(bits) + " bits)";
    return false;
  }
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (width == 0 || height == 0 ||
      width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
      pixels > std::numeric_limits<uint32_t>::max()) {
    message =
        "image size " + std::to_string(width) + " x " + std::to_string(height) + " out of range";
    return false;
  }
  page.Width = width;
  page.Height = height;
  page.Item = olm_data_sizeof(page.DataType);
  return true;
}

// Copies rows [row0, row0 + rows) of a decoded strip or tile (chunkwidth
// pixels per row, starting at column col0) into the page at target.
void olmtiff_copy(unsigned char* target, const OlmTiffPage& page, const unsigned char* chunk,
                  uint32_t chunkwidth, uint32_t row0, uint32_t rows, uint32_t col0) {
  const uint32_t cols = std::min(chunkwidth, page.Width - col0);
  for (uint32_t r = 0; r < rows; ++r) {
    std::memcpy(target + ((static_cast<size_t>(row0) + r) * page.Width + col0) * page.Item,
                chunk + static_cast<size_t>(r) * chunkwidth * page.Item, cols * page.Item);
  }
}

// Decodes page index (from 0) into target (len bytes: the page's pixels in
// the machine's byte order, first row first). False with a message on error.
bool olmtiff_read_page(TIFF* tif, uint16_t index, void* target, size_t len, std::string& message) {
  olmtiff_message.clear();
  OlmTiffPage page;
  if (TIFFSetDirectory(tif, index) != 1) {
    message = "page " + std::to_string(index + 1) + " not found" +
              (olmtiff_message.empty() ? "" : " (" + olmtiff_message + ")");
    return false;
  }
  if (!olmtiff_page(tif, page, message)) return false;
  if (len != static_cast<size_t>(page.Width) * page.Height * page.Item) {
    message = "page " + std::to_string(index + 1) + " does not have the size of its header";
    return false;
  }
  unsigned char* out = static_cast<unsigned char*>(target);
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t chunkwidth = page.Width, chunkheight = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunkwidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunkheight);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunkheight);
    if (chunkheight > page.Height) chunkheight = page.Height;
  }
  const uint64_t chunkbytes = static_cast<uint64_t>(chunkwidth) * chunkheight * page.Item;
  if (chunkwidth == 0 || chunkheight == 0 || chunkbytes > std::numeric_limits<uint32_t>::max()) {
    message = "bad strip or tile size";
    return false;
  }
  std::unique_ptr<unsigned char[]> chunk = fault_new_array<unsigned char>(chunkbytes);
  if (!chunk) {
    message = "out of memory";
    return false;
  }
  for (uint32_t row = 0; row < page.Height; row += chunkheight) {
    const uint32_t rows = std::min(chunkheight, page.Height - row);
    for (uint32_t col = 0; col < (tiled ? page.Width : 1u); col += chunkwidth) {
      const tmsize_t got =
          tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, col, row, 0, 0), chunk.get(),
                                      static_cast<tmsize_t>(chunkbytes))
                : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), chunk.get(),
                                       static_cast<tmsize_t>(chunkbytes));
      const uint64_t needed =
          static_cast<uint64_t>(tiled ? chunkheight : rows) * chunkwidth * page.Item;
      if (got < 0 || static_cast<uint64_t>(got) < needed) {
        message = "page " + std::to_string(index + 1) + ": cannot decode " +
                  (tiled ? "tile" : "strip") + " at row " + std::to_string(row) +
                  (olmtiff_message.empty() ? "" : " (" + olmtiff_message + ")");
        return false;
      }
      olmtiff_copy(out, page, chunk.get(), chunkwidth, row, rows, col);
    }
  }
  return true;
}

// Gives a block the description of a page and the reader of its pixels.
void olmtiff_page_block(Data_Block& block, const OlmTiffPage& page, const OlmTiffHandle& tif,
                        uint16_t index, const std::string& fname) {
  block.Flags.InternalHeader = 1;
  block.Flags.HeaderExternal = 0;
  block.Array.DataExternal = true;
  Symbol_List& keys = block.SymbolList;
  olm_put_string(keys, "Dim_1", std::to_string(page.Width).c_str());
  olm_put_string(keys, "Dim_2", std::to_string(page.Height).c_str());
  olm_put_string(keys, "DataType", olm_datatype2string(page.DataType));
  olm_put_string(keys, "ByteOrder", olm_byteorder2string(olm_byteorder()));
  olm_put_string(keys, OLMKEY_COMPRESSION, olm_compression2string(UnCompressed));
  block.ForeignRead = [tif, index, fname](void* target, size_t len, int* perrval) {
    std::string message;
    if (olmtiff_read_page(tif.get(), index, target, len, message)) return true;
    libmsg_printf("%s %s: %s\n", OLMTIFF_READ_ERROR, fname.c_str(), message.c_str());
    *perrval = CouldNotGetBinaryArray;
    return false;
  };
}

// Builds chain 1 with a block for every page. Returns the error value; the
// message says what is wrong.
int olmtiff_map(Data_File& file, const OlmTiffHandle& tif, std::string& message) {
  Symbol_List& general = file.GeneralBlock->SymbolList;
  Data_Chain* chain = olm_insert_chain(file, olm_chain_key(&general, 1).c_str());
  if (!chain) return CouldNotInsertChain;
  uint32_t index = 0;
  do {
    if (index > std::numeric_limits<uint16_t>::max()) {
      message = "more than 65536 pages";
      return CouldNotOpenFile;
    }
    OlmTiffPage page;
    if (!olmtiff_page(tif.get(), page, message)) {
      message = "page " + std::to_string(index + 1) + ": " + message;
      return CouldNotOpenFile;
    }
    Data_Block* block = olm_insert_block(*chain, std::to_string(index + 1).c_str());
    if (!block) return CouldNotInsertBlock;
    olmtiff_page_block(*block, page, tif, static_cast<uint16_t>(index), file.Name);
    ++index;
  } while (TIFFReadDirectory(tif.get()) == 1);
  return RoutineSucceeded;
}

}  // namespace

void olm_tiff_quiet() {
  olmtiff_quiet();
}

bool olm_is_tiff_signature(const unsigned char* head, size_t n) {
  if (n < 4) return false;
  const bool little =
      head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
  const bool big =
      head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
  return little || big;
}

int open_as_tiff_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  if (!fname || !mode || (std::strcmp(mode, "old") != 0 && std::strcmp(mode, "read") != 0)) {
    olm_set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  olmtiff_quiet();
  olmtiff_message.clear();
  // Read with plain reads, not through a memory map: a file that shrinks
  // while it is open (a detector still writing it, a copy cut short) must
  // give an error, not a bus error.
  OlmTiffHandle tif(TIFFOpen(fname, "rm"), OlmTiffCloser());
  if (!tif) {
    libmsg_printf("%s %s: not a readable TIFF file (%s)\n", OLMTIFF_OPEN_ERROR, fname,
                  olmtiff_message.c_str());
    olm_set_result(pErrorValue, pstatus, CouldNotOpenFile);
    return -1;
  }
  std::string message;
  const int stream = olm_open_foreign_file(
      fname, mode, CouldNotOpenFile,
      [&tif, &message](Data_File& file) {
        int errval = olmtiff_map(file, tif, message);
        if (errval == RoutineSucceeded && !olm_open_foreign_stream(file)) errval = CouldNotOpenFile;
        return errval;
      },
      pErrorValue, pstatus);
  if (stream < 0 && !message.empty())
    libmsg_printf("%s %s: %s\n", OLMTIFF_OPEN_ERROR, fname, message.c_str());
  return stream;
}
