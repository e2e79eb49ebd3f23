#include "imaging/codecs/WebpCodec.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "imaging/DecoderThreads.h"
#include "imaging/codecs/ByteOrder.h"
#include "imaging/codecs/CompressionBounds.h"

namespace fotoshuttle {

namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
// Some writers put the JPEG segment's prefix in front of the TIFF-structured block.
constexpr char kExifPrefix[] = "Exif\0";  // with the terminating zero: six bytes

// Lossy frames: in a key frame every macroblock of 16 x 16 pixels codes its luma and chroma
// modes with fixed probabilities, which cost at least 1.6 bits together.
constexpr std::uint64_t kLossyPixelsPerByte = 256 * 8 * 10 / 16;
// Lossless frames have no floor (a one-symbol code costs no bits at all); beyond the
// allowance a picture needs a byte for this many pixels, or it is taken for damage, as a
// blank picture of hundreds of megapixels in a few bytes is.
constexpr std::uint64_t kLosslessPixelsPerByte = 512;

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
using Demuxer = std::unique_ptr<WebPDemuxer, DemuxDeleter>;

class FrameIterator {
  public:
    FrameIterator() = default;
    ~FrameIterator() { WebPDemuxReleaseIterator(&iterator); }
    FrameIterator(const FrameIterator&) = delete;
    FrameIterator& operator=(const FrameIterator&) = delete;
    WebPIterator iterator{};
};

class ChunkIterator {
  public:
    ChunkIterator() = default;
    ~ChunkIterator() { WebPDemuxReleaseChunkIterator(&iterator); }
    ChunkIterator(const ChunkIterator&) = delete;
    ChunkIterator& operator=(const ChunkIterator&) = delete;
    WebPChunkIterator iterator{};
};

LoadStatus StatusFromWebp(VP8StatusCode code) {
    switch (code) {
        case VP8_STATUS_OK:
            return LoadStatus::Ok;
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return LoadStatus::Truncated;
        case VP8_STATUS_OUT_OF_MEMORY:
            return LoadStatus::OutOfMemory;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return LoadStatus::Unsupported;
        default:
            return LoadStatus::Damaged;
    }
}

std::uint64_t Beyond(std::uint64_t pixels, std::uint64_t allowance) {
    return pixels > allowance ? pixels - allowance : 0;
}

// Whether the first frame's data can hold it, and the file the rest of the canvas.
bool DataCanHoldFrame(const WebPData& frame, std::uint64_t framePixels, std::uint64_t canvasPixels,
                      std::size_t fileSize) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(frame.bytes, frame.size, &features) != VP8_STATUS_OK) {
        return true;  // the decoder says what is wrong with it
    }
    const bool lossy = features.format == 1;
    const bool frameFits =
        lossy ? CanHold(frame.size, framePixels, kLossyPixelsPerByte)
              : CanHold(frame.size, Beyond(framePixels, kUndescribedPixelAllowance),
                        kLosslessPixelsPerByte);
    const std::uint64_t around = canvasPixels - std::min(canvasPixels, framePixels);
    return frameFits &&
           CanHold(fileSize, Beyond(around, kUndescribedPixelAllowance), kLosslessPixelsPerByte);
}

// The chunk's data, or an empty view when the file has none.
WebPData Chunk(const WebPDemuxer* demux, const char fourcc[4], ChunkIterator& chunk) {
    if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk.iterator) == 0) {
        return WebPData{nullptr, 0};
    }
    return chunk.iterator.chunk;
}

// Transparent pixels over the background; the rest stay as they are.
void ComposeOverBackground(Bitmap& bitmap, const BackgroundColor& background) {
    std::uint8_t* p = bitmap.pixels.get();
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * bitmap.height;
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        if (p[3] != 255) {
            StoreRgbaOver(p, p[2], p[1], p[0], p[3], background);
        }
    }
}

}  // namespace

