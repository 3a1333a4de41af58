// OrvaOption: reading the options at the front of the command line into the option blocks.
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "datalib/cmpr.h"
#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaOption_internal.h"

namespace {

// Module name under which ReadOptions reports its errors.
constexpr const char* ORVAOPTION_MODULE = "OrvaOption";

// ---- command-line words ---------------------------------------------------------------------

// Takes the next parameter: pc moves onto it (onto the null entry when it is missing, never
// past it) and the word is returned (null when missing).
const char* orvaoption_take(const char* const* ps, int& pc) {
  // Once pc stands on the null entry it stays there, so repeated calls keep returning null. With
  // the words "prog", "-x", null and pc 1, the first call moves pc to 2 and returns null, and a
  // second call leaves pc at 2.
  if (pc < 0 || ps[pc] == nullptr) return nullptr;
  pc++;
  return ps[pc];
}

// The word after index pc without taking it, or null when the command line ends at pc.
const char* orvaoption_next_word(const char* const* ps, int pc) {
  // pc is passed by value here, so orvaoption_take advances only the local copy and the caller's
  // position stays put.
  return orvaoption_take(ps, pc);
}

// Compares the whole word, with regard to case. s1 must not be null, which orvaoption_scan_start
// checks beforehand.
bool orvaoption_is_wildcard(const char* s1) {
  return std::string_view(s1) == WildCard;
}

// Common start of the parameter readers: 1 when s1 is to be read, 0 with ScanEmpty for a
// missing word and with Success for the wildcard.
bool orvaoption_scan_start(const char* s1, int& status) {
  if (s1 == nullptr) {
    status = ScanEmpty;
    return false;
  }
  // The wildcard counts as a good parameter: the word is used up, the reader returns 0 and the
  // record keeps both its value and its mark. Callers tell this from a missing word by the status
  // alone.
  status = Success;
  return !orvaoption_is_wildcard(s1);
}

// Copies an expression text; the empty text is ScanError.
int orvaoption_scan_expression(const char* s1, char (&value)[IO_len], int& status) {
  if (!orvaoption_scan_start(s1, status)) return 0;
  // Here an empty word is an error, whereas ScanLine stores it as it is.
  if (s1[0] == '\0') {
    status = ScanError;
    return 0;
  }
  CopyLine(s1, value, IO_len, 0);
  return 1;
}

// Reads the words of a name table with a lookup (0: not a name); an unknown word is ScanError
// and prints the help section of the words.
template <typename Lookup>
int orvaoption_scan_word(const char* s1, int32_t& value, int& status, Lookup lookup,
                         void (*show)()) {
  if (!orvaoption_scan_start(s1, status)) return 0;
  // The lookup writes to a local because some lookups set it even when they fail; value must stay
  // as it was for an unknown word.
  int32_t found = 0;
  if (!lookup(s1, found)) {
    status = ScanError;
    show();
    return 0;
  }
  value = found;
  return 1;
}

// ---- carrying out options -------------------------------------------------------------------

// Sets a flag from the sign: V 1 for "+", 0 for "-"; I the sign.
void orvaoption_flag(IO_long& rec, int opt_onoff) {
  rec.V = opt_onoff > 0 ? 1 : 0;
  rec.I = opt_onoff;
}

// Reads the next parameter into rec with a reader and marks rec with the sign when a value was
// stored. True when the status is Success.
template <typename Rec, typename Reader>
bool orvaoption_param(const char* const* ps, int& pc, Rec& rec, int opt_onoff, Reader reader,
                      int& status) {
  // The word is consumed whether or not it can be read, so that on failure pc stands on the
  // offending word for the message. The return value follows the status and not the reader's
  // result: a wildcard gives true although nothing was stored.
  if (reader(orvaoption_take(ps, pc), rec.V, status)) rec.I = opt_onoff;
  return status == Success;
}

// Reads elements 1 to n of a record array, one parameter each; stops at the first failure.
template <typename Rec, typename Reader>
void orvaoption_params(const char* const* ps, int& pc, Rec* rec, int n, int opt_onoff,
                       Reader reader, int& status) {
  // Element 0 is never touched, so rec needs at least n + 1 elements. A wildcard skips just its
  // own element. When the second of two parameters fails, the first one stays stored.
  for (int k = 1; k <= n; k++) {
    if (!orvaoption_param(ps, pc, rec[k], opt_onoff, reader, status)) return;
  }
}

// Reads a name of the data-file library (data type, compression) into rec: a missing word or
// a name that gives 0 is ScanError, the wildcard keeps the value.
void orvaoption_param_name(const char* const* ps, int& pc, IO_long& rec, int opt_onoff,
                           int (*string2number)(const char*), int& status) {
  const char* word = orvaoption_take(ps, pc);
  status = ScanError;
  if (word == nullptr) return;
  status = Success;
  if (orvaoption_is_wildcard(word)) return;
  // The library's number 0 stands for an unknown name, so a valid name can never be given by it.
  // The value is written only after this test.
  const int number = string2number(word);
  if (number == 0) {
    status = ScanError;
    return;
  }
  rec.V = number;
  rec.I = opt_onoff;
}

// Entry e in the range of count entries that starts at first: its slot, or -1.
int orvaoption_slot(int e, int first, int count) {
  // With first 20 and count 3, entry 22 gives slot 2 and entry 23 gives -1.
  return (e >= first && e < first + count) ? e - first : -1;
}

// The program-defined options of the command table (entries IO_CMD_ARG to IO_CMD_END - 1).
// True when opt_no is one of them (status then set), false otherwise.
bool orvaoption_program_option(const char* const* ps, int& pc, int opt_no, int opt_onoff,
                               CmdBlk& cb, int& status) {
  // Each test assigns k and is true only when opt_no falls into that range, so k is the array
  // index in the branch taken. Each count must match the size of its array in the command block.
  int k = -1;
  if ((k = orvaoption_slot(opt_no, IO_CMD_ARG, IO_MaxFloatOpt)) >= 0) {
    // The returned bool is not needed, as the caller works from the status.
    orvaoption_param(ps, pc, cb.Arg[k], opt_onoff, ScanFloat, status);
  } else if ((k = orvaoption_slot(opt_no, IO_CMD_FLEXP, IO_MaxFlexpOpt)) >= 0) {
    orvaoption_param(ps, pc, cb.Flexp[k], opt_onoff, ScanLine, status);
  } else if ((k = orvaoption_slot(opt_no, IO_CMD_NUM, IO_MaxIntOpt)) >= 0) {
    orvaoption_param(ps, pc, cb.Num[k], opt_onoff, ScanLong, status);
  } else if ((k = orvaoption_slot(opt_no, IO_CMD_LVEXP, IO_MaxLvexpOpt)) >= 0) {
    orvaoption_param(ps, pc, cb.Lvexp[k], opt_onoff, ScanLine, status);
  } else if ((k = orvaoption_slot(opt_no, IO_CMD_LIN, IO_MaxLineOpt)) >= 0) {
    orvaoption_param(ps, pc, cb.Lin[k], opt_onoff, ScanLine, status);
  } else if ((k = orvaoption_slot(opt_no, IO_CMD_FLG, IO_MaxFlagOpt)) >= 0) {
    // Flags take no parameter, so pc does not move and the status has to be set here.
    orvaoption_flag(cb.Flg[k], opt_onoff);
    status = Success;
  } else {
    return false;
  }
  return true;
}

// "    <word> <word> ... " from the last two consumed words, or "    <word> ... " when the
// last one is missing.
std::string orvaoption_failure_message(const char* const* argv, int parg_no) {
  // parg_no may be 0, which makes the index before it -1. The entry at parg_no itself may be the
  // closing null: "-x" with its parameter missing gives "    -x ... ".
  auto word = [&](int k) -> const char* { return k >= 0 ? argv[k] : nullptr; };
  const char* before = word(parg_no - 1);
  const char* last = word(parg_no);
  std::string message = "    ";
  if (before) message += std::string(before) + " ";
  if (last) message += std::string(last) + " ";
  return message + "... ";
}

}  // namespace

