// numio: arithmetic expressions with functions, named constants and physical units, compiled
// expression programs with variables, and numbers written as text in a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Error values (returned through `perrval`; texts by num_errval2str).

enum NumErrval : int {
  NumSuccess = 0,
  NumMemoryAllocationError = 1,
  NumScanError = 2,
  NumCommaExpected = 3,
  NumBadParenthesis = 4,
  NumNoFloatNumber = 5,
  NumNoFloatFunction = 6,
  NumDomainError = 7,
  NumNoIntegerNumber = 8,
  NumIntegerOverflow = 9,
  NumDivByZero = 10,
  NumWriteError = 11,
  NumNoVariable = 12,
  NumVariableError = 13,
  NumProgramError = 14,
  NumNoInstruction = 15,
  NumNoAccumulator = 16,
  NumBadUnit = 17,
};

// Copies the text of `errval` ("success", "domain error", ...; "unknown error value" for any
// value outside 0..17) into `buffer`, cut to `buflen` - 1 characters and terminated.
// Returns `buffer`, or null when `buffer` is null or `buflen` is 0.
char* num_errval2str(char* buffer, size_t buflen, int errval);

// Compares the first `n` characters of each text (fewer when a text is shorter), both turned to
// lower case, as whole texts: negative, 0 or positive. A null text counts as empty.
// ("abc", "ABd", 2) gives 0; ("abc", "ab", 3) is positive. The same as strlib_ncasecmp.
int num_strncasecmp(const char* s1, const char* s2, size_t n);

// "numio : V1.20 2016-03-22".
const char* numio_version();

// Sets the library's debug level: above 0 constant entries keep their quantity and unit texts
// and found constants are printed, above 1 the constant table is printed when it is built,
// above 2 every parsed program is listed on standard output after parsing and each run.
void numio_debug(int level);
// The current debug level.
int numio_debug_level();

// Returns the library to its state at start: releases every registered program and the
// constant table (rebuilt on the next lookup) and sets the debug level to 0. For tests.
void numio_reset();

// ---------------------------------------------------------------------------------------------
// Named constants and units. One process-wide table, built on first lookup, ordered by key in
// descending byte order, so that the first key in list order that a text begins with is the
// longest one.

struct DPConstant {
  std::string Key;       // name as typed, case-sensitive
  double Value = 0.0;    // value in SI base units
  std::string Quantity;  // what the entry measures (only kept with debug level > 0)
  std::string Unit;      // SI unit of Value (only kept with debug level > 0)
};

// Number of keys dpconstant_init inserts.
constexpr int DPCONSTANT_NKEYS = 615;

// Builds the table (all single entries and unit families) and marks it as built. Returns 0, or
// -1 when an insertion fails (the table then keeps what was inserted and stays unbuilt, so the
// next lookup tries again). With debug level > 1 the table is printed on standard output.
int dpconstant_init();

// Inserts `Key` with `Value`, or replaces the value of an existing key. `Quantity` and `Unit`
// may be null. `pdpconstant` (may be null) receives the entry. Returns 0, or -1 for a null or
// empty key or a failed allocation.
int dpconstant_insert(const char* Quantity, const char* Unit, const char* Key, double Value,
                      const DPConstant** pdpconstant);

// Insert the unit family of `Baseunit` (value `Basevalue`): every decimal prefix (Y Z E P T G M
// k h d c m u n p f a z y, no deca) followed by the base unit, and the base unit itself, with
// value Basevalue * factor (dpconstant_insert_unit); the same with "2" appended and the value
// squared, without the prefix z (dpconstant_insert_unit2); with "3" appended and the value
// cubed (dpconstant_insert_unit3). Return 0, or -1 for a base unit longer than 64 (unit) or 63
// (unit2, unit3) characters or a failed insertion (which stops the family).
int dpconstant_insert_unit(const char* Quantity, const char* Unit, const char* Baseunit,
                           double Basevalue);
int dpconstant_insert_unit2(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue);
int dpconstant_insert_unit3(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue);

// Looks up `Key`, building the table first if needed. Mode 0: the entry whose key equals `Key`;
// any other mode: the longest key that the text `Key` begins with. Returns 0 with the entry in
// `*pdpconstant` (may be null), or -1 with null when nothing is found. With debug level > 0 a
// found entry is printed on standard output.
int dpconstant_search(const char* Key, const DPConstant** pdpconstant, int mode);

// Prints the table in list order on `out`: nothing for `level` <= 0; one line per entry, or a
// block of lines per entry with `verbose`.
void dpconstant_print(FILE* out, int level, int verbose);

