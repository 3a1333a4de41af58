// numio: the floating-point and integer expression grammars and the readers num_str2double and
// num_str2long.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "datalib/numio/numio.h"
#include "datalib/numio/numio_internal.h"
#include "datalib/strlib.h"

namespace {

// Reads numbers written as expressions by recursive descent, with one function per precedence
// level. The floating-point grammar does not compute: it appends instructions in postfix order to
// a program, which num_str2double then runs. The integer grammar computes as it reads. The two
// meet at casts and calls, where the integer side builds and runs a program of its own and the
// floating-point side pushes an integer result as a constant. The functions advance a shared text
// pointer and stop at the first error, which travels up in errval.
struct NumFunction {
  const char* Name;  // name including the "("
  int Nargs;         // number of arguments
  NumCmd Command;    // instruction appended after the arguments
};

constexpr NumFunction NUMPARSE_FUNCTIONS[] = {
    {"rad(", 1, NumCmd::RAD},
    {"deg(", 1, NumCmd::DEG},
    {"pi(", 0, NumCmd::PI},
    {"sin(", 1, NumCmd::SIN},
    {"cos(", 1, NumCmd::COS},
    {"tan(", 1, NumCmd::TAN},
    {"asin(", 1, NumCmd::ASIN},
    {"acos(", 1, NumCmd::ACOS},
    {"atan(", 1, NumCmd::ATAN},
    {"atan2(", 2, NumCmd::ATAN2},
    {"sinh(", 1, NumCmd::SINH},
    {"cosh(", 1, NumCmd::COSH},
    {"tanh(", 1, NumCmd::TANH},
    {"floor(", 1, NumCmd::FLOOR},
    {"ceil(", 1, NumCmd::CEIL},
    {"abs(", 1, NumCmd::FABS},
    {"exp(", 1, NumCmd::EXP},
    {"log(", 1, NumCmd::LOG},
    {"log10(", 1, NumCmd::LOG10},
    {"pow(", 2, NumCmd::POW},
    {"sqrt(", 1, NumCmd::SQRT},
    {"round(", 1, NumCmd::ROUND},
    {"gamma(", 1, NumCmd::GAMMA},
    {"min(", 2, NumCmd::FMIN},
    {"max(", 2, NumCmd::FMAX},
    {"degC2K(", 1, NumCmd::DEGC2K},
    {"K2degC(", 1, NumCmd::K2DEGC},
    {"degF2K(", 1, NumCmd::DEGF2K},
    {"K2degF(", 1, NumCmd::K2DEGF},
    {"degK2K(", 1, NumCmd::DEGK2K},
    {"K2degK(", 1, NumCmd::K2DEGK},
    {"degF2degC(", 1, NumCmd::DEGF2DEGC},
    {"degC2degF(", 1, NumCmd::DEGC2DEGF},
};

struct NumWord {
  const char* Word;  // compared without regard to case
  int32_t Value;
};
constexpr NumWord NUMPARSE_WORDS[] = {{"true", 1}, {"false", 0}, {"yes", 1}, {"no", 0}};

constexpr const char* NUMPARSE_DOUBLE_CAST = "(double)";
constexpr const char* NUMPARSE_LONG_CAST = "(long int)";
// The framework's readers remove all white space before parsing, which turns the cast above
// into this form; it is read the same way.
constexpr const char* NUMPARSE_LONG_CAST_TIGHT = "(longint)";
constexpr const char* NUMPARSE_ROUND_CAST = "(round)";
constexpr double NUMPARSE_INT32_MIN = -2147483648.0;
constexpr double NUMPARSE_INT32_MAX = 2147483647.0;
constexpr uint32_t NUMPARSE_INT32_MIN_MAGNITUDE = 2147483648u;

bool numparse_starts(const char* p, const char* word) {
  return std::strncmp(p, word, std::strlen(word)) == 0;
}

bool numparse_digit(char c) {
  return c >= '0' && c <= '9';
}
bool numparse_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the function name at `p` including the "(", or 0 when `p` is not a call.
size_t numparse_call_length(const char* p) {
  if (!numparse_alpha(p[0])) return 0;
  size_t n = 1;
  while (numparse_alpha(p[n]) || numparse_digit(p[n])) ++n;
  // The name must touch its parenthesis: sin(x) gives 4, while a bare sin gives 0 and goes on to
  // be tried as a constant.
  return (p[n] == '(') ? n + 1 : 0;
}

// Going one level deeper would exceed the nesting bound.
bool numparse_too_deep(int depth, int& errval) {
  // Depth grows at parentheses, function arguments and casts, the places where the grammar
  // recurses. The bound keeps a long run of "(" from exhausting the call stack.
  if (depth < NUM_MAX_NESTING) return false;
  errval = NumScanError;
  return true;
}

// Takes the argument count from the machine's table, so the stored count agrees with what the
// machine consumes. A failed append ends the parse with NumProgramError.
void numparse_emit(NumProg& prog, NumCmd cmd, double value, double* address, int& errval) {
  const int code = static_cast<int>(cmd);
  if (numprog_append_instruction(&prog, 0, code, numprog_cmd_nargs(code), value, address,
                                 nullptr) != 0) {
    errval = NumProgramError;
  }
}

// ---- floating-point grammar -----------------------------------------------------------------

void numparse_condition(NumProg& prog, const char*& p, int depth, int& errval);
void numparse_unit_product(NumProg& prog, const char*& p, int depth, int& errval);
// Declared ahead because the (double) cast leads from this grammar into the integer one, which
// comes back through numlong_eval_float.
int32_t numlong_factor(const char*& p, int depth, bool allowmin, bool& wasmin, int& errval);

// Compiles the arguments first and the command after them, so they lie on the stack in written
// order: pow(2,3) becomes PUSHVAL 2, PUSHVAL 3, POW. The name with its "(" has to match in length
// and case, which keeps atan( apart from atan2(.
void numparse_function(NumProg& prog, const char*& p, int depth, int& errval) {
  const size_t len = numparse_call_length(p);
  const NumFunction* fn = nullptr;
  for (const NumFunction& f : NUMPARSE_FUNCTIONS) {
    if (std::strlen(f.Name) == len && std::strncmp(p, f.Name, len) == 0) fn = &f;
  }
  if (fn == nullptr) {
    errval = NumNoFloatFunction;
    return;
  }
  if (numparse_too_deep(depth, errval)) return;
  p += len;
  for (int i = 0; i < fn->Nargs; ++i) {
    if (i > 0) {
      if (*p != ',') {
        errval = NumCommaExpected;
        return;
      }
      ++p;
    }
    numparse_condition(prog, p, depth + 1, errval);
    if (errval) return;
  }
  if (*p != ')') {
    errval = NumBadParenthesis;
    return;
  }
  ++p;
  numparse_emit(prog, fn->Command, 0.0, nullptr, errval);
}

// The order of the tests matters. (double) comes before the plain parenthesis, or its word would
// be parsed as an inner expression. Calls come before constants, so an unknown function is
// reported as NumNoFloatFunction and is not looked up as a constant.
void numparse_primary(NumProg& prog, const char*& p, int depth, int& errval) {
  if (numparse_starts(p, NUMPARSE_DOUBLE_CAST)) {
    if (numparse_too_deep(depth, errval)) return;
    p += std::strlen(NUMPARSE_DOUBLE_CAST);
    bool wasmin = false;
    // Reads one integer factor and evaluates it during the parse, so (double)7/2 pushes 7 and then
    // divides in floating point, giving 3.5.
    const int32_t v = numlong_factor(p, depth + 1, false, wasmin, errval);
    if (errval) return;
    numparse_emit(prog, NumCmd::PUSHVAL, v, nullptr, errval);
    return;
  }
  if (*p == '(') {
    if (numparse_too_deep(depth, errval)) return;
    ++p;
    numparse_condition(prog, p, depth + 1, errval);
    if (errval) return;
    if (*p != ')') {
      errval = NumBadParenthesis;
      return;
    }
    ++p;
    return;
  }
  if (numparse_digit(*p) || *p == '.') {
    char* end = nullptr;
    // strtod also takes forms such as 1e3 and 0x1F. A lone "." leaves `end` at p and is the error
    // below.
    const double v = std::strtod(p, &end);
    if (end == p) {
      errval = NumNoFloatNumber;
      return;
    }
    p = end;
    numparse_emit(prog, NumCmd::PUSHVAL, v, nullptr, errval);
    return;
  }
  if (numparse_call_length(p) > 0) {
    numparse_function(prog, p, depth, errval);
    return;
  }
  if (*p == '_') {
    NumVar* var = nullptr;
    // Mode 1 matches a key at the start of the text. The instruction gets the variable's address
    // and not its value, so a later run sees a changed Value; the variable must outlive the
    // instruction.
    if (numprog_search_variable(&prog, p + 1, &var, 1) != 0) {
      errval = NumNoVariable;
      return;
    }
    p += 1 + var->Key.size();
    ++var->Used;
    numparse_emit(prog, NumCmd::PUSHADDR, 0.0, &var->Value, errval);
    return;
  }
  const DPConstant* c = nullptr;
  if (dpconstant_search(p, &c, 1) != 0) {
    errval = NumNoFloatNumber;
    return;
  }
  p += c->Key.size();
  numparse_emit(prog, NumCmd::PUSHVAL, c->Value, nullptr, errval);
}

// "_" binds tighter than "*" and "/": 6/2_3 is 6/(2*3) = 1, while 6/2*3 is 9. After an operand it
// means a product, at the start of one a variable, so 2__x is 2 times the variable x.
void numparse_unit_product(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_primary(prog, p, depth, errval);
  while (!errval && *p == '_') {
    ++p;
    numparse_primary(prog, p, depth, errval);
    if (!errval) numparse_emit(prog, NumCmd::MUL, 0.0, nullptr, errval);
  }
}

// "!" covers the whole unit product. No rule from here down takes a sign, so a negative operand
// after an operator needs parentheses, as in 2*(-3).
void numparse_factor(NumProg& prog, const char*& p, int depth, int& errval) {
  const bool negate = (*p == '!');
  if (negate) ++p;
  numparse_unit_product(prog, p, depth, errval);
  if (!errval && negate) numparse_emit(prog, NumCmd::NOT, 0.0, nullptr, errval);
}

void numparse_term(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_factor(prog, p, depth, errval);
  while (!errval) {
    NumCmd cmd;
    if (p[0] == '*') {
      cmd = NumCmd::MUL;
      p += 1;
    } else if (p[0] == '/' && p[1] == '/') {
      cmd = NumCmd::FLOORDIV;
      p += 2;
    } else if (p[0] == '/') {
      cmd = NumCmd::DIV;
      p += 1;
    } else if (p[0] == '%') {
      cmd = NumCmd::REST;
      p += 1;
    } else {
      return;
    }
    numparse_factor(prog, p, depth, errval);
    if (!errval) numparse_emit(prog, cmd, 0.0, nullptr, errval);
  }
}

// The sign belongs to the whole first term: -2*3 is -(2*3).
void numparse_expression(NumProg& prog, const char*& p, int depth, int& errval) {
  const char sign = (*p == '+' || *p == '-') ? *p++ : '\0';
  numparse_term(prog, p, depth, errval);
  if (!errval && sign == '-') numparse_emit(prog, NumCmd::NEG, 0.0, nullptr, errval);
  while (!errval && (*p == '+' || *p == '-')) {
    const NumCmd cmd = (*p == '+') ? NumCmd::ADD : NumCmd::SUB;
    ++p;
    numparse_term(prog, p, depth, errval);
    if (!errval) numparse_emit(prog, cmd, 0.0, nullptr, errval);
  }
}

// Takes at most one operator, so 1<2<3 stops at the second "<" and leaves it unread. The
// two-character operators are tested first, as "<" alone would also match "<=".
void numparse_comparison(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_expression(prog, p, depth, errval);
  if (errval) return;
  NumCmd cmd;
  if (p[0] == '<' && p[1] == '=') {
    cmd = NumCmd::LE;
    p += 2;
  } else if (p[0] == '<') {
    cmd = NumCmd::LT;
    p += 1;
  } else if (p[0] == '>' && p[1] == '=') {
    cmd = NumCmd::GE;
    p += 2;
  } else if (p[0] == '>') {
    cmd = NumCmd::GT;
    p += 1;
  } else {
    return;
  }
  numparse_expression(prog, p, depth, errval);
  if (!errval) numparse_emit(prog, cmd, 0.0, nullptr, errval);
}

void numparse_equality(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_comparison(prog, p, depth, errval);
  if (errval) return;
  NumCmd cmd;
  if (p[0] == '=' && p[1] == '=') {
    cmd = NumCmd::EQU;
  } else if (p[0] == '!' && p[1] == '=') {
    cmd = NumCmd::NEQ;
  } else {
    return;
  }
  p += 2;
  numparse_comparison(prog, p, depth, errval);
  if (!errval) numparse_emit(prog, cmd, 0.0, nullptr, errval);
}

void numparse_logic_product(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_equality(prog, p, depth, errval);
  while (!errval && p[0] == '&' && p[1] == '&') {
    p += 2;
    numparse_equality(prog, p, depth, errval);
    if (!errval) numparse_emit(prog, NumCmd::AND, 0.0, nullptr, errval);
  }
}

void numparse_logic_sum(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_logic_product(prog, p, depth, errval);
  while (!errval && p[0] == '|' && p[1] == '|') {
    p += 2;
    numparse_logic_product(prog, p, depth, errval);
    if (!errval) numparse_emit(prog, NumCmd::OR, 0.0, nullptr, errval);
  }
}

// The three parts and then IF go into the program, so both alternatives are evaluated at run time.
// The parts are logic sums and not conditions, hence a nested ?: needs parentheses.
void numparse_condition(NumProg& prog, const char*& p, int depth, int& errval) {
  numparse_logic_sum(prog, p, depth, errval);
  if (errval || *p != '?') return;
  ++p;
  numparse_logic_sum(prog, p, depth, errval);
  if (errval) return;
  if (*p != ':') {
    errval = NumScanError;
    return;
  }
  ++p;
  numparse_logic_sum(prog, p, depth, errval);
  if (!errval) numparse_emit(prog, NumCmd::IF, 0.0, nullptr, errval);
}

// ---- integer grammar --------------------------------------------------------------------------

// A floating-point value as a 32-bit integer: out of range (or NaN) is NumIntegerOverflow.
int32_t numlong_from_double(double v, int& errval) {
  // The range is checked before the cast, which is undefined for values that do not fit. The
  // negated form also catches NaN.
  if (!(v >= NUMPARSE_INT32_MIN && v <= NUMPARSE_INT32_MAX)) {
    errval = NumIntegerOverflow;
    return 0;
  }
  return static_cast<int32_t>(v);  // truncates toward zero
}

// Evaluates the floating-point unit product (call = false) or function call (call = true) at
// `p` in a program of its own.
double numlong_eval_float(const char*& p, int depth, bool call, int& errval) {
  // The new program has no variables, so a _name under an integer cast or call is NumNoVariable,
  // even when the surrounding expression belongs to a program that has it.
  std::unique_ptr<NumProg> prog = numprog_new("lvfactor");
  if (!prog) {
    errval = NumProgramError;
    return 0.0;
  }
  if (call) {
    numparse_function(*prog, p, depth, errval);
  } else {
    numparse_unit_product(*prog, p, depth, errval);
  }
  if (numio_debug_level() > 2) numprog_print_program(stdout, *prog, 0, nullptr, nullptr);
  double v = 0.0;
  if (!errval) {
    v = numprog_run(prog.get(), &errval);
    if (numio_debug_level() > 2) numprog_print_program(stdout, *prog, 0, nullptr, nullptr);
  }
  numprog_report_failure(*prog, errval, false);
  return errval ? 0.0 : v;
}

int32_t numlong_expression(const char*& p, int depth, bool top, int& errval);

// Decimal digits; a value above 2147483647 is NumIntegerOverflow except 2147483648 when
// `allowmin` (the first factor after a leading "-"), which gives -2147483648 and sets `wasmin`.
int32_t numlong_digits(const char*& p, bool allowmin, bool& wasmin, int& errval) {
  uint64_t v = 0;
  for (; numparse_digit(*p); ++p) {
    // Adding stops once the bound is passed, which keeps v far below the 64-bit limit, while the
    // loop still consumes the remaining digits. For 99999999999 v stays at 9999999999 and the
    // overflow is reported.
    if (v <= NUMPARSE_INT32_MIN_MAGNITUDE) v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (v > static_cast<uint64_t>(NUMPARSE_INT32_MAX)) {
    if (!(allowmin && v == NUMPARSE_INT32_MIN_MAGNITUDE)) {
      errval = NumIntegerOverflow;
      return 0;
    }
    wasmin = true;
  }
  // 2147483648 turns into -2147483648 here, and the negation modulo 2^32 in numlong_expression
  // leaves that unchanged.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// Casts are tried before the plain parenthesis, and words before constants. A cast covers just the
// unit product after it: (long int)7.9/2 is 7/2 = 3. (long int) truncates, while (round), function
// calls and constants round to the nearest integer with halves going up.
int32_t numlong_factor(const char*& p, int depth, bool allowmin, bool& wasmin, int& errval) {
  wasmin = false;
  const char* cast = nullptr;
  for (const char* c : {NUMPARSE_LONG_CAST, NUMPARSE_LONG_CAST_TIGHT, NUMPARSE_ROUND_CAST}) {
    if (numparse_starts(p, c)) cast = c;
  }
  if (cast != nullptr) {
    const bool longcast = (cast != NUMPARSE_ROUND_CAST);
    if (numparse_too_deep(depth, errval)) return 0;
    p += std::strlen(cast);
    const double v = numlong_eval_float(p, depth + 1, false, errval);
    if (errval) return 0;
    return numlong_from_double(longcast ? v : std::floor(v + 0.5), errval);
  }
  if (*p == '(') {
    if (numparse_too_deep(depth, errval)) return 0;
    ++p;
    const int32_t v = numlong_expression(p, depth + 1, false, errval);
    if (errval) return 0;
    if (*p != ')') {
      errval = NumBadParenthesis;
      return 0;
    }
    ++p;
    return v;
  }
  if (numparse_digit(*p)) return numlong_digits(p, allowmin, wasmin, errval);
  if (numparse_call_length(p) > 0) {
    const double v = numlong_eval_float(p, depth, true, errval);
    if (errval) return 0;
    return numlong_from_double(std::floor(v + 0.5), errval);
  }
  for (const NumWord& w : NUMPARSE_WORDS) {
    const size_t n = std::strlen(w.Word);
    if (num_strncasecmp(p, w.Word, n) == 0) {
      p += n;
      return w.Value;
    }
  }
  const DPConstant* c = nullptr;
  if (dpconstant_search(p, &c, 1) != 0) {
    errval = NumNoFloatNumber;
    return 0;
  }
  p += c->Key.size();
  return numlong_from_double(std::floor(c->Value + 0.5), errval);
}

// Products wrap around in 32 bits; "/" truncates toward zero, "%" takes the dividend's sign.
int32_t numlong_term(const char*& p, int depth, bool allowmin, int& errval) {
  bool wasmin = false;
  int32_t v = numlong_factor(p, depth, allowmin, wasmin, errval);
  while (!errval && (*p == '*' || *p == '/' || *p == '%')) {
    // The minus sign is applied later, in numlong_expression, so going on from here would flip the
    // result: -2147483648/2 would come out as +1073741824.
    if (wasmin) {  // -2147483648 only stands alone as the first term
      errval = NumIntegerOverflow;
      return 0;
    }
    const char op = *p++;
    bool unused = false;
    const int32_t f = numlong_factor(p, depth, false, unused, errval);
    if (errval) return 0;
    if (op == '*') {
      // Unsigned arithmetic makes the wrap well defined, which signed overflow is not: 65536*65536
      // gives 0.
      v = static_cast<int32_t>(static_cast<uint32_t>(v) * static_cast<uint32_t>(f));
      continue;
    }
    if (f == 0) {
      errval = NumDivByZero;
      return 0;
    }
    if (v == INT32_MIN && f == -1) {  // the quotient does not fit, the remainder is 0
      if (op == '/') {
        errval = NumIntegerOverflow;
        return 0;
      }
      v = 0;
      continue;
    }
    v = (op == '/') ? v / f : v % f;
  }
  return errval ? 0 : v;
}

// Works in uint32_t so that sums and the negation wrap: 2147483647+1 gives -2147483648. The sign
// covers the whole first term, so -7/2 is -(7/2) = -3. `top` marks the outermost call, where a ")"
// has no partner.
int32_t numlong_expression(const char*& p, int depth, bool top, int& errval) {
  const char sign = (*p == '+' || *p == '-') ? *p++ : '\0';
  uint32_t v = static_cast<uint32_t>(numlong_term(p, depth, sign == '-', errval));
  if (errval) return 0;
  if (sign == '-') v = 0u - v;
  while (*p == '+' || *p == '-') {
    const char op = *p++;
    const uint32_t t = static_cast<uint32_t>(numlong_term(p, depth, false, errval));
    if (errval) return 0;
    v = (op == '+') ? v + t : v - t;
  }
  const char c = *p;
  // Inside parentheses a comma or white space is let through here too, but then fails the ")" test
  // in numlong_factor.
  if (c == '\0' || c == ',' || c == ';' || strlib_is_white(c)) return static_cast<int32_t>(v);
  if (c == ')') {
    if (top) {
      errval = NumBadParenthesis;
      return 0;
    }
    return static_cast<int32_t>(v);
  }
  errval = NumScanError;
  return 0;
}

// Null is read as empty text; the tail then points at a static string and not into the caller's.
const char* numparse_skip_space(const char* str) {
  const char* p = (str != nullptr) ? str : "";
  while (strlib_is_white(*p)) ++p;
  return p;
}

}  // namespace

int numparse_program(NumProg& program, const char*& p) {
  int errval = NumSuccess;
  numparse_condition(program, p, 0, errval);
  // Other leftover text is not an error here; the caller finds it at p.
  if (!errval && *p == ')') errval = NumBadParenthesis;
  return errval;
}

// The tail is set on success and on failure alike, and the caller must look at it to learn whether
// the whole text was read: "3 mm" gives 3 with the tail at " mm".
double num_str2double(const char* str, const char** tail, int* perrval) {
  int errval = NumSuccess;
  double value = 0.0;
  const char* p = numparse_skip_space(str);
  std::unique_ptr<NumProg> prog = numprog_new("str2double");
  if (!prog) {
    errval = NumProgramError;
  } else {
    errval = numparse_program(*prog, p);
    if (numio_debug_level() > 2) numprog_print_program(stdout, *prog, 0, nullptr, nullptr);
    if (!errval) {
      value = numprog_run(prog.get(), &errval);
      if (numio_debug_level() > 2) numprog_print_program(stdout, *prog, 0, nullptr, nullptr);
    }
    numprog_report_failure(*prog, errval, false);
  }
  if (tail != nullptr) *tail = p;
  if (perrval != nullptr) *perrval = errval;
  return errval ? 0.0 : value;
}

// Stricter about what follows than num_str2double: the text must end, or go on with white space, a
// comma or a semicolon. So 12;5 gives 12 with the tail at ";5", while 2.5 stops at the point with
// NumScanError.
int32_t num_str2long(const char* str, const char** tail, int* perrval) {
  int errval = NumSuccess;
  const char* p = numparse_skip_space(str);
  const int32_t value = numlong_expression(p, 0, true, errval);
  if (tail != nullptr) *tail = p;
  if (perrval != nullptr) *perrval = errval;
  return errval ? 0 : value;
}
