// What converting a picture holds, learned from its header, and which pictures may be
// converted together within a batch's memory budget.
#include <gtest/gtest.h>
#include <unistd.h>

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
        // No codec holds more than about two pictures beside its own: a budget far above that
        // would run every batch one picture at a time for nothing.
        EXPECT_LE(memory.peakBytes, file + 3 * c.pictureBytes);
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

TEST(PictureMemory, PicturesRunTogetherWhileTheirPeaksStayWithinTheBudget) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // A 12-megapixel photograph whose decoder holds several pictures, and a small one.
    const PictureMemory heic{k12Megapixels, k12Megapixels * 60 / 16, false};
    const PictureMemory small{k12Megapixels / 6, k12Megapixels / 6 * 36 / 16, false};
    const PictureMemory unknown{0, 0, true};
    struct Case {
        const char* what;
        std::vector<PictureMemory> pictures;
        std::uint64_t budget;
        bool fit;
    };
    const Case cases[] = {
        {"one picture beyond the whole budget", {heic}, 1, true},
        {"one picture of unknown size", {unknown}, 1, true},
        {"two whose peaks are the budget", {heic, heic}, 2 * heic.peakBytes, true},
        {"two one byte beyond it", {heic, heic}, 2 * heic.peakBytes - 1, false},
        {"a large one beside a small one", {heic, small}, heic.peakBytes + small.peakBytes, true},
        {"anything beside one of unknown size", {small, unknown}, 1024 * kMiB, false},
        {"four within half of 4 GiB", {heic, heic, heic, heic}, 2048 * kMiB, true},
        {"nothing beside another within no budget", {small, small}, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitWithinBudget(c.pictures, c.budget), c.fit) << c.what;
    }
}

TEST(PictureMemory, TheBatchsBudgetIsHalfOfWhatTheMachineHasAvailable) {
    const std::uint64_t physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                                   static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t budget = BatchMemoryBudget();
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, physical / 2);
}

}  // namespace
}  // namespace fotoshuttle::testing