// Number of entries in the table (0 before it is built).
int dpconstant_count();

// Releases every entry and marks the table as not built.
void dpconstant_free();

// ---------------------------------------------------------------------------------------------
// Stack machine. An expression is parsed into a list of instructions in postfix order, which is
// then run on a value stack.

// Instruction codes; the listing names are the enumerator names ("Invalid" for 0 and for any
// code outside 0..52). "Left" is the value below the top of the stack, "right" the top.
enum class NumCmd : int {
  Invalid = 0,     // fails with NumNoInstruction
  PUSHVAL = 1,     // push Value
  PUSHADDR = 2,    // push *Address
  NEG = 3,         // -x
  MUL = 4,         // left * right
  NOT = 5,         // 1 if x is 0, else 0
  EQU = 6,         // left == right
  NEQ = 7,         // left != right
  LE = 8,          // left <= right
  LT = 9,          // left < right
  GE = 10,         // left >= right
  GT = 11,         // left > right
  AND = 12,        // 0 if either is 0, else 1
  OR = 13,         // 0 if both are 0, else 1
  IF = 14,         // condition, a, b: a if the condition is non-zero, else b
  DIV = 15,        // left / right (NumDivByZero)
  FLOORDIV = 16,   // floor(left / right) (NumDivByZero)
  REST = 17,       // left - right * floor(left / right) (NumDivByZero)
  ADD = 18,        // left + right
  SUB = 19,        // left - right
  RAD = 20,        // degrees to radians
  DEG = 21,        // radians to degrees
  PI = 22,         // push pi
  SIN = 23,        //
  COS = 24,        //
  TAN = 25,        //
  ASIN = 26,       // NumDomainError for |x| > 1
  ACOS = 27,       // NumDomainError for |x| > 1
  ATAN = 28,       //
  ATAN2 = 29,      // atan2(left, right): left is y, right is x
  SINH = 30,       //
  COSH = 31,       //
  TANH = 32,       //
  FLOOR = 33,      //
  CEIL = 34,       //
  FABS = 35,       //
  EXP = 36,        //
  LOG = 37,        // NumDomainError unless x > 0
  LOG10 = 38,      // NumDomainError unless x > 0
  POW = 39,        // left to the power right (NumDomainError)
  SQRT = 40,       // NumDomainError for x < 0
  ROUND = 41,      // floor(x + 0.5)
  GAMMA = 42,      // gamma function
  FMIN = 43,       // smaller of left and right
  FMAX = 44,       // larger of left and right
  DEGC2K = 45,     // x + 273.15
  K2DEGC = 46,     // x - 273.15
  DEGF2K = 47,     // (x - 32) * 5/9 + 273.15
  K2DEGF = 48,     // (x - 273.15) * 1.8 + 32
  DEGK2K = 49,     // x
  K2DEGK = 50,     // x
  DEGF2DEGC = 51,  // (x - 32) * 5/9
  DEGC2DEGF = 52,  // x * 1.8 + 32
};
constexpr int NUM_MAX_COMMAND = 52;

// One instruction of a program.
struct NumInstr {
  int Command = 0;            // NumCmd code
  int Nargs = 0;              // number of stack values it consumes
  double Value = 0.0;         // the constant of PUSHVAL
  double* Address = nullptr;  // the variable of PUSHADDR
};

// One element of the value stack ("accumulator").
struct NumAccu {
  int32_t Number = 0;  // 1 for the bottom element, one more for each element above
  double Value = 0.0;  // value held
};

// One variable of a program.
struct NumVar {
  std::string Key;     // name without the leading "_": empty, or a letter then letters/digits
  double Value = 1.0;  // current value, read by PUSHADDR through its address
  int Used = 0;        // how often the parsed expression refers to it
};

// A compiled expression program with named variables. Programs are made by num_str2prog (kept
// in the process-wide registry) or by numprog_new (owned by the caller).
struct NumProg {
  std::string Name;                                   // registry name
  std::vector<std::unique_ptr<NumVar>> VariableList;  // declaration order; addresses are stable
  std::vector<NumAccu> AccumulatorList;               // value stack, elements reused across runs
  int32_t CurrentAccumulator = 0;                     // Number of the top element, 0: empty
  std::vector<NumInstr> InstructionList;              // the program
  std::vector<NumInstr> CompiledList;                 // being built by compilation, else empty
};

// Number of stack values the instruction `cmd` consumes (0 for unknown codes).
int numprog_cmd_nargs(int cmd);
// Listing name of the instruction `cmd` ("Invalid" outside 1..52).
const char* numprog_cmd2str(int cmd);

