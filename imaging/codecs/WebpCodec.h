#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/DecodedPicture.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// A still or animated WebP (libwebp with its demux library): the picture, or an animation's
// first frame on its canvas, composed over the background; its ICC profile and its EXIF,
// whose orientation is applied as for JPEG.
DecodedPicture DecodeWebp(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background);

}  // namespace fotoshuttle
