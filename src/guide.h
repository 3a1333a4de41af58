// guide: the plain-language guide of `tarvex --help` and the version lines of
// `tarvex --version`, the conventional long options beside the fixed help of
// -h and +h.
#pragma once

#include "framework/OrvaOption.h"

enum GuideRequest : int {
  GUIDE_NONE = 0,     // neither --help nor --version on the command line
  GUIDE_HELP = 1,     // --help
  GUIDE_VERSION = 2,  // --version
};

// What the command line asks for: GUIDE_HELP when a word is "--help",
// GUIDE_VERSION when a word is "--version" (the first of them wins).
int guide_request(const char* const* argv);

// Carries out a request for the program whose option tables pcb, ib hold
// (InitOptions done, its options defined) and returns the exit code, 0.
// --help prints what +h prints, then the guide; --version prints the
// program's version line and the libraries' version lines.
int guide_run(int request, const char* const* argv, CmdBlk* pcb, ImgBlk ib[]);

// The guide alone (standard output).
void guide_print();
