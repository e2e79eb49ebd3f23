#include "imaging/PictureDecoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>

#include "imaging/DecodedPicture.h"
#include "imaging/FileBytes.h"
#include "imaging/PictureHeader.h"
#include "platform/FileDescriptor.h"
#include "platform/UnnoticedReading.h"

namespace fotoshuttle {

namespace {

// Enough for the longest signature.
constexpr std::size_t kSignatureBytes = 16;

// The most a decoder that takes the whole file is given when the file's header tells no size:
// far more than any header (a JPEG's segments before its frame included) takes.
constexpr std::uint64_t kMaxBytesReadWithoutSize = std::uint64_t{16} << 20;

// The stages after decoding, in place where they can be: the picture's colours made sRGB, then
// turned upright, and its EXIF attached for the outputs that keep it.
LoadResult ShowAsViewersDo(DecodedPicture decoded) {
    if (decoded.status != LoadStatus::Ok || !decoded.bitmap) {
        return LoadFailure(decoded.status == LoadStatus::Ok ? LoadStatus::Damaged : decoded.status);
    }
    const bool converted =
        ConvertToSrgb(*decoded.bitmap, decoded.colour) || decoded.coloursConverted;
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

// Bytes of a file of a format whose decoder reads files, put into an anonymous in-memory
// file for it.
DecodedPicture DecodeThroughMemoryFile(const PictureFormat& format, const std::uint8_t* data,
                                       std::size_t size, const BackgroundColor& background) {
    SourceFile file;
    file.descriptor = FileDescriptor(::memfd_create("picture", MFD_CLOEXEC));
    if (!file.descriptor.IsOpen()) {
        return LoadFailure(LoadStatus::OutOfMemory);
    }
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(file.descriptor.get(), data + done, size - done);
        if (written <= 0) {
            return LoadFailure(LoadStatus::OutOfMemory);
        }
        done += static_cast<std::size_t>(written);
    }
    file.size = size;
    return format.decodeFile(file, background);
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
    if (format->decodeFile != nullptr) {
        return DecodeThroughMemoryFile(*format, data, size, background);
    }
    return format->decode(data, size, background);
}

// What the file's first bytes and header already tell, before the rest of it is read: not a
// picture, the start of one still arriving, or a picture beyond the pixel limit. Ok when
// only decoding can tell; format is then the one its signature names.
LoadStatus JudgeByHeader(const SourceFile& file, const PictureFormat*& format) {
    const HeaderBytes header(file.descriptor.get(), HeaderBytes::Need::SizeOnly);
    format = nullptr;
    if (header.FirstSize() == 0 || IsStartOfSignature(header.First(), header.FirstSize())) {
        return LoadStatus::Truncated;
    }
    format = FindFormatByContent(header.First(), header.FirstSize());
    if (format == nullptr) {
        return LoadStatus::NotAPicture;
    }
    if (format->readDimensions == nullptr) {
        return LoadStatus::Ok;
    }
    const std::optional<PictureDimensions> size = format->readDimensions(header);
    if (size && !IsAcceptablePictureSize(size->width, size->height)) {
        return LoadStatus::TooLarge;
    }
    // A header that tells no size this far into a file will not tell one later: the file is
    // no picture, and one that is read whole is not read for that.
    if (!size && format->decodeFile == nullptr && file.size > kMaxBytesReadWithoutSize) {
        return LoadStatus::Damaged;
    }
    return LoadStatus::Ok;
}

}  // namespace

LoadResult DecodePictureData(const std::uint8_t* data, std::size_t size,
                             const BackgroundColor& background) {
    return ShowAsViewersDo(DecodeStoredPicture(data, size, background));
}

LoadResult DecodePictureFile(const std::string& path, const BackgroundColor& background) {
    SourceFile file;
    const LoadStatus opened = OpenSourceFile(path, file);
    if (opened != LoadStatus::Ok) {
        return LoadFailure(opened);
    }
    const PictureFormat* format = nullptr;
    const LoadStatus judged = JudgeByHeader(file, format);
    if (judged != LoadStatus::Ok) {
        return LoadFailure(judged);
    }
    DecodedPicture decoded = LoadFailure(LoadStatus::Damaged);
    if (format->decodeFile != nullptr) {
        decoded = format->decodeFile(file, background);
    } else {
        FileBytes bytes;
        const LoadStatus read = ReadFileBytes(file, bytes);
        if (read != LoadStatus::Ok) {
            return LoadFailure(read);
        }
        // Judged again on all of it: the file may have changed since its first bytes were read.
        decoded = DecodeStoredPicture(bytes.data.get(), bytes.size, background);
        // The file is let go before a quarter turn makes a second picture.
    }
    file = SourceFile{};
    return ShowAsViewersDo(std::move(decoded));
}

const PictureFormat* FileFormatByContent(const std::string& path) {
    const FileDescriptor file(OpenForUnnoticedReading(path));
    std::uint8_t start[kSignatureBytes] = {};
    const ssize_t got = file.get() < 0 ? -1 : ::read(file.get(), start, sizeof start);
    return got <= 0 ? nullptr : FindFormatByContent(start, static_cast<std::size_t>(got));
}

}  // namespace fotoshuttle
