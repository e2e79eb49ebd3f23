#include "imaging/PictureDecoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "imaging/DecodedPicture.h"
#include "imaging/FileBytes.h"
#include "platform/FileDescriptor.h"
#include "platform/UnnoticedReading.h"

namespace fotoshuttle {

namespace {

// Enough for the longest signature.
constexpr std::size_t kSignatureBytes = 16;

// The stages after decoding, in place where they can be: the picture's colours made sRGB, then
// turned upright, and its EXIF attached for the outputs that keep it.
LoadResult ShowAsViewersDo(DecodedPicture decoded) {
    if (decoded.status != LoadStatus::Ok || !decoded.bitmap) {
        return LoadFailure(decoded.status == LoadStatus::Ok ? LoadStatus::Damaged : decoded.status);
    }
    const bool converted = ConvertToSrgb(*decoded.bitmap, decoded.colour);
    decoded.colour = SourceColour{};
    if (!ApplyOrientation(decoded.bitmap, decoded.orientation)) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    if (decoded.captureMetadata) {
        decoded.captureMetadata->convertedToSrgb = converted;
        decoded.bitmap->captureMetadata = std::move(decoded.captureMetadata);
    }
    return LoadResult{std::move(decoded.bitmap), LoadStatus::Ok};
}

// The pixels as the file stores them, by the decoder its signature names.
DecodedPicture DecodeStoredPicture(const std::uint8_t* data, std::size_t size,
                                   const BackgroundColor& background) {
    // An empty file is how every picture starts while it is being copied in.
    if (data == nullptr || size == 0 || IsStartOfSignature(data, size)) {
        return LoadFailure(LoadStatus::Truncated);
    }
    const PictureFormat* format = FindFormatByContent(data, size);
    if (format == nullptr) {
        return LoadFailure(LoadStatus::NotAPicture);
    }
    return format->decode(data, size, background);
}

}  // namespace

LoadResult DecodePictureData(const std::uint8_t* data, std::size_t size,
                             const BackgroundColor& background) {
    return ShowAsViewersDo(DecodeStoredPicture(data, size, background));
}

LoadResult DecodePictureFile(const std::string& path, const BackgroundColor& background) {
    FileBytes file;
    const LoadStatus read = ReadFileBytes(path, file);
    if (read != LoadStatus::Ok) {
        return LoadFailure(read);
    }
    DecodedPicture decoded = DecodeStoredPicture(file.data.get(), file.size, background);
    // The file is let go before a quarter turn makes a second picture.
    file = FileBytes{};
    return ShowAsViewersDo(std::move(decoded));
}

const PictureFormat* FileFormatByContent(const std::string& path) {
    const FileDescriptor file(OpenForUnnoticedReading(path));
    std::uint8_t start[kSignatureBytes] = {};
    const ssize_t got = file.get() < 0 ? -1 : ::read(file.get(), start, sizeof start);
    return got <= 0 ? nullptr : FindFormatByContent(start, static_cast<std::size_t>(got));
}

}  // namespace fotoshuttle
