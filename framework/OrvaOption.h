// OrvaOption: option blocks of a run (command block, image blocks, option value records),
// the two option descriptor tables with every standard option, and their initialisation.
#pragma once

#include <cstdint>
#include <cstdio>

// Compiled expression program of the expression library; held by reference only.
struct NumProg;

// ---------------------------------------------------------------------------------------------
// Sizes

constexpr int IO_len = 1024;           // text buffer of a record: 1023 characters + terminator
constexpr int InputLineLength = 1024;  // same size, name used by the prompting code
constexpr int IO_CodeLen = 5;          // option code: 4 characters + terminator

constexpr int IO_MaxFloatOpt = 30;  // program-defined float options (Arg)
constexpr int IO_MaxFlexpOpt = 30;  // program-defined float expressions (Flexp)
constexpr int IO_MaxIntOpt = 10;    // program-defined integer options (Num)
constexpr int IO_MaxLvexpOpt = 10;  // program-defined integer expressions (Lvexp)
constexpr int IO_MaxLineOpt = 10;   // program-defined text options (Lin)
constexpr int IO_MaxFlagOpt = 10;   // program-defined flags (Flg)

// ---------------------------------------------------------------------------------------------
// Option value records. V is the value, I the set flag: 0 default, +1 set by a "+" option,
// a positional argument or a prompt answer (in header blocks also: from a file header),
// -1 set by a "-" option. Texts are cut to 1023 characters and always terminated.

struct IO_long {
  int32_t V = 0;  // value
  int I = 0;      // set flag
};

struct IO_float {
  float V = 0.0f;  // value
  int I = 0;       // set flag
};

struct IO_line {
  char V[IO_len] = {};  // text
  int I = 0;            // set flag
};

struct IO_flexp {
  char V[IO_len] = {};  // float expression, kept unevaluated
  int I = 0;            // set flag
};

struct IO_lvexp {
  char V[IO_len] = {};  // integer expression, kept unevaluated
  int I = 0;            // set flag
};

// Compiled program of an image header block. The record does not own the program: the image
// framework creates and releases it through the expression library, under the block's names
// ("oval", "i1err", ...). A program replaced in the registry under the same name by another
// set of header blocks stays valid for this record until the record's block releases it (see
// "Names and holders" in datalib/numio/numio.h).
struct IO_prog {
  NumProg* V = nullptr;  // compiled program or null
  int I = 0;             // set flag
};

// ---------------------------------------------------------------------------------------------
// Option descriptors

struct OptDsc {
  char code[IO_CodeLen] = {};  // option code typed after the prefix, lower case; empty = free slot
  int ptyp = 0;                // parameter type (IO_Type...)
  int npar = 0;                // parameters following the option; in entry 0: entries searched + 1
};

// Parameter types (OptDsc::ptyp).
constexpr int IO_TypeFlag = 1;        // no parameter, value from the sign (IO_long)
constexpr int IO_TypeLine = 2;        // text (IO_line)
constexpr int IO_TypeLong = 3;        // integer expression evaluated when read (IO_long)
constexpr int IO_TypeLvexp = 4;       // integer expression kept as text (IO_lvexp)
constexpr int IO_TypeFloat = 5;       // float expression evaluated when read (IO_float)
constexpr int IO_TypeFlexp = 6;       // float expression kept as text (IO_flexp)
constexpr int IO_TypeMode = 7;        // open-mode word (IO_long)
constexpr int IO_TypeRSys = 8;        // reference-system word (IO_long)
constexpr int IO_TypeProjection = 9;  // projection word (IO_long)
constexpr int IO_TypeAxis = 10;       // axis word (IO_long)

