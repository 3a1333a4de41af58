// OrvaLive: following a series while it is written. See OrvaLive.h.
#include "framework/OrvaLive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaParameter.h"
#include "framework/OrvaSignal.h"

namespace {

using OrvaLiveClock = std::chrono::steady_clock;

constexpr const char* ORVALIVE_MODULE = "OrvaLive";
constexpr const char* ORVALIVE_POLL_ENV = "TARVEX_LIVE_POLL";
constexpr const char* ORVALIVE_TEMP_PREFIX = ".tarvex-";
constexpr size_t ORVALIVE_NAMES_MAX = 65536;  // names of a directory remembered at most
constexpr uint32_t ORVALIVE_EVENTS = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY;

// File systems whose writes by other machines inotify does not see: polled.
constexpr long ORVALIVE_NETWORK_FS[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x65735546,  // FUSE
    0x00C36400,  // Ceph
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x5346414F,  // AFS
    0x01021997,  // 9P
    0x19830326,  // BeeGFS
};

// The watch of one directory: the names seen created or written to and not
// yet closed, and the names seen complete (with the time their close or move
// was seen), since the watch began.
struct OrvaLiveWatch {
  int fd = -1;  // inotify instance, -1 before the first watch or where there is none
  int wd = -1;  // watch of dir, -1: dir is polled
  std::string dir;
  std::set<std::string> created;
  std::map<std::string, OrvaLiveClock::time_point> closed;
};

// The series followed, as the last wait of the loop left it: what the frames
// waiting are counted from.
struct OrvaLiveSeries {
  bool known = false;   // a frame was taken
  bool files = false;   // numbered files (else a frame stack)
  std::string dir;      // of the numbered files
  std::string pattern;  // file name pattern without directory ("frame%%%%%.tif")
  int32_t number = 0;   // file or image taken last
  int32_t inc = 1;      // step of the numbers
  int32_t last = 0;     // last number of the series
  int32_t ahead = 0;    // files: last number of the run known complete beyond number
  std::string stack;    // file of the frame stack
  int32_t extent = 0;   // frames of the stack at its last look
  // When the extent first reached each size: a frame's arrival.
  std::deque<std::pair<int32_t, OrvaLiveClock::time_point>> grown;
};

// What the seams ask from any thread: never behind the lock a wait holds.
std::atomic<bool> orvalive_on{false};
std::atomic<bool> orvalive_ended{false};
std::atomic<int> orvalive_last_given{-1};  // block 1's last image given (-1: not asked)

// The state of the waits, under orvalive_lock().
struct OrvaLiveState {
  double idle = ORVALIVE_IDLE_DEFAULT;  // s
  bool poll_only = false;               // TARVEX_LIVE_POLL=1
  OrvaLiveClock::time_point activity;   // the last new frame, or the start
  OrvaLiveClock::time_point arrival;    // of the file or frame the last wait found ready
  OrvaLiveWatch watch;
  OrvaLiveSeries series;
};

// A file written under a temporary name: the temporary and its own name, and
// whether its rename completes a frame's output.
struct OrvaLiveTemp {
  std::string temporary, name;
  bool output = true;
};

// Temporary output names, under their own lock: stream -> names.
struct OrvaLiveTemps {
  std::mutex lock;
  std::map<int, OrvaLiveTemp> names;
};

constexpr size_t ORVALIVE_PENDING_MAX = 4096;  // frames taken remembered at most

// The latencies, under their own lock (a rename may come from any thread).
struct OrvaLiveTimes {
  std::mutex lock;
  std::deque<OrvaLiveClock::time_point> pending;  // arrivals of frames taken, output not written
  bool taken = false;                             // a frame was taken
  int32_t last_taken = 0;                         // its number
  bool renamed = false;  // outputs take their own names when complete: that completes a frame
  double latency[ORVALIVE_LATENCIES] = {};  // s, the last ones, round
  int latencies = 0;                        // how many were measured
  int64_t waiting = -1;                     // last count
};

OrvaLiveTimes& orvalive_times() {
  static OrvaLiveTimes t;
  return t;
}

void orvalive_times_reset() {
  OrvaLiveTimes& t = orvalive_times();
  std::lock_guard<std::mutex> held(t.lock);
  t.pending.clear();
  t.taken = false;
  t.last_taken = 0;
  t.renamed = false;
  t.latencies = 0;
  t.waiting = -1;
}

OrvaLiveTemps& orvalive_temps() {
  static OrvaLiveTemps t;
  return t;
}

std::mutex& orvalive_lock() {
  static std::mutex m;
  return m;
}

OrvaLiveState& orvalive() {
  static OrvaLiveState s;
  return s;
}

// ---------------------------------------------------------------------------
// Stop on SIGINT/SIGTERM. The handler marks the stop and wakes a sleeping wait
// through a pipe. The image loop's own clean stop, once there, replaces
// orvalive_stop_requested (the one place the waits ask).

volatile sig_atomic_t orvalive_stop = 0;
// A stop is clean while a wait runs or once the image loop follows the
// series; before (at the prompts) the signal acts as without +live.
volatile sig_atomic_t orvalive_waiting = 0;
volatile sig_atomic_t orvalive_running = 0;
int orvalive_wake[2] = {-1, -1};
bool orvalive_installed = false;
struct sigaction orvalive_previous[2];  // of SIGINT and SIGTERM

void orvalive_on_signal(int sig) {
  if (!orvalive_waiting && !orvalive_running) {
    // Not yet following: the signal does what it did without +live.
    sigaction(sig, &orvalive_previous[sig == SIGINT ? 0 : 1], nullptr);
    raise(sig);
    return;
  }
  orvalive_stop = 1;
  if (orvalive_wake[1] >= 0) {
    const char byte = 1;
    const ssize_t n = write(orvalive_wake[1], &byte, 1);
    (void)n;
  }
}

// A stop of the live handler (installed while no other handler is), or of
// the run's clean stop (framework/OrvaSignal), which wakes the waits too.
bool orvalive_stop_requested() {
  return orvalive_stop != 0 || orva_stop_requested() != 0;
}

// Installs the handler (on), or puts back the handlers it replaced.
void orvalive_signals(bool on) {
  if (on == orvalive_installed) return;
  orvalive_installed = on;
  if (on) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = orvalive_on_signal;
    if (orvalive_wake[0] < 0 && pipe2(orvalive_wake, O_NONBLOCK | O_CLOEXEC) != 0)
      orvalive_wake[0] = orvalive_wake[1] = -1;
    orva_signal_wake_fd(orvalive_wake[1]);
    sigaction(SIGINT, &sa, &orvalive_previous[0]);
    sigaction(SIGTERM, &sa, &orvalive_previous[1]);
  } else {
    orva_signal_wake_fd(-1);
    sigaction(SIGINT, &orvalive_previous[0], nullptr);
    sigaction(SIGTERM, &orvalive_previous[1], nullptr);
    for (int& fd : orvalive_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    orvalive_stop = 0;
    orvalive_running = 0;
  }
}

// Marks a wait as running for the signal handler.
struct OrvaLiveWaitMark {
  OrvaLiveWaitMark() { orvalive_waiting = 1; }
  ~OrvaLiveWaitMark() { orvalive_waiting = 0; }
};

// ---------------------------------------------------------------------------
// Directory watches.

bool orvalive_network(const std::string& dir) {
  struct statfs fs {};
  if (statfs(dir.c_str(), &fs) != 0) return false;
  for (long type : ORVALIVE_NETWORK_FS)
    if (static_cast<long>(static_cast<uint32_t>(fs.f_type)) == type) return true;
  return false;
}

// Watches dir (once per directory). Returns false when dir is polled.
bool orvalive_watch(OrvaLiveState& s, const std::string& dir) {
  OrvaLiveWatch& w = s.watch;
  if (w.dir == dir && (w.wd >= 0 || w.fd < 0)) return w.wd >= 0;
  if (w.wd >= 0) inotify_rm_watch(w.fd, w.wd);
  w.wd = -1;
  w.dir = dir;
  w.created.clear();
  w.closed.clear();
  if (s.poll_only || orvalive_network(dir)) return false;
  if (w.fd < 0) w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.fd < 0) return false;
  w.wd = inotify_add_watch(w.fd, dir.c_str(), ORVALIVE_EVENTS);
  return w.wd >= 0;
}

