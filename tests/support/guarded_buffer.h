// Test support: runs a buffer-writing function on output buffers of every size
// inside a larger array and checks that it cuts, terminates and stays inside.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

constexpr size_t GUARDED_BYTES = 32;     // guard bytes before and after the buffer
constexpr char GUARDED_FILL = '\x5a';    // guard contents
constexpr char GUARDED_UNUSED = '\x7f';  // buffer contents before the call

// One output buffer of buflen bytes between two guard areas.
struct GuardedBuffer {
  std::vector<char> area;
  size_t buflen = 0;
  char* data() { return area.data() + GUARDED_BYTES; }
};

inline GuardedBuffer guarded_make(size_t buflen) {
  GuardedBuffer g;
  g.buflen = buflen;
  g.area.assign(GUARDED_BYTES + buflen + GUARDED_BYTES, GUARDED_FILL);
  std::memset(g.data(), GUARDED_UNUSED, buflen);
  return g;
}

// True when no guard byte was touched.
inline bool guarded_intact(const GuardedBuffer& g) {
  for (size_t i = 0; i < GUARDED_BYTES; ++i) {
    if (g.area[i] != GUARDED_FILL) return false;
    if (g.area[GUARDED_BYTES + g.buflen + i] != GUARDED_FILL) return false;
  }
  return true;
}

// Calls write(buffer, buflen) for every buflen from 1 to full.size() + 4 and
// expects the buffer to hold the first min(full.size(), buflen - 1) characters
// of full, terminated, with both guard areas untouched.
inline void guarded_expect_cuts(const std::string& full,
                                const std::function<void(char*, size_t)>& write) {
  for (size_t buflen = 1; buflen <= full.size() + 4; ++buflen) {
    SCOPED_TRACE("buflen " + std::to_string(buflen));
    GuardedBuffer g = guarded_make(buflen);
    write(g.data(), buflen);
    ASSERT_TRUE(guarded_intact(g));
    const size_t expect = std::min(full.size(), buflen - 1);
    ASSERT_EQ(g.data()[expect], '\0');
    EXPECT_EQ(std::string(g.data(), expect), full.substr(0, expect));
  }
}
