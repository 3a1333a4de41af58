// poni: calibration files of the field's powder-calibration tool and their conversion into
// tarvex's header values.
#include "datalib/poni.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/rot3d.h"
#include "datalib/strlib.h"
#include "datalib/sx.h"

namespace {

constexpr const char* PONI_VERSION = "poni : V1.0 (tarvex developers) 2027-01-02";
// The size is checked after the whole file has been read: 1048576 bytes still pass, and one byte
// more gives PONI_CANNOT_OPEN.
constexpr size_t PONI_MAX_FILE = 1u << 20;  // a calibration file is a few hundred bytes
// Bounds the recursion of PoniJson::value. Members of the outermost object start at depth 1, so a
// value at depth 17 makes the whole text fail.
constexpr int PONI_MAX_DEPTH = 16;          // nesting of JSON values

// Indexed by the error value itself, so the order must follow the PONI_* constants of the header.
constexpr const char* PONI_ERROR_TEXTS[] = {"success",
                                            "cannot be read",
                                            "missing key",
                                            "unknown version",
                                            "Detector_config is not valid JSON",
                                            "not a finite number",
                                            "orientation outside 1 to 8",
                                            "geometry cannot be converted"};

// tarvex raster orientation of each orientation 1 .. 8 of the calibration tool (index - 1).
// Its orientation 3 is the tool's own frame (rows along x1, columns along x2), tarvex's 1.
constexpr int32_t PONI_RASTER_OF[8] = {4, 3, 1, 2, 8, 7, 5, 6};

// Detectors whose files carry no pixel sizes ("Detector_config: {}"): the
// pixel sizes along x1 and x2 [m] and the rows and columns. Names are compared
// without case, blanks, '_', '-' and a "CdTe" (the sensor does not change them).
struct PoniDetector {
  // Has to be stored in the reduced form that poni_known_detector builds (lower case, no
  // separators, no "cdte"), because the comparison is exact.
  const char* name;
  double pixel1, pixel2;
  int32_t shape1, shape2;
};

constexpr PoniDetector PONI_DETECTORS[] = {
    {"pilatus100k", 172e-6, 172e-6, 195, 487},   {"pilatus200k", 172e-6, 172e-6, 407, 487},
    {"pilatus300k", 172e-6, 172e-6, 619, 487},   {"pilatus300kw", 172e-6, 172e-6, 195, 1475},
    {"pilatus900kw", 172e-6, 172e-6, 195, 4439}, {"pilatus1m", 172e-6, 172e-6, 1043, 981},
    {"pilatus2m", 172e-6, 172e-6, 1679, 1475},   {"pilatus6m", 172e-6, 172e-6, 2527, 2463},
    {"eiger500k", 75e-6, 75e-6, 514, 1030},      {"eiger1m", 75e-6, 75e-6, 1065, 1030},
    {"eiger4m", 75e-6, 75e-6, 2167, 2070},       {"eiger9m", 75e-6, 75e-6, 3269, 3110},
    {"eiger16m", 75e-6, 75e-6, 4371, 4150},      {"eiger2500k", 75e-6, 75e-6, 512, 1028},
    {"eiger21m", 75e-6, 75e-6, 1062, 1028},      {"eiger21mw", 75e-6, 75e-6, 512, 2068},
    {"eiger22mw", 75e-6, 75e-6, 512, 4148},      {"eiger24m", 75e-6, 75e-6, 2162, 2068},
    {"eiger29m", 75e-6, 75e-6, 3262, 3108},      {"eiger216m", 75e-6, 75e-6, 4362, 4148},
};

// ---------------------------------------------------------------------------
// Text helpers.

std::string poni_trim(const std::string& s) {
  // [a, b) is the part kept. A text of blanks ends with a == b and gives an empty string. The
  // casts to unsigned char matter because isspace is undefined for negative char values.
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string poni_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole text as a finite double.
bool poni_number(const std::string& text, double* pvalue) {
  // strtod stops at the first character it cannot use, so "0.1 m" fails the end test. It also
  // reads "nan" and "inf" and returns infinity on overflow, which isfinite rejects. On failure
  // *pvalue keeps its old value.
  const std::string t = poni_trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
  *pvalue = v;
  return true;
}

// pmessage may be null, perrval may not. The void return type lets void callers report and leave
// in one return statement.
void poni_fail(int errval, const std::string& message, std::string* pmessage, int* perrval) {
  *perrval = errval;
  if (pmessage) *pmessage = message;
}

// The known detector of a "Detector" text, or null.
const PoniDetector* poni_known_detector(const std::string& name) {
  // "Eiger2 CdTe 1M-W" becomes "eiger2cdte1mw", then "eiger21mw", which is in the table.
  // Separators go first, so "Cd-Te" is removed as well. An empty name matches no entry. The result
  // points into the constant table and needs no release.
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '-') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t cdte = key.find("cdte");
  if (cdte != std::string::npos) key.erase(cdte, 4);
  for (const PoniDetector& d : PONI_DETECTORS) {
    if (key == d.name) return &d;
  }
  return nullptr;
}

// The pixel sizes and shape of a known detector (none: nothing).
void poni_use_detector(const PoniDetector* known, PoniCalibration* cal) {
  if (!known) return;
  cal->pixel1 = known->pixel1;
  cal->pixel2 = known->pixel2;
  cal->shape1 = known->shape1;
  cal->shape2 = known->shape2;
}

// ---------------------------------------------------------------------------
// The detector configuration: a JSON object whose members of interest are numbers, arrays of
// numbers and strings. Other values are parsed and skipped.

struct PoniJsonValue {
  // An object, null, true and false all end as Other, which lets poni_config treat a null
  // orientation or max_shape as not given.
  enum Kind { Number, Text, Array, Other } kind = Other;
  double number = 0.0;
  std::string text;
  std::vector<double> numbers;  // an array's numeric elements
  // Kept beside numbers because non-numeric elements are dropped there: [1043, null, 981] has
  // count 3 but two numbers.
  size_t count = 0;             // an array's elements
};

struct PoniJson {
  // Borrowed, so the text must outlive the reader. The methods move pos forward through it, and
  // after a false return pos may stand in the middle of a token, so callers give up instead of
  // trying another reading.
  const std::string& s;
  size_t pos = 0;
  void space() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // Blanks are skipped even when c is not found, but the differing character stays unread. Callers
  // can therefore test for an optional ',' or '}' and carry on.
  bool eat(char c) {
    space();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // out may be null when the text is not wanted, as for the member names of nested objects. It is
  // written only after the closing quote has been found.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    std::string text;
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] == '\\') {
        if (++pos >= s.size()) return false;
        const char e = s[pos];
        if (e == 'u') {
          // pos stands on the 'u' and moves to the last of the four digits; the shared ++pos below
          // then leaves the escape. With 'u' at 10, pos becomes 14 and then 15. The character
          // itself is replaced by '?'.
          if (pos + 4 >= s.size()) return false;
          pos += 4;
          text += '?';
        } else {
          text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      } else {
        text += s[pos];
      }
      ++pos;
    }
    // The loop also ends at the end of the text, which means that the closing quote is absent.
    if (pos >= s.size()) return false;
    ++pos;
    if (out) *out = text;
    return true;
  }
  // Chooses the kind by the first character and leaves pos just behind the value. out must be
  // freshly constructed, since array elements are added to what it already holds.
  bool value(PoniJsonValue* out, int depth) {
    if (depth > PONI_MAX_DEPTH) return false;
    space();
    if (pos >= s.size()) return false;
    const char c = s[pos];
    if (c == '"') {
      out->kind = PoniJsonValue::Text;
      return string(&out->text);
    }
    if (c == '{') {
      ++pos;
      out->kind = PoniJsonValue::Other;
      // The empty object needs its own test because the loop below demands at least one member.
      if (eat('}')) return true;
      do {
        PoniJsonValue member;
        // Nested members are thrown away, yet they must parse, or the end of the object could not
        // be found. A comma before '}' fails here because string() then expects a quote.
        if (!string(nullptr) || !eat(':') || !value(&member, depth + 1)) return false;
      } while (eat(','));
      return eat('}');
    }
    if (c == '[') {
      ++pos;
      out->kind = PoniJsonValue::Array;
      if (eat(']')) return true;
      do {
        PoniJsonValue element;
        if (!value(&element, depth + 1)) return false;
        ++out->count;
        if (element.kind == PoniJsonValue::Number) out->numbers.push_back(element.number);
      } while (eat(','));
      return eat(']');
    }
    // Compared before strtod gets its turn. Near the end of the text compare sees fewer than n
    // characters and simply reports a difference.
    for (const char* word : {"null", "true", "false"}) {
      const size_t n = std::strlen(word);
      if (s.compare(pos, n, word) == 0) {
        pos += n;
        out->kind = PoniJsonValue::Other;
        return true;
      }
    }
    // strtod needs the terminating null that c_str() provides. It also accepts "NaN" and
    // "Infinity", so a Number need not be finite and users of the value must check it.
    const char* start = s.c_str() + pos;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    if (end == start) return false;
    pos += static_cast<size_t>(end - start);
    out->kind = PoniJsonValue::Number;
    out->number = v;
    return true;
  }
};

