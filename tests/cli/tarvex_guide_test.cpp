// The first contact with tarvex: --help and --version, the hints after a
// failure, the warning on a file of mixed geometry and the status line of a
// long series on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/tiff_files.h"

namespace {

// An exit status keeps only the low eight bits, so -1 arrives as 0xff, that is 255.
constexpr int GUIDE_FAILED_EXIT = 255;  // status Failed (-1) as the shell sees it

std::string guide_tarvex() {
  return cli_program("tarvex");
}

bool guide_has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A 32 x 32 frame with the whole geometry of an Ewald-sphere projection input.
CliImage guide_frame(int32_t number, int32_t dim = 32) {
  CliImage im;
  im.number = number;
  im.dim_1 = im.dim_2 = dim;
  // The cast comes before the product so that dim * dim is computed as size_t and not as a 32-bit
  // int.
  im.data.assign(static_cast<size_t>(dim) * dim, 1.0f + static_cast<float>(number));
  im.keys = {{"Dummy", "-1"},         {"DDummy", "0.1"},         {"Offset_1", "0"},
             {"Offset_2", "0"},       {"PSize_1", "1e-4"},       {"PSize_2", "1e-4"},
             {"Center_1", "16"},      {"Center_2", "16"},        {"SampleDistance", "0.1"},
             {"WaveLength", "1e-10"}, {"ProjectionType", "Saxs"}};
  return im;
}

// Numbers run from 1 to n, matching the image numbers tarvex prints; n below 1 gives an empty
// series.
std::vector<CliImage> guide_series(int n) {
  std::vector<CliImage> images;
  for (int k = 1; k <= n; k++) images.push_back(guide_frame(k));
  return images;
}

// Runs tarvex in dir with standard error (and input) on a pseudo-terminal and
// standard output into a file; returns what the terminal received.
std::string guide_run_on_terminal(const CliDir& dir, const std::vector<std::string>& args,
                                  int& code) {
  // The argv entries point into this string and into args, so both must stay alive and unchanged
  // until execv has been called.
  const std::string program = guide_tarvex();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  const std::string out = dir.file("terminal_stdout.txt");
  int master = -1;
  // The child starts with its standard input, output and error on the new terminal, and the parent
  // holds the other end in master. The null arguments leave the terminal's name unreported and its
  // modes and window size at their defaults.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // _exit, unlike exit, does not flush stdio buffers copied from the test process or run its
    // exit handlers. The codes 126 and 127 reach the caller through code and tell a failed setup
    // from a failed execv.
    if (chdir(dir.path.c_str()) != 0) _exit(126);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Only standard output is redirected; standard error must stay on the terminal, since that is
    // what the caller examines.
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  std::string received;
  // When the fork fails, code is left untouched. The callers set it to -1 beforehand, so their
  // check for 0 fails.
  if (pid < 0) return received;
  char buf[4096];
  // The terminal is drained before waitpid. In the opposite order a child that fills the
  // terminal's buffer would block in its write while the parent waits for it to exit.
  for (;;) {
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n > 0) {
      received.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by a signal has no exit status and is reported as -1, which no normal exit (0 to
  // 255) can produce.
  code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return received;
}

// The output of +h serves as the reference, so the help text is not repeated here: --help must
// begin with exactly those bytes, and whatever follows them is taken as the guide.
TEST(TarvexGuide, HelpIsTheFullHelpFollowedByTheGuide) {
  CliDir dir;
  const CliRun full = cli_run(dir, guide_tarvex(), "+h");
  const CliRun help = cli_run(dir, guide_tarvex(), "--help");
  EXPECT_EQ(full.code, 40);  // StoppedAfterHelp, as ever
  EXPECT_EQ(help.code, 0) << help.err;
  EXPECT_EQ(help.err, "");
  // This has to be an ASSERT: substr below throws if its start lies beyond the end of help.out.
  // Being strictly greater also means that the guide is not empty.
  ASSERT_GT(help.out.size(), full.out.size());
  EXPECT_EQ(help.out.substr(0, full.out.size()), full.out);
  const std::string guide = help.out.substr(full.out.size());
  for (const char* part : {"Positional arguments:", "  i1nam ", "  onam ", "  odim1 odim2 ",
                           "Options most needed", "Environment variables:", "TARVEX_THREADS",
                           "TARVEX_MAP", "Input formats:", "README.md", "\"First run\""})
    EXPECT_TRUE(guide_has(guide, part)) << part;
  // The newline and two spaces before the option and the space after it match only an entry at the
  // start of a line, not a mention in running text or a longer option with the same beginning.
  for (const char* option : {"-i1cen", "-i1dis", "-i1pix", "-i1wvl", "-i1rot", "-odim", "-opix",
                             "+pdef", "-omod n", "+rng"})
    EXPECT_TRUE(guide_has(guide, std::string("\n  ") + option + " ")) << option;
  // -h keeps its short text and status.
  const CliRun short_help = cli_run(dir, guide_tarvex(), "-h");
  EXPECT_EQ(short_help.code, 40);
  EXPECT_FALSE(guide_has(short_help.out, "Positional arguments:"));
}

TEST(TarvexGuide, VersionPrintsTheVersionLines) {
  CliDir dir;
  const CliRun r = cli_run(dir, guide_tarvex(), "--version");
  EXPECT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("tarvex V4.29 2015-10-03, by the tarvex developers\n", 0), 0u) << r.out;
  for (const char* part : {"\nOrvaError V", "\nOrvaImage V", "\nolmio : V"})
    EXPECT_TRUE(guide_has(r.out, part)) << part;
}

// Every hint follows the fixed report, which stays as it was.
TEST(TarvexGuide, FailuresEndWithAHint) {
  CliDir dir;
  // Both files hold image number 1, which is what makes the output image collide in the protected
  // case below.
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {guide_frame(1)}));
  ASSERT_TRUE(cli_write_olm(dir.file("taken.olm"), {guide_frame(1)}));
  TiffPage page =
      tiff_page(16, 16, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_NONE, 4);
  ASSERT_TRUE(tiff_write(dir.file("frame.tif"), {page}, "l"));
  struct Case {
    const char* name;
    const char* args;
    int code;
    const char* report;  // the fixed text before the hint
    std::vector<const char*> hint;
  };
  // The order matters, because cases[3] is run again after the loop. The output names differ from
  // case to case, so a file left by one run cannot disturb another.
  const Case cases[] = {
      {"unknown option",
       "-odimm 8 8 in.olm out1.olm",
       6,
       "Status = 6 -- NoOption: Unknown option\n",
       {"Hint: -odimm is not an option of this program.", "Did you mean -odim", "--help"}},
      {"option after the positional arguments",
       "in.olm out2.olm 1 1 1 -1 16 16 -odim 8 8",
       7,
       "Status = 7 -- NoFloatNumber: This is not a float number\n",
       {"Hint: -odim stands after the positional arguments", "Options come first"}},
      {"TIFF without geometry",
       "frame.tif out3.olm",
       GUIDE_FAILED_EXIT,
       "Status = -1 -- Failed: Routine failed\n",
       {"lacks parameters the projection needs", "Center_1, Center_2", "-i1cen", "SampleDistance",
        "-i1dis", "PSize_1, PSize_2", "-i1pix", "WaveLength", "-i1wvl", "-i1poni <file.poni>"}},
      {"TIFF lacking the wavelength",
       "-i1cen 8 8 -i1dis 0.1 -i1pix 1e-4 1e-4 frame.tif out4.olm",
       GUIDE_FAILED_EXIT,
       "Status = -1 -- Failed: Routine failed\n",
       {"WaveLength", "-i1wvl"}},
      {"protected output image",
       "in.olm taken.olm",
       23,
       "Status = 23 -- ImageProtected\n",
       {"Hint: taken.olm holds this output image already", "-omod n", "-ofst"}},
      {"output is the input",
       "in.olm in.olm",
       100,
       "Status = 100 -- ExternalErrorReport\n",
       {"Hint: the output is the input", "give the output another name"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = cli_run(dir, guide_tarvex(), c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    // The hints are searched from the position of the report onwards, so text printed before it
    // does not count. The order of the parts among themselves is not checked.
    const size_t report = r.err.find(c.report);
    ASSERT_NE(report, std::string::npos) << r.err;
    for (const char* part : c.hint) {
      const size_t at = r.err.find(part, report);
      EXPECT_NE(at, std::string::npos) << part << "\n" << r.err;
    }
  }
  {
    SCOPED_TRACE("the lacking wavelength only");
    // This run is given center, distance and pixel size, so its hint may name only what is still
    // lacking. The loop above checks what must appear, this block what must not.
    const CliRun r = cli_run(dir, guide_tarvex(), cases[3].args);
    EXPECT_FALSE(guide_has(r.err, "-i1cen")) << r.err;
    EXPECT_FALSE(guide_has(r.err, "-i1pix")) << r.err;
  }
  {
    SCOPED_TRACE("a run that succeeds has no hint");
    const CliRun r = cli_run(dir, guide_tarvex(), "in.olm fine.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(guide_has(r.err, "Hint:")) << r.err;
  }
}

TEST(TarvexGuide, AddingImagesOfAnotherGeometryWarns) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {guide_frame(1)}));
  // This run creates out.olm with 32 x 32 output. The blocks below all write to the same file, so
  // their order matters.
  ASSERT_EQ(cli_run(dir, guide_tarvex(), "in.olm out.olm 1 1 1 -1 32 32").code, 0);
  {
    SCOPED_TRACE("the same geometry");
    const CliRun r = cli_run(dir, guide_tarvex(), "-ofst 2 in.olm out.olm 1 1 1 -1 32 32");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(guide_has(r.err, "WARNING")) << r.err;
  }
  {
    SCOPED_TRACE("another size");
    // Only the output size differs from the run before. The mismatch is a warning and no failure:
    // the status stays 0.
    const CliRun r = cli_run(dir, guide_tarvex(), "-ofst 3 in.olm out.olm 1 1 1 -1 16 16");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(guide_has(r.err, "WARNING: out.olm holds images of another geometry")) << r.err;
    EXPECT_TRUE(guide_has(r.err, "Dim_1, Dim_2")) << r.err;
    EXPECT_TRUE(cli_read_olm(dir.file("out.olm"), 3).found);
  }
  {
    SCOPED_TRACE("a new file");
    // out.olm already exists with output of another size, yet with -omod n no warning may appear.
    const CliRun r = cli_run(dir, guide_tarvex(), "-omod n in.olm out.olm 1 1 1 -1 16 16");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(guide_has(r.err, "WARNING")) << r.err;
  }
}

TEST(TarvexGuide, StatusLineOnATerminalOnly) {
  CliDir dir;
  ASSERT_TRUE(cli_write_olm(dir.file("series.olm"), guide_series(6)));
  {
    SCOPED_TRACE("standard error on a terminal");
    int code = -1;
    const std::string tty = guide_run_on_terminal(dir, {"series.olm", "out1.olm"}, code);
    EXPECT_EQ(code, 0) << tty;
    // The carriage return goes to the start of the line and ESC [ K erases to its end. The closing
    // carriage return leaves the cursor at the start, so the next text overwrites the status.
    EXPECT_TRUE(guide_has(tty, "\r\033[Kimages 1/6\r")) << tty;
    EXPECT_TRUE(guide_has(tty, "\r\033[K")) << tty;
    // The fixed progress lines still go to standard output, unchanged.
    const std::string out = cli_read_file(dir.file("terminal_stdout.txt"));
    EXPECT_TRUE(guide_has(out, "Writing : out1.olm, Image : 6\n")) << out;
    EXPECT_FALSE(guide_has(out, "images 1/6"));
  }
  {
    SCOPED_TRACE("a few images on a terminal");
    int code = -1;
    // The suffix ,1,3 selects images 1 to 3, too few for a status line even on a terminal.
    const std::string tty = guide_run_on_terminal(dir, {"series.olm,1,3", "out2.olm"}, code);
    EXPECT_EQ(code, 0) << tty;
    EXPECT_FALSE(guide_has(tty, "images ")) << tty;
  }
  {
    SCOPED_TRACE("standard error in a pipe");
    // The order of the redirections matters: standard error is first pointed at the pipe, then
    // standard output alone is discarded. Reversed, both would go to /dev/null and the checks for
    // absent text would pass on an empty string.
    const std::string cmd =
        "cd '" + dir.path + "' && '" + guide_tarvex() + "' series.olm out3.olm 2>&1 >/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) err.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0) << err;
    // Finding the last image shows that the whole series was processed, so the missing status line
    // is not due to a run that stopped early.
    EXPECT_TRUE(cli_read_olm(dir.file("out3.olm"), 6).found);
    EXPECT_FALSE(guide_has(err, "images ")) << err;
    EXPECT_FALSE(guide_has(err, "\033[K")) << err;
  }
  {
    SCOPED_TRACE("standard error in a file");
    const CliRun r = cli_run(dir, guide_tarvex(), "series.olm out4.olm");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(guide_has(r.err, "images ")) << r.err;
  }
}

}  // namespace
