// olmio: header sections, read from text into keys and written from keys into text.
#include <cstdio>
#include <string>
#include <vector>

#include "datalib/errval.h"
#include "datalib/fault.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio_internal.h"
#include "datalib/strlib.h"

namespace {

constexpr const char* OLMHEADER_KEY_SEPARATOR = " = ";
constexpr size_t OLMHEADER_KEY_SEPARATOR_LEN = 3;
constexpr const char* OLMHEADER_VALUE_TERMINATOR = " ;\r\n";
constexpr size_t OLMHEADER_VALUE_TERMINATOR_LEN = 4;

// Reading state: the bytes, the next offset and the last character read.
struct OlmHeaderReader {
  const char* data;
  size_t len;
  size_t pos;
  int64_t base;
  char last;
  bool partial;     // the bytes may end inside the header: running out is no syntax error
  bool short_data;  // set when a partial read ran out of bytes
};

long olmheader_position(const OlmHeaderReader& r) {
  return static_cast<long>(r.base + r.pos);
}

// Skips a comment line up to and including its line end (LF, CR LF or a lone CR).
void olmheader_skip_comment(OlmHeaderReader& r) {
  while (r.pos < r.len) {
    char c = r.data[r.pos++];
    r.last = c;
    if (c == '\n') return;
    if (c == '\r') {
      if (r.pos < r.len && r.data[r.pos] == '\n') r.last = r.data[r.pos++];
      return;
    }
  }
}

// Outcome of reading a key.
enum OlmHeaderKeyResult { OLMHEADER_KEY_READ, OLMHEADER_KEY_SKIPPED, OLMHEADER_KEY_ERROR };

// Reads a key up to "=": white space inside as blanks, one white space
// character before "=" dropped, at most OlmMaxKeyLen characters kept.
OlmHeaderKeyResult olmheader_read_key(OlmHeaderReader& r, std::string& key, size_t* ptotal) {
  key.clear();
  size_t total = 0;
  bool white = false;
  for (;;) {
    if (r.pos >= r.len) {
      if (r.partial) {
        r.short_data = true;
        return OLMHEADER_KEY_ERROR;
      }
      libmsg_printf("\nERROR: position %ld, '%c' read, separator '%c' not found\n",
                    olmheader_position(r), r.last, Separator);
      return OLMHEADER_KEY_ERROR;
    }
    char c = r.data[r.pos++];
    r.last = c;
    if (c == Separator) break;
    if (c == '\r' || c == '\n' || c == Terminator) return OLMHEADER_KEY_SKIPPED;
    if (c == EndHeader) {
      libmsg_printf("\nERROR: position %ld, '%c' read, separator '%c' not found\n",
                    olmheader_position(r), c, Separator);
      return OLMHEADER_KEY_ERROR;
    }
    white = strlib_is_white(c);
    if (key.size() <= OlmMaxKeyLen) key.push_back(white ? ' ' : c);
    ++total;
  }
  if (white) {
    --total;
    if (key.size() > total) key.pop_back();
  }
  if (key.size() > OlmMaxKeyLen) key.resize(OlmMaxKeyLen);
  *ptotal = total;
  return OLMHEADER_KEY_READ;
}

// Reads a value up to ";": leading white space skipped, one white space
// character before ";" dropped, at most OlmMaxValLen characters kept.
bool olmheader_read_value(OlmHeaderReader& r, std::string& value, size_t* pstart, size_t* pspan) {
  while (r.pos < r.len && strlib_is_white(r.data[r.pos])) r.last = r.data[r.pos++];
  size_t start = r.pos;
  for (;;) {
    if (r.pos >= r.len) {
      if (r.partial) {
        r.short_data = true;
        return false;
      }
      libmsg_printf("\nERROR: position %ld,'%c' read, terminator '%c' not found\n",
                    olmheader_position(r), r.last, Terminator);
      return false;
    }
    char c = r.data[r.pos++];
    r.last = c;
    if (c == Terminator) break;
  }
  size_t end = r.pos - 1;
  if (end > start && strlib_is_white(r.data[end - 1])) --end;
  size_t span = end - start;
  value.assign(r.data + start, span < OlmMaxValLen ? span : OlmMaxValLen);
  *pstart = start;
  *pspan = span;
  return true;
}

// After "}": the end marker needs LF or CR LF.
bool olmheader_read_end(OlmHeaderReader& r) {
  if (r.pos < r.len) {
    char c = r.data[r.pos++];
    r.last = c;
    if (c == '\n') return true;
    if (c == '\r' && r.pos < r.len) {
      c = r.data[r.pos++];
      r.last = c;
      if (c == '\n') return true;
    }
  }
  if (r.partial && r.pos >= r.len) {
    r.short_data = true;
    return false;
  }
  libmsg_printf("\nERROR: position %ld, end marker \xC2\xB4%c\xC2\xB4 not followed by eol\n",
                olmheader_position(r), EndHeader);
  return false;
}

}  // namespace

size_t olm_header_start(const char* data, size_t len) {
  size_t i = 0;
  if (i < len && data[i] == '\r') ++i;
  if (i < len && data[i] == '\n') ++i;
  if (i < len && data[i] == StartHeader) return i + 1;
  return 0;
}

size_t olm_read_header_text(const char* data, size_t len, int64_t base, int mode, Symbol_List& list,
                            bool* pended, int* perrval) {
  return olm_read_header_part(data, len, base, mode, false, list, pended, perrval);
}

