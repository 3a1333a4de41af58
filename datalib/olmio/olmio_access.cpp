// olmio: reading and writing header values, dimensions and the structure of a file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

constexpr int OlmNDigitsFloat = 7;           // significant digits of written floats
constexpr size_t OLMACCESS_NUMBER_LEN = 64;  // buffer of a formatted number

// Makes a block active for reading and finds a key in it or, for keys that
// are no format keys, in the general header. Returns 0 (not found, with the
// error value), 1 with the element (null when the block failed to become
// active, error value set).
int olmaccess_lookup(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                     Symbol_Element** pelement, int* perrval) {
  *pelement = nullptr;
  if (!keyword) {
    *perrval = NoKeyGiven;
    // A result of 1 doesn't mean success here: only an absent block or key gives 0, while a
    // missing keyword, a failed open and a failed allocation give 1 with a null element. Callers
    // therefore have to test the element, not the result.
    return 1;
  }
  Data_Block* block = nullptr;
  int found = open_read_block(stream, DataNumber, DataChain, &block, perrval);
  // A return of 1 from open_read_block is passed on as "not found"; other nonzero codes count as
  // failures and give 1 with the error value.
  if (found == 1) return 0;
  if (found != 0) return 1;
  try {
    Symbol_Element* e = olm_get_string(block->SymbolList, keyword);
    // The block's own value wins over the general one. A format key missing from the block is
    // reported as not found even if the general header has it, because such a key belongs to the
    // block that carries it.
    if (!e && !olm_is_format_key(keyword)) {
      if (Symbol_List* general = olm_general_symbols(block)) e = olm_get_string(*general, keyword);
    }
    if (!e) {
      *perrval = CouldNotFindSymbol;
      return 0;
    }
    *pelement = e;
  } catch (const std::bad_alloc&) {
    *perrval = CouldNotMallocMemory;
  }
  // Success leaves *perrval unassigned by this function, so callers start it at RoutineSucceeded.
  return 1;
}

// Common end of the read functions: result with the out-parameters set.
int olmaccess_result(int result, int errval, int* pErrorValue, int* pstatus) {
  olm_set_result(pErrorValue, pstatus, errval);
  return result;
}

// Reads a value and converts it with an expression reader into *Value.
template <typename Value, typename Reader>
int olmaccess_read_number(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          Value* pvalue, Reader reader, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Symbol_Element* e = nullptr;
  int result = olmaccess_lookup(stream, DataNumber, DataChain, keyword, &e, &errval);
  // When there is no element the caller's value isn't touched, so a default placed in it
  // beforehand survives a missing key.
  if (e) {
    int numerr = 0;
    auto value = reader(e->String.c_str(), nullptr, &numerr);
    // The value is stored before the conversion error is looked at, so after
    // NumberConversionFailed *pvalue holds whatever the reader returned, and the result is still
    // 1.
    if (pvalue) *pvalue = static_cast<Value>(value);
    if (numerr != 0) errval = NumberConversionFailed;
  }
  return olmaccess_result(result, errval, pErrorValue, pstatus);
}

