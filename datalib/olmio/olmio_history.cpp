// olmio: history lines, the record of the program runs that made a header.
// Each history key names a block holding the lines read from a header and the
// run's own line, built word by word.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"

namespace {

// One history line.
struct History_Symbol_List {
  std::string key;      // header key ("History-1") or OLMHISTORY_ARGV_KEY
  std::string line;     // at most size - 1 characters
  size_t size = 0;      // buffer length of the line (characters + terminator)
  int required = 1;     // the next word added counts as required
  size_t shortlen = 0;  // length up to and including the last required word
};

// The lines of one history key.
struct History_Block {
  std::string key;                                     // history key ("i0")
  std::vector<History_Symbol_List> history_line_root;  // lines read from a header
  History_Symbol_List history_argv_root;               // the run's own line
  std::string current_history_line_key;                // key of the run's line when written
};

// Only labels the run's own line in memory and in the printed report; writing stores that line
// under current_history_line_key instead.
constexpr const char* OLMHISTORY_ARGV_KEY = "_argv_key";

// Every history block of the process.
std::list<History_Block> olmhistory_blocks;

// Linear search with the same comparison mode 1 the header key lists are sorted with. A null key
// finds nothing. The blocks live in a std::list, so the returned pointer stays valid while other
// blocks are added or erased.
History_Block* olmhistory_search(const char* history_key) {
  if (!history_key) return nullptr;
  for (History_Block& block : olmhistory_blocks)
    if (compare_keys(block.key.c_str(), history_key, 1) == 0) return &block;
  return nullptr;
}

// Number 3 gives "History-3"; reading counts up from 1.
std::string olmhistory_line_key(int number) {
  return std::string(HISTORY_KEY_PREFIX) + std::to_string(number);
}

// Creates the block of a key or empties the existing one.
History_Block& olmhistory_new(const char* history_key) {
  History_Block* block = olmhistory_search(history_key);
  if (!block) {
    olmhistory_blocks.emplace_back();
    block = &olmhistory_blocks.back();
    // The key is stored only on creation, so an emptied block keeps the spelling it was first
    // given.
    block->key = history_key;
  }
  block->history_line_root.clear();
  // A fresh element also sets shortlen back to 0 and required back to 1, so a skip left pending
  // from earlier use does not reach the first new word.
  block->history_argv_root = History_Symbol_List();
  block->history_argv_root.key = OLMHISTORY_ARGV_KEY;
  block->history_argv_root.size = MaxHistoryLineSize;
  // The run's line goes under "History-1" until olm_history_read_lines finds earlier lines and
  // moves the key behind them.
  block->current_history_line_key = olmhistory_line_key(1);
  return *block;
}

// Appends a word (already quoted where needed) to the run's line.
int olmhistory_add(const char* history_key, const std::string& word) {
  History_Block* block = olmhistory_search(history_key);
  if (!block) return 0;
  History_Symbol_List& argv = block->history_argv_root;
  // One place is kept for the terminator: a size of 2049 leaves 2048 characters. The test for 0
  // keeps the unsigned subtraction from wrapping.
  const size_t room = argv.size > 0 ? argv.size - 1 : 0;
  if (!argv.line.empty() && argv.line.size() < room) argv.line += ' ';
  // A word that does not fit is cut at the limit, and the call still returns 1.
  if (argv.line.size() < room) argv.line.append(word, 0, room - argv.line.size());
  // An optional word leaves shortlen where it was, but a later required word moves it past
  // everything before it. So only optional words at the end of the line can be dropped: "prog in
  // tmp" with an optional "tmp" has shortlen 7.
  if (argv.required) argv.shortlen = argv.line.size();
  // A skip holds for one word only; the next one is required again.
  argv.required = 1;
  return 1;
}

// Sets the flag that olmhistory_add reads and resets with the next word; words already in the line
// keep their state.
int olmhistory_set_required(const char* history_key, int required) {
  History_Block* block = olmhistory_search(history_key);
  if (!block) return 0;
  block->history_argv_root.required = required;
  return 1;
}

// Error value and status out-parameters, either may be absent.
void olmhistory_report(int* pErrorValue, int* pstatus, int errval, int status) {
  if (pErrorValue) *pErrorValue = errval;
  if (pstatus) *pstatus = status;
}

// The block of a key with success reported, or null with CouldNotFindHeaderKey.
History_Block* olmhistory_search_reporting(const char* history_key, int* pErrorValue,
                                           int* pstatus) {
  History_Block* block = olmhistory_search(history_key);
  if (block)
    olmhistory_report(pErrorValue, pstatus, RoutineSucceeded, status_success);
  else
    olmhistory_report(pErrorValue, pstatus, CouldNotFindHeaderKey, status_error);
  return block;
}

}  // namespace

