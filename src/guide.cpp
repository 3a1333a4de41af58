// guide: --help and --version.
#include "src/guide.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "framework/OrvaError.h"

namespace {

// One line of the guide: a name (argument, option, variable) and its meaning.
struct GuideLine {
  // Printed left-aligned in 22 columns. A longer name is not cut but pushes its meaning to the
  // right; the longest here has 21 characters.
  const char* name;
  const char* meaning;
};

// The options a new user needs most, one line each.
constexpr GuideLine GUIDE_OPTIONS[] = {
    {"-i1cen <c1> <c2>", "beam centre of the input (pixels); overrides the header"},
    {"-i1dis <d>", "sample distance of the input (e.g. 0.5_m)"},
    {"-i1pix <p1> <p2>", "pixel sizes of the input (e.g. 100_um 100_um)"},
    {"-i1wvl <w>", "wavelength (e.g. 0.1_nm)"},
    {"-i1rot <r1> <r2> <r3>", "detector rotations (radian or with a unit, e.g. 2_deg)"},
    {"-odim <n1> <n2>", "size of the output image in pixels"},
    {"-opix <p1> <p2>", "pixel sizes of the output"},
    {"+pdef", "output pixel size so that the projection fills it"},
    {"-omod n", "write the output file anew (default: add, keep old images)"},
    {"+rng", "print the series the run would process; writes nothing"},
};
// Adding or removing an option line stops the build until this count is changed as well.
static_assert(std::size(GUIDE_OPTIONS) == 10);

// Same order as the usage line in guide_print; a change to one needs the same change in the other.
constexpr GuideLine GUIDE_ARGUMENTS[] = {
    {"i1nam", "input file; name,first,last,inc selects images or files"},
    {"onam", "output file (with a number pattern: one file per image)"},
    {"i1fst i1lst i1inc", "first and last input image, step (default: all)"},
    {"odum", "value of output pixels without data (default: dummy)"},
    {"odim1 odim2", "output size in pixels (default: the input's size)"},
    {"i1rot1 i1rot2 i1rot3", "detector rotations about lab axes 1, 2, 3"},
};

// The thread range is plain text, while tarvex_threads checks against PROJECTION_MAX_THREADS, so
// the two have to be kept in step by hand.
constexpr GuideLine GUIDE_VARIABLES[] = {
    {"TARVEX_THREADS=n", "worker threads, 1 to 256 (default: one per processor)"},
    {"TARVEX_MAP=0", "no coordinate map kept from one image to the next"},
    {"HDF5_PLUGIN_PATH", "folder of the HDF5 compression filter plugins"},
};

// N is deduced from the array itself, so tables of different lengths need no count argument; a
// plain pointer would not match.
template <size_t N>
void guide_lines(const char* title, const GuideLine (&lines)[N]) {
  std::printf("%s\n", title);
  for (const GuideLine& l : lines) std::printf("  %-22s %s\n", l.name, l.meaning);
}

}  // namespace

int guide_request(const char* const* argv) {
  // Starts after the program name and runs to the closing null pointer, since no count is passed.
  // Whole words are compared at every position, so "--help" is found after positional arguments
  // too, while "--help=x" is not a match.
  for (int k = 1; argv && argv[k]; k++) {
    if (std::strcmp(argv[k], "--help") == 0) return GUIDE_HELP;
    if (std::strcmp(argv[k], "--version") == 0) return GUIDE_VERSION;
  }
  return GUIDE_NONE;
}

void guide_print() {
  std::printf("\nA first guide\n\n");
  std::printf(
      "  tarvex [options] <i1nam> <onam> <i1fst> <i1lst> <i1inc> <odum> <odim1> <odim2>\n"
      "         <i1rot1> <i1rot2> <i1rot3>\n\n");
  std::printf(
      "Re-projects each image of a flat detector onto the Ewald sphere. Options come\n"
      "first, then the positional arguments in this order; an argument left out takes\n"
      "its default, and with no argument at all tarvex asks for each one. Numbers may\n"
      "be expressions with units (0.1_nm, 32.5_deg) and refer to header values\n"
      "([SampleDistance]).\n\n");
  guide_lines("Positional arguments:", GUIDE_ARGUMENTS);
  // The title carries its own leading line break, because guide_lines puts no blank line between
  // tables.
  guide_lines("\nOptions most needed (- switches a flag off, + on; +h lists every option):",
              GUIDE_OPTIONS);
  guide_lines("\nEnvironment variables:", GUIDE_VARIABLES);
  std::printf(
      "\nInput formats: OLM data files, BSL, HDF5/NeXus and TIFF (a TIFF file has no\n"
      "geometry: give it with -i1cen, -i1dis, -i1pix, -i1wvl). Output: OLM data files.\n");
  std::printf(
      "\nThe README (README.md at the top of the source tree) walks through a first run\n"
      "in its section \"First run\".\n");
}

int guide_run(int request, const char* const* argv, CmdBlk* pcb, ImgBlk ib[]) {
  // Any request other than GUIDE_VERSION, GUIDE_NONE included, goes on to the help, so the caller
  // has to test for GUIDE_NONE beforehand.
  if (request == GUIDE_VERSION) {
    std::printf("%s\n", orva_progversion(pcb));
    ShowVersions();
    return 0;
  }
  // The full help exactly as +h gives it, then the guide.
  const char* const help_argv[] = {argv[0], "+h", nullptr};
  int arg_no = 0;
  int status = Success;
  ReadOptions(help_argv, &arg_no, pcb, ib, status);
  // Drops the error state ReadOptions may have left; its status is not passed on either, so a help
  // request ends with 0.
  ResetOrvaError();
  guide_print();
  return 0;
}
