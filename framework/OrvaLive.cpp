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
// yet closed, and the names seen complete, since the watch began.
struct OrvaLiveWatch {
  int fd = -1;  // inotify instance, -1 before the first watch or where there is none
  int wd = -1;  // watch of dir, -1: dir is polled
  std::string dir;
  std::set<std::string> created, closed;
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
  OrvaLiveWatch watch;
};

// Temporary output names, under their own lock: stream -> temporary, own name.
struct OrvaLiveTemps {
  std::mutex lock;
  std::map<int, std::pair<std::string, std::string>> names;
};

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
        w.closed.insert(name);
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
  olm_set_follow(on ? 1 : 0);
  orvalive_signals(on != 0);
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
  olm_set_follow(0);
  orvalive_signals(false);
}

namespace {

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
                         if (events && s.watch.closed.count(base)) return int{OrvaLiveReady};
                         auto end = s.activity + orvalive_seconds(s.idle);
                         until = end;
                         const OrvaLiveLook l = orvalive_look(path);
                         // A file seen being created waits for its close; any other by the quiet
                         // rule, and the idle time does not end before it could be quiet.
                         if (l.exists && !(events && s.watch.created.count(base))) {
                           if (w.note(l, now)) s.activity = std::max(s.activity, now);
                           if (w.quiet(now)) return int{OrvaLiveReady};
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
                         OrvaLiveLook l = orvalive_look(path);
                         l.frames = frames;
                         const bool first = !w.seen;
                         if (w.note(l, now) && !first) s.activity = now;
                         if (number < frames || (number == frames && w.quiet(now)))
                           return int{OrvaLiveReady};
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

}  // namespace

int orva_live_next(CmdBlk* pcb, ImgBlk ib[], bool file_loop, int32_t number,
                   const std::function<void()>& pause, int& status) {
  status = Success;
  if (!orva_live_on() || pcb->ImgBlkLen < 2) return 1;
  orvalive_running = 1;
  const bool files = orva_live_files(pcb, ib) != 0;
  // The file loop steps the images of one input split into many outputs.
  if (file_loop ? !files && !single2multi(pcb, ib) : files) return 1;
  if (files) {
    char full[IO_len];
    if (!orvalive_file_name(ib[1], number, full)) return 1;  // the open reports the name
    return orvalive_result(orva_live_wait_file(full, pause), full, status);
  }
  const ImgBlk& b = ib[1];
  if (b.Stream < 0) return 1;
  return orvalive_result(orva_live_wait_frame(b.Stream, b.FileName, number, b.Memory.V, pause),
                         b.FileName, status);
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
    orva_live_next(pcb, ib, false, ib[1].First.I ? ib[1].First.V : 1, none, status);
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

std::string orva_live_output_target(int blkno, const char* pattern, const char* full,
                                    const char* mode) {
  if (blkno != 0 || !orva_live_on() || !filename_has_pattern(pattern)) return full;
  const bool create = std::strcmp(mode, "new") == 0 ||
                      (std::strcmp(mode, "any") == 0 && !orvalive_look(full).exists);
  if (!create) return full;
  std::string dir, base;
  orvalive_split(full, dir, base);
  return (dir == "/" ? dir : dir + "/") + ORVALIVE_TEMP_PREFIX + base;
}

void orva_live_output_bind(int stream, const std::string& target, const char* full) {
  if (stream < 0 || target == full) return;
  std::lock_guard<std::mutex> held(orvalive_temps().lock);
  orvalive_temps().names[stream] = {target, full};
}

void orva_live_output_closed(int stream, int& status) {
  status = Success;
  std::pair<std::string, std::string> names;
  {
    std::lock_guard<std::mutex> held(orvalive_temps().lock);
    auto it = orvalive_temps().names.find(stream);
    if (it == orvalive_temps().names.end()) return;
    names = it->second;
    orvalive_temps().names.erase(it);
  }
  if (std::rename(names.first.c_str(), names.second.c_str()) != 0)
    orva_fail(FileClosingError, ORVALIVE_MODULE, "orva_live_output_closed", names.second.c_str(),
              status);
}
