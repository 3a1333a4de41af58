// OrvaImage: creating and writing output images. The bodies follow with the
// data interface of the library; until then every operation reports Failed.
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"

namespace {
void orvaimage_pending(const char* routine, int& status) {
  SetOrvaError("OrvaImage", routine, "not available yet");
  status = Failed;
}
}  // namespace

void NewImage(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], const ImgHeadBlk*,
              OrvaImageFunction, int& status) {
  orvaimage_pending("NewImage", status);
}
void NewImageHeader(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], const ImgHeadBlk*,
                    OrvaImageFunction, int& status) {
  orvaimage_pending("NewImageHeader", status);
}
void new_image_header(CmdBlk*, ImgBlk[], int, const int32_t[], ImgHeadBlk[], const ImgHeadBlk*,
                      OrvaImageFunction, int& status) {
  orvaimage_pending("new_image_header", status);
}
void template_header_block(int32_t, int32_t, int32_t, size_t, const int32_t[], const float*,
                           const ImgHeadBlk*, ImgHeadBlk*) {}
void set_output_header_defaults(ImgHeadBlk*) {}
void WriteImage(CmdBlk*, ImgBlk[], int, ImgHeadBlk[], int& status) {
  orvaimage_pending("WriteImage", status);
}
void write_image_header(int, int32_t, CmdBlk*, ImgHeadBlk*, int*, int& status) {
  orvaimage_pending("write_image_header", status);
}
void mark_float_2d(float*, int32_t, int32_t, float, float) {}
void WriteHeader(CmdBlk*, int, ImgHeadBlk[], const char*, int& status) {
  orvaimage_pending("WriteHeader", status);
}
void WriteHeaderLine(CmdBlk*, int, ImgHeadBlk[], const char*, const char*, int& status) {
  orvaimage_pending("WriteHeaderLine", status);
}
void WriteHeaderFloat(CmdBlk*, int, ImgHeadBlk[], const char*, float, int& status) {
  orvaimage_pending("WriteHeaderFloat", status);
}
void WriteHeaderLong(CmdBlk*, int, ImgHeadBlk[], const char*, int32_t, int& status) {
  orvaimage_pending("WriteHeaderLong", status);
}
void WriteHeaderUnit(CmdBlk*, int, ImgHeadBlk[], const char*, float, const char*, int& status) {
  orvaimage_pending("WriteHeaderUnit", status);
}
