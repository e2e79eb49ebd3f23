// HEIF and AVIF pictures as viewers show them: every picture of the suites against the one
// reader named for it, the container's rotation, mirror and crop applied once and never an
// EXIF orientation beside them, EXIF carried into outputs, files cut short, files whose coding
// no decoder reads, and the pixel limit (HDR pictures: HdrDecodingTest.cpp).
#include <gtest/gtest.h>

#include <fnmatch.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "imaging/CaptureMetadata.h"
#include "imaging/Orientation.h"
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
using testing::Psnr;
using testing::ReadFile;
using testing::WriteFile;

const char* const kSuites[] = {"avif-pillow", "avif-link-u", "heif-libheif-examples", "heif-made",
                               "heic-phones"};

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

// The reader whose picture of a file stands for what a viewer shows.
enum class Reader {
    Avifdec,
    AvifdecOfOnePropertyAssociationBox,
    HeifConvert,
    HeifConvertOfReferencesToThePrimaryAlone,
};

struct NamedReference {
    const char* files;  // relative to the corpus, as for fnmatch; the first that matches
    Reader reader;
    const char* reason;
    double minimumPsnr = 35.0;
};

// One reference a file, never the best of several: a reference that happens to make our
// mistake (a range or colour error) would hide it.
const NamedReference kReferences[] = {
    {"avif-link-u/kimono.*", Reader::HeifConvert,
     "the container's rotation, mirror and crop, which avifdec leaves to its caller, as "
     "libheif applies them; colour pictures whose range libheif reads as libavif does"},
    {"avif-pillow/rot?mir?.avif", Reader::HeifConvert, "as the kimono: rotation and mirror"},
    {"avif-link-u/plum-blossom-*", Reader::AvifdecOfOnePropertyAssociationBox,
     "libavif 0.11 refuses their second property association box (the standard allows one); "
     "with the two joined it reads them as the format says, limited-range grey and alpha too"},
    {"*/*.avif", Reader::Avifdec,
     "libavif's own decoder: range, matrix, grey, alpha and depth as the format says, and the "
     "ICC profile kept"},
    {"heic-phones/iphone16-*", Reader::HeifConvertOfReferencesToThePrimaryAlone,
     "libheif 1.15 (every reader on Debian 12) refuses iOS 18's references from one item to "
     "the primary picture and its tone map: it reads a copy whose references name the primary "
     "picture alone"},
    {"heif-made/*.heic", Reader::HeifConvert,
     "libheif's own converter; these small pictures, scaled down from a photograph, are full of "
     "fine colour, which libheif repeats from the nearest chroma sample and we interpolate "
     "between samples as HEVC places them (closer to the photograph: "
     "ChromaIsInterpolatedCloserToThePhotographThanLibheifRepeatsIt), 31 dB apart; a range error "
     "costs 27 dB",
     30.0},
    {"*/*.hei[cf]", Reader::HeifConvert,
     "libheif's own converter, the HEVC reader of Debian 12 (HEIF files that hold HEVC: "
     "avif-pillow's hopper.heif too)"},
};

const NamedReference* ReferenceFor(const std::string& relative) {
    for (const NamedReference& reference : kReferences) {
        if (::fnmatch(reference.files, relative.c_str(), FNM_PATHNAME) == 0) {
            return &reference;
        }
    }
    return nullptr;
}

// The reference's picture, converted to sRGB by its profile and composed over the loader's
// background.
BitmapHandle ReferencePicture(Reader reader, const std::string& path,
                              const testing::TempFolder& folder) {
    const std::vector<std::string> asShown = {"-profile",    testing::SystemProfile("srgb.icc"),
                                              "-background", "#F0F0F0",
                                              "-alpha",      "remove"};
    // The copy made readable, or an empty name when it could not be made.
    const auto copy = [&](const std::string& bytes) {
        if (bytes.empty()) {
            return std::string();
        }
        const std::string made = folder / ("made" + path.substr(path.rfind('.')));
        WriteFile(made, bytes);
        return made;
    };
    switch (reader) {
        case Reader::Avifdec:
            return testing::AvifdecPicture(path, asShown, folder);
        case Reader::AvifdecOfOnePropertyAssociationBox: {
            const std::string made = copy(testing::WithOnePropertyAssociationBox(ReadFile(path)));
            return made.empty() ? nullptr : testing::AvifdecPicture(made, asShown, folder);
        }
        case Reader::HeifConvert:
            return testing::HeifConvertPicture(path, asShown, folder);
        case Reader::HeifConvertOfReferencesToThePrimaryAlone: {
            const std::string made = copy(testing::WithReferencesToThePrimaryAlone(ReadFile(path)));
            return made.empty() ? nullptr : testing::HeifConvertPicture(made, asShown, folder);
        }
    }
    return nullptr;
}

