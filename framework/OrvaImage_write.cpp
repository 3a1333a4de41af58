// OrvaImage: creating output images from a template and the output options,
// and writing them: conditioning, the mark in the dummy pixels, the header
// keys in their fixed order, the data and the variances.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "datalib/bigmem.h"
#include "datalib/filename.h"
#include "datalib/ipol.h"
#include "datalib/olmio/olmio.h"
#include "framework/OrvaError.h"
#include "framework/OrvaHint.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaImage_keys.h"
#include "framework/OrvaRoutine.h"

namespace {

constexpr const char* ORVAIMAGE_MODULE = "OrvaImage";
// Value of an unknown variance, and the tolerance of its test.
constexpr float ORVAIMAGE_VARDUMMY = -1.0f;
// mark_float_2d adds half of this to the dummy, so marked variance pixels hold -1 + 0.05 = -0.95,
// which still lies within the tolerance of -1.
constexpr float ORVAIMAGE_VARDDUMMY = 0.1f;
// Compression after a data write ("None").
constexpr int ORVAIMAGE_NO_COMPRESSION = 1;

// ---------------------------------------------------------------------------
// The mark: 8 columns by 80 rows. Glyphs of 3 x 5 cells run along the rows,
// one glyph every 6 rows; each glyph sits in columns 0..2 and mirrored in
// columns 5..7.

constexpr int ORVAIMAGE_MARK_COLUMNS = 8;
// The 13 characters of the text start at rows 0, 6, ..., 72, so the last glyph ends at row 76 and
// rows 77 to 79 stay clear. A longer text would be cut at row 80.
constexpr int ORVAIMAGE_MARK_ROWS = 80;
constexpr char ORVAIMAGE_MARK_TEXT[] = "TARVEX TARVEX";

// Rows of a glyph, top row first; bit 2 is the left column.
struct OrvaImageGlyph {
  char c;
  unsigned char rows[5];
};
constexpr OrvaImageGlyph ORVAIMAGE_GLYPHS[] = {
    {'T', {7, 2, 2, 2, 2}}, {'A', {2, 5, 7, 5, 5}}, {'R', {6, 5, 6, 5, 5}}, {'V', {5, 5, 5, 5, 2}},
    {'E', {7, 4, 6, 4, 7}}, {'X', {5, 5, 2, 5, 5}}, {' ', {0, 0, 0, 0, 0}},
};

using OrvaImageMark = std::array<std::array<bool, ORVAIMAGE_MARK_COLUMNS>, ORVAIMAGE_MARK_ROWS>;

// Evaluated at compile time, so the pattern costs nothing at run time and an index outside the
// array would stop the build.
constexpr OrvaImageMark orvaimage_build_mark() {
  OrvaImageMark mark{};
  for (int g = 0; ORVAIMAGE_MARK_TEXT[g] != '\0'; g++) {
    const unsigned char* rows = nullptr;
    for (const OrvaImageGlyph& glyph : ORVAIMAGE_GLYPHS)
      if (glyph.c == ORVAIMAGE_MARK_TEXT[g]) rows = glyph.rows;
    // A character without a glyph still uses up its 6 rows, because the row is derived from the
    // position g in the text.
    if (!rows) continue;
    for (int r = 0; r < 5; r++) {
      const int row = g * 6 + r;
      if (row >= ORVAIMAGE_MARK_ROWS) break;
      for (int c = 0; c < 3; c++) {
        // Column 0 takes bit 2. For the value 6 (binary 110) columns 0 and 1 are set and column 2
        // is clear.
        const bool set = (rows[r] >> (2 - c)) & 1;
        mark[row][c] = set;
        // The mirrored copy puts column 0 into 7 and column 2 into 5, which leaves columns 3 and 4
        // clear between the two copies.
        mark[row][ORVAIMAGE_MARK_COLUMNS - 1 - c] = set;
      }
    }
  }
  return mark;
}

constexpr OrvaImageMark ORVAIMAGE_MARK = orvaimage_build_mark();

// ---------------------------------------------------------------------------

void orvaimage_reset_conditioning(ImgHeadBlk& h) {
  // Neutral values: the clip limits span the float range, and the factor 1 and constant 0 change
  // nothing. The second member 0 marks each record as not set.
  h.MinClip = {-ORVAIMAGE_MAXFLOAT, 0};
  h.MaxClip = {ORVAIMAGE_MAXFLOAT, 0};
  h.Const = {0.0f, 0};
  h.Factor = {1.0f, 0};
  // The pointers are overwritten without num_rmprog, so a program still held by the block has to
  // be released beforehand, as free_image_memory does.
  h.Val = {nullptr, 0};
  h.ErrVal = {nullptr, 0};
  for (int k = 0; k < 3; k++) {
    // Index 0 gets 2 in these three arrays and does not stand for an axis: WriteImage hands only
    // indices 1 and 2 of Bin and Gnaw to condition_2d, and those start as bin 1 and gnaw 0.
    h.Bin[k] = {k == 0 ? 2 : 1, 0};
    h.Gnaw[k] = {k == 0 ? 2 : 0, 0};
    h.Shift[k] = {k == 0 ? 2.0f : 0.0f, 0};
  }
}

// Copies a record only when it is set, so an unset input leaves the output's value and flag alone.
// A non-zero flag of another value becomes 1.
template <typename Record>
void orvaimage_copy_set(const Record& in, Record& out) {
  if (!in.I) return;
  out = in;
  out.I = 1;
}

bool orvaimage_no_file(int32_t mode) {
  return (mode & ORVAIMAGE_NO_FILE) != 0;
}

// Common start of the Write... functions: declares the routine and tells
// whether anything is to be written.
bool orvaimage_write_start(const ImgHeadBlk& h, const char* routine, const char* keyword,
                           int& status) {
  status = Success;
  SetOrvaError(ORVAIMAGE_MODULE, routine, keyword);
  // This test comes before the no-file test, so a block without a header is an error even when
  // nothing would be written. In no-file mode the result is false with status Success, and the
  // callers simply return.
  if (!h.I) {
    status = HeaderNotInitialized;
    return false;
  }
  return !orvaimage_no_file(h.StreamOpenMode);
}

// Records a library call's error value and turns its status into ours.
bool orvaimage_library(int errval, int st, int& status) {
  // The library's error value is recorded on success too. On success status is left as it was, so
  // the caller must have set it before.
  orvaimage_external(errval);
  if (st == 0) return true;
  status = st;
  return false;
}

// Writes an array into image n, chain chain, with the output compression.
bool orvaimage_write_array(const CmdBlk* pcb, int stream, int32_t n, int32_t chain,
                           const int32_t Dim[], const std::vector<float>& values, int& errval,
                           int& status) {
  int st = 0;
  // The compression is a setting of the library, not an argument of the write. It is therefore set
  // just for this call and put back before the result is checked, so that a failed write does not
  // leave it switched on.
  olm_set_datacompression(pcb->OutputCompression.V);
  olm_write_data(stream, n, chain, Dim, values.empty() ? nullptr : values.data(), OLM_MT_FLOAT,
                 &errval, &st);
  olm_set_datacompression(ORVAIMAGE_NO_COMPRESSION);
  return orvaimage_library(errval, st, status);
}

}  // namespace