// A new program called `Name` (null: empty name) that is not in the registry; null when it
// cannot be allocated.
std::unique_ptr<NumProg> numprog_new(const char* Name);

// Appends a variable `Key` with `InitValue`; `pvariable` (may be null) receives it. Returns 0, or
// -1 for a null program, an invalid name, a name the program already has, or failed allocation.
int numprog_append_variable(NumProg* program, const char* Key, double InitValue,
                            NumVar** pvariable);
// Finds a variable: mode 0 the one named `Key`; otherwise the first in declaration order whose
// name the text `Key` begins with. Returns 0 and the variable, or -1 and null.
int numprog_search_variable(NumProg* program, const char* Key, NumVar** pvariable, int mode);

// Appends an instruction to the InstructionList (mode 0) or the CompiledList (mode 1);
// `pinstruction` (may be null) receives it, valid until the list changes. Returns 0 or -1.
int numprog_append_instruction(NumProg* program, int mode, int Command, int Nargs, double Value,
                               double* Address, NumInstr** pinstruction);
// Empties the InstructionList (mode 0) or the CompiledList (mode 1). Returns 0 or -1.
int numprog_free_instruction_list(NumProg* program, int mode);

// Moves the top of the value stack one element up, creating the element on first use; returns
// 0, or -1 for a null program or a failed allocation. numprog_down_accumulator moves it one
// element down; -1 when the stack is empty.
int numprog_up_accumulator(NumProg* program);
int numprog_down_accumulator(NumProg* program);

// Runs the InstructionList of `program` on an emptied stack and returns the top value; 0 on
// error. Errors: NumProgramError (null program), NumNoInstruction (empty list, unknown code),
// NumNoAccumulator (too few stack values, stack cannot grow), NumDivByZero, NumDomainError.
// Nothing is allocated once the stack has grown to the program's depth.
double numprog_run(NumProg* program, int* perrval);

// Writes one instruction line into `buffer` (cut to `buflen` - 1 and terminated): the name in
// ten columns, then "%10g" with the value for PUSHVAL, "*%10p" with the variable's address for
// PUSHADDR, otherwise an empty ten-column field and "(%d args)". Returns `buffer`, or null for
// a null buffer or instruction or `buflen` 0.
char* numprog_ins2str(char* buffer, size_t buflen, const NumInstr* ins);

// Listing of the instructions "  InstructionList" and one line per instruction: mode 0 the
// InstructionList, 1 the CompiledList, 2 the CompiledList if it has entries, else the
// InstructionList. Nothing for `level` <= 0 or a null program. `verbose` prints each
// instruction as a block of member lines.
void num_prog_print_instruction_list(FILE* out, const NumProg* program, int mode, int level,
                                     int verbose);
// Listing of the variables ("  '%s' = %lg = *%p" per variable), or blocks with `verbose`.
void num_prog_print_variable_list(FILE* out, const NumProg* program, int level, int verbose);
// Listing of the value stack ("  Accumulator #%ld = %lg" per element), or blocks.
void num_prog_print_accumulator_list(FILE* out, const NumProg* program, int level, int verbose);

// ---------------------------------------------------------------------------------------------
// Expression readers.
//
// Floating-point grammar, lowest precedence first:
//   condition   logic-sum [ "?" logic-sum ":" logic-sum ]
//   logic-sum   logic-product { "||" logic-product }
//   logic-prod  equality { "&&" equality }
//   equality    comparison [ ("==" | "!=") comparison ]
//   comparison  expression [ ("<" | "<=" | ">" | ">=") expression ]
//   expression  [ "+" | "-" ] term { ("+" | "-") term }      (the sign applies to the 1st term)
//   term        factor { ("*" | "/" | "//" | "%") factor }
//   factor      [ "!" ] unit-product
//   unit-prod   primary { "_" primary }
//   primary     "(double)" integer-factor | "(" condition ")" | number | name "(" args ")"
//               | "_" variable | constant or unit (longest key of the table)
// Integer grammar (32-bit, computed while parsing; products and sums wrap around):
//   expression  [ "+" | "-" ] term { ("+" | "-") term }, ends at the end, ",", ";", white space
//   term        factor { ("*" | "/" | "%") factor }
//   factor      "(long int)" unit-product | "(round)" unit-product | "(" expression ")"
//               | digits | name "(" args ")" | true | false | yes | no | constant or unit
// "(longint)" is read as "(long int)" (the framework's readers remove white space first).
// Parentheses, function arguments and casts may be nested at most NUM_MAX_NESTING deep; deeper
// nesting is NumScanError.
constexpr int NUM_MAX_NESTING = 100;