TEST_F(HeifAvif, EveryPictureOfTheSuitesLooksAsItsNamedReferenceShowsIt) {
    int compared = 0;
    for (const char* suite : kSuites) {
        for (const std::string& name : FilesIn(CorpusPath(suite))) {
            const std::string relative = std::string(suite) + "/" + name;
            const std::string path = CorpusPath(relative);
            if (testing::IsCorpusDocument(path) || name.ends_with(".py") || name.ends_with(".sh")) {
                continue;
            }
            SCOPED_TRACE(relative);
            ++compared;
            const NamedReference* reference = ReferenceFor(relative);
            ASSERT_NE(reference, nullptr) << "no reference named for the file";
            SCOPED_TRACE(reference->reason);
            const LoadResult ours = Load(path);
            EXPECT_TRUE(ours.bitmap) << LoadStatusName(ours.status);
            const BitmapHandle theirs = ReferencePicture(reference->reader, path, m_folder);
            EXPECT_TRUE(theirs);
            if (ours.bitmap && theirs) {
                EXPECT_GE(Psnr(*ours.bitmap, *theirs), reference->minimumPsnr);
            }
        }
    }
    EXPECT_GE(compared, 173);
}

// HEVC subsamples colour; between the samples we interpolate (as the format places them)
// where libheif repeats the nearest, which comes closer to the photograph the file was made of.
TEST_F(HeifAvif, ChromaIsInterpolatedCloserToThePhotographThanLibheifRepeatsIt) {
    const std::string photo = m_folder / "photo.png";
    ASSERT_TRUE(testing::RunTool(
        "convert", {CorpusPath("photos-unsplash/jon-tyson-FKkK1hnTe-Q-unsplash.jpg"), "-resize",
                    "320x", "-strip", photo}));
    const BitmapHandle original = Load(photo).bitmap;
    const LoadResult ours = Load(CorpusPath("heif-made/irot-exif6.heic"));
    const BitmapHandle libheifs =
        testing::HeifConvertPicture(CorpusPath("heif-made/irot-exif6.heic"), {}, m_folder);
    ASSERT_TRUE(original && ours.bitmap && libheifs);
    EXPECT_GT(Psnr(*ours.bitmap, *original), Psnr(*libheifs, *original) + 1.0);
}

// A colour picture as its grey twin shows it: luma by the weights of the files' matrix
// (BT.2020).
BitmapHandle GreyOf(const Bitmap& colour) {
    return testing::MakeBitmap(colour.width, colour.height, 24, [&](int x, int y) {
        const std::uint32_t pixel = testing::PixelAt(colour, x, y);
        const double grey = 0.2627 * ((pixel >> 16) & 0xFF) + 0.678 * ((pixel >> 8) & 0xFF) +
                            0.0593 * (pixel & 0xFF);
        const std::uint32_t level = std::uint32_t(std::lround(grey));
        return 0xFF000000u | level << 16 | level << 8 | level;
    });
}