// Makes a block active for writing and stores a string under a key.
int olmaccess_store(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                    const char* value, int* pErrorValue, int* pstatus) {
  // Writing uses a plainer convention than reading: 0 for every failure, 1 for success. The
  // keyword is tested before the block is opened, so a call without a key doesn't reach
  // open_write_block.
  if (!keyword) return olmaccess_result(0, NoKeyGiven, pErrorValue, pstatus);
  Data_Block* block = nullptr;
  int errval = RoutineSucceeded;
  if (open_write_block(stream, DataNumber, DataChain, &block, &errval) != 0) {
    return olmaccess_result(0, errval, pErrorValue, pstatus);
  }
  try {
    // A null value is stored as an empty string; it doesn't remove the key. Use olm_delete_key for
    // that.
    if (!olm_put_string(block->SymbolList, keyword, value ? value : "")) {
      return olmaccess_result(0, CouldNotInsertSymbol, pErrorValue, pstatus);
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported with the same error value as a refused insertion, unlike
    // in the read functions, which use CouldNotMallocMemory.
    return olmaccess_result(0, CouldNotInsertSymbol, pErrorValue, pstatus);
  }
  // The flag is raised only after the symbol is in the list, so a failed insertion doesn't mark
  // the header as changed.
  block->Flags.HeaderChanged = 1;
  return olmaccess_result(1, RoutineSucceeded, pErrorValue, pstatus);
}

// The chain of a chain number, or null (with the error value when the
// question cannot be asked).
Data_File* olmaccess_file_chain(int stream, int DataChain, Data_Chain** pchain, int* perrval) {
  *pchain = nullptr;
  Data_File* file = olm_file_entry(stream, perrval);
  // A null return means an error, while a returned file with a null *pchain means that the chain
  // does not exist. The two callers treat this second case differently.
  if (!file) return nullptr;
  std::string blockkey;
  std::string chainkey;
  // Only the chain key is wanted; block number 0 merely completes the call and the resulting block
  // key is ignored.
  if (!olm_block_keys(*file, 0, DataChain, blockkey, chainkey, perrval)) return nullptr;
  *pchain = olm_find_chain(*file, chainkey.c_str());
  return file;
}

// Number of a block key: 0 for "All", else the key as an integer expression.
bool olmaccess_block_number(const std::string& key, int32_t* pnumber) {
  if (compare_keys(key.c_str(), OLM_GENERAL_BLOCK_KEY, 1) == 0) {
    *pnumber = 0;
    return true;
  }
  int errval = 0;
  *pnumber = num_str2long(key.c_str(), nullptr, &errval);
  return errval == 0;
}

// Fills numbers with the count and then the sorted numbers of the entries of
// list (chains or blocks); an entry whose key has no number empties it and
// fails with failure.
template <typename List, typename Number>
const int32_t* olmaccess_sorted_numbers(std::vector<int32_t>& numbers, const List& list,
                                        Number number_of, int failure, int* pErrorValue,
                                        int* pstatus) {
  // Slot 0 is reserved for the count, and the numbers of an earlier call are dropped.
  numbers.assign(1, 0);
  for (const auto& entry : list) {
    int32_t number = 0;
    if (!number_of(*entry, &number)) {
      // Numbers gathered so far are discarded, leaving a lone count of 0 instead of a partial list
      // whose first slot doesn't match its length.
      numbers.assign(1, 0);
      olmaccess_result(0, failure, pErrorValue, pstatus);
      return nullptr;
    }
    numbers.push_back(number);
  }
  // Sorting starts after slot 0 to keep the count in front. Entries numbered 5, 0 and 2 give {0,
  // 5, 0, 2} before the sort and {3, 0, 2, 5} at the end.
  std::sort(numbers.begin() + 1, numbers.end());
  numbers[0] = static_cast<int32_t>(numbers.size() - 1);
  olmaccess_result(0, RoutineSucceeded, pErrorValue, pstatus);
  // The array belongs to the vector passed in, so the caller must not free it, and the next call
  // for the same file or chain overwrites or moves it. An empty list gives an array holding just
  // 0, not null.
  return numbers.data();
}

}  // namespace

int olm_read_header_string(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                           const char** String, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Symbol_Element* e = nullptr;
  int result = olmaccess_lookup(stream, DataNumber, DataChain, keyword, &e, &errval);
  // The caller gets a pointer into the stored element, not a copy, so it must not be freed and is
  // good only while that element's string stays unchanged. It is set to null whenever there is no
  // element, even if the result is 1.
  if (String) *String = e ? e->String.c_str() : nullptr;
  return olmaccess_result(result, errval, pErrorValue, pstatus);
}

int olm_read_header_line(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                         char* Value, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Symbol_Element* e = nullptr;
  int result = olmaccess_lookup(stream, DataNumber, DataChain, keyword, &e, &errval);
  if (e && Value) {
    // Value must have room for OlmMaxLinLen + 1 characters. A longer string is cut to OlmMaxLinLen
    // without an error, and the terminator is added by hand because memcpy copies only the text.
    size_t n = std::min(e->String.size(), OlmMaxLinLen);
    std::memcpy(Value, e->String.data(), n);
    Value[n] = '\0';
  }
  return olmaccess_result(result, errval, pErrorValue, pstatus);
}

int olm_read_header_long(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                         int32_t* Value, int* pErrorValue, int* pstatus) {
  return olmaccess_read_number(stream, DataNumber, DataChain, keyword, Value, num_str2long,
                               pErrorValue, pstatus);
}

int olm_read_header_float(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          float* Value, int* pErrorValue, int* pstatus) {
  // The text is evaluated in double precision and narrowed to float only when it is stored.
  return olmaccess_read_number(stream, DataNumber, DataChain, keyword, Value, num_str2double,
                               pErrorValue, pstatus);
}

int olm_write_header_string(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                            const char* Value, int* pErrorValue, int* pstatus) {
  return olmaccess_store(stream, DataNumber, DataChain, keyword, Value, pErrorValue, pstatus);
}

int olm_write_header_line(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          const char* Value, int* pErrorValue, int* pstatus) {
  return olmaccess_store(stream, DataNumber, DataChain, keyword, Value, pErrorValue, pstatus);
}

