// OrvaRoutine: the framework's standard prompting for the files and image
// numbers of the image blocks. The body follows with the positional-argument
// functions; until then it reports Failed.
#include "framework/OrvaError.h"
#include "framework/OrvaRoutine.h"

void ArgvBlocks(CmdBlk*, ImgBlk[], ImgHeadBlk[], OrvaImageFunction, const char*, int, int,
                int& status) {
  SetOrvaError("OrvaRoutine", "ArgvBlocks", "not available yet");
  status = Failed;
}
void ArgvFilenames(CmdBlk* pcb, ImgBlk ib[], ImgHeadBlk ihb[], int block_1st, int block_lst,
                   int& status) {
  ArgvBlocks(pcb, ib, ihb, nullptr, nullptr, block_1st, block_lst, status);
}
