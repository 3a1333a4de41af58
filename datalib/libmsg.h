// libmsg: the one passage of the data-file library's messages to standard
// error. A message is printed at once, unless the calling thread holds a
// LibmsgCapture: then it is kept in the capture's text, which its owner prints
// later with libmsg_puts (a thread that reads ahead keeps its messages for the
// turn of the frame they belong to).
#pragma once

#include <string>

// Prints a formatted message on standard error, or keeps it for the calling
// thread's capture.
void libmsg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints a text on standard error, or keeps it for the calling thread's capture.
void libmsg_puts(const char* text);

// Makes `into` the calling thread's capture (null: none) and returns the one
// it had.
std::string* libmsg_capture_set(std::string* into);

// Keeps the messages of the calling thread in `into` for the life of a scope.
struct LibmsgCapture {
  std::string* previous;
  explicit LibmsgCapture(std::string& into);
  ~LibmsgCapture();
  LibmsgCapture(const LibmsgCapture&) = delete;
  LibmsgCapture& operator=(const LibmsgCapture&) = delete;
};

// "libmsg V1.00 2027-01-02".
const char* libmsg_version();
