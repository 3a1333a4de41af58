// OrvaImage: opening and closing the data files of image blocks and reading
// input images into header blocks. The bodies follow with the header-key
// substitution and the data interface of the library; until then every
// operation reports Failed.
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaImage_keys.h"
#include "datalib/olmio/olmio.h"

namespace {
void orvaimage_pending(const char* routine, int& status) {
  SetOrvaError("OrvaImage", routine, "not available yet");
  status = Failed;
}
}  // namespace

void OpenImageFile(CmdBlk*, ImgBlk[], int, const char*, int32_t, int32_t, int& status) {
  orvaimage_pending("OpenImageFile", status);
}
void CloseImageFile(CmdBlk*, ImgBlk[], int, int& status) {
  orvaimage_pending("CloseImageFile", status);
}
int AlreadyOpen(CmdBlk*, ImgBlk[], int, const char*, int32_t, int& status) {
  status = Success;
  return 0;
}
void SearchMinMaxImage(CmdBlk*, ImgBlk[], int, int32_t* pMinImage, int32_t* pMaxImage,
                       int& status) {
  *pMinImage = 1;
  *pMaxImage = 0;
  orvaimage_pending("SearchMinMaxImage", status);
}
int ReadImage(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], int& status) {
  orvaimage_pending("ReadImage", status);
  return 0;
}
int ReadImageHeader(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], int& status) {
  orvaimage_pending("ReadImageHeader", status);
  return 0;
}
int read_orva_image(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], int, int& status) {
  orvaimage_pending("read_orva_image", status);
  return 0;
}
int ReadImageDimension(CmdBlk*, int, ImgHeadBlk[], int32_t* pDim_1, int32_t* pDim_2,
                       int& status) {
  *pDim_1 = *pDim_2 = -1;
  orvaimage_pending("ReadImageDimension", status);
  return 0;
}
int ReadHeaderLine(CmdBlk*, int, ImgHeadBlk[], const char*, char*, int& status) {
  orvaimage_pending("ReadHeaderLine", status);
  return 0;
}
int ReadHeaderFloat(CmdBlk*, int, ImgHeadBlk[], const char*, float*, int& status) {
  orvaimage_pending("ReadHeaderFloat", status);
  return 0;
}
int ReadHeaderLong(CmdBlk*, int, ImgHeadBlk[], const char*, int32_t*, int& status) {
  orvaimage_pending("ReadHeaderLong", status);
  return 0;
}
void alloc_image_memory(CmdBlk*, const int32_t[], ImgHeadBlk*, float, int, int, float, int,
                        int& status) {
  orvaimage_pending("alloc_image_memory", status);
}
void balance_header_block(CmdBlk*, int, const int32_t[], ImgBlk[], ImgHeadBlk[], int& status) {
  orvaimage_pending("balance_header_block", status);
}
void BalanceHeaderBlock(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], int& status) {
  orvaimage_pending("BalanceHeaderBlock", status);
}
int32_t orva_str2orientation(const char*, int& status) {
  orvaimage_pending("orva_str2orientation", status);
  return 0;
}
std::string ReportOrvaImageError(int ExternalError) {
  return olm_report_data_error(ExternalError);
}
