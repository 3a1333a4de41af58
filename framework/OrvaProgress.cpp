// OrvaProgress: the in-place status line of a long series.
#include "framework/OrvaProgress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr double ORVAPROGRESS_REDRAW_SECONDS = 0.2;  // at most five redraws a second

using OrvaProgressClock = std::chrono::steady_clock;

struct OrvaProgressState {
  OrvaProgressClock::time_point first;  // end of the first pass
  OrvaProgressClock::time_point drawn;  // last redraw
  bool shown = false;                   // a status line is on the terminal
};

OrvaProgressState& orvaprogress_state() {
  static OrvaProgressState state;
  return state;
}

double orvaprogress_seconds(OrvaProgressClock::time_point from, OrvaProgressClock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

std::string OrvaProgressLine(int64_t done, int64_t total, double seconds) {
  char line[128];
  if (total < 0) {
    const double rate = done > 1 && seconds > 0.0 ? static_cast<double>(done - 1) / seconds : 0.0;
    if (done > 1 && seconds > 0.0)
      std::snprintf(line, sizeof(line), "images %lld, %.1f frames/s, following",
                    static_cast<long long>(done), rate);
    else
      std::snprintf(line, sizeof(line), "images %lld, following", static_cast<long long>(done));
    return line;
  }
  int n = std::snprintf(line, sizeof(line), "images %lld/%lld", static_cast<long long>(done),
                        static_cast<long long>(total));
  if (done > 1 && seconds > 0.0 && n > 0) {
    const double rate = static_cast<double>(done - 1) / seconds;
    const long long left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n),
                  ", %.1f frames/s, %lld:%02lld left", rate, left / 60, left % 60);
  }
  return line;
}

void OrvaProgressPass(int64_t done, int64_t total) {
  OrvaProgressState& s = orvaprogress_state();
  const OrvaProgressClock::time_point now = OrvaProgressClock::now();
  if (done <= 1) {
    s.first = now;
    s.drawn = now;
  }
  const bool open_end = total < 0;
  if ((!open_end && total <= ORVAPROGRESS_FEW) || !isatty(STDERR_FILENO)) return;
  std::fflush(stdout);
  if (!open_end && done >= total) {
    if (s.shown) std::fputs("\r\033[K", stderr);
    s.shown = false;
    std::fflush(stderr);
    return;
  }
  if (s.shown && orvaprogress_seconds(s.drawn, now) < ORVAPROGRESS_REDRAW_SECONDS) return;
  s.drawn = now;
  s.shown = true;
  // Erased, written, and the cursor back at the start of the line, so that
  // the next lines of standard output on the same terminal write over it.
  const std::string line = OrvaProgressLine(done, total, orvaprogress_seconds(s.first, now));
  std::fprintf(stderr, "\r\033[K%s\r", line.c_str());
  std::fflush(stderr);
}

void OrvaProgressReset() {
  orvaprogress_state() = OrvaProgressState{};
}
