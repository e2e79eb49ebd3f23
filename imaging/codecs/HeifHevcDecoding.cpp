/*
 * Decodes an HEIF primary picture coded as 8-bit HEVC, either one hvc1 item or a grid of equal
 * tiles, with libde265, and stores it as sRGB pixels turned by the container's rotation. MakePlan
 * reads the container into a Plan: canvas size, turn, tiles with their data, colours and Exif. It
 * returns nullopt for anything left to libheif, such as mirrors, crops, alpha, HDR, other depths
 * or matrices. DecodeHevcPrimary then runs workers that claim tiles from a shared atomic counter,
 * each with its own TileDecoder and buffers. Each worker converts a tile's YCbCr to pixels,
 * corrects them to sRGB and has Placement copy them into the shared bitmap at the tile's turned
 * position. The first failure stops further tiles; a NotOurs outcome returns nullopt so that
 * DecodeHeif hands the file to libheif, and any other failure becomes a load failure.
 */
#include "imaging/codecs/HeifHevcDecoding.h"

#include <libde265/de265.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/DecoderThreads.h"
#include "imaging/ParallelWork.h"
#include "imaging/codecs/ByteOrder.h"
#include "imaging/codecs/CompressionBounds.h"
#include "imaging/codecs/HeifPrimaryView.h"
#include "imaging/codecs/HevcParameters.h"
#include "imaging/codecs/IsoMedia.h"
#include "imaging/codecs/YCbCrPictures.h"

