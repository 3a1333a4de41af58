// OrvaReplacekey: "[key]" references in option texts replaced by header values and run data.
#include "framework/OrvaReplacekey.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "datalib/strlib.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"

namespace {

constexpr const char* ORVAREPLACEKEY_VERSION = "OrvaReplacekey V1.12 2026-12-15";
constexpr size_t ORVAREPLACEKEY_KEYLEN = 64;       // longest key of a reference
constexpr size_t ORVAREPLACEKEY_FIELDLEN = 1023;   // longest number field of a reference
constexpr size_t ORVAREPLACEKEY_FNAMELEN = 2048;   // longest file name inserted
constexpr size_t ORVAREPLACEKEY_LINELEN = IO_len;  // working text of the numeric readers
constexpr int ORVAREPLACEKEY_MAXDEPTH = 64;        // deepest nesting of references

constexpr const char* ORVAREPLACEKEY_HELP =
    "    Header keys (case insensitive)\n"
    "     [<key>] or [<key>,<blkno>] or [<key>,<blkno>,<npar>]\n"
    "    Special keys (case sensitive)\n"
    "     Key    Description\n"
    "     FNAME  file name (as given)\n"
    "       <file name> = [FPATH][FBASE][FEXT]\n"
    "     FPATH  file path (filename path, extracted from file name)\n"
    "     FBASE  base name (file name without path, without extension)\n"
    "     FEXT   extension (including separator, extracted from file name)\n"
    "     FNUM   file number, e.g. value of %%%% in name%%%%.olm\n"
    "     MNUM   memory number (positiv image data, negativ variance data, default 1)\n"
    "     INUM   image number\n"
    "     LNUM   loop number\n"
    "     CYCLES number of cycles before output image is written\n";

// Special keys, in the order in which they are tested.
enum OrvaReplacekeySpecial {
  RPK_FNUM,
  RPK_LNUM,
  RPK_INUM,
  RPK_MNUM,
  RPK_FNAME,
  RPK_FPATH,
  RPK_FBASE,
  RPK_FEXT,
  RPK_FBODY,
  RPK_CYCLES,
  RPK_HEADER,  // not special: a header key
};

constexpr const char* ORVAREPLACEKEY_SPECIAL[] = {"FNUM",  "LNUM",  "INUM", "MNUM",  "FNAME",
                                                  "FPATH", "FBASE", "FEXT", "FBODY", "CYCLES"};
static_assert(sizeof(ORVAREPLACEKEY_SPECIAL) / sizeof(ORVAREPLACEKEY_SPECIAL[0]) == RPK_HEADER);

// Text that grows up to a capacity; characters beyond it are dropped.
struct OrvaReplacekeyText {
  std::string s;
  size_t cap;
  bool full() const { return s.size() >= cap; }
  void put(char c) {
    if (!full()) s.push_back(c);
  }
  void put(const char* t, size_t n) { s.append(t, std::min(n, cap - std::min(cap, s.size()))); }
  void put(const std::string& t) { put(t.data(), t.size()); }
};

// The call's fixed inputs.
struct OrvaReplacekeyCall {
  CmdBlk* pcb;
  ImgBlk* ib;
  const int32_t* Num;
  int blkno;     // default block, limited
  int32_t npar;  // default word number
};

int orvareplacekey_limit(int v, int lo, int hi) {
  return std::max(lo, std::min(v, hi));
}

void orvareplacekey_trace(const OrvaReplacekeyCall& call, const char* what, int level,
                          const char* in) {
  if (call.pcb == nullptr || call.pcb->TestBit <= 1) return;
  std::printf(" -- %s (level = %d)\n", what, level);
  std::printf("    in = \"%s\"\n", in);
}

void orvareplacekey_reference(const OrvaReplacekeyCall& call, const char*& p,
                              OrvaReplacekeyText& out, int level);

// Reads the text at p into field up to one of the stop characters or the end (not consumed),
// with nested references replaced.
void orvareplacekey_field(const OrvaReplacekeyCall& call, const char*& p, const char* stop,
                          OrvaReplacekeyText& field, int level) {
  while (*p != '\0' && std::strchr(stop, *p) == nullptr) {
    if (*p == ORVARPK_START) {
      orvareplacekey_reference(call, p, field, level + 1);
    } else {
      field.put(*p++);
    }
  }
}

// The word'th word of value (1 the first) separated by single white-space characters; the
// whole value for word 0; empty when the value has fewer words.
std::string orvareplacekey_word(const std::string& value, int32_t word) {
  if (word <= 0) return value;
  size_t begin = 0;
  for (int32_t k = 1; k < word; k++) {
    size_t next = begin;
    while (next < value.size() && !strlib_is_white(value[next])) next++;
    if (next >= value.size()) return std::string();
    begin = next + 1;
  }
  size_t end = begin;
  while (end < value.size() && !strlib_is_white(value[end])) end++;
  return value.substr(begin, end - begin);
}

OrvaReplacekeySpecial orvareplacekey_special(const std::string& key) {
  for (int k = 0; k < RPK_HEADER; k++) {
    const char* name = ORVAREPLACEKEY_SPECIAL[k];
    if (key.compare(0, std::strlen(name), name) == 0) return static_cast<OrvaReplacekeySpecial>(k);
  }
  return RPK_HEADER;
}

// A file-name function of the filename module applied to the block's file name.
template <typename Fn>
std::string orvareplacekey_filename(const ImgBlk& b, Fn fn) {
  char buffer[FILENAME_WORKLEN];
  if (fn(buffer, sizeof buffer, b.FileName) == nullptr) return std::string();
  return buffer;
}

// Value of a special key of block blkno.
std::string orvareplacekey_special_value(const OrvaReplacekeyCall& call, OrvaReplacekeySpecial key,
                                         int blkno) {
  const ImgBlk& b = call.ib[blkno];
  switch (key) {
    case RPK_FNUM:
      return std::to_string(b.FileNumber);
    case RPK_LNUM:
      return std::to_string(b.LoopNumber);
    case RPK_INUM:
      return std::to_string(call.Num != nullptr ? call.Num[blkno] : 1);
    case RPK_MNUM:
      return std::to_string(b.Memory.V);
    case RPK_FNAME:
      return std::string(b.FileName,
                         strnlen(b.FileName, std::min(sizeof b.FileName, ORVAREPLACEKEY_FNAMELEN)));
    case RPK_FPATH:
      return orvareplacekey_filename(b, filename_path);
    case RPK_FBASE:
      return orvareplacekey_filename(b, filename_base);
    case RPK_FEXT:
      return orvareplacekey_filename(b, filename_extension);
    case RPK_FBODY:
      return orvareplacekey_filename(b, filename_body);
    case RPK_CYCLES:
      return std::to_string(call.pcb->Cycles);
    case RPK_HEADER:
      break;
  }
  return std::string();
}

// Reads header key `key` of the current image of block hb. False when the block has no open
// stream, was opened without reading, or the key cannot be read.
bool orvareplacekey_header_value(const OrvaReplacekeyCall& call, const std::string& key, int hb,
                                 std::string& value) {
  const ImgBlk& b = call.ib[hb];
  if (b.Stream < 0) return false;
  if ((b.StreamOpenMode & (IO_DontReadWrite | IO_Dummy)) != 0) return false;
  const int32_t image = call.Num != nullptr ? call.Num[hb] : 1;
  char line[IO_len];
  line[0] = '\0';
  int errval = 0;
  int st = 0;
  const int found =
      olm_read_header_line(b.Stream, image, b.Memory.V, key.c_str(), line, &errval, &st);
  SetOrvaErrorExternal(errval, nullptr);
  if (found == 0 || st != 0) return false;
  value = line;
  return true;
}

// Evaluates a number field; keeps v when the field is empty or invalid.
void orvareplacekey_number(const OrvaReplacekeyCall& call, const std::string& field, int32_t& v,
                           int level) {
  if (call.pcb->TestBit > 1) std::printf(" -- spnum (level = %d)\n", level);
  if (field.empty()) return;
  int st = Success;
  const int32_t n = longexpr(field.c_str(), st);
  if (st == Success) v = n;
}

// Replaces the reference that starts at p ("[") and appends its value, or the reference as
// written when it has no value. p is left after its "]" (or at the end of the text).
void orvareplacekey_reference(const OrvaReplacekeyCall& call, const char*& p,
                              OrvaReplacekeyText& out, int level) {
  const char* begin = p++;
  orvareplacekey_trace(call, "spkey", level, begin);
  if (level > ORVAREPLACEKEY_MAXDEPTH) {
    // Nesting this deep is not a reference: copy the text up to the end of the reference.
    while (*p != '\0' && *p != ORVARPK_END) p++;
    if (*p == ORVARPK_END) p++;
    out.put(begin, static_cast<size_t>(p - begin));
    return;
  }
  OrvaReplacekeyText key{std::string(), ORVAREPLACEKEY_KEYLEN};
  orvareplacekey_field(call, p, ",]", key, level);
  int32_t blkno = call.blkno;
  int32_t npar = call.npar;
  for (int field = 1; *p == ORVARPK_SEPARATOR; field++) {
    p++;
    OrvaReplacekeyText number{std::string(), ORVAREPLACEKEY_FIELDLEN};
    orvareplacekey_field(call, p, ",]", number, level);
    if (field == 1) orvareplacekey_number(call, number.s, blkno, level);
    if (field == 2) orvareplacekey_number(call, number.s, npar, level);
  }
  const bool closed = *p == ORVARPK_END;
  if (closed) p++;
  if (call.pcb->TestBit > 1) std::printf("    next = \"%s\"\n", p);

  std::string value;
  bool found = false;
  if (closed) {
    const int last = call.pcb->ImgBlkLen - 1;
    blkno = orvareplacekey_limit(blkno, 0, last);
    const OrvaReplacekeySpecial special = orvareplacekey_special(key.s);
    if (special != RPK_HEADER) {
      value = orvareplacekey_special_value(call, special, blkno);
      found = true;
    } else if (call.pcb->ImgBlkLen > 1) {
      found = orvareplacekey_header_value(call, key.s, orvareplacekey_limit(blkno, 1, last), value);
    }
  }
  if (found) {
    out.put(orvareplacekey_word(value, npar));
  } else {
    out.put(begin, static_cast<size_t>(p - begin));
  }
}

}  // namespace

