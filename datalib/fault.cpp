// fault: counting and failing the passages of fault.h.
#include "datalib/fault.h"

#include <cstdlib>
#include <cstring>

// Decides which of the calls passing through the inline wrappers fail. Arming restarts one shared
// state and sets this mask; the wrappers test the mask first and only then let fault_trip count
// the call. The other functions imitate how a failed read or write looks to its caller.
unsigned fault_armed = 0;

namespace {

struct FaultState {
  uint64_t nth = 0;            // the call that fails (0: none)
  bool persistent = false;     // every call after it fails as well
  uint64_t calls = 0;          // calls counted since arming
  uint64_t failures = 0;       // failures made since arming
  void (*notice)() = nullptr;  // called at call nth instead of failing it
};

FaultState& fault_state() {
  static FaultState state;
  return state;
}

}  // namespace

bool fault_trip(unsigned /*kind*/) {
  FaultState& s = fault_state();
  ++s.calls;
  if (s.notice) {
    if (s.calls == s.nth) s.notice();
    return false;
  }
  const bool fails = s.nth > 0 && (s.calls == s.nth || (s.persistent && s.calls > s.nth));
  if (fails) ++s.failures;
  return fails;
}

void fault_arm(unsigned kinds, uint64_t nth, bool persistent) {
  fault_state() = FaultState{nth, persistent, 0, 0};
  fault_armed = kinds & FAULT_ANY;
}

void fault_arm_notice(unsigned kinds, uint64_t nth, void (*notice)()) {
  fault_state() = FaultState{nth, false, 0, 0, notice};
  fault_armed = kinds & FAULT_ANY;
}

void fault_disarm() {
  // The counts stay, so they can still be read after disarming.
  fault_armed = 0;
}

uint64_t fault_calls() {
  return fault_state().calls;
}

uint64_t fault_failures() {
  return fault_state().failures;
}

const char* fault_version() {
  return "fault V1.00 2026-12-15";
}

void* fault_malloc(size_t n) {
  if (fault_fails(FAULT_ALLOC)) return nullptr;
  return std::malloc(n > 0 ? n : 1);
}

void* fault_calloc(size_t count, size_t size) {
  if (fault_fails(FAULT_ALLOC)) return nullptr;
  return std::calloc(count > 0 ? count : 1, size > 0 ? size : 1);
}

size_t fault_fread_error(FILE* stream) {
#if defined(__GLIBC__)
  stream->_flags |= _IO_ERR_SEEN;  // what std::ferror reports
#else
  (void)stream;
#endif
  errno = EIO;
  return 0;
}

size_t fault_fwrite_short(const void* ptr, size_t size, size_t count, FILE* stream) {
  // Rounds down: 5 elements store 2, 1 stores none.
  const size_t stored = count / 2;
  if (stored > 0) std::fwrite(ptr, size, stored, stream);
  errno = ENOSPC;
  return stored;
}

int fault_fputs_short(const char* text, FILE* stream) {
  const size_t len = std::strlen(text);
  if (len / 2 > 0) std::fwrite(text, 1, len / 2, stream);
  errno = ENOSPC;
  return EOF;
}