// Fills an output block from a template. Stream and open mode are reset here, so the caller has to
// set them afterwards, and the template's conditioning is replaced by neutral values instead of
// being inherited.
void template_header_block(int32_t ImageNumber, int32_t LoopCount, int32_t ActualLoopCount,
                           size_t ImgByteLen, const int32_t Dim[], const float* Data,
                           const ImgHeadBlk* pin, ImgHeadBlk* pout) {
  ImgHeadBlk& h = *pout;
  h.ImNum = ImageNumber;
  h.Stream = -1;
  h.StreamOpenMode = 0;
  h.LoopCount = LoopCount;
  h.ActualLoopCount = ActualLoopCount;
  h.ImgByteLen = ImgByteLen;
  for (int k = 0; k < 3; k++) h.Dim[k] = Dim[k];
  // ImgByteLen counts bytes, so 4096 bytes give 1024 floats. Without Data the block gets an empty
  // array, whatever ImgByteLen says.
  if (Data)
    h.Data.assign(Data, Data + ImgByteLen / sizeof(float));
  else
    h.Data = std::vector<float>();
  h.DoNotScale = pin->DoNotScale;
  if (pin->Header.I) {
    // Only the name of the list is copied, not the list. If block 0 holds "i1", free_image_memory
    // compares it with its own name "i0", finds a difference and leaves the list alone.
    std::snprintf(h.Header.V, sizeof h.Header.V, "%s", pin->Header.V);
    h.Header.I = 1;
  }
  h.rori = 1;
  orvaimage_reset_conditioning(h);
  orvaimage_copy_set(pin->Dummy, h.Dummy);
  orvaimage_copy_set(pin->DDummy, h.DDummy);
  orvaimage_copy_set(pin->Title, h.Title);
  orvaimage_copy_set(pin->Time, h.Time);
  geo_header_copy(pin, pout);
}