// Skips leading white space, parses one floating-point expression from `str` (null reads as
// empty text), runs it and returns its value (0 on error). `tail` (may be null) receives the
// position where parsing stopped; text left after the expression is not an error here.
// Errors: NumScanError, NumCommaExpected, NumBadParenthesis, NumNoFloatNumber,
// NumNoFloatFunction, NumDomainError, NumIntegerOverflow, NumDivByZero, NumNoVariable,
// NumProgramError, NumNoAccumulator.
double num_str2double(const char* str, const char** tail, int* perrval);

// The same for one integer expression. Parsing stops without error at the end of the text, at
// white space, "," or ";"; any other character left is NumScanError, a ")" without "(" is
// NumBadParenthesis. Floating-point parts (casts, functions, constants) outside the 32-bit
// range are NumIntegerOverflow; so is a literal above 2147483647 (2147483648 only right after a
// leading "-") and -2147483648 / -1. Other errors as num_str2double.
int32_t num_str2long(const char* str, const char** tail, int* perrval);

// ---------------------------------------------------------------------------------------------
// Compiled expression programs. num_str2prog parses an expression with named variables once,
// folds its constant parts and keeps the program in a process-wide registry (ordered by name in
// descending byte order, at most one program per name); num_runprog runs it with new variable
// values, allocating nothing after its first run.

// Names and holders. A name stands for at most one registered program, but a holder keeps the
// pointer it was given: the image framework names its programs after the header block and the
// kind ("oval", "oerr" for block 0, "i<N>val", "i<N>err" for input block N), so within one set
// of header blocks each name has one holder, which releases its program (or overwrites its
// pointer) before it compiles the next one. A second set of blocks (the entry's blocks read
// before the image loop) compiles the same names. So that its pointer can never dangle, a
// program replaced under its name is not destroyed: it leaves the registry (searches, listings
// and numprog_remove by name no longer see it) but stays alive, so that no new program can take
// its address, until its holder releases it with numprog_free / num_rmprog or every program is
// released (numprog_remove(null), numio_reset). A pointer that was never a program,
// or was already released, is only compared, never read.

// Makes a new program called `Name` (null: empty name) in the registry, taking a registered
// program of that name off it (see above); `pprogram` (may be null) receives it. Returns 0 or -1.
int numprog_insert(const char* Name, NumProg** pprogram);
// Finds the registered program called `Name`. Returns 0 and the program, or -1 and null.
int numprog_search(const char* Name, NumProg** pprogram);
// Releases `program` if it is registered, or was and has been replaced under its name; -1
// otherwise (the pointer is then left alone).
int numprog_free(NumProg* program);
// Releases the registered program called `Name`, or every program (replaced ones included)
// when `Name` is null. Returns 0, or -1 when no program has that name.
int numprog_remove(const char* Name);

// Folds the constant parts of the InstructionList: instructions whose operands are all
// constants are executed now and replaced by a PUSHVAL of their result, so that
// "2*3+_x" becomes PUSHVAL 6, PUSHADDR x, ADD while "_x*2+3" stays as it is. Errors:
// NumProgramError (null program or failed allocation), NumNoInstruction (empty list or unknown
// instruction), NumNoAccumulator (operands missing), and the error of a folded instruction
// (NumDivByZero for "1/0", NumDomainError for "sqrt(-1)").
void dpprogram_compile(NumProg* program, int* perrval);

// Makes a registered program called `name` (replacing one of that name) with the variables
// `names[0..nvar-1]` (initial value 1.0), parses one floating-point condition from `str` after
// leading white space (white space inside ends the expression), gives the stop position in
// `tail` (may be null) and compiles it. Returns the program, or null with the error in
// `*perrval` (may be null): NumProgramError (no program), NumVariableError (an invalid or
// repeated name, nvar < 0 or a null name), or any parse or compile error; on error the program
// is released.
NumProg* num_str2prog_names(const char* name, const char* str, const char** tail, int nvar,
                            const char* const* names, int* perrval);

// num_str2prog(name, str, tail, perrval, nvar, name1, ...): num_str2prog_names with the
// variable names as arguments; `nvar` must not exceed the number of names given.
template <typename... Names>
NumProg* num_str2prog(const char* name, const char* str, const char** tail, int* perrval, int nvar,
                      Names... names) {
  const char* list[] = {static_cast<const char*>(names)..., nullptr};
  if (nvar > static_cast<int>(sizeof...(Names))) {
    if (perrval != nullptr) *perrval = NumVariableError;
    return nullptr;
  }
  return num_str2prog_names(name, str, tail, nvar, list, perrval);
}

