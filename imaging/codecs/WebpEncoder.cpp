// WebP writing over libwebp: lossy, the source's EXIF in the container's EXIF chunk
// (libwebpmux). No colour profile is written: a WebP without one is sRGB, as our pixels are.
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <optional>
#include <vector>

#include "imaging/CaptureMetadata.h"
#include "imaging/EncoderThreads.h"
#include "imaging/codecs/WebpCodec.h"

namespace fotoshuttle {

namespace {

struct PictureDeleter {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct MemoryWriterDeleter {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};
struct MuxDeleter {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
struct MuxDataDeleter {
    void operator()(WebPData* data) const { WebPDataClear(data); }
};

// The bitstream with the EXIF chunk added (which makes the file an extended one, VP8X).
bool WriteWithExif(const WebPMemoryWriter& stream, const std::vector<std::uint8_t>& exif,
                   OutputFile& out) {
    const WebPData image{stream.mem, stream.size};
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
    const WebPData chunk{exif.data(), exif.size()};
    WebPData assembled;
    WebPDataInit(&assembled);
    std::unique_ptr<WebPData, MuxDataDeleter> owner(&assembled);
    return mux != nullptr && WebPMuxSetChunk(mux.get(), "EXIF", &chunk, 0) == WEBP_MUX_OK &&
           WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK &&
           out.Write(assembled.bytes, assembled.size);
}

}  // namespace

bool EncodeWebpWith(const Bitmap& bitmap, OutputFile& out, const WebpSettings& settings) {
    WebPConfig config;
    if (!WebPConfigInit(&config)) {
        return false;
    }
    config.quality = settings.quality;
    config.method = settings.method;
    config.thread_level = settings.threads > 1 ? 1 : 0;
    if (!WebPValidateConfig(&config)) {
        return false;
    }
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) {
        return false;
    }
    std::unique_ptr<WebPPicture, PictureDeleter> pictureOwner(&picture);
    picture.width = bitmap.width;
    picture.height = bitmap.height;
    // Our rows run bottom-up: the top row, walked downwards. The fourth byte is ignored, so
    // the output is opaque.
    if (!WebPPictureImportBGRX(&picture, bitmap.TopDownRow(0),
                               -static_cast<int>(bitmap.RowBytes()))) {
        return false;
    }
    WebPMemoryWriter stream;
    WebPMemoryWriterInit(&stream);
    std::unique_ptr<WebPMemoryWriter, MemoryWriterDeleter> streamOwner(&stream);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &stream;
    if (!WebPEncode(&config, &picture)) {
        return false;
    }
    pictureOwner.reset();  // the YUV planes, before the container is assembled

    std::optional<std::vector<std::uint8_t>> exif;
    if (bitmap.captureMetadata) {
        exif = PrepareOutputExif(*bitmap.captureMetadata, bitmap.width, bitmap.height);
    }
    // EXIF that cannot be handled is left out, as the other outputs leave it out.
    if (exif && !exif->empty()) {
        return WriteWithExif(stream, *exif, out);
    }
    return out.Write(stream.mem, stream.size);
}

bool EncodeWebp(const Bitmap& bitmap, OutputFile& out) {
    return EncodeWebpWith(bitmap, out, {kWebpQuality, kWebpMethod, EncoderThreads::Current()});
}

}  // namespace fotoshuttle
