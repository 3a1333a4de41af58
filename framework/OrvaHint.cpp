// OrvaHint: hints after the report of a failure.
#include "framework/OrvaHint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaPipeline.h"

namespace {

// Bits of the header parameters.
constexpr uint32_t ORVAHINT_OFFSET = 1;
constexpr uint32_t ORVAHINT_CENTER = 2;
constexpr uint32_t ORVAHINT_DISTANCE = 4;
constexpr uint32_t ORVAHINT_PIXSIZ = 8;
constexpr uint32_t ORVAHINT_WAVELENGTH = 16;

// One line of the missing-parameter hint: printed when any parameter of need
// is missing; option is the image option's code after the block prefix.
struct OrvaHintParameterRow {
  uint32_t need;       // parameter bits the row gives
  const char* keys;    // header keys
  const char* option;  // option code ("cen": -i1cen, -ocen)
  const char* args;    // its arguments and what they mean
};
// The hint prints its lines in this order. A row stands for one bit, so a pair such as Center_1
// and Center_2 is named together even when one of the two is missing.
constexpr OrvaHintParameterRow ORVAHINT_PARAMETERS[] = {
    {ORVAHINT_OFFSET, "Offset_1, Offset_2", "off", "<o1> <o2>    offsets of the first pixel"},
    {ORVAHINT_CENTER, "Center_1, Center_2", "cen", "<c1> <c2>    beam centre (pixels)"},
    {ORVAHINT_DISTANCE, "SampleDistance", "dis", "<d>          sample distance (e.g. 0.5_m)"},
    {ORVAHINT_PIXSIZ, "PSize_1, PSize_2", "pix", "<p1> <p2>    pixel sizes (e.g. 100_um 100_um)"},
    {ORVAHINT_WAVELENGTH, "WaveLength", "wvl", "<w>          wavelength (e.g. 0.1_nm)"},
};

// The latest note of a block with missing parameters, kept from the place where the lack is found
// until the hint is composed. The defaults mean that nothing was noted, which gives no hint.
struct OrvaHintMissing {
  int blockno = -1;      // block whose parameters are missing, -1: none noted
  uint32_t missing = 0;  // parameter bits
};

OrvaHintMissing& orvahint_missing() {
  static OrvaHintMissing missing;
  return missing;
}

// Start of an image option for the block: 0 gives "-o" and 2 gives "-i2", so that appending the
// code "cen" makes "-ocen" or "-i2cen".
std::string orvahint_block_prefix(int blockno) {
  return blockno == 0 ? "-o" : "-i" + std::to_string(blockno);
}

std::string orvahint_missing_text() {
  const OrvaHintMissing& m = orvahint_missing();
  if (m.blockno < 0 || m.missing == 0) return "";
  const std::string prefix = orvahint_block_prefix(m.blockno);
  std::string text = "Hint: the header of the " + std::string(m.blockno == 0 ? "output" : "input") +
                     " image lacks parameters the projection needs; give them as options:\n";
  for (const OrvaHintParameterRow& row : ORVAHINT_PARAMETERS) {
    // The mask selects the rows: with missing = 6 (centre 2 and distance 4) the rows "cen" and
    // "dis" are printed and the other three are skipped.
    if (!(row.need & m.missing)) continue;
    char line[256];
    // The widths 20 and 8 line up the columns. snprintf cuts a longer line at the buffer's end
    // instead of overrunning it, so a much longer row also needs a larger buffer.
    std::snprintf(line, sizeof(line), "  %-20s %-8s %s\n", row.keys, (prefix + row.option).c_str(),
                  row.args);
    text += line;
  }
  // A calibration file gives the centre, distance, pixel sizes and wavelength at once.
  constexpr uint32_t poni_gives =
      ORVAHINT_CENTER | ORVAHINT_DISTANCE | ORVAHINT_PIXSIZ | ORVAHINT_WAVELENGTH;
  // The calibration option is offered for input blocks alone. Offsets are not in the mask, so an
  // input that lacks nothing but its offsets gets no such line.
  if (m.blockno > 0 && (m.missing & poni_gives)) {
    text += "  or all of them from a calibration file: " + prefix + "poni <file.poni>\n";
  }
  return text;
}

// A word of the command line that reads as an option: a sign and a letter.
bool orvahint_is_option_word(const char* word) {
  // The letter test keeps negative numbers such as "-5" and a lone "-" from counting as options;
  // for the latter word[1] is the terminating zero. The cast is needed because isalpha is
  // undefined for negative char values.
  return word && (word[0] == '-' || word[0] == '+') &&
         std::isalpha(static_cast<unsigned char>(word[1]));
}

std::string orvahint_lower(const char* word) {
  std::string s = word ? word : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every known option with the sign and block digit of word.
std::vector<std::string> orvahint_known_options(const std::string& word, const CmdBlk* pcb) {
  std::vector<std::string> names;
  const std::string sign = word.substr(0, 1);
  char digit = '1';
  // The block digit typed by the user is kept, so "-i2wvx" is compared with "-i2..." names. A word
  // without such a digit is compared with the names of block 1. The size test comes first so that
  // word[2] exists.
  if (word.size() > 2 && word[1] == 'i' && word[2] >= '1' && word[2] <= '9') digit = word[2];
  auto add = [&](const OptDsc* dsc, const std::string& prefix) {
    if (!dsc) return;
    // Entries start at index 1 and element 0 carries the bound in npar. Entries with an empty code
    // or one that starts with '#' are not offered as suggestions.
    for (int e = 1; e < dsc[0].npar; e++) {
      if (dsc[e].code[0] == '\0' || dsc[e].code[0] == '#') continue;
      names.push_back(prefix + dsc[e].code);
    }
  };
  add(pcb->co, sign);
  // Block options are added just for blocks the program has: a length of 1 means an output block
  // alone, and input names need at least 2. The order of the three calls matters, because names at
  // equal distance are later suggested in this order.
  if (pcb->ImgBlkLen > 0) add(pcb->io, sign + "o");
  if (pcb->ImgBlkLen > 1) add(pcb->io, sign + "i" + digit);
  return names;
}

std::string orvahint_unknown_option(const CmdBlk* pcb) {
  if (!pcb->argv || !pcb->parg_no) return "";
  const int k = *pcb->parg_no;
  // The index must lie within argv and past the program name before the word is used. A word that
  // does not look like an option gives "", and OrvaHintText then tries its other hints.
  if (k < 1 || k >= pcb->argc || !orvahint_is_option_word(pcb->argv[k])) return "";
  // The lower-case copy serves the search for near names; the hint itself quotes the word as it
  // was typed.
  const std::string word = orvahint_lower(pcb->argv[k]);
  std::string text = "Hint: " + std::string(pcb->argv[k]) + " is not an option of this program.";
  const std::vector<std::string> near = OrvaHintNearestOptions(word, pcb, 3);
  if (!near.empty()) {
    text += " Did you mean";
    // Joins the names as " a", " a or b" or " a, b or c": the last of several gets " or ", those
    // between get ", ".
    for (size_t i = 0; i < near.size(); i++)
      text += (i ? (i + 1 == near.size() ? " or " : ", ") : " ") + near[i];
    text += "?";
  }
  return text + "\n      --help shows the options most needed, +h lists them all.\n";
}

// A failure on a word after the first positional argument that reads as an option.
std::string orvahint_late_option(const CmdBlk* pcb, int first_arg) {
  const OrvaErrBlk& c = OrvaErrorContext();
  // The hint rests on the error message being exactly the offending word. A message with more text
  // around it matches no argument below and gives no hint.
  if (!c.HasMessage || !pcb->argv || !orvahint_is_option_word(c.Message.c_str())) return "";
  // Starts at the first positional argument, or at 1 when that index is not positive, so that the
  // program name is not compared.
  for (int k = first_arg > 0 ? first_arg : 1; k < pcb->argc && pcb->argv[k]; k++) {
    if (c.Message != pcb->argv[k]) continue;
    return "Hint: " + c.Message +
           " stands after the positional arguments, where an option is not read.\n"
           "      Options come first: " +
           std::string(pcb->MainName ? pcb->MainName : "") + " [options] <positional arguments>.\n";
  }
  return "";
}

std::string orvahint_image_protected(const ImgBlk ib[]) {
  const OrvaErrBlk& c = OrvaErrorContext();
  std::string name = "the output file";
  // The name comes from the error message if there is one, else from the output block's file name;
  // this general wording remains when both are empty.
  if (c.HasMessage && !c.Message.empty()) {
    name = c.Message;
  } else if (ib && ib[0].FileName[0]) {
    name = ib[0].FileName;
  }
  return "Hint: " + name +
         " holds this output image already and it is protected.\n"
         "      -omod n writes the output file anew (its images are lost); -ofst <n> writes from\n"
         "      image number n on, so that a number after its last image appends to it.\n";
}

std::string orvahint_output_is_input(const CmdBlk* pcb, const ImgBlk ib[]) {
  const OrvaErrBlk& c = OrvaErrorContext();
  if (!ib || c.ExternalError != IncompatibleOpeningModes) return "";
  const char* out = c.HasMessage ? c.Message.c_str() : ib[0].FileName;
  for (int k = 1; k < pcb->ImgBlkLen; k++) {
    // An input is passed over when both comparisons fail: the file names, and the names given for
    // the two blocks. A match in either one is enough to name it as the output's source.
    if (!orva_same_file_names(out, ib[k].FileName) &&
        !orva_same_file_names(ib[0].Name.V, ib[k].Name.V))
      continue;
    return "Hint: the output is the input (" +
           std::string(ib[k].FileName[0] ? ib[k].FileName : out) +
           ").\n"
           "      A file cannot be read and written in one run: give the output another name.\n";
  }
  return "";
}

// Keys compared by the geometry warning.
constexpr const char* ORVAHINT_GEOMETRY_KEYS[] = {
    "Dim_1",
    "Dim_2",
    "Offset_1",
    "Offset_2",
    "Center_1",
    "Center_2",
    "PSize_1",
    "PSize_2",
    "BSize_1",
    "BSize_2",
    "SampleDistance",
    "WaveLength",
    "DetectorRotation_1",
    "DetectorRotation_2",
    "DetectorRotation_3",
    "RasterOrientation",
};
constexpr const char* ORVAHINT_PROJECTION_KEY = "ProjectionType";

// Files the geometry warning has looked at in this run.
struct OrvaHintFiles {
  std::mutex lock;  // the writing of a series may run on another thread
  std::vector<std::string> names;
};

OrvaHintFiles& orvahint_files() {
  static OrvaHintFiles files;
  return files;
}

// One key of an image: present or not and its value (as text when it is no
// number). A failure other than the key's absence is left in errval, st.
struct OrvaHintKey {
  bool present = false;
  bool number = false;
  float value = 0.0f;
  std::string text;
};

// These three error values mean that the key, or the header it would be in, does not exist. The
// comparison treats that as a normal result, not as a failure.
bool orvahint_absent(int errval) {
  return errval == CouldNotFindSymbol || errval == CouldNotFindKeyword ||
         errval == CouldNotFindHeader;
}

// A numeric key is first read as a number. If it exists but does not convert, it is read again as
// text, so that two such values can still be compared. An absent key returns with present false
// and leaves errval and st untouched.
OrvaHintKey orvahint_key(int stream, int32_t number, const char* key, bool numeric, int& errval,
                         int& st) {
  OrvaHintKey k;
  int e = RoutineSucceeded, s = 0;
  if (numeric) {
    const int found = olm_read_header_float(stream, number, 1, key, &k.value, &e, &s);
    if (found && s == 0) {
      k.present = k.number = true;
      return k;
    }
    if (!found && orvahint_absent(e)) return k;
    // A failed conversion of an existing key is the one error that goes on to the text reading;
    // other errors are handed to the caller.
    if (!(found && e == NumberConversionFailed)) {
      errval = e;
      st = s;
      return k;
    }
  }
  char value[IO_len] = "";
  // Clears the conversion error of the first reading, so that the tests below see the result of
  // the second one alone.
  e = RoutineSucceeded;
  s = 0;
  const int found = olm_read_header_line(stream, number, 1, key, value, &e, &s);
  if (!found && orvahint_absent(e)) return k;
  if (s) {
    errval = e;
    st = s;
    return k;
  }
  k.present = true;
  k.text = value;
  return k;
}

// Two absent keys are the same and a key present on one side differs. Numbers are compared
// exactly, without a tolerance, and a number never equals a text.
bool orvahint_same(const OrvaHintKey& a, const OrvaHintKey& b) {
  if (a.present != b.present) return false;
  if (!a.present) return true;
  if (a.number && b.number) return a.value == b.value;
  return a.number == b.number && a.text == b.text;
}

}  // namespace

std::vector<std::string> OrvaHintGeometryDifferences(int stream, int32_t a, int32_t b,
                                                     int* pErrorValue, int* pstatus) {
  std::vector<std::string> keys;
  int errval = RoutineSucceeded, st = 0;
  // Returns false once a reading has failed, which stops the remaining comparisons and keeps the
  // first error for the caller.
  auto compare = [&](const char* key, bool numeric) {
    const OrvaHintKey ka = orvahint_key(stream, a, key, numeric, errval, st);
    if (st) return false;
    const OrvaHintKey kb = orvahint_key(stream, b, key, numeric, errval, st);
    if (st) return false;
    if (!orvahint_same(ka, kb)) keys.push_back(key);
    return true;
  };
  bool ok = true;
  for (const char* key : ORVAHINT_GEOMETRY_KEYS)
    if (ok) ok = compare(key, true);
  if (ok) compare(ORVAHINT_PROJECTION_KEY, false);
  *pErrorValue = errval;
  *pstatus = st;
  // After a failure the list would cover just the keys compared so far, so it is dropped rather
  // than taken for a full result.
  if (st) keys.clear();
  return keys;
}

void OrvaHintGeometry(int stream, const char* file_name, int32_t number, int* pErrorValue,
                      int* pstatus) {
  *pErrorValue = RoutineSucceeded;
  *pstatus = 0;
  if (stream < 0 || !file_name || !file_name[0]) return;
  OrvaHintFiles& files = orvahint_files();
  {
    // The lock covers the list of names and not the header reading below. The name is entered
    // before the check, so a file is not looked at again even if the check then fails or finds no
    // other image.
    const std::lock_guard<std::mutex> guard(files.lock);
    if (std::find(files.names.begin(), files.names.end(), file_name) != files.names.end()) return;
    try {
      files.names.emplace_back(file_name);
    } catch (const std::bad_alloc&) {
      return;  // the check is left out rather than the image
    }
  }
  // At the first write of the run every other image of the file was there before.
  int errval = RoutineSucceeded, st = 0;
  const int32_t* numbers = olm_block_numbers(stream, 1, &errval, &st);
  if (!numbers) {
    // No chain, or block keys that are no numbers: nothing to compare with.
    if (errval != CouldNotUpdateChainInfo) {
      *pErrorValue = errval;
      *pstatus = st;
    }
    return;
  }
  int32_t other = 0;
  bool found = false;
  // Element 0 is the count and the image numbers follow from index 1. With {3, 1, 2, 3} and number
  // 1 the loop stops at image 2.
  for (int32_t k = 1; k <= numbers[0] && !found; k++) {
    if (numbers[k] == number) continue;
    other = numbers[k];
    found = true;
  }
  if (!found) return;
  const std::vector<std::string> keys =
      OrvaHintGeometryDifferences(stream, other, number, pErrorValue, pstatus);
  // An empty list means equal geometry or a failed reading; in the second case the error is
  // already in the caller's variables.
  if (keys.empty()) return;
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  std::fprintf(stderr,
               "WARNING: %s holds images of another geometry: image %ld written now differs from "
               "image %ld in %s\n",
               file_name, static_cast<long>(number), static_cast<long>(other), list.c_str());
}

void OrvaHintMissingParameters(int blockno, const ImgHeadBlk& b, const OrvaHintNeed& need) {
  uint32_t missing = 0;
  for (int c = 1; c <= 2; c++) {
    // A flag of 0 marks a value that is not set; 1 and -1 both count as given. One unset axis is
    // enough to set the bit of the pair.
    if (need.offset && !b.Offset[c].I) missing |= ORVAHINT_OFFSET;
    if (need.center && !b.Center[c].I) missing |= ORVAHINT_CENTER;
    if (need.pixsiz && !b.PixSiz[c].I) missing |= ORVAHINT_PIXSIZ;
  }
  if (need.distance && !b.SampleDistance.I) missing |= ORVAHINT_DISTANCE;
  if (need.wavelength && !b.WaveLength.I) missing |= ORVAHINT_WAVELENGTH;
  // Stored even when nothing is missing, so that an earlier note cannot show up in a later hint.
  orvahint_missing() = {blockno, missing};
}

// The first hint that gives a text wins. The late-option test runs for any failure status and
// comes before the three tied to one status, so a misplaced option is named rather than its
// consequence.
std::string OrvaHintText(int status, const CmdBlk* pcb, const ImgBlk ib[], int first_arg) {
  if (status == Success || status == StoppedAfterHelp || !pcb) return "";
  std::string text;
  if (status == NoOption) text = orvahint_unknown_option(pcb);
  if (text.empty()) text = orvahint_late_option(pcb, first_arg);
  if (text.empty() && status == ImageProtected) text = orvahint_image_protected(ib);
  if (text.empty() && status == ExternalErrorReport) text = orvahint_output_is_input(pcb, ib);
  if (text.empty() && status == Failed) text = orvahint_missing_text();
  return text;
}

void OrvaHintPrint(const std::string& hint) {
  if (hint.empty()) return;
  std::fprintf(stderr, "\n%s", hint.c_str());
}

// Keeps one row of the distance table: after pass i, row[j] is the distance between the first i
// characters of a and the first j of b.
size_t OrvaHintEditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      // The old value must be saved before it is overwritten, since it is the diagonal neighbour
      // of the next column. Exchanged letters cost two steps: "cne" against "cen" gives 2.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> OrvaHintNearestOptions(const std::string& word, const CmdBlk* pcb,
                                                size_t max_count) {
  if (word.size() < 2) return {};
  // A word of 6 characters allows 2 edits and one of 9 allows 3. The minimum of 2 lets a short
  // word with two exchanged letters still find its option.
  const size_t limit = std::max<size_t>(2, word.size() / 3);
  std::vector<std::pair<size_t, std::string>> scored;
  for (const std::string& name : orvahint_known_options(word, pcb)) {
    const size_t d = OrvaHintEditDistance(word, name);
    if (d <= limit) scored.emplace_back(d, name);
  }
  // Stable, so that names at equal distance stay in table order and the suggestions do not vary.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> near;
  for (const auto& s : scored) {
    if (near.size() >= max_count) break;
    // A name that arises twice, for example from two tables, is offered once and does not use up a
    // second place of max_count.
    if (std::find(near.begin(), near.end(), s.second) == near.end()) near.push_back(s.second);
  }
  return near;
}

void OrvaHintReset() {
  orvahint_missing() = {};
  // The names are cleared in place under the lock; the struct cannot be assigned anew because it
  // holds a mutex.
  OrvaHintFiles& files = orvahint_files();
  const std::lock_guard<std::mutex> guard(files.lock);
  files.names.clear();
}