namespace fotoshuttle {

namespace {

using ItemId = HeifItems::ItemId;

// A coded picture may be larger than the tile it shows by the coding blocks it is padded to.
constexpr std::uint32_t kCodingPadding = 64;

// CICP code points from an nclx colour box; 2 means unspecified in CICP for all three codes, and
// fullRange false means limited range.
struct ColourCodes {
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool fullRange = false;
};

bool IsHdrTransfer(int transfer) {
    return transfer == 16 || transfer == 18;  // PQ, HLG
}

// Matrices whose samples are luma and colour differences; the others (GBR, YCgCo, ICtCp and
// chroma-derived constant luminance) are left to libheif.
bool IsLumaChromaMatrix(int matrix) {
    // Accepts codes 1 to 13 except 8 and 11, so 1 (BT.709) and 6 pass, while 0 and anything above
    // 13 are refused.
    return matrix >= 1 && matrix <= 13 && matrix != 8 && matrix != 11;
}

// An nclx box holds its type, then 16-bit primaries, transfer and matrix at bytes 4, 6 and 8, and
// the full-range flag in the top bit of byte 10, hence at least 11 bytes; the first such box wins.
std::optional<ColourCodes> ReadColourCodes(const HeifItems& items, ItemId id) {
    for (const HeifItems::Property& property : items.PropertiesOf(id)) {
        const auto& c = property.contents;
        if (property.type == "colr" && c.size() >= 11 && FourCc(c.data()) == "nclx") {
            return ColourCodes{ReadBigEndian16(c.data() + 4), ReadBigEndian16(c.data() + 6),
                               ReadBigEndian16(c.data() + 8), (c[10] & 0x80) != 0};
        }
    }
    return std::nullopt;
}

// The profile follows the box's 4-byte type; a box with no bytes after it counts as no profile,
// and empty means none.
std::vector<std::uint8_t> ReadIccProfile(const HeifItems& items, ItemId id) {
    for (const HeifItems::Property& property : items.PropertiesOf(id)) {
        const auto& c = property.contents;
        if (property.type == "colr" && c.size() > 4 &&
            (FourCc(c.data()) == "prof" || FourCc(c.data()) == "rICC")) {
            return {c.begin() + 4, c.end()};
        }
    }
    return {};
}

struct Tile {
    ItemId id = 0;
    // Points into the file, or into the Plan's joinedData when the item is split over several
    // extents.
    std::span<const std::uint8_t> data;
    HevcConfiguration configuration;
    std::optional<ColourCodes> colour;
    std::uint32_t left = 0;  // on the canvas, before the rotation
    std::uint32_t top = 0;
};

// What the decoding takes from the container.
struct Plan {
    std::uint32_t width = 0;  // the canvas, before the rotation
    std::uint32_t height = 0;
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    // Taken from the low two bits of irot's first byte.
    int quarterTurns = 0;  // anticlockwise
    std::vector<Tile> tiles;
    // Moving the inner vectors when the outer one grows keeps their storage, so the spans of
    // earlier tiles stay valid.
    std::vector<std::vector<std::uint8_t>> joinedData;  // tiles stored in several extents
    SourceColour colour;
    std::span<const std::uint8_t> exif;
};

// Nullopt: not a file of this decoder's kind.
std::optional<Plan> MakePlan(std::span<const std::uint8_t> file, const HeifItems& items,
                             const std::vector<ItemId>& needed) {
    if (needed.empty()) {
        return std::nullopt;
    }
    // The code takes needed's first entry as the primary; the rest are its tiles and other items
    // it needs.
    const ItemId primary = needed.front();
    const HeifItems::Item* item = items.FindItem(primary);
    const bool grid = item->type == "grid";
    if (!grid && item->type != "hvc1") {
        return std::nullopt;
    }
    Plan plan;
    // A grid's tiles come in dimg reference order, which MakePlan later reads as raster order; a
    // lone hvc1 item is its own single tile.
    const std::vector<ItemId> tileIds =
        grid ? items.ReferencedBy(primary, "dimg") : std::vector<ItemId>{primary};
    // Any needed item that is neither the primary nor a tile must be Exif; only the first
    // contiguous Exif item is kept.
    for (ItemId id : needed) {
        if (id == primary || std::find(tileIds.begin(), tileIds.end(), id) != tileIds.end()) {
            continue;
        }
        if (items.FindItem(id)->type != "Exif") {
            return std::nullopt;  // an alpha plane
        }
        if (plan.exif.empty()) {
            plan.exif = items.ContiguousItemData(id).value_or(std::span<const std::uint8_t>());
        }
    }
    bool sized = false;
    for (const HeifItems::Property& property : items.PropertiesOf(primary)) {
        // Mirrors and clean-aperture crops are not applied here, so such pictures go to libheif.
        if (property.type == "imir" || property.type == "clap") {
            return std::nullopt;
        }
        if (property.type == "irot" && !property.contents.empty()) {
            plan.quarterTurns = property.contents[0] & 3;
        }
        // ispe holds 4 bytes of version and flags, then the 32-bit width and height.
        if (property.type == "ispe" && property.contents.size() >= 12) {
            plan.width = ReadBigEndian32(property.contents.data() + 4);
            plan.height = ReadBigEndian32(property.contents.data() + 8);
            sized = true;
        }
    }
    if (!sized || !IsAcceptablePictureSize(plan.width, plan.height)) {
        return std::nullopt;
    }
    std::uint32_t rows = 1, columns = 1;
    if (grid) {
        // A grid descriptor has version 0, flags whose bit 0 selects 32-bit sides, rows minus one,
        // columns minus one, then the output width and height. With flags 0 and bytes 5 and 7 the
        // grid is 6 rows by 8 columns, 48 tiles, with 16-bit sides at bytes 4 and 6.
        const auto data = items.CopyItemData(primary, 64);
        if (!data || data->size() < 8 || (*data)[0] != 0) {
            return std::nullopt;
        }
        rows = (*data)[2] + 1u;
        columns = (*data)[3] + 1u;
        const int side = ((*data)[1] & 1) != 0 ? 4 : 2;
        // The grid's own size must equal its ispe, and the dimg count must equal rows times
        // columns.
        if (data->size() < 4 + 2 * std::size_t(side) ||
            ReadUnsigned(data->data() + 4, side, true) != plan.width ||
            ReadUnsigned(data->data() + 4 + side, side, true) != plan.height ||
            tileIds.size() != std::size_t(rows) * columns) {
            return std::nullopt;
        }
    }

    plan.colour.iccProfile = ReadIccProfile(items, primary);
    std::optional<ColourCodes> colour = ReadColourCodes(items, primary);
    // A grid with neither an ICC profile nor code points takes both from its first tile.
    if (grid && plan.colour.iccProfile.empty() && !colour && !tileIds.empty()) {
        // A grid without colours of its own has its tiles'.
        plan.colour.iccProfile = ReadIccProfile(items, tileIds.front());
        colour = ReadColourCodes(items, tileIds.front());
    }
    if (colour && IsHdrTransfer(colour->transfer)) {
        return std::nullopt;
    }
    // An ICC profile keeps its colour space signature at bytes 16 to 19.
    plan.colour.grey = plan.colour.iccProfile.size() >= 20 &&
                       std::memcmp(plan.colour.iccProfile.data() + 16, "GRAY", 4) == 0;

    for (std::size_t index = 0; index < tileIds.size(); ++index) {
        const ItemId id = tileIds[index];
        const HeifItems::Item* tileItem = items.FindItem(id);
        const auto hvcC = items.FindProperty(id, "hvcC");
        const auto ispe = items.FindProperty(id, "ispe");
        if (tileItem->type != "hvc1" || !hvcC || !ispe || ispe->contents.size() < 12) {
            return std::nullopt;
        }
        Tile tile;
        tile.id = id;
        const std::optional<HevcConfiguration> configuration =
            ReadHevcConfiguration(hvcC->contents);
        // Only 8-bit luma and chroma are decoded here; deeper samples go to libheif.
        if (!configuration || configuration->lumaBits != 8 || configuration->chromaBits != 8) {
            return std::nullopt;
        }
        tile.configuration = *configuration;
        tile.colour = ReadColourCodes(items, id);
        // A tile's own code points are checked now; a tile without them is checked against its
        // stream's after decoding.
        if (tile.colour &&
            (IsHdrTransfer(tile.colour->transfer) || !IsLumaChromaMatrix(tile.colour->matrix))) {
            return std::nullopt;
        }
        const std::uint32_t width = ReadBigEndian32(ispe->contents.data() + 4);
        const std::uint32_t height = ReadBigEndian32(ispe->contents.data() + 8);
        // The first tile fixes the size all must share, and the grid must cover the canvas: a 4032
        // by 3024 canvas in 8 by 6 tiles of 512 gives 4096 and 3072, enough.
        if (index == 0) {
            plan.tileWidth = width;
            plan.tileHeight = height;
            if (width == 0 || height == 0 || std::uint64_t{width} * columns < plan.width ||
                std::uint64_t{height} * rows < plan.height) {
                return std::nullopt;
            }
        } else if (width != plan.tileWidth || height != plan.tileHeight) {
            return std::nullopt;
        }
        // Index 9 with 8 columns and 512-pixel tiles sits at left 512, top 512.
        tile.left = std::uint32_t(index % columns) * plan.tileWidth;
        tile.top = std::uint32_t(index / columns) * plan.tileHeight;
        if (const auto data = items.ContiguousItemData(id)) {
            tile.data = *data;
        } else if (auto joined = items.CopyItemData(id, file.size())) {
            plan.joinedData.push_back(std::move(*joined));
            tile.data = plan.joinedData.back();
        } else {
            return std::nullopt;  // not in the file: libheif says what is wrong
        }
        plan.tiles.push_back(tile);
    }
    return plan;
}

struct DecoderFree {
    void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};

// Why a tile gave no picture.
enum class TileOutcome { Decoded, Damaged, NotOurs, OutOfMemory };

// One decoder context, reused for the tiles its thread decodes.
class TileDecoder {
  public:
    // With more than one thread within, libde265 runs worker threads of its own in this context.
    explicit TileDecoder(int threadsWithin) : m_context(de265_new_decoder()) {
        if (m_context && threadsWithin > 1) {
            de265_start_worker_threads(m_context.get(), threadsWithin);
        }
    }

