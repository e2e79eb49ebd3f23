// AVIF writing through libavif with aom. The settings were chosen by measurement against our
// JPEG output of the same photographs (bench/RESULTS.md, "AVIF output"; bench/avif-settings).
#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "imaging/CaptureMetadata.h"
#include "imaging/EncoderThreads.h"
#include "imaging/codecs/AvifCodec.h"

namespace fotoshuttle {

namespace {

constexpr int kSpeed = 7;
// One quantizer for the whole picture (0 best, 63 worst).
constexpr int kQuantizer = 27;
constexpr avifPixelFormat kSubsampling = AVIF_PIXEL_FORMAT_YUV420;
// The pictures are converted to YCbCr this many rows at a time (even, so that every band
// starts on a row of chroma), from our bottom-up rows into a top-down band, so that no
// top-down copy of the whole picture is needed.
constexpr int kBandRows = 64;

struct ImageDestroy {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};
using AvifImage = std::unique_ptr<avifImage, ImageDestroy>;

struct EncoderDestroy {
    void operator()(avifEncoder* encoder) const { avifEncoderDestroy(encoder); }
};
using AvifEncoder = std::unique_ptr<avifEncoder, EncoderDestroy>;

// A picture of width x rows with the colour description of the whole one.
AvifImage MakeImage(const avifImage& like, std::uint32_t width, std::uint32_t rows) {
    AvifImage image(avifImageCreate(width, rows, 8, like.yuvFormat));
    if (image) {
        image->colorPrimaries = like.colorPrimaries;
        image->transferCharacteristics = like.transferCharacteristics;
        image->matrixCoefficients = like.matrixCoefficients;
        image->yuvRange = like.yuvRange;
        avifImageAllocatePlanes(image.get(), AVIF_PLANES_YUV);
    }
    return image;
}

// Copies the band's planes into the picture's, from the picture's row top on.
void CopyPlanes(const avifImage& band, avifImage& image, std::uint32_t top) {
    avifPixelFormatInfo format;
    avifGetPixelFormatInfo(image.yuvFormat, &format);
    for (int channel = AVIF_CHAN_Y; channel <= AVIF_CHAN_V; ++channel) {
        const std::uint32_t shift = channel == AVIF_CHAN_Y ? 0 : std::uint32_t(format.chromaShiftY);
        const std::uint32_t rows = (band.height + (1u << shift) - 1) >> shift;
        const std::size_t bytes = std::min(band.yuvRowBytes[channel], image.yuvRowBytes[channel]);
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::memcpy(image.yuvPlanes[channel] +
                            std::size_t(image.yuvRowBytes[channel]) * ((top >> shift) + row),
                        band.yuvPlanes[channel] + std::size_t(band.yuvRowBytes[channel]) * row,
                        bytes);
        }
    }
}

// The picture's samples in the image's planes, converted a band at a time.
bool StoreYCbCr(const Bitmap& bitmap, avifImage& image) {
    avifImageAllocatePlanes(&image, AVIF_PLANES_YUV);
    const std::size_t rowBytes = bitmap.RowBytes();
    std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow)
                                               std::uint8_t[rowBytes * std::size_t(kBandRows)]);
    if (!pixels || image.yuvPlanes[AVIF_CHAN_Y] == nullptr) {
        return false;
    }
    AvifImage band;
    for (int top = 0; top < bitmap.height; top += kBandRows) {
        const int rows = std::min(kBandRows, bitmap.height - top);
        if (!band || band->height != std::uint32_t(rows)) {
            band = MakeImage(image, image.width, std::uint32_t(rows));
            if (!band || band->yuvPlanes[AVIF_CHAN_Y] == nullptr) {
                return false;
            }
        }
        for (int y = 0; y < rows; ++y) {
            std::memcpy(pixels.get() + rowBytes * std::size_t(y), bitmap.TopDownRow(top + y),
                        rowBytes);
        }
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, band.get());
        rgb.format = AVIF_RGB_FORMAT_BGRA;
        rgb.depth = 8;
        rgb.ignoreAlpha = AVIF_TRUE;  // the pictures are composed over the background already
        rgb.rowBytes = static_cast<std::uint32_t>(rowBytes);
        rgb.pixels = pixels.get();
        if (avifImageRGBToYUV(band.get(), &rgb) != AVIF_RESULT_OK) {
            return false;
        }
        CopyPlanes(*band, image, std::uint32_t(top));
    }
    return true;
}

}  // namespace

bool EncodeAvif(const Bitmap& bitmap, OutputFile& out) {
    const AvifImage image(avifImageCreate(std::uint32_t(bitmap.width), std::uint32_t(bitmap.height),
                                          8, kSubsampling));
    if (!image) {
        return false;
    }
    // sRGB, told by code points: BT.709 primaries, the sRGB transfer, and JPEG's YCbCr
    // (BT.601 matrix, full range).
    image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
    image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
    image->yuvRange = AVIF_RANGE_FULL;
    if (!StoreYCbCr(bitmap, *image)) {
        return false;
    }
    if (bitmap.captureMetadata) {
        // EXIF that cannot be handled is left out, as the other outputs leave it out.
        const std::optional<std::vector<std::uint8_t>> exif =
            PrepareOutputExif(*bitmap.captureMetadata, bitmap.width, bitmap.height);
        if (exif && !exif->empty()) {
            avifImageSetMetadataExif(image.get(), exif->data(), exif->size());
        }
    }

    const AvifEncoder encoder(avifEncoderCreate());
    if (!encoder) {
        return false;
    }
    encoder->codecChoice = AVIF_CODEC_CHOICE_AOM;
    encoder->maxThreads = EncoderThreads::Current();
    encoder->speed = kSpeed;
    encoder->minQuantizer = kQuantizer;
    encoder->maxQuantizer = kQuantizer;
    // Tiles by the picture's size, so that a large picture gives every thread work.
    encoder->autoTiling = AVIF_TRUE;
    // aom before 3.8 may search intra block copies for ten times as long on some photographs,
    // for nothing a photograph gains.
    avifEncoderSetCodecSpecificOption(encoder.get(), "enable-intrabc", "0");

    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder.get(), image.get(), &output);
    const bool written = result == AVIF_RESULT_OK && out.Write(output.data, output.size);
    avifRWDataFree(&output);
    return written;
}

}  // namespace fotoshuttle
