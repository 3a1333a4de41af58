// Latency of online reduction (tarvex +live). A writer delivers 16-bit frames
// at a fixed rate and tarvex follows them, writing one numbered output file a
// frame; the time from a frame being complete to its output file appearing
// under its own name (renamed from its temporary name when complete) is the
// frame's latency. The writer, by mode:
//   files   numbered uncompressed TIFF files written into a folder (complete:
//           closed after writing);
//   swmr    frames appended to a growing HDF5 stack [frames, rows, columns]
//           held open in single-writer/multiple-reader mode (complete: the
//           dataset flushed after the frame's write);
//   reopen  the same stack, the file opened, extended, written and closed
//           again for every frame (complete: closed).
// Prints the median and the 95th percentile of the latency, the sustained
// output rate, the rate of a run over the finished series (offline) and the
// processor time tarvex takes while it waits with no frame arriving.
//
//   live_latency <tarvex> <rate/s> [frames] [dim] [folder] [files|swmr|reopen]
//
// The folder (default /dev/shm) gets a temporary directory, removed at the
// end; numbered inputs and outputs are removed as soon as they are measured.
// TARVEX_THREADS is passed on to tarvex; the standard output of the live run
// goes into the file LIVE_LATENCY_OUT names (default: none).
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef LIVE_LATENCY_HDF5
#include <hdf5.h>
#endif