// Takes the events that arrived. Returns true when one named base.
bool orvalive_drain(OrvaLiveWatch& w, const std::string& base) {
  bool touched = false;
  const OrvaLiveClock::time_point now = OrvaLiveClock::now();
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = read(w.fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        // Lost events: what was seen is no longer sure; files go by the quiet rule.
        w.created.clear();
        w.closed.clear();
        touched = true;
        continue;
      }
      if (e->wd != w.wd || e->len == 0) continue;
      const std::string name(e->name);
      if (name == base) touched = true;
      // Created or written to: being written until closed (also a file
      // written again after it was complete).
      if (e->mask & (IN_CREATE | IN_MODIFY)) {
        w.created.insert(name);
        w.closed.erase(name);
      }
      if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        w.closed[name] = now;
        w.created.erase(name);
      }
    }
  }
  if (w.created.size() > ORVALIVE_NAMES_MAX) w.created.clear();
  if (w.closed.size() > ORVALIVE_NAMES_MAX) w.closed.clear();
  return touched;
}

void orvalive_split(const char* path, std::string& dir, std::string& base) {
  const std::string p(path ? path : "");
  const size_t slash = p.find_last_of('/');
  dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  base = slash == std::string::npos ? p : p.substr(slash + 1);
}

// Sleeps until `until`, an event of the watch or a stop, whichever comes
// first; never longer than ORVALIVE_POLL when nothing can wake it.
void orvalive_sleep(const OrvaLiveState& s, bool events, OrvaLiveClock::time_point until) {
  const auto now = OrvaLiveClock::now();
  auto span = until > now ? until - now : OrvaLiveClock::duration::zero();
  if (!events)
    span =
        std::min<OrvaLiveClock::duration>(span, std::chrono::duration_cast<OrvaLiveClock::duration>(
                                                    std::chrono::duration<double>(ORVALIVE_POLL)));
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(span).count());
  pollfd fds[2];
  nfds_t n = 0;
  if (events) fds[n++] = {s.watch.fd, POLLIN, 0};
  if (orvalive_wake[0] >= 0) fds[n++] = {orvalive_wake[0], POLLIN, 0};
  poll(fds, n, ms);
}

