// numio: declarations shared by the files of the expression library (not a public interface).
#pragma once

#include <cstdio>

#include "datalib/numio/numio.h"

// Executes one instruction on the program's value stack; returns its error value.
int numprog_execute(NumProg& program, const NumInstr& ins);

// Parses one floating-point condition from `p` into the InstructionList of `program`, advancing
// `p` to where parsing stopped; a ")" left over is NumBadParenthesis. Returns the error value.
int numparse_program(NumProg& program, const char*& p);

// Prints the program's name, variables, instruction list and value stack on `out`, framed as a
// verbose block when `verbose` is set; `previous`, `next` name the neighbours in the registry
// (null: none).
void numprog_print_program(FILE* out, const NumProg& program, int verbose, const char* previous,
                           const char* next);

// Lists the program on standard error when `errval` is above NumVariableError (a failure of
// the machinery rather than of the expression text): its instruction list, or with `whole` the
// whole program.
void numprog_report_failure(const NumProg& program, int errval, bool whole);
