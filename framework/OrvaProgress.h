// OrvaProgress: a status line on a terminal during a long series. After each
// pass of the image loop, when standard error is a terminal and the series has
// more than a few passes, one line on the error stream is rewritten in place
// (images done of total, frames per second, time left) and erased after the
// last pass. Nothing is written when standard error is a pipe or a file; the
// progress lines on standard output are not touched.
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

// Forgets the series (tests).
void OrvaProgressReset();
