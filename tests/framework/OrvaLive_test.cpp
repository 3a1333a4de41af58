// Following a series: when a file counts as complete, the idle end, the stop
// on SIGTERM, the open end of a range and the temporary output names.
#include "framework/OrvaLive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "framework/OrvaError.h"
#include "tests/support/olm_files.h"

namespace {

void live_sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void live_write(int fd, const char* text) {
  ASSERT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
}

// Writes a file in two parts with a pause (shorter than ORVALIVE_QUIET)
// between; done is set just before it is closed.
void live_slow_writer(const std::string& name, std::atomic<bool>& done) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  live_write(fd, "first half ");
  fsync(fd);
  live_sleep_ms(400);
  live_write(fd, "second half");
  done = true;
  close(fd);
}

struct LiveWaitCase {
  const char* name;
  bool poll;  // TARVEX_LIVE_POLL=1
};

}  // namespace

// A file written while the wait looks is taken only once complete: closed
// after writing, or (polled) unchanged for ORVALIVE_QUIET seconds.
TEST(OrvaLive, FileWrittenMeanwhileIsTakenOnlyWhenComplete) {
  const LiveWaitCase cases[] = {{"inotify", false}, {"polling", true}};
  for (const LiveWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    OlmTempDir dir;
    if (c.poll) setenv("TARVEX_LIVE_POLL", "1", 1);
    orva_live_set(1, 5.0);
    unsetenv("TARVEX_LIVE_POLL");
    const std::string name = dir.file("frame0001.tif");
    std::atomic<bool> done{false};
    int paused = 0;
    std::thread writer([&] {
      live_sleep_ms(100);
      live_slow_writer(name, done);
    });
    EXPECT_EQ(orva_live_wait_file(name.c_str(), [&] { paused++; }), OrvaLiveReady);
    EXPECT_TRUE(done);
    EXPECT_EQ(paused, 1);
    writer.join();
    EXPECT_EQ(orva_live_ended(), 0);
    orva_live_reset();
  }
}

