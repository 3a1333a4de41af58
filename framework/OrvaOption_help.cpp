// OrvaOption: the help and the diagnostic printout of the option blocks.
#include <cstdio>
#include <string>

#include "datalib/cmpr.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaOption_internal.h"
#include "framework/OrvaReplacekey.h"
#include "framework/OrvaRoutine.h"

namespace {

// Version lines of the definitions shared by the framework's modules (option records, status
// codes, open modes) and of the reference systems; the help prints them with the framework
// version.
constexpr const char* ORVAOPTION_DEFINITIONS_VERSION = "OrvaDefinitions V1.0 2026-12-15";
constexpr const char* ORVAOPTION_REFSYS_VERSION = "OrvaReferenceSystems V1.0 2026-12-15";

// Type letters of the parameter types 1 to 10, indexed by type - 1.
constexpr const char* ORVAOPTION_TYPE_LETTERS[] = {"+", "s", "d", "D", "f",
                                                   "F", "M", "R", "P", "A"};
static_assert(sizeof(ORVAOPTION_TYPE_LETTERS) / sizeof(ORVAOPTION_TYPE_LETTERS[0]) == IO_TypeAxis);

// Width up to which the labels of the printout are padded, so that the "=" line up.
constexpr size_t ORVAOPTION_CMD_LABEL_WIDTH = 37;  // "CommandBlock.RSys.V" and 18 blanks
constexpr size_t ORVAOPTION_IMG_LABEL_WIDTH = 26;  // "ImageBlock[0].Dim[1].V" and 4 blanks

// ---- seams: calls into modules that are being built next to this one -----------------------

// ---- printout -------------------------------------------------------------------------------

// One line "<label> = <value>" with the label padded to width (at least one blank after it).
void orvaoption_print_line(const std::string& label, size_t width, const std::string& value) {
  // size_t is unsigned, so the lengths are compared before subtracting; a longer label would
  // otherwise wrap to a huge width. "ImageBlock[0].Name.V" has 20 characters and gets 6 blanks at
  // width 26, while "ImageBlock[0].SampleDistance.V" has 30 and gets the single blank.
  const size_t pad = label.size() < width ? width - label.size() : 1;
  // "%*s" with an empty text prints pad blanks; the star takes an int, hence the cast.
  std::printf("%s%*s= %s\n", label.c_str(), static_cast<int>(pad), "", value.c_str());
}

// The cast to long keeps argument and "%ld" in agreement whatever type int32_t stands for on the
// platform.
std::string orvaoption_format_long(int32_t v) {
  char text[32];
  std::snprintf(text, sizeof(text), "%ld", static_cast<long>(v));
  return text;
}

// The format must hold exactly one floating-point conversion, since the value is passed on as a
// double. The callers use "%g" and "%e".
std::string orvaoption_format_float(const char* format, float v) {
  char text[64];
  std::snprintf(text, sizeof(text), format, static_cast<double>(v));
  return text;
}

// Prints the set members of one block: label prefix ("CommandBlock", "ImageBlock[0]") and
// padding width.
struct OrvaOptionPrinter {
  // Written without a trailing dot; value() puts the dot between block and member.
  std::string block;
  size_t width;

  // A negative index means a plain member: ("Name", -1) gives "Name", ("Dim", 1) gives "Dim[1]".
  static std::string member(const char* name, int index) {
    return index < 0 ? std::string(name) : std::string(name) + "[" + std::to_string(index) + "]";
  }
  void value(const char* name, int index, int I, const std::string& text) const {
    if (I == 0) return;
    orvaoption_print_line(block + "." + member(name, index) + ".V", width, text);
  }
  void print(const char* name, const IO_long& rec, int index = -1) const {
    value(name, index, rec.I, orvaoption_format_long(rec.V));
  }
  // "%g" shows six significant digits. Members that need another format call value() directly, as
  // PrintCommandBlock does for Arg.
  void print(const char* name, const IO_float& rec, int index = -1) const {
    value(name, index, rec.I, orvaoption_format_float("%g", rec.V));
  }
  // Takes the records whose V is a text. IO_long and IO_float have their own exact overloads,
  // which win over this template, so numbers do not end up here.
  template <typename Text>
  void print(const char* name, const Text& rec, int index = -1) const {
    value(name, index, rec.I, rec.V);
  }
  template <typename Rec, size_t N>
  void print(const char* name, const Rec (&rec)[N]) const {
    for (size_t k = 0; k < N; k++) print(name, rec[k], static_cast<int>(k));
  }
};

}  // namespace

