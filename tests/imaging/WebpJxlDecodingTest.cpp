// WebP and JPEG XL inputs look as other readers show them: every file of their suites against
// ImageMagick (WebP) or libvips (JPEG XL), with orientation, colour profile and alpha handled
// alike; and what a comparison alone cannot show: orientation applied exactly once, EXIF
// carried on, files cut short, sizes beyond what the data holds, HDR.
#include <gtest/gtest.h>

#include <QProcess>

#include <exiv2/exiv2.hpp>

#include <fnmatch.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/PictureHeader.h"
#include "imaging/PictureOperations.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ReferenceTools.h"
#include "tests/imaging/SourceSurgery.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CorpusPath;
using testing::FilesIn;
using testing::IsCorpusDocument;
using testing::PixelAt;
using testing::Psnr;
using testing::ReadFile;
using testing::WriteFile;

// What other readers are told to do, so they show what a viewer shows: turned upright,
// profile converted to sRGB, alpha over the loader's default background.
std::vector<std::string> ShowAsViewersDo() {
    return {"-auto-orient", "-profile", testing::SystemProfile("srgb.icc"),
            "-background",  "#F0F0F0",  "-alpha",
            "remove",       "-alpha",   "off"};
}

bool RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

class WebpJxlDecoding : public ::testing::Test {
  protected:
    LoadResult Load(const std::string& path) { return m_operations.LoadPictureFile(path, {}); }
    LoadResult LoadBytes(const std::string& name, const std::string& bytes) {
        WriteFile(m_folder / name, bytes);
        return Load(m_folder / name);
    }

    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

TEST_F(WebpJxlDecoding, EveryWebpLooksAsImageMagickShowsIt) {
    const std::string suite = CorpusPath("webp-pillow");
    int compared = 0;
    for (const std::string& name : FilesIn(suite)) {
        if (IsCorpusDocument(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string path = suite + "/" + name;
        BitmapHandle ours = Load(path).bitmap;
        BitmapHandle theirs = testing::ImageMagickPicture(path, ShowAsViewersDo(), m_folder);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(theirs);
        EXPECT_GE(Psnr(*ours, *theirs), 35.0);
        ++compared;
    }
    EXPECT_EQ(compared, 14);
}

TEST_F(WebpJxlDecoding, EveryJxlLooksAsLibvipsShowsIt) {
    // Where libvips 8.14 shows something else, or nothing, libjxl's own djxl is the reference.
    enum class Reference { Vips, StraightTwin, Djxl, DjxlFloat, None };
    struct Exception {
        const char* pattern;
        Reference reference;
        const char* reason;
    };
    const Exception exceptions[] = {
        {"animation_*", Reference::Djxl, "libvips shows the last frame, not the first"},
        {"spot.jxl", Reference::Djxl, "libvips refuses more than four channels"},
        {"lossless_pfm.jxl", Reference::DjxlFloat, "libvips shows samples beyond 1 as black"},
        // The suite's same picture with straight alpha, composed by the other reader.
        {"alpha_premultiplied.jxl", Reference::StraightTwin,
         "libvips and djxl 0.7 leave premultiplied colours as they are"},
        // CmykKeepsItsInk below checks it.
        {"cmyk_layers.jxl", Reference::None, "neither libvips nor djxl writes CMYK"},
    };
    const std::string suite = CorpusPath("jxl-conformance");
    int compared = 0;
    for (const std::string& name : FilesIn(suite)) {
        if (IsCorpusDocument(name)) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string path = suite + "/" + name;
        BitmapHandle ours = Load(path).bitmap;
        ASSERT_TRUE(ours);
        Reference reference = Reference::Vips;
        for (const Exception& exception : exceptions) {
            if (::fnmatch(exception.pattern, name.c_str(), 0) == 0) {
                reference = exception.reference;
            }
        }
        BitmapHandle theirs;
        switch (reference) {
            case Reference::None:
                continue;
            case Reference::Vips:
                theirs = testing::VipsPicture(path, ShowAsViewersDo(), m_folder);
                break;
            case Reference::StraightTwin:
                theirs = testing::VipsPicture(suite + "/alpha_nonpremultiplied.jxl",
                                              ShowAsViewersDo(), m_folder);
                break;
            case Reference::Djxl:
            case Reference::DjxlFloat: {
                // An animation becomes an APNG, whose first frame ImageMagick reads.
                const std::string decoded =
                    m_folder / (name + (reference == Reference::Djxl ? ".png" : ".pfm"));
                ASSERT_TRUE(RunTool(
                    "djxl", {QString::fromStdString(path), QString::fromStdString(decoded)}));
                theirs = testing::ImageMagickPicture(decoded, ShowAsViewersDo(), m_folder);
                break;
            }
        }
        ASSERT_TRUE(theirs);
        EXPECT_GE(Psnr(*ours, *theirs), 35.0);
        ++compared;
    }
    EXPECT_EQ(compared, 25);  // all but cmyk_layers.jxl
}

TEST_F(WebpJxlDecoding, CmykKeepsItsInk) {
    // The layers' text on a white page: black text stays black, the page white, and the
    // coloured words keep their hue.
    BitmapHandle ours = Load(CorpusPath("jxl-conformance/cmyk_layers.jxl")).bitmap;
    ASSERT_TRUE(ours);
    EXPECT_EQ(PixelAt(*ours, 5, 500) & 0xFFFFFF, 0xFFFFFFu);
    int dark = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 100; x < 260; ++x) {
            const std::uint32_t p = PixelAt(*ours, x, y);
            dark += ((p >> 16) & 0xFF) < 64 && ((p >> 8) & 0xFF) < 64 && (p & 0xFF) < 64;
        }
    }
    EXPECT_GT(dark, 200);  // the word "black"
    struct Word {
        const char* what;
        int left, top, right, bottom;
        bool (*hue)(int red, int green, int blue);
    };
    const Word words[] = {
        {"cyan \"Background\"", 80, 120, 440, 240,
         [](int r, int g, int b) { return r < 40 && g > 120 && std::abs(g - b) < 30; }},
        {"crimson \"Layer 1\"", 130, 150, 350, 280,
         [](int r, int g, int b) { return r > 200 && g < 60 && b > 40 && b < 110; }},
        {"brown \"Test Name\"", 90, 300, 410, 410,
         [](int r, int g, int b) { return r > g + 30 && g > b + 30 && r < 170; }},
    };
    for (const Word& word : words) {
        int inked = 0;
        for (int y = word.top; y < word.bottom; ++y) {
            for (int x = word.left; x < word.right; ++x) {
                const std::uint32_t p = PixelAt(*ours, x, y);
                inked += word.hue((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            }
        }
        EXPECT_GT(inked, 2000) << word.what;
    }
}

TEST_F(WebpJxlDecoding, EveryWebpOrientationShowsTheUprightPicture) {
    BitmapHandle upright = Load(CorpusPath("webp-pillow/hopper.webp")).bitmap;
    ASSERT_TRUE(upright);
    for (int orientation = 2; orientation <= 8; ++orientation) {
        const std::string path =
            CorpusPath("webp-pillow/hopper_orientation_" + std::to_string(orientation) + ".webp");
        SCOPED_TRACE(path);
        BitmapHandle turned = Load(path).bitmap;
        ASSERT_TRUE(turned);
        // The same scene stored another way round, and compressed anew.
        EXPECT_GE(Psnr(*turned, *upright), 30.0);
    }
}

TEST_F(WebpJxlDecoding, JxlOrientationIsAppliedOnceThoughItsExifSaysItToo) {
    // cjxl keeps a JPEG's EXIF (orientation 6, compressed in a brob box) and takes its
    // orientation into the codestream as well.
    const std::string jxl = m_folder / "turned.jxl";
    ASSERT_TRUE(RunTool(
        "cjxl", {QString::fromStdString(CorpusPath("jpeg-exif-orientation/Landscape_6.jpg")),
                 QString::fromStdString(jxl)}));
    BitmapHandle ours = Load(jxl).bitmap;
    BitmapHandle upright = testing::ImageMagickPicture(
        CorpusPath("jpeg-exif-orientation/Landscape_6.jpg"), {"-auto-orient"}, m_folder);
    ASSERT_TRUE(ours);
    ASSERT_TRUE(upright);
    EXPECT_GE(Psnr(*ours, *upright), 35.0);
    // Its EXIF travels on; outputs say the picture is upright.
    const std::string output = m_folder / "out.jpg";
    ASSERT_EQ(m_operations.SaveAsJpeg(output, ours.get()), 1);
    auto image = Exiv2::ImageFactory::open(output);
    image->readMetadata();
    const auto orientation = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, image->exifData().end());
    EXPECT_EQ(orientation->toLong(), 1);
}

TEST_F(WebpJxlDecoding, TheCameraAndTimeTakenReachJpegAndTiffOutputsUpright) {
    // A WebP and a JPEG XL whose EXIF turns them a quarter, with a camera and a time.
    const std::string exif = testing::ExifBlock(6, "Web Camera", "2024:02:03 04:05:06");
    WriteFile(m_folder / "exif.bin", exif);
    const std::string webp = m_folder / "camera.webp";
    ASSERT_TRUE(RunTool("webpmux", {"-set", "exif", QString::fromStdString(m_folder / "exif.bin"),
                                    QString::fromStdString(CorpusPath("webp-pillow/hopper.webp")),
                                    "-o", QString::fromStdString(webp)}));
    const std::string jpeg = m_folder / "camera.jpg";
    WriteFile(jpeg, testing::WithJpegSegment(ReadFile(CorpusPath("jpeg-pillow/hopper.jpg")), 0xE1,
                                             std::string("Exif\0\0", 6) + exif));
    const std::string jxl = m_folder / "camera.jxl";
    ASSERT_TRUE(RunTool("cjxl", {QString::fromStdString(jpeg), QString::fromStdString(jxl)}));
    for (const std::string& source : {webp, jxl}) {
        BitmapHandle picture = Load(source).bitmap;
        ASSERT_TRUE(picture) << source;
        for (const char* extension : {".jpg", ".tif"}) {
            SCOPED_TRACE(source + " to " + extension);
            const std::string output = source + extension;
            const auto save = std::string(extension) == ".jpg" ? &CPictureOperations::SaveAsJpeg
                                                               : &CPictureOperations::SaveAsTiff;
            ASSERT_EQ((m_operations.*save)(output, picture.get()), 1);
            auto image = Exiv2::ImageFactory::open(output);
            image->readMetadata();
            const Exiv2::ExifData& data = image->exifData();
            auto text = [&data](const char* key) {
                const auto found = data.findKey(Exiv2::ExifKey(key));
                return found == data.end() ? std::string() : found->toString();
            };
            EXPECT_EQ(text("Exif.Image.Model"), "Web Camera");
            EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:02:03 04:05:06");
            EXPECT_EQ(text("Exif.Image.Orientation"), "1");
        }
    }
}

TEST_F(WebpJxlDecoding, PicturesDecodedOnSeveralThreadsAtOnceComeOutAsOneAtATime) {
    // Alone, a decoding has every processor; beside others, fewer: the pixels are the same.
    const std::string files[] = {CorpusPath("jxl-conformance/bike.jxl"),
                                 CorpusPath("webp-pillow/flower.webp"),
                                 CorpusPath("jxl-conformance/animation_newtons_cradle.jxl")};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        BitmapHandle alone = Load(file).bitmap;
        ASSERT_TRUE(alone);
        BitmapHandle together[3];
        std::vector<std::thread> threads;
        for (BitmapHandle& picture : together) {
            threads.emplace_back([&picture, &file] {
                picture = CPictureOperations().LoadPictureFile(file, {}).bitmap;
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (const BitmapHandle& picture : together) {
            ASSERT_TRUE(picture);
            ASSERT_EQ(picture->PixelBytes(), alone->PixelBytes());
            EXPECT_EQ(std::memcmp(picture->pixels.get(), alone->pixels.get(), alone->PixelBytes()),
                      0);
        }
    }
}

TEST_F(WebpJxlDecoding, GreyStaysGrey) {
    for (const char* name : {"jxl-conformance/grayscale.jxl", "jxl-conformance/grayscale_jpeg.jxl",
                             "jxl-conformance/grayscale_public_university.jxl"}) {
        SCOPED_TRACE(name);
        BitmapHandle picture = Load(CorpusPath(name)).bitmap;
        ASSERT_TRUE(picture);
        bool grey = true;
        for (std::size_t i = 0; grey && i < picture->PixelBytes(); i += 4) {
            grey = picture->pixels[i] == picture->pixels[i + 1] &&
                   picture->pixels[i] == picture->pixels[i + 2];
        }
        EXPECT_TRUE(grey);
    }
}

TEST_F(WebpJxlDecoding, FilesCutShortAreTruncatedWhereverTheCutFalls) {
    for (const char* name :
         {"webp-pillow/hopper.webp", "webp-pillow/transparent.webp", "webp-pillow/anim_frame1.webp",
          "webp-pillow/flower2.webp", "jxl-conformance/bicycles.jxl", "jxl-conformance/patches.jxl",
          "jxl-conformance/cafe.jxl"}) {
        const std::string whole = ReadFile(CorpusPath(name));
        for (std::size_t length :
             {std::size_t{1}, std::size_t{5}, std::size_t{11}, std::size_t{40}, whole.size() / 3,
              whole.size() / 2, whole.size() - 2, whole.size() - 1}) {
            const LoadResult result = LoadBytes("cut", whole.substr(0, length));
            EXPECT_EQ(result.status, LoadStatus::Truncated)
                << name << " cut to " << length << ": " << LoadStatusName(result.status);
        }
    }
}

// A lossless WebP whose header declares width x height, followed by a few bytes of data.
std::string WebpClaiming(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t bits = (width - 1) | (height - 1) << 14;
    std::string chunk = "VP8L";
    const std::string data =
        std::string(1, '\x2F') +
        std::string{static_cast<char>(bits), static_cast<char>(bits >> 8),
                    static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)} +
        std::string(27, '\0');
    auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    chunk += le32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}

// A bare JPEG XL codestream whose size header declares a square of side x side, then an
// image header of defaults.
std::string JxlClaiming(std::uint32_t side) {
    std::vector<bool> bits;
    auto put = [&bits](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bits.push_back(((value >> i) & 1) != 0);
        }
    };
    put(0, 1);  // not a multiple of 8
    put(3, 2);  // height less one in 30 bits
    put(side - 1, 30);
    put(1, 3);  // width from the ratio 1:1
    put(1, 1);  // image metadata: all defaults
    std::string bytes("\xFF\x0A", 2);
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (std::size_t b = 0; b < 8 && i + b < bits.size(); ++b) {
            byte |= bits[i + b] ? 1u << b : 0u;
        }
        bytes += static_cast<char>(byte);
    }
    return bytes + std::string(64, '\0');
}

TEST_F(WebpJxlDecoding, SizesBeyondWhatTheDataHoldsAreRefusedAndHeadersTellThem) {
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t side;
        LoadStatus status;
    };
    // A lossy WebP whose frame header claims 16000 x 16000 over 128 x 128's data.
    std::string lossy = ReadFile(CorpusPath("webp-pillow/hopper.webp"));
    lossy.replace(26, 4, "\x80\x3E\x80\x3E");
    const Case cases[] = {
        {"huge.webp", WebpClaiming(16383, 16383), 16383, LoadStatus::Damaged},
        {"huge-lossy.webp", lossy, 16000, LoadStatus::Damaged},
        // A codestream has no end mark to tell arriving data from missing data.
        {"huge.jxl", JxlClaiming(16000), 16000, LoadStatus::Truncated},
        {"over-limit.jxl", JxlClaiming(20000), 20000, LoadStatus::TooLarge},
    };
    for (const Case& c : cases) {
        const LoadResult result = LoadBytes(c.name, c.bytes);
        EXPECT_EQ(result.status, c.status) << c.name << ": " << LoadStatusName(result.status);
        const std::optional<PictureHeader> header = ReadPictureHeader(m_folder / c.name);
        ASSERT_TRUE(header && header->dimensions) << c.name;
        EXPECT_EQ(header->dimensions->width, c.side) << c.name;
        EXPECT_EQ(header->dimensions->height, c.side) << c.name;
    }
}

