// projection_map: the coordinate map kept between images.
#include "src/projection_map.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "datalib/bigmem.h"
#include "datalib/ipol.h"
#include "datalib/ipol_map.h"
#include "framework/OrvaError.h"
#include "framework/OrvaParallel.h"
#include "src/projection.h"

namespace {

// The allocator of the map's arrays: sizing leaves their elements without a
// value, so that a map of a frame's size is not written once with zeros by
// one thread before the workers write each element of their own rows (which
// every build does) and first touch their memory in parallel.
template <class T>
struct ProjectionMapAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = ProjectionMapAllocator<U>;
  };
  ProjectionMapAllocator() = default;
  template <class U>
  ProjectionMapAllocator(const ProjectionMapAllocator<U>& /*other*/) noexcept {
  }  // NOLINT: as std::allocator
  template <class U>
  void construct(U* p) noexcept {
    std::uninitialized_default_construct_n(p, 1);
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};

template <class T>
using ProjectionMapArray = std::vector<T, ProjectionMapAllocator<T>>;

// The exact bits of everything the positions of the map depend on.
using ProjectionKey = std::vector<uint64_t>;

void projection_key_params(ProjectionKey& key, const WParams* p) {
  key.push_back(p ? 1u : 0u);
  if (!p) return;
  const auto put = [&key](double v) { key.push_back(std::bit_cast<uint64_t>(v)); };
  const auto put3 = [&put](const double m[3][3]) {
    for (int c = 0; c < 3; c++)
      for (int r = 0; r < 3; r++) put(m[c][r]);
  };
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->Init)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->AxisOri)));
  put3(p->Rot);
  put3(p->InvRot);
  put(p->k);
  put(p->halfdk2);
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(p->SymType)));
  put3(p->SymRot);
  put3(p->InvSymRot);
}

