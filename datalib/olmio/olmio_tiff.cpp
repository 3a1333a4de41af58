// olmio: TIFF files mapped into the file table. Placeholder until the TIFF
// reader is in: no file is taken for TIFF, so such files go to the BSL reader.
#include "datalib/olmio/olmio_internal.h"

bool olm_is_tiff_signature(const unsigned char*, size_t) { return false; }

int open_as_tiff_file(const char*, const char*, int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, CouldNotOpenFile);
  return -1;
}
