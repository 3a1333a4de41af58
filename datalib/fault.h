// fault: the one passage through which the libraries' large allocations (data
// arrays, header sections, compression and image buffers) and their file reads
// and writes go, so that a test can make the Nth of them fail on purpose.
//
// Outside tests nothing is armed and each passage costs one load and one test
// of a global word. A test arms the switch for some kinds of calls, runs a whole
// operation and checks that it fails cleanly; FaultGuard disarms on every path.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "datalib/bigmem.h"

// Kinds of calls that can be made to fail (bits; FAULT_ANY is all of them).
enum FaultKind : unsigned {
  FAULT_ALLOC = 1u,  // a large allocation
  FAULT_READ = 2u,   // a read from a file stream
  FAULT_WRITE = 4u,  // a write to a file stream (flushing included)
  FAULT_ANY = 7u,
};

// Kinds counted now; 0 unless a test armed the switch.
extern unsigned fault_armed;

// Counts a call of one kind; true when this call is to fail. Only reached
// while some kind is armed.
bool fault_trip(unsigned kind);

// True when the call of the given kind now passing is to fail.
inline bool fault_fails(unsigned kind) {
  return (fault_armed & kind) != 0 && fault_trip(kind);
}

// Test switch: from now on the calls of the given kinds are counted from 1;
// call number nth fails, and with persistent every call after it as well.
// nth 0 counts without failing anything.
void fault_arm(unsigned kinds, uint64_t nth, bool persistent);

// Test switch: from now on the calls of the given kinds are counted from 1;
// at call number nth, notice is called and the call goes on unharmed (a test
// makes something happen at a known point of an operation, for example a
// signal in the middle of a write). Nothing fails.
void fault_arm_notice(unsigned kinds, uint64_t nth, void (*notice)());

// Stops counting and failing.
void fault_disarm();

// Calls counted and failures made since the switch was last armed.
uint64_t fault_calls();
uint64_t fault_failures();

// Arms the switch for the life of a scope.
struct FaultGuard {
  FaultGuard(unsigned kinds, uint64_t nth, bool persistent) { fault_arm(kinds, nth, persistent); }
  ~FaultGuard() { fault_disarm(); }
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;
};

// "fault V1.00 2026-12-15".
const char* fault_version();

// ---------------------------------------------------------------------------
// The passages

// A new array of n elements (at least one), or null when memory cannot be had.
template <typename T>
std::unique_ptr<T[]> fault_new_array(size_t n) {
  if (fault_fails(FAULT_ALLOC)) return nullptr;
  std::unique_ptr<T[]> array(new (std::nothrow) T[n > 0 ? n : 1]);
  if (array) bigmem_advise(array.get(), n * sizeof(T));
  return array;
}

// Memory of n bytes from std::malloc (at least one byte), or null.
void* fault_malloc(size_t n);

// Zero-filled memory from std::calloc for count elements of size bytes, or null.
void* fault_calloc(size_t count, size_t size);

// Called right before a container grows by a large amount: throws
// std::bad_alloc when the allocation is to fail, as the container would.
inline void fault_before_growth() {
  if (fault_fails(FAULT_ALLOC)) throw std::bad_alloc();
}

// std::fread; a failing read delivers nothing and leaves the stream's error
// indicator set, as a failing device does (errno EIO).
size_t fault_fread_error(FILE* stream);
inline size_t fault_fread(void* ptr, size_t size, size_t count, FILE* stream) {
  if (fault_fails(FAULT_READ)) return fault_fread_error(stream);
  return std::fread(ptr, size, count, stream);
}

// std::fwrite; a failing write stores the first half of the elements, as a
// disk that fills up on the way does, and reports the short count (errno ENOSPC).
size_t fault_fwrite_short(const void* ptr, size_t size, size_t count, FILE* stream);
inline size_t fault_fwrite(const void* ptr, size_t size, size_t count, FILE* stream) {
  if (fault_fails(FAULT_WRITE)) return fault_fwrite_short(ptr, size, count, stream);
  return std::fwrite(ptr, size, count, stream);
}

// std::fputs; a failing write stores the first half of the text (errno ENOSPC).
int fault_fputs_short(const char* text, FILE* stream);
inline int fault_fputs(const char* text, FILE* stream) {
  if (fault_fails(FAULT_WRITE)) return fault_fputs_short(text, stream);
  return std::fputs(text, stream);
}

// std::fflush; a failing flush reports EOF (errno ENOSPC).
inline int fault_fflush(FILE* stream) {
  if (fault_fails(FAULT_WRITE)) {
    errno = ENOSPC;
    return EOF;
  }
  return std::fflush(stream);
}
