// OrvaLive: following a series while it is written (online reduction). The
// run waits until the next numbered input file, or the next frame of a
// growing frame stack, is completely written; an idle clock and a stop on
// SIGINT/SIGTERM end the series; numbered output files are written under a
// temporary name and appear under their own when complete.
//
// A numbered input file is complete when its writer closed it after writing
// (inotify IN_CLOSE_WRITE) or moved it into place (IN_MOVED_TO). A file that
// was not seen being created (it existed before the run looked, or the
// directory is polled) is complete once it has not changed for
// ORVALIVE_QUIET seconds. Directories on network file systems, where inotify
// misses the writes of other machines, and any directory when TARVEX_LIVE_POLL
// is set to 1, are polled every ORVALIVE_POLL seconds.
//
// Frame k of a growing stack is complete once frame k + 1 exists, or once the
// stack and its file have not changed for ORVALIVE_QUIET seconds.
//
// For the status line of the run, the module keeps the frames complete and
// not yet taken, and each frame's latency: from its arrival (the close or
// move of its file as the watch saw it, the time a polled file was seen in
// its final state, or the time a stack's extent first held the frame) to its
// output written (a numbered output file renamed to its own name; any other
// output at the end of the pass that made it, written or handed to the
// overlapped writer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/OrvaImage.h"

constexpr double ORVALIVE_IDLE_DEFAULT = 30.0;  // s without a new frame that end a series
constexpr double ORVALIVE_QUIET = 1.0;          // s unchanged that make a file complete
constexpr double ORVALIVE_POLL = 0.5;           // s between looks where nothing wakes the run
constexpr int32_t ORVALIVE_OPEN_END = 1 << 30;  // last number of a series without one
constexpr int ORVALIVE_LATENCIES = 9;           // frames whose latencies give the median shown

enum OrvaLiveResult {
  OrvaLiveReady = 0,    // the file or frame is complete
  OrvaLiveEnd = 1,      // idle time over, or an input that cannot grow ends here
  OrvaLiveStopped = 2,  // SIGINT or SIGTERM
  OrvaLiveFailed = 3,   // the file table could not take the new frames (memory)
};

// Switches following on or off (on: catches SIGINT and SIGTERM, which stop
// a wait, or the run at its next wait once orva_live_next ran, and act as
// without a handler before; lets HDF5 files be followed; starts the idle
// clock). idle in seconds, at least 0.
void orva_live_set(int on, double idle);
int orva_live_on();
// 1 once a wait ended the series (idle, stop, an input that cannot grow).
int orva_live_ended();
// Everything back to off, signals to their defaults. For tests.
void orva_live_reset();

// The waits: plain functions for any thread; they touch no error context.
// One wait runs at a time (a second waits for it); the other functions of
// the module never wait behind a wait.
// pause (may be empty) is called once, before the first time the wait
// sleeps. Each ready result restarts the idle clock; an end or a stop marks
// the series ended.
// Waits until the file `path` is complete.
OrvaLiveResult orva_live_wait_file(const char* path, const std::function<void()>& pause);
// Waits until image `number` of chain `chain` of the open stream (its file
// `path`) is complete; a file that cannot grow is ready when the image exists
// and ends the series otherwise.
OrvaLiveResult orva_live_wait_frame(int stream, const char* path, int32_t number, int chain,
                                    const std::function<void()>& pause);

// The seams of the image framework. None does anything while following is off.
// 1 when input block 1 follows numbered files (its name has a number pattern).
int orva_live_files(const CmdBlk* pcb, const ImgBlk ib[]);
// The open end of a series: for an increasing series of the kind followed
// (files true: file numbers) whose last number was not given (set, or for
// image numbers what orva_live_argv_last noted), last becomes
// ORVALIVE_OPEN_END. Returns true when the range must not be limited to what
// exists now.
bool orva_live_range(const CmdBlk* pcb, const ImgBlk ib[], bool files, int set, int32_t inc,
                     int32_t& last);
// Waits for the input of the next pass: called by the file loop (file_loop
// true) with a file number, by the image loop with an image number. Waits for
// input file `number` of block 1 (numbered files) or for image `number` of
// block 1's open file (a growing stack; in the file loop only where it steps
// the images of one input split into many outputs, and once that file is
// open). Returns 1 to go on, 0 when the series ended (status Success) or on a
// failure (status set).
int orva_live_next(CmdBlk* pcb, ImgBlk ib[], bool file_loop, int32_t number,
                   const std::function<void()>& pause, int& status);
// At program start, before (opened false) and after (opened true) block k's
// file is opened for the prompts: waits for its first file or frame.
void orva_live_argv(CmdBlk* pcb, ImgBlk ib[], int k, bool opened);
// At program start, before the last image of block 1 is asked for: notes
// whether the command line (or the option) gives it; a growing stack without
// one is followed to its open end.
void orva_live_argv_last(const CmdBlk* pcb, const IO_long& last);
// Refuses what a followed series cannot do: sums of frames (-add, an output
// increment of 0) need a known last frame. Failed with a message.
void orva_live_check(const CmdBlk* pcb, const ImgBlk ib[], int& status);
// Makes the run's history line again without the words of the options live
// and idle, so that outputs equal those of a run over the finished series.
void orva_live_history(const CmdBlk* pcb, char* argv[], int arg_no);

// Output files: the name to open for block blkno's file `full` in mode
// `mode` (a temporary name beside it for a new numbered output file while
// following, else full) and, once open, the stream bound to it.
std::string orva_live_output_target(int blkno, const char* pattern, const char* full,
                                    const char* mode);
void orva_live_output_bind(int stream, const std::string& target, const char* full);
// A file written whole beside the output (a displacement file): the name to
// open for `full` (a temporary name beside it while following, else full)
// and, once open, the stream bound to it. Its rename completes no frame's
// output.
std::string orva_live_side_target(const char* full);
void orva_live_side_bind(int stream, const std::string& target, const char* full);
// After the stream was closed: a temporary file is renamed to its own name.
// FileClosingError with the name as message when that fails.
void orva_live_output_closed(int stream, int& status);

// The state of a followed series for its status line.
struct OrvaLiveStatus {
  int64_t waiting = -1;   // frames complete and not yet taken (-1: not known)
  double latency = -1.0;  // s, median latency of the last ORVALIVE_LATENCIES frames (-1: none yet)
};
// Called after each pass of a followed series: the frames taken whose output
// is not a numbered output file count as written now (with numbered output
// files, all but the last taken); returns the frames
// waiting (numbered input files complete beyond the one taken, counted on
// from the last count; a stack's frames beyond the one taken but its last,
// which is complete once the next one appears) and the
// latency. Never waits behind a wait (a wait running on another thread
// leaves the last count).
OrvaLiveStatus orva_live_pass();
