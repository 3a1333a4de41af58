// numio: compiled expression programs with variables and the process-wide program registry.
#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string_view>
#include <vector>

#include "datalib/numio/numio.h"
#include "datalib/numio/numio_internal.h"

namespace {

// Registered programs ordered by name in descending byte order.
using NumProgRegistry = std::map<std::string, std::unique_ptr<NumProg>, std::greater<>>;

// The registry owns its programs, so erasing an entry destroys the program. The function-local
// static is built on first use, which keeps it usable during the initialisation of other statics.
NumProgRegistry& numprog_registry() {
  static NumProgRegistry registry;
  return registry;
}

// Programs replaced under their name while a holder may still point at them. They stay alive,
// off the registry, until released by numprog_free or by numprog_remove(null).
std::vector<std::unique_ptr<NumProg>>& numprog_retired() {
  // The vector holds owning pointers, so its growth moves the pointers and not the programs:
  // addresses kept by holders stay valid.
  static std::vector<std::unique_ptr<NumProg>> retired;
  return retired;
}

// The registry entry holding `program`, or end(). Only addresses are compared: `program` is
// not read, so a pointer to something else is simply not found.
NumProgRegistry::iterator numprog_find(const NumProg* program) {
  NumProgRegistry& registry = numprog_registry();
  if (program == nullptr) return registry.end();
  return std::find_if(registry.begin(), registry.end(),
                      [program](const auto& entry) { return entry.second.get() == program; });
}

// `it` must point at an entry, not at end(). The neighbours follow the descending order: with "b"
// and "a" registered, "a" has previous "b" and no next.
void numprog_print_registered(FILE* out, NumProgRegistry::const_iterator it, int verbose) {
  const NumProgRegistry& registry = numprog_registry();
  const char* previous = (it == registry.begin()) ? nullptr : std::prev(it)->first.c_str();
  const char* next = (std::next(it) == registry.end()) ? nullptr : std::next(it)->first.c_str();
  numprog_print_program(out, *it->second, verbose, previous, next);
}

// Lists the program on standard output with the debug level above 2.
void numprog_debug_list(const NumProg& program) {
  if (numio_debug_level() <= 2) return;
  auto it = numprog_find(&program);
  // A retired program is not in the registry and is listed without neighbours.
  if (it != numprog_registry().end()) {
    numprog_print_registered(stdout, it, 0);
  } else {
    numprog_print_program(stdout, program, 0, nullptr, nullptr);
  }
}

// Folds constant parts by running them once. With two-operand * and +, the sequence 2, 3, *, x, +
// becomes 6, x, +: the first step computes 6, the push of x is kept, and + is kept because x was
// not produced by execution. On an error the instruction list is unchanged, and the caller drops
// the partly filled compiled list.
int numprog_compile(NumProg& program) {
  if (program.InstructionList.empty()) return NumNoInstruction;
  program.CompiledList.clear();
  program.CurrentAccumulator = 0;
  const std::vector<NumInstr>& list = program.InstructionList;
  const int pushaddr = static_cast<int>(NumCmd::PUSHADDR);
  size_t i = 0;
  while (i < list.size()) {
    // Execute while the instruction is no variable push and all its operands were produced
    // since this step started at stack height h.
    const int32_t h = program.CurrentAccumulator;
    for (; i < list.size(); ++i) {
      const NumInstr& ins = list[i];
      if (ins.Command == pushaddr) break;
      // Only values above h count as operands. Those below were already emitted as instructions in
      // earlier steps and may stand for variables, so using them here would freeze a variable's
      // present value.
      if (numprog_cmd_nargs(ins.Command) > program.CurrentAccumulator - h) break;
      const int errval = numprog_execute(program, ins);
      if (errval != NumSuccess) return errval;
    }
    // The values produced in this step become constants of the compiled program.
    for (int32_t k = h; k < program.CurrentAccumulator; ++k) {
      // Stack order is kept, bottom first, so the constants lie at run time where the kept
      // instruction expects them.
      if (numprog_append_instruction(&program, 1, static_cast<int>(NumCmd::PUSHVAL), 0,
                                     program.AccumulatorList[k].Value, nullptr, nullptr) != 0) {
        return NumProgramError;
      }
    }
    if (i == list.size()) break;
    // The instruction that could not be executed is kept; the stack changes as at run time.
    const NumInstr& ins = list[i++];
    // Appending goes to the compiled list, so the reference `ins` into the instruction list stays
    // valid.
    if (numprog_append_instruction(&program, 1, ins.Command, ins.Nargs, ins.Value, ins.Address,
                                   nullptr) != 0) {
      return NumProgramError;
    }
    if (ins.Command == pushaddr) {
      // The pushed value only keeps the stack height right. The next step takes h above it, so it
      // is never folded.
      if (numprog_up_accumulator(&program) != 0) return NumNoAccumulator;
      program.AccumulatorList[program.CurrentAccumulator - 1].Value =
          ins.Address ? *ins.Address : 0.0;
    } else {
      const int nargs = numprog_cmd_nargs(ins.Command);
      if (program.CurrentAccumulator < nargs) return NumNoAccumulator;
      // The operands are replaced by one result: height 3 with two operands becomes 2. The result
      // slot keeps an old value, which is harmless because the next h lies above it.
      program.CurrentAccumulator -= nargs - 1;
    }
  }
  // The folded program replaces the source instructions, so after success the compiled list is
  // empty and later runs find the result in InstructionList.
  program.InstructionList.swap(program.CompiledList);
  program.CompiledList.clear();
  program.CompiledList.shrink_to_fit();
  return NumSuccess;
}

}  // namespace

