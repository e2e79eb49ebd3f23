#include "tests/imaging/HeifFileWriting.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "imaging/codecs/HeifItems.h"

namespace fotoshuttle::testing {

namespace {

void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

std::string Box(const std::string& type, const std::string& contents) {
    std::string box;
    Put(box, contents.size() + 8, 4);
    return box + type + contents;
}

std::string FullBox(const std::string& type, int version, std::uint32_t flags,
                    const std::string& contents) {
    std::string header;
    Put(header, std::uint32_t(version) << 24 | flags, 4);
    return Box(type, header + contents);
}

std::string Meta(const HeifFileLayout& layout, std::uint64_t dataStart) {
    std::string hdlr;
    Put(hdlr, 0, 4);
    hdlr += "pict";
    hdlr.append(12, '\0');  // reserved
    hdlr.push_back('\0');

    std::string pitm;
    Put(pitm, layout.primary, 2);

    std::string iinf;
    Put(iinf, layout.items.size(), 2);
    for (const HeifItemEntry& item : layout.items) {
        std::string infe;
        Put(infe, item.id, 2);
        Put(infe, 0, 2);
        infe += item.type;
        infe.push_back('\0');
        if (item.type == "mime") {
            infe += std::string("application/rdf+xml") + '\0';
        }
        iinf += FullBox("infe", 2, item.hidden ? 1 : 0, infe);
    }

    std::string iref;
    for (const HeifReferenceEntry& reference : layout.references) {
        std::string entry;
        Put(entry, reference.from, 2);
        Put(entry, reference.to.size(), 2);
        for (std::uint32_t to : reference.to) {
            Put(entry, to, 2);
        }
        iref += Box(reference.type, entry);
    }

    // Equal property boxes are stored once; indices of 15 bits.
    std::vector<std::string> properties;
    std::string ipma;
    Put(ipma, layout.items.size(), 4);
    for (const HeifItemEntry& item : layout.items) {
        Put(ipma, item.id, 2);
        Put(ipma, item.properties.size(), 1);
        for (const std::string& property : item.properties) {
            auto found = std::find(properties.begin(), properties.end(), property);
            if (found == properties.end()) {
                properties.push_back(property);
                found = properties.end() - 1;
            }
            Put(ipma, 0x8000 | std::uint64_t(found - properties.begin() + 1), 2);
        }
    }
    std::string ipco;
    for (const std::string& property : properties) {
        ipco += property;
    }

    // Data follow one another in "mdat"; an item may share another's.
    std::string iloc;
    Put(iloc, 0x4400, 2);  // offsets and lengths of 4 bytes, no base offset
    Put(iloc, layout.items.size(), 2);
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> extents;
    std::uint64_t at = dataStart;
    for (const HeifItemEntry& item : layout.items) {
        if (item.dataOf == 0) {
            extents[item.id] = {at, item.data.size()};
            at += item.data.size();
        }
    }
    for (const HeifItemEntry& item : layout.items) {
        const auto [offset, length] = extents[item.dataOf != 0 ? item.dataOf : item.id];
        Put(iloc, item.id, 2);
        Put(iloc, 0, 2);  // this file
        Put(iloc, 1, 2);
        Put(iloc, offset, 4);
        Put(iloc, length, 4);
    }

    std::string children =
        FullBox("hdlr", 0, 0, hdlr) + FullBox("pitm", 0, 0, pitm) + FullBox("iinf", 0, 0, iinf);
    if (!iref.empty()) {
        children += FullBox("iref", 0, 0, iref);
    }
    children += Box("iprp", Box("ipco", ipco) + FullBox("ipma", 0, 1, ipma));
    children += FullBox("iloc", 0, 0, iloc);
    return FullBox("meta", 0, 0, children);
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct EncoderRelease {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};

heif_error AppendToString(heif_context*, const void* data, std::size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

std::string WriteHeifFile(const HeifFileLayout& layout) {
    std::string ftyp;
    ftyp += layout.majorBrand;
    Put(ftyp, 0, 4);
    for (const std::string& brand : layout.compatibleBrands) {
        ftyp += brand;
    }
    ftyp = Box("ftyp", ftyp);
    std::string mdat;
    for (const HeifItemEntry& item : layout.items) {
        if (item.dataOf == 0) {
            mdat += item.data;
        }
    }
    // The meta box's size does not depend on the offsets it holds.
    const std::size_t metaSize = Meta(layout, 0).size();
    return ftyp + Meta(layout, ftyp.size() + metaSize + 8) + Box("mdat", mdat);
}

std::string IspeBox(std::uint32_t width, std::uint32_t height) {
    std::string contents;
    Put(contents, width, 4);
    Put(contents, height, 4);
    return FullBox("ispe", 0, 0, contents);
}

std::string IrotBox(int anticlockwiseQuarterTurns) {
    return Box("irot", std::string(1, static_cast<char>(anticlockwiseQuarterTurns & 3)));
}

std::string AuxCBox(const std::string& urn) {
    return FullBox("auxC", 0, 0, urn + '\0');
}

std::string GridData(int rows, int columns, std::uint32_t width, std::uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    std::string data;
    Put(data, 0, 1);
    Put(data, wide ? 1 : 0, 1);
    Put(data, std::uint64_t(rows - 1), 1);
    Put(data, std::uint64_t(columns - 1), 1);
    Put(data, width, wide ? 4 : 2);
    Put(data, height, wide ? 4 : 2);
    return data;
}

std::string ExifItemData(const std::string& tiffBlock) {
    std::string data;
    Put(data, 6, 4);
    return data + std::string("Exif\0\0", 6) + tiffBlock;
}

CodedPicture EncodePicture(const std::vector<std::uint8_t>& rgb, int width, int height, int quality,
                           bool av1) {
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    heif_image* rawImage = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
    const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        std::memcpy(plane + std::size_t(stride) * y, rgb.data() + std::size_t(y) * width * 3,
                    std::size_t(width) * 3);
    }
    heif_encoder* rawEncoder = nullptr;
    heif_context_get_encoder_for_format(
        context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC, &rawEncoder);
    const std::unique_ptr<heif_encoder, EncoderRelease> encoder(rawEncoder);
    if (!encoder) {
        return {};
    }
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    std::string file;
    heif_writer writer{.writer_api_version = 1, .write = &AppendToString};
    heif_context_write(context.get(), &writer, &file);

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                              file.size());
    const std::optional<HeifItems> items = HeifItems::Read(bytes);
    if (!items) {
        return {};
    }
    CodedPicture coded;
    const auto data = items->CopyItemData(items->Primary(), file.size());
    if (!data) {
        return {};
    }
    for (const HeifItems::Property& property : items->PropertiesOf(items->Primary())) {
        if (property.type != "ispe") {
            coded.properties.emplace_back(property.box.begin(), property.box.end());
        }
    }
    coded.data.assign(data->begin(), data->end());
    return coded;
}

std::vector<std::uint8_t> TexturedRgb(int width, int height, int seed) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    std::uint32_t state = 2463534242u + std::uint32_t(seed) * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            const int noise = int(state & 63) - 32;
            p[0] = std::uint8_t(std::clamp(x * 255 / std::max(1, width - 1) + noise, 0, 255));
            p[1] = std::uint8_t(std::clamp(y * 255 / std::max(1, height - 1) + noise, 0, 255));
            p[2] = std::uint8_t(std::clamp((seed * 60 + (x ^ y)) % 256 + noise, 0, 255));
        }
    }
    return rgb;
}

}  // namespace fotoshuttle::testing
