#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fotoshuttle {

// What a source says of how its picture was taken (capture date, camera, exposure): its EXIF,
// as the TIFF-structured block that a JPEG APP1 segment carries after "Exif\0\0".
struct CaptureMetadata {
    std::vector<std::uint8_t> exif;
    // The pixels were converted from the source's own colour profile to sRGB, so the EXIF
    // colour space must say sRGB too.
    bool convertedToSrgb = false;
};

// The EXIF of a TIFF file (its first directory with the EXIF and GPS directories) as a block
// of its own, without the tags that describe the file's own pixel data. Null when the file
// has none, or when it cannot be read as such.
std::shared_ptr<CaptureMetadata> ReadTiffCaptureMetadata(const std::uint8_t* data,
                                                         std::size_t size);

// The EXIF that an output of width x height made from the source carries, prepared as for
// WriteCaptureMetadata, as a TIFF-structured block for containers that take it whole (WebP's
// EXIF chunk, AVIF's Exif item). Empty when nothing of it remains; nullopt when it cannot be
// handled. Safe on several threads.
std::optional<std::vector<std::uint8_t>> PrepareOutputExif(const CaptureMetadata& metadata,
                                                           int width, int height);

// The same capture data without where the picture was taken: no GPS directory, nor the
// pointer to it; everything else of the EXIF as it was. Null when nothing else is left, and
// when the EXIF cannot be read: then nobody can tell what it would reveal, so none of it goes.
std::shared_ptr<const CaptureMetadata> WithoutLocation(const CaptureMetadata& metadata);

// Writes the EXIF into the JPEG or TIFF file at path, which holds a width x height picture
// made from the source: orientation 1, no thumbnail, the picture's own size, and none of the
// source's tags about its pixel data or colour profile. False when the EXIF or the file
// cannot be handled; the file may then be damaged and must be written anew. Safe to call on
// several threads at once for different files.
bool WriteCaptureMetadata(const std::string& path, const CaptureMetadata& metadata, int width,
                          int height);

}  // namespace fotoshuttle
