#include "imaging/CaptureMetadata.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace fotoshuttle {

namespace {

// First-directory tags that describe the source's own pixel data, thumbnails or colour
// profile: none of them is true of an output, which has pixel data of its own in sRGB.
constexpr std::uint16_t kSourceOnlyTags[] = {
    0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109,
    0x010A, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0122, 0x0123,
    0x0124, 0x0125, 0x013D, 0x0140, 0x0141, 0x0142, 0x0143, 0x0144, 0x0145, 0x014A,
    0x014C, 0x0152, 0x0153, 0x0154, 0x0155, 0x015B, 0x0200, 0x0201, 0x0202, 0x0203,
    0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x02BC, 0x8649, 0x8773, 0x935C, 0x0211};

// Directories of further pictures in the source (thumbnails, pages, reduced copies).
constexpr std::string_view kSourceOnlyGroups[] = {"Thumbnail", "Image2",   "Image3",
                                                  "SubImage",  "SubThumb", "PanaRaw"};

// exiv2 keeps a message level and the XMP toolkit globally: both are set up once, before any
// thread uses them.
void PrepareExiv2() {
    static std::once_flag prepared;
    std::call_once(prepared, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

bool IsSourceOnly(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    for (std::string_view prefix : kSourceOnlyGroups) {
        if (std::string_view(group).substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return group == "Image" && std::find(std::begin(kSourceOnlyTags), std::end(kSourceOnlyTags),
                                         datum.tag()) != std::end(kSourceOnlyTags);
}

// An entry a damaged or crafted source may hold that exiv2 would copy as it stands: one of no
// TIFF type (whose size no reader agrees on), or a first-directory tag nobody knows, which in
// a TIFF output sits in the directory of the output's own picture. exiv2 writes such entries
// into a TIFF that libtiff and we then cannot read.
bool IsUnsound(const Exiv2::Exifdatum& datum) {
    const int type = datum.typeId();
    if (type < Exiv2::unsignedByte || type > Exiv2::tiffIfd) {
        return true;
    }
    return datum.groupName() == "Image" && datum.tagName().starts_with("0x");
}

void RemoveSourceOnlyTags(Exiv2::ExifData& exif) {
    for (auto datum = exif.begin(); datum != exif.end();) {
        datum = IsSourceOnly(*datum) || IsUnsound(*datum) ? exif.erase(datum) : std::next(datum);
    }
}

// exiv2 writes the new file over the old one and closes it before it looks for a write error,
// which a full disk then leaves unseen (and the file cut short): the size tells.
class CheckedFileIo : public Exiv2::FileIo {
  public:
    using Exiv2::FileIo::FileIo;
    void transfer(Exiv2::BasicIo& source) override {
        Exiv2::FileIo::transfer(source);
        if (size() != source.size()) {
            throw std::runtime_error("the file was not written whole");
        }
    }
};

template <typename Value>
void ReplaceIfPresent(Exiv2::ExifData& exif, const char* key, const Value& value) {
    if (exif.findKey(Exiv2::ExifKey(key)) != exif.end()) {
        exif[key] = value;
    }
}

}  // namespace

std::shared_ptr<CaptureMetadata> ReadTiffCaptureMetadata(const std::uint8_t* data,
                                                         std::size_t size) {
    PrepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(data, static_cast<long>(size));
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        RemoveSourceOnlyTags(exif);
        if (exif.empty()) {
            return nullptr;
        }
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, image->byteOrder(), exif);
        auto metadata = std::make_shared<CaptureMetadata>();
        metadata->exif.assign(blob.begin(), blob.end());
        return metadata;
    } catch (...) {
        // exiv2 reports every fault of a file by an exception; a source it cannot read
        // simply has no metadata to pass on.
        return nullptr;
    }
}

namespace {

// The source's EXIF as an output of width x height made from it carries it: orientation 1, no
// thumbnail, the picture's own size, and none of the source's tags about its pixel data or
// colour profile. Throws (exiv2's way) when the EXIF cannot be read.
Exiv2::ByteOrder PrepareOutputExif(const CaptureMetadata& metadata, int width, int height,
                                   Exiv2::ExifData& exif) {
    const Exiv2::ByteOrder byteOrder = Exiv2::ExifParser::decode(
        exif, metadata.exif.data(), static_cast<std::uint32_t>(metadata.exif.size()));
    Exiv2::ExifThumb(exif).erase();
    RemoveSourceOnlyTags(exif);
    // The pixels are upright now, and of the output's size.
    ReplaceIfPresent(exif, "Exif.Image.Orientation", std::uint16_t{1});
    ReplaceIfPresent(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(width));
    ReplaceIfPresent(exif, "Exif.Photo.PixelYDimension", static_cast<std::uint32_t>(height));
    if (metadata.convertedToSrgb) {
        ReplaceIfPresent(exif, "Exif.Photo.ColorSpace", std::uint16_t{1});
        ReplaceIfPresent(exif, "Exif.Iop.InteroperabilityIndex", std::string("R98"));
    }
    return byteOrder;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> OutputExif(const CaptureMetadata& metadata, int width,
                                                    int height) {
    if (metadata.exif.empty()) {
        return std::vector<std::uint8_t>{};
    }
    PrepareExiv2();
    try {
        Exiv2::ExifData exif;
        const Exiv2::ByteOrder byteOrder = PrepareOutputExif(metadata, width, height, exif);
        if (exif.empty()) {
            return std::vector<std::uint8_t>{};
        }
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, byteOrder, exif);
        return std::vector<std::uint8_t>(blob.begin(), blob.end());
    } catch (...) {
        return std::nullopt;
    }
}

bool WriteCaptureMetadata(const std::string& path, const CaptureMetadata& metadata, int width,
                          int height) {
    if (metadata.exif.empty()) {
        return true;
    }
    PrepareExiv2();
    try {
        Exiv2::ExifData exif;
        PrepareOutputExif(metadata, width, height, exif);
        if (exif.empty()) {
            return true;
        }
        auto io = Exiv2::ImageFactory::createIo(path);
        io.reset(new CheckedFileIo(path));
        auto image = Exiv2::ImageFactory::open(io);
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace fotoshuttle
