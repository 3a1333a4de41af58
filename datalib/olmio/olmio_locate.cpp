// olmio: reading an existing file's general header and locating its blocks.
#include "datalib/olmio/olmio_internal.h"

int olm_locate_blocks(Data_File&, int* perrval) {
  if (perrval) *perrval = ErrorLocatingBlocks;
  return -1;
}
int olm_read_block_header(Data_File&, Data_Block&, int* perrval) {
  if (perrval) *perrval = ReadDataError;
  return -1;
}
void olm_file_report(const Data_File&, bool, const char*, int64_t) {}
