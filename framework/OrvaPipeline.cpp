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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "datalib/bigmem.h"
#include "datalib/fault.h"
#include "datalib/filename.h"
#include "datalib/libmsg.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage_keys.h"
#include "framework/OrvaLive.h"

bool orva_same_file_names(const char* a, const char* b) {
  if (!a || !b || !a[0] || !b[0]) return false;
  if (filename_compare(a, b) == 0) return true;
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The arrays of the input images the loop released, at their size, one pair
// a block (orva_input_keep_arrays).
struct OrvaInputArrays {
  std::vector<float> data, var;
};

std::vector<OrvaInputArrays>& orva_input_arrays() {
  static std::vector<OrvaInputArrays> a;
  return a;
}

// Reads the array of image n, chain chain, straight into values (the Dim[1] *
// Dim[2] values of an array kept from the block's image before). True when the
// library read the whole array there: its messages are printed and its error
// value passed on, as the plain read's. False when it did not (a failed read,
// an array of another size): that read's messages are dropped and nothing is
// passed on, and the caller reads the array as it always does, meeting a
// failure there as the plain read does.
bool orva_read_into_kept(int stream, int32_t n, int32_t chain, const int32_t Dim[],
                         std::vector<float>& values) {
  const uint64_t want = static_cast<uint64_t>(std::max(0, Dim[1])) * std::max(0, Dim[2]);
  if (want == 0 || want != values.size()) return false;
  int32_t dim[4] = {2, 0, 0, 0};
  int32_t* pdim = dim;
  size_t size = values.size() * sizeof(float);
  void* data = values.data();
  int errval = RoutineSucceeded;
  int st = 0;
  std::string messages;
  {
    const LibmsgCapture capture(messages);
    olm_read_data(stream, n, chain, &pdim, &size, &data, OLM_MT_FLOAT, &errval, &st);
  }
  const uint64_t got = static_cast<uint64_t>(std::max(0, dim[1])) * std::max(0, dim[2]);
  if (st != 0 || data != values.data() || got != want) return false;
  libmsg_puts(messages.c_str());
  orvaimage_external(errval);
  return true;
}

}  // namespace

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
  // While the next pass reads before this image is written (orva_pipeline_hold),
  // the library's messages of the loop's thread wait in `after`, those of the
  // writer thread in `written`: printed in one thread's order when the write ends.
  bool holding = false;
  std::string* before_hold = nullptr;  // the loop thread's capture before the hold
  std::string after, written;
  std::thread writer;
  int status = Success;
  OrvaErrBlk caller;  // the error context of the loop while the image is written
};

OrvaKeptWrite& orva_kept() {
  static OrvaKeptWrite k;
  return k;
}

// One input array of the next pass, read ahead.
struct OrvaAheadRead {
  int blkno = 0;
  int stream = -1;
  std::string file;
  int32_t n = 0, m = 0;
  int32_t dim[4] = {2, 0, 0, 0};  // the array's dimensions as read
  std::vector<float> values;
  bool done = false;  // the read was made (errval, status: the library's result)
  int errval = 0;
  int status = 0;
  std::string messages;  // the library's messages of the read
};

// The header's dimensions of the last array of a chain a block read (the
// size of the array the next read ahead makes).
struct OrvaAheadSize {
  int blkno = 0;
  int stream = -1;
  int32_t m = 0;
  int32_t dim1 = 0, dim2 = 0;
};

struct OrvaReadAhead {
  CmdBlk* pcb = nullptr;  // the plan: the blocks of the pass, the reads of the next
  ImgBlk* ib = nullptr;
  bool single2multi = false;
  bool follows = false;  // another pass follows this one (ImageLoopPassFollows)
  std::vector<OrvaAheadRead> reads;
  std::vector<OrvaAheadSize> sizes;
  std::thread reader;
};

OrvaReadAhead& orva_ahead() {
  static OrvaReadAhead a;
  return a;
}