TEST_F(HeifAvif, LimitedRangeGreyAndAlphaShowAsTheirTwins) {
    // avif-link-u codes one drawing in twins that differ in one way each: alpha in limited or
    // in full range, grey or colour. The plum blossoms have two property association boxes,
    // which libavif refuses and libheif reads; the fox has one.
    struct Twins {
        std::string file;
        std::string twin;
        bool grey;
    };
    const std::string plum = "avif-link-u/plum-blossom-small.profile0.8bpc.yuv420.";
    const std::string fox = "avif-link-u/fox.profile0.8bpc.yuv420.";
    const Twins twins[] = {
        {plum + "alpha-limited.avif", plum + "alpha-full.avif", false},
        {plum + "alpha-full.monochrome.avif", plum + "alpha-full.avif", true},
        {fox + "monochrome.avif", fox + "avif", true},
    };
    for (const Twins& pair : twins) {
        SCOPED_TRACE(pair.file);
        const LoadResult shown = Load(CorpusPath(pair.file));
        const LoadResult twin = Load(CorpusPath(pair.twin));
        ASSERT_TRUE(shown.bitmap && twin.bitmap);
        const BitmapHandle expected = pair.grey ? GreyOf(*twin.bitmap) : nullptr;
        EXPECT_GE(Psnr(*shown.bitmap, expected ? *expected : *twin.bitmap), 35.0);
    }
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
    struct Photograph {
        const char* file;
        int width;  // as shown
        int height;
        const char* make;
        const char* model;  // empty: none
        const char* taken;  // DateTimeOriginal; empty: none
        bool located;       // with GPS
    };
    // The phones' pictures: grids of tiles; a Display P3 profile beside an EXIF colour space
    // "uncalibrated" (iPhones); a rotation of the container beside EXIF orientation 6
    // (Galaxy, iPhone 16).
    const Photograph photographs[] = {
        {"heif-made/photo-exif-icc.heic", 640, 480, "Fotoshuttle-Test", "Phone",
         "2026:12:13 10:00:00", false},
        {"heif-made/irot-exif6.heic", 320, 240, "Fotoshuttle-Test", "", "", false},
        {"heic-phones/iphone7-IMG_2682.heic", 4032, 3024, "Apple", "iPhone 7",
         "2019:03:21 11:04:22", true},
        {"heic-phones/galaxy-s22-one-ui-6.heic", 3000, 4000, "samsung", "SM-S906U",
         "2024:01:12 21:38:53", false},
        {"heic-phones/iphone16-ios26-gainmap.heic", 4284, 5712, "Apple", "iPhone 16",
         "2026:05:13 14:48:06", true},
    };
    for (const Photograph& photograph : photographs) {
        SCOPED_TRACE(photograph.file);
        const LoadResult loaded = Load(CorpusPath(photograph.file));
        EXPECT_TRUE(loaded.bitmap) << LoadStatusName(loaded.status);
        if (!loaded.bitmap) {
            continue;
        }
        EXPECT_EQ(loaded.bitmap->width, photograph.width);
        EXPECT_EQ(loaded.bitmap->height, photograph.height);
        ASSERT_TRUE(loaded.bitmap->captureMetadata);
        for (const char* extension : {"jpg", "tif"}) {
            SCOPED_TRACE(extension);
            const std::string output = m_folder / (std::string("out.") + extension);
            ASSERT_EQ(extension == std::string("jpg")
                          ? m_operations.SaveAsJpeg(output, loaded.bitmap.get())
                          : m_operations.SaveAsTiff(output, loaded.bitmap.get()),
                      1);
            auto image = Exiv2::ImageFactory::open(output);
            image->readMetadata();
            const Exiv2::ExifData& exif = image->exifData();
            const auto value = [&exif](const char* key) {
                const auto found = exif.findKey(Exiv2::ExifKey(key));
                return found == exif.end() ? std::string() : found->toString();
            };
            EXPECT_EQ(value("Exif.Image.Make"), photograph.make);
            EXPECT_EQ(value("Exif.Image.Model"), photograph.model);
            EXPECT_EQ(value("Exif.Photo.DateTimeOriginal"), photograph.taken);
            if (std::string(photograph.make) != "Fotoshuttle-Test") {
                EXPECT_FALSE(value("Exif.Photo.ExposureTime").empty());
            }
            EXPECT_EQ(!value("Exif.GPSInfo.GPSLatitude").empty(), photograph.located);
            // Upright pixels, and sRGB ones without a profile in the output.
            for (const char* key : {"Exif.Image.Orientation", "Exif.Photo.ColorSpace"}) {
                EXPECT_TRUE(value(key).empty() || value(key) == "1") << key << " " << value(key);
            }
            EXPECT_FALSE(image->iccProfileDefined());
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
