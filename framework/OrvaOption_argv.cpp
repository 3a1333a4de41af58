// OrvaOption: positional arguments, taken from the command line or asked for at a prompt.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaOption_internal.h"

namespace {

constexpr const char* ORVAOPTION_ARGV_MODULE = "OrvaOption";

// ---- history words ------------------------------------------------------------------------

void orvaoption_argv_history(const char* word) {
  olm_history_argv(OrvaHistoryKey, word);
}

void orvaoption_argv_history_skip() {
  olm_history_skip(OrvaHistoryKey);
}

void orvaoption_argv_history_take() {
  olm_history_take(OrvaHistoryKey);
}

// ---- the common steps of one positional argument --------------------------------------------

// Steps 1 to 3: declares the routine, advances the word index. False (status Failed) when
// the block has no command line.
bool orvaoption_argv_begin(CmdBlk* pcb, const char* routine, int& status) {
  SetOrvaError(ORVAOPTION_ARGV_MODULE, routine, nullptr);
  status = Success;
  if (pcb == nullptr || pcb->parg_no == nullptr) {
    status = Failed;
    return false;
  }
  ++*pcb->parg_no;
  if (pcb->TestBit) {
    std::printf(" %s: argc = %d, arg_no = %d\n", routine, pcb->argc, *pcb->parg_no);
  }
  return true;
}

// The command-line word of the current argument, null when there is none.
const char* orvaoption_argv_word(const CmdBlk* pcb) {
  const int k = *pcb->parg_no;
  if (pcb->argv == nullptr || k < 1 || k >= pcb->argc) return nullptr;
  return pcb->argv[k];
}

// What the command-line word asks for.
enum OrvaOptionArgvWord {
  ORVAOPTION_ARGV_NONE,   // no word: keep the value
  ORVAOPTION_ARGV_SKIP,   // "...": skip
  ORVAOPTION_ARGV_KEEP,   // "=": keep the value, mark it as set
  ORVAOPTION_ARGV_VALUE,  // a value to store
};

OrvaOptionArgvWord orvaoption_argv_classify(const char* word) {
  if (word == nullptr) return ORVAOPTION_ARGV_NONE;
  if (std::strcmp(word, SkipToken) == 0) return ORVAOPTION_ARGV_SKIP;
  if (std::strcmp(word, WildCard) == 0) return ORVAOPTION_ARGV_KEEP;
  return ORVAOPTION_ARGV_VALUE;
}

// Step 5: applies the command-line word of the argument. "..." makes it skipped, a value
// word goes to store (which returns false when it fails), no word makes the history word
// optional. Returns false when store failed.
template <typename Store>
bool orvaoption_argv_take_word(const CmdBlk* pcb, bool& given, Store store) {
  const char* word = orvaoption_argv_word(pcb);
  switch (orvaoption_argv_classify(word)) {
    case ORVAOPTION_ARGV_NONE:
      orvaoption_argv_history_skip();
      return true;
    case ORVAOPTION_ARGV_SKIP:
      given = false;
      return true;
    case ORVAOPTION_ARGV_KEEP:
      return true;
    case ORVAOPTION_ARGV_VALUE:
      break;
  }
  return store(word);
}

// Step 6 after the prompt returned prompt_status: an answer makes the argument given (also
// after a "..." word), SkipInput makes it skipped, any other failure ends it. Returns false
// when the argument ends with status.
bool orvaoption_argv_answer(int prompt_status, bool& given, int& status) {
  given = prompt_status == Success;
  if (prompt_status != Success && prompt_status != SkipInput) {
    status = prompt_status;
    return false;
  }
  orvaoption_argv_history_take();
  return true;
}

// Steps 7 to 9: marks the value, prints the test line and adds the history word.
template <typename Rec>
void orvaoption_argv_end(const CmdBlk* pcb, Rec* value, bool given, const std::string& text) {
  if (given) {
    value->I = 1;
  } else {
    std::printf("... skipped\n");
  }
  if (pcb->TestBit && value->I) std::printf("%s %s\n", "Value =", text.c_str());
  orvaoption_argv_history(value->I ? text.c_str() : SkipToken);
}

std::string orvaoption_argv_format(const char* fmt, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, fmt, v);
  return buffer;
}

