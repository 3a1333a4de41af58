// olmio: the order in which the keys of a header are written.
#include <cstdio>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

namespace {

// Default key order table: patterns, "*" matching any run of characters.
const char* const keyorder_DefaultTable[] = {
    OLMKEY_BYTE_ORDER,
    OLMKEY_DATA_TYPE,
    OLMKEY_RASTER_CONFIGURATION,
    "Dim_*",
    "Title",
    "Time",
    "Intensity*",
    "ExposureTime",
    "Dummy",
    "DDummy",
    "Offset_*",
    "Center_*",
    "BSize_*",
    "PSize_*",
    "Sample*",
    "WaveLength",
    "DetectorRotation_*",
    "Projection*",
    "Raster*",
    "AxisType_*",
    "BeamCenter_*",
    "BeamDistance",
    "DetectorTilt_*",
    "Norm*",
    "Attenuator*",
    "Detector*",
    "Experiment*",
    "Gestion*",
    "Machine*",
    "Monitor*",
    "Msensi*",
    "Optics*",
    "Proposal*",
    "Psic*",
    "Session*",
    "Pslit*",
    "Slit*",
    "Station*",
    "History-*",
    "HS32*",
    "H*",
    nullptr,
};

// The table in force.
const char* const* keyorder_KeyOrderTable = keyorder_DefaultTable;

// Format keys that lead a header, in this order, before the other format keys.
const char* const OLMKEYORDER_DATA_FIRST[] = {OLMKEY_DATA_BLOCK_ID, OLMKEY_BINARY_SIZE,
                                              OLMKEY_HEADER_SIZE, nullptr};
const char* const OLMKEYORDER_GENERAL_FIRST[] = {OLMKEY_DATA_FORMAT_VERSION, OLMKEY_DATA_BLOCKS,
                                                 OLMKEY_BLOCK_BOUNDARY, OLMKEY_HEADER_SIZE,
                                                 nullptr};

constexpr char OLMKEYORDER_WILDCARD = '*';

// Upper-cased graphic characters of the first 64 characters of a text.
size_t olmkeyorder_normal(const char* text, char* out) {
  size_t n = 0;
  // The limit counts characters read, not kept, so dropped blanks use it up too. At most
  // OlmMaxKeyLen characters are written, which is why callers provide one extra byte for the
  // terminator.
  for (size_t i = 0; i < OlmMaxKeyLen && text[i]; ++i) {
    char c = text[i];
    // Bytes above 0x7f are dropped whether char is signed or not: as negative values they fail the
    // first test, as positive ones the second.
    if (c <= ' ' || c >= 0x7f) continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out[n++] = c;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

// Keeps only the pointer, so the table must stay alive while in force and must end in nullptr,
// which is what stops the loops over it. Null brings back the default table.
void olm_keyorder_set_table(const char* const* table) {
  keyorder_KeyOrderTable = table ? table : keyorder_DefaultTable;
}

void olm_keyorder_reset() {
  keyorder_KeyOrderTable = keyorder_DefaultTable;
}

const char* const* olm_keyorder_table() {
  return keyorder_KeyOrderTable;
}

void olm_keyorder_print_table(FILE* out) {
  for (unsigned i = 0; keyorder_KeyOrderTable[i]; ++i) {
    std::fprintf(out, "keyorder_DefaultTable[%u] = %s\n", i, keyorder_KeyOrderTable[i]);
  }
}

// Compares normalised copies, so case and blanks don't count: "Dim_*" matches "dim_1", since DIM_
// agrees character by character and the trailing wildcard accepts the rest, even if empty.
bool olm_keyorder_match(const char* pattern, const char* key) {
  char p[OlmMaxKeyLen + 1];
  char k[OlmMaxKeyLen + 1];
  size_t np = olmkeyorder_normal(pattern, p);
  size_t nk = olmkeyorder_normal(key, k);
  size_t i = 0;
  size_t j = 0;
  while (i < np) {
    if (p[i] == OLMKEYORDER_WILDCARD) {
      while (i < np && p[i] == OLMKEYORDER_WILDCARD) ++i;
      if (i == np) return true;
      // The first occurrence of the pattern's next character, no backtracking.
      while (j < nk && k[j] != p[i]) ++j;
      if (j == nk) return false;
    } else {
      if (j >= nk || k[j] != p[i]) return false;
    }
    ++i;
    ++j;
  }
  // Without a trailing wildcard the key must be used up as well: "Title" does not match
  // "TitleBar".
  return j == nk;
}

// Fills order with indices into list, each exactly once, in four passes; taken stops a later pass
// from repeating a key. Every pass scans the list forwards, so keys of equal rank keep their list
// order.
void olm_keyorder_sequence(const Symbol_List& list, bool general, std::vector<size_t>& order) {
  order.clear();
  order.reserve(list.size());
  std::vector<bool> taken(list.size(), false);
  auto take = [&](size_t i) {
    taken[i] = true;
    order.push_back(i);
  };

  const char* const* first = general ? OLMKEYORDER_GENERAL_FIRST : OLMKEYORDER_DATA_FIRST;
  for (; *first; ++first) {
    for (size_t i = 0; i < list.size(); ++i) {
      const char* key = list[i].Key.c_str();
      if (!taken[i] && olm_is_format_key(key) && compare_keys(key, *first, 1) == 0) take(i);
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (!taken[i] && olm_is_format_key(list[i].Key.c_str())) take(i);
  }
  // Patterns form the outer loop, so the earliest matching one decides: "DetectorTilt_1" is placed
  // by "DetectorTilt_*", ahead of keys that match only "Detector*". A broad pattern must therefore
  // follow its special cases.
  for (const char* const* pattern = keyorder_KeyOrderTable; *pattern; ++pattern) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (!taken[i] && olm_keyorder_match(*pattern, list[i].Key.c_str())) take(i);
    }
  }
  // Keys that no pattern matches go last, so none is lost.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!taken[i]) take(i);
  }
}
