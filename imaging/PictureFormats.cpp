#include "imaging/PictureFormats.h"

#include <algorithm>
#include <vector>

#include "imaging/PictureOperations.h"
#include "imaging/codecs/AvifCodec.h"
#include "imaging/codecs/BmpCodec.h"
#include "imaging/codecs/GifCodec.h"
#include "imaging/codecs/HeifCodec.h"
#include "imaging/codecs/IsoMedia.h"
#include "imaging/codecs/JpegCodec.h"
#include "imaging/codecs/JxlCodec.h"
#include "imaging/codecs/PngCodec.h"
#include "imaging/codecs/TiffCodec.h"
#include "imaging/codecs/WebpCodec.h"

namespace fotoshuttle {

namespace {

// Fixed random identifiers; only their equality matters.
constexpr EncoderId MakeId(std::uint8_t format) {
    return EncoderId{{0x6b, 0x1f, 0x3c, 0x90, 0x58, 0x2e, 0x4d, 0xa1, 0x93, 0x07, 0xc4, 0x5e, 0x21,
                      0xb8, 0x76, format}};
}

constexpr std::string_view kBmpExtensions[] = {".bmp"};
constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kGifExtensions[] = {".gif"};
constexpr std::string_view kTiffExtensions[] = {".tif", ".tiff"};
constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg"};
constexpr std::string_view kHeifExtensions[] = {".heic", ".heif", ".hif"};
constexpr std::string_view kAvifExtensions[] = {".avif"};
constexpr std::string_view kWebpExtensions[] = {".webp"};
constexpr std::string_view kJxlExtensions[] = {".jxl"};

constexpr std::string_view kBmpSignatures[] = {"BM"};
constexpr std::string_view kPngSignatures[] = {std::string_view("\x89PNG\r\n\x1A\n", 8)};
constexpr std::string_view kGifSignatures[] = {"GIF87a", "GIF89a"};
// Classic and BigTIFF, in both byte orders.
constexpr std::string_view kTiffSignatures[] = {
    std::string_view("II*\0", 4), std::string_view("MM\0*", 4), std::string_view("II+\0", 4),
    std::string_view("MM\0+", 4)};
constexpr std::string_view kJpegSignatures[] = {std::string_view("\xFF\xD8\xFF", 3)};
// A RIFF file of any size whose form is WEBP.
constexpr std::string_view kWebpSignatures[] = {"RIFF????WEBP"};
// A bare codestream, and the container's signature box.
constexpr std::string_view kJxlSignatures[] = {std::string_view("\xFF\x0A", 2),
                                               std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12)};

constexpr PictureFormat kFormats[] = {
    {.name = "BMP",
     .outputExtension = ".bmp",
     .inputExtensions = kBmpExtensions,
     .mimeType = "image/bmp",
     .encoderId = MakeId(0x01),
     .signatures = kBmpSignatures,
     .decode = DecodeBmp,
     .encode = EncodeBmp,
     .save = &CPictureOperations::SaveAsBmp,
     .readDimensions = ReadBmpDimensions,
     .decodeSixteenths = 1,
     .encodeSixteenths = 1},
    {.name = "PNG",
     .outputExtension = ".png",
     .inputExtensions = kPngExtensions,
     .mimeType = "image/png",
     .encoderId = MakeId(0x05),
     .signatures = kPngSignatures,
     .decode = DecodePng,
     .encode = EncodePng,
     .save = &CPictureOperations::SaveAsPng,
     .readDimensions = ReadPngDimensions,
     .decodeSixteenths = 16,
     .encodeSixteenths = 20},
    {.name = "GIF",
     .outputExtension = ".gif",
     .inputExtensions = kGifExtensions,
     .mimeType = "image/gif",
     .encoderId = MakeId(0x03),
     .signatures = kGifSignatures,
     .decode = DecodeGif,
     .encode = EncodeGif,
     .save = &CPictureOperations::SaveAsGif,
     .readDimensions = ReadGifDimensions,
     .decodeSixteenths = 5,
     .encodeSixteenths = 6},
    {.name = "TIFF",
     .outputExtension = ".tif",
     .inputExtensions = kTiffExtensions,
     .mimeType = "image/tiff",
     .encoderId = MakeId(0x04),
     .signatures = kTiffSignatures,
     .decodeFile = DecodeTiff,
     .encode = EncodeTiff,
     .save = &CPictureOperations::SaveAsTiff,
     .readDimensions = ReadTiffDimensions,
     .decodeSixteenths = 6,
     .encodeSixteenths = 1,
     .keepsCaptureMetadata = true},
    {.name = "JPEG",
     .outputExtension = ".jpg",
     .inputExtensions = kJpegExtensions,
     .mimeType = "image/jpeg",
     .encoderId = MakeId(0x02),
     .signatures = kJpegSignatures,
     .decode = DecodeJpeg,
     .encode = EncodeJpeg,
     .save = &CPictureOperations::SaveAsJpeg,
     .readDimensions = ReadJpegDimensions,
     .decodeSixteenths = 1,
     .encodeSixteenths = 2,
     .keepsCaptureMetadata = true},
    {.name = "EMF",
     .outputExtension = ".emf",
     .inputExtensions = {},
     .mimeType = "image/emf",
     .encoderId = {},
     .signatures = {},
     .decode = nullptr,
     .encode = nullptr,
     .save = &CPictureOperations::SaveAsEmf},
    // Read only.
    {.name = "HEIF",
     .outputExtension = {},
     .inputExtensions = kHeifExtensions,
     .mimeType = "image/heif",
     .encoderId = {},
     .signatures = {},
     .contentTest = MatchHeifContent,
     .decode = DecodeHeif,
     .encode = nullptr,
     .save = nullptr,
     .readDimensions = ReadIsoMediaDimensions,
     // libheif's planes and the RGB samples it converts them into, beside ours
     // (bench/RESULTS.md)
     .decodeSixteenths = 40},
    {.name = "AVIF",
     .outputExtension = ".avif",
     .inputExtensions = kAvifExtensions,
     .mimeType = "image/avif",
     .encoderId = MakeId(0x0A),
     .signatures = {},
     .contentTest = MatchAvifContent,
     .decode = DecodeAvif,
     // Takes the EXIF with its pixels, so keepsCaptureMetadata stays false.
     .encode = EncodeAvif,
     .save = &CPictureOperations::SaveAsAvif,
     .readDimensions = ReadIsoMediaDimensions,
     // libavif's planes (16-bit ones for deep pictures: twice our picture at 12 bits 4:4:4
     // with alpha), dav1d's own buffers, and a band of RGB rows converted at a time
     // (bench/RESULTS.md)
     .decodeSixteenths = 44,
     // The YCbCr planes, aom's frames and buffers, and the file: 4.5 pictures measured at 4
     // megapixels, 3.6 at 15 (bench/RESULTS.md)
     .encodeSixteenths = 76},
    {.name = "WEBP",
     .outputExtension = ".webp",
     .inputExtensions = kWebpExtensions,
     .mimeType = "image/webp",
     .encoderId = MakeId(0x57),
     .signatures = kWebpSignatures,
     .decode = DecodeWebp,
     .encode = EncodeWebp,
     .save = &CPictureOperations::SaveAsWebp,
     .readDimensions = ReadWebpDimensions,
     // Lossless frames are decoded into a picture of libwebp's own first (measured 1.05
     // pictures, bench/RESULTS.md); lossy ones need only rows.
     .decodeSixteenths = 18,
     .encodeSixteenths = 16,
     // The encoder itself carries the EXIF, in the container's EXIF chunk.
     .keepsCaptureMetadata = false},
    {.name = "JXL",
     .outputExtension = {},
     .inputExtensions = kJxlExtensions,
     .mimeType = "image/jxl",
     .encoderId = {},
     .signatures = kJxlSignatures,
     .decode = DecodeJxl,
     .readDimensions = ReadJxlDimensions,
     // libjxl's frame in planes of floats and its caches: 3.7 pictures measured for a
     // 12-megapixel photograph (bench/RESULTS.md).
     .decodeSixteenths = 64,
     .keepsCaptureMetadata = false},
};

// Whether the bytes agree with the signature as far as both go; '?' in a signature stands for
// any byte (a container's size field).
bool MatchesSignature(std::string_view bytes, std::string_view signature) {
    const std::size_t length = std::min(bytes.size(), signature.size());
    for (std::size_t i = 0; i < length; ++i) {
        if (signature[i] != '?' && signature[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

template <typename Matches>
const PictureFormat* FindFormat(Matches matches) {
    for (const PictureFormat& format : kFormats) {
        if (matches(format)) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace

bool PictureFormat::Recognises(const std::uint8_t* data, std::size_t size) const {
    if (contentTest != nullptr) {
        return contentTest(data, size) == ContentMatch::Yes;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    for (std::string_view signature : signatures) {
        if (bytes.size() >= signature.size() && MatchesSignature(bytes, signature)) {
            return true;
        }
    }
    return false;
}

std::span<const PictureFormat> PictureFormats() {
    return kFormats;
}

std::span<const PictureFormat* const> FormatsWithEncoder() {
    static const std::vector<const PictureFormat*> encoders = [] {
        std::vector<const PictureFormat*> withEncoder;
        for (const PictureFormat& format : kFormats) {
            if (format.encode != nullptr) {
                withEncoder.push_back(&format);
            }
        }
        return withEncoder;
    }();
    return encoders;
}

const PictureFormat& DefaultOutputFormat() {
    return *FindFormatByName("JPEG");
}

const PictureFormat* FindFormatByOutputExtension(std::string_view outputExtension) {
    // Formats only ever read have no output choice, so no text names one.
    return FindFormat([&](const PictureFormat& f) {
        return !f.outputExtension.empty() && f.outputExtension == outputExtension;
    });
}

const PictureFormat* FindFormatByEncoder(const EncoderId& id) {
    return FindFormat(
        [&](const PictureFormat& f) { return f.encode != nullptr && f.encoderId == id; });
}

const PictureFormat* FindFormatByName(std::string_view name) {
    return FindFormat([&](const PictureFormat& f) { return f.name == name; });
}

const PictureFormat* FindFormatByContent(const std::uint8_t* data, std::size_t size) {
    return FindFormat(
        [&](const PictureFormat& f) { return f.Decodes() && f.Recognises(data, size); });
}

bool IsStartOfSignature(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
    for (const PictureFormat& format : kFormats) {
        if (format.contentTest != nullptr &&
            format.contentTest(data, size) == ContentMatch::Start) {
            return true;
        }
        for (std::string_view signature : format.signatures) {
            if (bytes.size() < signature.size() && MatchesSignature(bytes, signature)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace fotoshuttle