// Entries of the command option table. Entry 0 is the header ("Cmd"), the last entry ends it.
constexpr int IO_CMD_TEST = 1;
constexpr int IO_CMD_HELP = 2;
constexpr int IO_CMD_PROMPT = 3;
constexpr int IO_CMD_SHIFT = 4;
constexpr int IO_CMD_RSYS = 5;
constexpr int IO_CMD_USYS = 6;
constexpr int IO_CMD_GBLK = 7;
constexpr int IO_CMD_PASS = 8;
constexpr int IO_CMD_VAR = 9;
constexpr int IO_CMD_AA = 10;
constexpr int IO_CMD_VW = 11;
constexpr int IO_CMD_TYPE = 12;
constexpr int IO_CMD_DVO = 13;
constexpr int IO_CMD_CMPR = 14;
constexpr int IO_CMD_BIBO = 15;
constexpr int IO_CMD_ADD = 16;
constexpr int IO_CMD_PMIN = 17;
constexpr int IO_CMD_MLW = 18;
constexpr int IO_CMD_MHS = 19;
constexpr int IO_CMD_CORI = 20;
constexpr int IO_CMD_BEAM = 21;
// First entries of the program-defined ranges; slot k of a range is element k of its array.
constexpr int IO_CMD_ARG = 22;                             // 30 float options (Arg)
constexpr int IO_CMD_FLEXP = IO_CMD_ARG + IO_MaxFloatOpt;  // 52: float expressions (Flexp)
constexpr int IO_CMD_NUM = IO_CMD_FLEXP + IO_MaxFlexpOpt;  // 82: integers (Num)
constexpr int IO_CMD_LVEXP = IO_CMD_NUM + IO_MaxIntOpt;    // 92: integer expressions (Lvexp)
constexpr int IO_CMD_LIN = IO_CMD_LVEXP + IO_MaxLvexpOpt;  // 102: texts (Lin)
constexpr int IO_CMD_FLG = IO_CMD_LIN + IO_MaxLineOpt;     // 112: flags (Flg)
constexpr int IO_CMD_END = IO_CMD_FLG + IO_MaxFlagOpt;     // 122: terminator
constexpr int IO_CMD_OPT_LEN = IO_CMD_END + 1;             // 123 entries

// Entries of the image option table.
constexpr int IO_IMG_MOD = 1;
constexpr int IO_IMG_NAM = 2;
constexpr int IO_IMG_MEM = 3;
constexpr int IO_IMG_FST = 4;
constexpr int IO_IMG_LST = 5;
constexpr int IO_IMG_INC = 6;
constexpr int IO_IMG_MIN = 7;
constexpr int IO_IMG_MAX = 8;
constexpr int IO_IMG_CON = 9;
constexpr int IO_IMG_FAC = 10;
constexpr int IO_IMG_VAL = 11;
constexpr int IO_IMG_ERR = 12;
constexpr int IO_IMG_BIN = 13;
constexpr int IO_IMG_AVE = 14;
constexpr int IO_IMG_GNA = 15;
constexpr int IO_IMG_TIT = 16;
constexpr int IO_IMG_TIME = 17;
constexpr int IO_IMG_DIM = 18;
constexpr int IO_IMG_DUM = 19;
constexpr int IO_IMG_DDUM = 20;
constexpr int IO_IMG_OFF = 21;
constexpr int IO_IMG_BIS = 22;
constexpr int IO_IMG_PIX = 23;
constexpr int IO_IMG_WVL = 24;
constexpr int IO_IMG_ORI = 25;
constexpr int IO_IMG_KORI = 26;
constexpr int IO_IMG_PRO = 27;
constexpr int IO_IMG_AXIS = 28;
constexpr int IO_IMG_CEN = 29;
constexpr int IO_IMG_DIS = 30;
constexpr int IO_IMG_ROT = 31;
constexpr int IO_IMG_BCEN = 32;
constexpr int IO_IMG_BDIS = 33;
constexpr int IO_IMG_TILT = 34;
constexpr int IO_IMG_END = 35;      // terminator
constexpr int IO_IMG_OPT_LEN = 36;  // 36 entries
// Image options beyond the fixed table, numbered after it: FindOption looks for them when the
// table has no option of the code (ORVAOPTION_IMG_EXTRA in OrvaOption_internal.h).
constexpr int IO_IMG_PONI = IO_IMG_OPT_LEN + 1;  // poni <file>: geometry from a calibration file

// ---------------------------------------------------------------------------------------------
// Named values

// Open-mode bits (ImgBlk::OpenMode).
constexpr int32_t IO_New = 0x0001;            // create or overwrite the file
constexpr int32_t IO_Old = 0x0002;            // the file must exist
constexpr int32_t IO_FileProtect = 0x0004;    // open read-only
constexpr int32_t IO_ImageProtect = 0x0008;   // existing images are not overwritten
constexpr int32_t IO_DontReadData = 0x0010;   // read the header only
constexpr int32_t IO_DontReadWrite = 0x0020;  // neither read nor write
constexpr int32_t IO_DontOpen = 0x0040;       // do not open a file
constexpr int32_t IO_Dummy = 0x0080;          // no file: an image of dummy pixels