int olm_write_header_long(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          int32_t Value, int* pErrorValue, int* pstatus) {
  std::string text = std::to_string(Value);
  return olmaccess_store(stream, DataNumber, DataChain, keyword, text.c_str(), pErrorValue,
                         pstatus);
}

int olm_write_header_float(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                           float Value, int* pErrorValue, int* pstatus) {
  // A null unit makes the unit function write the bare number, so both share one formatting path.
  return olm_write_header_unit(stream, DataNumber, DataChain, keyword, Value, nullptr, pErrorValue,
                               pstatus);
}

int olm_write_header_unit(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                          float Value, const char* unit, int* pErrorValue, int* pstatus) {
  char buffer[OLMACCESS_NUMBER_LEN];
  int numerr = 0;
  // An empty unit is treated like none, so num_double2str sees either null or a non-empty text.
  const char* u = unit && unit[0] ? unit : nullptr;
  num_double2str(buffer, sizeof(buffer), static_cast<double>(Value), u, OlmNDigitsFloat, &numerr);
  // Leaving before the store means a number that can't be formatted neither opens the block nor
  // replaces the old value.
  if (numerr != 0) return olmaccess_result(0, NumberConversionFailed, pErrorValue, pstatus);
  return olmaccess_store(stream, DataNumber, DataChain, keyword, buffer, pErrorValue, pstatus);
}

int olm_delete_key(int stream, int32_t DataNumber, int DataChain, const char* keyword,
                   int* pErrorValue, int* pstatus) {
  if (!keyword) return olmaccess_result(0, NoKeyGiven, pErrorValue, pstatus);
  // Format keys are refused before the stream is even looked up, so this error takes precedence
  // over a bad stream.
  if (olm_is_format_key(keyword)) {
    return olmaccess_result(0, CouldNotDeleteString, pErrorValue, pstatus);
  }
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  if (!file) return olmaccess_result(0, errval, pErrorValue, pstatus);
  // The block is tested first so that deleting from an absent one doesn't go on to open it for
  // writing.
  if (olm_test_header(stream, DataNumber, DataChain, &errval, nullptr) == 0) {
    // olm_test_header gives 0 both for an absent block and for a failed query; the error value
    // tells them apart. An absent block counts as success, since the key is gone either way.
    return olmaccess_result(errval == RoutineSucceeded ? 1 : 0, errval, pErrorValue, pstatus);
  }
  Data_Block* block = nullptr;
  if (open_write_block(stream, DataNumber, DataChain, &block, &errval) != 0) {
    return olmaccess_result(0, errval, pErrorValue, pstatus);
  }
  olm_delete_string(block->SymbolList, keyword);
  // The header is marked as changed and 1 is returned whether or not the key was present.
  block->Flags.HeaderChanged = 1;
  return olmaccess_result(1, RoutineSucceeded, pErrorValue, pstatus);
}

int olm_read_data_dimension(int stream, int32_t DataNumber, int DataChain, int32_t** pDim,
                            size_t* pDataArraySize, int* pErrorValue, int* pstatus) {
  Data_Block* block = nullptr;
  int errval = RoutineSucceeded;
  int found = open_read_block(stream, DataNumber, DataChain, &block, &errval);
  // As in the other read functions, 0 stands for a block that wasn't found, and all later failures
  // return 1 with an error value.
  if (found == 1) return olmaccess_result(0, errval, pErrorValue, pstatus);
  if (found != 0) return olmaccess_result(1, errval, pErrorValue, pstatus);
  try {
    Data_Description description;
    olm_read_data_description(block->SymbolList, olm_general_symbols(block), description, &errval);
    if (errval == RoutineSucceeded && description.Dim[0] < 1) errval = CouldNotReadDimension;
    // This leaves before HeaderDim, *pDim or the size is changed, so a bad description keeps an
    // array handed out earlier intact.
    if (errval != RoutineSucceeded) return olmaccess_result(1, errval, pErrorValue, pstatus);
    // The size is in bytes: a dimension product of 100 with 4-byte elements gives 400. It is
    // already set if the copy into the caller's array fails below.
    if (pDataArraySize) {
      *pDataArraySize = static_cast<size_t>(olm_dim_product(description.Dim.data())) *
                        olm_data_sizeof(description.DataType);
    }
    // The library's array handed out before counts as no array of the caller.
    bool own = pDim && *pDim && !block->HeaderDim.empty() && *pDim == block->HeaderDim.data();
    // The move replaces the buffer behind HeaderDim, so pointers handed out earlier die here. The
    // test for own has to come before it, while the old address can still be compared.
    block->HeaderDim = std::move(description.Dim);
    if (pDim) {
      // A caller's own array is filled in place; a null pointer or the library's former array is
      // replaced by the new buffer. A caller can thus pass the same variable again in a loop
      // without holding a dead pointer.
      if (*pDim && !own) {
        if (!olm_copy_dim(*pDim, block->HeaderDim.data())) {
          // The copy was refused, but HeaderDim already holds the new dimensions.
          return olmaccess_result(1, NotNdData, pErrorValue, pstatus);
        }
      } else {
        *pDim = block->HeaderDim.data();
      }
    }
  } catch (const std::bad_alloc&) {
    return olmaccess_result(1, CouldNotMallocMemory, pErrorValue, pstatus);
  }
  return olmaccess_result(1, RoutineSucceeded, pErrorValue, pstatus);
}

