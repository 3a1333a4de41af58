// OrvaRoutine: helpers shared by the module's source files (not for other modules).
#pragma once

// Prints "ERROR: Undefined <which> coordinate <coordinate> in <routine>" on
// the error stream and ends the process with exit code -1: a coordinate
// number other than 1 or 2 is a programming error.
[[noreturn]] void orvaroutine_bad_coordinate(const char* which, int coordinate,
                                             const char* routine);
