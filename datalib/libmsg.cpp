// libmsg: the library's messages to standard error, or to a capture.
#include "datalib/libmsg.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

// The capture of the calling thread, if any.
thread_local std::string* libmsg_capture = nullptr;

}  // namespace

void libmsg_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (!libmsg_capture) {
    std::vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  // The first vsnprintf uses up args, so this copy serves the second formatting or, when the
  // capture cannot grow, the print to stderr; only one of them runs.
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n > 0) {
    try {
      // n leaves out the terminator: 255 characters still fit in small, 256 take the second pass.
      if (static_cast<size_t>(n) < sizeof small) {
        libmsg_capture->append(small, static_cast<size_t>(n));
      } else {
        const size_t at = libmsg_capture->size();
        // The extra character holds the terminator vsnprintf writes; the resize after it drops it
        // again.
        libmsg_capture->resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(libmsg_capture->data() + at, static_cast<size_t>(n) + 1, format, again);
        libmsg_capture->resize(at + static_cast<size_t>(n));
      }
    } catch (const std::bad_alloc&) {
      // No memory to keep it: the message is printed now.
      std::vfprintf(stderr, format, again);
    }
  }
  va_end(again);
}

void libmsg_puts(const char* text) {
  if (!libmsg_capture) {
    std::fputs(text, stderr);
    return;
  }
  try {
    libmsg_capture->append(text);
  } catch (const std::bad_alloc&) {
    std::fputs(text, stderr);
  }
}

// Handing back the old pointer lets captures nest.
std::string* libmsg_capture_set(std::string* into) {
  std::string* previous = libmsg_capture;
  libmsg_capture = into;
  return previous;
}

LibmsgCapture::LibmsgCapture(std::string& into) : previous(libmsg_capture_set(&into)) {}

// Restores the outer capture, so nested captures must end in reverse order, on the thread that
// made them.
LibmsgCapture::~LibmsgCapture() {
  libmsg_capture_set(previous);
}

const char* libmsg_version() {
  return "libmsg V1.00 2027-01-02";
}
