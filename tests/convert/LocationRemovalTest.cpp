// With the location switch on, no output says where its picture was taken, whichever format
// writes it, while the rest of the capture data stays. Read back by exiftool, a reader of its
// own that also lists XMP and whatever it derives from either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/convert/BatchConversionFixture.h"
#include "tests/convert/ConversionTestSupport.h"

namespace fotoshuttle {
namespace {

using testing::BatchConversionFixture;
using testing::Options;

std::string Exiftool(const std::string& arguments) {
    std::string output;
    if (FILE* pipe = ::popen(("exiftool " + arguments + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return output;
}

// Every tag exiftool finds, with its group: any GPS tag, of EXIF, XMP or derived, says "GPS".
std::string AllTags(const std::string& path) {
    return Exiftool("-a -G1 -s '" + path + "'");
}

std::string CameraAndTime(const std::string& path) {
    return Exiftool("-s3 -Make -Model -DateTimeOriginal '" + path + "'");
}

class LocationRemoval : public BatchConversionFixture {
  protected:
    // A small JPEG whose EXIF and XMP both hold a position.
    void WriteJpegWithLocation(const std::string& name) {
        BitmapHandle picture = CreateBitmap(32, 24, 24);
        ASSERT_TRUE(picture);
        ASSERT_EQ(m_operations.SaveAsJpeg(In(name), picture.get()), 1);
        Exiftool(
            "-q -overwrite_original -Make=Fotoshuttle-Test -Model=Pocket "
            "'-DateTimeOriginal=2024:05:06 07:08:09' -GPSLatitude=35.6586 "
            "-GPSLatitudeRef=N -GPSLongitude=139.7454 -GPSLongitudeRef=E "
            "-XMP-exif:GPSLatitude=35.6586 '" +
            In(name) + "'");
        ASSERT_NE(AllTags(In(name)).find("[GPS]"), std::string::npos);
    }

    void CopyPhone(const std::string& corpusFile, const std::string& name) {
        std::filesystem::copy_file(std::string(FOTOSHUTTLE_CORPUS_DIR) + "/" + corpusFile,
                                   In(name));
        std::filesystem::permissions(In(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
};

TEST_F(LocationRemoval, OutputsKeepTheCameraAndTimeButNoPosition) {
    WriteJpegWithLocation("pocket.jpg");
    CopyPhone("heic-phones/iphone7-IMG_2682.heic", "phone.heic");
    const std::vector<std::string> sources = {"pocket.jpg", "phone.heic"};
    for (const bool remove : {false, true}) {
        for (const char* format : {".jpg", ".tif"}) {
            ConversionOptions options = Options(format, "nodel");
            options.removeLocation = remove;
            ASSERT_EQ(RunBatch(options).converted, 2);
            for (const std::string& source : sources) {
                const std::string output = Out(source.substr(0, source.find('.')) + format);
                SCOPED_TRACE(output + (remove ? " removed" : " kept"));
                const std::string tags = AllTags(output);
                EXPECT_EQ(tags.find("GPS") == std::string::npos, remove) << tags;
                const std::string capture = CameraAndTime(output);
                EXPECT_EQ(capture, CameraAndTime(In(source)));
                EXPECT_EQ(std::count(capture.begin(), capture.end(), '\n'), 3) << capture;
            }
        }
    }
}

}  // namespace
}  // namespace fotoshuttle
