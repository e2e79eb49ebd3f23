// HEIF and AVIF pictures as viewers show them: every picture of the suites against ImageMagick
// (which reads them through libheif), the container's rotation, mirror and crop applied once
// and never an EXIF orientation beside them, EXIF carried into outputs, files cut short, files
// whose coding no decoder reads, and the pixel limit (HDR pictures: HdrDecodingTest.cpp).
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imaging/CaptureMetadata.h"
#include "imaging/Orientation.h"
#include "imaging/PictureHeader.h"
#include "imaging/PictureOperations.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ReferenceTools.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CorpusPath;
using testing::FilesIn;
using testing::Psnr;
using testing::ReadFile;
using testing::WriteFile;

const char* const kSuites[] = {"avif-pillow", "avif-link-u", "heif-libheif-examples", "heif-made"};

class HeifAvif : public ::testing::Test {
  protected:
    LoadResult Load(const std::string& path) { return m_operations.LoadPictureFile(path, {}); }
    LoadResult LoadBytes(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder / name;
        WriteFile(path, bytes);
        return Load(path);
    }

    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

bool RunTool(const char* program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    QProcess process;
    process.start(program, list);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// How close our picture comes to what the other readers show of the file, in dB. ImageMagick
// and vips read both formats through libheif 1.15, which drops an ICC profile when the file
// also has colour code points, and takes grey pictures for full range whatever they say;
// avifdec (libavif, as ours) and heif-convert keep the profile, and avifdec applies no
// rotation, mirror or crop. So each reference stands for the handling it gets right, and the
// picture must match one: ImageMagick converting by the profile it sees and composing over
// the loader's background; ImageMagick with limited-range grey expanded; vips flattened over
// the background; and the pictures of avifdec and heif-convert with their profiles, converted
// and composed by ImageMagick.
double BestReferencePsnr(const std::string& path, const Bitmap& ours,
                         const testing::TempFolder& folder) {
    const std::vector<std::string> asShown = {"-profile",    testing::SystemProfile("srgb.icc"),
                                              "-background", "#F0F0F0",
                                              "-alpha",      "remove"};
    std::vector<std::string> expanded = asShown;
    expanded.insert(expanded.end(), {"-level", "6.275%,92.157%"});
    const std::function<BitmapHandle()> references[] = {
        [&] { return testing::ImageMagickPicture(path, asShown, folder); },
        [&] { return testing::ImageMagickPicture(path, expanded, folder); },
        [&]() -> BitmapHandle {
            // 8-bit first: vips takes the background in the picture's own sample range.
            const std::string eightBits = folder / "vips.v", flattened = folder / "vips.png";
            if (!RunTool("vips", {"colourspace", path, eightBits, "srgb"}) ||
                !RunTool("vips",
                         {"flatten", eightBits, flattened, "--background", "240 240 240"})) {
                return nullptr;
            }
            return testing::ImageMagickPicture(flattened, {}, folder);
        },
        [&]() -> BitmapHandle {
            const std::string decoded = folder / "avifdec.png";
            if (!path.ends_with(".avif") || !RunTool("avifdec", {path, decoded})) {
                return nullptr;
            }
            return testing::ImageMagickPicture(decoded, asShown, folder);
        },
        // libpng refuses some profiles (a white point not D50) that JPEG carries.
        [&]() -> BitmapHandle {
            const std::string decoded = folder / "avifdec.jpg";
            if (!path.ends_with(".avif") || !RunTool("avifdec", {"-q", "100", path, decoded})) {
                return nullptr;
            }
            return testing::ImageMagickPicture(decoded, asShown, folder);
        },
        [&]() -> BitmapHandle {
            const std::string decoded = folder / "heif-convert.png";
            if (path.ends_with(".avif") || !RunTool("heif-convert", {path, decoded})) {
                return nullptr;
            }
            return testing::ImageMagickPicture(decoded, asShown, folder);
        },
    };
    double best = 0;
    for (const auto& reference : references) {
        if (const BitmapHandle picture = reference()) {
            best = std::max(best, Psnr(ours, *picture));
        }
        if (best >= 35) {
            break;  // the others are only asked where this one handles the file otherwise
        }
    }
    return best;
}

TEST_F(HeifAvif, EveryPictureOfTheSuitesLooksAsOtherReadersShowIt) {
    int compared = 0;
    for (const char* suite : kSuites) {
        for (const std::string& name : FilesIn(CorpusPath(suite))) {
            const std::string path = CorpusPath(std::string(suite) + "/" + name);
            if (testing::IsCorpusDocument(path) || name.ends_with(".py") || name.ends_with(".sh")) {
                continue;
            }
            SCOPED_TRACE(path);
            const LoadResult ours = Load(path);
            ASSERT_TRUE(ours.bitmap) << LoadStatusName(ours.status);
            EXPECT_GE(BestReferencePsnr(path, *ours.bitmap, m_folder), 35.0);
            ++compared;
        }
    }
    EXPECT_GE(compared, 170);
}

TEST_F(HeifAvif, TheContainersRotationMirrorAndCropAreAppliedOnce) {
    struct Family {
        std::string upright;
        std::vector<std::string> turned;
        double psnr;  // between siblings, each compressed anew
    };
    std::vector<Family> families = {
        {"avif-link-u/kimono.avif",
         {"avif-link-u/kimono.rotate90.avif", "avif-link-u/kimono.rotate270.avif",
          "avif-link-u/kimono.mirror-horizontal.avif", "avif-link-u/kimono.mirror-vertical.avif",
          "avif-link-u/kimono.mirror-vertical.rotate270.avif"},
         33.0},
        // Pillow's siblings are compressed hard: 24 dB apart, but 10 dB from a mirror image.
        {"avif-pillow/rot0mir0.avif", {}, 20.0},
    };
    for (const char* turns : {"0", "1", "2", "3"}) {
        for (const char* mirror : {"0", "1"}) {
            families[1].turned.push_back(std::string("avif-pillow/rot") + turns + "mir" + mirror +
                                         ".avif");
        }
    }
    for (const Family& family : families) {
        const LoadResult upright = Load(CorpusPath(family.upright));
        LoadResult mirrored = Load(CorpusPath(family.upright));
        ASSERT_TRUE(upright.bitmap);
        ASSERT_TRUE(ApplyOrientation(mirrored.bitmap, 2));
        for (const std::string& turned : family.turned) {
            SCOPED_TRACE(turned);
            const LoadResult shown = Load(CorpusPath(turned));
            ASSERT_TRUE(shown.bitmap);
            EXPECT_GE(Psnr(*shown.bitmap, *upright.bitmap), family.psnr);
            EXPECT_LT(Psnr(*shown.bitmap, *mirrored.bitmap), family.psnr - 5);
        }
    }
    // The crop keeps a part of the same picture, turned the same way (half-pixel offsets are
    // rounded in each file's own frame, so the two may lie a pixel apart).
    const LoadResult cropped = Load(CorpusPath("avif-link-u/kimono.crop.avif"));
    const LoadResult croppedTurned =
        Load(CorpusPath("avif-link-u/kimono.mirror-vertical.rotate270.crop.avif"));
    ASSERT_TRUE(cropped.bitmap);
    ASSERT_TRUE(croppedTurned.bitmap);
    const LoadResult whole = Load(CorpusPath("avif-link-u/kimono.avif"));
    EXPECT_LT(cropped.bitmap->width, whole.bitmap->width);
    EXPECT_GE(Psnr(*croppedTurned.bitmap, *cropped.bitmap), 28.0);
}

TEST_F(HeifAvif, AnExifOrientationBesideTheContainersRotationIsNotAppliedAgain) {
    // Stored a quarter turn clockwise, turned back by irot; the EXIF says 6 (turn clockwise).
    const LoadResult heic = Load(CorpusPath("heif-made/irot-exif6.heic"));
    ASSERT_TRUE(heic.bitmap);
    EXPECT_EQ(heic.bitmap->width, 320);
    EXPECT_EQ(heic.bitmap->height, 240);
    // The same scene, made upright by ImageMagick from the photograph it was made from.
    const std::string reference = m_folder / "upright.png";
    ASSERT_TRUE(
        testing::RunImageMagick({CorpusPath("photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg"),
                                 "-resize", "320x", "-strip", reference}));
    const BitmapHandle upright = m_operations.LoadPictureFile(reference, {}).bitmap;
    ASSERT_TRUE(upright);
    EXPECT_GE(Psnr(*heic.bitmap, *upright), 25.0);
    // Pillow's AVIF with an XMP orientation of 180 degrees and no rotation of the container:
    // shown as stored, as ImageMagick shows it (the corpus test above compares the pixels).
    const LoadResult xmp = Load(CorpusPath("avif-pillow/xmp_tags_orientation.avif"));
    ASSERT_TRUE(xmp.bitmap);
    BitmapHandle stored = testing::ImageMagickPicture(
        CorpusPath("avif-pillow/xmp_tags_orientation.avif"), {}, m_folder);
    ASSERT_TRUE(stored);
    LoadResult turned = Load(CorpusPath("avif-pillow/xmp_tags_orientation.avif"));
    ASSERT_TRUE(ApplyOrientation(turned.bitmap, 3));
    EXPECT_GT(Psnr(*xmp.bitmap, *stored), Psnr(*turned.bitmap, *stored) + 5);
}

TEST_F(HeifAvif, ThePhotographsExifTravelsIntoTheOutputUpright) {
    for (const char* name : {"heif-made/photo-exif-icc.heic", "heif-made/irot-exif6.heic"}) {
        SCOPED_TRACE(name);
        const LoadResult loaded = Load(CorpusPath(name));
        ASSERT_TRUE(loaded.bitmap);
        ASSERT_TRUE(loaded.bitmap->captureMetadata);
        const std::string output = m_folder / "out.jpg";
        ASSERT_EQ(m_operations.SaveAsJpeg(output, loaded.bitmap.get()), 1);
        auto image = Exiv2::ImageFactory::open(output);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        ASSERT_NE(make, exif.end());
        EXPECT_EQ(make->toString(), "Fotoshuttle-Test");
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (orientation != exif.end()) {
            EXPECT_EQ(orientation->toLong(), 1);
        }
    }
    // The Adobe RGB photograph was converted to sRGB by its profile.
    const LoadResult photo = Load(CorpusPath("heif-made/photo-exif-icc.heic"));
    EXPECT_TRUE(photo.bitmap->captureMetadata->convertedToSrgb);
}

TEST_F(HeifAvif, FilesCutShortAreTruncatedWhereverTheCutFalls) {
    for (const char* name :
         {"heif-libheif-examples/example.heic", "heif-libheif-examples/example.avif",
          "heif-made/irot-exif6.heic", "avif-link-u/kimono.rotate90.avif"}) {
        const std::string whole = ReadFile(CorpusPath(name));
        ASSERT_GT(whole.size(), 100u) << name;
        std::vector<std::size_t> lengths = {1,
                                            2,
                                            5,
                                            11,
                                            20,
                                            whole.size() / 3,
                                            whole.size() / 2,
                                            whole.size() - 20,
                                            whole.size() - 1};
        // Right at the end of the header boxes, before the coded data.
        const std::size_t data = whole.find("mdat");
        ASSERT_NE(data, std::string::npos) << name;
        lengths.push_back(data - 4);
        for (std::size_t length : lengths) {
            const LoadResult result = LoadBytes("cut", whole.substr(0, length));
            EXPECT_EQ(result.status, LoadStatus::Truncated)
                << name << " cut to " << length << ": " << LoadStatusName(result.status);
        }
    }
}

TEST_F(HeifAvif, FilesWithoutAPictureToDecodeAreDamaged) {
    const std::string heic = ReadFile(CorpusPath("heif-made/photo-exif-icc.heic"));
    const std::string avif = ReadFile(CorpusPath("avif-pillow/hopper.avif"));
    const auto withAt = [](std::string bytes, const char* anchor, std::size_t offset,
                           const std::string& replacement) {
        const std::size_t at = bytes.find(anchor);
        EXPECT_NE(at, std::string::npos) << anchor;
        return at == std::string::npos
                   ? bytes
                   : bytes.replace(at + offset, replacement.size(), replacement);
    };
    const std::pair<const char*, std::string> cases[] = {
        // A coding libheif does not know: the primary item is no picture it can find.
        {"unknown-coding.heic", withAt(heic, "hvc1", 0, "vvc9")},
        {"no-primary-item.avif", withAt(avif, "pitm", 8, std::string("\x00\x63", 2))},
    };
    for (const auto& [name, bytes] : cases) {
        const LoadResult result = LoadBytes(name, bytes);
        EXPECT_FALSE(result.bitmap) << name;
        EXPECT_EQ(result.status, LoadStatus::Damaged)
            << name << ": " << LoadStatusName(result.status);
    }
}

TEST_F(HeifAvif, DeclaredSizesBeyondThePixelLimitAreRefused) {
    for (const char* name : {"heif-made/photo-exif-icc.heic", "avif-pillow/hopper.avif"}) {
        std::string bytes = ReadFile(CorpusPath(name));
        const std::size_t ispe = bytes.find("ispe");
        ASSERT_NE(ispe, std::string::npos) << name;
        bytes.replace(ispe + 8, 8, std::string("\x00\x00\x4E\x20\x00\x00\x4E\x20", 8));
        const std::string path = m_folder / "huge";
        WriteFile(path, bytes);
        const std::optional<PictureHeader> header = ReadPictureHeader(path);
        ASSERT_TRUE(header && header->dimensions) << name;
        EXPECT_EQ(header->dimensions->width, 20000u);
        const LoadResult result = Load(path);
        EXPECT_FALSE(result.bitmap) << name;
        EXPECT_EQ(result.status, LoadStatus::TooLarge)
            << name << ": " << LoadStatusName(result.status);
    }
}

}  // namespace
}  // namespace fotoshuttle
