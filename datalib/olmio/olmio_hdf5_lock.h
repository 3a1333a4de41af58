// olmio: the one lock of the HDF5 library. The library this machine has is
// not built thread-safe: every call into it, reading or writing, is made while
// holding olm_hdf5_lock(), so that the input of one thread and the output of
// another never meet inside it. The lock may be taken again by its holder.
#pragma once

#include <hdf5.h>

#include <mutex>

// The process-wide lock of the HDF5 library.
inline std::recursive_mutex& olm_hdf5_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Holds the lock for a scope.
using OlmHdf5Guard = std::lock_guard<std::recursive_mutex>;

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
