#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/Bitmap.h"
#include "imaging/DecodedPicture.h"
#include "imaging/OutputFile.h"
#include "imaging/PixelComposition.h"

namespace fotoshuttle {

// A still or animated WebP (libwebp with its demux library): the picture, or an animation's
// first frame on its canvas, composed over the background; its ICC profile and its EXIF,
// whose orientation is applied as for JPEG.
DecodedPicture DecodeWebp(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background);

// Lossy, 4:2:0, opaque; the source's EXIF carried in the EXIF chunk, prepared as for JPEG
// (orientation 1, the output's size). The settings were chosen by measurement against our
// JPEG output (bench/RESULTS.md, "WebP output").
inline constexpr float kWebpQuality = 75;
inline constexpr int kWebpMethod = 4;
bool EncodeWebp(const Bitmap& bitmap, OutputFile& out);

// The same with other settings, for the measurement that chose them. threads above 1 lets
// libwebp analyse the picture on a second thread.
struct WebpSettings {
    float quality = kWebpQuality;
    int method = kWebpMethod;
    int threads = 1;
};
bool EncodeWebpWith(const Bitmap& bitmap, OutputFile& out, const WebpSettings& settings);

}  // namespace fotoshuttle
