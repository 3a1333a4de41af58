// olmio: comparison of keys, continuation depths and format keys.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datalib/cmpr.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/strlib.h"

namespace {

bool olmkeys_is_graphic(char c) {
  return c > ' ' && c < 0x7f;
}

char olmkeys_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Depth of a key and the length of its text before a valid "~" (the whole key
// when the depth is 0 or -1).
int32_t olmkeys_depth(const char* key, size_t* pbaselen) {
  const char* tilde = std::strchr(key, Continuation);
  size_t len = std::strlen(key);
  *pbaselen = len;
  if (!tilde) return 0;
  const char* p = tilde + 1;
  if (*p == '\0') return -1;
  int64_t depth = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    depth = depth * 10 + (*p - '0');
    if (depth > INT32_MAX) return -1;
  }
  if (depth < 1) return -1;
  *pbaselen = static_cast<size_t>(tilde - key);
  return static_cast<int32_t>(depth);
}

// The compared text of a key: of the first 64 characters of its base only the
// graphic ones, upper-cased unless mode is 0. Returns the text length.
size_t olmkeys_text(const char* key, size_t baselen, int mode, char* text) {
  if (baselen > OlmMaxKeyLen) baselen = OlmMaxKeyLen;
  size_t n = 0;
  for (size_t i = 0; i < baselen; ++i) {
    char c = key[i];
    if (!olmkeys_is_graphic(c)) continue;
    text[n++] = mode == 0 ? c : olmkeys_upper(c);
  }
  text[n] = '\0';
  return n;
}

// Mode 2: the sign of a number text and its digits without sign and leading
// zeros ("0" when nothing is left).
int olmkeys_number(const char* text, const char** pdigits, size_t* plen) {
  int sign = 1;
  if (*text == '+') {
    ++text;
  } else if (*text == '-') {
    sign = -1;
    ++text;
  }
  while (*text == '0') ++text;
  if (*text == '\0') {
    *pdigits = "0";
    *plen = 1;
  } else {
    *pdigits = text;
    *plen = std::strlen(text);
  }
  return sign;
}

int olmkeys_compare_numbers(const char* text1, const char* text2) {
  const char* d1;
  const char* d2;
  size_t n1, n2;
  int sign1 = olmkeys_number(text1, &d1, &n1);
  int sign2 = olmkeys_number(text2, &d2, &n2);
  if (sign1 != sign2) return sign1 < sign2 ? -1 : 1;
  size_t n = n1 > n2 ? n1 : n2;
  for (size_t i = 0; i < n; ++i) {
    // The shorter text counts as filled with leading zeros.
    char c1 = i < n - n1 ? '0' : d1[i - (n - n1)];
    char c2 = i < n - n2 ? '0' : d2[i - (n - n2)];
    if (c1 != c2) return sign1 * (static_cast<unsigned char>(c1) - static_cast<unsigned char>(c2));
  }
  return 0;
}

}  // namespace

int32_t olm_key_depth(const char* key) {
  size_t baselen;
  return olmkeys_depth(key, &baselen);
}

bool olm_is_format_key_nocase(const char* key) {
  return strlib_ncasecmp(key, OLM_FORMAT_PREFIX, OLM_FORMAT_PREFIX_LEN) == 0;
}

bool olm_is_format_key(const char* key) {
  return std::strncmp(key, OLM_FORMAT_PREFIX, OLM_FORMAT_PREFIX_LEN) == 0;
}

int compare_keys(const char* key1, const char* key2, int sortmode) {
  if (sortmode < 0 || sortmode > 2) {
    std::printf("ERROR: Unknown sortmode");
    std::fflush(stdout);
    std::exit(-1);
  }
  bool format1 = olm_is_format_key_nocase(key1);
  bool format2 = olm_is_format_key_nocase(key2);
  if (format1 != format2) return format1 ? -1 : 1;

  size_t baselen1, baselen2;
  int32_t depth1 = olmkeys_depth(key1, &baselen1);
  int32_t depth2 = olmkeys_depth(key2, &baselen2);
  char text1[OlmMaxKeyLen + 1];
  char text2[OlmMaxKeyLen + 1];
  olmkeys_text(key1, baselen1, sortmode, text1);
  olmkeys_text(key2, baselen2, sortmode, text2);

  int result;
  if (sortmode == 2) {
    result = olmkeys_compare_numbers(text1, text2);
  } else {
    result = std::strcmp(text1, text2);
  }
  if (result != 0) return result;

  if (depth1 >= 0 && depth2 >= 0) return depth1 < depth2 ? -1 : (depth1 > depth2 ? 1 : 0);
  if (depth1 < 0 && depth2 < 0) return 0;
  return depth1 < 0 ? 1 : -1;
}

int olm_string2compression(const char* name) {
  return cmpr_string2compression(name, [](const char* method, const char* text) {
    return compare_keys(method, text, 1) == 0;
  });
}
