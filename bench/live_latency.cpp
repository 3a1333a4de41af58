// Latency of online reduction (tarvex +live): a writer writes numbered
// uncompressed 16-bit TIFF frames into a folder at a fixed rate; tarvex follows
// the folder; the time from a frame's close to its output file appearing
// under its own name (renamed from its temporary name when complete) is the
// frame's latency. Prints the median and the 95th percentile, the sustained
// output rate, the rate of a run over the finished series (offline) and the
// processor time tarvex takes while it waits with no frame arriving.
//
//   live_latency <tarvex> <rate/s> [frames] [dim] [folder]
//
// The folder (default /dev/shm) gets a temporary directory; inputs and
// outputs are removed as soon as they are measured. TARVEX_THREADS is passed
// on to tarvex.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr const char* BENCH_GEOMETRY[] = {
    "-i1cen", "1024.5", "1000.5", "-i1dis", "0.5", "-i1wvl", "1e-10", "-i1pix",  "1e-4",
    "1e-4",   "-i1rot", "0.05",   "-0.08",  "0.3", "-i1dum", "-1",    "-i1ddum", "0.1"};

std::string bench_frame_bytes(const std::string& dir, uint32_t dim) {
  const std::string scratch = dir + "/scratch.tif";
  TIFF* tif = TIFFOpen(scratch.c_str(), "w");
  if (!tif) return "";
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, dim);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, dim);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64u);
  std::vector<uint16_t> row(dim);
  for (uint32_t r = 0; r < dim; r++) {
    for (uint32_t c = 0; c < dim; c++) row[c] = static_cast<uint16_t>((r * 3 + c * 7) % 3000);
    TIFFWriteScanline(tif, row.data(), r, 0);
  }
  TIFFClose(tif);
  std::ifstream in(scratch, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(scratch.c_str());
  return ss.str();
}

std::string bench_name(const char* prefix, int k, const char* ext) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%05d%s", prefix, k, ext);
  return name;
}

bool bench_write(const std::string& name, const std::string& bytes) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  return close(fd) == 0 && done == bytes.size();
}

pid_t bench_tarvex(const std::string& tarvex, const std::string& dir, bool live, int frames,
                   double idle) {
  std::vector<std::string> args = {tarvex};
  if (live) {
    args.push_back("+live");
    args.push_back("-idle");
    args.push_back(std::to_string(idle));
  }
  for (const char* g : BENCH_GEOMETRY) args.push_back(g);
  args.push_back("frame%%%%%.tif,1," + std::to_string(frames));
  args.push_back("out%%%%%.olm");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int bench_wait(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Processor seconds (user + system) of a process so far.
double bench_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int k = 3; k <= 15 && fields >> f; k++) {
    if (k == 14) utime = std::atof(f.c_str());
    if (k == 15) stime = std::atof(f.c_str());
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double bench_quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t k =
      std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <tarvex> <rate/s> [frames] [dim] [folder]\n", argv[0]);
    return 2;
  }
  char real[4096];
  if (!realpath(argv[1], real)) return 2;
  const std::string tarvex = real;
  const double rate = std::atof(argv[2]);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 40;
  const uint32_t dim = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 2048;
  std::string templ = std::string(argc > 5 ? argv[5] : "/dev/shm") + "/tarvex_live_XXXXXX";
  if (!mkdtemp(templ.data())) return 2;
  const std::string dir = templ;
  const std::string bytes = bench_frame_bytes(dir, dim);
  if (bytes.empty() || rate <= 0 || frames < 2) return 2;

  // Live: outputs seen by their rename into place.
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(in, dir.c_str(), IN_MOVED_TO);
  std::vector<BenchClock::time_point> closed(static_cast<size_t>(frames) + 1),
      written(static_cast<size_t>(frames) + 1);
  std::atomic<int> seen{0};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    alignas(inotify_event) char buf[8192];
    while (seen < frames && !stop) {
      const ssize_t n = read(in, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const auto now = BenchClock::now();
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        int k = 0;
        if (e->len && std::sscanf(e->name, "out%05d.olm", &k) == 1 && k >= 1 && k <= frames) {
          written[static_cast<size_t>(k)] = now;
          unlink((dir + "/" + e->name).c_str());
          unlink((dir + "/" + bench_name("frame", k, ".tif")).c_str());
          seen++;
        }
      }
    }
  });
  const double idle = 6.0;
  const pid_t live = bench_tarvex(tarvex, dir, true, frames + 1, idle);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = BenchClock::now();
  for (int k = 1; k <= frames; k++) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<BenchClock::duration>(
                                              std::chrono::duration<double>((k - 1) / rate)));
    bench_write(dir + "/" + bench_name("frame", k, ".tif"), bytes);
    closed[static_cast<size_t>(k)] = BenchClock::now();
  }
  // One frame more than the run takes keeps it waiting for nothing: its
  // processor time while idle.
  while (seen < frames && waitpid(live, nullptr, WNOHANG) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu0 = bench_cpu(live);
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double idle_cpu = (bench_cpu(live) - cpu0) / 4.0;
  kill(live, SIGTERM);
  const int code = bench_wait(live);
  stop = true;
  watcher.join();
  close(in);

  std::vector<double> latency;
  for (int k = 1; k <= frames; k++)
    latency.push_back(std::chrono::duration<double>(written[static_cast<size_t>(k)] -
                                                    closed[static_cast<size_t>(k)])
                          .count());
  if (std::getenv("LIVE_LATENCY_EACH"))
    for (size_t k = 0; k < latency.size(); k++)
      std::printf("frame %zu: %.3f s\n", k + 1, latency[k]);
  const double span =
      std::chrono::duration<double>(written[static_cast<size_t>(frames)] - written[1]).count();
  const double sustained = (frames - 1) / span;

  // Offline over the finished series.
  for (int k = 1; k <= frames; k++) bench_write(dir + "/" + bench_name("frame", k, ".tif"), bytes);
  const auto t0 = BenchClock::now();
  const int offline_code = bench_wait(bench_tarvex(tarvex, dir, false, frames, 0));
  const double offline = frames / std::chrono::duration<double>(BenchClock::now() - t0).count();
  const std::string clean = "rm -rf '" + dir + "'";
  if (std::system(clean.c_str()) != 0) std::perror("rm");

  std::printf(
      "rate %6.1f/s  frames %d  %ux%u  latency median %.3f s  p95 %.3f s  sustained %.1f/s  "
      "offline %.1f/s  (x%.2f)  idle cpu %.2f %%  exit %d/%d\n",
      rate, frames, dim, dim, bench_quantile(latency, 0.5), bench_quantile(latency, 0.95),
      sustained, offline, sustained / offline, 100.0 * idle_cpu, code, offline_code);
  return code == 0 && offline_code == 0 ? 0 : 1;
}