// Members of a JSON object text (lower-case names); false when it does not parse.
bool poni_json_object(const std::string& text, std::map<std::string, PoniJsonValue>* members) {
  PoniJson json{text};
  if (!json.eat('{')) return false;
  // "{}" is valid and yields no members; poni_config then relies on the detector table.
  if (!json.eat('}')) {
    do {
      // Names are stored in lower case, and a repeated name, even in other case, replaces the
      // earlier value.
      std::string name;
      PoniJsonValue v;
      if (!json.string(&name) || !json.eat(':') || !json.value(&v, 1)) return false;
      (*members)[poni_lower(name)] = v;
    } while (json.eat(','));
    if (!json.eat('}')) return false;
  }
  json.space();
  // Anything but blanks after the closing brace makes the text invalid. The members read so far
  // stay in the map on failure, so it is to be used only after true.
  return json.pos == text.size();
}

// ---------------------------------------------------------------------------
// Parsing.

using PoniKeys = std::map<std::string, std::string>;

// A required (or, with optional, possibly absent) number of the file.
bool poni_key_number(const PoniKeys& keys, const char* key, const char* shown, bool optional,
                     double* pvalue, std::string* pmessage, int* perrval) {
  // key is the lower-case form under which poni_parse stores it, shown the spelling for messages.
  // An absent optional key leaves *pvalue as it was, which keeps a table's pixel size or the
  // default 0. An optional key that is present but malformed still fails.
  auto it = keys.find(key);
  if (it == keys.end()) {
    if (optional) return true;
    poni_fail(PONI_MISSING_KEY, std::string("missing key ") + shown, pmessage, perrval);
    return false;
  }
  if (!poni_number(it->second, pvalue)) {
    poni_fail(PONI_BAD_NUMBER,
              std::string("key ") + shown + ": not a finite number (" + it->second + ")", pmessage,
              perrval);
    return false;
  }
  return true;
}