OrvaLiveClock::duration orvalive_seconds(double s) {
  return std::chrono::duration_cast<OrvaLiveClock::duration>(std::chrono::duration<double>(s));
}

// What a file looked like: changes when it is written.
struct OrvaLiveLook {
  bool exists = false;
  int64_t size = 0;
  int64_t mtime = 0;   // ns since the epoch
  int32_t frames = 0;  // of a growing stack
  bool operator==(const OrvaLiveLook& o) const {
    return exists == o.exists && size == o.size && mtime == o.mtime && frames == o.frames;
  }
};

OrvaLiveLook orvalive_look(const char* path) {
  OrvaLiveLook l;
  struct stat st {};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return l;
  l.exists = true;
  l.size = static_cast<int64_t>(st.st_size);
  l.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return l;
}

// Seconds since the file's last change by the wall clock (a writer's clock
// may differ on a network file system: the steady look below then decides).
double orvalive_age(const OrvaLiveLook& l) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return static_cast<double>(ns - l.mtime) * 1e-9;
}

// One waiting: the idle clock, the pause before the first sleep, and how
// long the look at the file has stayed the same.
struct OrvaLiveWaiting {
  explicit OrvaLiveWaiting(const std::function<void()>& p) : pause(p) {}
  const std::function<void()>& pause;
  bool paused = false;
  bool seen = false;
  OrvaLiveLook look;
  OrvaLiveClock::time_point since;  // when look last changed

  // Notes a look; true when it is new or changed (a writer is at work).
  bool note(const OrvaLiveLook& l, OrvaLiveClock::time_point now) {
    if (seen && l == look) return false;
    look = l;
    seen = true;
    since = now;
    return true;
  }
  bool quiet(OrvaLiveClock::time_point now) const {
    return now - since >= orvalive_seconds(ORVALIVE_QUIET) || orvalive_age(look) >= ORVALIVE_QUIET;
  }
};

