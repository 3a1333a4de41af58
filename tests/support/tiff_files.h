// Test support for TIFF files: pages of a given size, pixel type, compression
// and layout (strips or tiles), written with the TIFF library.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datalib/olmio/olmio.h"

// One page to write: its size, pixel type, layout and pixels (as bytes in
// the machine's order).
struct TiffPage {
  uint32_t width = 0, height = 0;
  uint16_t format = SAMPLEFORMAT_UINT, bits = 16;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rows_per_strip = 0;  // 0: tiled
  uint32_t tile = 16;
  int olm_type = OLM_DT_UNSIGNED_SHORT;
  std::vector<unsigned char> pixels;
};

// Pixels of a page: a pattern that differs in every byte of every pixel.
inline TiffPage tiff_page(uint32_t width, uint32_t height, uint16_t format, uint16_t bits,
                          int olm_type, uint16_t compression, uint32_t rows_per_strip,
                          uint32_t tile = 16) {
  TiffPage p;
  p.width = width;
  p.height = height;
  p.format = format;
  p.bits = bits;
  p.olm_type = olm_type;
  p.compression = compression;
  p.rows_per_strip = rows_per_strip;
  p.tile = tile;
  const size_t n = static_cast<size_t>(width) * height;
  p.pixels.resize(n * (bits / 8));
  for (size_t k = 0; k < n; k++) {
    if (format == SAMPLEFORMAT_IEEEFP && bits == 32) {
      const float v = static_cast<float>(k) * 0.37f - 11.5f;
      std::memcpy(&p.pixels[k * 4], &v, 4);
    } else {
      for (size_t b = 0; b < bits / 8u; b++)
        p.pixels[k * (bits / 8) + b] = static_cast<unsigned char>(k * 7 + b * 31 + 3);
    }
  }
  return p;
}

// Writes the pages into a TIFF file of the given byte order ("l" or "b").
inline bool tiff_write(const std::string& name, const std::vector<TiffPage>& pages,
                       const char* order) {
  TIFF* tif = TIFFOpen(name.c_str(), (std::string("w") + order).c_str());
  if (!tif) return false;
  bool ok = true;
  for (const TiffPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    const size_t item = p.bits / 8;
    if (p.rows_per_strip > 0) {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
      // The TIFF library swaps a row in place when the file's order is not
      // the machine's: it gets a copy.
      std::vector<unsigned char> row(p.width * item);
      for (uint32_t r = 0; r < p.height && ok; r++) {
        std::memcpy(row.data(), &p.pixels[r * p.width * item], row.size());
        ok = TIFFWriteScanline(tif, row.data(), r, 0) == 1;
      }
    } else {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
      std::vector<unsigned char> tile(static_cast<size_t>(p.tile) * p.tile * item);
      for (uint32_t y = 0; y < p.height; y += p.tile) {
        for (uint32_t x = 0; x < p.width; x += p.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t r = 0; r < p.tile && y + r < p.height; r++)
            for (uint32_t c = 0; c < p.tile && x + c < p.width; c++)
              std::memcpy(&tile[(r * p.tile + c) * item],
                          &p.pixels[((y + r) * p.width + x + c) * item], item);
          ok = ok && TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
        }
      }
    }
    ok = ok && TIFFWriteDirectory(tif) == 1;
  }
  TIFFClose(tif);
  return ok;
}
