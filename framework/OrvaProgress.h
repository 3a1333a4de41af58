// OrvaProgress: a status line on a terminal during a long series. After each
// pass of the image loop, when standard error is a terminal and the series has
// more than a few passes, one line on the error stream is rewritten in place
// (images done of total, frames per second, time left; for a series followed
// while it is written, the frames waiting and the latency as framework/OrvaLive
// keeps them) and erased after the last pass. Nothing is written when standard
// error is a pipe or a file; the progress lines on standard output are not
// touched.
#pragma once

#include <cstdint>
#include <string>

// Series of at most this many passes show no status line.
constexpr int64_t ORVAPROGRESS_FEW = 4;

// Called once after each pass: done passes of total (done counts from 1).
// A pass with done 1 starts the clock of a new series. A total below 0 is a
// series followed while it is written (+live): its end is not known, the line
// shows images done and the rate from the first pass on.
void OrvaProgressPass(int64_t done, int64_t total);

// The text of the status line after done of total passes, seconds after the
// first pass ended ("images 7/40, 3.2 frames/s, 0:10 left"; without rate and
// time left after the first pass; "images 7, 3.2 frames/s, following" for a
// total below 0).
std::string OrvaProgressLine(int64_t done, int64_t total, double seconds);

// The text of the status line of a series followed while it is written
// (+live) after done passes, seconds after the first pass ended: images done,
// the frames complete and waiting (left out for waiting < 0: not known), the
// rate (from the second pass on), the latency from a frame's arrival to its
// output written (left out for latency < 0: none measured yet):
// "images 12, 2 waiting, 3.1 frames/s, latency 0.25 s, following".
std::string OrvaProgressLiveLine(int64_t done, double seconds, int64_t waiting, double latency);

// Forgets the series (tests).
void OrvaProgressReset();