namespace {

using BenchClock = std::chrono::steady_clock;

constexpr const char* BENCH_GEOMETRY[] = {
    "-i1cen", "1024.5", "1000.5", "-i1dis", "0.5", "-i1wvl", "1e-10", "-i1pix",  "1e-4",
    "1e-4",   "-i1rot", "0.05",   "-0.08",  "0.3", "-i1dum", "-1",    "-i1ddum", "0.1"};
constexpr const char* BENCH_STACK = "stack.h5";
constexpr const char* BENCH_STACK_DATA = "/entry/data/data";

enum BenchMode { BENCH_FILES, BENCH_SWMR, BENCH_REOPEN };

uint16_t bench_pixel(uint32_t r, uint32_t c) {
  return static_cast<uint16_t>((r * 3 + c * 7) % 3000);
}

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
    for (uint32_t c = 0; c < dim; c++) row[c] = bench_pixel(r, c);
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

// The frame writer of a mode: prepare makes what must exist before tarvex
// starts, frame(k) delivers frame k (from 1) and returns once it is complete.
struct BenchWriter {
  BenchMode mode = BENCH_FILES;
  std::string dir;
  uint32_t dim = 0;
  std::string tiff;              // files: the bytes of every frame
  std::vector<uint16_t> pixels;  // stacks: one frame
#ifdef LIVE_LATENCY_HDF5
  hid_t fapl = -1, file = -1, ds = -1;  // swmr: the open file and stack
#endif
};

#ifdef LIVE_LATENCY_HDF5
bool bench_stack_create(BenchWriter& w) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  w.fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(w.fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  const std::string name = w.dir + "/" + BENCH_STACK;
  w.file = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, w.fapl);
  if (w.file < 0) return false;
  H5Gclose(H5Gcreate2(w.file, "/entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  H5Gclose(H5Gcreate2(w.file, "/entry/data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  const hsize_t dims[3] = {0, w.dim, w.dim}, maxdims[3] = {H5S_UNLIMITED, w.dim, w.dim};
  const hsize_t chunk[3] = {1, w.dim, w.dim};
  const hid_t space = H5Screate_simple(3, dims, maxdims);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 3, chunk);
  w.ds = H5Dcreate2(w.file, BENCH_STACK_DATA, H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  H5Pclose(dcpl);
  H5Sclose(space);
  if (w.ds < 0) return false;
  if (w.mode == BENCH_SWMR) return H5Fstart_swmr_write(w.file) >= 0;
  H5Dclose(w.ds);
  H5Fclose(w.file);
  w.ds = w.file = -1;
  return true;
}

bool bench_stack_frame(BenchWriter& w, int k) {
  if (w.mode == BENCH_REOPEN) {
    const std::string name = w.dir + "/" + BENCH_STACK;
    w.file = H5Fopen(name.c_str(), H5F_ACC_RDWR, w.fapl);
    w.ds = w.file < 0 ? -1 : H5Dopen2(w.file, BENCH_STACK_DATA, H5P_DEFAULT);
    if (w.ds < 0) return false;
  }
  const hsize_t size[3] = {static_cast<hsize_t>(k), w.dim, w.dim};
  bool ok = H5Dset_extent(w.ds, size) >= 0;
  const hid_t space = H5Dget_space(w.ds);
  const hsize_t start[3] = {static_cast<hsize_t>(k - 1), 0, 0}, count[3] = {1, w.dim, w.dim};
  const hid_t mem = H5Screate_simple(3, count, nullptr);
  ok = ok && H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
       H5Dwrite(w.ds, H5T_NATIVE_UINT16, mem, space, H5P_DEFAULT, w.pixels.data()) >= 0;
  H5Sclose(mem);
  H5Sclose(space);
  if (w.mode == BENCH_SWMR) return ok && H5Dflush(w.ds) >= 0;
  ok = H5Dclose(w.ds) >= 0 && ok;
  ok = H5Fclose(w.file) >= 0 && ok;
  w.ds = w.file = -1;
  return ok;
}

void bench_stack_close(BenchWriter& w) {
  if (w.ds >= 0) H5Dclose(w.ds);
  if (w.file >= 0) H5Fclose(w.file);
  if (w.fapl >= 0) H5Pclose(w.fapl);
  w.ds = w.file = w.fapl = -1;
}
#endif

bool bench_prepare(BenchWriter& w) {
  if (w.mode == BENCH_FILES) {
    w.tiff = bench_frame_bytes(w.dir, w.dim);
    return !w.tiff.empty();
  }
#ifdef LIVE_LATENCY_HDF5
  w.pixels.resize(static_cast<size_t>(w.dim) * w.dim);
  for (uint32_t r = 0; r < w.dim; r++)
    for (uint32_t c = 0; c < w.dim; c++)
      w.pixels[static_cast<size_t>(r) * w.dim + c] = bench_pixel(r, c);
  return bench_stack_create(w);
#else
  return false;
#endif
}

bool bench_frame(BenchWriter& w, int k) {
  if (w.mode == BENCH_FILES)
    return bench_write(w.dir + "/" + bench_name("frame", k, ".tif"), w.tiff);
#ifdef LIVE_LATENCY_HDF5
  return bench_stack_frame(w, k);
#else
  return false;
#endif
}

void bench_finish(BenchWriter& w) {
#ifdef LIVE_LATENCY_HDF5
  if (w.mode != BENCH_FILES) bench_stack_close(w);
#else
  (void)w;
#endif
}

// tarvex over frames first to last (live: following them).
pid_t bench_tarvex(const std::string& tarvex, const BenchWriter& w, bool live, int last,
                   double idle) {
  std::vector<std::string> args = {tarvex};
  if (live) {
    args.push_back("+live");
    args.push_back("-idle");
    args.push_back(std::to_string(idle));
  }
  for (const char* g : BENCH_GEOMETRY) args.push_back(g);
  if (w.mode == BENCH_FILES) {
    args.push_back("frame%%%%%.tif,1," + std::to_string(last));
    args.push_back("out%%%%%.olm");
  } else {
    args.push_back(BENCH_STACK);
    args.push_back("out%%%%%.olm");
    args.push_back("1");
    args.push_back(std::to_string(last));
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(w.dir.c_str()) != 0) _exit(127);
    const char* log = live ? std::getenv("LIVE_LATENCY_OUT") : nullptr;
    const int out =
        log ? open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644) : open("/dev/null", O_WRONLY);
    dup2(out, 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int bench_code(int st) {
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int bench_wait(pid_t pid) {
  int st = 0;
  return waitpid(pid, &st, 0) == pid ? bench_code(st) : -1;
}

// Processor seconds of a process so far: the time on a processor of each of
// its threads (nanoseconds, /proc/<pid>/task/<tid>/schedstat).
double bench_cpu(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return 0.0;
  double ns = 0.0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    double run = 0.0;
    if (in >> run) ns += run;
  }
  closedir(d);
  return ns * 1e-9;
}

double bench_quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t k =
      std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

const char* bench_mode_name(BenchMode m) {
  return m == BENCH_FILES ? "files" : (m == BENCH_SWMR ? "swmr" : "reopen");
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <tarvex> <rate/s> [frames] [dim] [folder] [files|swmr|reopen]\n",
                 argv[0]);
    return 2;
  }
  char real[4096];
  if (!realpath(argv[1], real)) return 2;
  const std::string tarvex = real;
  const double rate = std::atof(argv[2]);
  const int frames = argc > 3 ? std::atoi(argv[3]) : 40;
  BenchWriter w;
  w.dim = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 2048;
  const std::string mode = argc > 6 ? argv[6] : "files";
  if (mode == "swmr") {
    w.mode = BENCH_SWMR;
  } else if (mode == "reopen") {
    w.mode = BENCH_REOPEN;
  } else if (mode != "files") {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
#ifndef LIVE_LATENCY_HDF5
  if (w.mode != BENCH_FILES) {
    std::fprintf(stderr, "built without HDF5: mode files only\n");
    return 2;
  }
#endif
  std::string templ = std::string(argc > 5 ? argv[5] : "/dev/shm") + "/tarvex_live_XXXXXX";
  if (!mkdtemp(templ.data())) return 2;
  w.dir = templ;
  if (rate <= 0 || frames < 2 || !bench_prepare(w)) return 2;
  // Frame k of a stack is complete for tarvex once frame k + 1 exists: the
  // writer writes one frame more than is measured. The run's last number is
  // one more than the writer writes: it then waits for nothing (its processor
  // time while idle).
  const bool stack = w.mode != BENCH_FILES;
  const int written_frames = stack ? frames + 1 : frames;
  const int outputs = written_frames;  // every frame written gets its output

  // Live: outputs seen by their rename into place.
  const int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(in, w.dir.c_str(), IN_MOVED_TO);
  std::vector<BenchClock::time_point> complete(static_cast<size_t>(written_frames) + 1),
      written(static_cast<size_t>(written_frames) + 1);
  std::atomic<int> seen{0};
  std::atomic<bool> stop{false};
  std::thread watcher([&] {
    alignas(inotify_event) char buf[8192];
    while (seen < outputs && !stop) {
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
        if (e->len && std::sscanf(e->name, "out%05d.olm", &k) == 1 && k >= 1 &&
            k <= written_frames) {
          written[static_cast<size_t>(k)] = now;
          unlink((w.dir + "/" + e->name).c_str());
          if (!stack) unlink((w.dir + "/" + bench_name("frame", k, ".tif")).c_str());
          seen++;
        }
      }
    }
  });
  const double idle = 8.0;
  const pid_t live = bench_tarvex(tarvex, w, true, written_frames + 1, idle);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = BenchClock::now();
  bool wrote = true;
  for (int k = 1; k <= written_frames && wrote; k++) {
    std::this_thread::sleep_until(start + std::chrono::duration_cast<BenchClock::duration>(
                                              std::chrono::duration<double>((k - 1) / rate)));
    wrote = bench_frame(w, k);
    complete[static_cast<size_t>(k)] = BenchClock::now();
  }
  bench_finish(w);
  // A run that ended before every output came has its exit code here.
  int code = -1;
  bool ended = false;
  while (seen < outputs && !ended) {
    int st = 0;
    ended = waitpid(live, &st, WNOHANG) == live;
    if (ended) code = bench_code(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double idle_cpu = 0.0;
  if (!ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = bench_cpu(live);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    idle_cpu = (bench_cpu(live) - cpu0) / 4.0;
    kill(live, SIGTERM);
    code = bench_wait(live);
  }
  stop = true;
  watcher.join();
  close(in);

  std::vector<double> latency;
  for (int k = 1; k <= frames; k++)
    latency.push_back(std::chrono::duration<double>(written[static_cast<size_t>(k)] -
                                                    complete[static_cast<size_t>(k)])
                          .count());
  if (std::getenv("LIVE_LATENCY_EACH"))
    for (size_t k = 0; k < latency.size(); k++)
      std::printf("frame %zu: %.3f s\n", k + 1, latency[k]);
  const double span =
      std::chrono::duration<double>(written[static_cast<size_t>(frames)] - written[1]).count();
  const double sustained = (frames - 1) / span;

  // Offline over the finished series.
  if (!stack)
    for (int k = 1; k <= frames; k++) bench_frame(w, k);
  const auto t0 = BenchClock::now();
  const int offline_code = bench_wait(bench_tarvex(tarvex, w, false, frames, 0));
  const double offline = frames / std::chrono::duration<double>(BenchClock::now() - t0).count();
  const std::string clean = "rm -rf '" + w.dir + "'";
  if (std::system(clean.c_str()) != 0) std::perror("rm");

  // The live run is stopped by SIGTERM, its clean stop.
  const bool ok = wrote && !ended && seen == outputs && code == 128 + SIGTERM && offline_code == 0;
  std::printf(
      "%-6s rate %6.1f/s  frames %d  %ux%u  latency median %.3f s  p95 %.3f s  sustained "
      "%.1f/s  offline %.1f/s  (x%.2f)  idle cpu %.2f %%  exit %d/%d%s\n",
      bench_mode_name(w.mode), rate, frames, w.dim, w.dim, bench_quantile(latency, 0.5),
      bench_quantile(latency, 0.95), sustained, offline, sustained / offline, 100.0 * idle_cpu,
      code, offline_code, ok ? "" : "  FAILED");
  return ok ? 0 : 1;
}
