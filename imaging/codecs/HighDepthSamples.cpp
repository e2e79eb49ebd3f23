/*
 * Turns rows of interleaved RGB or RGBA samples of up to 16 bits into 8-bit BGRA composed over a
 * background colour. StoreRow either hands the row to the tone mapper or scales each sample to 8
 * bits. Premultiplied pixels with partial coverage are composed with ComposePremultiplied, and the
 * rest with StoreRgbaOver. InterleavePlaneRows builds the 16-bit interleaved layout from separate
 * planes.
 */
#include "imaging/codecs/HighDepthSamples.h"

#include <cstring>

#include "imaging/codecs/HdrToneMapping.h"

namespace fotoshuttle {

namespace {

void StorePixel(unsigned r, unsigned g, unsigned b, unsigned a, bool premultiplied,
                std::uint8_t* bgra, const BackgroundColor& background) {
    // Straight alpha, or a fully covered pixel, whose premultiplied colour equals its straight
    // colour.
    if (!premultiplied || a == 255) {
        StoreRgbaOver(bgra, r, g, b, a, background);
        return;
    }
    bgra[0] = ComposePremultiplied(b, a, background.blue);
    bgra[1] = ComposePremultiplied(g, a, background.green);
    bgra[2] = ComposePremultiplied(r, a, background.red);
    bgra[3] = 255;
}

// A sample of `maximum` at most to 8 bits, rounded.
unsigned DownTo8Bits(unsigned value, unsigned maximum) {
    const unsigned v = value > maximum ? maximum : value;
    // For 10 bits, maximum 1023: 512 gives (512 * 255 + 511) / 1023 = 128.
    return (v * 255 + maximum / 2) / maximum;
}

}  // namespace

void InterleavedSamples::StoreRow(const std::uint8_t* source, int width, std::uint8_t* bgra,
                                  const BackgroundColor& background) const {
    if (toneMapper != nullptr) {
        StoreToneMappedRow(source, width, bgra, background);
        return;
    }
    const bool alpha = channels == 4;
    // Up to 8 bits there is one byte per sample, taken as it is.
    if (bits <= 8) {
        for (int x = 0; x < width; ++x, source += channels, bgra += 4) {
            StorePixel(source[0], source[1], source[2], alpha ? source[3] : 255, premultiplied,
                       bgra, background);
        }
        return;
    }
    const unsigned maximum = (1u << bits) - 1;
    std::uint16_t words[4] = {0, 0, 0, 0};
    for (int x = 0; x < width; ++x, source += 2 * channels, bgra += 4) {
        // Copied into words so that two-byte samples in native byte order are read without
        // unaligned access.
        std::memcpy(words, source, 2 * std::size_t(channels));
        StorePixel(DownTo8Bits(words[0], maximum), DownTo8Bits(words[1], maximum),
                   DownTo8Bits(words[2], maximum), alpha ? DownTo8Bits(words[3], maximum) : 255,
                   premultiplied, bgra, background);
    }
}

void InterleavedSamples::StoreToneMappedRow(const std::uint8_t* source, int width,
                                            std::uint8_t* bgra,
                                            const BackgroundColor& background) const {
    const bool alpha = channels == 4;
    const unsigned maximum = (1u << bits) - 1;
    const std::size_t sampleBytes = bits > 8 ? 2 : 1;
    // Without an alpha channel samples[3] stays at maximum, so the pixel counts as fully covered.
    unsigned samples[4] = {0, 0, 0, maximum};
    for (int x = 0; x < width; ++x, source += sampleBytes * channels, bgra += 4) {
        if (sampleBytes == 2) {
            std::uint16_t words[4] = {0, 0, 0, 0};
            std::memcpy(words, source, 2 * std::size_t(channels));
            for (int c = 0; c < channels; ++c) {
                samples[c] = words[c] > maximum ? maximum : words[c];
            }
        } else {
            for (int c = 0; c < channels; ++c) {
                samples[c] = source[c];
            }
        }
        const unsigned a = samples[3];
        // No coverage: only the background shows, and the tone mapper is skipped.
        if (a == 0) {
            StoreRgbaOver(bgra, 0, 0, 0, 0, background);
            continue;
        }
        if (premultiplied && a < maximum) {
            // The curve takes the colour itself, as it would show without the coverage.
            for (int c = 0; c < 3; ++c) {
                // For 10 bits with a = 512, a sample of 256 becomes (256 * 1023 + 256) / 512 =
                // 512.
                const unsigned straight = (samples[c] * maximum + a / 2) / a;
                samples[c] = straight > maximum ? maximum : straight;
            }
        }
        std::uint8_t rgb[3];
        toneMapper->MapSamples(samples, rgb);
        StoreRgbaOver(bgra, rgb[0], rgb[1], rgb[2], alpha ? DownTo8Bits(a, maximum) : 255,
                      background);
    }
}

void InterleavePlaneRows(const std::uint8_t* const planes[], int channels, int width,
                         std::uint16_t* interleaved) {
    for (int c = 0; c < channels; ++c) {
        const std::uint8_t* plane = planes[c];
        for (int x = 0; x < width; ++x) {
            // The samples of channel c fill every channels-th slot: interleaved[x * channels + c]
            // takes the x-th 16-bit sample of plane c.
            std::memcpy(interleaved + std::size_t(x) * channels + c, plane + 2 * std::size_t(x), 2);
        }
    }
}

}  // namespace fotoshuttle