// Reference systems (CmdBlk::RSys, CmdBlk::USys).
constexpr int32_t IO_NoRSys = 0;
constexpr int32_t IO_Array = 1;
constexpr int32_t IO_Image = 2;
constexpr int32_t IO_Center = 3;
constexpr int32_t IO_Region = 4;
constexpr int32_t IO_Real = 5;
constexpr int32_t IO_Normal = 6;
constexpr int32_t IO_Tangens = 7;
constexpr int32_t IO_Saxs = 8;

// Projection types (ImgBlk::Projection).
constexpr int32_t IO_NoPro = 0;
constexpr int32_t IO_ProSaxs = 1;
constexpr int32_t IO_ProWaxs = 2;

// Axis types (ImgBlk::AxisType).
constexpr int32_t IO_NoAxisType = 0;
constexpr int32_t IO_AxisTypeDistance = 1;
constexpr int32_t IO_AxisTypeAngle = 2;
constexpr int32_t IO_AxisTypeNumerator = 3;

// ---------------------------------------------------------------------------------------------
// Blocks. Per-axis arrays are indexed by axis number from 1; element 0 is never set by an
// option and only carries its default text.

// Options and run state of one image stream: block 0 the output, 1 to 9 the inputs.
struct ImgBlk {
  int blkno = 0;               // block number: 0 output, 1.. inputs
  int Stream = 0;              // open data-file stream, -1 none
  int32_t StreamOpenMode = 0;  // open-mode bits with which Stream was opened
  int32_t FileNumber = 0;      // current file number
  int32_t LoopNumber = 0;      // current loop number
  char FileName[IO_len] = {};  // current file name, patterns expanded
  IO_line Name;                // file name or file-name pattern
  IO_long FFirst;              // first file number
  IO_long FLast;               // last file number
  IO_long FInc;                // file number increment
  IO_long OpenMode;            // open-mode bits
  IO_long Memory;              // memory number: positive image data, negative variances
  IO_long First;               // first image number
  IO_long Last;                // last image number
  IO_long Inc;                 // image number increment
  IO_flexp MinClip;            // lower clip limit of pixel values
  IO_flexp MaxClip;            // upper clip limit of pixel values
  IO_flexp Const;              // constant added to pixel values
  IO_flexp Factor;             // factor applied to pixel values
  IO_flexp Val;                // pixel value expression
  IO_flexp ErrVal;             // variance value expression
  IO_lvexp Bin[3];             // binning factors
  IO_long Ave;                 // 1: average binned pixels, 0: sum
  IO_lvexp Gnaw[3];            // gnaw radii, pixels
  IO_line Title;               // header key Title
  IO_line Time;                // header key Time
  IO_lvexp Dim[3];             // image dimensions, pixels
  IO_flexp Dummy;              // dummy value
  IO_flexp DDummy;             // dummy tolerance
  IO_flexp Offset[3];          // Offset_1, Offset_2, pixels
  IO_flexp Center[3];          // Center_1, Center_2, pixels
  IO_flexp BinSiz[3];          // BSize_1, BSize_2, unbinned pixels
  IO_flexp PixSiz[3];          // PSize_1, PSize_2, metres
  IO_flexp SampleDistance;     // SampleDistance, metres
  IO_flexp WaveLength;         // WaveLength, metres
  IO_flexp DetRot[4];          // DetectorRotation_1 to _3, radians
  IO_lvexp Orientation;        // RasterOrientation
  IO_lvexp IndexOrder;         // IndexOrder
  IO_long Projection;          // ProjectionType (IO_NoPro, IO_ProSaxs, IO_ProWaxs)
  IO_long AxisType[3];         // AxisType_1, AxisType_2 (IO_AxisType...)
  IO_flexp BeamCenter[3];      // BeamCenter_1, BeamCenter_2, pixels
  IO_flexp BeamDistance;       // BeamDistance, metres
  IO_flexp DetTilt[4];         // DetectorTilt_1 to _3, radians
  IO_line Poni;                // calibration (PONI) file giving the geometry, option poni
};

