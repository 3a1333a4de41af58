// OrvaParallel: the rows of an image computed by worker threads.
#include "framework/OrvaParallel.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/OrvaError.h"

#if TARVEX_HDF5
#include "datalib/olmio/olmio_hdf5_bshuf.h"
#endif

namespace {

constexpr int32_t ORVA_PARALLEL_BLOCKS_PER_THREAD = 4;  // blocks a thread, at most
constexpr int32_t ORVA_PARALLEL_BLOCK_ROWS = 64;        // rows a block, at least

// Status of a failure thrown inside a row block.
int orva_parallel_exception_status() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return NotEnoughMemoryAvailable;
  } catch (...) {
    return Failed;
  }
}

// The whole text of a small file; "" when it cannot be read.
std::string orva_parallel_file(const std::string& name) {
  std::ifstream f(name);
  if (!f) return "";
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

// Processors of a quota: ceil(quota / period); 0 for no quota (quota not a
// positive number, "max", or a period that is not positive).
int64_t orva_parallel_quota(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  return (quota + period - 1) / period;
}

// Reads a whole number from the start of text; false when there is none.
bool orva_parallel_number(const std::string& text, int64_t& value) {
  long long v = 0;
  if (std::sscanf(text.c_str(), "%lld", &v) != 1) return false;
  value = v;
  return true;
}

// The quota of one cgroup directory: v2 cpu.max, else v1 cfs files; 0 none.
int64_t orva_parallel_dir_quota(const std::string& dir, bool v2) {
  int64_t quota = 0, period = 0;
  if (v2) {
    std::istringstream text(orva_parallel_file(dir + "/cpu.max"));
    std::string q, p;
    if (!(text >> q >> p) || q == "max") return 0;
    if (!orva_parallel_number(q, quota) || !orva_parallel_number(p, period)) return 0;
  } else {
    if (!orva_parallel_number(orva_parallel_file(dir + "/cpu.cfs_quota_us"), quota) ||
        !orva_parallel_number(orva_parallel_file(dir + "/cpu.cfs_period_us"), period))
      return 0;
  }
  return orva_parallel_quota(quota, period);
}

// The smallest quota of mount + path and each parent of path (0: none).
int64_t orva_parallel_tree_quota(const std::string& mount, std::string path, bool v2) {
  int64_t best = 0;
  while (true) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    const int64_t q = orva_parallel_dir_quota(mount + path, v2);
    if (q > 0 && (best == 0 || q < best)) best = q;
    if (path.empty()) break;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
  return best;
}

// True in a thread while it runs a block (a call from there runs inline).
thread_local bool orva_in_block = false;

// Runs block b of nblocks over rows [0, nrows); returns its status.
int orva_parallel_block(OrvaRows rows, int32_t nrows, int32_t nblocks, int32_t b) {
  const int32_t first = static_cast<int32_t>(static_cast<int64_t>(nrows) * b / nblocks);
  const int32_t end = static_cast<int32_t>(static_cast<int64_t>(nrows) * (b + 1) / nblocks);
  const bool outer = orva_in_block;
  orva_in_block = true;
  int st = Success;
  try {
    rows.run(rows.ctx, first, end);
  } catch (...) {
    st = orva_parallel_exception_status();
  }
  orva_in_block = outer;
  return st;
}

// One call's job: its blocks are handed out under the pool's lock, so a
// block is taken by exactly one thread; the caller takes blocks too.
struct OrvaJob {
  OrvaRows rows;
  int32_t nrows = 0, nblocks = 0;
  int32_t next = 0;      // the next block to take
  int32_t finished = 0;  // blocks done
  int32_t seats = 0;     // workers that may still join the job (the call's thread count)
  std::array<int, ORVA_PARALLEL_MAX_THREADS> status{};
};

// The worker threads, made when a call first needs them and kept for the
// rest of the process. Calls from several threads at once post their jobs
// side by side (a reader thread's next to the loop's); a worker takes the
// blocks of the first posted job that has blocks and a seat left.
struct OrvaPool {
  std::mutex lock;
  std::condition_variable wake, done;
  std::vector<std::thread> workers;
  std::vector<OrvaJob*> jobs;  // the posted jobs, in posting order
  bool stop = false;

  ~OrvaPool() {
    {
      const std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }
};

// Takes and runs blocks of a job until none is left (lock held on entry and
// on return, released while a block runs).
void orva_pool_take(OrvaPool& pool, OrvaJob& job, std::unique_lock<std::mutex>& lock) {
  while (job.next < job.nblocks) {
    const int32_t b = job.next++;
    lock.unlock();
    const int st = orva_parallel_block(job.rows, job.nrows, job.nblocks, b);
    lock.lock();
    job.status[static_cast<size_t>(b)] = st;
    if (++job.finished == job.nblocks) pool.done.notify_all();
  }
}

// The first posted job a worker may join; null when none.
OrvaJob* orva_pool_open_job(const OrvaPool& pool) {
  for (OrvaJob* job : pool.jobs)
    if (job->next < job->nblocks && job->seats > 0) return job;
  return nullptr;
}

void orva_pool_work(OrvaPool& pool) {
  std::unique_lock<std::mutex> lock(pool.lock);
  while (true) {
    OrvaJob* job = nullptr;
    pool.wake.wait(lock, [&pool, &job] {
      job = orva_pool_open_job(pool);
      return pool.stop || job;
    });
    if (pool.stop) return;
    job->seats--;
    orva_pool_take(pool, *job, lock);
  }
}

OrvaPool& orva_pool() {
  static OrvaPool pool;
  return pool;
}

// At least n workers, as far as threads can be made (the caller runs the
// blocks no worker takes). Called with the pool's lock held.
void orva_pool_grow(OrvaPool& pool, int32_t n) {
  while (static_cast<int32_t>(pool.workers.size()) < n) {
    try {
      pool.workers.reserve(ORVA_PARALLEL_MAX_THREADS);
      pool.workers.emplace_back([&pool] { orva_pool_work(pool); });
    } catch (...) {
      return;
    }
  }
}

// Runs every block in the calling thread, in row order.
int orva_parallel_inline(OrvaRows rows, int32_t nrows, int32_t nblocks) {
  for (int32_t b = 0; b < nblocks; b++) {
    const int st = orva_parallel_block(rows, nrows, nblocks, b);
    if (st != Success) return st;
  }
  return Success;
}

}  // namespace

int orva_cgroup_cpus(const std::string& proc_cgroup, const std::string& root) {
  int64_t best = 0;
  const auto take = [&best](int64_t q) {
    if (q > 0 && (best == 0 || q < best)) best = q;
  };
  std::istringstream lines(proc_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t c1 = line.find(':');
    const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    const std::string id = line.substr(0, c1);
    const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string path = line.substr(c2 + 1);
    if (path.empty() || path[0] != '/') continue;
    if (id == "0" && controllers.empty()) {
      take(orva_parallel_tree_quota(root, path, true));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    bool cpu = false;
    while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
    if (!cpu) continue;
    for (const char* mount : {"/cpu,cpuacct", "/cpuacct,cpu", "/cpu"})
      take(orva_parallel_tree_quota(root + mount, path, false));
  }
  return static_cast<int>(std::min<int64_t>(best, INT_MAX));
}

int orva_parallel_cpus() {
  int cpus = 0;
  // The affinity mask, in a set as large as the system needs (up to 32768 CPUs).
  for (size_t words = 16; words <= 512 && cpus == 0; words *= 2) {
    std::vector<unsigned long> mask(words, 0);
    const size_t bytes = words * sizeof(unsigned long);
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (sched_getaffinity(0, bytes, set) == 0) {
      cpus = CPU_COUNT_S(bytes, set);
      break;
    }
  }
  if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
  const int quota = orva_cgroup_cpus(orva_parallel_file("/proc/self/cgroup"), "/sys/fs/cgroup");
  if (quota > 0 && (cpus <= 0 || quota < cpus)) cpus = quota;
  return cpus < 1 ? 1 : cpus;
}

int orva_parallel_rows(int32_t nrows, int threads, OrvaRows rows) {
  if (nrows <= 0) return Success;
  const int32_t nthreads =
      std::clamp<int32_t>(std::min<int32_t>(threads, nrows), 1, ORVA_PARALLEL_MAX_THREADS);
  // Several blocks a thread (of some rows each), taken as threads come free:
  // a thread held up on a shared machine holds up a small block only.
  const int32_t nblocks =
      nthreads == 1
          ? 1
          : std::clamp<int32_t>(std::min<int32_t>(nthreads * ORVA_PARALLEL_BLOCKS_PER_THREAD,
                                                  nrows / ORVA_PARALLEL_BLOCK_ROWS),
                                nthreads, ORVA_PARALLEL_MAX_THREADS);
  // One thread, or a call from inside a block: every block in this thread.
  if (nthreads == 1 || orva_in_block) return orva_parallel_inline(rows, nrows, nblocks);
  OrvaPool& pool = orva_pool();
  OrvaJob job;
  job.rows = rows;
  job.nrows = nrows;
  job.nblocks = nblocks;
  job.seats = nthreads - 1;
  std::unique_lock<std::mutex> lock(pool.lock);
  try {
    pool.jobs.reserve(ORVA_PARALLEL_MAX_THREADS);
    pool.jobs.push_back(&job);
  } catch (...) {
    lock.unlock();
    return orva_parallel_inline(rows, nrows, nblocks);
  }
  orva_pool_grow(pool, nthreads - 1);
  pool.wake.notify_all();
  orva_pool_take(pool, job, lock);
  pool.done.wait(lock, [&job] { return job.finished == job.nblocks; });
  pool.jobs.erase(std::find(pool.jobs.begin(), pool.jobs.end(), &job));
  lock.unlock();
  for (int32_t b = 0; b < nblocks; b++)
    if (job.status[static_cast<size_t>(b)] != Success) return job.status[static_cast<size_t>(b)];
  return Success;
}

void orva_parallel_share(int threads) {
#if TARVEX_HDF5
  olm_hdf5_set_parallel(
      [](int32_t n, int threads_, const void* ctx, OlmParallelBody body) {
        OrvaRows rows;
        rows.ctx = ctx;
        rows.run = body;
        return orva_parallel_rows(n, threads_, rows) == Success ? 0 : 1;
      },
      threads);
#else
  (void)threads;
#endif
}
