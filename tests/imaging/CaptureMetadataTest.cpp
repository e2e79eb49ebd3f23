// JPEG, TIFF, WebP and AVIF outputs keep the source's EXIF (camera, time taken, exposure),
// marked upright and without the source's thumbnail; a source whose EXIF is damaged still
// converts, and pictures are read and saved on several threads at once with the same results.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "imaging/PictureOperations.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ReferenceTools.h"
#include "tests/imaging/SourceSurgery.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CorpusPath;

using Save = int (CPictureOperations::*)(const std::string&, const Bitmap*);
const std::pair<const char*, Save> kKeepingFormats[] = {{".jpg", &CPictureOperations::SaveAsJpeg},
                                                        {".tif", &CPictureOperations::SaveAsTiff},
                                                        {".webp", &CPictureOperations::SaveAsWebp}};

// What exiv2 reads back from a file.
struct Capture {
    std::string model;
    std::string taken;
    long orientation = 0;  // 0 when absent
    long pixelWidth = 0;   // the EXIF pixel dimensions, 0 when absent
    long pixelHeight = 0;
    bool thumbnail = false;
};

std::string Text(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? "" : found->toString();
}

Capture ReadCapture(const std::string& path) {
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    Capture capture;
    capture.model = Text(exif, "Exif.Image.Model");
    capture.taken = Text(exif, "Exif.Photo.DateTimeOriginal");
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    capture.orientation = orientation == exif.end() ? 0 : orientation->toLong();
    const auto width = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelXDimension"));
    capture.pixelWidth = width == exif.end() ? 0 : width->toLong();
    const auto height = exif.findKey(Exiv2::ExifKey("Exif.Photo.PixelYDimension"));
    capture.pixelHeight = height == exif.end() ? 0 : height->toLong();
    capture.thumbnail = Exiv2::ExifThumbC(exif).copy().size_ > 0;
    return capture;
}