// Program-wide options, the command line and the run state.
struct CmdBlk {
  const char* MainName = nullptr;     // program name as called, null until read
  const char* MainVersion = nullptr;  // program version line
  const char* MainHelp = nullptr;     // usage text printed after the program name
  void* MainData = nullptr;           // program data passed through the framework
  char OrvaVersion[IO_len] = {};      // "# <program> <framework> <data-file library>"
  int argc = 0;                       // number of command-line words
  const char* const* argv = nullptr;  // command-line words, null until read
  int* parg_no = nullptr;             // index of the last consumed word (0 = program name)
  FILE* infile = nullptr;             // stream from which prompt answers are read
  OptDsc co[IO_CMD_OPT_LEN];          // command option table
  OptDsc io[IO_IMG_OPT_LEN];          // image option table
  ImgBlk* ib = nullptr;               // image blocks
  int ImgBlkLen = 0;                  // number of image blocks
  int RejectNum = 0;                  // non-zero: "-<digit>..." is a number, not an option
  int32_t Cycles = 0;                 // cycles before the output image is written
  int TestBit = 0;                    // test output level, 0 off
  IO_long Help;                       // help requested
  IO_long Prompt;                     // prompt for positional arguments
  IO_long RSys;                       // reference system of command-line coordinates
  IO_long USys;                       // reference system shown in prompts
  IO_long GeneralBlock;               // write a general block into output files
  IO_long PassHeader;                 // copy the input header into the output header
  IO_long CreateVariance;             // create variance data
  IO_long AntiAliased;                // anti-aliased interpolation
  IO_long VarianceWeight;             // variance weighting in interpolation
  IO_long OutputDataType;             // binary data type of output data, 0 none requested
  IO_long OutputDataValueOffset;      // data value offset of output data
  IO_long OutputCompression;          // compression of output data (1 "None")
  IO_long BslInputByteOrder;          // byte order of BSL input files
  IO_long MaxLineWidth;               // maximum width of output header lines, 0 unlimited
  IO_long MinHeaderSize;              // minimum size of output headers
  IO_long CommonOrientation;          // one raster orientation for all images
  IO_long Beam;                       // write beam parameters into output headers
  IO_long Add;                        // input images added into one output image
  IO_float IPMin;                     // minimum interpolation fraction
  IO_long Ave;                        // reserved, not used
  IO_flexp Shift[3];                  // shift of the output image, pixels
  IO_float Arg[IO_MaxFloatOpt];       // program-defined float options
  IO_flexp Flexp[IO_MaxFlexpOpt];     // program-defined float expressions
  IO_long Num[IO_MaxIntOpt];          // program-defined integer options
  IO_lvexp Lvexp[IO_MaxLvexpOpt];     // program-defined integer expressions
  IO_line Lin[IO_MaxLineOpt];         // program-defined text options
  IO_long Flg[IO_MaxFlagOpt];         // program-defined flags
};

// ---------------------------------------------------------------------------------------------
// Initialisation

// Prepares the command block *pcb and the ib_len image blocks ib[0..ib_len-1] for a run:
// every member gets its default, every set flag 0, both option tables are filled with the
// standard options, and OrvaVersion is written as "# <program> <framework> <library>" (cut to
// 1023 characters). mainhelp (usage text) and mainvers (version line) are kept by reference
// and must outlive the block; maindata is kept in MainData; rjctnum becomes RejectNum.
// Cannot fail.
void InitOptions(const char* mainhelp, const char* mainvers, void* maindata, int rjctnum,
                 CmdBlk* pcb, ImgBlk* ib, int ib_len);

// Sets every member of *pcb to its default (option tables and OrvaVersion left empty).
// IPMin takes the interpolation module's current minimum without changing it.
void InitCommandBlock(const char* mhlp, const char* mvers, void* mdat, int rjctnum, ImgBlk* ib,
                      int ib_len, CmdBlk* pcb);

// Sets every member of ib[blkno] to its default; blkno becomes its block number.
void InitImageBlock(ImgBlk* ib, int blkno);

// Fills the command option table co of cl entries (cl >= 123; entries after the terminator
// are left empty). A shorter table prints "ERROR: Command option array too short" on standard
// output and ends the process with exit status -1.
void InitCommandOptions(OptDsc* co, int cl);

// Fills the image option table io of il entries (il >= 36). A shorter table prints
// "ERROR: Image option array too short" on standard output and ends with exit status -1.
void InitImageOptions(OptDsc* io, int il);

// ---------------------------------------------------------------------------------------------
// Version texts