OrvaLiveResult orvalive_finish(OrvaLiveState& s, OrvaLiveResult r) {
  if (r == OrvaLiveReady) {
    s.activity = OrvaLiveClock::now();
  } else {
    orvalive_ended = true;
  }
  return r;
}

// Calls pause once (without the module's lock: it may close files).
void orvalive_pause(OrvaLiveWaiting& w, std::unique_lock<std::mutex>& held) {
  if (w.paused) return;
  w.paused = true;
  if (!w.pause) return;
  held.unlock();
  w.pause();
  held.lock();
}

}  // namespace

// ---------------------------------------------------------------------------

void orva_live_set(int on, double idle) {
  std::lock_guard<std::mutex> held(orvalive_lock());
  OrvaLiveState& s = orvalive();
  orvalive_on = on != 0;
  orvalive_ended = false;
  s.idle = idle >= 0.0 ? idle : 0.0;
  const char* poll = std::getenv(ORVALIVE_POLL_ENV);
  s.poll_only = poll && std::strcmp(poll, "1") == 0;
  s.activity = OrvaLiveClock::now();
  s.series = OrvaLiveSeries();
  olm_set_follow(on ? 1 : 0);
  orvalive_signals(on != 0);
  orvalive_times_reset();
}

int orva_live_on() {
  return orvalive_on ? 1 : 0;
}

int orva_live_ended() {
  return orvalive_ended ? 1 : 0;
}

void orva_live_reset() {
  std::lock_guard<std::mutex> held(orvalive_lock());
  OrvaLiveState& s = orvalive();
  if (s.watch.fd >= 0) close(s.watch.fd);
  s = OrvaLiveState();
  orvalive_on = false;
  orvalive_ended = false;
  orvalive_last_given = -1;
  {
    std::lock_guard<std::mutex> temps(orvalive_temps().lock);
    orvalive_temps().names.clear();
  }
  orvalive_times_reset();
  olm_set_follow(0);
  orvalive_signals(false);
}

namespace {

// Notes the extent of the stack in file path: frames beyond the last look
// arrive now.
void orvalive_grew(OrvaLiveSeries& f, const char* path, int32_t frames,
                   OrvaLiveClock::time_point now) {
  if (f.stack != path) {
    f.stack = path;
    f.extent = 0;
    f.grown.clear();
  }
  if (frames <= f.extent) return;
  f.extent = frames;
  if (f.grown.size() >= ORVALIVE_PENDING_MAX) f.grown.pop_front();
  f.grown.emplace_back(frames, now);
}

// When the stack's extent first held frame number (now when not known);
// forgets the sizes below it.
OrvaLiveClock::time_point orvalive_arrived(OrvaLiveSeries& f, int32_t number,
                                           OrvaLiveClock::time_point now) {
  while (!f.grown.empty() && f.grown.front().first < number) f.grown.pop_front();
  return f.grown.empty() ? now : f.grown.front().second;
}

// The loop of the waits: step looks once and returns a result, or -1 with
// the time to look again in until; before the first sleep, pause.
template <typename Step>
OrvaLiveResult orvalive_wait(const char* path, const std::function<void()>& pause, Step step) {
  std::unique_lock<std::mutex> held(orvalive_lock());
  const OrvaLiveWaitMark mark;
  OrvaLiveState& s = orvalive();
  std::string dir, base;
  orvalive_split(path, dir, base);
  OrvaLiveWaiting w(pause);
  for (;;) {
    if (orvalive_stop_requested()) return orvalive_finish(s, OrvaLiveStopped);
    const bool events = orvalive_watch(s, dir);
    const bool touched = events && orvalive_drain(s.watch, base);
    OrvaLiveClock::time_point until;
    const int r = step(s, w, events, touched, base, until);
    if (r >= 0) return orvalive_finish(s, static_cast<OrvaLiveResult>(r));
    if (!w.paused) {
      orvalive_pause(w, held);
      continue;
    }
    orvalive_sleep(s, events, until);
  }
}

}  // namespace

