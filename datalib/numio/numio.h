// numio: arithmetic expressions with functions, named constants and physical units, compiled
// expression programs with variables, and numbers written as text in a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
// ("abc", "ABd", 2) gives 0; ("abc", "ab", 3) is positive.
int num_strncasecmp(const char* s1, const char* s2, size_t n);

// "numio : V1.20 2016-03-22".
const char* numio_version();

// Sets the library's debug level: above 0 constant entries keep their quantity and unit texts
// and found constants are printed, above 1 the constant table is printed when it is built,
// above 2 every parsed program is listed on standard output after parsing and each run.
void numio_debug(int level);
// The current debug level.
int numio_debug_level();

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