// An empty argument needs quotes because it would otherwise leave no visible word in the line. An
// argument that starts with a double quote is taken as already quoted.
bool olm_history_needs_quotes(const char* argument) {
  if (!argument || !*argument) return true;
  if (argument[0] == '"') return false;
  for (const char* p = argument; *p; ++p)
    if (std::isspace(static_cast<unsigned char>(*p)) || std::strchr("()[]{}*", *p)) return true;
  return false;
}

int olm_history_new(const char* history_key) {
  if (!history_key) return 0;
  olmhistory_new(history_key);
  return 1;
}

// A null argument counts as empty and is stored as a pair of quotes; an argument such as a b is
// stored as "a b", one word of the line.
int olm_history_argv(const char* history_key, const char* argument) {
  const char* word = argument ? argument : "";
  if (!olm_history_needs_quotes(word)) return olmhistory_add(history_key, word);
  std::string quoted(1, '"');
  quoted.append(word);
  quoted.push_back('"');
  return olmhistory_add(history_key, quoted);
}

int olm_history_argv_noquotes(const char* history_key, const char* argument) {
  return olmhistory_add(history_key, argument ? argument : "");
}

// Call before adding the word it is meant for.
int olm_history_skip(const char* history_key) {
  return olmhistory_set_required(history_key, 0);
}

int olm_history_take(const char* history_key) {
  return olmhistory_set_required(history_key, 1);
}

// Cuts the optional words off the end of the run's line for good; words added later continue from
// the cut. Returns 0 only when the block does not exist.
int olm_history_argv_shorten(const char* history_key) {
  History_Block* block = olmhistory_search(history_key);
  if (!block) return 0;
  History_Symbol_List& argv = block->history_argv_root;
  if (block->current_history_line_key.empty() || argv.line.empty()) return 1;
  if (argv.shortlen < argv.line.size()) argv.line.resize(argv.shortlen);
  return 1;
}

int olm_history_copy(const char* history_key_copy, const char* history_key) {
  History_Block* source = olmhistory_search(history_key);
  if (!source || !history_key_copy) return 0;
  // Without this return olmhistory_new would empty the source before it is copied.
  if (source == olmhistory_search(history_key_copy)) return 1;  // a block copied onto itself
  // Adding a list element does not move the others, so source stays valid here. The copy keeps its
  // own block key; only the lines and the key of the run's line are taken over.
  History_Block& copy = olmhistory_new(history_key_copy);
  copy.history_line_root = source->history_line_root;
  copy.history_argv_root = source->history_argv_root;
  copy.current_history_line_key = source->current_history_line_key;
  return 1;
}

// A null key frees every block and returns 1 if there was at least one. Freeing a block also ends
// the life of the pointers handed out by olm_history_line and olm_history_current_key.
int olm_history_free(const char* history_key) {
  if (!history_key) {
    const bool any = !olmhistory_blocks.empty();
    olmhistory_blocks.clear();
    return any ? 1 : 0;
  }
  for (auto it = olmhistory_blocks.begin(); it != olmhistory_blocks.end(); ++it) {
    if (compare_keys(it->key.c_str(), history_key, 1) == 0) {
      // The iterator is invalid after the erase, so the loop must be left at once.
      olmhistory_blocks.erase(it);
      return 1;
    }
  }
  return 0;
}

// A null history_key prints every block. No output stream or a level of 0 or less prints nothing
// and counts as success.
int olm_history_print(FILE* out, const char* history_key, int level, int verbose) {
  if (!out || level <= 0) return 1;
  int found = 0;
  for (const History_Block& block : olmhistory_blocks) {
    if (history_key && compare_keys(block.key.c_str(), history_key, 1) != 0) continue;
    ++found;
    fprintf(out, "  History key        = %s\n", block.key.c_str());
    fprintf(out, "   Current line key  = %s\n", block.current_history_line_key.c_str());
    const History_Symbol_List& argv = block.history_argv_root;
    fprintf(out, "   '%s' = '%s'\n", argv.key.c_str(), argv.line.c_str());
    if (verbose)
      fprintf(out, "    size = %zu, required = %d, shortlen = %zu\n", argv.size, argv.required,
              argv.shortlen);
    for (const History_Symbol_List& line : block.history_line_root)
      fprintf(out, "   '%s' = '%s'\n", line.key.c_str(), line.line.c_str());
  }
  // The result is 0 only when a named key matched no block; a null key succeeds even with an empty
  // list.
  return found || !history_key ? 1 : 0;
}

// The pointer refers to the block's own string: it must not be kept across calls that add words,
// shorten, renew or free the block.
const char* olm_history_line(const char* history_key) {
  History_Block* block = olmhistory_search(history_key);
  return block ? block->history_argv_root.line.c_str() : nullptr;
}

const char* olm_history_current_key(const char* history_key) {
  History_Block* block = olmhistory_search(history_key);
  return block ? block->current_history_line_key.c_str() : nullptr;
}

