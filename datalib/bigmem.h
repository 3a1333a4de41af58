// bigmem: large arrays (image data, file buffers, coordinate maps) asked to be
// backed by the system's large pages where it offers them on request.
//
// A 2048 x 2048 frame touches 4096 small pages when it is first written, and
// each first touch is a trap into the system; with 2 MB pages it is eight.
// The advice changes no value and is ignored where the system has no such
// pages; memory already touched stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Arrays of at least this many bytes are advised.
constexpr size_t BIGMEM_MIN_BYTES = size_t{4} << 20;

// Asks for large pages for the whole large pages inside [p, p + bytes), when
// bytes >= BIGMEM_MIN_BYTES. Call it before the memory is first touched.
void bigmem_advise(void* p, size_t bytes);

// Gives v room for n elements (no change when it has it) and advises the new
// memory before anything is written to it; v's contents are kept. Throws
// std::bad_alloc as reserve does.
template <typename T, typename A>
void bigmem_reserve(std::vector<T, A>& v, size_t n) {
  if (v.capacity() >= n) return;
  v.reserve(n);
  bigmem_advise(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}

// Bytes of memory the process can still count on: the system's available
// memory and free swap (MemAvailable and SwapFree of /proc/meminfo, else the
// physical memory), capped by the address-space and data limits of the
// process and by the test cap; UINT64_MAX when none of them is known.
uint64_t bigmem_available();

// Test switch: caps bigmem_available at bytes (0: no cap).
void bigmem_cap(uint64_t bytes);

// "bigmem V1.00 2026-12-15".
const char* bigmem_version();