std::string orvaoption_argv_long(int32_t v) {
  return std::to_string(v);
}

std::string orvaoption_argv_float(float v) {
  return orvaoption_argv_format("%g", static_cast<double>(v));
}

// Shared body of argv_line, argv_flexp and argv_lvexp. expression: the prompt offers a
// default only for a non-empty text, and an empty result restores the text from before.
template <typename Rec>
void orvaoption_argv_text(CmdBlk* pcb, const char* routine, const char* promptline, Rec* value,
                          const char* defval, bool expression, int& status) {
  if (!orvaoption_argv_begin(pcb, routine, status)) return;
  std::string before(value->V);
  if (value->I == 0) CopyLine(defval, value->V, IO_len, 0);
  bool given = true;
  orvaoption_argv_take_word(pcb, given, [value](const char* word) {
    CopyLine(word, value->V, IO_len, 0);
    return true;
  });
  if (pcb->Prompt.V) {
    const int flag = expression ? value->V[0] != '\0' : 1;
    int answer = GetLine(pcb->infile, value->V, flag, promptline, value->V);
    if (expression && answer == NoDefault) answer = SkipInput;
    if (!orvaoption_argv_answer(answer, given, status)) return;
  }
  if (expression && value->V[0] == '\0') {
    CopyLine(before.c_str(), value->V, IO_len, 0);
    given = false;
  }
  orvaoption_argv_end(pcb, value, given, value->V);
}

// Evaluates the command-line word of a numeric argument; an error registers the word.
template <typename T, typename Eval>
bool orvaoption_argv_eval(const char* word, T& v, Eval eval, int& status) {
  v = eval(word, status);
  if (status != Success) {
    SetOrvaErrorMessage(word);
    return false;
  }
  return true;
}

// Shared body of the numeric arguments. Rec the record, T its value type. toref and touser
// convert between what the user types and what is stored; prompt asks for a value of type T;
// parse evaluates a command-line word; format gives the text of a stored value.
template <typename Rec, typename T, typename Parse, typename Prompt, typename ToRef,
          typename ToUser, typename Format>
void orvaoption_argv_number(CmdBlk* pcb, const char* routine, Rec* value, T defval, Parse parse,
                            Prompt prompt, ToRef toref, ToUser touser, Format format, int& status) {
  if (!orvaoption_argv_begin(pcb, routine, status)) return;
  if (value->I == 0) value->V = defval;
  bool given = true;
  const bool stored = orvaoption_argv_take_word(pcb, given, [&](const char* word) {
    T v{};
    return orvaoption_argv_eval(word, v, parse, status) && toref(v, value->V, status);
  });
  if (!stored) return;
  if (pcb->Prompt.V) {
    T user{};
    if (!touser(value->V, user, status)) return;
    const int answer = prompt(user);
    if (!orvaoption_argv_answer(answer, given, status)) return;
    if (answer == Success && !toref(user, value->V, status)) return;
  }
  orvaoption_argv_end(pcb, value, given, format(value->V));
}

// Identity conversion between what is typed and what is stored.
template <typename T>
bool orvaoption_argv_same(T in, T& out, int&) {
  out = in;
  return true;
}

// Reads a flag answer (already lower case): one letter t/y (1) or f/n (0), other texts, digits
// among them, as integer expressions; non-zero gives 1.
int32_t orvaoption_argv_flag_value(const char* s, int& status) {
  status = Success;
  if (s[0] != '\0' && s[1] == '\0' && !std::isdigit(static_cast<unsigned char>(s[0]))) {
    if (std::strchr("ty", s[0]) != nullptr) return 1;
    if (std::strchr("fn", s[0]) != nullptr) return 0;
    status = NoFlag;
    return 0;
  }
  const int32_t v = longexpr(s, status);
  return v != 0 ? 1 : 0;
}

// Conversion of a coordinate between the user and the reference system. Zero pixel sizes
// cannot convert (DivByZero).
struct OrvaOptionArgvSystems {
  float ROff, RPs, UOff, UPs;
};

