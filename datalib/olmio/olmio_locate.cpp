// olmio: reading an existing file's general header and locating its blocks.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr size_t OLMLOCATE_FIRST_CHUNK = OlmBufferSize;  // bytes read first for a header's keys
constexpr size_t OLMLOCATE_SEARCH_CHUNK = 4096;          // bytes per piece of the byte-wise search

// Reads up to n bytes at pos into out; returns the number read.
size_t olmlocate_read(FILE* in, int64_t pos, size_t n, std::string& out) {
  out.resize(n);
  if (fseeko(in, pos, SEEK_SET) != 0) {
    out.clear();
    return 0;
  }
  size_t got = n > 0 ? fault_fread(out.data(), 1, n, in) : 0;
  out.resize(got);
  return got;
}

// Reads the keys of the header at pos (all keys or the leading format keys),
// reading more of the file while the header runs on. Returns false with
// NotQERNDataFile, ReadDataError or EndOfFileDetected; otherwise *pended tells
// whether the end marker was reached, and then *pbinpos is the position after it.
bool olmlocate_header(FILE* in, int64_t pos, int64_t size, int mode, Symbol_List& list,
                      bool* pended, int64_t* pbinpos, int* perrval) {
  std::string data;
  size_t chunk = OLMLOCATE_FIRST_CHUNK;
  for (;;) {
    int64_t left = size - pos;
    bool all = left <= static_cast<int64_t>(chunk);
    size_t want = all ? static_cast<size_t>(left > 0 ? left : 0) : chunk;
    size_t got = olmlocate_read(in, pos, want, data);
    bool partial = !all && got == want;
    list.clear();
    bool ended = false;
    int errval = RoutineSucceeded;
    size_t offset =
        olm_read_header_part(data.data(), got, pos, mode, partial, list, &ended, &errval);
    if (errval == EndOfFileDetected && partial) {
      chunk *= 2;
      continue;
    }
    if (errval != RoutineSucceeded) {
      *perrval = errval;
      return false;
    }
    *pended = ended;
    *pbinpos = pos + static_cast<int64_t>(offset);
    return true;
  }
}

// Position after the end marker of the header at textpos: with a block
// boundary of 4 or more the last 4 bytes of each boundary section are tested,
// otherwise (and when the file ends first) the header is searched byte by byte
// for "}" followed by LF or CR LF. Returns false when there is none.
bool olmlocate_header_end(FILE* in, int64_t textpos, int64_t size, uint64_t boundary,
                          int64_t* pbinpos) {
  std::string window;
  if (boundary >= OLM_HEADER_END_LEN) {
    const int64_t b = static_cast<int64_t>(boundary);
    for (int64_t end = textpos + b; end <= size; end += b) {
      if (olmlocate_read(in, end - 4, OLM_HEADER_END_LEN, window) < 4) break;
      if (std::memcmp(window.data(), OLM_HEADER_END, OLM_HEADER_END_LEN) == 0) {
        *pbinpos = end;
        return true;
      }
    }
  }
  // Byte-wise: a piece overlaps the next by two bytes so that a marker on
  // the border is seen.
  for (int64_t at = textpos; at < size;) {
    size_t got = olmlocate_read(in, at, OLMLOCATE_SEARCH_CHUNK, window);
    if (got == 0) return false;
    bool last = at + static_cast<int64_t>(got) >= size;
    for (size_t i = 0; i < got; ++i) {
      if (window[i] != EndHeader) continue;
      if (i + 1 < got && window[i + 1] == '\n') {
        *pbinpos = at + static_cast<int64_t>(i) + 2;
        return true;
      }
      if (i + 2 < got && window[i + 1] == '\r' && window[i + 2] == '\n') {
        *pbinpos = at + static_cast<int64_t>(i) + 3;
        return true;
      }
      if (i + 2 >= got && !last) break;  // seen again at the start of the next piece
    }
    if (last) return false;
    at += got > 2 ? static_cast<int64_t>(got) - 2 : static_cast<int64_t>(got);
  }
  return false;
}

