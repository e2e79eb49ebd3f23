#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fotoshuttle::testing {

// HEIF and AVIF files laid out item by item, as phones and newer libraries write them and as
// Debian 12's encoders cannot: grids of coded tiles, gain maps, "tmap" items, references to
// several items at once. The coded pictures come from libheif's own encoders.

struct HeifItemEntry {
    std::uint32_t id = 0;
    std::string type;  // four characters: "hvc1", "av01", "grid", "Exif", "tmap" ...
    bool hidden = false;
    std::string data;                     // the item's bytes, stored in "mdat"
    std::uint32_t dataOf = 0;             // instead: the same bytes as this item's
    std::vector<std::string> properties;  // whole property boxes, in association order
};

struct HeifReferenceEntry {
    std::string type;  // "dimg", "auxl", "cdsc", "thmb" ...
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifFileLayout {
    std::string majorBrand = "heic";
    std::vector<std::string> compatibleBrands = {"mif1", "heic"};
    std::uint32_t primary = 1;
    std::vector<HeifItemEntry> items;
    std::vector<HeifReferenceEntry> references;
};

std::string WriteHeifFile(const HeifFileLayout& layout);

// Property boxes.
std::string IspeBox(std::uint32_t width, std::uint32_t height);
std::string IrotBox(int anticlockwiseQuarterTurns);
std::string AuxCBox(const std::string& urn);
// The data of a "grid" item.
std::string GridData(int rows, int columns, std::uint32_t width, std::uint32_t height);
// An EXIF item's data: the offset to the TIFF header, "Exif\0\0", then the block.
std::string ExifItemData(const std::string& tiffBlock);

// A picture coded by libheif's encoder: the properties it gave it but its size (the decoder
// configuration, "hvcC" or "av1C", and its colours) and its coded data, ready to be an item of
// a file of ours.
struct CodedPicture {
    std::vector<std::string> properties;
    std::string data;

    // Its properties followed by more.
    std::vector<std::string> With(std::vector<std::string> more) const {
        more.insert(more.begin(), properties.begin(), properties.end());
        return more;
    }
};

// Codes 8-bit RGB samples (width x height x 3) as HEVC or, with av1, as AV1.
CodedPicture EncodePicture(const std::vector<std::uint8_t>& rgb, int width, int height, int quality,
                           bool av1 = false);

// A picture of noise and gradients that codes to a plausible size (seed varies the content).
std::vector<std::uint8_t> TexturedRgb(int width, int height, int seed);

}  // namespace fotoshuttle::testing
