// OrvaImage: opening and closing the data files of image blocks and reading
// input images into header blocks, with the block's options applied on top of
// the file header.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "datalib/bigmem.h"
#include "datalib/fault.h"
#include "datalib/filename.h"
#include "datalib/ipol.h"
#include "datalib/libmsg.h"
#include "datalib/numio/numio.h"
#include "datalib/olmio/olmio.h"
#include "datalib/raster.h"
#include "framework/OrvaError.h"
#include "framework/OrvaExpression.h"
#include "framework/OrvaGeometry.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaImage_keys.h"
#include "framework/OrvaInput.h"
#include "framework/OrvaLive.h"
#include "framework/OrvaPipeline.h"
#include "framework/OrvaReplacekey.h"

namespace {

constexpr const char* ORVAIMAGE_MODULE = "OrvaImage";
// Orientation texts are read with three axes.
constexpr int32_t ORVAIMAGE_ORIENTATION_AXES = 3;

// Field of a numeric header key: a whole record, or one axis of an array.
template <IO_float ImgHeadBlk::*Member>
IO_float& orvaimage_field(ImgHeadBlk& h) {
  // The member is a template argument, so each instance is an ordinary function. The key table can
  // store its address and orvaimage_read_keys can fill any field through one call.
  return h.*Member;
}
// Declaring Member as auto accepts pointers to member arrays of different lengths, which the
// two-axis and three-axis fields need. Axis is the direct array index, so "Offset_2" maps to
// Offset[2].
template <auto Member, int Axis>
IO_float& orvaimage_axis(ImgHeadBlk& h) {
  return (h.*Member)[Axis];
}

// A null command block counts as test level 0, so the trace output is simply left out.
int orvaimage_testbit(const CmdBlk* pcb) {
  return pcb ? pcb->TestBit : 0;
}

// One set bit of the mask is enough. Callers use this before any library call that needs an open
// stream.
bool orvaimage_no_file(int32_t mode) {
  return (mode & ORVAIMAGE_NO_FILE) != 0;
}

// Name of the file of a block: header keys substituted (with the image
// numbers num, may be null), the name part taken, the number placeholder
// filled in. Returns false with FileNameError (name as message) or the
// substitution status when the name cannot be formed.
bool orvaimage_expand_name(CmdBlk* pcb, ImgBlk ib[], int blkno, const char* fname,
                           int32_t FileNumber, const int32_t* num, bool substitute,
                           char (&expanded)[IO_len], int& status) {
  char substituted[IO_len];
  char name[IO_len];
  const char* source = fname ? fname : "";
  // OpenImageFile substitutes header keys; AlreadyOpen does not and compares the name as it was
  // given. The substituted text has its own buffer, so the caller's fname stays unchanged.
  if (substitute) {
    linekeyvalue(substituted, sizeof substituted, source, 1, pcb, ib, num, blkno, status);
    if (status != Success) return false;
    source = substituted;
  }
  // Both steps must succeed before expanded may be used: the first isolates the name part, the
  // second fills in FileNumber.
  if (!filename_parameter(name, sizeof name, source, 0) ||
      !filename_pattern(expanded, sizeof expanded, name, FileNumber)) {
    SetOrvaErrorMessage(fname);
    status = FileNameError;
    return false;
  }
  return true;
}

// Passes the run-wide output settings of the command block to the library.
void orvaimage_output_settings(const CmdBlk* pcb) {
  olm_general_block(pcb->GeneralBlock.V);
  olm_set_datavalueoffset(pcb->OutputDataValueOffset.V);
  olm_set_datatype(pcb->OutputDataType.V);
  if (pcb->BslInputByteOrder.I && (pcb->BslInputByteOrder.V == OLM_BO_LOW_BYTE_FIRST ||
                                   pcb->BslInputByteOrder.V == OLM_BO_HIGH_BYTE_FIRST))
    olm_set_bsl_input_byteorder(pcb->BslInputByteOrder.V);
  if (pcb->MaxLineWidth.I)
    olm_set_max_line_width(static_cast<uint32_t>(std::max<int32_t>(0, pcb->MaxLineWidth.V)));
  if (pcb->MinHeaderSize.I)
    olm_set_minimumheadersize(static_cast<uint32_t>(std::max<int32_t>(0, pcb->MinHeaderSize.V)));
}

// True when no other block of the run uses the stream of block blkno.
bool orvaimage_stream_can_be_closed(const CmdBlk* pcb, const ImgBlk ib[], int blkno) {
  // Several blocks can share one stream, because OpenImageFile reuses a stream that is already
  // open for the same file. With blocks 1 and 2 both on stream 3, neither may close it while the
  // other still refers to it. A negative stream means there is nothing to close.
  const int stream = ib[blkno].Stream;
  if (stream < 0) return false;
  for (int k = 0; k < pcb->ImgBlkLen; k++)
    if (k != blkno && ib[k].Stream == stream) return false;
  return true;
}

// Evaluates a float option of a block into a header value with flag -1.
bool orvaimage_option(const IO_flexp& option, IO_float& value, CmdBlk* pcb, ImgBlk ib[],
                      const int32_t num[], int blkno, int& status) {
  // An option that was not given counts as success and leaves the value from the file or the
  // default in place.
  if (!option.I) return true;
  // The result goes into a local first, so a failed evaluation leaves the header value and its
  // flag untouched. The flag -1 marks a value from an option, as opposed to 1 for one from the
  // file or a default rule.
  const float v = floatkeyvalue(option.V, pcb, ib, num, blkno, status);
  if (status != Success) return false;
  value.V = v;
  value.I = -1;
  return true;
}

bool orvaimage_option(const IO_lvexp& option, IO_long& value, CmdBlk* pcb, ImgBlk ib[],
                      const int32_t num[], int blkno, int& status) {
  if (!option.I) return true;
  const int32_t v = longkeyvalue(option.V, pcb, ib, num, blkno, status);
  if (status != Success) return false;
  value.V = v;
  value.I = -1;
  return true;
}

// Compiles the value program (nvar 1: variable valname) or the variance
// program (nvar 2: valname, errname) of an option text, after key
// substitution and editing; the program is called name.
bool orvaimage_program(const IO_flexp& option, IO_prog& program, const char* name,
                       const char* valname, const char* errname, int nvar, CmdBlk* pcb, ImgBlk ib[],
                       const int32_t num[], int blkno, int& status) {
  if (!option.I) return true;
  char text[IO_len];
  linekeyvalue(text, sizeof text, option.V, 1, pcb, ib, num, blkno, status);
  if (status != Success) return false;
  EditLine(ORVAINPUT_EDIT_EXPRESSION, text);
  int errval = NumSuccess;
  NumProg* prog = num_str2prog(name, text, nullptr, &errval, nvar, valname, errname);
  if (errval != NumSuccess || !prog) {
    SetOrvaErrorMessage(option.V);
    status = errval != NumSuccess ? errval2status(errval) : Failed;
    return false;
  }
  program.V = prog;
  program.I = -1;
  return true;
}

// Reads the numeric header keys, the texts, the orientation, the projection
// and the axis types of image n, chain m into h. An absent key leaves the
// default; a key that cannot be converted fails with the key as message.
bool orvaimage_read_keys(int stream, int32_t n, int32_t m, ImgHeadBlk& h, int& status) {
  int errval = RoutineSucceeded;
  int st = 0;
  // The table drives the loop, so a further float key needs only a new table row. The value is
  // read into a local and stored with flag 1 after the conversion succeeded.
  for (const OrvaImageFloatKeyDsc& dsc : ORVAIMAGE_FLOAT_KEY) {
    float v = 0.0f;
    const int found = olm_read_header_float(stream, n, m, dsc.key, &v, &errval, &st);
    orvaimage_external(errval);
    // The found flag is tested before the status, so an absent key is skipped and cannot fail the
    // read.
    if (!found) continue;
    if (st != 0) {
      SetOrvaErrorMessage(dsc.key);
      status = st;
      return false;
    }
    IO_float& field = dsc.field(h);
    field.V = v;
    field.I = 1;
  }
  const struct {
    const char* key;
    IO_line* field;
  } lines[] = {{ORVAIMAGE_KEY_TITLE, &h.Title}, {ORVAIMAGE_KEY_TIME, &h.Time}};
  for (const auto& line : lines) {
    // The text is read straight into the header field. For an absent key the field is therefore
    // emptied again and its flag left as it was.
    const int found = olm_read_header_line(stream, n, m, line.key, line.field->V, &errval, &st);
    orvaimage_external(errval);
    if (!found) {
      line.field->V[0] = '\0';
      continue;
    }
    if (st != 0) {
      SetOrvaErrorMessage(line.key);
      status = st;
      return false;
    }
    line.field->I = 1;
  }
  // Values written in words: orientation, projection, axis types.
  const struct {
    const char* key;
    IO_long* field;
    int kind;  // 0 orientation, 1 projection, 2 axis type
  } words[] = {{ORVAIMAGE_KEY_ORIENTATION, &h.Orientation, 0},
               {ORVAIMAGE_KEY_PROJECTION, &h.Projection, 1},
               {ORVAIMAGE_KEY_AXISTYPE[1], &h.AxisType[1], 2},
               {ORVAIMAGE_KEY_AXISTYPE[2], &h.AxisType[2], 2}};
  for (const auto& word : words) {
    char text[IO_len];
    const int found = olm_read_header_line(stream, n, m, word.key, text, &errval, &st);
    orvaimage_external(errval);
    if (!found) continue;
    if (st != 0) {
      SetOrvaErrorMessage(word.key);
      status = st;
      return false;
    }
    int32_t v = 0;
    if (word.kind == 0) {
      // Only the orientation can fail on its text. The results of strtopro and strtoaxis are
      // stored as they come, with no check in this loop.
      v = orva_str2orientation(text, status);
      if (status != Success) {
        SetOrvaErrorMessage(word.key);
        return false;
      }
    } else {
      v = word.kind == 1 ? strtopro(text) : strtoaxis(text);
    }
    word.field->V = v;
    word.field->I = 1;
  }
  return true;
}

// Dimensions of image n, chain chain, into a caller's 2-dimensional array;
// returns the library's found flag.
int orvaimage_read_dimension(int stream, int32_t n, int32_t chain, int32_t dim[4], int& st) {
  // Element 0 announces room for two dimensions, and the sizes come back in elements 1 and 2.
  // Clearing them first gives defined values even when nothing is found.
  dim[0] = 2;
  dim[1] = dim[2] = dim[3] = 0;
  int32_t* pdim = dim;
  size_t size = 0;
  int errval = RoutineSucceeded;
  const int found = olm_read_data_dimension(stream, n, chain, &pdim, &size, &errval, &st);
  orvaimage_external(errval);
  return found;
}

// Reads the array of image n, chain chain, as single-precision values: into
// *pdata when it holds *psize bytes, else into the library's memory; dim (2
// dimensions) gets the stored ones. False with status set when it fails.
bool orvaimage_read_floats(int stream, int32_t n, int32_t chain, int32_t dim[4], size_t* psize,
                           void** pdata, int& status) {
  // A copy of the pointer is handed over because the library takes the address of a pointer; the
  // callers go on reading their own dim array. Size and data pointer are passed through, so the
  // caller sees which memory was used in the end.
  int32_t* pdim = dim;
  int errval = RoutineSucceeded;
  int st = 0;
  olm_read_data(stream, n, chain, &pdim, psize, pdata, OLM_MT_FLOAT, &errval, &st);
  orvaimage_external(errval);
  if (st != 0) {
    status = st;
    return false;
  }
  return true;
}

// Reads the array of image n, chain chain, as single-precision values into
// values (which holds Dim[1]*Dim[2] of them). The stored array must have
// that size: SizeMismatch otherwise.
bool orvaimage_read_array(int stream, int32_t n, int32_t chain, std::vector<float>& values,
                          int& status) {
  int32_t dim[4] = {2, 0, 0, 0};
  size_t size = values.size() * sizeof(float);
  void* data = values.empty() ? nullptr : values.data();
  if (!orvaimage_read_floats(stream, n, chain, dim, &size, &data, status)) return false;
  const size_t count = static_cast<size_t>(std::max(0, dim[1])) * std::max(0, dim[2]);
  if (count != values.size()) {
    status = SizeMismatch;
    return false;
  }
  if (data != values.data() && count > 0) std::memcpy(values.data(), data, count * sizeof(float));
  return true;
}

// Reads the array of image n, chain chain, as single-precision values into the
// library's memory, which the library allocates only after the file has shown
// that it holds the stored array. The array must have Dim[1]*Dim[2] values:
// SizeMismatch otherwise. Returns the values (valid until another block of the
// file becomes active), or null with status set.
const float* orvaimage_read_stored(int stream, int32_t n, int32_t chain, const int32_t Dim[],
                                   int& status) {
  int32_t dim[4] = {2, 0, 0, 0};
  // Size 0 with a null pointer offers no buffer, which makes the library provide the memory.
  size_t size = 0;
  void* data = nullptr;
  if (!orvaimage_read_floats(stream, n, chain, dim, &size, &data, status)) return nullptr;
  auto count = [](int32_t a, int32_t b) {
    return static_cast<uint64_t>(std::max(0, a)) * static_cast<uint64_t>(std::max(0, b));
  };
  // The number of values is compared, not each dimension. Since Dim may have been changed by
  // options, a stored 100 x 200 array can be taken as 200 x 100, both having 20000 values. Missing
  // data is reported as SizeMismatch too.
  if (!data || count(dim[1], dim[2]) != count(Dim[1], Dim[2])) {
    status = SizeMismatch;
    return nullptr;
  }
  return static_cast<const float*>(data);
}

// Tests whether image n has a variance block in chain -m with the data's
// dimensions; prints the three lines and fails with Failed when the
// dimensions differ.
bool orvaimage_variance_block(int stream, int32_t n, int32_t m, const ImgHeadBlk& h, int& exists,
                              int& status) {
  int errval = RoutineSucceeded;
  int st = 0;
  exists = olm_test_header(stream, n, -m, &errval, &st);
  orvaimage_external(errval);
  if (st != 0) {
    status = st;
    return false;
  }
  if (!exists) return true;
  int32_t* vdim = nullptr;  // the library's array: its own number of dimensions
  size_t size = 0;
  olm_read_data_dimension(stream, n, -m, &vdim, &size, &errval, &st);
  orvaimage_external(errval);
  if (st != 0) {
    status = st;
    return false;
  }
  const int32_t vn = vdim ? vdim[0] : 0;
  const int32_t v1 = vn >= 1 ? vdim[1] : 0;
  const int32_t v2 = vn >= 2 ? vdim[2] : 0;
  if (vn != 2 || v1 != h.Dim[1] || v2 != h.Dim[2]) {
    libmsg_printf("ERROR: Dimensions of data array and variance array are different\n");
    libmsg_printf("           %ldd data array[ %ld, %ld]\n", static_cast<long>(h.Dim[0]),
                  static_cast<long>(h.Dim[1]), static_cast<long>(h.Dim[2]));
    libmsg_printf("       %ldd variance array[ %ld, %ld]\n", static_cast<long>(vn),
                  static_cast<long>(v1), static_cast<long>(v2));
    status = Failed;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

const OrvaImageFloatKeyDsc ORVAIMAGE_FLOAT_KEY[ORVAIMAGE_FLOAT_KEYS] = {
    {"Dummy", orvaimage_field<&ImgHeadBlk::Dummy>, nullptr},
    {"DDummy", orvaimage_field<&ImgHeadBlk::DDummy>, nullptr},
    {"Offset_1", orvaimage_axis<&ImgHeadBlk::Offset, 1>, nullptr},
    {"Offset_2", orvaimage_axis<&ImgHeadBlk::Offset, 2>, nullptr},
    {"Center_1", orvaimage_axis<&ImgHeadBlk::Center, 1>, nullptr},
    {"Center_2", orvaimage_axis<&ImgHeadBlk::Center, 2>, nullptr},
    {"BSize_1", orvaimage_axis<&ImgHeadBlk::BinSiz, 1>, nullptr},
    {"BSize_2", orvaimage_axis<&ImgHeadBlk::BinSiz, 2>, nullptr},
    {"PSize_1", orvaimage_axis<&ImgHeadBlk::PixSiz, 1>, nullptr},
    {"PSize_2", orvaimage_axis<&ImgHeadBlk::PixSiz, 2>, nullptr},
    {"SampleDistance", orvaimage_field<&ImgHeadBlk::SampleDistance>, nullptr},
    {"WaveLength", orvaimage_field<&ImgHeadBlk::WaveLength>, nullptr},
    {"DetectorRotation_1", orvaimage_axis<&ImgHeadBlk::DetRot, 1>, "deg"},
    {"DetectorRotation_2", orvaimage_axis<&ImgHeadBlk::DetRot, 2>, "deg"},
    {"DetectorRotation_3", orvaimage_axis<&ImgHeadBlk::DetRot, 3>, "deg"},
    {"BeamDistance", orvaimage_field<&ImgHeadBlk::BeamDistance>, nullptr},
    {"BeamCenter_1", orvaimage_axis<&ImgHeadBlk::BeamCenter, 1>, nullptr},
    {"BeamCenter_2", orvaimage_axis<&ImgHeadBlk::BeamCenter, 2>, nullptr},
    {"DetectorTilt_1", orvaimage_axis<&ImgHeadBlk::DetTilt, 1>, "deg"},
    {"DetectorTilt_2", orvaimage_axis<&ImgHeadBlk::DetTilt, 2>, "deg"},
    {"DetectorTilt_3", orvaimage_axis<&ImgHeadBlk::DetTilt, 3>, "deg"},
};

// Called after library calls whether they failed or not, so the error state follows the latest
// library code. The report function is stored with it and can turn the code into text later.
void orvaimage_external(int ErrorValue) {
  SetOrvaErrorExternal(ErrorValue, ReportOrvaImageError);
}

// Takes the mode from the command block again for every image that read_orva_image reads. The
// weighting is set as well, but only the interpolation mode is reported, from test level 2 on.
void orvaimage_set_interpolation(const CmdBlk* pcb) {
  const int mode = Ipolmode(pcb->AntiAliased.V ? IPOL_ANTIALIASED : IPOL_NORMAL);
  Ipolweight(pcb->VarianceWeight.V ? IPOL_WEIGHTED : IPOL_EQUAL);
  if (pcb->TestBit > 1) printf("Interpolation mode is set to %s.\n", Ipolmode2str(mode));
}

std::string ReportOrvaImageError(int ExternalError) {
  return olm_report_data_error(ExternalError);
}

// Returns a non-zero orientation number with Success, or 0 with an error status, never a mix of
// both. The upper limit is not tested here; balance_header_block checks the range 1 to 16.
int32_t orva_str2orientation(const char* text, int& status) {
  status = Success;
  int errval = 0;
  const int32_t number = raster_str2number(ORVAIMAGE_ORIENTATION_AXES, text, nullptr, &errval);
  if (number != 0 && errval == 0) return number;
  // Codes from RASTER_STR_CONVERSION upwards carry a number conversion error added to that base,
  // so the base is subtracted before translation. Should the remainder translate to Success,
  // InvalidOrientation replaces it, because the text still gave no number.
  if (errval >= RASTER_STR_CONVERSION) {
    status = errval2status(errval - RASTER_STR_CONVERSION);
    if (status == Success) status = InvalidOrientation;
  } else {
    status = InvalidOrientation;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Files

void OpenImageFile(CmdBlk* pcb, ImgBlk ib[], int blkno, const char* fname, int32_t FileNumber,
                   int32_t OpenMode, int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, "OpenImageFile", fname);
  const int testbit = orvaimage_testbit(pcb);
  if (testbit) printf(" %s (blkno = %d)\n", "OpenImageFile", blkno);
  if (testbit > 2) olmio_debug(1);

  // Image numbers for the substitution of header keys in the name (block 1
  // substitutes with image number 1).
  std::vector<int32_t> num;
  const bool numbers = blkno != 1 && hasreplacekey(fname);
  if (numbers) {
    try {
      num.assign(static_cast<size_t>(std::max(pcb->ImgBlkLen, 2)), 0);
    } catch (const std::bad_alloc&) {
      status = NotEnoughMemoryAvailable;
      return;
    }
    for (int k = 0; k < pcb->ImgBlkLen; k++) num[k] = ib[k].First.V;
    if (pcb->ImgBlkLen > 1 && !ib[1].First.I && ib[1].Stream >= 0) {
      int32_t lo = 1, hi = 0;
      SearchMinMaxImage(pcb, ib, 1, &lo, &hi, status);
      if (status != Success) return;
      SetOrvaError(ORVAIMAGE_MODULE, "OpenImageFile", fname);
      num[1] = ib[1].Inc.V > 0 ? lo : hi;
    }
  }

  char expanded[IO_len];
  if (!orvaimage_expand_name(pcb, ib, blkno, fname, FileNumber, numbers ? num.data() : nullptr,
                             true, expanded, status))
    return;
  char full[IO_len];
  // A name that fills the buffer may have been cut, and a cut name names another file.
  if (!filename_full(full, sizeof full, expanded) || std::strlen(full) >= sizeof full - 1) {
    SetOrvaErrorMessage(expanded);
    status = FileNameError;
    return;
  }

  orvaimage_output_settings(pcb);

  if (strcmp(full, DUMMYFILENAME) == 0) OpenMode |= IO_Dummy;
  ImgBlk& b = ib[blkno];
  b.StreamOpenMode = OpenMode;
  if (b.Stream >= 0) {
    status = FileAlreadyOpen;
    return;
  }
  b.FileNumber = FileNumber;
  std::snprintf(b.FileName, sizeof b.FileName, "%s", expanded);

  if (OpenMode & (IO_DontOpen | IO_Dummy)) return;
  const char* mode = nullptr;
  if (OpenMode & IO_Old) {
    if (!filename_exists(full)) {
      SetOrvaErrorMessage(full);
      status = FileNotFound;
      return;
    }
    mode = (OpenMode & IO_FileProtect) ? "read" : "old";
  } else if (OpenMode & IO_New) {
    mode = "new";
  } else {
    mode = (OpenMode & IO_FileProtect) ? "read" : "any";
  }

  int errval = RoutineSucceeded;
  int st = 0;
  int stream = olm_search_stream(full, mode, &errval, &st);
  orvaimage_external(errval);
  if (st == 0 && stream < 0) {
    const std::string target = orva_live_output_target(blkno, fname, full, mode);
    stream = olm_open_data_file(target.c_str(), mode, &errval, &st);
    orvaimage_external(errval);
    if (st == 0) orva_live_output_bind(stream, target, full);
  }
  if (st != 0) {
    SetOrvaErrorMessage(full);
    status = st;
    return;
  }
  b.Stream = stream;
}

void CloseImageFile(CmdBlk* pcb, ImgBlk ib[], int blkno, int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, "CloseImageFile", nullptr);
  if (orvaimage_testbit(pcb)) printf(" %s (blkno = %d)\n", "CloseImageFile", blkno);
  ImgBlk& b = ib[blkno];
  if (!(b.StreamOpenMode & (IO_DontOpen | IO_Dummy)) &&
      orvaimage_stream_can_be_closed(pcb, ib, blkno)) {
    int errval = RoutineSucceeded;
    int st = 0;
    olm_close_data_file(b.Stream, &errval, &st);
    orvaimage_external(errval);
    if (st != 0) {
      SetOrvaErrorMessage(b.FileName);
      status = st;
      return;
    }
    orva_live_output_closed(b.Stream, status);
  }
  b.Stream = -1;
  b.FileName[0] = '\0';
}

int AlreadyOpen(CmdBlk* pcb, ImgBlk ib[], int blkno, const char* fname, int32_t FileNumber,
                int& status) {
  status = Success;
  if (ib[blkno].Stream < 0) return 0;
  char expanded[IO_len];
  if (!orvaimage_expand_name(pcb, ib, blkno, fname, FileNumber, nullptr, false, expanded, status)) {
    status = Success;
    return 0;
  }
  return filename_compare(expanded, ib[blkno].FileName) == 0 ? 1 : 0;
}

void SearchMinMaxImage(CmdBlk* pcb, ImgBlk ib[], int blkno, int32_t* pMinImage, int32_t* pMaxImage,
                       int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, "SearchMinMaxImage", nullptr);
  if (orvaimage_testbit(pcb)) printf(" %s (blkno = %d)\n", "SearchMinMaxImage", blkno);
  const ImgBlk& b = ib[blkno];
  if (orvaimage_no_file(b.StreamOpenMode)) {
    *pMinImage = 1;
    *pMaxImage = 0;
    return;
  }
  int errval = RoutineSucceeded;
  int st = 0;
  olm_search_minmax_number(b.Stream, b.Memory.V, pMinImage, pMaxImage, &errval, &st);
  orvaimage_external(errval);
  if (st != 0) {
    SetOrvaErrorMessage(b.FileName);
    status = st;
    return;
  }
  // Behind damage in the file the next image is taken as there: reading it
  // fails, so that a run reports the damage instead of passing over it.
  if (*pMaxImage >= *pMinImage && *pMaxImage < INT32_MAX && olm_damaged_position(b.Stream) >= 0) {
    ++*pMaxImage;
  }
}

// ---------------------------------------------------------------------------
// Images

namespace {

// alloc_image_memory, with the pixels copied from `from` (Dim[1] * Dim[2]
// values) instead of set to one value when it is given: a stored image is
// written into its memory once; or with the pixels of `take` (as many), whose
// array becomes the image's.
void orvaimage_alloc(const int32_t Dim[], ImgHeadBlk* pihb, const float* from,
                     std::vector<float>* take, float initdval, int initdflag, int var,
                     float initvval, int initvflag, int& status) {
  status = Success;
  pihb->LoopCount = 0;
  pihb->ActualLoopCount = 0;
  pihb->Dim[0] = 2;
  pihb->Dim[1] = Dim[1];
  pihb->Dim[2] = Dim[2];
  // The arrays keep their memory: a series of equal frames reuses it (see
  // free_image_memory) instead of mapping fresh pages for every frame. An
  // array to be sized without a value that has the size already is kept as
  // it is (its values are the caller's to set).
  const uint64_t count =
      Dim[1] < 0 || Dim[2] < 0 ? 0 : static_cast<uint64_t>(Dim[1]) * static_cast<uint64_t>(Dim[2]);
  if (take || from || initdflag || count == 0 || pihb->Data.size() != count) pihb->Data.clear();
  if (!var || initvflag || count == 0 || pihb->VarDat.size() != count) pihb->VarDat.clear();
  if (!var) std::vector<float>().swap(pihb->VarDat);
  pihb->ImgByteLen = 0;
  if (Dim[1] < 0 || Dim[2] < 0) {
    orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_MODULE, "alloc_image_memory",
              "negative image dimensions", status);
    return;
  }
  if (count == 0) return;
  try {
    fault_before_growth();
    // Without a value the arrays are sized (zeros where they grow, the cheapest way to size them).
    if (take) {
      pihb->Data.swap(*take);
    } else if (from) {
      bigmem_reserve(pihb->Data, count);
      pihb->Data.assign(from, from + count);
    } else if (initdflag) {
      bigmem_reserve(pihb->Data, count);
      pihb->Data.assign(count, initdval);
    } else {
      bigmem_reserve(pihb->Data, count);
      pihb->Data.resize(count);
    }
    if (var) {
      fault_before_growth();
      bigmem_reserve(pihb->VarDat, count);
      if (initvflag) {
        pihb->VarDat.assign(count, initvval);
      } else {
        pihb->VarDat.resize(count);
      }
    }
  } catch (const std::exception&) {
    pihb->Data = std::vector<float>();
    pihb->VarDat = std::vector<float>();
    char message[64];
    std::snprintf(message, sizeof message, "ERROR: Failed to allocate %lu bytes\n",
                  static_cast<unsigned long>(count * sizeof(float)));
    orva_fail(NotEnoughMemoryAvailable, ORVAIMAGE_MODULE, "alloc_image_memory", message, status);
    return;
  }
  pihb->ImgByteLen = count * sizeof(float);
}

}  // namespace

void alloc_image_memory(CmdBlk* /*pcb*/, const int32_t Dim[], ImgHeadBlk* pihb, float initdval,
                        int initdflag, int var, float initvval, int initvflag, int& status) {
  orvaimage_alloc(Dim, pihb, nullptr, nullptr, initdval, initdflag, var, initvval, initvflag,
                  status);
}

void balance_header_block(CmdBlk* pcb, int blkno, const int32_t num[], ImgBlk ib[],
                          ImgHeadBlk ihb[], int& status) {
  status = Success;
  ImgHeadBlk& h = ihb[blkno];
  const ImgBlk& b = ib[blkno];

  char valname[16];
  char errname[16];
  if (blkno == 0) {
    std::snprintf(valname, sizeof valname, "oval");
    std::snprintf(errname, sizeof errname, "oerr");
  } else {
    std::snprintf(valname, sizeof valname, "i%uval", static_cast<unsigned>(blkno));
    std::snprintf(errname, sizeof errname, "i%uerr", static_cast<unsigned>(blkno));
  }

  h.ImNum = num[blkno];
  h.Stream = b.Stream;
  h.StreamOpenMode = b.StreamOpenMode;

  for (int k = 0; k < 3; k++) {
    if (!b.Dim[k].I) continue;
    const int32_t v = longkeyvalue(b.Dim[k].V, pcb, ib, num, blkno, status);
    if (status != Success) return;
    h.Dim[k] = v;
  }

  if (!orvaimage_option(b.MinClip, h.MinClip, pcb, ib, num, blkno, status) ||
      !orvaimage_option(b.MaxClip, h.MaxClip, pcb, ib, num, blkno, status) ||
      !orvaimage_option(b.Const, h.Const, pcb, ib, num, blkno, status) ||
      !orvaimage_option(b.Factor, h.Factor, pcb, ib, num, blkno, status))
    return;

  if (!orvaimage_program(b.Val, h.Val, valname, valname, errname, 1, pcb, ib, num, blkno, status) ||
      !orvaimage_program(b.ErrVal, h.ErrVal, errname, valname, errname, 2, pcb, ib, num, blkno,
                         status))
    return;

  for (int k = 0; k < 3; k++) {
    if (!orvaimage_option(b.Bin[k], h.Bin[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.Gnaw[k], h.Gnaw[k], pcb, ib, num, blkno, status))
      return;
    if (blkno == 0 && !orvaimage_option(pcb->Shift[k], h.Shift[k], pcb, ib, num, blkno, status))
      return;
  }

  // Dummy rules: header first, then the options.
  if (!h.Dummy.I) {
    h.Dummy = {0.0f, 1};
    h.DDummy = {0.1f, 1};
  } else if (!h.DDummy.I) {
    h.DDummy = {DDSET(h.Dummy.V), 1};
  } else {
    h.DDummy.V = std::max(h.DDummy.V, DDSET(h.Dummy.V));
  }
  if (b.Dummy.I) {
    const float v = floatkeyvalue(b.Dummy.V, pcb, ib, num, blkno, status);
    if (status != Success) return;
    h.Dummy = {v, -1};
    h.DDummy = {DDSET(v), -1};
  }
  if (!orvaimage_option(b.DDummy, h.DDummy, pcb, ib, num, blkno, status)) return;

  // A calibration file: over the header's geometry, under the options.
  orva_geometry_poni(b, h, status);
  if (status != Success) return;

  for (IO_float& offset : h.Offset)
    if (!offset.I) offset = {0.0f, 1};

  for (int k = 0; k < 3; k++) {
    if (!orvaimage_option(b.Offset[k], h.Offset[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.Center[k], h.Center[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.BeamCenter[k], h.BeamCenter[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.BinSiz[k], h.BinSiz[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.PixSiz[k], h.PixSiz[k], pcb, ib, num, blkno, status))
      return;
    if (b.AxisType[k].I) h.AxisType[k] = {b.AxisType[k].V, -1};
  }
  if (!orvaimage_option(b.SampleDistance, h.SampleDistance, pcb, ib, num, blkno, status) ||
      !orvaimage_option(b.BeamDistance, h.BeamDistance, pcb, ib, num, blkno, status) ||
      !orvaimage_option(b.WaveLength, h.WaveLength, pcb, ib, num, blkno, status))
    return;
  for (int k = 0; k < 4; k++) {
    if (!orvaimage_option(b.DetRot[k], h.DetRot[k], pcb, ib, num, blkno, status) ||
        !orvaimage_option(b.DetTilt[k], h.DetTilt[k], pcb, ib, num, blkno, status))
      return;
  }

  const struct {
    const IO_line& option;
    IO_line& field;
  } lines[] = {{b.Title, h.Title}, {b.Time, h.Time}};
  for (const auto& line : lines) {
    if (!line.option.I) continue;
    linekeyvalue(line.field.V, sizeof line.field.V, line.option.V, 0, pcb, ib, num, blkno, status);
    if (status != Success) return;
    line.field.I = -1;
  }

  if (b.Orientation.I) {
    char text[IO_len];
    linekeyvalue(text, sizeof text, b.Orientation.V, 0, pcb, ib, num, blkno, status);
    if (status != Success) return;
    const int32_t ori = orva_str2orientation(text, status);
    if (status != Success) {
      SetOrvaErrorMessage(b.Orientation.V);
      return;
    }
    h.Orientation = {ori, -1};
    h.rori = ori;
  }

  if (b.Projection.I) h.Projection = {b.Projection.V, -1};

  // The geometry can only be completed in an image orientation.
  if (h.Orientation.V < 1 || h.Orientation.V > ORVAIMAGE_MAX_ORIENTATION) {
    status = InvalidOrientation;
    return;
  }
  orva_complete_params(pcb, &h, status);
  if (status == Success && blkno >= 1) orva_geometry_warn(b, h, blkno);
}

void BalanceHeaderBlock(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                        int& status) {
  balance_header_block(pcb, blkno, num, ib, ihb, status);
}

int read_orva_image(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    int DontRead, int& status) {
  status = Success;
  const int testbit = orvaimage_testbit(pcb);
  if (testbit) printf(" %s (blkno = %d)\n", "read_orva_image", blkno);
  ImgHeadBlk& h = ihb[blkno];
  const ImgBlk& b = ib[blkno];
  const int32_t n = num[blkno];
  const int32_t m = b.Memory.V;
  const int32_t mode = b.StreamOpenMode;

  init_header_block(ihb, blkno);
  h.ImNum = n;
  orvaimage_set_interpolation(pcb);

  if (!orvaimage_no_file(mode)) {
    if (b.Stream < 0) {
      status = FileMustBeOpen;
      return 0;
    }
    int errval = RoutineSucceeded;
    int st = 0;
    if (pcb->PassHeader.V) {
      char name[16];
      orva_header_list_name(blkno, name, sizeof name);
      if (!olm_new_header(name)) {
        SetOrvaErrorMessage(name);
        status = NotEnoughMemoryAvailable;
        return 0;
      }
      std::snprintf(h.Header.V, sizeof h.Header.V, "%s", name);
      h.Header.I = 1;
      const int found = olm_read_header(b.Stream, n, m, name, &errval, &st);
      orvaimage_external(errval);
      if (st != 0) {
        SetOrvaErrorMessage(name);
        status = st;
        return found;
      }
    }

    int32_t dim[4];
    const int found = orvaimage_read_dimension(b.Stream, n, m, dim, st);
    if (st != 0) {
      h.Dim[0] = h.Dim[1] = h.Dim[2] = 0;
      status = st;
      return found;
    }
    h.Dim[0] = 2;
    h.Dim[1] = dim[1];
    h.Dim[2] = dim[2];
    h.ImgByteLen = static_cast<size_t>(std::max(0, dim[1])) * std::max(0, dim[2]) * sizeof(float);

    if (!orvaimage_read_keys(b.Stream, n, m, h, status)) return 1;

    // The history lines of the first input; a failure here loses no data.
    if (blkno == 1) {
      olm_read_header_history(b.Stream, n, m, ORVAIMAGE_HISTORY_KEY, &errval, &st);
      orvaimage_external(errval);
    }
  }

  if (testbit > 1) {
    printf(" -- olm_read_header_... (blkno=%d)\n", blkno);
    PrintImageHeaderBlock(&h);
  }

  balance_header_block(pcb, blkno, num, ib, ihb, status);
  if (status != Success) return 1;

  if (h.Orientation.V < 1 || h.Orientation.V > ORVAIMAGE_MAX_ORIENTATION) {
    status = InvalidOrientation;
    return 1;
  }

  const bool read = !DontRead && !(mode & (IO_DontReadData | IO_DontReadWrite));
  if (read) {
    const int var = pcb->CreateVariance.V ? 1 : 0;
    if (mode & IO_Dummy) {
      alloc_image_memory(pcb, h.Dim, &h, h.Dummy.V, 1, var, 0.0f, 1, status);
      if (status != Success) return 1;
    } else {
      int varexists = 0;
      if (var && m > 0 && !orvaimage_variance_block(b.Stream, n, m, h, varexists, status)) return 1;
      // The stored array is read before the image memory is allocated: a header that
      // promises more than its file holds fails here, without asking for that memory.
      // An array read ahead (OrvaPipeline) takes the place of the read.
      std::vector<float> ahead;
      int taken = orva_read_ahead_take(blkno, b.Stream, b.FileName, n, m, h.Dim, ahead);
      // Else the arrays kept from the block's image before, when they have this image's size.
      if (!taken)
        taken = orva_read_kept(blkno, b.Stream, n, m, h.Dim, varexists != 0, ahead, h.VarDat);
      const float* stored = nullptr;
      if (!taken) {
        stored = orvaimage_read_stored(b.Stream, n, m, h.Dim, status);
        if (!stored) return 1;
      }
      // Variances read ahead become the variance array as they are (not sized with zeros
      // first); their read's messages come after the pixels' memory, as one thread's read.
      OrvaAheadResult vahead;
      if (varexists)
        orva_read_ahead_claim(blkno, b.Stream, b.FileName, n, -m, h.Dim, h.VarDat, vahead);
      orvaimage_alloc(h.Dim, &h, stored, taken ? &ahead : nullptr, 0.0f, 0, var, 0.0f,
                      varexists ? 0 : 1, status);
      if (status != Success) return 1;
      const bool vtaken = vahead.taken;
      orva_read_ahead_pass_on(vahead);
      if (varexists && !vtaken && !orvaimage_read_array(b.Stream, n, -m, h.VarDat, status))
        return 1;
    }
  }

  condition_2d(&h, h.MinClip, h.MaxClip, h.Gnaw[1], h.Gnaw[2], h.Bin[1], h.Bin[2], h.Val, h.ErrVal,
               h.Factor, h.Const, b.Ave.V, read ? 0 : 1, testbit, status);
  if (status != Success) return 1;

  h.I = 1;
  return 1;
}

// Reads header and pixels. Setting the routine name here lets errors from the shared function
// appear under the name the caller used.
int ReadImage(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
              int& status) {
  SetOrvaError(ORVAIMAGE_MODULE, "ReadImage", nullptr);
  if (orvaimage_testbit(pcb)) printf(" %s (blkno = %d)\n", "ReadImage", blkno);
  return read_orva_image(pcb, ib, blkno, num, ihb, 0, status);
}

// Same path as ReadImage with DontRead set, so options and conditioning are applied to the header
// in the same way, without loading pixels.
int ReadImageHeader(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    int& status) {
  SetOrvaError(ORVAIMAGE_MODULE, "ReadImageHeader", nullptr);
  if (orvaimage_testbit(pcb)) printf(" %s (blkno = %d)\n", "ReadImageHeader", blkno);
  return read_orva_image(pcb, ib, blkno, num, ihb, 1, status);
}

int ReadImageDimension(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], int32_t* pDim_1, int32_t* pDim_2,
                       int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, "ReadImageDimension", nullptr);
  ImgBlk* ib = pcb->ib;
  const ImgBlk& b = ib[blkno];
  const ImgHeadBlk& h = ihb[blkno];
  *pDim_1 = -1;
  *pDim_2 = -1;

  std::vector<int32_t> num;
  try {
    num.resize(static_cast<size_t>(std::max(pcb->ImgBlkLen, blkno + 1)));
  } catch (const std::bad_alloc&) {
    char message[64];
    std::snprintf(
        message, sizeof message, "ERROR: Failed to allocate %lu bytes\n",
        static_cast<unsigned long>(std::max(pcb->ImgBlkLen, blkno + 1) * sizeof(int32_t)));
    SetOrvaErrorMessage(message);
    status = NotEnoughMemoryAvailable;
    return 0;
  }
  for (size_t k = 0; k < num.size(); k++) num[k] = ihb[k].ImNum;

  bool known = false;
  if ((!b.Dim[1].I || !b.Dim[2].I) && !orvaimage_no_file(b.StreamOpenMode) && b.Stream >= 0) {
    int32_t dim[4];
    int st = 0;
    const int found = orvaimage_read_dimension(b.Stream, h.ImNum, b.Memory.V, dim, st);
    if (found && st != 0) {
      status = st;
      return 0;
    }
    if (found) {
      *pDim_1 = dim[1];
      *pDim_2 = dim[2];
      known = true;
    }
  }
  if (b.Dim[1].I) {
    *pDim_1 = longkeyvalue(b.Dim[1].V, pcb, ib, num.data(), blkno, status);
    if (status != Success) return 0;
  }
  if (b.Dim[2].I) {
    *pDim_2 = longkeyvalue(b.Dim[2].V, pcb, ib, num.data(), blkno, status);
    if (status != Success) return 0;
  }
  return (known || (b.Dim[1].I && b.Dim[2].I)) ? 1 : 0;
}

namespace {

// Common part of the three key readers: 1 when the key was found and read.
template <typename Reader>
int orvaimage_read_header_key(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* routine,
                              const char* keyword, Reader read, int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, routine, keyword);
  const ImgHeadBlk& h = ihb[blkno];
  // Stream and image number come from the header block, so the block must have been filled by a
  // read or balance call first. A block without a file counts as "key not found", with status
  // Success.
  if (orvaimage_no_file(h.StreamOpenMode) || h.Stream < 0) return 0;
  int errval = RoutineSucceeded;
  int st = 0;
  const int found = read(h.Stream, h.ImNum, pcb->ib[blkno].Memory.V, &errval, &st);
  orvaimage_external(errval);
  // Not found and failed both return 0; only status tells them apart. It stays Success for an
  // absent key and holds the error when the value could not be converted.
  if (!found) return 0;
  if (st != 0) {
    status = st;
    return 0;
  }
  return 1;
}

}  // namespace

// No buffer size is passed, so Value must have room for whatever line the library writes; the
// reads in orvaimage_read_keys use buffers of IO_len characters.
int ReadHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, char* Value,
                   int& status) {
  const int found = orvaimage_read_header_key(
      pcb, blkno, ihb, "ReadHeaderLine", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        return olm_read_header_line(s, n, m, keyword, Value, e, st);
      },
      status);
  if (found && pcb->TestBit) printf(" %s = %s\n", keyword, Value);
  return found;
}

// The lambda adapts the typed library call to the common reader, which supplies stream, image and
// chain. Value has meaning only when 1 is returned.
int ReadHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float* Value,
                    int& status) {
  const int found = orvaimage_read_header_key(
      pcb, blkno, ihb, "ReadHeaderFloat", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        return olm_read_header_float(s, n, m, keyword, Value, e, st);
      },
      status);
  if (found && pcb->TestBit) printf(" %s = %g\n", keyword, static_cast<double>(*Value));
  return found;
}

int ReadHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, int32_t* Value,
                   int& status) {
  const int found = orvaimage_read_header_key(
      pcb, blkno, ihb, "ReadHeaderLong", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        return olm_read_header_long(s, n, m, keyword, Value, e, st);
      },
      status);
  if (found && pcb->TestBit) printf(" %s = %ld\n", keyword, static_cast<long>(*Value));
  return found;
}