size_t olm_read_header_part(const char* data, size_t len, int64_t base, int mode, bool partial,
                            Symbol_List& list, bool* pended, int* perrval) {
  errval_set(perrval, RoutineSucceeded);
  if (pended) *pended = false;
  size_t start = olm_header_start(data, len);
  if (start == 0) {
    errval_set(perrval, NotQERNDataFile);
    return 0;
  }
  OlmHeaderReader r{data, len, start, base, StartHeader, partial, false};
  std::string key;
  std::string value;
  for (;;) {
    if (r.pos >= r.len) {
      errval_set(perrval, EndOfFileDetected);
      return 0;
    }
    char c = r.data[r.pos];
    if (strlib_is_white(c) || c == Terminator) {
      r.last = c;
      ++r.pos;
      continue;
    }
    if (c == Comment && r.last == '\n') {
      olmheader_skip_comment(r);
      continue;
    }
    if (c == EndHeader) {
      r.last = c;
      ++r.pos;
      if (!olmheader_read_end(r)) {
        errval_set(perrval, r.short_data ? EndOfFileDetected : ReadDataError);
        return 0;
      }
      if (pended) *pended = true;
      return r.pos;
    }
    size_t keystart = r.pos;
    size_t keytotal = 0;
    OlmHeaderKeyResult result = olmheader_read_key(r, key, &keytotal);
    if (result == OLMHEADER_KEY_SKIPPED) continue;
    if (result == OLMHEADER_KEY_ERROR) {
      errval_set(perrval, r.short_data ? EndOfFileDetected : ReadDataError);
      return 0;
    }
    if (mode == OLM_READ_FORMAT_KEYS && !olm_is_format_key_nocase(key.c_str())) return keystart;
    if (keytotal > OlmMaxKeyLen) {
      olm_key_length_warning(OLM_KEY_LENGTH_WARNING, keytotal, key.c_str());
    }
    size_t valstart = 0;
    size_t valspan = 0;
    if (!olmheader_read_value(r, value, &valstart, &valspan)) {
      errval_set(perrval, r.short_data ? EndOfFileDetected : ReadDataError);
      return 0;
    }
    Symbol_Element* element = olm_insert_symbol(list, key.c_str(), value.c_str());
    element->Value.assign(value);  // keeps bytes after a zero byte
    element->KeyPos = base + static_cast<int64_t>(keystart);
    element->KeyLen = keytotal;
    element->ValPos = base + static_cast<int64_t>(valstart);
    element->ValLen = valspan;
  }
}

namespace {

// A key that begins with the comment character would read back as a comment
// line: it is written after one blank, which the reader skips.
size_t olmheader_key_lead(const std::string& key) {
  return !key.empty() && key[0] == Comment ? 1 : 0;
}

}  // namespace

size_t olm_header_net_length(const Symbol_List& list) {
  size_t n = OLM_HEADER_BEGIN_LEN + OLM_HEADER_END_LEN;
  for (const Symbol_Element& e : list) {
    n += olmheader_key_lead(e.Key) + e.Key.size() + OLMHEADER_KEY_SEPARATOR_LEN + e.Value.size() +
         OLMHEADER_VALUE_TERMINATOR_LEN;
  }
  return n;
}

size_t olm_round_up(size_t x, size_t boundary) {
  if (boundary <= 1) return x;
  size_t rest = x % boundary;
  return rest == 0 ? x : x + (boundary - rest);
}

void olm_header_section(Symbol_List& list, bool general, size_t minimum, size_t boundary,
                        size_t fixed_textlen, int64_t textpos, std::string& out, int* perrval) {
  errval_set(perrval, RoutineSucceeded);
  out.clear();
  Symbol_Element* header_size = olm_search_symbol(list, OLMKEY_HEADER_SIZE);
  size_t net = olm_header_net_length(list);
  size_t textlen = olm_round_up(net > minimum ? net : minimum, boundary);
  if (fixed_textlen > 0) {
    if (textlen > fixed_textlen) {
      errval_set(perrval, WriteDataError);
      return;
    }
    textlen = fixed_textlen;
  }
  // The header records its own length: settle it, growing while the new
  // value makes the header longer than the length it states.
  while (header_size) {
    header_size->Value = std::to_string(textlen);
    net = olm_header_net_length(list);
    if (net <= textlen) break;
    if (fixed_textlen > 0) {
      errval_set(perrval, WriteDataError);
      return;
    }
    textlen = olm_round_up(net, boundary);
  }

  std::vector<size_t> order;
  olm_keyorder_sequence(list, general, order);
  size_t padlen = textlen - net;
  fault_before_growth();
  out.reserve(textlen);
  out.append(OLM_HEADER_BEGIN);
  for (size_t index : order) {
    Symbol_Element& e = list[index];
    if (olmheader_key_lead(e.Key)) out.push_back(' ');
    e.KeyPos = textpos + static_cast<int64_t>(out.size());
    e.KeyLen = e.Key.size();
    out.append(e.Key);
    out.append(OLMHEADER_KEY_SEPARATOR);
    e.ValPos = textpos + static_cast<int64_t>(out.size());
    e.ValLen = e.Value.size();
    out.append(e.Value);
    out.append(OLMHEADER_VALUE_TERMINATOR);
  }
  size_t count = 0;
  size_t column = 0;
  while (count + 2 < padlen) {
    if (column < PAD_WIDTH) {
      out.push_back(' ');
      ++count;
      ++column;
    } else {
      out.append("\r\n");
      count += 2;
      column = 0;
    }
  }
  while (count < padlen) {
    out.push_back(' ');
    ++count;
  }
  out.append(OLM_HEADER_END);
}