class CaptureMetadata : public ::testing::Test {
  protected:
    // A PNG whose eXIf chunk says the picture is upside down.
    std::string PngWithExif() {
        const std::string path = m_folder / "camera.png";
        testing::WriteFile(path, testing::WithPngChunk(
                                     testing::ReadFile(CorpusPath("pngsuite/basn2c08.png")), "eXIf",
                                     testing::ExifBlock(3, "PNG Camera", "2021:05:06 07:08:09")));
        return path;
    }

    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

TEST_F(CaptureMetadata, EveryOutputThatHoldsExifKeepsTheCameraAndTheTimeTakenOfEverySource) {
    struct Source {
        std::string path;
        std::string model;
        std::string taken;
        bool sized;  // the source's EXIF states a pixel size (never the picture's own here)
    };
    const Source sources[] = {
        // With a thumbnail and the maker's own notes; the EXIF says 2272 x 1704, the picture
        // is 480 x 360.
        {CorpusPath("jpeg-pillow/flower.jpg"), "Canon PowerShot S40", "2003:12:14 12:01:44", true},
        // Stored on its side (orientation 6); the EXIF says 4000 x 3000.
        {CorpusPath("jpeg-pillow/empty_gps_ifd.jpg"), "Redmi Note 9S", "2020:07:27 14:46:48", true},
        // A camera's TIFF: the EXIF in the file's own first directory.
        {CorpusPath("libtiff-pics/pc260001.tif"), "C7070WZ", "2005:12:26 17:09:35", false},
        {PngWithExif(), "PNG Camera", "2021:05:06 07:08:09", false},
    };
    int index = 0;
    for (const Source& source : sources) {
        BitmapHandle loaded = m_operations.LoadPictureFile(source.path, {}).bitmap;
        ASSERT_TRUE(loaded) << source.path;
        // As loaded, and resized to a shape of its own: the EXIF follows the picture saved.
        BitmapHandle resized = m_operations.ResizeBitmap(loaded.get(), 97, 41);
        ASSERT_TRUE(resized);
        for (const Bitmap* picture : {loaded.get(), resized.get()}) {
            for (const auto& [extension, save] : kKeepingFormats) {
                SCOPED_TRACE(source.path + " to " + extension + " at " +
                             std::to_string(picture->width) + " x " +
                             std::to_string(picture->height));
                const std::string output = m_folder / ("out" + std::to_string(++index) + extension);
                ASSERT_EQ((m_operations.*save)(output, picture), 1);
                const Capture capture = ReadCapture(output);
                EXPECT_EQ(capture.model, source.model);
                EXPECT_EQ(capture.taken, source.taken);
                EXPECT_EQ(capture.orientation, 1);
                EXPECT_FALSE(capture.thumbnail);
                // The source's size is never carried over; where it was stated, the output's is.
                EXPECT_EQ(std::pair(capture.pixelWidth, capture.pixelHeight),
                          source.sized ? std::pair(long{picture->width}, long{picture->height})
                                       : std::pair(0L, 0L));
                // The metadata did not disturb the picture.
                BitmapHandle back = m_operations.LoadPictureFile(output, {}).bitmap;
                ASSERT_TRUE(back);
                EXPECT_EQ(back->width, picture->width);
                EXPECT_EQ(back->height, picture->height);
                if (std::string(extension) == ".tif") {
                    EXPECT_EQ(testing::MaxChannelDifference(*back, *picture), 0);
                }
            }
        }
    }
}

// What a reader shows of a WebP output is what it shows of the JPEG output of the same picture:
// the same entries with the same values, written through libwebp's container rather than
// exiv2's own writer.
TEST_F(CaptureMetadata, WebpOutputsCarryExactlyTheExifOfJpegOutputs) {
    for (const std::string& source :
         {CorpusPath("jpeg-pillow/flower.jpg"), CorpusPath("jpeg-pillow/empty_gps_ifd.jpg"),
          CorpusPath("libtiff-pics/pc260001.tif"), PngWithExif()}) {
        SCOPED_TRACE(source);
        BitmapHandle picture = m_operations.LoadPictureFile(source, {}).bitmap;
        ASSERT_TRUE(picture);
        const std::string jpeg = m_folder / "same.jpg";
        const std::string webp = m_folder / "same.webp";
        ASSERT_EQ(m_operations.SaveAsJpeg(jpeg, picture.get()), 1);
        ASSERT_EQ(m_operations.SaveAsWebp(webp, picture.get()), 1);
        auto entries = [](const std::string& path) {
            auto image = Exiv2::ImageFactory::open(path);
            image->readMetadata();
            std::vector<std::pair<std::string, std::string>> all;
            for (const Exiv2::Exifdatum& datum : image->exifData()) {
                all.emplace_back(datum.key(), datum.toString());
            }
            std::sort(all.begin(), all.end());
            return all;
        };
        const auto fromJpeg = entries(jpeg);
        EXPECT_FALSE(fromJpeg.empty());
        EXPECT_EQ(entries(webp), fromJpeg);
    }
}

// What exiftool, a reader of its own, lists of a file's EXIF: a "Tag : value" line each, values
// as numbers. Empty when it cannot.
std::string ExiftoolExif(const std::string& path) {
    // -w writes the listing beside the file, as <file>.exif.
    if (!testing::RunTool("exiftool",
                          {"-q", "-EXIF:All", "-s", "-n", "-w!", "%d%f.%e.exif", path})) {
        return "";
    }
    return testing::ReadFile(path + ".exif");
}

TEST_F(CaptureMetadata, AvifOutputsShowReadersTheExifOfTheJpegOutput) {
    const std::string sources[] = {
        CorpusPath("jpeg-pillow/flower.jpg"),         // a thumbnail and the maker's notes
        CorpusPath("jpeg-pillow/empty_gps_ifd.jpg"),  // stored on its side
        CorpusPath("libtiff-pics/pc260001.tif"),      // the EXIF in the TIFF's own directory
        PngWithExif(),                                // upside down
        CorpusPath("jpeg-pillow/invalid-exif.jpg"),   // EXIF nobody can read
    };
    int index = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        BitmapHandle loaded = m_operations.LoadPictureFile(source, {}).bitmap;
        ASSERT_TRUE(loaded);
        BitmapHandle resized = m_operations.ResizeBitmap(loaded.get(), 97, 41);
        ASSERT_TRUE(resized);
        for (const Bitmap* picture : {loaded.get(), resized.get()}) {
            const std::string stem = m_folder / ("out" + std::to_string(++index));
            ASSERT_EQ(m_operations.SaveAsJpeg(stem + ".jpg", picture), 1);
            ASSERT_EQ(m_operations.SaveAsAvif(stem + ".avif", picture), 1);
            const std::string jpeg = ExiftoolExif(stem + ".jpg");
            EXPECT_EQ(ExiftoolExif(stem + ".avif"), jpeg);
            if (source != sources[4]) {
                EXPECT_NE(jpeg.find("Orientation                     : 1\n"), std::string::npos)
                    << jpeg;
            }
            BitmapHandle back = m_operations.LoadPictureFile(stem + ".avif", {}).bitmap;
            ASSERT_TRUE(back);
            EXPECT_EQ(back->width, picture->width);
            EXPECT_EQ(back->height, picture->height);
        }
    }
}

