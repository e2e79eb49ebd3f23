// The dimensions read from a file's header alone are those of the picture its decoder makes,
// for every picture of the test suites; what no header can tell is reported as unknown.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>

#include "imaging/PictureHeader.h"
#include "imaging/PictureOperations.h"
#include "platform/FileDescriptor.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/SourceSurgery.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CorpusPath;
using testing::FilesIn;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(PictureHeader, DeclaresTheSizeOfEveryPictureTheDecodersMake) {
    CPictureOperations operations;
    int pictures = 0;
    int turned = 0;
    for (const char* suite :
         {"bmpsuite", "gif-giflib", "gif-pillow", "gif-test-suite", "jpeg-exif-orientation",
          "jpeg-libjpeg-turbo", "jpeg-pillow", "libtiff-pics", "photos-unsplash", "png-pillow",
          "pngsuite", "tiff-pillow", "avif-pillow", "avif-link-u", "heif-libheif-examples",
          "heif-made", "webp-pillow", "jxl-conformance"}) {
        for (const std::string& name : FilesIn(CorpusPath(suite))) {
            const std::string path = CorpusPath(std::string(suite) + "/" + name);
            const LoadResult loaded = operations.LoadPictureFile(path, {});
            if (!loaded.bitmap) {
                continue;
            }
            SCOPED_TRACE(path);
            const std::optional<PictureHeader> header = ReadPictureHeader(path);
            ASSERT_TRUE(header);
            ASSERT_NE(header->format, nullptr);
            ASSERT_TRUE(header->dimensions);
            // The picture as stored; one shown turned by a quarter comes out the other way.
            const PictureDimensions& stored = *header->dimensions;
            const auto width = static_cast<std::uint32_t>(loaded.bitmap->width);
            const auto height = static_cast<std::uint32_t>(loaded.bitmap->height);
            const std::pair shown = stored.quarterTurn ? std::pair{stored.height, stored.width}
                                                       : std::pair{stored.width, stored.height};
            EXPECT_EQ(shown, std::pair(width, height));
            ++pictures;
            turned += stored.quarterTurn && width != height ? 1 : 0;
        }
    }
    EXPECT_GT(pictures, 300);
    // JPEG EXIF and TIFF orientations 5-8 of the suites.
    EXPECT_GE(turned, 2 * 4 + 4);
}

TEST(PictureHeader, FindsAnExifOrientationWhereverAPngHoldsIt) {
    TempFolder folder;
    const std::string png = ReadFile(CorpusPath("pngsuite/basn2c08.png"));
    const std::size_t end = png.size() - 12;  // before IEND
    ASSERT_EQ(png.compare(end + 4, 4, "IEND"), 0);
    const std::string turned = testing::WithPngChunk(png, "eXIf", testing::ExifBlock(6));
    std::string afterData = png;
    afterData.insert(end, testing::WithPngChunk(png, "eXIf", testing::ExifBlock(8))
                              .substr(8 + 25, 12 + testing::ExifBlock(8).size()));
    const std::pair<const char*, std::string> cases[] = {{"before-data.png", turned},
                                                         {"after-data.png", afterData}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        WriteFile(folder / name, bytes);
        const std::optional<PictureHeader> header = ReadPictureHeader(folder / name);
        ASSERT_TRUE(header && header->dimensions);
        EXPECT_TRUE(header->dimensions->quarterTurn);
    }
    WriteFile(folder / "upright.png", testing::WithPngChunk(png, "eXIf", testing::ExifBlock(3)));
    EXPECT_FALSE(ReadPictureHeader(folder / "upright.png")->dimensions->quarterTurn);
}

TEST(PictureHeader, TellsWhatItCannotKnow) {
    TempFolder folder;
    const std::string whole =
        ReadFile(CorpusPath("photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg"));
    struct Case {
        const char* name;
        std::string bytes;
        bool format;
    };
    const Case cases[] = {
        {"text.jpg", "not a picture", false},
        {"empty.jpg", "", false},
        {"signature-only.jpg", whole.substr(0, 3), true},
        {"cut-in-headers.jpg", whole.substr(0, 40), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        WriteFile(path, c.bytes);
        const std::optional<PictureHeader> header = ReadPictureHeader(path);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->fileBytes, c.bytes.size());
        EXPECT_EQ(header->format != nullptr, c.format);
        EXPECT_FALSE(header->dimensions);
    }
    EXPECT_FALSE(ReadPictureHeader(folder / "missing.jpg"));
    EXPECT_FALSE(ReadPictureHeader(folder / "")) << "a folder is no file";
}

// Header offsets come from the file and may be anything up to 2^64 - 1: an offset plus a
// length that wraps around must read nothing, not bytes before the reader's buffer.
TEST(PictureHeader, OffsetsNearTheEndOfTheNumberRangeReadNothing) {
    TempFolder folder;
    std::string bytes(10000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13);
    }
    WriteFile(folder / "file", bytes);
    const FileDescriptor file(::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.IsOpen());
    const HeaderBytes header(file.get());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        bool readable;
    };
    const Case cases[] = {
        {0, 4, true},
        {4094, 2, true},              // the end of the first bytes kept
        {4095, 2, true},              // across it
        {bytes.size() - 2, 2, true},  // read from the file
        {bytes.size() - 1, 2, false},
        {UINT64_MAX, 2, false},
        {UINT64_MAX - 1, 8, false},
        {UINT64_MAX - 4095, 4096, false},
        {std::uint64_t{1} << 63, 2, false},
        {INT64_MAX, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string out(c.length, '\0');
        ASSERT_EQ(header.Read(c.offset, out.data(), c.length), c.readable);
        if (c.readable) {
            EXPECT_EQ(out, bytes.substr(c.offset, c.length));
        }
    }
}

// A BigTIFF whose first directory lies at the very end of the 64-bit range: no size, no
// decoded picture, and (under the sanitizers) no read outside the file's bytes.
TEST(PictureHeader, ABigTiffDirectoryBeyondAnyFileIsUnreadable) {
    TempFolder folder;
    CPictureOperations operations;
    for (const std::string order : {"II", "MM"}) {
        SCOPED_TRACE(order);
        std::string bigTiff =
            order == "II" ? std::string("II+\0\x08\0\0\0", 8) : std::string("MM\0+\0\x08\0\0", 8);
        bigTiff += std::string(8, '\xFF');  // directory offset 2^64 - 1
        bigTiff += std::string(64, '\0');
        WriteFile(folder / "big.tif", bigTiff);
        const std::optional<PictureHeader> header = ReadPictureHeader(folder / "big.tif");
        ASSERT_TRUE(header);
        ASSERT_NE(header->format, nullptr);
        EXPECT_EQ(header->format->name, "TIFF");
        EXPECT_FALSE(header->dimensions);
        EXPECT_FALSE(operations.LoadPictureFile(folder / "big.tif", {}).bitmap);
    }
}

}  // namespace
}  // namespace fotoshuttle