namespace {

// Whether the size of a new image can be made: 1 x 1 pixels at least, no
// more than a data block holds, its arrays (pixels, and variances when var)
// within half the memory available (the loop may hold a second output image
// while one is written, and the input besides). Else the status (OutOfRange,
// NotEnoughMemoryAvailable) and a message that names the option of the block
// (-odim, -i1dim, ...) or the header keys the size came from.
// The largest arrays that passed the memory test: a series of frames of one
// size holds them from frame to frame, so they are not tested again against
// the memory the run itself takes meanwhile.
uint64_t orvaimage_fitting_bytes = 0;

bool orvaimage_size_ok(const ImgBlk& b, int blkno, const int32_t Dim[], int var, int& status) {
  const std::string option =
      b.Dim[1].I || b.Dim[2].I ? orva_block_option(blkno, "dim") : "Dim_1 Dim_2";
  const char* source = option.c_str();
  const int32_t dim[3] = {2, Dim[1], Dim[2]};
  const uint64_t count = olm_dim_product(dim);
  const uint64_t bytes = count * sizeof(float) * (var ? 2u : 1u);
  const uint64_t available = bytes > orvaimage_fitting_bytes ? bigmem_available() : UINT64_MAX;
  char message[256];
  if (Dim[1] < 1 || Dim[2] < 1) {
    std::snprintf(message, sizeof message, "%s %ld %ld: an image needs at least 1 x 1 pixels",
                  source, static_cast<long>(Dim[1]), static_cast<long>(Dim[2]));
    status = OutOfRange;
  } else if (count == 0) {
    std::snprintf(message, sizeof message,
                  "%s %ld %ld: %llu pixels, more than a data block holds (%lu)", source,
                  static_cast<long>(Dim[1]), static_cast<long>(Dim[2]),
                  static_cast<unsigned long long>(static_cast<uint64_t>(Dim[1]) *
                                                  static_cast<uint64_t>(Dim[2])),
                  static_cast<unsigned long>(UINT32_MAX));
    status = OutOfRange;
  } else if (bytes > available / 2) {
    std::snprintf(message, sizeof message,
                  "%s %ld %ld: the image needs %llu bytes, more than half the memory "
                  "available (%llu bytes)",
                  source, static_cast<long>(Dim[1]), static_cast<long>(Dim[2]),
                  static_cast<unsigned long long>(bytes),
                  static_cast<unsigned long long>(available));
    status = NotEnoughMemoryAvailable;
  } else {
    orvaimage_fitting_bytes = std::max(orvaimage_fitting_bytes, bytes);
    return true;
  }
  SetOrvaErrorMessage(message);
  return false;
}

}  // namespace