// The path for versions 2 and 2.1. cal->detector must already be set, because the table lookup
// depends on it. Values are written as they are accepted, so *cal can be partly filled after a
// failure.
bool poni_config(const PoniKeys& keys, PoniCalibration* cal, std::string* pmessage, int* perrval) {
  auto it = keys.find("detector_config");
  if (it == keys.end()) {
    poni_fail(PONI_MISSING_KEY, "missing key Detector_config", pmessage, perrval);
    return false;
  }
  std::map<std::string, PoniJsonValue> members;
  if (!poni_json_object(poni_trim(it->second), &members)) {
    poni_fail(PONI_BAD_CONFIG, "key Detector_config: not valid JSON (" + it->second + ")", pmessage,
              perrval);
    return false;
  }
  const struct {
    const char* name;
    double* target;
  } sizes[] = {{"pixel1", &cal->pixel1}, {"pixel2", &cal->pixel2}};
  const PoniDetector* known = poni_known_detector(cal->detector);
  // The table is consulted before the explicit members so that these can override it. "{}" with an
  // Eiger 4M gives 75e-6 m and 2167 by 2070 pixels, and a max_shape below would still replace that
  // shape.
  if (!members.count("pixel1") && !members.count("pixel2")) poni_use_detector(known, cal);
  for (const auto& size : sizes) {
    auto m = members.find(size.name);
    if (m == members.end() && known) continue;
    if (m == members.end()) {
      poni_fail(PONI_MISSING_KEY, std::string("missing key Detector_config ") + size.name, pmessage,
                perrval);
      return false;
    }
    if (m->second.kind != PoniJsonValue::Number || !std::isfinite(m->second.number)) {
      poni_fail(PONI_BAD_NUMBER,
                std::string("key Detector_config ") + size.name + ": not a finite number", pmessage,
                perrval);
      return false;
    }
    *size.target = m->second.number;
  }
  auto shape = members.find("max_shape");
  if (shape != members.end() && shape->second.kind == PoniJsonValue::Array) {
    const std::vector<double>& n = shape->second.numbers;
    // The comparisons are written as negations so that NaN fails too. The upper bound is the
    // largest int32_t, which keeps the casts below defined, and floor rejects counts such as
    // 1043.5.
    if (shape->second.count != 2 || n.size() != 2 || !(n[0] >= 1 && n[0] <= 2147483647.0) ||
        !(n[1] >= 1 && n[1] <= 2147483647.0) || n[0] != std::floor(n[0]) ||
        n[1] != std::floor(n[1])) {
      poni_fail(PONI_BAD_CONFIG, "key Detector_config max_shape: not two pixel counts", pmessage,
                perrval);
      return false;
    }
    cal->shape1 = static_cast<int32_t>(n[0]);
    cal->shape2 = static_cast<int32_t>(n[1]);
  }
  auto ori = members.find("orientation");
  // Null counts as absent and keeps the default 3. A quoted "3" is of kind Text and is refused.
  if (ori != members.end() && ori->second.kind != PoniJsonValue::Other) {
    const double o = ori->second.number;
    if (ori->second.kind != PoniJsonValue::Number || !(o >= 1 && o <= 8) || o != std::floor(o)) {
      poni_fail(PONI_BAD_ORIENTATION, "key Detector_config orientation: outside 1 to 8", pmessage,
                perrval);
      return false;
    }
    cal->orientation = static_cast<int32_t>(o);
    cal->has_orientation = true;
  }
  return true;
}