// The registry keeps ownership; the caller gets a plain pointer. A program already registered
// under the name is retired, not destroyed. Every failure returns -1 with *pprogram null.
int numprog_insert(const char* Name, NumProg** pprogram) {
  if (pprogram != nullptr) *pprogram = nullptr;
  std::unique_ptr<NumProg> program = numprog_new(Name);
  if (!program) return -1;
  NumProg* raw = program.get();
  try {
    NumProgRegistry& registry = numprog_registry();
    std::vector<std::unique_ptr<NumProg>>& retired = numprog_retired();
    // The lookup uses the name as stored in the new program, so it matches the key used by emplace
    // below.
    auto it = registry.find(raw->Name);
    if (it != registry.end()) {
      retired.reserve(retired.size() + 1);  // the only step that can fail comes first
      // After the move the entry is null for a moment; the next line fills it and cannot throw.
      retired.push_back(std::move(it->second));
      it->second = std::move(program);
    } else {
      registry.emplace(raw->Name, std::move(program));
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (pprogram != nullptr) *pprogram = raw;
  return 0;
}

int numprog_search(const char* Name, NumProg** pprogram) {
  if (pprogram != nullptr) *pprogram = nullptr;
  NumProgRegistry& registry = numprog_registry();
  // A null name is searched as the empty name. The transparent comparator lets the view be
  // compared without building a string.
  auto it = registry.find(std::string_view(Name != nullptr ? Name : ""));
  if (it == registry.end()) return -1;
  if (pprogram != nullptr) *pprogram = it->second.get();
  return 0;
}

// Looks among the registered programs first, then the retired ones, by address alone. Null or an
// unknown address gives -1.
int numprog_free(NumProg* program) {
  auto it = numprog_find(program);
  if (it != numprog_registry().end()) {
    numprog_registry().erase(it);
    return 0;
  }
  std::vector<std::unique_ptr<NumProg>>& retired = numprog_retired();
  auto old = std::find_if(retired.begin(), retired.end(),
                          [program](const auto& p) { return program && p.get() == program; });
  if (old == retired.end()) return -1;
  retired.erase(old);
  return 0;
}

// A name removes only the registered program; retired ones that had the same name stay. Null
// destroys both groups, so every program pointer still held becomes invalid.
int numprog_remove(const char* Name) {
  NumProgRegistry& registry = numprog_registry();
  if (Name == nullptr) {
    registry.clear();
    numprog_retired().clear();
    return 0;
  }
  auto it = registry.find(std::string_view(Name));
  if (it == registry.end()) return -1;
  registry.erase(it);
  return 0;
}

// A failed compile drops the partial output, so that num_prog_instructions does not count it in
// modes 1 and 2.
void dpprogram_compile(NumProg* program, int* perrval) {
  const int errval = (program == nullptr) ? NumProgramError : numprog_compile(*program);
  if (program != nullptr && errval != NumSuccess) program->CompiledList.clear();
  if (perrval != nullptr) *perrval = errval;
}

NumProg* num_str2prog_names(const char* name, const char* str, const char** tail, int nvar,
                            const char* const* names, int* perrval) {
  int errval = NumSuccess;
  const char* p = (str != nullptr) ? str : "";
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  NumProg* program = nullptr;
  if (numprog_insert(name, &program) != 0) {
    errval = NumProgramError;
  } else if (nvar < 0 || (nvar > 0 && names == nullptr)) {
    errval = NumVariableError;
  } else {
    // Variables are appended in the order of `names`, since num_runprog_values later assigns by
    // position. Each starts at 1.0.
    for (int i = 0; i < nvar && errval == NumSuccess; ++i) {
      if (numprog_append_variable(program, names[i], 1.0, nullptr) != 0) {
        errval = NumVariableError;
      }
    }
    if (errval == NumSuccess) errval = numparse_program(*program, p);
    if (errval == NumSuccess) dpprogram_compile(program, &errval);
    numprog_debug_list(*program);
  }
  // If registration or the variables failed, nothing was parsed and the tail is the first
  // non-blank character of the text.
  if (tail != nullptr) *tail = p;
  if (errval != NumSuccess && program != nullptr) {
    // The report reads the program, so it must come before the free.
    numprog_report_failure(*program, errval, true);
    if (numprog_free(program) != 0) errval = NumProgramError;
    program = nullptr;
  }
  if (perrval != nullptr) *perrval = errval;
  return program;
}

// Values are assigned by position. With three values and two variables the third is ignored; with
// one value the second variable keeps its earlier value.
double num_runprog_values(NumProg* program, size_t nvalues, const double* values, int* perrval) {
  if (program == nullptr) {
    if (perrval != nullptr) *perrval = NumProgramError;
    return 0.0;
  }
  const size_t n = std::min(nvalues, program->VariableList.size());
  for (size_t i = 0; i < n; ++i) program->VariableList[i]->Value = values[i];
  int errval = NumSuccess;
  const double value = numprog_run(program, &errval);
  numprog_debug_list(*program);
  numprog_report_failure(*program, errval, true);
  if (perrval != nullptr) *perrval = errval;
  return value;
}

// `n` counts from 1, so 1 reads element 0. Testing n < 1 first keeps a negative number from
// turning into a huge size_t.
int num_chkvar(const NumProg* program, int n, int* perrval) {
  int errval = NumSuccess;
  int used = 0;
  if (program == nullptr) {
    errval = NumProgramError;
  } else if (n < 1 || static_cast<size_t>(n) > program->VariableList.size()) {
    errval = NumNoVariable;
  } else {
    used = program->VariableList[n - 1]->Used;
  }
  if (perrval != nullptr) *perrval = errval;
  return used;
}

// An unknown name shows only as a null result; the error value is NumSuccess in that case too.
NumProg* num_searchprog(const char* name, int* perrval) {
  NumProg* program = nullptr;
  numprog_search(name, &program);
  if (perrval != nullptr) *perrval = NumSuccess;
  return program;
}

// After success the pointer is invalid. Null or an unknown program gives NumProgramError.
void num_rmprog(NumProg* program, int* perrval) {
  const int errval = (numprog_free(program) == 0) ? NumSuccess : NumProgramError;
  if (perrval != nullptr) *perrval = errval;
}

int num_prog_variables(const NumProg* program) {
  return program ? static_cast<int>(program->VariableList.size()) : 0;
}

int num_prog_accumulators(const NumProg* program) {
  return program ? static_cast<int>(program->AccumulatorList.size()) : 0;
}

// Mode 0 counts the instruction list, mode 1 the compiled list, and mode 2 the compiled list
// unless it is empty: 5 instructions with nothing compiled give 5. Other modes give 0.
int num_prog_instructions(const NumProg* program, int mode) {
  if (program == nullptr) return 0;
  if (mode == 0) return static_cast<int>(program->InstructionList.size());
  if (mode == 1) return static_cast<int>(program->CompiledList.size());
  if (mode == 2) {
    return static_cast<int>(program->CompiledList.empty() ? program->InstructionList.size()
                                                          : program->CompiledList.size());
  }
  return 0;
}

// Sizes here and below are estimates in bytes from capacities, so reserved but unused room counts
// too.
size_t num_prog_variable_list_size(const NumProg* program) {
  if (program == nullptr) return 0;
  size_t size = program->VariableList.capacity() * sizeof(std::unique_ptr<NumVar>);
  for (const auto& v : program->VariableList) size += sizeof(NumVar) + v->Key.capacity();
  return size;
}

size_t num_prog_accumulator_list_size(const NumProg* program) {
  return program ? program->AccumulatorList.capacity() * sizeof(NumAccu) : 0;
}

size_t num_prog_instruction_list_size(const NumProg* program, int mode) {
  if (program == nullptr) return 0;
  if (mode == 0) return program->InstructionList.capacity() * sizeof(NumInstr);
  if (mode == 1) return program->CompiledList.capacity() * sizeof(NumInstr);
  return 0;
}

// sizeof(NumProg) covers the list objects themselves; the other terms add what they hold.
size_t num_prog_size(const NumProg* program) {
  if (program == nullptr) return 0;
  return sizeof(NumProg) + program->Name.capacity() + num_prog_variable_list_size(program) +
         num_prog_accumulator_list_size(program) + num_prog_instruction_list_size(program, 0) +
         num_prog_instruction_list_size(program, 1);
}

// Null lists every registered program in registry order, leaving out retired ones. A program
// outside the registry is read directly, so the pointer must still be valid.
void num_prog_print_list(FILE* out, const NumProg* program, int level, int verbose) {
  if (out == nullptr || level <= 0) return;
  const NumProgRegistry& registry = numprog_registry();
  if (program == nullptr) {
    for (auto it = registry.begin(); it != registry.end(); ++it) {
      numprog_print_registered(out, it, verbose);
    }
    return;
  }
  auto it = numprog_find(program);
  if (it != registry.end()) {
    numprog_print_registered(out, it, verbose);
  } else {
    numprog_print_program(out, *program, verbose, nullptr, nullptr);
  }
}
