// Test support for reading and writing images: OLM files of image blocks
// written byte by byte (so that a test does not depend on the library's
// writer), the keys of a written header in file order, and a run set up
// with a command block and image blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "datalib/olmio/olmio.h"
#include "datalib/olmio/olmio_internal.h"
#include "framework/OrvaError.h"
#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"
#include "tests/support/olm_files.h"

using OlmTestKeys = std::vector<std::pair<std::string, std::string>>;

// One block of a test file: chain 1 image data, -1 variances. A block with
// dim_1 or dim_2 0 has no Dim keys and no data.
struct OlmTestBlock {
  int32_t chain;
  int32_t number;
  int32_t dim_1;
  int32_t dim_2;
  std::vector<float> data;  // dim_1 * dim_2 values, "FloatValue"
  OlmTestKeys keys;         // further header keys, in this order
};

inline std::string olm_test_pad(std::string s, size_t boundary, char fill) {
  const size_t rest = s.size() % boundary;
  if (rest) s.append(boundary - rest, fill);
  return s;
}

// The bytes of a file in the layout without general header: every header
// starts with OLM_DataBlockID and OLM_BinarySize and ends at a multiple of
// 512 bytes (at least min_header bytes), every binary section is padded to
// 512 bytes.
inline std::string olm_test_file(const std::vector<OlmTestBlock>& blocks,
                                 size_t min_header = BLOCK_BOUNDARY) {
  const bool low_first = olm_byteorder() == OLM_BO_LOW_BYTE_FIRST;
  std::string file;
  for (const OlmTestBlock& b : blocks) {
    std::string binary(reinterpret_cast<const char*>(b.data.data()), b.data.size() * sizeof(float));
    binary = olm_test_pad(binary, BLOCK_BOUNDARY, ' ');
    const std::string chain = b.chain > 0 ? "Image.Psd" : "Image.Error";
    std::string header = "{\r\n";
    auto line = [&header](const std::string& key, const std::string& value) {
      header += key + " = " + value + " ;\r\n";
    };
    line("OLM_DataBlockID", std::to_string(b.number) + "." + chain);
    line("OLM_BinarySize", std::to_string(binary.size()));
    if (b.dim_1 > 0 && b.dim_2 > 0) {
      line("Dim_1", std::to_string(b.dim_1));
      line("Dim_2", std::to_string(b.dim_2));
      line("DataType", "FloatValue");
      line("ByteOrder", low_first ? "LowByteFirst" : "HighByteFirst");
    }
    for (const auto& [key, value] : b.keys) line(key, value);
    // Blanks up to the header end "\r\n}\n" at a multiple of 512 bytes.
    const size_t net = header.size() + 4;
    const size_t padded = olm_test_pad(std::string(net, ' '), BLOCK_BOUNDARY, ' ').size();
    header.append(std::max(padded, min_header) - net, ' ');
    header += "\r\n}\n";
    file += header + binary;
  }
  return file;
}

// A block of dim_1 x dim_2 values 0, 1, 2, ... (value i at element i).
inline OlmTestBlock olm_test_image(int32_t number, int32_t dim_1, int32_t dim_2,
                                   OlmTestKeys keys = {}, int32_t chain = 1) {
  OlmTestBlock b{chain, number, dim_1, dim_2, {}, std::move(keys)};
  b.data.resize(static_cast<size_t>(dim_1) * dim_2);
  for (size_t i = 0; i < b.data.size(); i++) b.data[i] = static_cast<float>(i);
  return b;
}