// "OrvaOption V<version> <date>".
const char* OrvaOptionVersion();
// "V2.478", the framework version.
const char* orva_libversion();
// MainVersion of *pcb; "" when pcb or its version is null.
const char* orva_progversion(const CmdBlk* pcb);
// OrvaVersion of *pcb; "" when pcb is null.
const char* orva_version(const CmdBlk* pcb);

// ---------------------------------------------------------------------------------------------
// Names of reference systems, projection and axis types

// "Array", "Image", "Center", "Region", "Real", "Normal", "Tangens", "Saxs" for 1 to 8,
// "<unknown>" otherwise.
const char* reftostr(int32_t refsys);
// "Saxs" for IO_ProSaxs, "Waxs" for IO_ProWaxs, "<unknown>" otherwise.
const char* protostr(int32_t protyp);
// IO_ProSaxs for "Saxs", IO_ProWaxs for "Waxs" (any case); IO_NoPro otherwise or for null.
int32_t strtopro(const char* str);
// "Distance", "Angle", "Numerator" for 1 to 3, "<unknown>" otherwise.
const char* axistostr(int32_t axistyp);
// IO_AxisTypeDistance, IO_AxisTypeAngle, IO_AxisTypeNumerator for "Distance", "Angle",
// "Numerator" (any case); IO_NoAxisType otherwise or for null.
int32_t strtoaxis(const char* str);

// ---------------------------------------------------------------------------------------------
// Positional arguments (OrvaOption_argv.cpp)
//
// After ReadOptions the program calls argv_start once, then one argv_... function per
// positional argument in order, then argv_end. Each function takes the next command-line word
// (*parg_no + 1), or prompts on standard output with the current value as default and reads
// the answer from pcb->infile when Prompt.V is set, or both, and stores the result with I = 1.
// The command-line word "..." skips the argument (value and I kept), "=" keeps the value and
// marks it as set. A prompt answer "..." skips; an empty answer takes the default. A skipped
// argument prints "... skipped". Every argument adds one word to the history line of key
// OrvaHistoryKey: its value, or "..." while I is 0; a missing command-line word makes the word
// optional, so that trailing defaults drop out when the line is shortened.
// Status: Success; Abort (an abort answer); the evaluation status of an invalid word or
// answer (the word is registered as error message); NoFlag (argv_flag); NoDefault.

// History key of the framework's history line.
constexpr const char* OrvaHistoryKey = "i0";
// Command-line word that skips a positional argument.
constexpr const char* SkipToken = "...";
// Command-line word that keeps the default and marks it as set.
constexpr const char* WildCard = "=";

// Switches prompting on exactly when fewer than narg words follow the options, unless Prompt
// was set by an option (Prompt.I != 0).
void argv_start(CmdBlk* pcb, int narg);
// Advances *parg_no; when words remain, prints "WARNING : <MainName> : Too many arguments" and
// "Usage: <MainName> <MainHelp>". Sets *parg_no to argc.
void argv_end(CmdBlk* pcb);

// Text; defval is taken when value->I is 0 (cut to 1023 characters).
void argv_line(CmdBlk* pcb, const char* promptline, IO_line* value, const char* defval,
               int& status);
// Expression texts, kept unevaluated. The prompt offers a default only when the current text
// is not empty; an empty result restores the text from before the call and counts as skipped.
void argv_flexp(CmdBlk* pcb, const char* promptline, IO_flexp* value, const char* defval,
                int& status);
void argv_lvexp(CmdBlk* pcb, const char* promptline, IO_lvexp* value, const char* defval,
                int& status);
// Integer expression (history "%ld").
void argv_long(CmdBlk* pcb, const char* promptline, IO_long* value, int32_t defval, int& status);
// Float expression (history "%g").
void argv_float(CmdBlk* pcb, const char* promptline, IO_float* value, float defval, int& status);
// Flag: the word is an integer expression ("true", "no", 0, 1 ...); the answer is lower-cased;
// a one-letter answer other than a digit must be "t", "y" (1) or "f", "n" (0), else NoFlag;
// other answers ("yes", "0", "2" ...) are integer expressions. A non-zero value is stored as 1.
void argv_flag(CmdBlk* pcb, const char* promptline, IO_long* value, int32_t defval, int& status);
// Coordinate given in the user system (USys, UOff, UPs), stored in the reference system
// (RSys, ROff, RPs): v_ref = (v_user / UPs - UOff + ROff) * RPs.
void argv_coord(CmdBlk* pcb, int32_t RSys, float ROff, float RPs, int32_t USys, float UOff,
                float UPs, const char* promptline, IO_float* value, float defval, int& status);