// Fills in only what is not set. Dummy has to come before DDummy, because the default tolerance is
// derived from the dummy value, whether given or just defaulted.
void set_output_header_defaults(ImgHeadBlk* pihb) {
  if (!pihb->Dummy.I) pihb->Dummy = {0.0f, 1};
  if (!pihb->DDummy.I) pihb->DDummy = {DDSET(pihb->Dummy.V), 1};
  for (int k = 1; k < 3; k++)
    if (!pihb->Offset[k].I) pihb->Offset[k] = {0.0f, 1};
}

namespace {

// Whether a new image of block blkno gets a variance array.
int orvaimage_new_variance(const CmdBlk* pcb, const ImgBlk ib[], int blkno) {
  return (pcb->CreateVariance.V && ib[blkno].Memory.V > 0) ? 1 : 0;
}

// new_image_header; with arrays, the size is checked for the arrays to come
// before anything is written (orvaimage_size_ok).
void orvaimage_new_header(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[],
                          ImgHeadBlk ihb[], const ImgHeadBlk* pTemplate,
                          OrvaImageFunction InitFunction, bool arrays, int& status) {
  status = Success;
  if (pcb->TestBit) printf(" %s (blkno = %d)\n", "new_image_header", blkno);
  ImgHeadBlk& h = ihb[blkno];
  const ImgBlk& b = ib[blkno];
  const int32_t n = num[blkno];
  const int32_t m = b.Memory.V;

  init_header_block(ihb, blkno);
  if (pTemplate) template_header_block(n, 0, 0, 0, pTemplate->Dim, nullptr, pTemplate, &h);

  balance_header_block(pcb, blkno, num, ib, ihb, status);
  if (status != Success) return;

  if (InitFunction) {
    InitFunction(pcb, num, ihb, status);
    if (status != Success) return;
  }

  if (h.Orientation.V < 1 || h.Orientation.V > ORVAIMAGE_MAX_ORIENTATION) {
    status = InvalidOrientation;
    return;
  }
  // Checked before anything is allocated or written.
  const int var = orvaimage_new_variance(pcb, ib, blkno);
  if (arrays && !(b.StreamOpenMode & IO_DontReadData) &&
      !orvaimage_size_ok(b, blkno, h.Dim, var, status))
    return;

  h.Stream = b.Stream;
  h.StreamOpenMode = b.StreamOpenMode;
  if (h.StreamOpenMode & IO_FileProtect) {
    SetOrvaErrorMessage(b.FileName);
    status = FileProtected;
    return;
  }
  if (orvaimage_no_file(h.StreamOpenMode)) {
    h.I = 1;
    return;
  }
  if (h.Stream < 0) return;

  int errval = RoutineSucceeded;
  int st = 0;
  const int exists = olm_test_header(h.Stream, n, m, &errval, &st);
  if (!orvaimage_library(errval, st, status)) return;
  if (exists && (h.StreamOpenMode & IO_ImageProtect)) {
    SetOrvaErrorMessage(b.FileName);
    status = ImageProtected;
    return;
  }
  h.I = 1;
  if (pTemplate && pTemplate->Header.I) {
    olm_write_header(h.Stream, n, m, pTemplate->Header.V, &errval, &st);
    if (!orvaimage_library(errval, st, status)) {
      SetOrvaErrorMessage(pTemplate->Header.V);
      return;
    }
  }
}

}  // namespace

void orva_image_size_reset() {
  orvaimage_fitting_bytes = 0;
}

void new_image_header(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                      const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status) {
  orvaimage_new_header(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, false, status);
}