// The readers share one contract: they return 1 only when value was written, and status tells why
// not otherwise. A missing word is ScanEmpty, a wildcard is Success with value unchanged, and a
// failed expression passes on the status of longexpr.
int ScanLong(const char* s1, int32_t& value, int& status) {
  if (!orvaoption_scan_start(s1, status)) return 0;
  // Evaluated into a local so that a failed expression does not overwrite the value already held.
  const int32_t v = longexpr(s1, status);
  if (status != Success) return 0;
  value = v;
  return 1;
}

// Same contract as ScanLong, with the word evaluated by floatexpr.
int ScanFloat(const char* s1, float& value, int& status) {
  if (!orvaoption_scan_start(s1, status)) return 0;
  const float v = floatexpr(s1, status);
  if (status != Success) return 0;
  value = v;
  return 1;
}

// Takes the word as plain text with no evaluation, so an empty word is accepted. The array
// reference fixes the buffer at IO_len characters at compile time.
int ScanLine(const char* s1, char (&value)[IO_len], int& status) {
  if (!orvaoption_scan_start(s1, status)) return 0;
  CopyLine(s1, value, IO_len, 0);
  return 1;
}

// Only stores the text of the expression; nothing is evaluated here, so a faulty expression is not
// noticed at this point.
int ScanFlExp(const char* s1, char (&value)[IO_len], int& status) {
  return orvaoption_scan_expression(s1, value, status);
}

