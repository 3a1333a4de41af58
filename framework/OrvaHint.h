// OrvaHint: what the user can do next. After the report of a failure the
// program entry prints a hint composed from the status, the error context and
// the command line (a missing header parameter and the option that gives it,
// the nearest known options for an unknown one, options placed after the
// positional arguments, an output image that exists already, the output being
// the input). Hints never change a report text; they follow it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"

// Header parameters a reference system needs (the missing-parameter hint).
struct OrvaHintNeed {
  bool offset = false;      // Offset_1, Offset_2
  bool center = false;      // Center_1, Center_2
  bool pixsiz = false;      // PSize_1, PSize_2
  bool distance = false;    // SampleDistance
  bool wavelength = false;  // WaveLength
};

// Notes that block blockno lacks some of the parameters in need (called where
// "Missing parameters" is reported); the next hint names each missing one with
// its option. Replaces an earlier note.
void OrvaHintMissingParameters(int blockno, const ImgHeadBlk& b, const OrvaHintNeed& need);

// The hint for a failure with status, "" when there is none. Reads the error
// context (call it before ReportOrvaStatus empties it), the command line of
// pcb (argv, parg_no), the option tables and the file names of ib. first_arg
// is the index in argv of the first positional argument.
std::string OrvaHintText(int status, const CmdBlk* pcb, const ImgBlk ib[], int first_arg);

// Prints a hint on the error stream after an empty line (nothing for "").
void OrvaHintPrint(const std::string& hint);

// Levenshtein distance of a and b (insertions, deletions, substitutions).
size_t OrvaHintEditDistance(const std::string& a, const std::string& b);

// The known options nearest to word (its sign kept; "-i<n>" options with the
// block digit of word), at most max_count, nearest first; only those within
// an edit distance of a third of the word's length (at least 2).
std::vector<std::string> OrvaHintNearestOptions(const std::string& word, const CmdBlk* pcb,
                                                size_t max_count);

// After image number of an output file open on stream was written: the first
// time this run writes into the file, compares its geometry keys with those of
// the first other image the file held and, when they differ, prints a warning
// on the error stream naming the file and the keys. Once per file. A key or
// block that is absent is no failure; a failure to read the headers is left
// in *pErrorValue and *pstatus (the data-file library's error and status).
void OrvaHintGeometry(int stream, const char* file_name, int32_t number, int* pErrorValue,
                      int* pstatus);

// The geometry keys whose values differ between images a and b of stream (a
// key present in one image only differs); empty with the library's error in
// *pErrorValue and *pstatus when a header cannot be read.
std::vector<std::string> OrvaHintGeometryDifferences(int stream, int32_t a, int32_t b,
                                                     int* pErrorValue, int* pstatus);

// Forgets the noted missing parameters and the files checked (tests).
void OrvaHintReset();
