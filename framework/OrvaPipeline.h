// OrvaPipeline: the series engine of the image loop (overlapped writing and
// reading ahead). The loop hands it the output image of a pass when the image
// may be kept; the image is written while the program computes the next image
// (ImageLoopWriteBegin / ImageLoopWriteEnd in OrvaImage.h), or when the
// program's function returns, and always before the pass loop ends. Meanwhile
// a reader thread reads the arrays of the next pass's input images; the next
// pass takes them in place of its own reads of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

// Whether the output image of this pass may be kept for a later write: the
// overlap asked for (ImageLoopOverlap), no test output, no -add, no passed
// input header (+pass: the next output image takes it when it is made, which
// puts the kept image's block on disk unfinished), every pass
// writes a new image (output increment not 0) of one output file (not
// single2multi: one input split into many output files) that no input shares
// (same stream, same absolute name, or same device and inode).
bool orva_pipeline_may_keep(const CmdBlk* pcb, const ImgBlk ib[], bool single2multi);

// True when the two file names name one file: the same absolute name, or
// files of the same device and inode. False when either name is empty.
bool orva_same_file_names(const char* a, const char* b);

// Keeps the output image for its write: the arrays move, the rest is copied,
// the programs go with the image; then releases the output block as the write
// would have (its arrays take the spare memory of the last kept image). The
// "Writing" line and the history lines of its input are kept with it.
void orva_pipeline_keep(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk& out);

// Ends the write of the kept image (making it first when it was not begun)
// and releases the image, keeping its arrays' memory for the next output.
// Returns Success when no image was kept, else the write's status; the error
// context then holds the write's failure, or else the loop's again.
int orva_pipeline_finish();

// Forgets what was read ahead (after waiting for the reader thread).
void orva_read_ahead_forget();

// Before the image loop releases image h of input block blkno to read
// another image of the block, keeps h's arrays as they are (at their size),
// one pair a block, for the block's next read: the reader thread reads a
// frame ahead into them (orva_input_take_array), or, when the block's next
// image was not read ahead and has their size, read_orva_image reads its
// pixels and variances straight into them instead of into the data-file
// library's memory and a copy. No effect while a test counts reads or
// allocations (fault.h), whose sequences stay those of the plain read.
void orva_input_keep_arrays(int blkno, ImgHeadBlk& h);
// Takes the pixel array (or with variances the variance array) kept for
// block blkno; empty when none is kept.
std::vector<float> orva_input_take_array(int blkno, bool variances);
// Frees the arrays kept by orva_input_keep_arrays.
void orva_input_free_arrays();
// The read of the pixels of image n, chain m, of block blkno (dimensions Dim)
// into the arrays kept for the block, when the image was not read ahead: 1
// when the library read the whole array there (it is then in values, the
// read's messages printed and its error value passed on as the plain read's;
// with variances the kept variance array, when it has the size, is in var
// for their read). 0 otherwise (no arrays of that size, a failed read, a
// test counting reads or allocations): that read's messages are dropped and
// the caller reads the image as always, meeting any failure there.
int orva_read_kept(int blkno, int stream, int32_t n, int32_t m, const int32_t Dim[], bool variances,
                   std::vector<float>& values, std::vector<float>& var);

// Holds the data-file library's messages of the loop's thread from the
// start of a pass's reads while the output of the pass before it is kept and
// not yet written, and those of its write: one thread writes first, so at the
// write's end (orva_pipeline_finish) the write's messages are printed, then
// the held ones, and these not at all when the write failed (one thread
// would not have read on). No effect when no write waits.
void orva_pipeline_hold();

// Finishes a kept write on every way out of a pass loop: its failure comes
// first, as it would have without overlap. What was read ahead is forgotten.
struct OrvaPipelineGuard {
  int& status;
  ~OrvaPipelineGuard() {
    const int st = orva_pipeline_finish();
    if (st != Success) status = st;
    orva_read_ahead_forget();
  }
};

// Writes a kept image, forgets what was read ahead and switches the overlap
// off (its state at start).
void orva_pipeline_reset();

