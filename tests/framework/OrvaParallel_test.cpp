// Rows over worker threads, and the processors a process may use.
#include "framework/OrvaParallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/OrvaError.h"

namespace {

// A directory tree of cgroup files: path -> contents.
struct CgroupTree {
  std::filesystem::path root;
  explicit CgroupTree(const std::vector<std::pair<std::string, std::string>>& files) {
    root = std::filesystem::temp_directory_path() /
           ("orva_cgroup_" + std::to_string(getpid()) + "_" + std::to_string(counter()++));
    for (const auto& f : files) {
      const std::filesystem::path p = root / f.first;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p) << f.second;
    }
    std::filesystem::create_directories(root);
  }
  ~CgroupTree() { std::filesystem::remove_all(root); }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

}  // namespace

// Every row is computed once by exactly one block, for any thread count.
TEST(OrvaParallel, EveryRowOnce) {
  for (int32_t nrows : {0, 1, 5, 64, 1000})
    for (int threads : {-3, 0, 1, 2, 7, 300}) {
      SCOPED_TRACE(std::to_string(nrows) + " rows, " + std::to_string(threads) + " threads");
      std::vector<std::atomic<int>> seen(static_cast<size_t>(nrows));
      const int status = orva_parallel(nrows, threads, [&](int32_t first, int32_t end) {
        for (int32_t r = first; r < end; r++) seen[static_cast<size_t>(r)]++;
      });
      EXPECT_EQ(status, Success);
      for (int32_t r = 0; r < nrows; r++) EXPECT_EQ(seen[static_cast<size_t>(r)].load(), 1) << r;
    }
}

// The workers are made once and kept: later calls run on threads that
// existed after the first call (kernel thread ids, which new threads would
// not repeat).
TEST(OrvaParallel, WorkersAreKeptBetweenCalls) {
  const auto run = [](std::set<pid_t>& seen) {
    std::mutex lock;
    EXPECT_EQ(orva_parallel(64, 4,
                            [&](int32_t, int32_t) {
                              const std::lock_guard<std::mutex> hold(lock);
                              seen.insert(gettid());
                            }),
              Success);
  };
  std::set<pid_t> first;
  run(first);
  std::set<pid_t> tasks;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.insert(static_cast<pid_t>(std::stol(e.path().filename().string())));
  std::set<pid_t> later;
  for (int call = 0; call < 20; call++) run(later);
  for (pid_t id : later) EXPECT_TRUE(tasks.count(id)) << id;
}

// A call runs on no more threads than it asks for, also after a call that
// made more workers.
TEST(OrvaParallel, ThreadCountIsHonoured) {
  const auto threads_used = [](int threads) {
    std::mutex lock;
    std::set<pid_t> seen;
    EXPECT_EQ(orva_parallel(4096, threads,
                            [&](int32_t, int32_t) {
                              {
                                const std::lock_guard<std::mutex> hold(lock);
                                seen.insert(gettid());
                              }
                              usleep(200);  // every thread gets its chance at a block
                            }),
              Success);
    return seen.size();
  };
  EXPECT_LE(threads_used(8), 8u);
  EXPECT_LE(threads_used(2), 2u);
  EXPECT_EQ(threads_used(1), 1u);
}

// A call from inside a block runs in that thread and gives the same rows.
TEST(OrvaParallel, CallFromInsideABlock) {
  std::vector<std::atomic<int>> seen(100);
  EXPECT_EQ(orva_parallel(10, 4,
                          [&](int32_t first, int32_t end) {
                            for (int32_t r = first; r < end; r++)
                              EXPECT_EQ(orva_parallel(10, 3,
                                                      [&](int32_t f, int32_t e) {
                                                        for (int32_t c = f; c < e; c++)
                                                          seen[static_cast<size_t>(r * 10 + c)]++;
                                                      }),
                                        Success);
                          }),
            Success);
  for (int k = 0; k < 100; k++) EXPECT_EQ(seen[static_cast<size_t>(k)].load(), 1) << k;
}