OrvaLiveResult orva_live_wait_file(const char* path, const std::function<void()>& pause) {
  return orvalive_wait(path, pause,
                       [path](OrvaLiveState& s, OrvaLiveWaiting& w, bool events, bool touched,
                              const std::string& base, OrvaLiveClock::time_point& until) {
                         const auto now = OrvaLiveClock::now();
                         if (touched) s.activity = now;
                         if (events) {
                           const auto seen = s.watch.closed.find(base);
                           if (seen != s.watch.closed.end()) {
                             s.arrival = seen->second;
                             return int{OrvaLiveReady};
                           }
                         }
                         auto end = s.activity + orvalive_seconds(s.idle);
                         until = end;
                         const OrvaLiveLook l = orvalive_look(path);
                         // A file seen being created waits for its close; any other by the quiet
                         // rule, and the idle time does not end before it could be quiet.
                         if (l.exists && !(events && s.watch.created.count(base))) {
                           if (w.note(l, now)) s.activity = std::max(s.activity, now);
                           if (w.quiet(now)) {
                             s.arrival = w.since;
                             return int{OrvaLiveReady};
                           }
                           const auto quiet_at = w.since + orvalive_seconds(ORVALIVE_QUIET);
                           end = std::max(s.activity + orvalive_seconds(s.idle), quiet_at);
                           until = std::min(end, quiet_at);
                         }
                         return now >= end ? int{OrvaLiveEnd} : -1;
                       });
}

OrvaLiveResult orva_live_wait_frame(int stream, const char* path, int32_t number, int chain,
                                    const std::function<void()>& pause) {
  return orvalive_wait(path, pause,
                       [=](OrvaLiveState& s, OrvaLiveWaiting& w, bool, bool, const std::string&,
                           OrvaLiveClock::time_point& until) {
                         int err = 0, st = 0;
                         int32_t frames = 0;
                         const int grows = olm_refresh_data_file(stream, &frames, &err, &st);
                         if (st) return int{OrvaLiveFailed};
                         if (!grows) {
                           int32_t lo = 1, hi = 0;
                           olm_search_minmax_number(stream, chain, &lo, &hi, &err, &st);
                           return st == 0 && number >= lo && number <= hi ? int{OrvaLiveReady}
                                                                          : int{OrvaLiveEnd};
                         }
                         const auto now = OrvaLiveClock::now();
                         orvalive_grew(s.series, path, frames, now);
                         OrvaLiveLook l = orvalive_look(path);
                         l.frames = frames;
                         const bool first = !w.seen;
                         if (w.note(l, now) && !first) s.activity = now;
                         if (number < frames || (number == frames && w.quiet(now))) {
                           s.arrival = orvalive_arrived(s.series, number, now);
                           return int{OrvaLiveReady};
                         }
                         // The idle time does not end before the last frame could be quiet.
                         const auto quiet_at = w.since + orvalive_seconds(ORVALIVE_QUIET);
                         auto end = s.activity + orvalive_seconds(s.idle);
                         if (number == frames) end = std::max(end, quiet_at);
                         if (now >= end) return int{OrvaLiveEnd};
                         until = number == frames ? std::min(end, quiet_at) : end;
                         // Nothing tells when a stack grows but the writes into its file.
                         until = std::min(until, now + orvalive_seconds(ORVALIVE_POLL));
                         return -1;
                       });
}

// ---------------------------------------------------------------------------
// Seams of the image framework.

int orva_live_files(const CmdBlk* pcb, const ImgBlk ib[]) {
  return pcb->ImgBlkLen > 1 && filename_has_pattern(ib[1].Name.V) ? 1 : 0;
}

bool orva_live_range(const CmdBlk* pcb, const ImgBlk ib[], bool files, int set, int32_t inc,
                     int32_t& last) {
  if (!orva_live_on() || inc <= 0 || (orva_live_files(pcb, ib) != 0) != files) return false;
  if (!files && orvalive_last_given >= 0) set = orvalive_last_given;
  if (!set) last = ORVALIVE_OPEN_END;
  return true;
}

