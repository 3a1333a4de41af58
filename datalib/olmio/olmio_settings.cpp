// olmio: process settings, limits and version texts of the data-file library.
#include <cstdio>

#include "datalib/olmio/olmio_internal.h"

namespace {

// Keeps the process-wide settings in one struct that the setters overwrite and the getters read
// back. Setters store whatever they are given, without a range check, and return 0. The limit
// functions only pass on compile-time constants. olmio_reset brings the library back to its
// starting state: it frees the open files and key order first, then replaces the settings by a
// fresh struct. No lock is taken, so callers must serialize changes themselves.
constexpr const char* OLMIO_PACKAGE_VERSION = "tarvex-olmio-1.0";
constexpr const char* OLMIO_MODULE_VERSION = "olmio : V2.55 2026-12-15";

struct OlmSettings {
  int GeneralBlock = 0;
  // Starts at 1 while the other int settings start at 0, so olmio_reset turns this one back on.
  int HeaderSize = 1;
  uint32_t MinimumHeaderSize = OLM_MINIMUM_HEADER_SIZE;
  int DataType = 0;
  int DataCompression = 0;
  int32_t DataValueOffset = 0;
  int BslInputByteOrder = 0;
  int Follow = 0;
  int OutputDummies = 0;
  int OutputBitshuffle = 0;
  int Debug = 0;
};

// Built at the first call, so a setter run from another file's static initializer already finds
// the defaults in place.
OlmSettings& olmsettings() {
  static OlmSettings settings;
  return settings;
}

}  // namespace

uint32_t olm_maxfiles() {
  return OlmMaxFiles;
}
uint32_t olm_maxkeylen() {
  return static_cast<uint32_t>(OlmMaxKeyLen);
}
uint32_t olm_maxvallen() {
  return static_cast<uint32_t>(OlmMaxValLen);
}
uint32_t olm_maxlinlen() {
  return static_cast<uint32_t>(OlmMaxLinLen);
}
uint32_t olm_maxdatachains() {
  return OlmMaxDataChains;
}
uint32_t olm_buffersize() {
  return OlmBufferSize;
}
uint32_t olm_maxdimensions() {
  return static_cast<uint32_t>(OlmMaxDimensions);
}

int olm_general_block(int writetodisk) {
  olmsettings().GeneralBlock = writetodisk;
  return 0;
}
int olm_headersize(int writetodisk) {
  olmsettings().HeaderSize = writetodisk;
  return 0;
}
int olm_set_minimumheadersize(uint32_t value) {
  olmsettings().MinimumHeaderSize = value;
  return 0;
}
int olm_set_datatype(int value) {
  olmsettings().DataType = value;
  return 0;
}
int olm_set_datacompression(int value) {
  olmsettings().DataCompression = value;
  return 0;
}
int olm_set_datavalueoffset(int32_t value) {
  olmsettings().DataValueOffset = value;
  return 0;
}
int olm_set_bsl_input_byteorder(int value) {
  olmsettings().BslInputByteOrder = value;
  return 0;
}
int olm_set_follow(int value) {
  olmsettings().Follow = value;
  return 0;
}
int olm_set_output_dummies(int keep) {
  olmsettings().OutputDummies = keep;
  return 0;
}
int olm_output_dummies_setting() {
  return olmsettings().OutputDummies;
}
int olm_set_output_bitshuffle(int on) {
  olmsettings().OutputBitshuffle = on;
  return 0;
}
int olm_output_bitshuffle_setting() {
  return olmsettings().OutputBitshuffle;
}
int olm_general_block_setting() {
  return olmsettings().GeneralBlock;
}
int olm_headersize_setting() {
  return olmsettings().HeaderSize;
}
uint32_t olm_minimumheadersize_setting() {
  return olmsettings().MinimumHeaderSize;
}
int olm_datatype_setting() {
  return olmsettings().DataType;
}
int olm_datacompression_setting() {
  return olmsettings().DataCompression;
}
int32_t olm_datavalueoffset_setting() {
  return olmsettings().DataValueOffset;
}
int olm_bsl_input_byteorder_setting() {
  return olmsettings().BslInputByteOrder;
}
int olm_follow_setting() {
  return olmsettings().Follow;
}

void olmio_reset() {
  // The entries are reset here under the old GeneralBlock setting. That has no lasting effect,
  // because opening a file resets its entry again and reads the setting afresh.
  olm_free_all();
  olm_keyorder_reset();
  olmsettings() = OlmSettings();
  // Line width and allocation limit are kept outside OlmSettings, so the assignment above does not
  // reach them.
  olm_set_max_line_width(0);
  olm_data_allocation_limit(0);
}

int olmio_debug(int value) {
  olmsettings().Debug = value;
  return 0;
}
int olmio_debug_level() {
  return olmsettings().Debug;
}

const char* olm_libversion() {
  return OLMIO_PACKAGE_VERSION;
}

const char* olmio_version() {
  // The caller gets a pointer to this static buffer and must not free it. Each call writes the
  // same text, 24 + 16 + 3 = 43 characters, well within the 128 bytes.
  static char version[128];
  std::snprintf(version, sizeof(version), "%s (%s)", OLMIO_MODULE_VERSION, OLMIO_PACKAGE_VERSION);
  return version;
}

const char* olm_dataformat_version() {
  return DATA_FORMAT_VERSION;
}
