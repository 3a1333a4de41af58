// olmio: listings of the chains, blocks and keys of an open file.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr int OLMDUMP_FULL = 0;           // file, chain, block and keyword lines
constexpr int OLMDUMP_TABBED = 1;         // one line per block: file, chain, block, values
constexpr int OLMDUMP_VALUES = 2;         // one line per block: the values
constexpr int OLMDUMP_VALUES_LF = 6;      // as OLMDUMP_VALUES with LF line ends
constexpr int OLMDUMP_BLOCKS = 101;       // one line per chain: file, chain, block keys
constexpr int OLMDUMP_POSITIONS = 10000;  // OLMDUMP_FULL with header and binary positions
constexpr int OLMDUMP_KEYPOS = 10001;     // OLMDUMP_POSITIONS with key and value positions
constexpr int OLMDUMP_CHAIN_GAP = 9;      // formats above it end each chain with an empty line

// The keys of a block for a listing: the block's own, read from the file
// into a copy when they are on disk only. Null when they cannot be read.
Symbol_List* olmdump_keys(Data_File& file, Data_Block& block, Data_Block& copy) {
  if (!block.Flags.HeaderExternal) return &block.SymbolList;
  copy.TextPos = block.TextPos;
  copy.TextLen = block.TextLen;
  int errval = RoutineSucceeded;
  if (olm_read_block_header(file, copy, &errval) != 0) return nullptr;
  return &copy.SymbolList;
}

// The element of a keyword in the block, else (not for format keys) in the
// general header; its String holds the decoded value.
Symbol_Element* olmdump_lookup(Symbol_List* keys, Symbol_List* general, const char* keyword) {
  Symbol_Element* element = keys ? olm_get_string(*keys, keyword) : nullptr;
  if (!element && general && !olm_is_format_key(keyword))
    element = olm_get_string(*general, keyword);
  return element;
}

void olmdump_position(FILE* out, const char* name, uint64_t pos, uint64_t len, const char* eol) {
  const unsigned long p = static_cast<unsigned long>(pos), l = static_cast<unsigned long>(len);
  std::fprintf(out, "%s = %lu (%#lx), Length = %lu (%#lx)%s", name, p, p, l, l, eol);
}

struct OlmDumpState {
  FILE* out;
  int format;
  const char* eol;
  const char* const* keyword;
  bool file_printed = false;
};

void olmdump_block(OlmDumpState& s, Data_File& file, Data_Chain& chain, Data_Block& block,
                   bool first) {
  Data_Block copy;
  Symbol_List* keys = s.keyword ? olmdump_keys(file, block, copy) : nullptr;
  Symbol_List* general =
      file.GeneralBlock && &block != file.GeneralBlock ? &file.GeneralBlock->SymbolList : nullptr;
  FILE* out = s.out;
  const bool full =
      s.format == OLMDUMP_FULL || s.format == OLMDUMP_POSITIONS || s.format == OLMDUMP_KEYPOS;
  if (full) {
    if (!s.file_printed) std::fprintf(out, "file = %s%s", file.Name.c_str(), s.eol);
    s.file_printed = true;
    std::fprintf(out, "chain = %s%s", chain.ChainKey.c_str(), s.eol);
    std::fprintf(out, "  block = %s%s", block.BlockKey.c_str(), s.eol);
    if (s.format != OLMDUMP_FULL) {
      olmdump_position(out, "   HeaderBlockPos", static_cast<uint64_t>(block.TextPos),
                       block.TextLen, s.eol);
      olmdump_position(out, "   BinaryBlockPos", static_cast<uint64_t>(block.BinaryPos),
                       block.BinaryLen, s.eol);
    }
  } else if (s.format == OLMDUMP_TABBED) {
    std::fprintf(out, "%s\t%s\t%s", file.Name.c_str(), chain.ChainKey.c_str(),
                 block.BlockKey.c_str());
  } else if (s.format == OLMDUMP_BLOCKS) {
    if (first) std::fprintf(out, "%s\t%s", file.Name.c_str(), chain.ChainKey.c_str());
    std::fprintf(out, "\t%s", block.BlockKey.c_str());
    return;
  } else if (s.format != OLMDUMP_VALUES && s.format != OLMDUMP_VALUES_LF) {
    return;
  }
  bool any = false;
  for (const char* const* k = s.keyword; k && *k; ++k) {
    Symbol_Element* e = olmdump_lookup(keys, general, *k);
    if (!e) continue;
    if (full) {
      std::fprintf(out, "   %s = %s%s", *k, e->String.c_str(), s.eol);
      if (s.format == OLMDUMP_KEYPOS) {
        olmdump_position(out, "    KeyPos", static_cast<uint64_t>(e->KeyPos), e->KeyLen, s.eol);
        olmdump_position(out, "    ValPos", static_cast<uint64_t>(e->ValPos), e->ValLen, s.eol);
      }
    } else {
      std::fprintf(out, "%s%s", s.format == OLMDUMP_TABBED || any ? "\t" : "", e->String.c_str());
    }
    any = true;
  }
  if (!full) std::fputs(s.eol, out);
}

