// olmio: header lists, named sets of header keys and decoded values held in
// memory, with update statistics and a walk in key order.
#include <algorithm>
#include <cstdio>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

namespace {

// Cleared for the whole list when a walk is started. A newly stored element starts unread, so one
// added during a walk can still be delivered by it.
struct Header_Element_Flags {
  uint16_t Read = 0;  // delivered by the ordered walk in progress
};

// One key of a header list.
struct Header_Element {
  std::string Key;                    // at most OlmMaxKeyLen characters
  std::string Value;                  // decoded string
  Header_Element_Flags Flags;         // walk state
  uint32_t StatMinValLen = 0;         // shortest value ever stored (characters)
  uint32_t StatMaxValLen = 0;         // longest value ever stored (characters)
  // Storing the same value again counts here too, unlike in StatValueUpdateCount.
  uint32_t StatKeyUpdateCount = 0;    // times the key was stored
  uint32_t StatValueUpdateCount = 0;  // times the stored value changed
};

// One named list, its elements sorted by key (compare_keys, mode 1).
struct Header_List {
  std::string Key;                          // name of the list
  std::vector<Header_Element> ElementRoot;  // the elements
  // Moves forward during a walk and stops at the null entry that ends the table. It belongs to the
  // list, so two walks over one list share a single position.
  short KeyOrderNo = 0;                     // table position of the ordered walk
};

// Names of the statistics, indexed by their number.
const char* const StatParamKeys[] = {"Invalid",        "MinValLen",        "MaxValLen",
                                     "KeyUpdateCount", "ValueUpdateCount", nullptr};

// Every header list of the process.
std::list<Header_List> olmheaderlist_lists;

// A null name finds nothing. The pointer returned stays valid while other lists are added or
// removed, because std::list does not move its elements.
Header_List* olmheaderlist_search(const char* header_key) {
  if (!header_key) return nullptr;
  for (Header_List& list : olmheaderlist_lists)
    if (compare_keys(list.Key.c_str(), header_key, 1) == 0) return &list;
  return nullptr;
}

// The list of a name with success reported, or null with CouldNotFindHeaderKey.
Header_List* olmheaderlist_search_reporting(const char* header_key, int* pErrorValue,
                                            int* pstatus) {
  Header_List* list = olmheaderlist_search(header_key);
  // Success is reported as soon as the list is found. Callers that fail later overwrite this
  // result.
  olm_set_result(pErrorValue, pstatus, list ? RoutineSucceeded : CouldNotFindHeaderKey);
  return list;
}

// Position of the first element whose key is not below key.
std::vector<Header_Element>::iterator olmheaderlist_lower(Header_List& list, const char* key) {
  // The binary search needs the elements sorted by this same comparison, so inserting must take
  // place at the position returned here.
  return std::lower_bound(
      list.ElementRoot.begin(), list.ElementRoot.end(), key,
      [](const Header_Element& e, const char* k) { return compare_keys(e.Key.c_str(), k, 1) < 0; });
}

Header_Element* olmheaderlist_element(Header_List& list, const char* key) {
  auto it = olmheaderlist_lower(list, key);
  // The lower bound may be the end or the next larger key, so equality has to be tested before the
  // element is used.
  if (it == list.ElementRoot.end() || compare_keys(it->Key.c_str(), key, 1) != 0) return nullptr;
  return &*it;
}

// Delivers the first unread element accepted by match, marked read.
template <typename Match>
Header_Element* olmheaderlist_take_unread(Header_List& list, Match match) {
  // The scan starts at the front on each call. Among several unread keys that match, the one
  // lowest in key order is therefore delivered first.
  for (Header_Element& element : list.ElementRoot) {
    if (element.Flags.Read || !match(element)) continue;
    element.Flags.Read = 1;
    return &element;
  }
  return nullptr;
}

// One step of the ordered walk.
void olmheaderlist_walk_step(Header_List& list, const char** pkey, const char** pvalue) {
  const char* const* table = olm_keyorder_table();
  Header_Element* element = nullptr;
  while (!element) {
    const char* pattern = table[list.KeyOrderNo];
    // Past the last pattern, the remaining keys are taken in key order. The position is not
    // advanced here, so further steps after the end read the same null entry and deliver null
    // again.
    if (!pattern) {
      element = olmheaderlist_take_unread(list, [](const Header_Element&) { return true; });
      break;
    }
    element = olmheaderlist_take_unread(list, [pattern](const Header_Element& e) {
      return olm_keyorder_match(pattern, e.Key.c_str());
    });
    // The position advances when a pattern has no unread match left, so one pattern can deliver
    // several keys over successive steps.
    if (!element) ++list.KeyOrderNo;
  }
  // The strings belong to the list. Storing to this element, inserting or deleting elements, or
  // freeing the list can make these pointers invalid.
  if (pkey) *pkey = element ? element->Key.c_str() : nullptr;
  if (pvalue) *pvalue = element ? element->Value.c_str() : nullptr;
}

// Lengths above the 32-bit range are held at UINT32_MAX instead of wrapping round to a small
// number.
uint32_t olmheaderlist_len(const std::string& s) {
  return static_cast<uint32_t>(std::min<size_t>(s.size(), UINT32_MAX));
}

void olmheaderlist_print_list(FILE* out, const Header_List& list, bool stat, int verbose) {
  fprintf(out, "  Header key         = %s\n", list.Key.c_str());
  for (const Header_Element& e : list.ElementRoot) {
    const unsigned long keyupdates = e.StatKeyUpdateCount;
    const unsigned long valupdates = e.StatValueUpdateCount;
    const unsigned long minlen = e.StatMinValLen, maxlen = e.StatMaxValLen;
    // Storing a first non-empty value already counts as one update, so a count above 1 means the
    // value was later replaced by a different one. Such a value is printed as a placeholder with
    // its length limits.
    const bool changed = stat && e.StatValueUpdateCount > 1;
    if (!stat || (!changed && !verbose)) {
      fprintf(out, "   '%s' = '%s'\n", e.Key.c_str(), e.Value.c_str());
    } else if (!changed) {
      fprintf(out, "   '%s' (%lu updates) = '%s' (%lu characters)\n", e.Key.c_str(), keyupdates,
              e.Value.c_str(), static_cast<unsigned long>(e.Value.size()));
    } else if (!verbose) {
      fprintf(out, "   '%s' = <value> (<=%lu characters)\n", e.Key.c_str(), maxlen);
    } else {
      fprintf(out, "   '%s' (%lu updates) = <value> (%lu updates, %lu..%lu characters)\n",
              e.Key.c_str(), keyupdates, valupdates, minlen, maxlen);
    }
  }
}

int olmheaderlist_print(FILE* out, const char* header_key, int level, int verbose, bool stat) {
  // A null name prints the lists one after another. The result is 1 even if nothing is printed, so
  // it does not tell whether a list was found.
  if (!out || level <= 0) return 1;
  for (const Header_List& list : olmheaderlist_lists)
    if (!header_key || compare_keys(list.Key.c_str(), header_key, 1) == 0)
      olmheaderlist_print_list(out, list, stat, verbose);
  return 1;
}

// Stores the keys of a header (not format keys, not continuation keys: their
// text is part of the key's string) into a list. False when storing fails.
bool olmheaderlist_store(Header_List& list, Symbol_List& symbols) {
  // The loop uses an index and a copy of the key, so nothing here relies on a reference into
  // symbols staying valid across olm_get_string.
  for (size_t i = 0; i < symbols.size(); ++i) {
    const std::string key = symbols[i].Key;
    if (olm_is_format_key(key.c_str()) || olm_key_depth(key.c_str()) > 0) continue;
    Symbol_Element* symbol = olm_get_string(symbols, key.c_str());
    if (!symbol) continue;
    if (!olm_add_header_element(list.Key.c_str(), key.c_str(), symbol->String.c_str(), nullptr,
                                nullptr))
      return false;
  }
  return true;
}

}  // namespace

