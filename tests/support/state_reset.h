// Test support: every module's process-wide state (debug switches, tables of
// open files, registered programs, settings, the error context) back to its
// state at start.
//
// Every test binary links tests/support/state_reset.cpp, which calls
// support_reset_state before each test and after it (its fixture destroyed), so
// that no test depends on what an earlier test of the same process left behind
// and none resets by hand. A binary that links the framework is compiled with
// TARVEX_TEST_FRAMEWORK (tests/CMakeLists.txt) and resets its state too.
#pragma once

// Resets every module that keeps state between calls.
void support_reset_state();