char* replacekey(char* buffer, size_t buflen, const char* string, int32_t npar, CmdBlk* pcb,
                 ImgBlk* ib, const int32_t* Num, int blkno, int& status) {
  status = Success;
  if (buffer == nullptr || buflen == 0) return buffer;
  if (string == nullptr) string = "";
  OrvaReplacekeyText out{std::string(), buflen - 1};
  if (pcb == nullptr || ib == nullptr || pcb->ImgBlkLen <= 0) {
    out.put(string, std::strlen(string));
  } else {
    if (pcb->TestBit > 1) std::printf(" -- replacekey\n");
    const OrvaReplacekeyCall call{pcb, ib, Num, orvareplacekey_limit(blkno, 0, pcb->ImgBlkLen - 1),
                                  npar};
    orvareplacekey_trace(call, "spstring", 0, string);
    const char* p = string;
    while (*p != '\0' && !out.full()) {
      if (*p == ORVARPK_START) {
        orvareplacekey_reference(call, p, out, 1);
      } else {
        out.put(*p++);
      }
    }
  }
  std::memcpy(buffer, out.s.data(), out.s.size());
  buffer[out.s.size()] = '\0';
  return buffer;
}

char* linekeyvalue(char* buffer, size_t buflen, const char* string, int32_t npar, CmdBlk* pcb,
                   ImgBlk* ib, const int32_t* Num, int blkno, int& status) {
  replacekey(buffer, buflen, string, npar, pcb, ib, Num, blkno, status);
  if (pcb != nullptr && pcb->TestBit && buffer != nullptr && buflen > 0) {
    std::printf("linekeyvalue: string=%s, npar=%ld, value=%s\n", string ? string : "",
                static_cast<long>(npar), buffer);
  }
  return buffer;
}