// Returns 0 just for a block reported as not found. Other failures return 1, so the caller must
// also look at the error value or status.
int olm_read_header(int stream, int32_t DataNumber, int DataChain, const char* header_key,
                    int* pErrorValue, int* pstatus) {
  Data_Block* block = nullptr;
  int errval = RoutineSucceeded;
  const int found = open_read_block(stream, DataNumber, DataChain, &block, &errval);
  if (found == 1) {
    olm_set_result(pErrorValue, pstatus, CouldNotFindHeader);
    return 0;
  }
  if (found != 0 || !block) {
    olm_set_result(pErrorValue, pstatus, CouldNotReadHeader);
    return 1;
  }
  // An existing list keeps its elements, so reading into it again updates values and adds to the
  // statistics. A null name ends in CouldNotCreateHeader.
  Header_List* list = olmheaderlist_search(header_key);
  if (!list && olm_new_header(header_key)) list = olmheaderlist_search(header_key);
  if (!list) {
    olm_set_result(pErrorValue, pstatus, CouldNotCreateHeader);
    return 1;
  }
  try {
    Symbol_List* general = olm_general_symbols(block);
    // The general header goes first so that the block's own keys win. With "a" in the general
    // header and "b" in the block, a new list ends up with "b", two key updates and two value
    // updates.
    if (general && !olmheaderlist_store(*list, *general)) errval = CouldNotReadGeneralHeader;
    if (errval == RoutineSucceeded && !olmheaderlist_store(*list, block->SymbolList))
      errval = CouldNotReadHeader;
  } catch (const std::bad_alloc&) {
    errval = CouldNotReadHeader;
  }
  // A failed read leaves the list in place but empty, which also drops elements it held before the
  // call. No partly read header remains.
  if (errval != RoutineSucceeded) list->ElementRoot.clear();
  olm_set_result(pErrorValue, pstatus, errval);
  return 1;
}

