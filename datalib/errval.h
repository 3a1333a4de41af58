// errval: the error-value out-parameter of the data-file library and the
// numerical modules (olmio, raster, ...), which callers may leave absent.
#pragma once

// Stores value in *perrval; nothing when perrval is null.
inline void errval_set(int* perrval, int value) {
  if (perrval) *perrval = value;
}
