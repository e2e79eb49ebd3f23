#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/DecodedPicture.h"
#include "imaging/OutputFile.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// AVIF through libavif with dav1d: the primary picture (or a sequence's first), cropped,
// turned and mirrored as the container says, once; an EXIF orientation inside is not applied
// on top of that.
DecodedPicture DecodeAvif(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background);
// 8-bit 4:2:0 through aom (imaging/codecs/AvifEncoder.cpp), marked as sRGB by code points,
// opaque, with the source's EXIF prepared as for the other outputs.
bool EncodeAvif(const Bitmap& bitmap, OutputFile& out);

}  // namespace fotoshuttle