ProjectionKey projection_key(const ProjectionJob& j, int32_t dim_1, int32_t dim_2) {
  ProjectionKey key;
  key.reserve(96);
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(j.transform)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(dim_1)));
  key.push_back(static_cast<uint64_t>(static_cast<int64_t>(dim_2)));
  for (int b = 0; b < 2; b++) {
    key.push_back(std::bit_cast<uint32_t>(j.Off_1[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Off_2[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Ps_1[b]));
    key.push_back(std::bit_cast<uint32_t>(j.Ps_2[b]));
  }
  projection_key_params(key, j.I0);
  projection_key_params(key, j.I1);
  return key;
}

// The coordinate map kept from the last image: the input position of every
// output pixel (two floats and a flag, 9 bytes a pixel, or their precomputed
// form of 12 bytes a pixel in their place, or both while one is made from the
// other), and the two
// displacement arrays of the input when they were asked for (8 bytes an input
// pixel). Only the thread that holds `lock` touches it; workers fill disjoint
// rows of it.
struct ProjectionMap {
  std::mutex lock;
  ProjectionKey seen;  // the geometry of the last call without a map
  ProjectionKey key;
  ProjectionMapArray<float> f_1, f_2;
  ProjectionMapArray<uint8_t> ok;
  // The precomputed form of the positions (IpolMapBuild, or IpolMapBuildSquare when
  // point_square is set) for inputs of point_dim_1 x point_dim_2 pixels, 12 bytes a pixel;
  // point_dim_1 is 0 while there is none.
  int32_t point_dim_1 = 0, point_dim_2 = 0;
  bool point_square = false;
  ProjectionMapArray<uint32_t> base;
  ProjectionMapArray<float> r_1, r_2;
  ProjectionKey xy_key;
  std::vector<float> xy[2];
  size_t limit = SIZE_MAX;
  bool series = false;  // more images follow (projection_map_series)
  ProjectionMapCount count;
};

ProjectionMap& projection_map() {
  static ProjectionMap map;
  return map;
}

void projection_map_drop_positions(ProjectionMap& m) {
  ProjectionMapArray<float>().swap(m.f_1);
  ProjectionMapArray<float>().swap(m.f_2);
  ProjectionMapArray<uint8_t>().swap(m.ok);
}

void projection_map_drop_point(ProjectionMap& m) {
  m.point_dim_1 = 0;
  m.point_dim_2 = 0;
  m.point_square = false;
  ProjectionMapArray<uint32_t>().swap(m.base);
  ProjectionMapArray<float>().swap(m.r_1);
  ProjectionMapArray<float>().swap(m.r_2);
}

void projection_map_drop(ProjectionMap& m) {
  projection_map_drop_point(m);
  m.seen.clear();
  m.key.clear();
  projection_map_drop_positions(m);
  m.xy_key.clear();
  std::vector<float>().swap(m.xy[0]);
  std::vector<float>().swap(m.xy[1]);
}

// Sizes the three arrays of a map to npix elements each; false, with all three freed, when the
// memory is not there.
template <class A, class B, class C>
bool projection_map_alloc(size_t npix, A& a, B& b, C& c) {
  try {
    bigmem_reserve(a, npix);
    bigmem_reserve(b, npix);
    bigmem_reserve(c, npix);
    a.resize(npix);
    b.resize(npix);
    c.resize(npix);
  } catch (const std::bad_alloc&) {
    A().swap(a);
    B().swap(b);
    C().swap(c);
    return false;
  }
  return true;
}

// True when the precomputed form of the positions serves job j: a vector kernel for the form,
// an input size that suits it; for a frame with output variances (the form of the squares)
// input variances, equal weighting and the normal mode, in which its kernels take the squares.
bool projection_map_point_serves(const ProjectionJob& j) {
  if (!IpolMapFaster() || !IpolMapFits(j.I1Dim_1, j.I1Dim_2)) return false;
  return !j.I0Var || (j.I1Var && Ipolweight(0) == IPOL_EQUAL && Ipolmode(0) == IPOL_NORMAL);
}

// The precomputed form for job j of the n positions of one row: that of the squares for a frame
// with output variances, else that of the points.
void projection_map_build_row(const ProjectionJob& j, const float* f_1, const float* f_2,
                              const uint8_t* ok, uint32_t* base, float* r_1, float* r_2) {
  (j.I0Var ? IpolMapBuildSquare : IpolMapBuild)(j.I1Dim_1, j.I1Dim_2, f_1, f_2, ok, j.I0Dim_1, base,
                                                r_1, r_2);
}

// Marks the map's precomputed form as made for job j.
void projection_map_point_made(ProjectionMap& m, const ProjectionJob& j) {
  m.point_dim_1 = j.I1Dim_1;
  m.point_dim_2 = j.I1Dim_2;
  m.point_square = j.I0Var != nullptr;
}

// Makes the map hold the positions of job j: kept when its key is unchanged,
// else built when the previous call had the same key. False for a geometry
// met for the first time and when the map cannot be allocated (or exceeds the
// limit): the caller then takes the direct path. status: a failure while
// building.
bool projection_map_prepare(ProjectionMap& m, const ProjectionJob& j, int threads, int& status) {
  ProjectionKey key = projection_key(j, j.I0Dim_1, j.I0Dim_2);
  const size_t npix = static_cast<size_t>(j.I0Dim_1) * static_cast<size_t>(j.I0Dim_2);
  const bool held = m.ok.size() == npix || (m.point_dim_1 != 0 && m.base.size() == npix);
  if (!m.key.empty() && m.key == key && held) {
    m.count.reuses++;
    return true;
  }
  m.key.clear();
  projection_map_drop_point(m);
  // A geometry met for the first time is computed directly: a single image
  // gains nothing from a map. The map is built when the next image repeats the
  // geometry, or at once for the first geometry of a series that goes on.
  if (m.seen != key) {
    const bool first = m.seen.empty();
    m.seen = key;
    if (!first || !m.series) return false;
  }
  // A frame that the precomputed form serves: the form is made straight from
  // the geometry, without the positions beside it.
  if (projection_map_point_serves(j) && npix <= m.limit / (sizeof(uint32_t) + 2 * sizeof(float))) {
    projection_map_drop_positions(m);
    if (projection_map_alloc(npix, m.base, m.r_1, m.r_2)) {
      status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
        const size_t n = static_cast<size_t>(j.I0Dim_1);
        ProjectionRowScratch row(j.I0Dim_1);
        std::vector<float> f_1(n), f_2(n);
        std::vector<uint8_t> ok(n);
        for (int32_t i_2 = first; i_2 < end; i_2++) {
          const size_t at = static_cast<size_t>(i_2) * n;
          projection_row_geometry(j, i_2, row, f_1.data(), f_2.data(), ok.data());
          projection_map_build_row(j, f_1.data(), f_2.data(), ok.data(), m.base.data() + at,
                                   m.r_1.data() + at, m.r_2.data() + at);
        }
      });
      if (status) {
        projection_map_drop_point(m);
        return false;
      }
      projection_map_point_made(m, j);
      m.key = std::move(key);
      m.count.builds++;
      return true;
    }
  }
  if (npix > m.limit / (2 * sizeof(float) + sizeof(uint8_t))) {
    projection_map_drop_positions(m);
    m.count.fallbacks++;
    return false;
  }
  if (!projection_map_alloc(npix, m.f_1, m.f_2, m.ok)) {
    m.count.fallbacks++;
    return false;
  }
  status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    ProjectionRowScratch row(j.I0Dim_1);
    for (int32_t i_2 = first; i_2 < end; i_2++) {
      const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
      projection_row_geometry(j, i_2, row, m.f_1.data() + at, m.f_2.data() + at, m.ok.data() + at);
    }
  });
  if (status) return false;
  m.key = std::move(key);
  m.count.builds++;
  return true;
}