    // The tile's picture, valid until the next call; null when it gave none.
    const de265_image* Decode(const Tile& tile, std::uint32_t maxWidth, std::uint32_t maxHeight,
                              TileOutcome& outcome) {
        // Stays Damaged for every early return except a missing context.
        outcome = TileOutcome::Damaged;
        if (!m_context) {
            outcome = TileOutcome::OutOfMemory;
            return nullptr;
        }
        // The sample's NAL units are split by the length-prefix size that hvcC declares.
        const auto units = SplitHevcNalUnits(tile.data, tile.configuration.lengthBytes);
        if (!units) {
            return nullptr;
        }
        // Every picture size the stream declares is looked at before the decoder sets memory
        // aside for it.
        const auto withinTile = [&](std::span<const std::uint8_t> nal) {
            // Only type 33, the sequence parameter set, is checked, and one whose size cannot be
            // read is refused; the limit is the tile plus kCodingPadding.
            const std::optional<HevcPictureSize> size = ReadHevcSpsSize(nal);
            return HevcNalType(nal) != 33 ||
                   (size && size->width <= maxWidth && size->height <= maxHeight);
        };
        int pushed = 0;
        // The parameter sets from hvcC go first, then the tile's own units. Any refusal resets the
        // context so that the next tile on this thread starts clean.
        for (const auto& sets : {std::span(tile.configuration.parameterSets), std::span(*units)}) {
            for (const std::span<const std::uint8_t> nal : sets) {
                if (!withinTile(nal) || !de265_isOK(de265_push_NAL(m_context.get(), nal.data(),
                                                                   int(nal.size()), 0, nullptr))) {
                    de265_reset(m_context.get());
                    return nullptr;
                }
                ++pushed;
            }
        }
        de265_push_end_of_frame(m_context.get());
        const de265_image* picture = nullptr;
        int more = 1;
        // At most pushed plus 16 decode steps; the loop stops at the first picture, on an error,
        // or when libde265 reports nothing more to do.
        for (int step = 0; step < pushed + 16 && more && !picture; ++step) {
            more = 0;
            if (!de265_isOK(de265_decode(m_context.get(), &more))) {
                break;
            }
            picture = de265_get_next_picture(m_context.get());
        }
        if (picture == nullptr) {
            de265_reset(m_context.get());
            return nullptr;
        }
        outcome = TileOutcome::Decoded;
        return picture;
    }

