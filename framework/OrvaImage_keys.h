// OrvaImage (internal): the framework's header keys, shared by reading and
// writing images, and the helpers both sides use around data-file calls.
#pragma once

#include <cstdint>

#include "framework/OrvaImage.h"

// Header keys of the numeric fields, in the order in which they are read.
enum OrvaImageFloatKey : int {
  ORVAIMAGE_KEY_DUMMY,
  ORVAIMAGE_KEY_DDUMMY,
  ORVAIMAGE_KEY_OFFSET_1,
  ORVAIMAGE_KEY_OFFSET_2,
  ORVAIMAGE_KEY_CENTER_1,
  ORVAIMAGE_KEY_CENTER_2,
  ORVAIMAGE_KEY_BSIZE_1,
  ORVAIMAGE_KEY_BSIZE_2,
  ORVAIMAGE_KEY_PSIZE_1,
  ORVAIMAGE_KEY_PSIZE_2,
  ORVAIMAGE_KEY_SAMPLEDISTANCE,
  ORVAIMAGE_KEY_WAVELENGTH,
  ORVAIMAGE_KEY_DETECTORROTATION_1,
  ORVAIMAGE_KEY_DETECTORROTATION_2,
  ORVAIMAGE_KEY_DETECTORROTATION_3,
  ORVAIMAGE_KEY_BEAMDISTANCE,
  ORVAIMAGE_KEY_BEAMCENTER_1,
  ORVAIMAGE_KEY_BEAMCENTER_2,
  ORVAIMAGE_KEY_DETECTORTILT_1,
  ORVAIMAGE_KEY_DETECTORTILT_2,
  ORVAIMAGE_KEY_DETECTORTILT_3,
  ORVAIMAGE_FLOAT_KEYS  // number of entries
};

// One numeric header key: its name, the field it fills and the unit it is
// written in (null: plain number).
struct OrvaImageFloatKeyDsc {
  const char* key;
  IO_float& (*field)(ImgHeadBlk& ihb);
  const char* unit;
};

// Indexed by OrvaImageFloatKey.
extern const OrvaImageFloatKeyDsc ORVAIMAGE_FLOAT_KEY[ORVAIMAGE_FLOAT_KEYS];

// Header keys of the texts and of the values written in words.
constexpr const char* ORVAIMAGE_KEY_VERSION = "OrvaDataVersion";
constexpr const char* ORVAIMAGE_KEY_TITLE = "Title";
constexpr const char* ORVAIMAGE_KEY_TIME = "Time";
constexpr const char* ORVAIMAGE_KEY_ORIENTATION = "RasterOrientation";
// Orientation numbers accepted for images, read or written.
constexpr int32_t ORVAIMAGE_MAX_ORIENTATION = 16;
constexpr const char* ORVAIMAGE_KEY_PROJECTION = "ProjectionType";
constexpr const char* ORVAIMAGE_KEY_AXISTYPE[3] = {nullptr, "AxisType_1", "AxisType_2"};

// History key of the run (the lines of the first input and the run's line).
constexpr const char* ORVAIMAGE_HISTORY_KEY = "i0";

// Modes in which a block neither reads nor writes a file.
constexpr int32_t ORVAIMAGE_NO_FILE = IO_DontReadWrite | IO_Dummy;

// Records the error value of a data-file call in the error context.
void orvaimage_external(int ErrorValue);

// Sets the interpolation mode and weighting from the command block
// (AntiAliased, VarianceWeight); at test levels above 1 prints the mode.
void orvaimage_set_interpolation(const CmdBlk* pcb);
