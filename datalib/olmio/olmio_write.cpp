// olmio: settling a block's header and writing the block into its file.
#include "datalib/olmio/olmio_internal.h"

int olm_put_data_block(Data_File&, Data_Block&, int* perrval) {
  if (perrval) *perrval = WriteDataError;
  return -1;
}
