// bigmem: large-page advice for large arrays.
#include "datalib/bigmem.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr uintptr_t BIGMEM_PAGE = uintptr_t{2} << 20;  // large page of x86-64 and arm64
}  // namespace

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
