#pragma once

#include <cstddef>
#include <cstdint>

namespace fotoshuttle {

// How luma and colour differences become red, green and blue: the matrix a video stream or
// its container names (its "matrix coefficients" code point, with the colour primaries for the
// codes that derive the matrix from them) and whether the samples use the full 8-bit range or
// the studio range (luma 16-235, colour differences 16-240).
struct YCbCrMatrix {
    static YCbCrMatrix For(int matrixCoefficients, int colourPrimaries, bool fullRange);

    // Luma and the colour-difference terms in fixed point (kShift bits), for chroma that
    // carries kChromaScale times its value (it is interpolated before it is weighed).
    static constexpr int kShift = 13;
    static constexpr int kChromaScale = 8;
    int lumaScale = 0;
    int lumaOffset = 0;
    int redFromCr = 0;
    int greenFromCb = 0;
    int greenFromCr = 0;
    int blueFromCb = 0;
    bool identity = false;  // code 0: the planes are green, blue and red themselves
};

// One 8-bit picture in planes, as an HEVC decoder gives it.
struct YCbCrPlanes {
    const std::uint8_t* luma = nullptr;
    std::size_t lumaStride = 0;
    const std::uint8_t* cb = nullptr;  // null for a grey picture
    const std::uint8_t* cr = nullptr;
    std::size_t chromaStride = 0;
    int chromaShiftX = 1;  // 4:2:0 subsamples both ways, 4:2:2 across only, 4:4:4 not at all
    int chromaShiftY = 1;
    int width = 0;  // of the luma plane
    int height = 0;
};

// Converts the picture into opaque blue, green, red, alpha rows of `stride` bytes. Subsampled
// chroma is interpolated between its samples, placed as HEVC places them by default (level
// with even luma columns, midway between luma rows), within the picture's own samples.
// `scratch` holds 4 * width int16 values.
void ConvertYCbCrToBgra(const YCbCrPlanes& planes, const YCbCrMatrix& matrix, std::uint8_t* bgra,
                        std::size_t stride, std::int16_t* scratch);

}  // namespace fotoshuttle
