// filename: takes user-given file names apart and builds paths.
#include "datalib/filename.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Turns a user-given name into a path and cuts parts out of it. Most public functions run the same
// chain into a working string: substitution of variables, braces and home directory, then the text
// before the separating comma, then backslashes to slashes. They cut the wanted part from that
// string and copy it, shortened if need be, into the caller's buffer. Some skip the chain and work
// on the text as given. A failure on the way gives null or 0, and the caller's buffer is then left
// untouched.
constexpr const char* FILENAME_VERSION = "filename : V1.30 2026-12-15";
constexpr size_t FILENAME_WORKCHARS = FILENAME_WORKLEN - 1;  // characters of a working buffer

// Copies text into the caller's buffer, cut to buflen - 1 characters.
char* filename_put(char* buffer, size_t buflen, std::string_view text) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  const size_t len = std::min(text.size(), buflen - 1);
  // memmove, because text may lie in the same memory as buffer: filename_parameter passes a view
  // straight into its pattern.
  std::memmove(buffer, text.data(), len);
  buffer[len] = '\0';
  return buffer;
}

// Appends text to out while out holds fewer than cap characters.
void filename_append(std::string& out, size_t cap, std::string_view text) {
  // With cap 5 and 3 characters held, "abcd" adds only "ab".
  if (out.size() < cap) out.append(text.substr(0, cap - out.size()));
}

// Reads one name at p (see env_extract), at most cap characters of it into
// name, and advances p past it. False (p unchanged) for unmatched braces.
bool filename_extract_name(const char*& p, std::string& name, size_t cap) {
  name.clear();
  const char* s = p;
  if (*s != '{') {
    // Without braces the name runs to the next "/", "$" or the end, so it is empty when one of
    // these follows directly.
    const char* end = s;
    while (*end != '\0' && *end != '/' && *end != '$') ++end;
    filename_append(name, cap, std::string_view(s, end - s));
    p = end;
    return true;
  }
  // Counts nested braces: "{a{b}c}" gives "a{b}c", the inner pair kept as text. A "/" or "$"
  // before the closing brace fails.
  int level = 1;
  const char* begin = ++s;
  for (; *s != '\0'; ++s) {
    if (*s == '/' || *s == '$') return false;
    if (*s == '{') {
      ++level;
    } else if (*s == '}' && --level == 0) {
      filename_append(name, cap, std::string_view(begin, s - begin));
      p = s + 1;
      return true;
    }
  }
  return false;
}

// Home directory of user (the current user when empty); false when the user
// is unknown or has no home directory.
bool filename_home(const std::string& user, std::string& home) {
  const passwd* pw = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] == '\0') return false;
  // Copied at once, since the passwd record is storage that a later lookup may overwrite.
  home = pw->pw_dir;
  return true;
}

// Environment substitution of in into out, cut to cap characters. The whole
// text is checked even after out is full, so the outcome does not depend on
// the cut.
bool filename_subst(const char* in, std::string& out, size_t cap) {
  out.clear();
  // Counted apart from out, which stops growing at cap: "~" means a home directory only while
  // nothing has been produced, and with cap 0 out would stay empty throughout.
  size_t produced = 0;  // length of the uncut output
  std::string name;
  std::string home;
  const char* p = in;
  while (*p != '\0') {
    std::string_view piece;
    if (*p == '$') {
      ++p;
      if (!filename_extract_name(p, name, FILENAME_WORKCHARS)) return false;
      // A "$" with no name after it stands for itself, so "$/a" stays "$/a" and "$$" stays "$$".
      if (name.empty()) {
        piece = "$";
      } else {
        const char* env = std::getenv(name.c_str());
        // An unset variable fails the whole substitution; one that is set but empty adds nothing.
        if (env == nullptr) return false;
        piece = env;
      }
    } else if (*p == '{') {
      // Braces without "$" only group: "{abc}" gives "abc" with no variable lookup.
      if (!filename_extract_name(p, name, FILENAME_WORKCHARS)) return false;
      piece = name;
    } else if (*p == '}') {
      return false;
    } else if (*p == '~' && produced == 0) {
      ++p;
      if (!filename_extract_name(p, name, FILENAME_WORKCHARS)) return false;
      if (!filename_home(name, home)) return false;
      piece = home;
    } else {
      piece = std::string_view(p, 1);
      ++p;
    }
    filename_append(out, cap, piece);
    produced += piece.size();
  }
  return true;
}

