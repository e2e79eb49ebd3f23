#include "imaging/codecs/HighDepthSamples.h"

#include <cstring>

namespace fotoshuttle {

namespace {

void StorePixel(unsigned r, unsigned g, unsigned b, unsigned a, bool premultiplied,
                std::uint8_t* bgra, const BackgroundColor& background) {
    if (!premultiplied || a == 255) {
        StoreRgbaOver(bgra, r, g, b, a, background);
        return;
    }
    bgra[0] = ComposePremultiplied(b, a, background.blue);
    bgra[1] = ComposePremultiplied(g, a, background.green);
    bgra[2] = ComposePremultiplied(r, a, background.red);
    bgra[3] = 255;
}

}  // namespace

void InterleavedSamples::StoreRow(const std::uint8_t* source, int width, std::uint8_t* bgra,
                                  const BackgroundColor& background) const {
    const bool alpha = channels == 4;
    if (bits <= 8) {
        for (int x = 0; x < width; ++x, source += channels, bgra += 4) {
            StorePixel(source[0], source[1], source[2], alpha ? source[3] : 255, premultiplied,
                       bgra, background);
        }
        return;
    }
    const std::uint32_t maximum = (std::uint32_t{1} << bits) - 1;
    const auto down = [maximum](std::uint16_t value) {
        const std::uint32_t v = value > maximum ? maximum : value;
        return (v * 255 + maximum / 2) / maximum;
    };
    std::uint16_t words[4] = {0, 0, 0, 0};
    for (int x = 0; x < width; ++x, source += 2 * channels, bgra += 4) {
        std::memcpy(words, source, 2 * std::size_t(channels));
        StorePixel(down(words[0]), down(words[1]), down(words[2]), alpha ? down(words[3]) : 255,
                   premultiplied, bgra, background);
    }
}

}  // namespace fotoshuttle
