#include "imaging/codecs/TiffDataCheck.h"

#include <algorithm>
#include <memory>
#include <new>

#include "imaging/codecs/ByteOrder.h"
#include "imaging/codecs/CompressionBounds.h"

namespace fotoshuttle {

namespace {

// More directory entries than libtiff reads: it refuses such a directory as damaged.
constexpr std::uint64_t kMaxTiffDirectoryEntries = 65535;

std::uint64_t TiffTypeSize(std::uint64_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;  // unknown types are skipped by libtiff too
    }
}

// Bytes the strips or tiles decode to, and the rows they hold, counted per plane.
struct DecodedExtent {
    std::uint64_t bytes = 0;
    std::uint64_t rows = 0;
};

DecodedExtent ExtentOfStrips(TIFF* tiff, std::uint32_t count) {
    DecodedExtent extent;
    std::uint32_t height = 0, rowsPerStrip = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (height == 0) {
        return extent;
    }
    if (rowsPerStrip == 0 || rowsPerStrip > height) {
        rowsPerStrip = height;
    }
    const std::uint32_t stripsPerPlane = (height - 1) / rowsPerStrip + 1;
    const std::uint64_t fullStrip = TIFFVStripSize64(tiff, rowsPerStrip);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t first = std::uint64_t{i % stripsPerPlane} * rowsPerStrip;
        const auto rows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(rowsPerStrip, height - first));
        extent.bytes += rows == rowsPerStrip ? fullStrip : TIFFVStripSize64(tiff, rows);
        extent.rows += rows;
    }
    return extent;
}

DecodedExtent ExtentOfTiles(TIFF* tiff, std::uint32_t count) {
    std::uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    return DecodedExtent{TIFFTileSize64(tiff) * count, std::uint64_t{tileLength} * count};
}

bool CanHoldPicture(std::uint16_t compression, std::uint64_t codedBytes,
                    const DecodedExtent& extent) {
    switch (compression) {
        case COMPRESSION_NONE:
            return CanHold(codedBytes, extent.bytes, 1);
        case COMPRESSION_PACKBITS:
            return CanHold(codedBytes, extent.bytes, kPackBitsBytesPerByte);
        case COMPRESSION_LZW:
            return CanHold(codedBytes, extent.bytes, kLzwBytesPerByte);
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return CanHold(codedBytes, extent.bytes, kDeflateBytesPerByte);
        case COMPRESSION_JPEG:
            return CanHold(codedBytes, extent.bytes, kTiffJpegBytesPerByte);
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return CanHold(codedBytes, extent.rows, kFaxRowsPerByte);
        default:
            return true;  // no bound known (LZMA, ZSTD and the rare ones)
    }
}

}  // namespace

bool TiffFirstDirectoryInside(const SourceFile& file) {
    const std::uint64_t size = file.size;
    std::uint8_t header[16] = {};
    if (file.ReadAt(0, header, sizeof header) < 8) {
        return false;
    }
    const bool bigEndian = header[0] == 'M';
    const bool bigTiff = ReadUnsigned(header + 2, 2, bigEndian) == 43;
    const std::uint64_t headerSize = bigTiff ? 16 : 8;
    if (size < headerSize) {
        return false;
    }
    const std::uint64_t directory =
        bigTiff ? ReadUnsigned(header + 8, 8, bigEndian) : ReadUnsigned(header + 4, 4, bigEndian);
    const int countBytes = bigTiff ? 8 : 2;
    const std::uint64_t entryBytes = bigTiff ? 20 : 12;
    const std::uint64_t inlineBytes = bigTiff ? 8 : 4;
    std::uint8_t countField[8] = {};
    if (directory > size || size - directory < static_cast<std::uint64_t>(countBytes) ||
        file.ReadAt(directory, countField, countBytes) != countBytes) {
        return false;
    }
    const std::uint64_t entries = ReadUnsigned(countField, countBytes, bigEndian);
    const std::uint64_t first = directory + countBytes;
    if (entries > (size - first) / entryBytes) {
        return false;
    }
    if (entries > kMaxTiffDirectoryEntries) {
        return true;  // libtiff refuses so many entries itself
    }
    const auto directoryBytes = static_cast<std::size_t>(entries * entryBytes);
    std::unique_ptr<std::uint8_t[]> table(new (std::nothrow) std::uint8_t[directoryBytes]);
    if (!table || file.ReadAt(first, table.get(), directoryBytes) !=
                      static_cast<std::int64_t>(directoryBytes)) {
        return false;
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = table.get() + i * entryBytes;
        const std::uint64_t typeSize = TiffTypeSize(ReadUnsigned(entry + 2, 2, bigEndian));
        const std::uint64_t count =
            bigTiff ? ReadUnsigned(entry + 4, 8, bigEndian) : ReadUnsigned(entry + 4, 4, bigEndian);
        if (typeSize == 0 || count <= inlineBytes / typeSize) {
            continue;  // value held in the entry itself
        }
        const std::uint64_t offset = bigTiff ? ReadUnsigned(entry + 12, 8, bigEndian)
                                             : ReadUnsigned(entry + 8, 4, bigEndian);
        if (count > size / typeSize || offset > size || count * typeSize > size - offset) {
            return false;
        }
    }
    return true;
}

LoadStatus CheckTiffStripData(TIFF* tiff, std::uint64_t fileSize) {
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t codedBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &error);
        const std::uint64_t length = TIFFGetStrileByteCountWithErr(tiff, i, &error);
        if (error != 0) {
            return LoadStatus::Ok;  // Not a question of length; the decoder will judge.
        }
        if (offset > fileSize || length > fileSize - offset) {
            return LoadStatus::Truncated;
        }
        codedBytes += length;
    }
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const DecodedExtent extent = tiled ? ExtentOfTiles(tiff, count) : ExtentOfStrips(tiff, count);
    return CanHoldPicture(compression, codedBytes, extent) ? LoadStatus::Ok : LoadStatus::Damaged;
}

}  // namespace fotoshuttle
