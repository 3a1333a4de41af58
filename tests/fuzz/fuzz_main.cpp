// libFuzzer entry of one target, chosen when the binary is built
// (-DTARVEX_FUZZ_ENTRY=fuzz_<name>).
#include "tests/fuzz/fuzz_targets.h"

#ifndef TARVEX_FUZZ_ENTRY
#error "TARVEX_FUZZ_ENTRY names the target of this binary"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return TARVEX_FUZZ_ENTRY(data, size);
}
