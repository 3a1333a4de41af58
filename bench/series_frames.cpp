// series_frames: the input of bench/series_timing.sh.
//
//   series_frames <file.olm> <frames> <dim> [var]
#include "bench/series_frames.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Checks the command line and leaves the writing to series_frames_write. The exit code is 2 for
// bad arguments, 1 for a failed write and 0 otherwise; atoi gives 0 for text without a leading
// number, which the range check rejects.
int main(int argc, char* argv[]) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "Usage: %s <file.olm> <frames> <dim> [var]\n", argv[0]);
    return 2;
  }
  const int frames = std::atoi(argv[2]);
  const int dim = std::atoi(argv[3]);
  const bool variances = argc == 5 && std::string(argv[4]) == "var";
  if (frames < 1 || dim < 8) {
    std::fprintf(stderr, "%s: frames >= 1 and dim >= 8 required\n", argv[0]);
    return 2;
  }
  if (!series_frames_write(argv[1], frames, dim, variances)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
