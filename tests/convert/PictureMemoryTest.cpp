// What converting a picture holds, learned from its header, and which pictures may be
// converted together under the bound of one picture more than there are pictures.
#include <gtest/gtest.h>

#include "convert/PictureMemory.h"
#include "tests/convert/ConversionTestSupport.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle::testing {
namespace {

constexpr std::uint64_t k12Megapixels = 4000 * 3000 * 4;

// How much each codec holds is measured against the estimate in the hardening suite; here,
// what the header alone tells.
TEST(PictureMemory, IsLearnedFromTheHeaderForTheWholeConversion) {
    TempFolder folder;
    WritePicture(folder / "photo.jpg", 400, 300);
    const std::uint64_t picture = 400 * 300 * 4;
    const std::uint64_t file = ReadFile(folder / "photo.jpg").size();
    struct Case {
        const char* output;
        bool resize;
        std::uint64_t pictureBytes;
    };
    const Case cases[] = {
        {".jpg", false, picture},
        {".png", false, picture},
        // Enlarged to 800 x 600 and saved as TIFF: the larger picture counts.
        {".tif", true, 800 * 600 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        PictureTask task;
        task.sourcePath = folder / "photo.jpg";
        task.outputFormat = FindFormatByOutputExtension(c.output);
        task.resize = c.resize;
        task.width = 800;
        task.height = 600;
        const PictureMemory memory = EstimatePictureMemory(task);
        EXPECT_FALSE(memory.unknown);
        EXPECT_EQ(memory.pictureBytes, c.pictureBytes);
        // The whole file is read before it is decoded beside it.
        EXPECT_GE(memory.peakBytes, file + picture);
        EXPECT_GE(memory.peakBytes, c.pictureBytes);
    }
}

TEST(PictureMemory, CountsTheTurnedCopyOfAPictureShownTurnedByAQuarter) {
    PictureTask task;
    task.outputFormat = FindFormatByOutputExtension(".jpg");
    const std::string corpus = FOTOSHUTTLE_CORPUS_DIR;
    for (const char* name :
         {"jpeg-exif-orientation/Portrait_6.jpg", "jpeg-exif-orientation/Landscape_8.jpg",
          "tiff-pillow/g4_orientation_5.tif"}) {
        SCOPED_TRACE(name);
        task.sourcePath = corpus + "/" + name;
        const PictureMemory memory = EstimatePictureMemory(task);
        EXPECT_EQ(memory.peakBytes, 2 * memory.pictureBytes);
    }
    // Mirrored and half-turned pictures are turned in place.
    task.sourcePath = corpus + "/jpeg-exif-orientation/Portrait_3.jpg";
    const PictureMemory halfTurned = EstimatePictureMemory(task);
    EXPECT_LT(halfTurned.peakBytes, 2 * halfTurned.pictureBytes);
}

TEST(PictureMemory, PicturesFitTogetherWithinOnePictureMoreThanThereArePictures) {
    const PictureMemory jpegToJpeg{k12Megapixels, k12Megapixels * 18 / 16, false};
    const PictureMemory jpegToPng{k12Megapixels, k12Megapixels * 36 / 16, false};
    const PictureMemory small{k12Megapixels / 6, k12Megapixels / 6 * 36 / 16, false};
    const PictureMemory unknown{0, 0, true};
    struct Case {
        const char* what;
        std::vector<PictureMemory> pictures;
        bool fit;
    };
    const Case cases[] = {
        {"one picture, however large", {jpegToPng}, true},
        {"one picture of unknown size", {unknown}, true},
        {"two JPEG to JPEG", {jpegToJpeg, jpegToJpeg}, true},
        {"two JPEG to PNG", {jpegToPng, jpegToPng}, false},
        {"a JPEG to PNG beside a small one", {jpegToPng, small}, true},
        {"anything beside one of unknown size", {small, unknown}, false},
        {"four JPEG to JPEG", {jpegToJpeg, jpegToJpeg, jpegToJpeg, jpegToJpeg}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitTogether(c.pictures), c.fit) << c.what;
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
