#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace fotoshuttle {

// HEIF and AVIF files are ISO media files: a sequence of boxes (size, type, contents), the
// first a "ftyp" box naming the brands the file conforms to. These helpers read just enough
// of that structure for the things the decoders' libraries do not tell: which format a file
// is, whether it is still being written, and the primary picture's size from the header.

// How far the first bytes of a file go towards a format.
enum class ContentMatch {
    No,
    Start,  // too short to tell, but matches as far as it goes
    Yes,
};

// AVIF: a "ftyp" box whose major brand is avif or avis.
ContentMatch MatchAvifContent(const std::uint8_t* data, std::size_t size);
// HEIF: a "ftyp" box whose major brand is one of HEIF's (HEVC-coded or generic), but not AVIF.
ContentMatch MatchHeifContent(const std::uint8_t* data, std::size_t size);

// True when the top-level boxes run beyond the end of the data, or the data ends inside a
// box's header: a file cut short, or still being copied in.
bool IsoBoxesEndEarly(const std::uint8_t* data, std::size_t size);

// Reads length bytes at offset into out; false when the file ends before them.
using IsoReader = std::function<bool(std::uint64_t offset, void* out, std::size_t length)>;

// What the container says of its primary picture, before any decoding.
struct IsoPrimaryPicture {
    // Its "ispe" property (a grid's whole size), cropped by its "clap"; before rotation.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quarterTurns = 0;  // "irot": anticlockwise quarter turns, 0..3
};

// Nullopt when the file has no readable "meta" box with a primary item that has a size.
std::optional<IsoPrimaryPicture> ReadIsoPrimaryPicture(const IsoReader& read,
                                                       std::uint64_t fileSize);

// The TIFF-structured block inside the payload of a HEIF "Exif" item, which begins with the
// offset of the TIFF header (usually after "Exif\0\0"); some writers leave the offset out.
// Empty when no TIFF header is found.
std::span<const std::uint8_t> ExifTiffBlock(std::span<const std::uint8_t> payload);

}  // namespace fotoshuttle