// The range test guards the index ptyp - 1. Type 3 gives the letter "d"; a number outside the
// known types gives "?" instead of reading beside the table.
const char* option_type2letter(int ptyp) {
  if (ptyp < IO_TypeFlag || ptyp > IO_TypeAxis) return "?";
  return ORVAOPTION_TYPE_LETTERS[ptyp - 1];
}

// Entry 0 of a table is its header: its npar holds the number of entries including itself, so the
// options are entries 1 to npar - 1. GetOption relies on the same layout.
void ShowOptions(const char* prefix, const OptDsc* dsc) {
  int shown = 0;
  for (int e = 1; e < dsc[0].npar; e++) {
    // Entries with an empty code or one starting with "#" stay in the table, since the position is
    // the option number, but are not listed.
    if (dsc[e].code[0] == '\0' || dsc[e].code[0] == '#') continue;
    // Counts the options shown rather than the entries, so skipped entries leave no gaps in the
    // rows of four.
    if (shown % 4 == 0) std::printf(" \n ");
    const std::string name = std::string(prefix) + dsc[e].code;
    std::printf("%10s [% 1d, %s]", name.c_str(), dsc[e].npar, option_type2letter(dsc[e].ptyp));
    shown++;
  }
  std::printf("\n");
}

void ShowModes() {
  std::printf("Use -o%s with one of the following modes : \n", "mod");
  // The nine mode words fill three rows of three. Each row is closed after its third word, so a
  // table whose length is no multiple of three would leave the last line open.
  int k = 0;
  for (const OrvaOptionModeWord& mode : ORVAOPTION_MODE_WORDS) {
    std::printf(k % 3 == 0 ? " %8s" : ", %8s", mode.word);
    if (++k % 3 == 0) std::printf("\n");
  }
}

void ShowSys() {
  std::printf("\nUse -%s and -%s with one of the following reference systems : \n", "rsys", "usys");
  for (int32_t rsys = IO_Array; rsys <= IO_Saxs; rsys++) {
    char word[IO_len];
    CopyLine(reftostr(rsys), word, IO_len, -1);
    std::printf(rsys == IO_Array ? " %8s" : ", %8s", word);
  }
  std::printf("\n");
}

// Also called by ScanPro when it meets an unknown word, so it has to make sense on its own,
// outside the full help.
void ShowPro() {
  std::printf("\nUse -%s with one of the following projection types : \n", "pro");
  std::printf(" %8s, %8s\n", protostr(IO_ProSaxs), protostr(IO_ProWaxs));
}

void ShowAxis() {
  std::printf("\nUse -%s with one of the following axis types : \n", "axis");
  std::printf(" %8s, %8s, %8s\n", axistostr(IO_AxisTypeDistance), axistostr(IO_AxisTypeAngle),
              axistostr(IO_AxisTypeNumerator));
}

void ShowDataTypes() {
  std::printf("\n%s\n", "Conversion of file data types to internal data types");
  olm_showdatatypes(0);
}

void ShowOrvaImage() {
  std::printf("\n%s\n%s\n", "Predefined variables in expressions:", OrvaImageShow());
}

void ShowReplaceKeys() {
  const std::string keys = replacekey_show();
  std::printf("\n%s\n%s",
              "The following keys in square brackets are replaced by parameters:", keys.c_str());
  if (!keys.empty() && keys.back() != '\n') std::printf("\n");
}

