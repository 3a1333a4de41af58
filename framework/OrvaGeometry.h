// OrvaGeometry: geometry given by a calibration file (option -i<n>poni) and the plausibility
// warnings of geometry values, for the reading of input images.
#pragma once

#include <string>

#include "framework/OrvaImage.h"
#include "framework/OrvaOption.h"

// Sets the geometry of header block h from the calibration file of block b (b.Poni), when
// one is given: Center_1/2, SampleDistance, DetectorRotation_1..3, PSize_1/2, WaveLength (when
// the file gives one) and RasterOrientation (when the file gives one), with flag -1 as an
// option would; beam centre, beam distance and tilts that came from the file header are
// dropped (flag 0) so that they are derived again. Call after the header keys were read and
// before the block's own options are applied, which thus win. Failed when the file cannot be
// read or converted, or when it gives an orientation other than 1 with a "max_shape" that is
// not the image's size; the message names the file and the key.
void orva_geometry_poni(const ImgBlk& b, ImgHeadBlk& h, int& status);

// One warning text for a geometry value outside what an X-ray experiment uses, or "" when the
// value is plausible. quantity: "WaveLength", "SampleDistance", "PSize_1", "PSize_2"; source: where
// it came from (an option such as "-i1wvl", a header key, a file).
std::string orva_geometry_implausible(const char* quantity, double value, const char* source);

// Checks the wavelength, the sample distance and the pixel sizes of input block blkno after its
// geometry was completed and prints each warning on the error stream, every quantity at most
// once per run. Never fails; results are unchanged.
void orva_geometry_warn(const ImgBlk& b, const ImgHeadBlk& h, int blkno);

// Forgets the warnings given (tests).
void orva_geometry_reset();
