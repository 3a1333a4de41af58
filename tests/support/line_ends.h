// Test support: the text a reader gets back for a stored value.
#pragma once

#include <string>

// Every line end of s (CR LF, CR or LF) as one LF, as stored values give them back.
inline std::string test_lf_line_ends(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