void ShowVersions() {
  std::printf("%s (%s)\n", ORVAOPTION_DEFINITIONS_VERSION, orva_libversion());
  const char* const versions[] = {
      ORVAOPTION_REFSYS_VERSION, OrvaErrorVersion(),   OrvaInputVersion(),      OrvaOptionVersion(),
      OrvaImageVersion(),        OrvaRoutineVersion(), OrvaExpressionVersion(), olmio_version(),
  };
  for (const char* version : versions) {
    if (version[0] != '\0') std::printf("%s\n", version);
  }
}

void ShowHelp(const CmdBlk* pcb) {
  std::printf("\nMain    : %s\n", orva_progversion(pcb));
  std::printf("Usage   : %s %s\n", pcb->MainName ? pcb->MainName : "",
              pcb->MainHelp ? pcb->MainHelp : "");
  if (pcb->Help.V == 0) return;

  std::printf("\n");
  ShowVersions();

  ShowDataTypes();
  std::printf("\n%s\n", "List of options [<num of parameters>,<type>]");
  ShowOptions("-", pcb->co);
  if (pcb->ImgBlkLen > 0) ShowOptions("-o", pcb->io);
  if (pcb->ImgBlkLen > 1) {
    ShowOptions("-i<n>", pcb->io);
    OptDsc extra[1 + sizeof(ORVAOPTION_IMG_EXTRA) / sizeof(ORVAOPTION_IMG_EXTRA[0])];
    extra[0].npar = static_cast<int>(sizeof(extra) / sizeof(extra[0]));
    int e = 1;
    for (const OrvaOptionExtra& row : ORVAOPTION_IMG_EXTRA) {
      std::snprintf(extra[e].code, sizeof(extra[e].code), "%s", row.code);
      extra[e].ptyp = row.ptyp;
      extra[e++].npar = row.npar;
    }
    ShowOptions("-i<n>", extra);
  }

  std::printf("\nNumber of image blocks            : %d\n", pcb->ImgBlkLen);
  if (pcb->ImgBlkLen > 1) {
    std::printf("Maximum number <n> of input blocks: %d\n", pcb->ImgBlkLen - 1);
  }
  if (pcb->ImgBlkLen > 0) std::printf("Dummy file name                   : %s\n", DummyFileName);

  std::printf("\n");
  if (pcb->ImgBlkLen > 0) ShowModes();
  ShowSys();
  ShowOrvaImage();
  ShowReplaceKeys();
}

void PrintCommandBlock(const CmdBlk* cb) {
  const OrvaOptionPrinter p{"CommandBlock", ORVAOPTION_CMD_LABEL_WIDTH};
  p.print("Help", cb->Help);
  p.print("Prompt", cb->Prompt);
  p.print("RSys", cb->RSys);
  p.print("USys", cb->USys);
  p.print("GeneralBlock", cb->GeneralBlock);
  p.print("PassHeader", cb->PassHeader);
  p.print("CreateVariance", cb->CreateVariance);
  p.print("AntiAliased", cb->AntiAliased);
  p.print("VarianceWeight", cb->VarianceWeight);
  p.value("OutputDataType", -1, cb->OutputDataType.I, olm_datatype2string(cb->OutputDataType.V));
  p.print("OutputDataValueOffset", cb->OutputDataValueOffset);
  p.value("OutputCompression", -1, cb->OutputCompression.I,
          olm_compression2string(cb->OutputCompression.V));
  p.print("BslInputByteOrder", cb->BslInputByteOrder);
  p.print("MaxLineWidth", cb->MaxLineWidth);
  p.print("MinHeaderSize", cb->MinHeaderSize);
  p.print("CommonOrientation", cb->CommonOrientation);
  p.print("Beam", cb->Beam);
  p.print("Add", cb->Add);
  p.print("IPMin", cb->IPMin);
  p.print("Ave", cb->Ave);
  p.print("Shift", cb->Shift);
  for (int k = 0; k < IO_MaxFloatOpt; k++) {
    p.value("Arg", k, cb->Arg[k].I, orvaoption_format_float("%e", cb->Arg[k].V));
  }
  p.print("Flexp", cb->Flexp);
  p.print("Num", cb->Num);
  p.print("Lvexp", cb->Lvexp);
  p.print("Lin", cb->Lin);
  p.print("Flg", cb->Flg);
}

