// strlib: small text helpers shared by the data-file library and the program.
#include "datalib/strlib.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Compares, joins, trims, splits and copies C strings. The editors work in place, the writers fill
// a caller's buffer with a bounded length, and strlib_newstr alone allocates. Both concatenations
// run through strlib_join and both trimmers through strlib_strip, so bounds and overlap are
// handled once for each pair. strlib_tok keeps its scan position in one process-wide variable: a
// second scan started before the first has ended replaces that position, and interleaved scans
// need strlib_tok_r.
constexpr const char* STRLIB_VERSION = "strlib : V1.12 2026-12-15";

// Continuation of strlib_tok.
char* strlib_tok_lasts = nullptr;

// The inner cast is needed because std::tolower is undefined for negative char values. The
// unsigned result makes bytes above 127 sort after ASCII in strlib_ncasecmp.
unsigned char strlib_lower(char c) {
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

bool strlib_inside(const char* p, const char* begin, size_t len) {
  // std::less and std::less_equal order pointers into unrelated arrays too, which the built-in
  // operators leave unspecified.
  std::less_equal<const char*> le;
  std::less<const char*> lt;
  return le(begin, p) && lt(p, begin + len);
}

// Shared body of strlib_concat and strlib_nconcat.
char* strlib_join(char* buffer, size_t buflen, const char* a, const char* b, size_t n) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  const size_t room = buflen - 1;
  // Both lengths are measured before anything moves. As la is at most room, room - la cannot wrap.
  // With buflen 6, "abc" and "defg", room is 5, la 3 and lb 2, giving "abcde".
  const size_t la = strnlen(a, room);
  const size_t lb = strnlen(b, std::min(n, room - la));
  if (strlib_inside(b, buffer, buflen)) {
    // b would be overwritten while a is moved into place: keep its part first.
    const std::string tail(b, lb);
    if (a != buffer) std::memmove(buffer, a, la);
    std::memcpy(buffer + la, tail.data(), lb);
  } else {
    if (a != buffer) std::memmove(buffer, a, la);
    std::memcpy(buffer + la, b, lb);
  }
  buffer[la + lb] = '\0';
  return buffer;
}

// Removes leading and trailing characters for which drop() holds, in place.
template <typename Pred>
char* strlib_strip(char* s, Pred drop) {
  if (s == nullptr) return nullptr;
  const char* begin = s;
  while (*begin != '\0' && drop(*begin)) ++begin;
  size_t len = std::strlen(begin);
  while (len > 0 && drop(begin[len - 1])) --len;
  // The two ranges may overlap, hence memmove. len is at most the old length, so the terminator
  // stays inside the text.
  std::memmove(s, begin, len);
  s[len] = '\0';
  return s;
}

}  // namespace

int strlib_ncasecmp(const char* s1, const char* s2, size_t n) {
  if (s1 == nullptr) s1 = "";
  if (s2 == nullptr) s2 = "";
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c1 = strlib_lower(s1[i]);
    const unsigned char c2 = strlib_lower(s2[i]);
    // A shorter text ends the loop here, its zero byte differing from the other character: "ab"
    // against "ABC" gives 0 - 99.
    if (c1 != c2) return c1 - c2;
    if (c1 == '\0') break;
  }
  return 0;
}

char* strlib_concat(char* buffer, size_t buflen, const char* a, const char* b) {
  // The largest size_t leaves the free room as the only limit on b.
  return strlib_join(buffer, buflen, a, b, static_cast<size_t>(-1));
}

char* strlib_nconcat(char* buffer, size_t buflen, const char* a, const char* b, size_t n) {
  return strlib_join(buffer, buflen, a, b, n);
}

int strlib_is_no_skip(const char* s) {
  if (s == nullptr) return 1;
  return !(std::strcmp(s, ".") == 0 || std::strcmp(s, "-") == 0 || std::strcmp(s, "...") == 0);
}

