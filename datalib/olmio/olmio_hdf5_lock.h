// olmio: the one lock of the HDF5 library. The library this machine has is
// not built thread-safe: every call into it, reading or writing, is made while
// holding olm_hdf5_lock(), so that the input of one thread and the output of
// another never meet inside it. The lock may be taken again by its holder.
#pragma once

#include <hdf5.h>
#include <unistd.h>

#include <mutex>

// The process whose threads share the lock. The structure check of a file
// runs in a child made by fork while the parent holds the lock; in the child
// (one thread) the lock's state belongs to the parent, so there it is not
// taken.
inline pid_t olm_hdf5_lock_pid() {
  static const pid_t pid = getpid();
  return pid;
}

// The process-wide lock of the HDF5 library.
inline std::recursive_mutex& olm_hdf5_lock() {
  static std::recursive_mutex lock;
  (void)olm_hdf5_lock_pid();
  return lock;
}

// Holds the lock for a scope (not in a child process, see olm_hdf5_lock_pid).
class OlmHdf5Guard {
 public:
  explicit OlmHdf5Guard(std::recursive_mutex& lock)
      : lock_(getpid() == olm_hdf5_lock_pid() ? &lock : nullptr) {
    if (lock_) lock_->lock();
  }
  OlmHdf5Guard(const OlmHdf5Guard&) = delete;
  OlmHdf5Guard& operator=(const OlmHdf5Guard&) = delete;
  ~OlmHdf5Guard() {
    if (lock_) lock_->unlock();
  }

 private:
  std::recursive_mutex* lock_;
};

// Owns an HDF5 identifier and closes it (under the lock) with its close function.
class OlmHdf5Id {
 public:
  OlmHdf5Id() = default;
  OlmHdf5Id(hid_t id, herr_t (*closer)(hid_t)) : id_(id), closer_(closer) {}
  OlmHdf5Id(const OlmHdf5Id&) = delete;
  OlmHdf5Id& operator=(const OlmHdf5Id&) = delete;
  OlmHdf5Id(OlmHdf5Id&& other) noexcept : id_(other.id_), closer_(other.closer_) { other.id_ = -1; }
  OlmHdf5Id& operator=(OlmHdf5Id&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      closer_ = other.closer_;
      other.id_ = -1;
    }
    return *this;
  }
  ~OlmHdf5Id() { reset(); }
  // Closes the identifier; true when it closed (or there was none).
  bool reset() {
    bool closed = true;
    if (id_ >= 0 && closer_) {
      OlmHdf5Guard guard(olm_hdf5_lock());
      closed = closer_(id_) >= 0;
    }
    id_ = -1;
    return closed;
  }
  hid_t get() const { return id_; }
  bool valid() const { return id_ >= 0; }

 private:
  hid_t id_ = -1;
  herr_t (*closer_)(hid_t) = nullptr;
};
