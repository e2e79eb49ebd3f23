// Round trip through our AVIF writer: a picture made from the input is saved by us with the
// program's own settings and read back by libavif with dav1d, strictly. AVIF is lossy, so the
// pixels are not compared one by one: the file must declare exactly the picture (its size,
// 8 bits, 4:2:0, opaque, sRGB by the code points we encode with), and its coded luma and chroma
// must come back within what the quantizer allows of the picture's own, which a swapped
// channel, a wrong matrix or range, a mirrored or shifted picture would all break.
#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "fuzz/FuzzPicture.h"

namespace {

using namespace fotoshuttle;
using namespace fotoshuttle::fuzzing;

// PSNR of the coded luma (BT.601, full range, which is what the file declares) below this is a
// picture that did not survive; a picture mirrored, shifted or of swapped channels falls far
// below it.
constexpr double kMinLumaPsnr = 24.0;
// The same for the coded chroma against the mean chroma of the pixels each sample stands for:
// swapped channels or a matrix other than the one declared fall far below it.
constexpr double kMinChromaPsnr = 24.0;

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

double Luma(double red, double green, double blue) {
    return 0.299 * red + 0.587 * green + 0.114 * blue;
}

void CheckWithLibavif(const Bitmap& picture, const EncodedFile& file) {
    std::unique_ptr<avifDecoder, DecoderDestroy> decoder(avifDecoderCreate());
    if (!decoder) {
        Fail("no memory for libavif's decoder");
    }
    decoder->codecChoice = AVIF_CODEC_CHOICE_DAV1D;
    decoder->strictFlags = AVIF_STRICT_ENABLED;
    const std::string& bytes = file.Bytes();
    if (avifDecoderSetIOMemory(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               bytes.size()) != AVIF_RESULT_OK ||
        avifDecoderParse(decoder.get()) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder.get()) != AVIF_RESULT_OK) {
        Fail("libavif with dav1d cannot read our AVIF");
    }
    const avifImage& image = *decoder->image;
    if (image.width != std::uint32_t(picture.width) ||
        image.height != std::uint32_t(picture.height) || image.depth != 8 ||
        image.yuvFormat != AVIF_PIXEL_FORMAT_YUV420 || decoder->alphaPresent ||
        image.alphaPlane != nullptr || image.colorPrimaries != AVIF_COLOR_PRIMARIES_BT709 ||
        image.transferCharacteristics != AVIF_TRANSFER_CHARACTERISTICS_SRGB ||
        image.matrixCoefficients != AVIF_MATRIX_COEFFICIENTS_BT601 ||
        image.yuvRange != AVIF_RANGE_FULL || image.icc.size != 0 || image.transformFlags != 0) {
        Fail("our AVIF does not declare the picture it holds");
    }
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = AVIF_RGB_FORMAT_BGRA;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    if (rgb.pixels == nullptr) {
        Fail("no memory for the decoded picture");
    }
    std::unique_ptr<avifRGBImage, void (*)(avifRGBImage*)> pixels(&rgb, avifRGBImageFreePixels);
    if (avifImageYUVToRGB(&image, &rgb) != AVIF_RESULT_OK) {
        Fail("libavif cannot convert our AVIF's samples");
    }
    double squaredError = 0;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = rgb.pixels + std::size_t(rgb.rowBytes) * std::size_t(y);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* back = row + std::size_t(x) * 4;
            if (back[3] != 255) {
                Fail("our AVIF reads back with transparency");
            }
            // The coded luma itself: colours shared by chroma subsampling do not enter it.
            const std::uint8_t coded =
                image.yuvPlanes[AVIF_CHAN_Y]
                               [std::size_t(image.yuvRowBytes[AVIF_CHAN_Y]) * std::size_t(y) +
                                std::size_t(x)];
            const double error =
                double(coded) - Luma(Channel(picture, x, y, 2), Channel(picture, x, y, 1),
                                     Channel(picture, x, y, 0));
            squaredError += error * error;
        }
    }
    const double count = double(picture.width) * picture.height;
    const double meanSquared = squaredError / count;
    if (meanSquared > 0 && 10 * std::log10(255.0 * 255.0 / meanSquared) < kMinLumaPsnr) {
        Fail("our AVIF's luma reads back far from the picture's");
    }
    // Each coded chroma sample against the mean chroma of the two by two pixels it stands for.
    double chromaError = 0;
    int chromaSamples = 0;
    for (int cy = 0; cy < (picture.height + 1) / 2; ++cy) {
        for (int cx = 0; cx < (picture.width + 1) / 2; ++cx) {
            double cb = 0, cr = 0;
            int pixels = 0;
            for (int y = 2 * cy; y < std::min(2 * cy + 2, picture.height); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, picture.width); ++x) {
                    const double r = Channel(picture, x, y, 2), g = Channel(picture, x, y, 1),
                                 b = Channel(picture, x, y, 0);
                    cb += 128 + (b - Luma(r, g, b)) / 1.772;
                    cr += 128 + (r - Luma(r, g, b)) / 1.402;
                    ++pixels;
                }
            }
            for (const auto& [plane, expected] :
                 {std::pair{AVIF_CHAN_U, cb / pixels}, std::pair{AVIF_CHAN_V, cr / pixels}}) {
                const double coded =
                    image.yuvPlanes[plane][std::size_t(image.yuvRowBytes[plane]) * std::size_t(cy) +
                                           std::size_t(cx)];
                chromaError += (coded - expected) * (coded - expected);
                ++chromaSamples;
            }
        }
    }
    const double chromaMeanSquared = chromaError / chromaSamples;
    if (chromaMeanSquared > 0 &&
        10 * std::log10(255.0 * 255.0 / chromaMeanSquared) < kMinChromaPsnr) {
        Fail("the colours of our AVIF read back far from the picture's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RoundTrip(data, size, &CPictureOperations::SaveAsAvif, ".avif", CheckWithLibavif);
}
