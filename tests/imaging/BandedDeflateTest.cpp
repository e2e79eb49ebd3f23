// The zlib stream made in bands: whatever the data and however many bands, zlib reads back
// exactly the data, one band is libdeflate's own stream, and a PNG written on several threads
// holds the same pixels as one written on one.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/EncoderThreads.h"
#include "imaging/PictureOperations.h"
#include "imaging/codecs/BandedDeflate.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

constexpr int kLevel = 2;

std::vector<std::uint8_t> Joined(const ZlibStream& stream) {
    std::vector<std::uint8_t> bytes;
    for (const auto piece : stream.Pieces()) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

std::vector<std::uint8_t> LibdeflateStream(const std::vector<std::uint8_t>& data) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, data.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// zlib, not libdeflate, reads the stream back: the joining must hold for any inflater.
std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& stream, std::size_t size) {
    std::vector<std::uint8_t> data(size + 1);
    uLongf length = static_cast<uLongf>(data.size());
    if (uncompress(data.data(), &length, stream.data(), static_cast<uLong>(stream.size())) !=
        Z_OK) {
        return {};
    }
    data.resize(length);
    return data;
}

struct DataCase {
    const char* name;
    std::vector<std::uint8_t> data;
};

std::vector<DataCase> DataCases() {
    std::mt19937 random(7);
    std::vector<DataCase> cases;
    // Incompressible: libdeflate writes stored blocks.
    std::vector<std::uint8_t> noise(3 << 20);
    for (auto& byte : noise) {
        byte = static_cast<std::uint8_t>(random());
    }
    cases.push_back({"noise", std::move(noise)});
    // Long runs: few, long matches.
    cases.push_back({"zeros", std::vector<std::uint8_t>(2 << 20, 0)});
    // Photograph-like rows: Up-filtered small differences, dynamic Huffman blocks.
    std::vector<std::uint8_t> rows(2500000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<std::uint8_t>((random() % 9) - 4 + (i % 3001 == 0 ? 2 : 0));
    }
    cases.push_back({"filtered rows", std::move(rows)});
    // Short inputs: every band a few bytes, ending at any bit.
    for (int length = 1; length <= 40; length += 13) {
        std::vector<std::uint8_t> shortData(static_cast<std::size_t>(length));
        for (auto& byte : shortData) {
            byte = static_cast<std::uint8_t>("abcab"[random() % 5]);
        }
        cases.push_back({"short", std::move(shortData)});
    }
    return cases;
}

TEST(BandedDeflate, ZlibReadsBackEveryBandingAndOneBandIsLibdeflatesOwnStream) {
    for (const DataCase& c : DataCases()) {
        const std::vector<std::uint8_t> whole = LibdeflateStream(c.data);
        for (const int bands : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.data.size()) +
                         " bytes, bands " + std::to_string(bands));
            ZlibStream stream;
            ASSERT_TRUE(CompressZlib(c.data, kLevel, bands, stream));
            const std::vector<std::uint8_t> bytes = Joined(stream);
            EXPECT_EQ(bytes.size(), stream.Size());
            EXPECT_EQ(Inflated(bytes, c.data.size()), c.data);
            ASSERT_GE(bytes.size(), 2u);
            EXPECT_EQ(bytes[0], whole[0]);  // the same zlib header
            EXPECT_EQ(bytes[1], whole[1]);
            if (bands == 1) {
                EXPECT_EQ(bytes, whole);
            }
            ZlibStream again;
            ASSERT_TRUE(CompressZlib(c.data, kLevel, bands, again));
            EXPECT_EQ(Joined(again), bytes);  // the bands decide the bytes, not the threads
        }
    }
}

TEST(BandedDeflate, PngWrittenOnSeveralThreadsHoldsTheSamePixels) {
    // Large enough for several bands of filtered rows, with IDAT chunks that cross bands.
    BitmapHandle picture = testing::MakeBitmap(3000, 1200, 24, [](int x, int y) {
        const auto n = static_cast<std::uint32_t>(y * 3000 + x) * 2654435761u;
        return 0xFF000000u | ((n >> 8) & 0x0F0F0Fu) | static_cast<std::uint32_t>(x / 12 + y / 5);
    });
    testing::TempFolder folder;
    CPictureOperations operations;
    std::vector<std::string> files;
    for (const int threads : {1, 4}) {
        const EncoderThreads scope(threads);
        const std::string path =
            folder / std::string("t").append(std::to_string(threads)).append(".png");
        ASSERT_EQ(operations.SaveAsPng(path, picture.get()), 1);
        BitmapHandle ours = operations.LoadPictureFile(path, {}).bitmap;
        BitmapHandle viaQt = testing::DecodeWithQt(path, BackgroundColor{});
        ASSERT_TRUE(ours && viaQt);
        EXPECT_EQ(testing::MaxChannelDifference(*picture, *ours, false), 0);
        EXPECT_EQ(testing::MaxChannelDifference(*picture, *viaQt, false), 0);
        files.push_back(testing::ReadFile(path));
    }
    EXPECT_NE(files[0], files[1]);  // the second was written in bands
    EXPECT_LT(files[1].size(), files[0].size() * 101 / 100);
}

}  // namespace
}  // namespace fotoshuttle