// A decimal number of bytes (blanks around it allowed, at most about
// INT64_MAX); false for anything else.
bool olmlocate_size(const std::string& text, uint64_t* pvalue) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (static_cast<uint64_t>(INT64_MAX) - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return false;
  *pvalue = value;
  return true;
}

// The decoded value of a key of a list, or null.
const std::string* olmlocate_value(Symbol_List& list, const char* key) {
  Symbol_Element* e = olm_get_string(list, key);
  return e ? &e->String : nullptr;
}

// The full name of an external binary file: the directory of the data file
// followed by the name given (an absolute name stays as it is).
std::string olmlocate_binary_name(const std::string& fname, const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  size_t slash = fname.find_last_of('/');
  if (slash == std::string::npos) return name;
  return fname.substr(0, slash + 1) + name;
}

// Prints the two lines about a binary section that is not aligned and
// switches the file to block boundary 1.
void olmlocate_misaligned(Data_File& file, bool general, uint64_t binarylen, int64_t binpos) {
  if (binarylen > 0) {
    libmsg_printf("WARNING: The binary section of this block starts at position %lu.\n",
                  static_cast<unsigned long>(binpos));
    libmsg_printf("         This is not a multiple of the block boundary %lu%s\n",
                  static_cast<unsigned long>(file.BlockBoundary), general ? "." : "");
  }
  libmsg_printf("\nINFO: Reading the file %s with block boundary 1.\n\n", file.Name.c_str());
  file.BlockBoundary = 1;
}

// Result of reading the binary keys of a header.
enum OlmLocateBinary {
  OLMLOCATE_BINARY_OK,
  OLMLOCATE_BINARY_BAD_SIZE,
  OLMLOCATE_BINARY_BAD_NAME,
  OLMLOCATE_BINARY_NO_POSITION
};

// Length of the binary section and the external binary file of a header.
OlmLocateBinary olmlocate_binary(Data_File& file, Symbol_List& list, Symbol_List* general,
                                 Data_Block& block) {
  uint64_t binarylen = 0;
  if (const std::string* v = olmlocate_value(list, OLMKEY_BINARY_SIZE)) {
    if (!olmlocate_size(*v, &binarylen)) return OLMLOCATE_BINARY_BAD_SIZE;
  } else if (const std::string* s = olmlocate_value(list, OLMKEY_SIZE)) {
    if (!olmlocate_size(*s, &binarylen)) return OLMLOCATE_BINARY_BAD_SIZE;
  } else if (general) {
    Data_Description description;
    olm_read_data_description(list, general, description, nullptr);
    if (description.Dim.size() > 1 && description.Dim[0] > 0) {
      binarylen = static_cast<uint64_t>(olm_dim_product(description.Dim.data())) *
                  olm_data_sizeof(description.DataType);
    }
  }
  block.BinaryLen = binarylen;
  if (const std::string* name = olmlocate_value(list, OLMKEY_BINARY_FILE_NAME)) {
    if (name->empty()) return OLMLOCATE_BINARY_BAD_NAME;
    const std::string* position = olmlocate_value(list, OLMKEY_BINARY_FILE_POSITION);
    uint64_t pos = 0;
    if (!position) return OLMLOCATE_BINARY_NO_POSITION;
    if (!olmlocate_size(*position, &pos)) return OLMLOCATE_BINARY_BAD_SIZE;
    uint64_t len = 0;
    if (const std::string* flen = olmlocate_value(list, OLMKEY_BINARY_FILE_SIZE)) {
      if (!olmlocate_size(*flen, &len)) return OLMLOCATE_BINARY_BAD_SIZE;
    }
    block.BinaryFileName = olmlocate_binary_name(file.Name, *name);
    block.BinaryFilePos = static_cast<int64_t>(pos);
    block.BinaryFileLen = len;
  }
  return OLMLOCATE_BINARY_OK;
}