// Keys of the header of block number of chain ("Image.Psd", "Image.Error")
// in the file bytes, in file order, with their stored values; empty when the
// block is not found.
inline OlmTestKeys olm_test_header_keys(const std::string& bytes, int32_t number,
                                        const std::string& chain) {
  const std::string id = std::to_string(number) + "." + chain;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t end = bytes.find("\r\n}\n", pos);
    if (end == std::string::npos) break;
    OlmTestKeys keys;
    size_t binary = 0;
    size_t line = bytes.find('{', pos) + 1;
    while (line < end) {
      const size_t stop = bytes.find(" ;\r\n", line);
      if (stop == std::string::npos || stop > end) break;
      const std::string text = bytes.substr(line, stop - line);
      const size_t eq = text.find(" = ");
      if (eq != std::string::npos) {
        size_t k = 0;
        while (k < eq && (text[k] == ' ' || text[k] == '\r' || text[k] == '\n')) k++;
        keys.emplace_back(text.substr(k, eq - k), text.substr(eq + 3));
        if (keys.back().first == "OLM_BinarySize") binary = std::stoul(keys.back().second);
      }
      line = stop + 4;
    }
    bool match = false;
    for (const auto& [key, value] : keys)
      if (key == "OLM_DataBlockID" && value == id) match = true;
    if (match) return keys;
    pos = end + 4 + binary;
  }
  return {};
}

// Value of one key in a list of keys; "<absent>" when it is not there.
inline std::string olm_test_value(const OlmTestKeys& keys, const std::string& key) {
  for (const auto& [k, v] : keys)
    if (k == key) return v;
  return "<absent>";
}

// A run of one output block and ninputs input blocks with the standard
// options, the history "i0", a temporary directory and the library and error
// context reset around each test.
class OrvaImageFileTest : public OlmFileTest {
 protected:
  static constexpr int kBlocks = 3;
  void SetUp() override {
    OlmFileTest::SetUp();
    fresh_run();
  }
  // Options, blocks and images as at the start of a run (the library's files
  // are left as they are).
  void fresh_run() {
    for (ImgHeadBlk& h : ihb) free_image_memory(&h);
    InitOptions("usage", "test V1.0", nullptr, 0, &cb, ib, kBlocks);
    cb.ib = ib;
    cb.ImgBlkLen = kBlocks;
    olm_history_new("i0");
    for (ImgHeadBlk& h : ihb) h = ImgHeadBlk{};
    for (int k = 0; k < kBlocks; k++) init_header_block(ihb, k);
    for (int32_t& n : num) n = 1;
  }
  void TearDown() override {
    for (ImgHeadBlk& h : ihb) free_image_memory(&h);
    OlmFileTest::TearDown();
  }

  // Writes a test file into the temporary directory and returns its path.
  std::string make_file(const std::string& name, const std::vector<OlmTestBlock>& blocks,
                        size_t min_header = BLOCK_BOUNDARY) {
    const std::string path = dir.file(name);
    olm_write_bytes(path, olm_test_file(blocks, min_header));
    return path;
  }

  // Sets a text option record.
  template <typename Record>
  static void set(Record& r, const char* text, int flag = -1) {
    std::snprintf(r.V, sizeof r.V, "%s", text);
    r.I = flag;
  }

  // Opens path for block blkno with mode and reads image n; returns the found flag.
  int open_and_read(int blkno, const std::string& path, int32_t n, int32_t mode, bool header_only,
                    int& status) {
    OpenImageFile(&cb, ib, blkno, path.c_str(), 1, mode, status);
    if (status != Success) return -1;
    num[blkno] = n;
    return header_only ? ReadImageHeader(&cb, ib, blkno, num, ihb, status)
                       : ReadImage(&cb, ib, blkno, num, ihb, status);
  }

  // Command-line words after the options (the program name is word 0).
  void words(std::vector<std::string> w) {
    line = {"prog"};
    for (auto& s : w) line.push_back(std::move(s));
    pointers.clear();
    for (const std::string& s : line) pointers.push_back(s.c_str());
    cb.argc = static_cast<int>(pointers.size());
    cb.argv = pointers.data();
    arg_no = 0;
    cb.parg_no = &arg_no;
  }

  CmdBlk cb{};
  ImgBlk ib[kBlocks]{};
  ImgHeadBlk ihb[kBlocks];
  int32_t num[kBlocks] = {1, 1, 1};
  std::vector<std::string> line;  // the words and their texts for cb.argv
  std::vector<const char*> pointers;
  int arg_no = 0;
};
