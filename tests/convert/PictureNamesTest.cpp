#include <gtest/gtest.h>

#include "convert/PictureNames.h"

namespace fotoshuttle {
namespace {

TEST(PictureNames, EligibilityIsACaseSensitiveSubstringOfTheFourteenExtensions) {
    const struct {
        const char* entry;
        bool eligible;
    } cases[] = {
        {"IMG_01.JPG", true},
        {"scan.tiff", true},
        {"notes.jpg.txt", true},
        {"a.JPEG", true},
        {"x.TIF", true},
        {"[photos.png]", true},
        {"A.Jpg", false},
        {"photo.jpe", false},
        {"FORSTOP", false},
        {"a$$$b$$$jpg", false},
        {"写真.Png", false},
        {"写真.gif", true},
        {"x.hdr", false},
        {"bmp", false},
        // WebP and JPEG XL under the same rule.
        {"web.webp", true},
        {"WEB.WEBP", true},
        {"web.WebP", false},
        {"x.jxl", true},
        {"X.JXL", true},
        {"x.Jxl", false},
        {"a.webp.txt", true},
        // Below the input folder only the last name counts.
        {"DCIM/100APPLE/IMG_0001.JPG", true},
        {"photos.jpg/readme.txt", false},
        {"x.png/y.PNG/notes", false},
        {"[a/photos.jpg]", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsEligibleEntry(c.entry), c.eligible) << c.entry;
    }
}

TEST(PictureNames, OutputNameReplacesTheTextFromTheLastDot) {
    const struct {
        const char* entry;
        const char* format;
        const char* output;
    } cases[] = {
        {"IMG_01.JPG", ".png", "IMG_01.png"},
        {"a.b.jpeg", ".bmp", "a.b.bmp"},
        {"notes.jpg.txt", ".bmp", "notes.jpg.bmp"},
        {"[dir.jpg]", ".png", "[dir.png"},
        {"IMG.jpg", "noselection", "IMGnoselection"},
        {"noext", ".png", "noext.png"},
        {"a.b/x", ".jpg", "a.b/x.jpg"},
        {"a.b/c/x.y.png", ".gif", "a.b/c/x.y.gif"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OutputEntryName(c.entry, c.format), c.output) << c.entry;
    }
}

TEST(PictureNames, ParkingReplacesEveryDotOfTheLastName) {
    EXPECT_EQ(ParkedEntryName("a.b.jpg"), "a$$$b$$$jpg");
    EXPECT_EQ(ParkedEntryName("a.b/x.jpg"), "a.b/x$$$jpg");
    EXPECT_FALSE(IsEligibleEntry(ParkedEntryName("x.tiff.JPG")));
    EXPECT_FALSE(IsEligibleEntry(ParkedEntryName("pics.jpg/x.tiff.JPG")));
    EXPECT_TRUE(IsCompanionEntry("x.hdr.bak"));
    EXPECT_TRUE(IsCompanionEntry("a/x.hdr"));
    EXPECT_FALSE(IsCompanionEntry("X.HDR"));
    EXPECT_FALSE(IsCompanionEntry("scans.hdr/readme"));
}

}  // namespace
}  // namespace fotoshuttle