  private:
    std::unique_ptr<de265_decoder_context, DecoderFree> m_context;
};

// Where a pixel of the canvas lands in the turned picture.
struct Placement {
    int quarterTurns = 0;
    std::uint32_t canvasWidth = 0;
    std::uint32_t canvasHeight = 0;
    Bitmap* picture = nullptr;

    // Steps 4 bytes a pixel, as the converted rows that Put copies do. With one quarter turn on a
    // 4-wide canvas, (0, 0) lands at column 0, row 3, the bottom left of the turned picture.
    std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
        std::uint32_t column = x, row = y;
        switch (quarterTurns) {
            case 1:
                column = y;
                row = canvasWidth - 1 - x;
                break;
            case 2:
                column = canvasWidth - 1 - x;
                row = canvasHeight - 1 - y;
                break;
            case 3:
                column = canvasHeight - 1 - y;
                row = x;
                break;
            default:
                break;
        }
        return picture->TopDownRow(int(row)) + 4 * std::size_t(column);
    }

    // A block of converted pixels whose top left is at (left, top) of the canvas.
    void Put(const std::uint8_t* pixels, std::size_t stride, std::uint32_t left, std::uint32_t top,
             std::uint32_t width, std::uint32_t height) const {
        // Unturned rows stay rows, so each is one copy.
        if (quarterTurns == 0) {
            for (std::uint32_t y = 0; y < height; ++y) {
                std::memcpy(At(left, top + y), pixels + stride * y, 4 * std::size_t(width));
            }
            return;
        }
        // In squares, so that both the rows read and the rows written stay in the cache.
        constexpr std::uint32_t kSquare = 32;
        for (std::uint32_t y0 = 0; y0 < height; y0 += kSquare) {
            for (std::uint32_t x0 = 0; x0 < width; x0 += kSquare) {
                const std::uint32_t y1 = std::min(height, y0 + kSquare);
                const std::uint32_t x1 = std::min(width, x0 + kSquare);
                for (std::uint32_t y = y0; y < y1; ++y) {
                    const std::uint8_t* from = pixels + stride * y + 4 * std::size_t(x0);
                    for (std::uint32_t x = x0; x < x1; ++x, from += 4) {
                        std::memcpy(At(left + x, top + y), from, 4);
                    }
                }
            }
        }
    }
};

}  // namespace

