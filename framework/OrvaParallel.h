// OrvaParallel: the rows of an image computed by worker threads. The rows
// [0, nrows) are cut into contiguous blocks (up to four a thread, of 64 rows
// or more); each block is handed to the caller's body, which writes only the
// rows it was given, so the result does not depend on the number of blocks
// or on which thread runs which.
#pragma once

#include <cstdint>
#include <string>

constexpr int ORVA_PARALLEL_MAX_THREADS = 256;  // most threads of one call

// The caller's body: run(ctx, first, end) computes rows [first, end).
struct OrvaRows {
  const void* ctx = nullptr;
  void (*run)(const void* ctx, int32_t first, int32_t end) = nullptr;
};

// Runs rows on min(threads, nrows) threads (1 .. ORVA_PARALLEL_MAX_THREADS):
// the calling thread and workers of a pool made when a call first needs them
// and kept for the rest of the process; blocks go to whichever of them is
// free. Calls from several threads at once share the pool: each posts its
// blocks, which the caller and the free workers take. A call from inside a
// block runs every block in its own thread.
// Allocates nothing per call once its workers exist. Returns Success or
// the status of the first failed block in row order: NotEnoughMemoryAvailable
// when a block threw std::bad_alloc, Failed for any other exception.
int orva_parallel_rows(int32_t nrows, int threads, OrvaRows rows);

// The same for any callable body(first, end).
template <class Body>
int orva_parallel(int32_t nrows, int threads, const Body& body) {
  OrvaRows rows;
  rows.ctx = &body;
  rows.run = [](const void* ctx, int32_t first, int32_t end) {
    (*static_cast<const Body*>(ctx))(first, end);
  };
  return orva_parallel_rows(nrows, threads, rows);
}

// Processors this process may run on: the CPUs of its affinity mask
// (sched_getaffinity), limited by the CPU quota of its cgroup
// (orva_cgroup_cpus over /proc/self/cgroup and /sys/fs/cgroup); at least 1.
int orva_parallel_cpus();

// The CPU quota of a cgroup in whole processors, rounded up: proc_cgroup is
// the text of /proc/self/cgroup, root the mount point of the cgroup file
// systems. cgroup v2 ("0::<path>"): cpu.max ("<quota> <period>" or "max
// <period>") of the cgroup and of each parent up to root; v1 (a line whose
// controllers include "cpu"): cpu.cfs_quota_us and cpu.cfs_period_us under
// root/cpu,cpuacct, root/cpuacct,cpu or root/cpu, the cgroup and its parents.
// The smallest quota found; 0 when none is set or none can be read.
int orva_cgroup_cpus(const std::string& proc_cgroup, const std::string& root);

// Hands the data-file library the pool (orva_parallel_rows) for its own work
// in blocks, the HDF5 frames' Bitshuffle decoding, with the run's thread count.
void orva_parallel_share(int threads);