// Elements are written in key order up to the first failure. Keys before that point have already
// been passed to olm_write_header_string and are not taken back. An empty list writes nothing and
// returns 1.
int olm_write_header(int stream, int32_t DataNumber, int DataChain, const char* header_key,
                     int* pErrorValue, int* pstatus) {
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  for (const Header_Element& element : list->ElementRoot) {
    int errval = RoutineSucceeded;
    int status = status_success;
    olm_write_header_string(stream, DataNumber, DataChain, element.Key.c_str(),
                            element.Value.c_str(), &errval, &status);
    // The status decides about failure. If it comes without an error value, CouldNotInsertSymbol
    // is reported so that the caller does not see success.
    if (status != status_success) {
      olm_set_result(pErrorValue, pstatus,
                     errval == RoutineSucceeded ? CouldNotInsertSymbol : errval);
      return 0;
    }
  }
  return 1;
}

// A list that already has this name is emptied and reused, which keeps names unique. Its
// statistics vanish with its elements.
int olm_new_header(const char* header_key) {
  if (!header_key) return 0;
  Header_List* list = olmheaderlist_search(header_key);
  if (!list) {
    olmheaderlist_lists.emplace_back();
    list = &olmheaderlist_lists.back();
    list->Key = header_key;
  }
  list->ElementRoot.clear();
  list->KeyOrderNo = 0;
  return 1;
}

// A null name frees the lists altogether and returns 1. With a name, 0 means that there were no
// lists at all; a name not found among existing lists still returns 1.
int olm_free_header(const char* header_key) {
  if (!header_key) {
    olmheaderlist_lists.clear();
    return 1;
  }
  if (olmheaderlist_lists.empty()) return 0;
  olmheaderlist_lists.remove_if([header_key](const Header_List& list) {
    return compare_keys(list.Key.c_str(), header_key, 1) == 0;
  });
  return 1;
}

bool olm_header_exists(const char* header_key) {
  return olmheaderlist_search(header_key) != nullptr;
}

// Restarts the walk. An empty list also returns 1, so the end of a walk shows as a null key and
// not in the return value.
int olm_first_header_element(const char* header_key, const char** pkey, const char** pvalue,
                             int* pErrorValue, int* pstatus) {
  if (pkey) *pkey = nullptr;
  if (pvalue) *pvalue = nullptr;
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  for (Header_Element& element : list->ElementRoot) element.Flags.Read = 0;
  list->KeyOrderNo = 0;
  olmheaderlist_walk_step(*list, pkey, pvalue);
  return 1;
}

int olm_next_header_element(const char* header_key, const char** pkey, const char** pvalue,
                            int* pErrorValue, int* pstatus) {
  if (pkey) *pkey = nullptr;
  if (pvalue) *pvalue = nullptr;
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  olmheaderlist_walk_step(*list, pkey, pvalue);
  return 1;
}