// Reading ahead. Before the function of a pass the loop names the image
// numbers of this pass (num) and of the next pass of the same file step
// (next, one a block; null when this pass is the step's last).
// When the function begins the overlapped write (ImageLoopWriteBegin) and the
// pass may keep its output (orva_pipeline_may_keep), not following a series
// (+live) and with no test counting reads or allocations (fault.h: the
// library's calls would not come in the order of one thread: reading ahead
// activates a block of the input before the pass's own header reads do), a
// reader thread reads
// the arrays of each input file of the next pass, that pass's image in chain
// Memory and, when this pass has variances, chain -Memory, on the open
// stream, as single-precision values into arrays of their own (had by the
// loop's thread, of the sizes this block's arrays had); it ends before
// ImageLoopWriteEnd returns (orva_pipeline_finish).
// It makes no other call of the library and touches nothing else; the
// library's messages of its reads are kept. Where the next pass reads that
// array (read_orva_image), it takes the array made ahead instead and prints
// the kept messages; when that read failed, it reads the array itself.
// Whatever was read ahead and not taken is forgotten at the next plan.
void orva_read_ahead_plan(CmdBlk* pcb, ImgBlk ib[], const int32_t num[], const int32_t next[],
                          bool single2multi);

// Takes the array of image n, chain m of the stream's file (file name
// `file`, block blkno) read ahead, when there is one and that read gave an
// array of the header's dimensions Dim: returns 1 with the values in
// `values`, the read's messages printed and its error values passed on as
// the read's own. Returns 0 when nothing was read ahead for it or that read
// failed: the caller reads it itself, as one thread does (a failure is then
// met there, in one thread's order; the failed read's messages are dropped).
// It notes the header's dimensions for the block's next read ahead.
int orva_read_ahead_take(int blkno, int stream, const char* file, int32_t n, int32_t m,
                         const int32_t Dim[], std::vector<float>& values);

// What a read made ahead passes on when its array is taken: its messages
// and error value.
struct OrvaAheadResult {
  bool taken = false;
  std::string messages;
  int errval = 0;
};

// orva_read_ahead_take with the read's messages and error value held in
// `result` instead of passed on: the caller passes them on
// (orva_read_ahead_pass_on) where one thread would have read the array.
int orva_read_ahead_claim(int blkno, int stream, const char* file, int32_t n, int32_t m,
                          const int32_t Dim[], std::vector<float>& values, OrvaAheadResult& result);
// Prints the held messages and passes the error value on as the read's own
// (nothing when nothing was taken).
void orva_read_ahead_pass_on(OrvaAheadResult& result);

// Stage clocks of the image loop. With them on, the loop adds up the wall
// time of its stages: reading the inputs, the program's function (which
// includes waiting for an overlapped write), writing the outputs (in the
// writer thread when overlapped) and the function's wait for an overlapped
// write; ImageLoop then ends by printing on standard error
//   "stage times: passes <n>, read <ms> ms, function <ms> ms, write <ms> ms, write wait <ms> ms"
// (sums over the run), followed by ", read ahead <ms> ms, read wait <ms> ms"
// when the reader thread read anything (its busy time, and the time the
// loop's thread waited for it at the end of the function). Stages that overlap add up to more
// than the run's wall time. Off at start; the files are the same either way.
void ImageLoopStageTimes(int on);

enum OrvaStage {
  ORVA_STAGE_READ,
  ORVA_STAGE_FUNCTION,
  ORVA_STAGE_WRITE,
  ORVA_STAGE_WAIT,
  ORVA_STAGE_READ_AHEAD,
  ORVA_STAGE_READ_WAIT,
  ORVA_STAGES
};

// Adds the wall time of its life to one stage clock (while the clocks are on).
struct OrvaStageClock {
  int stage;
  int64_t start;
  explicit OrvaStageClock(int s);
  ~OrvaStageClock();
  OrvaStageClock(const OrvaStageClock&) = delete;
  OrvaStageClock& operator=(const OrvaStageClock&) = delete;
};

// Counts one pass of the loop (for the report).
void orva_stage_pass();

// Prints the stage times (when on) and sets the clocks back to 0.
void orva_stage_report();