namespace {

// Shared body of the numeric readers: substitution with word 1, then evaluation by eval.
template <typename T, typename Eval>
T orvareplacekey_keyvalue(const char* name, const char* fmt, const char* string, CmdBlk* pcb,
                          ImgBlk* ib, const int32_t* Num, int blkno, int& status, Eval eval) {
  char line[ORVAREPLACEKEY_LINELEN];
  replacekey(line, sizeof line, string, 1, pcb, ib, Num, blkno, status);
  if (status != Success) return T{};
  const T value = eval(line, status);
  if (status != Success) SetOrvaErrorMessage(line);
  if (pcb != nullptr && pcb->TestBit) {
    std::printf("%s: string=%s, line=%s, value=", name, string ? string : "", line);
    std::printf(fmt, value);
    std::printf("\n");
  }
  return value;
}

}  // namespace

double doublekeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                      int& status) {
  return orvareplacekey_keyvalue<double>("doublekeyvalue", "%g", string, pcb, ib, Num, blkno,
                                         status, doubleexpr);
}

float floatkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                    int& status) {
  return static_cast<float>(orvareplacekey_keyvalue<double>(
      "floatkeyvalue", "%g", string, pcb, ib, Num, blkno, status,
      [](const char* s, int& st) { return static_cast<double>(floatexpr(s, st)); }));
}

int32_t longkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                     int& status) {
  return static_cast<int32_t>(orvareplacekey_keyvalue<long>(
      "longkeyvalue", "%ld", string, pcb, ib, Num, blkno, status,
      [](const char* s, int& st) { return static_cast<long>(longexpr(s, st)); }));
}

int hasreplacekey(const char* string) {
  if (string == nullptr) return 0;
  const char* start = std::strchr(string, ORVARPK_START);
  return start != nullptr && std::strchr(start, ORVARPK_END) != nullptr;
}

const char* replacekey_show() {
  return ORVAREPLACEKEY_HELP;
}

const char* replacekey_version() {
  return ORVAREPLACEKEY_VERSION;
}
