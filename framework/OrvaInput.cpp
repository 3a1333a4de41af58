// OrvaInput: editing, copying and splitting of input lines, and the prompts.
#include "framework/OrvaInput.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "datalib/strlib.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaOption.h"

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

// How a prompt was answered.
enum OrvaInputAnswer {
  ORVAINPUT_TYPED,    // a text was typed (edited, not empty)
  ORVAINPUT_DEFAULT,  // empty: the default applies
  ORVAINPUT_NULL,     // the empty text was asked for ($nul)
};

// Reads one line from f into buf (InputLineLength bytes), the newline kept when it fits; the
// rest of a longer line is read and dropped so that it cannot answer the next prompt. At the
// end of the input (or without a stream) the buffer stays empty.
void orvainput_readline(FILE* f, char* buf) {
  size_t n = 0;
  if (f != nullptr) {
    for (int c = std::getc(f); c != EOF; c = std::getc(f)) {
      if (n < static_cast<size_t>(InputLineLength) - 1) buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  buf[n] = '\0';
}

// The first four characters of s in lower case.
void orvainput_head(const char* s, char head[5]) {
  size_t n = 0;
  for (; n < 4 && s[n] != '\0'; n++) {
    head[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[n])));
  }
  head[n] = '\0';
}

// Prints the prompt (with the default text in brackets when deftext is given), reads and
// checks the answer into answer (InputLineLength bytes, edited). text: NullCheck applies.
int orvainput_ask(FILE* f, const char* prompt, const char* deftext, bool text, char* answer,
                  OrvaInputAnswer& how) {
  answer[0] = '\0';
  std::printf("%s ", prompt != nullptr ? prompt : "");
  if (deftext != nullptr) std::printf("[%-s] ", deftext);
  std::printf(": ");
  std::fflush(stdout);
  orvainput_readline(f, answer);
  if (AbortCheck(answer)) return Abort;
  if (SkipCheck(answer)) return SkipInput;
  if (text && NullCheck(answer)) {
    answer[0] = '\0';
    how = ORVAINPUT_NULL;
    return Success;
  }
  EditLine(ORVAINPUT_EDIT_PROMPT, answer);
  if (DefaultCheck(answer)) {
    if (deftext == nullptr) return NoDefault;
    how = ORVAINPUT_DEFAULT;
    return Success;
  }
  how = ORVAINPUT_TYPED;
  return Success;
}

// Shared body of the numeric prompts: T the value type, read converts the answer.
template <typename T, typename Read>
int orvainput_number(FILE* f, T* Value, int Flag, const char* Prompt, T DefVal, const char* deftext,
                     Read read) {
  char answer[InputLineLength];
  OrvaInputAnswer how = ORVAINPUT_TYPED;
  int status = orvainput_ask(f, Prompt, Flag ? deftext : nullptr, false, answer, how);
  if (status != Success) return status;
  if (how == ORVAINPUT_DEFAULT) {
    if (Value != nullptr) *Value = DefVal;
    return Success;
  }
  T v = read(answer, status);
  if (status != Success) return status;
  if (Value != nullptr) *Value = v;
  return Success;
}

// Shared body of the text prompts; store receives the text.
template <typename Store>
int orvainput_text(FILE* f, int Flag, const char* Prompt, const char* DefVal, Store store) {
  char answer[InputLineLength];
  OrvaInputAnswer how = ORVAINPUT_TYPED;
  if (DefVal == nullptr) DefVal = "";
  int status = orvainput_ask(f, Prompt, Flag ? DefVal : nullptr, true, answer, how);
  if (status != Success) return status;
  if (how == ORVAINPUT_DEFAULT) {
    if (std::strcmp(DefVal, "...") == 0) return SkipInput;
    store(DefVal);
  } else {
    store(answer);
  }
  return Success;
}

}  // namespace

int AbortCheck(const char* s) {
  if (s == nullptr) return 0;
  if (std::strchr(s, '\x04') != nullptr) return 1;
  char head[5];
  orvainput_head(s, head);
  return std::strstr(head, "$exi") != nullptr || std::strstr(head, "$eod") != nullptr ||
         std::strstr(head, "\\\\") != nullptr;
}

int SkipCheck(const char* s) {
  if (s == nullptr || std::strncmp(s, "...", 3) != 0) return 0;
  return s[3] == '\0' || std::iscntrl(static_cast<unsigned char>(s[3]));
}

int NullCheck(const char* s) {
  if (s == nullptr) return 0;
  char head[5];
  orvainput_head(s, head);
  return std::strstr(head, "$nul") != nullptr || std::strstr(head, "$nix") != nullptr;
}

int DefaultCheck(const char* s) {
  return s != nullptr && strlib_is_empty(s);
}

int GetInteger(FILE* Fptr, int* Value, int Flag, const char* Prompt, int DefVal) {
  const std::string deftext = std::to_string(DefVal);
  return orvainput_number(Fptr, Value, Flag, Prompt, DefVal, deftext.c_str(),
                          [](const char* a, int& st) { return static_cast<int>(longexpr(a, st)); });
}

int GetLong(FILE* Fptr, int32_t* Value, int Flag, const char* Prompt, int32_t DefVal) {
  const std::string deftext = std::to_string(DefVal);
  return orvainput_number(Fptr, Value, Flag, Prompt, DefVal, deftext.c_str(),
                          [](const char* a, int& st) { return longexpr(a, st); });
}

int GetReal(FILE* Fptr, float* Value, int Flag, const char* Prompt, float DefVal) {
  char deftext[64];
  std::snprintf(deftext, sizeof deftext, "%g", static_cast<double>(DefVal));
  return orvainput_number(Fptr, Value, Flag, Prompt, DefVal, deftext,
                          [](const char* a, int& st) { return floatexpr(a, st); });
}

int GetDouble(FILE* Fptr, double* Value, int Flag, const char* Prompt, double DefVal) {
  char deftext[64];
  std::snprintf(deftext, sizeof deftext, "%g", DefVal);
  return orvainput_number(Fptr, Value, Flag, Prompt, DefVal, deftext,
                          [](const char* a, int& st) { return doubleexpr(a, st); });
}

int GetLine(FILE* Fptr, char* Value, int Flag, const char* Prompt, const char* DefVal) {
  return orvainput_text(Fptr, Flag, Prompt, DefVal,
                        [Value](const char* text) { CopyLine(text, Value, InputLineLength, 0); });
}

int GetString(FILE* Fptr, std::string& Value, int Flag, const char* Prompt, const char* DefVal) {
  return orvainput_text(Fptr, Flag, Prompt, DefVal, [&Value](const char* text) {
    Value.assign(text, strnlen(text, static_cast<size_t>(InputLineLength) - 1));
  });
}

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