// A lossless PQ or HLG JPEG XL of grey patches at these coded levels (of 255), 8 x 8 each.
std::string HdrGreys(const testing::TempFolder& folder, const char* colourSpace,
                     const std::vector<int>& levels) {
    // A PPM carries no colour space of its own, so cjxl takes the one it is told.
    const std::string ppm = folder / "greys.ppm";
    QStringList arguments = {"-size", "8x8"};
    for (int level : levels) {
        arguments << QString("xc:rgb(%1,%1,%1)").arg(level);
    }
    arguments << "+append"
              << "-depth"
              << "16" << QString::fromStdString(ppm);
    const std::string jxl = folder / (std::string(colourSpace) + ".jxl");
    if (!RunTool("convert", arguments) ||
        !RunTool("cjxl", {QString::fromStdString(ppm), QString::fromStdString(jxl), "-d", "0", "-x",
                          QString("color_space=") + colourSpace})) {
        return {};
    }
    return jxl;
}

TEST_F(WebpJxlDecoding, HdrIsToneMappedNeitherClippedNorDarkened) {
    // Coded 8-bit-scale levels: black, about HDR reference white (203 nits in PQ, 75 % in
    // HLG), and the brightest.
    struct Case {
        const char* colourSpace;
        std::vector<int> levels;
    };
    const Case cases[] = {{"RGB_D65_202_Rel_PeQ", {0, 149, 255}},
                          {"RGB_D65_202_Rel_HLG", {0, 191, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colourSpace);
        const std::string jxl = HdrGreys(m_folder, c.colourSpace, c.levels);
        ASSERT_FALSE(jxl.empty());
        BitmapHandle picture = Load(jxl).bitmap;
        ASSERT_TRUE(picture);
        const std::uint32_t black = PixelAt(*picture, 4, 4) & 0xFF;
        const std::uint32_t white = PixelAt(*picture, 12, 4) & 0xFF;
        const std::uint32_t peak = PixelAt(*picture, 20, 4) & 0xFF;
        EXPECT_LE(black, 2u);
        // Reference white is a light grey, neither clipped nor dim; highlights above it.
        EXPECT_GE(white, 170u);
        EXPECT_LE(white, 235u);
        EXPECT_GT(peak, white + 10);
        EXPECT_EQ(PixelAt(*picture, 12, 4) & 0xFFFFFF, white * 0x010101u);  // still grey
    }
}

}  // namespace
}  // namespace fotoshuttle