// A file that was there before, unchanged long enough, is taken at once; a
// missing one ends the series after the idle time; a stop ends it at once.
TEST(OrvaLive, OldFileAtOnceMissingFileAfterIdleStopAtOnce) {
  OlmTempDir dir;
  const std::string old = dir.file("old.tif");
  {
    const int fd = open(old.c_str(), O_WRONLY | O_CREAT, 0644);
    live_write(fd, "complete");
    close(fd);
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  }
  orva_live_set(1, 0.3);
  EXPECT_EQ(orva_live_wait_file(old.c_str(), nullptr), OrvaLiveReady);
  EXPECT_EQ(orva_live_ended(), 0);
  EXPECT_EQ(orva_live_wait_file(dir.file("missing.tif").c_str(), nullptr), OrvaLiveEnd);
  EXPECT_EQ(orva_live_ended(), 1);

  orva_live_set(1, 30.0);
  std::thread stopper([] {
    live_sleep_ms(100);
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(orva_live_wait_file(dir.file("missing.tif").c_str(), nullptr), OrvaLiveStopped);
  stopper.join();
  EXPECT_EQ(orva_live_ended(), 1);
}

// The open end of a range: only while following, for an increasing series of
// the kind followed whose last number is not given.
TEST(OrvaLive, OpenEndOfTheFollowedSeries) {
  CmdBlk cb;
  ImgBlk ib[2];
  InitOptions("", "test", nullptr, 1, &cb, ib, 2);
  std::snprintf(ib[1].Name.V, IO_len, "%s", "frame%%%%.tif");
  struct Row {
    const char* name;
    bool on, files;
    int set;
    int32_t inc, last;
    bool open;
  } rows[] = {
      {"off", false, true, 0, 1, 7, false},
      {"files, no last", true, true, 0, 1, ORVALIVE_OPEN_END, true},
      {"files, last given", true, true, 1, 1, 7, true},
      {"files, decreasing", true, true, 0, -1, 7, false},
      {"image numbers of numbered files", true, false, 0, 1, 7, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    orva_live_set(r.on ? 1 : 0, 1.0);
    int32_t last = 7;
    EXPECT_EQ(orva_live_range(&cb, ib, r.files, r.set, r.inc, last), r.open);
    EXPECT_EQ(last, r.last);
  }
}

// Numbered output files are written under a temporary name beside their own
// while following, and take their own name when closed.
TEST(OrvaLive, NumberedOutputUnderATemporaryName) {
  OlmTempDir dir;
  const std::string full = dir.file("out0001.olm");
  const std::string temp = dir.file(".tarvex-out0001.olm");
  EXPECT_EQ(orva_live_output_target(0, "out%%%%.olm", full.c_str(), "new"), full);
  orva_live_set(1, 1.0);
  EXPECT_EQ(orva_live_output_target(1, "out%%%%.olm", full.c_str(), "new"), full);
  EXPECT_EQ(orva_live_output_target(0, "out.olm", full.c_str(), "new"), full);
  EXPECT_EQ(orva_live_output_target(0, "out%%%%.olm", full.c_str(), "any"), temp);
  const std::string target = orva_live_output_target(0, "out%%%%.olm", full.c_str(), "new");
  ASSERT_EQ(target, temp);
  {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT, 0644);
    live_write(fd, "image");
    close(fd);
  }
  orva_live_output_bind(3, target, full.c_str());
  int status = -1;
  orva_live_output_closed(4, status);  // another stream: nothing to rename
  EXPECT_EQ(status, Success);
  EXPECT_NE(access(full.c_str(), F_OK), 0);
  orva_live_output_closed(3, status);
  EXPECT_EQ(status, Success);
  EXPECT_EQ(access(full.c_str(), F_OK), 0);
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  // An existing file opened for update keeps its name.
  EXPECT_EQ(orva_live_output_target(0, "out%%%%.olm", full.c_str(), "any"), full);
  // A temporary file that vanished cannot take its name: the close fails.
  orva_live_output_bind(5, temp, dir.file("out0002.olm").c_str());
  orva_live_output_closed(5, status);
  EXPECT_EQ(status, FileClosingError);
}

// The state of the status line: files seen closed beyond the one taken wait,
// one still being written does not (until closed); a frame's latency ends
// with the rename of its numbered output, or with the pass for any other.
TEST(OrvaLive, FramesWaitingAndLatency) {
  OlmTempDir dir;
  CmdBlk cb;
  ImgBlk ib[2];
  InitOptions("", "test", nullptr, 1, &cb, ib, 2);
  std::snprintf(ib[1].Name.V, IO_len, "%s", dir.file("frame%%%%.tif").c_str());
  orva_live_set(1, 5.0);
  std::atomic<int> step{0};
  int open_fd = -1;
  std::thread writer([&] {
    while (step < 1) live_sleep_ms(5);  // the wait watches the folder
    for (const char* name : {"frame0001.tif", "frame0002.tif", "frame0003.tif"}) {
      const int fd = open(dir.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      live_write(fd, "frame");
      close(fd);
    }
    open_fd = open(dir.file("frame0004.tif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    live_write(open_fd, "half");
    step = 2;
  });
  int status = -1;
  EXPECT_EQ(orva_live_next(
                &cb, ib, true, 1, [&] { step = 1; }, status),
            1);
  EXPECT_EQ(status, Success);
  while (step < 2) live_sleep_ms(5);
  writer.join();
  OrvaLiveStatus live = orva_live_pass();
  EXPECT_EQ(live.waiting, 2);    // 2 and 3; 4 is being written
  EXPECT_GE(live.latency, 0.0);  // no numbered output: the pass wrote frame 1's output
  close(open_fd);
  live_sleep_ms(50);
  EXPECT_EQ(orva_live_pass().waiting, 3);

  // Frame 2 with a numbered output under a temporary name: its latency ends
  // with the rename (the pass does not end it).
  EXPECT_EQ(orva_live_next(&cb, ib, true, 2, nullptr, status), 1);
  const std::string out = dir.file("out0002.olm");
  const std::string target = orva_live_output_target(0, "out%%%%.olm", out.c_str(), "new");
  {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0644);
    live_write(fd, "image");
    close(fd);
  }
  orva_live_output_bind(7, target, out.c_str());
  live_sleep_ms(300);
  live = orva_live_pass();
  EXPECT_EQ(live.waiting, 2);
  EXPECT_LT(live.latency, 0.3);  // still frame 1's
  orva_live_output_closed(7, status);
  EXPECT_EQ(status, Success);
  live = orva_live_pass();
  EXPECT_GE(live.latency, 0.3);  // the median of frame 1 and 2: frame 2's, the larger
  orva_live_reset();
  EXPECT_EQ(orva_live_pass().waiting, -1);
}
