// A WebP and a JPEG XL dropped into the input folder come out of a batch in each of the five
// outputs: upright, whole, and with the camera's EXIF in JPEG and TIFF.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <string>

#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

std::string ExifText(const std::string& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    return found == image->exifData().end() ? "" : found->toString();
}

class WebpJxlBatch : public BatchConversionFixture {
  protected:
    void Drop(const std::string& relative, const std::string& name) {
        std::filesystem::copy_file(std::string(FOTOSHUTTLE_CORPUS_DIR) + "/" + relative, In(name));
        std::filesystem::permissions(In(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
};

TEST_F(WebpJxlBatch, OneOfEachBecomesEveryOutputFormat) {
    // A compact camera's photo as WebP (with its EXIF), and a JPEG XL stored on its side
    // (orientation 7, 1386 x 924) with alpha.
    Drop("webp-pillow/flower.webp", "flower.webp");
    Drop("jxl-conformance/sunset_logo.jxl", "LOGO.JXL");
    for (const char* format : {".bmp", ".png", ".gif", ".tif", ".jpg"}) {
        SCOPED_TRACE(format);
        const BatchSummary summary = RunBatch(Options(format, "nodel"));
        EXPECT_EQ(summary.converted, 2);
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(PictureSize(Out(std::string("flower") + format)), (std::pair{480, 360}));
        EXPECT_EQ(PictureSize(Out(std::string("LOGO") + format)), (std::pair{924, 1386}));
        if (std::string(format) == ".jpg" || std::string(format) == ".tif") {
            const std::string flower = Out(std::string("flower") + format);
            EXPECT_EQ(ExifText(flower, "Exif.Image.Model"), "Canon PowerShot S40");
            EXPECT_EQ(ExifText(flower, "Exif.Image.Orientation"), "1");
        }
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
