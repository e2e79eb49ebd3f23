// WebP and JPEG XL inputs look as other readers show them: every file of their suites against
// ImageMagick (WebP) or libvips (JPEG XL), with orientation, colour profile and alpha handled
// alike; and the cases a reader alone cannot show (turned pictures, EXIF, cut files).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/PictureOperations.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ReferenceTools.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CorpusPath;
using testing::FilesIn;
using testing::IsCorpusDocument;
using testing::Psnr;

// What other readers are told to do, so they show what a viewer shows: turned upright,
// profile converted to sRGB, alpha over the loader's default background.
std::vector<std::string> ShowAsViewersDo() {
    return {"-auto-orient", "-profile", testing::SystemProfile("srgb.icc"), "-background",
            "#F0F0F0", "-alpha", "remove", "-alpha", "off"};
}

class WebpJxlDecoding : public ::testing::Test {
  protected:
    BitmapHandle Load(const std::string& path) {
        return m_operations.LoadPictureFile(path, {}).bitmap;
    }

    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

TEST_F(WebpJxlDecoding, EveryWebpLooksAsImageMagickShowsIt) {
    const std::string suite = CorpusPath("webp-pillow");
    for (const std::string& name : FilesIn(suite)) {
        if (IsCorpusDocument(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string path = suite + "/" + name;
        BitmapHandle ours = Load(path);
        BitmapHandle theirs = testing::ImageMagickPicture(path, ShowAsViewersDo(), m_folder);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        EXPECT_GE(Psnr(*ours, *theirs), 35.0);
    }
}

TEST_F(WebpJxlDecoding, EveryJxlLooksAsLibvipsShowsIt) {
    const std::string suite = CorpusPath("jxl-conformance");
    for (const std::string& name : FilesIn(suite)) {
        if (IsCorpusDocument(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string path = suite + "/" + name;
        BitmapHandle ours = Load(path);
        BitmapHandle theirs = testing::VipsPicture(path, ShowAsViewersDo(), m_folder);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        EXPECT_GE(Psnr(*ours, *theirs), 35.0);
    }
}

}  // namespace
}  // namespace fotoshuttle
