// Test support for sweeps of the fault switch (datalib/fault.h) over whole
// operations: the Nth call of some kinds fails, for N = 1, 2, ... until the
// operation runs without meeting a fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "datalib/fault.h"
#include "datalib/olmio/olmio.h"

constexpr uint64_t FAULT_MAX_RUNS = 2000;  // a sweep longer than this is a runaway

// One sweep: for N = 1, 2, ... prepare() sets the scene (no faults), the
// operation runs with the Nth call of the kinds failing, and check() looks at
// what it left. The sweep ends with the first run that met no fault; that
// run must succeed, every earlier one must fail with an allowed error value.
struct FaultSweep {
  unsigned kinds;
  bool persistent;
  std::set<int> allowed;
};

inline uint64_t fault_sweep(const FaultSweep& sweep, const std::function<void()>& prepare,
                            const std::function<int()>& operation,
                            const std::function<void(int)>& check) {
  for (uint64_t n = 1; n <= FAULT_MAX_RUNS; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n) +
                 (sweep.persistent ? " and after" : " only"));
    olmio_reset();
    prepare();
    int errval = RoutineSucceeded;
    uint64_t failures = 0;
    {
      FaultGuard guard(sweep.kinds, n, sweep.persistent);
      errval = operation();
      failures = fault_failures();
    }
    olm_free_data_file();  // what a failure left open
    if (failures == 0) {
      EXPECT_EQ(errval, RoutineSucceeded);
      check(errval);
      return n;
    }
    EXPECT_TRUE(sweep.allowed.count(errval) == 1) << "error value " << errval;
    check(errval);
    if (::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "the sweep did not end";
  return FAULT_MAX_RUNS;
}

// Every sweep runs each kind once and all kinds from N on.
inline std::vector<FaultSweep> fault_sweeps(unsigned kinds, const std::set<int>& allowed) {
  return {{kinds, false, allowed}, {kinds, true, allowed}};
}
