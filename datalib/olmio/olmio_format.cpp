// olmio: format versions, chain keys and numbers, block identifiers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr const char* OLMFORMAT_GENERAL = OLM_GENERAL_CHAIN_KEY;
constexpr const char* OLMFORMAT_IMAGE = OLM_IMAGE_CHAIN_KEY;
constexpr const char* OLMFORMAT_ERROR = OLMKEY_IMAGE_ERROR;
constexpr const char* OLMFORMAT_DATAKEY = OLMKEY_DATA_KEY_PREFIX;
constexpr const char* OLMFORMAT_PSD_SUFFIX = ".Psd";
// Largest value that fits the 16-bit result of olmformat_version_number.
constexpr uint32_t OLMFORMAT_MAX_VERSION_NUMBER = 65535;

bool olmformat_is_digit(char c) {
  return c >= '0' && c <= '9';
}

char olmformat_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Does not stop at a terminating null, so callers first make sure that both texts have at least n
// characters.
bool olmformat_equal_nocase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (olmformat_upper(a[i]) != olmformat_upper(b[i])) return false;
  }
  return true;
}

// Decimal digits at *p as a number (at most OLMFORMAT_MAX_VERSION_NUMBER).
uint16_t olmformat_version_number(const char*& p) {
  uint32_t value = 0;
  for (; olmformat_is_digit(*p); ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Limiting after each digit keeps the next multiplication within 32 bits, while the loop still
    // moves p past the whole number: "70000" gives 65535 with p behind the last 0.
    if (value > OLMFORMAT_MAX_VERSION_NUMBER) value = OLMFORMAT_MAX_VERSION_NUMBER;
  }
  return static_cast<uint16_t>(value);
}

// The chain number after a chain name: nothing gives 1, "." and a decimal
// number n from 1 to 2147483647 gives n, anything else 0 (no number).
int32_t olmformat_chain_suffix(const char* rest) {
  if (*rest == '\0') return 1;
  if (*rest != '.' || !olmformat_is_digit(rest[1])) return 0;
  int64_t n = 0;
  for (const char* p = rest + 1; *p; ++p) {
    if (!olmformat_is_digit(*p)) return 0;
    n = n * 10 + (*p - '0');
    // Tested at each digit, so a long row of digits ends here before the 64-bit n can overflow.
    // ".007" gives 7, and ".0" gives 0, which the caller takes as no number.
    if (n > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(n);
}

}  // namespace

// Skips any text before the first digit and ignores what follows the minor number. Without a
// digit, as for null or empty text, it ends the whole process instead of returning an error.
Data_Format_Version olm_string2version(const char* text) {
  const char* p = text ? text : "";
  while (*p && !olmformat_is_digit(*p)) ++p;
  if (!*p) {
    std::fprintf(stderr, "SEVERE ERROR converting version string \"%s\"\n", text ? text : "");
    std::fflush(stderr);
    std::exit(-1);
  }
  Data_Format_Version version;
  version.Major = olmformat_version_number(p);
  version.Minor = 0;
  if (*p == '.') {
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    // The minor part is a whole number, not a decimal fraction: "2.4" and "2.04" both give 4,
    // "2.40" gives 40.
    version.Minor = olmformat_version_number(p);
  }
  return version;
}

std::string olm_version2string(Data_Format_Version version) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%u.%2u", static_cast<unsigned>(version.Major),
                static_cast<unsigned>(version.Minor));
  char* dot = std::strchr(buffer, '.');
  // The width of 2 pads a one-digit minor number with a space, which becomes a zero here: 2 and 4
  // print as "2. 4", then "2.04".
  if (dot && dot[1] == ' ') dot[1] = '0';
  return buffer;
}

int olm_compare_versions(Data_Format_Version a, Data_Format_Version b) {
  if (a.Major != b.Major) return a.Major < b.Major ? -1 : 1;
  if (a.Minor != b.Minor) return a.Minor < b.Minor ? -1 : 1;
  return 0;
}

// A negative chain is written as its unsigned 32-bit value, so chain -1 ends in 4294967295.
std::string olm_chain_datakey(int32_t chain) {
  return OLMFORMAT_DATAKEY + std::to_string(static_cast<uint32_t>(chain));
}

std::string olm_chain_key_default(int32_t chain) {
  if (chain == 0) return OLMFORMAT_GENERAL;
  if (chain == 1) return OLMFORMAT_IMAGE;
  if (chain == -1) return OLMFORMAT_ERROR;
  if (chain > 1) return std::string(OLMFORMAT_IMAGE) + "." + std::to_string(chain);
  // Widened before the sign change because -INT32_MIN does not fit 32 bits; chain -2 gets the
  // suffix ".2".
  return std::string(OLMFORMAT_ERROR) + "." + std::to_string(-static_cast<int64_t>(chain));
}

// A name stored in the general header wins over the default one; chain 0 skips that lookup.
std::string olm_chain_key(Symbol_List* general, int32_t chain) {
  if (chain != 0 && general) {
    if (Symbol_Element* e = olm_get_string(*general, olm_chain_datakey(chain).c_str())) {
      return e->String;
    }
  }
  return olm_chain_key_default(chain);
}

// Recognises names of the shape olm_chain_key_default builds, in either case, and leaves *pnumber
// unchanged when it returns false.
bool olm_chain_number(const char* chainkey, int32_t* pnumber) {
  size_t len = std::strlen(chainkey);
  size_t general_len = std::strlen(OLMFORMAT_GENERAL);
  if (len == general_len && olmformat_equal_nocase(chainkey, OLMFORMAT_GENERAL, len)) {
    *pnumber = 0;
    return true;
  }
  for (int sign : {1, -1}) {
    const char* name = sign > 0 ? OLMFORMAT_IMAGE : OLMFORMAT_ERROR;
    size_t n = std::strlen(name);
    if (len < n || !olmformat_equal_nocase(chainkey, name, n)) continue;
    int32_t number = olmformat_chain_suffix(chainkey + n);
    // Once a name matches, a bad suffix ends the search, and the other name is not tried.
    if (number == 0) return false;
    *pnumber = sign * number;
    return true;
  }
  return false;
}

// Cuts at the first dot, so the chain key may hold further dots: "3.Image.2" gives "3" and
// "Image.2". Without a dot both outputs keep their values.
bool olm_split_block_id(const char* id, std::string& blockkey, std::string& chainkey) {
  const char* dot = std::strchr(id, '.');
  if (!dot) return false;
  blockkey.assign(id, static_cast<size_t>(dot - id));
  chainkey.assign(dot + 1);
  return true;
}

// Six digits is a minimum width: 12 prints as 000012, a longer number in full.
std::string olm_header_id(uint32_t sequence) {
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "EH:%06u:000000:000000", static_cast<unsigned>(sequence));
  return buffer;
}

std::string olm_chain_compat_key(const char* chainkey) {
  size_t len = std::strlen(chainkey);
  size_t suffix = std::strlen(OLMFORMAT_PSD_SUFFIX);
  // The length test comes first, since the subtraction would wrap for a shorter key. One suffix is
  // removed, so "Image.psd" gives "Image".
  if (len >= suffix &&
      olmformat_equal_nocase(chainkey + len - suffix, OLMFORMAT_PSD_SUFFIX, suffix)) {
    return std::string(chainkey, len - suffix);
  }
  return chainkey;
}
