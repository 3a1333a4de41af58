// Allocation failures on purpose: the Nth allocation of opening a file and
// reading its headers fails; the library reports an error value and never
// lets the failure escape.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "datalib/olmio/olmio.h"
#include "tests/support/olm_files.h"

namespace {

// Allocations left before one fails; negative: none fails.
long olmfault_countdown = -1;

}  // namespace

void* operator new(std::size_t size) {
  if (olmfault_countdown == 0) {
    olmfault_countdown = -1;
    throw std::bad_alloc();
  }
  if (olmfault_countdown > 0) --olmfault_countdown;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace {

using OlmFaults = OlmFileTest;

// Opens the file for reading and reads a value of every block; returns the
// error value of the first failure (RoutineSucceeded when all went through).
int olmfault_read_all(const std::string& name) {
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "read", &errval, &status);
  if (stream < 0) return errval;
  int first = RoutineSucceeded;
  for (int32_t block = 1; block <= 3; ++block) {
    const char* value = nullptr;
    olm_read_header_string(stream, block, 1, "Title", &value, &errval, &status);
    if (status && first == RoutineSucceeded) first = errval;
  }
  olm_close_data_file(stream, &errval, &status);
  return first;
}

TEST_F(OlmFaults, EveryFailedAllocationBecomesAnErrorValue) {
  olm_general_block(1);
  olm_set_minimumheadersize(512);
  std::string name = dir.file("faults.olm");
  int errval = 0;
  int status = 0;
  int stream = olm_open_data_file(name.c_str(), "new", &errval, &status);
  for (int32_t block = 1; block <= 3; ++block) {
    olm_write_header_string(stream, block, 1, "Title", "t", &errval, &status);
  }
  olm_close_data_file(stream, &errval, &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(olmfault_read_all(name), RoutineSucceeded);

  int failures = 0;
  for (long n = 0; n < 2000; ++n) {
    olmfault_countdown = n;
    int result = olmfault_read_all(name);
    bool failed = olmfault_countdown < 0;  // the countdown reached 0
    olmfault_countdown = -1;
    olm_free_data_file();
    if (!failed) break;  // every allocation has had its turn
    ++failures;
    EXPECT_TRUE(result == RoutineSucceeded || result == CouldNotMallocMemory ||
                result == CouldNotInsertSymbol || result == ReadDataError ||
                result == ErrorCreatingGeneralBlock || result == ErrorLocatingBlocks)
        << "allocation " << n << ": " << olm_report_data_error(result);
  }
  EXPECT_GT(failures, 10);
  ASSERT_EQ(olmfault_read_all(name), RoutineSucceeded);
}

}  // namespace
