#pragma once

#include <cstdint>

#include "imaging/PixelComposition.h"

namespace fotoshuttle {

class HdrToneMapper;

// Interleaved red, green, blue (and alpha) samples as libheif and libavif give them: bytes
// for 8 bits, else 16-bit words in the machine's order holding values of `bits` bits.
struct InterleavedSamples {
    int channels = 3;  // 3 or 4
    int bits = 8;
    bool premultiplied = false;
    // Set for HDR samples (PQ or HLG), made for integer samples of `bits` bits.
    const HdrToneMapper* toneMapper = nullptr;

    // One row into opaque blue, green, red, alpha pixels over the background. SDR samples
    // deeper than 8 bits come down to 8 with rounding; HDR samples are tone-mapped from their
    // full depth. Alpha is put over the background last, on the 8-bit sRGB colour.
    void StoreRow(const std::uint8_t* source, int width, std::uint8_t* bgra,
                  const BackgroundColor& background) const;

  private:
    void StoreToneMappedRow(const std::uint8_t* source, int width, std::uint8_t* bgra,
                            const BackgroundColor& background) const;
};

// One row of separate planes of 16-bit samples (red, green, blue and, for four channels,
// alpha; libheif gives deep pictures so) into the interleaved words InterleavedSamples takes.
void InterleavePlaneRows(const std::uint8_t* const planes[], int channels, int width,
                         std::uint16_t* interleaved);

}  // namespace fotoshuttle