TEST_F(CaptureMetadata, ASourceWithDamagedExifStillConvertsInEveryFormat) {
    const std::string jpeg = testing::ReadFile(CorpusPath("jpeg-pillow/pil_sample_rgb.jpg"));
    const std::string garbage[] = {
        std::string("Exif\0\0MM\0*\0\0\0\x08\xFF\xFF", 16) + std::string(64, '\xEE'),
        std::string("Exif\0\0II*\0\xF0\xFF\xFF\x7F", 14) + std::string(200, '\x01'),
    };
    std::vector<std::string> sources = {CorpusPath("jpeg-pillow/invalid-exif.jpg"),
                                        CorpusPath("jpeg-pillow/hopper_bad_exif.jpg"),
                                        CorpusPath("jpeg-pillow/exif-ifd-offset.jpg")};
    for (std::size_t i = 0; i < std::size(garbage); ++i) {
        sources.push_back(m_folder / ("garbage" + std::to_string(i) + ".jpg"));
        testing::WriteFile(sources.back(), testing::WithJpegSegment(jpeg, 0xE1, garbage[i]));
    }
    int index = 0;
    for (const std::string& source : sources) {
        BitmapHandle picture = m_operations.LoadPictureFile(source, {}).bitmap;
        ASSERT_TRUE(picture) << source;
        for (const auto& [extension, save] : kKeepingFormats) {
            const std::string output = m_folder / ("out" + std::to_string(++index) + extension);
            ASSERT_EQ((m_operations.*save)(output, picture.get()), 1) << source << extension;
            BitmapHandle back = m_operations.LoadPictureFile(output, {}).bitmap;
            ASSERT_TRUE(back) << source << extension;
            EXPECT_EQ(back->width, picture->width);
        }
    }
}

TEST_F(CaptureMetadata, ExifLargerThanAJpegSegmentKeepsWhatFits) {
    // 70 kB of description: more than a JPEG segment holds.
    const std::string source = m_folder / "long.png";
    testing::WriteFile(source, testing::WithPngChunk(
                                   testing::ReadFile(CorpusPath("pngsuite/basn2c08.png")), "eXIf",
                                   testing::ExifBlock(1, "Long Camera", "2022:01:02 03:04:05",
                                                      std::string(70000, 'x'))));
    BitmapHandle picture = m_operations.LoadPictureFile(source, {}).bitmap;
    ASSERT_TRUE(picture);
    ASSERT_EQ(m_operations.SaveAsJpeg(m_folder / "long.jpg", picture.get()), 1);
    ASSERT_TRUE(m_operations.LoadPictureFile(m_folder / "long.jpg", {}).bitmap);
    const Capture jpeg = ReadCapture(m_folder / "long.jpg");
    EXPECT_EQ(jpeg.model, "Long Camera");
    EXPECT_EQ(jpeg.taken, "2022:01:02 03:04:05");
    ASSERT_EQ(m_operations.SaveAsTiff(m_folder / "long.tif", picture.get()), 1);
    EXPECT_EQ(ReadCapture(m_folder / "long.tif").model, "Long Camera");
}

TEST_F(CaptureMetadata, PicturesReadAndSavedOnSeveralThreadsAtOnceComeOutAsOneAtATime) {
    const std::string adobe = m_folder / "adobe.jpg";
    testing::WriteFile(adobe, testing::WithJpegProfile(
                                  testing::ReadFile(CorpusPath("jpeg-pillow/pil_sample_rgb.jpg")),
                                  testing::ReadFile(testing::SystemProfile("a98.icc"))));
    const std::vector<std::string> sources = {CorpusPath("jpeg-pillow/flower.jpg"),
                                              CorpusPath("jpeg-pillow/hopper_orientation_6.jpg"),
                                              CorpusPath("libtiff-pics/pc260001.tif"),
                                              CorpusPath("jpeg-pillow/pil_sample_cmyk.jpg"),
                                              adobe,
                                              PngWithExif()};
    // One at a time: the files every thread must write.
    const auto convertAll = [&](const std::string& folder, CPictureOperations& operations) {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            BitmapHandle picture = operations.LoadPictureFile(sources[i], {}).bitmap;
            for (const auto& [extension, save] : kKeepingFormats) {
                const std::string output = folder + "/" + std::to_string(i) + extension;
                files.push_back(picture && (operations.*save)(output, picture.get()) == 1
                                    ? testing::ReadFile(output)
                                    : "");
            }
        }
        return files;
    };
    testing::TempFolder alone;
    const std::vector<std::string> expected = convertAll(alone.path(), m_operations);
    for (const std::string& file : expected) {
        ASSERT_FALSE(file.empty());
    }
    constexpr int kThreads = 4;
    std::vector<testing::TempFolder> folders(kThreads);
    std::vector<std::vector<std::string>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CPictureOperations operations;
            results[t] = convertAll(folders[t].path(), operations);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], expected) << "thread " << t;
    }
}

}  // namespace
}  // namespace fotoshuttle
