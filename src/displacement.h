// displacement: the two displacement files of the projection (-xy): where
// each input pixel lands in the output, in output pixels, one file for each
// axis ("x" and "y" put before the file name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/OrvaImage.h"

// One displacement file (x or y): its name, stream and array.
struct DisplacementFile {
  char name[IO_len] = "";
  int stream = -1;
  std::vector<float> data;
};

// Names of the two displacement files: the name part of xyna with the output
// file number filled in, made absolute, "x" or "y" put before the file name
// (xyname: that file name). False with FileNameError (message xyna).
bool displacement_names(const char* xyna, int32_t filenumber, DisplacementFile xy[2],
                        char (&xyname)[IO_len], int& status);

// Opens a displacement file (a new file; refused with FileAlreadyOpen while
// the library holds it open as a new file; while following a series, under a
// temporary name beside it) and makes its array of npix zeros.
// Status: Success, FileAlreadyOpen, NotEnoughMemoryAvailable or the data-file
// library's ExternalErrorReport.
void displacement_open(DisplacementFile& f, size_t npix, int& status);

// Prints "Writing : <axis><xyname>, Image :  <n>", writes the header keys and
// the array of one displacement file (geometry of out when xypi, else of in)
// and closes it (a temporary name then becomes its own). Status: Success,
// ExternalErrorReport or FileClosingError.
void displacement_write(DisplacementFile& f, const char* axis, const char* xyname, ImgHeadBlk& out,
                        ImgHeadBlk& in, int xypi, int& status);
