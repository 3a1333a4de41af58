// OrvaImage: the image loop. An outer loop over file numbers and, inside each
// file step, a loop over image numbers: files are opened, input images read,
// the output image created from the first input read, the program's function
// called and the output written when it is complete.
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "datalib/filename.h"
#include "datalib/olmio/olmio.h"
#include "datalib/sx.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaLive.h"
#include "framework/OrvaPipeline.h"
#include "framework/OrvaProgress.h"
#include "framework/OrvaReplacekey.h"
#include "framework/OrvaSignal.h"

namespace {

constexpr const char* ORVAIMAGE_LOOP_MODULE = "OrvaImage";
constexpr const char* ORVAIMAGE_LOOP_NO_MEMORY = "no memory for the image numbers";

// Mode flags of the current ImageLoop call.
int orvaimage_single2multi = 0;
int orvaimage_multi2single = 0;

// Per-block working arrays of one loop: range, current numbers and counts.
struct OrvaLoopArrays {
  std::vector<int32_t> first, last, inc, count;
};

bool orvaimage_loop_arrays(int imax, OrvaLoopArrays& a) {
  try {
    a.first.assign(imax, 0);
    a.last.assign(imax, 0);
    a.inc.assign(imax, 0);
    a.count.assign(imax, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool orvaimage_no_file(int32_t mode) {
  return (mode & (IO_DontReadWrite | IO_Dummy)) != 0;
}

// Lowest and highest image number of block 1's file: 1 and 0 when the file
// is not open or holds no image of its chain.
void orvaimage_minmax(CmdBlk* pcb, ImgBlk ib[], int32_t& min, int32_t& max) {
  min = 1;
  max = 0;
  if (ib[1].Stream < 0 && !orvaimage_no_file(ib[1].StreamOpenMode)) return;
  int status = Success;
  SearchMinMaxImage(pcb, ib, 1, &min, &max, status);
  if (status) {
    min = 1;
    max = 0;
  }
}

// The range rule shared by file numbers (images false: FFirst, FLast, FInc)
// and image numbers (images true: First, Last, Inc). Fills a and loopmax;
// writes the defaults of block 0 (and block 1's image range) back into the
// values of its image block, leaving the flags as they are.
void orvaimage_range_defaults(CmdBlk* pcb, ImgBlk ib[], bool images, int allneeded,
                              OrvaLoopArrays& a, int32_t& loopmax) {
  IO_long ImgBlk::*F = images ? &ImgBlk::First : &ImgBlk::FFirst;
  IO_long ImgBlk::*L = images ? &ImgBlk::Last : &ImgBlk::FLast;
  IO_long ImgBlk::*N = images ? &ImgBlk::Inc : &ImgBlk::FInc;
  const int imax = pcb->ImgBlkLen;

  if (imax > 1) {
    ImgBlk& b1 = ib[1];
    if (images) {
      int32_t min, max;
      orvaimage_minmax(pcb, ib, min, max);
      a.inc[1] = (b1.*N).I ? (b1.*N).V : 1;
      if (a.inc[1] < 0) {
        const int32_t t = min;
        min = max;
        max = t;
      }
      a.first[1] = (b1.*F).I ? (b1.*F).V : min;
      a.last[1] = (b1.*L).I ? (b1.*L).V : max;
      const bool open_end = orva_live_range(pcb, ib, false, (b1.*L).I, a.inc[1], a.last[1]);
      if (allneeded && !open_end) {
        if (a.inc[1] > 0) {
          if (a.last[1] > max) a.last[1] = max;
        } else if (a.last[1] < max) {
          a.last[1] = max;
        }
      }
      (b1.*F).V = a.first[1];
      (b1.*L).V = a.last[1];
    } else {
      a.first[1] = (b1.*F).I ? (b1.*F).V : 1;
      a.last[1] = (b1.*L).I ? (b1.*L).V : a.first[1];
      a.inc[1] = (b1.*N).I ? (b1.*N).V : 1;
      orva_live_range(pcb, ib, true, (b1.*L).I, a.inc[1], a.last[1]);
    }
  }

  ImgBlk& b0 = ib[0];
  if (imax > 1) {
    a.first[0] = (b0.*F).I ? (b0.*F).V : a.first[1];
    a.last[0] = (b0.*L).I ? (b0.*L).V : a.last[1] - a.first[1] + a.first[0];
    a.inc[0] = (b0.*N).I ? (b0.*N).V : a.inc[1];
    if (images && !b0.Memory.I) b0.Memory.V = ib[1].Memory.V;
  } else {
    a.first[0] = (b0.*F).I ? (b0.*F).V : 1;
    a.last[0] = (b0.*L).I ? (b0.*L).V : a.first[0];
    a.inc[0] = (b0.*N).I ? (b0.*N).V : 1;
  }
  (b0.*F).V = a.first[0];
  (b0.*L).V = a.last[0];
  (b0.*N).V = a.inc[0];

  for (int k = 2; k < imax; k++) {
    ImgBlk& b = ib[k];
    a.first[k] = (b.*F).I ? (b.*F).V : a.first[1];
    a.last[k] = (b.*L).I ? (b.*L).V : a.last[1];
    a.inc[k] = (b.*N).I ? (b.*N).V : ((b.*L).I ? a.inc[1] : 0);
  }

  loopmax = 0;
  for (int k = 0; k < imax; k++) {
    if (a.inc[k] == 0) {
      a.count[k] = -1;
      continue;
    }
    const int64_t n = (static_cast<int64_t>(a.last[k]) - a.first[k]) / a.inc[k] + 1;
    a.count[k] = n < 1 ? 1 : (n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
    if (loopmax == 0 || a.count[k] < loopmax) loopmax = a.count[k];
  }
  if (loopmax < 1) loopmax = 1;
}

// Substitutes header keys in the name of block k with the image numbers num
// (may be null). Prints the failure message and returns false on failure.
bool orvaimage_loop_name(CmdBlk* pcb, ImgBlk ib[], int k, const int32_t* num, char (&fname)[IO_len],
                         int& status) {
  replacekey(fname, sizeof(fname), ib[k].Name.V, 0, pcb, ib, num, k, status);
  if (status) {
    printf("ERROR (ImgBlk[% d]): key replacement failed in >>%s<<.\n", k, ib[k].Name.V);
    return false;
  }
  return true;
}

// Opens the file of block k unless it is open already; for the output only
// while it holds no image. Returns false when the run cannot go on: status
// set, or a missing file with allneeded (status cleared).
bool orvaimage_open_block(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], ImgHeadBlk ihb[], int k,
                          const int32_t* num, int allneeded, int& status) {
  if (ib[k].OpenMode.I && (ib[k].OpenMode.V & IO_DontOpen)) return true;
  if (!ib[k].OpenMode.I) printf("WARNING (ImgBlk[% d]) : opening mode missing\n", k);
  if (!ib[k].Name.I && pcb->TestBit)
    printf("INFO (ImgBlk[% d]) : using default file name >>%s<<\n", k, ib[k].Name.V);
  char fname[IO_len];
  if (!orvaimage_loop_name(pcb, ib, k, num, fname, status)) return false;
  const int open = AlreadyOpen(pcb, ib, k, fname, FNum[k], status);
  if (status) return false;
  if (!open && (k != 0 || !ihb[0].I)) {
    CloseImageFile(pcb, ib, k, status);
    if (status) return false;
    free_image_memory(&ihb[k]);
    OpenImageFile(pcb, ib, k, fname, FNum[k], ib[k].OpenMode.V, status);
    if (status == FileNotFound) {
      status = Success;
      if (allneeded) return false;
    }
    if (status) return false;
  }
  if (pcb->TestBit)
    printf("ib[%d].FileName = %s (stream = %d) open\n", k, ib[k].FileName, ib[k].Stream);
  return true;
}

// 1 when image num of the block's file has a variance block (chain -Memory),
// 0 when not or when that cannot be found out.
int32_t orvaimage_has_variance(const ImgBlk& b, int32_t num) {
  if (b.Stream < 0) return 0;
  int ErrorValue = 0, st = 0;
  const int found = olm_test_header(b.Stream, num, -b.Memory.V, &ErrorValue, &st);
  return (st == 0 && found) ? 1 : 0;
}

void orvaimage_release(ImgHeadBlk* pihb) {
  free_image_memory(pihb);
}

// One input file split into many output files: the file loop steps through
// the image numbers of the single input (block 1's missing first and last
// taken from its file), every output file holds image 1 unless set.
void orvaimage_single2multi_ranges(CmdBlk* pcb, ImgBlk ib[], int& status) {
  status = Success;
  const int imax = pcb->ImgBlkLen;
  ImgBlk& b1 = ib[1];
  if (!b1.First.I || !b1.Last.I) {
    int32_t min = 1, max = 0;
    OpenImageFile(pcb, ib, 1, b1.Name.V, b1.FFirst.V, b1.OpenMode.V | IO_Old | IO_FileProtect,
                  status);
    if (status == FileNotFound) status = Success;
    if (status) return;
    orvaimage_minmax(pcb, ib, min, max);
    CloseImageFile(pcb, ib, 1, status);
    if (status) return;
    if (!b1.First.I) b1.First = {min, 1};
    if (!b1.Last.I) b1.Last = {max, 1};
  }
  orva_live_range(pcb, ib, false, b1.Last.I, b1.Inc.I ? b1.Inc.V : 1, b1.Last.V);
  for (int k = 1; k < imax; k++) {
    ImgBlk& b = ib[k];
    if (b.FFirst.I) b.First = {b.FFirst.V, 1};
    if (b.FLast.I) b.Last = {b.FLast.V, 1};
    if (b.FInc.I) b.Inc = {b.FInc.V, 1};
    b.FFirst = b.First;
    b.FLast = b.Last;
    b.FInc = b.Inc;
  }
  if (!ib[0].First.I) ib[0].First = {1, 1};
}

// Following a series (+live): waits for the input of the next pass (called
// by the file loop or the image loop, orva_live_next); meanwhile the
// output written last is completed on disk (a kept write finished, a
// numbered output file closed). False when the series ended or on a failure
// (status).
// A wait ended by SIGINT or SIGTERM stops the run as the check at the start of
// a pass does (out_image: the output image that would have been written next).
bool orvaimage_live_next(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], bool file_loop, int32_t number,
                         int32_t out_image, int& status) {
  int paused = Success;
  const int go = orva_live_next(
      pcb, ib, file_loop, number,
      [&] {
        paused = orva_pipeline_finish();
        if (paused == Success && !ihb[0].I && ib[0].Stream >= 0 &&
            filename_has_pattern(ib[0].Name.V))
          CloseImageFile(pcb, ib, 0, paused);
      },
      status);
  if (status == Success) status = paused;
  if (!go && status == Success && orva_stop_requested()) {
    // Between files the numbered output is closed: name the one due next.
    char next[IO_len];
    const char* file = ib[0].FileName;
    if (!file[0] && filename_has_pattern(ib[0].Name.V))
      file = filename_pattern(next, sizeof(next), ib[0].Name.V, out_image);
    if (orva_stop_check(file, file_loop ? 1 : out_image, status)) return false;
  }
  return go && status == Success;
}

}  // namespace

int Single2Multi() {
  return orvaimage_single2multi;
}

int Multi2Single() {
  return orvaimage_multi2single;
}

void orva_image_reset() {
  orva_image_size_reset();
  orvaimage_single2multi = 0;
  orvaimage_multi2single = 0;
  orva_pipeline_reset();
  orva_loop_free_arrays();
  orva_input_free_arrays();
}

int single2multi(const CmdBlk* pcb, const ImgBlk ib[]) {
  if (pcb->ImgBlkLen < 2) return 0;
  for (int k = 1; k < pcb->ImgBlkLen; k++)
    if (filename_has_pattern(ib[k].Name.V)) return 0;
  return filename_has_pattern(ib[0].Name.V) ? 1 : 0;
}

int multi2single(const CmdBlk* pcb, const ImgBlk ib[]) {
  if (pcb->ImgBlkLen < 2) return 0;
  if (filename_has_pattern(ib[0].Name.V)) return 0;
  for (int k = 1; k < pcb->ImgBlkLen; k++)
    if (filename_has_pattern(ib[k].Name.V)) return 1;
  return 0;
}

void orva_loop_modes(const CmdBlk* pcb, const ImgBlk ib[]) {
  orvaimage_single2multi = single2multi(pcb, ib);
  orvaimage_multi2single = multi2single(pcb, ib);
}

std::unique_ptr<ImgHeadBlk[]> orva_new_all_images(int imax) {
  if (imax < 1) return nullptr;
  std::unique_ptr<ImgHeadBlk[]> ihb;
  try {
    ihb = std::make_unique<ImgHeadBlk[]>(static_cast<size_t>(imax));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (int k = 0; k < imax; k++) init_header_block(ihb.get(), k);
  return ihb;
}

void orva_free_all_images(const CmdBlk* pcb, ImgHeadBlk ihb[]) {
  if (!ihb) return;
  for (int k = 0; k < pcb->ImgBlkLen; k++) orvaimage_release(&ihb[k]);
  orva_loop_free_arrays();
  orva_input_free_arrays();
}

int ImageIsNew(int blkno, const ImgHeadBlk ihb[]) {
  return ihb[blkno].ActualLoopCount < 1 ? 1 : 0;
}

int ImageIsFirst(const CmdBlk* pcb, int blkno, const ImgHeadBlk ihb[]) {
  const ImgBlk& b = pcb->ib[blkno];
  if (ihb[blkno].ImNum != b.First.V) return 0;
  if (blkno == 0 && orvaimage_multi2single && b.FileNumber != b.FFirst.V) return 0;
  return 1;
}

int ImageIsLast(const CmdBlk* pcb, int blkno, const ImgHeadBlk ihb[]) {
  const ImgBlk& b = pcb->ib[blkno];
  if (blkno == 0 && orvaimage_multi2single && b.FileNumber != b.FLast.V && b.FInc.V != 0) return 0;
  return (ihb[blkno].ImNum == b.Last.V || b.Inc.V == 0) ? 1 : 0;
}

int image_to_write(const CmdBlk* pcb, const ImgBlk ib[], int blkno, const ImgHeadBlk ihb[],
                   int32_t floop, int32_t floopmax, int32_t loop, int32_t loopmax) {
  if (blkno != 0) return 0;
  if (!pcb->Add.I) {
    if (ib[0].Inc.V != 0) return 1;
    return (loop == loopmax && (ib[0].FInc.V != 0 || floop == floopmax)) ? 1 : 0;
  }
  const int32_t n = pcb->Add.V;
  if (n != 0 && ihb[0].LoopCount >= n) return 1;
  return (loop == loopmax && floop == floopmax) ? 1 : 0;
}

void orva_close_all_images(CmdBlk* pcb, ImgBlk ib[], int& status) {
  status = Success;
  for (int k = 0; k < pcb->ImgBlkLen; k++) {
    CloseImageFile(pcb, ib, k, status);
    if (status) return;
  }
}

int orva_open_all_images(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], ImgHeadBlk ihb[], int allneeded,
                         int& status) {
  status = Success;
  const int imax = pcb->ImgBlkLen;
  std::vector<int32_t> num;
  for (int step = 1; step <= imax; step++) {
    const int k = step < imax ? step : 0;  // inputs first, the output last
    if (!orvaimage_open_block(pcb, ib, FNum, ihb, k, num.empty() ? nullptr : num.data(), allneeded,
                              status))
      return 0;
    if (k == 1) {
      // Image numbers for the substitutions in the names of the other blocks.
      try {
        num.assign(imax, 0);
      } catch (const std::bad_alloc&) {
        orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_LOOP_MODULE, "orva_open_all_images",
                  ORVAIMAGE_LOOP_NO_MEMORY, status);
        return 0;
      }
      for (int j = 0; j < imax; j++) num[j] = ib[j].First.V;
      if (!ib[1].First.I) {
        int32_t min, max;
        orvaimage_minmax(pcb, ib, min, max);
        num[1] = ib[1].Inc.V > 0 ? min : max;
      }
    }
  }
  return 1;
}

int orva_read_all_images(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], const int32_t Num[],
                         ImgHeadBlk ihb[], int allneeded, int& status) {
  status = Success;
  for (int k = 1; k < pcb->ImgBlkLen; k++) {
    char fname[IO_len];
    if (!orvaimage_loop_name(pcb, ib, k, Num, fname, status)) return 0;
    const int open = AlreadyOpen(pcb, ib, k, fname, FNum[k], status);
    if (status) return 0;
    if (!open) {
      CloseImageFile(pcb, ib, k, status);
      if (status) return 0;
      orvaimage_release(&ihb[k]);
      OpenImageFile(pcb, ib, k, fname, FNum[k], ib[k].OpenMode.V, status);
      if (status == FileNotFound) {
        status = Success;
        if (allneeded) return 0;
        continue;
      }
      if (status) return 0;
    }
    if (ihb[k].I && ihb[k].ImNum != Num[k]) {
      orva_input_keep_arrays(k, ihb[k]);
      orvaimage_release(&ihb[k]);
    }
    if (ihb[k].I) continue;

    const int32_t mode = ib[k].StreamOpenMode;
    const bool quiet = orvaimage_no_file(mode);
    if (!quiet) {
      const char* what = (mode & IO_DontReadData) ? "header" : "image";
      if (ib[k].Memory.V != 1)
        printf("Reading %s: %s, Image : %ld, Memory : %ld", what, ib[k].FileName,
               static_cast<long>(Num[k]), static_cast<long>(ib[k].Memory.V));
      else
        printf("Reading %s: %s, Image : %ld", what, ib[k].FileName, static_cast<long>(Num[k]));
      fflush(stdout);
    }
    const int found = ReadImage(pcb, ib, k, Num, ihb, status);
    if (!found) {
      if (!quiet) printf(" missing\n");
      orvaimage_release(&ihb[k]);
      status = Success;
      if (allneeded) return 0;
      continue;
    }
    if (status) {
      printf("\n");
      // The image that failed is named unless a key or a name already is.
      if (!OrvaErrorContext().HasMessage) {
        const std::string message =
            std::string(ib[k].FileName) + ", Image : " + std::to_string(Num[k]);
        SetOrvaErrorMessage(message.c_str());
      }
      return 1;
    }
    if (!quiet) printf(" done\n");
  }
  return 1;
}

