#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/DecodedPicture.h"
#include "imaging/FileBytes.h"
#include "imaging/OutputFile.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// The first page as stored: plain 8-bit RGB strips read directly, sample sizes and CMYK
// with a profile by imaging/codecs/TiffSamples.h, any other layout and compression libtiff
// knows through its RGBA reader; the orientation, profile and EXIF beside it.
// Reads the file piece by piece through libtiff, never holding it whole (but for the EXIF).
DecodedPicture DecodeTiff(const SourceFile& file, const BackgroundColor& background);
// 8-bit RGB, LZW with the horizontal predictor (imaging/codecs/LzwEncoder.h), strips of
// about 128 KiB.
bool EncodeTiff(const Bitmap& bitmap, OutputFile& out);

}  // namespace fotoshuttle