namespace {

// The full name of file `number` of block k's name (without key substitution).
bool orvalive_file_name(const ImgBlk& b, int32_t number, char (&full)[IO_len]) {
  char name[IO_len], expanded[IO_len];
  return filename_parameter(name, sizeof name, b.Name.V, 0) &&
         filename_pattern(expanded, sizeof expanded, name, number) &&
         filename_full(full, sizeof full, expanded);
}

int orvalive_result(OrvaLiveResult r, const char* path, int& status) {
  status = Success;
  if (r == OrvaLiveReady) return 1;
  if (r == OrvaLiveFailed)
    orva_fail(NotEnoughMemoryAvailable, ORVALIVE_MODULE, "orva_live_next", path, status);
  return 0;
}

// The frame number of block 1 was taken (files: the numbered files): notes
// the series for the count of frames waiting and the frame's arrival for
// its latency (once, however many waits found the same frame).
void orvalive_taken(const ImgBlk& b, bool files, int32_t number) {
  OrvaLiveClock::time_point arrival;
  {
    std::lock_guard<std::mutex> held(orvalive_lock());
    OrvaLiveState& s = orvalive();
    OrvaLiveSeries& f = s.series;
    arrival = s.arrival;
    const IO_long& inc = files ? b.FInc : b.Inc;
    const IO_long& last = files ? b.FLast : b.Last;
    f.inc = inc.I && inc.V != 0 ? inc.V : 1;
    f.last = last.I ? last.V : (f.inc > 0 ? ORVALIVE_OPEN_END : -ORVALIVE_OPEN_END);
    if (files && (!f.known || !f.files || (number - f.ahead) / f.inc > 0)) f.ahead = number;
    f.known = true;
    f.files = files;
    f.number = number;
    if (files) {
      char name[IO_len], path[IO_len], base[IO_len];
      const bool split = filename_parameter(name, sizeof name, b.Name.V, 0) &&
                         filename_path(path, sizeof path, name) &&
                         filename_name(base, sizeof base, name);
      f.pattern = split && !filename_has_pattern(path) ? base : "";
      f.dir = s.watch.dir;  // of the file the wait looked at
    }
  }
  OrvaLiveTimes& t = orvalive_times();
  std::lock_guard<std::mutex> held(t.lock);
  if (t.taken && t.last_taken == number) return;
  t.taken = true;
  t.last_taken = number;
  if (t.pending.size() >= ORVALIVE_PENDING_MAX) t.pending.pop_front();
  t.pending.push_back(arrival);
}

// orva_live_next; take false for a wait at the prompts (the loop takes the
// frame later).
int orvalive_next(CmdBlk* pcb, ImgBlk ib[], bool file_loop, int32_t number,
                  const std::function<void()>& pause, bool take, int& status) {
  status = Success;
  if (!orva_live_on() || pcb->ImgBlkLen < 2) return 1;
  orvalive_running = 1;
  const bool files = orva_live_files(pcb, ib) != 0;
  // The file loop steps the images of one input split into many outputs.
  if (file_loop ? !files && !single2multi(pcb, ib) : files) return 1;
  int go = 1;
  if (files) {
    char full[IO_len];
    if (!orvalive_file_name(ib[1], number, full)) return 1;  // the open reports the name
    go = orvalive_result(orva_live_wait_file(full, pause), full, status);
  } else {
    const ImgBlk& b = ib[1];
    if (b.Stream < 0) return 1;
    go = orvalive_result(orva_live_wait_frame(b.Stream, b.FileName, number, b.Memory.V, pause),
                         b.FileName, status);
  }
  if (go && take) orvalive_taken(ib[1], files, number);
  return go;
}

}  // namespace

int orva_live_next(CmdBlk* pcb, ImgBlk ib[], bool file_loop, int32_t number,
                   const std::function<void()>& pause, int& status) {
  return orvalive_next(pcb, ib, file_loop, number, pause, true, status);
}

void orva_live_argv(CmdBlk* pcb, ImgBlk ib[], int k, bool opened) {
  if (k != 1 || !orva_live_on()) return;
  const bool files = orva_live_files(pcb, ib) != 0;
  const std::function<void()> none;
  if (!opened && files) {
    char full[IO_len];
    if (orvalive_file_name(ib[1], ib[1].FFirst.V, full)) orva_live_wait_file(full, none);
  } else if (!opened) {
    // A container is opened as soon as it exists; its frames are waited for once open.
    char full[IO_len];
    if (!orvalive_file_name(ib[1], ib[1].FFirst.V, full)) return;
    std::unique_lock<std::mutex> held(orvalive_lock());
    const OrvaLiveWaitMark mark;
    OrvaLiveState& s = orvalive();
    while (!orvalive_look(full).exists && !orvalive_stop_requested() &&
           OrvaLiveClock::now() < s.activity + orvalive_seconds(s.idle))
      orvalive_sleep(s, false, s.activity + orvalive_seconds(s.idle));
  } else if (!files) {
    int status = Success;
    orvalive_next(pcb, ib, false, ib[1].First.I ? ib[1].First.V : 1, none, false, status);
  }
}