namespace {

// Whether the image loop leaves the fill of its new output images to the
// function (ImageLoopWritesNewImages).
bool orvaimage_loop_unfilled = false;

// The arrays of the loop's last output image, at their size
// (orva_loop_keep_arrays).
struct OrvaSpareArrays {
  std::vector<float> data, var;
};

OrvaSpareArrays& orvaimage_spare_arrays() {
  static OrvaSpareArrays a;
  return a;
}

// arrays: an image with arrays (interpolation modes, size checks); allocate:
// the arrays are made here (else the caller makes them); fill: they get their
// values (else they are sized and marked Unfilled).
void orvaimage_new_image(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                         const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction,
                         const char* routine, bool arrays, bool allocate, bool fill, int& status) {
  status = Success;
  char full[IO_len];
  const char* name = filename_full(full, sizeof full, ib[blkno].FileName);
  SetOrvaError(ORVAIMAGE_MODULE, routine, name ? name : ib[blkno].FileName);
  if (pcb->TestBit) printf(" %s (blkno = %d)\n", routine, blkno);
  if (arrays) orvaimage_set_interpolation(pcb);
  orvaimage_new_header(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, arrays, status);
  if (status != Success || !arrays) return;
  ImgHeadBlk& h = ihb[blkno];
  if (h.StreamOpenMode & IO_DontReadData || !allocate) return;
  const int var = orvaimage_new_variance(pcb, ib, blkno);
  const int flag = fill ? 1 : 0;
  // Arrays not filled here: those of the last output image serve when they have the size.
  if (!fill) {
    OrvaSpareArrays& kept = orvaimage_spare_arrays();
    h.Data.swap(kept.data);
    h.VarDat.swap(kept.var);
  }
  alloc_image_memory(pcb, h.Dim, &h, h.Dummy.V, flag, var, ORVAIMAGE_VARDUMMY, flag, status);
  if (status == Success && !fill) h.Unfilled = OrvaUnfilled{true, h.Dummy.V, ORVAIMAGE_VARDUMMY};
}

}  // namespace

void NewImage(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
              const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status) {
  orvaimage_new_image(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, "NewImage", true, true,
                      true, status);
}

void NewImageWithoutArrays(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[],
                           ImgHeadBlk ihb[], const ImgHeadBlk* pTemplate,
                           OrvaImageFunction InitFunction, int& var, int& status) {
  var = orvaimage_new_variance(pcb, ib, blkno);
  orvaimage_new_image(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, "NewImage", true, false,
                      true, status);
}

void ImageLoopWritesNewImages(int on) {
  orvaimage_loop_unfilled = on != 0;
}

void orva_loop_new_image(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                         const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status) {
  orvaimage_new_image(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, "NewImage", true, true,
                      !orvaimage_loop_unfilled, status);
}

void orva_image_fill_pending(ImgHeadBlk& h) {
  if (!h.Unfilled.pending) return;
  std::fill(h.Data.begin(), h.Data.end(), h.Unfilled.data);
  std::fill(h.VarDat.begin(), h.VarDat.end(), h.Unfilled.var);
  h.Unfilled.pending = false;
}

void orva_loop_keep_arrays(ImgHeadBlk& h) {
  if (!orvaimage_loop_unfilled) return;
  OrvaSpareArrays& kept = orvaimage_spare_arrays();
  kept.data.swap(h.Data);
  kept.var.swap(h.VarDat);
}

void orva_loop_free_arrays() {
  OrvaSpareArrays& kept = orvaimage_spare_arrays();
  std::vector<float>().swap(kept.data);
  std::vector<float>().swap(kept.var);
}

void NewImageHeader(CmdBlk* pcb, ImgBlk ib[], int blkno, const int32_t num[], ImgHeadBlk ihb[],
                    const ImgHeadBlk* pTemplate, OrvaImageFunction InitFunction, int& status) {
  orvaimage_new_image(pcb, ib, blkno, num, ihb, pTemplate, InitFunction, "NewImageHeader", false,
                      false, true, status);
}

