// The dimensions read from a file's header alone are those of the picture its decoder makes,
// for every picture of the test suites; what no header can tell is reported as unknown.
#include <gtest/gtest.h>

#include "imaging/PictureHeader.h"
#include "imaging/PictureOperations.h"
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
          "pngsuite", "tiff-pillow", "webp-pillow", "jxl-conformance"}) {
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

}  // namespace
}  // namespace fotoshuttle
