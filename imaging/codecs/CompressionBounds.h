#pragma once

#include <cstdint>

#include "imaging/LoadStatus.h"

namespace fotoshuttle {

// How much picture a given amount of coded data can hold at most, per coding scheme. A file
// whose data falls short of that for the picture its header declares cannot be whole, so
// the decoders refuse it before they set aside the picture's memory: a tiny damaged file that
// declares a huge picture costs next to nothing, at every batch that tries it again.

// Deflate (PNG, TIFF): a match of 258 bytes costs at least two bits.
inline constexpr std::uint64_t kDeflateBytesPerByte = 258 * 4;
// LZW (GIF, TIFF): a code of at least 12 bits once strings grow long, each string at most
// the 4096 entries of the table.
inline constexpr std::uint64_t kLzwBytesPerByte = 4096 * 8 / 12 + 1;
// PackBits (TIFF): a run of 128 bytes in two.
inline constexpr std::uint64_t kPackBitsBytesPerByte = 64;
// JPEG inside TIFF: at least two bits per block of 64 samples, chroma subsampled and
// upsampled again at most fourfold.
inline constexpr std::uint64_t kTiffJpegBytesPerByte = 1024;
// CCITT fax (TIFF): at least one bit per row, however wide.
inline constexpr std::uint64_t kFaxRowsPerByte = 8;
// BMP RLE: a run of 255 pixels in two bytes.
inline constexpr std::uint64_t kBmpRlePixelsPerByte = 128;
// JPEG with Huffman codes: every 8x8 block of a sequential scan takes a DC and an AC code of
// at least one bit each; a progressive picture's first DC scan one code per block.
inline constexpr std::uint64_t kSequentialJpegBlocksPerByte = 4;
inline constexpr std::uint64_t kProgressiveJpegBlocksPerByte = 8;
// JPEG with arithmetic codes has no strict floor: its codes shrink as a picture grows more
// uniform. Photographs and scans take several bits a block with it too; a picture below half
// a bit a block (a quarter of Huffman's least) is as good as blank, and a huge blank picture
// in a few bytes is what a damaged file looks like.
inline constexpr std::uint64_t kArithmeticJpegBlocksPerByte = 16;
// AV1 (AVIF) and HEVC (HEIF): their arithmetic codes have no strict floor either; a byte for
// each 64 x 64 block, far below what a photograph or a scan takes, is as good as blank.
inline constexpr std::uint64_t kVideoCodedPixelsPerByte = 64 * 64;
// Lossless JPEG: one code per sample.
inline constexpr std::uint64_t kLosslessJpegSamplesPerByte = 8;

// Pixels a picture may leave without data where its format allows that (BMP's RLE codes that
// skip pixels or end the picture early, a GIF's logical screen around its first frame): 4
// megapixels, 16 MiB of picture memory.
inline constexpr std::uint64_t kUndescribedPixelAllowance = std::uint64_t{1} << 22;

// True when codedBytes of data at most unitsPerByte to one can hold decodedUnits. A little
// slack covers headers, checksums and rounding.
constexpr bool CanHold(std::uint64_t codedBytes, std::uint64_t decodedUnits,
                       std::uint64_t unitsPerByte) {
    constexpr std::uint64_t kSlackBytes = 64;
    return decodedUnits / unitsPerByte <= codedBytes + kSlackBytes;
}

// Whether a HEIF or AVIF file of codedBytes can hold a picture of so many pixels by the video
// codes' bound above, beyond the allowance a small picture always has.
constexpr bool IsPlausiblyCoded(std::uint64_t codedBytes, std::uint64_t pixels) {
    return pixels <= kUndescribedPixelAllowance ||
           CanHold(codedBytes, pixels - kUndescribedPixelAllowance, kVideoCodedPixelsPerByte);
}

// The verdict on a file whose data cannot hold its picture: one that has not reached its end
// mark may still be arriving; one that has is damaged.
constexpr LoadStatus StatusOfTooLittleData(bool reachedEnd) {
    return reachedEnd ? LoadStatus::Damaged : LoadStatus::Truncated;
}

}  // namespace fotoshuttle
