/*
 * Checks the file-name functions of the data library in three ways: tables of input and expected
 * result, runs inside a real temporary directory tree, and random input. The wrappers fn_call,
 * fn_param and fn_pattern turn a buffer-writing call into a string, with "(none)" standing for a
 * null result, so that success and failure fit in one table column. Rows that mention a TARVEX_FN
 * variable hold only after fn_test_environment has run, which the tests or the fixture's SetUp do
 * first. The FilenameDir tests change the working directory of the whole process, and their
 * relative names depend on it until TearDown goes back.
 */
#include "datalib/filename.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/guarded_buffer.h"

namespace {

// The tables spell this value out in their expected results, so a change here means changing those
// rows too. It has no closing slash, which lets filename_terminate_path show that it adds one.
constexpr const char* FN_TEST_DIR_VALUE = "/data/set";

// Sets the environment the tests rely on: one variable with a known value,
// one with a comma, and one that is surely unset.
void fn_test_environment() {
  // The last argument 1 overwrites a value inherited from the calling shell, so the results don't
  // depend on who runs the tests.
  setenv("TARVEX_FN_DIR", FN_TEST_DIR_VALUE, 1);
  setenv("TARVEX_FN_A", "left", 1);
  // The comma enters a name only through substitution. "$TARVEX_FN_COMMA/y.olm" becomes
  // "p,q/y.olm", and filename_unix is expected to cut that to "p", which shows that the comma is
  // looked for after the variables are replaced.
  setenv("TARVEX_FN_COMMA", "p,q", 1);
  unsetenv("TARVEX_FN_UNSET");
}

// Asks the user database by real user id and not the HOME variable, so the expected "~" results
// stay right when HOME differs. The text is copied into a string because a later lookup may
// overwrite the storage getpwuid returns.
std::string fn_home() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// Result of a buffer-writing function as a text, "(none)" for no result.
using FnWriter = char* (*)(char*, size_t, const char*);
// Besides converting the result, this checks that a successful call returns the start of the
// caller's buffer and not some other pointer.
std::string fn_call(FnWriter f, const char* in) {
  char buf[FILENAME_WORKLEN];
  const char* res = f(buf, sizeof buf, in);
  if (res == nullptr) return "(none)";
  EXPECT_EQ(res, buf);
  return res;
}

std::string fn_param(const char* in, int parno) {
  char buf[FILENAME_WORKLEN];
  const char* res = filename_parameter(buf, sizeof buf, in, parno);
  return res != nullptr ? std::string(res) : "(none)";
}

std::string fn_pattern(const char* in, int32_t number) {
  char buf[FILENAME_WORKLEN];
  const char* res = filename_pattern(buf, sizeof buf, in, number);
  return res != nullptr ? std::string(res) : "(none)";
}

TEST(Filename, EnvSubstReplacesReferences) {
  fn_test_environment();
  // Without an entry in the user database "~" has no home directory to give.
  const std::string home = fn_home();
  auto at_home = [&](const std::string& rest) { return home.empty() ? "(none)" : home + rest; };
  struct Row {
    const char* in;
    std::string out;
  };
  // An unbraced name swallows the dot in "$TARVEX_FN_DIR.olm" and so asks for an unset variable,
  // while "${TARVEX_FN_DIR}.olm" ends the name at the brace. Only the outer pair of braces goes,
  // so "{a{b}c}/d" gives "a{b}c/d". A "~" counts only as the first character: "{~}" gives a plain
  // "~". A "$" with an empty name stays as text.
  const Row rows[] = {
      {"$TARVEX_FN_DIR/data/x.olm", "/data/set/data/x.olm"},
      {"${TARVEX_FN_DIR}/data/x.olm", "/data/set/data/x.olm"},
      {"${TARVEX_FN_DIR}.olm", "/data/set.olm"},
      {"$TARVEX_FN_A$TARVEX_FN_DIR", "left/data/set"},
      {"$TARVEX_FN_DIR.olm", "(none)"},  // a plain name runs up to "/", "$" or the end
      {"$TARVEX_FN_UNSET/x", "(none)"},
      {"$/x", "$/x"},
      {"cost$", "cost$"},
      {"${}x", "$x"},
      {"~/x.olm", at_home("/x.olm")},
      {"~", at_home("")},
      {"a~b", "a~b"},
      {"x/~/y", "x/~/y"},
      {"~tarvex_no_such_user/x", "(none)"},
      {"{abc}.olm", "abc.olm"},
      {"x{}y", "xy"},
      {"{a{b}c}/d", "a{b}c/d"},
      {"{~}", "~"},
      {"{a$b}", "(none)"},
      {"{a/b}", "(none)"},
      {"{abc", "(none)"},
      {"a}b", "(none)"},
      {"${TARVEX_FN_DIR", "(none)"},
      {"C:\\dir\\run%%.olm,1,[k]", "C:\\dir\\run%%.olm,1,[k]"},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fn_call(env_subst, r.in), r.out);
  }
  // HOME may be unset in a bare environment, and then these two checks are left out instead of
  // failing.
  if (const char* h = std::getenv("HOME")) {
    EXPECT_EQ(fn_call(env_subst, "$HOME/data/x.olm"), std::string(h) + "/data/x.olm");
    EXPECT_EQ(fn_call(env_subst, "${HOME}/data/x.olm"), std::string(h) + "/data/x.olm");
  }
  if (const passwd* root = getpwnam("root")) {
    EXPECT_EQ(fn_call(env_subst, "~root/x"), std::string(root->pw_dir) + "/x");
    EXPECT_EQ(fn_call(env_subst, "~{root}/x"), std::string(root->pw_dir) + "/x");
  }
  EXPECT_EQ(fn_call(env_subst, nullptr), "(none)");
  // The failing input starts with "ok/", which would fit into this buffer. A function that wrote
  // its output while still reading would have overwritten "keep" before it met the unset variable.
  char keep[8] = "keep";
  EXPECT_EQ(env_subst(keep, sizeof keep, "ok/$TARVEX_FN_UNSET"), nullptr);
  EXPECT_STREQ(keep, "keep");  // a failure writes nothing
}