// tarvex's rotation matrix (stored column by column) of the calibration's rotations:
// P Rcal P^-1 with Rcal = R3(rot3) R2(-rot2) R1(-rot1) and P the exchange of axes 1 and 2
// with axis 3 reversed.
void poni_tarvex_matrix(double rot1, double rot2, double rot3, double R[3][3]) {
  const double angles[3] = {-rot1, -rot2, rot3};
  double C[3][3];
  rot3d_matrix(angles, C);
  // P = [[0,1,0],[1,0,0],[0,0,-1]] on both sides: rows and columns 0 and 1 exchange, and the
  // elements of row 2 and of column 2 change sign (element (2,2) twice).
  const int perm[3] = {1, 0, 2};
  // The first index is the column. For example R[2][0] = -C[2][1], while R[2][2] = C[2][2] because
  // its two signs cancel.
  const double sign[3] = {1.0, 1.0, -1.0};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) R[c][r] = sign[r] * sign[c] * C[perm[c]][perm[r]];
}

}  // namespace

const char* poni_errval2str(int errval) {
  // Taken from the table, so the accepted range grows with it.
  constexpr int n = static_cast<int>(sizeof(PONI_ERROR_TEXTS) / sizeof(PONI_ERROR_TEXTS[0]));
  return errval >= 0 && errval < n ? PONI_ERROR_TEXTS[errval] : "error value";
}