// The reader thread: the planned reads, in block order.
void orva_read_ahead_run(std::vector<OrvaAheadRead>& reads) {
  const OrvaStageClock clock(ORVA_STAGE_READ_AHEAD);
  for (OrvaAheadRead& r : reads) {
    // The memory was had when the thread was started.
    const size_t count = static_cast<size_t>(r.dim[1]) * static_cast<size_t>(r.dim[2]);
    r.values.resize(count);
    const LibmsgCapture capture(r.messages);
    int32_t* pdim = r.dim;
    size_t size = count * sizeof(float);
    void* data = r.values.data();
    olm_read_data(r.stream, r.n, r.m, &pdim, &size, &data, OLM_MT_FLOAT, &r.errval, &r.status);
    r.done = true;
    if (r.status != 0) continue;
    // An array of another size than the last comes in the library's memory.
    const size_t got = static_cast<size_t>(std::max(0, r.dim[1])) * std::max(0, r.dim[2]);
    if (data != r.values.data()) {
      try {
        r.values.assign(static_cast<const float*>(data), static_cast<const float*>(data) + got);
      } catch (const std::bad_alloc&) {
        r = OrvaAheadRead{};  // the pass reads it itself (its messages come again)
      }
    } else if (got < count) {
      r.values.resize(got);
    }
  }
}

// Starts the reader thread when a plan is made and the pass qualifies.
void orva_read_ahead_start() {
  OrvaReadAhead& a = orva_ahead();
  if (a.reader.joinable() || a.reads.empty() || a.reads.front().done) return;
  // A test that counts reads or allocations sees them in the order of one thread.
  if (!orva_pipeline_may_keep(a.pcb, a.ib, a.single2multi) || orva_live_on() ||
      (fault_armed & (FAULT_READ | FAULT_ALLOC)) != 0) {
    a.reads.clear();
    return;
  }
  // The arrays' memory is had here, by the loop's thread: that of the block's arrays of
  // the frame before first (orva_input_keep_arrays).
  for (size_t i = 0; i < a.reads.size();) {
    OrvaAheadRead& r = a.reads[i];
    if (r.values.capacity() == 0) r.values = orva_input_take_array(r.blkno, r.m < 0);
    try {
      bigmem_reserve(r.values, static_cast<size_t>(r.dim[1]) * static_cast<size_t>(r.dim[2]));
      i++;
    } catch (const std::exception&) {
      a.reads.erase(a.reads.begin() + static_cast<std::ptrdiff_t>(i));  // the pass reads it itself
    }
  }
  if (a.reads.empty()) return;
  try {
    a.reader = std::thread([&a] {
      try {
        orva_read_ahead_run(a.reads);
      } catch (...) {
        for (OrvaAheadRead& r : a.reads) r.done = false;  // the next pass reads them itself
      }
    });
  } catch (...) {
    a.reads.clear();  // no thread: the next pass reads as it always does
  }
}