TEST(Filename, EnvExtractReadsOneNameAndAdvances) {
  struct Row {
    const char* in;
    const char* name;  // null: no result
    size_t advance;
  };
  // The advance includes the braces: "{ab}c" yields "ab" but moves on by 4. An empty name is a
  // success with empty text, as for "/x", and differs from the null result for a bad brace group.
  const Row rows[] = {
      {"HOME/x", "HOME", 4},  {"ab$c", "ab", 2},     {"{ab}c", "ab", 4},
      {"{a{b}}/", "a{b}", 6}, {"", "", 0},           {"/x", "", 0},
      {"{a/b}", nullptr, 0},  {"{a$b}", nullptr, 0}, {"{{a}", nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    char buf[64];
    const char* p = r.in;
    const char* res = env_extract(buf, sizeof buf, &p);
    if (r.name == nullptr) {
      EXPECT_EQ(res, nullptr);
    } else {
      EXPECT_EQ(res, buf);
      EXPECT_STREQ(buf, r.name);
    }
    // Failing rows have advance 0, so this also checks that a failure leaves the caller's pointer
    // where it was.
    EXPECT_EQ(p, r.in + r.advance);
  }
  char buf[4];
  const char* p = "longname/x";
  EXPECT_STREQ(env_extract(buf, sizeof buf, &p), "lon");  // cut, but read past the whole name
  EXPECT_STREQ(p, "/x");
  EXPECT_EQ(env_extract(buf, sizeof buf, nullptr), nullptr);
}

TEST(Filename, ParameterFieldsAfterLastBracket) {
  struct Row {
    const char* in;
    int parno;
    std::string out;
  };
  // Field 0 is the name, positive numbers pick one field, and -1 gives all the fields as one text.
  // Commas up to the last "]" belong to the name, so "a[b],c]d,e" splits only before "e". A field
  // that is there but empty gives "", as in "run.olm,", while a missing one gives no result.
  const Row rows[] = {
      {"run.olm,1,10,2", 0, "run.olm"},
      {"run.olm,1,10,2", 1, "1"},
      {"run.olm,1,10,2", 2, "10"},
      {"run.olm,1,10,2", 3, "2"},
      {"run.olm,1,10,2", 4, "(none)"},
      {"run.olm,1,10,2", -1, "1,10,2"},
      {"run.olm,1,10,2", -2, "(none)"},
      {"x[Title,1].olm,5", 0, "x[Title,1].olm"},
      {"x[Title,1].olm,5", 1, "5"},
      {"x[Title,1].olm,5", 2, "(none)"},
      {"a[b],c]d,e", 0, "a[b],c]d"},
      {"run.olm", 0, "run.olm"},
      {"run.olm", 1, "(none)"},
      {"run.olm", -1, "(none)"},
      {"run.olm,", 1, ""},
      {"run.olm,", -1, ""},
      {"run.olm,,20", 1, ""},
      {"run.olm,,20", 2, "20"},
      {",5", 0, ""},
      {"", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in) + " parno " + std::to_string(r.parno));
    EXPECT_EQ(fn_param(r.in, r.parno), r.out);
  }
  EXPECT_EQ(fn_param(nullptr, 0), "(none)");
}