void poni_parse(const std::string& text, PoniCalibration* cal, std::string* pmessage,
                int* perrval) {
  *perrval = PONI_SUCCESS;
  *cal = PoniCalibration{};
  // All lines are collected before any is interpreted, so the order of keys in the file does not
  // matter. When a key occurs twice, the later line wins.
  PoniKeys keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Splitting at the first colon keeps the colons inside a JSON value: {"pixel1": 7.5e-05} stays
    // whole as the value of Detector_config.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    keys[poni_lower(poni_trim(line.substr(0, colon)))] = poni_trim(line.substr(colon + 1));
  }
  // Without this key the default version 1 stands. The text must match exactly, so "2.0" is an
  // unknown version.
  auto version = keys.find("poni_version");
  if (version != keys.end()) {
    const std::string v = version->second;
    if (v == "1") {
      cal->version = 1;
    } else if (v == "2") {
      cal->version = 2;
    } else if (v == "2.1") {
      cal->version = 21;
    } else {
      return poni_fail(PONI_BAD_VERSION, "key poni_version: unknown version " + v, pmessage,
                       perrval);
    }
  }
  // Must precede both branches below, which look up the pixel sizes by this name.
  if (auto d = keys.find("detector"); d != keys.end()) cal->detector = d->second;
  if (cal->version == 1) {
    // The table goes in first and PixelSize1/2 then override it. For a known detector these keys
    // become optional; the shape can come from the table alone.
    const PoniDetector* known = poni_known_detector(cal->detector);
    poni_use_detector(known, cal);
    if (!poni_key_number(keys, "pixelsize1", "PixelSize1", known != nullptr, &cal->pixel1, pmessage,
                         perrval) ||
        !poni_key_number(keys, "pixelsize2", "PixelSize2", known != nullptr, &cal->pixel2, pmessage,
                         perrval))
      return;
  } else if (!poni_config(keys, cal, pmessage, perrval)) {
    return;
  }
  // "dist" is used only when "distance" is absent. With neither present the lookup fails under the
  // name Distance.
  const char* distance_key = keys.count("distance") || !keys.count("dist") ? "distance" : "dist";
  const struct {
    const char* key;
    const char* shown;
    double* target;
    bool optional;
  } numbers[] = {
      {distance_key, "Distance", &cal->distance, false},
      {"poni1", "Poni1", &cal->poni1, false},
      {"poni2", "Poni2", &cal->poni2, false},
      {"rot1", "Rot1", &cal->rot1, false},
      {"rot2", "Rot2", &cal->rot2, false},
      {"rot3", "Rot3", &cal->rot3, false},
      {"wavelength", "Wavelength", &cal->wavelength, true},
  };
  // The first bad entry in table order ends the parse, so a single problem is reported even when
  // several keys are wrong.
  for (const auto& n : numbers) {
    if (!poni_key_number(keys, n.key, n.shown, n.optional, n.target, pmessage, perrval)) return;
  }
}