// Bounds of field parno (see filename_parameter) in text; false when the
// field does not exist.
bool filename_field(std::string_view text, int parno, std::string_view& field) {
  if (parno < -1) return false;
  const size_t bracket = text.rfind(']');
  // Commas up to the last "]" do not separate: "[1,2]a,b" has field 0 "[1,2]a" and field 1 "b".
  size_t comma = text.find(',', bracket == std::string_view::npos ? 0 : bracket + 1);
  if (parno == -1) {
    if (comma == std::string_view::npos) return false;
    // Field -1 is all that follows the first separating comma, further commas included: "a,b,c"
    // gives "b,c".
    field = text.substr(comma + 1);
    return true;
  }
  size_t begin = 0;
  // For "a,b,c" and parno 1, begin moves to 2 and comma to 3, which gives "b"; parno 3 runs out of
  // commas and fails.
  for (int k = 0; k < parno; ++k) {
    if (comma == std::string_view::npos) return false;
    begin = comma + 1;
    comma = text.find(',', begin);
  }
  field = text.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
  return true;
}

// Field 0 of text, held in a working buffer.
std::string filename_name_part(std::string_view text) {
  std::string_view field;
  filename_field(text.substr(0, FILENAME_WORKCHARS), 0, field);  // field 0 always exists
  return std::string(field);
}

// filename_unix into a working buffer.
bool filename_unix_work(const char* pattern, std::string& out) {
  if (pattern == nullptr) return false;
  std::string subst;
  if (!filename_subst(pattern, subst, FILENAME_WORKCHARS)) return false;
  // Splitting comes after substitution, so a comma inside a variable's value also ends the name.
  // Backslashes are turned last and therefore do not end a variable name.
  out = filename_name_part(subst);
  std::replace(out.begin(), out.end(), '\\', '/');
  return true;
}

// Everything after the last "/".
std::string_view filename_after_slash(std::string_view text) {
  const size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Everything before the last "."; the whole text without ".".
std::string_view filename_before_dot(std::string_view text) {
  // Without a "." rfind gives npos, which substr takes as "up to the end".
  return text.substr(0, text.rfind('.'));
}

// The absolute working directory; false when it cannot be read.
bool filename_getcwd(std::string& cwd) {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      cwd = buf.c_str();
      return true;
    }
    // Only a buffer that is too small is worth another try. The size doubles from 256 bytes, and
    // the last attempt is made with 2 MiB.
    if (errno != ERANGE || buf.size() > (size_t{1} << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

// Absolute name of directory dir: enter it, read the working directory, and
// change back to where we were.
bool filename_absolute_dir(const std::string& dir, std::string& absolute) {
  std::string home;
  if (!filename_getcwd(home)) return false;
  if (chdir(dir.c_str()) != 0) return false;
  const bool read = filename_getcwd(absolute);
  // Runs even when the read failed, so that the process does not stay in dir.
  const bool back = chdir(home.c_str()) == 0;
  return read && back;
}

// Absolute form of a name. The directory part must exist and be enterable, because it is resolved
// by entering it; the file itself need not exist.
bool filename_full_work(const char* pattern, std::string& out) {
  std::string name;
  if (!filename_unix_work(pattern, name)) return false;
  if (name == "/dev/null") {
    out = name;
    return true;
  }
  std::string dir;
  std::string file;
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) {
    // For "/file" the part before the slash is empty, so the root is named explicitly.
    const std::string given = slash == 0 ? std::string("/") : name.substr(0, slash);
    file = name.substr(slash + 1);
    if (!filename_absolute_dir(given, dir)) return false;
  } else {
    file = name;
    if (!filename_getcwd(dir)) return false;
  }
  // The root directory reads as "/"; dropping its slash makes the join give "/file" and not
  // "//file".
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  out = dir + "/" + file;
  if (out.size() > FILENAME_WORKCHARS) out.resize(FILENAME_WORKCHARS);
  return true;
}

}  // namespace

char* filename_parameter(char* buffer, size_t buflen, const char* pattern, int parno) {
  if (buffer == nullptr || buflen == 0 || pattern == nullptr) return nullptr;
  std::string_view field;
  // An existing but empty field is a success and gives "", while a missing one gives null.
  if (!filename_field(pattern, parno, field)) return nullptr;
  return filename_put(buffer, buflen, field);
}

char* env_subst(char* buffer, size_t buflen, const char* filepattern) {
  if (buffer == nullptr || buflen == 0 || filepattern == nullptr) return nullptr;
  std::string out;
  // A bad pattern fails even when the error lies beyond what fits in the buffer.
  if (!filename_subst(filepattern, out, buflen - 1)) return nullptr;
  return filename_put(buffer, buflen, out);
}

char* env_extract(char* buffer, size_t buflen, const char** pps) {
  if (buffer == nullptr || buflen == 0 || pps == nullptr || *pps == nullptr) return nullptr;
  std::string name;
  // *pps must already be past any "$". It moves behind the whole name even if the copy is cut, and
  // stays put on failure.
  if (!filename_extract_name(*pps, name, buflen - 1)) return nullptr;
  return filename_put(buffer, buflen, name);
}

char* filename_unix(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string name;
  if (!filename_unix_work(pattern, name)) return nullptr;
  return filename_put(buffer, buflen, name);
}

char* filename_path(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string name;
  if (!filename_unix_work(pattern, name)) return nullptr;
  const size_t slash = name.rfind('/');
  // The result ends in "/" in either case, so a file name can be appended directly.
  if (slash == std::string::npos) return filename_put(buffer, buflen, "./");
  return filename_put(buffer, buflen, std::string_view(name).substr(0, slash + 1));
}

char* filename_name(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string name;
  if (!filename_unix_work(pattern, name)) return nullptr;
  return filename_put(buffer, buflen, filename_after_slash(name));
}

char* filename_body(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0 || pattern == nullptr) return nullptr;
  // Takes the text as given, without substitution or path removal: "dir/a.fits,1" gives "dir/a".
  const std::string field = filename_name_part(pattern);
  return filename_put(buffer, buflen, filename_before_dot(field));
}