TEST(Filename, NameParts) {
  fn_test_environment();
  struct Row {
    const char* in;
    const char* unix_name;
    const char* path;
    const char* name;
    const char* body;
    const char* ext;
    const char* base;
  };
  // The unix name, path, name and base come from the text after substitution, but the body and
  // extension come from the text as typed. That is why the row with the unset variable still has a
  // body and an extension. Body and extension joined give the typed text without its comma fields,
  // even for "/a/b.d/c", where the last dot lies in a directory name: "/a/b" and ".d/c".
  const Row rows[] = {
      {"file.olm", "file.olm", "./", "file.olm", "file", ".olm", "file"},
      {"/a/b/c.olm", "/a/b/c.olm", "/a/b/", "c.olm", "/a/b/c", ".olm", "c"},
      {"/a/b/c.tar.gz", "/a/b/c.tar.gz", "/a/b/", "c.tar.gz", "/a/b/c.tar", ".gz", "c.tar"},
      {"/a/b.d/c", "/a/b.d/c", "/a/b.d/", "c", "/a/b", ".d/c", "c"},
      {"C:\\dir\\f.olm", "C:/dir/f.olm", "C:/dir/", "f.olm", "C:\\dir\\f", ".olm", "f"},
      {"$TARVEX_FN_DIR/run%%.olm,1,5", "/data/set/run%%.olm", "/data/set/", "run%%.olm",
       "$TARVEX_FN_DIR/run%%", ".olm", "run%%"},
      {"x[Title,1].olm,5", "x[Title,1].olm", "./", "x[Title,1].olm", "x[Title,1]", ".olm",
       "x[Title,1]"},
      {"dir/", "dir/", "dir/", "", "dir/", "", ""},
      {"noext,3", "noext", "./", "noext", "noext", "", "noext"},
      {"$TARVEX_FN_COMMA/y.olm", "p", "./", "p", "$TARVEX_FN_COMMA/y", ".olm", "p"},
      {"$TARVEX_FN_UNSET/a.olm", "(none)", "(none)", "(none)", "$TARVEX_FN_UNSET/a", ".olm",
       "(none)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fn_call(filename_unix, r.in), r.unix_name);
    EXPECT_EQ(fn_call(filename_path, r.in), r.path);
    EXPECT_EQ(fn_call(filename_name, r.in), r.name);
    EXPECT_EQ(fn_call(filename_body, r.in), r.body);
    EXPECT_EQ(fn_call(filename_extension, r.in), r.ext);
    EXPECT_EQ(fn_call(filename_base, r.in), r.base);
  }
  // The table has no null row, so null input is checked here, also for filename_full and
  // filename_terminate_path, which have no column above.
  for (FnWriter f : {filename_unix, filename_path, filename_name, filename_body, filename_extension,
                     filename_base, filename_full, filename_terminate_path}) {
    EXPECT_EQ(fn_call(f, nullptr), "(none)");
  }
}

TEST(Filename, TerminatePathAndPredicates) {
  fn_test_environment();
  struct Row {
    const char* in;
    const char* out;
  };
  // An empty path means the current directory and becomes "./", also when only comma fields are
  // given. A slash is added only where none ends the path, so "/" doesn't become "//".
  const Row rows[] = {{"", "./"},       {",x", "./"},
                      {"dir", "dir/"},  {"dir/", "dir/"},
                      {"a\\b", "a/b/"}, {"$TARVEX_FN_DIR", "/data/set/"},
                      {"/", "/"},       {"$TARVEX_FN_UNSET", "(none)"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fn_call(filename_terminate_path, r.in), r.out);
  }
  EXPECT_EQ(filename_has_path("a/b"), 1);
  // The predicate looks at the text as typed: a backslash is not taken as a separator here,
  // although filename_unix turns it into "/".
  EXPECT_EQ(filename_has_path("a\\b"), 0);
  EXPECT_EQ(filename_has_path(nullptr), 0);
  EXPECT_EQ(filename_has_pattern("img%%%%.olm"), 1);
  EXPECT_EQ(filename_has_pattern("img.olm"), 0);
  EXPECT_EQ(filename_has_pattern(nullptr), 0);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the version that follows free.
  EXPECT_EQ(std::string(filename_version()).rfind("filename : V", 0), 0u);
}

TEST(Filename, PatternFillsNumber) {
  struct Row {
    const char* in;
    int32_t number;
    const char* out;
  };
  // The number fills the percent signs from the right and loses its high digits when they run out:
  // 123456 in four places gives "3456". A minus sign takes the leftmost place, so -1234 becomes
  // "-234" and -5 in one place just "-". Signs that stand apart form one field, hence "a1b2c" for
  // 12. INT32_MIN needs all eleven places and has no positive counterpart in 32 bits, so it
  // catches a careless negation.
  const Row rows[] = {
      {"frame%%%%.olm", 12, "frame0012.olm"},
      {"%%%%", 12, "0012"},
      {"%%%%", 123456, "3456"},
      {"%%%%", -5, "-005"},
      {"%%%%", -1234, "-234"},
      {"%%%%", 0, "0000"},
      {"a%b%c", 12, "a1b2c"},
      {"%", -5, "-"},
      {"run.olm", 7, "run.olm"},
      {"f%%.olm,1,10", 5, "f05.olm,1,10"},
      {"%%%%%%%%%%%", INT32_MIN, "-2147483648"},
      {"%%%%%%%%%%%", INT32_MAX, "02147483647"},
      {"", 3, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.in) + " " + std::to_string(r.number));
    EXPECT_EQ(fn_pattern(r.in, r.number), r.out);
  }
  EXPECT_EQ(fn_pattern(nullptr, 1), "(none)");
  // Only the first FILENAME_WORKLEN - 1 characters take part.
  const std::string tail_percent = std::string(FILENAME_WORKLEN, 'x') + "%";
  EXPECT_EQ(fn_pattern(tail_percent.c_str(), 1), std::string(FILENAME_WORKLEN - 1, 'x'));
}

