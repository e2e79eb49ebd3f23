#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/DecodedPicture.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// A JPEG XL codestream or container (libjxl with its thread runner): the picture, or an
// animation's first frame, turned by its own orientation, composed over the background,
// rounded to 8 bits; its colour profile for the conversion to sRGB (pictures coded in XYB
// come out as sRGB directly, HDR ones tone-mapped, imaging/codecs/HdrToneMapping.h), and its
// EXIF, whose orientation is not applied a second time.
DecodedPicture DecodeJxl(const std::uint8_t* data, std::size_t size,
                         const BackgroundColor& background);

}  // namespace fotoshuttle