int ScanLvExp(const char* s1, char (&value)[IO_len], int& status) {
  return orvaoption_scan_expression(s1, value, status);
}

// Tries each system name in turn without regard to case. An unknown word prints the list of
// systems and gives ScanError.
int ScanSys(const char* s1, int32_t& value, int& status) {
  auto lookup = [](const char* word, int32_t& found) {
    for (int32_t rsys = IO_Array; rsys <= IO_Saxs; rsys++) {
      if (orvaoption_same_word(word, reftostr(rsys))) {
        found = rsys;
        return true;
      }
    }
    return false;
  };
  return orvaoption_scan_word(s1, value, status, lookup, ShowSys);
}

// Whole words are compared, so "n" does not match "n+fp" and the order of the table has no effect
// on the result. The mode 0 of the word "a" is a valid result, which is why the lookup reports
// success separately from the value.
int ScanMode(const char* s1, int32_t& value, int& status) {
  auto lookup = [](const char* word, int32_t& found) {
    for (const OrvaOptionModeWord& mode : ORVAOPTION_MODE_WORDS) {
      if (orvaoption_same_word(word, mode.word)) {
        found = mode.mode;
        return true;
      }
    }
    return false;
  };
  return orvaoption_scan_word(s1, value, status, lookup, ShowModes);
}

// IO_NoPro from strtopro marks an unknown word, so that value can never be set from the command
// line.
int ScanPro(const char* s1, int32_t& value, int& status) {
  auto lookup = [](const char* word, int32_t& found) {
    found = strtopro(word);
    return found != IO_NoPro;
  };
  return orvaoption_scan_word(s1, value, status, lookup, ShowPro);
}

// Works like ScanPro, with IO_NoAxisType as the mark of an unknown word.
int ScanAxis(const char* s1, int32_t& value, int& status) {
  auto lookup = [](const char* word, int32_t& found) {
    found = strtoaxis(word);
    return found != IO_NoAxisType;
  };
  return orvaoption_scan_word(s1, value, status, lookup, ShowAxis);
}

// The option number is the position in the table, and 0, the header entry, means none. The
// comparison regards case: FindOption passes a lower-case word, so the codes in the table must be
// lower case to be found. With equal codes the first entry wins.
void GetOption(const char* ps, const OptDsc* dsc, int& opt_no, int& status) {
  opt_no = 0;
  status = NoOption;
  if (ps == nullptr || ps[0] == '\0') return;
  for (int e = 1; e < dsc[0].npar; e++) {
    if (std::string_view(dsc[e].code) == ps) {
      opt_no = e;
      status = Success;
      return;
    }
  }
}