DecodedPicture DecodeWebp(const std::uint8_t* data, std::size_t size,
                          const BackgroundColor& background) {
    if (size < kRiffHeaderBytes || std::memcmp(data + 8, "WEBP", 4) != 0) {
        return LoadFailure(size < kRiffHeaderBytes ? LoadStatus::Truncated
                                                   : LoadStatus::NotAPicture);
    }
    // The RIFF size counts everything after its first eight bytes: a file still being
    // copied in has fewer.
    if (std::uint64_t{ReadLittleEndian32(data + 4)} + 8 > size) {
        return LoadFailure(LoadStatus::Truncated);
    }
    const WebPData whole{data, size};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    const Demuxer demux(WebPDemuxPartial(&whole, &state));
    if (!demux || state != WEBP_DEMUX_DONE) {
        return LoadFailure(state == WEBP_DEMUX_PARSE_ERROR ? LoadStatus::Damaged
                                                           : LoadStatus::Truncated);
    }
    const std::uint32_t canvasWidth = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t canvasHeight = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    if (!IsAcceptablePictureSize(canvasWidth, canvasHeight)) {
        return LoadFailure(canvasWidth == 0 || canvasHeight == 0 ? LoadStatus::Damaged
                                                                 : LoadStatus::TooLarge);
    }
    FrameIterator frame;
    if (WebPDemuxGetFrame(demux.get(), 1, &frame.iterator) == 0) {
        return LoadFailure(LoadStatus::Damaged);
    }
    const WebPIterator& first = frame.iterator;
    if (first.width < 1 || first.height < 1 || first.x_offset < 0 || first.y_offset < 0 ||
        static_cast<std::uint64_t>(first.x_offset) + first.width > canvasWidth ||
        static_cast<std::uint64_t>(first.y_offset) + first.height > canvasHeight) {
        return LoadFailure(LoadStatus::Damaged);
    }
    const std::uint64_t canvasPixels = std::uint64_t{canvasWidth} * canvasHeight;
    const std::uint64_t framePixels = static_cast<std::uint64_t>(first.width) * first.height;
    if (!DataCanHoldFrame(first.fragment, framePixels, canvasPixels, size)) {
        return LoadFailure(LoadStatus::Damaged);
    }

    const bool alpha = (WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & ALPHA_FLAG) != 0 ||
                       first.has_alpha != 0;
    BitmapHandle bitmap = CreateBitmap(static_cast<int>(canvasWidth),
                                       static_cast<int>(canvasHeight), alpha ? 32 : 24);
    if (!bitmap) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    if (framePixels != canvasPixels) {
        // An animation's canvas is transparent around its first frame.
        std::memset(bitmap->pixels.get(), 0, bitmap->PixelBytes());
    }

    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        return LoadFailure(LoadStatus::Unsupported);
    }
    // Flipped, the frame's rows land bottom-up in the canvas: its top row in the memory row
    // of the canvas row at its offset.
    const int bottomRow = static_cast<int>(canvasHeight) - first.y_offset - first.height;
    std::uint8_t* origin = bitmap->MemoryRow(bottomRow) + std::size_t{4} * first.x_offset;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = origin;
    config.output.u.RGBA.stride = static_cast<int>(bitmap->RowBytes());
    config.output.u.RGBA.size = bitmap->RowBytes() * static_cast<std::size_t>(first.height - 1) +
                                std::size_t{4} * first.width;
    config.options.flip = 1;
    // Filtering on a second thread, where a processor is free for it.
    const DecoderThreads threads;
    config.options.use_threads = threads.Count() > 1 ? 1 : 0;
    const LoadStatus decoded =
        StatusFromWebp(WebPDecode(first.fragment.bytes, first.fragment.size, &config));
    WebPFreeDecBuffer(&config.output);
    if (decoded != LoadStatus::Ok) {
        return LoadFailure(decoded);
    }
    if (alpha || framePixels != canvasPixels) {
        ComposeOverBackground(*bitmap, background);
    }

    DecodedPicture picture(LoadResult{std::move(bitmap), LoadStatus::Ok});
    ChunkIterator iccChunk;
    const WebPData icc = Chunk(demux.get(), "ICCP", iccChunk);
    picture.colour.iccProfile.assign(icc.bytes, icc.bytes + icc.size);
    ChunkIterator exifChunk;
    WebPData exif = Chunk(demux.get(), "EXIF", exifChunk);
    if (exif.size >= sizeof kExifPrefix &&
        std::memcmp(exif.bytes, kExifPrefix, sizeof kExifPrefix) == 0) {
        exif.bytes += sizeof kExifPrefix;
        exif.size -= sizeof kExifPrefix;
    }
    if (exif.size > 0) {
        picture.TakeExif(exif.bytes, exif.size);
    }
    return picture;
}

}  // namespace fotoshuttle
