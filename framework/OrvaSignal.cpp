// OrvaSignal: the stop request of SIGINT and SIGTERM, the loop's check and the
// entry's report.
#include "framework/OrvaSignal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datalib/fault.h"
#include "framework/OrvaError.h"

namespace {

constexpr const char* ORVASIGNAL_MODULE = "OrvaSignal";
constexpr const char* ORVASIGNAL_HOOK_VARIABLE = "TARVEX_TEST_SIGNAL";
constexpr int ORVASIGNAL_SIGNALS[] = {SIGINT, SIGTERM};

// The first signal received (0: none). Written by the handler only; lock-free,
// so the handler may touch it, and read by any thread.
std::atomic<int> orvasignal_request{0};
// A descriptor the handler writes one byte to, so that a sleeping wait wakes
// (the following of a live series); -1: none.
std::atomic<int> orvasignal_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Where the loop stopped.
struct OrvaStopPlace {
  bool stopped = false;
  int signal = 0;
  std::string file;
  int32_t image = 0;
};

// The test hook.
struct OrvaSignalHook {
  bool pass = false;  // raise in a stop check (else at a write)
  long nth = 0;       // 0: off
  int signal = SIGINT;
  int count = 1;
  long checks = 0;  // stop checks made
};

struct OrvaSignalState {
  bool installed = false;
  struct sigaction old[2];
  OrvaStopPlace place;
  OrvaSignalHook hook;
};

OrvaSignalState& orvasignal_state() {
  static OrvaSignalState s;
  return s;
}

const char* orvasignal_name(int sig) {
  return sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "a signal";
}

extern "C" void orvasignal_handler(int sig) {
  if (orvasignal_request.load() != 0) {
    // A second signal: the default action, at once (delivered when the
    // handler returns).
    static const char text[] = "\nStopped at once by a second signal\n";
    if (write(STDERR_FILENO, text, sizeof(text) - 1) < 0) {
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  orvasignal_request.store(sig);
  const int wake = orvasignal_wake.load();
  if (wake >= 0) {
    const char byte = 1;
    if (write(wake, &byte, 1) < 0) {
    }
  }
}

void orvasignal_raise() {
  const OrvaSignalHook& h = orvasignal_state().hook;
  for (int k = 0; k < h.count; k++) std::raise(h.signal);
}

}  // namespace

void orva_signal_wake_fd(int fd) {
  orvasignal_wake.store(fd);
}

bool orva_signal_test_hook(const char* text) {
  OrvaSignalHook& h = orvasignal_state().hook;
  h = OrvaSignalHook{};
  if (!text) return false;
  char point[8] = "", sig[8] = "";
  long nth = 0;
  int count = 1;
  const int n = std::sscanf(text, "%7[a-z]:%ld:%7[A-Z]:%d", point, &nth, sig, &count);
  const bool pass = std::strcmp(point, "pass") == 0;
  if (n < 2 || (!pass && std::strcmp(point, "write") != 0) || nth < 1 || count < 1 ||
      (n >= 3 && std::strcmp(sig, "INT") != 0 && std::strcmp(sig, "TERM") != 0))
    return false;
  h.pass = pass;
  h.nth = nth;
  h.signal = n >= 3 && std::strcmp(sig, "TERM") == 0 ? SIGTERM : SIGINT;
  h.count = n >= 4 ? count : 1;
  if (!pass) fault_arm_notice(FAULT_WRITE, static_cast<uint64_t>(nth), orvasignal_raise);
  return true;
}

void orva_signal_install() {
  OrvaSignalState& s = orvasignal_state();
  if (!s.installed) {
    struct sigaction sa {};
    sa.sa_handler = orvasignal_handler;
    sigemptyset(&sa.sa_mask);
    for (int sig : ORVASIGNAL_SIGNALS) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int k = 0; k < 2; k++) sigaction(ORVASIGNAL_SIGNALS[k], &sa, &s.old[k]);
    s.installed = true;
  }
  orva_signal_test_hook(std::getenv(ORVASIGNAL_HOOK_VARIABLE));
}

int orva_stop_requested() {
  return orvasignal_request.load();
}

bool orva_stop_check(const char* file, int32_t image, int& status) {
  OrvaSignalState& s = orvasignal_state();
  if (s.hook.pass && ++s.hook.checks == s.hook.nth) orvasignal_raise();
  const int sig = orva_stop_requested();
  if (sig == 0) return false;
  s.place = OrvaStopPlace{true, sig, file ? file : "", image};
  const std::string message = std::string("stopped by ") + orvasignal_name(sig) +
                              " before writing " + s.place.file +
                              ", Image : " + std::to_string(image);
  orva_fail(Abort, ORVASIGNAL_MODULE, "orva_stop_check", message.c_str(), status);
  return true;
}

int orva_stop_report(int status) {
  const OrvaStopPlace& p = orvasignal_state().place;
  if (!p.stopped || status != Abort) return 0;
  std::fprintf(stderr, "\nStopped by %s before writing %s, Image : %ld\n",
               orvasignal_name(p.signal), p.file.c_str(), static_cast<long>(p.image));
  return 128 + p.signal;
}

void orva_signal_reset() {
  OrvaSignalState& s = orvasignal_state();
  if (s.installed)
    for (int k = 0; k < 2; k++) sigaction(ORVASIGNAL_SIGNALS[k], &s.old[k], nullptr);
  if (!s.hook.pass && s.hook.nth > 0) fault_disarm();
  s.installed = false;
  s.place = OrvaStopPlace{};
  s.hook = OrvaSignalHook{};
  orvasignal_request.store(0);
  orvasignal_wake.store(-1);
}

const char* orva_signal_version() {
  return "OrvaSignal V1.00 2027-01-02";
}
