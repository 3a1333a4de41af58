// OrvaImage: release of the arrays, header list and programs of an image
// header block.
#include <cstdio>

#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {

// Releases a registered program and forgets it.
void orvaimage_remove_program(IO_prog& r) {
  if (r.V) {
    int errval = 0;
    num_rmprog(r.V, &errval);
  }
  r.V = nullptr;
  r.I = 0;
}

}  // namespace

void free_image_memory(ImgHeadBlk* pihb) {
  if (pihb->Header.I) olm_free_header(pihb->Header.V);
  pihb->Header.I = 0;
  pihb->Data = std::vector<float>();
  pihb->VarDat = std::vector<float>();
  for (int32_t& d : pihb->Dim) d = 0;
  pihb->ImgByteLen = 0;
  pihb->I = 0;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
  orvaimage_remove_program(pihb->Val);
  orvaimage_remove_program(pihb->ErrVal);
}

void FreeImage(const CmdBlk* pcb, int blkno, ImgHeadBlk ihb[]) {
  SetOrvaError("OrvaImage", "FreeImage", nullptr);
  if (pcb && pcb->TestBit) printf(" %s (blkno = %d)\n", "FreeImage", blkno);
  free_image_memory(&ihb[blkno]);
}
