// What a source costs in memory for what it is not: a huge file that is no picture, or whose
// header already refuses it, is judged from its first bytes without being read; a TIFF is
// decoded from its file without a copy of the file beside the picture. The process's peak
// resident size is measured around each load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imaging/PictureOperations.h"
#include "tests/hardening/ProcessMemory.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// The directory of a grey, uncompressed TIFF of width x height in strips of rowsPerStrip rows,
// which follow it to the end of the file.
std::string TiffHeaderClaiming(std::uint32_t width, std::uint32_t height,
                               std::uint32_t rowsPerStrip) {
    const int tags = 8;
    const std::uint32_t strips = (height - 1) / rowsPerStrip + 1;
    const std::size_t ifd = 8, offsets = ifd + 2 + tags * 12 + 4, counts = offsets + 4 * strips;
    const std::size_t data = strips == 1 ? offsets : counts + 4 * strips;
    std::string bytes(data, '\0');
    bytes.replace(0, 4, "II*\0", 4);
    PutLe(bytes, 4, ifd, 4);
    PutLe(bytes, ifd, tags, 2);
    for (std::uint32_t i = 0; i < strips && strips > 1; ++i) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - i * rowsPerStrip);
        PutLe(bytes, offsets + 4 * i, static_cast<std::uint32_t>(data) + i * rowsPerStrip * width,
              4);
        PutLe(bytes, counts + 4 * i, rows * width, 4);
    }
    const std::uint32_t entries[tags][3] = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, 8},  // BitsPerSample
        {259, 3, 1},  // no compression
        {262, 3, 1},  // black is zero
        {273, 4, static_cast<std::uint32_t>(strips == 1 ? data : offsets)},
        {278, 4, rowsPerStrip},
        {279, 4, strips == 1 ? width * height : static_cast<std::uint32_t>(counts)},
    };
    std::size_t at = ifd + 2;
    for (const auto& [tag, type, value] : entries) {
        PutLe(bytes, at, tag, 2);
        PutLe(bytes, at + 2, type, 2);
        PutLe(bytes, at + 4, tag == 273 || tag == 279 ? strips : 1, 4);
        PutLe(bytes, at + 8, value, type == 3 ? 2 : 4);
        at += 12;
    }
    return bytes;
}

std::string BmpHeaderClaiming(std::uint32_t width, std::uint32_t height) {
    std::string bytes(54, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLe(bytes, 10, 54, 4);
    PutLe(bytes, 14, 40, 4);
    PutLe(bytes, 18, width, 4);
    PutLe(bytes, 22, height, 4);
    PutLe(bytes, 26, 1, 2);
    PutLe(bytes, 28, 24, 2);
    return bytes;
}

// Writes the bytes and makes the file size bytes long with zeros (sparse: nothing on disk).
void WriteSparse(const std::string& path, const std::string& start, std::uint64_t size) {
    WriteFile(path, start);
    std::filesystem::resize_file(path, size);
}

struct Measured {
    LoadResult loaded;
    std::uint64_t peakGrowth = 0;
};

Measured LoadMeasured(const std::string& path) {
    CPictureOperations operations;
    ResetPeakResidentBytes();
    const std::uint64_t before = ResidentBytes();
    Measured measured;
    measured.loaded = operations.LoadPictureFile(path, {});
    measured.peakGrowth = PeakResidentBytes() - before;
    std::printf("[ memory   ] %s: %s, peak resident growth %llu KiB\n",
                path.substr(path.rfind('/') + 1).c_str(), LoadStatusName(measured.loaded.status),
                static_cast<unsigned long long>(measured.peakGrowth / 1024));
    return measured;
}

class SourceMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        if (UnderSanitizer() || !ResetPeakResidentBytes()) {
            GTEST_SKIP() << "no meaningful peak resident size here";
        }
    }
    TempFolder m_folder;
};

TEST_F(SourceMemory, AGigabyteThatIsNoPictureOrIsRefusedByItsHeaderIsNotRead) {
    struct Case {
        const char* name;
        std::string start;
        LoadStatus status;
    };
    const Case cases[] = {
        {"big.tif", "", LoadStatus::NotAPicture},
        {"text.jpg", "This is a text file with a picture's name.\n", LoadStatus::NotAPicture},
        {"claims.tif", TiffHeaderClaiming(20000, 20000, 20000), LoadStatus::TooLarge},
        {"claims.bmp", BmpHeaderClaiming(20000, 20000), LoadStatus::TooLarge},
        // Signatures of the formats read whole, with no header after them.
        {"zeros.jpg", std::string("\xFF\xD8\xFF\xE0", 4), LoadStatus::Damaged},
        {"zeros.png", std::string("\x89PNG\r\n\x1A\n", 8), LoadStatus::Damaged},
        {"zeros.bmp", "BM", LoadStatus::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSparse(m_folder / c.name, c.start, kGiB);
        const Measured measured = LoadMeasured(m_folder / c.name);
        EXPECT_FALSE(measured.loaded.bitmap);
        EXPECT_EQ(measured.loaded.status, c.status) << LoadStatusName(measured.loaded.status);
        EXPECT_LT(measured.peakGrowth, 8 * kMiB);
        std::filesystem::remove(m_folder / c.name);
    }
}

TEST_F(SourceMemory, ALargeTiffIsDecodedWithoutACopyOfItsFile) {
    // 8192 x 8192 grey, uncompressed: a file of 64 MiB, a picture of 256 MiB.
    const std::uint32_t side = 8192;
    const std::string header = TiffHeaderClaiming(side, side, 64);
    const std::string path = m_folder / "large.tif";
    WriteSparse(path, header, header.size() + std::uint64_t{side} * side);
    const Measured measured = LoadMeasured(path);
    ASSERT_TRUE(measured.loaded.bitmap) << LoadStatusName(measured.loaded.status);
    const std::uint64_t picture = measured.loaded.bitmap->PixelBytes();
    const std::uint64_t file = std::filesystem::file_size(path);
    // The measurement sees the picture itself...
    EXPECT_GE(measured.peakGrowth, picture - 8 * kMiB);
    // ...but not the file's 64 MiB beside it.
    EXPECT_LT(measured.peakGrowth, picture + file / 2);
}

}  // namespace
}  // namespace fotoshuttle::testing
