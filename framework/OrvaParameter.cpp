// OrvaParameter: program-defined options in the command option table.
#include "framework/OrvaParameter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaReplacekey.h"

namespace {

constexpr const char* ORVAPARAMETER_VERSION = "OrvaParameter : V1.10 2026-12-15";
constexpr const char* ORVAPARAMETER_MODULE = "OrvaParameter";
constexpr const char* ORVAPARAMETER_DUPLICATED = "ERROR: Option duplicated or reserved: ";
constexpr const char* ORVAPARAMETER_FAILED = "ERROR: Option definition failed: ";
constexpr int ORVAPARAMETER_TEXTLEN = IO_len;  // text records: 1023 characters + terminator

// One range of program-defined entries of the command table.
struct OrvaParameterRange {
  int ptyp;          // parameter type of the range
  int first;         // first entry
  int count;         // number of entries (and of elements of the value array)
  const char* slot;  // name of the slot number in the Def...Option messages
};

// A new option type needs a row here and a case in orvaparameter_record, orvaparameter_set_value,
// orvaparameter_set_flag and orvaparameter_matches. Ranges must not overlap, because the first row
// that contains an entry decides its type.
constexpr OrvaParameterRange ORVAPARAMETER_RANGES[] = {
    {IO_TypeFloat, IO_CMD_ARG, IO_MaxFloatOpt, "argopt_no"},
    {IO_TypeFlexp, IO_CMD_FLEXP, IO_MaxFlexpOpt, "flexpopt_no"},
    {IO_TypeLong, IO_CMD_NUM, IO_MaxIntOpt, "numopt_no"},
    {IO_TypeLvexp, IO_CMD_LVEXP, IO_MaxLvexpOpt, "lvexpopt_no"},
    {IO_TypeLine, IO_CMD_LIN, IO_MaxLineOpt, "linopt_no"},
    {IO_TypeFlag, IO_CMD_FLG, IO_MaxFlagOpt, "flgopt_no"},
};

const OrvaParameterRange* orvaparameter_range_of_type(int ptyp) {
  for (const OrvaParameterRange& r : ORVAPARAMETER_RANGES) {
    if (r.ptyp == ptyp) return &r;
  }
  return nullptr;
}

// The range is half-open: with first 30 and count 10 it holds entries 30 to 39. A null result is
// how orvaparameter_find recognises a standard option.
const OrvaParameterRange* orvaparameter_range_of_entry(int entry) {
  for (const OrvaParameterRange& r : ORVAPARAMETER_RANGES) {
    if (entry >= r.first && entry < r.first + r.count) return &r;
  }
  return nullptr;
}

// The option code of a name: its first four characters in lower case.
void orvaparameter_code(const char* name, char code[IO_CodeLen]) {
  // The name must not be null; the callers check that first. Only the leading characters survive,
  // so "radius" and "radial" both become "radi" and cannot be defined side by side.
  int n = 0;
  for (; n < IO_CodeLen - 1 && name[n] != '\0'; n++) {
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast to unsigned char.
    code[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[n])));
  }
  code[n] = '\0';
}

// The value record of a program-defined entry (null for any other entry).
void* orvaparameter_record(CmdBlk* pcb, int entry) {
  const OrvaParameterRange* r = orvaparameter_range_of_entry(entry);
  if (r == nullptr) return nullptr;
  // The distance from the start of the range is also the index in the value array: entry 32 of a
  // range that starts at 30 uses element 2.
  const int k = entry - r->first;
  // The result is untyped, so callers must cast it to the record that belongs to the type. Flags
  // and integers both use IO_long.
  switch (r->ptyp) {
    case IO_TypeFloat:
      return &pcb->Arg[k];
    case IO_TypeFlexp:
      return &pcb->Flexp[k];
    case IO_TypeLong:
      return &pcb->Num[k];
    case IO_TypeLvexp:
      return &pcb->Lvexp[k];
    case IO_TypeLine:
      return &pcb->Lin[k];
    case IO_TypeFlag:
      return &pcb->Flg[k];
    default:
      return nullptr;
  }
}