// Distance given in the user system: v_ref = v_user * RPs / UPs.
void argv_dist(CmdBlk* pcb, int32_t RSys, float ROff, float RPs, int32_t USys, float UOff,
               float UPs, const char* promptline, IO_float* value, float defval, int& status);
// argv_line on ib[blkno].Name, then extract_filenumbers with I = 1.
void argv_filename(CmdBlk* pcb, const char* promptline, ImgBlk* ib, int blkno, const char* defval,
                   int& status);

// Numbers after a file name ("name,first,last,inc"): nothing when pName->I is 0. A name with
// "%" fills FFirst, FLast, FInc (file numbers), otherwise First, Last, Inc (image numbers),
// from parameters 1, 2, 3 through scan_for_filenumber; the first failure stops. Returns the
// number of fields found.
int extract_filenumbers(ImgBlk* pib, const IO_line* pName, int opt_onoff, int& status);
// Parameter parno of fname: 0 when it does not exist; 1 when it does (an empty field changes
// nothing), else I = opt_onoff and V = floor(v + 0.5) of its float expression v. Status of
// the evaluation (the field is registered as error message).
int scan_for_filenumber(IO_long* pNumber, const char* fname, int parno, int opt_onoff, int& status);

// ---------------------------------------------------------------------------------------------
// Reading options (OrvaOption_read.cpp)
//
// An option word is "-" or "+" (the sign: -1 or +1), then a command option code, or "o" and an
// image option code (output block 0), or "i", a digit 1 to 9 (input block) and an image option
// code. Words are compared in lower case. The option's parameters are the following words,
// taken whatever they look like ("-5" is a value). A parameter that is exactly WildCard leaves
// its value as it is, unmarked. A value that is stored gets I = sign.

// File name that stands for no file: an input of dummy pixels, an output that is not written.
constexpr const char* DummyFileName = "/dev/null";

// Reads the options at the front of the command line argv (ended by a null entry) into *pcb
// and the image blocks ib (pcb->ImgBlkLen of them) and stops at the first word that is not an
// option. *parg_no is the index of the last consumed word (0, the program name, on entry) and
// on return the index of the last option word or parameter read. Completes MainName, argc,
// argv and parg_no of *pcb where they are unset (argv and parg_no are kept by reference).
// Starts the history line OrvaHistoryKey and adds the program's file name (without directory)
// and every word read. Status: Success; Failed for a null argv, parg_no or pcb; otherwise the
// status of the first option that fails (NoOption, ScanEmpty, ScanError, an expression status,
// StoppedAfterHelp after -h/+h), with the error message "    <word> <word> ... " naming the
// last two words consumed ("    <word> ... " when the last one is missing).
void ReadOptions(const char* const* argv, int* parg_no, CmdBlk* pcb, ImgBlk* ib, int& status);

// Looks at the word after *parg_no. Returns 0 (nothing consumed, status Success) when it is
// absent, does not begin with "-" or "+", or, with RejectNum set, has a digit after the sign.
// Otherwise consumes it and returns 1 with blk_no (-1 command option, 0 output, 1 to 9 input),
// opt_no (entry of the table, 0 when none) and opt_onoff (the sign). An "i" that is not followed
// by a block digit begins a command option (a program option such as "ix"). Status: Success;
// ScanError for an empty code, and with blk_no -2 for "o" without image blocks; NoOption for a
// code that no entry has.
int FindOption(const char* const* argv, int* parg_no, const CmdBlk* pcb, int& blk_no, int& opt_no,
               int& opt_onoff, int& status);

// Entry (1 to npar - 1 of entry 0) of table dsc whose code equals ps exactly. Status Success
// and the entry, or NoOption and 0 (also for a null or empty ps).
void GetOption(const char* ps, const OptDsc* dsc, int& opt_no, int& status);

// Carries out option opt_no of block blk_no: 0 to ib_len - 1 through DoImgOption on ib[blk_no],
// -1 through DoCmdOption; any other block is NoOption. Prints
// "blk_no = %d, opt_no = %d, opt_onoff = %d" at a non-zero test level.
void DoOption(const char* const* argv, int* parg_no, int blk_no, int opt_no, int opt_onoff,
              CmdBlk* pcb, ImgBlk* ib, int ib_len, int& status);