int olm_history_read_lines(const char* history_key, const OlmHistoryReader& read, int* pErrorValue,
                           int* pstatus) {
  // Success is reported here in advance; the code below reports again only on failure.
  History_Block* block = olmhistory_search_reporting(history_key, pErrorValue, pstatus);
  if (!block) return 0;
  // Lines are gathered here first, so a failing read leaves the block's earlier lines and current
  // key as they were.
  std::vector<History_Symbol_List> lines;
  for (int number = 1;; ++number) {
    std::string key = olmhistory_line_key(number);
    std::string value;
    bool found = false;
    int errval = RoutineSucceeded;
    // A false return means the read failed; a key that is merely absent returns true with found
    // false and ends the loop.
    if (!read(key.c_str(), value, found, errval)) {
      olmhistory_report(pErrorValue, pstatus, errval, status_error);
      return 0;
    }
    if (!found) {
      // The first missing number is where the run's line will go: with "History-1" and "History-2"
      // present it becomes "History-3". Lines after a gap are not read.
      block->current_history_line_key = key;
      break;
    }
    History_Symbol_List line;
    line.key = key;
    line.size = MaxHistoryLineSize;
    // Longer values are cut to 2048 characters.
    line.line.assign(value, 0, std::min(value.size(), MaxHistoryLineSize - 1));
    line.shortlen = line.line.size();
    lines.push_back(std::move(line));
  }
  block->history_line_root = std::move(lines);
  return 1;
}

// Writes the run's line first, then the lines read earlier, and stops at the first failure. The
// return value tells only whether the block exists; a failed write shows in *pErrorValue and
// *pstatus.
int olm_history_write_lines(const char* history_key, const OlmHistoryWriter& write,
                            int* pErrorValue, int* pstatus) {
  History_Block* block = olmhistory_search_reporting(history_key, pErrorValue, pstatus);
  if (!block) return 0;
  int errval = RoutineSucceeded;
  const History_Symbol_List& argv = block->history_argv_root;
  // Optional words at the end are left out of the written text while the block keeps them, so the
  // result does not depend on olm_history_argv_shorten having been called.
  std::string line = argv.line.substr(0, argv.shortlen);
  if (!block->current_history_line_key.empty() && !line.empty()) {
    if (!write(block->current_history_line_key.c_str(), line.c_str(), errval)) {
      olmhistory_report(pErrorValue, pstatus, errval, status_error);
      return 1;
    }
  }
  // These lines keep the keys they were read under, which lie below the number of the run's key,
  // so they do not overwrite it.
  for (const History_Symbol_List& line : block->history_line_root) {
    if (!write(line.key.c_str(), line.line.c_str(), errval)) {
      olmhistory_report(pErrorValue, pstatus, errval, status_error);
      return 1;
    }
  }
  return 1;
}

int olm_history_read_header(const char* header_key, const char* history_key, int* pErrorValue,
                            int* pstatus) {
  OlmHistoryReader read = [header_key](const char* key, std::string& value, bool& found,
                                       int& errval) {
    const char* text = nullptr;
    int status = status_success;
    found = olm_search_header_element(header_key, key, &text, &errval, &status) != 0;
    // The text is copied at once, so nothing depends on how long the header's own string lives.
    if (found) value = text;
    // Absence and failure are told apart by status alone: a key not found with status still at
    // success just ends the reading.
    return status == status_success;
  };
  return olm_history_read_lines(history_key, read, pErrorValue, pstatus);
}

int olm_history_write_header(const char* header_key, const char* history_key, int* pErrorValue,
                             int* pstatus) {
  OlmHistoryWriter write = [header_key](const char* key, const char* value, int& errval) {
    int status = status_success;
    return olm_add_header_element(header_key, key, value, &errval, &status) != 0;
  };
  return olm_history_write_lines(history_key, write, pErrorValue, pstatus);
}

int olm_read_header_history(int stream, int32_t DataNumber, int DataChain, const char* history_key,
                            int* pErrorValue, int* pstatus) {
  OlmHistoryReader read = [=](const char* key, std::string& value, bool& found, int& errval) {
    const char* text = nullptr;
    int status = status_success;
    olm_read_header_string(stream, DataNumber, DataChain, key, &text, &errval, &status);
    found = status == status_success && text;
    if (found) value = text;
    // CouldNotFindSymbol is the normal end of the numbered lines; any other error without a text
    // makes the whole read fail.
    return found || errval == CouldNotFindSymbol;
  };
  return olm_history_read_lines(history_key, read, pErrorValue, pstatus);
}

int olm_write_header_history(int stream, int32_t DataNumber, int DataChain, const char* history_key,
                             int* pErrorValue, int* pstatus) {
  OlmHistoryWriter write = [=](const char* key, const char* value, int& errval) {
    int status = status_success;
    // Both the return value and the status must show success for the line to count as written.
    return olm_write_header_string(stream, DataNumber, DataChain, key, value, &errval, &status) !=
               0 &&
           status == status_success;
  };
  return olm_history_write_lines(history_key, write, pErrorValue, pstatus);
}
