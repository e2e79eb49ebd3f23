#include "imaging/codecs/AvifCodec.h"

#include <avif/avif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "imaging/DecoderThreads.h"
#include "imaging/codecs/CicpColour.h"
#include "imaging/codecs/CompressionBounds.h"
#include "imaging/codecs/HdrToneMapping.h"
#include "imaging/codecs/HeifCodec.h"
#include "imaging/codecs/HeifPrimaryView.h"
#include "imaging/codecs/HighDepthSamples.h"
#include "imaging/codecs/IsoMedia.h"

namespace fotoshuttle {

namespace {

struct DecoderDestroy {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};
using AvifDecoder = std::unique_ptr<avifDecoder, DecoderDestroy>;

LoadStatus StatusFromAvif(avifResult result) {
    switch (result) {
        case AVIF_RESULT_OK:
            return LoadStatus::Ok;
        case AVIF_RESULT_TRUNCATED_DATA:
        case AVIF_RESULT_WAITING_ON_IO:
            return LoadStatus::Truncated;
        case AVIF_RESULT_OUT_OF_MEMORY:
            return LoadStatus::OutOfMemory;
        case AVIF_RESULT_NO_CODEC_AVAILABLE:
        case AVIF_RESULT_NOT_IMPLEMENTED:
        case AVIF_RESULT_UNSUPPORTED_DEPTH:
            return LoadStatus::Unsupported;
        default:
            return LoadStatus::Damaged;
    }
}

// The EXIF orientation that shows what the container's rotation (anticlockwise quarter
// turns) followed by its mirror (0: top and bottom exchanged, 1: left and right) show.
int OrientationOf(const avifImage& image) {
    const bool rotates = (image.transformFlags & AVIF_TRANSFORM_IROT) != 0;
    const bool mirrors = (image.transformFlags & AVIF_TRANSFORM_IMIR) != 0;
    const int turns = rotates ? image.irot.angle & 3 : 0;
    // Rows: quarter turns; columns: no mirror, top-bottom mirror, left-right mirror.
    static constexpr int kOrientations[4][3] = {{1, 4, 2}, {8, 5, 7}, {3, 2, 4}, {6, 7, 5}};
    return kOrientations[turns][mirrors ? (image.imir.mode == 0 ? 1 : 2) : 0];
}

avifResult Parse(avifDecoder* decoder, const std::uint8_t* data, std::size_t size) {
    avifResult result = avifDecoderSetIOMemory(decoder, data, size);
    if (result == AVIF_RESULT_OK) {
        result = avifDecoderParse(decoder);
    }
    return result;
}

// The picture's crop (clap) as a rectangle of the decoded one; a half-pixel offset is rounded
// as other readers do (libheif: the left edge down, the top edge up), where libavif's own
// conversion refuses it. The whole picture when it has none or one outside it.
avifCropRect CropOf(const avifImage& image) {
    avifCropRect crop{0, 0, image.width, image.height};
    const avifCleanApertureBox& clap = image.clap;
    if ((image.transformFlags & AVIF_TRANSFORM_CLAP) == 0 || clap.widthD == 0 ||
        clap.heightD == 0 || clap.horizOffD == 0 || clap.vertOffD == 0) {
        return crop;
    }
    const double width = double(clap.widthN) / clap.widthD;
    const double height = double(clap.heightN) / clap.heightD;
    // The offsets are signed, of the centre from the picture's centre.
    const double centreX = double(std::int32_t(clap.horizOffN)) / std::int32_t(clap.horizOffD) +
                           (image.width - 1) / 2.0;
    const double centreY = double(std::int32_t(clap.vertOffN)) / std::int32_t(clap.vertOffD) +
                           (image.height - 1) / 2.0;
    const double left = std::floor(centreX - (width - 1) / 2);
    const double top = std::floor(centreY - (height - 1) / 2 + 0.5);
    if (width < 1 || height < 1 || left < 0 || top < 0 || left + width > image.width ||
        top + height > image.height) {
        return crop;
    }
    return avifCropRect{std::uint32_t(left), std::uint32_t(top), std::uint32_t(width),
                        std::uint32_t(height)};
}

struct ImageDestroy {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// The planes are converted to RGB samples this many rows at a time (an even number, so that
// every band starts on a row of chroma): the whole picture's samples (16 bits each for deep
// ones, with alpha twice our picture) never exist at once.
constexpr std::uint32_t kBandRows = 64;
// Rows converted above and below a band and let go: upsampled chroma takes the neighbouring
// rows of chroma into account, which would be repeated at a view's edge instead.
constexpr std::uint32_t kBandMarginRows = 8;

// The planes to RGB samples a band of rows at a time, each through a view of the band, and
// the samples into the picture: the crop of the planes, top down.
avifResult StoreInBands(const avifImage& image, const avifCropRect& crop,
                        const InterleavedSamples& samples, Bitmap& bitmap,
                        const BackgroundColor& background) {
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, &image);
    rgb.format = samples.channels == 4 ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    if (image.yuvFormat == AVIF_PIXEL_FORMAT_YUV400) {
        // libyuv's grey conversion takes every grey for limited range.
        rgb.avoidLibYUV = AVIF_TRUE;
    }
    rgb.depth = static_cast<std::uint32_t>(samples.bits);
    rgb.alphaPremultiplied = image.alphaPremultiplied;
    const std::size_t pixelBytes = std::size_t(samples.channels) * (samples.bits > 8 ? 2 : 1);
    rgb.rowBytes = static_cast<std::uint32_t>(pixelBytes * image.width);
    const std::uint32_t bufferRows = std::min(image.height, kBandRows + 2 * kBandMarginRows + 2);
    std::unique_ptr<std::uint8_t[]> pixels(
        new (std::nothrow) std::uint8_t[std::size_t(rgb.rowBytes) * bufferRows]);
    const std::unique_ptr<avifImage, ImageDestroy> view(avifImageCreateEmpty());
    if (!pixels || !view) {
        return AVIF_RESULT_OUT_OF_MEMORY;
    }
    rgb.pixels = pixels.get();
    const std::uint32_t end = crop.y + crop.height;
    for (std::uint32_t top = crop.y; top < end; top += kBandRows) {
        const std::uint32_t bottom = std::min(end, top + kBandRows);
        const std::uint32_t viewTop =
            (top > kBandMarginRows ? top - kBandMarginRows : 0) & ~std::uint32_t{1};
        const std::uint32_t viewBottom = std::min(image.height, bottom + kBandMarginRows);
        const avifCropRect rows{0, viewTop, image.width, viewBottom - viewTop};
        avifResult result = avifImageSetViewRect(view.get(), &image, &rows);
        if (result != AVIF_RESULT_OK) {
            return result;
        }
        rgb.height = rows.height;
        result = avifImageYUVToRGB(view.get(), &rgb);
        if (result != AVIF_RESULT_OK) {
            return result;
        }
        for (std::uint32_t y = top; y < bottom; ++y) {
            const std::uint8_t* row =
                pixels.get() + std::size_t(rgb.rowBytes) * (y - viewTop) + pixelBytes * crop.x;
            samples.StoreRow(row, static_cast<int>(crop.width),
                             bitmap.TopDownRow(static_cast<int>(y - crop.y)), background);
        }
    }
    return AVIF_RESULT_OK;
}

// A decoder held to our limits and as lenient with the boxes as other readers.
AvifDecoder MakeDecoder() {
    AvifDecoder decoder(avifDecoderCreate());
    if (decoder) {
        decoder->imageSizeLimit = static_cast<std::uint32_t>(kMaxPicturePixels);
        decoder->imageDimensionLimit = 0;             // the pixel limit alone, as for every format
        decoder->strictFlags = AVIF_STRICT_DISABLED;  // files missing pixi, as other readers
        decoder->ignoreXMP = AVIF_TRUE;
    }
    return decoder;
}

// libavif reads the view through this, as it would read a file: straight from the file where it
// can, else from a copy that lives until the next read.
struct ViewInput {
    avifIO io{.destroy = &NoDestroy,
              .read = &Read,
              .write = nullptr,
              .sizeHint = 0,
              .persistent = AVIF_FALSE,
              .data = nullptr};
    const HeifPrimaryView* view = nullptr;
    std::vector<std::uint8_t> copy;