// A temporary directory tree, entered for the test and left afterwards:
// f.olm, plain (a file), sub/f.olm, link -> sub.
class FilenameDir : public testing::Test {
 protected:
  void SetUp() override {
    fn_test_environment();
    // Saved before anything else changes, because TearDown needs it to leave the tree.
    ASSERT_TRUE(filename_test_getcwd(previous_));
    std::string tmpl = testing::TempDir() + "tarvex_filename_XXXXXX";
    // mkdtemp replaces the X characters in place, so the real name can be taken from tmpl only
    // after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    made_ = tmpl;
    // The names created below are relative, so this change of directory must come before them.
    ASSERT_EQ(chdir(made_.c_str()), 0);
    // Expected absolute names are built from root_ and not from made_, as the temporary directory
    // may itself be reached through a symbolic link.
    ASSERT_TRUE(filename_test_getcwd(root_));  // with symbolic links resolved
    ASSERT_EQ(mkdir("sub", 0755), 0);
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the tests look at it.
    std::ofstream("f.olm") << "x";
    std::ofstream("plain") << "x";
    std::ofstream("sub/f.olm") << "x";
    ASSERT_EQ(symlink("sub", "link"), 0);
  }
  void TearDown() override {
    // The process leaves the tree before it is removed, so that later tests don't run in a deleted
    // directory.
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(made_, ec);
    EXPECT_FALSE(ec);
  }
  // Returns a bool instead of asserting, since the ASSERT macros work only in functions that
  // return void. On failure out keeps its old value.
  static bool filename_test_getcwd(std::string& out) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return false;
    out = buf;
    return true;
  }
  // Called after each row, failing ones included: if a call left the process elsewhere, the
  // relative names of the later rows would mean other files.
  void ExpectStillInRoot() {
    std::string now;
    ASSERT_TRUE(filename_test_getcwd(now));
    EXPECT_EQ(now, root_);
  }
  std::string previous_;
  std::string made_;
  std::string root_;
};

