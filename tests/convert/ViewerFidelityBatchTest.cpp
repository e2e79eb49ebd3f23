// A camera's photos dropped into the input folder come out of a batch as viewers show them:
// upright at the size asked for, their capture data (camera, time taken, exposure, GPS) kept
// in JPEG and TIFF outputs, marked upright and of the output's size, and none in the others.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <string>

#include "tests/convert/BatchConversionFixture.h"

namespace fotoshuttle::testing {
namespace {

std::string Corpus(const std::string& relative) {
    return std::string(FOTOSHUTTLE_CORPUS_DIR) + "/" + relative;
}

std::string ExifText(const std::string& path, const char* key) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
    return found == image->exifData().end() ? "" : found->toString();
}

class ViewerFidelityBatch : public BatchConversionFixture {
  protected:
    void Drop(const std::string& relative, const std::string& name) {
        std::filesystem::copy_file(Corpus(relative), In(name));
        std::filesystem::permissions(In(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
};

TEST_F(ViewerFidelityBatch, PhotosComeOutUprightWithTheirCameraAndTimeTaken) {
    // A phone photo stored on its side (orientation 6), a compact camera's, a camera's TIFF.
    Drop("jpeg-pillow/empty_gps_ifd.jpg", "phone.jpg");
    Drop("jpeg-pillow/flower.jpg", "compact.jpg");
    Drop("libtiff-pics/pc260001.tif", "camera.tif");
    for (const char* format : {".jpg", ".tif"}) {
        SCOPED_TRACE(format);
        ConversionOptions options = Options(format, "nodel");
        BatchSummary summary = RunBatch(options);
        EXPECT_EQ(summary.converted, 3);
        EXPECT_EQ(Log(), "");
        const std::string phone = Out(std::string("phone") + format);
        EXPECT_EQ(ExifText(phone, "Exif.Image.Model"), "Redmi Note 9S");
        EXPECT_EQ(ExifText(phone, "Exif.Photo.DateTimeOriginal"), "2020:07:27 14:46:48");
        EXPECT_EQ(ExifText(phone, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(ExifText(Out(std::string("compact") + format), "Exif.Image.Model"),
                  "Canon PowerShot S40");
        EXPECT_EQ(ExifText(Out(std::string("camera") + format), "Exif.Photo.DateTimeOriginal"),
                  "2005:12:26 17:09:35");
    }
    // A photo stored 1800 x 1200 on its side comes out 1200 x 1800 in a format without any
    // orientation of its own, and at exactly the size asked for.
    Drop("jpeg-exif-orientation/Portrait_6.jpg", "portrait.jpg");
    EXPECT_EQ(RunBatch(Options(".png", "nodel")).converted, 4);
    EXPECT_EQ(PictureSize(Out("portrait.png")), (std::pair{1200, 1800}));
    ConversionOptions resized = Options(".bmp", "nodel");
    resized.resize = "change";
    resized.width = 300;
    resized.height = 450;
    EXPECT_EQ(RunBatch(resized).converted, 4);
    EXPECT_EQ(PictureSize(Out("portrait.bmp")), (std::pair{300, 450}));
}

// What a phone writes of where and how a photo was taken, beside its size.
const std::pair<const char*, const char*> kCaptureData[] = {
    {"Exif.Image.Make", "Fotoshuttle Test Phone"},
    {"Exif.Image.Model", "Model GPS-7"},
    {"Exif.Photo.DateTimeOriginal", "2024:03:04 05:06:07"},
    {"Exif.Photo.ExposureTime", "1/250"},
    {"Exif.Photo.FNumber", "28/10"},
    {"Exif.Photo.ISOSpeedRatings", "400"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "35/1 39/1 2910/100"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSLongitude", "139/1 44/1 3520/100"},
    {"Exif.GPSInfo.GPSAltitude", "40/1"},
};

// A JPEG of width x height whose EXIF, written by exiv2, holds kCaptureData and its size.
void WritePhoneJpeg(const std::string& path, int width, int height) {
    WritePicture(path, width, height);
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData exif;
    for (const auto& [key, value] : kCaptureData) {
        exif[key] = std::string(value);
    }
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(height);
    image->setExifData(exif);
    image->writeMetadata();
}

TEST_F(ViewerFidelityBatch, ResizedOutputsKeepGpsAndExposureWithTheirOwnSizeWhereTheFormatHoldsIt) {
    WritePhoneJpeg(In("phone.jpg"), 160, 120);
    for (const auto& [key, value] : kCaptureData) {
        ASSERT_EQ(ExifText(In("phone.jpg"), key), value) << "the source as made";
    }
    ConversionOptions options = Options(".jpg", "nodel");
    options.resize = "change";
    options.width = 200;
    options.height = 50;
    for (const char* format : {".jpg", ".tif"}) {
        SCOPED_TRACE(format);
        options.format = format;
        ASSERT_EQ(RunBatch(options).converted, 1);
        const std::string output = Out(std::string("phone") + format);
        EXPECT_EQ(PictureSize(output), (std::pair{200, 50}));
        for (const auto& [key, value] : kCaptureData) {
            EXPECT_EQ(ExifText(output, key), value) << key;
        }
        EXPECT_EQ(ExifText(output, "Exif.Photo.PixelXDimension"), "200");
        EXPECT_EQ(ExifText(output, "Exif.Photo.PixelYDimension"), "50");
    }
    // No EXIF in any form: neither a chunk or block of its own nor its text anywhere.
    for (const char* format : {".bmp", ".png", ".gif"}) {
        SCOPED_TRACE(format);
        options.format = format;
        ASSERT_EQ(RunBatch(options).converted, 1);
        const std::string output = ReadFile(Out(std::string("phone") + format));
        EXPECT_EQ(PictureSize(Out(std::string("phone") + format)), (std::pair{200, 50}));
        for (const char* trace : {"Exif", "Fotoshuttle Test Phone", "Model GPS-7", "eXIf", "tEXt",
                                  "zTXt", "iTXt", "2024:03:04"}) {
            EXPECT_EQ(output.find(trace), std::string::npos) << trace;
        }
    }
}

}  // namespace
}  // namespace fotoshuttle::testing
