// numio: numbers written as text, optionally in a unit that the expression readers understand.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "datalib/numio/numio.h"

namespace {

// Writes 32-bit integers and doubles as text into a caller's buffer. Small helpers turn a snprintf
// count or an error value into the returned pointer, the optional error value and the state of the
// buffer. A value with a unit is divided by the unit's value, found with num_str2double, and the
// unit text is appended so that the same reader can take the result back. The limit here caps the
// precision passed to %g.
constexpr int NUMFORMAT_MAX_DIGITS = 80;

// Result of a snprintf into (buffer, buflen): `buffer`, or null with NumWriteError when nothing
// was written or the text was cut.
char* numformat_result(char* buffer, size_t buflen, int written, int* perrval) {
  // The sign is tested before the cast, as a negative count would become a huge size_t. A count
  // equal to buflen is already a cut: -12 has 3 characters and needs a buflen of 4.
  const bool fits = written >= 0 && static_cast<size_t>(written) < buflen;
  if (written < 0) buffer[0] = '\0';
  if (perrval != nullptr) *perrval = fits ? NumSuccess : NumWriteError;
  return fits ? buffer : nullptr;
}

char* numformat_fail(char* buffer, int errval, int* perrval) {
  if (perrval != nullptr) *perrval = errval;
  if (buffer != nullptr) buffer[0] = '\0';
  return nullptr;
}

}  // namespace

char* num_long2str(char* buffer, size_t buflen, int32_t value, int* perrval) {
  // Null is passed on instead of `buffer`, because with buflen 0 not even a terminator may be
  // written.
  if (buffer == nullptr || buflen == 0) return numformat_fail(nullptr, NumWriteError, perrval);
  const int n = std::snprintf(buffer, buflen, "%" PRId32, value);
  return numformat_result(buffer, buflen, n, perrval);
}

char* num_long2hex(char* buffer, size_t buflen, int32_t value, int* perrval) {
  if (buffer == nullptr || buflen == 0) return numformat_fail(nullptr, NumWriteError, perrval);
  // The cast gives negative values their two's complement digits: -1 becomes 0xffffffff.
  const int n = std::snprintf(buffer, buflen, "0x%" PRIx32, static_cast<uint32_t>(value));
  return numformat_result(buffer, buflen, n, perrval);
}

char* double2s(char* buffer, size_t buflen, double value, int ndigits) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  // The sign of ndigits is dropped, in 64 bits because negating INT_MIN would overflow an int; 0
  // selects plain %g with six significant digits.
  const int64_t digits = (ndigits < 0) ? -static_cast<int64_t>(ndigits) : ndigits;
  int n;
  if (digits == 0) {
    n = std::snprintf(buffer, buflen, "%g", value);
  } else {
    const int precision = static_cast<int>(std::min<int64_t>(digits, NUMFORMAT_MAX_DIGITS));
    n = std::snprintf(buffer, buflen, "%.*g", precision, value);
  }
  return numformat_result(buffer, buflen, n, nullptr);
}

char* num_double2str(char* buffer, size_t buflen, double value, const char* unit, int ndigits,
                     int* perrval) {
  if (buffer == nullptr || buflen == 0) return numformat_fail(nullptr, NumWriteError, perrval);
  buffer[0] = '\0';
  if (unit == nullptr || unit[0] == '\0') {
    char number[NUM_DOUBLE2S_BUFLEN];
    if (double2s(number, sizeof(number), value, ndigits) == nullptr) {
      return numformat_fail(buffer, NumWriteError, perrval);
    }
    const int n = std::snprintf(buffer, buflen, "%s", number);
    return numformat_result(buffer, buflen, n, perrval);
  }

  // The unit's value, and its zero that tells whether the unit has an additive part.
  int errval = NumSuccess;
  const char* tail = nullptr;
  const double u = num_str2double(unit, &tail, &errval);
  if (errval != NumSuccess) return numformat_fail(buffer, errval, perrval);
  while (std::isspace(static_cast<unsigned char>(*tail))) ++tail;
  if (*tail != '\0') return numformat_fail(buffer, NumBadUnit, perrval);
  if (u == 0.0) return numformat_fail(buffer, NumDivByZero, perrval);
  std::string zero_text;
  try {
    zero_text = std::string("0_") + unit;
  } catch (const std::bad_alloc&) {
    return numformat_fail(buffer, NumMemoryAllocationError, perrval);
  }
  const double z = num_str2double(zero_text.c_str(), nullptr, &errval);
  if (errval != NumSuccess) return numformat_fail(buffer, errval, perrval);

  char number[NUM_DOUBLE2S_BUFLEN];
  if (double2s(number, sizeof(number), value / u, ndigits) == nullptr) {
    return numformat_fail(buffer, NumWriteError, perrval);
  }
  // "_" binds before other operators, so a plain product needs no parentheses. With value 10 and
  // unit 2+3, u is 5 and 0_2+3 gives z = 3, so the text is 2_(2+3); without parentheses it would
  // read back as 2*2+3 = 7.
  const int n = std::snprintf(buffer, buflen, (z == 0.0) ? "%s_%s" : "%s_(%s)", number, unit);
  return numformat_result(buffer, buflen, n, perrval);
}