// Makes the map hold its positions as they are (f_1, f_2, ok), taken back from their
// precomputed form when only that is held (which is then dropped). False when they cannot be
// allocated within the limit: the caller then takes the direct path.
bool projection_map_positions(ProjectionMap& m, const ProjectionJob& j, int threads, int& status) {
  const size_t npix = static_cast<size_t>(j.I0Dim_1) * static_cast<size_t>(j.I0Dim_2);
  if (m.ok.size() == npix) return true;
  if (npix > m.limit / (2 * sizeof(float) + sizeof(uint8_t)) ||
      !projection_map_alloc(npix, m.f_1, m.f_2, m.ok)) {
    m.count.fallbacks++;
    return false;
  }
  status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    for (int32_t i_2 = first; i_2 < end; i_2++) {
      const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
      IpolMapPositions(m.point_dim_1, m.base.data() + at, m.r_1.data() + at, m.r_2.data() + at,
                       j.I0Dim_1, m.f_1.data() + at, m.f_2.data() + at, m.ok.data() + at);
    }
  });
  if (status) {
    projection_map_drop_positions(m);
    return false;
  }
  projection_map_drop_point(m);
  return true;
}

// Makes the map hold the precomputed form of its positions for the input size and the kind of
// frame of job j in place of the positions as they are: kept while the positions, the input
// size and the kind hold, else built from the positions. False when the processor has no
// vector kernel for the form, the input size does not suit it or the memory for building it
// is not there within the limit: the caller then samples the positions as they are.
bool projection_map_point(ProjectionMap& m, const ProjectionJob& j, int threads, int& status) {
  if (!projection_map_point_serves(j)) return false;
  if (m.point_dim_1 == j.I1Dim_1 && m.point_dim_2 == j.I1Dim_2 &&
      m.point_square == (j.I0Var != nullptr))
    return true;
  // A form for another input size or kind: back to the positions first.
  if (!projection_map_positions(m, j, threads, status)) return false;
  const size_t npix = m.ok.size();
  const size_t held = npix * (2 * sizeof(float) + sizeof(uint8_t));
  const size_t each = sizeof(uint32_t) + 2 * sizeof(float);
  if (held > m.limit || npix > (m.limit - held) / each ||
      !projection_map_alloc(npix, m.base, m.r_1, m.r_2)) {
    return false;
  }
  status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    for (int32_t i_2 = first; i_2 < end; i_2++) {
      const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
      projection_map_build_row(j, m.f_1.data() + at, m.f_2.data() + at, m.ok.data() + at,
                               m.base.data() + at, m.r_1.data() + at, m.r_2.data() + at);
    }
  });
  if (status) {
    projection_map_drop_point(m);
    return false;
  }
  projection_map_point_made(m, j);
  // The form gives the positions back when they are needed again.
  projection_map_drop_positions(m);
  return true;
}

}  // namespace