// Sets V of the record of entry (type ptyp) from text as a default is set: flags and
// integers as integer expression, floats as float expression, the others copied. Returns the
// evaluation status; V is unchanged on failure.
int orvaparameter_set_value(void* record, int ptyp, const char* text) {
  int status = Success;
  // A null text counts as empty: text types become empty, while for numeric types the expression
  // evaluator decides whether an empty text is accepted.
  if (text == nullptr) text = "";
  switch (ptyp) {
    case IO_TypeFlag:
    case IO_TypeLong: {
      // Evaluated into a local first, so that a failed expression leaves the previous V in place.
      const int32_t v = longexpr(text, status);
      if (status == Success) static_cast<IO_long*>(record)->V = v;
      break;
    }
    case IO_TypeFloat: {
      const float v = floatexpr(text, status);
      if (status == Success) static_cast<IO_float*>(record)->V = v;
      break;
    }
    // The three text types are copied without being evaluated, so a faulty expression goes
    // unnoticed here and shows up only when a reader evaluates it. "[key]" references also stay in
    // the text, because their values depend on the image being read.
    case IO_TypeFlexp:
      CopyLine(text, static_cast<IO_flexp*>(record)->V, ORVAPARAMETER_TEXTLEN, 0);
      break;
    case IO_TypeLvexp:
      CopyLine(text, static_cast<IO_lvexp*>(record)->V, ORVAPARAMETER_TEXTLEN, 0);
      break;
    case IO_TypeLine:
      CopyLine(text, static_cast<IO_line*>(record)->V, ORVAPARAMETER_TEXTLEN, 0);
      break;
    default:
      status = Failed;
  }
  return status;
}

void orvaparameter_set_flag(void* record, int ptyp, int I) {
  switch (ptyp) {
    case IO_TypeFlag:
    case IO_TypeLong:
      static_cast<IO_long*>(record)->I = I;
      break;
    case IO_TypeFloat:
      static_cast<IO_float*>(record)->I = I;
      break;
    case IO_TypeFlexp:
      static_cast<IO_flexp*>(record)->I = I;
      break;
    case IO_TypeLvexp:
      static_cast<IO_lvexp*>(record)->I = I;
      break;
    case IO_TypeLine:
      static_cast<IO_line*>(record)->I = I;
      break;
    default:
      break;
  }
}

[[noreturn]] void orvaparameter_die(FILE* out, const char* fmt, const char* a, const char* b,
                                    const char* c = nullptr, int n = 0) {
  // The arguments are passed in the fixed order a, b, c, n. A format may use fewer of them, since
  // printf ignores surplus arguments, but it must take three strings before the number.
  std::fprintf(out, fmt, a, b, c, n);
  std::fflush(out);
  std::exit(-1);
}

// Locates a program-defined entry for the readers and updaters. Sets status: Failed (no
// block), NoOption, OutOfRange (a standard option); Success with the entry.
int orvaparameter_find(const char* routine, const char* option, const CmdBlk* pcb, int& status) {
  // Set before the test so that the early return for a null block already carries the right
  // status.
  status = Failed;
  if (pcb == nullptr) return 0;
  // Routine and option are registered before the lookup, so that NoOption and OutOfRange already
  // have the option name as their error context.
  SetOrvaError(ORVAPARAMETER_MODULE, routine, option);
  const int entry = search_command_option(pcb, option);
  if (entry == 0) {
    status = NoOption;
    return 0;
  }
  if (orvaparameter_range_of_entry(entry) == nullptr) {
    status = OutOfRange;
    return 0;
  }
  status = Success;
  return entry;
}

// The parameter type of a program-defined entry (from its range).
int orvaparameter_type(int entry) {
  // Dereferences the range without a test, so entry must be a nonzero result of
  // orvaparameter_find, which has already ruled out entries outside the ranges.
  return orvaparameter_range_of_entry(entry)->ptyp;
}

// Guards the cast in option_record by comparing record types, not option types: IO_long therefore
// accepts two option types, and an R that is no record type matches nothing.
template <typename R>
constexpr bool orvaparameter_matches(int ptyp) {
  if constexpr (std::is_same_v<R, IO_float>) return ptyp == IO_TypeFloat;
  if constexpr (std::is_same_v<R, IO_flexp>) return ptyp == IO_TypeFlexp;
  if constexpr (std::is_same_v<R, IO_long>) return ptyp == IO_TypeLong || ptyp == IO_TypeFlag;
  if constexpr (std::is_same_v<R, IO_lvexp>) return ptyp == IO_TypeLvexp;
  if constexpr (std::is_same_v<R, IO_line>) return ptyp == IO_TypeLine;
  return false;
}

