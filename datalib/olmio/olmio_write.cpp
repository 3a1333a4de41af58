// olmio: settling a block's header and writing the block into its file.
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "datalib/fault.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// Blanks written after the data of a binary section, one piece at a time.
constexpr size_t OLMWRITE_BLANKS_LEN = 512;

// Prints the system's error text with the name of the failing step.
bool olmwrite_fail(const char* step, int* perrval) {
  std::perror(step);
  if (perrval) *perrval = WriteDataError;
  return false;
}

// Takes back what a failed write of a new block put past the former end of
// the file (buffered bytes included), so that the file ends with its last
// good block again and stays readable. Bytes of blocks before it are not touched.
void olmwrite_take_back(FILE* out, int64_t end) {
  if (end < 0) return;
  __fpurge(out);
  if (ftruncate(fileno(out), static_cast<off_t>(end)) == 0) fseeko(out, end, SEEK_SET);
}

// Stores a plain value (no characters that need encoding) under a key.
void olmwrite_put(Symbol_List& list, const char* key, const std::string& value) {
  olm_put_string(list, key, value.c_str());
}

// Settles the format keys of a data header.
void olmwrite_settle_data(Data_File& file, Data_Block& block, uint64_t binarylen) {
  Symbol_List& list = block.SymbolList;
  if (olm_headersize_setting()) olmwrite_put(list, OLMKEY_HEADER_SIZE, OLM_UNDETERMINED);
  olmwrite_put(list, OLMKEY_BINARY_SIZE, std::to_string(binarylen));
  const std::string& chainkey = block.Chain->ChainKey;
  olmwrite_put(list, OLMKEY_DATA_BLOCK_ID, block.BlockKey + "." + chainkey);
  olmwrite_put(list, olm_chain_compat_key(chainkey.c_str()).c_str(), block.BlockKey);
  (void)file;
}

// Settles the format keys of the general header. A block boundary that the
// header holds becomes the file's; the count of data blocks of a header that
// is on disk already is kept.
void olmwrite_settle_general(Data_File& file, Data_Block& block) {
  Symbol_List& list = block.SymbolList;
  if (olm_headersize_setting()) olmwrite_put(list, OLMKEY_HEADER_SIZE, OLM_UNDETERMINED);
  Symbol_Element* boundary = olm_get_string(list, OLMKEY_BLOCK_BOUNDARY);
  uint64_t value = 0;
  if (boundary && olm_block_boundary_value(boundary->String.c_str(), &value)) {
    file.BlockBoundary = value;
  } else {
    olmwrite_put(list, OLMKEY_BLOCK_BOUNDARY, std::to_string(file.BlockBoundary));
  }
  if (!block.Flags.DiskBlockFixed || !olm_search_symbol(list, OLMKEY_DATA_BLOCKS)) {
    olmwrite_put(list, OLMKEY_DATA_BLOCKS, OLM_UNDETERMINED);
  }
  olmwrite_put(list, OLMKEY_DATA_FORMAT_VERSION, DATA_FORMAT_VERSION);
}

// Writes n blanks.
bool olmwrite_blanks(FILE* out, uint64_t n) {
  static const std::string blanks(OLMWRITE_BLANKS_LEN, ' ');
  while (n > 0) {
    size_t piece = n < OLMWRITE_BLANKS_LEN ? static_cast<size_t>(n) : OLMWRITE_BLANKS_LEN;
    if (fault_fwrite(blanks.data(), 1, piece, out) != piece) return false;
    n -= piece;
  }
  return true;
}

// Replaces the number of data blocks in the general header on disk, in place.
bool olmwrite_update_general(Data_File& file, int* perrval) {
  Data_Block* general = file.GeneralBlock;
  if (!general || file.Flags.NoGeneralHeader || !general->Flags.DiskBlockFixed) return true;
  Symbol_Element* e = olm_search_symbol(general->SymbolList, OLMKEY_DATA_BLOCKS);
  if (!e || e->ValPos <= 0) return true;
  std::string value = std::to_string(file.NextSequenceNumber - 2);
  if (value.size() > e->ValLen) return true;  // the old value has no room for it
  value.resize(e->ValLen, ' ');
  FILE* out = file.Channel.get();
  if (fseeko(out, e->ValPos, SEEK_SET) != 0) return olmwrite_fail("update_general->fseek", perrval);
  if (fault_fputs(value.c_str(), out) < 0) return olmwrite_fail("rewrite_symbol->fputs", perrval);
  e->Value = value;
  if (fseeko(out, 0, SEEK_END) != 0) return olmwrite_fail("rewrite_symbol->fseek", perrval);
  return true;
}