void poni_read_file(const char* fname, PoniCalibration* cal, std::string* pmessage, int* perrval) {
  *perrval = PONI_SUCCESS;
  // A null fname becomes an empty name, which cannot be opened and so ends in PONI_CANNOT_OPEN.
  const std::string name = fname ? fname : "";
  // Binary mode passes carriage returns through; poni_trim removes them from the line ends later.
  std::ifstream in(name, std::ios::binary);
  std::string text;
  if (in) {
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  if (!in || text.size() > PONI_MAX_FILE) {
    poni_fail(PONI_CANNOT_OPEN, name + ": cannot be read as a calibration file", pmessage, perrval);
    return;
  }
  // Collected locally so that the file name can be put in front. The caller's string stays
  // untouched on success.
  std::string message;
  poni_parse(text, cal, &message, perrval);
  if (*perrval != PONI_SUCCESS && pmessage) *pmessage = name + ": " + message;
}

void poni_to_geometry(const PoniCalibration& cal, PoniGeometry* geo, std::string* pmessage,
                      int* perrval) {
  *perrval = PONI_SUCCESS;
  *geo = PoniGeometry{};
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes, before the
  // divisions below.
  if (!(cal.pixel1 > 0.0) || !(cal.pixel2 > 0.0)) {
    return poni_fail(PONI_BAD_GEOMETRY, "pixel sizes must be positive", pmessage, perrval);
  }
  if (cal.orientation < 1 || cal.orientation > 8) {
    return poni_fail(PONI_BAD_ORIENTATION, "orientation outside 1 to 8", pmessage, perrval);
  }
  const int32_t ori = PONI_RASTER_OF[cal.orientation - 1];
  // A flipped raster counts the centre from the opposite edge, which takes the number of pixels.
  // Raster orientation 1 skips the transformation and works without a shape.
  if (ori != 1 && (cal.shape1 <= 0 || cal.shape2 <= 0)) {
    return poni_fail(
        PONI_BAD_GEOMETRY,
        "orientation " + std::to_string(cal.orientation) + " needs Detector_config max_shape",
        pmessage, perrval);
  }
  double R[3][3];
  poni_tarvex_matrix(cal.rot1, cal.rot2, cal.rot3, R);
  double angles[3];
  if (rot3d_angles(angles, R) != 0) {
    return poni_fail(PONI_BAD_GEOMETRY, "the rotations give no rotation matrix", pmessage, perrval);
  }
  // The geometry in orientation 1, then expressed in the file's orientation by the detector
  // parameter code, exactly as the framework reorients images.
  PoniGeometry std1;
  // Metres divided by metres per pixel, with the axes crossed: poni2 = 0.086 and pixel2 = 172e-6
  // give center_1 = 500. No half pixel is added, as both values count from the detector's corner.
  std1.center_1 = cal.poni2 / cal.pixel2;
  std1.center_2 = cal.poni1 / cal.pixel1;
  std1.sample_distance = cal.distance;
  std1.rotation_1 = angles[0];
  std1.rotation_2 = angles[1];
  std1.rotation_3 = angles[2];
  std1.psize_1 = cal.pixel2;
  std1.psize_2 = cal.pixel1;
  std1.wavelength = cal.wavelength;
  std1.dim_1 = cal.shape2;
  std1.dim_2 = cal.shape1;
  SXParams in;
  poni_geometry_to_params(std1, &in);
  // The copy is the result for raster orientation 1, where no transformation runs.
  SXParams out = in;
  int err = SX_SUCCESS;
  if (ori != 1 && !sx_tf_params(&out, &in, ori, 1, &err)) {
    return poni_fail(PONI_BAD_GEOMETRY, "orientation cannot be applied", pmessage, perrval);
  }
  poni_params_to_geometry(out, geo);
  // Restored after poni_params_to_geometry, which resets *geo and derives has_orientation from the
  // raster value. A file that states orientation 3 arrives as raster 1 and would otherwise lose
  // the flag.
  geo->wavelength = cal.wavelength;
  geo->has_orientation = cal.has_orientation;
}

void poni_geometry_to_params(const PoniGeometry& geo, SXParams* params) {
  SXParams& p = *params;
  // Has to come first, so that fields not assigned below hold their initial state. The braces hold
  // a value and the flag that marks it as given.
  sx_init_params(&p);
  p.pro = {1, 1};
  p.ori = {geo.orientation, 1};
  p.dim1 = {geo.dim_1, 1};
  p.dim2 = {geo.dim_2, 1};
  p.pix1 = {geo.psize_1, 1};
  p.pix2 = {geo.psize_2, 1};
  p.cen1 = {geo.center_1, 1};
  p.cen2 = {geo.center_2, 1};
  p.dis = {geo.sample_distance, 1};
  p.rot1 = {geo.rotation_1, 1};
  p.rot2 = {geo.rotation_2, 1};
  p.rot3 = {geo.rotation_3, 1};
  // An unknown wavelength stays unflagged, and poni_params_to_geometry turns that back into 0.
  if (geo.wavelength > 0.0) p.wvl = {geo.wavelength, 1};
}

void poni_params_to_geometry(const SXParams& p, PoniGeometry* geo) {
  *geo = PoniGeometry{};
  geo->center_1 = p.cen1.V;
  geo->center_2 = p.cen2.V;
  geo->sample_distance = p.dis.V;
  geo->rotation_1 = p.rot1.V;
  geo->rotation_2 = p.rot2.V;
  geo->rotation_3 = p.rot3.V;
  geo->psize_1 = p.pix1.V;
  geo->psize_2 = p.pix2.V;
  geo->wavelength = p.wvl.I ? p.wvl.V : 0.0;
  geo->orientation = p.ori.V;
  geo->has_orientation = p.ori.V != 1;
  geo->dim_1 = p.dim1.V;
  geo->dim_2 = p.dim2.V;
}

void poni_from_geometry(const PoniGeometry& geo, PoniCalibration* cal, std::string* pmessage,
                        int* perrval) {
  *perrval = PONI_SUCCESS;
  *cal = PoniCalibration{};
  // Searches PONI_RASTER_OF backwards. Its entries are 1 to 8 without repeats, so at most one e
  // matches: raster 1 gives 3 and raster 4 gives 1. A value outside the range leaves 0.
  int32_t exif = 0;
  for (int32_t e = 1; e <= 8; ++e)
    if (PONI_RASTER_OF[e - 1] == geo.orientation) exif = e;
  if (exif == 0) {
    return poni_fail(PONI_BAD_ORIENTATION, "raster orientation outside 1 to 8", pmessage, perrval);
  }
  if (geo.orientation != 1 && (geo.dim_1 <= 0 || geo.dim_2 <= 0)) {
    return poni_fail(PONI_BAD_GEOMETRY, "a reoriented image needs its dimensions", pmessage,
                     perrval);
  }
  SXParams in;
  poni_geometry_to_params(geo, &in);
  SXParams out = in;
  int err = SX_SUCCESS;
  // Here the target is raster orientation 1, the frame in which the formulas below hold. From this
  // point the values must be taken from out, not from geo.
  if (geo.orientation != 1 && !sx_tf_params(&out, &in, 1, 1, &err)) {
    return poni_fail(PONI_BAD_GEOMETRY, "orientation cannot be applied", pmessage, perrval);
  }
  if (!(out.pix1.V > 0.0) || !(out.pix2.V > 0.0)) {
    return poni_fail(PONI_BAD_GEOMETRY, "pixel sizes must be positive", pmessage, perrval);
  }
  // Rcal = P^-1 R P with P its own inverse; its angles are (-rot1, -rot2, rot3).
  const double tangles[3] = {out.rot1.V, out.rot2.V, out.rot3.V};
  double R[3][3];
  rot3d_matrix(tangles, R);
  double C[3][3];
  // The same exchange and signs as in poni_tarvex_matrix. The two places must stay in step, or a
  // calibration converted there and back would change its rotations.
  const int perm[3] = {1, 0, 2};
  const double sign[3] = {1.0, 1.0, -1.0};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) C[c][r] = sign[r] * sign[c] * R[perm[c]][perm[r]];
  double a[3];
  if (rot3d_angles(a, C) != 0) {
    return poni_fail(PONI_BAD_GEOMETRY, "the rotations give no rotation matrix", pmessage, perrval);
  }
  // Version 2.1 is chosen when an orientation has to be recorded; version 2 suffices for raster 1,
  // whose exif value 3 is also the default.
  cal->version = geo.orientation == 1 ? 2 : 21;
  // Axes cross back: tarvex's axis 2 holds the rows, the tool's x1.
  cal->pixel1 = out.pix2.V;
  cal->pixel2 = out.pix1.V;
  cal->shape1 = static_cast<int32_t>(out.dim2.V);
  cal->shape2 = static_cast<int32_t>(out.dim1.V);
  cal->orientation = exif;
  cal->has_orientation = geo.orientation != 1;
  cal->distance = out.dis.V;
  // Undoes the division in poni_to_geometry: 500 pixels of 172e-6 m give 0.086 m.
  cal->poni1 = out.cen2.V * out.pix2.V;
  cal->poni2 = out.cen1.V * out.pix1.V;
  // Negating a zero would give -0.0. The test holds for both signs of zero and yields a plain 0.0.
  cal->rot1 = a[0] == 0.0 ? 0.0 : -a[0];
  cal->rot2 = a[1] == 0.0 ? 0.0 : -a[1];
  cal->rot3 = a[2];
  cal->wavelength = geo.wavelength;
}

void poni_read_geometry(const char* fname, PoniGeometry* geo, std::string* pmessage, int* perrval) {
  PoniCalibration cal;
  poni_read_file(fname, &cal, pmessage, perrval);
  // After a failed read *geo is left untouched; a failed conversion, in contrast, has already
  // reset it.
  if (*perrval != PONI_SUCCESS) return;
  std::string message;
  poni_to_geometry(cal, geo, &message, perrval);
  // fname cannot be null here, since poni_read_file has already failed for a null name. The prefix
  // is added because the texts of poni_to_geometry carry no file name.
  if (*perrval != PONI_SUCCESS && pmessage) *pmessage = std::string(fname) + ": " + message;
}

const char* poni_version() {
  return PONI_VERSION;
}
