#include "tests/imaging/SourceSurgery.h"

#include <QByteArray>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace fotoshuttle::testing {

namespace {

std::string BigEndian(std::uint32_t value, int bytes) {
    std::string text;
    for (int i = bytes - 1; i >= 0; --i) {
        text += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return text;
}

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= static_cast<std::uint8_t>(byte);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::uint64_t ReadBigEndian(const std::string& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

// An ISO media box: where it starts, where its payload starts and where it ends.
struct IsoBox {
    std::string type;
    std::size_t at = 0;
    std::size_t payload = 0;
    std::size_t end = 0;
};
using IsoBoxes = std::vector<IsoBox>;

// The boxes that fill [begin, end) of the bytes; nullopt when one does not fit.
std::optional<IsoBoxes> BoxesIn(const std::string& bytes, std::size_t begin, std::size_t end) {
    IsoBoxes boxes;
    for (std::size_t at = begin; at < end;) {
        if (end - at < 8) {
            return std::nullopt;
        }
        std::uint64_t size = ReadBigEndian(bytes, at, 4);
        std::size_t header = 8;
        if (size == 1) {
            if (end - at < 16) {
                return std::nullopt;
            }
            size = ReadBigEndian(bytes, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;  // the rest of its parent
        }
        if (size < header || size > end - at) {
            return std::nullopt;
        }
        boxes.push_back({bytes.substr(at + 4, 4), at, at + header, at + std::size_t(size)});
        at += std::size_t(size);
    }
    return boxes;
}

std::optional<IsoBoxes> ChildrenOf(const std::string& bytes, const IsoBox* box,
                                   std::size_t skipped = 0) {
    if (box == nullptr || box->end - box->payload < skipped) {
        return std::nullopt;
    }
    return BoxesIn(bytes, box->payload + skipped, box->end);
}

const IsoBox* FindBox(const std::optional<IsoBoxes>& boxes, const char* type) {
    if (!boxes) {
        return nullptr;
    }
    const auto found = std::find_if(boxes->begin(), boxes->end(),
                                    [type](const IsoBox& box) { return box.type == type; });
    return found == boxes->end() ? nullptr : &*found;
}

std::string BoxBytes(const std::string& type, const std::string& payload) {
    return BigEndian(static_cast<std::uint32_t>(8 + payload.size()), 4) + type + payload;
}

// A HEIF file's top-level boxes and the children of its meta box (a full box: its version
// and flags come first).
struct HeifLayout {
    IsoBoxes top;
    IsoBox meta;
    IsoBoxes metaChildren;
    std::optional<std::uint64_t> primary;
};

std::optional<HeifLayout> LayoutOf(const std::string& heif) {
    const std::optional<IsoBoxes> top = BoxesIn(heif, 0, heif.size());
    const IsoBox* meta = FindBox(top, "meta");
    const std::optional<IsoBoxes> children = ChildrenOf(heif, meta, 4);
    if (!children) {
        return std::nullopt;
    }
    HeifLayout layout{*top, *meta, *children, std::nullopt};
    const IsoBox* pitm = FindBox(children, "pitm");
    if (pitm != nullptr && pitm->end - pitm->payload >= 6) {
        const std::size_t idBytes = heif[pitm->payload] == 0 ? 2 : 4;
        if (pitm->end - pitm->payload >= 4 + idBytes) {
            layout.primary = ReadBigEndian(heif, pitm->payload + 4, idBytes);
        }
    }
    return layout;
}

using MetaChildRewrite =
    std::function<std::optional<std::string>(const HeifLayout& layout, const IsoBox& child)>;

std::string WithMetaRewritten(const std::string& heif, const MetaChildRewrite& rewrite) {
    const std::optional<HeifLayout> layout = LayoutOf(heif);
    // A last box that runs to the end of the file would take in what is appended.
    if (!layout || ReadBigEndian(heif, layout->top.back().at, 4) == 0) {
        return {};
    }
    std::string meta = heif.substr(layout->meta.payload, 4);
    for (const IsoBox& child : layout->metaChildren) {
        const std::optional<std::string> rewritten = rewrite(*layout, child);
        if (!rewritten) {
            return {};
        }
        meta += *rewritten;
    }
    std::string result = heif;
    result.replace(layout->meta.at + 4, 4, "free");
    return result + BoxBytes("meta", meta);
}

std::string BytesOf(const std::string& heif, const IsoBox& box) {
    return heif.substr(box.at, box.end - box.at);
}

}  // namespace

std::string WithJpegSegment(const std::string& jpeg, std::uint8_t marker,
                            const std::string& payload) {
    std::string segment = "\xFF";
    segment += static_cast<char>(marker);
    segment += BigEndian(static_cast<std::uint32_t>(payload.size() + 2), 2) + payload;
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string WithJpegProfile(const std::string& jpeg, const std::string& profile,
                            std::size_t chunkBytes) {
    const std::size_t count = (profile.size() + chunkBytes - 1) / chunkBytes;
    std::string result = jpeg;
    // Inserted last chunk first, so they end up in order.
    for (std::size_t i = count; i-- > 0;) {
        std::string payload("ICC_PROFILE\0", 12);
        payload += static_cast<char>(i + 1);
        payload += static_cast<char>(count);
        payload += profile.substr(i * chunkBytes, chunkBytes);
        result = WithJpegSegment(result, 0xE2, payload);
    }
    return result;
}

std::string WithPngChunk(const std::string& png, const char* type, const std::string& data) {
    const std::string body = std::string(type, 4) + data;
    const std::string chunk =
        BigEndian(static_cast<std::uint32_t>(data.size()), 4) + body + BigEndian(Crc32(body), 4);
    const std::size_t afterHeader = 8 + 8 + 13 + 4;
    return png.substr(0, afterHeader) + chunk + png.substr(afterHeader);
}

std::string WithPngProfile(const std::string& png, const std::string& profile) {
    // qCompress puts the length in four bytes before the zlib stream.
    const QByteArray compressed = qCompress(QByteArray::fromStdString(profile)).mid(4);
    return WithPngChunk(png, "iCCP", std::string("profile\0\0", 9) + compressed.toStdString());
}

std::string ExifBlock(int orientation, const std::string& model,
                      const std::string& dateTimeOriginal, const std::string& description) {
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    if (!model.empty()) {
        exif["Exif.Image.Model"] = model;
    }
    if (!dateTimeOriginal.empty()) {
        exif["Exif.Photo.DateTimeOriginal"] = dateTimeOriginal;
    }
    if (!description.empty()) {
        exif["Exif.Image.ImageDescription"] = description;
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
    return std::string(blob.begin(), blob.end());
}

std::string WithReferencesToThePrimaryAlone(const std::string& heif) {
    return WithMetaRewritten(
        heif, [&heif](const HeifLayout& layout, const IsoBox& box) -> std::optional<std::string> {
            if (box.type != "iref") {
                return BytesOf(heif, box);
            }
            const std::optional<IsoBoxes> references = ChildrenOf(heif, &box, 4);
            if (!references || !layout.primary) {
                return std::nullopt;
            }
            const std::size_t idBytes = heif[box.payload] == 0 ? 2 : 4;
            std::string iref = heif.substr(box.payload, 4);
            for (const IsoBox& reference : *references) {
                const std::size_t countAt = reference.payload + idBytes;
                if (reference.end < countAt + 2) {
                    return std::nullopt;
                }
                const std::size_t count = std::size_t(ReadBigEndian(heif, countAt, 2));
                if (reference.end - (countAt + 2) < count * idBytes) {
                    return std::nullopt;
                }
                std::vector<std::uint64_t> to;
                for (std::size_t i = 0; i < count; ++i) {
                    to.push_back(ReadBigEndian(heif, countAt + 2 + i * idBytes, idBytes));
                }
                const bool toThePrimaryAndMore =
                    to.size() > 1 && std::find(to.begin(), to.end(), *layout.primary) != to.end();
                if ((reference.type == "auxl" || reference.type == "cdsc") && toThePrimaryAndMore) {
                    to = {*layout.primary};
                }
                std::string payload = heif.substr(reference.payload, idBytes) +
                                      BigEndian(static_cast<std::uint32_t>(to.size()), 2);
                for (const std::uint64_t id : to) {
                    payload += BigEndian(static_cast<std::uint32_t>(id), int(idBytes));
                }
                iref += BoxBytes(reference.type, payload);
            }
            return BoxBytes("iref", iref);
        });
}

std::string WithOnePropertyAssociationBox(const std::string& heif) {
    return WithMetaRewritten(
        heif, [&heif](const HeifLayout&, const IsoBox& box) -> std::optional<std::string> {
            if (box.type != "iprp") {
                return BytesOf(heif, box);
            }
            const std::optional<IsoBoxes> children = ChildrenOf(heif, &box);
            if (!children) {
                return std::nullopt;
            }
            std::string others, versionAndFlags, associations;
            std::uint64_t count = 0;
            for (const IsoBox& child : *children) {
                if (child.type != "ipma") {
                    others += BytesOf(heif, child);
                    continue;
                }
                // Boxes of another version or flags hold entries of other widths.
                if (child.end - child.payload < 8 ||
                    (!versionAndFlags.empty() &&
                     heif.compare(child.payload, 4, versionAndFlags) != 0)) {
                    return std::nullopt;
                }
                versionAndFlags = heif.substr(child.payload, 4);
                count += ReadBigEndian(heif, child.payload + 4, 4);
                associations += heif.substr(child.payload + 8, child.end - child.payload - 8);
            }
            if (versionAndFlags.empty()) {
                return BytesOf(heif, box);
            }
            return BoxBytes(
                "iprp",
                others + BoxBytes("ipma", versionAndFlags + BigEndian(std::uint32_t(count), 4) +
                                              associations));
        });
}

std::string PrimaryPictureProfile(const std::string& heif) {
    const std::optional<HeifLayout> layout = LayoutOf(heif);
    if (!layout || !layout->primary) {
        return {};
    }
    const std::optional<IsoBoxes> children =
        ChildrenOf(heif, FindBox(layout->metaChildren, "iprp"));
    const std::optional<IsoBoxes> properties = ChildrenOf(heif, FindBox(children, "ipco"));
    if (!properties) {
        return {};
    }
    for (const IsoBox& ipma : *children) {
        if (ipma.type != "ipma" || ipma.end - ipma.payload < 8) {
            continue;
        }
        const std::size_t idBytes = heif[ipma.payload] == 0 ? 2 : 4;
        const std::size_t indexBytes = (heif[ipma.payload + 3] & 1) != 0 ? 2 : 1;
        const std::uint64_t indexMask = indexBytes == 2 ? 0x7FFF : 0x7F;  // less "essential"
        const std::uint64_t entries = ReadBigEndian(heif, ipma.payload + 4, 4);
        std::size_t at = ipma.payload + 8;
        for (std::uint64_t entry = 0; entry < entries && ipma.end - at > idBytes; ++entry) {
            const std::uint64_t item = ReadBigEndian(heif, at, idBytes);
            const std::size_t count = static_cast<std::uint8_t>(heif[at + idBytes]);
            at += idBytes + 1;
            if (ipma.end - at < count * indexBytes) {
                return {};
            }
            for (std::size_t k = 0; k < count && item == *layout->primary; ++k) {
                const std::uint64_t index =
                    ReadBigEndian(heif, at + k * indexBytes, indexBytes) & indexMask;
                if (index == 0 || index > properties->size()) {
                    continue;
                }
                const IsoBox& property = (*properties)[index - 1];
                const std::string kind =
                    property.end - property.payload >= 4 ? heif.substr(property.payload, 4) : "";
                if (property.type == "colr" && (kind == "prof" || kind == "rICC")) {
                    return heif.substr(property.payload + 4, property.end - property.payload - 4);
                }
            }
            at += count * indexBytes;
        }
    }
    return {};
}

}  // namespace fotoshuttle::testing