// Takes the identifier of a block: block key and chain key, and the key that
// gave them. Returns 0, 1 when the block has no identifier, -1 (with the
// warning text) when one is unreadable.
int olmlocate_block_id(Data_File& file, Symbol_List& list, std::string& blockkey,
                       std::string& chainkey, const char** pidkey, const char** pwarning) {
  if (file.SequenceNumberMode) {
    blockkey = std::to_string(file.NextSequenceNumber);
    chainkey = OLM_IMAGE_CHAIN_KEY;
    *pidkey = OLMKEY_SEQUENCE_NUMBER;
    return 0;
  }
  if (const std::string* id = olmlocate_value(list, OLMKEY_DATA_BLOCK_ID)) {
    *pidkey = OLMKEY_DATA_BLOCK_ID;
    if (!olm_split_block_id(id->c_str(), blockkey, chainkey) || blockkey.empty() ||
        chainkey.empty()) {
      *pwarning = "Error reading block id";
      return -1;
    }
    return 0;
  }
  const char* compat[] = {OLMKEY_IMAGE, OLMKEY_IMAGE_ERROR};
  const char* chains[] = {OLM_IMAGE_CHAIN_KEY, OLMKEY_IMAGE_ERROR};
  const char* warnings[] = {"Error reading block id", "Error reading block id."};
  for (int i = 0; i < 2; ++i) {
    if (const std::string* v = olmlocate_value(list, compat[i])) {
      *pidkey = compat[i];
      if (v->empty()) {
        *pwarning = warnings[i];
        return -1;
      }
      blockkey = *v;
      chainkey = chains[i];
      return 0;
    }
  }
  if (const std::string* v = olmlocate_value(list, OLMKEY_HEADER_ID)) {
    size_t colon = v->find(':');
    if (colon == std::string::npos) return 1;
    *pidkey = OLMKEY_HEADER_ID;
    size_t end = colon + 1;
    while (end < v->size() && (*v)[end] >= '0' && (*v)[end] <= '9') ++end;
    if (end == colon + 1 || end - colon - 1 > 9) {
      *pwarning = "Error reading V1.xx header id";
      return -1;
    }
    blockkey = std::to_string(std::stoul(v->substr(colon + 1, end - colon - 1)));
    chainkey = OLM_IMAGE_CHAIN_KEY;
    return 0;
  }
  return 1;
}