bool projection_map_project(const ProjectionJob& j, int threads, int& status) {
  status = Success;
  ProjectionMap& m = projection_map();
  std::unique_lock<std::mutex> hold(m.lock, std::try_to_lock);
  // A map busy with another caller: this call takes the direct path.
  if (!hold.owns_lock()) return false;
  if (!projection_map_prepare(m, j, threads, status)) return false;
  if (projection_map_point(m, j, threads, status)) {
    status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
      ProjectionSampleScratch sample(j.I0Dim_1);
      for (int32_t i_2 = first; i_2 < end; i_2++) {
        const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
        (j.I0Var ? projection_row_apply_square : projection_row_apply_point)(
            j, i_2, m.base.data() + at, m.r_1.data() + at, m.r_2.data() + at, sample);
      }
    });
    return true;
  }
  if (status) return false;
  if (!projection_map_positions(m, j, threads, status)) return false;
  status = orva_parallel(j.I0Dim_2, threads, [&](int32_t first, int32_t end) {
    ProjectionSampleScratch sample(j.I0Dim_1);
    for (int32_t i_2 = first; i_2 < end; i_2++) {
      const size_t at = static_cast<size_t>(i_2) * static_cast<size_t>(j.I0Dim_1);
      projection_row_apply(j, i_2, m.f_1.data() + at, m.f_2.data() + at, m.ok.data() + at, sample);
    }
  });
  return true;
}

int projection_xy_fill(const ProjectionJob& j, int threads, bool use_map, float* dx, float* dy) {
  const size_t nin = static_cast<size_t>(j.I1Dim_1) * static_cast<size_t>(j.I1Dim_2);
  if (j.I1Dim_1 <= 0 || j.I1Dim_2 <= 0) return Success;
  const auto compute = [&](float* x, float* y) {
    return orva_parallel(j.I1Dim_2, threads, [&](int32_t first, int32_t end) {
      projection_xy_rows(j, first, end, x, y);
    });
  };
  if (!use_map) return compute(dx, dy);
  ProjectionMap& m = projection_map();
  std::unique_lock<std::mutex> hold(m.lock, std::try_to_lock);
  if (!hold.owns_lock()) return compute(dx, dy);
  ProjectionKey key = projection_key(j, j.I1Dim_1, j.I1Dim_2);
  if (m.xy_key.empty() || m.xy_key != key || m.xy[0].size() != nin) {
    m.xy_key.clear();
    const bool fits = nin <= m.limit / (2 * sizeof(float));
    try {
      if (fits) {
        m.xy[0].assign(nin, 0.0f);
        m.xy[1].assign(nin, 0.0f);
      }
    } catch (const std::bad_alloc&) {
      std::vector<float>().swap(m.xy[0]);
      std::vector<float>().swap(m.xy[1]);
      m.count.fallbacks++;
      return compute(dx, dy);
    }
    if (!fits) {
      m.count.fallbacks++;
      return compute(dx, dy);
    }
    const int status = compute(m.xy[0].data(), m.xy[1].data());
    if (status) return status;
    m.xy_key = std::move(key);
    m.count.builds++;
  } else {
    m.count.reuses++;
  }
  std::copy(m.xy[0].begin(), m.xy[0].end(), dx);
  std::copy(m.xy[1].begin(), m.xy[1].end(), dy);
  return Success;
}

void projection_map_reset() {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  projection_map_drop(m);
  m.limit = SIZE_MAX;
  m.series = false;
  m.count = ProjectionMapCount{};
}

void projection_map_series(bool follows) {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  m.series = follows;
}

void projection_map_limit(size_t bytes) {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  m.limit = bytes;
}

ProjectionMapCount projection_map_count() {
  ProjectionMap& m = projection_map();
  std::lock_guard<std::mutex> hold(m.lock);
  return m.count;
}
