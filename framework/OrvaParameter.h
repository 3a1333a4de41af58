// OrvaParameter: options that a program adds to the command option table by name, type and
// default (before the command line is read), and the readers that give their values back by
// name afterwards, expression options evaluated against the headers of the current images.
#pragma once

#include <cstdint>

#include "framework/OrvaOption.h"

// Program-defined options live in the free entries of the command table (Arg, Flexp, Num,
// Lvexp, Lin, Flg of CmdBlk). Names are compared on their first four characters, in lower
// case ("rot10" finds "rot1"). A name that begins with "o", or with "i" and a digit, is
// reserved for image options.

// ---------------------------------------------------------------------------------------------
// Defining

// Defines option `option` of type ptyp (IO_TypeFloat, IO_TypeFlexp, IO_TypeLong,
// IO_TypeLvexp, IO_TypeLine or IO_TypeFlag) with the default text defval: flags and integers
// take the integer expression of defval ("TRUE" 1, "FALSE" 0), floats the float expression,
// the other types the text itself (cut to 1023 characters); I stays 0. Call after InitOptions
// and before ReadOptions. Does not return on failure: a reserved or duplicated name prints
// "ERROR: Option duplicated or reserved: -<name>", a full range or an unsupported type
// "ERROR: Option definition failed: <name>", a default that cannot be evaluated
// "ERROR: Option definition failed: <name>: <default>", each on standard error, and the
// process ends with exit status -1.
void option_define(int ptyp, const char* option, const char* defval, CmdBlk* pcb);

// ---------------------------------------------------------------------------------------------
// Reading. The readers take the image blocks ib, the current image numbers num (one per block,
// may be null outside the image loop) and the block blkno whose header is read by default for
// "[key]" references. Status: Failed for a null pcb; NoOption when no option has the name;
// OutOfRange when the option has another type or is a standard option (entries 1 to 21,
// which have no program slot); for expression options the status of the evaluation (the
// result then carries the option's I and the value computed so far); otherwise Success.
// The error message is the option name, after a failed evaluation the substituted text.

// Float (V, I as stored) or float expression (V = floatkeyvalue of the text).
IO_float option_float(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                      int& status);
// Integer (V, I as stored) or integer expression (V = longkeyvalue of the text).
IO_long option_long(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                    int& status);
// Text: with num given, "[key]" references substituted (linekeyvalue, whole values), else the
// text as stored.
IO_line option_line(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                    int& status);
// Flag: V and I as stored.
IO_long option_flag(const char* option, CmdBlk* pcb, int& status);

// ---------------------------------------------------------------------------------------------
// Updating and direct access

// Stores Value (as given, not reduced to 0 or 1) and I into flag `option` and returns its
// record. Status: Failed (null pcb), NoOption, OutOfRange (not a flag); then null.
IO_long* option_flag_update(int32_t Value, int I, const char* option, CmdBlk* pcb, int& status);

// Sets I of option `option`, then its value from the text Value as option_define sets a
// default, and returns its record (the record type follows the option type: IO_float,
// IO_flexp, IO_long, IO_lvexp, IO_line). Status: Failed (null pcb), NoOption, OutOfRange (a
// standard option), or the evaluation's status (I is already stored); then null.
void* option_parameter_update(const char* Value, int I, const char* option, CmdBlk* pcb,
                              int& status);

// The value record of program-defined option `option` (type as for option_parameter_update),
// for example to fill it through the positional-argument functions. Status: Failed (null pcb),
// NoOption for an unknown name, OutOfRange for a standard option (entries 1 to 21); then null.
void* option_parameter_search(const char* option, CmdBlk* pcb, int& status);

// Typed access: the record of option `option` when its record type is R (IO_float, IO_flexp,
// IO_long, IO_lvexp, IO_line), else null with OutOfRange; other statuses as
// option_parameter_search. IO_long matches integer options and flags.
template <typename R>
R* option_record(const char* option, CmdBlk* pcb, int& status);

// ---------------------------------------------------------------------------------------------
// The command option table

// Entry (1 to npar - 1 of entry 0) whose code equals the first four characters of option in
// lower case; 0 when none does, for a null or empty name, or one that begins with "#".
int search_command_option(const CmdBlk* pcb, const char* option);
// Takes the first free entry of the range of type ptyp, stores the code (lower case, 4
// characters) and ptyp and returns the entry; 0 when the range is full or ptyp has none.
int new_command_option(CmdBlk* pcb, int ptyp, const char* option);
// 1 for a name that reads as an output option (first character "o").
int IsOutputOption(const char* name);
// 1 for a name that reads as an input option ("i", then a decimal digit).
int IsInputOption(const char* name);
// 1 when name is reserved (IsOutputOption, IsInputOption) or already in the command table;
// 0 otherwise and for a null name.
int CheckOptionDuplication(const CmdBlk* pcb, const char* name);

// Define option `name` in slot argopt_no (numopt_no, linopt_no, flgopt_no) of the float
// (integer, text, flag) range, without default. A reserved or duplicated name prints
// "ERROR: Option duplicated or reserved: -<name>", a slot outside the range or already taken
// "ERROR: Option definition failed: <name>, argopt_no = <n> " (numopt_no, ...), on standard
// output, and the process ends with exit status -1.
void DefFloatOption(CmdBlk* pcb, const char* name, int argopt_no);
void DefIntOption(CmdBlk* pcb, const char* name, int numopt_no);
void DefLineOption(CmdBlk* pcb, const char* name, int linopt_no);
void DefFlgOption(CmdBlk* pcb, const char* name, int flgopt_no);

// ---------------------------------------------------------------------------------------------
// Texts

// "flag", "line", "long", "lvexp", "float", "flexp", "mode", "rsys"; "none" for any other type.
const char* option_type2string(int ptyp);
// "OrvaParameter : V<version> <date>".
const char* option_parameter_version();