// Reads the first header: the general header when it has
// OLM_DataFormatVersion, else the format version of a file without one.
// Returns the position where data blocks start, or -1 with the error value.
int64_t olmlocate_general(Data_File& file, int64_t size, int* perrval) {
  FILE* in = file.Channel.get();
  Data_Block& general = *file.GeneralBlock;
  std::string start;
  olmlocate_read(in, 0, 3, start);
  if (size == 0) {
    file.Version = Data_Format_Version{2, 0};
    general.Flags.InternalHeader = general.Flags.InternalData = 1;
    file.Flags.NoGeneralHeader = 1;
    return 0;
  }
  if (olm_header_start(start.data(), start.size()) == 0) {
    std::string message = std::string("This file is not a ") + OLM_FILE_TYPE + " file";
    olm_file_report(file, true, message.c_str(), 0);
    *perrval = ErrorReadingGeneralBlock;
    return -1;
  }
  Symbol_List first;
  bool ended = false;
  int64_t binpos = 0;
  int errval = RoutineSucceeded;
  if (!olmlocate_header(in, 0, size, OLM_READ_ALL_KEYS, first, &ended, &binpos, &errval) ||
      !ended) {
    olm_file_report(file, true,
                    errval == EndOfFileDetected || (errval == RoutineSucceeded && !ended)
                        ? "Header end marker not found"
                        : "Error reading header values",
                    0);
    *perrval = ErrorReadingGeneralBlock;
    return -1;
  }
  if (!olm_search_symbol(first, OLMKEY_DATA_FORMAT_VERSION)) {
    bool v2 = olm_search_symbol(first, OLMKEY_DATA_BLOCK_ID) != nullptr;
    file.Version = v2 ? Data_Format_Version{2, 0} : Data_Format_Version{1, 0};
    if (!v2) file.BlockBoundary = 1;
    general.Flags.InternalHeader = general.Flags.InternalData = 1;
    file.Flags.NoGeneralHeader = 1;
    return 0;
  }
  general.SymbolList = std::move(first);
  file.Flags.NoGeneralHeader = 0;
  general.Flags.InternalHeader = general.Flags.InternalData = 0;
  if (const std::string* b = olmlocate_value(general.SymbolList, OLMKEY_BLOCK_BOUNDARY)) {
    uint64_t boundary = 0;
    if (olm_block_boundary_value(b->c_str(), &boundary)) file.BlockBoundary = boundary;
  }
  switch (olmlocate_binary(file, general.SymbolList, nullptr, general)) {
    case OLMLOCATE_BINARY_OK:
      break;
    case OLMLOCATE_BINARY_NO_POSITION:
      libmsg_printf("ERROR: %s requires %s\n", OLMKEY_BINARY_FILE_NAME,
                    OLMKEY_BINARY_FILE_POSITION);
      *perrval = ErrorReadingGeneralBlock;
      return -1;
    default:
      olm_file_report(file, true, "Error reading header values", 0);
      *perrval = ErrorReadingGeneralBlock;
      return -1;
  }
  if (file.BlockBoundary > 1 && binpos % static_cast<int64_t>(file.BlockBoundary) != 0) {
    olmlocate_misaligned(file, true, general.BinaryLen, binpos);
  }
  general.TextPos = 0;
  general.TextLen = static_cast<uint64_t>(binpos);
  general.BinaryPos = binpos;
  general.Flags.DiskBlockUsed = general.Flags.DiskBlockFixed = 1;
  general.SequenceNumber = file.NextSequenceNumber++;
  file.LastBlockInFile = &general;
  if (general.BinaryLen > static_cast<uint64_t>(size - binpos)) return size;  // nothing follows
  return binpos + static_cast<int64_t>(general.BinaryLen);
}

}  // namespace

bool olm_block_boundary_value(const char* text, uint64_t* pvalue) {
  uint64_t value = 0;
  if (!text || !olmlocate_size(text, &value) || value < 1 || value > OLM_MAX_BLOCK_BOUNDARY) {
    return false;
  }
  *pvalue = value;
  return true;
}

void olm_file_report(const Data_File& file, bool error, const char* message, int64_t position) {
  libmsg_printf("\n   %s FILE %s\n", OLM_FILE_TYPE, error ? "ERROR" : "WARNING");
  libmsg_printf("   %s\n", message);
  libmsg_printf("   File name    : %s\n", file.Name.c_str());
  libmsg_printf("   File position: %lu (%#lx)\n", static_cast<unsigned long>(position),
                static_cast<unsigned long>(position));
  if (const Data_Block* last = file.LastBlockInFile) {
    libmsg_printf("   Last block ID: %s.%s\n", last->BlockKey.c_str(),
                  last->Chain ? last->Chain->ChainKey.c_str() : "");
  } else {
    libmsg_printf("   Last block ID: (no block read)\n");
  }
  libmsg_printf("\n");
}