// Draws the mark into the first columns and rows of an image, changing only pixels that already
// hold the dummy. Nothing happens without an array, with an empty dimension or when the dummy is
// not defined.
void mark_float_2d(float* array, int32_t d_1, int32_t d_2, float d, float dd) {
  if (!array || d_1 <= 0 || d_2 <= 0 || !DUMMYDEFINED(d, dd)) return;
  const int32_t r2 = std::min<int32_t>(d_2, ORVAIMAGE_MARK_ROWS);
  const int32_t r1 = std::min<int32_t>(d_1, ORVAIMAGE_MARK_COLUMNS);
  // Half the tolerance away from the dummy: the value differs from d, yet still lies within dd of
  // it.
  const float marked = d + dd / 2.0f;
  for (int32_t i_2 = 0; i_2 < r2; i_2++) {
    // An image with fewer than 80 rows gets the end of the mark: with 50 rows, image row 0 takes
    // mark row 30 and row 49 takes mark row 79.
    const auto& row = ORVAIMAGE_MARK[ORVAIMAGE_MARK_ROWS - r2 + i_2];
    // The product is formed in size_t because the offset of a row in a large image can exceed 32
    // bits.
    float* line = array + static_cast<size_t>(i_2) * static_cast<size_t>(d_1);
    for (int32_t i_1 = 0; i_1 < r1; i_1++)
      if (row[i_1] && DUMMY(line[i_1], d, dd)) line[i_1] = marked;
  }
}

