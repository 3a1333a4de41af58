// Writes the seed inputs of the foreign-format and history targets into
// tests/fuzz/corpus/<target>/ (the folder given as the argument): small TIFF
// files of every pixel type and layout, NeXus generator inputs, history lines.
//   ./build-fuzz/fuzz_seeds tests/fuzz/corpus
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tiff_files.h"

namespace {

bool seed_bytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const char* t : {"tiff", "nexus", "history"}) std::filesystem::create_directories(root / t);
  auto tiff = [&](const char* name) { return (root / "tiff" / name).string(); };
  bool ok = true;
  // Pages of every pixel type in strips (rows per strip given) or 16 x 16 tiles (0).
  auto page = [](uint32_t w, uint32_t h, uint16_t format, uint16_t bits, uint16_t compression,
                 uint32_t rows_per_strip) {
    return tiff_page(w, h, format, bits, OLM_DT_INVALID, compression, rows_per_strip);
  };
  ok &= tiff_write(tiff("u8-strips.tif"), {page(7, 5, SAMPLEFORMAT_UINT, 8, COMPRESSION_NONE, 2)},
                   "l");
  ok &= tiff_write(tiff("i16-big-endian-lzw.tif"),
                   {page(6, 4, SAMPLEFORMAT_INT, 16, COMPRESSION_LZW, 3)}, "b");
  ok &= tiff_write(tiff("u32-deflate.tif"),
                   {page(5, 5, SAMPLEFORMAT_UINT, 32, COMPRESSION_ADOBE_DEFLATE, 5)}, "l");
  ok &= tiff_write(tiff("f32-tiles.tif"),
                   {page(20, 18, SAMPLEFORMAT_IEEEFP, 32, COMPRESSION_NONE, 0)}, "l");
  ok &= tiff_write(tiff("f64-packbits.tif"),
                   {page(3, 3, SAMPLEFORMAT_IEEEFP, 64, COMPRESSION_PACKBITS, 1)}, "b");
  ok &= tiff_write(tiff("three-pages.tif"),
                   {page(4, 3, SAMPLEFORMAT_UINT, 16, COMPRESSION_NONE, 2),
                    page(4, 3, SAMPLEFORMAT_INT, 32, COMPRESSION_LZW, 3),
                    page(2, 2, SAMPLEFORMAT_IEEEFP, 32, COMPRESSION_NONE, 1)},
                   "l");

  // NeXus generator inputs (the order in which fuzz_nexus takes its choices).
  auto nexus = [&](const char* name, const std::vector<int>& v) {
    std::string s;
    for (int b : v) s.push_back(static_cast<char>(b));
    return seed_bytes((root / "nexus" / name).string(), s);
  };
  // A 2-D uint16 signal at /entry/data/data.
  ok &= nexus("plain-2d.bin", {0x00, 0, 0, 0,   0,   1,   0,   1,   0x00, 0x00, 4,  5,
                               2,    0, 0, 'a', 'b', 'c', 'd', 'e', 'f',  'g',  'h'});
  // A 3-D uint32 stack named by the signal attribute, deflated, with the
  // detector geometry, the beam and a mask.
  ok &= nexus("stack-geometry-mask.bin",
              {0x34, 0, 0, 5, 'i', 'm',  'a',  'g',  'e',  0,    1,   0,   1,   1,   0x01,
               0x01, 3, 4, 5, 5,   2,    5,                          // the stack
               0,    1, 0, 1, 0,   1,                                // instrument, detector, beam
               0x01, 0, 0, 0, 0,   0x00, 0x01, 0x87, 0x9a, 0x80, 1,  // distance 0.25 m
               0x00,                                                 // no detector_distance
               0x01, 0, 0, 0, 0,   0x00, 0x01, 0x87, 0x4c, 0x81, 1,  // x_pixel_size 0.172 mm
               0x01, 0, 0, 0, 0,   0x00, 0x01, 0x87, 0x4c, 0x81, 1,  // y_pixel_size 0.172 mm
               0x01, 0, 0, 0, 0,   0x00, 0x01, 0x90, 0x64, 0x8b, 1,  // beam_center_x 2.5 pixel
               0x05, 0, 0, 0, 0,   0x00, 0x01, 0x8c, 0x7c, 0x00,     // beam_center_y, an array
               0x21, 0, 0, 0, 0,   0x00, 0x01, 0x8a, 0x88, 0x89, 1,  // count_time 1 s, integer
               0x01, 0, 0, 0, 0,   0x00, 0x01, 0x8a, 0x88, 0x84, 1,  // wavelength 1 A
               0x00,                                                 // no energy
               0xc1, 0, 0, 0, 0,   0,    0,    0,    0,    4,    'r', 'u', 'n', '1', 0,  // title
               0x00, 4, 5, 0, 0,   0,                                                    // the mask
               0,    0, 1, 0, 0,   0,    0,    2,    0,    0,    0,   0,   0,   0,   0,
               0,    0, 0, 0, 1});
  // A photon energy so small that the wavelength computed from it overflows.
  ok &= nexus("energy-near-zero.bin",
              {0x10, 0, 0, 0, 0, 1, 0, 1, 0x00, 0x00, 4, 5, 2, 0, 0,  // a 2-D signal
               0,    1, 0, 1, 0, 1,                                   // instrument, detector, beam
               0,    0, 0, 0, 0, 0, 0,                                // no detector fields
               0x00,                                                  // no wavelength
               0x11, 0, 0, 0, 0, 0, 0, 0, 1,    0x87, 1,              // energy 4.9e-324 eV
               0x00});
  // A master file linking two data files of int16 big-endian stacks.
  ok &= nexus("master-two-parts.bin", {0x08, 0,    0, 0, 0, 1, 0, 1, 0x01, 0x01, 2, 3, 4, 4, 2, 3,
                                       0,    0x01, 1, 3, 4, 4, 0, 0, 0,    9,    8, 7, 6, 5, 4, 3});
  // The default attributes lead past an empty entry to "scan/plot", whose
  // member is a soft link to a compact float dataset.
  ok &= nexus("defaults-softlink.bin",
              {0x43, 1,   1, 0,    0,    1, 4, 's', 'c', 'a', 'n', 1, 0, 1, 0, 1, 4, 'p', 'l',
               'o',  't', 1, 0x02, 0x00, 3, 3, 9,   4,   0,   1,   2, 3, 4, 5, 6, 7, 8});
  // Large frames never written (chunks read as fill values), and frames too
  // large to read at all.
  ok &= nexus("large-unwritten.bin", {0x00, 0, 0, 0, 0, 1, 0, 1, 0x00, 0x00, 0xc0, 0x0a, 2, 1, 7});
  ok &= nexus("too-large.bin", {0x00, 0, 0, 0, 0, 1, 0, 1, 0x00, 0x00, 0xc5, 0xc5, 2, 1, 7});
  // A stack of 2^31 frames of 4 x 4 pixels, never written: more frames than
  // blocks can be numbered (the open once made blocks until memory ran out).
  ok &= nexus("frames-beyond-numbering.bin",
              {0x00, 0, 0, 0, 0, 1, 0, 1, 0x00, 0x01, 0xc0, 4, 4, 2, 1, 0});

  // History lines: their count, the lines, then the run's words.
  auto history = [&](const char* name, const std::string& s) {
    return seed_bytes((root / "history" / name).string(), s);
  };
  ok &= history("two-lines-and-a-run.bin",
                std::string("\x02tarvex -i1 a.olm\0olmdump \"x y\"\0", 33) +
                    std::string("\x04prog\0\x04-rsys normal\0\x01\0\x04optional\0\x03\0", 36));
  ok &= history("no-lines.bin", std::string("\x00\x04prog\0\x00{x;y}\0", 13));
  // A line longer than a history line may be (it is cut), with line ends and
  // characters that need escaping when stored.
  ok &= history("long-line.bin", "\x02" + std::string(2100, 'x') + "\r\n\"{;}\"" +
                                     std::string(1, '\0') + "second\ttab" + std::string(1, '\0') +
                                     "\x04prog");
  if (!ok) std::fprintf(stderr, "some seeds could not be written\n");
  return ok ? 0 : 1;
}
