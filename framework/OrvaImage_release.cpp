// OrvaImage: release of the arrays, header list and programs of an image
// header block.
#include <cstdio>
#include <cstring>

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

void orva_header_list_name(int blkno, char* name, size_t len) {
  std::snprintf(name, len, "i%u", static_cast<unsigned>(blkno));
}

void free_image_memory(ImgHeadBlk* pihb) {
  // An output block made from an input template carries the input's list
  // name to write it; only the block that read the list releases it, so
  // that the input image keeps its list while it stays loaded.
  if (pihb->Header.I) {
    char own[16];
    orva_header_list_name(pihb->blkno, own, sizeof own);
    if (std::strcmp(pihb->Header.V, own) == 0) olm_free_header(pihb->Header.V);
  }
  pihb->Header.I = 0;
  // The arrays are emptied but keep their memory for the block's next image:
  // in a series of frames of one size nothing is allocated after the first.
  pihb->Data.clear();
  pihb->VarDat.clear();
  pihb->Unfilled = OrvaUnfilled{};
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