int olm_locate_blocks(Data_File& file, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  FILE* in = file.Channel.get();
  int errval = RoutineSucceeded;
  try {
    int64_t size = olm_stream_size(in);
    if (size < 0) {
      if (perrval) *perrval = ErrorReadingGeneralBlock;
      return -1;
    }
    int64_t pos = olmlocate_general(file, size, &errval);
    if (pos < 0) {
      if (perrval) *perrval = errval;
      return -1;
    }
    Symbol_List* general = &file.GeneralBlock->SymbolList;
    bool v1 = olm_compare_versions(file.Version, Data_Format_Version{2, 0}) < 0;
    std::string head;
    Symbol_List scratch;
    while (pos < size) {
      olmlocate_read(in, pos, 3, head);
      if (olm_header_start(head.data(), head.size()) == 0) {
        file.DamagedAt = pos;
        olm_file_report(file, false, "Expecting EOF or header start", pos);
        break;
      }
      bool ended = false;
      int64_t binpos = 0;
      int mode = v1 ? OLM_READ_ALL_KEYS : OLM_READ_FORMAT_KEYS;
      if (!olmlocate_header(in, pos, size, mode, scratch, &ended, &binpos, &errval)) {
        file.DamagedAt = pos;
        // The last block when the file ends inside its header (no end marker follows).
        int64_t end = 0;
        file.DamagedTail = errval == EndOfFileDetected ||
                           !olmlocate_header_end(in, pos, size, file.BlockBoundary, &end);
        olm_file_report(file, false,
                        v1 ? "Error reading header values V1.xx" : "Error reading header values",
                        pos);
        break;
      }
      std::string blockkey;
      std::string chainkey;
      const char* idkey = nullptr;
      const char* warning = nullptr;
      int id = olmlocate_block_id(file, scratch, blockkey, chainkey, &idkey, &warning);
      if (id < 0) {
        file.DamagedAt = pos;
        olm_file_report(file, false, warning, pos);
        break;
      }
      if (id > 0) {
        libmsg_printf("WARNING: Missing block id\n");
        return 1;
      }
      Data_Chain* chain = olm_find_chain(file, chainkey.c_str());
      if (chain && olm_find_block(*chain, blockkey.c_str())) {
        if (file.SequenceNumberMode) {
          libmsg_printf("ERROR: Duplicated %s (%s), file is corrupted.\n", idkey, blockkey.c_str());
          if (perrval) *perrval = BlockIDDuplicaton;
          return -1;
        }
        bool found = idkey == OLMKEY_DATA_BLOCK_ID || idkey == OLMKEY_IMAGE;
        libmsg_printf(
            found ? "WARNING: Duplicated %s (%s) found\n" : "WARNING: Duplicated %s (%s)\n", idkey,
            blockkey.c_str());
        return 1;
      }
      Data_Block located;
      OlmLocateBinary binary = olmlocate_binary(file, scratch, general, located);
      if (binary == OLMLOCATE_BINARY_NO_POSITION) {
        libmsg_printf("ERROR: The key \"%s\" requires the key \"%s\"\n", OLMKEY_BINARY_FILE_NAME,
                      OLMKEY_BINARY_FILE_POSITION);
        file.DamagedAt = pos;
        olm_file_report(file, false, "Missing binary file position", pos);
        break;
      }
      if (binary != OLMLOCATE_BINARY_OK) {
        file.DamagedAt = pos;
        olm_file_report(file, false,
                        binary == OLMLOCATE_BINARY_BAD_NAME ? "Error reading binary file name"
                                                            : "Error reading header values",
                        pos);
        break;
      }
      if (!ended && !olmlocate_header_end(in, pos, size, file.BlockBoundary, &binpos)) {
        file.DamagedAt = pos;
        file.DamagedTail = true;  // searched to the end of the file
        olm_file_report(file, false, "Header end marker not found", pos);
        break;
      }
      if (file.BlockBoundary > 1 && binpos % static_cast<int64_t>(file.BlockBoundary) != 0) {
        olmlocate_misaligned(file, false, located.BinaryLen, binpos);
      }
      chain = olm_insert_chain(file, chainkey.c_str());
      Data_Block* block = chain ? olm_insert_block(*chain, blockkey.c_str()) : nullptr;
      if (!block) {
        if (perrval) *perrval = ErrorLocatingBlocks;
        return -1;
      }
      block->TextPos = pos;
      block->TextLen = static_cast<uint64_t>(binpos - pos);
      block->BinaryPos = binpos;
      block->BinaryLen = located.BinaryLen;
      block->BinaryFileName = std::move(located.BinaryFileName);
      block->BinaryFilePos = located.BinaryFilePos;
      block->BinaryFileLen = located.BinaryFileLen;
      block->Flags.DiskBlockUsed = 1;
      block->Flags.DiskBlockFixed = 1;
      block->Flags.HeaderExternal = 1;
      block->SequenceNumber = file.NextSequenceNumber++;
      file.LastBlockInFile = block;
      file.SequencingMode = idkey;
      if (binpos > size || block->BinaryLen > static_cast<uint64_t>(size - binpos)) {
        file.DamagedAt = pos;
        file.DamagedTail = true;  // its data run past the end of the file
        olm_file_report(file, false, "Cannot find start of next block", pos);
        break;
      }
      pos = binpos + static_cast<int64_t>(block->BinaryLen);
    }
    // A scan cut short by a failing read is no end of the file: the blocks
    // behind the failure exist, and a block written now would overwrite them.
    if (std::ferror(in)) {
      libmsg_printf("ERROR: Reading %s failed\n", file.Name.c_str());
      if (perrval) *perrval = ErrorLocatingBlocks;
      return -1;
    }
  } catch (const std::bad_alloc&) {
    if (perrval) *perrval = CouldNotMallocMemory;
    return -1;
  }
  return 0;
}

