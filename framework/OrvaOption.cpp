// OrvaOption: option blocks, option descriptor tables and their initialisation.
#include "framework/OrvaOption.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaOption_internal.h"

namespace {

constexpr const char* ORVAOPTION_VERSION = "OrvaOption V1.0 2026-12-15";
constexpr const char* ORVAOPTION_LIBVERSION = "V2.478";
constexpr const char* ORVAOPTION_UNKNOWN = "<unknown>";
constexpr const char* ORVAOPTION_HEADER_CODE = "Cmd";

// The interpolation module's current minimum fraction (a negative argument only reads it).
float orvaoption_ipolmin_current() {
  return Ipolmin(-1.0f);
}

// Version text of the data-file library, the last part of OrvaVersion.
const char* orvaoption_datalib_version() {
  return olm_libversion();
}

// One fixed entry of a descriptor table.
struct OrvaOptionRow {
  const char* code;
  int ptyp;
  int npar;
};

// Command options 1 to 21, in entry order.
constexpr OrvaOptionRow ORVAOPTION_CMD_ROWS[] = {
    {"test", IO_TypeFlag, 0},  {"h", IO_TypeFlag, 0},     {"p", IO_TypeFlag, 0},
    {"shft", IO_TypeFlexp, 2}, {"rsys", IO_TypeRSys, 1},  {"usys", IO_TypeRSys, 1},
    {"gblk", IO_TypeFlag, 0},  {"pass", IO_TypeFlag, 0},  {"var", IO_TypeFlag, 0},
    {"aa", IO_TypeFlag, 0},    {"vw", IO_TypeFlag, 0},    {"type", IO_TypeLong, 1},
    {"dvo", IO_TypeLong, 1},   {"cmpr", IO_TypeLong, 1},  {"bibo", IO_TypeLong, 1},
    {"add", IO_TypeLong, 1},   {"pmin", IO_TypeFloat, 1}, {"mlw", IO_TypeLong, 1},
    {"mhs", IO_TypeLong, 1},   {"cori", IO_TypeFlag, 0},  {"beam", IO_TypeFlag, 0},
};
// Rows are stored by position from entry 1 on, so 21 rows must fill entries 1 to IO_CMD_ARG - 1.
// The check covers the count only: two swapped rows still compile, but their codes then no longer
// match the IO_CMD_ constants.
static_assert(sizeof(ORVAOPTION_CMD_ROWS) / sizeof(ORVAOPTION_CMD_ROWS[0]) == IO_CMD_ARG - 1);

// Free ranges of the command table for program-defined options, in entry order.
struct OrvaOptionRange {
  // Entry number in the command table, not an index into the value array; slot k of the range is
  // entry first + k.
  int first;
  int count;
  int ptyp;
  int npar;
};

// The ranges follow each other without a gap: 22 + 30 = 52, 52 + 30 = 82, then 92, 102 and 112.
// The last one ends at entry 121, which leaves 122 (IO_CMD_END) as the empty terminator.
constexpr OrvaOptionRange ORVAOPTION_CMD_RANGES[] = {
    {IO_CMD_ARG, IO_MaxFloatOpt, IO_TypeFloat, 1}, {IO_CMD_FLEXP, IO_MaxFlexpOpt, IO_TypeFlexp, 1},
    {IO_CMD_NUM, IO_MaxIntOpt, IO_TypeLong, 1},    {IO_CMD_LVEXP, IO_MaxLvexpOpt, IO_TypeLvexp, 1},
    {IO_CMD_LIN, IO_MaxLineOpt, IO_TypeLine, 1},   {IO_CMD_FLG, IO_MaxFlagOpt, IO_TypeFlag, 0},
};

// Image options 1 to 34, in entry order.
constexpr OrvaOptionRow ORVAOPTION_IMG_ROWS[] = {
    {"mod", IO_TypeMode, 1},   {"nam", IO_TypeLine, 1},   {"mem", IO_TypeLong, 1},
    {"fst", IO_TypeLong, 1},   {"lst", IO_TypeLong, 1},   {"inc", IO_TypeLong, 1},
    {"min", IO_TypeFlexp, 1},  {"max", IO_TypeFlexp, 1},  {"con", IO_TypeFlexp, 1},
    {"fac", IO_TypeFlexp, 1},  {"val", IO_TypeFlexp, 1},  {"err", IO_TypeFlexp, 1},
    {"bin", IO_TypeLvexp, 2},  {"ave", IO_TypeFlag, 0},   {"gna", IO_TypeLvexp, 2},
    {"tit", IO_TypeLine, 1},   {"time", IO_TypeLine, 1},  {"dim", IO_TypeLvexp, 2},
    {"dum", IO_TypeFlexp, 1},  {"ddum", IO_TypeFlexp, 1}, {"off", IO_TypeFlexp, 2},
    {"bis", IO_TypeFlexp, 2},  {"pix", IO_TypeFlexp, 2},  {"wvl", IO_TypeFlexp, 1},
    {"ori", IO_TypeLvexp, 1},  {"kori", IO_TypeLvexp, 1}, {"pro", IO_TypeProjection, 1},
    {"axis", IO_TypeAxis, 2},  {"cen", IO_TypeFlexp, 2},  {"dis", IO_TypeFlexp, 1},
    {"rot", IO_TypeFlexp, 3},  {"bcen", IO_TypeFlexp, 2}, {"bdis", IO_TypeFlexp, 1},
    {"tilt", IO_TypeFlexp, 3},
};
static_assert(sizeof(ORVAOPTION_IMG_ROWS) / sizeof(ORVAOPTION_IMG_ROWS[0]) == IO_IMG_END - 1);

constexpr const char* ORVAOPTION_REFSYS_NAMES[] = {"Array", "Image",  "Center",  "Region",
                                                   "Real",  "Normal", "Tangens", "Saxs"};
constexpr const char* ORVAOPTION_PRO_NAMES[] = {"Saxs", "Waxs"};
constexpr const char* ORVAOPTION_AXIS_NAMES[] = {"Distance", "Angle", "Numerator"};
// The name tables are indexed by value - 1.
static_assert(IO_Array == 1 && IO_Saxs == 8);
static_assert(IO_ProSaxs == 1 && IO_ProWaxs == 2);
// Only the ends of the numbering are checked; that "Angle" is 2 rests on the constant in the
// header. A new value needs its name at the same place in the table.
static_assert(IO_AxisTypeDistance == 1 && IO_AxisTypeNumerator == 3);

// Copies text into a 1024-byte record buffer, cut to 1023 characters and terminated;
// null gives an empty text.
void orvaoption_copy(char* dst, const char* text) {
  std::size_t n = text ? std::strlen(text) : 0;
  // A text of 1023 characters fits exactly; from a longer one the first 1023 are kept, so the
  // terminator below lands at dst[1023] at most.
  if (n > IO_len - 1) n = IO_len - 1;
  // Skipped for n = 0, because text may be null then and memcpy must not be given a null pointer.
  if (n) std::memcpy(dst, text, n);
  dst[n] = '\0';
}

// Sets a text record to a default: the text and flag 0.
template <typename R>
void orvaoption_default(R& rec, const char* text) {
  orvaoption_copy(rec.V, text);
  rec.I = 0;
}

// Sets every element of a text record array to its default text.
template <typename R, std::size_t N>
void orvaoption_defaults(R (&rec)[N], const char* const (&texts)[N]) {
  // N is deduced from both the record array and the list of texts, so a list with too few or too
  // many defaults does not compile.
  for (std::size_t k = 0; k < N; k++) orvaoption_default(rec[k], texts[k]);
}

IO_long orvaoption_long(int32_t value) {
  return IO_long{value, 0};
}

void orvaoption_entry(OptDsc& dsc, const char* code, int ptyp, int npar) {
  // Codes are cut to 4 characters and stored in lower case, the form in which they are compared.
  int n = 0;
  // The length is tested before code[n] is read. An empty code ends the loop at once and leaves an
  // empty entry code, the mark of a free slot.
  for (; n < IO_CodeLen - 1 && code[n]; n++) {
    char c = code[n];
    // Only the ASCII letters A to Z are changed, so the result does not depend on the locale.
    dsc.code[n] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  dsc.code[n] = '\0';
  dsc.ptyp = ptyp;
  dsc.npar = npar;
}

// Entry 0 of a descriptor table: "Cmd", flag type, and the number of the terminator entry.
void orvaoption_header(OptDsc& dsc, int end) {
  std::strcpy(dsc.code, ORVAOPTION_HEADER_CODE);
  dsc.ptyp = IO_TypeFlag;
  // Here npar is a search limit, not a number of parameters: with 122 the entries 1 to 121 of the
  // command table are searched, with 35 the entries 1 to 34 of the image table.
  dsc.npar = end;
}

void orvaoption_too_short(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
  // Does not return, so the callers need no return of their own before they go on to write into
  // the table.
  std::exit(-1);
}

// 1-based number of the name that equals str without regard to case, 0 when none does.
template <std::size_t N>
int32_t orvaoption_lookup(const char* const (&names)[N], const char* str) {
  if (!str) return 0;
  for (std::size_t k = 0; k < N; k++) {
    // Counting from 1 keeps 0 free for "no such name", which is also the value of IO_NoPro and
    // IO_NoAxisType.
    if (orvaoption_same_word(names[k], str)) return static_cast<int32_t>(k + 1);
  }
  return 0;
}

// Name number value (1-based) of names, "<unknown>" outside.
template <std::size_t N>
const char* orvaoption_name(const char* const (&names)[N], int32_t value) {
  // Tested before the table is read, as value may be 0 or negative. With the reference systems 5
  // gives names[4], "Real", while 0 and 9 give "<unknown>".
  if (value < 1 || value > static_cast<int32_t>(N)) return ORVAOPTION_UNKNOWN;
  return names[value - 1];
}

}  // namespace

void InitCommandBlock(const char* mhlp, const char* mvers, void* mdat, int rjctnum, ImgBlk* ib,
                      int ib_len, CmdBlk* pcb) {
  CmdBlk& cb = *pcb;
  // This also empties the option tables and OrvaVersion, so it has to come before they are filled.
  // The temporary block contains 54 text buffers of 1024 bytes, about 55 KB, which matters where
  // the stack is small.
  cb = CmdBlk{};  // every flag, count and program slot 0, every text empty, no tables
  // Null marks the name as not yet known; ReadOptions completes it, as it does argv and parg_no
  // below.
  cb.MainName = nullptr;
  cb.MainVersion = mvers;
  cb.MainHelp = mhlp;
  cb.MainData = mdat;
  cb.argc = 0;
  cb.argv = nullptr;
  cb.parg_no = nullptr;
  // A program that takes its answers from another stream has to set infile after this call, since
  // each initialisation puts it back to stdin.
  cb.infile = stdin;
  // Only the pointer and the length are stored. The image blocks themselves are not touched here
  // and need InitImageBlock, and the array must live as long as the command block uses it.
  cb.ib = ib;
  cb.ImgBlkLen = ib_len;
  cb.RejectNum = rjctnum;
  cb.Cycles = 0;
  cb.TestBit = 0;
  cb.Help = orvaoption_long(0);
  // The value is 1 but the set flag stays 0, which leaves the decision to argv_start; an option
  // that sets the flag takes precedence there.
  cb.Prompt = orvaoption_long(1);
  cb.RSys = orvaoption_long(IO_Image);
  cb.USys = orvaoption_long(IO_Image);
  cb.GeneralBlock = orvaoption_long(0);
  cb.PassHeader = orvaoption_long(0);
  cb.CreateVariance = orvaoption_long(0);
  cb.AntiAliased = orvaoption_long(0);
  cb.VarianceWeight = orvaoption_long(0);
  cb.OutputDataType = orvaoption_long(0);
  cb.OutputDataValueOffset = orvaoption_long(0);
  cb.OutputCompression = orvaoption_long(1);
  cb.BslInputByteOrder = orvaoption_long(0);
  cb.MaxLineWidth = orvaoption_long(0);
  cb.MinHeaderSize = orvaoption_long(0);
  cb.CommonOrientation = orvaoption_long(0);
  cb.Beam = orvaoption_long(0);
  cb.Add = orvaoption_long(1);
  // Read once, at this call: a later change in the interpolation module does not reach this
  // record.
  cb.IPMin = IO_float{orvaoption_ipolmin_current(), 0};
  cb.Ave = orvaoption_long(0);
  // Element 0 holds the number of axes as text and is no shift; the shifts of axes 1 and 2 are
  // elements 1 and 2, both zero. The per-axis defaults of the image blocks that are not empty
  // follow the same pattern.
  orvaoption_defaults(cb.Shift, {"2.0", "0.0", "0.0"});
  for (IO_float& arg : cb.Arg) arg = IO_float{0.0f, 0};
  for (IO_flexp& flexp : cb.Flexp) orvaoption_default(flexp, "");
  for (IO_long& num : cb.Num) num = orvaoption_long(0);
  for (IO_lvexp& lvexp : cb.Lvexp) orvaoption_default(lvexp, "");
  for (IO_line& lin : cb.Lin) orvaoption_default(lin, "");
  for (IO_long& flg : cb.Flg) flg = orvaoption_long(0);
}

void InitImageBlock(ImgBlk* ib, int blkno) {
  ImgBlk& b = ib[blkno];
  // Overwrites Stream without closing it, so a block whose data file is still open would lose its
  // stream number. blkno is not checked against the length of the array; the caller must keep it
  // in range.
  b = ImgBlk{};  // every flag 0; members without a default keep an empty text
  b.blkno = blkno;
  // Has to be set explicitly, because the reset above leaves 0 and "no open stream" is -1.
  b.Stream = -1;
  b.StreamOpenMode = 0;
  b.FileNumber = 1;
  b.LoopNumber = 1;
  orvaoption_copy(b.FileName, "");
  // The flag stays 0, so extract_filenumbers does not look for numbers in this default name.
  orvaoption_default(b.Name, "datafile.olm");
  b.FFirst = orvaoption_long(1);
  b.FLast = orvaoption_long(1);
  b.FInc = orvaoption_long(1);
  b.OpenMode = orvaoption_long(IO_ImageProtect);
  b.Memory = orvaoption_long(1);
  b.First = orvaoption_long(1);
  b.Last = orvaoption_long(1);
  b.Inc = orvaoption_long(1);
  // The limits are expression texts like the other defaults here; the infinities mean that no
  // finite pixel value is clipped unless an option narrows the range.
  orvaoption_default(b.MinClip, "-inf");
  orvaoption_default(b.MaxClip, "inf");
  orvaoption_default(b.Const, "0.0");
  orvaoption_default(b.Factor, "1.0");
  orvaoption_default(b.Val, "1.0");
  orvaoption_default(b.ErrVal, "0.0");
  orvaoption_defaults(b.Bin, {"2", "1", "1"});
  b.Ave = orvaoption_long(1);
  orvaoption_defaults(b.Gnaw, {"2", "0", "0"});
  orvaoption_default(b.Title, "");
  orvaoption_default(b.Time, "");
  orvaoption_defaults(b.Dim, {"2", "1", "1"});
  orvaoption_default(b.Dummy, "0.0");
  orvaoption_default(b.DDummy, "0.5");
  orvaoption_defaults(b.Offset, {"2", "0", "0"});
  orvaoption_defaults(b.Center, {"2", "0", "0"});
  orvaoption_defaults(b.BinSiz, {"2", "1", "1"});
  orvaoption_defaults(b.PixSiz, {"2", "1", "1"});
  orvaoption_default(b.SampleDistance, "1");
  orvaoption_default(b.WaveLength, "1e-10");
  orvaoption_defaults(b.DetRot, {"3", "0", "0", "0"});
  orvaoption_default(b.Orientation, "1");
  orvaoption_default(b.IndexOrder, "");
  b.Projection = orvaoption_long(IO_ProSaxs);
  b.AxisType[0] = orvaoption_long(IO_NoAxisType);
  b.AxisType[1] = orvaoption_long(IO_AxisTypeDistance);
  b.AxisType[2] = orvaoption_long(IO_AxisTypeDistance);
  // An empty text means "no default", which differs from "0": the prompt functions for expressions
  // offer a default only when the text is not empty.
  orvaoption_defaults(b.BeamCenter, {"", "", ""});
  orvaoption_default(b.BeamDistance, "");
  orvaoption_defaults(b.DetTilt, {"", "", "", ""});
}

void InitCommandOptions(OptDsc* co, int cl) {
  // Must precede the first write, since the code below stores up to entry 121 without further
  // checks and relies on a cleared entry 122.
  if (cl < IO_CMD_OPT_LEN) orvaoption_too_short("ERROR: Command option array too short");
  // Clears all cl entries, not just those filled below, so that the terminator is empty and codes
  // from an earlier use of the table disappear.
  for (int e = 0; e < cl; e++) co[e] = OptDsc{};
  orvaoption_header(co[0], IO_CMD_END);
  int e = 1;
  for (const OrvaOptionRow& row : ORVAOPTION_CMD_ROWS) {
    orvaoption_entry(co[e++], row.code, row.ptyp, row.npar);
  }
  for (const OrvaOptionRange& range : ORVAOPTION_CMD_RANGES) {
    for (int k = 0; k < range.count; k++) {
      // Type and parameter count are preset while the code stays empty, so the program only has to
      // enter a code to activate a slot. For example, entry 82 + 2 = 84 belongs to Num[2].
      // GetOption rejects an empty word, so free slots are not matched.
      orvaoption_entry(co[range.first + k], "", range.ptyp, range.npar);
    }
  }
}

void InitImageOptions(OptDsc* io, int il) {
  if (il < IO_IMG_OPT_LEN) orvaoption_too_short("ERROR: Image option array too short");
  for (int e = 0; e < il; e++) io[e] = OptDsc{};
  orvaoption_header(io[0], IO_IMG_END);
  // The image table has no program-defined ranges: the 34 rows fill entries 1 to 34, and entry 35
  // stays empty as terminator.
  int e = 1;
  for (const OrvaOptionRow& row : ORVAOPTION_IMG_ROWS) {
    orvaoption_entry(io[e++], row.code, row.ptyp, row.npar);
  }
}

void InitOptions(const char* mainhelp, const char* mainvers, void* maindata, int rjctnum,
                 CmdBlk* pcb, ImgBlk* ib, int ib_len) {
  // Has to run first: it resets the whole block, including the tables filled below, and stores
  // MainVersion, which the version text at the end reads.
  InitCommandBlock(mainhelp, mainvers, maindata, rjctnum, ib, ib_len, pcb);
  for (int blkno = 0; blkno < ib_len; blkno++) InitImageBlock(ib, blkno);
  // The tables are members of exactly the required length, so the exit for a short table cannot be
  // reached from here.
  InitCommandOptions(pcb->co, IO_CMD_OPT_LEN);
  InitImageOptions(pcb->io, IO_IMG_OPT_LEN);
  // snprintf cuts the text to the buffer and terminates it. Without a program version the first
  // field is empty, and the text begins with "#", two blanks and the framework version.
  std::snprintf(pcb->OrvaVersion, sizeof(pcb->OrvaVersion), "# %s %s %s", orva_progversion(pcb),
                orva_libversion(), orvaoption_datalib_version());
}

const char* OrvaOptionVersion() {
  return ORVAOPTION_VERSION;
}

const char* orva_libversion() {
  return ORVAOPTION_LIBVERSION;
}

const char* orva_progversion(const CmdBlk* pcb) {
  if (!pcb || !pcb->MainVersion) return "";
  return pcb->MainVersion;
}

const char* orva_version(const CmdBlk* pcb) {
  if (!pcb) return "";
  // Points into the block itself, so the text lives only as long as *pcb and is empty until
  // InitOptions has written it.
  return pcb->OrvaVersion;
}

const char* reftostr(int32_t refsys) {
  return orvaoption_name(ORVAOPTION_REFSYS_NAMES, refsys);
}

const char* protostr(int32_t protyp) {
  return orvaoption_name(ORVAOPTION_PRO_NAMES, protyp);
}

int32_t strtopro(const char* str) {
  return orvaoption_lookup(ORVAOPTION_PRO_NAMES, str);
}

const char* axistostr(int32_t axistyp) {
  return orvaoption_name(ORVAOPTION_AXIS_NAMES, axistyp);
}

int32_t strtoaxis(const char* str) {
  // "angle" matches the second name and gives 2, IO_AxisTypeAngle; axistostr turns 2 back into
  // "Angle".
  return orvaoption_lookup(ORVAOPTION_AXIS_NAMES, str);
}
