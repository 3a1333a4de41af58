// numio: error texts, text comparison, version and debug level of the expression library.
#include "datalib/numio/numio.h"

#include <algorithm>
#include <cstring>

#include "datalib/strlib.h"

namespace {

constexpr const char* NUMIO_VERSION = "numio : V1.20 2016-03-22";

// Texts of the error values 0 to 17, indexed by value.
constexpr const char* NUMIO_ERRVAL_TEXTS[] = {
    "success",
    "memory allocation failed",
    "error scanning expression",
    "missing comma in expression",
    "bad parenthesis in expression",
    "expression is not a float number",
    "unknown float function in expression",
    "domain error",
    "expression is not an integer number",
    "integer overflow",
    "division by zero",
    "error writing value",
    "undefined variable",
    "unknown error value",
    "error creating program",
    "unknown program instruction",
    "not enough program registers",
    "bad unit",
};
// Taken from the array itself, so the range check in num_errval2str follows when a text is added;
// the texts must stay in the order of NumErrval.
constexpr int NUMIO_NERRVAL_TEXTS = sizeof(NUMIO_ERRVAL_TEXTS) / sizeof(NUMIO_ERRVAL_TEXTS[0]);
constexpr const char* NUMIO_UNKNOWN_ERRVAL = "unknown error value";

int numio_debug_value = 0;

}  // namespace

char* num_errval2str(char* buffer, size_t buflen, int errval) {
  // A length of 0 has to be refused here, since buflen - 1 below is unsigned and would wrap to a
  // huge value.
  if (buffer == nullptr || buflen == 0) return nullptr;
  const char* text = (errval >= 0 && errval < NUMIO_NERRVAL_TEXTS) ? NUMIO_ERRVAL_TEXTS[errval]
                                                                   : NUMIO_UNKNOWN_ERRVAL;
  // Leaves room for the terminator: with buflen 4, "success" is cut to n = 3 and the buffer holds
  // "suc".
  const size_t n = std::min(std::strlen(text), buflen - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}

int num_strncasecmp(const char* s1, const char* s2, size_t n) {
  return strlib_ncasecmp(s1, s2, n);
}

const char* numio_version() {
  return NUMIO_VERSION;
}

void numio_debug(int level) {
  numio_debug_value = level;
}

int numio_debug_level() {
  return numio_debug_value;
}

void numio_reset() {
  // A null name releases every program, including those replaced under their name, so NumProg
  // pointers still held by callers are invalid afterwards.
  numprog_remove(nullptr);
  // Entries obtained from dpconstant_search end here too.
  dpconstant_free();
  numio_debug_value = 0;
}
