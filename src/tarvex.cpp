// tarvex: projection of small-angle scattering patterns recorded on a flat
// detector onto the Ewald sphere. The entry reads the options and positional
// arguments and hands the run to the image loop with the projection of one
// image (src/projection.cpp).
#include <cmath>
#include <cstdint>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstring>
#include <string>

#include "datalib/filename.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaHint.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaLive.h"
#include "framework/OrvaOption.h"
#include "framework/OrvaParameter.h"
#include "framework/OrvaRoutine.h"
#include "framework/OrvaSignal.h"
#include "src/guide.h"
#include "src/projection.h"

namespace {

constexpr const char* TARVEX_USAGE =
    "[options] \n"
    "                <i1nam> <onam> <i1fst> <i1lst> <i1inc> \n"
    "                <odum> <odim1> <odim2> <i1rot1> <i1rot2> <i1rot3> \n"
    "\n"
    "                Projection of a SAXS pattern to the Ewald-sphere\n";

constexpr double TARVEX_DEG2RAD = 0.017453292519943295;

// The program's own options, in the order they are defined.
struct TarvexOptionDef {
  int ptyp;
  const char* name;
  const char* defval;
};
constexpr TarvexOptionDef TARVEX_OPTIONS[] = {
    {IO_TypeFlag, "rot", "FALSE"}, {IO_TypeFloat, "rot1", "0.0"}, {IO_TypeFloat, "rot2", "0.0"},
    {IO_TypeFloat, "rot3", "0.0"}, {IO_TypeLvexp, "styp", "0"},   {IO_TypeFlexp, "sro1", "0.0"},
    {IO_TypeFlexp, "sro2", "0.0"}, {IO_TypeFlexp, "sro3", "0.0"}, {IO_TypeLine, "xyna", "file.olm"},
    {IO_TypeFlag, "xy", "FALSE"},  {IO_TypeFlag, "xypi", "TRUE"}, {IO_TypeFlag, "pdef", "FALSE"},
    {IO_TypeFlag, "cdef", "TRUE"}, {IO_TypeFlag, "pp", "TRUE"},
};
static_assert(sizeof(TARVEX_OPTIONS) / sizeof(TARVEX_OPTIONS[0]) == 14);

// Options for running a series in parts (tools/tarvex-array), defined after
// the program's own: +rng prints the series the image loop would run and
// stops before any file is written; -sfst and -slst restrict the run to the
// numbers from sfst to slst of that series (file numbers of a numbered input
// series, else image numbers of the input file). They win over the range of
// the input name and the positional arguments; output numbers that were set
// explicitly move along by the passes skipped.
constexpr TarvexOptionDef TARVEX_SERIES_OPTIONS[] = {
    {IO_TypeFlag, "rng", "FALSE"},
    {IO_TypeLong, "sfst", "0"},
    {IO_TypeLong, "slst", "0"},
};

// Intensity corrections of the input before it is projected, off by default:
// -sa divides by the solid angle of each pixel (relative to the point of
// normal incidence), -pol by the polarization factor with the fraction polf
// in the plane at the angle pola (rad, from axis 1 towards axis 2).
constexpr TarvexOptionDef TARVEX_CORRECTION_OPTIONS[] = {
    {IO_TypeFlag, "sa", "FALSE"},
    {IO_TypeFlag, "pol", "FALSE"},
    {IO_TypeFlexp, "polf", "1.0"},
    {IO_TypeFlexp, "pola", "0.0"},
};

// Online reduction: +live follows the series while it is written, -idle the
// seconds without a new frame after which the run ends (framework/OrvaLive).
constexpr TarvexOptionDef TARVEX_LIVE_OPTIONS[] = {
    {IO_TypeFlag, "live", "FALSE"},
    {IO_TypeFloat, "idle", "30"},
};

// Output options beyond the image loop's: -tdum 1 writes the dummy pixels of a
// TIFF output with the dummy value instead of NaN, -blz4 1 compresses the frames
// of a NeXus output with Bitshuffle/LZ4 (when the filter plugin is found).
constexpr TarvexOptionDef TARVEX_OUTPUT_OPTIONS[] = {
    // Integers, not flags: the program's ten flags are all taken.
    {IO_TypeLong, "tdum", "0"},
    {IO_TypeLong, "blz4", "0"},
};

const char* const TARVEX_ROT_PROMPT[4] = {
    nullptr,
    " first rotation: ccw around axis 1 (rad or '_' and unit)",
    "second rotation: ccw around axis 2 (rad or '_' and unit)",
    " third rotation: ccw around axis 3 (rad or '_' and unit)",
};
const char* const TARVEX_ROT_OPTION[4] = {nullptr, "rot1", "rot2", "rot3"};

void tarvex_rotation_help() {
  printf("Detector Rotations\n");
  printf("The angles %s, %s and %s\n", "DetectorRotation_1", "DetectorRotation_2",
         "DetectorRotation_3");
  printf("describe the rotations of the detector for a fixed %s around\n", "SampleDistance");
  printf("the sample. The rotations are defined in the lab coordinate system for\n");
  printf("%s 1. Images with %s different from 1 are \n", "RasterOrientation", "RasterOrientation");
  printf("automatically transformed. The rotations are applied sequentially. The \n");
  printf("first rotation is around axis 1 of the lab system, the second rotation \n");
  printf("is around axis 2 of the lab system and the third rotation is around \n");
  printf("axis 3 of the lab system.\n");
  printf("The coordinate system with orientation 1 is defined in the following way:\n");
  printf("  origin (0,0) at lower left corner of the image\n");
  printf("  axis 1: horizontally to the right\n");
  printf("  axis 2: vertically up\n");
  printf("  axis 3: against beam direction\n");
  printf("\n");
  printf("             ^ 2 (vertical)\n");
  for (int i = 0; i < 4; i++) printf("             |\n");
  printf("             +------> 1 (horizontal)\n");
  printf("             \\\n");
  printf("              \\\n");
  printf("               \\\n");
  printf("                _| 3 (against primary beam)\n");
  printf("\n");
  printf("StationAlpha:  -x <=> axis 1,  y <=> axis 2, -z <=> axis 3\n");
  printf("StationBeta:   x <=> axis 1, -y <=> axis 3,  z <=> axis 2\n");
  printf("\n");
}

// The obsolete options rot1..rot3 (degrees): refused unless rot is on, else
// turned into the input block's detector rotations.
void tarvex_obsolete_rotations(CmdBlk* pcb, ImgBlk ib[], int& status) {
  const IO_long rot = option_flag("rot", pcb, status);
  if (status) return;
  const IO_float* rotn[4] = {nullptr, nullptr, nullptr, nullptr};
  bool any = false;
  for (int n = 1; n <= 3; n++) {
    rotn[n] = option_record<IO_float>(TARVEX_ROT_OPTION[n], pcb, status);
    if (status) return;
    if (rotn[n]->I) any = true;
  }
  if (!any) return;
  printf(
      "ATTENTION: You are using the option -rot1 <rot1[deg]>, -rot2 <rot2[deg]> or\n"
      "           -rot3 <rot3[deg]>. They are replaced by the option \n"
      "           -i1rot <rot1[rad]> <rot2[rad]> <rot2[rad]>. rot1, rot2 and rot3 \n"
      "           are for a short time available for backward compatibility. Please \n"
      "           use the option i1rot which offers the possibility to use units. \n"
      "           The values <rot1>, <rot2> and <rot3> must be given in radian or \n"
      "           with a unit, e.g. -i1rot 0_deg 32.5_deg 0_deg.\n");
  if (!rot.V) {
    printf(
        "           The options -rot1, -rot2 and -rot3 are obsolete.\n"
        "           Use the option -i1rot <rot1> <rot2> <rot3> with angles in radian\n");
    SetOrvaErrorMessage("obsolete options -rot1, -rot2, -rot3 without +rot");
    status = Failed;
    return;
  }
  printf("\n");
  for (int n = 1; n <= 3; n++) {
    if (!rotn[n]->I) continue;
    IO_flexp& detrot = ib[1].DetRot[n];
    detrot.I = rotn[n]->I;
    int err = 0;
    if (!num_double2str(detrot.V, sizeof(detrot.V), rotn[n]->V * TARVEX_DEG2RAD, "deg", 7, &err) ||
        err) {
      SetOrvaErrorMessage(TARVEX_ROT_OPTION[n]);
      status = Failed;
      return;
    }
  }
}

void tarvex_summary(const CmdBlk* pcb, const ImgBlk ib[]) {
  const ImgBlk& in = ib[1];
  const ImgBlk& out = ib[0];
  (void)pcb;
  if (in.Name.I) printf("i/p file           : %s\n", in.Name.V);
  if (out.Name.I) printf("o/p file           : %s\n", out.Name.V);
  if (in.First.I) printf("first image        : %ld\n", static_cast<long>(in.First.V));
  if (in.Last.I) printf("last image         : %ld\n", static_cast<long>(in.Last.V));
  if (in.Inc.I) printf("increment          : %ld\n", static_cast<long>(in.Inc.V));
  if (out.Dummy.I) printf("output dummy       : %s\n", out.Dummy.V);
  if (out.Dim[1].I) printf("output dimension 1 : %s\n", out.Dim[1].V);
  if (out.Dim[2].I) printf("output dimension 2 : %s\n", out.Dim[2].V);
  if (in.DetRot[1].I) printf("detctor rotation 1 : %s\n", in.DetRot[1].V);
  if (in.DetRot[2].I) printf("detctor rotation 2 : %s\n", in.DetRot[2].V);
  if (in.DetRot[3].I) printf("detctor rotation 3 : %s\n", in.DetRot[3].V);
}

// A file that every pass of the run writes (the output without a number
// pattern, or the displacement files without one), "" when there is none:
// runs of parts of the series would overwrite each other's.
std::string tarvex_shared_file(CmdBlk* pcb, const ImgBlk ib[], int& status) {
  const char* out = ib[0].Name.V;
  if (!filename_has_pattern(out) && strcmp(out, DUMMYFILENAME) != 0) return out;
  const IO_long xy = option_flag("xy", pcb, status);
  if (status || !xy.V) return "";
  const IO_line xyna = option_line("xyna", pcb, nullptr, nullptr, 0, status);
  if (status || filename_has_pattern(xyna.V)) return "";
  return xyna.V;
}

void tarvex_series_print(CmdBlk* pcb, const ImgBlk ib[], const OrvaSeries& s, int& status) {
  const std::string shared = tarvex_shared_file(pcb, ib, status);
  if (status) return;
  // Passes summed into one output image: 1 without -add, 0 for the whole run.
  const long sum = pcb->Add.I ? (pcb->Add.V > 0 ? pcb->Add.V : 0) : 1;
  printf("series numbers     : %s\n", s.files ? "files" : "images");
  printf("series first       : %ld\n", static_cast<long>(s.first));
  printf("series last        : %ld\n", static_cast<long>(s.last));
  printf("series increment   : %ld\n", static_cast<long>(s.inc));
  printf("series passes      : %ld\n", static_cast<long>(s.passes));
  printf("series sum         : %ld\n", sum);
  if (!shared.empty()) printf("series shared file : %s\n", shared.c_str());
}

// Restricts block 1 to the numbers first .. last of the series s (each only
// when set). Explicit output numbers move by the passes skipped, so that a
// part writes what the whole run writes for these passes.
void tarvex_series_restrict(ImgBlk ib[], const OrvaSeries& s, const IO_long& first,
                            const IO_long& last) {
  const bool files = s.files || s.single2multi;
  ImgBlk& in = ib[1];
  ImgBlk& out = ib[0];
  IO_long& ofirst = files ? out.FFirst : out.First;
  IO_long& olast = files ? out.FLast : out.Last;
  if (first.I && s.inc != 0) {
    const int64_t shift = (static_cast<int64_t>(first.V) - s.first) / s.inc * s.out_inc;
    if (ofirst.I) ofirst.V = static_cast<int32_t>(ofirst.V + shift);
    if (olast.I) olast.V = static_cast<int32_t>(olast.V + shift);
  }
  if (first.I) (s.files ? in.FFirst : in.First) = {first.V, 1};
  if (last.I) (s.files ? in.FLast : in.Last) = {last.V, 1};
}

// +rng, -sfst, -slst. Returns true when the run ends here (after +rng or a
// failure).
bool tarvex_series(CmdBlk* pcb, ImgBlk ib[], int& status) {
  const IO_long rng = option_flag("rng", pcb, status);
  if (status) return true;
  const IO_long first = option_long("sfst", pcb, ib, nullptr, 0, status);
  if (status) return true;
  const IO_long last = option_long("slst", pcb, ib, nullptr, 0, status);
  if (status) return true;
  if (!rng.V && !first.I && !last.I) return false;
  OrvaSeries s;
  ImageLoopSeries(pcb, ib, 1, s, status);
  if (status) return true;
  if (rng.V) {
    tarvex_series_print(pcb, ib, s, status);
    return true;
  }
  tarvex_series_restrict(ib, s, first, last);
  return false;
}

// +live and -idle: switches following on; their words leave the history line.
void tarvex_live(CmdBlk* pcb, ImgBlk ib[], char* argv[], int arg_no, int& status) {
  const IO_long live = option_flag("live", pcb, status);
  if (status) return;
  const IO_float idle = option_float("idle", pcb, ib, nullptr, 0, status);
  if (status) return;
  if (!(idle.V >= 0.0f) || !std::isfinite(idle.V)) {
    SetOrvaErrorMessage("-idle: seconds, at least 0");
    status = OutOfRange;
    return;
  }
  if (!live.V) return;
  orva_live_set(1, idle.V);
  orva_live_history(pcb, argv, arg_no);
}

// A series allocates and frees the same large image arrays and file buffers
// for every frame. Kept in the process instead of being handed back to the
// system, they are reused without the cost of mapping and touching fresh
// pages again each frame (the system's default gives back anything above
// a few megabytes at once).
void tarvex_keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the largest the allocator takes
  mallopt(M_TRIM_THRESHOLD, INT32_MAX);
#endif
}

}  // namespace

