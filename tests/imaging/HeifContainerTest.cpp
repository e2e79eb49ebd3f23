// HEIF files as phones write them today: whatever stands beside the primary picture (gain
// maps, "tmap" items, thumbnails, metadata naming two pictures at once), and pictures whose
// sides are beyond libheif's own limit while within ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libheif/heif.h>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <string>
#include <vector>

#include "imaging/PictureOperations.h"
#include "imaging/codecs/HeifItems.h"
#include "imaging/codecs/HeifPrimaryView.h"
#include "tests/imaging/HeifFileWriting.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/imaging/ReferenceTools.h"
#include "tests/imaging/SourceSurgery.h"
#include "tests/support/TempFolder.h"

namespace fotoshuttle {
namespace {

using testing::CodedPicture;
using testing::HeifFileLayout;
using testing::HeifItemEntry;
using testing::HeifReferenceEntry;
using testing::MaxChannelDifference;

// The auxiliary type string placed in the gain map item's auxC property in PhoneGrid, so the built
// file carries the auxiliary kind that phones write.
constexpr const char* kGainMap = "urn:com:apple:photo:2020:aux:hdrgainmap";

// Views the string's bytes as unsigned without copying them; the span is only valid while that
// string lives unchanged, which is why callers pass named strings such as file and seen.
std::span<const std::uint8_t> Bytes(const std::string& file) {
    return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// What libheif itself makes of the file: its error message, empty when it reads it.
std::string LibheifRefusal(const std::string& file) {
    // The deleter frees the context on every return path, including the early return when reading
    // fails.
    const std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                         heif_context_free);
    // The context reads straight from the caller's buffer, which outlives it because the context
    // dies when the function returns; nullptr takes the default reading options.
    const heif_error error = heif_context_read_from_memory_without_copy(context.get(), file.data(),
                                                                        file.size(), nullptr);
    // The message is copied into a std::string before the context is freed. An empty result means
    // libheif read the file.
    return error.code == heif_error_Ok ? std::string() : std::string(error.message);
}

// Fixture whose two coded tiles are made once per suite and shared by all tests, while each test
// gets its own temporary folder and CPictureOperations.
class HeifContainer : public ::testing::Test {
  protected:
    // Runs once before the first test; PlainGrid and PhoneGrid dereference these pointers, so they
    // may only be called from tests. The two tiles come from textures whose last argument differs,
    // so a tile placed in the wrong cell changes the pixels.
    static void SetUpTestSuite() {
        s_tile = new CodedPicture(
            testing::EncodePicture(testing::TexturedRgb(256, 256, 1), 256, 256, 60));
        s_otherTile = new CodedPicture(
            testing::EncodePicture(testing::TexturedRgb(256, 256, 2), 256, 256, 60));
    }
    // The raw pointers are freed once, after the last test of the suite.
    static void TearDownTestSuite() {
        delete s_tile;
        delete s_otherTile;
    }

    // A grid of 2 x 2 tiles cropped to 480 x 400, turned by three quarters as phones store
    // their portrait photographs: shown 400 x 480. Items 1-4 tiles, 10 the grid.
    static HeifFileLayout PlainGrid() {
        HeifFileLayout layout;
        layout.primary = 10;
        // Odd ids (1, 3) take s_tile and even ids (2, 4) take s_otherTile, so the two columns of
        // the grid differ.
        for (std::uint32_t id = 1; id <= 4; ++id) {
            const CodedPicture& tile = id % 2 ? *s_tile : *s_otherTile;
            // dataOf 0 means the item carries its own data. Elsewhere in this file an item with
            // empty data and a nonzero dataOf reuses the coded data of the item with that id.
            layout.items.push_back({.id = id,
                                    .type = "hvc1",
                                    .hidden = true,
                                    .data = tile.data,
                                    .dataOf = 0,
                                    .properties = tile.With({testing::IspeBox(256, 256)})});
        }
        // Four 256-pixel tiles cover 512 x 512, and the grid crops them to 480 x 400. IrotBox(3)
        // makes three quarter turns, which swaps the sides to 400 x 480.
        layout.items.push_back({.id = 10,
                                .type = "grid",
                                .hidden = false,
                                .data = testing::GridData(2, 2, 480, 400),
                                .dataOf = 0,
                                .properties = {testing::IspeBox(480, 400), testing::IrotBox(3)}});
        // The order of the tiles in this reference is the order in which the grid places them;
        // tests reach this entry as references[0].
        layout.references.push_back({"dimg", 10, {1, 2, 3, 4}});
        return layout;
    }

