// Test support for runs of the built programs: a temporary directory per
// test, running a program there with standard input from a text and its
// output captured, and OLM files written and read through the data-file
// library.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

// A directory of its own for one test, removed at the end.
struct CliDir {
  std::string path;
  CliDir() {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvex_cli_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~CliDir() {
    if (!path.empty()) {
      const std::string cmd = "rm -rf '" + path + "'";
      if (std::system(cmd.c_str()) != 0) perror("rm");
    }
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct CliRun {
  int code = -1;  // exit code (0 .. 255)
  std::string out, err;
};

inline std::string cli_read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Path of a program of the build tree.
inline std::string cli_program(const char* name) {
  const char* dir = getenv("TARVEX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

// Runs `program args` in dir with standard input `input`.
inline CliRun cli_run(const CliDir& dir, const std::string& program, const std::string& args,
                      const std::string& input = "") {
  {
    std::ofstream in(dir.file("stdin.txt"), std::ios::binary);
    in << input;
  }
  const std::string cmd = "cd '" + dir.path + "' && '" + program + "' " + args +
                          " < stdin.txt > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  CliRun r;
  r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = cli_read_file(dir.file("stdout.txt"));
  r.err = cli_read_file(dir.file("stderr.txt"));
  return r;
}

// One image of a fixture file: its pixels (and optionally variances) and
// header keys written as text.
struct CliImage {
  int32_t number = 1;
  int32_t dim_1 = 0, dim_2 = 0;
  std::vector<float> data;
  std::vector<float> var;  // empty: no variance block
  std::vector<std::pair<std::string, std::string>> keys;
};

inline bool cli_write_olm(const std::string& name, const std::vector<CliImage>& images) {
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "new", &err, &st);
  if (st) return false;
  for (const CliImage& im : images) {
    for (const auto& kv : im.keys)
      if (st == 0)
        olm_write_header_string(stream, im.number, 1, kv.first.c_str(), kv.second.c_str(), &err,
                                &st);
    const int32_t dim[3] = {2, im.dim_1, im.dim_2};
    if (st == 0) olm_write_data(stream, im.number, 1, dim, im.data.data(), OLM_MT_FLOAT, &err, &st);
    if (st == 0 && !im.var.empty()) {
      olm_write_header_string(stream, im.number, -1, "Dummy", "-1", &err, &st);
      if (st == 0)
        olm_write_data(stream, im.number, -1, dim, im.var.data(), OLM_MT_FLOAT, &err, &st);
    }
  }
  const int write_st = st;
  olm_close_data_file(stream, &err, &st);
  return write_st == 0 && st == 0;
}

// An image of a file as read back: pixels and a few header values.
struct CliRead {
  bool found = false;
  int32_t dim_1 = 0, dim_2 = 0;
  std::vector<float> data;
};

inline CliRead cli_read_olm(const std::string& name, int32_t number, int chain = 1) {
  CliRead r;
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  if (st) return r;
  int32_t dimbuf[4] = {2, 0, 0, 0};
  int32_t* pdim = dimbuf;
  void* pdata = nullptr;
  size_t size = 0;
  olm_read_data(stream, number, chain, &pdim, &size, &pdata, OLM_MT_FLOAT, &err, &st);
  if (st == 0) {
    r.found = true;
    r.dim_1 = dimbuf[1];
    r.dim_2 = dimbuf[2];
    const float* p = static_cast<const float*>(pdata);
    r.data.assign(p, p + static_cast<size_t>(r.dim_1) * r.dim_2);
  }
  olm_close_data_file(stream, &err, &st);
  return r;
}

// A header value of an image as text ("" when missing).
inline std::string cli_read_key(const std::string& name, int32_t number, const char* key) {
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  if (st) return "";
  char value[1024] = "";
  if (!olm_read_header_line(stream, number, 1, key, value, &err, &st) || st) value[0] = '\0';
  olm_close_data_file(stream, &err, &st);
  return value;
}

inline float cli_read_float(const std::string& name, int32_t number, const char* key) {
  int err = 0, st = 0;
  const int stream = olm_open_data_file(name.c_str(), "read", &err, &st);
  float v = 0.0f;
  if (st) return v;
  if (!olm_read_header_float(stream, number, 1, key, &v, &err, &st) || st) v = 0.0f;
  olm_close_data_file(stream, &err, &st);
  return v;
}

// The standard error of a run without its stage times line (TARVEX_STAGE_TIMES=1);
// read_ahead tells whether that line shows the reader thread at work.
inline std::string cli_err_without_stages(const std::string& err, bool* read_ahead = nullptr) {
  const size_t at = err.find("stage times: ");
  if (at == std::string::npos) return err;
  const size_t end = err.find('\n', at);
  const std::string line = err.substr(at, end == std::string::npos ? end : end - at);
  if (read_ahead) *read_ahead = line.find(", read ahead ") != std::string::npos;
  return err.substr(0, at) + (end == std::string::npos ? "" : err.substr(end + 1));
}

// Runs tarvex with args at 1, 2 and 7 threads and the machine's count: the
// file `output` has the same bytes after every run, and from two threads on
// the stage times show the reader thread at work.
inline void cli_expect_same_output_any_threads(const CliDir& dir, const std::string& args,
                                               const std::string& output) {
  std::string reference;
  for (const char* n : {"1", "2", "7", ""}) {  // "": the machine's count
    SCOPED_TRACE(std::string("threads ") + (n[0] ? n : "of the machine"));
    setenv("TARVEX_THREADS", n, 1);
    setenv("TARVEX_STAGE_TIMES", "1", 1);
    const CliRun r = cli_run(dir, cli_program("tarvex"), args);
    unsetenv("TARVEX_THREADS");
    unsetenv("TARVEX_STAGE_TIMES");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    bool read_ahead = false;
    cli_err_without_stages(r.err, &read_ahead);
    if (n[0]) {
      EXPECT_EQ(read_ahead, std::string(n) != "1") << r.err;
    }
    const std::string bytes = cli_read_file(dir.file(output));
    std::remove(dir.file(output).c_str());
    if (reference.empty()) reference = bytes;
    EXPECT_TRUE(bytes == reference);
  }
  EXPECT_FALSE(reference.empty());
}
