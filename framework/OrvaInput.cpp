// OrvaInput: editing, copying and splitting of input lines, and the prompts.
#include "framework/OrvaInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "datalib/strlib.h"

namespace {

constexpr const char* ORVAINPUT_VERSION = "OrvaInput V1.20 2026-12-15";

bool orvainput_white(char c) {
  return c == '\t' || strlib_is_white(c) != 0;
}

// Copies n characters from begin into sout (len bytes), cut to len - 1 and
// terminated; begin may lie inside sout.
void orvainput_copy(const char* begin, size_t n, char* sout, int len) {
  if (sout == nullptr || len <= 0) return;
  n = std::min(n, static_cast<size_t>(len) - 1);
  std::memmove(sout, begin, n);
  sout[n] = '\0';
}

// Position of the first (last = false) or last occurrence of s2 in s1; null
// when s2 is empty or does not occur.
const char* orvainput_find(const char* s1, const char* s2, bool last) {
  if (*s2 == '\0') return nullptr;
  const char* found = std::strstr(s1, s2);
  if (!last) return found;
  for (const char* next = found; next != nullptr; next = std::strstr(next + 1, s2)) found = next;
  return found;
}

enum OrvaInputSide { ORVAINPUT_LEFT, ORVAINPUT_RIGHT };

// Shared body of RightFR, LeftFR, RightFL and LeftFL.
const char* orvainput_split(const char* s1, const char* s2, char* sout, int len, bool last,
                            OrvaInputSide side) {
  if (s1 == nullptr) s1 = "";
  if (s2 == nullptr) s2 = "";
  const char* at = orvainput_find(s1, s2, last);
  if (at == nullptr) {
    // Not found: the text lies wholly on the side away from the split point,
    // which is the end for the first occurrence and the start for the last.
    const bool all = last ? side == ORVAINPUT_RIGHT : side == ORVAINPUT_LEFT;
    orvainput_copy(s1, all ? std::strlen(s1) : 0, sout, len);
    return nullptr;
  }
  if (side == ORVAINPUT_LEFT) {
    orvainput_copy(s1, static_cast<size_t>(at - s1), sout, len);
  } else {
    const char* right = at + std::strlen(s2);
    orvainput_copy(right, std::strlen(right), sout, len);
  }
  return at;
}

}  // namespace

char* EditLine(int EditFlag, char* str) {
  if (str == nullptr) return nullptr;
  size_t len = std::strlen(str);
  if (EditFlag & ORVAINPUT_EDIT_UNCOMMENT) {
    const char* hash = std::strchr(str, '#');
    if (hash != nullptr) len = static_cast<size_t>(hash - str);
  }
  const bool nowhite = (EditFlag & ORVAINPUT_EDIT_NOWHITE) != 0;
  const bool trim = nowhite || (EditFlag & ORVAINPUT_EDIT_TRIM) != 0;
  // The output never runs ahead of the input, so the edit works in place.
  size_t out = 0;
  bool after_char = false;  // a non-white character has been written
  for (size_t i = 0; i < len;) {
    if (!orvainput_white(str[i])) {
      str[out++] = str[i++];
      after_char = true;
      continue;
    }
    size_t end = i;
    while (end < len && orvainput_white(str[end])) ++end;
    if (nowhite) {
      // dropped
    } else if (after_char) {
      str[out++] = ' ';
    } else if (!trim) {
      for (; i < end; ++i) str[out++] = str[i] == '\t' ? ' ' : str[i];
    }
    i = end;
  }
  if (trim) {
    while (out > 0 && orvainput_white(str[out - 1])) --out;
  }
  str[out] = '\0';
  if (EditFlag & ORVAINPUT_EDIT_LOWER) {
    strlib_tolower(str);
  } else if (EditFlag & ORVAINPUT_EDIT_UPPER) {
    strlib_toupper(str);
  }
  return str;
}

char* CopyLine(const char* s1, char* sout, int len, int conversion) {
  if (sout == nullptr || len <= 0) return nullptr;
  if (s1 == nullptr) s1 = "";
  orvainput_copy(s1, strnlen(s1, static_cast<size_t>(len) - 1), sout, len);
  if (conversion < 0) {
    strlib_tolower(sout);
  } else if (conversion > 0) {
    strlib_toupper(sout);
  }
  return sout;
}

const char* RightFR(const char* s1, const char* s2, char* sout, int len) {
  return orvainput_split(s1, s2, sout, len, true, ORVAINPUT_RIGHT);
}

const char* LeftFR(const char* s1, const char* s2, char* sout, int len) {
  return orvainput_split(s1, s2, sout, len, true, ORVAINPUT_LEFT);
}

const char* RightFL(const char* s1, const char* s2, char* sout, int len) {
  return orvainput_split(s1, s2, sout, len, false, ORVAINPUT_RIGHT);
}

const char* LeftFL(const char* s1, const char* s2, char* sout, int len) {
  return orvainput_split(s1, s2, sout, len, false, ORVAINPUT_LEFT);
}

const char* OrvaInputVersion() {
  return ORVAINPUT_VERSION;
}