// The chains to list: the given keys, or every chain but the general one.
std::vector<Data_Chain*> olmdump_chains(Data_File& file, const char* const* chainkey) {
  std::vector<Data_Chain*> chains;
  if (chainkey) {
    for (const char* const* k = chainkey; *k; ++k)
      if (Data_Chain* chain = olm_find_chain(file, *k)) chains.push_back(chain);
  } else {
    for (auto& chain : file.ChainList)
      if (compare_keys(chain->ChainKey.c_str(), OLM_GENERAL_CHAIN_KEY, 1) != 0)
        chains.push_back(chain.get());
  }
  return chains;
}

}  // namespace

int olm_dump(FILE* out, int stream, int format, const char* const* chainkey,
             const char* const* blockkey, const char* const* keyword) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file || !out) return 0;
  if (format == OLMDUMP_TABBED && (!keyword || !*keyword)) format = OLMDUMP_BLOCKS;
  OlmDumpState s{out, format, format == OLMDUMP_VALUES_LF ? "\n" : "\r\n", keyword};
  bool listed = false;
  try {
    for (Data_Chain* chain : olmdump_chains(*file, chainkey)) {
      bool first = true;
      auto list_block = [&](Data_Block* block) {
        if (!block || block == file->GeneralBlock) return;
        olmdump_block(s, *file, *chain, *block, first);
        first = false;
        listed = true;
      };
      if (blockkey) {
        for (const char* const* k = blockkey; *k; ++k) list_block(olm_find_block(*chain, *k));
      } else {
        for (auto& block : chain->BlockList) list_block(block.get());
      }
      if (format > OLMDUMP_CHAIN_GAP && listed) std::fputs("\r\n", out);
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

std::string olm_stream_chain_key(int stream, int32_t DataChain) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file) return std::string();
  Symbol_List* general = file->GeneralBlock ? &file->GeneralBlock->SymbolList : nullptr;
  return olm_chain_key(general, DataChain);
}

int olm_header_keys(int stream, int32_t DataNumber, int DataChain, std::vector<std::string>& keys,
                    int* pErrorValue, int* pstatus) {
  keys.clear();
  Data_Block* block = nullptr;
  int errval = RoutineSucceeded;
  const int found = open_read_block(stream, DataNumber, DataChain, &block, &errval);
  if (found != 0 || !block) {
    olm_set_result(pErrorValue, pstatus, errval);
    return 0;
  }
  Data_File* file = olm_block_file(block);
  std::vector<size_t> order;
  olm_keyorder_sequence(block->SymbolList, file && block == file->GeneralBlock, order);
  for (size_t i : order) {
    const std::string& key = block->SymbolList[i].Key;
    if (olm_key_depth(key.c_str()) <= 0) keys.push_back(key);
  }
  olm_set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}
