// OrvaProgress: the in-place status line of a long series.
#include "framework/OrvaProgress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "framework/OrvaLive.h"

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

std::string OrvaProgressLiveLine(int64_t done, double seconds, int64_t waiting, double latency) {
  char part[64];
  std::snprintf(part, sizeof(part), "images %lld", static_cast<long long>(done));
  std::string line = part;
  if (waiting >= 0) {
    std::snprintf(part, sizeof(part), ", %lld waiting", static_cast<long long>(waiting));
    line += part;
  }
  if (done > 1 && seconds > 0.0) {
    std::snprintf(part, sizeof(part), ", %.1f frames/s", static_cast<double>(done - 1) / seconds);
    line += part;
  }
  if (latency >= 0.0) {
    std::snprintf(part, sizeof(part), ", latency %.2f s", latency);
    line += part;
  }
  return line + ", following";
}

std::string OrvaProgressLine(int64_t done, int64_t total, double seconds) {
  if (total < 0) return OrvaProgressLiveLine(done, seconds, -1, -1.0);
  char line[128];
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
  // A followed series: every pass counts for the frames waiting and the latencies.
  const OrvaLiveStatus live = open_end ? orva_live_pass() : OrvaLiveStatus{};
  if (s.shown && orvaprogress_seconds(s.drawn, now) < ORVAPROGRESS_REDRAW_SECONDS) return;
  s.drawn = now;
  s.shown = true;
  // Erased, written, and the cursor back at the start of the line, so that
  // the next lines of standard output on the same terminal write over it.
  const double seconds = orvaprogress_seconds(s.first, now);
  const std::string line = open_end
                               ? OrvaProgressLiveLine(done, seconds, live.waiting, live.latency)
                               : OrvaProgressLine(done, total, seconds);
  std::fprintf(stderr, "\r\033[K%s\r", line.c_str());
  std::fflush(stderr);
}

void OrvaProgressReset() {
  orvaprogress_state() = OrvaProgressState{};
}
