// Round trip through our WebP writer: a picture made from the input is saved by us and read
// back by libwebp's own decoder. Lossy coding leaves no pixel to compare with the picture, so
// the file is compared with what libwebp's encoder makes of the same picture handed over top
// down, three bytes a pixel, with the same settings: every decoded pixel must agree. That
// proves the rows' order and the channels we hand over, the size, an opaque lossy file that
// libwebp reads whole, and a container that adds nothing to the picture.
#include <webp/decode.h>
#include <webp/encode.h>

#include <memory>
#include <vector>

#include "fuzz/FuzzPicture.h"
#include "imaging/codecs/WebpCodec.h"

namespace {

using namespace fotoshuttle;
using namespace fotoshuttle::fuzzing;

struct WebpFree {
    void operator()(std::uint8_t* pixels) const { WebPFree(pixels); }
};
using WebpPixels = std::unique_ptr<std::uint8_t, WebpFree>;

// libwebp's own encoding of the picture as a top-down BGR buffer, decoded again.
WebpPixels ReferenceDecoding(const Bitmap& picture) {
    std::vector<std::uint8_t> bgr(std::size_t(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                bgr[(std::size_t(y) * picture.width + x) * 3 + c] = Channel(picture, x, y, c);
            }
        }
    }
    WebPConfig config;
    WebPPicture reference;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&reference)) {
        Fail("libwebp cannot start");
    }
    config.quality = kWebpQuality;
    config.method = kWebpMethod;
    reference.width = picture.width;
    reference.height = picture.height;
    WebPMemoryWriter stream;
    WebPMemoryWriterInit(&stream);
    reference.writer = WebPMemoryWrite;
    reference.custom_ptr = &stream;
    const bool encoded = WebPPictureImportBGR(&reference, bgr.data(), picture.width * 3) &&
                         WebPEncode(&config, &reference);
    WebPPictureFree(&reference);
    int width = 0, height = 0;
    WebpPixels pixels(encoded ? WebPDecodeBGR(stream.mem, stream.size, &width, &height) : nullptr);
    WebPMemoryWriterClear(&stream);
    if (!pixels) {
        Fail("libwebp cannot encode the picture");
    }
    return pixels;
}

void CheckWithLibwebp(const Bitmap& picture, const EncodedFile& file) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.Bytes().data());
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes, file.Bytes().size(), &features) != VP8_STATUS_OK) {
        Fail("libwebp cannot read our WebP");
    }
    if (features.width != picture.width || features.height != picture.height ||
        features.has_alpha || features.has_animation || features.format != 1) {
        Fail("our WebP does not declare an opaque lossy picture of the size written");
    }
    int width = 0, height = 0;
    const WebpPixels ours(WebPDecodeBGR(bytes, file.Bytes().size(), &width, &height));
    if (!ours || width != picture.width || height != picture.height) {
        Fail("libwebp cannot decode our WebP");
    }
    const WebpPixels reference = ReferenceDecoding(picture);
    const std::size_t length = std::size_t(width) * height * 3;
    for (std::size_t i = 0; i < length; ++i) {
        if (ours.get()[i] != reference.get()[i]) {
            Fail("our WebP holds another picture than libwebp makes of the same pixels");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RoundTrip(data, size, &CPictureOperations::SaveAsWebp, ".webp", CheckWithLibwebp);
}