// Assigns `values[0..nvalues-1]` to the variables in declaration order (extra values are
// ignored, variables without a value keep theirs), runs the program and returns the top value;
// 0 on error: NumProgramError (null program), and the run errors of numprog_run.
double num_runprog_values(NumProg* program, size_t nvalues, const double* values, int* perrval);

// num_runprog(program, perrval, value1, ...): one value per variable.
template <typename... Values>
double num_runprog(NumProg* program, int* perrval, Values... values) {
  const double list[] = {static_cast<double>(values)..., 0.0};
  return num_runprog_values(program, sizeof...(Values), list, perrval);
}

// `Used` of the n-th variable (from 1): how often the expression refers to it. 0 with
// NumNoVariable when there is no n-th variable, NumProgramError for a null program.
int num_chkvar(const NumProg* program, int n, int* perrval);
// The registered program called `name`, or null (not an error: `*perrval` is NumSuccess).
NumProg* num_searchprog(const char* name, int* perrval);
// Releases a registered (or replaced, see "Names and holders") program; NumProgramError when it
// is null or no such program.
void num_rmprog(NumProg* program, int* perrval);

// Counts: variables, value stack elements, instructions of the InstructionList (mode 0), the
// CompiledList (1), or the CompiledList if it has entries, else the InstructionList (2).
// 0 for a null program.
int num_prog_variables(const NumProg* program);
int num_prog_accumulators(const NumProg* program);
int num_prog_instructions(const NumProg* program, int mode);
// Memory in bytes taken by the program's records, in total and per list.
size_t num_prog_size(const NumProg* program);
size_t num_prog_variable_list_size(const NumProg* program);
size_t num_prog_accumulator_list_size(const NumProg* program);
size_t num_prog_instruction_list_size(const NumProg* program, int mode);

// Lists `program` (every registered program when it is null) on `out`: " Program = '...'",
// its variables, instructions and value stack; nothing for `level` <= 0. `verbose` prints each
// record as a block of member lines naming its neighbours.
void num_prog_print_list(FILE* out, const NumProg* program, int level, int verbose);

// ---------------------------------------------------------------------------------------------
// Numbers written as text. Every function writes at most `buflen` - 1 characters into `buffer`
// and terminates it (nothing for a null buffer or `buflen` 0); a result that does not fit is
// cut, terminated and reported as a failure.

// Longest text double2s can write (80 digits, sign, point, exponent), with its terminator.
constexpr size_t NUM_DOUBLE2S_BUFLEN = 96;

// `value` in decimal ("-7"). Returns `buffer`, or null with NumWriteError in `*perrval` (may
// be null) when `buffer` is null, `buflen` is 0 or the text does not fit.
char* num_long2str(char* buffer, size_t buflen, int32_t value, int* perrval);
// `value` in hexadecimal with prefix, as a 32-bit pattern: 255 gives "0xff", -1 "0xffffffff".
// Errors as num_long2str.
char* num_long2hex(char* buffer, size_t buflen, int32_t value, int* perrval);

// `value` in the general format with |ndigits| significant digits (at most 80; 6 for 0), the
// shorter of fixed and exponent notation without trailing zeros: 0.1 is "0.1", 123456789 with
// 7 digits "1.234568e+08". Returns `buffer`, or null when nothing could be written or the text
// does not fit (it is then cut).
char* double2s(char* buffer, size_t buflen, double value, int ndigits);

// `value` (in SI base units) written in `unit` so that the expression readers give the value
// back: with no unit (null or empty) as double2s; otherwise value / u with `ndigits` digits
// followed by "_" and the unit, or "_(" unit ")" when the unit has an additive part (its
// zero, "0_" unit, is not 0). 0.1 in "mm" with 7 digits is "100_mm". Returns `buffer`, or null
// with the error in `*perrval` (may be null): the reader's error for a unit that cannot be
// evaluated (NumNoFloatNumber for "xyz", ...), NumBadUnit for text left after the unit
// ("mm x"), NumDivByZero for a unit of value 0, NumMemoryAllocationError, NumWriteError when
// the text does not fit (it is then cut) or nothing could be written. On the other errors the
// buffer holds an empty text.
char* num_double2str(char* buffer, size_t buflen, double value, const char* unit, int ndigits,
                     int* perrval);