void orva_live_argv_last(const CmdBlk* pcb, const IO_long& last) {
  if (!orva_live_on() || !pcb->parg_no) return;
  const int k = *pcb->parg_no + 1;
  const char* word = pcb->argv && k >= 1 && k < pcb->argc ? pcb->argv[k] : nullptr;
  const bool given = last.I < 0 || (word && std::strcmp(word, "...") != 0);
  orvalive_last_given = given ? 1 : 0;
}

void orva_live_check(const CmdBlk* pcb, const ImgBlk ib[], int& status) {
  status = Success;
  if (!orva_live_on()) return;
  if (pcb->Add.I || (ib[0].Inc.I && ib[0].Inc.V == 0)) {
    orva_fail(Failed, ORVALIVE_MODULE, "orva_live_check",
              "+live does not add frames up (-add, output increment 0)", status);
  }
}

void orva_live_history(const CmdBlk* pcb, char* argv[], int arg_no) {
  (void)pcb;
  if (!orva_live_on() || !argv || !argv[0]) return;
  olm_history_new(OrvaHistoryKey);
  char name[IO_len];
  RightFR(argv[0], "/", name, IO_len);
  olm_history_argv(OrvaHistoryKey, name);
  for (int k = 1; k <= arg_no && argv[k] != nullptr; k++) {
    const char* word = argv[k];
    if (std::strcmp(word, "+live") == 0 || std::strcmp(word, "-live") == 0) continue;
    if (std::strcmp(word, "-idle") == 0) {
      if (k < arg_no) k++;
      continue;
    }
    olm_history_argv(OrvaHistoryKey, word);
  }
}

namespace {

// The temporary name beside full.
std::string orvalive_temporary(const char* full) {
  std::string dir, base;
  orvalive_split(full, dir, base);
  return (dir == "/" ? dir : dir + "/") + ORVALIVE_TEMP_PREFIX + base;
}

void orvalive_bind(int stream, const std::string& target, const char* full, bool output) {
  if (stream < 0 || target == full) return;
  {
    std::lock_guard<std::mutex> held(orvalive_temps().lock);
    orvalive_temps().names[stream] = {target, full, output};
  }
  if (!output) return;
  std::lock_guard<std::mutex> held(orvalive_times().lock);
  orvalive_times().renamed = true;
}

// A frame's output is written: the oldest frame taken without one gets its
// latency.
void orvalive_written(OrvaLiveTimes& t, OrvaLiveClock::time_point now) {
  if (t.pending.empty()) return;
  const double latency = std::chrono::duration<double>(now - t.pending.front()).count();
  t.pending.pop_front();
  t.latency[t.latencies % ORVALIVE_LATENCIES] = latency;
  t.latencies++;
}

double orvalive_median_latency(const OrvaLiveTimes& t) {
  if (t.latencies == 0) return -1.0;
  const int n = std::min(t.latencies, ORVALIVE_LATENCIES);
  double v[ORVALIVE_LATENCIES];
  std::copy(t.latency, t.latency + n, v);
  std::nth_element(v, v + n / 2, v + n);
  return v[n / 2];
}

// True when file number of the series is complete: seen closed or moved into
// place, or there and not seen being written.
bool orvalive_complete(const OrvaLiveState& s, int32_t number) {
  char base[IO_len];
  if (!filename_pattern(base, sizeof base, s.series.pattern.c_str(), number)) return false;
  const bool events = s.watch.wd >= 0;
  if (events && s.watch.closed.count(base)) return true;
  if (events && s.watch.created.count(base)) return false;
  const std::string path = (s.series.dir == "/" ? s.series.dir : s.series.dir + "/") + base;
  return orvalive_look(path.c_str()).exists;
}

// The frames complete beyond the one taken (-1: not known). Files: the run
// of complete numbers goes on from where the last count ended.
int64_t orvalive_frames_waiting(OrvaLiveState& s) {
  OrvaLiveSeries& f = s.series;
  if (!f.known) return -1;
  if (!f.files) {
    if (f.inc <= 0 || f.stack.empty()) return -1;
    // The last frame of the stack is complete once the next one appears.
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(f.extent) - 1, f.last);
    return end > f.number ? (end - f.number) / f.inc : 0;
  }
  if (f.pattern.empty() || f.dir != s.watch.dir) return -1;
  if (s.watch.wd >= 0) {
    // The events that came meanwhile; a write into the next file restarts the
    // idle clock, as in the wait.
    char next[IO_len];
    const int64_t n = static_cast<int64_t>(f.number) + f.inc;
    const bool named =
        n >= INT32_MIN && n <= INT32_MAX &&
        filename_pattern(next, sizeof next, f.pattern.c_str(), static_cast<int32_t>(n));
    if (orvalive_drain(s.watch, named ? next : "") && named) s.activity = OrvaLiveClock::now();
  }
  for (;;) {
    const int64_t n = static_cast<int64_t>(f.ahead) + f.inc;
    if (n < INT32_MIN || n > INT32_MAX || (f.inc > 0 ? n > f.last : n < f.last)) break;
    if (!orvalive_complete(s, static_cast<int32_t>(n))) break;
    f.ahead = static_cast<int32_t>(n);
  }
  return (static_cast<int64_t>(f.ahead) - f.number) / f.inc;
}

}  // namespace