TEST_F(FilenameDir, FullResolvesDirectoryAndChangesBack) {
  struct Row {
    const char* in;
    std::string out;
  };
  // The directory must exist but the file need not, as "new.olm" shows. Links and ".." are
  // resolved, so "link/f.olm" comes out under sub. "plain/x" fails because plain is a file and
  // can't be entered as a directory.
  const Row rows[] = {
      {"/dev/null", "/dev/null"},
      {"f.olm", root_ + "/f.olm"},
      {"f.olm,1,3", root_ + "/f.olm"},
      {"sub/f.olm", root_ + "/sub/f.olm"},
      {"./sub/../sub/new.olm", root_ + "/sub/new.olm"},
      {"link/f.olm", root_ + "/sub/f.olm"},
      {"sub/", root_ + "/sub/"},
      {"sub\\f.olm", root_ + "/sub/f.olm"},
      {"/f", "/f"},
      {"/", "/"},
      {"nosuchdir/f", "(none)"},
      {"plain/x", "(none)"},
      {"$TARVEX_FN_UNSET/x", "(none)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(fn_call(filename_full, r.in), r.out);
    ExpectStillInRoot();
  }
  char keep[8] = "keep";
  EXPECT_EQ(filename_full(keep, sizeof keep, "plain/x"), nullptr);
  EXPECT_STREQ(keep, "keep");
}

TEST_F(FilenameDir, ExistsNeedsExactEntry) {
  struct Row {
    const char* in;
    int exists;
  };
  // A directory counts as an existing entry, but "sub/" has no last name to look for and gives 0.
  // "sub/F.OLM" must differ from f.olm by case alone.
  const Row rows[] = {{"f.olm", 1},      {"sub/f.olm", 1},        {"sub/f.olm,1,2", 1},
                      {"link/f.olm", 1}, {"sub\\f.olm", 1},       {"sub", 1},
                      {"sub/F.OLM", 0},  {"sub/none", 0},         {"nosuchdir/f", 0},
                      {"sub/", 0},       {"$TARVEX_FN_UNSET", 0}, {"", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(filename_exists(r.in), r.exists);
  }
  EXPECT_EQ(filename_exists(nullptr), 0);
}

TEST_F(FilenameDir, CompareUsesAbsoluteNames) {
  const std::string absolute = root_ + "/f.olm";
  EXPECT_EQ(filename_compare("f.olm", absolute.c_str()), 0);
  // Both sides become root_/sub/f.olm once the link is resolved, though the texts share only their
  // ending.
  EXPECT_EQ(filename_compare("./sub/f.olm", "link/f.olm"), 0);
  EXPECT_EQ(filename_compare("f.olm,1,5", "f.olm"), 0);
  // Neither file exists in the tree. The absolute names have the same directory, so "a" against
  // "b" decides the order.
  EXPECT_LT(filename_compare("a.olm", "b.olm"), 0);
  EXPECT_GT(filename_compare("b.olm", "a.olm"), 0);
  // Names that cannot be made absolute count as the empty text.
  EXPECT_EQ(filename_compare("$TARVEX_FN_UNSET/x", "nosuchdir/y"), 0);
  // A null name also counts as empty text, which sorts before every real name.
  EXPECT_GT(filename_compare("f.olm", nullptr), 0);
  EXPECT_LT(filename_compare(nullptr, "f.olm"), 0);
}

TEST_F(FilenameDir, BufferWritersCutTerminateAndStayInside) {
  using Writer = char* (*)(char*, size_t, const char*);
  struct Row {
    const char* name;
    Writer f;
    const char* in;
  };
  const Row rows[] = {
      {"env_subst", env_subst, "${TARVEX_FN_DIR}/{x}.olm,1"},
      {"filename_unix", filename_unix, "${TARVEX_FN_DIR}\\dir\\x.olm,1"},
      {"filename_path", filename_path, "$TARVEX_FN_DIR/dir/x.olm,1"},
      {"filename_path ./", filename_path, "x.olm"},
      {"filename_name", filename_name, "$TARVEX_FN_DIR/dir/name.olm,1"},
      {"filename_body", filename_body, "/a/b/c.tar.gz,1"},
      {"filename_extension", filename_extension, "/a/b/c.tar.gz,1"},
      {"filename_base", filename_base, "/a/b/c.tar.gz,1"},
      {"filename_full", filename_full, "sub/f.olm"},
      {"filename_full /dev/null", filename_full, "/dev/null"},
      {"filename_terminate_path", filename_terminate_path, "$TARVEX_FN_DIR/dir"},
      {"filename_terminate_path ./", filename_terminate_path, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The uncut result from a large buffer is the reference that the results from the test buffers
    // are compared with.
    const std::string full = fn_call(r.f, r.in);
    // Without this stop, a failing call would hand the text "(none)" on as the expected result.
    ASSERT_NE(full, "(none)");
    guarded_expect_cuts(full, [&](char* b, size_t n) { EXPECT_EQ(r.f(b, n, r.in), b); });
  }
  for (int parno : {-1, 0, 2}) {
    SCOPED_TRACE("filename_parameter " + std::to_string(parno));
    const char* in = "x[a,b].olm,10,20";
    guarded_expect_cuts(fn_param(in, parno), [&](char* b, size_t n) {
      EXPECT_EQ(filename_parameter(b, n, in, parno), b);
    });
  }
  // These cover zero filling, a sign and lost digits: "frame0012.olm", "frame-005.olm" and
  // "frame3456.olm".
  for (int32_t number : {12, -5, 123456}) {
    SCOPED_TRACE("filename_pattern " + std::to_string(number));
    const char* in = "frame%%%%.olm";
    guarded_expect_cuts(fn_pattern(in, number), [&](char* b, size_t n) {
      EXPECT_EQ(filename_pattern(b, n, in, number), b);
    });
  }
  SCOPED_TRACE("env_extract");
  guarded_expect_cuts("name{x}", [](char* b, size_t n) {
    // Set anew for each call because env_extract moves it. It must end at "/rest" however little
    // of the name fits.
    const char* p = "{name{x}}/rest";
    EXPECT_EQ(env_extract(b, n, &p), b);
    EXPECT_STREQ(p, "/rest");
  });
}

// Random and mutated file names: env_subst never crashes, never writes past
// its buffer, fails only where a reference can fail, and gives the same
// outcome for every buffer size.
TEST(Filename, EnvSubstRobustAgainstRandomInput) {
  fn_test_environment();
  constexpr int FN_FUZZ_INPUTS = 100000;
  const std::vector<std::string> pieces = {"$",
                                           "${",
                                           "}",
                                           "{",
                                           "~",
                                           "/",
                                           "\\",
                                           "[",
                                           "]",
                                           ",",
                                           "%",
                                           " ",
                                           "\t",
                                           "\x01",
                                           "\x7f",
                                           "\n",
                                           "a",
                                           "Z",
                                           "0",
                                           ".olm",
                                           "$TARVEX_FN_DIR",
                                           "${TARVEX_FN_A}",
                                           "$TARVEX_FN_UNSET",
                                           "~root",
                                           "{x}",
                                           "$/",
                                           "\xff"};
  const std::vector<std::string> seeds = {"$TARVEX_FN_DIR/run%%%%.olm,1,10",
                                          "${TARVEX_FN_A}/{x}.olm",
                                          "~/data/[Title,1].olm",
                                          "C:\\dir\\f.olm",
                                          "cost$",
                                          "{a{b}c}/d"};
  // The fixed seed gives the same inputs in each run, so a failure can be repeated.
  std::mt19937 rng(20261215u);
  // n must not be zero, hence the + 1 where the size of a possibly empty string is passed.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::string big(FILENAME_WORKLEN, '\0');
  int failures = 0;
  for (int i = 0; i < FN_FUZZ_INPUTS; ++i) {
    std::string in;
    if (i % 2 == 0) {
      // Even rounds join random pieces, normally 0 to 23 of them. Every 1994th round, where i is
      // even and a multiple of 997, takes 2000 to 9999 pieces to reach long inputs.
      const size_t n = i % 997 == 0 ? 2000 + pick(8000) : pick(24);
      for (size_t k = 0; k < n; ++k) in += pieces[pick(pieces.size())];
    } else {
      in = seeds[pick(seeds.size())];
      // Odd rounds make one to four changes to a plausible name, which gets deeper into the
      // parsing than pure noise. The position may be the end of the text: an insertion then
      // appends, and the other two changes do nothing.
      for (size_t m = 1 + pick(4); m > 0; --m) {
        const size_t at = pick(in.size() + 1);
        switch (pick(3)) {
          case 0:
            in.insert(at, pieces[pick(pieces.size())]);
            break;
          case 1:
            if (at < in.size()) in.erase(at, 1);
            break;
          default:
            // The new byte is 1 to 255. A zero would end the C string early, and the comparison
            // with the whole of in would no longer hold.
            if (at < in.size()) in[at] = static_cast<char>(1 + pick(255));
            break;
        }
      }
    }
    const char* reference = env_subst(big.data(), big.size(), in.c_str());
    // Without these characters there is nothing to replace or reject, so the text must come
    // through unchanged apart from the cut. Reading in[0] is valid for an empty string too and
    // gives a zero character.
    const bool special = in.find_first_of("${}") != std::string::npos || in[0] == '~';
    if (!special) {
      ASSERT_EQ(reference, big.data()) << in;
      ASSERT_EQ(std::string(reference), in.substr(0, FILENAME_WORKLEN - 1));
    }
    // Sizes run from 1 to 40, so there is room at least for the closing zero.
    const size_t buflen = 1 + pick(40);
    GuardedBuffer g = guarded_make(buflen);
    const char* res = env_subst(g.data(), buflen, in.c_str());
    ASSERT_TRUE(guarded_intact(g)) << in;
    // Success must not depend on the buffer size: a result too long for the buffer is cut, not
    // refused.
    ASSERT_EQ(res == nullptr, reference == nullptr) << in;
    failures += res == nullptr;
    if (res != nullptr) {
      ASSERT_EQ(res, g.data());
      ASSERT_EQ(std::string(res), std::string(reference).substr(0, buflen - 1)) << in;
    }
  }
  // The stream exercises both outcomes in earnest.
  EXPECT_GT(failures, FN_FUZZ_INPUTS / 10);
  EXPECT_LT(failures, FN_FUZZ_INPUTS * 9 / 10);
}

}  // namespace
