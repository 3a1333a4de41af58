// olmio: BSL files mapped into the file table (memories as chains, frames as
// blocks with external binary data).
#include <cstring>
#include <new>
#include <string>

#include "datalib/bslio.h"
#include "datalib/cmpr.h"
#include "datalib/fault.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Closes the reader's entry on every path.
struct OlmBslReader {
  int stream = -1;
  ~OlmBslReader() {
    if (stream >= 0) close_bsl_file(stream);
  }
};

// Gives a block the description of a frame: its keys and its external data.
void olmbsl_frame_block(Data_Block& block, const BslDataSpec& dataspec) {
  block.Flags.InternalHeader = 1;
  block.Flags.HeaderExternal = 0;
  block.Array.DataExternal = true;
  block.BinaryFileName = dataspec.BinaryFileName;
  block.BinaryFilePos = dataspec.BinaryFilePos;
  block.BinaryFileLen = dataspec.BinaryFileLen;
  Symbol_List& keys = block.SymbolList;
  for (int32_t i = 1; i < static_cast<int32_t>(dataspec.Dim.size()) && i <= dataspec.Dim[0]; ++i) {
    olm_put_string(keys, (std::string(OLMKEY_DIM_PREFIX) + std::to_string(i)).c_str(),
                   std::to_string(dataspec.Dim[static_cast<size_t>(i)]).c_str());
  }
  olm_put_string(keys, OLMKEY_DATA_TYPE, olm_datatype2string(dataspec.DataType));
  olm_put_string(keys, OLMKEY_BYTE_ORDER, olm_byteorder2string(dataspec.ByteOrder));
  if (dataspec.RasterConfiguration != 1)
    olm_put_string(keys, OLMKEY_RASTER_CONFIGURATION,
                   std::to_string(dataspec.RasterConfiguration).c_str());
  olm_put_string(keys, OLMKEY_COMPRESSION, olm_compression2string(dataspec.Compression));
}

// Builds the chains and blocks of an open BSL file. Returns the error value.
int olmbsl_map(Data_File& file, int bsl) {
  const char* first = "";
  const char* second = "";
  read_bsl_file_headers(bsl, &first, &second);
  Symbol_List& general = file.GeneralBlock->SymbolList;
  olm_put_string(general, "Title", first);
  olm_put_string(general, "SubTitle", second);
  int32_t minmem = 0, maxmem = -1;
  if (bsl_memory_range(bsl, &minmem, &maxmem) != 0) return RoutineSucceeded;  // no memories
  for (int32_t m = minmem; m <= maxmem; ++m) {
    int32_t minfra = 0, maxfra = -1;
    if (bsl_frame_range(bsl, m, &minfra, &maxfra) != 0)
      maxfra = minfra - 1;  // chain without blocks
    Data_Chain* chain = olm_insert_chain(file, olm_chain_key(&general, m).c_str());
    if (!chain) return CouldNotInsertChain;
    for (int32_t f = minfra; f <= maxfra; ++f) {
      const BslDataSpec* dataspec = read_bsl_data_spec(bsl, m, f);
      if (!dataspec) continue;
      Data_Block* block = olm_insert_block(*chain, std::to_string(f).c_str());
      if (!block) return CouldNotInsertBlock;
      olmbsl_frame_block(*block, *dataspec);
    }
  }
  return RoutineSucceeded;
}

}  // namespace

int open_as_bsl_file(const char* fname, const char* mode, int* pErrorValue, int* pstatus) {
  return olm_open_foreign_file(
      fname, mode, CannotOpenAsBslFile,
      [fname](Data_File& file) {
        OlmBslReader reader;
        // Frames are floats, read in the byte order asked for, else the machine's.
        const int setting = olm_bsl_input_byteorder_setting();
        const int byteorder = setting == OLM_BO_LOW_BYTE_FIRST || setting == OLM_BO_HIGH_BYTE_FIRST
                                  ? setting
                                  : olm_byteorder();
        reader.stream = open_bsl_file(fname, "read", OLM_DT_FLOAT_VALUE, byteorder);
        if (reader.stream < 0) return static_cast<int>(CannotOpenAsBslFile);
        int errval = olmbsl_map(file, reader.stream);
        if (errval == RoutineSucceeded && !olm_open_foreign_stream(file)) errval = CouldNotOpenFile;
        return errval;
      },
      pErrorValue, pstatus);
}
