// olmio: stored form of header values (escapes, quotes, pieces, line breaks).
#include <cstdint>
#include <string>
#include <vector>

#include "datalib/olmio/olmio_internal.h"
#include "datalib/strlib.h"

namespace {

// Encoded characters a line end of the string counts in a piece while at
// least that many remain (the stored escape itself is 2 characters).
constexpr size_t OLMVALUES_LINE_END_COST = 4;
constexpr size_t OLMVALUES_ESCAPE_LEN = 2;
constexpr char OLMVALUES_ESCAPE = '\\';
constexpr char OLMVALUES_QUOTE = '"';
constexpr const char* OLMVALUES_LINE_BREAK = "\\\r\n";

// Maximum physical line width of written values (0: one line).
uint32_t olmvalues_max_line_width = 0;

// The escape letter of a character that is written escaped, or 0.
char olmvalues_escape_of(char c) {
  switch (c) {
    case '{':
      return '(';
    case '}':
      return ')';
    case ';':
      return ':';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// Encloses a piece in double quotes when it is empty or when its first or last
// character is white space or a double quote.
void olmvalues_quote(std::string& piece) {
  if (piece.empty() || strlib_is_white(piece.front()) || piece.front() == OLMVALUES_QUOTE ||
      strlib_is_white(piece.back()) || piece.back() == OLMVALUES_QUOTE) {
    piece.insert(piece.begin(), OLMVALUES_QUOTE);
    piece.push_back(OLMVALUES_QUOTE);
  }
}

// The piece without physical line breaks and line continuations.
std::string olmvalues_flatten(const std::string& piece) {
  std::string flat;
  flat.reserve(piece.size());
  size_t n = piece.size();
  for (size_t i = 0; i < n;) {
    char c = piece[i];
    if (c == OLMVALUES_ESCAPE && i + 1 < n) {
      char d = piece[i + 1];
      i += 2;
      if (d == '\r') {
        if (i < n && piece[i] == '\n') ++i;
      } else if (d != '\n') {
        flat.push_back(c);
        flat.push_back(d);
      }
    } else {
      if (c != '\r' && c != '\n') flat.push_back(c);
      ++i;
    }
  }
  return flat;
}

}  // namespace

int olm_set_max_line_width(uint32_t value) {
  olmvalues_max_line_width = value;
  return 0;
}

uint32_t olm_max_line_width() {
  return olmvalues_max_line_width;
}

std::string olm_decode_value(const char* stored, size_t len) {
  std::string out;
  size_t i = 0;
  while (i < len && strlib_is_white(stored[i])) ++i;
  if (i < len && stored[i] == OLMVALUES_QUOTE) ++i;
  out.reserve(len - i);
  size_t kept = 0;  // characters up to the last one produced by an escape
  while (i < len) {
    char c = stored[i++];
    if (c == '\r' || c == '\n') continue;
    if (c != OLMVALUES_ESCAPE) {
      out.push_back(c);
      continue;
    }
    if (i >= len) break;  // a backslash at the very end gives nothing
    char d = stored[i++];
    switch (d) {
      case ':':
        out.push_back(';');
        break;
      case ')':
        out.push_back('}');
        break;
      case '(':
        out.push_back('{');
        break;
      case 's':
        out.push_back(' ');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'n':
      case 'l':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case '\r':  // line continuation, CR LF or CR
        if (i < len && stored[i] == '\n') ++i;
        continue;
      case '\n':  // line continuation, LF
        continue;
      default:
        out.push_back(d);
        break;
    }
    kept = out.size();
  }
  size_t end = out.size();
  while (end > kept && strlib_is_white(out[end - 1])) --end;
  out.resize(end);
  if (!out.empty() && out.back() == OLMVALUES_QUOTE) out.pop_back();
  return out;
}

void olm_encode_pieces(const char* string, size_t len, std::vector<std::string>& pieces) {
  pieces.clear();
  size_t pos = 0;
  do {
    std::string piece;
    size_t budget = OLM_MAX_PIECE_LEN;
    while (pos < len) {
      char c = string[pos];
      if (c == '\r' || c == '\n') {
        size_t cost =
            budget >= OLMVALUES_LINE_END_COST ? OLMVALUES_LINE_END_COST : OLMVALUES_ESCAPE_LEN;
        if (budget < cost) break;
        piece.push_back(OLMVALUES_ESCAPE);
        piece.push_back('l');
        budget -= cost;
        pos += (c == '\r' && pos + 1 < len && string[pos + 1] == '\n') ? 2 : 1;
      } else if (char e = olmvalues_escape_of(c)) {
        if (budget < OLMVALUES_ESCAPE_LEN) break;
        piece.push_back(OLMVALUES_ESCAPE);
        piece.push_back(e);
        budget -= OLMVALUES_ESCAPE_LEN;
        ++pos;
      } else {
        if (budget < 1) break;
        piece.push_back(c);
        --budget;
        ++pos;
      }
    }
    olmvalues_quote(piece);
    pieces.push_back(std::move(piece));
  } while (pos < len);
}

std::string olm_break_value(const std::string& piece, size_t keylen, uint32_t width) {
  std::string flat = olmvalues_flatten(piece);
  if (width == 0) return flat;
  int64_t avail = static_cast<int64_t>(width) - 3 - static_cast<int64_t>(keylen);
  if (avail < 0) return flat;  // the first line is not limited

  size_t n = flat.size();
  // second[i]: character i is the second one of an escape pair (no break before it).
  std::vector<bool> second(n + 1, false);
  for (size_t i = 0; i < n;) {
    if (flat[i] == OLMVALUES_ESCAPE && i + 1 < n) {
      second[i + 1] = true;
      i += 2;
    } else {
      ++i;
    }
  }

  // Characters of a line besides its trailing backslash.
  size_t cap = avail <= 1 ? 1 : static_cast<size_t>(avail - 1);
  const size_t next_cap = width > 1 ? width - 1 : 1;
  std::string out;
  out.reserve(n + n / next_cap * 3 + 3);
  size_t s = 0;
  // The last line may take one character more: it has no backslash, and the
  // last character of the piece never stands alone on a line.
  while (n - s > cap + 1) {
    size_t e = 0;
    for (size_t b = s + cap; b > s; --b) {
      if (flat[b - 1] == ' ') {
        e = b;
        break;
      }
    }
    if (e == 0) {
      e = s + cap;
      if (second[e]) --e;
      if (e == s) e = s + 2;  // a pair on a line of one character
    }
    if (n - e < 2) break;
    out.append(flat, s, e - s);
    out.append(OLMVALUES_LINE_BREAK);
    s = e;
    cap = next_cap;
  }
  out.append(flat, s, n - s);
  if (out.size() > OlmMaxValLen) return flat;
  return out;
}
