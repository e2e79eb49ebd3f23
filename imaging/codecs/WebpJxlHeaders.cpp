// The header readers of WebP and JPEG XL (PictureFormat::readDimensions).
#include <jxl/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/Orientation.h"
#include "imaging/PictureHeader.h"

namespace fotoshuttle {

namespace {

constexpr std::uint64_t kRiffHeaderBytes = 12;
constexpr std::uint64_t kChunkHeaderBytes = 8;
// Chunks stepped over looking for EXIF; a file of more is taken as one that may be turned.
constexpr int kMaxWebpChunks = 1 << 12;
constexpr std::size_t kMaxExifBytes = 65535;
// The bytes of a JPEG XL file given to libjxl for its basic info, which stands at the start
// of the codestream, behind at most a few boxes.
constexpr std::size_t kJxlHeaderBytes = 64 * 1024;

bool IsFourCc(const std::uint8_t* bytes, const char* fourcc) {
    return std::memcmp(bytes, fourcc, 4) == 0;
}

// Whether the VP8X file's EXIF chunk turns the picture by a quarter; true when it cannot be
// found, so memory is never underestimated.
bool WebpExifTurnsQuarter(const HeaderBytes& file) {
    bool ok = true;
    const std::uint64_t riffEnd = std::uint64_t{file.LittleEndian32(4, ok)} + 8;
    std::uint64_t position = kRiffHeaderBytes;
    for (int chunks = 0; ok && chunks < kMaxWebpChunks && position + kChunkHeaderBytes <= riffEnd;
         ++chunks) {
        std::uint8_t fourcc[4] = {};
        ok = file.Read(position, fourcc, sizeof fourcc);
        const std::uint64_t length = file.LittleEndian32(position + 4, ok);
        if (ok && IsFourCc(fourcc, "EXIF")) {
            std::vector<std::uint8_t> exif(std::min<std::uint64_t>(length, kMaxExifBytes));
            if (!file.Read(position + kChunkHeaderBytes, exif.data(), exif.size())) {
                return true;
            }
            std::size_t skip =
                exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0", 6) == 0 ? 6 : 0;
            const int orientation = ReadExifOrientation(exif.data() + skip, exif.size() - skip);
            return orientation >= 5 && orientation <= 8;
        }
        position += kChunkHeaderBytes + length + (length & 1);
    }
    return !ok || position + kChunkHeaderBytes <= riffEnd;
}

struct JxlDecoderDeleter {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

}  // namespace

std::optional<PictureDimensions> ReadWebpDimensions(const HeaderBytes& file) {
    std::uint8_t head[30] = {};
    if (!file.Read(0, head, sizeof head) || !IsFourCc(head + 8, "WEBP")) {
        return std::nullopt;
    }
    const std::uint8_t* chunk = head + kRiffHeaderBytes;
    const std::uint8_t* payload = chunk + kChunkHeaderBytes;
    PictureDimensions dimensions;
    if (IsFourCc(chunk, "VP8X")) {
        // Flags, three reserved bytes, then the canvas's width and height less one, 24 bits.
        dimensions.width = (payload[4] | payload[5] << 8 | payload[6] << 16) + 1;
        dimensions.height = (payload[7] | payload[8] << 8 | payload[9] << 16) + 1;
        constexpr std::uint8_t kExifFlag = 0x08;
        dimensions.quarterTurn = (payload[0] & kExifFlag) != 0 && WebpExifTurnsQuarter(file);
    } else if (IsFourCc(chunk, "VP8 ")) {
        // A key frame's tag of three bytes, its start code, then 14 bits each.
        if (payload[3] != 0x9D || payload[4] != 0x01 || payload[5] != 0x2A) {
            return std::nullopt;
        }
        dimensions.width = (payload[6] | payload[7] << 8) & 0x3FFF;
        dimensions.height = (payload[8] | payload[9] << 8) & 0x3FFF;
    } else if (IsFourCc(chunk, "VP8L")) {
        // The signature byte, then width and height less one in 14 bits each.
        if (payload[0] != 0x2F) {
            return std::nullopt;
        }
        const std::uint32_t bits =
            payload[1] | payload[2] << 8 | payload[3] << 16 | std::uint32_t{payload[4]} << 24;
        dimensions.width = (bits & 0x3FFF) + 1;
        dimensions.height = ((bits >> 14) & 0x3FFF) + 1;
    } else {
        return std::nullopt;
    }
    if (dimensions.width == 0 || dimensions.height == 0) {
        return std::nullopt;
    }
    return dimensions;
}

std::optional<PictureDimensions> ReadJxlDimensions(const HeaderBytes& file) {
    std::vector<std::uint8_t> head(kJxlHeaderBytes);
    std::size_t got = 0;
    // The file may be shorter than the bytes asked for: take what there is.
    for (std::size_t step = head.size(); step > 0 && got < head.size();) {
        if (file.Read(got, head.data() + got, step)) {
            got += step;
        } else {
            step /= 2;
        }
    }
    const std::unique_ptr<JxlDecoder, JxlDecoderDeleter> decoder(JxlDecoderCreate(nullptr));
    if (!decoder ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), head.data(), got) != JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    JxlDecoderCloseInput(decoder.get());
    JxlBasicInfo info{};
    if (JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS || info.xsize == 0 ||
        info.ysize == 0) {
        return std::nullopt;
    }
    // Sizes as shown: libjxl turns the picture as it decodes it, without a second copy.
    return PictureDimensions{info.xsize, info.ysize};
}

}  // namespace fotoshuttle