void orva_image_loop(CmdBlk* pcb, ImgBlk ib[], int32_t FNum[], OrvaImageFunction Function,
                     OrvaImageFunction InitFunction, OrvaImageFunction TermFunction, int allneeded,
                     ImgHeadBlk ihb[], int32_t floop, int32_t floopmax, int& status) {
  status = Success;
  const OrvaPipelineGuard pipeline{status};
  const int imax = pcb->ImgBlkLen;
  OrvaLoopArrays a;
  std::vector<int32_t> Num;
  if (!orvaimage_loop_arrays(imax, a)) {
    orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_LOOP_MODULE, "orva_image_loop",
              ORVAIMAGE_LOOP_NO_MEMORY, status);
    return;
  }
  // Detector-parameter traces at test levels above 1, 2 and 3.
  if (pcb->TestBit > 3) {
    sx_debug_set(SX_SHOWDATA | SX_RASTER_DEBUG | SX_DEBUG);
  } else if (pcb->TestBit > 2) {
    sx_debug_set(SX_SHOWDATA | SX_RASTER_DEBUG);
  } else if (pcb->TestBit > 1) {
    sx_debug_set(SX_SHOWDATA);
  }

  int32_t loopmax = 1;
  orvaimage_range_defaults(pcb, ib, true, allneeded, a, loopmax);
  try {
    Num = a.first;
  } catch (const std::bad_alloc&) {
    orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_LOOP_MODULE, "orva_image_loop",
              ORVAIMAGE_LOOP_NO_MEMORY, status);
    return;
  }

  for (int32_t loop = 1; loop <= loopmax; loop++) {
    // The frame boundary: nothing of this pass has been read yet, and the output
    // of the previous pass is written or kept for its write (a return from here
    // writes it, OrvaPipelineGuard). A stop asked for by a signal ends the run here.
    if (orva_stop_check(ib[0].FileName, Num[0], status)) return;
    // Variances: by option, else when any block has a variance program, else
    // when input 1's image has a variance block.
    if (!pcb->CreateVariance.I) {
      int any = 0;
      for (int k = 0; k < imax; k++)
        if (ib[k].ErrVal.I) any = 1;
      if (any) {
        pcb->CreateVariance.V = 1;
      } else if (imax > 1 && ib[1].Memory.V > 0) {
        pcb->CreateVariance.V = orvaimage_has_variance(ib[1], Num[1]);
      }
    }

    if (!orvaimage_live_next(pcb, ib, ihb, false, Num[1], Num[0], status)) return;
    int read = 0;
    {
      const OrvaStageClock clock(ORVA_STAGE_READ);
      orva_pipeline_hold();  // messages after those of the kept write of the pass before
      read = orva_read_all_images(pcb, ib, FNum, Num.data(), ihb, allneeded, status);
    }
    if (status) return;

    int allfound = 1, firstblock = 0;
    for (int k = 1; k < imax; k++) {
      if (ihb[k].I) {
        if (!firstblock) firstblock = k;
      } else {
        allfound = 0;
      }
    }
    if (!read && allneeded) allfound = 0;

    // Common orientation.
    int32_t ori = 0;
    if (pcb->CommonOrientation.I <= 0) {
      pcb->CommonOrientation.V = 0;
    } else {
      if (pcb->CommonOrientation.V == 0) {
        int32_t value = 0;
        if (ib[0].Orientation.I) {
          char text[IO_len];
          replacekey(text, sizeof(text), ib[0].Orientation.V, 0, pcb, ib, Num.data(), 0, status);
          if (status) return;
          value = orva_str2orientation(text, status);
          if (status) return;
        }
        if (value == 0 && firstblock) value = ihb[firstblock].Orientation.V;
        if (value == 0) value = 1;
        pcb->CommonOrientation.V = value;
      }
      ori = pcb->CommonOrientation.V;
      if (pcb->TestBit) printf("Common orientation is %ld\n", static_cast<long>(ori));
    }
    orva_tf_all_images(pcb, ib, ihb, ori, status);
    if (status) return;

    for (int k = 0; k < imax; k++) {
      if (orvaimage_single2multi && k == 0) continue;
      if (orvaimage_multi2single && k != 0) continue;
      ib[k].LoopNumber = Num[k];
    }

    if (allfound || (!allneeded && firstblock)) {
      if (!ihb[0].I && ihb[0].Data.empty()) {
        char fname[IO_len];
        if (!orvaimage_loop_name(pcb, ib, 0, Num.data(), fname, status)) return;
        const int open = AlreadyOpen(pcb, ib, 0, fname, FNum[0], status);
        if (status) return;
        if (!open) {
          if (pcb->TestBit) {
            printf("Output file (%s, stream = %d) will be reopen\n", ib[0].FileName, ib[0].Stream);
            printf("All unsaved data will be lost.\n");
          }
          CloseImageFile(pcb, ib, 0, status);
          if (status) return;
          orvaimage_release(&ihb[0]);
          OpenImageFile(pcb, ib, 0, fname, FNum[0], ib[0].OpenMode.V, status);
          if (status == FileNotFound && allneeded) {
            status = Success;
            return;
          }
          if (status) return;
        }
        pcb->Cycles = ib[0].Inc.V == 0 ? loopmax : 1;
        orva_loop_new_image(pcb, ib, 0, Num.data(), ihb, firstblock ? &ihb[firstblock] : nullptr,
                            InitFunction, status);
        if (status) return;
      }
      // The next pass of this file step may read its input arrays meanwhile.
      std::vector<int32_t> next;
      if (loop < loopmax) {
        try {
          next.resize(static_cast<size_t>(imax));
        } catch (const std::bad_alloc&) {
          next.clear();  // nothing read ahead
        }
        for (size_t k = 0; k < next.size(); k++) next[k] = Num[k] + a.inc[k];
      }
      orva_read_ahead_plan(pcb, ib, Num.data(), next.empty() ? nullptr : next.data(),
                           orvaimage_single2multi != 0);
      SetOrvaError(pcb->MainName, "Function", nullptr);
      {
        const OrvaStageClock clock(ORVA_STAGE_FUNCTION);
        Function(pcb, Num.data(), ihb, status);
      }
      orva_image_fill_pending(ihb[0]);
      // A kept image the function did not write meanwhile is written now.
      const int kept_status = orva_pipeline_finish();
      if (kept_status != Success) status = kept_status;
      if (status) return;
      for (int k = 0; k < imax; k++) ihb[k].ActualLoopCount += 1;
    } else {
      // No function in this pass: a kept image is written now.
      status = orva_pipeline_finish();
      if (status) return;
    }
    for (int k = 0; k < imax; k++) ihb[k].LoopCount += 1;
    orva_stage_pass();

    if (!ImageIsNew(0, ihb) && image_to_write(pcb, ib, 0, ihb, floop, floopmax, loop, loopmax)) {
      if (TermFunction) {
        TermFunction(pcb, Num.data(), ihb, status);
        if (status) return;
      }
      if (orva_pipeline_may_keep(pcb, ib, orvaimage_single2multi != 0)) {
        orva_pipeline_keep(pcb, ib, ihb[0]);
      } else {
        if (!orvaimage_no_file(ib[0].StreamOpenMode))
          printf("Writing : %s, Image : %ld\n", ib[0].FileName, static_cast<long>(ihb[0].ImNum));
        {
          const OrvaStageClock clock(ORVA_STAGE_WRITE);
          WriteImage(pcb, ib, 0, ihb, status);
        }
        if (status) return;
        printf("\n");
      }
      pcb->CommonOrientation.V = 0;
      orva_loop_keep_arrays(ihb[0]);  // they size the next output image
      orvaimage_release(&ihb[0]);
      pcb->Cycles = 0;
    }

    for (int k = 0; k < imax; k++) Num[k] += a.inc[k];
    OrvaProgressPass(static_cast<int64_t>(floop - 1) * loopmax + loop,
                     orva_live_on() ? -1 : static_cast<int64_t>(floopmax) * loopmax);
  }
}

