// Benchmarks of the expression library: running a compiled pixel program, reading expressions
// and writing numbers in a unit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "datalib/numio/numio.h"

namespace {

// Allocations made through operator new, to show that running a program allocates nothing.
std::atomic<long> numbench_allocations{0};

}  // namespace

// The replaced operator new takes its memory from malloc, so free is the matching release; GCC
// cannot see that across the replacement.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  numbench_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

// "_x*2+1" runs as PUSHADDR x, PUSHVAL 2, MUL, PUSHVAL 1, ADD: five instructions.
void BM_NumRunprogFiveInstructions(benchmark::State& state) {
  int errval = NumSuccess;
  NumProg* prog = num_str2prog("bench", "_x*2+1", nullptr, &errval, 1, "x");
  if (prog == nullptr || num_prog_instructions(prog, 0) != 5) {
    state.SkipWithError("program not made");
    return;
  }
  num_runprog(prog, &errval, 0.0);  // first run: the value stack grows
  const long before = numbench_allocations.load();
  double x = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_runprog(prog, &errval, x));
    x += 1.0;
  }
  const long allocations = numbench_allocations.load() - before;
  state.counters["allocs_per_run"] = benchmark::Counter(static_cast<double>(allocations) /
                                                        static_cast<double>(state.iterations()));
  numprog_remove("bench");
}
BENCHMARK(BM_NumRunprogFiveInstructions);

void BM_NumStr2double(benchmark::State& state) {
  int errval = NumSuccess;
  num_str2double("1", nullptr, &errval);  // builds the constant table
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_str2double("1.5_nm*2+sin(30_deg)", nullptr, &errval));
  }
}
BENCHMARK(BM_NumStr2double);

void BM_NumStr2long(benchmark::State& state) {
  int errval = NumSuccess;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_str2long("(12+3)*4-7%3", nullptr, &errval));
  }
}
BENCHMARK(BM_NumStr2long);

void BM_NumDouble2strUnit(benchmark::State& state) {
  char buffer[64];
  int errval = NumSuccess;
  double v = 0.1234;
  for (auto _ : state) {
    benchmark::DoNotOptimize(num_double2str(buffer, sizeof(buffer), v, "mm", 7, &errval));
    v += 1e-6;
  }
}
BENCHMARK(BM_NumDouble2strUnit);

}  // namespace