// Collects and shows the positional arguments.
void user_io(CmdBlk* pcb, ImgBlk ib[], int& status) {
  status = Success;
  char progfn[IO_len];
  if (!filename_name(progfn, sizeof(progfn), pcb->argv && pcb->argv[0] ? pcb->argv[0] : "tarvex"))
    std::snprintf(progfn, sizeof(progfn), "%s", "tarvex");

  if (pcb->argc <= 1) printf("Usage: %s %s\n", progfn, pcb->MainHelp);
  printf("\n");
  printf("   %s %s\n", progfn, pcb->MainVersion);
  printf("\n");

  // Header blocks of the first input image and the prepared output, shown as
  // examples in the prompts; discarded afterwards.
  ImgHeadBlk ihb[2];
  init_header_block(ihb, 0);
  init_header_block(ihb, 1);
  ArgvFilenames(pcb, ib, ihb, 0, 1, status);
  if (status == Success) {
    float Off_1, Off_2, Ps_1, Ps_2;
    GetReference(pcb->RSys.V, 1, ihb, Off_1, Off_2, Ps_1, Ps_2, status);
    if (status == Success) GetReference(pcb->USys.V, 1, ihb, Off_1, Off_2, Ps_1, Ps_2, status);
  }
  free_image_memory(&ihb[0]);
  free_image_memory(&ihb[1]);
  if (status) return;

  if (pcb->Prompt.V) tarvex_rotation_help();

  tarvex_obsolete_rotations(pcb, ib, status);
  if (status) return;

  for (int n = 1; n <= 3; n++) {
    IO_flexp& detrot = ib[1].DetRot[n];
    char defval[IO_len];
    std::snprintf(defval, sizeof(defval), "%s", detrot.I ? detrot.V : "");
    argv_flexp(pcb, TARVEX_ROT_PROMPT[n], &detrot, defval, status);
    if (status) return;
  }

  printf("\n");
  tarvex_summary(pcb, ib);
  printf("\n");
  if (pcb->TestBit) {
    PrintBlocks(pcb, ib);
    printf("\n");
  }
}