bool orvaoption_argv_finite(double v, int& status) {
  if (std::isfinite(v)) return true;
  status = DivByZero;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void argv_start(CmdBlk* pcb, int narg) {
  if (pcb == nullptr || pcb->Prompt.I != 0) return;
  const int consumed = pcb->parg_no != nullptr ? *pcb->parg_no : 0;
  pcb->Prompt.V = pcb->argc < narg + consumed + 1 ? 1 : 0;
}

void argv_end(CmdBlk* pcb) {
  if (pcb == nullptr || pcb->parg_no == nullptr) return;
  ++*pcb->parg_no;
  if (*pcb->parg_no < pcb->argc) {
    const char* name = pcb->MainName != nullptr ? pcb->MainName : "";
    std::printf("WARNING : %s : Too many arguments\n", name);
    std::printf("Usage: %s %s\n", name, pcb->MainHelp != nullptr ? pcb->MainHelp : "");
  }
  *pcb->parg_no = pcb->argc;
}

void argv_line(CmdBlk* pcb, const char* promptline, IO_line* value, const char* defval,
               int& status) {
  orvaoption_argv_text(pcb, "argv_line", promptline, value, defval, false, status);
}

void argv_flexp(CmdBlk* pcb, const char* promptline, IO_flexp* value, const char* defval,
                int& status) {
  orvaoption_argv_text(pcb, "argv_flexp", promptline, value, defval, true, status);
}

void argv_lvexp(CmdBlk* pcb, const char* promptline, IO_lvexp* value, const char* defval,
                int& status) {
  orvaoption_argv_text(pcb, "argv_lvexp", promptline, value, defval, true, status);
}

void argv_long(CmdBlk* pcb, const char* promptline, IO_long* value, int32_t defval, int& status) {
  orvaoption_argv_number(
      pcb, "argv_long", value, defval, longexpr,
      [&](int32_t& user) { return GetLong(pcb->infile, &user, 1, promptline, user); },
      orvaoption_argv_same<int32_t>, orvaoption_argv_same<int32_t>, orvaoption_argv_long, status);
}

void argv_float(CmdBlk* pcb, const char* promptline, IO_float* value, float defval, int& status) {
  orvaoption_argv_number(
      pcb, "argv_float", value, defval, floatexpr,
      [&](float& user) { return GetReal(pcb->infile, &user, 1, promptline, user); },
      orvaoption_argv_same<float>, orvaoption_argv_same<float>, orvaoption_argv_float, status);
}

void argv_flag(CmdBlk* pcb, const char* promptline, IO_long* value, int32_t defval, int& status) {
  auto parse = [](const char* word, int& st) {
    return longexpr(word, st) != 0 ? int32_t{1} : int32_t{0};
  };
  auto prompt = [&](int32_t& user) -> int {
    char answer[IO_len];
    int st = GetLine(pcb->infile, answer, 1, promptline, user ? "TRUE" : "FALSE");
    if (st != Success) return st;
    EditLine(ORVAINPUT_EDIT_FLAG, answer);
    const int32_t v = orvaoption_argv_flag_value(answer, st);
    if (st != Success) {
      SetOrvaErrorMessage(answer);
      return st;
    }
    user = v;
    return Success;
  };
  orvaoption_argv_number(pcb, "argv_flag", value, defval, parse, prompt,
                         orvaoption_argv_same<int32_t>, orvaoption_argv_same<int32_t>,
                         orvaoption_argv_long, status);
}

namespace {

// Shared body of argv_coord and argv_dist; distance: no offsets.
void orvaoption_argv_position(CmdBlk* pcb, const char* routine, int32_t USys,
                              OrvaOptionArgvSystems s, bool distance, const char* promptline,
                              IO_float* value, float defval, int& status) {
  auto toref = [s, distance](float user, float& ref, int& st) {
    const double v = distance ? static_cast<double>(user) * s.RPs / s.UPs
                              : (static_cast<double>(user) / s.UPs - s.UOff + s.ROff) * s.RPs;
    if (!orvaoption_argv_finite(v, st)) return false;
    ref = static_cast<float>(v);
    return true;
  };
  auto touser = [s, distance](float ref, float& user, int& st) {
    const double v = distance ? static_cast<double>(ref) * s.UPs / s.RPs
                              : (static_cast<double>(ref) / s.RPs - s.ROff + s.UOff) * s.UPs;
    if (!orvaoption_argv_finite(v, st)) return false;
    user = static_cast<float>(v);
    return true;
  };
  auto prompt = [&](float& user) {
    std::printf("%s %s\n", "Input reference system is", reftostr(USys));
    return GetReal(pcb->infile, &user, 1, promptline, user);
  };
  // The history records the value as the user gives it, so that the line can be run again.
  auto format = [touser](float ref) {
    float user = ref;
    int st = Success;
    touser(ref, user, st);
    return orvaoption_argv_float(user);
  };
  orvaoption_argv_number(pcb, routine, value, defval, floatexpr, prompt, toref, touser, format,
                         status);
}

}  // namespace

void argv_coord(CmdBlk* pcb, int32_t RSys, float ROff, float RPs, int32_t USys, float UOff,
                float UPs, const char* promptline, IO_float* value, float defval, int& status) {
  (void)RSys;
  orvaoption_argv_position(pcb, "argv_coord", USys, {ROff, RPs, UOff, UPs}, false, promptline,
                           value, defval, status);
}

void argv_dist(CmdBlk* pcb, int32_t RSys, float ROff, float RPs, int32_t USys, float UOff,
               float UPs, const char* promptline, IO_float* value, float defval, int& status) {
  (void)RSys;
  orvaoption_argv_position(pcb, "argv_dist", USys, {ROff, RPs, UOff, UPs}, true, promptline, value,
                           defval, status);
}

void argv_filename(CmdBlk* pcb, const char* promptline, ImgBlk* ib, int blkno, const char* defval,
                   int& status) {
  if (ib == nullptr || pcb == nullptr || blkno < 0 || blkno >= pcb->ImgBlkLen) {
    SetOrvaError(ORVAOPTION_ARGV_MODULE, "argv_filename", nullptr);
    status = NotEnoughBlocks;
    return;
  }
  // The word this argument takes (the argument counter is advanced by argv_line).
  if (pcb->parg_no && pcb->argv && *pcb->parg_no + 1 < pcb->argc &&
      !orvaoption_name_fits(pcb->argv[*pcb->parg_no + 1], "argv_filename", status))
    return;
  argv_line(pcb, promptline, &ib[blkno].Name, defval, status);
  if (status != Success) return;
  extract_filenumbers(&ib[blkno], &ib[blkno].Name, 1, status);
}

bool orvaoption_name_fits(const char* word, const char* routine, int& status) {
  const size_t n = word ? std::strlen(word) : 0;
  if (n <= IO_len - 1) return true;
  const std::string message = "file name of " + std::to_string(n) + " characters, longer than " +
                              std::to_string(IO_len - 1);
  SetOrvaError(ORVAOPTION_ARGV_MODULE, routine, message.c_str());
  status = FileNameError;
  return false;
}

int extract_filenumbers(ImgBlk* pib, const IO_line* pName, int opt_onoff, int& status) {
  status = Success;
  if (pib == nullptr || pName == nullptr || pName->I == 0) return 0;
  IO_long* numbers[3];
  if (filename_has_pattern(pName->V)) {
    numbers[0] = &pib->FFirst, numbers[1] = &pib->FLast, numbers[2] = &pib->FInc;
  } else {
    numbers[0] = &pib->First, numbers[1] = &pib->Last, numbers[2] = &pib->Inc;
  }
  int found = 0;
  for (int parno = 1; parno <= 3; parno++) {
    const int n = scan_for_filenumber(numbers[parno - 1], pName->V, parno, opt_onoff, status);
    if (status != Success || n == 0) break;
    found += n;
  }
  return found;
}

int scan_for_filenumber(IO_long* pNumber, const char* fname, int parno, int opt_onoff,
                        int& status) {
  status = Success;
  char field[FILENAME_WORKLEN];
  if (filename_parameter(field, sizeof field, fname, parno) == nullptr) return 0;
  if (field[0] == '\0') return 1;
  const double v = doubleexpr(field, status);
  if (status != Success) {
    SetOrvaErrorMessage(field);
    return 1;
  }
  const double r = std::floor(v + 0.5);
  if (!(r >= INT32_MIN && r <= INT32_MAX)) {
    status = IntegerOverflow;
    SetOrvaErrorMessage(field);
    return 1;
  }
  if (pNumber != nullptr) {
    pNumber->I = opt_onoff;
    pNumber->V = static_cast<int32_t>(r);
  }
  return 1;
}