// Looks only through the chain and block lists and doesn't make the block active. A result of 0
// with RoutineSucceeded means the block is absent; 0 with another error value means the question
// could not be answered.
int olm_test_header(int stream, int32_t DataNumber, int DataChain, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  std::string blockkey;
  std::string chainkey;
  if (!file || !olm_block_keys(*file, DataNumber, DataChain, blockkey, chainkey, &errval)) {
    return olmaccess_result(0, errval, pErrorValue, pstatus);
  }
  Data_Chain* chain = olm_find_chain(*file, chainkey.c_str());
  bool exists = chain && olm_find_block(*chain, blockkey.c_str());
  return olmaccess_result(exists ? 1 : 0, RoutineSucceeded, pErrorValue, pstatus);
}

const int32_t* olm_chain_numbers(int stream, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_File* file = olm_file_entry(stream, &errval);
  // The comma operator sets the out-parameters first and then yields the null pointer that is
  // returned.
  if (!file) return olmaccess_result(0, errval, pErrorValue, pstatus), nullptr;
  return olmaccess_sorted_numbers(
      file->ChainNumbers, file->ChainList,
      [](const Data_Chain& chain, int32_t* number) {
        return olm_chain_number(chain.ChainKey.c_str(), number);
      },
      CouldNotUpdateFileInfo, pErrorValue, pstatus);
}

const int32_t* olm_block_numbers(int stream, int DataChain, int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_Chain* chain = nullptr;
  if (!olmaccess_file_chain(stream, DataChain, &chain, &errval)) {
    olmaccess_result(0, errval, pErrorValue, pstatus);
    return nullptr;
  }
  // A missing chain is no error here: null comes back with RoutineSucceeded. An existing chain
  // without blocks gives an array with count 0 instead.
  if (!chain) {
    olmaccess_result(0, RoutineSucceeded, pErrorValue, pstatus);
    return nullptr;
  }
  return olmaccess_sorted_numbers(
      chain->BlockNumbers, chain->BlockList,
      [](const Data_Block& block, int32_t* number) {
        return olmaccess_block_number(block.BlockKey, number);
      },
      CouldNotUpdateChainInfo, pErrorValue, pstatus);
}

int olm_search_minmax_number(int stream, int DataChain, int32_t* pMinNumber, int32_t* pMaxNumber,
                             int* pErrorValue, int* pstatus) {
  int errval = RoutineSucceeded;
  Data_Chain* chain = nullptr;
  if (!olmaccess_file_chain(stream, DataChain, &chain, &errval)) {
    return olmaccess_result(0, errval, pErrorValue, pstatus);
  }
  // Unlike in olm_block_numbers, a missing chain is an error here, because there is no minimum or
  // maximum to give.
  if (!chain) return olmaccess_result(0, CouldNotFindHeader, pErrorValue, pstatus);
  if (chain->BlockList.empty()) return olmaccess_result(0, NoDataBlocksFound, pErrorValue, pstatus);
  int32_t low = 0;
  int32_t high = 0;
  // The limits are taken from the two ends of BlockList without a scan, which relies on the list
  // being in ascending order of number. A general block counts as 0, so the keys "All", "1", "2"
  // give 0 and 2. Both keys are converted before anything is stored, so a failure leaves both
  // outputs untouched.
  if (!olmaccess_block_number(chain->BlockList.front()->BlockKey, &low) ||
      !olmaccess_block_number(chain->BlockList.back()->BlockKey, &high)) {
    return olmaccess_result(0, CouldNotUpdateChainInfo, pErrorValue, pstatus);
  }
  if (pMinNumber) *pMinNumber = low;
  if (pMaxNumber) *pMaxNumber = high;
  return olmaccess_result(1, RoutineSucceeded, pErrorValue, pstatus);
}
