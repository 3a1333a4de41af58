// Test support: arrays of image header blocks and value records for the framework tests.
#pragma once

#include <vector>

#include "framework/OrvaImage.h"

// n header blocks, each reset by init_header_block with its own block number.
inline std::vector<ImgHeadBlk> support_header_blocks(int n) {
  std::vector<ImgHeadBlk> ihb(n);
  for (int k = 0; k < n; k++) init_header_block(ihb.data(), k);
  return ihb;
}

// Sets a value record: value v, flag (1 from a header, -1 from an option).
inline void support_set(IO_float& r, float v, int flag = 1) {
  r.V = v;
  r.I = flag;
}
