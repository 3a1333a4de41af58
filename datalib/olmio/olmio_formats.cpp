// olmio: the formats of the file table other than OLM, one row each. A new
// format is one file with its open (and write) functions and one row here.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

// The build says which formats it has (CMake options TARVEX_HDF5, TARVEX_TIFF); both by default.
#ifndef TARVEX_HDF5
#define TARVEX_HDF5 1
#endif
#ifndef TARVEX_TIFF
// Set only when the build gave no value, so a build with TARVEX_TIFF=0 drops the TIFF row below.
#define TARVEX_TIFF 1
#endif
#include "datalib/numio/numio.h"
#include "datalib/strlib.h"

// The table is built on the first call and lives until the program ends, so the row pointers
// handed out by the lookups below stay valid. Both lookups take the first row that matches, so row
// order decides between overlapping formats.
const std::vector<OlmFormat>& olm_formats() {
  static const std::vector<OlmFormat> rows = {
#if TARVEX_HDF5
    {"NeXus/HDF5", olm_is_hdf5_signature, ".h5;.hdf5;.nxs;.nx5", open_as_hdf5_file,
     create_hdf5_file},
#endif
#if TARVEX_TIFF
    {"TIFF", olm_is_tiff_signature, ".tif;.tiff", open_as_tiff_file, create_tiff_file},
#endif
    {"BSL", nullptr, "", open_as_bsl_file, nullptr},
  };
  return rows;
}

// Picks the format by the first bytes of a file. A row without a signature, here BSL, cannot be
// recognised and is returned only after every signature has failed, wherever it stands in the
// table.
const OlmFormat* olm_format_of_head(const unsigned char* head, size_t n) {
  const OlmFormat* fallback = nullptr;
  for (const OlmFormat& row : olm_formats()) {
    if (!row.signature) {
      if (!fallback) fallback = &row;
    } else if (row.signature(head, n)) {
      return &row;
    }
  }
  return fallback;
}

namespace {

// True when the name ends with ending (case-blind).
bool olmformats_ends_with(const char* fname, size_t len, const char* ending, size_t elen) {
  // The strict length test also keeps the subtraction from wrapping, and a name that is nothing
  // but ".h5" does not match.
  return elen > 0 && len > elen && strlib_ncasecmp(fname + len - elen, ending, elen) == 0;
}

}  // namespace

const OlmFormat* olm_format_of_name(const char* fname) {
  if (!fname) return nullptr;
  const size_t len = std::strlen(fname);
  for (const OlmFormat& row : olm_formats()) {
    // Rows without a write function cannot create output, so their endings are not considered.
    if (!row.write) continue;
    for (const char* e = row.endings; *e;) {
      const char* end = std::strchr(e, ';');
      const size_t elen = end ? static_cast<size_t>(end - e) : std::strlen(e);
      if (olmformats_ends_with(fname, len, e, elen)) return &row;
      // Steps over the ending and its semicolon: in ".tif;.tiff" the first step is 4 + 1. The last
      // ending has no semicolon, so the step stops on the terminator and ends the loop.
      e += elen + (end ? 1 : 0);
    }
  }
  return nullptr;
}

int olm_open_foreign_output(const char* fname, const char* mode, int badmode,
                            const std::function<int(Data_File&, const char* mode)>& open,
                            int* pErrorValue, int* pstatus) {
  const bool known = mode && (std::strcmp(mode, "new") == 0 || std::strcmp(mode, "old") == 0 ||
                              std::strcmp(mode, "any") == 0);
  if (!fname || !known) {
    olm_set_result(pErrorValue, pstatus, badmode);
    return -1;
  }
  // The lambda holds open by reference and mode as a bare pointer, so it must not be kept beyond
  // this call.
  return olm_open_foreign_entry(
      fname, false, [&open, mode](Data_File& file) { return open(file, mode); }, pErrorValue,
      pstatus);
}

std::string olm_foreign_header_text(const Data_Block& block, uint32_t sequence, uint64_t size) {
  Symbol_List copy;
  // Format keys of the source block are left out; the chain, header ID and size keys are set anew
  // below.
  for (const Symbol_Element& e : block.SymbolList)
    if (!olm_is_format_key(e.Key.c_str())) copy.push_back(e);
  const std::string& chainkey = block.Chain ? block.Chain->ChainKey : std::string();
  olm_put_string(copy, olm_chain_compat_key(chainkey.c_str()).c_str(), block.BlockKey.c_str());
  olm_put_string(copy, OLMKEY_HEADER_ID, olm_header_id(sequence).c_str());
  olm_put_string(copy, OLMKEY_SIZE, std::to_string(size).c_str());
  std::string text;
  int errval = RoutineSucceeded;
  olm_header_section(copy, false, 0, 1, 0, 0, text, &errval);
  return text;
}

bool olm_foreign_key_number(Symbol_List& keys, const char* key, double* pvalue) {
  // On each false return *pvalue keeps its old content, so a caller can preset a default.
  const Symbol_Element* e = olm_get_string(keys, key);
  if (!e || e->String.empty()) return false;
  int err = 0;
  const double v = num_str2double(e->String.c_str(), nullptr, &err);
  if (err != 0 || !std::isfinite(v)) return false;
  *pvalue = v;
  return true;
}

bool olm_foreign_frame_of(const Data_Block& block, int32_t* pnumber, int32_t* pchain) {
  const std::string& key = block.BlockKey;
  // The empty key must be refused here: strtoll would read it as 0 with end on the terminator, and
  // it would pass as frame 0. *pchain may already be written when the result is false; *pnumber is
  // written only on success.
  if (!block.Chain || key.empty() || !olm_chain_number(block.Chain->ChainKey.c_str(), pchain) ||
      *pchain == 0)
    return false;
  // strtoll sets errno on overflow but does not clear it, so an old error would otherwise reject a
  // good key.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(key.c_str(), &end, 10);
  // The whole key must be a number within 32 bits: "12a" stops at the letter, and 3000000000
  // parses but is out of range.
  if (errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  *pnumber = static_cast<int32_t>(v);
  return true;
}
