#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fotoshuttle {

struct PictureFormat;

// The width and height a file's header declares, as its decoder would make the picture.
struct PictureDimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The picture is shown turned by a quarter (EXIF or TIFF orientation 5-8), which takes a
    // turned copy beside the decoded picture.
    bool quarterTurn = false;

    // The bytes of the decoded picture (4 per pixel).
    std::uint64_t PictureBytes() const { return std::uint64_t{width} * height * 4; }
};

// Reads a file's first bytes, and further ones where a header points to them, without reading
// the whole file: what a header reader needs.
class HeaderBytes {
  public:
    // What the header readers are asked for: the dimensions with what turns the picture, or
    // the dimensions alone (which spares a PNG's walk through all its chunks).
    enum class Need { SizeAndTurn, SizeOnly };

    explicit HeaderBytes(int fd, Need need = Need::SizeAndTurn);
    bool SizeOnly() const { return m_need == Need::SizeOnly; }
    // The file's first bytes (up to 4 KiB; fewer when the file is shorter).
    const std::uint8_t* First() const { return m_first; }
    std::size_t FirstSize() const { return m_firstSize; }
    // Copies length bytes at offset into out; false when the file ends before them.
    bool Read(std::uint64_t offset, void* out, std::size_t length) const;
    std::uint16_t BigEndian16(std::uint64_t offset, bool& ok) const;
    std::uint32_t BigEndian32(std::uint64_t offset, bool& ok) const;
    std::uint16_t LittleEndian16(std::uint64_t offset, bool& ok) const;
    std::uint32_t LittleEndian32(std::uint64_t offset, bool& ok) const;
    std::uint64_t LittleEndian64(std::uint64_t offset, bool& ok) const;
    std::uint64_t BigEndian64(std::uint64_t offset, bool& ok) const;

  private:
    static constexpr std::size_t kFirstBytes = 4096;
    int m_fd;
    Need m_need;
    std::uint8_t m_first[kFirstBytes] = {};
    std::size_t m_firstSize = 0;
};

// One header reader per format (PictureFormat::readDimensions): the dimensions the header
// declares, or nullopt when it cannot be read.
std::optional<PictureDimensions> ReadBmpDimensions(const HeaderBytes& file);
std::optional<PictureDimensions> ReadPngDimensions(const HeaderBytes& file);
std::optional<PictureDimensions> ReadGifDimensions(const HeaderBytes& file);
std::optional<PictureDimensions> ReadTiffDimensions(const HeaderBytes& file);
std::optional<PictureDimensions> ReadJpegDimensions(const HeaderBytes& file);
// HEIF and AVIF: the primary picture's "ispe" (a grid's whole size) and its "irot".
std::optional<PictureDimensions> ReadIsoMediaDimensions(const HeaderBytes& file);
// imaging/codecs/WebpJxlHeaders.cpp: the WebP canvas, and JPEG XL's basic info as libjxl reads it.
std::optional<PictureDimensions> ReadWebpDimensions(const HeaderBytes& file);
std::optional<PictureDimensions> ReadJxlDimensions(const HeaderBytes& file);

// What a file holds, learned from its header alone: its size, its format (null when no format
// starts like it) and the dimensions the header declares (nullopt when unreadable).
struct PictureHeader {
    std::uint64_t fileBytes = 0;
    const PictureFormat* format = nullptr;
    std::optional<PictureDimensions> dimensions;
};

// Nullopt when the file cannot be opened or is not a regular file.
std::optional<PictureHeader> ReadPictureHeader(const std::string& path);

}  // namespace fotoshuttle