// If the list exists but the key does not, the error value still reports success and just the
// return value 0 tells. The delivered pointer refers to the list's own string.
int olm_search_header_element(const char* header_key, const char* key, const char** pvalue,
                              int* pErrorValue, int* pstatus) {
  if (pvalue) *pvalue = nullptr;
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list || !key) return 0;
  Header_Element* element = olmheaderlist_element(*list, key);
  if (!element) return 0;
  if (pvalue) *pvalue = element->Value.c_str();
  return 1;
}

int olm_add_header_element(const char* header_key, const char* key, const char* value,
                           int* pErrorValue, int* pstatus) {
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  if (!key || !*key) {
    olm_set_result(pErrorValue, pstatus, CouldNotInsertElement);
    return 0;
  }
  // Copied before the insert, so value may point into a string of this same list, which inserting
  // could move.
  const std::string newvalue = value ? value : "";
  const uint32_t len = olmheaderlist_len(newvalue);
  auto it = olmheaderlist_lower(*list, key);
  bool had_value = true;
  if (it == list->ElementRoot.end() || compare_keys(it->Key.c_str(), key, 1) != 0) {
    Header_Element element;
    element.Key.assign(key, 0, OlmMaxKeyLen);
    // Both limits start at the first length. Left at 0, the minimum would stay 0 even if the
    // shortest value had five characters.
    element.StatMinValLen = element.StatMaxValLen = len;
    // Inserting may reallocate the vector, so the iterator is replaced by the one that insert
    // returns.
    it = list->ElementRoot.insert(it, std::move(element));
    had_value = false;
  }
  Header_Element& e = *it;
  e.StatMinValLen = std::min(e.StatMinValLen, len);
  e.StatMaxValLen = std::max(e.StatMaxValLen, len);
  ++e.StatKeyUpdateCount;
  // A new key counts as a value update unless its value is empty. Storing "ab", "ab" and "abcd"
  // gives three key updates, two value updates and lengths 2 to 4.
  if (had_value ? e.Value != newvalue : !newvalue.empty()) ++e.StatValueUpdateCount;
  e.Value = newvalue;
  return 1;
}

// Deleting a missing or null key is no error. The statistics go with the element, so a key stored
// again starts counting anew.
int olm_delete_header_element(const char* header_key, const char* key, int* pErrorValue,
                              int* pstatus) {
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  if (!key) return 1;
  auto it = olmheaderlist_lower(*list, key);
  if (it != list->ElementRoot.end() && compare_keys(it->Key.c_str(), key, 1) == 0)
    list->ElementRoot.erase(it);
  return 1;
}

uint32_t olm_stat_header_element(const char* header_key, const char* key, const char* statkey,
                                 int* pErrorValue, int* pstatus) {
  Header_List* list = olmheaderlist_search_reporting(header_key, pErrorValue, pstatus);
  if (!list) return 0;
  // Zero stands for no match. The search starts at 1, so the name "Invalid" is not accepted as a
  // statistic.
  int stat = 0;
  for (int i = 1; statkey && StatParamKeys[i]; ++i)
    if (compare_keys(StatParamKeys[i], statkey, 1) == 0) stat = i;
  if (!stat) {
    olm_set_result(pErrorValue, pstatus, CouldNotFindStatParamKey);
    return 0;
  }
  const Header_Element* e = key ? olmheaderlist_element(*list, key) : nullptr;
  // A missing key gives 0 with success still reported, the same answer as a statistic that really
  // is 0, such as the minimum length after an empty value.
  if (!e) return 0;
  switch (stat) {
    case 1:
      return e->StatMinValLen;
    case 2:
      return e->StatMaxValLen;
    case 3:
      return e->StatKeyUpdateCount;
    default:
      return e->StatValueUpdateCount;
  }
}

// Values are printed in full here, and verbose makes no difference without statistics.
int olm_print_header(FILE* out, const char* header_key, int level, int verbose) {
  return olmheaderlist_print(out, header_key, level, verbose, false);
}

int olm_print_header_stat(FILE* out, const char* header_key, int level, int verbose) {
  return olmheaderlist_print(out, header_key, level, verbose, true);
}
