// OrvaPipeline: the series engine of the image loop. With the overlap on,
// the output image due for writing is kept and written while the program
// computes the next image (between ImageLoopWriteBegin and ImageLoopWriteEnd),
// or else right after the program's function returns. The kept image takes
// the history lines of its own input along: reading the next input replaces
// them. Only the thread of the loop uses this state; the writer thread
// touches the kept image, the library and the error context while the loop's
// thread computes and touches none of them.
#include "framework/OrvaPipeline.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage_keys.h"

bool orva_same_file_names(const char* a, const char* b) {
  if (!a || !b || !a[0] || !b[0]) return false;
  if (filename_compare(a, b) == 0) return true;
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

constexpr const char* ORVA_KEPT_HISTORY_KEY = "orva kept image";
constexpr const char* ORVA_LOOP_HISTORY_KEY = "orva loop";

// The stage clocks: nanoseconds a stage, passes; written by the loop's thread
// and the writer thread.
struct OrvaStageClocks {
  std::atomic<bool> on{false};
  std::atomic<int64_t> ns[ORVA_STAGES] = {};
  std::atomic<int64_t> passes{0};
};

OrvaStageClocks& orva_stage_clocks() {
  static OrvaStageClocks c;
  return c;
}

int64_t orva_stage_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct OrvaKeptWrite {
  bool on = false;       // asked for by the program
  bool kept = false;     // an image waits for its write
  bool started = false;  // its write was started
  CmdBlk* pcb = nullptr;
  ImgBlk* ib = nullptr;
  ImgHeadBlk image;              // the kept image (output block)
  std::vector<float> data, var;  // spare arrays for the next output image
  std::string line;              // its "Writing" line
  std::thread writer;
  int status = Success;
  OrvaErrBlk caller;  // the error context of the loop while the image is written
};

OrvaKeptWrite& orva_kept() {
  static OrvaKeptWrite k;
  return k;
}

// Makes history block `to` a copy of `from`, or removes it when there is no
// `from` (or no memory for the copy: the history is not essential).
void orva_history_mirror(const char* to, const char* from) {
  try {
    if (olm_history_copy(to, from)) return;
  } catch (const std::bad_alloc&) {
  }
  olm_history_free(to);
}

// True when the file of block k and the output file are one file.
bool orva_same_file(const ImgBlk ib[], int k) {
  if (ib[k].Stream >= 0 && ib[k].Stream == ib[0].Stream) return true;
  return orva_same_file_names(ib[k].FileName, ib[0].FileName);
}

// Starts the write of the kept image: in a thread of its own when asked for
// and possible, else at once.
void orva_pipeline_start(bool thread) {
  OrvaKeptWrite& k = orva_kept();
  k.caller = OrvaErrorContext();
  orva_history_mirror(ORVA_LOOP_HISTORY_KEY, OrvaHistoryKey);
  orva_history_mirror(OrvaHistoryKey, ORVA_KEPT_HISTORY_KEY);
  fputs(k.line.c_str(), stdout);
  k.status = Success;
  k.started = true;
  // An input that became the output file (a numbered series) reads what is written.
  for (int b = 1; b < k.pcb->ImgBlkLen && thread; b++)
    if (orva_same_file(k.ib, b)) thread = false;
  if (thread) {
    try {
      k.writer = std::thread([&k] {
        try {
          const OrvaStageClock clock(ORVA_STAGE_WRITE);
          WriteImage(k.pcb, k.ib, 0, &k.image, k.status);
        } catch (const std::bad_alloc&) {
          k.status = NotEnoughMemoryAvailable;
        } catch (...) {
          k.status = Failed;
        }
      });
      return;
    } catch (...) {
      // No thread: the write is made here.
    }
  }
  const OrvaStageClock clock(ORVA_STAGE_WRITE);
  WriteImage(k.pcb, k.ib, 0, &k.image, k.status);
}

}  // namespace

