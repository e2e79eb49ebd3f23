#include "imaging/codecs/IsoMedia.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/codecs/ByteOrder.h"

namespace fotoshuttle {

namespace {

constexpr std::string_view kAvifBrands[] = {"avif", "avis"};
constexpr std::string_view kHeifBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                            "hevm", "hevs", "mif1", "msf1", "mif2"};

// A "ftyp" box fits in far less; a larger one is not a file of ours.
constexpr std::uint32_t kMaxFileTypeBox = 4096;
// Boxes inside "meta" looked at, and property associations read, before giving up.
constexpr int kMaxBoxes = 4096;
constexpr std::uint64_t kMaxPropertyBox = 1 << 20;

template <std::size_t N>
ContentMatch MatchFileType(const std::uint8_t* data, std::size_t size,
                           const std::string_view (&brands)[N]) {
    if (data == nullptr || size == 0) {
        return ContentMatch::No;
    }
    // The box size is small, so its first two bytes are zero.
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 2); ++i) {
        if (data[i] != 0) {
            return ContentMatch::No;
        }
    }
    constexpr std::string_view kType = "ftyp";
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (size <= 4) {
        return ContentMatch::Start;
    }
    const std::string_view typeSeen = bytes.substr(4, std::min<std::size_t>(size - 4, 4));
    if (!kType.starts_with(typeSeen)) {
        return ContentMatch::No;
    }
    if (size <= 8) {
        return ContentMatch::Start;
    }
    const std::uint32_t boxSize = ReadBigEndian32(data);
    if (boxSize < 16 || boxSize > kMaxFileTypeBox) {
        return ContentMatch::No;
    }
    const std::string_view brandSeen = bytes.substr(8, std::min<std::size_t>(size - 8, 4));
    for (std::string_view brand : brands) {
        if (brand.starts_with(brandSeen)) {
            return brandSeen.size() == brand.size() ? ContentMatch::Yes : ContentMatch::Start;
        }
    }
    return ContentMatch::No;
}

struct Box {
    std::uint64_t start = 0;    // of its header
    std::uint64_t content = 0;  // of its contents
    std::uint64_t end = 0;
    char type[4] = {};

