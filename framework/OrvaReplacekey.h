// OrvaReplacekey: substitution of "[key]" references in option texts by header values of the
// images being processed or by run data (file name, file number, image number ...), and the
// readers that evaluate the substituted text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/OrvaOption.h"

// A reference is "[key]", "[key,blkno]" or "[key,blkno,npar]" (further comma fields are
// ignored). key: a header key (case-insensitive, at most 64 characters) or a special key
// (case-sensitive, recognised when key begins with it): FNUM, LNUM, INUM, MNUM, FNAME, FPATH,
// FBASE, FEXT, FBODY, CYCLES. blkno: integer expression, the image block (0 .. ImgBlkLen-1);
// header keys of block 0 (the output) are read from block 1. npar: integer expression, the
// word of the value to take (1 the first, 0 the whole value). Empty or invalid numbers keep
// the caller's defaults. Key, blkno and npar may contain references themselves. A reference
// whose value cannot be found is left in the text as written.
constexpr char ORVARPK_START = '[';
constexpr char ORVARPK_SEPARATOR = ',';
constexpr char ORVARPK_END = ']';

// Copies string into buffer (buflen bytes: at most buflen - 1 characters and a terminator)
// with every reference replaced; npar is the default word number, blkno the default block,
// Num the current image numbers per block (null: image number 1). buflen 0 writes nothing;
// without pcb, ib or image blocks (ImgBlkLen 0) the text is copied unchanged. Returns buffer (null
// for a null buffer). Status: Success (a key that cannot be found is not a failure; the library's
// error value is registered as external error for the report).
char* replacekey(char* buffer, size_t buflen, const char* string, int32_t npar, CmdBlk* pcb,
                 ImgBlk* ib, const int32_t* Num, int blkno, int& status);

// replacekey, with a test line at a non-zero test level.
char* linekeyvalue(char* buffer, size_t buflen, const char* string, int32_t npar, CmdBlk* pcb,
                   ImgBlk* ib, const int32_t* Num, int blkno, int& status);

// replacekey into a text of 1024 bytes with default word 1, then evaluated as a double, float
// or integer expression. A substitution failure returns 0 with its status; an evaluation
// failure sets the error message to the substituted text and returns the evaluation's status
// (NoFloatNumber, ScanError, ...).
double doublekeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                      int& status);
float floatkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                    int& status);
int32_t longkeyvalue(const char* string, CmdBlk* pcb, ImgBlk* ib, const int32_t* Num, int blkno,
                     int& status);

// 1 when string holds a "[" with a "]" after it, else 0 (also for null).
int hasreplacekey(const char* string);

// The help text on references, lines ended by "\n".
const char* replacekey_show();
// "OrvaReplacekey V<version> <date>".
const char* replacekey_version();