    // The same as an iPhone since iOS 18 writes it: a gain map and its "tmap" rendition, with
    // the gain map and the EXIF referring to both the primary and the rendition, a thumbnail.
    static HeifFileLayout PhoneGrid(const std::string& exif) {
        // Built on PlainGrid, so items[0..3] are still the tiles and items[4] is the grid; the
        // odd-container cases rely on those indices.
        HeifFileLayout layout = PlainGrid();
        // The gain map reuses the coded data of item 1 and is marked by kGainMap.
        layout.items.push_back(
            {.id = 20,
             .type = "hvc1",
             .hidden = true,
             .data = {},
             .dataOf = 1,
             .properties = s_tile->With({testing::IspeBox(256, 256), testing::AuxCBox(kGainMap)})});
        // The rendition's payload is 62 bytes, all 0x01; the tests only expect the primary to be
        // decoded, never this item.
        layout.items.push_back({.id = 30,
                                .type = "tmap",
                                .hidden = true,
                                .data = std::string(62, '\1'),
                                .dataOf = 0,
                                .properties = {testing::IspeBox(480, 400)}});
        layout.items.push_back({.id = 40,
                                .type = "Exif",
                                .hidden = true,
                                .data = exif,
                                .dataOf = 0,
                                .properties = {}});
        layout.items.push_back({.id = 50,
                                .type = "hvc1",
                                .hidden = true,
                                .data = {},
                                .dataOf = 2,
                                .properties = s_otherTile->With({testing::IspeBox(256, 256)})});
        // One auxl reference naming both the primary and the rendition is what makes libheif
        // refuse the file with "Too many auxiliary image references".
        layout.references.push_back({"auxl", 20, {10, 30}});
        // The rendition is derived from the primary and the gain map, in that order.
        layout.references.push_back({"dimg", 30, {10, 20}});
        layout.references.push_back({"cdsc", 40, {10, 30}});
        // The thumbnail reuses item 2's data and describes the primary alone.
        layout.references.push_back({"thmb", 50, {10}});
        return layout;
    }

    // Each call writes to the given name inside the test's folder, so reusing a name overwrites
    // the earlier file.
    LoadResult Load(const std::string& name, const std::string& file) {
        const std::string path = m_folder / name;
        testing::WriteFile(path, file);
        return m_operations.LoadPictureFile(path, {});
    }