    // The decoder owns its input; this one lives beside it.
    static void NoDestroy(avifIO*) {}
    static avifResult Read(avifIO* io, std::uint32_t flags, std::uint64_t offset, std::size_t size,
                           avifROData* out) {
        auto* self = reinterpret_cast<ViewInput*>(io);
        const std::uint64_t end = self->view->Size();
        if (flags != 0 || offset > end) {
            return AVIF_RESULT_IO_ERROR;
        }
        size = std::size_t(std::min<std::uint64_t>(size, end - offset));
        out->size = size;
        out->data = self->view->Direct(offset, size);
        if (out->data == nullptr) {
            try {
                self->copy.resize(size);
            } catch (const std::bad_alloc&) {
                return AVIF_RESULT_OUT_OF_MEMORY;
            }
            self->view->Read(offset, self->copy.data(), size);
            out->data = self->copy.data();
        }
        return AVIF_RESULT_OK;
    }
};
static_assert(std::is_standard_layout_v<ViewInput>);

}  // namespace

DecodedPicture DecodeAvif(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background) {
    if (IsoBoxesEndEarly(data, size)) {
        return LoadFailure(LoadStatus::Truncated);
    }
    // A view of the file that libavif can read, should it refuse the file as it stands; declared
    // before the decoder that may read through it.
    std::optional<HeifPrimaryView> view;
    ViewInput input;
    AvifDecoder decoder = MakeDecoder();
    if (!decoder) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    // The primary picture; a file with only a sequence gives its first.
    avifResult result = avifDecoderSetSource(decoder.get(), AVIF_DECODER_SOURCE_PRIMARY_ITEM);
    if (result == AVIF_RESULT_OK) {
        result = Parse(decoder.get(), data, size);
    }
    if (result == AVIF_RESULT_NO_CONTENT) {
        decoder = MakeDecoder();
        if (!decoder) {
            return LoadFailure(LoadStatus::OutOfMemory);
        }
        result = Parse(decoder.get(), data, size);
    }
    // libavif is stricter about the boxes than the standard's readers: it refuses more than one
    // property association box, and a primary derived from others, such as an HDR rendition
    // ("tmap") of the base picture. It reads such files as our view shows them; libheif reads
    // what libavif still refuses.
    if (result == AVIF_RESULT_BMFF_PARSE_FAILED || result == AVIF_RESULT_NO_AV1_ITEMS_FOUND) {
        view = ReadHeifPrimary({data, size}).view;
        if (!view || !view->Changed()) {
            return DecodeWithLibheif(data, size, background);
        }
        decoder = MakeDecoder();
        if (!decoder) {
            return LoadFailure(LoadStatus::OutOfMemory);
        }
        input.view = &*view;
        input.io.sizeHint = view->Size();
        avifDecoderSetIO(decoder.get(), &input.io);
        result = avifDecoderParse(decoder.get());
        if (result != AVIF_RESULT_OK) {
            return DecodeWithLibheif(data, size, background);
        }
    }
    if (result != AVIF_RESULT_OK) {
        return LoadFailure(StatusFromAvif(result));
    }
    if (!IsAcceptablePictureSize(decoder->image->width, decoder->image->height)) {
        return LoadFailure(LoadStatus::TooLarge);
    }
    // A huge picture in a few bytes is damage: refused before its memory is set aside.
    if (!IsPlausiblyCoded(size, std::uint64_t(decoder->image->width) * decoder->image->height)) {
        return LoadFailure(LoadStatus::Damaged);
    }
    {
        // dav1d's threads, within the processors left free.
        const DecoderThreads threads(64);
        decoder->maxThreads = threads.Count();
        result = avifDecoderNextImage(decoder.get());
    }
    if (result != AVIF_RESULT_OK) {
        return LoadFailure(StatusFromAvif(result));
    }
    const avifImage& image = *decoder->image;
    if (!IsAcceptablePictureSize(image.width, image.height)) {
        return LoadFailure(LoadStatus::TooLarge);
    }
    const bool alpha = image.alphaPlane != nullptr;
    const avifCropRect crop = CropOf(image);
    const int sampleBits = image.depth > 8 ? static_cast<int>(image.depth) : 8;
    // An ICC profile wins over the code points, as in every reader.
    const std::optional<HdrToneMapper> toneMapper =
        image.icc.size > 0
            ? std::nullopt
            : HdrToneMapperForCicp(image.colorPrimaries, image.transferCharacteristics, kPqPeakNits,
                                   sampleBits);
    BitmapHandle bitmap =
        CreateBitmap(static_cast<int>(crop.width), static_cast<int>(crop.height), alpha ? 32 : 24);
    if (!bitmap) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    const InterleavedSamples samples{.channels = alpha ? 4 : 3,
                                     .bits = sampleBits,
                                     .premultiplied = image.alphaPremultiplied != AVIF_FALSE,
                                     .toneMapper = toneMapper ? &*toneMapper : nullptr};
    result = StoreInBands(image, crop, samples, *bitmap, background);
    if (result != AVIF_RESULT_OK) {
        return LoadFailure(StatusFromAvif(result));
    }

    DecodedPicture decoded(LoadResult{std::move(bitmap), LoadStatus::Ok});
    if (image.icc.size > 0) {
        decoded.colour.iccProfile.assign(image.icc.data, image.icc.data + image.icc.size);
        decoded.colour.grey =
            image.icc.size >= 20 && std::memcmp(image.icc.data + 16, "GRAY", 4) == 0;
    } else if (!toneMapper) {
        decoded.colour.iccProfile =
            IccProfileForCicp(image.colorPrimaries, image.transferCharacteristics);
    }
    if (image.exif.size > 0) {
        const std::span<const std::uint8_t> exif =
            ExifTiffBlock({image.exif.data, image.exif.size});
        if (!exif.empty()) {
            decoded.TakeExif(exif.data(), exif.size());
        }
    }
    // The container's own rotation and mirror, never the EXIF orientation beside them.
    decoded.orientation = OrientationOf(image);
    return decoded;
}

}  // namespace fotoshuttle