char* filename_extension(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0 || pattern == nullptr) return nullptr;
  const std::string field = filename_name_part(pattern);
  const size_t dot = field.rfind('.');
  if (dot == std::string::npos) return filename_put(buffer, buflen, "");
  return filename_put(buffer, buflen, std::string_view(field).substr(dot));
}

char* filename_base(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string name;
  if (!filename_unix_work(pattern, name)) return nullptr;
  const std::string field = filename_name_part(filename_after_slash(name));
  return filename_put(buffer, buflen, filename_before_dot(field));
}

char* filename_full(char* buffer, size_t buflen, const char* pattern) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string full;
  if (!filename_full_work(pattern, full)) return nullptr;
  return filename_put(buffer, buflen, full);
}

char* filename_terminate_path(char* buffer, size_t buflen, const char* path) {
  if (buffer == nullptr || buflen == 0) return nullptr;
  std::string name;
  if (!filename_unix_work(path, name)) return nullptr;
  // An empty name becomes the current directory, which also keeps back() below from being called
  // on an empty string.
  if (name.empty()) name = "./";
  if (name.back() != '/') name.push_back('/');
  return filename_put(buffer, buflen, name);
}

int filename_has_path(const char* filename) {
  return filename != nullptr && std::strchr(filename, '/') != nullptr;
}

int filename_has_pattern(const char* filename) {
  return filename != nullptr && std::strchr(filename, '%') != nullptr;
}

char* filename_pattern(char* buffer, size_t buflen, const char* pattern, int32_t number) {
  if (buffer == nullptr || buflen == 0 || pattern == nullptr) return nullptr;
  std::string out(pattern, strnlen(pattern, FILENAME_WORKCHARS));
  const size_t first = out.find('%');
  if (first != std::string::npos) {
    // Magnitude in 64 bits so that the most negative number has one too.
    uint64_t digits = static_cast<uint64_t>(std::llabs(static_cast<long long>(number)));
    // Fills the "%" from right to left with the lowest digit first and skips other characters: 123
    // in "a%%_%" gives "a12_3". Spare places become 0, surplus high digits are dropped.
    for (size_t i = out.rfind('%') + 1; i-- > first;) {
      if (out[i] != '%') continue;
      out[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    // The sign takes the place of the first "%": -5 in "%%%" is first "005", then "-05".
    if (number < 0) out[first] = '-';
  }
  return filename_put(buffer, buflen, out);
}

int filename_exists(const char* filename) {
  std::string name;
  if (!filename_unix_work(filename, name)) return 0;
  const size_t slash = name.rfind('/');
  // Keeps the trailing slash so that a file in the root directory is looked up in "/".
  const std::string dir = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
  const std::string_view entry = filename_after_slash(name);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return 0;
  int found = 0;
  while (const dirent* e = readdir(d)) {
    // Matches names in the directory listing without opening anything, so subdirectories and
    // unreadable files count as existing. A name ending in "/" has an empty entry and is not
    // found.
    if (entry == e->d_name) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

int filename_compare(const char* filename1, const char* filename2) {
  std::string full1;
  std::string full2;
  // A name that cannot be made absolute counts as empty: it sorts before valid names, and two such
  // names compare equal.
  if (!filename_full_work(filename1, full1)) full1.clear();
  if (!filename_full_work(filename2, full2)) full2.clear();
  const int cmp = full1.compare(full2);
  return cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
}

const char* filename_version() {
  return FILENAME_VERSION;
}