std::string orva_live_output_target(int blkno, const char* pattern, const char* full,
                                    const char* mode) {
  if (blkno != 0 || !orva_live_on() || !filename_has_pattern(pattern)) return full;
  const bool create = std::strcmp(mode, "new") == 0 ||
                      (std::strcmp(mode, "any") == 0 && !orvalive_look(full).exists);
  if (!create) return full;
  return orvalive_temporary(full);
}

void orva_live_output_bind(int stream, const std::string& target, const char* full) {
  orvalive_bind(stream, target, full, true);
}

std::string orva_live_side_target(const char* full) {
  return orva_live_on() ? orvalive_temporary(full) : full;
}

void orva_live_side_bind(int stream, const std::string& target, const char* full) {
  orvalive_bind(stream, target, full, false);
}

void orva_live_output_closed(int stream, int& status) {
  status = Success;
  OrvaLiveTemp names;
  {
    std::lock_guard<std::mutex> held(orvalive_temps().lock);
    auto it = orvalive_temps().names.find(stream);
    if (it == orvalive_temps().names.end()) return;
    names = it->second;
    orvalive_temps().names.erase(it);
  }
  if (std::rename(names.temporary.c_str(), names.name.c_str()) != 0) {
    orva_fail(FileClosingError, ORVALIVE_MODULE, "orva_live_output_closed", names.name.c_str(),
              status);
    return;
  }
  if (!names.output) return;
  OrvaLiveTimes& t = orvalive_times();
  std::lock_guard<std::mutex> held(t.lock);
  orvalive_written(t, OrvaLiveClock::now());
}

OrvaLiveStatus orva_live_pass() {
  OrvaLiveStatus r;
  if (!orva_live_on()) return r;
  OrvaLiveTimes& t = orvalive_times();
  int64_t waiting = -1;
  bool counted = false;
  {
    std::unique_lock<std::mutex> held(orvalive_lock(), std::try_to_lock);
    if (held.owns_lock()) {
      waiting = orvalive_frames_waiting(orvalive());
      counted = true;
    }
  }
  std::lock_guard<std::mutex> held(t.lock);
  // Numbered output files: the output of this pass is renamed when the next
  // one is opened or the run waits; any older one still counted (an output
  // that kept its name) is written by now.
  const size_t keep = t.renamed ? 1 : 0;
  const OrvaLiveClock::time_point now = OrvaLiveClock::now();
  while (t.pending.size() > keep) orvalive_written(t, now);
  if (counted) t.waiting = waiting;
  r.waiting = t.waiting;
  r.latency = orvalive_median_latency(t);
  return r;
}
