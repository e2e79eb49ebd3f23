#pragma once

#include <cstdint>
#include <string>

namespace fotoshuttle::testing {

// Test sources made from others: metadata put into a file's bytes, the pixel data untouched.

// The JPEG with a marker segment (marker, length, payload) inserted right after its SOI.
std::string WithJpegSegment(const std::string& jpeg, std::uint8_t marker,
                            const std::string& payload);
// The JPEG with the ICC profile in APP2 "ICC_PROFILE" chunks of at most chunkBytes each.
std::string WithJpegProfile(const std::string& jpeg, const std::string& profile,
                            std::size_t chunkBytes = 65519);

// The PNG with a chunk (its checksum computed) inserted right after IHDR.
std::string WithPngChunk(const std::string& png, const char* type, const std::string& data);
// The PNG with the profile in an iCCP chunk.
std::string WithPngProfile(const std::string& png, const std::string& profile);

// A TIFF-structured EXIF block (as JPEG APP1 and PNG eXIf carry it) holding an orientation
// and, when not empty, a camera model, the time the picture was taken and a description.
std::string ExifBlock(int orientation, const std::string& model = "",
                      const std::string& dateTimeOriginal = "",
                      const std::string& description = "");

// HEIF files (HEIC and AVIF) made readable by Debian 12's own tools, the coded pictures
// untouched: the top-level meta box is renamed "free" where it stands and its rewritten copy
// appended at the end of the file, so every item location (an absolute file offset) still
// holds. Empty when the file has no meta box these can rewrite.

// Every "auxl" or "cdsc" reference from one item to several that names the primary picture
// names the primary picture alone. Since iOS 18 auxiliary pictures and metadata refer to the
// primary picture and its tone map at once, which libheif before 1.18 refuses.
std::string WithReferencesToThePrimaryAlone(const std::string& heif);

// The property associations of all "ipma" boxes joined in one. The standard allows one box
// of a version and flags; libavif 0.11 refuses a second, libheif reads both.
std::string WithOnePropertyAssociationBox(const std::string& heif);

// The ICC profile of the primary picture's colour property; empty when it has none.
std::string PrimaryPictureProfile(const std::string& heif);

}  // namespace fotoshuttle::testing
