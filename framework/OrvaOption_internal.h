// OrvaOption internals shared by the option reader and the help: the open-mode words and the
// comparison of option words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datalib/strlib.h"
#include "framework/OrvaOption.h"

// An open-mode word of the "mod" option and the open-mode bits it gives.
struct OrvaOptionModeWord {
  const char* word;  // lower case
  int32_t mode;      // IO_New, IO_Old, IO_FileProtect, IO_ImageProtect combined
};

// Every open-mode word, in the order the help lists them.
inline constexpr OrvaOptionModeWord ORVAOPTION_MODE_WORDS[] = {
    {"n+fp", IO_New | IO_FileProtect}, {"n+ip", IO_New | IO_ImageProtect}, {"n", IO_New},
    {"o+fp", IO_Old | IO_FileProtect}, {"o+ip", IO_Old | IO_ImageProtect}, {"o", IO_Old},
    {"a+fp", IO_FileProtect},          {"a+ip", IO_ImageProtect},          {"a", 0},
};

// An image option beyond the fixed table: its code, its number and its descriptor.
struct OrvaOptionExtra {
  const char* code;
  int opt_no;
  int ptyp;
  int npar;
};
inline constexpr OrvaOptionExtra ORVAOPTION_IMG_EXTRA[] = {
    {"poni", IO_IMG_PONI, IO_TypeLine, 1},
};

// True when a and b are the same word without regard to case (null reads as empty).
inline bool orvaoption_same_word(const char* a, const char* b) {
  return strlib_ncasecmp(a, b, static_cast<size_t>(-1)) == 0;
}

// True when a file name word fits a name record (at most IO_len - 1 = 1023
// characters): a cut name would name another file. Otherwise FileNameError,
// the error context naming routine and the name's length.
bool orvaoption_name_fits(const char* word, const char* routine, int& status);