bool olm_cut_damaged_tail(Data_File& file, int* perrval) {
  if (file.DamagedAt < 0 || !file.DamagedTail || !file.Channel) return true;
  const int64_t at = file.DamagedAt;
  // The cut block is in the table when its header was whole.
  std::string name = "a header";
  Data_Block* cut = file.LastBlockInFile;
  if (cut && cut != file.GeneralBlock && cut->TextPos == at && cut->Chain) {
    name = "block " + cut->BlockKey + "." + cut->Chain->ChainKey;
    file.NextSequenceNumber = cut->SequenceNumber;
    auto& blocks = cut->Chain->BlockList;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
      if (it->get() == cut) {
        blocks.erase(it);
        break;
      }
    }
    // The last block on disk is now the one with the highest sequence number.
    file.LastBlockInFile =
        file.GeneralBlock && file.GeneralBlock->Flags.DiskBlockFixed ? file.GeneralBlock : nullptr;
    for (const auto& chain : file.ChainList) {
      for (const auto& block : chain->BlockList) {
        if (!block->Flags.DiskBlockFixed || block.get() == file.GeneralBlock) continue;
        if (!file.LastBlockInFile || block->SequenceNumber > file.LastBlockInFile->SequenceNumber)
          file.LastBlockInFile = block.get();
      }
    }
  }
  FILE* stream = file.Channel.get();
  if (std::fflush(stream) != 0 || ::ftruncate(::fileno(stream), static_cast<off_t>(at)) != 0) {
    libmsg_printf("ERROR: %s: the cut last block at byte %lld cannot be cut away\n",
                  file.Name.c_str(), static_cast<long long>(at));
    if (perrval) *perrval = ErrorLocatingBlocks;
    return false;
  }
  libmsg_printf(
      "WARNING: %s: the last block (%s) is cut short; it is cut away, the file "
      "continues at byte %lld\n",
      file.Name.c_str(), name.c_str(), static_cast<long long>(at));
  file.DamagedAt = -1;
  file.DamagedTail = false;
  return true;
}

int olm_read_block_header(Data_File& file, Data_Block& block, int* perrval) {
  if (perrval) *perrval = RoutineSucceeded;
  FILE* in = file.Channel.get();
  try {
    std::string data;
    size_t want = static_cast<size_t>(block.TextLen);
    if (!in || olmlocate_read(in, block.TextPos, want, data) != want) {
      if (perrval) *perrval = ReadDataError;
      return -1;
    }
    Symbol_List list;
    int errval = RoutineSucceeded;
    olm_read_header_text(data.data(), data.size(), block.TextPos, OLM_READ_ALL_KEYS, list, nullptr,
                         &errval);
    if (errval != RoutineSucceeded) {
      if (perrval) *perrval = ReadDataError;
      return -1;
    }
    block.SymbolList = std::move(list);
  } catch (const std::bad_alloc&) {
    if (perrval) *perrval = CouldNotMallocMemory;
    return -1;
  }
  block.Flags.DiskBlockUsed = 1;
  block.Flags.DiskBlockFixed = 1;
  block.Flags.HeaderExternal = 0;
  block.Flags.HeaderChanged = 0;
  return 0;
}