// A block that throws gives its status; the first failed block in row order wins.
TEST(OrvaParallel, FailedBlockGivesItsStatus) {
  const auto run = [](int threads, int32_t bad_alloc_row, int32_t other_row) {
    return orva_parallel(100, threads, [&](int32_t first, int32_t end) {
      if (bad_alloc_row >= first && bad_alloc_row < end) throw std::bad_alloc();
      if (other_row >= first && other_row < end) throw std::runtime_error("x");
    });
  };
  for (int threads : {1, 4}) {
    EXPECT_EQ(run(threads, 10, -1), NotEnoughMemoryAvailable);
    EXPECT_EQ(run(threads, -1, 90), Failed);
  }
  EXPECT_EQ(run(4, 90, 10), Failed);
  EXPECT_EQ(run(4, 10, 90), NotEnoughMemoryAvailable);
}

// Quotas of cgroup v2 and v1 trees, rounded up, the smallest of a cgroup and
// its parents; 0 where none is set or the files cannot be read.
TEST(OrvaParallel, CgroupQuota) {
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* proc;
    int cpus;
  };
  const Row rows[] = {
      {"v2 quota", {{"a/b/cpu.max", "250000 100000\n"}}, "0::/a/b\n", 3},
      {"v2 no quota", {{"a/b/cpu.max", "max 100000\n"}}, "0::/a/b\n", 0},
      {"v2 parent smaller",
       {{"a/b/cpu.max", "800000 100000\n"}, {"a/cpu.max", "100000 100000\n"}},
       "0::/a/b\n",
       1},
      {"v2 at the root (namespace)", {{"cpu.max", "150000 100000\n"}}, "0::/\n", 2},
      {"v2 path missing, root limited", {{"cpu.max", "50000 100000\n"}}, "0::/not/here\n", 1},
      {"v2 garbage", {{"a/cpu.max", "lots\n"}}, "0::/a\n", 0},
      {"v1 quota",
       {{"cpu,cpuacct/x/cpu.cfs_quota_us", "400000\n"},
        {"cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
       "12:memory:/x\n4:cpu,cpuacct:/x\n",
       4},
      {"v1 unlimited",
       {{"cpu/x/cpu.cfs_quota_us", "-1\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "4:cpuacct,cpu:/x\n",
       0},
      {"v1 other controller only",
       {{"cpu/x/cpu.cfs_quota_us", "100000\n"}, {"cpu/x/cpu.cfs_period_us", "100000\n"}},
       "4:cpuacct:/x\n",
       0},
      {"nothing", {}, "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const CgroupTree tree(r.files);
    EXPECT_EQ(orva_cgroup_cpus(r.proc, tree.root.string()), r.cpus);
  }
}

// The affinity mask limits the processors: one allowed CPU gives 1.
TEST(OrvaParallel, AffinityMaskLimitsTheCount) {
  cpu_set_t old;
  ASSERT_EQ(sched_getaffinity(0, sizeof(old), &old), 0);
  const int all = orva_parallel_cpus();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, CPU_COUNT(&old));
  int first = 0;
  while (!CPU_ISSET(first, &old)) first++;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int limited = orva_parallel_cpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof(old), &old), 0);
  EXPECT_EQ(limited, 1);
}

// Calls from two threads at once share the pool: each gets every one of its
// rows once, and both finish.
TEST(OrvaParallel, CallsFromTwoThreadsAtOnce) {
  const auto calls = [](int threads, std::vector<std::atomic<int>>& seen) {
    for (int call = 0; call < 50; call++) {
      EXPECT_EQ(orva_parallel(static_cast<int32_t>(seen.size()), threads,
                              [&](int32_t first, int32_t end) {
                                for (int32_t r = first; r < end; r++)
                                  seen[static_cast<size_t>(r)]++;
                              }),
                Success);
    }
  };
  std::vector<std::atomic<int>> a(1000), b(700);
  std::thread other([&] { calls(3, b); });
  calls(4, a);
  other.join();
  for (const auto& n : a) EXPECT_EQ(n.load(), 50);
  for (const auto& n : b) EXPECT_EQ(n.load(), 50);
}