void ImageLoop(CmdBlk* pcb, ImgBlk ib[], OrvaImageFunction Function, OrvaImageFunction InitFunction,
               OrvaImageFunction TermFunction, int allneeded, int& status) {
  status = Success;
  // The run's history line: arguments that only took their defaults at its
  // end drop out, the version line closes it.
  olm_history_argv_shorten(OrvaHistoryKey);
  olm_history_take(OrvaHistoryKey);
  olm_history_argv_noquotes(OrvaHistoryKey, orva_version(pcb));

  if (pcb->TestBit) printf(" %s\n", "ImageLoop");
  SetOrvaError(ORVAIMAGE_LOOP_MODULE, "ImageLoop", nullptr);
  const int imax = pcb->ImgBlkLen;

  OrvaLoopArrays a;
  std::vector<int32_t> FNum;
  std::unique_ptr<ImgHeadBlk[]> ihb = orva_new_all_images(imax);
  if (!ihb || !orvaimage_loop_arrays(imax, a)) {
    status = NotEnoughMemoryAvailable;
    return;
  }
  orva_loop_modes(pcb, ib);

  if (orvaimage_single2multi) {
    orvaimage_single2multi_ranges(pcb, ib, status);
    if (status) return;
  }

  int32_t floopmax = 1;
  orvaimage_range_defaults(pcb, ib, false, allneeded, a, floopmax);
  try {
    FNum = a.first;
  } catch (const std::bad_alloc&) {
    status = NotEnoughMemoryAvailable;
    return;
  }

  if (!pcb->CommonOrientation.I && ib[0].Orientation.I) pcb->CommonOrientation.I = 1;
  pcb->CommonOrientation.V = 0;

  for (int32_t floop = 1; floop <= floopmax && status == Success && !orva_live_ended(); floop++) {
    if (!orvaimage_live_next(pcb, ib, ihb.get(), true, FNum[1], FNum[0], status)) break;
    for (int k = 0; k < imax; k++) ib[k].LoopNumber = FNum[k];
    if (orvaimage_multi2single) {
      ib[0].First = {FNum[0], 1};
      ib[0].Last = {FNum[0], 1};
    }
    if (orvaimage_single2multi) {
      for (int k = 1; k < imax; k++) {
        ib[k].First = {FNum[k], 1};
        ib[k].Inc = {0, 1};
      }
    }
    orva_open_all_images(pcb, ib, FNum.data(), ihb.get(), allneeded, status);
    if (status) break;
    orva_image_loop(pcb, ib, FNum.data(), Function, InitFunction, TermFunction, allneeded,
                    ihb.get(), floop, floopmax, status);
    if (status) break;
    for (int k = 0; k < imax; k++) FNum[k] += a.inc[k];
  }

  // Files are closed also after a failure, so that every image written so far
  // reaches the disk; the first failure is the one reported.
  // Closing declares itself in the error context: the context of the first
  // failure is kept for the report.
  const OrvaErrBlk failure = OrvaErrorContext();
  // A failed run leaves no output file behind that it created and wrote nothing to.
  if (status != Success && ib[0].Stream >= 0) olm_remove_unused_file(ib[0].Stream);
  int close_status = Success;
  orva_close_all_images(pcb, ib, close_status);
  orva_free_all_images(pcb, ihb.get());
  orva_stage_report();
  if (status == Success) {
    status = close_status;
  } else {
    orva_error_restore(failure);
  }
}

