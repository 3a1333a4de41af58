// Runs of tarvex +live against a writer process that writes 30 frames at a
// fixed rate with short random pauses: numbered TIFF files into a folder
// (closed after writing or moved into place, one written in two halves), and
// a growing HDF5 frame stack (single-writer/multiple-reader, or opened,
// extended and closed again for every frame). Every frame is processed once,
// in order; the outputs equal, byte for byte, those of a run over the
// finished series; the run ends by itself. Displacement files appear complete.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/tiff_files.h"

namespace {

constexpr int LIVE_FRAMES = 30;
constexpr uint32_t LIVE_W = 48, LIVE_H = 40;
constexpr int LIVE_HALF = 11;  // the frame written in two halves (in place)
constexpr const char* LIVE_GEOMETRY =
    "-i1cen 20.5 22.5 -i1dis 0.1 -i1wvl 1e-10 -i1pix 1e-3 1.2e-3 -i1rot 0.05 -0.08 0.3 "
    "-i1dum -1 -i1ddum 0.1 ";

// Frame k: 16-bit counts that differ from frame to frame.
std::vector<uint16_t> live_frame(int k) {
  std::vector<uint16_t> v(LIVE_W * LIVE_H);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>((i * 7 + k * 131) % 4000);
  return v;
}

// Frame k as an uncompressed 16-bit TIFF page.
TiffPage live_page(int k) {
  TiffPage page =
      tiff_page(LIVE_W, LIVE_H, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT, COMPRESSION_NONE, 8);
  const std::vector<uint16_t> v = live_frame(k);
  std::memcpy(page.pixels.data(), v.data(), page.pixels.size());
  return page;
}

// The writer's pace: a fixed interval, now and then a short pause.
void live_pace(std::mt19937& rng) {
  int ms = 25;
  if (rng() % 4 == 0) ms += static_cast<int>(rng() % 120);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void live_sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool live_write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The writer of numbered TIFF files: odd frames written in place, even ones
// written beside and moved into place; frame LIVE_HALF stays half written for
// a while (shorter than the time a file must stay unchanged).
int live_tiff_writer(const std::string& dir) {
  std::mt19937 rng(7);
  live_sleep_ms(300);
  for (int k = 1; k <= LIVE_FRAMES; k++) {
    const TiffPage page = live_page(k);
    char name[64];
    std::snprintf(name, sizeof name, "frame%05d.tif", k);
    const std::string scratch = dir + "/scratch.bin";
    if (!tiff_write(scratch, {page}, "l")) return 1;
    const std::string bytes = cli_read_file(scratch);
    const std::string target = dir + "/" + name;
    const std::string written = k % 2 ? target : dir + "/.incoming";
    const int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    const size_t half = k == LIVE_HALF ? bytes.size() / 2 : bytes.size();
    if (!live_write_all(fd, bytes.data(), half)) return 1;
    if (k == LIVE_HALF) {
      fsync(fd);
      live_sleep_ms(400);
    }
    if (!live_write_all(fd, bytes.data() + half, bytes.size() - half)) return 1;
    close(fd);
    if (written != target && rename(written.c_str(), target.c_str()) != 0) return 1;
    live_pace(rng);
  }
  return 0;
}

// Writes rows [r0, r1) of frame k (counted from 0) into the stack.
bool live_h5_rows(hid_t ds, int k, hsize_t r0, hsize_t r1) {
  const std::vector<uint16_t> v = live_frame(k + 1);
  hid_t space = H5Dget_space(ds);
  hsize_t start[3] = {static_cast<hsize_t>(k), r0, 0};
  hsize_t count[3] = {1, r1 - r0, LIVE_W};
  hid_t mem = H5Screate_simple(3, count, nullptr);
  const bool ok = H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr) >= 0 &&
                  H5Dwrite(ds, H5T_NATIVE_UINT16, mem, space, H5P_DEFAULT, &v[r0 * LIVE_W]) >= 0;
  H5Sclose(mem);
  H5Sclose(space);
  return ok;
}

// The writer of a growing stack /entry/data/data [frames, rows, columns].
// swmr: one open file in single-writer/multiple-reader mode, each frame
// flushed; otherwise the file is opened, extended and closed for each frame.
// Frame LIVE_HALF is written in two halves with a pause between.
int live_h5_writer(const std::string& name, bool swmr) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  std::mt19937 rng(11);
  hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
  H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST);
  hid_t file = H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
  if (file < 0) return 1;
  H5Gclose(H5Gcreate2(file, "/entry", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  H5Gclose(H5Gcreate2(file, "/entry/data", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  hsize_t dims[3] = {0, LIVE_H, LIVE_W}, maxdims[3] = {H5S_UNLIMITED, LIVE_H, LIVE_W};
  hsize_t chunk[3] = {1, LIVE_H, LIVE_W};
  hid_t space = H5Screate_simple(3, dims, maxdims);
  hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  H5Pset_chunk(dcpl, 3, chunk);
  hid_t ds =
      H5Dcreate2(file, "/entry/data/data", H5T_STD_U16LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  H5Pclose(dcpl);
  H5Sclose(space);
  if (ds < 0) return 1;
  if (swmr && H5Fstart_swmr_write(file) < 0) return 1;
  if (!swmr) {
    H5Dclose(ds);
    H5Fclose(file);
  }
  live_sleep_ms(300);
  for (int k = 0; k < LIVE_FRAMES; k++) {
    for (int part = 0; part < 2; part++) {
      if (part == 1 && k + 1 != LIVE_HALF) break;
      if (!swmr) {
        file = H5Fopen(name.c_str(), H5F_ACC_RDWR, fapl);
        ds = file < 0 ? -1 : H5Dopen2(file, "/entry/data/data", H5P_DEFAULT);
        if (ds < 0) return 1;
      }
      const hsize_t size[3] = {static_cast<hsize_t>(k + 1), LIVE_H, LIVE_W};
      if (part == 0 && H5Dset_extent(ds, size) < 0) return 1;
      const hsize_t r0 = part == 0 ? 0 : LIVE_H / 2;
      const hsize_t r1 = (part == 0 && k + 1 == LIVE_HALF) ? LIVE_H / 2 : LIVE_H;
      if (!live_h5_rows(ds, k, r0, r1)) return 1;
      if (swmr) {
        H5Dflush(ds);
      } else {
        H5Dclose(ds);
        H5Fclose(file);
      }
      if (part == 0 && k + 1 == LIVE_HALF) live_sleep_ms(400);
    }
    live_pace(rng);
  }
  if (swmr) {
    H5Dclose(ds);
    H5Fclose(file);
  }
  H5Pclose(fapl);
  return 0;
}

// Starts a writer in a process of its own.
pid_t live_start(const std::function<int()>& writer) {
  const pid_t pid = fork();
  if (pid == 0) _exit(writer());
  return pid;
}

int live_join(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The numbers of the lines of out that start with prefix, in their order.
std::vector<int> live_numbers(const std::string& out, const std::string& prefix) {
  std::vector<int> numbers;
  size_t at = 0;
  while ((at = out.find(prefix, at)) != std::string::npos) {
    at += prefix.size();
    numbers.push_back(std::atoi(out.c_str() + at));
  }
  return numbers;
}

std::vector<int> live_one_to(int n) {
  std::vector<int> v;
  for (int k = 1; k <= n; k++) v.push_back(k);
  return v;
}

// The header lines of an OLM file but its history line (which holds the command).
std::vector<std::string> live_header(const std::string& bytes) {
  std::vector<std::string> lines;
  std::stringstream in(bytes.substr(0, bytes.find('}')));
  std::string line;
  while (std::getline(in, line))
    if (line.find(" = ") != std::string::npos && line.rfind("History", 0) != 0)
      lines.push_back(line);
  return lines;
}

// Runs the same arguments without +live (offline_args when the live run
// ended when idle: with the last number added) in a second folder holding
// copies of the finished inputs and compares every output file: byte for
// byte for the same arguments, else all but the history line.
void live_expect_offline(const CliDir& dir, const std::string& inputs, const std::string& args,
                         const std::string& offline_args) {
  CliDir offline;
  const std::string copy = "cd '" + dir.path + "' && cp " + inputs + " '" + offline.path + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  const CliRun o = cli_run(offline, cli_program("tarvex"), offline_args);
  ASSERT_EQ(o.code, 0) << o.err;
  for (int k = 1; k <= LIVE_FRAMES; k++) {
    char name[64];
    std::snprintf(name, sizeof name, "out%05d.olm", k);
    SCOPED_TRACE(name);
    const std::string live = cli_read_file(dir.file(name));
    const std::string off = cli_read_file(offline.file(name));
    ASSERT_FALSE(live.empty());
    if (args == offline_args) {
      EXPECT_TRUE(live == off);
    } else {
      EXPECT_EQ(live_header(live), live_header(off));
      EXPECT_EQ(cli_read_olm(dir.file(name), 1).data, cli_read_olm(offline.file(name), 1).data);
    }
  }
  char next[64];
  std::snprintf(next, sizeof next, "out%05d.olm", LIVE_FRAMES + 1);
  EXPECT_NE(access(dir.file(next).c_str(), F_OK), 0);
}

// Runs tarvex +live on args in dir while writer writes; every frame is read
// (lines starting with reading) and written once, in order. The run ends 3 s
// after the last frame: the writer's pauses (0.4 s inside a frame) stay well
// inside that even when a loaded machine starves the writer's process.
void live_run(const CliDir& dir, const std::function<int()>& writer, const std::string& args,
              const std::string& reading) {
  const pid_t pid = live_start(writer);
  const CliRun r = cli_run(dir, cli_program("tarvex"), "+live -idle 3 " + args);
  ASSERT_EQ(live_join(pid), 0);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(live_numbers(r.out, reading), live_one_to(LIVE_FRAMES));
  EXPECT_EQ(live_numbers(r.out, "Writing : out"), live_one_to(LIVE_FRAMES));
}

}  // namespace

struct LiveFolderCase {
  const char* name;
  bool poll;          // TARVEX_LIVE_POLL=1
  const char* range;  // after the input name: the last number given, or none
};

TEST(TarvexLive, FollowsNumberedTiffFilesInAFolder) {
  const LiveFolderCase cases[] = {
      {"inotify, ends when idle", false, ""},
      {"polling, ends after the last number", true, ",1,30"},
  };
  for (const LiveFolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CliDir dir;
    const std::string args =
        std::string(LIVE_GEOMETRY) + "'frame%%%%%.tif" + c.range + "' 'out%%%%%.olm'";
    if (c.poll) setenv("TARVEX_LIVE_POLL", "1", 1);
    live_run(
        dir, [&] { return live_tiff_writer(dir.path); }, args, "Reading image: frame");
    unsetenv("TARVEX_LIVE_POLL");
    EXPECT_NE(std::system(("ls -a '" + dir.path + "' | grep -q tarvex-").c_str()), 0);
    const std::string offline = std::string(LIVE_GEOMETRY) + "'frame%%%%%.tif,1,30' 'out%%%%%.olm'";
    live_expect_offline(dir, "frame*.tif", args, offline);
  }
}

struct LiveStackCase {
  const char* name;
  bool swmr;
  const char* range;  // positional first and last image, or none
};

TEST(TarvexLive, FollowsAGrowingHdf5Stack) {
  const LiveStackCase cases[] = {
      {"single writer, multiple readers; ends after the last number", true, " 1 30"},
      {"opened again for every frame; ends when idle", false, ""},
  };
  for (const LiveStackCase& c : cases) {
    SCOPED_TRACE(c.name);
    CliDir dir;
    const std::string h5 = dir.file("stack.h5");
    const std::string args = std::string(LIVE_GEOMETRY) + "stack.h5 'out%%%%%.olm'" + c.range;
    live_run(
        dir, [&] { return live_h5_writer(h5, c.swmr); }, args, "Reading image: stack.h5, Image : ");
    live_expect_offline(dir, "stack.h5", args,
                        std::string(LIVE_GEOMETRY) + "stack.h5 'out%%%%%.olm' 1 30");
  }
}

TEST(TarvexLive, RefusesSumsOfFrames) {
  CliDir dir;
  CliImage im;
  im.dim_1 = 4;
  im.dim_2 = 3;
  im.data.assign(12, 1.0f);
  ASSERT_TRUE(cli_write_olm(dir.file("in.olm"), {im}));
  for (const char* sum : {"-add 2", "-oinc 0"}) {
    SCOPED_TRACE(sum);
    const CliRun r =
        cli_run(dir, cli_program("tarvex"),
                std::string("+live -idle 0 ") + LIVE_GEOMETRY + sum + " in.olm out.olm");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("+live does not add frames up"), std::string::npos) << r.err;
    EXPECT_NE(access(dir.file("out.olm").c_str(), F_OK), 0);
  }
}

// SIGTERM while the run waits for the next file: it stops cleanly, every
// output written so far complete under its own name.
TEST(TarvexLive, StopsCleanlyOnSigterm) {
  CliDir dir;
  for (int k = 1; k <= 3; k++) {
    TiffPage page = tiff_page(LIVE_W, LIVE_H, SAMPLEFORMAT_UINT, 16, OLM_DT_UNSIGNED_SHORT,
                              COMPRESSION_NONE, 8);
    char name[64];
    std::snprintf(name, sizeof name, "frame%05d.tif", k);
    ASSERT_TRUE(tiff_write(dir.file(name), {page}, "l"));
  }
  const std::string cmd = "cd '" + dir.path + "' && { '" + cli_program("tarvex") +
                          "' +live -idle 30 " + LIVE_GEOMETRY +
                          " 'frame%%%%%.tif' 'out%%%%%.olm' > stdout.txt 2> stderr.txt & p=$!; "
                          "sleep 2.5; kill -TERM $p; wait $p; }";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  // The clean stop of any run: 128 + the signal, and where it stopped.
  EXPECT_EQ(WEXITSTATUS(rc), 128 + SIGTERM) << cli_read_file(dir.file("stderr.txt"));
  EXPECT_NE(
      cli_read_file(dir.file("stderr.txt")).find("Stopped by SIGTERM before writing out00004.olm"),
      std::string::npos)
      << cli_read_file(dir.file("stderr.txt"));
  EXPECT_EQ(live_numbers(cli_read_file(dir.file("stdout.txt")), "Writing : out"), live_one_to(3));
  for (int k = 1; k <= 3; k++) {
    char name[64];
    std::snprintf(name, sizeof name, "out%05d.olm", k);
    EXPECT_TRUE(cli_read_olm(dir.file(name), 1).found) << name;
  }
  EXPECT_NE(std::system(("ls -a '" + dir.path + "' | grep -q tarvex-").c_str()), 0);
}

// The displacement files of a followed series appear complete: written under
// a temporary name and renamed, never created or written under their own
// name (a viewer of the folder would read them half written); their bytes
// are those of a run over the finished series.
TEST(TarvexLive, DisplacementFilesAppearComplete) {
  struct Case {
    const char* name;
    const char* xyna;
    std::vector<std::string> files;  // some displacement files of the run
    int renames;                     // of each file: one for each frame that writes it
  };
  const Case cases[] = {
      {"numbered", "xy%%%%%.olm", {"xxy00001.olm", "yxy00001.olm", "xxy00003.olm"}, 1},
      {"one name for every frame", "xy.olm", {"xxy.olm", "yxy.olm"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CliDir dir, offline;
    for (int k = 1; k <= 3; k++) {
      const TiffPage page = live_page(k);
      char name[64];
      std::snprintf(name, sizeof name, "frame%05d.tif", k);
      for (const CliDir* d : {&dir, &offline}) {
        ASSERT_TRUE(tiff_write(d->file(name), {page}, "l"));
        // Written long ago: taken at once.
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 10, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, d->file(name).c_str(), times, 0), 0);
      }
    }
    const std::string args = std::string(LIVE_GEOMETRY) + "+xy -xyna '" + c.xyna +
                             "' 'frame%%%%%.tif,1,3' 'out%%%%%.olm'";
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
    const CliRun r = cli_run(dir, cli_program("tarvex"), "+live -idle 5 " + args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, int> renamed;
    std::vector<std::string> under_own_name;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const std::string name = e->len ? e->name : "";
        if (name.rfind("xxy", 0) != 0 && name.rfind("yxy", 0) != 0) continue;
        if (e->mask & IN_MOVED_TO) {
          renamed[name]++;
        } else {
          under_own_name.push_back(name);
        }
      }
    }
    close(watch);
    EXPECT_TRUE(under_own_name.empty()) << under_own_name.front();
    for (const std::string& f : c.files) EXPECT_EQ(renamed[f], c.renames) << f;
    EXPECT_NE(std::system(("ls -a '" + dir.path + "' | grep -q tarvex-").c_str()), 0);
    const CliRun o = cli_run(offline, cli_program("tarvex"), args);
    ASSERT_EQ(o.code, 0) << o.err;
    for (const std::string& f : c.files) {
      SCOPED_TRACE(f);
      const std::string live = cli_read_file(dir.file(f));
      ASSERT_FALSE(live.empty());
      EXPECT_TRUE(live == cli_read_file(offline.file(f)));
    }
  }
}