int strlib_is_white(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int strlib_is_crlf(char c) {
  return c == '\r' || c == '\n';
}

int strlib_is_empty(const char* s) {
  if (s == nullptr) return 1;
  for (; *s != '\0'; ++s) {
    if (!strlib_is_white(*s)) return 0;
  }
  return 1;
}

size_t strlib_spn(const char* s, const char* accept) {
  if (s == nullptr || accept == nullptr) return 0;
  return std::strspn(s, accept);
}

char* strlib_uncomment(char* s) {
  if (s == nullptr) return nullptr;
  char* hash = std::strchr(s, '#');
  if (hash != nullptr) *hash = '\0';
  return s;
}

char* strlib_trim(char* s) {
  return strlib_strip(s, [](char c) { return strlib_is_white(c) != 0; });
}

char* strlib_trimcrlf(char* s) {
  return strlib_strip(s, [](char c) { return strlib_is_crlf(c) != 0; });
}

char* strlib_collapse(char* s) {
  if (s == nullptr) return nullptr;
  // out cannot overtake in, since every blank written consumes at least one character; " a \t b"
  // becomes " a b".
  char* out = s;
  for (const char* in = s; *in != '\0';) {
    if (strlib_is_white(*in)) {
      while (strlib_is_white(*in)) ++in;
      *out++ = ' ';
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return s;
}

char* strlib_toupper(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  return s;
}

char* strlib_tolower(char* s) {
  if (s == nullptr) return nullptr;
  for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(strlib_lower(*p));
  return s;
}

int strlib_split(char** sv, int sc, char* s) {
  if (sv == nullptr || sc < 1) return 0;
  int count = 0;
  char* p = s;
  // One entry is kept for the closing null, so sv needs room for sc pointers. With sc 3, "a b c"
  // stores "a" and "b", and "c" is dropped.
  while (p != nullptr && count < sc - 1) {
    while (strlib_is_white(*p)) ++p;
    if (*p == '\0') break;
    sv[count++] = p;
    while (*p != '\0' && !strlib_is_white(*p)) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  sv[count] = nullptr;
  return count;
}

char* strlib_param(char* buffer, size_t buflen, const char* s, char separator, int parno) {
  if (buffer == nullptr || buflen == 0 || parno < 1) return nullptr;
  if (s == nullptr) s = "";
  const char* begin = s;
  for (int field = 1; field < parno; ++field) {
    while (*begin != '\0' && *begin != separator) ++begin;
    // The text ended before field parno began. "a,b" has no field 3, while field 2 of "a," exists
    // and is empty.
    if (*begin == '\0') return nullptr;
    ++begin;  // past the separator
  }
  const char* end = begin;
  while (*end != '\0' && *end != separator) ++end;
  const size_t len = std::min(static_cast<size_t>(end - begin), buflen - 1);
  // memmove lets s lie inside buffer.
  std::memmove(buffer, begin, len);
  buffer[len] = '\0';
  return buffer;
}

char* strlib_tok_r(char* s, const char* sep, char** lasts) {
  if (lasts == nullptr) return nullptr;
  if (s == nullptr) s = *lasts;
  if (s == nullptr) return nullptr;
  if (sep == nullptr) sep = "";
  // An empty sep skips nothing here and finds no end below, so the whole rest becomes one token.
  s += std::strspn(s, sep);
  if (*s == '\0') {
    *lasts = s;
    return nullptr;
  }
  char* end = s + std::strcspn(s, sep);
  // At the end of the text *lasts stays on the terminator instead of passing it, so the next call
  // returns null.
  if (*end == '\0') {
    *lasts = end;
  } else {
    *end = '\0';
    *lasts = end + 1;
  }
  return s;
}

char* strlib_tok(char* s, const char* sep) {
  return strlib_tok_r(s, sep, &strlib_tok_lasts);
}

void strlib_reset() {
  strlib_tok_lasts = nullptr;
}

std::unique_ptr<char[]> strlib_newstr(const char* s) {
  if (s == nullptr) s = "";
  const size_t len = std::strlen(s);
  auto copy = std::make_unique<char[]>(len + 1);
  std::memcpy(copy.get(), s, len + 1);
  return copy;
}

const char* strlib_version() {
  return STRLIB_VERSION;
}