// Def...Option: defines name in slot `slot` of the range of ptyp, without default.
void orvaparameter_def_slot(CmdBlk* pcb, const char* name, int slot, int ptyp) {
  const OrvaParameterRange* r = orvaparameter_range_of_type(ptyp);
  if (pcb == nullptr || name == nullptr) {
    orvaparameter_die(stdout, "%s%s, %s = %d \n", ORVAPARAMETER_FAILED, name ? name : "", r->slot,
                      slot);
  }
  if (CheckOptionDuplication(pcb, name)) {
    orvaparameter_die(stdout, "%s-%s\n", ORVAPARAMETER_DUPLICATED, name);
  }
  if (slot < 0 || slot >= r->count || pcb->co[r->first + slot].code[0] != '\0' || name[0] == '\0' ||
      name[0] == '#') {
    orvaparameter_die(stdout, "%s%s, %s = %d \n", ORVAPARAMETER_FAILED, name, r->slot, slot);
  }
  OptDsc& dsc = pcb->co[r->first + slot];
  orvaparameter_code(name, dsc.code);
  dsc.ptyp = ptyp;
  dsc.npar = ptyp == IO_TypeFlag ? 0 : 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command option table

int search_command_option(const CmdBlk* pcb, const char* option) {
  // An empty name has to be refused here: its empty code would equal that of the first unused
  // entry and return it as a match.
  if (pcb == nullptr || option == nullptr || option[0] == '\0' || option[0] == '#') return 0;
  char code[IO_CodeLen];
  orvaparameter_code(option, code);
  // Entry 0 carries the table length in npar, capped at IO_CMD_OPT_LEN. The length must be set
  // before options are defined: with 0 the loop does not run, and duplicates would go undetected.
  const int end = pcb->co[0].npar < IO_CMD_OPT_LEN ? pcb->co[0].npar : IO_CMD_OPT_LEN;
  for (int e = 1; e < end; e++) {
    if (std::strcmp(pcb->co[e].code, code) == 0) return e;
  }
  return 0;
}

// Does not check the name for duplicates and does not set npar; option_define does both around
// this call.
int new_command_option(CmdBlk* pcb, int ptyp, const char* option) {
  const OrvaParameterRange* r = orvaparameter_range_of_type(ptyp);
  if (pcb == nullptr || option == nullptr || r == nullptr) return 0;
  for (int e = r->first; e < r->first + r->count; e++) {
    if (pcb->co[e].code[0] == '\0') {
      // An empty name would leave the code empty, so the entry would still count as free and be
      // handed out again. option_define keeps such names away.
      orvaparameter_code(option, pcb->co[e].code);
      pcb->co[e].ptyp = ptyp;
      return e;
    }
  }
  return 0;
}

int IsOutputOption(const char* name) {
  return name != nullptr && name[0] == 'o';
}

int IsInputOption(const char* name) {
  // The second character is read only after the first has matched, so the test stays inside the
  // string. "i2" is reserved, while "i" and "int" remain available.
  return name != nullptr && name[0] == 'i' && name[1] >= '0' && name[1] <= '9';
}

int CheckOptionDuplication(const CmdBlk* pcb, const char* name) {
  if (name == nullptr) return 0;
  // Reserved names are refused without a look at the table, so the answer for them is 1 even with
  // a null pcb.
  if (IsOutputOption(name) || IsInputOption(name)) return 1;
  return search_command_option(pcb, name) != 0;
}

// ---------------------------------------------------------------------------------------------
// Defining

void option_define(int ptyp, const char* option, const char* defval, CmdBlk* pcb) {
  if (defval == nullptr) defval = "";
  if (pcb != nullptr && pcb->TestBit) {
    std::printf("option_define: type=%s, default %s.V=%s\n", option_type2string(ptyp),
                option ? option : "", defval);
  }
  if (pcb == nullptr || option == nullptr) {
    orvaparameter_die(stderr, "%s%s\n", ORVAPARAMETER_FAILED, option ? option : "");
  }
  if (CheckOptionDuplication(pcb, option)) {
    orvaparameter_die(stderr, "%s-%s\n", ORVAPARAMETER_DUPLICATED, option);
  }
  // An empty name (or one that begins with "#") could never be found again.
  const int entry =
      option[0] == '\0' || option[0] == '#' ? 0 : new_command_option(pcb, ptyp, option);
  if (entry == 0) orvaparameter_die(stderr, "%s%s\n", ORVAPARAMETER_FAILED, option);
  pcb->co[entry].npar = 1;
  if (orvaparameter_set_value(orvaparameter_record(pcb, entry), ptyp, defval) != Success) {
    orvaparameter_die(stderr, "%s%s: %s\n", ORVAPARAMETER_FAILED, option, defval);
  }
}

// The chosen number ties the option to a fixed element: argopt_no 2 takes entry IO_CMD_ARG + 2 and
// its value is pcb->Arg[2]. The three functions below do the same for Num, Lin and Flg.
void DefFloatOption(CmdBlk* pcb, const char* name, int argopt_no) {
  orvaparameter_def_slot(pcb, name, argopt_no, IO_TypeFloat);
}

void DefIntOption(CmdBlk* pcb, const char* name, int numopt_no) {
  orvaparameter_def_slot(pcb, name, numopt_no, IO_TypeLong);
}

void DefLineOption(CmdBlk* pcb, const char* name, int linopt_no) {
  orvaparameter_def_slot(pcb, name, linopt_no, IO_TypeLine);
}

void DefFlgOption(CmdBlk* pcb, const char* name, int flgopt_no) {
  orvaparameter_def_slot(pcb, name, flgopt_no, IO_TypeFlag);
}

// ---------------------------------------------------------------------------------------------
// Reading

IO_float option_float(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                      int& status) {
  IO_float value{0.0f, 0};
  const int entry = orvaparameter_find("option_float", option, pcb, status);
  if (entry == 0) return value;
  const int ptyp = orvaparameter_type(entry);
  if (ptyp == IO_TypeFloat) {
    value = *static_cast<IO_float*>(orvaparameter_record(pcb, entry));
  } else if (ptyp == IO_TypeFlexp) {
    const IO_flexp* rec = static_cast<IO_flexp*>(orvaparameter_record(pcb, entry));
    value.I = rec->I;
    value.V = floatkeyvalue(rec->V, pcb, ib, num, blkno, status);
    if (status != Success) return value;
  } else {
    status = OutOfRange;
    return value;
  }
  if (pcb->TestBit) {
    std::printf("option_float: %s.I=%d, %s.V=%g\n", option, value.I, option,
                static_cast<double>(value.V));
  }
  status = Success;
  return value;
}

IO_long option_long(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                    int& status) {
  IO_long value{0, 0};
  const int entry = orvaparameter_find("option_long", option, pcb, status);
  if (entry == 0) return value;
  const int ptyp = orvaparameter_type(entry);
  // Flags are refused with OutOfRange although they share the IO_long record; they are read with
  // option_flag.
  if (ptyp == IO_TypeLong) {
    value = *static_cast<IO_long*>(orvaparameter_record(pcb, entry));
  } else if (ptyp == IO_TypeLvexp) {
    const IO_lvexp* rec = static_cast<IO_lvexp*>(orvaparameter_record(pcb, entry));
    value.I = rec->I;
    value.V = longkeyvalue(rec->V, pcb, ib, num, blkno, status);
    if (status != Success) return value;
  } else {
    status = OutOfRange;
    return value;
  }
  if (pcb->TestBit) {
    std::printf("option_long: %s.I=%d, %s.V=%ld\n", option, value.I, option,
                static_cast<long>(value.V));
  }
  status = Success;
  return value;
}

IO_line option_line(const char* option, CmdBlk* pcb, ImgBlk* ib, const int32_t* num, int blkno,
                    int& status) {
  // Value-initialised, so V is an empty string whenever the lookup or the type test fails.
  IO_line value{};
  const int entry = orvaparameter_find("option_line", option, pcb, status);
  if (entry == 0) return value;
  if (orvaparameter_type(entry) != IO_TypeLine) {
    status = OutOfRange;
    return value;
  }
  const IO_line* rec = static_cast<IO_line*>(orvaparameter_record(pcb, entry));
  value.I = rec->I;
  // A null num means there is no current image, so the references are left in the text instead of
  // being replaced.
  if (num != nullptr) {
    // The 0 asks for whole header values, not the first word as in the numeric readers: a value
    // "12 34" is inserted complete. A reference without a value stays in the text as written, and
    // the status is still Success.
    linekeyvalue(value.V, sizeof value.V, rec->V, 0, pcb, ib, num, blkno, status);
    if (status != Success) return value;
  } else {
    CopyLine(rec->V, value.V, sizeof value.V, 0);
  }
  if (pcb->TestBit) {
    std::printf("option_line: %s.I=%d, %s.V=\"%s\"\n", option, value.I, option, value.V);
  }
  status = Success;
  return value;
}

IO_long option_flag(const char* option, CmdBlk* pcb, int& status) {
  IO_long value{0, 0};
  const int entry = orvaparameter_find("option_flag", option, pcb, status);
  if (entry == 0) return value;
  if (orvaparameter_type(entry) != IO_TypeFlag) {
    status = OutOfRange;
    return value;
  }
  value = *static_cast<IO_long*>(orvaparameter_record(pcb, entry));
  if (pcb->TestBit) {
    std::printf("option_flag: %s.I=%d, %s.V=%ld\n", option, value.I, option,
                static_cast<long>(value.V));
  }
  status = Success;
  return value;
}

// ---------------------------------------------------------------------------------------------
// Updating and direct access

IO_long* option_flag_update(int32_t Value, int I, const char* option, CmdBlk* pcb, int& status) {
  if (pcb != nullptr && pcb->TestBit) {
    std::printf("option_flag_update: option=%s V=%ld I=%d\n", option ? option : "",
                static_cast<long>(Value), I);
  }
  const int entry = orvaparameter_find("option_flag_update", option, pcb, status);
  if (entry == 0) return nullptr;
  if (orvaparameter_type(entry) != IO_TypeFlag) {
    status = OutOfRange;
    return nullptr;
  }
  IO_long* rec = static_cast<IO_long*>(orvaparameter_record(pcb, entry));
  // Written directly, without the expression evaluator, so nothing can fail after the type test
  // and the status stays at the Success set by the lookup.
  rec->V = Value;
  rec->I = I;
  return rec;
}

void* option_parameter_update(const char* Value, int I, const char* option, CmdBlk* pcb,
                              int& status) {
  if (pcb != nullptr && pcb->TestBit) {
    std::printf("option_parameter_update: option=%s\n", option ? option : "");
  }
  const int entry = orvaparameter_find("option_parameter_update", option, pcb, status);
  if (entry == 0) return nullptr;
  const int ptyp = orvaparameter_type(entry);
  void* rec = orvaparameter_record(pcb, entry);
  orvaparameter_set_flag(rec, ptyp, I);
  status = orvaparameter_set_value(rec, ptyp, Value);
  if (status != Success) {
    SetOrvaErrorMessage(Value);
    return nullptr;
  }
  return rec;
}

void* option_parameter_search(const char* option, CmdBlk* pcb, int& status) {
  if (pcb != nullptr && pcb->TestBit) {
    std::printf("option_parameter_search: option=%s\n", option ? option : "");
  }
  const int entry = orvaparameter_find("option_parameter_search", option, pcb, status);
  if (entry == 0) return nullptr;
  // Points into the command block itself, so writes through it change the option, and it must not
  // be used after the block is gone. The caller has to know the option's type to cast it.
  return orvaparameter_record(pcb, entry);
}

template <typename R>
R* option_record(const char* option, CmdBlk* pcb, int& status) {
  const int entry = orvaparameter_find("option_record", option, pcb, status);
  if (entry == 0) return nullptr;
  // Without this test the cast below would reinterpret the record of another type.
  if (!orvaparameter_matches<R>(orvaparameter_type(entry))) {
    status = OutOfRange;
    return nullptr;
  }
  return static_cast<R*>(orvaparameter_record(pcb, entry));
}

// The template body is visible only in this source file, so other sources can link only against
// the record types instantiated here. A new record type needs a line here as well as a branch in
// orvaparameter_matches.
template IO_float* option_record<IO_float>(const char*, CmdBlk*, int&);
template IO_flexp* option_record<IO_flexp>(const char*, CmdBlk*, int&);
template IO_long* option_record<IO_long>(const char*, CmdBlk*, int&);
template IO_lvexp* option_record<IO_lvexp>(const char*, CmdBlk*, int&);
template IO_line* option_record<IO_line>(const char*, CmdBlk*, int&);

// ---------------------------------------------------------------------------------------------
// Texts

const char* option_type2string(int ptyp) {
  // Also names types that have no range and so cannot be defined by a program. The fallback text
  // lets option_define print its trace before the type has been checked.
  switch (ptyp) {
    case IO_TypeFlag:
      return "flag";
    case IO_TypeLine:
      return "line";
    case IO_TypeLong:
      return "long";
    case IO_TypeLvexp:
      return "lvexp";
    case IO_TypeFloat:
      return "float";
    case IO_TypeFlexp:
      return "flexp";
    case IO_TypeMode:
      return "mode";
    case IO_TypeRSys:
      return "rsys";
    default:
      return "none";
  }
}

const char* option_parameter_version() {
  return ORVAPARAMETER_VERSION;
}
