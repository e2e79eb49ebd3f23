#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/DecodedPicture.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// AVIF through libavif with dav1d: the primary picture (or a sequence's first), cropped,
// turned and mirrored as the container says, once; an EXIF orientation inside is not applied
// on top of that.
DecodedPicture DecodeAvif(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background);

}  // namespace fotoshuttle