    static CodedPicture* s_tile;
    static CodedPicture* s_otherTile;
    testing::TempFolder m_folder;
    CPictureOperations m_operations;
};

// Null until SetUpTestSuite runs.
CodedPicture* HeifContainer::s_tile = nullptr;
CodedPicture* HeifContainer::s_otherTile = nullptr;

TEST_F(HeifContainer, APhonesPrimaryPictureIsDecodedWhateverStandsBesideIt) {
    // EXIF orientation 6 sits beside irot 3. Stored 480 x 400, one quarter turn gives 400 x 480,
    // and a second turn would give 480 x 400 again, so the size checked below shows that only one
    // turn was made.
    const std::string exif =
        testing::ExifItemData(testing::ExifBlock(6, "iPhone 16", "2026:05:13 14:48:06"));
    const std::string phone = testing::WriteHeifFile(PhoneGrid(exif));
    const std::string plain = testing::WriteHeifFile(PlainGrid());
    // The fixture shows the fault: libheif alone refuses what it reads in the plain grid.
    ASSERT_THAT(LibheifRefusal(phone), ::testing::HasSubstr("Too many auxiliary image references"));
    ASSERT_EQ(LibheifRefusal(plain), "");

    const LoadResult ours = Load("phone.heic", phone);
    const LoadResult expected = Load("plain.heic", plain);
    ASSERT_EQ(ours.status, LoadStatus::Ok);
    ASSERT_EQ(expected.status, LoadStatus::Ok);
    EXPECT_EQ(ours.bitmap->width, 400);  // turned once, by the container
    EXPECT_EQ(ours.bitmap->height, 480);
    // Both files code the same tiles into the same grid, so the primary pictures must match
    // exactly.
    EXPECT_EQ(MaxChannelDifference(*ours.bitmap, *expected.bitmap), 0);

    // Its EXIF goes into the output, with the orientation the container already applied.
    const std::string output = m_folder / "phone.jpg";
    // SaveAsJpeg returns 1 when it succeeds.
    ASSERT_EQ(m_operations.SaveAsJpeg(output, ours.bitmap.get()), 1);
    auto image = Exiv2::ImageFactory::open(output);
    image->readMetadata();
    const Exiv2::ExifData& data = image->exifData();
    const auto model = data.findKey(Exiv2::ExifKey("Exif.Image.Model"));
    const auto orientation = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(model, data.end());
    EXPECT_EQ(model->toString(), "iPhone 16");
    ASSERT_NE(orientation, data.end());
    // The pixels are already upright, so the orientation is rewritten to 1; a kept 6 would make
    // viewers turn the picture a second time.
    EXPECT_EQ(orientation->toLong(), 1);
}

TEST_F(HeifContainer, ThePrimaryNeedsOnlyItsTilesAlphaAndExif) {
    HeifFileLayout layout = PhoneGrid(testing::ExifItemData(testing::ExifBlock(1)));
    // An alpha auxiliary picture the size of the grid, which also reuses item 1's data.
    layout.items.push_back(
        {.id = 60,
         .type = "hvc1",
         .hidden = true,
         .data = {},
         .dataOf = 1,
         .properties = s_tile->With(
             {testing::IspeBox(480, 400), testing::AuxCBox("urn:mpeg:hevc:2015:auxid:1")})});
    // Like the gain map, the alpha refers to both the primary and the rendition.
    layout.references.push_back({"auxl", 60, {10, 30}});
    const std::string file = testing::WriteHeifFile(layout);
    const auto items = HeifItems::Read(Bytes(file));
    ASSERT_TRUE(items);
    const auto needed = ItemsOfPrimaryPicture(*items);
    ASSERT_TRUE(needed);
    // The order matters: the primary first, its tiles in dimg order, then the EXIF and the alpha.
    // The gain map (20), the rendition (30) and the thumbnail (50) are left out.
    EXPECT_EQ(*needed, (std::vector<HeifItems::ItemId>{10, 1, 2, 3, 4, 40, 60}));

    // The view libheif reads lists just those, each reference naming the primary alone.
    const HeifPrimary made = ReadHeifPrimary(Bytes(file));
    ASSERT_TRUE(made.view);
    // The references had to be narrowed, so the view differs from the file.
    ASSERT_TRUE(made.view->Changed());
    std::string seen(made.view->Size(), '\0');
    ASSERT_TRUE(made.view->Read(0, seen.data(), seen.size()));
    // No "meta" box type remains within the original file's length in the view, so a reader meets
    // no copy of the full item list there.
    EXPECT_EQ(seen.substr(0, file.size()).find("meta"), std::string::npos);
    const auto reduced = HeifItems::Read(Bytes(seen));
    ASSERT_TRUE(reduced);
    // Seven items: 10, the tiles 1 to 4, 40 and 60.
    EXPECT_EQ(reduced->Items().size(), 7u);
    EXPECT_EQ(reduced->ReferencedBy(40, "cdsc"), std::vector<HeifItems::ItemId>{10});
    EXPECT_EQ(reduced->ReferencedBy(60, "auxl"), std::vector<HeifItems::ItemId>{10});
    // libheif reads the reduced view, which it refused as the whole file.
    EXPECT_EQ(LibheifRefusal(seen), "");
}

TEST_F(HeifContainer, OddContainersAreDecodedOrRefusedWithoutHarm) {
    struct Case {
        const char* what;
        std::function<void(HeifFileLayout&)> change;
        LoadStatus status;
    };
    const Case cases[] = {
        {"a tone-mapped rendition as primary shows its base picture",
         [](HeifFileLayout& layout) { layout.primary = 30; }, LoadStatus::Ok},
        {"a grid made of itself",
         [](HeifFileLayout& layout) {
             // references[0] is the grid's dimg; naming the grid (10) among its own tiles makes a
             // cycle.
             layout.references[0].to = {1, 2, 3, 10};
         },
         LoadStatus::Damaged},
        {"a tile that is not there",
         [](HeifFileLayout& layout) {
             layout.references[0].to = {1, 2, 3, 99};
         },
         LoadStatus::Damaged},
        {"a grid declaring more than the pixel limit behind a small ispe",
         [](HeifFileLayout& layout) {
             // items[4] is the grid. Its data declares 20000 x 15000 (300 million pixels) while
             // its ispe still says 480 x 400, so TooLarge shows that the size declared in the grid
             // data is checked.
             layout.items[4].data = testing::GridData(2, 2, 20000, 15000);
         },
         LoadStatus::TooLarge},
        {"a primary that is not there", [](HeifFileLayout& layout) { layout.primary = 77; },
         LoadStatus::Damaged},
        {"tiles whose streams declare pictures far larger than their cells",
         [](HeifFileLayout& layout) {
             // The tiles claim 128 x 128, but their streams code 256 x 256 pictures, and the 240 x
             // 200 grid expects 128-pixel cells.
             for (int tile = 0; tile < 4; ++tile) {
                 layout.items[tile].properties = s_tile->With({testing::IspeBox(128, 128)});
             }
             layout.items[4].data = testing::GridData(2, 2, 240, 200);
             layout.items[4].properties = {testing::IspeBox(240, 200)};
         },
         LoadStatus::Damaged},
    };
    // Every case that loads is compared with the plain grid's primary picture.
    const BitmapHandle expected = Load("plain.heic", testing::WriteHeifFile(PlainGrid())).bitmap;
    ASSERT_TRUE(expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh PhoneGrid, so the changes never accumulate.
        HeifFileLayout layout = PhoneGrid(testing::ExifItemData(testing::ExifBlock(1)));
        c.change(layout);
        const LoadResult loaded = Load("odd.heic", testing::WriteHeifFile(layout));
        EXPECT_EQ(loaded.status, c.status);
        if (c.status == LoadStatus::Ok && loaded.bitmap) {
            EXPECT_EQ(MaxChannelDifference(*loaded.bitmap, *expected), 0);
        }
    }
}

// Panoramas are grids too; libheif limits each side, our limit is the area.
TEST_F(HeifContainer, PicturesWiderThanLibheifsSideLimitConvertWithinThePixelLimit) {
    const CodedPicture left =
        testing::EncodePicture(testing::TexturedRgb(1024, 1024, 3), 1024, 1024, 50);
    const CodedPicture right =
        testing::EncodePicture(testing::TexturedRgb(1024, 1024, 4), 1024, 1024, 50);
    // The left tile decoded on its own, the reference for the pixels sampled from the wide grid.
    const BitmapHandle leftAlone = [&] {
        HeifFileLayout layout;
        layout.items.push_back({.id = 1,
                                .type = "hvc1",
                                .hidden = false,
                                .data = left.data,
                                .dataOf = 0,
                                .properties = left.With({testing::IspeBox(1024, 1024)})});
        return Load("tile.heic", testing::WriteHeifFile(layout)).bitmap;
    }();
    ASSERT_TRUE(leftAlone);
    struct Case {
        std::uint32_t width, height;
    };
    // Ceiling division gives 20 x 4 = 80 tiles for 20000 x 4000 (20999 / 1024 and 5023 / 1024,
    // truncated) and 16 x 1 tiles for 16384 x 1024.
    for (const Case c : {Case{20000, 4000}, Case{16384, 1024}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int columns = int((c.width + 1023) / 1024), rows = int((c.height + 1023) / 1024);
        HeifFileLayout layout;
        layout.primary = 1000;
        HeifReferenceEntry tiles{"dimg", 1000, {}};
        for (int i = 0; i < rows * columns; ++i) {
            const auto id = std::uint32_t(i + 1);
            // Tiles alternate in reading order: even i takes left and odd i takes right.
            const CodedPicture& tile = i % 2 ? right : left;
            // Only the first two tiles carry data; later even tiles reuse item 1 (left) and later
            // odd tiles reuse item 2 (right).
            layout.items.push_back({.id = id,
                                    .type = "hvc1",
                                    .hidden = true,
                                    .data = i < 2 ? tile.data : std::string(),
                                    .dataOf = i < 2 ? 0u : std::uint32_t(1 + i % 2),
                                    .properties = tile.With({testing::IspeBox(1024, 1024)})});
            tiles.to.push_back(id);
        }
        layout.items.push_back({.id = 1000,
                                .type = "grid",
                                .hidden = false,
                                .data = testing::GridData(rows, columns, c.width, c.height),
                                .dataOf = 0,
                                .properties = {testing::IspeBox(c.width, c.height)}});
        layout.references.push_back(tiles);
        const LoadResult loaded = Load("wide.heic", testing::WriteHeifFile(layout));
        ASSERT_EQ(loaded.status, LoadStatus::Ok);
        EXPECT_EQ(loaded.bitmap->width, int(c.width));
        EXPECT_EQ(loaded.bitmap->height, int(c.height));
        // The last column's left tile where the grid puts it.
        const int x0 = (columns - 1) / 2 * 2 * 1024, y0 = 0;
        // For 20 columns, x0 = 19 / 2 * 2 * 1024 = 18432, which is column 18. In row 0 the tile
        // index equals the column, so an even column holds the left tile. Steps of 97 and 89
        // sample the cell sparsely.
        for (int y = 0; y < 1024 && y0 + y < int(c.height); y += 97) {
            for (int x = 0; x < 1024 && x0 + x < int(c.width); x += 89) {
                // The same coded data decoded in two files must give identical pixels.
                ASSERT_EQ(testing::PixelAt(*loaded.bitmap, x0 + x, y0 + y),
                          testing::PixelAt(*leftAlone, x, y));
            }
        }
    }
}

// Newer libavif writes an HDR gain map as a hidden picture that a "tmap" item derives, with
// the primary, into the HDR rendition; and alpha and EXIF may refer to both as on phones.
TEST_F(HeifContainer, AnAvifWithAGainMapAndToneMapShowsItsPrimaryPicture) {
    const CodedPicture colour =
        testing::EncodePicture(testing::TexturedRgb(256, 192, 5), 256, 192, 70, true);
    const CodedPicture gain =
        testing::EncodePicture(testing::TexturedRgb(128, 96, 6), 128, 96, 70, true);
    // Without coded colour data the comparisons below would prove nothing.
    ASSERT_FALSE(colour.data.empty());
    HeifFileLayout plain;
    plain.majorBrand = "avif";
    plain.compatibleBrands = {"avif", "mif1", "miaf"};
    plain.items.push_back({.id = 1,
                           .type = "av01",
                           .hidden = false,
                           .data = colour.data,
                           .dataOf = 0,
                           .properties = colour.With({testing::IspeBox(256, 192)})});
    // The base picture alone: what each gain-map file must show.
    const LoadResult expected = Load("plain.avif", testing::WriteHeifFile(plain));
    ASSERT_EQ(expected.status, LoadStatus::Ok);

    // A copy of the plain file, so item 1 keeps its id and data.
    HeifFileLayout withGainMap = plain;
    withGainMap.compatibleBrands.push_back("tmap");
    withGainMap.items.push_back({.id = 2,
                                 .type = "av01",
                                 .hidden = true,
                                 .data = gain.data,
                                 .dataOf = 0,
                                 .properties = gain.With({testing::IspeBox(128, 96)})});
    // Unlike the phone layout, the rendition here is visible.
    withGainMap.items.push_back({.id = 3,
                                 .type = "tmap",
                                 .hidden = false,
                                 .data = std::string(62, '\1'),
                                 .dataOf = 0,
                                 .properties = {testing::IspeBox(256, 192)}});
    withGainMap.items.push_back(
        {.id = 4,
         .type = "Exif",
         .hidden = true,
         .data = testing::ExifItemData(testing::ExifBlock(1, "Gain map camera")),
         .dataOf = 0,
         .properties = {}});
    withGainMap.references.push_back({"dimg", 3, {1, 2}});
    // The EXIF describes both the base picture and the rendition, as on phones.
    withGainMap.references.push_back({"cdsc", 4, {1, 3}});
    // Whether the base picture or its rendition is named primary, libavif decodes the base.
    for (const std::uint32_t primary : {1u, 3u}) {
        SCOPED_TRACE(primary == 1 ? "the base picture primary" : "the rendition primary");
        withGainMap.primary = primary;
        // The same name is overwritten in each pass.
        const LoadResult loaded = Load("gainmap.avif", testing::WriteHeifFile(withGainMap));
        ASSERT_EQ(loaded.status, LoadStatus::Ok);
        EXPECT_EQ(MaxChannelDifference(*loaded.bitmap, *expected.bitmap), 0);
    }
}

}  // namespace
}  // namespace fotoshuttle