// The settled header and the data of a block go into the file.
bool olmwrite_block(Data_File& file, Data_Block& block, int* perrval) {
  bool general = &block == file.GeneralBlock;
  bool compressed = olm_is_compressed(block.Array.DataCompression);
  bool data = block.Flags.DataChanged && !block.Flags.InternalData;
  const void* bytes = nullptr;
  uint64_t length = 0;
  if (data) {
    bytes = compressed ? static_cast<const void*>(block.Raw.get()) : block.Array.Buffer.Data();
    length = compressed ? block.RawLen : block.Array.DataLen;
    if (length > 0 && !bytes) {
      if (perrval) *perrval = WriteDataError;
      return false;
    }
  }
  uint64_t boundary = file.BlockBoundary;
  bool fixed = block.Flags.DiskBlockFixed != 0;
  uint64_t binarylen = data ? olm_round_up(length, boundary) : block.BinaryLen;
  // A stream opened for appending writes at its end only: a block on disk
  // cannot be rewritten in place.
  if (fixed && (binarylen > block.BinaryLen || file.Flags.AppendOnlyFile)) {
    if (perrval) *perrval = WriteDataError;
    return false;
  }
  if (fixed) binarylen = block.BinaryLen;

  if (data) {
    // The data go into the block's own binary section from now on.
    olm_delete_string(block.SymbolList, OLMKEY_BINARY_FILE_NAME);
    olm_delete_string(block.SymbolList, OLMKEY_BINARY_FILE_POSITION);
    olm_delete_string(block.SymbolList, OLMKEY_BINARY_FILE_SIZE);
  }
  if (general) {
    olmwrite_settle_general(file, block);
    boundary = file.BlockBoundary;
  } else {
    olmwrite_settle_data(file, block, binarylen);
  }
  if (!fixed) block.SequenceNumber = file.NextSequenceNumber;
  if (!general) {
    olmwrite_put(block.SymbolList, OLMKEY_HEADER_ID, olm_header_id(block.SequenceNumber));
    olmwrite_put(block.SymbolList, OLMKEY_SIZE, std::to_string(binarylen));
  }

  FILE* out = file.Channel.get();
  int64_t textpos = block.TextPos;
  if (!fixed) {
    if (file.Flags.AppendOnlyFile) {
      if (fseeko(out, 0, SEEK_END) != 0) return olmwrite_fail("flush_data_block->fseek", perrval);
      textpos = ftello(out);
      if (textpos < 0) return olmwrite_fail("flush_data_block->get_block_pos", perrval);
    } else if (file.LastBlockInFile) {
      const Data_Block* last = file.LastBlockInFile;
      textpos = last->BinaryPos + static_cast<int64_t>(last->BinaryLen);
    } else {
      textpos = 0;
    }
  }
  // A new block at the end of the file: a failure below takes it back.
  const int64_t end = fixed ? -1 : olm_stream_size(out);
  const int64_t take_back = end >= 0 && textpos >= end ? end : -1;
  auto fail = [&](const char* step) {
    olmwrite_fail(step, perrval);
    olmwrite_take_back(out, take_back);
    return false;
  };
  std::string section;
  int errval = RoutineSucceeded;
  // A header on disk keeps its length, whatever the minimum in force: only
  // its keys must fit.
  size_t minimum = fixed ? 0 : olm_minimumheadersize_setting();
  olm_header_section(block.SymbolList, general, minimum, boundary, fixed ? block.TextLen : 0,
                     textpos, section, &errval);
  if (errval != RoutineSucceeded) {
    if (perrval) *perrval = WriteDataError;
    return false;
  }
  if (fseeko(out, textpos, SEEK_SET) != 0) return fail("flush_data_block->fseek");
  if (fault_fwrite(section.data(), 1, section.size(), out) != section.size()) {
    return fail("flush_data_block->header_end");
  }
  uint64_t textlen = section.size();
  if (data) {
    if (length > 0 && fault_fwrite(bytes, 1, length, out) != length) {
      return fail("flush_data_block->fwrite");
    }
    if (!olmwrite_blanks(out, binarylen - length)) return fail("flush_data_block->fwrite");
    block.BinaryFileName.clear();
    block.BinaryFilePos = 0;
    block.BinaryFileLen = 0;
  }
  if (fault_fflush(out) != 0) return fail("flush_data_block->fflush");

  block.TextPos = textpos;
  block.TextLen = textlen;
  block.BinaryPos = textpos + static_cast<int64_t>(textlen);
  block.BinaryLen = binarylen;
  block.PadLen = textlen - olm_header_net_length(block.SymbolList);
  block.Flags.DiskBlockUsed = 1;
  block.Flags.DiskBlockFixed = 1;
  block.Flags.HeaderChanged = 0;
  block.Flags.DataChanged = 0;
  if (block.SequenceNumber == file.NextSequenceNumber) {
    file.LastBlockInFile = &block;
    ++file.NextSequenceNumber;
  }
  if (!general) return olmwrite_update_general(file, perrval);
  return true;
}

}  // namespace

int olm_put_data_block(Data_File& file, Data_Block& block, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  if (block.Flags.BadBlock) return 0;
  if (!block.Flags.HeaderChanged && !block.Flags.DataChanged) return 0;
  if (block.Flags.InternalHeader || file.Flags.TemporaryFile || file.Flags.ReadOnlyFile) return 0;
  if (&block == file.GeneralBlock && file.Flags.NoGeneralHeader) return 0;
  if (!file.Channel) return 0;
  try {
    if (!olmwrite_block(file, block, perrval)) {
      if (perrval && *perrval == RoutineSucceeded) *perrval = WriteDataError;
      return -1;
    }
  } catch (const std::bad_alloc&) {
    if (perrval) *perrval = CouldNotMallocMemory;
    return -1;
  }
  return 0;
}