// Carry out entry opt_no of the command (image) option table with sign opt_onoff; ps is the word
// array, pc the index of the last consumed word, advanced by one for each parameter taken (also
// onto the null entry for a missing parameter, never past it). Status: Success; NoOption for
// entry 0 or an entry without action; the first reader's failure (values stored before it
// stay); ScanError for a missing or unknown name after "type" or "cmpr"; StoppedAfterHelp
// after "h", which prints the help.
void DoCmdOption(const char* const* ps, int& pc, int opt_no, int opt_onoff, CmdBlk* pcb,
                 int& status);
void DoImgOption(const char* const* ps, int& pc, int opt_no, int opt_onoff, ImgBlk* pib,
                 int& status);

// Parameter readers: s1 is the parameter word, null when the command line has ended. Each
// returns 1 when it stored a value; 0 with ScanEmpty for a null s1, with Success for WildCard,
// with the failure status otherwise (value unchanged).
// Integer expression; the expression's status (ScanError, DivByZero, IntegerOverflow, ...).
int ScanLong(const char* s1, int32_t& value, int& status);
// Float expression; the expression's status.
int ScanFloat(const char* s1, float& value, int& status);
// Text, cut to 1023 characters; the empty text is stored.
int ScanLine(const char* s1, char (&value)[IO_len], int& status);
// Expression text kept unevaluated, cut to 1023 characters; the empty text is ScanError.
int ScanFlExp(const char* s1, char (&value)[IO_len], int& status);
int ScanLvExp(const char* s1, char (&value)[IO_len], int& status);
// Reference-system word "array" ... "saxs" (any case) as IO_Array ... IO_Saxs; otherwise
// ScanError and the list of words is printed (ShowSys).
int ScanSys(const char* s1, int32_t& value, int& status);
// Open-mode word "n", "o", "a", each alone or with "+fp" or "+ip" (any case), as open-mode
// bits; otherwise ScanError and ShowModes.
int ScanMode(const char* s1, int32_t& value, int& status);
// Projection word "Saxs" or "Waxs" (any case); otherwise ScanError and ShowPro.
int ScanPro(const char* s1, int32_t& value, int& status);
// Axis word "Distance", "Angle" or "Numerator" (any case); otherwise ScanError and ShowAxis.
int ScanAxis(const char* s1, int32_t& value, int& status);

// ---------------------------------------------------------------------------------------------
// Help and diagnostic printout (OrvaOption_help.cpp), all on standard output.

// "\nMain    : <version>\nUsage   : <name> <usage>\n"; with Help.V set (+h) then the version
// lines of the modules, the data types, every option of the tables with its number of
// parameters and type letter, the number of image blocks, and the words, variables and keys
// that option values may use.
void ShowHelp(const CmdBlk* pcb);
// The version lines of the framework's definitions and modules and of the data-file library
// (the full help prints them after the usage).
void ShowVersions();
// Entries 1 to npar - 1 of dsc whose code is not empty and does not begin with "#", as
// "%10s [% 1d, %s]" (prefix and code, parameters, type letter), four to a line.
void ShowOptions(const char* prefix, const OptDsc* dsc);
// The reference-system words of rsys and usys.
void ShowSys();
// The projection words of pro.
void ShowPro();
// The axis words of axis.
void ShowAxis();
// The open-mode words of mod.
void ShowModes();
// The conversion of file data types to internal data types.
void ShowDataTypes();
// The variables of the value and variance expressions.
void ShowOrvaImage();
// The "[key]" references that option values may use.
void ShowReplaceKeys();
// Type letter shown by the help: "+", "s", "d", "D", "f", "F", "M", "R", "P", "A" for the
// types 1 to 10, "?" otherwise.
const char* option_type2letter(int ptyp);

// Every option value whose I is set, one line each in member order: the command block, then
// image blocks 0 to ImgBlkLen - 1 of ib.
void PrintBlocks(const CmdBlk* pcb, const ImgBlk* ib);
// "CommandBlock.<member>.V = <value>" for each set member of *cb.
void PrintCommandBlock(const CmdBlk* cb);
// "Image Block (blkno = <n>)", then "ImageBlock[<n>].<member>.V = <value>" for each set member.
void PrintImageBlock(const ImgBlk* ib);
// Header line, then code, ptyp and npar of entries 0 to dscl - 2 of dsc with a code.
void PrintOptions(const char* dname, const OptDsc* dsc, int dscl);
