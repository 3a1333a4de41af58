// OrvaImage: debug dump of an image header block on standard output.
#include <cstdio>
#include <string>

#include "datalib/numio/numio.h"
#include "framework/OrvaImage.h"

namespace {

// Width of the field column, so that all "=" line up.
constexpr int ORVAIMAGE_PRINT_WIDTH = 20;

// Indexed fields are labelled with their raw array index, so index 1 of Bin becomes "Bin[1]" and
// its record line "Bin[1].V".
std::string orvaimage_field(const char* name, int index) {
  return std::string(name) + "[" + std::to_string(index) + "]";
}

// The field name is padded on the right to the column width and is not cut when longer: for block
// 1 and "Title.V", 13 blanks follow the 7 characters before the "=". The blank flag in "% d" keeps
// a place for the sign, giving "ihb[ 1]".
void orvaimage_print_text(int blkno, const std::string& field, const char* value) {
  printf("ihb[% d].%-*s= %s\n", blkno, ORVAIMAGE_PRINT_WIDTH, field.c_str(), value);
}

void orvaimage_print_long(int blkno, const std::string& field, long value) {
  printf("ihb[% d].%-*s= %ld\n", blkno, ORVAIMAGE_PRINT_WIDTH, field.c_str(), value);
}

// With %g a value shows at most six significant digits, so 0.123456789 appears as 0.123457. The
// dump is for reading, not for restoring exact values.
void orvaimage_print_float(int blkno, const std::string& field, double value) {
  printf("ihb[% d].%-*s= %g\n", blkno, ORVAIMAGE_PRINT_WIDTH, field.c_str(), value);
}

// A value record is printed only when its flag is set, unless always is set:
// then its flag is printed on a second line.
void orvaimage_print_record(int blkno, const std::string& field, const IO_float& r,
                            bool always = false) {
  // With always set, an unset value is printed too. The flag line that follows is then the only
  // way to tell it from a set one.
  if (r.I || always) orvaimage_print_float(blkno, field + ".V", r.V);
  if (always) orvaimage_print_long(blkno, field + ".I", r.I);
}

void orvaimage_print_record(int blkno, const std::string& field, const IO_long& r) {
  if (r.I) orvaimage_print_long(blkno, field + ".V", r.V);
}

void orvaimage_print_record(int blkno, const std::string& field, const IO_line& r) {
  if (r.I) orvaimage_print_text(blkno, field + ".V", r.V);
}

void orvaimage_print_record(int blkno, const std::string& field, const IO_prog& r) {
  // A set flag does not guarantee a program: the pointer is tested first, and a record without one
  // prints "(none)" instead of being dereferenced.
  if (r.I) orvaimage_print_text(blkno, field + ".V", r.V ? r.V->Name.c_str() : "(none)");
}

void orvaimage_print_array(int blkno, const char* name, const std::vector<float>& a) {
  // Pixel values are never listed, only their number, so the dump stays short for large images.
  if (a.empty()) {
    orvaimage_print_text(blkno, name, "(none)");
  } else {
    printf("ihb[% d].%-*s= %zu values\n", blkno, ORVAIMAGE_PRINT_WIDTH, name, a.size());
  }
}

}  // namespace

// The block is dereferenced at once, so pihb must not be null. Plain members are printed
// unconditionally, while most value records depend on their flag: a missing line means that the
// value is not set.
void PrintImageHeaderBlock(const ImgHeadBlk* pihb) {
  const ImgHeadBlk& b = *pihb;
  const int n = b.blkno;
  printf("Image Header Block (blkno = %d)\n", n);
  orvaimage_print_long(n, "I", b.I);
  orvaimage_print_long(n, "ImNum", b.ImNum);
  orvaimage_print_long(n, "Stream", b.Stream);
  // The mode is a set of bits, hence the hexadecimal form. Going through uint32_t first keeps a
  // set top bit from being sign-extended where long has 64 bits.
  printf("ihb[% d].%-*s= %#lx\n", n, ORVAIMAGE_PRINT_WIDTH, "StreamOpenMode",
         static_cast<unsigned long>(static_cast<uint32_t>(b.StreamOpenMode)));
  orvaimage_print_long(n, "LoopCount", b.LoopCount);
  orvaimage_print_long(n, "ActualLoopCount", b.ActualLoopCount);
  orvaimage_print_long(n, "ImgByteLen", static_cast<long>(b.ImgByteLen));
  // Dim[0] holds the number of dimensions and the sizes start at index 1, so a 512 x 256 image
  // shows 2, 512, 256 in the first three lines.
  for (int k = 0; k < 4; k++) orvaimage_print_long(n, orvaimage_field("Dim", k), b.Dim[k]);
  orvaimage_print_array(n, "Data", b.Data);
  orvaimage_print_array(n, "VarDat", b.VarDat);
  orvaimage_print_long(n, "DoNotScale", b.DoNotScale);
  orvaimage_print_record(n, "Header", b.Header);
  orvaimage_print_long(n, "rori", b.rori);
  orvaimage_print_record(n, "MinClip", b.MinClip);
  orvaimage_print_record(n, "MaxClip", b.MaxClip);
  orvaimage_print_record(n, "Const", b.Const);
  orvaimage_print_record(n, "Factor", b.Factor);
  orvaimage_print_record(n, "Val", b.Val);
  orvaimage_print_record(n, "ErrVal", b.ErrVal);
  // Axis arrays are used from index 1, so element 0 is left out of the dump here and in the loops
  // below.
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("Bin", k), b.Bin[k]);
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("Gnaw", k), b.Gnaw[k]);
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("Shift", k), b.Shift[k]);
  orvaimage_print_record(n, "Dummy", b.Dummy);
  orvaimage_print_record(n, "DDummy", b.DDummy);
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("Offset", k), b.Offset[k]);
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("Center", k), b.Center[k]);
  for (int k = 1; k < 3; k++) {
    // Passing true prints value and flag even when the bin size is unset; the detector rotations
    // below are treated the same way.
    orvaimage_print_record(n, orvaimage_field("BinSiz", k), b.BinSiz[k], true);
  }
  for (int k = 1; k < 3; k++) orvaimage_print_record(n, orvaimage_field("PixSiz", k), b.PixSiz[k]);
  orvaimage_print_record(n, "SampleDistance", b.SampleDistance);
  orvaimage_print_record(n, "WaveLength", b.WaveLength);
  for (int k = 1; k < 4; k++) {
    orvaimage_print_record(n, orvaimage_field("DetRot", k), b.DetRot[k], true);
  }
  orvaimage_print_record(n, "Title", b.Title);
  orvaimage_print_record(n, "Time", b.Time);
  orvaimage_print_record(n, "Orientation", b.Orientation);
  // The record holds a number. It is turned into its text here because the general integer
  // overload would print the bare number; the axis types below follow the same pattern.
  if (b.Projection.I) orvaimage_print_text(n, "Projection.V", protostr(b.Projection.V));
  for (int k = 1; k < 3; k++) {
    if (b.AxisType[k].I) {
      orvaimage_print_text(n, orvaimage_field("AxisType", k) + ".V", axistostr(b.AxisType[k].V));
    }
  }
  for (int k = 1; k < 3; k++) {
    orvaimage_print_record(n, orvaimage_field("BeamCenter", k), b.BeamCenter[k]);
  }
  orvaimage_print_record(n, "BeamDistance", b.BeamDistance);
  // Rotations and tilts have three components, so these loops run to index 3, one further than the
  // image axes.
  for (int k = 1; k < 4; k++) {
    orvaimage_print_record(n, orvaimage_field("DetTilt", k), b.DetTilt[k]);
  }
}
