#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/DecodedPicture.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// HEIF (HEIC from phones, and any other coding libheif reads): the primary picture with its
// tiles, rotation, mirror and crop applied by libheif, so its orientation is already upright.
// A file whose brands say AVIF goes to the AVIF decoder.
DecodedPicture DecodeHeif(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background);

// The same through libheif whatever the brands say (AVIF files that libavif refuses).
DecodedPicture DecodeWithLibheif(const std::uint8_t* data, std::size_t size,
                                 const BackgroundColor& background);

}  // namespace fotoshuttle