int main([[maybe_unused]] int argc, char* argv[]) {
  CmdBlk cb;
  ImgBlk ib[2];
  int status = Success;
  int arg_no = 0;

  tarvex_keep_freed_memory();
  InitOptions(TARVEX_USAGE, TARVEX_VERSION, nullptr, 1, &cb, ib, 2);
  cb.RSys.V = IO_Saxs;
  for (const TarvexOptionDef& o : TARVEX_OPTIONS) option_define(o.ptyp, o.name, o.defval, &cb);
  for (const TarvexOptionDef& o : TARVEX_SERIES_OPTIONS)
    option_define(o.ptyp, o.name, o.defval, &cb);
  for (const TarvexOptionDef& o : TARVEX_CORRECTION_OPTIONS)
    option_define(o.ptyp, o.name, o.defval, &cb);
  for (const TarvexOptionDef& o : TARVEX_LIVE_OPTIONS) option_define(o.ptyp, o.name, o.defval, &cb);
  for (const TarvexOptionDef& o : TARVEX_OUTPUT_OPTIONS)
    option_define(o.ptyp, o.name, o.defval, &cb);

  const int guide = guide_request(argv);
  if (guide != GUIDE_NONE) return guide_run(guide, argv, &cb, ib);

  ReadOptions(argv, &arg_no, &cb, ib, status);
  const int first_arg = arg_no + 1;  // the first positional argument
  // The environment is checked before any file is opened or created.
  if (status == Success) tarvex_settings_read(status);
  if (status == Success) tarvex_live(&cb, ib, argv, arg_no, status);

  if (status == Success) {
    const IO_long tdum = option_long("tdum", &cb, ib, nullptr, 0, status);
    if (status == Success) olm_set_output_dummies(tdum.V ? 1 : 0);
    const IO_long blz4 =
        status == Success ? option_long("blz4", &cb, ib, nullptr, 0, status) : IO_long{};
    if (status == Success) olm_set_output_bitshuffle(blz4.V ? 1 : 0);
  }

  if (status == Success) {
    // Naming a displacement file switches the files on, unless xy was given.
    const IO_long xy = option_flag("xy", &cb, status);
    if (status == Success && xy.I == 0) {
      const IO_line xyna = option_line("xyna", &cb, nullptr, nullptr, 0, status);
      if (status == Success) option_flag_update(xyna.I ? 1 : 0, 0, "xy", &cb, status);
    }
  }

  if (status == Success) {
    argv_start(&cb, 1);
    user_io(&cb, ib, status);
    argv_end(&cb);
  }

  bool stop = status != Success;
  if (!stop) stop = tarvex_series(&cb, ib, status);
  if (!stop) orva_live_check(&cb, ib, status);
  if (!stop && status) stop = true;
  if (!stop) {
    orva_signal_install();
    // The projection writes every pixel of a new output image itself.
    ImageLoopWritesNewImages(1);
    ImageLoop(&cb, ib, tarvex, nullptr, nullptr, 1, status);
  }

  const int stopped = orva_stop_report(status);
  if (stopped) return stopped;
  const std::string hint = OrvaHintText(status, &cb, ib, first_arg);
  const int code = ReportOrvaStatus(status, 0);
  OrvaHintPrint(hint);
  return code;
}