// Waits for the reader thread.
void orva_read_ahead_join() {
  OrvaReadAhead& a = orva_ahead();
  if (!a.reader.joinable()) return;
  const OrvaStageClock clock(ORVA_STAGE_READ_WAIT);
  a.reader.join();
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
      k.writer = std::thread([&k, held = k.holding] {
        try {
          std::optional<LibmsgCapture> capture;
          if (held) capture.emplace(k.written);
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
  std::string* const held = libmsg_capture_set(nullptr);  // the write's messages come first
  WriteImage(k.pcb, k.ib, 0, &k.image, k.status);
  libmsg_capture_set(held);
}

// Ends the hold of the loop thread's messages (orva_pipeline_hold).
void orva_hold_end(OrvaKeptWrite& k) {
  if (!k.holding) return;
  libmsg_capture_set(k.before_hold);
  k.before_hold = nullptr;
  k.holding = false;
}

}  // namespace

bool orva_pipeline_may_keep(const CmdBlk* pcb, const ImgBlk ib[], bool single2multi) {
  // A passed header goes into the next output image when that image is made,
  // before the kept one is written: the data-file library then puts the kept
  // image's block on disk with the header it had so far, and its write no
  // longer fits that block.
  if (!orva_kept().on || pcb->TestBit || pcb->Add.I || pcb->PassHeader.V || ib[0].Inc.V == 0 ||
      single2multi || (ib[0].StreamOpenMode & ORVAIMAGE_NO_FILE) != 0 || ib[0].Stream < 0)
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
  orva_read_ahead_join();
  OrvaKeptWrite& k = orva_kept();
  if (!k.kept) return Success;
  orva_hold_end(k);
  if (!k.started) orva_pipeline_start(false);
  if (k.writer.joinable()) {
    const OrvaStageClock clock(ORVA_STAGE_WAIT);
    k.writer.join();
  }
  libmsg_puts(k.written.c_str());  // the write's own messages, then those held after it
  k.written.clear();
  orva_history_mirror(OrvaHistoryKey, ORVA_LOOP_HISTORY_KEY);
  olm_history_free(ORVA_LOOP_HISTORY_KEY);
  olm_history_free(ORVA_KEPT_HISTORY_KEY);
  if (k.status == Success) {
    printf("\n");
    orva_error_restore(k.caller);
    libmsg_puts(k.after.c_str());
  }
  k.after.clear();  // a failed write ends the run before those reads
  // The written arrays as they are: the next output image is sized with them.
  k.data.swap(k.image.Data);
  k.var.swap(k.image.VarDat);
  k.image.Header.I = 0;  // the header list belongs to its input block
  free_image_memory(&k.image);
  k.kept = false;
  k.started = false;
  return k.status;
}

void orva_pipeline_reset() {
  orva_pipeline_finish();
  orva_read_ahead_forget();
  orva_ahead().sizes.clear();
  orva_ahead().follows = false;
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
  orva_read_ahead_start();
}

void orva_pipeline_hold() {
  OrvaKeptWrite& k = orva_kept();
  if (!k.kept || k.started || k.holding) return;
  k.before_hold = libmsg_capture_set(&k.after);
  k.holding = true;
}

void orva_read_ahead_forget() {
  orva_read_ahead_join();
  orva_ahead().reads.clear();
}

void orva_read_ahead_plan(CmdBlk* pcb, ImgBlk ib[], const int32_t num[], const int32_t next[],
                          bool single2multi) {
  OrvaReadAhead& a = orva_ahead();
  orva_read_ahead_forget();
  a.follows = next != nullptr;
  if (!next) return;
  a.pcb = pcb;
  a.ib = ib;
  a.single2multi = single2multi;
  for (int k = 1; k < pcb->ImgBlkLen; k++) {
    const ImgBlk& b = ib[k];
    if (b.Stream < 0 || !b.FileName[0] || next[k] == num[k] ||
        (b.StreamOpenMode & (ORVAIMAGE_NO_FILE | IO_DontReadData)) != 0)
      continue;
    // The pixels, and the variances when this pass has them.
    const int32_t chains[2] = {b.Memory.V,
                               pcb->CreateVariance.V && b.Memory.V > 0 ? -b.Memory.V : 0};
    for (const int32_t m : chains) {
      for (const OrvaAheadSize& size : a.sizes) {
        if (m == 0 || size.blkno != k || size.stream != b.Stream || size.m != m || size.dim1 < 1 ||
            size.dim2 < 1)
          continue;
        try {
          OrvaAheadRead r;
          r.blkno = k;
          r.stream = b.Stream;
          r.file = b.FileName;
          r.n = next[k];
          r.m = m;
          r.dim[1] = size.dim1;
          r.dim[2] = size.dim2;
          a.reads.push_back(std::move(r));
        } catch (const std::bad_alloc&) {
          // Not read ahead: the pass reads it itself.
        }
      }
    }
  }
}

int orva_read_ahead_take(int blkno, int stream, const char* file, int32_t n, int32_t m,
                         const int32_t Dim[], std::vector<float>& values) {
  OrvaAheadResult result;
  const int taken = orva_read_ahead_claim(blkno, stream, file, n, m, Dim, values, result);
  orva_read_ahead_pass_on(result);
  return taken;
}

void orva_read_ahead_pass_on(OrvaAheadResult& result) {
  if (!result.taken) return;
  libmsg_puts(result.messages.c_str());
  orvaimage_external(result.errval);
  result = OrvaAheadResult{};
}

int orva_read_ahead_claim(int blkno, int stream, const char* file, int32_t n, int32_t m,
                          const int32_t Dim[], std::vector<float>& values,
                          OrvaAheadResult& result) {
  result = OrvaAheadResult{};
  OrvaReadAhead& a = orva_ahead();
  orva_read_ahead_join();
  bool noted = false;
  for (OrvaAheadSize& size : a.sizes) {
    if (size.blkno != blkno || size.m != m) continue;
    size = OrvaAheadSize{blkno, stream, m, Dim[1], Dim[2]};
    noted = true;
  }
  if (!noted) {
    try {
      a.sizes.push_back(OrvaAheadSize{blkno, stream, m, Dim[1], Dim[2]});
    } catch (const std::bad_alloc&) {
      // Not noted: this block is not read ahead.
    }
  }
  for (OrvaAheadRead& r : a.reads) {
    if (!r.done || r.blkno != blkno || r.stream != stream || r.n != n || r.m != m ||
        r.file != (file ? file : ""))
      continue;
    const uint64_t want = static_cast<uint64_t>(std::max(0, Dim[1])) * std::max(0, Dim[2]);
    const uint64_t got = static_cast<uint64_t>(std::max(0, r.dim[1])) * std::max(0, r.dim[2]);
    if (r.status != 0 || want != got || want != r.values.size()) {
      // The pass reads it itself, as one thread does, and meets the failure
      // there (its messages then come from that read).
      r = OrvaAheadRead{};
      return 0;
    }
    // The read's own messages and result, for the place of one thread's read.
    result.taken = true;
    result.messages.swap(r.messages);
    result.errval = r.errval;
    values.swap(r.values);
    r = OrvaAheadRead{};
    return 1;
  }
  return 0;
}

void orva_input_keep_arrays(int blkno, ImgHeadBlk& h) {
  if (blkno < 0 || (fault_armed & (FAULT_READ | FAULT_ALLOC)) != 0 || h.Data.empty()) return;
  std::vector<OrvaInputArrays>& kept = orva_input_arrays();
  try {
    if (kept.size() <= static_cast<size_t>(blkno)) kept.resize(static_cast<size_t>(blkno) + 1);
  } catch (const std::bad_alloc&) {
    return;  // not kept: the image's release keeps them as always
  }
  kept[static_cast<size_t>(blkno)].data.swap(h.Data);
  kept[static_cast<size_t>(blkno)].var.swap(h.VarDat);
}

std::vector<float> orva_input_take_array(int blkno, bool variances) {
  std::vector<float> taken;
  std::vector<OrvaInputArrays>& kept = orva_input_arrays();
  if (blkno >= 0 && static_cast<size_t>(blkno) < kept.size())
    taken.swap(variances ? kept[static_cast<size_t>(blkno)].var
                         : kept[static_cast<size_t>(blkno)].data);
  return taken;
}

void orva_input_free_arrays() {
  std::vector<OrvaInputArrays>().swap(orva_input_arrays());
}

int orva_read_kept(int blkno, int stream, int32_t n, int32_t m, const int32_t Dim[], bool variances,
                   std::vector<float>& values, std::vector<float>& var) {
  // A test that counts reads or allocations sees those of the plain read.
  if ((fault_armed & (FAULT_READ | FAULT_ALLOC)) != 0) return 0;
  // Arrays not read into are freed on return, before the plain read's memory is had.
  std::vector<float> data = orva_input_take_array(blkno, false);
  std::vector<float> kept_var = orva_input_take_array(blkno, true);
  if (!orva_read_into_kept(stream, n, m, Dim, data)) return 0;
  values.swap(data);
  if (variances && kept_var.size() == values.size()) var.swap(kept_var);
  return 1;
}

int ImageLoopPassFollows() {
  return orva_ahead().follows ? 1 : 0;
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
            "write wait %.1f ms",
            static_cast<long>(c.passes.load()), ms(ORVA_STAGE_READ), ms(ORVA_STAGE_FUNCTION),
            ms(ORVA_STAGE_WRITE), ms(ORVA_STAGE_WAIT));
    if (c.ns[ORVA_STAGE_READ_AHEAD] > 0)
      fprintf(stderr, ", read ahead %.1f ms, read wait %.1f ms", ms(ORVA_STAGE_READ_AHEAD),
              ms(ORVA_STAGE_READ_WAIT));
    fprintf(stderr, "\n");
  }
  for (auto& n : c.ns) n = 0;
  c.passes = 0;
}