bool orva_pipeline_may_keep(const CmdBlk* pcb, const ImgBlk ib[], bool single2multi) {
  if (!orva_kept().on || pcb->TestBit || pcb->Add.I || ib[0].Inc.V == 0 || single2multi ||
      (ib[0].StreamOpenMode & ORVAIMAGE_NO_FILE) != 0 || ib[0].Stream < 0)
    return false;
  for (int k = 1; k < pcb->ImgBlkLen; k++)
    if (orva_same_file(ib, k)) return false;
  return true;
}

void orva_pipeline_keep(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk& out) {
  OrvaKeptWrite& k = orva_kept();
  std::vector<float> data, var;
  data.swap(out.Data);
  var.swap(out.VarDat);
  k.image = out;
  k.image.Data.swap(data);
  k.image.VarDat.swap(var);
  out.Val = IO_prog{};
  out.ErrVal = IO_prog{};
  out.Data.swap(k.data);
  out.VarDat.swap(k.var);
  k.line =
      "Writing : " + std::string(ib[0].FileName) + ", Image : " + std::to_string(out.ImNum) + "\n";
  k.pcb = pcb;
  k.ib = ib;
  orva_history_mirror(ORVA_KEPT_HISTORY_KEY, OrvaHistoryKey);
  k.kept = true;
  k.started = false;
}

int orva_pipeline_finish() {
  OrvaKeptWrite& k = orva_kept();
  if (!k.kept) return Success;
  if (!k.started) orva_pipeline_start(false);
  if (k.writer.joinable()) {
    const OrvaStageClock clock(ORVA_STAGE_WAIT);
    k.writer.join();
  }
  orva_history_mirror(OrvaHistoryKey, ORVA_LOOP_HISTORY_KEY);
  olm_history_free(ORVA_LOOP_HISTORY_KEY);
  olm_history_free(ORVA_KEPT_HISTORY_KEY);
  if (k.status == Success) {
    printf("\n");
    orva_error_restore(k.caller);
  }
  k.data.swap(k.image.Data);
  k.var.swap(k.image.VarDat);
  k.data.clear();
  k.var.clear();
  k.image.Header.I = 0;  // the header list belongs to its input block
  free_image_memory(&k.image);
  k.kept = false;
  k.started = false;
  return k.status;
}

void orva_pipeline_reset() {
  orva_pipeline_finish();
  orva_kept().on = false;
  orva_stage_clocks().on = false;
  orva_stage_report();
}

void ImageLoopOverlap(int on) {
  orva_kept().on = on != 0;
}

void ImageLoopWriteBegin() {
  OrvaKeptWrite& k = orva_kept();
  if (k.kept && !k.started) orva_pipeline_start(true);
}

void ImageLoopWriteEnd(int& status) {
  status = orva_pipeline_finish();
}

OrvaStageClock::OrvaStageClock(int s)
    : stage(s), start(orva_stage_clocks().on ? orva_stage_now() : 0) {}

OrvaStageClock::~OrvaStageClock() {
  OrvaStageClocks& c = orva_stage_clocks();
  if (start != 0 && stage >= 0 && stage < ORVA_STAGES) c.ns[stage] += orva_stage_now() - start;
}

void ImageLoopStageTimes(int on) {
  orva_stage_clocks().on = on != 0;
}

void orva_stage_pass() {
  if (orva_stage_clocks().on) orva_stage_clocks().passes++;
}

void orva_stage_report() {
  OrvaStageClocks& c = orva_stage_clocks();
  if (c.on) {
    const auto ms = [&c](int stage) { return static_cast<double>(c.ns[stage].load()) / 1e6; };
    fflush(stdout);
    fprintf(stderr,
            "stage times: passes %ld, read %.1f ms, function %.1f ms, write %.1f ms, "
            "write wait %.1f ms\n",
            static_cast<long>(c.passes.load()), ms(ORVA_STAGE_READ), ms(ORVA_STAGE_FUNCTION),
            ms(ORVA_STAGE_WRITE), ms(ORVA_STAGE_WAIT));
  }
  for (auto& n : c.ns) n = 0;
  c.passes = 0;
}