void write_image_header(int stream, int32_t ImageChain, CmdBlk* pcb, ImgHeadBlk* pihb,
                        int* pErrorValue, int& status) {
  status = Success;
  ImgHeadBlk& h = *pihb;
  const int32_t n = h.ImNum;
  const int32_t m = ImageChain;
  int errval = RoutineSucceeded;
  int st = 0;
  if (pErrorValue) *pErrorValue = RoutineSucceeded;

  // Ends the sequence at the first failing library call.
  auto done = [&](int result_st) {
    if (pErrorValue) *pErrorValue = errval;
    return !orvaimage_library(errval, result_st, status);
  };
  auto put_float = [&](OrvaImageFloatKey key) {
    const OrvaImageFloatKeyDsc& dsc = ORVAIMAGE_FLOAT_KEY[key];
    const IO_float& field = dsc.field(h);
    if (!field.I) return false;
    const float v = field.V == 0.0f ? 0.0f : field.V;  // no "-0" in headers
    if (dsc.unit)
      olm_write_header_unit(stream, n, m, dsc.key, v, dsc.unit, &errval, &st);
    else
      olm_write_header_float(stream, n, m, dsc.key, v, &errval, &st);
    return done(st);
  };
  auto delete_key = [&](OrvaImageFloatKey key) {
    olm_delete_key(stream, n, m, ORVAIMAGE_FLOAT_KEY[key].key, &errval, &st);
    return done(st);
  };
  auto put_line = [&](const char* key, const char* value) {
    olm_write_header_line(stream, n, m, key, value, &errval, &st);
    return done(st);
  };

  set_output_header_defaults(&h);
  update_beam_params(pcb, &h, status);
  if (status != Success) return;

  if (put_line(ORVAIMAGE_KEY_VERSION, ORVAIMAGE_DATA_VERSION)) return;
  for (OrvaImageFloatKey key :
       {ORVAIMAGE_KEY_DUMMY, ORVAIMAGE_KEY_DDUMMY, ORVAIMAGE_KEY_OFFSET_1, ORVAIMAGE_KEY_OFFSET_2})
    if (put_float(key)) return;

  // Both bin sizes are written as soon as either differs from 1.
  const bool binned = h.BinSiz[1].V != 1.0f || h.BinSiz[2].V != 1.0f;
  for (int k = 1; k < 3; k++) {
    if (!h.BinSiz[k].I && !binned) continue;
    const char* key =
        ORVAIMAGE_FLOAT_KEY[k == 1 ? ORVAIMAGE_KEY_BSIZE_1 : ORVAIMAGE_KEY_BSIZE_2].key;
    olm_write_header_float(stream, n, m, key, h.BinSiz[k].V, &errval, &st);
    if (done(st)) return;
  }
  for (OrvaImageFloatKey key :
       {ORVAIMAGE_KEY_PSIZE_1, ORVAIMAGE_KEY_PSIZE_2, ORVAIMAGE_KEY_WAVELENGTH})
    if (put_float(key)) return;

  // Standard geometry unless the beam option was given as negative; beam
  // geometry whenever the beam option was given.
  const OrvaImageFloatKey standard[] = {
      ORVAIMAGE_KEY_CENTER_1,           ORVAIMAGE_KEY_CENTER_2,
      ORVAIMAGE_KEY_SAMPLEDISTANCE,     ORVAIMAGE_KEY_DETECTORROTATION_1,
      ORVAIMAGE_KEY_DETECTORROTATION_2, ORVAIMAGE_KEY_DETECTORROTATION_3};
  const OrvaImageFloatKey beam[] = {ORVAIMAGE_KEY_BEAMCENTER_1,   ORVAIMAGE_KEY_BEAMCENTER_2,
                                    ORVAIMAGE_KEY_BEAMDISTANCE,   ORVAIMAGE_KEY_DETECTORTILT_1,
                                    ORVAIMAGE_KEY_DETECTORTILT_2, ORVAIMAGE_KEY_DETECTORTILT_3};
  for (OrvaImageFloatKey key : standard)
    if (pcb->Beam.I < 0 ? delete_key(key) : put_float(key)) return;
  for (OrvaImageFloatKey key : beam)
    if (pcb->Beam.I == 0 ? delete_key(key) : put_float(key)) return;

  if (h.Title.I && put_line(ORVAIMAGE_KEY_TITLE, h.Title.V)) return;
  if (h.Time.I && put_line(ORVAIMAGE_KEY_TIME, h.Time.V)) return;

  // Orientation 1, projection "Saxs" and axis type "Distance" are defaults:
  // written only when a header is passed.
  const bool passed = h.Header.I != 0;
  if (h.Orientation.I && (h.Orientation.V >= 2 || passed)) {
    olm_write_header_long(stream, n, m, ORVAIMAGE_KEY_ORIENTATION, h.Orientation.V, &errval, &st);
    if (done(st)) return;
  }
  if (h.Projection.I && (h.Projection.V >= 2 || passed) &&
      put_line(ORVAIMAGE_KEY_PROJECTION, protostr(h.Projection.V)))
    return;
  for (int k = 1; k < 3; k++)
    if (h.AxisType[k].I && (h.AxisType[k].V >= 2 || passed) &&
        put_line(ORVAIMAGE_KEY_AXISTYPE[k], axistostr(h.AxisType[k].V)))
      return;

  // The history is not essential: its failure does not fail the write.
  olm_write_header_history(stream, n, m, ORVAIMAGE_HISTORY_KEY, &errval, &st);
  orvaimage_external(errval);
  status = Success;
}

