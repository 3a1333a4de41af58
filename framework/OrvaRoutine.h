// OrvaRoutine: reference systems of image header blocks (offsets and pixel
// sizes per block and axis) and the world rectangles that images cover.
#pragma once

#include <cstdint>

#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"

// Offset Off and pixel size Ps of axis coordinate (1 or 2) of block blockno
// in the reference system RSys (IO_Array .. IO_Saxs), such that the world
// coordinate of array index i is (i + Off) * Ps. Status: Success; Failed for
// an unknown system (prints "GetReferenceC : Unknown reference system %ld"),
// for missing parameters, that is a needed flag that is 0 (prints
// "GetReferenceC : Missing parameters for the chosen reference system (%s)"),
// or for a coordinate other than 1 or 2; DivByZero when a sample distance or
// wavelength needed for the size is 0. Off and Ps are unchanged on failure.
void GetReferenceC(int32_t RSys, const ImgHeadBlk ihb[], int coordinate, int blockno, float& Off,
                   float& Ps, int& status);

// Both axes of block blockno, axis 1 first; stops at the first failure.
void GetReference(int32_t RSys, int blockno, const ImgHeadBlk ihb[], float& Off_1, float& Off_2,
                  float& Ps_1, float& Ps_2, int& status);

// Off[j], Ps[j] of axis coordinate for every block j from MinImage (at least
// 0) to MaxImage (arrays indexed by block number). When MinImage is 0 and the
// Shift of that axis is set on block 0, Off[0] is smaller by Shift.V.
// Declares routine "GetReferenceParametersC" of module "OrvaRoutine".
// Status as GetReferenceC; stops at the first failure.
void GetReferenceParametersC(int32_t RSys, const CmdBlk* pcb, const ImgHeadBlk ihb[],
                             int coordinate, int MinImage, int MaxImage, float Off[], float Ps[],
                             int& status);

// Both axes in the command block's reference system RSys.V, axis 1 first.
void GetReferenceParameters(const CmdBlk* pcb, const ImgHeadBlk ihb[], int MinImage, int MaxImage,
                            float Off_1[], float Off_2[], float Ps_1[], float Ps_2[], int& status);

// Rescales the output block OutImage after its reference parameters were
// computed, with f = Ps[OutImage] / Ps[MinImage] of axis InCoordinate:
// "region": PixSiz *= f and Center /= f; "real": BinSiz *= f and Center /= f;
// other systems: BinSiz *= f; each only when its flag is not negative. Nothing
// happens unless OutImage >= 0, 0 <= MinImage <= MaxImage and OutImage !=
// MinImage. Status: Success; DivByZero when |Ps[MinImage]| < 1e-30 or a
// centre is to be divided by |f| < 1e-30. An InCoordinate or OutCoordinate
// other than 1 or 2 prints "ERROR: Undefined input (output) coordinate %d in
// %s" and ends the process with exit code -1.
void UpdateImageParametersC(int32_t RSys, const CmdBlk* pcb, ImgHeadBlk ihb[], int OutCoordinate,
                            int InCoordinate, int OutImage, int MinImage, int MaxImage,
                            const float Off_1[], const float Off_2[], const float Ps_1[],
                            const float Ps_2[], int& status);

// Both axes of block 0 with the command block's RSys.V.
void UpdateImageParameters(const CmdBlk* pcb, ImgHeadBlk ihb[], int MinImage, int MaxImage,
                           const float Off_1[], const float Off_2[], const float Ps_1[],
                           const float Ps_2[], int& status);

// World interval [W1, W3] along one axis covering all images (large) or
// shared by all images (small). The start interval is that of OutImage along
// OutCoordinate when OutImage >= 0, otherwise that of the first block from
// MinImage that takes part; then every block j from max(0, MinImage) to
// MaxImage that is not OutImage and whose DoNotScale is 0 widens (large) or
// narrows (small) it with its outer pixel borders along InCoordinate. A
// coordinate other than 1 or 2 prints "ERROR: Undefined input (output)
// coordinate %d in %s" and ends the process with exit code -1.
void GetLargeRectangle(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3);
void GetSmallRectangle(const CmdBlk* pcb, const ImgHeadBlk ihb[], int OutCoordinate,
                       int InCoordinate, int OutImage, int MinImage, int MaxImage,
                       const float Off_1[], const float Ps_1[], const float Off_2[],
                       const float Ps_2[], float& W1, float& W3);

// ---------------------------------------------------------------------------
// Argument prompting for image blocks (OrvaRoutine_argv.cpp)
// ---------------------------------------------------------------------------

// Takes from the command line, or asks for, the names and first images of
// the input blocks block_1st .. block_lst (at least 1) and, when block_1st <
// 1, the output name: "Input sequence %d", "Output sequence", the range of
// input 1 ("First image of input sequence 1", "Last ...", "Increment ..."),
// the first images of the other inputs, then "Output dummy, e.g. %g",
// "Output dimension 1, e.g. %ld", "Output dimension 2, e.g. %ld". Input files
// are opened to find their image numbers; the header of the first image of
// input 1 is read into ihb[1] and the output header prepared in ihb[0]
// (InitFunction may be null) to show the examples; the inputs are closed
// again. Extension (may be null) makes the default output name from input
// 1's base name. Declares module "OrvaRoutine V1.54 ..." and routine
// "ArgvBlocks". Status: Success, or that of the failing prompt, open or read.
void ArgvBlocks(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], OrvaImageFunction InitFunction,
                const char* Extension, int block_1st, int block_lst, int& status);
// ArgvBlocks without initialisation function and extension.
void ArgvFilenames(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], int block_1st, int block_lst,
                   int& status);