void PrintImageBlock(const ImgBlk* ib) {
  std::printf("Image Block (blkno = %d)\n", ib->blkno);
  // The label uses the number stored in the block, not its position in the caller's array.
  const OrvaOptionPrinter p{"ImageBlock[" + std::to_string(ib->blkno) + "]",
                            ORVAOPTION_IMG_LABEL_WIDTH};
  p.print("Name", ib->Name);
  p.print("FFirst", ib->FFirst);
  p.print("FLast", ib->FLast);
  p.print("FInc", ib->FInc);
  char mode[32];
  // The open mode is a set of bits and is shown in hexadecimal; "#" adds "0x" except for the value
  // 0, which prints as "0".
  std::snprintf(mode, sizeof(mode), "%#lx", static_cast<unsigned long>(ib->OpenMode.V));
  p.value("OpenMode", -1, ib->OpenMode.I, mode);
  p.print("Memory", ib->Memory);
  p.print("First", ib->First);
  p.print("Last", ib->Last);
  p.print("Inc", ib->Inc);
  p.print("MinClip", ib->MinClip);
  p.print("MaxClip", ib->MaxClip);
  p.print("Const", ib->Const);
  p.print("Factor", ib->Factor);
  p.print("Val", ib->Val);
  p.print("ErrVal", ib->ErrVal);
  p.print("Bin", ib->Bin);
  p.print("Ave", ib->Ave);
  p.print("Gnaw", ib->Gnaw);
  p.print("Title", ib->Title);
  p.print("Time", ib->Time);
  p.print("Dim", ib->Dim);
  p.print("Dummy", ib->Dummy);
  p.print("DDummy", ib->DDummy);
  p.print("Offset", ib->Offset);
  p.print("Center", ib->Center);
  p.print("BinSiz", ib->BinSiz);
  p.print("PixSiz", ib->PixSiz);
  p.print("SampleDistance", ib->SampleDistance);
  p.print("WaveLength", ib->WaveLength);
  p.print("DetRot", ib->DetRot);
  p.print("Orientation", ib->Orientation);
  p.print("IndexOrder", ib->IndexOrder);
  p.print("Projection", ib->Projection);
  p.print("AxisType", ib->AxisType);
  p.print("BeamCenter", ib->BeamCenter);
  p.print("BeamDistance", ib->BeamDistance);
  p.print("DetTilt", ib->DetTilt);
}

// Without image blocks (ib null) only the command block is printed. Otherwise ib must hold at
// least ImgBlkLen elements.
void PrintBlocks(const CmdBlk* pcb, const ImgBlk* ib) {
  PrintCommandBlock(pcb);
  for (int blkno = 0; ib != nullptr && blkno < pcb->ImgBlkLen; blkno++) {
    PrintImageBlock(&ib[blkno]);
  }
}

void PrintOptions(const char* dname, const OptDsc* dsc, int dscl) {
  std::printf("%20s\t\t    code      ptyp\t   npar      poff\n", dname);
  // Runs from the header entry 0 to dscl - 2, leaving out the last of dscl entries: a length of 5
  // prints entries 0 to 3. Unlike ShowOptions it takes its bound from the caller and also prints
  // codes that start with "#".
  for (int e = 0; e <= dscl - 2; e++) {
    if (dsc[e].code[0] == '\0') continue;
    std::printf("%20s[% 4d] %9s %9d % 9d\n", dname, e, dsc[e].code, dsc[e].ptyp, dsc[e].npar);
  }
}
