// The pixel limit: headers that claim more pixels than the limit, or more than their data can
// hold, are refused before anything large is allocated (the peak resident size is measured
// around each load), and a picture of 250 megapixels, within the limit, still goes through a
// whole batch.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/Bitmap.h"
#include "tests/convert/BatchConversionFixture.h"
#include "tests/hardening/ProcessMemory.h"

namespace fotoshuttle::testing {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}
void PutBe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
    }
}

std::uint32_t Crc32(const char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint8_t>(data[i]);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// An uncompressed BMP header claiming width x height, followed by a little pixel data.
std::string BmpClaiming(std::uint32_t width, std::uint32_t height, std::uint16_t bits = 24) {
    std::string bytes(54 + 256, '\x40');
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLe(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    PutLe(bytes, 6, 0, 4);
    PutLe(bytes, 10, 54, 4);
    PutLe(bytes, 14, 40, 4);
    PutLe(bytes, 18, width, 4);
    PutLe(bytes, 22, height, 4);
    PutLe(bytes, 26, 1, 2);
    PutLe(bytes, 28, bits, 2);
    PutLe(bytes, 30, 0, 4);
    PutLe(bytes, 34, 0, 4);
    PutLe(bytes, 38, 2835, 4);
    PutLe(bytes, 42, 2835, 4);
    PutLe(bytes, 46, 0, 4);
    PutLe(bytes, 50, 0, 4);
    return bytes;
}

// A grey TIFF with one strip of 256 bytes, claiming width x height.
std::string TiffClaiming(std::uint32_t width, std::uint32_t height, std::uint32_t compression = 1,
                         std::uint32_t bits = 8) {
    const int tags = 8;
    const std::size_t ifd = 8, data = ifd + 2 + tags * 12 + 4;
    std::string bytes(data + 256, '\x7F');
    bytes.replace(0, 4, "II*\0", 4);
    PutLe(bytes, 4, ifd, 4);
    PutLe(bytes, ifd, tags, 2);
    const std::array<std::array<std::uint32_t, 3>, tags> entries = {{
        {256, 4, width},                // ImageWidth, LONG
        {257, 4, height},               // ImageLength
        {258, 3, bits},                 // BitsPerSample, SHORT
        {259, 3, compression},          // 1: none
        {262, 3, 1},                    // black is zero
        {273, 4, std::uint32_t(data)},  // StripOffsets
        {278, 4, height},               // RowsPerStrip
        {279, 4, 256},                  // StripByteCounts
    }};
    std::size_t at = ifd + 2;
    for (const auto& [tag, type, value] : entries) {
        PutLe(bytes, at, tag, 2);
        PutLe(bytes, at + 2, type, 2);
        PutLe(bytes, at + 4, 1, 4);
        PutLe(bytes, at + 8, value, type == 3 ? 2 : 4);
        at += 12;
    }
    PutLe(bytes, at, 0, 4);
    return bytes;
}

// An 8-bit RLE BMP of width x height whose stream ends at once: every pixel left unsaid.
std::string EmptyRleBmpClaiming(std::uint32_t width, std::uint32_t height) {
    std::string bytes = BmpClaiming(width, height).substr(0, 54) + std::string(4 * 256, '\0');
    PutLe(bytes, 10, static_cast<std::uint32_t>(bytes.size()), 4);
    PutLe(bytes, 28, 8, 2);
    PutLe(bytes, 30, 1, 4);  // RLE8
    bytes += std::string("\0\1", 2);
    PutLe(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    PutLe(bytes, 34, 2, 4);
    return bytes;
}

std::string PngClaiming(std::string png, std::uint32_t width, std::uint32_t height) {
    PutBe(png, 16, width, 4);
    PutBe(png, 20, height, 4);
    PutBe(png, 29, Crc32(png.data() + 12, 17), 4);
    return png;
}

std::string JpegClaiming(std::string jpeg, std::uint32_t width, std::uint32_t height) {
    std::size_t frame = jpeg.find("\xFF\xC0");
    if (frame == std::string::npos) {
        frame = jpeg.find("\xFF\xC2");
    }
    if (frame != std::string::npos) {
        PutBe(jpeg, frame + 5, height, 2);
        PutBe(jpeg, frame + 7, width, 2);
    }
    return jpeg;
}

class PixelLimit : public BatchConversionFixture {
  protected:
    // A small picture written by our own encoder, as bytes.
    std::string Sample(const char* extension) {
        const std::string path = m_root / (std::string("sample") + extension);
        WritePicture(path, 16, 16);
        return ReadFile(path);
    }
    // Loads the file and returns its status; the peak resident size may grow by little.
    LoadStatus LoadRefusedCheaply(const std::string& path) {
        ResetPeakResidentBytes();
        const std::uint64_t before = ResidentBytes();
        const LoadResult result = m_operations.LoadPictureFile(path, {});
        const std::uint64_t growth = PeakResidentBytes() - before;
        EXPECT_FALSE(result.bitmap);
        EXPECT_LT(growth, 50 * kMiB) << "peak grew by " << growth / kMiB << " MiB";
        std::printf("[ limit    ] %s: %s, peak resident growth %llu KiB\n",
                    path.substr(path.rfind('/') + 1).c_str(), LoadStatusName(result.status),
                    static_cast<unsigned long long>(growth / 1024));
        return result.status;
    }
};

std::string Regression(const std::string& target, const std::string& name) {
    return ReadFile(std::string(FOTOSHUTTLE_SOURCE_DIR) + "/fuzz/regressions/" + target + "/" +
                    name);
}
const char kEmptyRle4Bmp[] = "rle4-16384x9856-without-pixel-data.bmp";
const char kScanlessJpeg[] = "grey-11018x18761-few-scan-bytes.jpg";
const char kScanlessArithmeticJpeg[] = "grey-11018x18761-arithmetic-few-scan-bytes.jpg";
const char kHugeBlankAvif[] = "huge-blank-picture-in-a-few-bytes";

TEST_F(PixelLimit, HeadersBeyondTheLimitAreRefusedWithoutALargeAllocation) {
    std::string png = Sample(".png");
    PutBe(png, 16, 20000, 4);  // IHDR width and height: 400 million pixels
    PutBe(png, 20, 20000, 4);
    PutBe(png, 29, Crc32(png.data() + 12, 17), 4);
    std::string gif = Sample(".gif");
    PutLe(gif, 6, 0xFFFF, 2);  // logical screen 65535 x 65535
    PutLe(gif, 8, 0xFFFF, 2);
    std::string jpeg = Sample(".jpg");
    std::size_t frame = jpeg.find("\xFF\xC0");
    if (frame == std::string::npos) {
        frame = jpeg.find("\xFF\xC2");
    }
    ASSERT_NE(frame, std::string::npos);
    PutBe(jpeg, frame + 5, 65500, 2);  // 65500 x 65500
    PutBe(jpeg, frame + 7, 65500, 2);
    const std::pair<const char*, std::string> cases[] = {
        {"claims.png", png},
        {"claims.gif", gif},
        {"claims.jpg", jpeg},
        {"claims.bmp", BmpClaiming(20000, 20000)},
        {"claims-top-down.bmp", BmpClaiming(20000, static_cast<std::uint32_t>(-20000))},
        {"claims.tif", TiffClaiming(20000, 20000)},
        {"claims-wide.tif", TiffClaiming(0x7FFFFFFF, 1)},
        // Sample sizes and layouts read by our own code rather than the libraries'.
        {"claims-64-bit.bmp", BmpClaiming(20000, 20000, 64)},
        {"claims-12-bit.tif", TiffClaiming(20000, 20000, 1, 12)},
    };
    if (!ResetPeakResidentBytes()) {
        GTEST_SKIP() << "the kernel cannot reset the peak resident size";
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteFile(m_root / name, bytes);
        ResetPeakResidentBytes();
        const std::uint64_t before = ResidentBytes();
        BitmapHandle picture = m_operations.LoadPictureFile(m_root / name, {}).bitmap;
        const std::uint64_t growth = PeakResidentBytes() - before;
        EXPECT_FALSE(picture);
        EXPECT_LT(growth, 64 * kMiB) << "peak grew by " << growth / kMiB << " MiB";
        std::printf("[ limit    ] %s refused, peak resident growth %llu KiB\n", name,
                    static_cast<unsigned long long>(growth / 1024));
    }
}

TEST_F(PixelLimit, HeadersClaimingMoreThanTheirDataHoldsAreRefusedWithoutALargeAllocation) {
    const std::string gif = Sample(".gif");
    std::string screen = gif;
    PutLe(screen, 6, 16000, 2);  // a 16000 x 16000 screen around the 16 x 16 frame
    PutLe(screen, 8, 16000, 2);
    std::string frame = screen;
    const std::size_t descriptor = 13 + (3u << ((gif[10] & 0x07) + 1));
    ASSERT_EQ(gif[descriptor], ',');
    PutLe(frame, descriptor + 5, 16000, 2);  // and a frame as large, with 16 x 16's data
    PutLe(frame, descriptor + 7, 16000, 2);
    std::string jpeg = JpegClaiming(Sample(".jpg"), 16000, 16000);
    const std::string scanless = Regression("load_jpeg", kScanlessJpeg);
    const struct {
        const char* name;
        std::string bytes;
        LoadStatus status;
    } cases[] = {
        // A hot folder meets these at every batch: each must cost little every time.
        {kEmptyRle4Bmp, Regression("load_bmp", kEmptyRle4Bmp), LoadStatus::Damaged},
        {kScanlessJpeg, scanless, LoadStatus::Damaged},
        // Without its end mark the same file may still be arriving.
        {"scanless-cut.jpg", scanless.substr(0, scanless.size() - 2), LoadStatus::Truncated},
        {kScanlessArithmeticJpeg, Regression("load_jpeg", kScanlessArithmeticJpeg),
         LoadStatus::Damaged},
        {"claims.jpg", jpeg, LoadStatus::Damaged},
        {"claims-cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3), LoadStatus::Truncated},
        {"claims.png", PngClaiming(Sample(".png"), 16000, 16000), LoadStatus::Damaged},
        {"claims-screen.gif", screen, LoadStatus::Damaged},
        {"claims-frame.gif", frame, LoadStatus::Damaged},
        // One uncompressed strip too short for its rows: libtiff takes the rows' length as
        // the strip's, which reaches past the end of the file.
        {"claims.tif", TiffClaiming(16000, 16000), LoadStatus::Truncated},
        {"claims-lzw.tif", TiffClaiming(16000, 16000, 5), LoadStatus::Damaged},
        {"claims-lzw-16-bit.tif", TiffClaiming(16000, 16000, 5, 16), LoadStatus::Damaged},
        {"claims-rle.bmp", EmptyRleBmpClaiming(16000, 16000), LoadStatus::Damaged},
        // 128 megapixels of AV1 in a few kilobytes.
        {"huge-blank.avif", Regression("load_avif", kHugeBlankAvif), LoadStatus::Damaged},
    };
    if (!ResetPeakResidentBytes()) {
        GTEST_SKIP() << "the kernel cannot reset the peak resident size";
    }
    for (const auto& [name, bytes, status] : cases) {
        SCOPED_TRACE(name);
        WriteFile(m_root / name, bytes);
        EXPECT_EQ(LoadRefusedCheaply(m_root / name), status);
    }
    // What the format allows without data stays allowed where it costs little.
    WriteFile(m_root / "blank-rle.bmp", EmptyRleBmpClaiming(1000, 1000));
    EXPECT_EQ(PictureSize(m_root / "blank-rle.bmp"), (std::pair{1000, 1000}));
}

TEST_F(PixelLimit, TheLimitIsTwoToTheTwentyEighthPixelsAndNotOneMore) {
    constexpr std::uint32_t kSide = 16384;  // kSide * kSide is the limit
    // 2^28 + 1 = 17 * 15790321: one pixel more, in any format whose header can say it.
    constexpr std::uint32_t kNarrow = 17, kTall = 15790321;
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
        {kSide, kSide},   {1, kSide * kSide}, {kSide * kSide, 1},
        {kNarrow, kTall}, {kSide + 1, kSide}, {1, kSide * kSide + 1}};
    const bool acceptable[] = {true, true, true, false, false, false};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(IsAcceptablePictureSize(sizes[i].first, sizes[i].second), acceptable[i])
            << sizes[i].first << " x " << sizes[i].second;
    }

    // Through each decoder's header check: the limit itself gets as far as the data (too
    // little of it here), one pixel more is refused as too large.
    const std::string jpeg = Sample(".jpg");
    const std::string png = Sample(".png");
    const struct {
        const char* name;
        std::string atTheLimit;
        std::string beyond;
    } cases[] = {
        {"png", PngClaiming(png, kSide, kSide), PngClaiming(png, kNarrow, kTall)},
        {"tif", TiffClaiming(kSide, kSide), TiffClaiming(kNarrow, kTall)},
        {"bmp", BmpClaiming(kSide, kSide), BmpClaiming(kNarrow, kTall)},
        // Sides of at most 65535: the nearest size beyond is one column more.
        {"jpg", JpegClaiming(jpeg, kSide, kSide), JpegClaiming(jpeg, kSide + 1, kSide)},
    };
    if (!ResetPeakResidentBytes()) {
        GTEST_SKIP() << "the kernel cannot reset the peak resident size";
    }
    for (const auto& [extension, atTheLimit, beyond] : cases) {
        SCOPED_TRACE(extension);
        WriteFile(m_root / (std::string("limit.") + extension), atTheLimit);
        WriteFile(m_root / (std::string("beyond.") + extension), beyond);
        EXPECT_NE(LoadRefusedCheaply(m_root / (std::string("limit.") + extension)),
                  LoadStatus::TooLarge);
        EXPECT_EQ(LoadRefusedCheaply(m_root / (std::string("beyond.") + extension)),
                  LoadStatus::TooLarge);
    }
}

TEST_F(PixelLimit, ABatchLogsAndKeepsFilesClaimingMoreThanTheyHoldWithoutWaitingForThem) {
    WriteFile(In("a.bmp"), Regression("load_bmp", kEmptyRle4Bmp));
    WriteFile(In("b.jpg"), Regression("load_jpeg", kScanlessJpeg));
    WritePicture(In("c.png"), 64, 48);
    ResetPeakResidentBytes();
    const std::uint64_t before = ResidentBytes();

    const auto start = std::chrono::steady_clock::now();
    BatchSummary summary = RunBatch(Options(".jpg"));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const std::uint64_t growth = PeakResidentBytes() - before;
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(summary.deferred, 0);  // complete files: nothing to wait for
    EXPECT_EQ(Log(), NotConvertedLine("a.jpg") + NotConvertedLine("b.jpg"));
    EXPECT_TRUE(Exists(In("a.bmp")));
    EXPECT_TRUE(Exists(In("b.jpg")));
    EXPECT_LT(growth, 50 * kMiB) << "peak grew by " << growth / kMiB << " MiB";
    std::printf(
        "[ limit    ] batch of two such files and a picture: %lld ms, peak growth %llu KiB\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
        static_cast<unsigned long long>(growth / 1024));
}

TEST_F(PixelLimit, APictureOfTwoHundredAndFiftyMegapixelsGoesThroughABatch) {
    {
        // 16384 x 15300 = 250.7 million pixels, flat so the file stays small.
        BitmapHandle big = CreateBitmap(16384, 15300, 24);
        ASSERT_TRUE(big);
        std::memset(big->pixels.get(), 0x5A, big->PixelBytes());
        ASSERT_EQ(m_operations.SaveAsJpeg(In("big.jpg"), big.get()), 1);
    }
    ResetPeakResidentBytes();
    const std::uint64_t before = ResidentBytes();

    BatchSummary summary = RunBatch(Options(".png"));

    const std::uint64_t growth = PeakResidentBytes() - before;
    EXPECT_EQ(summary.converted, 1);
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(Exists(In("big.jpg")));
    EXPECT_EQ(PictureSize(Out("big.png")), (std::pair{16384, 15300}));
    std::printf("[ limit    ] 250.7 MP JPEG -> PNG converted, peak resident growth %llu MiB\n",
                static_cast<unsigned long long>(growth / kMiB));
    if (!UnderSanitizer()) {
        // One 1 GiB picture in memory, plus the encoder's working space; not several copies.
        EXPECT_LT(growth, 2600 * kMiB);
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
