// olmio: a piece of work run in a short-lived child process, so that a library
// that crashes on a damaged file (a segmentation fault inside the HDF5
// library) ends the child and not the program. The child tells its answer
// through a pipe before it ends; no answer means it did not survive.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "datalib/olmio/olmio_internal.h"

namespace {

// Closes a descriptor once.
struct OlmFd {
  int fd = -1;
  ~OlmFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

OlmContained olm_run_contained(const std::function<bool()>& work, int timeout_ms) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return OlmContained::NotRun;
  OlmFd rd{fds[0]};
  OlmFd wr{fds[1]};
  const pid_t pid = ::fork();
  if (pid < 0) return OlmContained::NotRun;
  if (pid == 0) {
    // The child: nothing it prints is of use (the parent repeats the work
    // and reports), and it ends without running exit handlers or flushing
    // the parent's buffered streams.
    // A crash ends it with the default action, whatever handlers the
    // program installed; an interrupt of the run is the parent's to handle
    // (the child ends on its own or is killed at the time limit).
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
    // ... and it never outlives its time limit, should the parent be gone.
    ::signal(SIGALRM, SIG_DFL);
    ::alarm(static_cast<unsigned>(timeout_ms / 1000 + 2));
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    char answer = '0';
    try {
      answer = work() ? '1' : '0';
    } catch (...) {
      answer = '0';
    }
    const ssize_t n = ::write(wr.fd, &answer, 1);
    ::_exit(n == 1 ? 0 : 1);
  }
  wr.reset();
  char answer = 0;
  ssize_t got = 0;
  pollfd p{rd.fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    do {
      got = ::read(rd.fd, &answer, 1);
    } while (got < 0 && errno == EINTR);
  } else {
    ::kill(pid, SIGKILL);  // no answer in time (a library caught in a loop)
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (ready == 0) return OlmContained::TimedOut;
  if (got != 1) return OlmContained::Died;
  return answer == '1' ? OlmContained::Succeeded : OlmContained::Failed;
}