void ImageLoopSeries(CmdBlk* pcb, const ImgBlk ib[], int allneeded, OrvaSeries& series,
                     int& status) {
  status = Success;
  series = OrvaSeries{};
  const int imax = pcb->ImgBlkLen;
  if (imax < 2) return;
  // The loop changes the blocks while it resolves them: work on copies.
  std::vector<ImgBlk> cb;
  OrvaLoopArrays a;
  try {
    cb.assign(ib, ib + imax);
  } catch (const std::bad_alloc&) {
    status = NotEnoughMemoryAvailable;
    return;
  }
  if (!orvaimage_loop_arrays(imax, a)) {
    status = NotEnoughMemoryAvailable;
    return;
  }
  series.single2multi = single2multi(pcb, cb.data());
  series.multi2single = multi2single(pcb, cb.data());
  series.files = filename_has_pattern(cb[1].Name.V);
  if (series.single2multi) {
    orvaimage_single2multi_ranges(pcb, cb.data(), status);
    if (status) return;
  }
  int32_t passes = 1;
  orvaimage_range_defaults(pcb, cb.data(), false, allneeded, a, passes);
  if (!series.files && !series.single2multi) {
    // One input file, one output: the passes step image numbers of block 1.
    const int32_t fnum = a.first[1];
    char fname[IO_len];
    if (!orvaimage_loop_name(pcb, cb.data(), 1, nullptr, fname, status)) return;
    OpenImageFile(pcb, cb.data(), 1, fname, fnum, cb[1].OpenMode.V | IO_Old | IO_FileProtect,
                  status);
    if (status == FileNotFound) status = Success;
    if (status) return;
    orvaimage_range_defaults(pcb, cb.data(), true, allneeded, a, passes);
    CloseImageFile(pcb, cb.data(), 1, status);
    if (status) return;
  }
  series.first = a.first[1];
  series.last = a.last[1];
  series.inc = a.inc[1];
  series.passes = passes;
  series.out_inc = a.inc[0];
}
