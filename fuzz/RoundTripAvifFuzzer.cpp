// Round trip through our AVIF writer: a picture made from the input is saved by us with the
// program's own settings and read back by libavif with dav1d, strictly. AVIF is lossy, so the
// pixels are not compared one by one: the file must declare exactly the picture (its size,
// 8 bits, 4:2:0, opaque, sRGB by the code points we encode with), its luma must come back
// within what the quantizer allows, and each colour channel's mean must stay put, which a
// swapped channel, a wrong matrix or range, a mirrored or shifted picture would all break.
#include <avif/avif.h>

#include <cmath>
#include <memory>

#include "fuzz/FuzzPicture.h"

namespace {

using namespace fotoshuttle;
using namespace fotoshuttle::fuzzing;

// Luma PSNR below this is a picture that did not survive: the kept round-trip inputs of the
// other formats (376 pictures of runs and of noise) come back at 33.5 dB and more.
constexpr double kMinLumaPsnr = 24.0;
// A channel's mean may drift by chroma subsampling and clipping near black and white: by 5.7
// levels at most over the same inputs (a 3 x 2 picture).
constexpr double kMaxMeanDrift = 10.0;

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
    double drift[3] = {0, 0, 0};
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = rgb.pixels + std::size_t(rgb.rowBytes) * std::size_t(y);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* back = row + std::size_t(x) * 4;
            if (back[3] != 255) {
                Fail("our AVIF reads back with transparency");
            }
            const double error = Luma(back[2], back[1], back[0]) - Luma(Channel(picture, x, y, 2),
                                                                        Channel(picture, x, y, 1),
                                                                        Channel(picture, x, y, 0));
            squaredError += error * error;
            for (int c = 0; c < 3; ++c) {
                drift[c] += double(back[c]) - double(Channel(picture, x, y, c));
            }
        }
    }
    const double count = double(picture.width) * picture.height;
    const double meanSquared = squaredError / count;
    if (meanSquared > 0 && 10 * std::log10(255.0 * 255.0 / meanSquared) < kMinLumaPsnr) {
        Fail("our AVIF's luma reads back far from the picture's");
    }
    for (double sum : drift) {
        if (std::abs(sum / count) > kMaxMeanDrift) {
            Fail("a colour of our AVIF reads back far from the picture's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RoundTrip(data, size, &CPictureOperations::SaveAsAvif, ".avif", CheckWithLibavif);
}