int FindOption(const char* const* argv, int* parg_no, const CmdBlk* pcb, int& blk_no, int& opt_no,
               int& opt_onoff, int& status) {
  status = Success;
  opt_no = 0;
  opt_onoff = 0;
  blk_no = -2;
  const char* next = orvaoption_next_word(argv, *parg_no);
  std::string word = next ? next : "";
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  int sign = 0;
  if (!word.empty() && word[0] == '-') sign = -1;
  if (!word.empty() && word[0] == '+') sign = 1;
  if (sign == 0) return 0;
  if (pcb->RejectNum && std::isdigit(static_cast<unsigned char>(word.c_str()[1]))) return 0;

  (*parg_no)++;
  opt_onoff = sign;
  status = ScanError;
  size_t code = 1;
  const OptDsc* table = pcb->co;
  if (word[1] == 'i' && word[2] >= '1' && word[2] <= '9') {
    blk_no = word[2] - '0';
    code = 3;
    table = pcb->io;
  } else if (word[1] == 'o') {
    if (pcb->ImgBlkLen <= 0) return 1;
    blk_no = 0;
    code = 2;
    table = pcb->io;
  } else {
    // Also "i" without a block digit: no image option can follow, but a program option may
    // begin with "i".
    blk_no = -1;
  }
  if (code >= word.size()) return 1;
  status = NoOption;
  GetOption(word.c_str() + code, table, opt_no, status);
  if (status == NoOption && table == pcb->io && blk_no >= 1) {
    for (const OrvaOptionExtra& extra : ORVAOPTION_IMG_EXTRA) {
      if (std::string_view(extra.code) == word.c_str() + code) {
        opt_no = extra.opt_no;
        status = Success;
      }
    }
  }
  return 1;
}