    bool Is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// The box whose header starts at offset, within a parent that ends at limit.
std::optional<Box> ReadBox(const IsoReader& read, std::uint64_t offset, std::uint64_t limit) {
    std::uint8_t header[16];
    if (offset + 8 > limit || !read(offset, header, 8)) {
        return std::nullopt;
    }
    Box box;
    box.start = offset;
    std::memcpy(box.type, header + 4, 4);
    std::uint64_t size = ReadBigEndian32(header);
    box.content = offset + 8;
    if (size == 1) {
        if (offset + 16 > limit || !read(offset + 8, header + 8, 8)) {
            return std::nullopt;
        }
        size = ReadUnsigned(header + 8, 8, true);
        box.content = offset + 16;
    } else if (size == 0) {
        size = limit - offset;
    }
    if (size < box.content - offset || size > limit - offset) {
        return std::nullopt;
    }
    box.end = offset + size;
    return box;
}

// The first child of the given type in [from, to).
std::optional<Box> FindChild(const IsoReader& read, std::uint64_t from, std::uint64_t to,
                             const char* type) {
    int seen = 0;
    for (std::uint64_t at = from; at < to && seen < kMaxBoxes; ++seen) {
        const std::optional<Box> box = ReadBox(read, at, to);
        if (!box) {
            return std::nullopt;
        }
        if (box->Is(type)) {
            return box;
        }
        at = box->end;
    }
    return std::nullopt;
}

// The bytes of a box's contents, when they are few.
std::optional<std::vector<std::uint8_t>> Contents(const IsoReader& read, const Box& box) {
    const std::uint64_t length = box.end - box.content;
    if (length > kMaxPropertyBox) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(length);
    if (!read(box.content, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

// The 1-based property indices associated with the item, from an "ipma" box.
std::vector<std::uint32_t> PropertiesOf(const std::vector<std::uint8_t>& ipma, std::uint32_t item) {
    std::vector<std::uint32_t> properties;
    if (ipma.size() < 8) {
        return properties;
    }
    const int version = ipma[0];
    const bool wideIndices = (ipma[3] & 1) != 0;
    const std::uint32_t entries = ReadBigEndian32(ipma.data() + 4);
    std::size_t at = 8;
    for (std::uint32_t entry = 0; entry < entries && entry < kMaxBoxes; ++entry) {
        const std::size_t idBytes = version < 1 ? 2 : 4;
        if (at + idBytes + 1 > ipma.size()) {
            break;
        }
        const auto id = static_cast<std::uint32_t>(ReadUnsigned(&ipma[at], int(idBytes), true));
        const int count = ipma[at + idBytes];
        at += idBytes + 1;
        const std::size_t indexBytes = wideIndices ? 2 : 1;
        if (at + count * indexBytes > ipma.size()) {
            break;
        }
        for (int i = 0; i < count && id == item; ++i) {
            const auto raw = ReadUnsigned(&ipma[at + i * indexBytes], int(indexBytes), true);
            properties.push_back(static_cast<std::uint32_t>(raw & (wideIndices ? 0x7FFF : 0x7F)));
        }
        at += count * indexBytes;
    }
    return properties;
}

}  // namespace

ContentMatch MatchAvifContent(const std::uint8_t* data, std::size_t size) {
    return MatchFileType(data, size, kAvifBrands);
}

ContentMatch MatchHeifContent(const std::uint8_t* data, std::size_t size) {
    return MatchFileType(data, size, kHeifBrands);
}

bool IsoBoxesEndEarly(const std::uint8_t* data, std::size_t size) {
    std::uint64_t at = 0;
    while (at < size) {
        if (size - at < 8) {
            return true;
        }
        std::uint64_t boxSize = ReadBigEndian32(data + at);
        if (boxSize == 1) {
            if (size - at < 16) {
                return true;
            }
            boxSize = ReadUnsigned(data + at + 8, 8, true);
        } else if (boxSize == 0) {
            return false;  // runs to the end, whatever that is
        }
        if (boxSize < 8) {
            return false;  // damaged, not short: the decoder says so
        }
        if (boxSize > size - at) {
            return true;
        }
        at += boxSize;
    }
    return false;
}

std::optional<IsoPrimaryPicture> ReadIsoPrimaryPicture(const IsoReader& read,
                                                       std::uint64_t fileSize) {
    const std::optional<Box> meta = FindChild(read, 0, fileSize, "meta");
    if (!meta) {
        return std::nullopt;
    }
    // "meta" is a full box: a version and flags before its children.
    const std::uint64_t children = meta->content + 4;
    const std::optional<Box> pitm = FindChild(read, children, meta->end, "pitm");
    const std::optional<Box> iprp = FindChild(read, children, meta->end, "iprp");
    if (!pitm || !iprp) {
        return std::nullopt;
    }
    const auto primaryBytes = Contents(read, *pitm);
    if (!primaryBytes || primaryBytes->size() < 6) {
        return std::nullopt;
    }
    const bool wideId = (*primaryBytes)[0] >= 1;
    if (wideId && primaryBytes->size() < 8) {
        return std::nullopt;
    }
    const auto primary =
        static_cast<std::uint32_t>(ReadUnsigned(primaryBytes->data() + 4, wideId ? 4 : 2, true));
    const std::optional<Box> ipco = FindChild(read, iprp->content, iprp->end, "ipco");
    const std::optional<Box> ipmaBox = FindChild(read, iprp->content, iprp->end, "ipma");
    if (!ipco || !ipmaBox) {
        return std::nullopt;
    }
    const auto ipma = Contents(read, *ipmaBox);
    if (!ipma) {
        return std::nullopt;
    }
    const std::vector<std::uint32_t> associated = PropertiesOf(*ipma, primary);
    // The property boxes in order; indices count from 1.
    std::vector<Box> properties;
    for (std::uint64_t at = ipco->content; at < ipco->end && properties.size() < kMaxBoxes;) {
        const std::optional<Box> box = ReadBox(read, at, ipco->end);
        if (!box) {
            break;
        }
        properties.push_back(*box);
        at = box->end;
    }
    IsoPrimaryPicture picture;
    std::uint32_t cropWidth = 0, cropHeight = 0;
    for (std::uint32_t index : associated) {
        if (index == 0 || index > properties.size()) {
            continue;
        }
        const Box& property = properties[index - 1];
        const auto bytes = Contents(read, property);
        if (!bytes) {
            continue;
        }
        if (property.Is("ispe") && bytes->size() >= 12) {
            picture.width = ReadBigEndian32(bytes->data() + 4);
            picture.height = ReadBigEndian32(bytes->data() + 8);
        } else if (property.Is("irot") && !bytes->empty()) {
            picture.quarterTurns = (*bytes)[0] & 3;
        } else if (property.Is("clap") && bytes->size() >= 16) {
            const std::uint32_t widthN = ReadBigEndian32(bytes->data());
            const std::uint32_t widthD = ReadBigEndian32(bytes->data() + 4);
            const std::uint32_t heightN = ReadBigEndian32(bytes->data() + 8);
            const std::uint32_t heightD = ReadBigEndian32(bytes->data() + 12);
            if (widthD != 0 && heightD != 0) {
                cropWidth = widthN / widthD;
                cropHeight = heightN / heightD;
            }
        }
    }
    if (picture.width == 0 || picture.height == 0) {
        return std::nullopt;
    }
    // A crop within the picture makes it smaller; one beyond it is not honoured.
    if (cropWidth > 0 && cropHeight > 0 && cropWidth <= picture.width &&
        cropHeight <= picture.height) {
        picture.width = cropWidth;
        picture.height = cropHeight;
    }
    return picture;
}

std::span<const std::uint8_t> ExifTiffBlock(std::span<const std::uint8_t> payload) {
    const auto isTiffHeader = [](std::span<const std::uint8_t> bytes) {
        return bytes.size() >= 8 && (std::memcmp(bytes.data(), "II*\0", 4) == 0 ||
                                     std::memcmp(bytes.data(), "MM\0*", 4) == 0);
    };
    if (payload.size() >= 4) {
        const std::uint64_t offset = ReadBigEndian32(payload.data());
        if (offset <= payload.size() - 4 && isTiffHeader(payload.subspan(4 + offset))) {
            return payload.subspan(4 + offset);
        }
    }
    if (isTiffHeader(payload)) {
        return payload;
    }
    constexpr std::string_view kExifPrefix("Exif\0\0", 6);
    const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
    const std::size_t prefix = bytes.substr(0, 64).find(kExifPrefix);
    if (prefix != std::string_view::npos && isTiffHeader(payload.subspan(prefix + 6))) {
        return payload.subspan(prefix + 6);
    }
    return {};
}

}  // namespace fotoshuttle