std::optional<DecodedPicture> DecodeHevcPrimary(std::span<const std::uint8_t> file,
                                                const HeifItems& items,
                                                const std::vector<ItemId>& needed) {
    const std::optional<Plan> plan = MakePlan(file, items, needed);
    if (!plan || plan->tiles.empty()) {
        return std::nullopt;
    }
    // A huge picture in a few bytes is damage: refused before its memory is set aside.
    if (!IsPlausiblyCoded(file.size(), std::uint64_t{plan->width} * plan->height)) {
        return DecodedPicture(LoadFailure(LoadStatus::Damaged));
    }
    // An odd number of quarter turns swaps the bitmap's sides.
    const bool sideways = plan->quarterTurns % 2 == 1;
    BitmapHandle bitmap = CreateBitmap(int(sideways ? plan->height : plan->width),
                                       int(sideways ? plan->width : plan->height), 24);
    if (!bitmap) {
        return DecodedPicture(LoadFailure(LoadStatus::OutOfMemory));
    }
    // Built once and shared by all workers; its Apply changes only the pixels it is given.
    const SrgbConversion toSrgb(plan->colour);
    const Placement placement{plan->quarterTurns, plan->width, plan->height, bitmap.get()};

    // One thread per tile is asked for when there are several tiles; no more workers than tiles
    // run.
    const DecoderThreads threads(plan->tiles.size() > 1 ? int(plan->tiles.size())
                                                        : DecoderThreads::kAsManyAsFree);
    const int workers = std::min<int>(threads.Count(), int(plan->tiles.size()));
    // A picture alone in its file is decoded on the free processors by libde265 itself.
    const int threadsWithin = plan->tiles.size() == 1 ? threads.Count() : 1;
    std::atomic<std::size_t> nextTile{0};
    std::atomic<bool> failed{false};
    std::mutex outcomeLock;
    TileOutcome outcome = TileOutcome::Decoded;
    // The first failure is kept, except that NotOurs replaces any other so the whole picture goes
    // to libheif; failed stops the other workers from claiming tiles.
    const auto fail = [&](TileOutcome why) {
        std::lock_guard lock(outcomeLock);
        if (outcome == TileOutcome::Decoded || why == TileOutcome::NotOurs) {
            outcome = why;
        }
        failed = true;
    };

    RunInParallel(workers, [&](int) {
        TileDecoder decoder(threadsWithin);
        std::vector<std::uint8_t> converted;
        std::vector<std::int16_t> scratch;
        // Tiles are claimed by incrementing the shared counter, so each is decoded once; a tile
        // already under way when failed is set still finishes.
        for (std::size_t index = nextTile++; index < plan->tiles.size() && !failed;
             index = nextTile++) {
            const Tile& tile = plan->tiles[index];
            TileOutcome tileOutcome = TileOutcome::Decoded;
            const de265_image* picture =
                decoder.Decode(tile, plan->tileWidth + kCodingPadding,
                               plan->tileHeight + kCodingPadding, tileOutcome);
            if (picture == nullptr) {
                fail(tileOutcome);
                // Ends only this worker; the others see failed and stop after their current tile.
                return;
            }
            // What of the tile lies on the canvas.
            const std::uint32_t width = std::min(plan->tileWidth, plan->width - tile.left);
            const std::uint32_t height = std::min(plan->tileHeight, plan->height - tile.top);
            const int chroma = de265_get_chroma_format(picture);
            // The decoded stream must agree with hvcC's chroma format, be 8-bit and cover the
            // clipped area, or the planes would be read wrongly or past their end.
            if (chroma != tile.configuration.chromaFormat ||
                de265_get_bits_per_pixel(picture, 0) != 8 ||
                (chroma != de265_chroma_mono && de265_get_bits_per_pixel(picture, 1) != 8) ||
                de265_get_image_width(picture, 0) < int(width) ||
                de265_get_image_height(picture, 0) < int(height)) {
                fail(TileOutcome::Damaged);
                return;
            }
            ColourCodes codes;
            if (tile.colour) {
                codes = *tile.colour;
            } else {
                codes.primaries = de265_get_image_colour_primaries(picture);
                codes.transfer = de265_get_image_transfer_characteristics(picture);
                codes.matrix = de265_get_image_matrix_coefficients(picture);
                codes.fullRange = de265_get_image_full_range_flag(picture) != 0;
            }
            // Found only after decoding when the stream's own code points say HDR or a matrix not
            // handled here; the whole picture then goes to libheif.
            if (IsHdrTransfer(codes.transfer) ||
                (chroma != de265_chroma_mono && !IsLumaChromaMatrix(codes.matrix))) {
                fail(TileOutcome::NotOurs);
                return;
            }
            YCbCrPlanes planes;
            int stride = 0;
            planes.luma = de265_get_image_plane(picture, 0, &stride);
            planes.lumaStride = std::size_t(stride);
            if (chroma != de265_chroma_mono) {
                planes.cb = de265_get_image_plane(picture, 1, &stride);
                planes.cr = de265_get_image_plane(picture, 2, nullptr);
                planes.chromaStride = std::size_t(stride);
                // 4:2:0 halves chroma both ways and 4:2:2 only across, while 4:4:4 keeps full
                // chroma.
                planes.chromaShiftX = chroma == de265_chroma_444 ? 0 : 1;
                planes.chromaShiftY = chroma == de265_chroma_420 ? 1 : 0;
            }
            planes.width = int(width);
            planes.height = int(height);
            // Allocation failure of the per-worker buffers becomes OutOfMemory instead of escaping
            // the worker.
            try {
                converted.resize(std::size_t(width) * height * 4);
                scratch.resize(std::size_t(width) * 4 + 8);
            } catch (const std::bad_alloc&) {
                fail(TileOutcome::OutOfMemory);
                return;
            }
            ConvertYCbCrToBgra(planes,
                               YCbCrMatrix::For(codes.matrix, codes.primaries, codes.fullRange),
                               converted.data(), std::size_t(width) * 4, scratch.data());
            // Corrects the converted pixels to sRGB in place, counting pixels rather than bytes.
            toSrgb.Apply(converted.data(), std::size_t(width) * height);
            placement.Put(converted.data(), std::size_t(width) * 4, tile.left, tile.top, width,
                          height);
        }
    });

    if (failed) {
        switch (outcome) {
            case TileOutcome::NotOurs:
                return std::nullopt;
            case TileOutcome::OutOfMemory:
                return DecodedPicture(LoadFailure(LoadStatus::OutOfMemory));
            default:
                return DecodedPicture(LoadFailure(LoadStatus::Damaged));
        }
    }
    DecodedPicture decoded(LoadResult{std::move(bitmap), LoadStatus::Ok});
    // Converted pixels carry no source colour, so the loader does not convert them again;
    // otherwise the profile or code points pass on.
    if (!toSrgb.Converts()) {
        decoded.colour = plan->colour;  // nothing to convert, or a profile left to the loader
    }
    decoded.coloursConverted = toSrgb.Converts();
    if (const std::span<const std::uint8_t> exif = ExifTiffBlock(plan->exif); !exif.empty()) {
        decoded.TakeExif(exif.data(), exif.size());
    }
    // Turned by the container's rotation, which wins over an EXIF orientation.
    decoded.orientation = kUpright;
    return decoded;
}

}  // namespace fotoshuttle
