// OrvaSignal: interrupted runs. SIGINT and SIGTERM (Ctrl-C, a batch system's
// time limit) only ask the run to stop; the image loop looks at the request
// once at the start of each pass, finishes the image being written, closes
// the files and ends with Abort; the program entry then reports where the run
// stopped and exits with 128 + the signal number. A second signal ends the
// process at once (its default action).
#pragma once

#include <cstdint>

// Installs the handlers of SIGINT and SIGTERM (system calls are restarted, so
// a write in progress is completed). Reads the test hook TARVEX_TEST_SIGNAL
// (see orva_signal_test_hook).
void orva_signal_install();

// The signal number of the first SIGINT or SIGTERM received since the
// handlers were installed, 0 when none. Safe to call from any thread.
int orva_stop_requested();

// The loop's check, at the start of a pass whose output image is image
// `image` of file `file`: returns false when no stop was asked for; else
// records the place, sets the error context (module "OrvaSignal", routine
// "orva_stop_check", a message naming the place) and status Abort, and
// returns true.
bool orva_stop_check(const char* file, int32_t image, int& status);

// For the program entry after the loop: when the loop stopped at a signal and
// status is that stop's Abort, prints the line "Stopped by SIGINT before
// writing FILE, Image : N" (or SIGTERM) on the error stream and returns
// 128 + the signal number; else returns 0 and prints nothing.
int orva_stop_report(int status);

// Names a descriptor (the write end of a non-blocking pipe) the handler
// writes one byte to at a signal, waking a wait that sleeps on its read end;
// -1 for none. Safe to call from any thread.
void orva_signal_wake_fd(int fd);

// The test hook, a text "point:n[:signal[:count]]": point "pass" raises the
// signal (INT or TERM, INT when left out) count times (1 when left out) in
// the nth stop check, before it looks at the request; point "write" raises it
// at the nth file write of the data-file library (in the thread that writes).
// Returns false for a text of another form (the hook is then off).
bool orva_signal_test_hook(const char* text);

// Back to the state before orva_signal_install (handlers, request, place,
// hook), for tests.
void orva_signal_reset();

// "OrvaSignal V1.00 2027-01-02".
const char* orva_signal_version();