void DoCmdOption(const char* const* ps, int& pc, int opt_no, int opt_onoff, CmdBlk* pcb,
                 int& status) {
  CmdBlk& cb = *pcb;
  status = ScanError;
  switch (opt_no) {
    case IO_CMD_TEST:
      cb.TestBit = opt_onoff < 0 ? 0 : cb.TestBit + 1;
      status = Success;
      return;
    case IO_CMD_HELP:
      orvaoption_flag(cb.Help, opt_onoff);
      ShowHelp(pcb);
      status = StoppedAfterHelp;
      return;
    case IO_CMD_PROMPT:
      orvaoption_flag(cb.Prompt, opt_onoff);
      status = Success;
      return;
    case IO_CMD_SHIFT:
      orvaoption_params(ps, pc, cb.Shift, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_CMD_RSYS:
      if (ScanSys(orvaoption_take(ps, pc), cb.RSys.V, status)) {
        cb.RSys.I = opt_onoff;
        // The user's system follows the reference system unless it was given itself.
        if (cb.USys.I == 0) cb.USys.V = cb.RSys.V;
      }
      return;
    case IO_CMD_USYS:
      orvaoption_param(ps, pc, cb.USys, opt_onoff, ScanSys, status);
      return;
    case IO_CMD_GBLK:
      orvaoption_flag(cb.GeneralBlock, opt_onoff);
      break;
    case IO_CMD_PASS:
      orvaoption_flag(cb.PassHeader, opt_onoff);
      break;
    case IO_CMD_VAR:
      orvaoption_flag(cb.CreateVariance, opt_onoff);
      break;
    case IO_CMD_AA:
      orvaoption_flag(cb.AntiAliased, opt_onoff);
      break;
    case IO_CMD_VW:
      orvaoption_flag(cb.VarianceWeight, opt_onoff);
      break;
    case IO_CMD_TYPE:
      orvaoption_param_name(ps, pc, cb.OutputDataType, opt_onoff, olm_string2datatype, status);
      return;
    case IO_CMD_DVO:
      orvaoption_param(ps, pc, cb.OutputDataValueOffset, opt_onoff, ScanLong, status);
      return;
    case IO_CMD_CMPR:
      orvaoption_param_name(ps, pc, cb.OutputCompression, opt_onoff, olm_string2compression,
                            status);
      return;
    case IO_CMD_BIBO:
      orvaoption_param(ps, pc, cb.BslInputByteOrder, opt_onoff, ScanLong, status);
      return;
    case IO_CMD_ADD:
      orvaoption_param(ps, pc, cb.Add, opt_onoff, ScanLong, status);
      return;
    case IO_CMD_PMIN:
      // Given to the interpolation module at once; a negative value changes nothing there.
      if (ScanFloat(orvaoption_take(ps, pc), cb.IPMin.V, status)) {
        cb.IPMin.I = opt_onoff;
        Ipolmin(cb.IPMin.V);
      }
      return;
    case IO_CMD_MLW:
      orvaoption_param(ps, pc, cb.MaxLineWidth, opt_onoff, ScanLong, status);
      return;
    case IO_CMD_MHS:
      orvaoption_param(ps, pc, cb.MinHeaderSize, opt_onoff, ScanLong, status);
      return;
    case IO_CMD_CORI:
      // Only marked: the image loop decides the value from the sign.
      cb.CommonOrientation.I = opt_onoff;
      break;
    case IO_CMD_BEAM:
      cb.Beam.V = opt_onoff;
      cb.Beam.I = opt_onoff;
      break;
    default:
      if (!orvaoption_program_option(ps, pc, opt_no, opt_onoff, cb, status)) status = NoOption;
      return;
  }
  status = Success;
}

void DoImgOption(const char* const* ps, int& pc, int opt_no, int opt_onoff, ImgBlk* pib,
                 int& status) {
  ImgBlk& b = *pib;
  status = ScanError;
  switch (opt_no) {
    case IO_IMG_MOD:
      orvaoption_param(ps, pc, b.OpenMode, opt_onoff, ScanMode, status);
      return;
    case IO_IMG_NAM: {
      const char* word = orvaoption_take(ps, pc);
      if (!orvaoption_name_fits(word, "DoImgOption", status)) return;
      if (ScanLine(word, b.Name.V, status)) {
        b.Name.I = opt_onoff;
        extract_filenumbers(pib, &b.Name, opt_onoff, status);
      }
      return;
    }
    case IO_IMG_MEM:
      orvaoption_param(ps, pc, b.Memory, opt_onoff, ScanLong, status);
      return;
    case IO_IMG_FST:
      orvaoption_param(ps, pc, b.First, opt_onoff, ScanLong, status);
      return;
    case IO_IMG_LST:
      orvaoption_param(ps, pc, b.Last, opt_onoff, ScanLong, status);
      return;
    case IO_IMG_INC:
      orvaoption_param(ps, pc, b.Inc, opt_onoff, ScanLong, status);
      return;
    case IO_IMG_MIN:
      orvaoption_param(ps, pc, b.MinClip, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_MAX:
      orvaoption_param(ps, pc, b.MaxClip, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_CON:
      orvaoption_param(ps, pc, b.Const, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_FAC:
      orvaoption_param(ps, pc, b.Factor, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_VAL:
      orvaoption_param(ps, pc, b.Val, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_ERR:
      orvaoption_param(ps, pc, b.ErrVal, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_BIN:
      orvaoption_params(ps, pc, b.Bin, 2, opt_onoff, ScanLvExp, status);
      return;
    case IO_IMG_AVE:
      orvaoption_flag(b.Ave, opt_onoff);
      status = Success;
      return;
    case IO_IMG_GNA:
      orvaoption_params(ps, pc, b.Gnaw, 2, opt_onoff, ScanLvExp, status);
      return;
    case IO_IMG_TIT:
      orvaoption_param(ps, pc, b.Title, opt_onoff, ScanLine, status);
      return;
    case IO_IMG_TIME:
      orvaoption_param(ps, pc, b.Time, opt_onoff, ScanLine, status);
      return;
    case IO_IMG_DIM:
      orvaoption_params(ps, pc, b.Dim, 2, opt_onoff, ScanLvExp, status);
      return;
    case IO_IMG_DUM:
      orvaoption_param(ps, pc, b.Dummy, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_DDUM:
      orvaoption_param(ps, pc, b.DDummy, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_OFF:
      orvaoption_params(ps, pc, b.Offset, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_BIS:
      orvaoption_params(ps, pc, b.BinSiz, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_PIX:
      orvaoption_params(ps, pc, b.PixSiz, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_WVL:
      orvaoption_param(ps, pc, b.WaveLength, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_ORI:
      orvaoption_param(ps, pc, b.Orientation, opt_onoff, ScanLvExp, status);
      return;
    case IO_IMG_KORI:
      orvaoption_param(ps, pc, b.IndexOrder, opt_onoff, ScanLvExp, status);
      return;
    case IO_IMG_PRO:
      orvaoption_param(ps, pc, b.Projection, opt_onoff, ScanPro, status);
      return;
    case IO_IMG_AXIS:
      orvaoption_params(ps, pc, b.AxisType, 2, opt_onoff, ScanAxis, status);
      return;
    case IO_IMG_CEN:
      orvaoption_params(ps, pc, b.Center, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_DIS:
      orvaoption_param(ps, pc, b.SampleDistance, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_ROT:
      orvaoption_params(ps, pc, b.DetRot, 3, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_BCEN:
      orvaoption_params(ps, pc, b.BeamCenter, 2, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_BDIS:
      orvaoption_param(ps, pc, b.BeamDistance, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_TILT:
      orvaoption_params(ps, pc, b.DetTilt, 3, opt_onoff, ScanFlExp, status);
      return;
    case IO_IMG_PONI:
      orvaoption_param(ps, pc, b.Poni, opt_onoff, ScanLine, status);
      return;
    default:
      status = NoOption;
      return;
  }
}

// Sends the option to the image or the command table by its block number. Block -2, a block the
// program does not have (such as 5 when ib_len is 3) and a null ib all give NoOption without
// consuming further words.
void DoOption(const char* const* argv, int* parg_no, int blk_no, int opt_no, int opt_onoff,
              CmdBlk* pcb, ImgBlk* ib, int ib_len, int& status) {
  if (pcb->TestBit) {
    std::printf("blk_no = %d, opt_no = %d, opt_onoff = %d\n", blk_no, opt_no, opt_onoff);
  }
  if (blk_no >= 0 && blk_no < ib_len && ib != nullptr) {
    DoImgOption(argv, *parg_no, opt_no, opt_onoff, &ib[blk_no], status);
  } else if (blk_no == -1) {
    DoCmdOption(argv, *parg_no, opt_no, opt_onoff, pcb, status);
  } else {
    status = NoOption;
  }
}

// Reads options until FindOption meets a word that is none, carrying out each one before looking
// at the next, so a later option overrides an earlier one. Afterwards *parg_no stands on the last
// word consumed and the program's own arguments begin behind it. On success the words read go into
// the history; on failure the blocks keep what was set so far.
void ReadOptions(const char* const* argv, int* parg_no, CmdBlk* pcb, ImgBlk* ib, int& status) {
  if (pcb == nullptr || argv == nullptr || parg_no == nullptr) {
    SetOrvaError(ORVAOPTION_MODULE, "ReadOptions", "no command line");
    status = Failed;
    return;
  }
  if (pcb->TestBit) std::printf(" %s \n", "ReadOptions");

  // The fields of the command block are filled only when still unset, so values the program put
  // there beforehand are kept.
  if (pcb->MainName == nullptr) pcb->MainName = argv[0] ? argv[0] : "";
  // Counts the words up to the closing null, the program name included.
  if (pcb->argc == 0) {
    while (argv[pcb->argc] != nullptr) pcb->argc++;
  }
  // The block keeps the pointers themselves, not copies, so argv and the counter must live as long
  // as the block is used.
  if (pcb->argv == nullptr) pcb->argv = argv;
  if (pcb->parg_no == nullptr) pcb->parg_no = parg_no;

  SetOrvaError(ORVAOPTION_MODULE, "ReadOptions", nullptr);
  status = Success;
  olm_history_new(OrvaHistoryKey);

  int blk_no = 0;
  int opt_no = 0;
  int opt_onoff = 0;
  while (FindOption(argv, parg_no, pcb, blk_no, opt_no, opt_onoff, status)) {
    DoOption(argv, parg_no, blk_no, opt_no, opt_onoff, pcb, ib, pcb->ImgBlkLen, status);
    // Every status but Success ends the reading, including StoppedAfterHelp. *parg_no stands on
    // the last word taken, from which the message is built.
    if (status != Success) {
      SetOrvaErrorMessage(orvaoption_failure_message(argv, *parg_no).c_str());
      return;
    }
  }

  // The history line: the program's file name without its directory, then every word read.
  char name[IO_len];
  RightFR(argv[0], "/", name, IO_len);
  olm_history_argv(OrvaHistoryKey, name);
  // Stops at *parg_no, so the program's own arguments are not recorded here.
  for (int k = 1; k <= *parg_no && argv[k] != nullptr; k++) {
    olm_history_argv(OrvaHistoryKey, argv[k]);
  }

  if (pcb->TestBit) {
    std::printf("List :");
    // argv[0] is tested too, because in an empty list it is the closing null and argv[1] would lie
    // beyond the end.
    for (int k = 1; argv[0] != nullptr && argv[k] != nullptr; k++) std::printf(" %s", argv[k]);
    std::printf("\n");
    PrintOptions("CommandOption", pcb->co, IO_CMD_OPT_LEN);
    PrintOptions("ImageOption", pcb->io, IO_IMG_OPT_LEN);
    // Printed after all options are done, so the blocks show the final values.
    PrintBlocks(pcb, ib);
  }
  status = Success;
}
