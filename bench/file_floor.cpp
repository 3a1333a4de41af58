// What the kernel alone costs a series engine for its files: the time to write
// a new frame into a growing file (one write, the same bytes cut among several
// threads writing at their own offsets, and copied by those threads into the
// file mapped into memory), to write it over a frame already on file, and to
// read it back from the page cache, each averaged over the frames of one file. It runs no tarvex
// code: its figures are the floor below which no frame time of a series on that file system can go.
//
//   file_floor [dir] [frames] [megabytes a frame] [most threads]
//
// The files go to dir (default /dev/shm when it exists, else /tmp) and are
// removed at the end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes len bytes of buf at off with `threads` threads, each its own contiguous part.
bool write_parts(int fd, const char* buf, size_t len, off_t off, int threads) {
  std::vector<std::thread> workers;
  std::vector<char> ok(static_cast<size_t>(threads), 0);
  const size_t part = (len + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([&, t] {
      const size_t first = std::min(len, part * static_cast<size_t>(t));
      const size_t end = std::min(len, first + part);
      size_t done = first;
      while (done < end) {
        const ssize_t n = pwrite(fd, buf + done, end - done, off + static_cast<off_t>(done));
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
      ok[static_cast<size_t>(t)] = 1;
    });
  }
  for (std::thread& w : workers) w.join();
  for (char c : ok)
    if (!c) return false;
  return true;
}

// Copies len bytes of buf to offset off of the file, mapped, with `threads` threads
// each copying its own part (the file is first made long enough, without blocks).
bool map_parts(int fd, const char* buf, size_t len, off_t off, int threads) {
  const off_t page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  const off_t start = off / page * page;
  const size_t lead = static_cast<size_t>(off - start);
  if (ftruncate(fd, off + static_cast<off_t>(len)) != 0) return false;
  void* p = mmap(nullptr, lead + len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, start);
  if (p == MAP_FAILED) return false;
  char* to = static_cast<char*>(p) + lead;
  std::vector<std::thread> workers;
  const size_t part = (len + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads);
  for (int t = 0; t < threads; t++) {
    workers.emplace_back([=] {
      const size_t first = std::min(len, part * static_cast<size_t>(t));
      const size_t end = std::min(len, first + part);
      std::copy(buf + first, buf + end, to + first);
    });
  }
  for (std::thread& w : workers) w.join();
  return munmap(p, lead + len) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  struct stat st {};
  std::string dir = argc > 1 ? argv[1] : (stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp");
  const int frames = argc > 2 ? std::atoi(argv[2]) : 20;
  const int mb = argc > 3 ? std::atoi(argv[3]) : 16;
  const int most = argc > 4 ? std::atoi(argv[4]) : 8;
  if (frames < 1 || mb < 1 || most < 1) {
    std::fprintf(stderr, "usage: file_floor [dir] [frames] [megabytes a frame] [most threads]\n");
    return 2;
  }
  const size_t len = static_cast<size_t>(mb) << 20;
  std::vector<char> buf(len, 1), back(len, 0);
  const std::string name = dir + "/file_floor_" + std::to_string(getpid()) + ".bin";
  std::printf("%d frames of %d MB in %s, ms a frame\n", frames, mb, dir.c_str());
  int status = 0;
  for (int threads = 1; threads <= most && status == 0; threads *= 2) {
    unlink(name.c_str());
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      std::perror(name.c_str());
      return 1;
    }
    // 512 bytes of header before each frame, as an image file has.
    const auto at = [len](int f) { return static_cast<off_t>(f) * static_cast<off_t>(len + 512); };
    Clock::time_point start = Clock::now();
    for (int f = 0; f < frames && status == 0; f++)
      if (!write_parts(fd, buf.data(), len, at(f) + 512, threads)) status = 1;
    const double fresh = ms_since(start) / frames;
    start = Clock::now();
    for (int f = 0; f < frames && status == 0; f++)
      if (!write_parts(fd, buf.data(), len, at(f) + 512, threads)) status = 1;
    const double over = ms_since(start) / frames;
    // The same frames again, into a new file mapped into memory.
    const std::string mapped_name = name + ".mapped";
    const int mfd = open(mapped_name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (mfd < 0) status = 1;
    start = Clock::now();
    for (int f = 0; f < frames && status == 0; f++)
      if (!map_parts(mfd, buf.data(), len, at(f) + 512, threads)) status = 1;
    const double mapped = ms_since(start) / frames;
    if (mfd >= 0) close(mfd);
    unlink(mapped_name.c_str());
    double read = 0;
    if (threads == 1) {
      start = Clock::now();
      for (int f = 0; f < frames && status == 0; f++)
        if (pread(fd, back.data(), len, at(f) + 512) != static_cast<ssize_t>(len)) status = 1;
      read = ms_since(start) / frames;
    }
    close(fd);
    if (threads == 1)
      std::printf("threads %d: new frame %.2f, mapped %.2f, over a frame %.2f, read a frame %.2f\n",
                  threads, fresh, mapped, over, read);
    else
      std::printf("threads %d: new frame %.2f, mapped %.2f, over a frame %.2f\n", threads, fresh,
                  mapped, over);
  }
  unlink(name.c_str());
  if (status) std::fprintf(stderr, "file_floor: a write or read failed\n");
  return status;
}
