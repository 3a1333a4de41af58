// numio: the stack machine that runs expression programs, its instruction and stack primitives
// and the program listings.
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "datalib/gamma.h"
#include "datalib/numio/numio.h"
#include "datalib/numio/numio_internal.h"

namespace {

// Builds, runs and lists programs for a small stack machine. A program owns its variables, its
// instruction lists and a value stack; the append functions fill the first two, and numprog_run
// then passes the entries of InstructionList in order to numprog_execute, which takes operands
// from the stack and puts the result back. CurrentAccumulator is the stack height, while
// AccumulatorList keeps slots once created for reuse. The command table gives names to the
// listings and argument counts to the execution, so its order must match the command codes.
struct NumCmdInfo {
  const char* Name;  // listing name
  int Nargs;         // stack values consumed
};

// Instruction names and argument counts, indexed by code.
constexpr NumCmdInfo NUMPROG_COMMANDS[] = {
    {"Invalid", 0}, {"PUSHVAL", 0},   {"PUSHADDR", 0},  {"NEG", 1},    {"MUL", 2},
    {"NOT", 1},     {"EQU", 2},       {"NEQ", 2},       {"LE", 2},     {"LT", 2},
    {"GE", 2},      {"GT", 2},        {"AND", 2},       {"OR", 2},     {"IF", 3},
    {"DIV", 2},     {"FLOORDIV", 2},  {"REST", 2},      {"ADD", 2},    {"SUB", 2},
    {"RAD", 1},     {"DEG", 1},       {"PI", 0},        {"SIN", 1},    {"COS", 1},
    {"TAN", 1},     {"ASIN", 1},      {"ACOS", 1},      {"ATAN", 1},   {"ATAN2", 2},
    {"SINH", 1},    {"COSH", 1},      {"TANH", 1},      {"FLOOR", 1},  {"CEIL", 1},
    {"FABS", 1},    {"EXP", 1},       {"LOG", 1},       {"LOG10", 1},  {"POW", 2},
    {"SQRT", 1},    {"ROUND", 1},     {"GAMMA", 1},     {"FMIN", 2},   {"FMAX", 2},
    {"DEGC2K", 1},  {"K2DEGC", 1},    {"DEGF2K", 1},    {"K2DEGF", 1}, {"DEGK2K", 1},
    {"K2DEGK", 1},  {"DEGF2DEGC", 1}, {"DEGC2DEGF", 1},
};
// This checks the number of entries, not their order. A new command needs its entry at the index
// equal to its code, and a branch in numprog_unary, numprog_binary or, with 0 or 3 arguments, in
// numprog_execute itself.
static_assert(sizeof(NUMPROG_COMMANDS) / sizeof(NUMPROG_COMMANDS[0]) == NUM_MAX_COMMAND + 1);

constexpr double NUMPROG_DEG2RAD = 0.017453292519943295;
constexpr double NUMPROG_RAD2DEG = 57.29577951308232;
constexpr double NUMPROG_ZERO_CELSIUS = 273.15;
constexpr double NUMPROG_FIVE_NINTHS = 0.5555555555555556;

constexpr const char* NUMPROG_SEPARATOR = "-   -   -   -   -   -   -   -   -   -   -   -   -   -";

// Accepts an empty key, or a letter followed by letters and digits. An underscore is refused,
// which fits the parser, where "_" introduces a variable and also joins the factors of a unit
// product.
bool numprog_valid_name(const char* key) {
  if (key[0] == '\0') return true;
  if (!std::isalpha(static_cast<unsigned char>(key[0]))) return false;
  for (const char* c = key + 1; *c != '\0'; ++c) {
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

// x to the power y: 0^0 = 1, negative bases only with whole exponents, 0 to a negative power
// is a domain error.
int numprog_pow(double x, double y, double& r) {
  if (y == 0.0) {
    r = 1.0;
  } else if (x > 0.0) {
    // A negative exponent goes through the reciprocal: 2 to the power -3 is 1 / 8 = 0.125.
    r = (y > 0.0) ? std::pow(x, y) : 1.0 / std::pow(x, -y);
  } else if (x == 0.0) {
    if (!(y > 0.0)) return NumDomainError;
    r = 0.0;
  } else if (x < 0.0) {
    // True for a y that is not whole: 2.5 gives floor(3.0) = 3, which differs, while -3 gives
    // floor(-2.5) = -3. NaN compares unequal to itself and is refused as well.
    if (std::floor(y + 0.5) != y) return NumDomainError;
    r = (y > 0.0) ? std::pow(x, y) : 1.0 / std::pow(x, -y);
  } else {
    r = std::pow(x, y);  // NaN base
  }
  return NumSuccess;
}

// x arrives as a copy and the result goes out through r, so numprog_execute can pass the same
// stack slot for both. On an error r keeps its former content.
int numprog_unary(int cmd, double x, double& r) {
  switch (static_cast<NumCmd>(cmd)) {
    case NumCmd::NEG:
      r = -x;
      break;
    case NumCmd::NOT:
      r = (x == 0.0) ? 1.0 : 0.0;
      break;
    case NumCmd::RAD:
      r = x * NUMPROG_DEG2RAD;
      break;
    case NumCmd::DEG:
      r = x * NUMPROG_RAD2DEG;
      break;
    case NumCmd::SIN:
      r = std::sin(x);
      break;
    case NumCmd::COS:
      r = std::cos(x);
      break;
    case NumCmd::TAN:
      r = std::tan(x);
      break;
    case NumCmd::ASIN:
      // NaN passes this test and comes out of asin as NaN; the logarithms below, with their
      // negated test, turn it into NumDomainError.
      if (std::fabs(x) > 1.0) return NumDomainError;
      r = std::asin(x);
      break;
    case NumCmd::ACOS:
      if (std::fabs(x) > 1.0) return NumDomainError;
      r = std::acos(x);
      break;
    case NumCmd::ATAN:
      r = std::atan(x);
      break;
    case NumCmd::SINH:
      r = std::sinh(x);
      break;
    case NumCmd::COSH:
      r = std::cosh(x);
      break;
    case NumCmd::TANH:
      r = std::tanh(x);
      break;
    case NumCmd::FLOOR:
      r = std::floor(x);
      break;
    case NumCmd::CEIL:
      r = std::ceil(x);
      break;
    case NumCmd::FABS:
      r = std::fabs(x);
      break;
    case NumCmd::EXP:
      r = std::exp(x);
      break;
    case NumCmd::LOG:
      if (!(x > 0.0)) return NumDomainError;
      r = std::log(x);
      break;
    case NumCmd::LOG10:
      if (!(x > 0.0)) return NumDomainError;
      r = std::log10(x);
      break;
    case NumCmd::SQRT:
      if (x < 0.0) return NumDomainError;
      r = std::sqrt(x);
      break;
    case NumCmd::ROUND:
      // Halves go up, toward positive infinity: 2.5 becomes 3 and -2.5 becomes -2, where
      // std::round would give -3.
      r = std::floor(x + 0.5);
      break;
    case NumCmd::GAMMA:
      r = gamma_function(x);
      break;
    case NumCmd::DEGC2K:
      r = x + NUMPROG_ZERO_CELSIUS;
      break;
    case NumCmd::K2DEGC:
      r = x - NUMPROG_ZERO_CELSIUS;
      break;
    case NumCmd::DEGF2K:
      r = (x - 32.0) * NUMPROG_FIVE_NINTHS + NUMPROG_ZERO_CELSIUS;
      break;
    case NumCmd::K2DEGF:
      r = (x - NUMPROG_ZERO_CELSIUS) * 1.8 + 32.0;
      break;
    case NumCmd::DEGK2K:
    case NumCmd::K2DEGK:
      r = x;
      break;
    case NumCmd::DEGF2DEGC:
      r = (x - 32.0) * NUMPROG_FIVE_NINTHS;
      break;
    case NumCmd::DEGC2DEGF:
      r = x * 1.8 + 32.0;
      break;
    default:
      return NumNoInstruction;
  }
  return NumSuccess;
}

// l is the operand pushed first and x the one on top of it, which matters for SUB, DIV, POW and
// ATAN2. r may be the slot that holds l, since both operands arrive as copies. An error leaves r
// unwritten.
int numprog_binary(int cmd, double l, double x, double& r) {
  switch (static_cast<NumCmd>(cmd)) {
    case NumCmd::MUL:
      r = l * x;
      break;
    case NumCmd::EQU:
      r = (l == x) ? 1.0 : 0.0;
      break;
    case NumCmd::NEQ:
      r = (l != x) ? 1.0 : 0.0;
      break;
    case NumCmd::LE:
      r = (l <= x) ? 1.0 : 0.0;
      break;
    case NumCmd::LT:
      r = (l < x) ? 1.0 : 0.0;
      break;
    case NumCmd::GE:
      r = (l >= x) ? 1.0 : 0.0;
      break;
    case NumCmd::GT:
      r = (l > x) ? 1.0 : 0.0;
      break;
    case NumCmd::AND:
      // Both operands have been computed before this runs, so there is no short circuit: 0 && 1/0
      // fails with NumDivByZero instead of giving 0.
      r = (l == 0.0 || x == 0.0) ? 0.0 : 1.0;
      break;
    case NumCmd::OR:
      r = (l == 0.0 && x == 0.0) ? 0.0 : 1.0;
      break;
    case NumCmd::DIV:
      if (x == 0.0) return NumDivByZero;
      r = l / x;
      break;
    case NumCmd::FLOORDIV:
      if (x == 0.0) return NumDivByZero;
      r = std::floor(l / x);
      break;
    case NumCmd::REST:
      if (x == 0.0) return NumDivByZero;
      // The remainder takes the sign of the divisor: for -7 and 3 the floor is -3 and the result
      // -7 + 9 = 2. The integer grammar's "%" follows the dividend instead.
      r = l - x * std::floor(l / x);
      break;
    case NumCmd::ADD:
      r = l + x;
      break;
    case NumCmd::SUB:
      r = l - x;
      break;
    case NumCmd::ATAN2:
      r = std::atan2(l, x);
      break;
    case NumCmd::POW:
      return numprog_pow(l, x, r);
    case NumCmd::FMIN:
      r = (l < x) ? l : x;
      break;
    case NumCmd::FMAX:
      r = (l > x) ? l : x;
      break;
    default:
      return NumNoInstruction;
  }
  return NumSuccess;
}

// Mode 0 is InstructionList, 1 is CompiledList, and 2 picks CompiledList unless it is empty.
// Another mode gives null, on which the listing prints nothing.
const std::vector<NumInstr>* numprog_list(const NumProg& program, int mode) {
  if (mode == 0) return &program.InstructionList;
  if (mode == 1) return &program.CompiledList;
  if (mode == 2) {
    return program.CompiledList.empty() ? &program.InstructionList : &program.CompiledList;
  }
  return nullptr;
}

}  // namespace

int numprog_cmd_nargs(int cmd) {
  return (cmd >= 0 && cmd <= NUM_MAX_COMMAND) ? NUMPROG_COMMANDS[cmd].Nargs : 0;
}

const char* numprog_cmd2str(int cmd) {
  return (cmd >= 0 && cmd <= NUM_MAX_COMMAND) ? NUMPROG_COMMANDS[cmd].Name : "Invalid";
}

// Creating the program and copying the name share the try block, so a lack of memory in either
// ends in a null pointer and no exception. Callers have to test for it; the readers report it as
// NumProgramError.
std::unique_ptr<NumProg> numprog_new(const char* Name) {
  std::unique_ptr<NumProg> program;
  try {
    program = std::make_unique<NumProg>();
    program->Name = Name ? Name : "";
  } catch (const std::bad_alloc&) {
    program.reset();
  }
  return program;
}

int numprog_append_variable(NumProg* program, const char* Key, double InitValue,
                            NumVar** pvariable) {
  if (pvariable != nullptr) *pvariable = nullptr;
  if (program == nullptr || Key == nullptr || !numprog_valid_name(Key)) return -1;
  if (numprog_search_variable(program, Key, nullptr, 0) == 0) return -1;
  try {
    // Each variable has its own heap block, so the address of its Value stays the same while
    // VariableList grows. PUSHADDR instructions hold that address and would dangle if the list
    // stored NumVar directly.
    auto variable = std::make_unique<NumVar>();
    variable->Key = Key;
    variable->Value = InitValue;
    program->VariableList.push_back(std::move(variable));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (pvariable != nullptr) *pvariable = program->VariableList.back().get();
  return 0;
}

// Mode 0 compares whole keys. Other modes look for a variable whose key is a prefix of the text in
// Key, which lets the parser search in the middle of an expression: in x1*2 the key x1 matches.
// The first match in list order is returned.
int numprog_search_variable(NumProg* program, const char* Key, NumVar** pvariable, int mode) {
  if (pvariable != nullptr) *pvariable = nullptr;
  if (program == nullptr || Key == nullptr) return -1;
  for (const std::unique_ptr<NumVar>& v : program->VariableList) {
    const bool match =
        (mode == 0) ? v->Key == Key : std::strncmp(Key, v->Key.c_str(), v->Key.size()) == 0;
    if (match) {
      if (pvariable != nullptr) *pvariable = v.get();
      return 0;
    }
  }
  return -1;
}

// Stores the instruction as given; the code and a null address are checked when numprog_execute
// runs it. Mode 2 is refused here, as it is a choice between lists for printing and names no list
// to change.
int numprog_append_instruction(NumProg* program, int mode, int Command, int Nargs, double Value,
                               double* Address, NumInstr** pinstruction) {
  if (pinstruction != nullptr) *pinstruction = nullptr;
  if (program == nullptr || (mode != 0 && mode != 1)) return -1;
  std::vector<NumInstr>& list = (mode == 0) ? program->InstructionList : program->CompiledList;
  try {
    list.push_back(NumInstr{Command, Nargs, Value, Address});
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The pointer leads into the vector and holds just until the next append to the same list, which
  // may move the elements.
  if (pinstruction != nullptr) *pinstruction = &list.back();
  return 0;
}

int numprog_free_instruction_list(NumProg* program, int mode) {
  if (program == nullptr || (mode != 0 && mode != 1)) return -1;
  std::vector<NumInstr>& list = (mode == 0) ? program->InstructionList : program->CompiledList;
  // Swapping with an empty temporary releases the storage, which clear() would keep.
  std::vector<NumInstr>().swap(list);
  return 0;
}

// Raises the stack height by one and adds a slot when the height has reached the end of the list.
// A reused slot still holds its old value, so the caller must set it, as numprog_execute does.
// Slot numbers start at 1.
int numprog_up_accumulator(NumProg* program) {
  if (program == nullptr) return -1;
  std::vector<NumAccu>& stack = program->AccumulatorList;
  if (static_cast<size_t>(program->CurrentAccumulator) >= stack.size()) {
    try {
      stack.push_back(NumAccu{static_cast<int32_t>(stack.size() + 1), 0.0});
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  ++program->CurrentAccumulator;
  return 0;
}

int numprog_down_accumulator(NumProg* program) {
  if (program == nullptr || program->CurrentAccumulator <= 0) return -1;
  --program->CurrentAccumulator;
  return 0;
}

// The argument count comes from the table and not from ins.Nargs, which serves the listings.
// Comparing it with the height up front keeps the operand accesses below inside the stack. The
// height drops even when a two-operand command fails; numprog_run stops then and starts from zero
// the next time.
int numprog_execute(NumProg& program, const NumInstr& ins) {
  const int cmd = ins.Command;
  if (cmd <= 0 || cmd > NUM_MAX_COMMAND) return NumNoInstruction;
  const int nargs = NUMPROG_COMMANDS[cmd].Nargs;
  const int32_t top = program.CurrentAccumulator;
  if (top < nargs) return NumNoAccumulator;
  if (nargs == 0) {
    double v = std::numbers::pi;
    if (cmd == static_cast<int>(NumCmd::PUSHVAL)) v = ins.Value;
    if (cmd == static_cast<int>(NumCmd::PUSHADDR)) {
      if (ins.Address == nullptr) return NumNoVariable;
      v = *ins.Address;
    }
    if (numprog_up_accumulator(&program) != 0) return NumNoAccumulator;
    // The push may have moved the vector, so the slot is found by index. `top` is the height
    // before the push and hence the index of the new slot.
    program.AccumulatorList[top].Value = v;
    return NumSuccess;
  }
  // For top = 3 this points at index 2, with the earlier operands at a[-1] and a[-2]. The pointer
  // stays valid because nothing from here on grows the list.
  NumAccu* a = program.AccumulatorList.data() + top - 1;  // top element
  int errval = NumSuccess;
  if (nargs == 1) {
    errval = numprog_unary(cmd, a->Value, a->Value);
  } else if (nargs == 2) {
    errval = numprog_binary(cmd, a[-1].Value, a->Value, a[-1].Value);
    program.CurrentAccumulator = top - 1;
  } else {  // IF: condition, a, b
    // Both alternatives are already computed, and the chosen one replaces the condition. An error
    // in the other one has therefore ended the run before this point: 1 ? 2 : 1/0 is NumDivByZero.
    a[-2].Value = (a[-2].Value != 0.0) ? a[-1].Value : a->Value;
    program.CurrentAccumulator = top - 2;
  }
  return errval;
}

// Starts from an empty stack, so a program can be run again after its variables change. The
// topmost value left is the result: 2*3+1 runs as PUSHVAL 2, PUSHVAL 3, MUL, PUSHVAL 1, ADD and
// leaves 7. An error returns 0.0, which *perrval alone tells from a computed zero.
double numprog_run(NumProg* program, int* perrval) {
  int errval = NumSuccess;
  double value = 0.0;
  if (program == nullptr) {
    errval = NumProgramError;
  } else if (program->InstructionList.empty()) {
    errval = NumNoInstruction;
  } else {
    program->CurrentAccumulator = 0;
    for (const NumInstr& ins : program->InstructionList) {
      errval = numprog_execute(*program, ins);
      if (errval != NumSuccess) break;
    }
    if (errval == NumSuccess) {
      if (program->CurrentAccumulator > 0) {
        value = program->AccumulatorList[program->CurrentAccumulator - 1].Value;
      } else {
        errval = NumNoAccumulator;
      }
    }
  }
  if (perrval != nullptr) *perrval = errval;
  return (errval == NumSuccess) ? value : 0.0;
}

char* numprog_ins2str(char* buffer, size_t buflen, const NumInstr* ins) {
  if (buffer == nullptr || buflen == 0 || ins == nullptr) return nullptr;
  const char* name = numprog_cmd2str(ins->Command);
  if (ins->Command == static_cast<int>(NumCmd::PUSHVAL)) {
    std::snprintf(buffer, buflen, "%10s  %10g", name, ins->Value);
  } else if (ins->Command == static_cast<int>(NumCmd::PUSHADDR)) {
    std::snprintf(buffer, buflen, "%10s *%10p", name, static_cast<void*>(ins->Address));
  } else {
    std::snprintf(buffer, buflen, "%10s  %10s (%d args)", name, "", ins->Nargs);
  }
  return buffer;
}

// A level of 0 or less switches the output off; higher levels make no difference among themselves.
// `mode` is resolved by numprog_list.
void num_prog_print_instruction_list(FILE* out, const NumProg* program, int mode, int level,
                                     int verbose) {
  if (out == nullptr || program == nullptr || level <= 0) return;
  const std::vector<NumInstr>* list = numprog_list(*program, mode);
  if (list == nullptr) return;
  std::fprintf(out, "  %s\n",
               (list == &program->CompiledList) ? "CompiledList" : "InstructionList");
  char line[128];
  for (size_t i = 0; i < list->size(); ++i) {
    const NumInstr& ins = (*list)[i];
    if (!verbose) {
      std::fprintf(out, "  %s\n", numprog_ins2str(line, sizeof(line), &ins));
      continue;
    }
    std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
    std::fprintf(out, "   Command           = %s (%d)\n", numprog_cmd2str(ins.Command),
                 ins.Command);
    std::fprintf(out, "   Nargs             = %d\n", ins.Nargs);
    std::fprintf(out, "   Value             = %lg\n", ins.Value);
    std::fprintf(out, "   Address           = %p\n", static_cast<void*>(ins.Address));
    if (i == 0) {
      std::fprintf(out, "   Previous          = (no previous instruction)\n");
    } else {
      std::fprintf(out, "   Previous          = %s\n", numprog_cmd2str((*list)[i - 1].Command));
    }
    if (i + 1 == list->size()) {
      std::fprintf(out, "   Next              = (no next instruction)\n");
    } else {
      std::fprintf(out, "   Next              = %s\n", numprog_cmd2str((*list)[i + 1].Command));
    }
  }
  if (verbose) std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
}

void num_prog_print_variable_list(FILE* out, const NumProg* program, int level, int verbose) {
  if (out == nullptr || program == nullptr || level <= 0) return;
  const auto& vars = program->VariableList;
  for (size_t i = 0; i < vars.size(); ++i) {
    const NumVar& v = *vars[i];
    if (!verbose) {
      std::fprintf(out, "  '%s' = %lg = *%p\n", v.Key.c_str(), v.Value,
                   static_cast<const void*>(&v.Value));
      continue;
    }
    std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
    std::fprintf(out, "   Key               = %s\n", v.Key.c_str());
    std::fprintf(out, "   Value             = %lg\n", v.Value);
    std::fprintf(out, "   Used              = %d\n", v.Used);
    std::fprintf(out, "   Previous Key      = %s\n",
                 i == 0 ? "(no previous variable)" : vars[i - 1]->Key.c_str());
    std::fprintf(out, "   Next Key          = %s\n",
                 i + 1 == vars.size() ? "(no next variable)" : vars[i + 1]->Key.c_str());
  }
  if (verbose && !vars.empty()) std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
}

// Lists the slots created so far and not just those below CurrentAccumulator, so after a run
// values that were already popped show up too.
void num_prog_print_accumulator_list(FILE* out, const NumProg* program, int level, int verbose) {
  if (out == nullptr || program == nullptr || level <= 0) return;
  const auto& stack = program->AccumulatorList;
  for (size_t i = 0; i < stack.size(); ++i) {
    const NumAccu& a = stack[i];
    if (!verbose) {
      std::fprintf(out, "  Accumulator #%ld =", static_cast<long>(a.Number));
      std::fprintf(out, " %lg\n", a.Value);
      continue;
    }
    std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
    std::fprintf(out, "   Number            = %ld\n", static_cast<long>(a.Number));
    std::fprintf(out, "   Value             = %lg\n", a.Value);
    if (i == 0) {
      std::fprintf(out, "   Previous Number   = (no previous accumulator)\n");
    } else {
      std::fprintf(out, "   Previous Number   = %ld\n", static_cast<long>(stack[i - 1].Number));
    }
    if (i + 1 == stack.size()) {
      std::fprintf(out, "   Next Number       = (no next accumulator)\n");
    } else {
      std::fprintf(out, "   Next Number       = %ld\n", static_cast<long>(stack[i + 1].Number));
    }
  }
  if (verbose && !stack.empty()) std::fprintf(out, "   %s\n", NUMPROG_SEPARATOR);
}

void numprog_print_program(FILE* out, const NumProg& program, int verbose, const char* previous,
                           const char* next) {
  if (out == nullptr) return;
  if (verbose) {
    std::fprintf(out, " %s\n", NUMPROG_SEPARATOR);
    std::fprintf(out, " Program             = '%s'\n", program.Name.c_str());
    std::fprintf(out, " Previous Program    = %s\n", previous ? previous : "(no previous program)");
    std::fprintf(out, " Next Program        = %s\n", next ? next : "(no next program)");
    std::fprintf(out, " CurrentAccumulator  = %ld\n",
                 static_cast<long>(program.CurrentAccumulator));
  } else {
    std::fprintf(out, " Program             = '%s'\n", program.Name.c_str());
  }
  num_prog_print_variable_list(out, &program, 1, verbose);
  num_prog_print_instruction_list(out, &program, 2, 1, verbose);
  num_prog_print_accumulator_list(out, &program, 1, verbose);
  if (verbose) std::fprintf(out, " %s\n", NUMPROG_SEPARATOR);
}

void numprog_report_failure(const NumProg& program, int errval, bool whole) {
  // Relies on the numeric order of the error values, so the place of a new code in that order
  // decides whether its failures are listed.
  if (errval <= NumVariableError) return;
  if (whole) {
    numprog_print_program(stderr, program, 0, nullptr, nullptr);
  } else {
    num_prog_print_instruction_list(stderr, &program, 2, 1, 0);
  }
}
