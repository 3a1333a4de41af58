// olmio: the sorted key list of a header, and strings spread over continuation keys.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"

namespace {

// The key cut to OlmMaxKeyLen characters; a longer key is reported with the
// given warning.
std::string olmsymbols_cut_key(const char* key, const char* warning) {
  size_t len = std::strlen(key);
  // A key of exactly OlmMaxKeyLen characters passes uncut and without a warning.
  if (len <= OlmMaxKeyLen) return std::string(key, len);
  olm_key_length_warning(warning, len, key);
  return std::string(key, OlmMaxKeyLen);
}

// Index of the first element not smaller than key.
size_t olmsymbols_lower_bound(const Symbol_List& list, const char* key) {
  size_t lo = 0;
  size_t hi = list.size();
  // Elements before lo are smaller than key, those from hi on are not. The loop ends with lo ==
  // hi, the place to insert; an empty list gives 0. This needs the list sorted by the same
  // compare_keys mode.
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (compare_keys(list[mid].Key.c_str(), key, 1) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Index of the element of key, or list.size().
size_t olmsymbols_find(const Symbol_List& list, const char* key) {
  size_t i = olmsymbols_lower_bound(list, key);
  if (i < list.size() && compare_keys(list[i].Key.c_str(), key, 1) == 0) return i;
  return list.size();
}

// Replaces the value of an existing key, whose spelling stays, or inserts a new element at its
// sorted place. The pointer leads into the list, so a later insert or erase can make it stale.
Symbol_Element* olmsymbols_store(Symbol_List& list, const std::string& key, std::string value) {
  size_t i = olmsymbols_lower_bound(list, key.c_str());
  if (i < list.size() && compare_keys(list[i].Key.c_str(), key.c_str(), 1) == 0) {
    list[i].Value = std::move(value);
    return &list[i];
  }
  Symbol_Element element;
  element.Key = key;
  element.Value = std::move(value);
  auto it = list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(element));
  return &*it;
}

// Key "Title" and depth 2 give "Title", then the Continuation text, then "2".
std::string olmsymbols_continuation_key(const std::string& key, size_t depth) {
  return key + Continuation + std::to_string(depth);
}

// Removes the continuation keys of key from depth on, as far as they follow
// each other without a gap.
void olmsymbols_remove_run(Symbol_List& list, const std::string& key, size_t depth) {
  for (;; ++depth) {
    std::string name = olmsymbols_continuation_key(key, depth);
    // Stored keys are cut to OlmMaxKeyLen, so a longer name cannot be in the list.
    if (name.size() > OlmMaxKeyLen) return;
    // Searched anew each round because the erase shifts the elements. With pieces 1, 2 and 4
    // stored and depth 1, pieces 1 and 2 go and 4 stays.
    size_t i = olmsymbols_find(list, name.c_str());
    if (i == list.size()) return;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

void olm_key_length_warning(const char* warning, size_t len, const char* key) {
  libmsg_printf(warning, static_cast<unsigned long>(len), key,
                static_cast<unsigned long>(OlmMaxKeyLen));
}

// Stores the value as given, with no encoding or splitting; value must not be null, as it becomes
// a std::string.
Symbol_Element* olm_insert_symbol(Symbol_List& list, const char* key, const char* value) {
  return olmsymbols_store(list, olmsymbols_cut_key(key, OLM_KEY_LENGTH_WARNING), value);
}

Symbol_Element* olm_search_symbol(Symbol_List& list, const char* key) {
  std::string cut = olmsymbols_cut_key(key, OLM_KEY_LENGTH_SEARCH_WARNING);
  size_t i = olmsymbols_find(list, cut.c_str());
  return i < list.size() ? &list[i] : nullptr;
}

// Removes this one element only; olm_delete_string also takes the continuation keys.
bool olm_remove_symbol(Symbol_List& list, const char* key) {
  std::string cut = olmsymbols_cut_key(key, OLM_KEY_LENGTH_WARNING);
  size_t i = olmsymbols_find(list, cut.c_str());
  if (i == list.size()) return false;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

Symbol_Element* olm_get_string(Symbol_List& list, const char* key) {
  std::string cut = olmsymbols_cut_key(key, OLM_KEY_LENGTH_SEARCH_WARNING);
  size_t i = olmsymbols_find(list, cut.c_str());
  if (i == list.size()) return nullptr;
  Symbol_Element& element = list[i];
  element.String = olm_decode_value(element.Value.data(), element.Value.size());
  // A key that is itself a continuation is returned as a single piece.
  if (element.Key.find(Continuation) != std::string::npos) return &element;
  // Relies on the sort order placing the pieces right behind their key: it walks the neighbours
  // and stops at the first one that is not the next number.
  for (size_t depth = 1; i + depth < list.size(); ++depth) {
    const Symbol_Element& piece = list[i + depth];
    std::string name = olmsymbols_continuation_key(element.Key, depth);
    if (compare_keys(piece.Key.c_str(), name.c_str(), 1) != 0) break;
    element.String += olm_decode_value(piece.Value.data(), piece.Value.size());
  }
  return &element;
}

Symbol_Element* olm_put_string(Symbol_List& list, const char* key, const char* string) {
  std::string base = olmsymbols_cut_key(key, OLM_KEY_LENGTH_WARNING);
  std::vector<std::string> pieces;
  olm_encode_pieces(string, std::strlen(string), pieces);
  bool continuable = base.find(Continuation) == std::string::npos;
  uint32_t width = olm_max_line_width();
  size_t written = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string name = i == 0 ? base : olmsymbols_continuation_key(base, i);
    // Pieces that cannot get a valid continuation key are not stored, and the string read back
    // ends before them.
    if (i > 0 && (!continuable || name.size() > OlmMaxKeyLen)) break;
    olmsymbols_store(list, name, olm_break_value(pieces[i], name.size(), width));
    written = i + 1;
  }
  // Drops what a longer earlier string left behind. If it had 4 pieces and the new one has 2,
  // written is 2 and the keys of depth 2 and 3 go.
  if (continuable) olmsymbols_remove_run(list, base, written);
  // Looked up again because the inserts and erases above may have moved the element; this also
  // fills String.
  return olm_get_string(list, base.c_str());
}

bool olm_delete_string(Symbol_List& list, const char* key) {
  std::string cut = olmsymbols_cut_key(key, OLM_KEY_LENGTH_WARNING);
  size_t i = olmsymbols_find(list, cut.c_str());
  if (i == list.size()) return false;
  // Copied before the erase, which destroys the element that holds it.
  std::string stored = list[i].Key;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  if (stored.find(Continuation) == std::string::npos) olmsymbols_remove_run(list, stored, 1);
  return true;
}