void WriteImage(CmdBlk* pcb, ImgBlk ib[], int blkno, ImgHeadBlk ihb[], int& status) {
  ImgHeadBlk& h = ihb[blkno];
  if (pcb->TestBit) printf(" %s (blkno = %d)\n", "WriteImage", blkno);
  if (!orvaimage_write_start(h, "WriteImage", nullptr, status)) return;
  const ImgBlk& b = ib[blkno];
  const int32_t m = b.Memory.V;

  condition_2d(&h, h.MinClip, h.MaxClip, h.Gnaw[1], h.Gnaw[2], h.Bin[1], h.Bin[2], h.Val, h.ErrVal,
               h.Factor, h.Const, b.Ave.V, 0, pcb->TestBit, status);
  if (status != Success) return;

  if (!h.Data.empty()) mark_float_2d(h.Data.data(), h.Dim[1], h.Dim[2], h.Dummy.V, h.DDummy.V);
  if (!h.VarDat.empty())
    mark_float_2d(h.VarDat.data(), h.Dim[1], h.Dim[2], ORVAIMAGE_VARDUMMY, ORVAIMAGE_VARDDUMMY);

  int errval = RoutineSucceeded;
  write_image_header(h.Stream, m, pcb, &h, &errval, status);
  if (status != Success) return;
  SetOrvaError(ORVAIMAGE_MODULE, "WriteImage", nullptr);

  if (!orvaimage_write_array(pcb, h.Stream, h.ImNum, m, h.Dim, h.Data, errval, status)) return;
  if (m == 1) {
    int st = 0;
    OrvaHintGeometry(h.Stream, b.FileName, h.ImNum, &errval, &st);
    if (!orvaimage_library(errval, st, status)) return;
  }
  if (h.VarDat.empty() || m <= 0) return;
  int st = 0;
  olm_write_header_float(h.Stream, h.ImNum, -m, ORVAIMAGE_FLOAT_KEY[ORVAIMAGE_KEY_DUMMY].key,
                         ORVAIMAGE_VARDUMMY, &errval, &st);
  if (!orvaimage_library(errval, st, status)) return;
  orvaimage_write_array(pcb, h.Stream, h.ImNum, -m, h.Dim, h.VarDat, errval, status);
}

namespace {

// One write into the header of the block's current image (ImNum, chain
// Memory) through write(stream, n, m, &errval, &st).
template <typename Writer>
void orvaimage_write_header_key(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* routine,
                                const char* keyword, Writer write, int& status) {
  const ImgHeadBlk& h = ihb[blkno];
  if (!orvaimage_write_start(h, routine, keyword, status)) return;
  int errval = RoutineSucceeded;
  int st = 0;
  // Stream and image number come from the header block, the chain from the command block's image
  // entry.
  write(h.Stream, h.ImNum, pcb->ib[blkno].Memory.V, &errval, &st);
  orvaimage_library(errval, st, status);
}

}  // namespace

// header_key is the name of a header list, and it also serves as the keyword in the error context.
void WriteHeader(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* header_key, int& status) {
  orvaimage_write_header_key(
      pcb, blkno, ihb, "WriteHeader", header_key,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        olm_write_header(s, n, m, header_key, e, st);
      },
      status);
}

void WriteHeaderLine(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword,
                     const char* Value, int& status) {
  orvaimage_write_header_key(
      pcb, blkno, ihb, "WriteHeaderLine", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        olm_write_header_line(s, n, m, keyword, Value, e, st);
      },
      status);
}

// Value is passed on unchanged; unlike in write_image_header, a negative zero is not turned into
// 0.
void WriteHeaderFloat(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float Value,
                      int& status) {
  orvaimage_write_header_key(
      pcb, blkno, ihb, "WriteHeaderFloat", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        olm_write_header_float(s, n, m, keyword, Value, e, st);
      },
      status);
}

void WriteHeaderLong(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, int32_t Value,
                     int& status) {
  orvaimage_write_header_key(
      pcb, blkno, ihb, "WriteHeaderLong", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        olm_write_header_long(s, n, m, keyword, Value, e, st);
      },
      status);
}

// The unit is handed on as given; there is no fallback to a plain float as in write_image_header
// when the unit is null.
void WriteHeaderUnit(CmdBlk* pcb, int blkno, ImgHeadBlk ihb[], const char* keyword, float Value,
                     const char* unit, int& status) {
  orvaimage_write_header_key(
      pcb, blkno, ihb, "WriteHeaderUnit", keyword,
      [&](int s, int32_t n, int32_t m, int* e, int* st) {
        olm_write_header_unit(s, n, m, keyword, Value, unit, e, st);
      },
      status);
}
