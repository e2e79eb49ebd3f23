#pragma once

#include <cstdint>

#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// Interleaved red, green, blue (and alpha) samples as libheif and libavif give them: bytes
// for 8 bits, else 16-bit words in the machine's order holding values of `bits` bits.
struct InterleavedSamples {
    int channels = 3;  // 3 or 4
    int bits = 8;
    bool premultiplied = false;

    // One row into opaque blue, green, red, alpha pixels over the background; deeper samples
    // come down to 8 bits with rounding.
    void StoreRow(const std::uint8_t* source, int width, std::uint8_t* bgra,
                  const BackgroundColor& background) const;
};

}  // namespace fotoshuttle
