// The header reader of HEIF and AVIF files (PictureFormat::readDimensions).
#include <limits>

#include "imaging/PictureHeader.h"
#include "imaging/codecs/IsoMedia.h"

namespace fotoshuttle {

std::optional<PictureDimensions> ReadIsoMediaDimensions(const HeaderBytes& file) {
    // The reader stops where the file does, whatever size a box claims.
    constexpr std::uint64_t kNoEnd = std::uint64_t{1} << 62;
    const std::optional<IsoPrimaryPicture> primary = ReadIsoPrimaryPicture(
        [&file](std::uint64_t offset, void* out, std::size_t length) {
            return file.Read(offset, out, length);
        },
        kNoEnd);
    if (!primary) {
        return std::nullopt;
    }
    PictureDimensions dimensions{primary->width, primary->height};
    // Shown turned by a quarter: the turned picture is made beside the decoded one.
    dimensions.quarterTurn = primary->quarterTurns % 2 == 1;
    return dimensions;
}

}  // namespace fotoshuttle
