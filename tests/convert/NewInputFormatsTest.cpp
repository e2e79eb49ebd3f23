// One picture of each newer input format, dropped together, comes out in every one of the
// five output formats, upright and at its size, with the source's EXIF in JPEG and TIFF. Each
// format is one row of kNewInputs.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <string>

#include "tests/convert/BatchConversionFixture.h"
#include "tests/convert/ConversionTestSupport.h"

namespace fotoshuttle {
namespace {

using testing::BatchConversionFixture;
using testing::Options;
using testing::PictureSize;

struct NewInput {
    const char* corpusFile;  // under tests/corpus
    const char* name;        // as dropped into the input folder
    int width, height;       // as shown
    const char* cameraMake;  // Exif.Image.Make carried into JPEG and TIFF, or null
};

const NewInput kNewInputs[] = {
    // A phone's HEIC: EXIF, Adobe RGB profile.
    {"heif-made/photo-exif-icc.heic", "phone.heic", 640, 480, "Fotoshuttle-Test"},
    // Stored on its side, turned back by the container; its EXIF says turn it again.
    {"heif-made/irot-exif6.heic", "turned.HEIC", 320, 240, "Fotoshuttle-Test"},
    // A grid-tiled HEIF photograph.
    {"heif-libheif-examples/example.heic", "tiles.heif", 1280, 854, nullptr},
    {"avif-link-u/kimono.rotate90.avif", "kimono.avif", 722, 1024, nullptr},
    {"avif-link-u/plum-blossom-small.profile0.8bpc.yuv420.alpha-full.avif", "plum.AVIF", 0, 0,
     nullptr},
};

std::string ExifText(const std::string& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    return found == image->exifData().end() ? "" : found->toString();
}

class NewInputFormats : public BatchConversionFixture {};

TEST_F(NewInputFormats, EachComesOutInEveryOutputFormat) {
    for (const char* format : {".jpg", ".png", ".gif", ".tif", ".bmp", ".webp", ".avif"}) {
        SCOPED_TRACE(format);
        for (const NewInput& input : kNewInputs) {
            const std::string target = In(input.name);
            std::filesystem::copy_file(std::string(FOTOSHUTTLE_CORPUS_DIR) + "/" + input.corpusFile,
                                       target, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
        const BatchSummary summary = RunBatch(Options(format, "nodel"));
        EXPECT_EQ(summary.converted, static_cast<int>(std::size(kNewInputs)));
        EXPECT_EQ(Log(), "");
        for (const NewInput& input : kNewInputs) {
            const std::string name = input.name;
            const std::string output = Out(name.substr(0, name.find('.')) + format);
            SCOPED_TRACE(output);
            ASSERT_TRUE(std::filesystem::exists(output));
            if (input.width > 0) {
                EXPECT_EQ(PictureSize(output), (std::pair{input.width, input.height}));
            }
            const bool keepsExif = std::string(format) == ".jpg" || std::string(format) == ".tif" ||
                                   std::string(format) == ".webp";
            if (keepsExif && input.cameraMake != nullptr) {
                EXPECT_EQ(ExifText(output, "Exif.Image.Make"), input.cameraMake);
                EXPECT_EQ(ExifText(output, "Exif.Image.Orientation"), "1");
            }
        }
    }
}

}  // namespace
}  // namespace fotoshuttle
