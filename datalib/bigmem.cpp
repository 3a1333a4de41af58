// bigmem: large-page advice for large arrays.
#include "datalib/bigmem.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr uintptr_t BIGMEM_PAGE = uintptr_t{2} << 20;  // large page of x86-64 and arm64

uint64_t bigmem_test_cap = 0;

// MemAvailable + SwapFree of /proc/meminfo in bytes, 0 when not known.
uint64_t bigmem_meminfo() {
  FILE* in = std::fopen("/proc/meminfo", "r");
  if (!in) return 0;
  char line[256];
  uint64_t avail = 0, swap = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, in)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      avail = kb * 1024;
      found = true;
    } else if (std::sscanf(line, "SwapFree: %llu kB", &kb) == 1) {
      swap = kb * 1024;
    }
  }
  std::fclose(in);
  return found ? avail + swap : 0;
}
}  // namespace

uint64_t bigmem_available() {
  uint64_t bytes = bigmem_meminfo();
  if (bytes == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    bytes = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size)
                                  : UINT64_MAX;
  }
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit lim{};
    if (getrlimit(resource, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      bytes = std::min<uint64_t>(bytes, lim.rlim_cur);
  }
  if (bigmem_test_cap > 0) bytes = std::min(bytes, bigmem_test_cap);
  return bytes;
}

void bigmem_cap(uint64_t bytes) {
  bigmem_test_cap = bytes;
}

void bigmem_advise(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (p == nullptr || bytes < BIGMEM_MIN_BYTES) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + BIGMEM_PAGE - 1) & ~(BIGMEM_PAGE - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(BIGMEM_PAGE - 1);
  if (end <= begin) return;
  // Only advice: a refusal (no large pages here) leaves ordinary pages.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

const char* bigmem_version() {
  return "bigmem V1.00 2026-12-15";
}
